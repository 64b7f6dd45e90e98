/*
 * Exercises the list containers and reference holders together, since most of their risk lies in
 * who owns an item and when it is freed. A counted item type records destructions, and the tests
 * compare that number and the reference counts with what each step should leave. The node lists
 * come first, then ref_pair and shared_ref, then array_list with its searching, sorting and
 * insertion. Insertion is run twice per position, from another array_list and from a list known
 * just by its interface, and both must give the same result.
 */
#include "foundation/kpl/linked_list.h"
#include "foundation/kpl/rc_list.h"
#include "foundation/kpl/ref_list.h"
#include "foundation/kpl/ref_pair.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

// Carries its own prev and next links, which rc_list uses to chain the nodes. The static counter
// is shared by the tests, so each test that reads it sets it to 0 first.
struct item : kpl::refcounted {
    explicit item(int v) : value(v) {}
    ~item() override { ++destroyed; }
    item* prev = nullptr;
    item* next = nullptr;
    int value;
    static int destroyed;
};
int item::destroyed = 0;

// Copies the texts out in list order, so a whole list can be compared in one check.
std::vector<std::string> texts(const kpl::string_list& list) {
    std::vector<std::string> out;
    for (auto it = kpl::rc_list_first(list); it; kpl::rc_iterator_next(it)) out.push_back(it->text.c_str());
    return out;
}

}  // namespace

TEST_CASE("rc_list: push, iterate, clear; nodes held elsewhere survive the clear") {
    item::destroyed = 0;
    kpl::rc_list<item> list;
    kpl::rc_list_clear(list);  // an empty list: nothing happens
    for (int v : {1, 2, 3}) kpl::rc_list_push_back(list, new item(v));
    CHECK(list.count() == 3);
    CHECK(kpl::rc_list_first(list)->value == 1);
    CHECK(kpl::rc_list_last(list)->value == 3);

    std::vector<int> seen;
    for (auto it = kpl::rc_list_first(list); it; kpl::rc_iterator_next(it)) seen.push_back(it->value);
    CHECK(seen == std::vector<int>{1, 2, 3});

    // A second owner for the last node, so that clearing the list cannot destroy it.
    kpl::rc_ptr<item> kept = kpl::rc_list_last(list);
    kpl::rc_list_clear(list);
    CHECK(list.count() == 0);
    CHECK(list.first_node() == nullptr);
    CHECK(list.last_node() == nullptr);
    // Items 1 and 2 had the list as their owner and are gone. Item 3 lives on through kept.
    CHECK(item::destroyed == 2);
    CHECK(kept->value == 3);
    // The survivor must lose its links, or prev would point at the freed item 2.
    CHECK(kept->prev == nullptr);
    CHECK(kept->next == nullptr);
    kept.reset();
    CHECK(item::destroyed == 3);
}

TEST_CASE("string_list: append, copy, assign to itself and convert to an array") {
    kpl::string_list list;
    kpl::string_list_push_back(list, "alpha");
    // The count cuts the text after four bytes, leaving "beta".
    kpl::string_list_push_back(list, "beta-cut", 4);
    kpl::string_list_append_empty(list)->text = "gamma";
    CHECK(texts(list) == std::vector<std::string>{"alpha", "beta", "gamma"});

    kpl::string_list copy = kpl::string_list_copy_construct(list);
    copy.first()->text = "changed";
    CHECK(texts(list) == std::vector<std::string>{"alpha", "beta", "gamma"});  // a deep copy

    // Source and target are the same list. Clearing the target before reading the source would
    // leave nothing to copy.
    kpl::string_list_assign(list, list);
    CHECK(texts(list) == std::vector<std::string>{"alpha", "beta", "gamma"});

    kpl::string_array array;
    // The conversion replaces what the array held: the count below is 3, not 4.
    array.append("old");
    kpl::string_list_to_array(list, array);
    REQUIRE(array.count() == 3);
    CHECK(array[0] == "alpha");
    CHECK(array[2] == "gamma");
}

