#pragma once
// Full screen for the main window: the frame taken off and the window spread over its monitor, and back to the
// frame and the placement it had. The Full screen button shows which it is.
#include <windows.h>

class main_window_full_screen {
public:
    // The window switched; set when it is made, before any switch.
    void attach(HWND window) { m_window = window; }
    // To full screen (`wanted`) or back; a window that already is as wanted stays.
    void toggle_full_screen(bool wanted);
    // Back to the frame (the button unchecked), maximised again when it was.
    void leave_full_screen();

private:
    HWND m_window = nullptr;
    WINDOWPLACEMENT m_windowed_placement = {};
    bool m_has_windowed_placement = false;
};
