// The module's factory and its one exported entry function.
#pragma once

#include "ulma/abi.h"

namespace ulma {

// Subtypes: which object of a plug-in is meant.
enum : int32_t {
    PLUGIN_SUBTYPE_AUDIO = 0,  // the object described by the document's <Audio> section
    PLUGIN_SUBTYPE_GUI = 2,    // the object described by the document's <GUI> section
};

// The framework version this SDK's modules report through
// getBuildInformation: major * 10000 + minor * 100 + patch, so 30800 is 3.8.0.
inline constexpr int32_t kFrameworkVersion = 30800;

// [module imp] One factory per module; it lives exactly as long as the module
// is loaded. addRef and release do nothing and answer 1, so the host may keep
// or give back the reference MP_GetFactory formally hands out. All text is
// UTF-16, zero-terminated. Create operations may run on several threads at
// once: the registry is read-only after the module has loaded.
//
// The host creates a plug-in's object with the document's Plugin id and the
// subtype of the section that lists its pins, and releases every object it
// created before it unloads the module.
class IMpFactory : public IMpUnknown {
public:
    // [any thread] Creates the object registered under (subtype, id) and
    // binds it to `host` when the object has the legacy initialisation
    // interface (audio plug-ins do; GUI plug-ins bind through their own
    // bindHost later). `id` and `host` are borrowed for the call.
    // Answers 0 with *out holding the new object and one reference that the
    // caller owns; 0 with null if the creation function returned null; -2 and
    // null when nothing is registered under the key; -1 when creation threw
    // (null), or binding threw or answered -1, which a plug-in answers when a
    // call into the host threw (*out still holds the new object, which the
    // caller releases).
    // Binding that answers -2 (a host object without IAudioHostServices) is
    // no failure of creation: the answer is 0 with an object that is not
    // bound. So 0 does not prove a binding; a host that cannot be sure of its
    // host object calls the plug-in's own bindHost and checks that answer
    // (binding again to the same host is harmless). GUI objects come back
    // unbound with 0 and are bound by the host's call of their bindHost.
    // The host keeps the host object alive until the plug-in is destroyed:
    // the plug-in holds counted references to it until then.
    virtual int32_t ULMA_CALL createPluginWithHost(const char16_t* id /*in*/, int32_t subtype,
                                                   IMpUnknown* host /*in*/, IMpUnknown** out /*out*/) = 0;
    // [any thread] Stores the framework version in *frameworkVersion and
    // copies the zero-terminated build text ("<compiler> V<version>
    // (<configuration>)") into textBuffer when `capacity` (code units,
    // terminator included) holds all of it; with a smaller positive capacity
    // the buffer receives an empty string; with 0 or less it is untouched.
    // Always answers 0.
    virtual int32_t ULMA_CALL getBuildInformation(int32_t* frameworkVersion /*out*/, int32_t capacity,
                                                  char16_t* textBuffer /*out*/) = 0;
};

class IMpFactory2 : public IMpFactory {
public:
    // [any thread] As createPluginWithHost without binding: 0 with the new
    // object (one reference, owned by the caller), -2 and null for an unknown
    // key, -1 and null when creation threw.
    virtual int32_t ULMA_CALL createPlugin(const char16_t* id /*in*/, int32_t subtype,
                                           IMpUnknown** out /*out*/) = 0;
};

static_assert(sizeof(IMpFactory) == sizeof(void*) && sizeof(IMpFactory2) == sizeof(void*),
              "an interface holds its table pointer alone");

// [any thread, once the module is loaded] The module's only export. Stores
// the factory in *factory and answers 0; every call yields the same pointer,
// valid until the module is unloaded. A null argument answers -1.
using MpGetFactoryFunction = int32_t(ULMA_CALL*)(void** factory /*out*/);
inline constexpr const char* kGetFactorySymbol = "MP_GetFactory";

}  // namespace ulma
