// A small text file read whole: a patch, a CSV file of automation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace ovmhost {

// At most `limit` bytes and one more are read, whatever the path is, so a
// device or FIFO that never ends costs no more than a file that is too
// long. Throws ProcessError "cannot read "<file>": <reason>" for a missing
// or unreadable file, a directory, or more than `limit` bytes.
std::string readTextFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace ovmhost
