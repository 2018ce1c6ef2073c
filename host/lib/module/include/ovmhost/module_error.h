// Faults met while reading or loading a module file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ovmhost {

enum class ModuleFault {
    NoSuchFile,         // the path names nothing
    Unreadable,         // not a regular file (a directory, FIFO, device, socket), or unreadable
    TooLarge,           // the file, its section table or names, or its document beyond what a host reads
    NotElf,             // not an ELF file, or one too damaged to read its sections
    NoDocument,         // no .ULMXML.1.1033 section
    MalformedDocument,  // the document is not well-formed XML or not a plug-in list
    NotLoadable,        // an ELF file for another machine, class or byte order, or not a shared object
    LoadFailed,         // the dynamic loader refused the file
    NoEntryPoint,       // MP_GetFactory is not exported
    EntryPointFailed,   // MP_GetFactory answered a failure or no factory
    NoFactoryInterface, // the factory does not answer IMpFactory2
};

// Short name of a fault, e.g. "not an ELF file".
const char* faultName(ModuleFault fault) noexcept;

// what() reads "<file>: <detail>", so one line tells the user which file is
// at fault and how.
class ModuleError : public std::runtime_error {
public:
    ModuleError(std::filesystem::path file, ModuleFault fault, const std::string& detail);

    const std::filesystem::path& file() const noexcept { return file_; }
    ModuleFault fault() const noexcept { return fault_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::filesystem::path file_;
    ModuleFault fault_;
    std::string detail_;
};

}  // namespace ovmhost
