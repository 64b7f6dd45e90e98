// The tag view before the library's first load: the stored items a model shows at once, and the timer that
// then loads the library and has the model rebuild from it.
#include "library/library_view_model.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <map>

#include "foundation/kpl/string.h"
#include "foundation/tasks/main_thread_queue.h"
#include "shell/app_state.h"
#include "library/library_manager.h"
#include "library/library_view_parts.h"
#include "library/stored_view_prefetch.h"
#include "library/stored_view_preview.h"
#include "shell/debug_log.h"

namespace {

// The models waiting for their finishing timer, by timer id (main thread only).
std::map<UINT_PTR, library_view_model*>& finish_timers() {
    static std::map<UINT_PTR, library_view_model*> timers;
    return timers;
}

// How long the window waits for the stored items before it paints without them: the kept copy's first screen
// is read in far less, its whole list or a read of a large database.dat then fills the view when it is done.
constexpr DWORD stored_items_wait_ms = 250;

}  // namespace

library_view_model::preview_answer library_view_parts::stored_items_before_load(int level, list_text_list& out,
                                                                                bool again) {
    using answer = library_view_model::preview_answer;
    if (media_library::is_loaded()) return answer::none;
    // Read on a worker: start-up's, started while the window was made, else one started now.
    stored_view_prefetch::start(level);
    switch (stored_view_prefetch::take(level, out, again ? 0 : stored_items_wait_ms)) {
    case stored_view_prefetch::answer::items: return answer::items;
    case stored_view_prefetch::answer::first: return answer::first;
    case stored_view_prefetch::answer::later: return answer::later;
    case stored_view_prefetch::answer::nothing:
    case stored_view_prefetch::answer::none: break;
    }
    return answer::none;
}

library_view_model::preview_function library_view_model::preview_source = nullptr;

int library_view_model::stored_level(const node_path& path) {
    const int target = static_cast<int>(std::min<size_t>(path.size(), 3));
    if (target > 2) return -1;
    // Every level above holds no choice: nothing at all, or a selection holding its summary item.
    for (int l = 0; l < target; ++l)
        if (!choice_of(l, path[l]).empty()) return -1;
    return target;
}

bool library_view_model::start_preview(const node_path& path, preview_function source) {
    if (!source) return false;
    const int target = stored_level(path);
    if (target < 0) return false;
    list_text_list items;
    const preview_answer answer = source(target, items, false);
    if (answer == preview_answer::none) return false;
    m_items.swap(items);
    m_level = target;
    m_preview = true;
    m_awaiting = answer == preview_answer::later || answer == preview_answer::first;
    m_preview_from = source;
    // Timers come after the thread's paints: the window shows these items before the library loads.
    m_finish_timer = SetTimer(nullptr, 0, 0, finish_timer);
    if (m_finish_timer) {
        try {
            finish_timers()[m_finish_timer] = this;
        } catch (...) {
            KillTimer(nullptr, m_finish_timer);
            m_finish_timer = 0;
        }
    }
    return true;
}

void library_view_model::stop_finish_timer() {
    if (!m_finish_timer) return;
    KillTimer(nullptr, m_finish_timer);
    finish_timers().erase(m_finish_timer);
    m_finish_timer = 0;
}

