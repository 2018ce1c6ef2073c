/*
 * Replaces global operator new and delete with versions built on malloc, aligned_alloc and free,
 * so allocations can be counted and made to fail on request. The operators forward to three
 * helpers, which first count the request, then compare its size with the failure threshold, and
 * only then ask the C library for memory. The counter and the threshold are relaxed atomics: they
 * can be used from several threads, but order no other memory.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> failingFrom{0};

// Zero means no limit. With a threshold of 65536, a request for 32000 bytes passes and one for
// 100000 is refused.
bool fails(std::size_t size) noexcept {
    const std::size_t from = failingFrom.load(std::memory_order_relaxed);
    return from != 0 && size >= from;
}

void* allocate(std::size_t size) {
    // Counted before the check, so a refused request raises the count too.
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (fails(size)) throw std::bad_alloc();
    // malloc(0) may answer null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (fails(size)) return nullptr;
    return std::malloc(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (fails(size)) throw std::bad_alloc();
    // The size is rounded up below: 100 bytes at alignment 64 become 128.
    const auto alignment = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (void* memory = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)) return memory;
    throw std::bad_alloc();
}

}  // namespace

namespace ulma_test {
std::size_t allocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }
void failAllocationsFrom(std::size_t bytes) noexcept { failingFrom.store(bytes, std::memory_order_relaxed); }
}  // namespace ulma_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
// Memory from malloc and from aligned_alloc is both released with free, so the delete forms need
// neither size nor alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
