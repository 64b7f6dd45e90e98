/*
 * Shows the about box and produces the licence pages it links to. about_dialog_run() stores the
 * credits in the dialog and runs it modally; a click on the first link passes them to
 * licence_pages_open(). That function writes the pages from resources into the "about" folder of
 * the profile, with the escaped credits in place of a marker, and then opens the HTML page through
 * the shell. The profile folder and the parent window come from app_state.
 */
#include "shell/about.h"

#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>

#include "foundation/fs/file_system.h"
#include "foundation/fs/location_text.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/gdiplus.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/resource_data.h"
#include "foundation/win32/shell.h"
#include "foundation/win32/syslink.h"
#include "foundation/win32/window_text.h"
#include "resources/resource_ids.h"
#include "shell/app_state.h"

namespace {

// Must match the marker in the HTML resource byte for byte; otherwise the page is written without
// the credits.
const char k_placeholder[] = "<p>Localization credits here</p>";
constexpr size_t k_placeholder_length = sizeof(k_placeholder) - 1;  // 32

struct licence_file {
    int resource;
    const char* name;
};
// licence_pages_open() repeats the name "license.html", so the two have to change together.
const licence_file k_licence_files[] = {{IDR_LICENSE_HTML, "license.html"}, {IDR_LICENSE_APACHE, "license-apache-2.0.txt"}};

void folder_with_name(const char* folder, const char* name, kpl::utf8_string& out) {
    out = folder;
    const uint32_t n = out.length();
    // Adds the backslash only when it is missing, so a folder given as "x" or as "x\" leads to the
    // same path.
    if (n == 0 || out.c_str()[n - 1] != '\\') out << "\\";
    out << name;
}

// IStream over the bytes of a resource (the stream holds its own copy).
class memory_stream {
public:
    memory_stream(const void* data, size_t size) {
        typedef IStream*(WINAPI * create_fn)(const BYTE*, UINT);
        // SHCreateMemStream is exported by ordinal 12 on Windows XP.
        HMODULE shlwapi = GetModuleHandleW(L"shlwapi.dll");
        if (shlwapi == nullptr) shlwapi = LoadLibraryW(L"shlwapi.dll");
        create_fn create = nullptr;
        if (shlwapi != nullptr) {
            void* named = reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHCreateMemStream"));
            // The name is tried first and the ordinal is the fallback for systems that do not
            // export the name.
            if (named == nullptr) named = reinterpret_cast<void*>(GetProcAddress(shlwapi, MAKEINTRESOURCEA(12)));
            create = reinterpret_cast<create_fn>(named);
        }
        // The stream stays null when the function is not found or fails, so users have to check
        // get() first.
        if (create != nullptr) m_stream = create(static_cast<const BYTE*>(data), static_cast<UINT>(size));
    }
    ~memory_stream() {
        if (m_stream) m_stream->Release();
    }
    IStream* get() const { return m_stream; }

private:
    IStream* m_stream = nullptr;
};

// Dialog object of the about box. The font and the picture are created in open() while
// WM_INITDIALOG is handled, used until the window closes, and freed by the destructor. m_credits
// must be set before the dialog runs, because the link handler reads it.
class about_dialog final : public dialog_object {
public:
    ~about_dialog() override {
        delete m_picture;
        if (m_font) DeleteObject(m_font);
    }

    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override {
        switch (message) {
            case WM_INITDIALOG:
                open(dialog);
                result = TRUE;
                return true;
            case WM_DRAWITEM:
                if (wparam != IDC_ABOUT_PICTURE) return false;
                draw_picture(dialog, *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
                result = TRUE;
                return true;
            case WM_NOTIFY: {
                const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
                // NM_CLICK is the mouse and NM_RETURN the keyboard way to follow a link; both
                // arrive with the same NMLINK data.
                if (header->idFrom != IDC_ABOUT_LINKS || (header->code != NM_CLICK && header->code != NM_RETURN))
                    return false;
                // The index follows the order of the links in the text set by open(): 0 is the
                // licence, 1 the web site. Reordering that text means changing this too.
                const int index = syslink_clicked_index(*reinterpret_cast<const NMLINK*>(lparam));
                if (index == 0) {
                    licence_pages_open(m_credits.c_str());
                } else if (index == 1) {
                    shell_execute(dialog, nullptr, about_web_site);
                }
                result = 0;
                return true;
            }
            case WM_COMMAND:
                // IDCANCEL also arrives for Esc and the title bar's close button.
                if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return false;
                EndDialog(dialog, 2);
                return true;
            default:
                return false;
        }
    }

    kpl::utf8_string_pow2 m_credits;

private:
    void open(HWND dialog) {
        dialog_item_set_text(dialog, IDC_ABOUT_VERSION, about_version_text);
        HWND links = GetDlgItem(dialog, IDC_ABOUT_LINKS);
        syslink_prepare(links);
        if (links != nullptr)
            SetWindowTextW(links, syslink_control_text(L"<a>License & credits</a> | <a>Web site</a>").c_str());
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
        LOGFONTW description = {};
        // WM_GETFONT answers null when the dialog uses the system font; the controls then keep
        // their size.
        if (font != nullptr && GetObjectW(font, sizeof(description), &description) != 0) {
            description.lfHeight = about_enlarged_font_height(description.lfHeight);
            m_font = CreateFontIndirectW(&description);
            if (m_font != nullptr) {
                // WM_SETFONT does not hand over ownership, so m_font has to stay alive as long as
                // these controls use it.
                for (int id : {IDC_ABOUT_VERSION, IDC_ABOUT_NOTICE, IDC_ABOUT_LINKS})
                    SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
            }
        }
        std::unique_ptr<resource_data> png = load_resource_data(nullptr, MAKEINTRESOURCEW(IDR_PROGRAM_PICTURE), L"PNG");
        if (!png) throw kpl::exception_bug_check();
        memory_stream stream(png->data(), png->size());
        if (stream.get() == nullptr) throw kpl::exception_bug_check();
        // Stored in the member before the status check, so the destructor frees the bitmap even
        // when the check throws.
        m_picture = new gdiplus_bitmap(stream.get());
        gdiplus_check(m_picture->status());
    }

    // Paints the dialog's background into the control first, then the picture over it, so that
    // transparent parts show the dialog.
    void draw_picture(HWND dialog, const DRAWITEMSTRUCT& item) {
        try {
            POINT origin = {0, 0};
            MapWindowPoints(item.hwndItem, dialog, &origin, 1);
            POINT previous;
            // Shifts the origin so that the dialog's background lines up with the control. With
            // the control at (20, 30), the dialog's point (20, 30) lands on the control's (0, 0).
            // The old origin is restored before the picture is drawn.
            OffsetWindowOrgEx(item.hDC, origin.x, origin.y, &previous);
            SendMessageW(dialog, WM_ERASEBKGND, reinterpret_cast<WPARAM>(item.hDC), 0);
            SetWindowOrgEx(item.hDC, previous.x, previous.y, nullptr);
            if (m_picture == nullptr) return;
            RECT client;
            GetClientRect(item.hwndItem, &client);
            gdiplus_graphics graphics(item.hDC);
            gdiplus_check(graphics.status());
            graphics.set_quality(2, 2);
            graphics.draw_image_rect(*m_picture, client);
            gdiplus_check(graphics.status());
        } catch (...) {
            // A picture that cannot be drawn leaves the background.
        }
    }

    HFONT m_font = nullptr;
    gdiplus_bitmap* m_picture = nullptr;
};

}  // namespace

// The sign is kept, which matters because a negative lfHeight means character height: -10 becomes
// -13.
int about_enlarged_font_height(int height) { return kpl::round_to_int(height * 1.3); }

// Appends to out without clearing it. CR is dropped and LF becomes the line break, so CR LF gives
// one break, not two. UTF-8 sequences pass unchanged, as the replaced characters are all ASCII.
void html_escape_append(const char* text, kpl::utf8_string& out) {
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '\n': out << "<br />"; break;
            case '\r': break;
            case '"': out << "&quot;"; break;
            case '&': out << "&amp;"; break;
            case '\'': out << "&#039;"; break;
            case '<': out << "&lt;"; break;
            case '>': out << "&gt;"; break;
            default: out.append_char(*p); break;
        }
    }
}

