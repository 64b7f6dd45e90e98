// list_text, its list, paths and the title-line markup.
#include "library/list_text.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <utility>

#include "foundation/kpl/codepage.h"

namespace {

wchar_t g_shared_empty[2] = {L' ', 0};

// A text's buffer is shared by its copies: a reference count sits in front of the marker, and the last
// owner frees it. Texts never change a shared buffer (append makes a new one), so a copy costs a count,
// not an allocation: item lists, level maps and their copies hold the same texts many times over.
// A buffer is a heap block of its own, or one of many in a block of a list_text_arena: then `block_distance`
// says how far before it (in 8-byte units) the block's head is, which counts the block's texts.
struct buffer_head {
    volatile LONG references;
    ULONG block_distance;  // 0: a heap block of its own
};
static_assert(sizeof(buffer_head) == 8, "list_text::prefetch_for_copy fetches the 8 bytes before the marker");
struct arena_block_head {
    volatile LONG texts;  // the block's texts still held, and 1 while its arena fills it
    LONG unused;          // keeps the texts after it 8-byte aligned
};
static_assert(sizeof(arena_block_head) == 8, "texts in a block are 8-byte aligned");

// An arena block's bytes: large enough that a million texts are a few thousand blocks, small enough that a
// block kept by a few texts that outlive their level (a selection's keys) costs little, and well under what
// the heap hands to the system as a block of its own.
constexpr size_t arena_block_bytes = 64 * 1024 - 64;

volatile LONG g_arena_blocks = 0;

void release_arena_block(arena_block_head* block) noexcept {
    if (InterlockedDecrement(&block->texts) != 0) return;
    ::operator delete(block);
    InterlockedDecrement(&g_arena_blocks);
}

buffer_head* head_of(wchar_t* buffer) { return reinterpret_cast<buffer_head*>(buffer) - 1; }

// A buffer at `head` (room for the head and a_length + b_length + 2 units) holding a then b, counted once.
wchar_t* place_buffer(buffer_head* head, ULONG block_distance, const wchar_t* a, size_t a_length, const wchar_t* b,
                      size_t b_length) noexcept {
    head->references = 1;
    head->block_distance = block_distance;
    wchar_t* buffer = reinterpret_cast<wchar_t*>(head + 1);
    buffer[0] = L' ';
    if (a_length) std::memcpy(buffer + 1, a, a_length * sizeof(wchar_t));
    if (b_length) std::memcpy(buffer + 1 + a_length, b, b_length * sizeof(wchar_t));
    buffer[1 + a_length + b_length] = 0;
    return buffer;
}

wchar_t* make_buffer(const wchar_t* a, size_t a_length, const wchar_t* b, size_t b_length) {
    const size_t units = a_length + b_length + 2;
    if (units > (static_cast<size_t>(-1) - sizeof(buffer_head)) / sizeof(wchar_t)) throw std::bad_alloc();
    buffer_head* head = static_cast<buffer_head*>(::operator new(sizeof(buffer_head) + units * sizeof(wchar_t)));
    return place_buffer(head, 0, a, a_length, b, b_length);
}

void release_buffer(wchar_t* buffer) noexcept {
    if (buffer == g_shared_empty) return;
    buffer_head* head = head_of(buffer);
    if (InterlockedDecrement(&head->references) != 0) return;
    if (head->block_distance == 0)
        ::operator delete(head);
    else
        release_arena_block(reinterpret_cast<arena_block_head*>(reinterpret_cast<char*>(head) -
                                                                size_t{head->block_distance} * 8));
}

wchar_t* share_buffer(wchar_t* buffer) noexcept {
    if (buffer != g_shared_empty) InterlockedIncrement(&head_of(buffer)->references);
    return buffer;
}

size_t measure(const wchar_t* text, size_t length) {
    if (!text) return 0;
    return length == static_cast<size_t>(-1) ? std::wcslen(text) : length;
}

std::wstring list_wide(const char* utf8) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, utf8);
    return w.c_str();
}

}  // namespace

