#pragma once
// The hand-off from a Win32 callback to the crash path.
//
//     LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
//         try { return handle(w, m, wp, lp); } catch (...) { crash_from_callback(); }
//     }

// For an exception that escaped a Win32 callback (window procedure, timer procedure, thread entry): C++
// exceptions cannot unwind through Windows frames, so it ends the process through the crash path
// (kpl::crash). Does not return.
[[noreturn]] void crash_from_callback() noexcept;
