// The threaded process: options and their implications, the delayed window, progress and item texts,
// pause and abort, and a dialog closed while its task sits in a call (the task then released on the main thread). (A failed task and its popup notice are tested with the popup notices, in the playback tests.)
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "foundation/fs/threaded_process.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/tasks/win32_event.h"
#include "foundation/win32/window_text.h"
#include "resources/resource_ids.h"
#include "tests/support/gui_support.h"

namespace {

// A task driven by the test: it reports what it was told to and waits for `release` before it ends.
class scripted_task final : public service_counted<threaded_process::task> {
public:
    // Where the destructor notes the thread it ran on (a task ends on the main thread: its end unregisters it
    // and tells windows).
    explicit scripted_task(volatile DWORD* destroyed_on = nullptr) : m_destroyed_on(destroyed_on) {
        release_run.create();
        running.create();
        item_set_after_abort.create();
        item_checked.create();
    }

    // What run does.
    const char* item = nullptr;
    bool item_is_path = false;
    uint32_t progress = 0;
    bool wait_for_release = false;
    bool honour_pause = false;
    bool hold_after_abort = false;
    bool ignore_abort = false;  // the wait for release_run goes on after an abort

    // What happened.
    HWND start_window = nullptr;
    HWND done_window = nullptr;
    bool done = false;
    bool done_aborted = false;
    int done_calls = 0;
    volatile bool saw_pause = false;
    volatile bool run_returned = false;
    volatile DWORD returned_at = 0;  // GetTickCount when run returned
    // Set once run has given an item after the abort; run then waits for item_checked.
    win32_event release_run, running, item_set_after_abort, item_checked;

    void on_start(HWND dialog) override { start_window = dialog; }

    void run(threaded_process::progress_sink& sink, const abort_signal& abort) override {
        if (item) {
            if (item_is_path) {
                sink.set_item_path(item);
            } else {
                sink.set_item(item);
            }
        }
        sink.set_progress(progress);
        sink.force_update();
        running.set();
        if (honour_pause) {
            while (!sink.is_paused() && !abort.is_set()) Sleep(5);
            saw_pause = sink.is_paused();
            sink.wait_while_paused();
        }
        if (wait_for_release) {
            HANDLE events[2] = {release_run.get(), abort.get_event()};
            WaitForMultipleObjects(ignore_abort ? 1 : 2, events, FALSE, 30000);
        }
        if (abort.is_set() && hold_after_abort) {
            sink.set_item("after abort");
            sink.force_update();
            item_set_after_abort.set();
            item_checked.wait(30.0);
        }
        returned_at = GetTickCount();
        run_returned = true;
    }

