// database.dat written while the program runs: a callback of the main-thread timer service looks now and then
// whether the library changed since the file was written; once the changes have settled (or have gone on for long), a
// worker writes the file from the folders' monitors while the window goes on. The save at exit then writes
// nothing that is written already.
//
// The main thread owns everything here but the writer's own work: it makes each write's records (each
// holding its monitor), starts the writer, and takes its outcome in. A monitor's save_state takes the
// monitor's lock while it copies the folder tree, so it may run on the writer while the monitor's thread
// changes the tree; the tracks' records are read under the track info lock, as on the main thread.
#include <windows.h>

#include <exception>
#include <memory>
#include <string>

#include "foundation/kpl/string.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/tasks/main_thread_timer.h"
#include "foundation/tasks/thread.h"
#include "foundation/tasks/tick_timer.h"
#include "library/library_manager_parts.h"
#include "library/library_store.h"
#include "shell/debug_log.h"

using namespace library_manager_parts;

namespace {

library_manager::save_timings g_save_timings;

uint32_t elapsed_ms(tick_timer& since) { return static_cast<uint32_t>(since.query_seconds() * 1000 + 0.5); }

// The check, each period of the main-thread timer service while the library is loaded.
class autosave_ticker final : public main_thread_timer_callback {
public:
    void on_timer(uint64_t) override;
    // Set while the service reports the boundary at once as it adds the ticker: the first check comes a
    // period after the load, not inside it.
    bool adding = false;
};

// One background write of database.dat.
class autosave_writer final : public kpl::thread {
public:
    save_job job;
    uint32_t generation = 0;
    kpl::waitable_flag abort;
    // The outcome, read once the thread has ended.
    bool written = false;
    std::string error;
    uint32_t ms = 0;

