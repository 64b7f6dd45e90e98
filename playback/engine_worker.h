#pragma once
// engine_worker: one worker of the playback engine and everything it touches: the queue it shares with the
// controller, the pause request, its wake-up event and abort signal, its two stages and the gate its reports
// go through. The engine holds it beside the worker's thread (a kpl::leavable_thread), and so does the thread.
//
// The engine stops a worker with a bound. A worker still inside a system call when the bound passes (the open
// of a file on a share that stopped answering, a read from a dying drive) is left: its reports are shut off at
// the gate, the engine goes on with a new worker object that carries over the queue and the requests
// (carry_over), and the left one ends on its own once the call returns, its abort signal still set, releasing
// its decoder and output on its own thread and freeing itself with it. Nothing it does after it was left
// reaches the engine, the controller or the sound the new worker makes, beyond its open output winding down.
//
// The engine's caller (the window thread) never waits for a worker: a stop signals it and goes on, and the
// waiting is the next worker's own (earlier, below), off the window thread.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/leavable_thread.h"
#include "playback/engine_decode_stage.h"
#include "playback/engine_output_stage.h"
#include "playback/engine_queue.h"
#include "playback/engine_request.h"
#include "playback/playback_engine.h"

// The engine's callback as a worker reaches it. Every report is passed on under the gate's lock, so once
// shut() has returned no report of this worker is under way or to come; a shut gate answers a failed track
// with "skip".
class engine_report_gate final : public playback_engine_callback {
public:
    void open(playback_engine_callback* callback);
    void shut() { open(nullptr); }

    void on_fatal_error(const char* text) override;
    void on_aborted() override;
    bool on_track_failure(int kind, track_handle* track, double position, const char* text) override;
    void on_needs_tracks() override;
    void on_audible_changed(int32_t id) override;
    void on_finished() override;
    void on_block_written(const audio_block& block, double written_before) override;
    void on_flushed() override;
    void on_pause(bool paused) override;
    void on_output_position(double position, double latency) override;

private:
    kpl::critical_section m_lock;
    playback_engine_callback* m_target = nullptr;
};

class engine_worker final : public kpl::thread_work {
public:
    engine_worker();
    ~engine_worker() override;
    engine_worker(const engine_worker&) = delete;
    engine_worker& operator=(const engine_worker&) = delete;

    // The worker's thread: runs passes until the abort signal, a fatal error or an exception ends it.
    void run() override;

    // A worker object for the engine to go on with after it left this one: the queue's state with entries
    // of its own, the requests' values, the same callback.
    std::shared_ptr<engine_worker> carry_over(playback_engine_callback* callback);

    // Shared with the controller: the queue and clock under queue.lock; the requests under their own locks.
    engine_queue queue;
    engine_request<bool> pause;
    HANDLE wake = nullptr;  // auto-reset: the queue changed
    kpl::waitable_flag abort;
    engine_decode_stage decode;
    engine_output_stage output;
    engine_report_gate reports;

    // Set by the engine before the thread starts.
    unsigned int fpu_word = 0;
    bool resumed = false;  // the worker runs since a resume
    // The threads of the workers stopped before this one and not seen to end. The worker waits for them before
    // it opens the output (up to k_earlier_wait_ms on the engine's tick), so an earlier worker's output and
    // decoder are released before its own open the same device and files; a thread still running then (inside
    // a call on a share that stopped answering) is left to end on its own.
    std::vector<std::unique_ptr<kpl::leavable_thread>> earlier;
    static constexpr uint32_t k_earlier_wait_ms = 1000;

private:
    void wait_for_earlier();
    void fail(const char* text);
    void release_stages();
    void run_passes();
    engine_decode_context decode_context() { return {queue, output, &reports, abort, m_paused}; }
    bool pass();
    void apply_pause();
    void flush();
    bool feed();
    bool take_next();
    void drain();
    void status();

    // Worker only.
    int m_drain_stage = 0;
    bool m_paused = false;
    int32_t m_last_audible = -1;
    uint32_t m_status_tick = 0;
    bool m_status_due = true;
};
