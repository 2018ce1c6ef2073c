/*
 * Builds a PE file in two byte buffers: first the resource section, then the headers that describe
 * it. The section comes first because the headers need its size and its rounded size. Inside it, a
 * three-level tree of type, identifier and language leads to a data entry, which points at the
 * document. The finished section is appended behind the headers, and the whole is written out at
 * once.
 */
#include "pe_image.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace ulma_test {

namespace {

// A growing little-endian buffer whatever the machine it runs on, since each value is split by
// shifts.
class Bytes {
public:
    void u8(uint32_t v) { data.push_back(static_cast<unsigned char>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    // Extends with zeros up to an absolute size and never shrinks, so a target already passed
    // leaves the data as it is.
    void pad(std::size_t to) {
        if (data.size() < to) data.resize(to, 0);
    }
    // Overwrites four bytes that must already be there; used for offsets known only later.
    void put32(std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    }
    std::vector<unsigned char> data;
};

constexpr uint32_t kFileAlignment = 0x200;
// The section starts at 0x1000 in memory but at 0x200 in the file, so an address in it maps to a
// file offset by subtracting 0xE00.
constexpr uint32_t kSectionRva = 0x1000;

}  // namespace

void writePe(const std::filesystem::path& path, const PeImage& image) {
    // The resource section, its offsets relative to its start.
    Bytes rsrc;
    // Writes a 16-byte directory header. The 8-byte entries must follow directly, as many as the
    // two counts say.
    const auto directory = [&](uint16_t named, uint16_t numbered) {
        rsrc.u32(0);
        rsrc.u32(0);
        rsrc.u16(4);
        rsrc.u16(0);
        rsrc.u16(named);
        rsrc.u16(numbered);
    };
    const bool named = true;
    directory(named ? 1 : 0, 0);                    // 0: types
    const std::size_t typeEntry = rsrc.data.size();
    rsrc.u32(0);                                    // name offset, patched
    // The top bit marks an offset to another directory. The offsets are fixed by the sizes: 16 + 8
    // = 0x18, then 0x30, then 0x48. Adding an entry would shift them all.
    rsrc.u32(0x80000000u | 0x18);                   // the identifier directory
    directory(0, 1);                                // 0x18: identifiers
    rsrc.u32(image.identifier);
    rsrc.u32(0x80000000u | 0x30);                   // the language directory
    directory(0, 1);                                // 0x30: languages
    rsrc.u32(image.language);
    rsrc.u32(0x48);                                 // the data entry
    const std::size_t dataEntry = rsrc.data.size(); // 0x48
    rsrc.u32(0);                                    // RVA, patched
    rsrc.u32(image.declaredDocumentSize ? image.declaredDocumentSize : static_cast<uint32_t>(image.document.size()));
    rsrc.u32(0);
    rsrc.u32(0);
    const std::size_t nameAt = rsrc.data.size();
    // The name is stored as a count of 16-bit units followed by the units, without a terminator.
    rsrc.u16(static_cast<uint32_t>(image.type.size()));
    for (const char c : image.type) rsrc.u16(static_cast<unsigned char>(c));
    rsrc.pad((rsrc.data.size() + 7) / 8 * 8);
    const std::size_t documentAt = rsrc.data.size();
    rsrc.data.insert(rsrc.data.end(), image.document.begin(), image.document.end());
    rsrc.put32(typeEntry, 0x80000000u | static_cast<uint32_t>(nameAt));
    // The data entry holds an address in the loaded image, not an offset in the section. With the
    // type "ULMXML" the name takes 0x58 to 0x66, the document starts at 0x68, and the address is
    // 0x1068.
    rsrc.put32(dataEntry, kSectionRva + static_cast<uint32_t>(documentAt));
    const auto rawSize = static_cast<uint32_t>((rsrc.data.size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment);

    Bytes file;
    file.u16('M' | ('Z' << 8));
    file.pad(0x3C);
    // Only the pointer changes: the PE header itself is still written at 0x80.
    const uint32_t peAt = image.peHeaderOffset ? image.peHeaderOffset : 0x80;
    file.u32(peAt);
    file.pad(0x80);
    file.u32('P' | ('E' << 8));
    file.u16(image.machine);
    file.u16(1);                              // sections
    file.u32(0);
    file.u32(0);
    file.u32(0);
    // 112 bytes of fields and 16 directories of 8 bytes make 240.
    file.u16(240);                            // optional header size (PE32+)
    file.u16(0x0002 | (image.dll ? 0x2000 : 0));
    const std::size_t optional = file.data.size();
    file.u16(0x20b);                          // PE32+
    file.pad(optional + 56);
    file.u32(kSectionRva + rawSize);          // SizeOfImage
    file.u32(kFileAlignment);                 // SizeOfHeaders
    file.pad(optional + 108);
    file.u32(16);                             // data directories
    for (uint32_t i = 0; i < 16; ++i) {
        // Index 2 is the resource table. Without it the section is still written, but no directory
        // points to it.
        const bool resources = i == 2 && image.withResources;
        file.u32(resources ? kSectionRva : 0);
        file.u32(resources ? static_cast<uint32_t>(rsrc.data.size()) : 0);
    }
    // The section table.
    for (const char c : std::string(".rsrc\0\0\0", 8)) file.u8(static_cast<unsigned char>(c));
    file.u32(static_cast<uint32_t>(rsrc.data.size()));
    file.u32(kSectionRva);
    file.u32(rawSize);
    file.u32(kFileAlignment);
    file.pad(kFileAlignment);
    file.data.insert(file.data.end(), rsrc.data.begin(), rsrc.data.end());
    file.pad(kFileAlignment + rawSize);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data.data()), static_cast<std::streamsize>(file.data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ulma_test
