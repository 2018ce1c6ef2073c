/*
 * Pins carry a block event to the plug-in in three steps: beforeEvent, onEvent, afterEvent. An
 * audio input takes its streaming state from the event in the first step, the plug-in's handler
 * runs in the second, and the third withdraws the input's updated mark.
 */
#include "ulma_audio/mp_pins.h"

namespace ulma {

void MpPinBase::beforeEvent(const BlockEvent*) {}

void MpPinBase::onEvent(const BlockEvent* event) {
    if (changeHandler && plugin) (plugin->*changeHandler)(event);
}

void MpPinBase::afterEvent(const BlockEvent*) {}

void MpAudioPinBase::bindBuffer(float* samples) { buffer = samples; }

int32_t MpAudioPinBase::dataTypeCode() const { return PIN_DATA_AUDIO; }

// MpPluginBase::registerPin asks an input for this when it was given no handler; with null,
// onEvent does nothing.
MpPinChangeHandler MpAudioPinBase::defaultChangeHandler() const { return nullptr; }

void MpAudioPinBase::setValueRaw(int32_t, const void*) {}

void MpAudioPinBase::switchStreaming(bool isStreaming) {
    // A repeated streaming-on event stops here, so the plug-in hears of changes only.
    if (streaming == isStreaming) return;
    // Stored before the call, so onPinStreamingChanged already sees the new state.
    streaming = isStreaming;
    if (plugin) plugin->onPinStreamingChanged(isStreaming);
}

void AudioInPin::beforeEvent(const BlockEvent* event) {
    if (event->kind != EVENT_STREAMING_ON && event->kind != EVENT_STREAMING_OFF) return;
    // Set even when the event repeats the current state, and before the plug-in is notified.
    updated = true;
    switchStreaming(event->kind == EVENT_STREAMING_ON);
    // A silent input still lets the plug-in run at least one frame under the
    // sleep watcher, so its last output reaches the host before it sleeps.
    if (!streaming && plugin && plugin->sleepCountdown < 1) plugin->sleepCountdown = 1;
}

void AudioInPin::afterEvent(const BlockEvent* event) {
    if (event->kind == EVENT_STREAMING_ON || event->kind == EVENT_STREAMING_OFF) updated = false;
}

int32_t AudioInPin::direction() const { return PIN_DIRECTION_IN; }

void AudioInPin::announce() {}

int32_t AudioOutPin::direction() const { return PIN_DIRECTION_OUT; }

void AudioOutPin::announce() { declareStreaming(true, -1); }

// Explicit instantiation compiles the members of these templates here.
template class MpControlPinBase<int, PIN_DATA_INT>;
template class MpControlPinBase<float, PIN_DATA_FLOAT>;
template class MpControlPin<int, PIN_DIRECTION_IN, PIN_DATA_INT>;
template class MpControlPin<float, PIN_DIRECTION_IN, PIN_DATA_FLOAT>;

}  // namespace ulma
