// Tapwell's entry file: the module's plug-ins register here at load.
// Registration sits in the module's own source, not in tapwell_core, so the
// linker cannot drop it.
#include "tapwell/sinc_filter.h"
#include "ulma/factory.h"
#include "ulma_core/plugin_registry.h"

namespace {
// Runs during the module's static initialisation, before the host can call
// MP_GetFactory; the first registration creates the factory.
const bool kRegistered =
    (ulma::registerPluginCreator(ulma::PLUGIN_SUBTYPE_AUDIO, u"Orvo Sinc Lowpass Filter", &tapwell::SincFilterLpHp::create),
     ulma::registerPluginCreator(ulma::PLUGIN_SUBTYPE_AUDIO, u"Orvo Sinc Highpass Filter", &tapwell::SincFilterHp::create),
     true);
}  // namespace
