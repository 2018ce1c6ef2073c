#include "ovmhost/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "ovmhost/quoting.h"

namespace ovmhost {

namespace fs = std::filesystem;

namespace {

// How many links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

// The named stand-ins not yet committed, for removal from a signal handler:
// a fixed table, claimed and released without locks.
constexpr int kPendingSlots = 32;
enum SlotState : int { kFree = 0, kClaimed = 1, kReady = 2 };
struct PendingName {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};
// Constant-initialized: a table built at start-up would touch its 128 KiB
// in every run.
constinit PendingName pendingNames[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int claimPending(const std::string& path) noexcept {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = kFree;
        if (!pendingNames[i].state.compare_exchange_strong(expected, kClaimed)) continue;
        std::memcpy(pendingNames[i].path, path.c_str(), path.size() + 1);
        pendingNames[i].state.store(kReady, std::memory_order_release);
        return i;
    }
    return -1;
}

void releasePending(int slot) noexcept {
    if (slot >= 0) pendingNames[slot].state.store(kFree, std::memory_order_release);
}

// Seeds the names of one thread's stand-ins. Straight from the system:
// std::random_device first asks the processor what it can, and under a
// hypervisor every such question is a trap, which costs more than the rest
// of a name.
uint64_t nameSeed() noexcept {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return seed ^ static_cast<uint64_t>(::getpid());
}

// A hidden name beside `name` that no file in the folder has yet.
std::string standInName(const std::string& name) {
    static thread_local std::mt19937_64 random(nameSeed());
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".ovmhost-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return "." + name + suffix;
}

// Follows the last component of `path` through every link; the folders on
// the way are left as they are.
fs::path followLinks(const fs::path& path, const fs::path& shown) {
    fs::path current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error) throw OutputError("cannot write " + inQuotes(shown) + ": " + error.message());
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    throw OutputError("cannot write " + inQuotes(shown) + ": " + systemReason(ELOOP));
}

}  // namespace

std::string systemReason(int error) { return std::strerror(error); }

void removePendingOutputs() noexcept {
    for (PendingName& name : pendingNames)
        if (name.state.load(std::memory_order_acquire) == kReady) ::unlink(name.path);
}

OutputFile::OutputFile(const fs::path& path) : path_(path) {
    if (path.empty()) throw OutputError("no output file given");
    target_ = followLinks(path, path);
    if (target_.filename().empty() || target_.filename() == "." || target_.filename() == "..")
        throw OutputError("cannot write " + inQuotes(path) + ": it is a directory");

    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0) {
        const mode_t type = status.st_mode & S_IFMT;
        if (type == S_IFDIR) throw OutputError("cannot write " + inQuotes(path) + ": it is a directory");
        if (type == S_IFBLK)
            throw OutputError("cannot write " + inQuotes(path) +
                              ": it is a block device; ovmhost writes files, character devices, FIFOs and sockets");
        if (type != S_IFREG) {
            openStream(type);
            return;
        }
        if (::access(target_.c_str(), W_OK) != 0)
            throw OutputError("cannot write " + inQuotes(path) + ": " + systemReason(errno));
        replacing_ = true;
        owner_ = status.st_uid;
        group_ = status.st_gid;
        mode_ = status.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw OutputError("cannot write " + inQuotes(path) + ": " + systemReason(errno));
    }
    openReplacement();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !standIn_.empty()) ::unlinkat(folderFd_, standIn_.c_str(), 0);
    releasePending(standInSlot_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

void OutputFile::openReplacement() {
    kind_ = Kind::Replace;
    seekable_ = true;
    folder_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        throw OutputError("cannot write " + inQuotes(path_) + ": " +
                          (errno == ENOENT || errno == ENOTDIR ? "no folder " + inQuotes(folder_)
                                                               : systemReason(errno)));

    // The unnamed file is linked through /proc; without it only a process
    // that may link any descriptor (root) can.
    const bool canLink = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
    if (canLink) {
        fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        // Filesystems without unnamed files answer one of these.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            throw OutputError("cannot write " + inQuotes(path_) + ": " + systemReason(errno));
    }
    const std::string name = target_.filename().string();
    std::error_code ignored;
    const fs::path absoluteFolder = fs::absolute(folder_, ignored);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = standInName(name);
        // Claimed before it exists, so that a signal between the two finds it.
        const int slot = claimPending((absoluteFolder / candidate).string());
        fd_ = ::openat(folderFd_, candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            standIn_ = std::move(candidate);
            standInSlot_ = slot;
            return;
        }
        const int error = errno;
        releasePending(slot);
        if (error != EEXIST) throw OutputError("cannot write " + inQuotes(path_) + ": " + systemReason(error));
    }
    throw OutputError("cannot write " + inQuotes(path_) + ": no free temporary name in " + inQuotes(folder_));
}

