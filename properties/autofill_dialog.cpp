// Automatically Fill Values (232): a pattern over each track's file-name tail or clipboard line, a live
// preview whose cells can be corrected, and OK writing the cells into the field list copy.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "foundation/kpl/guid.h"
#include "foundation/win32/clipboard.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/in_place_edit.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/window_text.h"
#include "properties/autofill_match.h"
#include "properties/sub_dialog.h"
#include "properties/text_history.h"
#include "properties/text_rules.h"
#include "resources/resource_ids.h"
#include "shell/localization.h"
#include "shell/separator_window.h"
#include "ui/window_placement.h"

namespace {

constexpr kpl::guid k_placement = {0xCEE7EC8C, 0x285C, 0x44BC, {0x93, 0xF4, 0x78, 0x38, 0x2A, 0xFE, 0x40, 0xD1}};
window_placement_var g_placement(k_placement);
// The one timer of the dialog; schedule starts it and refresh stops it.
constexpr UINT_PTR k_timer = 666;

// Data runs from the paths or the clipboard into m_sources, through the pattern into m_result, and
// from there into the list. The list is only a view: corrections and capitalisation change
// m_result through set_cell, and apply writes m_result to the field list. Each refresh rebuilds
// both m_sources and m_result, so cell changes last only until the pattern or the source changes.
// List column 0 is the row number, column 1 the source text, and columns from 2 upwards are the
// matched fields.
class autofill_dialog final : public properties_sub_dialog {
public:
    autofill_dialog(std::vector<std::string> paths, std::shared_ptr<properties_field_list> fields,
                    const properties_field_info& info, properties_done done)
        : properties_sub_dialog(std::move(done)), m_paths(std::move(paths)), m_fields(std::move(fields)), m_info(info),
          m_result(static_cast<uint32_t>(m_paths.size())) {}
    ~autofill_dialog() override {
        if (m_font) DeleteObject(m_font);
    }

    // The list's cells as its in-place editor (properties_cell_host) asks for them.
    void cell_text(int item, int column, kpl::utf8_string& out, int& line_count);
    uint32_t cell_flags(int item, int column);
    void set_cell_text(int item, int column, const char* text);
    // Reports that there is no further cell to move to and leaves the position arguments
    // untouched.
    bool next_cell(int&, int&, int) { return false; }

