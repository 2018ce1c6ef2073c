// What the plug-ins were given and what they did, block by block, as text:
// each block's events and every call each plug-in object made into its
// host, for authors debugging their scheduling (`ovmhost process --trace
// FILE`, `ovmhost patch run --trace FILE`).
//
//   trace: "Orvo Sinc Lowpass Filter", 1 channel, 44100 Hz, blocks of up to 256 frames
//   channel 1 created and bound:
//     queryInterface IAudioHostServices -> 0
//     ...
//   start, a block of 0 frames:
//     event at 0: value 1 (float) for pin 1 "Pitch kHz"
//     event at 0: streaming on for pin 0 "Signal"
//     channel 1: querySampleRate -> 44100
//     channel 1: reportLatency 86
//   blocks 0 to 18, frames 0 to 4863: no events, no calls
//
// The first block has no frames: it carries the first events, so that
// every plug-in designs and reports its latency before any sound flows.
// Runs of blocks with neither events nor calls take one line. Events that
// every object of the block got alike are listed once; the others under
// the object's label ("  plug-in "lowpass": event at 0: ..."). Every other
// line reaches the sink as soon as its block has it, so that a trace cut
// short by a crash holds everything up to the block that crashed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/module_document.h"
#include "ulma/audio_plugin.h"

namespace ovmhost {

// One plug-in object as the trace names it.
struct TraceUnit {
    std::string label;                  // "channel 1", "plug-in \"lowpass\""
    const PluginInfo* plugin = nullptr;  // for the names of its pins
};

class ProcessTrace {
public:
    // Text goes to `sink` in pieces of whole lines. `title` opens the first
    // line ("\"Orvo Sinc Lowpass Filter\", 2 channels"). `alike`: the
    // units are objects of one plug-in that get the same events (one per
    // channel), so events are labelled only where they differ from the
    // first unit's.
    using Sink = std::function<void(std::string_view text)>;
    ProcessTrace(std::string title, std::vector<TraceUnit> units, float sampleRate, int32_t blockSize, Sink sink,
                 bool alike = false);
    ProcessTrace(const ProcessTrace&) = delete;
    ProcessTrace& operator=(const ProcessTrace&) = delete;

    // The calls an object made while it was created and bound.
    void created(int32_t unit, const AudioHost& host);
    // A block starts (frames 0: the first block, before any sound).
    void beginBlock(int64_t firstFrame, int32_t frames);
    // The events one object is given in the block, before its call.
    void unitEvents(int32_t unit, const ulma::BlockEvent* events);
    // The calls one object made in the block; `asleep`: it was not called,
    // its outputs held their values.
    void unitDone(int32_t unit, const AudioHost& host, bool asleep);
    // A line of the host's own, e.g. how the job ended.
    void note(std::string_view text);
    // Writes out what is held back (a run of quiet blocks) and hands
    // everything to the sink.
    void flush();

private:
    std::string pinName(int32_t unit, int32_t pinIndex) const;
    const PinInfo* pin(int32_t unit, int32_t pinIndex) const;
    std::string callText(int32_t unit, const HostCall& call, const AudioHost& host) const;
    std::string eventsText(int32_t unit, const ulma::BlockEvent* events, const std::string& prefix) const;
    void openBlock();
    void joinQuietRun();
    void endQuietRun();
    // Closes the last block seen and the run of quiet ones.
    void endBlocks();
    void emit();

    std::vector<TraceUnit> units_;
    Sink sink_;
    bool alike_ = false;
    std::string text_;       // lines not yet handed to the sink
    std::string blockHead_;  // the current block's header, until the block proves not quiet
    bool blockOpen_ = false;
    bool blockQuiet_ = true;
    bool firstEventsSeen_ = false;  // the block's first unitEvents call has come
    std::string firstEvents_;       // its events, unprefixed
    int64_t block_ = -1;
    int64_t blockFirst_ = 0;
    int32_t blockFrames_ = 0;
    int64_t quietFrom_ = -1;  // first block of the run of quiet blocks, or -1
    int64_t quietTo_ = -1;    // its last
    int64_t quietFirstFrame_ = 0;
    int64_t quietLastFrame_ = 0;
};

}  // namespace ovmhost
