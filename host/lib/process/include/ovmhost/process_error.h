// A fault in what the user asked a processing job to do, or met while doing
// it: the message is complete and meant for the user as it stands.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovmhost {

class ProcessError : public std::runtime_error {
public:
    explicit ProcessError(const std::string& message);
};

// "text" with the quotes, for messages that name pins, plug-ins and files.
std::string inQuotes(std::string_view text);
std::string inQuotes(const std::filesystem::path& file);
inline std::string inQuotes(const std::string& text) { return inQuotes(std::string_view(text)); }
inline std::string inQuotes(const char* text) { return inQuotes(std::string_view(text)); }

}  // namespace ovmhost
