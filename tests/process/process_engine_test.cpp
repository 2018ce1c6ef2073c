// The processing engine driving Tapwell's filters in-process: the steady
// state allocates nothing, a sleeping plug-in is not called, and the host
// answers what the engine was set up with. Allocations are counted with a
// replaced global operator new in this test binary.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "allocation_counter.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_engine.h"
#include "sound_files.h"
#include "ulma_test/fixture_paths.h"


namespace process_test {
namespace {

class Engine : public ::testing::Test {
protected:
    Engine()
        : document_(ovmhost::loadModuleDocument(ulma_test::kTapwellModule)),
          module_(ulma_test::kTapwellModule),
          plugin_(ovmhost::findAudioPlugin(document_, "Orvo Sinc Lowpass Filter")) {}

    ovmhost::EngineSetup setup(int32_t channels, int32_t block) const {
        ovmhost::EngineSetup s;
        s.sampleRate = 48000.0f;
        s.blockSize = block;
        s.channels = channels;
        s.controls = ovmhost::planControls(plugin_, {}).values;
        return s;
    }

    // One block of input on every channel.
    static void feed(ovmhost::ProcessEngine& engine, const std::vector<float>& signal, int64_t at, int32_t frames) {
        for (int32_t c = 0; c < engine.channels(); ++c)
            for (int32_t i = 0; i < frames; ++i)
                engine.input(c)[i] = signal[static_cast<std::size_t>((at + i + 37 * c) % signal.size())];
    }

    ovmhost::ModuleDocument document_;
    ovmhost::LoadedModule module_;
    const ovmhost::PluginInfo& plugin_;
};

TEST_F(Engine, SteadyStateAndTailAllocateNothing) {
    ovmhost::ProcessEngine engine(module_, plugin_, setup(2, 256));
    const std::vector<float> signal = testSignal(4096, 1);
    feed(engine, signal, 0, 256);
    engine.process(256);  // the first block designs the kernel, which allocates

    const std::size_t before = ulma_test::allocationCount();
    int64_t at = 256;
    for (int block = 0; block < 200; ++block, at += 256) {
        feed(engine, signal, at, 256);
        engine.process(block % 7 == 0 ? 100 : 256);
    }
    engine.endInput();
    for (int block = 0; block < 10; ++block) engine.process(256);
    EXPECT_EQ(ulma_test::allocationCount() - before, 0u);
    EXPECT_TRUE(engine.finished());
}

TEST_F(Engine, SleepingPluginIsNotCalledAndHoldsSilence) {
    ovmhost::ProcessEngine engine(module_, plugin_, setup(1, 64));
    const std::vector<float> signal = testSignal(1024, 2);
    for (int64_t at = 0; at < 1024; at += 64) {
        feed(engine, signal, at, 64);
        engine.process(64);
    }
    EXPECT_EQ(engine.host(0).latency(), 86);
    EXPECT_FALSE(engine.outputsSilentFrom().has_value());
    engine.endInput();

    int blocks = 0;
    while (!engine.finished() && blocks < 100) {
        engine.process(64);
        ++blocks;
    }
    ASSERT_TRUE(engine.finished());
    // Silent N + B frames after the block that ended the input.
    EXPECT_EQ(engine.outputsSilentFrom(), 1024 + 172 + 64);
    EXPECT_EQ(engine.host(0).counts().sleepRequests, 1);

    const int64_t calls = engine.pluginCalls();
    for (int block = 0; block < 20; ++block) {
        engine.process(64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(engine.output(0)[i], 0.0f);
    }
    EXPECT_EQ(engine.pluginCalls(), calls);
    EXPECT_EQ(engine.host(0).counts().sleepRequests, 1);
}

TEST_F(Engine, HostAnswersTheSetup) {
    ovmhost::ProcessEngine engine(module_, plugin_, setup(3, 100));
    feed(engine, testSignal(100, 3), 0, 100);
    engine.process(100);
    for (int32_t c = 0; c < 3; ++c) {
        const ovmhost::AudioHost& host = engine.host(c);
        EXPECT_EQ(host.blockSize(), 100);
        EXPECT_EQ(host.sampleRate(), 48000.0f);
        EXPECT_GE(host.counts().blockSizeQueries, 1);
        EXPECT_GE(host.counts().sampleRateQueries, 1);
        EXPECT_TRUE(host.pin(3).streaming) << "the output streams once the input does";
    }
    // Each object's block of 0 frames with the first events, then the block of sound.
    EXPECT_EQ(engine.pluginCalls(), 6);
}

// The plug-in may store up to three samples behind the block, never past
// the 16-byte boundary that follows; the buffers leave that room whatever
// the block size.
TEST(PinBuffer, LeavesRoomToTheNextBoundary) {
    for (int32_t frames : {1, 2, 3, 4, 5, 63, 64, 100, 255, 256}) {
        const ovmhost::PinBuffer buffer(frames, true);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 64, 0u);
        EXPECT_GE(buffer.capacity(), static_cast<std::size_t>(frames) + 3) << frames;
        EXPECT_EQ(buffer.capacity() % 4, 0u) << frames;
    }
}

TEST_F(Engine, RefusesASetupOutOfRange) {
    for (const auto& [channels, block] : {std::pair{0, 256}, std::pair{1, 0}, std::pair{1, ovmhost::kMaxBlockSize + 1}})
        EXPECT_THROW(ovmhost::ProcessEngine(module_, plugin_, setup(channels, block)), std::runtime_error)
            << channels << " channels, block " << block;
}

}  // namespace
}  // namespace process_test
