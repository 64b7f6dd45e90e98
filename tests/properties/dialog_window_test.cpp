// The properties dialog and its auto-fill dialog as windows of this thread, driven with messages: the save
// question while another modal window is up, and auto-fill values longer than a list view cell holds.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/win32/clipboard.h"
#include "foundation/win32/in_place_edit.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/window_text.h"
#include "properties/field_editors.h"
#include "properties/properties_dialog.h"
#include "properties/tag_operation_host.h"
#include "resources/resource_ids.h"
#include "shell/app_state.h"
#include "shell/hidden_window.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tests/properties/tag_fakes.h"
#include "tests/support/gui_support.h"

namespace {

// The program's surroundings of the dialogs: services, the English table, the hidden window and a visible
// top-level window standing as the main window.
struct dialog_fixture {
    dialog_fixture() {
        if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
        load_language_table(0x409);
        hidden_window_create();
        main = CreateWindowExW(0, L"STATIC", L"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        app_state.main_window = main;
    }
    ~dialog_fixture() {
        app_state.main_window = nullptr;
        DestroyWindow(main);
        main_thread_queue::drain(true);
        hidden_window_destroy();
    }
    HWND main = nullptr;
};

struct owned_search {
    HWND owner;
    HWND found;
};

BOOL CALLBACK find_owned(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<owned_search*>(param);
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (GetWindow(window, GW_OWNER) != search->owner || std::wstring(name) != L"#32770") return TRUE;
    search->found = window;
    return FALSE;
}

// The first dialog window of this thread owned by `owner`.
HWND owned_dialog(HWND owner) {
    owned_search search = {owner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &find_owned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class open_events final : public properties_dialog_events {
public:
    void on_opened(const char* caption) override {
        ++opened;
        last_caption = caption;
    }
    void on_closed() override { ++closed; }
    void on_open_failed() override { ++failed; }
    int opened = 0, closed = 0, failed = 0;
    std::string last_caption;
};

// The dialogs' surroundings with one fake track, "fake://a", a tag operation host that asks nothing, and the
// properties dialog's events counted.
struct properties_fixture : dialog_fixture {
    properties_fixture() {
        tag_fakes::reset();
        tag_fakes::add("fake://a", {0});
        properties_dialog_set_events(&events);
    }
    ~properties_fixture() { properties_dialog_set_events(nullptr); }
    // Opens the properties dialog on the tracks at the tab and waits until it has opened: its window.
    HWND open(const std::vector<track_handle_ref>& tracks, int tab) {
        const int before = events.opened, failed = events.failed;
        open_properties_dialog(tracks, tab);
        REQUIRE(gui_test::pump_until([&] { return events.opened + events.failed > before + failed; }));
        REQUIRE(events.opened == before + 1);
        HWND dialog = owned_dialog(main);
        REQUIRE(dialog);
        return dialog;
    }
    HWND open_a(int tab) { return open({tag_fakes::handle("fake://a")}, tab); }
    // Destroys the dialog and waits until it has reported its end.
    void close(HWND dialog) {
        const int before = events.closed;
        DestroyWindow(dialog);
        gui_test::pump_until([&] { return events.closed > before; });
    }
    tag_fakes::quiet_host host;
    open_events events;
};

// Answers any "Save changes?" question with Cancel (so that a question that should not come cannot hang
// the test) and counts it.
int g_questions = 0;
void CALLBACK answer_question(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = FindWindowW(L"#32770", L"Properties");
    if (!box) return;
    ++g_questions;
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

namespace {

// A task that notes what the progress window did with it.
class noted_task final : public service_counted<threaded_process::task> {
public:
    void on_start(HWND dialog) override { start_window = dialog; ++starts; }
    void run(threaded_process::progress_sink&, const abort_signal&) override { ran = true; }
    void on_done(HWND, bool was_aborted) override {
        ++dones;
        aborted = was_aborted;
    }
    HWND start_window = nullptr;
    int starts = 0, dones = 0;
    volatile bool ran = false;
    bool aborted = false;
};

}  // namespace

TEST_CASE("tag operations: the program's progress window is made on a turn of its own; an owner gone by then aborts the task") {
    dialog_fixture fixture;
    const struct {
        const char* name;
        bool owner_goes;  // the owner is destroyed after the operation was asked for, before the turn
    } cases[] = {{"owner stays", false}, {"owner gone", true}};
    for (const auto& c : cases) {
        CAPTURE(c.name);
        HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        REQUIRE(owner != nullptr);
        noted_task* task = new noted_task;
        service_ptr<threaded_process::task> held(task);
        task->release();
        tag_operation_host::current().run_task(task, tag_operation_options(0), owner, "Updating Files");
        // Nothing is made within the caller's handler.
        CHECK(task->starts == 0);
        CHECK(owned_dialog(owner) == nullptr);
        if (c.owner_goes) DestroyWindow(owner);
        CHECK(gui_test::pump_until([&] { return task->dones > 0; }));
        gui_test::pump_for(0.1);
        CHECK(task->dones == 1);
        if (c.owner_goes) {
            CHECK(task->starts == 0);
            CHECK_FALSE(task->ran);
            CHECK(task->aborted);
        } else {
            // The window was made on that turn, and the task ran through it.
            CHECK(task->starts == 1);
            CHECK(task->start_window != nullptr);
            CHECK(task->ran);
            CHECK_FALSE(task->aborted);
            CHECK(gui_test::pump_until([&] { return !IsWindow(task->start_window); }));
            DestroyWindow(owner);
        }
    }
}

TEST_CASE("properties dialog: while another modal window is up, closing asks nothing, keeps the edits and brings that window up") {
    properties_fixture fixture;
    open_events& events = fixture.events;
    HWND dialog = fixture.open_a(1);
    HWND apply = GetDlgItem(dialog, IDC_PROPERTIES_APPLY);
    HWND list = GetDlgItem(dialog, IDC_PROPERTIES_METADATA);
    REQUIRE(list);
    // The Title row (the second) shows the file's title; Delete empties it, an edit kept only in the dialog.
    auto title_cell = [&] {
        kpl::utf8_string_pow2 text;
        listview_get_item_text(list, 1, 1, text);
        return std::string(text.c_str());
    };
    REQUIRE(title_cell() == "a #0");
    listview_select_single(list, 1);
    SendMessageW(list, WM_KEYDOWN, VK_DELETE, 0);
    REQUIRE(gui_test::pump_until([&] { return title_cell().empty(); }));
    REQUIRE(IsWindowEnabled(apply));

    HWND other = CreateWindowExW(0, L"STATIC", L"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    REQUIRE(other);
    SetActiveWindow(dialog);
    g_questions = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, &answer_question);
    {
        modal_scope scope(other);
        REQUIRE_FALSE(modal_ui_allowed());
        for (UINT message : {UINT(WM_COMMAND), UINT(WM_CLOSE)}) {
            CAPTURE(message);
            SetActiveWindow(dialog);
            if (message == WM_COMMAND)
                SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            else
                PostMessageW(dialog, WM_CLOSE, 0, 0);
            gui_test::pump_for(0.5);
            CHECK(g_questions == 0);
            CHECK(IsWindow(dialog));
            CHECK(events.closed == 0);
            CHECK(IsWindowEnabled(apply));
            CHECK(title_cell().empty());
            CHECK(GetActiveWindow() == other);
        }
    }
    // Once the other window has gone, closing asks again (answered Cancel here: the dialog stays).
    DestroyWindow(other);
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    gui_test::pump_for(0.3);
    KillTimer(nullptr, timer);
    CHECK(g_questions == 1);
    CHECK(IsWindow(dialog));
    fixture.close(dialog);
}

TEST_CASE("properties dialog: after a write that failed on one file, Cancel asks to save the edit, as the reload does not close it") {
    // Three files, the second spoiled after the dialog opened (it can no longer be opened; or it takes the
    // write and cannot be read again after it), a title edited, OK: one report, the others written, the
    // dialog stays with the edit. Cancel then asks the question (answered Cancel: the dialog stays, the edit
    // kept).
    for (const bool written : {false, true}) {
        CAPTURE(written);
        properties_fixture fixture;
        tag_fakes::add("fake://b", {0});
        tag_fakes::add("fake://c", {0});
        HWND dialog = fixture.open({tag_fakes::handle("fake://a"), tag_fakes::handle("fake://b"), tag_fakes::handle("fake://c")}, 1);
        HWND list = GetDlgItem(dialog, IDC_PROPERTIES_METADATA);
        REQUIRE(list);
        auto title_cell = [&] {
            kpl::utf8_string_pow2 text;
            listview_get_item_text(list, 1, 1, text);
            return std::string(text.c_str());
        };
        listview_select_single(list, 1);
        SendMessageW(list, WM_KEYDOWN, VK_DELETE, 0);
        REQUIRE(gui_test::pump_until([&] { return title_cell().empty(); }));
        if (written) {
            tag_fakes::get("fake://b").read_after_commit_fails = true;
        } else {
            tag_fakes::get("fake://b").open_denied = true;
        }

        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        REQUIRE(gui_test::pump_until([&] { return !fixture.host.reports.empty() && IsWindowEnabled(dialog); }));
        gui_test::pump_for(0.3);
        CHECK(fixture.host.reports.size() == 1);
        CHECK(tag_fakes::get("fake://a").commits == 1);
        CHECK(tag_fakes::get("fake://c").commits == 1);
        CHECK(tag_fakes::get("fake://b").commits == (written ? 1 : 0));
        REQUIRE(IsWindow(dialog));
        CHECK(title_cell().empty());

        g_questions = 0;
        const UINT_PTR timer = SetTimer(nullptr, 0, 200, &answer_question);
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        gui_test::pump_until([&] { return g_questions > 0 || !IsWindow(dialog); }, 5.0);
        gui_test::pump_for(0.3);
        KillTimer(nullptr, timer);
        CHECK(g_questions == 1);
        REQUIRE(IsWindow(dialog));
        CHECK(fixture.events.closed == 0);
        CHECK(title_cell().empty());
        fixture.close(dialog);
    }
}

TEST_CASE("auto-fill: values longer than a list cell holds reach the field list whole, also after Auto-capitalize") {
    dialog_fixture fixture;
    std::string words;
    for (int i = 0; i < 12000; ++i) words += "hello ";
    std::string capitalized;
    for (int i = 0; i < 12000; ++i) capitalized += "Hello ";
    const std::string value = words + "end", expected_caps = capitalized + "End";
    REQUIRE(value.size() > 70000);

    struct {
        const char* name;
        bool capitalize;
        const std::string& expected;
    } const cases[] = {
        {"as matched", false, value},
        {"after Auto-capitalize", true, expected_caps},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        REQUIRE(clipboard_set_text(value.c_str()));
        const properties_field_info info("COMMENT", "ARTIST;GENRE");
        auto fields = std::make_shared<properties_field_list>();
        fields->emplace_back("TITLE", 1);
        int result = 0;
        open_autofill_dialog(fixture.main, {"C:\\music\\a.flac"}, fields, info, [&](int code) { result = code; });
        HWND dialog = owned_dialog(fixture.main);
        REQUIRE(dialog);
        // Source: the clipboard; pattern: the whole line is the title.
        HWND source = GetDlgItem(dialog, IDC_AUTOFILL_SOURCE);
        SendMessageW(source, CB_SETCURSEL, 1, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_AUTOFILL_SOURCE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(source));
        SetWindowTextW(GetDlgItem(dialog, IDC_AUTOFILL_PATTERN), L"%title%");
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_AUTOFILL_PATTERN, CBN_EDITCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_AUTOFILL_PATTERN)));
        if (c.capitalize) SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_AUTOFILL_AUTOCAPS, BN_CLICKED), 0);
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        REQUIRE(gui_test::pump_until([&] { return !IsWindow(dialog); }));
        CHECK(result == 1);
        REQUIRE(fields->size() == 1);
        const properties_value_list* values = (*fields)[0].find_values(0);
        REQUIRE(values);
        REQUIRE(values->size() == 1);
        CHECK(values->front().size() == c.expected.size());
        CHECK(values->front() == c.expected);
    }
}

