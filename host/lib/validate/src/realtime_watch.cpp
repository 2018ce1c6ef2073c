/*
 * Counts the allocation and lock calls of one thread between arm and disarm. arm clears the
 * thread's report and raises its flag, note fills the report while the flag is up, and disarm
 * lowers the flag and returns a copy. Flag and report are thread-local, so other threads' calls do
 * not show up in them; only the mark that the wrappers are linked in is shared by the process.
 */
#include "ovmhost/realtime_watch.h"

#include <atomic>

namespace ovmhost::validate::realtime {

namespace {

std::atomic<bool> present{false};

// Static TLS of the executable: reading it in malloc allocates nothing.
thread_local bool armed = false;
thread_local Report noted;

}  // namespace

const char* callName(Call call) noexcept {
    switch (call) {
    case Call::None: return "nothing";
    case Call::Malloc: return "malloc";
    case Call::Calloc: return "calloc";
    case Call::Realloc: return "realloc";
    case Call::AlignedAlloc: return "an aligned allocation";
    case Call::Free: return "free";
    case Call::OperatorNew: return "operator new";
    case Call::OperatorDelete: return "operator delete";
    case Call::MutexLock: return "pthread_mutex_lock";
    case Call::RwLock: return "a pthread read-write lock";
    case Call::SpinLock: return "pthread_spin_lock";
    case Call::ConditionWait: return "pthread_cond_wait";
    case Call::SemaphoreWait: return "sem_wait";
    }
    return "an unknown call";
}

bool interposed() noexcept { return present.load(std::memory_order_relaxed); }

void markInterposed() noexcept { present.store(true, std::memory_order_relaxed); }

void arm() noexcept {
    noted = Report{};
    armed = true;
}

Report disarm() noexcept {
    armed = false;
    return noted;
}

void note(Call call, std::size_t bytes) noexcept {
    if (!armed) return;
    // The first call's kind and size are kept; later ones only raise the count.
    if (noted.calls++ == 0) {
        noted.first = call;
        noted.bytes = bytes;
    }
}

}  // namespace ovmhost::validate::realtime
