// Watching the processing thread for allocation, freeing and locking.
//
// ovmhost links an interposer (realtime_interposer.cpp) that puts its own
// malloc, free, calloc, realloc, the aligned allocations, operator new and
// delete and the pthread lock operations in front of the C library's. Each
// forwards at once; only while a thread has armed the watch does it also
// note the call. A build without the interposer (one under a sanitizer,
// whose allocator and interceptors take those places) says so through
// interposed(), and nothing is watched.
//
//   realtime::arm();
//   plugin->processBlock(frames, events);
//   const realtime::Report report = realtime::disarm();
//   if (report.calls) ...  // report.first says what came first
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovmhost::validate::realtime {

enum class Call : int32_t {
    None,
    Malloc,
    Calloc,
    Realloc,
    AlignedAlloc,
    Free,
    OperatorNew,
    OperatorDelete,
    MutexLock,
    RwLock,
    SpinLock,
    ConditionWait,
    SemaphoreWait,
};

// "malloc", "operator new", "pthread_mutex_lock", ...
const char* callName(Call call) noexcept;

struct Report {
    int64_t calls = 0;      // calls noted while armed
    Call first = Call::None;
    std::size_t bytes = 0;  // asked for by the first, when it allocates
};

// Whether this program carries the interposer.
bool interposed() noexcept;

// From now on, calls made on this thread are noted.
void arm() noexcept;
// Stops noting and tells what was noted since arm().
Report disarm() noexcept;

// For the interposer: notes `call` when this thread has armed the watch.
// Allocates nothing and takes no lock.
void note(Call call, std::size_t bytes) noexcept;
// For the interposer's initialisation.
void markInterposed() noexcept;

}  // namespace ovmhost::validate::realtime
