// The patch-cable view through its module's entry and tables: pin values of
// any size delivered and announced, rectangles with NaNs, and draws through
// the recording backend. Every draw answers 0, releases everything it was
// handed and draws the last value delivered to pin 0 whole, in the
// rectangle last stored; a redraw is asked for each changed rectangle.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "ovmhost/gui_host.h"
#include "ovmhost/recording_backend.h"
#include "ulma/factory.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

extern "C" int32_t MP_GetFactory(void** factory);

namespace {

// Aborting makes libFuzzer keep the input as a crash. The number printed with the message is the
// wrong answer or count, where there is one.
[[noreturn]] void fault(const char* what, long a = 0) {
    std::fprintf(stderr, "view_fuzzer: %s (%ld)\n", what, a);
    std::abort();
}

// The static is set by the first call and serves every later input in the process, so the factory
// is asked for only once.
ulma::IMpFactory2* factory() {
    static ulma::IMpFactory2* instance = [] {
        void* unknown = nullptr;
        if (MP_GetFactory(&unknown) != 0 || !unknown) fault("MP_GetFactory failed");
        void* factory2 = nullptr;
        static_cast<ulma::IMpUnknown*>(unknown)->queryInterface(&ulma::kIidMpFactory2, &factory2);
        return static_cast<ulma::IMpFactory2*>(factory2);
    }();
    return instance;
}

// A NaN on either side counts as no change: held 3 and given 5 differ, held 3 and given NaN do
// not. An edge held as NaN is therefore replaced only when another edge changes.
bool differs(float held, float given) { return !std::isnan(held) && !std::isnan(given) && held != given; }

}  // namespace

// The bytes are read as a script of calls on a fresh view. The locals value and held model what
// the view should hold, and each step checks it against them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    ovmhost::RecordingBackend backend;
    // Declared after the backend, so destroyed before it.
    ovmhost::GuiHost host(backend, &backend);
    ulma::IMpUnknown* raw = nullptr;
    if (factory()->createPlugin(u"Orvo Cordwatch", ulma::PLUGIN_SUBTYPE_GUI, &raw) != 0 || !raw) fault("creation failed");
    auto* ui = static_cast<ulma::IMpUserInterface2B*>(raw);
    void* found = nullptr;
    // The graphics pointer carries a reference of its own, given back at the end; ui is only raw
    // under another type and has none.
    raw->queryInterface(&ulma::kIidMpGraphics4, &found);
    auto* graphics = static_cast<ulma_gui_api::IMpGraphics4*>(found);
    if (ui->bindHost(host.unknown()) != 0) fault("bindHost failed");

    std::string value;  // what pin 0 holds
    ulma_gui_api::Rect held{};
    // Choosing the operation uses up input, so the loop ends.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            const int32_t pin = in.ConsumeIntegralInRange<int32_t>(-1, 2);
            const std::string bytes = in.ConsumeRandomLengthString(1 << 16);
            const int32_t answer = ui->receivePinValue(pin, in.ConsumeIntegral<int32_t>(),
                                                       static_cast<int32_t>(bytes.size()), bytes.data());
            if (answer != (pin == 0 ? 0 : -1)) fault("receivePinValue answered", answer);
            // A refused pin leaves the model alone, so a view that stored its bytes anyway fails
            // at a later draw.
            if (pin == 0) value = bytes;
            break;
        }
        case 1: {
            const int32_t pin = in.ConsumeIntegralInRange<int32_t>(-1, 2);
            const std::size_t before = host.redrawRequests().size();
            const int32_t answer = ui->announcePinChange(pin, in.ConsumeIntegral<int32_t>());
            if (answer != (pin == 0 ? 0 : -1)) fault("announcePinChange answered", answer);
            if (pin == 0 && host.redrawRequests().size() != before + 1) fault("an announcement asked for no redraw");
            break;
        }
        case 2: {
            ulma_gui_api::Rect rect{in.ConsumeFloatingPoint<float>(), in.ConsumeFloatingPoint<float>(),
                                    in.ConsumeFloatingPoint<float>(), in.ConsumeFloatingPoint<float>()};
            // ConsumeFloatingPoint gives only finite numbers, so a NaN has to be planted, in one
            // of the four floats counted from left.
            if (in.ConsumeBool()) (&rect.left)[in.ConsumeIntegralInRange<int>(0, 3)] = NAN;
            // From a held rectangle of zeros, NaN,0,10,0 is a change because of its 10 and is then
            // held whole, NaN included; NaN,0,0,0 is none and leaves the zeros.
            const bool changed = differs(held.left, rect.left) || differs(held.top, rect.top) ||
                                 differs(held.right, rect.right) || differs(held.bottom, rect.bottom);
            const std::size_t before = host.redrawRequests().size();
            if (graphics->setLayoutRect(&rect) != 0) fault("setLayoutRect failed");
            if (host.redrawRequests().size() != before + (changed ? 1 : 0)) fault("redraw requests", changed);
            if (changed) held = rect;
            ulma_gui_api::Rect got{};
            graphics->getLayoutRect(&got);
            // Compared as bytes because a NaN never equals itself. This also tells -0 from 0: a -0
            // given over a held 0 is no change, so 0 must come back.
            if (std::memcmp(&got, &held, sizeof got) != 0) fault("getLayoutRect differs from the held rectangle");
            break;
        }
        case 3: {
            const ulma_gui_api::Size available{in.ConsumeFloatingPoint<float>(), in.ConsumeFloatingPoint<float>()};
            ulma_gui_api::Size desired{};
            if (graphics->desiredSize(available, &desired) != 0) fault("desiredSize failed");
            // Each side is at least 1: -5 by 300 gives 1 by 300.
            const float w = available.width > 1.0f ? available.width : 1.0f;
            const float h = available.height > 1.0f ? available.height : 1.0f;
            if (desired.width != w || desired.height != h) fault("desiredSize gave another size");
            break;
        }
        default: {
            // Drops the calls of earlier draws, so the count of texts below is this draw's alone.
            backend.clear();
            ovmhost::Counted<ulma_gui_api::IDrawingContext> context = host.makeDrawingContext();
            if (graphics->draw(context.get()) != 0) fault("draw failed");
            // This function's own reference goes before the ledger is read, so that it cannot be
            // taken for one the view kept.
            context.reset();
            if (host.ledger().unreleased() != 0) fault("draw kept drawing objects", static_cast<long>(host.ledger().unreleased()));
            int texts = 0;
            for (const ovmhost::RecordedCall& call : backend.calls()) {
                const auto* text = std::get_if<ovmhost::TextDrawn>(&call);
                if (!text) continue;
                ++texts;
                if (text->bytes != value) fault("the drawn text is not the value", static_cast<long>(text->bytes.size()));
                if (std::memcmp(&text->layout, &held, sizeof held) != 0) fault("the text is drawn outside the rectangle");
            }
            // An empty value must draw no text at all, any other exactly one.
            if (texts != (value.empty() ? 0 : 1)) fault("drawText calls", texts);
            break;
        }
        }
    }
    // Must come before the release of raw, which is expected to answer 0 as the last one.
    graphics->release();
    if (raw->release() != 0) fault("the last release did not destroy the view");
    // The one reference left is the host's own; a view that did not let go of its host shows up
    // here.
    if (host.referenceCount() != 1) fault("the view kept references to its host", host.referenceCount());
    return 0;
}
