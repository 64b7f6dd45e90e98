/*
 * Passes control to kpl::crash; being noexcept, it lets no exception out.
 */
#include "foundation/kpl/crash_from_callback.h"

#include "foundation/kpl/exceptions.h"

void crash_from_callback() noexcept { kpl::crash(); }
