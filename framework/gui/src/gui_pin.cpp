#include "ulma_gui/gui_pin.h"

#include <cstring>

namespace ulma_gui {

MpGuiPinBase::~MpGuiPinBase() { delete callback_; }

bool MpGuiPin<MpBlob>::storeRawValue(int32_t /*voice*/, int32_t size, const void* data) {
    // Sizes compare as 32-bit integers, as the host counts them.
    const bool sameSize = size == static_cast<int32_t>(value_.size());
    if (sameSize && (size == 0 || std::memcmp(data, value_.data(), static_cast<std::size_t>(size)) == 0))
        return false;
    value_.set(size, data);
    return true;
}

}  // namespace ulma_gui
