// Split Values (694) and Editing Values (233).
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "foundation/kpl/guid.h"
#include "foundation/fs/config_variable.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/in_place_edit.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/win_string.h"
#include "foundation/win32/window_text.h"
#include "properties/sub_dialog.h"
#include "resources/resource_ids.h"
#include "shell/localization.h"
#include "ui/window_placement.h"

namespace {

// Two modeless dialogs that edit objects shared with their caller, and the saved settings for
// splitting. The split dialog writes its controls back only on OK. The table dialog shows items as
// rows and fields as columns: a click or F2 posts a message that opens the in-place editor, which
// reads through cell_text and cell_flags and writes through set_cell_text straight into the shared
// records. Both report through end, with 1 for a result to use and 2 for none.
constexpr kpl::guid k_separators = {0x31CADE7B, 0x918E, 0x46E6, {0xBA, 0xE2, 0x7C, 0x70, 0x8A, 0xBB, 0x2F, 0x13}};
constexpr kpl::guid k_line_breaks = {0x153F164F, 0x1F4A, 0x49BC, {0x82, 0xCD, 0x56, 0x77, 0x4C, 0x99, 0xC5, 0x5B}};
constexpr kpl::guid k_table_placement = {0x08C50151, 0x294B, 0x4F33, {0x89, 0xC2, 0x9D, 0x55, 0x79, 0x4B, 0x2B, 0x65}};

// The default holds four lines: "&", "and", "," and ";". Lines are parted by CRLF, the break a
// Windows multi-line edit control expects, because the text goes to the dialog's control as it
// stands.
config_text g_separators(k_separators, "&\r\nand\r\n,\r\n;");
config_bool g_line_breaks(k_line_breaks, true);
window_placement_var g_table_placement(k_table_placement);

class split_dialog final : public properties_sub_dialog {
public:
    split_dialog(std::shared_ptr<split_settings> settings, properties_done done)
        : properties_sub_dialog(std::move(done)), m_settings(std::move(settings)) {}

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
        switch (message) {
            case WM_INITDIALOG:
                window_set_text(GetDlgItem(dialog, IDC_SPLIT_SEPARATORS), m_settings->separators.c_str());
                CheckDlgButton(dialog, IDC_SPLIT_LINE_BREAKS, m_settings->line_breaks ? BST_CHECKED : BST_UNCHECKED);
                ShowWindow(dialog, SW_SHOW);
                result = TRUE;
                return true;
            case WM_COMMAND:
                if (LOWORD(wparam) == IDOK) {
                    kpl::utf8_string_pow2 text;
                    dialog_item_get_text(dialog, IDC_SPLIT_SEPARATORS, text);
                    // Both settings must be written before end, which calls the callback
                    // synchronously, and the callback may read them through its own shared
                    // pointer. Nothing is saved here; that is left to split_settings_store.
                    m_settings->separators = text.c_str();
                    m_settings->line_breaks = IsDlgButtonChecked(dialog, IDC_SPLIT_LINE_BREAKS) == BST_CHECKED;
                    end(1);
                } else if (LOWORD(wparam) == IDCANCEL) {
                    // The shared settings still hold what the dialog was opened with.
                    end(2);
                }
                result = 0;
                return true;
            case WM_CLOSE:
                end(2);
                result = 0;
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<split_settings> m_settings;
};

class table_dialog final : public properties_sub_dialog {
public:
    table_dialog(std::shared_ptr<properties_field_list> records, properties_done done, const properties_field_info& info,
                 std::vector<std::string> items)
        : properties_sub_dialog(std::move(done)), m_records(std::move(records)), m_info(info), m_items(std::move(items)) {}

    // The list's cells as its in-place editor (properties_cell_host) asks for them.
    void cell_text(int item, int column, kpl::utf8_string& out, int& line_count);
    uint32_t cell_flags(int item, int column);
    void set_cell_text(int item, int column, const char* text);
    bool next_cell(int& item, int& column, int code);

