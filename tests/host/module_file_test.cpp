// The module files as a host sees them on disk: the embedded description
// document, byte for byte, the one exported symbol and the libraries needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ovmhost/document_section.h"
#include "process.h"
#include "temporary_directory.h"
#include "ulma_test/fixture_paths.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines joined as the documents store them: CR LF after every line.
std::string crlfLines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

const std::string kTapwellText = crlfLines({
    R"(<?xml version="1.0" ?>)",
    R"(<PluginList>)",
    R"(  <Plugin id="Orvo Sinc Lowpass Filter" name="Sinc Lowpass Filter" category="Filters" simdOverwritesBufferEnd="true">)",
    R"(    <Controller/>)",
    R"(    <Audio>)",
    R"(      <Pin name="Signal" datatype="float" rate="audio"/>)",
    R"(      <Pin name="Pitch kHz" datatype="float" default="1" metadata="1,20"/>)",
    R"(      <Pin name="Taps" datatype="int" default="171" metadata="range 7, 171"/>)",
    R"(      <Pin name="Output" direction="out" datatype="float" rate="audio"/>)",
    R"(    </Audio>)",
    R"(  </Plugin>)",
    R"(  <Plugin id="Orvo Sinc Highpass Filter" name="Sinc Highpass Filter" category="Filters" simdOverwritesBufferEnd="true">)",
    R"(    <Controller/>)",
    R"(    <Audio>)",
    R"(      <Pin name="Signal" datatype="float" rate="audio"/>)",
    R"(      <Pin name="Pitch kHz" datatype="float" default="1" metadata="1,20"/>)",
    R"(      <Pin name="Taps" datatype="int" default="171" metadata="range 7, 171"/>)",
    R"(      <Pin name="Output" direction="out" datatype="float" rate="audio"/>)",
    R"(    </Audio>)",
    R"(  </Plugin>)",
    R"(</PluginList>)",
});

// Note the space before the closing bracket of <Plugin ...> and before the
// "/>" of the pin: they are part of the document.
const std::string kCordwatchText = crlfLines({
    R"(<?xml version="1.0" ?>)",
    R"(<PluginList>)",
    R"(  <Plugin id="Orvo Cordwatch" name="Cordwatch" category="Diagnostic" >)",
    R"(    <GUI graphicsApi="UlmaGui">)",
    R"(      <Pin name="" datatype="blob" private="true" hostConnect="PatchCables" />)",
    R"(    </GUI>)",
    R"(  </Plugin>)",
    R"(</PluginList>)",
});

struct ModuleCase {
    const char* name;
    const char* module;
    const char* document;
};

void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.name; }

const ModuleCase kShipped[] = {
    {"Tapwell", ulma_test::kTapwellModule, ulma_test::kTapwellDocument},
    {"Cordwatch", ulma_test::kCordwatchModule, ulma_test::kCordwatchDocument},
};
const ModuleCase kProbe{"ProbeGood", ulma_test::kProbeGoodModule, ulma_test::kProbeGoodDocument};

std::string caseName(const testing::TestParamInfo<ModuleCase>& info) { return info.param.name; }

class EmbeddedDocument : public testing::TestWithParam<ModuleCase> {};

TEST_P(EmbeddedDocument, SectionEqualsTheSourceFile) {
    EXPECT_EQ(ovmhost::readDocumentSection(GetParam().module), readFile(GetParam().document));
}

TEST_P(EmbeddedDocument, ObjcopyDumpsTheSourceFile) {
    const ulma_test::TemporaryDirectory directory;
    const auto dumped = directory.path() / "document.xml";
    // An explicit output file: objcopy would otherwise rewrite the module in place.
    const auto result = ulma_test::runProcess({ulma_test::kObjcopy,
                                               std::string("--dump-section=") + ovmhost::kDocumentSectionName +
                                                   "=" + dumped.string(),
                                               GetParam().module, (directory.path() / "copy.ovm").string()});
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.err;
    EXPECT_EQ(readFile(dumped), readFile(GetParam().document));
}

TEST_P(EmbeddedDocument, IsAsciiWithCrLfAfterEveryLineAndNoBomOrZero) {
    const std::string text = ovmhost::readDocumentSection(GetParam().module);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?>\r\n", 0), 0u) << "no byte-order mark, declaration first";
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line ends with CR LF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        ASSERT_TRUE((byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n') << "byte " << i << " is " << +byte;
        if (byte == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "LF without CR at " << i;
        }
        if (byte == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF at " << i;
        }
    }
    // Two spaces per nesting level.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t indent = line.find_first_not_of(' ');
        EXPECT_EQ(indent % 2, 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, EmbeddedDocument, testing::ValuesIn(kShipped), caseName);
INSTANTIATE_TEST_SUITE_P(Fixture, EmbeddedDocument, testing::Values(kProbe), caseName);

TEST(ShippedDocuments, AreTheDescribedTextsByteForByte) {
    EXPECT_EQ(ovmhost::readDocumentSection(ulma_test::kTapwellModule), kTapwellText);
    EXPECT_EQ(ovmhost::readDocumentSection(ulma_test::kCordwatchModule), kCordwatchText);
}

class ModuleFile : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleFile, ExportsMpGetFactoryAlone) {
    const auto result = ulma_test::runProcess({ulma_test::kNm, "-D", "--defined-only", GetParam().module});
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.err;
    std::vector<std::string> symbols;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty()) symbols.push_back(type + " " + name);
    }
    EXPECT_EQ(symbols, std::vector<std::string>{"T MP_GetFactory"}) << result.out;
}

// A module carries its own C++ and GCC runtime, so it runs beside any host's;
// under a sanitizer it shares the host's, whose allocations the sanitizer sees.
TEST_P(ModuleFile, NeedsOnlyTheCRuntime) {
    const auto result = ulma_test::runProcess({ulma_test::kReadelf, "--dynamic", "--wide", GetParam().module});
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.err;
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::string runtime = R"(libc\.so\.6|libm\.so\.6|ld-linux[-\w]*\.so\.\d+)";
    if (*ulma_test::kSanitizerRuntimes)
        runtime += std::string(R"(|libstdc\+\+\.so\.6|libgcc_s\.so\.1|()") + ulma_test::kSanitizerRuntimes + R"()\.so\.\d+)";
    const std::regex allowed(runtime);
    int count = 0;
    for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), needed); it != std::sregex_iterator();
         ++it) {
        ++count;
        EXPECT_TRUE(std::regex_match((*it)[1].str(), allowed)) << (*it)[1].str();
    }
    EXPECT_GT(count, 0) << "no NEEDED entries found in:\n" << result.out;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ModuleFile, testing::ValuesIn(kShipped), caseName);

}  // namespace
