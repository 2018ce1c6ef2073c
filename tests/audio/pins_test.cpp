// The pins: codes and directions, streaming events on audio inputs, value
// events on control pins, and what outputs report to the host.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "test_plugin.h"

namespace audio_test {
namespace {

using audio_test::PrintTo;

using Kind = ovmhost::HostCall::Kind;

struct PinTypeCase {
    const char* name;
    int32_t index;
    int32_t dataTypeCode;
    int32_t direction;
};

class PinTypes : public ::testing::TestWithParam<PinTypeCase> {};

// The pin is looked up by index through the plugin, so this also checks that each one was
// registered under its index and points back to its owner.
TEST_P(PinTypes, AnswerTheirCodeAndDirectionAndNoDefaultHandler) {
    const PinTypeCase c = GetParam();
    Harness h;
    ulma::MpPinBase* pin = h.plugin->findPin(c.index);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->dataTypeCode(), c.dataTypeCode);
    EXPECT_EQ(pin->direction(), c.direction);
    EXPECT_EQ(pin->defaultChangeHandler(), nullptr);
    EXPECT_EQ(pin->plugin, h.plugin);
}

// AudioIn and AudioOut share data type code 5, so only the direction, 0 for inputs and 1 for the
// output, tells them apart.
INSTANTIATE_TEST_SUITE_P(TestPluginPins, PinTypes,
                         ::testing::Values(PinTypeCase{"AudioIn", TestPlugin::kIn, 5, 0},
                                           PinTypeCase{"IntIn", TestPlugin::kInt, 8, 0},
                                           PinTypeCase{"FloatIn", TestPlugin::kFloat, 6, 0},
                                           PinTypeCase{"AudioOut", TestPlugin::kOut, 5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The audio input starts out updated while the control pins don't, so the first group dispatched
// sees the input as changed even without an event for it. Tests that look at the updated mask have
// to allow for that bit.
TEST(Pins, InitialState) {
    Harness h;
    EXPECT_TRUE(h.plugin->in.updated);
    EXPECT_FALSE(h.plugin->in.streaming);
    EXPECT_FALSE(h.plugin->out.streaming);
    EXPECT_FALSE(h.plugin->intPin.updated);
    EXPECT_FALSE(h.plugin->floatPin.updated);
    EXPECT_EQ(h.plugin->intPin.value, 0);
    EXPECT_EQ(h.plugin->floatPin.value, 0.0f);
    // A pin that no plugin has taken in has index -1 and null pointers.
    ulma::AudioInPin loose;
    EXPECT_EQ(loose.index, -1);
    EXPECT_EQ(loose.plugin, nullptr);
    EXPECT_EQ(loose.buffer, nullptr);
}

// Binding a buffer has meaning for audio pins only. A control pin must keep its value, flag and
// index when given one.
TEST(Pins, BindBufferOnAControlPinChangesNothing) {
    Harness h;
    auto& pin = h.plugin->intPin;
    pin.value = 17;
    float samples[4] = {};
    pin.bindBuffer(samples);
    EXPECT_EQ(pin.value, 17);
    EXPECT_FALSE(pin.updated);
    EXPECT_EQ(pin.index, TestPlugin::kInt);
}

// A streaming event on the input, from a given starting state.
struct StreamingCase {
    const char* name;
    bool startStreaming;
    // The plugin's sleepCountdown before the event.
    int32_t startCountdown;
    bool on;                  // event 101, else 102
    bool notified;            // onPinStreamingChanged called
    int32_t countdownAfter;
};

class InputStreaming : public ::testing::TestWithParam<StreamingCase> {};

// Calls the pin directly, without the block processor, so any change to the countdown or the
// record comes from the pin's own handling and the notification it sends.
TEST_P(InputStreaming, SetsUpdatedNotifiesOnChangeAndKeepsTheCountdownAlive) {
    const StreamingCase c = GetParam();
    Harness h;
    h.plugin->in.streaming = c.startStreaming;
    // The plugin's count has to agree with the flag set by hand above, or a change to silence
    // would start from a count that doesn't include this pin.
    h.plugin->streamingCount = c.startStreaming ? 1 : 0;
    h.plugin->sleepCountdown = c.startCountdown;
    // The input starts updated, so the flag is cleared first to show that the event sets it.
    h.plugin->in.updated = false;
    ulma::BlockEvent e{};
    e.kind = c.on ? ulma::EVENT_STREAMING_ON : ulma::EVENT_STREAMING_OFF;
    e.pinIndex = TestPlugin::kIn;

    h.plugin->in.beforeEvent(&e);

    EXPECT_TRUE(h.plugin->in.updated);
    EXPECT_EQ(h.plugin->in.streaming, c.on);
    // The plugin is told only when the state really changes. A repeated event still marks the pin
    // updated but sends no notification.
    EXPECT_EQ(h.plugin->record.only({Call::Kind::StreamingChanged}).size(), c.notified ? 1u : 0u);
    EXPECT_EQ(h.plugin->sleepCountdown, c.countdownAfter);
    // The flag lives only between beforeEvent and afterEvent, so code that runs for a group of
    // events sees it and later groups don't.
    h.plugin->in.afterEvent(&e);
    EXPECT_FALSE(h.plugin->in.updated);
}

// An off event lifts the countdown to at least 1: 0 and -4 both become 1, while 256 stays. This
// holds even in OffWhileSilent, where nothing changed and nobody is notified. An on event leaves
// the countdown alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputStreaming,
    ::testing::Values(StreamingCase{"OnWhileStreaming", true, 0, true, false, 0},
                      StreamingCase{"OnWhileSilent", false, 0, true, true, 0},
                      StreamingCase{"OffWithCountdown0", true, 0, false, true, 1},
                      StreamingCase{"OffWithCountdown256", true, 256, false, true, 256},
                      StreamingCase{"OffWithNegativeCountdown", true, -4, false, true, 1},
                      StreamingCase{"OffWhileSilent", false, 0, false, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pin type reacts only to its own event kinds. A value event must not touch an audio input's
// flags, and a streaming event must not touch a control pin's value, the streaming count or the
// record.
TEST(Pins, ValueEventsAndStreamingEventsMissTheWrongPinType) {
    Harness h;
    ulma::BlockEvent value{};
    value.kind = ulma::EVENT_PIN_VALUE;
    value.size = 4;
    const int32_t seven = 7;
    std::memcpy(value.inlineData, &seven, 4);
    h.plugin->in.updated = false;
    h.plugin->in.beforeEvent(&value);
    h.plugin->out.beforeEvent(&value);
    EXPECT_FALSE(h.plugin->in.updated);
    EXPECT_FALSE(h.plugin->in.streaming);

    ulma::BlockEvent on{};
    on.kind = ulma::EVENT_STREAMING_ON;
    h.plugin->intPin.beforeEvent(&on);
    EXPECT_FALSE(h.plugin->intPin.updated);
    EXPECT_EQ(h.plugin->intPin.value, 0);
    EXPECT_EQ(h.plugin->streamingCount, 0);
    EXPECT_TRUE(h.plugin->record.only({Call::Kind::StreamingChanged}).empty());
}

// Value events as the host sends them, inline or pointed, through the block
// processor.
struct ValueCase {
    const char* name;
    int32_t pin;
    // Chooses the builder call: true sends the payload through the data pointer whatever its size,
    // false leaves the choice to the builder, which puts up to eight bytes inline.
    bool pointed;
    uint8_t bytes[8];
    int32_t size;
    int32_t startValueBits;  // the pin's value before, as bits
    int32_t valueBits;       // the pin's value after, as bits
};

// Comparing bits lets int and float pins share one case table and makes the float check exact.
int32_t bitsOf(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

class ValueEvents : public ::testing::TestWithParam<ValueCase> {};

// Runs a whole block, so it covers the route from the event list through the dispatch to the pin,
// and the clearing of the flag afterwards.
TEST_P(ValueEvents, PinTakesThePayload) {
    const ValueCase c = GetParam();
    Harness h;
    // Writes the starting bits to whichever pin the case names. For the float pin they are copied,
    // since a plain assignment would convert the number.
    auto setBits = [&](int32_t bits) {
        if (c.pin == TestPlugin::kInt) h.plugin->intPin.value = bits;
        else std::memcpy(&h.plugin->floatPin.value, &bits, 4);
    };
    auto bits = [&] {
        if (c.pin == TestPlugin::kInt) return h.plugin->intPin.value;
        int32_t b;
        std::memcpy(&b, &h.plugin->floatPin.value, 4);
        return b;
    };
    setBits(c.startValueBits);
    ovmhost::BlockEventList events;
    if (c.pointed) events.pinValuePointed(0, c.pin, c.bytes, c.size);
    else events.pinValue(0, c.pin, c.bytes, c.size);
    // Makes sure the case takes the intended route. An inline case that was stored behind a
    // pointer would otherwise pass without testing the inline path.
    ASSERT_EQ(events.head()->data != nullptr, c.pointed);

    h.process(Harness::kFrames, events);

    EXPECT_EQ(bits(), c.valueBits);
    const auto changed = h.plugin->record.only({Call::Kind::PinsChanged});
    // One event makes one group, so exactly one PinsChanged call is expected, and the next line
    // can index it.
    ASSERT_EQ(changed.size(), 1u);
    // Updated while the group is dispatched (the audio input starts updated).
    EXPECT_EQ(changed[0].updated & ~(1u << TestPlugin::kIn), 1u << c.pin);
    EXPECT_FALSE(h.plugin->intPin.updated);     // and cleared after it
    EXPECT_FALSE(h.plugin->floatPin.updated);
}

// 0.5f has the bits 0x3F000000, which little-endian memory holds as 0, 0, 0, 0x3F, the bytes of
// the two float cases below.
const int32_t kHalf = bitsOf(0.5f);

// The bytes are little-endian: D6 FF FF FF reads as -42. In IntTwoBytes, 34 12 replaces the low
// half of 0x7F000000 and gives 0x7F001234, so a short payload must not clear the upper bytes.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ValueEvents,
    ::testing::Values(
        ValueCase{"IntInline", TestPlugin::kInt, false, {0x2A, 0, 0, 0}, 4, 0, 42},
        ValueCase{"IntPointed", TestPlugin::kInt, true, {0xD6, 0xFF, 0xFF, 0xFF}, 4, 0, -42},
        ValueCase{"FloatInline", TestPlugin::kFloat, false, {0, 0, 0, 0x3F}, 4, 0, kHalf},
        ValueCase{"FloatPointed", TestPlugin::kFloat, true, {0, 0, 0, 0x3F}, 4, 0, kHalf},
        // Eight bytes: the value takes the first four.
        ValueCase{"IntInlineEightBytes", TestPlugin::kInt, false, {1, 0, 0, 0, 9, 9, 9, 9}, 8, 0, 1},
        ValueCase{"IntPointedEightBytes", TestPlugin::kInt, true, {2, 0, 0, 0, 9, 9, 9, 9}, 8, 0, 2},
        // Two bytes overwrite only the low two.
        ValueCase{"IntTwoBytes", TestPlugin::kInt, false, {0x34, 0x12}, 2, 0x7F000000, 0x7F001234},
        // An empty payload leaves the value; the group still counts as a change.
        ValueCase{"IntEmpty", TestPlugin::kInt, false, {}, 0, 99, 99}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the event by hand with different values in both places, since the builder fills only one
// of them. A non-null data pointer decides, so the pin takes 2 and not 1.
TEST(ValueEvents, PointedDataWinsOverInlineBytes) {
    Harness h;
    ulma::BlockEvent e{};
    e.kind = ulma::EVENT_PIN_VALUE;
    e.pinIndex = TestPlugin::kInt;
    e.size = 4;
    const int32_t inlineValue = 1, pointedValue = 2;
    std::memcpy(e.inlineData, &inlineValue, 4);
    e.data = &pointedValue;
    h.process(Harness::kFrames, &e);
    EXPECT_EQ(h.plugin->intPin.value, 2);
}

// The notification follows a change of state, but the report to the host follows every call. The
// second declaration therefore adds a host call without adding to the record or to streamingCount.
TEST(OutputStreaming, DeclaringStreamingTwiceNotifiesOnceAndReportsTwice) {
    Harness h;
    // A block whose last group sits at 24 leaves blockPosition there.
    ovmhost::BlockEventList events;
    events.passThrough(24, TestPlugin::kInt);
    h.process(Harness::kFrames, events);
    ASSERT_EQ(h.plugin->blockPosition, 24);
    h.clearRecords();

    // An offset of -1 stands for the current block position, and leaving the argument out does the
    // same, so both reports carry 24.
    h.plugin->out.declareStreaming(true, -1);
    h.plugin->out.declareStreaming(true);

    EXPECT_EQ(h.plugin->record.only({Call::Kind::StreamingChanged}), std::vector<Call>{streamingChanged(true)});
    ASSERT_EQ(h.host.calls().size(), 2u);
    for (const auto& call : h.host.calls()) {
        EXPECT_EQ(call.kind, Kind::ReportPinStreaming);
        EXPECT_EQ(call.offset, 24);
        EXPECT_EQ(call.pinIndex, TestPlugin::kOut);
        EXPECT_TRUE(call.streaming);
    }
    // Turning streaming on doesn't set the countdown, so the host is not asked for its block size.
    EXPECT_EQ(h.host.counts().blockSizeQueries, 0);
    EXPECT_TRUE(h.host.pin(TestPlugin::kOut).streaming);
    EXPECT_EQ(h.plugin->streamingCount, 1);
}

TEST(OutputStreaming, SilenceAsksForTheBlockSizeBeforeTheReport) {
    ovmhost::AudioHostConfig config = Harness::defaultConfig();
    // The countdown has to end up at this value, which shows that it comes from the host's answer.
    config.blockSize = 96;
    Harness h(config);
    h.plugin->out.declareStreaming(true);
    // Drops the calls made by turning the output on, so that the records hold only what going
    // silent causes.
    h.clearRecords();

    h.plugin->out.declareStreaming(false, 37);

    EXPECT_EQ(h.plugin->record.all(), std::vector<Call>{streamingChanged(false)});
    ASSERT_EQ(h.host.calls().size(), 2u);
    // The block size is asked for first and the report comes second, and the countdown then holds
    // the 96 frames the host answered.
    EXPECT_EQ(h.host.calls()[0].kind, Kind::QueryBlockSize);
    EXPECT_EQ(h.host.calls()[1].kind, Kind::ReportPinStreaming);
    EXPECT_EQ(h.host.calls()[1].offset, 37);
    EXPECT_FALSE(h.host.calls()[1].streaming);
    EXPECT_EQ(h.plugin->sleepCountdown, 96);
    EXPECT_EQ(h.plugin->streamingCount, 0);
    EXPECT_TRUE(h.plugin->watched());
}

// The output is silent from the start, so nothing changes and the plugin isn't notified. The host
// still gets its report, and the countdown restarts from the block size, replacing the 5 set here.
TEST(OutputStreaming, SilenceIsReportedAgainWithoutAChange) {
    Harness h;
    h.plugin->sleepCountdown = 5;
    h.plugin->out.declareStreaming(false, 3);
    EXPECT_TRUE(h.plugin->record.all().empty());
    EXPECT_EQ(h.host.counts().blockSizeQueries, 1);
    EXPECT_EQ(h.host.counts().pinStreamingReports, 1);
    EXPECT_EQ(h.plugin->sleepCountdown, Harness::kFrames);
}

// Where a sub-process reports, relative to its sub-block; read by the hook,
// which is a plain function.
int32_t gReportAt = 0;

struct InBlockCase {
    const char* name;
    int32_t frames;    // of the block
    // Above 0, an event at this frame cuts the block in two. With 0 the block stays whole and its
    // single sub-block reports.
    int32_t from;      // where the sub-block that reports starts
    int32_t reportAt;  // relative to that start
    int32_t offset;    // what the host receives
};

class ReportsInsideTheBlock : public ::testing::TestWithParam<InBlockCase> {};

// Both kinds of report, streaming from the output and a value from the control pin, must reach the
// host with an offset inside the block, whatever the sub-process asks for.
TEST_P(ReportsInsideTheBlock, AnOffsetOutsideTheBlockIsMovedToItsNearestFrame) {
    const InBlockCase c = GetParam();
    Harness h;
    h.makeDirect();
    gReportAt = c.reportAt;
    h.plugin->subProcessHook = [](TestPlugin& p, int32_t) {
        // With a cut at 20 the hook runs twice. The first run has position 0 and isn't the last
        // segment, so it returns; the second has position 20 and reports. An uncut block runs
        // once, at position 0 and as the last segment.
        if (p.blockPosition == 0 && p.lastSegment == false) return;  // the sub-block before the cut
        // Turns the relative place into one counted from the block's start, so 17 in a sub-block
        // that starts at 20 becomes 37. No case may give exactly -1 here, because declareStreaming
        // takes that as the current position.
        const int32_t at = p.blockPosition + gReportAt;
        p.out.declareStreaming(false, at);
        p.intPin.transmitValue(4, &p.intPin.value, at);
    };
    ovmhost::BlockEventList events;
    if (c.from > 0) events.event(c.from, 105);
    h.process(c.frames, events);

    std::vector<int32_t> offsets;
    for (const auto& call : h.host.calls())
        if (call.kind == Kind::ReportPinStreaming || call.kind == Kind::ReportPinValue) offsets.push_back(call.offset);
    // One offset comes from each of the two pins, and both must be moved by the same rule.
    EXPECT_EQ(offsets, (std::vector<int32_t>{c.offset, c.offset}));
}

// The result is held between 0 and frames - 1. For 64 frames, 20 + 43 = 63 stays and 20 + 44 = 64
// becomes 63, while 20 - 5 = 15 stays because it is still in the block. An empty block has no last
// frame, so 3 becomes 0. The extreme values are chosen so that adding the start can't overflow:
// INT32_MAX - 20 + 20 is just INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ReportsInsideTheBlock,
    ::testing::Values(InBlockCase{"AtTheSubBlocksStart", 64, 20, 0, 20}, InBlockCase{"Inside", 64, 20, 17, 37},
                      InBlockCase{"BeforeTheSubBlockButInTheBlock", 64, 20, -5, 15},
                      InBlockCase{"BeforeTheBlock", 64, 0, -5, 0}, InBlockCase{"FarBeforeTheBlock", 64, 0, INT32_MIN + 1, 0},
                      InBlockCase{"LastFrame", 64, 20, 43, 63}, InBlockCase{"AtTheBlocksEnd", 64, 20, 44, 63},
                      InBlockCase{"FarBeyondTheBlock", 64, 20, INT32_MAX - 20, 63},
                      InBlockCase{"ShortBlock", 5, 0, 9, 4}, InBlockCase{"EmptyBlock", 0, 0, 3, 0}),
    [](const ::testing::TestParamInfo<InBlockCase>& info) { return std::string(info.param.name); });

// announce takes its offset from the plugin's block position, set to 12 by hand here.
// transmitValue uses the offset it is given, so 40 arrives although the position is still 12.
TEST(ControlPins, AnnounceTransmitsTheValueAtTheBlockPosition) {
    Harness h;
    h.plugin->intPin.value = 1234;
    h.plugin->blockPosition = 12;
    h.plugin->intPin.announce();
    h.plugin->floatPin.transmitValue(4, &h.plugin->floatPin.value, 40);
    ASSERT_EQ(h.host.calls().size(), 2u);
    const auto& first = h.host.calls()[0];
    EXPECT_EQ(first.kind, Kind::ReportPinValue);
    EXPECT_EQ(first.offset, 12);
    EXPECT_EQ(first.pinIndex, TestPlugin::kInt);
    EXPECT_EQ(first.size, 4);
    EXPECT_EQ(first.valueAs<int32_t>(), 1234);
    EXPECT_EQ(h.host.calls()[1].offset, 40);
    // The value reaches the pin's record as well as the log entry.
    EXPECT_EQ(h.host.pin(TestPlugin::kInt).valueAs<int32_t>(), 1234);
}

// An audio input has no value to send, so announcing it must cause neither a host call nor a
// plugin callback, unlike the control pin above.
TEST(AudioInputs, AnnounceDoesNothing) {
    Harness h;
    h.plugin->in.announce();
    EXPECT_TRUE(h.host.calls().empty());
    EXPECT_TRUE(h.plugin->record.all().empty());
}

}  // namespace
}  // namespace audio_test
