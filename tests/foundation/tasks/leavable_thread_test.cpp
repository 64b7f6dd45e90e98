// Threads stopped with a bound: one that ends in time is joined, one still inside a slow call is left to
// finish on its own, keeping its work and closing its handle when it ends.
#include <doctest/doctest.h>

#include <windows.h>

#include <memory>

#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/stuck_calls.h"
#include "foundation/tasks/win32_event.h"

namespace {

// A stand-in for a call that blocks on a dying device: it returns when the test releases it (or after
// `limit_ms`), then notes that it ran on.
struct slow_call final : kpl::thread_work {
    win32_event entered, release_call;
    volatile LONG finished = 0;
    volatile LONG* destroyed = nullptr;
    DWORD limit_ms = 30000;

    slow_call() {
        entered.create();
        release_call.create();
    }
    ~slow_call() override {
        if (destroyed) InterlockedIncrement(destroyed);
    }
    void run() override {
        entered.set();
        WaitForSingleObject(release_call.get(), limit_ms);
        InterlockedExchange(&finished, 1);
    }
};

struct throwing_work final : kpl::thread_work {
    void run() override { throw 42; }
};

DWORD ms_since(DWORD start) { return GetTickCount() - start; }

bool handle_is_open(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

}  // namespace

TEST_CASE("leavable thread: a thread that ends within the bound is joined and its handle closed") {
    struct {
        const char* name;
        bool throws;
    } const cases[] = {{"runs through", false}, {"throws", true}};
    for (const auto& c : cases) {
        CAPTURE(c.name);
        std::shared_ptr<kpl::thread_work> work;
        if (c.throws) {
            work = std::make_shared<throwing_work>();
        } else {
            auto quick = std::make_shared<slow_call>();
            quick->limit_ms = 0;
            work = quick;
        }
        const uint32_t stuck_before = stuck_calls_count();
        kpl::leavable_thread t;
        t.start(work);
        HANDLE h = t.handle();
        REQUIRE(h != nullptr);
        CHECK(t.wait_within(10000));
        CHECK_FALSE(t.is_started());
        CHECK_FALSE(handle_is_open(h));
        CHECK(stuck_calls_count() == stuck_before);
        CHECK(work.use_count() == 1);  // the thread let go of its reference
        CHECK(t.wait_within(0));       // nothing held: nothing to wait for
    }
}

TEST_CASE("leavable thread: a thread inside a slow call is left at the bound and finishes on its own") {
    volatile LONG destroyed = 0;
    auto work = std::make_shared<slow_call>();
    work->destroyed = &destroyed;
    const uint32_t stuck_before = stuck_calls_count();
    const uint32_t left_before = kpl::leavable_thread::left_running();
    kpl::leavable_thread t;
    t.start(work);
    REQUIRE(WaitForSingleObject(work->entered.get(), 10000) == WAIT_OBJECT_0);
    HANDLE mine = nullptr;
    REQUIRE(DuplicateHandle(GetCurrentProcess(), t.handle(), GetCurrentProcess(), &mine, SYNCHRONIZE, FALSE, 0));
    HANDLE original = t.handle();

    const DWORD start = GetTickCount();
    CHECK_FALSE(t.wait_within(100));
    CHECK(ms_since(start) < 2000);
    CHECK_FALSE(t.is_started());
    CHECK(stuck_calls_count() == stuck_before + 1);
    CHECK(kpl::leavable_thread::left_running() == left_before + 1);

    // The owner's part goes; the thread still holds the work and finishes it.
    win32_event& release_call = work->release_call;
    release_call.set();
    std::weak_ptr<slow_call> watch = work;
    work.reset();
    REQUIRE(WaitForSingleObject(mine, 10000) == WAIT_OBJECT_0);
    CloseHandle(mine);
    CHECK(destroyed == 1);
    CHECK(watch.expired());
    CHECK_FALSE(handle_is_open(original));
    CHECK(stuck_calls_count() == stuck_before);
    CHECK(kpl::leavable_thread::left_running() == left_before);
}

TEST_CASE("leavable thread: a new start leaves the thread held, and the destructor leaves without waiting") {
    auto first = std::make_shared<slow_call>();
    auto second = std::make_shared<slow_call>();
    const uint32_t left_before = kpl::leavable_thread::left_running();
    const DWORD start = GetTickCount();
    {
        kpl::leavable_thread t;
        t.start(first);
        REQUIRE(WaitForSingleObject(first->entered.get(), 10000) == WAIT_OBJECT_0);
        t.start(second);  // the first one is left, still in its call
        REQUIRE(WaitForSingleObject(second->entered.get(), 10000) == WAIT_OBJECT_0);
        CHECK(kpl::leavable_thread::left_running() == left_before + 1);
    }
    CHECK(ms_since(start) < 5000);
    CHECK(kpl::leavable_thread::left_running() == left_before + 2);
    CHECK(first->finished == 0);
    first->release_call.set();
    second->release_call.set();
    for (int i = 0; i < 1000 && kpl::leavable_thread::left_running() != left_before; ++i) Sleep(10);
    CHECK(kpl::leavable_thread::left_running() == left_before);
    CHECK(first->finished == 1);
    CHECK(second->finished == 1);
}
