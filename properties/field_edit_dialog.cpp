// The field editors: "Editing Field: {field}" and "New Field", one track (110, 121) or several (688, 689).
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "foundation/kpl/guid.h"
#include "foundation/win32/menus.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/service_registry.h"
#include "properties/autocomplete_combo.h"
#include "foundation/win32/clipboard.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/in_place_edit.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/text_nocase.h"
#include "foundation/win32/window_text.h"
#include "library/track_edit_query.h"
#include "metadata/track_info.h"
#include "properties/sub_dialog.h"
#include "properties/text_history.h"
#include "resources/resource_ids.h"
#include "shell/app_state.h"
#include "foundation/win32/message_loop_hooks.h"
#include "shell/localization.h"
#include "ui/window_placement.h"

namespace {

constexpr kpl::guid k_field_edit_placement = {0xC48D91D6, 0x9112, 0x479F, {0x90, 0xCD, 0xE8, 0x18, 0xA4, 0x32, 0x17, 0x24}};
constexpr kpl::guid k_width_number = {0x484E0404, 0x8A2F, 0x4461, {0x8E, 0x75, 0x86, 0x01, 0x2E, 0x40, 0xA6, 0xE7}};
constexpr kpl::guid k_width_item = {0xFF7CDFE6, 0xBF79, 0x4AA3, {0x97, 0xC4, 0x33, 0xB1, 0x42, 0x6E, 0x44, 0xDB}};
constexpr kpl::guid k_width_value = {0x40AEF7FE, 0xE254, 0x4003, {0x91, 0xF6, 0x13, 0x2B, 0xD3, 0x3F, 0x42, 0x60}};

// One stored placement serves the one-track and the several-track dialogs alike.
window_placement_var g_field_edit_placement(k_field_edit_placement);
config_int32 g_width_number(k_width_number, -1);
config_int32 g_width_item(k_width_item, -1);
config_int32 g_width_value(k_width_value, -1);
// In column order: 0 number, 1 item, 2 value. Restoring and storing both walk this array, so it
// must match the order in which init_multi inserts the columns.
config_int32* const k_widths[] = {&g_width_number, &g_width_item, &g_width_value};

// Edits one field record, either in a plain text box (one track) or on two tabs, one value for all
// tracks or a list with one row per track. With one track the record's values change only on OK;
// with several, each edit goes straight into m_record. The dialog ends with 1 when the record is
// to be taken and with 2 on Cancel or when nothing was modified; Cancel does not roll the record
// back.
class field_dialog final : public properties_sub_dialog, public message_filter {
public:
    field_dialog(properties_done done, std::shared_ptr<properties_field_model> record, bool adding,
                 std::vector<std::string> existing, const properties_field_info& info, std::vector<std::string> items,
                 uint32_t tracks)
        : properties_sub_dialog(std::move(done)),
          m_record(std::move(record)),
          m_adding(adding),
          m_existing(std::move(existing)),
          m_info(info),
          m_items(std::move(items)),
          m_tracks(tracks) {
        // Ctrl+Tab and Ctrl+Page Down / Up switch the tabs of the several-track variants while the dialog exists.
        if (m_tracks > 1 && service_class::find(message_loop_hooks::class_guid)) {
            m_accelerators = LoadAcceleratorsW(app_module_handle(), MAKEINTRESOURCEW(IDR_PROPERTIES_ACCELERATORS));
            // The filter is registered only when the table has loaded; otherwise m_hooks stays
            // empty, which the destructor relies on.
            if (m_accelerators) {
                service_class::get_single(m_hooks);
                m_hooks->add_message_filter(this);
            }
        }
    }
    // The filter goes first, so that no message can reach pretranslate once the accelerator table
    // is destroyed.
    ~field_dialog() override {
        if (m_hooks) m_hooks->remove_message_filter(this);
        if (m_accelerators) DestroyAcceleratorTable(m_accelerators);
    }

    // The list's cells as its in-place editor (properties_cell_host) asks for them.
    void cell_text(int item, int column, kpl::utf8_string& out, int& line_count);
    uint32_t cell_flags(int item, int column);
    void set_cell_text(int item, int column, const char* text);
    bool next_cell(int&, int&, int) { return false; }

