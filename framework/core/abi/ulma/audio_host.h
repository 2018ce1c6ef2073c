// What an audio plug-in asks of its host object. Results of these calls are
// not examined by the modules.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// [host imp] Asked for by an audio plug-in in bindHost; the plug-in keeps one
// reference and gives it back when it is destroyed. All calls arrive on the
// audio thread from inside processBlock.
// The host object answers this table for as long as any plug-in bound to it
// lives; its release never destroys it while a plug-in may still call.
class IAudioHostServices : public IMpUnknown {
public:
    // A control output's new value at `offset` in the current block; `data`
    // (size bytes) is borrowed for the call. Offsets of both reports lie in
    // the block: 0 to its frame count - 1 (0 in a block of no frames).
    virtual int32_t ULMA_CALL reportPinValue(int32_t offset, int32_t pinIndex, int32_t size, const void* data) = 0;
    // An audio output starts or stops streaming at `offset` in the current block.
    // A streaming output's samples change; one that does not stream holds
    // the sample at `offset` from there on, which the host keeps as the
    // output's held value. A report need not be a change: plug-ins repeat
    // them.
    virtual int32_t ULMA_CALL reportPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) = 0;
    // The plug-in may sleep: it leaves the rest of the block unprocessed, and
    // the host need not call it until something changes.
    // The frames left unprocessed hold what the output buffers held before
    // processBlock; the host fills them, and every block it does not pass to
    // the plug-in, with each output's held value. It calls the plug-in again
    // with the next event or streaming input. A call without either is
    // allowed: the plug-in does no work and asks to sleep again.
    virtual int32_t ULMA_CALL requestSleep() = 0;
    // Host-defined; no module calls it.
    virtual int32_t ULMA_CALL hostServicesReserved6() = 0;
    // Writes the largest number of frames the host passes to one processBlock.
    // The host answers from the first binding on and keeps to it. Plug-ins
    // read it, and the rate below, when they configure themselves (the
    // filters at every change of a control, sizing their memory by it), so a
    // host that changes either resends the control values.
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
    // Reported inside processBlock whenever the plug-in configures itself
    // (the filters in the first block and at every change of a control; 0
    // when they fell back to silence); the last report holds. The host
    // compensates by delaying its other signal paths as much, or by
    // discarding that many frames at the start of this output and feeding as
    // many frames of silence after the input's end.
    virtual int32_t ULMA_CALL reportLatency(int32_t samples) = 0;
};

static_assert(sizeof(IAudioHostServices) == sizeof(void*) && sizeof(IAudioHostLatency) == sizeof(void*),
              "an interface holds its table pointer alone");

}  // namespace ulma
