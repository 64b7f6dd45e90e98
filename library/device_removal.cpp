// Watch handles and the system's device messages (library/device_removal.h).
#include "library/device_removal.h"

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cwctype>

#include "foundation/kpl/critical_section.h"

namespace device_removal {

namespace {

struct entry {
    owner* who;
    HANDLE handle;        // as registered (the value is kept after it is closed, for the messages about it)
    bool open;
    HDEVNOTIFY notify;    // null without a window, or when the system would not register it
    bool removing;        // closed (or being closed) because its drive is to go
    std::wstring drive;   // drive_of the folder's path; empty: the entry goes alone
};

// Registrations taken out of the registry, withdrawn from the system once its lock is released (declared
// before the lock's scope, so that it ends after it).
struct unregister_after {
    std::vector<HDEVNOTIFY> notifies;
    void take(entry& e) {
        if (e.notify != nullptr) notifies.push_back(e.notify);
        e.notify = nullptr;
    }
    ~unregister_after() {
        for (HDEVNOTIFY n : notifies) UnregisterDeviceNotification(n);
    }
};

struct state_type {
    kpl::critical_section lock;
    HWND window = nullptr;
    std::vector<entry> entries;
    std::vector<owner*> waiting;  // closed for a removal, not reopened yet
};

// Never destroyed: watcher threads may still register or close a handle while the process ends.
state_type& state() {
    static state_type* s = new state_type;
    return *s;
}

HDEVNOTIFY register_handle(HWND window, HANDLE handle) {
    if (window == nullptr || handle == nullptr) return nullptr;
    DEV_BROADCAST_HANDLE filter = {};
    filter.dbch_size = sizeof(filter);
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = handle;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// The entry stands for the handle of a message: its registration when both have one, else its handle.
bool matches(const entry& e, const DEV_BROADCAST_HANDLE& message) {
    if (e.notify != nullptr && message.dbch_hdevnotify != nullptr) return e.notify == message.dbch_hdevnotify;
    return e.handle == message.dbch_handle;
}

void add_unique(std::vector<owner*>& list, owner* who) {
    if (std::find(list.begin(), list.end(), who) == list.end()) list.push_back(who);
}

// Reopens the owners waiting for it (all of them when `only` is empty); each one leaves the waiting list first,
// so that an owner that closes again meanwhile is handled as a new removal.
void reopen_waiting(const std::vector<owner*>* only) {
    state_type& s = state();
    std::vector<owner*> now;
    {
        kpl::critical_section_scope lock(s.lock);
        for (owner* who : s.waiting)
            if (only == nullptr || std::find(only->begin(), only->end(), who) != only->end()) now.push_back(who);
    }
    for (owner* who : now) {
        {
            unregister_after later;
            kpl::critical_section_scope lock(s.lock);
            // An owner reopened earlier in this loop may have made another one go away.
            auto at = std::find(s.waiting.begin(), s.waiting.end(), who);
            if (at == s.waiting.end()) continue;
            s.waiting.erase(at);
            for (auto e = s.entries.begin(); e != s.entries.end();) {
                if (e->who == who && e->removing && !e->open) {
                    later.take(*e);
                    e = s.entries.erase(e);
                } else {
                    ++e;
                }
            }
        }
        who->reopen();
    }
}

// The owners of the entries `select` takes that match `message` or share a drive with one that does.
template <class Select>
std::vector<owner*> owners_of_drives(state_type& s, const DEV_BROADCAST_HANDLE& message, Select select) {
    std::vector<const entry*> matched;
    for (const entry& e : s.entries)
        if (matches(e, message) && select(e)) matched.push_back(&e);
    std::vector<owner*> owners;
    for (const entry& e : s.entries) {
        bool same = false;
        for (const entry* m : matched) same = same || &e == m || (!m->drive.empty() && e.drive == m->drive);
        if (same && select(e)) add_unique(owners, e.who);
    }
    return owners;
}

}  // namespace

std::wstring drive_of(const wchar_t* path) {
    std::wstring p(path ? path : L"");
    if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0) p = L"\\\\" + p.substr(8);
    else if (p.compare(0, 4, L"\\\\?\\") == 0) p = p.substr(4);
    std::wstring out;
    if (p.size() >= 2 && p[1] == L':') {
        out = p.substr(0, 2);
    } else if (p.compare(0, 2, L"\\\\") == 0) {
        // \\server\share: up to the separator after the share's name.
        const size_t server_end = p.find(L'\\', 2);
        if (server_end == std::wstring::npos || server_end == 2 || server_end + 1 >= p.size()) return std::wstring();
        out = p.substr(0, p.find(L'\\', server_end + 1));
    }
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

void set_window(HWND window) {
    state_type& s = state();
    unregister_after later;
    kpl::critical_section_scope lock(s.lock);
    for (auto e = s.entries.begin(); e != s.entries.end();) {
        later.take(*e);
        if (!e->open) {
            e = s.entries.erase(e);
            continue;
        }
        e->notify = register_handle(window, e->handle);
        ++e;
    }
    s.window = window;
}

bool on_device_change(WPARAM event, LPARAM data) {
    state_type& s = state();
    if (event == DBT_DEVICEARRIVAL) {
        {
            kpl::critical_section_scope lock(s.lock);
            if (s.waiting.empty()) return false;
        }
        reopen_waiting(nullptr);
        return true;
    }
    if (event != DBT_DEVICEQUERYREMOVE && event != DBT_DEVICEQUERYREMOVEFAILED && event != DBT_DEVICEREMOVECOMPLETE)
        return false;
    const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_HANDLE ||
        header->dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid))
        return false;
    const DEV_BROADCAST_HANDLE& message = *reinterpret_cast<const DEV_BROADCAST_HANDLE*>(data);
    std::vector<owner*> owners;
    bool known = false;
    {
        kpl::critical_section_scope lock(s.lock);
        for (const entry& e : s.entries) known = known || matches(e, message);
        if (event == DBT_DEVICEQUERYREMOVE) {
            owners = owners_of_drives(s, message, [](const entry& e) { return e.open; });
            for (entry& e : s.entries)
                if (e.open && std::find(owners.begin(), owners.end(), e.who) != owners.end()) e.removing = true;
        } else {
            owners = owners_of_drives(s, message, [](const entry& e) { return e.removing; });
        }
    }
    if (owners.empty()) return known;
    if (event == DBT_DEVICEQUERYREMOVE) {
        // The handles are closed before the answer goes back: the drive may go once every holder let go. Every
        // owner is asked first, then each is waited for with what is left of one bound.
        {
            kpl::critical_section_scope lock(s.lock);
            for (owner* who : owners) add_unique(s.waiting, who);
        }
        for (owner* who : owners) who->removal_asked();
        const DWORD asked = GetTickCount();
        for (owner* who : owners) {
            const DWORD spent = GetTickCount() - asked;
            who->close_for_removal(spent >= k_removal_wait_ms ? 0 : k_removal_wait_ms - spent);
        }
        return true;
    }
    reopen_waiting(&owners);
    return true;
}

