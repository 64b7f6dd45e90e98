// The library's lazy load of "database.dat": the preload worker that reads it and prepares the stored
// folders' monitors while the window stays free, the first load that takes its work over, the unload, and the
// save of the stored data.
#include "library/library_manager.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/kpl/string.h"
#include "foundation/services/main_thread.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/thread.h"
#include "library/folder_snapshot.h"
#include "library/library_manager_parts.h"
#include "library/library_store.h"
#include "library/stored_view_copy.h"
#include "library/stored_view_prefetch.h"
#include "shell/debug_log.h"

using namespace library_manager_parts;

namespace {

uint32_t elapsed_ms(const LARGE_INTEGER& begin) {
    LARGE_INTEGER end = {}, frequency = {};
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint32_t>(frequency.QuadPart ? (end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart : 0);
}

class wake_up final : public service_counted<main_thread_callback> {
public:
    void run() override {}
};

// What the first load leaves of the preload's lists (each folder's tracks as its monitor first gave them, a
// table not taken over): a reference per track, a million of them touched one by one, freed on a thread of
// its own rather than on the window thread; at the program's end, or without a thread, where it is.
struct preload_leftovers final : kpl::thread_work {
    std::vector<library_track_array> lists;
    std::vector<item_table> tables;
    void run() override {
        lists.clear();
        tables.clear();
    }
};

}  // namespace

namespace library_manager_parts {

// The first load's heavy part, done on a thread of its own while the window stays free (the tag view starts it
// once it has shown its stored items): database.dat read, and for each stored folder a monitor made and
// loaded from its state but not started, with the
// callback it will report to. Until the main thread has waited for the thread, only the thread touches the
// object past its inputs; the main thread then takes the results over (take_preload).
class preload_worker final : public kpl::thread {
public:
    struct folder {
        std::string key, url;
        service_ptr<folder_callback> callback;
        service_ptr<directory_monitor_instance> monitor;  // null: making it failed, the folder's own load says how
        library_track_array initial;
        // The first folder's tracks entered as the library's table holds them, their order made: the first load
        // takes the table whole into an empty library rather than filling its own on the window thread.
        item_table table;
    };

    // Given by the main thread before the start.
    std::string location;
    std::string program_folder;
    directory_monitor* service = nullptr;  // whose monitors these are
    service_ptr<directory_monitor_deferred> deferred;
    // The results, read once the thread has ended.
    library_stored_states stored;
    bool stored_lost = false;
    std::string error;  // of database.dat's load, as library_store::load gives it
    std::vector<folder> folders;
    bool failed = false;  // something outside the folders' own loads threw: nothing here is used
    uint32_t tracks = 0;
    uint32_t own_ms = 0;

    ~preload_worker() override {
        abandon();
        wait_and_close();
    }

    // Asks the thread to stop: a folder's state being loaded stops where it is, and no other is begun (any
    // thread).
    void abandon() { m_abandoned.set(); }

    folder* find(const std::string& key) {
        for (folder& f : folders)
            if (f.key == key) return &f;
        return nullptr;
    }

private:
    void body() override {
        LARGE_INTEGER begin = {};
        QueryPerformanceCounter(&begin);
        // Nothing may leave the thread's entry: a failure is kept, and the main thread loads everything itself.
        try {
            stored_lost = !library_store::load(location.c_str(), stored, &error);
            for (auto& entry : stored) {
                if (m_abandoned.is_set()) break;
                if (!entry.second) continue;
                folders.emplace_back();
                folder& f = folders.back();
                f.key = entry.first;
                f.url = url_of(f.key, program_folder);
                f.callback.assign(new folder_callback);
                f.callback->release();  // the new object's own count now belongs to `callback`
                try {
                    entry.second->seek(0, abort_never);
                    deferred->prepare_monitor(f.monitor, f.callback.get(), f.url.c_str(), entry.second.get(),
                                              f.initial, m_abandoned);
                    tracks += f.initial.count();
                    if (folders.size() == 1) {
                        enter_tracks(f.table, f.callback.get(), f.initial, nullptr);
                        f.table.identity_order();
                    }
                } catch (...) {
                    // A state that cannot be read, or the load abandoned: the main thread's own attempt fails
                    // again and says so, or loads it whole.
                    f.monitor.release();
                    kpl::list_remove_all(f.initial);
                }
            }
        } catch (...) {
            failed = true;
        }
        own_ms = elapsed_ms(begin);
    }

