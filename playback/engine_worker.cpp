// The playback engine's worker: the order of a pass (volume, pause, seek, write, feed, status), the end of the
// list (drain, finished), the worker's own end, and the gate its reports go through.
#include "playback/engine_worker.h"

#include <float.h>
#include <objbase.h>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "playback/dsp/dsp_runner.h"
#include "playback/output/output_errors.h"
#include "playback/playback_trace.h"

namespace {

constexpr double k_status_interval = 0.05;

}  // namespace

// ---- the gate ----

void engine_report_gate::open(playback_engine_callback* callback) {
    // The reports below hold this same lock during their calls, so changing the target waits for a
    // report in progress on another thread, and later ones go to the new target. A null target
    // silences them.
    kpl::critical_section_scope lock(m_lock);
    m_target = callback;
}

void engine_report_gate::on_fatal_error(const char* text) {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_fatal_error(text);
}

void engine_report_gate::on_aborted() {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_aborted();
}

bool engine_report_gate::on_track_failure(int kind, track_handle* track, double position, const char* text) {
    kpl::critical_section_scope lock(m_lock);
    // With no target the answer is true, so a failed track is skipped instead of ending the
    // worker.
    return m_target ? m_target->on_track_failure(kind, track, position, text) : true;
}

void engine_report_gate::on_needs_tracks() {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_needs_tracks();
}

void engine_report_gate::on_audible_changed(int32_t id) {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_audible_changed(id);
}

void engine_report_gate::on_finished() {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_finished();
}

void engine_report_gate::on_block_written(const audio_block& block, double written_before) {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_block_written(block, written_before);
}

void engine_report_gate::on_flushed() {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_flushed();
}

void engine_report_gate::on_pause(bool paused) {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_pause(paused);
}

void engine_report_gate::on_output_position(double position, double latency) {
    kpl::critical_section_scope lock(m_lock);
    if (m_target) m_target->on_output_position(position, latency);
}

// ---- the worker ----

engine_worker::engine_worker() {
    // Auto-reset and initially unset: one wait consumes a signal, and a signal given while nobody
    // waits is kept for the next wait.
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake) throw exception_win32(GetLastError());
}

engine_worker::~engine_worker() { CloseHandle(wake); }

std::shared_ptr<engine_worker> engine_worker::carry_over(playback_engine_callback* callback) {
    std::shared_ptr<engine_worker> next = std::make_shared<engine_worker>();
    next->reports.open(callback);
    // get() leaves this worker's change marks alone, while set() marks the value as changed in the
    // new worker, so its first passes take it up.
    next->pause.set(pause.get());
    next->decode.replaygain.set(decode.replaygain.get());
    next->decode.chain.set(decode.chain.get());
    kpl::critical_section_scope lock(queue.lock);
    next->output.volume.set(output.volume.get());
    next->queue.take_state(queue);
    return next;
}

void engine_worker::run() {
    playback_trace("engine: worker started");
    wait_for_earlier();
    if (abort.is_set()) return;  // stopped while it waited: nothing opened, its reports shut off
    struct execution_state {
        // Runs on every exit from here on, withdrawing the request to keep the system awake that
        // apply_pause may have made on this thread.
        ~execution_state() { SetThreadExecutionState(ES_CONTINUOUS); }
    } state_guard;
#if defined(__i386__)
    // Precision control applies only to the 32-bit x87 unit; the other branch sets just the
    // rounding mode.
    _controlfp(fpu_word, _MCW_PC | _MCW_RC);
#else
    _controlfp(fpu_word, _MCW_RC);
#endif
    if (FAILED(CoInitialize(nullptr))) {
        fail("CoInitialize() failed");
        return;
    }
    try {
        // Loops until something throws, so each way out goes through one of the handlers below.
        run_passes();
    } catch (ketrel_io::exception_aborted&) {
        // The stages go before the report, and on this thread while COM is still initialised.
        // Unlike fail(), an abort does not mark the queue as finished.
        release_stages();
        reports.on_aborted();
    } catch (exception_output_device_not_found&) {
        fail("Audio device not found");
    } catch (std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("<unknown error>");
    }
    CoUninitialize();
}

// Waits for the earlier workers' threads (their abort signals are set) until they end or the bound passes on
// the engine's tick, in short slices so that a test's tick source decides the bound. Its own abort does not cut
// the wait short: an earlier worker ends within a few milliseconds when it is between calls, and this one holds
// nothing yet. A thread still running then is left (it ends on its own, counted with the given-up calls).
void engine_worker::wait_for_earlier() {
    if (earlier.empty()) return;
    const uint32_t start = engine_tick();
    for (;;) {
        std::vector<HANDLE> running;
        for (const std::unique_ptr<kpl::leavable_thread>& t : earlier) {
            if (t->is_started() && WaitForSingleObject(t->handle(), 0) != WAIT_OBJECT_0) running.push_back(t->handle());
        }
        if (running.empty()) break;
        const double waited = engine_ticks_between(start, engine_tick());
        if (waited * 1000 >= k_earlier_wait_ms) break;
        // WaitForMultipleObjects accepts no more handles than this; the list is rebuilt on each
        // turn, so the remaining threads get their wait once these have ended.
        if (running.size() > MAXIMUM_WAIT_OBJECTS) running.resize(MAXIMUM_WAIT_OBJECTS);
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, 20);
    }
    bool left = false;
    // wait_within comes first in the expression so that it is called for each thread; with `left`
    // in front, the first thread still running would cut off the calls for the rest.
    for (std::unique_ptr<kpl::leavable_thread>& t : earlier) left = !t->wait_within(0) || left;
    earlier.clear();
    playback_trace(left ? "engine: an earlier worker left to end on its own" : "engine: earlier workers ended");
}

