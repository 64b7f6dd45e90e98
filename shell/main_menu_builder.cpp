// Building Win32 menus from the main-menu tree of the command model.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/win32/ampersands.h"
#include "foundation/win32/menus.h"
#include "shell/menu_builders.h"
#include "shell/shortcut_table.h"

void escape_menu_ampersands(const char* text, kpl::utf8_string& out) { escape_ampersands(text, out); }

void append_pending_separator(HMENU menu, bool& pending) {
    if (pending) {
        int count = GetMenuItemCount(menu);
        // Checking the last item prevents doubled separators, and the count check prevents one at
        // the top.
        if (count > 0 && !(menu_get_item_type(menu, static_cast<UINT>(count - 1)) & MFT_SEPARATOR)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        }
    }
    // Cleared even when nothing was appended, so a request made at the top of an empty menu does
    // not come back after its first item.
    pending = false;
}

uint32_t menu_build_flags(uint32_t flags) {
    if (flags & (menu_build_normal | menu_build_extended)) return flags;
    // GetKeyState sets the high bit of its signed 16-bit result while the key is down, which makes
    // the value negative.
    return flags | (GetKeyState(VK_SHIFT) < 0 ? menu_build_extended : menu_build_normal);
}

namespace {

// One node of the built tree. Sections and popups use children; command sets use items and
// dynamic_trees, which number() sizes alike so that one command index fits both.
struct built_node {
    enum kind_t { section, popup, command_set };
    kind_t kind = section;
    uint32_t priority = 0;
    kpl::guid key = kpl::guid_null;
    service_ref object;
    std::vector<std::unique_ptr<built_node>> children;
    // command_set: the item number of each command (-1 for a dynamic one, whose nodes carry their own).
    std::vector<int64_t> items;
    // command_set: the dynamic tree of each command (empty for a plain one).
    std::vector<service_ref> dynamic_trees;
};

// Compares priority as unsigned, then key. Two nodes equal in both sort neither way, so the stable
// sort keeps them in the order they were added.
bool sorts_before(const built_node& a, const built_node& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return kpl::guid_compare(a.key, b.key) < 0;
}

// Pairs a service with the GUID it is filed under, so sorting and searching need no calls into the
// service.
struct guid_ref {
    kpl::guid key;
    service_ref object;
};

bool key_less(const guid_ref& a, const guid_ref& b) { return kpl::guid_compare(a.key, b.key) < 0; }

// The range of entries with this key in an array sorted by key.
std::pair<size_t, size_t> equal_range(const std::vector<guid_ref>& sorted, const kpl::guid& key) {
    // The probe's object can stay empty because key_less looks at the key alone.
    guid_ref probe{key, service_ref()};
    auto first = std::lower_bound(sorted.begin(), sorted.end(), probe, key_less);
    auto last = std::upper_bound(first, sorted.end(), probe, key_less);
    // Half-open indexes: for keys A, B, B, C a search for B gives {1, 3}. A missing key gives two
    // equal indexes, which callers treat as an empty range.
    return {static_cast<size_t>(first - sorted.begin()), static_cast<size_t>(last - sorted.begin())};
}

// What an item number stands for.
struct item_target {
    // Either set and index are filled or dynamic_node is. run() tests dynamic_node first, so it
    // must stay empty for a plain command.
    service_ref set;           // a plain command: its set ...
    uint32_t index = 0;        // ... and index
    service_ref dynamic_node;  // a dynamic command node
};

// Turns services into a menu in three steps that must run in order: build collects the tree and
// numbers its commands, fill turns the numbers into menu ids, and run turns an id back into a
// command. The numbers stay fixed between builds, so the same tree can be filled again with
// another id range or other flags.
class menu_builder_impl final : public service_counted<main_menu_builder> {
public:
    void build(const kpl::guid& root) override {
        main_thread::assert_current();
        kpl::critical_section_scope lock(m_lock);
        collect_services();
        auto found = equal_range(m_sections_by_guid, root);
        // Thrown before the tree and item lists are touched, so those of an earlier build remain.
        if (found.first == found.second) throw kpl::exception_with_message("Menu group not found");
        std::unique_ptr<built_node> tree(new built_node);
        // The root counts as a popup without asking the service, because its children go straight
        // into the caller's menu and its own name is not shown.
        tree->kind = built_node::popup;
        tree->object = m_sections_by_guid[found.first].object;
        // The path starts with the root, so a descendant that names the root as its child cannot
        // enter it again.
        std::vector<kpl::guid> path{root};
        add_children(*tree, root, path);
        // number() appends, so both lists must be empty first. They are cleared only after
        // add_children has succeeded, so a failure there leaves the previous tree and its numbers
        // matching.
        m_items.clear();
        m_dynamic_items.clear();
        number(*tree);
        m_tree = std::move(tree);
    }

