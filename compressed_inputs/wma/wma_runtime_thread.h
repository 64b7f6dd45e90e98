#pragma once
// wma_runtime_thread: a thread of its own for the calls into the Windows Media runtime, so that a call the runtime
// never comes back from costs the caller a time-out instead of its thread. (Wine's reader waits for ever, with no
// processor used, in OpenStream or GetNextSample when a file's data packets are damaged.)
//
//     auto objects = std::make_shared<runtime_objects>();       // what the calls use, shared with them
//     wma_runtime_thread runtime([objects] { objects->reader.reset(); });   // run on the thread at its end
//     runtime.call([objects] { objects->hr = objects->reader->GetNextSample(...); }, abort);
//     use(objects->hr);                                          // the call has ended
//
// The thread initialises COM for itself; every object of the runtime is made, used and released by calls on it.
// call waits for the call to end (an exception it throws passes on), for the abort signal
// (ketrel_io::exception_aborted) or for the time-out (ketrel_io::exception_io_data "The Windows Media runtime does
// not respond (the file may be damaged)"). After an abort or a time-out the thread is given up in the middle of its
// call: the object and every later call throw that error at once, and the thread, should the call ever end, runs
// `at_end` and frees its own part. So a call captures what it uses by value (shared pointers, copies), never a
// reference to the caller's stack. The destructor runs `at_end` on the thread (with the time-out) and ends it; a
// given-up thread is left alone. A given-up call counts as stuck (stuck_calls.h) until it ends, so that the
// program's entry ends the process past it instead of an orderly exit.

#include <functional>
#include <string>
#include <utility>

#include "foundation/tasks/abort_signal.h"

// Seconds a call may take unless it names its own. Opening a file under Wine takes about a second on a busy machine;
// a damaged file waits for ever.
constexpr double wma_runtime_default_timeout = 20.0;
// The time-out of the calls that name none (and of the end): the default, unless a test program set a shorter one
// (before it opens any file) so that a call that never returns costs it less than its own watch allows.
double wma_runtime_timeout();
void wma_runtime_set_timeout(double seconds);

class wma_runtime_thread {
public:
    explicit wma_runtime_thread(std::function<void()> at_end);
    ~wma_runtime_thread();
    wma_runtime_thread(const wma_runtime_thread&) = delete;
    wma_runtime_thread& operator=(const wma_runtime_thread&) = delete;

    void call(std::function<void()> work, const abort_signal& abort) {
        call(std::move(work), abort, wma_runtime_timeout());
    }
    void call(std::function<void()> work, const abort_signal& abort, double timeout);
    // True once a call was given up.
    bool given_up() const { return m_worker == nullptr; }
    // Throws what the given-up call threw; nothing before.
    void check() const;

private:
    class worker;
    worker* m_worker = nullptr;
    std::string m_failure;
    bool m_aborted = false;
};
