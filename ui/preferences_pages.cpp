// The two preferences pages of the program: "Music folders" (dialog 699), which edits the watched folders
// and the monitoring option of the media library, and "Playback" (dialog 102), which chooses the output
// device and holds the ReplayGain settings panel. Each keeps the user's edits in its controls until the
// preferences dialog tells it to apply.
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include <string>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/shell.h"
#include "foundation/win32/window_text.h"
#include "library/library_manager.h"
#include "library/media_library.h"
#include "playback/output/output_selection.h"
#include "playback/playback_controller.h"
#include "playback/replaygain_settings_service.h"
#include "resources/resource_ids.h"
#include "shell/app_state.h"
#include "shell/localization.h"
#include "shell/separator_window.h"
#include "ui/pictures.h"
#include "foundation/services/preferences_group.h"
#include "ui/preferences_pages_model.h"
#include "ui/preferences_panel.h"
#include "ui/window_placement.h"

namespace {

// Adds two pages to the preferences tree and runs their windows. The dialog finds them through two
// static page_panel services and calls instantiate, which goes through make_page to a page_object
// with a child window and one reference. A page loads the stored settings while WM_INITDIALOG is
// handled, calls mark_changed on an edit, and writes to the settings only in apply; reset just
// refills the controls. The dialog polls get_state to learn what its buttons should allow, so
// m_changed is the state that ties edits, Apply and notifications together.
constexpr const kpl::guid& k_folders_page = preferences_place::folders_page;
constexpr const kpl::guid& k_playback_page = preferences_place::playback_page;
// The Playback page's own message: warn about a configured output that is not among the choices.
constexpr UINT k_msg_invalid_choice = 0x8000;

// A live page: a reference-counted object over a child dialog of the preferences dialog. The last release
// destroys the window when it still exists; the object goes once its window is gone.
class page_object : public preferences_panel_window, public dialog_object {
public:
    uint32_t add_ref() override { return static_cast<uint32_t>(__atomic_add_fetch(&m_count, 1, __ATOMIC_ACQ_REL)); }
    uint32_t release() override {
        // The result of the subtraction itself is tested, not a second read of m_count, so exactly
        // one release sees 0.
        const uint32_t count = static_cast<uint32_t>(__atomic_sub_fetch(&m_count, 1, __ATOMIC_ACQ_REL));
        if (count == 0) {
            // Must be set before DestroyWindow, because on_final_message runs inside that call and
            // deletes the object only when it finds the flag.
            m_released = true;
            if (handle())
                DestroyWindow(handle());  // on_final_message deletes the object
            else
                delete this;
        }
        // The object may be gone by now; count is a local copy, so nothing of it is touched.
        return count;
    }
    bool query(service_ref& out, const kpl::guid& interface_guid) override {
        // A page answers to its window interface alone, and out is left as it was for any other
        // GUID.
        if (interface_guid != preferences_panel_window::class_guid) return false;
        // The class has two bases; the cast picks the interface's own part of the object, which is
        // the address users of the interface expect.
        out.assign(static_cast<preferences_panel_window*>(this));
        return true;
    }
    HWND get_window() override { return handle(); }

    // Makes the page's dialog as a child of `parent`; the caller then owns the one reference.
    void create(HWND parent, int resource, preferences_page_host* host) {
        // The host is set before the window exists, since WM_INITDIALOG is handled inside
        // create_modeless and a mark_changed from there would otherwise reach nobody.
        m_host.assign(host);
        create_modeless(parent, resource);
    }

protected:
    // A child page is reached through the preferences dialog's routing: it neither registers itself as a
    // modeless dialog nor enters a modal scope.
    bool route_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override {
        return process_message(window, message, wparam, lparam, result, 0);
    }

    // The first edit since the last apply tells the dialog.
    void mark_changed() {
        // Until apply clears the flag, further edits would not alter what get_state answers, so
        // there is nothing new to tell.
        if (m_changed) return;
        m_changed = true;
        if (m_host) m_host->notify();
    }

    bool m_changed = false;
    service_ptr<preferences_page_host> m_host;

private:
    void on_final_message(HWND) override {
        // If the parent takes the window down while references remain, the object stays without a
        // window and the last release deletes it directly.
        if (m_released) delete this;
    }