bool opened(owner* who, HANDLE handle, const wchar_t* path, const volatile long* withdrawn) {
    state_type& s = state();
    HWND window;
    std::wstring drive = drive_of(path);
    {
        kpl::critical_section_scope lock(s.lock);
        if (withdrawn != nullptr && InterlockedCompareExchange(const_cast<volatile LONG*>(withdrawn), 0, 0) != 0)
            return false;
        s.entries.push_back({who, handle, true, nullptr, false, std::move(drive)});
        window = s.window;
    }
    // The system may take a while to answer: the lock, which the main thread takes for every device message,
    // is not held meanwhile. Until the registration is attached a message is matched by the handle.
    HDEVNOTIFY notify = register_handle(window, handle);
    if (notify == nullptr) return true;
    {
        kpl::critical_section_scope lock(s.lock);
        for (entry& e : s.entries) {
            if (e.who != who || e.handle != handle || e.notify != nullptr || (!e.open && !e.removing)) continue;
            if (s.window == window) {
                e.notify = notify;
                return true;
            }
            break;
        }
    }
    // Closed, forgotten or given another window meanwhile: withdrawn with the lock released, as every other
    // withdrawal (the main thread takes it for each device message).
    UnregisterDeviceNotification(notify);
    return true;
}

void closing(owner* who, HANDLE handle) {
    state_type& s = state();
    unregister_after later;
    kpl::critical_section_scope lock(s.lock);
    for (auto e = s.entries.begin(); e != s.entries.end(); ++e) {
        if (e->who != who || e->handle != handle || !e->open) continue;
        if (e->removing) {
            // The registration stays until the removal is done or called off: those messages come through it.
            e->open = false;
        } else {
            later.take(*e);
            s.entries.erase(e);
        }
        return;
    }
}

void forget(owner* who) {
    state_type& s = state();
    unregister_after later;
    kpl::critical_section_scope lock(s.lock);
    for (auto e = s.entries.begin(); e != s.entries.end();) {
        if (e->who == who) {
            later.take(*e);
            e = s.entries.erase(e);
        } else {
            ++e;
        }
    }
    s.waiting.erase(std::remove(s.waiting.begin(), s.waiting.end(), who), s.waiting.end());
}

void drop_handles(owner* who) {
    state_type& s = state();
    unregister_after later;
    kpl::critical_section_scope lock(s.lock);
    for (auto e = s.entries.begin(); e != s.entries.end();) {
        if (e->who != who || !e->open) {
            ++e;
        } else if (e->removing) {
            e->open = false;
            ++e;
        } else {
            later.take(*e);
            e = s.entries.erase(e);
        }
    }
}

std::vector<HANDLE> open_handles() {
    state_type& s = state();
    kpl::critical_section_scope lock(s.lock);
    std::vector<HANDLE> out;
    for (const entry& e : s.entries)
        if (e.open) out.push_back(e.handle);
    return out;
}

}  // namespace device_removal
