// Sorting browse texts: the order of the logical comparison, texts it calls equal by their code units.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "library/logical_sort.h"

namespace {

std::vector<std::wstring> texts_of(const std::vector<list_text>& list) {
    std::vector<std::wstring> out;
    for (const list_text& t : list) out.push_back(t.text());
    return out;
}

// Album lines of the kinds a library holds: numbers of different widths, letter case, accents, empty and
// repeated texts, in a scrambled order.
std::vector<list_text> scrambled_lines(size_t count) {
    static const wchar_t* const stems[] = {L"Album ", L"album ", L"Ålbum ", L"", L"Best of ", L"10 Years - ", L"Zebra "};
    std::vector<list_text> out;
    uint32_t state = 2024;  // the same scrambled order every run
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        std::wstring text = stems[(state >> 8) % 7];
        text += std::to_wstring((state >> 12) % 300);
        if ((state >> 20) % 3 == 0) text += L" [" + std::to_wstring(1960 + (state >> 24) % 60) + L"]";
        out.push_back(list_text(text));
    }
    return out;
}

}  // namespace

TEST_CASE("sort_logical: numbers by value, letter case ties by code units") {
    std::vector<list_text> names = {list_text(L"Track 10"), list_text(L"track 9"), list_text(L"Track 9"),
                                    list_text(L"Track 1"), list_text(L"Track 01")};
    sort_logical(names);
    CHECK(texts_of(names) == std::vector<std::wstring>{L"Track 01", L"Track 1", L"Track 9", L"track 9", L"Track 10"});
}

TEST_CASE("sort_logical: a long list in the order of the logical comparison, by value and by place") {
    const std::vector<list_text> lines = scrambled_lines(20000);
    std::vector<list_text> expected = lines;
    std::sort(expected.begin(), expected.end(),
              [](const list_text& a, const list_text& b) { return list_text_compare_logical(a, b) < 0; });
    std::vector<list_text> sorted = lines;
    sort_logical(sorted);
    CHECK(texts_of(sorted) == texts_of(expected));
    // Texts kept elsewhere: the pointers come out in the same order.
    std::vector<const list_text*> places;
    for (const list_text& t : lines) places.push_back(&t);
    sort_logical(places);
    std::vector<std::wstring> pointed;
    for (const list_text* t : places) pointed.push_back(t->text());
    CHECK(pointed == texts_of(expected));
}

TEST_CASE("sort_logical: short and empty lists") {
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(4095), size_t(4097)}) {
        CAPTURE(n);
        std::vector<list_text> lines = scrambled_lines(n), expected = lines;
        std::sort(expected.begin(), expected.end(),
                  [](const list_text& a, const list_text& b) { return list_text_compare_logical(a, b) < 0; });
        sort_logical(lines);
        CHECK(texts_of(lines) == texts_of(expected));
    }
}

TEST_CASE("sort_logical: texts sharing long beginnings, one the start of another, ending at every place") {
    // Keys that agree for many bytes and part (or end) at each place around eight-byte steps: a stem of
    // 0 to 60 letters, then nothing, a number, a letter or a zero, so that a key is often the start of
    // another's. Lists shorter and longer than the sort's counting passes start at, in a scrambled order.
    std::vector<list_text> texts;
    for (size_t stem = 0; stem <= 60; ++stem)
        for (const wchar_t* tail : {L"", L"a", L"A", L"b", L"0", L"00", L"1", L"10", L"9 ", L" ", L"\u00e9"}) {
            std::wstring text(stem, stem % 3 ? L'a' : L'A');
            if (stem % 5 == 4) text[stem / 2] = L'7';
            texts.push_back(list_text(text + tail));
        }
    uint32_t state = 77;
    for (size_t i = texts.size(); i > 1; --i) {
        state = state * 1664525u + 1013904223u;
        std::swap(texts[i - 1], texts[(state >> 8) % i]);
    }
    for (size_t n : {size_t(100), size_t(300), texts.size()}) {
        CAPTURE(n);
        std::vector<list_text> lines(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(n));
        lines.insert(lines.end(), lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n / 3));  // repeats
        std::vector<list_text> expected = lines;
        std::sort(expected.begin(), expected.end(),
                  [](const list_text& a, const list_text& b) { return list_text_compare_logical(a, b) < 0; });
        sort_logical(lines);
        CHECK(texts_of(lines) == texts_of(expected));
    }
}

TEST_CASE("sort_logical: one memory kept over sorts of different sizes gives each the order a fresh sort gives; "
          "the places of a list in that order") {
    // A larger list, then smaller ones (the memory holds more than they need, and the larger one's keys), then
    // a larger one again; both the pointers' sort and the places given for texts left where they are.
    logical_sort_memory memory;
    std::vector<uint32_t> order;
    std::vector<const list_text*> places;
    for (size_t n : {size_t(20000), size_t(3), size_t(0), size_t(600), size_t(1), size_t(30000)}) {
        CAPTURE(n);
        const std::vector<list_text> lines = scrambled_lines(n);
        std::vector<list_text> expected = lines;
        sort_logical(expected);
        // The places, into an order kept from the last list.
        logical_order_of(lines, order, &memory);
        REQUIRE(order.size() == n);
        std::vector<std::wstring> by_place;
        for (const uint32_t place : order) by_place.push_back(lines[place].text());
        CHECK(by_place == texts_of(expected));
        CHECK(order == logical_order_of(lines));
        // The pointers, into a vector the memory's room was swapped with by the last sort.
        places.clear();
        for (const list_text& t : lines) places.push_back(&t);
        sort_logical(places, &memory);
        std::vector<std::wstring> pointed;
        for (const list_text* t : places) pointed.push_back(t->text());
        CHECK(pointed == texts_of(expected));
    }
}