    // Starts at 1 for the creator; make_page passes that reference on or, on failure, releases it.
    volatile long m_count = 1;
    bool m_released = false;
};

// The new page object with its window; failures (the Win32 error of the creation) free it.
template <class Page>
void make_page(service_ptr<preferences_panel_window>& out, HWND parent, int resource, preferences_page_host* host) {
    Page* page = new Page;
    try {
        page->create(parent, resource, host);
    } catch (...) {
        // release, not delete, because it copes with both cases: a window that exists is destroyed
        // first, and without one the object is freed at once.
        page->release();
        throw;
    }
    service_ref ref;
    // Takes over the count of 1 that the page was born with, so out ends up as the sole owner.
    ref.attach(static_cast<preferences_panel_window*>(page));
    out.attach_ref(std::move(ref));
}

void list_prepare(HWND list) {
    SetWindowTheme(list, L"explorer", nullptr);
    listview_insert_column(list, 0, "", 10);
    // On the last column this width means "fill what is left", so the single untitled column spans
    // the whole list.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
}

// ---- Music folders ----------------------------------------------------------------------------------------

class folders_page final : public page_object {
public:
    // The object is deleted only when its window is gone, so no control still draws with these
    // handles. WM_SETFONT and BM_SETIMAGE do not pass ownership to the controls, which leaves the
    // page to free them.
    ~folders_page() override {
        if (m_add_icon) DestroyIcon(m_add_icon);
        if (m_remove_icon) DestroyIcon(m_remove_icon);
        if (m_heading_font) DeleteObject(m_heading_font);
    }

    uint32_t get_state() override {
        // Reset is offered at all times; the changed flag comes on top of it after an edit.
        return m_changed ? preferences_state_changed | preferences_state_resettable : preferences_state_resettable;
    }

    void apply() override {
        if (!m_changed) return;
        m_changed = false;
        // The controls and the stored settings are gathered into one input, and
        // folders_apply_decide works out from it which steps are needed. The code after it only
        // carries those steps out.
        folders_apply_input input;
        input.monitor_checked = IsDlgButtonChecked(handle(), IDC_FOLDERS_MONITOR) == BST_CHECKED;
        input.monitor_stored = cfg_monitor_library_folders.get();
        input.edited_folders = m_edited;
        // Copied as strings of their own, so the input does not depend on the array that may be
        // cleared further down.
        for (const auto& folder : cfg_library_folders.get()) input.stored_folders.emplace_back(folder.c_str());
        input.include_checked = IsDlgButtonChecked(handle(), IDC_FOLDERS_INCLUDE_SYSTEM) == BST_CHECKED;
        input.include_stored = cfg_use_windows_library_folders.get();
        input.library_loaded = media_library::is_loaded();
        const folders_apply_actions actions = folders_apply_decide(input);
        if (actions.store_monitor) cfg_monitor_library_folders.set(input.monitor_checked);
        if (actions.store_folders) {
            // A reference to the live setting: it is emptied and refilled in place, in the order
            // of the rows on the page.
            kpl::string_array& stored = cfg_library_folders.get();
            stored.clear();
            for (const std::string& folder : m_edited) stored.append(folder.c_str());
        }
        if (actions.store_include) cfg_use_windows_library_folders.set(input.include_checked);
        // The library is called only after all three settings are stored, so whatever it reads
        // from them is already the new state.
        if (actions.startup) media_library::startup();
        if (actions.apply_folder_list) media_library::apply_folder_list(library_stored_states());
    }

    void reset() override {
        // Empties the list of additional folders and ticks the system folders. The monitoring box
        // is not part of fill and keeps its state. Nothing is stored until apply.
        fill({}, true);
        mark_changed();
    }

