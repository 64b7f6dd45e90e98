// The item list control's window: measuring, layout, painting, mouse, drags, keys, type-ahead, wheel and
// scroll bars.
#include "ui/item_list_control.h"

#include <algorithm>

#include "foundation/kpl/win32_errors.h"
#include "foundation/kpl/crash_from_callback.h"
#include "foundation/win32/drawing.h"
#include "ui/item_list_measure.h"

namespace {

// Posted by WM_SIZE to itself, so that a burst of size changes costs one layout.
constexpr UINT k_layout_message = WM_USER + 16;
// Measured in the list's font for a text height and a reference width, which are thus there even
// for a list without rows.
const wchar_t k_reference[] = L"ASDFASDFASDFASDFASDFASDFASDFASDFASDF";

// Registers the class on the first call and returns the kept atom afterwards. A failed
// registration throws and leaves the atom 0, so the next call tries again.
ATOM register_list_class() {
    static ATOM atom = 0;
    if (atom != 0) return atom;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // Without this style Windows sends no double-click messages, and the second click would arrive
    // as another press.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window below
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = item_list_control::class_name;
    atom = RegisterClassExW(&wc);
    if (atom == 0) exception_win32::throw_last_error();
    return atom;
}

bool key_down(int vk) { return GetKeyState(vk) < 0; }

}  // namespace

// DestroyWindow runs WM_DESTROY and WM_NCDESTROY through handle() and procedure() while the
// members still exist; these clear m_marker and m_window. If the parent has already destroyed the
// window, m_window is null here and nothing is destroyed twice.
item_list_control::~item_list_control() {
    if (m_window != nullptr) DestroyWindow(m_window);
    destroy_tip();
    if (m_marker != nullptr) DestroyWindow(m_marker);
}

// Needs m_host in place, since reset() at the end asks it for the rows and measures them. The
// window's life is tied to both the parent and this object: whichever goes first destroys it.
HWND item_list_control::create(HWND parent, const RECT& rect, UINT id) {
    register_list_class();
    // Clipped from its siblings: the indexing notice lies over the list, and neither may paint over the other.
    m_window = CreateWindowExW(0, class_name, L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | WS_CLIPSIBLINGS |
                                   WS_CLIPCHILDREN,
                               rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (m_window == nullptr) exception_win32::throw_last_error();
    // The object's address goes in before the procedure that reads it. Messages sent during
    // CreateWindowExW are still served by DefWindowProcW.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));
    m_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    m_theme.open(m_window);
    reset();
    return m_window;
}

LRESULT CALLBACK item_list_control::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<item_list_control*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    try {
        if (self != nullptr && self->m_window == window) {
            // The last message a window gets: both links between window and object are cut, so the
            // destructor does not use a dead handle.
            if (message == WM_NCDESTROY) {
                self->m_window = nullptr;
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                return DefWindowProcW(window, message, wparam, lparam);
            }
            return self->handle(message, wparam, lparam);
        }
        return DefWindowProcW(window, message, wparam, lparam);
    } catch (...) {
        // As every window procedure of the program: a failure here leaves the list in a state nobody knows,
        // so it is not handed on to the default handling as if the message had been served.
        crash_from_callback();
    }
}

// For a changed set of rows. A drag is ended first, as it refers to rows of the old list, and the
// selection takes the new count before measure(), which reads the count from it.
void item_list_control::reset() {
    if (m_selection.dragging()) end_drag();
    hide_tip();
    uint32_t count = m_host->item_count();
    m_single_column = m_host->single_column();
    m_side_panel = m_single_column && m_host->has_side_panel();
    m_selection.reset(count);
    measure();
}

// Takes over the column mode and side panel alone: selection and text measures stay, so the rows
// are not measured again.
void item_list_control::panel_changed() {
    m_single_column = m_host->single_column();
    m_side_panel = m_single_column && m_host->has_side_panel();
    lay_out();
    InvalidateRect(m_window, nullptr, FALSE);
}

