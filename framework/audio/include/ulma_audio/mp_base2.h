// The block processor: cuts each block at its events' offsets, runs the
// plug-in's sub-process over each sub-block, dispatches the events in three
// passes between them, and lets an idle plug-in sleep.
//
// A plug-in derives from MpBase2, registers its pins in its constructor,
// reacts to pin changes in onPinsChanged and picks the operation that
// computes its samples with chooseSubProcess:
//
//     class Gain : public ulma::MpBase2 {
//     public:
//         Gain() { registerPin(input); registerPin(gain); registerPin(output); }
//         void onPinsChanged() override {
//             output.declareStreaming(input.streaming);
//             chooseSubProcess(&Gain::run);
//         }
//         void run(int32_t frames) {
//             for (int32_t i = blockPosition; i < blockPosition + frames; ++i)
//                 output.buffer[i] = input.buffer[i] * gain.value;
//         }
//         ulma::AudioInPin input;
//         ulma::MpFloatInPin gain;
//         ulma::AudioOutPin output;
//     };
#pragma once

#include <cstdint>
#include <type_traits>

#include "ulma/audio_plugin.h"
#include "ulma_audio/mp_pins.h"
#include "ulma_audio/mp_plugin_base.h"

namespace ulma {

class MpBase2 : public MpPluginBase {
public:
    // A sub-process: a member operation that computes `frames` sample frames
    // from blockPosition on in every pin buffer. The pointer to member holds
    // the operation together with the adjustment to the object that declares
    // it; two references are equal when both are null or both hold the same
    // operation and adjustment.
    using SubProcess = void (MpBase2::*)(int32_t frames);

    MpBase2() noexcept = default;

    // [audio thread, after a successful bindHost] Runs the current
    // sub-process up to each group of events with one offset, dispatches the
    // group, and runs the rest of the block. Allocates nothing, takes no lock.
    void ULMA_CALL processBlock(int32_t sampleFrames, const BlockEvent* events) noexcept override;

    // Counts the streaming audio pins: while any streams the chosen
    // sub-process runs directly, while none does the sleep watcher runs it.
    void onPinStreamingChanged(bool isStreaming) override;

    // Makes `s` the plug-in's sub-process from the next sub-process call on,
    // run directly or under the sleep watcher as before. Inline: a plug-in
    // chooses again at every pin change, mostly what it had chosen already,
    // which leaves both references as they are.
    void chooseSubProcess(SubProcess s) noexcept {
        if (s != chosenSubProcess) [[unlikely]] {
            if (currentSubProcess == chosenSubProcess) currentSubProcess = s;
            chosenSubProcess = s;
        }
    }
    template <class Plugin>
    void chooseSubProcess(void (Plugin::*s)(int32_t)) noexcept {
        static_assert(std::is_base_of_v<MpBase2, Plugin>, "a sub-process belongs to the plug-in");
        chooseSubProcess(static_cast<SubProcess>(s));
    }

    // Does nothing: the sub-process of a plug-in that has chosen none.
    void idleSubProcess(int32_t frames);
    // Runs the chosen sub-process while sleepCountdown lasts and then asks
    // the host to let the plug-in sleep, as long as no audio pin streams.
    void sleepWatcher(int32_t frames);

protected:
    SubProcess currentSubProcess = &MpBase2::sleepWatcher;  // what the block processor calls
    SubProcess chosenSubProcess = &MpBase2::idleSubProcess;  // what the plug-in chose

private:
    void runBlock(int32_t sampleFrames, const BlockEvent* events);
    // The part of runBlock for a block with events, `frames` at least 0.
    void runEvents(int32_t frames, const BlockEvent* events);
    // Its loop over the groups, each after the sub-block before it.
    void runEventLoop(int32_t frames, const BlockEvent* events);
    // The three passes over the events from `first` up to `end`: a group
    // of two or more, and a group of one.
    void dispatchGroup(const BlockEvent* first, const BlockEvent* end);
    void dispatchOne(const BlockEvent* event);
    // Calls `s` with `frames` frames; a null reference computes nothing.
    void runSubProcess(SubProcess s, int32_t frames);
};

}  // namespace ulma