const wchar_t* const all_genres_text = L"[all genres]";

list_text::list_text() noexcept : m_buffer(g_shared_empty), m_length(0) {}

list_text::list_text(const wchar_t* text, size_t length) : m_buffer(g_shared_empty), m_length(measure(text, length)) {
    if (m_length) m_buffer = make_buffer(text, m_length, nullptr, 0);
}

list_text list_text::from_utf8(const char* text) { return list_text(list_wide(text)); }

list_text::list_text(const list_text& other) : m_buffer(share_buffer(other.m_buffer)), m_length(other.m_length) {}

list_text::list_text(list_text&& other) noexcept : m_buffer(other.m_buffer), m_length(other.m_length) {
    other.m_buffer = g_shared_empty;
    other.m_length = 0;
}

list_text& list_text::operator=(const list_text& other) {
    if (this != &other) {
        list_text copy(other);
        *this = std::move(copy);
    }
    return *this;
}

list_text& list_text::operator=(list_text&& other) noexcept {
    if (this != &other) {
        release_buffer(m_buffer);
        m_buffer = other.m_buffer;
        m_length = other.m_length;
        other.m_buffer = g_shared_empty;
        other.m_length = 0;
    }
    return *this;
}

list_text::~list_text() { release_buffer(m_buffer); }

bool list_text::is_shared_empty() const noexcept { return m_buffer == g_shared_empty; }

void list_text::append(const wchar_t* text, size_t length) {
    length = measure(text, length);
    if (!length) return;
    wchar_t* grown = make_buffer(this->text(), m_length, text, length);
    release_buffer(m_buffer);
    m_buffer = grown;
    m_length += length;
}

std::string list_text::utf8() const {
    return kpl::utf8_string_from_utf16(text(), m_length).c_str();
}

bool list_text::operator==(const list_text& other) const noexcept {
    // Copies share one buffer and no buffer changes once made: a shared buffer is an equal text, told
    // without reading it (a rebuilt level's items mostly share their texts with the items it replaces).
    if (m_buffer == other.m_buffer) return m_length == other.m_length;
    return m_length == other.m_length && std::wmemcmp(text(), other.text(), m_length) == 0;
}

bool list_text::operator<(const list_text& other) const noexcept {
    const size_t n = m_length < other.m_length ? m_length : other.m_length;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t a = static_cast<uint16_t>(text()[i]), b = static_cast<uint16_t>(other.text()[i]);
        if (a != b) return a < b;
    }
    return m_length < other.m_length;
}

