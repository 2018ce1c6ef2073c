// CordwatchGui driven through its tables by the real GUI host with the
// recording backend.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cordwatch_gui.h"
#include "ovmhost/gui_host.h"
#include "ovmhost/recording_backend.h"
#include "recorded_calls.h"
#include "ulma/identifiers.h"
#include "ulma_core/registration.h"

namespace {

using gui_test::callsOf;
using ulma_gui_api::Rect;

// Each test gets a new backend, host and view. The view starts unbound, so a test chooses whether
// to call bindAndLayOut, and the checks in TearDown then cover every test, whatever it did with
// the host.
class Cordwatch : public testing::Test {
protected:
    void SetUp() override {
        ui = static_cast<ulma::IMpUserInterface2B*>(ulma::createPluginObject<CordwatchGui>());
        void* found = nullptr;
        ASSERT_EQ(ui->queryInterface(&ulma::kIidMpGraphics4, &found), 0);
        gfx = static_cast<ulma_gui_api::IMpGraphics4*>(found);
        // Querying added a second reference. Giving it back at once leaves ui as the sole owner,
        // so gfx is a borrowed pointer that must not be released again or used after ui is
        // released.
        ASSERT_EQ(gfx->release(), 1);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so ui may still be null
        // here. The release must come before the host checks, because a living bound view still
        // holds host references.
        if (ui) {
            EXPECT_EQ(ui->release(), 0);
        }
        EXPECT_EQ(host.referenceCount(), 1) << "the view gave back every host interface";
        EXPECT_EQ(host.ledger().unreleased(), 0u);
        EXPECT_EQ(backend.liveHandles(), 0u);
    }
    // Laying out a bound view also requests a redraw, so tests that count requests clear them
    // after this call. A failed ASSERT here leaves only this helper, not the calling test.
    void bindAndLayOut() {
        ASSERT_EQ(ui->bindHost(host.unknown()), 0);
        ASSERT_EQ(gfx->setLayoutRect(&kRect), 0);
    }
    void deliver(const std::string& bytes) {
        // The size travels separately from the pointer, so zero bytes inside the text count as
        // data and an empty string arrives as a delivery of size 0.
        ASSERT_EQ(ui->receivePinValue(0, 0, static_cast<int32_t>(bytes.size()), bytes.data()), 0);
    }
    // One draw the way a host makes it; the recording holds only this draw.
    int32_t drawOnce() {
        backend.clear();
        // The context is dropped when this function returns, after draw has finished, so its last
        // release is still part of the recording.
        auto context = host.makeDrawingContext();
        return gfx->draw(context.get());
    }

    // The four edges all differ and none is zero, so a swapped or forgotten edge shows up in the
    // layout checks.
    static constexpr Rect kRect{10.0f, 20.0f, 310.0f, 220.0f};
    // The backend must stay declared before the host, which is constructed from it and is
    // destroyed first.
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend, &backend};
    ulma::IMpUserInterface2B* ui = nullptr;
    ulma_gui_api::IMpGraphics4* gfx = nullptr;
};

struct DrawCase {
    const char* name;
    // No value means the pin is never written, while an empty string means a delivery of zero
    // bytes. Both must draw nothing.
    std::optional<std::string> delivered;
    std::optional<std::string> drawn;  // none: nothing is drawn
};

class CordwatchDraw : public Cordwatch, public testing::WithParamInterface<DrawCase> {};

