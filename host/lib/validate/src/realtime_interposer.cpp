// The allocation and lock functions of ovmhost, in front of the C library's
// (see realtime_watch.h). Linked into the executable, so the dynamic linker
// binds every module's calls here. Each forwards to the C library at once;
// the only cost off the watched thread is reading one thread-local flag.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "ovmhost/realtime_watch.h"

using ovmhost::validate::realtime::Call;
using ovmhost::validate::realtime::note;

extern "C" {
// glibc's allocator under its internal names. The wrappers call these instead of looking up the
// next malloc with dlsym, because dlsym may itself allocate and would come straight back into the
// wrapper.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

// The C library's own, found once; dlsym allocates through __libc_malloc
// at worst, never through a lock of ours.
template <class Function>
Function next(Function& cached, const char* name) noexcept {
    // RTLD_NEXT starts the search after the object this code is in, so it finds the C library's
    // function and not the wrapper of the same name, which would call itself for ever.
    if (!cached) cached = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
    return cached;
}

// n & (n - 1) clears the lowest set bit: 64 & 63 is 0, but 48 & 47 leaves 32. Zero would pass that
// test, so it is ruled out first.
bool powerOfTwo(std::size_t n) noexcept { return n != 0 && (n & (n - 1)) == 0; }

void* allocateAligned(std::size_t alignment, std::size_t bytes) noexcept {
    // The aligned C functions all end here, so a report names them as one kind, with the size
    // asked for and not the alignment.
    note(Call::AlignedAlloc, bytes);
    return __libc_memalign(alignment, bytes);
}

// Runs as the executable is loaded, before main, so interposed() can tell a program whose calls
// are watched from one in which an empty report means nothing.
[[gnu::constructor]] void markPresent() { ovmhost::validate::realtime::markInterposed(); }

}  // namespace

extern "C" {

void* malloc(std::size_t bytes) {
    // note must not allocate or take one of the locks wrapped here, or it would re-enter these
    // functions.
    note(Call::Malloc, bytes);
    return __libc_malloc(bytes);
}

void free(void* memory) {
    if (memory) note(Call::Free, 0);
    __libc_free(memory);
}

void* calloc(std::size_t count, std::size_t size) {
    // The product is only for the note and may wrap for huge arguments; the library gets both
    // factors and does its own overflow check.
    note(Call::Calloc, count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t bytes) {
    note(Call::Realloc, bytes);
    return __libc_realloc(memory, bytes);
}

void* memalign(std::size_t alignment, std::size_t bytes) { return allocateAligned(alignment, bytes); }

void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return allocateAligned(alignment, bytes); }

int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
    // With 8-byte pointers an alignment of 4 is a power of two, but 4 % 8 is not 0, so it is
    // refused. A refused call is not noted, and *out stays untouched both here and on ENOMEM.
    if (!powerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* memory = allocateAligned(alignment, bytes);
    if (!memory) return ENOMEM;
    *out = memory;
    return 0;
}

void* valloc(std::size_t bytes) { return allocateAligned(4096, bytes); }

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    // One pointer per wrapper. Its constant initialiser needs no run-time guard, so entering the
    // wrapper takes no hidden lock.
    static int (*real)(pthread_mutex_t*) = nullptr;
    note(Call::MutexLock, 0);
    return next(real, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    static int (*real)(pthread_mutex_t*) = nullptr;
    note(Call::MutexLock, 0);
    return next(real, "pthread_mutex_trylock")(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* limit) {
    static int (*real)(pthread_mutex_t*, const struct timespec*) = nullptr;
    note(Call::MutexLock, 0);
    return next(real, "pthread_mutex_timedlock")(mutex, limit);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    // Read, write and try forms share this kind, so the report cannot say which of them was
    // called.
    note(Call::RwLock, 0);
    return next(real, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    note(Call::RwLock, 0);
    return next(real, "pthread_rwlock_wrlock")(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    note(Call::RwLock, 0);
    return next(real, "pthread_rwlock_tryrdlock")(lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    note(Call::RwLock, 0);
    return next(real, "pthread_rwlock_trywrlock")(lock);
}

int pthread_spin_lock(pthread_spinlock_t* lock) {
    static int (*real)(pthread_spinlock_t*) = nullptr;
    note(Call::SpinLock, 0);
    return next(real, "pthread_spin_lock")(lock);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*) = nullptr;
    note(Call::ConditionWait, 0);
    return next(real, "pthread_cond_wait")(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* limit) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    note(Call::ConditionWait, 0);
    return next(real, "pthread_cond_timedwait")(condition, mutex, limit);
}

int sem_wait(sem_t* semaphore) {
    static int (*real)(sem_t*) = nullptr;
    note(Call::SemaphoreWait, 0);
    return next(real, "sem_wait")(semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* limit) {
    static int (*real)(sem_t*, const struct timespec*) = nullptr;
    note(Call::SemaphoreWait, 0);
    return next(real, "sem_timedwait")(semaphore, limit);
}

}  // extern "C"

// Noted as what the module called; the memory comes straight from the C
// library, so a call is noted once.
namespace {

void* newMemory(std::size_t bytes) {
    note(Call::OperatorNew, bytes);
    // A zero size becomes 1: malloc(0) may return null, which would be taken for a lack of memory
    // here, while operator new must return a non-null pointer.
    if (void* memory = __libc_malloc(bytes ? bytes : 1)) return memory;
    throw std::bad_alloc();
}

void* newAligned(std::size_t bytes, std::align_val_t alignment) {
    note(Call::OperatorNew, bytes);
    if (void* memory = __libc_memalign(static_cast<std::size_t>(alignment), bytes ? bytes : 1)) return memory;
    throw std::bad_alloc();
}

// Serves plain and aligned blocks alike, since glibc's free takes memory from both malloc and
// memalign. That is why the sized and aligned operators below can drop their extra arguments.
void deleteMemory(void* memory) noexcept {
    if (memory) note(Call::OperatorDelete, 0);
    __libc_free(memory);
}

}  // namespace

void* operator new(std::size_t bytes) { return newMemory(bytes); }
void* operator new[](std::size_t bytes) { return newMemory(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    note(Call::OperatorNew, bytes);
    // Returns null on failure. Going through newMemory would throw out of a noexcept function and
    // end the program.
    return __libc_malloc(bytes ? bytes : 1);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    note(Call::OperatorNew, bytes);
    return __libc_malloc(bytes ? bytes : 1);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) { return newAligned(bytes, alignment); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) { return newAligned(bytes, alignment); }
void operator delete(void* memory) noexcept { deleteMemory(memory); }
void operator delete[](void* memory) noexcept { deleteMemory(memory); }
void operator delete(void* memory, std::size_t) noexcept { deleteMemory(memory); }
void operator delete[](void* memory, std::size_t) noexcept { deleteMemory(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { deleteMemory(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { deleteMemory(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { deleteMemory(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { deleteMemory(memory); }
