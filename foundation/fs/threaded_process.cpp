#include "foundation/fs/threaded_process.h"

#include <commctrl.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/win32/ampersands.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/window_text.h"
#include "foundation/win32/popup_notice.h"
#include "resources/resource_ids.h"
#include "foundation/services/listener_dispatch_flag.h"

#ifndef PBS_MARQUEE
#define PBS_MARQUEE 0x08
#endif
#ifndef PBM_SETMARQUEE
#define PBM_SETMARQUEE (WM_USER + 10)
#endif

namespace {

constexpr UINT k_refresh_message = WM_APP;      // 0x8000
constexpr UINT k_done_message = WM_APP + 1;     // 0x8001
constexpr UINT k_show_message = WM_APP + 2;     // 0x8002
constexpr UINT k_close_message = WM_APP + 3;    // 0x8003
constexpr UINT_PTR k_refresh_timer = 4321;
constexpr UINT k_refresh_period_ms = 250;
constexpr DWORD k_show_delay_ms = 500;
// How long a closing dialog waits for its worker after the abort: a task between calls ends within it; one
// inside a call (a tag write on a share that stopped answering) is left to end on its own.
constexpr uint32_t k_worker_wait_ms = 50;
constexpr uint32_t k_ended_worker_wait_ms = 1000;

void assign_counted(kpl::utf8_string& out, const char* text, size_t length) {
    if (text == nullptr) {
        out.reset();
        return;
    }
    out.assign(text, length == size_t(-1) ? kpl::utf8_string::npos : static_cast<uint32_t>(length));
}

void report_failure_of(const char* title, const char* message) {
    kpl::utf8_string_pow2 caption;
    threaded_process::failure_caption(title, caption);
    try {
        popup_notice_show(message, caption.c_str());
    } catch (...) {
        // No popup service (start-up or shut-down): the failure still reaches on_done.
    }
}

// The end of a name-or-ordinal field (or a zero-terminated text) of a dialog template at `at`; 0 past `size`.
size_t skip_name_or_ordinal(const BYTE* data, size_t at, size_t size) {
    if (at + 2 > size) return 0;
    WORD first;
    std::memcpy(&first, data + at, 2);
    if (first == 0xFFFF) return at + 4 <= size ? at + 4 : 0;
    for (; at + 2 <= size; at += 2) {
        WORD unit;
        std::memcpy(&unit, data + at, 2);
        if (unit == 0) return at + 2;
    }
    return 0;
}

size_t align4(size_t at) { return (at + 3) & ~size_t(3); }

// The dialog resource's extended template without the items of the given control ids, in `out`; false (out
// unchanged) when the resource is missing, not an extended template or malformed. Each control the window
// thread makes costs it a round of server requests: a button the options hide is better never made.
bool template_without(int resource, const int* ids, size_t id_count, std::vector<DWORD>& out) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(5));  // RT_DIALOG
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const size_t size = SizeofResource(module, found);
    if (!data || size < 26) return false;
    WORD version, signature, count;
    DWORD style;
    std::memcpy(&version, data, 2);
    std::memcpy(&signature, data + 2, 2);
    std::memcpy(&style, data + 12, 4);
    std::memcpy(&count, data + 16, 2);
    if (version != 1 || signature != 0xFFFF) return false;
    size_t at = 26;                                        // the menu
    for (int field = 0; field < 3 && at; ++field) at = skip_name_or_ordinal(data, at, size);  // menu, class, title
    if (at && (style & (DS_SETFONT | DS_SHELLFONT))) at = skip_name_or_ordinal(data, at + 6, size);  // the font
    if (!at) return false;
    std::vector<BYTE> kept(data, data + at);
    WORD kept_count = 0;
    for (WORD item = 0; item < count; ++item) {
        const size_t start = align4(at);
        if (start + 24 > size) return false;
        DWORD id;
        std::memcpy(&id, data + start + 20, 4);
        size_t end = skip_name_or_ordinal(data, start + 24, size);  // the class
        if (end) end = skip_name_or_ordinal(data, end, size);         // the title
        if (!end || end + 2 > size) return false;
        WORD extra;
        std::memcpy(&extra, data + end, 2);
        end += 2 + extra;
        if (end > size) return false;
        at = end;
        bool drop = false;
        for (size_t i = 0; i < id_count; ++i) drop = drop || int(id) == ids[i];
        if (drop) continue;
        kept.resize(align4(kept.size()), 0);
        kept.insert(kept.end(), data + start, data + end);
        ++kept_count;
    }
    std::memcpy(kept.data() + 16, &kept_count, 2);
    out.assign((kept.size() + 3) / 4, 0);
    std::memcpy(out.data(), kept.data(), kept.size());
    return true;
}

