// Cordwatch's entry file: the module's plug-in registers here at load.
// Registration sits in the module's own source, not in a static library,
// so the linker cannot drop it.
#include "cordwatch_gui.h"
#include "ulma/factory.h"
#include "ulma_core/plugin_registry.h"

namespace {
// Runs during the module's static initialisation, before the host can call
// MP_GetFactory; the first registration creates the factory.
const bool kRegistered =
    (ulma::registerPluginCreator(ulma::PLUGIN_SUBTYPE_GUI, u"Orvo Cordwatch", &CordwatchGui::create), true);
}  // namespace
