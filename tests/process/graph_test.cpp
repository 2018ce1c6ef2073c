// The graph engine in this process: the order it runs nodes in, cycles,
// the values automation sends, and a patch of two filters of different
// latency meeting at one sink, against the reference with the delays
// applied, allocating nothing once it runs, and computing the same with a
// trace as without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "ovmhost/automation.h"
#include "ovmhost/graph.h"
#include "ovmhost/graph_engine.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_error.h"
#include "ovmhost/process_trace.h"
#include "sinc_reference.h"
#include "sound_files.h"
#include "ulma_test/fixture_paths.h"

namespace process_test {
namespace {

// A plan of `nodes` lowpass objects joined by `cables` (node -> node,
// output pin 3 into input pin 0).
ovmhost::GraphPlan chain(const ovmhost::PluginInfo& plugin, int nodes, const std::vector<std::pair<int, int>>& cables) {
    ovmhost::GraphPlan plan;
    for (int n = 0; n < nodes; ++n) {
        ovmhost::GraphNode node;
        node.label = "node " + std::to_string(n);
        node.plugin = &plugin;
        plan.nodes.push_back(node);
    }
    for (const auto& [from, to] : cables) plan.cables.push_back({{from, 3}, {to, 0}});
    return plan;
}

class Graph : public ::testing::Test {
protected:
    ovmhost::ModuleDocument document_ = ovmhost::loadModuleDocument(ulma_test::kTapwellModule);
    const ovmhost::PluginInfo& lowpass_ = ovmhost::findAudioPlugin(document_, "Orvo Sinc Lowpass Filter");
    const ovmhost::PluginInfo& highpass_ = ovmhost::findAudioPlugin(document_, "Orvo Sinc Highpass Filter");
};

struct OrderCase {
    const char* name;
    int nodes;
    std::vector<std::pair<int, int>> cables;
    std::vector<int32_t> order;  // empty: a cycle
    std::vector<int32_t> cycle;
    std::vector<int32_t> cycleCables;
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

const OrderCase kOrders[] = {
    {"Unjoined", 3, {}, {0, 1, 2}, {}, {}},
    {"ChainBackwards", 3, {{2, 1}, {1, 0}}, {2, 1, 0}, {}, {}},
    {"Diamond", 4, {{3, 1}, {3, 2}, {1, 0}, {2, 0}}, {3, 1, 2, 0}, {}, {}},
    {"FanOutKeepsThePlansOrder", 4, {{0, 3}, {0, 1}, {0, 2}}, {0, 1, 2, 3}, {}, {}},
    {"SelfLoop", 2, {{1, 1}}, {}, {1}, {0}},
    {"TwoNodeCycle", 3, {{0, 1}, {1, 2}, {2, 1}}, {}, {1, 2}, {1, 2}},
    // 1 feeds 2 through cable 2, 2 feeds 1 through cable 1.
    {"CycleBehindAChain", 4, {{3, 2}, {2, 1}, {1, 2}, {0, 3}}, {}, {1, 2}, {2, 1}},
};

class Order : public Graph, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(Order, PutsFeedersFirstOrNamesACycle) {
    const OrderCase& c = GetParam();
    const ovmhost::GraphOrder order = ovmhost::orderNodes(chain(lowpass_, c.nodes, c.cables));
    if (!c.order.empty()) {
        EXPECT_EQ(order.order, c.order);
        EXPECT_TRUE(order.cycle.empty());
    } else {
        EXPECT_EQ(order.cycle, c.cycle);
        EXPECT_EQ(order.cycleCables, c.cycleCables);
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, Order, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST_F(Graph, ACycleIsRefusedNamingItsNodes) {
    try {
        ovmhost::checkPlan(chain(lowpass_, 3, {{0, 1}, {1, 2}, {2, 1}}));
        ADD_FAILURE() << "the cycle went through";
    } catch (const ovmhost::ProcessError& error) {
        EXPECT_STREQ(error.what(), "the cables form a cycle: node 1 -> node 2 -> node 1; a cable may not lead back "
                                   "to where it started");
    }
}

TEST_F(Graph, ACableToAControlPinIsRefused) {
    ovmhost::GraphPlan plan = chain(lowpass_, 2, {});
    plan.cables.push_back({{0, 3}, {1, 2}});
    EXPECT_THROW(ovmhost::checkPlan(plan), ovmhost::ProcessError);
}

struct CursorCase {
    const char* name;
    bool isInt;
    double start;
    std::vector<CurvePoint> points;
    int32_t step;
};

std::ostream& operator<<(std::ostream& out, const CursorCase& c) { return out << c.name; }

const CursorCase kCursors[] = {
    {"FloatRamp", false, 1.0, {{0, 1}, {1000, 8}}, 32},
    {"StartsAtTheStartValue", false, 1.0, {{0, 1}, {100, 1}, {300, 3}}, 7},
    {"StepsAndHolds", false, 2.0, {{50, 2}, {50, 5}, {80, 5}, {80, 1}, {80, 9}, {200, 9}}, 10},
    {"IntRampSendsOnlyChanges", true, 171.0, {{0, 31}, {3000, 101}}, 1},
    {"IntRampDown", true, 0.0, {{10, 20}, {110, -20}}, 3},
    {"StepLongerThanTheRamp", false, 0.0, {{0, 1}, {5, 2}}, 100},
    {"OnePoint", true, 5.0, {{400, 6}}, 32},
};

class Cursor : public Graph, public ::testing::WithParamInterface<CursorCase> {};

// The cursor sends what the plain working-out sends, wherever the blocks
// fall.
TEST_P(Cursor, SendsWhatThePlainScheduleSends) {
    const CursorCase& c = GetParam();
    ovmhost::AutomationLane lane;
    lane.dataType = c.isInt ? ovmhost::PinDataType::Int : ovmhost::PinDataType::Float;
    lane.step = c.step;
    for (const CurvePoint& p : c.points) lane.points.push_back({p.frame, p.value});
    ovmhost::ControlValue start;
    start.dataType = lane.dataType;
    start.intValue = static_cast<int32_t>(c.start);
    start.floatValue = static_cast<float>(c.start);
    const std::vector<SentValue> expected = automationSends(c.points, c.step, c.start, c.isInt);
    for (const int64_t block : {1, 13, 64, 100000}) {
        ovmhost::AutomationCursor cursor(lane, start);
        std::vector<SentValue> got;
        for (int64_t end = block; end <= 5000 + block; end += block) {
            int64_t frame = 0;
            uint32_t bits = 0;
            while (cursor.next(end, frame, bits)) {
                ASSERT_GE(frame, end - block);
                double value = 0.0;
                if (c.isInt) {
                    int32_t v;
                    std::memcpy(&v, &bits, sizeof v);
                    value = v;
                } else {
                    float v;
                    std::memcpy(&v, &bits, sizeof v);
                    value = v;
                }
                got.push_back({frame, value});
            }
        }
        ASSERT_EQ(got.size(), expected.size()) << "blocks of " << block;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, expected[i].frame) << i;
            EXPECT_EQ(got[i].value, expected[i].value) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, Cursor, ::testing::ValuesIn(kCursors),
                         [](const ::testing::TestParamInfo<CursorCase>& info) { return info.param.name; });

// A lowpass of 31 taps (latency 16) and a highpass of 171 (latency 86) in
// parallel from one source, summed at one sink: the lowpass path is
// delayed by 70 frames so both line up, and the sink is 86 late.
TEST_F(Graph, ParallelPathsOfDifferentLatencyLineUpAtTheirSink) {
    const ovmhost::LoadedModule module(ulma_test::kTapwellModule);
    ovmhost::GraphPlan plan;
    plan.sources = 1;
    plan.sinks = 1;
    ovmhost::GraphNode low;
    low.label = "low";
    low.plugin = &lowpass_;
    low.controls = ovmhost::planControls(lowpass_, {{"Taps", "31"}}).values;
    ovmhost::GraphNode high;
    high.label = "high";
    high.plugin = &highpass_;
    high.controls = ovmhost::planControls(highpass_, {}).values;
    plan.nodes = {low, high};
    plan.cables = {{{ovmhost::kOutside, 0}, {0, 0}}, {{ovmhost::kOutside, 0}, {1, 0}},
                   {{0, 3}, {ovmhost::kOutside, 0}}, {{1, 3}, {ovmhost::kOutside, 0}}};
    ovmhost::GraphEngine engine({&module}, plan, {.sampleRate = 44100.0f, .blockSize = 100});

    const std::vector<float> x = testSignal(3000, 9);
    std::vector<float> out;
    int64_t at = 0;
    for (; at < static_cast<int64_t>(x.size()); at += 100) {
        std::copy_n(x.begin() + at, 100, engine.source(0));
        engine.process(100);
        out.insert(out.end(), engine.sink(0), engine.sink(0) + 100);
        if (at == 0) {
            EXPECT_EQ(engine.latency(), 86);
            EXPECT_EQ(engine.nodeLatency(0), 16);
        }
    }
    engine.endSources();
    while (!engine.finished() && at < 10000) {
        engine.process(100);
        out.insert(out.end(), engine.sink(0), engine.sink(0) + 100);
        at += 100;
    }
    ASSERT_TRUE(engine.finished());

    const std::vector<float> lowRaw = convolveRaw(sincKernel({.taps = 31}), x, static_cast<int64_t>(out.size()));
    const std::vector<float> highRaw =
        convolveRaw(sincKernel({.highpass = true}), x, static_cast<int64_t>(out.size()));
    std::vector<float> expected(out.size());
    for (std::size_t t = 0; t < out.size(); ++t) {
        const float delayedLow = t >= 70 ? lowRaw[t - 70] : 0.0f;
        expected[t] = delayedLow + highRaw[t];
    }
    // Up to where the sink falls silent; after it the engine holds the value.
    const int64_t silent = *engine.sinksSilentFrom();
    ASSERT_LE(silent, static_cast<int64_t>(out.size()));
    out.resize(static_cast<std::size_t>(silent));
    expected.resize(static_cast<std::size_t>(silent));
    EXPECT_EQ(firstBitDifference(out, expected), -1);
    // The lowpass stops N + B after the input, and its stop reaches the sink
    // 70 frames later; the highpass's comes at 3000 + 172 + 100.
    EXPECT_EQ(silent, 3000 + 172 + 100);
}

// Once warm, blocks with automation, fan-in and delays allocate nothing.
TEST_F(Graph, AutomatedBlocksAllocateNothing) {
    const ovmhost::LoadedModule module(ulma_test::kTapwellModule);
    ovmhost::GraphPlan plan;
    plan.sources = 1;
    plan.sinks = 2;
    std::vector<std::string> warnings;
    for (const auto* plugin : {&lowpass_, &highpass_}) {
        ovmhost::GraphNode node;
        node.label = plugin->id;
        node.plugin = plugin;
        node.controls = ovmhost::planControls(*plugin, {{"Taps", plugin == &lowpass_ ? "31" : "171"}}).values;
        node.automation.push_back(ovmhost::planAutomation(
            *plugin, ovmhost::parseAutomation("Pitch kHz=0:1,20000:8,20000:2,40000:1"), 44100.0, 16, warnings));
        plan.nodes.push_back(node);
    }
    plan.cables = {{{ovmhost::kOutside, 0}, {0, 0}}, {{0, 3}, {1, 0}}, {{ovmhost::kOutside, 0}, {1, 0}},
                   {{1, 3}, {ovmhost::kOutside, 0}}, {{0, 3}, {ovmhost::kOutside, 1}}};
    ovmhost::GraphEngine engine({&module}, plan, {.sampleRate = 44100.0f, .blockSize = 256});
    const std::vector<float> x = testSignal(256, 3);
    std::copy(x.begin(), x.end(), engine.source(0));
    engine.process(256);
    const std::size_t before = ulma_test::allocationCount();
    for (int block = 0; block < 200; ++block) {
        std::copy(x.begin(), x.end(), engine.source(0));
        engine.process(block % 5 == 0 ? 77 : 256);
    }
    engine.endSources();
    for (int block = 0; block < 20; ++block) engine.process(256);
    EXPECT_EQ(ulma_test::allocationCount() - before, 0u);
}

// What one run of the patch below gave: every block's sink samples as
// bits, where the sinks fell silent, and what the engine counted.
struct RunRecord {
    std::vector<uint32_t> bits;
    std::vector<int64_t> silentFrom;  // per block, -1 while a sink streams
    int64_t pluginCalls = 0;
    int64_t frames = 0;
    bool finished = false;
    std::vector<int64_t> latencyChanges;  // frame of each
    bool untouched = false;
    int64_t strayWrites = 0;  // samples written into memory no longer lent
};

struct SteadyCase {
    int32_t block;
    // The sinks in the caller's memory in runs of seven blocks, the same
    // memory each time, the source in runs of five, lent block by block;
    // their own buffers between the runs.
    bool lend;
    // The filters in a row, the highpass into every sink without delay;
    // otherwise side by side.
    bool chain;
};

class Steady : public Graph, public ::testing::WithParamInterface<SteadyCase> {
protected:
    // Two filters on one source: the lowpass automated and fed to the
    // highpass beside the source (a fan-in with a delay), three sinks (one
    // fed straight by the highpass, two delayed), or in a chain. The source
    // ends inside a block, then the patch runs to sleep.
    RunRecord run(bool traced) {
        const SteadyCase c = GetParam();
        const ovmhost::LoadedModule module(ulma_test::kTapwellModule);
        ovmhost::GraphPlan plan;
        plan.sources = 1;
        plan.sinks = 3;
        std::vector<std::string> warnings;
        ovmhost::GraphNode low;
        low.label = "low";
        low.plugin = &lowpass_;
        low.controls = ovmhost::planControls(lowpass_, {{"Taps", "31"}}).values;
        low.automation.push_back(ovmhost::planAutomation(
            lowpass_, ovmhost::parseAutomation("Pitch kHz=0:1,700:8,700:2,1900:5,2600:1"), 44100.0, 16, warnings));
        ovmhost::GraphNode high;
        high.label = "high";
        high.plugin = &highpass_;
        high.controls = ovmhost::planControls(highpass_, {{"Taps", "11"}}).values;
        plan.nodes = {low, high};
        if (c.chain) {
            plan.cables = {{{ovmhost::kOutside, 0}, {0, 0}}, {{0, 3}, {1, 0}}, {{1, 3}, {ovmhost::kOutside, 0}},
                           {{1, 3}, {ovmhost::kOutside, 1}}, {{1, 3}, {ovmhost::kOutside, 2}}};
        } else {
            plan.cables = {{{ovmhost::kOutside, 0}, {0, 0}}, {{0, 3}, {1, 0}}, {{ovmhost::kOutside, 0}, {1, 0}},
                           {{1, 3}, {ovmhost::kOutside, 0}}, {{0, 3}, {ovmhost::kOutside, 1}},
                           {{ovmhost::kOutside, 0}, {ovmhost::kOutside, 2}}};
        }
        ovmhost::ProcessTrace trace("steady", {{"low", &lowpass_}, {"high", &highpass_}}, 44100.0f, c.block,
                                    [](std::string_view) {});
        ovmhost::GraphEngine engine({&module}, plan,
                                    {.sampleRate = 44100.0f, .blockSize = c.block, .trace = traced ? &trace : nullptr});

        constexpr int64_t kLength = 4321;
        const std::vector<float> x = testSignal(kLength + 512, 5);
        // Each sink's block 16-byte aligned and followed by room a plug-in
        // may store into.
        const auto stride = static_cast<std::size_t>((c.block + 8 + 3) / 4 * 4);
        std::vector<float> lent(3 * stride);
        RunRecord record;
        int64_t blocks = 0;
        const auto lending = [&](int64_t run) { return c.lend && blocks / run % 2 == 1; };
        constexpr float kUnlent = 12345.0f;
        const auto block = [&](int32_t n) {
            const bool lendsSinks = lending(7);
            if (!lendsSinks) std::fill(lent.begin(), lent.end(), kUnlent);
            for (int32_t k = 0; k < 3; ++k)
                engine.lendSink(k, lendsSinks ? lent.data() + static_cast<std::size_t>(k) * stride : nullptr);
            engine.process(n);
            if (!lendsSinks) record.strayWrites += std::count_if(lent.begin(), lent.end(), [&](float v) { return v != kUnlent; });
            ++blocks;
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t i = 0; i < n; ++i) {
                    uint32_t v;
                    std::memcpy(&v, engine.sink(k) + i, sizeof v);
                    record.bits.push_back(v);
                }
            record.silentFrom.push_back(engine.sinksSilentFrom().value_or(-1));
        };
        engine.endSource(0, kLength);
        for (int64_t at = 0; at < kLength; at += c.block) {
            if (lending(5)) {
                engine.lendSource(0, x.data() + at);
            } else {
                engine.lendSource(0, nullptr);
                std::copy_n(x.begin() + at, c.block, engine.source(0));
            }
            block(c.block);
        }
        engine.lendSource(0, nullptr);
        engine.endSources();
        for (int guard = 0; !engine.finished() && guard < 8000 / c.block + 40; ++guard) block(c.block);
        record.pluginCalls = engine.pluginCalls();
        record.frames = engine.framesProcessed();
        record.finished = engine.finished();
        for (const ovmhost::LatencyChange& change : engine.latencyChanges()) record.latencyChanges.push_back(change.frame);
        record.untouched = engine.untouchedOutput().has_value();
        return record;
    }
};

// A trace makes the engine take its full path through every block; without
// one, blocks in which nothing changes take a shorter one. Both must give
// the same samples, silences, sleeps and calls.
TEST_P(Steady, BlocksComputeTheSameWithATraceAsWithout) {
    const RunRecord plain = run(false);
    const RunRecord traced = run(true);
    ASSERT_TRUE(traced.finished);
    EXPECT_TRUE(plain.finished);
    EXPECT_EQ(plain.frames, traced.frames);
    EXPECT_EQ(plain.pluginCalls, traced.pluginCalls);
    EXPECT_EQ(plain.silentFrom, traced.silentFrom);
    EXPECT_EQ(plain.latencyChanges, traced.latencyChanges);
    EXPECT_EQ(plain.untouched, traced.untouched);
    EXPECT_EQ(plain.strayWrites, 0);
    EXPECT_EQ(traced.strayWrites, 0);
    ASSERT_EQ(plain.bits.size(), traced.bits.size());
    const auto diff = std::mismatch(plain.bits.begin(), plain.bits.end(), traced.bits.begin());
    EXPECT_EQ(diff.first - plain.bits.begin(), static_cast<std::ptrdiff_t>(plain.bits.size()))
        << "first difference at sample " << diff.first - plain.bits.begin();
    // The run saw what it is meant to: sound, automation, then sleep.
    EXPECT_GT(*std::max_element(plain.silentFrom.begin(), plain.silentFrom.end()), 4321);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Steady,
                         ::testing::Values(SteadyCase{1, false, false}, SteadyCase{5, false, false},
                                           SteadyCase{32, false, false}, SteadyCase{100, false, false},
                                           SteadyCase{256, false, false}, SteadyCase{33, true, false},
                                           SteadyCase{256, true, false}, SteadyCase{1, false, true},
                                           SteadyCase{7, true, true}, SteadyCase{32, true, true}),
                         [](const auto& info) {
                             return "block" + std::to_string(info.param.block) + (info.param.lend ? "Lent" : "Copied") +
                                    (info.param.chain ? "Chain" : "Fan");
                         });

}  // namespace
}  // namespace process_test
