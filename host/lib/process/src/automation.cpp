/*
 * Turns automation written as text, a PIN=TIME:VALUE list or a CSV table, into control changes at
 * given frames. Parsing keeps values as text, because their type depends on the pin;
 * planAutomation then finds the pin, converts times and values, and returns a lane whose points
 * never go back in time. An AutomationCursor walks one lane forwards, filling linear ramps at the
 * lane's step and dropping values equal to the last one sent. Malformed input throws ProcessError.
 */
#include "ovmhost/automation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

std::string_view trimmed(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string numberText(double number) {
    std::ostringstream out;
    out << number;
    return out.str();
}

std::string placed(const std::string& origin, const std::string& message) {
    return origin.empty() ? message : origin + ": " + message;
}

bool isControlInput(const PinInfo& pin) noexcept {
    return !pin.isAudio() && pin.direction == PinDirection::In && pin.dataType != PinDataType::Blob;
}

std::vector<std::string> controlNames(const ObjectInfo& audio) {
    std::vector<std::string> names;
    for (const PinInfo& pin : audio.pins)
        if (isControlInput(pin)) names.push_back(pin.name);
    return names;
}

// One CSV line split into cells: commas separate, a cell in double quotes
// may hold commas and "" for a quote. False for an unterminated quote.
bool splitCsvLine(std::string_view line, std::vector<std::string>& cells) {
    cells.clear();
    std::string cell;
    bool quoted = false;
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && std::string_view(trimmed(cell)).empty()) {
            // A quote opens a quoted cell only after nothing but blanks, which are dropped; later
            // in an unquoted cell it is an ordinary character.
            cell.clear();
            inQuotes = quoted = true;
        } else if (c == ',') {
            cells.push_back(quoted ? cell : std::string(trimmed(cell)));
            cell.clear();
            quoted = false;
        } else {
            cell += c;
        }
    }
    if (inQuotes) return false;
    cells.push_back(quoted ? cell : std::string(trimmed(cell)));
    return true;
}

}  // namespace

int64_t AutomationTime::frame(double sampleRate) const noexcept {
    if (!inSeconds) return frames;
    // In the default rounding mode 2.5 s at 44100 Hz is frame 110250, and a half goes to the even
    // frame. The bound is tested before the cast because converting a double outside int64_t's
    // range is undefined.
    const double at = std::nearbyint(seconds * sampleRate);
    // A time beyond any sound is still a time; it is never reached.
    return at < 9.0e18 ? static_cast<int64_t>(at) : std::numeric_limits<int64_t>::max();
}

// A final 's' decides the unit; without it the whole text must be an integer count of frames.
// Seconds stay seconds here, since the sample rate comes in only with planAutomation.
AutomationTime parseAutomationTime(std::string_view text) {
    const std::string_view t = trimmed(text);
    AutomationTime time;
    time.text = std::string(t);
    const std::string problem = "the time " + inQuotes(t) + " is neither seconds (\"2.5s\") nor frames (\"110250\")";
    if (t.empty()) throw ProcessError("a point has no time; write TIME:VALUE, e.g. 2.5s:8");
    if (t.back() == 's') {
        const std::string_view number = trimmed(t.substr(0, t.size() - 1));
        double seconds = 0.0;
        // from_chars stops at the first character it cannot use, so the end is compared too and
        // 2.5xs is refused. It also accepts inf and nan, which isfinite turns away.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds))
            throw ProcessError(problem);
        if (seconds < 0.0) throw ProcessError("the time " + inQuotes(t) + " lies before the start");
        time.inSeconds = true;
        time.seconds = seconds;
        return time;
    }
    int64_t frames = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), frames);
    if (error != std::errc() || end != t.data() + t.size()) {
        double number = 0.0;
        const auto [numberEnd, numberError] = std::from_chars(t.data(), t.data() + t.size(), number);
        if (numberError == std::errc() && numberEnd == t.data() + t.size())
            throw ProcessError("the time " + inQuotes(t) + " is not a whole number of frames; write seconds with an "
                               "\"s\" (\"" + std::string(t) + "s\")");
        throw ProcessError(problem);
    }
    if (frames < 0) throw ProcessError("the time " + inQuotes(t) + " lies before the start");
    time.frames = frames;
    return time;
}

