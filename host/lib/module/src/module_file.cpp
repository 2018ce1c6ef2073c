#include "module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "ovmhost/module_error.h"

namespace ovmhost::detail {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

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

[[noreturn]] void refuseErrno(const std::filesystem::path& file, int error) {
    if (error == ENOENT || error == ENOTDIR) throw ModuleError(file, ModuleFault::NoSuchFile, "");
    throw ModuleError(file, ModuleFault::Unreadable, std::strerror(error));
}

}  // namespace

ModuleFileHandle openModuleFile(const std::filesystem::path& file) {
    // stat first: a device or socket is refused without being opened at all,
    // since opening some devices already does something.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) refuseErrno(file, errno);
    if (!S_ISREG(status.st_mode)) refuseType(file, status.st_mode);

    // O_NONBLOCK in case the path was swapped for a FIFO since the stat: the
    // open then returns at once, and fstat below tells what was opened.
    ModuleFileHandle handle;
    handle.fd = FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (handle.fd.get() < 0) refuseErrno(file, errno);
    if (::fstat(handle.fd.get(), &status) != 0) refuseErrno(file, errno);
    if (!S_ISREG(status.st_mode)) refuseType(file, status.st_mode);
    const int flags = ::fcntl(handle.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(handle.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) refuseErrno(file, errno);
    handle.size = static_cast<std::uint64_t>(status.st_size);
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
    default: return "machine " + std::to_string(machine);
    }
}

const char* byteOrderName(unsigned char byteOrder) noexcept {
    return byteOrder == ELFDATA2MSB ? "big-endian" : "little-endian";
}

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

void checkLoadableHere(const ModuleFileHandle& handle, const std::filesystem::path& file) {
    // e_ident, e_type and e_machine: the same 20 bytes in both classes.
    std::array<unsigned char, EI_NIDENT + 4> header{};
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t n = ::pread(handle.fd.get(), header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
    }
    if (std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return;
    const unsigned char elfClass = header[EI_CLASS];
    const unsigned char byteOrder = header[EI_DATA];
    if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) || (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB))
        return;
    const auto half = [&](std::size_t at) -> uint16_t {
        return byteOrder == ELFDATA2MSB ? static_cast<uint16_t>(header[at] << 8 | header[at + 1])
                                        : static_cast<uint16_t>(header[at + 1] << 8 | header[at]);
    };
    const uint16_t type = half(EI_NIDENT);
    const uint16_t machine = half(EI_NIDENT + 2);

    const std::string host = machineName(kHostMachine, kHostClass);
    if (kHostMachine != EM_NONE && machine != kHostMachine)
        throw ModuleError(file, ModuleFault::NotLoadable,
                          "built for " + machineName(machine, elfClass) + "; this host runs " + host);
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
