// SysLink texts with link ids, "&" by the system's version, and the clicked link's index.
#include "foundation/win32/syslink.h"

#include <cwchar>

#include "foundation/win32/system_paths.h"

#ifndef LWS_NOPREFIX
#define LWS_NOPREFIX 0x0004
#endif

// Before Vista the control reads "&" as a mnemonic mark, so syslink_control_text doubles it there
// by default.
bool syslink_takes_prefix() { return !is_windows_vista_or_later(); }

void syslink_prepare(HWND line) {
    if (line == nullptr || syslink_takes_prefix()) return;
    // SetWindowLongW replaces the whole style, so the present bits are read first and kept.
    SetWindowLongW(line, GWL_STYLE, GetWindowLongW(line, GWL_STYLE) | LWS_NOPREFIX);
}

std::wstring syslink_control_text(const std::wstring& markup, bool takes_prefix) {
    static const wchar_t open_tag[] = L"<a>";
    std::wstring out;
    out.reserve(markup.size() + markup.size() / 8);
    int links = 0;
    for (size_t at = 0; at < markup.size();) {
        // Only the exact "<a>" counts as a link here; a tag with attributes is copied through and
        // takes no index.
        if (markup.compare(at, 3, open_tag) == 0) {
            out += L"<a id=\"" + std::to_wstring(links++) + L"\">";
            at += 3;
            continue;
        }
        out += markup[at];
        if (takes_prefix && markup[at] == L'&') out += L'&';
        ++at;
    }
    return out;
}

int syslink_clicked_index(const NMLINK& link) {
    const wchar_t* id = link.item.szID;
    if (id[0] == 0) return link.item.iLink;
    int value = 0;
    for (size_t i = 0; id[i] != 0; ++i) {
        // An id with a non-digit or more than six digits falls back on iLink; 999999 still fits an
        // int.
        if (id[i] < L'0' || id[i] > L'9' || i >= 6) return link.item.iLink;
        value = value * 10 + (id[i] - L'0');
    }
    return value;
}
