// The playback engine: the controller's calls, and the worker thread that moves tracks from the queue through
// the decode stage to the output stage. The queue and clock (engine_queue.h) are shared with the controller
// under the engine lock; each stage (engine_decode_stage.h, engine_output_stage.h) belongs to the worker but
// for the requests it takes up (engine_request.h, each under a lock of its own, like the pause request held
// here). Lock order: the engine lock before a request's lock, never the other way.
#include "playback/playback_engine.h"

#include <windows.h>
#include <float.h>
#include <objbase.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/thread.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/decoder_slot.h"
#include "playback/dsp/dsp_runner.h"
#include "playback/engine_decode_stage.h"
#include "playback/engine_output_stage.h"
#include "playback/engine_queue.h"
#include "playback/engine_request.h"
#include "playback/output/output_errors.h"
#include "playback/playback_trace.h"

playback_engine_test_options playback_engine_test;

namespace {

constexpr double k_status_interval = 0.05;
constexpr DWORD k_wait_ms = 25;
// After a resume (a pause, an output restart), while the output is refilling (engine_output_stage::refilling),
// the worker looks again after this wait: the output thread frees room in its ring every 10 ms, and each
// refill that waited the full 25 ms delayed the sound by a round of waits. A new start keeps the full wait,
// so that the fade-out of the track it replaced ends before the new sound begins.
constexpr DWORD k_filling_wait_ms = 5;

using entry_ptr = engine_entry_ptr;

class engine final : public service_counted<playback_engine>, private kpl::thread {
public:
    engine() = default;
    ~engine() override {
        stop_worker();
        std::vector<entry_ptr>().swap(m_queue.entries);
    }

    // ---- playback_engine ----

    bool is_active() override { return is_started() || m_suspended; }

    bool has_finished() override {
        kpl::critical_section_scope lock(m_queue.lock);
        return m_queue.finished;
    }

    void set_callback(playback_engine_callback* callback) override { m_callback = callback; }

    void start(bool paused) override {
        stop();
        m_resumed = false;
        m_pause.set(paused);
        {
            kpl::critical_section_scope lock(m_queue.lock);
            m_queue.no_more_tracks = false;
            m_queue.clock_valid = false;
            m_queue.needs_tracks = true;
            m_queue.finished = false;
            m_queue.seek_requested = false;
        }
        start_worker();
    }

    void stop() override {
        stop_worker();
        m_suspended = false;
        kpl::critical_section_scope lock(m_queue.lock);
        m_queue.entries.clear();
        m_queue.next_id = 0;
        m_queue.seek_requested = false;
        m_queue.clock_valid = false;
    }

    void set_pause_request(bool paused) override { m_pause.set(paused); }

    bool is_paused() override {
        if (m_suspended) return true;
        return m_pause.get();
    }

    bool needs_tracks() override {
        kpl::critical_section_scope lock(m_queue.lock);
        return m_queue.needs_tracks && !m_queue.no_more_tracks;
    }

    int32_t queue_track(const playback_track& track) override {
        if (!track.track) return -1;
        entry_ptr e = std::make_shared<engine_queue_entry>();
        e->track = track;
        int32_t id;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            e->id = id = m_queue.next_id++;
            m_queue.entries.push_back(e);
            m_queue.needs_tracks = false;
        }
        SetEvent(m_wake);
        return id;
    }

    void no_more_tracks() override {
        {
            kpl::critical_section_scope lock(m_queue.lock);
            m_queue.no_more_tracks = true;
        }
        SetEvent(m_wake);
    }

    int32_t get_audible_id() override {
        kpl::critical_section_scope lock(m_queue.lock);
        if (m_queue.seek_requested) return m_queue.seek_id;
        entry_ptr e = m_queue.audible_entry();
        return e ? e->id : -1;
    }

    bool get_audible_track(playback_track& out) override {
        kpl::critical_section_scope lock(m_queue.lock);
        return track_of(m_queue.audible_entry(), out);
    }

    bool get_track(int32_t id, playback_track& out) override {
        kpl::critical_section_scope lock(m_queue.lock);
        return track_of(m_queue.find(id), out);
    }

    bool get_can_seek(int32_t id, bool& out) override {
        kpl::critical_section_scope lock(m_queue.lock);
        entry_ptr e = m_queue.find(id);
        if (!e || !e->can_seek_known) return false;
        out = e->can_seek;
        return true;
    }

    void drop_before(int32_t id) override {
        kpl::critical_section_scope lock(m_queue.lock);
        const int at = m_queue.index_of(id);
        if (at < 0) m_queue.entries.clear();
        else m_queue.entries.erase(m_queue.entries.begin(), m_queue.entries.begin() + at);
    }

    bool seek(int32_t id, double seconds) override {
        kpl::critical_section_scope lock(m_queue.lock);
        return m_queue.seek(id, seconds);
    }

