// The properties dialog's field list and its two lists (properties/properties_dialog_window.h): the
// Metadata rows built from the loaded info, the Details rows, the caption, and the in-place editor of the
// lists' cells.
#include "properties/properties_dialog_window.h"

#include "foundation/services/advanced_setting_entries.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/window_text.h"
#include "library/track_edit_query.h"
#include "metadata/title_formatting/title_script.h"
#include "shell/localization.h"

namespace properties_window {

// The in-place editor's text arrives here through list_edit_host::set_cell_text(). Passing all
// gives the text to every track of the field. The cell is then refreshed from the model, so it
// shows the value as stored, not as typed.
void properties_dialog::value_committed(int row, const char* text) {
    if (row < 0 || static_cast<size_t>(row) >= m_fields.size()) return;
    m_fields[row].set_from_text(properties_field_model::all, text, m_info);
    refresh_row(row);
    mark_modified();
}

// Builds the fields from m_store, so edits not yet written are gone, and m_modified and the Apply
// button are reset to match. A track without loaded info, or a dialog without a store, hands null
// to the builder.
void properties_dialog::build_fields() {
    loaded_info_store* store = m_store.get();
    properties_build_field_list(m_fields, static_cast<uint32_t>(m_tracks.size()), [&](uint32_t i) {
        const track_info* info = nullptr;
        return store && store->get_info(m_tracks[i].get(), info) ? info : nullptr;
    });
    m_modified = false;
    EnableWindow(m_apply, FALSE);
}

// build_fields() comes first because fill_metadata() shows what it made. An exception ends in
// fail() and does not reach the caller.
void properties_dialog::rebuild() {
    try {
        build_fields();
        fill_metadata();
        fill_details();
        update_caption();
    } catch (const std::exception&) {
        fail();
    }
}

// The close is a posted IDCANCEL: the method that failed can return before the window goes, and
// on_command() still applies its busy and save checks.
void properties_dialog::fail() {
    m_closing = true;
    // While the dialog is being made, its last step closes it once it is up.
    if (handle() && m_making == made) PostMessageW(handle(), WM_COMMAND, IDCANCEL, 0);
}

void properties_dialog::update_caption() {
    kpl::utf8_string_pow2 format;
    advanced_settings::title_display_format->get_text_value(format);
    title_script_ref script = title_compile(format.c_str());
    if (!script) throw kpl::exception_bug_check();
    m_items.clear();
    for (const track_handle_ref& track : m_tracks) {
        kpl::utf8_string_pow2 name;
        track->format_title(nullptr, name, *script, nullptr);
        m_items.push_back(name.c_str());
    }
    kpl::utf8_string_pow2 caption;
    text_params params;
    if (m_items.size() == 1) {
        params.set("item", m_items[0].c_str());
        localization_table::format("properties_caption_single", params, caption);
    } else {
        std::string items;
        // At most four names are listed, while the count gives the full number: six tracks A to F
        // show "A", "B", "C", "D" ... and a count of 6.
        for (size_t i = 0; i < m_items.size() && i < 4; ++i) {
            if (i) items += ", ";
            items += "\"" + m_items[i] + "\"";
        }
        if (m_items.size() > 4) items += " ...";
        params.set("count", std::to_string(m_items.size()).c_str());
        params.set("items", items.c_str());
        localization_table::format("properties_caption_multi", params, caption);
    }
    window_set_text(handle(), caption.c_str());
}

// Keeps list row i equal to m_fields[i]; refresh_row(), the cell editor and the commands on
// selected rows use a list row as an index into m_fields.
void properties_dialog::fill_metadata() {
    SendMessageW(m_meta, WM_SETREDRAW, FALSE, 0);
    SendMessageW(m_meta, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const int row = listview_insert_item(m_meta, static_cast<int>(i), m_info.display_name(m_fields[i].name().c_str()).c_str(), 0);
        listview_set_item_text(m_meta, row, 1, properties_value_cell_text(m_fields[i]).c_str());
    }
    SendMessageW(m_meta, WM_SETREDRAW, TRUE, 0);
    if (!m_fields.empty()) listview_set_item_state(m_meta, 0, LVIS_FOCUSED, LVIS_FOCUSED);
}

// Both columns are rewritten because an edited record may carry another name. The list row must
// already exist.
void properties_dialog::refresh_row(size_t row) {
    if (row >= m_fields.size()) return;
    listview_set_item_text(m_meta, static_cast<int>(row), 0, m_info.display_name(m_fields[row].name().c_str()).c_str());
    listview_set_item_text(m_meta, static_cast<int>(row), 1, properties_value_cell_text(m_fields[row]).c_str());
}

// m_detail_rows runs parallel to the list rows and points into m_groups, with null for a header. A
// group of two rows followed by a group of one gives five entries: null, row, row, null, row.
// Whenever m_groups changes, m_detail_rows must be filled again.
void properties_dialog::fill_details() {
    details_row_collector collector;
    collector.collect(m_tracks, m_store ? m_store->lookup() : nullptr);
    m_groups = collector.groups();
    m_detail_rows.clear();
    SendMessageW(m_details, WM_SETREDRAW, FALSE, 0);
    SendMessageW(m_details, LVM_DELETEALLITEMS, 0, 0);
    int row = 0;
    // Groups as header rows: Wine's list view keeps groups but draws none.
    for (details_group& group : m_groups) {
        listview_insert_item(m_details, row++, group.name.c_str(), 0);
        m_detail_rows.push_back(nullptr);
        // By reference, since the address of r is kept; a copy would be gone after the loop step.
        for (details_row& r : group.rows) {
            const int at = listview_insert_item(m_details, row++, ("    " + r.label).c_str(), 0);
            listview_set_item_text(m_details, at, 1, r.value.c_str());
            m_detail_rows.push_back(&r);
        }
    }
    SendMessageW(m_details, WM_SETREDRAW, TRUE, 0);
    if (row) listview_set_item_state(m_details, 0, LVIS_FOCUSED, LVIS_FOCUSED);
}

void properties_dialog::mark_modified() {
    m_modified = true;
    EnableWindow(m_apply, TRUE);
}

// For an appended field an empty list row is inserted at the same index, so that refresh_row() has
// a row to fill. A replaced field keeps its row, and the selection is left alone.
void properties_dialog::add_or_replace(const properties_field_model& record) {
    bool appended = false;
    const uint32_t row = properties_add_or_replace(m_fields, record, appended);
    if (appended) {
        const int at = listview_insert_item(m_meta, static_cast<int>(row), "", 0);
        (void)at;
        refresh_row(row);
        listview_select_single(m_meta, static_cast<int>(row));
    } else {
        refresh_row(row);
    }
    mark_modified();
}

// Also remembers the text in m_opened_with, which get_cell_flags() and set_cell_text() rely on, so
// this has to run first for a cell.
void list_edit_host::get_cell_text(int item, int column, kpl::utf8_string& out, int& line_count) {
    if (m_details || column != 1) {
        listview_edit_host::get_cell_text(item, column, out, line_count);
        m_opened_with = out.c_str();
        return;
    }
    const properties_field_list& fields = m_owner.fields();
    std::string text;
    // Tracks that differ open an empty editor: Rock on one and Jazz on another have no common
    // text. When they agree, the text of track 0 stands for all.
    if (item >= 0 && static_cast<size_t>(item) < fields.size() && fields[item].all_tracks_equal())
        text = fields[item].joined_text(0);
    out = text.c_str();
    m_opened_with = text;
    line_count = properties_edit_lines(text);
}

// Cells other than Metadata values open read-only, so their text can be copied but not changed. A
// line break in the opening text asks for a multi-line editor even where the field itself is not a
// multi-line one.
uint32_t list_edit_host::get_cell_flags(int item, int column) {
    const bool breaks = m_opened_with.find_first_of("\r\n") != std::string::npos;
    if (m_details || column != 1) return in_place_edit::read_only | (breaks ? uint32_t(in_place_edit::multi_line) : 0u);
    const properties_field_list& fields = m_owner.fields();
    const bool multi = (item >= 0 && static_cast<size_t>(item) < fields.size() && m_owner.info().is_multi_line(fields[item].name().c_str())) ||
                       m_opened_with.find_first_of("\r\n") != std::string::npos;
    return multi ? uint32_t(in_place_edit::multi_line) : 0u;
}

IEnumString* list_edit_host::get_autocomplete_source(int item, int column, DWORD& options) {
    if (m_details || column != 1) return nullptr;
    try {
        service_ptr<track_edit_query> query;
        service_class::get_single(query);
        service_ref assist;
        const properties_field_list& fields = m_owner.fields();
        if (item >= 0 && static_cast<size_t>(item) < fields.size())
            query->get_edit_assist(fields[item].name().c_str(), assist);
    } catch (const std::exception&) {
    }
    (void)options;
    return nullptr;
}

void list_edit_host::set_cell_text(int item, int column, const char* text) {
    if (m_details || column != 1) return;
    // Only a text that differs from the one the editor opened with is a change: typing and erasing on a
    // field whose tracks differ leaves every track's values alone.
    if (m_opened_with == text) return;
    m_owner.value_committed(item, text);
}

}  // namespace properties_window
