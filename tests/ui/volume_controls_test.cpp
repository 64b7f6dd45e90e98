// The volume control's arithmetic and the two control classes: positions and decibels both ways, the
// slider's geometry, the Volume button's picture, the XButton's notification sequences and the popup's
// wheel and quit handling.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/support/gui_support.h"
#include "ui/volume_popup.h"
#include "ui/volume_scale.h"
#include "ui/volume_slider.h"
#include "ui/xbutton.h"

namespace {

// ---- a parent window that records its WM_COMMAND notifications ------------------------------------------

std::vector<int>* g_codes = nullptr;

// Stores the notification code, which WM_COMMAND carries in the high word of wparam. Recording
// happens only while a fixture has set g_codes; every message goes on to the default handling
// either way.
LRESULT CALLBACK recording_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND && g_codes != nullptr) g_codes->push_back(HIWORD(wparam));
    return DefWindowProcW(window, message, wparam, lparam);
}

// Delivers everything queued for this thread, which is how posted notifications reach the parent.
// It returns as soon as the queue is empty and does not wait. A WM_QUIT found here is removed like
// any other message and does not end the loop.
void volume_controls_pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Sets up a button, a neighbouring window that can take the focus, and the recording of the
// parent's notifications. There is one g_codes pointer, so only one fixture can record at a time.
struct button_fixture {
    std::vector<int> codes;
    HWND parent = nullptr;
    HWND button = nullptr;
    HWND other = nullptr;

    explicit button_fixture(DWORD extra_style) {
        // A window class can be registered only once per process under the same name, while this
        // constructor runs for many cases. The static atom remembers that it was done.
        static ATOM parent_class = 0;
        if (parent_class == 0) {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = &recording_parent;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"vorn-test-xbutton-parent";
            parent_class = RegisterClassW(&wc);
        }
        xbutton::register_class();
        // One parent for every case: showing and destroying a top-level window costs Wine seconds here.
        static HWND shared_parent = CreateWindowExW(0, L"vorn-test-xbutton-parent", L"xbutton test",
                                                    WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr,
                                                    nullptr, nullptr);
        // The parent outlives the fixture, so the destructor removes only the two child windows.
        parent = shared_parent;
        SetActiveWindow(parent);
        button = CreateWindowExW(0, xbutton::class_name, L"", WS_CHILD | WS_VISIBLE | extra_style, 10, 10, 40, 40,
                                 parent, reinterpret_cast<HMENU>(1000), nullptr, nullptr);
        // Starts at x 100 in the parent, clear of the button, which covers 10 to 50.
        other = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 100, 10, 40, 40, parent, nullptr, nullptr,
                                nullptr);
        // Handles the messages left from creating the windows before recording starts, so that
        // codes holds only what the test causes.
        volume_controls_pump();
        g_codes = &codes;
        codes.clear();
    }
    ~button_fixture() {
        // Recording stops first: destroying a focused button can still send notifications, and
        // codes is about to go away.
        g_codes = nullptr;
        DestroyWindow(button);
        DestroyWindow(other);
        volume_controls_pump();
    }
    // Client coordinates of the button: inside it, and over the other window.
    static LPARAM inside() { return MAKELPARAM(20, 20); }
    // Relative to the button at (10, 10), this is (120, 30) in the parent and so within the other
    // window. The button is only 40 wide.
    static LPARAM outside() { return MAKELPARAM(110, 20); }
    // Only the codes of the press itself (focus codes 6 and 7 are left out).
    std::vector<int> press_codes() const {
        std::vector<int> out;
        for (int c : codes)
            if (c != xbutton::code_focus && c != xbutton::code_unfocus) out.push_back(c);
        return out;
    }
    LRESULT check() const { return SendMessageW(button, BM_GETCHECK, 0, 0); }
};

// Keeps every decibel value the popup sets, in order, so the tests can check both the number of
// changes and their size.
struct recording_volume final : volume_popup::target {
    std::vector<float> set;
    void set_volume(float db) override { set.push_back(db); }
};

}  // namespace

