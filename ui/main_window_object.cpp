// The main window (ui/main_window_object.h): creation, layout and the message dispatch. The rest lives by
// concern: browsing and history (main_window_browsing.cpp), the item list's host (main_window_list.cpp),
// transport, buttons and the playback listener (main_window_transport.cpp), colours and painted buttons
// (main_window_looks.cpp), the menus (main_window_menus.cpp).
#include "ui/main_window_object.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <utility>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/hotkeys.h"
#include "library/device_removal.h"
#include "playback/play_order.h"
#include "playback/playback_controller.h"
#include "resources/resource_ids.h"
#include "shell/app_state.h"
#include "shell/command_model.h"
#include "shell/crash_handler.h"
#include "shell/debug_log.h"
#include "shell/localization.h"
#include "shell/menu_nodes.h"
#include "shell/separator_window.h"
#include "shell/shortcut_table.h"
#include "ui/main_window_rules.h"
#include "ui/main_window_shared.h"
#include "ui/navigation_state.h"
#include "ui/volume_scale.h"
#include "ui/xbutton.h"

namespace main_window_shared {

// Fetched at the first call and kept in a static for the rest of the process. play_order,
// listener_registry and loop_hooks work the same way, so none of these services has to exist when
// the program's statics are set up.
playback_controller& controller() {
    static service_ptr<playback_controller> one;
    if (!one) service_class::get_single(one);
    return *one;
}

play_order_manager& play_order() {
    static service_ptr<play_order_manager> one;
    if (!one) service_class::get_single(one);
    return *one;
}

playback_listener_registry& listener_registry() {
    static service_ptr<playback_listener_registry> one;
    if (!one) service_class::get_single(one);
    return *one;
}

// UTF-8 to UTF-16. Null, empty text and a failed conversion all give an empty string, so callers
// can pass a localized text on unchecked.
std::wstring wide(const char* text) {
    if (text == nullptr || *text == 0) return std::wstring();
    // With length -1 the count includes the terminating zero: "abc" gives 4, the buffer holds 4
    // and the final resize leaves 3.
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace main_window_shared

using namespace main_window_shared;

namespace {

// Posted once the window stands when the place stored could not be shown at the start.
constexpr UINT k_start_notice_message = WM_APP + 1;
// Posted when a menu has closed on a command (main_window_object::post_menu_choice).
constexpr UINT k_menu_choice_message = WM_APP + 2;

// The one window. create sets it before the dialog is made, so instance() already answers while
// WM_INITDIALOG is handled; a failed create and destroy set it back to null.
main_window_object* g_instance = nullptr;

message_loop_hooks& loop_hooks() {
    static service_ptr<message_loop_hooks> one;
    if (!one) service_class::get_single(one);
    return *one;
}

// The transport buttons painted by the window.
const int k_buttons[] = {IDC_MAIN_PAUSE,  IDC_MAIN_VOLUME,  IDC_MAIN_REPEAT,      IDC_MAIN_FULLSCREEN,
                         IDC_MAIN_MENU,   IDC_MAIN_BACK,    IDC_MAIN_FORWARD,     IDC_MAIN_REWIND,
                         IDC_MAIN_FAST_FORWARD, IDC_MAIN_PLAY};

// Gate for custom drawing in handle_notify: a button missing from k_buttons is not painted by
// paint_button.
bool is_button(int id) {
    for (int each : k_buttons)
        if (each == id) return true;
    return false;
}

const dialog_anchor k_anchors[] = {
    {IDC_MAIN_BACK, 0, 0, 0, 0},          {IDC_MAIN_FORWARD, 0, 0, 0, 0},
    {IDC_MAIN_PLAY, 0, 0, 0, 0},          {IDC_MAIN_CAPTION, 0, 0, 1, 0},
    {IDC_MAIN_NAVIGATION, 0, 0, 1, 0},    {IDC_MAIN_LIST, 0, 0, 1, 1},
    {IDC_MAIN_PAUSE, 0, 0, 0, 0},         {IDC_MAIN_VOLUME, 0, 0, 0, 0},
    {IDC_MAIN_FULLSCREEN, 1, 0, 1, 0},    {IDC_MAIN_MENU, 1, 0, 1, 0},
    {IDC_MAIN_HEADING, 0, 0, 1, 0},       {IDC_MAIN_NOW_PLAYING_1, 0, 0, 1, 0},
    {IDC_MAIN_NOW_PLAYING_2, 0, 0, 1, 0}, {IDC_MAIN_INDEXING, 0.5f, 0.5f, 0.5f, 0.5f},
};

struct control_text {
    int id;
    const char* text_id;
};
// Texts set by init_dialog. The tooltips read them back from the controls, so an entry here also
// decides what a button's tip says.
const control_text k_texts[] = {
    {IDC_MAIN_HEADING, "ui_music_library"}, {IDC_MAIN_PAUSE, "ui_pause"},
    {IDC_MAIN_VOLUME, "ui_volume"},         {IDC_MAIN_REWIND, "ui_rewind"},
    {IDC_MAIN_FAST_FORWARD, "ui_fastforward"}, {IDC_MAIN_REPEAT, "ui_repeat"},
    {IDC_MAIN_FULLSCREEN, "ui_fullscreen"}, {IDC_MAIN_MENU, "ui_menu"},
    {IDC_MAIN_BACK, "ui_back"},             {IDC_MAIN_FORWARD, "ui_forward"},
    {IDC_MAIN_PLAY, "ui_play"},             {IDC_MAIN_INDEXING, "ui_indexing"},
};

// A copy of the base font with its height scaled; weight 0 keeps the base's weight. The caller
// owns the result. It is nullptr when the base is missing or cannot be read, and init_dialog then
// leaves the control's font alone.
HFONT scaled_font(HFONT base, double factor, int weight) {
    LOGFONTW font = {};
    if (base == nullptr || GetObjectW(base, sizeof(font), &font) == 0) return nullptr;
    font.lfHeight = main_window_rules::scaled_font_height(font.lfHeight, factor);
    if (weight != 0) font.lfWeight = weight;
    return CreateFontIndirectW(&font);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Life

main_window_object* main_window_object::instance() { return g_instance; }

// Calling it again returns the existing window and ignores the new hook. On failure everything
// made so far is undone and the exception goes to the caller, so a later call can start afresh.
main_window_object* main_window_object::create(end_session_hook_function hook) {
    if (g_instance != nullptr) return g_instance;
    main_window_object* made = new main_window_object();
    try {
        made->m_hook = hook;
        register_separator_window_class();
        xbutton::register_class();
        // Set before the dialog is created, because WM_INITDIALOG runs inside CreateDialogParamW
        // and code reached from there may ask for instance().
        g_instance = made;
        HWND window = CreateDialogParamW(app_module_handle(), MAKEINTRESOURCEW(IDD_MAIN_WINDOW), nullptr,
                                         &dialog_procedure, reinterpret_cast<LPARAM>(made));
        // An exception cannot travel out through the dialog procedure, so open_first_view stores
        // it and it is thrown again here. This comes before the null test, since the stored error
        // says more than GetLastError would.
        if (made->m_open_failure) std::rethrow_exception(made->m_open_failure);
        if (window == nullptr) throw exception_win32(GetLastError());
    } catch (...) {
        // The window goes before the object: WM_DESTROY is still handled through the object's
        // pointer kept in the dialog.
        if (made->m_window != nullptr) DestroyWindow(made->m_window);
        g_instance = nullptr;
        delete made;
        throw;
    }
    return made;
}

void main_window_object::destroy() {
    main_window_object* object = g_instance;
    if (object == nullptr) return;
    // The same order as in create's failure path: DestroyWindow sends WM_DESTROY to the object,
    // which therefore has to be alive, and g_instance is cleared only afterwards.
    if (object->m_window != nullptr) DestroyWindow(object->m_window);
    g_instance = nullptr;
    delete object;
}

main_window_object::main_window_object() {
    // The two event helpers are members that only forward to their owner, so both owners are set
    // before either is registered below.
    m_scheme_events.owner = this;
    m_picture_events.owner = this;
    // The destructor does not run for an object whose constructor throws, so the catch below has
    // to undo the registrations itself. The two flags tell it how far the registering got.
    try {
        loop_hooks().add_message_filter(this);
        m_registered_filter = true;
        listener_registry().register_listener(this, 0xFFFFFFFFu, false);
        m_registered_listener = true;
        color_scheme::add_scheme_listener(&m_scheme_events);
        color_scheme::add_album_pictures_listener(&m_picture_events);
        service_ptr<shortcut_table> shortcuts;
        service_class::get_single(shortcuts);
        service_ptr<shortcut_table_ext> shortcuts_ext;
        // The extension is fetched only to check that it exists; the pointer is dropped at the end
        // of the block. Without it the window is not made.
        if (!service_query(shortcuts.get(), shortcuts_ext)) throw exception_service_extension_not_found();
        m_resizer.set_anchors_raw(k_anchors, sizeof(k_anchors) / sizeof(k_anchors[0]));
        m_resizer.set_min_size(250, 150);
        m_now_playing_source.reset(new controller_now_playing_source(controller()));
    } catch (...) {
        color_scheme::remove_album_pictures_listener(&m_picture_events);
        color_scheme::remove_scheme_listener(&m_scheme_events);
        if (m_registered_listener) listener_registry().unregister_listener(this);
        if (m_registered_filter) loop_hooks().remove_message_filter(this);
        throw;
    }
}

// The listeners go first, so that no notification reaches an object whose icons, fonts and
// pictures are already being released.
main_window_object::~main_window_object() {
    color_scheme::remove_album_pictures_listener(&m_picture_events);
    color_scheme::remove_scheme_listener(&m_scheme_events);
    if (m_registered_listener) listener_registry().unregister_listener(this);
    if (m_registered_filter) loop_hooks().remove_message_filter(this);
    if (m_big_icon != nullptr) DestroyIcon(m_big_icon);
    if (m_small_icon != nullptr) DestroyIcon(m_small_icon);
    if (m_heading_font != nullptr) DeleteObject(m_heading_font);
    if (m_link_font_large != nullptr) DeleteObject(m_link_font_large);
    if (m_link_font_small != nullptr) DeleteObject(m_link_font_small);
    if (m_accelerators != nullptr) DestroyAcceleratorTable(m_accelerators);
    // After a normal WM_DESTROY the member is already null, so this acts only when that message
    // was not handled.
    if (m_tooltip != nullptr) DestroyWindow(m_tooltip);
    m_picture.drop();
    m_images.clear();
    m_view.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Messages

INT_PTR CALLBACK main_window_object::dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        main_window_object* self;
        // WM_INITDIALOG carries the object that create passed as the last parameter. It is stored
        // in the dialog, and messages that arrive before that find null and are left to the
        // system.
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<main_window_object*>(lparam);
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            self->m_window = dialog;
            self->m_full_screen.attach(dialog);
        } else {
            self = reinterpret_cast<main_window_object*>(GetWindowLongPtrW(dialog, DWLP_USER));
        }
        if (self == nullptr) return FALSE;
        return self->handle(message, wparam, lparam);
    } catch (...) {
        // An exception must not unwind through the system's window code, so whatever escapes a
        // handler ends here.
        crash_from_callback();
    }
}

// A message passes through fixed stages: destruction, replacement of the list placeholder, the
// resizer, the browser keys, the hook, and last the switch. A stage that takes the message ends
// the walk, so moving one changes what the later ones get to see.
INT_PTR main_window_object::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // Handled ahead of everything else, so neither the hook nor the switch sees WM_DESTROY. What
    // could still call back is stopped first: device notices, the picture fetch and the seek
    // timer.
    if (message == WM_DESTROY) {
        device_removal::set_window(nullptr);
        m_picture_fetch.cancel();
        KillTimer(m_window, k_seek_timer);
        // The tip is owned by the window and was destroyed before it: no handle of it is kept.
        m_tooltip = nullptr;
        LRESULT ignored;
        // The early return would otherwise keep this message from the resizer; its answer is of no
        // interest here.
        m_resizer.on_message(m_window, message, wparam, lparam, ignored);
        return TRUE;
    }
    if (message == WM_INITDIALOG) {
        // The list takes the placeholder's place before the resizer records the layout.
        HWND placeholder = GetDlgItem(m_window, IDC_MAIN_LIST);
        RECT rect = {};
        GetWindowRect(placeholder, &rect);
        // GetWindowRect answers in screen coordinates while a child is created in its parent's, so
        // both corners are mapped, hence the 2.
        MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&rect), 2);
        DestroyWindow(placeholder);
        HWND list = m_list.create(m_window, rect, IDC_MAIN_LIST);
        // Asks for one call after the list's first paint; after_first_paint takes itself off
        // again.
        m_list.set_after_paint(&after_first_paint, this);
        SendMessageW(list, WM_SETFONT, SendMessageW(m_window, WM_GETFONT, 0, 0), TRUE);
        // The list was created last and would be last in the tab order; this puts it right behind
        // the navigation line without moving or resizing it.
        SetWindowPos(list, GetDlgItem(m_window, IDC_MAIN_NAVIGATION), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ShowWindow(list, SW_SHOW);
    }
    LRESULT result = 0;
    if (m_resizer.on_message(m_window, message, wparam, lparam, result)) {
        // A dialog procedure's return value only says whether the message was handled. The actual
        // result goes through DWLP_MSGRESULT, here and in the branches below.
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, result);
        return TRUE;
    }
    if (message == WM_APPCOMMAND) {
        int command = GET_APPCOMMAND_LPARAM(lparam);
        // The back and forward keys of a mouse or keyboard. They are taken before the hook, which
        // never sees these two commands; TRUE as the result tells the system the command was used.
        if (command == APPCOMMAND_BROWSER_BACKWARD || command == APPCOMMAND_BROWSER_FORWARD) {
            if (command == APPCOMMAND_BROWSER_BACKWARD)
                history_back();
            else
                history_forward();
            SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
    }
    // The hook may take any message that got this far, in which case the switch below does not
    // run.
    if (m_hook != nullptr && m_hook(m_window, message, wparam, lparam, result)) {
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, result);
        return TRUE;
    }
    switch (message) {
    case WM_INITDIALOG:
        init_dialog();
        // FALSE keeps the dialog manager from setting the focus itself: init_dialog has already
        // given it to the list.
        return FALSE;
    case WM_CLOSE:
        // Closing goes through the exit command, as if chosen from the menu; the window is not
        // destroyed here.
        main_menu_command_finder::run_by_guid(shell_commands::exit);
        return TRUE;
    case WM_NOTIFY: {
        LRESULT answer = 0;
        if (handle_notify(reinterpret_cast<NMHDR*>(lparam), answer)) {
            SetWindowLongPtrW(m_window, DWLP_MSGRESULT, answer);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CONTEXTMENU: {
        HWND from = reinterpret_cast<HWND>(wparam);
        POINT at = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // A right click anywhere but in the list opens the main menu.
        if (from != m_list.window()) {
            show_main_menu(at);
        } else if (at.x == -1 && at.y == -1) {
            // -1, -1 means the menu was asked for from the keyboard. It opens at the lower left
            // corner of the caret's row, with the scroll offset taken off; without a caret row
            // there is no menu.
            uint32_t caret = m_list.selection().caret();
            if (caret < m_list.selection().count()) {
                RECT cell = item_list::cell_rect(m_list.current_layout(), caret);
                POINT corner = {cell.left - m_list.current_layout().scroll_x,
                                cell.bottom - m_list.current_layout().scroll_y};
                ClientToScreen(m_list.window(), &corner);
                show_context_menu(corner);
            }
        } else {
            show_context_menu(at);
        }
        return TRUE;
    }
    case WM_COMMAND:
        handle_command(LOWORD(wparam), HIWORD(wparam));
        return TRUE;
    case WM_TIMER:
        // Only the seek timer is handled here; other timers on this window are left to the default
        // handling.
        if (wparam == k_seek_timer) {
            seek_tick();
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // The colour messages are an exception among dialog messages: the brush is the return
        // value itself, not DWLP_MSGRESULT. A null brush reads as not handled.
        return reinterpret_cast<INT_PTR>(control_color(reinterpret_cast<HDC>(wparam)));
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wparam);
        std::vector<std::wstring> paths;
        // The index 0xFFFFFFFF asks for the number of files dropped instead of a name.
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the terminating zero but the call writes one: a path of 8
            // characters needs a buffer of 9 and is cut back to 8.
            UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(length + 1, L'\0');
            DragQueryFileW(drop, i, &path[0], length + 1);
            path.resize(length);
            paths.push_back(path);
        }
        // The paths are copies, so the drop handle can be released before anything is opened.
        DragFinish(drop);
        if (!paths.empty()) open_locations(paths, false);
        return TRUE;
    }
    case WM_THEMECHANGED:
        // FALSE afterwards lets the default handling of the theme change go ahead as well.
        colors_changed();
        return FALSE;
    case WM_DEVICECHANGE:
        // A drive about to be removed gets its watch handles back; the answer always lets it go.
        device_removal::on_device_change(wparam, lparam);
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case k_menu_choice_message:
        run_menu_choice();
        return TRUE;
    case k_start_notice_message:
        // The text is copied and the member cleared before the error is shown, so a further notice
        // message arriving meanwhile finds nothing to show.
        if (!m_start_notice.empty()) {
            const std::string text = m_start_notice;
            m_start_notice.clear();
            show_browse_error(text.c_str());
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// The list's first paint: one debugger line with the rows shown and the time since the process was
// created, so that start-up can be timed from outside ("First painted view: 12 rows, 640 ms after start").
void main_window_object::after_first_paint(void* context) {
    main_window_object* self = static_cast<main_window_object*>(context);
    // Takes itself off before doing anything else, so the lines are written once and not at every
    // paint.
    self->m_list.set_after_paint(nullptr, nullptr);
    FILETIME created = {}, ended, kernel, user, now = {};
    GetSystemTimeAsFileTime(&now);
    uint64_t elapsed_ms = 0;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        // A FILETIME counts steps of 100 ns in two 32-bit halves. Joined and subtracted, 6,400,000
        // steps divided by 10,000 are 640 ms.
        const uint64_t from = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        const uint64_t to = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // The values are unsigned: if the clock was set back since the process began, the
        // difference would wrap to a huge number. The elapsed time stays 0 then.
        if (to > from) elapsed_ms = (to - from) / 10000;
    }
    kpl::utf8_string_pow2 line("First painted view: ");
    line << static_cast<uint32_t>(self->m_items.size()) << " rows, " << static_cast<uint32_t>(elapsed_ms)
         << " ms after start";
    debug_log(line.c_str());
    // Where the transport buttons and the list stand on the screen (centres; the list's top-left corner), so
    // that a script can click them with the real pointer.
    kpl::utf8_string_pow2 places("Main window controls:");
    const std::pair<int, const char*> controls[] = {{IDC_MAIN_PAUSE, "pause"},
                                                    {IDC_MAIN_VOLUME, "volume"},
                                                    {IDC_MAIN_REWIND, "previous"},
                                                    {IDC_MAIN_FAST_FORWARD, "next"}};
    for (const auto& control : controls) {
        RECT rect = {};
        GetWindowRect(GetDlgItem(self->m_window, control.first), &rect);
        // The middle of the two edges: a button from 100 to 140 is reported at 120.
        places << " " << control.second << " " << static_cast<int32_t>((rect.left + rect.right) / 2) << " "
               << static_cast<int32_t>((rect.top + rect.bottom) / 2) << ",";
    }
    RECT list = {};
    GetWindowRect(self->m_list.window(), &list);
    places << " list " << static_cast<int32_t>(list.left) << " " << static_cast<int32_t>(list.top);
    debug_log(places.c_str());
}

// The view is made once the dialog and its controls are (the library's start-up reads the first view's
// stored items on a worker meanwhile). A place that cannot be opened is kept for create to throw.
bool main_window_object::open_first_view() {
    // Two levels of try: the inner one replaces a stored place that fails with the default, the
    // outer one catches what even the default throws. Exceptions not derived from std::exception
    // go straight to the outer one.
    try {
        try {
            switch_view(cfg_navigation_state.get());
            // A folder read on a worker: should it be gone, on_move_failed opens the default place.
            if (m_view->moving()) {
                // Marks the move as the first view's, so its end can be told from that of a later
                // navigation.
                m_move.active = true;
                m_move.first_view = true;
            }
        } catch (const std::exception& e) {
            // The place shown last may be gone (a removed stick, a deleted folder, an offline share): this
            // start and the next ones open the default place instead.
            kpl::utf8_string_pow2 line("Main window cannot show the stored place: ");
            line << e.what();
            debug_log(line.c_str());
            // Only kept for now: there is no visible window yet to show an error over. init_dialog
            // posts the message that brings it up.
            m_start_notice = e.what();
            // Stored before the switch, so the default is already the remembered place even if
            // opening it fails too.
            cfg_navigation_state.set(navigation_state::default_location());
            switch_view(cfg_navigation_state.get());
        }
        return true;
    } catch (...) {
        // create throws this again once CreateDialogParamW has returned.
        m_open_failure = std::current_exception();
        return false;
    }
}

// Runs inside CreateDialogParamW. The order matters: the view comes first because history and
// refresh read it, the texts come before the tooltips that copy them, and the window is shown
// last.
void main_window_object::init_dialog() {
    // Leaves the window bare and hidden; create finds the stored failure and destroys it.
    if (!open_first_view()) return;
    SetWindowTextW(m_window, L"Vorn Audio Player");
    for (int id : {IDC_MAIN_NOW_PLAYING_1, IDC_MAIN_NOW_PLAYING_2, IDC_MAIN_CAPTION, IDC_MAIN_NAVIGATION}) {
        syslink_prepare(GetDlgItem(m_window, id));
        link_line_colors::attach(GetDlgItem(m_window, id), &line_colors, this);
    }
    try {
        // The icons are optional: if a picture cannot be decoded, the window keeps the default
        // ones. The handles are kept because the window does not own them; the destructor frees
        // them.
        m_big_icon = pictures::png_icon(IDR_PROGRAM_PICTURE, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
        m_small_icon =
            pictures::png_icon(IDR_PROGRAM_PICTURE, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    } catch (std::exception&) {
    }
    if (m_big_icon != nullptr) SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_big_icon));
    if (m_small_icon != nullptr)
        SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_small_icon));
    for (const control_text& each : k_texts)
        SetDlgItemTextW(m_window, each.id, wide(localization_table::get_text(each.text_id)).c_str());
    m_accelerators = LoadAcceleratorsW(app_module_handle(), MAKEINTRESOURCEW(IDR_MAIN_ACCELERATORS));

    node_path path;
    m_view->get_path(path);
    // The place shown at the start becomes the first history entry, so the first step back after
    // browsing leads here.
    m_history.push(view_path{m_view->kind(), path});
    m_back = GetDlgItem(m_window, IDC_MAIN_BACK);
    m_forward = GetDlgItem(m_window, IDC_MAIN_FORWARD);
    m_play = GetDlgItem(m_window, IDC_MAIN_PLAY);
    for (int id : k_buttons) InvalidateRect(GetDlgItem(m_window, id), nullptr, TRUE);

    // Set before the window is shown, because icon_of_button returns this member for the volume
    // button.
    m_volume_icon = volume_scale::icon_for(controller().get_volume());

    refresh({}, {}, nullptr);
    // A move that ended before this point needs no further waiting, so the mark from
    // open_first_view is cleared. A folder still being read keeps it.
    if (m_move.active && !m_view->moving()) m_move = pending_move();  // read before the window stood
    update_now_playing();
    update_transport();

    // The dialog's own font is the base for all three: heading and caption at 1.1 times its
    // height, the navigation line at 0.9. The heading also gets the thin weight 100; the other two
    // keep the base weight.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(m_window, WM_GETFONT, 0, 0));
    m_heading_font = scaled_font(font, 1.1, 100);
    m_link_font_large = scaled_font(font, 1.1, 0);
    m_link_font_small = scaled_font(font, 0.9, 0);
    if (m_heading_font) SendDlgItemMessageW(m_window, IDC_MAIN_HEADING, WM_SETFONT, (WPARAM)m_heading_font, TRUE);
    if (m_link_font_large)
        SendDlgItemMessageW(m_window, IDC_MAIN_CAPTION, WM_SETFONT, (WPARAM)m_link_font_large, TRUE);
    if (m_link_font_small)
        SendDlgItemMessageW(m_window, IDC_MAIN_NAVIGATION, WM_SETFONT, (WPARAM)m_link_font_small, TRUE);

    update_play_button();
    // The button starts from the play order's repeat state; paint_button reads this check mark to
    // draw it pressed.
    SendDlgItemMessageW(m_window, IDC_MAIN_REPEAT, BM_SETCHECK, play_order().get_repeat() ? BST_CHECKED : 0, 0);

    // A popup from the start, owned by the window: created without WS_POPUP it would first be an overlapped
    // window with a caption, which Wine hands to the window manager for good, and then every show and hide of
    // the tip waits up to 2 s for a window manager's answer (none comes without one), holding up the click
    // that hid it.
    m_tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                0, 0, m_window, nullptr, app_module_handle(), nullptr);
    if (m_tooltip != nullptr) {
        const int tools[] = {IDC_MAIN_PLAY, IDC_MAIN_PAUSE, IDC_MAIN_REPEAT, IDC_MAIN_VOLUME, IDC_MAIN_BACK,
                             IDC_MAIN_FORWARD, IDC_MAIN_FULLSCREEN, IDC_MAIN_MENU, IDC_MAIN_REWIND,
                             IDC_MAIN_FAST_FORWARD};
        for (int id : tools) {
            wchar_t text[512] = {};
            // The tip shows the control's own text, which is already localized by this point.
            GetDlgItemTextW(m_window, id, text, 512);
            TOOLINFOW tool = {};
            tool.cbSize = sizeof(tool);
            // The tool is named by its window handle instead of a rectangle, so the tip follows
            // the button when the layout changes. Subclassing is not requested, which is why
            // pretranslate relays the messages.
            tool.uFlags = TTF_IDISHWND;
            tool.hwnd = m_window;
            tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(m_window, id));
            tool.lpszText = text;
            SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
        SendMessageW(m_tooltip, TTM_ACTIVATE, TRUE, 0);
    }
    // The view may have reported indexing before the dialog existed; the template's notice is hidden anyway.
    show_indexing_notice();
    // The focus goes to the list so that the keys work on the rows at once; handle then answers
    // FALSE to leave it there.
    SetFocus(m_list.window());
    ShowWindow(m_window, SW_SHOW);
    device_removal::set_window(m_window);
    // Posted, not shown directly: the error then appears after create has returned and messages
    // are being processed.
    if (!m_start_notice.empty()) PostMessageW(m_window, k_start_notice_message, 0, 0);
}

