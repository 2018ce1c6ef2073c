// ovmhost as a user runs it: `info` on the good fixture and on every broken
// file, the help text, and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "ulma_test/fixture_paths.h"

namespace {

using ulma_test::ProcessResult;
using ulma_test::runProcess;

// Takes the list by value, so putting the program's path in front leaves the caller's list alone:
// {"info", file} runs as the path of ovmhost, "info", file.
ProcessResult ovmhost(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ulma_test::kOvmhost);
    return runProcess(arguments);
}

// Every pattern matches a line of `text`, each further down than the last.
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& patterns) {
    // One stream serves the whole list, so the search for a pattern starts on the line after the
    // previous match and no line can satisfy two patterns. That ties a repeated line to its block:
    // for the good module, "flags: none" has to come after the line of "Ulma Test Panel".
    std::istringstream lines(text);
    std::string line;
    for (const std::string& pattern : patterns) {
        // The search below accepts a match anywhere in a line, so a pattern needs its own ^ and $.
        // One without $ leaves the rest of the line free.
        const std::regex wanted(pattern);
        bool found = false;
        while (!found && std::getline(lines, line)) found = std::regex_search(line, wanted);
        EXPECT_TRUE(found) << "no line matching /" << pattern << "/ in order in:\n" << text;
        // A failed search has read the stream to its end, so later patterns could only fail too.
        // This leaves the helper alone; the calling test goes on.
        if (!found) return;
    }
}

TEST(OvmhostInfo, GoodModulePrintsDocumentFactoryAndCleanCheck) {
    const ProcessResult result = ovmhost({"info", ulma_test::kProbeGoodModule});
    // After a signal the exit status is just -1, so the test stops here and reports the signal
    // instead.
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Lines between two matches are skipped, so the report may hold more than is listed here, but
    // not in another order.
    expectLinesInOrder(
        result.out,
        {
            "^Module .*ProbeGood\\.ovm: 2 plug-ins$",
            "^Plug-in \"Ulma Test Probe\"$",
            "^  name: +\"Test Probe\"$",
            "^  category: +\"Tests\"$",
            "^  flags: +simdOverwritesBufferEnd$",
            "^  section: +Controller",
            "^  Audio object \\(subtype 0\\), 4 pins$",
            "^ +index +name +direction +datatype +rate +default +metadata +other$",
            "^ +0 +\"In\" +in +float +audio +- +- +-$",
            "^ +1 +\"Gain\" +in +float +- +\"0\\.5\" +\"0,2\" +-$",
            "^ +2 +\"Steps\" +in +int +- +\"3\" +\"range 1, 8\" +-$",
            "^ +3 +\"Out\" +out +float +audio +- +- +-$",
            "^Plug-in \"Ulma Test Panel\"$",
            "^  flags: +none$",
            "^  GUI object \\(subtype 2\\), graphicsApi=\"UlmaGui\", 1 pin$",
            "^ +0 +\"\" +in +blob +- +- +- +private=\"true\" hostConnect=\"PatchCables\"$",
            "^  build information: [A-Za-z ]+ V[0-9]+ \\(\\w+\\)$",
            "^  framework version: 30800$",
            "^  ok +\"Ulma Test Probe\" Audio \\(subtype 0\\): created and released$",
            "^  ok +\"Ulma Test Probe\" GUI \\(subtype 2\\): not documented, not created$",
            "^  ok +\"Ulma Test Panel\" Audio \\(subtype 0\\): not documented, not created$",
            "^  ok +\"Ulma Test Panel\" GUI \\(subtype 2\\): created and released$",
        });
}

struct BrokenCase {
    // Becomes the last part of the test's name, so it has to be unique in the suite and made of
    // letters and digits.
    const char* name;
    std::string file;
    std::string fault;  // the message after "<file>: "
};

// GoogleTest finds this through the parameter's type, so it has to stay in the same namespace as
// BrokenCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class OvmhostInfoRefuses : public testing::TestWithParam<BrokenCase> {};

TEST_P(OvmhostInfoRefuses, WithOneMessageNamingFileAndFault) {
    const BrokenCase& c = GetParam();
    const ProcessResult result = ovmhost({"info", c.file});
    ASSERT_TRUE(result.exited) << "ovmhost crashed with signal " << result.signal;
    EXPECT_NE(result.exitStatus, 0);
    const std::string expectedStart = "ovmhost info: " + c.file + ": " + c.fault;
    // With a start of 0, rfind can match only at position 0, so this asks whether the message
    // begins with the expected text. More may follow, unless the fault ends in a line break as in
    // UnresolvedSymbol: together with the one-line check below, that fixes the whole message.
    EXPECT_EQ(result.err.rfind(expectedStart, 0), 0u) << result.err;
    // Has to come before the next check: for an empty string, size() - 1 wraps around to npos,
    // which is also what find returns, and the comparison would pass.
    ASSERT_FALSE(result.err.empty());
    // The first line break has to be the last character, which rules out both a second line and a
    // missing end of line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line:\n" << result.err;
}

