// The preferences dialog's model: the tree (duplicates, parents, pruning, order), the expanded-nodes set's
// stored form, the buttons that follow the pages' flags, and the Apply sequence with pages and vetoes.
#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "tests/metadata/byte_fixtures.h"
#include "foundation/services/preferences_group.h"
#include "ui/preferences_tree.h"

namespace {

using metadata_test::bytes_source;

// Gives each small number its own GUID, so a row can name a parent by number, even one that no
// node in the row has.
kpl::guid preferences_tree_id(uint8_t n) { return {0x50000000u + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}}; }
const kpl::guid root = preferences_group::root_guid;

// Leaves is_group at its default. The tests rely on such a node being kept without children, as
// long as its chain of parents reaches the root.
preferences_node page(uint8_t n, const char* name, const kpl::guid& parent, double priority = 0.0) {
    preferences_node p;
    p.name = name;
    p.guid = preferences_tree_id(n);
    p.parent = parent;
    p.sort_priority = priority;
    return p;
}
// The same node as page() makes, with is_group set. That flag is what lets the tree drop the node
// when no page hangs below it.
preferences_node group(uint8_t n, const char* name, const kpl::guid& parent, double priority = 0.0) {
    preferences_node g = page(n, name, parent, priority);
    g.is_group = true;
    return g;
}

// "A(B C(D)) E": names depth-first with children in parentheses.
std::string shape(const std::vector<preferences_node*>& level) {
    // Every recursion starts with an empty string, so the space goes only between siblings and
    // never after an opening parenthesis.
    std::string out;
    for (const preferences_node* n : level) {
        if (!out.empty()) out += ' ';
        out += n->name;
        // Parentheses appear only around real children. A page whose child groups were all pruned
        // prints as a bare name, as "Playback" does in the second row.
        if (!n->children.empty()) out += "(" + shape(n->children) + ")";
    }
    return out;
}

}  // namespace

// Each row builds a tree from a flat list in registration order and compares its printed shape.
// What is shown has to be reachable from the root: a node with an unknown parent, a node naming
// itself and two nodes naming each other all stay out, together with anything below them.
TEST_CASE("preferences tree: duplicates, parents, pruned groups and the order of every level") {
    struct row {
        const char* what;
        std::vector<preferences_node> nodes;
        const char* shape;
    };
    // In the priority row, z has 2.5 and comes first, a and b share 0.0 and are sorted by name,
    // and c with -1.0 comes last. Names decide only between equal priorities.
    const row rows[] = {
        {"two pages at the top, sorted by name ignoring case",
         {page(1, "playback", root), page(2, "Music folders", root)}, "Music folders playback"},
        {"groups without a page anywhere below are pruned, also nested ones",
         {page(1, "Playback", root), group(2, "Input", preferences_tree_id(1)), group(3, "Tools", root), group(4, "Tagging", preferences_tree_id(3)),
          group(5, "Visualisations", root)},
         "Playback"},
        {"a group with a page two levels down stays",
         {group(3, "Tools", root), group(4, "Tagging", preferences_tree_id(3)), page(6, "Scripts", preferences_tree_id(4))}, "Tools(Tagging(Scripts))"},
        {"higher priority first, then names",
         {page(1, "b", root), page(2, "a", root), page(3, "z", root, 2.5), page(4, "c", root, -1.0)}, "z a b c"},
        {"the first of equal GUIDs in registration order stays",
         {page(1, "first", root), page(1, "second", root)}, "first"},
        {"a missing parent hides the node and what hangs under it",
         {page(1, "Shown", root), page(2, "Orphan", preferences_tree_id(9)), page(3, "Orphan's child", preferences_tree_id(2))}, "Shown"},
        {"parents that form a cycle are never shown",
         {page(1, "Shown", root), page(2, "X", preferences_tree_id(3)), page(3, "Y", preferences_tree_id(2))}, "Shown"},
        {"pages under pages; a node naming itself as parent is not shown",
         {page(1, "Playback", root), page(2, "Output", preferences_tree_id(1)), page(7, "Self", preferences_tree_id(7))}, "Playback(Output)"},
        {"nothing registered", {}, ""},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        preferences_tree tree;
        tree.build(r.nodes);
        CHECK(shape(tree.top()) == r.shape);
    }
    preferences_tree tree;
    // Input is a group without pages, so it is left out of the shown tree. find still returns it,
    // while find_shown answers only for nodes that are displayed.
    tree.build({page(1, "Playback", root), group(2, "Input", preferences_tree_id(1))});
    CHECK(tree.find(preferences_tree_id(2)) != nullptr);  // known, though pruned
    CHECK(tree.find_shown(preferences_tree_id(2)) == nullptr);
    CHECK(tree.find_shown(preferences_tree_id(1))->name == "Playback");
}

