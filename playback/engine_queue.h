#pragma once
// engine_queue: what the playback engine shares between its worker and the controller: the queued entries,
// the ids handed out, the state of the list's end, a requested seek and the audible clock, with the moves
// the worker makes through them. Every member is read and written under `lock` (the engine lock), which the
// caller takes: the controller's calls on the queue and every worker pass.
//
//     kpl::critical_section_scope lock(queue.lock);
//     queue.seek(id, 30.0);                          // the controller: requested, carried out by the worker
//     queue.position(id, seconds);                   // the controller: seconds into the entry, by the clock
//     if (queue.apply_seek(cursor)) ...              // the worker: performed; flush, restart the timeline
//     if (!queue.start_next(cursor, timeline)) ...   // the worker: no next entry yet, needs_tracks set
//     queue.advance_clock(played, latency, tick);    // the worker's status: the clock follows the output
//
// Timeline: the worker counts the seconds it has handed to the output since it started or since the last
// performed seek (the timeline). An entry's start_time is the timeline point at which its first sample went
// to the output; the audible clock is the timeline minus what the output has not played yet, so the
// audible entry is the last started one whose start_time is not after the clock, and a position is clock -
// start_time. A performed seek restarts the timeline at 0 and moves every started entry's start so that
// the seek target sits at 0: the position after a seek is what was played since plus the target.
//
// The worker's place in the queue is an engine_cursor, kept by its decode stage: the worker's calls here move
// it under the lock, and the worker reads it without.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/kpl/critical_section.h"
#include "playback/playback_engine.h"

class audio_block;

// The engine's tick (milliseconds; the test hook's when set, else GetTickCount), and the seconds from one
// tick to a later one across the counter's wrap.
uint32_t engine_tick();
double engine_ticks_between(uint32_t from, uint32_t to);
// Seconds a block plays for; 0 without a sample rate.
double engine_block_seconds(const audio_block& block);

struct engine_queue_entry {
    playback_track track;
    int32_t id = 0;
    double start_time = 0;
    bool started = false;
    bool can_seek = false;
    bool can_seek_known = false;
};
using engine_entry_ptr = std::shared_ptr<engine_queue_entry>;

// The entry being decoded (none before the first), whether the next one is wanted, and the target of a
// performed seek that the decoder has yet to carry out.
struct engine_cursor {
    engine_entry_ptr current;
    bool need_next = true;
    bool seek_pending = false;
    double seek_target = 0;
};

// What a queue holds besides its lock: copied whole when a new worker takes over from a left one.
struct engine_queue_state {
    std::vector<engine_entry_ptr> entries;
    int32_t next_id = 0;
    bool needs_tracks = false;
    bool no_more_tracks = false;
    bool finished = false;
    bool seek_requested = false;
    int32_t seek_id = -1;
    double seek_position = 0;
    bool clock_valid = false, clock_frozen = false;
    double clock_position = 0, clock_latency = 0;
    uint32_t clock_timer = 0;
};

struct engine_queue : engine_queue_state {
    kpl::critical_section lock;

    // The index of the entry with `id`; -1 when none has it.
    int index_of(int32_t id) const;
    engine_entry_ptr find(int32_t id) const;
    // The audible clock (0 while it is not valid), and the same ignoring a freeze.
    double clock();
    double clock_unfrozen();
    // The last started entry whose start is not after the clock.
    engine_entry_ptr audible_entry();
    // A pending seek of `id` gives its target; else the clock minus the entry's start.
    bool position(int32_t id, double& out);
    // Requests a seek; false when the entry is absent or known not to seek. A target past the end of a
    // started entry whose successor has started too becomes the successor's start.
    bool seek(int32_t id, double seconds);
    // Takes the state of `from` (whose lock the caller holds) with copies of its entries, for a worker that
    // goes on where a left one stood; the left one keeps its own entries.
    void take_state(const engine_queue& from);

    // ---- the worker's ----

    // Performs a requested seek: its entry, when it has started or heads the queue, is placed so that the
    // target sits at timeline 0; later entries count as not started; the cursor goes back before the entry
    // (the entry is decoded afresh) unless it is the one being decoded, and keeps the target as pending.
    // False, with the request taken, when there was nothing to perform (the entry gone or not yet reachable,
    // or the clock already at the target).
    bool apply_seek(engine_cursor& cursor);
    // Moves the cursor to the entry after its current one (the head when the current one left the queue and
    // the head came after it), started at `timeline` less a pending seek target. False, with needs_tracks
    // set, when there is none yet.
    bool start_next(engine_cursor& cursor, double timeline);
    // Freezes the clock where it stands (a pause) or lets it run on from there.
    void freeze_clock(bool frozen);
    // The clock at `played` seconds of the timeline, never going back, with `latency` seconds still to be
    // heard (none while frozen or at 0), from `tick` on.
    void advance_clock(double played, double latency, uint32_t tick);
};
