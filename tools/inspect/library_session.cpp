/*
 * Readies a profile folder, runs the library over it and finds out when the background work has
 * come to rest. open_profile goes first, as it builds the service table and loads the
 * configuration; a library_session then holds the hidden window and the running library. Work
 * queued for the main thread gets its turn in pump_messages, so a caller stays in pump_for or
 * wait_library_settled for as long as it wants reports.
 */
#include "tools/inspect/library_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/fs/config_store.h"
#include "foundation/services/profile_folder.h"
#include "foundation/services/service_registry.h"
#include "library/directory_monitor.h"
#include "library/library_manager.h"
#include "shell/hidden_window.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

// Quiet time before the library counts as settled: short when every monitor says it caught up with the disk,
// longer for monitors that cannot say.
constexpr DWORD k_settled_quiet_ms = 200;
constexpr DWORD k_quiet_ms = 1500;

std::wstring library_session_wide(const std::string& text) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, text.c_str());
    return w.c_str();
}

// The folder and its missing parents.
void make_folder(const std::string& path) {
    // The search starts at index 3, behind a root such as "C:\": for "C:\a\b" the loop makes
    // "C:\a" and the line after it the folder itself. Results are ignored because the call also
    // fails for a folder that exists; the attributes read at the end decide.
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryW(library_session_wide(path.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(library_session_wide(path).c_str(), nullptr);
    DWORD attributes = GetFileAttributesW(library_session_wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw kpl::exception_with_message(("cannot make the profile folder " + path).c_str());
}

}  // namespace

double watch_seconds_option(const inspect_arguments& args) {
    const char* text = args.option("watch");
    if (!text) return 0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // An empty value, trailing text ("5s") and NaN, which fails every comparison, are refused. The
    // upper bound keeps the callers' milliseconds within a DWORD: 86400 * 1000 = 86400000.
    if (!*text || *end || !(seconds >= 0) || seconds > 86400) inspect_bad_argument("bad --watch", text);
    return seconds;
}

std::vector<std::string> option_values(const inspect_arguments& args, const char* name) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < args.option_names.count(); ++i)
        if (args.option_names[i] == name) out.push_back(args.option_values[i].c_str());
    return out;
}

void open_profile(const std::string& profile) {
    inspect_ensure_services();
    make_folder(profile);
    profile_folder::set(("file://" + profile).c_str());
    const kpl::utf8_string_pow2 config = config_store::program_location();
    config_store::program().load(config.c_str(), true);
}

void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    main_thread_queue::drain(false);
}

void pump_for(DWORD ms) {
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps to 0 during the wait.
    while (GetTickCount() - start < ms) {
        pump_messages();
        Sleep(10);
    }
}

DWORD wait_library_settled(const library_activity& activity) {
    DWORD last_activity = GetTickCount();
    uint32_t last_read = library_manager::stats().files_read;
    for (;;) {
        pump_messages();
        const DWORD now = GetTickCount();
        bool settled = main_thread_queue::pending() == 0, all_tell = true;
        for (const auto& f : library_manager::watched()) {
            service_ptr<directory_monitor_progress> progress;
            // A folder without a monitor counts as one that cannot tell, so a single such entry
            // raises the quiet time to 1500 ms.
            const bool told = f.monitor && service_query(f.monitor, progress);
            // A folder that cannot be opened (an absent drive) is retried quietly for ever: nothing to wait for.
            if (told && !f.busy && progress->is_unreachable()) continue;
            if (f.busy || (f.monitor && !f.monitor->is_finished())) settled = false;
            if (!told)
                all_tell = false;
            else if (!progress->is_settled())
                settled = false;
        }
        const DWORD quiet = all_tell ? k_settled_quiet_ms : k_quiet_ms;
        const uint32_t read = library_manager::stats().files_read;
        if (read != last_read) {
            last_read = read;
            last_activity = now;
        }
        const DWORD reported = activity.last_activity();
        // 0 means no report yet. The signed difference puts two ticks in order even across a wrap
        // of the counter.
        if (reported && static_cast<int32_t>(reported - last_activity) > 0) last_activity = reported;
        // Each unsettled round moves the activity to now, so the quiet time starts again. If tick
        // 5000 was the last unsettled round, the wait ends at 5200 or later and answers 5000.
        if (!settled) last_activity = std::max<DWORD>(last_activity, now);
        if (settled && now - last_activity >= quiet) return last_activity;
        Sleep(10);
    }
}

event_file::event_file(const char* path) {
    if (!path) return;
    // Append access with OPEN_ALWAYS keeps what the file held before, and the sharing flags let
    // another process read it during the run.
    m_file = CreateFileW(library_session_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) inspect_bad_argument("cannot open --events", path);
}

event_file::~event_file() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

void event_file::append(const std::string& line) {
    if (m_file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(m_file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

library_session::window_scope::window_scope() { hidden_window_create(); }

// m_window is declared first and so destroyed last: the queue is drained after the library was
// unloaded and its reference released, but while the window still exists.
library_session::window_scope::~window_scope() {
    main_thread_queue::drain(true);
    hidden_window_destroy();
}

library_session::library_session(library_change_listener* listener) : m_listener(listener) {
    media_library::startup();
    service_class::get_single(m_library);
    m_library->register_listener(m_listener);
}

library_session::~library_session() {
    m_library->unregister_listener(m_listener);
    media_library::unload();
}
