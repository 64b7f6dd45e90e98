// Events, waits, abort signals, threads and the tick timer.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstring>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/thread.h"
#include "foundation/tasks/tick_timer.h"
#include "foundation/tasks/win32_event.h"

namespace {

// Divides performance counter ticks by their frequency: at 10 MHz, 500,000 ticks are 0.05 seconds.
// Finer than GetTickCount, which is too coarse for waits of about 10 ms.
double threads_events_seconds_since(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

LARGE_INTEGER now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

// Sets an abort signal from another thread after a delay.
class delayed_setter : public kpl::thread {
public:
    // The flag is held by reference and set from the other thread, so it must outlive this object.
    delayed_setter(kpl::waitable_flag& flag, DWORD delay_ms) : m_flag(flag), m_delay(delay_ms) {}
    // Joins while the members still exist; body() reads m_delay and m_flag until it ends.
    ~delayed_setter() { wait_and_close(); }

private:
    void body() override {
        Sleep(m_delay);
        m_flag.set();
    }
    kpl::waitable_flag& m_flag;
    DWORD m_delay;
};

}  // namespace

TEST_CASE("win32_event time-outs: rounded milliseconds, at least 1, negative waits for ever") {
    struct {
        double seconds;
        DWORD ms;
    } const cases[] = {
        {0.0, 0},        {0.0001, 1}, {0.0004, 1},  {0.0015, 2},          {0.01, 10},
        {1.2344, 1234},  {-1.0, INFINITE},          {-0.0001, INFINITE},  {1e12, INFINITE - 1},
    };
    for (const auto& c : cases) {
        CAPTURE(c.seconds);
        // 0.0015 s rounds to 2 ms and 1.2344 s to 1234. 0.0001 s would round to 0, which merely
        // polls, so it is raised to 1. 1e12 s is held one below INFINITE, so a huge time-out stays
        // finite and does not turn into an endless wait.
        CHECK(win32_event::timeout_ms(c.seconds) == c.ms);
    }
}

TEST_CASE("win32_event waits: signalled, timed out, failed and abandoned") {
    win32_event event;
    event.create();
    CHECK(event.is_valid());
    CHECK_FALSE(event.wait(0));

    LARGE_INTEGER start = now();
    CHECK_FALSE(event.wait(0.05));
    // The bound lies below the 0.05 seconds asked for, as system timers may end a wait slightly
    // early.
    CHECK(threads_events_seconds_since(start) >= 0.04);

    event.set();
    CHECK(event.wait(0));
    // Passes after a single set(), so a wait does not use up the signal. If it did, this one would
    // block for ever.
    CHECK(event.wait(-1));  // signalled: no time-out needed
    event.reset();
    CHECK_FALSE(event.wait(0));

    // create() on a held event replaces it with a fresh, unsignalled one.
    event.set();
    event.create();
    CHECK_FALSE(event.wait(0));
    event.close();
    CHECK_FALSE(event.is_valid());

    SUBCASE("a failed wait reports the system error") {
        // A null handle makes the system wait itself fail, which must not be mistaken for a
        // time-out.
        CHECK_THROWS_AS(win32_event::wait_for(nullptr, 0), exception_win32);
    }
    SUBCASE("an abandoned wait is a broken invariant") {
        // A mutex whose owning thread ends without releasing it is abandoned, and Windows tells
        // the next waiter so. That is the state this thread sets up.
        struct owner_thread : kpl::thread {
            HANDLE mutex = nullptr;
            void body() override { WaitForSingleObject(mutex, INFINITE); }  // ends while owning it
            ~owner_thread() { wait_and_close(); }
        } owner;
        // Created without an owner, so that the thread, and not the test, acquires it.
        owner.mutex = CreateMutexW(nullptr, FALSE, nullptr);
        owner.start();
        // The thread must have ended before the wait below; until then the mutex is merely owned,
        // not abandoned.
        owner.wait_and_close();
        CHECK_THROWS_AS(win32_event::wait_for(owner.mutex, 1), kpl::exception_bug_check);
        CloseHandle(owner.mutex);
    }
}

TEST_CASE("abort signals: check, sleep and wait_event") {
    kpl::waitable_flag flag;
    CHECK_FALSE(flag.is_set());
    CHECK_FALSE(flag.is_aborting());
    // Both getters give the same handle, so waiting on either sees the same signal.
    CHECK(flag.get_event() == flag.get_abort_event());
    CHECK(WaitForSingleObject(flag.get_event(), 0) == WAIT_TIMEOUT);
    CHECK_NOTHROW(flag.check());

    SUBCASE("an unset signal sleeps the whole time") {
        LARGE_INTEGER start = now();
        CHECK_NOTHROW(flag.sleep(0.01));
        const double slept = threads_events_seconds_since(start);
        // Slightly under the 0.01 seconds asked for, to allow for timer granularity; the upper
        // bound is loose for busy machines.
        CHECK(slept >= 0.008);
        CHECK(slept < 0.5);
        start = now();
        CHECK(flag.wait_event(0.02));  // true: the time ran out
        CHECK(threads_events_seconds_since(start) >= 0.015);
    }
    SUBCASE("a set signal throws at once, with the user-abort text") {
        flag.set();
        CHECK(flag.is_set());
        CHECK(WaitForSingleObject(flag.get_event(), 0) == WAIT_OBJECT_0);
        LARGE_INTEGER start = now();
        CHECK_THROWS_AS(flag.sleep(10.0), ketrel_io::exception_aborted);
        // Far below the 10 seconds requested, which shows that the set signal ended the sleep and
        // not the clock.
        CHECK(threads_events_seconds_since(start) < 0.5);
        try {
            flag.check();
            FAIL("check did not throw");
        } catch (const ketrel_io::exception_aborted& e) {
            CHECK(std::strcmp(e.what(), "User abort") == 0);
        }
        CHECK_FALSE(flag.wait_event(10.0));  // false: the signal fired

        // The flag can be used again after a reset: both its state and its event go back to unset.
        flag.reset();
        CHECK_FALSE(flag.is_set());
        CHECK(WaitForSingleObject(flag.get_event(), 0) == WAIT_TIMEOUT);
        CHECK_NOTHROW(flag.check());
    }
    SUBCASE("setting the signal from another thread ends a long sleep at once") {
        // Declared after the flag, so it is destroyed, and its thread joined, before the flag goes
        // away.
        delayed_setter setter(flag, 50);
        setter.start();
        LARGE_INTEGER start = now();
        CHECK_THROWS_AS(flag.sleep(30.0), ketrel_io::exception_aborted);
        const double slept = threads_events_seconds_since(start);
        // The clock starts after the thread does, so a little of the 50 ms may already be gone;
        // 0.03 leaves room for that.
        CHECK(slept >= 0.03);
        CHECK(slept < 5.0);
    }
    SUBCASE("the cancel is not an I/O error") {
        flag.set();
        bool caught_as_io = false, caught_as_abort = false;
        try {
            // The inner handler would take the exception if it derived from exception_io. It
            // reaches the outer one just because it does not, so code that handles I/O errors
            // cannot swallow a cancel.
            try {
                flag.check();
            } catch (const ketrel_io::exception_io&) {
                caught_as_io = true;
            }
        } catch (const ketrel_io::exception_aborted&) {
            caught_as_abort = true;
        }
        CHECK_FALSE(caught_as_io);
        CHECK(caught_as_abort);
    }
}

TEST_CASE("abort_never is never set and its event never fires") {
    CHECK_FALSE(abort_never.is_set());
    CHECK_NOTHROW(abort_never.check());
    HANDLE event = abort_never.get_event();
    CHECK(event != nullptr);
    CHECK(abort_never.get_event() == event);  // one event for the whole process
    CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT);
    LARGE_INTEGER start = now();
    CHECK_NOTHROW(abort_never.sleep(0.01));
    CHECK(threads_events_seconds_since(start) >= 0.008);
    // True means the time ran out, here at once because the time-out is zero.
    CHECK(abort_never.wait_event(0));
}

