// Logical sort keys against the system's logical comparison (StrCmpLogicalW): every pair of a table of
// names, the order of generated names, single characters across the whole UTF-16 range, long digit runs.
#include <doctest/doctest.h>

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/win32/logical_order.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// Code units compared unsigned, a prefix first.
int compare_units(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Keys of all texts from one maker, with or without the code-unit tie-break.
std::vector<std::string> keys_of(const std::vector<std::wstring>& texts, bool tie_break) {
    logical_keys keys;
    for (const std::wstring& t : texts) keys.learn(t.c_str(), t.size());
    keys.prepare();
    std::vector<std::string> out(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) keys.append(out[i], texts[i].c_str(), texts[i].size(), tie_break);
    return out;
}

// The texts' positions sorted by StrCmpLogicalW, equal ones by position; and the same by their keys.
std::vector<size_t> system_order(const std::vector<std::wstring>& texts) {
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = StrCmpLogicalW(texts[a].c_str(), texts[b].c_str());
        return c ? c < 0 : a < b;
    });
    return order;
}

std::vector<size_t> key_order(const std::vector<std::wstring>& texts) {
    const std::vector<std::string> keys = keys_of(texts, false);
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = logical_key_compare(keys[a], keys[b]);
        return c ? c < 0 : a < b;
    });
    return order;
}

const std::vector<std::wstring> k_names = {
    L"", L" ", L"  ", L"a", L"A", L"b", L"B", L"ab", L"aB", L"Ab", L"a b", L"a-b", L"a_b", L"a.b", L"a,b",
    L"Track 1", L"Track 01", L"track 1", L"Track 001", L"Track 2", L"Track 10", L"Track 9", L"Track 10a",
    L"Track 10 ", L"Track1", L"Track 1.5", L"Track 1.10", L"x1y", L"x01y", L"x1y2", L"x01y02", L"1", L"01",
    L"0", L"00", L"10", L"2", L"123456789", L"123456790", L"2147483647", L"1a", L"a1", L"-1", L"+1", L"(1)",
    L"[2009] Album", L"2009 - Album", L"Album [1969]", L"Album [1969] // Artist",
    L"\u00C9t\u00E9", L"\u00E9t\u00E9", L"ete", L"Ete", L"\u00E9tat", L"\u00C5lbum", L"Album", L"Zebra",
    L"\u00DFtra\u00DFe", L"Strasse", L"stra\u00DFe", L"\u00F1", L"n", L"o", L"\u00F8", L"\u0153uvre", L"oeuvre",
    L"\u6771\u4EAC", L"\u4EAC\u90FD", L"\u3042\u3044", L"\u30A2\u30A4", L"\uAC00\uB098", L"\u0410\u0411",
    L"\u0430\u0431", L"\u03B1\u03B2", L"\u05D0\u05D1", L"\uFB30", L"\u05D0",
    L"\uFF11", L"\uFF12\uFF10", L"\u0661", L"\u00B2", L"\u00BD",
    L"\u0001x", L"\tx", L"!x", L"~x", L"\u00A0x", L"\u00ADx", L"'x", L"\"x", L"\u2019x",
    L"\U0001F600", L"\U0001F601", L"\xD800", L"\xDC00z", L"\xFFFF", L"\uFFFD",
};

}  // namespace

TEST_CASE("logical keys: every pair of the table compares as StrCmpLogicalW") {
    const std::vector<std::string> plain = keys_of(k_names, false), tied = keys_of(k_names, true);
    for (size_t i = 0; i < k_names.size(); ++i)
        for (size_t j = 0; j < k_names.size(); ++j) {
            CAPTURE(i);
            CAPTURE(j);
            const int system = sign(StrCmpLogicalW(k_names[i].c_str(), k_names[j].c_str()));
            REQUIRE(logical_key_compare(plain[i], plain[j]) == system);
            // The tie-break orders what the system calls equal by code units, and only identical texts tie.
            REQUIRE(logical_key_compare(tied[i], tied[j]) == (system ? system : compare_units(k_names[i], k_names[j])));
        }
}

