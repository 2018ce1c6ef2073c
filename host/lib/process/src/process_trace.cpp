/*
 * Writes a readable log of the events plug-ins are sent and the calls they make to the host. After
 * created(), each block goes through beginBlock(), then unitEvents() and unitDone() for the units.
 * beginBlock() only prepares a heading, which openBlock() prints once there is something to show;
 * blocks that show nothing are gathered into one line for the whole run. Text collects in text_
 * until emit() hands it to the sink. A run of quiet blocks at the end is written only when note()
 * or flush() closes it.
 */
#include "ovmhost/process_trace.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "ovmhost/quoting.h"
#include "ulma/identifiers.h"

namespace ovmhost {

namespace {

// Looks the identifier up by value among the host interfaces and falls back to the usual braced
// hexadecimal form.
std::string guidText(const ulma::MpGuid& iid) {
    struct Known {
        const ulma::MpGuid* iid;
        const char* name;
    };
    static const Known known[] = {
        {&ulma::kIidMpUnknown, "IMpUnknown"},
        {&ulma::kIidAudioHostServices, "IAudioHostServices"},
        {&ulma::kIidAudioHostLatency, "IAudioHostLatency"},
        {&ulma::kIidGuiHost, "IGuiHost"},
        {&ulma::kIidGuiHostExtra, "IGuiHostExtra"},
        {&ulma::kIidGraphicsHost, "IGraphicsHost"},
    };
    for (const Known& k : known)
        if (*k.iid == iid) return k.name;
    // The braced form takes 32 digits, 4 dashes and 2 braces; with the ending zero that is 39
    // characters, so 40 are enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", iid.data1, iid.data2,
                  iid.data3, iid.data4[0], iid.data4[1], iid.data4[2], iid.data4[3], iid.data4[4], iid.data4[5],
                  iid.data4[6], iid.data4[7]);
    return text;
}

// A stream drops trailing zeros, so 44100 prints as "44100" where std::to_string would give
// "44100.000000". It keeps six significant digits.
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A 4-byte payload read as the pin's type says; other sizes as bytes.
std::string payloadText(const void* data, int32_t size, const PinInfo* pin) {
    if (size == 4 && data && pin && pin->dataType != PinDataType::Blob) {
        if (pin->dataType == PinDataType::Int) {
            int32_t value;
            // Copied rather than read through a cast pointer, since the payload need not be
            // aligned for the type.
            std::memcpy(&value, data, sizeof value);
            return std::to_string(value) + " (int)";
        }
        float value;
        std::memcpy(&value, data, sizeof value);
        return number(value) + " (float)";
    }
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

}  // namespace

// A single unit counts as alike, so its events are printed without a label. That test reads the
// member units_, as the parameter has been moved from, and so needs units_ to be declared before
// alike_. The title line waits in text_ and goes out with the first emit().
ProcessTrace::ProcessTrace(std::string title, std::vector<TraceUnit> units, float sampleRate, int32_t blockSize,
                           Sink sink, bool alike)
    : units_(std::move(units)), sink_(std::move(sink)), alike_(alike || units_.size() == 1) {
    text_ = "trace: " + title + ", " + number(sampleRate) + " Hz, blocks of up to " + std::to_string(blockSize) +
            " frames\n";
}

// The pin index may come from a plug-in's call, so it is checked, and null answers an index the
// document does not have. The unit index comes from the host and is not checked.
const PinInfo* ProcessTrace::pin(int32_t unit, int32_t pinIndex) const {
    const PluginInfo* plugin = units_[static_cast<std::size_t>(unit)].plugin;
    const ObjectInfo* audio = plugin ? plugin->audio() : nullptr;
    if (!audio || pinIndex < 0 || static_cast<std::size_t>(pinIndex) >= audio->pins.size()) return nullptr;
    return &audio->pins[static_cast<std::size_t>(pinIndex)];
}

std::string ProcessTrace::pinName(int32_t unit, int32_t pinIndex) const {
    std::string text = "pin " + std::to_string(pinIndex);
    if (const PinInfo* p = pin(unit, pinIndex)) text += " " + inQuotes(p->name);
    else text += " (not in the document)";
    return text;
}

std::string ProcessTrace::callText(int32_t unit, const HostCall& call, const AudioHost& host) const {
    using Kind = HostCall::Kind;
    switch (call.kind) {
    case Kind::QueryInterface: return "queryInterface " + guidText(call.iid) + " -> " + std::to_string(call.result);
    case Kind::AddRef: return "addRef -> " + std::to_string(call.result);
    case Kind::Release: return "release -> " + std::to_string(call.result);
    case Kind::ReportPinValue:
        return "reportPinValue at " + std::to_string(call.offset) + " for " + pinName(unit, call.pinIndex) + ": " +
               payloadText(call.bytes, call.size, pin(unit, call.pinIndex));
    case Kind::ReportPinStreaming:
        return "reportPinStreaming at " + std::to_string(call.offset) + " for " + pinName(unit, call.pinIndex) + ": " +
               (call.streaming ? "streaming" : "not streaming");
    case Kind::RequestSleep: return "requestSleep";
    // The call record is not asked for the value; this and the sample rate are read from the host
    // when the line is written.
    case Kind::QueryBlockSize: return "queryBlockSize -> " + std::to_string(host.blockSize());
    case Kind::QuerySampleRate: return "querySampleRate -> " + number(host.sampleRate());
    case Kind::ReportLatency: return "reportLatency " + std::to_string(call.samples);
    case Kind::Unassigned: return "an operation no plug-in should call (a reserved slot)";
    }
    return "an unknown call";
}

void ProcessTrace::created(int32_t unit, const AudioHost& host) {
    text_ += units_[static_cast<std::size_t>(unit)].label + " created and bound:\n";
    for (const HostCall& call : host.calls()) text_ += "  " + callText(unit, call, host) + "\n";
    if (host.callLogFull()) text_ += "  (more calls than the trace keeps)\n";
    emit();
}

// Adds the current block to the quiet run if it showed nothing; quietFrom_ below 0 means there is
// no run yet. If blocks 3, 4 and 5 are quiet, the first sets the start to 3 and each moves the
// end, up to 5.
void ProcessTrace::joinQuietRun() {
    if (!blockOpen_ || !blockQuiet_) return;
    if (quietFrom_ < 0) {
        quietFrom_ = block_;
        quietFirstFrame_ = blockFirst_;
    }
    quietTo_ = block_;
    quietLastFrame_ = blockFirst_ + blockFrames_ - 1;
}

void ProcessTrace::beginBlock(int64_t firstFrame, int32_t frames) {
    // The block before, if it had nothing to show, joins the run of quiet ones.
    joinQuietRun();
    blockOpen_ = true;
    blockQuiet_ = true;
    firstEventsSeen_ = false;
    firstEvents_.clear();
    blockFirst_ = firstFrame;
    blockFrames_ = frames;
    if (frames == 0) {
        // The first events' block is not counted among the blocks of sound,
        // and is always shown.
        blockHead_ = "start, a block of 0 frames:\n";
        // Opening it at once marks it as not quiet, so it cannot join a run and break the run's
        // block and frame numbers.
        openBlock();
        return;
    }
    ++block_;
    // The last frame is included: 512 frames from frame 512 read "frames 512 to 1023".
    blockHead_ = "block " + std::to_string(block_) + ", frames " + std::to_string(firstFrame) + " to " +
                 std::to_string(firstFrame + frames - 1) + ":\n";
}

std::string ProcessTrace::eventsText(int32_t unit, const ulma::BlockEvent* events, const std::string& prefix) const {
    std::string text;
    for (const ulma::BlockEvent* event = events; event; event = event->next) {
        std::string what;
        switch (event->kind) {
        case ulma::EVENT_PIN_VALUE:
            // A null data pointer means the value lies inside the event itself.
            what = "value " +
                   payloadText(event->data ? event->data : event->inlineData, event->size, pin(unit, event->pinIndex)) +
                   " for " + pinName(unit, event->pinIndex);
            break;
        case ulma::EVENT_STREAMING_ON: what = "streaming on for " + pinName(unit, event->pinIndex); break;
        case ulma::EVENT_STREAMING_OFF: what = "streaming off for " + pinName(unit, event->pinIndex); break;
        case ulma::EVENT_PIN_PASS_THROUGH: what = "pass-through for " + pinName(unit, event->pinIndex); break;
        case ulma::EVENT_ANNOUNCE: what = "announce"; break;
        default: what = "kind " + std::to_string(event->kind); break;
        }
        text += prefix + "event at " + std::to_string(event->offset) + ": " + what + "\n";
    }
    return text;
}

// When units are alike, the first one's events are printed without a label and stand for all; a
// later unit is shown, labelled, only where its events differ. Otherwise each unit with events is
// shown under its label.
void ProcessTrace::unitEvents(int32_t unit, const ulma::BlockEvent* events) {
    const std::string plain = eventsText(unit, events, "  ");
    if (alike_ && !firstEventsSeen_) {
        // Set even when the first unit has no events, so that the others are compared with an
        // empty list and not taken for the first.
        firstEventsSeen_ = true;
        firstEvents_ = plain;
        if (plain.empty()) return;
        openBlock();
        text_ += plain;
        emit();
        return;
    }
    if (alike_ && plain == firstEvents_) return;
    const std::string label = units_[static_cast<std::size_t>(unit)].label;
    std::string text = eventsText(unit, events, "  " + label + ": ");
    if (text.empty()) {
        if (!alike_) return;
        // Here the first unit had events and this one has none, a difference that silence would
        // hide.
        text = "  " + label + ": no events\n";
    }
    openBlock();
    text_ += text;
    emit();
}

void ProcessTrace::unitDone(int32_t unit, const AudioHost& host, bool asleep) {
    (void)asleep;  // a sleeping plug-in makes no call; its block is quiet
    // A full log counts as something to show even if it lists no call.
    if (host.calls().empty() && !host.callLogFull()) return;
    openBlock();
    const std::string prefix = "  " + units_[static_cast<std::size_t>(unit)].label + ": ";
    for (const HostCall& call : host.calls()) text_ += prefix + callText(unit, call, host) + "\n";
    if (host.callLogFull()) text_ += prefix + "(more calls than the trace keeps)\n";
    emit();
}

// Prints the heading once a block; later calls in the same block return at once. The pending quiet
// run is written first, so the lines stay in block order.
void ProcessTrace::openBlock() {
    if (!blockQuiet_) return;
    blockQuiet_ = false;
    endQuietRun();
    text_ += blockHead_;
}

void ProcessTrace::endQuietRun() {
    if (quietFrom_ < 0) return;
    text_ += (quietFrom_ == quietTo_ ? "block " + std::to_string(quietTo_)
                                     : "blocks " + std::to_string(quietFrom_) + " to " + std::to_string(quietTo_)) +
             ", frames " + std::to_string(quietFirstFrame_) + " to " + std::to_string(quietLastFrame_) +
             ": no events, no calls\n";
    // Marks the run as written, so the next quiet block starts a new one.
    quietFrom_ = -1;
}

void ProcessTrace::note(std::string_view text) {
    endBlocks();
    text_.append(text).append("\n");
    emit();
}

void ProcessTrace::endBlocks() {
    // The last block joins the run before blockOpen_ is cleared, or it would be missing from the
    // line. Clearing it keeps the next beginBlock() from counting the block again.
    joinQuietRun();
    blockOpen_ = false;
    endQuietRun();
}

void ProcessTrace::flush() {
    endBlocks();
    emit();
}

// Every line goes out as soon as it is written, so that what led up to a
// crash is in the trace; a run of quiet blocks waits for its end.
void ProcessTrace::emit() {
    if (text_.empty()) return;
    sink_(text_);
    text_.clear();
}

}  // namespace ovmhost
