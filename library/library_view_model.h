#pragma once
// library_view_model: the tag view (node kind 0) over the music library, in four levels: genres, artists,
// albums, songs. Each level's items come from the tracks the choices above it leave; choosing a level's
// summary item ("[albums by all artists]", "[songs from all albums]"; "[all genres]" in paths) lifts that
// level's restriction.
//
//     library_view_model view(host, path);   // path [["Rock"], []]: level 2, Rock's albums
//     view.items();                           // "[songs from all albums]", "Abbey Road [1969]", ...
//     key_list pick;  pick.append(list_text(L"Abbey Road [1969]"));
//     view.open(pick);                        // level 3: "1. Come Together", "2. Something", ...
//     view.create_track_list();               // the album sorted by disc and track, one copy per song
//
// Genres and artists are the browse texts cut at "; " (keys compare by exact code units, so "abc" and
// "ABC" are two items); items sort by StrCmpLogicalW, ties by code units. The model listens to the
// library and rebuilds the levels 0 .. current on every change, telling the host when the items changed; over
// the program's library, a level drawn on every track (as the stored items below) is rebuilt on a worker, the
// rows shown kept until its build is taken by one message. Main thread only.
//
// A model made before the library's first load, at a level that draws on every track (genres; artists with
// no genre chosen; albums with neither chosen), shows the items the stored records give (the same items the
// loaded library gives) without loading the library: the window paints at once. At start-up they are read
// on a worker while the window is made (stored_view_prefetch: the copy kept beside database.dat, else its
// records), and the model takes them from there, waiting a moment at most: items that come later are shown
// when they come (the host hears on_items_changed), the window having painted without them. A zero-delay timer, which
// comes after the window's paints, starts the library's preload on a worker (library_manager::preload) and
// comes again until it is done, then loads the library (taking the worker's work over); the first call that
// needs tracks (open, go_up, set_path, track lists, item_contains_track, item_has_tracks) loads it at once,
// waiting for a running preload. The model then rebuilds from the library and tells the host only if the
// items differ.
//
//     library_view_model view(host, path);   // before the first load: items from database.dat
//     view.items();                           // shown at once
//     ...                                     // the timer: the library loads, the model listens from then on

#include <windows.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "foundation/tasks/leavable_thread.h"
#include "library/library_node.h"
#include "metadata/browse_fields.h"
#include "library/media_library.h"
#include "library/text_track_map.h"
#include "metadata/title_formatting/title_script.h"

// The library keys of a browse text: its non-empty pieces cut at every "; ". "A; B" -> "A", "B";
// "Earth, Wind & Fire" -> one key.
std::vector<std::wstring> library_value_texts(const char* utf8);
// The keys an album's artists are known by: the record's Album Artist pieces, else its Artist pieces.
std::vector<std::wstring> library_album_artist_texts(const browse_fields& record);

class library_view_model final : public library_node, public library_change_listener {
public:
    // Registers with `library` (the media_library service when null), compiles the scripts (a script that
    // does not compile throws kpl::exception_bug_check_v2), sets the path and tells the host whether the
    // library is indexing.
    library_view_model(library_view_host& host, const node_path& path, media_library* library = nullptr);
    ~library_view_model() override;
    library_view_model(const library_view_model&) = delete;
    library_view_model& operator=(const library_view_model&) = delete;

    int kind() override { return 0; }
    key_list selection_to_here() override;
    void set_path(const node_path& path) override;
    void get_path(node_path& out) override;
    bool can_open(const key_list&) override { return m_level < 3; }
    bool can_go_up() override { return m_level > 0; }
    bool is_leaf_level() override { return m_level == 3; }
    bool item_contains_track(const list_text& key, const track_handle* handle) override;
    bool is_summary_item(const list_text& key) override;
    void get_tracks_of(const key_list& selection, track_list& out) override;
    bool item_has_tracks(const list_text& key) override;
    void go_up() override;
    void open(const key_list& selection) override;
    const list_text_list& items() override { return m_items; }
    void get_all_tracks(track_list& out) override;
    void get_title(navigation_text& out) override;
    bool has_items() override { return !m_items.empty(); }
    void picture_candidates(std::vector<std::wstring>& out) override;
    item_enumerator_ref create_item_track_list(const key_list& selection) override;
    item_enumerator_ref create_track_list() override;

