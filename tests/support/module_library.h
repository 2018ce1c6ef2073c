// A module file loaded as a host loads it, on Linux or on Windows: the
// system's loader (dlopen, LoadLibraryW), the MP_GetFactory entry and, on
// Windows, the document resource the way the host application reads it.
#pragma once

#include <string>

#include "ulma/factory.h"

namespace ulma_test {

class ModuleLibrary {
public:
    // Loads `file` and calls its entry. Throws std::runtime_error naming the
    // file and what failed.
    explicit ModuleLibrary(const std::string& file);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    ulma::MpGetFactoryFunction entry() const noexcept { return entry_; }
    // The factory MP_GetFactory handed out; its references are not counted.
    ulma::IMpFactory2& factory() const noexcept { return *factory_; }

    // Windows only: the bytes of the resource ULMXML 1 in language 1033,
    // found with FindResourceExW. Throws std::runtime_error without it.
    std::string documentResource() const;

private:
    void unload() noexcept;

    std::string file_;
    void* handle_ = nullptr;
    ulma::MpGetFactoryFunction entry_ = nullptr;
    ulma::IMpFactory2* factory_ = nullptr;
};

// A path of the build tree as this program must spell it. On Windows an
// absolute Unix path (a test run under wine) is the same place on drive Z:,
// which wine maps to the Unix root; everything else is left as it is.
std::string programPath(const std::string& buildPath);

// The whole file, as bytes.
std::string fileBytes(const std::string& file);

}  // namespace ulma_test