// Each part between commas needs exactly one colon: 0s:1,2.5s:8 gives two points, and a trailing
// comma fails as an empty part. The points' origin is left unset, so planAutomation falls back on
// the curve's.
std::vector<AutomationPointText> parseAutomationPoints(std::string_view text) {
    std::vector<AutomationPointText> points;
    if (trimmed(text).empty()) throw ProcessError("no points; write TIME:VALUE,..., e.g. 0s:1,2.5s:8");
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string_view part = trimmed(text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
        const std::size_t colon = part.find(':');
        if (part.empty() || colon == std::string_view::npos || part.find(':', colon + 1) != std::string_view::npos)
            throw ProcessError("the point " + inQuotes(part) + " is not TIME:VALUE, e.g. 2.5s:8");
        AutomationPointText point;
        point.time = parseAutomationTime(part.substr(0, colon));
        point.value = std::string(trimmed(part.substr(colon + 1)));
        points.push_back(std::move(point));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return points;
}

AutomationText parseAutomation(std::string_view text) {
    // The last '=' separates, since times and values need none while a pin name may contain one:
    // a=b=0s:1 automates the pin a=b.
    const std::size_t equals = text.rfind('=');
    if (equals == std::string_view::npos)
        throw ProcessError("--automate " + inQuotes(text) +
                           ": expected PIN=TIME:VALUE,..., e.g. --automate \"Pitch kHz=0s:1,2.5s:8,5s:1\"");
    AutomationText curve;
    curve.pinName = std::string(trimmed(text.substr(0, equals)));
    curve.origin = "--automate " + inQuotes(curve.pinName);
    if (curve.pinName.empty()) throw ProcessError("--automate " + inQuotes(text) + ": no pin name before '='");
    try {
        curve.points = parseAutomationPoints(text.substr(equals + 1));
    } catch (const ProcessError& error) {
        throw ProcessError(curve.origin + ": " + error.what());
    }
    return curve;
}

// The first line that is not blank is the header; each later one gives a time and the pins'
// values. A column without values yields a curve without points, which planAutomation refuses.
std::vector<AutomationText> parseAutomationCsv(std::string_view text, const std::string& fileName) {
    std::vector<AutomationText> curves;
    std::vector<std::string> cells;
    bool header = false;
    int64_t lineNumber = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        const std::string where = fileName + " line " + std::to_string(lineNumber);
        if (trimmed(line).empty()) continue;
        if (!splitCsvLine(line, cells)) throw ProcessError(where + ": a quoted cell is not closed");
        if (!header) {
            header = true;
            if (cells.size() < 2)
                throw ProcessError(where + ": the header names the time column and then one pin per column, e.g. "
                                           "time,Pitch kHz");
            for (std::size_t c = 1; c < cells.size(); ++c) {
                if (cells[c].empty()) throw ProcessError(where + ": column " + std::to_string(c + 1) + " names no pin");
                for (const AutomationText& curve : curves)
                    if (curve.pinName == cells[c])
                        throw ProcessError(where + ": the pin " + inQuotes(cells[c]) + " heads two columns");
                AutomationText curve;
                curve.pinName = cells[c];
                curve.origin = fileName + " column " + inQuotes(cells[c]);
                curves.push_back(std::move(curve));
            }
            continue;
        }
        // A shorter row is fine and adds no points for its missing cells. A longer one would index
        // past the end of curves below.
        if (cells.size() > curves.size() + 1)
            throw ProcessError(where + ": " + std::to_string(cells.size()) + " cells, but the header names " +
                               std::to_string(curves.size() + 1) + " columns");
        AutomationTime time;
        try {
            time = parseAutomationTime(cells[0]);
        } catch (const ProcessError& error) {
            throw ProcessError(where + ": " + error.what());
        }
        for (std::size_t c = 1; c < cells.size(); ++c) {
            // An empty cell leaves the pin to the ramp between its neighbouring points: under
            // time,A,B the row 1s,,3 adds a point to B alone.
            if (cells[c].empty()) continue;
            curves[c - 1].points.push_back({time, cells[c], where});
        }
    }
    if (!header) throw ProcessError(fileName + ": no header; the first line names the time column and the pins");
    return curves;
}

