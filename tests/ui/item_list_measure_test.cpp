// The item list's widest row found without measuring every row: over a table of row sets and fonts, the list's
// metrics after a reset are exactly those that measuring every row gives, for a host that keeps its texts and
// for one that hands out copies; and no character a font draws measures wider than its bound.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/item_list_control.h"
#include "ui/item_list_measure.h"

namespace {

struct text_host final : list_control_host {
    std::vector<std::wstring> rows;
    bool in_place = false;
    uint32_t copies = 0;

    void set_icon_size(int, int) override {}
    std::wstring item_text(uint32_t row) override {
        // Counted before the range check, so a request for a row past the end shows up too.
        ++copies;
        return row < rows.size() ? rows[row] : std::wstring();
    }
    const wchar_t* item_text_in_place(uint32_t row) override {
        // The pointer leads into the string held by rows and is good only until rows changes. An
        // empty row gives a pointer to an empty text; null comes only with in_place off or a row
        // past the end.
        return in_place && row < rows.size() ? rows[row].c_str() : nullptr;
    }
    uint32_t item_count() override { return static_cast<uint32_t>(rows.size()); }
    HICON item_icon(uint32_t) override { return nullptr; }
    void activate() override {}
    void selection_changed() override {}
    bool single_column() override { return false; }
    bool has_side_panel() override { return false; }
    void draw_side_panel(const RECT&, const RECT&, int, HDC) override {}
    COLORREF color(int) override { return 0; }
};

// What the list measured before it skipped any row: every row's extent in the list's font.
item_list::metrics measured_every_row(HWND list, HFONT font, const std::vector<std::wstring>& rows) {
    HDC dc = GetDC(list);
    // The previous font is put back before the DC is released, so the font under test is selected
    // nowhere when the test case deletes it.
    HGDIOBJ previous = SelectObject(dc, font);
    const wchar_t reference_text[] = L"ASDFASDFASDFASDFASDFASDFASDFASDFASDF";
    SIZE reference = {0, 0};
    GetTextExtentPoint32W(dc, reference_text, static_cast<int>(wcslen(reference_text)), &reference);
    // The height starts from the reference text and the width from 0, so a list without rows still
    // gets a row height from its font.
    int widest = 0, tallest = reference.cy;
    for (const std::wstring& text : rows) {
        SIZE size = {0, 0};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
        tallest = std::max(tallest, static_cast<int>(size.cy));
    }
    SelectObject(dc, previous);
    ReleaseDC(list, dc);
    // The reference width is handed over by itself and never raises the widest row.
    return item_list::measure(tallest, widest, reference.cx);
}

struct font_case {
    const char* name;
    HFONT font;
    // True for fonts made by CreateFontW, which the test must delete; stock fonts belong to the
    // system.
    bool owned;
};

std::vector<font_case> fonts() {
    auto made = [](const wchar_t* face, int height, int weight, bool italic) {
        // A negative height asks for a character height, without the internal leading. When the
        // face is not installed, GDI picks the nearest font, so the case still runs.
        return CreateFontW(height, 0, 0, 0, weight, italic, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
    };
    return {
        {"the default GUI font", static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), false},
        {"a large bold italic Tahoma", made(L"Tahoma", -24, FW_BOLD, true), true},
        {"the system font (raster)", static_cast<HFONT>(GetStockObject(SYSTEM_FONT)), false},
        {"MS Sans Serif made bold and italic (raster, simulated)", made(L"MS Sans Serif", -13, FW_BOLD, true), true},
        {"a fixed-pitch font", static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)), false},
    };
}

