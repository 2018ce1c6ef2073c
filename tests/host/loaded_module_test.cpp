// Loading modules through the host library: the entry point and factory of
// the shipped modules, the cross-check on fixture modules, and a clear
// refusal of every broken file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "guid_print.h"
#include "ovmhost/document_section.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_check.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "raw_table.h"
#include "ulma/identifiers.h"
#include "ulma_test/fixture_paths.h"

namespace {

using namespace ovmhost;

const std::regex kBuildText(R"([A-Za-z]+( [A-Za-z]+)* V[1-9][0-9]* \(\w+\))");

class ShippedModule : public testing::TestWithParam<const char*> {};

TEST_P(ShippedModule, EntryPointGivesTheSameUncountedFactoryEveryTime) {
    const LoadedModule module(GetParam());
    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(module.entryPoint()(&first), 0);
    EXPECT_EQ(module.entryPoint()(&second), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // One table answers IMpUnknown and IMpFactory2.
    EXPECT_EQ(first, static_cast<void*>(&module.factory()));
    auto* factory = static_cast<ulma::IMpUnknown*>(first);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(factory->release(), 1);
    EXPECT_EQ(factory->addRef(), 1);
    // Still there after every release.
    EXPECT_EQ(queryBuildInformation(module.factory()).frameworkVersion, 30800);
}

TEST_P(ShippedModule, FactoryAnswersThroughItsTablePositions) {
    const LoadedModule module(GetParam());
    void* factory = &module.factory();

    void* out = nullptr;
    EXPECT_EQ((ulma_test::callSlot<int32_t, const ulma::MpGuid*, void**>(factory, 0, &ulma::kIidMpFactory, &out)), 0);
    EXPECT_EQ(out, factory);
    const ulma::MpGuid componentObjectId{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    out = factory;
    EXPECT_EQ((ulma_test::callSlot<int32_t, const ulma::MpGuid*, void**>(factory, 0, &componentObjectId, &out)), -2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ulma_test::callSlot<int32_t>(factory, 1), 1);
    EXPECT_EQ(ulma_test::callSlot<int32_t>(factory, 2), 1);

    ulma::IMpUnknown* object = reinterpret_cast<ulma::IMpUnknown*>(factory);
    EXPECT_EQ((ulma_test::callSlot<int32_t, const char16_t*, int32_t, ulma::IMpUnknown*, ulma::IMpUnknown**>(
                  factory, 3, u"No Such Plug-in", 0, nullptr, &object)),
              -2);
    EXPECT_EQ(object, nullptr);

    int32_t version = 0;
    char16_t text[128] = {};
    EXPECT_EQ((ulma_test::callSlot<int32_t, int32_t*, int32_t, char16_t*>(factory, 4, &version, 128, text)), 0);
    EXPECT_EQ(version, 30800);
    const std::u16string text16(text);
    EXPECT_TRUE(std::regex_match(std::string(text16.begin(), text16.end()), kBuildText));

    object = reinterpret_cast<ulma::IMpUnknown*>(factory);
    EXPECT_EQ((ulma_test::callSlot<int32_t, const char16_t*, int32_t, ulma::IMpUnknown**>(factory, 5,
                                                                                         u"No Such Plug-in", 2, &object)),
              -2);
    EXPECT_EQ(object, nullptr);
}

TEST_P(ShippedModule, BuildInformationHasItsShape) {
    const LoadedModule module(GetParam());
    const BuildInformation build = queryBuildInformation(module.factory());
    EXPECT_EQ(build.result, 0);
    EXPECT_EQ(build.frameworkVersion, 30800);
    EXPECT_TRUE(std::regex_match(build.text, kBuildText)) << build.text;
}

TEST_P(ShippedModule, LoadsAgainAfterUnloading) {
    for (int i = 0; i < 3; ++i) {
        LoadedModule first(GetParam());
        const LoadedModule second(GetParam());
        // One loaded copy, so one factory.
        EXPECT_EQ(&first.factory(), &second.factory());
        LoadedModule moved(std::move(first));
        EXPECT_EQ(&moved.factory(), &second.factory());
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ShippedModule,
                         testing::Values(ulma_test::kTapwellModule, ulma_test::kCordwatchModule),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::filesystem::path(info.param).stem().string();
                         });

TEST(ModulesLoadedTogether, KeepTheirOwnFactories) {
    const LoadedModule tapwell(ulma_test::kTapwellModule);
    const LoadedModule cordwatch(ulma_test::kCordwatchModule);
    const LoadedModule probe(ulma_test::kProbeGoodModule);
    EXPECT_NE(&tapwell.factory(), &cordwatch.factory());
    EXPECT_NE(&probe.factory(), &cordwatch.factory());
    // The probe is registered only in its own module.
    for (const LoadedModule* module : {&tapwell, &cordwatch}) {
        ulma::IMpUnknown* object = nullptr;
        EXPECT_EQ(module->factory().createPlugin(u"Ulma Test Probe", 0, &object), -2);
        EXPECT_EQ(object, nullptr);
    }
}

TEST(ProbeModule, CreatesCountedObjectsUnderItsDocumentedKeys) {
    const LoadedModule module(ulma_test::kProbeGoodModule);
    for (const auto& [id, subtype] : {std::pair{u"Ulma Test Probe", 0}, std::pair{u"Ulma Test Panel", 2}}) {
        ulma::IMpUnknown* raw = nullptr;
        ASSERT_EQ(module.factory().createPlugin(id, subtype, &raw), 0);
        auto object = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->addRef(), 2);
        EXPECT_EQ(object->release(), 1);
        void* unknown = nullptr;
        EXPECT_EQ(object->queryInterface(&ulma::kIidMpUnknown, &unknown), 0);
        EXPECT_EQ(unknown, object.get());
        EXPECT_EQ(object->release(), 1);
        EXPECT_EQ(object.reset(), 0);
    }
}

struct CheckCase {
    const char* name;
    const char* module;
    // The checks expected to fail, as "<id>/<subtype>"; all others pass.
    std::vector<std::string> failing;
    std::size_t checks;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class ObjectCrossCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ObjectCrossCheck, FailsExactlyTheMismatchedObjects) {
    const CheckCase& c = GetParam();
    const ModuleDocument document = loadModuleDocument(c.module);
    const LoadedModule module(c.module);
    const std::vector<ObjectCheck> checks = checkModuleObjects(module.factory(), document);
    EXPECT_EQ(checks.size(), c.checks);
    std::vector<std::string> failing;
    for (const ObjectCheck& check : checks) {
        if (!check.passed()) failing.push_back(check.pluginId + "/" + std::to_string(check.subtype));
        // Anything created was released to nothing.
        if (check.created) {
            EXPECT_EQ(check.releaseResult, 0) << check.describe();
        }
    }
    EXPECT_EQ(failing, c.failing);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ObjectCrossCheck,
    testing::Values(CheckCase{"ProbeGood", ulma_test::kProbeGoodModule, {}, 4},
                    CheckCase{"RefusedPlugin", ulma_test::kRefusedPluginModule, {"Ulma Test Missing/0"}, 4},
                    CheckCase{"UndocumentedObject", ulma_test::kUndocumentedObjectModule, {"Ulma Test Probe/2"}, 2}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(ObjectCheckText, SaysWhatWentWrong) {
    ObjectCheck refused{"P", 0, true, -2, false, 0};
    EXPECT_FALSE(refused.passed());
    EXPECT_EQ(refused.describe(),
              "\"P\" Audio (subtype 0): documented, but the factory does not create it (createPlugin answered -2)");
    ObjectCheck nullObject{"P", 0, true, 0, false, 0};
    EXPECT_FALSE(nullObject.passed());
    EXPECT_NE(nullObject.describe().find("answered 0 and no object"), std::string::npos);
    ObjectCheck leaky{"P", 2, true, 0, true, 1};
    EXPECT_FALSE(leaky.passed());
    EXPECT_NE(leaky.describe().find("first release answered 1"), std::string::npos);
    ObjectCheck undocumented{"P", 2, false, 0, true, 0};
    EXPECT_FALSE(undocumented.passed());
    EXPECT_EQ(undocumented.describe(),
              "\"P\" GUI (subtype 2): the factory creates an object that the document does not describe");
    ObjectCheck throwing{"P", 2, false, -1, false, 0};
    EXPECT_FALSE(throwing.passed());
    EXPECT_TRUE((ObjectCheck{"P", 2, false, -2, false, 0}.passed()));
    EXPECT_TRUE((ObjectCheck{"P", 0, true, 0, true, 0}.passed()));
}

enum class Step { ReadSection, LoadDocument, LoadModule };

struct BrokenCase {
    const char* name;
    const char* file;
    Step step;
    ModuleFault fault;
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenFile : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFile, IsRefusedNamingTheFileAndFault) {
    const BrokenCase& c = GetParam();
    try {
        switch (c.step) {
        case Step::ReadSection: readDocumentSection(c.file); break;
        case Step::LoadDocument: loadModuleDocument(c.file); break;
        case Step::LoadModule: LoadedModule{c.file}; break;
        }
        FAIL() << "accepted";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), c.fault) << error.what();
        EXPECT_EQ(error.file(), c.file);
        const std::string expectedStart = std::string(c.file) + ": " + faultName(c.fault);
        EXPECT_EQ(std::string(error.what()).rfind(expectedStart, 0), 0u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BrokenFile,
    testing::Values(
        BrokenCase{"MissingRead", ulma_test::kMissingModule, Step::ReadSection, ModuleFault::NoSuchFile},
        BrokenCase{"MissingLoad", ulma_test::kMissingModule, Step::LoadModule, ModuleFault::NoSuchFile},
        BrokenCase{"DirectoryRead", ulma_test::kFixtureDir, Step::ReadSection, ModuleFault::Unreadable},
        BrokenCase{"NotAnElfRead", ulma_test::kNotAnElfModule, Step::ReadSection, ModuleFault::NotElf},
        BrokenCase{"NotAnElfLoad", ulma_test::kNotAnElfModule, Step::LoadModule, ModuleFault::LoadFailed},
        BrokenCase{"NoDocument", ulma_test::kNoDocumentModule, Step::ReadSection, ModuleFault::NoDocument},
        BrokenCase{"MalformedDocument", ulma_test::kMalformedDocumentModule, Step::LoadDocument,
                   ModuleFault::MalformedDocument},
        BrokenCase{"NoEntryPoint", ulma_test::kNoEntryPointModule, Step::LoadModule, ModuleFault::NoEntryPoint}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

// Refusals by the dynamic loader itself: its own words are kept, after the
// name of the module file the user gave, even when they name another file.
struct LoaderCase {
    const char* name;
    const char* file;
    std::string loaderText;  // the whole of dlerror's message
};

void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

class LoaderRefusal : public testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderRefusal, KeepsTheLoadersMessageAndNamesTheFile) {
    const LoaderCase& c = GetParam();
    try {
        LoadedModule{c.file};
        FAIL() << "loaded";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), ModuleFault::LoadFailed);
        EXPECT_EQ(error.file(), c.file);
        EXPECT_EQ(error.detail(), c.loaderText);
        EXPECT_EQ(std::string(error.what()), std::string(c.file) + ": cannot load the module: " + c.loaderText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LoaderRefusal,
    testing::Values(LoaderCase{"UnresolvedSymbol", ulma_test::kUnresolvedSymbolModule,
                               std::string(ulma_test::kUnresolvedSymbolModule) +
                                   ": undefined symbol: ulma_fixture_nowhere_defined"},
                    LoaderCase{"MissingDependency", ulma_test::kMissingDependencyModule,
                               "libulma_fixture_elsewhere.so: cannot open shared object file: No such file or "
                               "directory"}),
    [](const testing::TestParamInfo<LoaderCase>& info) { return info.param.name; });

// ELF files that the header alone shows cannot be loaded here, each with
// probe_good.xml as its document. The expected names are this x86-64 host's.
struct ForeignCase {
    const char* name;  // the fixture file's name, without .ovm
    const char* detail;
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

std::string fixtureFile(const char* name) { return std::string(ulma_test::kFixtureDir) + "/" + name + ".ovm"; }

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ForeignElf : public testing::TestWithParam<ForeignCase> {
protected:
    void SetUp() override {
#if !(defined(__x86_64__) && defined(__LP64__))
        GTEST_SKIP() << "the expected messages name an x86-64 host";
#endif
    }
};

TEST_P(ForeignElf, LoaderNamesWhyBeforeDlopen) {
    const std::string file = fixtureFile(GetParam().name);
    try {
        LoadedModule{file};
        FAIL() << "accepted";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), ModuleFault::NotLoadable);
        EXPECT_EQ(error.file(), file);
        EXPECT_EQ(std::string(error.what()), file + ": not a loadable module: " + GetParam().detail);
    }
}

TEST_P(ForeignElf, DocumentIsReadAllTheSame) {
    const std::string file = fixtureFile(GetParam().name);
    EXPECT_EQ(readDocumentSection(file), readText(ulma_test::kProbeGoodDocument));
    const ModuleDocument document = loadModuleDocument(file);
    ASSERT_EQ(document.plugins.size(), 2u);
    EXPECT_EQ(document.plugins[0].id, "Ulma Test Probe");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ForeignElf,
    testing::Values(ForeignCase{"ForeignAarch64", "built for aarch64; this host runs x86-64"},
                    ForeignCase{"ForeignArm", "built for arm; this host runs x86-64"},
                    ForeignCase{"ForeignI386", "built for i386; this host runs x86-64"},
                    ForeignCase{"ForeignRiscv64", "built for riscv64; this host runs x86-64"},
                    ForeignCase{"ForeignPpc64", "built for ppc64; this host runs x86-64"},
                    ForeignCase{"ForeignS390x", "built for s390x; this host runs x86-64"},
                    ForeignCase{"ForeignMips", "built for mips; this host runs x86-64"},
                    ForeignCase{"UnknownMachine", "built for machine 9999; this host runs x86-64"},
                    ForeignCase{"Elf32X86_64", "a 32-bit ELF file; this host runs 64-bit x86-64 modules"},
                    ForeignCase{"BigEndianX86_64",
                                "a big-endian ELF file; this host runs little-endian x86-64 modules"},
                    ForeignCase{"Executable", "an executable (ET_EXEC), not a shared object"},
                    ForeignCase{"Relocatable", "a relocatable object file (ET_REL), not a shared object"},
                    ForeignCase{"CoreDump", "a core dump (ET_CORE), not a shared object"}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

// A header that passes every check still meets the dynamic loader, whose own
// words are kept after the file's name.
TEST(ForeignElf, LoadableHeaderLeavesTheRestToTheLoader) {
    const std::string file = fixtureFile("NoSegments");
    try {
        LoadedModule{file};
        FAIL() << "accepted";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), ModuleFault::LoadFailed);
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(file + ": cannot load the module: ", 0), 0u) << message;
        EXPECT_NE(message.find("no loadable segments"), std::string::npos) << message;
    }
}

TEST(BrokenFile, NoEntryPointFixtureStillHasAValidDocument) {
    // So the fixture fails at the entry point and nowhere before.
    EXPECT_EQ(loadModuleDocument(ulma_test::kNoEntryPointModule).plugins.size(), 1u);
}

// Damaged copies of a real module: every one is refused with a ModuleError
// or read correctly; none crashes the reader.
class DamagedCopy : public testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(ulma_test::kTapwellModule, std::ios::binary);
        original_ = std::string(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(original_.size(), 64u);
        path_ = std::filesystem::temp_directory_path() /
                ("ulma-damaged-" + std::to_string(::getpid()) + ".ovm");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // Answers whether the document was read; fails the test on anything but
    // a ModuleError.
    bool readCopy(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        try {
            return readDocumentSection(path_) == readDocumentSection(ulma_test::kTapwellModule);
        } catch (const ModuleError& error) {
            EXPECT_EQ(error.file(), path_);
            return false;
        }
    }

    std::string original_;
    std::filesystem::path path_;
};

TEST_F(DamagedCopy, TruncatedFilesAreRefused) {
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{16}, std::size_t{63},
                               std::size_t{64}, std::size_t{1000}, original_.size() / 2, original_.size() - 1}) {
        EXPECT_FALSE(readCopy(original_.substr(0, length))) << "length " << length;
    }
}

TEST_F(DamagedCopy, CorruptedHeadersNeverCrashTheReader) {
    int refused = 0;
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (const char value : {'\x00', '\xFF'}) {
            std::string bytes = original_;
            bytes[offset] = value;
            if (!readCopy(bytes)) ++refused;
        }
    }
    // Damage to the identification bytes, at least, is always noticed.
    EXPECT_GE(refused, 8);
}

}  // namespace