// True means the notification was dealt with, and handle then passes `result` on as the message's
// answer. It is 0 unless a branch sets it.
bool main_window_object::handle_notify(NMHDR* header, LRESULT& result) {
    int id = static_cast<int>(header->idFrom);
    // Play's drop-down arrow is answered without any action.
    if (id == IDC_MAIN_PLAY && static_cast<int>(header->code) == -1248) return true;  // BCN_DROPDOWN
    bool line = id == IDC_MAIN_NOW_PLAYING_1 || id == IDC_MAIN_NOW_PLAYING_2 || id == IDC_MAIN_CAPTION ||
                id == IDC_MAIN_NAVIGATION;
    if (line && (header->code == NM_CLICK || header->code == NM_RETURN)) {
        // The first now-playing line leads to the playing track whichever link in it was clicked.
        // The other lines pass on the index of the link.
        if (id == IDC_MAIN_NOW_PLAYING_1)
            go_to_playing_track();
        else
            open_link(id, syslink_clicked_index(*reinterpret_cast<NMLINK*>(header)));
        return true;
    }
    if (header->code == NM_CUSTOMDRAW && is_button(id)) {
        result = paint_button(reinterpret_cast<NMCUSTOMDRAW*>(header)) ? CDRF_SKIPDEFAULT : CDRF_DODEFAULT;
        return true;
    }
    if (header->code == NM_CUSTOMDRAW && line) {
        NMCUSTOMDRAW* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
        if (draw->dwDrawStage == CDDS_PREPAINT) {
            // Asks for a further notification for each piece of the line; without it the item
            // stage below would not arrive.
            result = CDRF_NOTIFYITEMDRAW;
        } else if (draw->dwDrawStage == CDDS_ITEMPREPAINT) {
            // An item number of -1 is plain text and takes colour role 0; any other number is a
            // link and takes role 1.
            SetTextColor(draw->hdc, color(draw->dwItemSpec != static_cast<DWORD_PTR>(-1) ? 1 : 0));
            result = CDRF_DODEFAULT;
        }
        return true;
    }
    return false;
}

