// MpGuiBase2, GUI pins and MpGuiGfxBase, driven through the two interface
// tables as a host drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "ovmhost/gui_host.h"
#include "ovmhost/recording_backend.h"
#include "probe_view.h"
#include "scripted_host.h"
#include "ulma/identifiers.h"
#include "ulma_core/mp_factory.h"
#include "ulma_core/registration.h"

namespace {

using gui_test::Log;
using gui_test::ProbeView;
using gui_test::ScriptedHost;
using ulma_gui_api::Rect;
using ulma_gui_api::Size;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A view with its creation reference, released at the end unless the test
// gives it back itself.
struct ViewFixture : testing::Test {
    // A test that gives the view back itself has to set the pointer to null, or the same reference
    // would be released twice.
    void TearDown() override {
        if (view) view->release();
    }
    ProbeView* view = gui_test::newProbeView();
};

// Builds the string from pointer and length, so a zero byte inside the value is kept and compared
// like the others.
std::string bytesOf(const ulma_gui::MpGuiPin<ulma_gui::MpBlob>& pin) {
    return std::string(static_cast<const char*>(pin.rawData()), static_cast<std::size_t>(pin.rawSize()));
}

// --- identifiers and counting -------------------------------------------

enum class Part { Start, Graphics, None };

// One identifier and the part of the object that must answer it. None stands for an identifier the
// view has to refuse.
struct IdentifierCase {
    const char* name;
    ulma::MpGuid iid;
    Part answeredWith;
};

class Identifier : public testing::TestWithParam<IdentifierCase> {};

// The platform's component-object identifier differs from ours in the third
// field and the first data byte.
constexpr ulma::MpGuid kComUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The object has two interface tables at different addresses. Whichever table is asked, an
// identifier must lead to the same pointer, and both tables must work on one reference count.
TEST_P(Identifier, IsAnsweredFromBothTablesWithOnePartAndOneCount) {
    const IdentifierCase c = GetParam();
    ProbeView* view = gui_test::newProbeView();
    void* const start = view->ui();
    void* const graphics = view->gfx();
    ASSERT_NE(start, graphics);
    void* const expected = c.answeredWith == Part::Start ? start : c.answeredWith == Part::Graphics ? graphics : nullptr;
    const int32_t expectedResult = c.answeredWith == Part::None ? ulma::MP_RESULT_UNSUPPORTED : ulma::MP_RESULT_OK;

    // The variable starts with its own address, which is never null. A refused query must
    // therefore really write null to pass the check, not just leave the variable alone.
    void* fromStart = &fromStart;
    EXPECT_EQ(view->ui()->queryInterface(&c.iid, &fromStart), expectedResult);
    EXPECT_EQ(fromStart, expected);
    void* fromGraphics = &fromGraphics;
    EXPECT_EQ(view->gfx()->queryInterface(&c.iid, &fromGraphics), expectedResult);
    EXPECT_EQ(fromGraphics, expected);

    // Both queries counted on the one count, reachable through either table.
    const int32_t held = c.answeredWith == Part::None ? 1 : 3;
    // With an accepted identifier the count is 1 from creation plus 2 from the queries, so addRef
    // answers 4 and release 3. The loop then sees 2 and 1, and the last release answers 0. With a
    // refused one the sequence is 2, 1, 0 and the loop does not run.
    EXPECT_EQ(view->gfx()->addRef(), held + 1);
    EXPECT_EQ(view->ui()->release(), held);
    for (int32_t left = held - 1; left > 0; --left) EXPECT_EQ(view->gfx()->release(), left);
    EXPECT_EQ(view->ui()->release(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllIdentifiers, Identifier,
    testing::Values(IdentifierCase{"MpUnknown", ulma::kIidMpUnknown, Part::Start},
                    IdentifierCase{"UserInterface2B", ulma::kIidMpUserInterface2B, Part::Start},
                    IdentifierCase{"UserInterface2", ulma::kIidMpUserInterface2, Part::Start},
                    IdentifierCase{"Graphics4", ulma::kIidMpGraphics4, Part::Graphics},
                    IdentifierCase{"Graphics3", ulma::kIidMpGraphics3, Part::Graphics},
                    IdentifierCase{"Graphics2", ulma::kIidMpGraphics2, Part::Graphics},
                    IdentifierCase{"Graphics", ulma::kIidMpGraphics, Part::Graphics},
                    IdentifierCase{"ComUnknown", kComUnknown, Part::None},
                    IdentifierCase{"GuiHost", ulma::kIidGuiHost, Part::None}),
    [](const testing::TestParamInfo<IdentifierCase>& info) { return std::string(info.param.name); });

ULMA_REGISTER_PLUGIN(ProbeView, u"Gui Test Registered");

// The same name is asked for under two subtypes, and only the GUI one may succeed. A class
// registered as a GUI plug-in must not be handed out as an audio one.
TEST(Registration, AGuiPluginIsTheGuiObjectHandedOutAsItsUserInterfaceTable) {
    ulma::IMpUnknown* created = nullptr;
    EXPECT_EQ(ulma::getModuleFactory()->createPlugin(u"Gui Test Registered", ulma::PLUGIN_SUBTYPE_AUDIO, &created),
              ulma::MP_RESULT_UNSUPPORTED);
    ASSERT_EQ(ulma::getModuleFactory()->createPlugin(u"Gui Test Registered", ulma::PLUGIN_SUBTYPE_GUI, &created),
              ulma::MP_RESULT_OK);
    ASSERT_NE(created, nullptr);
    void* table = nullptr;
    ASSERT_EQ(created->queryInterface(&ulma::kIidMpUserInterface2B, &table), ulma::MP_RESULT_OK);
    // The factory's pointer already is the user interface table, so querying for that interface
    // yields the same address.
    EXPECT_EQ(table, static_cast<void*>(created));
    // Creation and the query hold one reference each, hence 1 and then 0.
    EXPECT_EQ(created->release(), 1);
    EXPECT_EQ(created->release(), 0);
}

TEST(ReferenceCount, CountsUpAndDeletesAtZero) {
    Log log;
    ProbeView* view = gui_test::newProbeView(&log);
    EXPECT_EQ(view->ui()->addRef(), 2);
    EXPECT_EQ(view->gfx()->addRef(), 3);
    EXPECT_EQ(view->gfx()->release(), 2);
    EXPECT_EQ(view->ui()->release(), 1);
    // Nothing may be destroyed while a reference is left, whichever table the releases came
    // through.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(view->gfx()->release(), 0);
    EXPECT_EQ(log, Log{"destroyed"});
}

// --- binding and destruction ----------------------------------------------

TEST(BindHost, QueriesGraphicsHostThenGuiHostExtraAndGuiHostAgain) {
    Log log;
    ScriptedHost host(log);
    ProbeView* view = gui_test::newProbeView();
    EXPECT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    EXPECT_EQ(log, (Log{"query IGraphicsHost", "query IGuiHost", "query IGuiHostExtra", "query IGuiHost"}));
    // Each scripted interface starts with one reference of its own. Two queries bring the GUI host
    // to 3, and one query brings each of the others to 2.
    EXPECT_EQ(host.guiHost.references, 3);
    EXPECT_EQ(host.hostExtra.references, 2);
    EXPECT_EQ(host.graphicsHost.references, 2);
    view->release();
}

// A missing GUI host makes the binding answer unsupported, but the two other interfaces stay held
// until the view dies. View and host write to one log, so it shows that they are released only
// after "destroyed".
TEST(BindHost, AnswersUnsupportedWithoutGuiHostAndKeepsWhatItGot) {
    Log log;
    ScriptedHost host(log, {"IGuiHost"});
    ProbeView* view = gui_test::newProbeView(&log);
    EXPECT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_UNSUPPORTED);
    log.clear();
    view->release();
    EXPECT_EQ(log, (Log{"destroyed", "release IGraphicsHost", "release IGuiHostExtra"}));
}

// Only the GUI host is required. Its count returns to 1 after the release, so both references to
// it were given back.
TEST(BindHost, AnswersOkWithoutTheOptionalInterfaces) {
    Log log;
    ScriptedHost host(log, {"IGraphicsHost", "IGuiHostExtra"});
    ProbeView* view = gui_test::newProbeView();
    EXPECT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    view->release();
    EXPECT_EQ(host.guiHost.references, 1);
}

// A host that keeps no reference to its interface objects: each lives only
// while a view holds it. Rebinding to it must never let one fall to 0.
TEST(BindHost, RebindingToTheSameHostTakesTheNewReferencesBeforeGivingBackTheOld) {
    Log log;
    ScriptedHost host(log);
    // With the host's own references set to 0, the view's are the only ones, and an object counts
    // as freed once the view gives back its last.
    host.guiHost.references = 0;
    host.hostExtra.references = 0;
    host.graphicsHost.references = 0;
    ProbeView* view = gui_test::newProbeView();
    ASSERT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    log.clear();

    EXPECT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    // rfind with position 0 only tests whether the entry begins with "freed". Releasing the old
    // references before querying would bring a count to 0 and leave such an entry.
    for (const std::string& entry : log) EXPECT_EQ(entry.rfind("freed", 0), std::string::npos) << entry;
    // All four queries come before the first release. For the GUI host the count goes from 2 up to
    // 4 and back to 2.
    EXPECT_EQ(log, (Log{"query IGraphicsHost", "query IGuiHost", "query IGuiHostExtra", "query IGuiHost",
                        "release IGuiHostExtra", "release IGuiHost", "release IGuiHost", "release IGraphicsHost"}));
    EXPECT_EQ(host.guiHost.references, 2);
    EXPECT_EQ(host.hostExtra.references, 1);
    EXPECT_EQ(host.graphicsHost.references, 1);

    log.clear();
    view->release();
    // Now each last release is followed by its "freed" entry. The GUI host is held twice, so the
    // first of its two releases frees nothing.
    EXPECT_EQ(log, (Log{"release IGraphicsHost", "freed IGraphicsHost", "release IGuiHostExtra",
                        "freed IGuiHostExtra", "release IGuiHost", "release IGuiHost", "freed IGuiHost"}));
}

// --- hosts that throw -------------------------------------------------------

bool allAtOne(const ScriptedHost& host) {
    return host.guiHost.references == 1 && host.hostExtra.references == 1 && host.graphicsHost.references == 1;
}

struct ThrowingQueryCase {
    const char* name;
    int query;  // 1 IGraphicsHost, 2 IGuiHost, 3 IGuiHostExtra, 4 IGuiHost again
};

class BindHostThrowing : public testing::TestWithParam<ThrowingQueryCase> {};

// Runs once for each of the four queries. With the third one throwing, for instance, the
// references from the first two have already been taken and must be back before bindHost answers.
TEST_P(BindHostThrowing, AnswersFailAndGivesBackWhatTheBindingTook) {
    Log log;
    ScriptedHost host(log);
    host.throwAtQuery = GetParam().query;
    ProbeView* view = gui_test::newProbeView(&log);

    EXPECT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(host.queries, GetParam().query) << "no query after the one that threw";
    EXPECT_TRUE(allAtOne(host));
    // Sending needs a bound GUI host, so the failure shows that no part of the attempt was kept.
    // This matters most for the fourth query, where the three before it succeeded.
    EXPECT_EQ(view->sendToHost(0, 0, 0, nullptr), ulma::MP_RESULT_FAIL) << "not bound";

    // What the throwing query stored was never counted: it is not given back.
    log.clear();
    view->release();
    // No release may appear here, because bindHost has already given back what it took.
    EXPECT_EQ(log, Log{"destroyed"});
    EXPECT_TRUE(allAtOne(host));
}

INSTANTIATE_TEST_SUITE_P(Queries, BindHostThrowing,
                         testing::Values(ThrowingQueryCase{"GraphicsHost", 1}, ThrowingQueryCase{"GuiHost", 2},
                                         ThrowingQueryCase{"GuiHostExtra", 3}, ThrowingQueryCase{"GuiHostAgain", 4}),
                         [](const testing::TestParamInfo<ThrowingQueryCase>& info) { return std::string(info.param.name); });

// The second host throws at the last query, when all the others have succeeded. The new references
// must be collected apart from the held ones and replace them only once all four are there.
TEST(BindHostThrowing, OnARebindKeepsTheEarlierBinding) {
    Log firstLog, secondLog;
    ScriptedHost first(firstLog);
    ScriptedHost second(secondLog);
    second.throwAtQuery = 4;
    ProbeView* view = gui_test::newProbeView();
    ASSERT_EQ(view->ui()->bindHost(&first), ulma::MP_RESULT_OK);

    EXPECT_EQ(view->ui()->bindHost(&second), ulma::MP_RESULT_FAIL);
    EXPECT_TRUE(allAtOne(second));
    // These are the counts of a completed binding: two references from the view on the GUI host
    // and one on each of the others, plus the initial one.
    EXPECT_EQ(first.guiHost.references, 3);
    EXPECT_EQ(first.hostExtra.references, 2);
    EXPECT_EQ(first.graphicsHost.references, 2);
    firstLog.clear();
    // The redraw request proves that the first binding not only holds its references but still
    // works.
    view->askForRedraw();
    EXPECT_EQ(firstLog, Log{"requestRedraw null"});

    view->release();
    EXPECT_TRUE(allAtOne(first));
}

// A reference whose release threw is gone all the same: never given back
// twice, and the exception stops in the view.
TEST(BindHostThrowing, ReleasesThatThrowCountAsGivenBack) {
    Log log;
    ScriptedHost host(log);
    host.guiHost.throwOnRelease = true;
    host.hostExtra.throwOnRelease = true;
    host.graphicsHost.throwOnRelease = true;
    ProbeView* view = gui_test::newProbeView(&log);
    ASSERT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    log.clear();

    // Rebinding succeeds although each release of an old reference throws. The log counts below
    // show one release per reference held, with none skipped after an exception and none repeated.
    EXPECT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    EXPECT_EQ(std::count(log.begin(), log.end(), "release IGuiHost"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "release IGuiHostExtra"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "release IGraphicsHost"), 1);

    log.clear();
    view->release();
    EXPECT_EQ(log, (Log{"destroyed", "release IGraphicsHost", "release IGuiHostExtra", "release IGuiHost",
                        "release IGuiHost"}));
    // For the GUI host the count runs 1, 3, 5, 3 and back to 1, so a repeated or skipped release
    // would show here.
    EXPECT_TRUE(allAtOne(host));
}

// The rectangle is stored before the redraw is requested, so it stays when the request throws. The
// caller gets a failure but must not assume that the old rectangle is still in force.
TEST(LayoutRectThrowing, ARedrawRequestThatThrowsAnswersFailWithTheRectangleStored) {
    Log log;
    ScriptedHost host(log);
    host.graphicsHost.throwOnRedraw = true;
    ProbeView* view = gui_test::newProbeView();
    ASSERT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    const Rect rect{1, 2, 30, 40};

    EXPECT_EQ(view->gfx()->setLayoutRect(&rect), ulma::MP_RESULT_FAIL);
    Rect now{};
    ASSERT_EQ(view->gfx()->getLayoutRect(&now), ulma::MP_RESULT_OK);
    EXPECT_EQ(std::memcmp(&now, &rect, sizeof(Rect)), 0);
    // One request only: the view does not try again after the exception.
    EXPECT_EQ(std::count(log.begin(), log.end(), "requestRedraw null"), 1);
    view->release();
}

TEST(BindHost, RefusesANullHost) {
    ProbeView* view = gui_test::newProbeView();
    EXPECT_EQ(view->ui()->bindHost(nullptr), ulma::MP_RESULT_UNSUPPORTED);
    view->release();
}

// The whole log is compared, so the order counts as well as the number. It differs from a rebind,
// where the graphics host is released last.
TEST(Destruction, ReleasesGraphicsHostThenGuiHostExtraThenBothGuiHosts) {
    Log log;
    ScriptedHost host(log);
    ProbeView* view = gui_test::newProbeView(&log);
    ASSERT_EQ(view->ui()->bindHost(&host), ulma::MP_RESULT_OK);
    log.clear();
    view->release();
    EXPECT_EQ(log, (Log{"destroyed", "release IGraphicsHost", "release IGuiHostExtra", "release IGuiHost",
                        "release IGuiHost"}));
    EXPECT_EQ(host.guiHost.references, 1);
    EXPECT_EQ(host.hostExtra.references, 1);
    EXPECT_EQ(host.graphicsHost.references, 1);
}

TEST(Destruction, GivesBackEveryReferenceOfTheRealHost) {
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host(backend);
    ProbeView* view = gui_test::newProbeView();
    ASSERT_EQ(view->ui()->bindHost(host.unknown()), ulma::MP_RESULT_OK);
    // The real host counts all its interfaces together, so the four queries add 4 to its own 1.
    EXPECT_EQ(host.referenceCount(), 1 + 4);
    // Binding again does not keep the first binding's references.
    ASSERT_EQ(view->ui()->bindHost(host.unknown()), ulma::MP_RESULT_OK);
    // Keeping the first binding's references as well would make this 1 + 8.
    EXPECT_EQ(host.referenceCount(), 1 + 4);
    view->release();
    EXPECT_EQ(host.referenceCount(), 1);
}

// --- pins -----------------------------------------------------------------

TEST_F(ViewFixture, PinsAreNumberedInRegistrationOrder) {
    EXPECT_EQ(view->announced.index(), 0);
    EXPECT_EQ(view->quiet.index(), 1);
    // The cast turns the view into its pin-owner base, whose address may differ from that of the
    // view, and this is the pointer the pin stores.
    EXPECT_EQ(view->announced.owner(), static_cast<ulma_gui::GuiPinOwner*>(view));
    EXPECT_EQ(view->quiet.owner(), static_cast<ulma_gui::GuiPinOwner*>(view));
    EXPECT_NE(view->announced.callback(), nullptr);
    EXPECT_EQ(view->quiet.callback(), nullptr);
    EXPECT_EQ(view->announced.dataTypeCode(), 10);
}

// A pin built on its own has index -1 and null for owner, callback and data, so code that gets
// such a pin cannot assume an owner.
TEST(GuiPin, IsUnregisteredUntilAPlugInTakesIt) {
    const ulma_gui::MpGuiPin<ulma_gui::MpBlob> pin;
    EXPECT_EQ(pin.index(), -1);
    EXPECT_EQ(pin.owner(), nullptr);
    EXPECT_EQ(pin.callback(), nullptr);
    EXPECT_EQ(pin.rawSize(), 0);
    EXPECT_EQ(pin.rawData(), nullptr);
}

// Blob storage: what the pin does with its buffer when a value arrives.
struct StorageCase {
    const char* name;
    std::optional<std::string> held;  // delivered first, if any
    std::string delivered;
    bool sameBuffer;                  // the buffer held before is kept
    std::size_t allocations;          // during the second delivery
};

class BlobStorage : public ViewFixture, public testing::WithParamInterface<StorageCase> {};

// Delivers one value, notes the buffer's address, delivers the second and checks whether the
// address stayed. The callback must not run, since announcing a change is a separate call.
TEST_P(BlobStorage, KeepsOrReplacesTheBuffer) {
    const StorageCase c = GetParam();
    if (c.held) {
        ASSERT_EQ(view->ui()->receivePinValue(0, 0, static_cast<int32_t>(c.held->size()), c.held->data()), 0);
    }
    const void* before = view->announced.rawData();

    // The counter is read directly before and after the delivery, so allocations made by gtest or
    // by the test's own strings stay out of the difference.
    const std::size_t allocationsBefore = ulma_test::allocationCount();
    const int32_t result =
        view->ui()->receivePinValue(0, 0, static_cast<int32_t>(c.delivered.size()), c.delivered.data());
    const std::size_t allocations = ulma_test::allocationCount() - allocationsBefore;

    EXPECT_EQ(result, ulma::MP_RESULT_OK);
    EXPECT_EQ(allocations, c.allocations);
    EXPECT_EQ(view->announced.rawData() == before, c.sameBuffer);
    EXPECT_EQ(view->announced.rawSize(), static_cast<int32_t>(c.delivered.size()));
    EXPECT_EQ(bytesOf(view->announced), c.delivered);
    EXPECT_TRUE(view->handledVoices.empty()) << "delivery alone runs no callback";
}

// A buffer is reused only for a value of equal size; even the shorter "cable" gets a new one. The
// zero-byte case needs the explicit length 3. A comparison that stopped at the zero byte would
// take both values as equal and leave the old last byte in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlobStorage,
    testing::Values(StorageCase{"EqualValueStaysInPlace", "cables", "cables", true, 0},
                    StorageCase{"SameSizeIsOverwrittenInPlace", "cables", "CABLES", true, 0},
                    StorageCase{"ZeroByteInsideCompares", std::string("a\0b", 3), std::string("a\0c", 3), true, 0},
                    StorageCase{"OtherSizeReplacesTheBuffer", "cables", "cable", false, 1},
                    StorageCase{"FirstValueAllocates", std::nullopt, "x", false, 1},
                    StorageCase{"EmptyingLeavesSizeZero", "cables", "", false, 1}),
    [](const testing::TestParamInfo<StorageCase>& info) { return std::string(info.param.name); });

// Follows one pin through a chain of values: empty to empty is no change, "abc" is one, "abc"
// again is not, "abd" is, and so is emptying it.
TEST(BlobPin, StoreRawValueAnswersWhetherTheValueChanged) {
    ulma_gui::MpGuiPin<ulma_gui::MpBlob> pin;
    EXPECT_FALSE(pin.storeRawValue(0, 0, nullptr)) << "empty stays empty";
    EXPECT_TRUE(pin.storeRawValue(0, 3, "abc"));
    // The first argument differs from the earlier call, but equal bytes still count as unchanged.
    EXPECT_FALSE(pin.storeRawValue(5, 3, "abc"));
    EXPECT_TRUE(pin.storeRawValue(0, 3, "abd"));
    EXPECT_TRUE(pin.storeRawValue(0, 0, nullptr));
    EXPECT_EQ(pin.rawSize(), 0);
}

// Each copy must own its buffer: with a shared one, changing or destroying one blob would affect
// the other. An empty blob has no buffer, and neither has its copy.
TEST(Blob, CopiesGetBuffersOfTheirOwn) {
    ulma_gui::MpBlob blob;
    EXPECT_EQ(blob.size(), 0);
    EXPECT_EQ(blob.data(), nullptr);
    EXPECT_EQ(ulma_gui::MpBlob(blob).data(), nullptr);

    // The size 4 includes the zero byte in the middle, which is why memcmp is used below and not a
    // string comparison.
    blob.set(4, "w\0yz");
    const ulma_gui::MpBlob copy(blob);
    EXPECT_EQ(copy.size(), 4);
    EXPECT_NE(copy.data(), blob.data());
    EXPECT_EQ(std::memcmp(copy.data(), "w\0yz", 4), 0);

    ulma_gui::MpBlob assigned;
    assigned = copy;
    EXPECT_NE(assigned.data(), copy.data());
    EXPECT_EQ(std::memcmp(assigned.data(), "w\0yz", 4), 0);
    // Assigning an empty blob must drop the old buffer, not just set the size to 0.
    assigned = ulma_gui::MpBlob();
    EXPECT_EQ(assigned.size(), 0);
    EXPECT_EQ(assigned.data(), nullptr);
}

// Bad input: refused with -1, the pin and its buffer untouched.
struct RefusedCase {
    const char* name;
    int32_t pinIndex;
    int32_t size;
    bool nullData;
};

class RefusedDelivery : public ViewFixture, public testing::WithParamInterface<RefusedCase> {};

// The pin is filled first so that there is something to lose. After the refused call the address,
// the bytes and the allocation count must be the same, and the second pin must still be empty.
TEST_P(RefusedDelivery, ChangesNothing) {
    const RefusedCase c = GetParam();
    ASSERT_EQ(view->ui()->receivePinValue(0, 0, 6, "cables"), 0);
    const void* before = view->announced.rawData();
    const std::size_t allocationsBefore = ulma_test::allocationCount();

    EXPECT_EQ(view->ui()->receivePinValue(c.pinIndex, 0, c.size, c.nullData ? nullptr : "patched"),
              ulma::MP_RESULT_FAIL);

    EXPECT_EQ(ulma_test::allocationCount(), allocationsBefore);
    EXPECT_EQ(view->announced.rawData(), before);
    EXPECT_EQ(bytesOf(view->announced), "cables");
    EXPECT_EQ(view->quiet.rawSize(), 0);
}

// The negative sizes would become huge if taken as unsigned, so they have to be refused before any
// copying. The view registers pins 0 and 1, which makes 2 the first index past the end. -1 is also
// what an unregistered pin reports, and must not match one.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedDelivery,
                         testing::Values(RefusedCase{"NegativeSize", 0, -1, false},
                                         RefusedCase{"MostNegativeSize", 0, std::numeric_limits<int32_t>::min(), false},
                                         RefusedCase{"NullDataWithBytes", 0, 7, true},
                                         RefusedCase{"UnregisteredIndex", 2, 7, false},
                                         RefusedCase{"NegativeIndex", -1, 7, false}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The accepted counterpart to the refused null pointer: with no bytes to read, null is a valid way
// to empty the pin.
TEST_F(ViewFixture, NullDataWithSizeZeroEmptiesThePin) {
    ASSERT_EQ(view->ui()->receivePinValue(0, 0, 6, "cables"), 0);
    EXPECT_EQ(view->ui()->receivePinValue(0, 0, 0, nullptr), ulma::MP_RESULT_OK);
    EXPECT_EQ(view->announced.rawSize(), 0);
}

struct AnnounceCase {
    const char* name;
    int32_t pinIndex;
    int32_t voice;
    int32_t result;
    std::vector<int32_t> handled;
};

class Announce : public ViewFixture, public testing::WithParamInterface<AnnounceCase> {};

// Announcing passes the voice on to the pin's callback and moves no value. The list of handled
// voices shows both that the callback ran and with which number.
TEST_P(Announce, RunsTheCallbackOfThatPinOnly) {
    const AnnounceCase c = GetParam();
    EXPECT_EQ(view->ui()->announcePinChange(c.pinIndex, c.voice), c.result);
    EXPECT_EQ(view->handledVoices, c.handled);
}

// A pin without a callback is no error: it answers 0 and nothing runs. Only an index without a pin
// fails. The voice is not checked, so -3 arrives as -3.
INSTANTIATE_TEST_SUITE_P(Cases, Announce,
                         testing::Values(AnnounceCase{"WithCallback", 0, 7, 0, {7}},
                                         AnnounceCase{"WithCallbackNegativeVoice", 0, -3, 0, {-3}},
                                         AnnounceCase{"WithoutCallback", 1, 7, 0, {}},
                                         AnnounceCase{"UnregisteredIndex", 2, 7, ulma::MP_RESULT_FAIL, {}}),
                         [](const testing::TestParamInfo<AnnounceCase>& info) { return std::string(info.param.name); });

// --- the default answers --------------------------------------------------

TEST_F(ViewFixture, HostDefinedPositionsGiveTheirFixedAnswers) {
    EXPECT_EQ(view->ui()->uiHostDefined4(), 0);
    EXPECT_EQ(view->ui()->uiHostDefined6(), -1);
    EXPECT_EQ(view->ui()->uiHostDefined7(), -1);
    EXPECT_EQ(view->ui()->uiHostDefined8(), -1);
    EXPECT_EQ(view->ui()->uiHostDefined9(), -1);
    // In this view position 9 answers 0, and position 6 gives the same answer; the next test shows
    // how the two are connected.
    EXPECT_EQ(view->gfx()->gfxHostDefined9(12345), 0);
    EXPECT_EQ(view->gfx()->gfxHostDefined6(1, 2), 0);
    EXPECT_EQ(view->gfx()->gfxHostDefined10(), -1);
    EXPECT_EQ(view->gfx()->gfxHostDefined12(), -1);
    EXPECT_EQ(view->gfx()->gfxHostDefined13(), -1);
}

// Here the view's position 9 returns its argument. The other four positions must pass on their
// second argument and return the result, so overriding position 9 alone changes all of them. The
// first argument is 1 throughout, so passing that one on would show.
TEST(HostDefinedPositions, SixSevenEightAndElevenAnswerWhatNineAnswersForTheSecondArgument) {
    ProbeView* view = gui_test::newProbeView(nullptr, /*echoPosition9=*/true);
    ulma_gui_api::IMpGraphics4* gfx = view->gfx();
    EXPECT_EQ(gfx->gfxHostDefined6(1, 66), 66);
    EXPECT_EQ(gfx->gfxHostDefined7(1, 77), 77);
    EXPECT_EQ(gfx->gfxHostDefined8(1, 88), 88);
    EXPECT_EQ(gfx->gfxHostDefined11(1, 111), 111);
    view->release();
}

TEST(SendPinValue, PassesThroughToTheHostOnceBound) {
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host(backend);
    ProbeView* view = gui_test::newProbeView();
    EXPECT_EQ(view->sendToHost(1, 2, 3, "abc"), ulma::MP_RESULT_FAIL) << "no host yet";
    ASSERT_EQ(view->ui()->bindHost(host.unknown()), 0);
    EXPECT_EQ(view->sendToHost(1, 2, 3, "abc"), 0);
    // Only one value arrives: the attempt made before binding was refused and not kept for later.
    ASSERT_EQ(host.pinValuesFromView().size(), 1u);
    EXPECT_EQ(host.pinValuesFromView()[0].pinIndex, 1);
    EXPECT_EQ(host.pinValuesFromView()[0].voice, 2);
    EXPECT_EQ(host.pinValuesFromView()[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    view->release();
}

// --- size and layout ------------------------------------------------------

struct SizeCase {
    const char* name;
    Size available;
    Size desired;
};

class DesiredSize : public ViewFixture, public testing::WithParamInterface<SizeCase> {};

TEST_P(DesiredSize, IsAtLeastOneInEachDimension) {
    const SizeCase c = GetParam();
    // The start value of -7 matches no expected result, so a dimension that was never written
    // fails the test.
    Size desired{-7.0f, -7.0f};
    EXPECT_EQ(view->gfx()->desiredSize(c.available, &desired), 0);
    EXPECT_EQ(desired.width, c.desired.width);
    EXPECT_EQ(desired.height, c.desired.height);
}

// Each dimension is raised to 1 on its own. NaN depends on how the comparison is written:
// std::max(NaN, 1.0f) gives NaN back because NaN < 1 is false, while the expected answer is 1.
INSTANTIATE_TEST_SUITE_P(Cases, DesiredSize,
                         testing::Values(SizeCase{"NarrowWidth", {0.5f, 300.0f}, {1.0f, 300.0f}},
                                         SizeCase{"Zero", {0.0f, 0.0f}, {1.0f, 1.0f}},
                                         SizeCase{"ExactlyOne", {1.0f, 1.0f}, {1.0f, 1.0f}},
                                         SizeCase{"Negative", {-20.0f, 2.5f}, {1.0f, 2.5f}},
                                         SizeCase{"NaN", {kNaN, 40.0f}, {1.0f, 40.0f}},
                                         SizeCase{"Large", {640.0f, 480.0f}, {640.0f, 480.0f}}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

bool sameBits(const Rect& a, const Rect& b) { return std::memcmp(&a, &b, sizeof(Rect)) == 0; }

struct LayoutCase {
    const char* name;
    Rect held;
    Rect given;
    bool redraws;  // and stores `given`; otherwise `held` stays
};

class LayoutRect : public testing::TestWithParam<LayoutCase> {
protected:
    ovmhost::RecordingBackend backend;
    ovmhost::GuiHost host{backend};
};

// The first setLayoutRect puts the held rectangle in place, and its redraw request is cleared so
// that only the second call is judged. In each case the held rectangle has a right edge of 200
// against the initial 0, so it is stored even when it contains a NaN.
TEST_P(LayoutRect, StoresAndRedrawsOnlyOnARealChange) {
    const LayoutCase c = GetParam();
    ProbeView* view = gui_test::newProbeView();
    ASSERT_EQ(view->ui()->bindHost(host.unknown()), 0);
    ASSERT_EQ(view->gfx()->setLayoutRect(&c.held), 0);
    host.clearRedrawRequests();

    EXPECT_EQ(view->gfx()->setLayoutRect(&c.given), 0);

    Rect now{};
    ASSERT_EQ(view->gfx()->getLayoutRect(&now), 0);
    if (c.redraws) {
        ASSERT_EQ(host.redrawRequests().size(), 1u);
        EXPECT_FALSE(host.redrawRequests()[0].has_value()) << "the whole view";
        EXPECT_TRUE(sameBits(now, c.given));
    } else {
        EXPECT_TRUE(host.redrawRequests().empty());
        // The bit comparison shows that the old rectangle stayed untouched, including a held NaN
        // or the sign of a zero.
        EXPECT_TRUE(sameBits(now, c.held));
    }
    view->release();
}

// An edge counts as changed only if it is truly smaller or larger than before. NaN is neither, so
// alone it triggers nothing, whether held or given. When another edge really changes, as from 200
// to 300, the whole rectangle is stored, NaN included.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutRect,
    testing::Values(LayoutCase{"Unchanged", {0, 0, 200, 100}, {0, 0, 200, 100}, false},
                    LayoutCase{"LeftChanged", {0, 0, 200, 100}, {1, 0, 200, 100}, true},
                    LayoutCase{"TopChanged", {0, 0, 200, 100}, {0, -1, 200, 100}, true},
                    LayoutCase{"RightChanged", {0, 0, 200, 100}, {0, 0, 200.5f, 100}, true},
                    LayoutCase{"BottomChanged", {0, 0, 200, 100}, {0, 0, 200, 99}, true},
                    LayoutCase{"NegativeZeroIsZero", {0, 0, 200, 100}, {-0.0f, 0, 200, 100}, false},
                    LayoutCase{"NaNGivenWhereItDiffers", {0, 0, 200, 100}, {kNaN, 0, 200, 100}, false},
                    LayoutCase{"NaNHeldWhereItDiffers", {0, kNaN, 200, 100}, {0, 5, 200, 100}, false},
                    LayoutCase{"NaNBesideARealChangeIsStored", {0, 0, 200, 100}, {kNaN, 0, 300, 100}, true}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(ViewFixture, LayoutRectIsZeroBeforeTheFirstSet) {
    // Filled with other numbers first, so the zeros must come from the view.
    Rect rect{1, 2, 3, 4};
    EXPECT_EQ(view->gfx()->getLayoutRect(&rect), 0);
    EXPECT_TRUE(sameBits(rect, Rect{0, 0, 0, 0}));
}

// Without a host there is no one to ask for a redraw. The rectangle is stored and the call still
// answers 0, and a direct redraw request simply does nothing.
TEST_F(ViewFixture, UnboundViewStoresItsRectangleWithoutAskingAnyone) {
    const Rect rect{5, 6, 70, 80};
    EXPECT_EQ(view->gfx()->setLayoutRect(&rect), 0);
    Rect now{};
    view->gfx()->getLayoutRect(&now);
    EXPECT_TRUE(sameBits(now, rect));
    view->askForRedraw();
}

TEST_F(ViewFixture, NullPointersAreRefused) {
    EXPECT_EQ(view->gfx()->setLayoutRect(nullptr), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(view->gfx()->getLayoutRect(nullptr), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(view->gfx()->desiredSize(Size{3, 3}, nullptr), ulma::MP_RESULT_FAIL);
    // With both pointers null the view must answer without writing through the second one.
    EXPECT_EQ(view->ui()->queryInterface(nullptr, nullptr), ulma::MP_RESULT_UNSUPPORTED);
    void* out = &out;
    EXPECT_EQ(view->ui()->queryInterface(nullptr, &out), ulma::MP_RESULT_UNSUPPORTED);
    // When only the identifier is null, the result pointer is still cleared, so a caller who
    // ignores the answer finds null and no stale address.
    EXPECT_EQ(out, nullptr);
}

}  // namespace
