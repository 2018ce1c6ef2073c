// The binary contract shared by every module and every host.
//
// Vocabulary used on every operation in these headers:
//   [module imp]  implemented by the module, called by the host
//   [host imp]    implemented by the host, called by the module
//   [any thread]  may be called from any thread, provided calls into one
//                 object are serialised by the caller
//   [audio thread] the thread that drives processBlock for that object
//   [gui thread]  the thread that drives the GUI object
// A state after the thread, as in [audio thread, after a successful
// bindHost], says when the call may be made. What the caller must do for an
// operation to work is written next to it as "The host ...".
//
// References: every pointer that a create operation or a successful
// queryInterface hands out carries one reference, which its receiver gives
// back with release; an object dies with its last reference, through
// whichever of its tables. Pointers passed as arguments are borrowed for the
// call unless the operation says otherwise. The host releases every object
// of a module before it unloads the module, whose code the tables point into.
//
// Every interface is a table of operations and nothing else: no data, no
// virtual destructor, no two operations of the same name, no struct returned
// by value, only fixed-width types, and the calling convention spelled out,
// so that the table means the same to every compiler a host may be built with.
// On Windows a module built by GCC serves a host built by Microsoft's compiler.
//
// Exceptions: every operation a module implements catches what its code
// throws and answers a result code; no exception leaves it. On Windows a
// host's operations must not throw either: the two compilers' exception
// models do not meet, so an exception crossing the boundary in either
// direction ends the process. (Where one compiler family builds both sides,
// a module also survives a host call that throws, as the operations say.)
//
// Memory is freed on the side that allocated it. A module and its host may
// each bring their own C runtime and heap (a mingw-w64 module has msvcrt's,
// a Microsoft-built host the Universal CRT's), so no operation hands over
// memory for the other side to free: objects go back through release, and
// data passed in is borrowed or copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ulma/compiler.h"

// The types the tables pass, as every compiler a host may use lays them out.
static_assert(sizeof(bool) == 1 && sizeof(char16_t) == 2 && sizeof(float) == 4 && sizeof(int32_t) == 4,
              "the tables pass 1-byte bools, 16-bit text units and 32-bit numbers");
static_assert(sizeof(intptr_t) == sizeof(void*), "word-sized arguments hold a pointer");

namespace ulma {

// Result codes answered by every operation that reports success or failure.
enum : int32_t {
    MP_RESULT_OK = 0,
    MP_RESULT_FAIL = -1,         // operation failed, or the class does not provide it
    MP_RESULT_UNSUPPORTED = -2,  // interface not implemented, no such plug-in, host interface missing
};

// 16-byte interface identifier in GUID layout: a 32-bit field, two 16-bit
// fields (all little-endian on the platforms we build for), then 8 bytes.
// Two identifiers are equal only if all 16 bytes are equal.
struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16 && alignof(MpGuid) == 4, "MpGuid must be 16 bytes, aligned as its first field");
static_assert(offsetof(MpGuid, data1) == 0 && offsetof(MpGuid, data2) == 4 &&
                  offsetof(MpGuid, data3) == 6 && offsetof(MpGuid, data4) == 8,
              "MpGuid must have GUID layout");

constexpr bool operator==(const MpGuid& a, const MpGuid& b) noexcept {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
constexpr bool operator!=(const MpGuid& a, const MpGuid& b) noexcept { return !(a == b); }

// Base of every interface that crosses the module boundary.
class IMpUnknown {
public:
    // [any thread] On success stores the table implementing `iid` in *out,
    // adds one reference (the caller owns it and gives it back with release)
    // and answers 0. Otherwise stores null and answers -2; the count is
    // unchanged. Asking for the IMpUnknown identifier yields the first table.
    virtual int32_t ULMA_CALL queryInterface(const MpGuid* iid /*in*/, void** out /*out*/) = 0;
    // [any thread] Adds one reference; answers the new count.
    virtual int32_t ULMA_CALL addRef() = 0;
    // [any thread] Gives one reference back; at 0 the object destroys itself
    // at once and 0 is answered, otherwise the new count.
    virtual int32_t ULMA_CALL release() = 0;
};
// An interface pointer points at one table pointer and nothing else.
static_assert(sizeof(IMpUnknown) == sizeof(void*), "an interface holds its table pointer alone");

}  // namespace ulma
