#pragma once
// What the properties dialog and its list sub-dialogs (Editing Field, Editing Values, Automatically Fill
// Values) share about their lists, tabs and layout.
//
//     properties_list_style(list, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT);
//     properties_number_column(list, 25);                       // "#", right-aligned, first
//     case NM_CLICK: { const LVHITTESTINFO hit = properties_clicked_cell(list, header); ... }
//     case LVN_GETDISPINFOW: case LVN_ODFINDITEMW:              // a virtual list's questions
//         return properties_answer_virtual_list(header, m_buffer, result, [&](int row, int column) { ... });

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "foundation/kpl/string.h"
#include "foundation/fs/config_variable.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/in_place_edit.h"
#include "ui/window_placement.h"

// UTF-8 to UTF-16 for control texts.
std::wstring properties_wide(const char* text);

// Explorer's look and these extended list-view styles.
void properties_list_style(HWND list, DWORD styles);
// The row number column "#" inserted first, right-aligned, `width` in dialog units.
void properties_number_column(HWND list, int width);
// The cell under an NM_CLICK's point (iItem -1 when on no row).
LVHITTESTINFO properties_clicked_cell(HWND list, NMHDR* header);
// Remembered column widths, one variable a column from the first: each set that was stored (-1: none yet);
// each stored as the list has it.
void properties_restore_widths(HWND list, config_int32* const* widths, int count);
void properties_store_widths(HWND list, config_int32* const* widths, int count);

// The tabs named by these localized texts, in order.
void properties_insert_tabs(HWND tabs, std::initializer_list<const char*> text_ids);
// The pages laid over the tab control's display area, above it.
void properties_fit_to_tabs(HWND dialog, HWND tabs, std::initializer_list<HWND> pages);

// A virtual list's questions answered: a cell's text (LVN_GETDISPINFOW: column 0 the row's number from 1,
// the others as `text` gives them, kept alive in `buffer`) and a search by typing (LVN_ODFINDITEMW: never
// found). False for other notifications and for a request without text.
bool properties_answer_virtual_list(NMHDR* header, std::wstring& buffer, LRESULT& result,
                                    const std::function<std::string(int row, int column)>& text);

// An in-place editor for a text with a line break opens five lines high.
int properties_edit_lines(const std::string& text);

// The in-place editor of a sub-dialog's list over the cells the dialog keeps; the dialog answers
//     void cell_text(int item, int column, kpl::utf8_string& out, int& line_count);
//     uint32_t cell_flags(int item, int column);        // in_place_edit::read_only, multi_line
//     void set_cell_text(int item, int column, const char* text);
//     bool next_cell(int& item, int& column, int code);  // where Tab and Enter lead; false: nowhere
template <class Owner>
class properties_cell_host final : public listview_edit_host {
public:
    properties_cell_host(HWND list, Owner& owner) : listview_edit_host(list), m_owner(owner) {}

protected:
    void get_cell_text(int item, int column, kpl::utf8_string& out, int& line_count) override {
        m_owner.cell_text(item, column, out, line_count);
    }
    uint32_t get_cell_flags(int item, int column) override { return m_owner.cell_flags(item, column); }
    void set_cell_text(int item, int column, const char* text) override { m_owner.set_cell_text(item, column, text); }
    bool choose_next_cell(int& item, int& column, int code) override { return m_owner.next_cell(item, column, code); }

private:
    Owner& m_owner;
};

// The stored placement of a dialog's window and the anchored layout of its controls.
//
//   properties_dialog_layout m_layout(g_placement);
//   // in process_message, first:
//   if (m_layout.on_message(dialog, message, wparam, lparam, result)) return true;
//   // once the controls are made and the anchors set (WM_INITDIALOG's end, or a later step):
//   m_layout.resizer().set_anchors(anchors, count);
//   m_layout.start(dialog);   // the controls' places taken as they are, then the stored placement restored:
//                             // a dialog restored larger shows its controls stretched and moved to fit
//
// The layout starts at `start`, not at WM_INITDIALOG: the resizer takes each anchored control's place as it is
// then, so the anchors and every anchored control must be there, and the window still at its template's size.
class properties_dialog_layout {
public:
    explicit properties_dialog_layout(window_placement_var& placement) : m_variable(placement) {}
    properties_dialog_layout(const properties_dialog_layout&) = delete;
    properties_dialog_layout& operator=(const properties_dialog_layout&) = delete;

    dialog_resize_helper& resizer() { return m_resizer; }
    void start(HWND dialog) {
        LRESULT unused = 0;
        m_resizer.on_message(dialog, WM_INITDIALOG, 0, 0, unused);
        m_variable.on_window_message(dialog, WM_INITDIALOG, m_placement);
    }
    // True when the message was the resizer's, its answer in `result`.
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
        if (message == WM_INITDIALOG) return false;  // see start
        m_variable.on_window_message(dialog, message, m_placement);
        return m_resizer.on_message(dialog, message, wparam, lparam, result);
    }

private:
    window_placement_var& m_variable;
    window_placement_attachment m_placement;
    dialog_resize_helper m_resizer;
};