    uint32_t fill(HMENU menu, uint32_t first_id, uint32_t id_count, uint32_t flags) override {
        main_thread::assert_current();
        kpl::critical_section_scope lock(m_lock);
        if (!m_tree) kpl::crash();
        // run() needs the same first id to translate an id back, so each fill replaces the range
        // of the one before.
        m_first_id = first_id;
        m_id_count = id_count;
        m_flags = menu_build_flags(flags);
        // A request still pending when the filling ends is dropped with this variable, so a
        // section at the bottom leaves no trailing separator.
        bool pending = false;
        return fill_children(menu, *m_tree, pending);
    }

    bool run(uint32_t id, main_thread_callback* done) override {
        kpl::critical_section_scope lock(m_lock);
        // The lower bound is tested first because the subtraction is unsigned and would wrap. With
        // first id 1 and 3 items, id 3 is item 2, while id 4 gives 3 and is refused.
        if (id < m_first_id || id - m_first_id >= m_items.size()) return false;
        item_target target = m_items[id - m_first_id];
        if (target.dynamic_node) {
            target.dynamic_node.as<dynamic_menu_node>()->execute(done);
            return true;
        }
        // The set may have lost commands since the menu was built: an index it no longer has runs nothing.
        main_menu_command_set* set = target.set.as<main_menu_command_set>();
        if (target.index >= set->get_count()) return false;
        set->execute(target.index, done);
        return true;
    }

private:
    // Reads the services afresh for each build. Sections are filed twice: by own GUID to find the
    // root, and by parent to find the children of a node.
    void collect_services() {
        m_sections_by_guid.clear();
        m_sections_by_parent.clear();
        m_sets_by_parent.clear();
        service_iterator sections(main_menu_section::class_guid);
        service_ref each;
        while (sections.next(each)) {
            main_menu_section* s = each.as<main_menu_section>();
            m_sections_by_guid.push_back({s->get_guid(), each});
            m_sections_by_parent.push_back({s->get_parent(), each});
        }
        service_iterator sets(main_menu_command_set::class_guid);
        while (sets.next(each)) m_sets_by_parent.push_back({each.as<main_menu_command_set>()->get_parent(), each});
        // equal_range searches by halves and so depends on these sorts. Being stable, they keep
        // entries with equal keys in the order the iterator delivered them.
        std::stable_sort(m_sections_by_guid.begin(), m_sections_by_guid.end(), key_less);
        std::stable_sort(m_sections_by_parent.begin(), m_sections_by_parent.end(), key_less);
        std::stable_sort(m_sets_by_parent.begin(), m_sets_by_parent.end(), key_less);
    }

