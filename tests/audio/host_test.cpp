// The host's audio side: the host object's interfaces and record, and the
// block event list builder.
#include <gtest/gtest.h>

#include <cstring>

#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "test_plugin.h"
#include "ulma/identifiers.h"

namespace audio_test {
namespace {

using audio_test::PrintTo;

using ovmhost::AudioHost;
using ovmhost::AudioHostConfig;
using ovmhost::BlockEventList;
using Kind = ovmhost::HostCall::Kind;

// Four tracked pins give indices 0 to 3 a record of their own, so the tests use pin 3 as a kept
// one and pin 9 as one beyond the range.
AudioHostConfig logged(bool latency = true) {
    AudioHostConfig config;
    config.sampleRate = 44100.0f;
    config.blockSize = 128;
    config.provideLatency = latency;
    config.trackedPins = 4;
    config.callLogCapacity = 64;
    return config;
}

struct HostQueryCase {
    const char* name;
    ulma::MpGuid iid;
    // When false, the host must refuse the latency identifier although its class still implements
    // that interface.
    bool latencyProvided;
    int expectedTable;  // 0 services, 1 latency, -1 refused
};

// The int picks the interface the query enters through, 0 for services and 1 for latency. Seven
// identifiers times two entries make 14 tests.
class HostQueries : public ::testing::TestWithParam<std::tuple<HostQueryCase, int>> {};

// A granted query must return the right interface pointer and take one reference. A refused one
// must null the output and leave the count at 1.
TEST_P(HostQueries, AnswerWithCountedReferences) {
    const auto& [c, through] = GetParam();
    AudioHost host(logged(c.latencyProvided));
    // The host has two interface bases that both lead to IMpUnknown, so the cast goes through a
    // named one to fix which base the call enters by.
    ulma::IMpUnknown* table = through == 0 ? static_cast<ulma::IMpUnknown*>(static_cast<ulma::IAudioHostServices*>(&host))
                                           : static_cast<ulma::IMpUnknown*>(static_cast<ulma::IAudioHostLatency*>(&host));
    // A non-null start makes the refusal check meaningful: with nullptr here, a host that never
    // wrote to the output would still pass.
    void* out = reinterpret_cast<void*>(0x1);
    const int32_t result = table->queryInterface(&c.iid, &out);
    if (c.expectedTable < 0) {
        EXPECT_EQ(result, ulma::MP_RESULT_UNSUPPORTED);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(host.referenceCount(), 1);
        return;
    }
    EXPECT_EQ(result, ulma::MP_RESULT_OK);
    // The two bases sit at different addresses inside the host, so the comparison needs the exact
    // base pointer, not the host's own address. The answer depends on the identifier alone and
    // must be the same through either entry.
    void* expected = c.expectedTable == 0 ? static_cast<void*>(static_cast<ulma::IAudioHostServices*>(&host))
                                          : static_cast<void*>(static_cast<ulma::IAudioHostLatency*>(&host));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(host.referenceCount(), 2);
    // The granted query raised the count from 1 to 2, and this release gives that reference back.
    EXPECT_EQ(static_cast<ulma::IMpUnknown*>(out)->release(), 1);
    EXPECT_EQ(host.counts().releases, 1);
}

// The unknown identifier must lead to the services interface through both entries, which gives the
// host one identity. LatencyLeftOut also runs through the latency interface, which goes on
// answering queries while refusing its own identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostQueries,
    ::testing::Combine(
        ::testing::Values(HostQueryCase{"Services", ulma::kIidAudioHostServices, true, 0},
                          HostQueryCase{"Unknown", ulma::kIidMpUnknown, true, 0},
                          HostQueryCase{"Latency", ulma::kIidAudioHostLatency, true, 1},
                          HostQueryCase{"LatencyLeftOut", ulma::kIidAudioHostLatency, false, -1},
                          HostQueryCase{"ServicesWithoutLatency", ulma::kIidAudioHostServices, false, 0},
                          HostQueryCase{"PluginIdentifier", ulma::kIidMpPlugin2, true, -1},
                          HostQueryCase{"GuiHost", ulma::kIidGuiHost, true, -1}),
        ::testing::Values(0, 1)),
    [](const auto& info) {
        // The suffix keeps names unique when the same identifier runs through both entries, as in
        // Latency_Services and Latency_Latency.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 0 ? "_Services" : "_Latency");
    });

TEST(AudioHostObject, CountsQueriesByIdentifier) {
    AudioHost host(logged());
    void* out = nullptr;
    host.queryInterface(&ulma::kIidAudioHostLatency, &out);
    host.queryInterface(&ulma::kIidAudioHostServices, &out);
    host.queryInterface(&ulma::kIidAudioHostServices, &out);
    host.queryInterface(&ulma::kIidGuiHost, &out);
    EXPECT_EQ(host.counts().latencyQueries, 1);
    EXPECT_EQ(host.counts().servicesQueries, 2);
    EXPECT_EQ(host.counts().otherQueries, 1);
    // One initial reference plus three granted queries. The refused GUI query is counted under
    // otherQueries but takes no reference.
    EXPECT_EQ(host.referenceCount(), 4);
    // Without a place to write the pointer, even a known identifier is refused, and no reference
    // may be taken that nobody could release.
    EXPECT_EQ(host.queryInterface(&ulma::kIidAudioHostServices, nullptr), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(host.referenceCount(), 4);
}

// The host lives on the stack here, so release must only count and never delete. The count stops
// at 0 instead of going negative, and an extra release shows in the total: three releases against
// the initial reference and one addRef.
TEST(AudioHostObject, ReleaseNeverDestroysAndShowsOverRelease) {
    AudioHost host(logged());
    EXPECT_EQ(host.addRef(), 2);
    EXPECT_EQ(host.release(), 1);
    EXPECT_EQ(host.release(), 0);
    EXPECT_EQ(host.release(), 0);
    EXPECT_EQ(host.referenceCount(), 0);
    EXPECT_EQ(host.counts().releases, 3);
}

TEST(AudioHostObject, AnswersItsConfiguration) {
    AudioHost host(logged());
    int32_t frames = 0;
    float rate = 0.0f;
    EXPECT_EQ(host.queryBlockSize(&frames), ulma::MP_RESULT_OK);
    EXPECT_EQ(host.querySampleRate(&rate), ulma::MP_RESULT_OK);
    EXPECT_EQ(frames, 128);
    EXPECT_EQ(rate, 44100.0f);
    // A later query must see the new values at once, as the host reads its current settings and
    // not those it was built with.
    host.setBlockSize(32);
    host.setSampleRate(96000.0f);
    host.queryBlockSize(&frames);
    host.querySampleRate(&rate);
    EXPECT_EQ(frames, 32);
    EXPECT_EQ(rate, 96000.0f);
    EXPECT_EQ(host.counts().blockSizeQueries, 2);
    EXPECT_EQ(host.counts().sampleRateQueries, 2);
    EXPECT_EQ(host.queryBlockSize(nullptr), ulma::MP_RESULT_FAIL);
}

// Follows one set of reports through the four places they land in: the pin records, the per-block
// flags, the call log and the running totals. It then checks which of these beginBlock and
// clearRecord reset.
TEST(AudioHostObject, RecordsReportsPerPinAndPerBlock) {
    AudioHost host(logged());
    const float half = 0.5f;
    host.reportPinStreaming(12, 3, true);
    host.reportPinValue(7, 1, 4, &half);
    host.reportPinValue(8, 9, 4, &half);  // not tracked: logged and counted only
    host.reportLatency(86);
    host.requestSleep();

    EXPECT_TRUE(host.pin(3).streamingReported);
    EXPECT_TRUE(host.pin(3).streaming);
    EXPECT_EQ(host.pin(3).streamingOffset, 12);
    EXPECT_EQ(host.pin(3).streamingReportsInBlock, 1);
    EXPECT_TRUE(host.anyPinStreaming());
    EXPECT_TRUE(host.pin(1).valueReported);
    EXPECT_EQ(host.pin(1).valueOffset, 7);
    EXPECT_EQ(host.pin(1).valueAs<float>(), 0.5f);
    // Asking for an untracked or negative index gives a blank record, so callers need no range
    // check of their own.
    EXPECT_FALSE(host.pin(9).valueReported);
    EXPECT_FALSE(host.pin(-1).streamingReported);
    EXPECT_EQ(host.latency(), 86);
    EXPECT_TRUE(host.sleepRequestedInBlock());
    // Pins 1 and 9 both count here, though only pin 1 has a record.
    EXPECT_EQ(host.counts().pinValueReports, 2);

    const std::vector<Kind> kinds = {Kind::ReportPinStreaming, Kind::ReportPinValue, Kind::ReportPinValue,
                                     Kind::ReportLatency, Kind::RequestSleep};
    // An assertion that stops the test, because the loop and the lines after it index the log by
    // these positions.
    ASSERT_EQ(host.calls().size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(host.calls()[i].kind, kinds[i]) << i;
    EXPECT_EQ(host.calls()[2].pinIndex, 9);
    EXPECT_EQ(host.calls()[3].samples, 86);

    // A new block resets only what is kept per block: the sleep flag and the pin's report count.
    // Totals and the streaming state stay.
    host.beginBlock();
    EXPECT_FALSE(host.sleepRequestedInBlock());
    EXPECT_EQ(host.pin(3).streamingReportsInBlock, 0);
    EXPECT_TRUE(host.pin(3).streaming);  // the state outlives the block
    EXPECT_EQ(host.counts().sleepRequests, 1);

    // Pin 3 was the only streaming pin, so turning it off must make the host-wide answer false.
    host.reportPinStreaming(0, 3, false);
    EXPECT_FALSE(host.anyPinStreaming());

    // Unlike beginBlock, this wipes the log, the pin records, the latency and the totals. The
    // latency goes back to having no value, which differs from a reported 0.
    host.clearRecord();
    EXPECT_TRUE(host.calls().empty());
    EXPECT_FALSE(host.pin(3).streamingReported);
    EXPECT_FALSE(host.latency().has_value());
    EXPECT_EQ(host.counts().pinValueReports, 0);
}

// Five requests meet a log of three: three entries are kept and the total still reaches 5. A
// reader who needs exact numbers must use the counts once callLogFull answers true.
TEST(AudioHostObject, LogKeepsItsCapacityAndTellsWhenFull) {
    AudioHostConfig config = logged();
    config.callLogCapacity = 3;
    AudioHost host(config);
    for (int i = 0; i < 5; ++i) host.requestSleep();
    EXPECT_EQ(host.calls().size(), 3u);
    EXPECT_TRUE(host.callLogFull());
    EXPECT_EQ(host.counts().sleepRequests, 5);
    host.clearCalls();
    EXPECT_FALSE(host.callLogFull());
    // Clearing drops the entries but keeps the storage, so the next three calls can be logged
    // without allocating.
    EXPECT_EQ(host.calls().capacity(), 3u);
}

TEST(AudioHostObject, WithoutLogNothingIsKeptButEverythingCounted) {
    AudioHostConfig config = logged();
    config.callLogCapacity = 0;
    AudioHost host(config);
    host.reportPinStreaming(0, 0, true);
    EXPECT_TRUE(host.calls().empty());
    // A capacity of 0 means that no log is wanted. Size and capacity are then equal, yet this must
    // not be taken for a full log.
    EXPECT_FALSE(host.callLogFull());
    EXPECT_TRUE(host.pin(0).streaming);
}

// The reserved methods of both interfaces fail in the same way and share one counter, so three
// calls give 3.
TEST(AudioHostObject, UnassignedPositionsAnswerFailAndAreCounted) {
    AudioHost host(logged());
    EXPECT_EQ(host.hostServicesReserved6(), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(host.hostLatencyReserved3(), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(host.hostLatencyReserved4(), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(host.counts().unassignedCalls, 3);
}

// The builder.
TEST(BlockEventListBuilder, LaysOutTheRecordsAndLinksThemInOrder) {
    BlockEventList list;
    EXPECT_EQ(list.head(), nullptr);
    const uint8_t blob[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The payloads cover the storage choices: four bytes go inline, twelve exceed the eight inline
    // bytes and are pointed to, and pinValuePointed forces even a four-byte float to be pointed
    // to.
    list.pinValue(3, 1, int32_t{-7})
        .pinValue(3, 2, blob, 12)
        .pinValuePointed(5, 1, 2.5f)
        .streaming(6, 0, true)
        .streaming(7, 0, false)
        .passThrough(8, 2)
        .announce(9)
        .event(10, 105, 4);
    const ulma::BlockEvent* e = list.head();
    ASSERT_NE(e, nullptr);

    EXPECT_EQ(e->offset, 3);
    EXPECT_EQ(e->kind, ulma::EVENT_PIN_VALUE);
    EXPECT_EQ(e->pinIndex, 1);
    EXPECT_EQ(e->size, 4);
    EXPECT_EQ(e->data, nullptr);
    int32_t inlineValue;
    // The payload is raw bytes, so it is copied out instead of being read through a cast pointer,
    // which would break the aliasing rules.
    std::memcpy(&inlineValue, e->inlineData, 4);
    EXPECT_EQ(inlineValue, -7);

    e = e->next;
    EXPECT_EQ(e->size, 12);
    ASSERT_NE(e->data, nullptr);
    EXPECT_EQ(std::memcmp(e->data, blob, 12), 0);

    e = e->next;
    ASSERT_NE(e->data, nullptr);
    float pointed;
    std::memcpy(&pointed, e->data, 4);
    EXPECT_EQ(pointed, 2.5f);
    // A pointed payload leaves the inline bytes at zero, so the value exists in one place only.
    const uint8_t zeros[8] = {};
    EXPECT_EQ(std::memcmp(e->inlineData, zeros, 8), 0);

    const int32_t kinds[] = {ulma::EVENT_STREAMING_ON, ulma::EVENT_STREAMING_OFF, ulma::EVENT_PIN_PASS_THROUGH,
                             ulma::EVENT_ANNOUNCE, 105};
    // Walks events four to eight. The cursor ends on the last one, which the checks after the loop
    // rely on.
    for (int32_t kind : kinds) {
        e = e->next;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, kind);
        EXPECT_EQ(e->data, nullptr);
    }
    EXPECT_EQ(e->pinIndex, 4);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(list.size(), 8u);
}

TEST(BlockEventListBuilder, EightBytesGoInlineNineArePointed) {
    BlockEventList list;
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Tests both sides of the inline limit, then a negative size, which must become 0 and not
    // reach a copy as a huge unsigned length.
    list.pinValue(0, 0, bytes, 8).pinValue(0, 0, bytes, 9).pinValue(0, 0, bytes, -3);
    const ulma::BlockEvent* e = list.head();
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(std::memcmp(e->inlineData, bytes, 8), 0);
    EXPECT_NE(e->next->data, nullptr);
    EXPECT_EQ(e->next->next->size, 0);
}

TEST(BlockEventListBuilder, PointedPayloadsSurviveGrowth) {
    // With constructor arguments of 1, twenty payloads of ten bytes need far more room than at the
    // start. Each data pointer must still reach its own bytes when the list is walked.
    BlockEventList list(1, 1);
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
    // Event i carries the bytes i to i + 9, so neighbours differ and a pointer to the wrong
    // payload shows. The last one ends at byte 28, inside the array.
    for (int i = 0; i < 20; ++i) list.pinValue(i, 0, bytes + i, 10);
    int i = 0;
    for (const ulma::BlockEvent* e = list.head(); e; e = e->next, ++i)
        EXPECT_EQ(std::memcmp(e->data, bytes + i, 10), 0) << i;
    EXPECT_EQ(i, 20);
}

TEST(BlockEventListBuilder, SortIsStableByOffset) {
    BlockEventList list;
    // The values 1 to 4 number the insertion order, so after sorting they show whether events at
    // the same offset kept their turn.
    list.pinValue(20, 1, 1).pinValue(10, 1, 2).pinValue(20, 1, 3).pinValue(10, 1, 4).announce(0);
    list.sortByOffset();
    std::vector<std::pair<int32_t, int32_t>> order;
    for (const ulma::BlockEvent* e = list.head(); e; e = e->next) {
        int32_t v = 0;
        // The announce event has no value and keeps the 0 set above, which gives the pair {0, 0}.
        if (e->kind == ulma::EVENT_PIN_VALUE) std::memcpy(&v, e->inlineData, 4);
        order.emplace_back(e->offset, v);
    }
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {10, 2}, {10, 4}, {20, 1}, {20, 3}}));
}

TEST(BlockEventListBuilder, ClearKeepsNothingButStorage) {
    BlockEventList list;
    list.pinValue(0, 0, 1).announce(3);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.head(), nullptr);
    list.announce(5);
    ASSERT_NE(list.head(), nullptr);
    EXPECT_EQ(list.head()->offset, 5);
    // The new event must stand alone, with no link left to the records from before the clear.
    EXPECT_EQ(list.head()->next, nullptr);
}

}  // namespace
}  // namespace audio_test