void engine_worker::fail(const char* text) {
    {
        // The lock is held only for the flag, so the stages are released and the callback is
        // called without it.
        kpl::critical_section_scope lock(queue.lock);
        queue.finished = true;
    }
    release_stages();
    reports.on_fatal_error(text);
}

void engine_worker::release_stages() {
    decode.release();
    output.release();
}

void engine_worker::run_passes() {
    // Makes the first pass run apply_pause even without a new request, which brings the clock, the
    // execution state and the callback in line with the requested pause.
    pause.mark_changed();
    output.open(pause.get());
    reports.on_pause(false);
    m_drain_stage = 0;
    m_last_audible = -1;
    m_paused = false;
    m_status_tick = engine_tick();
    m_status_due = true;
    decode.begin();

    for (;;) {
        if (playback_engine_test.pass_hook) playback_engine_test.pass_hook(playback_engine_test.context);
        const bool idle = pass();
        decode.pace(idle, resumed, wake, decode_context());
    }
}

// One pass; true when it was idle.
bool engine_worker::pass() {
    abort.check();
    output.apply_volume();
    apply_pause();
    bool sought;
    {
        kpl::critical_section_scope lock(queue.lock);
        sought = queue.apply_seek(decode.cursor);
    }
    if (sought) {
        // Done after the queue's lock is released, as the flush calls the callback.
        flush();
        // apply_seek has placed the target at timeline 0, and flush leaves the timeline alone;
        // without this the next entry's start would be counted from the old timeline.
        output.timeline = 0;
    }
    // New audio is made only once everything waiting was written, which keeps the waiting list
    // short. An output that takes no more makes the pass idle, so pace may wait.
    const bool idle = output.write_waiting(&reports, m_paused, abort) ? feed() : true;
    status();
    return idle;
}

void engine_worker::apply_pause() {
    bool paused = false;
    if (!pause.take_changed([&](bool requested) { paused = requested; })) return;
    const bool flush_now = decode.pause_decoder(paused);
    m_paused = paused;
    output.set_paused(paused);
    reports.on_pause(paused);
    if (flush_now) flush();
    // While playing, the system is kept from going to sleep; while paused, that request is
    // withdrawn.
    SetThreadExecutionState(paused ? ES_CONTINUOUS : ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    kpl::critical_section_scope lock(queue.lock);
    queue.freeze_clock(paused);
}

void engine_worker::flush() {
    output.flush(&reports);
    if (decode.runner) decode.runner->flush();
    // Audio decoded after the flush needs a drain of its own at the end of the list.
    m_drain_stage = 0;
}

// The last step of a pass, after everything waiting was written; true when idle.
bool engine_worker::feed() {
    // The order matters: the wanted entry is opened first, and a pending seek is carried out in a
    // later pass, in the decoder then open. Both also happen while paused; only decoding stops.
    if (decode.cursor.need_next) return take_next();
    if (decode.cursor.seek_pending) {
        decode.seek_to_target(decode_context());
        return false;
    }
    if (m_paused) return true;
    return decode.decode_one(decode_context());
}

bool engine_worker::take_next() {
    bool needs, no_more;
    {
        kpl::critical_section_scope lock(queue.lock);
        needs = queue.needs_tracks;
        no_more = queue.no_more_tracks;
    }
    // needs_tracks was set by an earlier start_next that found no entry; together with
    // no_more_tracks it means the list has really ended. The lock is already released, since
    // draining runs the DSP chain and the output.
    if (needs && no_more) {
        drain();
        return true;
    }
    {
        kpl::critical_section_scope lock(queue.lock);
        if (!queue.start_next(decode.cursor, output.timeline)) return true;
    }
    m_drain_stage = 0;
    // Called outside the lock, because opening takes the queue's lock itself to write can_seek.
    decode.open_current(decode_context());
    return false;
}

void engine_worker::drain() {
    if (m_drain_stage == 0) {
        decode.run_dsp(dsp_runner::mode_drain, decode_context());
        m_drain_stage = 1;
        // The chain's tail has to be written before the output is drained. feed() is reached again
        // only when nothing waits, and stage 1 then continues below; without a tail both stages
        // happen in this call.
        if (output.waiting.count() > 0) return;
    }
    if (m_drain_stage == 1) {
        output.drain();
        m_drain_stage = 2;
    }
}

void engine_worker::status() {
    const uint32_t tick = engine_tick();
    // A call 30 ms after the last status returns here, one after 60 ms goes on; the first call
    // after the start is always let through.
    if (!m_status_due && engine_ticks_between(m_status_tick, tick) <= k_status_interval) return;
    m_status_due = false;
    m_status_tick = tick;
    double latency = output.latency + output.pending;
    if (latency < 0) latency = 0;
    const double played = output.timeline - latency;
    bool finished_now = false, needs;
    int32_t audible;
    {
        kpl::critical_section_scope lock(queue.lock);
        // The end is declared only when the output has been drained and reports nothing held, so
        // the last sound has been played. The flag makes this happen once, until a seek clears it.
        if (!queue.finished && decode.cursor.need_next && m_drain_stage == 2 && output.waiting.count() == 0 &&
            output.latency == 0) {
            queue.finished = true;
            finished_now = true;
        }
        queue.advance_clock(played, latency, tick);
        needs = queue.needs_tracks && !queue.no_more_tracks;
        engine_entry_ptr e = queue.audible_entry();
        audible = e ? e->id : -1;
    }
    // The reports are made after the lock is released. The audible entry is reported only on a
    // change, whereas the need for tracks is repeated at each due status for as long as it lasts.
    if (audible != m_last_audible) {
        m_last_audible = audible;
        reports.on_audible_changed(audible);
    }
    if (finished_now) reports.on_finished();
    if (needs) reports.on_needs_tracks();
}
