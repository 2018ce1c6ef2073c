// processBlock, the pins, the sleep watcher, the host object's record and a
// warmed-up event list allocate nothing. Counted with a replaced global
// operator new in this test binary.
#include <gtest/gtest.h>

#include <cstddef>

#include "allocation_counter.h"
#include "test_plugin.h"


namespace audio_test {
namespace {

TEST(Allocation, CountingSeesAnAllocation) {
    const std::size_t before = ulma_test::allocationCount();
    auto* p = new int(3);
    EXPECT_GT(ulma_test::allocationCount(), before);
    delete p;
}

// Fills `events` with one block's worth of every kind of event.
void busyBlock(ovmhost::BlockEventList& events, int round) {
    const uint8_t blob[16] = {};
    events.clear();
    events.pinValue(0, TestPlugin::kInt, round)
        .announce(0)
        .streaming(4, TestPlugin::kIn, round % 2 == 0)
        .pinValue(4, TestPlugin::kFloat, 0.25f * round)
        .pinValuePointed(9, TestPlugin::kInt, round + 1)
        .pinValue(9, 7, blob, 16)
        .passThrough(20, TestPlugin::kInt)
        .event(33, 105)
        .streaming(40, TestPlugin::kIn, false)
        .pinValue(40, 42, 1)
        .pinValue(70, TestPlugin::kInt, 0);  // beyond the block
}

TEST(Allocation, ProcessingBlocksAllocatesNothing) {
    Harness h;
    h.plugin->chooseSubProcess(TestPlugin::recorder());
    // The plug-in reports from inside the block: streaming with the host's
    // block size, values, and the sleep watcher's request.
    h.plugin->pinsChangedHook = [](TestPlugin& p) {
        p.out.declareStreaming(p.in.streaming);
        p.intPin.announce();
    };
    ovmhost::BlockEventList events;
    busyBlock(events, 0);  // warms the list up

    const std::size_t before = ulma_test::allocationCount();
    for (int round = 0; round < 50; ++round) {
        busyBlock(events, round);
        h.process(64, events, round % 2 ? Table::Plugin : Table::Plugin2);
        h.process(64, nullptr);
        h.process(-3, events);
        if (h.plugin->record.full()) h.plugin->record.clear();
        if (h.host.callLogFull()) h.host.clearCalls();
    }
    const std::size_t during = ulma_test::allocationCount() - before;

    EXPECT_EQ(during, 0);
    EXPECT_GT(h.host.counts().sleepRequests, 0);
    EXPECT_GT(h.host.counts().pinStreamingReports, 0);
    EXPECT_GT(h.host.counts().blockSizeQueries, 0);
    EXPECT_GT(h.host.counts().pinValueReports, 0);
}

}  // namespace
}  // namespace audio_test
