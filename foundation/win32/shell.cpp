// The shell objects of Windows Vista and 7 used here are reached through COM only, so their declarations
// are taken from the newer header level; nothing in this file links to a function newer than XP.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#undef WINVER
#define WINVER 0x0601
#undef _WIN32_IE
#define _WIN32_IE 0x0700

#include "foundation/win32/shell.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "foundation/kpl/win32_errors.h"
#include "foundation/win32/modal_loop.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/system_paths.h"

namespace {

// The shell's item dialog for opening and its interface, and the shell library object.
const GUID clsid_file_open_dialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const GUID iid_file_dialog = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
const GUID clsid_shell_library = {0xD9B3211D, 0xE57F, 0x4426, {0xAA, 0xEF, 0x30, 0xA8, 0x06, 0xAD, 0xD3, 0x97}};
const GUID iid_shell_library = {0x11A66EFA, 0x382E, 0x451A, {0x92, 0x34, 0x1E, 0x0E, 0x12, 0xEF, 0x30, 0x85}};
const GUID iid_shell_item_array = {0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};
const GUID iid_shell_folder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Owns one COM reference and releases it at the end of the block. Copying is deleted because two
// owners would release the same reference twice.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    ~com_ptr() {
        if (m_p) m_p->Release();
    }
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    // To be used while the pointer is still null: a call that writes through it does not release
    // what was held before.
    T** out() { return &m_p; }
    void** out_void() { return reinterpret_cast<void**>(&m_p); }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }

private:
    T* m_p = nullptr;
};

class pidl_holder {
public:
    // Item lists from the shell come from the COM task allocator. CoTaskMemFree accepts null, so a
    // holder that was never filled needs no check.
    ~pidl_holder() { CoTaskMemFree(m_pidl); }
    LPITEMIDLIST* out() { return &m_pidl; }
    LPITEMIDLIST get() const { return m_pidl; }

private:
    LPITEMIDLIST m_pidl = nullptr;
};

class co_string {
public:
    ~co_string() { CoTaskMemFree(m_text); }
    LPWSTR* out() { return &m_text; }
    LPCWSTR get() const { return m_text; }

private:
    LPWSTR m_text = nullptr;
};

// The item dialog in folder mode; throws kpl::exception_not_implemented when it cannot be made.
bool pick_with_item_dialog(HWND parent, const char* title, kpl::utf8_string& folder) {
    com_ptr<IFileDialog> dialog;
    // Failing to make the dialog is the one outcome reported by this exception, which pick_folder
    // catches to try the older browser. A cancel or a later failure returns false instead, so the
    // user is not shown a second picker.
    if (FAILED(CoCreateInstance(clsid_file_open_dialog, nullptr, CLSCTX_INPROC_SERVER, iid_file_dialog,
                                dialog.out_void())))
        throw kpl::exception_not_implemented();
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the options the dialog already has. FOS_FORCEFILESYSTEM limits the choice to items
    // with a file system path, which SIGDN_FILESYSPATH asks for below.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    if (title != nullptr) dialog->SetTitle(win_string_param(title).get());
    if (folder.length() > 0) {
        pidl_holder start;
        // A start folder that cannot be parsed is ignored, and the dialog opens where it would by
        // default.
        if (SUCCEEDED(SHParseDisplayName(win_string_param(folder).get(), nullptr, start.out(), 0, nullptr))) {
            com_ptr<IShellItem> item;
            if (SUCCEEDED(SHCreateShellItem(nullptr, nullptr, start.get(), item.out()))) dialog->SetFolder(item.get());
        }
    }
    HRESULT shown;
    {
        // The block ends both marks as soon as Show returns, the loop's before the modal scope's,
        // so reading the result lies outside them.
        modal_scope scope(parent);
        modal_loop::scope loop;
        shown = dialog->Show(parent);
    }
    // A cancel also arrives as a failed HRESULT; folder keeps its old value either way.
    if (FAILED(shown)) return false;
    com_ptr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.out()))) return false;
    co_string path;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, path.out())) || path.get() == nullptr) return false;
    folder = utf16_to_utf8_string(path.get());
    return true;
}

// Shared with browse_callback through BROWSEINFOW::lParam. It can live on the stack of
// pick_with_folder_browser because SHBrowseForFolderW returns only after the dialog has closed.
struct browse_state {
    wchar_t start[260] = {};
    modal_scope scope;
    // From the browser's start (made and set up) until SHBrowseForFolderW returns.
    modal_loop::scope loop{false};
};

