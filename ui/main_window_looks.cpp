// The main window's looks (ui/main_window_object.h): the colour scheme followed, the painted buttons and
// the colours of the controls and link lines.
#include "ui/main_window_object.h"

#include <algorithm>

#include "resources/resource_ids.h"
#include "ui/main_window_rules.h"

void main_window_object::scheme_events::notify() { owner->colors_changed(); }

// The listener is registered in the constructor, before the dialog exists. A change that early
// needs no refresh, because init_dialog does one itself.
void main_window_object::picture_events::notify() {
    if (owner->m_window != nullptr) owner->refresh({}, {}, nullptr);
}

// Runs for a change of scheme and for WM_THEMECHANGED. The cached button pictures depend on the
// colours, so they are dropped before the redraw asks for them again.
void main_window_object::colors_changed() {
    m_images.clear();
    m_row_icons.colors_changed(color_scheme::is_dark_background());
    if (m_window != nullptr)
        RedrawWindow(m_window, nullptr, nullptr, RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
}

// The resource id of the picture on a painted button. Only the volume button's varies, through
// m_volume_icon; an id not listed gives 0.
int main_window_object::icon_of_button(int id) const {
    switch (id) {
    case IDC_MAIN_PAUSE: return IDR_PNG_PAUSE;
    case IDC_MAIN_PLAY: return IDR_PNG_PLAY;
    case IDC_MAIN_REPEAT: return IDR_PNG_REPEAT;
    case IDC_MAIN_BACK: return IDR_PNG_BACK;
    case IDC_MAIN_FORWARD: return IDR_PNG_FORWARD;
    case IDC_MAIN_MENU: return IDR_PNG_MENU;
    case IDC_MAIN_FULLSCREEN: return IDR_PNG_FULLSCREEN;
    case IDC_MAIN_REWIND: return IDR_PNG_REWIND;
    case IDC_MAIN_FAST_FORWARD: return IDR_PNG_FAST_FORWARD;
    case IDC_MAIN_VOLUME: return m_volume_icon;
    default: return 0;
    }
}

bool main_window_object::paint_button(NMCUSTOMDRAW* draw) {
    // All painting happens in the pre-erase stage. Answering true here makes handle_notify return
    // CDRF_SKIPDEFAULT, so the system does not draw its own button over the result.
    if (draw->dwDrawStage == CDDS_PREPAINT) return true;
    if (draw->dwDrawStage != CDDS_PREERASE) return false;
    HWND button = draw->hdr.hwndFrom;
    int id = static_cast<int>(draw->hdr.idFrom);
    RECT client;
    GetClientRect(button, &client);
    int width = client.right, height = client.bottom;
    bool checked = SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // A checked button, such as Repeat when it is on, is passed as pressed. State 2 is the greyed
    // one, as the choice of icon below shows.
    int state = main_window_rules::button_state((draw->uItemState & CDIS_DISABLED) != 0,
                                                checked || (draw->uItemState & CDIS_SELECTED) != 0,
                                                (draw->uItemState & CDIS_HOT) != 0);
    COLORREF old = SetBkColor(draw->hdc, color(color_scheme::role_background));
    // An opaque text call without text fills the rectangle with the background colour, so no brush
    // has to be made and freed. It also covers what the face leaves uncovered.
    ExtTextOutW(draw->hdc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    SetBkColor(draw->hdc, old);
    bool dark = color_scheme::is_dark_background();
    // An exception while drawing is swallowed: the filled background stays, the focus rectangle is
    // still drawn and the button still counts as painted.
    try {
        gdiplus_graphics graphics(draw->hdc);
        if (gdiplus_image* face = m_images.face(button, state, width, height, dark))
            graphics.draw_image_rect(*face, client);
        RECT icon_client = client;
        // Play takes its icon size from the Pause button, so both icons match even if the buttons
        // differ in size. The centring below still uses Play's own client area.
        if (id == IDC_MAIN_PLAY) GetClientRect(GetDlgItem(m_window, IDC_MAIN_PAUSE), &icon_client);
        int side_w = icon_client.right, side_h = icon_client.bottom;
        // Icons are square on the shorter side, except Repeat's, which keeps both sides. Three
        // quarters are used, but at least 8: a 40 x 32 button asks for 24 x 24, Repeat at that
        // size for 30 x 24.
        if (id != IDC_MAIN_REPEAT) side_w = side_h = std::min(side_w, side_h);
        side_w = std::max(8, MulDiv(side_w, 3, 4));
        side_h = std::max(8, MulDiv(side_h, 3, 4));
        uint32_t icon_id = static_cast<uint32_t>(icon_of_button(id));
        // The flag travels inside the icon id, so the greyed picture is requested as a different
        // one from the normal picture.
        if (state == 2) icon_id |= pictures::greyed_flag;
        if (gdiplus_image* icon = m_images.icon(icon_id, side_w, side_h, dark)) {
            // Centred by the size the picture really has, not the size asked for: a 24 wide icon
            // in a 40 wide button runs from 8 to 32.
            int w = static_cast<int>(icon->width()), h = static_cast<int>(icon->height());
            RECT at = {(width - w) / 2, (height - h) / 2, (width - w) / 2 + w, (height - h) / 2 + h};
            graphics.draw_image_rect(*icon, at);
        }
    } catch (std::exception&) {
    }
    if (m_show_focus_cues && (draw->uItemState & CDIS_FOCUS)) DrawFocusRect(draw->hdc, &client);
    return true;
}

// The brush is the DC brush: a SysLink under Wine deletes whatever brush its WM_CTLCOLORSTATIC answer holds,
// which a stock object survives (a brush of our own would be gone at the next paint).
HBRUSH main_window_object::control_color(HDC dc) {
    // Must come before the scheme test: the recolouring counts on black on white, whichever scheme
    // is active.
    if (link_line_colors::painting_offscreen()) {  // a line drawn over white, recoloured afterwards
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    }
    // A null brush makes the dialog procedure answer 0, which leaves the control to the system's
    // default colours.
    if (!scheme_colors_active()) return nullptr;
    COLORREF background = color(color_scheme::role_background);
    SetTextColor(dc, color(color_scheme::role_text));
    SetBkColor(dc, background);
    SetDCBrushColor(dc, background);
    return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
}

// Index 0 and an index equal to count both answer false. control_color and line_colors then leave
// the system's colours in place.
bool main_window_object::scheme_colors_active() {
    const uint32_t index = color_scheme::index_of(color_scheme::current());
    return index != 0 && index != color_scheme::count;
}

// Callback for the link lines; init_dialog attaches it with the window itself as the context. With
// active false the three zero colours carry no meaning.
link_line_colors::colors main_window_object::line_colors(void* context) {
    main_window_object* self = static_cast<main_window_object*>(context);
    link_line_colors::colors out = {false, 0, 0, 0};
    if (!scheme_colors_active()) return out;
    out.active = true;
    out.background = self->color(color_scheme::role_background);
    out.text = self->color(color_scheme::role_text);
    out.link = self->color(color_scheme::role_link);
    return out;
}
