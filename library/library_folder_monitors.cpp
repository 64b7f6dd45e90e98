// The library's watched folders: one directory monitor per distinct folder of the effective list, started
// from its stored state, its flags kept in step with the monitoring preference, and the indexing flag the
// monitors' busy reports make.
#include "library/library_manager.h"

#include <exception>
#include <set>
#include <string>

#include "foundation/services/preferences_group.h"
#include "foundation/services/service_registry.h"
#include "library/library_manager_parts.h"
#include "shell/debug_log.h"

using namespace library_manager_parts;

// {A0AA0DBF-C6D0-4DB7-BC23-E2AF96BDBEC4}
config_bool cfg_monitor_library_folders({0xA0AA0DBF, 0xC6D0, 0x4DB7, {0xBC, 0x23, 0xE2, 0xAF, 0x96, 0xBD, 0xBE, 0xC4}},
                                        true);

namespace library_manager_parts {

// Whether a folder's monitor has read the whole folder since it last started scanning.
bool scan_done(const watched_folder& folder) {
    if (!folder.monitor || folder.flags == (directory_monitor_skip_rescan | directory_monitor_no_watch)) return false;
    service_ptr<directory_monitor_progress> progress;
    if (service_query(folder.monitor.get(), progress)) return progress->is_settled();
    return folder.monitor->is_finished();
}

void update_indexing() {
    manager_state& s = state();
    bool any = false;
    for (auto& f : s.folders)
        if (f.second.callback && f.second.callback->busy()) any = true;
    if (any == s.indexing) return;
    s.indexing = any;
    for_each_listener([&](library_change_listener* l) { l->on_indexing_changed(any); });
}

void indexing_update::run() { update_indexing(); }

directory_monitor& monitor_service() {
    if (state().seam.monitors) return *state().seam.monitors;
    static service_ptr<directory_monitor> service;
    if (!service) service_class::get_single(service);
    return *service;
}

}  // namespace library_manager_parts

namespace {

void start_monitor(watched_folder& folder, file_stream* stored, uint32_t flags) {
    service_ptr<folder_callback> callback;
    callback.assign(new folder_callback);
    callback->release();  // the new object's own count now belongs to `callback`
    folder.callback = callback;
    if (stored) stored->seek(0, abort_never);
    folder.flags = flags;
    library_track_array initial;
    monitor_service().create_monitor(folder.monitor, callback.get(), folder.url.c_str(), stored, flags, initial);
    // Made from database.dat's state: a save writes it again only once it has changed.
    folder.stored = stored != nullptr;
    folder.stored_changes = 0;
    state().stored_tracks += initial.count();
    if (initial.count()) callback->on_items_added(initial);
}

}  // namespace

namespace library_manager_parts {

// A folder about to go: its reports are ignored from now on, and its monitor's thread is stopped with a bound
// (the release that follows would wait for it without one).
void let_go(watched_folder& f, bool remove_tracks) {
    if (f.callback && remove_tracks)
        f.callback->stop();
    else if (f.callback)
        f.callback->disable();
    if (f.monitor) f.monitor->set_flags(directory_monitor_no_watch | directory_monitor_skip_rescan);
}

void apply_effective(const library_stored_states& stored, bool stored_lost, preload_worker* early) {
    manager_state& s = state();
    const std::set<std::string> wanted(s.effective.begin(), s.effective.end());
    for (auto it = s.folders.begin(); it != s.folders.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        let_go(it->second);
        it = s.folders.erase(it);
        s.save_needed = true;
    }

    const uint32_t flags = cfg_monitor_library_folders ? 0u : 6u;
    // A folder whose stored state is lost, while monitoring is off: read once without watching, since the
    // stored state alone would leave it empty.
    const uint32_t rebuild_flags = flags & ~directory_monitor_skip_rescan;
    for (const std::string& key : s.effective) {
        auto found = s.folders.find(key);
        if (found != s.folders.end()) {
            watched_folder& f = found->second;
            if (f.rebuilding && scan_done(f)) f.rebuilding = false;
            const uint32_t now = f.rebuilding ? rebuild_flags : flags;
            if (f.flags == now) continue;
            const bool watch_changed = ((f.flags ^ now) & directory_monitor_no_watch) != 0;
            f.flags = now;
            if (watch_changed && f.monitor)
                f.monitor->set_flags((now & directory_monitor_no_watch) ? now : now & ~directory_monitor_skip_rescan);
            continue;
        }
        watched_folder& f = s.folders[key];
        try {
            f.url = library_manager::folder_url(key);
            auto state_of = stored.find(key);
            if (state_of != stored.end() && state_of->second) {
                if (adopt_prepared(f, key, early, flags)) continue;
                try {
                    start_monitor(f, state_of->second.get(), flags);
                } catch (const std::exception& e) {
                    std::string line("Stored state of ");
                    line += key + " could not be read (" + e.what() + "); the folder is read again";
                    debug_log(line.c_str());
                    f.rebuilding = true;
                    start_monitor(f, nullptr, rebuild_flags);
                }
            } else if (stored_lost) {
                f.rebuilding = true;
                start_monitor(f, nullptr, rebuild_flags);
            } else {
                start_monitor(f, nullptr, flags);
            }
        } catch (...) {
            let_go(f);
            s.folders.erase(key);
            throw;
        }
    }
}

}  // namespace library_manager_parts

void media_library::apply_folder_list(const library_stored_states& stored) {
    library_manager::apply_folders(stored, false);
}

namespace library_manager {

void apply_folders(const library_stored_states& stored, bool stored_lost) { apply_effective(stored, stored_lost, nullptr); }

std::vector<watched_folder_view> watched() {
    std::vector<watched_folder_view> out;
    for (auto& f : state().folders) {
        service_ptr<directory_monitor_progress> progress;
        const bool counted = f.second.monitor && service_query(f.second.monitor.get(), progress);
        const bool saved = counted && f.second.stored && progress->state_changes() == f.second.stored_changes;
        out.push_back({f.first, f.second.url, f.second.flags, f.second.monitor.get(),
                       f.second.callback && f.second.callback->busy(), saved});
    }
    return out;
}

void toggle_monitoring() {
    cfg_monitor_library_folders = !cfg_monitor_library_folders;
    if (state().loaded) media_library::apply_folder_list(library_stored_states());
}

void rescan_all() {
    if (cfg_monitor_library_folders) return;
    ensure_loaded();
    for (auto& f : state().folders)
        if (f.second.monitor) f.second.monitor->set_flags(f.second.flags & ~directory_monitor_skip_rescan);
}

}  // namespace library_manager
