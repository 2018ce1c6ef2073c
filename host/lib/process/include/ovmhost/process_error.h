// A fault in what the user asked a processing job to do, or met while doing
// it: the message is complete and meant for the user as it stands.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ovmhost/quoting.h"

namespace ovmhost {

class ProcessError : public std::runtime_error {
public:
    explicit ProcessError(const std::string& message);
};


}  // namespace ovmhost
