// The properties dialog (properties/properties_dialog.h): its life cycle from the load before it opens to
// its window's end, the layout of the tabs and lists, and the message dispatch. The rest of the window is
// declared in properties/properties_dialog_window.h.
#include "properties/properties_dialog.h"

#include <windows.h>
#include <commctrl.h>

#include <set>
#include <string>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/win_string.h"
#include "foundation/win32/window_text.h"
#include "metadata/tag_operations.h"
#include "properties/properties_dialog_window.h"
#include "resources/resource_ids.h"
#include "shell/app_state.h"
#include "shell/debug_log.h"
#include "shell/localization.h"

namespace properties_window {

namespace {

constexpr kpl::guid k_placement_guid = {0xB0C5417D, 0xAF6E, 0x482F, {0xAB, 0x45, 0x71, 0xFB, 0x6C, 0x76, 0x79, 0x5A}};
constexpr kpl::guid k_meta_width0 = {0x783995B3, 0x6E3F, 0x4E7F, {0xBB, 0x3E, 0x8D, 0x20, 0x70, 0xDC, 0xA9, 0x79}};
constexpr kpl::guid k_meta_width1 = {0x634E853D, 0x60B8, 0x4A4D, {0x9F, 0xCC, 0xA4, 0x8C, 0xF6, 0x7A, 0x15, 0x14}};
constexpr kpl::guid k_details_width0 = {0x91366412, 0x7D62, 0x43D3, {0x8B, 0x32, 0xB9, 0x99, 0x30, 0xDB, 0x3B, 0xC5}};
constexpr kpl::guid k_details_width1 = {0x98A89E74, 0x9D81, 0x4A1C, {0xB4, 0x2C, 0xFE, 0x0D, 0x05, 0xAF, 0x57, 0x42}};

window_placement_var g_placement(k_placement_guid);
config_int32 g_meta_width0(k_meta_width0, -1);
config_int32 g_meta_width1(k_meta_width1, -1);
config_int32 g_details_width0(k_details_width0, -1);
config_int32 g_details_width1(k_details_width1, -1);
config_int32* const k_widths[2][2] = {{&g_meta_width0, &g_meta_width1}, {&g_details_width0, &g_details_width1}};

properties_dialog_events* g_events = nullptr;

}  // namespace

std::vector<uint32_t> selected_rows(HWND list) {
    std::vector<uint32_t> rows;
    int item = -1;
    while ((item = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, item, LVNI_SELECTED))) >= 0)
        rows.push_back(static_cast<uint32_t>(item));
    return rows;
}

properties_dialog::properties_dialog(const std::vector<track_handle_ref>& tracks, loaded_info_store_ptr store, int initial_tab)
    : m_tracks(tracks), m_store(std::move(store)), m_layout(g_placement) {
    if (initial_tab == 1 || initial_tab == 2)
        m_tab = initial_tab - 1;
    else
        m_tab = (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0;
    m_accelerators = LoadAcceleratorsW(app_module_handle(), MAKEINTRESOURCEW(IDR_PROPERTIES_ACCELERATORS));
    if (!m_accelerators) exception_win32::throw_last_error();
    if (service_class::find(message_loop_hooks::class_guid)) {
        service_class::get_single(m_hooks);
        m_hooks->add_message_filter(this);
    }
}

properties_dialog::~properties_dialog() {
    if (m_hooks) m_hooks->remove_message_filter(this);
    if (m_accelerators) DestroyAcceleratorTable(m_accelerators);
}

bool properties_dialog::pretranslate(MSG* msg) {
    HWND dialog = handle();
    if (!dialog || GetActiveWindow() != dialog) return false;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1) {
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CONTEXTHELP, static_cast<LPARAM>(-1));
        return true;
    }
    return TranslateAcceleratorW(dialog, m_accelerators, msg) != 0;
}