    bool process_message(HWND page, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
        switch (message) {
            case WM_INITDIALOG:
                initialise(page);
                result = FALSE;
                return true;
            case WM_COMMAND:
                if (HIWORD(wparam) != BN_CLICKED) return false;
                switch (LOWORD(wparam)) {
                    case IDC_FOLDERS_ADD:
                        add(page);
                        break;
                    case IDC_FOLDERS_REMOVE:
                        remove();
                        break;
                    case IDC_FOLDERS_INCLUDE_SYSTEM:
                    case IDC_FOLDERS_MONITOR:
                        // A click on a check box is always an edit. Add and remove can end without
                        // a change, so they call mark_changed themselves.
                        mark_changed();
                        break;
                    default:
                        return false;
                }
                result = 0;
                return true;
            case WM_NOTIFY: {
                const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
                if (header->idFrom == IDC_FOLDERS_LIST && header->code == LVN_ITEMCHANGED) {
                    // The notification also comes for a row that loses its selection, so the list
                    // is asked afresh. Moving from row 0 to row 1 sends several, and the last one
                    // leaves the button enabled.
                    EnableWindow(GetDlgItem(page, IDC_FOLDERS_REMOVE), selected() >= 0);
                    result = 0;
                    return true;
                }
                if ((header->idFrom == IDC_FOLDERS_LIST || header->idFrom == IDC_FOLDERS_SYSTEM_LIST) &&
                    header->code == NM_DBLCLK) {
                    // A double click on the empty part of the list gives -1, which open ignores.
                    const int item = reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem;
                    // The row number serves directly as an index, because each vector is kept in
                    // the order of its list.
                    open(page, header->idFrom == IDC_FOLDERS_LIST ? m_edited : m_system, item);
                    result = 0;
                    return true;
                }
                return false;
            }
            default:
                return false;
        }
    }

private:
    void initialise(HWND page) {
        static const dialog_text texts[] = {
            {IDC_FOLDERS_HEADING, "preferences_folders_additional_folders"},
            {IDC_FOLDERS_ADD, "dialog_add"},
            {IDC_FOLDERS_REMOVE, "dialog_remove"},
            {IDC_FOLDERS_INCLUDE_SYSTEM, "preferences_folders_include_windows_folders"},
            {IDC_FOLDERS_MONITOR, "preferences_folders_monitor"},
        };
        dialog_set_texts(page, texts, sizeof texts / sizeof texts[0]);
        m_heading_font = create_heading_font(page);
        // Without a font the headings stay in the dialog's normal one.
        if (m_heading_font) {
            for (int id : {IDC_FOLDERS_INCLUDE_SYSTEM, IDC_FOLDERS_HEADING})
                SendDlgItemMessageW(page, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_heading_font), FALSE);
        }
        list_prepare(GetDlgItem(page, IDC_FOLDERS_LIST));
        list_prepare(GetDlgItem(page, IDC_FOLDERS_SYSTEM_LIST));
        // With a portable library the system folders play no part: their controls are hidden here
        // and fill neither reads nor lists them.
        if (app_state.portable_library) {
            ShowWindow(GetDlgItem(page, IDC_FOLDERS_INCLUDE_SYSTEM), SW_HIDE);
            ShowWindow(GetDlgItem(page, IDC_FOLDERS_SYSTEM_LIST), SW_HIDE);
        }
        m_add_icon = button_icon(page, IDC_FOLDERS_ADD, IDR_PNG_FOLDER_ADD);
        m_remove_icon = button_icon(page, IDC_FOLDERS_REMOVE, IDR_PNG_FOLDER_REMOVE);
        // Set here and not in fill, which reset uses too.
        CheckDlgButton(page, IDC_FOLDERS_MONITOR, cfg_monitor_library_folders.get() ? BST_CHECKED : BST_UNCHECKED);
        std::vector<std::string> configured;
        for (const auto& folder : cfg_library_folders.get()) configured.emplace_back(folder.c_str());
        fill(configured, cfg_use_windows_library_folders.get());
    }