    void on_items_added(const library_track_list&) override { library_changed(); }
    void on_items_removed(const library_track_list&) override { library_changed(); }
    void on_items_modified(const library_track_list&) override { library_changed(); }
    void on_indexing_changed(bool indexing) override { m_host.on_indexing_changed(indexing); }

    int level() const { return m_level; }
    // Whether the items are still the stored records' (the library not loaded for this model yet).
    bool previewing() const { return m_preview; }
    // Whether the stored items are still being read: the model shows none, or their first screen, until they
    // come.
    bool awaiting_stored_items() const { return m_awaiting; }
    // Whether the level shown is being built from the loaded library on a worker, the items shown before kept
    // meanwhile (the switch after the timer's load, see finish_preview; or a rebuild after a library change).
    bool switching() const { return m_switch != nullptr; }
    // Loads the library and rebuilds from it when the model still shows stored items, or finishes at once a
    // switch to the loaded library that still runs on its worker; nothing otherwise. A failure to load passes
    // on and leaves the stored items shown.
    void finish_preview();

    // The level a model made at `path` before the library's first load shows stored items of (0 genres, 1
    // artists, 2 albums: a level every track is drawn on, no level above it holding a choice), or -1.
    //     [] -> 0, [[], []] -> 2, [["[all genres]"], []] -> 2, [["Rock"]] -> -1, [[], [], []] -> -1
    static int stored_level(const node_path& path);
    // Where a model made before the library's first load takes its first items: the level's items into
    // `out` (items), none to load the library at once, or later when they are still being read: the model
    // then shows no items and its timer asks again (`again` true) until they come; first: `out` holds the
    // first of them, shown while the timer asks again for the whole list. Null (the default): the
    // stored records read on a worker (the start-up's, else one started here; stored_view_prefetch), waited
    // for a moment at the first call only, while the program's library is not loaded, for a model over the
    // program's library. Tests put their own.
    enum class preview_answer { none, items, later, first };
    using preview_function = preview_answer (*)(int level, list_text_list& out, bool again);
    static preview_function preview_source;
    // Whether a view over a library handed in rebuilds after a change on a worker as one over the program's
    // library does (false: at once, in the change's call). Tests set it.
    static bool changes_on_worker;

    // Of adjacent tracks with byte-equal browse records, the one with the best extension ("FLAC" 6, "WV"
    // 5, "MPC" 4, "M4A" 3, "OGG" 2, "MP3" 1, others 0; any letter case), then the newer file, then the
    // earlier one. Tracks without a record are kept.
    static void thin_duplicates(track_list& tracks);
    static int extension_score(const char* path);

private:
    // Exact texts to their tracks; looked up only, never walked in order.
    using level_map = text_track_map;

    // Shows the stored items of `path` when the path qualifies and they can be had, and arms the timer.
    bool start_preview(const node_path& path, preview_function source);
    void stop_finish_timer();
    static void CALLBACK finish_timer(HWND, UINT, UINT_PTR id, DWORD);