    bool get_position(int32_t id, double& out) override {
        kpl::critical_section_scope lock(m_queue.lock);
        return m_queue.position(id, out);
    }

    void set_replaygain(const replaygain_settings& settings) override { m_decode.replaygain.set(settings); }

    void set_volume(double db) override {
        kpl::critical_section_scope lock(m_queue.lock);
        m_output.volume.set(db);
    }

    void set_dsp_chain(const dsp_chain& chain) override { m_decode.chain.set(chain); }

    void restart_output() override {
        suspend();
        resume();
    }

    void suspend() override {
        if (!is_started()) return;
        int32_t id;
        double position = 0;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            id = m_queue.seek_requested ? m_queue.seek_id : -1;
            if (id < 0) {
                entry_ptr e = m_queue.audible_entry();
                id = e ? e->id : -1;
            }
            entry_ptr e = m_queue.find(id);
            if (e && e->can_seek_known && e->can_seek) m_queue.position(id, position);
        }
        // The worker takes the engine lock in every pass: it is stopped with the lock released.
        stop_worker();
        kpl::critical_section_scope lock(m_queue.lock);
        m_queue.no_more_tracks = false;
        m_queue.clock_valid = false;
        m_queue.finished = false;
        // The track that was audible is opened afresh when the worker starts again: at the kept position,
        // or from its start when it cannot seek.
        if (m_queue.find(id)) {
            m_queue.seek_id = id;
            m_queue.seek_position = position;
            m_queue.seek_requested = true;
        }
        m_suspended = true;
    }

    void resume() override {
        if (!m_suspended) return;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            m_queue.needs_tracks = false;
        }
        m_resumed = true;
        start_worker();
    }

