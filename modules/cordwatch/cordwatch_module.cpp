// Cordwatch's entry file: the module's plug-in registers here at load.
// Registration sits in the module's own source, not in a static library,
// so the linker cannot drop it.
#include "cordwatch_gui.h"
#include "ulma_core/registration.h"

ULMA_REGISTER_PLUGIN(CordwatchGui, u"Orvo Cordwatch");
