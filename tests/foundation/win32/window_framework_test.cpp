// The window framework: objects bound through their thunks, class registration, subclassing that gives
// the window back, dialogs from templates (modal inside a modal scope, modeless in the dialog registry)
// and failures inside handlers that reach the caller instead of unwinding through the system.
#include <doctest/doctest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kpl/text_lookup.h"
#include "foundation/win32/app_event_listener.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/window_object.h"
#include "foundation/win32/window_text.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_dialog.h"

namespace {

// Records the messages it sees; handles WM_USER + 1 with the result 42.
class recording_window : public window_object {
public:
    std::vector<UINT> seen;
    int finals = 0;
    bool throw_on_create = false;

    // Returning true ends the dispatch with result as the answer; returning false leaves result
    // alone and lets the message go on to the class procedure. Each message is recorded before
    // anything else, so even the WM_CREATE that throws appears in seen.
    bool process_message(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) override {
        seen.push_back(message);
        if (message == WM_CREATE && throw_on_create) throw std::runtime_error("cannot create");
        if (message == WM_USER + 1) {
            result = 42;
            return true;
        }
        return false;
    }
    bool saw(UINT message) const {
        for (UINT m : seen)
            if (m == message) return true;
        return false;
    }

protected:
    // Counts the calls instead of setting a flag, so a test that expects exactly 1 also catches a
    // second notification for the same window.
    void on_final_message(HWND) override { ++finals; }
};

// The same recorder for a window that already exists. It claims WM_USER + 2 with the answer 7, and
// what it returns false for goes to the procedure that was there before.
class recording_subclass : public window_subclass {
public:
    std::vector<UINT> seen;
    int finals = 0;
    bool process_message(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) override {
        seen.push_back(message);
        if (message == WM_USER + 2) {
            result = 7;
            return true;
        }
        return false;
    }

protected:
    void on_final_message(HWND) override { ++finals; }
};

std::wstring class_name_of(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

std::string window_framework_text_of(HWND window) {
    kpl::utf8_string_pow2 text;
    window_get_text(window, text);
    return text.c_str();
}

}  // namespace

TEST_CASE("a window object gets its window's messages from the first to WM_NCDESTROY") {
    static window_class test_class;  // no name: "ATL:<address>"
    recording_window object;
    RECT where = {10, 10, 110, 60};
    HWND window = atl_window::create(&object, nullptr, &where, "framework", WS_OVERLAPPEDWINDOW, 0, 0, test_class);
    REQUIRE(window != nullptr);
    CHECK(object.handle() == window);
    CHECK(object.saw(WM_NCCREATE));
    CHECK(object.saw(WM_CREATE));
    CHECK(class_name_of(window).rfind(L"ATL:", 0) == 0);
    CHECK(window_framework_text_of(window) == "framework");
    CHECK(SendMessageW(window, WM_USER + 1, 0, 0) == 42);   // handled
    CHECK(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0) == 9); // unhandled: the class procedure answers
    // Asking twice must give the same atom: the class is not registered anew for each question.
    CHECK(test_class.atom() == test_class.atom());

    SUBCASE("a child without an id gets the object's address as its id") {
        recording_window child;
        HWND child_window = atl_window::create(&child, window, nullptr, "", WS_CHILD, 0, 0, test_class);
        REQUIRE(child_window != nullptr);
        CHECK(static_cast<UINT_PTR>(GetDlgCtrlID(child_window)) == reinterpret_cast<UINT_PTR>(&child));
    }

    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, so the checks can follow
    // at once. The binding is gone afterwards: one final notification and a null handle.
    DestroyWindow(window);
    CHECK(object.saw(WM_NCDESTROY));
    CHECK(object.finals == 1);
    CHECK(object.handle() == nullptr);
}

TEST_CASE("a class copied from an existing one keeps that class's behaviour for unhandled messages") {
    // The first name is the new class's, the second that of the existing class it is copied from.
    // The window reports the new name but behaves like an edit control.
    static window_class edit_copy(L"Vorn:TestEdit", L"EDIT");
    recording_window object;
    HWND edit = atl_window::create(&object, nullptr, nullptr, "typed", WS_POPUP, 0, 0, edit_copy);
    REQUIRE(edit != nullptr);
    CHECK(class_name_of(edit) == L"Vorn:TestEdit");
    CHECK(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0) > 0);  // the edit control's own procedure
    CHECK(window_framework_text_of(edit) == "typed");
    DestroyWindow(edit);
    CHECK(object.finals == 1);
}

TEST_CASE("an exception in a handler during creation reaches the caller after the window is gone") {
    static window_class test_class(L"Vorn:TestThrowing");
    recording_window object;
    object.throw_on_create = true;
    // The check compares type and text, which shows that the handler's own exception arrives and
    // not a general one for the failed creation.
    CHECK_THROWS_WITH_AS(atl_window::create(&object, nullptr, nullptr, "", WS_POPUP, 0, 0, test_class),
                         "cannot create", std::runtime_error);
    CHECK(object.handle() == nullptr);
}