namespace {

class recording_thread : public kpl::thread {
public:
    // Joins in this class, before runs, overlap and the other members used by body() are
    // destroyed.
    ~recording_thread() { wait_and_close(); }
    volatile LONG runs = 0;
    volatile LONG overlap = 0;  // a run that began while another was still going
    DWORD delay_ms = 0;
    bool throw_at_end = false;

private:
    void body() override {
        // Shared by all objects of this class; a value other than 1 after the increment means two
        // bodies are inside at once.
        static volatile LONG running = 0;
        if (InterlockedIncrement(&running) != 1) InterlockedIncrement(&overlap);
        Sleep(delay_ms);
        InterlockedIncrement(&runs);
        // Lowered before the throw, as otherwise a throwing run would leave the counter raised and
        // the next run would be taken for an overlap.
        InterlockedDecrement(&running);
        if (throw_at_end) throw kpl::exception_bug_check();
    }
};

}  // namespace

TEST_CASE("kpl::thread runs its body, joins, and restarts only after the previous run ended") {
    recording_thread t;
    CHECK_FALSE(t.is_started());
    t.wait_and_close();  // nothing to wait for

    // Long enough for the second start() to find the first run still sleeping, so it really has to
    // wait for it.
    t.delay_ms = 100;
    t.start(THREAD_PRIORITY_BELOW_NORMAL);
    CHECK(t.is_started());
    t.start();  // waits for the first run before the second begins
    t.wait_and_close();
    CHECK_FALSE(t.is_started());
    CHECK(t.runs == 2);
    CHECK(t.overlap == 0);

    SUBCASE("an exception escaping the body ends the thread quietly") {
        t.delay_ms = 0;
        t.throw_at_end = true;
        t.start();
        HANDLE handle = t.handle();
        // Waits on the raw handle because wait_and_close() would close it before the exit code
        // could be read.
        WaitForSingleObject(handle, INFINITE);
        // Starts at 1 so that the 0 checked below must have come from the system.
        DWORD exit_code = 1;
        CHECK(GetExitCodeThread(handle, &exit_code));
        CHECK(exit_code == 0);
        t.wait_and_close();
        // Two runs from above plus this one, which counted itself before it threw.
        CHECK(t.runs == 3);
    }
}

