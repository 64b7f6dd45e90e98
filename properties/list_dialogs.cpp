// What the properties dialogs with lists share (properties/list_dialogs.h).
#include "properties/list_dialogs.h"

#include <uxtheme.h>

#include "foundation/kpl/array.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/win_string.h"
#include "shell/localization.h"

// The result is built from a zero-terminated buffer and owns its text, so it outlives the local
// array.
std::wstring properties_wide(const char* text) {
    kpl::array<wchar_t> w;
    utf8_to_wide(text, w);
    return std::wstring(w.data());
}

void properties_list_style(HWND list, DWORD styles) {
    SetWindowTheme(list, L"explorer", nullptr);
    // The same value serves as mask and as new state: the given styles are switched on and those
    // outside the mask stay as they are.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, styles, styles);
}

void properties_number_column(HWND list, int width) {
    listview_insert_column(list, 0, "#", width);
    LVCOLUMNW column = {};
    // Only the format is marked valid, so the title and width just set are kept.
    column.mask = LVCF_FMT;
    column.fmt = LVCFMT_RIGHT;
    SendMessageW(list, LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
}

LVHITTESTINFO properties_clicked_cell(HWND list, NMHDR* header) {
    auto* item = reinterpret_cast<NMITEMACTIVATE*>(header);
    LVHITTESTINFO hit = {};
    // The point comes from the notification, not from the cursor, which may have moved on since
    // the click.
    hit.pt = item->ptAction;
    SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return hit;
}

void properties_restore_widths(HWND list, config_int32* const* widths, int count) {
    for (int c = 0; c < count; ++c)
        if (widths[c]->get() >= 0) SendMessageW(list, LVM_SETCOLUMNWIDTH, c, widths[c]->get());
}

// Counterpart of properties_restore_widths: `widths` needs `count` entries in the same column
// order in both calls.
void properties_store_widths(HWND list, config_int32* const* widths, int count) {
    for (int c = 0; c < count; ++c) {
        const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
        if (width >= 0) widths[c]->set(width);
    }
}

void properties_insert_tabs(HWND tabs, std::initializer_list<const char*> text_ids) {
    int i = 0;
    for (const char* id : text_ids) {
        // The string must live until the message returns, as the item only points to it.
        std::wstring name = properties_wide(localization_table::get_text(id));
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = &name[0];
        SendMessageW(tabs, TCM_INSERTITEMW, i++, reinterpret_cast<LPARAM>(&item));
    }
}

void properties_fit_to_tabs(HWND dialog, HWND tabs, std::initializer_list<HWND> pages) {
    RECT area;
    GetWindowRect(tabs, &area);
    // Two points make up the rectangle, which goes from screen to dialog coordinates. The pages
    // are placed with these numbers, so they must be children of the dialog.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
    // FALSE asks for the display area inside a given window rectangle; TRUE would compute the
    // reverse.
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    for (HWND page : pages)
        SetWindowPos(page, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_NOACTIVATE);
}

bool properties_answer_virtual_list(NMHDR* header, std::wstring& buffer, LRESULT& result,
                                    const std::function<std::string(int row, int column)>& text) {
    if (header->code == LVN_ODFINDITEMW) {
        result = -1;
        return true;
    }
    if (header->code != LVN_GETDISPINFOW) return false;
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    if (!(info->item.mask & LVIF_TEXT)) return false;
    const int row = info->item.iItem, column = info->item.iSubItem;
    // The list reads the text after this function has returned, so it lives in the caller's buffer
    // until the next cell request overwrites it. Row 0 shows "1" in column 0, and `text` is not
    // asked for that column.
    buffer = properties_wide(column == 0 ? std::to_string(row + 1).c_str() : text(row, column).c_str());
    info->item.pszText = &buffer[0];
    result = 0;
    return true;
}

// Either line break character counts: "a\nb" gives 5, while "ab" and an empty text give 1.
int properties_edit_lines(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos ? 5 : 1; }
