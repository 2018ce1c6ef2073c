// Module code run apart from ovmhost: in a child process that shares a
// block of memory and a message socket with its parent, so that a module
// that crashes, aborts, fails to load or hangs takes only the child down,
// and the parent, which owns every output, reports it and leaves nothing.
//
//   SharedMemory shared(bytes);             // before the fork: both see it
//   IsolatedChild child("ovmhost process", shared, [&](ChildLink& link) {
//       link.activity().set("loading the module");
//       ...                                  // module code; answers the exit status
//       return 0;
//   });
//   ... talk with sendMessage / receiveMessage on child.socket() ...
//   const ChildEnd end = child.wait();
//   if (!end.succeeded()) report(describeChildEnd(end, child.activity()));
//
// The child ignores the terminal's interrupt and hang-up signals (the
// parent decides), and dies with its parent. For tests and benchmarks the
// same body can run on a thread of this process instead (Isolation::Thread).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ovmhost {

// Anonymous memory mapped shared before a fork, so parent and child see the
// same pages. Zeroed. Move-free: its address is handed around.
class SharedMemory {
public:
    explicit SharedMemory(std::size_t bytes);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Memory that this process shares with one child at a time, and keeps for
// the next: its pages stay allocated and mapped here from one job to the
// next, so a job that takes it neither faults its pages in nor has them
// cleared and freed. Like SharedMemory it is mapped before the fork and
// inherited; the child it is handed to (IsolatedChild's `region`) maps its
// pages at once when an earlier job made them. Its bytes are what the last
// job left (zero when fresh). Taken and given back by construction and
// destruction, under a lock, once per job.
class SharedRegion {
public:
    // Throws std::runtime_error when no memory can be had.
    explicit SharedRegion(std::size_t bytes);
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    void* data() const noexcept;
    std::size_t size() const noexcept;  // at least the bytes asked for
    // Whether no job had it before: then it holds zeros.
    bool fresh() const noexcept { return fresh_; }

    struct Mapping;

private:
    Mapping* mapping_ = nullptr;
    bool fresh_ = true;
};

// What the child is doing, where the parent can read it after a crash. The
// child writes it; the stores are relaxed and cost nothing on the audio path.
// Each thread that processes has a lane of its own.
struct ChildActivity {
    static constexpr int32_t kLanes = 32;
    struct Lane {
        std::atomic<int32_t> unit{-1};  // from 0 while a block is being processed: the channel, or the unit
        std::atomic<int64_t> frame{0};  // the first frame of that block
    };
    Lane lanes[kLanes];
    // The lane of the thread that took a crash's signal, once
    // noteFaultingLane's handlers have seen one; -1 otherwise.
    std::atomic<int32_t> faultLane{-1};
    std::atomic<int32_t> length{0};    // of `doing`
    std::atomic<int32_t> returned{0};  // 1 once the body has returned (not the module's own exit)
    char doing[240] = {};              // e.g. "loading the module"

    // Describes the work from now on; also ends every processing record.
    void set(std::string_view text) noexcept;
    // A block of `unit` (from 0) starting at `frame` goes into the module,
    // on the thread of `lane`.
    void processing(int32_t unit, int64_t firstFrame, int32_t lane = 0) noexcept {
        Lane& l = lanes[static_cast<std::size_t>(lane) % kLanes];
        l.frame.store(firstFrame, std::memory_order_relaxed);
        l.unit.store(unit, std::memory_order_relaxed);
    }
    // From now on a crash's signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
    // records in faultLane the lane its thread entered with enterLane,
    // before the process ends as the signal would end it. For children
    // that process on several threads.
    void noteFaultingLane() noexcept;
    // The calling thread processes in `lane` from now on.
    static void enterLane(int32_t lane) noexcept;

