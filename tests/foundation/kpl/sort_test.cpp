/*
 * Tests the sort, permutation and search routines, which see a collection just through callbacks
 * that take positions, and also the small_buffer type. Random data is compared with the standard
 * library's sorts, and counted comparisons show that hard inputs do not turn quadratic. Items
 * carry their original position next to the key, which reveals lost elements and broken ties. The
 * later cases cover permutations on their own, binary search, and the border between inline and
 * heap bytes.
 */
#include "foundation/kpl/sort.h"

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/small_buffer.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// A collection that counts its comparisons, to see that partitions stay even.
struct counted_vector {
    std::vector<std::pair<int, int>> items;  // key, original position
    size_t comparisons = 0;

    // Compares what lies at the two positions now, not at the start. The callbacks must therefore
    // be used with current positions while items are being swapped.
    int compare(size_t i, size_t j) {
        ++comparisons;
        return kpl::compare_values(items[i].first, items[j].first);
    }
    void swap(size_t i, size_t j) { std::swap(items[i], items[j]); }
};

// Gives both sorts the same callbacks, so their results and comparison counts can be set side by
// side.
void sort_counted(counted_vector& v, bool stable) {
    auto c = [&](size_t i, size_t j) { return v.compare(i, j); };
    auto s = [&](size_t i, size_t j) { v.swap(i, j); };
    if (stable) kpl::sort_stable_with(v.items.size(), c, s);
    else kpl::sort_with(v.items.size(), c, s);
}

// A small key_range forces ties, and a range of 1 makes the keys equal throughout.
counted_vector random_vector(size_t n, int key_range) {
    counted_vector v;
    for (size_t i = 0; i < n; ++i) v.items.push_back({std::rand() % key_range, static_cast<int>(i)});
    return v;
}

}  // namespace

TEST_CASE("sort agrees with a reference sort on random data of many sizes and key ranges") {
    std::srand(4242);
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 16, 100, 1000, 5000}) {
        for (int key_range : {1, 3, 50, 1000000}) {
            CAPTURE(n);
            CAPTURE(key_range);
            counted_vector v = random_vector(n, key_range);
            std::vector<int> want;
            for (auto& item : v.items) want.push_back(item.first);
            std::sort(want.begin(), want.end());
            sort_counted(v, false);
            std::vector<int> got;
            for (auto& item : v.items) got.push_back(item.first);
            REQUIRE(got == want);
            // Every element is still there once: the original positions form a permutation.
            std::vector<int> positions;
            for (auto& item : v.items) positions.push_back(item.second);
            std::sort(positions.begin(), positions.end());
            // Sorted positions must read 0, 1, 2 and so on. Matching keys alone would not show
            // that one of two equal items had been duplicated over the other.
            for (size_t i = 0; i < n; ++i) REQUIRE(positions[i] == static_cast<int>(i));
        }
    }
}

TEST_CASE("sort: small ranges whatever the random picks, and equal keys partition evenly") {
    // The sort's choices vary from run to run, so three elements are sorted many times to reach
    // different paths.
    for (int run = 0; run < 50; ++run) {
        int v[] = {3, 1, 2};
        kpl::sort_with(3, [&](size_t i, size_t j) { return kpl::compare_values(v[i], v[j]); },
                       [&](size_t i, size_t j) { std::swap(v[i], v[j]); });
        CHECK(v[0] == 1);
        CHECK(v[1] == 2);
        CHECK(v[2] == 3);
    }
    // 1000 equal elements: with the equal keys split between both sides the sort needs about
    // n log n comparisons; a sort that put them all on one side would need about n^2 / 2.
    counted_vector equal = random_vector(1000, 1);
    sort_counted(equal, false);
    // For 1000 items n log2 n is about 10000 and n^2 / 2 is 500000. The limit leaves a factor of
    // four for normal variation and still catches quadratic behaviour.
    CHECK(equal.comparisons < 40000);
    // Sorted and reversed input are no worse.
    counted_vector ascending, descending;
    // The descending keys run from 1000 down to 1.
    for (int i = 0; i < 1000; ++i) ascending.items.push_back({i, i}), descending.items.push_back({1000 - i, i});
    sort_counted(ascending, false);
    sort_counted(descending, false);
    CHECK(ascending.comparisons < 40000);
    CHECK(descending.comparisons < 40000);
}

