#pragma once
// kpl::leavable_thread: a thread its owner stops with a bound. The work object is shared by the owner and the
// thread, so a thread that does not end within the bound (still inside a call on a dying drive or an offline
// share) can be left to finish on its own: it keeps its work object, closes its own handle when it ends, and
// is counted with the given-up calls until then (foundation/tasks/stuck_calls.h), so that the process's end
// does not wait for it.
//
//     struct watch : kpl::thread_work {
//         void run() override { ... }              // on the thread; exceptions are swallowed
//     };
//     auto work = std::make_shared<watch>();
//     kpl::leavable_thread t;
//     t.start(work);
//     ...                                          // ask the work to end (its own event or flag), then
//     if (!t.wait_within(250)) ...                 // still running: left, `t` is free for a new start
//
// The work object must hold everything the thread touches: the owner may be gone before a left thread ends.
// The destructor leaves a running thread without waiting.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "foundation/tasks/thread.h"

namespace kpl {

class thread_work {
public:
    virtual ~thread_work() = default;
    // The thread's work. An exception escaping it ends the thread quietly.
    virtual void run() = 0;
};

class leavable_thread {
public:
    leavable_thread() = default;
    ~leavable_thread();
    leavable_thread(const leavable_thread&) = delete;
    leavable_thread& operator=(const leavable_thread&) = delete;

    // Leaves a thread still held (without waiting), then starts one running `work` at the Win32 priority.
    // Throws kpl::thread::exception_creation when the system cannot create it.
    void start(std::shared_ptr<thread_work> work, int priority = THREAD_PRIORITY_NORMAL);
    // Waits up to `ms` milliseconds (INFINITE: without bound) for the thread to end. True when it ended (its
    // handle closed) or none was held; false when it still runs: it is left to finish on its own.
    bool wait_within(uint32_t ms);
    bool is_started() const { return m_control != nullptr; }
    // The running thread's handle (valid until wait_within or start); null when none is held.
    HANDLE handle() const;

    // Threads left and still running, for tests and diagnostics.
    static uint32_t left_running();

    struct control;

private:
    control* m_control = nullptr;
};

}  // namespace kpl