TEST_CASE("properties dialog: a track selected twice is listed once") {
    properties_fixture fixture;
    tag_fakes::add("fake://b", {0});

    const track_handle_ref a = tag_fakes::handle("fake://a"), b = tag_fakes::handle("fake://b");
    struct {
        std::vector<track_handle_ref> tracks;
        const char* caption;
    } const cases[] = {
        {{a, a}, "Properties - a #0"},
        {{a, b, a, b}, "Properties (2 items) - \"a #0\", \"b #0\""},
    };
    for (const auto& c : cases) {
        CAPTURE(c.caption);
        HWND dialog = fixture.open(c.tracks, 1);
        CHECK(fixture.events.last_caption == c.caption);
        fixture.close(dialog);
    }
}

TEST_CASE("properties dialog: the widths of both lists' columns are kept under their own settings") {
    properties_fixture fixture;
    open_events& events = fixture.events;
    HWND dialog = fixture.open_a(1);
    struct {
        int list, column, width;
        kpl::guid setting;
    } const columns[] = {
        {IDC_PROPERTIES_METADATA, 0, 101, {0x783995B3, 0x6E3F, 0x4E7F, {0xBB, 0x3E, 0x8D, 0x20, 0x70, 0xDC, 0xA9, 0x79}}},
        {IDC_PROPERTIES_METADATA, 1, 102, {0x634E853D, 0x60B8, 0x4A4D, {0x9F, 0xCC, 0xA4, 0x8C, 0xF6, 0x7A, 0x15, 0x14}}},
        {IDC_PROPERTIES_DETAILS, 0, 103, {0x91366412, 0x7D62, 0x43D3, {0x8B, 0x32, 0xB9, 0x99, 0x30, 0xDB, 0x3B, 0xC5}}},
        {IDC_PROPERTIES_DETAILS, 1, 104, {0x98A89E74, 0x9D81, 0x4A1C, {0xB4, 0x2C, 0xFE, 0x0D, 0x05, 0xAF, 0x57, 0x42}}},
    };
    for (const auto& c : columns) SendMessageW(GetDlgItem(dialog, c.list), LVM_SETCOLUMNWIDTH, c.column, c.width);
    fixture.close(dialog);
    auto check_stored = [&] {
        for (const auto& c : columns) {
            CAPTURE(c.width);
            config_variable* setting = nullptr;
            for (config_variable* each = config_variable_lists().read_head; each; each = each->next_read())
                if (each->read_guid() == c.setting) setting = each;
            REQUIRE(setting);
            memory_sink stored;
            setting->get_data(stored, abort_never);
            REQUIRE(stored.size() == 4);
            int32_t width = 0;
            std::memcpy(&width, stored.data(), 4);
            CHECK(width == c.width);
        }
    };
    check_stored();

    // A dialog closed while it is still being made (its window there, hidden, before its lists' columns):
    // the widths stored before stay, and it reports its end without having opened.
    open_properties_dialog({tag_fakes::handle("fake://a")}, 1);
    HWND early = nullptr;
    const DWORD start = GetTickCount();
    while (!early && GetTickCount() - start < 10000) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            early = owned_dialog(fixture.main);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    REQUIRE(early);
    CHECK_FALSE(IsWindowVisible(early));
    CHECK(events.opened == 1);
    DestroyWindow(early);
    CHECK(gui_test::pump_until([&] { return events.closed == 2; }));
    gui_test::pump_for(0.2);
    CHECK(events.opened == 1);
    check_stored();
}

