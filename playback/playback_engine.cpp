// The playback engine: the controller's calls, and the worker thread that moves tracks from the queue through
// the decode stage to the output stage. The queue and clock (engine_queue.h) are shared with the controller
// under the engine lock; each stage (engine_decode_stage.h, engine_output_stage.h) belongs to the worker but
// for the requests it takes up (engine_request.h, each under a lock of its own, like the pause request held
// here). Lock order: the engine lock before a request's lock, never the other way. Each part holds the logic
// of its own data; what is left here is the worker's life (start, stop, suspend, its end), the order of a
// pass (volume, pause, seek, write, feed, status), the end of the list (drain, finished) and the reports.
#include "playback/playback_engine.h"

#include <windows.h>
#include <float.h>
#include <objbase.h>

#include <memory>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/thread.h"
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
        m_decode.release();
        m_output.release();
    }

    void run_worker() {
        m_pause.mark_changed();
        m_output.open(m_pause.get());
        if (m_callback) m_callback->on_pause(false);
        m_drain_stage = 0;
        m_last_audible = -1;
        m_paused = false;
        m_status_tick = engine_tick();
        m_status_due = true;
        m_decode.begin();

        for (;;) {
            if (playback_engine_test.pass_hook) playback_engine_test.pass_hook(playback_engine_test.context);
            const bool idle = pass();
            m_decode.pace(idle, m_resumed, m_wake, decode_context());
        }
    }

    // What the decode stage's calls need from here, as it stands now.
    engine_decode_context decode_context() { return {m_queue, m_output, m_callback, m_abort, m_paused}; }

    // One pass; true when it was idle.
    bool pass() {
        m_abort.check();
        m_output.apply_volume();
        apply_pause();
        bool sought;
        {
            kpl::critical_section_scope lock(m_queue.lock);
            sought = m_queue.apply_seek(m_decode.cursor);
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
        const bool flush_now = m_decode.pause_decoder(paused);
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

    // The last step of a pass, after everything waiting was written; true when idle.
    bool feed() {
        if (m_decode.cursor.need_next) return take_next();
        if (m_decode.cursor.seek_pending) {
            m_decode.seek_to_target(decode_context());
            return false;
        }
        if (m_paused) return true;
        return m_decode.decode_one(decode_context());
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
            if (!m_queue.start_next(m_decode.cursor, m_output.timeline)) return true;
        }
        m_drain_stage = 0;
        m_decode.open_current(decode_context());
        return false;
    }

    void drain() {
        if (m_drain_stage == 0) {
            m_decode.run_dsp(dsp_runner::mode_drain, decode_context());
            m_drain_stage = 1;
            if (m_output.waiting.count() > 0) return;
        }
        if (m_drain_stage == 1) {
            m_output.drain();
            m_drain_stage = 2;
        }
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
            if (!m_queue.finished && m_decode.cursor.need_next && m_drain_stage == 2 && m_output.waiting.count() == 0 &&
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
    bool m_paused = false;
    int32_t m_last_audible = -1;
    unsigned int m_fpu_word = 0;
    uint32_t m_status_tick = 0;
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
