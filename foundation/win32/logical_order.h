#pragma once
// Sort keys for the logical order of texts (the order of StrCmpLogicalW): made once per text, then compared
// as bytes, so that a sort costs one key per item instead of a locale-aware comparison per step.
//
//     logical_keys keys;                        // the calling thread's locale
//     keys.learn(L"Track 10", 8);
//     keys.learn(L"track 9", 7);
//     keys.prepare();                           // ranks the characters learnt
//     std::string a, b;
//     keys.append(a, L"Track 10", 8, false);
//     keys.append(b, L"track 9", 7, false);
//     logical_key_compare(a, b) > 0             // "track 9" before "Track 10"
//
// A key is a row of tokens, one per step of the logical comparison's walk over a text: a run of the digits
// 0-9 is one token ordered by its value (leading zeros do not count: "x01y" and "x1y" are equal), every other
// UTF-16 code unit is one token ordered as the locale compares that character alone, ignoring case
// (CompareStringW with NORM_IGNORECASE, what the logical comparison does per character). A number sorts
// before any other character and a text that ends before one that goes on. Digit runs compare by their whole
// value whatever their length (Wine's own comparison keeps only 32 bits of it, so that "3000000000" would
// come before "1"). The logical part stops at a zero code unit, as the comparison does.
//
// With `tie_break` the code units follow the logical part behind a separator, so texts that the logical
// order calls equal are ordered by an unsigned comparison of their code units (a prefix first), and only
// identical texts have equal keys.
//
// Keys are comparable when one logical_keys object made them after one prepare(): the ranks of characters
// are found as texts bring new ones, so another object may number them differently. learn() and prepare()
// belong to one thread; after prepare(), append() may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

class logical_keys {
public:
    logical_keys();
    explicit logical_keys(LCID locale);

    // Notes the characters of a text whose key will be made (up to `length` units or a zero unit).
    void learn(const wchar_t* text, size_t length);
    // Ranks every character learnt so far; keys made afterwards see all of them.
    void prepare();
    // Appends the key of the text (`length` code units) to `out`. Every character must have been learnt
    // before prepare(); one that was not is a programming error and throws std::logic_error.
    void append(std::string& out, const wchar_t* text, size_t length, bool tie_break) const;

    LCID locale() const { return m_locale; }

private:
    LCID m_locale;
    std::vector<uint32_t> m_learnt;   // one bit per code unit
    std::vector<uint16_t> m_ranks;    // per code unit, valid where learnt and prepared
    std::vector<uint32_t> m_ranked;   // one bit per code unit that has a rank
};

// Keys compared: bytes as unsigned, a key that is a prefix of the other first; -1, 0 or 1. (memcmp's order,
// eight bytes a step: keys of one list share long beginnings.)
inline int logical_key_compare(const char* a, size_t a_length, const char* b, size_t b_length) {
    const size_t n = a_length < b_length ? a_length : b_length;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

inline int logical_key_compare(const std::string& a, const std::string& b) {
    return logical_key_compare(a.data(), a.size(), b.data(), b.size());
}

// Many keys in one buffer, each found by its place, for sorting items by key.
//
//     logical_key_list list(keys);                 // keys prepared for every text
//     for (...) list.add(text, length, true);      // key i: the i-th text added
//     list.compare(i, j)                           // logical_key_compare of keys i and j
class logical_key_list {
public:
    explicit logical_key_list(const logical_keys& keys) : m_keys(keys) {}
    void reserve(size_t count, size_t bytes) {
        m_bounds.reserve(count + 1);
        m_bytes.reserve(bytes);
    }
    void add(const wchar_t* text, size_t length, bool tie_break) {
        if (m_bounds.empty()) m_bounds.push_back(0);
        m_keys.append(m_bytes, text, length, tie_break);
        m_bounds.push_back(m_bytes.size());
    }
    // Exchanges the list's buffers with the caller's, the list's new ones emptied: a caller that makes lists
    // of like sizes one after another keeps their room from one to the next (fresh memory costs the system a
    // fault per page, where the list's keys run to megabytes), handing it in before the first add and taking
    // it back when done.
    void swap_buffers(std::string& bytes, std::vector<size_t>& bounds) {
        m_bytes.swap(bytes);
        m_bounds.swap(bounds);
        m_bytes.clear();
        m_bounds.clear();
    }
    size_t count() const { return m_bounds.empty() ? 0 : m_bounds.size() - 1; }
    const char* key(size_t i) const { return m_bytes.data() + m_bounds[i]; }
    size_t key_length(size_t i) const { return m_bounds[i + 1] - m_bounds[i]; }
    int compare(size_t i, size_t j) const {
        return logical_key_compare(key(i), key_length(i), key(j), key_length(j));
    }

private:
    const logical_keys& m_keys;
    std::string m_bytes;
    std::vector<size_t> m_bounds;
};
