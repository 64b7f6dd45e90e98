// Directory monitors: the pending back-off on a fake clock, the flags, polling and overflow through the
// environment's seams, and the real watch loop over folders changed while it runs.
#include <doctest/doctest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/fs/memory_file.h"
#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/critical_section.h"
#include "library/device_removal.h"
#include "library/directory_monitor.h"
#include "library/monitor_environment.h"
#include "library/pending_files.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tests/library/snapshot_fixtures.h"

using namespace snapshot_fixtures;

namespace {

// --- pending files on a fake clock ----------------------------------------------------------------------

class scripted_pass final : public pending_files::pass_host {
public:
    uint32_t clock = 0;
    std::function<bool(const std::string&)> answer = [](const std::string&) { return true; };
    std::vector<std::pair<uint32_t, std::string>> tries;

    uint32_t now() override { return clock; }
    void check_abort() override {}
    bool refresh(const char* path) override {
        tries.emplace_back(clock, path);
        return answer(path);
    }
};

// --- a recording callback and a test environment ----------------------------------------------------------

class recording_callback final : public service_counted<folder_monitor_callback> {
public:
    explicit recording_callback(std::string root) : m_root(std::move(root)) {
        reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~recording_callback() override { CloseHandle(reached); }

    // The ask about a file with this number (from 1) sets `reached` and then holds the monitor thread for
    // `hold_ms`, so that the test can stop the monitor while it is in the middle of its work.
    volatile LONG hold_at = 0;
    DWORD hold_ms = 1000;
    HANDLE reached;
    // Called at every ask, on the thread that reads the file.
    std::function<void()> on_ask;

    // Main thread only.
    struct event {
        std::string what;  // "added NAME" / "removed NAME"
        DWORD tick;
    };
    std::vector<event> events;

    bool accepts_file(const char* location) override {
        // The file's size when the monitor asks about it, just before it reads the file.
        const std::string path = std::string(location).substr(std::strlen("file://"));
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        const int64_t size = GetFileAttributesExW(snapshot_fixtures::wide(path).c_str(), GetFileExInfoStandard, &data)
                                 ? static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow)
                                 : -1;
        if (on_ask) on_ask();
        bool hold = false;
        {
            kpl::critical_section_scope lock(m_lock);
            asked.push_back(location);
            asked_sizes.push_back(size);
            hold = asked.size() == static_cast<size_t>(InterlockedCompareExchange(&hold_at, 0, 0));
        }
        if (hold) {
            SetEvent(reached);
            Sleep(hold_ms);
        }
        return true;
    }
    void on_items_added(const library_track_list& tracks) override { record("added", tracks); }
    void on_items_removed(const library_track_list& tracks) override { record("removed", tracks); }
    void on_busy_changed(bool busy) override {
        kpl::critical_section_scope lock(m_lock);
        busy_changes.push_back(busy);
    }

    uint32_t asked_count(const std::string& location) {
        kpl::critical_section_scope lock(m_lock);
        uint32_t n = 0;
        for (auto& a : asked) n += a == location;
        return n;
    }
    // The file's sizes at each time it was asked about.
    std::vector<int64_t> sizes_asked(const std::string& location) {
        kpl::critical_section_scope lock(m_lock);
        std::vector<int64_t> out;
        for (size_t i = 0; i < asked.size(); ++i)
            if (asked[i] == location) out.push_back(asked_sizes[i]);
        return out;
    }
    std::vector<std::string> asked_list() {
        kpl::critical_section_scope lock(m_lock);
        return asked;
    }
    std::vector<bool> busy_list() {
        kpl::critical_section_scope lock(m_lock);
        return busy_changes;
    }
    uint32_t count(const std::string& what) const {
        uint32_t n = 0;
        for (auto& e : events) n += e.what == what;
        return n;
    }
    const event* find(const std::string& what) const {
        for (auto& e : events)
            if (e.what == what) return &e;
        return nullptr;
    }

private:
    void record(const char* kind, const library_track_list& tracks) {
        for (uint32_t i = 0; i < tracks.count(); ++i)
            events.push_back({std::string(kind) + " " + track_name(*tracks.get_item(i), m_root), GetTickCount()});
    }

    std::string m_root;
    kpl::critical_section m_lock;
    std::vector<std::string> asked;
    std::vector<int64_t> asked_sizes;
    std::vector<bool> busy_changes;
};

class test_environment final : public monitor_environment {
public:
    volatile LONG fake_clock = 0;  // 0: the real clock
    volatile LONG failure = 0;
    volatile LONG overflow = 0;
    volatile LONG rescans = 0;
    volatile LONG sleeps = 0;

    uint32_t now_ms() override {
        const LONG fake = InterlockedCompareExchange(&fake_clock, 0, 0);
        return fake ? static_cast<uint32_t>(fake) : GetTickCount();
    }
    void sleep(const abort_signal& abort, double) override {
        InterlockedIncrement(&sleeps);
        abort.sleep(0.02);
    }
    double retry_seconds() override { return 0.05; }
    uint32_t watch_failure() override { return static_cast<uint32_t>(InterlockedCompareExchange(&failure, 0, 0)); }
    bool take_overflow() override { return InterlockedExchange(&overflow, 0) != 0; }
    // With slow_rescan set, a rescan begins as a directory read on a drive that does not answer: it signals
    // slow_entered and holds the monitor thread up to 30 s, until slow_release is set. The tests that hold it
    // set slow_release only after their checks: an answer that waited for the read would come with the read
    // ended (slow_inside 0), whatever the machine's load.
    volatile LONG slow_rescan = 0;
    HANDLE slow_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE slow_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~test_environment() {
        CloseHandle(slow_entered);
        CloseHandle(slow_release);
    }
    // 1 while a slow rescan holds the monitor thread.
    volatile LONG slow_inside = 0;
    void on_full_rescan() override {
        InterlockedIncrement(&rescans);
        if (!get(slow_rescan)) return;
        InterlockedExchange(&slow_inside, 1);
        SetEvent(slow_entered);
        WaitForSingleObject(slow_release, 30000);
        InterlockedExchange(&slow_inside, 0);
    }
    volatile LONG threads = 0;
    uint32_t read_threads() override { return static_cast<uint32_t>(get(threads)); }
    // Paths whose attributes answer "sharing violation" for ever (compared by their end).
    void lock_attributes(std::vector<std::wstring> ends) {
        kpl::critical_section_scope lock(m_lock);
        locked_attributes = std::move(ends);
    }
    volatile LONG attribute_refusals = 0;
    volatile LONG attribute_delay_ms = 0;
    uint32_t file_attributes(const wchar_t* path, uint32_t& error) override {
        if (const LONG delay = get(attribute_delay_ms)) Sleep(static_cast<DWORD>(delay));
        const std::wstring p = path;
        kpl::critical_section_scope lock(m_lock);
        for (const std::wstring& end : locked_attributes) {
            if (p.size() >= end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0) {
                InterlockedIncrement(&attribute_refusals);
                error = ERROR_SHARING_VIOLATION;
                return INVALID_FILE_ATTRIBUTES;
            }
        }
        return monitor_environment::file_attributes(path, error);
    }

