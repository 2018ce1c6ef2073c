#include "ovmhost/isolated_child.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ovmhost {

namespace {

// The loader's status when it cannot go on (a symbol or relocation it
// cannot resolve).
constexpr int kLoaderStatus = 127;
constexpr std::size_t kMaxText = 16 * 1024;

// The children still running, for killIsolatedChildren.
constexpr int kChildSlots = 256;
std::atomic<pid_t> children[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

int claimChild(pid_t pid) noexcept {
    for (int i = 0; i < kChildSlots; ++i) {
        pid_t expected = 0;
        if (children[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

// Children given up by release(), to be reaped: their pids and slots.
struct Released {
    pid_t pid;
    int slot;
};
std::mutex releasedLock;
std::vector<Released>& releasedChildren() {
    static auto* released = new std::vector<Released>;  // never destroyed: children may be released late
    return *released;
}

// Reaps the released children that have ended, so that a process that runs
// many jobs keeps no zombies.
void reapReleased() noexcept {
    const std::lock_guard<std::mutex> hold(releasedLock);
    std::vector<Released>& released = releasedChildren();
    for (auto it = released.begin(); it != released.end();) {
        siginfo_t info{};
        // WNOWAIT first: the slot is cleared while the pid is still this
        // process's zombie, so that killIsolatedChildren never reaches a
        // pid used again.
        if (::waitid(P_PID, static_cast<id_t>(it->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
            ++it;
            continue;
        }
        if (it->slot >= 0) children[it->slot].store(0);
        (void)::waitpid(it->pid, nullptr, WNOHANG);
        it = released.erase(it);
    }
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int runBody(const std::string& prefix, const IsolatedChild::Body& body, ChildLink& link) noexcept {
    int status = 1;
    try {
        status = body(link);
    } catch (const std::exception& error) {
        writeStandardError(prefix + ": " + error.what() + "\n");
    } catch (...) {
        writeStandardError(prefix + ": unexpected failure\n");
    }
    link.activity().returned.store(1, std::memory_order_release);
    return status;
}

}  // namespace

SharedMemory::SharedMemory(std::size_t bytes) : size_(std::max<std::size_t>(bytes, 1)) {
    data_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (data_ == MAP_FAILED) {
        data_ = nullptr;
        throw std::runtime_error(systemError("cannot map memory to share with the module's process"));
    }
}

SharedMemory::~SharedMemory() {
    if (data_) ::munmap(data_, size_);
}

struct SharedRegion::Mapping {
    void* data = nullptr;
    std::size_t size = 0;

    ~Mapping() {
        if (data) ::munmap(data, size);
    }
};

namespace {

// What the pool keeps between jobs: enough for every job of a run at once,
// within a bound on the memory held idle.
constexpr std::size_t kKeptRegions = 64;
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;

struct RegionPool {
    std::mutex lock;
    std::vector<std::unique_ptr<SharedRegion::Mapping>> idle;
    std::size_t idleBytes = 0;
};

RegionPool& regionPool() {
    static RegionPool* pool = new RegionPool;  // never destroyed: jobs may end after static destruction began
    return *pool;
}

std::unique_ptr<SharedRegion::Mapping> mapRegion(std::size_t bytes) {
    auto mapping = std::make_unique<SharedRegion::Mapping>();
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::runtime_error(systemError("cannot map memory to share with the module's process"));
    // Its pages fault in as the first job touches them, in the reader and
    // in the child side by side: allocating them all here first would put
    // that on the way of a job's first chunk.
    mapping->data = data;
    mapping->size = bytes;
    return mapping;
}

}  // namespace

SharedRegion::SharedRegion(std::size_t bytes) {
    constexpr std::size_t kGrain = std::size_t{64} << 10;
    const std::size_t wanted = (std::max<std::size_t>(bytes, 1) + kGrain - 1) / kGrain * kGrain;
    RegionPool& pool = regionPool();
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        // The smallest that fits, so that a short job leaves the large ones.
        auto best = pool.idle.end();
        for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it)
            if ((*it)->size >= wanted && (best == pool.idle.end() || (*it)->size < (*best)->size)) best = it;
        if (best != pool.idle.end()) {
            mapping_ = best->release();
            pool.idle.erase(best);
            pool.idleBytes -= mapping_->size;
            fresh_ = false;
            return;
        }
    }
    mapping_ = mapRegion(wanted).release();
}

SharedRegion::~SharedRegion() {
    std::unique_ptr<Mapping> mapping(mapping_);
    RegionPool& pool = regionPool();
    const std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.idle.size() >= kKeptRegions || pool.idleBytes + mapping->size > kKeptBytes) return;
    pool.idleBytes += mapping->size;
    pool.idle.push_back(std::move(mapping));
}

void* SharedRegion::data() const noexcept { return mapping_->data; }
std::size_t SharedRegion::size() const noexcept { return mapping_->size; }

void ChildActivity::set(std::string_view text) noexcept {
    for (Lane& lane : lanes) lane.unit.store(-1, std::memory_order_relaxed);
    const std::size_t n = std::min(text.size(), sizeof doing - 1);
    std::memcpy(doing, text.data(), n);
    doing[n] = '\0';
    length.store(static_cast<int32_t>(n), std::memory_order_release);
}

namespace {

thread_local int32_t currentLane = 0;
ChildActivity* faultRecord = nullptr;

extern "C" void onCrashSignal(int signal) {
    // Several threads may crash at once: the first to get here names its
    // lane, and the handler stays until it has, so no other thread's signal
    // ends the process before the lane is recorded.
    if (faultRecord) {
        int32_t none = -1;
        faultRecord->faultLane.compare_exchange_strong(none, currentLane, std::memory_order_relaxed);
    }
    // Now the signal does what it would have done.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

}  // namespace

void ChildActivity::noteFaultingLane() noexcept {
    faultRecord = this;
    struct sigaction action {};
    action.sa_handler = onCrashSignal;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

void ChildActivity::enterLane(int32_t lane) noexcept { currentLane = lane; }

int32_t ChildActivity::unitInFault() const noexcept {
    const int32_t fault = faultLane.load(std::memory_order_relaxed);
    if (fault >= 0 && fault < kLanes) return lanes[fault].unit.load(std::memory_order_relaxed);
    int32_t found = -1;
    for (const Lane& lane : lanes) {
        const int32_t unit = lane.unit.load(std::memory_order_relaxed);
        if (unit < 0) continue;
        if (found >= 0) return -1;
        found = unit;
    }
    return found;
}

std::string ChildActivity::describe(const UnitName& unitName) const {
    const auto name = [&](int32_t unit) { return unitName ? unitName(unit) : "channel " + std::to_string(unit + 1); };
    const auto at = [&](const Lane& lane) {
        return name(lane.unit.load(std::memory_order_relaxed)) + " at frame " +
               std::to_string(lane.frame.load(std::memory_order_relaxed));
    };
    const int32_t fault = faultLane.load(std::memory_order_relaxed);
    if (fault >= 0 && fault < kLanes && lanes[fault].unit.load(std::memory_order_relaxed) >= 0)
        return "while processing " + at(lanes[fault]);
    std::string busy;
    int count = 0;
    for (const Lane& lane : lanes) {
        if (lane.unit.load(std::memory_order_relaxed) < 0) continue;
        busy += (count++ ? ", " : "") + at(lane);
    }
    if (count == 1) return "while processing " + busy;
    if (count > 1) return "while processing one of " + busy;
    const int32_t n = std::clamp<int32_t>(length.load(std::memory_order_acquire), 0, sizeof doing - 1);
    return n > 0 ? "while " + std::string(doing, static_cast<std::size_t>(n)) : std::string();
}

std::string signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

std::string describeChildEnd(const ChildEnd& end, const ChildActivity& activity,
                             const ChildActivity::UnitName& unitName) {
    const std::string where = activity.describe(unitName);
    const std::string tail = where.empty() ? std::string() : " " + where;
    if (!end.exited) return "the module crashed (" + signalName(end.signal) + ")" + tail;
    if (end.returned) return end.status == 0 ? std::string() : "the job failed" + tail;
    if (end.status == kLoaderStatus)
        return "the system loader ended the module's process (status 127)" + tail + "; its message is above";
    return "the module ended its process with status " + std::to_string(end.status) + tail;
}

IsolatedChild::IsolatedChild(std::string messagePrefix, ChildActivity& activity, Body body, Isolation isolation,
                             const SharedRegion* region)
    : prefix_(std::move(messagePrefix)), activity_(activity), isolation_(isolation) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(systemError("cannot open a socket to the module's process"));
    socket_ = ends[0];
    childSocket_ = ends[1];

    if (isolation_ == Isolation::Thread) {
        thread_ = std::thread([this, body = std::move(body)] {
            ChildLink link(childSocket_, activity_);
            threadStatus_ = runBody(prefix_, body, link);
            // The parent sees the end as it sees a child's: the socket closes.
            ::shutdown(childSocket_, SHUT_RDWR);
        });
        return;
    }

    reapReleased();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(socket_);
        ::close(childSocket_);
        throw std::runtime_error(systemError("cannot start a process for the module"));
    }
    if (pid_ == 0) {
        // The parent decides on interruptions; if it dies, so does this.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        // A fork copies no page table of shared memory: a used region's
        // pages are all there, and its table is filled at once, by
        // fault-around with a sixteenth of the faults that touching them
        // one by one would take (before Linux 5.14 the call fails and they
        // are). A fresh region's pages are yet to be made, by whichever
        // process touches them first.
        if (region && !region->fresh()) (void)::madvise(region->data(), region->size(), MADV_POPULATE_READ);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_IGN);
        // The parent's files, its outputs above all, are not the module's to
        // touch: only the standard streams and the socket stay open.
        if (childSocket_ > 3) ::close_range(3, static_cast<unsigned>(childSocket_ - 1), 0);
        ::close_range(static_cast<unsigned>(childSocket_ + 1), ~0u, 0);
        ChildLink link(childSocket_, activity_);
        const int status = runBody(prefix_, body, link);
        std::cout.flush();
        std::cerr.flush();
        // No exit handlers: they belong to the parent, and the module's may
        // be the ones that fail.
        ::_exit(status);
    }
    slot_ = claimChild(pid_);
    ::close(childSocket_);
    childSocket_ = -1;
}

IsolatedChild::~IsolatedChild() {
    if (!waited_) {
        kill();
        wait();
    }
    if (socket_ >= 0) ::close(socket_);
    if (childSocket_ >= 0) ::close(childSocket_);
}

void IsolatedChild::kill() noexcept {
    if (isolation_ == Isolation::Process && pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
    // A thread is told by its socket going away.
    if (isolation_ == Isolation::Thread && socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void IsolatedChild::release() noexcept {
    if (waited_) return;
    if (isolation_ == Isolation::Thread) {
        (void)wait();
        return;
    }
    waited_ = true;
    end_.exited = true;
    end_.status = 0;
    end_.returned = true;
    try {
        const std::lock_guard<std::mutex> hold(releasedLock);
        releasedChildren().push_back({pid_, slot_});
    } catch (...) {
        // No room to keep it: wait for it instead.
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (slot_ >= 0) children[slot_].store(0);
    }
}

ChildEnd IsolatedChild::wait() {
    if (waited_) return end_;
    waited_ = true;
    if (isolation_ == Isolation::Thread) {
        thread_.join();
        end_.exited = true;
        end_.status = threadStatus_;
    } else {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                end_.exited = true;
                end_.status = 1;
                break;
            }
        }
        if (slot_ >= 0) children[slot_].store(0);
        if (WIFEXITED(status)) {
            end_.exited = true;
            end_.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            end_.signal = WTERMSIG(status);
        }
    }
    end_.returned = activity_.returned.load(std::memory_order_acquire) == 1 && end_.exited;
    return end_;
}

void writeStandardError(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void killIsolatedChildren() noexcept {
    for (std::atomic<pid_t>& child : children) {
        const pid_t pid = child.load();
        if (pid > 0) ::kill(pid, SIGKILL);
    }
}

bool sendMessage(int socket, const LinkMessage& message, std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), kMaxText);
    iovec parts[2] = {{const_cast<LinkMessage*>(&message), sizeof message},
                      {const_cast<char*>(text.data()), n}};
    msghdr header{};
    header.msg_iov = parts;
    header.msg_iovlen = n ? 2 : 1;
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool receiveMessage(int socket, LinkMessage& message, std::string* text) {
    // The record straight into `message`; the text, when wanted, into a
    // buffer of this thread's that is never cleared, so that a side that
    // reads records only touches no more memory than they take (what does
    // not fit a datagram's buffer is dropped).
    thread_local std::unique_ptr<char[]> textBuffer;
    if (text && !textBuffer) textBuffer.reset(new char[kMaxText]);
    iovec parts[2] = {{&message, sizeof message}, {text ? textBuffer.get() : nullptr, text ? kMaxText : 0}};
    msghdr header{};
    header.msg_iov = parts;
    header.msg_iovlen = text ? 2 : 1;
    bool reset = false;
    for (;;) {
        const ssize_t got = ::recvmsg(socket, &header, 0);
        if (got < 0 && errno == EINTR) continue;
        // A side that closes with messages unread makes the other's next
        // read fail once, before what is still queued for it.
        if (got < 0 && errno == ECONNRESET && !reset) {
            reset = true;
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof message)) return false;
        if (text) text->assign(textBuffer.get(), static_cast<std::size_t>(got) - sizeof message);
        return true;
    }
}

}  // namespace ovmhost
