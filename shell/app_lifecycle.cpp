/*
 * Runs the program from process entry to exit code. app_entry calls app_main through
 * run_entry_guarded, which turns start-up exceptions into exit codes, log lines and a message box.
 * app_main performs named steps and arms an undo for those that need one; a failure and the normal
 * shut-down both work through the armed undos, newest first. The order of the steps is therefore
 * also the reverse order of the shut-down, and moving one changes both. The steps share their
 * results through app_state.
 */
#include "shell/app_lifecycle.h"

#include <windows.h>
#include <commctrl.h>
#include <float.h>
#include <ole2.h>
#include <shellapi.h>

#include <exception>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/string_array.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/fs/config_store.h"
#include "foundation/fs/window_thread_calls.h"
#include "foundation/services/service_registry.h"
#include "foundation/services/startup_shutdown_hook.h"
#include "foundation/win32/modal_loop.h"
#include "shell/app_state.h"
#include "shell/command_line.h"
#include "shell/crash_handler.h"
#include "shell/debug_log.h"
#include "shell/hidden_window.h"
#include "shell/library_lifecycle.h"
#include "shell/language_switch.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"
#include "shell/message_loop.h"
#include "shell/playback_lifecycle.h"
#include "shell/profile_setup.h"
#include "shell/separator_window.h"
#include "shell/single_instance.h"
#include "shell/ui_shell_calls.h"
#include "shell/ui_start.h"

namespace {

startup_observer* g_observer = nullptr;

// Flushes denormals to zero and rounds to nearest. The mask limits the change to these two fields,
// so the other control bits keep their values. The setting belongs to the calling thread.
void set_floating_point_mode() {
    unsigned int current = 0;
    if (_controlfp_s(&current, _DN_FLUSH | _RC_NEAR, _MCW_DN | _MCW_RC) != 0) {
        throw kpl::exception_with_message("controlfp failed");
    }
}

void initialize_ole() {
    if (FAILED(OleInitialize(nullptr))) throw kpl::exception_with_message("OleInitialize() failure");
}

// The argument after "/lang", or 0 when the switch is missing or last. With {"vorn.exe", "/lang",
// "de"} `at` is 1 and args[2] is parsed; without "de", 1 + 1 >= 2 gives 0.
uint32_t language_from_switch(const kpl::string_array& args) {
    int at = find_switch(args, "lang");
    if (at < 0 || static_cast<uint32_t>(at) + 1 >= args.count()) return 0;
    return parse_language_id(args[static_cast<uint32_t>(at) + 1].c_str());
}

template <class Call>
void for_each_hook(Call call) {
    service_iterator it(startup_shutdown_hook::class_guid);
    service_ref hook;
    while (it.next(hook)) call(hook.as<startup_shutdown_hook>());
}

// Starts the program file again, as GetModuleFileNameW names it now, without arguments.
void restart_program() noexcept {
    kpl::wide_array path;
    // GetModuleFileNameW returns the full buffer size when it truncates, so only n < size proves a
    // complete path. A path of 300 characters fills the 256 buffer, then fits the 512 one.
    for (DWORD size = 256; size <= 32768; size *= 2) {
        path.set_count(size);
        DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
        if (n == 0) return;
        if (n < size) break;
    }
    ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW);
}

int app_main_body(void* instance) { return app_main(static_cast<HINSTANCE>(instance), GetCommandLineW()); }

}  // namespace

startup_observer* set_startup_observer(startup_observer* observer) noexcept {
    startup_observer* previous = g_observer;
    g_observer = observer;
    return previous;
}