bool properties_dialog::process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) {
    if (m_layout.on_message(dialog, message, wparam, lparam, result)) return true;
    switch (message) {
        case WM_INITDIALOG:
            init(dialog);
            result = FALSE;
            return true;
        case k_making_message:
            try {
                making_step();
            } catch (const std::exception&) {
                // A window that could not be made: the dialog goes (this object with it) without having opened.
                properties_dialog_events* events = g_events;
                DestroyWindow(dialog);
                if (events) events->on_open_failed();
            }
            result = 0;
            return true;
        case WM_COMMAND:
            // While it is being made, the dialog holds nothing to save or edit: Cancel only closes it.
            if (m_making != made) {
                if (LOWORD(wparam) == IDCANCEL) DestroyWindow(dialog);
                result = 0;
                return true;
            }
            on_command(LOWORD(wparam), HIWORD(wparam));
            result = 0;
            return true;
        case WM_NOTIFY:
            return on_notify_message(reinterpret_cast<NMHDR*>(lparam), result);
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wparam) == m_meta || reinterpret_cast<HWND>(wparam) == m_details) {
                POINT point = {GET_X(lparam), GET_Y(lparam)};
                context_menu(reinterpret_cast<HWND>(wparam), point, false);
                result = 0;
                return true;
            }
            return false;
        case WM_NEXTDLGCTL:
            if (m_making == made && (GetKeyState(VK_CONTROL) & 0x8000)) {
                switch_tab();
                result = 0;
                return true;
            }
            return false;
        case WM_CLOSE:
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            result = 0;
            return true;
        case WM_DESTROY:
            on_destroy(dialog);
            return false;
    }
    return false;
}

void properties_dialog::on_final_message(HWND) {
    if (!m_self_owned) return;  // its creation failed: the opener deletes it
    if (g_events) g_events->on_closed();
    delete this;
}

void properties_dialog::init(HWND dialog) {
    m_tabs = GetDlgItem(dialog, IDC_PROPERTIES_TAB);
    PostMessageW(dialog, k_making_message, 0, 0);
}

