#include "playback/output/ds_output_thread.h"

#include <objbase.h>
#include <process.h>
#include <windows.h>

#include <cstdio>
#include <exception>
#include <new>

#include "foundation/kpl/array.h"
#include "foundation/tasks/thread.h"
#include "playback/playback_trace.h"

namespace {

kpl::critical_section g_lock;
kpl::array<ds_device*> g_devices;
HANDLE g_thread = nullptr;
volatile bool g_shutdown = false;
bool g_manual = false;

typedef HANDLE(WINAPI* set_characteristics_fn)(LPCWSTR task, LPDWORD index);
typedef BOOL(WINAPI* revert_characteristics_fn)(HANDLE task);

void note_failed_turn(const char* what) noexcept;

// Passes in a row that one object may fail (outside its own handling of DirectSound failures) before the
// thread gives up on it: a second at the thread's pace.
constexpr uint32_t k_failed_turns_limit = 100;

// Gives up on an object that failed k_failed_turns_limit passes in a row: one its owner has closed is
// removed (nobody uses it any more); any other is marked failed, which its owner sees as a device error
// (get_error) and which stops its servicing until it is closed. Answers whether to keep it in the list.
bool give_up_on(ds_device* device) noexcept {
    if (device->is_closed()) {
        try {
            delete device;
        } catch (...) {
        }
        return false;
    }
    try {
        device->fail(E_FAIL);
    } catch (...) {
    }
    return true;
}

// One pass over the list (lock held): services every object in order, frees those that are done. Answers
// whether anything was removed. A service that throws costs that object its pass, never the others'; after
// k_failed_turns_limit such passes in a row the object is given up (give_up_on).
bool service_all() {
    bool removed = false;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g_devices.count(); ++i) {
        ds_device* device = g_devices[i];
        bool keep = true, threw = false;
        try {
            keep = device->service();
            device->failed_turns = 0;
        } catch (std::exception& e) {
            note_failed_turn(e.what());
            threw = true;
        } catch (...) {
            note_failed_turn("<unknown error>");
            threw = true;
        }
        if (threw && ++device->failed_turns >= k_failed_turns_limit) {
            keep = give_up_on(device);  // frees it when it answers false
        } else if (!keep) {
            delete device;
        }
        if (keep)
            g_devices[kept++] = device;
        else
            removed = true;
    }
    g_devices.set_count(kept);  // shrinking allocates nothing
    return removed;
}