    // Handles only messages for this dialog or its children, so other windows keep their keys. A
    // matching key is sent to the dialog as a command and reaches on_command as the next-tab or
    // previous-tab id; true means the message is used up.
    bool pretranslate(MSG* msg) override {
        HWND dialog = handle();
        if (!dialog || !m_accelerators || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return false;
        return TranslateAcceleratorW(dialog, m_accelerators, msg) != 0;
    }

    properties_field_model& record() { return *m_record; }
    const properties_field_info& info() const { return m_info; }
    const std::vector<std::string>& items() const { return m_items; }
    bool multi_line_field() const { return m_info.is_multi_line(m_record->name().c_str()); }
    // Call this after each change to a row's value. It sets the flag on_ok checks and makes the
    // virtual list ask for that row's text again.
    void value_changed(int row) {
        m_modified = true;
        SendMessageW(m_list, LVM_REDRAWITEMS, row, row);
    }

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
        // The layout helper sees each message first, and what it reports as handled never reaches
        // the switch below.
        if (m_layout.on_message(dialog, message, wparam, lparam, result)) return true;
        switch (message) {
            case WM_INITDIALOG:
                init(dialog);
                // FALSE keeps the dialog manager from moving the focus that init has just set.
                result = FALSE;
                return true;
            case WM_COMMAND:
                on_command(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
                result = 0;
                return true;
            case WM_NOTIFY:
                return on_notify_message(reinterpret_cast<NMHDR*>(lparam), result);
            case WM_CONTEXTMENU: {
                HWND target = reinterpret_cast<HWND>(wparam);
                // The casts through short keep the sign: coordinates are negative on a monitor
                // left of or above the primary one, and a menu opened from the keyboard arrives as
                // -1, -1.
                POINT point = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
                // The right click usually lands on the edit box inside the combo box, hence the
                // IsChild test.
                if ((target == m_name || IsChild(m_name, target)) && (m_adding || m_tracks > 1)) {
                    if (m_adding || m_tracks > 1) field_name_history().show_history_menu(m_name, point);
                    result = 0;
                    return true;
                }
                if (target == m_list) {
                    list_menu(point);
                    result = 0;
                    return true;
                }
                return false;
            }
            // Posted by the list's click and F2 handling: WM_APP edits the value column, WM_APP +
            // 1 the item column. wparam is the row, or -1 for the focused one.
            case WM_APP:
            case WM_APP + 1:
                start_cell_edit(message == WM_APP, static_cast<int>(wparam));
                result = 0;
                return true;
            case WM_CLOSE:
                // Closing the window takes the same path as the Cancel button, so an open cell
                // editor is cancelled there too.
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                result = 0;
                return true;
            case WM_DESTROY:
                // Set before the clean-up so that a late name change no longer touches the
                // tooltip. The child windows still exist during WM_DESTROY, which is why the cell
                // editor is cancelled and the column widths are read here and not in the
                // destructor.
                m_destroying = true;
                m_tooltip.show_below(nullptr, m_name);
                if (m_host) m_host->cancel_edit();
                if (m_list) properties_store_widths(m_list, k_widths, 3);
                return false;
        }
        return false;
    }

private:
    bool multi() const { return m_tracks > 1; }

    // Setting a control's text can raise EN_CHANGE before the call returns. The flag lets
    // on_command tell such changes from typing; without it, filling a box would mark the record
    // modified or write the shown text into every track.
    void set_text_guarded(HWND control, const char* text) {
        m_guard = true;
        window_set_text(control, text);
        m_guard = false;
    }

    void init(HWND dialog) {
        static const dialog_text texts[] = {{IDOK, "dialog_ok"},
                                            {IDCANCEL, "dialog_cancel"},
                                            {IDC_FIELD_SEMICOLON, "properties_semicolon_notice"},
                                            {IDC_FIELD_NAME_PREFIX, "properties_field_name_prefix"},
                                            {IDC_FIELD_VALUE_PREFIX, "properties_field_value_prefix"}};
        // The last entry, the value label, is skipped for several tracks, so it must stay last in
        // the table.
        dialog_set_texts(dialog, texts, multi() ? 4 : 5);
        if (m_adding) {
            window_set_text(dialog, localization_table::get_text("properties_title_add_new"));
        } else {
            text_params params;
            params.set("field", m_info.display_name(m_record->name().c_str()).c_str());
            kpl::utf8_string_pow2 caption;
            if (localization_table::format("properties_title_edit", params, caption)) window_set_text(dialog, caption.c_str());
        }
        SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | WS_EX_DLGMODALFRAME);
        m_name = GetDlgItem(dialog, IDC_FIELD_NAME);
        if (m_adding) {
            autocomplete_attach_combo(m_name);
            SetWindowTextW(m_name, L"");
        } else {
            // Only the displayed name is in capitals; the record keeps its own spelling, since
            // name_changed runs only while adding.
            kpl::utf8_string_pow2 upper;
            utf8_to_upper(upper, m_record->name().c_str());
            set_text_guarded(m_name, upper.c_str());
        }
        update_notice();
        if (!multi()) {
            m_value = GetDlgItem(dialog, IDC_FIELD_VALUE);
            // Lets the user type up to 262,144 characters, well beyond an edit control's default
            // limit.
            SendMessageW(m_value, EM_LIMITTEXT, 0x40000, 0);
            m_shown_value = m_record->display_text();
            set_text_guarded(m_value, m_shown_value.c_str());
            // Each entry packs the control id into the low 16 bits and its anchor flags into the
            // high 16. The shift binds tighter than the bitwise or, so only the flags move. The
            // count given to set_anchors must match the array.
            static const uint32_t anchors[] = {
                IDC_FIELD_NAME | dialog_resize_helper::stretch_x << 16,
                IDC_FIELD_VALUE | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
                IDOK | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
                IDCANCEL | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
                IDC_FIELD_SEMICOLON | (dialog_resize_helper::stretch_x | dialog_resize_helper::move_y) << 16,
            };
            m_layout.resizer().set_anchors(anchors, 5);
            m_layout.resizer().set_min_size(275, 100);
            m_layout.start(dialog);
        } else {
            init_multi(dialog);
        }
        // A new field starts without a name, so OK stays disabled until name_changed sees a valid
        // one.
        if (m_adding) EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
        // Cleared after all boxes are filled, so only what the user does from here on counts as a
        // change.
        m_modified = false;
        ShowWindow(dialog, SW_SHOW);
        if (m_adding)
            SetFocus(m_name);
        else if (!multi())
            SetFocus(m_value);
        else
            SetFocus(m_tab == 0 ? m_single : m_list);
    }

