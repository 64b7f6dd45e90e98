#pragma once
// folder_tree_node: the folder tree (node kind 1). At the root it lists the computer's drives ("C:\",
// "D:\ [Backup]" with a volume label); inside a folder its subfolders, then its playable files (an input
// takes the extension), each part in logical order with code units breaking ties, so "01 a.flac" and
// "1 a.flac" are two items. Names beginning with '.' and hidden entries are left out. The shown folder
// is watched: a change refreshes the node on the main thread and tells the host when the items changed.
//
//     folder_tree_node tree(host, path);       // path [["C:"], ["Music"]]
//     tree.items();                            // "Album", "b.flac", "c.flac"
//     tree.find_picture(picture);              // "C:\Music\cover.jpg" (the best cover name found)
//     key_list pick;  pick.append(list_text(L"Album"));
//     tree.open(pick);                         // C:\Music\Album
//     tree.create_item_track_list(pick);       // Album's files, then each subfolder's
//
// Covers by priority, any letter case: "front cover.jpg", "front.jpg", "cover.jpg", "folder.jpg".
// Listings and drive labels are read on a thread of their own, which the node never waits for: a move (set_path,
// open, go_up, the constructor) shows its place at once as loading (no items, "(loading)" after its title) and
// fills it when the answer comes (the host hears on_items_changed). A folder that cannot be listed (a removed
// drive, a deleted folder, an offline share) undoes the move when its answer comes: the place before it is
// shown again, with its items, and listed again (a change there meanwhile reaches the host as on_items_changed
// when that answer comes), and the host hears on_move_failed with the folder and the system's reason
// ("E:\Music: The device is not ready."); a node made at such a place then stands nowhere (the drives' path,
// no items). A move made while an earlier one still waits goes back to that move's place, which is listed again
// and still goes back in turn should it fail too. An empty folder is no error. An answer for a place left
// meanwhile is dropped.
// A shown folder that vanishes (deleted, moved, its drive removed) is left for the nearest folder above it
// that can be listed, and the host is told (library_view_host::on_place_gone); one deleted while the watch
// handle held it counts as vanished too (a folder found empty is looked at without that handle,
// library/folder_presence.h). The watch handle is let go
// when the system asks to remove the folder's drive (library/device_removal.h).
// Main thread only; the watcher and listing threads only post notices.

#include <map>
#include <memory>
#include <string>

#include <windows.h>

#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/thread.h"
#include "library/library_node.h"

class folder_tree_node final : public library_node {
public:
    folder_tree_node(library_view_host& host, const node_path& path);
    ~folder_tree_node() override;
    folder_tree_node(const folder_tree_node&) = delete;
    folder_tree_node& operator=(const folder_tree_node&) = delete;

    int kind() override { return 1; }
    key_list selection_to_here() override;
    void set_path(const node_path& path) override;
    void get_path(node_path& out) override;
    bool can_open(const key_list& selection) override;
    bool can_go_up() override { return !m_path.empty(); }
    bool is_leaf_level() override { return true; }
    bool item_contains_track(const list_text& key, const track_handle* handle) override;
    bool is_summary_item(const list_text& key) override { return !is_file(key); }
    void get_tracks_of(const key_list& selection, track_list& out) override;
    bool item_has_tracks(const list_text& key) override { return is_file(key); }
    void go_up() override;
    void open(const key_list& selection) override;
    const list_text_list& items() override { return m_items; }
    void get_all_tracks(track_list& out) override;
    void get_title(navigation_text& out) override;
    bool get_explorer_path(std::wstring& out) override;
    bool has_items() override { return !m_files.empty(); }
    void picture_candidates(std::vector<std::wstring>& out) override;
    bool find_picture(std::wstring& out) override;
    item_enumerator_ref create_item_track_list(const key_list& selection) override;

    // A change notice of the watcher: refreshes when `generation` is the current one (a notice from a
    // folder no longer shown does nothing), and tells the host when the items differ afterwards. A shown
    // folder that cannot be listed any more is left for the nearest folder above it that can (the drives
    // at last), and the host hears on_place_gone with the folder and the system's words.
    void on_change_notice(uint32_t generation);
    // The watcher of `generation` ended by itself: a folder that cannot be listed is left as above.
    void on_watch_ended(uint32_t generation);
    // The folder's drive stayed or came back after its watch handle was let go for a removal: listed and
    // watched again, or left as above.
    void on_device_back();
    uint32_t generation() const { return m_generation; }
    // The folder's path text (components joined by "\"); a lone drive gets its backslash.
    std::wstring folder_text() const;

