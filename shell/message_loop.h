#pragma once
// The main thread's message loop.
//
//     int exit_code = run_message_loop();   // the wParam of WM_QUIT
//
// Idle handlers run once after each burst of messages: after any message the loop re-arms its idle pass,
// except after WM_PAINT, WM_NCMOUSEMOVE, WM_MOUSEMOVE and the caret-blink timer message 0x0118, and the
// armed pass runs as soon as the queue is empty. Every message is first offered to pretranslate_message
// (message filters, modeless dialogs). Before each message the loop asserts the main thread and that no
// playback-listener notification is being dispatched. GetMessageW failing throws exception_win32.

#include <windows.h>

int run_message_loop();

// One message as the loop handles it: offered to pretranslate_message, then, unless that consumed it,
// TranslateMessage and DispatchMessageW.
void dispatch_message(MSG& msg);

// For loops of their own that wait for a result (the console tool, the window tests): dispatches every
// message now waiting on the calling thread as above, then runs the main-thread queue until it is empty.
//
//     while (!done) { dispatch_waiting_messages(); MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT); }
void dispatch_waiting_messages();

// Called by the message loop for every message before TranslateMessage and DispatchMessageW; true when
// the message was consumed. Wheel messages (WM_MOUSEWHEEL, WM_MOUSEHWHEEL) are first retargeted to the
// window under the pointer when that window belongs to the calling thread and the advanced setting "Mouse
// wheel: scroll the object below the pointer" is on. The filters and dialogs it asks are those registered
// through message_loop_hooks and modeless_dialog_registry (foundation/win32/message_loop_hooks.h).
bool pretranslate_message(MSG* msg);

// One idle pass: every registered idle handler once, newest first. Always answers false (no more idle
// work), so the loop waits for its next message.
bool run_idle_pass();