int CALLBACK browse_callback(HWND window, UINT message, LPARAM, LPARAM data) {
    browse_state* state = reinterpret_cast<browse_state*>(data);
    if (message == BFFM_INITIALIZED) {
        // The browser's window first becomes known here, so the scope registers that window and
        // not the parent, and bring_to_front then finds the dialog itself.
        state->scope.enter(window);
        // TRUE tells the browser that the pointer is a path string and not an item list. With an
        // empty start no selection is sent.
        if (state->start[0] != 0) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(state->start));
        // Begun last, so that setting the selection still counts as work and not as waiting.
        state->loop.begin();
    }
    return 0;
}

bool pick_with_folder_browser(HWND parent, const char* title, kpl::utf8_string& folder) {
    browse_state state;
    const win_string_param start(folder);
    // wcsncpy writes no terminator when the source has 259 or more characters. The array is
    // zero-filled and its last element, index 259, is not written, so a longer path is cut but
    // still terminated.
    std::wcsncpy(state.start, start.get(), 259);
    const win_string_param title_text(title);
    BROWSEINFOW info = {};
    info.hwndOwner = parent;
    info.lpszTitle = title_text.get();
    // BIF_NEWDIALOGSTYLE needs COM to be initialised on this thread by the caller.
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = &browse_callback;
    info.lParam = reinterpret_cast<LPARAM>(&state);
    pidl_holder chosen;
    *chosen.out() = SHBrowseForFolderW(&info);
    // Ended by hand, newest first, so the path conversion below is outside both spans. Both calls
    // do nothing if the browser never reached BFFM_INITIALIZED, and the destructors find nothing
    // left to end.
    state.loop.end();
    state.scope.leave();
    if (chosen.get() == nullptr) return false;
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetPathFromIDListW(chosen.get(), path)) return false;
    folder = utf16_to_utf8_string(path);
    return true;
}

class system_shell_calls final : public shell_calls {
public:
    // The result is a handle in type only: a value above 32 means success, anything else is an
    // error code.
    INT_PTR execute(HWND parent, const win_string_param& verb, const char* file) override {
        return reinterpret_cast<INT_PTR>(
            ShellExecuteW(parent, verb.get(), win_string_param(file).get(), nullptr, nullptr, SW_SHOW));
    }

    // Parses the folder from the desktop, binds to it, then parses each name relative to it,
    // because SHOpenFolderAndSelectItems takes the folder as an absolute item list and the items
    // as its children. The first failure returns its step and code, and nothing is opened.
    shell_select_result select_in_folder(const char* folder, const char* const* names, size_t count) override {
        com_ptr<IShellFolder> desktop;
        HRESULT hr = SHGetDesktopFolder(desktop.out());
        if (FAILED(hr)) return {shell_select_result::no_desktop, hr};
        pidl_holder folder_pidl;
        const win_string_param folder_text(folder);
        hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(folder_text.get()), nullptr,
                                       folder_pidl.out(), nullptr);
        if (FAILED(hr)) return {shell_select_result::parse_folder, hr};
        com_ptr<IShellFolder> bound;
        hr = desktop->BindToObject(folder_pidl.get(), nullptr, iid_shell_folder, bound.out_void());
        if (FAILED(hr)) return {shell_select_result::bind_folder, hr};
        kpl::array<LPITEMIDLIST> items;
        items.resize_exact(uint32_t(count));
        // Declared after the array, so it is destroyed first and frees the item lists while the
        // array still exists, on the early return as well.
        struct free_items {
            kpl::array<LPITEMIDLIST>& items;
            ~free_items() {
                for (LPITEMIDLIST item : items) CoTaskMemFree(item);
            }
        } cleanup{items};
        for (size_t i = 0; i < count; ++i) {
            const win_string_param name(names[i]);
            hr = bound->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(name.get()), nullptr, &items[uint32_t(i)],
                                         nullptr);
            if (FAILED(hr)) return {shell_select_result::parse_item, hr};
        }
        // With a count of 0 the shell takes the folder itself as the item to select and opens its
        // parent.
        hr = SHOpenFolderAndSelectItems(folder_pidl.get(), UINT(count),
                                        const_cast<LPCITEMIDLIST*>(items.data()), 0);
        return {shell_select_result::opened, hr};
    }

    bool pick_folder(HWND parent, const char* title, kpl::utf8_string& folder) override {
        if (is_windows_vista_or_later()) {
            try {
                return pick_with_item_dialog(parent, title, folder);
            } catch (const kpl::exception_not_implemented&) {
            }
        }
        return pick_with_folder_browser(parent, title, folder);
    }
};