TEST_CASE("linked_list: insert before a node or at the end, remove, clear") {
    kpl::linked_list<int> list;
    // A null position means the end. The list grows as 3, then 1 3, then 1 2 3, then 0 1 2 3,
    // which covers an empty list, the front and the middle.
    auto* three = kpl::list_insert_before(list, nullptr, 3);
    auto* one = kpl::list_insert_before(list, three, 1);
    kpl::list_insert_before(list, three, 2);
    kpl::list_insert_before(list, one, 0);
    std::vector<int> values;
    for (auto* n = list.first(); n; n = n->next) values.push_back(n->payload);
    CHECK(values == std::vector<int>{0, 1, 2, 3});
    CHECK(list.count() == 4);
    // Removing both ends must move first and last inward and clear the outer links of the nodes
    // that take their place.
    list.remove(list.first());
    list.remove(list.last());
    CHECK(list.first()->payload == 1);
    CHECK(list.last()->payload == 2);
    CHECK(list.first()->prev == nullptr);
    CHECK(list.last()->next == nullptr);
    kpl::list_clear(list);
    CHECK(list.count() == 0);
    CHECK(list.first() == nullptr);

    kpl::plain_string_list strings;
    kpl::string_list_insert_before(strings, nullptr, "b");
    kpl::string_list_insert_before(strings, strings.first(), "a");
    CHECK(strings.first()->payload == "a");
    CHECK(strings.last()->payload == "b");
}

TEST_CASE("ref_pair: copy adds a reference, move transfers it, reset releases") {
    item::destroyed = 0;
    kpl::rc_ptr<item> owner(new item(7));
    kpl::ref_pair<item, int*> a;
    // The pair adds its own reference to the one owner holds. The second word is a plain pointer
    // into the item and is valid just as long as the item lives.
    kpl::ref_pair_set_node(a, owner.get(), &owner->value);
    CHECK(owner->ref_count() == 2);
    kpl::ref_pair<item, int*> b;
    kpl::ref_pair_copy(b, a);
    CHECK(owner->ref_count() == 3);
    CHECK(*b.word() == 7);
    kpl::ref_pair<item, int*> c;
    kpl::ref_pair_move(c, b);
    // A move hands the reference over, so the count stays at 3 (owner, a and c) and b ends up with
    // neither object nor word.
    CHECK(owner->ref_count() == 3);
    CHECK(b.object() == nullptr);
    CHECK(b.word() == nullptr);
    kpl::ref_pair_assign(c, c);  // to itself: nothing is freed
    CHECK(owner->ref_count() == 3);
    kpl::ref_pair_reset(a);
    kpl::ref_pair_reset(c);
    CHECK(owner->ref_count() == 1);
    owner.reset();
    CHECK(item::destroyed == 1);
}

TEST_CASE("shared_ref helpers: assigning a reference to itself keeps the block") {
    kpl::shared_string a = kpl::shared_string::make("text");
    kpl::shared_ref<kpl::utf8_string> b;
    kpl::shared_ref_copy(b, a);
    // Releasing the old block before taking the new reference could free the very block being
    // assigned.
    kpl::shared_ref_assign(b, b);
    CHECK(std::string(b->c_str()) == "text");
    kpl::shared_ref_release(a);
    CHECK(a.get() == nullptr);
    CHECK(a.block() == nullptr);
    CHECK(std::string(b->c_str()) == "text");  // b still holds the block
}

TEST_CASE("array_list: items, filter, insert from itself, sorts and search") {
    kpl::array_list<int> list;
    for (int v : {5, 3, 9, 1}) list.append(v);
    CHECK(list.get_item(2) == 9);
    // Index 4 equals the count and is the first one out of range.
    CHECK_THROWS_AS(list.get_item(4), kpl::exception_invalid_params);
    CHECK_THROWS_AS(list.set_item(4, 0), kpl::exception_invalid_params);

    // One bit per item: bits 0 and 2 are set, so 5, 3, 9, 1 shrinks to 5, 9 with the order kept.
    kpl::bit_array keep(4);
    keep.set(0, true);
    keep.set(2, true);
    list.filter_by_mask(keep);
    REQUIRE(list.count() == 2);
    CHECK(list.get_item(0) == 5);
    CHECK(list.get_item(1) == 9);

    // The source is the list as it was before the call: 5, 9 goes in between the old 5 and the old
    // 9. Reading it while the items shift would pick up moved values.
    list.insert_from(list, 1);  // 5, 5, 9, 9
    REQUIRE(list.count() == 4);
    CHECK(list.get_item(1) == 5);
    CHECK(list.get_item(2) == 9);
    list.insert_from(list, 100);  // clamped to the end
    CHECK(list.count() == 8);

    // Swapping the arguments of compare_values turns the order round.
    list.sort([](const int& a, const int& b) { return kpl::compare_values(b, a); });  // descending
    CHECK(list.get_item(0) == 9);
    CHECK(list.get_item(7) == 5);
    list.sort([](const int& a, const int& b) { return kpl::compare_values(a, b); });
    uint32_t at = 99;
    // The list is now four 5s and then four 9s, so any index from 4 to 7 would be a right answer.
    // The test therefore looks at the value found and not at the index.
    CHECK(list.binary_search([](const int& e) { return kpl::compare_values(e, 9); }, at));
    CHECK(list.get_item(at) == 9);
    CHECK_FALSE(list.binary_search([](const int& e) { return kpl::compare_values(e, 7); }, at));
    // A failed search gives the place where the value would go: 7 belongs after the four 5s.
    CHECK(at == 4);

    kpl::list_remove_all(list);
    CHECK(list.count() == 0);
}

