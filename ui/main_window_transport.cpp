// The main window's transport (ui/main_window_object.h): the buttons' commands, their enabled states, the
// held Rewind / Fast Forward seeking, the now-playing lines and what playback reports.
#include "ui/main_window_object.h"

#include "playback/play_order.h"
#include "playback/playback_controller.h"
#include "resources/resource_ids.h"
#include "shell/debug_log.h"
#include "ui/main_window_rules.h"
#include "ui/main_window_shared.h"
#include "ui/volume_scale.h"
#include "ui/xbutton.h"

using namespace main_window_shared;

// Turns button notifications into player actions and keeps the transport controls and now-playing
// lines in step with playback. Input arrives in handle_command, which deals with focus, press and
// release notifications before plain clicks and passes the work on, for example to the controller,
// the play order or the view history. Changes come back through the playback callbacks, which
// refresh texts and enabled states only while m_window is set. A held Rewind or Fast Forward is
// tracked from press to final click through m_held_button, m_seeking and m_seek_step.
void main_window_object::handle_command(int id, int code) {
    if (code == xbutton::code_focus) {
        // The cue is turned on only while m_key_navigation is set, so a focus change outside
        // keyboard navigation draws none; move_focus sets that flag for a moment to carry the cue
        // along.
        if (m_key_navigation) {
            m_show_focus_cues = true;
            InvalidateRect(GetDlgItem(m_window, id), nullptr, TRUE);
        }
        return;
    }
    if (code == xbutton::code_unfocus) {
        if (m_show_focus_cues) {
            m_show_focus_cues = false;
            InvalidateRect(GetDlgItem(m_window, id), nullptr, TRUE);
        }
        return;
    }
    if ((id == IDC_MAIN_REWIND || id == IDC_MAIN_FAST_FORWARD) && code == xbutton::code_pressed) {
        m_held_button = id;
        // A new hold starts with no seek done, so a release before the first timer tick, 500 ms
        // away, still counts as a plain click in the switch below.
        m_seeking = false;
        SetTimer(m_window, k_seek_timer, 500, nullptr);
        return;
    }
    if ((id == IDC_MAIN_REWIND || id == IDC_MAIN_FAST_FORWARD) && code == xbutton::code_released) {
        KillTimer(m_window, k_seek_timer);
        return;
    }
    if (id == IDC_MAIN_FULLSCREEN && code == 1) {  // F11
        // The F11 path asks the window style for the present mode and sets the button's check
        // itself, while a click on the button takes the wanted mode from its check state.
        bool wanted = main_window_rules::is_windowed(static_cast<uint32_t>(GetWindowLongW(m_window, GWL_STYLE)));
        SendDlgItemMessageW(m_window, IDC_MAIN_FULLSCREEN, BM_SETCHECK, wanted ? BST_CHECKED : 0, 0);
        m_full_screen.toggle_full_screen(wanted);
        return;
    }
    if (code != 0) return;
    switch (id) {
    case IDC_MAIN_BACK:
        history_back();
        break;
    case IDC_MAIN_FORWARD:
        history_forward();
        break;
    case IDC_MAIN_PLAY:
        play(0);
        break;
    case IDC_MAIN_MENU: {
        HWND button = GetDlgItem(m_window, IDC_MAIN_MENU);
        RECT rect;
        GetWindowRect(button, &rect);
        SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
        show_main_menu({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
        SendMessageW(button, BM_SETCHECK, 0, 0);
        break;
    }
    case IDC_MAIN_PAUSE:
        if (controller().is_playing())
            controller().set_paused(!controller().is_paused());
        else
            controller().start(1, false);
        break;
    case IDC_MAIN_VOLUME: {
        HWND button = GetDlgItem(m_window, IDC_MAIN_VOLUME);
        RECT rect;
        GetWindowRect(button, &rect);
        SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
        volume_popup::run(m_window, {(rect.left + rect.right) / 2, rect.bottom}, *this, &listener_registry());
        SendMessageW(button, BM_SETCHECK, 0, 0);
        break;
    }
    case IDC_MAIN_FULLSCREEN:
        m_full_screen.toggle_full_screen(SendDlgItemMessageW(m_window, IDC_MAIN_FULLSCREEN, BM_GETCHECK, 0, 0) == BST_CHECKED);
        break;
    case IDC_MAIN_REPEAT:
        play_order().set_repeat(SendDlgItemMessageW(m_window, IDC_MAIN_REPEAT, BM_GETCHECK, 0, 0) == BST_CHECKED);
        break;
    case IDOK:
        if (!go_deeper()) play(0);
        break;
    case IDCANCEL:
        m_full_screen.leave_full_screen();
        break;
    case IDC_MAIN_REWIND:
        // seek_tick sets m_seeking once it has moved the position, and then the click that ends
        // the hold must not change the track as well. A hold of 300 ms gets no tick and goes to
        // the previous track; so does a long one on a track that cannot seek, as seek_tick returns
        // before setting the flag. Clearing it lets the next click skip again.
        if (!m_seeking) controller().start(play_order_previous, false);
        m_seeking = false;
        break;
    case IDC_MAIN_FAST_FORWARD:
        if (!m_seeking) controller().start(play_order_next, false);
        m_seeking = false;
        break;
    default:
        break;
    }
}

void main_window_object::move_focus(HWND to) {
    bool saved = m_key_navigation;
    // WM_NEXTDLGCTL is sent, not posted, so focus notifications can reach handle_command before
    // the call returns. The unfocus one clears m_show_focus_cues, which is why its value is put in
    // m_key_navigation first: the new control then shows the cue only if the old one had it.
    m_key_navigation = m_show_focus_cues;
    SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(to), TRUE);
    m_key_navigation = saved;
}

void main_window_object::update_transport() {
    HWND pause = GetDlgItem(m_window, IDC_MAIN_PAUSE);
    bool playing = controller().is_playing();
    // Focus has to leave Pause before it is disabled, because a disabled window that keeps the
    // focus gets no keyboard input and the keys would seem dead.
    if (!playing && GetFocus() == pause) move_focus(GetDlgItem(m_window, IDC_MAIN_VOLUME));
    EnableWindow(pause, playing ? TRUE : FALSE);
}

void main_window_object::update_play_button() {
    if (m_play == nullptr || !m_view) return;
    bool any = false;
    const item_list::selection& selection = m_list.selection();
    for (uint32_t i = 0; i < selection.count() && !any; ++i) any = selection.is_selected(i);
    EnableWindow(m_play, main_window_rules::play_enabled(m_view->can_play(), any, m_view->has_items()) ? TRUE : FALSE);
}

void main_window_object::update_history_buttons() {
    if (m_back == nullptr) return;
    bool back = m_history.can_back();
    bool forward = m_history.can_forward();
    HWND focus = GetFocus();
    // At most one of these two moves can apply, since each needs its own direction gone and the
    // other available. They run before EnableWindow so the focus does not stay on a button about
    // to be disabled; with no history either way it is not moved.
    if (!back && focus == m_back && forward) move_focus(m_forward);
    if (!forward && focus == m_forward && back) move_focus(m_back);
    EnableWindow(m_back, back ? TRUE : FALSE);
    EnableWindow(m_forward, forward ? TRUE : FALSE);
}

void main_window_object::seek_tick() {
    if (!controller().is_playing() || !controller().can_seek()) return;
    // m_seeking still holds the state before this tick, so the rule can tell the first step of a
    // hold from a later one; setting the flag first would lose that.
    m_seek_step = main_window_rules::next_seek_step(m_seeking, m_seek_step);
    m_seeking = true;
    controller().seek_by(m_held_button == IDC_MAIN_FAST_FORWARD ? m_seek_step : -m_seek_step);
}

// ---------------------------------------------------------------------------------------------------------
// Playback events

void main_window_object::on_starting(int, bool paused) {
    if (m_window == nullptr) return;
    update_now_playing();
    update_transport();
    repaint_row(m_playing_row);
    SendDlgItemMessageW(m_window, IDC_MAIN_PAUSE, BM_SETCHECK, paused ? BST_CHECKED : 0, 0);
}

void main_window_object::on_new_track(track_handle*) {
    if (m_window == nullptr) return;
    update_now_playing();
    find_playing_row();
}

void main_window_object::on_stopped(int) {
    if (m_window == nullptr) return;
    update_now_playing();
    update_transport();
    find_playing_row();
}

void main_window_object::on_seek(double) {
    if (m_window != nullptr) update_now_playing();
}

void main_window_object::on_pause_changed(bool paused) { on_starting(0, paused); }

void main_window_object::on_track_info_changed(track_handle*) {
    if (m_window != nullptr) update_now_playing();
}
void main_window_object::on_dynamic_info(const track_info*) {
    if (m_window != nullptr) update_now_playing();
}
void main_window_object::on_dynamic_track_info(const track_info*) {
    if (m_window != nullptr) update_now_playing();
}
void main_window_object::on_time(double) {
    if (m_window != nullptr) update_now_playing();
}

void main_window_object::on_volume(float db) {
    int icon = volume_scale::icon_for(db);
    // Volume changes that map to the same icon cause no repaint. The new icon is stored even while
    // there is no window.
    if (icon == m_volume_icon) return;
    m_volume_icon = icon;
    if (m_window != nullptr) InvalidateRect(GetDlgItem(m_window, IDC_MAIN_VOLUME), nullptr, TRUE);
}

void main_window_object::set_volume(float db) { controller().set_volume(db); }

void main_window_object::update_now_playing() {
    now_playing_lines lines;
    // Line 1 measured in its own font and width, so that a long title is cut rather than the time.
    HWND line1 = GetDlgItem(m_window, IDC_MAIN_NOW_PLAYING_1);
    RECT area = {0, 0, 0, 0};
    if (line1 != nullptr) GetClientRect(line1, &area);
    HDC dc = line1 != nullptr ? GetDC(line1) : nullptr;
    HGDIOBJ old_font = nullptr;
    // The link control's own font must be selected before measuring, otherwise the extents belong
    // to the DC's default font. The old font goes back before ReleaseDC.
    if (dc != nullptr) old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(line1, WM_GETFONT, 0, 0)));
    line_measure measure;
    if (dc != nullptr)
        measure = [dc](const std::wstring& text) {
            SIZE extent = {0, 0};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            return static_cast<int>(extent.cx);
        };
    // A few pixels spare: the link control draws its text with a small margin.
    build_now_playing_lines(lines, *m_now_playing_source, m_playing_view_kind == 0, measure, area.right - 4);
    if (dc != nullptr) {
        SelectObject(dc, old_font);
        ReleaseDC(line1, dc);
    }
    m_has_now_playing_location = lines.has_album_location;
    m_now_playing_location = lines.album_location;
    std::string both = lines.line1.markup() + " | " + lines.line2.markup();
    set_link_line(IDC_MAIN_NOW_PLAYING_1, lines.line1.markup(), {});
    set_link_line(IDC_MAIN_NOW_PLAYING_2, lines.line2.markup(), lines.line2.targets());
    // Time events come through here as well, so the text is logged only when it differs from the
    // last logged one.
    if (both != m_now_playing_logged) {
        m_now_playing_logged = both;
        kpl::utf8_string_pow2 line("Now playing: ");
        line << both.c_str();
        debug_log(line.c_str());
    }
}
