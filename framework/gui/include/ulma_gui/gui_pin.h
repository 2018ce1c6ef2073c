// GUI pins: members of a GUI plug-in that hold the latest value the host
// delivered for one pin of the document's GUI section.
#pragma once

#include <cstdint>

#include "ulma_gui/mp_blob.h"

namespace ulma_gui {

class GuiPinOwner;

// Pin data type codes the host and the document agree on.
enum : int32_t {
    MP_GUI_PIN_TYPE_BLOB = 10,
};

// A pin's change callback, owned by the pin.
class IGuiPinCallbackImpl {
public:
    virtual ~IGuiPinCallbackImpl() = default;
    virtual void invoke(int32_t voice) = 0;
};

// Calls a member operation of the plug-in that registered the pin. The
// target is not owned: the pin, and so the callback, is a member of it.
template <typename Target>
class IGuiPinCallback final : public IGuiPinCallbackImpl {
public:
    using Handler = void (Target::*)(int32_t voice);

    IGuiPinCallback(Target* target, Handler handler) noexcept : target_(target), handler_(handler) {}

    void invoke(int32_t voice) override { (target_->*handler_)(voice); }

private:
    Target* target_;
    Handler handler_;
};

class MpGuiPinBase {
public:
    MpGuiPinBase() noexcept = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    // Deletes the change callback.
    virtual ~MpGuiPinBase();

    // Stores a value from the host; answers whether it differs from the value
    // held before. Callers have checked size >= 0 and data for size > 0.
    virtual bool storeRawValue(int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t dataTypeCode() const noexcept = 0;

    // -1, null and null until the plug-in registers the pin.
    int32_t index() const noexcept { return index_; }
    GuiPinOwner* owner() const noexcept { return owner_; }
    IGuiPinCallbackImpl* callback() const noexcept { return callback_; }

private:
    friend class MpGuiBase2;

    int32_t index_ = -1;
    GuiPinOwner* owner_ = nullptr;
    IGuiPinCallbackImpl* callback_ = nullptr;
};

// A pin holding a value of type T. Each value type supplies its own storage
// rules and type code by specialisation; MpBlob is the one this framework
// ships.
template <typename T>
class MpGuiPin : public MpGuiPinBase {
public:
    virtual int32_t rawSize() const noexcept { return static_cast<int32_t>(sizeof(T)); }
    virtual const void* rawData() const noexcept { return &value_; }

    const T& value() const noexcept { return value_; }

protected:
    T value_{};
};

template <>
class MpGuiPin<MpBlob> : public MpGuiPinBase {
public:
    // A value equal in size and bytes leaves the blob untouched (no
    // allocation) and answers false; anything else is stored.
    bool storeRawValue(int32_t voice, int32_t size, const void* data) override;
    int32_t dataTypeCode() const noexcept override { return MP_GUI_PIN_TYPE_BLOB; }
    // The low 32 bits of the byte count.
    virtual int32_t rawSize() const noexcept { return static_cast<int32_t>(value_.size()); }
    virtual const void* rawData() const noexcept { return value_.data(); }

    const MpBlob& value() const noexcept { return value_; }

private:
    MpBlob value_;
};

}  // namespace ulma_gui
