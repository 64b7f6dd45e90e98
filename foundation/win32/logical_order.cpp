// Logical-order sort keys: character ranks per locale, found as texts bring new characters.
#include "foundation/win32/logical_order.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "foundation/kpl/critical_section.h"

namespace {

constexpr size_t k_units = 0x10000;
constexpr size_t k_words = k_units / 32;

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool has_bit(const std::vector<uint32_t>& bits, size_t i) { return (bits[i >> 5] >> (i & 31)) & 1; }
void set_bit(std::vector<uint32_t>& bits, size_t i) { bits[i >> 5] |= uint32_t(1) << (i & 31); }

// The characters of one locale ranked so far: in their order, each noting whether it equals the one before.
struct rank_table {
    LCID locale;
    std::vector<uint16_t> order;
    std::vector<uint8_t> same_as_previous = std::vector<uint8_t>(k_units, 0);
    std::vector<uint16_t> ranks = std::vector<uint16_t>(k_units, 0);
    std::vector<uint32_t> known = std::vector<uint32_t>(k_words, 0);

    explicit rank_table(LCID l) : locale(l) {}

    // The locale's case-insensitive comparison of two characters alone: -1, 0 or 1.
    int compare(uint16_t a, uint16_t b) const {
        const wchar_t x = static_cast<wchar_t>(a), y = static_cast<wchar_t>(b);
        const int c = CompareStringW(locale, NORM_IGNORECASE, &x, 1, &y, 1);
        if (c == 0) return a < b ? -1 : (a > b ? 1 : 0);  // the call failed: code units decide
        return c - CSTR_EQUAL;
    }

    // Places the new characters (none of them known yet) among the known ones and numbers them all again.
    void add(std::vector<uint16_t>& fresh) {
        std::sort(fresh.begin(), fresh.end(), [this](uint16_t a, uint16_t b) { return compare(a, b) < 0; });
        std::vector<uint16_t> merged;
        merged.reserve(order.size() + fresh.size());
        std::merge(order.begin(), order.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
                   [this](uint16_t a, uint16_t b) { return compare(a, b) < 0; });
        std::vector<uint32_t> is_new(k_words, 0);
        // Nothing below allocates: the table changes whole or not at all.
        for (uint16_t c : fresh) {
            set_bit(is_new, c);
            set_bit(known, c);
        }
        // Two old characters next to each other now were neighbours before: their mark holds.
        for (size_t i = 0; i < merged.size(); ++i) {
            const uint16_t c = merged[i];
            if (i == 0)
                same_as_previous[c] = 0;
            else if (has_bit(is_new, c) || has_bit(is_new, merged[i - 1]))
                same_as_previous[c] = compare(merged[i - 1], c) == 0;
        }
        uint32_t rank = 0;
        for (size_t i = 0; i < merged.size(); ++i) {
            if (i && !same_as_previous[merged[i]]) ++rank;
            ranks[merged[i]] = static_cast<uint16_t>(rank);
        }
        order.swap(merged);
    }
};

kpl::critical_section g_tables_lock;
std::vector<rank_table*> g_tables;  // one per locale seen, kept for the program's life

rank_table& table_of(LCID locale) {
    for (rank_table* t : g_tables)
        if (t->locale == locale) return *t;
    std::unique_ptr<rank_table> table(new rank_table(locale));
    g_tables.push_back(table.get());
    return *table.release();
}

// Writes a rank: below 0xFD00 two bytes starting at 0x02..0xFE, higher ones three bytes starting at 0xFF.
unsigned char* put_rank(unsigned char* out, uint16_t rank) {
    if (rank < 0xFD00) {
        const unsigned v = rank + 0x0200u;
        *out++ = static_cast<unsigned char>(v >> 8);
        *out++ = static_cast<unsigned char>(v & 0xFF);
    } else {
        *out++ = 0xFF;
        *out++ = static_cast<unsigned char>(rank >> 8);
        *out++ = static_cast<unsigned char>(rank & 0xFF);
    }
    return out;
}

}  // namespace

logical_keys::logical_keys() : logical_keys(GetThreadLocale()) {}

logical_keys::logical_keys(LCID locale)
    : m_locale(locale), m_learnt(k_words, 0), m_ranks(k_units, 0), m_ranked(k_words, 0) {}

void logical_keys::learn(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length && text[i]; ++i)
        if (!is_digit(text[i])) set_bit(m_learnt, static_cast<uint16_t>(text[i]));
}

void logical_keys::prepare() {
    kpl::critical_section_scope lock(g_tables_lock);
    rank_table& table = table_of(m_locale);
    std::vector<uint16_t> fresh;
    for (size_t w = 0; w < k_words; ++w) {
        const uint32_t unknown = m_learnt[w] & ~table.known[w];
        if (!unknown) continue;
        for (unsigned b = 0; b < 32; ++b)
            if ((unknown >> b) & 1) fresh.push_back(static_cast<uint16_t>(w * 32 + b));
    }
    if (!fresh.empty()) table.add(fresh);
    for (size_t w = 0; w < k_words; ++w) {
        const uint32_t bits = m_learnt[w];
        if (!bits) continue;
        for (unsigned b = 0; b < 32; ++b)
            if ((bits >> b) & 1) m_ranks[w * 32 + b] = table.ranks[w * 32 + b];
        m_ranked[w] = bits;
    }
}

void logical_keys::append(std::string& out, const wchar_t* text, size_t length, bool tie_break) const {
    // At most 6 bytes a unit (a one-digit number), 2 more for the tie-break, and the separator.
    const size_t start = out.size();
    out.resize(start + length * 8 + 1);
    unsigned char* const first = reinterpret_cast<unsigned char*>(&out[start]);
    unsigned char* p = first;
    size_t i = 0;
    while (i < length && text[i]) {
        if (is_digit(text[i])) {
            size_t end = i;
            while (end < length && is_digit(text[end])) ++end;
            size_t lead = i;
            while (lead < end && text[lead] == L'0') ++lead;
            const uint32_t digits = static_cast<uint32_t>(end - lead);
            *p++ = 0x01;
            for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<unsigned char>((digits >> shift) & 0xFF);
            for (size_t k = lead; k < end; ++k) *p++ = static_cast<unsigned char>(text[k] - L'0');
            i = end;
            continue;
        }
        const uint16_t c = static_cast<uint16_t>(text[i]);
        if (!has_bit(m_ranked, c)) {
            out.resize(start);
            throw std::logic_error("logical key of a character not learnt");
        }
        p = put_rank(p, m_ranks[c]);
        ++i;
    }
    if (tie_break) {
        *p++ = 0;
        for (size_t k = 0; k < length; ++k) {
            const uint16_t c = static_cast<uint16_t>(text[k]);
            *p++ = static_cast<unsigned char>(c >> 8);
            *p++ = static_cast<unsigned char>(c & 0xFF);
        }
    }
    out.resize(start + static_cast<size_t>(p - first));
}
