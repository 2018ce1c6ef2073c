// Calling an interface operation by its position in the object's table, the
// way a host built with any compiler reaches it: the object's first word
// holds the table address, and each operation takes the object first.
#pragma once

namespace ulma_test {

template <class Result, class... Args>
Result callSlot(void* object, int position, Args... args) {
    using Operation = Result (*)(void*, Args...);
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<Operation>(table[position])(object, args...);
}

}  // namespace ulma_test
