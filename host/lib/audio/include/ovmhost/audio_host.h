// The host object handed to audio plug-ins: answers the audio host services
// and, unless configured without, the latency interface, and records what
// the plug-in reports so that the host and the tests can read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "ulma/abi.h"
#include "ulma/audio_host.h"

namespace ovmhost {

struct AudioHostConfig {
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;       // the largest frame count of one processBlock
    bool provideLatency = true;   // false: a host without IAudioHostLatency
    int32_t trackedPins = 64;     // pins 0 .. trackedPins-1 have their reports kept in pin()
    std::size_t callLogCapacity = 0;  // calls kept in calls(); 0 keeps none
};

// One call that reached the host object, as kept in the call log.
struct HostCall {
    enum class Kind : uint8_t {
        QueryInterface,      // iid; result
        AddRef,              // result: the new count
        Release,             // result: the new count
        ReportPinValue,      // offset, pinIndex, size, bytes
        ReportPinStreaming,  // offset, pinIndex, streaming
        RequestSleep,
        QueryBlockSize,
        QuerySampleRate,
        ReportLatency,       // samples
        Unassigned,          // an operation at a position no plug-in should call
    };

    Kind kind = Kind::Unassigned;
    int32_t offset = 0;
    int32_t pinIndex = 0;
    int32_t size = 0;
    bool streaming = false;
    int32_t samples = 0;
    int32_t result = 0;
    uint8_t bytes[8] = {};  // the first bytes of a reported value (at most 8)
    ulma::MpGuid iid = {};

    // The reported value read as T (at most 8 bytes).
    template <class T>
    T valueAs() const noexcept;
};

// What the plug-in last reported for one pin.
struct PinReport {
    bool streamingReported = false;  // a streaming report has arrived
    bool streaming = false;          // the state last reported
    int32_t streamingOffset = 0;     // its offset in its block
    int32_t streamingReportsInBlock = 0;  // since beginBlock
    bool valueReported = false;      // a value report has arrived
    int32_t valueOffset = 0;
    int32_t valueSize = 0;
    uint8_t value[8] = {};           // its first bytes (at most 8)
    int32_t valueReportsInBlock = 0;  // since beginBlock

    // The value last reported, read as T (at most 8 bytes).
    template <class T>
    T valueAs() const noexcept;
};

// How often each operation was called since construction or clearRecord.
struct HostCallCounts {
    int32_t servicesQueries = 0;  // queryInterface for IAudioHostServices
    int32_t latencyQueries = 0;   // queryInterface for IAudioHostLatency
    int32_t otherQueries = 0;     // queryInterface for any other identifier, IMpUnknown's included
    int32_t addRefs = 0;
    int32_t releases = 0;
    int32_t pinValueReports = 0;
    int32_t pinStreamingReports = 0;
    int32_t sleepRequests = 0;
    int32_t blockSizeQueries = 0;
    int32_t sampleRateQueries = 0;
    int32_t latencyReports = 0;
    int32_t unassignedCalls = 0;
};

// The host object. It is owned by whoever constructs it, not by its count:
// release never destroys it, and its owner keeps it alive longer than every
// plug-in bound to it. The count starts at 1 (the owner's) and tells whether
// the plug-ins gave back every reference they took.
//
// Every operation that a plug-in calls records into preallocated storage and
// allocates nothing. Used from one thread at a time.
class AudioHost final : public ulma::IAudioHostServices, public ulma::IAudioHostLatency {
public:
    explicit AudioHost(const AudioHostConfig& config = {});
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;
    ~AudioHost() = default;

    // The host object as plug-ins receive it in bindHost or
    // createPluginWithHost (borrowed: the plug-in takes its own references).
    ulma::IMpUnknown* unknown() noexcept { return static_cast<ulma::IAudioHostServices*>(this); }

