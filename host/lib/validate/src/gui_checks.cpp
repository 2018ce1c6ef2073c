// The GUI object checks, driven through the GUI and graphics tables by a
// host object that keeps every query and every drawing object.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_rig.h"
#include "check_support.h"
#include "ovmhost/gui_host.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/recording_backend.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

namespace ovmhost::validate::detail {

namespace {

// Checks a plug-in's GUI object from the host's side: its interfaces, reference count, binding,
// layout, pin values and drawing. A check loads the module, lets createView make the view and,
// except for the interface check, binds it to a ProbeHost; it then calls the view's tables and
// compares the answers with what the probe noted. The first broken rule ends a check by an
// exception. The module is declared before the probe and the probe before the view, so that the
// view's last release can still run module code and call the host.
const ulma::MpGuid kGraphicsIids[] = {ulma::kIidMpGraphics4, ulma::kIidMpGraphics3, ulma::kIidMpGraphics2,
                                      ulma::kIidMpGraphics};
// Whichever table is asked, these three must give the very pointer the factory handed out; callers
// compare that pointer to tell whether two tables belong to one object.
const ulma::MpGuid kUiIids[] = {ulma::kIidMpUserInterface2B, ulma::kIidMpUserInterface2, ulma::kIidMpUnknown};

// Names the three interfaces that the order check in checkGuiBindHost looks at; anything else
// appears as its identifier.
std::string hostIidName(const ulma::MpGuid& iid) {
    if (iid == ulma::kIidGuiHost) return "IGuiHost";
    if (iid == ulma::kIidGuiHostExtra) return "IGuiHostExtra";
    if (iid == ulma::kIidGraphicsHost) return "IGraphicsHost";
    return guidText(iid);
}

// The host object a view binds to: it keeps every query in order, answers
// what it is told to, and hands out drawing objects from an inner GuiHost
// whose ledger tells which the view gave back. Owned by the check: no
// release destroys it.
class ProbeHost final : public ulma::IGuiHost, public ulma::IGuiHostExtra, public ulma_gui_api::IGraphicsHost {
public:
    // Which interfaces queryInterface grants. A query for one that is switched off is refused but
    // still noted.
    struct Offer {
        bool guiHost = true;
        bool extra = true;
        bool graphics = true;
    };
    ProbeHost() : ProbeHost(Offer{true, true, true}) {}
    explicit ProbeHost(Offer offer) : offer_(offer), inner_(backend_, &backend_) {}

    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override {
        if (!out) return ulma::MP_RESULT_UNSUPPORTED;
        *out = nullptr;
        if (!iid) return ulma::MP_RESULT_UNSUPPORTED;
        // Noted before the answer is chosen, so refused queries are in the list too. The limit
        // keeps a view that asks without end from growing it without bound.
        if (queries_.size() < 1024) queries_.push_back(*iid);
        // IMpUnknown is granted together with IGuiHost, so a probe without IGuiHost refuses both.
        // The casts matter: each base has its own table, and a void pointer made from plain this
        // would not lead to the right one.
        if (offer_.guiHost && (*iid == ulma::kIidGuiHost || *iid == ulma::kIidMpUnknown))
            *out = static_cast<ulma::IGuiHost*>(this);
        else if (offer_.extra && *iid == ulma::kIidGuiHostExtra)
            *out = static_cast<ulma::IGuiHostExtra*>(this);
        else if (offer_.graphics && *iid == ulma::kIidGraphicsHost)
            *out = static_cast<ulma_gui_api::IGraphicsHost*>(this);
        else
            return ulma::MP_RESULT_UNSUPPORTED;
        // One count serves all three interfaces, so the check need not know through which one a
        // reference was taken or given back.
        ++references_;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() noexcept override { return ++references_; }
    int32_t ULMA_CALL release() noexcept override {
        // The count stops at 0 and nothing is deleted, as the probe lives on the check's stack.
        if (references_ > 0) --references_;
        return references_;
    }
    int32_t ULMA_CALL setPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) noexcept override {
        return inner_.setPinValue(pinIndex, voice, size, data);
    }
    int32_t ULMA_CALL graphicsHostDefined3() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL getDrawingFactory(ulma_gui_api::IDrawingFactory** factory) noexcept override {
        return inner_.getDrawingFactory(factory);
    }
    int32_t ULMA_CALL requestRedraw(const ulma_gui_api::Rect* rect) noexcept override {
        // Counted before forwarding, so a request counts whatever the rectangle is and whatever
        // the inner host answers. checkGuiLayout works with differences of this count.
        ++redraws_;
        return inner_.requestRedraw(rect);
    }