// Sees messages before they are dispatched; true means the message is used up. The order sets the
// precedence: the window's accelerators, then the user's shortcuts, then the list's browsing keys,
// then the dialog's own keys.
bool main_window_object::pretranslate(MSG* msg) {
    // The tooltip gets every message, even those used up below, since it learns of the pointer
    // only from here.
    if (m_tooltip != nullptr) SendMessageW(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
    if (m_window == nullptr) return false;
    if (m_accelerators != nullptr && TranslateAcceleratorW(m_window, m_accelerators, msg)) return true;
    // Small adapter from the hotkey interface to the shortcut table; it is needed only for the
    // call that follows.
    struct shortcut_keys final : hotkey_handler {
        bool process_key(uint32_t code) override { return shortcut_table::get().process_key(code); }
    } keys;
    if (hotkey_from_key_message(*msg, keys, m_window)) return true;
    // Keys held with Alt arrive as WM_SYSKEYDOWN, so both messages are tested. Only keys meant for
    // the list count, which leaves Backspace and the arrows to other controls.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && msg->hwnd == m_list.window()) {
        unsigned modifiers = keyboard_modifier_state();
        // The comparison is exact: Alt+Left goes back, Ctrl+Alt+Left does not.
        bool alt_alone = modifiers == modifier_state_alt;
        if (msg->wParam == VK_BACK && modifiers == 0) {
            history_back();
            return true;
        }
        if (alt_alone && msg->wParam == VK_LEFT) {
            history_back();
            return true;
        }
        if (alt_alone && msg->wParam == VK_RIGHT) {
            history_forward();
            return true;
        }
        if (alt_alone && msg->wParam == VK_UP) {
            go_up();
            return true;
        }
    }
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        // The flag is true only while IsDialogMessageW works on a key. The earlier value is put
        // back, not false, so a nested call does not clear it for the outer one.
        bool saved = m_key_navigation;
        m_key_navigation = true;
        bool consumed = IsDialogMessageW(m_window, msg) != 0;
        m_key_navigation = saved;
        return consumed;
    }
    default:
        // Mouse and other messages are not offered to IsDialogMessageW; they go on to be
        // dispatched normally.
        return false;
    }
}

// Keeps the command until the posted message arrives, so that it runs from the window's message
// handling and not from inside the menu code.
void main_window_object::post_menu_choice(std::function<void()> choice) {
    // A second menu chosen before the first choice ran (no message between them) replaces nothing: each runs.
    if (m_menu_choice) {
        std::function<void()> first = std::move(m_menu_choice);
        // With A waiting and B chosen, the stored function runs A and then B. Two messages are
        // then under way: the first runs both, the second finds nothing left.
        m_menu_choice = [first, choice]() {
            first();
            choice();
        };
    } else {
        m_menu_choice = std::move(choice);
    }
    PostMessageW(m_window, k_menu_choice_message, 0, 0);
}

void main_window_object::run_menu_choice() {
    // Moved out before it runs, so a command that opens a menu and posts a new choice does not
    // overwrite the one running.
    std::function<void()> choice = std::move(m_menu_choice);
    // A function that was moved from is not guaranteed to be empty, and both post_menu_choice and
    // the test below rely on emptiness.
    m_menu_choice = nullptr;
    if (choice) choice();
}
