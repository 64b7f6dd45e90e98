// Work on a thread of its own, answered on the main thread (foundation/tasks/worker_call.h).
#include "foundation/tasks/worker_call.h"

#include <windows.h>

#include <list>
#include <memory>

#include "foundation/services/main_thread.h"
#include "foundation/services/startup_shutdown_hook.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

// A work whose result is queued ends at once (it only lets go of what it holds): the main thread waits for
// it this long at most, and leaves it otherwise.
constexpr uint32_t k_worker_call_end_ms = 1000;

struct worker_call_entry {
    uint32_t id = 0;
    kpl::leavable_thread thread;
    std::function<void()> done;
};

// Main thread only.
std::list<worker_call_entry> g_worker_calls;
uint32_t g_worker_call_next_id = 1;
bool g_worker_calls_stopped = false;

void worker_call_finish(uint32_t id) {
    for (auto it = g_worker_calls.begin(); it != g_worker_calls.end(); ++it) {
        if (it->id != id) continue;
        it->thread.wait_within(k_worker_call_end_ms);
        std::function<void()> done = std::move(it->done);
        g_worker_calls.erase(it);
        if (!g_worker_calls_stopped && done) done();
        return;
    }
}

class worker_call_answer final : public service_counted<main_thread_callback> {
public:
    explicit worker_call_answer(uint32_t id) : m_id(id) {}
    void run() override { worker_call_finish(m_id); }

private:
    uint32_t m_id;
};

class worker_call_work final : public kpl::thread_work {
public:
    worker_call_work(uint32_t id, std::function<void()> work) : m_id(id), m_work(std::move(work)) {}
    void run() override {
        try {
            m_work();
        } catch (...) {
        }
        m_work = nullptr;  // what the work holds goes before the answer is taken
        main_thread_queue::post_made(new worker_call_answer(m_id));
    }

private:
    uint32_t m_id;
    std::function<void()> m_work;
};

class worker_call_stop final : public service_static<startup_shutdown_hook> {
public:
    void on_start() override { g_worker_calls_stopped = false; }  // a program run again in one process
    void on_stop() override {
        g_worker_calls_stopped = true;
        for (worker_call_entry& entry : g_worker_calls) entry.thread.wait_within(0);
        g_worker_calls.clear();
    }
};

service_factory_single<worker_call_stop, startup_shutdown_hook> g_worker_call_stop;

}  // namespace

namespace worker_call {

void start(std::function<void()> work, std::function<void()> done) {
    main_thread::assert_current();
    g_worker_calls.emplace_back();
    worker_call_entry& entry = g_worker_calls.back();
    entry.id = g_worker_call_next_id++;
    entry.done = std::move(done);
    try {
        entry.thread.start(std::make_shared<worker_call_work>(entry.id, std::move(work)));
    } catch (...) {
        g_worker_calls.pop_back();
        throw;
    }
}

uint32_t running() noexcept { return static_cast<uint32_t>(g_worker_calls.size()); }

}  // namespace worker_call
