// The host's GUI side on its own: the GUI host object, the drawing objects
// and the recording backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovmhost/gui_host.h"
#include "ovmhost/recording_backend.h"
#include "recorded_calls.h"
#include "ulma/identifiers.h"

namespace {

using gui_test::callsOf;
using ovmhost::Counted;
using ulma_gui_api::Color;
using ulma_gui_api::Rect;

// Exercises a GuiHost and the drawing objects it makes against a RecordingBackend, without loading
// a view. Calls go in through the plug-in interfaces, and the results are read in three places:
// the return value and out parameter, the host's ledger of reference counts, and the backend's
// list of recorded calls. The fixture's helpers obtain factories, formats and brushes through the
// same out-parameter calls a view makes, and wrap each one so that its reference is given back at
// scope end. Two parameterized suites cover the identifiers the host answers and the arguments it
// refuses. Tests that look at ledger or backend entries by position depend on the order in which
// objects were made.
class GuiHostTest : public testing::Test {
protected:
    // A factory and a text format the way a view obtains them.
    Counted<ulma_gui_api::IDrawingFactory> factory() {
        ulma_gui_api::IDrawingFactory* made = nullptr;
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value; after a failure the helper still returns a wrapper, around
        // whatever pointer was stored.
        EXPECT_EQ(host.getDrawingFactory(&made), 0);
        return Counted<ulma_gui_api::IDrawingFactory>(made);
    }
    // Goes through a temporary factory that is released at the end of the createTextFormat
    // statement, so the format has to stay usable without it. Each call therefore also adds one
    // factory entry to the ledger.
    Counted<ulma_gui_api::ITextFormat> textFormat() {
        ulma_gui_api::ITextFormat* made = nullptr;
        EXPECT_EQ(factory()->createTextFormat("Arial", nullptr, 400, 0, 5, 12.0f, nullptr, &made), 0);
        return Counted<ulma_gui_api::ITextFormat>(made);
    }
    Counted<ulma_gui_api::ISolidBrush> brush(ulma_gui_api::IDrawingContext* context) {
        ulma_gui_api::ISolidBrush* made = nullptr;
        const Color black{0, 0, 0, 1};
        EXPECT_EQ(context->createSolidBrush(&black, &made), 0);
        // The wrapper takes over the reference the call handed out and adds none of its own; the
        // later addRef that answers 2 depends on this.
        return Counted<ulma_gui_api::ISolidBrush>(made);
    }

    // Must stay declared before the host, which is constructed from it: members are destroyed in
    // reverse order, so the backend is still there while the host goes away.
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend, &backend};
};

struct HostIdentifierCase {
    const char* name;
    ulma::MpGuid iid;
    // Any value from 0 up is used directly as an index into the test's tables array, so the order
    // of that array must match these numbers.
    int table;  // 0 IGuiHost, 1 IGuiHostExtra, 2 IGraphicsHost, -1 refused
};

class GuiHostIdentifier : public testing::TestWithParam<HostIdentifierCase> {};

TEST_P(GuiHostIdentifier, AnswersWithItsTableOnOneCount) {
    const HostIdentifierCase c = GetParam();
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host(backend);
    // Each interface base may sit at its own address inside the host, so the cast to the interface
    // has to come before the conversion to void*. Converting &host directly would skip that
    // adjustment.
    void* const tables[] = {static_cast<ulma::IGuiHost*>(&host), static_cast<ulma::IGuiHostExtra*>(&host),
                            static_cast<ulma_gui_api::IGraphicsHost*>(&host)};
    // Starts as a non-null address, so a refusal that left the out parameter untouched would fail
    // the null check below.
    void* out = &out;
    // Asked through the graphics interface, while the MpUnknown case expects the IGuiHost table:
    // the base identifier is not simply answered with the interface that received the query.
    const int32_t result = static_cast<ulma_gui_api::IGraphicsHost*>(&host)->queryInterface(&c.iid, &out);
    if (c.table < 0) {
        EXPECT_EQ(result, ulma::MP_RESULT_UNSUPPORTED);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(host.referenceCount(), 1);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, tables[c.table]);
    // The host starts with a count of 1 and a successful query adds one, giving 2; the release
    // below brings it back to 1.
    EXPECT_EQ(host.referenceCount(), 2);
    EXPECT_EQ(static_cast<ulma::IMpUnknown*>(out)->release(), 1);
}

// The drawing context identifier is refused here even though this host makes drawing contexts: the
// context object answers it itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuiHostIdentifier,
    testing::Values(HostIdentifierCase{"MpUnknown", ulma::kIidMpUnknown, 0},
                    HostIdentifierCase{"GuiHost", ulma::kIidGuiHost, 0},
                    HostIdentifierCase{"GuiHostExtra", ulma::kIidGuiHostExtra, 1},
                    HostIdentifierCase{"GraphicsHost", ulma::kIidGraphicsHost, 2},
                    HostIdentifierCase{"DrawingContext", ulma::kIidDrawingContext, -1},
                    HostIdentifierCase{"AudioHostServices", ulma::kIidAudioHostServices, -1}),
    [](const testing::TestParamInfo<HostIdentifierCase>& info) { return std::string(info.param.name); });