    properties_field_list& records() { return *m_records; }
    const properties_field_info& info() const { return m_info; }
    const std::vector<std::string>& items() const { return m_items; }
    // Notes that there is something to report, which turns the result of OK from 2 into 1, and
    // redraws the row. The message takes a first and a last index, both inclusive, hence the row
    // twice.
    void changed(int row) {
        m_changed = true;
        SendMessageW(m_list, LVM_REDRAWITEMS, row, row);
    }

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
        // The layout sees each message first, and one it handles completely does not reach the
        // switch.
        if (m_layout.on_message(dialog, message, wparam, lparam, result)) return true;
        switch (message) {
            case WM_INITDIALOG:
                init(dialog);
                result = TRUE;
                return true;
            case WM_COMMAND:
                if (LOWORD(wparam) == IDOK) {
                    // Ending the edit comes before m_changed is read. If the only change is still
                    // in the open editor, its text has to pass through set_cell_text first, or OK
                    // would report 2.
                    if (m_host->is_editing()) m_host->end_edit(true);
                    // The object is deleted along with its window, so no member may be used after
                    // end. Writing result below is fine, since it belongs to the caller.
                    end(m_changed ? 1 : 2);
                } else if (LOWORD(wparam) == IDCANCEL) {
                    // Drops only the text in the open editor. Cells committed earlier stay changed
                    // in the shared records, so a caller that wants a real cancel must pass copies
                    // and ignore them on code 2.
                    m_host->cancel_edit();
                    end(2);
                }
                result = 0;
                return true;
            case WM_CLOSE:
                // Closing takes the same path as the Cancel button, including the end of an open
                // edit.
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                result = 0;
                return true;
            case WM_NOTIFY:
                return on_list_notify(reinterpret_cast<NMHDR*>(lparam), result);
            // Private requests to open the editor, with the row in wparam. WM_APP edits a field
            // cell and carries the field's index in lparam; WM_APP + 1 opens the item column and
            // ignores lparam.
            case WM_APP:
            case WM_APP + 1: {
                const int row = static_cast<int>(wparam);
                const int field = static_cast<int>(lparam);
                // The message was posted, so the state is checked on arrival: a second request
                // while a cell is being edited is ignored, as is a row outside the list.
                if (m_host->is_editing() || row < 0 || row >= static_cast<int>(m_items.size())) return true;
                if (message == WM_APP && (field < 0 || field >= static_cast<int>(m_records->size()))) return true;
                // Fields start at list column 2, so field 0 opens column 2 and field 3 opens
                // column 5. Column 1 holds the item name.
                m_host->begin_edit(row, message == WM_APP ? field + 2 : 1);
                result = 0;
                return true;
            }
            case WM_DESTROY:
                // The host exists only once init has run, so a window destroyed earlier has none.
                // An edit still open is dropped before the list goes.
                if (m_host) m_host->cancel_edit();
                return false;
        }
        return false;
    }

private:
    void init(HWND dialog) {
        static const dialog_text texts[] = {{IDOK, "dialog_ok"}, {IDCANCEL, "dialog_cancel"}};
        dialog_set_texts(dialog, texts, 2);
        SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | WS_EX_DLGMODALFRAME);
        // The caption names the edited fields, separated by commas: two fields shown as Artist and
        // Album give "Artist, Album". If the localized format is not available, the caption stays
        // as it was.
        std::string names;
        for (const properties_field_model& record : *m_records) {
            if (!names.empty()) names += ", ";
            names += m_info.display_name(record.name().c_str());
        }
        text_params params;
        params.set("items", names.c_str());
        kpl::utf8_string_pow2 caption;
        if (localization_table::format("properties_tableedit_caption", params, caption)) window_set_text(dialog, caption.c_str());
        m_list = GetDlgItem(dialog, IDC_TABLE_EDIT_LIST);
        // The host keeps a reference to this dialog and calls back into it, so it must not outlive
        // the dialog; as a member it cannot.
        m_host.reset(new properties_cell_host<table_dialog>(m_list, *this));
        properties_list_style(m_list, LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT |
                                          LVS_EX_GRIDLINES);
        properties_number_column(m_list, 20);
        listview_insert_column(m_list, 1, localization_table::get_text("properties_tableedit_column_item"), 100);
        // Record k becomes column k + 2. cell_text, cell_flags, set_cell_text and the
        // notifications all undo this by subtracting 2, so a further leading column would mean
        // changing each of them.
        for (size_t k = 0; k < m_records->size(); ++k)
            listview_insert_column(m_list, static_cast<int>(k + 2), m_info.display_name((*m_records)[k].name().c_str()).c_str(), 100);
        // Only the number of rows is set; the texts are asked for through LVN_GETDISPINFOW when
        // they are needed.
        SendMessageW(m_list, LVM_SETITEMCOUNT, m_items.size(), 0);
        // Each entry packs the control id in the low 16 bits and its resize flags in the high 16.
        // The count passed to set_anchors must match the entries.
        static const uint32_t anchors[] = {
            IDC_TABLE_EDIT_LIST | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
            IDOK | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
            IDCANCEL | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
        };
        m_layout.resizer().set_anchors(anchors, 3);
        m_layout.resizer().set_min_size(150, 150);
        // Started after the anchors and the minimum size are in place.
        m_layout.start(dialog);
        ShowWindow(dialog, SW_SHOW);
    }

