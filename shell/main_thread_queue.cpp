/*
 * Queues callbacks from any thread and runs them on the main thread in the order they were added.
 * add appends to a linked list under a lock and posts a message to the hidden window; drain takes
 * the nodes off again and runs them. The static main_thread_queue functions forward to the single
 * instance, which is also registered as the program queue at start-up.
 */
#include "foundation/tasks/main_thread_queue.h"

#include <new>

#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "shell/app_state.h"

namespace {

struct queue_node {
    queue_node* previous;
    queue_node* next;
    service_ptr<main_thread_callback> callback;
};

class callback_queue final : public service_static<main_thread_queue> {
public:
    callback_queue() noexcept { InitializeCriticalSection(&m_lock); }
    ~callback_queue() {
        // Callbacks that never ran are released without running.
        while (m_head) {
            queue_node* node = m_head;
            m_head = node->next;
            delete node;
        }
        DeleteCriticalSection(&m_lock);
    }

    void add(main_thread_callback* callback) override {
        queue_node* node = new (std::nothrow) queue_node{nullptr, nullptr, {}};
        if (!node) kpl::throw_bad_alloc();
        // The node is completed before the lock is taken, so the lock covers only the linking and
        // the count.
        node->callback.assign(callback);
        EnterCriticalSection(&m_lock);
        node->previous = m_tail;
        if (m_tail) {
            m_tail->next = node;
        } else {
            m_head = node;
        }
        m_tail = node;
        ++m_count;
        LeaveCriticalSection(&m_lock);
        PostMessageW(app_state.hidden_window, main_thread_queue_message, main_thread_queue_wparam,
                     main_thread_queue_lparam);
    }

    void drain(bool all) {
        main_thread::assert_current();
        EnterCriticalSection(&m_lock);
        // The count at entry limits a drain without all. With 3 callbacks queued, a fourth added
        // by one of them waits for the next drain; with all set, the loop runs until the queue is
        // empty.
        uint32_t n = m_count;
        LeaveCriticalSection(&m_lock);
        if (n == 0) return;
        for (;;) {
            service_ptr<main_thread_callback> callback;
            EnterCriticalSection(&m_lock);
            queue_node* node = m_head;
            if (node) {
                m_head = node->next;
                if (m_head) {
                    m_head->previous = nullptr;
                } else {
                    m_tail = nullptr;
                }
                --m_count;
            }
            // Released before the callback runs, so other threads can add to the queue meanwhile.
            LeaveCriticalSection(&m_lock);
            if (!node) return;
            callback = std::move(node->callback);
            // The node is gone before run(), so a callback that throws is neither leaked nor run a
            // second time.
            delete node;
            callback->run();
            if (!all && --n == 0) return;
        }
    }

    uint32_t pending() noexcept {
        EnterCriticalSection(&m_lock);
        uint32_t n = m_count;
        LeaveCriticalSection(&m_lock);
        return n;
    }

private:
    CRITICAL_SECTION m_lock;
    queue_node* m_head = nullptr;
    queue_node* m_tail = nullptr;
    uint32_t m_count = 0;
};

service_factory_single<callback_queue, main_thread_queue> g_queue;

// main_thread_queue::post hands its callbacks to this queue.
struct program_queue_registration {
    program_queue_registration() noexcept { main_thread_queue::set_program_queue(&g_queue.instance()); }
} g_program_queue_registration;

}  // namespace

void main_thread_queue::drain(bool all) { g_queue.instance().drain(all); }

uint32_t main_thread_queue::pending() noexcept { return g_queue.instance().pending(); }