    // The same table a query for IMpUnknown gives. No reference is added: a view that keeps the
    // host has to take its own.
    ulma::IMpUnknown* unknown() noexcept { return static_cast<ulma::IGuiHost*>(this); }
    int32_t references() const noexcept { return references_; }
    int32_t redraws() const noexcept { return redraws_; }
    const std::vector<ulma::MpGuid>& queries() const noexcept { return queries_; }
    void clearQueries() noexcept { queries_.clear(); }
    GuiHost& inner() noexcept { return inner_; }
    RecordingBackend& backend() noexcept { return backend_; }

private:
    Offer offer_;
    // Must stay above inner_, which is constructed from it: members are built in the order they
    // are declared and destroyed in reverse, so the backend outlives the inner host.
    RecordingBackend backend_;
    GuiHost inner_;
    // The 1 is the check's own reference. What a view holds is therefore references() - 1, and 1
    // after its destruction means it gave everything back.
    int32_t references_ = 1;
    int32_t redraws_ = 0;
    std::vector<ulma::MpGuid> queries_;
};

const ObjectInfo& guiSectionOf(const CheckContext& context) {
    const ObjectInfo* gui = context.target().gui();
    if (!gui) skip("the plug-in has no GUI section");
    return *gui;
}

// A view as the factory creates it, and its two tables.
struct View {
    // Carries the factory's reference. It and graphics are what keep the object alive, so ui must
    // not be called once both are reset.
    InterfaceRef<ulma::IMpUnknown> created;
    ulma::IMpUserInterface2B* ui = nullptr;                    // borrowed from `created`'s reference
    InterfaceRef<ulma_gui_api::IMpGraphics4> graphics;         // null for a view that does not draw
};

View createView(CheckContext& context, ulma::IMpFactory2& factory) {
    // Called only for its skip: without a GUI section there is nothing to create.
    guiSectionOf(context);
    context.doing("creating the view");
    ulma::IMpUnknown* raw = nullptr;
    const int32_t result = factory.createPlugin(context.target().id16.c_str(), ulma::PLUGIN_SUBTYPE_GUI, &raw);
    View view;
    // Taken over before the result is looked at, so a pointer stored together with an error is
    // still released when skip throws.
    view.created = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
    if (result != ulma::MP_RESULT_OK || !view.created)
        skip("createPlugin answered " + std::to_string(result) + "; see factory-creates-documented");
    void* ui = nullptr;
    if (raw->queryInterface(&ulma::kIidMpUserInterface2B, &ui) != ulma::MP_RESULT_OK || !ui)
        skip("the view does not answer IMpUserInterface2B; see gui-interfaces");
    view.ui = static_cast<ulma::IMpUserInterface2B*>(ui);
    // The query's own reference goes back at once; created keeps the table valid. The view is thus
    // left with one reference for created and one for graphics, the numbers checkGuiReferenceCount
    // starts from.
    view.ui->release();
    void* graphics = nullptr;
    // A refusal here is no fault but marks a view that does not draw; graphics then stays null,
    // and callers have to test it before use.
    if (raw->queryInterface(&ulma::kIidMpGraphics4, &graphics) == ulma::MP_RESULT_OK && graphics)
        view.graphics = InterfaceRef<ulma_gui_api::IMpGraphics4>::adopt(static_cast<ulma_gui_api::IMpGraphics4*>(graphics));
    return view;
}

void bindOrFail(CheckContext& context, View& view, ProbeHost& host) {
    context.doing("binding the view to the host");
    const int32_t answer = view.ui->bindHost(host.unknown());
    // Fails where createView skips, so each check that binds a view reports a refused full host
    // itself.
    if (answer != ulma::MP_RESULT_OK) fail("bindHost with a full host answered " + std::to_string(answer) + " instead of 0");
}

std::vector<uint8_t> randomBytes(Random& random, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random.next());
    return bytes;
}

// The drawing objects still alive, as text: "solid brush #3 (1 reference)".
std::string liveObjects(const ObjectLedger& ledger) {
    std::string text;
    for (const HandedOutObject& object : ledger.objects()) {
        // An entry with no references left has been given back and is not named.
        if (object.references <= 0) continue;
        if (!text.empty()) text += ", ";
        text += std::string(kindName(object.kind)) + " #" + std::to_string(object.serial) + " (" +
                std::to_string(object.references) + (object.references == 1 ? " reference)" : " references)");
    }
    return text;
}

// Draws once; with `strict`, fails unless draw answers 0 and gave back
// everything it took (gui-draw's rule).
void drawOnce(CheckContext& context, View& view, ProbeHost& host, const std::string& value, bool strict = true) {
    Counted<ulma_gui_api::IDrawingContext> drawing = host.inner().makeDrawingContext();
    context.doing("drawing with %s", value.c_str());
    // Needs a view with a graphics table; both callers make sure of it first.
    const int32_t answer = view.graphics->draw(drawing.get());
    // The check's own reference to the context goes before the ledger is read, so that what is
    // still counted there is not the check's doing.
    drawing.reset();
    if (!strict) return;
    if (answer != ulma::MP_RESULT_OK) fail("draw with " + value + " answered " + std::to_string(answer) + " instead of 0");
    if (host.inner().ledger().unreleased() > 0)
        fail("draw with " + value + " returned holding " + liveObjects(host.inner().ledger()) +
             "; everything the view creates while drawing is released before draw returns");
}

}  // namespace