TEST_CASE("subclassing routes unhandled messages to the previous procedure and lets go at WM_NCDESTROY") {
    HWND edit = CreateWindowExW(0, L"EDIT", L"abc", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    REQUIRE(edit != nullptr);
    // Read before attach, since attaching replaces the window's procedure.
    const LONG_PTR original = GetWindowLongPtrW(edit, GWLP_WNDPROC);
    recording_subclass first;
    REQUIRE(first.attach(edit));
    CHECK_FALSE(first.attach(edit));  // already bound
    // The refused second attach must not disturb the saved procedure. If it stored the current
    // one, the subclass would have itself as its predecessor and unhandled messages would go round
    // in a circle.
    CHECK(reinterpret_cast<LONG_PTR>(first.previous_procedure()) == original);
    CHECK(SendMessageW(edit, WM_USER + 2, 0, 0) == 7);
    CHECK(window_framework_text_of(edit) == "abc");  // WM_GETTEXT went on to the edit control

    // doctest runs the test case again for each of the two subcases, so edit and first are made
    // afresh each time.
    SUBCASE("detached again when nobody replaced it") {
        // A second subclass on top sees messages first; both let go when the window is destroyed.
        recording_subclass second;
        REQUIRE(second.attach(edit));
        CHECK(SendMessageW(edit, WM_USER + 2, 0, 0) == 7);
        // Both subclasses answer 7, so the result does not show which one took the message; the
        // last entry in second.seen does.
        CHECK(second.seen.back() == WM_USER + 2);
        DestroyWindow(edit);
        CHECK(second.finals == 1);
        CHECK(first.finals == 1);
        CHECK(second.handle() == nullptr);
    }
    SUBCASE("alone") {
        DestroyWindow(edit);
        CHECK(first.finals == 1);
        CHECK(first.handle() == nullptr);
        CHECK(first.seen.back() == WM_NCDESTROY);
    }
}

namespace {

using gui_test::small_dialog;
using gui_test::test_dialog;

}  // namespace

TEST_CASE("a modal dialog runs inside a modal scope and answers its end code") {
    gui_test::dialog_template t = small_dialog();
    test_dialog dialog;
    // The call returns only after the dialog has ended, so the state inside the modal scope has to
    // be noted by the dialog itself at its initialisation and is read from it afterwards.
    CHECK(dialog.run_modal_indirect(nullptr, t.get()) == IDOK);
    CHECK(dialog.modal_scope_active_at_init);
    CHECK(modal_scope::can_start());
    CHECK(dialog.finals == 1);
}

TEST_CASE("a failure inside a modal dialog's handler is thrown to the caller after the dialog has ended") {
    gui_test::dialog_template t = small_dialog();
    test_dialog dialog;
    dialog.throw_at_init = true;
    CHECK_THROWS_WITH_AS(dialog.run_modal_indirect(nullptr, t.get()), "picture cannot be decoded", std::runtime_error);
    // A scope left active by the failure would make can_start answer false for whatever modal
    // window comes next.
    CHECK(modal_scope::can_start());
    CHECK(dialog.handle() == nullptr);

    SUBCASE("the same for a modeless dialog during its creation") {
        test_dialog modeless;
        modeless.throw_at_init = true;
        CHECK_THROWS_WITH_AS(modeless.create_modeless_indirect(nullptr, t.get()), "picture cannot be decoded",
                             std::runtime_error);
        CHECK(modeless.handle() == nullptr);
    }
}

TEST_CASE("dialog texts come from the language table, keeping the resource's text for missing ids") {
    gui_test::dialog_template t = small_dialog();
    // Reads the texts back during WM_INITDIALOG, because the dialog's window is gone once
    // run_modal_indirect returns.
    struct texts_dialog : test_dialog {
        std::string caption, ok;
        bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                             DWORD map) override {
            if (message == WM_INITDIALOG) {
                // Each row pairs a control with a text id; dialog_caption names the dialog's own
                // title instead of a control. The second id is one the lookup below does not know.
                static const dialog_text table[] = {{dialog_caption, "test_caption"}, {IDOK, "test_missing"}};
                dialog_set_texts(dialog, table, 2);
                caption = window_framework_text_of(dialog);
                ok = window_framework_text_of(GetDlgItem(dialog, IDOK));
            }
            return test_dialog::process_message(dialog, message, wparam, lparam, result, map);
        }
    } dialog;
    // Knows one id only. Answering false without touching out is what makes a text missing.
    auto source = [](const char* id, kpl::utf8_string& out) {
        if (std::string(id) != "test_caption") return false;
        out = "Übersetzt";
        return true;
    };
    // The lookup is shared beyond this test, so the previous function is kept and put back before
    // the checks.
    kpl::text_lookup_function previous = kpl::set_text_lookup(source);
    dialog.run_modal_indirect(nullptr, t.get());
    kpl::set_text_lookup(previous);
    CHECK(dialog.caption == "Übersetzt");
    CHECK(dialog.ok == "OK");
}

TEST_CASE("a tooltip window object is a tooltips_class32 copy owned by its window") {
    recording_window owner;
    static window_class owner_class(L"Vorn:TestTooltipOwner");
    HWND window = atl_window::create(&owner, nullptr, nullptr, "owner", WS_POPUP, 0, 0, owner_class);
    REQUIRE(window != nullptr);
    tooltip_window tip;
    HWND tip_window = tip.create(window);
    REQUIRE(tip_window != nullptr);
    CHECK(GetWindow(tip_window, GW_OWNER) == window);
    CHECK(class_name_of(tip_window) == L"Vorn:Tooltip");
    TOOLINFOW tool = {};
    // The control tells the structure's version by its size and refuses a size it does not know.
    tool.cbSize = sizeof(tool);
    // With this flag uId is a window handle and not a number, so the owner's handle is given
    // twice: as the window that holds the tool and as the tool itself.
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(window);
    tool.lpszText = const_cast<wchar_t*>(L"tip");
    CHECK(SendMessageW(tip_window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != 0);  // the control's own code
    CHECK(SendMessageW(tip_window, TTM_GETTOOLCOUNT, 0, 0) == 1);
    // Windows destroys owned windows with their owner, so the tooltip goes here too, while tip and
    // owner are still in scope.
    DestroyWindow(window);
}
