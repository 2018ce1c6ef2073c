// The base of every GUI plug-in: the IMpUserInterface2B table, the binding
// to the GUI host and the routing of pin values to the plug-in's pins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>

#include "ulma/factory.h"
#include "ulma/gui_plugin.h"
#include "ulma_gui/gui_pin.h"

namespace ulma_gui {

// The plug-in's pins by index. Not owning: the pins are members of the
// plug-in. The whole plug-in object is deleted through this destructor.
class GuiPinOwner {
public:
    GuiPinOwner() = default;
    GuiPinOwner(const GuiPinOwner&) = delete;
    GuiPinOwner& operator=(const GuiPinOwner&) = delete;
    virtual ~GuiPinOwner() = default;

    // A pin value from the plug-in to the host.
    virtual int32_t sendPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) = 0;

protected:
    std::map<int32_t, MpGuiPinBase*> pinMap_;
};

// Keeps no reference count: addRef and release come from MpGuiGfxBase, so
// this class is never created by itself.
class MpGuiBase2 : public ulma::IMpUserInterface2B, public GuiPinOwner {
public:
    // What ULMA_REGISTER_PLUGIN registers a GUI plug-in as: the object of the
    // document's <GUI> section, handed out as its IMpUserInterface2B table.
    using PluginTable = ulma::IMpUserInterface2B;
    static constexpr int32_t kPluginSubtype = ulma::PLUGIN_SUBTYPE_GUI;

    MpGuiBase2() noexcept = default;
    // Releases hostExtra, then guiHost, then pinHost (each when held); the
    // pin map goes after, with GuiPinOwner.
    ~MpGuiBase2() override;

    // Answers both GUI identifiers and IMpUnknown's with the object's start.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override;
    // Queries IGuiHost, IGuiHostExtra and IGuiHost again, in that order,
    // then gives back the references of an earlier binding. Answers 0, or -2
    // when no IGuiHost was obtained (or `host` is null), or -1 when a query
    // threw: what it stored is not kept, the references this call took go
    // back, and the earlier binding stays.
    int32_t ULMA_CALL bindHost(ulma::IMpUnknown* host) noexcept override;
    int32_t ULMA_CALL uiHostDefined4() noexcept override { return ulma::MP_RESULT_OK; }
    // The host's sizes are never negative; a negative size, or null data
    // with a positive size, is refused here with -1 before any pin sees it.
    // -1 too for an unregistered index, and when memory runs out (the pin
    // keeps its value). No callback runs: announcePinChange does that.
    int32_t ULMA_CALL receivePinValue(int32_t pinIndex, int32_t voice, int32_t size,
                                      const void* data) noexcept override;
    int32_t ULMA_CALL uiHostDefined6() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL uiHostDefined7() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL uiHostDefined8() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL uiHostDefined9() noexcept override { return ulma::MP_RESULT_FAIL; }
    // Runs the pin's change callback, if it has one, with `voice`. Answers 0,
    // or -1 for an unregistered index or a handler that threw.
    int32_t ULMA_CALL announcePinChange(int32_t pinIndex, int32_t voice) noexcept override;

    // Passes everything through to the host's IGuiHost; -1 before binding.
    int32_t sendPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) override;

protected:
    // Numbers `pin` (0 for the first, then one above the largest so far) and
    // binds it to this owner and to `handler`, a member operation of the
    // plug-in taking the voice. Called from the plug-in's constructor once
    // per pin, in the order of the document's GUI section.
    template <typename Plugin>
    void registerPin(MpGuiPinBase& pin, void (Plugin::*handler)(int32_t voice)) {
        static_assert(std::is_base_of_v<MpGuiBase2, Plugin>, "the handler must belong to the plug-in");
        using Callback = IGuiPinCallback<ulma::IMpUserInterface2>;
        // The plug-in derives from IMpUserInterface2 without virtual bases, so
        // its member operation may be called through that base.
        const auto handlerOnBase = static_cast<Callback::Handler>(handler);
        std::unique_ptr<IGuiPinCallbackImpl> callback;
        if (handler) callback = std::make_unique<Callback>(static_cast<ulma::IMpUserInterface2*>(this), handlerOnBase);
        registerPinWithCallback(pin, std::move(callback));
    }
    // A pin without change callback.
    void registerPin(MpGuiPinBase& pin) { registerPinWithCallback(pin, nullptr); }

    ulma::IGuiHost* pinHost() const noexcept { return pinHost_; }
    ulma::IGuiHostExtra* hostExtra() const noexcept { return hostExtra_; }
    ulma::IGuiHost* guiHost() const noexcept { return guiHost_; }

private:
    void registerPinWithCallback(MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallbackImpl> callback);
    MpGuiPinBase* findPin(int32_t pinIndex) const noexcept;

    ulma::IGuiHost* pinHost_ = nullptr;
    ulma::IGuiHostExtra* hostExtra_ = nullptr;
    ulma::IGuiHost* guiHost_ = nullptr;
};

}  // namespace ulma_gui