    static HICON button_icon(HWND page, int button, int picture) {
        HWND window = GetDlgItem(page, button);
        // The picture is made at the size this button calls for, so it is not stretched
        // afterwards.
        const int size = pictures::button_icon_size(window);
        HICON icon = pictures::png_icon(picture, size, size);
        if (icon) SendMessageW(window, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
        // The button only shows the icon. The caller keeps it in a member for the destructor, and
        // null is a valid result.
        return icon;
    }

    void fill(const std::vector<std::string>& configured, bool include) {
        HWND list = GetDlgItem(handle(), IDC_FOLDERS_LIST);
        HWND system = GetDlgItem(handle(), IDC_FOLDERS_SYSTEM_LIST);
        // Both lists are emptied first, since reset calls this on a page that already has rows.
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        SendMessageW(system, LVM_DELETEALLITEMS, 0, 0);
        if (!app_state.portable_library) {
            CheckDlgButton(handle(), IDC_FOLDERS_INCLUDE_SYSTEM, include ? BST_CHECKED : BST_UNCHECKED);
            m_system.clear();
            // The folders are read anew on each fill, into a vector cleared just before, so
            // m_system and the rows of its list match.
            library_manager::system_music_folders(m_system);
            for (const std::string& folder : m_system) listview_insert_item(system, -1, folder.c_str(), 0);
        }
        for (const std::string& folder : configured) listview_insert_item(list, -1, folder.c_str(), 0);
        // From here on m_edited and the rows of the folder list correspond one to one; add and
        // remove have to change both.
        m_edited = configured;
    }

    int selected() {
        // The search starts before the first row and returns the first selected one, or -1 when
        // there is none.
        return static_cast<int>(SendDlgItemMessageW(handle(), IDC_FOLDERS_LIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                    LVNI_SELECTED));
    }

    void add(HWND page) {
        // The folder picker is a modal window of its own, so it is not opened while another one is
        // active; that one is brought forward.
        if (!modal_ui_allowed()) {
            modal_scope::bring_to_front();
            return;
        }
        kpl::utf8_string_pow2 folder;
        // False means that no folder was picked, and the page then stays unchanged and unmarked.
        if (!pick_folder(page, localization_table::get_text("preferences_folders_add"), folder)) return;
        // Appended at the end of both the vector and the list, so the new row has the same number
        // in each.
        m_edited.emplace_back(folder.c_str());
        listview_insert_item(GetDlgItem(page, IDC_FOLDERS_LIST), -1, folder.c_str(), 0);
        mark_changed();
    }

    void remove() {
        const int item = selected();
        // Checked before the erase, as an iterator for -1 or past the end would be invalid.
        if (item < 0 || static_cast<size_t>(item) >= m_edited.size()) {
            MessageBeep(0);
            return;
        }
        // The same position goes from the vector and from the list. Removing row 1 of three makes
        // the former row 2 the new row 1 in both, so later indexes still agree.
        m_edited.erase(m_edited.begin() + item);
        SendDlgItemMessageW(handle(), IDC_FOLDERS_LIST, LVM_DELETEITEM, static_cast<WPARAM>(item), 0);
        mark_changed();
    }

    static void open(HWND page, const std::vector<std::string>& folders, int item) {
        if (!modal_ui_allowed()) {
            modal_scope::bring_to_front();
            return;
        }
        // A click beside the rows is no error and passes without a sound.
        if (item < 0 || static_cast<size_t>(item) >= folders.size()) return;
        shell_execute(page, nullptr, folders[static_cast<size_t>(item)].c_str());
    }

    // The system folders as listed, row by row; stays empty with a portable library.
    std::vector<std::string> m_system;
    // The working copy of the additional folders, row by row. Only apply copies it to the setting,
    // so closing the dialog without applying drops it.
    std::vector<std::string> m_edited;
    HFONT m_heading_font = nullptr;
    HICON m_add_icon = nullptr;
    HICON m_remove_icon = nullptr;
};

// ---- Playback ---------------------------------------------------------------------------------------------

class playback_page final : public page_object {
public:
    ~playback_page() override {
        if (m_heading_font) DeleteObject(m_heading_font);
    }

    uint32_t get_state() override {
        // The restart flag comes and goes with m_changed, which apply clears. Whoever acts on it
        // has to read it before the page is applied.
        return m_changed ? preferences_state_changed | preferences_state_needs_output_restart | preferences_state_resettable
                         : preferences_state_resettable;
    }

    void apply() override {
        service_ptr<replaygain_settings_service> replaygain;
        service_class::get_single(replaygain);
        replaygain_settings settings;
        // The current settings are the starting point and the panel writes its values over them.
        // Without a panel they go back as they were read.
        replaygain->get_settings(settings);
        if (m_panel) replaygain->panel_store(m_panel, settings);
        replaygain->set_settings(settings);

        const output_choice* choice = selected_choice();
        // With nothing selected the configured output stays as it is, for example when its device
        // is not among the choices.
        if (choice) {
            kpl::guid module, device;
            output_selection_get(module, device);
            // Applying an edit that concerns only ReplayGain leaves the output alone, because the
            // pair of module and device is equal.
            if (module != choice->module || device != choice->device) {
                output_selection_set(choice->module, choice->device);
                // Comes after the new selection is stored, so that the volume is bound to the
                // output just chosen and not to the previous one.
                playback_rebind_output_volume();
            }
        }
        m_changed = false;
    }

    void reset() override {
        service_ptr<replaygain_settings_service> replaygain;
        service_class::get_single(replaygain);
        replaygain_settings defaults;
        replaygain->get_defaults(defaults);
        // The defaults go into the panel only; the service keeps its settings until apply.
        if (m_panel) replaygain->panel_load(m_panel, defaults);
        select(ds_module_guid, kpl::guid_null);
        // A warning about the earlier choice no longer fits, so the tooltip is given no text.
        m_tooltip.show_below(nullptr, combo());
        mark_changed();
    }

