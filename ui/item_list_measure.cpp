// The item list's widest row, measuring only the rows that could still be the widest (ui/item_list_measure.h).
#include "ui/item_list_measure.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ui/item_list_control.h"

namespace item_list {

width_bounds::width_bounds(HDC dc) : m_drawn(65536 / 32, 0) {
    std::fill(std::begin(m_latin), std::end(m_latin), unbounded);
    TEXTMETRICW metrics = {};
    if (!GetTextMetricsW(dc, &metrics)) return;  // every row unbounded: all are measured
    m_overhang = static_cast<uint32_t>(std::max(0L, metrics.tmOverhang));

    // Which characters the font draws itself. The ranges are GDI's own; one reaching past the last UTF-16
    // unit is cut there.
    DWORD size = GetFontUnicodeRanges(dc, nullptr);
    if (size < sizeof(GLYPHSET)) return;
    std::vector<uint8_t> buffer(size);
    GLYPHSET* set = reinterpret_cast<GLYPHSET*>(buffer.data());
    if (GetFontUnicodeRanges(dc, set) == 0) return;
    const size_t room = (size - offsetof(GLYPHSET, ranges)) / sizeof(WCRANGE);
    const size_t ranges = std::min<size_t>(set->cRanges, room);
    for (size_t i = 0; i < ranges; ++i) {
        uint32_t low = set->ranges[i].wcLow;
        uint32_t end = std::min<uint32_t>(65536, low + set->ranges[i].cGlyphs);
        for (uint32_t c = low; c < end; ++c) m_drawn[c >> 5] |= 1u << (c & 31);
    }

    INT widths[256] = {};
    if (!GetCharWidth32W(dc, 0, 255, widths)) return;
    // The widest character: the font's own figure, and no less than any advance read here.
    uint32_t widest = static_cast<uint32_t>(std::max(0L, metrics.tmMaxCharWidth));
    for (wchar_t c = 0; c < 256; ++c)
        if (drawn(c) && widths[c] >= 0) widest = std::max(widest, static_cast<uint32_t>(widths[c]));
    m_other = widest + m_overhang;
    for (wchar_t c = 0; c < 256; ++c)
        if (drawn(c) && widths[c] >= 0) m_latin[c] = static_cast<uint32_t>(widths[c]) + m_overhang;
}

uint32_t width_bounds::of(const wchar_t* text, size_t& length, bool to_zero) const {
    if (m_other == unbounded) {
        if (to_zero) length = wcslen(text);
        return length == 0 ? 0 : unbounded;
    }
    uint64_t sum = m_overhang;
    size_t i = 0;
    for (; i < length; ++i) {
        const wchar_t c = text[i];
        if (c == 0 && to_zero) break;
        if (c < 256) {
            sum += m_latin[c];
        } else if (drawn(c)) {
            sum += m_other;
        } else {
            sum = unbounded;
            break;
        }
    }
    if (to_zero) {
        while (i < length && text[i] != 0) ++i;
        length = i;
    }
    if (length == 0) return 0;
    return sum >= unbounded ? unbounded : static_cast<uint32_t>(sum);
}

namespace {

// A row's text: where the host keeps it, else a copy held in `copy`.
const wchar_t* row_text(list_control_host& host, uint32_t row, std::wstring& copy, size_t& length, bool& to_zero) {
    if (const wchar_t* kept = host.item_text_in_place(row)) {
        length = static_cast<size_t>(-1);
        to_zero = true;
        return kept;
    }
    copy = host.item_text(row);
    length = copy.size();
    to_zero = false;
    return copy.c_str();
}

SIZE measure_row(HDC dc, list_control_host& host, uint32_t row, std::wstring& copy) {
    size_t length = 0;
    bool to_zero = false;
    const wchar_t* text = row_text(host, row, copy, length, to_zero);
    if (to_zero) length = wcslen(text);
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text, static_cast<int>(length), &size);
    return size;
}

text_extent measure_all(HDC dc, list_control_host& host, uint32_t count) {
    text_extent out;
    std::wstring copy;
    for (uint32_t row = 0; row < count; ++row) {
        SIZE size = measure_row(dc, host, row, copy);
        out.width = std::max(out.width, static_cast<int>(size.cx));
        out.height = std::max(out.height, static_cast<int>(size.cy));
    }
    out.measured = count;
    return out;
}

}  // namespace

text_extent widest_row(HDC dc, list_control_host& host, uint32_t count) {
    if (count == 0) return text_extent();
    const width_bounds bounds(dc);
    std::vector<uint32_t> bound(count);
    std::wstring copy;
    uint32_t first = 0;
    for (uint32_t row = 0; row < count; ++row) {
        size_t length = 0;
        bool to_zero = false;
        const wchar_t* text = row_text(host, row, copy, length, to_zero);
        bound[row] = bounds.of(text, length, to_zero);
        if (bound[row] > bound[first]) first = row;
    }

    // The row of the largest bound first, which is the widest row itself where the bounds are exact; then the
    // rows whose bound still beats the widest found, from the largest bound down.
    text_extent out;
    auto take = [&](uint32_t row) {
        SIZE size = measure_row(dc, host, row, copy);
        ++out.measured;
        out.width = std::max(out.width, static_cast<int>(size.cx));
        out.height = std::max(out.height, static_cast<int>(size.cy));
        return size.cx >= 0 && static_cast<uint32_t>(size.cx) <= bound[row];
    };
    if (!take(first)) return measure_all(dc, host, count);
    std::vector<std::pair<uint32_t, uint32_t>> rest;  // bound, row
    for (uint32_t row = 0; row < count; ++row)
        if (row != first && bound[row] > static_cast<uint32_t>(out.width)) rest.emplace_back(bound[row], row);
    std::sort(rest.begin(), rest.end(), [](const std::pair<uint32_t, uint32_t>& a,
                                           const std::pair<uint32_t, uint32_t>& b) { return a.first > b.first; });
    for (const auto& each : rest) {
        if (each.first <= static_cast<uint32_t>(out.width)) break;
        if (!take(each.second)) return measure_all(dc, host, count);
    }
    return out;
}

}  // namespace item_list
