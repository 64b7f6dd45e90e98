// The properties dialog's operations and commands (properties/properties_dialog_window.h): writing,
// reloading and removing tags behind a disabled window, what the sub-dialogs give back, and the buttons,
// clicks and keys that start commands.
#include "properties/properties_dialog_window.h"

#include <algorithm>

#include "foundation/fs/file_system.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/clipboard.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/window_text.h"
#include "metadata/tag_operations.h"
#include "metadata/track_info.h"
#include "properties/field_clipboard.h"
#include "properties/text_rules.h"
#include "resources/resource_ids.h"
#include "shell/localization.h"

namespace properties_window {

// Operations begun through begin() end here, with the key they were begun with and a result code.
// The pending state is undone before the switch: m_pending is cleared and the window enabled, so
// busy() no longer holds a case back. That is what lets key_apply_reload start a reload from
// inside this call.
void properties_dialog::on_notify(int key, int32_t code) {
    try {
        m_pending = service_ref();
        // Moved into locals, so both members are empty again whichever case runs, and the case
        // still holds the object while it uses it.
        std::shared_ptr<properties_field_model> sub_record = std::move(m_sub_record);
        std::shared_ptr<properties_field_list> sub_list = std::move(m_sub_list);
        // The store handed to the operation replaces m_store whatever the code says. After a
        // failed apply the edits in m_fields stay, since the apply keys rebuild only on code 0.
        if (m_new_store) {
            m_store = m_new_store;
            m_new_store.release();
        }
        EnableWindow(handle(), TRUE);
        switch (key) {
            case key_field_edit:
                if (code == 1 && m_sub_row < m_fields.size() && sub_record) {
                    m_fields[m_sub_row] = *sub_record;
                    refresh_row(m_sub_row);
                    mark_modified();
                }
                break;
            case key_field_add:
                if (code == 1 && sub_record) add_or_replace(*sub_record);
                break;
            case key_table_edit:
                // The two lists pair by position: with m_sub_rows {2, 5}, the first edited record
                // goes to row 2 and the second to row 5. The shorter list ends the loop.
                if (code == 1 && sub_list)
                    for (size_t i = 0; i < m_sub_rows.size() && i < sub_list->size(); ++i) {
                        if (m_sub_rows[i] >= m_fields.size()) continue;
                        m_fields[m_sub_rows[i]] = (*sub_list)[i];
                        refresh_row(m_sub_rows[i]);
                        mark_modified();
                    }
                break;
            case key_autofill:
                if (code == 1 && sub_list) {
                    // The whole list is replaced and its length may differ, so the rows are built
                    // anew instead of refreshed one by one.
                    m_fields = *sub_list;
                    fill_metadata();
                    mark_modified();
                }
                break;
            case key_split:
                if (code == 1 && m_split) {
                    split_settings_store(*m_split);
                    const auto separators = split_separator_list(m_split->separators.c_str(), m_split->line_breaks);
                    for (uint32_t row : selected_rows(m_meta)) {
                        if (row >= m_fields.size()) continue;
                        split_field_values(m_fields[row], separators);
                        refresh_row(row);
                        mark_modified();
                    }
                }
                break;
            case key_apply:
                if (code == 0) rebuild();
                break;
            case key_apply_close:
                if (code == 0) {
                    rebuild();
                    // The dialog may be gone when this returns: nothing of it is touched afterwards.
                    if (handle()) DestroyWindow(handle());
                    return;
                }
                break;
            case key_apply_reload:
                if (code == 0) {
                    rebuild();
                    begin_reload();
                }
                break;
            case key_reload:
            case key_remove:
                // The code is not looked at: the rows are built from m_store after a failure too,
                // and edits not applied are dropped.
                rebuild();
                break;
        }
    } catch (const std::exception&) {
        fail();
    }
}

// A cell being edited counts as busy, so a command that wants to go on must end or cancel the edit
// first. A disabled window counts too, which covers a modal box that has this dialog as its owner.
bool properties_dialog::busy() const {
    return !m_pending.is_empty() || !IsWindowEnabled(handle()) || (m_meta_edit && m_meta_edit->is_editing()) ||
           (m_details_edit && m_details_edit->is_editing());
}

// After true the window stays disabled until on_notify() or cancel_pending() runs, so a caller
// must either hand the notifier on or cancel. False means nothing was changed.
bool properties_dialog::begin(int key) {
    if (busy()) return false;
    m_pending = create_notifier(key);
    EnableWindow(handle(), FALSE);
    return true;
}

// The lambda holds its own reference to the notifier, so it does not depend on m_pending staying
// set.
properties_done properties_dialog::sub_done() {
    service_ref notifier = m_pending;
    return [notifier](int code) { notifier.as<result_notifier>()->notify(code); };
}

// Writes m_fields to the tracks; the key decides in on_notify() what follows a success: stay open,
// close or reload. An open cell editor makes begin() refuse, so on_command() commits it first. If
// starting throws, cancel_pending() leaves the edits and m_store as they were.
void properties_dialog::begin_apply(int key) {
    if (!begin(key)) return;
    try {
        service_ptr<tag_operations> ops;
        service_class::get_single(ops);
        // The operation reports into a second store, so m_store stays in use until on_notify()
        // swaps them.
        m_new_store = loaded_info_store::create(m_store.get());
        auto editor = properties_info_editor::create(m_tracks, m_fields);
        kpl::array_list<track_handle_ref> list;
        for (const track_handle_ref& t : m_tracks) list.append(t);
        ops->update_info(list, editor.get(), handle(), 0, m_new_store->observer(), pending());
    } catch (const std::exception&) {
        cancel_pending();
    }
}

// Does not ask about unsaved edits, although on_notify() will rebuild m_fields afterwards. Callers
// settle them first, through save_question() or a finished write.
void properties_dialog::begin_reload() {
    if (!begin(key_reload)) return;
    try {
        service_ptr<tag_operations> ops;
        service_class::get_single(ops);
        m_new_store = loaded_info_store::create(m_store.get());
        kpl::array_list<track_handle_ref> list;
        for (const track_handle_ref& t : m_tracks) list.append(t);
        ops->load_info(list, 1, handle(), 0, m_new_store->observer(), pending());
    } catch (const std::exception&) {
        cancel_pending();
    }
}

void properties_dialog::begin_remove() {
    // Cancelled first, as an open editor would make busy() true and stop the removal.
    if (m_meta_edit->is_editing()) m_meta_edit->cancel_edit();
    if (busy()) return;
    if (!modal_ui_allowed()) {
        modal_scope::bring_to_front();
        return;
    }
    if (message_box(handle(), localization_table::get_text("properties_remove_tag_notice"),
                    localization_table::get_text("dialog_warning"), MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES)
        return;
    // begin() tests busy() again: the message box ran its own message loop, and the state may have
    // changed meanwhile.
    if (!begin(key_remove)) return;
    try {
        service_ptr<tag_operations> ops;
        service_class::get_single(ops);
        m_new_store = loaded_info_store::create(m_store.get());
        kpl::array_list<track_handle_ref> list;
        for (const track_handle_ref& t : m_tracks) list.append(t);
        ops->remove_tags(list, handle(), 0, m_new_store->observer(), pending());
    } catch (const std::exception&) {
        cancel_pending();
    }
}

// Undoes begin() when an operation could not be started. The new store is dropped and m_store
// stays, so the dialog goes on with the data it had.
void properties_dialog::cancel_pending() {
    m_pending = service_ref();
    m_new_store.release();
    EnableWindow(handle(), TRUE);
}

// 0: go on, 1: wait for the write (started), 2: stop.
int properties_dialog::save_question(int apply_key) {
    // Callers go on by themselves only on 0. After Yes the step they wanted travels in apply_key
    // and is run by on_notify(): key_apply_close closes, key_apply_reload reloads, each only if
    // the write gives code 0.
    if (!m_modified) return 0;
    if (!modal_ui_allowed()) {
        // Another modal window is up: it comes to the front, and the dialog keeps its edits.
        modal_scope::bring_to_front();
        return 2;
    }
    const int answer = message_box(handle(), localization_table::get_text("dialog_save_changes_notice"),
                                   localization_table::get_text("properties_caption"), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES) {
        begin_apply(apply_key);
        return 1;
    }
    return answer == IDNO ? 0 : 2;
}

void properties_dialog::on_command(int id, int code) {
    try {
        switch (id) {
            case IDOK:
                if (m_meta_edit->is_editing()) m_meta_edit->end_edit(true);
                // Read after end_edit(): a committed cell sets m_modified through
                // value_committed(), so text still in the editor counts as a change.
                if (m_modified)
                    begin_apply(key_apply_close);
                else if (!busy())
                    DestroyWindow(handle());
                return;
            case IDCANCEL:
                if (m_meta_edit->is_editing()) m_meta_edit->cancel_edit();
                if (m_details_edit->is_editing()) m_details_edit->cancel_edit();
                // Also a dialog that closes after a failure (its files could not be read again) goes only
                // between operations, and asks before its edits are dropped: they are the user's and were
                // not written.
                if (busy()) return;
                if (save_question(key_apply_close) == 0) DestroyWindow(handle());
                return;
            case IDC_PROPERTIES_APPLY:
                if (m_meta_edit->is_editing()) m_meta_edit->end_edit(true);
                begin_apply(key_apply);
                return;
            case IDC_PROPERTIES_TOOLS:
                tools_menu();
                return;
            case ID_PROPERTIES_NEXT_TAB:
            case ID_PROPERTIES_PREVIOUS_TAB:
                switch_tab();
                return;
        }
    } catch (const std::exception&) {
    }
    (void)code;
}

// Returns true only for notifications fully answered here, with result set. Clicks are acted on
// but still return false, so they get their usual handling as well.
bool properties_dialog::on_notify_message(NMHDR* header, LRESULT& result) {
    if (header->hwndFrom == m_tabs && header->code == TCN_SELCHANGE) {
        m_tab = static_cast<int>(SendMessageW(m_tabs, TCM_GETCURSEL, 0, 0));
        show_tab();
        result = 0;
        return true;
    }
    if (header->hwndFrom != m_meta && header->hwndFrom != m_details) return false;
    const bool meta = header->hwndFrom == m_meta;
    HWND list = header->hwndFrom;
    try {
        switch (header->code) {
            case LVN_KEYDOWN: {
                auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
                on_list_key(list, meta, key->wVKey);
                result = 0;
                return true;
            }
            case NM_CLICK: {
                const LVHITTESTINFO hit = properties_clicked_cell(list, header);
                // Only a plain click in the value column opens the editor; Ctrl and Shift clicks
                // are left to the list for changing the selection.
                if (hit.iItem >= 0 && hit.iSubItem == 1 && !busy() && !(GetKeyState(VK_CONTROL) & 0x8000) &&
                    !(GetKeyState(VK_SHIFT) & 0x8000)) {
                    // A null entry is a group header, which has no value to edit.
                    if (!meta && hit.iItem < static_cast<int>(m_detail_rows.size()) && !m_detail_rows[hit.iItem]) break;
                    listview_select_single(list, hit.iItem);
                    (meta ? m_meta_edit : m_details_edit)->begin_edit(hit.iItem, 1);
                }
                break;
            }
            case NM_DBLCLK:
                if (meta) {
                    auto* item = reinterpret_cast<NMITEMACTIVATE*>(header);
                    // iItem is -1 for a double-click outside the rows; that runs the same command
                    // as Ctrl+N.
                    if (item->iItem >= 0)
                        command(3);
                    else
                        command(5);
                }
                break;
        }
    } catch (const std::exception&) {
    }
    return false;
}

void properties_dialog::on_list_key(HWND list, bool meta, WORD key) {
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    if (control && key == 'A') {
        listview_set_item_state(list, -1, LVIS_SELECTED, LVIS_SELECTED);
        return;
    }
    if (control && key == 'C') {
        meta ? command(8) : copy_details();
        return;
    }
    if (key == VK_F2) {
        // F2 follows the focused row, not the selection, so it also works on a freshly filled
        // list, where row 0 has the focus but is not selected.
        const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
        if (row < 0 || busy()) return;
        if (!meta && (row >= static_cast<int>(m_detail_rows.size()) || !m_detail_rows[row])) return;
        (meta ? m_meta_edit : m_details_edit)->begin_edit(row, 1);
        return;
    }
    if (!meta) return;
    if (key == VK_DELETE) command(6);
    if (control && key == 'N') command(5);
    if (control && key == 'V') command(shift ? 11 : 10);
    if (control && key == 'X') command(9);
}

// Selected group headers have null entries and are left out: a header selected together with two
// of its rows copies just the two rows.
void properties_dialog::copy_details() {
    std::vector<const details_row*> rows;
    for (uint32_t row : selected_rows(m_details))
        if (row < m_detail_rows.size() && m_detail_rows[row]) rows.push_back(m_detail_rows[row]);
    clipboard_set_text(details_copy_text(rows).c_str());
}

}  // namespace properties_window
