/*
 * Runs one filter plug-in in blocks and checks its memory and host behaviour along the way. The
 * constructor creates, binds and activates the plug-in, then attaches two aligned buffers that
 * stay in place for its lifetime. Test calls queue timed events, and run slices input and events
 * into blocks, surrounds the samples with guard values, processes, then inspects buffers and host
 * calls. The sample clock carries over between runs, so events must be queued before the block
 * holding their time is processed.
 */
#include "filter_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "ovmhost/block_event_list.h"

namespace tapwell_test {
namespace {

constexpr uint32_t kGuardBits = 0x7fc0beef;  // a quiet NaN no arithmetic produces
constexpr std::size_t kSpare = 64;           // floats of guard behind every buffer

// The four tracked pins cover indices 0 to 3, kSignal to kOutput. The call log only has to hold
// one block's calls, as run clears it before every block.
ovmhost::AudioHostConfig hostConfig(const RigConfig& config) {
    ovmhost::AudioHostConfig host;
    host.sampleRate = config.sampleRate;
    host.blockSize = config.blockSize;
    host.provideLatency = config.latency;
    host.trackedPins = 4;
    host.callLogCapacity = 4096;
    return host;
}

// Skips to the next 64-byte boundary, then offset floats further. An address 16 bytes past a
// boundary needs 48 bytes, so skip is 12; an aligned one needs none.
float* alignedAt(std::vector<float>& store, std::size_t offset) {
    const auto address = reinterpret_cast<std::uintptr_t>(store.data());
    const std::size_t skip = ((64 - address % 64) % 64) / sizeof(float);
    return store.data() + skip + offset;
}

}  // namespace

Rig::Rig(const RigConfig& config)
    : host(hostConfig(config)),
      config_(config),
      frames_(config.framesPerBlock > 0 ? config.framesPerBlock : config.blockSize > 0 ? config.blockSize : 64) {
    ulma::IMpUnknown* created = config.create ? config.create() : createFilter(config.filter);
    plugin = static_cast<ulma::IMpPlugin2*>(created);
    EXPECT_EQ(ulma::MP_RESULT_OK, plugin->bindHost(host.unknown()));
    plugin->activate();
    // Alignment uses up to 15 of the 32 extra floats, so offsets up to 17 still leave the full
    // kSpare behind the block.
    const std::size_t size = static_cast<std::size_t>(frames_) + kSpare + 32;
    inStore_.assign(size, 0.0f);
    outStore_.assign(size, 0.0f);
    in_ = alignedAt(inStore_, config.inputOffset);
    out_ = alignedAt(outStore_, config.outputOffset);
    EXPECT_EQ(ulma::MP_RESULT_OK, plugin->attachBuffer(kSignal, in_));
    EXPECT_EQ(ulma::MP_RESULT_OK, plugin->attachBuffer(kOutput, out_));
}

// Runs before the host member is destroyed, so the plug-in can still reach the host while its last
// reference goes.
Rig::~Rig() {
    EXPECT_EQ(0, plugin->release());
    EXPECT_EQ(1, host.referenceCount()) << "the filter kept a host reference";
}

void Rig::add(int64_t at, int32_t kind, int32_t pin, const void* value) {
    Timed e{at, kind, pin, {}};
    // Pin values are four bytes, int32_t or float; events without a value keep zeros.
    if (value) std::memcpy(e.bytes, value, 4);
    // Kept in time order, equal times in the order added.
    const auto place = std::upper_bound(events_.begin(), events_.end(), at,
                                        [](int64_t t, const Timed& other) { return t < other.at; });
    events_.insert(place, e);
}

void Rig::taps(int64_t at, int32_t value) { add(at, ulma::EVENT_PIN_VALUE, kTaps, &value); }
void Rig::pitch(int64_t at, float kHz) { add(at, ulma::EVENT_PIN_VALUE, kPitch, &kHz); }
void Rig::streaming(int64_t at, bool on) {
    add(at, on ? ulma::EVENT_STREAMING_ON : ulma::EVENT_STREAMING_OFF, kSignal, nullptr);
}
void Rig::cut(int64_t at) { add(at, 105, 0, nullptr); }
void Rig::announce(int64_t at) { add(at, ulma::EVENT_ANNOUNCE, 0, nullptr); }

// All three share time 0, so insertion order makes both values arrive before streaming starts.
// Works only before the first run, since later blocks no longer contain time 0.
void Rig::design(int32_t tapsValue, float kHz) {
    taps(0, tapsValue);
    pitch(0, kHz);
    streaming(0, true);
}

std::vector<float> Rig::run(const std::vector<float>& input) {
    std::vector<float> output(input.size());
    ovmhost::BlockEventList list;
    std::size_t done = 0;
    while (done < input.size()) {
        const auto frames = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(frames_), input.size() - done));
        const int64_t start = processed_;
        list.clear();
        for (const Timed& e : events_) {
            // Events stay queued and are picked by time alone. With blocks of 64, an event at 70
            // is skipped in the first block and gets offset 6 in the second.
            if (e.at < start || e.at >= start + frames) continue;
            const auto offset = static_cast<int32_t>(e.at - start);
            if (e.kind == ulma::EVENT_PIN_VALUE)
                list.pinValue(offset, e.pin, e.bytes, 4);
            else if (e.kind == ulma::EVENT_ANNOUNCE)
                list.announce(offset);
            else if (e.kind == ulma::EVENT_STREAMING_ON || e.kind == ulma::EVENT_STREAMING_OFF)
                list.streaming(offset, e.pin, e.kind == ulma::EVENT_STREAMING_ON);
            else
                list.event(offset, e.kind, e.pin);
        }