// Rows drawn from pieces of every kind: narrow and wide letters, digits, Latin-1, Greek and Cyrillic, CJK,
// combining marks, a surrogate pair, a tab, and empty rows.
std::vector<std::wstring> generated_rows(uint32_t count, uint32_t seed) {
    const wchar_t* pieces[] = {L"i",      L"l",         L"W",        L"M",          L"Album ",  L" - ",
                               L"0123",   L"\u00C6r\u00F8", L"\u00DF\u00FF", L"\u03A9\u03BC", L"\u0416\u0448",
                               L"\u6771\u4EAC", L"e\u0301", L"\u0351\u0352", L"\U0001F3B5", L"\t", L"", L"...."};
    // 18 pieces, the empty one included, so a row of several parts can still come out empty.
    const uint32_t kinds = sizeof(pieces) / sizeof(pieces[0]);
    std::vector<std::wstring> rows;
    uint32_t state = seed;
    auto next = [&state] {
        // Unsigned arithmetic wraps by definition, so a seed gives the same rows on every run and
        // a failure can be repeated. With seed 7 the first state is 1025555898, the draw after the
        // shift 4006077, and 4006077 % 12 makes a first row of nine pieces.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly (the lowest merely alternates), so they
        // are dropped before the remainder is taken.
        return state >> 8;
    };
    for (uint32_t i = 0; i < count; ++i) {
        std::wstring row;
        const uint32_t parts = next() % 12;  // 0: an empty row
        for (uint32_t p = 0; p < parts; ++p) row += pieces[next() % kinds];
        rows.push_back(row);
    }
    return rows;
}

struct rows_case {
    const char* name;
    std::vector<std::wstring> rows;
};

std::vector<rows_case> row_sets() {
    std::vector<std::wstring> many_albums;
    // Integer division gives eight albums in a row the same artist: rows 0 to 7 have Artist 0, row
    // 4999 has Artist 624.
    for (uint32_t i = 0; i < 5000; ++i)
        many_albums.push_back(L"Album " + std::to_wstring(i) + L" - Artist " + std::to_wstring(i / 8));
    return {
        {"no rows", {}},
        {"one row", {L"Album 7 - Artist"}},
        {"only empty rows", {L"", L"", L""}},
        {"empty rows around one", {L"", L"x", L""}},
        {"mixed lengths", {L"a", L"Album 12 - Artist", L"A much longer album title of many words", L"mid length"}},
        {"short wide rows beat long narrow ones",
         {L"iiiiiiiiiiiiiiiiiiiiiiii", L"WWWWWWWWWW", L"llllllllllllllllll", L"MMMMMMMMM", L"ii"}},
        {"Latin-1, Greek and Cyrillic", {L"\u00C6r\u00F8sk\u00F8bing", L"\u03A9\u03BC\u03AD\u03B3\u03B1",
                                         L"\u041F\u0440\u0438\u0432\u0435\u0442", L"iiiiiiiiiiii"}},
        {"CJK against a longer Latin row",
         {L"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", L"\u6771\u4EAC\u4E8B\u5909 - \u6559\u80B2", L"\u65E5\u672C"}},
        {"combining marks", {L"e\u0301e\u0301e\u0301e\u0301", L"Z\u0351\u0352\u0353\u0354a\u0300", L"eeeee"}},
        {"a surrogate pair and a tab", {L"\U0001F3B5\U0001F3B6 music", L"a\tb", L"music music"}},
        {"equal widths", {L"abc", L"abc", L"bca", L"cab"}},
        {"many album rows", many_albums},
        {"many rows of every kind", generated_rows(3000, 20261213)},
        {"many rows of every kind, another draw", generated_rows(3000, 7)},
    };
}

}  // namespace

TEST_CASE("the item list's widest row: the same metrics as measuring every row, for every row set and font") {
    // Created without WS_VISIBLE: it only serves as the parent of each list.
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    REQUIRE(parent != nullptr);
    std::vector<font_case> font_table = fonts();
    for (const font_case& font : font_table) {
        REQUIRE(font.font != nullptr);
        for (const rows_case& rows : row_sets()) {
            for (bool in_place : {true, false}) {
                const std::string font_name = font.name, rows_name = rows.name;
                CAPTURE(font_name);
                CAPTURE(rows_name);
                CAPTURE(in_place);
                // Declared before the list, which is given its address, so it is destroyed after
                // the list.
                text_host host;
                host.rows = rows.rows;
                host.in_place = in_place;
                item_list_control list(&host);
                list.create(parent, RECT{0, 0, 400, 300}, 1);
                // Sent, not posted: the list has handled the font when the call returns, and its
                // metrics can be compared at once.
                SendMessageW(list.window(), WM_SETFONT, reinterpret_cast<WPARAM>(font.font), FALSE);
                const item_list::metrics want = measured_every_row(list.window(), font.font, rows.rows);
                const item_list::metrics& got = list.current_metrics();
                CHECK(got.column_width == want.column_width);
                CHECK(got.row_height == want.row_height);
                CHECK(got.icon_size == want.icon_size);
                CHECK(got.text_x == want.text_x);
                CHECK(got.reference_width == want.reference_width);
                // Zero copies shows that neither creating the list nor measuring it fell back to
                // item_text. The copying host is bound to use it, so it is not checked.
                if (in_place) CHECK(host.copies == 0);
            }
        }
    }
    DestroyWindow(parent);
    // Last, because WM_SETFONT leaves the font with the caller, who must keep it while a window
    // may use it.
    for (const font_case& font : font_table)
        if (font.owned) DeleteObject(font.font);
}

