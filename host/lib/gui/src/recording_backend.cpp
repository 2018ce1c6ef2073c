/*
 * Stands in for a real drawing backend by appending each call to a list instead of drawing.
 * Creating hands out a fresh handle and marks it live, and releasing removes that mark. Reference
 * changes go into the same list, so their order relative to the drawing calls is kept. describe
 * turns one recorded call into a line of text.
 */
#include "ovmhost/recording_backend.h"

#include <charconv>

namespace ovmhost {

BackendHandle RecordingBackend::createTextFormat(std::string_view family, int32_t weight, int32_t style,
                                                 int32_t stretch, float size) {
    // Formats and brushes draw from one counter, so a handle number is not shared between the two
    // kinds.
    const BackendHandle handle = nextHandle_++;
    calls_.push_back(TextFormatCreated{std::string(family), weight, style, stretch, size, handle});
    live_.insert(handle);
    return handle;
}

void RecordingBackend::releaseTextFormat(BackendHandle format) {
    // The release is recorded whether or not the handle is live, so a repeated release shows up in
    // the list.
    calls_.push_back(TextFormatReleased{format});
    live_.erase(format);
}

BackendHandle RecordingBackend::createBrush(const ulma_gui_api::Color& color) {
    const BackendHandle handle = nextHandle_++;
    calls_.push_back(BrushCreated{color, handle});
    live_.insert(handle);
    return handle;
}

void RecordingBackend::releaseBrush(BackendHandle brush) {
    calls_.push_back(BrushReleased{brush});
    live_.erase(brush);
}

void RecordingBackend::drawText(std::string_view bytes, BackendHandle format, const ulma_gui_api::Rect& layout,
                                BackendHandle brush, int32_t options) {
    // The text is copied because the view passed in need not outlive the call.
    calls_.push_back(TextDrawn{std::string(bytes), format, layout, brush, options});
}

void RecordingBackend::referencesChanged(const HandedOutObject& object) { calls_.push_back(ReferencesChanged{object}); }

}  // namespace ovmhost

namespace ovmhost {

namespace {

std::string number(float value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// Keeps printable ASCII and writes other bytes, quotes and backslashes as \x and two hex digits,
// so the result stays on one line and is unambiguous. Byte 0xc3 has high half 12 and low half 3,
// giving \xc3; a quote gives \x22.
std::string quoted(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside kHex.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += kHex[u >> 4];
            text += kHex[u & 15];
        }
    }
    return text + "\"";
}

std::string handleText(BackendHandle handle) {
    if (handle == kNoHandle) return "none";
    std::string text(1, '#');
    text += std::to_string(handle);
    return text;
}

// std::visit needs an overload for each kind of recorded call, so a new kind does not compile
// until it is described here.
struct Describer {
    std::string operator()(const TextFormatCreated& c) const {
        return "createTextFormat " + quoted(c.family) + " " + std::to_string(c.weight) + " " +
               std::to_string(c.style) + " " + std::to_string(c.stretch) + " " + number(c.size) + " -> " +
               handleText(c.handle);
    }
    std::string operator()(const TextFormatReleased& c) const { return "releaseTextFormat " + handleText(c.handle); }
    std::string operator()(const BrushCreated& c) const {
        return "createBrush (" + number(c.color.r) + " " + number(c.color.g) + " " + number(c.color.b) + " " +
               number(c.color.a) + ") -> " + handleText(c.handle);
    }
    std::string operator()(const BrushReleased& c) const { return "releaseBrush " + handleText(c.handle); }
    std::string operator()(const TextDrawn& c) const {
        // The count is of the original bytes, not the escaped text: the two bytes c3 a9 print as
        // eight characters but count as 2 bytes.
        return "drawText " + quoted(c.bytes) + " (" + std::to_string(c.bytes.size()) + " bytes) format " +
               handleText(c.format) + " in (" + number(c.layout.left) + " " + number(c.layout.top) + " " +
               number(c.layout.right) + " " + number(c.layout.bottom) + ") brush " + handleText(c.brush) +
               " options " + std::to_string(c.options);
    }
    std::string operator()(const ReferencesChanged& c) const {
        // Gives, for example, "solid brush 3: 1 reference", and "references" for any other count,
        // 0 included.
        return std::string(kindName(c.object.kind)) + " " + std::to_string(c.object.serial) + ": " +
               std::to_string(c.object.references) + (c.object.references == 1 ? " reference" : " references");
    }
};

}  // namespace

std::string describe(const RecordedCall& call) { return std::visit(Describer{}, call); }

}  // namespace ovmhost