TEST_P(CordwatchDraw, FollowsTheDrawingOrderAndReleasesEverything) {
    const DrawCase c = GetParam();
    bindAndLayOut();
    if (c.delivered) deliver(*c.delivered);

    EXPECT_EQ(drawOnce(), 0);

    // The serials are the order in which the host made the objects.
    std::vector<std::string> expected{"context 1 refs 1", "context 1 refs 2", "factory 2 refs 1", "createTextFormat",
                                      "format 3 refs 1",  "factory 2 refs 0", "createBrush",      "brush 4 refs 1"};
    // The text falls between creating and releasing the brush, giving 15 entries with text and 14
    // without. The format and brush are made even when there is nothing to draw.
    if (c.drawn) expected.push_back("drawText");
    // Release runs in reverse order of acquisition: brush, format, then the view's own context
    // reference. The final drop to 0 comes from drawOnce letting go of its context.
    for (const char* tail :
         {"brush 4 refs 0", "releaseBrush", "format 3 refs 0", "releaseTextFormat", "context 1 refs 1", "context 1 refs 0"})
        expected.push_back(tail);
    EXPECT_EQ(gui_test::callSequence(backend), expected);

    const auto formats = callsOf<ovmhost::TextFormatCreated>(backend);
    // This has to be fatal, because the checks below index the first element.
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].family, "Arial");
    EXPECT_EQ(formats[0].weight, 400);
    EXPECT_EQ(formats[0].style, 0);
    EXPECT_EQ(formats[0].stretch, 5);
    EXPECT_EQ(formats[0].size, 12.0f);

    const auto brushes = callsOf<ovmhost::BrushCreated>(backend);
    ASSERT_EQ(brushes.size(), 1u);
    EXPECT_EQ(brushes[0].color.r, 0.0f);
    EXPECT_EQ(brushes[0].color.g, 0.0f);
    EXPECT_EQ(brushes[0].color.b, 0.0f);
    EXPECT_EQ(brushes[0].color.a, 1.0f);

    const auto texts = callsOf<ovmhost::TextDrawn>(backend);
    if (!c.drawn) {
        EXPECT_TRUE(texts.empty());
        return;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].bytes, *c.drawn);
    // Handles tie the text to the format and brush made in this same draw.
    EXPECT_EQ(texts[0].format, formats[0].handle);
    EXPECT_EQ(texts[0].brush, brushes[0].handle);
    EXPECT_EQ(texts[0].options, 0);
    EXPECT_EQ(texts[0].layout.left, kRect.left);
    EXPECT_EQ(texts[0].layout.top, kRect.top);
    EXPECT_EQ(texts[0].layout.right, kRect.right);
    EXPECT_EQ(texts[0].layout.bottom, kRect.bottom);
}