void OutputFile::openStream(mode_t type) {
    kind_ = Kind::Stream;
    if (type == S_IFSOCK) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string where = target_.string();
        if (where.size() >= sizeof address.sun_path)
            throw OutputError("cannot write " + inQuotes(path_) + ": the socket's path is too long to connect to");
        std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw OutputError("cannot write " + inQuotes(path_) + ": it is a socket that takes no connection (" +
                              systemReason(errno) + ")");
    } else {
        // A FIFO's open waits for its reader, as a shell's redirection does.
        do fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw OutputError("cannot write " + inQuotes(path_) + ": " + systemReason(errno));
    }
    seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

void OutputFile::writeAll(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw OutputError(failure(systemReason(errno)));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::string OutputFile::failure(const std::string& reason) const {
    std::string text = "cannot write " + inQuotes(path_) + ": " + reason;
    if (isStream()) return text + "; what was streamed so far is incomplete";
    return text + (replacing_ ? "; nothing was written, the existing file is unchanged" : "; nothing was written");
}

void OutputFile::commit() {
    if (committed_) throw OutputError("cannot write " + inQuotes(path_) + ": the output was committed already");
    if (!isStream()) linkIntoPlace();
    committed_ = true;
}

void OutputFile::linkIntoPlace() {
    if (replacing_) {
        // The replacement takes the replaced file's owner where we may set
        // it, then its mode (a change of owner clears set-id bits).
        struct stat now {};
        if (::fstat(fd_, &now) == 0 && (now.st_uid != owner_ || now.st_gid != group_))
            (void)::fchown(fd_, owner_, group_);
        if (::fchmod(fd_, mode_) != 0) throw OutputError(failure(systemReason(errno)));
    }
    const std::string name = target_.filename().string();
    if (standIn_.empty()) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        const auto link = [&](const char* as) {
            if (::linkat(AT_FDCWD, self, folderFd_, as, AT_SYMLINK_FOLLOW) == 0) return 0;
            if (errno != ENOENT) return errno;
            // No /proc: a process that may link any descriptor links it directly.
            return ::linkat(fd_, "", folderFd_, as, AT_EMPTY_PATH) == 0 ? 0 : errno;
        };
        if (!replacing_) {
            const int error = link(name.c_str());
            if (error == 0) return;
            // A file appeared at the target meanwhile: it is replaced below.
            if (error != EEXIST) throw OutputError(failure(systemReason(error)));
        }
        for (int attempt = 0;; ++attempt) {
            std::string candidate = standInName(name);
            std::error_code ignored;
            const int slot = claimPending((fs::absolute(folder_, ignored) / candidate).string());
            const int error = link(candidate.c_str());
            if (error == 0) {
                standIn_ = std::move(candidate);
                standInSlot_ = slot;
                break;
            }
            releasePending(slot);
            if (error != EEXIST || attempt == 100) throw OutputError(failure(systemReason(error)));
        }
    }
    // A rename over the target: readers see the old file or the new one,
    // never a part.
    if (::renameat(folderFd_, standIn_.c_str(), folderFd_, name.c_str()) != 0)
        throw OutputError(failure(systemReason(errno)));
    standIn_.clear();
}

}  // namespace ovmhost