    void on_done(HWND dialog, bool aborted) override {
        done = true;
        done_window = dialog;
        done_aborted = aborted;
        ++done_calls;
    }

private:
    ~scripted_task() override {
        if (m_destroyed_on) *m_destroyed_on = GetCurrentThreadId();
    }
    volatile DWORD* const m_destroyed_on;
};

service_ptr<threaded_process> progress_service() {
    service_ptr<threaded_process> service;
    service_class::get_single(service);
    return service;
}

struct title_search {
    const wchar_t* title;
    HWND found;
};

// Each window of the thread until one bears the title (a plain function: the 32-bit system calls it with its own
// calling convention, which a lambda cannot take).
BOOL CALLBACK find_titled(HWND window, LPARAM context) {
    auto* s = reinterpret_cast<title_search*>(context);
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    if (wcscmp(text, s->title) != 0) return TRUE;
    s->found = window;
    return FALSE;
}

// The progress dialog of that title on this thread, made and shown or not.
HWND progress_window(const wchar_t* title) {
    title_search s = {title, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &find_titled, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::string item_text(HWND dialog) {
    kpl::utf8_string_pow2 text;
    dialog_item_get_text(dialog, IDC_PROGRESS_ITEM, text);
    return text.c_str();
}

// Runs the task, which waits for its release_run, under a progress dialog made at once (no delay, no owner),
// and waits until the dialog shows. The caller's registry scope stands for the run.
HWND run_until_shown(scripted_task* task, uint32_t options, const char* title) {
    task->wait_for_release = true;
    CHECK(progress_service()->run_nonblocking(task, options, nullptr, title));
    HWND dialog = task->start_window;
    REQUIRE(dialog != nullptr);
    CHECK(gui_test::pump_until([&] { return IsWindowVisible(dialog) != FALSE; }, 3.0));
    return dialog;
}

}  // namespace

TEST_CASE("threaded process options imply others and choose the dialog") {
    struct row {
        uint32_t options, effective;
        int resource;
    };
    const row rows[] = {
        {0, 0, IDD_PROGRESS},
        {0x8, 0xC, IDD_PROGRESS_TWO_BARS},
        {0x10, 0x10, IDD_PROGRESS_ITEM},
        {0x18, 0x1C, IDD_PROGRESS_TWO_BARS},
        {0x80, 0x180, IDD_PROGRESS},
        {0x1 | 0x4 | 0x10 | 0x80, 0x195, IDD_PROGRESS_ITEM},
    };
    for (const row& r : rows) {
        INFO("options " << r.options);
        CHECK(threaded_process::effective_options(r.options) == r.effective);
        CHECK(threaded_process::dialog_resource(r.options) == r.resource);
    }
    const uint32_t values[][2] = {{0, 0}, {49, 0}, {50, 1}, {2500, 50}, {4999, 99}, {5000, 100}, {9000, 100}};
    for (const auto& v : values) CHECK(threaded_process::bar_percent(v[0]) == int(v[1]));
    kpl::utf8_string_pow2 caption;
    threaded_process::failure_caption("Updating Files", caption);
    CHECK(std::string(caption.c_str()) == "Unhandled exception in \"Updating Files\"");
}

TEST_CASE("a delayed progress dialog appears after its delay, shows progress and items, pauses and aborts") {
    gui_test::registry_scope registry;
    scripted_task* task = new scripted_task;
    task->item = "file://C:\\Music\\Rock & Roll.flac";
    task->item_is_path = true;
    task->progress = 2500;
    task->honour_pause = true;
    task->wait_for_release = true;
    task->hold_after_abort = true;
    const uint32_t options = threaded_process::option_abort_button | threaded_process::option_progress_bar |
                             threaded_process::option_item_text | threaded_process::option_pause_button |
                             threaded_process::option_delayed_window;
    const DWORD created = GetTickCount();
    CHECK(progress_service()->run_nonblocking(task, options, nullptr, "Updating Files"));
    CHECK(task->start_window == nullptr);  // no window is made for the first 500 ms
    CHECK(progress_window(L"Updating Files") == nullptr);
    CHECK(task->running.wait(5.0));
    gui_test::pump_for(0.3);
    // Still none, unless a loaded machine took the 500 ms already (the task's thread can be slow to start).
    if (GetTickCount() - created < 450) CHECK(progress_window(L"Updating Files") == nullptr);
    HWND dialog = nullptr;
    CHECK(gui_test::pump_until([&] { return (dialog = progress_window(L"Updating Files")) != nullptr; }, 3.0));
    REQUIRE(dialog != nullptr);
    CHECK(gui_test::pump_until([&] { return IsWindowVisible(dialog) != FALSE; }, 3.0));
    CHECK(GetActiveWindow() != dialog);  // the delay implies no activation
    CHECK(gui_test::pump_until([&] { return SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0) == 50; }));
    CHECK(gui_test::pump_until([&] { return item_text(dialog) == "C:\\Music\\Rock && Roll.flac"; }));
    CHECK(IsWindowEnabled(GetDlgItem(dialog, IDC_PROGRESS_ABORT)));
    gui_test::scenario_step("progress-shown");

    // Pause: the task sees the button's state.
    SendDlgItemMessageW(dialog, IDC_PROGRESS_PAUSE, BM_CLICK, 0, 0);
    CHECK(gui_test::pump_until([&] { return task->saw_pause; }));
    gui_test::scenario_step("progress-paused");

    // Abort: an item given afterwards is not shown (the dialog still stands, refreshing, while run waits);
    // on_done says aborted even though run itself ended normally.
    SendDlgItemMessageW(dialog, IDC_PROGRESS_ABORT, BM_CLICK, 0, 0);
    CHECK(gui_test::pump_until([&] { return task->item_set_after_abort.wait(0); }));
    gui_test::pump_for(0.6);  // more than two refresh periods
    REQUIRE(IsWindow(dialog));
    CHECK(item_text(dialog) == "C:\\Music\\Rock && Roll.flac");
    task->item_checked.set();
    CHECK(gui_test::pump_until([&] { return task->done; }));
    CHECK(task->done_aborted);
    CHECK(task->done_window == dialog);
    CHECK(gui_test::pump_until([&] { return !IsWindow(dialog); }));
    CHECK(task->done_calls == 1);
}

TEST_CASE("a delayed progress dialog is made only once its delay has passed while its task runs, and not for a gone owner") {
    const struct {
        const char* name;
        bool task_ends_first;  // released before the delay has passed
        bool owner_goes;       // the owner is destroyed before the delay has passed
    } cases[] = {
        {"task ends within the delay", true, false},
        {"task outlasts the delay", false, false},
        {"owner gone within the delay", false, true},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        gui_test::registry_scope registry;
        HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        REQUIRE(owner != nullptr);
        scripted_task* task = new scripted_task;
        service_ptr<threaded_process::task> held(task);
        task->wait_for_release = true;
        const DWORD created = GetTickCount();
        CHECK(progress_service()->run_nonblocking(task, threaded_process::option_delayed_window, owner, "Quick"));
        CHECK(task->start_window == nullptr);
        REQUIRE(task->running.wait(10.0));
        if (c.task_ends_first) task->release_run.set();
        if (c.owner_goes) DestroyWindow(owner);
        HWND made = nullptr;
        if (c.task_ends_first) {
            CHECK(gui_test::pump_until([&] {
                made = made ? made : progress_window(L"Quick");
                return task->done;
            }));
            gui_test::pump_for(0.7);  // past the delay: the ended task's window is never made
            CHECK_FALSE(task->done_aborted);
            // Unless a loaded machine let the delay pass before the task ended; its window is then gone.
            if (task->returned_at - created >= 450) {
                CHECK(gui_test::pump_until([&] { return made == nullptr || !IsWindow(made); }));
                made = nullptr;
            }
            CHECK(task->done_window == made);
        } else if (c.owner_goes) {
            // The task is aborted as the dialog's going with its owner would abort it, and hears no on_done.
            CHECK(gui_test::pump_until([&] { return task->run_returned; }));
            gui_test::pump_for(0.7);
            made = progress_window(L"Quick");
            CHECK_FALSE(task->done);
        } else {
            CHECK(gui_test::pump_until([&] { return (made = progress_window(L"Quick")) != nullptr; }));
            CHECK(gui_test::pump_until([&] { return IsWindowVisible(made) != FALSE; }));
            CHECK(GetParent(made) == owner);
            CHECK_FALSE(task->done);
            task->release_run.set();
            CHECK(gui_test::pump_until([&] { return task->done; }));
            CHECK(task->done_window == made);
            CHECK_FALSE(task->done_aborted);
            CHECK(gui_test::pump_until([&] { return !IsWindow(made); }));
            made = nullptr;
        }
        CHECK(made == nullptr);
        CHECK(task->done_calls == (c.owner_goes ? 0 : 1));
        if (IsWindow(owner)) DestroyWindow(owner);
    }
}

TEST_CASE("a progress dialog without the delay shows at once, with the focus on Abort unless it takes none") {
    const struct {
        uint32_t options;
        bool takes_focus;
    } cases[] = {
        {threaded_process::option_abort_button | threaded_process::option_progress_bar, true},
        {threaded_process::option_abort_button | threaded_process::option_no_activate, false},
    };
    for (const auto& c : cases) {
        CAPTURE(c.options);
        gui_test::registry_scope registry;
        scripted_task* task = new scripted_task;
        HWND dialog = run_until_shown(task, c.options, "Updating Files");
        HWND abort_button = GetDlgItem(dialog, IDC_PROGRESS_ABORT);
        if (c.takes_focus) {
            CHECK(GetFocus() == abort_button);
        } else {
            CHECK(GetFocus() != abort_button);
            CHECK(GetActiveWindow() != dialog);
        }
        CHECK_FALSE(task->done);
        task->release_run.set();
        CHECK(gui_test::pump_until([&] { return task->done; }));
        CHECK_FALSE(task->done_aborted);
        CHECK(gui_test::pump_until([&] { return !IsWindow(dialog); }));
    }
}

TEST_CASE("a progress dialog holds the controls its options ask for, laid out as its resource places them") {
    using tp = threaded_process;
    const struct {
        uint32_t options;
        int abort_top;  // the Abort button's top in dialog units: below the item line and each bar
        bool item_line, second_bar, pause, minimize;
    } cases[] = {
        {tp::option_abort_button | tp::option_progress_bar, 31, false, false, false, false},
        {tp::option_abort_button | tp::option_item_text | tp::option_pause_button, 47, true, false, true, false},
        {tp::option_abort_button | tp::option_second_progress_bar | tp::option_minimize_button, 63, true, true, false, true},
        {tp::option_abort_button | tp::option_item_text | tp::option_pause_button | tp::option_minimize_button, 47, true,
         false, true, true},
    };
    for (const auto& c : cases) {
        CAPTURE(c.options);
        gui_test::registry_scope registry;
        scripted_task* task = new scripted_task;
        HWND dialog = run_until_shown(task, c.options, "Laid out");
        auto shown = [&](int id) {
            HWND control = GetDlgItem(dialog, id);
            return control != nullptr && IsWindowVisible(control) != FALSE;
        };
        CHECK(shown(IDC_PROGRESS_BAR));
        CHECK(shown(IDC_PROGRESS_ITEM_LABEL) == c.item_line);
        CHECK(shown(IDC_PROGRESS_ABORT));
        CHECK(shown(IDC_PROGRESS_BAR_SECOND) == c.second_bar);
        CHECK(shown(IDC_PROGRESS_PAUSE) == c.pause);
        CHECK(shown(IDC_PROGRESS_MINIMIZE) == c.minimize);
        RECT expected = {213, c.abort_top, 213 + 50, c.abort_top + 14};
        MapDialogRect(dialog, &expected);
        RECT abort_rect;
        GetWindowRect(GetDlgItem(dialog, IDC_PROGRESS_ABORT), &abort_rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&abort_rect), 2);
        INFO("Abort at " << abort_rect.left << "," << abort_rect.top << " expected " << expected.left << ","
                         << expected.top);
        CHECK(abort_rect.left == expected.left);
        CHECK(abort_rect.top == expected.top);
        // The Abort button still aborts.
        SendDlgItemMessageW(dialog, IDC_PROGRESS_ABORT, BM_CLICK, 0, 0);
        CHECK(gui_test::pump_until([&] { return task->done; }));
        CHECK(task->done_aborted);
        CHECK(gui_test::pump_until([&] { return !IsWindow(dialog); }));
    }
}