    // The children of a section or popup, sorted; `path` holds the nodes above (a node that is its own
    // ancestor is not entered again).
    void add_children(built_node& node, const kpl::guid& own, std::vector<kpl::guid>& path) {
        auto sections = equal_range(m_sections_by_parent, own);
        for (size_t i = sections.first; i < sections.second; ++i) {
            main_menu_section* s = m_sections_by_parent[i].object.as<main_menu_section>();
            kpl::guid child_guid = s->get_guid();
            // Without this test, sections A and B naming each other as parent would recurse
            // without end. Starting from A, B is entered, and A is then skipped below it.
            if (std::find(path.begin(), path.end(), child_guid) != path.end()) continue;
            std::unique_ptr<built_node> child(new built_node);
            service_ptr<main_menu_popup> popup;
            // A section service that also answers the popup interface gets a submenu; any other
            // fills into its parent's menu.
            child->kind = service_query(s, popup) ? built_node::popup : built_node::section;
            child->priority = s->get_sort_priority();
            child->key = child_guid;
            child->object = m_sections_by_parent[i].object;
            path.push_back(child_guid);
            add_children(*child, child_guid, path);
            // Only ancestors belong on the path, so the child is removed before its siblings are
            // looked at.
            path.pop_back();
            // Tested after the recursion, so a branch whose nested sections all turned out empty
            // disappears as a whole. A command set counts as a child even when it has no commands.
            if (!child->children.empty()) node.children.push_back(std::move(child));
        }
        auto sets = equal_range(m_sets_by_parent, own);
        for (size_t i = sets.first; i < sets.second; ++i) {
            main_menu_command_set* set = m_sets_by_parent[i].object.as<main_menu_command_set>();
            std::unique_ptr<built_node> child(new built_node);
            child->kind = built_node::command_set;
            child->priority = set->get_sort_priority();
            // A set has no GUID of its own here, and get_guid(0) needs at least one command, so an
            // empty set sorts with the null GUID.
            child->key = set->get_count() > 0 ? set->get_guid(0) : kpl::guid_null;
            child->object = m_sets_by_parent[i].object;
            node.children.push_back(std::move(child));
        }
        // Sorted after both loops so that sections, popups and sets mix by priority: a set with
        // priority 5 comes before a section with priority 10.
        std::stable_sort(node.children.begin(), node.children.end(),
                         [](const std::unique_ptr<built_node>& a, const std::unique_ptr<built_node>& b) {
                             return sorts_before(*a, *b);
                         });
    }

    // Item numbers, depth first in menu order.
    void number(built_node& node) {
        // Sections and popups take no number. A set of two commands followed by a popup holding
        // one more gives the numbers 0, 1 and 2.
        if (node.kind != built_node::command_set) {
            for (auto& child : node.children) number(*child);
            return;
        }
        main_menu_command_set* set = node.object.as<main_menu_command_set>();
        service_ptr<main_menu_command_set_dynamic> dynamic;
        bool has_dynamic = service_query(set, dynamic);
        uint32_t count = set->get_count();
        // The -1 remains for dynamic commands. If such a command supplies no tree either, fill_set
        // finds both entries unset and skips it.
        node.items.assign(count, -1);
        node.dynamic_trees.assign(count, service_ref());
        for (uint32_t i = 0; i < count; ++i) {
            if (has_dynamic && dynamic->is_dynamic(i)) {
                // The tree is fetched once and kept, so that fill starts from the same root node
                // whose commands are numbered here.
                dynamic->get_dynamic_tree(i, node.dynamic_trees[i]);
                if (node.dynamic_trees[i]) number_dynamic(node.dynamic_trees[i], 0);
                continue;
            }
            // The number is the index that the push_back below will occupy, so nothing may be
            // added to m_items in between.
            node.items[i] = static_cast<int64_t>(m_items.size());
            item_target target;
            target.set = node.object;
            target.index = i;
            m_items.push_back(target);
        }
    }

    void number_dynamic(const service_ref& ref, int depth) {
        // Bounds the recursion for a tree that contains itself. fill_dynamic has the same limit,
        // and the two should change together.
        if (depth > 32) return;
        dynamic_menu_node* node = ref.as<dynamic_menu_node>();
        if (node->get_kind() == dynamic_menu_node::kind_command) {
            // Records the node's address with the index its target is about to take. The target
            // holds a service_ref to the same node alongside this entry.
            m_dynamic_items.push_back({ref.get(), m_items.size()});
            item_target target;
            target.dynamic_node = ref;
            m_items.push_back(target);
            return;
        }
        // Only popups are asked for children; a separator gets zero and so no number.
        uint32_t count = node->get_kind() == dynamic_menu_node::kind_popup ? node->get_child_count() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            service_ref child;
            node->get_child(i, child);
            if (child) number_dynamic(child, depth + 1);
        }
    }

    uint32_t item_id(size_t item_number) const {
        // Compared at full width before the narrowing cast. With first id 1 and 500 ids, item 499
        // becomes id 500 and item 500 throws.
        if (item_number >= m_id_count) throw kpl::exception_overflow();
        return m_first_id + static_cast<uint32_t>(item_number);
    }

