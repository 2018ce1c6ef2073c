// The fields of libsndfile's log of how it read a sound file's header, one
// line per field ("  Sample Rate : 44100", "data : 20000 (should be 12000)").
// Read by hand: compiling a regular expression costs more than the rest of
// opening a file.
#pragma once

#include <optional>
#include <string_view>

namespace ovmhost {

// The number on the first line that reads `field : N` (N a whole number,
// perhaps negative), spaces allowed around the colon and before the field;
// none when no line does or N does not fit in a long long.
std::optional<long long> loggedNumber(std::string_view log, std::string_view field);

// The data chunk's size as its header claims it and as found, from the
// first line that reads `data : CLAIMED (should be FOUND)` (or `SSND` or
// `Data Size` for `data`, as the containers name it).
struct LoggedDataSize {
    double claimed = 0.0;
    double found = 0.0;
};
std::optional<LoggedDataSize> loggedDataSize(std::string_view log);

}  // namespace ovmhost
