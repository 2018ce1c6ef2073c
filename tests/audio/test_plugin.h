// A small plug-in on the audio framework that records every sub-process call
// and every pin callback, and the harness that drives it through its tables
// with the real host object, the way a host does.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "ulma/audio_plugin.h"
#include "ulma/identifiers.h"
#include "ulma_audio/mp_base2.h"

namespace audio_test {

// One recorded call into the test plug-in.
struct Call {
    enum class Kind {
        SubProcess,        // frames, position, lastSegment
        BeforeEvent,       // pin, eventKind
        OnEvent,           // pin, eventKind
        AfterEvent,        // pin, eventKind
        PinsChanged,       // position, updated (bit per pin index)
        Announce,          // announceOutputs
        StreamingChanged,  // flag: isStreaming
        Handler,           // pin, eventKind: a change handler ran
    };
    Kind kind;
    int32_t frames = 0;
    int32_t position = 0;
    bool lastSegment = true;
    int32_t pin = -1;
    int32_t eventKind = 0;
    bool flag = false;
    uint32_t updated = 0;

    friend bool operator==(const Call&, const Call&) = default;
};

std::ostream& operator<<(std::ostream& out, const Call& call);

inline Call subProcess(int32_t frames, int32_t position, bool lastSegment) {
    Call c{Call::Kind::SubProcess};
    c.frames = frames;
    c.position = position;
    c.lastSegment = lastSegment;
    return c;
}
inline Call pinsChanged(int32_t position) {
    Call c{Call::Kind::PinsChanged};
    c.position = position;
    return c;
}
inline Call pinCall(Call::Kind kind, int32_t pin, int32_t eventKind) {
    Call c{kind};
    c.pin = pin;
    c.eventKind = eventKind;
    return c;
}
inline Call streamingChanged(bool isStreaming) {
    Call c{Call::Kind::StreamingChanged};
    c.flag = isStreaming;
    return c;
}
inline Call announced() { return Call{Call::Kind::Announce}; }

// Preallocated, so recording never allocates while it has room.
class CallRecord {
public:
    explicit CallRecord(std::size_t capacity = 4096) { calls_.reserve(capacity); }
    void add(const Call& call) {
        if (calls_.size() < calls_.capacity()) calls_.push_back(call);
        else full_ = true;
    }
    void clear() { calls_.clear(); full_ = false; }
    const std::vector<Call>& all() const { return calls_; }
    bool full() const { return full_; }
    // The calls of the given kinds, in order.
    std::vector<Call> only(std::initializer_list<Call::Kind> kinds) const;

private:
    std::vector<Call> calls_;
    bool full_ = false;
};

// A pin of type Pin that records its three event entries.
template <class Pin>
class RecordingPin : public Pin {
public:
    explicit RecordingPin(CallRecord& record) : record_(record) {}
    void beforeEvent(const ulma::BlockEvent* e) override {
        record_.add(pinCall(Call::Kind::BeforeEvent, this->index, e->kind));
        Pin::beforeEvent(e);
    }
    void onEvent(const ulma::BlockEvent* e) override {
        record_.add(pinCall(Call::Kind::OnEvent, this->index, e->kind));
        Pin::onEvent(e);
    }
    void afterEvent(const ulma::BlockEvent* e) override {
        record_.add(pinCall(Call::Kind::AfterEvent, this->index, e->kind));
        Pin::afterEvent(e);
    }

private:
    CallRecord& record_;
};

// Pins 0 "in" (audio input), 1 "intPin", 2 "floatPin", 3 "out" (audio output).
class TestPlugin : public ulma::MpBase2 {
public:
    static constexpr int32_t kIn = 0, kInt = 1, kFloat = 2, kOut = 3;

    TestPlugin();
    ~TestPlugin() override;

    // Records the call, then runs `subProcessHook` when set.
    void recordingSubProcess(int32_t frames);
    static SubProcess recorder() { return static_cast<SubProcess>(&TestPlugin::recordingSubProcess); }

    void onPinsChanged() override;
    void onPinStreamingChanged(bool isStreaming) override;
    void announceOutputs() override;

    // A change handler that records its call.
    void recordingHandler(const ulma::BlockEvent* event);

    using MpPluginBase::audioHost;
    using MpPluginBase::audioHostLatency;
    using MpPluginBase::blockPosition;
    using MpPluginBase::findPin;
    using MpPluginBase::lastSegment;
    using MpPluginBase::pins;
    using MpPluginBase::refCount;
    using MpPluginBase::reentryGuard;
    using MpPluginBase::registerPin;
    using MpPluginBase::sleepCountdown;
    using MpPluginBase::sleepMode;
    using MpPluginBase::streamingCount;
    using MpBase2::chosenSubProcess;
    using MpBase2::currentSubProcess;

    bool watched() const { return currentSubProcess == &MpBase2::sleepWatcher; }
    bool direct() const { return currentSubProcess == chosenSubProcess; }

    // Plain function pointers, so setting them allocates nothing.
    void (*pinsChangedHook)(TestPlugin&) = nullptr;
    void (*subProcessHook)(TestPlugin&, int32_t frames) = nullptr;

    CallRecord record;
    RecordingPin<ulma::AudioInPin> in{record};
    RecordingPin<ulma::MpIntInPin> intPin{record};
    RecordingPin<ulma::MpFloatInPin> floatPin{record};
    RecordingPin<ulma::AudioOutPin> out{record};

    static int destroyed;  // destructor runs, over the process
};

// The creation function, as a module registers it: the IMpPlugin2 table with
// the one reference of the new object.
ulma::IMpUnknown* createTestPlugin();

// Test cases print as their name; a test file brings this into its own
// namespace with `using audio_test::PrintTo;`.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Which table processBlock and the other shared operations go through.
enum class Table { Plugin, Plugin2 };
std::ostream& operator<<(std::ostream& out, Table table);

// A test plug-in created, bound to a real host object and given buffers, as
// a host does; both tables are held with their own reference.
class Harness {
public:
    static constexpr int32_t kFrames = 64;

    explicit Harness(const ovmhost::AudioHostConfig& config = defaultConfig());
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    static ovmhost::AudioHostConfig defaultConfig();

    // One block through `table`, with the host's per-block record restarted.
    void process(int32_t frames, const ulma::BlockEvent* events, Table table = Table::Plugin2);
    void process(int32_t frames, ovmhost::BlockEventList& events, Table table = Table::Plugin2);
    // Streaming input, recorder chosen: the plug-in runs the recorder directly.
    void makeDirect();
    // Forgets the plug-in's and the host's records.
    void clearRecords();

    ovmhost::AudioHost host;
    TestPlugin* plugin;        // the object, for looking inside
    ulma::IMpPlugin2* plugin2;  // the creation function's reference
    ulma::IMpPlugin* plugin1;   // from queryInterface
    float inBuffer[kFrames + 4] = {};
    float outBuffer[kFrames + 4] = {};
};

}  // namespace audio_test
