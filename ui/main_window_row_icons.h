#pragma once
// The item list's row pictures (track, folder, playing, paused) at the list's icon size, inverted on a dark
// background; made again when the size or the background changes.
//
//     icons.set_icon_size(16, 16);      // made at 16 x 16 unless they already are
//     HICON playing = icons[2];          // index as main_window_rules::row_icon answers (null when none)
#include <windows.h>

class main_window_row_icons {
public:
    main_window_row_icons() = default;
    ~main_window_row_icons();
    main_window_row_icons(const main_window_row_icons&) = delete;
    main_window_row_icons& operator=(const main_window_row_icons&) = delete;

    HICON operator[](int index) const { return m_row_icons[index]; }
    // The icons at this size for the background now shown, made unless they already are.
    void set_icon_size(int width, int height);
    // Made again at the size they have (the colour scheme changed).
    void colors_changed(bool dark) { rebuild_row_icons(m_icon_width, m_icon_height, dark); }
    void rebuild_row_icons(int width, int height, bool dark);

private:
    bool m_icons_dark = false;
    int m_icon_width = 0, m_icon_height = 0;
    HICON m_row_icons[4] = {};
};
