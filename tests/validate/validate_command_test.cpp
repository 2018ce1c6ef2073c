// ovmhost validate end to end: the list, the shipped modules at the highest
// strictness, the summary and exit status, seeds and replays, and colour.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "ovmhost/validate.h"
#include "validate_run.h"

namespace validate_test {
namespace {

#ifdef ULMA_TEST_SANITIZED
// A sanitized build changes two expectations in BothShippedModulesPassAtStrictnessTen:
// audio-realtime may end in another outcome than "passed", and the summary must count two skipped
// checks, one for each of the two filters.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ValidateCommand, ListsEveryCheckByItsStableNameWithOneSentence) {
    const ulma_test::ProcessResult result = ulma_test::runProcess({ulma_test::kOvmhost, "validate", "--list"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::set<std::string> names;
    // A name needs at least one hyphen: "module-load" matches, while "module" or "Module-load"
    // does not. Digits may appear after the first hyphen but not before it.
    const std::regex kebab("^[a-z]+(-[a-z0-9]+)+$");
    for (const ovmhost::validate::CheckInfo& check : ovmhost::validate::checkCatalogue()) {
        EXPECT_TRUE(std::regex_match(check.name, kebab)) << check.name;
        // insert answers false in second when the name is already in the set, so two checks
        // sharing one name fail here.
        EXPECT_TRUE(names.insert(check.name).second) << "twice: " << check.name;
        const std::string description = check.description;
        EXPECT_EQ(description.back(), '.') << check.name;
        // "  <name><padding>  <description>", one line each.
        const std::regex line("\n  " + std::string(check.name) + " +" + std::regex_replace(description, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n");
        // The pattern starts and ends with a newline, so the name and its description must fill
        // one whole line of the list. The description's punctuation is escaped in it, so its full
        // stop matches a real full stop and not just any character.
        EXPECT_TRUE(std::regex_search(result.out, line)) << check.name;
    }
    EXPECT_NE(result.out.find("Module checks"), std::string::npos);
    EXPECT_NE(result.out.find("Audio checks"), std::string::npos);
    EXPECT_NE(result.out.find("GUI checks"), std::string::npos);
}

TEST(ValidateCommand, BothShippedModulesPassAtStrictnessTen) {
    const ValidateRun run =
        runValidate({ulma_test::kTapwellModule, ulma_test::kCordwatchModule, "--strictness", "10", "--seed", "20261224"});
    ASSERT_TRUE(run.process.exited) << run.process.err;
    EXPECT_EQ(run.process.exitStatus, 0) << run.process.out;
    for (const Verdict& verdict : run.verdicts)
        EXPECT_TRUE(verdict.outcome == "passed" || (kSanitized && verdict.check == "audio-realtime"))
            << verdict.object << " " << verdict.check << ": " << verdict.outcome << " " << verdict.message;
    // 9 module checks each, 17 per filter, 6 for the view.
    EXPECT_EQ(run.verdicts.size(), 2u * 9u + 2u * 17u + 6u);
    // Both summaries add up to the 58 verdicts counted above: 18 for the modules, 34 for the
    // filters and 6 for the view. Skips leave the exit status at 0, which is why the status check
    // above holds for a sanitized build too.
    EXPECT_EQ(run.summary, kSanitized ? "56 passed, 0 failed, 2 skipped, 0 crashed" : "58 passed, 0 failed, 0 skipped, 0 crashed");
    EXPECT_NE(run.process.out.find("Tapwell.ovm \"Orvo Sinc Highpass Filter\" Audio\n"), std::string::npos);
    EXPECT_NE(run.process.out.find("Cordwatch.ovm \"Orvo Cordwatch\" GUI\n"), std::string::npos);
}

TEST(ValidateCommand, GroupsVerdictsByObjectInRunOrder) {
    const ValidateRun run = runValidate({ulma_test::kCordwatchModule, "--strictness", "1", "--seed", "1"});
    ASSERT_EQ(run.verdicts.size(), 15u) << run.process.out;
    for (std::size_t i = 0; i < run.verdicts.size(); ++i) {
        EXPECT_EQ(run.verdicts[i].object, i < 9 ? "Cordwatch.ovm" : "Cordwatch.ovm \"Orvo Cordwatch\" GUI");
        // The catalogue lists the 9 module checks, then 17 audio checks, then the GUI checks. A
        // view gets no audio checks, so its verdicts jump over those 17: verdict 9 is catalogue
        // entry 26, and verdict 14 is entry 31.
        EXPECT_EQ(run.verdicts[i].check, ovmhost::validate::checkCatalogue()[i < 9 ? i : i + 17].name);
    }
}

TEST(ValidateCommand, AFailureGivesStatusOneAndACommandThatReplaysIt) {
    const ValidateRun run = runValidate({fixture("NanOutput"), "--seed", "99", "--strictness", "4"});
    EXPECT_EQ(run.process.exitStatus, 1);
    const Verdict* verdict = run.find("audio-output-finite");
    ASSERT_NE(verdict, nullptr);
    ASSERT_EQ(verdict->outcome, "failed");
    // The replay line is meant for a shell, so it has to be split as a shell would before its
    // words can be used as arguments.
    std::vector<std::string> replay = shellSplit(verdict->replay);
    ASSERT_GE(replay.size(), 3u) << verdict->replay;
    EXPECT_EQ(replay[0], "ovmhost");
    EXPECT_EQ(replay[1], "validate");
    // runValidate puts the path of the ovmhost under test and "validate" in front of what it is
    // given, so the replay's own first two words have to go.
    replay.erase(replay.begin(), replay.begin() + 2);
    const ValidateRun again = runValidate(replay);
    // The first run had no --only, yet the replay gives a single verdict: the printed command
    // narrows the run to the check that failed. The equal message below shows that it meets the
    // same failure again.
    ASSERT_EQ(again.verdicts.size(), 1u) << again.process.out;
    EXPECT_EQ(again.verdicts[0].check, "audio-output-finite");
    EXPECT_EQ(again.verdicts[0].outcome, "failed");
    EXPECT_EQ(again.verdicts[0].message, verdict->message);
    EXPECT_EQ(again.process.exitStatus, 1);
}

TEST(ValidateCommand, OneSeedMakesTheSameChoicesAndOnlyLeavesThemAlone) {
    const std::vector<std::string> arguments{fixture("NanOutput"), "--only", "audio-*", "--seed", "4242"};
    const ValidateRun first = runValidate(arguments);
    const ValidateRun second = runValidate(arguments);
    // The same seed with one check selected. Its message must equal the one from the full audio
    // run, which holds only if a check's choices do not depend on which other checks ran before
    // it.
    const ValidateRun alone = runValidate({fixture("NanOutput"), "--only", "audio-events", "--seed", "4242"});
    ASSERT_EQ(first.verdicts.size(), 17u) << first.process.out;
    // This has to stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(second.verdicts.size(), first.verdicts.size());
    for (std::size_t i = 0; i < first.verdicts.size(); ++i) {
        EXPECT_EQ(first.verdicts[i].check, second.verdicts[i].check);
        // The subnormal check measures time, not the seed's choices: on a
        // busy machine one run may warn and the other not, and the message
        // carries the times.
        if (first.verdicts[i].check == "audio-subnormal-input") continue;
        EXPECT_EQ(first.verdicts[i].outcome, second.verdicts[i].outcome);
        EXPECT_EQ(first.verdicts[i].message, second.verdicts[i].message);
    }
    ASSERT_EQ(alone.verdicts.size(), 1u);
    EXPECT_EQ(alone.verdicts[0].message, first.find("audio-events")->message);
    // No --strictness was passed, so this line also pins the default of 5.
    EXPECT_NE(first.process.out.find("ovmhost validate: strictness 5, seed 4242\n"), std::string::npos);
}

TEST(ValidateCommand, AMissingModuleIsAVerdictNotAnAbort) {
    const ValidateRun run = runValidate({ulma_test::kMissingModule, "--seed", "1"});
    EXPECT_EQ(run.process.exitStatus, 1);
    ASSERT_NE(run.find("module-load"), nullptr) << run.process.out;
    EXPECT_EQ(run.find("module-load")->outcome, "failed");
    EXPECT_EQ(run.find("document-present")->outcome, "failed");
    EXPECT_EQ(run.find("factory-interfaces")->outcome, "skipped");
    // The 9 module checks still report one verdict each, as failed or skipped where they need the
    // module, and no object checks follow because there is no object to list.
    EXPECT_EQ(run.verdicts.size(), 9u);
}

// The message is a fragment, not the whole text. It is searched for in standard error and standard
// output together, so the test does not fix which of the two carries it.
struct RefusedCase {
    std::vector<std::string> arguments;
    const char* message;
};

// Strictness 0 and 11 lie just outside the range; 1 and 10 are accepted by the tests above. The
// exit status is only required to be nonzero here, unlike the exact 1 that a failed check gives.
TEST(ValidateCommand, RefusesWhatItCannotRun) {
    const RefusedCase cases[] = {
        {{}, "no module given"},
        {{ulma_test::kTapwellModule, "--only", "no-such-check"}, "matches no check"},
        {{ulma_test::kTapwellModule, "--strictness", "0"}, "--strictness"},
        {{ulma_test::kTapwellModule, "--strictness", "11"}, "--strictness"},
    };
    for (const RefusedCase& c : cases) {
        std::vector<std::string> command{ulma_test::kOvmhost, "validate"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ulma_test::ProcessResult result = ulma_test::runProcess(command);
        EXPECT_NE(result.exitStatus, 0) << c.message;
        EXPECT_NE((result.err + result.out).find(c.message), std::string::npos) << result.err;
    }
}

// Runs ovmhost on a pseudo-terminal and answers what it printed.
std::string onTerminal(const std::vector<std::string>& arguments, bool noColour) {
    int master = -1;
    // The child gets the terminal's other end as its standard input, output and error, so ovmhost
    // sees a terminal where runProcess would not give it one.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The variables are set in the child, after the fork, so the test process keeps its own
        // environment. NO_COLOR is removed in the other case because a value inherited from the
        // caller would turn the colours off.
        if (noColour) ::setenv("NO_COLOR", "1", 1);
        else ::unsetenv("NO_COLOR");
        ::setenv("TERM", "xterm", 1);
        // execv wants an array of char pointers ended by a null one. The pointers refer to the
        // strings in arguments, which stay in place until the exec replaces the process.
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    // The output is read to its end before waitpid. Waiting first could hang, since a child that
    // fills the terminal's buffer blocks until somebody reads.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // On Linux the read fails with EIO once the child has closed its end, so a negative result
        // is the normal end of the output here, just as 0 is.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

TEST(ValidateCommand, ColoursOnlyOnATerminalWithoutNoColor) {
    const std::vector<std::string> command{ulma_test::kOvmhost, "validate", ulma_test::kCordwatchModule, "--only",
                                           "gui-layout", "--seed", "1"};
    const std::string coloured = onTerminal(command, false);
    // Escape, "[32m" is the terminal sequence for green, and it must stand directly before the
    // word.
    EXPECT_NE(coloured.find("\x1b[32mpassed"), std::string::npos) << coloured;
    const std::string plain = onTerminal(command, true);
    EXPECT_NE(plain.find("passed"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("\x1b["), std::string::npos) << plain;
    // The same check through runValidate, whose output is captured and not shown on a terminal,
    // must carry no escape sequence even though NO_COLOR is not set by the test.
    const ValidateRun piped = runValidate({ulma_test::kCordwatchModule, "--only", "gui-layout", "--seed", "1"});
    EXPECT_EQ(piped.process.out.find("\x1b["), std::string::npos);
}

}  // namespace
}  // namespace validate_test
