// The drawing client against the real GUI host and the recording backend.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ovmhost/gui_host.h"
#include "ovmhost/recording_backend.h"
#include "probe_view.h"
#include "recorded_calls.h"
#include "scripted_host.h"
#include "ulma/identifiers.h"
#include "ulma_gui/color.h"

namespace {

using gui_test::ProbeView;

using gui_test::callsOf;

// Answers IMpUnknown and nothing else: a drawing object without a context.
class NotADrawingContext final : public ulma::IMpUnknown {
public:
    // Counts each query before looking at the identifier, so a test can tell that the view asked
    // once and then stopped.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override {
        ++queries;
        *out = nullptr;
        if (*iid == ulma::kIidMpUnknown) {
            *out = this;
            return 0;
        }
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    // The object lives on the test's stack and nothing may delete it, so both calls answer a
    // constant 1 and keep no count.
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    int32_t ULMA_CALL release() noexcept override { return 1; }
    int queries = 0;
};

class DrawingClient : public testing::Test {
protected:
    // Setting the rectangle on a bound view asks for a redraw, so the recordings are cleared last.
    // Each test then sees only the calls it causes itself.
    void SetUp() override {
        ASSERT_EQ(view->ui()->bindHost(host.unknown()), 0);
        ASSERT_EQ(view->gfx()->setLayoutRect(&kRect), 0);
        backend.clear();
        host.clearRedrawRequests();
    }
    // The view must go first: its release gives back the references taken in bindHost. A host
    // count other than 1 afterwards means the view leaked a reference or gave back too many.
    void TearDown() override {
        view->release();
        EXPECT_EQ(host.referenceCount(), 1);
    }

    static constexpr ulma_gui_api::Rect kRect{4.0f, 8.0f, 260.0f, 40.0f};
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend, &backend};
    // Held as a plain pointer with its creation reference, which TearDown gives back. The backend
    // is declared before the host because the host is built on it.
    ProbeView* view = gui_test::newProbeView();
};

// Draws once through the real host and checks the order of calls, then each argument. Dropping the
// context before the comparison puts its last release into the recording as well.
TEST_F(DrawingClient, PassesEveryArgumentInTheHostsOrderAndReleasesEverything) {
    auto context = host.makeDrawingContext();
    EXPECT_EQ(view->gfx()->draw(context.get()), 0);
    context.reset();

    // The context goes from 1 to 2 references when the view queries it. Factory, format and brush
    // each start at 1 and are given back in the reverse order of their creation, then the view's
    // context reference goes (2 to 1), and the test's own reset makes it 0.
    EXPECT_EQ(gui_test::callSequence(backend),
              (std::vector<std::string>{"context 1 refs 1", "context 1 refs 2", "factory 2 refs 1", "createTextFormat",
                                        "format 3 refs 1", "createBrush", "brush 4 refs 1", "drawText",
                                        "brush 4 refs 0", "releaseBrush", "format 3 refs 0", "releaseTextFormat",
                                        "factory 2 refs 0", "context 1 refs 1", "context 1 refs 0"}));

    const auto formats = callsOf<ovmhost::TextFormatCreated>(backend);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].family, ProbeView::kFamily);
    EXPECT_EQ(formats[0].weight, ProbeView::kWeight);
    EXPECT_EQ(formats[0].style, ProbeView::kStyle);
    EXPECT_EQ(formats[0].stretch, ProbeView::kStretch);
    EXPECT_EQ(formats[0].size, ProbeView::kSize);

    const auto brushes = callsOf<ovmhost::BrushCreated>(backend);
    ASSERT_EQ(brushes.size(), 1u);
    // The three colour components have different expected values, so a swapped pair would show.
    // Alpha is expected as given, without a table lookup.
    EXPECT_EQ(brushes[0].color.r, 1.0f);
    EXPECT_EQ(brushes[0].color.g, ulma_gui::srgbToLinear[128]);
    EXPECT_EQ(brushes[0].color.b, ulma_gui::srgbToLinear[1]);
    EXPECT_EQ(brushes[0].color.a, 0.25f);

    const auto texts = callsOf<ovmhost::TextDrawn>(backend);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].bytes, ProbeView::kText);
    // The recorded handles tie the calls together: the text must be drawn with the very format and
    // brush created above, not merely with some live ones.
    EXPECT_EQ(texts[0].format, formats[0].handle);
    EXPECT_EQ(texts[0].brush, brushes[0].handle);
    EXPECT_EQ(texts[0].options, 0);
    EXPECT_EQ(texts[0].layout.left, kRect.left);
    EXPECT_EQ(texts[0].layout.top, kRect.top);
    EXPECT_EQ(texts[0].layout.right, kRect.right);
    EXPECT_EQ(texts[0].layout.bottom, kRect.bottom);

    EXPECT_EQ(host.ledger().unreleased(), 0u);
    EXPECT_EQ(backend.liveHandles(), 0u);
}