// Position 0 is full volume at the top of the slider and position 100 is silence at the bottom, so
// larger positions mean lower decibels.
TEST_CASE("slider positions and decibels map both ways") {
    struct row {
        int position;
        double db;
    };
    // The values follow 10 * log2(1 - position / 100): 50 gives 10 * log2(0.5) = -10, 75 gives -20
    // and 99 gives about -66.44. At 100 the logarithm has no finite value, so -100 dB stands for
    // silence, and positions beyond the range give the same.
    const row to_db[] = {{0, 0.0}, {50, -10.0}, {75, -20.0}, {100, -100.0}, {120, -100.0}, {99, -66.438561897747}};
    for (const row& r : to_db) {
        INFO("position " << r.position);
        CHECK(volume_scale::position_to_db(r.position) == doctest::Approx(r.db).epsilon(1e-9));
    }
    // Values outside the scale are clamped, infinities included: 6 dB gives position 0 and -1000
    // dB gives 100.
    const row to_position[] = {{0, 0.0}, {50, -10.0}, {75, -20.0}, {100, -100.0}, {0, 6.0}, {100, -1000.0},
                               {100, -HUGE_VAL}, {0, HUGE_VAL}};
    for (const row& r : to_position) {
        INFO("dB " << r.db);
        CHECK(volume_scale::db_to_position(r.db) == r.position);
    }
    // Every position survives the round trip through decibels.
    for (int p = 0; p <= 100; ++p) CHECK(volume_scale::db_to_position(volume_scale::position_to_db(p)) == p);
}

// The margin at each end is a third of the width, here 30 / 3 = 10, which leaves 130 - 20 = 110
// pixels for the range.
TEST_CASE("slider geometry: position from a point and the thumb") {
    const RECT client = {0, 0, 30, 130};  // margin 10, usable length 110
    struct row {
        int y, range_min, range_max;
        bool answers;
        int position;
    };
    // The result is rounded: y 66 is 56 / 110 = 50.9 percent and gives 51. Points beyond the ends
    // clamp to the range. With a range of 20..40 the middle gives 20 + 0.5 * 20 = 30. An empty or
    // reversed range still answers true, with position 0.
    const row rows[] = {
        {10, 0, 100, true, 0},     {120, 0, 100, true, 100},  {65, 0, 100, true, 50},  {-50, 0, 100, true, 0},
        {500, 0, 100, true, 100},  {66, 0, 100, true, 51},    {65, 20, 40, true, 30},  {65, 5, 5, true, 0},
        {65, 9, 3, true, 0},
    };
    for (const row& r : rows) {
        INFO("y " << r.y << " range " << r.range_min << ".." << r.range_max);
        // Starts at a value no row expects, so an expected 0 has to be written by the call.
        int position = -1;
        CHECK(volume_scale::position_from_point(r.y, client, r.range_min, r.range_max, position) == r.answers);
        CHECK(position == r.position);
    }
    int untouched = 7;
    // A height of 20 minus two margins of 10 leaves no usable length. The call then returns false
    // and does not write to the output argument.
    const RECT flat = {0, 0, 30, 20};  // shorter than both margins: no position
    CHECK_FALSE(volume_scale::position_from_point(10, flat, 0, 100, untouched));
    CHECK(untouched == 7);

    RECT thumb = {};
    REQUIRE(volume_scale::thumb_rect(50, client, 0, 100, thumb));
    CHECK(thumb.left == 3);  // w / 8
    CHECK(thumb.right == 27);
    CHECK(thumb.top == 10 + 55 - 7);  // centre w/3 + 0.5 L, half-height w / 4
    CHECK(thumb.bottom == 10 + 55 + 7);
    REQUIRE(volume_scale::thumb_rect(250, client, 0, 100, thumb));  // above the range: at the bottom
    CHECK(thumb.top == 120 - 7);
    // The two ends are treated differently: a position above the range is drawn at the bottom,
    // while one below it gives no thumb.
    CHECK_FALSE(volume_scale::thumb_rect(-1, client, 0, 100, thumb));
    // Unlike position_from_point, which answers 0 for an empty range, the thumb is refused.
    CHECK_FALSE(volume_scale::thumb_rect(5, client, 5, 5, thumb));
    CHECK_FALSE(volume_scale::thumb_rect(5, flat, 0, 100, thumb));
}

TEST_CASE("the Volume button's picture and the popup's wheel steps") {
    struct row {
        double db;
        int icon;
    };
    // Each limit belongs to the louder picture: -15.0 is already medium and -5.0 already high.
    // Muted is shown at -100, and -99.99 counts as low.
    const row icons[] = {{-100.0, IDR_PNG_VOLUME_MUTED}, {-15.01, IDR_PNG_VOLUME_LOW}, {-15.0, IDR_PNG_VOLUME_MEDIUM},
                         {-5.01, IDR_PNG_VOLUME_MEDIUM}, {-5.0, IDR_PNG_VOLUME_HIGH},  {0.0, IDR_PNG_VOLUME_HIGH},
                         {-99.99, IDR_PNG_VOLUME_LOW}};
    for (const row& r : icons) {
        INFO("dB " << r.db);
        CHECK(volume_scale::icon_for(r.db) == r.icon);
    }
    // One notch is a delta of 120 and moves 10 positions, against the sign of the delta because
    // louder means a smaller position: 50 - 120 * 10 / 120 = 40. Results are clamped to 0..100, so
    // 95 plus 10 gives 100.
    CHECK(volume_scale::wheel_position(50, 120) == 40);   // away from the user: up, louder
    CHECK(volume_scale::wheel_position(50, -240) == 70);
    CHECK(volume_scale::wheel_position(5, 120) == 0);
    CHECK(volume_scale::wheel_position(95, -120) == 100);
    CHECK(volume_scale::wheel_position(50, 60) == 45);    // half a notch
}

