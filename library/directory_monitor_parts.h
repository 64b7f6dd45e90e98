#pragma once
// What the directory monitor's source files share (directory_monitor.cpp, monitor_watch_handle.cpp,
// monitor_change_records.cpp, monitor_scan_passes.cpp, monitor_reports.cpp): the monitor class, the holder of
// its callback and the constants more than one of them uses. Each group of the class names the file that
// holds its bodies and the data it owns. Only those files include this.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/kpl/critical_section.h"
#include "foundation/kpl/string.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/device_removal.h"
#include "library/directory_monitor.h"
#include "library/folder_snapshot.h"
#include "library/monitor_environment.h"
#include "library/pending_files.h"

namespace directory_monitor_parts {

constexpr uint32_t pass_interval_ms = 500;

// The callback as the monitor's reports see it: cleared when the monitor goes, so that reports still
// queued for the main thread are dropped.
class callback_holder final : public service_counted<main_thread_callback> {
public:
    explicit callback_holder(folder_monitor_callback* callback) : m_callback(callback) {}
    folder_monitor_callback* get() const { return m_callback.get(); }
    void clear() { m_callback.release(); }
    void run() override {}

private:
    service_ptr<folder_monitor_callback> m_callback;
};

class monitor final : public service_counted<directory_monitor_instance, directory_monitor_progress>,
                      public snapshot_host,
                      public device_removal::owner {
    // Its life (directory_monitor.cpp): made and loaded, started and stopped with its flags, the runs of its
    // thread one after the other. Owns m_root, m_environment, m_flags, m_abort, m_lock, m_snapshot and the
    // runs (m_run_id, m_thread_id, m_run_lock, m_run, m_runner).
public:
    monitor(folder_monitor_callback* callback, const char* root, monitor_environment& environment);
    ~monitor() override;

    // directory_monitor_instance
    void save_state(byte_sink& out, const abort_signal& abort) override;
    void set_flags(uint32_t flags) override;

    // snapshot_host
    const char* root() const override { return m_root.c_str(); }
    const abort_signal& abort() const override { return m_load_abort ? *m_load_abort : m_abort; }
    kpl::critical_section& lock() override { return m_lock; }

    // Loads the stored state, `abort` ending the load (before the monitor's thread first starts).
    void load(file_stream& stored, library_track_list& initial, const abort_signal& abort);
    void start();
    void stop(bool may_leave = true);
    // Stops the thread, leaving it after `wait_ms` (INFINITE: never).
    void stop_within(DWORD wait_ms);

private:
    class run_start;
    void thread_run(LONG id);
    void thread_body();
    void run_attempt();

    // The watch (monitor_watch_handle.cpp): the folder's handle, the change requests on it and their wait,
    // the look at a folder found empty (deleted while the handle held it?), and the handle's close for its
    // drive's removal. Owns m_directory, m_registered, m_closed_for_removal and m_buffer.
public:
    // device_removal::owner
    void removal_asked() override;
    void close_for_removal(uint32_t wait_ms) override;
    void reopen() override;

private:
    class let_go;
    void open_directory();
    void close_directory();
    // `rescan`: the folder is read whole once the first request is out.
    void watch_loop(bool rescan);
    void watch_and_look();
    void look_at_empty_root();
    void throw_if_gone();

    // The records of a completed request (monitor_change_records.cpp) applied to the snapshot, a rename's two
    // names paired, the attributes of a path read. Owns m_old_name and m_have_old_name.
    void apply_records(DWORD bytes);
    void apply_record(snapshot_batch& batch, DWORD action, const char* name);
    static bool same_folder(const std::string& a, const char* b);
    void forget_old_name();
    void settle_old_name(snapshot_batch& batch);
    bool read_attributes(const char* relative, uint32_t& out);
    bool disk_attributes(const char* relative, uint32_t& out);

    // The scans (monitor_scan_passes.cpp): full rescans, the loops of a monitor that polls or scans once, and
    // the passes over the files waiting to be read. Owns m_pending and m_last_pass.
public:
    // snapshot_host
    void queue_path(const char* relative, uint32_t delay_ms) override;
    void unqueue_path(const char* relative) override;

private:
    class pass_driver;
    void full_rescan();
    void polling_loop();
    void rescan_once_loop();
    void pending_pass();

    // Runs a piece of work in a batch of its own and hands the batch's changes on, also when the work is
    // stopped or fails part way: the snapshot already holds what the work changed (time stamps included),
    // so no later pass would find those changes again.
    template <class Work>
    void in_batch(bool on_main_thread, Work&& work) {
        snapshot_batch batch(*this, on_main_thread);
        try {
            work(batch);
        } catch (...) {
            try {
                flush(batch);
            } catch (...) {
            }
            throw;
        }
        flush(batch);
    }

    // The reports (monitor_reports.cpp): the tracks that came and went, gathered and handed to the callback on
    // the main thread, the busy and idle reports, the state the progress queries answer, and the log lines.
    // Owns m_holder, m_added, m_removed, m_finished, m_settled, m_unreachable, m_busy_logged and m_last_error.
public:
    // directory_monitor_instance, directory_monitor_progress
    bool is_finished() override;
    bool is_settled() override;
    bool is_unreachable() override;
    uint32_t state_changes() override { return static_cast<uint32_t>(InterlockedCompareExchange(&m_state_changes, 0, 0)); }

    // snapshot_host
    bool accepts_file(const char* location) override;
    void flush(snapshot_batch& batch) override;

private:
    void flush_sets();
    void busy(bool value);
    void log(const char* text);
    void log_failure(uint32_t attempt);
    void report_idle(bool settled = true);

    // The data, in the order it is made (and the reverse of the order it goes).
    service_ptr<callback_holder> m_holder;
    kpl::utf8_string_tight m_root;
    monitor_environment& m_environment;
    uint32_t m_flags = 0;
    kpl::waitable_flag m_abort;
    const abort_signal* m_load_abort = nullptr;  // the caller's, while load runs
    volatile LONG m_state_changes = 0;  // batches flushed with a change in them
    kpl::critical_section m_lock;
    folder_snapshot m_snapshot;
    pending_files m_pending;
    std::map<track_handle*, track_handle_ref> m_added, m_removed;
    std::unique_ptr<DWORD[]> m_buffer;
    std::string m_old_name;  // of a rename whose new name has not come yet
    bool m_have_old_name = false;
    void* volatile m_directory = INVALID_HANDLE_VALUE;
    bool m_registered = false;  // with device_removal; set on the monitor thread, read once it has stopped
    std::string m_last_error;
    uint32_t m_last_pass = 0;
    bool m_busy_logged = false;  // monitor thread only
    volatile LONG m_finished = 0;
    volatile LONG m_settled = 0;
    volatile LONG m_unreachable = 0;
    volatile LONG m_closed_for_removal = 0;
    volatile LONG m_run_id = 0;         // the start the thread is for; every stop counts it on
    LONG m_thread_id = 0;               // the start the running thread is for (under m_run_lock)
    kpl::critical_section m_run_lock;   // held by a thread for its whole run
    std::shared_ptr<run_start> m_run;         // main thread: the running start
    kpl::leavable_thread m_runner;      // last: stopped before anything above goes
};

}  // namespace directory_monitor_parts
