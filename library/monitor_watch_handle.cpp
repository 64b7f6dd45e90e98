// The directory monitor's watch: the folder's handle, the change requests on it and their wait (with the
// probe that notices a folder gone meanwhile, also one deleted while the handle held it), and the handle's
// close for its drive's removal.
#include <windows.h>

#include <cstring>

#include "foundation/fs/local_path.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/win32/win_string.h"
#include "library/device_removal.h"
#include "library/directory_monitor_parts.h"
#include "library/folder_presence.h"

using namespace directory_monitor_parts;

namespace {

constexpr uint32_t watch_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;  // 0x11F
constexpr DWORD notification_buffer_size = 65536;
constexpr uint32_t probe_interval_ms = 5000;

// An outstanding change request, cancelled when the loop is left.
class request_scope {
public:
    explicit request_scope(HANDLE directory) : m_directory(directory) {
        m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_event) exception_win32::throw_last_error();
    }
    ~request_scope() {
        if (m_outstanding) {
            CancelIo(m_directory);
            DWORD bytes = 0;
            GetOverlappedResult(m_directory, &overlapped, &bytes, TRUE);
        }
        CloseHandle(m_event);
    }
    request_scope(const request_scope&) = delete;
    request_scope& operator=(const request_scope&) = delete;

    OVERLAPPED overlapped = {};
    HANDLE m_directory;
    HANDLE m_event;
    bool m_outstanding = false;
};

}  // namespace

namespace directory_monitor_parts {

// Out of the watch loop: the folder is to be looked at without the watch handle on it.
class monitor::let_go {};

// device_removal::owner: the folder's drive is to go, the watch handle with it; afterwards the thread
// starts again (a folder not there by then is tried again quietly, as any folder that cannot be opened).
// Asked first, with every other owner on the drive, then closed: a thread still inside a slow call (a long
// read of a file on that drive) is not waited for beyond a moment: the handle is closed under it, and a thread that opens it again meanwhile closes it as it ends.
void monitor::removal_asked() {
    InterlockedExchange(&m_closed_for_removal, 1);
    m_abort.set();
}

void monitor::close_for_removal(uint32_t wait_ms) {
    InterlockedExchange(&m_closed_for_removal, 1);
    stop_within(wait_ms);
    close_directory();
    log("watch handle closed for the removal of its drive");
}

void monitor::reopen() {
    InterlockedExchange(&m_closed_for_removal, 0);
    stop();
    start();
}

namespace {

// The watched folder's path as the system takes it.
kpl::utf8_string_pow2 root_path(const char* root) {
    if (std::strncmp(root, "file://", 7) != 0) throw ketrel_io::exception_io_no_handler_for_path();
    kpl::utf8_string_pow2 path;
    local_path::to_long_path(root, path);
    return path;
}

}  // namespace

void monitor::open_directory() {
    if (m_directory != INVALID_HANDLE_VALUE) return;
    const kpl::utf8_string_pow2 path = root_path(m_root.c_str());
    HANDLE h = CreateFileW(win_string_param(path.c_str()).get(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) exception_win32::throw_last_error();
    m_registered = true;
    try {
        device_removal::opened(this, h, win_string_param(path.c_str()).get());
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    m_directory = h;
}

// Any thread: the main thread closes it for a drive's removal while a left thread may still hold it.
void monitor::close_directory() {
    HANDLE h = InterlockedExchangePointer(&m_directory, INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return;
    device_removal::closing(this, h);
    CloseHandle(h);
}

// The folder gone (not found, or its deletion pending) fails the attempt as a folder that cannot be opened:
// retried quietly, its tracks kept.
void monitor::throw_if_gone() {
    uint32_t error = 0;
    if (folder_presence::is_gone(win_string_param(root_path(m_root.c_str()).c_str()).get(), error))
        throw exception_win32(error, "the folder is gone (deleted, moved or its drive removed)");
}

// The watch loop, and the look without the handle the loop may ask for: a folder still there is watched again
// with a new handle, read whole for what changed while none watched it.
void monitor::watch_and_look() {
    bool rescan = !(m_flags & directory_monitor_skip_rescan);
    for (;;) {
        try {
            watch_loop(rescan);
            return;
        } catch (const let_go&) {
        }
        close_directory();
        throw_if_gone();
        rescan = true;
    }
}

// Every probe of a watched folder that holds nothing: a folder deleted while the watch handle held it waits
// for that handle, and under Wine opens, lists empty and sends no change meanwhile (folder_presence.h).
void monitor::look_at_empty_root() {
    const size_t length = std::strlen(m_root.c_str());
    if (length && m_root.c_str()[length - 1] == '\\') return;  // a drive's root is never deleted
    {
        const folder_snapshot::directory_node& root = m_snapshot.root();
        if (!root.files.empty() || !root.folders.empty() || root.failed) return;
    }
    throw_if_gone();
    throw let_go();
}

void monitor::watch_loop(bool rescan) {
    open_directory();
    if (!m_buffer) m_buffer.reset(new DWORD[notification_buffer_size / sizeof(DWORD)]);
    request_scope request(m_directory);
    forget_old_name();  // a new handle: records of the old one are gone
    uint32_t last_activity = m_environment.now_ms();
    m_last_pass = last_activity - pass_interval_ms;
    bool first = true;
    for (;;) {
        if (const uint32_t code = m_environment.watch_failure()) throw exception_win32(code);
        request.overlapped = OVERLAPPED();
        request.overlapped.hEvent = request.m_event;
        if (!ReadDirectoryChangesW(m_directory, m_buffer.get(), notification_buffer_size, TRUE, watch_filter,
                                   nullptr, &request.overlapped, nullptr))
            exception_win32::throw_last_error();
        request.m_outstanding = true;
        if (first) {
            first = false;
            if (rescan) {
                full_rescan();
                // The files the rescan found due are read now, not after the first wait for changes.
                pending_pass();
                report_idle();
                last_activity = m_environment.now_ms();
            }
        }
        for (;;) {
            HANDLE waits[2] = {request.m_event, m_abort.get_event()};
            const DWORD r = WaitForMultipleObjects(2, waits, FALSE, 250);
            if (r == WAIT_OBJECT_0 + 1 || m_abort.is_set()) throw ketrel_io::exception_aborted();
            if (r == WAIT_OBJECT_0) break;
            if (r != WAIT_TIMEOUT) exception_win32::throw_last_error();
            if (m_environment.now_ms() - last_activity > probe_interval_ms) {
                BY_HANDLE_FILE_INFORMATION info;
                if (!GetFileInformationByHandle(m_directory, &info)) exception_win32::throw_last_error();
                last_activity = m_environment.now_ms();
                look_at_empty_root();
            }
            pending_pass();
            report_idle();
        }
        last_activity = m_environment.now_ms();
        DWORD bytes = 0;
        bool overflow = false;
        if (!GetOverlappedResult(m_directory, &request.overlapped, &bytes, FALSE)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NOTIFY_ENUM_DIR) throw exception_win32(error);
            overflow = true;
        }
        request.m_outstanding = false;
        if (m_environment.take_overflow()) overflow = true;
        if (!overflow && bytes) bytes = m_environment.edit_records(m_buffer.get(), bytes, notification_buffer_size);
        if (bytes == 0) overflow = true;
        if (overflow)
            full_rescan();
        else
            apply_records(bytes);
        pending_pass();
        report_idle();
    }
}

}  // namespace directory_monitor_parts
