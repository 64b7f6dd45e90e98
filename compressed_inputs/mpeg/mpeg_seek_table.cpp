/*
 * Maps a path and time stamp to a small id, and each id to a list of byte offset and frame index
 * pairs sorted by frame index. get_handle picks or fills a slot; add_point, find_point and
 * point_count then reach the entry through find, and the first two go on to its place in the list
 * through lower_bound. A shared use counter stamps an entry at every lookup, and those stamps
 * decide which slot is given up.
 */
#include "compressed_inputs/mpeg/mpeg_seek_table.h"

#include <climits>
#include <new>
#include <vector>

class mpeg_seek_table_cache::entry final : public kpl::refcounted {
public:
    int id = 0;
    uint64_t last_use = 0;
    bool full = false;  // memory for another point was refused
    kpl::utf8_string_tight path;
    uint64_t timestamp = 0;
    std::vector<point> points;
};

namespace {
mpeg_seek_table_cache g_cache;
}

mpeg_seek_table_cache::mpeg_seek_table_cache() = default;
mpeg_seek_table_cache::~mpeg_seek_table_cache() = default;

mpeg_seek_table_cache& mpeg_seek_table_cache::instance() { return g_cache; }

int mpeg_seek_table_cache::get_handle(const char* path, uint64_t timestamp) {
    kpl::critical_section_scope lock(m_lock);
    uint32_t chosen = slot_count;
    for (uint32_t i = 0; i < slot_count; ++i) {
        entry* e = m_slots[i].get();
        if (!e) {
            // The first empty slot wins and stays chosen: the test below lets an occupied slot
            // replace only another occupied one. slot_count means nothing is chosen yet, so it is
            // tested before it is used as an index.
            if (chosen == slot_count || m_slots[chosen]) chosen = i;
            continue;
        }
        if (e->timestamp == timestamp && e->path.equals(path)) {
            e->last_use = ++m_use_counter;
            return e->id;
        }
        if (chosen == slot_count || (m_slots[chosen] && e->last_use < m_slots[chosen]->last_use)) chosen = i;
    }
    kpl::rc_ptr<entry> fresh;
    // Both allocations come before any slot is touched, so a failure leaves the cached entries as
    // they were.
    try {
        fresh = kpl::rc_ptr<entry>(new entry);
        fresh->path.assign_cstr(path);
    } catch (const std::bad_alloc&) {
        return 0;  // no entry: points for this id are dropped and lookups find none
    }
    fresh->last_use = ++m_use_counter;
    if (m_id_counter == INT_MAX) m_id_counter = 0;  // ids stay positive; an old one is long evicted by then
    fresh->id = ++m_id_counter;
    fresh->timestamp = timestamp;
    m_slots[chosen] = fresh;  // the old entry lives on while someone still holds it
    return fresh->id;
}

// The caller must hold m_lock. Id 0 finds nothing, since stored ids start at 1.
kpl::rc_ptr<mpeg_seek_table_cache::entry> mpeg_seek_table_cache::find(int id) {
    for (auto& slot : m_slots) {
        if (slot && slot->id == id) {
            slot->last_use = ++m_use_counter;
            return slot;
        }
    }
    return kpl::rc_ptr<entry>();
}

// With points at frames 0, 40 and 100, frame 50 gives index 2, and frame 101 gives 3, one past the
// end, so callers check the index before reading.
uint32_t mpeg_seek_table_cache::lower_bound(const entry& e, uint64_t frame_index) {
    uint32_t low = 0, high = static_cast<uint32_t>(e.points.size());
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (e.points[mid].frame_index < frame_index)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void mpeg_seek_table_cache::add_point(int id, uint64_t byte_offset, uint64_t frame_index) {
    kpl::critical_section_scope lock(m_lock);
    kpl::rc_ptr<entry> e = find(id);
    if (!e || e->full) return;
    const uint32_t at = lower_bound(*e, frame_index);
    if (at < e->points.size() && e->points[at].frame_index == frame_index) return;
    // With points at 0 and 100, frame 20 is dropped (0 + 32 > 20), so is 80 (100 < 80 + 32), and
    // 40 goes in between.
    if (at > 0 && e->points[at - 1].frame_index + point_spacing > frame_index) return;
    if (at < e->points.size() && e->points[at].frame_index < frame_index + point_spacing) return;
    try {
        e->points.insert(e->points.begin() + at, point{byte_offset, frame_index});
    } catch (const std::bad_alloc&) {
        e->full = true;  // a cache: seeks go on from the points there are
    }
}

bool mpeg_seek_table_cache::find_point(int id, uint64_t frame_index, uint64_t& byte_offset, uint64_t& point_frame) {
    kpl::critical_section_scope lock(m_lock);
    kpl::rc_ptr<entry> e = find(id);
    if (!e) return false;
    uint32_t at = lower_bound(*e, frame_index);
    if (!(at < e->points.size() && e->points[at].frame_index == frame_index)) {
        if (at == 0) return false;
        --at;
    }
    byte_offset = e->points[at].byte_offset;
    point_frame = e->points[at].frame_index;
    return true;
}

uint32_t mpeg_seek_table_cache::point_count(int id) {
    kpl::critical_section_scope lock(m_lock);
    kpl::rc_ptr<entry> e = find(id);
    return e ? static_cast<uint32_t>(e->points.size()) : 0;
}

void mpeg_seek_table_cache::set_use_counter(uint64_t value) {
    kpl::critical_section_scope lock(m_lock);
    m_use_counter = value;
}
