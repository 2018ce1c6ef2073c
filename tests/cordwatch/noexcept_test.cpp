// The view's two tables: nothing it does lets an exception reach the host.
#include "cordwatch_gui.h"
#include "noexcept_tables.h"

static_assert(ulma_test::viewTablesAreNoexcept<CordwatchGui>(), "every view operation is noexcept");
