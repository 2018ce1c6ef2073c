// Giving back a counted reference to a host object from code that must not
// throw: destructors, and operations the host calls.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// Releases `object` (null is allowed). A reference whose release throws is
// gone all the same: it is never given back a second time, and the exception
// ends here, since none may leave an operation the host called.
inline void releaseHostReference(IMpUnknown* object) noexcept {
    if (!object) return;
    try {
        object->release();
    } catch (...) {
    }
}

}  // namespace ulma
