// The directory monitor's reports: the tracks that came and went, gathered and handed to the callback on the
// main thread, the busy and idle reports, the state the progress queries answer, and the log lines.
#include <windows.h>

#include <exception>
#include <string>

#include "foundation/services/main_thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/directory_monitor_parts.h"

using namespace directory_monitor_parts;

namespace {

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
    if (batch.change_count()) InterlockedIncrement(&m_state_changes);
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
