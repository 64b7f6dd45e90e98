// The directory monitor: one folder watched and read on a thread of its own, its snapshot kept, and the
// service that makes monitors. The class and what its parts share are in directory_monitor_parts.h; the
// environment the program runs monitors in is in monitor_environment.cpp.
#include "library/directory_monitor.h"

#include <windows.h>

#include <exception>
#include <memory>
#include <string>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/ref_list.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/device_removal.h"
#include "library/directory_monitor_parts.h"

using namespace directory_monitor_parts;

namespace {

// How long the main thread waits for a stopped monitor thread: one between files or waiting for changes ends
// within milliseconds; one inside a call on a drive or share that does not answer is left to end on its own.
constexpr DWORD stop_wait_ms = 250;

bool is_notification_unsupported(uint32_t code) {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_TOO_MANY_CMDS;
}

class change_notification final : public service_counted<main_thread_callback> {
public:
    explicit change_notification(callback_holder* holder) : m_holder(holder) {}
    library_track_array added, removed;

    void run() override {
        try {
            folder_monitor_callback* callback = m_holder->get();
            if (!callback) return;
            if (removed.count()) callback->on_items_removed(removed);
            if (added.count()) callback->on_items_added(added);
        } catch (const std::exception&) {
        }
    }

private:
    service_ptr<callback_holder> m_holder;
};

}  // namespace

namespace directory_monitor_parts {

monitor::monitor(folder_monitor_callback* callback, const char* root, monitor_environment& environment)
    : m_holder(new callback_holder(callback)), m_root(root), m_environment(environment), m_snapshot(*this),
      m_runner() {
    m_holder->release();  // the service_ptr holds the one reference
}

monitor::~monitor() {
    stop(false);
    close_directory();
    // Only a monitor that opened its folder can be registered: one made and dropped on another thread (a
    // stored state that could not be read) goes without touching the registry, the main thread's.
    if (m_registered) device_removal::forget(this);
    m_holder->clear();
}

void monitor::save_state(byte_sink& out, const abort_signal& abort) { m_snapshot.save(out, abort); }

void monitor::set_flags(uint32_t flags) {
    stop();
    m_flags = flags;
    start();
}

void monitor::load(file_stream& stored, library_track_list& initial) {
    m_pending.clear();
    snapshot_batch batch(*this, main_thread::is_current());
    m_snapshot.load(batch, stored, initial);
}

// One start of the thread. The threads of one monitor run one after the other: a thread started while
// a left one still runs waits for it.
class monitor::run_start final : public kpl::thread_work {
public:
    run_start(monitor& owner, LONG id) : m_owner(owner), m_id(id) {}
    ~run_start() override {
        if (!m_keep) return;
        // The last reference may go here: on the main thread, where a monitor goes.
        if (main_thread::is_current()) {
            m_keep.release();
            return;
        }
        try {
            service_ptr<main_thread_callback> note;
            note.assign(new release_on_main(std::move(m_keep)));
            note->release();
            main_thread_queue::post(note.get());
        } catch (...) {
        }
    }
    void run() override { m_owner.thread_run(m_id); }
    // Main thread: the owner lets the thread go; the monitor stays until the thread has ended.
    void keep_owner() { m_keep.assign(static_cast<directory_monitor_instance*>(&m_owner)); }

private:
    class release_on_main final : public service_counted<main_thread_callback> {
    public:
        explicit release_on_main(service_ptr<directory_monitor_instance> held) : m_held(std::move(held)) {}
        void run() override { m_held.release(); }

    private:
        service_ptr<directory_monitor_instance> m_held;
    };

