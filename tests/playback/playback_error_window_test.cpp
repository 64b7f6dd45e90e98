// The playback error window and the popup notices: the message texts of each failure kind; 33 messages and
// one "(...)" line; the quiet time after the user closed the window (on a clock the test sets, across the
// tick count's wrap) and a new start ending it; the advanced setting that turns the window off; popup
// notices from the main thread and from another one, their owner, line breaks and length bounds.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/services/advanced_setting_entries.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/window_text.h"
#include "metadata/track_handle.h"
#include "playback/playback_error_window.h"
#include "foundation/win32/popup_notice.h"
#include "resources/resource_ids.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tests/support/gui_support.h"

namespace {

// Every test here may run first or alone, so each one calls this. The table is built when it holds
// no classes yet, and a later call finds it filled and leaves it as it is.
void playback_error_window_ensure_services() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

// Milliseconds in 32 bits, like the system tick count, so a test can move time at will and also
// step across the wrap to 0.
uint32_t g_now = 0;
uint32_t fake_tick() { return g_now; }

// Works for the error window and for popup notices alike, since both keep their text in a control
// with this id.
std::string text_of(HWND window) {
    kpl::utf8_string_pow2 text;
    dialog_item_get_text(window, IDC_POPUP_NOTICE_TEXT, text);
    return text.c_str();
}

std::string title_of(HWND window) {
    kpl::utf8_string_pow2 text;
    window_get_text(window, text);
    return text.c_str();
}

// The window state as each test starts: no window, no quiet time, the fake clock, popups allowed.
struct error_window_fixture {
    // Copies of the messages in order of arrival, including those that no window showed.
    std::vector<std::string> observed;

    // A leftover window goes before the wait is reset, so a quiet time that its closing might
    // begin is cleared as well. The time starts at 1000 in each test.
    error_window_fixture() {
        playback_error_window_ensure_services();
        if (HWND w = playback_error_window_handle()) DestroyWindow(w);
        g_now = 1000;
        playback_error_window_set_clock(&fake_tick);
        playback_error_window_reset_wait();
        advanced_settings::show_error_popups->set_state(true);
        // The lambda captures nothing so that it can serve as a plain function pointer; the
        // fixture reaches it through the context argument. The observer therefore points into this
        // object, which must stay where it is until the destructor unhooks it.
        playback_error_window_set_observer(
            [](const char* message, void* context) { static_cast<error_window_fixture*>(context)->observed.push_back(message); },
            this);
    }
    ~error_window_fixture() {
        // Unhooked first: the observer holds a pointer to this fixture, and a message reported
        // after its end would write into a dead vector.
        playback_error_window_set_observer(nullptr, nullptr);
        if (HWND w = playback_error_window_handle()) DestroyWindow(w);
        playback_error_window_set_clock(nullptr);
        playback_error_window_reset_wait();
        advanced_settings::show_error_popups->set_state(true);
    }
};

struct window_search {
    std::wstring title;
    std::vector<HWND> found;
};

// Gathers windows whose whole caption equals the wanted title, case included. Returning TRUE keeps
// the enumeration going, so duplicates are found too and the tests can insist on exactly one
// window.
BOOL CALLBACK collect_titled(HWND window, LPARAM context) {
    auto* s = reinterpret_cast<window_search*>(context);
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 255);
    if (s->title == caption) s->found.push_back(window);
    return TRUE;
}

