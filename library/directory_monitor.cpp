// The directory monitor's life: made and loaded from its stored state, started and stopped with its flags,
// the runs of its thread one after the other, and the service that makes monitors. The class and what its
// parts share are in directory_monitor_parts.h; the environment the program runs monitors in is in
// monitor_environment.cpp.
#include "library/directory_monitor.h"

#include <windows.h>

#include <exception>
#include <memory>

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

void monitor::load(file_stream& stored, library_track_list& initial, const abort_signal& abort) {
    m_pending.clear();
    // No thread runs yet: the load's checks ask the caller's signal, which the monitor's own answers again
    // from here on.
    struct load_abort_scope {
        const abort_signal*& slot;
        ~load_abort_scope() { slot = nullptr; }
    } scope{m_load_abort};
    m_load_abort = &abort;
    snapshot_batch batch(*this, main_thread::is_current());
    m_snapshot.load(batch, stored, initial);
    // The state as stored: changes are counted from here on.
    InterlockedExchange(&m_state_changes, 0);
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
void monitor::stop(bool may_leave) { stop_within(may_leave ? stop_wait_ms : INFINITE); }

void monitor::stop_within(DWORD wait_ms) {
    if (!m_runner.is_started()) return;
    InterlockedIncrement(&m_run_id);
    m_abort.set();
    SetThreadPriority(m_runner.handle(), GetThreadPriority(GetCurrentThread()));
    const std::shared_ptr<run_start> stopped = std::move(m_run);
    m_run.reset();
    if (m_runner.wait_within(wait_ms)) return;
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
                // Not settled either, also where it was before it failed (watched, then gone).
                InterlockedExchange(&m_settled, 0);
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
        watch_and_look();
    } catch (const exception_win32& e) {
        if (!is_notification_unsupported(e.code())) throw;
        poll = true;
    }
    if (poll) polling_loop();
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
                         const char* root, file_stream* stored, library_track_list& initial,
                         const abort_signal& abort) override {
        directory_monitor_prepare(out, callback, root, stored, initial, monitor_environment::real(), abort);
    }
};

service_factory_single<directory_monitor_service, directory_monitor> g_directory_monitor;

}  // namespace

void directory_monitor_prepare(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback,
                               const char* root, file_stream* stored, library_track_list& initial,
                               monitor_environment& environment, const abort_signal& abort) {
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
                made->load(*stored, initial, abort);
            } catch (...) {
                kpl::list_remove_all(initial);
                throw;
            }
        } else {
            library_track_array loaded;
            made->load(*stored, loaded, abort);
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
