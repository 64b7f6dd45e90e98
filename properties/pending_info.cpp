/*
 * Collects track info read from files, one packed record per track handle, and later offers it to
 * the handles in one go. add filters and stamps each record, read_whole_file feeds it from a
 * file's subsongs, and apply empties the map. pending_info_commit follows apply with the
 * broadcast, even when no handle changed.
 */
#include "properties/pending_info.h"

#include <windows.h>

#include "foundation/kpl/io_exceptions.h"
#include "metadata/track_info.h"
#include "properties/info_broadcast.h"

pending_info::pending_info(info_observer* observer, clock_function clock)
    : m_observer(observer), m_clock(clock ? clock : &pending_info::system_time) {}

uint64_t pending_info::system_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

void pending_info::add(const track_handle_ref& track, const track_info& info, const file_stats& stats, bool fresh) {
    if (m_observer) m_observer->on_info(track, info, stats);
    if (!track_handle::info_is_stale(*track, stats.timestamp, fresh)) return;
    const uint64_t load_time = fresh ? m_clock() : 0;
    auto found = m_entries.find(track.get());
    // Equal times keep the earlier entry, so of two fresh reads within one clock tick the first
    // stays; a hint's 0 is never greater than what is pending.
    if (found != m_entries.end() && !(load_time > found->second.load_time)) return;
    browse_fields_builder builder;
    builder.fill_from_info(info);
    entry& e = m_entries[track.get()];
    e.track = track;
    e.record.copy_from(builder);
    e.record.length = builder.length;
    e.stamp = stats.timestamp;
    e.load_time = load_time;
}

void pending_info::read_whole_file(track_info_reader& reader, const char* path, const abort_signal& abort) {
    const uint32_t count = reader.subsong_count();
    const file_stats stats = reader.get_file_stats(abort);
    bool zero_seen = false;
    // Runs one turn past the last subsong for the extra read of subsong 0: ids 1, 2 are read as 1,
    // 2, 0, while ids 0, 1 stop after 1. With no subsongs, the single turn reads 0 and lets its
    // errors through.
    for (uint32_t i = 0; i <= count; ++i) {
        uint32_t id = 0;
        if (i < count) {
            id = reader.subsong_id(i);
            zero_seen = zero_seen || id == 0;
        } else if (zero_seen) {
            break;
        }
        track_info_store info;
        if (i == count && count > 0) {
            // Subsong 0 beside subsongs of their own: a file with an embedded cue sheet answers it as the
            // whole file, a file made of chapters has no such subsong, and refuses it as a data error.
            try {
                reader.get_info(0, info, abort);
            } catch (const ketrel_io::exception_io_data&) {
                break;
            }
        } else {
            reader.get_info(id, info, abort);
        }
        track_handle_ref track;
        track_handle_registry::get().get_handle(track, track_location(path, id));
        add(track, info, stats, true);
    }
}

void pending_info::apply(kpl::array_list<track_handle_ref>& changed) {
    std::map<track_handle*, entry> entries;
    // Empties the map before any handle is called, so an exception part way drops the remaining
    // records.
    entries.swap(m_entries);
    for (auto& item : entries) {
        entry& e = item.second;
        if (e.track->set_info(e.record, e.stamp, e.load_time, false)) changed.append(e.track);
    }
}

void pending_info_commit(pending_info& pending) {
    kpl::array_list<track_handle_ref> changed;
    pending.apply(changed);
    info_broadcast(changed, 0);
}
