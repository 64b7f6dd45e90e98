#pragma once
// The texts of the browsing views: list_text (one item key, title or path component), list_text_list (a
// selection, an item list or a key list), node paths, view_path (the main window's navigation state), the
// tag-view link target library_view_key, and the SysLink markup of title lines.
//
//     list_text genre(L"Rock");           // buffer L" Rock": a marker space, then the text
//     genre.text();                       // L"Rock"
//     list_text none(L"");                // the shared empty value " ", never freed
//     list_text_list keys;
//     keys.append(genre);                 // count 1
//     library_view_key key;
//     key.genres.append(genre);
//     node_path path = key.to_path();     // [["Rock"]]: the artists of Rock
//     navigation_text title;
//     title.append_text(L"All artists in ");
//     title.append_link(L"Rock", key);    // "All artists in <a>Rock</a>", target: kind 0, [["Rock"]]
//
// Markup escaping: '<' and '>' get a space before them when a character that is not a space precedes,
// and after them when one follows: "a<b" -> "a < b". Nothing else is escaped.

#include <cstdint>
#include <string>
#include <vector>

// A UTF-16 text behind a marker space; texts compare by code units (text()). Copies share one buffer,
// which no text changes once made (append gives the text a buffer of its own).
class list_text {
public:
    list_text() noexcept;
    explicit list_text(const wchar_t* text, size_t length = static_cast<size_t>(-1));
    explicit list_text(const std::wstring& text) : list_text(text.c_str(), text.size()) {}
    static list_text from_utf8(const char* text);
    list_text(const list_text& other);
    list_text(list_text&& other) noexcept;
    list_text& operator=(const list_text& other);
    list_text& operator=(list_text&& other) noexcept;
    ~list_text();

    // The text after the marker.
    const wchar_t* text() const noexcept { return m_buffer + 1; }
    // The buffer with the marker.
    const wchar_t* marked() const noexcept { return m_buffer; }
    size_t length() const noexcept { return m_length; }
    bool empty() const noexcept { return m_length == 0; }
    // Whether this is the shared empty value (true for every empty text).
    bool is_shared_empty() const noexcept;
    void append(const wchar_t* text, size_t length = static_cast<size_t>(-1));
    std::string utf8() const;
    // A hint to fetch the buffer's head (its reference count, in the 8 bytes before the marker) for a copy to
    // come: a walk that copies texts in an order other than the one they were made in can have the cache
    // misses overlap. Never faults, also for the shared empty value.
    void prefetch_for_copy() const noexcept { __builtin_prefetch(reinterpret_cast<const char*>(m_buffer) - 8, 1); }
    // The same head read now (not a hint), its value of no use: where hints are dropped (an address the
    // processor's address cache does not hold), reads of the coming texts' heads made in a row wait for
    // memory together. Never faults.
    uint64_t touch_for_copy() const noexcept {
        return *reinterpret_cast<const volatile uint64_t*>(reinterpret_cast<const char*>(m_buffer) - 8);
    }

    bool operator==(const list_text& other) const noexcept;
    bool operator!=(const list_text& other) const noexcept { return !(*this == other); }
    // Code-unit order (unsigned), for maps keyed by exact text.
    bool operator<(const list_text& other) const noexcept;

private:
    friend class list_text_arena;
    struct adopt {};
    // Takes over a buffer made with a count of 1 (list_text_arena's).
    list_text(adopt, wchar_t* buffer, size_t length) noexcept : m_buffer(buffer), m_length(length) {}

    wchar_t* m_buffer;
    size_t m_length;
};

// Texts made one after another into shared blocks of memory instead of a heap block apiece: what a level of a
// million texts ("All songs") makes its items with. The texts are list_texts like any other (copied, shared
// and released on any thread); a block goes when its last text has gone and its arena has moved on or ended,
// so a text may outlive its arena. A text longer than a block's eighth gets a heap block of its own.
//
//     list_text_arena arena;
//     list_text a = arena.make(L"Song 1", 6);   // in the arena's block
//     list_text b = arena.make(L"Song 2", 6);   // right after it, in the same block
//     arena = list_text_arena();               // the block stays: a and b hold it
//     a = list_text(); b = list_text();        // the block goes with the last of them
class list_text_arena {
public:
    list_text_arena() noexcept = default;
    list_text_arena(list_text_arena&& other) noexcept;
    list_text_arena& operator=(list_text_arena&& other) noexcept;
    ~list_text_arena();

    list_text make(const wchar_t* text, size_t length);
    // The blocks of every arena of the process not yet freed (whether an arena's texts let go of them).
    static long blocks_held() noexcept;

private:
    void let_go() noexcept;

    char* m_block = nullptr;  // the block being filled, which the arena holds a count on
    size_t m_used = 0;        // its bytes taken, the block's own head among them
};

