// The tag view's text-to-tracks map: blocks of entries and the flat table that finds them.
#include "library/text_track_map.h"

#include <cwchar>
#include <utility>

#include "foundation/kpl/exceptions.h"

void text_tracks::append(const track_handle_ref& track) {
    if (!m_many.capacity() && !m_one.get()) {
        m_one = track;
        return;
    }
    if (!m_many.capacity()) reserve_more(1);  // the second track: both go to an array of two
    m_many.append(track);
}

void text_tracks::reserve_more(uint32_t n) {
    if (m_many.capacity()) {
        m_many.set_capacity(m_many.capacity() + n);
        return;
    }
    const uint32_t total = count() + n;
    if (total <= 1) return;
    kpl::array<track_handle_ref> room;
    room.set_capacity(total);
    if (m_one.get()) room.append(m_one);
    m_many.swap(room);
    m_one.reset();
}

text_track_map::iterator text_track_map::find(const list_text& key) const {
    const uint32_t number = m_index.find(hash_of(key), [&](uint32_t k) { return at(k).first == key; });
    return number != number_index::none ? &at(number) : end();
}

text_track_map::iterator text_track_map::find(const wchar_t* text, size_t length, uint32_t hash) const {
    const uint32_t number = find_number(text, length, hash);
    return number != number_index::none ? &at(number) : end();
}

uint32_t text_track_map::find_number(const wchar_t* text, size_t length, uint32_t hash) const {
    return m_index.find(hash, [&](uint32_t k) {
        const list_text& candidate = at(k).first;
        return candidate.length() == length && std::wmemcmp(candidate.text(), text, length) == 0;
    });
}

std::pair<text_track_map::iterator, bool> text_track_map::emplace(list_text&& key) {
    const uint32_t hash = hash_of(key);
    return emplace(std::move(key), hash);
}

std::pair<text_track_map::iterator, bool> text_track_map::emplace(list_text&& key, uint32_t hash) {
    const placed_entry placed = place(std::move(key), hash);
    return {placed.entry, placed.made};
}

uint32_t text_track_map::next_number() {
    if (m_made == UINT32_MAX - 1) kpl::throw_bad_alloc();
    if (m_made / block_entries == m_blocks.size()) m_blocks.emplace_back(new entry[block_entries]);
    return m_made;
}

text_track_map::placed_entry text_track_map::place(list_text&& key, uint32_t hash) {
    kpl::dynamic_assert(m_placed == m_made);  // not among entries appended and not placed yet
    // The block for a new entry is there before its number is placed: the index never names an entry that
    // could not be made. (A block made for a key that was there already serves the next new one.)
    const uint32_t number = next_number();
    const auto placed = m_index.insert(hash, number, [&](uint32_t k) { return at(k).first == key; });
    entry& found = at(placed.first);
    if (placed.second) {
        found.first = std::move(key);
        m_placed = ++m_made;
    }
    return {&found, placed.first, placed.second};
}

text_track_map::entry& text_track_map::append_unplaced(list_text&& key, uint32_t hash, placement_room& room) {
    const uint32_t number = next_number();
    room.hashes.push_back(hash);  // before the count: a push that throws leaves no entry behind
    entry& made = at(number);
    made.first = std::move(key);
    ++m_made;
    return made;
}

void text_track_map::place_appended(placement_room& room, std::vector<const list_text*>& kept) {
    const uint32_t first = m_placed, count = m_made - m_placed;
    kpl::dynamic_assert(room.hashes.size() == count);  // the hashes of those appended, from the same room
    m_index.reserve(m_index.size() + count);  // no growth below: every slot of a region stays where it is
    // The entries' numbers by the region of the table their hashes start in (a stable counting sort, so that
    // the entries of one text come in the order appended), about a thousand slots a region: the placement then
    // walks the table from its start to its end, each region in the cache while its entries are placed.
    uint32_t bits = 0;
    while (bits < 16 && (count >> bits) > 1024) ++bits;
    const uint32_t regions = 1u << bits;
    room.region_starts.assign(regions + 1, 0);
    for (uint32_t i = 0; i < count; ++i) ++room.region_starts[number_index::region_of(room.hashes[i], bits) + 1];
    for (uint32_t r = 0; r < regions; ++r) room.region_starts[r + 1] += room.region_starts[r];
    // Each entry's hash goes with its place in the order: read by the entry's place in the hashes instead, the
    // placement read those a million texts at random, a cache miss apiece.
    room.order.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t hash = room.hashes[i];
        room.order[room.region_starts[number_index::region_of(hash, bits)]++] = (uint64_t{hash} << 32) | i;
    }
    room.merged.assign(count, 0);
    for (const uint64_t hash_and_i : room.order) {
        const uint32_t i = static_cast<uint32_t>(hash_and_i), hash = static_cast<uint32_t>(hash_and_i >> 32);
        const uint32_t number = first + i;
        const list_text& key = at(number).first;
        const auto placed = m_index.insert(hash, number, [&](uint32_t k) { return at(k).first == key; });
        if (placed.second) continue;
        // The text is there: its tracks go to the entry that has it, and this one is left empty.
        entry& gone = at(number);
        text_tracks& to = at(placed.first).second;
        for (uint32_t t = 0; t < gone.second.count(); ++t) to.append_unless_last(gone.second.items()[t].get());
        gone.first = list_text();
        gone.second = text_tracks();
        room.merged[i] = 1;
    }
    m_placed = m_made;
    for (uint32_t i = 0; i < count; ++i)
        if (!room.merged[i]) kept.push_back(&at(first + i).first);
    room.empty();
}

text_tracks& text_track_map::operator[](const list_text& key) {
    if (iterator found = find(key)) return found->second;
    return emplace(list_text(key)).first->second;
}

void text_track_map::reserve(size_t count) {
    m_index.reserve(count);
}

void text_track_map::clear() {
    // Each entry lets go of its text and its tracks (a track's count is a line of its own, a cache miss apiece
    // in a level over a million tracks): the entries are emptied in the order they were made, the tracks and
    // texts of those a few ahead fetched meanwhile, their track arrays further ahead, so that the misses overlap.
    constexpr uint32_t ahead = 4;
    const uint32_t count = m_made;
    for (uint32_t number = 0; number < count; ++number) {
        if (number + 2 * ahead < count) __builtin_prefetch(at(number + 2 * ahead).second.items());
        if (number + ahead < count) {
            const entry& coming = at(number + ahead);
            coming.first.prefetch_for_copy();
            const text_tracks& tracks = coming.second;
            const uint32_t fetched = tracks.count() < 16 ? tracks.count() : 16;  // of a long list, its head
            for (uint32_t i = 0; i < fetched; ++i) __builtin_prefetch(tracks.items()[i].get(), 1);
        }
        entry& going = at(number);
        going.first = list_text();
        going.second = text_tracks();
    }
    m_blocks.clear();
    m_index = number_index(number_index::fullness::four_fifths);  // its slots freed, none until the next entry
    m_made = m_placed = 0;
}

void text_track_map::swap(text_track_map& other) noexcept {
    m_blocks.swap(other.m_blocks);
    std::swap(m_index, other.m_index);
    std::swap(m_made, other.m_made);
    std::swap(m_placed, other.m_placed);
}

void text_track_map::leave_to_process_end() {
    static_cast<void>(new std::vector<std::unique_ptr<entry[]>>(std::move(m_blocks)));
    m_blocks.clear();
    m_index = number_index(number_index::fullness::four_fifths);  // the entries left are not emptied one by one
    m_made = m_placed = 0;
}