    void shortcut_suffix(const kpl::guid& command, const kpl::guid& subcommand, kpl::utf8_string& text) const {
        if (!(m_flags & (menu_build_shortcuts | menu_build_global_shortcuts))) return;
        kpl::utf8_string_pow2 keys;
        if (shortcut_table::get().get_shortcut_text(command, subcommand, keys, keyboard_shortcut::kind_main,
                                                    (m_flags & menu_build_global_shortcuts) != 0)) {
            // In a Win32 menu text the tab starts the separate column in which shortcuts are
            // shown.
            text << "\t" << keys;
        }
    }

    // Appends one command item; returns its level.
    uint32_t append_command(HMENU menu, const char* text, uint32_t display, size_t item_number, bool& pending) {
        // The id comes first, so an overflow throws before a separator or item has been added for
        // this command.
        UINT id = item_id(item_number);
        append_pending_separator(menu, pending);
        kpl::utf8_string_pow2 shown;
        // Win32 takes a single ampersand as the mark of an access key. The shortcut suffix is
        // already part of the text and is escaped with it.
        escape_menu_ampersands(text, shown);
        UINT flags = MF_STRING;
        bool disabled = (display & main_display_disabled) != 0;
        if (disabled) flags |= MF_DISABLED | MF_GRAYED;
        bool radio = (display & main_display_radio) != 0;
        // A radio item gets its mark from CheckMenuRadioItem below, so the plain check mark is
        // left off even when both bits are set.
        if (!radio && (display & main_display_checked)) flags |= MF_CHECKED;
        menu_append(menu, flags, id, shown.c_str());
        // Finds the item by id, so it must come after the append. The group is this one item,
        // which leaves the marks of its neighbours alone.
        if (radio) CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
        return disabled ? menu_level_disabled : menu_level_enabled;
    }

