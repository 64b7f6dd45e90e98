// PNG resources, the dark-scheme filters, button faces and icons, and the album picture of the side panel.
#include "ui/pictures.h"

#include <objidl.h>
#include <gdiplus.h>
#include <uxtheme.h>

#include <new>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/fs/window_thread_calls.h"
#include "foundation/win32/drawing.h"
#include "foundation/win32/png_resource.h"

namespace flat = Gdiplus::DllExports;

namespace {

// A GDI+ image made here (the wrapper takes the handle).
class made_image final : public gdiplus_image {
public:
    explicit made_image(void* image) { m_image = image; }
};

Gdiplus::GpBitmap* bitmap_of(gdiplus_image& image) { return static_cast<Gdiplus::GpBitmap*>(image.get()); }

// Locks the whole bitmap as 32-bit ARGB and hands the filter one row at a time. The filter must
// not throw, since the unlock would then be skipped.
template <class Filter>
void filter_image(gdiplus_image& image, Filter filter) {
    Gdiplus::GpRect all(0, 0, static_cast<INT>(image.width()), static_cast<INT>(image.height()));
    Gdiplus::BitmapData data = {};
    gdiplus_check(flat::GdipBitmapLockBits(bitmap_of(image), &all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                                           PixelFormat32bppARGB, &data));
    // Rows are found through Stride, not Width * 4, because a row may be padded and Stride is
    // negative for a bottom-up bitmap; hence the signed multiplication.
    for (UINT y = 0; y < data.Height; ++y)
        filter(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride),
               static_cast<size_t>(data.Width));
    // When GDI+ had to convert the pixels, the lock gave a temporary copy, and the changes reach
    // the image through this call.
    gdiplus_check(flat::GdipBitmapUnlockBits(bitmap_of(image), &data));
}

}  // namespace

namespace pictures {

// Example: a 200 x 200 panel at 0,0 with margin 8 shrinks to 184 x 184. A 300 x 200 picture has
// aspect 1.5, so the height becomes 184 / 1.5 + 0.5 = 123, top moves by 61 / 2 = 30 to 38 and
// bottom is 161.
RECT fit_picture(const RECT& panel, int margin, UINT picture_width, UINT picture_height) {
    RECT r = panel;
    InflateRect(&r, -margin, -margin);
    int width = r.right - r.left, height = r.bottom - r.top;
    // Keeps zero out of the divisions below. With a margin over half the panel the returned
    // rectangle is inverted, so callers can't assume left <= right.
    if (width <= 0 || height <= 0 || picture_width == 0 || picture_height == 0) return r;
    double aspect = static_cast<double>(picture_width) / picture_height;
    if (static_cast<double>(width) / height > aspect) {
        int fitted = static_cast<int>(aspect * height + 0.5);
        if (fitted < width) {
            r.left += (width - fitted) / 2;
            // The right edge is derived from the new left one, so an odd spare pixel ends up on
            // the right.
            r.right = r.left + fitted;
        }
    } else {
        int fitted = static_cast<int>(width / aspect + 0.5);
        if (fitted < height) {
            r.top += (height - fitted) / 2;
            r.bottom = r.top + fitted;
        }
    }
    return r;
}

// The leading :: selects the global function; without it the call would resolve to this overload
// and recurse.
int button_icon_size(const RECT& client) { return ::button_icon_size(client); }

int button_icon_size(HWND window) { return ::button_icon_size(window); }

void fade_pixels(uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Integer division: 255 becomes 85, and alpha 2 or less becomes 0. The colour bits need no
        // scaling because this format is not premultiplied.
        uint32_t alpha = (pixels[i] >> 24) / 3;
        pixels[i] = (pixels[i] & 0x00FFFFFFu) | (alpha << 24);
    }
}