    ~autosave_writer() override {
        abort.set();
        wait_and_close();
    }

private:
    void body() override;
};

struct autosave_state {
    autosave_ticker ticker;
    bool ticking = false;  // the ticker is the timer service's
    std::unique_ptr<autosave_writer> writer;
    // Raised at each outcome taken in: a queued call of an earlier writer is dropped.
    uint32_t writer_generation = 0;
    // Changes seen and not yet written: since when, and when they last moved (their signature changed).
    bool pending = false;
    uint64_t signature = 0;
    DWORD first_change = 0;
    DWORD last_move = 0;
    // A write failed then: the next is tried once the longest time has passed.
    bool failed = false;
    DWORD failed_at = 0;
    // The exit's or save_now's own write running (its Retry/Cancel question pumps messages, timers too): no
    // background write may start beside it.
    bool held = false;
};

// Never destroyed: queued calls may look at it while the process ends.
autosave_state& autosave() {
    static autosave_state* s = new autosave_state;
    return *s;
}

class autosave_written_call final : public service_counted<main_thread_callback> {
public:
    explicit autosave_written_call(uint32_t generation) : m_generation(generation) {}
    void run() override;

private:
    uint32_t m_generation;
};

void autosave_post(main_thread_callback* call) {
    try {
        main_thread_queue::post(call);
    } catch (...) {
    }
    call->release();
}

void autosave_writer::body() {
    tick_timer begin;
    begin.start();
    try {
        library_store::write(job.location.c_str(), job.records, abort);
        written = true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    ms = elapsed_ms(begin);
    try {
        autosave_post(new autosave_written_call(generation));
    } catch (...) {
    }
}

uint64_t autosave_mix(uint64_t h, uint64_t value) { return (h ^ value) * 0x100000001B3ull; }

// The writer ended (or was abandoned and has ended): what it wrote is marked, a failure leaves the changes
// to the next write.
void autosave_take_outcome(bool abandoned) {
    autosave_state& a = autosave();
    std::unique_ptr<autosave_writer> writer(std::move(a.writer));
    writer->wait_and_close();
    ++a.writer_generation;
    if (writer->written) {
        saved(writer->job);
        a.failed = false;
        kpl::utf8_string_pow2 line("Library saved in the background: changed");
        line << (writer->job.why.empty() ? " nothing" : writer->job.why.c_str()) << " (" << writer->ms << " ms)";
        debug_log(line.c_str());
        return;
    }
    if (writer->job.took_save_needed) state().save_needed = true;
    kpl::utf8_string_pow2 line("Library not saved in the background (");
    line << writer->error.c_str() << (abandoned ? "; abandoned" : "") << "): the file stays as it was";
    debug_log(line.c_str());
    if (!abandoned) {
        a.failed = true;
        a.failed_at = GetTickCount();
    }
}

void autosave_start_write() {
    manager_state& s = state();
    autosave_state& a = autosave();
    std::unique_ptr<autosave_writer> writer(new autosave_writer);  // a failure here leaves the changes as they are
    make_save_job(writer->job);
    writer->generation = a.writer_generation;
    bool started = !writer->job.location.empty();  // no profile folder: nothing is written
    if (started) {
        try {
            writer->start(THREAD_PRIORITY_BELOW_NORMAL);
        } catch (...) {
            started = false;
        }
    }
    if (!started) {
        if (writer->job.took_save_needed) s.save_needed = true;
        return;
    }
    a.writer = std::move(writer);
    a.pending = false;
}

// Whether the library holds what database.dat does not, and when it last changed; a write once due.
void autosave_check() {
    manager_state& s = state();
    autosave_state& a = autosave();
    if (!s.loaded || a.writer || a.held) return;
    const DWORD now = GetTickCount();
    if (a.failed && now - a.failed_at < g_save_timings.longest_ms) return;
    const bool due = !file_behind(true).empty();
    // What moves while changes go on: the folders, their monitors and the changes they counted.
    uint64_t signature = autosave_mix(0xCBF29CE484222325ull, s.save_needed);
    for (auto& f : s.folders) {
        for (char c : f.first) signature = autosave_mix(signature, static_cast<unsigned char>(c));
        signature = autosave_mix(signature, reinterpret_cast<uintptr_t>(f.second.monitor.get()));
        service_ptr<directory_monitor_progress> progress;
        const bool counted = f.second.monitor && service_query(f.second.monitor.get(), progress);
        signature = autosave_mix(signature, counted ? progress->state_changes() : 0);
        signature = autosave_mix(signature, f.second.rebuilding && scan_done(f.second));
    }
    if (!due) {
        a.pending = false;
        return;
    }
    if (!a.pending) {
        a.pending = true;
        a.first_change = a.last_move = now;
        a.signature = signature;
    } else if (signature != a.signature) {
        a.signature = signature;
        a.last_move = now;
    }
    if (now - a.last_move >= g_save_timings.settle_ms || now - a.first_change >= g_save_timings.longest_ms) autosave_start_write();
}

void autosave_ticker::on_timer(uint64_t) {
    if (adding) return;
    try {
        autosave_check();
    } catch (...) {
        // The next period looks again.
    }
}

void autosave_written_call::run() {
    try {
        autosave_state& a = autosave();
        if (m_generation != a.writer_generation || !a.writer) return;
        autosave_take_outcome(false);
    } catch (...) {
    }
}

}  // namespace

namespace library_manager {

void set_save_timings(const save_timings& timings) { g_save_timings = timings; }

void check_save() {
    main_thread::assert_current();
    if (autosave().ticking) autosave_check();
}

}  // namespace library_manager

namespace library_manager_parts {

void autosave_start() {
    main_thread::assert_current();
    autosave_state& a = autosave();
    if (a.ticking || g_save_timings.poll_ms == 0) return;
    a.pending = false;
    a.failed = false;
    try {
        service_ptr<main_thread_timer_service> timers;
        service_class::get_single(timers);
        const uint64_t period = (g_save_timings.poll_ms < 1000 ? 1000 : g_save_timings.poll_ms) * 10000ull;
        a.ticker.adding = true;
        timers->add_timer(&a.ticker, period);
        a.ticker.adding = false;
        a.ticking = true;
    } catch (...) {
        // No background writes then: the exit writes as before.
        a.ticker.adding = false;
    }
}

void autosave_stop() {
    autosave_state& a = autosave();
    if (a.ticking) {
        a.ticking = false;
        try {
            service_ptr<main_thread_timer_service> timers;
            service_class::get_single(timers);
            timers->remove_timer(&a.ticker);
        } catch (...) {
            // The registry gone at the process end: no timer runs any more.
        }
    }
    a.pending = false;
    if (!a.writer) return;
    a.writer->abort.set();
    autosave_take_outcome(true);
}

void autosave_finish(uint32_t wait_ms) {
    autosave_state& a = autosave();
    if (!a.writer) return;
    tick_timer begin;
    begin.start();
    const bool ended = WaitForSingleObject(a.writer->handle(), wait_ms) != WAIT_TIMEOUT;
    if (!ended) a.writer->abort.set();
    kpl::utf8_string_pow2 line("Library save waited for the background write: ");
    line << (ended ? "ended" : "abandoned") << " after " << elapsed_ms(begin) << " ms";
    debug_log(line.c_str());
    autosave_take_outcome(!ended);
}

uint32_t autosave_exit_wait_ms() { return g_save_timings.exit_wait_ms; }

autosave_hold::autosave_hold() : m_was(autosave().held) { autosave().held = true; }
autosave_hold::~autosave_hold() { autosave().held = m_was; }

}  // namespace library_manager_parts
