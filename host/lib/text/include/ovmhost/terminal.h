// Whether a stream is worth colouring: the conventions every command of
// ovmhost follows (https://no-color.org).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace ovmhost {

// The file descriptor is a terminal, NO_COLOR is unset or empty, and TERM
// is not "dumb".
inline bool colourWanted(int fd) {
    const char* noColour = std::getenv("NO_COLOR");
    if (noColour && noColour[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    return ::isatty(fd) == 1;
}

// Select Graphic Rendition codes the commands use.
namespace sgr {
inline constexpr const char* kBold = "1";
inline constexpr const char* kRed = "31";
inline constexpr const char* kGreen = "32";
inline constexpr const char* kYellow = "33";
inline constexpr const char* kMagenta = "35";
inline constexpr const char* kBoldRed = "1;31";
}  // namespace sgr

// `text` between the codes that set `code` and reset it, or as it is.
inline std::string painted(bool colour, std::string_view code, std::string_view text) {
    if (!colour) return std::string(text);
    std::string out = "\x1b[";
    out.append(code).append("m").append(text).append("\x1b[0m");
    return out;
}

}  // namespace ovmhost