void licence_page_with_credits(const char* data, size_t size, const char* credits, kpl::utf8_string& out) {
    out.reset();
    const char* found = nullptr;
    // Written as a sum because size - k_placeholder_length would wrap around for data shorter than
    // the marker. The data needs no terminating 0.
    for (size_t i = 0; i + k_placeholder_length <= size; ++i) {
        if (std::memcmp(data + i, k_placeholder, k_placeholder_length) == 0) {
            found = data + i;
            break;
        }
    }
    if (found == nullptr) {
        out.append(data, static_cast<uint32_t>(size));
        return;
    }
    out.append(data, static_cast<uint32_t>(found - data));
    // With null or empty credits the marker is still removed and nothing takes its place.
    if (credits != nullptr && credits[0] != 0) {
        out << "<p>";
        html_escape_append(credits, out);
        out << "</p>";
    }
    const char* rest = found + k_placeholder_length;
    // With 100 bytes and the marker at 40, rest begins at 72 and 28 bytes remain.
    out.append(rest, static_cast<uint32_t>(data + size - rest));
}

void licence_pages_write(const char* folder_location, const char* credits) {
    try {
        // The folder is already there from the second call on, so that one error is ignored;
        // others reach the caller.
        file_system_create_folder(folder_location, abort_never);
    } catch (const ketrel_io::exception_io_already_exists&) {
    }
    for (const licence_file& file : k_licence_files) {
        std::unique_ptr<resource_data> data = load_resource_data(nullptr, MAKEINTRESOURCEW(file.resource), L"TEXT");
        if (!data) exception_win32::throw_last_error();
        kpl::utf8_string_pow2 target;
        folder_with_name(folder_location, file.name, target);
        file_stream_ref stream;
        file_system_open_retrying(stream, target.c_str(), open_mode_create, abort_never, 0);
        // Only the HTML page carries the marker text to replace; the other file is written byte
        // for byte.
        if (file.resource == IDR_LICENSE_HTML) {
            kpl::utf8_string_pow2 page;
            licence_page_with_credits(static_cast<const char*>(data->data()), data->size(), credits, page);
            stream->write(page.c_str(), page.length(), abort_never);
        } else {
            stream->write(data->data(), data->size(), abort_never);
        }
    }
}

// The pages are written anew on each call, so the opened page shows the credits passed in now.
void licence_pages_open(const char* credits) {
    kpl::utf8_string_pow2 folder;
    folder_with_name(app_state.profile_folder.c_str(), "about", folder);
    licence_pages_write(folder.c_str(), credits);
    kpl::utf8_string_pow2 page, native;
    folder_with_name(folder.c_str(), "license.html", page);
    // The shell gets a native path where the location converts to one, and otherwise the location
    // as it is.
    if (!file_url_to_native(page.c_str(), native)) native = page;
    shell_execute(GetActiveWindow(), nullptr, native.c_str());
}

void about_dialog_run(const char* credits) {
    // While another modal dialog prevents a new one, that one is brought to the front and the
    // credits are dropped.
    if (!modal_scope::can_start()) {
        modal_scope::bring_to_front();
        return;
    }
    // Declared before the dialog so that it is destroyed after it: the dialog's destructor deletes
    // a GDI+ bitmap, which must happen before GDI+ shuts down.
    gdiplus_token gdiplus;
    about_dialog dialog;
    dialog.m_credits = credits ? credits : "";
    dialog.run_modal(app_state.main_window, IDD_ABOUT);
}
