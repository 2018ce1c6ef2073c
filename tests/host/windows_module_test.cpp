// Windows modules on this host: the document of a PE DLL is its resource
// ULMXML 1 in language 1033, read from the file like an ELF module's
// section, so `ovmhost info` lists a DLL's plug-ins; the factory check
// stays with modules this host can load, and says so.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ovmhost/document_section.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "pe_image.h"
#include "process.h"
#include "temporary_directory.h"
#include "ulma_test/fixture_paths.h"

namespace {

using namespace ovmhost;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes through stream-buffer iterators, which skip no white space. A
// file that cannot be opened yields an empty string, so a missing file shows up in the caller's
// comparison, not here.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest builds this fixture anew for each test. Writing the DLL is left to the test, so that
// it can change the image first. dll is built from the folder's path, so folder has to be declared
// before it.
class WindowsModule : public ::testing::Test {
protected:
    ulma_test::TemporaryDirectory folder;
    fs::path dll = folder.path() / "Tapwell.ovm";
    ulma_test::PeImage image{contents(ulma_test::kTapwellDocument)};
};

TEST_F(WindowsModule, DocumentIsTheResourceByteForByte) {
    ulma_test::writePe(dll, image);
    EXPECT_EQ(readDocumentSection(dll), image.document);
    EXPECT_EQ(loadModuleDocument(dll).plugins.size(), 2u);
    EXPECT_EQ(windowsModuleDescription(dll), "a Windows DLL (PE32+ for x86-64)");
}

// The image stores the type name in lower case while the reader asks for ULMXML; the document must
// still come back unchanged.
TEST_F(WindowsModule, TheTypeNameMatchesInAnyCase) {
    image.type = "ulmxml";
    ulma_test::writePe(dll, image);
    EXPECT_EQ(readDocumentSection(dll), image.document);
}

TEST_F(WindowsModule, IsRefusedByTheLoaderBeforeDlopen) {
    ulma_test::writePe(dll, image);
    try {
        LoadedModule module(dll);
        // Reached only if the constructor did not throw. An exception of another type passes the
        // handler below and fails the test through GoogleTest.
        FAIL() << "loaded";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), ModuleFault::NotLoadable);
        EXPECT_NE(std::string(error.what()).find("a Windows DLL (PE32+ for x86-64); this host loads ELF modules"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(WindowsModule, InfoListsItsPluginsAndSaysTheFactoryIsNotChecked) {
    ulma_test::writePe(dll, image);
    const auto run = ulma_test::runProcess({ulma_test::kOvmhost, "info", dll.string()});
    ASSERT_TRUE(run.exited);
    // A factory that could not be checked is reported in the output but does not count as an
    // error.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("Plug-in \"Orvo Sinc Highpass Filter\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3      \"Output\"     out        float     audio"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("not checked: a Windows DLL (PE32+ for x86-64) cannot be loaded on this host"),
              std::string::npos)
        << run.out;
}

// The optional header must hold the directory count it ends with: a size of
// 108 to 111 bytes for PE32+ once let the count be read past its end (found
// by fuzz_section_reader).
TEST_F(WindowsModule, AnOptionalHeaderTooShortForItsDirectoryCountIsRefused) {
    // In a PE32+ optional header the directory count takes bytes 108 to 111, so 112 bytes are the
    // least that hold it. The sizes here stop far before the count (2), at its edge (107, 108) and
    // inside it (110, 111).
    for (const uint16_t size : {uint16_t{2}, uint16_t{107}, uint16_t{108}, uint16_t{110}, uint16_t{111}}) {
        ulma_test::writePe(dll, image);
        std::string bytes = contents(dll);
        // The cast keeps bytes of 0x80 and above positive; where char is signed they would
        // otherwise fill the upper bits of the OR below with ones.
        const auto at = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
        // The four bytes at 0x3C give the offset of the PE signature, lowest byte first: 80 00 00
        // 00 means 0x80. The last byte is widened to unsigned before the shift, so that it cannot
        // run into the sign bit of an int.
        const uint32_t pe = at(0x3C) | (at(0x3D) << 8) | (at(0x3E) << 16) | (static_cast<uint32_t>(at(0x3F)) << 24);
        // The size of the optional header lies 20 bytes after the start of the signature: 4 bytes
        // of signature, then 16 into the file header. It is stored low byte first, so 110 becomes
        // 6E 00.
        bytes[pe + 20] = static_cast<char>(size & 0xFF);
        bytes[pe + 21] = static_cast<char>(size >> 8);
        // The temporary stream is closed at the end of this statement, so the reader below finds
        // the complete file.
        std::ofstream(dll, std::ios::binary | std::ios::trunc) << bytes;
        try {
            readDocumentSection(dll);
            ADD_FAILURE() << "read with an optional header of " << size << " bytes";
        } catch (const ModuleError& error) {
            EXPECT_EQ(error.fault(), ModuleFault::NotElf) << size;
            EXPECT_NE(std::string(error.what()).find("the optional header is too short"), std::string::npos)
                << size << ": " << error.what();
        }
    }
}

struct DamagedCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*damage)(ulma_test::PeImage&);
    ModuleFault fault;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedWindowsModule : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedWindowsModule, IsRefusedNamingWhatIsWrong) {
    ulma_test::TemporaryDirectory folder;
    const fs::path dll = folder.path() / "Broken.ovm";
    ulma_test::PeImage image{"<PluginList/>"};
    GetParam().damage(image);
    ulma_test::writePe(dll, image);
    try {
        readDocumentSection(dll);
        FAIL() << "read";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), GetParam().fault);
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// The two false sizes reach different checks: 1 << 20 is 1 MiB, within the 64 MiB limit but more
// than the section stores, while 0xFFFFFFF0 is over the limit itself. The names become part of the
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedWindowsModule,
    ::testing::Values(
        DamagedCase{"NoResourceTable", [](ulma_test::PeImage& i) { i.withResources = false; }, ModuleFault::NoDocument,
                    "no resource ULMXML 1 for language 1033: the file has no resource table"},
        DamagedCase{"OtherType", [](ulma_test::PeImage& i) { i.type = "XMLDOC"; }, ModuleFault::NoDocument,
                    "the file has no resource of type ULMXML"},
        DamagedCase{"OtherIdentifier", [](ulma_test::PeImage& i) { i.identifier = 2; }, ModuleFault::NoDocument,
                    "its ULMXML resources have no identifier 1"},
        DamagedCase{"OtherLanguage", [](ulma_test::PeImage& i) { i.language = 1031; }, ModuleFault::NoDocument,
                    "resource ULMXML 1 has only language 1031"},
        DamagedCase{"DocumentPastItsSection", [](ulma_test::PeImage& i) { i.declaredDocumentSize = 1 << 20; },
                    ModuleFault::NotElf, "the document lies beyond its section's stored bytes"},
        DamagedCase{"DocumentTooLarge", [](ulma_test::PeImage& i) { i.declaredDocumentSize = 0xFFFFFFF0u; },
                    ModuleFault::TooLarge, "a description document may hold at most 64 MiB"},
        DamagedCase{"HeaderPastTheEnd", [](ulma_test::PeImage& i) { i.peHeaderOffset = 0x7FFFFFF0u; },
                    ModuleFault::NotElf, "not an ELF file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
