// Control values that change while the sound plays, sent as value events
// at their exact frames, inside blocks, so that the plug-in splits its
// blocks there as a host makes it do.
//
//   --automate "Pitch kHz=0s:1,2.5s:8,5s:1"
//
// A curve is points TIME:VALUE in time order. TIME is seconds with an "s"
// ("2.5s", rounded to the nearest frame) or frames without ("110250").
// Between two points the value ramps linearly and is sent every `step`
// frames from the first of them; two points at one time make a step (the
// later one is what the pin gets there). Before the first point the pin
// keeps the value it starts with (--set, or the document's default), after
// the last it keeps the last. A value equal to the one sent before it is
// not sent again, so a plug-in that redesigns on every value (and forgets
// its past input) is not disturbed for nothing.
//
// The value at frame t of a ramp from (t0, v0) to (t1, v1), in double
// precision, is v0 + (v1 - v0) * (t - t0) / (t1 - t0), then rounded to the
// pin's type: to the nearest float, or to the nearest int (halves away
// from zero).
//
// The same curves can come from a CSV file whose header names the pins:
//
//   time,Pitch kHz,Taps
//   0s,1,171
//   2.5s,8,
//   5s,1,101
//
// The first column is the time; an empty cell gives that pin no point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"

namespace ovmhost {

inline constexpr int32_t kDefaultAutomationStep = 32;

// A point's time as written: seconds or frames.
struct AutomationTime {
    bool inSeconds = false;
    double seconds = 0.0;
    int64_t frames = 0;
    std::string text;  // as written, for messages

    // The frame it names at `sampleRate`.
    int64_t frame(double sampleRate) const noexcept;
};

// Throws ProcessError for text that is no time: a negative or non-finite
// number, a fraction of a frame, or anything but digits and one "s".
AutomationTime parseAutomationTime(std::string_view text);

struct AutomationPointText {
    AutomationTime time;
    std::string value;   // parsed by the pin's type once the pin is known
    std::string origin;  // where this point was written, when not where its curve was
};

// One pin's curve as written.
struct AutomationText {
    std::string pinName;
    std::vector<AutomationPointText> points;
    // Where it was written, for messages ("--automate \"Pitch kHz\"",
    // "curves.csv line 3"); empty when the caller places it.
    std::string origin;
};

// "TIME:VALUE,TIME:VALUE,..." (blanks around the parts allowed). Throws
// ProcessError.
std::vector<AutomationPointText> parseAutomationPoints(std::string_view text);
// "PIN=POINTS", split at the last '=' (pin names may hold spaces).
AutomationText parseAutomation(std::string_view text);
// The curves of a CSV file's text, one per column after the first, each
// point placed at its line ("FILE line N") for messages. Throws
// ProcessError naming the file and the line.
std::vector<AutomationText> parseAutomationCsv(std::string_view text, const std::string& fileName);

struct AutomationPoint {
    int64_t frame = 0;
    double value = 0.0;  // exactly the pin's typed value
};

// A curve resolved for one plug-in at one rate.
struct AutomationLane {
    int32_t pinIndex = 0;
    std::string pinName;
    PinDataType dataType = PinDataType::Float;
    int32_t step = kDefaultAutomationStep;
    std::vector<AutomationPoint> points;  // in time order
};

// Checks `curve` against the plug-in's pins and resolves its times at
// `sampleRate`. Throws ProcessError (prefixed with the curve's origin) for
// an unknown pin, a pin that is not a control input, a value that does not
// parse as the pin's type, a curve without points, or points out of time
// order. A value outside the documented range is added to `warnings` (and
// still sent).
AutomationLane planAutomation(const PluginInfo& plugin, const AutomationText& curve, double sampleRate, int32_t step,
                              std::vector<std::string>& warnings);

// The values one lane sends, in time order, without allocating.
class AutomationCursor {
public:
    AutomationCursor() = default;
    // `lane` must outlive the cursor; `start` is the value the pin holds
    // before the lane's first point.
    AutomationCursor(const AutomationLane& lane, const ControlValue& start) noexcept;

    // The next value to send before frame `end`, if there is one: its frame
    // and its bits (an int32 or a float, as the pin's type says). Values
    // equal to the one sent before are passed over.
    bool next(int64_t end, int64_t& frame, uint32_t& bits) noexcept;
    int32_t pinIndex() const noexcept { return lane_ ? lane_->pinIndex : -1; }

private:
    // The candidate the cursor stands on: point `point_` itself (k_ == 0)
    // or the k_-th step of the ramp after it.
    bool candidate(int64_t& frame, double& value) const noexcept;
    void advance() noexcept;
    uint32_t typedBits(double value) const noexcept;

    const AutomationLane* lane_ = nullptr;
    std::size_t point_ = 0;
    int64_t k_ = 0;
    uint32_t last_ = 0;  // the bits sent last
};

// The bits of a control value as a value event carries them.
uint32_t controlBits(const ControlValue& value) noexcept;

}  // namespace ovmhost