    monitor& m_owner;
    const LONG m_id;
    service_ptr<directory_monitor_instance> m_keep;
};

void monitor::start() {
    if ((m_flags & directory_monitor_skip_rescan) && (m_flags & directory_monitor_no_watch)) {
        InterlockedExchange(&m_finished, 1);
        return;
    }
    InterlockedExchange(&m_finished, 0);
    InterlockedExchange(&m_settled, 0);
    std::shared_ptr<run_start> made = std::make_shared<run_start>(*this, InterlockedIncrement(&m_run_id));
    m_runner.start(made, THREAD_PRIORITY_BELOW_NORMAL);
    m_run = std::move(made);
}

// Stops the thread. `may_leave`: a thread still inside a slow call after stop_wait_ms is left to finish on
// its own, holding a reference to the monitor until then (a later start waits on its own thread for it).
void monitor::stop(bool may_leave) {
    if (!m_runner.is_started()) return;
    InterlockedIncrement(&m_run_id);
    m_abort.set();
    SetThreadPriority(m_runner.handle(), GetThreadPriority(GetCurrentThread()));
    const std::shared_ptr<run_start> stopped = std::move(m_run);
    m_run.reset();
    if (m_runner.wait_within(may_leave ? stop_wait_ms : INFINITE)) return;
    stopped->keep_owner();
    log("a stopped thread is still inside a call; it ends on its own");
}

void monitor::thread_run(LONG id) {
    kpl::critical_section_scope one_at_a_time(m_run_lock);
    // Cleared before the check: a stop after the check sets it again after its own count.
    m_abort.reset();
    if (InterlockedCompareExchange(&m_run_id, 0, 0) != id) return;
    m_thread_id = id;
    thread_body();
    if (InterlockedCompareExchange(&m_closed_for_removal, 0, 0) != 0) close_directory();
}

void monitor::thread_body() {
    try {
        busy(true);
        for (uint32_t attempt = 0;; ++attempt) {
            try {
                run_attempt();
            } catch (const ketrel_io::exception_aborted&) {
                break;
            } catch (const std::exception& e) {
                if (m_last_error != e.what()) m_last_error = e.what();
                close_directory();
                InterlockedExchange(&m_unreachable, 1);
                log_failure(attempt + 1);
                // A folder that cannot be opened or read (a drive that is absent, a share offline) is not
                // being indexed: the monitor says it is idle at once and goes on trying quietly.
                if (m_busy_logged) report_idle(false);
            }
            if (!m_abort.wait_event(m_environment.retry_seconds())) break;
        }
    } catch (...) {
    }
    busy(false);
    // A thread stopped and left does not speak for the start that follows it.
    if (InterlockedCompareExchange(&m_run_id, 0, 0) == m_thread_id) InterlockedExchange(&m_finished, 1);
}

void monitor::run_attempt() {
    if (m_flags & directory_monitor_no_watch) {
        rescan_once_loop();
        throw ketrel_io::exception_aborted();
    }
    bool poll = false;
    try {
        watch_loop();
    } catch (const exception_win32& e) {
        if (!is_notification_unsupported(e.code())) throw;
        poll = true;
    }
    if (poll) polling_loop();
}

bool monitor::is_finished() { return InterlockedCompareExchange(&m_finished, 0, 0) != 0; }

bool monitor::is_settled() {
    return !m_runner.is_started() || InterlockedCompareExchange(&m_settled, 0, 0) != 0 ||
           WaitForSingleObject(m_runner.handle(), 0) == WAIT_OBJECT_0;
}

bool monitor::is_unreachable() { return InterlockedCompareExchange(&m_unreachable, 0, 0) != 0; }

bool monitor::accepts_file(const char* location) {
    folder_monitor_callback* callback = m_holder->get();
    return !callback || callback->accepts_file(location);
}

void monitor::flush(snapshot_batch& batch) {
    batch.commit_hints();
    std::map<track_handle*, track_handle_ref> added, removed;
    batch.take_sets(added, removed);
    if (added.empty() && removed.empty()) return;
    if (m_added.empty() && m_removed.empty()) {
        // Nothing held yet (the usual case): the batch's sets become the monitor's without a copy, which
        // for a first reading of a folder would hold every track twice for a moment.
        m_added.swap(added);
        m_removed.swap(removed);
        flush_sets();
        return;
    }
    for (auto& a : added) {
        m_removed.erase(a.first);
        m_added[a.first] = a.second;
    }
    for (auto& r : removed) {
        m_added.erase(r.first);
        m_removed[r.first] = r.second;
    }
    flush_sets();
}

void monitor::flush_sets() {
    if (m_added.empty() && m_removed.empty()) return;
    change_notification* note = new change_notification(m_holder.get());
    service_ptr<change_notification> hold;
    hold.assign(note);
    note->release();
    for (auto& a : m_added) note->added.append(a.second);
    for (auto& r : m_removed) note->removed.append(r.second);
    m_added.clear();
    m_removed.clear();
    if (main_thread::is_current())
        note->run();
    else
        main_thread_queue::post(note);
}

void monitor::busy(bool value) {
    if (value != m_busy_logged) {
        m_busy_logged = value;
        log(value ? (m_flags & directory_monitor_no_watch ? "busy, scanning once" : "busy") : "idle");
    }
    folder_monitor_callback* callback = m_holder->get();
    if (!callback) return;
    try {
        callback->on_busy_changed(value);
    } catch (const std::exception&) {
    }
}

// "Library monitor <root>: <text>" to the environment's log (the debug output).
void monitor::log(const char* text) {
    try {
        std::string line("Library monitor ");
        line += m_root.c_str();
        line += ": ";
        line += text;
        m_environment.log(line.c_str());
    } catch (...) {
    }
}

void monitor::log_failure(uint32_t attempt) {
    try {
        std::string line("attempt ");
        line += std::to_string(attempt) + " failed (" + m_last_error + "), next in " +
                std::to_string(static_cast<uint32_t>(m_environment.retry_seconds())) + " s";
        log(line.c_str());
    } catch (...) {
    }
}

// `settled`: the folder was read whole (else only the notice goes: a folder that could not be read is not
// settled, so that the library keeps reading it again rather than storing what it could not see).
void monitor::report_idle(bool settled) {
    InterlockedExchange(&m_settled, settled && m_pending.empty() && m_added.empty() && m_removed.empty() ? 1 : 0);
    if (settled) InterlockedExchange(&m_unreachable, 0);
    InterlockedExchange(&m_finished, 1);
    busy(false);
}

}  // namespace directory_monitor_parts

