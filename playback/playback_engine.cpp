// The playback engine: the controller's calls, and the life of the worker that moves tracks from the queue
// through the decode stage to the output stage (engine_worker.h). The queue and clock (engine_queue.h) are
// shared with the controller under the engine lock (the worker's queue.lock); each stage belongs to the worker
// but for the requests it takes up (engine_request.h, each under a lock of its own, like the pause request).
// Lock order: the engine lock before a request's lock, never the other way.
//
// A stop or a new start signals the worker and goes on at once with a new engine_worker that carries its queue
// and requests over: the caller (the window thread) never waits for a worker, which may be inside a system call
// (an open on a share that stopped answering). The stopped worker's thread is handed to the next worker started,
// which waits for it (bounded) before it opens the output; a thread still running then is left to end on its
// own with the engine_worker it holds. A suspend, which releases the output for other programs, first gives the
// worker k_suspend_wait_ms to end, and the engine's end its workers k_end_wait_ms.
#include "playback/playback_engine.h"

#include <windows.h>
#include <float.h>

#include <memory>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/leavable_thread.h"
#include "playback/engine_queue.h"
#include "playback/engine_worker.h"
#include "playback/playback_trace.h"

playback_engine_test_options playback_engine_test;

namespace {

// How long the engine's end waits for its workers before it leaves them: a worker between calls ends within a
// few milliseconds, and one inside a file call is not waited for.
constexpr uint32_t k_end_wait_ms = 50;
// How long a suspend waits for the worker to release the output; one still inside a call is not waited for.
constexpr uint32_t k_suspend_wait_ms = 50;

using entry_ptr = engine_entry_ptr;

class engine final : public service_counted<playback_engine> {
public:
    engine() = default;
    ~engine() override {
        stop_worker(0);
        end_stopped(k_end_wait_ms);
        kpl::critical_section_scope lock(m_worker->queue.lock);
        std::vector<entry_ptr>().swap(m_worker->queue.entries);
    }

    // ---- playback_engine ----

    bool is_active() override { return m_thread->is_started() || m_suspended; }

    bool has_finished() override {
        kpl::critical_section_scope lock(queue().lock);
        return queue().finished;
    }

    void set_callback(playback_engine_callback* callback) override {
        m_callback = callback;
        m_worker->reports.open(callback);
    }

    void start(bool paused) override {
        stop();
        m_worker->resumed = false;
        m_worker->pause.set(paused);
        {
            kpl::critical_section_scope lock(queue().lock);
            queue().no_more_tracks = false;
            queue().clock_valid = false;
            queue().needs_tracks = true;
            queue().finished = false;
            queue().seek_requested = false;
        }
        start_worker();
    }

    void stop() override {
        stop_worker(0);
        m_suspended = false;
        kpl::critical_section_scope lock(queue().lock);
        queue().entries.clear();
        queue().next_id = 0;
        queue().seek_requested = false;
        queue().clock_valid = false;
    }

    void set_pause_request(bool paused) override { m_worker->pause.set(paused); }

    bool is_paused() override {
        if (m_suspended) return true;
        return m_worker->pause.get();
    }

    bool needs_tracks() override {
        kpl::critical_section_scope lock(queue().lock);
        return queue().needs_tracks && !queue().no_more_tracks;
    }

    int32_t queue_track(const playback_track& track) override {
        if (!track.track) return -1;
        entry_ptr e = std::make_shared<engine_queue_entry>();
        e->track = track;
        int32_t id;
        {
            kpl::critical_section_scope lock(queue().lock);
            e->id = id = queue().next_id++;
            queue().entries.push_back(e);
            queue().needs_tracks = false;
        }
        SetEvent(m_worker->wake);
        return id;
    }

    void no_more_tracks() override {
        {
            kpl::critical_section_scope lock(queue().lock);
            queue().no_more_tracks = true;
        }
        SetEvent(m_worker->wake);
    }

    int32_t get_audible_id() override {
        kpl::critical_section_scope lock(queue().lock);
        if (queue().seek_requested) return queue().seek_id;
        entry_ptr e = queue().audible_entry();
        return e ? e->id : -1;
    }

    bool get_audible_track(playback_track& out) override {
        kpl::critical_section_scope lock(queue().lock);
        return track_of(queue().audible_entry(), out);
    }

    bool get_track(int32_t id, playback_track& out) override {
        kpl::critical_section_scope lock(queue().lock);
        return track_of(queue().find(id), out);
    }

    bool get_can_seek(int32_t id, bool& out) override {
        kpl::critical_section_scope lock(queue().lock);
        entry_ptr e = queue().find(id);
        if (!e || !e->can_seek_known) return false;
        out = e->can_seek;
        return true;
    }

    void drop_before(int32_t id) override {
        kpl::critical_section_scope lock(queue().lock);
        const int at = queue().index_of(id);
        if (at < 0) queue().entries.clear();
        else queue().entries.erase(queue().entries.begin(), queue().entries.begin() + at);
    }

    bool seek(int32_t id, double seconds) override {
        kpl::critical_section_scope lock(queue().lock);
        return queue().seek(id, seconds);
    }

