// The audio plug-in tables and the event record of a processing block.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// Event kinds carried by BlockEvent::kind.
enum : int32_t {
    EVENT_PIN_VALUE = 100,         // a control pin takes the payload as its value
    EVENT_STREAMING_ON = 101,      // an audio input becomes streaming
    EVENT_STREAMING_OFF = 102,     // an audio input stops streaming
    EVENT_PIN_PASS_THROUGH = 103,  // reaches the pin's event entries, changes nothing
    EVENT_ANNOUNCE = 104,          // the plug-in announces its outputs
};

// One event of a block, built by the host and only read by the plug-in.
// Events form a singly linked list in order of non-decreasing offset;
// consecutive events with one offset form a group.
struct BlockEvent {
    int32_t offset;         // sample frame from the start of the block
    int32_t kind;           // EVENT_*; other kinds only cut the block
    int32_t pinIndex;       // target pin, kinds 100 to 103
    int32_t size;           // payload length in bytes, kind 100
    uint8_t inlineData[8];  // the payload when `data` is null
    const void* data;       // the payload when not null; owned by the host
    const BlockEvent* next; // next event of the block, or null
};
static_assert(sizeof(void*) != 8 || sizeof(BlockEvent) == 40, "BlockEvent is 40 bytes on 64-bit");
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
    // holds.
    virtual int32_t ULMA_CALL attachBuffer(int32_t pinIndex, float* buffer /*borrowed*/) = 0;
    // [audio thread, after a successful bindHost] Processes `sampleFrames`
    // frames (never more than the block size the host reports) with the
    // block's events, or null. Forwards to IMpPlugin2::processBlock.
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

}  // namespace ulma

// [module imp] A plain one-operation table with no IMpUnknown base; it stands
// in the global namespace and is never handed out by queryInterface.
class IoldSchoolInitialisation {
public:
    virtual int32_t ULMA_CALL bindHost(ulma::IMpUnknown* host) = 0;  // as ulma::IMpPlugin2::bindHost
};
