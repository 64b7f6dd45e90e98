// A threaded process whose task fails: reported as not completed (on_done hears aborted, run_modal answers
// false) with exactly one popup notice holding the failure's text; a user abort is no failure.
#include <doctest/doctest.h>

#include <windows.h>

#include <stdexcept>
#include <string>

#include "foundation/fs/threaded_process.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/win32/window_text.h"
#include "resources/resource_ids.h"
#include "tests/support/gui_support.h"

namespace {

// A task that ends at once: normally, with a failure or with a user abort.
class scripted_task final : public service_counted<threaded_process::task> {
public:
    // Chosen before the task is handed over and read in run; with neither flag set the task
    // completes normally.
    bool throw_failure = false;
    bool throw_abort = false;

    bool done = false;
    bool done_aborted = false;

    void on_start(HWND) override {}

    void run(threaded_process::progress_sink&, const abort_signal&) override {
        // The popup must show exactly this text, so the non-blocking case compares against the
        // same words.
        if (throw_failure) throw std::runtime_error("disk full");
        if (throw_abort) throw ketrel_io::exception_aborted();
    }

    // Notes the call itself as well as its argument: done_aborted alone would be false both for a
    // completed task and for one that on_done never reached.
    void on_done(HWND, bool aborted) override {
        done = true;
        done_aborted = aborted;
    }
};

service_ptr<threaded_process> progress_service() {
    service_ptr<threaded_process> service;
    service_class::get_single(service);
    return service;
}

HWND find_window_titled(const wchar_t* title) { return FindWindowW(nullptr, title); }

// Closes popup notices left by a test.
void close_popups(const wchar_t* title) {
    // Closes one window per round and pumps messages in between, so that a popup still waiting to
    // appear is caught by the next round.
    while (HWND popup = find_window_titled(title)) {
        DestroyWindow(popup);
        gui_test::pump_for(0.05);
    }
}

}  // namespace

TEST_CASE("a task that fails is reported as not completed, with one popup notice") {
    gui_test::registry_scope registry;
    const wchar_t* caption = L"Unhandled exception in \"Writing Tags\"";
    // A popup left by an earlier test has the same title and would be taken for this one's.
    close_popups(caption);

    SUBCASE("non-blocking: on_done hears aborted") {
        scripted_task* task = new scripted_task;
        task->throw_failure = true;
        CHECK(progress_service()->run_nonblocking(task, threaded_process::option_progress_bar, nullptr, "Writing Tags"));
        CHECK(gui_test::pump_until([&] { return task->done; }));
        CHECK(task->done_aborted);
        // Waited for separately, as the popup need not be up yet when on_done has been called.
        CHECK(gui_test::pump_until([&] { return find_window_titled(caption) != nullptr; }));
        HWND popup = find_window_titled(caption);
        kpl::utf8_string_pow2 text;
        dialog_item_get_text(popup, IDC_POPUP_NOTICE_TEXT, text);
        CHECK(std::string(text.c_str()) == "disk full");
        gui_test::scenario_step("progress-failed");
        // The popup found has to go before the count is checked: a search by title finds any one
        // window, so only a second popup can still be found afterwards.
        DestroyWindow(popup);
        gui_test::pump_for(0.1);
        CHECK(find_window_titled(caption) == nullptr);  // exactly one
    }
    SUBCASE("modal: run_modal answers false") {
        scripted_task* task = new scripted_task;
        task->throw_failure = true;
        service_ptr<threaded_process::task> hold(task);
        // hold has its own reference, so the one from new can be given up. The task then lives
        // until the end of the subcase and can be read after run_modal.
        task->release();
        CHECK_FALSE(progress_service()->run_modal(task, threaded_process::option_progress_bar, nullptr, "Writing Tags"));
        CHECK(task->done_aborted);
        CHECK(gui_test::pump_until([&] { return find_window_titled(caption) != nullptr; }));
        close_popups(caption);
    }
    SUBCASE("modal: a task ending with \"User abort\" counts as aborted without a popup") {
        scripted_task* task = new scripted_task;
        task->throw_abort = true;
        service_ptr<threaded_process::task> hold(task);
        task->release();
        CHECK_FALSE(progress_service()->run_modal(task, 0, nullptr, "Writing Tags"));
        CHECK(task->done_aborted);
        // Gives a popup time to appear; checked at once, its absence would prove nothing.
        gui_test::pump_for(0.2);
        CHECK(find_window_titled(caption) == nullptr);
    }
    SUBCASE("modal: a task that completes answers true") {
        scripted_task* task = new scripted_task;
        service_ptr<threaded_process::task> hold(task);
        task->release();
        CHECK(progress_service()->run_modal(task, threaded_process::option_progress_bar, nullptr, "Writing Tags"));
        // Shows that on_done was called, without which the next check would pass on the initial
        // value.
        CHECK(task->done);
        CHECK_FALSE(task->done_aborted);
    }
}