// The making after the window's creation, one step per posted message: each holds the window thread a part of
// the time the whole would, and a message another window or program sends is answered between them. Posted
// messages come before input and painting, so every step has run before the dialog (hidden until the last)
// takes a key or a click, or draws. The lists are no controls of the template: each is made in a step of its
// own (a list view with its header is two windows, a good part of the making), and so are the buttons below
// the tab, in one step: the template's making is the dialog and its tab only.
void properties_dialog::making_step() {
    HWND dialog = handle();
    // A step that reads the tracks: its failure closes the dialog once it is up (fail), the making goes on.
    const auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception&) {
            fail();
        }
    };
    switch (m_making) {
        case making_buttons: {
            // Where the template would place them, in its order (the tab order), the first the default.
            static const struct {
                int id, x;
                DWORD style;
                const wchar_t* text;
            } buttons[] = {{IDOK, 138, BS_DEFPUSHBUTTON, L"OK"},
                           {IDCANCEL, 192, BS_PUSHBUTTON, L"Cancel"},
                           {IDC_PROPERTIES_APPLY, 246, BS_PUSHBUTTON | WS_DISABLED, L"Apply"},
                           {IDC_PROPERTIES_TOOLS, 4, BS_PUSHBUTTON, L"Tools"}};
            const WPARAM font = static_cast<WPARAM>(SendMessageW(dialog, WM_GETFONT, 0, 0));
            for (const auto& b : buttons) {
                RECT rect = {b.x, 231, b.x + 50, 231 + 14};
                MapDialogRect(dialog, &rect);
                HWND button = CreateWindowExW(WS_EX_NOPARENTNOTIFY, L"Button", b.text,
                                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, rect.left, rect.top,
                                              rect.right - rect.left, rect.bottom - rect.top, dialog,
                                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), app_module_handle(),
                                              nullptr);
                if (!button) exception_win32::throw_last_error();
                SendMessageW(button, WM_SETFONT, font, FALSE);
            }
            m_apply = GetDlgItem(dialog, IDC_PROPERTIES_APPLY);
            break;
        }
        case making_texts: {
            static const dialog_text texts[] = {{IDOK, "dialog_ok"},
                                                {IDCANCEL, "dialog_cancel"},
                                                {IDC_PROPERTIES_APPLY, "dialog_apply"},
                                                {IDC_PROPERTIES_TOOLS, "dialog_tools"}};
            dialog_set_texts(dialog, texts, 4);
            EnableWindow(m_apply, FALSE);
            const LONG ex = GetWindowLongW(dialog, GWL_EXSTYLE);
            if (!(ex & WS_EX_DLGMODALFRAME)) SetWindowLongW(dialog, GWL_EXSTYLE, ex | WS_EX_DLGMODALFRAME);
            properties_insert_tabs(m_tabs, {"properties_tab_metadata", "properties_tab_properties"});
            SendMessageW(m_tabs, TCM_SETCURSEL, m_tab, 0);
            static const uint32_t anchors[] = {
                IDC_PROPERTIES_TAB | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
                IDC_PROPERTIES_METADATA | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
                IDC_PROPERTIES_DETAILS | (dialog_resize_helper::stretch_x | dialog_resize_helper::stretch_y) << 16,
                IDOK | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
                IDCANCEL | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
                IDC_PROPERTIES_APPLY | (dialog_resize_helper::move_x | dialog_resize_helper::move_y) << 16,
                IDC_PROPERTIES_TOOLS | dialog_resize_helper::move_y << 16,
            };
            m_layout.resizer().set_anchors(anchors, sizeof(anchors) / sizeof(anchors[0]));
            m_layout.resizer().set_min_size(275, 150);
            break;
        }
        case making_metadata_list:
            m_meta = make_list(IDC_PROPERTIES_METADATA, 0);
            m_meta_edit.reset(new list_edit_host(m_meta, *this, false));
            break;
        case making_details_list:
            m_details = make_list(IDC_PROPERTIES_DETAILS, 1);
            m_details_edit.reset(new list_edit_host(m_details, *this, true));
            place_lists();
            m_layout.start(dialog);  // every anchored control there: the stored placement now
            break;
        case making_metadata:
            guarded([this] {
                build_fields();
                fill_metadata();
            });
            break;
        case making_details:
            guarded([this] { fill_details(); });
            break;
        case making_shown:
            guarded([this] { update_caption(); });
            m_making = made;
            show_tab();
            ShowWindow(dialog, SW_SHOW);
            SetForegroundWindow(dialog);
            if (g_events) {
                kpl::utf8_string_pow2 caption;
                window_get_text(dialog, caption);
                g_events->on_opened(caption.c_str());
            }
            // A step that failed closes the dialog once it is up, as a failed reload does.
            if (m_closing) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        default:
            return;
    }
    m_making = static_cast<making>(m_making + 1);
    PostMessageW(dialog, k_making_message, 0, 0);
}