// A task's reference carried to the main thread, dropped there when the queue has run it.
class main_thread_release final : public service_counted<main_thread_callback> {
public:
    explicit main_thread_release(service_ptr<threaded_process::task>&& task) : held(std::move(task)) {}
    void run() override { held.release(); }
    service_ptr<threaded_process::task> held;
};

// What the worker touches, held by the dialog and by the worker's thread: a dialog closed while its task sits
// inside a call leaves the worker to end on its own with this, its task and what it reported.
class progress_work final : public kpl::thread_work, public threaded_process::progress_sink {
public:
    progress_work(threaded_process::task* work, const char* title, size_t title_length) : task(work) {
        assign_counted(pending_title, title, title_length);
    }

    // The last holder is the worker's thread when the dialog went first (its owner closed while the task sat
    // in a call). Tasks belong to the main thread (their end unregisters them, tells windows): the reference
    // goes there through the queue, and the task's end runs on a later turn of the main loop. Where nothing
    // can be queued (no memory, the queue gone at the program's end) the reference is left unreleased rather
    // than dropped here.
    ~progress_work() override {
        if (!task || main_thread::is_current()) return;
        main_thread_release* call = nullptr;
        try {
            call = new main_thread_release(std::move(task));
            main_thread_queue::post(call);
        } catch (...) {
            task.detach();
            if (call) call->held.detach();
        }
        if (call) call->release();
    }

    // --- progress_sink, on the worker thread -----------------------------------------------------------------
    void set_progress(uint32_t value) override { bar = threaded_process::bar_percent(value); }
    void set_progress_secondary(uint32_t value) override { bar_second = threaded_process::bar_percent(value); }

    void set_item(const char* text, size_t length) override { set_pending_item(text, length, false); }
    void set_item_path(const char* location, size_t length) override { set_pending_item(location, length, true); }

    void set_title(const char* text, size_t length) override {
        if (abort.is_set()) return;
        {
            kpl::critical_section_scope scope(lock);
            assign_counted(pending_title, text, length);
        }
        post(k_refresh_message);
    }

    void force_update() override {
        if (abort.is_set()) return;
        post(k_refresh_message);
    }

    bool is_paused() override { return paused != 0; }

    bool wait_while_paused() override {
        while (paused) {
            if (!abort.wait_event(0.01)) return false;
        }
        return !abort.is_set();
    }

    void run() override {
        try {
            task->run(*this, abort);
        } catch (const ketrel_io::exception_aborted&) {
            run_aborted = true;
        } catch (const std::exception& e) {
            run_failed = true;
            report_failure(e.what());
        } catch (...) {
            run_failed = true;
            report_failure("Unknown exception");
        }
        worker_done = true;
        post(k_done_message);
    }

    // Main thread: the dialog that hears the worker's messages; null once it is gone.
    void set_window(HWND dialog) {
        kpl::critical_section_scope scope(lock);
        window = dialog;
    }

    // Set once; released by the destructor (on the main thread).
    service_ptr<threaded_process::task> task;
    kpl::waitable_flag abort;
    // The texts and the window, shared with the dialog.
    kpl::critical_section lock;
    kpl::utf8_string_pow2 pending_item;
    bool pending_is_path = false;
    kpl::utf8_string_pow2 pending_title;
    volatile int bar = 0, bar_second = 0;
    volatile bool paused = false;
    volatile bool worker_done = false;
    volatile bool run_failed = false;
    volatile bool run_aborted = false;

private:
    void set_pending_item(const char* text, size_t length, bool is_path) {
        if (abort.is_set()) return;
        kpl::critical_section_scope scope(lock);
        assign_counted(pending_item, text, length);
        pending_is_path = is_path;
    }

