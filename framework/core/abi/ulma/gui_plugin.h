// The GUI plug-in tables and the host interfaces a GUI plug-in binds to.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// [module imp] The table a creation function hands out for a GUI plug-in;
// both GUI identifiers and IMpUnknown's answer it. Calls arrive on the GUI
// thread; the host serialises the calls into one object.
class IMpUserInterface2 : public IMpUnknown {
public:
    // [once, after creation, before any value] Queries `host` (borrowed) for
    // the GUI host interfaces and keeps counted references. Answers 0, or -2
    // when the host has no IGuiHost, or -1 when a call into the host threw;
    // the plug-in then stays bound as it was before the call.
    // The factory's createPluginWithHost does not bind a GUI object: the
    // host calls this itself. The host object answers IGuiHost,
    // IGuiHostExtra and, for a view that draws, IGraphicsHost (graphics.h);
    // the plug-in releases its references when it is destroyed, so the host
    // keeps the object alive until then.
    virtual int32_t ULMA_CALL bindHost(IMpUnknown* host) = 0;
    // Host-defined; the base answers 0.
    virtual int32_t ULMA_CALL uiHostDefined4() = 0;
    // Stores `size` bytes at `data` (borrowed for the call) as the value of
    // pin `pinIndex`. Answers 0, or -1 for an unregistered index, a negative
    // size, or null data with a positive size. No callback runs here.
    // The host follows it with announcePinChange for the view to react. It
    // feeds a pin whose document entry has hostConnect from its own data of
    // that name (hostConnect="PatchCables": its patch-cable data, a blob).
    virtual int32_t ULMA_CALL receivePinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) = 0;
    // Host-defined; the base answers -1.
    virtual int32_t ULMA_CALL uiHostDefined6() = 0;
    virtual int32_t ULMA_CALL uiHostDefined7() = 0;
    virtual int32_t ULMA_CALL uiHostDefined8() = 0;
    virtual int32_t ULMA_CALL uiHostDefined9() = 0;
};

class IMpUserInterface2B : public IMpUserInterface2 {
public:
    // The value of pin `pinIndex` changed: runs the pin's change callback.
    // Answers 0, or -1 for an unregistered index.
    // The callback may ask for a redraw (IGraphicsHost::requestRedraw) from
    // inside this call.
    virtual int32_t ULMA_CALL announcePinChange(int32_t pinIndex, int32_t voice) = 0;
};

// [host imp] Asked for twice by a GUI plug-in in bindHost. The plug-in
// releases the second reference when it is destroyed.
class IGuiHost : public IMpUnknown {
public:
    // A pin value from the plug-in to the host; `data` is borrowed.
    virtual int32_t ULMA_CALL setPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) = 0;
};

// [host imp] Asked for in bindHost and only released at destruction.
class IGuiHostExtra : public IMpUnknown {};

static_assert(sizeof(IMpUserInterface2B) == sizeof(void*) && sizeof(IGuiHost) == sizeof(void*) &&
                  sizeof(IGuiHostExtra) == sizeof(void*),
              "an interface holds its table pointer alone");

}  // namespace ulma
