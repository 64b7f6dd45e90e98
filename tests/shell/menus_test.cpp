// The command model and the menus built from it, over test command services: the finder (unknown,
// duplicated and shrinking commands), context paths, the main menu's order, separators, flags, Shift-only
// items, shortcut texts and ids. The menus the higher floors' own commands join are tested with properties.
#include <doctest/doctest.h>

#include "tests/shell/menu_fixtures.h"

// Checks that commands registered as services turn up in the right menus and can be found and run
// by GUID. Commands run here append to the shared log g_ran, so a check on the log shows which
// ones ran and in what order. Menu tests build a tree for a root GUID, fill a Win32 menu from it,
// read the result back as text lines and run items by id. The finder tests skip the menu and go
// from GUID to command. Sets changed by a test are static objects and must be put back before it
// ends.
TEST_CASE("main menu: order by unsigned priority, one separator between sections, flags and escaped ampersands") {
    menu_fixture fixture;
    filled_menu normal(k_root, menu_build_normal);
    CHECK(normal.level == menu_level_enabled);
    CHECK(shell_test::joined(normal.lines()) == shell_test::joined({
                                "Alpha && Omega", "Checked [checked]", "Radio [radio]", "---",
                                "test_disabled_popup\t... [gray]", "---", "Middle", "Disabled [gray]", "---", "Last"}));

    // With Shift: the Shift-only commands appear in their places; ids stay the same.
    filled_menu extended(k_root, menu_build_extended);
    // (A separator follows a section, none precedes one: "Shift alone" follows the popup directly.)
    CHECK(shell_test::joined(extended.lines()) == shell_test::joined({
                                  "Alpha && Omega", "Checked [checked]", "Radio [radio]", "---",
                                  "test_disabled_popup\t... [gray]", "Shift alone", "---", "Middle",
                                  "Shift only", "Disabled [gray]", "---", "Last"}));
    // The two Shift-only items move "Last" from position 9 to position 11, yet its id must not
    // change. Commands left out of the normal menu therefore still use up their ids.
    CHECK(shell_test::menu_item_id(normal.menu, 0) == shell_test::menu_item_id(extended.menu, 0));
    CHECK(shell_test::menu_item_id(normal.menu, 9) == shell_test::menu_item_id(extended.menu, 11));

    // Every id runs its own command; unknown ids run nothing.
    for (int position : {0, 2, 6, 9}) {
        // Positions 0, 2, 6 and 9 are "Alpha", "Radio", "Middle" and "Last"; 3, 5 and 8 are
        // separators. The log holds the command's own name with one ampersand, while the menu text
        // doubles it because Win32 takes a single one as a mnemonic mark.
        UINT id = shell_test::menu_item_id(normal.menu, position);
        CHECK(normal.builder->run(id, nullptr));
    }
    CHECK(shell_test::joined(g_ran) == shell_test::joined({"Alpha & Omega", "Radio", "Middle", "Last"}));
    CHECK_FALSE(normal.builder->run(99, nullptr));
    CHECK_FALSE(normal.builder->run(100 + 50, nullptr));
}

TEST_CASE("main menu: failures, an all-hidden popup, more items than ids, an unknown root") {
    menu_fixture fixture;
    filled_menu hidden(k_popup_hidden, menu_build_normal);
    CHECK(hidden.level == menu_level_empty);
    CHECK(hidden.lines().empty());
    filled_menu grey(k_popup_disabled, menu_build_normal);
    CHECK(grey.level == menu_level_disabled);

    service_ptr<main_menu_builder> builder;
    service_class::get_single(builder);
    builder->build(k_root);
    HMENU menu = CreatePopupMenu();
    // The builder is used directly here so that build succeeds first and only fill throws. Three
    // ids are too few, since the normal menu of k_root already shows six commands. The menu
    // belongs to no window, so the test has to destroy it itself.
    CHECK_THROWS_AS(builder->fill(menu, 100, 3, menu_build_normal), kpl::exception_overflow);
    DestroyMenu(menu);
    try {
        builder->build(make_guid(999));
        // FAIL leaves the block with doctest's own exception type, which the handler below does
        // not catch, so a build that wrongly succeeds still fails the test.
        FAIL("an unknown root was built");
    } catch (const kpl::exception_with_message& e) {
        CHECK(std::string(e.what()) == "Menu group not found");
    }
    filled_menu self(k_self_parent, menu_build_normal);
    CHECK(self.lines().empty());
}