    // The unit the crash happened in: the faulting lane's, or the only one
    // being processed; -1 when neither is known.
    int32_t unitInFault() const noexcept;
    // "while processing channel 2 at frame 48128", "while loading the
    // module", or empty; with several lanes at work and none known to have
    // faulted, each of them. `unitName` names what a unit counts when it is
    // not a channel ("plug-in \"lowpass\"" for index 0).
    using UnitName = std::function<std::string(int32_t index)>;
    std::string describe(const UnitName& unitName = {}) const;
};

enum class Isolation {
    Process,  // a forked child: what ovmhost runs module code in
    Thread,   // a thread of this process, for tests and benchmarks
};

// The child's side: its end of the socket and its activity record.
class ChildLink {
public:
    ChildLink(int socket, ChildActivity& activity) noexcept : socket_(socket), activity_(activity) {}
    int socket() const noexcept { return socket_; }
    ChildActivity& activity() const noexcept { return activity_; }

private:
    int socket_;
    ChildActivity& activity_;
};

// How the child ended.
struct ChildEnd {
    bool exited = false;    // false: ended by a signal
    int status = -1;        // its exit status when it exited
    int signal = 0;         // the signal that ended it
    bool returned = false;  // the body returned: `status` is its answer, any failure reported by it

    bool succeeded() const noexcept { return returned && status == 0; }
    // Ended some other way than by the body's answer: a crash, a kill, or an
    // exit from inside the module or the system loader.
    bool abnormal() const noexcept { return !returned; }
};

// "the module crashed (SIGSEGV) while processing channel 1 at frame 48128"
// for a signal, "the module's process ended with status 127 while loading
// the module (the system loader's message is above)" for the loader's own
// exit, or "the module's process ended with status N" otherwise.
std::string describeChildEnd(const ChildEnd& end, const ChildActivity& activity,
                             const ChildActivity::UnitName& unitName = {});

// "SIGSEGV" for SIGSEGV, "signal 40" for one without a name.
std::string signalName(int signal);

class IsolatedChild {
public:
    // Runs `body` apart, with `activity` (which must lie in shared memory
    // for a process: a SharedMemory, or `region`) as its record. A child
    // process maps the pages of `region`, when given and used before, ahead
    // of `body`.
    // An exception escaping `body` is written to stderr after
    // `messagePrefix` and ends the child with status 1. Throws
    // std::runtime_error when no child can be started.
    using Body = std::function<int(ChildLink&)>;
    IsolatedChild(std::string messagePrefix, ChildActivity& activity, Body body,
                  Isolation isolation = Isolation::Process, const SharedRegion* region = nullptr);
    // Kills a child still running and waits for it.
    ~IsolatedChild();
    IsolatedChild(const IsolatedChild&) = delete;
    IsolatedChild& operator=(const IsolatedChild&) = delete;

    // The parent's end of the message socket.
    int socket() const noexcept { return socket_; }
    const ChildActivity& activity() const noexcept { return activity_; }
    // Waits until the child has ended. Once.
    ChildEnd wait();
    // Ends the child at once (SIGKILL; a thread cannot be killed, and is
    // only waited for).
    void kill() noexcept;
    // Gives up a child that has said it is done, instead of wait(): it ends
    // by itself, and nothing waits for its exit (the teardown of its
    // memory, about a millisecond). It is reaped when a later child starts,
    // or by the system once this process has ended; killIsolatedChildren
    // still reaches it until then. Its end is not known here: wait() after
    // it answers as for a body that returned 0. A thread is waited for.
    void release() noexcept;

private:
    std::string prefix_;
    ChildActivity& activity_;
    Isolation isolation_;
    int socket_ = -1;
    int childSocket_ = -1;
    pid_t pid_ = -1;
    int slot_ = -1;
    std::thread thread_;
    int threadStatus_ = -1;
    bool waited_ = false;
    ChildEnd end_;
};

// Kills every child process still running. Safe in a signal handler.
void killIsolatedChildren() noexcept;

// Writes all of `text` to the standard error with write(2): nothing is left
// in a buffer when the process ends with _exit. Safe in a signal handler.
void writeStandardError(std::string_view text) noexcept;

// Messages on the socket: one record each, with an optional text.
struct LinkMessage {
    int32_t kind = 0;
    int32_t slot = 0;
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
};
// Both answer false when the other side has gone; sending never raises
// SIGPIPE. Texts are cut at 16 KiB.
bool sendMessage(int socket, const LinkMessage& message, std::string_view text = {}) noexcept;
bool receiveMessage(int socket, LinkMessage& message, std::string* text = nullptr);

}  // namespace ovmhost