void checkGuiInterfaces(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    View view = createView(context, module.factory());
    context.doing("asking the view for its interfaces");
    auto* start = view.created.get();
    // Both tables go through the same questions, because an object has to answer alike wherever it
    // is asked. A view that does not draw has the GUI table alone.
    std::vector<std::pair<ulma::IMpUnknown*, const char*>> tables{{start, "GUI"}};
    if (view.graphics) tables.emplace_back(view.graphics.get(), "graphics");
    bool answersGraphics = static_cast<bool>(view.graphics);
    for (const auto& [table, name] : tables) {
        const std::string from = std::string(" through the ") + name + " table";
        for (const ulma::MpGuid& iid : kUiIids) {
            void* out = nullptr;
            const int32_t result = table->queryInterface(&iid, &out);
            // Success is not enough: the pointer must be the one the factory gave. A wrong table
            // is released before fail throws, since its query added a reference.
            if (result != ulma::MP_RESULT_OK || out != start) {
                if (out) static_cast<ulma::IMpUnknown*>(out)->release();
                fail("queryInterface for " + guidText(iid) + from + " answered " + std::to_string(result) +
                     (out ? " with another table" : " and no table") + "; it gives the GUI table, which the factory hands out");
            }
            static_cast<ulma::IMpUnknown*>(out)->release();
        }
        for (const ulma::MpGuid& iid : kGraphicsIids) {
            void* out = nullptr;
            const int32_t result = table->queryInterface(&iid, &out);
            // createView was refused IMpGraphics4, so the three older identifiers must be refused
            // too; a view has the graphics table under all four or under none.
            if (!answersGraphics) {
                if (result == ulma::MP_RESULT_OK || out)
                    fail("the view answers " + guidText(iid) + " but not IMpGraphics4; one table serves all four");
                continue;
            }
            if (result != ulma::MP_RESULT_OK || out != view.graphics.get()) {
                if (out) static_cast<ulma::IMpUnknown*>(out)->release();
                fail("queryInterface for " + guidText(iid) + from + " answered " + std::to_string(result) +
                     (out ? " with another table than IMpGraphics4's" : " and no table") +
                     "; one graphics table serves all four identifiers");
            }
            static_cast<ulma::IMpUnknown*>(out)->release();
        }
        // IMpPlugin2, IGuiHost and IMpFactory2 are valid identifiers that belong to other objects,
        // which shows a table that answers whatever it recognises.
        std::vector<std::pair<std::string, ulma::MpGuid>> refused{
            {"the COM IUnknown identifier " + guidText(kComIUnknown), kComIUnknown},
            {"IMpPlugin2", ulma::kIidMpPlugin2},
            {"IGuiHost", ulma::kIidGuiHost},
            {"IMpFactory2", ulma::kIidMpFactory2}};
        // One random identifier for each step of strictness. Among 128-bit values, hitting one the
        // view really answers is not a practical concern.
        for (int i = 0; i < context.intensity.rounds(); ++i) {
            const ulma::MpGuid iid = randomGuid(context.random);
            refused.emplace_back("the random identifier " + guidText(iid), iid);
        }
        for (const auto& [what, iid] : refused) {
            // Starts non-null, so that a refusal which leaves the pointer untouched does not pass
            // for one that stored null.
            void* out = table;
            const int32_t result = table->queryInterface(&iid, &out);
            if (out) {
                static_cast<ulma::IMpUnknown*>(out)->release();
                fail("queryInterface for " + what + from + " stored a pointer; it must store null");
            }
            if (result != ulma::MP_RESULT_UNSUPPORTED)
                fail("queryInterface for " + what + from + " answered " + std::to_string(result) + " instead of -2");
        }
    }
}

