// The flat index of entry numbers by hash, held against the entries themselves under hashes that meet.
#include <doctest/doctest.h>

#include <cstdint>
#include <string>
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
    };
    for (const auto& c : cases) {
        for (const bool reserved : {false, true}) {
            INFO(c.name, reserved ? ", room reserved ahead" : ", grown as they come");
            std::vector<std::string> entries;
            const auto number_of = [](size_t place) { return static_cast<uint32_t>(place * 3); };
            const auto text_of = [](uint32_t i) { return "entry " + std::to_string(i); };
            number_index index;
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
                index.prefetch(c.hash(i));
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
