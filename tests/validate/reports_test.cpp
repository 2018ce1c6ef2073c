// The JSON and JUnit reports: whole, well-formed, and telling the same as
// the terminal, for every outcome and for names no XML or JSON may hold raw.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "ovmhost/validate.h"
#include "ovmhost/validation_report.h"
#include "temporary_directory.h"
#include "validate_run.h"

namespace validate_test {
namespace {

using ovmhost::validate::CheckResult;
using ovmhost::validate::ObjectResults;
using ovmhost::validate::Outcome;
using ovmhost::validate::Scope;
using ovmhost::validate::ValidationRun;

// Holds the JSON and JUnit reports against the same results told another way. One test runs the
// command on three modules and compares both files with the verdicts printed on the terminal;
// another gives it a report path it cannot write; the last builds a ValidationRun in memory with
// awkward text and parses both reports back. expectConsistentJunit serves the first and last tests
// by recounting the test cases. readFile returns a file's bytes unchanged for the parsers.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Nothing is copied from a file that did not open, so the caller gets an empty string, which
    // the JSON parser refuses.
    text << in.rdbuf();
    return text.str();
}

// The JUnit counts a dashboard reads, checked against the test cases.
void expectConsistentJunit(const pugi::xml_document& document, const ovmhost::validate::Summary& summary) {
    const pugi::xml_node suites = document.child("testsuites");
    // A fatal failure here leaves this helper alone; the calling test carries on after it.
    ASSERT_TRUE(suites);
    // Each result is counted once, so the four outcomes add up to the tests. In JUnit terms a
    // failed check is a failure and a crashed one is an error.
    EXPECT_EQ(suites.attribute("tests").as_int(), summary.passed + summary.failed + summary.skipped + summary.crashed);
    EXPECT_EQ(suites.attribute("failures").as_int(), summary.failed);
    EXPECT_EQ(suites.attribute("errors").as_int(), summary.crashed);
    EXPECT_EQ(suites.attribute("skipped").as_int(), summary.skipped);
    // Totals recounted from the test cases, so that the attributes are not merely compared with
    // each other.
    int failures = 0, errors = 0, skipped = 0, tests = 0;
    for (const pugi::xml_node suite : suites.children()) {
        EXPECT_STREQ(suite.name(), "testsuite");
        int suiteTests = 0, suiteFailures = 0, suiteErrors = 0, suiteSkipped = 0;
        for (const pugi::xml_node testcase : suite.children("testcase")) {
            ++suiteTests;
            EXPECT_FALSE(std::string(testcase.attribute("name").value()).empty());
            EXPECT_FALSE(std::string(testcase.attribute("classname").value()).empty());
            // The attribute just has to be there; its value depends on the run and is not
            // compared.
            EXPECT_TRUE(testcase.attribute("time"));
            // The outcome is told by a child element. A passed test case has none of the three and
            // adds to suiteTests alone.
            suiteFailures += testcase.child("failure") ? 1 : 0;
            suiteErrors += testcase.child("error") ? 1 : 0;
            suiteSkipped += testcase.child("skipped") ? 1 : 0;
        }
        EXPECT_EQ(suite.attribute("tests").as_int(), suiteTests);
        EXPECT_EQ(suite.attribute("failures").as_int(), suiteFailures);
        EXPECT_EQ(suite.attribute("errors").as_int(), suiteErrors);
        EXPECT_EQ(suite.attribute("skipped").as_int(), suiteSkipped);
        tests += suiteTests;
        failures += suiteFailures;
        errors += suiteErrors;
        skipped += suiteSkipped;
    }
    // Closes the circle: the suites' recounted cases must match both the root's attributes and the
    // summary passed in.
    EXPECT_EQ(tests, suites.attribute("tests").as_int());
    EXPECT_EQ(failures, summary.failed);
    EXPECT_EQ(errors, summary.crashed);
    EXPECT_EQ(skipped, summary.skipped);
}

TEST(ValidateReports, JsonAndJunitFilesTellWhatTheTerminalTold) {
    const ulma_test::TemporaryDirectory folder;
    const std::string json = (folder.path() / "validate.json").string();
    const std::string junit = (folder.path() / "validate.xml").string();
    // These three modules together must give all four outcomes, which the loop over outcomes below
    // insists on. The two report options also cover both ways of passing a value, with "=" and as
    // a separate word.
    const ValidateRun run = runValidate({fixture("NoDocument"), fixture("UntouchedOutput"), fixture("CrashInProcess"),
                                         "--strictness", "1", "--seed", "3", "--json=" + json, "--junit", junit});
    EXPECT_EQ(run.process.exitStatus, 1) << run.process.err;

    const nlohmann::json report = nlohmann::json::parse(readFile(json));
    EXPECT_EQ(report["tool"], "ovmhost validate");
    EXPECT_EQ(report["strictness"], 1);
    EXPECT_EQ(report["seed"], 3);
    EXPECT_EQ(report["summary"]["line"], run.summary);
    std::map<std::string, int> outcomes;
    std::size_t checks = 0;
    for (const auto& object : report["objects"]) {
        for (const auto& check : object["checks"]) {
            // The report nests checks in objects while the terminal list is flat, so one running
            // index walks both in order. at() throws if the report holds more checks than were
            // shown; the comparison after the loops catches fewer.
            const Verdict& shown = run.verdicts.at(checks++);
            EXPECT_EQ(check["name"], shown.check);
            EXPECT_EQ(check["outcome"], shown.outcome);
            EXPECT_EQ(object["title"], shown.object);
            ++outcomes[check["outcome"].get<std::string>()];
            // Replay command and message are compared for the outcomes that need following up; for
            // passed and skipped ones the name, outcome and title suffice.
            if (shown.outcome == "failed" || shown.outcome == "crashed") {
                EXPECT_EQ(check["replay"], shown.replay);
                EXPECT_EQ(check["message"], shown.message);
            }
        }
    }
    EXPECT_EQ(checks, run.verdicts.size());
    for (const char* outcome : {"passed", "failed", "skipped", "crashed"}) {
        // An outcome that never occurred is created as 0 by the map and fails here, so the test
        // cannot pass without having seen it.
        EXPECT_GT(outcomes[outcome], 0) << outcome;
        EXPECT_EQ(report["summary"][outcome], outcomes[outcome]) << outcome;
    }

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(junit.c_str())) << readFile(junit);
    // Built from the counts just taken from the JSON, so the JUnit file is held to figures already
    // matched with the terminal.
    ovmhost::validate::Summary summary;
    summary.passed = outcomes["passed"];
    summary.failed = outcomes["failed"];
    summary.skipped = outcomes["skipped"];
    summary.crashed = outcomes["crashed"];
    expectConsistentJunit(document, summary);
    const pugi::xml_node crash =
        document.select_node("//testcase[@name='audio-sample-rates-and-block-sizes']/error").node();
    // The query gives an empty node when nothing matches, which stops the test here before its
    // attributes are read.
    ASSERT_TRUE(crash) << readFile(junit);
    EXPECT_STREQ(crash.attribute("type").value(), "crashed");
    EXPECT_NE(std::string(crash.text().get()).find("replay: ovmhost validate"), std::string::npos);
}

