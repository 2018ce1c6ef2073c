#include "ulma_audio/mp_pins.h"

namespace ulma {

void MpPinBase::beforeEvent(const BlockEvent*) {}

void MpPinBase::onEvent(const BlockEvent* event) {
    if (changeHandler && plugin) (plugin->*changeHandler)(event);
}

void MpPinBase::afterEvent(const BlockEvent*) {}

int32_t MpPinBase::reportOffset(int32_t position) const noexcept {
    if (!plugin) return position;
    const int32_t offset = position == -1 ? plugin->blockPosition : position;
    // A report belongs to a frame of the block being processed: one outside
    // it would land in another block, or nowhere, on the host's side. It
    // goes to the nearest frame (0 for a block of none).
    const int32_t frames = plugin->blockFrames;
    if (frames < 0) return offset;
    if (offset < 0) return 0;
    const int32_t last = frames > 0 ? frames - 1 : 0;
    return offset > last ? last : offset;
}

IAudioHostServices* MpPinBase::hostServices() const noexcept { return plugin ? plugin->audioHost : nullptr; }

void MpAudioPinBase::bindBuffer(float* samples) { buffer = samples; }

int32_t MpAudioPinBase::dataTypeCode() const { return PIN_DATA_AUDIO; }

MpPinChangeHandler MpAudioPinBase::defaultChangeHandler() const { return nullptr; }

void MpAudioPinBase::setValueRaw(int32_t, const void*) {}

void MpAudioPinBase::switchStreaming(bool isStreaming) {
    if (streaming == isStreaming) return;
    streaming = isStreaming;
    if (plugin) plugin->onPinStreamingChanged(isStreaming);
}

void AudioInPin::beforeEvent(const BlockEvent* event) {
    if (event->kind != EVENT_STREAMING_ON && event->kind != EVENT_STREAMING_OFF) return;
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

void AudioOutPin::declareStreaming(bool isStreaming, int32_t position) {
    const int32_t offset = reportOffset(position);
    // The plug-in learns of the change before the host does.
    switchStreaming(isStreaming);
    // Before a successful bindHost there is nobody to ask or tell; the flag
    // and the plug-in's count are still kept.
    IAudioHostServices* const host = hostServices();
    if (!host) return;
    // A silent output lets the plug-in run one more host block before it may
    // ask for sleep: the host writes its block size into the countdown.
    if (!streaming) host->queryBlockSize(&plugin->sleepCountdown);
    host->reportPinStreaming(offset, index, streaming);
}

template class MpControlPinBase<int, PIN_DATA_INT>;
template class MpControlPinBase<float, PIN_DATA_FLOAT>;
template class MpControlPin<int, PIN_DIRECTION_IN, PIN_DATA_INT>;
template class MpControlPin<float, PIN_DIRECTION_IN, PIN_DATA_FLOAT>;

}  // namespace ulma
