// Names in messages: plug-ins, pins and files in double quotes, so that one
// with spaces, or an empty one, reads as what it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ovmhost {

// "text" with the quotes; a quote or backslash inside is escaped.
inline std::string inQuotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
inline std::string inQuotes(const std::filesystem::path& file) { return inQuotes(std::string_view(file.native())); }
inline std::string inQuotes(const std::string& text) { return inQuotes(std::string_view(text)); }
inline std::string inQuotes(const char* text) { return inQuotes(std::string_view(text)); }

// "a", "b" and "c"; "none" for no items.
inline std::string quotedList(const std::vector<std::string>& items) {
    if (items.empty()) return "none";
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += inQuotes(items[i]);
    }
    return text;
}

}  // namespace ovmhost