// Derives all sizes from the current font and rows, then lays out and repaints. It must run again
// when either changes, as WM_SETFONT and reset() do.
void item_list_control::measure() {
    HDC dc = GetDC(m_window);
    HGDIOBJ previous = SelectObject(dc, m_font);
    SIZE reference = {0, 0};
    GetTextExtentPoint32W(dc, k_reference, static_cast<int>(wcslen(k_reference)), &reference);
    // The widest row as measuring every row gives it, without measuring those that cannot be the widest.
    item_list::text_extent rows = item_list::widest_row(dc, *m_host, m_selection.count());
    SelectObject(dc, previous);
    ReleaseDC(m_window, dc);
    // The rows' height counts only if it exceeds the reference text's, so an empty list still gets
    // a usable row height.
    m_metrics = item_list::measure(std::max(static_cast<int>(reference.cy), rows.height), rows.width, reference.cx);
    m_host->set_icon_size(m_metrics.icon_size, m_metrics.icon_size);
    lay_out();
    InvalidateRect(m_window, nullptr, FALSE);
}

namespace {

// Sets a scroll bar's range, page and position; one that has them already is left alone, since each setting
// draws the bar again (under Wine a visible bar's drawing costs milliseconds).
void set_scroll_bar(HWND window, int bar, int maximum, int page, int position) {
    SCROLLINFO now = {};
    now.cbSize = sizeof(now);
    now.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (GetScrollInfo(window, bar, &now) && now.nMin == 0 && now.nMax == maximum &&
        now.nPage == static_cast<UINT>(page) && now.nPos == position)
        return;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // The minimum stays 0 from the cleared structure, which is what the comparison above expects.
    info.nMax = maximum;
    info.nPage = static_cast<UINT>(page);
    info.nPos = position;
    SetScrollInfo(window, bar, &info, TRUE);
}

}  // namespace

void item_list_control::lay_out() {
    // A scroll bar shown or hidden changes the client, and the layout with it: laid out again at once while
    // the client changes (a few rounds; one still changing after them is left to the layout WM_SIZE posts),
    // so that a list not yet shown is laid out for the client it will be shown with, and is not drawn at
    // one size and then at another.
    for (int round = 0; round < 3; ++round) {
        RECT before, after;
        GetClientRect(m_window, &before);
        lay_out_once();
        GetClientRect(m_window, &after);
        // An unchanged client means that no scroll bar came or went, so this layout fits.
        if (EqualRect(&before, &after)) break;
    }
}

void item_list_control::lay_out_once() {
    // Cleared before the scroll bars are set: a WM_SIZE caused by them can then post a new layout,
    // while one posted earlier finds the flag down and does nothing.
    m_layout_pending = false;
    RECT client;
    GetClientRect(m_window, &client);
    // Kept to tell below whether anything moved; the present scroll position also goes into the
    // new layout as its starting point.
    item_list::layout old = m_layout;
    m_layout = item_list::lay_out(m_selection.count(), client.right, client.bottom, m_metrics, m_single_column,
                                  m_side_panel, m_layout.scroll_x, m_layout.scroll_y);
    // The range 0..content_height has one position more than the content has pixels, hence the
    // page of client + 1. With content 1000 and client 400 the last thumb position is 1000 - 401 +
    // 1 = 600, the same limit as in scroll_to(). Content that fits the client makes the bar
    // disappear.
    set_scroll_bar(m_window, SB_VERT, m_layout.content_height, client.bottom + 1, m_layout.scroll_y);
    set_scroll_bar(m_window, SB_HORZ, m_layout.content_width, client.right + 1, m_layout.scroll_x);
    // With a side panel the list is repainted on every layout; otherwise only when sizes, columns
    // or scroll position differ.
    if (m_layout.side_panel || old.content_width != m_layout.content_width ||
        old.content_height != m_layout.content_height || old.scroll_x != m_layout.scroll_x ||
        old.scroll_y != m_layout.scroll_y || old.cell_width != m_layout.cell_width ||
        old.rows_per_column != m_layout.rows_per_column)
        InvalidateRect(m_window, nullptr, FALSE);
    hide_tip();
}

