// SysLink lines painted in the colour scheme's colours (ui/link_line_colors.h).
#include "ui/link_line_colors.h"

#include <algorithm>

#include "shell/crash_handler.h"

namespace link_line_colors {

namespace {

// One set serves all attached lines: the procedure found at the first attach, and the source and
// context of the latest.
WNDPROC g_original = nullptr;
color_source g_source = nullptr;
void* g_context = nullptr;
bool g_offscreen = false;

// Adding 127 rounds to nearest: 200 over 0 at share 128 is 25727 / 255 = 100. A share above 255
// would wrap the subtraction, so callers keep it in range.
uint32_t blend(uint32_t background, uint32_t ink, uint32_t share) {  // share 0..255 of ink over background
    return (background * (255 - share) + ink * share + 127) / 255;
}

void paint(HWND line, HDC target, const colors& scheme) {
    RECT client;
    GetClientRect(line, &client);
    const int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // Rows of 32-bit pixels have no padding, so the whole bitmap can be walked as one array of
    // width * height.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = bitmap != nullptr ? CreateCompatibleDC(target) : nullptr;
    // Without a bitmap to recolour, the line shows the plain background and no text.
    if (memory == nullptr) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        HBRUSH brush = CreateSolidBrush(scheme.background);
        FillRect(target, &client, brush);
        DeleteObject(brush);
        return;
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    g_offscreen = true;
    // Calling the control's own procedure directly keeps this WM_PRINTCLIENT from coming back to
    // procedure() and painting without end.
    CallWindowProcW(g_original, line, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    g_offscreen = false;
    // GDI may still hold batched drawing; it must reach the bitmap before its bits are read
    // directly.
    GdiFlush();
    uint32_t* pixel = static_cast<uint32_t*>(bits);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // This needs a full pass of its own, as recolor overwrites the pixels it measures.
    const uint32_t link_low = full_link_low(pixel, count);
    for (size_t i = 0; i < count; ++i) pixel[i] = recolor(pixel[i], scheme, link_low);
    BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

LRESULT CALLBACK procedure(HWND line, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        if ((message == WM_PAINT || message == WM_ERASEBKGND || message == WM_PRINTCLIENT) && g_source != nullptr) {
            // Asked afresh for each of these messages, so a changed scheme shows at the next
            // paint.
            const colors scheme = g_source(g_context);
            if (scheme.active) {
                if (message == WM_ERASEBKGND) return 1;  // the paint covers every pixel
                if (message == WM_PRINTCLIENT) {
                    paint(line, reinterpret_cast<HDC>(wparam), scheme);
                    return 0;
                }
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(line, &ps);
                if (dc != nullptr) paint(line, dc, scheme);
                EndPaint(line, &ps);
                return 0;
            }
        }
        return CallWindowProcW(g_original, line, message, wparam, lparam);
    } catch (...) {
        // No exception may unwind into the system code that called the window procedure.
        crash_from_callback();
    }
}

}  // namespace

void attach(HWND line, color_source source, void* context) {
    if (line == nullptr) return;
    // Set before the check for an earlier attach, so attaching a line again still changes its
    // source and context.
    g_source = source;
    g_context = context;
    const WNDPROC current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(line, GWLP_WNDPROC));
    if (current == &procedure) return;
    if (g_original == nullptr) g_original = current;
    SetWindowLongPtrW(line, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));
}

bool painting_offscreen() { return g_offscreen; }

namespace {

// `low` is set whatever the answer, and recolor relies on that. 0x3096FA has low 48, high 250 and
// share 207: 202 * 4 exceeds 207, so it is link ink. Greys have no spread, and white has no ink.
bool is_link_ink(uint32_t pixel, uint32_t& low) {
    const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    low = std::min({r, g, b});
    const uint32_t high = std::max({r, g, b}), share = 255 - low;
    return share > 0 && (high - low) * 4 > share;
}

}  // namespace

uint32_t full_link_low(const uint32_t* pixels, size_t count) {
    // Link ink has a darkest channel below 255, so 255 left at the end means none was found.
    uint32_t fullest = 255;
    for (size_t i = 0; i < count; ++i) {
        uint32_t low;
        if (is_link_ink(pixels[i], low) && low < fullest) fullest = low;
    }
    return fullest == 255 ? 0 : fullest;
}

uint32_t recolor(uint32_t pixel, const colors& scheme, uint32_t link_low) {
    uint32_t low;
    const bool link = is_link_ink(pixel, low);
    // With link_low 48, a link share of 207 becomes 52888 / 207 = 255 and one of 104 becomes 128.
    // Darker link ink is capped at 255, and a link_low of 0 leaves the share as it is.
    uint32_t share = 255 - low;
    // Link ink as dark as the control's full link ink is the full link colour.
    if (link && link_low > 0 && link_low < 255)
        share = std::min<uint32_t>(255, (share * 255 + (255 - link_low) / 2) / (255 - link_low));
    const COLORREF ink = link ? scheme.link : scheme.text;
    const COLORREF paper = scheme.background;
    // COLORREF is 0x00BBGGRR; the DIB pixel 0x00RRGGBB.
    const uint32_t out_r = blend(GetRValue(paper), GetRValue(ink), share);
    const uint32_t out_g = blend(GetGValue(paper), GetGValue(ink), share);
    const uint32_t out_b = blend(GetBValue(paper), GetBValue(ink), share);
    return (out_r << 16) | (out_g << 8) | out_b;
}

}  // namespace link_line_colors