// In the expected lists 2 is the press, 3 the release and 0 the click. doctest runs the case again
// for each subcase, so every sequence starts with a new button.
TEST_CASE("XButton press sequences") {
    SUBCASE("a press released over the button: 2, then 3, then the posted click") {
        button_fixture f(0);
        SendMessageW(f.button, WM_LBUTTONDOWN, MK_LBUTTON, button_fixture::inside());
        SendMessageW(f.button, WM_LBUTTONUP, 0, button_fixture::inside());
        // SendMessageW returns after the button has handled the message, so 2 and 3 are already
        // recorded. The click is posted and arrives only when the queue is pumped.
        CHECK(f.press_codes() == std::vector<int>{2, 3});  // the click is still in the queue
        volume_controls_pump();
        CHECK(f.press_codes() == std::vector<int>{2, 3, 0});
        CHECK(GetFocus() == f.button);
    }
    SUBCASE("a press that leaves the button and is released outside: 2, 3 and no click") {
        button_fixture f(0);
        SendMessageW(f.button, WM_LBUTTONDOWN, MK_LBUTTON, button_fixture::inside());
        SendMessageW(f.button, WM_MOUSEMOVE, MK_LBUTTON, button_fixture::outside());
        // Pumped before checking, because a posted click would otherwise go unnoticed.
        SendMessageW(f.button, WM_LBUTTONUP, 0, button_fixture::outside());
        volume_controls_pump();
        CHECK(f.press_codes() == std::vector<int>{2, 3});
    }
    SUBCASE("the mouse leaving the window releases without a click") {
        button_fixture f(0);
        SendMessageW(f.button, WM_LBUTTONDOWN, MK_LBUTTON, button_fixture::inside());
        SendMessageW(f.button, WM_MOUSELEAVE, 0, 0);
        // The point lies inside the button, but the press has already ended, so there is neither a
        // second 3 nor a click.
        SendMessageW(f.button, WM_LBUTTONUP, 0, button_fixture::inside());
        volume_controls_pump();
        CHECK(f.press_codes() == std::vector<int>{2, 3});
    }
    SUBCASE("Space on a check box flips it and clicks; key repeats press once") {
        button_fixture f(BS_CHECKBOX);
        SetFocus(f.button);
        SendMessageW(f.button, WM_KEYDOWN, VK_SPACE, 0);
        // Bit 30 of lparam says the key was already down, which is how Windows marks a repeat.
        // Only one 2 may be recorded for both messages.
        SendMessageW(f.button, WM_KEYDOWN, VK_SPACE, 0x40000000);
        SendMessageW(f.button, WM_KEYUP, VK_SPACE, 0);
        volume_controls_pump();
        CHECK(f.press_codes() == std::vector<int>{2, 3, 0});
        CHECK(f.check() == 1);
        // A second complete press turns the check off again, so the state toggles and is not
        // merely set.
        SendMessageW(f.button, WM_KEYDOWN, VK_SPACE, 0);
        SendMessageW(f.button, WM_KEYUP, VK_SPACE, 0);
        volume_controls_pump();
        CHECK(f.check() == 0);
    }
    SUBCASE("a plain button checked by its parent ignores presses; a check box does not") {
        button_fixture plain(0);
        // Set by message, as a parent would do it. While checked, the plain button sends no press,
        // release or click, and the mouse does not clear the check.
        SendMessageW(plain.button, BM_SETCHECK, 1, 0);
        SendMessageW(plain.button, WM_LBUTTONDOWN, MK_LBUTTON, button_fixture::inside());
        SendMessageW(plain.button, WM_LBUTTONUP, 0, button_fixture::inside());
        volume_controls_pump();
        CHECK(plain.press_codes().empty());
        CHECK(plain.check() == 1);
    }
    SUBCASE("losing the focus while pressed releases: 7 then 3") {
        button_fixture f(0);
        SendMessageW(f.button, WM_LBUTTONDOWN, MK_LBUTTON, button_fixture::inside());
        // Drops the codes of the press and of the focus gained with it, so only the effects of
        // losing the focus remain.
        f.codes.clear();
        SetFocus(f.other);
        SendMessageW(f.button, WM_LBUTTONUP, 0, button_fixture::inside());
        volume_controls_pump();
        // Looks at codes and not press_codes, because the focus code 7 and its place before the
        // release are the point here. The later button-up adds nothing.
        CHECK(f.codes == std::vector<int>{7, 3});
    }
}