system_shell_calls g_system_calls;
// Never null: it starts at the static object, and an override takes a reference, so the forwarding
// functions below do not check it.
shell_calls* g_calls = &g_system_calls;

// The folders of the known folder's shell library; throws exception_com when there is no such library.
void library_folders(const kpl::guid& known_folder, kpl::string_array& out) {
    com_ptr<IShellLibrary> library;
    check_hresult(CoCreateInstance(clsid_shell_library, nullptr, CLSCTX_INPROC_SERVER, iid_shell_library,
                                   library.out_void()));
    // The cast relies on kpl::guid having the same layout as GUID.
    check_hresult(library->LoadLibraryFromKnownFolder(reinterpret_cast<const GUID&>(known_folder), STGM_READ));
    com_ptr<IShellItemArray> folders;
    // LFF_FORCEFILESYSTEM leaves out folders that have no file system path, so a path can be asked
    // of each one below.
    check_hresult(library->GetFolders(LFF_FORCEFILESYSTEM, iid_shell_item_array, folders.out_void()));
    DWORD count = 0;
    check_hresult(folders->GetCount(&count));
    for (DWORD i = 0; i < count; ++i) {
        com_ptr<IShellItem> item;
        check_hresult(folders->GetItemAt(i, item.out()));
        co_string path;
        check_hresult(item->GetDisplayName(SIGDN_FILESYSPATH, path.out()));
        // If a later item throws, the folders appended so far stay in out; known_folder_paths
        // clears them before it falls back.
        out.append(utf16_to_utf8_string(path.get()));
    }
}

struct legacy_folder {
    kpl::guid known;
    int csidl;
};

// Also decides which known folders have a fallback: for a GUID not listed here, known_folder_paths
// returns false when the library cannot be read.
const legacy_folder legacy_folders[] = {
    {known_folder_music, CSIDL_MYMUSIC},
    {known_folder_pictures, CSIDL_MYPICTURES},
    {known_folder_videos, CSIDL_MYVIDEO},
    {known_folder_documents, CSIDL_PERSONAL},
};

}  // namespace

INT_PTR shell_execute(HWND parent, const win_string_param& verb, const char* file) {
    modal_scope scope;
    // Without a parent the scope is never entered, so its destructor does nothing and the window
    // registered by an outer scope stays in the record.
    if (parent != nullptr) scope.enter(parent);
    return g_calls->execute(parent, verb, file);
}

shell_select_result shell_select_in_folder(const char* folder, const char* const* names, size_t count) {
    return g_calls->select_in_folder(folder, names, count);
}

bool pick_folder(HWND parent, const char* title, kpl::utf8_string& folder) {
    return g_calls->pick_folder(parent, title, folder);
}

bool known_folder_paths(const kpl::guid& known_folder, kpl::string_array& out) {
    // Filled apart from out and copied over only at the end, which keeps out unchanged on each
    // return of false.
    kpl::string_array found;
    try {
        library_folders(known_folder, found);
    } catch (const exception_com&) {
        found.clear();
        const legacy_folder* legacy = nullptr;
        for (const legacy_folder& entry : legacy_folders)
            if (entry.known == known_folder) legacy = &entry;
        if (legacy == nullptr) return false;
        wchar_t path[MAX_PATH + 1] = {};
        // SHGFP_TYPE_CURRENT asks for the present location, so a folder the user has moved is
        // found where it is now.
        if (FAILED(SHGetFolderPathW(nullptr, legacy->csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return false;
        found.append(utf16_to_utf8_string(path));
    }
    // A library that exists but lists no folders ends here: the legacy folder is tried only after
    // an exception_com.
    if (found.empty()) return false;
    out = found;
    return true;
}

// Overrides nest as a stack, each keeping the one it replaced, so they must go newest first. Only
// the address of `calls` is kept, so the object must outlive the override.
shell_calls_override::shell_calls_override(shell_calls& calls) : m_previous(g_calls) { g_calls = &calls; }

shell_calls_override::~shell_calls_override() { g_calls = m_previous; }
