// Opening a module file for reading, shared by the document reader and the
// loader, so both refuse the same files the same way.
#pragma once

#include <cstdint>
#include <filesystem>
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
// waits for a writer, and a device may never end. Throws ModuleError:
// NoSuchFile or Unreadable.
ModuleFileHandle openModuleFile(const std::filesystem::path& file);

// Reads the start of the ELF header and throws ModuleError NotLoadable when
// it says this process cannot load the file: built for another machine, of
// the other class or byte order, or not a shared object. The dynamic loader
// would skip such a file as if it were not there and answer "No such file
// or directory". A file too short for the header or without the ELF
// identification is left to the loader, which names its own fault.
void checkLoadableHere(const ModuleFileHandle& handle, const std::filesystem::path& file);

}  // namespace ovmhost::detail
