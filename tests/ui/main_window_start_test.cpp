// The real main window inside the real start-up (app_main, windowed, a portable profile beside the test
// program): a window that cannot be made ends the start-up with its message; a stored place since removed
// gives the default place; the indexing notice shows when the library was already indexing before the window
// existed, stays whole while the list repaints behind it and goes when indexing ends; a folder dropped on the
// window opens; a folder that is gone when Back, Forward, Enter, Alt+Up, a title link or a drop leads to it
// gives a notice and leaves the view, the stored place and the history as they were; a mouse click on each link
// of the title and navigation lines opens that link's place, seen from a folder and from an album of a small
// library.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>
#include <dbt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/syslink.h"
#include "foundation/tasks/thread.h"
#include "library/device_removal.h"
#include "library/folder_tree_node.h"
#include "library/folder_view_node.h"
#include "library/library_manager.h"
#include "library/media_library.h"
#include "metadata/browse_fields.h"
#include "metadata/track_handle.h"
#include "metadata/track_location.h"
#include "resources/resource_ids.h"
#include "shell/app_exit.h"
#include "shell/app_lifecycle.h"
#include "shell/app_state.h"
#include "shell/message_loop.h"
#include "foundation/tasks/main_thread_queue.h"
#include "shell/profile_setup.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/gui_support.h"
#include "ui/main_window_object.h"
#include "ui/navigation_state.h"
#include "tests/support/string_lists.h"

namespace {

// Monitors that do no work of their own. Busy ones report themselves busy as soon as they are made and stay so: the
// test ends the work through their callbacks. Idle ones hand the library the given tracks at once, as a stored state
// would, and report themselves finished.
class stand_in_monitor final : public service_counted<directory_monitor_instance> {
public:
    explicit stand_in_monitor(bool finished) : finished_(finished) {}
    void save_state(byte_sink&, const abort_signal&) override {}
    bool is_finished() override { return finished_; }
    void set_flags(uint32_t) override {}

private:
    bool finished_;
};

class stand_in_monitors final : public service_static<directory_monitor> {
public:
    enum kind { busy, idle };
    explicit stand_in_monitors(kind made) : busy_(made == busy) {}
    track_list tracks;
    std::vector<service_ptr<folder_monitor_callback>> callbacks;
    void create_monitor(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback, const char*,
                        file_stream*, uint32_t, library_track_list& initial) override {
        service_ptr<stand_in_monitor> made;
        made.assign(new stand_in_monitor(!busy_));
        made->release();
        out.assign(made.get());
        initial.insert_from(tracks, initial.count());
        if (!busy_) return;
        callbacks.push_back(service_ptr<folder_monitor_callback>());
        callbacks.back().assign(callback);
        callback->on_busy_changed(true);
    }

private:
    bool busy_;
};

// Names each start-up step; runs an action before a chosen one, and another before the first undo step.
class step_actions final : public startup_observer {
public:
    std::vector<std::pair<std::string, std::function<void()>>> actions;
    std::function<void()> before_undo;
    void on_step(const char* name) override {
        for (auto& each : actions)
            if (each.first == name) each.second();
    }
    void on_undo(const char*) override {
        if (before_undo) before_undo();
        before_undo = nullptr;
    }
};

std::string main_window_start_program_file() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return shell_test::utf8(path);
}

// A windowed start-up over a fresh portable profile beside the test program; everything undone afterwards.
struct windowed_run {
    std::string marker = main_window_start_program_file() + ".localconfig.opt";
    std::string profile = main_window_start_program_file().substr(0, main_window_start_program_file().rfind('\\') + 1) + "vorn-configuration";
    step_actions steps;

