// Registering a module's plug-ins. In the module's entry file, one line per
// plug-in object, at namespace scope:
//
//     ULMA_REGISTER_PLUGIN(tapwell::SincFilterLpHp, u"Orvo Sinc Lowpass Filter");
//
// The object is registered under the identifier its document gives and the
// subtype its base class names (kPluginSubtype: the audio base answers the
// <Audio> section's 0, the GUI base the <GUI> section's 2). Its creation
// function makes a new object with one reference and hands it out as the
// table its base names (PluginTable), the one the host drives it through.
//
// The line runs during the module's static initialisation, on the loading
// thread, before the host can call MP_GetFactory. It must stand in a source
// the module call lists under SOURCES, not in a static library: the linker
// drops an object file of a library that nothing refers to, and the
// registration with it. Lines run in their order in the file; the first
// registration of a key wins.
#pragma once

#include <cstdint>

#include "ulma/abi.h"
#include "ulma_core/plugin_registry.h"

namespace ulma {

// The creation function of Plugin: a new object whose one reference the
// caller owns, as the table of Plugin::PluginTable. An allocation failure
// leaves as an exception, which the factory answers with -1.
template <class Plugin>
IMpUnknown* createPluginObject() {
    return static_cast<typename Plugin::PluginTable*>(new Plugin);
}

// What ULMA_REGISTER_PLUGIN runs. Always true.
template <class Plugin>
bool registerPlugin(const char16_t* id) noexcept {
    registerPluginCreator(Plugin::kPluginSubtype, id, &createPluginObject<Plugin>);
    return true;
}

// What ULMA_REGISTER_CREATOR runs. Always true.
inline bool registerCreatorAtLoad(int32_t subtype, const char16_t* id, PluginCreator creator) noexcept {
    registerPluginCreator(subtype, id, creator);
    return true;
}

}  // namespace ulma

// Registers the class PluginClass (an audio or GUI plug-in of the framework)
// under the identifier `id`, a UTF-16 literal.
#define ULMA_REGISTER_PLUGIN(PluginClass, id) \
    ULMA_REGISTER_AT_LOAD_(::ulma::registerPlugin<PluginClass>(id), __COUNTER__)

// Registers a creation function of one's own (a PluginCreator) under
// `subtype` and `id`, for an object that derives from neither base.
#define ULMA_REGISTER_CREATOR(subtype, id, creator) \
    ULMA_REGISTER_AT_LOAD_(::ulma::registerCreatorAtLoad((subtype), (id), (creator)), __COUNTER__)

// A constant of internal linkage whose initialiser registers; the counter
// keeps several lines of one file apart.
#define ULMA_REGISTER_AT_LOAD_(call, counter) ULMA_REGISTER_AT_LOAD_NAMED_(call, counter)
#define ULMA_REGISTER_AT_LOAD_NAMED_(call, counter) \
    [[maybe_unused]] static const bool ulmaRegisteredAtLoad##counter = (call)
