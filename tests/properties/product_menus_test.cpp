// The menus with the commands of every floor registered: the File menu's tail with the library's monitoring
// item, the context menu with Show in Explorer first and Properties last around the test commands, and Alt+Enter
// reaching the properties command on a selection.
#include <doctest/doctest.h>

#include "tests/shell/menu_fixtures.h"

TEST_CASE("main menu: the File menu's tail, Shift-only Restart, shortcut texts of any or only global entries") {
    menu_fixture fixture;
    load_language_table(0x409);
    filled_menu normal(menu_nodes::file_popup, menu_build_normal | menu_build_shortcuts);
    CHECK(shell_test::joined(normal.lines()) ==
          shell_test::joined({"Install to removable medium", "Preferences...\tCtrl+P", "---", "Exit"}));
    filled_menu extended(menu_nodes::file_popup, menu_build_extended | menu_build_shortcuts);
    // The library's "Monitor music folders" shows only in the Shift menu, checked while monitoring is on.
    CHECK(shell_test::joined(extended.lines()) ==
          shell_test::joined({"Monitor music folders [checked]", "---", "Install to removable medium",
                              "Preferences...\tCtrl+P", "---", "Restart", "Exit"}));
    filled_menu global(menu_nodes::file_popup, menu_build_normal | menu_build_global_shortcuts);
    CHECK(shell_test::joined(global.lines()) ==
          shell_test::joined({"Install to removable medium", "Preferences...", "---", "Exit"}));

    const keyboard_shortcut entries[] = {
        {0x170, keyboard_shortcut::flag_global, keyboard_shortcut::kind_main, c_middle, kpl::guid_null},  // Shift+F1
        {0x241, 0, keyboard_shortcut::kind_main, c_last, kpl::guid_null},                                 // Ctrl+A
    };
    shortcut_table_set_entries(entries, 2);
    filled_menu any(k_root, menu_build_normal | menu_build_shortcuts);
    std::vector<std::string> lines = any.lines();
    CHECK(lines[6] == "Middle\tShift+F1");
    CHECK(lines[9] == "Last\tCtrl+A");
    filled_menu only_global(k_root, menu_build_normal | menu_build_global_shortcuts);
    lines = only_global.lines();
    CHECK(lines[6] == "Middle\tShift+F1");
    CHECK(lines[9] == "Last");
}

TEST_CASE("context menu: order by priority, popups, sections with separators, visibility, flags, running items") {
    menu_fixture fixture;
    load_language_table(0x409);
    counted_tracks three(3), none(0);
    service_ptr<context_menu_builder> builder;
    std::vector<std::string> normal = context_lines(three, menu_build_normal | menu_build_shortcuts, builder);
    kpl::utf8_string_pow2 alt_enter;  // "Alt+" and the keyboard layout's name of the Enter key
    shortcut_key_text(0x40D, alt_enter);
    CHECK(std::string(alt_enter.c_str()).rfind("Alt+", 0) == 0);
    const std::string properties = std::string("Properties\t") + alt_enter.c_str();
    CHECK(shell_test::joined(normal) == shell_test::joined({
                        "Show in Explorer [gray]", "Tagging >", "  Tag it", "ReplayGain >", "  RG always", "---",
                        "In section", "---", "[no name] >", "  In unnamed", "Flagged [radio] [gray]", "---", properties}));
    std::vector<std::string> extended = context_lines(three, menu_build_extended, builder);
    CHECK(shell_test::joined(extended) == shell_test::joined({
                          "Show in Explorer [gray]", "Tagging >", "  Tag it", "ReplayGain >", "  RG shift", "  RG always", "---",
                          "In section", "Only shift", "---", "[no name] >", "  In unnamed", "Flagged [radio] [gray]", "---",
                          "Properties"}));
    // The extended menu numbers "RG shift" 2: running items by number runs them on the tracks given.
    CHECK(builder->run(2, three));
    CHECK(builder->run(1, three));
    CHECK_FALSE(builder->run(100, three));
    CHECK(shell_test::joined(g_ran) == shell_test::joined({"RG shift on 3", "Tag it on 3"}));

    // Without tracks no command shows.
    CHECK(context_lines(none, menu_build_normal, builder).empty());
}

TEST_CASE("shortcut table: Alt+Enter on a selection runs the properties command") {
    menu_fixture fixture;
    shortcut_table& keys = shortcut_table::get();
    counted_tracks none(0), two(2);
    CHECK_FALSE(keys.process_key_for_tracks(keyboard_shortcut::kind_context, none, 0x40D));
    // The properties command takes the selection's items (these stand-ins refuse to give any).
    CHECK_THROWS_AS(keys.process_key_for_tracks(keyboard_shortcut::kind_context, two, 0x40D), kpl::exception_invalid_params);
}
