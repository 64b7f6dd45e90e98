// The tag view before the library's first load: the stored items a model shows at once, and the timer that
// then loads the library and has the model rebuild from it.
#include "library/library_view_model.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <map>

#include "foundation/kpl/string.h"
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
    if (!m_preview) return;
    stop_finish_timer();
    m_library->register_listener(this);  // loads the library
    m_registered = true;
    m_preview = false;
    m_awaiting = false;
    rebuild_all();
    m_host.on_indexing_changed(m_library->is_indexing());
}
