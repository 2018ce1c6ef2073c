/*
 * Answers a plug-in's calls on the host's services and latency interfaces and keeps a record of
 * them for the host to read. Each call raises a counter and, while there is room, adds an entry to
 * a log of fixed capacity; pin reports also update a table sized once at construction. beginBlock
 * has to run before each block, because the sleep flag and the per-pin report counts describe one
 * block. The rest of the record builds up until clearRecord.
 */
#include "ovmhost/audio_host.h"

#include <cstring>

#include "ulma/identifiers.h"

namespace ovmhost {

namespace {

const PinReport kNeverReported{};

// Size 3 keeps three bytes and leaves the other five zero; size 20 keeps the first eight. Null
// data or a size of 0 or less gives eight zeros.
void keepBytes(uint8_t (&into)[8], int32_t size, const void* data) noexcept {
    std::memset(into, 0, sizeof(into));
    if (!data || size <= 0) return;
    std::memcpy(into, data, size < 8 ? static_cast<std::size_t>(size) : 8u);
}

}  // namespace

// A negative trackedPins gives an empty table. Members are initialised in the order of their
// declaration, so pins_ has to be declared ahead of trackedPinCount_, which reads its size.
AudioHost::AudioHost(const AudioHostConfig& config)
    : sampleRate_(config.sampleRate),
      blockSize_(config.blockSize),
      provideLatency_(config.provideLatency),
      pins_(config.trackedPins > 0 ? static_cast<std::size_t>(config.trackedPins) : 0u),
      trackedPinCount_(pins_.size()),
      callLogCapacity_(config.callLogCapacity) {
    // All the log's storage now: recording a call never allocates.
    calls_.reserve(callLogCapacity_);
}

// A call that finds the log full is dropped and only raises the flag. Capacity 0 turns logging
// off, and the flag then stays down.
void AudioHost::log(const HostCall& call) noexcept {
    if (calls_.size() < callLogCapacity_) {
        calls_.push_back(call);
    } else if (callLogCapacity_ > 0) {
        callLogFull_ = true;
    }
}

// Null for an index outside the table. Such reports are still counted and answered with OK, but
// leave no state per pin.
PinReport* AudioHost::trackedPin(int32_t pinIndex) noexcept {
    if (pinIndex < 0 || static_cast<std::size_t>(pinIndex) >= trackedPinCount_) return nullptr;
    return &pins_[static_cast<std::size_t>(pinIndex)];
}

// `*out` is nulled first, so a failed query never leaves an old pointer behind. A query with a
// null iid or out is still counted and logged.
int32_t AudioHost::queryInterface(const ulma::MpGuid* iid, void** out) noexcept {
    HostCall call;
    call.kind = HostCall::Kind::QueryInterface;
    int32_t result = ulma::MP_RESULT_UNSUPPORTED;
    if (out) *out = nullptr;
    if (iid) {
        call.iid = *iid;
        // Both identifiers get the same pointer, but only the first counts as a services query.
        if (*iid == ulma::kIidAudioHostServices || *iid == ulma::kIidMpUnknown) {
            if (*iid == ulma::kIidAudioHostServices) ++counts_.servicesQueries;
            else ++counts_.otherQueries;
            if (out) {
                *out = static_cast<ulma::IAudioHostServices*>(this);
                // Raised directly and not through addRef, so that counts_.addRefs holds only the
                // plug-in's own calls.
                ++refCount_;
                result = ulma::MP_RESULT_OK;
            }
        } else if (*iid == ulma::kIidAudioHostLatency) {
            ++counts_.latencyQueries;
            if (out && provideLatency_) {
                *out = static_cast<ulma::IAudioHostLatency*>(this);
                ++refCount_;
                result = ulma::MP_RESULT_OK;
            }
        } else {
            ++counts_.otherQueries;
        }
    } else {
        ++counts_.otherQueries;
    }
    call.result = result;
    log(call);
    return result;
}

int32_t AudioHost::addRef() noexcept {
    ++counts_.addRefs;
    HostCall call;
    call.kind = HostCall::Kind::AddRef;
    call.result = ++refCount_;
    log(call);
    return call.result;
}

int32_t AudioHost::release() noexcept {
    ++counts_.releases;
    // The owner's reference is never given back through release: a count
    // that would fall below 1 stays at 0 and shows that a plug-in gave back
    // more than it took.
    if (refCount_ > 0) --refCount_;
    HostCall call;
    call.kind = HostCall::Kind::Release;
    call.result = refCount_;
    log(call);
    return refCount_;
}

int32_t AudioHost::reportPinValue(int32_t offset, int32_t pinIndex, int32_t size, const void* data) noexcept {
    ++counts_.pinValueReports;
    HostCall call;
    call.kind = HostCall::Kind::ReportPinValue;
    call.offset = offset;
    call.pinIndex = pinIndex;
    call.size = size;
    keepBytes(call.bytes, size, data);
    log(call);
    if (PinReport* pin = trackedPin(pinIndex)) {
        pin->valueReported = true;
        pin->valueOffset = offset;
        pin->valueSize = size;
        // Copies the bytes already cut and zero-filled for the log entry. valueSize keeps the size
        // as reported, so it can exceed the bytes stored here.
        std::memcpy(pin->value, call.bytes, sizeof(pin->value));
        ++pin->valueReportsInBlock;
    }
    return ulma::MP_RESULT_OK;
}

void AudioHost::logPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) noexcept {
    HostCall call;
    call.kind = HostCall::Kind::ReportPinStreaming;
    call.offset = offset;
    call.pinIndex = pinIndex;
    call.streaming = streaming;
    log(call);
}

