// The audio plug-in tables and the event record of a processing block.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// Event kinds carried by BlockEvent::kind.
//
// Kind 100's payload is the pin's new value, `size` 4: an int32 for a pin
// the document gives datatype="int", a 32-bit IEEE-754 float for
// datatype="float", in the machine's byte order. The host puts it in
// inlineData[0..3] and leaves `data` null; a non-null `data` is read
// instead. A longer payload gives the pin its first 4 bytes, a shorter one
// only its own, an empty one nothing. Kinds 101 to 104 carry no payload, and
// 104 reads no pinIndex.
enum : int32_t {
    EVENT_PIN_VALUE = 100,         // a control pin takes the payload as its value
    EVENT_STREAMING_ON = 101,      // an audio input becomes streaming
    EVENT_STREAMING_OFF = 102,     // an audio input stops streaming
    EVENT_PIN_PASS_THROUGH = 103,  // reaches the pin's event entries, changes nothing
    EVENT_ANNOUNCE = 104,          // the plug-in announces its outputs
};

// One event of a block, built by the host and only read by the plug-in.
// Events form a singly linked list in order of non-decreasing offset;
// consecutive events with one offset form a group, applied together before
// the frame at that offset is processed.
//
// The host keeps every offset in the block, 0 to the block's frame count - 1:
// in a block of one frame or more an event at the frame count or beyond is
// never applied (it is lost, not carried into the next block), and an event
// listed out of order is applied at the frame of the group before it. The
// list and its payloads are the host's, borrowed for one processBlock; the
// plug-in keeps no pointer into them.
struct BlockEvent {
    int32_t offset;         // sample frame from the start of the block
    int32_t kind;           // EVENT_*; other kinds only cut the block
    int32_t pinIndex;       // target pin, kinds 100 to 103
    int32_t size;           // payload length in bytes, kind 100
    uint8_t inlineData[8];  // the payload when `data` is null
    const void* data;       // the payload when not null; owned by the host
    const BlockEvent* next; // next event of the block, or null
};
static_assert(sizeof(void*) != 8 || (sizeof(BlockEvent) == 40 && alignof(BlockEvent) == 8),
              "BlockEvent is 40 bytes on 64-bit, aligned as its pointers");
static_assert(offsetof(BlockEvent, offset) == 0 && offsetof(BlockEvent, kind) == 4 &&
                  offsetof(BlockEvent, pinIndex) == 8 && offsetof(BlockEvent, size) == 12 &&
                  offsetof(BlockEvent, inlineData) == 16,
              "BlockEvent header layout");
static_assert(sizeof(void*) != 8 || (offsetof(BlockEvent, data) == 24 && offsetof(BlockEvent, next) == 32),
              "BlockEvent pointer layout on 64-bit");

