// A program of its own that times how the running player's main window answers from outside, for the window
// script tests:
//     window_probe answers MS             WM_NULL sent every 10 ms for MS milliseconds; prints
//                                         "answers N longest L ms from tick T" (the longest wait for one
//                                         answer and the system's tick count when it was sent, to place it
//                                         beside the player's own record of its handlers)
//     window_probe removal-query HANDLE   WM_DEVICECHANGE asking whether the drive of the watch handle HANDLE
//                                         (hexadecimal) may go, then calling that off; prints
//                                         "query answered in T ms: R" and "called off in T ms"
// The window is the visible top-level window titled "Vorn Audio Player". Each message is sent with a time-out of
// 35 s, so a window held up by a call of 30 s still shows as an answer that took that long. Status 2 when the
// window is not found or a message was not answered at all.
#include <windows.h>
#include <dbt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

BOOL CALLBACK find_main(HWND window, LPARAM found) {
    wchar_t title[64] = {0};
    GetWindowTextW(window, title, 64);
    if (IsWindowVisible(window) && wcscmp(title, L"Vorn Audio Player") == 0) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

bool send_device_event(HWND window, WPARAM event, HANDLE handle, DWORD& took, DWORD_PTR& result) {
    DEV_BROADCAST_HANDLE message = {};
    message.dbch_size = sizeof(message);
    message.dbch_devicetype = DBT_DEVTYP_HANDLE;
    message.dbch_handle = handle;
    const DWORD start = GetTickCount();
    const LRESULT sent = SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&message),
                                             SMTO_NORMAL, 35000, &result);
    took = GetTickCount() - start;
    return sent != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_probe answers MS | removal-query HANDLE\n");
        return 2;
    }
    HWND window = nullptr;
    EnumWindows(&find_main, reinterpret_cast<LPARAM>(&window));
    if (window == nullptr) {
        std::printf("no window\n");
        return 2;
    }
    if (std::strcmp(argv[1], "answers") == 0) {
        const DWORD span = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        const DWORD begin = GetTickCount();
        DWORD longest = 0, longest_from = 0, answers = 0;
        bool unanswered = false;
        while (GetTickCount() - begin < span) {
            DWORD_PTR result = 0;
            const DWORD start = GetTickCount();
            if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 35000, &result)) unanswered = true;
            const DWORD took = GetTickCount() - start;
            if (took > longest) {
                longest = took;
                longest_from = start;
            }
            ++answers;
            Sleep(10);
        }
        std::printf("answers %lu longest %lu ms from tick %lu\n", answers, longest, longest_from);
        return unanswered ? 2 : 0;
    }
    if (std::strcmp(argv[1], "removal-query") == 0) {
        HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
        DWORD took = 0;
        DWORD_PTR result = 0;
        if (!send_device_event(window, DBT_DEVICEQUERYREMOVE, handle, took, result)) {
            std::printf("query not answered\n");
            return 2;
        }
        std::printf("query answered in %lu ms: %s\n", took, result == BROADCAST_QUERY_DENY ? "denied" : "granted");
        if (!send_device_event(window, DBT_DEVICEQUERYREMOVEFAILED, handle, took, result)) {
            std::printf("call-off not answered\n");
            return 2;
        }
        std::printf("called off in %lu ms\n", took);
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