// Where a control sits against the dialog's client area: its left, top, and its right and bottom edges'
// distances from the client's right and bottom.
RECT client_offsets(HWND dialog, int id) {
    RECT client, r;
    GetClientRect(dialog, &client);
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return RECT{r.left, r.top, client.right - r.right, client.bottom - r.bottom};
}

TEST_CASE("properties dialog: its buttons, made after its template, stand in the template's order and places and work") {
    properties_fixture fixture;
    HWND dialog = fixture.open_a(0);
    const struct {
        int id;
        const char* text;
        int left_du;  // OK, Cancel and Apply move with the right edge: their distances from each other hold
        bool enabled;
    } buttons[] = {{IDOK, "OK", 138, true}, {IDCANCEL, "Cancel", 192, true}, {IDC_PROPERTIES_APPLY, "Apply", 246, false},
                   {IDC_PROPERTIES_TOOLS, "Tools", 4, true}};
    // Tab order: the tab's next windows are the buttons in the template's order.
    HWND next = GetDlgItem(dialog, IDC_PROPERTIES_TAB);
    REQUIRE(next);
    const RECT ok = client_offsets(dialog, IDOK);
    for (const auto& b : buttons) {
        CAPTURE(b.text);
        next = GetWindow(next, GW_HWNDNEXT);
        REQUIRE(next);
        CHECK(GetDlgCtrlID(next) == b.id);
        kpl::utf8_string_pow2 text;
        window_get_text(next, text);
        CHECK(std::string(text.c_str()) == b.text);
        CHECK((IsWindowEnabled(next) != FALSE) == b.enabled);
        CHECK(IsWindowVisible(next));
        CHECK((GetWindowLongW(next, GWL_STYLE) & WS_TABSTOP) != 0);
        const RECT placed = client_offsets(dialog, b.id);
        CHECK(placed.top == ok.top);
        RECT expected = {b.left_du, 0, 138, 0};
        MapDialogRect(dialog, &expected);
        if (b.id == IDC_PROPERTIES_TOOLS) {
            CHECK(placed.left == expected.left);
        } else {
            CHECK(placed.left - ok.left == expected.left - expected.right);
        }
    }
    CHECK(SendMessageW(dialog, DM_GETDEFID, 0, 0) == MAKELRESULT(IDOK, DC_HASDEFID));
    // Cancel closes the dialog.
    SendDlgItemMessageW(dialog, IDCANCEL, BM_CLICK, 0, 0);
    CHECK(gui_test::pump_until([&] { return fixture.events.closed == 1; }));
    CHECK_FALSE(IsWindow(dialog));
}