    // Lines the monitors logged.
    std::vector<std::string> log_lines() {
        kpl::critical_section_scope lock(m_lock);
        return lines;
    }
    void log(const char* line) override {
        kpl::critical_section_scope lock(m_lock);
        lines.push_back(line);
    }
    uint32_t failed_attempts() {
        uint32_t n = 0;
        for (const std::string& l : log_lines()) n += l.find(" failed (") != std::string::npos;
        return n;
    }

    // Rename records as a system may deliver them. split: a buffer ends after its first "old name" record
    // and what follows comes first in the next buffer; drop_old: "old name" records never arrive.
    volatile LONG split_renames = 0, drop_old_names = 0;
    // Records that never arrive, by action and name; each is lost once.
    void lose_records(std::vector<std::pair<DWORD, std::wstring>> records) {
        kpl::critical_section_scope lock(m_lock);
        lost = std::move(records);
    }
    uint32_t edit_records(void* buffer, uint32_t bytes, uint32_t capacity) override {
        if (!get(split_renames) && !get(drop_old_names) && !losing()) return bytes;
        using record = held_record;
        std::vector<record> all;
        all.swap(held);
        const uint8_t* base = static_cast<const uint8_t*>(buffer);
        for (uint32_t offset = 0;;) {
            const FILE_NOTIFY_INFORMATION* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            all.push_back({r->Action, std::wstring(r->FileName, r->FileNameLength / sizeof(WCHAR))});
            if (!r->NextEntryOffset) break;
            offset += r->NextEntryOffset;
        }
        std::vector<record> now;
        for (size_t i = 0; i < all.size(); ++i) {
            if (get(drop_old_names) && all[i].action == FILE_ACTION_RENAMED_OLD_NAME) continue;
            if (take_lost(all[i])) continue;
            now.push_back(all[i]);
            if (get(split_renames) && all[i].action == FILE_ACTION_RENAMED_OLD_NAME) {
                held.assign(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
                break;
            }
        }
        // Written back one after the other, each at a DWORD boundary.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint32_t offset = 0;
        FILE_NOTIFY_INFORMATION* previous = nullptr;
        for (const record& r : now) {
            const uint32_t size =
                (offsetof(FILE_NOTIFY_INFORMATION, FileName) + r.name.size() * sizeof(WCHAR) + 3) & ~3u;
            if (offset + size > capacity) break;  // never with the few records of these tests
            FILE_NOTIFY_INFORMATION* w = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(out + offset);
            w->NextEntryOffset = 0;
            w->Action = r.action;
            w->FileNameLength = static_cast<DWORD>(r.name.size() * sizeof(WCHAR));
            std::memcpy(w->FileName, r.name.data(), r.name.size() * sizeof(WCHAR));
            if (previous)
                previous->NextEntryOffset =
                    static_cast<DWORD>(reinterpret_cast<uint8_t*>(w) - reinterpret_cast<uint8_t*>(previous));
            previous = w;
            offset += size;
        }
        return offset;
    }

    LONG get(volatile LONG& v) { return InterlockedCompareExchange(&v, 0, 0); }
    bool losing() {
        kpl::critical_section_scope lock(m_lock);
        return !lost.empty();
    }
    void advance(LONG ms) { InterlockedExchangeAdd(&fake_clock, ms); }
    void set_clock(LONG ms) { InterlockedExchange(&fake_clock, ms); }

private:
    kpl::critical_section m_lock;
    std::vector<std::wstring> locked_attributes;
    std::vector<std::string> lines;
    struct held_record {
        DWORD action;
        std::wstring name;
    };
    std::vector<held_record> held;  // monitor thread only
    std::vector<std::pair<DWORD, std::wstring>> lost;

    bool take_lost(const held_record& r) {
        kpl::critical_section_scope lock(m_lock);
        for (auto it = lost.begin(); it != lost.end(); ++it) {
            if (it->first == r.action && it->second == r.name) {
                lost.erase(it);
                return true;
            }
        }
        return false;
    }
};

// Runs the main-thread queue until the condition holds; false after 30 seconds.
bool wait_for(const std::function<bool()>& condition) {
    const DWORD start = GetTickCount();
    for (;;) {
        main_thread_queue::drain(true);
        if (condition()) return true;
        if (GetTickCount() - start > 30000) return false;
        Sleep(10);
    }
}

struct monitor_fixture {
    explicit monitor_fixture(const char* tag) : tree(tag) {
        ensure_registry();
        callback = new recording_callback(tree.location());
    }
    ~monitor_fixture() {
        monitor.release();
        main_thread_queue::drain(true);
        callback->release();
    }
    void start(uint32_t flags, file_stream* stored = nullptr) {
        directory_monitor_create(monitor, callback, tree.location().c_str(), stored, flags, initial, environment);
    }
    bool settled() {
        service_ptr<directory_monitor_progress> progress;
        REQUIRE(service_query(monitor.get(), progress));
        return progress->is_settled();
    }