    bool on_list_notify(NMHDR* header, LRESULT& result) {
        // Notifications from other controls, such as the list's header, are left unhandled.
        if (header->hwndFrom != m_list) return false;
        switch (header->code) {
            case LVN_GETDISPINFOW:
            case LVN_ODFINDITEMW:
                // The texts come from m_items and the records at the moment of asking, so an edit
                // shows after a redraw without being copied into the list. m_buffer is a member,
                // so its text outlives this call.
                return properties_answer_virtual_list(header, m_buffer, result, [&](int row, int column) {
                    if (column == 1) return row < static_cast<int>(m_items.size()) ? m_items[row] : std::string();
                    if (column - 2 < static_cast<int>(m_records->size()))
                        return (*m_records)[column - 2].joined_text(static_cast<uint32_t>(row));
                    return std::string();
                });
            case LVN_KEYDOWN: {
                auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
                if (key->wVKey == VK_F2) {
                    const int row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
                    // F2 opens the first field of the first selected row, and Shift+F2 its item
                    // name. Posting lets the list finish with the key before the editor appears.
                    if (row >= 0) PostMessageW(handle(), (GetKeyState(VK_SHIFT) & 0x8000) ? WM_APP + 1 : WM_APP, row, 0);
                }
                return false;
            }
            case NM_CLICK: {
                const LVHITTESTINFO hit = properties_clicked_cell(m_list, header);
                if (hit.iItem < 0) return false;
                // A click on column 4 posts field 2, which the handler turns back into column 4.
                // Clicks on column 0 or outside the rows open nothing.
                if (hit.iSubItem >= 2)
                    PostMessageW(handle(), WM_APP, hit.iItem, hit.iSubItem - 2);
                else if (hit.iSubItem == 1)
                    PostMessageW(handle(), WM_APP + 1, hit.iItem, 0);
                return false;
            }
        }
        return false;
    }

    std::shared_ptr<properties_field_list> m_records;
    properties_field_info m_info;
    std::vector<std::string> m_items;
    HWND m_list = nullptr;
    std::unique_ptr<properties_cell_host<table_dialog>> m_host;
    bool m_changed = false;
    std::wstring m_buffer;
    properties_dialog_layout m_layout{g_table_placement};
};

// A cell outside the items or records gives empty text. The line count is taken from the same text
// the editor receives, so the two agree.
void table_dialog::cell_text(int item, int column, kpl::utf8_string& out, int& line_count) {
    std::string text;
    if (column == 1 && item < static_cast<int>(items().size()))
        text = items()[item];
    else if (column >= 2 && column - 2 < static_cast<int>(records().size()))
        text = records()[column - 2].joined_text(static_cast<uint32_t>(item));
    out = text.c_str();
    line_count = properties_edit_lines(text);
}

uint32_t table_dialog::cell_flags(int item, int column) {
    if (column == 1) {
        // Item names can never be changed here, but one containing a line break gets a multi-line
        // editor so that it can be read whole.
        const bool lines = item < static_cast<int>(items().size()) &&
                           items()[item].find_first_of("\r\n") != std::string::npos;
        return in_place_edit::read_only | (lines ? uint32_t(in_place_edit::multi_line) : 0u);
    }
    if (column < 2 || column - 2 >= static_cast<int>(records().size())) return in_place_edit::read_only;
    return info().is_multi_line(records()[column - 2].name().c_str()) ? uint32_t(in_place_edit::multi_line) : 0u;
}

// Writes directly into the shared record, with the row as the index of the value, and marks the
// dialog as changed without comparing old and new text. The item column is turned away by the
// range check.
void table_dialog::set_cell_text(int item, int column, const char* text) {
    if (column < 2 || column - 2 >= static_cast<int>(records().size())) return;
    records()[column - 2].set_from_text(static_cast<uint32_t>(item), text, info());
    changed(item);
}

// Finds the cell to edit next and changes item and column only when there is one; on false both
// keep their values. With two records there are four columns, of which 2 and 3 can be edited.
bool table_dialog::next_cell(int& item, int& column, int code) {
    const int columns = static_cast<int>(records().size()) + 2;
    std::vector<int> order(columns);
    for (int i = 0; i < columns; ++i) order[i] = i;
    // A plain array because move_to_next_cell takes a pointer to bool, which std::vector<bool>
    // cannot provide.
    std::unique_ptr<bool[]> editable(new bool[columns]);
    for (int i = 0; i < columns; ++i) editable[i] = i >= 2;
    int next_item, next_column;
    if (!in_place_edit::move_to_next_cell(order.data(), editable.get(), columns, static_cast<int>(items().size()),
                                          item, column, code, next_item, next_column))
        return false;
    item = next_item;
    column = next_column;
    return true;
}

}  // namespace

// Returns copies, so changes to the result reach the saved settings only through
// split_settings_store.
split_settings split_settings_load() {
    split_settings settings;
    settings.separators = g_separators.c_str();
    settings.line_breaks = g_line_breaks.get();
    return settings;
}

void split_settings_store(const split_settings& settings) {
    g_separators.set(settings.separators.c_str());
    g_line_breaks.set(settings.line_breaks);
}

// Returns once the window is up; the answer comes later through done, so the caller must keep its
// own pointer to settings to read them. If the window cannot be made this throws, and done is not
// called.
void open_split_values_dialog(HWND owner, std::shared_ptr<split_settings> settings, properties_done done) {
    (new split_dialog(std::move(settings), std::move(done)))->open(owner, IDD_SPLIT_VALUES);
}

// Row i of the table is item_names[i] and value i of every record, so the names must follow the
// order of the records' values. The records are edited in place, while info and the names are
// copied into the dialog.
void open_table_edit_dialog(std::shared_ptr<properties_field_list> records, HWND owner, properties_done done,
                            const properties_field_info& info, std::vector<std::string> item_names) {
    (new table_dialog(std::move(records), std::move(done), info, std::move(item_names)))->open(owner, IDD_TABLE_EDIT);
}