TEST_CASE("without the abort option the Abort button is disabled and the window menu gone") {
    gui_test::registry_scope registry;
    scripted_task* task = new scripted_task;
    HWND dialog = run_until_shown(task, threaded_process::option_progress_bar, "No abort");
    CHECK_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_PROGRESS_ABORT)));
    CHECK((GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) == 0);
    CHECK_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_PROGRESS_PAUSE)));
    SendMessageW(dialog, WM_COMMAND, IDC_PROGRESS_ABORT, 0);  // refused without the option
    gui_test::pump_for(0.1);
    CHECK_FALSE(task->done);
    task->release_run.set();
    CHECK(gui_test::pump_until([&] { return task->done; }));
    CHECK_FALSE(task->done_aborted);
}

TEST_CASE("a progress dialog closed while its task sits in a call closes at once; the task ends on its own") {
    // The task's run ignores the abort, as a write waiting on a share that stopped answering does; it gives up
    // after 30 s, so a dialog that waits for it without a bound shows as a close that took until then.
    gui_test::registry_scope registry;
    scripted_task* task = new scripted_task;
    service_ptr<threaded_process::task> held(task);
    task->item = "in a call";
    task->ignore_abort = true;
    HWND dialog =
        run_until_shown(task, threaded_process::option_abort_button | threaded_process::option_item_text, "Held");
    REQUIRE(task->running.wait(10.0));
    DestroyWindow(dialog);
    CHECK_FALSE(IsWindow(dialog));
    CHECK_FALSE(task->run_returned);
    CHECK(kpl::leavable_thread::left_running() == 1);
    task->release_run.set();
    CHECK(gui_test::pump_until([&] { return kpl::leavable_thread::left_running() == 0; }));
    CHECK(task->run_returned);
    gui_test::pump_for(0.1);
    CHECK_FALSE(task->done);  // the dialog is gone: no on_done
}

TEST_CASE("a task left by its closed dialog is released on the main thread when its worker drops it last") {
    // The worker holds the only reference once the dialog is gone and the caller has let go: the task's end
    // must still come on the main thread, on a drain of its queue (as the program's hidden window does).
    gui_test::registry_scope registry;
    volatile DWORD destroyed_on = 0;
    scripted_task* task = new scripted_task(&destroyed_on);
    task->ignore_abort = true;
    HWND dialog = run_until_shown(task, threaded_process::option_abort_button, "Left");
    REQUIRE(task->running.wait(10.0));
    DestroyWindow(dialog);
    REQUIRE(kpl::leavable_thread::left_running() == 1);
    task->release();  // the caller's reference: the worker's is the last one
    task->release_run.set();  // the worker still holds the task while it waits
    CHECK(gui_test::pump_until([&] { return kpl::leavable_thread::left_running() == 0; }));
    CHECK(gui_test::pump_until([&] {
        main_thread_queue::drain(true);
        return destroyed_on != 0;
    }));
    CHECK(destroyed_on == GetCurrentThreadId());
}