    bool get_position(int32_t id, double& out) override {
        kpl::critical_section_scope lock(queue().lock);
        return queue().position(id, out);
    }

    void set_replaygain(const replaygain_settings& settings) override { m_worker->decode.replaygain.set(settings); }

    void set_volume(double db) override {
        kpl::critical_section_scope lock(queue().lock);
        m_worker->output.volume.set(db);
    }

    void set_dsp_chain(const dsp_chain& chain) override { m_worker->decode.chain.set(chain); }

    void restart_output() override {
        suspend();
        resume();
    }

    void suspend() override {
        if (!m_thread->is_started()) return;
        int32_t id;
        double position = 0;
        {
            kpl::critical_section_scope lock(queue().lock);
            id = queue().seek_requested ? queue().seek_id : -1;
            if (id < 0) {
                entry_ptr e = queue().audible_entry();
                id = e ? e->id : -1;
            }
            entry_ptr e = queue().find(id);
            if (e && e->can_seek_known && e->can_seek) queue().position(id, position);
        }
        // The worker takes the engine lock in every pass: it is stopped with the lock released. A suspend
        // releases the output for other programs before it returns: it waits for a worker between calls.
        stop_worker(k_suspend_wait_ms);
        kpl::critical_section_scope lock(queue().lock);
        queue().no_more_tracks = false;
        queue().clock_valid = false;
        queue().finished = false;
        // The track that was audible is opened afresh when the worker starts again: at the kept position,
        // or from its start when it cannot seek.
        if (queue().find(id)) {
            queue().seek_id = id;
            queue().seek_position = position;
            queue().seek_requested = true;
        }
        m_suspended = true;
    }

    void resume() override {
        if (!m_suspended) return;
        {
            kpl::critical_section_scope lock(queue().lock);
            queue().needs_tracks = false;
        }
        m_worker->resumed = true;
        start_worker();
    }

private:
    static bool track_of(const entry_ptr& e, playback_track& out) {
        if (!e) return false;
        out = e->track;
        return true;
    }

    engine_queue& queue() { return m_worker->queue; }

    // ---- worker control ----

    void start_worker() {
        // The worker computes as the thread that starts it (precision and rounding of the x87 unit), so the
        // decoders give the same samples here as anywhere else in the program.
        m_worker->fpu_word = _controlfp(0, 0);
        m_suspended = false;
        m_worker->abort.reset();
        end_stopped(0);
        m_worker->earlier.swap(m_stopped);
        try {
            m_thread->start(m_worker, THREAD_PRIORITY_TIME_CRITICAL);
        } catch (kpl::thread::exception_creation&) {
            const DWORD error = GetLastError();
            m_worker->earlier.swap(m_stopped);
            throw exception_win32(error);
        }
    }

    // Signals the worker and waits for it up to `ms` (0: not at all). A worker still running then has its reports
    // shut off here and its thread kept for the next worker to wait for, and the engine goes on with a new
    // worker object.
    void stop_worker(uint32_t ms) {
        if (!m_thread->is_started()) return;
        m_worker->abort.set();
        if (WaitForSingleObject(m_thread->handle(), ms) == WAIT_OBJECT_0) {
            // Ended (a fatal error, or within the wait): its worker object is taken up again.
            m_thread->wait_within(0);
            m_worker->abort.reset();
            playback_trace("engine: worker stopped");
        } else {
            m_worker->reports.shut();
            m_worker = m_worker->carry_over(m_callback);
            m_stopped.push_back(std::move(m_thread));
            m_thread.reset(new kpl::leavable_thread);
            playback_trace("engine: worker signalled to stop");
        }
        end_stopped(0);
    }

    // The stopped threads that ended are closed; the others are waited for up to `ms` and then left, or, with
    // 0, kept for the next worker.
    void end_stopped(uint32_t ms) {
        std::vector<HANDLE> running;
        for (size_t i = 0; i < m_stopped.size();) {
            if (WaitForSingleObject(m_stopped[i]->handle(), 0) == WAIT_OBJECT_0) {
                m_stopped[i]->wait_within(0);
                m_stopped.erase(m_stopped.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                running.push_back(m_stopped[i]->handle());
                ++i;
            }
        }
        if (ms == 0 || running.empty()) return;
        if (running.size() > MAXIMUM_WAIT_OBJECTS) running.resize(MAXIMUM_WAIT_OBJECTS);
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, ms);
        for (std::unique_ptr<kpl::leavable_thread>& t : m_stopped) t->wait_within(0);
        m_stopped.clear();
    }

    // Replaced only by the thread that calls the engine (the controller's main thread), after the left
    // worker's reports were shut off.
    std::shared_ptr<engine_worker> m_worker = std::make_shared<engine_worker>();
    std::unique_ptr<kpl::leavable_thread> m_thread{new kpl::leavable_thread};
    // Threads of stopped workers not yet seen to end, handed to the next worker started.
    std::vector<std::unique_ptr<kpl::leavable_thread>> m_stopped;
    volatile bool m_suspended = false;
    playback_engine_callback* m_callback = nullptr;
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
