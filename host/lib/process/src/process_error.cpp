#include "ovmhost/process_error.h"

namespace ovmhost {

ProcessError::ProcessError(const std::string& message) : std::runtime_error(message) {}

std::string inQuotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

std::string inQuotes(const std::filesystem::path& file) { return inQuotes(std::string_view(file.native())); }

}  // namespace ovmhost