int32_t AudioHost::reportPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) noexcept {
    ++counts_.pinStreamingReports;
    if (PinReport* pin = trackedPin(pinIndex)) {
        pin->streamingReported = true;
        pin->streaming = streaming;
        pin->streamingOffset = offset;
        ++pin->streamingReportsInBlock;
    }
    // Called at every pin change of every block: the record is only built
    // when calls are kept, out of line and last, so that the common path
    // needs no stack frame.
    if (callLogCapacity_ > 0) logPinStreaming(offset, pinIndex, streaming);
    return ulma::MP_RESULT_OK;
}

int32_t AudioHost::requestSleep() noexcept {
    ++counts_.sleepRequests;
    sleepInBlock_ = true;
    HostCall call;
    call.kind = HostCall::Kind::RequestSleep;
    log(call);
    return ulma::MP_RESULT_OK;
}

int32_t AudioHost::hostServicesReserved6() noexcept {
    ++counts_.unassignedCalls;
    HostCall call;
    call.kind = HostCall::Kind::Unassigned;
    log(call);
    return ulma::MP_RESULT_FAIL;
}

int32_t AudioHost::queryBlockSize(int32_t* frames) noexcept {
    ++counts_.blockSizeQueries;
    HostCall call;
    call.kind = HostCall::Kind::QueryBlockSize;
    log(call);
    // Checked after counting and logging, so a refused query shows in the record too.
    if (!frames) return ulma::MP_RESULT_FAIL;
    *frames = blockSize_;
    return ulma::MP_RESULT_OK;
}

int32_t AudioHost::querySampleRate(float* rate) noexcept {
    ++counts_.sampleRateQueries;
    HostCall call;
    call.kind = HostCall::Kind::QuerySampleRate;
    log(call);
    if (!rate) return ulma::MP_RESULT_FAIL;
    *rate = sampleRate_;
    return ulma::MP_RESULT_OK;
}

// Both unassigned latency slots share the services slot's counter and log kind, so the record
// doesn't tell the three apart.
int32_t AudioHost::hostLatencyReserved3() noexcept { return hostServicesReserved6(); }

int32_t AudioHost::hostLatencyReserved4() noexcept { return hostServicesReserved6(); }

int32_t AudioHost::reportLatency(int32_t samples) noexcept {
    ++counts_.latencyReports;
    latency_ = samples;
    HostCall call;
    call.kind = HostCall::Kind::ReportLatency;
    call.samples = samples;
    log(call);
    return ulma::MP_RESULT_OK;
}

// Streaming states and values carry over: a pin switched on in an earlier block still counts in
// anyPinStreaming.
void AudioHost::beginBlock() noexcept {
    sleepInBlock_ = false;
    for (PinReport& pin : pins_) {
        pin.streamingReportsInBlock = 0;
        pin.valueReportsInBlock = 0;
    }
}

const PinReport& AudioHost::pin(int32_t pinIndex) const noexcept {
    if (pinIndex < 0 || static_cast<std::size_t>(pinIndex) >= pins_.size()) return kNeverReported;
    return pins_[static_cast<std::size_t>(pinIndex)];
}

bool AudioHost::anyPinStreaming() const noexcept {
    for (const PinReport& pin : pins_)
        if (pin.streaming) return true;
    return false;
}

void AudioHost::clearCalls() noexcept {
    calls_.clear();
    callLogFull_ = false;
}

// The reference count is left alone, since a plug-in may still hold references.
void AudioHost::clearRecord() noexcept {
    clearCalls();
    counts_ = HostCallCounts{};
    for (PinReport& pin : pins_) pin = PinReport{};
    latency_.reset();
    sleepInBlock_ = false;
}

}  // namespace ovmhost