// The count goes from 1 to 0, stays at 0 on the second release instead of reaching -1, and returns
// to 1 on addRef. The host is a plain member of the fixture, so deleting itself at 0 would be
// undefined behaviour.
TEST_F(GuiHostTest, OverReleasingNeverDestroysTheHost) {
    EXPECT_EQ(host.release(), 0);
    EXPECT_EQ(host.release(), 0);
    EXPECT_EQ(host.addRef(), 1);
}

TEST_F(GuiHostTest, RecordsRedrawRequestsInOrder) {
    // Four different values, so that reading back 3 as the right edge also shows that the fields
    // were not swapped.
    const Rect part{1, 2, 3, 4};
    EXPECT_EQ(host.requestRedraw(nullptr), 0);
    EXPECT_EQ(host.requestRedraw(&part), 0);
    ASSERT_EQ(host.redrawRequests().size(), 2u);
    EXPECT_FALSE(host.redrawRequests()[0].has_value());
    ASSERT_TRUE(host.redrawRequests()[1].has_value());
    EXPECT_EQ(host.redrawRequests()[1]->right, 3.0f);
}

// A negative size fails even with data, and a null pointer fails when the size is 2 but passes
// when it is 0. Only that last call is stored, so refused values leave no trace in the list.
TEST_F(GuiHostTest, RefusesBadPinValuesFromAView) {
    EXPECT_EQ(host.setPinValue(0, 0, -1, "x"), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(host.setPinValue(0, 0, 2, nullptr), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(host.setPinValue(0, 0, 0, nullptr), 0);
    EXPECT_EQ(host.pinValuesFromView().size(), 1u);
}

TEST_F(GuiHostTest, DrawingContextAnswersItsIdentifierWithItself) {
    auto context = host.makeDrawingContext();
    void* out = nullptr;
    ASSERT_EQ(context->queryInterface(&ulma::kIidDrawingContext, &out), 0);
    EXPECT_EQ(out, context.get());
    // A successful query adds a reference, and out is a raw pointer that will not give it back.
    // Without this release the ledger check for one reference would fail.
    static_cast<ulma::IMpUnknown*>(out)->release();
    ASSERT_EQ(context->queryInterface(&ulma::kIidMpUnknown, &out), 0);
    EXPECT_EQ(out, context.get());
    static_cast<ulma::IMpUnknown*>(out)->release();
    // Here out still holds the context from the query before, so the null check proves that a
    // refusal overwrites it.
    EXPECT_EQ(context->queryInterface(&ulma::kIidGraphicsHost, &out), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    // Entry 0 is the context because it is the first object this host made; the one reference left
    // belongs to the wrapper.
    EXPECT_EQ(host.ledger().objects().at(0).references, 1);
    context.reset();
    EXPECT_EQ(host.ledger().unreleased(), 0u);
}

TEST_F(GuiHostTest, EveryObjectHandedOutIsCountedUntilItIsGone) {
    {
        auto context = host.makeDrawingContext();
        auto format = textFormat();
        auto made = brush(context.get());
        EXPECT_EQ(made->addRef(), 2);
        EXPECT_EQ(made->release(), 1);
        // context, the factory (already gone), format, brush
        ASSERT_EQ(host.ledger().objects().size(), 4u);
        // The ledger keeps entries of released objects, hence four objects but three unreleased.
        // Only the format and the brush have backend handles, hence two live ones.
        EXPECT_EQ(host.ledger().unreleased(), 3u);
        EXPECT_EQ(backend.liveHandles(), 2u);
    }
    EXPECT_EQ(host.ledger().unreleased(), 0u);
    EXPECT_EQ(backend.liveHandles(), 0u);
    EXPECT_EQ(callsOf<ovmhost::TextFormatReleased>(backend).size(), 1u);
    EXPECT_EQ(callsOf<ovmhost::BrushReleased>(backend).size(), 1u);
}

TEST_F(GuiHostTest, DrawTextNamesTheBackendsFormatAndBrush) {
    auto context = host.makeDrawingContext();
    auto format = textFormat();
    auto made = brush(context.get());
    const Rect layout{0, 0, 100, 20};
    // The length is passed separately from the text, so the zero byte in the middle must survive
    // as the second of three bytes. The expected string is built with a length for the same
    // reason.
    EXPECT_EQ(context->drawText("a\0b", 3, format.get(), &layout, made.get(), 0), 0);
    // Null format and brush are accepted and recorded as kNoHandle, unlike a null layout, which
    // the refusal cases below expect to fail.
    EXPECT_EQ(context->drawText("c", 1, nullptr, &layout, nullptr, 7), 0);

    const auto created = callsOf<ovmhost::TextFormatCreated>(backend);
    const auto brushes = callsOf<ovmhost::BrushCreated>(backend);
    const auto texts = callsOf<ovmhost::TextDrawn>(backend);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].bytes, std::string("a\0b", 3));
    EXPECT_EQ(texts[0].format, created.at(0).handle);
    EXPECT_EQ(texts[0].brush, brushes.at(0).handle);
    EXPECT_EQ(texts[1].format, ovmhost::kNoHandle);
    EXPECT_EQ(texts[1].brush, ovmhost::kNoHandle);
    EXPECT_EQ(texts[1].options, 7);
}

TEST_F(GuiHostTest, DescribesCallsForATrace) {
    auto context = host.makeDrawingContext();
    auto format = textFormat();
    const Rect layout{0, 0.5f, 100, 20};
    context->drawText("a\0\"", 3, format.get(), &layout, nullptr, 0);
    const auto& calls = backend.calls();
    // Entry 0 is the context's first reference. One entry lies between it and the format's
    // creation at index 2, so an extra recorded call in this sequence would shift these indexes.
    EXPECT_EQ(ovmhost::describe(calls.at(0)), "drawing context 1: 1 reference");
    EXPECT_EQ(ovmhost::describe(calls.at(2)), "createTextFormat \"Arial\" 400 0 5 12 -> #1");
    // The zero byte and the quote come out as \x00 and \x22, so the quote inside the text cannot
    // be taken for the closing one.
    EXPECT_EQ(ovmhost::describe(calls.back()),
              "drawText \"a\\x00\\x22\" (3 bytes) format #1 in (0 0.5 100 20) brush none options 0");
}

struct RefusedDrawCall {
    const char* name;
    int call;  // 0 createSolidBrush, 1 drawText, 2 createTextFormat, 3 getDrawingFactory
    // Selects which argument is wrong, and its meaning depends on call; the factory case ignores
    // it.
    int variant;
};

// Uses WithParamInterface instead of TestWithParam, because the latter would bring in a second
// testing::Test base beside the one from GuiHostTest.
class RefusedByTheHost : public GuiHostTest, public testing::WithParamInterface<RefusedDrawCall> {};

TEST_P(RefusedByTheHost, AnswersFailAndMakesNothing) {
    const RefusedDrawCall c = GetParam();
    auto context = host.makeDrawingContext();
    auto made = factory();
    // Making the context and factory may already have been recorded. Clearing here, while both
    // wrappers stay alive until after the last check, means that anything in the list comes from
    // the refused call.
    backend.clear();
    const Color black{0, 0, 0, 1};
    const Rect layout{0, 0, 1, 1};
    int stand = 0;
    int32_t result = 0;
    switch (c.call) {
        case 0: {
            // The address of stand is only a non-null marker to be overwritten with null; it is
            // never dereferenced as a brush.
            ulma_gui_api::ISolidBrush* out = reinterpret_cast<ulma_gui_api::ISolidBrush*>(&stand);
            result = c.variant == 0 ? context->createSolidBrush(nullptr, &out) : context->createSolidBrush(&black, nullptr);
            // With variant 1 the call gets no out pointer, so the local keeps its marker and there
            // is nothing to check.
            if (c.variant == 0) {
                EXPECT_EQ(out, nullptr);
            }
            break;
        }
        case 1:
            result = c.variant == 0 ? context->drawText("abc", 3, nullptr, nullptr, nullptr, 0)
                                    : context->drawText(nullptr, 3, nullptr, &layout, nullptr, 0);
            break;
        case 2: {
            ulma_gui_api::ITextFormat* out = reinterpret_cast<ulma_gui_api::ITextFormat*>(&stand);
            // Each variant spoils one argument, family, collection or locale, and leaves the
            // others at values that textFormat() passes successfully, so a failure can be traced
            // to that argument.
            const char* family = c.variant == 0 ? nullptr : "Arial";
            void* collection = c.variant == 1 ? &stand : nullptr;
            const char* locale = c.variant == 2 ? "en-us" : nullptr;
            result = made->createTextFormat(family, collection, 400, 0, 5, 12.0f, locale, &out);
            EXPECT_EQ(out, nullptr);
            break;
        }
        default:
            result = host.getDrawingFactory(nullptr);
    }
    EXPECT_EQ(result, ulma::MP_RESULT_FAIL);
    EXPECT_TRUE(backend.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedByTheHost,
                         testing::Values(RefusedDrawCall{"BrushWithoutColour", 0, 0},
                                         RefusedDrawCall{"BrushWithoutOut", 0, 1},
                                         RefusedDrawCall{"TextWithoutLayout", 1, 0},
                                         RefusedDrawCall{"NullTextWithBytes", 1, 1},
                                         RefusedDrawCall{"FormatWithoutFamily", 2, 0},
                                         RefusedDrawCall{"FormatWithFontCollection", 2, 1},
                                         RefusedDrawCall{"FormatWithLocale", 2, 2},
                                         RefusedDrawCall{"FactoryWithoutOut", 3, 0}),
                         [](const testing::TestParamInfo<RefusedDrawCall>& info) { return std::string(info.param.name); });

}  // namespace
