// Full screen for the main window (ui/main_window_full_screen.h).
#include "ui/main_window_full_screen.h"

#include <cstdint>

#include "resources/resource_ids.h"
#include "ui/main_window_rules.h"

// Moves the window between a framed state and one filling its monitor by rewriting both of its
// style words. The current style, not a stored flag, decides which state it is in, so a repeated
// request changes no style. Going in saves the placement before maximising and restyling; coming
// back restores the styles first and the saved placement last.
void main_window_full_screen::toggle_full_screen(bool wanted) {
    uint32_t style = static_cast<uint32_t>(GetWindowLongW(m_window, GWL_STYLE));
    uint32_t ex_style = static_cast<uint32_t>(GetWindowLongW(m_window, GWL_EXSTYLE));
    bool windowed = main_window_rules::is_windowed(style);
    if (wanted && windowed) {
        HMONITOR monitor = MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        // Nothing has been changed yet, so without the monitor's bounds the window keeps its frame
        // and placement.
        if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return;
        // The placement to come back to (the frame change below can lose the maximised state that
        // SW_RESTORE would undo).
        m_windowed_placement.length = sizeof(m_windowed_placement);
        m_has_windowed_placement = GetWindowPlacement(m_window, &m_windowed_placement) != 0;
        ShowWindow(m_window, SW_SHOWMAXIMIZED);
        SetWindowLongW(m_window, GWL_STYLE, static_cast<LONG>(main_window_rules::full_screen_style(style)));
        SetWindowLongW(m_window, GWL_EXSTYLE, static_cast<LONG>(main_window_rules::full_screen_ex_style(ex_style)));
        // rcMonitor covers the taskbar's area too, unlike rcWork. SWP_FRAMECHANGED makes the new
        // styles take effect on the frame.
        SetWindowPos(m_window, nullptr, info.rcMonitor.left, info.rcMonitor.top,
                     info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else if (!wanted && !windowed) {
        leave_full_screen();
    }
}

void main_window_full_screen::leave_full_screen() {
    // Comes before the early return, so the button is unchecked even when the window already has
    // its frame.
    SendDlgItemMessageW(m_window, IDC_MAIN_FULLSCREEN, BM_SETCHECK, 0, 0);
    uint32_t style = static_cast<uint32_t>(GetWindowLongW(m_window, GWL_STYLE));
    if (main_window_rules::is_windowed(style)) return;
    uint32_t ex_style = static_cast<uint32_t>(GetWindowLongW(m_window, GWL_EXSTYLE));
    SetWindowLongW(m_window, GWL_STYLE, static_cast<LONG>(main_window_rules::windowed_style(style)));
    SetWindowLongW(m_window, GWL_EXSTYLE, static_cast<LONG>(main_window_rules::windowed_ex_style(ex_style)));
    SetWindowPos(m_window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    ShowWindow(m_window, SW_RESTORE);
    if (m_has_windowed_placement) {
        // A saved state other than maximised, such as minimised, comes back as SW_RESTORE.
        m_windowed_placement.showCmd = m_windowed_placement.showCmd == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_RESTORE;
        SetWindowPlacement(m_window, &m_windowed_placement);
        m_has_windowed_placement = false;
    }
}
