/*
 * Runs the main thread's messages in two alternating phases: while the idle flag is set it peeks
 * and does idle passes, otherwise it blocks in GetMessageW. Each message goes through
 * dispatch_message, which dispatch_waiting_messages shares for callers that run their own loop.
 * Waiting and handling are wrapped in separate scopes of window_thread_calls, so the two kinds of
 * time stay apart.
 */
#include "shell/message_loop.h"

#include <windows.h>

#include "foundation/fs/window_thread_calls.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/services/listener_dispatch_flag.h"

namespace {

constexpr UINT k_caret_blink_message = 0x0118;

bool keeps_idle_arming(UINT message) noexcept {
    return message == WM_PAINT || message == WM_NCMOUSEMOVE || message == k_caret_blink_message ||
           message == WM_MOUSEMOVE;
}

}  // namespace

int run_message_loop() {
    // Starts armed, so an idle pass runs before the first message if the queue is empty.
    bool idle_armed = true;
    for (;;) {
        assert_not_in_playback_callback();
        MSG msg;
        while (idle_armed) {
            bool waiting_message;
            {
                window_thread_calls::waiting_scope waiting;
                // PM_NOREMOVE leaves the message queued; GetMessageW below is what takes it out.
                waiting_message = PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
            }
            if (waiting_message) break;
            window_thread_calls::handler_scope timed(0);
            if (!run_idle_pass()) idle_armed = false;
        }
        // Clears any older error code, so that a failure reported below is not a leftover from a
        // handler.
        SetLastError(0);
        BOOL got;
        {
            window_thread_calls::waiting_scope waiting;
            got = GetMessageW(&msg, nullptr, 0, 0);
        }
        if (got == -1) exception_win32::throw_last_error();
        if (got == 0) return static_cast<int>(msg.wParam);
        // Copied before dispatch, because msg is passed on by non-const reference and the
        // re-arming test below needs the number as it was retrieved.
        UINT number = msg.message;
        {
            window_thread_calls::handler_scope timed(number);
            dispatch_message(msg);
        }
        if (!keeps_idle_arming(number)) idle_armed = true;
    }
}

void dispatch_message(MSG& msg) {
    if (!pretranslate_message(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void dispatch_waiting_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) dispatch_message(msg);
    main_thread_queue::drain(true);
}