// [module imp] The first table of an audio plug-in; IMpUnknown's identifier
// answers it too.
class IMpPlugin : public IMpUnknown {
public:
    // [audio thread] Answers 0 and changes nothing.
    virtual int32_t ULMA_CALL activate() = 0;
    // [audio thread, after creation] Hands pin `pinIndex` its sample memory
    // (32-bit floats for audio pins); the host keeps ownership and the buffer
    // must hold every frame of the longest block plus the room behind it that
    // the description document asks for. Answers 0, or -1 for an index no pin
    // holds; a control pin accepts a buffer and ignores it.
    // The host attaches a buffer to every audio pin before the first
    // processBlock. Each holds at least the block size that queryBlockSize
    // answers, since every block starts at the buffer's first sample. For a
    // plug-in whose document sets simdOverwritesBufferEnd="true", each output
    // buffer also has room for up to three samples behind the block, never
    // past the first 16-byte boundary at or after the block's end (three
    // spare samples at any alignment; with a 16-byte aligned buffer, a length
    // rounded up to a multiple of four): the plug-in stores scratch there, so
    // no other buffer may lie in that room. A plug-in relies on no more than
    // a float's alignment. The plug-in uses the buffer only inside
    // processBlock, until another attachBuffer for the pin replaces it or the
    // plug-in is destroyed; the host may attach another between blocks.
    virtual int32_t ULMA_CALL attachBuffer(int32_t pinIndex, float* buffer /*borrowed*/) = 0;
    // [audio thread, after a successful bindHost] Processes `sampleFrames`
    // frames (never more than the block size the host reports) with the
    // block's events, or null. Forwards to IMpPlugin2::processBlock.
    // A block of 0 frames is valid: its events are applied, no frame is
    // computed.
    //
    // A new plug-in's control pins hold 0, not their document defaults, and
    // its inputs do not stream: it learns its state only from events. So the
    // host's first block carries, at offset 0, a value event (100) for every
    // control input, with the document's default unless the user chose
    // another value, and streaming-on (101) for every audio input that
    // carries a signal. Without them processBlock does not process: a new
    // plug-in given a block without events asks to sleep at once and leaves
    // every output untouched. When an input's signal ends the host sends
    // streaming-off (102) at that frame and gives the input silence from then
    // on.
    //
    // Outputs: from the frame where the plug-in reports an output not
    // streaming, the output holds that frame's sample. After requestSleep the
    // frames the plug-in left unprocessed hold whatever the buffer held
    // before the call; the host fills them, and every block it does not pass
    // to the plug-in, with each output's held value.
    virtual void ULMA_CALL processBlock(int32_t sampleFrames, const BlockEvent* events /*borrowed*/) = 0;
    // [audio thread] Opaque call whose three word-sized arguments pass
    // through unchanged; a plug-in that gives it no meaning answers 0.
    virtual int32_t ULMA_CALL auxiliaryCall(intptr_t a, intptr_t b, intptr_t c) = 0;
};

// [module imp] The table a creation function hands out for an audio plug-in.
class IMpPlugin2 : public IMpUnknown {
public:
    // [audio thread, once, before processing] Queries `host` (borrowed) for
    // the optional latency interface, then for the audio host services, and
    // answers the latter query's result: 0 when bound, -2 without services.
    // A call into the host that throws stops there: the answer is -1 and the
    // plug-in stays bound as it was before the call.
    // The host object answers IAudioHostServices (audio_host.h), and
    // IAudioHostLatency if the host takes latency reports; the plug-in keeps
    // a counted reference to each and gives them back when it is destroyed,
    // so the host keeps the object alive until then. createPluginWithHost
    // makes this call itself; calling it again with the same host is
    // harmless, as the references of the earlier binding go back after the
    // new ones are taken.
    virtual int32_t ULMA_CALL bindHost(IMpUnknown* host) = 0;
    virtual int32_t ULMA_CALL activate() = 0;                                       // as IMpPlugin
    virtual int32_t ULMA_CALL attachBuffer(int32_t pinIndex, float* buffer) = 0;    // as IMpPlugin
    virtual void ULMA_CALL processBlock(int32_t sampleFrames, const BlockEvent* events) = 0;  // as IMpPlugin
    virtual int32_t ULMA_CALL auxiliaryCall(intptr_t a, intptr_t b, intptr_t c) = 0;          // as IMpPlugin
};

// [module imp] Reached by the factory's createPluginWithHost to bind a new
// audio plug-in at once.
class IMpLegacyInitialization : public IMpUnknown {
public:
    virtual int32_t ULMA_CALL bindHost(IMpUnknown* host) = 0;  // as IMpPlugin2::bindHost
};

static_assert(sizeof(IMpPlugin) == sizeof(void*) && sizeof(IMpPlugin2) == sizeof(void*) &&
                  sizeof(IMpLegacyInitialization) == sizeof(void*),
              "an interface holds its table pointer alone");

}  // namespace ulma

// [module imp] A plain one-operation table with no IMpUnknown base; it stands
// in the global namespace and is never handed out by queryInterface.
class IoldSchoolInitialisation {
public:
    virtual int32_t ULMA_CALL bindHost(ulma::IMpUnknown* host) = 0;  // as ulma::IMpPlugin2::bindHost
};
static_assert(sizeof(IoldSchoolInitialisation) == sizeof(void*), "an interface holds its table pointer alone");