        // Refilled per block, so samples left by the previous block cannot hide a stray write or a
        // missing one.
        std::fill(inStore_.begin(), inStore_.end(), std::bit_cast<float>(kGuardBits));
        std::fill(outStore_.begin(), outStore_.end(), std::bit_cast<float>(kGuardBits));
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(done), frames, in_);
        const std::vector<float> inBefore = inStore_;

        host.beginBlock();
        host.clearCalls();
        const ulma::BlockEvent* head = list.head();
        if (aroundProcess) aroundProcess(true);
        plugin->processBlock(frames, head);
        if (aroundProcess) aroundProcess(false);

        // Compares bytes because the guards are NaN, which never equals itself as a float. The
        // whole store is covered, not just the block.
        EXPECT_EQ(0, std::memcmp(inBefore.data(), inStore_.data(), inStore_.size() * sizeof(float)))
            << "input buffer changed in the block at " << start;
        // Room behind the block: up to three samples, not past the first
        // 16-byte boundary at or after its end.
        const auto endAddress = reinterpret_cast<std::uintptr_t>(out_ + frames);
        // With out_ on a 16-byte boundary, 5 frames end 4 bytes past one and leave 3 floats of
        // room; 7 frames leave 1 and 8 leave none.
        const std::size_t room = std::min<std::size_t>(3, ((16 - endAddress % 16) % 16) / sizeof(float));
        for (float* p = outStore_.data(); p < outStore_.data() + outStore_.size(); ++p) {
            const bool inBlock = p >= out_ && p < out_ + frames;
            const bool allowed = p >= out_ + frames && p < out_ + frames + room;
            if (!inBlock && !allowed) {
                EXPECT_EQ(kGuardBits, std::bit_cast<uint32_t>(*p))
                    << "wrote at " << (p - out_) << " in a block of " << frames << " at " << start;
            }
        }
        std::copy_n(out_, frames, output.begin() + static_cast<std::ptrdiff_t>(done));

        for (const ovmhost::HostCall& call : host.calls()) {
            if (call.kind == ovmhost::HostCall::Kind::ReportPinStreaming ||
                call.kind == ovmhost::HostCall::Kind::ReportPinValue) {
                EXPECT_TRUE(call.offset >= 0 && call.offset < frames)
                    << "report at offset " << call.offset << " in a block of " << frames << " at " << start;
            }
            if (call.kind == ovmhost::HostCall::Kind::ReportPinStreaming && call.pinIndex == kOutput)
                outputReports.push_back({start + call.offset, call.streaming});
            if (call.kind == ovmhost::HostCall::Kind::RequestSleep) sleepBlocks.push_back(start);
        }
        // A full log could mean the loop above missed calls.
        EXPECT_FALSE(host.callLogFull());

        processed_ += frames;
        done += static_cast<std::size_t>(frames);
    }
    return output;
}

}  // namespace tapwell_test