void checkGuiReferenceCount(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    ProbeHost host;
    View view = createView(context, module.factory());
    bindOrFail(context, view, host);
    context.doing("counting references");
    ulma::IMpUnknown* start = view.created.get();
    ulma::IMpUnknown* graphics = view.graphics.get();
    // One reference from the factory and, for a drawing view, one from createView's query for the
    // graphics table.
    int32_t expected = graphics ? 2 : 1;
    const auto step = [&](ulma::IMpUnknown* table, const char* name, bool add) {
        // The expected count moves first, because addRef and release answer the count after the
        // change. For a drawing view the six steps below expect 3, 4, 5, 4, 3 and 2, which is
        // where they began; a table with a count of its own would answer too low at the first
        // step.
        expected += add ? 1 : -1;
        const int32_t answer = add ? table->addRef() : table->release();
        if (answer != expected)
            fail(std::string(add ? "addRef" : "release") + " through the " + name + " table answered " +
                 std::to_string(answer) + " instead of " + std::to_string(expected) +
                 ": both tables share the view's one count, which starts at 1");
    };
    step(start, "GUI", true);
    if (graphics) step(graphics, "graphics", true);
    step(start, "GUI", true);
    if (graphics) step(graphics, "graphics", false);
    step(start, "GUI", false);
    step(start, "GUI", false);
    // Noted only for the message at the end, to set what binding took against what was left over.
    const int32_t bound = host.references() - 1;
    // Layout, values and one drawing put the view to use before it is destroyed, so that host
    // references taken outside bindHost are covered too.
    if (graphics) {
        const ulma_gui_api::Rect rect{0.0f, 0.0f, 200.0f, 100.0f};
        view.graphics->setLayoutRect(&rect);
        for (const PinInfo& pin : guiSectionOf(context).pins) {
            const std::vector<uint8_t> bytes = randomBytes(context.random, 32);
            view.ui->receivePinValue(pin.pinIndex, 0, static_cast<int32_t>(bytes.size()), bytes.data());
            view.ui->announcePinChange(pin.pinIndex, 0);
        }
        // Not strict: draw's answer and the objects it leaves behind are gui-draw's to judge.
        drawOnce(context, view, host, "a value of 32 bytes on every pin", false);
        // Given back first, so that the release of created below is the last one and has to answer
        // 0.
        view.graphics.reset();
    }
    context.doing("releasing the view");
    if (const int32_t released = view.created.reset(); released != 0)
        fail("the last release answered " + std::to_string(released) + " instead of 0: the view is not destroyed");
    // The probe outlives the view, so its count can still be read. A view that released more than
    // it took brings the count below 1 and fails here as well.
    const int32_t left = host.references() - 1;
    if (left != 0)
        fail("the destroyed view kept " + std::to_string(left) + " reference" + (left == 1 ? "" : "s") +
             " to the host object (it held " + std::to_string(bound) +
             " after binding); every host interface it took must be released");
}

