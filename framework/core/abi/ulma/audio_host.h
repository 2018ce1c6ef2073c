// What an audio plug-in asks of its host object. Results of these calls are
// not examined by the modules.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// [host imp] Asked for by an audio plug-in in bindHost; the plug-in keeps one
// reference and gives it back when it is destroyed. All calls arrive on the
// audio thread from inside processBlock.
class IAudioHostServices : public IMpUnknown {
public:
    // A control output's new value at `offset` in the current block; `data`
    // (size bytes) is borrowed for the call. Offsets of both reports lie in
    // the block: 0 to its frame count - 1 (0 in a block of no frames).
    virtual int32_t ULMA_CALL reportPinValue(int32_t offset, int32_t pinIndex, int32_t size, const void* data) = 0;
    // An audio output starts or stops streaming at `offset` in the current block.
    virtual int32_t ULMA_CALL reportPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) = 0;
    // The plug-in may sleep: it leaves the rest of the block unprocessed, and
    // the host need not call it until something changes.
    virtual int32_t ULMA_CALL requestSleep() = 0;
    // Host-defined; no module calls it.
    virtual int32_t ULMA_CALL hostServicesReserved6() = 0;
    // Writes the largest number of frames the host passes to one processBlock.
    virtual int32_t ULMA_CALL queryBlockSize(int32_t* frames /*out*/) = 0;
    // Writes the sample rate in hertz.
    virtual int32_t ULMA_CALL querySampleRate(float* rate /*out*/) = 0;
};

// [host imp] Optional: a host without it is normal and gets no latency report.
class IAudioHostLatency : public IMpUnknown {
public:
    virtual int32_t ULMA_CALL hostLatencyReserved3() = 0;  // host-defined
    virtual int32_t ULMA_CALL hostLatencyReserved4() = 0;  // host-defined
    // The plug-in delays its input by `samples` frames.
    virtual int32_t ULMA_CALL reportLatency(int32_t samples) = 0;
};

}  // namespace ulma