// Takes the groups from the real service registry instead of made-up nodes, adds two pages at the
// root and expects only those pages in the result. A page registered below one of the groups would
// not show up here, because only the two pages are added by hand.
TEST_CASE("preferences tree: the program's own groups all go when no page hangs below them") {
    // The registry is shared by the whole test process, so it is built only if no earlier case has
    // done so.
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    std::vector<preferences_node> nodes;
    service_iterator it(preferences_group::class_guid);
    service_ref each;
    std::vector<std::string> names;
    while (it.next(each)) {
        preferences_group* g = each.as<preferences_group>();
        // The number 0 is just a placeholder: the next line puts in the group's own GUID. Without
        // that, all groups would share one GUID and the tree would keep only the first.
        nodes.push_back(group(0, g->name(), g->get_parent()));
        nodes.back().guid = g->get_guid();
        names.push_back(g->name());
    }
    // Each registered once.
    for (const char* name : {"Tools", "Tag writing", "Visualisations", "Tagging", "Input", "[broken components]"}) {
        CAPTURE(name);
        // Counted from the collected names and not from the tree, since the tree drops repeated
        // GUIDs and pruned groups and would hide a double registration.
        CHECK(std::count(names.begin(), names.end(), std::string(name)) == 1);
    }
    const kpl::guid folders = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The page gets the GUID the program uses for it, so a group that names the Playback page as
    // its parent is attached below it. Such a group is then dropped for having no pages, not for a
    // missing parent.
    const kpl::guid playback = preferences_place::playback_page;
    nodes.push_back(page(0, "Playback", root));
    nodes.back().guid = playback;
    nodes.push_back(page(0, "Music folders", root));
    nodes.back().guid = folders;
    preferences_tree tree;
    tree.build(nodes);
    CHECK(shape(tree.top()) == "Music folders Playback");
}

// Follows one set through writing, reading back in another order and reading a record that is cut
// short. The order of the stored bytes is part of the format, so equal sets give equal records.
TEST_CASE("preferences expanded nodes: a set stored in ascending byte order; a damaged record leaves it empty") {
    preferences_expanded_set set;
    // The names refer to the first byte in memory, not to the numeric value. The first GUID field
    // is stored little-endian, so 0x000000FF begins with FF and 0xFF000001 with 01. Sorting by the
    // number would give the opposite order.
    const kpl::guid high = {0x000000FF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};  // first byte FF
    const kpl::guid low = {0xFF000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};   // first byte 01
    set.set(high, true);
    set.set(low, true);
    // Setting the same node twice must not add a second entry, so the count below stays 2.
    set.set(low, true);
    CHECK(set.count() == 2);
    memory_sink sink;
    set.write(sink, abort_never);
    std::vector<uint8_t> bytes(sink.data(), sink.data() + sink.size());
    // A 4-byte count followed by two GUIDs of 16 bytes: 4 + 2 * 16 = 36. The entries therefore
    // start at offsets 4 and 20.
    REQUIRE(bytes.size() == 36);
    CHECK(bytes[0] == 2);
    CHECK(bytes[4] == 0x01);   // low first: memory bytes 01 00 00 FF
    CHECK(bytes[20] == 0xFF);  // then high: FF 00 00 00
    set.set(high, false);
    CHECK_FALSE(set.contains(high));
    CHECK(set.contains(low));

    // Read back (any order in the record becomes a set); a short record empties it and passes the error.
    std::vector<uint8_t> swapped = bytes;
    // Exchanges the two 16-byte entries and leaves the count alone, which gives a valid record in
    // descending order.
    std::swap_ranges(swapped.begin() + 4, swapped.begin() + 20, swapped.begin() + 20);
    preferences_expanded_set back;
    bytes_source source(swapped);
    back.read(source, abort_never);
    CHECK(back.contains(high));
    CHECK(back.contains(low));
    memory_sink again;
    back.write(again, abort_never);
    // Writing sorts again, so the swapped record comes out identical to the first one.
    CHECK(std::vector<uint8_t>(again.data(), again.data() + again.size()) == bytes);
    // Only the last byte is missing: the count still says 2, but the second GUID has 15 bytes.
    bytes_source cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    CHECK_THROWS_AS(back.read(cut, abort_never), ketrel_io::exception_io_data);
    // The set held two entries before the failed read. Zero shows that neither the old content nor
    // the first complete entry of the damaged record remains.
    CHECK(back.count() == 0);
}

// Bit 1 enables Apply. Bit 0x10 marks a running operation and wins over it: 1 | 0x10 disables
// Apply as well as OK and Cancel. The bits 2, 4 and 8 do not change the buttons in these rows.
TEST_CASE("preferences buttons follow the OR of the pages' flags") {
    struct row {
        uint32_t flags;
        bool apply, ok_cancel, running;
    };
    const row rows[] = {
        {0, false, true, false},  {1, true, true, false},   {1 | 2 | 4 | 8, true, true, false},
        {8, false, true, false},  {0x10, false, false, true}, {1 | 0x10, false, false, true},
    };
    for (const row& r : rows) {
        CAPTURE(r.flags);
        const preferences_buttons b = preferences_buttons_for(r.flags);
        CHECK(b.apply == r.apply);
        CHECK(b.ok_cancel == r.ok_cancel);
        CHECK(b.running_operation == r.running);
    }
}