    void post(UINT message) {
        kpl::critical_section_scope scope(lock);
        if (window) PostMessageW(window, message, 0, 0);
    }

    void report_failure(const char* message) {
        kpl::utf8_string_pow2 title;
        {
            kpl::critical_section_scope scope(lock);
            title = pending_title;
        }
        report_failure_of(title.c_str(), message);
    }

    HWND window = nullptr;
};

class progress_dialog final : public dialog_object {
public:
    progress_dialog(threaded_process::task* work, uint32_t options, const char* title, size_t title_length,
                    bool modal)
        : m_work(std::make_shared<progress_work>(work, title, title_length)),
          m_options(threaded_process::effective_options(options)),
          m_modal(modal) {}

    ~progress_dialog() override {
        if (m_wait.handle()) DestroyWindow(m_wait.handle());
        stop_worker();
    }

    int resource() const { return threaded_process::dialog_resource(m_options); }

    // The modeless dialog, without the buttons its options leave hidden.
    void make_modeless(HWND parent) {
        int hidden[2];
        size_t hidden_count = 0;
        if (!(m_options & threaded_process::option_pause_button)) hidden[hidden_count++] = IDC_PROGRESS_PAUSE;
        if (!(m_options & threaded_process::option_minimize_button)) hidden[hidden_count++] = IDC_PROGRESS_MINIMIZE;
        std::vector<DWORD> made_from;
        if (hidden_count > 0 && template_without(resource(), hidden, hidden_count, made_from)) {
            create_modeless_indirect(parent, reinterpret_cast<const DLGTEMPLATE*>(made_from.data()));
        } else {
            create_modeless(parent, resource());
        }
    }
    void set_self_owned() { m_self_owned = true; }

    // A delayed window's run: the task starts now, its messages go to a message-only window, and the dialog is
    // made on the first refresh tick after the delay while the task still runs. Making the dialog (its
    // controls, its font) is most of what its showing costs the window thread; a read that ends first (most
    // of them) never pays it. Throws what on_start throws, or exception_win32 when nothing can be started.
    void start_waiting(HWND parent) {
        m_parent = parent;
        m_waiting = true;
        static window_class wait_class(L"Vorn:ProgressWait");
        if (!m_wait.create_window(HWND_MESSAGE, nullptr, "", 0, 0, 0, wait_class)) throw exception_win32(GetLastError());
        m_work->set_window(m_wait.handle());
        m_show_start = GetTickCount();
        SetTimer(m_wait.handle(), k_refresh_timer, k_refresh_period_ms, nullptr);
        try {
            m_work->task->on_start(nullptr);
        } catch (...) {
            m_skip_run = true;
            forsake_waiting();
            throw;
        }
        try {
            start_worker();
        } catch (...) {
            forsake_waiting();
            throw;
        }
    }

    // --- dialog ---------------------------------------------------------------------------------------------
    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
        switch (message) {
            case WM_INITDIALOG:
                result = open(dialog);
                return true;
            case WM_TIMER:
                if (wparam != k_refresh_timer) return false;
                refresh(dialog);
                return true;
            case k_refresh_message:
                refresh(dialog);
                return true;
            case k_done_message:
                done(dialog);
                return true;
            case k_show_message:
                show(dialog);
                return true;
            case k_close_message:
                if (!m_window_destroyed) DestroyWindow(dialog);
                return true;
            case WM_COMMAND:
                command(dialog, LOWORD(wparam));
                return true;
            case WM_DESTROY:
                KillTimer(dialog, k_refresh_timer);
                m_window_destroyed = true;
                stop_worker();
                return false;
            default:
                return false;
        }
    }

    bool completed() const { return m_completed; }