TEST_CASE("the item list's widest row: rows that cannot be the widest are not measured") {
    // Where every character's bound is its own advance, the row of the largest bound is the widest, and
    // nothing else needs measuring; rows the font cannot draw alone are always measured.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    text_host host;
    host.in_place = true;
    for (uint32_t i = 0; i < 5000; ++i)
        host.rows.push_back(L"Album " + std::to_wstring(i) + L" - Artist " + std::to_wstring(i / 8));
    item_list::text_extent ascii = item_list::widest_row(dc, host, host.item_count());
    // Rows 1000 to 4999 all have the same length, so in a font whose digits share one width they
    // tie. Staying under 10 then also means that ties are not measured one by one.
    CHECK(ascii.measured < 10);
    host.rows.push_back(L"\U0001F3B5");
    host.rows.push_back(L"\U0001F3B6");
    item_list::text_extent with_unknown = item_list::widest_row(dc, host, host.item_count());
    // Both added rows have to be measured, hence at least 2; the upper limit is the earlier one
    // raised by these two.
    CHECK(with_unknown.measured >= 2);
    CHECK(with_unknown.measured < 12);
    SelectObject(dc, previous);
    DeleteDC(dc);
}

TEST_CASE("the item list's widest row: no character a font draws measures wider than its bound") {
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<font_case> font_table = fonts();
    for (const font_case& font : font_table) {
        const std::string font_name = font.name;
        CAPTURE(font_name);
        HGDIOBJ previous = SelectObject(dc, font.font);
        // Built after the font is selected, and anew for each font, since the DC is all it is
        // given.
        item_list::width_bounds bounds(dc);
        // The first call, without a buffer, returns the bytes needed; GLYPHSET ends in an array of
        // ranges whose length depends on the font.
        DWORD size = GetFontUnicodeRanges(dc, nullptr);
        REQUIRE(size >= sizeof(GLYPHSET));
        std::vector<uint8_t> buffer(size);
        GLYPHSET* set = reinterpret_cast<GLYPHSET*>(buffer.data());
        REQUIRE(GetFontUnicodeRanges(dc, set) != 0);
        uint32_t checked = 0, over = 0;
        for (DWORD r = 0; r < set->cRanges; ++r) {
            // A range ends before wcLow + cGlyphs: 0x20 with 95 glyphs covers 0x20 to 0x7E. The
            // counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and never end
            // the loop.
            for (uint32_t c = set->ranges[r].wcLow;
                 c < 65536 && c < static_cast<uint32_t>(set->ranges[r].wcLow) + set->ranges[r].cGlyphs; ++c) {
                // The same character twice, so that one array serves both lengths and the pair
                // shows any width that appears only between neighbours.
                const wchar_t one[2] = {static_cast<wchar_t>(c), static_cast<wchar_t>(c)};
                SIZE single = {0, 0}, twice = {0, 0};
                GetTextExtentPoint32W(dc, one, 1, &single);
                GetTextExtentPoint32W(dc, one, 2, &twice);
                ++checked;
                if (static_cast<uint32_t>(single.cx) > bounds.of(one, 1) ||
                    static_cast<uint32_t>(twice.cx) > bounds.of(one, 2)) {
                    // Every failure is counted, but only the first five for each font are printed.
                    if (++over <= 5) MESSAGE("U+" << c << " (decimal) measures " << single.cx << " and " << twice.cx << " twice");
                }
            }
        }
        // Without this, a font that reported no characters would pass with nothing compared.
        CHECK(checked > 0);
        CHECK(over == 0);
        SelectObject(dc, previous);
    }
    DeleteDC(dc);
    for (const font_case& font : font_table)
        if (font.owned) DeleteObject(font.font);
}
