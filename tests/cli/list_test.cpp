// ovmhost list over a folder of good and bad module files, as a scanner of
// installed plug-ins: one line per plug-in, one message per bad file, and
// no module run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "pe_image.h"
#include "sound_files.h"

namespace {

namespace fs = std::filesystem;
using process_test::ovmhost;
using process_test::ScratchFolder;
using ulma_test::lines;
using ulma_test::ProcessResult;
using Json = nlohmann::json;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// good/ProbeGood.ovm, good/deeper/Tapwell.ovm, a Windows DLL of the probe's
// document, one file for each way a module file can be bad, and files that
// are not module files at all.
struct Shelf {
    ScratchFolder folder;

    Shelf() {
        fs::create_directories(folder / "good" / "deeper");
        fs::create_directories(folder / "bad");
        fs::copy_file(ulma_test::kProbeGoodModule, folder / "good" / "ProbeGood.ovm");
        fs::copy_file(ulma_test::kTapwellModule, folder / "good" / "deeper" / "Tapwell.ovm");
        // The system loader stops any process that loads this one.
        fs::copy_file(ulma_test::kBadRelocationModule, folder / "good" / "BadRelocation.ovm");
        // A PE image that carries the same document as ProbeGood.ovm: its plug-ins can be listed
        // from the file, though it cannot be loaded here.
        ulma_test::PeImage dll;
        dll.document = readText(ulma_test::kProbeGoodDocument);
        ulma_test::writePe(folder / "good" / "Windows.ovm", dll);
        fs::copy_file(ulma_test::kNotAnElfModule, folder / "bad" / "NotAnElf.ovm");
        fs::copy_file(ulma_test::kNoDocumentModule, folder / "bad" / "NoDocument.ovm");
        fs::copy_file(ulma_test::kMalformedDocumentModule, folder / "bad" / "Malformed.ovm");
        // The unnamed stream creates the file and closes it at the end of the statement, leaving
        // zero bytes.
        std::ofstream(folder / "bad" / "Empty.ovm");
        // Neither of these two may show up in a scan. The second is a good module under another
        // extension, so a scanner that looked at content alone would list its plug-ins a second
        // time.
        std::ofstream(folder / "good" / "notes.txt") << "not a module";
        fs::copy_file(ulma_test::kProbeGoodModule, folder / "good" / "ProbeGood.so");
    }
    std::string operator/(const std::string& name) const { return (folder / name).string(); }
};

TEST(List, PrintsEveryPluginAndEveryBadFileOnItsOwnLine) {
    const Shelf shelf;
    const ProcessResult run = ovmhost({"list", shelf / "good", shelf / "bad"});
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    // The complete output is checked below as well, because a bad file must not cut the scan
    // short.
    EXPECT_EQ(run.exitStatus, 1) << "a bad file fails the scan, after it";

    const std::vector<std::string> out = lines(run.out);
    // The heading, then three plug-ins of BadRelocation.ovm and two each of ProbeGood.ovm,
    // Windows.ovm and Tapwell.ovm: 10 lines.
    ASSERT_EQ(out.size(), 1u + 3 + 2 + 2 + 2) << run.out;
    EXPECT_TRUE(std::regex_match(out[0], std::regex("id +name +category +module +kinds"))) << out[0];
    // The order matters, as line i + 1 of the output is held against pattern i. A pattern has to
    // cover its whole line, so a "not loadable here" note on any module but Windows.ovm would fail
    // the match. BadRelocation.ovm carries no such note: listing does not try to load it.
    const std::vector<std::string> expected{
        "\"Ulma Test Faulty\" +\"Test Faulty\" +\"Tests\" +" + (shelf / "good/BadRelocation.ovm") + " +audio",
        "\"Ulma Test Idle\" +\"Test Idle\" +\"Tests\" +\\S+/BadRelocation.ovm +audio",
        "\"Ulma Test Faulty View\" +\"Test Faulty View\" +\"Tests\" +\\S+/BadRelocation.ovm +GUI",
        "\"Ulma Test Probe\" +\"Test Probe\" +\"Tests\" +\\S+/good/ProbeGood.ovm +audio",
        "\"Ulma Test Panel\" +\"Test Panel\" +\"Diagnostic\" +\\S+/good/ProbeGood.ovm +GUI",
        "\"Ulma Test Probe\" +\"Test Probe\" +\"Tests\" +\\S+/good/Windows.ovm +audio +\\(not loadable here: .*\\)",
        "\"Ulma Test Panel\" +\"Test Panel\" +\"Diagnostic\" +\\S+/good/Windows.ovm +GUI +\\(not loadable here: .*\\)",
        "\"Orvo Sinc Lowpass Filter\" +\"Sinc Lowpass Filter\" +\"Filters\" +\\S+/good/deeper/Tapwell.ovm +audio",
        "\"Orvo Sinc Highpass Filter\" +\"Sinc Highpass Filter\" +\"Filters\" +\\S+/good/deeper/Tapwell.ovm +audio",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(out[i + 1], std::regex(expected[i]))) << out[i + 1] << "\n  !~ " << expected[i];

    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 4u) << run.err;
    // A std::map is walked in key order, so the messages must come sorted by file name: Empty,
    // Malformed, NoDocument, NotAnElf.
    const std::map<std::string, std::string> faults{{"Empty.ovm", "not an ELF file"},
                                                    {"Malformed.ovm", "malformed description document"},
                                                    {"NoDocument.ovm", "no description document"},
                                                    {"NotAnElf.ovm", "not an ELF file"}};
    std::size_t i = 0;
    for (const auto& [file, fault] : faults) {
        // rfind with position 0 matches only at the start of the line, so the text after the fault
        // is left free.
        EXPECT_EQ(err[i].rfind("ovmhost list: " + (shelf / "bad/") + file + ": " + fault, 0), 0u) << err[i];
        ++i;
    }
}

