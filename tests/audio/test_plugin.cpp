/*
 * Records what the audio framework calls on a small plug-in, and runs that plug-in against a real
 * host object. The overridden callbacks, the recorder sub-process and the pins all append to one
 * CallRecord, so the order across them is kept. Harness creates the object, takes both interface
 * tables, binds the host, activates, attaches the buffers and then clears the records, so a test
 * starts with an empty log. After that, process opens a host block and sends the events through
 * the chosen table.
 */
#include "test_plugin.h"

namespace audio_test {

int TestPlugin::destroyed = 0;

std::ostream& operator<<(std::ostream& out, const Call& call) {
    switch (call.kind) {
    case Call::Kind::SubProcess:
        return out << "subProcess(" << call.frames << " at " << call.position
                   << (call.lastSegment ? ", last)" : ", not last)");
    case Call::Kind::BeforeEvent: return out << "beforeEvent(pin " << call.pin << ", kind " << call.eventKind << ")";
    case Call::Kind::OnEvent: return out << "onEvent(pin " << call.pin << ", kind " << call.eventKind << ")";
    case Call::Kind::AfterEvent: return out << "afterEvent(pin " << call.pin << ", kind " << call.eventKind << ")";
    case Call::Kind::PinsChanged: return out << "pinsChanged(at " << call.position << ", updated " << call.updated << ")";
    case Call::Kind::Announce: return out << "announceOutputs";
    case Call::Kind::StreamingChanged: return out << "streamingChanged(" << call.flag << ")";
    case Call::Kind::Handler: return out << "handler(pin " << call.pin << ", kind " << call.eventKind << ")";
    }
    return out << "?";
}

std::ostream& operator<<(std::ostream& out, Table table) {
    return out << (table == Table::Plugin ? "IMpPlugin" : "IMpPlugin2");
}

// Kinds are to be named once: the inner loop does not stop at a match, so a kind listed twice
// would give its calls twice.
std::vector<Call> CallRecord::only(std::initializer_list<Call::Kind> kinds) const {
    std::vector<Call> picked;
    for (const Call& call : calls_)
        for (Call::Kind kind : kinds)
            if (call.kind == kind) picked.push_back(call);
    return picked;
}

TestPlugin::TestPlugin() {
    // The order of registration has to agree with kIn, kInt, kFloat and kOut, 0 to 3.
    registerPin(in);
    registerPin(intPin);
    registerPin(floatPin);
    registerPin(out);
}

TestPlugin::~TestPlugin() { ++destroyed; }

void TestPlugin::recordingSubProcess(int32_t frames) {
    // Recorded before the hook runs, so the entry holds the position and segment flag as they were
    // on entry, whatever the hook changes.
    record.add(subProcess(frames, blockPosition, lastSegment));
    if (subProcessHook) subProcessHook(*this, frames);
}

void TestPlugin::onPinsChanged() {
    Call c = pinsChanged(blockPosition);
    // One bit per input pin index: in and floatPin updated together give 1 | 4 = 5.
    c.updated = (in.updated ? 1u << kIn : 0u) | (intPin.updated ? 1u << kInt : 0u) |
                (floatPin.updated ? 1u << kFloat : 0u);
    record.add(c);
    if (pinsChangedHook) pinsChangedHook(*this);
}

void TestPlugin::onPinStreamingChanged(bool isStreaming) {
    record.add(streamingChanged(isStreaming));
    MpBase2::onPinStreamingChanged(isStreaming);
}

void TestPlugin::announceOutputs() {
    record.add(announced());
    MpBase2::announceOutputs();
}

void TestPlugin::recordingHandler(const ulma::BlockEvent* event) {
    record.add(pinCall(Call::Kind::Handler, event->pinIndex, event->kind));
}

// The cast picks the IMpPlugin2 table, and Harness relies on that when it casts the result
// straight back to IMpPlugin2.
ulma::IMpUnknown* createTestPlugin() { return static_cast<ulma::IMpPlugin2*>(new TestPlugin); }

ovmhost::AudioHostConfig Harness::defaultConfig() {
    ovmhost::AudioHostConfig config;
    config.sampleRate = 48000.0f;
    config.blockSize = kFrames;
    config.trackedPins = 16;
    config.callLogCapacity = 4096;
    return config;
}

Harness::Harness(const ovmhost::AudioHostConfig& config) : host(config) {
    plugin2 = static_cast<ulma::IMpPlugin2*>(createTestPlugin());
    plugin = static_cast<TestPlugin*>(plugin2);
    void* first = nullptr;
    plugin2->queryInterface(&ulma::kIidMpPlugin, &first);
    plugin1 = static_cast<ulma::IMpPlugin*>(first);
    plugin2->bindHost(host.unknown());
    plugin2->activate();
    plugin2->attachBuffer(TestPlugin::kIn, inBuffer);
    plugin2->attachBuffer(TestPlugin::kOut, outBuffer);
    clearRecords();
}

Harness::~Harness() {
    // One release for each table's reference. The host is a member, so it is still alive while the
    // plug-in goes.
    plugin1->release();
    plugin2->release();
}

void Harness::process(int32_t frames, const ulma::BlockEvent* events, Table table) {
    host.beginBlock();
    if (table == Table::Plugin) plugin1->processBlock(frames, events);
    else plugin2->processBlock(frames, events);
}

void Harness::process(int32_t frames, ovmhost::BlockEventList& events, Table table) {
    process(frames, events.head(), table);
}

void Harness::makeDirect() {
    // The recorder is chosen first, then one block with a streaming event on the input puts it to
    // work; that block's own calls are cleared afterwards.
    plugin->chooseSubProcess(TestPlugin::recorder());
    ovmhost::BlockEventList events;
    events.streaming(0, TestPlugin::kIn, true);
    process(kFrames, events);
    clearRecords();
}

void Harness::clearRecords() {
    plugin->record.clear();
    host.clearRecord();
}

}  // namespace audio_test
