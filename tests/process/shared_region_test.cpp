// The memory a file job shares with its module's process, kept from one job
// to the next: a region given back is taken again with what it held, the
// child it is handed to shares it, and a job that gets a region another job
// used writes the same bytes as one that gets a fresh one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "ovmhost/file_job.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

using ovmhost::ChildActivity;
using ovmhost::ChildLink;
using ovmhost::IsolatedChild;
using ovmhost::SharedRegion;

// A size no other test asks for, so that the pool's best fit is this test's.
constexpr std::size_t kOddSize = (std::size_t{24} << 20) + 12345;

TEST(SharedRegion, AGivenBackRegionIsTakenAgainWithWhatItHeld) {
    void* first = nullptr;
    {
        SharedRegion region(kOddSize);
        ASSERT_GE(region.size(), kOddSize);
        first = region.data();
        auto* bytes = static_cast<unsigned char*>(region.data());
        std::memset(bytes, 0x5A, region.size());
    }
    SharedRegion again(kOddSize);
    EXPECT_EQ(again.data(), first);
    EXPECT_FALSE(again.fresh());
    const auto* bytes = static_cast<const unsigned char*>(again.data());
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[kOddSize - 1], 0x5A);
    // Taken while the first is out: another one, fresh and zeroed.
    SharedRegion other(kOddSize);
    EXPECT_NE(other.data(), again.data());
    EXPECT_TRUE(other.fresh());
    EXPECT_EQ(static_cast<const unsigned char*>(other.data())[kOddSize - 1], 0);
}

// What the test's child finds, in the first bytes after the activity record.
struct Findings {
    int32_t sawParentValue = 0;
    int32_t reply = 0;
};

TEST(SharedRegion, TheChildItIsHandedToSharesIt) {
    constexpr std::size_t kBytes = 1 << 20;
    // Twice: fresh, then taken again from the pool with the first child's reply.
    for (int round = 0; round < 2; ++round) {
        SharedRegion region(kBytes);
        if (round == 1) {
            EXPECT_FALSE(region.fresh());
        }
        auto* activity = new (region.data()) ChildActivity;
        auto* findings = new (static_cast<char*>(region.data()) + sizeof(ChildActivity)) Findings;
        auto* last = static_cast<int32_t*>(region.data()) + kBytes / 4 - 1;  // on the last page
        *last = 1234 + round;
        {
            IsolatedChild child(
                "test", *activity,
                [&](ChildLink&) {
                    findings->sawParentValue = *last;
                    findings->reply = 42 + round;
                    return 0;
                },
                ovmhost::Isolation::Process, &region);
            ASSERT_TRUE(child.wait().succeeded());
        }
        EXPECT_EQ(findings->sawParentValue, 1234 + round);
        EXPECT_EQ(findings->reply, 42 + round);
    }
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void runJob(const ScratchFolder& folder, const std::string& input, const std::string& output, int32_t block) {
    ovmhost::FileJob job;
    job.moduleFile = ulma_test::kTapwellModule;
    job.pluginId = kLowpass;
    job.blockSize = block;
    job.inputs = {folder / input};
    job.outputs = {folder / output};
    ovmhost::FileProcessor(job).run();
}

// A plug-in that writes only half of each block's output: the other half
// shows the shared memory, which is what a fresh region holds, whichever
// job had the region before.
TEST(SharedRegion, AnOutputLeftPartlyUnwrittenDoesNotShowThePreviousJob) {
    ScratchFolder folder;
    Sound sound;
    sound.channels.push_back(testSignal(200000, 5u));
    writeSound(folder / "in.wav", sound);
    const auto halfWritten = [&](const std::string& output) {
        ovmhost::FileJob job;
        job.moduleFile = ulma_test::kFaultyPluginModule;
        job.pluginId = "Ulma Test Faulty";
        job.settings = {ovmhost::parsePinSetting("Fault=5"), ovmhost::parsePinSetting("At frame=1000")};
        job.inputs = {folder / "in.wav"};
        job.outputs = {folder / output};
        ovmhost::FileProcessor(job).run();
        return contents(folder / output);
    };
    const std::string fresh = halfWritten("fresh.wav");
    runJob(folder, "in.wav", "filtered.wav", 256);  // leaves its samples in the region
    EXPECT_EQ(halfWritten("after.wav"), fresh);
}

// Each job runs after others that left their samples in the kept regions:
// longer and shorter, wider and narrower, and one that ends short of a chunk
// (its planes' last frames are the previous job's unless cleared).
TEST(SharedRegion, AJobInAUsedRegionWritesWhatItWritesInAFreshOne) {
    ScratchFolder folder;
    struct Input {
        const char* name;
        int channels;
        int64_t frames;
    };
    const Input inputs[] = {{"long.wav", 1, 3 * 131072 + 5}, {"short.wav", 1, 1001},
                            {"stereo.wav", 2, 70001},       {"eight.wav", 8, 20000}};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        Sound sound;
        for (int c = 0; c < inputs[i].channels; ++c)
            sound.channels.push_back(testSignal(inputs[i].frames, 11u + static_cast<uint32_t>(i * 8 + c)));
        writeSound(folder / inputs[i].name, sound);
    }
    // The first round's outputs, then the same jobs in other orders, each
    // with the others' leftovers; a job whose input is a single frame short
    // of a block reads beyond it.
    std::vector<std::string> first;
    for (const Input& input : inputs) {
        runJob(folder, input.name, std::string("first-") + input.name, 256);
        first.push_back(contents(folder / (std::string("first-") + input.name)));
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < std::size(inputs); ++k) {
            const std::size_t i = round == 0 ? std::size(inputs) - 1 - k : (k * 3) % std::size(inputs);
            const std::string name = "again-" + std::to_string(round) + "-" + inputs[i].name;
            runJob(folder, inputs[i].name, name, 256);
            EXPECT_EQ(contents(folder / name), first[i]) << name;
        }
    }
}

}  // namespace
}  // namespace process_test