// Returns points whose frames never decrease, which the cursor's ramp arithmetic relies on. Values
// outside the documented range enter the lane unchanged, with one warning per curve.
AutomationLane planAutomation(const PluginInfo& plugin, const AutomationText& curve, double sampleRate, int32_t step,
                              std::vector<std::string>& warnings) {
    const ObjectInfo* audio = plugin.audio();
    if (!audio) throw ProcessError("plug-in " + inQuotes(plugin.id) + " has no Audio object");
    const PinInfo* pin = audio->findPin(curve.pinName);
    if (!pin) {
        const auto names = controlNames(*audio);
        throw ProcessError(placed(curve.origin, "plug-in " + inQuotes(plugin.id) + " has no pin " +
                                                    inQuotes(curve.pinName) +
                                                    (names.empty() ? "; it has no pins that can be automated"
                                                                   : "; the pins that can be automated are " +
                                                                         quotedList(names))));
    }
    if (!isControlInput(*pin))
        throw ProcessError(placed(curve.origin,
                                  "pin " + inQuotes(pin->name) + " of " + inQuotes(plugin.id) + " is " +
                                      (pin->isAudio() ? "an audio pin"
                                                      : pin->direction == PinDirection::Out ? "an output" : "a blob pin") +
                                      "; only control inputs can be automated"));
    // AutomationCursor::advance divides by the step, and a step of 0 would never move a ramp on.
    if (step < 1) throw ProcessError("the automation step must be at least 1 frame, not " + std::to_string(step));
    if (curve.points.empty()) throw ProcessError(placed(curve.origin, "the curve has no points"));

    AutomationLane lane;
    lane.pinIndex = pin->pinIndex;
    lane.pinName = pin->name;
    lane.dataType = pin->dataType;
    lane.step = step;
    const auto range = pin->range();
    bool warned = false;
    const AutomationPointText* previous = nullptr;
    for (const AutomationPointText& point : curve.points) {
        const std::string& origin = point.origin.empty() ? curve.origin : point.origin;
        AutomationPoint resolved;
        if (pin->dataType == PinDataType::Int) {
            const auto value = parseIntValue(point.value);
            if (!value)
                throw ProcessError(placed(origin, "pin " + inQuotes(pin->name) + " takes an int value; " +
                                                      inQuotes(point.value) + " is not one"));
            resolved.value = *value;
        } else {
            const auto value = parseFloatValue(point.value);
            if (!value)
                throw ProcessError(placed(origin, "pin " + inQuotes(pin->name) + " takes a float value; " +
                                                      inQuotes(point.value) + " is not one"));
            resolved.value = *value;
        }
        resolved.frame = point.time.frame(sampleRate);
        // Order is judged in frames because times may mix units: at 44100 Hz the point 1s is frame
        // 44100, so 40000 may not follow it. Equal frames pass and make a jump: the ramp before
        // aims at the first of them, and the cursor sends the last.
        if (!lane.points.empty() && resolved.frame < lane.points.back().frame)
            throw ProcessError(placed(origin, "the point at " + point.time.text + " (frame " +
                                                  std::to_string(resolved.frame) + ") comes after the one at " +
                                                  previous->time.text + " (frame " +
                                                  std::to_string(lane.points.back().frame) +
                                                  "); points go in time order"));
        if (range && !warned && (resolved.value < range->low || resolved.value > range->high)) {
            warned = true;
            warnings.push_back(placed(origin, "pin " + inQuotes(pin->name) + " is automated to " + point.value +
                                                  " at " + point.time.text + ", outside its documented range " +
                                                  numberText(range->low) + " to " + numberText(range->high) +
                                                  "; the value is sent as it is"));
        }
        lane.points.push_back(resolved);
        previous = &point;
    }
    return lane;
}