    // A level built from its tracks apart from the model: what it reads is copied in, so that it can be
    // built on a worker (library_view_parts.h).
    struct level_build;
    struct build_memory;
    // The build of `level` over the tracks its choices above leave, the library listed here; or, for a
    // build on a worker (`on_worker`) of a level that draws on the whole library, the library's snapshot
    // taken here for the build to list, where the library offers one.
    std::unique_ptr<level_build> prepare_build(int level, bool on_worker = false);
    void take_build(level_build& made);
    // Builds `level` on this thread and shows it. With `shown` (the items the view showed, taken out of it)
    // the new items are made over those where they can be, and `shown` is left empty, or as it was if this
    // throws; the answer tells whether the items differ from those (true without `shown`).
    bool rebuild(int level, list_text_list* shown = nullptr);
    // The switch to the loaded library at the end of the preview: the shown level is built on a worker over a
    // list of the library taken here, and taken in by a message to this thread, the stored items shown
    // meanwhile. False when the view does not qualify (a library handed in, a level below a choice) or no
    // thread could be had: the caller rebuilds at once.
    // A rebuild after a library change goes the same way (`after_change`): the rows shown stay until the
    // worker's build is taken.
    struct switch_work;
    bool start_switch(DWORD began, DWORD loaded, bool after_change = false);
    void finish_switch();
    // The switch still running is abandoned: its worker stops, and what it makes is never taken.
    void drop_switch();
    std::shared_ptr<library_view_model*> target();
    // What a taken build replaced, freed on a worker (left to the process end at the program's end).
    static void discard(std::unique_ptr<level_build> build);
    // The debugger lines that time the switch and a rebuild after a change.
    static void log_switch(DWORD window_ms, DWORD load_ms, DWORD rebuild_ms, DWORD worker_ms);
    static void log_change(DWORD window_ms, DWORD worker_ms);
    // After a change of the library: the shown level over the whole library rebuilt on a worker (a build
    // still running abandoned for a new one, or, once it has run a while, taken and followed by another),
    // else every level at once (rebuild_all).
    void library_changed();
    // Every level again after a change of the library; an album view whose album left the library is left
    // for the view it was chosen on: the host hears on_place_gone("") at once, and on_place_gone_reason when
    // a worker has looked at the album's folder.
    void rebuild_all();
    // Whether a chosen item of `level` is in its map, and (with `out`) one of its tracks.
    bool chosen_track(int level, track_handle_ref* out) const;
    // The folder of a track's file ("E:\Music"), empty for a track not in a local file.
    static std::string folder_of(const track_handle_ref& track);
    // Looks at `folder` on a worker; the host hears on_place_gone_reason on the main thread.
    void tell_vanished_folder(const std::string& folder);
    void tracks_of_state(int level, track_list& out);
    // The choice a selection makes at `level`: none when it holds the level's summary item, else the selection.
    static key_list choice_of(int level, const key_list& selection);
    void set_choice(int level, const key_list& selection);
    static const wchar_t* pseudo_text(int level);
    void sort_tracks(track_list& tracks);

    library_view_host& m_host;
    media_library* m_library;
    service_ptr<media_library> m_library_ref;
    int m_level = 0;
    key_list m_choices[4];
    // The albums level's map (m_maps[2]) also gives each album line's details: those of its last track, the
    // last of its entry's tracks (they come in the library's order).
    level_map m_maps[4];
    // The room of the last build taken, for the next (library_view_parts.h).
    std::unique_ptr<build_memory> m_build_memory;
    list_text_list m_items;

    title_script_ref m_song_one_album, m_song_title, m_track_sort, m_album_other, m_album_chosen, m_album_all,
        m_album_artist, m_album, m_date;
    const title_script* m_current_sort = nullptr;
    bool m_preview = false;     // the items are the stored records' (not registered with the library yet)
    bool m_awaiting = false;    // previewing, the stored items not come yet
    preview_function m_preview_from = nullptr;  // asked again while awaiting
    bool m_registered = false;  // with the library, as a listener
    UINT_PTR m_finish_timer = 0;
    struct folder_check;
    std::shared_ptr<library_view_model*> m_check_target;  // cleared when the model goes
    kpl::leavable_thread m_folder_check;
    std::shared_ptr<switch_work> m_switch;  // the switch running, null when none
    bool m_build_again = false;  // a change came after the running build's listing: another follows it
    kpl::leavable_thread m_switch_thread;
};
