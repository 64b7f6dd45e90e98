// The tag view's text-to-tracks map, held against std::map over texts of the kinds a library gives.
#include <doctest/doctest.h>

#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "library/text_track_map.h"

TEST_CASE("text_track_map: finds every text made, through growth past several blocks, entries staying put and "
          "numbered in the order made; clear empties it for reuse") {
    text_track_map map;
    std::vector<std::wstring> made_order;  // the texts by entry number
    // entry and its tracks' numbers, in the order appended
    std::map<std::wstring, std::pair<text_track_map::entry*, std::vector<int>>> expected;
    track_handle_ref tracks[3];
    for (int t = 0; t < 3; ++t)
        track_handle_registry::get().get_handle(
            tracks[t], track_location(("file://C:\\vm\\" + std::to_string(t) + ".flac").c_str(), 0));
    track_handle_ref& track = tracks[0];
    uint32_t state = 69;  // the same texts every run, a third of them repeated
    for (uint32_t i = 0; i < 5000; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t n = (state >> 8) % 3500;
        const std::wstring text = n == 0 ? L"" : (n % 2 ? L"Song " : L"song ") + std::to_wstring(n);
        text_tracks* list;
        if (i % 3) {
            // Made with the map's own hash, or one given after its slot was read ahead, as a batch does.
            list_text key(text);
            const uint32_t hash = text_track_map::hash_of(key);
            (void)map.touch_slot(hash);
            auto made = i % 3 == 1 ? map.emplace(std::move(key)) : map.emplace(std::move(key), hash);
            CHECK(made.second == !expected.count(text));
            if (made.second) made_order.push_back(text);
            list = &made.first->second;
            if (made.second) expected[text] = {made.first, {}};
        } else {
            list = &map[list_text(text)];
            if (!expected.count(text)) {
                expected[text] = {map.find(list_text(text)), {}};
                made_order.push_back(text);
            }
        }
        const int t = static_cast<int>(state >> 28) % 3;
        list->append(tracks[t]);
        expected[text].second.push_back(t);
    }
    CHECK(map.size() == expected.size());
    CHECK(made_order.size() == expected.size());
    CHECK(expected.size() > 2 * 1024);
    for (const auto& e : expected) {
        const text_track_map::iterator found = map.find(list_text(e.first));
        REQUIRE(found != map.end());
        CHECK(found == e.second.first);  // where it was made
        CHECK(std::wstring(found->first.text()) == e.first);
        const text_tracks& listed = found->second;
        REQUIRE(listed.count() == e.second.second.size());
        for (uint32_t i = 0; i < listed.count(); ++i) CHECK(listed.items()[i] == tracks[e.second.second[i]]);
    }
    for (const wchar_t* absent : {L"Song 3500", L"song 1", L"Song"}) CHECK(map.find(list_text(absent)) == map.end());
    // place gives a text's entry with its number, the place in the order the entries were made.
    for (uint32_t number = 0; number < made_order.size(); number += 7) {
        list_text key(made_order[number]);
        const uint32_t hash = text_track_map::hash_of(key);
        const text_track_map::placed_entry placed = map.place(std::move(key), hash);
        CHECK(!placed.made);
        CHECK(placed.number == number);
        CHECK(placed.entry == expected[made_order[number]].first);
    }
    const text_track_map::placed_entry fresh = map.place(list_text(L"Song 3500"), text_track_map::hash_of(list_text(L"Song 3500")));
    CHECK((fresh.made && fresh.number == made_order.size() && fresh.entry == map.find(list_text(L"Song 3500"))));

    map.clear();
    for (const track_handle_ref& t : tracks) CHECK(t->is_sole_reference());  // every list let go of its tracks
    CHECK(map.size() == 0);
    CHECK(map.find(list_text(L"Song 1")) == map.end());
    map[list_text(L"Song 1")];
    CHECK(map.emplace(list_text(L"Song 1")).second == false);
    CHECK(map.size() == 1);
    CHECK(map.place(list_text(L"Song 1"), text_track_map::hash_of(list_text(L"Song 1"))).number == 0);  // numbered anew

    // Left to the process end, as at exit: empty, and usable again.
    map[list_text(L"Song 2")].append(track);
    map.leave_to_process_end();
    CHECK(map.size() == 0);
    CHECK(map.find(list_text(L"Song 2")) == map.end());
    map[list_text(L"Song 3")].append(track);
    CHECK(map.find(list_text(L"Song 3"))->second.count() == 1);
}

