/*
 * Keeps the queued entries and converts between the worker's timeline, the audible clock and the
 * position inside an entry. The controller's seek only records a request; the worker's apply_seek
 * later rebases the start times and sets the cursor, and start_next then moves the cursor on to
 * the entry to decode. advance_clock anchors the clock to the output's progress, and between
 * anchors clock() extrapolates from the tick. None of these methods takes the lock itself.
 */
#include "playback/engine_queue.h"

#include <windows.h>

#include <algorithm>

#include "metadata/audio_block.h"

uint32_t engine_tick() { return playback_engine_test.tick ? playback_engine_test.tick() : GetTickCount(); }

// The unsigned difference survives the wrap: from 0xFFFFFFF0 to 0x10 is 0x20, so 0.032 s.
double engine_ticks_between(uint32_t from, uint32_t to) { return static_cast<uint32_t>(to - from) * 0.001; }

double engine_block_seconds(const audio_block& block) {
    const uint32_t rate = block.get_sample_rate();
    return rate ? static_cast<double>(block.get_sample_count()) / rate : 0.0;
}

int engine_queue::index_of(int32_t id) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->id == id) return static_cast<int>(i);
    }
    return -1;
}

engine_entry_ptr engine_queue::find(int32_t id) const {
    const int at = index_of(id);
    return at < 0 ? engine_entry_ptr() : entries[static_cast<size_t>(at)];
}

double engine_queue::clock() {
    if (!clock_valid) return 0;
    if (clock_frozen) return clock_position;
    const double since = engine_ticks_between(clock_timer, engine_tick());
    // Capped by the latency, the clock cannot run past what the output held: from 10.0 with 0.5 s
    // held it reads 10.3 after 0.3 s and 10.5 after 2 s.
    return clock_position + std::min(since, clock_latency);
}

double engine_queue::clock_unfrozen() {
    const double since = engine_ticks_between(clock_timer, engine_tick());
    return clock_position + std::min(since, clock_latency);
}

engine_entry_ptr engine_queue::audible_entry() {
    const double now = clock();
    engine_entry_ptr found;
    for (const engine_entry_ptr& e : entries) {
        // The search goes on after a match, so the later entry wins once its start is reached.
        if (e->started && e->start_time <= now) found = e;
    }
    return found;
}

bool engine_queue::position(int32_t id, double& out) {
    if (seek_requested && seek_id == id) {
        out = seek_position;
        return true;
    }
    engine_entry_ptr e = find(id);
    if (!e || !e->started) return false;
    // Negative for an entry decoded ahead but not yet heard: clock 100 and start 102 give -2.
    out = clock() - e->start_time;
    return true;
}

bool engine_queue::seek(int32_t id, double seconds) {
    const int at = index_of(id);
    if (at < 0) return false;
    const engine_entry_ptr& e = entries[static_cast<size_t>(at)];
    if (e->can_seek_known && !e->can_seek) return false;
    if (e->started && static_cast<size_t>(at) + 1 < entries.size()) {
        const engine_entry_ptr& next = entries[static_cast<size_t>(at) + 1];
        if (next->started) {
            const double d = next->start_time - e->start_time;
            // With starts at 0 and 240, a seek to 300 in the first entry becomes 240.
            if (d > 0 && d < seconds) seconds = d;
        }
    }
    seek_id = id;
    seek_position = seconds;
    seek_requested = true;
    return true;
}

void engine_queue::take_state(const engine_queue& from) {
    static_cast<engine_queue_state&>(*this) = from;
    entries.clear();
    // The assignment above copied only the pointers; fresh entries keep one worker's changes to
    // start times and flags out of the other's queue.
    for (const engine_entry_ptr& e : from.entries) entries.push_back(std::make_shared<engine_queue_entry>(*e));
}

bool engine_queue::apply_seek(engine_cursor& cursor) {
    if (!seek_requested) return false;
    seek_requested = false;
    const int at = index_of(seek_id);
    if (at < 0) return false;
    engine_entry_ptr target = entries[static_cast<size_t>(at)];
    // Only an entry that has started, or the head of the queue, can be sought.
    if (!target->started && at != 0) return false;
    if (!target->started) {
        target->start_time = 0;
        target->started = true;
    }
    // The timeline point that becomes the new 0. With starts 0, 200 and 400, seeking the second
    // entry to 30 gives 230: the starts become -230 and -30, and the third entry is no longer
    // started.
    const double x = seek_position + target->start_time;
    if (clock_valid && x == clock()) return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        engine_entry_ptr& e = entries[i];
        if (!e->started) continue;
        if (static_cast<int>(i) > at) {
            // Not started in the new timeline.
            e->started = false;
            continue;
        }
        e->start_time -= x;
    }
    // The cursor goes one entry back so that start_next lands on the target; null stands for
    // "before the head". An entry that is still being decoded keeps its place, and only the
    // pending seek is set.
    if (target != cursor.current) {
        cursor.current = at > 0 ? entries[static_cast<size_t>(at) - 1] : engine_entry_ptr();
        cursor.need_next = true;
    } else if (cursor.need_next) {
        cursor.current = at > 0 ? entries[static_cast<size_t>(at) - 1] : engine_entry_ptr();
    }
    cursor.seek_pending = true;
    cursor.seek_target = seek_position;
    // Otherwise advance_clock, which never goes back, would hold the clock at its old and possibly
    // later point.
    clock_valid = false;
    needs_tracks = false;
    finished = false;
    return true;
}

bool engine_queue::start_next(engine_cursor& cursor, double timeline) {
    engine_entry_ptr next;
    const engine_entry_ptr& current = cursor.current;
    const int cur = current ? index_of(current->id) : -1;
    if (!current || cur < 0) {
        // The current entry has left the queue. The head follows only if its id is higher, which
        // relies on ids rising along the queue; the cursor's own pointer keeps the old id
        // readable.
        if (!entries.empty() && (!current || entries.front()->id > current->id)) next = entries.front();
    } else if (static_cast<size_t>(cur) + 1 < entries.size()) {
        next = entries[static_cast<size_t>(cur) + 1];
    }
    if (!next) {
        needs_tracks = true;
        return false;
    }
    next->started = true;
    next->start_time = timeline - (cursor.seek_pending ? cursor.seek_target : 0);
    cursor.current = next;
    cursor.need_next = false;
    return true;
}

void engine_queue::freeze_clock(bool frozen) {
    clock_frozen = frozen;
    if (frozen && clock_valid) {
        // Frozen where it stands now.
        clock_position = clock_unfrozen();
        // With no latency left, the clock also stands still after the freeze ends, until
        // advance_clock brings a new figure.
        clock_latency = 0;
    }
    clock_timer = engine_tick();
}

void engine_queue::advance_clock(double played, double latency, uint32_t tick) {
    const double previous = clock_valid ? clock_position : played;
    const double position = std::max(played, previous);
    clock_position = position;
    clock_latency = position > 0 ? latency : 0;
    if (clock_frozen) clock_latency = 0;
    clock_valid = true;
    clock_timer = tick;
}
