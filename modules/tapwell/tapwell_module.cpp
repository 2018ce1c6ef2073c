// Tapwell's entry file: the module's plug-ins register here at load.
#include "ulma_core/mp_factory.h"

namespace {
// Creating the factory at load, before the host can call MP_GetFactory.
const bool kFactoryReady = (ulma::getModuleFactory(), true);
}  // namespace
