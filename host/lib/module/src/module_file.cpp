/*
 * Opens module files and decides from their headers whether this process could load them.
 * openModuleFile yields a handle holding the descriptor and the size seen at opening, and readAt
 * does bounds-checked reads on that handle. The reads name their offset and share no file
 * position, so they can come in any order. readElfHeader decodes the header through readAt, and
 * checkLoadableHere compares it with constants fixed when the host was built, throwing at the
 * first mismatch.
 */
#include "module_file.h"

#include "pe_document.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "ovmhost/document_section.h"
#include "ovmhost/module_error.h"

namespace ovmhost::detail {

// A default-constructed or moved-from object holds -1 and closes nothing.
FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number, which the
    // system may give to another file.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

// nullptr means a type without a name here, for which refuseType uses a general phrase.
const char* fileTypeName(mode_t mode) noexcept {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

[[noreturn]] void refuseType(const std::filesystem::path& file, mode_t mode) {
    const char* kind = fileTypeName(mode);
    throw ModuleError(file, ModuleFault::Unreadable,
                      kind ? std::string("it is ") + kind + ", not a module file"
                           : "it is not a regular file, so not a module file");
}

// The error is passed by value, so calls made while the message is built cannot change it. ENOTDIR
// means that a part of the path before the last is not a directory, so there is no such file
// either.
[[noreturn]] void refuseErrno(const std::filesystem::path& file, int error) {
    if (error == ENOENT || error == ENOTDIR) throw ModuleError(file, ModuleFault::NoSuchFile, "");
    throw ModuleError(file, ModuleFault::Unreadable, std::strerror(error));
}

}  // namespace

// Only exact multiples get a unit, and GiB is tried first because each GiB is also a multiple of a
// MiB: 1610612736 gives "1536 MiB". Zero divides evenly by both and is kept out, giving "0 bytes".
std::string sizeName(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

ModuleFileHandle openModuleFile(const std::filesystem::path& file) {
    // stat first: a device or socket is refused without being opened at all,
    // since opening some devices already does something.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) refuseErrno(file, errno);
    if (!S_ISREG(status.st_mode)) refuseType(file, status.st_mode);

    // O_NONBLOCK in case the path was swapped for a FIFO since the stat: the
    // open then returns at once, and fstat below tells what was opened.
    ModuleFileHandle handle;
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The handle owns the descriptor from here on, so each
    // throw below closes it.
    handle.fd = FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // errno is still that of open: the assignment and the temporary's destructor see only -1 as
    // the old descriptor and call no close.
    if (handle.fd.get() < 0) refuseErrno(file, errno);
    // Overwrites the first status, so the type and size used from here on are those of the file
    // actually opened.
    if (::fstat(handle.fd.get(), &status) != 0) refuseErrno(file, errno);
    if (!S_ISREG(status.st_mode)) refuseType(file, status.st_mode);
    const int flags = ::fcntl(handle.fd.get(), F_GETFL);
    // Only O_NONBLOCK is cleared and the other status flags are written back, since later reads
    // are meant to block.
    if (flags < 0 || ::fcntl(handle.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) refuseErrno(file, errno);
    handle.size = static_cast<std::uint64_t>(status.st_size);
    if (handle.size > kMaxModuleFileSize)
        throw ModuleError(file, ModuleFault::TooLarge,
                          "the file holds " + std::to_string(handle.size) +
                              " bytes; a module file may hold at most " + sizeName(kMaxModuleFileSize));
    return handle;
}

namespace {

// What this process loads: its own machine, class and byte order.
constexpr uint16_t kHostMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__i386__)
    EM_386;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    // Must be tested before __powerpc__, which 64-bit PowerPC compilers define as well.
    EM_PPC64;
#elif defined(__powerpc__)
    EM_PPC;
#elif defined(__s390__)
    EM_S390;
#elif defined(__mips__)
    EM_MIPS;
#elif defined(__loongarch__)
    EM_LOONGARCH;
#else
    EM_NONE;  // unknown: the machine is left to the loader
#endif
// Taken from the pointer size because the machine does not settle it: an x32 process runs on
// x86-64 with 4-byte pointers and loads ELFCLASS32 files.
constexpr unsigned char kHostClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kHostByteOrder = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

// The usual name of a machine; some e_machine values stand for a 32-bit and
// a 64-bit architecture, told apart by the class.
std::string machineName(uint16_t machine, unsigned char elfClass) {
    const bool wide = elfClass == ELFCLASS64;
    switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "i386";
    case EM_IAMCU: return "iamcu";
    case EM_AARCH64: return "aarch64";
    case EM_ARM: return "arm";
    case EM_RISCV: return wide ? "riscv64" : "riscv32";
    case EM_PPC64: return "ppc64";
    case EM_PPC: return "ppc";
    case EM_S390: return wide ? "s390x" : "s390";
    case EM_MIPS: return wide ? "mips64" : "mips";
    case EM_LOONGARCH: return wide ? "loongarch64" : "loongarch32";
    case EM_SPARC: return "sparc";
    case EM_SPARCV9: return "sparc64";
    case EM_IA_64: return "ia64";
    case EM_ALPHA: return "alpha";
    case EM_PARISC: return "parisc";
    case EM_68K: return "m68k";
    case EM_SH: return "sh";
    case EM_ARCV2: return "arc";
    case EM_BPF: return "bpf";
    // An unlisted machine is shown by its number, so the message still tells two of them apart.
    default: return "machine " + std::to_string(machine);
    }
}

// Any value but ELFDATA2MSB reads as little-endian; readElfHeader lets only the two known orders
// through.
const char* byteOrderName(unsigned char byteOrder) noexcept {
    return byteOrder == ELFDATA2MSB ? "big-endian" : "little-endian";
}

// ET_DYN has no case because checkLoadableHere asks only about types that differ from it.
std::string typeDescription(uint16_t type) {
    switch (type) {
    case ET_NONE: return "an ELF file of no type (ET_NONE)";
    case ET_REL: return "a relocatable object file (ET_REL)";
    case ET_EXEC: return "an executable (ET_EXEC)";
    case ET_CORE: return "a core dump (ET_CORE)";
    default: return "an ELF file of type " + std::to_string(type);
    }
}

}  // namespace

bool readAt(const ModuleFileHandle& handle, uint64_t offset, unsigned char* buffer, std::size_t size) {
    // Subtracting after the first test avoids the overflow that offset + size could have. In a
    // file of 100 bytes, 20 bytes at offset 90 fail because only 10 remain.
    if (offset > handle.size || handle.size - offset < size) return false;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(handle.fd.get(), buffer + got, size - got, static_cast<off_t>(offset + got));
        // A signal interrupted the call before it read anything, so the same piece is asked for
        // again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file has become shorter since it was opened. The buffer may then be
        // partly filled, so its content must not be used after false.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<ElfHeaderFields> readElfHeader(const ModuleFileHandle& handle) {
    // Elf64_Ehdr is the larger of the two headers.
    std::array<unsigned char, sizeof(Elf64_Ehdr)> header{};
    // The identification bytes are read first because they tell the class, and with it how long
    // the rest of the header is.
    if (!readAt(handle, 0, header.data(), EI_NIDENT)) return std::nullopt;
    if (std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
    ElfHeaderFields fields;
    fields.elfClass = header[EI_CLASS];
    fields.byteOrder = header[EI_DATA];
    const bool wide = fields.elfClass == ELFCLASS64;
    if ((!wide && fields.elfClass != ELFCLASS32) ||
        (fields.byteOrder != ELFDATA2LSB && fields.byteOrder != ELFDATA2MSB))
        return std::nullopt;
    const std::size_t headerSize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!readAt(handle, EI_NIDENT, header.data() + EI_NIDENT, headerSize - EI_NIDENT)) return std::nullopt;

    // Builds the value from its most significant byte down, whatever the host's own order. The
    // little-endian bytes 3E 00 are taken as 00, then 3E, and give 62.
    const auto number = [&](const unsigned char* bytes, std::size_t size) {
        uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | bytes[fields.byteOrder == ELFDATA2MSB ? i : size - 1 - i];
        return value;
    };
    const auto at = [&](std::size_t offset, std::size_t size) { return number(header.data() + offset, size); };
    // The type and the machine lie at the same offsets in both header layouts, so the 64-bit
    // offsets serve for both; the fields after them need the class.
    fields.type = static_cast<uint16_t>(at(offsetof(Elf64_Ehdr, e_type), 2));
    fields.machine = static_cast<uint16_t>(at(offsetof(Elf64_Ehdr, e_machine), 2));
    const uint64_t sectionTable =
        wide ? at(offsetof(Elf64_Ehdr, e_shoff), 8) : at(offsetof(Elf32_Ehdr, e_shoff), 4);
    fields.sectionCount = wide ? at(offsetof(Elf64_Ehdr, e_shnum), 2) : at(offsetof(Elf32_Ehdr, e_shnum), 2);
    // ELF writes 0 into e_shnum when the count does not fit there; a section table offset of 0
    // means that there really are no sections.
    if (fields.sectionCount == 0 && sectionTable != 0) {
        // The count is kept in sh_size of the first section header.
        const std::size_t offset = wide ? offsetof(Elf64_Shdr, sh_size) : offsetof(Elf32_Shdr, sh_size);
        const std::size_t size = wide ? 8 : 4;
        unsigned char bytes[8] = {};
        // The first test keeps the sum from wrapping around to a small offset. If either test
        // fails, the count stays 0.
        if (sectionTable <= UINT64_MAX - offset && readAt(handle, sectionTable + offset, bytes, size))
            fields.sectionCount = number(bytes, size);
    }
    return fields;
}

void checkLoadableHere(const ModuleFileHandle& handle, const std::filesystem::path& file) {
    // Asked first because readElfHeader returns nothing for a PE file, which would then be left to
    // the loader without this explanation.
    if (const std::optional<PeImage> pe = readPeImage(handle))
        throw ModuleError(file, ModuleFault::NotLoadable,
                          describePeImage(*pe) + "; this host loads ELF modules (its document can still be read)");
    const std::optional<ElfHeaderFields> header = readElfHeader(handle);
    if (!header) return;
    const unsigned char elfClass = header->elfClass;
    const unsigned char byteOrder = header->byteOrder;
    const uint16_t type = header->type;
    const uint16_t machine = header->machine;

    const std::string host = machineName(kHostMachine, kHostClass);
    // Comes before the class so that a file for another machine is named as such. With a host
    // machine of EM_NONE the test is skipped.
    if (kHostMachine != EM_NONE && machine != kHostMachine)
        throw ModuleError(file, ModuleFault::NotLoadable,
                          "built for " + machineName(machine, elfClass) + "; this host runs " + host);
    // Needed besides the machine, since riscv32 and riscv64 for example share one machine value
    // and differ only in class.
    if (elfClass != kHostClass)
        throw ModuleError(file, ModuleFault::NotLoadable,
                          std::string(elfClass == ELFCLASS64 ? "a 64-bit" : "a 32-bit") + " ELF file; this host runs " +
                              (kHostClass == ELFCLASS64 ? "64-bit " : "32-bit ") + host + " modules");
    if (byteOrder != kHostByteOrder)
        throw ModuleError(file, ModuleFault::NotLoadable,
                          std::string("a ") + byteOrderName(byteOrder) + " ELF file; this host runs " +
                              byteOrderName(kHostByteOrder) + " " + host + " modules");
    if (type != ET_DYN)
        throw ModuleError(file, ModuleFault::NotLoadable, typeDescription(type) + ", not a shared object");
}

}  // namespace ovmhost::detail
