// The block processor: splitting at event offsets, the three passes of a
// group, the streaming count and its two states, the sleep watcher, and
// input outside the host's contract.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "test_plugin.h"

namespace audio_test {
namespace {

using audio_test::PrintTo;

using K = Call::Kind;

constexpr int32_t kValue = ulma::EVENT_PIN_VALUE;
constexpr int32_t kOn = ulma::EVENT_STREAMING_ON;
constexpr int32_t kOff = ulma::EVENT_STREAMING_OFF;
constexpr int32_t kPass = ulma::EVENT_PIN_PASS_THROUGH;
constexpr int32_t kAnnounce = ulma::EVENT_ANNOUNCE;

// An event as a case lists it; values go to the int pin.
struct Ev {
    // Passed on as written: cases give negative offsets, offsets past the block and offsets that
    // go backwards.
    int32_t offset;
    // A plain int32_t rather than an enumeration, so that a row can also carry a number that is
    // none of the kinds above, such as 105.
    int32_t kind;
    // The default lets a row that only needs to cut the block stop after its kind, as {16, kPass}
    // does.
    int32_t pin = TestPlugin::kInt;
    // Read only for kValue rows; build drops it for the other kinds.
    int32_t value = 0;
};

// Clears the list first, so one list can serve several blocks in a row, and appends the rows in
// the order given without sorting them: the out-of-order cases depend on that. A kValue row goes
// through pinValue because it carries a payload; the other kinds need only offset, kind and pin.
void build(ovmhost::BlockEventList& list, const std::vector<Ev>& events) {
    list.clear();
    for (const Ev& e : events) {
        if (e.kind == kValue) list.pinValue(e.offset, e.pin, e.value);
        else list.event(e.offset, e.kind, e.pin);
    }
}

// Every sub-process call stays inside the block.
void expectInsideBlock(const std::vector<Call>& calls, int32_t sampleFrames) {
    // A negative frame count is held to an empty block, so with -5 frames the only call that
    // passes is one of 0 frames at position 0.
    const int32_t frames = sampleFrames > 0 ? sampleFrames : 0;
    for (const Call& c : calls) {
        if (c.kind != K::SubProcess) continue;
        EXPECT_GE(c.frames, 0) << c;
        EXPECT_GE(c.position, 0) << c;
        EXPECT_LE(c.position + c.frames, frames) << c;
    }
}

// One block and what the splitting must make of it. The third argument of subProcess in the
// expected calls is the lastSegment flag seen by that call, so a case checks where the cuts fall
// and also whether the plug-in was told that no further segment follows.
struct SplitCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    int32_t frames;
    std::vector<Ev> events;
    std::vector<Call> expected;  // sub-process and onPinsChanged calls
    // The int pin's value after the block. It stays 0 where the event was not dispatched or was
    // meant for another pin, which tells a dropped event from one that arrived late.
    int32_t intValueAfter = 0;
};

// An event left in the list keeps lastSegment false even if it lies past the block: offset 64 or
// 100 in 64 frames gives subProcess(64, 0, false), and events listed behind it are not dispatched
// either. An offset below the current position is dispatched at that position, as a group of its
// own: offsets 30, 10, 10, 40 give three pinsChanged(30), then 10 frames, then pinsChanged(40).
// With a negative frame count, events at 3 and 9 instead form one group at 0, so onPinsChanged
// runs once and the later value, 8, stays.
std::vector<SplitCase> splitCases() {
    return {
        {"NoEvents", 64, {}, {subProcess(64, 0, true)}},
        {"OneEventAtZero", 64, {{0, kValue, TestPlugin::kInt, 3}}, {pinsChanged(0), subProcess(64, 0, true)}, 3},
        {"EventAtZeroThenALaterOne",
         64,
         {{0, kValue, TestPlugin::kInt, 1}, {32, kValue, TestPlugin::kInt, 2}},
         {pinsChanged(0), subProcess(32, 0, false), pinsChanged(32), subProcess(32, 32, true)},
         2},
        {"TwoGroups",
         64,
         {{10, kValue, TestPlugin::kInt, 1}, {10, kValue, TestPlugin::kInt, 2}, {20, kValue, TestPlugin::kInt, 3}},
         {subProcess(10, 0, false), pinsChanged(10), subProcess(10, 10, false), pinsChanged(20),
          subProcess(44, 20, true)},
         3},
        {"EventAtSampleFramesIsNotDispatched", 64, {{64, kValue, TestPlugin::kInt, 5}}, {subProcess(64, 0, false)}},
        {"EventBeforeBlockPositionIsDispatchedThere",
         64,
         {{20, kValue, TestPlugin::kInt, 1}, {10, kValue, TestPlugin::kInt, 2}},
         {subProcess(20, 0, false), pinsChanged(20), pinsChanged(20), subProcess(44, 20, true)},
         2},
        {"UnknownKindCutsTheBlockOnly", 64, {{30, 105}}, {subProcess(30, 0, false), subProcess(34, 30, true)}},
        {"PassThroughCausesNoPinsChanged", 64, {{16, kPass}}, {subProcess(16, 0, false), subProcess(48, 16, true)}},
        {"UnregisteredPinStillCountsAsAChange",
         64,
         {{8, kValue, 9, 1}},
         {subProcess(8, 0, false), pinsChanged(8), subProcess(56, 8, true)}},
        {"LastEventAtTheEndOfTheBlock",
         64,
         {{63, kValue, TestPlugin::kInt, 4}},
         {subProcess(63, 0, false), pinsChanged(63), subProcess(1, 63, true)},
         4},
        // Outside the host's contract.
        {"OffsetBeyondTheBlockEndsIt", 64, {{100, kValue, TestPlugin::kInt, 5}}, {subProcess(64, 0, false)}},
        {"OffsetBeyondTheBlockAfterAGroup",
         64,
         {{10, kValue, TestPlugin::kInt, 1}, {100, kValue, TestPlugin::kInt, 5}},
         {subProcess(10, 0, false), pinsChanged(10), subProcess(54, 10, false)},
         1},
        {"LargestOffset", 64, {{INT32_MAX, kValue, TestPlugin::kInt, 5}}, {subProcess(64, 0, false)}},
        {"NegativeOffsetIsDispatchedAtZero",
         64,
         {{-5, kValue, TestPlugin::kInt, 6}},
         {pinsChanged(0), subProcess(64, 0, true)},
         6},
        {"SmallestOffset", 64, {{INT32_MIN, kValue, TestPlugin::kInt, 6}}, {pinsChanged(0), subProcess(64, 0, true)}, 6},
        {"OutOfOrderEventsEachDispatchedAtThePosition",
         64,
         {{30, kValue, TestPlugin::kInt, 1},
          {10, kValue, TestPlugin::kInt, 2},
          {10, kValue, TestPlugin::kInt, 3},
          {40, kValue, TestPlugin::kInt, 4}},
         {subProcess(30, 0, false), pinsChanged(30), pinsChanged(30), pinsChanged(30), subProcess(10, 30, false),
          pinsChanged(40), subProcess(24, 40, true)},
         4},
        {"OutOfOrderAfterTheEnd",
         64,
         {{10, kValue, TestPlugin::kInt, 1}, {64, kValue, TestPlugin::kInt, 2}, {5, kValue, TestPlugin::kInt, 3}},
         {subProcess(10, 0, false), pinsChanged(10), subProcess(54, 10, false)},
         1},
        {"ZeroFrames", 0, {}, {subProcess(0, 0, true)}},
        {"ZeroFramesEventAtZero", 0, {{0, kValue, TestPlugin::kInt, 7}}, {pinsChanged(0), subProcess(0, 0, true)}, 7},
        {"NegativeFrames", -5, {}, {subProcess(0, 0, true)}},
        {"NegativeFramesOneLaterEvent", -5, {{3, kValue, TestPlugin::kInt, 7}}, {pinsChanged(0), subProcess(0, 0, true)}, 7},
        {"NegativeFramesEventsAreDispatchedAtZero",
         -5,
         {{3, kValue, TestPlugin::kInt, 7}, {9, kValue, TestPlugin::kInt, 8}},
         {pinsChanged(0), subProcess(0, 0, true)},
         8},
        {"SmallestFrameCount", INT32_MIN, {{0, kValue, TestPlugin::kInt, 7}}, {pinsChanged(0), subProcess(0, 0, true)}, 7},
    };
}

// Each case is paired with each of the two interface tables, since both entry points must split a
// block alike. The parameterised tests are listed under Cases/BlockSplitting; the plain TESTs
// further down share the bare suite name but do not use this class.
class BlockSplitting : public ::testing::TestWithParam<std::tuple<SplitCase, Table>> {};

TEST_P(BlockSplitting, SubProcessCallsAndGroups) {
    const auto& [c, table] = GetParam();
    Harness h;
    // With a pin streaming, the chosen sub-process runs directly. In the watched state the sleep
    // watcher would stand in between, cutting the runs by its countdown and asking for sleep.
    h.makeDirect();
    ovmhost::BlockEventList events;
    build(events, c.events);

    h.process(c.frames, events, table);

    const auto calls = h.plugin->record.only({K::SubProcess, K::PinsChanged});
    // The updated bits are covered by the pin tests.
    std::vector<Call> seen = calls;
    // The expected calls are built with no updated bits, so the recorded ones are cleared before
    // the comparison; otherwise each onPinsChanged entry would differ.
    for (Call& call : seen) call.updated = 0;
    EXPECT_EQ(seen, c.expected);
    // Checked apart from the expected list, so that a wrong number typed into a case cannot let a
    // call past the end of the buffers go through.
    expectInsideBlock(calls, c.frames);
    EXPECT_EQ(h.plugin->intPin.value, c.intValueAfter);
    // True again after the block, even where the last call saw false because an event past the end
    // was still pending.
    EXPECT_TRUE(h.plugin->lastSegment);
    EXPECT_EQ(h.host.counts().sleepRequests, 0);
}

// The product of cases and tables. The table's printed name is appended to the case's, since two
// tests with the same name in one instantiation are refused by GoogleTest.
INSTANTIATE_TEST_SUITE_P(Cases, BlockSplitting,
                         ::testing::Combine(::testing::ValuesIn(splitCases()),
                                            ::testing::Values(Table::Plugin, Table::Plugin2)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    ::testing::PrintToString(std::get<1>(info.param));
                         });

// Pass-through events cut the block without an onPinsChanged call, so only the position moves: to
// 10, then to 40. It is left there when the block ends, and the next block has to start from 0 by
// itself; otherwise its call would be placed at 40.
TEST(BlockSplitting, BlockPositionStaysAtTheLastGroupUntilTheNextBlock) {
    Harness h;
    h.makeDirect();
    ovmhost::BlockEventList events;
    build(events, {{10, kPass}, {40, kPass}});
    h.process(64, events);
    EXPECT_EQ(h.plugin->blockPosition, 40);
    h.process(64, nullptr);
    EXPECT_EQ(h.plugin->record.all().back(), subProcess(64, 0, true));
}

// A plug-in that moves blockPosition while a group is dispatched does not
// move the sub-block after it, whichever way the block's events are laid out.
TEST(BlockSplitting, APinChangeThatMovesBlockPositionLeavesTheSubBlocksInPlace) {
    // A single event at 0, one before the block, a group of two and a cut in mid-block: a lone
    // event and a larger group may be handled by different paths, so each layout is tried.
    const std::vector<std::vector<Ev>> layouts = {
        {{0, kValue, TestPlugin::kInt, 1}},
        {{-3, kValue, TestPlugin::kInt, 1}},
        {{0, kValue, TestPlugin::kInt, 1}, {0, kValue, TestPlugin::kFloat, 2}},
        {{16, kValue, TestPlugin::kInt, 1}},
    };
    for (const auto& layout : layouts) {
        Harness h;
        h.makeDirect();
        h.plugin->pinsChangedHook = [](TestPlugin& p) { p.blockPosition = 50; };
        h.clearRecords();
        ovmhost::BlockEventList events;
        build(events, layout);
        h.process(64, events);
        // The position where the group is dispatched: -3 counts as 0, so the sub-block is 64
        // frames at 0, while 16 leaves 48 frames at 16. The hook's 50 must show up in neither.
        const int32_t at = layout[0].offset > 0 ? layout[0].offset : 0;
        EXPECT_EQ(h.plugin->record.only({K::SubProcess}).back(), subProcess(64 - at, at, true))
            << "first event at " << layout[0].offset;
    }
}

// The three passes over one group.
struct PassCase {
    const char* name;
    std::vector<Ev> events;
    std::vector<Call> expected;  // pin entries, announceOutputs and onPinsChanged
};

// Within a group all BeforeEvent calls come first, then all OnEvent calls, then onPinsChanged at
// most once, then all AfterEvent calls. An announce event is answered in the second pass, in its
// place in the list: in AnnounceThenValue the value's BeforeEvent therefore precedes announced()
// although the announcement is listed first. An index with no pin behind it, 42 or -1, gets no pin
// calls, yet a value or streaming event for it still brings onPinsChanged; a pass-through event
// does not.
std::vector<PassCase> passCases() {
    const int32_t in = TestPlugin::kIn, i = TestPlugin::kInt, f = TestPlugin::kFloat;
    return {
        {"AnnounceThenValue",
         {{0, kAnnounce}, {0, kValue, i, 1}},
         {pinCall(K::BeforeEvent, i, kValue), announced(), pinCall(K::OnEvent, i, kValue), pinsChanged(0),
          pinCall(K::AfterEvent, i, kValue)}},
        {"PassThroughAlone",
         {{0, kPass, i}},
         {pinCall(K::BeforeEvent, i, kPass), pinCall(K::OnEvent, i, kPass), pinCall(K::AfterEvent, i, kPass)}},
        {"UnknownKindAlone", {{30, 105, i}}, {}},
        {"StreamingAndValue",
         {{0, kOn, in}, {0, kValue, f, 1}},
         {pinCall(K::BeforeEvent, in, kOn), pinCall(K::BeforeEvent, f, kValue), pinCall(K::OnEvent, in, kOn),
          pinCall(K::OnEvent, f, kValue), pinsChanged(0), pinCall(K::AfterEvent, in, kOn),
          pinCall(K::AfterEvent, f, kValue)}},
        {"UnregisteredPins", {{0, kPass, 42}, {0, kOff, 42}}, {pinsChanged(0)}},
        {"AnnounceAlone", {{0, kAnnounce}}, {announced()}},
        // Groups of one take a path of their own.
        {"ValueAlone",
         {{0, kValue, i, 1}},
         {pinCall(K::BeforeEvent, i, kValue), pinCall(K::OnEvent, i, kValue), pinsChanged(0),
          pinCall(K::AfterEvent, i, kValue)}},
        {"StreamingOffAlone",
         {{8, kOff, in}},
         {pinCall(K::BeforeEvent, in, kOff), pinCall(K::OnEvent, in, kOff), pinsChanged(8),
          pinCall(K::AfterEvent, in, kOff)}},
        {"ValueForAnAudioPinAlone",
         {{0, kValue, in, 1}},
         {pinCall(K::BeforeEvent, in, kValue), pinCall(K::OnEvent, in, kValue), pinsChanged(0),
          pinCall(K::AfterEvent, in, kValue)}},
        {"UnregisteredValueAlone", {{0, kValue, 42, 1}}, {pinsChanged(0)}},
        {"NegativeIndexAlone", {{0, kOn, -1}}, {pinsChanged(0)}},
    };
}

class GroupPasses : public ::testing::TestWithParam<PassCase> {};

// The harness is left in its fresh, watched state: the passes over the pins do not depend on
// scheduling, and sub-process calls are filtered out of the record.
TEST_P(GroupPasses, RunInOrder) {
    const PassCase c = GetParam();
    Harness h;
    ovmhost::BlockEventList events;
    build(events, c.events);
    h.process(64, events);
    auto calls = h.plugin->record.only({K::BeforeEvent, K::OnEvent, K::AfterEvent, K::Announce, K::PinsChanged});
    for (Call& call : calls) call.updated = 0;
    EXPECT_EQ(calls, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupPasses, ::testing::ValuesIn(passCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The mask has bit p set for pin p. The first group marks the stream and the float pin; the group
// at 20 must show the int pin alone, which holds only if the first group's flags were cleared
// after its onPinsChanged call.
TEST(GroupPasses, UpdatedFlagsSpanTheGroupOnly) {
    Harness h;
    ovmhost::BlockEventList events;
    events.streaming(0, TestPlugin::kIn, true).pinValue(0, TestPlugin::kFloat, 2.5f).pinValue(20, TestPlugin::kInt, 3);
    h.process(64, events);
    const auto changed = h.plugin->record.only({K::PinsChanged});
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].updated, (1u << TestPlugin::kIn) | (1u << TestPlugin::kFloat));
    EXPECT_EQ(changed[1].updated, 1u << TestPlugin::kInt);
    EXPECT_FALSE(h.plugin->in.updated);
    EXPECT_EQ(h.plugin->floatPin.value, 2.5f);
}

// Streaming counts and the two scheduling states.
TEST(Scheduling, FreshPluginIsWatchedWithTheIdleSubProcess) {
    Harness h;
    EXPECT_TRUE(h.plugin->watched());
    EXPECT_EQ(h.plugin->chosenSubProcess, &ulma::MpBase2::idleSubProcess);
    EXPECT_EQ(h.plugin->streamingCount, 0);
    EXPECT_EQ(h.plugin->sleepCountdown, 0);
    EXPECT_EQ(h.plugin->sleepMode, -1);
    EXPECT_TRUE(h.plugin->lastSegment);
}

// One event and the state expected after the block that carries it. The steps run on one plug-in,
// so each count builds on the step before and rows cannot be reordered freely.
struct CountStep {
    Ev event;
    int32_t count;
    bool direct;
};

// The count is the number of pins streaming, inputs and outputs together, and the plug-in is
// direct exactly while it is above 0. Through the steps it goes 1, 1, 0, 1, 2, 1, 1: when the
// input stops in the sixth step, the output announced in the fourth keeps the plug-in direct.
TEST(Scheduling, StreamingCountFollowsInputsAndOutputs) {
    Harness h;
    h.plugin->chooseSubProcess(TestPlugin::recorder());
    const CountStep steps[] = {
        {{0, kOn, TestPlugin::kIn}, 1, true},
        {{0, kOn, TestPlugin::kIn}, 1, true},  // already streaming: no change
        {{0, kOff, TestPlugin::kIn}, 0, false},
        {{0, kAnnounce}, 1, true},             // the output announces itself streaming
        {{0, kOn, TestPlugin::kIn}, 2, true},
        {{0, kOff, TestPlugin::kIn}, 1, true},
        {{0, kOn, TestPlugin::kOut}, 1, true},  // streaming events do not reach outputs
    };
    ovmhost::BlockEventList events;
    for (const CountStep& step : steps) {
        build(events, {step.event});
        h.process(64, events);
        EXPECT_EQ(h.plugin->streamingCount, step.count) << "kind " << step.event.kind << " pin " << step.event.pin;
        EXPECT_EQ(h.plugin->direct(), step.direct);
        EXPECT_EQ(h.plugin->watched(), !step.direct);
    }
}

// Calls the notification itself, without a block or a pin, so the change of state is seen apart
// from event dispatch.
TEST(Scheduling, StreamingOnThenOffReturnsToWatched) {
    Harness h;
    h.plugin->onPinStreamingChanged(true);
    EXPECT_TRUE(h.plugin->direct());
    h.plugin->onPinStreamingChanged(false);
    EXPECT_TRUE(h.plugin->watched());
    EXPECT_EQ(h.plugin->streamingCount, 0);
}

// While watched, the current sub-process is the watcher and must remain so; the choice is kept
// aside until the watcher runs it or the plug-in turns direct.
TEST(Scheduling, ChooseWhileWatchedReplacesOnlyTheChosen) {
    Harness h;
    h.plugin->chooseSubProcess(TestPlugin::recorder());
    EXPECT_TRUE(h.plugin->watched());
    EXPECT_EQ(h.plugin->chosenSubProcess, TestPlugin::recorder());
}

// In the direct state the choice has to reach the running sub-process at once. The block that
// follows confirms it: the idle one records nothing, where the recorder would have left a call.
TEST(Scheduling, ChooseWhileDirectReplacesTheRunningSubProcess) {
    Harness h;
    h.makeDirect();
    h.plugin->chooseSubProcess(&ulma::MpBase2::idleSubProcess);
    EXPECT_EQ(h.plugin->currentSubProcess, &ulma::MpBase2::idleSubProcess);
    h.process(64, nullptr);
    EXPECT_TRUE(h.plugin->record.only({K::SubProcess}).empty());
}

// A plug-in that chooses at every pin change mostly chooses what it has:
// that changes neither reference, in either state.
TEST(Scheduling, ChoosingTheChosenAgainChangesNothing) {
    for (const bool direct : {false, true}) {
        Harness h;
        if (direct) h.makeDirect();
        h.plugin->chooseSubProcess(TestPlugin::recorder());
        const ulma::MpBase2::SubProcess current = h.plugin->currentSubProcess;
        h.plugin->chooseSubProcess(TestPlugin::recorder());
        EXPECT_EQ(h.plugin->currentSubProcess, current) << (direct ? "direct" : "watched");
        EXPECT_EQ(h.plugin->chosenSubProcess, TestPlugin::recorder());
        EXPECT_EQ(h.plugin->watched(), !direct);
    }
}

// The 24 frames before the event still run the idle sub-process, which leaves no record, so the
// one call recorded is the recorder's for the remaining 64 - 24 = 40 frames.
TEST(Scheduling, ChoiceInOnPinsChangedTakesEffectForTheNextSubBlock) {
    Harness h;
    h.makeDirect();
    h.plugin->chooseSubProcess(&ulma::MpBase2::idleSubProcess);
    h.plugin->pinsChangedHook = [](TestPlugin& p) { p.chooseSubProcess(TestPlugin::recorder()); };
    ovmhost::BlockEventList events;
    events.pinValue(24, TestPlugin::kInt, 1);
    h.process(64, events);
    EXPECT_EQ(h.plugin->record.only({K::SubProcess}), std::vector<Call>{subProcess(40, 24, true)});
}

// The sleep watcher: a plug-in that has chosen the recorder and is Watched.
struct SleepCase {
    const char* name;
    // Frames still to be computed before the plug-in may ask for sleep. Set once before the first
    // block and carried from block to block.
    int32_t countdown;
    std::vector<std::vector<Ev>> blocks;     // 64 frames each
    std::vector<Call> expected;              // sub-process calls over all blocks
    std::vector<bool> sleepInBlock;          // requestSleep per block
    // What is left after the last block; 200 frames with one block of 64 leave 136.
    int32_t countdownAfter;
};

// While an event is pending the watcher does not stop short of it: a countdown of 20 with an event
// at 30 runs 20 frames, then the 10 missing ones, so that the event finds everything before it
// computed. After the last event only the countdown counts: with 0 left the plug-in asks for sleep
// and the rest of the block is not computed. An input that stops at 10 raises the countdown to 1,
// hence the single frame there. If a pin starts streaming, the rest runs directly and no sleep is
// requested.
std::vector<SleepCase> sleepCases() {
    return {
        {"Countdown100OverTwoBlocks", 100, {{}, {}}, {subProcess(64, 0, true), subProcess(36, 0, true)}, {false, true}, 0},
        {"CountdownZeroSleepsAtOnce", 0, {{}}, {}, {true}, 0},
        {"CountdownRefilledBeforeAPendingEvent",
         0,
         {{{16, kPass}}},
         {subProcess(16, 0, false)},
         {true},
         0},
        {"CountdownRunsOutBeforeAPendingEvent",
         20,
         {{{30, kPass}}},
         {subProcess(20, 0, false), subProcess(10, 20, false)},
         {true},
         0},
        {"CountdownOutlastsTheBlock", 200, {{{30, kPass}}}, {subProcess(30, 0, false), subProcess(34, 30, true)}, {false}, 136},
        {"InputStoppingRunsOneMoreFrame",
         0,
         {{{0, kOn, TestPlugin::kIn}, {10, kOff, TestPlugin::kIn}}},
         {subProcess(10, 0, false), subProcess(1, 10, true)},
         {true},
         0},
        {"StreamingStartsInsideTheWatch",
         0,
         {{{40, kOn, TestPlugin::kIn}}},
         {subProcess(40, 0, false), subProcess(24, 40, true)},
         {false},
         0},
    };
}

class SleepWatcher : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SleepWatcher, RunsTheCountdownOutThenAsksForSleep) {
    const SleepCase c = GetParam();
    Harness h;
    h.plugin->chooseSubProcess(TestPlugin::recorder());
    // Set on the plug-in directly, so a case can start from any count without first letting a pin
    // stop streaming.
    h.plugin->sleepCountdown = c.countdown;
    ovmhost::BlockEventList events;
    std::vector<bool> slept;
    for (const auto& block : c.blocks) {
        build(events, block);
        h.process(64, events);
        slept.push_back(h.host.sleepRequestedInBlock());
        // The watcher may call the sub-process at positions inside the sub-block, as at 20 in the
        // case with the event at 30, but has to put blockPosition back to where the sub-block
        // began: the last event's offset, or 0 without events.
        EXPECT_EQ(h.plugin->blockPosition, block.empty() ? 0 : block.back().offset);
    }
    EXPECT_EQ(h.plugin->record.only({K::SubProcess}), c.expected);
    EXPECT_EQ(slept, c.sleepInBlock);
    EXPECT_EQ(h.plugin->sleepCountdown, c.countdownAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, SleepWatcher, ::testing::ValuesIn(sleepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// With the countdown at 0 and nothing streaming, the first block already asks for sleep.
TEST(SleepWatcher, FreshPluginSleepsAtOnceAndComputesNothing) {
    Harness h;
    h.process(64, nullptr);
    EXPECT_EQ(h.host.counts().sleepRequests, 1);
    EXPECT_TRUE(h.plugin->record.all().empty());
    EXPECT_EQ(h.plugin->blockPosition, 0);
    // After the request the plug-in keeps its state and goes on by the same rules.
    h.process(64, nullptr);
    EXPECT_EQ(h.host.counts().sleepRequests, 2);
    EXPECT_TRUE(h.plugin->watched());
}

TEST(SleepWatcher, OutputFallingSilentRunsOneMoreHostBlock) {
    Harness h;
    h.makeDirect();
    // The plug-in declares its output as streaming as its input.
    h.plugin->pinsChangedHook = [](TestPlugin& p) { p.out.declareStreaming(p.in.streaming); };
    ovmhost::BlockEventList events;
    // Gets the output streaming in a block of its own; without that, its fall at 16 in the next
    // block would be no change and would not refill the countdown.
    events.announce(0);
    h.process(64, events);
    build(events, {{16, kOff, TestPlugin::kIn}});
    h.process(64, events);
    // The host's block size went into the countdown at 16; 48 frames of it
    // ran in this block.
    EXPECT_TRUE(h.plugin->watched());
    // 64 - 48 = 16, and the next block runs exactly these before it asks for sleep.
    EXPECT_EQ(h.plugin->sleepCountdown, 16);
    EXPECT_FALSE(h.host.sleepRequestedInBlock());
    h.plugin->record.clear();
    h.process(64, nullptr);
    EXPECT_EQ(h.plugin->record.only({K::SubProcess}), (std::vector<Call>{subProcess(16, 0, true)}));
    EXPECT_TRUE(h.host.sleepRequestedInBlock());
    EXPECT_EQ(h.host.counts().sleepRequests, 1);
}

TEST(SleepWatcher, SubProcessStreamingAgainLeavesTheWatch) {
    Harness h;
    h.plugin->chooseSubProcess(TestPlugin::recorder());
    h.plugin->sleepCountdown = 10;
    // The first watched call makes the output stream: the rest of the
    // sub-block runs directly.
    h.plugin->subProcessHook = [](TestPlugin& p, int32_t) {
        // Declares only once: the direct call for the other 54 frames runs this hook too.
        if (!p.out.streaming) p.out.declareStreaming(true);
    };
    h.process(64, nullptr);
    EXPECT_EQ(h.plugin->record.only({K::SubProcess}),
              (std::vector<Call>{subProcess(10, 0, true), subProcess(54, 10, true)}));
    EXPECT_TRUE(h.plugin->direct());
    EXPECT_EQ(h.host.counts().sleepRequests, 0);
    // The direct call began at 10, but the sub-block began at 0, and that is the position left
    // behind.
    EXPECT_EQ(h.plugin->blockPosition, 0);
}

TEST(SleepWatcher, FindingAPinStreamingRunsTheChosenDirectly) {
    Harness h;
    h.plugin->chooseSubProcess(TestPlugin::recorder());
    // A plug-in that counts a stream of its own while the watcher is current.
    h.plugin->streamingCount = 1;
    h.process(64, nullptr);
    EXPECT_EQ(h.plugin->record.only({K::SubProcess}), std::vector<Call>{subProcess(64, 0, true)});
    EXPECT_TRUE(h.plugin->direct());
    EXPECT_EQ(h.host.counts().sleepRequests, 0);
}

// An empty member pointer must not be called, but events are still dispatched, so the pin takes
// its value.
TEST(PluginFaults, NullSubProcessComputesNothing) {
    Harness h;
    h.makeDirect();
    h.plugin->chooseSubProcess(ulma::MpBase2::SubProcess{});
    ovmhost::BlockEventList events;
    events.pinValue(10, TestPlugin::kInt, 4);
    h.process(64, events);
    EXPECT_EQ(h.plugin->intPin.value, 4);
    EXPECT_TRUE(h.plugin->record.only({K::SubProcess}).empty());
}

TEST(PluginFaults, ExceptionFromPluginCodeEndsTheBlockInsideTheModule) {
    Harness h;
    h.makeDirect();
    h.plugin->subProcessHook = [](TestPlugin& p, int32_t) {
        // Throws only in the first of the two segments, the one with an event still pending; the
        // block after this one has a single, last segment and gets through.
        if (!p.lastSegment) throw std::runtime_error("sub-process failed");
    };
    ovmhost::BlockEventList events;
    events.pinValue(10, TestPlugin::kInt, 4);
    h.process(64, events);
    // The recorder notes the call before the hook throws, so the failed segment is in the record.
    // The event at 10 is never reached, which is why the int pin still reads 0 below.
    EXPECT_EQ(h.plugin->record.only({K::SubProcess}), std::vector<Call>{subProcess(10, 0, false)});
    EXPECT_EQ(h.plugin->intPin.value, 0);
    // The flag was false when the exception left the sub-process, so it has to be restored on that
    // path as well.
    EXPECT_TRUE(h.plugin->lastSegment);
    // The next block runs normally.
    h.process(64, nullptr);
    EXPECT_EQ(h.plugin->record.all().back(), subProcess(64, 0, true));
}

// A plug-in processed before any bindHost: nothing reaches a host, and what
// can be dispatched still is.
TEST(Unbound, ProcessingBeforeBindHostCallsNoHost) {
    // Created without the harness, which would bring a host along. The reference obtained here is
    // held by the test until the release at the end.
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));
    p->chooseSubProcess(TestPlugin::recorder());
    p->pinsChangedHook = [](TestPlugin& plugin) { plugin.out.declareStreaming(plugin.in.streaming); };
    ovmhost::BlockEventList events;
    // The announcement at 8 comes while the input is silent, the start at 16 makes the input
    // stream, and the stop at 32 ends both streams through the hook.
    events.pinValue(0, TestPlugin::kInt, 9).announce(8).streaming(16, TestPlugin::kIn, true).streaming(32, TestPlugin::kIn,
                                                                                                        false);
    static_cast<ulma::IMpPlugin2*>(p)->processBlock(64, events.head());
    EXPECT_EQ(p->intPin.value, 9);
    EXPECT_FALSE(p->out.streaming);
    EXPECT_EQ(p->streamingCount, 0);
    // Watched again from 32 with the countdown raised to 1 by the input.
    const std::vector<Call> expected = {subProcess(8, 0, false), subProcess(8, 8, false), subProcess(16, 16, false),
                                        subProcess(1, 32, true)};
    EXPECT_EQ(p->record.only({K::SubProcess}), expected);
    // An announcement from outside a block, also with no host to receive it.
    p->intPin.announce();
    // The same object through its other interface, which has an entry point of its own for
    // processing.
    static_cast<ulma::IMpPlugin*>(p)->processBlock(64, nullptr);
    // Gives up the test's reference, so p must not be used after it. The checks above are EXPECTs,
    // which carry on after a failure, so this line is reached even when one of them fails.
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

}  // namespace
}  // namespace audio_test
