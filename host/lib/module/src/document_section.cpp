#include "ovmhost/document_section.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>

#include "module_file.h"
#include "pe_document.h"
#include "ovmhost/module_error.h"

namespace ovmhost {

namespace {

class ElfHandle {
public:
    explicit ElfHandle(Elf* elf) noexcept : elf_(elf) {}
    ~ElfHandle() {
        if (elf_) elf_end(elf_);
    }
    ElfHandle(const ElfHandle&) = delete;
    ElfHandle& operator=(const ElfHandle&) = delete;
    Elf* get() const noexcept { return elf_; }

private:
    Elf* elf_;
};

std::string elfMessage() {
    const char* message = elf_errmsg(-1);
    return message ? message : "unknown libelf error";
}

}  // namespace

std::string readDocumentSection(const std::filesystem::path& moduleFile) {
    const detail::ModuleFileHandle file = detail::openModuleFile(moduleFile);
    // A Windows module keeps its document as a resource.
    if (detail::readPeImage(file)) return detail::readPeDocument(file, moduleFile);
    // libelf sets aside room for every section as it opens the file; a count
    // from a damaged or hostile header would make that gigabytes.
    if (const auto header = detail::readElfHeader(file); header && header->sectionCount > kMaxSectionCount)
        throw ModuleError(moduleFile, ModuleFault::TooLarge,
                          "the file claims " + std::to_string(header->sectionCount) +
                              " sections; a module file may have at most " + std::to_string(kMaxSectionCount));

    if (elf_version(EV_CURRENT) == EV_NONE)
        throw ModuleError(moduleFile, ModuleFault::Unreadable, "libelf is out of date: " + elfMessage());
    // ELF_C_READ reads with pread as each part is asked for (the section
    // table, the section names, the document); nothing of the module is
    // mapped or run.
    const ElfHandle elf(elf_begin(file.fd.get(), ELF_C_READ, nullptr));
    if (!elf.get()) throw ModuleError(moduleFile, ModuleFault::NotElf, elfMessage());
    if (elf_kind(elf.get()) != ELF_K_ELF) throw ModuleError(moduleFile, ModuleFault::NotElf, "");

    // libelf shows a section table cut off by the end of the file as no
    // sections at all; that is a damaged file, not a module without a document.
    GElf_Ehdr fileHeader;
    if (!gelf_getehdr(elf.get(), &fileHeader))
        throw ModuleError(moduleFile, ModuleFault::NotElf, "damaged file header: " + elfMessage());
    // e_shnum is 0 when the count is kept in the first section header; that
    // header must then lie within the file all the same.
    const uint64_t sectionCount = fileHeader.e_shnum ? fileHeader.e_shnum : 1;
    const uint64_t fileSize = file.size;
    if (fileHeader.e_shoff != 0 &&
        (fileHeader.e_shoff > fileSize ||
         (fileSize - fileHeader.e_shoff) / std::max<uint64_t>(fileHeader.e_shentsize, 1) < sectionCount))
        throw ModuleError(moduleFile, ModuleFault::NotElf, "truncated: the section table lies beyond the end of the file");

    std::size_t namesIndex = 0;
    if (elf_getshdrstrndx(elf.get(), &namesIndex) != 0)
        throw ModuleError(moduleFile, ModuleFault::NotElf, "damaged section table: " + elfMessage());
    // elf_strptr reads the whole name table the first time.
    GElf_Shdr namesHeader;
    if (!gelf_getshdr(elf_getscn(elf.get(), namesIndex), &namesHeader))
        throw ModuleError(moduleFile, ModuleFault::NotElf, "damaged section name table: " + elfMessage());
    if (namesHeader.sh_size > kMaxSectionNamesSize)
        throw ModuleError(moduleFile, ModuleFault::TooLarge,
                          "the section name table holds " + std::to_string(namesHeader.sh_size) +
                              " bytes; a module file's name table may hold at most " +
                              detail::sizeName(kMaxSectionNamesSize));

    Elf_Scn* found = nullptr;
    GElf_Shdr foundHeader{};
    for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section; section = elf_nextscn(elf.get(), section)) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header))
            throw ModuleError(moduleFile, ModuleFault::NotElf, "damaged section header: " + elfMessage());
        const char* name = elf_strptr(elf.get(), namesIndex, header.sh_name);
        if (!name || std::strcmp(name, kDocumentSectionName) != 0) continue;
        if (found)
            throw ModuleError(moduleFile, ModuleFault::MalformedDocument,
                              std::string("two sections named ") + kDocumentSectionName);
        found = section;
        foundHeader = header;
    }
    if (!found)
        throw ModuleError(moduleFile, ModuleFault::NoDocument, std::string("no section ") + kDocumentSectionName);
    if (foundHeader.sh_type == SHT_NOBITS)
        throw ModuleError(moduleFile, ModuleFault::NoDocument,
                          std::string("section ") + kDocumentSectionName + " holds no bytes in the file");

    if (foundHeader.sh_size > kMaxDocumentSize)
        throw ModuleError(moduleFile, ModuleFault::TooLarge,
                          std::string("section ") + kDocumentSectionName + " holds " +
                              std::to_string(foundHeader.sh_size) +
                              " bytes; a description document may hold at most " +
                              detail::sizeName(kMaxDocumentSize));
    if (foundHeader.sh_offset > fileSize || fileSize - foundHeader.sh_offset < foundHeader.sh_size)
        throw ModuleError(moduleFile, ModuleFault::NotElf,
                          std::string("section ") + kDocumentSectionName + " lies beyond the end of the file");

    std::string bytes;
    bytes.reserve(foundHeader.sh_size);
    // Raw data: the bytes as stored, with no translation by section type.
    for (Elf_Data* data = elf_rawdata(found, nullptr); data; data = elf_rawdata(found, data)) {
        if (data->d_size && data->d_buf) bytes.append(static_cast<const char*>(data->d_buf), data->d_size);
    }
    if (bytes.size() != foundHeader.sh_size)
        throw ModuleError(moduleFile, ModuleFault::NotElf,
                          std::string("section ") + kDocumentSectionName + " lies beyond the end of the file");
    return bytes;
}

std::optional<std::string> windowsModuleDescription(const std::filesystem::path& moduleFile) {
    const detail::ModuleFileHandle file = detail::openModuleFile(moduleFile);
    const auto image = detail::readPeImage(file);
    if (!image) return std::nullopt;
    return detail::describePeImage(*image);
}

std::optional<std::string> notLoadableHere(const std::filesystem::path& moduleFile) {
    const detail::ModuleFileHandle file = detail::openModuleFile(moduleFile);
    try {
        detail::checkLoadableHere(file, moduleFile);
    } catch (const ModuleError& error) {
        if (error.fault() != ModuleFault::NotLoadable) throw;
        return error.detail();
    }
    return std::nullopt;
}

}  // namespace ovmhost