void checkGuiBindHost(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    {
        ProbeHost host;
        View view = createView(context, module.factory());
        bindOrFail(context, view, host);
        std::vector<ulma::MpGuid> expected;
        // A drawing view has four queries to make, IGraphicsHost first; a view without the
        // graphics table has three. IGuiHost is expected twice in both.
        if (view.graphics) expected.push_back(ulma::kIidGraphicsHost);
        for (const ulma::MpGuid& iid : {ulma::kIidGuiHost, ulma::kIidGuiHostExtra, ulma::kIidGuiHost})
            expected.push_back(iid);
        std::vector<ulma::MpGuid> relevant;
        // Queries for other identifiers, such as IMpUnknown, are left out and do no harm. Order
        // and repetition of the three count, so a missing second query for IGuiHost fails.
        for (const ulma::MpGuid& iid : host.queries())
            if (iid == ulma::kIidGuiHost || iid == ulma::kIidGuiHostExtra || iid == ulma::kIidGraphicsHost)
                relevant.push_back(iid);
        if (relevant != expected) {
            const auto names = [](const std::vector<ulma::MpGuid>& iids) {
                std::string text;
                for (const ulma::MpGuid& iid : iids) text += (text.empty() ? "" : ", ") + hostIidName(iid);
                return text.empty() ? std::string("nothing") : text;
            };
            fail("bindHost asked the host for " + names(relevant) + "; expected " + names(expected) + ", in that order");
        }
    }
    // First a host that lacks only IGuiHost, so the other interfaces cannot make up for it, then
    // one that refuses everything. Each round has its own probe and view, as a failed binding
    // should not colour the next.
    for (const ProbeHost::Offer offer : {ProbeHost::Offer{false, true, true}, ProbeHost::Offer{false, false, false}}) {
        ProbeHost host(offer);
        View view = createView(context, module.factory());
        context.doing("binding the view to a host without IGuiHost");
        const int32_t answer = view.ui->bindHost(host.unknown());
        const std::string what = offer.extra ? "a host with IGuiHostExtra and IGraphicsHost but no IGuiHost"
                                             : "a host that answers no interface";
        if (answer != ulma::MP_RESULT_UNSUPPORTED)
            fail("bindHost with " + what + " answered " + std::to_string(answer) + " instead of -2");
        // Both references are given back here and not at the end of the scope, so the view is gone
        // before the probe's count is read.
        view.graphics.reset();
        view.created.reset();
        if (host.references() != 1)
            fail("after bindHost with " + what + ", the destroyed view kept " + std::to_string(host.references() - 1) +
                 " reference(s) to the host object");
    }
}

