// The properties dialog's menus (properties/properties_dialog_window.h): the lists' context menus and the
// Tools button's menu.
#include "properties/properties_dialog_window.h"

#include "foundation/win32/menus.h"
#include "foundation/win32/modal_scope.h"
#include "properties/field_clipboard.h"
#include "resources/resource_ids.h"
#include "shell/localization.h"

namespace properties_window {

// Items marked for the selection go to the submenu when there is one; the context menus pass null
// and get them in the main menu. Id 0 makes a separator. A negative id marks an entry that cannot
// be run: it is added with id 0, and callers act only on ids above 0.
void properties_dialog::append_items(HMENU menu, HMENU selection, const std::vector<properties_menu_item>& items) {
    for (const properties_menu_item& item : items) {
        HMENU target = item.in_selection && selection ? selection : menu;
        if (item.id == 0) {
            AppendMenuW(target, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        std::string text = localization_table::get_text(item.text_id);
        if (item.shortcut) text += std::string("\t") + item.shortcut;
        const UINT flags = MF_STRING | (item.enabled ? 0 : MF_GRAYED);
        AppendMenuW(target, flags, item.id < 0 ? 0 : static_cast<UINT_PTR>(item.id), properties_wide(text.c_str()).c_str());
        if (item.is_default) SetMenuDefaultItem(target, item.id, FALSE);
    }
}

// The state is gathered anew on each call, since selection and clipboard change while the dialog
// is open; properties_metadata_menu() decides the entries from it.
std::vector<properties_menu_item> properties_dialog::metadata_items(bool tools) {
    properties_menu_state state;
    state.selected = static_cast<uint32_t>(selected_rows(m_meta).size());
    state.tracks = static_cast<uint32_t>(m_tracks.size());
    state.fields_on_clipboard = properties_fields_available();
    state.text_on_clipboard = IsClipboardFormatAvailable(CF_UNICODETEXT) != 0;
    state.from_tools = tools;
    return properties_metadata_menu(state);
}

// With no row selected the context menu gets nothing, while the Tools menu gets a disabled entry
// that says so. The id 8 does not reach command() from here: callers turn a choice made on the
// Details tab into copy_details().
std::vector<properties_menu_item> properties_dialog::details_items(bool tools) {
    std::vector<properties_menu_item> items;
    if (!selected_rows(m_details).empty())
        items.push_back({8, "properties_menu_copy", "Ctrl+C", true, tools, false});
    else if (tools)
        items.push_back({-1, "properties_menu_no_selection", nullptr, false, true, false});
    return items;
}

void properties_dialog::context_menu(HWND list, POINT point, bool) {
    if (!modal_ui_allowed()) {
        modal_scope::bring_to_front();
        return;
    }
    const bool meta = list == m_meta;
    if (!meta && selected_rows(m_details).empty()) return;
    // A point of -1, -1 means the menu was asked for by keyboard and has no mouse position. It
    // then opens at the middle of the first selected row, or else of the list: a row from (100,
    // 40) to (300, 60) on screen gives (200, 50).
    if (point.x == -1 && point.y == -1) {
        RECT rect;
        int first = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
        // LVM_GETITEMRECT reads the wanted part of the row from rect.left, so it is set before the
        // call.
        rect.left = LVIR_BOUNDS;
        if (first >= 0 && SendMessageW(list, LVM_GETITEMRECT, first, reinterpret_cast<LPARAM>(&rect))) {
            // The row rectangle is in client coordinates; GetWindowRect below already gives screen
            // ones.
            MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&rect), 2);
        } else {
            GetWindowRect(list, &rect);
        }
        point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    }
    HMENU menu = CreatePopupMenu();
    append_items(menu, nullptr, meta ? metadata_items(false) : details_items(false));
    const int chosen =
        static_cast<int>(menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, point.x, point.y, handle()));
    DestroyMenu(menu);
    // 0 means the menu was dismissed without a choice.
    if (chosen > 0) meta ? command(chosen) : copy_details();
}

void properties_dialog::tools_menu() {
    HWND button = GetDlgItem(handle(), IDC_PROPERTIES_TOOLS);
    RECT rect;
    GetWindowRect(button, &rect);
    HMENU menu = CreatePopupMenu();
    HMENU selection = CreatePopupMenu();
    const auto items = m_tab == 0 ? metadata_items(true) : details_items(true);
    bool any_selected = false;
    for (const auto& item : items)
        if (item.in_selection && item.enabled && item.id > 0) any_selected = true;
    append_items(menu, selection, items);
    // The selection submenu comes first.
    const std::wstring selection_text = properties_wide(localization_table::get_text("properties_menu_selection"));
    // Once attached as a popup, the submenu belongs to menu, so the one DestroyMenu() below frees
    // both.
    InsertMenuW(menu, 0, MF_BYPOSITION | MF_POPUP | (any_selected ? 0 : MF_GRAYED),
                reinterpret_cast<UINT_PTR>(selection), selection_text.c_str());
    if (m_tab == 1) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 1, properties_wide(localization_table::get_text("properties_reload_info")).c_str());
    AppendMenuW(menu, MF_STRING, 2, properties_wide(localization_table::get_text("properties_remove_tags")).c_str());
    // Below the button, or above it where the screen ends: never over it.
    const int chosen = static_cast<int>(menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN,
                                                   rect.left, rect.bottom, handle(), &rect));
    DestroyMenu(menu);
    if (chosen == 1) {
        // An open editor is discarded so that busy() does not refuse the reload. If the user then
        // chooses to save, save_question() returns 1 and on_notify() starts the reload once the
        // write has succeeded.
        if (m_meta_edit->is_editing()) m_meta_edit->cancel_edit();
        if (busy()) return;
        if (save_question(key_apply_reload) == 0) begin_reload();
    } else if (chosen == 2) {
        begin_remove();
    } else if (chosen > 2) {
        m_tab == 0 ? command(chosen) : copy_details();
    }
}

}  // namespace properties_window