void invert_grey_pixels(uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t p = pixels[i];
        // The average lies in 0 to 255, so the subtraction can't wrap and the result fits one
        // byte. Example: 0x80336699 averages 102, giving 153 and the pixel 0x80999999.
        uint32_t grey = 255 - (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
        pixels[i] = (p & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
    }
}

void fade(gdiplus_image& image) { filter_image(image, &fade_pixels); }
void invert_grey(gdiplus_image& image) { filter_image(image, &invert_grey_pixels); }

std::unique_ptr<gdiplus_image> load_png_resource(int id) { return png_resource_image(id); }

std::unique_ptr<gdiplus_image> load_png_scaled(int id, int width, int height) {
    return png_resource_scaled(id, width, height);
}

HICON icon_of(gdiplus_image& image) { return gdiplus_icon_of(image); }

HICON png_icon(int id, int width, int height) { return png_resource_icon(id, width, height); }

std::unique_ptr<gdiplus_image> render_button_face(HWND button, int state, int width, int height, bool dark) {
    try {
        std::unique_ptr<gdiplus_image> face = gdiplus_argb_bitmap(width, height);
        Gdiplus::GpGraphics* graphics = nullptr;
        gdiplus_check(flat::GdipGetImageGraphicsContext(static_cast<Gdiplus::GpImage*>(face->get()), &graphics));
        HDC dc = nullptr;
        // The status is checked only after the graphics object is deleted below, so that a failure
        // here does not leak it.
        int status = flat::GdipGetDC(graphics, &dc);
        if (status == 0) {
            paint_parent_background(button, dc);
            RECT all = {0, 0, width, height};
            // Maps the caller's state order to the theme's: pressed (1) is theme state 3, disabled
            // (2) is 4 and hot (3) is 2. Both theme classes number these states alike.
            static const int k_theme_states[4] = {1, 3, 4, 2};
            int s = state < 0 || state > 3 ? 0 : state;
            HTHEME theme = OpenThemeData(button, dark ? L"BUTTON" : L"TOOLBAR");
            // A theme can open and still lack part 1, so both are tested before the classic frame
            // is chosen.
            if (theme != nullptr && IsThemePartDefined(theme, 1, 0)) {
                DrawThemeBackground(theme, dc, 1, k_theme_states[s], &all, nullptr);
            } else {
                // The classic frame has no hot look here: state 3 adds no flag and is drawn like
                // state 0.
                UINT flags = DFCS_BUTTONPUSH | (s == 1 ? DFCS_PUSHED : s == 2 ? DFCS_INACTIVE : 0);
                DrawFrameControl(dc, &all, DFC_BUTTON, flags);
            }
            if (theme != nullptr) CloseThemeData(theme);
            flat::GdipReleaseDC(graphics, dc);
        }
        flat::GdipDeleteGraphics(graphics);
        gdiplus_check(status);
        // The fade locks the bitmap, so it comes after the DC and the graphics object drawing into
        // it are gone.
        if (dark) fade(*face);
        return face;
    } catch (...) {
        return nullptr;
    }
}

// `dark` is not part of the key: a face made under one scheme would be returned under the other
// until clear() is called. The cache owns the result, and the pointer holds until then.
gdiplus_image* image_cache::face(HWND button, int state, int width, int height, bool dark) {
    // Guards the index into the four-element array; unlike render_button_face, a state out of
    // range is not treated as normal.
    if (state < 0 || state > 3) return nullptr;
    std::unique_ptr<gdiplus_image>& slot = m_faces[std::make_pair(width, height)][static_cast<size_t>(state)];
    if (!slot) {
        // A failed render leaves the slot empty, so the next call tries again, and the count rises
        // for each try.
        slot = render_button_face(button, state, width, height, dark);
        ++m_faces_made;
    }
    return slot.get();
}

gdiplus_image* image_cache::icon(uint32_t id, int width, int height, bool dark) {
    auto key = std::make_tuple(id, width, height);
    auto found = m_icons.find(key);
    if (found != m_icons.end()) return found->second.get();
    // The entry is created before loading, so a failed image is remembered as null and not tried
    // again until clear(). The greyed flag is part of the key, which keeps plain and greyed
    // versions apart.
    std::unique_ptr<gdiplus_image>& slot = m_icons[key];
    try {
        // The flag is masked off to get the resource id. The two filters below change different
        // channels, colour and alpha, so their order does not affect the result.
        std::unique_ptr<gdiplus_image> image = load_png_scaled(static_cast<int>(id & ~greyed_flag), width, height);
        if (dark) invert_grey(*image);
        if (id & greyed_flag) fade(*image);
        slot = std::move(image);
    } catch (...) {
        slot.reset();  // stays empty: the icon is not drawn
    }
    return slot.get();
}

// Pointers handed out by face() and icon() dangle after this call; faces_made() keeps its count.
void image_cache::clear() {
    m_faces.clear();
    m_icons.clear();
}

}  // namespace pictures

album_picture::~album_picture() { drop(); }

void album_picture::drop_rendered() {
    if (m_rendered != nullptr) DeleteObject(m_rendered);
    m_rendered = nullptr;
}

// The image goes before the stream it may still read. Releasing the stream also frees the file's
// bytes.
void album_picture::drop() {
    drop_rendered();
    m_picture.reset();
    if (m_stream != nullptr) m_stream->Release();
    m_stream = nullptr;
}

namespace pictures {

// The file's bytes in movable global memory (a stream over it frees it on release).
HGLOBAL read_picture_file(const wchar_t* path) {
    window_thread_calls::note(path);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_win32_io_error(GetLastError());
    // Closes the file on each way out below, the throwing ones included.
    struct closer {
        HANDLE h;
        ~closer() { CloseHandle(h); }
    } close_file{file};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) throw_win32_io_error(GetLastError());
    // Checked before the size is narrowed to a DWORD; a file of exactly the limit is accepted.
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > pictures::album_picture_limit)
        throw ketrel_io::exception_io_data();
    DWORD bytes = static_cast<DWORD>(size.QuadPart);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    void* at = GlobalLock(memory);
    // An empty file ends here too: a movable block of zero bytes is created discarded, and locking
    // it gives null.
    if (at == nullptr) {
        GlobalFree(memory);
        throw std::bad_alloc();
    }
    DWORD read = 0;
    BOOL ok = ReadFile(file, at, bytes, &read, nullptr);
    // Saved at once, because GlobalUnlock sets the last error itself.
    DWORD error = GetLastError();
    GlobalUnlock(memory);
    if (!ok) {
        GlobalFree(memory);
        throw_win32_io_error(error);
    }
    // A successful read can still be short, for instance when the file shrank after its size was
    // taken.
    if (read != bytes) {
        GlobalFree(memory);
        throw ketrel_io::exception_io_data();
    }
    return memory;
}

}  // namespace pictures

