// Sorting browse texts in logical order: one key per text, then a sort that compares bytes.
#include "library/logical_sort.h"

#include <algorithm>

#include "foundation/win32/logical_order.h"

namespace {

// A text's key (with the code units as tie-break, so only identical texts tie) and its place in the list.
struct keyed {
    const char* key;
    size_t length;
    size_t index;
};

// The places of the texts in logical order, each text given by `text_at(i)`.
template <class TextAt>
std::vector<keyed> logical_order(size_t n, TextAt text_at, logical_key_list& list) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) units += text_at(i).length();
    // Room for the longest keys the texts can give (eight bytes a unit and a separator, logical_keys::append
    // asks that much of the buffer for each text it adds), so that the buffer never moves while it fills.
    list.reserve(n, units * 8 + n + 1);
    for (size_t i = 0; i < n; ++i) list.add(text_at(i).text(), text_at(i).length(), true);
    std::vector<keyed> entries;
    entries.reserve(n);
    for (size_t i = 0; i < n; ++i) entries.push_back(keyed{list.key(i), list.key_length(i), i});
    std::sort(entries.begin(), entries.end(), [](const keyed& a, const keyed& b) {
        return logical_key_compare(a.key, a.length, b.key, b.length) < 0;
    });
    return entries;
}

template <class TextAt>
void learn_all(logical_keys& keys, size_t n, TextAt text_at) {
    for (size_t i = 0; i < n; ++i) keys.learn(text_at(i).text(), text_at(i).length());
    keys.prepare();
}

}  // namespace

void sort_logical(std::vector<list_text>& texts) {
    const size_t n = texts.size();
    if (n < 2) return;
    const auto text_at = [&](size_t i) -> const list_text& { return texts[i]; };
    logical_keys keys;
    learn_all(keys, n, text_at);
    logical_key_list list(keys);
    const std::vector<keyed> entries = logical_order(n, text_at, list);
    std::vector<list_text> sorted;
    sorted.reserve(n);
    for (const keyed& e : entries) sorted.push_back(std::move(texts[e.index]));
    texts.swap(sorted);
}

void sort_logical(std::vector<const list_text*>& texts) {
    const size_t n = texts.size();
    if (n < 2) return;
    const auto text_at = [&](size_t i) -> const list_text& { return *texts[i]; };
    logical_keys keys;
    learn_all(keys, n, text_at);
    logical_key_list list(keys);
    const std::vector<keyed> entries = logical_order(n, text_at, list);
    std::vector<const list_text*> sorted;
    sorted.reserve(n);
    for (const keyed& e : entries) sorted.push_back(texts[e.index]);
    texts.swap(sorted);
}
