// The main-thread queue with the real hidden window: each 1201 wake-up drains what was queued when it
// arrived, callbacks queued by callbacks wait for their own wake-up, foreign 1201 words are ignored.
#include <doctest/doctest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/services/service_base.h"
#include "shell/app_state.h"
#include "shell/hidden_window.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

std::vector<std::string> g_queue_ran;
// Constructed minus destroyed logging_call objects, so a reference that is never released shows up
// as a count above zero. It is a plain int: post_two changes it on another thread, but only while
// the test thread waits for that worker.
int g_live = 0;

// Logs its name when run; optionally queues a follow-up or throws.
class logging_call final : public service_counted<main_thread_callback> {
public:
    explicit logging_call(std::string name, std::string follow_up = "", bool throws = false)
        : m_name(std::move(name)), m_follow_up(std::move(follow_up)), m_throws(throws) {
        ++g_live;
    }
    ~logging_call() override { --g_live; }

    void run() override {
        // The name is logged before the follow-up is queued and before the throw, so a throwing
        // callback still appears in g_queue_ran.
        g_queue_ran.push_back(m_name);
        if (!m_follow_up.empty()) post(m_follow_up);
        if (m_throws) throw std::runtime_error("callback failed");
    }

    // Gives up the creator's reference once the object is queued. The queue's own reference then
    // keeps the callback alive, which is why g_live drops as soon as the drain lets go of it.
    static void post(const std::string& name, const std::string& follow_up = "", bool throws = false) {
        logging_call* call = new logging_call(name, follow_up, throws);
        main_thread_queue::post(call);
        call->release();
    }

private:
    std::string m_name;
    std::string m_follow_up;
    bool m_throws;
};

// Takes one wake-up message of the hidden window off the queue and dispatches it; false when none waits.
bool pump_one_wakeup() {
    MSG msg;
    // The same number as both ends of the filter leaves other messages in place. When
    // app_state.hidden_window is null, the peek covers the whole thread, including messages posted
    // to no window.
    if (!PeekMessageW(&msg, app_state.hidden_window, main_thread_queue_message, main_thread_queue_message, PM_REMOVE)) {
        return false;
    }
    DispatchMessageW(&msg);
    return true;
}

// Returns how many wake-ups were dispatched, counting those posted by callbacks that ran during
// the loop.
int pump_all_wakeups() {
    int n = 0;
    while (pump_one_wakeup()) ++n;
    return n;
}

struct hidden_window_fixture {
    hidden_window_fixture() {
        // Leftovers of an earlier test go first, messages and then callbacks. The log is cleared
        // after the drain because draining runs those callbacks and they write to it.
        pump_all_wakeups();
        main_thread_queue::drain(true);
        g_queue_ran.clear();
        hidden_window_create();
    }
    ~hidden_window_fixture() {
        main_thread_queue::drain(true);
        hidden_window_destroy();
    }
};

DWORD WINAPI post_two(void*) {
    logging_call::post("w1");
    logging_call::post("w2");
    return 0;
}

}  // namespace

TEST_CASE("queue: callbacks run in order on the main thread, one wake-up per add") {
    hidden_window_fixture fixture;
    REQUIRE(app_state.hidden_window != nullptr);
    for (const char* name : {"a", "b", "c"}) logging_call::post(name);
    CHECK(main_thread_queue::pending() == 3);
    CHECK(g_queue_ran.empty());

    REQUIRE(pump_one_wakeup());
    CHECK(g_queue_ran == std::vector<std::string>{"a", "b", "c"});
    // Three posts made three wake-ups, and the first one drained all three callbacks, so 3 - 1 = 2
    // remain.
    CHECK(pump_all_wakeups() == 2);  // the other two wake-ups find nothing
    CHECK(g_queue_ran.size() == 3);
    CHECK(g_live == 0);
}

TEST_CASE("queue: a callback queued by a running callback runs on the next wake-up, not in the same drain") {
    hidden_window_fixture fixture;
    logging_call::post("first", "second");
    REQUIRE(pump_one_wakeup());
    CHECK(g_queue_ran == std::vector<std::string>{"first"});
    CHECK(main_thread_queue::pending() == 1);
    REQUIRE(pump_one_wakeup());
    CHECK(g_queue_ran == std::vector<std::string>{"first", "second"});
    CHECK_FALSE(pump_one_wakeup());
}

