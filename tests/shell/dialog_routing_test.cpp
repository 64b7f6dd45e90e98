// The main loop's routing of the framework's windows: modeless dialogs get their keyboard navigation from it
// while they exist, and a window object's message-filter part sees the loop's messages only while added.
#include <doctest/doctest.h>

#include <windows.h>

#include "foundation/win32/app_event_listener.h"
#include "foundation/win32/dialog.h"
#include "shell/message_loop.h"
#include "tests/support/gui_support.h"

namespace {

// A modeless dialog from a template that OK or Cancel destroys; records how it ended.
class test_dialog : public dialog_object {
public:
    bool ended_by_escape = false;
    int finals = 0;

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
        if (message == WM_INITDIALOG) {
            result = TRUE;
            return true;
        }
        if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
            ended_by_escape = LOWORD(wparam) == IDCANCEL;
            DestroyWindow(dialog);
            return true;
        }
        return false;
    }

protected:
    void on_final_message(HWND) override { ++finals; }
};

gui_test::dialog_template small_dialog() {
    gui_test::dialog_template t(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 120, 60, L"Test dialog");
    t.add(L"EDIT", L"", 100, WS_BORDER | WS_TABSTOP, 5, 5, 60, 12);
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 65, 40, 50, 14);
    return t;
}

}  // namespace

TEST_CASE("a modeless dialog gets keyboard navigation from the main loop while it exists") {
    gui_test::registry_scope registry;
    gui_test::dialog_template t = small_dialog();
    test_dialog dialog;
    HWND window = dialog.create_modeless_indirect(nullptr, t.get());
    REQUIRE(window != nullptr);
    CHECK_FALSE(dialog.is_modal());
    HWND edit = GetDlgItem(window, 100);
    MSG escape = {edit, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    CHECK(pretranslate_message(&escape));  // IsDialogMessage took it: Escape became IDCANCEL
    CHECK(gui_test::pump_until([&] { return dialog.finals == 1; }, 5.0));
    CHECK(dialog.ended_by_escape);
    MSG again = {edit, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    CHECK_FALSE(pretranslate_message(&again));  // unregistered with its window
}

TEST_CASE("a window object's message-filter part sees the loop's messages only while added") {
    gui_test::registry_scope registry;
    struct listening : app_event_listener {
        int seen = 0;
        bool pretranslate(MSG* msg) override {
            if (msg->message != WM_USER + 9) return false;
            ++seen;
            return true;
        }
    } listener;
    MSG msg = {nullptr, WM_USER + 9, 0, 0, 0, {0, 0}};
    CHECK_FALSE(pretranslate_message(&msg));
    listener.add_app_event_listener();
    listener.add_app_event_listener();  // once only
    CHECK(pretranslate_message(&msg));
    CHECK(listener.seen == 1);
    listener.remove_app_event_listener();
    CHECK_FALSE(pretranslate_message(&msg));
    CHECK(listener.seen == 1);
    listener.add_app_event_listener();  // removed again when the part goes
}