// Serves both WM_PAINT and WM_PRINTCLIENT, with area in client coordinates. It draws into a memory
// buffer and copies that at the end, or straight to the target when no buffer can be had. The
// whole area is filled first, because WM_ERASEBKGND erases nothing.
void item_list_control::paint(HDC target, const RECT& area) {
    memory_dc buffer;
    HDC dc = buffer.begin(area, target) ? buffer.dc() : target;
    HBRUSH background = CreateSolidBrush(m_host->color(2));
    FillRect(dc, &area, background);
    DeleteObject(background);
    HGDIOBJ previous_font = SelectObject(dc, m_font);
    POINT origin;
    // From here on drawing is in content coordinates: with scroll_y 600 a row whose top is 620
    // appears at client y 20. The paint area is moved the same way below.
    OffsetWindowOrgEx(dc, m_layout.scroll_x, m_layout.scroll_y, &origin);
    RECT content_area = area;
    OffsetRect(&content_area, m_layout.scroll_x, m_layout.scroll_y);
    RECT meet;
    if (m_layout.side_panel && IntersectRect(&meet, &m_layout.panel, &content_area)) {
        SetBkColor(dc, m_host->color(2));
        SetTextColor(dc, m_host->color(0));
        m_host->draw_side_panel(m_layout.panel, content_area, m_layout.panel_margin, dc);
    }
    SetBkMode(dc, TRANSPARENT);
    const uint32_t count = m_selection.count();
    // Positive cell sizes keep the divisions valid, and a positive right and bottom keep the "- 1"
    // below from turning negative and then into a huge unsigned number.
    if (count > 0 && m_layout.cell_width > 0 && m_layout.cell_height > 0 && content_area.right > 0 &&
        content_area.bottom > 0) {
        // Only the columns and lines the paint area meets are visited.
        const uint32_t per = m_layout.rows_per_column;
        // Right and bottom edges are exclusive, hence the "- 1" for the last ones. With cells 20
        // high and an area from 45 to 100, the lines are 45 / 20 = 2 to 99 / 20 = 4.
        const uint32_t first_column = static_cast<uint32_t>(std::max(0L, content_area.left) / m_layout.cell_width);
        const uint32_t last_column = static_cast<uint32_t>((content_area.right - 1) / m_layout.cell_width);
        const uint32_t first_line = static_cast<uint32_t>(std::max(0L, content_area.top) / m_layout.cell_height);
        const uint32_t last_line = std::min<uint32_t>(
            per - 1, static_cast<uint32_t>((content_area.bottom - 1) / m_layout.cell_height));
        HBRUSH fill = nullptr;
        for (uint32_t column = first_column; column <= last_column; ++column) {
            // Rows run down a column and then on to the next, so row = column x per + line. The
            // product is taken in 64 bits so that it cannot wrap, and the first position past the
            // count ends the loop.
            if (static_cast<uint64_t>(column) * per >= count) break;
            for (uint32_t line = first_line; line <= last_line; ++line) {
                uint64_t at = static_cast<uint64_t>(column) * per + line;
                if (at >= count) break;
                const uint32_t row = static_cast<uint32_t>(at);
                RECT cell = item_list::cell_rect(m_layout, row);
                // The theme draws the selection if it can; otherwise the cell is filled with a
                // plain brush, made at the first need and shared by the remaining rows.
                if (m_selection.is_selected(row) && !m_theme.draw_selected(dc, cell, &content_area, m_has_focus)) {
                    if (fill == nullptr) fill = CreateSolidBrush(m_host->color(3));
                    FillRect(dc, &cell, fill);
                }
                // Drawn after the selection, which would otherwise cover it.
                if (m_selection.caret_frame() && row == m_selection.caret()) {
                    HBRUSH frame = CreateSolidBrush(0x7F7F7F);
                    FrameRect(dc, &cell, frame);
                    DeleteObject(frame);
                }
                SetTextColor(dc, m_host->color(0));
                RECT text = cell;
                text.left += m_metrics.text_x;
                std::wstring line_text = m_host->item_text(row);
                DrawTextW(dc, line_text.c_str(), static_cast<int>(line_text.size()), &text,
                          DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
                // The icon is only borrowed from the host: it is drawn and not destroyed here.
                HICON icon = m_host->item_icon(row);
                if (icon != nullptr)
                    DrawIconEx(dc, cell.left + m_metrics.icon_x, cell.top + m_metrics.icon_y, icon,
                               m_metrics.icon_size, m_metrics.icon_size, 0, nullptr, DI_NORMAL);
            }
        }
        if (fill != nullptr) DeleteObject(fill);
    }
    // Origin and font are put back before the buffer is finished, so that the copy is not shifted
    // by the scroll position and a target drawn to directly is returned as it came.
    SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
    SelectObject(dc, previous_font);
    if (dc != target) buffer.finish();
}

// Takes an inclusive range of rows; a high past the end is cut to the last row. With 10 rows per
// column, rows 3..7 give one rectangle from the top of 3 to the bottom of 7, while 8..12 give the
// full height of the first two columns.
void item_list_control::invalidate_rows(uint32_t low, uint32_t high) {
    if (low >= m_selection.count() || m_layout.cell_width <= 0) return;
    high = std::min(high, m_selection.count() - 1);
    const uint32_t per = m_layout.rows_per_column;
    RECT first = item_list::cell_rect(m_layout, low), last = item_list::cell_rect(m_layout, high);
    RECT area;
    if (low / per == high / per)
        area = {first.left, first.top, first.right, last.bottom};
    else  // several columns: their whole height
        area = {first.left, 0, last.right, static_cast<LONG>(per) * m_layout.cell_height};
    OffsetRect(&area, -m_layout.scroll_x, -m_layout.scroll_y);
    RECT client, visible;
    GetClientRect(m_window, &client);
    if (IntersectRect(&visible, &area, &client)) InvalidateRect(m_window, &visible, FALSE);
}

// Closes a change begun with before(): repaints the rows whose selection changed and the old and
// new places of the caret frame, then tells the host if the selection changed. Rows are placed by
// the current scroll position, so any scrolling belongs before this call.
void item_list_control::after(const snapshot& was) {
    uint32_t low = 0, high = 0;
    if (m_selection.take_changed_span(low, high)) invalidate_rows(low, high);
    if (was.caret != m_selection.caret() || was.frame != m_selection.caret_frame()) {
        if (was.frame) invalidate_rows(was.caret, was.caret);
        if (m_selection.caret_frame()) invalidate_rows(m_selection.caret(), m_selection.caret());
    }
    if (m_selection.changes() != was.changes) m_host->selection_changed();
}

void item_list_control::set_selection(const std::vector<uint32_t>& rows, bool value) {
    snapshot was = before();
    m_selection.set_rows(rows, value);
    after(was);
}

void item_list_control::select_only(uint32_t row) {
    snapshot was = before();
    m_selection.select_only(row);
    // Scrolled before after(), so that the changed rows are invalidated where they now stand.
    if (row < m_selection.count()) ensure_visible(row);
    after(was);
}

void item_list_control::set_caret(uint32_t row) {
    snapshot was = before();
    m_selection.set_caret(row);
    after(was);
}

// Scrolls the caret row into view and gives a screen point on it. False, with out untouched, when
// the caret is on no row.
bool item_list_control::focused_row_point(POINT& out) {
    uint32_t caret = m_selection.caret();
    if (caret >= m_selection.count()) return false;
    ensure_visible(caret);
    RECT cell = item_list::cell_rect(m_layout, caret);
    OffsetRect(&cell, -m_layout.scroll_x, -m_layout.scroll_y);
    RECT client, visible;
    GetClientRect(m_window, &client);
    // The middle of the visible part, not of the cell: a cell 900 wide in a client 300 wide,
    // scrolled to its left edge, gives x = 150, still inside the list.
    if (!IntersectRect(&visible, &cell, &client)) visible = cell;  // a client smaller than nothing
    out.x = (visible.left + visible.right) / 2;
    out.y = (visible.top + visible.bottom) / 2;
    ClientToScreen(m_window, &out);
    return true;
}

// Does not go through before() and after(): the whole list is repainted and the host gets no
// selection_changed() from here.
void item_list_control::set_selected(uint32_t row, bool selected) {
    m_selection.set(row, selected);
    InvalidateRect(m_window, nullptr, FALSE);
}

// Every scroll by mouse, key, wheel, bar or autoscroll ends here, so callers may pass positions
// out of range. With content 1000 and client 400, y = 700 becomes 600; with content 300 the limit
// is -100, which the outer max turns into 0.
void item_list_control::scroll_to(int x, int y) {
    RECT client;
    GetClientRect(m_window, &client);
    x = std::max(0, std::min(x, m_layout.content_width - static_cast<int>(client.right)));
    y = std::max(0, std::min(y, m_layout.content_height - static_cast<int>(client.bottom)));
    // At a limit nothing happens: no repaint, and the tip stays.
    if (x == m_layout.scroll_x && y == m_layout.scroll_y) return;
    hide_tip();
    // Shifts the pixels already drawn by old minus new position and invalidates just the strip
    // laid bare. Going from 0 to 40 moves the picture up by 40.
    ScrollWindow(m_window, m_layout.scroll_x - x, m_layout.scroll_y - y, nullptr, nullptr);
    m_layout.scroll_x = x;
    m_layout.scroll_y = y;
    SetScrollPos(m_window, SB_HORZ, x, TRUE);
    SetScrollPos(m_window, SB_VERT, y, TRUE);
}

void item_list_control::set_scroll(int x, int y) { scroll_to(x, y); }

// Scrolls as little as will show the cell. The left and top edges are tested last, so they win
// when the cell is larger than the client: for a cell 0..500 in a client of 300, x first becomes
// 200 and then 0 again.
void item_list_control::ensure_visible(uint32_t row) {
    if (row >= m_selection.count()) return;
    RECT client;
    GetClientRect(m_window, &client);
    RECT cell = item_list::cell_rect(m_layout, row);
    int x = m_layout.scroll_x, y = m_layout.scroll_y;
    if (cell.right > x + client.right) x = cell.right - client.right;
    if (cell.left < x) x = cell.left;
    if (cell.bottom > y + client.bottom) y = cell.bottom - client.bottom;
    if (cell.top < y) y = cell.top;
    scroll_to(x, y);
}

// Turns wheel movement into lines, with a separate rest for each direction. The 3 set first stands
// if the system setting cannot be read.
void item_list_control::wheel(int delta, bool horizontal) {
    UINT lines_per_notch = 3;
    SystemParametersInfoW(horizontal ? 0x006C /* SPI_GETWHEELSCROLLCHARS */ : SPI_GETWHEELSCROLLLINES, 0,
                          &lines_per_notch, 0);
    bool page = false;
    int lines = item_list::wheel_lines(horizontal ? m_wheel_rest_h : m_wheel_rest_v, delta,
                                       static_cast<int>(lines_per_notch), page);
    if (lines == 0) return;
    RECT client;
    GetClientRect(m_window, &client);
    // The ordinary wheel scrolls sideways when the content fits the height but not the width.
    // Three lines at a row height of 20 move the list by 60 pixels; a positive sum goes up, or
    // left when used sideways.
    bool vertical = !horizontal && m_layout.content_height > client.bottom;
    bool sideways = horizontal || (!vertical && m_layout.content_width > client.right);
    if (vertical) {
        int step = page ? client.bottom : m_metrics.row_height;
        scroll_to(m_layout.scroll_x, m_layout.scroll_y - lines * step);
    } else if (sideways) {
        int step = page ? client.right : m_metrics.row_height;
        int sign = horizontal ? 1 : -1;  // the horizontal wheel's positive sum goes right
        scroll_to(m_layout.scroll_x + sign * lines * step, m_layout.scroll_y);
    }
}

// With the mouse captured the pointer can be left of or above the client, so the coordinates are
// read as signed before the scroll position is added.
POINT item_list_control::content_point(LPARAM lparam) const {
    return POINT{static_cast<short>(LOWORD(lparam)) + m_layout.scroll_x,
                 static_cast<short>(HIWORD(lparam)) + m_layout.scroll_y};
}

// Finds the row under the pointer, lets the selection apply the press with the modifier keys, then
// scrolls, repaints and captures the mouse if a drag began.
void item_list_control::press(LPARAM lparam, bool right) {
    snapshot was = before();
    m_selection.hide_caret_frame();
    SetFocus(m_window);
    if (m_selection.dragging()) {  // a second button during a drag only ends it
        end_drag();
        after(was);
        return;
    }
    bool past_end = false;
    // Must come before ensure_visible(): once the list has scrolled, the same client point lies on
    // another row.
    uint32_t row = item_list::hit_test(m_layout, content_point(lparam), true, past_end);
    bool dragging = m_selection.press(row, past_end, key_down(VK_CONTROL), key_down(VK_SHIFT), right);
    if (row != item_list::none) ensure_visible(row);
    after(was);
    // The capture brings the moves and the release even from outside the window; losing it ends
    // the drag through WM_CAPTURECHANGED.
    if (dragging) SetCapture(m_window);
}

void item_list_control::drag(LPARAM lparam) {
    bool past_end = false;
    uint32_t row = item_list::hit_test(m_layout, content_point(lparam), true, past_end);
    // A pointer that hits no row leaves the selection as the last move made it.
    if (row == item_list::none) return;
    snapshot was = before();
    m_selection.drag_to(row, past_end);
    after(was);
}

void item_list_control::end_drag() {
    // Ended before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED at once
    // and its handler calls this same function of the selection again.
    m_selection.end_drag();
    if (GetCapture() == m_window) ReleaseCapture();
}

LRESULT item_list_control::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (autoscroll_message(message, wparam, lparam)) return 0;
    switch (message) {
    case WM_ERASEBKGND:
        // Claims the background as erased; paint() fills it in the buffer, which avoids flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_window, &ps);
        if (dc != nullptr) paint(dc, ps.rcPaint);
        EndPaint(m_window, &ps);
        // Called after EndPaint, when the painted area is valid again, so an invalidation made by
        // the callback leads to a new paint.
        if (m_after_paint != nullptr) m_after_paint(m_after_paint_context);
        return 0;
    }
    case WM_PRINTCLIENT: {
        if ((lparam & PRF_CHECKVISIBLE) && !IsWindowVisible(m_window)) return 0;
        RECT client;
        GetClientRect(m_window, &client);
        paint(reinterpret_cast<HDC>(wparam), client);
        return 0;
    }
    case WM_SETFONT:
        // The font is not copied: it stays the sender's and must live as long as the list uses it.
        m_font = reinterpret_cast<HFONT>(wparam);
        if (m_tip_window != nullptr) SendMessageW(m_tip_window, WM_SETFONT, wparam, FALSE);
        measure();
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(m_font);
    case WM_THEMECHANGED:
        m_theme.reopen(m_window);
        InvalidateRect(m_window, nullptr, FALSE);
        return 0;
    case WM_SIZE:
        // Only the first of several size changes posts a message; the layout then reads the client
        // size of that later moment.
        if (!m_layout_pending) {
            m_layout_pending = true;
            PostMessageW(m_window, k_layout_message, 0, 0);
        }
        return 0;
    case k_layout_message:
        if (m_layout_pending) lay_out();
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_has_focus = message == WM_SETFOCUS;
        if (!m_has_focus) m_selection.hide_caret_frame();
        // Selected rows are drawn differently with and without the focus, so they all need
        // repainting.
        InvalidateRect(m_window, nullptr, FALSE);
        return 0;
    case WM_GETDLGCODE:
        if (lparam == 0) return DLGC_WANTALLKEYS;
        {
            const MSG* msg = reinterpret_cast<const MSG*>(lparam);
            if (msg->message == WM_CHAR) return DLGC_WANTALLKEYS;
            // In a dialog Tab and Escape stay with the dialog for moving on and closing; other
            // keys come to the list.
            if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && msg->wParam != VK_TAB &&
                msg->wParam != VK_ESCAPE)
                return DLGC_WANTALLKEYS;
        }
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        // Served before the selection sees the key, and with Alt held as well.
        if (wparam == VK_RETURN) {
            m_host->activate();
            return 0;
        }
        snapshot was = before();
        // Keys the selection does not use go to the default handling, which also keeps system keys
        // such as Alt+F4 working.
        if (!m_selection.key(static_cast<UINT>(wparam), key_down(VK_CONTROL), key_down(VK_SHIFT),
                             m_layout.rows_per_column, m_typeahead.typing(GetTickCount())))
            return DefWindowProcW(m_window, message, wparam, lparam);
        // For 'A' the list stays where it is instead of jumping to the caret.
        if (wparam != 'A' && m_selection.caret() != item_list::none) ensure_visible(m_selection.caret());
        after(was);
        return 0;
    }
    case WM_CHAR: {
        // Control characters, such as those of Escape, Backspace or Ctrl with a letter, are no
        // search text.
        if (wparam < 32) {
            m_typeahead.clear_time();
            return 0;
        }
        uint32_t found = m_typeahead.type(static_cast<wchar_t>(wparam), GetTickCount(), m_selection.caret(),
                                          m_selection.count(), [this](uint32_t row) { return m_host->item_text(row); });
        if (found != item_list::none) {
            snapshot was = before();
            m_selection.select_only(found);
            m_selection.move_to(found, true, false);  // shows the caret frame, selection unchanged
            ensure_visible(found);
            after(was);
        } else if (!m_typeahead.text().empty()) {
            MessageBeep(0);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        press(lparam, message == WM_RBUTTONDOWN);
        return 0;
    case WM_MOUSEMOVE: {
        POINT screen = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        ClientToScreen(m_window, &screen);
        check_tip(screen);
        // Hover tracking ends once the hover is reported, so each move asks for it anew.
        TRACKMOUSEEVENT track = {sizeof(track), TME_HOVER, m_window, HOVER_DEFAULT};
        TrackMouseEvent(&track);
        if (m_selection.dragging()) drag(lparam);
        return 0;
    }
    case WM_MOUSEHOVER:
        hover(wparam, lparam);
        return 0;
    case WM_LBUTTONUP:
        if (m_selection.dragging()) end_drag();
        return 0;
    case WM_RBUTTONUP:
        // The drag and its capture end before the default handling, which turns the button's
        // release into WM_CONTEXTMENU.
        if (m_selection.dragging()) end_drag();
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_CAPTURECHANGED:
        // lparam is the window gaining the capture; the list taking it again itself does not end
        // the drag.
        if (reinterpret_cast<HWND>(lparam) != m_window) m_selection.end_drag();
        return 0;
    case WM_LBUTTONDBLCLK: {
        m_selection.hide_caret_frame();
        SetFocus(m_window);
        bool past_end = false;
        uint32_t row = item_list::hit_test(m_layout, content_point(lparam), false, past_end);
        // A double click beside the rows activates nothing, and the selection is reduced to the
        // row hit before the host acts on it.
        if (row != item_list::none) {
            select_only(row);
            m_host->activate();
        }
        return 0;
    }
    case WM_RBUTTONDBLCLK:
        m_selection.hide_caret_frame();
        SetFocus(m_window);
        return 0;
    case WM_MOUSEWHEEL:
        wheel(static_cast<short>(HIWORD(wparam)), false);
        return 0;
    case 0x020E:  // WM_MOUSEHWHEEL
        wheel(static_cast<short>(HIWORD(wparam)), true);
        return 0;
    case WM_TIMER:
        if (wparam == tip_timer) {
            // A timer message carries no position, so the pointer's is taken from the message
            // time, in screen coordinates as check_tip() gets them from WM_MOUSEMOVE.
            DWORD at = GetMessagePos();
            check_tip(POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))});
            return 0;
        }
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_VSCROLL:
    case WM_HSCROLL: {
        bool vertical = message == WM_VSCROLL;
        SCROLLINFO info = {};
        info.cbSize = sizeof(info);
        // The message itself holds just 16 bits of the thumb position, too few for long lists:
        // 5000 rows of 20 pixels already make 100000.
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(m_window, vertical ? SB_VERT : SB_HORZ, &info);
        int pos = vertical ? m_layout.scroll_y : m_layout.scroll_x;
        int line = m_metrics.row_height;
        // A vertical page is half the rows of a column that the client shows (in one long column that is
        // half the client, not half the list).
        RECT client;
        GetClientRect(m_window, &client);
        int shown = std::max(1, static_cast<int>(client.bottom) / std::max(1, m_metrics.row_height));
        // With rows 20 high, a client of 400 and 100 rows per column, 20 rows are shown and a page
        // is 20 x 20 / 2 = 200 pixels. Sideways a page is one column.
        int page = vertical ? m_metrics.row_height * std::min(static_cast<int>(m_layout.rows_per_column), shown) / 2
                            : m_layout.cell_width;
        // May lie past the last position, which scroll_to() corrects: content 2000 and page 200
        // give 1800, cut to 1600 for a client of 400.
        int end = vertical ? m_layout.content_height - page : m_layout.content_width - m_layout.cell_width;
        // The horizontal codes have the same values as these vertical ones, so one switch serves
        // both bars.
        switch (LOWORD(wparam)) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= page; break;
        case SB_PAGEDOWN: pos += page; break;
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = end; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = info.nTrackPos; break;
        default: return 0;
        }
        if (vertical)
            scroll_to(m_layout.scroll_x, pos);
        else
            scroll_to(pos, m_layout.scroll_y);
        return 0;
    }
    case WM_DESTROY:
        // The tip and the marker are windows of their own and are removed here with the list.
        // m_window stays set until WM_NCDESTROY, so the messages in between still reach handle().
        destroy_tip();
        if (m_marker != nullptr) {
            DestroyWindow(m_marker);
            m_marker = nullptr;
        }
        m_theme.close();
        return 0;
    default:
        return DefWindowProcW(m_window, message, wparam, lparam);
    }
}