// The lambda at the end names each test after its case, as in
// Fixtures/OvmhostInfoRefuses.WithOneMessageNamingFileAndFault/NoSuchFile.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OvmhostInfoRefuses,
    testing::Values(
        BrokenCase{"NoSuchFile", ulma_test::kMissingModule, "no such file"},
        BrokenCase{"Directory", ulma_test::kFixtureDir, "cannot read the file"},
        BrokenCase{"NotAnElf", ulma_test::kNotAnElfModule, "not an ELF file"},
        BrokenCase{"NoDocument", ulma_test::kNoDocumentModule, "no description document"},
        BrokenCase{"MalformedDocument", ulma_test::kMalformedDocumentModule,
                   "malformed description document: Start-end tags mismatch at line 6"},
        BrokenCase{"NoEntryPoint", ulma_test::kNoEntryPointModule, "no MP_GetFactory"},
        BrokenCase{"UnresolvedSymbol", ulma_test::kUnresolvedSymbolModule,
                   std::string("cannot load the module: ") + ulma_test::kUnresolvedSymbolModule +
                       ": undefined symbol: ulma_fixture_nowhere_defined\n"},
        BrokenCase{"MissingDependency", ulma_test::kMissingDependencyModule,
                   "cannot load the module: libulma_fixture_elsewhere.so: cannot open shared object file"},
        BrokenCase{"RefusedPlugin", ulma_test::kRefusedPluginModule,
                   "\"Ulma Test Missing\" Audio (subtype 0): documented, but the factory does not create it "
                   "(createPlugin answered -2)"},
        BrokenCase{"UndocumentedObject", ulma_test::kUndocumentedObjectModule,
                   "\"Ulma Test Probe\" GUI (subtype 2): the factory creates an object that the document does "
                   "not describe"},
        BrokenCase{"CrashingPlugin", ulma_test::kCrashingPluginModule, "the module crashed"},
        BrokenCase{"FewerPinsDocumented", ulma_test::kFewerPinsModule,
                   "\"Ulma Test Faulty\" Audio pins: attachBuffer takes pin 3, which the document does not list: "
                   "the object has more pins than the document"},
        BrokenCase{"MorePinsDocumented", ulma_test::kMorePinsModule,
                   "\"Ulma Test Faulty\" Audio pins: attachBuffer refuses documented pin 4 (answered -1): the "
                   "object has fewer pins than the document lists"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST(OvmhostInfo, RefusedModuleStillListsItsDocument) {
    // The message and exit status for this module belong to the RefusedPlugin case above; only
    // standard output counts here. Both plug-ins have to be listed before the check lines, so a
    // failing check may not cut the document short.
    const ProcessResult result = ovmhost({"info", ulma_test::kRefusedPluginModule});
    expectLinesInOrder(result.out, {"^Plug-in \"Ulma Test Probe\"$", "^Plug-in \"Ulma Test Missing\"$",
                                    "^  ok +\"Ulma Test Probe\" Audio", "^  FAILED +\"Ulma Test Missing\" Audio"});
}

// A module for another machine or of another kind: its document is read all
// the same, and loading it is refused by name.
TEST(OvmhostInfo, ForeignModulePrintsItsDocumentThenNamesWhyItCannotLoad) {
#if !(defined(__x86_64__) && defined(__LP64__))
    // Skipping also returns from the test, so nothing below runs on other hosts. __LP64__ is
    // tested too because x86-64 compilers define __x86_64__ even when building for 32-bit
    // pointers.
    GTEST_SKIP() << "the expected messages name an x86-64 host";
#endif
    // Each name is both the fixture's file name without .ovm and part of the expected "Module"
    // line. It enters that regex unescaped, so a new name must not contain characters special to a
    // regex.
    const struct {
        const char* name;
        const char* detail;
    } cases[] = {
        {"ForeignAarch64", "built for aarch64; this host runs x86-64"},
        {"Elf32X86_64", "a 32-bit ELF file; this host runs 64-bit x86-64 modules"},
        {"BigEndianX86_64", "a big-endian ELF file; this host runs little-endian x86-64 modules"},
        {"Executable", "an executable (ET_EXEC), not a shared object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(ulma_test::kFixtureDir) + "/" + c.name + ".ovm";
        const ProcessResult result = ovmhost({"info", file});
        ASSERT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.exitStatus, 1);
        expectLinesInOrder(result.out, {"^Module .*" + std::string(c.name) + "\\.ovm: 2 plug-ins$",
                                        "^Plug-in \"Ulma Test Probe\"$", "^ +3 +\"Out\" +out +float +audio",
                                        "^Plug-in \"Ulma Test Panel\"$"});
        // Holds for the whole output: the word must not appear anywhere once loading has been
        // refused.
        EXPECT_EQ(result.out.find("Factory"), std::string::npos) << result.out;
        // Compared in full, unlike the prefix check for the broken files, so text added before or
        // after the reason fails the test.
        EXPECT_EQ(result.err, "ovmhost info: " + file + ": not a loadable module: " + c.detail + "\n");
    }
}

// The shipped modules' documents are printed whatever the cross-check finds;
// a failing check always comes with its message.
TEST(OvmhostInfo, PrintsTheShippedDocuments) {
    const ProcessResult tapwell = ovmhost({"info", ulma_test::kTapwellModule});
    ASSERT_TRUE(tapwell.exited);
    // Accepts two outcomes: status 0 with nothing on standard error, or another status with a
    // message. A silent failure and a success that prints an error both fail.
    EXPECT_EQ(tapwell.exitStatus == 0, tapwell.err.empty()) << tapwell.err;
    // Collects seven patterns for each filter and checks all fourteen in a single pass. Two
    // separate passes would each start at the top and could not show that the Highpass block
    // follows the Lowpass one.
    std::vector<std::string> filterLines;
    for (const char* id : {"Orvo Sinc Lowpass Filter", "Orvo Sinc Highpass Filter"}) {
        filterLines.insert(filterLines.end(),
                           {std::string("^Plug-in \"") + id + "\"$", "^  flags: +simdOverwritesBufferEnd$",
                            "^  Audio object \\(subtype 0\\), 4 pins$", "^ +0 +\"Signal\" +in +float +audio",
                            "^ +1 +\"Pitch kHz\" +in +float +- +\"1\" +\"1,20\"",
                            "^ +2 +\"Taps\" +in +int +- +\"171\" +\"range 7, 171\"",
                            "^ +3 +\"Output\" +out +float +audio"});
    }
    expectLinesInOrder(tapwell.out, filterLines);

    const ProcessResult cordwatch = ovmhost({"info", ulma_test::kCordwatchModule});
    ASSERT_TRUE(cordwatch.exited);
    EXPECT_EQ(cordwatch.exitStatus == 0, cordwatch.err.empty()) << cordwatch.err;
    // The ".*" in the pin line leaves the columns between the datatype and the private attribute
    // unchecked.
    expectLinesInOrder(cordwatch.out,
                       {"^Plug-in \"Orvo Cordwatch\"$", "^  category: +\"Diagnostic\"$", "^  flags: +none$",
                        "^  GUI object \\(subtype 2\\), graphicsApi=\"UlmaGui\", 1 pin$",
                        "^ +0 +\"\" +in +blob .*private=\"true\" hostConnect=\"PatchCables\"$"});
}

// The subcommands listed by --help.
std::vector<std::string> listedCommands(const std::string& help) {
    std::vector<std::string> commands;
    std::istringstream lines(help);
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        // Text before this heading is ignored, and the heading itself is skipped so that it does
        // not count as a command.
        if (line.rfind("Subcommands:", 0) == 0) {
            inList = true;
            continue;
        }
        // A blank line closes the list; without this stop, the first words of later help text
        // would be taken for commands.
        if (inList && line.empty()) break;
        if (inList) {
            // The first word of a line is the command and the rest its description. Each line up
            // to the blank one adds an entry, so a description wrapped onto a second line would
            // add a false command.
            std::istringstream fields(line);
            std::string name;
            fields >> name;
            commands.push_back(name);
        }
    }
    return commands;
}

TEST(OvmhostHelp, GivesAnExampleForEveryCommand) {
    const ProcessResult help = ovmhost({"--help"});
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.exitStatus, 0);
    const std::vector<std::string> commands = listedCommands(help.out);
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(commands.empty()) << help.out;
    EXPECT_NE(std::find(commands.begin(), commands.end(), "info"), commands.end());
    for (const std::string& command : commands) {
        // The leading line break and two spaces demand an example on a line of its own. The space
        // after the name keeps a command from being satisfied by a longer one that starts the same
        // way.
        EXPECT_NE(help.out.find("\n  ovmhost " + command + " "), std::string::npos)
            << "no example for " << command << " in:\n" << help.out;
        const ProcessResult commandHelp = ovmhost({command, "--help"});
        EXPECT_EQ(commandHelp.exitStatus, 0);
        EXPECT_NE(commandHelp.out.find("Example:\n  ovmhost " + command + " "), std::string::npos)
            << commandHelp.out;
    }
}

struct UsageCase {
    const char* name;
    // Without the program's path, which ovmhost() adds; an empty list therefore runs the tool with
    // no arguments.
    std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class OvmhostUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(OvmhostUsage, ErrorsExitNonZeroWithAMessage) {
    const ProcessResult result = ovmhost(GetParam().arguments);
    ASSERT_TRUE(result.exited);
    // The exact status and wording are left open, so both may change without touching these cases.
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_FALSE(result.err.empty());
}

// InfoWithTwoModules passes the good module twice, so the number of arguments is the only thing
// wrong with that call.
INSTANTIATE_TEST_SUITE_P(Cases, OvmhostUsage,
                         testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"play"}},
                                         UsageCase{"InfoWithoutModule", {"info"}},
                                         UsageCase{"InfoWithTwoModules",
                                                   {"info", ulma_test::kProbeGoodModule, ulma_test::kProbeGoodModule}}),
                         [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

}  // namespace
