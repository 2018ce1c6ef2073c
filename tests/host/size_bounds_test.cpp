// Every read from a module file is bounded before it is made: the file
// itself, the count of sections libelf makes room for, the section names
// and the document. Each bound is met exactly by a file that is read, and
// passed by one byte (or one section) by a file that is refused. The large
// files are sparse, so the tests write little.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "elf_image.h"
#include "ovmhost/document_section.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_error.h"
#include "temporary_directory.h"
#include "ulma_test/fixture_paths.h"

namespace {

using namespace ovmhost;

std::string probeDocument() {
    std::ifstream in(ulma_test::kProbeGoodDocument, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BoundCase {
    const char* name;
    std::function<void(ulma_test::ElfImage&)> shape;
    const char* refusal;  // the detail of the TooLarge message, or null: the document is read
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

// Sections in the file beyond the three every image has.
uint32_t emptySectionsFor(uint64_t total) { return static_cast<uint32_t>(total - 3); }

const BoundCase kBounds[] = {
    {"FileAtTheBound", [](ulma_test::ElfImage& i) { i.fileSize = kMaxModuleFileSize; }, nullptr},
    {"FilePastTheBound", [](ulma_test::ElfImage& i) { i.fileSize = kMaxModuleFileSize + 1; },
     "the file holds 1073741825 bytes; a module file may hold at most 1 GiB"},
    {"SectionsAtTheBound", [](ulma_test::ElfImage& i) { i.emptySections = emptySectionsFor(kMaxSectionCount); },
     nullptr},
    {"SectionsPastTheBound",
     [](ulma_test::ElfImage& i) { i.emptySections = emptySectionsFor(kMaxSectionCount + 1); },
     "the file claims 65537 sections; a module file may have at most 65536"},
    {"SectionsPastTheBound32BitBigEndian",
     [](ulma_test::ElfImage& i) {
         i.elfClass = 1;
         i.byteOrder = 2;
         i.emptySections = emptySectionsFor(kMaxSectionCount + 1);
     },
     "the file claims 65537 sections; a module file may have at most 65536"},
    {"NamesAtTheBound", [](ulma_test::ElfImage& i) { i.declaredNamesSize = kMaxSectionNamesSize; }, nullptr},
    {"NamesPastTheBound", [](ulma_test::ElfImage& i) { i.declaredNamesSize = kMaxSectionNamesSize + 1; },
     "the section name table holds 16777217 bytes; a module file's name table may hold at most 16 MiB"},
    {"DocumentAtTheBound", [](ulma_test::ElfImage& i) { i.declaredDocumentSize = kMaxDocumentSize; }, nullptr},
    {"DocumentPastTheBound", [](ulma_test::ElfImage& i) { i.declaredDocumentSize = kMaxDocumentSize + 1; },
     "section .ULMXML.1.1033 holds 67108865 bytes; a description document may hold at most 64 MiB"},
};

class ReadBound : public testing::TestWithParam<BoundCase> {
protected:
    void SetUp() override {
        ulma_test::ElfImage image;
        image.document = probeDocument();
        GetParam().shape(image);
        path_ = directory_.path() / "Large.ovm";
        ulma_test::writeElf(path_, image);
    }

    ulma_test::TemporaryDirectory directory_;
    std::filesystem::path path_;
};

TEST_P(ReadBound, IsKeptBeforeReading) {
    const BoundCase& c = GetParam();
    try {
        const std::string document = readDocumentSection(path_);
        EXPECT_EQ(c.refusal, nullptr) << "read " << document.size() << " bytes";
        EXPECT_EQ(document.substr(0, probeDocument().size()), probeDocument());
    } catch (const ModuleError& error) {
        ASSERT_NE(c.refusal, nullptr) << error.what();
        EXPECT_EQ(error.fault(), ModuleFault::TooLarge);
        EXPECT_EQ(std::string(error.what()), path_.string() + ": too large: " + c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, ReadBound, testing::ValuesIn(kBounds),
                         [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

// The loader maps rather than reads, but a module file past the bound is
// no module either; one at the bound goes on to the dynamic loader.
TEST(LoadBound, FilePastTheBoundIsRefusedBeforeDlopen) {
    const ulma_test::TemporaryDirectory directory;
    const std::filesystem::path path = directory.path() / "Large.ovm";
    ulma_test::ElfImage image;
    image.document = probeDocument();
    for (const uint64_t size : {kMaxModuleFileSize, kMaxModuleFileSize + 1}) {
        SCOPED_TRACE(size);
        image.fileSize = size;
        ulma_test::writeElf(path, image);
        try {
            LoadedModule{path};
            ADD_FAILURE() << "loaded";
        } catch (const ModuleError& error) {
            EXPECT_EQ(error.fault(), size > kMaxModuleFileSize ? ModuleFault::TooLarge : ModuleFault::LoadFailed)
                << error.what();
        }
    }
}

}  // namespace