    temp_tree tree;
    test_environment environment;
    recording_callback* callback;
    service_ptr<directory_monitor_instance> monitor;
    library_track_array initial;
};

}  // namespace

TEST_CASE("monitor: a locked file is tried after its quiet time, then after waits of 375, 562, 843 ms ...") {
    pending_files pending;
    scripted_pass pass;
    pass.answer = [](const std::string& path) { return path != "locked.wav"; };
    pending.add("locked.wav", 250, 0);
    pending.add("zero.wav", 0, 0);
    std::vector<uint32_t> tried_at;
    for (pass.clock = 0; pass.clock <= 6000; pass.clock += 1) {
        pending.pass(pass);
    }
    for (auto& t : pass.tries)
        if (t.second == "locked.wav") tried_at.push_back(t.first);
    REQUIRE(tried_at.size() >= 5);
    CHECK(tried_at[0] == 250);
    std::vector<uint32_t> waits;
    for (size_t i = 1; i < tried_at.size(); ++i) waits.push_back(tried_at[i] - tried_at[i - 1]);
    CHECK(std::vector<uint32_t>(waits.begin(), waits.begin() + 4) == std::vector<uint32_t>{375, 562, 843, 1264});
    // The unlocked file was read once at once and left the queue.
    uint32_t zero_tries = 0;
    for (auto& t : pass.tries) zero_tries += t.second == "zero.wav";
    CHECK(zero_tries == 1);
    CHECK(pending.count() == 1);

    // The formula at its ends: a file queued with delay 0 that is locked waits 250 ms; never above 666000.
    struct row {
        uint32_t delay, next;
    };
    for (row r : {row{0, 250}, row{3, 250}, row{250, 375}, row{375, 562}, row{562, 843}, row{500000, 666000},
                  row{666000, 666000}, row{0xFFFFFFFF, 666000}}) {
        CAPTURE(r.delay);
        CHECK(pending_files::next_delay(r.delay) == r.next);
    }
}

TEST_CASE("monitor: a path that keeps changing waits until it has been quiet for its delay") {
    pending_files pending;
    scripted_pass pass;
    for (pass.clock = 0; pass.clock <= 2000; ++pass.clock) {
        if (pass.clock <= 1000 && pass.clock % 100 == 0) pending.add("busy.wav", 250, pass.clock);  // every 100 ms
        pending.pass(pass);
    }
    REQUIRE(pass.tries.size() == 1);
    CHECK(pass.tries[0].first == 1250);
    CHECK(pending.empty());
}

TEST_CASE("monitor: files the first rescan finds quiet are read at once; one written since waits its quiet delay") {
    monitor_fixture f("mon-first-pass");
    f.tree.wav("old.wav");
    f.tree.wav("fresh.wav");
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    const uint64_t now = uint64_t(now_time.dwHighDateTime) << 32 | now_time.dwLowDateTime;
    const uint64_t hour = 3600ull * 10000000;
    f.tree.set_stamp("old.wav", now - hour);
    f.tree.set_stamp("fresh.wav", now + hour);
    // The monitor's clock stands still: only a pass right after the rescan, and only files due then, can read.
    f.environment.set_clock(1000);
    f.start(0);
    REQUIRE(wait_for([&] { return f.callback->count("added old.wav#0") == 1; }));
    Sleep(300);
    main_thread_queue::drain(true);
    CHECK(f.callback->count("added fresh.wav#0") == 0);
    f.environment.advance(750);
    REQUIRE(wait_for([&] { return f.callback->count("added fresh.wav#0") == 1; }));
    CHECK(f.callback->count("added old.wav#0") == 1);
}

TEST_CASE("monitor: flags 4 rescan once, report, and end the thread") {
    monitor_fixture f("mon-once");
    f.tree.wav("a.wav");
    f.tree.folder("d");
    f.tree.wav("d\\b.wav");
    f.start(directory_monitor_no_watch);
    REQUIRE(wait_for([&] { return f.monitor->is_finished() && f.callback->events.size() == 2; }));
    CHECK(f.callback->count("added a.wav#0") == 1);
    CHECK(f.callback->count("added d\\b.wav#0") == 1);
    CHECK(f.environment.get(f.environment.rescans) == 1);
    CHECK(f.callback->busy_list().front() == true);
    CHECK(f.callback->busy_list().back() == false);
    // The debug output tells when the monitor was busy.
    const std::string prefix = "Library monitor " + f.tree.location() + ": ";
    CHECK(f.environment.log_lines() == std::vector<std::string>{prefix + "busy, scanning once", prefix + "idle"});
}

TEST_CASE("monitor: work stopped part way loses nothing: after the restart every file has been reported once") {
    struct restart {
        const char* what;
        std::vector<uint32_t> flags;  // given while the monitor is in the middle of reading the files
    };
    const uint32_t stored_only = directory_monitor_skip_rescan | directory_monitor_no_watch;
    for (const restart& r : {restart{"a second scan once", {directory_monitor_no_watch}},
                             restart{"watching turned on", {0}},
                             restart{"watching off, then a scan once", {stored_only, directory_monitor_no_watch}}}) {
        CAPTURE(r.what);
        monitor_fixture f("mon-stopped");
        std::vector<std::string> names;
        for (int i = 0; i < 30; ++i) names.push_back(std::to_string(100 + i) + ".wav");
        for (const std::string& name : names) f.tree.wav(name);
        f.callback->hold_at = 10;  // the tenth file read holds the thread: nine are read, the pass not ended
        f.start(directory_monitor_no_watch);
        REQUIRE(WaitForSingleObject(f.callback->reached, 30000) == WAIT_OBJECT_0);
        for (uint32_t flags : r.flags) f.monitor->set_flags(flags);
        REQUIRE(wait_for([&] { return f.settled(); }));
        main_thread_queue::drain(true);
        for (const std::string& name : names) {
            CAPTURE(name);
            CHECK(f.callback->count("added " + name + "#0") == 1);
        }
        CHECK(f.callback->events.size() == names.size());
    }
}

TEST_CASE("monitor: files read on worker threads reach the callback as when the monitor reads them itself") {
    for (LONG threads : {0, 3}) {
        CAPTURE(threads);
        monitor_fixture f("mon-ahead");
        f.environment.threads = threads;
        for (int d = 0; d < 4; ++d) f.tree.folder("d" + std::to_string(d));
        for (int i = 0; i < 40; ++i) f.tree.wav("d" + std::to_string(i % 4) + "\\" + std::to_string(i) + ".wav");
        f.tree.text("d1\\bad.wav", "RIFF-but-not-really");
        // Every file written an hour before the listing: all are due in its first pass, read in that pass's
        // order (a file written within the quiet delay before the listing waits for a later pass).
        FILETIME now_time;
        GetSystemTimeAsFileTime(&now_time);
        const uint64_t hour_ago = (uint64_t(now_time.dwHighDateTime) << 32 | now_time.dwLowDateTime) - 3600ull * 10000000;
        for (int i = 0; i < 40; ++i) f.tree.set_stamp("d" + std::to_string(i % 4) + "\\" + std::to_string(i) + ".wav", hour_ago);
        f.tree.set_stamp("d1\\bad.wav", hour_ago);
        f.start(directory_monitor_no_watch);
        REQUIRE(wait_for([&] { return f.monitor->is_finished() && f.callback->events.size() == 40; }));
        for (int i = 0; i < 40; ++i)
            CHECK(f.callback->count("added d" + std::to_string(i % 4) + "\\" + std::to_string(i) + ".wav#0") == 1);
        // Every file offered to the callback once, in path order.
        std::vector<std::string> asked = f.callback->asked_list();
        CHECK(asked.size() == 41);
        CHECK(std::is_sorted(asked.begin(), asked.end()));
    }
}

TEST_CASE("monitor: the program reads on a pool of two threads, none on one or two processors") {
    DWORD_PTR process_mask = 0, system_mask = 0;
    REQUIRE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    uint32_t available = 0;
    for (DWORD_PTR m = process_mask; m; m &= m - 1) ++available;
    // Processors the process may use, and the readers the program's environment then answers.
    struct row {
        uint32_t processors, readers;
    };
    const row rows[] = {{1, 0}, {2, 0}, {3, 2}, {4, 2}, {8, 2}};
    struct restore {
        DWORD_PTR mask;
        ~restore() { SetProcessAffinityMask(GetCurrentProcess(), mask); }
    } restore_mask{process_mask};
    for (const row& r : rows) {
        if (r.processors > available) continue;
        CAPTURE(r.processors);
        // The first r.processors of the ones the process has.
        DWORD_PTR mask = 0, rest = process_mask;
        for (uint32_t i = 0; i < r.processors; ++i, rest &= rest - 1) mask |= rest & (~rest + 1);
        REQUIRE(SetProcessAffinityMask(GetCurrentProcess(), mask));
        CHECK(monitor_environment::pool_read_threads() == r.readers);
        // No tool chose a count in this program: the default is the pool.
        CHECK(monitor_environment::real().read_threads() == r.readers);
    }
}

TEST_CASE("monitor: released while its workers read, it stops at once and reports nothing more") {
    monitor_fixture f("mon-ahead-stop");
    f.environment.threads = 3;
    f.tree.folder("d");
    for (int i = 0; i < 300; ++i) f.tree.wav("d\\" + std::to_string(1000 + i) + ".wav");
    f.start(directory_monitor_no_watch);
    // Reading has begun when the first file is offered to the callback.
    const DWORD start = GetTickCount();
    while (f.callback->asked_list().empty() && GetTickCount() - start < 30000) Sleep(1);
    REQUIRE_FALSE(f.callback->asked_list().empty());
    f.monitor.release();
    const size_t asked = f.callback->asked_list().size();
    main_thread_queue::drain(true);
    CHECK(f.callback->events.empty());
    Sleep(50);
    CHECK(f.callback->asked_list().size() == asked);
}

// The state a monitor of its own stores for the fixture's tree of two files, read once and never watched.
void store_state_of_two(monitor_fixture& f, memory_sink& saved) {
    recording_callback* cb = new recording_callback(f.tree.location());
    service_ptr<directory_monitor_instance> m;
    library_track_array none;
    directory_monitor_create(m, cb, f.tree.location().c_str(), nullptr, directory_monitor_no_watch, none,
                             f.environment);
    REQUIRE(wait_for([&] { return m->is_finished() && cb->events.size() == 2; }));
    m->save_state(saved, abort_never);
    m.release();
    cb->release();
}

TEST_CASE("monitor: flags 6 start no thread; the stored tracks are all there is, until set_flags(0)") {
    monitor_fixture f("mon-stored");
    f.tree.wav("a.wav");
    f.tree.wav("b.wav");
    // Store this tree's state through a monitor of its own, then start again with flags 6.
    memory_sink saved;
    store_state_of_two(f, saved);
    f.tree.wav("c.wav");
    file_stream_ref stored = memory_file::create();
    stored->write(saved.data(), saved.size(), abort_never);
    stored->seek(0, abort_never);
    const LONG rescans = f.environment.get(f.environment.rescans);
    f.start(directory_monitor_skip_rescan | directory_monitor_no_watch, stored.get());
    CHECK(f.monitor->is_finished());
    CHECK(f.settled());
    CHECK(f.initial.count() == 2);
    main_thread_queue::drain(true);
    CHECK(f.callback->events.empty());
    CHECK(f.environment.get(f.environment.rescans) == rescans);

    f.monitor->set_flags(0);
    REQUIRE(wait_for([&] { return f.callback->count("added c.wav#0") == 1; }));
    CHECK(f.callback->count("added a.wav#0") == 0);  // already known: not read, not reported again
    CHECK(f.callback->asked_count(f.tree.location("a.wav")) == 0);
}

TEST_CASE("monitor: made and loaded on another thread, it does nothing until set_flags starts it") {
    monitor_fixture f("mon-prepared");
    f.tree.wav("a.wav");
    f.tree.wav("b.wav");
    memory_sink saved;
    store_state_of_two(f, saved);
    f.tree.wav("c.wav");
    const LONG rescans = f.environment.get(f.environment.rescans);

    // As the library's start-up does it: on a thread of its own, from the stored state.
    struct preparer final : kpl::thread {
        monitor_fixture* f = nullptr;
        const memory_sink* saved = nullptr;
        service_ptr<directory_monitor_instance> made;
        library_track_array initial;
        bool failed = false;
        ~preparer() override { wait_and_close(); }
        void body() override {
            try {
                file_stream_ref stored = memory_file::create();
                stored->write(saved->data(), saved->size(), abort_never);
                stored->seek(0, abort_never);
                directory_monitor_prepare(made, f->callback, f->tree.location().c_str(), stored.get(), initial,
                                          f->environment);
            } catch (...) {
                failed = true;
            }
        }
    };
    for (const bool start : {false, true}) {
        CAPTURE(start);
        preparer p;
        p.f = &f;
        p.saved = &saved;
        p.start();
        p.wait_and_close();
        REQUIRE_FALSE(p.failed);
        std::vector<std::string> stored_names;
        for (uint32_t i = 0; i < p.initial.count(); ++i)
            stored_names.push_back(track_name(*p.initial.items()[i], f.tree.location()));
        CHECK(stored_names == std::vector<std::string>{"a.wav#0", "b.wav#0"});
        CHECK_FALSE(p.made->is_finished());
        Sleep(100);
        main_thread_queue::drain(true);
        CHECK(f.callback->events.empty());
        CHECK(f.callback->asked_list().empty());
        CHECK(f.callback->busy_list().empty());
        CHECK(f.environment.get(f.environment.rescans) == rescans);
        if (!start) {
            p.made.release();  // never started: it just goes
            continue;
        }
        f.monitor = std::move(p.made);
        f.monitor->set_flags(0);
        REQUIRE(wait_for([&] { return f.callback->count("added c.wav#0") == 1; }));
        CHECK(f.callback->count("added a.wav#0") == 0);  // known from the stored state: not read again
        CHECK(f.callback->asked_count(f.tree.location("a.wav")) == 0);
    }

    // The caller's signal set (the library's unload while it loads): the load ends there, nothing is made
    // and no stored track handed over.
    kpl::waitable_flag stop;
    stop.set();
    file_stream_ref stored = memory_file::create();
    stored->write(saved.data(), saved.size(), abort_never);
    stored->seek(0, abort_never);
    service_ptr<directory_monitor_instance> made;
    library_track_array initial;
    CHECK_THROWS_AS(directory_monitor_prepare(made, f.callback, f.tree.location().c_str(), stored.get(), initial,
                                              f.environment, stop),
                    ketrel_io::exception_aborted);
    CHECK(made.get() == nullptr);
    CHECK(initial.count() == 0);
}

TEST_CASE("monitor: stored tracks are appended to what the caller's list held; a damaged state leaves it as it was") {
    monitor_fixture f("mon-stored-list");
    f.tree.wav("a.wav");
    f.tree.wav("b.wav");
    memory_sink saved;
    store_state_of_two(f, saved);
    // The snapshot chunk's id and length, then the root's file count: the first file's name length
    // follows. A name of length 0 cannot be stored, so the state breaks half way through the tree.
    REQUIRE(saved.size() > 28);
    std::vector<uint8_t> damaged(saved.data(), saved.data() + saved.size());
    std::memset(damaged.data() + 24, 0, 4);
    track_handle_ref before;
    track_handle_registry::get().get_handle(before, track_location("file://C:\\elsewhere\\x.wav"));
    struct start_case {
        bool held_one;
        bool damage;
    };
    for (const start_case c : {start_case{false, false}, start_case{true, false}, start_case{false, true},
                               start_case{true, true}}) {
        CAPTURE(c.held_one);
        CAPTURE(c.damage);
        file_stream_ref stored = memory_file::create();
        if (c.damage)
            stored->write(damaged.data(), damaged.size(), abort_never);
        else
            stored->write(saved.data(), saved.size(), abort_never);
        stored->seek(0, abort_never);
        library_track_array list;
        if (c.held_one) list.append(before);
        recording_callback* cb = new recording_callback(f.tree.location());
        service_ptr<directory_monitor_instance> m;
        bool failed = false;
        try {
            directory_monitor_create(m, cb, f.tree.location().c_str(), stored.get(),
                                     directory_monitor_skip_rescan | directory_monitor_no_watch, list, f.environment);
        } catch (const ketrel_io::exception_io_data&) {
            failed = true;
        }
        CHECK(failed == c.damage);
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < list.count(); ++i) paths.push_back(list.items()[i]->get_location().get_path());
        std::vector<std::string> expected;
        if (c.held_one) expected.push_back(before->get_location().get_path());
        if (!c.damage) {
            expected.push_back(f.tree.location("a.wav"));
            expected.push_back(f.tree.location("b.wav"));
        }
        CHECK(paths == expected);
        m.release();
        main_thread_queue::drain(true);
        cb->release();
    }
}