    // The cell texts live here, not in the list, so no value is cut at the list's text limit.
    std::string cell(int row, int column) const {
        // The row is checked against m_sources, not m_paths, because a refresh that failed midway
        // leaves fewer sources than tracks.
        if (column == 1) return row < static_cast<int>(m_sources.size()) ? m_sources[row] : "";
        // Column 3 gives field 1. Columns 0 and 1 wrap to huge values, but the test for column < 2
        // comes first and returns before the index is used.
        const size_t field = static_cast<size_t>(column - 2);
        if (column < 2 || field >= m_result.fields.size() || row >= static_cast<int>(m_paths.size())) return "";
        return m_result.fields[field].values[row];
    }
    void set_cell(int row, int column, const char* text) {
        const size_t field = static_cast<size_t>(column - 2);
        if (column < 2 || field >= m_result.fields.size() || row >= static_cast<int>(m_paths.size())) return;
        // Updates the stored value and the visible cell together, so that what apply writes
        // matches what the preview shows.
        m_result.fields[field].values[row] = text;
        listview_set_item_text(m_list, row, column, text);
    }

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
        // The layout helper sees each message first, and one it reports as handled goes no
        // further.
        if (m_layout.on_message(dialog, message, wparam, lparam, result)) return true;
        switch (message) {
            case WM_INITDIALOG:
                init(dialog);
                // FALSE tells the dialog manager to leave the focus alone, since init has already
                // set it.
                result = FALSE;
                return true;
            case WM_COMMAND:
                on_command(LOWORD(wparam), HIWORD(wparam));
                result = 0;
                return true;
            case WM_TIMER:
                if (wparam == k_timer) refresh();
                result = 0;
                return true;
            case WM_NOTIFY:
                return on_list_notify(reinterpret_cast<NMHDR*>(lparam));
            // Posted by on_list_notify to open the cell editor once the list has finished with its
            // own click or key. lParam carries the column; the row is whichever has the focus when
            // the message arrives.
            case WM_APP: {
                const int column = static_cast<int>(lparam);
                const int row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
                // Checked at arrival, because a refresh between posting and handling may have
                // removed the column. With no fields matched, column 2 is refused since 2 < 2 is
                // false.
                if (row >= 0 && column >= 0 && !m_host->is_editing() && column < 2 + static_cast<int>(m_result.fields.size()))
                    m_host->begin_edit(row, column);
                result = 0;
                return true;
            }
            case WM_CONTEXTMENU: {
                HWND target = reinterpret_cast<HWND>(wparam);
                // A right click in the combo's edit arrives with the edit's handle, hence the
                // IsChild test next to the combo itself.
                if (target == m_pattern || IsChild(m_pattern, target)) {
                    // The casts through short keep the sign, as screen coordinates are negative on
                    // a monitor left of or above the primary one.
                    POINT point = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
                    autofill_pattern_history().show_history_menu(m_pattern, point);
                    result = 0;
                    return true;
                }
                return false;
            }
            case WM_CLOSE:
                // Closing the window takes the same path as the Cancel button, after this message
                // has returned.
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                result = 0;
                return true;
            case WM_DESTROY:
                KillTimer(dialog, k_timer);
                // The host does not exist if the window goes away before init has created it.
                if (m_host) m_host->cancel_edit();
                return false;
        }
        return false;
    }

private:
    void init(HWND dialog) {
        static const dialog_text texts[] = {{dialog_caption, "properties_caption_autofill"},
                                            {IDC_AUTOFILL_HEADER_SOURCE, "properties_autofill_header_source"},
                                            {IDC_AUTOFILL_HEADER_PATTERN, "properties_autofill_header_pattern"},
                                            {IDC_AUTOFILL_HEADER_PREVIEW, "properties_autofill_header_preview"},
                                            {IDC_AUTOFILL_PASTE, "properties_autofill_paste"},
                                            {IDC_AUTOFILL_AUTOCAPS, "properties_autofill_autocaps"},
                                            {IDOK, "dialog_ok"},
                                            {IDCANCEL, "dialog_cancel"}};
        dialog_set_texts(dialog, texts, sizeof(texts) / sizeof(texts[0]));
        // Controls do not take ownership of a font set with WM_SETFONT, so it is kept in m_font
        // and deleted in the destructor.
        m_font = create_enlarged_font(dialog);
        for (int id : {IDC_AUTOFILL_HEADER_SOURCE, IDC_AUTOFILL_HEADER_PATTERN, IDC_AUTOFILL_HEADER_PREVIEW})
            SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
        m_source = GetDlgItem(dialog, IDC_AUTOFILL_SOURCE);
        m_pattern = GetDlgItem(dialog, IDC_AUTOFILL_PATTERN);
        m_list = GetDlgItem(dialog, IDC_AUTOFILL_PREVIEW);
        for (const char* id : {"properties_autofill_source_filenames", "properties_autofill_source_clipboard"})
            SendMessageW(m_source, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(properties_wide(localization_table::get_text(id)).c_str()));
        // Index 0 matches the initial m_kind, and selecting by message sends no CBN_SELCHANGE.
        SendMessageW(m_source, CB_SETCURSEL, 0, 0);
        // Must come before the first refresh, which uses m_host without a null check.
        m_host.reset(new properties_cell_host<autofill_dialog>(m_list, *this));
        SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | WS_EX_DLGMODALFRAME);
        properties_list_style(m_list, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        properties_number_column(m_list, 25);
        listview_insert_column(m_list, 1, localization_table::get_text("properties_tableedit_column_filename"), 75);
        for (size_t i = 0; i < m_paths.size(); ++i) listview_insert_item(m_list, static_cast<int>(i), std::to_string(i + 1).c_str(), 0);
        SendMessageW(m_list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
        autofill_pattern_history().load_into_combo(m_pattern);
        SetWindowTextW(m_pattern, L"");
        // Each entry packs the control id into the low 16 bits and the resize flags into the high
        // 16; the shift binds tighter than the bitwise or.
        static const uint32_t anchors[] = {
            IDC_AUTOFILL_HEADER_SOURCE | dialog_resize_helper::stretch_x << 16,
            IDC_AUTOFILL_HEADER_PATTERN | dialog_resize_helper::stretch_x << 16,
            IDC_AUTOFILL_PATTERN | dialog_resize_helper::stretch_x << 16,
            IDC_AUTOFILL_HEADER_PREVIEW | dialog_resize_helper::stretch_x << 16,
            IDC_AUTOFILL_PREVIEW | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
            IDC_AUTOFILL_AUTOCAPS | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
            IDOK | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
            IDCANCEL | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
        };
        m_layout.resizer().set_anchors(anchors, sizeof(anchors) / sizeof(anchors[0]));
        m_layout.resizer().set_min_size(250, 150);
        m_layout.start(dialog);
        // Builds the first preview directly. m_initialised is set only afterwards, so change
        // notifications raised during the setup cannot start the timer.
        refresh();
        m_initialised = true;
        SetFocus(m_source);
        ShowWindow(dialog, SW_SHOW);
    }

    // Delays the refresh until the input pauses. Setting a timer with the same id restarts it, so
    // changes at 0 ms and 200 ms lead to one refresh, due at about 533 ms.
    void schedule() {
        if (!m_initialised) return;
        m_pending = true;
        SetTimer(handle(), k_timer, 333, nullptr);
    }

    // The text the pattern is matched against for one track. File-name tails depend on the pattern
    // as well as the path, so they have to be worked out again at each refresh.
    std::string source_text(size_t track) {
        if (m_kind == 0) return autofill_source_tail(m_paths[track].c_str(), m_pattern_text.c_str());
        // The clipboard is read on first need and then kept, so editing the pattern does not pick
        // up later clipboard changes; Paste clears the flag to force a new read.
        if (!m_clipboard_valid) {
            kpl::utf8_string_pow2 text;
            m_clipboard = clipboard_get_text(text) ? text.c_str() : "";
            m_clipboard_valid = true;
        }
        const std::vector<std::string> lines = autofill_clipboard_lines(m_clipboard.c_str(), static_cast<uint32_t>(m_paths.size()));
        // Relies on the split giving an entry for every track, which is why the track count is
        // passed along.
        return lines[track];
    }

    // Rebuilds the whole preview from the current pattern and source: sources first, then the
    // matches for all tracks, then the columns. Expects init to have created the controls and the
    // cell host.
    void refresh() {
        // A window timer repeats until it is killed; without this the preview would be rebuilt
        // every 333 ms and drop the user's corrections.
        KillTimer(handle(), k_timer);
        m_pending = false;
        // The edited cell may belong to a column that is about to be deleted.
        if (m_host->is_editing()) m_host->cancel_edit();
        kpl::utf8_string_pow2 pattern;
        window_get_text(m_pattern, pattern);
        m_pattern_text = pattern.c_str();
        while (listview_column_count(m_list) > 2) SendMessageW(m_list, LVM_DELETECOLUMN, 2, 0);
        LVCOLUMNW header = {};
        header.mask = LVCF_TEXT;
        std::wstring title = properties_wide(localization_table::get_text(
            m_kind == 0 ? "properties_tableedit_column_filename" : "properties_autofill_column_source"));
        // LVCOLUMNW wants a writable pointer, so the title stays in a local string that lives past
        // the SendMessageW call.
        header.pszText = &title[0];
        SendMessageW(m_list, LVM_SETCOLUMNW, 1, reinterpret_cast<LPARAM>(&header));
        m_sources.clear();
        m_result = autofill_result(static_cast<uint32_t>(m_paths.size()));
        try {
            for (size_t i = 0; i < m_paths.size(); ++i) {
                m_sources.push_back(source_text(i));
                listview_set_item_text(m_list, static_cast<int>(i), 1, m_sources.back().c_str());
            }
            // All tracks are matched into the shared result before any column is added, because
            // the set of fields is complete only after the last one.
            for (size_t i = 0; i < m_paths.size(); ++i)
                autofill_match_pattern(m_sources[i], m_pattern_text, m_info, m_result, static_cast<uint32_t>(i));
            // Field 0 becomes column 2, the same offset that cell and set_cell subtract.
            for (size_t f = 0; f < m_result.fields.size(); ++f) {
                listview_insert_column(m_list, static_cast<int>(f + 2), m_info.display_name(m_result.fields[f].name.c_str()).c_str(), 100);
                for (size_t i = 0; i < m_paths.size(); ++i)
                    listview_set_item_text(m_list, static_cast<int>(i), static_cast<int>(f + 2), m_result.fields[f].values[i].c_str());
            }
            for (int c = 0; c < static_cast<int>(m_result.fields.size()) + 2; ++c)
                SendMessageW(m_list, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
        } catch (const std::exception&) {
            // After an exception the partial matches and their columns are dropped, leaving an
            // empty result that OK treats as nothing to apply.
            m_result = autofill_result(static_cast<uint32_t>(m_paths.size()));
            while (listview_column_count(m_list) > 2) SendMessageW(m_list, LVM_DELETECOLUMN, 2, 0);
            for (int c = 0; c < 2; ++c) SendMessageW(m_list, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
        }
    }

    // Commits an open cell edit, brings a waiting preview up to date and only then writes. The
    // refresh makes sure the written values belong to the pattern now in the box, even when OK is
    // pressed within the 333 ms delay.
    void apply() {
        if (m_host->is_editing()) m_host->end_edit(true);
        if (m_pending) refresh();
        if (m_result.fields.empty()) {
            // Without matched fields the dialog ends with the same code as Cancel, and the pattern
            // is not added to the history.
            end(2);
            return;
        }
        autofill_pattern_history().add(m_pattern_text.c_str());
        // Writes into the field list shared with the opener, so it must come before end(1) reports
        // success.
        autofill_apply(m_result, *m_fields, static_cast<uint32_t>(m_paths.size()), m_info);
        end(1);
    }

    // Exceptions derived from std::exception stop here instead of passing out through the window
    // procedure.
    void on_command(int id, int code) {
        try {
            switch (id) {
                case IDOK:
                    apply();
                    return;
                case IDCANCEL:
                    if (m_host) m_host->cancel_edit();
                    end(2);
                    return;
                case IDC_AUTOFILL_AUTOCAPS:
                    // A waiting refresh has to run first; if the timer fired later, it would
                    // replace the capitalised cells with fresh matches.
                    if (m_pending) refresh();
                    for (size_t f = 0; f < m_result.fields.size(); ++f)
                        for (size_t i = 0; i < m_paths.size(); ++i)
                            set_cell(static_cast<int>(i), static_cast<int>(f + 2), capitalize_text(m_result.fields[f].values[i]).c_str());
                    return;
                case IDC_AUTOFILL_PASTE:
                    m_clipboard_valid = false;
                    refresh();
                    return;
                case IDC_AUTOFILL_PATTERN:
                    if (code == CBN_EDITCHANGE || code == CBN_SELCHANGE) {
                        if (code == CBN_SELCHANGE) {
                            // The edit shows the chosen entry only after this notification.
                            const int index = static_cast<int>(SendMessageW(m_pattern, CB_GETCURSEL, 0, 0));
                            // CB_GETCURSEL answers -1 when nothing is selected.
                            if (index >= 0) {
                                const int length = static_cast<int>(SendMessageW(m_pattern, CB_GETLBTEXTLEN, index, 0));
                                // CB_GETLBTEXTLEN leaves out the terminating null that
                                // CB_GETLBTEXT writes, so a 4-character entry needs room for 5.
                                std::wstring text(length + 1, L'\0');
                                SendMessageW(m_pattern, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
                                SetWindowTextW(m_pattern, text.c_str());
                            }
                        }
                        schedule();
                    }
                    return;
                case IDC_AUTOFILL_SOURCE:
                    if (code == CBN_SELCHANGE) {
                        const int kind = static_cast<int>(SendMessageW(m_source, CB_GETCURSEL, 0, 0));
                        // Choosing the same source again changes nothing and keeps the corrections
                        // made in the preview.
                        if (kind != m_kind && kind >= 0) {
                            m_kind = kind;
                            ShowWindow(GetDlgItem(handle(), IDC_AUTOFILL_PASTE), m_kind == 1 ? SW_SHOW : SW_HIDE);
                            schedule();
                        }
                    }
                    return;
            }
        } catch (const std::exception&) {
        }
    }

    // Turns a click or F2 in the list into a posted edit request. It answers false throughout, so
    // the list's normal handling goes on.
    bool on_list_notify(NMHDR* header) {
        if (header->hwndFrom != m_list) return false;
        if (header->code == NM_CLICK) {
            const LVHITTESTINFO hit = properties_clicked_cell(m_list, header);
            // The number column is left out. The source column may be opened, but cell_flags makes
            // its editor read-only.
            if (hit.iItem >= 0 && hit.iSubItem >= 1) PostMessageW(handle(), WM_APP, 0, hit.iSubItem);
        } else if (header->code == LVN_KEYDOWN && reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_F2) {
            // F2 goes to the first field column and needs exactly one selected row, so it is clear
            // which row is meant.
            if (SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0) == 1) PostMessageW(handle(), WM_APP, 0, 2);
        }
        return false;
    }

    // Its size sets the number of rows in the list and of values in each matched field, and it
    // does not change after construction.
    std::vector<std::string> m_paths;
    std::shared_ptr<properties_field_list> m_fields;
    properties_field_info m_info;
    autofill_result m_result;
    std::vector<std::string> m_sources;
    // The pattern as of the last refresh, which may lag behind the combo box while m_pending is
    // set.
    std::string m_pattern_text;
    std::string m_clipboard;
    bool m_clipboard_valid = false;
    bool m_pending = false;
    bool m_initialised = false;
    // The index selected in the source combo: 0 for file names, 1 for clipboard lines.
    int m_kind = 0;
    HWND m_source = nullptr, m_pattern = nullptr, m_list = nullptr;
    HFONT m_font = nullptr;
    std::unique_ptr<properties_cell_host<autofill_dialog>> m_host;
    properties_dialog_layout m_layout{g_placement};
};

void autofill_dialog::cell_text(int item, int column, kpl::utf8_string& out, int& line_count) {
    const std::string text = cell(item, column);
    out = text.c_str();
    line_count = properties_edit_lines(text);
}

// Builds the editor's flags from the column and the text: a source cell holding "a\nb" gets
// read_only and multi_line, a single-line field value gets 0.
uint32_t autofill_dialog::cell_flags(int item, int column) {
    const bool lines = cell(item, column).find_first_of("\r\n") != std::string::npos;
    return (column < 2 ? uint32_t(in_place_edit::read_only) : 0u) | (lines ? uint32_t(in_place_edit::multi_line) : 0u);
}

void autofill_dialog::set_cell_text(int item, int column, const char* text) {
    // Text for the number and source columns is dropped, so only field values can be changed.
    if (column >= 2) set_cell(item, column, text);
}

}  // namespace

// The paths and the callback are moved into the dialog and the field information is copied, so the
// caller need not keep them. The field list stays shared, which is how the result gets back.
void open_autofill_dialog(HWND owner, std::vector<std::string> display_paths, std::shared_ptr<properties_field_list> fields,
                          const properties_field_info& info, properties_done done) {
    register_separator_window_class();
    (new autofill_dialog(std::move(display_paths), std::move(fields), info, std::move(done)))->open(owner, IDD_AUTOFILL);
}
