#pragma once
// SysLink controls alike on every Windows version and under Wine.
//
// Before Vista the control takes "&" as a mnemonic prefix, so a text meant to show one "&" carries "&&"; from
// Vista on the control is given LWS_NOPREFIX and the text keeps its single "&". Each link carries its own
// index as its id, since a click's NMLINK::iLink is not always the link's index (Wine's control counts the
// plain-text pieces before it too); the id is what a click names.
//
//     syslink_prepare(GetDlgItem(dialog, IDC_LINKS));                      // at WM_INITDIALOG
//     SetWindowTextW(line, syslink_control_text(L"<a>Tom & Jerry</a> | <a>Web</a>").c_str());
//     // Vista on: L"<a id=\"0\">Tom & Jerry</a> | <a id=\"1\">Web</a>"; XP: "Tom && Jerry"
//     // WM_NOTIFY with NM_CLICK or NM_RETURN on the second link: syslink_clicked_index(*link) == 1
#include <windows.h>
#include <commctrl.h>

#include <string>

// Whether the control takes "&" as a prefix (Windows before Vista); such texts double every "&".
bool syslink_takes_prefix();

// At the dialog's start: from Vista on adds LWS_NOPREFIX to the control's style. Null is ignored.
void syslink_prepare(HWND line);

// The control's window text for markup with plain "<a>" links (their text and the text between them
// already made safe from markup): each "<a>" gets its index as id, every "&" is doubled where the control
// takes "&" as a prefix (by default this system's control).
std::wstring syslink_control_text(const std::wstring& markup, bool takes_prefix = syslink_takes_prefix());

// The index of the link a click or Return names: its id when it has a number there, else iLink.
int syslink_clicked_index(const NMLINK& link);