TEST_CASE("properties dialog: its controls follow its size, also when it opens at the size it was closed at") {
    properties_fixture fixture;
    // Stretched with the dialog: the tab and the list; moved with its bottom-right corner: OK, Cancel, Apply.
    const int ids[] = {IDC_PROPERTIES_TAB, IDC_PROPERTIES_METADATA, IDOK, IDCANCEL, IDC_PROPERTIES_APPLY};
    HWND dialog = fixture.open_a(0);
    RECT outer;
    GetWindowRect(dialog, &outer);
    std::vector<RECT> made;
    std::vector<SIZE> sizes;
    for (int id : ids) {
        made.push_back(client_offsets(dialog, id));
        RECT r;
        GetWindowRect(GetDlgItem(dialog, id), &r);
        sizes.push_back(SIZE{r.right - r.left, r.bottom - r.top});
    }
    // A stretched control keeps its distance from every edge; a moved one its distances from the right and
    // bottom edges and its size.
    auto check_placed = [&](HWND shown) {
        for (size_t i = 0; i < made.size(); ++i) {
            CAPTURE(ids[i]);
            const RECT now = client_offsets(shown, ids[i]);
            CHECK(now.right == made[i].right);
            CHECK(now.bottom == made[i].bottom);
            if (i < 2) {
                CHECK(now.left == made[i].left);
                CHECK(now.top == made[i].top);
            } else {
                RECT r;
                GetWindowRect(GetDlgItem(shown, ids[i]), &r);
                CHECK(r.right - r.left == sizes[i].cx);
                CHECK(r.bottom - r.top == sizes[i].cy);
            }
        }
    };
    const int grow_x = 120, grow_y = 80;
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left + grow_x, outer.bottom - outer.top + grow_y,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    check_placed(dialog);  // each control as far from the grown edges as it was
    fixture.close(dialog);

    // Opened again at the size it was closed at: its controls fit that size at once.
    dialog = fixture.open_a(0);
    RECT again;
    GetWindowRect(dialog, &again);
    CHECK(again.right - again.left == outer.right - outer.left + grow_x);
    check_placed(dialog);
    // Back to its first size, which the next dialog opens at.
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    check_placed(dialog);
    fixture.close(dialog);
}