TEST(List, JsonGivesThePluginsAndTheBadFiles) {
    const Shelf shelf;
    // A folder and a single file together: the file is named directly here and still ends up under
    // bad_files.
    const ProcessResult run = ovmhost({"list", "--json", shelf / "good", shelf / "bad/NotAnElf.ovm"});
    EXPECT_EQ(run.exitStatus, 1);
    const Json json = Json::parse(run.out);
    EXPECT_EQ(json["command"], "list");
    EXPECT_EQ(json["ok"], false);
    // BadRelocation, ProbeGood, Windows and Tapwell. The bad file is not counted among the
    // modules.
    EXPECT_EQ(json["modules"], 4);
    // A multiset, because Windows.ovm repeats the two ids of ProbeGood.ovm and a plain set would
    // hide a lost duplicate.
    std::multiset<std::string> ids;
    for (const Json& plugin : json["plugins"]) ids.insert(plugin["id"].get<std::string>());
    EXPECT_EQ(ids, (std::multiset<std::string>{"Ulma Test Faulty", "Ulma Test Idle", "Ulma Test Faulty View",
                                               "Ulma Test Probe", "Ulma Test Panel", "Ulma Test Probe",
                                               "Ulma Test Panel", "Orvo Sinc Lowpass Filter",
                                               "Orvo Sinc Highpass Filter"}));
    for (const Json& plugin : json["plugins"]) {
        const bool windows = plugin["module"].get<std::string>().ends_with("Windows.ovm");
        // The note goes with the loadable flag: a string for the two plug-ins of Windows.ovm, and
        // no string for the others.
        EXPECT_EQ(plugin["loadable"], !windows) << plugin["module"];
        EXPECT_EQ(plugin["note"].is_string(), windows) << plugin["module"];
        if (plugin["id"] == "Ulma Test Panel") {
            EXPECT_EQ(plugin["kinds"], Json::array({"GUI"}));
        }
        if (plugin["id"] == "Ulma Test Probe") {
            EXPECT_EQ(plugin["kinds"], Json::array({"audio"}));
            EXPECT_EQ(plugin["objects"][0]["pins"][1]["name"], "Gain");
        }
    }
    // Entries 0 to 2 belong to BadRelocation.ovm and 3 and 4 to ProbeGood.ovm, so 5 is the first
    // one of Windows.ovm.
    EXPECT_NE(json["plugins"][5]["note"].get<std::string>().find("Windows DLL"), std::string::npos) << json["plugins"][5];
    ASSERT_EQ(json["bad_files"].size(), 1u);
    EXPECT_EQ(json["bad_files"][0]["file"], shelf / "bad/NotAnElf.ovm");
    EXPECT_EQ(json["bad_files"][0]["error"], "not an ELF file");
    ASSERT_EQ(json["errors"].size(), 1u);
}

// OVM_PATH, colon-separated, when no folder is named; a folder of it that is
// not there yet is no fault.
TEST(List, ScansOvmPathByDefault) {
    const Shelf shelf;
    // The path holds a folder, an empty entry, a folder that does not exist, the first folder
    // again and a module file. The expected ids show that the repeated folder is listed once, that
    // the empty and absent entries add neither output nor message, that an entry may be a file,
    // and that entries are taken in the order of the path.
    const ProcessResult run = ulma_test::runProcess(
        {"/usr/bin/env", "OVM_PATH=" + (shelf / "good/deeper") + "::" + (shelf / "none") + ":" +
                             (shelf / "good/deeper") + ":" + ulma_test::kProbeGoodModule,
         ulma_test::kOvmhost, "list", "--ids"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Orvo Sinc Lowpass Filter\nOrvo Sinc Highpass Filter\nUlma Test Probe\nUlma Test Panel\n");

    // With no folder named and no OVM_PATH there is nothing to scan, which counts as a usage
    // error, status 2, and the message has to name the variable.
    const ProcessResult unset = ulma_test::runProcess({"/usr/bin/env", "-u", "OVM_PATH", ulma_test::kOvmhost, "list"});
    EXPECT_EQ(unset.exitStatus, 2);
    EXPECT_NE(unset.err.find("OVM_PATH"), std::string::npos) << unset.err;

    // The same absent folder is an error when it is named on the command line, unlike in OVM_PATH.
    const ProcessResult missing = ovmhost({"list", shelf / "none"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("none: no such file or folder"), std::string::npos) << missing.err;
}

TEST(List, PinsOfOnePluginForScriptsAndCompletion) {
    const ProcessResult run =
        ovmhost({"list", "--pins", "--plugin", "Ulma Test Probe", ulma_test::kProbeGoodModule});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Tab-separated fields, so that names with spaces stay whole: plug-in id, object kind, pin
    // index, direction, type, rate and pin name. A pin without a rate gives "-", so the number of
    // fields stays at seven.
    EXPECT_EQ(run.out,
              "Ulma Test Probe\tAudio\t0\tin\tfloat\taudio\tIn\n"
              "Ulma Test Probe\tAudio\t1\tin\tfloat\t-\tGain\n"
              "Ulma Test Probe\tAudio\t2\tin\tint\t-\tSteps\n"
              "Ulma Test Probe\tAudio\t3\tout\tfloat\taudio\tOut\n");
}

}  // namespace
