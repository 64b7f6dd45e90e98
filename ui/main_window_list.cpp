// The main window as the item list's host (ui/main_window_object.h): the rows' texts and pictures, the
// selection read back, activation and the album picture's side panel.
#include "ui/main_window_object.h"

#include "playback/playback_controller.h"
#include "ui/main_window_rules.h"
#include "ui/main_window_shared.h"

using namespace main_window_shared;

// The size goes straight to m_row_icons, the set from which item_icon later picks a row's picture.
void main_window_object::set_icon_size(int width, int height) { m_row_icons.set_icon_size(width, height); }

// A row past the end gives an empty string, so a call that comes after m_items has shrunk reads
// nothing out of range.
std::wstring main_window_object::item_text(uint32_t row) {
    return row < m_items.size() ? std::wstring(m_items[row].text()) : std::wstring();
}

// Nothing is copied here, unlike item_text: the caller gets the pointer the row's item hands out,
// so it should not be kept across a change of m_items. A row past the end gives nullptr.
const wchar_t* main_window_object::item_text_in_place(uint32_t row) {
    return row < m_items.size() ? m_items[row].text() : nullptr;
}

uint32_t main_window_object::item_count() { return static_cast<uint32_t>(m_items.size()); }

// Gathers the facts about the row and lets main_window_rules::row_icon choose. Without a view, or
// for a row past the end, there is no icon.
HICON main_window_object::item_icon(uint32_t row) {
    if (row >= m_items.size() || !m_view) return nullptr;
    main_window_rules::row_facts facts = {};
    facts.playing_row = static_cast<int>(row) == m_playing_row;
    // The playback controller is asked only for the playing row; every other row counts as not
    // paused.
    facts.paused = facts.playing_row && controller().is_paused();
    facts.leaf_level = m_view->is_leaf_level();
    // The view is asked about a summary only on the leaf level and not for the playing row, so the
    // playing state takes precedence over the summary.
    facts.summary = facts.leaf_level && !facts.playing_row && m_view->is_summary_item(m_items[row]);
    return m_row_icons[main_window_rules::row_icon(facts)];
}

// When go_deeper answers false, playback starts instead, with the same play(0) as the context
// menu's start_playback_here.
void main_window_object::activate() {
    if (!go_deeper()) play(0);
}

void main_window_object::selection_changed() { update_play_button(); }

// This and has_side_panel answer from the same fact, so the list goes to one column exactly when
// the album picture takes the side panel.
bool main_window_object::single_column() { return m_picture.has_picture(); }
bool main_window_object::has_side_panel() { return m_picture.has_picture(); }

void main_window_object::draw_side_panel(const RECT& panel, const RECT& paint, int margin, HDC dc) {
    m_picture.draw_side_panel(dc, panel, paint, margin);
}

COLORREF main_window_object::color(int role) { return color_scheme::color(role); }

// Keys come out in row order. The loop stops at the shorter of the selection and m_items, since
// the two counts are held separately and need not agree at every moment.
key_list main_window_object::selected_keys() const {
    key_list keys;
    const item_list::selection& selection = m_list.selection();
    for (uint32_t i = 0; i < selection.count() && i < m_items.size(); ++i)
        if (selection.is_selected(i)) keys.append(m_items[i]);
    return keys;
}

std::vector<std::wstring> main_window_object::selected_texts() const {
    std::vector<std::wstring> out;
    const item_list::selection& selection = m_list.selection();
    for (uint32_t i = 0; i < selection.count() && i < m_items.size(); ++i)
        if (selection.is_selected(i)) out.push_back(m_items[i].text());
    return out;
}

std::vector<std::wstring> main_window_object::focused_texts() const {
    std::vector<std::wstring> out;
    // A caret outside the rows leaves the result empty, so callers get either one text or none.
    uint32_t caret = m_list.selection().caret();
    if (caret < m_items.size()) out.push_back(m_items[caret].text());
    return out;
}

void main_window_object::repaint_row(int row) {
    if (row < 0 || m_list.window() == nullptr || static_cast<uint32_t>(row) >= m_items.size()) return;
    RECT cell = item_list::cell_rect(m_list.current_layout(), static_cast<uint32_t>(row));
    // cell_rect knows nothing of scrolling, so the offset is taken off here: a cell whose top is
    // 500 in a list scrolled down by 200 is invalidated at 300.
    OffsetRect(&cell, -m_list.current_layout().scroll_x, -m_list.current_layout().scroll_y);
    InvalidateRect(m_list.window(), &cell, FALSE);
}
