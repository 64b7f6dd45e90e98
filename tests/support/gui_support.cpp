/*
 * Lets window tests drive real controls and take turns with an outside script through marker
 * files. Waiting goes through one replaceable dispatch function, which pump_until calls on each
 * pass, so a scenario step keeps the windows responding until the script answers. The SysLink
 * helpers question the control by messages, and the points they find can be passed to click.
 */
#include "tests/support/gui_support.h"

#include <commctrl.h>

#include <cstring>
#include <map>
#include <string>

namespace gui_test {

namespace {

std::wstring scenario_dir() {
    wchar_t buffer[1024] = {};
    DWORD n = GetEnvironmentVariableW(L"VORN_SCENARIO_DIR", buffer, 1024);
    // A result of 1024 or more is the size needed, not a length copied, so a path that is too long
    // counts as unset.
    if (n == 0 || n >= 1024) return {};
    return buffer;
}

void dispatch_plainly() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    main_thread_queue::drain(true);
}

// Initialised with a constant address, hence before any dynamic initialiser runs, so a replacement
// set by another file's static initialiser is not overwritten.
void (*g_dispatch_waiting)() = &dispatch_plainly;

}  // namespace

void dispatch_waiting() { g_dispatch_waiting(); }

void set_dispatch_waiting(void (*dispatch)()) { g_dispatch_waiting = dispatch; }

bool scenario_active() { return !scenario_dir().empty(); }

void scenario_step(const char* name, const char* info) {
    const std::wstring dir = scenario_dir();
    if (dir.empty()) return;
    std::wstring base = dir + L"\\" + std::wstring(name, name + strlen(name));
    // Written under another name first, so the script never reads a half-written file.
    HANDLE ready = CreateFileW((base + L".part").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(ready, info, DWORD(strlen(info)), &written, nullptr);
        CloseHandle(ready);
        MoveFileW((base + L".part").c_str(), (base + L".ready").c_str());
    }
    const std::wstring go = base + L".go";
    // The result is ignored: after 60 seconds without the .go file the test simply carries on.
    pump_until([&] { return GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60.0);
}

std::vector<POINT> syslink_link_points(HWND line) {
    RECT client;
    GetClientRect(line, &client);
    std::map<int, POINT> middle;  // by the index hits report, first run found
    for (int y = 1; y < client.bottom; y += 2) {
        int run = -1, run_first = 0;
        // x runs one past the last column, where link stays -1, to close a run touching the right
        // edge.
        for (int x = 0; x <= client.right; ++x) {
            int link = -1;
            if (x < client.right) {
                LHITTESTINFO hit = {};
                hit.pt = {x, y};
                if (SendMessageW(line, LM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) link = hit.item.iLink;
            }
            if (link == run) continue;
            // A link hit from x = 10 to 29 closes at x = 30, giving (10 + 30 - 1) / 2 = 19.
            if (run >= 0 && middle.find(run) == middle.end()) middle[run] = {(run_first + x - 1) / 2, y};
            run = link;
            run_first = x;
        }
    }
    std::vector<POINT> out;
    for (const auto& each : middle) out.push_back(each.second);
    return out;
}

std::vector<std::wstring> syslink_link_ids(HWND line) {
    std::vector<std::wstring> out;
    for (int index = 0; index < 100; ++index) {
        LITEM item = {};
        item.mask = LIF_ITEMINDEX | LIF_ITEMID;
        item.iLink = index;
        if (!SendMessageW(line, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item))) break;
        out.push_back(item.szID);
    }
    return out;
}

void click(HWND control, POINT at) {
    // Sent rather than posted, so the control has handled both messages when this returns.
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

}  // namespace gui_test
