// Reading a module's description document without loading the module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ovmhost {

// Name of the ELF section that carries the document: resource type ULMXML,
// identifier 1, language 1033, as a Windows module carries it.
inline constexpr const char* kDocumentSectionName = ".ULMXML.1.1033";

// Bounds on what a host reads from a module file, each checked before the
// reading: real modules are a few hundred kilobytes with a few dozen
// sections and a document of a few kilobytes.
inline constexpr std::uint64_t kMaxModuleFileSize = std::uint64_t{1} << 30;  // 1 GiB, for reading and loading
inline constexpr std::uint64_t kMaxSectionCount = 65536;
inline constexpr std::uint64_t kMaxSectionNamesSize = std::uint64_t{16} << 20;  // 16 MiB
inline constexpr std::uint64_t kMaxDocumentSize = std::uint64_t{64} << 20;      // 64 MiB

// The section's bytes, exactly as stored. Throws ModuleError with
// NoSuchFile, Unreadable (also for anything but a regular file, refused
// without blocking), TooLarge (beyond one of the bounds above), NotElf or
// NoDocument. The file is only read, never mapped for execution, so a
// module's code does not run, and the document of an ELF file for any
// machine, class or byte order reads the same.
std::string readDocumentSection(const std::filesystem::path& moduleFile);

// A Windows module (a PE image, whose document is its resource ULMXML 1 in
// language 1033) as its headers describe it, "a Windows DLL (PE32+ for
// x86-64)", or nothing for any other file. This host reads such a module's
// document but cannot load it. Throws ModuleError as openModuleFile does.
std::optional<std::string> windowsModuleDescription(const std::filesystem::path& moduleFile);

// Why this host cannot load the module, judged from its headers alone as
// loading would judge them first: "built for aarch64; this host runs
// x86-64", or for a Windows module its description and that this host loads
// ELF modules. Nothing for a module that may load (the system loader can
// still refuse it). Throws ModuleError as openModuleFile does.
std::optional<std::string> notLoadableHere(const std::filesystem::path& moduleFile);

}  // namespace ovmhost
