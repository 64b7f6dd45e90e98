// The directory monitors' environment as the program runs it: the clock, the disk's attributes, the debug log,
// and the process-wide pool of reader threads that every monitor's passes draw on (tests put environments of
// their own).
#include "library/monitor_environment.h"

#include <windows.h>

#include <string>

#include "foundation/kpl/array.h"
#include "foundation/kpl/codepage.h"

uint32_t monitor_environment::now_ms() { return GetTickCount(); }
void monitor_environment::sleep(const abort_signal& abort, double seconds) { abort.sleep(seconds); }
double monitor_environment::retry_seconds() { return 10.0; }
uint32_t monitor_environment::watch_failure() { return 0; }
bool monitor_environment::take_overflow() { return false; }
uint32_t monitor_environment::edit_records(void*, uint32_t bytes, uint32_t) { return bytes; }
void monitor_environment::on_full_rescan() {}
uint32_t monitor_environment::file_attributes(const wchar_t* path, uint32_t& error) {
    const DWORD attributes = GetFileAttributesW(path);
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    return attributes;
}
void monitor_environment::log(const char* line) {
    // In the system code page, as the program's other debug output (monitor threads write here at any time,
    // so each line goes out in one call).
    std::string text(line);
    text += '\n';
    kpl::array<char> ansi;
    kpl::utf8_to_codepage(ansi, text.c_str(), kpl::text_npos, CP_ACP);
    if (ansi.count()) OutputDebugStringA(ansi.data());
}
namespace {

// read_threads of the program's environment: -1 (the pool) until a tool chooses a count.
LONG g_chosen_read_threads = -1;

}  // namespace

uint32_t monitor_environment::pool_read_threads() {
    // The processors this process may run on, one left for the monitor thread that applies what was read;
    // a few readers already keep the Wine server (which serves every open and close) busy, so more only
    // queue there. A single reader loses against none (handing each file over to the monitor thread costs
    // more than the overlap gains), so below two readers the monitor thread reads alone.
    DWORD_PTR process_mask = 0, system_mask = 0;
    uint32_t processors = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        for (; process_mask; process_mask &= process_mask - 1) ++processors;
    } else {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        processors = info.dwNumberOfProcessors;
    }
    const uint32_t readers = processors > 1 ? processors - 1 : 0;
    if (readers < 2) return 0;
    return readers < max_read_threads ? readers : max_read_threads;
}

void monitor_environment::choose_read_threads(uint32_t count) {
    InterlockedExchange(&g_chosen_read_threads, static_cast<LONG>(count));
}

uint32_t monitor_environment::read_threads() {
    // Measured under Wine (tools/bench/library_bench.sh, 20,000 files per format): two readers opening the
    // next files while the monitor thread applies the last ones index FLAC 1.47 times as fast as the monitor
    // thread alone, MP3 1.17 and M4A 1.15 times (on a quiet machine). More readers lose for MP3 and M4A
    // (four: 0.85 and 0.70 of the monitor thread alone) and gain nothing for FLAC, hence at most two. On a
    // machine busy with other work the readers compete for the processors and the pool loses.
    const LONG chosen = InterlockedCompareExchange(&g_chosen_read_threads, 0, 0);
    return chosen >= 0 ? static_cast<uint32_t>(chosen) : pool_read_threads();
}

namespace {

class real_environment final : public monitor_environment {};
real_environment g_real_environment;

}  // namespace

monitor_environment& monitor_environment::real() { return g_real_environment; }

namespace {

// The readers of the whole process: every monitor's passes draw on one pool of read_threads(), so that a
// library of many folders reads with as many threads as one folder (more would only compete for the
// processors and queue at the Wine server).
volatile LONG g_readers_taken = 0;

}  // namespace

uint32_t monitor_environment::take_readers(uint32_t wanted, uint32_t pool) {
    for (;;) {
        const LONG taken = InterlockedCompareExchange(&g_readers_taken, 0, 0);
        const LONG free = static_cast<LONG>(pool) - taken;
        // A single reader loses against none: fewer than two free means the monitor thread reads alone.
        if (free < 2 || wanted < 2) return 0;
        const LONG take = static_cast<LONG>(wanted) < free ? static_cast<LONG>(wanted) : free;
        if (InterlockedCompareExchange(&g_readers_taken, taken + take, taken) == taken)
            return static_cast<uint32_t>(take);
    }
}

void monitor_environment::give_readers(uint32_t count) {
    if (count) InterlockedExchangeAdd(&g_readers_taken, -static_cast<LONG>(count));
}

uint32_t monitor_environment::readers_taken() {
    const LONG n = InterlockedCompareExchange(&g_readers_taken, 0, 0);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}