// The report path is the folder itself, which cannot be opened as a file for writing. The one
// check passes and the summary says so, yet the exit status is 1, so a script notices the lost
// report.
TEST(ValidateReports, AReportThatCannotBeWrittenFailsTheCommand) {
    const ulma_test::TemporaryDirectory folder;
    const ValidateRun run = runValidate(
        {ulma_test::kCordwatchModule, "--only", "gui-layout", "--seed", "1", "--json=" + folder.path().string()});
    EXPECT_EQ(run.process.exitStatus, 1);
    EXPECT_NE(run.process.err.find("ovmhost validate: "), std::string::npos) << run.process.err;
    EXPECT_EQ(run.summary, "1 passed, 0 failed, 0 skipped, 0 crashed");
}

// Names and messages come from module files: control characters, quotes
// and broken UTF-8 must leave both files well-formed.
TEST(ValidateReports, HostileTextLeavesBothFormatsWellFormed) {
    ValidationRun run;
    run.seed = 5;
    ObjectResults object;
    object.module = "/tmp/odd \"module\".ovm";
    // Mixes markup characters, control characters, the bytes ff fe that are never valid in UTF-8,
    // and a valid two-byte character.
    object.pluginId = std::string("id <&> \x01\x1f tab\t \xff\xfe") + " end \xc3\xa9";
    object.scope = Scope::Audio;
    // One result per outcome, with the summary counted alongside, so expectConsistentJunit finds 4
    // tests with 1 failure, 1 error and 1 skipped.
    for (const Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::Skipped, Outcome::Crashed}) {
        CheckResult result;
        // The same catalogue entry serves all four results, which therefore differ in their
        // outcome alone.
        result.check = &ovmhost::validate::checkCatalogue().at(10);
        result.module = object.module;
        result.pluginId = object.pluginId;
        result.outcome = outcome;
        // "]]>" would end a CDATA section early, \x02 is not allowed in XML 1.0 even when escaped,
        // and \xc0 is broken UTF-8.
        result.message = "bad ]]> <x> & \x02 \xc0 \"quoted\"";
        result.warnings = {"warn \x7f"};
        result.replay = "ovmhost validate 'x'";
        run.summary.add(outcome);
        object.results.push_back(result);
    }
    run.objects.push_back(object);

    nlohmann::json json;
    // This parser also throws on invalid UTF-8, so the broken bytes must have been dealt with
    // before they reach the report.
    ASSERT_NO_THROW(json = nlohmann::json::parse(ovmhost::validate::jsonReport(run)));
    EXPECT_EQ(json["objects"][0]["checks"].size(), 4u);
    // Index 1 is the failed result. The first ten characters end before the bad bytes, so the
    // comparison does not depend on how JSON replaces them.
    EXPECT_EQ(json["objects"][0]["checks"][1]["message"].get<std::string>().substr(0, 10), "bad ]]> <x");

    const std::string xml = ovmhost::validate::junitReport(run);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
    // Looks at the raw text for control characters other than the three XML 1.0 permits. The
    // unsigned type keeps bytes from 0x80 up from turning negative and failing the comparison.
    for (const unsigned char c : xml) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t' || c == '\r') << static_cast<int>(c);
    expectConsistentJunit(document, run.summary);
    // The parser has undone the escaping, so markup and quotes must come back as they were, while
    // \x02 and \xc0 have each become a question mark.
    EXPECT_STREQ(document.select_node("//failure").node().attribute("message").value(),
                 "bad ]]> <x> & ? ? \"quoted\"");
}

}  // namespace
}  // namespace validate_test
