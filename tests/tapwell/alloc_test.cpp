// Nothing on the filters' audio path allocates: not the convolution of
// sub-blocks longer than the history's room, not the events that choose a
// sub-process again, not the tail. Its own binary: the replaced operator new
// counts every allocation made while a block is processed.
#include <gtest/gtest.h>

#include <vector>

#include "allocation_counter.h"
#include "filter_rig.h"

namespace {
// Only what processBlock allocates counts: the rig builds its event lists
// between blocks.
std::size_t gAllocations = 0;
std::size_t gCountAtEntry = 0;
void countAround(bool entering) {
    if (entering)
        gCountAtEntry = ulma_test::allocationCount();
    else
        gAllocations += ulma_test::allocationCount() - gCountAtEntry;
}
}  // namespace

namespace {

using tapwell_test::Filter;
using tapwell_test::Rig;
using tapwell_test::RigConfig;

TEST(AudioPath, AllocatesNothingAfterTheDesign) {
    for (const Filter filter : {Filter::lowpass, Filter::highpass}) {
        RigConfig config;
        config.filter = filter;
        config.blockSize = 64;       // reported
        config.framesPerBlock = 1000;  // longer than the history's room: filtered in pieces
        Rig rig(config);
        rig.design(171, 1.0f);
        rig.run(std::vector<float>(1000, 0.25f));  // the design may allocate

        rig.aroundProcess = &countAround;
        gAllocations = 0;
        rig.streaming(1500, true);  // chooses the sub-process again, no redesign
        rig.cut(2100);
        rig.streaming(3300, false);  // the tail runs out and the filter sleeps
        rig.run(std::vector<float>(8000, 0.5f));
        EXPECT_EQ(0u, gAllocations) << (filter == Filter::lowpass ? "lowpass" : "highpass");
        EXPECT_FALSE(rig.sleepBlocks.empty());
        rig.aroundProcess = nullptr;
    }
}

TEST(Design, ArraysThatCannotBeAllocatedLeaveASilentFilterThatReportsNoDelay) {
    Rig rig;
    rig.design(171, 1.0f);
    rig.run(std::vector<float>(256, 0.5f));
    ASSERT_EQ(86, rig.host.latency().value_or(-1));

    // 8000 taps: a kernel of 32 kB, which the allocator grants, and a
    // history of at least 100 kB (its split streams; with rows several
    // hundred), which it refuses.
    rig.taps(300, 8000);
    ulma_test::failAllocationsFrom(64 << 10);
    const std::vector<float> out = rig.run(std::vector<float>(512, 0.5f));
    ulma_test::failAllocationsFrom(0);

    EXPECT_EQ(0, rig.host.latency().value_or(-1));
    for (std::size_t t = 300 - 256; t < out.size(); ++t) ASSERT_EQ(0.0f, out[t]) << t;
}

}  // namespace
