// The module's one exported symbol. Compiled into every module file.
#include "ulma/factory.h"
#include "ulma/identifiers.h"
#include "ulma_core/mp_factory.h"

ULMA_EXPORT int32_t ULMA_CALL MP_GetFactory(void** factory) noexcept {
    if (!factory) return ulma::MP_RESULT_FAIL;
    try {
        // The factory's addRef is not counted, so the host may release the
        // reference this query formally hands out, or not.
        return ulma::getModuleFactory()->queryInterface(&ulma::kIidMpUnknown, factory);
    } catch (...) {
        *factory = nullptr;
        return ulma::MP_RESULT_FAIL;
    }
}