TEST_CASE("queue: two callbacks from a worker before the first wake-up: the first runs both, the second none") {
    hidden_window_fixture fixture;
    HANDLE worker = CreateThread(nullptr, 0, &post_two, nullptr, 0, nullptr);
    REQUIRE(worker != nullptr);
    // Waiting for the worker's end puts both callbacks in the queue before the first wake-up is
    // handled.
    WaitForSingleObject(worker, 10000);
    CloseHandle(worker);

    REQUIRE(pump_one_wakeup());
    CHECK(g_queue_ran == std::vector<std::string>{"w1", "w2"});
    REQUIRE(pump_one_wakeup());
    CHECK(g_queue_ran.size() == 2);
    CHECK_FALSE(pump_one_wakeup());
}

TEST_CASE("queue: a 1201 message with other words runs nothing and answers 0") {
    hidden_window_fixture fixture;
    logging_call::post("queued");
    pump_all_wakeups();
    g_queue_ran.clear();
    logging_call::post("waiting");
    MSG stale;
    // Removed but not dispatched: "waiting" stays queued with no wake-up of its own, so only the
    // messages sent below can run it.
    PeekMessageW(&stale, app_state.hidden_window, main_thread_queue_message, main_thread_queue_message, PM_REMOVE);

    // Both words wrong, then each one right alone, then the two swapped: a match needs both words,
    // each in its own place.
    const std::pair<WPARAM, LPARAM> words[] = {{0, 0},
                                               {main_thread_queue_wparam, 0},
                                               {0, main_thread_queue_lparam},
                                               {main_thread_queue_lparam, main_thread_queue_wparam}};
    for (const auto& w : words) {
        CHECK(SendMessageW(app_state.hidden_window, main_thread_queue_message, w.first, w.second) == 0);
    }
    CHECK(g_queue_ran.empty());
    CHECK(main_thread_queue::pending() == 1);
    // The accepted message answers 0 too, so the return value can't tell a drain from an ignored
    // message; only the log can.
    CHECK(SendMessageW(app_state.hidden_window, main_thread_queue_message, main_thread_queue_wparam,
                       main_thread_queue_lparam) == 0);
    CHECK(g_queue_ran == std::vector<std::string>{"waiting"});
}

TEST_CASE("queue: drain with all runs until empty, including callbacks queued meanwhile") {
    hidden_window_fixture fixture;
    logging_call::post("a", "b");
    logging_call::post("c");
    main_thread_queue::drain(true);
    // "a" queues "b" while "c" is already waiting, so "b" lands behind it.
    CHECK(g_queue_ran == std::vector<std::string>{"a", "c", "b"});
    CHECK(main_thread_queue::pending() == 0);
    pump_all_wakeups();
    CHECK(g_queue_ran.size() == 3);
}

TEST_CASE("queue: a throwing callback leaves the drain; it is released, the ones behind it stay queued") {
    hidden_window_fixture fixture;
    logging_call::post("boom", "", true);
    logging_call::post("behind");
    // Drained directly instead of through a wake-up, so the exception reaches this check without
    // having to cross a window procedure.
    CHECK_THROWS_AS(main_thread_queue::drain(false), std::runtime_error);
    CHECK(g_queue_ran == std::vector<std::string>{"boom"});
    CHECK(main_thread_queue::pending() == 1);
    CHECK(g_live == 1);  // only "behind" is still alive
    main_thread_queue::drain(false);
    CHECK(g_queue_ran == std::vector<std::string>{"boom", "behind"});
    CHECK(g_live == 0);
}

TEST_CASE("queue: a callback added while no hidden window exists waits for the first drain") {
    // The fixture can't be used here because its constructor creates the window, so its clean-up
    // is repeated by hand.
    pump_all_wakeups();
    main_thread_queue::drain(true);
    g_queue_ran.clear();
    REQUIRE(app_state.hidden_window == nullptr);
    logging_call::post("early");  // its wake-up goes to no window
    CHECK(g_queue_ran.empty());
    MSG msg;
    // A window handle of -1 limits the peek to messages posted to the thread itself, with no
    // window.
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), main_thread_queue_message, main_thread_queue_message,
                        PM_REMOVE)) {
        DispatchMessageW(&msg);  // a thread message: reaches no window procedure
    }
    CHECK(g_queue_ran.empty());

    hidden_window_create();
    logging_call::post("later");
    // The wake-up of "later" is enough for both: "early" lost its own but is still first in the
    // queue.
    REQUIRE(pump_one_wakeup());
    CHECK(g_queue_ran == std::vector<std::string>{"early", "later"});
    main_thread_queue::drain(true);
    hidden_window_destroy();
    CHECK(app_state.hidden_window == nullptr);
}