    // A popup of `name` holding what `fill_inner` adds; returns its level.
    template <class FillInner>
    uint32_t append_popup(HMENU menu, const char* name, bool& pending, FillInner&& fill_inner) {
        // The submenu is filled before it is attached, because its level decides whether it is
        // shown, replaced by a grayed item or dropped. Until it is attached, each way out has to
        // destroy it here.
        HMENU sub = CreatePopupMenu();
        if (!sub) return menu_level_empty;
        uint32_t level;
        try {
            level = fill_inner(sub);
        } catch (...) {
            DestroyMenu(sub);
            throw;
        }
        if (level == menu_level_empty) {
            DestroyMenu(sub);
            return level;
        }
        // Done only once the popup is known to have items. An empty popup leaves the request
        // pending for whatever follows it.
        append_pending_separator(menu, pending);
        kpl::utf8_string_pow2 shown;
        escape_menu_ampersands(name, shown);
        if (level == menu_level_disabled) {
            DestroyMenu(sub);
            shown << "\t...";
            menu_append(menu, MF_STRING | MF_DISABLED | MF_GRAYED, 0, shown.c_str());
        } else if (!menu_append(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), shown.c_str())) {
            DestroyMenu(sub);
        }
        return level;
    }

    uint32_t fill_children(HMENU menu, const built_node& node, bool& pending) {
        uint32_t level = menu_level_empty;
        // The levels are ordered 0, 1, 2, so the maximum is the right summary: a disabled item (1)
        // beside an enabled one (2) gives 2.
        for (const auto& child : node.children) level = std::max(level, fill_node(menu, *child, pending));
        return level;
    }

    uint32_t fill_node(HMENU menu, const built_node& node, bool& pending) {
        switch (node.kind) {
            case built_node::section: {
                uint32_t level = fill_children(menu, node, pending);
                // Only a request: the separator appears when a later item is appended to the same
                // menu. An empty section may set it too, since repeated requests still give one
                // separator.
                pending = true;
                return level;
            }
            case built_node::popup: {
                kpl::utf8_string_pow2 name;
                node.object.as<main_menu_popup>()->get_name(name);
                return append_popup(menu, name.c_str(), pending, [&](HMENU sub) {
                    // The submenu has its own flag, so a section ending inside it cannot put a
                    // separator into the outer menu.
                    bool inner_pending = false;
                    return fill_children(sub, node, inner_pending);
                });
            }
            case built_node::command_set:
                return fill_set(menu, node, pending);
        }
        return menu_level_empty;
    }

    uint32_t fill_set(HMENU menu, const built_node& node, bool& pending) {
        main_menu_command_set* set = node.object.as<main_menu_command_set>();
        uint32_t level = menu_level_empty;
        // The set may have changed size since build. With 5 commands numbered, a set that now has
        // 3 shows the first 3, and one that now has 7 shows only the 5 that have numbers.
        uint32_t count = std::min<uint32_t>(set->get_count(), static_cast<uint32_t>(node.items.size()));
        for (uint32_t i = 0; i < count; ++i) {
            if (node.dynamic_trees[i]) {
                level = std::max(level, fill_dynamic(menu, node.dynamic_trees[i], set->get_guid(i), pending, 0));
                continue;
            }
            if (node.items[i] < 0) continue;
            kpl::utf8_string_pow2 text;
            uint32_t display = 0;
            // A skipped command keeps its number, so the ids in the menu may have gaps while those
            // of later commands stay the same.
            if (!set->get_display(i, text, display)) continue;
            if ((display & main_display_shift_only) && !(m_flags & menu_build_extended)) continue;
            shortcut_suffix(set->get_guid(i), kpl::guid_null, text);
            level = std::max(level, append_command(menu, text.c_str(), display, static_cast<size_t>(node.items[i]),
                                                   pending));
        }
        return level;
    }

    uint32_t fill_dynamic(HMENU menu, const service_ref& ref, const kpl::guid& command, bool& pending, int depth) {
        if (depth > 32) return menu_level_empty;
        dynamic_menu_node* node = ref.as<dynamic_menu_node>();
        kpl::utf8_string_pow2 text;
        uint32_t display = 0;
        switch (node->get_kind()) {
            case dynamic_menu_node::kind_separator:
                pending = true;
                return menu_level_empty;
            case dynamic_menu_node::kind_command: {
                size_t item = dynamic_item_number(ref.get());
                // A node that was not numbered during build is left out, because run() would have
                // no target for its id.
                if (item == size_t(-1)) return menu_level_empty;
                node->get_display(text, display);
                // Dynamic entries share the GUID of their command, so the node's own GUID goes
                // along as the subcommand.
                shortcut_suffix(command, node->get_guid(), text);
                return append_command(menu, text.c_str(), display, item, pending);
            }
            case dynamic_menu_node::kind_popup: {
                node->get_display(text, display);
                return append_popup(menu, text.c_str(), pending, [&](HMENU sub) {
                    bool inner_pending = false;
                    uint32_t level = menu_level_empty;
                    uint32_t count = node->get_child_count();
                    for (uint32_t i = 0; i < count; ++i) {
                        service_ref child;
                        node->get_child(i, child);
                        if (child) level = std::max(level, fill_dynamic(sub, child, command, inner_pending, depth + 1));
                    }
                    return level;
                });
            }
        }
        return menu_level_empty;
    }

    // Matches by address, so get_child has to return the same objects as during build. A node that
    // occurs twice has two numbers and the first is used; both lead to the same node.
    size_t dynamic_item_number(const service_object* node) const {
        for (const auto& d : m_dynamic_items) {
            if (d.first == node) return d.second;
        }
        return size_t(-1);
    }

    kpl::critical_section m_lock;
    std::vector<guid_ref> m_sections_by_guid, m_sections_by_parent, m_sets_by_parent;
    std::unique_ptr<built_node> m_tree;
    // Indexed by item number; run() relies on this order.
    std::vector<item_target> m_items;
    std::vector<std::pair<const service_object*, size_t>> m_dynamic_items;
    // The range and flags of the latest fill; the helpers below fill_children read them instead of
    // taking them as parameters.
    uint32_t m_first_id = 0;
    uint32_t m_id_count = 0;
    uint32_t m_flags = 0;
};

service_factory_per_request<menu_builder_impl, main_menu_builder> g_menu_builder;

}  // namespace
