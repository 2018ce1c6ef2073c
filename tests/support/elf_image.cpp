/*
 * Builds an ELF file in memory, field by field, and then writes it out. writeElf first computes
 * the offsets from the class and the section count, then feeds the header, the names, the section
 * table and the document to a Writer in that same order. Nothing is patched afterwards, so the
 * order of the calls has to match the computed offsets. Sizes that a section header merely claims
 * are met at the end by extending the file with zeros.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace ulma_test {

namespace {

// The explicit length 26 keeps the embedded zeros, at the first of which a plain C string would
// end. The two name constants below are byte offsets into this table: .shstrtab starts at 1, the
// document's name at 1 + 9 + 1 = 11.
constexpr std::string_view kNames("\0.shstrtab\0.ULMXML.1.1033\0", 26);
constexpr uint32_t kShstrtabName = 1;
constexpr uint32_t kDocumentName = 11;
constexpr uint32_t kSectionTypeProgbits = 1;
constexpr uint32_t kSectionTypeStrtab = 3;
constexpr uint64_t kSectionFlagAlloc = 2;
constexpr uint32_t kExtendedNumbering = 0xff00;  // SHN_LORESERVE

class Writer {
public:
    Writer(bool wide, bool bigEndian) : wide_(wide), bigEndian_(bigEndian) {}

    // Emits the lowest `bytes` bytes of the value and drops the rest. 0x1234 in two bytes comes
    // out as 12 34 when big-endian (shifts 8, 0) and as 34 12 otherwise.
    void put(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian_ ? bytes - 1 - i : i);
            out_.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    void half(uint64_t value) { put(value, 2); }
    void word(uint64_t value) { put(value, 4); }
    // An address, offset or size: 8 bytes in a 64-bit file, 4 in a 32-bit one.
    void wide(uint64_t value) { put(value, wide_ ? 8 : 4); }
    void bytes(std::string_view text) { out_.append(text); }
    void padTo(std::size_t alignment) {
        while (out_.size() % alignment) out_.push_back('\0');
    }
    std::size_t size() const { return out_.size(); }
    const std::string& text() const { return out_; }

    void section(uint32_t name, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size, uint64_t align) {
        word(name);
        word(type);
        wide(flags);
        wide(0);  // address
        wide(offset);
        wide(size);
        word(0);  // link
        word(0);  // info
        wide(align);
        wide(0);  // entry size
    }

private:
    bool wide_;
    bool bigEndian_;
    std::string out_;
};

}  // namespace

void writeElf(const std::filesystem::path& path, const ElfImage& image) {
    const bool wide = image.elfClass == 2;
    Writer w(wide, image.byteOrder == 2);
    const uint64_t headerSize = wide ? 64 : 52;
    const uint64_t sectionHeaderSize = wide ? 64 : 40;
    // The three are the null section, the names and the document, so 65277 empty sections are the
    // fewest that reach extended numbering.
    const uint64_t sectionCount = 3 + uint64_t{image.emptySections};
    const bool extended = sectionCount >= kExtendedNumbering;

    // Layout: header, names, section table, document last, so a declared size
    // beyond the bytes given reaches into the zeros the file is extended by.
    const uint64_t namesOffset = headerSize;
    // Rounded up to 8 to agree with padTo(8) after the names: 64 + 26 = 90 becomes 96 in a 64-bit
    // file, 52 + 26 = 78 becomes 80 in a 32-bit one.
    const uint64_t tableOffset = (namesOffset + kNames.size() + 7) / 8 * 8;
    const uint64_t documentOffset = tableOffset + sectionCount * sectionHeaderSize;
    const uint64_t documentSize = std::max<uint64_t>(image.document.size(), image.declaredDocumentSize);
    const uint64_t namesSize = std::max<uint64_t>(kNames.size(), image.declaredNamesSize);

    w.bytes("\x7f" "ELF");
    w.put(static_cast<uint64_t>(image.elfClass), 1);
    w.put(static_cast<uint64_t>(image.byteOrder), 1);
    w.put(1, 1);  // EI_VERSION
    w.put(0, 1);  // EI_OSABI: System V
    w.padTo(16);
    w.half(image.type);
    w.half(image.machine);
    w.word(1);  // e_version
    w.wide(0);  // e_entry
    w.wide(0);  // e_phoff: no program headers
    w.wide(tableOffset);
    w.word(0);  // e_flags
    w.half(headerSize);
    w.half(wide ? 56 : 32);  // e_phentsize
    w.half(0);               // e_phnum
    w.half(sectionHeaderSize);
    w.half(extended ? 0 : sectionCount);
    w.half(1);  // e_shstrndx: the names
    w.bytes(kNames);
    w.padTo(8);

    // Section 0 is the null section; its size field carries the count when the ELF header says 0.
    w.section(0, 0, 0, 0, extended ? sectionCount : 0, 0);
    w.section(kShstrtabName, kSectionTypeStrtab, 0, namesOffset, namesSize, 1);
    w.section(kDocumentName, kSectionTypeProgbits, kSectionFlagAlloc, documentOffset, documentSize, 1);
    for (uint32_t i = 0; i < image.emptySections; ++i)
        w.section(0, kSectionTypeProgbits, 0, documentOffset, 0, 1);
    w.bytes(image.document);

    const uint64_t fileSize =
        std::max<uint64_t>({w.size(), namesOffset + namesSize, documentOffset + documentSize, image.fileSize});
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    const std::string& text = w.text();
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::ftruncate(fd, static_cast<off_t>(fileSize)) == 0;
    // close may change errno, so the value for the message is kept first.
    const int error = errno;
    ::close(fd);
    if (!written) throw std::runtime_error(path.string() + ": " + std::strerror(error));
}

}  // namespace ulma_test
