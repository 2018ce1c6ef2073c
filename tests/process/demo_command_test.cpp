// ovmhost demo end to end: the main job writes every file it names, and the
// filtered sound is the reference lowpass of the signal it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sinc_reference.h"
#include "sound_files.h"

namespace process_test {
namespace {

// Only the first eight bytes are compared, so this vouches for the signature and not for the image
// behind it. A missing file or one shorter than eight bytes fails the read, and the stream's state
// then makes the answer false before memcmp is reached.
bool isPng(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[8] = {};
    in.read(magic, sizeof magic);
    return in && std::memcmp(magic, "\x89PNG\r\n\x1a\n", sizeof magic) == 0;
}

// A missing or empty file gives an empty string, which then fails the caller's search for a column
// name instead of throwing.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(DemoCommand, WritesTheSignalItsLowpassTheResponsesAndTheView) {
    ScratchFolder folder;
    const auto out = folder / "demo";
    // --modules takes a folder, so the module file's parent is passed.
    const auto run = ovmhost({"demo", "-o", out.string(), "--modules", std::filesystem::path(ulma_test::kTapwellModule).parent_path().string()});
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    // Kept in sorted order, because the names found are sorted before the two are compared:
    // directory_iterator promises no order. Comparing whole lists also catches a file too many,
    // such as a leftover temporary one.
    const std::vector<std::string> expected{"cordwatch_view.png",   "highpass_response.csv", "highpass_response.png",
                                            "lowpass_filtered.wav", "lowpass_patch.json",    "lowpass_response.csv",
                                            "lowpass_response.png", "test_signal.wav"};
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    for (const std::string& name : expected) EXPECT_NE(run.out.find(name), std::string::npos) << name << " not named";

    for (const char* image : {"cordwatch_view.png", "highpass_response.png", "lowpass_response.png"})
        EXPECT_TRUE(isPng(out / image)) << image;
    for (const char* csv : {"highpass_response.csv", "lowpass_response.csv"})
        EXPECT_NE(firstLine(out / csv).find("frequency"), std::string::npos) << csv;

    const Sound signal = readSound(out / "test_signal.wav");
    const Sound filtered = readSound(out / "lowpass_filtered.wav");
    // These are assertions, not expectations, because channels[0] is indexed below.
    ASSERT_EQ(signal.channels.size(), 1u);
    ASSERT_GT(signal.frames(), 0);
    EXPECT_EQ(filtered.sampleRate, signal.sampleRate);
    ASSERT_EQ(filtered.channels.size(), 1u);

    // The lowpass at its documented defaults, latency compensated.
    const std::vector<float> kernel = sincKernel({.taps = 171, .pitchKhz = 1.0f, .sampleRate = 44100.0f});
    const auto latency = static_cast<int64_t>(kernel.size() / 2);
    // The first `latency` samples are dropped below, so that many more are computed: latency +
    // frames() less latency leaves frames() samples, the length the filtered file must have.
    const std::vector<float> raw = convolveRaw(kernel, signal.channels[0], latency + signal.frames());
    const std::vector<float> reference(raw.begin() + latency, raw.end());
    ASSERT_EQ(filtered.channels[0].size(), reference.size());
    // Compares bits, not values: even 0.0 against -0.0 would fail. The size check before it keeps
    // memcmp inside both buffers.
    EXPECT_EQ(std::memcmp(filtered.channels[0].data(), reference.data(), reference.size() * sizeof(float)), 0);

    // The patch it ran is sound as written, and runs again from where it lies.
    const auto check = ovmhost({"patch", "check", (out / "lowpass_patch.json").string()});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_NE(check.out.find("no faults; 2 plug-ins from 2 modules, 2 cables, 1 input, 1 output, 44100 Hz"),
              std::string::npos)
        << check.out;
}

TEST(DemoCommand, MissingModulesFailBeforeAnythingIsWritten) {
    ScratchFolder folder;
    const auto out = folder / "demo";
    const auto run = ovmhost({"demo", "-o", out.string(), "--modules", (folder / "nowhere").string()});
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("Tapwell.ovm: no such module file"), std::string::npos) << run.err;
    // Not even the output folder may have been created, let alone a file in it.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace process_test