// One of the two lists (`index` 0: Metadata, 1: Details), hidden, where the template's tab holds its pages.
HWND properties_dialog::make_list(int id, int index) {
    HWND dialog = handle();
    RECT rect = {8, 22, 8 + 284, 22 + 200};
    MapDialogRect(dialog, &rect);
    HWND list = CreateWindowExW(WS_EX_NOPARENTNOTIFY, WC_LISTVIEWW, L"",
                                WS_CHILD | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                                rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), app_module_handle(), nullptr);
    if (!list) exception_win32::throw_last_error();
    SendMessageW(list, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
    properties_list_style(list, LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    listview_insert_column(list, 0, localization_table::get_text("dialog_column_name"), 75);
    listview_insert_column(list, 1, localization_table::get_text("dialog_column_value"), 150);
    properties_restore_widths(list, k_widths[index], 2);
    return list;
}

void properties_dialog::place_lists() { properties_fit_to_tabs(handle(), m_tabs, {m_meta, m_details}); }

void properties_dialog::show_tab() {
    HWND shown = m_tab == 0 ? m_meta : m_details;
    HWND hidden = m_tab == 0 ? m_details : m_meta;
    ShowWindow(hidden, SW_HIDE);
    ShowWindow(shown, SW_SHOW);
    SetFocus(shown);
    if (SendMessageW(shown, LVM_GETNEXTITEM, -1, LVNI_FOCUSED) < 0 && SendMessageW(shown, LVM_GETITEMCOUNT, 0, 0) > 0)
        listview_set_item_state(shown, 0, LVIS_FOCUSED, LVIS_FOCUSED);
}

void properties_dialog::switch_tab() {
    if (m_meta_edit->is_editing()) m_meta_edit->end_edit(true);
    if (m_details_edit->is_editing()) m_details_edit->cancel_edit();
    m_tab = 1 - m_tab;
    SendMessageW(m_tabs, TCM_SETCURSEL, m_tab, 0);
    show_tab();
}

void properties_dialog::on_destroy(HWND) {
    // Lists gone before their columns were made keep the widths stored before.
    HWND lists[] = {m_meta, m_details};
    for (int i = 0; i < 2; ++i)
        if (lists[i]) properties_store_widths(lists[i], k_widths[i], 2);
    if (m_meta_edit) m_meta_edit->cancel_edit();
    if (m_details_edit) m_details_edit->cancel_edit();
    if (m_hooks) {
        m_hooks->remove_message_filter(this);
        m_hooks.release();
    }
    detach_all();
    m_pending = service_ref();
}

namespace {

// Loads the tracks' full info, then opens the dialog when every track was read.
class opener final : public notifier_owner {
public:
    opener(const std::vector<track_handle_ref>& tracks, int tab) : m_tracks(tracks), m_tab(tab) {}
    void start() {
        m_store = loaded_info_store::create(nullptr);
        service_ptr<tag_operations> ops;
        service_class::get_single(ops);
        kpl::array_list<track_handle_ref> list;
        for (const track_handle_ref& t : m_tracks) list.append(t);
        m_notifier = create_notifier(0);
        ops->load_info(list, 1, app_state.main_window, tag_operation_delayed_window, m_store->observer(),
                       m_notifier.as<result_notifier>());
    }
    // The dialog is made on a later turn of the loop: the load's end also closes its progress window, and the
    // two together would hold the window thread twice as long.
    void on_notify(int, int32_t code) override {
        m_notifier = service_ref();
        if (code == 0) {
            open_call* call = nullptr;
            try {
                call = new open_call(this);
                main_thread_queue::post(call);
                call->release();
                return;
            } catch (const std::exception&) {
                if (call) call->release();
            }
        }
        if (g_events) g_events->on_open_failed();
        delete this;
    }
    void open() {
        bool opened = false;
        try {
            if (app_state.main_window && IsWindow(app_state.main_window)) {
                auto* dialog = new properties_dialog(m_tracks, m_store, m_tab);
                try {
                    dialog->create_modeless(app_state.main_window, IDD_PROPERTIES);
                } catch (...) {
                    delete dialog;  // its window, if one was made, is gone
                    throw;
                }
                dialog->set_self_owned();
                opened = true;
            }
        } catch (const std::exception&) {
        }
        if (!opened && g_events) g_events->on_open_failed();
        delete this;
    }

private:
    class open_call final : public service_counted<main_thread_callback> {
    public:
        explicit open_call(opener* owner) : m_owner(owner) {}
        void run() override {
            opener* owner = m_owner;
            m_owner = nullptr;
            if (owner) owner->open();
        }
        // Never run (the program ended first): the opener goes with it.
        ~open_call() override { delete m_owner; }

    private:
        opener* m_owner;
    };

    std::vector<track_handle_ref> m_tracks;
    int m_tab;
    loaded_info_store_ptr m_store;
    service_ref m_notifier;
};

}  // namespace

}  // namespace properties_window

using namespace properties_window;

void open_properties_dialog(const std::vector<track_handle_ref>& tracks, int initial_tab) {
    if (!is_main_thread()) {
        debug_output("Error: this function can be called only from main thread.\n");
        return;
    }
    if (tracks.empty()) return;
    // A track selected twice is one track of the dialog (its first place): the dialog's rows, its store
    // and the editor it writes with know each track once.
    std::vector<track_handle_ref> once;
    std::set<const track_handle*> seen;
    for (const track_handle_ref& track : tracks)
        if (seen.insert(track.get()).second) once.push_back(track);
    auto* loader = new opener(once, initial_tab);
    try {
        loader->start();
    } catch (const std::exception&) {
        delete loader;
        if (g_events) g_events->on_open_failed();
    }
}

void properties_dialog_set_events(properties_dialog_events* events) { g_events = events; }