TEST_CASE("monitor: a folder without change notifications is polled") {
    monitor_fixture f("mon-poll");
    f.tree.wav("a.wav");
    const LONG start = 1000000;
    f.environment.fake_clock = start;
    f.environment.failure = ERROR_NOT_SUPPORTED;
    f.start(0);
    REQUIRE(wait_for([&] { return f.environment.get(f.environment.rescans) == 1; }));
    // The clock moves on while the test waits (at most 3 s), past the new file's quiet time and the next pass.
    REQUIRE(wait_for([&] {
        if (f.environment.get(f.environment.fake_clock) < start + 3000) f.environment.advance(100);
        return f.callback->count("added a.wav#0") == 1;
    }));

    // Less than a minute after the first rescan: no rescan, however many seconds of polling pass.
    f.tree.wav("b.wav");
    f.environment.set_clock(start + 59000);
    const LONG sleeps = f.environment.get(f.environment.sleeps);
    REQUIRE(wait_for([&] { return f.environment.get(f.environment.sleeps) > sleeps + 5; }));
    CHECK(f.environment.get(f.environment.rescans) == 1);
    CHECK(f.callback->count("added b.wav#0") == 0);

    // A minute after it: the second rescan finds the new file.
    f.environment.set_clock(start + 3000 + 60000);
    REQUIRE(wait_for([&] { return f.environment.get(f.environment.rescans) == 2; }));
    REQUIRE(wait_for([&] {
        f.environment.advance(100);
        return f.callback->count("added b.wav#0") == 1;
    }));
}

