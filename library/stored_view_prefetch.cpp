// The first view's stored items read on a worker.
#include "library/stored_view_prefetch.h"

#include <memory>

#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/leavable_thread.h"
#include "library/library_view_model.h"
#include "library/stored_view_copy.h"
#include "library/stored_view_preview.h"

namespace {

// What the worker reads, shared by the worker and the main thread: a worker the drop leaves keeps it until it
// ends.
class prefetch_worker final : public kpl::thread_work {
public:
    prefetch_worker(int level, stored_view_place place) : level(level), place(std::move(place)) {}

    const int level;
    const stored_view_place place;
    kpl::waitable_flag stop;
    // The first screen's items from the kept copy: set once the worker is done with them (then read by the
    // main thread alone), and taken at most once.
    kpl::waitable_flag first_ready;
    list_text_list first;
    bool first_taken = false;
    // Read once the thread has ended.
    list_text_list items;
    bool found = false;

    void run() override {
        try {
            // A window's first screen from the copy's start, then the whole list.
            bool whole = false;
            if (stored_view_copy::read_first(place, level, first, whole)) {
                if (whole) {
                    items.swap(first);
                    found = true;
                    return;
                }
                first_ready.set();
            }
            if (stop.is_set()) return;
            found = stored_view_copy::read(place, level, items);
            if (found) return;
            stored_file_stamp stamp;
            found = stored_view_items(level, place, items, stop, &stamp);
            if (found && !stop.is_set()) stored_view_copy::write(place, level, stamp, items);
        } catch (...) {
            found = false;
            items.clear();
        }
    }
};

// How long the drop waits for a stopped worker: one between its steps ends at once; one inside a step that
// does not look at its stop (a list of a million records sorted or let go of) is left to end on its own
// rather than holding the library's unload, the program's exit among them, for a second or more.
constexpr DWORD drop_wait_ms = 250;

struct prefetch_thread {
    std::shared_ptr<prefetch_worker> work;
    kpl::leavable_thread thread;
};
std::unique_ptr<prefetch_thread> g_worker;  // main thread only

}  // namespace

namespace stored_view_prefetch {

void start(int level) {
    if (g_worker) return;
    try {
        std::unique_ptr<prefetch_thread> worker(new prefetch_thread);
        worker->work = std::make_shared<prefetch_worker>(level, stored_view_place_now());
        worker->thread.start(worker->work);
        g_worker = std::move(worker);
    } catch (...) {
        // No worker: the view reads its items itself.
    }
}

void start_for_first_view() {
    try {
        service_iterator it(first_view_source::class_guid);
        service_ref each;
        if (!it.next(each)) return;
        node_path path;
        if (!each.as<first_view_source>()->tag_view_path(path)) return;
        const int level = library_view_model::stored_level(path);
        if (level >= 0) start(level);
    } catch (...) {
    }
}

answer take(int level, list_text_list& out, DWORD wait_ms) {
    out.clear();
    if (!g_worker) return answer::none;
    if (g_worker->thread.is_started()) {
        prefetch_worker& worker = *g_worker->work;
        const HANDLE ends[] = {g_worker->thread.handle(), worker.first_ready.get_event()};
        const DWORD waited = WaitForMultipleObjects(worker.first_taken ? 1 : 2, ends, FALSE, wait_ms);
        if (waited == WAIT_OBJECT_0 + 1) {
            worker.first_taken = true;
            try {
                if (worker.level != level || !(worker.place == stored_view_place_now())) return answer::later;
            } catch (...) {
                return answer::later;
            }
            out.swap(worker.first);
            return answer::first;
        }
        if (waited == WAIT_TIMEOUT) return answer::later;
    }
    std::unique_ptr<prefetch_thread> taken = std::move(g_worker);
    taken->thread.wait_within(INFINITE);
    const std::shared_ptr<prefetch_worker> worker = taken->work;
    try {
        if (worker->level != level || !(worker->place == stored_view_place_now())) return answer::none;
    } catch (...) {
        return answer::none;
    }
    if (!worker->found) return answer::nothing;
    out.swap(worker->items);
    return answer::items;
}

void drop() {
    if (!g_worker) return;
    std::unique_ptr<prefetch_thread> dropped = std::move(g_worker);
    dropped->work->stop.set();
    dropped->thread.wait_within(drop_wait_ms);
}

}  // namespace stored_view_prefetch