TEST_CASE("command finder: unknown GUIDs, duplicated GUIDs, sets that change at run time") {
    menu_fixture fixture;
    CHECK_FALSE(main_menu_command_finder::run_by_guid(shell_commands::show_window));
    CHECK_FALSE(main_menu_command_finder::run_by_guid(shell_commands::hide_window));
    CHECK(g_ran.empty());

    // The later of two sets in class order wins.
    std::string later;
    // The expected winner is worked out by walking the sets in the registry's own order, since the
    // test should not assume which of the two static sets comes first. Each match overwrites the
    // previous one, so the last one met remains.
    service_iterator it(main_menu_command_set::class_guid);
    service_ref each;
    while (it.next(each)) {
        if (each.get() == static_cast<main_menu_command_set*>(&g_dup_a.instance())) later = "duplicate A";
        if (each.get() == static_cast<main_menu_command_set*>(&g_dup_b.instance())) later = "duplicate B";
    }
    CHECK(main_menu_command_finder::run_by_guid(c_duplicate));
    CHECK(shell_test::joined(g_ran) == shell_test::joined({later}));

    changing_set& changing = g_changing.instance();
    changing.count = 4;
    changing.first = 0;
    g_ran.clear();
    // The logged number is first plus the index: 0 + 3 here and 2 + 1 after the set comes back,
    // hence "changing 3" twice. An index remembered from this run would be out of range once the
    // set has only two commands.
    CHECK(main_menu_command_finder::run_by_guid(c_changing));  // at index 3
    changing.count = 2;                                         // shrinks: the command is gone
    CHECK_FALSE(main_menu_command_finder::run_by_guid(c_changing));
    changing.first = 2;                                         // it comes back at index 1
    CHECK(main_menu_command_finder::run_by_guid(c_changing));
    changing.count = 4;
    changing.first = 0;
    CHECK(shell_test::joined(g_ran) == shell_test::joined({"changing 3", "changing 3"}));
}

TEST_CASE("main menu: an item of a set that lost commands since the menu was built runs nothing") {
    menu_fixture fixture;
    changing_set& changing = g_changing.instance();
    changing.count = 4;
    changing.first = 0;
    // Gives the set a menu of its own for this test; setting the parent to k_nowhere at the end
    // takes it out again.
    changing.parent = k_changing_menu;
    {
        filled_menu menu(k_changing_menu, menu_build_normal);
        REQUIRE(menu.lines().size() == 4);
        // Both ids are read before the set shrinks. Afterwards index 3 no longer exists and its id
        // must run nothing, while index 1 is still within the two commands left.
        const UINT second = shell_test::menu_item_id(menu.menu, 1), last = shell_test::menu_item_id(menu.menu, 3);
        changing.count = 2;  // the set shrinks while the menu is open
        CHECK_FALSE(menu.builder->run(last, nullptr));
        CHECK(menu.builder->run(second, nullptr));
        CHECK(shell_test::joined(g_ran) == shell_test::joined({"changing 1"}));
    }
    changing.count = 4;
    changing.parent = k_nowhere;
}

TEST_CASE("context commands: run by GUID only on tracks and for the null caller; node paths below the root") {
    menu_fixture fixture;
    // These lists throw when an item is read, so a command run on them may use nothing but the
    // count. That count is the 2 in "Tag it on 2".
    counted_tracks none(0), two(2);
    CHECK_FALSE(main_menu_command_finder::run_by_guid_ex(x_tag, kpl::guid_null, none, nullptr));
    CHECK_FALSE(main_menu_command_finder::run_by_guid_ex(make_guid(998), kpl::guid_null, two, nullptr));
    CHECK(main_menu_command_finder::run_by_guid_ex(x_tag, kpl::guid_null, two, nullptr));
    // The return value alone cannot show that nothing ran; the single log entry checked next does.
    CHECK(main_menu_command_finder::run_by_guid_ex(x_tag, make_guid(1000), two, nullptr));  // true, but not run
    CHECK(shell_test::joined(g_ran) == shell_test::joined({"Tag it on 2"}));

    menu_node_registry& nodes = menu_node_registry::get();
    kpl::utf8_string_pow2 path("unchanged");
    CHECK(nodes.get_path(menu_nodes::context_tagging, path));
    CHECK(std::string(path.c_str()) == "Tagging");
    // The path still holds "Tagging" from the call before, so an empty result proves that get_path
    // replaces the text even when the node adds none.
    CHECK(nodes.get_path(k_ctx_section, path));
    CHECK(std::string(path.c_str()).empty());
    CHECK(nodes.get_path(menu_nodes::context_root, path));
    CHECK(std::string(path.c_str()).empty());
    CHECK_FALSE(nodes.get_path(make_guid(997), path));
    CHECK(nodes.get_parent(menu_nodes::context_replaygain) == menu_nodes::context_root);
    CHECK(nodes.get_parent(make_guid(997)) == kpl::guid_null);
    service_ref found;
    CHECK(nodes.find_node(k_ctx_unnamed, found));
    CHECK(found.as<context_menu_section>()->get_sort_priority() == 20.0);
}

