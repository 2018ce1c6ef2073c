/*
 * Builds the message of a module error from the file path, a fixed phrase for the fault and an
 * optional detail, and also stores those three parts separately.
 */
#include "ovmhost/module_error.h"

namespace ovmhost {

const char* faultName(ModuleFault fault) noexcept {
    switch (fault) {
    case ModuleFault::NoSuchFile: return "no such file";
    case ModuleFault::Unreadable: return "cannot read the file";
    case ModuleFault::TooLarge: return "too large";
    case ModuleFault::NotElf: return "not an ELF file";
    case ModuleFault::NoDocument: return "no description document";
    case ModuleFault::MalformedDocument: return "malformed description document";
    case ModuleFault::NotLoadable: return "not a loadable module";
    case ModuleFault::LoadFailed: return "cannot load the module";
    case ModuleFault::NoEntryPoint: return "no MP_GetFactory";
    case ModuleFault::EntryPointFailed: return "MP_GetFactory failed";
    case ModuleFault::NoFactoryInterface: return "the factory does not answer IMpFactory2";
    }
    return "unknown fault";
}

// The base class is initialised before the members, so the path is read for the message before it
// is moved into file_. An empty detail also drops its colon, as in "a.so: too large".
ModuleError::ModuleError(std::filesystem::path file, ModuleFault fault, const std::string& detail)
    : std::runtime_error(file.string() + ": " + faultName(fault) + (detail.empty() ? "" : ": " + detail)),
      file_(std::move(file)),
      fault_(fault),
      detail_(detail) {}

}  // namespace ovmhost