// This thread's top-level windows titled `title`.
std::vector<HWND> windows_titled(const wchar_t* title) {
    window_search s{title, {}};
    // Windows made by another thread are not listed. For a notice requested by a worker, a hit
    // here thus also shows that the main thread created the window.
    EnumThreadWindows(GetCurrentThreadId(), &collect_titled, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The list is complete before the first window is destroyed, so the destruction cannot disturb a
// running enumeration.
void close_all(const wchar_t* title) {
    for (HWND w : windows_titled(title)) DestroyWindow(w);
}

// Lives on the test's stack while the worker uses it, so the test has to wait for the thread
// before leaving the scope.
struct popup_request {
    HWND owner;
    // An array and not a pointer to a literal, because the worker writes into it after its
    // request.
    char text[32];
};

// A CBT hook that returns nonzero for HCBT_CREATEWND makes the window creation fail, so
// CreateWindowExW returns null. Other hook events are passed on unchanged.
LRESULT CALLBACK refuse_windows(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) return 1;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Makes the request off the main thread and then spoils its own buffer. Had the queue kept the
// pointer instead of a copy, the test would read "Xrom a worker". A length of size_t(-1) takes the
// text up to its terminator.
DWORD WINAPI popup_from_worker(void* p) {
    auto* req = static_cast<popup_request*>(p);
    service_ptr<popup_notice_owned_service> service;
    service_class::get_single(service);
    service->show_popup_owned(req->owner, req->text, size_t(-1), "Popup test", size_t(-1));
    req->text[0] = 'X';  // the request's buffer may change once the call returned
    return 0;
}

}  // namespace

TEST_CASE("playback error messages name the failure, the position and the track") {
    playback_error_window_ensure_services();
    track_handle_ref plain, indexed;
    track_handle_registry::get().get_handle(plain, track_location("file://C:\\music\\a.flac"));
    track_handle_registry::get().get_handle(indexed, track_location("file://C:\\music\\album.cue", 3));
    struct row {
        int kind;
        double seconds;
        // Borrowed from the two references above, which outlive the table; null stands for a
        // failure without a track.
        const track_handle* track;
        const char* expected;
    };
    // Kinds 0 to 4 have their own wording; 5 and -1 lie just outside and fall back to "Unknown
    // error". Hours appear only when needed: 61.25 s gives 1:01.250, while 3725.5 s is 3600 + 2 *
    // 60 + 5.5 and gives 1:02:05.500. Without a track, kind 0 still writes a location line, but
    // the unknown kind ends after the reason.
    const row rows[] = {
        {0, 0.0, plain.get(), "Unable to open item for playback (Unsupported file format):\r\n\"C:\\music\\a.flac\""},
        {1, 61.25, plain.get(), "Unable to seek to 1:01.250 (Unsupported file format):\r\n\"C:\\music\\a.flac\""},
        {2, 3725.5, indexed.get(),
         "Decoding failure at 1:02:05.500 (Unsupported file format):\r\n\"C:\\music\\album.cue\" / index: 3"},
        {3, 0.001, plain.get(), "Unable to resume decoding at 0:00.001 (Unsupported file format):\r\n\"C:\\music\\a.flac\""},
        {4, 9.0, plain.get(), "Unable to parse file information (Unsupported file format):\r\n\"C:\\music\\a.flac\""},
        {0, 0.0, nullptr, "Unable to open item for playback (Unsupported file format):\r\n[invalid location]"},
        {5, 1.0, plain.get(), "Unknown error (Unsupported file format):\r\n\"C:\\music\\a.flac\""},
        {-1, 1.0, nullptr, "Unknown error (Unsupported file format)"},
    };
    for (const row& r : rows) {
        CAPTURE(r.kind);
        kpl::utf8_string_pow2 text;
        // The string starts filled so that a function which appended instead of replacing would
        // fail the comparison.
        text = "left over";
        playback_error_message(text, r.kind, "Unsupported file format", r.seconds, r.track);
        CHECK(std::string(text.c_str()) == r.expected);
    }
    kpl::utf8_string_pow2 fatal;
    playback_fatal_error_message(fatal, "Audio device not found");
    CHECK(std::string(fatal.c_str()) == "Unrecoverable playback error: Audio device not found");
}

TEST_CASE("the error window holds 33 messages and one (...) line, without taking the focus") {
    error_window_fixture fixture;
    HWND focus_owner = CreateWindowExW(0, L"STATIC", L"focus owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                       nullptr, nullptr, nullptr);
    SetForegroundWindow(focus_owner);
    SetActiveWindow(focus_owner);
    // Read back instead of assuming focus_owner, since Windows may refuse a change of foreground
    // window. The later check needs only that the active window is the same as before.
    const HWND active_before = GetActiveWindow();

    std::string expected;
    // Messages 1 to 33 are kept, the 34th puts "(...)" in its place, and 35 to 40 leave text and
    // count alone. The "(...)" line counts as an entry, which is why the count stops at 34 and not
    // at 33.
    for (int i = 1; i <= 40; ++i) {
        const std::string message = "failure " + std::to_string(i) + ":\r\nfile " + std::to_string(i);
        playback_error_window_add(message.c_str());
        // A blank line separates entries, so none stands before the first one.
        if (i <= 33) expected += (i > 1 ? "\r\n\r\n" : "") + message;
        if (i == 34) expected += "\r\n\r\n(...)";
        CAPTURE(i);
        CHECK(playback_error_window_count() == uint32_t(i <= 33 ? i : 34));
    }
    HWND window = playback_error_window_handle();
    REQUIRE(window != nullptr);
    CHECK(text_of(window) == expected);
    CHECK(title_of(window) == "Playback error");
    CHECK(IsWindowVisible(window));
    CHECK(GetActiveWindow() == active_before);
    CHECK((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME) != 0);
    CHECK(windows_titled(L"Playback error").size() == 1);
    CHECK(fixture.observed.size() == 40);  // every message reaches the observer, kept or dropped
    CHECK(fixture.observed.back() == "failure 40:\r\nfile 40");

    // The text fills the client area, also after a resize.
    SetWindowPos(window, nullptr, 0, 0, 420, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client, text;
    // The resize above delivered its size message before it returned, as the window belongs to
    // this thread, so the layout can be measured without pumping messages.
    GetClientRect(window, &client);
    GetWindowRect(GetDlgItem(window, IDC_POPUP_NOTICE_TEXT), &text);
    // GetWindowRect answers in screen coordinates. The rectangle is converted as two points, its
    // top left and bottom right corners, to make it comparable with the client area, which starts
    // at 0, 0.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&text), 2);
    CHECK(text.left == 0);
    CHECK(text.top == 0);
    CHECK(text.right == client.right);
    CHECK(text.bottom == client.bottom);
    gui_test::scenario_step("playback-error-window");

    // Closed: the next message starts a new window with a count of 1.
    SendMessageW(window, WM_CLOSE, 0, 0);
    CHECK(playback_error_window_handle() == nullptr);
    CHECK(playback_error_window_count() == 0);
    // The close above began a quiet time and the fake clock still stands at 1000, so without this
    // reset "again" would open no window.
    playback_error_window_reset_wait();
    playback_error_window_add("again");
    REQUIRE(playback_error_window_handle() != nullptr);
    CHECK(text_of(playback_error_window_handle()) == "again");
    CHECK(playback_error_window_count() == 1);
    DestroyWindow(focus_owner);
}

TEST_CASE("after the user closed the error window it stays away for 10 s, until a new start") {
    // (Each window closed here costs Wine about 2 s without a window manager, so one run covers every way
    // of closing: the close box, OK and Cancel, the last one across the tick count's wrap.)
    error_window_fixture fixture;
    // One message at a given time, what should come of it, and how the window is closed
    // afterwards. The steps build on each other: each relies on the last close and on any window
    // still open.
    struct step {
        uint32_t now;
        const char* message;
        bool shown;          // a window holds the message afterwards
        UINT close;          // then closed with this message (0: left open)
        WPARAM close_wparam;
        bool new_start;      // playback_error_window_reset_wait before the message
    };
    // The wait counts from the latest close and ends only after more than 10000 ms: closed at
    // 5000, a message at 15000 is still dropped and one at 15001 shows. Across the wrap,
    // 0xFFFFF000 + 10000 becomes 0x00001710, exactly 10000 later by unsigned subtraction, though
    // the smaller number; 0x00001711 is 10001 later and shows. The last step comes 2 ms after a
    // close and shows only because of the new start.
    const step steps[] = {
        {5000, "first", true, WM_CLOSE, 0, false},
        {15000, "not more than 10 s", false, 0, 0, false},
        {15001, "late enough", true, WM_COMMAND, IDOK, false},
        {15001 + 9999, "still quiet", false, 0, 0, false},
        {0xFFFFF000u, "after a long wait", true, WM_COMMAND, IDCANCEL, false},
        {0xFFFFF000u + 10000, "quiet across the wrap", false, 0, 0, false},  // 0x00001710
        {0x00001711u, "shown after the wrap", true, 0, 0, false},
        {0x00001711u, "second message", true, WM_CLOSE, 0, false},
        {0x00001712u, "quiet again", false, 0, 0, false},
        {0x00001713u, "after a new start", true, 0, 0, true},
    };
    std::string expected_text;
    for (const step& s : steps) {
        CAPTURE(s.message);
        g_now = s.now;
        if (s.new_start) playback_error_window_reset_wait();
        // Has to be read before the message is added: it decides whether the text is appended to
        // the open window or begins a new one.
        const bool was_open = playback_error_window_handle() != nullptr;
        playback_error_window_add(s.message);
        HWND window = playback_error_window_handle();
        CHECK((window != nullptr) == s.shown);
        if (!window) continue;
        expected_text = was_open ? expected_text + "\r\n\r\n" + s.message : s.message;
        CHECK(text_of(window) == expected_text);
        if (s.close) {
            // Sent and not posted, so the window has handled the close by the time the next checks
            // run.
            SendMessageW(window, s.close, s.close_wparam, 0);
            CHECK(!IsWindow(window));
            CHECK(playback_error_window_handle() == nullptr);
            CHECK(playback_error_window_count() == 0);
        }
    }
    // The messages dropped during a quiet time reach the observer as well.
    CHECK(fixture.observed.size() == sizeof steps / sizeof steps[0]);
}

TEST_CASE("with error popups turned off no error window opens; popup notices still show") {
    error_window_fixture fixture;
    advanced_settings::show_error_popups->set_state(false);
    playback_error_window_add("hidden failure");
    CHECK(playback_error_window_handle() == nullptr);
    CHECK(fixture.observed == std::vector<std::string>{"hidden failure"});

    // Removes notices left by an earlier failure, so that the single window found below is the one
    // made here.
    close_all(L"Popup while off");
    popup_notice_show("shown anyway", "Popup while off");
    std::vector<HWND> shown = windows_titled(L"Popup while off");
    REQUIRE(shown.size() == 1);
    CHECK(text_of(shown[0]) == "shown anyway");
    close_all(L"Popup while off");

    advanced_settings::show_error_popups->set_state(true);
    // Shows at once with the clock unmoved: the setting is looked at for each message, and the one
    // hidden before began no quiet time.
    playback_error_window_add("shown failure");
    CHECK(playback_error_window_handle() != nullptr);
}

// doctest runs the body again for each subcase, so every pass gets a new owner window and starts
// without old notices.
TEST_CASE("popup notices: line breaks, owner, lengths, and requests from another thread") {
    playback_error_window_ensure_services();
    const wchar_t* title = L"Popup test";
    // A failed REQUIRE leaves a subcase before its own clean-up, and the notice it left behind
    // would spoil the counts of the next pass.
    close_all(title);
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    service_ptr<popup_notice_owned_service> owned;
    service_class::get_single(owned);

    SUBCASE("main thread: shown at once, owned, lines a, b, c") {
        // Mixes three endings: "\r\n" stays, a lone "\n" becomes "\r\n", and the lone "\r" at the
        // end disappears without starting a fourth line.
        owned->show_popup_owned(owner, "a\r\nb\nc\r", size_t(-1), "Popup test", size_t(-1));
        std::vector<HWND> shown = windows_titled(title);
        REQUIRE(shown.size() == 1);
        CHECK(text_of(shown[0]) == "a\r\nb\r\nc");
        CHECK(GetWindow(shown[0], GW_OWNER) == owner);
        CHECK(IsWindowVisible(shown[0]));
        HWND text = GetDlgItem(shown[0], IDC_POPUP_NOTICE_TEXT);
        // An edit control normally reports this flag, and the dialog code then selects its whole
        // text when it gets the focus. Without the flag the notice opens with its text unselected.
        CHECK((SendMessageW(text, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) == 0);
        CHECK(SendMessageW(text, EM_GETLINECOUNT, 0, 0) == 3);
        // OK (Enter) closes it.
        SendMessageW(shown[0], WM_COMMAND, IDOK, 0);
        CHECK(windows_titled(title).empty());
    }
    SUBCASE("lengths bound the texts; the kind changes nothing") {
        service_ptr<popup_notice_service> plain;
        service_class::get_single(plain);
        // Takes 5 of the 11 characters of the text and 10 of the title, which leaves "Popup test",
        // the very title that windows_titled looks for.
        plain->show("hello world", 5, "Popup testing", 10, 7);
        std::vector<HWND> shown = windows_titled(title);
        REQUIRE(shown.size() == 1);
        CHECK(text_of(shown[0]) == "hello");
        CHECK(title_of(shown[0]) == "Popup test");
        CHECK(GetWindow(shown[0], GW_OWNER) == nullptr);  // no owner given and no hidden window here
        close_all(title);
    }
    SUBCASE("another thread: the texts are copied and shown when the main thread runs its queue") {
        popup_request r = {owner, "from a worker\n"};
        HANDLE thread = CreateThread(nullptr, 0, &popup_from_worker, &r, 0, nullptr);
        REQUIRE(thread != nullptr);
        // This thread handles no messages while it waits, so the worker can finish only if its
        // request returns without waiting for the notice to be shown. The wait also keeps the
        // request on the stack valid for as long as the worker uses it.
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CHECK(windows_titled(title).empty());  // not before the main thread ran its queue
        // Pumping lets the main thread run its queue, and the notice appears from there.
        CHECK(gui_test::pump_until([&] { return !windows_titled(title).empty(); }));
        std::vector<HWND> shown = windows_titled(title);
        REQUIRE(shown.size() == 1);
        CHECK(text_of(shown[0]) == "from a worker\r\n");
        CHECK(GetWindow(shown[0], GW_OWNER) == owner);
        close_all(title);
    }
    SUBCASE("another thread: a notice that cannot be made when its turn comes is given up") {
        popup_request r = {owner, "no window to be had"};
        HANDLE thread = CreateThread(nullptr, 0, &popup_from_worker, &r, 0, nullptr);
        REQUIRE(thread != nullptr);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        // Every window this thread tries to make is refused while the queue runs.
        HHOOK hook = SetWindowsHookExW(WH_CBT, &refuse_windows, nullptr, GetCurrentThreadId());
        // Set only after the worker has finished, and for this thread alone, so it affects just
        // the windows that the queue tries to make.
        REQUIRE(hook != nullptr);
        CHECK_NOTHROW(main_thread_queue::drain(true));
        // Taken out before the checks that follow, as the later notice could not be created with
        // the hook in place.
        UnhookWindowsHookEx(hook);
        // The failed notice has left the queue and is not kept for another try.
        CHECK(main_thread_queue::pending() == 0);
        CHECK(windows_titled(title).empty());
        // Later notices show again.
        owned->show_popup_owned(owner, "shown", size_t(-1), "Popup test", size_t(-1));
        // One window and not two: the notice given up earlier does not return with the later one.
        CHECK(windows_titled(title).size() == 1);
        close_all(title);
    }
    // Windows destroys owned windows together with their owner, so a notice still owned by this
    // one goes too.
    DestroyWindow(owner);
}
