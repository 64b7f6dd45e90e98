// The main window's browsing (ui/main_window_object.h): the view shown, moves between places, the history
// of Back and Forward, the refresh of the list from the view, the caption and navigation lines, and what the
// view reports.
#include "ui/main_window_object.h"

#include <utility>

#include "foundation/kpl/exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/syslink.h"
#include "library/folder_tree_node.h"
#include "library/folder_view_node.h"
#include "library/library_manager.h"
#include "library/library_view_model.h"
#include "library/media_library.h"
#include "metadata/show_in_explorer.h"
#include "playback/play_order.h"
#include "playback/playback_controller.h"
#include "resources/resource_ids.h"
#include "shell/debug_log.h"
#include "ui/main_window_shared.h"
#include "ui/navigation_line.h"
#include "ui/navigation_state.h"
#include "ui/open_locations.h"
#include "foundation/tasks/worker_call.h"
#include "ui/play_selection.h"

using namespace main_window_shared;

namespace {

std::wstring window_text(HWND window) {
    int n = GetWindowTextLengthW(window);
    std::wstring out(static_cast<size_t>(n) + 1, L'\0');
    int got = GetWindowTextW(window, &out[0], n + 1);
    out.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Views, refresh and history

void main_window_object::switch_view(const view_path& where) {
    if (m_view && m_view->kind() == where.kind) {
        m_view->set_path(where.path);
        return;
    }
    if (where.kind < 0 || where.kind > 2) kpl::crash();
    // The new view is made before the old one goes: a place that cannot be shown leaves the old view as it
    // was. The indexing notice belongs to the view shown; the new one reports its own.
    const bool indexing = m_indexing;
    if (m_window != nullptr) {
        m_indexing = false;
        show_indexing_notice();
    }
    std::unique_ptr<library_node> made;
    LARGE_INTEGER begin = {}, end = {}, frequency = {};
    QueryPerformanceCounter(&begin);
    try {
        switch (where.kind) {
        case 0:
            made.reset(new library_view_model(*this, where.path));
            break;
        case 1:
            made.reset(new folder_tree_node(*this, where.path));
            break;
        default:
            made.reset(new folder_view_node(where.path));
            break;
        }
    } catch (...) {
        if (m_window != nullptr) on_indexing_changed(indexing);
        throw;
    }
    std::unique_ptr<library_node> old = std::move(m_view);
    m_view = std::move(made);
    // A view still reading its place keeps the one before it aside, to go back to should the place be gone. A
    // view that is itself still reading is not kept: it would answer while another is shown.
    if (!m_view->moving()) {
        m_move.view_before.reset();
        m_move.view_made = false;
    } else {
        m_move.view_made = true;
        if (!m_move.view_before && old && !old->moving()) {
            m_move.view_before = std::move(old);
            m_move.indexing_before = indexing;
        }
    }
    old.reset();
    // The view's making, the library's first load included ("View made: 48 ms"), for start-up timing.
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    kpl::utf8_string_pow2 line("View made: ");
    line << static_cast<uint32_t>(frequency.QuadPart ? (end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart : 0)
         << " ms";
    debug_log(line.c_str());
}

bool main_window_object::move_view(const std::function<void()>& move, std::vector<std::string>* reasons) {
    try {
        move();
        return true;
    } catch (const std::exception& e) {
        if (reasons == nullptr) {
            show_browse_error(e.what());
        } else {
            log_browse_error(e.what());
            reasons->push_back(e.what());
        }
        return false;
    }
}

void main_window_object::log_browse_error(const char* text) {
    kpl::utf8_string_pow2 line("Main window cannot show: ");
    line << text;
    debug_log(line.c_str());
}

void main_window_object::show_browse_error(const char* text) {
    log_browse_error(text);
    try {
        popup_information_error(text);
    } catch (const std::exception&) {
        // No notice service (a test without the shell): the debugger line is all there is.
    }
}

void main_window_object::refresh(const std::vector<std::wstring>& selected, const std::vector<std::wstring>& focused,
                                 const POINT* scroll) {
    view_path here;
    here.kind = m_view->kind();
    m_view->get_path(here.path);
    update_history_buttons();

    m_playing_row = -1;
    m_items.clear();
    m_items.reserve(m_view->items().count());
    for (const list_text& each : m_view->items()) m_items.push_back(each);
    bool leaf = m_view->is_leaf_level();
    if (leaf) {
        kpl::rc_ptr<track_handle> playing;
        if (controller().get_now_playing(playing)) {
            for (size_t i = 0; i < m_items.size(); ++i) {
                if (!m_view->is_summary_item(m_items[i]) && m_view->item_contains_track(m_items[i], playing.get())) {
                    m_playing_row = static_cast<int>(i);
                    break;
                }
            }
        }
    }

    // The picture is looked for and read on a worker: its folder may be on a share that stopped answering. A
    // picture shown for the same names stays (the rows of its view changed).
    std::vector<std::wstring> candidates;
    if (leaf && m_items.size() <= 100 && color_scheme::album_pictures()) m_view->picture_candidates(candidates);
    if (candidates.empty() || candidates != m_picture_candidates || !m_picture.has_picture()) {
        m_picture.drop();
        m_picture_fetch.start(candidates, [this](HGLOBAL bytes) { picture_arrived(bytes); });
        m_picture_candidates = candidates;
    }

    m_list.reset();

    // The remembered rows found again by their texts, compared in place; with none remembered no row is read.
    auto among = [](const std::vector<std::wstring>& texts, const list_text& item) {
        for (const std::wstring& each : texts)
            if (each == item.text()) return true;
        return false;
    };
    uint32_t first_selected = item_list::none;
    for (uint32_t i = 0; !selected.empty() && i < m_items.size(); ++i) {
        if (among(selected, m_items[i])) {
            m_list.set_selected(i, true);
            if (first_selected == item_list::none) first_selected = i;
        }
    }
    for (uint32_t i = 0; !focused.empty() && i < m_items.size(); ++i) {
        if (among(focused, m_items[i])) {
            m_list.set_caret(i);
            m_list.ensure_visible(i);
            break;
        }
    }
    if (scroll != nullptr) m_list.set_scroll(scroll->x, scroll->y);
    if (first_selected != item_list::none)
        m_list.ensure_visible(first_selected);
    else if (!m_items.empty() && scroll == nullptr)
        m_list.ensure_visible(0);
    InvalidateRect(m_list.window(), nullptr, TRUE);

    navigation_text title;
    m_view->get_title(title);
    set_link_line(IDC_MAIN_CAPTION, title.markup(), title.targets());
    update_navigation_line(here);
    update_play_button();
    cfg_navigation_state.set(here);
    // What is shown, for whoever watches the debugger output (the window tests read it).
    kpl::utf8_string_pow2 line("Main window shows: ");
    line << title.markup().c_str() << " (" << static_cast<uint32_t>(m_items.size()) << " rows)";
    debug_log(line.c_str());
}

void main_window_object::picture_arrived(HGLOBAL bytes) {
    if (!m_picture.load_memory(bytes)) return;
    m_list.panel_changed();
    debug_log("Main window shows the picture");
}

void main_window_object::refresh_keep_selection() {
    POINT scroll = {m_list.current_layout().scroll_x, m_list.current_layout().scroll_y};
    refresh(selected_texts(), focused_texts(), &scroll);
}

void main_window_object::save_history() {
    // A new move: what waited for an earlier one's place is over once that place was shown.
    if (!m_view || !m_view->moving()) m_move = pending_move();
    key_list selected, focused;
    for (const std::wstring& each : selected_texts()) selected.append(list_text(each));
    for (const std::wstring& each : focused_texts()) focused.append(list_text(each));
    m_history.save(selected, focused, m_list.current_layout().scroll_x, m_list.current_layout().scroll_y);
}

void main_window_object::push_history() {
    view_path here;
    here.kind = m_view->kind();
    m_view->get_path(here.path);
    m_history.push(here);
}

bool main_window_object::show_history_entry(std::vector<std::string>* reasons) {
    const history_entry* entry = m_history.current();
    const view_path where{entry->kind, entry->location};
    if (!move_view([&] { switch_view(where); }, reasons)) return false;
    refresh_from_history();
    return true;
}

void main_window_object::refresh_from_history() {
    const history_entry* entry = m_history.current();
    std::vector<std::wstring> selected, focused;
    POINT scroll = {0, 0};
    if (entry != nullptr) {
        for (const list_text& each : entry->selected) selected.push_back(each.text());
        for (const list_text& each : entry->focused) focused.push_back(each.text());
        scroll = {entry->scroll_x, entry->scroll_y};
    }
    refresh(selected, focused, &scroll);
}

void main_window_object::note_move(bool history_step, bool backward, const std::vector<std::wstring>& selected,
                                   bool then_play, bool then_select_playing) {
    if (!m_view->moving()) {
        m_move = pending_move();
        return;
    }
    m_move.active = true;
    if (!history_step) ++m_move.pushed;
    m_move.history_step = history_step;
    m_move.backward = backward;
    m_move.selected = selected;
    m_move.then_play = then_play;
    m_move.then_select_playing = then_select_playing;
}

void main_window_object::show_passed_over(const std::vector<std::string>& reasons) {
    if (reasons.empty()) return;
    std::string text;
    for (const std::string& reason : reasons) {
        if (!text.empty()) text += "\r\n";
        text += reason;
    }
    try {
        popup_information_error(text.c_str());
    } catch (const std::exception&) {
    }
}

void main_window_object::history_back() { history_step(true); }

void main_window_object::history_forward() { history_step(false); }

void main_window_object::history_step(bool backward) {
    if (backward ? !m_history.can_back() : !m_history.can_forward()) {
        MessageBeep(0);
        return;
    }
    save_history();
    if (backward)
        m_history.back();
    else
        m_history.forward();
    // A place that cannot be shown leaves the history, and the next one is tried. With none left that way,
    // the entry shown before is current again and the view stays as it was. One press gives one notice,
    // naming every place passed over, one per line.
    std::vector<std::string> reasons;
    while (!show_history_entry(&reasons)) {
        if (!m_history.drop_current(backward)) break;
    }
    update_history_buttons();
    // A folder still being read: its own failure joins the notice when it comes.
    note_move(true, backward);
    if (m_move.active) {
        m_move.reasons = std::move(reasons);
        return;
    }
    show_passed_over(reasons);
}

bool main_window_object::navigate(const view_path& where) {
    save_history();
    if (!move_view([&] { switch_view(where); })) return false;
    push_history();
    refresh({}, {}, nullptr);
    note_move(false, false);
    SetFocus(m_list.window());
    return true;
}

bool main_window_object::go_deeper() {
    key_list keys = selected_keys();
    if (keys.empty() || !m_view->can_open(keys)) return false;
    save_history();
    view_path elsewhere;
    const bool redirected = keys.count() == 1 && m_view->redirect(elsewhere, keys.front());
    // A folder that cannot be opened is still handled here: its notice is shown, nothing plays.
    if (!move_view([&] {
            if (redirected)
                switch_view(elsewhere);
            else
                m_view->open(keys);
        }))
        return true;
    push_history();
    refresh({}, {}, nullptr);
    note_move(false, false);
    return true;
}

void main_window_object::go_up() {
    if (!m_view->can_go_up()) {
        MessageBeep(0);
        return;
    }
    key_list here = m_view->selection_to_here();
    save_history();
    if (!move_view([&] { m_view->go_up(); })) return;
    push_history();
    std::vector<std::wstring> texts;
    for (const list_text& each : here) texts.push_back(each.text());
    std::vector<std::wstring> focused;
    if (!texts.empty()) focused.push_back(texts.front());
    refresh(texts, focused, nullptr);
    note_move(false, false, texts);
}

void main_window_object::play(int mode) {
    crypt_random_source random;
    play_list list;
    if (!make_play_list(*m_view, selected_keys(), mode, random, list)) {
        MessageBeep(0);
        return;
    }
    m_playing_view_kind = m_view->kind();
    start_play_list(list, play_order(), controller());
}

bool main_window_object::select_playing_row() {
    if (!m_view->is_leaf_level()) return false;
    kpl::rc_ptr<track_handle> playing;
    if (!controller().get_now_playing(playing)) return false;
    for (uint32_t i = 0; i < m_items.size(); ++i) {
        if (m_view->is_summary_item(m_items[i])) continue;
        key_list one;
        one.append(m_items[i]);
        track_list tracks;
        m_view->get_tracks_of(one, tracks);
        if (tracks.count() == 1 && tracks.get_item(0).get() == playing.get()) {
            m_list.select_only(i);
            SetFocus(m_list.window());
            return true;
        }
    }
    return false;
}

void main_window_object::find_playing_row() {
    kpl::rc_ptr<track_handle> playing;
    bool has = controller().get_now_playing(playing);
    if (m_playing_row >= 0 && has && static_cast<size_t>(m_playing_row) < m_items.size() &&
        m_view->item_contains_track(m_items[m_playing_row], playing.get()))
        return;
    repaint_row(m_playing_row);
    m_playing_row = -1;
    if (!has || !m_view->is_leaf_level()) return;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_view->item_contains_track(m_items[i], playing.get())) {
            m_playing_row = static_cast<int>(i);
            repaint_row(m_playing_row);
            return;
        }
    }
}

bool main_window_object::go_to_playing_track() {
    if (select_playing_row()) return true;
    kpl::rc_ptr<track_handle> playing;
    if (!controller().get_now_playing(playing)) return false;
    service_ptr<media_library> library;
    service_class::get_single(library);
    view_path where;
    if (m_has_now_playing_location && library->contains(playing)) {
        where.kind = 0;
        where.path = m_now_playing_location.to_path();
    } else if (!playing_track_folder(playing->get_location().get_path(), where)) {
        return false;
    }
    if (!navigate(where)) return false;
    if (m_move.active) {
        m_move.then_select_playing = true;  // once its rows are read
        return true;
    }
    return select_playing_row();
}

bool main_window_object::open_folder(const std::wstring& path, const std::vector<std::wstring>& names) {
    save_history();
    view_path where;
    where.kind = 1;
    for (const std::wstring& component : navigation_state::folder_components(path)) {
        key_list level;
        level.append(list_text(component));
        where.path.push_back(level);
    }
    if (!move_view([&] { switch_view(where); })) return false;
    push_history();
    refresh(names, names.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{names.front()}, nullptr);
    note_move(false, false, names);
    SetFocus(m_list.window());
    return true;
}

void main_window_object::open_locations(const std::vector<std::wstring>& locations, bool play_them) {
    if (locations.empty()) return;
    if (locations.size() > 1) {
        open_planned(plan_open_locations(locations, nullptr), play_them);  // asks the disk nothing
        return;
    }
    // Whether the one location is a folder is asked on a worker (a share may keep the call for seconds); the
    // window opens it once the answer comes, if the window is still there.
    struct asked {
        std::vector<std::wstring> locations;
        open_plan plan;
    };
    auto one = std::make_shared<asked>();
    one->locations = locations;
    worker_call::start([one] { one->plan = plan_open_locations(one->locations, &path_is_directory); },
                       [one, play_them] {
                           main_window_object* window = instance();
                           if (window != nullptr && window->m_window != nullptr) window->open_planned(one->plan, play_them);
                       });
}

void main_window_object::open_planned(const open_plan& plan, bool play_them) {
    if (plan.directory_only) {
        open_folder(plan.folder, {});
        return;
    }
    if (!open_folder(plan.folder, plan.names)) return;
    if (!play_them) return;
    if (m_move.active) {
        m_move.then_play = true;  // once the folder is read
        return;
    }
    play_shown_locations();
}

void main_window_object::play_shown_locations() {
    if (!m_view->can_play()) return;
    if (!selected_keys().empty() || m_view->has_items()) play(0);
}

// ---------------------------------------------------------------------------------------------------------
// What the view reports

void main_window_object::on_items_changed() {
    if (m_window == nullptr || m_list.window() == nullptr) return;
    if (!m_move.active || m_view->moving()) {
        refresh_keep_selection();
        return;
    }
    // The place a move showed at once is read: what waited for it follows.
    pending_move move = std::move(m_move);
    m_move = pending_move();
    if (move.history_step)
        refresh_from_history();
    else
        refresh(move.selected,
                move.selected.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{move.selected.front()},
                nullptr);
    show_passed_over(move.reasons);
    if (move.then_select_playing) select_playing_row();
    if (move.then_play) play_shown_locations();
}

void main_window_object::on_move_failed(const char* reason) {
    // The view went back to where it stood before the move; the window follows it: the view of another kind
    // made for the move gives way to the one before, and the history and the stored place are as they were.
    const std::string text = reason != nullptr ? reason : "";
    pending_move move = std::move(m_move);
    m_move = pending_move();
    std::unique_ptr<library_node> failed;  // let go last: it may be the caller
    const bool nowhere = move.view_made && !move.view_before;
    if (move.view_made) {
        failed = std::move(m_view);
        if (move.view_before) {
            m_view = std::move(move.view_before);
            if (m_window != nullptr) on_indexing_changed(move.indexing_before);
        } else {
            // Nothing to go back to (the place stored at the last exit): this start and the next ones open the
            // default place instead.
            if (move.first_view) {
                kpl::utf8_string_pow2 line("Main window cannot show the stored place: ");
                line << text.c_str();
                debug_log(line.c_str());
            }
            cfg_navigation_state.set(navigation_state::default_location());
            switch_view(cfg_navigation_state.get());
        }
    }
    if (m_window == nullptr || m_list.window() == nullptr) {
        // init_dialog starts from the view's place and tells the reason once the window stands.
        log_browse_error(text.c_str());
        m_start_notice = text;
        return;
    }
    if (move.history_step && !nowhere) {
        std::vector<std::string> reasons = std::move(move.reasons);
        log_browse_error(text.c_str());
        reasons.push_back(text);
        // The entry leaves the history and the next one that way is tried, as for a place gone at once.
        bool shown = false;
        while (!shown && m_history.drop_current(move.backward)) shown = show_history_entry(&reasons);
        update_history_buttons();
        if (shown) {
            note_move(true, move.backward);
            if (m_move.active) {
                m_move.reasons = std::move(reasons);
                return;
            }
        } else {
            refresh_from_history();
        }
        show_passed_over(reasons);
        return;
    }
    // The entries the moves pushed go, down to the view's place: a folder view gone back to the place of an
    // earlier move still being read keeps that move's entry, and what is left of the move waits for its answer.
    view_path here;
    here.kind = m_view->kind();
    m_view->get_path(here.path);
    size_t dropped = 0;
    for (; dropped < move.pushed; ++dropped) {
        const history_entry* current = m_history.current();
        if (current != nullptr && view_path{current->kind, current->location} == here) break;
        m_history.drop_current(true);
    }
    if (m_view->moving() && dropped < move.pushed) {
        m_move.active = true;
        m_move.pushed = move.pushed - dropped;
    }
    // The entry current now stands for the view's place (the default place when there was nothing to go back to).
    const history_entry* entry = m_history.current();
    if (entry == nullptr || !(view_path{entry->kind, entry->location} == here)) m_history.replace_current(here);
    refresh_from_history();
    show_browse_error(text.c_str());
}

void main_window_object::on_place_gone(const char* reason) {
    // The view stands on the nearest place that exists already: the history's entry and the list follow it,
    // and the reason is told as for a place that cannot be opened.
    if (m_window == nullptr || m_list.window() == nullptr) return;  // init_dialog starts from the view's place
    view_path here;
    here.kind = m_view->kind();
    m_view->get_path(here.path);
    m_history.replace_current(here);
    refresh({}, {}, nullptr);
    if (reason != nullptr && *reason) show_browse_error(reason);
}

void main_window_object::on_place_gone_reason(const char* reason) {
    if (m_window != nullptr && reason != nullptr && *reason) show_browse_error(reason);
}

void main_window_object::on_indexing_changed(bool indexing) {
    m_indexing = indexing;
    show_indexing_notice();
}

void main_window_object::show_indexing_notice() {
    if (m_window == nullptr) return;
    HWND notice = GetDlgItem(m_window, IDC_MAIN_INDEXING);
    if (notice == nullptr) return;
    // Compared with what the control shows, not with what was last asked of it: the two never part.
    const bool shown = (GetWindowLongW(notice, GWL_STYLE) & WS_VISIBLE) != 0;
    if (m_indexing) {
        if (!shown) ShowWindow(notice, SW_SHOW);
        // Above the list, which was made after it and would paint over it.
        SetWindowPos(notice, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (shown) {
        ShowWindow(notice, SW_HIDE);
    }
    if (shown != m_indexing)
        debug_log(m_indexing ? "Main window indexing notice: shown" : "Main window indexing notice: hidden");
}

// ---------------------------------------------------------------------------------------------------------
// The lines

void main_window_object::set_link_line(int id, const std::string& markup, const std::vector<view_path>& targets) {
    m_links.set(id, targets);
    HWND line = GetDlgItem(m_window, id);
    if (line == nullptr) return;
    std::wstring text = syslink_window_text(markup);
    if (window_text(line) != text) {
        SetWindowTextW(line, text.c_str());
        // An emptied link control keeps its old picture under Wine until something repaints it.
        InvalidateRect(line, nullptr, TRUE);
    }
}

void main_window_object::open_link(int id, int index) {
    if (index < 0) return;
    const view_path* target = m_links.find(id, static_cast<size_t>(index));
    if (target == nullptr) return;
    view_path copy = *target;
    navigate(copy);
}

void main_window_object::update_navigation_line(const view_path& here) {
    navigation_text line;
    build_navigation_line(line, here, library_manager::effective_list());
    set_link_line(IDC_MAIN_NAVIGATION, line.markup(), line.targets());
}