TEST_CASE("VolumeSlider: range, position and a drag posting its positions") {
    button_fixture f(0);  // for its parent
    volume_slider::register_class();
    // Destroys the slider even if a REQUIRE leaves the case early. The parent is shared between
    // cases, so a slider left behind would stay in it.
    struct destroy_at_end {
        HWND& window;
        ~destroy_at_end() { DestroyWindow(window); }
    };
    HWND slider = CreateWindowExW(0, volume_slider::class_name, L"", WS_CHILD | WS_VISIBLE, 150, 0, 30, 130, f.parent,
                                  reinterpret_cast<HMENU>(IDC_VOLUME_SLIDER), nullptr, nullptr);
    destroy_at_end slider_scope{slider};
    REQUIRE(slider != nullptr);
    CHECK(SendMessageW(slider, TBM_GETPOS, 0, 0) == 0);
    SendMessageW(slider, TBM_SETPOS, TRUE, 42);
    CHECK(SendMessageW(slider, TBM_GETPOS, 0, 0) == 42);
    UpdateWindow(slider);  // paints the wedge and the thumb without failing
    // The window is 30 by 130, as in the geometry case, so y 65 is the middle: (65 - 10) / 110 =
    // 0.5, position 50.
    SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(15, 65));
    CHECK(SendMessageW(slider, TBM_GETPOS, 0, 0) == 50);
    CHECK(GetCapture() == slider);
    // The release is evaluated too: without any mouse move in between, y 120 takes the position to
    // 100 and gives the capture back.
    SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(15, 120));
    CHECK(SendMessageW(slider, TBM_GETPOS, 0, 0) == 100);
    CHECK(GetCapture() == nullptr);
    MSG msg;
    std::vector<int> posted;
    // Reads the notifications straight from the queue before anything dispatches them. This works
    // only because the slider posts them; sent messages would not be found here.
    while (PeekMessageW(&msg, f.parent, WM_VSCROLL, WM_VSCROLL, PM_REMOVE)) {
        CHECK(LOWORD(msg.wParam) == SB_THUMBPOSITION);
        CHECK(reinterpret_cast<HWND>(msg.lParam) == slider);
        posted.push_back(HIWORD(msg.wParam));
    }
    // One message for the press and one for the release. The earlier TBM_SETPOS to 42 posted
    // nothing, so only the user's changes are reported.
    CHECK(posted == std::vector<int>{50, 100});
}

