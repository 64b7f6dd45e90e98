#include "foundation/tasks/leavable_thread.h"

#include <process.h>

#include "foundation/tasks/stuck_calls.h"

namespace kpl {

namespace {

enum : LONG { thread_running = 0, thread_ended = 1, thread_left = 2 };

volatile LONG g_left_running = 0;

}  // namespace

// Held by the owner and by the thread; whoever lets go last frees it. Exactly one of the two closes the
// handle: the owner when it saw the thread end, the thread when it saw itself left.
struct leavable_thread::control {
    std::shared_ptr<thread_work> work;
    HANDLE handle = nullptr;
    volatile LONG state = thread_running;
    volatile LONG holders = 2;

    void release() {
        if (InterlockedDecrement(&holders) == 0) delete this;
    }
};

namespace {

unsigned __stdcall leavable_entry(void* data) {
    leavable_thread::control* c = static_cast<leavable_thread::control*>(data);
    try {
        c->work->run();
    } catch (...) {
    }
    try {
        c->work.reset();  // a left thread's work goes here, with whatever it holds
    } catch (...) {
    }
    if (InterlockedExchange(&c->state, thread_ended) == thread_left) {
        CloseHandle(c->handle);
        InterlockedDecrement(&g_left_running);
        stuck_calls_remove();
    }
    c->release();
    return 0;
}

}  // namespace

leavable_thread::~leavable_thread() { wait_within(0); }

HANDLE leavable_thread::handle() const { return m_control ? m_control->handle : nullptr; }

void leavable_thread::start(std::shared_ptr<thread_work> work, int priority) {
    wait_within(0);
    control* c = new control;
    c->work = std::move(work);
    unsigned id = 0;
    const uintptr_t created = _beginthreadex(nullptr, 0, &leavable_entry, c, CREATE_SUSPENDED, &id);
    if (created == 0) {
        delete c;
        throw thread::exception_creation();
    }
    c->handle = reinterpret_cast<HANDLE>(created);
    SetThreadPriority(c->handle, priority);
    m_control = c;
    ResumeThread(c->handle);
}

bool leavable_thread::wait_within(uint32_t ms) {
    control* c = m_control;
    if (c == nullptr) return true;
    m_control = nullptr;
    bool ended = WaitForSingleObject(c->handle, ms) == WAIT_OBJECT_0;
    if (!ended) {
        // Counted before the thread can see itself left and count itself out.
        stuck_calls_add();
        InterlockedIncrement(&g_left_running);
        if (InterlockedExchange(&c->state, thread_left) == thread_ended) {
            // It ended between the wait and now: the handle is still the owner's to close.
            InterlockedDecrement(&g_left_running);
            stuck_calls_remove();
            ended = true;
        }
    }
    if (ended) CloseHandle(c->handle);
    c->release();
    return ended;
}

uint32_t leavable_thread::left_running() {
    const LONG n = InterlockedCompareExchange(&g_left_running, 0, 0);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace kpl