// Goes to the factory directly, without the view, to reach the call that leaves weight, style and
// stretch to their defaults.
TEST_F(DrawingClient, ATextFormatGivenOnlySizeAndFamilyIsNormalInWeightStyleAndStretch) {
    void* found = nullptr;
    ASSERT_EQ(host.unknown()->queryInterface(&ulma::kIidGraphicsHost, &found), 0);
    ulma_gui::CountedRef<ulma_gui_api::IGraphicsHost> graphics(static_cast<ulma_gui_api::IGraphicsHost*>(found));
    ulma_gui_api::IDrawingFactory* raw = nullptr;
    ASSERT_EQ(graphics->getDrawingFactory(&raw), 0);
    // Both CountedRef holders take over the reference that the host call returned, so nothing here
    // calls release by hand.
    const ulma_gui::DrawingFactory factory{ulma_gui::CountedRef<ulma_gui_api::IDrawingFactory>(raw)};
    // The returned format is a temporary and is gone after this line. The checks below read the
    // recording, not the object.
    EXPECT_TRUE(factory.createTextFormat(11.0f, "Probe Sans"));

    const auto formats = callsOf<ovmhost::TextFormatCreated>(backend);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].weight, 400);
    EXPECT_EQ(formats[0].style, 0);
    EXPECT_EQ(formats[0].stretch, 5);
}

// The names stand for DirectWrite's values, which every host reads.
TEST(TextFormatValues, AreDirectWrites) {
    struct Named {
        const char* name;
        int32_t value;
        int32_t directWrite;
    };
    using namespace ulma_gui_api;
    // Each row pairs a constant with the number written out, so changing a constant by accident
    // fails with the name of its row.
    const Named table[] = {
        {"Thin", kFontWeightThin, 100},          {"ExtraLight", kFontWeightExtraLight, 200},
        {"Light", kFontWeightLight, 300},        {"SemiLight", kFontWeightSemiLight, 350},
        {"Normal", kFontWeightNormal, 400},      {"Medium", kFontWeightMedium, 500},
        {"SemiBold", kFontWeightSemiBold, 600},  {"Bold", kFontWeightBold, 700},
        {"ExtraBold", kFontWeightExtraBold, 800}, {"Black", kFontWeightBlack, 900},
        {"ExtraBlack", kFontWeightExtraBlack, 950}, {"WeightMin", kFontWeightMin, 1},
        {"WeightMax", kFontWeightMax, 999},
        {"StyleNormal", kFontStyleNormal, 0},    {"Oblique", kFontStyleOblique, 1},
        {"Italic", kFontStyleItalic, 2},
        {"UltraCondensed", kFontStretchUltraCondensed, 1}, {"ExtraCondensed", kFontStretchExtraCondensed, 2},
        {"Condensed", kFontStretchCondensed, 3},  {"SemiCondensed", kFontStretchSemiCondensed, 4},
        {"StretchNormal", kFontStretchNormal, 5}, {"SemiExpanded", kFontStretchSemiExpanded, 6},
        {"Expanded", kFontStretchExpanded, 7},    {"ExtraExpanded", kFontStretchExtraExpanded, 8},
        {"UltraExpanded", kFontStretchUltraExpanded, 9},
    };
    for (const Named& n : table) EXPECT_EQ(n.value, n.directWrite) << n.name;
}

// A request without a rectangle stands for the whole view. SetUp has cleared the request caused by
// its own setLayoutRect, so exactly one is left to find.
TEST_F(DrawingClient, RequestRedrawAsksForTheWholeView) {
    view->askForRedraw();
    ASSERT_EQ(host.redrawRequests().size(), 1u);
    EXPECT_FALSE(host.redrawRequests()[0].has_value());
}

// The view asks the object once for a context, is refused, and must then create no brush and draw
// no text, yet still answer 0.
TEST_F(DrawingClient, ADrawingObjectWithoutContextGetsNoCallsAndLeaksNothing) {
    NotADrawingContext notAContext;
    EXPECT_EQ(view->gfx()->draw(&notAContext), 0);
    EXPECT_EQ(notAContext.queries, 1);
    EXPECT_TRUE(callsOf<ovmhost::BrushCreated>(backend).empty());
    EXPECT_TRUE(callsOf<ovmhost::TextDrawn>(backend).empty());
    // The factory and the text format come from the graphics host and are
    // still obtained and given back.
    EXPECT_EQ(callsOf<ovmhost::TextFormatCreated>(backend).size(), 1u);
    EXPECT_EQ(host.ledger().unreleased(), 0u);
    // A null drawing object is accepted in the same way and answers 0.
    EXPECT_EQ(view->gfx()->draw(nullptr), 0);
}

