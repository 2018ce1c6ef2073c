// ovmhost process --trace: every block's events and every call the plug-in
// makes into its host, quiet blocks run together, the ending last; kept
// when the job fails, which is when an author needs it most.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

// A file that cannot be opened reads as an empty string, so a missing trace shows up as the first
// pattern not found.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each pattern matches a later line than the one before.
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& patterns) {
    // The offset where the search goes on. A failed ASSERT here leaves just this function, and the
    // calling test carries on.
    std::size_t at = 0;
    for (const std::string& pattern : patterns) {
        // The patterns are regular expressions, so literal brackets in them need escaping. Each
        // has to fill a whole line, but other lines may stand between two matches.
        const std::regex line("(^|\n)" + pattern + "(\n|$)");
        std::smatch match;
        // The match holds iterators into this string, so it needs a name and must live as long as
        // the match is used.
        const std::string rest = text.substr(at);
        ASSERT_TRUE(std::regex_search(rest, match, line)) << "no line /" << pattern << "/ after offset " << at
                                                           << " in:\n" << text;
        // The position counts from the start of rest, hence the addition. The match takes in the
        // closing line feed, so the next search begins at the start of a line, where ^ fits.
        at += static_cast<std::size_t>(match.position(0) + match.length(0));
    }
}

TEST(Trace, ShowsEachBlocksEventsAndTheCallsTheyCause) {
    ScratchFolder folder;
    Sound input;
    input.channels = {testSignal(2000, 1), testSignal(2000, 2)};
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--set", "Taps=31",
                              "--block", "256", "--trace", (folder / "trace.txt").string(),
                              (folder / "in.wav").string(), (folder / "out.wav").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The latency of 16 is half of 32, the length that 31 taps round up to. The input ends at
    // frame 2000, so block 8 comes after it and brings the event that turns streaming off, yet the
    // output is still 2000 frames long.
    expectLinesInOrder(contents(folder / "trace.txt"),
                       {"trace: \"Orvo Sinc Lowpass Filter\", 2 channels, 44100 Hz, blocks of up to 256 frames",
                        "channel 1 created and bound:", "  queryInterface IAudioHostServices -> 0",
                        "channel 2 created and bound:",
                        // The first events come in a block of no frames, before any sound.
                        "start, a block of 0 frames:",
                        "  event at 0: value 1 \\(float\\) for pin 1 \"Pitch kHz\"",
                        "  event at 0: value 31 \\(int\\) for pin 2 \"Taps\"",
                        "  event at 0: streaming on for pin 0 \"Signal\"",
                        "  channel 1: querySampleRate -> 44100", "  channel 1: queryBlockSize -> 256",
                        "  channel 1: reportLatency 16",
                        "  channel 1: reportPinStreaming at 0 for pin 3 \"Output\": streaming",
                        "  channel 2: reportLatency 16",
                        // 2000 frames: blocks 0 to 7 carry only input, the last of them 208 frames.
                        "blocks 0 to 7, frames 0 to 1999: no events, no calls",
                        "block 8, frames 2000 to 2255:", "  event at 0: streaming off for pin 0 \"Signal\"",
                        "the job ended: 2000 frames in, 2000 out"});
}

TEST(Trace, IsKeptWhenTheModuleCrashesWithHowItEnded) {
    ScratchFolder folder;
    Sound input;
    input.channels = {testSignal(3000, 1)};
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", ulma_test::kFaultyPluginModule, "--plugin", "Ulma Test Faulty", "--set",
                              "Fault=4", "--set", "At frame=600", "--trace", (folder / "trace.txt").string(),
                              (folder / "in.wav").string(), (folder / "out.wav").string()});
    // The 1 is the exit status of ovmhost itself; the 3 in the trace is that of the process the
    // module ended.
    EXPECT_EQ(run.exitStatus, 1);
    // The whole folder is compared, so neither out.wav nor a leftover under another name may be
    // there.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "trace.txt"}));
    // The event from the starting block shows that lines traced before the crash are kept. The
    // failure names frame 512, not the 600 that was set.
    expectLinesInOrder(contents(folder / "trace.txt"),
                       {"start, a block of 0 frames:", "  event at 0: value 4 \\(int\\) for pin 1 \"Fault\"",
                        "the job failed: .*: the module ended its process with status 3 while processing channel 1 "
                        "at frame 512; no output was written"});
}

}  // namespace
}  // namespace process_test