private:
    void on_final_message(HWND) override {
        if (m_self_owned) delete this;
    }

    LRESULT open(HWND dialog) {
        m_dialog = dialog;
        m_work->set_window(dialog);
        HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
        if (m_options & threaded_process::option_progress_bar) {
            SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            SendMessageW(bar, PBM_SETPOS, 0, 0);
            // A dialog made after the delay shows what the running task has reported so far.
            if (!m_waiting) m_work->bar = m_work->bar_second = 0;
            m_bar_sent = m_bar_second_sent = 0;
        } else {
            SetWindowLongW(bar, GWL_STYLE, GetWindowLongW(bar, GWL_STYLE) | PBS_MARQUEE);
            SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
        }
        if (HWND second = GetDlgItem(dialog, IDC_PROGRESS_BAR_SECOND)) {
            if (m_options & threaded_process::option_second_progress_bar) {
                SendMessageW(second, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            } else {
                EnableWindow(second, FALSE);
            }
        }
        // A modeless dialog is made without the buttons its options leave out; a modal one hides them.
        if (!(m_options & threaded_process::option_pause_button) && m_modal)
            ShowWindow(GetDlgItem(dialog, IDC_PROGRESS_PAUSE), SW_HIDE);
        if (!(m_options & threaded_process::option_item_text)) {
            EnableWindow(GetDlgItem(dialog, IDC_PROGRESS_ITEM), FALSE);
            EnableWindow(GetDlgItem(dialog, IDC_PROGRESS_ITEM_LABEL), FALSE);
        }
        if (!(m_options & threaded_process::option_minimize_button) && m_modal)
            ShowWindow(GetDlgItem(dialog, IDC_PROGRESS_MINIMIZE), SW_HIDE);
        if (!(m_options & threaded_process::option_abort_button)) {
            EnableWindow(GetDlgItem(dialog, IDC_PROGRESS_ABORT), FALSE);
            SetWindowLongW(dialog, GWL_STYLE, GetWindowLongW(dialog, GWL_STYLE) & ~WS_SYSMENU);
        }
        {
            kpl::critical_section_scope lock(m_work->lock);
            m_shown_title = m_work->pending_title;
        }
        window_set_text(dialog, m_shown_title);
        SetTimer(dialog, k_refresh_timer, k_refresh_period_ms, nullptr);

        if (m_waiting) {
            // Made after the delay: the task runs already. An end it reported to the waiting window before the
            // window changed is reported again here (done runs once).
            if (m_work->worker_done) PostMessageW(dialog, k_done_message, 0, 0);
            PostMessageW(dialog, k_show_message, 0, 0);
            return FALSE;
        }
        try {
            m_work->task->on_start(dialog);
        } catch (...) {
            // The worker never runs.
            m_skip_run = true;
            throw;
        }
        start_worker();

        if (m_modal) {
            ShowWindow(dialog, SW_SHOWNA);
            return (m_options & threaded_process::option_no_activate) ? FALSE : TRUE;
        }
        // A modeless window is shown by a handler of its own: its showing (the window's mapping, its
        // activation, the owner's losing it) costs about half as much as its making, and the caller's handler
        // (a click on Apply) should not carry both.
        PostMessageW(dialog, k_show_message, 0, 0);
        return FALSE;
    }

    void start_worker() {
        try {
            m_thread.start(m_work, (m_options & threaded_process::option_time_critical_thread)
                                       ? THREAD_PRIORITY_TIME_CRITICAL
                                       : THREAD_PRIORITY_NORMAL);
        } catch (kpl::thread::exception_creation&) {
            m_skip_run = true;
            throw exception_win32(GetLastError());
        }
    }

    // The waiting window's messages, until the dialog is made or the task has ended.
    void wait_message(UINT message) {
        if (message == k_done_message) {
            if (!owner_gone()) done(nullptr);
            forsake_waiting();
            return;
        }
        if (message != WM_TIMER) return;
        if (owner_gone()) {
            // As a dialog goes with its owner: the task is aborted and gets no on_done.
            forsake_waiting();
            return;
        }
        if (m_work->worker_done || GetTickCount() - m_show_start <= k_show_delay_ms) return;
        KillTimer(m_wait.handle(), k_refresh_timer);
        // A dialog that fails while being made is destroyed inside create_modeless: this object stays.
        m_self_owned = false;
        try {
            make_modeless(m_parent);
        } catch (...) {
            m_self_owned = true;
            // No dialog: the task runs on unseen and reports its end here, unless the failed dialog's
            // destruction has stopped it.
            if (m_window_destroyed) forsake_waiting();
            return;
        }
        m_self_owned = true;
        // The dialog hears the task from now on (open gave it the worker's messages).
        m_keep_after_wait = true;
        DestroyWindow(m_wait.handle());
    }

    bool owner_gone() const { return m_parent != nullptr && !IsWindow(m_parent); }

    // The waiting window goes; with no dialog made, this object goes with it.
    void forsake_waiting() {
        if (!m_wait.handle()) return;
        if (!m_dialog) m_work->set_window(nullptr);
        DestroyWindow(m_wait.handle());
    }

    void wait_final() {
        if (m_keep_after_wait || !m_self_owned) return;
        stop_worker();
        delete this;
    }

    // The modeless window's showing, as a dialog returning TRUE from WM_INITDIALOG would be shown: the focus on
    // its first control unless it takes no focus.
    void show(HWND dialog) {
        if (m_done_handled || m_window_destroyed || IsWindowVisible(dialog)) return;
        if (m_waiting) refresh(dialog);  // the task's reports so far, before the window is seen
        ShowWindow(dialog, SW_SHOWNA);
        if (!(m_options & threaded_process::option_no_activate)) {
            if (HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE)) SetFocus(first);
        }
    }

    void refresh(HWND dialog) {
        bool title_changed = false;
        bool item_changed = false;
        bool path_flag_changed = false;
        {
            kpl::critical_section_scope lock(m_work->lock);
            if ((m_options & threaded_process::option_item_text) &&
                (!m_work->pending_item.equals(m_shown_item) || m_work->pending_is_path != m_shown_is_path)) {
                path_flag_changed = m_work->pending_is_path != m_shown_is_path;
                m_shown_item = m_work->pending_item;
                m_shown_is_path = m_work->pending_is_path;
                item_changed = true;
            }
            if (!m_work->pending_title.equals(m_shown_title)) {
                m_shown_title = m_work->pending_title;
                title_changed = true;
            }
        }
        if (item_changed) {
            HWND line = GetDlgItem(dialog, IDC_PROGRESS_ITEM);
            if (path_flag_changed) {
                SetWindowTextW(line, L"");
                LONG style = GetWindowLongW(line, GWL_STYLE);
                style = m_shown_is_path ? (style | SS_PATHELLIPSIS) : (style & ~SS_PATHELLIPSIS);
                SetWindowLongW(line, GWL_STYLE, style);
            }
            kpl::utf8_string_pow2 shown;
            if (m_shown_is_path) {
                file_system_display_path(m_shown_item.c_str(), shown);
            } else {
                shown = m_shown_item;
            }
            kpl::utf8_string_pow2 escaped;
            escape_ampersands(shown.c_str(), escaped);
            window_set_text(line, escaped);
        }
        if (title_changed) window_set_text(dialog, m_shown_title);
        if (m_options & threaded_process::option_progress_bar) {
            const int value = m_work->bar;
            if (value != m_bar_sent) {
                m_bar_sent = value;
                SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, value, 0);
            }
        }
        if (m_options & threaded_process::option_second_progress_bar) {
            const int value = m_work->bar_second;
            if (value != m_bar_second_sent) {
                m_bar_second_sent = value;
                SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR_SECOND, PBM_SETPOS, value, 0);
            }
        }
    }

    void command(HWND dialog, int id) {
        switch (id) {
            case IDC_PROGRESS_PAUSE:
                if (m_options & threaded_process::option_pause_button)
                    m_work->paused = SendDlgItemMessageW(dialog, IDC_PROGRESS_PAUSE, BM_GETCHECK, 0, 0) == BST_CHECKED;
                break;
            case IDC_PROGRESS_ABORT:
                if (m_options & threaded_process::option_abort_button) {
                    m_user_aborted = true;
                    m_work->abort.set();
                }
                break;
            case IDC_PROGRESS_MINIMIZE:
                if (m_options & threaded_process::option_minimize_button) {
                    if (HWND parent = GetParent(dialog)) ShowWindow(parent, SW_SHOWMINIMIZED);
                }
                break;
            default:
                break;
        }
    }

    void done(HWND dialog) {
        if (!m_work->worker_done || m_done_handled || m_skip_run) return;
        m_done_handled = true;
        m_completed = !m_user_aborted && !m_work->run_failed && !m_work->run_aborted;
        // The task has returned: what is left of the worker is its thread's end.
        stop_worker(k_ended_worker_wait_ms);
        service_ptr<threaded_process::task> task = m_work->task;
        task->on_done(dialog, !m_completed);
        if (!dialog) return;
        if (m_modal) {
            EndDialog(dialog, m_completed ? 1 : 2);
        } else if (!m_window_destroyed) {
            // The window goes in a handler of its own: its destruction (the owner activated again, what it
            // covered painted) costs about as much as what on_done does with the task's results.
            if (!PostMessageW(dialog, k_close_message, 0, 0)) DestroyWindow(dialog);
        }
    }

    // Aborts the task and waits for the worker within a bound; one that is still inside a call is left, and
    // its messages no longer reach this dialog.
    void stop_worker(uint32_t wait_ms = k_worker_wait_ms) {
        if (m_window_destroyed) m_work->set_window(nullptr);
        if (!m_thread.is_started()) return;
        m_work->abort.set();
        if (!m_thread.wait_within(wait_ms)) m_work->set_window(nullptr);
    }

    const std::shared_ptr<progress_work> m_work;
    kpl::leavable_thread m_thread;
    const uint32_t m_options;
    const bool m_modal;
    kpl::utf8_string_pow2 m_shown_item;
    bool m_shown_is_path = false;
    kpl::utf8_string_pow2 m_shown_title;
    int m_bar_sent = -1, m_bar_second_sent = -1;
    bool m_skip_run = false;
    bool m_user_aborted = false;
    bool m_completed = false;
    DWORD m_show_start = 0;
    // A delayed window's run: the owner, the waiting window and the dialog once made.
    HWND m_parent = nullptr;
    HWND m_dialog = nullptr;
    bool m_waiting = false;
    bool m_keep_after_wait = false;

    class wait_window final : public window_object {
    public:
        explicit wait_window(progress_dialog& owner) : m_owner(owner) {}
        bool process_message(HWND, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
            if ((message == WM_TIMER && wparam == k_refresh_timer) || message == k_done_message) {
                m_owner.wait_message(message);
                result = 0;
                return true;
            }
            return false;
        }

    private:
        void on_final_message(HWND) override { m_owner.wait_final(); }
        progress_dialog& m_owner;
    };
    wait_window m_wait{*this};
    bool m_done_handled = false;
    bool m_window_destroyed = false;
    bool m_self_owned = false;
};

