// Loading a module file and reaching its factory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ulma/factory.h"

namespace ovmhost {

// A loaded module: opened with dlopen (RTLD_NOW | RTLD_LOCAL, so modules do
// not see each other's symbols), MP_GetFactory called once, the factory
// asked for IMpFactory2. The destructor gives the factory back and unloads
// the module, which destroys its factory: release every object created
// through it first. Move-only.
class LoadedModule {
public:
    // Throws ModuleError: NoSuchFile, Unreadable (not a regular file),
    // TooLarge (beyond kMaxModuleFileSize), NotLoadable (an ELF file for
    // another machine, class or byte order, or not a shared object; named
    // before the dynamic loader sees it), LoadFailed, NoEntryPoint,
    // EntryPointFailed or NoFactoryInterface.
    explicit LoadedModule(const std::filesystem::path& moduleFile);
    ~LoadedModule();
    LoadedModule(LoadedModule&& other) noexcept;
    LoadedModule& operator=(LoadedModule&& other) noexcept;
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::filesystem::path& file() const noexcept { return file_; }
    // Valid while this object lives.
    ulma::IMpFactory2& factory() const noexcept { return *factory_; }
    // The module's MP_GetFactory, for callers that want to call it again.
    ulma::MpGetFactoryFunction entryPoint() const noexcept { return entry_; }

private:
    void close() noexcept;

    std::filesystem::path file_;
    void* handle_ = nullptr;
    ulma::MpGetFactoryFunction entry_ = nullptr;
    ulma::IMpFactory2* factory_ = nullptr;
};

struct BuildInformation {
    int32_t frameworkVersion = 0;
    std::string text;  // e.g. "GNU Compiler V120200 (Release)"; empty if it did not fit
    int32_t result = 0;
};

// Asks the factory's getBuildInformation with room for 256 code units.
BuildInformation queryBuildInformation(ulma::IMpFactory& factory);

}  // namespace ovmhost