TEST_CASE("monitor: a folder that cannot be opened reports idle after its first failed attempt and is retried quietly") {
    monitor_fixture f("mon-retry");
    f.environment.failure = ERROR_ACCESS_DENIED;
    f.start(0);
    REQUIRE(wait_for([&] { return f.monitor->is_finished(); }));
    const std::vector<bool> busy = f.callback->busy_list();
    REQUIRE(busy.size() >= 2);
    CHECK(busy[0] == true);
    CHECK(busy[1] == false);
    CHECK(f.environment.get(f.environment.rescans) == 0);
    // Each failure goes to the debug output with its error.
    const std::vector<std::string> lines = f.environment.log_lines();
    const std::string prefix = "Library monitor " + f.tree.location() + ": ";
    REQUIRE(lines.size() >= 3);
    CHECK(lines[0] == prefix + "busy");
    CHECK(lines[1].rfind(prefix + "attempt 1 failed (", 0) == 0);
    CHECK(lines[2] == prefix + "idle");
    // The attempts go on without telling the listener again.
    REQUIRE(wait_for([&] { return f.environment.failed_attempts() >= 5; }));
    CHECK(f.callback->busy_list().size() == 2);
    const std::vector<std::string> later = f.environment.log_lines();
    CHECK(std::count(later.begin(), later.end(), prefix + "idle") == 1);
    // Once the folder works again the monitor rescans and watches.
    f.tree.wav("late.wav");
    f.environment.failure = 0;
    REQUIRE(wait_for([&] { return f.callback->count("added late.wav#0") == 1; }));
}

TEST_CASE("monitor: a report still queued when the monitor goes is dropped") {
    monitor_fixture f("mon-drop");
    f.tree.wav("a.wav");
    f.start(directory_monitor_no_watch);
    const DWORD start = GetTickCount();
    while (!f.monitor->is_finished() && GetTickCount() - start < 30000) Sleep(10);
    REQUIRE(f.monitor->is_finished());
    REQUIRE(main_thread_queue::pending() > 0);
    f.monitor.release();
    main_thread_queue::drain(true);
    CHECK(f.callback->events.empty());
}