void CALLBACK library_view_model::finish_timer(HWND, UINT, UINT_PTR id, DWORD) {
    auto& timers = finish_timers();
    const auto found = timers.find(id);
    if (found == timers.end()) {
        KillTimer(nullptr, id);
        return;
    }
    library_view_model* view = found->second;
    if (view->m_awaiting) {
        // The stored items still being read: shown when they come, the library loaded after them.
        try {
            list_text_list items;
            switch (const preview_answer got = view->m_preview_from(view->m_level, items, true)) {
            case preview_answer::later: return;
            case preview_answer::first:  // the first screen's: awaiting the whole list still
            case preview_answer::items:
                view->m_awaiting = got == preview_answer::first;
                view->m_items.swap(items);
                view->m_host.on_items_changed();
                return;
            case preview_answer::none: view->m_awaiting = false; break;
            }
        } catch (...) {
            view->m_awaiting = false;
        }
    }
    // The program's library loads its stored state on a worker (started here, after the window's paints);
    // the timer comes again (every 10 ms or so) until it is done rather than the window waiting for it.
    if (view->m_library_ref) {
        if (!media_library::is_loaded()) library_manager::preload();
        if (library_manager::preload_running()) return;
    }
    try {
        view->finish_preview();
    } catch (const std::exception& e) {
        // Left showing the stored items; the next call that needs tracks tries the load again.
        kpl::utf8_string_pow2 line("Library view: the library could not be loaded (");
        line << e.what() << ")";
        debug_log(line.c_str());
    } catch (...) {
    }
}

void library_view_model::finish_preview() {
    if (m_switch) {
        // Something needs the levels now: built here, the worker's build abandoned.
        rebuild_all();
        return;
    }
    if (!m_preview) return;
    stop_finish_timer();
    const DWORD begin = GetTickCount();
    m_library->register_listener(this);  // loads the library
    m_registered = true;
    m_preview = false;
    m_awaiting = false;
    const DWORD loaded = GetTickCount();
    if (start_switch(begin, loaded)) {
        m_host.on_indexing_changed(m_library->is_indexing());
        return;
    }
    rebuild_all();
    m_host.on_indexing_changed(m_library->is_indexing());
    if (m_library_ref) log_switch(GetTickCount() - begin, loaded - begin, GetTickCount() - loaded, 0);
}

// The switch's worker: builds the level, then has the window thread take it while the model it is for still
// waits for this very build.
struct library_view_model::switch_work final : kpl::thread_work, std::enable_shared_from_this<switch_work> {
    std::unique_ptr<level_build> build;
    std::shared_ptr<library_view_model*> target;
    volatile LONG stop = 0;
    DWORD window_ms = 0, load_ms = 0;  // the window thread's time before the worker started, and the load's
    DWORD worker_ms = 0;
    bool after_change = false;  // a rebuild after a library change, not the switch after the load
    DWORD started = 0;          // tick count at the worker's start

    class answer final : public service_counted<main_thread_callback> {
    public:
        explicit answer(std::shared_ptr<switch_work> work) : m_work(std::move(work)) {}
        void run() override {
            try {
                library_view_model* model = *m_work->target;
                if (model && model->m_switch == m_work) model->finish_switch();
            } catch (...) {
            }
        }

    private:
        std::shared_ptr<switch_work> m_work;
    };

    void run() override {
        const DWORD begin = GetTickCount();
        if (!build->run(&stop)) {
            // Abandoned: at the program's end, the part made and the library's list are left to the process
            // end rather than freed one by one.
            if (app_state.shutting_down) static_cast<void>(build.release());
            return;
        }
        // The library's list goes here rather than on the window thread (the levels hold their own).
        kpl::list_remove_all(build->tracks);
        worker_ms = GetTickCount() - begin;
        service_ptr<main_thread_callback> call;
        call.assign(new answer(shared_from_this()));
        call->release();  // the creation's reference: `call` holds the one left
        main_thread_queue::post(call.get());
    }
};

namespace {

// What a taken build replaced (the level's old map, items and album lines: a million blocks in a large
// library), freed on a thread of its own rather than on the window thread.
struct discarded_level final : kpl::thread_work {
    std::shared_ptr<void> held;
    void run() override { held.reset(); }
};

// A running rebuild after a change younger than this is abandoned for a new one when another change comes;
// an older one is taken when done and followed by another, so that a stream of changes cannot keep the view
// from ever showing them.
constexpr DWORD restart_within_ms = 250;

}  // namespace

bool library_view_model::changes_on_worker = false;

