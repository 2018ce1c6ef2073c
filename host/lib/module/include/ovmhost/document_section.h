// Reading a module's description document without loading the module.
#pragma once

#include <filesystem>
#include <string>

namespace ovmhost {

// Name of the ELF section that carries the document: resource type ULMXML,
// identifier 1, language 1033.
inline constexpr const char* kDocumentSectionName = ".ULMXML.1.1033";

// The section's bytes, exactly as stored. Throws ModuleError with
// NoSuchFile, Unreadable (also for anything but a regular file, refused
// without blocking), NotElf or NoDocument. The file is only read, never
// mapped for execution, so a module's code does not run, and the document of
// an ELF file for any machine, class or byte order reads the same.
std::string readDocumentSection(const std::filesystem::path& moduleFile);

}  // namespace ovmhost
