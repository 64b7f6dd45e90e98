/*
 * One counter follows the calls still stuck; a separate flag remembers that there ever was one and
 * decides how the process ends.
 */
#include "foundation/tasks/stuck_calls.h"

#include <windows.h>

#include <cstdio>

namespace {

volatile LONG g_stuck = 0;
// Set by the first call given up, never cleared.
volatile LONG g_ever = 0;

}  // namespace

void stuck_calls_add() {
    InterlockedExchange(&g_ever, 1);
    InterlockedIncrement(&g_stuck);
}

void stuck_calls_remove() { InterlockedDecrement(&g_stuck); }

uint32_t stuck_calls_count() {
    const LONG n = InterlockedCompareExchange(&g_stuck, 0, 0);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int process_end_status(int status) {
    // TerminateProcess skips the runtime's own flush, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    if (InterlockedCompareExchange(&g_ever, 0, 0)) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}