TEST_CASE("text_track_map: texts whose hashes meet, in full or in the slot they start from, stay apart through "
          "growth") {
    // Hashes given as a batch gives them (emplace and find with a hash): the same hash for different texts, hashes
    // that differ only above any table's mask, and a run of neighbours that the probes of the others cross.
    struct made {
        const wchar_t* text;
        uint32_t hash;
    };
    const made cases[] = {
        {L"a", 7},          {L"b", 7},          {L"ab", 7},          {L"", 7},  // one hash, four texts
        {L"c", 7u | 1u << 31}, {L"d", 7u | 1u << 24}, {L"e", 8},   {L"f", 8u | 1u << 30},
        {L"g", 0xFFFFFFFFu},   {L"h", 0},
    };
    text_track_map map;
    for (const made& m : cases) {
        const auto placed = map.emplace(list_text(m.text), m.hash);
        CHECK_MESSAGE(placed.second, "text \"", list_text(m.text).utf8(), "\"");
    }
    // Enough more (with their own hashes) to grow the table several times over.
    for (int i = 0; i < 3000; ++i) map.emplace(list_text(L"more " + std::to_wstring(i)));
    for (const made& m : cases) {
        const size_t length = std::wcslen(m.text);
        const text_track_map::entry* found = map.find(m.text, length, m.hash);
        REQUIRE_MESSAGE(found != map.end(), "text \"", list_text(m.text).utf8(), "\"");
        CHECK(std::wstring(found->first.text()) == m.text);
        CHECK(map.emplace(list_text(m.text), m.hash).second == false);
        // The same text under a hash of a neighbour is not there.
        CHECK(map.find(m.text, length, m.hash ^ 1u << 31) == map.end());
    }
    CHECK(map.find(L"x", 1, 7) == map.end());
    CHECK(map.size() == sizeof(cases) / sizeof(cases[0]) + 3000);
}

