// The debug record of the window thread's file-system calls (foundation/fs/window_thread_calls.h).
#include "foundation/fs/window_thread_calls.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "foundation/fs/local_filesystem.h"
#include "foundation/fs/location_text.h"
#include "foundation/kpl/codepage.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/profile_folder.h"
#include "foundation/win32/modal_loop.h"
#include "foundation/win32/win_string.h"

namespace {

// -1 until the environment was read, then 0 or 1.
volatile LONG g_on = -1;
volatile LONG g_lines = 0;

// The path without a long form's "\\?\" (a "\\?\UNC\" form back to "\\").
std::wstring plain(const wchar_t* path) {
    std::wstring out = path;
    if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + out.substr(8);
    if (out.compare(0, 4, L"\\\\?\\") == 0) return out.substr(4);
    return out;
}

// The handler record, main thread only.
constexpr double k_handler_line_ms = 50.0;
int g_depth = 0;
unsigned g_message = 0;
LARGE_INTEGER g_start = {};
uint64_t g_start_processor = 0;
// What the handler took before the modal loops it entered (modal_loop::scope).
double g_took_before_ms = 0;
uint64_t g_processor_before = 0;
window_thread_calls::handler_line g_last_line;

uint64_t processor_time() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return ((uint64_t(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime) +
           ((uint64_t(user.dwHighDateTime) << 32) | user.dwLowDateTime);
}

LRESULT CALLBACK before_sent(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && lparam) window_thread_calls::handler_begin(reinterpret_cast<CWPSTRUCT*>(lparam)->message);
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK after_sent(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) window_thread_calls::handler_end();
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void set_hooks(void*& before, void*& after) {
    before = SetWindowsHookExW(WH_CALLWNDPROC, &before_sent, nullptr, GetCurrentThreadId());
    after = SetWindowsHookExW(WH_CALLWNDPROCRET, &after_sent, nullptr, GetCurrentThreadId());
}

void remove_hooks(void* before, void* after) {
    if (after) UnhookWindowsHookEx(static_cast<HHOOK>(after));
    if (before) UnhookWindowsHookEx(static_cast<HHOOK>(before));
}

double clock_ms_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart ? double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart) : 0;
}

// A handler paused in a modal loop: what it had taken when the loop began, given back when it ends.
struct paused_handler {
    int depth = 0;
    unsigned message = 0;
    double took_ms = 0;
    uint64_t processor = 0;
    void* before = nullptr;
    void* after = nullptr;
};

void* modal_loop_starts() noexcept {
    if (!window_thread_calls::on() || main_thread::id() != GetCurrentThreadId() || g_depth == 0) return nullptr;
    paused_handler* paused = new (std::nothrow) paused_handler;
    if (paused == nullptr) return nullptr;  // the loop is counted in the handler then
    // The handler so far, kept here; inside the loop the thread is outside any handler, as in the main loop's
    // wait (a nested loop keeps the handler of its own loop's sent message the same way).
    paused->depth = g_depth;
    paused->message = g_message;
    paused->took_ms = g_took_before_ms + clock_ms_since(g_start);
    paused->processor = g_processor_before + (processor_time() - g_start_processor);
    g_depth = 0;
    set_hooks(paused->before, paused->after);
    return paused;
}

void modal_loop_ends(void* token) noexcept {
    paused_handler* paused = static_cast<paused_handler*>(token);
    if (paused == nullptr) return;
    remove_hooks(paused->before, paused->after);
    // The handler goes on from here with what it took before the loop.
    g_depth = paused->depth;
    g_message = paused->message;
    g_took_before_ms = paused->took_ms;
    g_processor_before = paused->processor;
    QueryPerformanceCounter(&g_start);
    g_start_processor = processor_time();
    delete paused;
}

const modal_loop::hooks g_modal_loop_hooks = {&modal_loop_starts, &modal_loop_ends};

}  // namespace