    bool process_message(HWND page, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
        switch (message) {
            case WM_INITDIALOG:
                initialise(page);
                result = FALSE;
                return true;
            case WM_COMMAND:
                // Two controls report edits here: the ReplayGain panel with its own id and code 0,
                // and the device box with CBN_SELCHANGE. Windows sends the latter for the user's
                // choices but not for CB_SETCURSEL, so filling the box in initialise does not mark
                // the page as changed.
                if ((LOWORD(wparam) == IDC_PLAYBACK_REPLAYGAIN_PANEL && HIWORD(wparam) == 0) ||
                    (LOWORD(wparam) == IDC_PLAYBACK_DEVICE && HIWORD(wparam) == CBN_SELCHANGE)) {
                    m_tooltip.show_below(nullptr, combo());
                    mark_changed();
                    result = 0;
                    return true;
                }
                return false;
            case k_msg_invalid_choice:
                warn_invalid_choice();
                result = 0;
                return true;
            case WM_DESTROY:
                m_tooltip.set_enabled(false);
                // The tip is a window in its own right, so the page takes it down explicitly with
                // itself.
                if (HWND tip = m_tooltip.window()) DestroyWindow(tip);
                return false;
            default:
                return false;
        }
    }

private:
    HWND combo() const { return GetDlgItem(handle(), IDC_PLAYBACK_DEVICE); }

    void initialise(HWND page) {
        static const dialog_text texts[] = {
            {IDC_PLAYBACK_DEVICE_HEADING, "preferences_playback_device"},
            {IDC_PLAYBACK_REPLAYGAIN_HEADING, "preferences_playback_replaygain"},
        };
        dialog_set_texts(page, texts, sizeof texts / sizeof texts[0]);
        m_heading_font = create_enlarged_font(page);
        if (m_heading_font) {
            for (int id : {IDC_PLAYBACK_DEVICE_HEADING, IDC_PLAYBACK_REPLAYGAIN_HEADING})
                SendDlgItemMessageW(page, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_heading_font), FALSE);
        }

