// The main-thread queue of test programs without the main loop's floor: callbacks wait in order until the
// test drains them (there is no hidden window to wake). Same order and draining rules as the program's queue:
// without `all`, at most the callbacks present at entry run; a callback's exception leaves the drain with the
// ones behind it still queued; callbacks that never ran are released at exit without running.
#include <deque>

#include "foundation/services/main_thread.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

class waiting_queue final : public service_static<main_thread_queue> {
public:
    waiting_queue() noexcept { InitializeCriticalSection(&m_lock); }
    ~waiting_queue() {
        m_waiting.clear();
        DeleteCriticalSection(&m_lock);
    }

    void add(main_thread_callback* callback) override {
        service_ptr<main_thread_callback> held;
        held.assign(callback);
        EnterCriticalSection(&m_lock);
        try {
            m_waiting.push_back(std::move(held));
        } catch (...) {
            LeaveCriticalSection(&m_lock);
            throw;
        }
        LeaveCriticalSection(&m_lock);
    }

    void drain(bool all) {
        main_thread::assert_current();
        uint32_t n = pending();
        while (all || n-- > 0) {
            service_ptr<main_thread_callback> callback;
            EnterCriticalSection(&m_lock);
            if (!m_waiting.empty()) {
                callback = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            LeaveCriticalSection(&m_lock);
            if (!callback) return;
            callback->run();
        }
    }

    uint32_t pending() noexcept {
        EnterCriticalSection(&m_lock);
        uint32_t n = uint32_t(m_waiting.size());
        LeaveCriticalSection(&m_lock);
        return n;
    }

private:
    CRITICAL_SECTION m_lock;
    std::deque<service_ptr<main_thread_callback>> m_waiting;
};

waiting_queue g_queue;

struct program_queue_registration {
    program_queue_registration() noexcept { main_thread_queue::set_program_queue(&g_queue); }
} g_program_queue_registration;

}  // namespace

void main_thread_queue::drain(bool all) { g_queue.drain(all); }

uint32_t main_thread_queue::pending() noexcept { return g_queue.pending(); }
