// The factory's table: nothing it does lets an exception reach the host.
#include "noexcept_tables.h"
#include "ulma_core/mp_factory.h"

static_assert(ulma_test::factoryTableIsNoexcept<ulma::MpFactory>(), "every factory operation is noexcept");
