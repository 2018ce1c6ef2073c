// Tapwell's entry file: the module's plug-ins register here at load.
// Registration sits in the module's own source, not in tapwell_core, so the
// linker cannot drop it.
#include "tapwell/sinc_filter.h"
#include "ulma_core/registration.h"

ULMA_REGISTER_PLUGIN(tapwell::SincFilterLpHp, u"Orvo Sinc Lowpass Filter");
ULMA_REGISTER_PLUGIN(tapwell::SincFilterHp, u"Orvo Sinc Highpass Filter");
