// A drawing backend that draws nothing and keeps every call, with its
// arguments, and every change of a drawing object's reference count, in one
// list in the order they happened.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ovmhost/drawing_backend.h"
#include "ovmhost/object_ledger.h"

namespace ovmhost {

struct TextFormatCreated {
    std::string family;
    int32_t weight;
    int32_t style;
    int32_t stretch;
    float size;
    BackendHandle handle;
};
struct TextFormatReleased {
    BackendHandle handle;
};
struct BrushCreated {
    ulma_gui_api::Color color;
    BackendHandle handle;
};
struct BrushReleased {
    BackendHandle handle;
};
struct TextDrawn {
    std::string bytes;
    BackendHandle format;
    ulma_gui_api::Rect layout;
    BackendHandle brush;
    int32_t options;
};
// A drawing object was made (references 1) or its count changed.
struct ReferencesChanged {
    HandedOutObject object;
};

using RecordedCall =
    std::variant<TextFormatCreated, TextFormatReleased, BrushCreated, BrushReleased, TextDrawn, ReferencesChanged>;

// One line for a trace, e.g. `createTextFormat "Arial" 400 0 5 12 -> #1`,
// `drawText "a\x00b" (3 bytes) format #1 in (0 0 100 20) brush #2 options 0`
// or `text format 3: 0 references`. Numbers are shortest round-trip decimals;
// bytes outside printable ASCII are written as \xHH.
std::string describe(const RecordedCall& call);

// Pass it to GuiHost as both backend and observer to get one list.
class RecordingBackend final : public DrawingBackend, public LedgerObserver {
public:
    BackendHandle createTextFormat(std::string_view family, int32_t weight, int32_t style, int32_t stretch,
                                   float size) override;
    void releaseTextFormat(BackendHandle format) override;
    BackendHandle createBrush(const ulma_gui_api::Color& color) override;
    void releaseBrush(BackendHandle brush) override;
    void drawText(std::string_view bytes, BackendHandle format, const ulma_gui_api::Rect& layout,
                  BackendHandle brush, int32_t options) override;
    void referencesChanged(const HandedOutObject& object) override;

    const std::vector<RecordedCall>& calls() const noexcept { return calls_; }
    void clear() noexcept { calls_.clear(); }
    // Text formats and brushes created and not yet released.
    std::size_t liveHandles() const noexcept { return live_.size(); }

private:
    std::vector<RecordedCall> calls_;
    std::set<BackendHandle> live_;
    BackendHandle nextHandle_ = 1;
};

}  // namespace ovmhost
