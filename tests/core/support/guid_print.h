// Identifiers print in registry form in test output and test names.
#pragma once

#include <cstdio>
#include <ostream>

#include "ulma/abi.h"

namespace ulma {

inline void PrintTo(const MpGuid& iid, std::ostream* out) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(iid.data1), iid.data2, iid.data3, iid.data4[0], iid.data4[1], iid.data4[2],
                  iid.data4[3], iid.data4[4], iid.data4[5], iid.data4[6], iid.data4[7]);
    *out << text;
}

}  // namespace ulma
