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
// "file://"). Off, a note reads one flag.

namespace window_thread_calls {

// The call on `path` (UTF-16, a long "\\?\" form or not) is about to be made by the calling thread.
void note(const wchar_t* path) noexcept;
// The same for a UTF-8 path or "file://" location.
void note(const char* path) noexcept;
// Whether the record is on; tests switch it (main thread).
bool on() noexcept;
void set_on(bool on) noexcept;
// The lines written so far.
unsigned long lines_written() noexcept;
// Whether `path` (UTF-16, a long "\\?\" form or not) lies outside `profile` (the file layer's form,
// "file://C:\..."; empty: every path does), letter case aside.
bool outside_profile(const wchar_t* path, const char* profile) noexcept;

}  // namespace window_thread_calls
