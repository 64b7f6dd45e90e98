/*
 * Stamps each mark with the milliseconds since static initialisation, writes it to the debugger
 * output, then passes it to the observer if one is set.
 */
#include "playback/playback_trace.h"

#include <windows.h>

#include <cstdio>

namespace {

// The origin: program start (static initialisation).
struct trace_clock {
    LARGE_INTEGER origin = {};
    LARGE_INTEGER frequency = {};
    trace_clock() {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&origin);
    }
    double milliseconds_now() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (frequency.QuadPart == 0) return 0.0;
        // At 10,000,000 ticks a second, 25,000,000 ticks since the origin give 2500.0 ms.
        return static_cast<double>(now.QuadPart - origin.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
    }
} g_clock;

playback_trace_observer volatile g_observer = nullptr;
void* volatile g_context = nullptr;

}  // namespace

void playback_trace(const char* what) noexcept {
    const double ms = g_clock.milliseconds_now();
    char line[200];
    // A long mark is cut to fit the 199 characters, losing the line feed too; the observer still
    // gets all of it.
    std::snprintf(line, sizeof line, "vorn playback %9.1f ms: %s\n", ms, what);
    OutputDebugStringA(line);
    // Read once, so the pointer tested is the pointer called even if it is replaced meanwhile.
    playback_trace_observer observer = g_observer;
    if (observer) observer(what, ms, g_context);
}

void playback_trace_set_observer(playback_trace_observer observer, void* context) noexcept {
    // A mark that reads the observer between these stores finds null, not the old observer with
    // the new context.
    g_observer = nullptr;
    g_context = context;
    g_observer = observer;
}
