#pragma once
// A dialog of the window framework's tests, from a small template (an edit box and an OK button): OK or
// Cancel ends it (EndDialog when modal, else the window is destroyed); it records how it ended, how often its
// final message came, and the modal state it saw at WM_INITDIALOG, and may throw there.
//
//     gui_test::dialog_template t = gui_test::small_dialog();
//     gui_test::test_dialog dialog;
//     HWND window = dialog.create_modeless_indirect(nullptr, t.get());

#include <windows.h>

#include <stdexcept>

#include "foundation/win32/dialog.h"
#include "foundation/win32/modal_scope.h"
#include "tests/support/gui_support.h"

namespace gui_test {

class test_dialog : public dialog_object {
public:
    bool modal_scope_active_at_init = false;
    bool throw_at_init = false;
    bool ended_by_escape = false;
    int finals = 0;

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
        if (message == WM_INITDIALOG) {
            modal_scope_active_at_init = !modal_scope::can_start() && modal_scope::active_window() == dialog;
            if (throw_at_init) throw std::runtime_error("picture cannot be decoded");
            if (is_modal()) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            result = TRUE;
            return true;
        }
        if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
            ended_by_escape = LOWORD(wparam) == IDCANCEL;
            if (is_modal()) {
                EndDialog(dialog, LOWORD(wparam));
            } else {
                DestroyWindow(dialog);
            }
            return true;
        }
        return false;
    }

protected:
    void on_final_message(HWND) override { ++finals; }
};

inline dialog_template small_dialog() {
    dialog_template t(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 120, 60, L"Test dialog");
    t.add(L"EDIT", L"", 100, WS_BORDER | WS_TABSTOP, 5, 5, 60, 12);
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 65, 40, 50, 14);
    return t;
}

}  // namespace gui_test
