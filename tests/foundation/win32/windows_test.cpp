// Modal scopes, message boxes, window texts, menus, shortcut keys and the clipboard (they need a display).
#include <doctest/doctest.h>

#include <windows.h>

#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/tasks/thread.h"
#include "foundation/win32/clipboard.h"
#include "foundation/win32/hotkeys.h"
#include "foundation/win32/menus.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/window_text.h"

namespace {

// A top-level window with a child, destroyed at the end of the test.
struct test_windows {
    HWND top = nullptr;
    HWND child = nullptr;
    HWND grandchild = nullptr;
    // Three levels, so that climbing from grandchild to top takes two steps. The STATIC class
    // comes with Windows and needs no registration, and the windows are made without WS_VISIBLE,
    // so none is shown.
    test_windows() {
        top = CreateWindowExW(0, L"STATIC", L"top", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                              nullptr);
        child = CreateWindowExW(0, L"STATIC", L"child", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
        grandchild =
            CreateWindowExW(0, L"STATIC", L"grandchild", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
    }
    ~test_windows() { DestroyWindow(top); }
};

// Runs a function on another thread and waits for it.
template <class F>
void on_other_thread(F f) {
    struct runner : kpl::thread {
        F& f;
        explicit runner(F& f) : f(f) {}
        void body() override { f(); }
        // Waits in case an exception skipped the explicit wait below; in the normal course this is
        // the second call, so wait_and_close has to stand being repeated.
        ~runner() { wait_and_close(); }
    } r(f);
    r.start();
    r.wait_and_close();
}

}  // namespace

TEST_CASE("window_top_level climbs child windows only") {
    test_windows w;
    REQUIRE(w.grandchild != nullptr);
    CHECK(window_top_level(nullptr) == nullptr);
    CHECK(window_top_level(w.top) == w.top);
    CHECK(window_top_level(w.child) == w.top);
    CHECK(window_top_level(w.grandchild) == w.top);
}

TEST_CASE("modal scopes nest, and belong to the main thread") {
    test_windows w;
    CHECK(is_main_thread());
    CHECK(modal_scope::can_start());
    CHECK_FALSE(modal_scope::is_active());
    {
        // While a scope is entered, can_start and modal_ui_allowed answer false, yet the inner
        // scope below still enters. The answers are for callers that ask before opening something
        // modal; they do not stop nesting.
        modal_scope outer(w.top);
        CHECK_FALSE(modal_scope::can_start());
        CHECK_FALSE(modal_ui_allowed());
        CHECK(modal_scope::active_window() == w.top);
        outer.enter(w.child);  // already entered: nothing changes
        CHECK(modal_scope::active_window() == w.top);
        {
            // Entering puts w.child in the place of w.top and leaving puts w.top back, so the
            // scopes behave like a stack.
            modal_scope inner(w.child);
            CHECK(modal_scope::active_window() == w.child);
            inner.leave();
            CHECK(modal_scope::active_window() == w.top);
            // If this were not ignored, a second leave would take away the outer scope's record.
            // The destructor comes as one more leave and must not do so either.
            inner.leave();  // not entered any more: nothing
            CHECK(modal_scope::active_window() == w.top);
        }
        CHECK(modal_scope::active_window() == w.top);
        modal_scope::bring_to_front();  // activates the registered window; must simply work
    }
    CHECK(modal_scope::can_start());
    CHECK(modal_scope::active_window() == nullptr);
    modal_scope::bring_to_front();  // nothing registered: nothing happens

    CHECK(modal_ui_allowed());
    // They start as true, so the false answers checked below prove that the other thread really
    // wrote them.
    bool other_is_main = true, other_can_start = true, other_allowed = true;
    // The lambda only stores its answers; they are checked after the thread has ended, so the
    // captured locals are still alive and no two threads use them at once.
    on_other_thread([&] {
        other_is_main = is_main_thread();
        other_can_start = modal_scope::can_start();
        other_allowed = modal_ui_allowed();
        modal_scope elsewhere(w.top);  // off the main thread the record is not touched
    });
    CHECK_FALSE(other_is_main);
    CHECK_FALSE(other_can_start);
    CHECK_FALSE(other_allowed);
    CHECK(modal_scope::can_start());
    CHECK(modal_scope::active_window() == nullptr);
}

namespace {

// Answers a message box without showing one: each call is recorded, and answer is returned
// whatever buttons were asked for.
struct windows_answering_host : message_box_host {
    int answer = IDNO;
    std::vector<kpl::utf8_string_tight> texts, captions;
    std::vector<UINT> types;
    std::vector<HWND> parents;
    bool could_start_inside = true;
    HWND active_inside = nullptr;
    unsigned text_id = 0;
    int show(HWND parent, const win_string_param& text, const win_string_param& caption, UINT type) override {
        parents.push_back(parent);
        // A null pointer, as for an id or a missing caption, is stored as an empty text, so each
        // call adds one entry to each list and equal positions belong together.
        texts.push_back(text.utf8() ? text.utf8() : "");
        captions.push_back(caption.utf8() ? caption.utf8() : "");
        text_id = text.id();
        types.push_back(type);
        // Asked during the call, because message_box has left its scope again by the time it
        // returns.
        could_start_inside = modal_scope::can_start();
        active_inside = modal_scope::active_window();
        return answer;
    }
};

}  // namespace

TEST_CASE("message boxes go through the host inside a modal scope for their owner") {
    test_windows w;
    windows_answering_host host;
    {
        message_box_host_override use(host);
        host.answer = IDYES;
        CHECK(message_box(w.top, "Error reading configuration file.\nContinue?", "Vorn", MB_YESNO) == IDYES);
        CHECK_FALSE(host.could_start_inside);
        CHECK(host.active_inside == w.top);
        CHECK(modal_scope::can_start());  // left again afterwards

        host.answer = IDCANCEL;
        CHECK(message_box(nullptr, "Ärger – ünïcödé", nullptr, MB_OKCANCEL | MB_ICONERROR) == IDCANCEL);
        // Windows would answer IDOK for a box that has only an OK button; IDCANCEL shows that the
        // host's answer is passed on as it is.
        CHECK(message_box(w.top, win_string_param::from_id(123), "caption", MB_OK) == IDCANCEL);
        CHECK(host.text_id == 123);
    }
    REQUIRE(host.texts.size() == 3);
    CHECK(host.texts[0] == "Error reading configuration file.\nContinue?");
    CHECK(host.captions[0] == "Vorn");
    CHECK(host.types[0] == UINT(MB_YESNO));
    CHECK(host.texts[1] == "Ärger – ünïcödé");
    CHECK(host.captions[1] == "");
    CHECK(host.parents[1] == nullptr);
    CHECK(host.types[1] == UINT(MB_OKCANCEL | MB_ICONERROR));
    CHECK(host.texts[2] == "");  // an id, not a text
}

TEST_CASE("window texts round-trip as UTF-8") {
    test_windows w;
    kpl::utf8_string_pow2 text("old");
    CHECK(window_set_text(w.top, "Größe – 大小"));
    CHECK(window_get_text(w.top, text));
    CHECK(text == "Größe – 大小");
    // An empty title counts as success. Windows gives a length of 0 for an empty text as well as
    // for a failure, so the two have to be told apart.
    CHECK(window_set_text(w.top, ""));
    CHECK(window_get_text(w.top, text));
    CHECK(text == "");
    // Takes 3 of the 6 characters, so the count decides the length and not the terminating zero.
    CHECK(window_set_text_wide(w.top, "abcdef", 3));
    CHECK(window_get_text(w.top, text));
    CHECK(text == "abc");

    const int id = GetDlgCtrlID(w.child);
    SetWindowLongPtrW(w.child, GWLP_ID, 1234);
    CHECK(dialog_item_set_text(w.top, 1234, "élan"));
    CHECK(dialog_item_get_text(w.top, 1234, text));
    CHECK(text == "élan");
    SetWindowLongPtrW(w.child, GWLP_ID, id);

    send_message_text(w.top, WM_SETTEXT, 0, "über");
    CHECK(window_get_text(w.top, text));
    CHECK(text == "über");
}

namespace {

// A menu-node tree for the builder.
struct node : menu_node {
    unsigned k;
    const char* name;
    unsigned flags;
    // Offset from the first command id given to the builder; -1 marks an entry without a command.
    int index;
    bool state;
    // Children are held by value, so add copies a node with the subtree it has at that moment.
    // Fill a popup before adding it: what is added to the original later does not reach the copy.
    // Pointers from child may dangle after another add.
    std::vector<node> children;
    node(unsigned k, const char* name, unsigned flags = 0, int index = -1, bool state = false)
        : k(k), name(name), flags(flags), index(index), state(state) {}
    node& add(node n) {
        children.push_back(n);
        return *this;
    }
    unsigned kind() const override { return k; }
    void get_name(kpl::utf8_string& out) const override { out = name; }
    unsigned display_flags() const override { return flags; }
    int command_index() const override { return index; }
    size_t child_count() const override { return children.size(); }
    const menu_node* child(size_t i) const override { return i < children.size() ? &children[i] : nullptr; }
    bool query_state() const override { return state; }
};

node popup(const char* name, unsigned flags = 0) { return node(menu_node::kind_popup, name, flags); }
node command(const char* name, int index, unsigned flags = 0, bool state = false) {
    return node(menu_node::kind_command, name, flags, index, state);
}
node separator() { return node(menu_node::kind_separator, ""); }

kpl::utf8_string_pow2 windows_item_text(HMENU menu, UINT position) {
    wchar_t buffer[256] = {};
    GetMenuStringW(menu, position, buffer, 256, MF_BYPOSITION);
    return utf16_to_utf8_string(buffer);
}

}  // namespace

TEST_CASE("menu trees become Windows menus") {
    node root = popup("Root");
    root.add(command("Show in Explorer", 0))
        .add(command("Rock & Roll", 1, menu_node::flag_checked))
        .add(separator())
        .add(command("Disabled", 2, menu_node::flag_disabled | menu_node::flag_grayed))
        .add(command("Radio", 3, menu_node::flag_radio | menu_node::flag_checked))
        .add(popup("Tagging").add(command("Edit", 4)).add(command("Beyond the limit", 5)))
        .add(command("No index", -1));

    HMENU menu = CreatePopupMenu();
    // An item's id is 100 plus its command index, and only indexes below the limit of 5 are added:
    // index 4 becomes 104, index 5 is dropped. The limit holds inside submenus too and counts
    // indexes, not items.
    menu_tree_builder::append_popup(menu, root, 100, 5);
    REQUIRE(GetMenuItemCount(menu) == 6);  // "No index" is left out

    CHECK(GetMenuItemID(menu, 0) == 100);
    CHECK(windows_item_text(menu, 0) == "Show in Explorer");
    CHECK(GetMenuItemID(menu, 1) == 101);
    CHECK(windows_item_text(menu, 1) == "Rock && Roll");  // shows one '&' instead of underlining
    CHECK((GetMenuState(menu, 1, MF_BYPOSITION) & MF_CHECKED) != 0);
    CHECK((menu_get_item_type(menu, 2) & MFT_SEPARATOR) != 0);
    const UINT disabled = GetMenuState(menu, 3, MF_BYPOSITION);
    CHECK((disabled & MF_GRAYED) != 0);
    CHECK((disabled & MF_DISABLED) != 0);
    CHECK(GetMenuItemID(menu, 4) == 103);
    CHECK((menu_get_item_type(menu, 4) & MFT_RADIOCHECK) != 0);  // the radio mark, not a plain check
    CHECK((GetMenuState(menu, 4, MF_BYPOSITION) & MF_CHECKED) != 0);

    HMENU sub = GetSubMenu(menu, 5);
    REQUIRE(sub != nullptr);
    CHECK(windows_item_text(menu, 5) == "Tagging");
    CHECK(GetMenuItemCount(sub) == 1);  // index 5 under a limit of 5 is not added
    CHECK(GetMenuItemID(sub, 0) == 104);
    DestroyMenu(menu);

    SUBCASE("a negative limit means no limit") {
        HMENU all = CreatePopupMenu();
        // With the first id 1 and no limit, index 5 becomes id 6 and both entries of the submenu
        // remain.
        menu_tree_builder::append_popup(all, root, 1, -1);
        HMENU tagging = GetSubMenu(all, 5);
        CHECK(GetMenuItemCount(tagging) == 2);
        CHECK(GetMenuItemID(tagging, 1) == 6);
        DestroyMenu(all);
    }
    SUBCASE("the root must be a popup") {
        HMENU other = CreatePopupMenu();
        CHECK_THROWS_AS(menu_tree_builder::append_popup(other, command("x", 0), 1, -1), kpl::exception_invalid_params);
        DestroyMenu(other);
    }
}

TEST_CASE("menu flag mapping and node states") {
    // Flags are tried one by one and combined. Radio gives 0 even with checked, although the built
    // radio item in the test above is reported as checked: for radio items the mark does not come
    // from this mapping.
    struct {
        unsigned display;
        UINT menu;
    } const cases[] = {
        {0, 0},
        {menu_node::flag_checked, MF_CHECKED},
        {menu_node::flag_disabled, MF_DISABLED},
        {menu_node::flag_grayed, MF_GRAYED},
        {menu_node::flag_radio, 0},
        {menu_node::flag_radio | menu_node::flag_checked, 0},  // radio never sets the check
        {menu_node::flag_checked | menu_node::flag_disabled | menu_node::flag_grayed,
         MF_CHECKED | MF_DISABLED | MF_GRAYED},
    };
    for (const auto& c : cases) {
        CAPTURE(c.display);
        CHECK(menu_tree_builder::menu_flags(c.display) == c.menu);
    }
    node root = popup("r");
    root.add(command("a", 0, 0, true)).add(command("b", 1, 0, false));
    CHECK(menu_tree_builder::node_flag(root, 0));
    CHECK_FALSE(menu_tree_builder::node_flag(root, 1));
    CHECK_FALSE(menu_tree_builder::node_flag(root, 2));  // no such child

    HMENU menu = CreatePopupMenu();
    CHECK(menu_append(menu, MF_STRING, 7, "Ünïcode"));
    CHECK(windows_item_text(menu, 0) == "Ünïcode");
    CHECK(menu_get_item_type(menu, 0) == MFT_STRING);
    // MFT_STRING is 0 as well, so this answer alone does not tell a missing item from a text item.
    CHECK(menu_get_item_type(menu, 9) == 0);  // no such item
    DestroyMenu(menu);
}

namespace {

struct recording_handler : hotkey_handler {
    std::vector<uint32_t> codes;
    bool consume = true;
    bool process_key(uint32_t code) override {
        codes.push_back(code);
        return consume;
    }
};

// Sets the calling thread's view of the modifier keys (up to two; 0 ends the list).
void hold_keys(int first = 0, int second = 0) {
    BYTE state[256] = {};
    // The high bit of a key's byte means that it is down. The other bytes stay 0, so each call
    // replaces the earlier state.
    for (int key : {first, second})
        if (key != 0) state[key] = 0x80;
    SetKeyboardState(state);
}

}  // namespace

namespace {

// The owner of a tracked menu: whether the menu's window showed when the message another thread sent it was
// answered, and when the menu's loop waited; the menu ends then.
struct menu_owner_record {
    bool answered = false;
    bool shown_at_answer = false;
    bool idle = false;
    bool shown_at_idle = false;
};
// Global because a window procedure gets no object of the test's. Windows calls it on the thread
// that made the window, even for messages sent from another thread, so no lock is needed.
menu_owner_record g_menu_owner;

BOOL CALLBACK find_shown_menu(HWND window, LPARAM found) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // #32768 is the system's class for menu windows. The flag is only ever set, so later windows
    // in the enumeration cannot undo it.
    if (lstrcmpW(name, L"#32768") == 0 && IsWindowVisible(window)) *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

bool menu_window_shown() {
    bool found = false;
    // Looks at this thread's windows only, so a menu open in another program does not count.
    EnumThreadWindows(GetCurrentThreadId(), &find_shown_menu, reinterpret_cast<LPARAM>(&found));
    return found;
}

LRESULT CALLBACK menu_owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP) {
        g_menu_owner.answered = true;
        // Sampled while the message is being handled: what counts is whether the menu showed at
        // that moment, not at the end. The answer 1 goes back to the sender and differs from its
        // initial 0.
        g_menu_owner.shown_at_answer = menu_window_shown();
        return 1;
    }
    // A menu's loop sends this to the owner when it has no more messages waiting. The window's
    // state is noted before EndMenu closes the menu, and only the first time, since a later one
    // may find it closing already.
    if (message == WM_ENTERIDLE) {
        if (!g_menu_owner.idle) g_menu_owner.shown_at_idle = menu_window_shown();
        g_menu_owner.idle = true;
        EndMenu();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// A message another program sends while a menu opens waits for the menu's making only up to its window's
// next step, not until the menu's loop takes messages (the window made and shown by then).
TEST_CASE("a tracked menu answers sent messages while its window is made") {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &menu_owner_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"menu_owner_test";
    RegisterClassW(&window_class);
    HWND owner = CreateWindowExW(0, L"menu_owner_test", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    REQUIRE(owner != nullptr);
    ShowWindow(owner, SW_SHOW);
    SetForegroundWindow(owner);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"One");
    AppendMenuW(menu, MF_STRING, 2, L"Two");
    g_menu_owner = menu_owner_record();

    struct sender : kpl::thread {
        HWND to;
        LRESULT answer = 0;
        explicit sender(HWND to) : to(to) {}
        void body() override {
            DWORD_PTR result = 0;
            // The time limit keeps the thread from waiting forever; if it runs out, answer stays 0
            // and the check for 1 fails.
            if (SendMessageTimeoutW(to, WM_APP, 0, 0, SMTO_NORMAL, 60000, &result)) answer = LRESULT(result);
        }
        ~sender() { wait_and_close(); }
    } other(owner);
    other.start();
    // The message waits in the queue before the menu opens (the clock is a hang guard only).
    bool pending = false;
    // GetQueueStatus reports the waiting message without delivering it, and Sleep does not deliver
    // it either. A PeekMessage here would let the window answer before the menu opens, and the
    // test would prove nothing.
    for (int i = 0; i < 20000 && !pending; ++i) {
        pending = (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0;
        if (!pending) Sleep(1);
    }
    REQUIRE(pending);
    // TPM_RETURNCMD makes the chosen id the result. The menu is ended from WM_ENTERIDLE without a
    // choice, hence 0.
    const UINT chosen = menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY, 10, 10, owner);
    other.wait_and_close();
    CHECK(chosen == 0);
    CHECK(other.answer == 1);
    CHECK(g_menu_owner.answered);
    CHECK_FALSE(g_menu_owner.shown_at_answer);
    CHECK(g_menu_owner.idle);
    CHECK(g_menu_owner.shown_at_idle);
    DestroyMenu(menu);
    DestroyWindow(owner);
}

TEST_CASE("key messages become shortcut codes with the right modifier bits") {
    struct {
        unsigned state;
        uint32_t bits;
    } const mapping[] = {
        {0, 0},
        {modifier_state_alt, shortcut_alt},
        {modifier_state_ctrl, shortcut_ctrl},
        {modifier_state_shift, shortcut_shift},
        {modifier_state_win, shortcut_win},
        {modifier_state_ctrl | modifier_state_shift, shortcut_ctrl | shortcut_shift},
        {modifier_state_alt | modifier_state_ctrl | modifier_state_shift | modifier_state_win, 0xF00},
    };
    for (const auto& m : mapping) {
        CAPTURE(m.state);
        CHECK(shortcut_modifiers(m.state) == m.bits);
    }

    test_windows w;
    struct {
        const char* name;
        int held[2];
        WPARAM key;
        // The low byte is the virtual key and the bits above it are the modifiers: Ctrl+Shift+Left
        // is 0x200 + 0x100 + 0x25 = 0x325, Alt+Enter is 0x400 + 0x0D = 0x40D. Both Windows keys
        // give the same bit, 0x800.
        uint32_t code;
    } const presses[] = {
        {"Alt+Enter", {VK_MENU, 0}, VK_RETURN, 0x40D},
        {"Ctrl+P", {VK_CONTROL, 0}, 'P', 0x250},
        {"Shift+F5", {VK_SHIFT, 0}, VK_F5, 0x174},
        {"Ctrl+Shift+Left", {VK_CONTROL, VK_SHIFT}, VK_LEFT, 0x325},
        {"Win+X", {VK_LWIN, 0}, 'X', 0x858},
        {"right Win", {VK_RWIN, 0}, 'X', 0x858},
        {"plain Delete", {0, 0}, VK_DELETE, 0x2E},
    };
    for (const auto& p : presses) {
        CAPTURE(p.name);
        hold_keys(p.held[0], p.held[1]);
        recording_handler handler;
        MSG message = {};
        message.hwnd = w.grandchild;
        // Windows reports a key pressed with Alt as WM_SYSKEYDOWN, and Enter is the row that holds
        // Alt.
        message.message = p.key == VK_RETURN ? WM_SYSKEYDOWN : WM_KEYDOWN;
        message.wParam = p.key;
        CHECK(hotkey_from_key_message(message, handler, w.top));
        REQUIRE(handler.codes.size() == 1);
        CHECK(handler.codes[0] == p.code);
    }

    hold_keys(VK_CONTROL);
    recording_handler handler;
    MSG message = {};
    message.hwnd = w.child;
    message.message = WM_KEYDOWN;
    message.wParam = 'P';
    handler.consume = false;
    CHECK_FALSE(hotkey_from_key_message(message, handler, w.top));  // the handler's answer
    CHECK(handler.codes.size() == 1);
    handler.codes.clear();
    // The message's window climbs to w.top, which is not w.child, so the handler is not asked.
    CHECK_FALSE(hotkey_from_key_message(message, handler, w.child));  // aimed at another top-level window
    message.message = WM_KEYUP;
    CHECK_FALSE(hotkey_from_key_message(message, handler, w.top));
    message.message = WM_CHAR;
    CHECK_FALSE(hotkey_from_key_message(message, handler, w.top));
    CHECK(handler.codes.empty());  // never asked
    // The key state stays with the thread, so Ctrl must be released for the tests that follow.
    hold_keys();
    CHECK(keyboard_modifier_state() == 0);
}

TEST_CASE("key names") {
    kpl::utf8_string_pow2 name;
    // GetKeyNameText expects the scan code in bits 16 to 23, as in a key message's lParam, hence
    // the shift.
    const LONG scan_a = LONG(MapVirtualKeyW('A', 0)) << 16;
    CHECK(get_key_name_text(scan_a, name));
    CHECK(name == "A");
}

TEST_CASE("clipboard text round-trips") {
    // The empty text is a case of its own: it has to come back as a success with "" and not as a
    // clipboard without text.
    const char* const texts[] = {"plain", "Artist : Ånd\r\nTitle : 東京", ""};
    for (const char* text : texts) {
        CAPTURE(text);
        REQUIRE(clipboard_set_text(text));
        kpl::utf8_string_pow2 out("stale");
        CHECK(clipboard_get_text(out));
        CHECK(out == text);
    }
    // A clipboard without text answers false and leaves out alone.
    REQUIRE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    kpl::utf8_string_pow2 out("kept");
    CHECK_FALSE(clipboard_get_text(out));
    CHECK(out == "kept");
}