TEST_CASE("monitor: watching a real folder changed from Linux") {
    monitor_fixture f("mon-watch");
    f.tree.wav("first.wav");
    f.tree.stage_source(wav_bytes(8000));
    f.start(0);
    // Settled: every new file read and reported (idle alone comes with the first pass, settled after it).
    REQUIRE(wait_for([&] { return f.settled(); }));
    main_thread_queue::drain(true);
    CHECK(f.callback->count("added first.wav#0") == 1);

    SUBCASE("a copied file is read once") {
        f.tree.run_linux("cp \"$SOURCE\" copied.wav");
        REQUIRE(wait_for([&] { return f.callback->count("added copied.wav#0") == 1; }));
        CHECK(f.callback->asked_count(f.tree.location("copied.wav")) == 1);
    }
    SUBCASE("a file written in pieces is read once, after its writes stop") {
        // Eight pieces 50 ms apart, each one a change, never quiet for 250 ms until the last. One process
        // writes them all: starting a program per piece can take longer than the quiet time on a busy machine.
        f.tree.run_linux(
            "python3 -c 'import sys, time\n"
            "data = open(sys.argv[1], \"rb\").read()\n"
            "piece = (len(data) + 7) // 8\n"
            "with open(\"slow.wav\", \"wb\", buffering=0) as out:\n"
            "    for i in range(8):\n"
            "        out.write(data[i * piece:(i + 1) * piece])\n"
            "        time.sleep(0.05)\n"
            "' \"$SOURCE\"");
        REQUIRE(wait_for([&] { return f.callback->count("added slow.wav#0") == 1; }));
        // Asked about (and read) once, when the file was whole: not while its pieces were still coming.
        const std::vector<int64_t> sizes = f.callback->sizes_asked(f.tree.location("slow.wav"));
        REQUIRE(sizes.size() == 1);
        CHECK(sizes[0] == static_cast<int64_t>(wav_bytes(8000).size()));
    }
    SUBCASE("a deleted file is removed") {
        f.tree.run_linux("rm first.wav");
        REQUIRE(wait_for([&] { return f.callback->count("removed first.wav#0") == 1; }));
    }
    SUBCASE("a renamed file is removed and added under its new name") {
        f.tree.run_linux("mv first.wav second.wav");
        REQUIRE(wait_for([&] {
            return f.callback->count("removed first.wav#0") == 1 && f.callback->count("added second.wav#0") == 1;
        }));
    }
    SUBCASE("a new subfolder's files come") {
        f.tree.run_linux("mkdir -p new/deeper && cp \"$SOURCE\" new/inner.wav && cp \"$SOURCE\" new/deeper/leaf.wav");
        REQUIRE(wait_for([&] {
            return f.callback->count("added new\\inner.wav#0") == 1 &&
                   f.callback->count("added new\\deeper\\leaf.wav#0") == 1;
        }));
    }
    SUBCASE("attributes that stay locked: the stored ones serve, unknown paths are passed over") {
        f.environment.lock_attributes({L"\\first.wav", L"\\blocked.wav"});
        f.tree.run_linux("cp \"$SOURCE\" blocked.wav && cp \"$SOURCE\" first.wav");  // first.wav: a known file changed
        REQUIRE(wait_for([&] { return f.callback->asked_count(f.tree.location("first.wav")) == 2; }));
        CHECK(f.environment.get(f.environment.attribute_refusals) >= 100);
        // The monitor goes on: later changes still come.
        f.tree.run_linux("cp \"$SOURCE\" after.wav");
        REQUIRE(wait_for([&] { return f.callback->count("added after.wav#0") == 1; }));
        CHECK(f.callback->count("added blocked.wav#0") == 0);
    }
    SUBCASE("an overflowed notification rescans the whole folder") {
        const LONG rescans = f.environment.get(f.environment.rescans);
        f.environment.overflow = 1;
        f.tree.run_linux("cp \"$SOURCE\" over.wav");
        REQUIRE(wait_for([&] { return f.callback->count("added over.wav#0") == 1; }));
        CHECK(f.environment.get(f.environment.rescans) >= rescans + 1);
    }
    // Every track was reported once at most.
    for (auto& e : f.callback->events) {
        CAPTURE(e.what);
        CHECK(f.callback->count(e.what) == 1);
    }
}

TEST_CASE("monitor: a storm of renames leaves each file under its last name, with no ghost of an earlier one") {
    monitor_fixture f("mon-storm");
    const int files = 12;
    for (int i = 0; i < files; ++i) f.tree.wav("s" + std::to_string(i) + ".wav");
    f.start(0);
    REQUIRE(wait_for([&] { return f.settled(); }));
    main_thread_queue::drain(true);
    REQUIRE(f.callback->events.size() == static_cast<size_t>(files));
    // Every change record waits a little before the monitor asks the disk about it: by then the name it
    // carries has been renamed again.
    f.environment.attribute_delay_ms = 40;
    f.tree.run_linux("for i in $(seq 0 " + std::to_string(files - 1) +
                     "); do mv s$i.wav t$i.wav; mv t$i.wav u$i.wav; mv u$i.wav v$i.wav; done");
    std::set<std::string> want;
    for (int i = 0; i < files; ++i) want.insert("v" + std::to_string(i) + ".wav#0");
    auto items = [&] {
        std::set<std::string> out;
        for (auto& e : f.callback->events) {
            if (e.what.rfind("added ", 0) == 0) out.insert(e.what.substr(6));
            if (e.what.rfind("removed ", 0) == 0) out.erase(e.what.substr(8));
        }
        return out;
    };
    const bool settled = wait_for([&] { return f.settled() && items() == want; });
    CHECK(items() == want);
    CHECK(settled);
    CHECK(f.environment.failed_attempts() == 0);
}

TEST_CASE("monitor: a rename whose records come in two buffers, or whose old name never comes") {
    monitor_fixture f("mon-split");
    f.tree.wav("a.wav");
    f.tree.wav("c.wav");
    f.tree.folder("sub");
    f.tree.wav("sub\\a.wav");
    f.tree.stage_source(wav_bytes(800));
    f.start(0);
    REQUIRE(wait_for([&] { return f.settled(); }));
    main_thread_queue::drain(true);
    const LONG rescans = f.environment.get(f.environment.rescans);

    SUBCASE("split: the old name is kept until its new name comes with the next buffer") {
        f.environment.split_renames = 1;
        f.tree.run_linux("mv a.wav b.wav");
        Sleep(300);
        f.tree.run_linux("cp \"$SOURCE\" c.wav");  // the next change brings the next buffer
        // On a busy machine both changes can come in one buffer, whose second part then waits for another.
        DWORD poked = GetTickCount();
        int pokes = 0;
        REQUIRE(wait_for([&] {
            if (GetTickCount() - poked > 2000) {
                f.tree.run_linux("touch poke" + std::to_string(++pokes));
                poked = GetTickCount();
            }
            return f.callback->count("removed a.wav#0") == 1 && f.callback->count("added b.wav#0") == 1 &&
                   f.callback->count("added c.wav#0") == 1;
        }));
    }
    SUBCASE("lost: a new name without an old one is a file that appeared") {
        f.environment.drop_old_names = 1;
        f.tree.run_linux("mv a.wav b.wav");
        REQUIRE(wait_for([&] { return f.callback->count("added b.wav#0") == 1; }));
    }
    SUBCASE("another folder: an old name whose new name was lost is settled before a new name elsewhere") {
        // Two renames, each losing a record: the monitor sees the old name sub\a.wav, then the new name d.wav.
        f.environment.lose_records(
            {{FILE_ACTION_RENAMED_NEW_NAME, L"sub\\b.wav"}, {FILE_ACTION_RENAMED_OLD_NAME, L"c.wav"}});
        f.tree.run_linux("mv sub/a.wav sub/b.wav && mv c.wav d.wav");
        REQUIRE(wait_for([&] {
            return f.callback->count("removed sub\\a.wav#0") == 1 && f.callback->count("added d.wav#0") == 1;
        }));
    }
    // Applied as they came: no failed attempt, no rescan of the whole folder.
    CHECK(f.environment.failed_attempts() == 0);
    CHECK(f.environment.get(f.environment.rescans) == rescans);
}