TEST_CASE("text_track_map: texts appended unplaced are found once placed, a text that comes again (among them or "
          "placed before) merged into its first entry, its tracks in the order given") {
    track_handle_ref tracks[3];
    for (int t = 0; t < 3; ++t)
        track_handle_registry::get().get_handle(
            tracks[t], track_location(("file://C:\\vm\\ap" + std::to_string(t) + ".flac").c_str(), 0));
    // Sizes that place in one region and in many; some texts placed before the appends, some hashes shared.
    for (const uint32_t appended : {5u, 3000u, 40000u}) {
        CAPTURE(appended);
        text_track_map map;
        std::map<std::wstring, std::pair<const text_track_map::entry*, std::vector<int>>> expected;
        for (uint32_t p = 0; p < 50; ++p) {
            const std::wstring text = L"Placed " + std::to_wstring(p);
            auto made = map.emplace(list_text(text));
            made.first->second.append(tracks[p % 3]);
            expected[text] = {made.first, {static_cast<int>(p % 3)}};
        }
        text_track_map::placement_room room;
        std::vector<std::wstring> first_seen;  // new texts in the order appended
        uint32_t state = 6;
        for (uint32_t i = 0; i < appended; ++i) {
            state = state * 1664525u + 1013904223u;
            const uint32_t n = (state >> 8) % (appended / 2 + 20);
            const std::wstring text = n < 10 ? L"Placed " + std::to_wstring(n * 7) : L"Song " + std::to_wstring(n);
            const uint32_t hash = n >= 10 && n % 5 == 0 ? 7u : text_track_map::hash_of(text.c_str(), text.size());
            const int t = static_cast<int>(state >> 28) % 3;
            map.append_unplaced(list_text(text), hash, room).second.append(tracks[t]);
            auto& e = expected[text];
            if (e.second.empty()) first_seen.push_back(text);
            e.second.push_back(t);
        }
        REQUIRE(!first_seen.empty());
        CHECK(map.find(list_text(first_seen.front())) == map.end());  // not placed yet
        std::vector<const list_text*> kept;
        map.place_appended(room, kept);
        REQUIRE(kept.size() == first_seen.size());
        for (size_t k = 0; k < kept.size(); ++k) CHECK(std::wstring(kept[k]->text()) == first_seen[k]);
        CHECK(map.size() == expected.size());
        for (const auto& e : expected) {
            const std::wstring& text = e.first;
            const uint32_t n = text.compare(0, 5, L"Song ") == 0 ? std::stoul(text.substr(5)) : 1;
            const text_track_map::entry* found =
                map.find(text.c_str(), text.size(), n % 5 == 0 ? 7u : text_track_map::hash_of(text.c_str(), text.size()));
            REQUIRE_MESSAGE(found != map.end(), list_text(text).utf8());
            if (e.second.first) CHECK(found == e.second.first);  // a text placed before keeps its entry
            std::vector<int> listed;
            for (uint32_t i = 0; i < found->second.count(); ++i)
                for (int t = 0; t < 3; ++t)
                    if (found->second.items()[i] == tracks[t]) listed.push_back(t);
            // Each track in the order given, a track that comes right after itself once.
            std::vector<int> wanted;
            for (const int t : e.second.second)
                if (wanted.empty() || wanted.back() != t) wanted.push_back(t);
            CHECK_MESSAGE(listed == wanted, list_text(text).utf8());
        }
        // Placed again one at a time after: numbered after every entry appended, merged or not.
        const auto fresh = map.place(list_text(L"Fresh"), text_track_map::hash_of(list_text(L"Fresh")));
        CHECK(fresh.made);
        CHECK(fresh.number == 50 + appended);
        CHECK(map.find(list_text(L"Fresh")) == fresh.entry);
        map.clear();
        for (const track_handle_ref& t : tracks) CHECK(t->is_sole_reference());
    }
    // Stopped before its placement, a map lets its appended entries go with the rest.
    {
        text_track_map map;
        text_track_map::placement_room room;
        map.append_unplaced(list_text(L"Left"), 1, room).second.append(tracks[0]);
    }
    CHECK(tracks[0]->is_sole_reference());
}

TEST_CASE("text_tracks: a lone track kept in the entry, more in an array, room asked for ahead or after one") {
    track_handle_ref tracks[3];
    for (int t = 0; t < 3; ++t)
        track_handle_registry::get().get_handle(
            tracks[t], track_location(("file://C:\\vm\\tt" + std::to_string(t) + ".flac").c_str(), 0));
    const struct {
        const char* name;
        uint32_t ahead;       // reserve_more before the first track (0: not asked)
        uint32_t after_one;   // reserve_more after the first track (0: not asked)
        std::vector<int> appended;
    } cases[] = {
        {"empty", 0, 0, {}},
        {"one track", 0, 0, {0}},
        {"the same track twice", 0, 0, {1, 1}},
        {"growth past the first array", 0, 0, {0, 1, 2, 0, 1}},
        {"room for one ahead", 1, 0, {2}},
        {"room for three ahead, five come", 3, 0, {0, 1, 2, 0, 1}},
        {"room asked after one", 0, 2, {2, 0, 1}},
    };
    for (const auto& c : cases) {
        {
            text_tracks list;
            if (c.ahead) list.reserve_more(c.ahead);
            for (size_t i = 0; i < c.appended.size(); ++i) {
                list.append(tracks[c.appended[i]]);
                if (i == 0 && c.after_one) list.reserve_more(c.after_one);
                CHECK_MESSAGE(list.count() == i + 1, c.name);
            }
            REQUIRE_MESSAGE(list.count() == c.appended.size(), c.name);
            for (uint32_t i = 0; i < list.count(); ++i) CHECK_MESSAGE(list.items()[i] == tracks[c.appended[i]], c.name);
        }
        for (const track_handle_ref& t : tracks) CHECK_MESSAGE(t->is_sole_reference(), c.name);  // all let go
    }
}
