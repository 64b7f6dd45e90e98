// The main loop's routing of the framework's windows: modeless dialogs get their keyboard navigation from it
// while they exist, and a window object's message-filter part sees the loop's messages only while added.
#include <doctest/doctest.h>

#include <windows.h>

#include "foundation/win32/app_event_listener.h"
#include "foundation/win32/dialog.h"
#include "shell/message_loop.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_dialog.h"

namespace {

using gui_test::small_dialog;
using gui_test::test_dialog;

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