private:
    static bool track_of(const entry_ptr& e, playback_track& out) {
        if (!e) return false;
        out = e->track;
        return true;
    }

    // ---- worker control ----

    void start_worker() {
        // The worker computes as the thread that starts it (precision and rounding of the x87 unit), so the
        // decoders give the same samples here as anywhere else in the program.
        m_fpu_word = _controlfp(0, 0);
        m_suspended = false;
        m_abort.reset();
        try {
            kpl::thread::start(THREAD_PRIORITY_TIME_CRITICAL);
        } catch (kpl::thread::exception_creation&) {
            throw exception_win32(GetLastError());
        }
    }

    void stop_worker() {
        if (!is_started()) return;
        m_abort.set();
        wait_and_close();
        m_abort.reset();
        playback_trace("engine: worker stopped");
    }

    // ---- the worker ----

    void body() override {
        playback_trace("engine: worker started");
        struct execution_state {
            ~execution_state() { SetThreadExecutionState(ES_CONTINUOUS); }
        } state_guard;
#if defined(__i386__)
        _controlfp(m_fpu_word, _MCW_PC | _MCW_RC);
#else
        _controlfp(m_fpu_word, _MCW_RC);
#endif
        if (FAILED(CoInitialize(nullptr))) {
            fail_worker("CoInitialize() failed");
            return;
        }
        try {
            run_worker();
        } catch (ketrel_io::exception_aborted&) {
            release_stages();
            if (m_callback) m_callback->on_aborted();
        } catch (exception_output_device_not_found&) {
            fail_worker("Audio device not found");
        } catch (std::exception& e) {
            fail_worker(e.what());
        } catch (...) {
            fail_worker("<unknown error>");
        }
        CoUninitialize();
    }

    void fail_worker(const char* text) {
        {
            kpl::critical_section_scope lock(m_queue.lock);
            m_queue.finished = true;
        }
        release_stages();
        if (m_callback) m_callback->on_fatal_error(text);
    }

    void release_stages() {
        m_decode.close();
        m_output.release();
        m_decode.work.remove_all();
        m_decode.runner.reset();
        m_cursor.current.reset();
    }

    void run_worker() {
        m_service_interval = kpl::cpu_count() <= 1 ? 0.02 : 0.2;
        m_pause.mark_changed();
        m_output.open(m_pause.get());
        if (m_callback) m_callback->on_pause(false);
        m_decode.chain.mark_changed();
        m_decode.runner.reset(new dsp_runner());
        m_drain_stage = 0;
        m_cursor = engine_cursor();
        m_last_audible = -1;
        m_paused = false;
        m_status_tick = engine_tick();
        m_status_due = true;
        m_last_decode_step = engine_tick();
        m_decode.close();

        for (;;) {
            if (playback_engine_test.pass_hook) playback_engine_test.pass_hook(playback_engine_test.context);
            const bool idle = pass();
            pace(idle);
        }
    }

    // One pass; true when it was idle.
    bool pass() {
        m_abort.check();
        m_output.apply_volume();
        apply_pause();
        bool sought;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            sought = m_queue.apply_seek(m_cursor);
        }
        if (sought) {
            flush();
            m_output.timeline = 0;
        }
        const bool idle = m_output.write_waiting(m_callback, m_paused, m_abort) ? feed() : true;
        status();
        return idle;
    }

    void apply_pause() {
        bool paused = false;
        if (!m_pause.take_changed([&](bool requested) { paused = requested; })) return;
        bool flush_now = false;
        if (m_decode.decoder_open) {
            service_ptr<decoder_playback_extension> ext;
            if (service_query(m_decode.slot.decoder.get(), ext)) {
                ext->run(paused ? 1 : 0);
                if (paused && ext->result()) flush_now = true;
            }
        }
        m_paused = paused;
        m_output.set_paused(paused);
        if (m_callback) m_callback->on_pause(paused);
        if (flush_now) flush();
        SetThreadExecutionState(paused ? ES_CONTINUOUS : ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        kpl::critical_section_scope lock(m_queue.lock);
        m_queue.freeze_clock(paused);
    }

    void flush() {
        m_output.flush(m_callback);
        if (m_decode.runner) m_decode.runner->flush();
        m_drain_stage = 0;
    }

    // Step 6 of a pass, after everything waiting was written; true when idle.
    bool feed() {
        if (m_cursor.need_next) return take_next();
        if (m_cursor.seek_pending) {
            m_cursor.seek_pending = false;
            const double target = m_cursor.seek_target;
            try {
                if (m_decode.slot.decoder && m_decode.slot.decoder->can_seek()) {
                    m_decode.slot.decoder->seek_seconds(target, m_abort);
                    m_decode.position = target;
                    playback_trace("engine: track sought");
                }
            } catch (ketrel_io::exception_aborted&) {
                throw;
            } catch (std::exception& e) {
                track_failed(1, target, e.what());
            }
            return false;
        }
        if (m_paused) return true;
        return decode_one();
    }

    bool take_next() {
        bool needs, no_more;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            needs = m_queue.needs_tracks;
            no_more = m_queue.no_more_tracks;
        }
        if (needs && no_more) {
            drain();
            return true;
        }
        {
            kpl::critical_section_scope lock(m_queue.lock);
            if (!m_queue.start_next(m_cursor, m_output.timeline)) return true;
        }
        m_drain_stage = 0;
        open_current();
        return false;
    }

    void drain() {
        if (m_drain_stage == 0) {
            run_dsp(dsp_runner::mode_drain);
            m_drain_stage = 1;
            if (m_output.waiting.count() > 0) return;
        }
        if (m_drain_stage == 1) {
            m_output.drain();
            m_drain_stage = 2;
        }
    }

    void open_current() {
        try {
            open_decoder(false);
        } catch (ketrel_io::exception_aborted&) {
            throw;
        } catch (std::exception& e) {
            {
                kpl::critical_section_scope lock(m_queue.lock);
                m_cursor.current->can_seek_known = true;
                m_cursor.current->can_seek = false;
            }
            track_failed(0, 0, e.what());
        }
    }

    // Opens the current entry's track; `reopen`: the same track again after the file was given up.
    void open_decoder(bool reopen) {
        m_decode.open(m_cursor.current->track.track, m_abort);
        if (reopen) return;
        m_decode.start_track(m_cursor.current->track.track.get(), m_abort);
        if (m_paused) {
            service_ptr<decoder_playback_extension> ext;
            if (service_query(m_decode.slot.decoder.get(), ext)) ext->run(1);
        }
        const bool can_seek = m_decode.slot.decoder->can_seek();
        kpl::critical_section_scope lock(m_queue.lock);
        m_cursor.current->can_seek = can_seek;
        m_cursor.current->can_seek_known = true;
    }

    bool decode_one() {
        if (!m_decode.decoder_open) return true;
        try {
            if (!m_decode.decode_block(m_abort)) {
                run_dsp(dsp_runner::mode_track_end);
                m_cursor.need_next = true;
                return false;
            }
            run_dsp(dsp_runner::mode_decoded);
        } catch (ketrel_io::exception_aborted&) {
            throw;
        } catch (std::exception& e) {
            m_decode.work.remove_all();
            track_failed(2, m_decode.position, e.what());
        }
        return false;
    }

    // Runs the DSP chain over the work list (with `mode`) and appends what comes out to the waiting list.
    void run_dsp(uint32_t mode) {
        track_handle* track = m_cursor.current ? m_cursor.current->track.track.get() : nullptr;
        m_decode.run_dsp(mode, track, m_abort);
        m_output.take_blocks(m_decode.work);
    }

    void track_failed(int kind, double position, const char* text) {
        bool skip = true;
        if (m_callback) skip = m_callback->on_track_failure(kind, m_cursor.current ? m_cursor.current->track.track.get() : nullptr,
                                                            position, text);
        if (!skip) throw ketrel_io::exception_io_data(text);
        skip_track();
    }

    void skip_track() {
        run_dsp(dsp_runner::mode_drain);
        m_output.append_silence();
        m_decode.close();
        m_cursor.seek_pending = false;
        m_cursor.need_next = true;
    }

    void status() {
        const uint32_t tick = engine_tick();
        if (!m_status_due && engine_ticks_between(m_status_tick, tick) <= k_status_interval) return;
        m_status_due = false;
        m_status_tick = tick;
        double latency = m_output.latency + m_output.pending;
        if (latency < 0) latency = 0;
        const double played = m_output.timeline - latency;
        bool finished_now = false, needs;
        int32_t audible;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            if (!m_queue.finished && m_cursor.need_next && m_drain_stage == 2 && m_output.waiting.count() == 0 &&
                m_output.latency == 0) {
                m_queue.finished = true;
                finished_now = true;
            }
            m_queue.advance_clock(played, latency, tick);
            needs = m_queue.needs_tracks && !m_queue.no_more_tracks;
            entry_ptr e = m_queue.audible_entry();
            audible = e ? e->id : -1;
        }
        if (!m_callback) return;
        if (audible != m_last_audible) {
            m_last_audible = audible;
            m_callback->on_audible_changed(audible);
        }
        if (finished_now) m_callback->on_finished();
        if (needs) m_callback->on_needs_tracks();
    }

    void pace(bool idle) {
        const uint32_t tick = engine_tick();
        if (!idle && engine_ticks_between(m_last_decode_step, tick) < m_service_interval) return;
        m_last_decode_step = tick;
        if (decode_step()) return;
        HANDLE events[2] = {m_wake, m_abort.get_event()};
        const bool filling = m_resumed && m_output.refilling();
        const DWORD wait = filling ? k_filling_wait_ms : k_wait_ms;
        const DWORD r = MsgWaitForMultipleObjects(2, events, FALSE, wait, QS_ALLINPUT);
        if (r == WAIT_FAILED) throw exception_win32(GetLastError());
        if (r == WAIT_OBJECT_0 + 2) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        m_abort.check();
    }

    // The file check between decoding: true when something was done (the file was given up and reopened).
    bool decode_step() {
        if (!m_decode.decoder_open) return false;
        if (!m_decode.file_wanted()) {
            m_decode.slot.decoder->on_idle(m_abort);
            return false;
        }
        // A tag writer waits for the file: give it up, then take it again and go on where decoding stood.
        const bool could_seek = m_decode.slot.decoder->can_seek();
        const double position = m_decode.position;
        m_decode.close();
        try {
            if (!could_seek) throw ketrel_io::exception_io_data("The track cannot seek");
            open_decoder(true);
            m_decode.slot.decoder->seek_seconds(position, m_abort);
            m_decode.position = position;
        } catch (ketrel_io::exception_aborted&) {
            throw;
        } catch (ketrel_io::exception_io_not_found&) {
            m_decode.close();
            skip_track_silently();
        } catch (std::exception& e) {
            m_decode.close();
            track_failed(3, position, e.what());
        }
        return true;
    }

    void skip_track_silently() {
        run_dsp(dsp_runner::mode_drain);
        m_cursor.seek_pending = false;
        m_cursor.need_next = true;
    }

    // Shared with the controller: the queue and clock under m_queue.lock; the requests (the pause here, the
    // stages' own) under theirs.
    engine_queue m_queue;
    volatile bool m_suspended = false;
    engine_request<bool> m_pause;

    playback_engine_callback* m_callback = nullptr;
    struct auto_event {
        HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ~auto_event() {
            if (h) CloseHandle(h);
        }
        operator HANDLE() const { return h; }
    } m_wake;
    kpl::waitable_flag m_abort;

    engine_decode_stage m_decode;
    engine_output_stage m_output;

    // Worker only.
    int m_drain_stage = 0;
    engine_cursor m_cursor;
    bool m_paused = false;
    int32_t m_last_audible = -1;
    double m_service_interval = 0.2;
    unsigned int m_fpu_word = 0;
    uint32_t m_status_tick = 0, m_last_decode_step = 0;
    bool m_status_due = true;
    bool m_resumed = false;  // the worker runs since a resume (set before it starts)
};

service_factory_per_request<engine, playback_engine> g_engine_factory;

}  // namespace

void playback_engine::create(service_ptr<playback_engine>& out) {
    if (playback_engine_test.create) return playback_engine_test.create(out);
    service_ref ref;
    service_class::create_instance(service_class::find(class_guid), 0, ref);
    if (!ref.get()) throw exception_service_not_found();
    out.release();
    service_ptr<playback_engine> typed;
    if (!service_query(ref.get(), typed)) throw exception_service_not_found();
    out = typed;
}
