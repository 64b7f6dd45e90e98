#pragma once
// The library manager's inner workings, for the library's own services, the console tool and tests. Main
// thread unless said otherwise.
//
//     library_manager::save(false);                   // what the shut-down's persistent_state save does
//     for (auto& f : library_manager::watched()) ...  // key, URL, flags and monitor of each folder
//
// Seams: a test replaces the directory monitor service, the system Music folders and the program folder:
//
//     library_manager::seams fake;
//     fake.monitors = &my_fake_monitor_service;
//     fake.system_folders = [](std::vector<std::string>& out) { out = {"C:\\Users\\me\\Music"}; };
//     library_manager::set_seams(fake);
//     media_library::startup();                       // the effective list takes the fake folders

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/directory_monitor.h"
#include "library/media_library.h"

namespace library_manager {

struct seams {
    // Null: the registered directory_monitor service.
    directory_monitor* monitors = nullptr;
    // Empty: the system's Music library folders, else its Music folder.
    std::function<void(std::vector<std::string>& out)> system_folders;
    // Empty: the running program's folder (with its trailing separator).
    std::string program_folder;
    // Portable-library mode; -1: as the shell found it.
    int portable = -1;
};
void set_seams(const seams& replacement);

// While the library is not loaded (and no preload runs), starts a worker thread that reads
// "database.dat" and makes and loads (without starting) the monitor of each stored folder, where the monitor
// service can do that (directory_monitor_deferred). The first ensure_loaded waits for it and takes over each
// monitor whose folder key, URL and monitor service still match; every other folder (and everything, when
// the worker failed) is loaded as without it, so the outcome is the same. unload waits for a worker nobody
// took over and drops what it made. Never throws. The tag view calls it once it has shown its stored items,
// and loads the library once the worker is done, so the window answers meanwhile.
void preload();
// Whether a preload is still running (nobody waits for it then): a caller that can come back later need not
// block the main thread on the first load. Main thread.
bool preload_running();

// media_library::unload as the program ends (its data saved already): the monitors stop and go as there,
// their threads and folder handles with them, but the folders' trees and the table of tracks, a million
// blocks in a large library, are left for the system to take back with the process instead of being freed
// one by one. Main thread.
void unload_at_exit();

// media_library::apply_folder_list, told whether "database.dat" could not be read whole (`stored_lost`): a
// new folder without a stored state is then one whose state was lost. A folder whose state was lost or
// cannot be read starts with flags 4 while monitoring is off (read once, not watched) instead of 6, and
// keeps being read (and saved without a state) until its monitor has read it whole.
void apply_folders(const library_stored_states& stored, bool stored_lost);

// The system's Music folders: the folders of the Music library where the system has libraries, else the
// Music known folder (SHGetKnownFolderPath where the system has it, else CSIDL_MYMUSIC). Failures give none.
void system_music_folders(std::vector<std::string>& out);

// The URL a folder key is watched under: "." becomes the program's folder; "file://" + the path, less a
// trailing backslash unless it follows ':' or another backslash.
std::string folder_url(const std::string& key);

// The effective folder list as startup built it (duplicates included).
const std::vector<std::string>& effective_list();

struct watched_folder_view {
    std::string key;
    std::string url;
    uint32_t flags;
    directory_monitor_instance* monitor;
    bool busy;
    // database.dat holds its monitor's state as it is now (written since its last change).
    bool saved;
};
// The watched folders in key order.
std::vector<watched_folder_view> watched();

// Counts for the console tool: tracks handed over from stored states, and files whose information a
// monitor asked to read (any thread increments the latter).
struct statistics {
    uint32_t stored_tracks = 0;
    uint32_t files_read = 0;
    uint32_t items = 0;
};
statistics stats();

// The save of the library's stored data (the shut-down's, and that of a reset of stored data): while
// not loaded and without reset nothing happens; with reset a background write is abandoned, none follows
// while this load lasts, and "database.dat" is removed (a missing file is fine); otherwise a background
// write that is running is waited for (save_timings), and the file is written (see library_store::save) when
// it does not hold the library as it is.
void save(bool reset);

// When database.dat is written while the program runs (library_autosave.cpp). The main thread looks for
// changes every `poll_ms` while the library is loaded, the first time a period after the load (a callback of
// the main-thread timer service: a poll_ms below its shortest period, one second, takes one second): a
// folder's monitor state changed, a folder came or went, anything else save_needed marks. Once the changes
// have settled for `settle_ms`, or at the latest `longest_ms` after the first change not yet written (a long
// scan saves its progress now and then, not per file), a worker writes the file; the window never waits for
// it. The save at exit (`save`) waits up to `exit_wait_ms` for a write that is running, else abandons it (the
// old file stays whole) and writes once. poll_ms 0: no background writes (the file is written by `save` alone).
struct save_timings {
    uint32_t poll_ms = 1000;
    uint32_t settle_ms = 3000;
    uint32_t longest_ms = 60000;
    uint32_t exit_wait_ms = 15000;
};
// Takes effect at the next load (the times of a running load's checks at once).
void set_save_timings(const save_timings& timings);
// The background save's check run now, as the timer runs it each period (main thread): nothing unless the
// background save runs (loaded, poll_ms not 0). Tests drive it, so that no verdict waits for the clock.
void check_save();

// The two main-menu commands: index 0 toggles monitoring (re-applies the folder list while loaded), index
// 1 rescans every folder once (loading the library first) while monitoring is off.
void toggle_monitoring();
void rescan_all();

// info_change_notify's receiver: listeners hear on_items_modified with the changed tracks that are items.
void on_info_changed(const library_track_list& tracks);

}  // namespace library_manager
