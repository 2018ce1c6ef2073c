// Each known-bad fixture is rejected by the check made for its fault, and
// the good module they all differ from passes that same check.
#include <gtest/gtest.h>

#include "validate_run.h"

namespace validate_test {
namespace {

#ifdef ULMA_TEST_SANITIZED
// Runs the validate command on fixture modules and compares exit status, verdict, message and
// replay command with what is expected. The parameterised test takes one module and check per row;
// the plain tests cover the good module, an allocation during processing and a hang. Verdicts are
// looked up by check name and tested for null before they are read. kSanitized relaxes or switches
// expectations where a sanitizer build changes what can be observed.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One row is one module and one check, so a module with two faults to show, such as NoExport, has
// two rows.
struct FixtureCase {
    const char* module;
    const char* check;
    const char* outcome;
    const char* message;  // a part of the first line under the verdict
};

std::ostream& operator<<(std::ostream& out, const FixtureCase& c) { return out << c.module << "/" << c.check; }

// The plain tests below share this name without a clash, since the parameterised ones are
// registered as Fixtures/KnownBad.
class KnownBad : public testing::TestWithParam<FixtureCase> {};

TEST_P(KnownBad, ValidateNamesTheCheckForItsFault) {
    const FixtureCase& c = GetParam();
    // The other checks at this strictness run too, so the verdict is picked out by name. The fixed
    // seed keeps the noise the same from run to run.
    const ValidateRun run = runValidate({fixture(c.module), "--strictness", "3", "--seed", "11", "--timeout", "20"});
    // The command has to end by itself even for CrashInProcess: a crash in the module becomes a
    // verdict and must not take the command down.
    ASSERT_TRUE(run.process.exited) << run.process.err;
    EXPECT_EQ(run.process.exitStatus, 1) << run.process.out;
    const Verdict* verdict = run.find(c.check);
    ASSERT_NE(verdict, nullptr) << run.process.out;
    EXPECT_EQ(verdict->outcome, c.outcome) << run.process.out;
    EXPECT_NE(verdict->message.find(c.message), std::string::npos) << verdict->message;
    EXPECT_NE(verdict->replay.find("--only " + std::string(c.check)), std::string::npos) << verdict->replay;
    // Just the wording is tested, not the counts, because other checks may fail on the same
    // fixture. The phrase is there even when the count is 0.
    EXPECT_NE(run.summary.find(" failed, "), std::string::npos) << run.process.out;
}

// For CrashInProcess the sanitizer build expects just the start of the message, without the signal
// name and the block.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, KnownBad,
    testing::Values(FixtureCase{"NoExport", "module-exports", "failed", "MP_GetFactory is not exported"},
                    FixtureCase{"NoExport", "module-load", "failed", "does not export MP_GetFactory"},
                    FixtureCase{"NoDocument", "document-present", "failed", "no section .ULMXML.1.1033"},
                    FixtureCase{"DisagreeingDocument", "factory-creates-documented", "failed",
                                "\"Ulma Broken Missing\" Audio (subtype 0) is documented, but createPlugin answered -2"},
                    FixtureCase{"DisagreeingDocument", "factory-creates-nothing-else", "failed", "created an object"},
                    FixtureCase{"PinsDisagree", "audio-attach-buffer", "failed",
                                "attachBuffer refused the documented pin 3 \"Output\""},
                    FixtureCase{"ReferenceLeak", "audio-reference-count", "failed",
                                "kept 1 reference to the host object"},
                    FixtureCase{"WritePastEnd", "audio-buffer-end", "failed", "past the block's end"},
                    FixtureCase{"NanOutput", "audio-output-finite", "failed", "pin 2 \"Output\", sample "},
                    FixtureCase{"UntouchedOutput", "audio-output-untouched", "failed",
                                "pin 2 \"Output\" stayed as the host pre-filled it"},
                    FixtureCase{"CrashInProcess", "audio-sample-rates-and-block-sizes", "crashed",
                                kSanitized ? "the module crashed" : "the module crashed (SIGSEGV) while processing block"},
                    FixtureCase{"LeakyView", "gui-draw", "failed", "holding solid brush"}));

// The fault is that fixture's alone: the good module passes every check.
TEST(KnownBad, TheGoodModuleTheyDifferFromPassesEveryCheck) {
    // Strictness 10 instead of the 3 used above, so the good module faces a wider or equal set of
    // checks than the bad ones.
    const ValidateRun run = runValidate({fixture("PassThrough"), "--strictness", "10", "--seed", "11"});
    ASSERT_TRUE(run.process.exited) << run.process.err;
    EXPECT_EQ(run.process.exitStatus, 0) << run.process.out;
    // In a sanitizer build audio-realtime may have another outcome, as the next test shows; the
    // other checks must pass there as well.
    for (const Verdict& verdict : run.verdicts)
        EXPECT_TRUE(verdict.outcome == "passed" || (kSanitized && verdict.check == "audio-realtime"))
            << verdict.check << ": " << verdict.outcome << " " << verdict.message;
    // Guards against a check dropping out unnoticed: the loop above would be content with a
    // shorter list, or an empty one.
    EXPECT_EQ(run.verdicts.size(), 9u + 17u) << run.process.out;
}

TEST(KnownBad, AnAllocationWhileProcessingIsNamed) {
    const ValidateRun run = runValidate({fixture("Allocates"), "--only", "audio-realtime", "--seed", "5"});
    const Verdict* verdict = run.find("audio-realtime");
    ASSERT_NE(verdict, nullptr) << run.process.out;
    if (kSanitized) {
        // The sanitizer's allocator stands where the watch would.
        EXPECT_EQ(verdict->outcome, "skipped");
        EXPECT_NE(verdict->message.find("sanitizer"), std::string::npos) << verdict->message;
        // A skipped check is not a failure, so the command still succeeds.
        EXPECT_EQ(run.process.exitStatus, 0);
        return;
    }
    EXPECT_EQ(verdict->outcome, "failed");
    // The module's new[] is its own C++ runtime's, which takes the memory
    // from the C library: the watch sees that call.
    EXPECT_NE(verdict->message.find("the object called malloc of 1024 bytes in block 2"), std::string::npos)
        << verdict->message;
    EXPECT_EQ(run.process.exitStatus, 1);
}

// The limit of 1.5 s must reappear in the message, which shows that the given fraction was used
// and not rounded. The command itself exits normally with status 1.
TEST(KnownBad, AHangIsKilledAtTheTimeLimitAndCrashesItsCheck) {
    const ValidateRun run = runValidate({fixture("Hang"), "--only", "audio-sample-rates-and-block-sizes", "--timeout",
                                         "1.5", "--seed", "5"});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exitStatus, 1);
    const Verdict* verdict = run.find("audio-sample-rates-and-block-sizes");
    ASSERT_NE(verdict, nullptr) << run.process.out;
    EXPECT_EQ(verdict->outcome, "crashed");
    EXPECT_NE(verdict->message.find("did not finish within its limit of 1.5 s while processing block"),
              std::string::npos)
        << verdict->message;
    // The whole line can be compared here because --only leaves a single check; the hang counts as
    // crashed, not as failed.
    EXPECT_EQ(run.summary, "0 passed, 0 failed, 0 skipped, 1 crashed");
}

}  // namespace
}  // namespace validate_test
