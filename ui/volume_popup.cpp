// The volume popup's dialog, its listener and its own message loop.
#include "ui/volume_popup.h"

#include <commctrl.h>

#include "foundation/kpl/win32_errors.h"
#include "playback/playback_listener.h"
#include "resources/resource_ids.h"
#include "shell/debug_log.h"
#include "ui/color_scheme.h"
#include "ui/volume_scale.h"
#include "ui/volume_slider.h"

namespace volume_popup {
namespace {

// Ties the dialog, the slider and the player's volume together for one run of the popup. Slider
// and wheel input goes out through set_from_slider, outside changes come in through on_volume, and
// setting done ends the loop in run.
class popup final : public playback_listener {
public:
    popup(POINT anchor, target& volume, playback_listener_registry* listeners)
        : m_anchor(anchor), m_volume(volume), m_listeners(listeners) {}
    ~popup() {
        if (m_brush != nullptr) DeleteObject(m_brush);
    }

    // Ignores the echo of a change the slider itself is making, and anything that arrives before
    // WM_INITDIALOG has found the slider.
    void on_volume(float db) override {
        if (!m_in_update && m_slider != nullptr)
            SendMessageW(m_slider, TBM_SETPOS, TRUE, volume_scale::db_to_position(db));
    }

    // The flag is reset on the exception path too; left set, it would make on_volume ignore every
    // later change.
    void set_from_slider(int position) {
        m_in_update = true;
        try {
            m_volume.set_volume(static_cast<float>(volume_scale::position_to_db(position)));
        } catch (...) {
            m_in_update = false;
            throw;
        }
        m_in_update = false;
    }

    INT_PTR handle(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
        case WM_INITDIALOG: {
            m_dialog = dialog;
            m_slider = GetDlgItem(dialog, IDC_VOLUME_SLIDER);
            SendMessageW(m_slider, TBM_SETRANGE, FALSE, MAKELONG(0, 100));
            // run registered this listener with an empty mask; here it is exchanged for the volume
            // mask with replay. That waits until m_slider is known, because on_volume would drop a
            // replayed value without it, and comes before the window is shown so the thumb starts
            // in place.
            if (m_listeners != nullptr) {
                m_listeners->unregister_listener(this);
                m_listeners->register_listener(this, playback_event_volume, true);
            }
            RECT window;
            GetWindowRect(dialog, &window);
            int width = window.right - window.left;
            // Centres the popup on the anchor: with x = 400 and a width of 60 the left edge is
            // 370. SWP_NOSIZE makes the two zero sizes ignored.
            SetWindowPos(dialog, nullptr, m_anchor.x - width / 2, m_anchor.y, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOZORDER);
            log_thumb("Volume popup shown: thumb at ");
            return TRUE;
        }
        case WM_ACTIVATE:
            // Only the flag is set; the window is destroyed after the loop has ended, not from
            // inside its own message handler.
            if (LOWORD(wparam) == WA_INACTIVE) done = true;
            return FALSE;
        case WM_COMMAND:
            // IsDialogMessageW turns Escape into this command.
            if (LOWORD(wparam) == IDCANCEL) done = true;
            return TRUE;
        case WM_VSCROLL:
            if (reinterpret_cast<HWND>(lparam) == m_slider)
                set_from_slider(static_cast<int>(SendMessageW(m_slider, TBM_GETPOS, 0, 0)));
            return TRUE;
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC: {
            // For scheme index 0, and for an index equal to count, FALSE leaves the colours to the
            // system's default drawing.
            if (color_scheme::index_of(color_scheme::current()) == 0 ||
                color_scheme::index_of(color_scheme::current()) == color_scheme::count)
                return FALSE;
            HDC dc = reinterpret_cast<HDC>(wparam);
            COLORREF background = color_scheme::color(color_scheme::role_background);
            SetTextColor(dc, color_scheme::color(color_scheme::role_text));
            SetBkColor(dc, background);
            // The brush is kept between messages and remade only when the background colour
            // changes. The popup owns it, as the system does not free a brush returned from these
            // messages.
            if (m_brush == nullptr || m_brush_color != background) {
                if (m_brush != nullptr) DeleteObject(m_brush);
                m_brush = CreateSolidBrush(background);
                m_brush_color = background;
            }
            // The colour messages are among the few whose result a dialog procedure returns
            // directly instead of through DWLP_MSGRESULT.
            return reinterpret_cast<INT_PTR>(m_brush);
        }
        default:
            return FALSE;
        }
    }

