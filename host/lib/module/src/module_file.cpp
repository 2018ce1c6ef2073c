#include "module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace ovmhost::detail
