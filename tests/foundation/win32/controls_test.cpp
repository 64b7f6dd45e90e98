// Utility controls and behaviours: list-view calls, drawing arithmetic, the autoscroll step rule, dialog
// anchors, cell navigation and end codes, autocomplete strings; and, driven by a script with xdotool, the
// in-place editor, middle-button autoscroll and a resizable dialog.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/win32/autoscroll.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/drawing.h"
#include "foundation/win32/gdiplus.h"
#include "foundation/win32/in_place_edit.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/window_text.h"
#include "tests/support/gui_support.h"

namespace {

// Reads one cell back through the library's own getter and returns a copy, since `text` dies with
// the call. As a std::string it is also compared by content in a CHECK, not by address.
std::string cell(HWND list, int item, int column) {
    kpl::utf8_string_pow2 text;
    listview_get_item_text(list, item, column, text);
    return text.c_str();
}

// A top-level window holding a report-mode list of `rows` x 3 cells "r<row>c<column>".
struct list_fixture {
    // Takes no message itself: returning false for each one leaves the handling to the
    // window_object machinery.
    struct frame_window : window_object {
        bool process_message(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) override { return false; }
    } frame;
    listview_window list;
    HWND top = nullptr;
    HWND list_window = nullptr;

    // Builds the window in a fixed order: frame, list, columns, rows, and only then shows it. A
    // REQUIRE stops the test at the first step that fails, so no test goes on with a null window
    // or a half-filled list.
    explicit list_fixture(int rows) {
        // Static, so one window_class object serves every fixture of the run instead of a new one
        // being made for the same name in each test.
        static window_class frame_class(L"Vorn:TestFrame");
        RECT where = {40, 40, 560, 340};
        // Filled while hidden and shown afterwards: in a shown window every row added is drawn at once, and
        // under Wine each drawing waits for the X server. A 200-row list cost 20 to 50 s on a loaded machine
        // that way (most of this program's time, and growing fastest with the load), 3 to 5 s filled hidden.
        top = atl_window::create(&frame, nullptr, &where, "List test", WS_OVERLAPPEDWINDOW, 0, 0, frame_class);
        REQUIRE(top != nullptr);
        RECT client;
        GetClientRect(top, &client);
        // The list fills the frame's client area. LVS_REPORT gives it the columns the cell tests
        // need, and LVS_SHOWSELALWAYS keeps the selection drawn while an editor has the focus.
        list_window = list.create(top, client, WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE, 100);
        REQUIRE(list_window != nullptr);
        SendMessageW(list_window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        for (int c = 0; c < 3; ++c) listview_insert_column(list_window, c, c == 0 ? "Title" : c == 1 ? "Artist" : "Album", 100);
        for (int r = 0; r < rows; ++r) {
            char text[16];
            std::snprintf(text, sizeof(text), "r%dc0", r);
            // Appending must give index r. The tests rely on this: a cell's text names its own
            // position, so "r1c1" is expected at item 1, column 1.
            REQUIRE(listview_insert_item(list_window, -1, text, r) == r);
            for (int c = 1; c < 3; ++c) {
                std::snprintf(text, sizeof(text), "r%dc%d", r, c);
                listview_set_item_text(list_window, r, c, text);
            }
        }
        ShowWindow(top, SW_SHOW);
        // An editor ends when it loses the focus, so the window is brought to the front and its
        // pending messages are handled before a test opens one.
        SetForegroundWindow(top);
        gui_test::pump_for(0.2);
    }
    // Destroying the frame destroys the list with it. This runs before the members `frame` and
    // `list` are destroyed, so messages sent during the destruction still find live objects.
    ~list_fixture() { DestroyWindow(top); }
};

// Records what the host did.
struct recording_host : listview_edit_host {
    explicit recording_host(HWND list) : listview_edit_host(list) {}
    std::vector<std::string> writes;
    std::vector<std::string> opened;  // "item,column" of each cell an editor opened over
    int ends = 0;
    // Opening an editor over a cell calls this, which makes it the place to log openings, moves by
    // Tab or Enter included. The base call must stay, or the cell would no longer be brought into
    // view.
    void ensure_cell_visible(int item, int column) override {
        opened.push_back(std::to_string(item) + "," + std::to_string(column));
        listview_edit_host::ensure_cell_visible(item, column);
    }
    // Logs the write and then lets the base class do it, so a test can check both that a write was
    // asked for and that the list really changed.
    void set_cell_text(int item, int column, const char* text) override {
        writes.push_back(std::to_string(item) + "," + std::to_string(column) + "=" + text);
        listview_edit_host::set_cell_text(item, column, text);
    }
    // Counts instead of setting a flag, so that a second report of the same end would show up as
    // 2.
    void on_editing_end() override { ++ends; }
};

// Gives a window's place as "left top right bottom" in screen pixels, the form handed to the
// script. Four numbers of at most 11 characters, three spaces and the terminator take 48 bytes, so
// 64 are enough.
std::string screen_rect(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    char text[64];
    std::snprintf(text, sizeof(text), "%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
    return text;
}

}  // namespace

TEST_CASE("list-view calls: insert at the end, texts, single selection, columns") {
    list_fixture f(3);
    // The 7 is not a position: -1 asks for the end, and with three rows present the new one gets
    // index 3.
    CHECK(listview_insert_item(f.list_window, -1, "new", 7) == 3);
    CHECK(cell(f.list_window, 3, 0) == "new");
    // The accented letter makes the text differ between UTF-8 and the UTF-16 used by the control,
    // so this also checks the conversion both ways.
    CHECK(listview_set_item_text(f.list_window, 3, 2, "Ünïcode & more"));
    CHECK(cell(f.list_window, 3, 2) == "Ünïcode & more");
    CHECK(listview_column_count(f.list_window) == 3);
    int order[3] = {};
    CHECK(listview_column_order(f.list_window, order, 3));
    CHECK((order[0] == 0 && order[1] == 1 && order[2] == 2));
    // Two calls in a row, because the second has to clear the first selection as well as set its
    // own.
    listview_select_single(f.list_window, 1);
    listview_select_single(f.list_window, 2);
    CHECK_FALSE(listview_is_item_selected(f.list_window, 1));
    CHECK(listview_is_item_selected(f.list_window, 2));
    const RECT first = listview_subitem_rect(f.list_window, 0, 1);
    const RECT second = listview_subitem_rect(f.list_window, 1, 1);
    CHECK(second.top > first.top);
    CHECK(first.right > first.left);
}

TEST_CASE("drawing arithmetic: half mixes, split rows, button faces") {
    // The exact middle of 0 and 255 is 127.5. The expected values round it towards the second
    // colour, 128 when that is the brighter one and 127 when it is the darker, so the order of the
    // arguments matters.
    CHECK(color_mix_half(RGB(0, 0, 0), RGB(255, 255, 255)) == RGB(128, 128, 128));
    CHECK(color_mix_half(RGB(255, 255, 255), RGB(0, 0, 0)) == RGB(127, 127, 127));
    CHECK(color_mix_half(RGB(10, 20, 30), RGB(10, 20, 30)) == RGB(10, 20, 30));
    // The rectangle starts at row 10 and is 100 rows high, so 50 gives 10 + 50 = 60 and 0 gives
    // its top row. The result is in the rectangle's own coordinates, not counted from zero.
    CHECK(gradient_split_row(50, RECT{0, 10, 5, 110}) == 60);
    CHECK(gradient_split_row(0, RECT{0, 10, 5, 110}) == 10);
    CHECK(button_face_frame_flags(1) == DFCS_BUTTONPUSH);
    CHECK(button_face_frame_flags(3) == (DFCS_BUTTONPUSH | DFCS_PUSHED));
    CHECK(button_face_frame_flags(5) == (DFCS_BUTTONPUSH | DFCS_INACTIVE));
    // Status 0 is GDI+'s Ok and must pass silently. For the failure both the exception type and
    // the exact text are checked, with the status number in it.
    CHECK_NOTHROW(gdiplus_check(0));
    CHECK_THROWS_WITH_AS(gdiplus_check(2), "Gdiplus error (2)", exception_gdiplus);
}

TEST_CASE("autoscroll steps grow with the square of the distance and carry their remainders") {
    // Steps of 16 pixels over 160 ticks: 100 pixels below gives 9 pixels a tick (1440 pixels, 90 steps, one
    // fewer when the rounding of 0.03 lands just below); 200 pixels four times as many.
    auto steps_over = [](int dx, int dy, int dpi, int ticks) {
        // The state lives outside the loop because it carries the unused pixels from tick to tick.
        // At 9 pixels a tick and 16 a step, a tick alone never fills a whole step.
        autoscroll_state state;
        autoscroll_steps steps;
        int x = 0, y = 0;
        for (int tick = 0; tick < ticks; ++tick) {
            // True means there is a distance to scroll for, not that a step came out: in the slow
            // run about 90 steps are spread over 160 ticks, so many ticks return true with zero
            // steps.
            REQUIRE(autoscroll_compute(dx, dy, dpi, dpi, 4, 16, state, steps));
            x += steps.x;
            y += steps.y;
        }
        return std::make_pair(x, y);
    };
    const auto slow = steps_over(0, 100, 96, 160);
    CHECK(slow.first == 0);
    CHECK(slow.second >= 89);
    CHECK(slow.second <= 90);
    // Twice the distance gives (0.03 * 200) squared = 36 pixels a tick; over 160 ticks that is
    // 5760 pixels, or 360 steps of 16.
    const auto fast = steps_over(0, 200, 96, 160);
    CHECK(fast.second >= 359);
    CHECK(fast.second <= 360);
    // Up and to the left: negative steps on both axes; across at 4-pixel steps.
    const auto diagonal = steps_over(-100, -100, 96, 16);
    CHECK(diagonal.first < 0);
    CHECK(diagonal.second < 0);
    const auto across = steps_over(100, 0, 96, 16);
    CHECK(across.first >= 35);  // 144 pixels of 4
    CHECK(across.second == 0);
    // At 192 DPI the same screen distance counts half in 96-DPI pixels and steps are twice as big.
    const auto hidpi = steps_over(0, 200, 192, 160);
    CHECK(hidpi.second >= 89);
    CHECK(hidpi.second <= 90);
    // No distance or no DPI: nothing.
    autoscroll_state state;
    autoscroll_steps steps;
    CHECK_FALSE(autoscroll_compute(0, 0, 96, 96, 4, 16, state, steps));
    // One DPI value of zero is enough to refuse, although the other is valid and there is a
    // distance.
    CHECK_FALSE(autoscroll_compute(0, 50, 0, 96, 4, 16, state, steps));
}

TEST_CASE("autoscroll turns a page-sized step count into page messages") {
    // 200 rows are far more than the window can show, so scrolling a page and a little more does
    // not run into the end of the list.
    list_fixture f(200);
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_PAGE;
    REQUIRE(GetScrollInfo(f.list_window, SB_VERT, &info));
    // For a report-mode list nPage counts rows, the same unit as LVM_GETTOPINDEX, so the two can
    // be compared directly.
    const int page = static_cast<int>(info.nPage);
    REQUIRE(page > 1);
    // Two more than a page, so the count is large enough to call for page messages. The check
    // below asks only for at least a page of movement, not for an exact row.
    autoscroll_scroll_axis(f.list_window, SB_VERT, page + 2);
    const int top = static_cast<int>(SendMessageW(f.list_window, LVM_GETTOPINDEX, 0, 0));
    CHECK(top >= page);
    // The same count with the sign turned must lead back to the very first row, so scrolling up
    // has to cover at least what scrolling down did.
    autoscroll_scroll_axis(f.list_window, SB_VERT, -(page + 2));
    CHECK(SendMessageW(f.list_window, LVM_GETTOPINDEX, 0, 0) == 0);
}

TEST_CASE("dialog anchors move and stretch controls by the change of size") {
    // An anchor is packed into one number: the control's id in the low 16 bits, the move and
    // stretch flags above them. unpack has to separate the two again, which the check for control
    // 10 confirms.
    const dialog_anchor move_right = dialog_resize_helper::unpack(10 | (dialog_resize_helper::move_x << 16));
    const dialog_anchor stretch = dialog_resize_helper::unpack(11 | ((dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16));
    const dialog_anchor both = dialog_resize_helper::unpack(12 | ((dialog_resize_helper::move_x | dialog_resize_helper::stretch_x) << 16));
    CHECK(move_right.control == 10);
    const RECT start = {10, 20, 60, 40};
    // The dialog grew by 100 across and 50 down. Moving shifts both side edges, 10 to 110 and 60
    // to 160; without a vertical flag the 50 has no effect.
    RECT r = dialog_resize_helper::moved_rect(start, move_right, 100, 50);
    CHECK((r.left == 110 && r.right == 160 && r.top == 20 && r.bottom == 40));
    // Stretching leaves the left and top edges alone and adds the change to the others: 60 + 100 =
    // 160 and 40 + 50 = 90.
    r = dialog_resize_helper::moved_rect(start, stretch, 100, 50);
    CHECK((r.left == 10 && r.right == 160 && r.top == 20 && r.bottom == 90));
    r = dialog_resize_helper::moved_rect(start, both, 100, 0);  // move wins over stretch
    CHECK((r.left == 110 && r.right == 160));
    // An anchor filled in directly can take a fraction of the change. Half of -7 is -3.5, floored
    // to -4, so the left edge goes from 10 to 6; cutting off the fraction would give 7.
    const dialog_anchor half = {13, 0.5f, 0, 0.5f, 0};
    r = dialog_resize_helper::moved_rect(start, half, -7, 0);  // floor of -3.5
    CHECK(r.left == 6);
}

TEST_CASE("cell navigation and end codes") {
    // Column numbers listed by their place on screen: column 2 is shown first, then 0, then 1.
    // Next and previous follow this order, so the last cell of a row is in column 1, not column 2.
    const int order[] = {2, 0, 1};  // display order
    // One case: the cell left, the end code, and whether another cell opens. next_item and
    // next_column count only when `moves` is true.
    struct row {
        int item, column, code;
        bool moves;
        int next_item, next_column;
    };
    // For example, from item 0, column 2 (place 0) next_cell goes to place 1, which is column 0.
    // From column 1 (place 2) the row is used up, so it goes to item 1 at place 0, column 2.
    // Accepting keeps the column and goes one item down.
    const row rows[] = {
        {0, 2, in_place_edit::next_cell, true, 0, 0},
        {0, 1, in_place_edit::next_cell, true, 1, 2},                           // wraps to the next row
        {0, 1, in_place_edit::next_cell | in_place_edit::changed, true, 1, 2},  // a changed text moves on too
        {2, 1, in_place_edit::next_cell, false, 0, 0},                          // the last cell
        {1, 2, in_place_edit::previous_cell, true, 0, 1},                       // wraps back
        {0, 2, in_place_edit::previous_cell, false, 0, 0},
        {1, 0, in_place_edit::accepted, true, 2, 0},
        {2, 0, in_place_edit::accepted, false, 0, 0},
        {1, 0, in_place_edit::cancelled, false, 0, 0},
        {1, 0, in_place_edit::left, false, 0, 0},
    };
    for (const row& r : rows) {
        // A single CHECK serves the whole table, so a failure needs this text to tell which case
        // it was.
        INFO("item " << r.item << " column " << r.column << " code " << r.code);
        int item = -1, column = -1;
        CHECK(in_place_edit::next_cell_for(order, 3, 3, r.item, r.column, r.code, item, column) == r.moves);
        // The target is compared only where a move is expected; the test makes no demand on the
        // two outputs when the answer is false.
        if (r.moves) CHECK((item == r.next_item && column == r.next_column));
    }
    // Only editable columns count: order {2, 0, 1} with column 0 read-only.
    const bool editable[] = {false, true, true};
    const row editable_rows[] = {
        {0, 2, in_place_edit::next_cell, true, 0, 1},      // over the read-only column
        {0, 1, in_place_edit::next_cell, true, 1, 2},      // to the first editable column of the next row
        {1, 2, in_place_edit::previous_cell, true, 0, 1},  // back to the last editable one of the row before
        {2, 1, in_place_edit::next_cell, false, 0, 0},
        {0, 2, in_place_edit::previous_cell, false, 0, 0},
        {1, 2, in_place_edit::accepted, true, 2, 2},
        {2, 2, in_place_edit::accepted, false, 0, 0},
        {1, 2, in_place_edit::left, false, 0, 0},
    };
    for (const row& r : editable_rows) {
        INFO("editable: item " << r.item << " column " << r.column << " code " << r.code);
        int item = -1, column = -1;
        CHECK(in_place_edit::move_to_next_cell(order, editable, 3, 3, r.item, r.column, r.code, item, column) == r.moves);
        if (r.moves) CHECK((item == r.next_item && column == r.next_column));
    }
    // With nothing to edit, the search for the next column must still come to an end and report no
    // move, even from a middle row with cells on both sides.
    const bool none[] = {false, false, false};
    int item = -1, column = -1;
    CHECK_FALSE(in_place_edit::move_to_next_cell(order, none, 3, 3, 1, 2, in_place_edit::next_cell, item, column));
    // A changed text adds a flag to the reported code, hence 0x101 for next_cell. Cancelling drops
    // the flag, so the host gets plain 0 and has nothing to write although the text was changed.
    CHECK(in_place_edit::report_code(in_place_edit::next_cell, true) == 0x101);
    CHECK(in_place_edit::report_code(in_place_edit::cancelled, true) == 0);
    CHECK(in_place_edit::report_code(in_place_edit::left, false) == 4);
}

TEST_CASE("autocomplete strings: next, skip, reset, clone, and a reloading source") {
    // Mixes both kinds of line end and an empty line. Three values are expected, Rock, Pop and
    // Jazz: the empty line is not offered.
    IEnumString* values = string_enumerator_create("Rock\r\nPop\n\nJazz");
    LPOLESTR got[4] = {};
    ULONG fetched = 0;
    // Next returns S_OK only when it delivers as many strings as were asked for, and S_FALSE when
    // it runs out first, as with the request for 4 below that yields 1.
    CHECK(values->Next(2, got, &fetched) == S_OK);
    CHECK(fetched == 2);
    CHECK(std::wstring(got[0]) == L"Rock");
    CHECK(std::wstring(got[1]) == L"Pop");
    // The strings handed out belong to the caller and are released with CoTaskMemFree. Only the
    // first `fetched` entries are valid.
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
    // Cloned after two values were read, so the copy starts at Jazz. The original is then read to
    // its end to show that the two positions are independent.
    IEnumString* copy = nullptr;
    CHECK(values->Clone(&copy) == S_OK);
    CHECK(values->Next(4, got, &fetched) == S_FALSE);
    CHECK(fetched == 1);
    CHECK(std::wstring(got[0]) == L"Jazz");
    CoTaskMemFree(got[0]);
    CHECK(copy->Next(1, got, nullptr) == S_OK);  // the copy kept its own position
    CHECK(std::wstring(got[0]) == L"Jazz");
    CoTaskMemFree(got[0]);
    CHECK(values->Reset() == S_OK);
    // After the reset there are three values, so skipping five runs past the end and must say
    // S_FALSE.
    CHECK(values->Skip(5) == S_FALSE);
    copy->Release();
    values->Release();

    struct counter_source : string_enumerator_source {
        // The count is kept in the test, not in the source, because the source is handed over to
        // the enumerator and goes away with it.
        int* reads;
        explicit counter_source(int* r) : reads(r) {}
        void get_text(kpl::utf8_string& out) override { out = ++*reads == 1 ? "a" : "a\nb"; }
    };
    int reads = 0;
    // Making the enumerator already reads the text once, giving "a". The Reset that follows is the
    // second read, giving "a\nb", so two values show that Reset really asks the source again.
    IEnumString* reloading = string_enumerator_create_reloading(new counter_source(&reads));
    reloading->Reset();
    CHECK(reloading->Next(3, got, &fetched) == S_FALSE);
    CHECK(fetched == 2);
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
    reloading->Release();
}

TEST_CASE("autocomplete strings: a failing source gives an error code, never an exception") {
    struct failing_source : string_enumerator_source {
        int reads = 0;
        void get_text(kpl::utf8_string& out) override {
            // The first read happens while the enumerator is made and succeeds; the Reset in the
            // test is the second and throws.
            if (++reads > 1) throw std::runtime_error("history unreadable");
            out = "kept";
        }
    };
    IEnumString* values = string_enumerator_create_reloading(new failing_source());
    HRESULT reset = S_OK;
    // IEnumString is called through COM, where a C++ exception must not cross the interface; the
    // failure has to arrive as an HRESULT.
    CHECK_NOTHROW(reset = values->Reset());
    CHECK(FAILED(reset));
    // What was read before is still offered.
    LPOLESTR got[2] = {};
    ULONG fetched = 0;
    CHECK(values->Next(2, got, &fetched) == S_FALSE);
    // REQUIRE and not CHECK, since the next lines use and free got[0], which is valid only if one
    // string was fetched.
    REQUIRE(fetched == 1);
    CHECK(std::wstring(got[0]) == L"kept");
    CoTaskMemFree(got[0]);
    values->Release();
}

namespace {

// Refuses the creation of windows of one class on this thread while it lives.
struct creation_refusal {
    // Static because the hook procedure is a plain callback without an object. So only one refusal
    // can be active at a time, and the name passed in is kept by pointer and must outlive it.
    static const wchar_t* refused;
    HHOOK hook;
    explicit creation_refusal(const wchar_t* class_name) {
        refused = class_name;
        // Limited to the current thread, so windows made by other threads and programs are not
        // affected.
        hook = SetWindowsHookExW(WH_CBT, &on_event, nullptr, GetCurrentThreadId());
    }
    ~creation_refusal() { UnhookWindowsHookEx(hook); }
    static LRESULT CALLBACK on_event(int code, WPARAM wparam, LPARAM lparam) {
        // At HCBT_CREATEWND the window already has a handle, so its class can be asked for. A
        // nonzero return makes the system give up the creation, and the caller gets a null window.
        if (code == HCBT_CREATEWND) {
            wchar_t name[64] = {};
            GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64);
            // Window class names ignore case, so the comparison does too.
            if (lstrcmpiW(name, refused) == 0) return 1;
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
};
const wchar_t* creation_refusal::refused = L"";

// A host whose cells offer autocomplete from a source that reports when it is freed.
struct autocomplete_host : recording_host {
    struct watched_lines : string_enumerator_source {
        // Points into the host, so the host must outlive the sources it gives out.
        bool* gone;
        explicit watched_lines(bool* g) : gone(g) {}
        ~watched_lines() override { *gone = true; }
        void get_text(kpl::utf8_string& out) override { out = "Rock"; }
    };
    bool source_gone = false;
    explicit autocomplete_host(HWND list) : recording_host(list) {}
    IEnumString* get_autocomplete_source(int, int, DWORD& options) override {
        options = 0;
        // Cleared for each new source, so a true value later speaks of the latest one and not of
        // one freed earlier.
        source_gone = false;
        return string_enumerator_create_reloading(new watched_lines(&source_gone));
    }
};

}  // namespace

TEST_CASE("an editor whose windows cannot be made leaves nothing open and frees its autocomplete source") {
    // COM has to be running on this thread while editors with autocomplete are open. The inner
    // block destroys the host and the list before CoUninitialize is reached.
    REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        list_fixture f(2);
        autocomplete_host host(f.list_window);
        // Covers both windows an editor is made of: the edit control itself, and the container
        // around it.
        for (const wchar_t* refused : {L"Edit", L"ATL:"}) {
            CAPTURE(std::string(refused, refused + lstrlenW(refused)));
            {
                // The container's class is named "ATL:<address>"; refusing by prefix needs its full name.
                std::wstring name = refused;
                if (name == L"ATL:") {
                    // Opens an ordinary editor once just to read the full class name from the
                    // parent of its edit control, then closes it and lets the messages run before
                    // the real attempt.
                    host.begin_edit(0, 0);
                    REQUIRE(host.editor_edit_control() != nullptr);
                    wchar_t container[64] = {};
                    GetClassNameW(GetParent(host.editor_edit_control()), container, 64);
                    name = container;
                    host.cancel_edit();
                    gui_test::pump_for(0.05);
                }
                // Declared after `name`, whose characters it points to, and so destroyed before
                // it. The hook is gone at the end of this block, which lets the editor below open
                // normally.
                creation_refusal refusal(name.c_str());
                host.begin_edit(1, 1);
                CHECK_FALSE(host.is_editing());
                CHECK(host.editor_edit_control() == nullptr);
                // The source was already handed out when the window failed, so the failure path
                // has to release it; no later end of editing would do so.
                CHECK(host.source_gone);
            }
            // Editing works again afterwards.
            host.begin_edit(1, 1);
            CHECK(host.is_editing());
            host.end_edit(false);
            gui_test::pump_for(0.05);
            CHECK(host.source_gone);
        }
    }
    CoUninitialize();
}

TEST_CASE("an in-place editor reports its code once and the host writes changed texts") {
    list_fixture f(3);
    recording_host host(f.list_window);
    host.begin_edit(1, 1);
    HWND edit = host.editor_edit_control();
    REQUIRE(edit != nullptr);
    CHECK(GetDlgCtrlID(edit) == in_place_edit::edit_id);
    kpl::utf8_string_pow2 text;
    window_get_text(edit, text);
    CHECK(std::string(text.c_str()) == "r1c1");
    // Without this answer a dialog's message loop would use Tab, Enter and Escape for its own
    // navigation, and the editor would never see them.
    CHECK(SendMessageW(edit, WM_GETDLGCODE, 0, 0) == DLGC_WANTALLKEYS);

    // doctest runs the test case again from the top for each subcase, so each starts with a fresh
    // list and an untouched editor open on item 1, column 1.
    SUBCASE("Escape after typing: nothing written, editing ends") {
        window_set_text(edit, "typed");
        SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
        // The end is reported by a later message, not from within the key press, so the test has
        // to pump until it arrives.
        CHECK(gui_test::pump_until([&] { return host.ends == 1; }, 5));
        CHECK(host.writes.empty());
        CHECK(cell(f.list_window, 1, 1) == "r1c1");
    }
    SUBCASE("Tab on the last cell writes the text and ends") {
        // Replaces the editor still open on item 1, column 1. That one was untouched, so it adds
        // nothing to the writes checked below.
        host.begin_edit(2, 2);
        edit = host.editor_edit_control();
        window_set_text(edit, "last");
        SendMessageW(edit, WM_KEYDOWN, VK_TAB, 0);
        CHECK(gui_test::pump_until([&] { return host.ends == 1; }, 5));
        // Item 2, column 2 is the last cell of this list, so Tab has nowhere to go and ends
        // editing after writing.
        CHECK(host.writes == std::vector<std::string>{"2,2=last"});
        CHECK_FALSE(host.is_editing());
    }
    SUBCASE("a text the editor opened with is never written back; a changed one is, also by end_edit") {
        // Left untouched, typed on and put back before Tab, or untouched when the owner ends editing with a
        // report (as a dialog does before it switches its page or takes OK).
        window_set_text(edit, "r1c1x");
        window_set_text(edit, "r1c1");
        SendMessageW(edit, WM_KEYDOWN, VK_TAB, 0);
        // Tab has moved on to item 1, column 2. Going from cell to cell is not an end, which is
        // why `ends` is still expected to be 1 after end_edit.
        CHECK(gui_test::pump_until([&] { return host.is_editing() && host.opened.size() == 2; }, 5));
        host.end_edit(true);
        CHECK(host.writes.empty());
        CHECK(host.ends == 1);
        host.begin_edit(0, 2);
        window_set_text(host.editor_edit_control(), "changed");
        // end_edit(true) does its work before it returns: the write can be checked at once,
        // without pumping.
        host.end_edit(true);
        CHECK(host.writes == std::vector<std::string>{"0,2=changed"});
        CHECK(cell(f.list_window, 1, 1) == "r1c1");
        CHECK(cell(f.list_window, 1, 2) == "r1c2");
    }
    SUBCASE("a cell with a line break opens a five-row multi-line editor") {
        listview_set_item_text(f.list_window, 0, 0, "one\r\ntwo");
        host.begin_edit(0, 0);
        edit = host.editor_edit_control();
        CHECK((GetWindowLongW(edit, GWL_STYLE) & ES_MULTILINE) != 0);
        RECT editor, cell_rect = listview_subitem_rect(f.list_window, 0, 0);
        GetWindowRect(GetParent(edit), &editor);
        CHECK(editor.bottom - editor.top >= 5 * (cell_rect.bottom - cell_rect.top));
        // Ctrl+Enter goes to the edit control (a line break over the selected text), plain Enter accepts.
        // An editor that ends hides at once and reports later: whether it is ending is read right after the
        // keys, not after pumping messages, since while messages are pumped another program on the same
        // display may take the foreground, and an editor that loses the focus rightly ends.
        BYTE keys[256] = {};
        // A sent WM_KEYDOWN does not say whether Ctrl is held; that is read from the thread's key
        // table. The table is fetched whole and only Ctrl's entry is altered, 0x80 being the bit
        // for a key that is down.
        GetKeyboardState(keys);
        keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
        // Sent by hand because SendMessage bypasses the message loop, where TranslateMessage would
        // make the character; Ctrl+Enter yields a line feed.
        SendMessageW(edit, WM_CHAR, '\n', 0);
        // Ctrl has to be up again before the second Enter, or that one would be taken for another
        // line break.
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
        CHECK(IsWindowVisible(GetParent(edit)));
        CHECK(IsWindowEnabled(edit));
        kpl::utf8_string_pow2 typed;
        window_get_text(edit, typed);
        // The old text was selected when the editor opened, so the break replaces "one\r\ntwo"
        // altogether.
        CHECK(std::string(typed.c_str()) == "\r\n");
        SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
        CHECK_FALSE(IsWindowVisible(GetParent(edit)));
        // Accepted moves one row down; the line break is written to the cell left.
        CHECK(gui_test::pump_until([&] { return host.opened.size() == 3; }, 5));
        CHECK(host.opened == std::vector<std::string>{"1,1", "0,0", "1,0"});
        CHECK(host.writes == std::vector<std::string>{"0,0=\r\n"});
        host.end_edit(false);
        CHECK(host.ends == 1);
    }
}

TEST_CASE("gui scenario: in-place editing, autoscroll and a resizable dialog driven by xdotool" * doctest::skip()) {
    // Needs a script on the other side to type and move the pointer, so the test is skipped by
    // default and stops here when no scenario is running.
    REQUIRE(gui_test::scenario_active());
    // --- in-place editing: the script types into the editor, Tab moves on, Escape cancels ---------------
    {
        list_fixture f(60);
        recording_host host(f.list_window);
        host.begin_edit(0, 0);
        REQUIRE(host.editor_edit_control() != nullptr);
        gui_test::pump_for(0.3);
        // The script: type "Edited", Tab, type "Dropped", Escape.
        gui_test::scenario_step("edit-open", screen_rect(f.top).c_str());
        CHECK(gui_test::pump_until([&] { return host.ends >= 1; }, 10));
        CHECK(cell(f.list_window, 0, 0) == "Edited");
        CHECK(cell(f.list_window, 0, 1) == "r0c1");
        CHECK(host.writes == std::vector<std::string>{"0,0=Edited"});
        // Tab opened the next cell, where Escape ended editing (a Tab that ended it would leave one cell).
        CHECK(host.opened == std::vector<std::string>{"0,0", "0,1"});

        // A click elsewhere in the window (another row) ends the editor; its changed text is written.
        host.begin_edit(1, 0);
        REQUIRE(host.editor_edit_control() != nullptr);
        // Row 8 is well clear of the editor on row 1, so the click lands on the list and takes the
        // focus away.
        const RECT row = listview_subitem_rect(f.list_window, 8, 2);
        POINT click = {(row.left + row.right) / 2, (row.top + row.bottom) / 2};
        // The cell's rectangle is relative to the list, whereas the script moves the pointer in
        // screen coordinates.
        ClientToScreen(f.list_window, &click);
        char where[32];
        std::snprintf(where, sizeof(where), "%ld %ld", click.x, click.y);
        gui_test::scenario_step("edit-click-away", where);
        CHECK(gui_test::pump_until([&] { return host.ends >= 2; }, 10));
        CHECK(cell(f.list_window, 1, 0) == "Clicked");
        CHECK_FALSE(host.is_editing());

        // --- autoscroll: the script holds the middle button and moves the pointer down --------------------
        CHECK(SendMessageW(f.list_window, LVM_GETTOPINDEX, 0, 0) == 0);
        gui_test::scenario_step("autoscroll-ready", screen_rect(f.list_window).c_str());
        CHECK(SendMessageW(f.list_window, LVM_GETTOPINDEX, 0, 0) > 0);
    }
    // --- a resizable dialog: the script drags its size grip ----------------------------------------------
    gui_test::dialog_template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE, 20, 20, 200, 100,
                                L"Resizable");
    t.add(L"EDIT", L"stretches", 100, WS_BORDER, 5, 5, 190, 60);
    t.add(L"BUTTON", L"OK", IDOK, BS_PUSHBUTTON, 140, 78, 50, 14);
    struct resizable : dialog_object {
        dialog_resize_helper resizer;
        resizable() {
            // The ids have to match those of the template above: the edit control is 100 and the
            // button IDOK. The array is static, so it stays valid as long as the helper may need
            // it.
            static const uint32_t anchors[] = {
                100 | ((dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16),
                IDOK | ((dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16)};
            resizer.set_anchors(anchors, 2);
            resizer.set_min_size(150, 80);
        }
        bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
            // The helper sees each message first, WM_INITDIALOG included; only what it does not
            // take is handled here.
            if (resizer.on_message(dialog, message, wparam, lparam, result)) return true;
            if (message == WM_INITDIALOG) {
                result = TRUE;
                return true;
            }
            return false;
        }
    } dialog;
    HWND window = dialog.create_modeless_indirect(nullptr, t.get());
    REQUIRE(window != nullptr);
    REQUIRE(dialog.resizer.size_grip() != nullptr);
    gui_test::pump_for(0.3);
    RECT client_before, ok_before, edit_before;
    GetClientRect(window, &client_before);
    // Screen positions serve for comparison because dragging the grip at the lower right leaves
    // the dialog's upper left corner where it was.
    GetWindowRect(GetDlgItem(window, IDOK), &ok_before);
    GetWindowRect(GetDlgItem(window, 100), &edit_before);
    gui_test::scenario_step("resize-ready", screen_rect(dialog.resizer.size_grip()).c_str());
    RECT client_after, ok_after, edit_after;
    GetClientRect(window, &client_after);
    GetWindowRect(GetDlgItem(window, IDOK), &ok_after);
    GetWindowRect(GetDlgItem(window, 100), &edit_after);
    // The amounts dragged are not fixed in the test. It measures how much the client area grew and
    // expects the button to move, and the edit control to widen, by exactly that.
    const int dw = client_after.right - client_before.right;
    const int dh = client_after.bottom - client_before.bottom;
    CHECK(dw > 0);
    CHECK(dh > 0);
    CHECK(ok_after.left - ok_before.left == dw);
    CHECK(ok_after.top - ok_before.top == dh);
    CHECK((edit_after.right - edit_after.left) - (edit_before.right - edit_before.left) == dw);
    gui_test::scenario_step("resize-done");
    DestroyWindow(window);
}

TEST_CASE("a resizable dialog grown by 100 pixels moves and widens its anchored controls; a child gets no grip") {
    struct resizable : dialog_object {
        dialog_resize_helper resizer;
        resizable() {
            // Only horizontal flags here: the edit control gets wider, the button moves to the
            // right.
            static const uint32_t anchors[] = {100 | (dialog_resize_helper::stretch_x << 16),
                                               IDOK | (dialog_resize_helper::move_x << 16)};
            resizer.set_anchors(anchors, 2);
        }
        bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
            if (resizer.on_message(dialog, message, wparam, lparam, result)) return true;
            if (message != WM_INITDIALOG) return false;
            result = TRUE;
            return true;
        }
    };
    auto rect_in_parent = [](HWND control) {
        RECT r;
        GetWindowRect(control, &r);
        // Goes from screen to the parent's client coordinates. The count of 2 treats the rectangle
        // as two corner points, converted together.
        MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    gui_test::dialog_template top(WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, 0, 200, 100, L"Grows");
    top.add(L"EDIT", L"", 100, WS_BORDER, 5, 5, 190, 60);
    top.add(L"BUTTON", L"OK", IDOK, BS_PUSHBUTTON, 140, 78, 50, 14);
    resizable dialog;
    HWND window = dialog.create_modeless_indirect(nullptr, top.get());
    REQUIRE(window != nullptr);
    CHECK(dialog.resizer.size_grip() != nullptr);
    const RECT edit_before = rect_in_parent(GetDlgItem(window, 100));
    const RECT ok_before = rect_in_parent(GetDlgItem(window, IDOK));
    RECT frame;
    GetWindowRect(window, &frame);
    // Grows the width by 100 and keeps the height. SetWindowPos sends the size messages before it
    // returns, so the new positions can be read without pumping.
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT edit_after = rect_in_parent(GetDlgItem(window, 100));
    const RECT ok_after = rect_in_parent(GetDlgItem(window, IDOK));
    CHECK(ok_after.left - ok_before.left == 100);
    // The button must be moved and not widened; for the edit control below it is the other way
    // round, its left edge staying and its right edge going out by 100.
    CHECK(ok_after.right - ok_after.left == ok_before.right - ok_before.left);
    CHECK(edit_after.left == edit_before.left);
    CHECK(edit_after.right - edit_before.right == 100);
    RECT client;
    GetClientRect(window, &client);
    // The grip has no anchor in the list above, so the helper itself must keep it in the lower
    // right corner as the dialog grows.
    const RECT grip = rect_in_parent(dialog.resizer.size_grip());
    CHECK(grip.right == client.right);
    CHECK(grip.bottom == client.bottom);

    gui_test::dialog_template child(WS_CHILD, 0, 0, 100, 50, L"");
    child.add(L"EDIT", L"", 100, WS_BORDER, 5, 5, 90, 20);
    // The same class and anchors as the outer dialog; what differs is WS_CHILD in the template,
    // and that alone must keep the grip away.
    resizable inner;
    HWND inner_window = inner.create_modeless_indirect(window, child.get());
    REQUIRE(inner_window != nullptr);
    CHECK(inner.resizer.size_grip() == nullptr);
    // Destroys the inner dialog as well, being its parent, while both dialog objects are still
    // alive.
    DestroyWindow(window);
}
