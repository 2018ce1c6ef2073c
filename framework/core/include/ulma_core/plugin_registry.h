// The module's registry of creation functions. Module-internal: hosts never
// see these types, only the factory's table.
#pragma once

#include <cstdint>
#include <string>

#include "ulma/abi.h"

namespace ulma {

// Registry key: signed subtype first, then the identifier compared code unit
// by code unit as unsigned 16-bit numbers, a prefix before its extensions.
// No case folding: keys are equal only when every unit is.
struct PluginKey {
    int32_t subtype;
    std::u16string id;

    friend bool operator<(const PluginKey& a, const PluginKey& b) noexcept {
        if (a.subtype != b.subtype) return a.subtype < b.subtype;
        const std::size_t common = a.id.size() < b.id.size() ? a.id.size() : b.id.size();
        for (std::size_t i = 0; i < common; ++i) {
            const auto ua = static_cast<uint16_t>(a.id[i]);
            const auto ub = static_cast<uint16_t>(b.id[i]);
            if (ua != ub) return ua < ub;
        }
        return a.id.size() < b.id.size();
    }
    friend bool operator==(const PluginKey& a, const PluginKey& b) noexcept {
        return a.subtype == b.subtype && a.id == b.id;
    }
};

// Returns a new object with one reference, handed to whoever receives it.
// An allocation failure leaves it as an exception, which the factory turns
// into -1.
using PluginCreator = IMpUnknown* (*)();

// Called from the module's static initialisation, on the loading thread,
// before the host can reach the factory. The first registration of a key
// wins; later ones change nothing. Always answers 0.
int32_t registerPluginCreator(int32_t subtype, const char16_t* id, PluginCreator creator);

}  // namespace ulma
