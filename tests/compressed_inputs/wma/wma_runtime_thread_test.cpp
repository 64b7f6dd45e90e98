// The runtime's own thread: calls run there and pass their exceptions on; a call that never comes back costs a
// time-out (or the abort signal), after which the thread is left to it and cleans up should it ever return.
#include <doctest/doctest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "compressed_inputs/wma/wma_runtime_thread.h"
#include "foundation/kpl/io_exceptions.h"

namespace {

// What a call and the end of the thread note, shared with the thread (never on the test's stack).
struct notes {
    notes() : release(CreateEventW(nullptr, TRUE, FALSE, nullptr)), ended(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~notes() {
        CloseHandle(release);
        CloseHandle(ended);
    }
    HANDLE release, ended;
    volatile DWORD call_thread = 0, end_thread = 0;
};

// Sets the flag after a while, from a thread of its own.
DWORD WINAPI set_later(void* flag) {
    Sleep(200);
    static_cast<kpl::waitable_flag*>(flag)->set();
    return 0;
}

// A time-out set for the calls that name none, for a while.
struct timeout_scope {
    explicit timeout_scope(double seconds) { wma_runtime_set_timeout(seconds); }
    ~timeout_scope() { wma_runtime_set_timeout(wma_runtime_default_timeout); }
};

}  // namespace

TEST_CASE("WMA runtime thread: calls on a thread of their own, a call that never returns costs its time-out") {
    SUBCASE("calls run on the thread, exceptions pass on, the end runs there too") {
        auto n = std::make_shared<notes>();
        {
            wma_runtime_thread runtime([n] {
                n->end_thread = GetCurrentThreadId();
                SetEvent(n->ended);
            });
            runtime.call([n] { n->call_thread = GetCurrentThreadId(); }, abort_never);
            CHECK(n->call_thread != 0);
            CHECK(n->call_thread != GetCurrentThreadId());
            CHECK_THROWS_AS(runtime.call([] { throw ketrel_io::exception_io_device_full(); }, abort_never),
                            ketrel_io::exception_io_device_full);
            CHECK_FALSE(runtime.given_up());
        }
        CHECK(WaitForSingleObject(n->ended, 0) == WAIT_OBJECT_0);
        CHECK(n->end_thread == n->call_thread);
    }
    SUBCASE("a call that does not come back: the time-out, then every call refused at once") {
        // Its own time-out, or the one a test program set for the calls that name none.
        for (const bool own : {true, false}) {
            CAPTURE(own);
            auto n = std::make_shared<notes>();
            {
                wma_runtime_thread runtime([n] { SetEvent(n->ended); });
                const DWORD start = GetTickCount();
                try {
                    auto never = [n] { WaitForSingleObject(n->release, INFINITE); };
                    if (own) {
                        runtime.call(never, abort_never, 0.3);
                    } else {
                        timeout_scope shorter(0.3);
                        runtime.call(never, abort_never);
                    }
                    FAIL("the call came back");
                } catch (const ketrel_io::exception_io_data& e) {
                    CHECK(std::string(e.what()) ==
                          "The Windows Media runtime does not respond (the file may be damaged)");
                }
                const DWORD waited = GetTickCount() - start;
                CHECK(waited >= 250);
                CHECK(waited < 5000);
                CHECK(runtime.given_up());
                bool ran = false;
                CHECK_THROWS_AS(runtime.call([&ran] { ran = true; }, abort_never), ketrel_io::exception_io_data);
                CHECK_FALSE(ran);
            }
            // The owner is gone; once the call comes back the thread runs the end and frees itself.
            CHECK(WaitForSingleObject(n->ended, 0) == WAIT_TIMEOUT);
            SetEvent(n->release);
            CHECK(WaitForSingleObject(n->ended, 5000) == WAIT_OBJECT_0);
        }
        CHECK(wma_runtime_timeout() == wma_runtime_default_timeout);
    }
    SUBCASE("the abort signal ends the wait at once") {
        auto n = std::make_shared<notes>();
        kpl::waitable_flag abort;
        {
            wma_runtime_thread runtime([n] { SetEvent(n->ended); });
            HANDLE setter = CreateThread(nullptr, 0, &set_later, &abort, 0, nullptr);
            const DWORD start = GetTickCount();
            CHECK_THROWS_AS(runtime.call([n] { WaitForSingleObject(n->release, INFINITE); }, abort),
                            ketrel_io::exception_aborted);
            CHECK(GetTickCount() - start < 5000);
            WaitForSingleObject(setter, INFINITE);
            CloseHandle(setter);
            CHECK_THROWS_AS(runtime.call([] {}, abort_never), ketrel_io::exception_aborted);
        }
        SetEvent(n->release);
        CHECK(WaitForSingleObject(n->ended, 5000) == WAIT_OBJECT_0);
    }
}
