// The first view's stored items read on a worker.
#include "library/stored_view_prefetch.h"

#include <memory>

#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/tasks/thread.h"
#include "library/library_view_model.h"
#include "library/stored_view_copy.h"
#include "library/stored_view_preview.h"

namespace {

class prefetch_worker final : public kpl::thread {
public:
    prefetch_worker(int level, stored_view_place place) : level(level), place(std::move(place)) {}
    ~prefetch_worker() override {
        stop.set();
        wait_and_close();
    }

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

private:
    void body() override {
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

std::unique_ptr<prefetch_worker> g_worker;  // main thread only

}  // namespace

namespace stored_view_prefetch {

void start(int level) {
    if (g_worker) return;
    try {
        std::unique_ptr<prefetch_worker> worker(new prefetch_worker(level, stored_view_place_now()));
        worker->start();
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
    if (g_worker->is_started()) {
        prefetch_worker& worker = *g_worker;
        const HANDLE ends[] = {worker.handle(), worker.first_ready.get_event()};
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
    std::unique_ptr<prefetch_worker> worker = std::move(g_worker);
    worker->wait_and_close();
    try {
        if (worker->level != level || !(worker->place == stored_view_place_now())) return answer::none;
    } catch (...) {
        return answer::none;
    }
    if (!worker->found) return answer::nothing;
    out.swap(worker->items);
    return answer::items;
}

void drop() { g_worker.reset(); }

}  // namespace stored_view_prefetch