// run blocks in its own message loop, so its input has to be in the queue beforehand and the quit
// request is what ends it.
TEST_CASE("the volume popup: a wheel notch sets the volume, a quit request closes it and is kept") {
    button_fixture f(0);
    recording_volume volume;
    // They wait in the queue: the popup's own loop takes them, the quit request last.
    PostMessageW(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    PostMessageW(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    PostMessageW(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // Windows hands out a quit request only once no posted messages are left, so all three wheel
    // notches are handled first.
    PostQuitMessage(7);
    volume_popup::run(f.parent, POINT{300, 200}, volume, nullptr);
    // The volumes match positions 10, 20 and 10: two notches towards the user, then one away. The
    // popup therefore started at position 0.
    REQUIRE(volume.set.size() == 3);
    CHECK(volume.set[0] == doctest::Approx(volume_scale::position_to_db(10)));
    CHECK(volume.set[1] == doctest::Approx(volume_scale::position_to_db(20)));
    CHECK(volume.set[2] == doctest::Approx(volume_scale::position_to_db(10)));
    MSG msg;
    bool quit_kept = false;
    // The popup's loop has already taken the quit request once, so it has to post it again for the
    // outer loop, with the exit code 7 unchanged.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT) quit_kept = msg.wParam == 7;
    CHECK(quit_kept);
}

namespace {

// What the scenario saw while the popup's own loop ran: the hand-overs are made from a timer of that loop (they
// pump the main thread's messages while they wait, so the popup goes on taking the pointer).
struct drag_watch {
    HWND owner = nullptr;
    HWND popup = nullptr;
    int volumes_set = 0;
    // The three positions stay at -1 if the timer never got as far as reading the slider.
    int start_position = -1;
    int held_position = -1;
    int end_position = -1;
    bool open_while_held = false;
    bool open_after_release = false;
    int tries = 0;
};
// A timer callback has no parameter for the caller's own data, so the test passes its drag_watch
// through this pointer.
drag_watch* g_watch = nullptr;

// Counts through a reference into drag_watch, so the number can be read there after the popup has
// closed.
struct counting_volume final : volume_popup::target {
    int& count;
    explicit counting_volume(int& c) : count(c) {}
    void set_volume(float) override { ++count; }
};

// #32770 is the Windows class of all dialogs, so the owner tells this popup from others. A dialog
// that exists but is not yet visible does not count.
HWND find_popup(HWND owner) {
    for (HWND window = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, L"#32770", nullptr))
        if (GetWindow(window, GW_OWNER) == owner && IsWindowVisible(window)) return window;
    return nullptr;
}

// The point arrives in client coordinates and is converted in a local copy. The result is "x y" in
// screen pixels.
std::string screen_text(HWND window, POINT at) {
    ClientToScreen(window, &at);
    return std::to_string(at.x) + " " + std::to_string(at.y);
}

// Runs inside the popup's message loop at each timer tick. It waits until the popup is visible,
// then lets the script press, drag and release, reads the slider after each stage and finally
// closes the popup so that run returns in the test.
void CALLBACK watch_drag(HWND, UINT, UINT_PTR timer, DWORD) {
    drag_watch& watch = *g_watch;
    watch.popup = find_popup(watch.owner);
    if (watch.popup == nullptr) {
        // Not shown yet: the timer comes again; after 10 s the popup's loop is ended by a quit request.
        if (++watch.tries > 20) {
            KillTimer(nullptr, timer);
            PostQuitMessage(0);
        }
        return;
    }
    // Stopped before the first hand-over: the waiting below pumps messages, and another tick would
    // enter this function again in the middle of the drag.
    KillTimer(nullptr, timer);
    HWND slider = GetDlgItem(watch.popup, IDC_VOLUME_SLIDER);
    watch.start_position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    RECT client, thumb;
    GetClientRect(slider, &client);
    volume_scale::thumb_rect(watch.start_position, client, 0, 100, thumb);
    // The script presses on the thumb and moves the pointer down 40 pixels, the button still held.
    gui_test::scenario_step("volume-ready",
                            screen_text(slider, POINT{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2})
                                .c_str());
    // Gives the slider time to handle pointer messages that are still on their way before its
    // position is read.
    gui_test::pump_for(0.3);
    watch.held_position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    // Compares the handle and not just whether a popup exists, so one that was closed and opened
    // again would not pass.
    watch.open_while_held = find_popup(watch.owner) == watch.popup;
    // The script lets the button go.
    gui_test::scenario_step("volume-held");
    gui_test::pump_for(0.3);
    watch.end_position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    watch.open_after_release = find_popup(watch.owner) == watch.popup;
    // Posted, not sent, so this callback returns before the popup handles the Cancel command.
    PostMessageW(watch.popup, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

// Needs a script that moves the real pointer, so doctest skips it unless skipped cases are
// explicitly enabled.
TEST_CASE("gui scenario: the volume popup under a real pointer: its thumb follows a drag and it stays open" *
          doctest::skip()) {
    REQUIRE(gui_test::scenario_active());
    HWND owner = CreateWindowExW(0, L"STATIC", L"Volume test", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    REQUIRE(owner != nullptr);
    drag_watch watch;
    watch.owner = owner;
    g_watch = &watch;
    counting_volume volume(watch.volumes_set);
    // Without a window the passed id 0 is ignored and Windows chooses one, which the callback
    // receives and uses to stop the timer. The popup's loop dispatches the ticks, every 500 ms.
    SetTimer(nullptr, 0, 500, &watch_drag);
    volume_popup::run(owner, POINT{250, 120}, volume, nullptr);
    // watch is a local variable, so the global pointer must not outlive this case.
    g_watch = nullptr;
    MSG quit;
    // Removes a quit request left over from the timeout path, which would otherwise end the next
    // message loop on this thread.
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    DestroyWindow(owner);
    // Checked only after the owner is destroyed, since a failing REQUIRE leaves the case at once.
    REQUIRE(watch.popup != nullptr);
    CHECK(watch.open_while_held);
    CHECK(watch.open_after_release);
    // Dragging down raises the position. Letting go at the same place must not move the thumb
    // again, hence the equality below.
    CHECK(watch.held_position > watch.start_position);
    CHECK(watch.end_position == watch.held_position);
    CHECK(watch.volumes_set > 0);
    gui_test::scenario_step("done");
}
