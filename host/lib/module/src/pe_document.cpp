/*
 * Recognises Windows PE files and extracts the description document stored in one as a resource.
 * readPeDocument has PeReader follow the headers to the resource table, then walks its three
 * levels, type, identifier and language, to a data entry whose bytes it returns. The headers and
 * the data entry give addresses in the loaded image, which PeReader turns into file offsets
 * through the section list, so locateResources must run before offsetOf. readPeImage and
 * describePeImage stand apart from this and only identify a file for a message.
 */
#include "pe_document.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "ovmhost/document_section.h"
#include "ovmhost/module_error.h"

namespace ovmhost::detail {

namespace {

constexpr uint16_t kDllCharacteristic = 0x2000;
constexpr uint32_t kResourceDirectory = 2;  // the data directory's index of the resource table
// The same top bit is used in two different fields: here in an entry's target, below in its name.
// The other 31 bits are then an offset from the start of the resource table.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kNamedEntry = 0x80000000u;
constexpr uint16_t kLanguage = 1033;
constexpr uint32_t kIdentifier = 1;
constexpr const char* kType = "ULMXML";
// A resource directory lists at most this many entries a level here: real
// modules have a handful.
constexpr uint32_t kMaxEntries = 4096;

// PE fields are little-endian; putting them together byte by byte works on any host and at any
// alignment.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since a byte promoted to int could be shifted into the
// sign bit.
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// The headers that locate the resource table, bounds-checked as they are
// read.
class PeReader {
public:
    PeReader(const ModuleFileHandle& handle, const std::filesystem::path& file) : handle_(handle), file_(file) {}

    // Damage is reported under the fault NotElf, and only the detail says that the file is a PE
    // file.
    [[noreturn]] void damaged(const std::string& detail) const {
        throw ModuleError(file_, ModuleFault::NotElf, "a damaged PE file: " + detail);
    }

    void read(uint64_t offset, unsigned char* into, std::size_t size, const char* what) const {
        if (!readAt(handle_, offset, into, size)) damaged(std::string(what) + " lies beyond the end of the file");
    }

    // The file offset of `size` bytes at `rva`, all within one section's
    // stored bytes.
    uint64_t offsetOf(uint32_t rva, uint32_t size, const char* what) const {
        for (const Section& s : sections_) {
            // Either size can be the larger one. Taking the larger matches an address in the part
            // that exists only in memory to its section, so it gets the more exact message below.
            const uint64_t extent = std::max(s.virtualSize, s.rawSize);
            // The first comparison keeps the unsigned subtraction from wrapping.
            if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
            const uint64_t within = rva - s.virtualAddress;
            // The sum is done in 64 bits and cannot overflow. For a section at 0x1000 with 0x200
            // stored bytes at file offset 0x400, 16 bytes at 0x1100 map to 0x500, while 0x1300
            // fails here if the section's virtual size reaches that far.
            if (within + size > s.rawSize) damaged(std::string(what) + " lies beyond its section's stored bytes");
            return s.rawOffset + within;
        }
        damaged(std::string(what) + " lies in no section");
    }

