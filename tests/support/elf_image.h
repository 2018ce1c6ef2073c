// Hand-made ELF files carrying a description document: for any machine,
// class, byte order and file type, without a cross toolchain. The file holds
// the ELF header, a section-name table and the document section, nothing to
// load or run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ulma_test {

struct ElfImage {
    int elfClass = 2;     // 1 (ELFCLASS32) or 2 (ELFCLASS64)
    int byteOrder = 1;    // 1 (ELFDATA2LSB) or 2 (ELFDATA2MSB)
    uint16_t type = 3;    // e_type: 1 ET_REL, 2 ET_EXEC, 3 ET_DYN, 4 ET_CORE
    uint16_t machine = 62;  // e_machine: 62 EM_X86_64
    std::string document;   // the bytes of section .ULMXML.1.1033
    // When larger than the document: the size the section header claims;
    // the file is extended with zeros (sparsely) to hold that many bytes.
    uint64_t declaredDocumentSize = 0;
    // When larger than the section names: the size their section header
    // claims, reaching over what follows them and zeros beyond.
    uint64_t declaredNamesSize = 0;
    // Empty sections after the document, to lengthen the section table; past
    // 0xff00 sections the count moves into the first section header.
    uint32_t emptySections = 0;
    // When larger than what is written: the file is extended with zeros
    // (sparsely) to this size.
    uint64_t fileSize = 0;
};

// Writes `image` to `path`, replacing it. Throws std::runtime_error.
void writeElf(const std::filesystem::path& path, const ElfImage& image);

}  // namespace ulma_test