int list_text_compare_logical(const list_text& a, const list_text& b) {
    const int c = StrCmpLogicalW(a.text(), b.text());
    if (c) return c;
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

list_text_arena::list_text_arena(list_text_arena&& other) noexcept : m_block(other.m_block), m_used(other.m_used) {
    other.m_block = nullptr;
    other.m_used = 0;
}

list_text_arena& list_text_arena::operator=(list_text_arena&& other) noexcept {
    if (this != &other) {
        let_go();
        m_block = other.m_block;
        m_used = other.m_used;
        other.m_block = nullptr;
        other.m_used = 0;
    }
    return *this;
}

list_text_arena::~list_text_arena() { let_go(); }

long list_text_arena::blocks_held() noexcept { return g_arena_blocks; }

void list_text_arena::let_go() noexcept {
    if (m_block) release_arena_block(reinterpret_cast<arena_block_head*>(m_block));
    m_block = nullptr;
    m_used = 0;
}

list_text list_text_arena::make(const wchar_t* text, size_t length) {
    if (!length) return list_text();
    const size_t bytes = (sizeof(buffer_head) + (length + 2) * sizeof(wchar_t) + 7) & ~size_t{7};
    if (length > arena_block_bytes || bytes > arena_block_bytes / 8) return list_text(text, length);
    if (!m_block || m_used + bytes > arena_block_bytes) {
        char* fresh = static_cast<char*>(::operator new(arena_block_bytes));
        InterlockedIncrement(&g_arena_blocks);
        reinterpret_cast<arena_block_head*>(fresh)->texts = 1;  // the arena's own, until it moves on
        reinterpret_cast<arena_block_head*>(fresh)->unused = 0;
        let_go();
        m_block = fresh;
        m_used = sizeof(arena_block_head);
    }
    buffer_head* head = reinterpret_cast<buffer_head*>(m_block + m_used);
    wchar_t* buffer = place_buffer(head, static_cast<ULONG>(m_used / 8), text, length, nullptr, 0);
    // Texts made here before may be let go of on other threads meanwhile: the block's count is theirs too.
    InterlockedIncrement(&reinterpret_cast<arena_block_head*>(m_block)->texts);
    m_used += bytes;
    return list_text(list_text::adopt{}, buffer, length);
}

// A block: the newest block's predecessor, then its nodes. The first block (that after the few nodes made on
// their own) has no predecessor; it keeps those nodes' addresses instead, for clear to free them.
struct list_text_list::block {
    block* previous;
};

namespace {
// The nodes made each on its own heap block, which is also the first block's size (a power of two: the blocks
// begin at the powers of two up to block_nodes, each as long as all the nodes before it).
constexpr uint32_t single_nodes = 4;
// The largest block's nodes.
constexpr uint32_t block_nodes = 4096;
static_assert((single_nodes & (single_nodes - 1)) == 0 && (block_nodes & (block_nodes - 1)) == 0,
              "blocks begin at powers of two");
}  // namespace

struct list_text_list::first_block : block {
    node* singles[single_nodes];
};

namespace {
template <class header>
list_text_list::node* nodes_after(void* b) {
    return reinterpret_cast<list_text_list::node*>(static_cast<char*>(b) + sizeof(header));
}
}  // namespace

list_text_list::list_text_list() noexcept
    : m_sentinel{&m_sentinel, &m_sentinel, list_text()}, m_count(0), m_block(nullptr) {}

list_text_list::list_text_list(const list_text_list& other) : list_text_list() {
    for (const list_text& t : other) append(t);
}

list_text_list& list_text_list::operator=(const list_text_list& other) {
    if (this != &other) {
        list_text_list copy(other);
        swap(copy);  // this list's old nodes go with `copy`
    }
    return *this;
}

list_text_list::~list_text_list() { clear(); }

void* list_text_list::next_slot() {
    const uint32_t n = m_count;
    if (n < single_nodes) return ::operator new(sizeof(node));
    // Block k (from 0) begins at node single_nodes << k, as long as all the nodes before it, until the blocks
    // reach block_nodes; from there each is block_nodes long.
    const uint32_t offset = n < block_nodes ? n - (1u << (31 - __builtin_clz(n))) : n % block_nodes;
    if (offset != 0) {
        node* nodes = m_block->previous ? nodes_after<block>(m_block) : nodes_after<first_block>(m_block);
        return nodes + offset;
    }
    const uint32_t length = n < block_nodes ? n : block_nodes;
    if (n == single_nodes) {
        first_block* b = static_cast<first_block*>(::operator new(sizeof(first_block) + length * sizeof(node)));
        b->previous = nullptr;
        // Every node so far is one of the single ones.
        uint32_t i = 0;
        for (node* s = m_sentinel.next; s != &m_sentinel; s = s->next) b->singles[i++] = s;
        m_block = b;
        return nodes_after<first_block>(b);
    }
    block* b = static_cast<block*>(::operator new(sizeof(block) + length * sizeof(node)));
    b->previous = m_block;
    m_block = b;
    return nodes_after<block>(b);
}

list_text_list::node* list_text_list::link(node* position, node* n) noexcept {
    position->previous->next = n;
    position->previous = n;
    ++m_count;
    return n;
}

list_text_list::node* list_text_list::insert_before(node* position, const list_text& text) {
    return link(position, new (next_slot()) node{position->previous, position, text});
}

list_text_list::node* list_text_list::append(list_text&& text) {
    node* position = sentinel();
    return link(position, new (next_slot()) node{position->previous, position, std::move(text)});
}

void list_text_list::swap(list_text_list& other) noexcept {
    if (this == &other) return;
    // The end nodes point at their own list's sentinel: swap the links, then point the ends at the new one.
    std::swap(m_sentinel.next, other.m_sentinel.next);
    std::swap(m_sentinel.previous, other.m_sentinel.previous);
    std::swap(m_count, other.m_count);
    std::swap(m_block, other.m_block);
    for (list_text_list* list : {this, &other}) {
        node* s = &list->m_sentinel;
        if (list->m_count == 0) {
            s->next = s->previous = s;
        } else {
            s->next->previous = s;
            s->previous->next = s;
        }
    }
}

void list_text_list::clear() {
    // Each node lets go of its text's count, in the list's order, which may be far from the order the texts
    // were made in (a sorted level's items, a million of them): the texts' heads are fetched a few nodes
    // ahead, so that their cache misses overlap.
    constexpr int ahead = 8;
    const bool singles_only = m_count <= single_nodes;
    node* look = m_sentinel.next;
    for (int i = 0; i < ahead && look != &m_sentinel; ++i) {
        look->text.prefetch_for_copy();
        look = look->next;
    }
    node* n = m_sentinel.next;
    while (n != &m_sentinel) {
        if (look != &m_sentinel) {
            look->text.prefetch_for_copy();
            look = look->next;
        }
        node* next = n->next;
        n->~node();
        if (singles_only) ::operator delete(n);
        n = next;
    }
    // Then the blocks, newest first; the first keeps the single nodes' addresses.
    for (block* b = m_block; b;) {
        block* previous = b->previous;
        if (!previous)
            for (node* single : static_cast<first_block*>(b)->singles) ::operator delete(single);
        ::operator delete(b);
        b = previous;
    }
    m_block = nullptr;
    m_sentinel.next = m_sentinel.previous = &m_sentinel;
    m_count = 0;
}

bool list_text_list::contains(const list_text& text) const {
    for (const list_text& t : *this)
        if (t == text) return true;
    return false;
}

bool list_text_list::operator==(const list_text_list& other) const {
    if (m_count != other.m_count) return false;
    node* a = head();
    node* b = other.head();
    for (; a != sentinel(); a = a->next, b = b->next)
        if (a->text != b->text) return false;
    return true;
}

node_path library_view_key::to_path() const {
    node_path path;
    if (genres.empty() && artists.empty()) return path;
    if (genres.empty()) {
        key_list all;
        all.append(list_text(all_genres_text));
        path.push_back(all);
    } else {
        path.push_back(genres);
    }
    if (!artists.empty()) {
        path.push_back(artists);
        if (!album.empty()) {
            key_list a;
            a.append(album);
            path.push_back(a);
        }
    }
    return path;
}

void syslink_text::append_escaped(const char* utf8) {
    const size_t n = std::strlen(utf8);
    for (size_t i = 0; i < n; ++i) {
        const char c = utf8[i];
        if (c == '<' || c == '>') {
            if (i > 0 && utf8[i - 1] != ' ') m_markup += ' ';
            m_markup += c;
            if (i + 1 < n && utf8[i + 1] != ' ') m_markup += ' ';
        } else {
            m_markup += c;
        }
    }
}

void syslink_text::append_text(const wchar_t* text) {
    append_escaped(kpl::utf8_string_from_utf16(text).c_str());
}

void syslink_text::append_link(const wchar_t* text) {
    m_markup += "<a>";
    append_text(text);
    m_markup += "</a>";
}

void navigation_text::append_link(const wchar_t* text, const library_view_key& key) {
    view_path target;
    target.kind = 0;
    target.path = key.to_path();
    append_link(text, target);
}

void navigation_text::append_link(const wchar_t* text, const view_path& target) {
    syslink_text::append_link(text);
    m_targets.push_back(target);
}