class threaded_process_service final : public service_static<threaded_process> {
public:
    bool run_modal(task* work, uint32_t options, HWND parent, const char* title, size_t title_length) override {
        debug_output(
            "threaded_process::run_modal() called - this is bad for multiple reasons, consider using non-blocking "
            "version of whatever API you've called instead.\n");
        kpl::dynamic_assert(work != nullptr);
        assert_not_in_playback_callback();
        progress_dialog dialog(work, options, title, title_length, true);
        const INT_PTR code = dialog.run_modal(parent, dialog.resource());
        return code == 1;
    }

    bool run_nonblocking(task* work, uint32_t options, HWND parent, const char* title, size_t title_length) override {
        kpl::dynamic_assert(work != nullptr);
        main_thread::assert_current();
        progress_dialog* dialog = new progress_dialog(work, options, title, title_length, false);
        try {
            if (effective_options(options) & option_delayed_window) {
                dialog->start_waiting(parent);
            } else {
                dialog->make_modeless(parent);
            }
        } catch (...) {
            delete dialog;
            throw;
        }
        dialog->set_self_owned();
        return true;
    }
};

service_factory_single<threaded_process_service, threaded_process> g_threaded_process;

}  // namespace

uint32_t threaded_process::effective_options(uint32_t options) {
    if (options & option_second_progress_bar) options |= option_progress_bar;
    if (options & option_delayed_window) options |= option_no_activate;
    return options;
}

int threaded_process::dialog_resource(uint32_t options) {
    options = effective_options(options);
    if (options & option_second_progress_bar) return IDD_PROGRESS_TWO_BARS;
    if (options & option_item_text) return IDD_PROGRESS_ITEM;
    return IDD_PROGRESS;
}

int threaded_process::bar_percent(uint32_t value) {
    if (value > 5000) value = 5000;
    return static_cast<int>(value * 100 / 5000);
}

void threaded_process::failure_caption(const char* title, kpl::utf8_string& out) {
    out = "Unhandled exception in \"";
    out << (title ? title : "") << "\"";
}
