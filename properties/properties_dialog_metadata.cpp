// The properties dialog's Metadata commands (properties/properties_dialog_window.h): the field editors
// opened over the selected rows, removal, the clipboard, automatic values and text clean-ups.
#include "properties/properties_dialog_window.h"

#include <algorithm>

#include "foundation/fs/file_system.h"
#include "foundation/win32/clipboard.h"
#include "foundation/win32/listview.h"
#include "metadata/track_info.h"
#include "properties/field_clipboard.h"
#include "properties/text_rules.h"

namespace properties_window {

// Carries out one Metadata command on m_fields, whose indexes are also the row numbers of the
// list. Removal, pasting and text clean-ups change m_fields directly, then redraw and call
// mark_modified. Commands that need a dialog first put their input in m_sub_record, m_sub_list or
// m_split, claim the window with begin, and open the dialog with sub_done; the result arrives
// through that callback after command has returned. A command given while busy is true is dropped.
void properties_dialog::command(int id) {
    try {
        if (busy()) return;
        const std::vector<uint32_t> rows = selected_rows(m_meta);
        const uint32_t tracks = static_cast<uint32_t>(m_tracks.size());
        switch (id) {
            case 3:
                if (rows.size() == 1) {
                    // Saved in a member because the dialog is modeless: the local rows is gone by
                    // the time its result arrives.
                    m_sub_row = rows[0];
                    m_sub_record = std::make_shared<properties_field_model>(m_fields[rows[0]]);
                    if (!begin(key_field_edit)) return;
                    open_field_edit_dialog(handle(), sub_done(), m_sub_record, false, existing_names(), m_info,
                                           m_items, tracks);
                } else if (rows.size() > 1 && tracks > 1) {
                    // m_sub_list[i] is a copy of m_fields[m_sub_rows[i]], so the two must keep the
                    // same order. With rows 2 and 5 selected, record 0 belongs to row 2 and record
                    // 1 to row 5.
                    m_sub_rows = rows;
                    m_sub_list = std::make_shared<properties_field_list>();
                    for (uint32_t row : rows) m_sub_list->push_back(m_fields[row]);
                    if (!begin(key_table_edit)) return;
                    open_table_edit_dialog(m_sub_list, handle(), sub_done(), m_info, m_items);
                }
                return;
            case 4:
                if (rows.size() == 1) m_meta_edit->begin_edit(static_cast<int>(rows[0]), 1);
                return;
            case 5:
                m_sub_record = std::make_shared<properties_field_model>("", tracks);
                if (!begin(key_field_add)) return;
                open_field_edit_dialog(handle(), sub_done(), m_sub_record, true, existing_names(), m_info, m_items,
                                       tracks);
                return;
            case 6:
                remove_rows(rows);
                return;
            case 7:
                remove_rows(properties_other_rows(static_cast<uint32_t>(m_fields.size()), rows));
                return;
            case 8:
                copy(rows);
                return;
            case 9:
                // Cutting removes the rows only after copy reports success. With no selection or
                // an unavailable clipboard it beeps and keeps the fields.
                if (copy(rows))
                    remove_rows(rows);
                else
                    MessageBeep(0);
                return;
            case 10:
                paste(rows);
                return;
            case 11:
                paste_fields();
                return;
            case 13: {
                std::vector<std::string> paths;
                for (const track_handle_ref& t : m_tracks) paths.push_back(t->get_location().get_path());
                for (const properties_field_model& record : properties_auto_track_number(paths)) add_or_replace(record);
                return;
            }
            case 14: {
                m_sub_list = std::make_shared<properties_field_list>(m_fields);
                std::vector<std::string> paths;
                for (const track_handle_ref& t : m_tracks) {
                    // The dialog gets display paths, unlike the automatic track numbers above,
                    // which take the raw ones. The order follows m_tracks.
                    kpl::utf8_string_pow2 shown;
                    file_system_display_path(t->get_location().get_path(), shown);
                    paths.push_back(shown.c_str());
                }
                if (!begin(key_autofill)) return;
                open_autofill_dialog(handle(), paths, m_sub_list, m_info, sub_done());
                return;
            }
            case 15:
            case 16:
                for (uint32_t row : rows) {
                    // References at both levels make the change land in the field itself; a copied
                    // entry or value would be lost.
                    for (auto& entry : m_fields[row].entries())
                        for (std::string& value : entry.second)
                            value = id == 15 ? capitalize_text(value) : clean_up_text(value);
                    refresh_row(row);
                    mark_modified();
                }
                return;
            case 17:
                if (rows.empty()) return;
                // A private copy of the saved settings, so cancelling the dialog leaves the saved
                // ones alone.
                m_split = std::make_shared<split_settings>(split_settings_load());
                if (!begin(key_split)) return;
                open_split_values_dialog(handle(), m_split, sub_done());
                return;
        }
    } catch (const std::exception&) {
        // begin comes before the dialog is opened, so a throw while opening would leave an
        // operation pending whose callback never comes. An error raised before begin has nothing
        // to cancel.
        if (!m_pending.is_empty()) cancel_pending();
    }
}

std::vector<std::string> properties_dialog::existing_names() const {
    std::vector<std::string> names;
    // A field without any value does not count as existing, so its name is not passed to the
    // editor.
    for (const properties_field_model& f : m_fields)
        if (!f.all_empty()) names.push_back(f.name());
    return names;
}

void properties_dialog::remove_rows(const std::vector<uint32_t>& rows) {
    if (rows.empty()) return;
    if (!properties_remove_rows(m_fields, rows)) return;
    // Removal shifts the later rows: without row 1, old row 2 becomes row 1. Refreshing single
    // rows would not be enough.
    fill_metadata();
    mark_modified();
}

bool properties_dialog::copy(const std::vector<uint32_t>& rows) {
    if (rows.empty() || !OpenClipboard(handle())) return false;
    bool ok = false;
    try {
        // Must precede the writes: it clears the old formats and makes this window the clipboard's
        // owner. The records and their plain text then go in side by side.
        EmptyClipboard();
        properties_field_list records;
        for (uint32_t row : rows) records.push_back(m_fields[row]);
        properties_copy_fields(records);
        const std::wstring text = properties_wide(properties_copy_text(m_fields, rows, m_info).c_str());
        // The size is in bytes and includes the terminating null that CF_UNICODETEXT requires: two
        // characters take (2 + 1) * 2 = 6 bytes.
        clipboard_put_data(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        // Set last, so an exception at any earlier step returns false and a cut keeps its rows.
        ok = true;
    } catch (const std::exception&) {
    }
    CloseClipboard();
    return ok;
}

void properties_dialog::paste(const std::vector<uint32_t>& rows) {
    if (rows.empty() || !OpenClipboard(handle())) return;
    try {
        properties_field_list records;
        bool changed = false;
        // Copied records are preferred; plain text is read only when there are none.
        if (properties_paste_fields(records)) {
            changed = properties_paste_records(m_fields, rows, records, static_cast<uint32_t>(m_tracks.size()));
        } else {
            std::string text;
            if (properties_paste_text_data(text)) changed = properties_paste_text(m_fields, rows, text.c_str(), m_info);
        }
        CloseClipboard();
        if (changed) {
            // Redrawing just these rows relies on the paste leaving the number and order of fields
            // unchanged.
            for (uint32_t row : rows) refresh_row(row);
            mark_modified();
        }
    } catch (const std::exception&) {
        CloseClipboard();
    }
}

void properties_dialog::paste_fields() {
    if (!OpenClipboard(handle())) return;
    properties_field_list records;
    const bool have = properties_paste_fields(records);
    CloseClipboard();
    // Records under names no tag writer takes are left out (nothing to mark modified for them).
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const properties_field_model& record) {
                                     return !track_info::is_valid_field_name(record.name().c_str());
                                 }),
                  records.end());
    // Also covers the case where the name check above dropped every record.
    if (!have || records.empty()) return;
    const std::vector<uint32_t> appended =
        properties_paste_fields_into(m_fields, records, static_cast<uint32_t>(m_tracks.size()));
    // The list needs its new rows before they can be selected below.
    fill_metadata();
    if (!appended.empty()) {
        // Index -1 addresses all items, so the old selection is cleared and only the appended rows
        // end up selected.
        listview_set_item_state(m_meta, -1, 0, LVIS_SELECTED);
        for (uint32_t row : appended) listview_set_item_state(m_meta, static_cast<int>(row), LVIS_SELECTED, LVIS_SELECTED);
    }
    mark_modified();
}

}  // namespace properties_window