TEST_CASE("logical keys: 10,000 generated names sort as StrCmpLogicalW sorts them") {
    // Pieces a music library's names are made of; digit runs of up to nine digits, leading zeros included.
    static const wchar_t* const pieces[] = {
        L"Track ", L"track ", L"TRACK ", L"Disc ", L"Album", L"album", L"\u00C1lbum", L"Best of ", L" - ", L". ",
        L"-", L"_", L"'", L"(", L")", L"[", L"]", L" ", L"\u00E9", L"e", L"E", L"\u00C9", L"\u00FC", L"u", L"\u00DF",
        L"ss", L"\u6771", L"\u4EAC", L"\u3042", L"\u30A2", L"\uAC00", L"\u0416", L"\u03A9", L"\uFF21", L"&", L"!",
        L"~", L"\u2013", L"\u00A0", L"Z", L"z", L"a", L"A",
    };
    const size_t piece_count = sizeof pieces / sizeof pieces[0];
    uint32_t state = 47;
    const auto next = [&](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    std::vector<std::wstring> names;
    for (int i = 0; i < 10000; ++i) {
        std::wstring name;
        const uint32_t parts = next(6);
        for (uint32_t p = 0; p < parts; ++p) {
            // A number never follows a digit: runs of more than 32 bits are the one known difference (below).
            const bool after_digit = !name.empty() && name.back() >= L'0' && name.back() <= L'9';
            if (next(3) == 0 && !after_digit) {
                std::wstring digits;
                for (uint32_t z = next(3); z; --z) digits += L'0';
                digits += std::to_wstring(next(4) == 0 ? next(1000000000) : next(30));
                name += digits;
            } else {
                name += pieces[next(static_cast<uint32_t>(piece_count))];
            }
        }
        names.push_back(name);
        if (next(10) == 0) names.push_back(name);  // equal texts
    }
    CHECK(key_order(names) == system_order(names));
}

TEST_CASE("logical keys: single characters across the whole range, ranked in several rounds") {
    // Each round's maker brings characters the rank table has not seen, so later rounds merge new ones
    // among known ones; the last covers every code unit but the zero.
    for (uint32_t step : {97u, 13u, 1u}) {
        CAPTURE(step);
        std::vector<std::wstring> chars;
        for (uint32_t c = step; c < 0x10000; c += step) chars.push_back(std::wstring(1, static_cast<wchar_t>(c)));
        const std::vector<size_t> expected = system_order(chars), got = key_order(chars);
        size_t first_difference = 0;
        while (first_difference < expected.size() && expected[first_difference] == got[first_difference])
            ++first_difference;
        CAPTURE(first_difference);
        CHECK(first_difference == expected.size());
    }
}

TEST_CASE("logical keys: digit runs compare by their whole value, however long") {
    // The system's comparison keeps 32 bits of a number ("3000000000" before "1"); keys keep the value.
    const std::vector<std::wstring> ascending = {
        L"x", L"x0", L"x1", L"x01", L"x2", L"x2147483647", L"x2147483648", L"x3000000000", L"x4294967297",
        L"x99999999999999999999", L"x100000000000000000000", L"x0000100000000000000000001", L"xa",
    };
    const std::vector<std::string> keys = keys_of(ascending, false);
    for (size_t i = 1; i < keys.size(); ++i) {
        CAPTURE(i);
        const bool same_value = ascending[i] == L"x01";
        CHECK(logical_key_compare(keys[i - 1], keys[i]) == (same_value ? 0 : -1));
    }
}

TEST_CASE("logical keys: a zero unit ends the logical part; an unlearnt character is refused") {
    const std::wstring with_zero(L"ab\0z", 4), cut(L"ab");
    logical_keys keys;
    keys.learn(with_zero.c_str(), with_zero.size());
    keys.prepare();
    std::string a, b, ta, tb;
    keys.append(a, with_zero.c_str(), with_zero.size(), false);
    keys.append(b, cut.c_str(), cut.size(), false);
    CHECK(a == b);
    keys.append(ta, with_zero.c_str(), with_zero.size(), true);
    keys.append(tb, cut.c_str(), cut.size(), true);
    CHECK(logical_key_compare(tb, ta) < 0);  // the code units still tell them apart

    std::string out;
    CHECK_THROWS_AS(keys.append(out, L"q", 1, false), std::logic_error);
}