bool album_picture::load(const wchar_t* path) {
    drop();
    HGLOBAL memory = nullptr;
    try {
        memory = pictures::read_picture_file(path);
    } catch (...) {
        return false;
    }
    // Ownership of the block passes on here, whether decoding succeeds or not.
    return load_memory(memory);
}

bool album_picture::load_memory(HGLOBAL memory) {
    drop();
    try {
        IStream* stream = nullptr;
        // TRUE makes the stream free the block on its final release. If no stream was created, the
        // block must be freed by hand.
        HRESULT hr = CreateStreamOnHGlobal(memory, TRUE, &stream);
        if (FAILED(hr)) {
            GlobalFree(memory);
            throw exception_com(hr);
        }
        // Stored before decoding, so that drop() in the handler releases the stream, and with it
        // the bytes, when decoding fails.
        m_stream = stream;
        Gdiplus::GpImage* image = nullptr;
        Gdiplus::GpStatus status = flat::GdipLoadImageFromStream(stream, &image);
        if (status == Gdiplus::InvalidParameter) throw ketrel_io::exception_io_data();
        gdiplus_check(status);
        m_picture.reset(new made_image(image));
        return true;
    } catch (...) {
        drop();
        return false;
    }
}

// Needs a loaded picture, which draw_side_panel checks first. The old bitmap goes at the start, so
// after a failure none is left and the next paint renders again.
bool album_picture::render(HDC dc, int width, int height, COLORREF background, COLORREF foreground, int margin) {
    drop_rendered();
    HDC screen = GetDC(nullptr);
    // Made for the screen because a bitmap compatible with a memory DC takes the format of the
    // bitmap selected there, which is monochrome by default.
    HBITMAP bitmap = CreateCompatibleBitmap(screen != nullptr ? screen : dc, width, height);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    if (bitmap == nullptr) return false;
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) {
        DeleteObject(bitmap);
        return false;
    }
    HGDIOBJ previous = SelectObject(memory, bitmap);
    RECT all = {0, 0, width, height};
    gradient_fill_split(80, all, memory, background, color_mix_half(foreground, background));
    RECT fitted = pictures::fit_picture(all, margin, m_picture->width(), m_picture->height());
    bool drawn = false;
    Gdiplus::GpGraphics* graphics = nullptr;
    if (flat::GdipCreateFromHDC(memory, &graphics) == Gdiplus::Ok) {
        flat::GdipSetSmoothingMode(graphics, Gdiplus::SmoothingModeHighQuality);
        flat::GdipSetCompositingMode(graphics, Gdiplus::CompositingModeSourceOver);
        drawn = flat::GdipDrawImageRectI(graphics, static_cast<Gdiplus::GpImage*>(m_picture->get()), fitted.left,
                                         fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top) ==
                Gdiplus::Ok;
        flat::GdipDeleteGraphics(graphics);
    }
    // The bitmap must leave this DC before it can be deleted or selected into another one for
    // copying.
    SelectObject(memory, previous);
    DeleteDC(memory);
    if (!drawn) {
        DeleteObject(bitmap);
        return false;
    }
    // These values are stored only on success; draw_side_panel compares against them to decide
    // whether the bitmap still serves.
    m_rendered = bitmap;
    m_width = width;
    m_height = height;
    m_background = background;
    m_foreground = foreground;
    m_margin = margin;
    ++m_renders;
    return true;
}

void album_picture::draw_side_panel(HDC dc, const RECT& panel, const RECT& paint, int margin) {
    if (!m_picture) {
        // With no text, ETO_OPAQUE simply fills the rectangle with the background colour.
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &paint, nullptr, 0, nullptr);
        return;
    }
    int width = panel.right - panel.left, height = panel.bottom - panel.top;
    if (width <= 0 || height <= 0) return;
    COLORREF background = GetBkColor(dc), foreground = GetTextColor(dc);
    // The panel's position is not compared, so a panel that merely moved is copied without
    // rendering.
    if (m_rendered == nullptr || width != m_width || height != m_height || background != m_background ||
        foreground != m_foreground || margin != m_margin) {
        if (!render(dc, width, height, background, foreground, margin)) return;
    }
    RECT part;
    if (!IntersectRect(&part, &panel, &paint)) return;
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) return;
    HGDIOBJ previous = SelectObject(memory, m_rendered);
    // The bitmap starts at 0,0, so panel coordinates are subtracted: with the panel's left at 600
    // and the part's at 650, copying starts at column 50.
    BitBlt(dc, part.left, part.top, part.right - part.left, part.bottom - part.top, memory, part.left - panel.left,
           part.top - panel.top, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
}
