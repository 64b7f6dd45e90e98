#pragma once
// text_track_map: exact texts to their tracks, what each level of the tag view looks its items up in. The
// entries stay in blocks of a thousand that never move (a pointer to one holds until clear), found through a
// number_index of their numbers by their texts' hashes: a level of a million texts costs a few large blocks
// instead of a node per text and a bucket array beside them.
//
//     text_track_map map;
//     map.reserve(3);
//     map[list_text(L"Rock")].append(track);                     // made on first use
//     auto made = map.emplace(list_text(L"Jazz"));               // {entry, true}: new
//     made.first->second.append(track);
//     text_track_map::iterator found = map.find(list_text(L"Pop"));
//     if (found == map.end()) ...;                               // absent (end() is null)
//     found->first;                                              // the text, found->second its tracks
//     map.clear();                                               // every entry goes

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/kpl/array.h"
#include "library/library_node.h"
#include "library/list_text.h"
#include "library/number_index.h"

// The tracks of one text, in the order appended. A text of one track (most titles of a large library) keeps
// it in its entry; a second moves both into an array of their own. A level of a million titles made and freed
// a heap block per title for its one track.
//
//     text_tracks tracks;             // count 0
//     tracks.append(a);               // count 1, held inline
//     tracks.append(b);               // count 2, both in an array
//     tracks.items()[1];              // b: items() gives count() tracks one after another
class text_tracks {
public:
    uint32_t count() const noexcept { return m_many.capacity() ? m_many.count() : (m_one.get() ? 1u : 0u); }
    const track_handle_ref* items() const noexcept { return m_many.capacity() ? m_many.data() : &m_one; }
    void append(const track_handle_ref& track);
    // Appends `track` unless it is the last one already: a walk over the tracks in order that meets one
    // track more than once for a text (a value it has twice) lists it once.
    void append_unless_last(track_handle* track) {
        const uint32_t n = count();
        if (!n || items()[n - 1].get() != track) append(track);
    }
    // Room for `n` more tracks before they come (the albums level's lines that share a text add theirs in
    // turn); room for one track in all is the entry's own.
    void reserve_more(uint32_t n);

private:
    track_handle_ref m_one;               // the only track, while the array has no room
    kpl::array<track_handle_ref> m_many;  // every track, once it has room
};

class text_track_map {
public:
    struct entry {
        list_text first;
        text_tracks second;
    };
    using iterator = entry*;

    text_track_map() = default;
    ~text_track_map() { clear(); }
    text_track_map(const text_track_map&) = delete;
    text_track_map& operator=(const text_track_map&) = delete;

    iterator find(const list_text& key) const;
    iterator end() const { return nullptr; }
    // The entry of `key` and true when it was made here, or the one there was and false.
    std::pair<iterator, bool> emplace(list_text&& key);
    // The same with the key's hash_of given, as a caller that made it for touch_slot has it.
    std::pair<iterator, bool> emplace(list_text&& key, uint32_t hash);
    // emplace's entry and whether it was made here, with the entry's number: the entries are numbered 0, 1, 2
    // ... in the order they are made (until clear), so a caller can keep what it knows of each in an array of
    // its own, indexed by that number, instead of a table keyed by the entry.
    struct placed_entry {
        iterator entry;
        uint32_t number;
        bool made;
    };
    placed_entry place(list_text&& key, uint32_t hash);
    // The key's hash, with which a caller that knows the next keys (a batch of them) reads their slots in a row
    // ahead of their emplaces (touch_slot), so that the slots' cache misses overlap instead of coming one per key.
    static uint32_t hash_of(const list_text& key) { return static_cast<uint32_t>(list_text_hash()(key)); }
    // hash_of of the text of `length` code units at `text`.
    static uint32_t hash_of(const wchar_t* text, size_t length) { return list_text_hash_of(text, length); }
    // The entry of the text of `length` code units at `text` (`hash` its hash_of), or end().
    iterator find(const wchar_t* text, size_t length, uint32_t hash) const;
    // find's entry's number, or number_index::none.
    uint32_t find_number(const wchar_t* text, size_t length, uint32_t hash) const;
    // The entries by their numbers, below numbered(), for a walk over them in the order they were made (a
    // level made again from the same tracks meets its old texts mostly in that order). An entry left empty by
    // a placement, or whose text was taken (moved out), has an empty text.
    uint32_t numbered() const { return m_made; }
    iterator entry_numbered(uint32_t number) const { return &at(number); }
    // number_index::touch of the slot for `hash`.
    uint64_t touch_slot(uint32_t hash) const { return m_index.touch(hash); }
    text_tracks& operator[](const list_text& key);

    // A level whose texts mostly come once each (the songs level) adds them without a lookup apiece and has
    // them found all at once after: each text an entry of its own, numbered as place numbers them, found by
    // nothing until place_appended. That places them in the table a region of its slots at a time (a table of a
    // million texts is a cache miss a slot, taken one text at a time in the tracks' order); an entry whose text
    // an entry before it has (placed before, or appended earlier) gives that one its tracks and stays empty,
    // found by nothing. `kept` gets the key of every entry that stays, in the order appended. What the
    // placement works in is the caller's, kept from one level's build to the next.
    //
    //     text_track_map::placement_room room;
    //     map.append_unplaced(list_text(L"Blue"), text_track_map::hash_of(L"Blue", 4), room).second.append(a);
    //     map.append_unplaced(list_text(L"Red"), text_track_map::hash_of(L"Red", 3), room).second.append(b);
    //     map.append_unplaced(list_text(L"Blue"), text_track_map::hash_of(L"Blue", 4), room).second.append(c);
    //     map.find(list_text(L"Blue"));       // end(): not placed yet
    //     std::vector<const list_text*> kept;
    //     map.place_appended(room, kept);     // kept: "Blue", "Red"; size() 2
    //     map.find(list_text(L"Blue"))->second;  // a, c
    struct placement_room {
        std::vector<uint32_t> hashes;  // of the entries appended since the last placement
        std::vector<uint64_t> order;  // each entry's hash (high half) and place among those appended
        std::vector<uint32_t> region_starts;
        std::vector<uint8_t> merged;
        void empty() {
            hashes.clear();
            order.clear();
            region_starts.clear();
            merged.clear();
        }
    };
    entry& append_unplaced(list_text&& key, uint32_t hash, placement_room& room);
    void place_appended(placement_room& room, std::vector<const list_text*>& kept);

    // How many texts the map finds.
    size_t size() const { return m_index.size(); }
    // Room for `count` entries without growing the table again.
    void reserve(size_t count);
    void clear();
    // Exchanges the entries of two maps (a level built on a worker taken into the view).
    void swap(text_track_map& other) noexcept;
    // Empties the map as clear does, leaving its entries' memory to the process end (at exit: a level of a
    // million texts took seconds to free one by one).
    void leave_to_process_end();

private:
    static constexpr uint32_t block_entries = 1024;

    // The next entry's number, its block made.
    uint32_t next_number();

    entry& at(uint32_t number) const { return m_blocks[number / block_entries][number % block_entries]; }

    std::vector<std::unique_ptr<entry[]>> m_blocks;
    // The entries' numbers by their texts' hashes, no slots until the first entry. Four fifths of the slots
    // taken: a level of a million texts keeps its table smaller, and a probe there costs a cache miss
    // however short it is.
    number_index m_index{number_index::fullness::four_fifths};
    uint32_t m_made = 0;    // entries numbered (those the table finds, those appended, those left empty)
    uint32_t m_placed = 0;  // of them, those placed or left empty; the rest appended since
};
