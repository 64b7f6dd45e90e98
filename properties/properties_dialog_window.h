#pragma once
// The properties dialog's window (properties/properties_dialog.h), shared by its source files and by no
// one else. Each part names the file that holds it.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tasks/result_notifier.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/dialog_resize.h"
#include "foundation/win32/in_place_edit.h"
#include "foundation/win32/message_loop_hooks.h"
#include "metadata/track_handle.h"
#include "properties/details_tab.h"
#include "properties/field_editors.h"
#include "properties/field_model.h"
#include "properties/list_dialogs.h"
#include "properties/loaded_info_store.h"
#include "properties/metadata_rows.h"
#include "ui/window_placement.h"

namespace properties_window {


enum key : int {
    key_field_edit = 0,
    key_field_add = 1,
    key_table_edit = 2,
    key_autofill = 3,
    key_apply = 4,
    key_apply_close = 5,
    key_apply_reload = 6,
    key_reload = 7,
    key_remove = 9,
    key_split = 10,
};

std::vector<uint32_t> selected_rows(HWND list);

class properties_dialog;

// The in-place editor of either list: the Metadata list's value cells, the Details list read-only.
class list_edit_host final : public listview_edit_host {
public:
    list_edit_host(HWND list, properties_dialog& owner, bool details) : listview_edit_host(list), m_owner(owner), m_details(details) {}

protected:
    void get_cell_text(int item, int column, kpl::utf8_string& out, int& line_count) override;
    uint32_t get_cell_flags(int item, int column) override;
    IEnumString* get_autocomplete_source(int item, int column, DWORD& options) override;
    void set_cell_text(int item, int column, const char* text) override;
    bool choose_next_cell(int&, int&, int) override { return false; }

private:
    properties_dialog& m_owner;
    bool m_details;
    std::string m_opened_with;
};

class properties_dialog final : public dialog_object, public notifier_owner, public message_filter {
public:
    properties_dialog(const std::vector<track_handle_ref>& tracks, loaded_info_store_ptr store, int initial_tab);
    ~properties_dialog() override;

    properties_field_list& fields() { return m_fields; }
    const properties_field_info& info() const { return m_info; }
    void value_committed(int row, const char* text);
    const std::vector<details_row*>& detail_rows() const { return m_detail_rows; }

    bool pretranslate(MSG* msg) override;
    void on_notify(int key, int32_t code) override;
    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override;
    // Once made: from then on the window's end deletes the object. A failed create_modeless leaves it to the
    // caller (a window made and destroyed inside the failure must not delete it under the caller's feet).
    void set_self_owned() { m_self_owned = true; }

private:
    static int GET_X(LPARAM l) { return static_cast<short>(LOWORD(l)); }
    static int GET_Y(LPARAM l) { return static_cast<short>(HIWORD(l)); }

    // Life cycle and layout (properties_dialog.cpp).
    void on_final_message(HWND) override;
    void init(HWND dialog);
    void making_step();
    HWND make_list(int id, int index);
    void place_lists();
    void show_tab();
    void switch_tab();
    void on_destroy(HWND);

    // The field list and the lists (properties_dialog_lists.cpp).
    void build_fields();
    void rebuild();
    void fail();
    void update_caption();
    void fill_metadata();
    void refresh_row(size_t row);
    void fill_details();
    void mark_modified();
    void add_or_replace(const properties_field_model& record);

    // Operations (one at a time, while the window is disabled) and commands (properties_dialog_commands.cpp).
    bool busy() const;
    bool begin(int key);
    result_notifier* pending() const { return m_pending.as<result_notifier>(); }
    properties_done sub_done();
    void begin_apply(int key);
    void begin_reload();
    void begin_remove();
    void cancel_pending();
    int save_question(int apply_key);
    void on_command(int id, int code);
    bool on_notify_message(NMHDR* header, LRESULT& result);
    void on_list_key(HWND list, bool meta, WORD key);
    void copy_details();
    // The Metadata commands (properties_dialog_metadata.cpp).
    void command(int id);
    std::vector<std::string> existing_names() const;
    void remove_rows(const std::vector<uint32_t>& rows);
    bool copy(const std::vector<uint32_t>& rows);
    void paste(const std::vector<uint32_t>& rows);
    void paste_fields();

    // Menus (properties_dialog_menus.cpp).
    void append_items(HMENU menu, HMENU selection, const std::vector<properties_menu_item>& items);
    std::vector<properties_menu_item> metadata_items(bool tools);
    std::vector<properties_menu_item> details_items(bool tools);
    void context_menu(HWND list, POINT point, bool);
    void tools_menu();

    std::vector<track_handle_ref> m_tracks;
    loaded_info_store_ptr m_store;
    loaded_info_store_ptr m_new_store;
    properties_field_info m_info;
    properties_field_list m_fields;
    std::vector<std::string> m_items;
    std::vector<details_group> m_groups;
    std::vector<details_row*> m_detail_rows;
    service_ref m_pending;
    // The making's steps after WM_INITDIALOG (properties_dialog.cpp), in order.
    enum making : int { making_buttons, making_texts, making_metadata_list, making_details_list, making_metadata, making_details, making_shown, made };
    static constexpr UINT k_making_message = WM_APP + 0x40;
    making m_making = making_buttons;
    bool m_self_owned = false;
    bool m_modified = false;
    bool m_closing = false;
    int m_tab = 0;
    HWND m_apply = nullptr, m_tabs = nullptr, m_meta = nullptr, m_details = nullptr;
    HACCEL m_accelerators = nullptr;
    service_ptr<message_loop_hooks> m_hooks;
    properties_dialog_layout m_layout;
    std::unique_ptr<list_edit_host> m_meta_edit, m_details_edit;
    // Sub-dialog inputs and results.
    uint32_t m_sub_row = 0;
    std::vector<uint32_t> m_sub_rows;
    std::shared_ptr<properties_field_model> m_sub_record;
    std::shared_ptr<properties_field_list> m_sub_list;
    std::shared_ptr<split_settings> m_split;
};

}  // namespace properties_window
