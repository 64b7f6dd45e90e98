#pragma once
// The item list's widest row: what measuring every row's text with GetTextExtentPoint32W gives, found while
// measuring only the rows that could still be the widest. Each row first gets a bound on its width from the
// font's own figures (no measuring); rows are then measured from the largest bound down, and once a bound is no
// more than the widest width found, no row left can beat it.
//
//     item_list::width_bounds bounds(dc);                  // the font selected into dc
//     uint32_t most = bounds.of(L"Album", 5);              // never less than the text's measured width
//     item_list::text_extent e = item_list::widest_row(dc, host, count);
//
// A bound is the sum of its characters' bounds: the font's own advance for the characters of Latin-1 it
// draws, the font's widest character for the others it draws, and none at all for a character the font lacks
// (another font, or none, may draw it): such a row is always measured. Should any measured row come out wider
// than its bound all the same, every row is measured.
//
// Main thread only (GDI).

#include <windows.h>

#include <cstdint>
#include <vector>

class list_control_host;

namespace item_list {

class width_bounds {
public:
    static constexpr uint32_t unbounded = 0xFFFFFFFFu;

    explicit width_bounds(HDC dc);
    // The bound of `length` characters (stopping early at a terminating zero when `to_zero` is set; `length`
    // then answers how many came before it).
    uint32_t of(const wchar_t* text, size_t& length, bool to_zero) const;
    uint32_t of(const wchar_t* text, size_t length) const { return of(text, length, false); }

private:
    bool drawn(wchar_t c) const { return (m_drawn[c >> 5] >> (c & 31)) & 1u; }

    uint32_t m_latin[256];          // per character: its advance plus the overhang, or unbounded
    uint32_t m_other = unbounded;   // widest character plus the overhang
    uint32_t m_overhang = 0;
    std::vector<uint32_t> m_drawn;  // one bit per UTF-16 unit the font has a glyph for
};

struct text_extent {
    int width = 0;
    int height = 0;
    uint32_t measured = 0;  // rows measured on the way
};

// The largest width and height GetTextExtentPoint32W gives the host's first `count` rows in dc's font (0 and 0
// for no rows). A row's height is the font's, whatever its characters, so the rows left unmeasured add none.
text_extent widest_row(HDC dc, list_control_host& host, uint32_t count);

}  // namespace item_list
