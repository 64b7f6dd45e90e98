#pragma once
// device_removal: folders held open for watching on a drive that is to be removed. A watch handle keeps a
// USB stick or another removable drive from being ejected, so each one is registered here for the system's
// device messages, and when the system asks whether its drive may go (WM_DEVICECHANGE with
// DBT_DEVICEQUERYREMOVE for the handle) every owner of a handle on the same drive closes it before the answer:
// all of them are asked at once, then waited for within one bound (k_removal_wait_ms in all), an owner's thread
// still inside a call on the dying drive then being left to end on its own. When the removal is done or
// called off (DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEQUERYREMOVEFAILED), or a drive arrives
// (DBT_DEVICEARRIVAL), the owners that closed a handle are told to open it again; a folder gone by then is
// handled as any folder that vanished. Other device messages are not looked at.
//
//     device_removal::set_window(main_window);        // main thread: the window that hears the messages
//     case WM_DEVICECHANGE: device_removal::on_device_change(wparam, lparam); ...
//
//     class watcher : public device_removal::owner { ... };
//     device_removal::opened(this, handle, path);     // any thread, once the handle is open
//     device_removal::closing(this, handle);          // any thread, just before CloseHandle
//     device_removal::forget(this);                   // before the owner goes
//
// A thread its owner may leave running (foundation/tasks/leavable_thread.h) registers with a flag the owner
// sets when it lets the thread go: from then on the registry takes no handle of that thread, and the owner
// withdraws those it took (drop_handles), so nothing registered names an owner that may go before the thread.
// The system's calls (RegisterDeviceNotificationW, UnregisterDeviceNotification) run outside the registry's lock,
// which the main thread takes for every device message.
//
// Without a window (a tool, a test without one, the time before the main window stands) handles are
// registered as soon as a window is set.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace device_removal {

// The most a removal query waits for the owners of a drive, all of them together.
constexpr uint32_t k_removal_wait_ms = 800;

class owner {
public:
    // Main thread: asks the owner's threads to let go of their handles, without waiting for them.
    virtual void removal_asked() = 0;
    // Main thread, after removal_asked: closes every handle this owner registered before it returns, waiting
    // for its threads no longer than `wait_ms`.
    virtual void close_for_removal(uint32_t wait_ms) = 0;
    // Main thread: opens again what close_for_removal closed (a folder that cannot be opened any more is
    // handled as a vanished one).
    virtual void reopen() = 0;

protected:
    ~owner() = default;
};

// Main thread. Null: no window (every registration with the system is withdrawn).
void set_window(HWND window);
// Main thread: a WM_DEVICECHANGE of the window; true when it concerned a handle registered here or a drive
// that arrived while an owner waited to reopen.
bool on_device_change(WPARAM event, LPARAM data);

// `path` is the opened folder's (a drive letter or a share; a "\\?\" prefix is allowed): the handles of one
// drive go together. False (nothing registered) when `withdrawn` points at a nonzero flag.
bool opened(owner* who, HANDLE handle, const wchar_t* path, const volatile long* withdrawn = nullptr);

// The drive part of a path, lower case: "c:" or "\\server\share"; empty when it has neither.
std::wstring drive_of(const wchar_t* path);
void closing(owner* who, HANDLE handle);
// Every registration and the waiting place of `who`; any thread.
void forget(owner* who);
// The handles of `who` count as closed from now on (those of a drive being removed keep their registration
// for its messages); the owner is still told of the drive.
void drop_handles(owner* who);

// The handles open and registered now, in the order they were opened (for tests and diagnostics).
std::vector<HANDLE> open_handles();

}  // namespace device_removal
