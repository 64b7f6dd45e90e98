// The directory monitor's scans: full rescans, the loops of a monitor that polls or scans once, and the
// passes over the files waiting to be read (read ahead by the process's readers, their changes handed on
// early in a long pass).
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/main_thread.h"
#include "library/directory_monitor_parts.h"

using namespace directory_monitor_parts;

namespace {

constexpr uint32_t early_flush_ms = 5000;
constexpr uint32_t early_flush_changes = 100;

}  // namespace

namespace directory_monitor_parts {

void monitor::queue_path(const char* relative, uint32_t delay_ms) {
    InterlockedExchange(&m_settled, 0);
    m_pending.add(relative, delay_ms, m_environment.now_ms());
}

void monitor::unqueue_path(const char* relative) { m_pending.remove(relative); }

// The pending pass's view of the monitor.
class monitor::pass_driver final : public pending_files::pass_host {
public:
    pass_driver(monitor& owner, snapshot_batch& batch) : m_owner(owner), m_batch(batch) {
        m_last_flush = owner.m_environment.now_ms();
    }
    ~pass_driver() {
        m_owner.m_snapshot.end_read_ahead();
        monitor_environment::give_readers(m_readers);
    }
    pass_driver(const pass_driver&) = delete;
    pass_driver& operator=(const pass_driver&) = delete;
    void before_pass(const std::vector<std::string_view>& due) override {
        if (due.size() < 2) return;
        const uint32_t pool = m_owner.m_environment.read_threads();
        m_readers = monitor_environment::take_readers(pool, pool);
        if (m_readers > 0) m_owner.m_snapshot.begin_read_ahead(due, m_readers);
    }
    uint32_t now() override { return m_owner.m_environment.now_ms(); }
    void check_abort() override { m_owner.m_abort.check(); }
    bool refresh(const char* path) override { return m_owner.m_snapshot.refresh_file(m_batch, path); }
    void after_refresh() override {
        if (m_batch.on_main_thread() || m_batch.change_count() < early_flush_changes) return;
        const uint32_t now = m_owner.m_environment.now_ms();
        if (now - m_last_flush < early_flush_ms) return;
        m_owner.flush(m_batch);
        m_last_flush = now;
    }

private:
    monitor& m_owner;
    snapshot_batch& m_batch;
    uint32_t m_last_flush;
    uint32_t m_readers = 0;  // taken from the process's pool for this pass
};

void monitor::full_rescan() {
    m_environment.on_full_rescan();
    forget_old_name();  // the rescan brings every rename up to date
    in_batch(false, [&](snapshot_batch& batch) { m_snapshot.rescan(batch); });
}

void monitor::polling_loop() {
    m_last_pass = m_environment.now_ms() - pass_interval_ms;
    uint32_t started = m_environment.now_ms();
    full_rescan();
    uint32_t ended = m_environment.now_ms();
    uint32_t duration = ended - started;
    for (;;) {
        m_environment.sleep(m_abort, 1.0);
        const uint64_t interval = duration * 20ull > 60000 ? duration * 20ull : 60000;
        if (m_environment.now_ms() - ended >= interval) {
            started = m_environment.now_ms();
            full_rescan();
            ended = m_environment.now_ms();
            duration = ended - started;
        }
        pending_pass();
        report_idle();
    }
}

void monitor::rescan_once_loop() {
    m_last_pass = m_environment.now_ms() - pass_interval_ms;
    full_rescan();
    bool root_failed;
    {
        kpl::critical_section_scope lock(m_lock);
        root_failed = m_snapshot.root().failed;
    }
    // A pass that could not list the folder itself saw nothing of it: not a reading of the whole folder.
    if (root_failed) throw ketrel_io::exception_io("the folder could not be listed");
    while (!m_added.empty() || !m_removed.empty() || !m_pending.empty()) {
        pending_pass();
        if (m_pending.empty()) break;
        m_environment.sleep(m_abort, 1.0);
    }
}

void monitor::pending_pass() {
    if (m_environment.now_ms() - m_last_pass < pass_interval_ms) return;
    m_abort.check();
    in_batch(main_thread::is_current(), [&](snapshot_batch& batch) {
        pass_driver driver(*this, batch);  // its read-ahead ends before the batch is handed on
        m_pending.pass(driver);
    });
    flush_sets();
    m_last_pass = m_environment.now_ms();
}

}  // namespace directory_monitor_parts