// Elapsed time is the unsigned 32-bit difference of two ticks, so one wrap does no harm. From
// 0xFFFFFF00 to 0x10 the difference is 0x110, which is 272 ms or 0.272 seconds; from 0xFFFFFFFF to
// 0 it is 1 ms.
TEST_CASE("tick_timer counts seconds across the 32-bit tick wrap-around") {
    struct step {
        uint32_t tick;
        double seconds;
    };
    struct {
        const char* name;
        uint32_t start;
        step steps[3];
    } const cases[] = {
        {"plain", 1000, {{1000, 0.0}, {1500, 0.5}, {61000, 60.0}}},
        {"wrap between readings", 0xFFFFFF00u, {{0xFFFFFFF0u, 0.24}, {0x10, 0.272}, {0x1010, 4.368}}},
        {"wrap right at start", 0xFFFFFFFFu, {{0xFFFFFFFFu, 0.0}, {0, 0.001}, {999, 1.0}}},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        tick_timer timer;
        timer.start(c.start);
        // Below any reading, so a first value of 0.0 passes the check that time does not run
        // backwards.
        double previous = -1;
        for (const step& s : c.steps) {
            const double seconds = timer.query_seconds(s.tick);
            CHECK(seconds == doctest::Approx(s.seconds));
            CHECK(seconds >= previous);
            previous = seconds;
        }
    }

    // The live timer follows the system tick. Under Wine the tick is published by the server and may lag a
    // loaded machine's clock by a few milliseconds, so wait (briefly) until it has moved on.
    tick_timer live;
    live.start();
    double elapsed = 0;
    // Stops at the first reading of 10 ms or more and gives up after 100 sleeps, about two
    // seconds.
    for (int i = 0; i < 100 && elapsed < 0.01; ++i) {
        Sleep(20);
        elapsed = live.query_seconds();
    }
    CHECK(elapsed >= 0.01);
    CHECK(elapsed < 5.0);
}
