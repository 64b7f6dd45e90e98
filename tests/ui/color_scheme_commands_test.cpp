// The View menu's colour-scheme and album-picture commands as the program registers them: the menu built from
// the command services shows a "Theme" popup with one checked entry (the current scheme) and a checked
// "Show album pictures" switch; running a command by its GUID stores the setting and tells the listeners.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "shell/localization.h"
#include "shell/menu_builders.h"
#include "shell/menu_nodes.h"
#include "tests/shell/shell_fixtures.h"
#include "ui/color_scheme.h"

namespace {

// Has to equal the GUID the switch is registered under, or run_by_guid finds no command and the
// rows that use it fail.
constexpr kpl::guid k_show_album_pictures = {0x62F3FC7A, 0x757E, 0x4DEB, {0x9F, 0xFF, 0xEF, 0xDD, 0x47, 0x4C, 0x55, 0x1B}};

// Counts are never reset, so the numbers in the table are running totals.
struct counter final : color_scheme::listener {
    int heard = 0;
    void notify() override { ++heard; }
};

// The View menu's Theme entries (after "Theme >") and its album-picture line, as menu_lines shows them.
struct view_menu {
    std::vector<std::string> theme;
    std::string album_pictures;

    // Builds the menu anew for each object, so its check marks show the settings at that moment.
    // The lines are copied out as strings before the menu is destroyed. An entry that is not found
    // leaves its member empty.
    view_menu() {
        service_ptr<main_menu_builder> builder;
        service_class::get_single(builder);
        builder->build(menu_nodes::view_popup);
        HMENU menu = CreatePopupMenu();
        builder->fill(menu, 1, 500, menu_build_normal);
        std::vector<std::string> lines = shell_test::menu_lines(menu);
        DestroyMenu(menu);
        for (size_t i = 0; i < lines.size(); ++i) {
            // The popup's entries are the lines indented by two spaces right after its title; the
            // first line without the indent ends them.
            if (lines[i] == "Theme >")
                for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 2, "  ") == 0; ++j)
                    theme.push_back(lines[j].substr(2));
            // Compares only the 19 characters of the label, so the line is found with or without "
            // [checked]" after it.
            if (lines[i].compare(0, 19, "Show album pictures") == 0) album_pictures = lines[i];
        }
    }
};

}  // namespace

TEST_CASE("the View menu: Theme entries, the album-picture switch, and what running them changes") {
    // The menu builder is fetched as a service, so this must come before the first view_menu;
    // being declared first, it is also destroyed last.
    shell_test::running_services services;
    // view_menu looks for English labels, so the texts must not depend on the system's language.
    load_language_table(0x409);
    // Both settings are fixed before the listeners are added, so these two calls are not counted.
    color_scheme::select(0);
    color_scheme::set_album_pictures(true);
    counter schemes, pictures;
    color_scheme::add_scheme_listener(&schemes);
    color_scheme::add_album_pictures_listener(&pictures);

    struct row {
        const char* name;
        kpl::guid command;  // null: nothing run
        std::vector<std::string> theme;
        std::string album_pictures;
        kpl::guid scheme;
        int scheme_notices, picture_notices;
    };
    // Rows build on each other: each starts from the settings the one before it left, so their
    // order matters. The switch toggles, hence the same GUID turns pictures off, then on.
    const row rows[] = {
        {"at the start Classic is checked, pictures on", kpl::guid_null,
         {"Classic [checked]", "Black", "White", "Graphite"}, "Show album pictures [checked]", color_scheme::classic,
         0, 0},
        {"choosing Black", color_scheme::black, {"Classic", "Black [checked]", "White", "Graphite"},
         "Show album pictures [checked]", color_scheme::black, 1, 0},
        {"choosing Black again only redraws", color_scheme::black, {"Classic", "Black [checked]", "White", "Graphite"},
         "Show album pictures [checked]", color_scheme::black, 2, 0},
        {"choosing Graphite", color_scheme::graphite, {"Classic", "Black", "White", "Graphite [checked]"},
         "Show album pictures [checked]", color_scheme::graphite, 3, 0},
        {"album pictures off", k_show_album_pictures, {"Classic", "Black", "White", "Graphite [checked]"},
         "Show album pictures", color_scheme::graphite, 3, 1},
        {"album pictures on again", k_show_album_pictures, {"Classic", "Black", "White", "Graphite [checked]"},
         "Show album pictures [checked]", color_scheme::graphite, 3, 2},
        {"back to Classic", color_scheme::classic, {"Classic [checked]", "Black", "White", "Graphite"},
         "Show album pictures [checked]", color_scheme::classic, 4, 2},
    };
    for (const row& r : rows) {
        INFO(std::string(r.name));
        if (r.command != kpl::guid_null) CHECK(main_menu_command_finder::run_by_guid(r.command));
        view_menu menu;
        CHECK(shell_test::joined(menu.theme) == shell_test::joined(r.theme));
        CHECK(menu.album_pictures == r.album_pictures);
        CHECK(color_scheme::current() == r.scheme);
        CHECK(schemes.heard == r.scheme_notices);
        CHECK(pictures.heard == r.picture_notices);
    }

    // The listeners are locals known by address; left registered, they would be called after the
    // test has ended.
    color_scheme::remove_scheme_listener(&schemes);
    color_scheme::remove_album_pictures_listener(&pictures);
}