namespace window_thread_calls {

waiting_scope::waiting_scope() noexcept {
    if (!on() || main_thread::id() != GetCurrentThreadId() || g_depth > 0) return;
    set_hooks(m_before, m_after);
}

waiting_scope::~waiting_scope() { remove_hooks(m_before, m_after); }

void handler_begin(unsigned message) noexcept {
    if (!on() || main_thread::id() != GetCurrentThreadId()) return;
    if (g_depth++ > 0) return;
    g_message = message;
    g_took_before_ms = 0;
    g_processor_before = 0;
    QueryPerformanceCounter(&g_start);
    g_start_processor = processor_time();
}

void handler_end() noexcept {
    if (!on() || main_thread::id() != GetCurrentThreadId() || g_depth == 0) return;
    if (--g_depth > 0) return;
    const double took = g_took_before_ms + clock_ms_since(g_start);
    if (took < k_handler_line_ms) return;
    const double processor = double(g_processor_before + (processor_time() - g_start_processor)) / 10000.0;
    // The tick count at its end places the handler beside other programs' records of the same time (the
    // count is the system's, the same in every process).
    char line[128];
    std::snprintf(line, sizeof(line),
                  "Window thread handler: 0x%04X took %lu ms, processor %lu ms, ended at tick %lu\n", g_message,
                  static_cast<unsigned long>(took), static_cast<unsigned long>(processor),
                  static_cast<unsigned long>(GetTickCount()));
    OutputDebugStringA(line);
    ++g_last_line.count;
    g_last_line.message = g_message;
    g_last_line.took_ms = static_cast<unsigned long>(took);
    g_last_line.processor_ms = static_cast<unsigned long>(processor);
}

handler_line last_handler_line() noexcept { return g_last_line; }

bool on() noexcept {
    LONG state = InterlockedCompareExchange(&g_on, 0, 0);
    if (state < 0) {
        wchar_t value[4] = {0};
        const DWORD n = GetEnvironmentVariableW(L"VORN_WINDOW_THREAD_CALLS", value, 4);
        state = (n == 1 && value[0] == L'1') ? 1 : 0;
        if (state > 0) modal_loop::set_hooks(&g_modal_loop_hooks);
        InterlockedCompareExchange(&g_on, state, -1);
    }
    return state > 0;
}

void set_on(bool on) noexcept {
    // The hooks stay once set: they read the flag themselves.
    if (on) modal_loop::set_hooks(&g_modal_loop_hooks);
    InterlockedExchange(&g_on, on ? 1 : 0);
}

unsigned long lines_written() noexcept { return static_cast<unsigned long>(InterlockedCompareExchange(&g_lines, 0, 0)); }

bool outside_profile(const wchar_t* path, const char* profile) noexcept {
    try {
        const char* text = profile ? profile : "";
        strip_file_scheme(text);
        kpl::array<wchar_t> converted;
        utf8_to_wide(text, converted);
        std::wstring wide = converted.data();
        while (!wide.empty() && wide.back() == L'\\') wide.pop_back();
        if (wide.empty()) return true;
        const std::wstring target = plain(path);
        if (target.size() < wide.size()) return true;
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, target.c_str(), static_cast<int>(wide.size()),
                           wide.c_str(), static_cast<int>(wide.size())) != CSTR_EQUAL)
            return true;
        return !(target.size() == wide.size() || target[wide.size()] == L'\\');
    } catch (...) {
        return true;
    }
}

void note(const wchar_t* path) noexcept {
    if (!on() || path == nullptr) return;
    const uint32_t window_thread = main_thread::id();
    if (window_thread == 0 || window_thread != GetCurrentThreadId()) return;
    if (!outside_profile(path, profile_folder::c_str())) return;
    try {
        // The ANSI form, as every other debugger line of the program: Wine 8 passes the wide form's lines on
        // another channel (seh, not debugstr), where a reader of the program's lines never saw them.
        kpl::utf8_string_pow2 line("Window thread file call: ");
        line << utf16_to_utf8_string(plain(path).c_str()).c_str() << "\n";
        kpl::array<char> ansi;
        kpl::utf8_to_codepage(ansi, line.c_str(), kpl::text_npos, CP_ACP);
        OutputDebugStringA(ansi.count() ? ansi.data() : "Window thread file call: ?\n");
        InterlockedIncrement(&g_lines);
    } catch (...) {
    }
}

void note(const char* path) noexcept {
    if (!on() || path == nullptr) return;
    const uint32_t window_thread = main_thread::id();
    if (window_thread == 0 || window_thread != GetCurrentThreadId()) return;
    try {
        strip_file_scheme(path);
        kpl::array<wchar_t> wide;
        utf8_to_wide(path, wide);
        note(wide.data());
    } catch (...) {
    }
}

void call_on_purpose() noexcept {
    if (!on()) return;
    wchar_t path[MAX_PATH + 1] = {0};
    const DWORD n = GetEnvironmentVariableW(L"VORN_WINDOW_THREAD_CALL_ON_PURPOSE", path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return;
    try {
        local_filesystem::get_stats(utf16_to_utf8_string(path).c_str());
    } catch (...) {
    }
}

}  // namespace window_thread_calls