    windowed_run() {
        shell_test::scratch_folder::remove_all(profile);
        HANDLE h = CreateFileW(shell_test::wide(marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        REQUIRE(h != INVALID_HANDLE_VALUE);
        CloseHandle(h);
        set_startup_observer(&steps);
    }
    ~windowed_run() {
        set_startup_observer(nullptr);
        library_manager::set_seams(library_manager::seams());
        close_running_file();
        app_state.instance = nullptr;
        app_state.main_window = app_state.hidden_window = nullptr;
        app_state.exit_requested = app_state.restart_requested = app_state.shutting_down = false;
        app_state.ui.release();
        app_state.playback.release();
        DeleteFileW(shell_test::wide(marker).c_str());
        shell_test::scratch_folder::remove_all(profile);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    // Runs the action once the window stands, just before the message loop, then asks the loop to end.
    void before_loop(std::function<void()> action) {
        steps.actions.push_back({"message loop", [action] {
                                     action();
                                     CHECK(app_request_exit(0));
                                 }});
    }
    int run() { return app_main(GetModuleHandleW(nullptr), L"test_ui.exe"); }
};

bool notice_visible() {
    HWND notice = GetDlgItem(app_state.main_window, IDC_MAIN_INDEXING);
    return notice != nullptr && (GetWindowLongW(notice, GWL_STYLE) & WS_VISIBLE) != 0;
}

// The notice's pixels as the main window's surface holds them now (BGRA rows), read through the window's DC.
std::vector<uint32_t> notice_pixels() {
    HWND notice = GetDlgItem(app_state.main_window, IDC_MAIN_INDEXING);
    RECT r;
    GetWindowRect(notice, &r);
    MapWindowPoints(nullptr, app_state.main_window, reinterpret_cast<POINT*>(&r), 2);
    const int width = r.right - r.left, height = r.bottom - r.top;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC window_dc = GetDC(app_state.main_window);
    HDC memory_dc = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory_dc, bitmap);
    BitBlt(memory_dc, 0, 0, width, height, window_dc, r.left, r.top, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> out(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + width * height);
    SelectObject(memory_dc, old);
    DeleteObject(bitmap);
    DeleteDC(memory_dc);
    ReleaseDC(app_state.main_window, window_dc);
    return out;
}

// The view the main window shows last, from its debugger line "Main window shows: CAPTION (N rows)": the
// caption, or for a folder ("<a>C:</a> \\ <a>Music</a> \\ Rock") its last part.
std::string last_view(const std::string& text) {
    const size_t at = text.rfind("Main window shows: ");
    if (at == std::string::npos) return "";
    const size_t start = at + std::strlen("Main window shows: ");
    // Within its own line: other lines may follow it (the watcher's handle, posted when it opened its folder).
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string caption = line.substr(0, line.rfind(" ("));
    const size_t last = caption.rfind(" \\ ");
    return last == std::string::npos ? caption : caption.substr(last + 3);
}

std::string last_view(const shell_test::captured_log& log) { return last_view(std::string(log.text.c_str())); }

// The header of a dropped-files block: the offset of the names, the drop point, whether it lies outside the
// client area, whether the names are UTF-16; a zero-separated list of names follows, ended by another zero.
struct drop_files_header {
    DWORD names_offset;
    POINT point;
    BOOL non_client;
    BOOL wide;
};

// A dropped-files block with wide names, as a drag source hands it over.
HDROP make_drop(const std::vector<std::wstring>& paths) {
    size_t chars = 1;
    for (const std::wstring& path : paths) chars += path.size() + 1;
    HGLOBAL memory =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(drop_files_header) + chars * sizeof(wchar_t));
    REQUIRE(memory != nullptr);
    drop_files_header* header = static_cast<drop_files_header*>(GlobalLock(memory));
    header->names_offset = sizeof(drop_files_header);
    header->wide = TRUE;
    wchar_t* at = reinterpret_cast<wchar_t*>(header + 1);
    for (const std::wstring& path : paths) {
        path.copy(at, path.size());
        at += path.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

}  // namespace

TEST_CASE("start-up: a main window that cannot be made ends the start-up with the user interface's message") {
    windowed_run run;
    // The user interface step loads its dialog from a module that has none.
    run.steps.actions.push_back({"user interface", [] { app_state.instance = GetModuleHandleW(L"kernel32.dll"); }});
    // The earlier steps are undone with the program's own module (their window classes are its).
    run.steps.before_undo = [] { app_state.instance = GetModuleHandleW(nullptr); };
    std::string message;
    try {
        run.run();
    } catch (const exception_messagebox& e) {
        message = e.what();
    }
    CHECK(message == "Failed to initialize user interface, exiting.");
    CHECK(main_window_object::instance() == nullptr);
    CHECK(app_state.ui.is_empty());
    CHECK(app_state.main_window == nullptr);
    CHECK_FALSE(service_registry::is_running());
}

namespace {

// A drive letter with no drive behind it ("R:"), for a music folder on an absent drive.
std::string absent_drive() {
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return std::string(1, letter) + ":";
    }
    return "";
}

// Runs the window's messages (the main-thread queue's callbacks among them) for `ms` milliseconds, or until
// `done` answers true.
bool pump_until(DWORD ms, const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done && done()) return true;
        if (GetTickCount() - start >= ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// A folder is shown at once and read on a worker: the window's messages run until its rows (or the move's
// failure) came, ten seconds at most.
bool view_read() {
    return pump_until(10000, [] {
        const main_window_object* window = main_window_object::instance();
        return window == nullptr || !window->reading_place();
    });
}

// The texts of the "Information" notices now open; each is closed.
std::vector<std::string> take_notices() {
    std::vector<std::string> out;
    // Each notice once: one that was told to close may still be there a moment (it goes when its own messages
    // run), and must not be counted again.
    std::vector<HWND> taken;
    for (int i = 0; i < 20; ++i) {
        HWND notice = nullptr;
        for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, L"Information"); w != nullptr;
             w = FindWindowExW(nullptr, w, nullptr, L"Information"))
            if (std::find(taken.begin(), taken.end(), w) == taken.end()) {
                notice = w;
                break;
            }
        if (notice == nullptr) break;
        taken.push_back(notice);
        wchar_t text[2048] = {};
        GetDlgItemTextW(notice, IDC_POPUP_NOTICE_TEXT, text, 2048);
        out.push_back(shell_test::utf8(text));
        SendMessageW(notice, WM_CLOSE, 0, 0);
    }
    return out;
}

bool monitors_idle() {
    for (const auto& folder : library_manager::watched())
        if (folder.busy) return false;
    return true;
}

// Every watched folder's monitor has its folder read and waits for changes (a monitor started again is not
// settled until its new thread has opened and read its folder).
bool monitors_settled() {
    for (const auto& folder : library_manager::watched()) {
        service_ptr<directory_monitor_progress> progress;
        if (folder.monitor == nullptr || !service_query(folder.monitor, progress) || !progress->is_settled())
            return false;
    }
    return true;
}

}  // namespace

view_path folder_place(const std::wstring& folder) {
    view_path where;
    where.kind = 1;
    for (const std::wstring& component : navigation_state::folder_components(folder)) {
        key_list level;
        level.append(list_text(component));
        where.path.push_back(level);
    }
    return where;
}

TEST_CASE("start-up: a stored place since removed opens the default place, stored for the next start") {
    shell_test::scratch_folder parent("Vanished place");
    const view_path gone = folder_place(shell_test::wide(parent.path + "\\Gone"));
    windowed_run run;
    // The configuration is read by now: the place stored is a folder that is not there.
    run.steps.actions.push_back({"user interface", [&] { cfg_navigation_state.set(gone); }});
    bool shown = false;
    view_path stored;
    std::string log_text;
    std::vector<std::string> notices;
    run.before_loop([&] {
        shown = IsWindowVisible(app_state.main_window) != 0;
        // Told once the window stands and the folder was looked for, with the words a folder that cannot be
        // opened gets.
        pump_until(10000, [] { return FindWindowW(nullptr, L"Information") != nullptr; });
        stored = cfg_navigation_state.get();
        notices = take_notices();
    });
    {
        shell_test::captured_log log;
        CHECK(run.run() == 0);
        log_text = log.text.c_str();
    }
    CHECK(shown);
    CHECK(stored == navigation_state::default_location());
    INFO(log_text);
    CHECK(log_text.find("Main window cannot show the stored place: ") != std::string::npos);
    const std::string reason = parent.path + "\\Gone: ";
    CHECK(log_text.find("Main window cannot show: " + reason) != std::string::npos);
    REQUIRE(notices.size() == 1);
    CHECK(notices[0].find(reason) != std::string::npos);
}

TEST_CASE("main window: the indexing notice follows the library, also when indexing began before the window") {
    windowed_run run;
    stand_in_monitors monitors(stand_in_monitors::busy);
    run.steps.actions.push_back({"media library", [&] {
                                     library_manager::seams seams;
                                     seams.monitors = &monitors;
                                     seams.system_folders = [](std::vector<std::string>& out) { out.clear(); };
                                     library_manager::set_seams(seams);
                                     cfg_use_windows_library_folders = false;
                                     cfg_monitor_library_folders = true;
                                     cfg_library_folders.get().clear();
                                     cfg_library_folders.get().append("C:\\indexed");
                                 }});
    // The library loads and reports indexing before the user interface starts.
    run.steps.actions.push_back({"user interface", [&] {
                                     service_ptr<media_library> library;
                                     service_class::get_single(library);
                                     track_handle_ref any;
                                     track_handle_registry::get().get_handle(any, track_location("file://C:\\x.flac", 0));
                                     library->contains(any);
                                     main_thread_queue::drain(true);
                                     REQUIRE(monitors.callbacks.size() == 1);
                                     CHECK(library->is_indexing());
                                 }});
    bool shown_at_start = false, shown_after_end = true, shown_again = false;
    std::vector<uint32_t> notice_before, notice_after_list_paint;
    run.before_loop([&] {
        shown_at_start = notice_visible();
        // The list repaints behind the notice (a new row, a scroll): the notice's pixels stay the notice's.
        RedrawWindow(app_state.main_window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        notice_before = notice_pixels();
        RedrawWindow(GetDlgItem(app_state.main_window, IDC_MAIN_LIST), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        notice_after_list_paint = notice_pixels();
        monitors.callbacks[0]->on_busy_changed(false);
        main_thread_queue::drain(true);
        shown_after_end = notice_visible();
        monitors.callbacks[0]->on_busy_changed(true);
        main_thread_queue::drain(true);
        shown_again = notice_visible();
        monitors.callbacks[0]->on_busy_changed(false);
        main_thread_queue::drain(true);
    });
    CHECK(run.run() == 0);
    CHECK(shown_at_start);
    REQUIRE_FALSE(notice_before.empty());
    // The notice shows its text: more than one colour in its rectangle, and the list's paint left it as it was.
    CHECK(std::count(notice_before.begin(), notice_before.end(), notice_before[notice_before.size() / 2]) !=
          static_cast<long>(notice_before.size()));
    CHECK(notice_after_list_paint == notice_before);
    CHECK_FALSE(shown_after_end);
    CHECK(shown_again);
    monitors.callbacks.clear();
}

TEST_CASE("main window: the indexing notice goes once the monitors of a real folder and an absent drive are idle") {
    const std::string drive = absent_drive();
    REQUIRE_FALSE(drive.empty());
    shell_test::scratch_folder music("Indexed music");
    for (const char* name : {"\\a.flac", "\\b.flac"}) {
        HANDLE h = CreateFileW(shell_test::wide(music.path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               0, nullptr);
        REQUIRE(h != INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    windowed_run run;
    run.steps.actions.push_back({"media library", [&] {
                                     library_manager::seams seams;
                                     seams.system_folders = [](std::vector<std::string>& out) { out.clear(); };
                                     library_manager::set_seams(seams);
                                     cfg_use_windows_library_folders = false;
                                     cfg_monitor_library_folders = true;
                                     cfg_library_folders.get().clear();
                                     cfg_library_folders.get().append((drive + "\\Music").c_str());
                                     cfg_library_folders.get().append(music.path.c_str());
                                 }});
    run.steps.actions.push_back({"user interface", [&] { cfg_navigation_state.set(navigation_state::default_location()); }});
    bool idle = false, hidden = false, library_indexing = true;
    run.before_loop([&] {
        idle = pump_until(30000, [] { return library_manager::watched().size() == 2 && monitors_idle(); });
        hidden = pump_until(1000, [] { return !notice_visible(); });
        service_ptr<media_library> library;
        service_class::get_single(library);
        library_indexing = library->is_indexing();
    });
    CHECK(run.run() == 0);
    CHECK(idle);
    CHECK_FALSE(library_indexing);
    CHECK(hidden);
}

TEST_CASE("main window: a folder dropped on the window opens") {
    shell_test::scratch_folder dropped("Dropped folder");
    CreateDirectoryW(shell_test::wide(dropped.path + "\\Inner").c_str(), nullptr);
    windowed_run run;
    std::string shown;
    run.before_loop([&] {
        shell_test::captured_log log;
        SendMessageW(app_state.main_window, WM_DROPFILES,
                     reinterpret_cast<WPARAM>(make_drop({shell_test::wide(dropped.path)})), 0);
        CHECK(shell_test::settle_worker_calls());  // whether it is a folder is asked on a worker
        shown = log.text.c_str();
    });
    CHECK(run.run() == 0);
    INFO(shown);
    CHECK(shown.find("Main window shows: ") != std::string::npos);
    CHECK(shown.find("Dropped folder") != std::string::npos);
}

TEST_CASE("main window: a mouse click on each link of the title and navigation lines opens that link's place") {
    shell_test::scratch_folder top("Vorn link clicks");
    CreateDirectoryW(shell_test::wide(top.path + "\\Middle").c_str(), nullptr);
    CreateDirectoryW(shell_test::wide(top.path + "\\Middle\\Deep").c_str(), nullptr);
    cfg_navigation_state.set(navigation_state::default_location());  // not a folder an earlier case removed
    windowed_run run;
    // No music folder: the navigation line's fourth entry is the music folders view.
    run.steps.actions.push_back({"media library", [] {
                                     cfg_use_windows_library_folders = false;
                                     cfg_library_folders.get().clear();
                                 }});
    std::vector<std::string> title_views, navigation_views;
    size_t navigation_links = 0;
    std::vector<LONG> line_styles;
    run.before_loop([&] {
        for (int id : {IDC_MAIN_NOW_PLAYING_1, IDC_MAIN_NOW_PLAYING_2, IDC_MAIN_CAPTION, IDC_MAIN_NAVIGATION})
            line_styles.push_back(GetWindowLongW(GetDlgItem(app_state.main_window, id), GWL_STYLE));
        shell_test::captured_log log;
        HWND title = GetDlgItem(app_state.main_window, IDC_MAIN_CAPTION);
        HWND navigation = GetDlgItem(app_state.main_window, IDC_MAIN_NAVIGATION);
        // The title line of a folder: "<a>C:</a> \ ... \ <a>Vorn link clicks</a> \ <a>Middle</a> \ Deep".
        // Its last two links are clicked from the deepest folder, each time opened anew.
        for (int back : {1, 2}) {
            SendMessageW(app_state.main_window, WM_DROPFILES,
                         reinterpret_cast<WPARAM>(make_drop({shell_test::wide(top.path + "\\Middle\\Deep")})), 0);
            CHECK(shell_test::settle_worker_calls());
            view_read();
            const std::vector<POINT> links = gui_test::syslink_link_points(title);
            if (links.size() < 2) break;
            gui_test::click(title, links[links.size() - back]);
            view_read();
            title_views.push_back(last_view(log));
        }
        // The navigation line seen from the folder: every entry is a link; each click opens its place, and the
        // line is then built anew with that entry as plain text, so the folder is opened again first.
        for (size_t i = 0;; ++i) {
            SendMessageW(app_state.main_window, WM_DROPFILES,
                         reinterpret_cast<WPARAM>(make_drop({shell_test::wide(top.path)})), 0);
            CHECK(shell_test::settle_worker_calls());
            view_read();
            const std::vector<POINT> links = gui_test::syslink_link_points(navigation);
            navigation_links = links.size();
            if (i >= links.size()) break;
            gui_test::click(navigation, links[i]);
            view_read();
            navigation_views.push_back(last_view(log));
        }
    });
    CHECK(run.run() == 0);
    // Each line takes "&" as plain text from Vista on (its texts keep a single "&" there).
    REQUIRE(line_styles.size() == 4);
    for (LONG style : line_styles) CHECK(((style & LWS_NOPREFIX) != 0) == !syslink_takes_prefix());
    CHECK(title_views == std::vector<std::string>{"Middle", "Vorn link clicks"});
    CHECK(navigation_links == 5);
    CHECK(navigation_views ==
          std::vector<std::string>{"All genres", "All artists", "All albums", "Music folders", "My computer"});
}

namespace {


// The title line's text (its links' markup included).
std::string caption_text() {
    wchar_t text[2048] = {};
    GetWindowTextW(GetDlgItem(app_state.main_window, IDC_MAIN_CAPTION), text, 2048);
    return shell_test::utf8(text);
}

void drop_on_window(const std::wstring& path) {
    SendMessageW(app_state.main_window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({path})), 0);
    // Whether the place is a folder is asked on a worker; the window opens it with the answer.
    CHECK(shell_test::settle_worker_calls());
    view_read();
}

void browser_command(int command) {
    SendMessageW(app_state.main_window, WM_APPCOMMAND, reinterpret_cast<WPARAM>(app_state.main_window),
                 MAKELPARAM(0, command));
    view_read();
}

// The views the window showed in `text`, in order, each as last_view gives it.
std::vector<std::string> views_shown(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = text.find("Main window shows: "); at != std::string::npos;
         at = text.find("Main window shows: ", at + 1)) {
        const size_t end = text.find('\n', at);
        out.push_back(last_view(text.substr(at, end == std::string::npos ? std::string::npos : end - at)));
    }
    return out;
}

// A key pressed with Alt held, as the message loop hands it over.
void alt_key(WPARAM key) {
    BYTE main_window_start_keys[256];
    GetKeyboardState(main_window_start_keys);
    main_window_start_keys[VK_MENU] = 0x80;
    SetKeyboardState(main_window_start_keys);
    MSG msg = {};
    msg.hwnd = GetDlgItem(app_state.main_window, IDC_MAIN_LIST);
    msg.message = WM_SYSKEYDOWN;
    msg.wParam = key;
    msg.lParam = 0x20000001;  // one press, Alt down
    dispatch_message(msg);
    main_window_start_keys[VK_MENU] = 0;
    SetKeyboardState(main_window_start_keys);
}

// A track of the fake library: its browse record set directly, no file behind it.
track_handle_ref library_track(const std::string& path, const char* title, const char* artist, const char* genre,
                               const char* album, const char* date) {
    track_handle_ref out;
    track_handle_registry::get().get_handle(out, track_location(("file://" + path).c_str(), 0));
    browse_fields_builder record;
    record.set(browse_title, title);
    record.set(browse_artist, artist);
    record.set(browse_genre, genre);
    record.set(browse_album, album);
    record.set(browse_track_number, "1");
    record.set(browse_date, date);
    out->set_info(record, 1, 0, true);
    return out;
}

key_list main_window_start_keys(std::initializer_list<const wchar_t*> texts) {
    key_list out;
    for (const wchar_t* text : texts) out.append(list_text(text));
    return out;
}

}  // namespace

TEST_CASE("main window: a mouse click on each link of an album's title and navigation lines opens that link's place") {
    // Two albums in two genres; the window opens at Tides, chosen in Rock among all its artists.
    shell_test::scratch_folder music("Vorn album clicks");
    stand_in_monitors monitors(stand_in_monitors::idle);
    const std::string& in = music.path;
    monitors.tracks.append(library_track(in + "\\01.flac", "Shore", "Mia & The Waves", "Rock", "Tides", "2001"));
    monitors.tracks.append(library_track(in + "\\02.flac", "Swell", "Mia & The Waves", "Rock", "Tides", "2001"));
    monitors.tracks.append(library_track(in + "\\03.flac", "Blue", "Bob", "Jazz", "Night", "1999"));
    view_path album;
    album.kind = 0;
    album.path = {main_window_start_keys({L"Rock"}), main_window_start_keys({}), main_window_start_keys({L"Mia & The Waves - Tides [2001]"})};
    windowed_run run;
    run.steps.actions.push_back({"media library", [&] {
                                     library_manager::seams seams;
                                     seams.monitors = &monitors;
                                     seams.system_folders = [](std::vector<std::string>& out) { out.clear(); };
                                     library_manager::set_seams(seams);
                                     cfg_use_windows_library_folders = false;
                                     cfg_monitor_library_folders = true;
                                     cfg_library_folders.get().clear();
                                     cfg_library_folders.get().append(music.path.c_str());
                                 }});
    run.steps.actions.push_back({"user interface", [&] {
                                     service_ptr<media_library> library;
                                     service_class::get_single(library);
                                     track_handle_ref any;
                                     track_handle_registry::get().get_handle(any, track_location("file://C:\\x.flac", 0));
                                     library->contains(any);
                                     main_thread_queue::drain(true);
                                     cfg_navigation_state.set(album);
                                 }});
    std::string album_view, title_text;
    std::vector<std::string> title_views, navigation_views;
    size_t title_links = 0, navigation_links = 0;
    shell_test::captured_log log;
    run.before_loop([&] {
        HWND main = app_state.main_window;
        HWND title = GetDlgItem(main, IDC_MAIN_CAPTION);
        HWND navigation = GetDlgItem(main, IDC_MAIN_NAVIGATION);
        album_view = last_view(log);
        wchar_t text[512] = {};
        GetWindowTextW(title, text, 512);
        title_text = shell_test::utf8(text);
        // Each link clicked from the album; Back then returns to it.
        for (HWND line : {title, navigation}) {
            std::vector<std::string>& views = line == title ? title_views : navigation_views;
            const std::vector<POINT> links = gui_test::syslink_link_points(line);
            (line == title ? title_links : navigation_links) = links.size();
            for (size_t i = 0; i < links.size(); ++i) {
                gui_test::click(line, gui_test::syslink_link_points(line).at(i));
                view_read();
                views.push_back(last_view(log));
                browser_command(APPCOMMAND_BROWSER_BACKWARD);
                if (last_view(log) != album_view) break;
            }
        }
    });
    CHECK(run.run() == 0);
    CHECK(album_view == "Album: <a>Tides [2001]</a> // <a>Mia & The Waves</a>, genre: <a>Rock</a>");
    // The control's text keeps the one "&" where the control does not take it as a prefix.
    CHECK(title_text.find(syslink_takes_prefix() ? "Mia && The Waves" : "Mia & The Waves</a>") != std::string::npos);
    CHECK(title_links == 3);
    // The album by its artist in every genre, the artist's albums, the genre's artists.
    CHECK(title_views == std::vector<std::string>{"Album: <a>Tides [2001]</a>, artist: <a>Mia & The Waves</a>",
                                                  "All albums, artist: <a>Mia & The Waves</a>",
                                                  "All artists in <a>Rock</a>"});
    CHECK(navigation_links == 5);
    CHECK(navigation_views ==
          std::vector<std::string>{"All genres", "All artists", "All albums", "Vorn album clicks", "My computer"});
}

TEST_CASE("main window: a folder gone when it is opened or gone back to gives a notice; the view stays") {
    // Every move that leads to a folder: the folder went (moved away) while the window showed the place before
    // it. Each starts from the folder "Shown folder" opened
    // after its subfolder Before, so that the history has a place on each side to show how it stands afterwards.
    struct row {
        const char* move;
        std::function<void(const std::wstring& top)> before;  // further moves before the folder goes
        const wchar_t* gone;                                    // under the top folder
        std::function<void(const std::wstring& top)> act;
        const wchar_t* shown;       // the place kept, under the top folder ("": the top folder itself)
        std::function<void()> then;  // a later move, showing where the history stands
        const char* then_shows;      // the view that move shows ("": none)
        // The place kept went with the folder: once its watcher finds that out, it is left for the top folder
        // with a notice of its own, as any shown folder that vanishes.
        bool kept_goes = false;
    };
    const auto back = [] { browser_command(APPCOMMAND_BROWSER_BACKWARD); };
    const auto forward = [] { browser_command(APPCOMMAND_BROWSER_FORWARD); };
    const auto open_child = [](const std::wstring& top) { drop_on_window(top + L"\\Parent\\Child"); };
    // (Back past a place that is gone goes on to the one before it: see the next test.)
    const row rows[] = {
        // Forward is undone (nothing follows the place that went): Back leads to the place before the one shown.
        {"Forward",
         [&](const std::wstring& top) {
             drop_on_window(top + L"\\Ahead");
             back();
         },
         L"Ahead", [&](const std::wstring&) { forward(); }, L"", back, "Before"},
        {"Enter", nullptr, L"Inner",
         [](const std::wstring&) {
             SendMessageW(GetDlgItem(app_state.main_window, IDC_MAIN_LIST), WM_CHAR, 'I', 0);
             SendMessageW(app_state.main_window, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
         },
         L"", back, "Before"},
        {"Alt+Up", open_child, L"Parent", [](const std::wstring&) { alt_key(VK_UP); }, L"Parent\\Child", back,
         "Shown folder", true},
        // The title line's last link is the parent, "<a>Parent</a> \ Child".
        {"a title link", open_child, L"Parent",
         [](const std::wstring&) {
             HWND title = GetDlgItem(app_state.main_window, IDC_MAIN_CAPTION);
             const std::vector<POINT> links = gui_test::syslink_link_points(title);
             CHECK(links.size() >= 2);
             if (!links.empty()) gui_test::click(title, links.back());
         },
         L"Parent\\Child", back, "Shown folder", true},
        // What was dragged lay in a folder that went before the drop.
        {"a drop", nullptr, L"Ahead", [](const std::wstring& top) { drop_on_window(top + L"\\Ahead\\Deep"); },
         L"", back, "Before"},
    };
    for (const row& r : rows) {
        const std::string move = r.move;
        CAPTURE(move);
        shell_test::scratch_folder top("Shown folder");
        const std::wstring top_path = shell_test::wide(top.path);
        for (const wchar_t* folder : {L"\\Before", L"\\Inner", L"\\Ahead", L"\\Ahead\\Deep", L"\\Parent",
                                      L"\\Parent\\Child"})
            CreateDirectoryW((top_path + folder).c_str(), nullptr);
        const std::wstring shown = *r.shown ? top_path + L"\\" + r.shown : top_path;
        cfg_navigation_state.set(navigation_state::default_location());  // not a folder an earlier run removed
        windowed_run run;
        std::string log_text, then_text, caption_before, caption_after;
        std::vector<std::string> notices;
        bool alive = false;
        view_path stored_before, stored;
        run.before_loop([&] {
            drop_on_window(top_path + L"\\Before");
            drop_on_window(top_path);
            if (r.before) r.before(top_path);
            caption_before = caption_text();
            stored_before = cfg_navigation_state.get();
            // Moved away, with what it holds: the window's own watcher may hold a folder inside it open.
            CHECK(MoveFileW((top_path + L"\\" + r.gone).c_str(), (top_path + L"\\Taken away").c_str()));
            {
                shell_test::captured_log log;
                r.act(top_path);
                // The folder is shown at once; its failure comes when it is read.
                view_read();
                if (r.kept_goes) pump_until(10000, [&] { return last_view(log) == "Shown folder"; });
                log_text = log.text.c_str();
            }
            stored = cfg_navigation_state.get();
            caption_after = caption_text();
            notices = take_notices();
            alive = main_window_object::instance() != nullptr && IsWindowVisible(app_state.main_window);
            shell_test::captured_log log;
            r.then();
            then_text = log.text.c_str();
        });
        CHECK(run.run() == 0);
        INFO(log_text);
        CHECK(alive);
        // A notice naming the folder, in the debugger output and on the screen; nothing else was shown than the
        // folder being read and then the place shown before.
        const std::string folder = top.path + "\\" + shell_test::utf8(r.gone) + ": ";
        CHECK(log_text.find("Main window cannot show: " + folder) != std::string::npos);
        const std::string before_name = *r.shown ? shell_test::utf8(r.shown).substr(shell_test::utf8(r.shown).rfind('\\') + 1)
                                                 : std::string("Shown folder");
        const std::string gone_name = shell_test::utf8(r.gone).substr(shell_test::utf8(r.gone).rfind('\\') + 1);
        const std::vector<std::string> views = views_shown(log_text);
        REQUIRE(views.size() >= 2);
        CHECK(views[0] == gone_name + " (loading)");
        CHECK(views[1] == before_name);
        if (r.kept_goes) {
            CHECK(views.back() == "Shown folder");
            REQUIRE(notices.size() == 2);
            CHECK((notices[0].find(folder) != std::string::npos || notices[1].find(folder) != std::string::npos));
            CHECK(stored == folder_place(top_path));
        } else {
            for (const std::string& view : views) CHECK((view == before_name || view == gone_name + " (loading)"));
            REQUIRE(notices.size() == 1);
            CHECK(notices[0].find(folder) != std::string::npos);
            // The view and the stored place are as they were.
            CHECK(caption_after == caption_before);
            CHECK(stored == stored_before);
            CHECK(stored == folder_place(shown));
        }
        INFO(then_text);
        CHECK(last_view(then_text) == r.then_shows);
    }
}

TEST_CASE("main window: Back and Forward go past places that are gone, in one notice naming them, and forget them") {
    shell_test::scratch_folder top("History places");
    const std::wstring top_path = shell_test::wide(top.path);
    for (const wchar_t* folder : {L"\\A", L"\\B", L"\\C", L"\\D"}) CreateDirectoryW((top_path + folder).c_str(), nullptr);
    const auto back = [] { browser_command(APPCOMMAND_BROWSER_BACKWARD); };
    const auto forward = [] { browser_command(APPCOMMAND_BROWSER_FORWARD); };
    const auto take_away = [&](const wchar_t* name) {
        CHECK(MoveFileW((top_path + L"\\" + name).c_str(), (top_path + L"\\" + name + L" taken").c_str()));
    };
    const auto gone = [&](const char* name) { return "Main window cannot show: " + top.path + "\\" + name + ": "; };
    cfg_navigation_state.set(navigation_state::default_location());
    windowed_run run;
    std::string over_two, forward_text, forward_again, past_end, at_end_again, to_start;
    std::vector<std::string> notices_two, notices_end;
    bool back_enabled_at_start = true, forward_enabled_at_end = true;
    run.before_loop([&] {
        for (const wchar_t* folder : {L"\\A", L"\\B", L"\\C", L"\\D"}) drop_on_window(top_path + folder);
        take_away(L"B");
        take_away(L"C");
        {
            shell_test::captured_log log;
            back();  // from D: C and B are gone, A is shown
            over_two = log.text.c_str();
        }
        notices_two = take_notices();
        {
            shell_test::captured_log log;
            forward();  // B and C left the history: D follows A
            forward_text = log.text.c_str();
        }
        {
            shell_test::captured_log log;
            back();
            forward_again = log.text.c_str();
        }
        forward();
        {
            // Back, and Forward again before A's folder is read: D went meanwhile and nothing follows it, so the
            // view goes back to A, whose reading decides that move.
            shell_test::captured_log log;
            SendMessageW(app_state.main_window, WM_APPCOMMAND, reinterpret_cast<WPARAM>(app_state.main_window),
                         MAKELPARAM(0, APPCOMMAND_BROWSER_BACKWARD));
            take_away(L"D");
            forward();
            past_end = log.text.c_str();
        }
        notices_end = take_notices();
        forward_enabled_at_end = IsWindowEnabled(GetDlgItem(app_state.main_window, IDC_MAIN_FORWARD)) != 0;
        {
            shell_test::captured_log log;
            forward();  // nothing ahead any more: no notice again
            at_end_again = log.text.c_str();
        }
        {
            shell_test::captured_log log;
            back();
            to_start = log.text.c_str();
        }
        back_enabled_at_start = IsWindowEnabled(GetDlgItem(app_state.main_window, IDC_MAIN_BACK)) != 0;
    });
    CHECK(run.run() == 0);
    INFO(over_two);
    CHECK(over_two.find(gone("C")) != std::string::npos);
    CHECK(over_two.find(gone("B")) != std::string::npos);
    CHECK(over_two.find(gone("C")) < over_two.find(gone("B")));
    CHECK(last_view(over_two) == "A");
    std::string two_texts;
    for (const std::string& text : notices_two) two_texts += text + " | ";
    // One press, one notice, naming both places passed over in the order they were tried.
    CHECK_MESSAGE(notices_two.size() == 1, two_texts);
    const std::string place_c = top.path + "\\C: ", place_b = top.path + "\\B: ";
    CHECK_MESSAGE(two_texts.find(place_c) != std::string::npos, two_texts);
    CHECK_MESSAGE(two_texts.find(place_b) != std::string::npos, two_texts);
    CHECK_MESSAGE(two_texts.find(place_c) < two_texts.find(place_b), two_texts);
    CHECK(last_view(forward_text) == "D");
    CHECK(last_view(forward_again) == "A");
    INFO(past_end);
    CHECK(past_end.find(gone("D")) != std::string::npos);
    CHECK(last_view(past_end) == "A");
    CHECK(notices_end.size() == 1);
    CHECK_FALSE(forward_enabled_at_end);
    CHECK(at_end_again.find("Main window cannot show: ") == std::string::npos);
    CHECK(last_view(to_start) == "All albums");
    CHECK_FALSE(back_enabled_at_start);
}

namespace {

// Whether another program could open the folder for itself alone (no handle of ours holds it).
bool opens_alone(const std::string& folder) {
    HANDLE h = CreateFileW(shell_test::wide(folder).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The system's word about a watch handle's drive, as a stand-in handed to the main window (sent: a message
// below WM_USER whose parameter is a pointer cannot be posted).
void send_device_event(WPARAM event, std::vector<DEV_BROADCAST_HANDLE>& messages, const std::vector<HANDLE>& handles) {
    messages.assign(handles.size(), DEV_BROADCAST_HANDLE());
    for (size_t i = 0; i < handles.size(); ++i) {
        messages[i].dbch_size = sizeof(DEV_BROADCAST_HANDLE);
        messages[i].dbch_devicetype = DBT_DEVTYP_HANDLE;
        messages[i].dbch_handle = handles[i];
        SendMessageW(app_state.main_window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&messages[i]));
    }
}

}  // namespace

TEST_CASE("main window: a drive asked to be removed gets the watch handles back; afterwards a folder gone is left") {
    shell_test::scratch_folder drive("Removable");
    const std::string shown = drive.path + "\\Shown", music = drive.path + "\\Music";
    CreateDirectoryW(shell_test::wide(shown).c_str(), nullptr);
    CreateDirectoryW(shell_test::wide(music).c_str(), nullptr);
    windowed_run run;
    run.steps.actions.push_back({"media library", [&] {
                                     library_manager::seams seams;
                                     seams.system_folders = [](std::vector<std::string>& out) { out.clear(); };
                                     library_manager::set_seams(seams);
                                     cfg_use_windows_library_folders = false;
                                     cfg_monitor_library_folders = true;
                                     cfg_library_folders.get().clear();
                                     cfg_library_folders.get().append(music.c_str());
                                 }});
    run.steps.actions.push_back({"user interface", [&] { cfg_navigation_state.set(navigation_state::default_location()); }});
    bool held_before = false, free_after_query = false, held_again = false, shown_left = false;
    size_t handles_before = 0;
    std::string gone_text;
    std::vector<std::string> notices;
    run.before_loop([&] {
        drop_on_window(shell_test::wide(shown));
        pump_until(10000, [] { return library_manager::watched().size() == 1 && monitors_idle(); });
        const std::vector<HANDLE> handles = device_removal::open_handles();
        handles_before = handles.size();
        held_before = !opens_alone(shown) && !opens_alone(music);
        std::vector<DEV_BROADCAST_HANDLE> query, complete;
        send_device_event(DBT_DEVICEQUERYREMOVE, query, handles);
        pump_until(2000, [] { return device_removal::open_handles().empty(); });
        free_after_query = opens_alone(shown) && opens_alone(music);
        // The drive goes with the folder shown; the music folder stays (a removal called off looks the same).
        CHECK(MoveFileW(shell_test::wide(shown).c_str(), shell_test::wide(drive.path + "\\Taken").c_str()));
        shell_test::captured_log log;
        send_device_event(DBT_DEVICEREMOVECOMPLETE, complete, handles);
        // Looked at once the monitor started again has opened its folder: a look while it opens (an open for
        // itself alone) would make the monitor's open fail, to be tried again only after its retry time.
        held_again = pump_until(30000, [] { return monitors_settled(); }) && !opens_alone(music);
        shown_left = pump_until(10000, [&] { return last_view(log) == "Removable"; });
        gone_text = log.text.c_str();
        notices = take_notices();
    });
    CHECK(run.run() == 0);
    CHECK(handles_before == 2);
    CHECK(held_before);
    CHECK(free_after_query);
    CHECK(held_again);
    INFO(gone_text);
    CHECK(gone_text.find("Main window cannot show: " + shown + ": ") != std::string::npos);
    CHECK(shown_left);
    CHECK(notices.size() == 1);
}

namespace {

// The look whether the shown folder is still there, as on a share whose server went away: held up to 30 s.
HANDLE g_share_release = nullptr;
volatile LONG g_share_looks = 0;
DWORD WINAPI offline_share_look(const wchar_t* path) {
    InterlockedIncrement(&g_share_looks);
    WaitForSingleObject(g_share_release, 30000);
    return GetFileAttributesW(path);
}
LONG share_looks() { return InterlockedCompareExchange(&g_share_looks, 0, 0); }

// Sends the main window WM_NULL over and over from another thread and keeps the longest wait for an answer
// that began while `measuring` was set (the window idle, not busy with a move the test makes itself).
// finish() and the destructor run on the window's thread: they answer its messages while the sender ends, as
// its last message may still wait for an answer (a plain join waited for the sender, the sender for the
// window: 35 s, the send's own limit, counted as the window's).
class answer_times final : public kpl::thread {
public:
    explicit answer_times(HWND window) : m_window(window) { m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~answer_times() override {
        finish();
        CloseHandle(m_stop);
    }
    void finish() {
        SetEvent(m_stop);
        if (is_started()) pump_until(INFINITE, [this] { return WaitForSingleObject(handle(), 0) == WAIT_OBJECT_0; });
        wait_and_close();
    }
    volatile LONG longest_ms = 0;
    volatile LONG answers = 0;
    volatile LONG measuring = 0;

private:
    void body() override {
        while (WaitForSingleObject(m_stop, 10) == WAIT_TIMEOUT) {
            const bool counted = InterlockedCompareExchange(&measuring, 0, 0) != 0;
            const DWORD start = GetTickCount();
            DWORD_PTR result = 0;
            SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_NORMAL, 35000, &result);
            const LONG took = static_cast<LONG>(GetTickCount() - start);
            if (!counted) continue;
            if (took > longest_ms) InterlockedExchange(&longest_ms, took);
            InterlockedIncrement(&answers);
        }
    }
    HWND m_window;
    HANDLE m_stop;
};

}  // namespace

TEST_CASE("main window: a folder on a share that stopped answering holds up neither the window, a move nor a removal") {
    shell_test::scratch_folder top("Offline share");
    const std::string shown = top.path + "\\Shown", other = top.path + "\\Other";
    CreateDirectoryW(shell_test::wide(shown).c_str(), nullptr);
    CreateDirectoryW(shell_test::wide(other).c_str(), nullptr);
    g_share_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InterlockedExchange(&g_share_looks, 0);
    folder_tree_node::set_presence_check(&offline_share_look);
    windowed_run run;
    run.steps.actions.push_back({"user interface", [&] { cfg_navigation_state.set(navigation_state::default_location()); }});
    bool looked = false, looked_again = false, free_after_query = false;
    DWORD back_ms = 0, forward_ms = 0, query_ms = 0;
    LONG longest_ms = -1, answers = 0;
    std::string back_text, forward_text;
    run.before_loop([&] {
        drop_on_window(shell_test::wide(other));
        drop_on_window(shell_test::wide(shown));
        looked = pump_until(10000, [] { return share_looks() > 0; });
        answer_times timer(app_state.main_window);
        timer.start();
        const auto idle = [&](DWORD ms) {
            InterlockedExchange(&timer.measuring, 1);
            pump_until(ms, nullptr);
            InterlockedExchange(&timer.measuring, 0);
        };
        idle(500);  // answered while the look is held up
        {
            shell_test::captured_log log;
            const DWORD start = GetTickCount();
            browser_command(APPCOMMAND_BROWSER_BACKWARD);  // away from the folder whose look is held up
            back_ms = GetTickCount() - start;
            back_text = log.text.c_str();
        }
        {
            shell_test::captured_log log;
            const DWORD start = GetTickCount();
            browser_command(APPCOMMAND_BROWSER_FORWARD);
            forward_ms = GetTickCount() - start;
            forward_text = log.text.c_str();
        }
        const LONG before = share_looks();
        looked_again = pump_until(10000, [&] { return share_looks() > before; });
        idle(500);
        std::vector<DEV_BROADCAST_HANDLE> query, failed;
        const std::vector<HANDLE> handles = device_removal::open_handles();
        const DWORD start = GetTickCount();
        send_device_event(DBT_DEVICEQUERYREMOVE, query, handles);
        query_ms = GetTickCount() - start;
        free_after_query = opens_alone(shown);
        send_device_event(DBT_DEVICEQUERYREMOVEFAILED, failed, handles);
        idle(500);
        timer.finish();
        longest_ms = timer.longest_ms;
        answers = timer.answers;
    });
    CHECK(run.run() == 0);
    folder_tree_node::set_presence_check(nullptr);
    SetEvent(g_share_release);
    Sleep(100);
    CHECK(looked);
    CHECK(looked_again);
    CHECK(back_ms < 1000);
    CHECK(last_view(back_text) == "Other");
    CHECK(forward_ms < 1000);
    CHECK(last_view(forward_text) == "Shown");
    CHECK(query_ms < 1000);
    CHECK(free_after_query);
    CHECK(answers > 0);
    // Between the moves every message sent from outside was answered at once: well within the look's hold,
    // which a window waiting on the look would have answered only after (how soon depends on the machine).
    CHECK(longest_ms < 3000);
    CloseHandle(g_share_release);
}

TEST_CASE("main window: Enter on a music folder that is gone keeps the music-folders view") {
    shell_test::scratch_folder top("Music places");
    const std::string gone = top.path + "\\Gone music", other = top.path + "\\Other music";
    CreateDirectoryW(shell_test::wide(other).c_str(), nullptr);
    windowed_run run;
    stand_in_monitors monitors(stand_in_monitors::busy);
    run.steps.actions.push_back({"media library", [&] {
                                     library_manager::seams seams;
                                     seams.monitors = &monitors;
                                     seams.system_folders = [](std::vector<std::string>& out) { out.clear(); };
                                     library_manager::set_seams(seams);
                                     cfg_use_windows_library_folders = false;
                                     cfg_library_folders.get().clear();
                                     cfg_library_folders.get().append(gone.c_str());
                                     cfg_library_folders.get().append(other.c_str());
                                 }});
    view_path folders;
    folders.kind = 2;
    folders.path.resize(1);
    append_folders_root_key(folders.path[0]);
    run.steps.actions.push_back({"user interface", [&] { cfg_navigation_state.set(folders); }});
    std::string failed, opened;
    view_path stored;
    run.before_loop([&] {
        HWND main = app_state.main_window;
        HWND list = GetDlgItem(main, IDC_MAIN_LIST);
        {
            shell_test::captured_log log;
            SendMessageW(list, WM_CHAR, 'G', 0);
            SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
            view_read();
            failed = log.text.c_str();
            stored = cfg_navigation_state.get();
        }
        // The view it kept still leads on.
        shell_test::captured_log log;
        SendMessageW(list, WM_CHAR, VK_ESCAPE, 0);  // a new search
        SendMessageW(list, WM_CHAR, 'O', 0);
        SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        view_read();
        opened = log.text.c_str();
    });
    CHECK(run.run() == 0);
    INFO(failed);
    CHECK(failed.find("Main window cannot show: " + gone + ": ") != std::string::npos);
    // The folder was shown while it was read, then the music folders again.
    CHECK(last_view(failed) == "Music folders");
    CHECK(stored == folders);
    INFO(opened);
    CHECK(opened.find("Main window shows: ") != std::string::npos);
    CHECK(opened.find("Other music (0 rows)") != std::string::npos);
    monitors.callbacks.clear();
}
