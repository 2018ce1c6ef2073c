// Opening a module file for reading, shared by the document reader and the
// loader, so both refuse the same files the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace ovmhost::detail {

class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

struct ModuleFileHandle {
    FileDescriptor fd;
    std::uint64_t size = 0;  // as fstat saw it when the file was opened
};

// Opens `file` (a symlink to a regular file is fine) for blocking reads.
// Anything but a regular file is refused without blocking: opening a FIFO
// waits for a writer, and a device may never end. So is a file larger than
// kMaxModuleFileSize, before a byte of it is read. Throws ModuleError:
// NoSuchFile, Unreadable or TooLarge.
ModuleFileHandle openModuleFile(const std::filesystem::path& file);

// Reads `size` bytes at `offset`; false when they do not all lie within the
// file as it was opened, at its end, or on an error.
bool readAt(const ModuleFileHandle& handle, uint64_t offset, unsigned char* buffer, std::size_t size);

// A bound for a message: "1 GiB", "64 MiB", or a count of bytes.
std::string sizeName(std::uint64_t bytes);

// What the host looks at in an ELF file header before libelf or the dynamic
// loader sees the file, read in the file's own class and byte order.
struct ElfHeaderFields {
    unsigned char elfClass = 0;   // ELFCLASS32 or ELFCLASS64
    unsigned char byteOrder = 0;  // ELFDATA2LSB or ELFDATA2MSB
    uint16_t type = 0;
    uint16_t machine = 0;
    // e_shnum, or with more sections than it holds the count kept in the
    // first section header; 0 when that header cannot be read.
    uint64_t sectionCount = 0;
};

// Nothing for a file too short for its header, without the ELF
// identification, or of an unknown class or byte order.
std::optional<ElfHeaderFields> readElfHeader(const ModuleFileHandle& handle);

// Throws ModuleError NotLoadable when the ELF header says this process
// cannot load the file: built for another machine, of the other class or
// byte order, or not a shared object. The dynamic loader would skip such a
// file as if it were not there and answer "No such file or directory". A
// file that readElfHeader cannot read is left to the loader, which names
// its own fault.
void checkLoadableHere(const ModuleFileHandle& handle, const std::filesystem::path& file);

}  // namespace ovmhost::detail
