#include "compressed_inputs/wma/wma_runtime_thread.h"

#include <windows.h>
#include <objbase.h>
#include <process.h>

#include <exception>
#include <utility>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/tasks/stuck_calls.h"
#include "foundation/tasks/thread.h"

namespace {

const char* const g_no_response = "The Windows Media runtime does not respond (the file may be damaged)";

// The time-out in milliseconds (wma_runtime_set_timeout).
volatile LONG g_timeout_ms = static_cast<LONG>(wma_runtime_default_timeout * 1000);

// The worker's state, changed with interlocked operations by both sides.
enum : LONG { state_idle = 0, state_busy = 1, state_given_up = 2 };

}  // namespace

// The thread and what it shares with its owner. Freed by the owner after a normal end, by the thread itself
// after it was given up.
class wma_runtime_thread::worker {
public:
    explicit worker(std::function<void()> at_end) : m_at_end(std::move(at_end)) {
        m_start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!m_start || !m_done) {
            close_events();
            throw kpl::thread::exception_creation();
        }
        unsigned id = 0;
        const uintptr_t created = _beginthreadex(nullptr, 0, &worker::entry, this, 0, &id);
        if (created == 0) {
            close_events();
            throw kpl::thread::exception_creation();
        }
        m_thread = reinterpret_cast<HANDLE>(created);
    }

    // Runs `work` on the thread; false when the time ran out or the abort signal fired first (the worker is then
    // given up and belongs to its thread).
    bool run(std::function<void()> work, bool last, const abort_signal& abort, double timeout, bool& aborted) {
        m_work = std::move(work);
        m_error = nullptr;
        m_last = last;
        ResetEvent(m_done);
        InterlockedExchange(&m_state, state_busy);
        SetEvent(m_start);
        HANDLE waits[2] = {m_done, abort.get_event()};
        DWORD result = WaitForMultipleObjects(2, waits, FALSE, win32_event::timeout_ms(timeout));
        // An abort during a call that is about to end lets it end.
        if (result == WAIT_OBJECT_0 + 1 && WaitForSingleObject(m_done, 100) == WAIT_OBJECT_0) result = WAIT_OBJECT_0;
        if (result != WAIT_OBJECT_0) {
            // Counted before the thread can see itself given up, so that its own end never comes first.
            stuck_calls_add();
            if (InterlockedCompareExchange(&m_state, state_given_up, state_busy) == state_busy) {
                aborted = result == WAIT_OBJECT_0 + 1;
                return false;
            }
            stuck_calls_remove();
        }
        // Ended (perhaps just as the wait gave up): the thread sets the event right after its state.
        WaitForSingleObject(m_done, INFINITE);
        return true;
    }

    // The last call: `at_end`.
    std::function<void()> at_end_call() {
        return [this] { run_at_end(); };
    }

    void rethrow() {
        if (m_error) {
            std::exception_ptr error = m_error;
            m_error = nullptr;
            std::rethrow_exception(error);
        }
    }

    // After the last call ended: the thread's end, then the object goes.
    void join_and_free() {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        close_events();
        delete this;
    }

private:
    ~worker() = default;

    void close_events() {
        if (m_start) CloseHandle(m_start);
        if (m_done) CloseHandle(m_done);
        m_start = m_done = nullptr;
    }

    static unsigned __stdcall entry(void* self) {
        static_cast<worker*>(self)->body();
        return 0;
    }

    void body() {
        const bool com = SUCCEEDED(CoInitialize(nullptr));
        for (;;) {
            WaitForSingleObject(m_start, INFINITE);
            try {
                m_work();
            } catch (...) {
                m_error = std::current_exception();
            }
            // What the call captured goes here, on the thread that has COM for it.
            m_work = nullptr;
            const bool last = m_last;
            if (InterlockedCompareExchange(&m_state, state_idle, state_busy) == state_given_up) {
                // Nobody waits any more: finish alone.
                m_error = nullptr;
                if (!last) run_at_end();
                if (com) CoUninitialize();
                CloseHandle(m_thread);
                close_events();
                delete this;
                stuck_calls_remove();
                return;
            }
            if (last) break;
            SetEvent(m_done);
        }
        if (com) CoUninitialize();
        SetEvent(m_done);
    }

    void run_at_end() {
        try {
            if (m_at_end) m_at_end();
        } catch (...) {
        }
        m_at_end = nullptr;
    }

    std::function<void()> m_at_end;
    std::function<void()> m_work;
    std::exception_ptr m_error;
    bool m_last = false;
    volatile LONG m_state = state_idle;
    HANDLE m_start = nullptr, m_done = nullptr, m_thread = nullptr;
};

double wma_runtime_timeout() { return InterlockedCompareExchange(&g_timeout_ms, 0, 0) / 1000.0; }

void wma_runtime_set_timeout(double seconds) {
    InterlockedExchange(&g_timeout_ms, static_cast<LONG>(seconds * 1000));
}

wma_runtime_thread::wma_runtime_thread(std::function<void()> at_end) : m_worker(new worker(std::move(at_end))) {}

wma_runtime_thread::~wma_runtime_thread() {
    if (!m_worker) return;
    bool aborted = false;
    if (m_worker->run(m_worker->at_end_call(), true, abort_never, wma_runtime_timeout(), aborted)) {
        m_worker->join_and_free();
    }
    m_worker = nullptr;
}

void wma_runtime_thread::check() const {
    if (m_worker) return;
    if (m_aborted) throw ketrel_io::exception_aborted();
    throw ketrel_io::exception_io_data(m_failure.c_str());
}

void wma_runtime_thread::call(std::function<void()> work, const abort_signal& abort, double timeout) {
    check();
    abort.check();
    bool aborted = false;
    if (!m_worker->run(std::move(work), false, abort, timeout, aborted)) {
        m_worker = nullptr;
        m_aborted = aborted;
        m_failure = g_no_response;
        if (aborted) throw ketrel_io::exception_aborted();
        throw ketrel_io::exception_io_data(g_no_response);
    }
    m_worker->rethrow();
}
