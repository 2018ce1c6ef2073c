// Hand-made Windows module files: a PE32+ DLL header, one section holding a
// resource tree, and in it the description document as resource "ULMXML",
// identifier 1, language 1033, as windres lays it out. Nothing to run; the
// fields make damaged and incomplete variants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ulma_test {

struct PeImage {
    std::string document;          // the resource's bytes
    std::string type = "ULMXML";   // the resource type's name
    uint32_t identifier = 1;
    uint16_t language = 1033;
    uint16_t machine = 0x8664;     // IMAGE_FILE_MACHINE_AMD64
    bool dll = true;
    // When not 0: the size the data entry claims, however many bytes follow.
    uint32_t declaredDocumentSize = 0;
    // When not 0: where the DOS header says the PE header is.
    uint32_t peHeaderOffset = 0;
    bool withResources = true;     // false: no resource table in the data directories
};

// Writes `image` to `path`, replacing it. Throws std::runtime_error.
void writePe(const std::filesystem::path& path, const PeImage& image);

}  // namespace ulma_test