// Without bindHost there is no graphics host to ask for a factory, so no format is created. The
// context comes from the draw call itself, so the text is still drawn, with a null format.
TEST(DrawingClientUnbound, DrawsWithoutFactoryOrFormatAndLeaksNothing) {
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend, &backend};
    ProbeView* view = gui_test::newProbeView();
    auto context = host.makeDrawingContext();
    EXPECT_EQ(view->gfx()->draw(context.get()), 0);
    context.reset();
    EXPECT_TRUE(callsOf<ovmhost::TextFormatCreated>(backend).empty());
    const auto texts = callsOf<ovmhost::TextDrawn>(backend);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].format, ovmhost::kNoHandle) << "the null text format is passed on";
    EXPECT_EQ(host.ledger().unreleased(), 0u);
    view->release();
    EXPECT_EQ(host.referenceCount(), 1);
}

// Two hosts take part: the view is bound to the scripted one, which refuses the factory, while the
// real one supplies the context. The text call therefore still arrives and can be checked for its
// null format.
TEST(DrawingClientScripted, AFactoryTheHostRefusesLeavesTheFormatNull) {
    gui_test::Log log;
    gui_test::ScriptedHost scripted(log);
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend, &backend};
    ProbeView* view = gui_test::newProbeView();
    ASSERT_EQ(view->ui()->bindHost(&scripted), 0);
    auto context = host.makeDrawingContext();
    EXPECT_EQ(view->gfx()->draw(context.get()), 0);
    context.reset();
    // The refused request is the last entry in the log, so the view asked the scripted host for
    // nothing more after it.
    EXPECT_EQ(log.back(), "getDrawingFactory");
    const auto texts = callsOf<ovmhost::TextDrawn>(backend);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].format, ovmhost::kNoHandle);
    EXPECT_EQ(host.ledger().unreleased(), 0u);
    view->release();
}

// A host object whose addRef or release throws, after counting the call.
class ThrowingBrush final : public ulma_gui_api::ISolidBrush {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    // Throws before the reference is counted, so a failed addRef leaves references as it was and
    // only addRefs shows the attempt.
    int32_t ULMA_CALL addRef() override {
        ++addRefs;
        if (throwOnAddRef) throw std::runtime_error("addRef fails");
        return ++references;
    }
    // Lowers the count before throwing: the reference is gone even though the caller sees an
    // exception.
    int32_t ULMA_CALL release() override {
        ++releases;
        --references;
        if (throwOnRelease) throw std::runtime_error("release fails");
        return references;
    }
    int32_t references = 1;
    int addRefs = 0;
    int releases = 0;
    bool throwOnAddRef = false;
    bool throwOnRelease = false;
};

// Only the number of releases matters here. The brush lives on the stack, so its reference count
// may fall below zero without harm.
TEST(CountedRefThrowing, AReleaseThatThrowsEndsInTheHolderAndCountsAsDone) {
    ThrowingBrush brush;
    brush.throwOnRelease = true;
    {
        // The holder takes over the pointer without calling addRef. One release is therefore due
        // for each time it is filled.
        ulma_gui::SolidBrush held(&brush);
        // The exception must not leave reset, and the holder must be empty afterwards. If it kept
        // the pointer, its destructor would release the same reference again.
        held.reset();
        EXPECT_FALSE(held);
        EXPECT_EQ(brush.releases, 1);
        *held.put() = &brush;
        // Refilling gives the held reference back first.
        *held.put() = &brush;
        // The first put found the holder empty and released nothing. The second found the brush
        // held and released it, which takes the count from 1 to 2.
        EXPECT_EQ(brush.releases, 2);
    }
    EXPECT_EQ(brush.releases, 3) << "the scope's end gave back the last one";
}

// C++ runs no destructor for an object whose constructor threw, so the failed copy cannot call
// release. The original must still hold its pointer.
TEST(CountedRefThrowing, ACopyWhoseAddRefThrowsHoldsNothing) {
    ThrowingBrush brush;
    brush.throwOnAddRef = true;
    const ulma_gui::SolidBrush original(&brush);
    EXPECT_THROW(ulma_gui::SolidBrush copy(original), std::runtime_error);
    EXPECT_EQ(brush.releases, 0) << "the copy took no reference, so it gave none back";
    EXPECT_EQ(original.get(), &brush);
    brush.throwOnAddRef = false;
    const ulma_gui::SolidBrush copy(original);
    // The failed attempt left references at 1, and the successful copy raises it to 2.
    EXPECT_EQ(brush.references, 2);
}

}  // namespace
