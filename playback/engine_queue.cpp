#include "playback/engine_queue.h"

#include <windows.h>

#include <algorithm>

#include "metadata/audio_block.h"

uint32_t engine_tick() { return playback_engine_test.tick ? playback_engine_test.tick() : GetTickCount(); }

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
            if (d > 0 && d < seconds) seconds = d;
        }
    }
    seek_id = id;
    seek_position = seconds;
    seek_requested = true;
    return true;
}