void checkGuiLayout(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    ProbeHost host;
    View view = createView(context, module.factory());
    if (!view.graphics) skip("the view has no graphics table (it does not draw)");
    bindOrFail(context, view, host);
    ulma_gui_api::IMpGraphics4& gfx = *view.graphics.get();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    context.doing("asking desiredSize");
    struct SizeCase {
        ulma_gui_api::Size available;
        ulma_gui_api::Size desired;
    };
    // Pairs of available and expected size. Each dimension stands alone and is raised to at least
    // 1: 0.5 by 300 gives 1 by 300. NaN counts as too small and gives 1, while infinity passes
    // through.
    const SizeCase sizes[] = {{{0.5f, 300.0f}, {1.0f, 300.0f}}, {{0.0f, 0.0f}, {1.0f, 1.0f}},
                              {{400.0f, 300.0f}, {400.0f, 300.0f}}, {{nan, 5.0f}, {1.0f, 5.0f}},
                              {{-20.0f, nan}, {1.0f, 1.0f}}, {{1.0f, inf}, {1.0f, inf}}};
    for (const SizeCase& c : sizes) {
        // No expected size is -7, so a dimension the view did not write shows.
        ulma_gui_api::Size out{-7.0f, -7.0f};
        const int32_t answer = gfx.desiredSize(c.available, &out);
        const std::string asked = "desiredSize(" + std::to_string(c.available.width) + ", " + std::to_string(c.available.height) + ")";
        if (answer != ulma::MP_RESULT_OK) fail(asked + " answered " + std::to_string(answer) + " instead of 0");
        // A NaN in the answer equals nothing and so fails, while infinity equals infinity and
        // passes.
        if (!(out.width == c.desired.width && out.height == c.desired.height))
            fail(asked + " gave (" + std::to_string(out.width) + ", " + std::to_string(out.height) + "); expected (" +
                 std::to_string(c.desired.width) + ", " + std::to_string(c.desired.height) +
                 "): each dimension of the available size, at least 1");
    }
    const auto same = [](const ulma_gui_api::Rect& a, const ulma_gui_api::Rect& b) {
        // Compares bits, so a NaN that found its way into the held rectangle shows, and 0 differs
        // from -0.
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    const auto text = [](const ulma_gui_api::Rect& r) {
        return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
               std::to_string(r.bottom) + ")";
    };
    context.doing("laying the view out");
    // What the view should be holding. It starts as four zeros and is updated by hand after each
    // accepted change, since set does not touch it.
    ulma_gui_api::Rect held{};
    // Ones, so a getLayoutRect that writes nothing is not taken for four zeros.
    ulma_gui_api::Rect out{1, 1, 1, 1};
    if (gfx.getLayoutRect(&out) != ulma::MP_RESULT_OK || !same(out, held))
        fail("getLayoutRect before any setLayoutRect gave " + text(out) + "; expected four zeros");
    const auto set = [&](const ulma_gui_api::Rect& rect, int32_t redraws, const std::string& why) {
        // Counts across this one call, so a redraw has to be requested before setLayoutRect
        // returns; earlier requests do not matter.
        const int32_t before = host.redraws();
        const int32_t answer = gfx.setLayoutRect(&rect);
        if (answer != ulma::MP_RESULT_OK) fail("setLayoutRect" + text(rect) + " answered " + std::to_string(answer));
        const int32_t made = host.redraws() - before;
        if (made != redraws)
            fail("setLayoutRect" + text(rect) + " " + why + " asked for " + std::to_string(made) + " redraw" +
                 (made == 1 ? "" : "s") + "; expected " + std::to_string(redraws));
    };
    const auto expectHeld = [&](const std::string& after) {
        ulma_gui_api::Rect got{};
        gfx.getLayoutRect(&got);
        if (!same(got, held)) fail("after " + after + ", getLayoutRect gave " + text(got) + "; expected " + text(held));
    };
    held = {0.0f, 0.0f, 400.0f, 300.0f};
    set(held, 1, "(a new rectangle)");
    expectHeld("a new rectangle");
    set(held, 0, "(the rectangle already held)");
    // Changes left, top, right and bottom in turn, to show a comparison that forgets one of them.
    // The indexing relies on Rect being four floats in a row in that order. From 0, 0, 400, 300
    // the loop ends at 10, 10, 410, 310.
    for (int field = 0; field < 4; ++field) {
        ulma_gui_api::Rect changed = held;
        (&changed.left)[field] += 10.0f;
        set(changed, 1, "(one value changed)");
        held = changed;
        expectHeld("a change of one value");
        // The other three values equal the held ones, so the NaN alone decides: it must neither
        // cause a redraw nor be stored, and held stays as it was.
        ulma_gui_api::Rect withNan = held;
        (&withNan.left)[field] = nan;
        set(withNan, 0, "(the held rectangle with one value NaN, which counts as unchanged)");
        expectHeld("a rectangle that differs only by a NaN");
    }
    for (int i = 0; i < context.intensity.rounds(); ++i) {
        // Right and bottom are drawn without regard to left and top, so a rectangle such as left
        // 50, right 10 can come up; the view has to hold it unchanged too.
        ulma_gui_api::Rect next{static_cast<float>(context.random.between(-100, 100)),
                                static_cast<float>(context.random.between(-100, 100)),
                                static_cast<float>(context.random.between(0, 8192)),
                                static_cast<float>(context.random.between(0, 8192))};
        // A draw can repeat the held rectangle, and then no redraw is due. The values come from
        // whole numbers, so there is no -0 to make equal rectangles differ in their bits.
        const bool changed = !same(next, held);
        set(next, changed ? 1 : 0, changed ? "(a new rectangle)" : "(the rectangle already held)");
        held = next;
        expectHeld("a new rectangle");
    }
}

void checkGuiPinValues(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    ProbeHost host;
    View view = createView(context, module.factory());
    bindOrFail(context, view, host);
    const ObjectInfo& gui = guiSectionOf(context);
    const auto pins = static_cast<int32_t>(gui.pins.size());
    // The sizes lie around that of a four-byte value, then grow to 1 MiB. The 0 and 5 at the end
    // come after the largest, so the view also has to go from a large value back to none and to a
    // short one.
    std::vector<std::size_t> sizes{0, 1, 2, 3, 4, 7, 8, 64, 255, 4096, 65536, 1 << 20, 0, 5};
    // About one size in five is drawn from up to 1 MiB, the others from up to 512 bytes, which
    // keeps high strictness from spending its time on copying.
    for (int i = 0; i < context.intensity.rounds(); ++i)
        sizes.push_back(static_cast<std::size_t>(context.random.between(0, context.random.chance(0.2) ? 1 << 20 : 512)));
    for (const PinInfo& pin : gui.pins) {
        const std::string name = pinName(pin);
        for (const std::size_t size : sizes) {
            // Lives until the end of this round, past the announcement, and is then freed. A view
            // that wants the bytes later needs its own copy. For size 0 the data pointer may be
            // null, and the value must still be accepted.
            const std::vector<uint8_t> bytes = randomBytes(context.random, size);
            // The announcement below names the same voice as the value it follows.
            const auto voice = static_cast<int32_t>(context.random.between(0, 3));
            context.doing("delivering %zu bytes to pin %d", size, pin.pinIndex);
            const int32_t answer = view.ui->receivePinValue(pin.pinIndex, voice, static_cast<int32_t>(size), bytes.data());
            if (answer != ulma::MP_RESULT_OK)
                fail("receivePinValue for the documented " + name + " with " + std::to_string(size) + " bytes answered " +
                     std::to_string(answer) + " instead of 0");
            const int32_t announced = view.ui->announcePinChange(pin.pinIndex, voice);
            if (announced != ulma::MP_RESULT_OK)
                fail("announcePinChange for the documented " + name + " answered " + std::to_string(announced) +
                     " instead of 0");
        }
        // A negative size, or null with a size above 0, must be refused with -1. Null with size 0
        // is another matter, as an empty value above may arrive that way.
        if (context.intensity.harsh()) {
            context.doing("delivering bad values to pin %d", pin.pinIndex);
            const uint8_t byte = 7;
            const int32_t negative = view.ui->receivePinValue(pin.pinIndex, 0, -1, &byte);
            if (negative != ulma::MP_RESULT_FAIL)
                fail("receivePinValue for " + name + " with a size of -1 answered " + std::to_string(negative) + " instead of -1");
            const int32_t nulled = view.ui->receivePinValue(pin.pinIndex, 0, 16, nullptr);
            if (nulled != ulma::MP_RESULT_FAIL)
                fail("receivePinValue for " + name + " with 16 bytes at null answered " + std::to_string(nulled) +
                     " instead of -1");
        }
    }
    // Starts with the first index past the documented ones, then takes negative and extreme
    // values. This relies on documented indices running from 0 without gaps and staying below
    // 1000.
    std::vector<int32_t> missing{pins, pins + 1, -1, 1000, std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min()};
    // Four readable bytes with a matching size, so that the index is the only ground for a
    // refusal.
    const uint8_t value[4] = {1, 2, 3, 4};
    for (const int32_t index : missing) {
        context.doing("delivering a value to the missing pin %d", index);
        const int32_t answer = view.ui->receivePinValue(index, 0, 4, value);
        if (answer != ulma::MP_RESULT_FAIL)
            fail("receivePinValue for pin " + std::to_string(index) + ", which the document does not list (it lists " +
                 std::to_string(pins) + "), answered " + std::to_string(answer) + " instead of -1");
        const int32_t announced = view.ui->announcePinChange(index, 0);
        if (announced != ulma::MP_RESULT_FAIL)
            fail("announcePinChange for pin " + std::to_string(index) + ", which the document does not list, answered " +
                 std::to_string(announced) + " instead of -1");
    }
}

void checkGuiDraw(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    ProbeHost host;
    View view = createView(context, module.factory());
    if (!view.graphics) skip("the view has no graphics table (it does not draw)");
    bindOrFail(context, view, host);
    const ObjectInfo& gui = guiSectionOf(context);
    const ulma_gui_api::Rect rect{0.0f, 0.0f, 400.0f, 300.0f};
    view.graphics->setLayoutRect(&rect);
    // Drawn before any value arrives, as a host may well do when it first opens a view.
    drawOnce(context, view, host, "no value delivered");
    struct Value {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    // The zero byte inside and the missing terminator show a view that measures text by its end
    // instead of using the size given. The order goes from 1 MiB to the shorter random values, all
    // on one view, so what is left of a longer value can show.
    std::vector<Value> values{{"an empty value", {}},
                              {"a small value", {'h', 'e', 'l', 'l', 'o'}},
                              {"a value with a zero byte inside", {'a', 0, 'b'}},
                              {"a value of 4 KiB", randomBytes(context.random, 4096)},
                              {"a value of 1 MiB", randomBytes(context.random, 1 << 20)}};
    for (int i = 0; i < context.intensity.rounds(); ++i) {
        const auto size = static_cast<std::size_t>(context.random.between(0, 2048));
        values.push_back({"a random value of " + std::to_string(size) + " bytes", randomBytes(context.random, size)});
    }
    for (const Value& value : values) {
        // Each pin gets the same bytes whatever its documented type. The answers are not looked at
        // here, since gui-pin-values judges them.
        for (const PinInfo& pin : gui.pins) {
            view.ui->receivePinValue(pin.pinIndex, 0, static_cast<int32_t>(value.bytes.size()), value.bytes.data());
            view.ui->announcePinChange(pin.pinIndex, 0);
        }
        drawOnce(context, view, host, value.name + " on every pin");
        // drawOnce judges by draw's answer and the inner host's ledger and does not read the
        // backend, so clearing it between values loses nothing the check uses.
        host.backend().clear();
    }
}

}  // namespace ovmhost::validate::detail
