// The library's effective folder list: the system's Music folders (where the preferences include them) or
// the program's folder in portable mode, then the configured folders; and the URL each folder is watched under.
#include "library/library_manager.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/local_filesystem.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/string_array.h"
#include "foundation/services/preferences_group.h"
#include "foundation/win32/shell.h"
#include "foundation/win32/system_paths.h"
#include "foundation/win32/win_string.h"
#include "library/library_manager_parts.h"
#include "shell/app_state.h"

using namespace library_manager_parts;

// {F44473BB-9025-4204-AFB5-8F46C2102298}
config_bool cfg_use_windows_library_folders({0xF44473BB, 0x9025, 0x4204, {0xAF, 0xB5, 0x8F, 0x46, 0xC2, 0x10, 0x22, 0x98}},
                                            true);
// {5AA02BF0-431E-4460-B1F0-9EE74D02754F}
config_string_list cfg_library_folders({0x5AA02BF0, 0x431E, 0x4460, {0xB1, 0xF0, 0x9E, 0xE7, 0x4D, 0x02, 0x75, 0x4F}});

namespace {

constexpr kpl::guid music_library_folder = {0x2112AB0A, 0xC86A, 0x4FFE, {0xA3, 0x68, 0x0D, 0xE9, 0x6E, 0x47, 0x01, 0x2E}};

bool portable() {
    // A negative seam value means no override and app_state decides; 0 forces portable mode off
    // and a positive value forces it on.
    const int p = state().seam.portable;
    return p < 0 ? app_state.portable_library : p != 0;
}

}  // namespace

namespace library_manager_parts {

// The program folder is an argument because the preload worker also calls this on its own thread,
// with a copy taken before it started. Its result must match folder_url exactly, or adopt_prepared
// turns the prepared monitor down.
std::string url_of(const std::string& key, const std::string& program_folder) {
    std::string url("file://");
    url += key == "." ? program_folder : key;
    if (url.size() > 1 && url.back() == '\\') {
        const char before = url[url.size() - 2];
        if (before != ':' && before != '\\') url.pop_back();
    }
    return url;
}

std::string program_folder() {
    const manager_state& s = state();
    if (!s.seam.program_folder.empty()) return s.seam.program_folder;
    kpl::utf8_string_pow2 path;
    if (app_state.program_path.length())
        path = app_state.program_path.c_str();
    else
        get_program_path(path);
    std::string text(path.c_str(), path.length());
    // The separator stays in the result: "C:\App\player.exe" gives "C:\App\", which url_of then
    // trims. A path without a separator gives an empty string.
    const size_t cut = text.find_last_of("/:\\|");
    return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

}  // namespace library_manager_parts

// Only rebuilds the list; monitors change when apply_effective next compares it with the folders
// in place. A key listed twice still gets one monitor there, because the second finds the first's
// entry.
void media_library::startup() {
    manager_state& s = state();
    s.effective.clear();
    if (portable()) {
        s.effective.push_back(".");
    } else if (cfg_use_windows_library_folders) {
        std::vector<std::string> system;
        if (s.seam.system_folders)
            s.seam.system_folders(system);
        else
            library_manager::system_music_folders(system);
        for (const std::string& path : system) {
            kpl::utf8_string_pow2 canonical;
            if (local_filesystem::canonicalize(path.c_str(), canonical, false) &&
                std::strncmp(canonical.c_str(), "file://", 7) == 0)
                s.effective.push_back(std::string(canonical.c_str() + 7));
            else
                s.effective.push_back(path);
        }
    }
    // Added in portable mode too, and taken as stored, without the canonical step above.
    const kpl::string_array& configured = cfg_library_folders.get();
    for (uint32_t i = 0; i < configured.count(); ++i)
        s.effective.push_back(std::string(configured[i].c_str(), configured[i].length()));
}

namespace library_manager {

void system_music_folders(std::vector<std::string>& out) {
    kpl::string_array paths;
    if (known_folder_paths(music_library_folder, paths)) {
        for (uint32_t i = 0; i < paths.count(); ++i) out.push_back(std::string(paths[i].c_str(), paths[i].length()));
        return;
    }
    // Looked up at run time because Windows before Vista doesn't export it. Once found, its answer
    // is final: a failed call adds nothing and doesn't fall through to SHGetFolderPathW.
    typedef HRESULT(WINAPI * known_folder_path_fn)(const GUID&, DWORD, HANDLE, wchar_t**);
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    auto known_folder_path =
        shell ? reinterpret_cast<known_folder_path_fn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")))
              : nullptr;
    if (known_folder_path) {
        wchar_t* path = nullptr;
        if (SUCCEEDED(known_folder_path(reinterpret_cast<const GUID&>(known_folder_music), 0, nullptr, &path)) && path)
            out.push_back(utf16_to_utf8_string(path).c_str());
        // The caller frees this buffer, whether or not the call succeeded.
        if (path) CoTaskMemFree(path);
        return;
    }
    wchar_t path[MAX_PATH + 1] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_MYMUSIC, nullptr, SHGFP_TYPE_CURRENT, path)))
        out.push_back(utf16_to_utf8_string(path).c_str());
}

std::string folder_url(const std::string& key) { return url_of(key, program_folder()); }

// A reference to the live list: startup clears and refills it, so iterators and element references
// don't outlast that call.
const std::vector<std::string>& effective_list() { return state().effective; }

}  // namespace library_manager