        service_ptr<replaygain_settings_service> replaygain;
        service_class::get_single(replaygain);
        replaygain_settings settings;
        replaygain->get_settings(settings);
        // The id given here is the one by which WM_COMMAND later recognises the panel's reports.
        m_panel = replaygain->create_panel(settings, page, IDC_PLAYBACK_REPLAYGAIN_PANEL);
        // The page also works without a panel; apply and reset test the pointer in the same way.
        if (m_panel) {
            HWND area = GetDlgItem(page, IDC_PLAYBACK_REPLAYGAIN_AREA);
            RECT place = {};
            GetWindowRect(area, &place);
            // The placeholder's rectangle is turned from screen into page coordinates, both
            // corners in one call.
            MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&place), 2);
            SetWindowPos(m_panel, area, place.left, place.top, place.right - place.left, place.bottom - place.top,
                         SWP_SHOWWINDOW | SWP_NOACTIVATE);
        }

        // Has to come before select, which searches the choices gathered here.
        list_choices();
        kpl::guid module, device;
        output_selection_get(module, device);
        // Posted because the page is still being created: the preferences dialog moves it into
        // place afterwards, and a tooltip shown now would be positioned by the old spot.
        if (!select(module, device)) PostMessageW(page, k_msg_invalid_choice, 0, 0);
    }

    void list_choices() {
        // Keeps a reference to each module while the bare pointers in modules are in use; the loop
        // variable alone holds just the latest one.
        std::vector<service_ref> held;
        std::vector<output_module*> modules;
        try {
            service_iterator each_module(output_module::class_guid);
            service_ref each;
            while (each_module.next(each)) {
                held.push_back(each);
                modules.push_back(each.as<output_module>());
            }
        } catch (const std::exception&) {
        }
        // If the enumeration fails part of the way, the modules found until then are still
        // offered.
        output_choices_list(modules, m_choices);
        HWND box = combo();
        for (size_t i = 0; i < m_choices.size(); ++i) {
            win_string_param label(m_choices[i].label.c_str());
            const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.get()));
            // The item data ties a row to its choice independently of the row's position, which a
            // sorted box may change. The index is stored plus one, so choice 0 has data 1 and a
            // row whose data was never set reads as 0, meaning no choice.
            if (at >= 0) SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i + 1));
        }
    }

    // Selects the first choice of that module and device; false when there is none (nothing selected).
    bool select(const kpl::guid& module, const kpl::guid& device) {
        HWND box = combo();
        const int found = output_choice_find(m_choices, module, device);
        if (found < 0) {
            // An index of -1 clears the selection, so the box does not go on showing a choice that
            // does not match the request.
            SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            return false;
        }
        const LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // Compared by item data, not by row: for choice 2 the row carrying 3 is wanted,
            // wherever it stands.
            if (SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == found + 1) {
                SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                return true;
            }
        }
        return false;
    }

    const output_choice* selected_choice() {
        HWND box = combo();
        const LRESULT at = SendMessageW(box, CB_GETCURSEL, 0, 0);
        if (at < 0) return nullptr;
        const LRESULT data = SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
        // Shuts out 0 for a row without data, the negative error value and anything past the end.
        // Data 3 passes when there are at least three choices and gives m_choices[2].
        if (data <= 0 || static_cast<size_t>(data) > m_choices.size()) return nullptr;
        // Points into m_choices, so it holds good only while that vector is unchanged.
        return &m_choices[static_cast<size_t>(data) - 1];
    }

    void warn_invalid_choice() {
        HWND box = combo();
        // The message was posted, so the user may have picked a device in the meantime, and then
        // no warning is due.
        if (SendMessageW(box, CB_GETCURSEL, 0, 0) >= 0) return;
        COMBOBOXINFO info = {};
        // GetComboBoxInfo needs the structure's size filled in beforehand.
        info.cbSize = sizeof(info);
        HWND below = box;
        // With the list dropped down, the tip goes below the list so that it does not cover the
        // choices; in all other cases it goes below the box.
        if (GetComboBoxInfo(box, &info) && info.hwndList && IsWindowVisible(info.hwndList)) below = info.hwndList;
        m_tooltip.show_below(localization_table::get_text("preferences_select_valid_output"), below);
    }

    HWND m_panel = nullptr;
    HFONT m_heading_font = nullptr;
    tracking_tooltip m_tooltip;
    // Filled once, while the page is initialised. The combo rows refer to its elements by index
    // plus one, so its order may not change afterwards.
    std::vector<output_choice> m_choices;
};

// ---- the page services ------------------------------------------------------------------------------------

template <class Page>
class page_panel final : public service_static<preferences_panel_instantiable> {
public:
    page_panel(const char* name_id, const kpl::guid& guid, int resource)
        : m_name_id(name_id), m_guid(guid), m_resource(resource) {}

    // The preferences dialog takes this path only for panels without the instantiable interface,
    // which this class has.
    HWND create_window(HWND) override { throw kpl::exception_not_implemented(); }
    // Looked up at each call, so the panel keeps only the id of the text; that pointer must stay
    // valid as long as the panel, as a string literal does.
    const char* name() override { return localization_table::get_text(m_name_id); }
    kpl::guid get_guid() override { return m_guid; }
    kpl::guid get_parent() override { return preferences_group::root_guid; }
    // Concerns only pages wrapped in plain_page. These pages report that they can be reset through
    // their own get_state.
    bool reset_supported() override { return false; }
    void reset() override {}
    bool help_url(kpl::utf8_string&) override { return false; }
    double sort_priority() override { return 0.0; }
    void instantiate(service_ptr<preferences_panel_window>& out, HWND parent, preferences_page_host* host) override {
        // The window class has to exist before the dialog is made from its template, or the
        // creation of a dialog using that class fails.
        if (m_resource == IDD_PREFERENCES_PLAYBACK) register_separator_window_class();
        make_page<Page>(out, parent, m_resource, host);
    }

private:
    const char* m_name_id;
    kpl::guid m_guid;
    int m_resource;
};

// The page class and the dialog resource are given separately and must belong together, since the
// page looks up its controls by the ids of that resource.
service_factory_single<page_panel<folders_page>, preferences_panel> g_folders_panel("preferences_folders", k_folders_page,
                                                                                    IDD_PREFERENCES_FOLDERS);
service_factory_single<page_panel<playback_page>, preferences_panel> g_playback_panel("preferences_playback",
                                                                                      k_playback_page,
                                                                                      IDD_PREFERENCES_PLAYBACK);

}  // namespace
