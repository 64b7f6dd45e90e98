// Show in Explorer: when the command applies (local files of one folder), the names selected (each file
// once, regardless of letter case). Also: the about, web-site and install commands are in their menus. (What
// happens for each answer of the shell, whose failure shows a popup notice, is tested with the popup notices.)
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/services/service_registry.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/shell.h"
#include "foundation/win32/window_text.h"
#include "resources/resource_ids.h"
#include "metadata/track_handle.h"
#include "shell/command_model.h"
#include "shell/menu_nodes.h"
#include "metadata/show_in_explorer.h"
#include "tests/support/gui_support.h"
#include "tests/support/show_in_explorer_fakes.h"

namespace {

kpl::string_array list_of(std::initializer_list<const char*> items) {
    kpl::string_array out;
    for (const char* item : items) out.append(item);
    return out;
}

// Copying into a standard vector lets one == compare the count, the order and the exact spelling
// of the names.
std::vector<std::string> strings(const kpl::string_array& items) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < items.count(); ++i) out.push_back(items[i].c_str());
    return out;
}

using explorer_test::fake_shell;
using explorer_test::tracks_of;

}  // namespace

TEST_CASE("show in explorer applies to local files of one folder") {
    // The initializer_list member doesn't own its strings' array. Brace-initializing the rows
    // directly keeps each backing array alive as long as the rows themselves, so a constructor
    // added to this struct, or a row copied out of this scope, would leave the list dangling.
    struct row {
        std::initializer_list<const char*> locations;
        bool applies;
    };
    const row rows[] = {
        {{}, false},
        {{"file://C:\\Music\\a.flac"}, true},
        {{"file://C:\\Music\\a.flac", "file://C:\\Music\\b.mp3", "file://C:\\Music\\a.flac"}, true},
        {{"file://C:\\Music\\a.flac", "file://C:\\Other\\b.mp3"}, false},
        {{"file://C:\\Music\\a.flac", "file://C:\\music\\b.mp3"}, false},  // folders compare byte by byte
        {{"http://example.org/stream.ogg"}, false},
        {{"file://C:\\Music\\a.flac", "tempmem://x"}, false},
    };
    for (const row& r : rows) {
        const kpl::string_array locations = list_of(r.locations);
        INFO(locations.count() << " locations");
        CHECK(show_in_explorer_applicable_paths(locations) == r.applies);
    }
    kpl::string_array names;
    // Four paths hold two files: b.flac is repeated exactly, and A.flac comes back as a.FLAC. The
    // expected result keeps the first spelling met, A.flac, and puts it before b.flac although
    // b.flac came first in the input.
    show_in_explorer_names(list_of({"file://C:\\M\\b.flac", "file://C:\\M\\A.flac", "file://C:\\M\\a.FLAC",
                                    "file://C:\\M\\b.flac"}),
                           names);
    CHECK(strings(names) == std::vector<std::string>{"A.flac", "b.flac"});
}

TEST_CASE("the about, web-site, install and show-in-explorer commands are registered under their nodes") {
    gui_test::registry_scope registry;
    struct expected {
        kpl::guid command;
        kpl::guid parent;
        // A row counts as found only when one set has both the command and the parent, so a
        // command moved to another node fails here just as a missing one does.
        bool found;
    } wanted[] = {
        {{0xEDA23441, 0x5D38, 0x4499, {0xA2, 0x2C, 0xFE, 0x0C, 0xE0, 0xA9, 0x87, 0xD9}}, menu_nodes::about_section, false},
        {{0x371A8D25, 0xDEC0, 0x4034, {0x8C, 0x5C, 0xE5, 0xB2, 0xA8, 0xBE, 0xE7, 0x1F}}, menu_nodes::about_section, false},
        {{0x420195FE, 0xFF5C, 0x48AF, {0xAD, 0x98, 0x67, 0xD2, 0xF5, 0xFE, 0x95, 0x91}}, menu_nodes::file_tail_section, false},
    };
    service_iterator sets(main_menu_command_set::class_guid);
    service_ref each;
    while (sets.next(each)) {
        main_menu_command_set* set = each.as<main_menu_command_set>();
        // The parent belongs to the whole set while the guids are per index, so every command in a
        // set is matched against the same parent.
        for (uint32_t i = 0; i < set->get_count(); ++i)
            for (expected& e : wanted)
                if (set->get_guid(i) == e.command && set->get_parent() == e.parent) e.found = true;
    }
    for (const expected& e : wanted) CHECK(e.found);

    bool explorer = false;
    service_iterator context(context_menu_command_set::class_guid);
    while (context.next(each)) {
        context_menu_command_set* set = each.as<context_menu_command_set>();
        // The count is tested first, so index 0 is read only from a set that has exactly one
        // command.
        if (set->get_count() == 1 &&
            set->get_guid(0) == kpl::guid{0xEFC1E9C8, 0xEEEF, 0x427A, {0x8F, 0x42, 0xE5, 0x78, 0x16, 0x05, 0x84, 0x6D}}) {
            explorer = true;
            CHECK(set->get_parent() == menu_nodes::context_root);
            CHECK(set->get_sort_priority() == -50.0);
            CHECK(set->get_visibility(0) == context_visible_always);
            kpl::array_list<track_handle_ref> list;
            // Tracks from two folders, A and B, make the command inapplicable. It is still
            // displayed, with text, but disabled and grayed; flags starts at 0 and is compared
            // whole, so an extra flag fails too.
            tracks_of(list, {"file://C:\\A\\x.flac", "file://C:\\B\\y.flac"});
            kpl::utf8_string_pow2 text;
            uint32_t flags = 0;
            CHECK(set->get_display(0, list, text, flags));
            CHECK(flags == (context_display_disabled | context_display_grayed));
        }
    }
    // Without this flag the test would pass when no set matched, since the checks in the loop
    // would never run.
    CHECK(explorer);
}

TEST_CASE("Web site opens the address, or brings an open modal window forward instead") {
    gui_test::registry_scope registry;
    fake_shell shell;
    // The fake is declared before the override, so it is destroyed after it and outlives the
    // redirection. Calls land in its executed list.
    shell_calls_override use(shell);
    const kpl::guid web_site = {0x371A8D25, 0xDEC0, 0x4034, {0x8C, 0x5C, 0xE5, 0xB2, 0xA8, 0xBE, 0xE7, 0x1F}};
    CHECK(main_menu_command_finder::run_by_guid(web_site));
    // REQUIRE stops the test here if nothing was recorded, because the next line indexes the first
    // entry.
    REQUIRE(shell.executed.size() == 1);
    CHECK(shell.executed[0].rfind("https://", 0) == 0);
    HWND preferences = CreateWindowExW(0, L"STATIC", L"Preferences", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    {
        // The scope ends with this block, before DestroyWindow, so the window handle is still
        // valid for as long as it is registered as modal.
        modal_scope scope(preferences);
        // The command still reports that it ran; the unchanged count of 1 is what shows that no
        // address was opened.
        CHECK(main_menu_command_finder::run_by_guid(web_site));
        CHECK(shell.executed.size() == 1);  // no browser while the modal window is up
    }
    DestroyWindow(preferences);
}