    void init_multi(HWND dialog) {
        m_tabs = GetDlgItem(dialog, IDC_FIELD_TAB);
        m_single = GetDlgItem(dialog, IDC_FIELD_SINGLE);
        m_list = GetDlgItem(dialog, IDC_FIELD_TABLE);
        // The host edits cells in place and calls back into this object for a cell's text and
        // flags and to store the result.
        m_host.reset(new properties_cell_host<field_dialog>(m_list, *this));
        properties_list_style(m_list, LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        properties_number_column(m_list, 25);
        listview_insert_column(m_list, 1, localization_table::get_text("properties_tableedit_column_item"), 50);
        listview_insert_column(m_list, 2,
                               m_adding ? localization_table::get_text("dialog_column_value")
                                        : m_info.display_name(m_record->name().c_str()).c_str(),
                               150);
        // Must come after the columns are inserted; 25, 50 and 150 are only the starting widths.
        properties_restore_widths(m_list, k_widths, 3);
        properties_insert_tabs(m_tabs, {"properties_edit_tab_single_value", "properties_edit_tab_individual_values"});
        // The single value box and the list share the same area inside the tab control; show_tab
        // keeps one of them visible.
        properties_fit_to_tabs(dialog, m_tabs, {m_single, m_list});
        static const uint32_t anchors[] = {
            IDC_FIELD_NAME | dialog_resize_helper::stretch_x << 16,
            IDC_FIELD_TAB | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
            IDC_FIELD_SINGLE | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
            IDC_FIELD_TABLE | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
            IDOK | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
            IDCANCEL | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
            IDC_FIELD_SEMICOLON | (dialog_resize_helper::stretch_x | dialog_resize_helper::move_y) << 16,
        };
        m_layout.resizer().set_anchors(anchors, 7);
        m_layout.resizer().set_min_size(275, 200);
        m_layout.start(dialog);
        // The single value tab opens only when all tracks share a value that is not empty: three
        // tracks with "Jazz" give tab 0, while "Jazz" and "Rock", or a new field with no values,
        // give tab 1.
        m_tab = m_record->all_tracks_equal() && !m_record->all_empty() ? 0 : 1;
        // TCM_SETCURSEL sends no TCN_SELCHANGE, so show_tab has to be called by hand.
        SendMessageW(m_tabs, TCM_SETCURSEL, m_tab, 0);
        show_tab();
    }

    void show_tab() {
        // An open cell edit is stored first; otherwise the copy and the text taken from the record
        // below would miss it.
        if (m_host && m_host->is_editing()) m_host->end_edit(true);
        if (m_tab == 0) {
            // What the box holds untouched: the common value, or nothing once focused over differing values.
            m_single_base = *m_record;
            // With "Rock" and "Pop" this is empty: typing something and deleting it again brings
            // both values back through m_single_base.
            m_single_untouched = m_record->all_tracks_equal() ? m_record->joined_text(0) : std::string();
            // With no rows, the hidden list asks for no texts.
            SendMessageW(m_list, LVM_SETITEMCOUNT, 0, 0);
            ShowWindow(m_list, SW_HIDE);
            set_text_guarded(m_single, m_record->display_text().c_str());
            ShowWindow(m_single, SW_SHOW);
            // Focusing the box raises EN_SETFOCUS, which empties it when the tracks differ, so the
            // summary text shows only while the focus is elsewhere.
            SetFocus(m_single);
        } else {
            ShowWindow(m_single, SW_HIDE);
            // Guarded, because an unguarded EN_CHANGE here could write an empty value to every
            // track while the user only switches tabs.
            set_text_guarded(m_single, "");
            SendMessageW(m_list, LVM_SETITEMCOUNT, m_tracks, 0);
            ShowWindow(m_list, SW_SHOW);
            SetFocus(m_list);
        }
    }

    void update_notice() {
        // Looks at the record's current name, so it must run again after each rename; while
        // adding, the notice follows the name being typed.
        EnableWindow(GetDlgItem(handle(), IDC_FIELD_SEMICOLON), m_info.is_multi_value(m_record->name().c_str()));
    }

    // Runs on each edit of a new field's name. The record is renamed even while the name is
    // invalid, which keeps the semicolon notice in step; accept_name makes the final check.
    void name_changed() {
        kpl::utf8_string_pow2 name;
        window_get_text(m_name, name);
        const bool valid = track_info::is_valid_field_name(name.c_str());
        EnableWindow(GetDlgItem(handle(), IDOK), valid);
        if (!m_destroying) {
            try {
                // An empty name disables OK but shows no tip; only a name that is both non-empty
                // and invalid gets the explanation.
                m_tooltip.show_below(name.is_empty() || valid ? nullptr
                                                             : localization_table::get_text("properties_valid_field_name_notice"),
                                     m_name);
            } catch (const std::exception&) {
            }
        }
        m_record->set_name(name.c_str());
        update_notice();
    }

    // The tests of an added name; false keeps the dialog open.
    bool accept_name() {
        kpl::utf8_string_pow2 name;
        window_get_text(m_name, name);
        if (!track_info::is_valid_field_name(name.c_str())) {
            MessageBeep(0);
            SetFocus(m_name);
            return false;
        }
        bool exists = false;
        // ASCII letter case is ignored, so "genre" counts as existing when "GENRE" is in the list.
        for (const std::string& existing : m_existing)
            if (kpl::stricmp_ascii(existing.c_str(), name.c_str()) == 0) exists = true;
        // Where modal windows are not allowed the question is skipped and the name is accepted.
        // When it is asked, No is the default and any answer but Yes keeps the dialog open.
        if (exists && modal_ui_allowed()) {
            kpl::utf8_string_pow2 caption;
            window_get_text(handle(), caption);
            if (message_box(handle(), localization_table::get_text("properties_field_overwrite_notice"), caption.c_str(),
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
                return false;
        }
        // Only names that passed both tests enter the history.
        field_name_history().add(name.c_str());
        m_record->set_name(name.c_str());
        return true;
    }

    void on_ok() {
        // Storing the open cell goes through set_cell_text, which sets m_modified; done later, the
        // last edit could be reported as no change.
        if (m_host && m_host->is_editing()) m_host->end_edit(true);
        if (!multi()) {
            if (!m_adding && !m_modified) {
                end(2);
                return;
            }
            if (m_adding && !accept_name()) return;
            kpl::utf8_string_pow2 text;
            window_get_text(m_value, text);
            // The text as it was shown leaves the values as they are ("AC;DC" stays one value).
            if (m_adding || m_shown_value != text.c_str())
                m_record->set_from_text(properties_field_model::all, text.c_str(), m_info);
            end(1);
            return;
        }
        // The values are already in the record, so only the name is left to check. A new field
        // ends with 1 even when no value was entered.
        if (m_adding) {
            if (!accept_name()) return;
            end(1);
            return;
        }
        end(m_modified ? 1 : 2);
    }

    void on_command(int id, int code, HWND control) {
        try {
            if (id == IDOK) {
                on_ok();
            } else if (id == IDCANCEL) {
                if (m_host) m_host->cancel_edit();
                end(2);
            } else if (id == IDC_FIELD_NAME && m_adding) {
                // CBN_SELCHANGE arrives before the combo box has put the chosen text into its edit
                // part. The posted CBN_EDITCHANGE runs name_changed afterwards, when the new text
                // can be read.
                if (code == CBN_SELCHANGE)
                    PostMessageW(handle(), WM_COMMAND, MAKEWPARAM(IDC_FIELD_NAME, CBN_EDITCHANGE), reinterpret_cast<LPARAM>(control));
                else if (code == CBN_EDITCHANGE)
                    name_changed();
            } else if (id == IDC_FIELD_VALUE && code == EN_CHANGE && !m_guard) {
                m_modified = true;
            } else if (id == IDC_FIELD_SINGLE && multi()) {
                // Differing values are shown as a summary, which must not be edited as if it were
                // a value: the box empties on focus and gets the summary back when the focus
                // leaves.
                if (code == EN_SETFOCUS && !m_record->all_tracks_equal()) set_text_guarded(m_single, "");
                // The tab test matters while switching to the list: m_tab is already 1 when the
                // box loses the focus, so it is not refilled.
                if (code == EN_KILLFOCUS && !m_record->all_tracks_equal() && m_tab == 0)
                    set_text_guarded(m_single, m_record->display_text().c_str());
                if (code == EN_CHANGE && !m_guard) {
                    kpl::utf8_string_pow2 text;
                    window_get_text(m_single, text);
                    // Typed back to what it held, the box gives every track its values as they were: the
                    // text would merge "a; b" into one value or split "AC;DC".
                    if (m_single_untouched == text.c_str())
                        m_record->entries() = m_single_base.entries();
                    else
                        m_record->set_from_text(properties_field_model::all, text.c_str(), m_info);
                    m_modified = true;
                }
            } else if (id == ID_PROPERTIES_NEXT_TAB || id == ID_PROPERTIES_PREVIOUS_TAB) {
                if (multi()) {
                    // With two tabs, next and previous are the same step: 0 becomes 1 and 1
                    // becomes 0.
                    m_tab = 1 - m_tab;
                    SendMessageW(m_tabs, TCM_SETCURSEL, m_tab, 0);
                    show_tab();
                }
            }
        } catch (const std::exception&) {
        }
    }

    bool on_notify_message(NMHDR* header, LRESULT& result) {
        if (header->hwndFrom == m_tabs && header->code == TCN_SELCHANGE) {
            m_tab = static_cast<int>(SendMessageW(m_tabs, TCM_GETCURSEL, 0, 0));
            show_tab();
            return false;
        }
        if (!m_list || header->hwndFrom != m_list) return false;
        switch (header->code) {
            case LVN_GETDISPINFOW:
            case LVN_ODFINDITEMW:
                // The virtual list stores no text and asks for it when drawing or searching.
                // Column 1 comes from m_items, which may be shorter than the list and then yields
                // an empty text; m_buffer is a member so that it lasts beyond this call.
                return properties_answer_virtual_list(header, m_buffer, result, [&](int row, int column) {
                    if (column == 1) return row < static_cast<int>(m_items.size()) ? m_items[row] : std::string();
                    return m_record->joined_text(static_cast<uint32_t>(row));
                });
            case NM_CLICK: {
                const LVHITTESTINFO hit = properties_clicked_cell(m_list, header);
                // Posted, so that the list can finish handling the click before the editor opens.
                // The number column, subitem 0, starts no edit.
                if (hit.iItem >= 0 && hit.iSubItem >= 1)
                    PostMessageW(handle(), hit.iSubItem == 2 ? WM_APP : WM_APP + 1, hit.iItem, 0);
                return false;
            }
            case LVN_KEYDOWN: {
                auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
                const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
                const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                // F2 edits the value and Shift+F2 opens the item name; -1 leaves the selection
                // alone and uses the focused row.
                if (key->wVKey == VK_F2) PostMessageW(handle(), shift ? WM_APP + 1 : WM_APP, static_cast<WPARAM>(-1), 0);
                if (key->wVKey == VK_DELETE) {
                    // The search starts at -1 and goes on after each row found until -1 comes
                    // back. Each selected row's value is set from an empty text.
                    for (int row = -1; (row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0;) {
                        m_record->set_from_text(static_cast<uint32_t>(row), "", m_info);
                        value_changed(row);
                    }
                }
                // Item index -1 applies the state to all rows.
                if (control && key->wVKey == 'A') listview_set_item_state(m_list, -1, LVIS_SELECTED, LVIS_SELECTED);
                if (control && key->wVKey == 'C') copy_rows();
                if (control && key->wVKey == 'V') paste_rows();
                return false;
            }
        }
        return false;
    }

    void start_cell_edit(bool value, int row) {
        // Guards against requests that arrive late: by the time the posted message runs, the tab
        // may have changed or an editor may already be open.
        if (m_tab != 1 || !m_host || m_host->is_editing()) return;
        // The editor opens on the focused row, so a clicked row is selected first; a negative row
        // keeps the current one.
        if (row >= 0) listview_select_single(m_list, row);
        const int focused = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
        if (focused < 0) return;
        if (value) {
            try {
                service_ptr<track_edit_query> query;
                service_class::get_single(query);
                kpl::utf8_string_pow2 name;
                window_get_text(m_name, name);
                service_ref assist;
                query->get_edit_assist(name.c_str(), assist);
            } catch (const std::exception&) {
            }
        }
        // Column 2 is the value; column 1, the item name, opens read-only through cell_flags.
        m_host->begin_edit(focused, value ? 2 : 1);
    }

    // Returns row indexes from top to bottom; paste_rows depends on this order to match lines to
    // rows.
    std::vector<int> selected() const {
        std::vector<int> rows;
        for (int row = -1; (row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0;)
            rows.push_back(row);
        return rows;
    }

    void copy_rows() {
        const std::vector<int> rows = selected();
        if (rows.empty()) return;
        std::string text;
        // One row is copied whole, including its line breaks.
        if (rows.size() == 1) {
            text = m_record->joined_text(static_cast<uint32_t>(rows[0]));
        } else {
            for (int row : rows) {
                kpl::utf8_string_pow2 line(m_record->joined_text(static_cast<uint32_t>(row)).c_str());
                // With several rows each must fill exactly one line, so a value is cut at its
                // first line break. "Jazz" and "Rock" become "Jazz", CR LF, "Rock", CR LF, which
                // paste_rows splits back into two lines.
                kpl::cut_at_line_break(line);
                text += std::string(line.c_str()) + "\r\n";
            }
        }
        clipboard_set_text(text.c_str());
    }

    void paste_rows() {
        const std::vector<int> rows = selected();
        kpl::utf8_string_pow2 text;
        if (rows.empty() || !clipboard_get_text(text)) return;
        // A single selected row takes the whole text, line breaks included.
        if (rows.size() == 1) {
            m_record->set_from_text(static_cast<uint32_t>(rows[0]), text.c_str(), m_info);
            value_changed(rows[0]);
            return;
        }
        std::vector<std::string> lines;
        std::string line;
        for (const char* p = text.c_str(); *p; ++p) {
            // Dropping each CR makes CR LF and a bare LF split alike. An empty line in the middle
            // is kept as an empty value, so the later lines still meet their rows.
            if (*p == '\r') continue;
            if (*p == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += *p;
            }
        }
        // Text after the last line break counts as a line, but a closing line break adds none.
        if (!line.empty()) lines.push_back(line);
        for (size_t i = 0; i < rows.size(); ++i) {
            // Line i goes to the i-th selected row. Three rows and the lines "A" and "B" give "A",
            // "B" and an empty value; lines beyond the last row are ignored.
            m_record->set_from_text(static_cast<uint32_t>(rows[i]), i < lines.size() ? lines[i].c_str() : "", m_info);
            value_changed(rows[i]);
        }
    }

    void list_menu(POINT point) {
        try {
            const std::vector<int> rows = selected();
            if (rows.empty()) return;
            // Opened from the keyboard there is no mouse position, so the menu appears at the
            // list's centre: edges 100 and 500 give x = 300.
            if (point.x == -1 && point.y == -1) {
                RECT rect;
                GetWindowRect(m_list, &rect);
                point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
            }
            HMENU menu = CreatePopupMenu();
            AppendMenuW(menu, MF_STRING, 1, properties_wide(localization_table::get_text("properties_menu_copy")).c_str());
            AppendMenuW(menu, MF_STRING, 2, properties_wide(localization_table::get_text("properties_menu_paste")).c_str());
            // TPM_RETURNCMD hands back the chosen id directly, 0 when the menu is dismissed, and
            // TPM_NONOTIFY keeps the choice from also arriving as a WM_COMMAND.
            const int chosen = static_cast<int>(
                menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, point.x, point.y, handle()));
            DestroyMenu(menu);
            if (chosen == 1) copy_rows();
            if (chosen == 2) paste_rows();
        } catch (const std::exception&) {
        }
    }

    HACCEL m_accelerators = nullptr;
    service_ptr<message_loop_hooks> m_hooks;
    // Shared with whoever opened the dialog, so changes made here are visible there at once.
    std::shared_ptr<properties_field_model> m_record;
    bool m_adding;
    std::vector<std::string> m_existing;
    properties_field_info m_info;
    // Row names for the list; rows past its end show an empty name.
    std::vector<std::string> m_items;
    uint32_t m_tracks;
    bool m_modified = false, m_guard = false, m_destroying = false;
    // 0 is the single value tab, 1 the list of individual values; it stays 0 with one track.
    int m_tab = 0;
    // m_value is set only for one track; m_tabs, m_single and m_list only for several. The others
    // stay null, which the list checks rely on.
    HWND m_name = nullptr, m_value = nullptr, m_tabs = nullptr, m_single = nullptr, m_list = nullptr;
    // Null with one track, so each use outside init_multi tests it first.
    std::unique_ptr<properties_cell_host<field_dialog>> m_host;
    tracking_tooltip m_tooltip;
    std::wstring m_buffer;
    // The value box's text as shown (one track); the record and the untouched text of the Single value box
    // when its tab was last shown (several tracks).
    std::string m_shown_value;
    properties_field_model m_single_base;
    std::string m_single_untouched;
    properties_dialog_layout m_layout{g_field_edit_placement};
};

// Gives the editor the same text as the list shows, plus a line count computed from that text.
void field_dialog::cell_text(int item, int column, kpl::utf8_string& out, int& line_count) {
    std::string text = column == 1 ? (item < static_cast<int>(items().size()) ? items()[item] : "")
                                   : record().joined_text(static_cast<uint32_t>(item));
    out = text.c_str();
    line_count = properties_edit_lines(text);
}

// Item names can be opened but not changed. A cell gets a multi-line editor when its text already
// holds a line break; a value also gets one when the field itself is a multi-line one, even if the
// value is still a single line.
uint32_t field_dialog::cell_flags(int item, int column) {
    std::string text = column == 1 ? (item < static_cast<int>(items().size()) ? items()[item] : "")
                                   : record().joined_text(static_cast<uint32_t>(item));
    const bool lines = text.find_first_of("\r\n") != std::string::npos;
    if (column == 1) return in_place_edit::read_only | (lines ? uint32_t(in_place_edit::multi_line) : 0u);
    return lines || multi_line_field() ? uint32_t(in_place_edit::multi_line) : 0u;
}

void field_dialog::set_cell_text(int item, int column, const char* text) {
    // Only the value column is stored; item names merely label the tracks.
    if (column != 2) return;
    record().set_from_text(static_cast<uint32_t>(item), text, info());
    value_changed(item);
}

}  // namespace

void open_field_edit_dialog(HWND owner, properties_done done, std::shared_ptr<properties_field_model> record, bool adding,
                            std::vector<std::string> existing_names, const properties_field_info& info,
                            std::vector<std::string> item_names, uint32_t track_count) {
    // Counts 0 and 1 take the one-track templates. This must agree with the dialog's own test for
    // more than one track, since init looks up controls by that choice.
    const int resource = track_count <= 1 ? (adding ? IDD_FIELD_ADD : IDD_FIELD_EDIT)
                                          : (adding ? IDD_FIELD_ADD_MULTI : IDD_FIELD_EDIT_MULTI);
    (new field_dialog(std::move(done), std::move(record), adding, std::move(existing_names), info, std::move(item_names),
                      track_count))
        ->open(owner, resource);
}
