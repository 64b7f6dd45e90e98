// Whether a folder has gone (library/folder_presence.h).
#include "library/folder_presence.h"

#include <windows.h>

namespace folder_presence {

namespace {

constexpr LONG status_delete_pending = static_cast<LONG>(0xC0000056);

typedef LONG(WINAPI* last_status_fn)();

// What tells the NT status of the thread's last failed call (looked up at run time), or null.
last_status_fn last_nt_status() {
    static const last_status_fn get = reinterpret_cast<last_status_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
    return get;
}

}  // namespace

bool is_gone(const wchar_t* path, uint32_t& error) {
    error = 0;
    const last_status_fn status = last_nt_status();  // looked up before the call it is to tell about
    // Opened for its attributes alone, sharing everything: no other holder is disturbed.
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD code = GetLastError();
    const bool gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                      (code == ERROR_ACCESS_DENIED && status && status() == status_delete_pending);
    if (gone) error = code;
    return gone;
}

}  // namespace folder_presence