TEST_CASE("monitor: a watched folder can still be opened for deletion and renamed by another program") {
    monitor_fixture f("mon-share");
    f.tree.wav("a.wav");
    f.start(0);
    REQUIRE(wait_for([&] { return f.callback->count("added a.wav#0") == 1; }));
    const std::wstring root = wide(f.tree.native(""));
    HANDLE deleting = CreateFileW(root.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    CHECK(deleting != INVALID_HANDLE_VALUE);
    if (deleting != INVALID_HANDLE_VALUE) CloseHandle(deleting);
    const std::wstring moved = root + L"-moved";
    const BOOL renamed = MoveFileW(root.c_str(), moved.c_str());
    CHECK_MESSAGE(renamed, "rename failed with error " << GetLastError());
    f.monitor.release();
    if (renamed) MoveFileW(moved.c_str(), root.c_str());
}

TEST_CASE("monitor: a folder that cannot be listed is never settled, scanning once or watching, until it is read") {
    for (const uint32_t flags : {uint32_t(directory_monitor_no_watch), uint32_t(0)}) {
        CAPTURE(flags);
        monitor_fixture f(flags ? "mon-unlisted-once" : "mon-unlisted");
        f.tree.wav("a.wav");
        const std::wstring root = wide(f.tree.native(""));
        const std::wstring aside = root + L"-aside";
        REQUIRE(MoveFileW(root.c_str(), aside.c_str()));
        f.start(flags);
        // Idle at once, but not a reading of the folder: the library keeps it to be read again.
        REQUIRE(wait_for([&] { return f.monitor->is_finished(); }));
        REQUIRE(wait_for([&] { return f.environment.failed_attempts() >= 3; }));
        CHECK_FALSE(f.settled());
        CHECK(f.callback->count("added a.wav#0") == 0);
        REQUIRE(MoveFileW(aside.c_str(), root.c_str()));
        CHECK(wait_for([&] { return f.callback->count("added a.wav#0") == 1; }));
        CHECK(wait_for([&] { return f.settled(); }));
    }
}

TEST_CASE("monitor: a watched folder deleted while its handle holds it goes; a folder only emptied stays watched") {
    monitor_fixture f("mon-deleted");
    f.tree.wav("a.wav");
    f.start(0);
    service_ptr<directory_monitor_progress> progress;
    REQUIRE(service_query(f.monitor.get(), progress));
    REQUIRE(wait_for([&] { return f.callback->count("added a.wav#0") == 1 && f.settled(); }));
    const std::wstring root = wide(f.tree.native(""));

    // Emptied: looked at without the watch handle once quiet, and watched again with a new one.
    f.tree.remove_file("a.wav");
    REQUIRE(wait_for([&] { return f.callback->count("removed a.wav#0") == 1; }));
    const LONG rescans = f.environment.get(f.environment.rescans);
    CHECK(wait_for([&] { return f.environment.get(f.environment.rescans) > rescans && f.settled(); }));
    CHECK_FALSE(progress->is_unreachable());
    CHECK(f.environment.failed_attempts() == 0);
    f.tree.wav("b.wav");
    CHECK(wait_for([&] { return f.callback->count("added b.wav#0") == 1; }));

    // Deleted by another program: the deletion waits for the watch handle (under Wine the folder opens and lists
    // empty meanwhile, and no change comes). The monitor lets go of it, so that it goes, and takes it as a folder
    // that cannot be opened: retried quietly.
    f.tree.remove_file("b.wav");
    REQUIRE(wait_for([&] { return f.callback->count("removed b.wav#0") == 1; }));
    REQUIRE(RemoveDirectoryW(root.c_str()));
    CHECK(wait_for([&] { return progress->is_unreachable(); }));
    CHECK(wait_for([&] { return GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES; }));
    CHECK(f.environment.failed_attempts() >= 1);
    CHECK_FALSE(f.settled());

    // Made again: read and watched as before.
    REQUIRE(CreateDirectoryW(root.c_str(), nullptr));
    f.tree.wav("c.wav");
    CHECK(wait_for([&] { return f.callback->count("added c.wav#0") == 1 && !progress->is_unreachable(); }));
    f.tree.wav("d.wav");
    CHECK(wait_for([&] { return f.callback->count("added d.wav#0") == 1; }));
}

namespace {

// Whether another program could open the folder for itself alone (no handle of ours holds it).
bool opens_alone(const std::string& folder) {
    HANDLE h = CreateFileW(snapshot_fixtures::wide(folder).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool device_event(WPARAM event, HANDLE handle) {
    DEV_BROADCAST_HANDLE message = {};
    message.dbch_size = sizeof(message);
    message.dbch_devicetype = DBT_DEVTYP_HANDLE;
    message.dbch_handle = handle;
    return device_removal::on_device_change(event, reinterpret_cast<LPARAM>(&message));
}

}  // namespace

TEST_CASE("monitor: a removal asked while the thread is inside a slow directory read is answered at once") {
    // The thread is left inside the read; the removal then ends one of two ways, and the monitor starts again
    // only once the left thread has ended.
    const WPARAM endings[] = {DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVECOMPLETE};
    for (const WPARAM ending : endings) {
        CAPTURE(ending);
        monitor_fixture f("mon-slow-removal");
        f.tree.wav("a.wav");
        const std::string folder = f.tree.location().substr(std::strlen("file://"));
        InterlockedExchange(&f.environment.slow_rescan, 1);
        ResetEvent(f.environment.slow_entered);
        ResetEvent(f.environment.slow_release);
        const std::vector<HANDLE> others = device_removal::open_handles();
        f.start(0);
        REQUIRE(WaitForSingleObject(f.environment.slow_entered, 10000) == WAIT_OBJECT_0);
        REQUIRE(wait_for([&] { return device_removal::open_handles().size() == others.size() + 1; }));
        const HANDLE watched = device_removal::open_handles().back();
        CHECK_FALSE(opens_alone(folder));
        const uint32_t left_before = kpl::leavable_thread::left_running();

        // Answered while the read still holds the thread (it is let go only below): the answer waits for the
        // thread within device_removal::k_removal_wait_ms, never for the read. The clock bound only guards
        // against a hang (the wait's own bound and the machine's load make the time).
        const DWORD asked = GetTickCount();
        CHECK(device_event(DBT_DEVICEQUERYREMOVE, watched));
        CHECK(GetTickCount() - asked < 20000);
        CHECK(f.environment.get(f.environment.slow_inside) == 1);
        CHECK(device_removal::open_handles().size() == others.size());
        CHECK(opens_alone(folder));
        CHECK(kpl::leavable_thread::left_running() == left_before + 1);

        // Told of the end while the left thread still reads: nothing waits for it, nothing reads twice.
        const DWORD told = GetTickCount();
        CHECK(device_event(ending, watched));
        CHECK(GetTickCount() - told < 20000);
        CHECK(f.environment.get(f.environment.slow_inside) == 1);
        Sleep(100);
        CHECK(device_removal::open_handles().size() == others.size());
        InterlockedExchange(&f.environment.slow_rescan, 0);
        SetEvent(f.environment.slow_release);
        CHECK(wait_for([&] {
            return kpl::leavable_thread::left_running() == left_before &&
                   device_removal::open_handles().size() == others.size() + 1 &&
                   f.callback->count("added a.wav#0") == 1 && f.monitor->is_finished();
        }));
        CHECK(f.callback->count("added a.wav#0") == 1);
        // Watching again: a file added now is seen.
        f.tree.wav("b.wav");
        CHECK(wait_for([&] { return f.callback->count("added b.wav#0") == 1; }));
    }
}

TEST_CASE("monitor: a removal asked about one folder of a drive closes every watched folder on it at once") {
    // Three monitors on one drive, each thread inside a slow directory read. The system asks about each
    // handle in turn; the first ask lets go of all three (one wait for them all), and the end of the removal
    // told about that handle opens all three again.
    monitor_fixture a("mon-drive-a"), b("mon-drive-b"), c("mon-drive-c");
    monitor_fixture* const all[] = {&a, &b, &c};
    const std::vector<HANDLE> others = device_removal::open_handles();
    const uint32_t left_before = kpl::leavable_thread::left_running();
    for (monitor_fixture* f : all) {
        f->tree.wav("a.wav");
        InterlockedExchange(&f->environment.slow_rescan, 1);
        ResetEvent(f->environment.slow_entered);
        ResetEvent(f->environment.slow_release);
        f->start(0);
    }
    for (monitor_fixture* f : all) REQUIRE(WaitForSingleObject(f->environment.slow_entered, 10000) == WAIT_OBJECT_0);
    REQUIRE(wait_for([&] { return device_removal::open_handles().size() == others.size() + 3; }));
    const HANDLE first = device_removal::open_handles()[others.size()];

    CHECK(device_event(DBT_DEVICEQUERYREMOVE, first));
    for (HANDLE h : device_removal::open_handles()) CHECK(std::find(others.begin(), others.end(), h) != others.end());
    CHECK(kpl::leavable_thread::left_running() == left_before + 3);
    for (monitor_fixture* f : all) CHECK(opens_alone(f->tree.location().substr(std::strlen("file://"))));

    for (monitor_fixture* f : all) {
        InterlockedExchange(&f->environment.slow_rescan, 0);
        SetEvent(f->environment.slow_release);
    }
    CHECK(device_event(DBT_DEVICEQUERYREMOVEFAILED, first));
    CHECK(wait_for([&] {
        return kpl::leavable_thread::left_running() == left_before &&
               device_removal::open_handles().size() == others.size() + 3;
    }));
    for (monitor_fixture* f : all) CHECK(wait_for([&] { return f->callback->count("added a.wav#0") == 1; }));
}

TEST_CASE("device removal: the drive a watched folder is on") {
    const struct {
        const wchar_t* path;
        const wchar_t* drive;
    } cases[] = {
        {L"C:\\Music\\Album", L"c:"},
        {L"\\\\?\\D:\\Music", L"d:"},
        {L"\\\\Server\\Share\\Music", L"\\\\server\\share"},
        {L"\\\\?\\UNC\\Server\\Share\\Music", L"\\\\server\\share"},
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"\\\\server", L""},
        {L"\\\\server\\", L""},
        {L"Music\\Album", L""},
    };
    for (const auto& c : cases) {
        const std::string path = kpl::utf8_string_from_utf16(c.path).c_str();
        CAPTURE(path);
        CHECK(device_removal::drive_of(c.path) == c.drive);
    }
}

TEST_CASE("monitor: stopped or released while inside a slow directory read, it does not hold up the main thread") {
    struct {
        const char* how;
        bool release;
    } const cases[] = {{"set_flags stops it", false}, {"set_flags, then the last reference goes", true}};
    for (const auto& c : cases) {
        CAPTURE(c.how);
        monitor_fixture f("mon-slow-stop");
        f.tree.wav("a.wav");
        InterlockedExchange(&f.environment.slow_rescan, 1);
        ResetEvent(f.environment.slow_entered);
        ResetEvent(f.environment.slow_release);
        const uint32_t left_before = kpl::leavable_thread::left_running();
        f.start(0);
        REQUIRE(WaitForSingleObject(f.environment.slow_entered, 10000) == WAIT_OBJECT_0);
        const DWORD asked = GetTickCount();
        f.monitor->set_flags(directory_monitor_no_watch | directory_monitor_skip_rescan);
        if (c.release) f.monitor.release();
        // Done while the read still holds the thread, which is let go only below (the clock guards a hang).
        CHECK(GetTickCount() - asked < 20000);
        CHECK(f.environment.get(f.environment.slow_inside) == 1);
        CHECK(kpl::leavable_thread::left_running() == left_before + 1);
        SetEvent(f.environment.slow_release);
        // The left thread ends on its own (the monitor it held goes then, on the main thread).
        CHECK(wait_for([&] { return kpl::leavable_thread::left_running() == left_before; }));
        main_thread_queue::drain(true);
        if (!c.release) CHECK(f.monitor->is_finished());
    }
}

TEST_CASE("monitor: the readers of every monitor come from one pool for the process") {
    // take_readers: what a pass gets with some already taken.
    struct {
        uint32_t taken_before, wanted, pool, got;
    } const rows[] = {
        {0, 2, 2, 2}, {2, 2, 2, 0}, {0, 3, 3, 3}, {2, 3, 4, 2},
        {2, 3, 3, 0},  // one left: the monitor thread reads alone
        {0, 1, 2, 0},  // a single reader is never worth it
        {0, 2, 0, 0},
    };
    REQUIRE(monitor_environment::readers_taken() == 0);
    for (const auto& r : rows) {
        CAPTURE(r.taken_before);
        CAPTURE(r.wanted);
        CAPTURE(r.pool);
        const uint32_t before = monitor_environment::take_readers(r.taken_before, r.taken_before);
        REQUIRE(before == r.taken_before);
        CHECK(monitor_environment::take_readers(r.wanted, r.pool) == r.got);
        monitor_environment::give_readers(r.got);
        monitor_environment::give_readers(before);
        CHECK(monitor_environment::readers_taken() == 0);
    }

    // Three monitors reading at once with two readers each wanted: never more than two in all, all given back.
    std::vector<std::unique_ptr<monitor_fixture>> monitors;
    volatile LONG most = 0;
    for (int m = 0; m < 3; ++m) {
        monitors.emplace_back(new monitor_fixture(("mon-pool-" + std::to_string(m)).c_str()));
        monitor_fixture& f = *monitors.back();
        f.environment.threads = 2;
        for (int i = 0; i < 60; ++i) f.tree.wav(std::to_string(100 + i) + ".wav");
        f.callback->on_ask = [&most] {
            const LONG now = static_cast<LONG>(monitor_environment::readers_taken());
            for (LONG seen = most; now > seen; seen = most)
                if (InterlockedCompareExchange(&most, now, seen) == seen) break;
        };
    }
    for (auto& f : monitors) f->start(directory_monitor_no_watch);
    for (auto& f : monitors)
        REQUIRE(wait_for([&] { return f->monitor->is_finished() && f->callback->events.size() == 60; }));
    CHECK(most <= 2);
    CHECK(most > 0);
    CHECK(monitor_environment::readers_taken() == 0);
}
