// Cordwatch.ovm as a host meets it: loaded by the system's loader, reached
// through MP_GetFactory, and its view drawn by the real GUI host. Built for
// Linux and, against the DLL, for Windows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "module_library.h"
#include "ovmhost/gui_host.h"
#include "ovmhost/recording_backend.h"
#include "ulma/factory.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

namespace {

constexpr const char16_t* kCordwatch = u"Orvo Cordwatch";

// The module is loaded once for the whole suite, while each test gets its own backend and host.
// Tests must therefore release every object they create before the library is unloaded.
class CordwatchModule : public testing::Test {
protected:
    static void SetUpTestSuite() {
        library = std::make_unique<ulma_test::ModuleLibrary>(CORDWATCH_MODULE_PATH);
        factory = &library->factory();
    }
    static void TearDownTestSuite() {
        // The factory belongs to the loaded library, so the pointer is cleared before the library
        // goes away.
        factory = nullptr;
        library.reset();
    }

    static inline std::unique_ptr<ulma_test::ModuleLibrary> library;
    static inline ulma::IMpFactory2* factory = nullptr;
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend, &backend};
};

TEST_F(CordwatchModule, CreatesTheViewUnderSubtypeTwoAsItsFirstTable) {
    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(factory->createPlugin(kCordwatch, ulma::PLUGIN_SUBTYPE_GUI, &object), 0);
    ASSERT_NE(object, nullptr);
    void* ui = nullptr;
    ASSERT_EQ(object->queryInterface(&ulma::kIidMpUserInterface2B, &ui), 0);
    // Equal addresses show that the created object is already the view's user interface table. The
    // later tests rely on this when they cast the object instead of querying for it.
    EXPECT_EQ(ui, object);
    // One reference came from creation and one from the query, so the count goes 2, 1, 0.
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(object->release(), 0);
}

TEST_F(CordwatchModule, HasNoAudioObject) {
    // The pointer starts non-null so that the check below proves the factory cleared it. It is set
    // again before the second call for the same reason.
    ulma::IMpUnknown* object = host.unknown();
    EXPECT_EQ(factory->createPlugin(kCordwatch, ulma::PLUGIN_SUBTYPE_AUDIO, &object), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(object, nullptr);
    object = host.unknown();
    EXPECT_EQ(factory->createPluginWithHost(kCordwatch, ulma::PLUGIN_SUBTYPE_AUDIO, host.unknown(), &object),
              ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(object, nullptr);
}

TEST_F(CordwatchModule, CreationWithHostLeavesTheViewUnbound) {
    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(factory->createPluginWithHost(kCordwatch, ulma::PLUGIN_SUBTYPE_GUI, host.unknown(), &object), 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host.referenceCount(), 1) << "nothing was asked of the host";
    auto* ui = static_cast<ulma::IMpUserInterface2B*>(object);
    EXPECT_EQ(ui->bindHost(host.unknown()), 0);
    // The fixture's own reference plus four taken by the view make 5. Releasing the view must
    // bring the count back to 1.
    EXPECT_EQ(host.referenceCount(), 1 + 4);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(host.referenceCount(), 1);
}

TEST_F(CordwatchModule, DrawsTheDeliveredBytesThroughTheHost) {
    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(factory->createPlugin(kCordwatch, ulma::PLUGIN_SUBTYPE_GUI, &object), 0);
    auto* ui = static_cast<ulma::IMpUserInterface2B*>(object);
    void* found = nullptr;
    // This reference is kept, unlike in a borrowed query, so both gfx and ui are released at the
    // end.
    ASSERT_EQ(ui->queryInterface(&ulma::kIidMpGraphics, &found), 0);
    auto* gfx = static_cast<ulma_gui_api::IMpGraphics4*>(found);

    ASSERT_EQ(ui->bindHost(host.unknown()), 0);
    const ulma_gui_api::Rect rect{0, 0, 400, 300};
    ASSERT_EQ(gfx->setLayoutRect(&rect), 0);
    // The 17 bytes are 8 for the first cable, one zero byte and 8 for the second. The literal is
    // split because "\0" directly followed by "2" would be read as the single octal escape "\02".
    const std::string cables("1:0->2:1\0" "2:0->3:0", 17);
    ASSERT_EQ(ui->receivePinValue(0, 0, static_cast<int32_t>(cables.size()), cables.data()), 0);
    ASSERT_EQ(ui->announcePinChange(0, 0), 0);
    EXPECT_EQ(host.redrawRequests().size(), 2u) << "one for the rectangle, one for the announcement";

    backend.clear();
    {
        // The inner scope drops the context before the ledger is checked; otherwise it would still
        // count as unreleased.
        auto context = host.makeDrawingContext();
        EXPECT_EQ(gfx->draw(context.get()), 0);
    }
    int drawn = 0;
    for (const auto& call : backend.calls()) {
        // The recording mixes several kinds of call, so only the text entries are picked out and
        // counted. The count afterwards catches a draw without text, which the loop alone would
        // let pass.
        if (const auto* text = std::get_if<ovmhost::TextDrawn>(&call)) {
            ++drawn;
            EXPECT_EQ(text->bytes, cables);
            EXPECT_EQ(text->layout.right, 400.0f);
        }
    }
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(host.ledger().unreleased(), 0u);

    EXPECT_EQ(gfx->release(), 1);
    EXPECT_EQ(ui->release(), 0);
    EXPECT_EQ(host.referenceCount(), 1);
}

}  // namespace
