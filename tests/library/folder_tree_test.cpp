// The folder tree over a folder made at test time (order, ties, covers, dot files, titles, track lists,
// the watcher and stale notices, folders that cannot be listed, failing allocations) and the music-folders
// view's names and ways into the tree.
#include <doctest/doctest.h>

#include <windows.h>
#include <shlobj.h>
#include <dbt.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kpl/allocation_hooks.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "library/device_removal.h"
#include "library/folder_tree_node.h"
#include "library/folder_view_node.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tests/support/string_lists.h"

namespace {

struct host_log final : library_view_host {
    int changed = 0;
    std::vector<std::string> gone;    // the reasons of on_place_gone
    std::vector<std::string> failed;  // those of on_move_failed
    void on_items_changed() override { ++changed; }
    void on_indexing_changed(bool) override {}
    void on_place_gone(const char* reason) override { gone.push_back(reason); }
    void on_move_failed(const char* reason) override { failed.push_back(reason); }
};

void folder_tree_remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = folder + L"\\" + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                folder_tree_remove_tree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// A fresh folder under the temporary folder, removed again at the end of the test.
struct temp_folder {
    std::wstring path;
    explicit temp_folder(const wchar_t* name) {
        wchar_t buffer[MAX_PATH];
        GetTempPathW(MAX_PATH, buffer);
        path = std::wstring(buffer) + L"vorn-tree-" + name;
        folder_tree_remove_tree(path);
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~temp_folder() { folder_tree_remove_tree(path); }
};

void touch(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

node_path path_of(const std::wstring& folder) { return folder_view_node::folder_path(folder); }

std::vector<std::string> item_texts(library_node& node) {
    std::vector<std::string> out;
    for (const list_text& t : node.items()) out.push_back(t.utf8());
    return out;
}

std::vector<std::string> walk(item_enumerator& list) {
    std::vector<std::string> out;
    item_cursor_ref at;
    list.first(at);
    while (at) {
        track_handle_ref h;
        at->get_handle(h);
        std::string p = h->get_location().get_path();
        out.push_back(p.substr(p.rfind('\\', p.rfind('\\') - 1) + 1));
        item_cursor_ref next;
        at->next(next);
        at = next;
    }
    return out;
}

key_list one(const wchar_t* key) {
    key_list k;
    k.append(list_text(key));
    return k;
}

using strings = std::vector<std::string>;

// A listing runs on a thread of its own, which the node never waits for: a case waits for its answer (at most ten
// seconds) before it looks.
bool wait_until(DWORD ms, const std::function<bool()>& condition) {
    const DWORD start = GetTickCount();
    for (;;) {
        main_thread_queue::drain(true);
        if (condition()) return true;
        if (GetTickCount() - start > ms) return false;
        Sleep(10);
    }
}

bool settled(const folder_tree_node& tree) {
    return wait_until(10000, [&] { return !tree.loading(); });
}

// The watcher opens its folder on a thread of its own, which the node does not wait for.
bool watching(const folder_tree_node& tree) {
    return wait_until(10000, [&] { return tree.watching(); });
}

// Which files are playable comes from the input services: every case builds them, whichever runs first.
void ensure_services() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

}  // namespace

TEST_CASE("folder tree: subfolders, then playable files; ties kept apart; covers; dot files left out") {
    ensure_services();
    temp_folder made(L"list");
    const std::wstring& root = made.path;
    for (const wchar_t* name : {L"b", L"a10", L"a9", L".hidden"}) CreateDirectoryW((root + L"\\" + name).c_str(), nullptr);
    for (const wchar_t* name : {L"1 Intro.flac", L"01 Intro.flac", L"x10.flac",
                                L"x9.flac", L".dot.flac", L"notes.txt", L"Cover.JPG", L"FOLDER.jpg"})
        touch(root + L"\\" + name);
    touch(root + L"\\b\\z.flac");
    touch(root + L"\\b\\a.flac");
    touch(root + L"\\a9\\n.flac");
    CreateDirectoryW((root + L"\\b\\b1").c_str(), nullptr);
    touch(root + L"\\b\\b1\\deep.flac");
    touch(root + L"\\secret.flac");
    const bool hidden = SetFileAttributesW((root + L"\\secret.flac").c_str(), FILE_ATTRIBUTE_HIDDEN) &&
                        (GetFileAttributesW((root + L"\\secret.flac").c_str()) & FILE_ATTRIBUTE_HIDDEN);

    host_log host;
    folder_tree_node tree(host, path_of(root));
    REQUIRE(settled(tree));
    // Wine's StrCmpLogicalW calls "01 Intro" and "1 Intro" equal: still two items. (Names differing only in
    // case need a Linux-made folder: the browse script test has them.)
    strings expected = {"a9", "a10", "b", "01 Intro.flac", "1 Intro.flac", "x9.flac", "x10.flac"};
    if (!hidden) expected.push_back("secret.flac");
    CHECK(item_texts(tree) == expected);
    std::wstring picture;
    REQUIRE(tree.find_picture(picture));
    CHECK(picture == root + L"\\Cover.JPG");
    CHECK(tree.has_items());
    CHECK(tree.can_open(one(L"b")));
    CHECK_FALSE(tree.can_open(one(L"x9.flac")));
    CHECK(tree.is_summary_item(list_text(L"b")));
    CHECK(tree.item_has_tracks(list_text(L"x9.flac")));

    // A selection plays its files first, then the folders' files in code-unit order, then their subfolders.
    key_list pick;
    pick.append(list_text(L"x9.flac"));
    pick.append(list_text(L"b"));
    CHECK(walk(*tree.create_item_track_list(pick)) == strings{"vorn-tree-list\\x9.flac", "b\\a.flac", "b\\z.flac", "b1\\deep.flac"});

    std::wstring explorer;
    REQUIRE(tree.get_explorer_path(explorer));
    CHECK(explorer == root);
    tree.open(one(L"b"));
    REQUIRE(settled(tree));
    CHECK(item_texts(tree) == strings{"b1", "a.flac", "z.flac"});
    CHECK_FALSE(tree.find_picture(picture));
    navigation_text title;
    tree.get_title(title);
    CHECK(title.targets().size() == path_of(root).size());
    CHECK(title.targets().back().kind == 1);
    CHECK(title.targets().back().path == path_of(root));
    CHECK(title.markup().size() > 4);
    CHECK(title.markup().compare(title.markup().size() - 4, 4, " \\ b") == 0);
    tree.go_up();
    REQUIRE(settled(tree));
    CHECK(item_texts(tree) == expected);
}

TEST_CASE("folder tree root lists drives; a drive's explorer path keeps its backslash") {
    host_log host;
    folder_tree_node tree(host, node_path());
    REQUIRE(settled(tree));
    navigation_text title;
    tree.get_title(title);
    CHECK(title.markup() == "My computer");
    bool has_c = false;
    for (const list_text& t : tree.items())
        if (std::wstring(t.text()).compare(0, 3, L"C:\\") == 0) has_c = true;
    CHECK(has_c);
    CHECK_FALSE(tree.can_go_up());
    tree.open(one(L"C:\\"));
    REQUIRE(settled(tree));
    std::wstring explorer;
    REQUIRE(tree.get_explorer_path(explorer));
    CHECK(explorer == L"C:\\");
    node_path p;
    tree.get_path(p);
    REQUIRE(p.size() == 1);
    CHECK(std::wstring(p[0].front().text()) == L"C:");
}

TEST_CASE("folder tree watcher: a change refreshes the shown folder; a stale notice refreshes nothing") {
    temp_folder made(L"watch");
    const std::wstring& root = made.path;
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    host_log host;
    folder_tree_node tree(host, path_of(root));
    REQUIRE(settled(tree));
    CHECK(item_texts(tree) == strings{"sub"});

    const uint32_t stale = tree.generation();
    tree.open(one(L"sub"));
    tree.go_up();
    REQUIRE(watching(tree));
    touch(root + L"\\quiet.flac");
    // Notices of the earlier listing may arrive now: none of them may refresh.
    main_thread_queue::drain(true);
    const int before = host.changed;
    tree.on_change_notice(stale);
    CHECK(host.changed == before);

    touch(root + L"\\new.flac");
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000) {
        main_thread_queue::drain(true);
        bool seen = false;
        for (const list_text& t : tree.items())
            if (std::wstring(t.text()) == L"new.flac") seen = true;
        if (seen) break;
        Sleep(20);
    }
    CHECK(host.changed > before);
    CHECK(item_texts(tree) == strings{"sub", "new.flac", "quiet.flac"});
}

TEST_CASE("folder tree watcher: the shown folder can still be opened for deletion and renamed by another program") {
    temp_folder made(L"share");
    const std::wstring& root = made.path;
    CreateDirectoryW((root + L"\\shown").c_str(), nullptr);
    const std::wstring shown = root + L"\\shown";
    host_log host;
    {
        folder_tree_node tree(host, path_of(shown));
        REQUIRE(settled(tree));  // its listing holds the folder open while it reads
        REQUIRE(watching(tree));
        HANDLE deleting = CreateFileW(shown.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        CHECK(deleting != INVALID_HANDLE_VALUE);
        if (deleting != INVALID_HANDLE_VALUE) CloseHandle(deleting);
        const BOOL renamed = MoveFileW(shown.c_str(), (root + L"\\renamed").c_str());
        CHECK_MESSAGE(renamed, "rename failed with error " << GetLastError());
        main_thread_queue::drain(true);
    }
    main_thread_queue::drain(true);
}

TEST_CASE("folder tree watcher: a shown folder that vanishes is left for the nearest folder above it that can be listed") {
    // What goes, under the test's folder, while "top\mid\shown" is shown; where the view ends up.
    struct row {
        const char* what;
        bool with_file;      // the shown folder holds a file (its removal is a change inside it)
        const wchar_t* gone; // moved out of the test's folder, or deleted
        const char* shown_after;
        bool deleted;        // deleted (its file first) by a program of its own: the deletion waits for the
                             // watch handle, and under Wine the folder lists empty meanwhile, no change told
    };
    const row rows[] = {
        {"the folder with a file in it", true, L"top\\mid\\shown", "mid", false},
        {"an empty folder (no change inside it: the watcher looks for it)", false, L"top\\mid\\shown", "mid", false},
        {"its parent too", true, L"top\\mid", "top", false},
        {"the folder with a file in it, deleted", true, L"top\\mid\\shown", "mid", true},
        {"an empty folder, deleted", false, L"top\\mid\\shown", "mid", true},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        temp_folder made(L"vanish");
        temp_folder elsewhere(L"vanish-away");
        const std::wstring& root = made.path;
        CreateDirectoryW((root + L"\\top").c_str(), nullptr);
        CreateDirectoryW((root + L"\\top\\mid").c_str(), nullptr);
        CreateDirectoryW((root + L"\\top\\mid\\shown").c_str(), nullptr);
        if (r.with_file) touch(root + L"\\top\\mid\\shown\\a.flac");
        host_log host;
        folder_tree_node tree(host, path_of(root + L"\\top\\mid\\shown"));
        REQUIRE(settled(tree));
        REQUIRE(watching(tree));
        main_thread_queue::drain(true);
        if (r.deleted) {
            if (r.with_file) REQUIRE(DeleteFileW((root + L"\\top\\mid\\shown\\a.flac").c_str()));
            REQUIRE(RemoveDirectoryW((root + L"\\" + r.gone).c_str()));
        } else {
            REQUIRE(MoveFileW((root + L"\\" + r.gone).c_str(), (elsewhere.path + L"\\moved").c_str()));
        }
        const DWORD start = GetTickCount();
        while (host.gone.empty() && GetTickCount() - start < 10000) {
            main_thread_queue::drain(true);
            Sleep(20);
        }
        REQUIRE(host.gone.size() == 1);
        // The folder that was shown and the system's words.
        const std::string folder = kpl::utf8_string_from_utf16((root + L"\\top\\mid\\shown").c_str()).c_str();
        CHECK(host.gone[0].rfind(folder + ": ", 0) == 0);
        CHECK(host.gone[0].size() > folder.size() + 2);
        // The folder above is shown at once and read; one that went too is left in turn when its answer comes,
        // the host told where the view stands without a reason.
        const auto shown_after = [&] {
            node_path here;
            tree.get_path(here);
            return !here.empty() && here.back().front().utf8() == r.shown_after;
        };
        REQUIRE(wait_until(10000, [&] { return !tree.loading() && shown_after(); }));
        CHECK_FALSE(tree.moving());
        // Nothing more is said of the folder that went.
        Sleep(300);
        main_thread_queue::drain(true);
        const size_t told = std::count_if(host.gone.begin(), host.gone.end(), [](const std::string& t) { return !t.empty(); });
        CHECK(told == 1);
    }
}

namespace {

// A presence check as on a share whose server is gone: it holds its caller up to 30 s, until the test lets
// it go, then answers for the folder.
HANDLE g_slow_release = nullptr;
volatile LONG g_slow_calls = 0;
DWORD WINAPI slow_presence(const wchar_t* path) {
    InterlockedIncrement(&g_slow_calls);
    WaitForSingleObject(g_slow_release, 30000);
    return GetFileAttributesW(path);
}

struct slow_presence_scope {
    slow_presence_scope() {
        g_slow_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        InterlockedExchange(&g_slow_calls, 0);
        folder_tree_node::set_presence_check(&slow_presence);
    }
    ~slow_presence_scope() {
        folder_tree_node::set_presence_check(nullptr);
        SetEvent(g_slow_release);
        Sleep(100);  // probes still out return (they only read the folder's attributes)
    }
    static bool called() { return InterlockedCompareExchange(&g_slow_calls, 0, 0) > 0; }
};

bool folder_tree_opens_alone(const std::wstring& folder) {
    HANDLE h = CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool folder_tree_device_event(WPARAM event, HANDLE handle) {
    DEV_BROADCAST_HANDLE message = {};
    message.dbch_size = sizeof(message);
    message.dbch_devicetype = DBT_DEVTYP_HANDLE;
    message.dbch_handle = handle;
    return device_removal::on_device_change(event, reinterpret_cast<LPARAM>(&message));
}


}  // namespace

TEST_CASE("folder tree watcher: a presence check held up by an offline share holds up no move and no removal") {
    temp_folder made(L"slow-share");
    const std::wstring& root = made.path;
    const std::wstring shown = root + L"\\shown";
    CreateDirectoryW(shown.c_str(), nullptr);
    CreateDirectoryW((root + L"\\other").c_str(), nullptr);
    slow_presence_scope slow;
    host_log host;
    folder_tree_node tree(host, path_of(shown));
    // The watcher looks for its folder every 2 s: the first look is under way.
    REQUIRE(wait_until(10000, [] { return slow_presence_scope::called(); }));

    // Each move away is quick while the look is held up, and the moved-to folder is shown and watched.
    struct {
        const char* move;
        std::function<void()> run;
        const char* shown_after;
    } const moves[] = {
        {"up", [&] { tree.go_up(); }, "vorn-tree-slow-share"},
        {"into another folder", [&] { tree.open(one(L"other")); }, "other"},
        {"to another place", [&] { tree.set_path(path_of(shown)); }, "shown"},
    };
    for (const auto& m : moves) {
        CAPTURE(m.move);
        REQUIRE(wait_until(10000, [] { return slow_presence_scope::called(); }));
        InterlockedExchange(&g_slow_calls, 0);
        const DWORD start = GetTickCount();
        m.run();
        CHECK(GetTickCount() - start < 1500);
        node_path here;
        tree.get_path(here);
        REQUIRE_FALSE(here.empty());
        CHECK(here.back().front().utf8() == m.shown_after);
        CHECK(host.gone.empty());
    }

    // The drive is asked to go while the look is held up: answered at once, and the handle is let go.
    REQUIRE(wait_until(10000, [] { return slow_presence_scope::called(); }));
    const std::vector<HANDLE> handles = device_removal::open_handles();
    REQUIRE(handles.size() == 1);
    CHECK_FALSE(folder_tree_opens_alone(shown));
    const DWORD asked = GetTickCount();
    CHECK(folder_tree_device_event(DBT_DEVICEQUERYREMOVE, handles[0]));
    CHECK(GetTickCount() - asked < 1000);
    CHECK(device_removal::open_handles().empty());
    CHECK(folder_tree_opens_alone(shown));
    // Called off: watched again.
    CHECK(folder_tree_device_event(DBT_DEVICEQUERYREMOVEFAILED, handles[0]));
    CHECK(wait_until(5000, [] { return device_removal::open_handles().size() == 1; }));
    CHECK(host.gone.empty());
}

namespace {

// A drive or share that takes long to answer: every slow call for a path with "held" in it (or every one,
// while g_hold_all is set) waits until the test lets it go, at most 30 s.
HANDLE g_gate_release = nullptr;
volatile LONG g_hold_all = 0;
volatile LONG g_held_calls = 0;
void holding_gate(const wchar_t* path) {
    if (wcsstr(path, L"held") == nullptr && InterlockedCompareExchange(&g_hold_all, 0, 0) == 0) return;
    InterlockedIncrement(&g_held_calls);
    WaitForSingleObject(g_gate_release, 30000);
}

struct holding_gate_scope {
    holding_gate_scope() {
        g_gate_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        InterlockedExchange(&g_held_calls, 0);
        folder_tree_node::set_slow_call_gate(&holding_gate);
    }
    ~holding_gate_scope() {
        release();
        folder_tree_node::set_slow_call_gate(nullptr);
        InterlockedExchange(&g_hold_all, 0);
        Sleep(100);  // calls still out return
        main_thread_queue::drain(true);
        CloseHandle(g_gate_release);
    }
    // The answers come; the gate holds the next calls again after hold().
    void release() { SetEvent(g_gate_release); }
    void hold() { ResetEvent(g_gate_release); }
};

std::string title_of(library_node& node) {
    navigation_text title;
    node.get_title(title);
    return title.markup().c_str();
}

std::string last_component(library_node& node) {
    node_path here;
    node.get_path(here);
    return here.empty() ? std::string() : here.back().front().utf8();
}

}  // namespace

TEST_CASE("folder tree: a listing that takes long shows the place as loading, and a move away is not held up by it") {
    ensure_services();
    temp_folder made(L"slow-listing");
    const std::wstring& root = made.path;
    CreateDirectoryW((root + L"\\here").c_str(), nullptr);
    CreateDirectoryW((root + L"\\here\\held").c_str(), nullptr);
    touch(root + L"\\here\\held\\a.flac");
    touch(root + L"\\here\\held\\b.flac");
    touch(root + L"\\here\\c.flac");
    holding_gate_scope gate;
    host_log host;
    folder_tree_node tree(host, path_of(root + L"\\here"));
    REQUIRE(settled(tree));

    // The folder's listing is held up: the move ends at once, the place shown as loading; its answer fills it.
    DWORD start = GetTickCount();
    tree.open(one(L"held"));
    CHECK(GetTickCount() - start < 1500);
    CHECK(last_component(tree) == "held");
    CHECK(tree.loading());
    CHECK(tree.items().empty());
    CHECK(title_of(tree).find("held (loading)") != std::string::npos);
    int before = host.changed;
    gate.release();
    REQUIRE(wait_until(10000, [&] { return !tree.loading(); }));
    CHECK(host.changed == before + 1);
    CHECK(item_texts(tree) == strings{"a.flac", "b.flac"});
    CHECK(title_of(tree).find("(loading)") == std::string::npos);

    // Left while loading: Up ends at once, and the late answer for the folder left changes nothing.
    gate.hold();
    tree.go_up();
    tree.open(one(L"held"));
    CHECK(tree.loading());
    start = GetTickCount();
    tree.go_up();
    CHECK(GetTickCount() - start < 1500);
    CHECK(last_component(tree) == "here");
    REQUIRE(settled(tree));  // its own listing is not held
    before = host.changed;
    gate.release();
    Sleep(300);
    main_thread_queue::drain(true);
    CHECK(last_component(tree) == "here");
    CHECK(item_texts(tree) == strings{"held", "c.flac"});
    CHECK(host.changed == before);
    CHECK(host.gone.empty());

    // The answer is an error (the folder went since the place before was listed): the move is undone, the place
    // before it shown again, and listed again: a file that came there while the move waited shows.
    gate.hold();
    folder_tree_remove_tree(root + L"\\here\\held");
    tree.open(one(L"held"));
    CHECK(tree.loading());
    touch(root + L"\\here\\d.flac");
    before = host.changed;
    gate.release();
    REQUIRE(wait_until(10000, [&] { return !host.failed.empty(); }));
    const std::string folder = kpl::utf8_string_from_utf16((root + L"\\here\\held").c_str()).c_str();
    CHECK(host.failed[0].rfind(folder + ": ", 0) == 0);
    CHECK(last_component(tree) == "here");
    CHECK_FALSE(tree.moving());
    CHECK(wait_until(10000, [&] { return item_texts(tree) == strings{"c.flac", "d.flac"}; }));
    CHECK(host.changed == before + 1);
    CHECK(host.gone.empty());
    CHECK(watching(tree));

    // The drives and their labels: "My computer" loading while a drive does not answer.
    gate.hold();
    InterlockedExchange(&g_hold_all, 1);
    start = GetTickCount();
    tree.set_path(node_path());
    CHECK(GetTickCount() - start < 1500);
    CHECK(tree.loading());
    CHECK(title_of(tree) == "My computer (loading)");
    InterlockedExchange(&g_hold_all, 0);
    gate.release();
    REQUIRE(wait_until(10000, [&] { return !tree.loading(); }));
    CHECK_FALSE(tree.items().empty());
    CHECK(title_of(tree) == "My computer");
}

TEST_CASE("folder tree: a notice that comes while a move's listing is out leaves the move one outcome") {
    ensure_services();
    temp_folder made(L"notice-in-move");
    const std::wstring& root = made.path;
    const std::wstring here = root + L"\\here", held = here + L"\\held";
    CreateDirectoryW(here.c_str(), nullptr);
    touch(here + L"\\c.flac");
    holding_gate_scope gate;
    // What reaches the node while the listing of the folder moved to is held up: a change notice or the end
    // of the watcher that the move started, or the drive's return after a removal called off.
    const struct {
        const char* what;
        std::function<void(folder_tree_node&)> arrives;
    } notices[] = {
        {"a change notice", [](folder_tree_node& t) { t.on_change_notice(t.generation()); }},
        {"the watch ending", [](folder_tree_node& t) { t.on_watch_ended(t.generation()); }},
        {"the drive back", [](folder_tree_node& t) { t.on_device_back(); }},
    };
    for (const auto& n : notices) {
        for (const bool there : {false, true}) {
            INFO(n.what << (there ? ", the folder there" : ", the folder gone"));
            folder_tree_remove_tree(held);
            DeleteFileW((here + L"\\d.flac").c_str());
            if (there) {
                CreateDirectoryW(held.c_str(), nullptr);
                touch(held + L"\\a.flac");
            }
            host_log host;
            folder_tree_node tree(host, path_of(here));
            REQUIRE(settled(tree));
            gate.hold();
            InterlockedExchange(&g_held_calls, 0);
            tree.open(one(L"held"));
            REQUIRE(tree.moving());
            n.arrives(tree);
            CHECK(last_component(tree) == "held");
            CHECK(tree.moving());
            if (!there) touch(here + L"\\d.flac");  // shows when the place gone back to is listed again
            const int before = host.changed;
            gate.release();
            // Every answer asked for has come once no listing thread runs any more.
            REQUIRE(wait_until(10000, [&] { return !tree.moving() && kpl::leavable_thread::left_running() == 0; }));
            const strings rows = there ? strings{"a.flac"} : strings{"c.flac", "d.flac"};
            CHECK(wait_until(10000, [&] { return !tree.loading() && item_texts(tree) == rows; }));
            main_thread_queue::drain(true);
            CHECK(last_component(tree) == (there ? "held" : "here"));
            CHECK(item_texts(tree) == rows);
            CHECK(host.failed.size() == (there ? 0u : 1u));
            CHECK(host.gone.empty());
            CHECK(host.changed == before + 1);
            CHECK(watching(tree));
        }
    }
}

TEST_CASE("folder tree: the host hears of a change only when the listing differs, once per change") {
    ensure_services();
    temp_folder made(L"changes");
    const std::wstring& root = made.path;
    touch(root + L"\\a.flac");
    host_log host;
    folder_tree_node tree(host, path_of(root));
    REQUIRE(settled(tree));
    CHECK(item_texts(tree) == strings{"a.flac"});

    // Each change, then the notice the watcher would post for it.
    const struct {
        const char* what;
        std::function<void()> change;
        int told;
        strings items;
    } cases[] = {
        {"nothing at all", [] {}, 0, {"a.flac"}},
        {"a text file", [&] { touch(root + L"\\notes.txt"); }, 0, {"a.flac"}},
        {"a cover picture", [&] { touch(root + L"\\cover.jpg"); }, 0, {"a.flac"}},
        {"attributes", [&] { SetFileAttributesW((root + L"\\a.flac").c_str(), FILE_ATTRIBUTE_READONLY); }, 0, {"a.flac"}},
        {"a playable file", [&] { touch(root + L"\\b.flac"); }, 1, {"a.flac", "b.flac"}},
        {"a folder", [&] { CreateDirectoryW((root + L"\\sub").c_str(), nullptr); }, 1, {"sub", "a.flac", "b.flac"}},
        {"a rename", [&] { MoveFileW((root + L"\\b.flac").c_str(), (root + L"\\c.flac").c_str()); }, 1,
         {"sub", "a.flac", "c.flac"}},
        {"a removal", [&] { DeleteFileW((root + L"\\c.flac").c_str()); }, 1, {"sub", "a.flac"}},
    };
    for (const auto& c : cases) {
        const int before = host.changed;
        c.change();
        tree.on_change_notice(tree.generation());
        wait_until(10000, [&] { return item_texts(tree) == c.items; });
        CHECK_MESSAGE(host.changed - before == c.told, std::string(c.what));
        CHECK_MESSAGE(item_texts(tree) == c.items, std::string(c.what));
    }
    // The picture is found again all the same.
    std::wstring picture;
    CHECK(tree.find_picture(picture));

    // Through the watcher: one copied file is one event, however many notices its copy gives. The text file
    // made after it gives a refresh to wait for, so that notices of the copy that come late are handled
    // before the count.
    REQUIRE(watching(tree));
    main_thread_queue::drain(true);
    const int before = host.changed;
    CopyFileW((root + L"\\a.flac").c_str(), (root + L"\\copied.flac").c_str(), FALSE);
    const auto wait_for = [&](const std::function<bool()>& done) {
        const DWORD start = GetTickCount();
        while (!done() && GetTickCount() - start < 10000) {
            main_thread_queue::drain(true);
            Sleep(20);
        }
        return done();
    };
    CHECK(wait_for([&] { return tree.items().contains(list_text(L"copied.flac")); }));
    REQUIRE(watching(tree));  // the watcher its refresh started, on a thread nobody waits for
    const uint32_t seen = tree.generation();
    touch(root + L"\\later.txt");
    CHECK(wait_for([&] { return tree.generation() != seen; }));
    CHECK(host.changed - before == 1);
}

TEST_CASE("folder tree: a move to a folder that cannot be listed is undone when its answer comes, naming the folder") {
    ensure_services();
    temp_folder made(L"vanish");
    const std::wstring& root = made.path;
    CreateDirectoryW((root + L"\\shown").c_str(), nullptr);
    CreateDirectoryW((root + L"\\shown\\inner").c_str(), nullptr);
    touch(root + L"\\shown\\a.flac");
    touch(root + L"\\shown\\cover.jpg");
    const std::wstring gone = root + L"\\gone";
    const std::string system_text = win32_error_text_or_code(ERROR_PATH_NOT_FOUND).c_str();
    const auto failed = [](host_log& host) { return wait_until(10000, [&] { return !host.failed.empty(); }); };

    // Made on a folder that is not there: shown at once as loading, then the reason naming it; the node stands
    // nowhere.
    {
        host_log host;
        folder_tree_node tree(host, path_of(gone));
        CHECK(tree.moving());
        CHECK(title_of(tree).find("gone (loading)") != std::string::npos);
        REQUIRE(failed(host));
        CHECK(host.failed == strings{kpl::utf8_string_from_utf16(gone.c_str()).c_str() + std::string(": ") + system_text});
        CHECK_FALSE(tree.moving());
        CHECK(tree.items().empty());
        CHECK(host.changed == 0);
    }

    const std::wstring shown = root + L"\\shown";
    const struct {
        const char* what;
        std::function<void(folder_tree_node&)> move;
        std::wstring folder;  // named by the error
        strings rows;         // the place moved back to, listed again
    } cases[] = {
        {"a jump to a folder since removed", [&](folder_tree_node& t) { t.set_path(path_of(gone)); }, gone,
         {"inner", "a.flac", "b.flac"}},
        {"opening a subfolder removed after the listing",
         [&](folder_tree_node& t) {
             RemoveDirectoryW((shown + L"\\inner").c_str());
             t.open(one(L"inner"));
         },
         shown + L"\\inner", {"a.flac", "b.flac"}},
        // (A shown folder that goes is left for the folder above it: see the watcher's test of vanishing.)
    };
    for (const auto& c : cases) {
        CreateDirectoryW(shown.c_str(), nullptr);
        CreateDirectoryW((shown + L"\\inner").c_str(), nullptr);
        touch(shown + L"\\a.flac");
        touch(shown + L"\\cover.jpg");
        DeleteFileW((shown + L"\\b.flac").c_str());
        host_log host;
        folder_tree_node tree(host, path_of(shown));
        REQUIRE(settled(tree));
        REQUIRE(item_texts(tree) == strings{"inner", "a.flac"});
        const int told = host.changed;
        c.move(tree);
        CHECK(tree.moving());
        touch(shown + L"\\b.flac");  // while the move waits for its answer
        REQUIRE(failed(host));
        const std::string text = host.failed[0];
        INFO(c.what << ": " << text);
        CHECK(host.failed.size() == 1);
        CHECK(text.find(kpl::utf8_string_from_utf16(c.folder.c_str()).c_str()) == 0);
        CHECK(text.size() > c.folder.size() + 2);
        // Path, files, picture and title as before, the rows as listed again (the host told of the change), and
        // the place is watched again.
        CHECK_FALSE(tree.moving());
        CHECK_FALSE(tree.loading());
        node_path now;
        tree.get_path(now);
        CHECK(now == path_of(shown));
        CHECK(wait_until(10000, [&] { return item_texts(tree) == c.rows; }));
        CHECK(tree.has_items());
        CHECK(tree.item_has_tracks(list_text(L"a.flac")));
        std::wstring picture;
        CHECK(tree.find_picture(picture));
        navigation_text title;
        tree.get_title(title);
        CHECK(title.markup().compare(title.markup().size() - 5, 5, "shown") == 0);
        CHECK(host.changed == told + 1);
        CHECK(host.gone.empty());
        CHECK(watching(tree));
    }

    // Moves one after another, before any answer, the last failing: back to the place of the move before it,
    // which is read again and decides that move in turn. Only when it fails too is the place shown before the
    // first one shown again, each failure told once, and nothing is left for a folder above.
    const std::wstring other = root + L"\\other";
    CreateDirectoryW(other.c_str(), nullptr);
    CreateDirectoryW((shown + L"\\inner").c_str(), nullptr);
    DeleteFileW((shown + L"\\b.flac").c_str());
    const struct {
        const char* what;
        std::wstring first;  // the first move's place
        std::vector<std::wstring> failures;  // the folders named, in order
        std::wstring stands;
        strings rows;
    } chains[] = {
        {"the first move's place there", other, {L"gone"}, other, {}},
        {"the first move's place gone too", root + L"\\gone too", {L"gone", L"gone too"}, shown, {"inner", "a.flac"}},
    };
    for (const auto& c : chains) {
        INFO(c.what);
        host_log host;
        folder_tree_node tree(host, path_of(shown));
        REQUIRE(settled(tree));
        tree.set_path(path_of(c.first));
        tree.set_path(path_of(gone));
        REQUIRE(wait_until(10000, [&] { return !tree.moving() && host.failed.size() == c.failures.size(); }));
        CHECK(settled(tree));
        for (size_t i = 0; i < c.failures.size(); ++i) {
            const std::string folder = kpl::utf8_string_from_utf16((root + L"\\" + c.failures[i]).c_str()).c_str();
            CHECK(host.failed[i].rfind(folder + ": ", 0) == 0);
        }
        node_path now;
        tree.get_path(now);
        CHECK(now == path_of(c.stands));
        CHECK(wait_until(10000, [&] { return item_texts(tree) == c.rows; }));
        CHECK(host.failed.size() == c.failures.size());
        CHECK(host.gone.empty());
        CHECK(watching(tree));
    }
}

namespace {

// Fails the n-th allocation of the program, counted over all threads from the moment it is set; 0 counts
// without failing.
struct nth_allocation_fails {
    explicit nth_allocation_fails(long n) {
        state& s = current();
        s.count = 0;
        s.fail_at = n;
        s.failed = 0;
        static const kpl::allocation_hooks hooks = {allocate, nullptr, check};
        s.before = kpl::set_allocation_hooks(&hooks);
    }
    ~nth_allocation_fails() { kpl::set_allocation_hooks(current().before); }
    static long counted() { return current().count; }
    static bool failed() { return current().failed != 0; }

private:
    struct state {
        volatile long count = 0, failed = 0;
        long fail_at = 0;
        const kpl::allocation_hooks* before = nullptr;
    };
    static state& current() {
        static state s;
        return s;
    }
    static void* allocate(size_t) {
        state& s = current();
        if (InterlockedIncrement(&s.count) == s.fail_at) {
            InterlockedExchange(&s.failed, 1);
            kpl::throw_bad_alloc();
        }
        return nullptr;
    }
    static void check(size_t size) { allocate(size); }
};

// A folder tree made, moved and destroyed, then a folder list walked, each ended early by a failing
// allocation.
struct fault_run {
    const std::wstring* root = nullptr;
    volatile bool done = false;
    static DWORD WINAPI run(void* context) {
        fault_run& r = *static_cast<fault_run*>(context);
        try {
            host_log host;
            folder_tree_node tree(host, path_of(*r.root));
            tree.open(one(L"sub"));
            tree.go_up();
        } catch (const std::bad_alloc&) {
        }
        try {
            item_enumerator_ref list = track_list_folder(*r.root);
            item_cursor_ref first;
            list->first(first);
        } catch (const std::bad_alloc&) {
        }
        r.done = true;
        return 0;
    }
};

// The kernel handles the process holds: the valid ones among the first 2,048 handle values (Wine answers 0 to
// GetProcessHandleCount, and hands out the lowest free value first). Not from the system's list of every
// process's handles: under Wine that list is made by the server walking every process's table, and with many
// programs starting and ending beside this one the server has crashed doing it, taking every program with it.
DWORD handle_count() {
    DWORD mine = 0;
    for (ULONG_PTR value = 4; value <= 4 * 2048; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++mine;
    }
    return mine;
}

}  // namespace

TEST_CASE("folder tree and folder lists: a failing allocation anywhere leaks no handle and never hangs") {
    ensure_services();
    temp_folder made(L"faults");
    const std::wstring& root = made.path;
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    touch(root + L"\\a.flac");
    touch(root + L"\\cover.jpg");
    touch(root + L"\\sub\\b.flac");
    // Each run on a thread of its own, so that a wait without end shows as a run that never finishes.
    fault_run state;
    state.root = &root;
    const auto run_once = [&](long fail_at, long& allocations) {
        state.done = false;
        HANDLE thread = nullptr;
        DWORD waited = WAIT_FAILED;
        {
            nth_allocation_fails fails(fail_at);
            thread = CreateThread(nullptr, 0, fault_run::run, &state, 0, nullptr);
            REQUIRE(thread != nullptr);
            waited = WaitForSingleObject(thread, 10000);
            allocations = nth_allocation_fails::counted();
        }
        INFO("allocation " << fail_at << " failing");
        REQUIRE(waited == WAIT_OBJECT_0);  // else a wait never ended
        CloseHandle(thread);
        CHECK(state.done);
    };
    long total = 0;
    run_once(0, total);
    REQUIRE(total > 10);
    wait_until(10000, [] { return kpl::leavable_thread::left_running() == 0; });
    const DWORD before = handle_count();
    for (long n = 1; n <= total + 20; ++n) {
        long ignored = 0;
        run_once(n, ignored);
        // The watchers left behind end on their own, closing what they hold.
        wait_until(10000, [] { return kpl::leavable_thread::left_running() == 0; });
        const DWORD after = handle_count();
        INFO("allocation " << n << " of " << total << " failing");
        CHECK(after == before);
        if (after != before) break;
    }
}

TEST_CASE("music folders: friendly names, numbered twins, and where each one leads") {
    load_language_table(0x409);
    wchar_t music[MAX_PATH] = {0};
    SHGetFolderPathW(nullptr, CSIDL_MYMUSIC, nullptr, SHGFP_TYPE_CURRENT, music);
    std::wstring upper = music;
    CharUpperW(&upper[0]);
    const std::string my_music = kpl::utf8_string_from_utf16(upper.c_str()).c_str();
    const std::vector<std::string> folders = {"C:\\a\\Music", "D:\\b\\Music", "E:\\Music", my_music, "D:\\", ".",
                                              "\\\\server\\share\\Music"};
    node_path at(1);
    append_folders_root_key(at[0]);
    folder_view_node view(at, &folders);
    const std::string mine = localization_table::get_text("ui_view_my_music");
    CHECK(item_texts(view) == strings{"Music", "Music (1)", "Music (2)", mine, "D:\\", ".", "Music (3)"});
    navigation_text title;
    view.get_title(title);
    CHECK(title.markup() == localization_table::get_text("ui_view_folders"));

    const auto leads = [&](const wchar_t* key) {
        view_path where;
        CHECK(view.redirect(where, list_text(key)));
        std::string out = std::to_string(where.kind);
        for (const key_list& level : where.path) out += "|" + level.front().utf8();
        return out;
    };
    CHECK(leads(L"Music (1)") == "1|D:|b|Music");
    CHECK(leads(L"D:\\") == "1|D:");
    CHECK(leads(L"Music (3)") == "1|\\\\server|share|Music");
    CHECK(leads(L"nothing") == "0");
    // "." is the program's folder, never the current directory.
    const std::string dot = leads(L".");
    CHECK(dot.compare(0, 2, "1|") == 0);
    CHECK(dot.find(':') != std::string::npos);

    node_path wrong(1);
    wrong[0].append(list_text(L"{00000000-0000-0000-0000-000000000000}"));
    folder_view_node none(wrong, &folders);
    CHECK(none.items().empty());
}
