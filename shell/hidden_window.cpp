/*
 * Runs an invisible window on the thread that creates it and turns its messages into calls: shell
 * application commands go to ui_shell_calls, queue wake-ups drain main_thread_queue. The system
 * calls hidden_window_procedure, which passes each message to handle_message and keeps exceptions
 * from leaving the callback. Creation stores the handle in app_state, and destruction undoes
 * window, handle and class in that order.
 */
#include "shell/hidden_window.h"

#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "shell/app_state.h"
#include "shell/crash_handler.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/services/listener_dispatch_flag.h"
#include "shell/single_instance.h"
#include "shell/ui_shell_calls.h"

namespace {

const wchar_t k_class_name[] = L"{53229DFC-A273-45cd-A3A4-161FA9FC6414}";

// Zero when registration fails. Zero is also WM_NULL, which is why handle_message tests for it
// before comparing.
const UINT g_shell_hook_message = RegisterWindowMessageW(L"SHELLHOOK");

LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == g_shell_hook_message && g_shell_hook_message != 0) {
        if (wparam == 12 /* HSHELL_APPCOMMAND */ && service_registry::is_running()) {
            return ui_shell_calls::get()->handle_app_command(lparam) ? 1 : 0;
        }
        return 0;
    }
    switch (message) {
        case WM_DESTROY:
            // The flag is cleared before the call, so the hook is deregistered once at most, and
            // while the window handle is still valid.
            if (app_state.shell_hook_registered) {
                app_state.shell_hook_registered = false;
                DeregisterShellHookWindow(window);
            }
            break;
        case main_thread_queue_message:
            // A message with this number but other parameters is swallowed without draining.
            if (wparam == main_thread_queue_wparam && lparam == main_thread_queue_lparam) {
                assert_not_in_playback_callback();
                main_thread_queue::drain(false);
            }
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK hidden_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        return handle_message(window, message, wparam, lparam);
    } catch (...) {
        // A C++ exception must not unwind through the system code that called this procedure.
        crash_from_callback();
    }
}

}  // namespace

UINT shell_hook_message() noexcept { return g_shell_hook_message; }

void hidden_window_create() {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &hidden_window_procedure;
    window_class.hInstance = app_module_handle();
    window_class.lpszClassName = k_class_name;
    SetLastError(0);
    if (!RegisterClassW(&window_class)) exception_win32::throw_last_error();
    HWND window = CreateWindowExW(0, k_class_name, L"uninteresting", 0, 0, 0, 0, 0, app_state.main_window, nullptr,
                                  app_module_handle(), nullptr);
    if (!window) {
        // Saved first, because UnregisterClassW may overwrite the thread's last error.
        DWORD error = GetLastError();
        UnregisterClassW(k_class_name, app_module_handle());
        throw exception_win32(error);
    }
    app_state.hidden_window = window;
}

void hidden_window_destroy() noexcept {
    // DestroyWindow delivers WM_DESTROY before it returns, and a class can be unregistered only
    // once its windows are gone.
    if (app_state.hidden_window) DestroyWindow(app_state.hidden_window);
    app_state.hidden_window = nullptr;
    UnregisterClassW(k_class_name, app_module_handle());
}
