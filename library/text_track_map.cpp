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
    if (m_slots.empty()) return end();
    const uint32_t number = number_in(m_slots[slot_of(key, hash_of(key))]);
    return number ? &at(number - 1) : end();
}

text_track_map::iterator text_track_map::find(const wchar_t* text, size_t length, uint32_t hash) const {
    if (m_slots.empty()) return end();
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint64_t taken = m_slots[slot];
        const uint32_t number = number_in(taken);
        if (!number) return end();
        if (hash_in(taken) != hash) continue;
        entry& candidate = at(number - 1);
        if (candidate.first.length() == length && std::wmemcmp(candidate.first.text(), text, length) == 0)
            return &candidate;
    }
}

size_t text_track_map::slot_of(const list_text& key, uint32_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint64_t taken = m_slots[slot];
        const uint32_t number = number_in(taken);
        if (!number || (hash_in(taken) == hash && at(number - 1).first == key)) return slot;
    }
}

std::pair<text_track_map::iterator, bool> text_track_map::emplace(list_text&& key) {
    const uint32_t hash = hash_of(key);
    return emplace(std::move(key), hash);
}

std::pair<text_track_map::iterator, bool> text_track_map::emplace(list_text&& key, uint32_t hash) {
    // The table's room is worked out only when it may have to grow (a loop per insert cost as much as the
    // rest of an insert into a table that had room).
    if (m_slots.size() * 4 < (size_t(m_count) + 1) * 5 + 5) grow_table(size_t(m_count) + 1);
    const size_t slot = slot_of(key, hash);
    if (const uint32_t taken = number_in(m_slots[slot])) return {&at(taken - 1), false};
    if (m_count == UINT32_MAX - 1) kpl::throw_bad_alloc();
    const uint32_t number = m_count;
    if (number / block_entries == m_blocks.size()) m_blocks.emplace_back(new entry[block_entries]);
    entry& made = at(number);
    made.first = std::move(key);
    m_slots[slot] = (static_cast<uint64_t>(hash) << 32) | (number + 1);
    ++m_count;
    return {&made, true};
}

text_tracks& text_track_map::operator[](const list_text& key) {
    if (iterator found = find(key)) return found->second;
    return emplace(list_text(key)).first->second;
}

void text_track_map::reserve(size_t count) {
    grow_table(count);
}

void text_track_map::grow_table(size_t count) {
    // At most four fifths of the slots taken.
    size_t wanted = 16;
    while (wanted * 4 < count * 5 + 5) wanted *= 2;
    if (wanted > m_slots.size()) rehash(wanted);
}

void text_track_map::rehash(size_t slots) {
    std::vector<uint64_t> fresh(slots, 0);
    const size_t mask = slots - 1;
    for (const uint64_t taken : m_slots) {
        if (!number_in(taken)) continue;
        size_t slot = hash_in(taken) & mask;
        while (fresh[slot]) slot = (slot + 1) & mask;
        fresh[slot] = taken;
    }
    m_slots.swap(fresh);
}

void text_track_map::clear() {
    // Each entry lets go of its text and its tracks (a track's count is a line of its own, a cache miss apiece
    // in a level over a million tracks): the entries are emptied in the order they were made, the tracks and
    // texts of those a few ahead fetched meanwhile, their track arrays further ahead, so that the misses overlap.
    constexpr uint32_t ahead = 4;
    for (uint32_t number = 0; number < m_count; ++number) {
        if (number + 2 * ahead < m_count) __builtin_prefetch(at(number + 2 * ahead).second.items());
        if (number + ahead < m_count) {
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
    std::vector<uint64_t>().swap(m_slots);
    m_count = 0;
}

void text_track_map::swap(text_track_map& other) noexcept {
    m_blocks.swap(other.m_blocks);
    m_slots.swap(other.m_slots);
    std::swap(m_count, other.m_count);
}

void text_track_map::leave_to_process_end() {
    static_cast<void>(new std::vector<std::unique_ptr<entry[]>>(std::move(m_blocks)));
    m_blocks.clear();
    m_count = 0;  // the entries left are not emptied one by one either
    clear();
}
