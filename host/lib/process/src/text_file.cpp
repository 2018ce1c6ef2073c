/*
 * Reads a whole file into memory as raw bytes, up to the caller's limit, and reports a failed
 * system call, a directory or an oversized file as a ProcessError naming the file.
 */
#include "ovmhost/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ovmhost/process_error.h"

namespace ovmhost {

std::string readTextFile(const std::filesystem::path& file, std::size_t limit) {
    const std::string prefix = "cannot read " + inQuotes(file) + ": ";
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) throw ProcessError(prefix + std::strerror(errno));
    // Opening a directory read-only succeeds and only the read fails, so it is caught here.
    if (S_ISDIR(status.st_mode)) throw ProcessError(prefix + "it is a directory");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw ProcessError(prefix + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw ProcessError(prefix + std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Counts bytes read, not st_size, which is 0 for a pipe; exactly `limit` bytes still pass.
        if (bytes.size() > limit) {
            ::close(fd);
            throw ProcessError(prefix + "it holds more than " + std::to_string(limit) + " bytes");
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace ovmhost