namespace {

// A page whose flags are set by the test and which writes its apply call into a log shared with
// the environment, so the order between pages and environment can be checked.
struct fake_page : preferences_apply_page {
    uint32_t state;
    std::string name;
    std::string* log;
    fake_page(uint32_t s, const char* n, std::string* l) : state(s), name(n), log(l) {}
    uint32_t get_state() override { return state; }
    void apply() override {
        *log += "apply:" + name + " ";
        // Only the changed bit goes. Restart and output bits stay set after apply, so the page no
        // longer counts as changed but still reports them.
        state &= ~uint32_t(preferences_state_changed);
    }
};

// Answers the questions of the Apply sequence from plain fields and logs the steps. The log
// pointer is borrowed and has to outlive the object.
struct fake_environment : preferences_apply_environment {
    std::string* log;
    // The defaults let everything pass: no veto, a restart that is confirmed and accepted, no exit
    // in progress and a writable profile. A row changes only the answer it is about.
    bool vetoes = true, modal = true, answer = true, restart = true, exiting = false, read_only = false;
    explicit fake_environment(std::string* l) : log(l) {}
    bool shutdown_vetoes_agree() override { *log += "vetoes "; return vetoes; }
    bool modal_ui_allowed_or_front() override { *log += "modal "; return modal; }
    bool ask_restart() override { *log += "ask "; return answer; }
    bool request_restart() override { *log += "restart "; return restart; }
    // Not logged, like profile_read_only: both are plain queries, and the expected logs should not
    // depend on how often they are asked.
    bool exit_under_way() override { return exiting; }
    void restart_output() override { *log += "output "; }
    bool profile_read_only() override { return read_only; }
    void flush_persistent_state() override { *log += "save "; }
};

}  // namespace

// The log fixes the order of the sequence. A restart is cleared completely before any page
// applies: vetoes, modal windows, the question, then the request. A refusal at any of these steps
// returns false with no page applied. After the pages come the output restart and the save.
TEST_CASE("preferences Apply: flags, the restart question and its vetoes, busy pages, what is saved") {
    struct row {
        const char* what;
        uint32_t first, second;
        // A plain function pointer is enough because the lambdas capture nothing. nullptr keeps
        // the default answers.
        void (*setup)(fake_environment&);
        bool result;
        const char* log;
    };
    // Flags of both pages count together: in the restart row only A has bit 2, yet both pages
    // apply after the one question. Bits 2 and 4 matter only along with a change, so flag 2 alone
    // gives an empty log and true. With an exit under way the output restart and the save are both
    // left out, while a read-only profile leaves out only the save.
    const row rows[] = {
        {"nothing changed: nothing to do, still true", 0, 8, nullptr, true, ""},
        {"one changed page applies, the configuration is saved at once", 1, 0, nullptr, true, "apply:A save "},
        {"both changed, in order; the output restarts", 1 | 4, 1, nullptr, true, "apply:A apply:B output save "},
        {"a ReplayGain-only change restarts the output as well", 0, 1 | 4, nullptr, true, "apply:B output save "},
        {"busy: nothing at all", 1, 0x10, nullptr, false, ""},
        {"read-only profile: applied, not saved", 1 | 4, 0,
         [](fake_environment& e) { e.read_only = true; }, true, "apply:A output "},
        {"exit under way: applied only", 1 | 4, 0, [](fake_environment& e) { e.exiting = true; }, true, "apply:A "},
        {"restart: asked, requested, then applied", 1 | 2, 1, nullptr, true,
         "vetoes modal ask restart apply:A apply:B save "},
        {"restart vetoed", 1 | 2, 0, [](fake_environment& e) { e.vetoes = false; }, false, "vetoes "},
        {"another modal window in front", 1 | 2, 0, [](fake_environment& e) { e.modal = false; }, false,
         "vetoes modal "},
        {"restart question answered Cancel", 1 | 2, 0, [](fake_environment& e) { e.answer = false; }, false,
         "vetoes modal ask "},
        {"restart refused", 1 | 2, 0, [](fake_environment& e) { e.restart = false; }, false,
         "vetoes modal ask restart "},
        {"a restart flag without changes asks nothing", 2, 0, nullptr, true, ""},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // One fresh log per row, declared before the pages and the environment that keep pointers
        // to it.
        std::string log;
        fake_page a(r.first, "A", &log), b(r.second, "B", &log);
        fake_environment environment(&log);
        if (r.setup) r.setup(environment);
        CHECK(preferences_apply({&a, &b}, environment) == r.result);
        CHECK(log == r.log);
    }
}