    // Finds the resource table; false for an image without one.
    bool locateResources(uint32_t& rva, uint32_t& size) {
        unsigned char dos[64];
        read(0, dos, sizeof dos, "the DOS header");
        // The DOS header keeps the file offset of the PE header at 0x3C.
        const uint32_t peOffset = u32(dos + 0x3C);
        unsigned char coff[24];
        read(peOffset, coff, sizeof coff, "the PE header");
        // The 4 skips the signature in front of the COFF header; 2 and 16 are offsets within that
        // header.
        const uint16_t sectionCount = u16(coff + 4 + 2);
        const uint16_t optionalSize = u16(coff + 4 + 16);
        // The size is a 16-bit field, so a damaged file can ask for at most 65535 bytes here.
        std::vector<unsigned char> optional(optionalSize);
        read(uint64_t{peOffset} + 24, optional.data(), optional.size(), "the optional header");
        if (optionalSize < 2) damaged("no optional header");
        const uint16_t magic = u16(optional.data());
        // 0x20b marks PE32+ and 0x10b PE32; PE32+ has wider fields, so its directories begin 16
        // bytes later.
        const std::size_t directories = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
        if (!directories) damaged("an optional header of unknown kind " + std::to_string(magic));
        // The directory count is the header's last four bytes before the
        // directories: all of them must be there.
        if (optionalSize < directories) damaged("the optional header is too short");
        const uint32_t directoryCount = u32(optional.data() + directories - 4);
        // The section table follows the optional header, whose length is taken from the file and
        // not from its kind.
        const uint64_t sectionTable = uint64_t{peOffset} + 24 + optionalSize;
        for (uint16_t i = 0; i < sectionCount; ++i) {
            unsigned char entry[40];
            read(sectionTable + uint64_t{i} * 40, entry, sizeof entry, "the section table");
            // The file stores the virtual size at 8 before the address at 12, so the order here
            // follows Section and not the file.
            sections_.push_back({u32(entry + 12), u32(entry + 8), u32(entry + 16), u32(entry + 20)});
        }
        // The resource entry must be covered by the stated count and also fit in the header: PE32+
        // needs 112 + 24 = 136 bytes. Falling short means no resources, not damage.
        if (directoryCount <= kResourceDirectory ||
            optionalSize < directories + (kResourceDirectory + 1) * 8)
            return false;
        rva = u32(optional.data() + directories + kResourceDirectory * 8);
        size = u32(optional.data() + directories + kResourceDirectory * 8 + 4);
        return rva != 0 && size != 0;
    }

private:
    const ModuleFileHandle& handle_;
    const std::filesystem::path& file_;
    // Filled by locateResources, which appends, so a reader is meant for one such call.
    std::vector<Section> sections_;
};

struct Entry {
    uint32_t name;    // an id, or kNamedEntry | offset of the name
    uint32_t target;  // kSubdirectory | offset, or the offset of a data entry
};

}  // namespace

// Returns nullopt for anything that is not a PE file and does not throw, so a caller can go on to
// other formats. "MZ" alone does not decide, because plain DOS programs start with it too.
std::optional<PeImage> readPeImage(const ModuleFileHandle& handle) {
    unsigned char dos[64];
    if (!readAt(handle, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    unsigned char coff[24];
    if (!readAt(handle, u32(dos + 0x3C), coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0)
        return std::nullopt;
    PeImage image;
    image.machine = u16(coff + 4);
    image.dll = (u16(coff + 4 + 18) & kDllCharacteristic) != 0;
    unsigned char magic[2];
    // If these two bytes cannot be read the image is still reported, with plus left false.
    image.plus = readAt(handle, uint64_t{u32(dos + 0x3C)} + 24, magic, 2) && u16(magic) == 0x20b;
    return image;
}

std::string describePeImage(const PeImage& image) {
    std::string machine;
    switch (image.machine) {
    case 0x8664: machine = "x86-64"; break;
    case 0x14c: machine = "i386"; break;
    case 0xaa64: machine = "arm64"; break;
    case 0x1c4: machine = "arm"; break;
    default: machine = "machine " + std::to_string(image.machine); break;
    }
    return std::string("a Windows ") + (image.dll ? "DLL" : "executable") + " (" + (image.plus ? "PE32+" : "PE32") +
           " for " + machine + ")";
}

std::string readPeDocument(const ModuleFileHandle& handle, const std::filesystem::path& file) {
    PeReader pe(handle, file);
    uint32_t tableRva = 0;
    uint32_t tableSize = 0;
    // Returns the error and leaves the throw to the caller.
    const auto noDocument = [&](const std::string& why) -> ModuleError {
        return ModuleError(file, ModuleFault::NoDocument, "no resource ULMXML 1 for language 1033: " + why);
    };
    if (!pe.locateResources(tableRva, tableSize)) throw noDocument("the file has no resource table");
    const uint64_t table = pe.offsetOf(tableRva, tableSize, "the resource table");
    const auto tableBytes = [&](uint32_t offset, unsigned char* into, std::size_t size, const char* what) {
        // Offsets inside the tree count from the start of the table. Testing them against the
        // table's size keeps a damaged entry from reaching other parts of the file.
        if (offset > tableSize || tableSize - offset < size) pe.damaged(std::string(what) + " lies outside the resource table");
        pe.read(table + offset, into, size, what);
    };

    // One level of the tree: its named and numbered entries.
    const auto entriesAt = [&](uint32_t offset) {
        unsigned char header[16];
        tableBytes(offset, header, sizeof header, "a resource directory");
        // Named and numbered entries are counted separately and stored one after the other. Two
        // 16-bit counts can add up to 131070, hence the wider type.
        const uint32_t count = uint32_t{u16(header + 12)} + u16(header + 14);
        // Refused before the vectors are allocated, so a false count costs no memory.
        if (count > kMaxEntries) pe.damaged("a resource directory lists " + std::to_string(count) + " entries");
        std::vector<unsigned char> raw(count * std::size_t{8});
        tableBytes(offset + 16, raw.data(), raw.size(), "a resource directory's entries");
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < count; ++i) entries.push_back({u32(&raw[i * 8]), u32(&raw[i * 8 + 4])});
        return entries;
    };
    // The length counts UTF-16 units of two bytes each. Units outside ASCII become '?', which is
    // enough for comparing with kType, as that contains none.
    const auto nameOf = [&](const Entry& entry) {
        const uint32_t offset = entry.name & ~kNamedEntry;
        unsigned char length[2];
        tableBytes(offset, length, 2, "a resource name");
        std::vector<unsigned char> units(u16(length) * std::size_t{2});
        tableBytes(offset + 2, units.data(), units.size(), "a resource name");
        std::string name;
        for (std::size_t i = 0; i < units.size(); i += 2) {
            const uint16_t unit = u16(&units[i]);
            name += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return name;
    };
    // Ignores case. The casts matter because std::toupper is undefined for negative char values.
    const auto sameName = [](const std::string& a, const char* b) {
        if (a.size() != std::strlen(b)) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    // Returns the offset without the flag bit, ready for entriesAt. The two upper levels must lead
    // to another directory.
    const auto subdirectory = [&](const Entry& entry) {
        if (!(entry.target & kSubdirectory)) pe.damaged("a resource type or name that is no directory");
        return entry.target & ~kSubdirectory;
    };

    uint32_t typeDirectory = 0;
    bool typeFound = false;
    for (const Entry& entry : entriesAt(0))
        if ((entry.name & kNamedEntry) && sameName(nameOf(entry), kType)) {
            typeDirectory = subdirectory(entry);
            typeFound = true;
        }
    if (!typeFound) throw noDocument("the file has no resource of type ULMXML");

    uint32_t idDirectory = 0;
    bool idFound = false;
    for (const Entry& entry : entriesAt(typeDirectory))
        if (!(entry.name & kNamedEntry) && entry.name == kIdentifier) {
            idDirectory = subdirectory(entry);
            idFound = true;
        }
    if (!idFound) throw noDocument("its ULMXML resources have no identifier 1");

    std::string languages;
    for (const Entry& entry : entriesAt(idDirectory)) {
        // Languages are numbers, so an entry with a name cannot be the one sought.
        if (entry.name & kNamedEntry) continue;
        if (entry.name != kLanguage) {
            // Collected only for the final message, for example "1031, 1036".
            languages += (languages.empty() ? "" : ", ") + std::to_string(entry.name);
            continue;
        }
        // The language is the last level, so its target has to be a data entry.
        if (entry.target & kSubdirectory) pe.damaged("the document's language entry is a directory");
        unsigned char data[16];
        tableBytes(entry.target, data, sizeof data, "the document's data entry");
        // Unlike the offsets in the tree, this is an address in the image, so it goes through
        // offsetOf and may lie outside the resource table.
        const uint32_t rva = u32(data);
        const uint32_t size = u32(data + 4);
        // Checked before the string is allocated, because the size is whatever the file claims.
        if (size > kMaxDocumentSize)
            throw ModuleError(file, ModuleFault::TooLarge,
                              "resource ULMXML 1 holds " + std::to_string(size) +
                                  " bytes; a description document may hold at most " + sizeName(kMaxDocumentSize));
        std::string bytes(size, '\0');
        pe.read(pe.offsetOf(rva, size, "the document"), reinterpret_cast<unsigned char*>(bytes.data()), size,
                "the document");
        return bytes;
    }
    // Reached only when no numbered entry has the wanted language; the message lists the languages
    // that were found.
    throw noDocument(languages.empty() ? "resource ULMXML 1 has no language" : "resource ULMXML 1 has only language " + languages);
}

}  // namespace ovmhost::detail
