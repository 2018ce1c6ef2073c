// Nothing on the filters' audio path allocates: not the convolution of
// sub-blocks longer than the history's room, not the events that choose a
// sub-process again, not the tail. Its own binary: the replaced operator new
// counts every allocation made while a block is processed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "filter_rig.h"

namespace {
int gAllocations = 0;
bool gCounting = false;
void countAround(bool entering) { gCounting = entering; }
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting) ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
        EXPECT_EQ(0, gAllocations) << (filter == Filter::lowpass ? "lowpass" : "highpass");
        EXPECT_FALSE(rig.sleepBlocks.empty());
        rig.aroundProcess = nullptr;
    }
}

}  // namespace