// A hash of the `length` code units at `text` (FNV-1a): list_text_hash's of a bare text.
inline uint32_t list_text_hash_of(const wchar_t* text, size_t length) noexcept {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint16_t>(text[i])) * 16777619u;
    return h;
}

// A hash of a text's code units, for unordered containers keyed by exact text.
struct list_text_hash {
    size_t operator()(const list_text& text) const noexcept { return list_text_hash_of(text.text(), text.length()); }
};

// StrCmpLogicalW over the texts; equal ones ordered by their code units, so distinct texts never tie. One
// comparison costs a locale-aware walk over both texts: sorts use logical keys instead (sort_logical), which
// give this order, save that they compare digit runs longer than 32 bits by their whole value.
int list_text_compare_logical(const list_text& a, const list_text& b);

// A doubly linked list of texts with a count. The nodes live in blocks the list owns, handed out in the order
// they are made: a list's first four nodes are each a heap block of their own, as small as a node alone (most
// lists are a selection of one or a few keys), then come blocks of 4, 8, 16 ... up to 4096 nodes (an "All
// songs" level holds one node per track: a million of them are a few hundred blocks, close together, not a
// million heap blocks scattered). Nodes are never moved or freed before clear (or the list's end), so a node
// pointer stays valid until then; a swap hands the nodes over with the lists' contents.
class list_text_list {
public:
    struct node {
        node* previous;
        node* next;
        list_text text;
    };

    list_text_list() noexcept;
    list_text_list(const list_text_list& other);
    list_text_list& operator=(const list_text_list& other);
    ~list_text_list();

    // Inserts before `position` (end() appends).
    node* insert_before(node* position, const list_text& text);
    node* append(const list_text& text) { return insert_before(sentinel(), text); }
    // Appends the text itself, leaving `text` empty.
    node* append(list_text&& text);
    // Exchanges the contents of the two lists.
    void swap(list_text_list& other) noexcept;
    void clear();
    uint32_t count() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    // The first node and the end sentinel (insertion before it appends).
    node* head() const noexcept { return m_sentinel.next; }
    node* sentinel() const noexcept { return const_cast<node*>(&m_sentinel); }
    bool contains(const list_text& text) const;
    const list_text& front() const { return m_sentinel.next->text; }
    bool operator==(const list_text_list& other) const;
    bool operator!=(const list_text_list& other) const { return !(*this == other); }

    // Range-for over the texts.
    class iterator {
    public:
        explicit iterator(node* n) : m_node(n) {}
        const list_text& operator*() const { return m_node->text; }
        iterator& operator++() {
            m_node = m_node->next;
            return *this;
        }
        bool operator!=(const iterator& other) const { return m_node != other.m_node; }

    private:
        node* m_node;
    };
    iterator begin() const { return iterator(head()); }
    iterator end() const { return iterator(sentinel()); }

private:
    struct block;
    struct first_block;
    // Storage for the next node (the list's m_count-th made): a heap block of its own for the first ones, else
    // the next in the newest block, which is made when the last one is full.
    void* next_slot();
    node* link(node* position, node* n) noexcept;

    node m_sentinel;
    uint32_t m_count;
    block* m_block;  // the newest block of nodes; null while the nodes are the first few, each on its own
};

// A key list is a selection; a node path is one key list per level.
using key_list = list_text_list;
using node_path = std::vector<key_list>;

// A node kind (0 tag view, 1 folder tree, 2 music folders) and its path.
struct view_path {
    int kind = 0;
    node_path path;
    bool operator==(const view_path& other) const { return kind == other.kind && path == other.path; }
};

// The tag-view pseudo text standing for no genre choice.
extern const wchar_t* const all_genres_text;

// Target of a tag-view title link.
struct library_view_key {
    key_list genres;
    key_list artists;
    list_text album;
    // Empty when genres and artists are empty; else the genres (or ["[all genres]"]), then the artists
    // when there are any, then [album] when it is not empty and there are artists.
    node_path to_path() const;
};

// UTF-8 markup for a SysLink control.
class syslink_text {
public:
    void append_escaped(const char* utf8);
    void append_text(const wchar_t* text);
    void append_link(const wchar_t* text);
    const std::string& markup() const { return m_markup; }

protected:
    std::string m_markup;
};

// Markup that also records where each link leads, in link order.
class navigation_text : public syslink_text {
public:
    using syslink_text::append_link;
    // A tag-view link (kind 0, the key's path).
    void append_link(const wchar_t* text, const library_view_key& key);
    // A link to any view.
    void append_link(const wchar_t* text, const view_path& target);
    const std::vector<view_path>& targets() const { return m_targets; }
    void clear() {
        m_markup.clear();
        m_targets.clear();
    }

private:
    std::vector<view_path> m_targets;
};