    // IMpUnknown, reached through either table. IMpUnknown's identifier and
    // IAudioHostServices' answer the services table; IAudioHostLatency's
    // answers the latency table unless the host was configured without it.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override;
    int32_t ULMA_CALL addRef() noexcept override;
    int32_t ULMA_CALL release() noexcept override;

    // IAudioHostServices
    int32_t ULMA_CALL reportPinValue(int32_t offset, int32_t pinIndex, int32_t size, const void* data) noexcept override;
    int32_t ULMA_CALL reportPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) noexcept override;
    int32_t ULMA_CALL requestSleep() noexcept override;
    int32_t ULMA_CALL hostServicesReserved6() noexcept override;
    int32_t ULMA_CALL queryBlockSize(int32_t* frames) noexcept override;
    int32_t ULMA_CALL querySampleRate(float* rate) noexcept override;

    // IAudioHostLatency
    int32_t ULMA_CALL hostLatencyReserved3() noexcept override;
    int32_t ULMA_CALL hostLatencyReserved4() noexcept override;
    int32_t ULMA_CALL reportLatency(int32_t samples) noexcept override;

    // Configuration, also changeable between blocks.
    float sampleRate() const noexcept { return sampleRate_; }
    int32_t blockSize() const noexcept { return blockSize_; }
    bool providesLatency() const noexcept { return provideLatency_; }
    void setSampleRate(float rate) noexcept { sampleRate_ = rate; }
    void setBlockSize(int32_t frames) noexcept { blockSize_ = frames; }

    // The current count: 1 when no plug-in holds a reference.
    int32_t referenceCount() const noexcept { return refCount_; }

    // Starts a new block: clears sleepRequestedInBlock and the per-block
    // report counts of every pin. Call before each processBlock.
    void beginBlock() noexcept;
    // Whether the plug-in asked for sleep since beginBlock.
    bool sleepRequestedInBlock() const noexcept { return sleepInBlock_; }
    // The latency last reported, if any.
    std::optional<int32_t> latency() const noexcept { return latency_; }
    // What was last reported for `pinIndex`; an untracked index reads as
    // never reported.
    const PinReport& pin(int32_t pinIndex) const noexcept;
    // Whether any tracked pin was last reported streaming.
    bool anyPinStreaming() const noexcept;
    const HostCallCounts& counts() const noexcept { return counts_; }

    // The calls in order of arrival, up to callLogCapacity; callLogFull
    // tells that later calls were counted but not kept.
    const std::vector<HostCall>& calls() const noexcept { return calls_; }
    bool callLogFull() const noexcept { return callLogFull_; }
    // Forgets the kept calls (keeps their storage).
    void clearCalls() noexcept;
    // Forgets everything recorded: calls, counts, pin reports, latency and
    // sleep. Keeps the configuration and the reference count.
    void clearRecord() noexcept;

private:
    void log(const HostCall& call) noexcept;
    [[gnu::noinline]] void logPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) noexcept;
    PinReport* trackedPin(int32_t pinIndex) noexcept;

    int32_t refCount_ = 1;
    float sampleRate_;
    int32_t blockSize_;
    bool provideLatency_;
    bool sleepInBlock_ = false;
    bool callLogFull_ = false;
    std::optional<int32_t> latency_;
    HostCallCounts counts_;
    std::vector<PinReport> pins_;
    std::size_t trackedPinCount_;  // pins_.size(), kept so a report needs no division
    std::size_t callLogCapacity_;
    std::vector<HostCall> calls_;
};

namespace detail {
template <class T>
T readKeptValue(const uint8_t (&bytes)[8]) noexcept {
    static_assert(sizeof(T) <= 8, "a kept value has at most 8 bytes");
    T value{};
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}
}  // namespace detail

template <class T>
T HostCall::valueAs() const noexcept {
    return detail::readKeptValue<T>(bytes);
}

template <class T>
T PinReport::valueAs() const noexcept {
    return detail::readKeptValue<T>(value);
}

}  // namespace ovmhost