    // Moves the thumb first, then passes the same position on as the volume, so both agree even at
    // the ends of the range.
    void wheel(int delta) {
        if (m_slider == nullptr) return;
        int position = volume_scale::wheel_position(static_cast<int>(SendMessageW(m_slider, TBM_GETPOS, 0, 0)), delta);
        SendMessageW(m_slider, TBM_SETPOS, TRUE, position);
        set_from_slider(position);
    }

    bool done = false;

    // A debugger line with the thumb's centre on the screen and the slider's position, for scripts that
    // drive the popup with the real pointer ("Volume popup shown: thumb at 120 240, position 0").
    void log_thumb(const char* what) {
        // Without a slider, or when it is too short for a thumb, no line is written.
        if (m_slider == nullptr) return;
        int position = static_cast<int>(SendMessageW(m_slider, TBM_GETPOS, 0, 0));
        RECT client = {}, thumb = {};
        GetClientRect(m_slider, &client);
        if (!volume_scale::thumb_rect(position, client, 0, 100, thumb)) return;
        POINT centre = {(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
        ClientToScreen(m_slider, &centre);
        kpl::utf8_string_pow2 line(what);
        line << static_cast<int>(centre.x) << " " << static_cast<int>(centre.y) << ", position " << position;
        debug_log(line.c_str());
    }

private:
    POINT m_anchor;
    target& m_volume;
    playback_listener_registry* m_listeners;
    HWND m_dialog = nullptr;
    HWND m_slider = nullptr;
    bool m_in_update = false;
    HBRUSH m_brush = nullptr;
    COLORREF m_brush_color = 0;
};

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find a null pointer here and get
        // the default handling.
        popup* self = reinterpret_cast<popup*>(GetWindowLongPtrW(dialog, DWLP_USER));
        return self != nullptr ? self->handle(dialog, message, wparam, lparam) : FALSE;
    } catch (...) {
        // An exception must not pass through the system's dialog code, so it ends here and the
        // message counts as not handled.
        return FALSE;
    }
}

// Unregisters the listener and destroys the window on every way out of run.
struct popup_scope {
    popup& object;
    playback_listener_registry* listeners;
    HWND dialog = nullptr;
    ~popup_scope() {
        // The window goes first: its last messages still reach the popup object. run declares the
        // scope after the object, so this destructor runs while the object is alive.
        if (dialog != nullptr) DestroyWindow(dialog);
        if (listeners != nullptr) listeners->unregister_listener(&object);
    }
};

}  // namespace

void run(HWND owner, POINT anchor, target& volume, playback_listener_registry* listeners) {
    // The slider's window class must exist before the dialog is created, or creating its controls
    // fails.
    volume_slider::register_class();
    popup object(anchor, volume, listeners);
    popup_scope scope{object, listeners};
    // An empty mask without replay: the real registration follows in WM_INITDIALOG.
    if (listeners != nullptr) listeners->register_listener(&object, 0, false);
    scope.dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_VOLUME_POPUP), owner,
                                      &dialog_procedure, reinterpret_cast<LPARAM>(&object));
    if (scope.dialog == nullptr) exception_win32::throw_last_error();
    while (!object.done) {
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) exception_win32::throw_last_error();
        if (got == 0) {
            // GetMessageW has consumed the WM_QUIT, so it is posted again with its exit code;
            // otherwise the caller's loop would never see it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Taken before dispatch, so the wheel moves the slider whichever window of this thread the
        // message was meant for. The cast to short restores the sign: 0xFF88 becomes -120.
        if (msg.message == WM_MOUSEWHEEL) {
            object.wheel(static_cast<short>(HIWORD(msg.wParam)));
            continue;
        }
        // A message IsDialogMessageW has processed is already dispatched and must not be
        // dispatched again.
        if (!IsDialogMessageW(scope.dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Logged while the scope still holds the window, since the position is read from the live
    // slider.
    object.log_thumb("Volume popup closed: thumb at ");
}

}  // namespace volume_popup