namespace {

constexpr kpl::guid k_dynamic_root = make_guid(60), c_dynamic = make_guid(61), c_plain_next = make_guid(62),
                    sub_a = make_guid(63), sub_b = make_guid(64);

// A node of a command's own sub-menu.
class dynamic_node final : public service_counted<dynamic_menu_node> {
public:
    dynamic_node(uint32_t kind, const char* text, const kpl::guid& guid = kpl::guid_null) : m_kind(kind), m_text(text), m_guid(guid) {}
    uint32_t get_kind() override { return m_kind; }
    void get_display(kpl::utf8_string& text, uint32_t& flags) override {
        text = m_text.c_str();
        flags = 0;
    }
    kpl::guid get_guid() override { return m_guid; }
    uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
    // There is no range check: the index must be below get_child_count.
    void get_child(uint32_t index, service_ref& out) override { out = m_children[index]; }
    // Logs "dynamic B" for a menu click, whereas execute_dynamic logs "dynamic B by key", so the
    // log tells the two routes apart.
    void execute(main_thread_callback*) override { g_ran.push_back("dynamic " + m_text); }

    // Pass a node fresh from new and do not release it afterwards: attach takes over its first
    // reference, and the entry in m_children keeps it alive.
    void add(dynamic_node* child) {
        service_ref ref;
        ref.attach(child);
        m_children.push_back(ref);
    }

private:
    uint32_t m_kind;
    std::string m_text;
    kpl::guid m_guid;
    std::vector<service_ref> m_children;
};

// Index 0 makes its own sub-menu "Dynamic" {A, separator, B}; index 1 is a plain command.
class dynamic_set final : public service_static<main_menu_command_set_dynamic> {
public:
    uint32_t get_count() override { return 2; }
    kpl::guid get_guid(uint32_t index) override { return index == 0 ? c_dynamic : c_plain_next; }
    void get_name(uint32_t index, kpl::utf8_string& out) override { out = index == 0 ? "Dynamic" : "Plain"; }
    kpl::guid get_parent() override { return k_dynamic_root; }
    uint32_t get_sort_priority() override { return 0; }
    bool get_display(uint32_t index, kpl::utf8_string& text, uint32_t& flags) override {
        get_name(index, text);
        flags = 0;
        return true;
    }
    void execute(uint32_t index, main_thread_callback*) override { g_ran.push_back(index == 0 ? "Dynamic" : "Plain"); }
    bool is_dynamic(uint32_t index) override { return index == 0; }
    // Builds a new tree on each call and hands it to the caller through out. The index can be
    // ignored because is_dynamic is true for index 0 alone.
    void get_dynamic_tree(uint32_t, service_ref& out) override {
        dynamic_node* popup = new dynamic_node(dynamic_menu_node::kind_popup, "Dynamic");
        popup->add(new dynamic_node(dynamic_menu_node::kind_command, "A", sub_a));
        popup->add(new dynamic_node(dynamic_menu_node::kind_separator, ""));
        popup->add(new dynamic_node(dynamic_menu_node::kind_command, "B", sub_b));
        out.attach(popup);
    }
    bool execute_dynamic(uint32_t, const kpl::guid& subcommand, main_thread_callback*) override {
        // An unknown sub-command is refused before anything is logged; this is what makes the
        // Ctrl+C key below report false.
        if (subcommand != sub_a && subcommand != sub_b) return false;
        g_ran.push_back(subcommand == sub_a ? "dynamic A by key" : "dynamic B by key");
        return true;
    }
};

main_popup g_dynamic_root(k_dynamic_root, k_nowhere, 0u, "dynamic root");
// As a static object the set is registered for the other tests too; its parent k_dynamic_root
// keeps its commands out of the menus built from k_root.
service_factory_single<dynamic_set, main_menu_command_set> g_dynamic_set;

}  // namespace

TEST_CASE("main menu: a command with its own sub-menu, its ids, shortcut texts by sub-command, keys") {
    menu_fixture fixture;
    const keyboard_shortcut entries[] = {
        {0x242, 0, keyboard_shortcut::kind_main, c_dynamic, sub_b},  // Ctrl+B: sub-command B
        {0x243, 0, keyboard_shortcut::kind_main, c_dynamic, make_guid(65)},  // Ctrl+C: no such sub-command
    };
    shortcut_table_set_entries(entries, 2);
    filled_menu menu(k_dynamic_root, menu_build_normal | menu_build_shortcuts);
    CHECK(shell_test::joined(menu.lines()) == shell_test::joined({"Dynamic >", "  A", "  ---", "  B\tCtrl+B", "Plain"}));
    HMENU sub = GetSubMenu(menu.menu, 0);
    REQUIRE(sub);
    // In the sub-menu A is at 0, the separator at 1 and B at 2. "Plain" is at position 1 of the
    // outer menu, after the popup.
    CHECK(menu.builder->run(GetMenuItemID(sub, 2), nullptr));
    CHECK(menu.builder->run(GetMenuItemID(menu.menu, 1), nullptr));
    // 0x242 is Ctrl, 0x200, plus 0x42, the key code of B. The key goes by the sub-command GUID in
    // its entry and needs no menu item id.
    CHECK(shortcut_table::get().process_key(0x242));
    CHECK_FALSE(shortcut_table::get().process_key(0x243));
    CHECK(shell_test::joined(g_ran) == shell_test::joined({"dynamic B", "Plain", "dynamic B by key"}));
}