// The explicit length 6 keeps all of "in\0out"; without it the string would end at the zero byte
// and hold only "in". Three zero bytes are still drawn, so the size decides whether there is text,
// not the content.
INSTANTIATE_TEST_SUITE_P(
    Cases, CordwatchDraw,
    testing::Values(DrawCase{"NeverDelivered", std::nullopt, std::nullopt},
                    DrawCase{"DeliveredEmpty", std::string(), std::nullopt},
                    DrawCase{"OneByte", std::string("x"), std::string("x")},
                    DrawCase{"ZeroByteInside", std::string("in\0out", 6), std::string("in\0out", 6)},
                    DrawCase{"OnlyZeroBytes", std::string(3, '\0'), std::string(3, '\0')}),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST_F(Cordwatch, EveryDrawMakesANewTextFormatAndBrush) {
    bindAndLayOut();
    deliver("1->2");
    ASSERT_EQ(drawOnce(), 0);
    // The handles are copied out now because the next drawOnce clears the recording.
    const auto firstFormat = callsOf<ovmhost::TextFormatCreated>(backend).at(0).handle;
    const auto firstBrush = callsOf<ovmhost::BrushCreated>(backend).at(0).handle;
    ASSERT_EQ(drawOnce(), 0);
    EXPECT_NE(callsOf<ovmhost::TextFormatCreated>(backend).at(0).handle, firstFormat);
    EXPECT_NE(callsOf<ovmhost::BrushCreated>(backend).at(0).handle, firstBrush);
    EXPECT_EQ(host.ledger().unreleased(), 0u);
}

// Without a delivered value the pin keeps "old" from the test body. The field redraws is the exact
// number of requests expected after the setup requests were cleared.
struct AnnouncementCase {
    const char* name;
    std::optional<std::string> delivered;
    bool announce;
    int32_t voice;
    std::size_t redraws;
};

class CordwatchAnnouncement : public Cordwatch, public testing::WithParamInterface<AnnouncementCase> {};

TEST_P(CordwatchAnnouncement, OnlyTheAnnouncementRequestsARedrawOfTheWholeView) {
    const AnnouncementCase c = GetParam();
    bindAndLayOut();
    deliver("old");
    host.clearRedrawRequests();

    if (c.delivered) deliver(*c.delivered);
    if (c.announce) {
        EXPECT_EQ(ui->announcePinChange(0, c.voice), 0);
    }

    ASSERT_EQ(host.redrawRequests().size(), c.redraws);
    // A request without a rectangle stands for the whole view.
    for (const auto& request : host.redrawRequests()) EXPECT_FALSE(request.has_value());
    ASSERT_EQ(drawOnce(), 0);
    // Drawing uses the latest delivery whether or not it was announced: the first case draws "new"
    // although it caused no request.
    EXPECT_EQ(callsOf<ovmhost::TextDrawn>(backend).at(0).bytes, c.delivered.value_or("old"));
}

// The voice makes no difference, as 0, 15 and -1 each give one request, and neither does
// announcing an unchanged value.
INSTANTIATE_TEST_SUITE_P(
    Cases, CordwatchAnnouncement,
    testing::Values(AnnouncementCase{"DeliveredWithoutAnnouncement", std::string("new"), false, 0, 0},
                    AnnouncementCase{"DeliveredAndAnnounced", std::string("new"), true, 0, 1},
                    AnnouncementCase{"AnnouncedWithoutChange", std::nullopt, true, 0, 1},
                    AnnouncementCase{"AnnouncedForAnotherVoice", std::string("new"), true, 15, 1},
                    AnnouncementCase{"SameValueAnnounced", std::string("old"), true, -1, 1}),
    [](const testing::TestParamInfo<AnnouncementCase>& info) { return std::string(info.param.name); });

TEST_F(Cordwatch, HasOneBlobPinAndRefusesOtherIndices) {
    bindAndLayOut();
    host.clearRedrawRequests();
    EXPECT_EQ(ui->receivePinValue(1, 0, 1, "x"), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(ui->announcePinChange(1, 0), ulma::MP_RESULT_FAIL);
    EXPECT_TRUE(host.redrawRequests().empty());
    // The downcast is valid because SetUp created exactly this class. A raw size of 0 shows that
    // the byte sent to index 1 did not end up in pin 0.
    const auto& pin = static_cast<CordwatchGui*>(ui)->cablesPin();
    EXPECT_EQ(pin.index(), 0);
    EXPECT_EQ(pin.dataTypeCode(), 10);
    EXPECT_EQ(pin.rawSize(), 0);
}

TEST_F(Cordwatch, ALayoutChangeRequestsARedraw) {
    bindAndLayOut();
    host.clearRedrawRequests();
    const Rect moved{0, 0, 100, 100};
    EXPECT_EQ(gfx->setLayoutRect(&moved), 0);
    // Setting the same rectangle again must not add a request, so the count stays at 1 instead of
    // 2.
    EXPECT_EQ(gfx->setLayoutRect(&moved), 0);
    EXPECT_EQ(host.redrawRequests().size(), 1u);
}

TEST_F(Cordwatch, AnUnboundViewDrawsAndLaysOutWithoutCrashing) {
    // Without bindHost the view still accepts values, layouts and announcements. The text is then
    // drawn with no format handle, since the factory that makes formats is reached through the
    // host.
    deliver("abc");
    EXPECT_EQ(gfx->setLayoutRect(&kRect), 0);
    EXPECT_EQ(ui->announcePinChange(0, 0), 0);
    EXPECT_EQ(drawOnce(), 0);
    EXPECT_TRUE(callsOf<ovmhost::TextFormatCreated>(backend).empty()) << "no graphics host, no factory";
    const auto texts = callsOf<ovmhost::TextDrawn>(backend);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].format, ovmhost::kNoHandle);
    EXPECT_EQ(host.referenceCount(), 1);
}

// A drawing object that answers no drawing context.
class Refusing final : public ulma::IMpUnknown {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) noexcept override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    // The count is a constant because the object lives on the stack and nobody may delete it.
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    int32_t ULMA_CALL release() noexcept override { return 1; }
};

TEST_F(Cordwatch, ADrawingObjectWithoutContextDrawsNothing) {
    bindAndLayOut();
    deliver("abc");
    backend.clear();
    Refusing refusing;
    EXPECT_EQ(gfx->draw(&refusing), 0);
    EXPECT_EQ(gfx->draw(nullptr), 0);
    EXPECT_TRUE(callsOf<ovmhost::BrushCreated>(backend).empty());
    EXPECT_TRUE(callsOf<ovmhost::TextDrawn>(backend).empty());
}

TEST_F(Cordwatch, RefusesTheComponentObjectIdentifier) {
    const ulma::MpGuid comUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Starting from a non-null pointer proves that the refusal itself writes null. The identifier
    // is that of IUnknown in Windows COM, which this interface family does not answer to.
    void* out = &out;
    EXPECT_EQ(ui->queryInterface(&comUnknown, &out), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
