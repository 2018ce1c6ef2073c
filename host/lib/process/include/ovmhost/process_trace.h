// What a plug-in was given and what it did, block by block, as text: each
// block's events and every call the plug-in made into its host, for authors
// debugging their scheduling (`ovmhost process --trace FILE`).
//
//   trace: "Orvo Sinc Lowpass Filter", 1 channel, 44100 Hz, blocks of up to 256 frames
//   channel 1 created and bound:
//     queryInterface IAudioHostServices -> 0
//     ...
//   block 0, frames 0 to 255:
//     event at 0: value 1 (float) for pin 1 "Pitch kHz"
//     event at 0: streaming on for pin 0 "Signal"
//     channel 1: querySampleRate -> 44100
//     channel 1: reportLatency 86
//   blocks 1 to 18, frames 256 to 4863: no events, no calls
//
// Runs of blocks with neither events nor calls take one line. Every other
// line reaches the sink as soon as its block has it, so that a trace cut
// short by a crash holds everything up to the block that crashed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ovmhost/audio_host.h"
#include "ovmhost/module_document.h"
#include "ulma/audio_plugin.h"

namespace ovmhost {

class ProcessTrace {
public:
    // Text goes to `sink` in pieces of whole lines.
    using Sink = std::function<void(std::string_view text)>;
    ProcessTrace(const PluginInfo& plugin, int32_t channels, float sampleRate, int32_t blockSize, Sink sink);
    ProcessTrace(const ProcessTrace&) = delete;
    ProcessTrace& operator=(const ProcessTrace&) = delete;

    // The calls a channel's plug-in made while it was created and bound.
    void created(int32_t channel, const AudioHost& host);
    // A block starts on every channel, with `events` (the same for all).
    void beginBlock(int64_t firstFrame, int32_t frames, const ulma::BlockEvent* events);
    // The calls one channel's plug-in made in the block; `asleep`: it was
    // not called, its output held its value.
    void channelDone(int32_t channel, const AudioHost& host, bool asleep);
    // A line of the host's own, e.g. how the job ended.
    void note(std::string_view text);
    // Writes out what is held back (a run of quiet blocks) and hands
    // everything to the sink.
    void flush();

private:
    std::string pinName(int32_t pinIndex) const;
    std::string callText(const HostCall& call, const AudioHost& host) const;
    void openBlock();
    void joinQuietRun();
    void endQuietRun();
    // Closes the last block seen and the run of quiet ones.
    void endBlocks();
    void emit();

    const PluginInfo& plugin_;
    Sink sink_;
    std::string text_;       // lines not yet handed to the sink
    std::string blockHead_;  // the current block's header and events, until the block proves not quiet
    bool blockOpen_ = false;
    bool blockQuiet_ = true;
    int64_t block_ = -1;
    int64_t blockFirst_ = 0;
    int32_t blockFrames_ = 0;
    int64_t quietFrom_ = -1;  // first block of the run of quiet blocks, or -1
    int64_t quietTo_ = -1;    // its last
    int64_t quietFirstFrame_ = 0;
    int64_t quietLastFrame_ = 0;
};

}  // namespace ovmhost
