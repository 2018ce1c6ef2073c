// ovmhost as a script drives it: the --version lines, one JSON document per
// command parsed as a script would parse it, the exit statuses, -q and the
// colour conventions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"

namespace {

using process_test::kLowpass;
using process_test::ovmhost;
using process_test::ScratchFolder;
using ulma_test::lines;
using ulma_test::ProcessResult;
using ulma_test::runProcess;
using Json = nlohmann::json;

// The whole of stdout as one JSON document, which it must be.
Json document(const ProcessResult& run) {
    try {
        // parse accepts nothing but white space after the document, so a stray line printed on
        // stdout fails here too.
        return Json::parse(run.out);
    } catch (const Json::exception& error) {
        // Reported as a failure that shows the output, rather than as an exception that hides it.
        ADD_FAILURE() << "stdout is not one JSON document (" << error.what() << "):\n" << run.out;
        return Json::object();
    }
}

// One channel, at the sample rate a Sound has by default; the summary test below expects 1 channel
// and 44100 Hz back.
void writeTestSignal(const std::filesystem::path& file, int64_t frames) {
    process_test::Sound sound;
    sound.channels.push_back(process_test::testSignal(frames, 7));
    process_test::writeSound(file, sound);
}

TEST(Version, NamesOvmhostTheFrameworkAndTheCompiler) {
    // The drawing program is looked for in the same folder as ovmhost.
    const std::string draw = std::filesystem::path(ulma_test::kOvmhost).parent_path() / "ovmhost-draw";
    int major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(ULMA_TEST_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    // Both programs have to give the same three lines, so ovmhost-draw also calls itself ovmhost.
    for (const std::string& program : {std::string(ulma_test::kOvmhost), draw}) {
        const ProcessResult run = runProcess({program, "--version"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> got = lines(run.out);
        ASSERT_EQ(got.size(), 3u) << run.out;
        EXPECT_EQ(got[0], std::string("ovmhost ") + ULMA_TEST_PROJECT_VERSION);
        // Two decimal digits each for minor and patch: version 3.8.0 gives 3 * 10000 + 8 * 100 + 0
        // = 30800.
        EXPECT_EQ(got[1], "framework version " + std::to_string(major * 10000 + minor * 100 + patch));
        // A name, a version of two or three numbers, and some text in brackets.
        EXPECT_TRUE(std::regex_match(got[2], std::regex(R"(compiler \S+ [0-9]+\.[0-9]+(\.[0-9]+)? \(.+\))")))
            << got[2];
    }
}

// libsndfile and its codec libraries are loaded by the commands that read
// or write sound, when they first do, and by no other: the loader's log
// names every library it maps.
TEST(Startup, OnlyTheCommandsOfSoundLoadTheSoundLibrary) {
    ScratchFolder folder;
    writeTestSignal(folder / "in.wav", 300);
    const auto loaded = [](std::vector<std::string> arguments) {
        // Put in front of the command's own arguments. LD_DEBUG=libs makes the dynamic loader
        // write its library search to stderr, which is why run.err is searched.
        arguments.insert(arguments.begin(), {"/usr/bin/env", "LD_DEBUG=libs", ulma_test::kOvmhost});
        const ProcessResult run = runProcess(arguments);
        // Checked here because a command that failed early would also not have loaded the library,
        // and the EXPECT_FALSE lines would pass for the wrong reason.
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return run.err.find("libsndfile.so") != std::string::npos;
    };
    EXPECT_FALSE(loaded({"--version"}));
    EXPECT_FALSE(loaded({"info", ulma_test::kTapwellModule}));
    // The folder must hold no bad module file, since one would make list exit with 1.
    EXPECT_FALSE(loaded({"list", std::filesystem::path(ulma_test::kTapwellModule).parent_path().string()}));
    // The counterpart that shows the search works: a command that does read sound must be found to
    // load the library.
    EXPECT_TRUE(loaded({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, (folder / "in.wav").string(),
                        (folder / "out.wav").string()}));
}

TEST(Json, InfoGivesTheDocumentTheFactoryAndTheChecks) {
    const ProcessResult run = ovmhost({"info", ulma_test::kProbeGoodModule, "--json"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Json json = document(run);
    EXPECT_EQ(json["command"], "info");
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["module"], ulma_test::kProbeGoodModule);
    EXPECT_EQ(json["loadable"], true);
    ASSERT_EQ(json["plugins"].size(), 2u);
    EXPECT_EQ(json["plugins"][0]["id"], "Ulma Test Probe");
    EXPECT_EQ(json["plugins"][1]["id"], "Ulma Test Panel");
    const Json& audio = json["plugins"][0]["objects"][0];
    EXPECT_EQ(audio["kind"], "Audio");
    std::vector<std::string> pins;
    for (const Json& pin : audio["pins"]) pins.push_back(pin["name"]);
    EXPECT_EQ(pins, (std::vector<std::string>{"In", "Gain", "Steps", "Out"}));
    // The default is compared as text, not as a number.
    EXPECT_EQ(audio["pins"][1]["default"], "0.5");
    EXPECT_EQ(audio["pins"][0]["rate"], "audio");
    // Null where list --pins prints "-" for the same pin.
    EXPECT_TRUE(audio["pins"][1]["rate"].is_null());
    EXPECT_EQ(json["factory"]["framework_version"], 30800);
    ASSERT_EQ(json["checks"].size(), 5u);
    for (const Json& check : json["checks"]) EXPECT_EQ(check["passed"], true) << check;
    EXPECT_EQ(json["checks"][0]["description"], "\"Ulma Test Probe\" Audio (subtype 0): created and released");
    EXPECT_EQ(json["warnings"], Json::array());
    EXPECT_EQ(json["errors"], Json::array());
}

// A failure still gives the document, its errors the messages on stderr.
TEST(Json, AFailedCommandGivesItsErrors) {
    const ProcessResult run = ovmhost({"info", ulma_test::kNotAnElfModule, "--json"});
    EXPECT_EQ(run.exitStatus, 1);
    const Json json = document(run);
    EXPECT_EQ(json["ok"], false);
    ASSERT_EQ(json["errors"].size(), 1u) << json;
    // The message is looked for inside the longer text, and then the whole JSON message inside
    // stderr, so the two cannot drift apart while stderr may still add its own prefix.
    EXPECT_NE(json["errors"][0].get<std::string>().find("not an ELF file"), std::string::npos);
    EXPECT_NE(run.err.find(json["errors"][0].get<std::string>()), std::string::npos) << run.err;
}

TEST(Json, ProcessGivesItsSummary) {
    const ScratchFolder folder;
    writeTestSignal(folder / "in.wav", 4410);
    const std::string out = (folder / "out.wav").string();
    const ProcessResult run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--set", "Taps=31",
                                       (folder / "in.wav").string(), out, "--json"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Json json = document(run);
    EXPECT_EQ(json["command"], "process");
    ASSERT_EQ(json["jobs"].size(), 1u);
    const Json& job = json["jobs"][0];
    EXPECT_EQ(job["input_frames"], 4410);
    // As many frames come out as went in, even with a latency of 16.
    EXPECT_EQ(job["output_frames"], 4410);
    EXPECT_EQ(job["sample_rate"], 44100);
    // Half of one more than the taps: (31 + 1) / 2 = 16. The response test fits the same rule,
    // with (171 + 1) / 2 = 86.
    EXPECT_EQ(job["latency"], 16);
    EXPECT_EQ(job["latency_compensated"], true);
    ASSERT_EQ(job["outputs"].size(), 1u);
    EXPECT_EQ(job["outputs"][0]["file"], out);
    EXPECT_EQ(job["outputs"][0]["channels"], 1);
    // Any level above zero will do; this only rules out a silent output.
    EXPECT_GT(job["outputs"][0]["levels"][0]["peak"].get<double>(), 0.0);
}

TEST(Json, ResponseGivesTheFiguresItPrints) {
    const ScratchFolder folder;
    const ProcessResult run = ovmhost({"response", ulma_test::kTapwellModule, "--plugin", kLowpass, "--set",
                                       "Pitch kHz=2", "-o", (folder / "r.png").string(), "--json"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Json json = document(run);
    EXPECT_EQ(json["command"], "response");
    EXPECT_EQ(json["sample_rate"], 44100.0);
    EXPECT_EQ(json["length"], 8192);
    ASSERT_EQ(json["curves"].size(), 1u);
    const Json& curve = json["curves"][0];
    EXPECT_EQ(curve["plugin"], kLowpass);
    EXPECT_EQ(curve["settings"]["Pitch kHz"], 2.0);
    // Only "Pitch kHz" was set, so the settings also report pins left at their own value.
    EXPECT_EQ(curve["settings"]["Taps"], 171);
    EXPECT_EQ(curve["latency"], 86);
    EXPECT_NEAR(curve["gain_at_0_hz_db"].get<double>(), 0.0, 0.1);
    // Measured from the curve, hence the tolerance: 1970 to 2030 Hz passes. The cutoff_hz below is
    // compared exactly.
    EXPECT_NEAR(curve["minus_6_db_hz"].get<double>(), 2000.0, 30.0);
    EXPECT_EQ(curve["cutoff_hz"], 2000.0);
    EXPECT_TRUE(std::filesystem::exists(folder / "r.png"));
}

TEST(Json, ValidateGivesItsReport) {
    const ProcessResult run =
        ovmhost({"validate", ulma_test::kCordwatchModule, "--only", "gui-layout", "--seed", "1", "--json"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Json json = document(run);
    EXPECT_EQ(json["command"], "validate");
    EXPECT_EQ(json["seed"], 1);
    EXPECT_EQ(json["summary"]["passed"], 1);
    ASSERT_EQ(json["objects"].size(), 1u);
    EXPECT_EQ(json["objects"][0]["checks"][0]["name"], "gui-layout");
    EXPECT_EQ(json["objects"][0]["checks"][0]["outcome"], "passed");
}

struct StatusCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class ExitStatus : public testing::TestWithParam<StatusCase> {};

// Every failure is one line on stderr; a usage error names the --help to read.
TEST_P(ExitStatus, IsTheDocumentedOne) {
    const ProcessResult run = ovmhost(GetParam().arguments);
    // Comes first, as an exit status means something only for a process that exited by itself.
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitStatus, GetParam().status) << run.err;
    if (GetParam().status != 0) {
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    }
    if (GetParam().status == 2) {
        // A usage error must leave stdout empty, so that a script reading a pipe does not take
        // help text for a result. Help that was asked for ends with 0 and is not held to this.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// An input that does not exist. In ValueOutOfRange the answer is still 2 and not 1, so a bad
// option value takes precedence over a missing file.
const std::string kIn = std::string(ulma_test::kFixtureDir) + "/NoSuchInput.wav";

// The generator at the end makes each case's name part of the test name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatus,
    testing::Values(StatusCase{"Success", {"info", ulma_test::kProbeGoodModule}, 0},
                    StatusCase{"Help", {"--help"}, 0},
                    StatusCase{"CommandHelp", {"list", "--help"}, 0},
                    StatusCase{"MissingModule", {"info", ulma_test::kMissingModule}, 1},
                    StatusCase{"ModuleThatFailsItsCheck", {"info", ulma_test::kRefusedPluginModule}, 1},
                    StatusCase{"MissingInput", {"process", ulma_test::kTapwellModule, "--plugin", kLowpass, kIn, "o.wav"}, 1},
                    StatusCase{"NoCommand", {}, 2},
                    StatusCase{"UnknownCommand", {"frobnicate"}, 2},
                    StatusCase{"UnknownOption", {"info", "--frobnicate", ulma_test::kProbeGoodModule}, 2},
                    StatusCase{"MissingArgument", {"info"}, 2},
                    StatusCase{"ExtraArgument", {"info", ulma_test::kProbeGoodModule, ulma_test::kProbeGoodModule}, 2},
                    StatusCase{"ValueOutOfRange",
                               {"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--block", "0", kIn, "o.wav"},
                               2},
                    StatusCase{"DrawingCommandMissingOption", {"response", ulma_test::kTapwellModule, "--plugin", kLowpass}, 2},
                    StatusCase{"ValidateWithoutModule", {"validate"}, 2},
                    StatusCase{"QuietFailure", {"info", "-q", ulma_test::kMissingModule}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExitStatus, TheHelpListsEveryStatus) {
    const ProcessResult run = ovmhost({"--help"});
    const std::string& help = run.out;
    // The statuses are looked for from this heading on, so a number in an earlier part of the help
    // cannot match.
    const auto section = help.find("Exit status:");
    ASSERT_NE(section, std::string::npos) << help;
    // The space after the number matters: without it the pattern for 1 would also match the line
    // for 130.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 "})
        EXPECT_NE(help.find(status, section), std::string::npos) << "no line for" << status << " in:\n" << help;
}

// -q leaves nothing but errors: a warning that shows without it is gone.
TEST(Quiet, SilencesEverythingButErrors) {
    const ScratchFolder folder;
    // A length of 64, against the 8192 reported when none is given, cuts the response off before
    // it has died away and so brings up the warning.
    const std::vector<std::string> response{"response", ulma_test::kTapwellModule, "--plugin", kLowpass,
                                            "--length", "64", "-o", (folder / "r.png").string()};
    const ProcessResult loud = ovmhost(response);
    // A warning does not change the exit status.
    EXPECT_EQ(loud.exitStatus, 0) << loud.err;
    EXPECT_NE(loud.err.find("warning: the impulse response has not died away"), std::string::npos) << loud.err;
    EXPECT_NE(loud.out, "");

    // The same arguments plus -q, so the flag alone accounts for the missing warning.
    std::vector<std::string> quietResponse = response;
    quietResponse.push_back("-q");
    writeTestSignal(folder / "in.wav", 1000);
    // Both spellings occur, before and after the other arguments, over five commands.
    const std::vector<std::vector<std::string>> quietRuns{
        quietResponse,
        {"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--quiet", (folder / "in.wav").string(),
         (folder / "out.wav").string()},
        {"info", ulma_test::kProbeGoodModule, "-q"},
        {"list", "-q", ulma_test::kProbeGoodModule},
        {"validate", "-q", ulma_test::kCordwatchModule, "--only", "gui-layout"},
    };
    for (const auto& arguments : quietRuns) {
        const ProcessResult run = ovmhost(arguments);
        EXPECT_EQ(run.exitStatus, 0) << arguments[0] << ": " << run.err;
        EXPECT_EQ(run.out, "") << arguments[0];
        EXPECT_EQ(run.err, "") << arguments[0];
    }
    // Quiet has to silence the messages and not the work. out.wav can prove it, as only the quiet
    // run writes it; r.png was already there from the loud one.
    EXPECT_TRUE(std::filesystem::exists(folder / "out.wav"));
}

// A command in a pseudo-terminal, through script(1): stdout and stderr are
// then a terminal, as in a user's shell.
ProcessResult onATerminal(const std::vector<std::string>& environment, const std::string& command) {
    // The environment is given as arguments of env, options such as -u first and then NAME=value
    // pairs, all ahead of the program to run.
    std::vector<std::string> arguments{"/usr/bin/env"};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    // For script, -q drops its own start and end messages, -e passes on the command's exit status
    // and -c takes the command; the typescript goes to /dev/null. The command is one string that a
    // shell splits, so paths in it must hold no spaces.
    arguments.insert(arguments.end(), {ULMA_TEST_SCRIPT, "-qec", command, "/dev/null"});
    return runProcess(arguments);
}

struct ColourCase {
    const char* name;
    std::vector<std::string> environment;
    bool terminal;
    bool colour;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

class Colour : public testing::TestWithParam<ColourCase> {};

// info's cross-check and an error's prefix are coloured only on a terminal
// and never under NO_COLOR.
TEST_P(Colour, OnlyOnATerminalWithoutNoColor) {
    const ColourCase& c = GetParam();
    const std::string good = std::string(ulma_test::kOvmhost) + " info " + ulma_test::kProbeGoodModule;
    const std::string bad = std::string(ulma_test::kOvmhost) + " info " + ulma_test::kMissingModule;
    // A fixed start, so the result does not depend on the NO_COLOR or TERM of whoever runs the
    // tests. The case's own settings follow, and env applies assignments in order, so TERM=dumb
    // replaces TERM=xterm.
    std::vector<std::string> environment{"-u", "NO_COLOR", "TERM=xterm"};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    std::string out;
    if (c.terminal) {
        // Only out is needed, since the terminal carries stdout and stderr together. The branch
        // below has to join the two itself.
        out = onATerminal(environment, good).out + onATerminal(environment, bad).out;
    } else {
        std::vector<std::string> arguments{"/usr/bin/env"};
        arguments.insert(arguments.end(), environment.begin(), environment.end());
        for (const char* file : {ulma_test::kProbeGoodModule, ulma_test::kMissingModule}) {
            std::vector<std::string> run = arguments;
            run.insert(run.end(), {ulma_test::kOvmhost, "info", file});
            const ProcessResult result = runProcess(run);
            out += result.out + result.err;
        }
    }
    // Both runs must have printed their text, or a case without colour would pass on empty output.
    ASSERT_NE(out.find("Ulma Test Probe"), std::string::npos) << out;
    ASSERT_NE(out.find("NoSuchModule.ovm"), std::string::npos) << out;
    // ESC and "[" open every colour sequence, so one search covers any colour.
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << out;
    if (c.colour) {
        // 32 is green for a passed check; 1;31 is bold red for the error prefix, and 0 resets it
        // before the message.
        EXPECT_NE(out.find("\x1b[32mok"), std::string::npos) << out;
        EXPECT_NE(out.find("\x1b[1;31movmhost info:\x1b[0m"), std::string::npos) << out;
    }
}

// An empty NO_COLOR counts as not set, so colour stays on. A dumb terminal gets none even without
// NO_COLOR, and neither does a pipe.
INSTANTIATE_TEST_SUITE_P(Cases, Colour,
                         testing::Values(ColourCase{"Terminal", {}, true, true},
                                         ColourCase{"TerminalNoColor", {"NO_COLOR=1"}, true, false},
                                         ColourCase{"TerminalEmptyNoColor", {"NO_COLOR="}, true, true},
                                         ColourCase{"TerminalDumb", {"TERM=dumb"}, true, false},
                                         ColourCase{"Pipe", {}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