int app_main(HINSTANCE instance, const wchar_t* command_line) {
    // The undo steps armed below capture this function's locals by reference, so both ways out
    // unwind before returning or rethrowing.
    startup_sequence steps(g_observer);
    kpl::string_array args;
    instance_record instance_window;
    bool loop_ran = false;
    int exit_code = 0;

    try {
        steps.run("command line", [&] {
            app_state.instance = instance;
            instance_window.command_line = kpl::utf8_string_from_utf16(command_line);
            args = split_command_line(instance_window.command_line.c_str());
        });
        steps.run("ole", [] { initialize_ole(); });
        steps.arm("ole", [] { OleUninitialize(); });
        // From this step on a start-up failure is logged without a message box under "/quiet".
        steps.run("quiet", [&] {
            app_state.quiet = find_switch(args, "quiet") >= 0;
            config_store::set_quiet(app_state.quiet);
        });
        steps.run("program path", [] { read_program_path(); });
        steps.run("portable markers", [] { read_portable_markers(); });
        steps.run("profile folder", [] { choose_profile_folder(); });
        steps.run("profile attributes", [] { read_profile_read_only(); });
        steps.run("crash filter", [] { SetUnhandledExceptionFilter(&crash_exception_filter); });
        steps.run("language", [&] { load_language_table(language_from_switch(args)); });
        // A second start ends here: the exception becomes exit code 0 in run_entry_guarded, before
        // the "running" file is touched.
        steps.run("single instance", [&] {
            if (!single_instance_acquire(instance_window)) {
                throw exception_shutdownrequest("Another instance is already running");
            }
        });
        steps.arm("single instance", [&] { single_instance_release(instance_window); });
        steps.run("running file", [] {
            create_running_file();
            InitCommonControls();
            register_separator_window_class();
        });
        steps.run("service registry", [] { service_registry::start(); });
        steps.arm("service registry", [] { service_registry::release_table(); });
        steps.run("hidden window", [] { hidden_window_create(); });
        // At shut-down this follows the undo of everything started later, so calls those parts
        // queued are still drained before the window goes. The second pass takes what is queued
        // during the first.
        steps.arm("hidden window", [] {
            main_thread_queue::drain(true);
            main_thread_queue::drain(true);
            hidden_window_destroy();
        });
        // The library first: what it begins on a worker (the first view's stored items) runs while playback
        // and the window start.
        steps.run("media library", [] { library_lifecycle::get()->startup(); });
        steps.arm("media library", [] { library_lifecycle::get()->unload(); });
        // Armed before playback starts, so a failing start_up() still shuts the play order down;
        // release_engine() is armed only after success.
        steps.arm("play order", [] { playback_lifecycle::get()->shut_down_play_order(); });
        steps.run("playback", [] { playback_lifecycle::get()->start_up(); });
        steps.arm("playback", [] { playback_lifecycle::get()->release_engine(); });
        steps.run("user interface", [&] {
            bool hide = find_switch(args, "hide") >= 0;
            // An exit accepted during the earlier steps keeps the interface from starting. The
            // undo below is armed regardless, so stop_user_interface() also runs when nothing was
            // started.
            if (!app_state.exit_requested && !app_state.quiet) {
                start_user_interface();
                if (hide && app_state.ui) app_state.ui->hide();
            }
        });
        steps.arm("user interface", [] {
            stop_user_interface();
            main_thread_queue::drain(true);
        });
        steps.run("own command line", [&] { process_own_command_line(instance_window); });
        steps.run("startup hooks", [] { for_each_hook([](startup_shutdown_hook* hook) { hook->on_start(); }); });
        // The window tests' positive control: a file call of the window thread made on purpose (nothing unless
        // the record is on and asked for it).
        window_thread_calls::call_on_purpose();
        steps.arm("startup hooks", [&] {
            playback_lifecycle::get()->stop_for_shutdown();
            // Read when the undo runs, not when it is armed. The state is saved only if the
            // message loop returned, not after a failed start or with "/quiet".
            if (loop_ran) service_registry::notify_shutdown(false);
            for_each_hook([](startup_shutdown_hook* hook) { hook->on_stop(); });
        });
        // Windows holds a process's current folder open; moving to the program folder lets go of
        // the one the program was started from.
        steps.run("current folder", [] {
            kpl::wide_array folder;
            kpl::utf8_to_wide_array(folder, app_state.program_folder.c_str());
            SetCurrentDirectoryW(folder.c_str());
        });
        if (!app_state.quiet) {
            steps.run("message loop", [&] { exit_code = run_message_loop(); });
            loop_ran = true;
        }
    } catch (...) {
        steps.unwind_after_failure();
        throw;
    }

    bool restart = false;
    // Without a loop, as with "/quiet", a restart request is ignored. The preferences dialog goes
    // first, while the services and windows it may use still exist.
    if (loop_ran) {
        ui_shell_calls::get()->destroy_preferences_if_open();
        restart = app_state.restart_requested;
    }
    app_state.shutting_down = true;
    // The restart waits for the undo steps, because the new process must find the single instance
    // released.
    try {
        steps.unwind();
    } catch (...) {
        if (restart) restart_program();
        throw;
    }
    if (restart) restart_program();
    return exit_code;
}

// The inner handlers adjust an exception and throw on; the outer ones then see the result, so a
// Win32 out-of-memory error reaches them as exception_out_of_resources. What neither outer handler
// takes goes on to app_entry.
int run_entry_guarded(int (*body)(void* context), void* context) {
    int result;
    try {
        try {
            result = body(context);
        } catch (exception_installdamaged&) {
            // The lock file stays open until the process ends.
            app_state.running_file_handle = INVALID_HANDLE_VALUE;
            // With the handle marked invalid, ~app_state_record() does not close the file.
            throw;
        } catch (exception_win32& e) {
            if (e.code() == ERROR_NOT_ENOUGH_MEMORY || e.code() == ERROR_OUTOFMEMORY) throw exception_out_of_resources();
            throw;
        }
    } catch (exception_shutdownrequest& e) {
        kpl::utf8_string_pow2 line("Exiting (");
        line << e.what() << ")";
        debug_log(line.c_str());
        return 0;
    } catch (exception_messagebox& e) {
        kpl::utf8_string_pow2 line("Initialization failure : ");
        line << e.what();
        debug_log(line.c_str());
        if (!app_state.quiet) {
            kpl::wide_array text;
            kpl::utf8_to_wide_array(text, e.what());
            modal_loop::scope loop;
            // No owner window: app_main has already undone its steps by now.
            MessageBoxW(nullptr, text.c_str(), L"Vorn encountered an error", MB_ICONERROR);
        }
        return -1;
    }
    debug_log_text("Terminated normally.\n");
    return result;
}

int app_entry(HINSTANCE instance) {
    try {
        SetErrorMode(SEM_FAILCRITICALERRORS);
        // Outside run_entry_guarded, so a failure here goes to the crash path, without the
        // start-up message box.
        set_floating_point_mode();
        return run_entry_guarded(&app_main_body, instance);
    } catch (...) {
        // Not a start-up control exception: the process ends abnormally, through the crash path.
        crash_from_callback();
    }
}
