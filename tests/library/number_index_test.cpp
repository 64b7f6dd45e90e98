// The flat index of entry numbers by hash, held against the entries themselves under hashes that meet.
#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/number_index.h"

TEST_CASE("number_index: entries under meeting hashes are found at their numbers through growth, and clear "
          "leaves it empty for reuse") {
    // Each case gives entry i's hash. The entries are made in order, each numbered three times its place (so a
    // number is never mistaken for a place), and only after its insert returned, as the levels make their lines.
    const struct {
        const char* name;
        uint32_t count;
        uint32_t (*hash)(uint32_t i);
    } cases[] = {
        {"one hash for every entry", 300, [](uint32_t) { return 7u; }},
        {"hashes apart only above any table's mask", 3000, [](uint32_t i) { return 5u | i << 20; }},
        {"neighbouring start slots, probes crossing each other's", 3000, [](uint32_t i) { return i; }},
        {"pairs of hashes, starts wrapping past the last slot", 3000,
         [](uint32_t i) { return 0xFFFFFFFFu - i / 2; }},
        {"spread hashes", 5000, [](uint32_t i) { return (i + 1) * 2654435761u; }},
        {"hashes spread evenly over their whole range, each starting a slot of its own", 3000,
         [](uint32_t i) { return i * 1431655u; }},
    };
    using fullness = number_index::fullness;
    for (const auto& c : cases) {
        for (const auto& [reserved, most] : {std::pair(false, fullness::half), std::pair(true, fullness::half),
                                             std::pair(false, fullness::four_fifths),
                                             std::pair(true, fullness::four_fifths)}) {
            INFO(c.name, reserved ? ", room reserved ahead" : ", grown as they come",
                 most == fullness::half ? ", half full" : ", four fifths full");
            std::vector<std::string> entries;
            const auto number_of = [](size_t place) { return static_cast<uint32_t>(place * 3); };
            const auto text_of = [](uint32_t i) { return "entry " + std::to_string(i); };
            number_index index(most);
            if (reserved) index.reserve(c.count);
            const auto add_all = [&]() {
                for (uint32_t i = 0; i < c.count; ++i) {
                    const std::string text = text_of(i);
                    const auto same = [&](uint32_t number) { return entries.at(number / 3) == text; };
                    const uint32_t number = number_of(entries.size());
                    const auto placed = index.insert(c.hash(i), number, same);
                    REQUIRE(placed.second);
                    REQUIRE(placed.first == number);
                    entries.push_back(text);
                    // At once again: found, not placed twice, whichever of find and insert asks.
                    CHECK(index.insert(c.hash(i), number_of(entries.size()), same) ==
                          std::make_pair(number, false));
                    CHECK(index.find(c.hash(i), same) == number);
                }
            };
            add_all();
            CHECK(index.size() == c.count);
            // After every growth, each entry under its own hash at its own number; an entry asked for under
            // another's hash, and a text never made under a hash in use, are not there.
            for (uint32_t i = 0; i < c.count; ++i) {
                const std::string text = text_of(i);
                const auto same = [&](uint32_t number) { return entries.at(number / 3) == text; };
                (void)index.touch(c.hash(i));
                CHECK(index.find(c.hash(i), same) == number_of(i));
                if (c.hash(i) != c.hash(0)) CHECK(index.find(c.hash(0), same) == number_index::none);
            }
            const auto absent = [&](uint32_t number) { return entries.at(number / 3) == "absent"; };
            CHECK(index.find(c.hash(0), absent) == number_index::none);
            CHECK(index.find(c.hash(c.count - 1), absent) == number_index::none);

            index.clear();
            CHECK(index.size() == 0);
            for (uint32_t i = 0; i < c.count; i += 97)
                CHECK(index.find(c.hash(i), [](uint32_t) { return true; }) == number_index::none);
            // Reused: the same entries again, numbered after the old ones.
            const size_t before = entries.size();
            add_all();
            CHECK(index.size() == c.count);
            for (uint32_t i = 0; i < c.count; ++i) {
                const std::string text = text_of(i);
                CHECK(index.find(c.hash(i), [&](uint32_t number) { return entries.at(number / 3) == text; }) ==
                      number_of(before + i));
            }
        }
    }
}

TEST_CASE("number_index: an index that has no slots yet (made, or reserved for none) answers none, takes a "
          "touch and a clear, and places its first numbers") {
    for (const auto& [name, make] :
         {std::pair<const char*, number_index (*)()>{"made", [] { return number_index(); }},
          {"four fifths full", [] { return number_index(number_index::fullness::four_fifths); }},
          {"reserved for none", [] { return number_index(size_t(0)); }}}) {
        INFO(name);
        number_index index = make();
        const auto any = [](uint32_t) { return true; };
        CHECK(index.find(7, any) == number_index::none);
        CHECK(index.touch(7) == 0);
        index.clear();
        CHECK(index.size() == 0);
        CHECK(index.find(0xFFFFFFFFu, any) == number_index::none);
        const std::vector<std::string> entries = {"a", "b"};
        for (uint32_t i = 0; i < 2; ++i) {
            const auto same = [&](uint32_t k) { return entries.at(k) == entries[i]; };
            CHECK(index.insert(40 + i, i, same) == std::make_pair(i, true));
            CHECK(index.find(40 + i, same) == i);
        }
        CHECK(index.size() == 2);
    }
}