    class watcher;
    class watch_state;
    class notice_target;

    // The look whether a watched folder is still there (GetFileAttributesW); tests put in a slow one. Null
    // puts the system's back. Called on a thread of its own, which nobody waits for.
    typedef DWORD(WINAPI* presence_check)(const wchar_t* path);
    static void set_presence_check(presence_check check);
    // Every call that can wait for a device's or a network's time-out (the presence check, the directory
    // read, the drive label) passes this gate first, on the thread that makes it; tests put in one that holds
    // them up. Null puts back the program's own, which holds each call 30 s when the configuration's
    // stand-in for slow calls is on (the window script tests) and else lets it through.
    typedef void (*slow_call_gate)(const wchar_t* path);
    static void set_slow_call_gate(slow_call_gate gate);
    // The listing of a place being loaded came (main thread).
    class listing;
    void on_listing(listing& answer);
    // The place is shown as loading: its listing is still out.
    bool loading() const { return m_loading; }
    bool moving() override { return m_moving; }
    // The shown folder's watcher has its folder open and waits for changes (it starts on a thread of its own,
    // which the main thread waits for neither to begin nor to end).
    bool watching() const;

private:
    // Shows `path`, watched, loading until its listing comes to on_listing (the items shown kept when the place
    // is the one shown already). A `tentative` move keeps the place left, shown again when the folder cannot be
    // listed; otherwise (leaving a vanished folder) such an answer leads further up. Throws exception_win32 only
    // when no thread could be had and the folder, listed here, cannot be: the node then stays as it was.
    void show(const std::vector<std::wstring>& path, bool watch = true, bool tentative = true);
    // The listing of `path` on a thread of its own, posted to on_listing; listed here (not posted) when no
    // thread can be had.
    std::shared_ptr<listing> list_aside(const std::vector<std::wstring>& path);
    void take(listing& answer);
    // The place kept by a tentative move shown again.
    void restore_before();
    // The watcher back on the folder shown, after a move that failed.
    void watch_again();
    void relist(bool watch = true);
    void leave_gone_folder(const std::string& reason);
    static void list_drives(list_text_list& items);
    static void list_folder(const std::vector<std::wstring>& path, list_text_list& items,
                            std::map<std::wstring, track_handle_ref>& files, std::wstring& cover);
    bool is_file(const list_text& key) const { return m_files.count(key.text()) != 0; }

    library_view_host& m_host;
    std::vector<std::wstring> m_path;
    list_text_list m_items;
    std::map<std::wstring, track_handle_ref> m_files;
    std::wstring m_cover;
    std::wstring m_label;  // a lone drive's volume label
    bool m_loading = false;
    bool m_placed = false;      // a place was shown (or is loading) since the node was made
    bool m_moving = false;      // a tentative move waits for its listing
    bool m_retreating = false;  // leaving a vanished folder for the one above
    // The place a tentative move left, with its listing. A move made while another still waits for its answer
    // leaves that move's place, which keeps the place it left in turn (`earlier`).
    struct place_before {
        bool shown = false;
        bool loading = false;  // its own listing was still out (it is asked again)
        bool moving = false;   // a tentative move's place, still waiting for its answer
        std::vector<std::wstring> path;
        list_text_list items;
        std::map<std::wstring, track_handle_ref> files;
        std::wstring cover, label;
        std::unique_ptr<place_before> earlier;
    };
    std::unique_ptr<place_before> m_before;
    uint32_t m_request = 0;  // the listing whose answer is awaited
    kpl::leavable_thread m_lister;
    uint32_t m_generation = 0;
    std::unique_ptr<watcher> m_watcher;
    std::shared_ptr<notice_target> m_target;
};

// The volume label of a drive root ("C:\"); empty when it has none or it cannot be read. It can take as long
// as the drive does: not for the main thread.
std::wstring drive_label(const std::wstring& root);