// Changes are detected on raw bits, so int and float pins share one comparison; by this measure
// 0.0 and -0.0 differ.
uint32_t controlBits(const ControlValue& value) noexcept {
    uint32_t bits = 0;
    if (value.dataType == PinDataType::Int) std::memcpy(&bits, &value.intValue, sizeof bits);
    else std::memcpy(&bits, &value.floatValue, sizeof bits);
    return bits;
}

// The cursor keeps a pointer to the lane, which must outlive it. Starting last_ at the pin's
// initial value means that a first point with that same value sends nothing.
AutomationCursor::AutomationCursor(const AutomationLane& lane, const ControlValue& start) noexcept
    : lane_(&lane), last_(controlBits(start)) {
    // A point followed by another at its time is never sent: the later wins.
    while (point_ + 1 < lane_->points.size() && lane_->points[point_ + 1].frame == lane_->points[point_].frame)
        ++point_;
}

uint32_t AutomationCursor::typedBits(double value) const noexcept {
    uint32_t bits = 0;
    if (lane_->dataType == PinDataType::Int) {
        // round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The clamp keeps
        // the cast defined for values outside int32_t.
        const double rounded = std::round(value);
        const auto typed = static_cast<int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
        std::memcpy(&bits, &typed, sizeof bits);
    } else {
        const auto typed = static_cast<float>(value);
        std::memcpy(&bits, &typed, sizeof bits);
    }
    return bits;
}

// Computes the cursor's position without moving it: k_ 0 is the point itself, a larger k_ that
// many steps into the ramp after it. From frame 0, value 0 to frame 1000, value 10 with step 256,
// k_ 1 gives frame 256 and value 2.56.
bool AutomationCursor::candidate(int64_t& frame, double& value) const noexcept {
    if (!lane_ || point_ >= lane_->points.size()) return false;
    const AutomationPoint& p = lane_->points[point_];
    if (k_ == 0) {
        frame = p.frame;
        value = p.value;
        return true;
    }
    // advance() raises k_ only when a next point at a later frame exists, so the index is in range
    // and the divisor above 0.
    const AutomationPoint& q = lane_->points[point_ + 1];
    frame = p.frame + k_ * lane_->step;
    value = p.value + (q.value - p.value) * static_cast<double>(frame - p.frame) / static_cast<double>(q.frame - p.frame);
    return true;
}

void AutomationCursor::advance() noexcept {
    const std::vector<AutomationPoint>& points = lane_->points;
    if (point_ + 1 < points.size()) {
        const AutomationPoint& p = points[point_];
        const AutomationPoint& q = points[point_ + 1];
        // A ramp between two equal values sends nothing.
        const bool ramps = q.frame > p.frame && typedBits(p.value) != typedBits(q.value);
        // The - 1 keeps steps strictly before the next point, which is a candidate of its own.
        // Over 1000 frames with step 256, 999 / 256 is 3, so k_ runs to 3 (frame 768); over 768
        // frames, 767 / 256 is 2 and the last step is frame 512.
        if (ramps && (q.frame - p.frame - 1) / lane_->step > k_) {
            ++k_;
            return;
        }
    }
    // Moves to the next point, or past the last one, after which candidate() finds nothing. Of
    // several points at one frame the last is taken.
    ++point_;
    k_ = 0;
    while (point_ + 1 < points.size() && points[point_ + 1].frame == points[point_].frame) ++point_;
}

// Gives the next change before frame end, or false with frame and bits untouched. A candidate at
// or beyond end is not consumed, so a later call with a higher end finds it.
bool AutomationCursor::next(int64_t end, int64_t& frame, uint32_t& bits) noexcept {
    int64_t at = 0;
    double value = 0.0;
    while (candidate(at, value) && at < end) {
        const uint32_t typed = typedBits(value);
        advance();
        // An int ramp from 0 to 2 over 1000 frames with step 100 rounds to 0, 0 and 1 at frames
        // 100, 200 and 300, so the 1 is sent at 300 and the 2 at 800.
        if (typed == last_) continue;
        last_ = typed;
        frame = at;
        bits = typed;
        return true;
    }
    return false;
}

}  // namespace ovmhost