bool library_view_model::start_switch(DWORD began, DWORD loaded, bool after_change) {
    if ((!m_library_ref && !(after_change && changes_on_worker)) || m_level > 2) return false;
    for (int l = 0; l < m_level; ++l)
        if (!m_choices[l].empty()) return false;
    const std::shared_ptr<switch_work> work = std::make_shared<switch_work>();
    work->after_change = after_change;
    work->build = prepare_build(m_level, true);
    work->target = target();
    work->load_ms = loaded - began;
    work->started = GetTickCount();
    work->window_ms = work->started - began;
    try {
        m_switch_thread.start(work);
    } catch (const kpl::thread::exception_creation&) {
        return false;
    }
    m_switch = work;
    return true;
}

void library_view_model::finish_switch() {
    const DWORD begin = GetTickCount();
    std::shared_ptr<switch_work> work;
    work.swap(m_switch);
    list_text_list before;
    before.swap(m_items);
    for (int l = 0; l < m_level; ++l) m_maps[l].clear();
    take_build(*work->build);
    // The build now holds what it replaced: freed on a thread of its own (the window thread would spend
    // seconds on it at a million tracks), or left to the process end.
    work->build->items.swap(before);
    if (m_items != work->build->items) m_host.on_items_changed();
    discard(std::move(work->build));
    const DWORD taken = GetTickCount() - begin;
    if (work->after_change)
        log_change(work->window_ms + taken, work->worker_ms);
    else
        log_switch(work->window_ms + taken, work->load_ms, work->window_ms - work->load_ms + taken, work->worker_ms);
    if (m_build_again) {
        // Changes came while this build ran: another over the library as it is now.
        m_build_again = false;
        const DWORD again = GetTickCount();
        if (!start_switch(again, again, true)) rebuild_all();
    }
}

void library_view_model::drop_switch() {
    m_build_again = false;
    if (!m_switch) return;
    InterlockedExchange(&m_switch->stop, 1);
    m_switch.reset();
}

void library_view_model::library_changed() {
    if (m_switch && m_switch->after_change && GetTickCount() - m_switch->started >= restart_within_ms) {
        m_build_again = true;
        return;
    }
    const DWORD begin = GetTickCount();
    drop_switch();
    if (!start_switch(begin, begin, true)) rebuild_all();
}

void library_view_model::discard(std::unique_ptr<level_build> build) {
    if (!build) return;
    if (app_state.shutting_down) {
        static_cast<void>(build.release());
        return;
    }
    std::shared_ptr<discarded_level> work = std::make_shared<discarded_level>();
    work->held = std::shared_ptr<level_build>(std::move(build));
    try {
        kpl::leavable_thread thread;
        thread.start(work, THREAD_PRIORITY_BELOW_NORMAL);
    } catch (const kpl::thread::exception_creation&) {
        // No thread: freed here.
    }
}

void library_view_model::log_change(DWORD window_ms, DWORD worker_ms) {
    // For whoever times the window's answers after a change of the library ("Library view rebuilt after a
    // library change: 40 ms on the window thread, built on a worker in 2400 ms").
    kpl::utf8_string_pow2 line("Library view rebuilt after a library change: ");
    line << static_cast<uint32_t>(window_ms) << " ms on the window thread, built on a worker in "
         << static_cast<uint32_t>(worker_ms) << " ms";
    debug_log(line.c_str());
}

void library_view_model::log_switch(DWORD window_ms, DWORD load_ms, DWORD rebuild_ms, DWORD worker_ms) {
    // For whoever times the window's answers after the load ("Library view switched to the loaded library:
    // 400 ms on the window thread (the load 300 ms, the rebuild 100 ms), built on a worker in 900 ms").
    kpl::utf8_string_pow2 line("Library view switched to the loaded library: ");
    line << static_cast<uint32_t>(window_ms) << " ms on the window thread (the load " << static_cast<uint32_t>(load_ms)
         << " ms, the rebuild " << static_cast<uint32_t>(rebuild_ms) << " ms)";
    if (worker_ms) line << ", built on a worker in " << static_cast<uint32_t>(worker_ms) << " ms";
    debug_log(line.c_str());
}