// Joins the MMCSS task "Playback" through avrt.dll from the system folder; answers the library (null when
// absent) and the task handle (null when not joined).
HMODULE join_playback_task(HANDLE& task, revert_characteristics_fn& revert) {
    task = nullptr;
    revert = nullptr;
    wchar_t path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    lstrcpyW(path + length, L"\\avrt.dll");
    HMODULE avrt = LoadLibraryW(path);
    if (!avrt) return nullptr;
    auto set = reinterpret_cast<set_characteristics_fn>(
        reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
    revert = reinterpret_cast<revert_characteristics_fn>(
        reinterpret_cast<void*>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics")));
    if (set) {
        DWORD index = 0;
        task = set(L"Playback", &index);
    }
    return avrt;
}

// One turn of the thread: at program exit frees every object and answers true; otherwise services the list
// and answers true when it removed the last object (the thread's handle is closed and cleared then).
bool thread_turn(HRESULT com) {
    kpl::critical_section_scope lock(g_lock);
    if (g_shutdown) {
        // Program exit: the DirectSound objects go on the thread that made them, before COM ends here.
        for (ds_device* device : g_devices) delete device;
        g_devices.clear();
        return true;
    }
    if (FAILED(com)) {
        for (ds_device* device : g_devices) {
            if (!device->is_closed()) device->fail(com);
        }
    }
    const bool removed = service_all();
    if (removed && g_devices.count() == 0) {
        CloseHandle(g_thread);
        g_thread = nullptr;
        return true;
    }
    return false;
}

void note_failed_turn(const char* what) noexcept {
    char line[300];
    std::snprintf(line, sizeof line, "Output thread: a pass failed (%s); the next one follows\n", what);
    OutputDebugStringA(line);
}

unsigned __stdcall thread_entry(void*) {
    playback_trace("output thread: started");
    HANDLE task = nullptr;
    revert_characteristics_fn revert = nullptr;
    HMODULE avrt = join_playback_task(task, revert);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HRESULT com = CoInitialize(nullptr);
    for (;;) {
        // A failure outside the objects' own error handling costs one pass, never the thread: the objects
        // registered (and every later one) still need it, and a registration starts no second thread.
        try {
            if (thread_turn(com)) break;
        } catch (std::exception& e) {
            note_failed_turn(e.what());
        } catch (...) {
            note_failed_turn("<unknown error>");
        }
        SleepEx(10, TRUE);
    }
    if (task && revert) revert(task);
    if (avrt) FreeLibrary(avrt);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

struct exit_guard {
    ~exit_guard() { ds_output_shutdown(); }
} g_exit_guard;

}  // namespace

kpl::critical_section& ds_output_lock() noexcept { return g_lock; }

ds_device* ds_output_register(const kpl::guid& device, double buffer_seconds, const ds_stream_format& format) {
    ds_device* object = new ds_device(device, buffer_seconds, format);
    kpl::critical_section_scope lock(g_lock);
    try {
        g_devices.append(object);
    } catch (...) {
        delete object;
        throw;
    }
    if (g_manual || g_thread) return object;
    unsigned id = 0;
    const uintptr_t created = _beginthreadex(nullptr, 0, &thread_entry, nullptr, CREATE_SUSPENDED, &id);
    if (created == 0) {
        g_devices.resize_exact(g_devices.count() - 1);
        delete object;
        throw kpl::thread::exception_creation();
    }
    g_thread = reinterpret_cast<HANDLE>(created);
    ResumeThread(g_thread);
    return object;
}

bool ds_output_thread_running() {
    kpl::critical_section_scope lock(g_lock);
    return g_thread != nullptr;
}

HANDLE ds_output_thread_duplicate(DWORD access) {
    kpl::critical_section_scope lock(g_lock);
    HANDLE thread = nullptr;
    if (g_thread) DuplicateHandle(GetCurrentProcess(), g_thread, GetCurrentProcess(), &thread, access, FALSE, 0);
    return thread;
}

bool ds_output_wait_idle(double seconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (!ds_output_thread_running()) return true;
        if (seconds >= 0 && (GetTickCount() - start) >= seconds * 1000) return false;
        Sleep(5);
    }
}

void ds_output_set_manual(bool manual) {
    kpl::critical_section_scope lock(g_lock);
    g_manual = manual;
}

uint32_t ds_output_pass() {
    kpl::critical_section_scope lock(g_lock);
    service_all();
    return g_devices.count();
}

uint32_t ds_output_object_count() {
    kpl::critical_section_scope lock(g_lock);
    return g_devices.count();
}

void ds_output_shutdown(DWORD wait_ms) noexcept {
    HANDLE thread = nullptr;
    {
        kpl::critical_section_scope lock(g_lock);
        g_shutdown = true;
        if (g_thread) {
            DuplicateHandle(GetCurrentProcess(), g_thread, GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0);
        }
    }
    if (thread) {
        // Bounded: a DirectSound call that never returns (a sound server gone) must not keep the process
        // from ending. Then the thread keeps its objects (it may be inside one of them) and the process's end
        // takes both.
        const DWORD waited = WaitForSingleObject(thread, wait_ms);
        CloseHandle(thread);
        if (waited != WAIT_OBJECT_0) {
            OutputDebugStringA("Output thread: still running at exit; left to the process end\n");
            return;
        }
    }
    kpl::critical_section_scope lock(g_lock);
    for (ds_device* device : g_devices) delete device;
    g_devices.clear();
    if (g_thread) {
        CloseHandle(g_thread);
        g_thread = nullptr;
    }
    g_shutdown = false;
}
