// The description document of a Windows module: the resource of type
// "ULMXML", identifier 1, language 1033 of a PE file, read from the file
// without loading it, so that a host on any system can list a DLL's
// plug-ins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "module_file.h"

namespace ovmhost::detail {

// What the PE headers say about the image, for messages.
struct PeImage {
    uint16_t machine = 0;  // IMAGE_FILE_MACHINE_*: 0x8664 x86-64, 0x14c i386, 0xaa64 arm64
    bool plus = false;     // PE32+ (64-bit) rather than PE32
    bool dll = false;      // IMAGE_FILE_DLL
};

// Nothing for a file that does not start as a PE image does ("MZ" and a
// "PE\0\0" signature where the DOS header points).
std::optional<PeImage> readPeImage(const ModuleFileHandle& handle);

// "a Windows DLL (PE32+ for x86-64)".
std::string describePeImage(const PeImage& image);

// The document's bytes as stored. Throws ModuleError: NotElf for damaged
// headers or a resource table that points outside the file, NoDocument
// without the resource, TooLarge beyond kMaxDocumentSize.
std::string readPeDocument(const ModuleFileHandle& handle, const std::filesystem::path& file);

}  // namespace ovmhost::detail