    kpl::waitable_flag m_abandoned;
};

// The preload worker, from preload until the first load or unload takes it (main thread).
preload_worker* g_preload = nullptr;

// The worker, ended, when one was started; null otherwise.
std::unique_ptr<preload_worker> take_preload() {
    std::unique_ptr<preload_worker> taken(g_preload);
    g_preload = nullptr;
    if (taken) taken->wait_and_close();
    return taken;
}

// Starts the monitor of a new folder from what the preload made of it, when that was made from this very
// state for the same URL by today's monitor service; false leaves the folder to start_monitor.
bool adopt_prepared(watched_folder& folder, const std::string& key, preload_worker* early, uint32_t flags) {
    if (!early) return false;
    preload_worker::folder* made = early->find(key);
    if (!made || !made->monitor || made->url != folder.url) return false;
    folder.callback = std::move(made->callback);
    folder.flags = flags;
    folder.monitor = std::move(made->monitor);
    folder.monitor->set_flags(flags);  // its thread starts here, as create_monitor would have started it
    folder.stored = true;
    folder.stored_changes = 0;
    manager_state& s = state();
    s.stored_tracks += made->initial.count();
    if (s.items.empty() && s.listeners.empty() && made->table.size() != 0)
        std::swap(s.items, made->table);  // what on_items_added makes of the tracks, made on the worker
    else if (made->initial.count())
        folder.callback->on_items_added(made->initial);
    return true;
}

// The preload's track lists and tables the load is done with go to a thread that frees them.
void let_go_of_lists(preload_worker& early) {
    try {
        std::shared_ptr<preload_leftovers> work = std::make_shared<preload_leftovers>();
        for (preload_worker::folder& f : early.folders) {
            if (f.initial.count()) {
                work->lists.emplace_back();
                work->lists.back().items().swap(f.initial.items());
            }
            if (!f.table.empty()) work->tables.push_back(std::move(f.table));
        }
        if (work->lists.empty() && work->tables.empty()) return;
        kpl::leavable_thread thread;
        thread.start(work, THREAD_PRIORITY_BELOW_NORMAL);
    } catch (...) {
        // No thread (or no memory for the lists): freed here with the worker.
    }
}

void ensure_loaded() {
    main_thread::assert_current();
    manager_state& s = state();
    if (s.loaded) return;
    // Set first: a listener told about the first items may ask the library again.
    s.loaded = true;
    LARGE_INTEGER begin = {};
    QueryPerformanceCounter(&begin);
    try {
        library_stored_states stored;
        std::string error;
        bool stored_lost;
        const std::string location = library_store::location();
        std::unique_ptr<preload_worker> early = take_preload();
        const uint32_t waited_ms = elapsed_ms(begin);
        if (early && (early->failed || early->location != location || early->service != &monitor_service()))
            early.reset();
        if (early) {
            kpl::utf8_string_pow2 line("Library prepared: ");
            line << early->tracks << " tracks in " << early->own_ms << " ms (waited for " << waited_ms << " ms)";
            debug_log(line.c_str());
            stored.swap(early->stored);
            stored_lost = early->stored_lost;
            error = early->error;
        } else {
            stored_lost = !library_store::load(location.c_str(), stored, &error);
        }
        if (stored_lost) {
            std::string line("Library file could not be read (");
            line += error + "); its folders are read again and the file replaced at the next save";
            debug_log(line.c_str());
        }
        apply_effective(stored, stored_lost, early.get());
        // What the file holds beyond the watched folders goes at the next save.
        if (stored_lost) s.save_needed = true;
        for (const auto& entry : stored)
            if (!s.folders.count(entry.first)) s.save_needed = true;
        if (early) {
            // The worker's record loads announce their changes through the main-thread queue, possibly posted
            // before the hidden window existed: a wake-up makes the queue run them.
            wake_up* wake = new wake_up;
            try {
                main_thread_queue::post(wake);
            } catch (...) {
            }
            wake->release();
            let_go_of_lists(*early);
        }
    } catch (...) {
        media_library::unload();
        throw;
    }
    autosave_start();
    // For whoever times start-up from the debugger output ("Library loaded: 1200 tracks in 35 ms"): the main
    // thread's own time here, a wait for the preload included.
    kpl::utf8_string_pow2 line("Library loaded: ");
    line << static_cast<uint32_t>(s.items.size()) << " tracks in " << elapsed_ms(begin) << " ms";
    debug_log(line.c_str());
}

std::string file_behind(bool background, std::vector<uint32_t>* changes) {
    manager_state& s = state();
    std::string why;
    if (s.save_needed) why += " beside its folders";
    for (auto& f : s.folders) {
        service_ptr<directory_monitor_progress> progress;
        const bool counted = f.second.monitor && service_query(f.second.monitor.get(), progress);
        const uint32_t count = counted ? progress->state_changes() : 0;
        if (changes) changes->push_back(count);
        bool behind;
        if (f.second.rebuilding && !scan_done(f.second))
            behind = !background;  // written without a state: nothing of it worth a write of its own yet
        else if (!f.second.stored)
            behind = true;
        else if (!counted)
            behind = !background;  // a monitor that counts no changes may have changed: the exit writes it
        else
            behind = count != f.second.stored_changes;
        if (behind) why += " " + f.first;
    }
    return why;
}

void make_save_job(save_job& job) {
    manager_state& s = state();
    job.location = library_store::location();
    for (auto& f : s.folders)
        if (f.second.rebuilding && scan_done(f.second)) f.second.rebuilding = false;
    // The change counts as they are before the write: a change made while it writes is saved next.
    job.why = file_behind(false, &job.changes);
    job.took_save_needed = s.save_needed;
    s.save_needed = false;
    for (auto& f : s.folders) {
        // A folder still being read again keeps an empty state, which the next run cannot read either.
        service_ptr<directory_monitor_instance> monitor;
        if (!f.second.rebuilding) monitor = f.second.monitor;
        job.monitors.push_back(monitor.get());
        job.records.push_back({f.first, [monitor](byte_sink& out, const abort_signal& abort) {
                                   if (monitor) monitor->save_state(out, abort);
                               }});
    }
}

void saved(const save_job& job) {
    manager_state& s = state();
    for (size_t i = 0; i < job.records.size(); ++i) {
        auto it = s.folders.find(job.records[i].key);
        if (it == s.folders.end()) continue;
        watched_folder& f = it->second;
        // Written without a state (still being read again): the next run reads the folder again.
        if (!job.monitors[i]) {
            f.stored = false;
            continue;
        }
        // Written from a monitor since replaced: not what the new one holds.
        if (job.monitors[i] != f.monitor.get()) continue;
        f.stored = true;
        f.stored_changes = job.changes[i];
    }
}

}  // namespace library_manager_parts

namespace {

void unload_library(bool at_exit) {
    manager_state& s = state();
    // A background write abandoned (the old file stays whole); nothing more is written while unloaded.
    autosave_stop();
    // A preload nobody took over: it stops before its next folder, and what it made goes unstarted.
    if (g_preload) g_preload->abandon();
    take_preload();
    stored_view_prefetch::drop();
    s.loaded = false;
    // Every track goes with the table below: with nobody listening, the folders' tracks are not taken out of it
    // one by one first (at a million tracks that took seconds of every exit).
    const bool heard = !s.listeners.empty();
    for (auto& f : s.folders) let_go(f.second, heard);
    if (at_exit) {
        // The monitors go as below, their threads and folder handles with them, but their folder trees and
        // the table of tracks (a million blocks in a large library) are left for the process end to take
        // back; nothing of them is written at the end.
        folder_snapshot::process_end_scope trees_left;
        s.folders.clear();
        static_cast<void>(new item_table(std::move(s.items)));
    }
    // Monitors end here: each release stops its thread (one left inside a slow call holds its monitor until
    // it ends).
    s.folders.clear();
    s.items.clear();
    update_indexing();
}

}  // namespace

void media_library::unload() { unload_library(false); }

namespace library_manager {

void unload_at_exit() { unload_library(true); }

bool preload_running() {
    return g_preload && g_preload->is_started() && WaitForSingleObject(g_preload->handle(), 0) == WAIT_TIMEOUT;
}

void preload() {
    main_thread::assert_current();
    manager_state& s = state();
    if (s.loaded || g_preload) return;
    try {
        std::unique_ptr<preload_worker> early(new preload_worker);
        early->location = library_store::location();
        if (early->location.empty()) return;
        directory_monitor& service = monitor_service();
        if (!service_query(&service, early->deferred)) return;
        early->service = &service;
        early->program_folder = program_folder();
        early->start();
        g_preload = early.release();
    } catch (...) {
        // The first load then reads everything itself.
    }
}

void save(bool reset) {
    manager_state& s = state();
    if (!s.loaded && !reset) return;
    const std::string location = library_store::location();
    if (reset) {
        // No background write may bring the file back once it is gone.
        autosave_stop();
        library_store::remove(location.c_str());
        library_store::remove(stored_view_copy::location_of(stored_view_place{location, {}}).c_str());
        return;
    }
    // A background write running: its outcome first (what it wrote is not written again). None starts
    // while this write runs, its question included.
    autosave_hold hold;
    autosave_finish(autosave_exit_wait_ms());
    save_job job;
    make_save_job(job);
    // database.dat holds every folder's state as it is: written again, it would be the same (a library of
    // a million tracks takes seconds to write at exit).
    if (job.why.empty() && file_system_exists(location.c_str(), abort_never)) return;
    kpl::utf8_string_pow2 line("Library saved: changed");
    line << (job.why.empty() ? " nothing, the file missing" : job.why.c_str());
    debug_log(line.c_str());
    if (!library_store::save(location.c_str(), job.records)) {
        if (job.took_save_needed) s.save_needed = true;
        return;
    }
    saved(job);
}

}  // namespace library_manager
