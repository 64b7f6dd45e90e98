// Splitting opened locations into a folder and the names to select in it.
#include "ui/open_locations.h"

#include <windows.h>

#include <cstring>

#include "foundation/fs/window_thread_calls.h"
#include "foundation/kpl/codepage.h"
#include "library/folder_view_node.h"

// The first loop stops at the first location with a backslash, while the second cuts a name from
// each location, so `names` keeps the order and number of the input, duplicates included. An empty
// list gives an empty plan.
open_plan plan_open_locations(const std::vector<std::wstring>& locations, bool (*is_directory)(const std::wstring& path)) {
    open_plan out;
    for (const std::wstring& location : locations) {
        const size_t cut = location.find_last_of(L'\\');
        if (cut != std::wstring::npos) {
            out.folder = location.substr(0, cut);
            break;
        }
    }
    for (const std::wstring& location : locations) {
        const size_t cut = location.find_last_of(L'\\');
        out.names.push_back(cut == std::wstring::npos ? location : location.substr(cut + 1));
    }
    if (locations.size() == 1) {
        // Joining the parts again also restores a drive root: "D:\" splits into folder "D:" and an
        // empty name, and the joined "D:\" is what gets tested and opened.
        const std::wstring whole = out.folder + L"\\" + out.names[0];
        if (is_directory(whole)) {
            out.folder = whole;
            out.names.clear();
            out.directory_only = true;
        }
    }
    return out;
}

bool path_is_directory(const std::wstring& path) {
    window_thread_calls::note(path.c_str());
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has the directory bit set, so a failed call must be ruled out before
    // that bit counts.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring without_file_scheme(const std::wstring& location) {
    return location.compare(0, 7, L"file://") == 0 ? location.substr(7) : location;
}

bool playing_track_folder(const char* path, view_path& out) {
    static const char scheme[] = "file://";
    // 7 is the length of the scheme; `out` stays untouched on both failing returns.
    if (std::strncmp(path, scheme, 7) != 0) return false;
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, path + 7);
    const std::wstring local = w.c_str();
    const size_t cut = local.find_last_of(L'\\');
    if (cut == std::wstring::npos) return false;
    out.kind = 1;
    out.path = folder_view_node::folder_path(local.substr(0, cut));
    return true;
}
