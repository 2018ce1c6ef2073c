/*
 * Builds the host's exception, whose what() returns the message given here.
 */
#include "ovmhost/process_error.h"

namespace ovmhost {

ProcessError::ProcessError(const std::string& message) : std::runtime_error(message) {}

}  // namespace ovmhost