TEST_CASE("sort_stable keeps equal keys in their original order") {
    std::srand(77);
    for (size_t n : {0, 1, 2, 5, 64, 3000}) {
        counted_vector v = random_vector(n, 7);
        auto want = v.items;
        std::stable_sort(want.begin(), want.end(),
                         [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
        sort_counted(v, true);
        CAPTURE(n);
        // Whole pairs are compared. With 7 keys for up to 3000 items there are many ties, and any
        // pair out of its original order fails.
        CHECK(v.items == want);
    }
}

TEST_CASE("stable_sort_few: insertion below the limit and the library's sort above it keep ties in order") {
    // Pairs (key, original position) with few distinct keys, so every count has ties; both branches must give
    // std::stable_sort's order.
    const size_t few = 8;
    // few - 1, few and few + 1 lie on both sides of the switch between the two methods.
    for (size_t count : {size_t(0), size_t(1), size_t(2), few - 1, few, few + 1, size_t(100)}) {
        CAPTURE(count);
        std::vector<std::pair<int, size_t>> items;
        std::srand(static_cast<unsigned>(count) + 7);
        for (size_t i = 0; i < count; ++i) items.push_back({std::rand() % 3, i});
        std::vector<std::pair<int, size_t>> expected = items;
        // Looks at the key alone. The position must stay out of it, or there would be no ties left
        // to test.
        const auto before = [](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) {
            return a.first < b.first;
        };
        std::stable_sort(expected.begin(), expected.end(), before);
        kpl::stable_sort_few(items.data(), items.size(), few, before);
        CHECK(items == expected);
    }
}

TEST_CASE("sort_stable: an index array that cannot exist fails before sorting") {
    auto no_compare = [](size_t, size_t) -> int {
        FAIL("nothing may be compared");
        return 0;
    };
    auto no_swap = [](size_t, size_t) { FAIL("nothing may be moved"); };
    // Where an index takes 4 bytes, 0x40000001 of them need 2^32 + 4 bytes, which would wrap to 4
    // in 32 bits. The call must fail instead of working with such a tiny array, and the callbacks
    // above fail the test if it touches an element first.
    CHECK_THROWS_WITH_AS(kpl::sort_stable_with(0x40000001u, no_compare, no_swap), "bad allocation", std::bad_alloc);
}

TEST_CASE("apply_permutation follows each cycle once") {
    // These cover no items, one item, a swap, a cycle of three, and a mix: a cycle of four, an
    // item that stays, and a swap.
    struct {
        std::vector<size_t> order;
    } cases[] = {
        {{}}, {{0}}, {{1, 0}}, {{2, 0, 1}}, {{1, 2, 3, 0, 4, 6, 5}},
    };
    for (auto& c : cases) {
        std::vector<int> items;
        for (size_t i = 0; i < c.order.size(); ++i) items.push_back(static_cast<int>(i) * 10);
        size_t swaps = 0;
        auto cmp = [](size_t, size_t) { return 0; };
        auto swp = [&](size_t i, size_t j) {
            ++swaps;
            std::swap(items[i], items[j]);
        };
        kpl::sort_callback_fn<decltype(cmp), decltype(swp)> cb(cmp, swp);
        kpl::apply_permutation(cb, c.order.data(), c.order.size());
        // order[i] names the old position of the item that ends up at i. With {2, 0, 1} the items
        // 0, 10, 20 become 20, 0, 10.
        for (size_t i = 0; i < c.order.size(); ++i) CHECK(items[i] == static_cast<int>(c.order[i]) * 10);
        // Allows at most one swap per position, so a cycle walked again from another of its
        // members would show up.
        CHECK(swaps < c.order.size() + 1);
    }
    // Beyond 8192 positions the visited bits spill to the heap.
    std::srand(5);
    std::vector<size_t> order(20000);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Shuffles from the back, swapping each place with a random one at or before it. Swaps keep
    // every index present once, so the order stays a valid permutation.
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[std::rand() % i]);
    std::vector<size_t> items(order.size());
    for (size_t i = 0; i < items.size(); ++i) items[i] = i;
    auto cmp = [](size_t, size_t) { return 0; };
    auto swp = [&](size_t i, size_t j) { std::swap(items[i], items[j]); };
    kpl::sort_callback_fn<decltype(cmp), decltype(swp)> cb(cmp, swp);
    kpl::apply_permutation(cb, order.data(), order.size());
    // Each item started equal to its own position, so the permuted items must equal the order
    // itself.
    CHECK(items == order);

    // A malformed order (a repeated index) must end instead of looping.
    std::vector<size_t> bad = {1, 1, 0};
    std::vector<size_t> dummy = {0, 1, 2};
    auto swp2 = [&](size_t i, size_t j) { std::swap(dummy[i], dummy[j]); };
    kpl::sort_callback_fn<decltype(cmp), decltype(swp2)> cb2(cmp, swp2);
    kpl::apply_permutation(cb2, bad.data(), bad.size());
}

TEST_CASE("binary_search: found, insertion index, empty") {
    const int v[] = {1, 3, 3, 5, 9};
    // When the key is missing, index is where it would be inserted: 4 goes before the 5 at index
    // 3, and 10 goes at 5, one past the last element.
    struct {
        int key;
        bool found;
        size_t index;
    } cases[] = {{0, false, 0}, {1, true, 0}, {4, false, 3}, {5, true, 3}, {9, true, 4}, {10, false, 5}};
    for (auto& c : cases) {
        size_t at = 99;
        CAPTURE(c.key);
        CHECK(kpl::binary_search(5, [&](size_t i) { return kpl::compare_values(v[i], c.key); }, at) == c.found);
        CHECK(at == c.index);
    }
    size_t at = 99;
    // Among the first three elements the key 3 stands at 1 and 2, and either is a valid hit, so
    // only the value is checked.
    CHECK(kpl::binary_search(3, [&](size_t i) { return kpl::compare_values(v[i], 3); }, at));
    CHECK(v[at] == 3);
    // With no elements the callback must not run, and the insertion index is 0.
    CHECK_FALSE(kpl::binary_search(0, [](size_t) -> int { FAIL("no element to look at"); return 0; }, at));
    CHECK(at == 0);
}

TEST_CASE("small_buffer: inline bytes, heap bytes and the inline limit") {
    kpl::small_buffer b;
    // The first 1024 bytes are inline and the rest are on the heap. Indexes 1023 and 1024 are the
    // two sides of that border and must behave as one array.
    b.resize(3000);
    CHECK(b.size() == 3000);
    b[0] = 1;
    b[1023] = 2;
    b[1024] = 3;
    b[2999] = 4;
    CHECK(b[1023] == 2);
    CHECK(b[1024] == 3);
    CHECK(b[2999] == 4);
    // Shrinking clears the old content as well: b[0] held 1 and b[1024] held 3.
    b.resize(2000);  // zero again
    CHECK(b[0] == 0);
    CHECK(b[1024] == 0);
    // Bits count from the lowest in each byte: 8191 is 1023 * 8 + 7 and gives 0x80, while 8192 is
    // bit 0 of byte 1024 and gives 0x01.
    b.set_bit(8191);
    b.set_bit(8192);
    CHECK(b.bit(8191));
    CHECK(b.bit(8192));
    CHECK_FALSE(b.bit(8193));
    CHECK(b[1023] == 0x80);
    CHECK(b[1024] == 0x01);
    CHECK(b.inline_part(1024) != nullptr);
    // The inline part cannot grow past 1024 bytes, even though the buffer as a whole holds 2000.
    CHECK_THROWS_AS(b.inline_part(1025), kpl::exception_overflow);
}
