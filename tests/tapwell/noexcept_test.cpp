// The filters' four tables: nothing they do lets an exception reach the host.
#include "noexcept_tables.h"
#include "tapwell/sinc_filter.h"

namespace {

template <class Filter>
constexpr bool filterTablesAreNoexcept() {
    return ulma_test::audioTablesAreNoexcept<Filter, ulma::detail::MpPlugin2Entry, ulma::detail::MpOldSchoolEntry,
                                             ulma::detail::MpLegacyEntry>();
}

static_assert(filterTablesAreNoexcept<tapwell::SincFilterLpHp>(), "every lowpass operation is noexcept");
static_assert(filterTablesAreNoexcept<tapwell::SincFilterHp>(), "every highpass operation is noexcept");

}  // namespace
