// The item list's row pictures (ui/main_window_row_icons.h).
#include "ui/main_window_row_icons.h"

#include <exception>

#include "resources/resource_ids.h"
#include "ui/color_scheme.h"
#include "ui/pictures.h"

// Owns four icon handles, each destroyed here or when a rebuild replaces it. A size request
// reaches the rebuild only when the size or background differs or the first slot is empty. The
// rebuild empties the slots, then fills them one by one, so a picture that fails to load leaves
// just its own slot null.
main_window_row_icons::~main_window_row_icons() {
    for (HICON& icon : m_row_icons)
        if (icon != nullptr) DestroyIcon(icon);
}

void main_window_row_icons::rebuild_row_icons(int width, int height, bool dark) {
    static const int ids[4] = {IDR_PNG_ROW_TRACK, IDR_PNG_ROW_FOLDER, IDR_PNG_PLAY, IDR_PNG_PAUSE};
    for (HICON& icon : m_row_icons) {
        if (icon != nullptr) DestroyIcon(icon);
        // Cleared because the early return below would otherwise leave destroyed handles for the
        // destructor to destroy again.
        icon = nullptr;
    }
    m_icon_width = width;
    m_icon_height = height;
    m_icons_dark = dark;
    if (width <= 0 || height <= 0) return;
    for (int i = 0; i < 4; ++i) {
        try {
            auto image = pictures::load_png_scaled(ids[i], width, height);
            if (dark) pictures::invert_grey(*image);
            m_row_icons[i] = pictures::icon_of(*image);
        } catch (std::exception&) {
            m_row_icons[i] = nullptr;
        }
    }
}

void main_window_row_icons::set_icon_size(int width, int height) {
    bool dark = color_scheme::is_dark_background();
    if (width == m_icon_width && height == m_icon_height && dark == m_icons_dark && m_row_icons[0] != nullptr)
        return;
    rebuild_row_icons(width, height, dark);
}
