// Sorting browse texts in logical order: one key per text, then a sort that compares bytes.
#include "library/logical_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/win32/logical_order.h"

namespace logical_sorting {

// A text's key (with the code units as tie-break, so only identical texts tie), its place in the list, and
// eight bytes of the key from the depth its range of the sort has reached, kept in the entry.
struct keyed {
    uint64_t prefix;  // big-endian, zeros past the key's end
    const char* key;
    uint32_t length;
    uint32_t index;
};

}  // namespace logical_sorting

namespace {

using logical_sorting::keyed;

// The key's eight bytes from `depth` as one number that compares as the bytes do (zeros past its end).
inline uint64_t prefix_at(const keyed& e, size_t depth) {
    const size_t left = e.length > depth ? e.length - depth : 0;
    uint64_t word = 0;
    if (left >= 8) {
        std::memcpy(&word, e.key + depth, 8);
        return __builtin_bswap64(word);
    }
    for (size_t i = 0; i < left; ++i) word |= uint64_t(static_cast<unsigned char>(e.key[depth + i])) << (56 - 8 * i);
    return word;
}

// How many of the eight bytes from `depth` the key has, 9 when it goes on past them.
inline uint32_t bytes_from(const keyed& e, size_t depth) {
    const size_t left = e.length > depth ? e.length - depth : 0;
    return left > 8 ? 9u : static_cast<uint32_t>(left);
}

// Puts a range in the order of its entries' prefixes and, among equal ones, of bytes_from: a stable sort by
// one byte at a time from the least significant (the length class first), the bytes where every entry has
// the same value skipped.
void sort_by_prefix_bytes(keyed* first, keyed* last, size_t depth, std::vector<keyed>& scratch) {
    const size_t n = static_cast<size_t>(last - first);
    if (n < 512) {  // fewer entries than the passes' counts
        std::sort(first, last, [depth](const keyed& a, const keyed& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : bytes_from(a, depth) < bytes_from(b, depth);
        });
        return;
    }
    // Digit 0 the length class, digits 1-8 the prefix's bytes from the lowest.
    std::vector<uint32_t> counts(9 * 256, 0);
    for (const keyed* e = first; e != last; ++e) {
        ++counts[bytes_from(*e, depth)];
        for (int b = 0; b < 8; ++b) ++counts[(b + 1) * 256 + ((e->prefix >> (8 * b)) & 0xFF)];
    }
    if (scratch.size() < n) scratch.resize(n);
    keyed* from = first;
    keyed* to = scratch.data();
    for (int digit = 0; digit < 9; ++digit) {
        uint32_t* count = &counts[digit * 256];
        if (std::find(count, count + 256, static_cast<uint32_t>(n)) != count + 256) continue;  // one value
        uint32_t at = 0;
        for (int v = 0; v < 256; ++v) {
            const uint32_t c = count[v];
            count[v] = at;
            at += c;
        }
        for (const keyed* e = from; e != from + n; ++e) {
            const uint32_t v = digit == 0 ? bytes_from(*e, depth) : static_cast<uint32_t>((e->prefix >> (8 * (digit - 1))) & 0xFF);
            to[count[v]++] = *e;
        }
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

// Puts entries[begin, end) in key order, all their keys the same before `depth`. The comparisons of a
// million keys made directly would each read two keys scattered over the key buffer, a cache miss apiece
// once the buffer outgrows the caches: instead the range is sorted by the eight bytes at `depth` kept in the
// entries (sequential memory), and only runs that share them and go on are read again, eight bytes further.
// Keys are compared as logical_key_compare does: by bytes, a key that is a prefix of another first.
void sort_by_prefixes(std::vector<keyed>& entries, size_t begin, size_t end, std::vector<keyed>& scratch) {
    struct range {
        size_t begin, end, depth;
    };
    // Ranges this small are sorted by whole keys from their depth.
    constexpr size_t small_range = 16;
    std::vector<range> todo{{begin, end, 0}};
    while (!todo.empty()) {
        const range r = todo.back();
        todo.pop_back();
        keyed* const first = entries.data() + r.begin;
        keyed* const last = entries.data() + r.end;
        if (r.end - r.begin <= small_range) {
            const size_t depth = r.depth;
            std::sort(first, last, [depth](const keyed& a, const keyed& b) {
                return logical_key_compare(a.key + depth, a.length - depth, b.key + depth, b.length - depth) < 0;
            });
            continue;
        }
        // Among equal bytes the key that ends first comes first.
        const size_t depth = r.depth;
        for (keyed* e = first; e != last; ++e) e->prefix = prefix_at(*e, depth);
        sort_by_prefix_bytes(first, last, depth, scratch);
        // Runs of equal bytes whose keys go on are sorted further; runs of keys that end here are identical.
        for (keyed* run = first; run != last;) {
            keyed* run_end = run + 1;
            while (run_end != last && run_end->prefix == run->prefix) ++run_end;
            // Within the run, the keys that end within the eight bytes come first (by length), then those
            // that go on.
            keyed* going_on = run;
            while (going_on != run_end && going_on->length <= r.depth + 8) ++going_on;
            if (run_end - going_on > 1)
                todo.push_back({static_cast<size_t>(going_on - entries.data()), static_cast<size_t>(run_end - entries.data()),
                                r.depth + 8});
            run = run_end;
        }
    }
}

}  // namespace

// The sort's buffers: the texts' keys, their entries and the radix passes' room.
struct logical_sort_memory::buffers {
    std::string key_bytes;
    std::vector<size_t> key_bounds;
    std::vector<logical_sorting::keyed> entries, scratch;
    std::vector<const list_text*> sorted;
};

logical_sort_memory::logical_sort_memory() = default;
logical_sort_memory::~logical_sort_memory() = default;

logical_sort_memory::buffers& logical_sort_memory::use() {
    if (!m_buffers) m_buffers.reset(new buffers);
    return *m_buffers;
}

namespace {

// `each(text_at(i))` for i from 0 to n, a batch of texts at a time, the batch's buffers read in a row first.
// Texts that lie apart (a list of a million, each text a heap block of its own, in an order other than the
// one they were made in) cost a cache miss apiece once they outgrow the caches, and the work between two
// texts (a key made) kept the processor from reaching the next text's miss early: read in a row, a batch's
// misses overlap. (Hints fetched ahead are dropped at such sizes: number_index::touch.)
template <class TextAt, class Each>
void in_rows(size_t n, TextAt text_at, Each each) {
    constexpr size_t batch = 16;
    for (size_t i = 0; i < n; i += batch) {
        const size_t end = std::min(n, i + batch);
        uint64_t touched = 0;
        for (size_t k = i; k < end; ++k) touched ^= text_at(k).touch_for_copy();
        __asm__ volatile("" : : "r"(touched));
        for (size_t k = i; k < end; ++k) each(text_at(k));
    }
}

// Puts memory.entries in the logical order of the texts, each text given by `text_at(i)` (its `index` the
// text's place), the keys made in the memory's buffers.
template <class TextAt>
void logical_order(size_t n, TextAt text_at, logical_sort_memory::buffers& memory) {
    logical_keys keys;
    in_rows(n, text_at, [&](const list_text& text) { keys.learn(text.text(), text.length()); });
    keys.prepare();
    logical_key_list list(keys);
    list.swap_buffers(memory.key_bytes, memory.key_bounds);
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) units += text_at(i).length();
    // Room for the longest keys the texts can give (eight bytes a unit and a separator, logical_keys::append
    // asks that much of the buffer for each text it adds), so that the buffer never moves while it fills.
    list.reserve(n, units * 8 + n + 1);
    in_rows(n, text_at, [&](const list_text& text) { list.add(text.text(), text.length(), true); });
    std::vector<keyed>& entries = memory.entries;
    entries.clear();
    entries.reserve(n);
    for (size_t i = 0; i < n; ++i)
        entries.push_back(keyed{0, list.key(i), static_cast<uint32_t>(list.key_length(i)), static_cast<uint32_t>(i)});
    sort_by_prefixes(entries, 0, n, memory.scratch);
    // The keys' buffers go back to the memory; the entries still point into them.
    list.swap_buffers(memory.key_bytes, memory.key_bounds);
}

logical_sort_memory::buffers& buffers_of(logical_sort_memory* given, logical_sort_memory& own) {
    return given ? given->use() : own.use();
}

}  // namespace

void sort_logical(std::vector<list_text>& texts) {
    if (texts.size() < 2) return;
    const std::vector<uint32_t> order = logical_order_of(texts);
    std::vector<list_text> sorted;
    sorted.reserve(texts.size());
    for (const uint32_t place : order) sorted.push_back(std::move(texts[place]));
    texts.swap(sorted);
}

void logical_order_of(const std::vector<list_text>& texts, std::vector<uint32_t>& order, logical_sort_memory* memory) {
    const size_t n = texts.size();
    order.clear();
    order.reserve(n);
    if (n < 2) {
        if (n) order.push_back(0);
        return;
    }
    logical_sort_memory own;
    logical_sort_memory::buffers& buffers = buffers_of(memory, own);
    logical_order(n, [&](size_t i) -> const list_text& { return texts[i]; }, buffers);
    for (const keyed& e : buffers.entries) order.push_back(e.index);
}

std::vector<uint32_t> logical_order_of(const std::vector<list_text>& texts) {
    std::vector<uint32_t> order;
    logical_order_of(texts, order, nullptr);
    return order;
}

void sort_logical(std::vector<const list_text*>& texts, logical_sort_memory* memory) {
    const size_t n = texts.size();
    if (n < 2) return;
    logical_sort_memory own;
    logical_sort_memory::buffers& buffers = buffers_of(memory, own);
    logical_order(n, [&](size_t i) -> const list_text& { return *texts[i]; }, buffers);
    std::vector<const list_text*>& sorted = buffers.sorted;
    sorted.clear();
    sorted.reserve(n);
    for (const keyed& e : buffers.entries) sorted.push_back(texts[e.index]);
    // The sorted pointers become the caller's; its old vector's room stays for the next sort.
    texts.swap(sorted);
}