TEST_CASE("field editors: a cell only visited, or a text typed back, leaves every track's values as they were") {
    dialog_fixture fixture;
    const properties_field_info info("COMMENT", "ARTIST;GENRE");
    // Title (one value per track) holds two values on the first track; Artist (several values per track)
    // holds "AC;DC" as one value on the second.
    auto title = [] {
        properties_field_model record("TITLE", 2);
        record.set_values(0, {"x", "y"});
        record.set_single_value(1, "z");
        return record;
    };
    auto artist = [] {
        properties_field_model record("ARTIST", 2);
        record.set_single_value(0, "A");
        record.set_single_value(1, "AC;DC");
        return record;
    };
    auto same = [](const properties_field_model& a, const properties_field_model& b) { return a.entries() == b.entries(); };
    // Typing: the whole text replaced as a user's edit (a multi-line box does not report a WM_SETTEXT).
    auto type_over = [](HWND edit, const wchar_t* text) {
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text));
    };
    int result = 0;
    auto done = [&](int code) { result = code; };
    auto finish = [&](HWND dialog) {
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        REQUIRE(gui_test::pump_until([&] { return !IsWindow(dialog); }));
    };

    SUBCASE("Editing Field, Individual values: a value cell opened, then the other tab (Ctrl+Tab) and OK") {
        for (const properties_field_model& original : {title(), artist()}) {
            CAPTURE(original.name());
            auto record = std::make_shared<properties_field_model>(original);
            result = 0;
            open_field_edit_dialog(fixture.main, done, record, false, {}, info, {"a", "b"}, 2);
            HWND dialog = owned_dialog(fixture.main);
            REQUIRE(dialog);
            for (int row : {0, 1}) {
                PostMessageW(dialog, WM_APP, static_cast<WPARAM>(row), 0);
                REQUIRE(gui_test::pump_until([&] { return GetFocus() && GetDlgCtrlID(GetFocus()) == in_place_edit::edit_id; }));
                SendMessageW(dialog, WM_COMMAND, ID_PROPERTIES_NEXT_TAB, 0);  // to Single value
                SendMessageW(dialog, WM_COMMAND, ID_PROPERTIES_NEXT_TAB, 0);  // and back
                gui_test::pump_for(0.05);
            }
            finish(dialog);
            CHECK(result == 2);
            CHECK(same(*record, original));
        }
    }
    SUBCASE("Editing Values: OK while a value cell is open") {
        auto records = std::make_shared<properties_field_list>(properties_field_list{title(), artist()});
        const properties_field_list original = *records;
        result = 0;
        open_table_edit_dialog(records, fixture.main, done, info, {"a", "b"});
        HWND dialog = owned_dialog(fixture.main);
        REQUIRE(dialog);
        PostMessageW(dialog, WM_APP, 1, 1);  // the second track's artist
        REQUIRE(gui_test::pump_until([&] { return GetFocus() && GetDlgCtrlID(GetFocus()) == in_place_edit::edit_id; }));
        finish(dialog);
        CHECK(result == 2);
        REQUIRE(records->size() == 2);
        CHECK(same((*records)[0], original[0]));
        CHECK(same((*records)[1], original[1]));
    }
    SUBCASE("Editing Field, Single value: typed on and erased over differing values; one track: typed back") {
        for (const properties_field_model& original : {title(), artist()}) {
            CAPTURE(original.name());
            auto record = std::make_shared<properties_field_model>(original);
            open_field_edit_dialog(fixture.main, done, record, false, {}, info, {"a", "b"}, 2);
            HWND dialog = owned_dialog(fixture.main);
            REQUIRE(dialog);
            SendMessageW(dialog, WM_COMMAND, ID_PROPERTIES_NEXT_TAB, 0);
            HWND single = GetDlgItem(dialog, IDC_FIELD_SINGLE);
            SetFocus(single);
            type_over(single, L"typed");
            CHECK_FALSE(same(*record, original));
            type_over(single, L"");
            finish(dialog);
            CHECK(same(*record, original));
        }
        properties_field_model one("ARTIST", 1);
        one.set_single_value(0, "AC;DC");
        auto record = std::make_shared<properties_field_model>(one);
        open_field_edit_dialog(fixture.main, done, record, false, {}, info, {"a"}, 1);
        HWND dialog = owned_dialog(fixture.main);
        REQUIRE(dialog);
        HWND value = GetDlgItem(dialog, IDC_FIELD_VALUE);
        type_over(value, L"AC;DC and more");
        type_over(value, L"AC;DC");
        finish(dialog);
        CHECK(result == 1);  // typed on: taken, with the values as they were
        CHECK(same(*record, one));
    }
}
