#pragma once
// window_thread_calls: a debug record of the file-system calls the window thread makes on a user's paths.
// The window answers at once whatever a drive or a share does, so the window thread (the main thread,
// foundation/services/main_thread.h) makes no call on a path but the profile folder's: listings, presence
// checks, pictures and opens run on workers. Every path the file layer hands to the system is noted here, and
// so is every path of a user's folder that a higher floor hands to Win32 itself.
//
//     window_thread_calls::note(L"C:\\Music\\Album\\cover.jpg");   // before the call, on any thread
//
// The record is on when the program starts with the environment variable VORN_WINDOW_THREAD_CALLS set to 1
// (the window script tests set it). Then a call of the window thread outside the profile folder writes the
// debugger line "Window thread file call: C:\Music\Album\cover.jpg" (the path without its "\\?\" or
// "file://"), in the ANSI form as the program's other lines (WINEDEBUG=+debugstr shows it; characters the
// system code page lacks become "?"). Off, a note reads one flag.
//
// Beside it, a record of how long the window thread is held: each message the main loop dispatches, each
// idle pass and each message another thread or program sends to a window of the main thread is a handler
// (nested ones count within the outermost). A handler that held the thread at least 50 ms of the clock writes
// "Window thread handler: 0x0111 took 230 ms, processor 10 ms" (the message, its time on the clock, the
// processor time the thread spent in it: the clock counts time the machine's load kept the thread from
// running, the processor's does not). A modal loop inside a handler is not counted in it (below).
//
//     { window_thread_calls::waiting_scope waiting;  got = GetMessageW(&msg, nullptr, 0, 0); }
//     window_thread_calls::handler_scope scope(msg.message);   // around a dispatch of the loop
//
// A message another thread or program sends is handled inside the loop's wait (GetMessage, PeekMessage), so
// the hooks that time it are set only for that wait: a message sent while a handler runs is nested in it and
// counted within it anyway. Hooks left on through the handlers would make the record weigh on what it
// measures: under Wine each message sent to a hooked thread's window costs six calls to the server (the chain's
// start, next and end, for each of the two hooks), as many as the rest of a dialog's making together.
//
// A modal loop the window thread enters inside a handler (a popup menu's tracking, a message box, a modal
// dialog, a picker: each marked by a modal_loop::scope, foundation/win32/modal_loop.h, whose hooks the record
// sets when it is switched on) waits for input and pumps the thread's messages itself, so the window answers
// other programs while it runs, as it does in the main loop's wait. Its time is a wait, not work of the
// handler: the handler's clock and processor time pause at the mark's start and go on at its end, so the
// processor spent by the handler's own code before and after the loop stays counted, in one figure. During
// the mark the messages sent to the thread's windows (by other programs, or by the loop itself to its owner:
// a menu's WM_INITMENUPOPUP, a dialog's WM_SHOWWINDOW) are timed as handlers of their own through the
// waiting hooks. Not counted anywhere: the system's own work in the loop (drawing and tracking a menu), and
// the messages the loop takes from the queue and dispatches itself (timers, paints, posted calls, input): the
// record hooks no dispatch, so these run unmeasured while the loop is open (the probe's answers still show any
// delay they cause). Nothing when the record is off or outside a handler.

namespace window_thread_calls {

// The call on `path` (UTF-16, a long "\\?\" form or not) is about to be made by the calling thread.
void note(const wchar_t* path) noexcept;
// The same for a UTF-8 path or "file://" location.
void note(const char* path) noexcept;
// The check that reads the record must be seen to fail: while the record is on and the environment variable
// VORN_WINDOW_THREAD_CALL_ON_PURPOSE names a path, the calling thread reads that path's attributes through the
// file layer (the window thread calls this once it runs; the record then holds the path). Nothing otherwise.
//     VORN_WINDOW_THREAD_CALLS=1 VORN_WINDOW_THREAD_CALL_ON_PURPOSE='Z:\tmp\a.flac' vorn.exe
//     -> "Window thread file call: Z:\tmp\a.flac"
void call_on_purpose() noexcept;
// Whether the record is on; tests switch it (main thread).
bool on() noexcept;
void set_on(bool on) noexcept;
// The lines written so far.
unsigned long lines_written() noexcept;
// The handler lines written so far and the figures of the last one (tests read them).
struct handler_line {
    unsigned long count = 0;
    unsigned message = 0;
    unsigned long took_ms = 0, processor_ms = 0;
};
handler_line last_handler_line() noexcept;
// Whether `path` (UTF-16, a long "\\?\" form or not) lies outside `profile` (the file layer's form,
// "file://C:\..."; empty: every path does), letter case aside.
bool outside_profile(const wchar_t* path, const char* profile) noexcept;

// The handler record: while it lives, hooks on the calling thread (the main thread, outside any handler) time
// the messages sent to its windows; nothing when the record is off.
class waiting_scope {
public:
    waiting_scope() noexcept;
    ~waiting_scope();
    waiting_scope(const waiting_scope&) = delete;
    waiting_scope& operator=(const waiting_scope&) = delete;

private:
    void* m_before = nullptr;
    void* m_after = nullptr;
};
void handler_begin(unsigned message) noexcept;
void handler_end() noexcept;
class handler_scope {
public:
    explicit handler_scope(unsigned message) noexcept { handler_begin(message); }
    ~handler_scope() { handler_end(); }
    handler_scope(const handler_scope&) = delete;
    handler_scope& operator=(const handler_scope&) = delete;
};

}  // namespace window_thread_calls