namespace {

class directory_monitor_service final : public service_static<directory_monitor, directory_monitor_deferred> {
public:
    void create_monitor(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback,
                        const char* root, file_stream* stored, uint32_t flags, library_track_list& initial) override {
        directory_monitor_create(out, callback, root, stored, flags, initial, monitor_environment::real());
    }
    void prepare_monitor(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback,
                         const char* root, file_stream* stored, library_track_list& initial) override {
        directory_monitor_prepare(out, callback, root, stored, initial, monitor_environment::real());
    }
};

service_factory_single<directory_monitor_service, directory_monitor> g_directory_monitor;

}  // namespace

void directory_monitor_prepare(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback,
                               const char* root, file_stream* stored, library_track_list& initial,
                               monitor_environment& environment) {
    // Only the new object is touched here (its callback merely held), so any thread may make it; its thread
    // starts with the first set_flags.
    monitor* made = new monitor(callback, root, environment);
    service_ptr<directory_monitor_instance> hold;
    hold.assign(made);
    made->release();  // `hold` keeps the one reference
    if (stored) {
        // The usual caller hands an empty list: the stored tracks go straight into it (a failure empties it
        // again). Otherwise they are gathered aside and appended whole.
        if (initial.count() == 0) {
            try {
                made->load(*stored, initial);
            } catch (...) {
                kpl::list_remove_all(initial);
                throw;
            }
        } else {
            library_track_array loaded;
            made->load(*stored, loaded);
            initial.insert_from(loaded, initial.count());
        }
    }
    out = std::move(hold);
}

void directory_monitor_create(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback,
                              const char* root, file_stream* stored, uint32_t flags, library_track_list& initial,
                              monitor_environment& environment) {
    service_ptr<directory_monitor_instance> made;
    directory_monitor_prepare(made, callback, root, stored, initial, environment);
    made->set_flags(flags);
    out = std::move(made);
}