namespace {

// A list seen only through the abstract interface: insert_from takes its general path for it.
class plain_list final : public kpl::ref_list<kpl::rc_ptr<item>> {
public:
    std::vector<kpl::rc_ptr<item>> items;
    uint32_t count() const override { return static_cast<uint32_t>(items.size()); }
    void get_item(uint32_t index, kpl::rc_ptr<item>& out) const override { out = items.at(index); }
    void set_item(uint32_t index, const kpl::rc_ptr<item>& value) override { items.at(index) = value; }
    void swap_items(uint32_t a, uint32_t b) override { std::swap(items.at(a), items.at(b)); }
    // The interface demands these two overrides, but the tests use this list just as a source to
    // read from, so they do nothing.
    void filter_by_mask(const kpl::bit_mask&) override {}
    void insert_from(const ref_list&, uint32_t) override {}

protected:
    const kpl::rc_ptr<item>& item_at(uint32_t index) const override { return items.at(index); }
};

std::vector<int> values(const kpl::array_list<kpl::rc_ptr<item>>& list) {
    std::vector<int> out;
    for (uint32_t i = 0; i < list.count(); ++i) out.push_back(list.items()[i]->value);
    return out;
}

}  // namespace

TEST_CASE("array_list: insert from another list at any position keeps order and references") {
    struct insert_case {
        uint32_t position;
        std::vector<int> expected;
    };
    const insert_case cases[] = {
        {0, {10, 11, 1, 2, 3}},
        {1, {1, 10, 11, 2, 3}},
        {3, {1, 2, 3, 10, 11}},
        {7, {1, 2, 3, 10, 11}},  // past the end: appended
    };
    for (const insert_case& c : cases) {
        // The same expected order must come out whichever way the source is read.
        for (bool through_interface : {false, true}) {
            CAPTURE(c.position);
            CAPTURE(through_interface);
            item::destroyed = 0;
            {
                kpl::array_list<kpl::rc_ptr<item>> list;
                for (int v : {1, 2, 3}) list.append(kpl::rc_ptr<item>(new item(v)));
                kpl::array_list<kpl::rc_ptr<item>> array_source;
                plain_list plain_source;
                for (int v : {10, 11}) {
                    kpl::rc_ptr<item> made(new item(v));
                    array_source.append(made);
                    plain_source.items.push_back(made);
                }
                // Item 1 is moved when the insertion is at position 0 and stays put otherwise. Its
                // count must be right in both situations.
                const kpl::rc_ptr<item> kept = list.items()[0];
                if (through_interface)
                    list.insert_from(plain_source, c.position);
                else
                    list.insert_from(array_source, c.position);
                CHECK(values(list) == c.expected);
                // The source keeps its items; each inserted item is held once more, each moved one no more.
                CHECK(array_source.count() == 2);
                // The three holders are array_source, plain_source and list. The local made has
                // already gone out of scope.
                CHECK(array_source.items()[0]->ref_count() == 3);
                // Held by list and by kept. A move that copied without releasing the old slot
                // would leave 3.
                CHECK(kept->ref_count() == 2);
                CHECK(item::destroyed == 0);
            }
            // The lists and kept ended with the inner block, so the three original and two
            // inserted items must have been destroyed once each.
            CHECK(item::destroyed == 5);
        }
    }
}

TEST_CASE("array_list: inserting an empty list or into an empty list") {
    item::destroyed = 0;
    {
        kpl::array_list<kpl::rc_ptr<item>> empty, list;
        list.insert_from(empty, 0);
        CHECK(list.count() == 0);
        empty.append(kpl::rc_ptr<item>(new item(4)));
        // Position 5 in an empty list is clamped to 0.
        list.insert_from(empty, 5);
        CHECK(values(list) == std::vector<int>{4});
        kpl::array_list<kpl::rc_ptr<item>> none;
        list.insert_from(none, 0);
        CHECK(values(list) == std::vector<int>{4});
        // Two owners, the list named empty (which has held this item since the append) and list.
        // Inserting from none has not changed that.
        CHECK(list.items()[0]->ref_count() == 2);
    }
    CHECK(item::destroyed == 1);
}
