/*
 * Loads a module through the system's loader, fetches its factory once and keeps both until
 * destruction. The constructor either ends with a handle, an entry and a factory or throws, so the
 * accessors need no checks of their own. The factory belongs to the loaded module: pointers
 * obtained through this object must not be used after it is destroyed. File names pass through
 * programPath before they are opened.
 */
#include "module_library.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ulma_test {

namespace {

#if defined(_WIN32)
std::wstring wide(const std::string& utf8) {
    // The first call only measures. The byte count is passed explicitly, so the length includes no
    // terminating zero.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

// The code is the calling thread's latest, so ask before another system call replaces it.
std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }
#endif

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& file) : file_(programPath(file)) {
#if defined(_WIN32)
    handle_ = LoadLibraryW(wide(file_).c_str());
    if (!handle_) throw std::runtime_error(file_ + ": LoadLibraryW failed: " + lastError());
    entry_ = reinterpret_cast<ulma::MpGetFactoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), ulma::kGetFactorySymbol)));
#else
    // RTLD_NOW makes a module with unresolved functions fail here instead of at a later call;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(file_ + ": dlopen failed: " + dlerror());
    entry_ = reinterpret_cast<ulma::MpGetFactoryFunction>(dlsym(handle_, ulma::kGetFactorySymbol));
#endif
    void* found = nullptr;
    if (!entry_ || entry_(&found) != ulma::MP_RESULT_OK || !found) {
        // The destructor does not run when a constructor throws, so the handle is released here.
        unload();
        throw std::runtime_error(file_ + ": no factory from MP_GetFactory");
    }
    factory_ = static_cast<ulma::IMpFactory2*>(found);
}

ModuleLibrary::~ModuleLibrary() { unload(); }

void ModuleLibrary::unload() noexcept {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    // Clearing the handle turns a repeated call into a no-op.
    handle_ = nullptr;
}

std::string ModuleLibrary::documentResource() const {
#if defined(_WIN32)
    const auto module = static_cast<HMODULE>(handle_);
    HRSRC found = FindResourceExW(module, L"ULMXML", MAKEINTRESOURCEW(1), 1033);
    if (!found) throw std::runtime_error(file_ + ": no resource ULMXML 1 in language 1033: " + lastError());
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) throw std::runtime_error(file_ + ": the resource ULMXML 1 does not load: " + lastError());
    // Copied with its explicit size: zeros inside are kept, and the text outlives the module.
    return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
#else
    throw std::runtime_error(file_ + ": resources are read on Windows only");
#endif
}

std::string programPath(const std::string& buildPath) {
#if defined(_WIN32)
    // "/tmp/a.dll" becomes "Z:\tmp\a.dll". A path already converted does not start with a slash,
    // so converting it again changes nothing.
    if (buildPath.empty() || buildPath[0] != '/') return buildPath;
    std::string path = "Z:" + buildPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
#else
    return buildPath;
#endif
}

std::string fileBytes(const std::string& file) {
    // Binary mode keeps Windows from translating line ends.
    std::ifstream in(programPath(file), std::ios::binary);
    if (!in) throw std::runtime_error(file + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ulma_test
