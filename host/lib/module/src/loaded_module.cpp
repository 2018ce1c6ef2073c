#include "ovmhost/loaded_module.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

#include "module_file.h"
#include "ulma/identifiers.h"
#include "ovmhost/module_error.h"
#include "ovmhost/utf.h"

namespace ovmhost {

namespace {

std::string loaderMessage() {
    const char* message = dlerror();
    return message ? message : "unknown loader error";
}

}  // namespace

LoadedModule::LoadedModule(const std::filesystem::path& moduleFile) : file_(moduleFile) {
    // dlopen of a FIFO or a device blocks or reads without end: check the
    // file as the document reader does before the loader sees it.
    const detail::ModuleFileHandle checked = detail::openModuleFile(moduleFile);
    detail::checkLoadableHere(checked, moduleFile);
    std::error_code ec;
    // An absolute path keeps dlopen from searching the library path for a
    // bare file name. It is the path, not /proc/self/fd/N of the checked
    // descriptor: the loader keeps the name it is given, so $ORIGIN in the
    // module's RUNPATH, its messages and debuggers would all point into
    // /proc. Swapping the file between the check and dlopen needs write
    // access to it, which already allows replacing the module.
    const std::filesystem::path absolute = std::filesystem::absolute(moduleFile, ec);
    if (ec) throw ModuleError(file_, ModuleFault::LoadFailed, ec.message());

    dlerror();
    handle_ = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw ModuleError(file_, ModuleFault::LoadFailed, loaderMessage());

    dlerror();
    void* symbol = dlsym(handle_, ulma::kGetFactorySymbol);
    if (!symbol) {
        close();
        throw ModuleError(file_, ModuleFault::NoEntryPoint, "the module does not export MP_GetFactory");
    }
    entry_ = reinterpret_cast<ulma::MpGetFactoryFunction>(symbol);

    void* unknown = nullptr;
    const int32_t result = entry_(&unknown);
    if (result != ulma::MP_RESULT_OK || !unknown) {
        close();
        throw ModuleError(file_, ModuleFault::EntryPointFailed,
                          "MP_GetFactory answered " + std::to_string(result) + (unknown ? "" : " and no factory"));
    }
    auto* factoryUnknown = static_cast<ulma::IMpUnknown*>(unknown);
    void* factory2 = nullptr;
    const int32_t queried = factoryUnknown->queryInterface(&ulma::kIidMpFactory2, &factory2);
    // Give back the reference MP_GetFactory handed out; the one from the
    // query is given back when the module closes.
    factoryUnknown->release();
    if (queried != ulma::MP_RESULT_OK || !factory2) {
        close();
        throw ModuleError(file_, ModuleFault::NoFactoryInterface,
                          "queryInterface answered " + std::to_string(queried));
    }
    factory_ = static_cast<ulma::IMpFactory2*>(factory2);
}

LoadedModule::~LoadedModule() { close(); }

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : file_(std::move(other.file_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      factory_(std::exchange(other.factory_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::move(other.file_);
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        factory_ = std::exchange(other.factory_, nullptr);
    }
    return *this;
}

void LoadedModule::close() noexcept {
    if (factory_) std::exchange(factory_, nullptr)->release();
    entry_ = nullptr;
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

BuildInformation queryBuildInformation(ulma::IMpFactory& factory) {
    constexpr int32_t kCapacity = 256;
    char16_t buffer[kCapacity] = {};
    BuildInformation info;
    info.result = factory.getBuildInformation(&info.frameworkVersion, kCapacity, buffer);
    // The module promises a terminator; the last unit stays zero regardless.
    buffer[kCapacity - 1] = u'\0';
    try {
        info.text = utf16ToUtf8(buffer);
    } catch (const std::invalid_argument& error) {
        info.text = std::string("(not valid UTF-16: ") + error.what() + ")";
    }
    return info;
}

}  // namespace ovmhost
