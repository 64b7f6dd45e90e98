// Show in Explorer against each answer of the shell (a fake: the real call leaves Explorer running under
// Wine): asked once per run, the folder opened instead when selecting failed, nothing more when the user
// cancelled or there is no desktop, and a popup notice with the error text and code when the item could not
// be parsed.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/win32/shell.h"
#include "foundation/win32/window_text.h"
#include "metadata/show_in_explorer.h"
#include "metadata/track_handle.h"
#include "resources/resource_ids.h"
#include "tests/support/gui_support.h"
#include "tests/support/show_in_explorer_fakes.h"

namespace {

using explorer_test::fake_shell;
using explorer_test::tracks_of;

// A popup notice of this thread (a window holding the notice's text control), or null.
HWND find_notice(std::string& text) {
    struct search {
        HWND found = nullptr;
        static BOOL CALLBACK each(HWND window, LPARAM data) {
            if (GetDlgItem(window, IDC_POPUP_NOTICE_TEXT) == nullptr) return TRUE;
            reinterpret_cast<search*>(data)->found = window;
            return FALSE;
        }
    } s;
    EnumThreadWindows(GetCurrentThreadId(), &search::each, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
        kpl::utf8_string_pow2 value;
        dialog_item_get_text(s.found, IDC_POPUP_NOTICE_TEXT, value);
        text = value.c_str();
    }
    return s.found;
}

}  // namespace

TEST_CASE("show in explorer asks the shell once and falls back to opening the folder") {
    gui_test::registry_scope registry;
    fake_shell shell;
    shell_calls_override use(shell);
    kpl::array_list<track_handle_ref> list;
    tracks_of(list, {"file://C:\\Music\\Live\\one.flac", "file://C:\\Music\\Live\\ONE.flac", "file://C:\\Music\\Live\\two.flac"});

    show_in_explorer_run(list);
    CHECK(shell.selects == 1);
    CHECK(shell.folder == "C:\\Music\\Live");
    CHECK(shell.names == std::vector<std::string>{"one.flac", "two.flac"});
    CHECK(shell.executed.empty());

    shell.answer = {shell_select_result::opened, E_FAIL};
    show_in_explorer_run(list);
    CHECK(shell.executed == std::vector<std::string>{"C:\\Music\\Live"});

    shell.answer = {shell_select_result::opened, E_ABORT};  // the user cancelled: nothing more
    show_in_explorer_run(list);
    CHECK(shell.executed.size() == 1);

    shell.answer = {shell_select_result::no_desktop, E_FAIL};  // silent
    show_in_explorer_run(list);
    CHECK(shell.executed.size() == 1);

    shell.answer = {shell_select_result::parse_item, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
    show_in_explorer_run(list);
    std::string notice;
    CHECK(gui_test::pump_until([&] { return find_notice(notice) != nullptr; }, 5));
    CHECK(notice.find(": ") != std::string::npos);           // "Information: " + the error text and code
    CHECK(notice.find("0x80070002") != std::string::npos);
    DestroyWindow(find_notice(notice));
    CHECK(shell.executed.size() == 1);

    kpl::array_list<track_handle_ref> two_folders;
    tracks_of(two_folders, {"file://C:\\A\\x.flac", "file://C:\\B\\y.flac"});
    const int before = shell.selects;
    show_in_explorer_run(two_folders);  // not applicable: nothing happens
    CHECK(shell.selects == before);
}
