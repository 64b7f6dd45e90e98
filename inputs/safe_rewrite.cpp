#include "inputs/safe_rewrite.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/local_filesystem.h"
#include "foundation/fs/location_text.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/tick_timer.h"

namespace {

constexpr double local_replace_timeout = 120.0;
constexpr double remove_target_timeout = 10.0;
constexpr double remove_temporary_timeout = 1.0;
constexpr double retry_sleep = 0.01;

// The temporaries that rewrites of this process use right now, by file name ("temp-<MD5>.tmp": the name
// stands for its folder too). A temporary of another rewrite in the folder may be closed for a while (the
// Windows Media editor writes it through a handle of its own), so that an open handle cannot protect it.
kpl::critical_section g_temporaries_lock;
std::vector<std::string> g_temporaries_in_use;

std::string leaf_of(const char* path) {
    const char* leaf = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') leaf = p + 1;
    return leaf;
}

bool in_use(const std::string& leaf) {
    for (const std::string& name : g_temporaries_in_use)
        if (kpl::stricmp_ascii(name.c_str(), leaf.c_str()) == 0) return true;
    return false;
}

void register_temporary(const char* path) {
    kpl::critical_section_scope lock(g_temporaries_lock);
    g_temporaries_in_use.push_back(leaf_of(path));
}

void unregister_temporary(const char* path) {
    const std::string leaf = leaf_of(path);
    kpl::critical_section_scope lock(g_temporaries_lock);
    for (size_t i = 0; i < g_temporaries_in_use.size(); ++i) {
        if (g_temporaries_in_use[i] == leaf) {
            g_temporaries_in_use.erase(g_temporaries_in_use.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Exactly the names temp_file_name_for makes: "temp-", 32 upper-case hex digits, ".tmp".
bool is_temporary_name(const wchar_t* name) {
    static const wchar_t prefix[] = L"temp-";
    static const wchar_t suffix[] = L".tmp";
    if (std::wcslen(name) != 5 + 32 + 4) return false;
    if (std::wcsncmp(name, prefix, 5) != 0 || std::wcscmp(name + 37, suffix) != 0) return false;
    for (int i = 5; i < 37; ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

// The temporary names of the files in `folder` (a native path ending in its separator), as the rewrites of
// those files name them.
std::vector<std::string> temporaries_of_files_in(const std::string& folder, const std::wstring& long_folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((long_folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (is_temporary_name(found.cFileName)) continue;
        kpl::utf8_string_tight name;
        temp_file_name_for(name, ("file://" + folder + kpl::utf8_string_from_utf16(found.cFileName).c_str()).c_str());
        names.push_back(leaf_of(name.c_str()));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Removes what killed rewrites left in the folder of `temporary` (a native path): every file named as
// this program names its temporaries that no rewrite of this process is using and whose target is in the
// folder. A temporary whose target is gone stays: on a file system without a journal a replace cut off
// halfway leaves the new content only there. One that another process holds open refuses to go and stays.
// Errors are ignored: the folder's debris never stops a write.
void remove_stale_temporaries(const char* temporary) {
    const std::string native(temporary);
    const size_t slash = native.find_last_of("\\/");
    if (slash == std::string::npos) return;
    const std::string folder = native.substr(0, slash + 1);
    kpl::utf8_string_tight long_folder;
    if (!file_url_to_long_path(("file://" + folder).c_str(), long_folder)) return;
    kpl::wide_array pattern;
    kpl::utf8_to_wide_array(pattern, long_folder.c_str(), long_folder.length());
    const std::wstring wide_folder(pattern.c_str());
    const std::wstring search = wide_folder + L"temp-*.tmp";
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(search.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> stale;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!is_temporary_name(found.cFileName)) continue;
        // The name is ASCII: it converts as it is.
        std::string leaf;
        for (const wchar_t* c = found.cFileName; *c; ++c) leaf += static_cast<char>(*c);
        stale.push_back(leaf);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    if (stale.empty()) return;
    const std::vector<std::string> with_target = temporaries_of_files_in(folder, wide_folder);
    for (const std::string& leaf : stale) {
        if (std::find(with_target.begin(), with_target.end(), leaf) == with_target.end()) continue;
        // Checked and removed under the lock: a rewrite that takes this name meanwhile registers it first.
        kpl::critical_section_scope lock(g_temporaries_lock);
        if (in_use(leaf)) continue;
        try {
            local_filesystem::remove((folder + leaf).c_str(), abort_never);
        } catch (...) {
        }
    }
}

class handle_holder {
public:
    explicit handle_holder(HANDLE h) : m_handle(h) {}
    ~handle_holder() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    handle_holder(const handle_holder&) = delete;
    handle_holder& operator=(const handle_holder&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

void wide_long_path(const char* location, kpl::wide_array& out) {
    kpl::utf8_string_tight path;
    file_url_to_long_path(location, path);
    kpl::utf8_to_wide_array(out, path.c_str(), path.length());
}

[[noreturn]] void throw_last_error() { throw_win32_io_error(GetLastError()); }

// One try: the temporary takes the target's creation time and attributes, then replaces it, written through.
void replace_local(const char* target_location, const char* temporary_location, const wchar_t* target,
                   const wchar_t* temporary) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    {
        handle_holder source(CreateFileW(target, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
        if (source.get() == INVALID_HANDLE_VALUE) throw_last_error();
        handle_holder copy(CreateFileW(temporary, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr));
        if (copy.get() == INVALID_HANDLE_VALUE) throw_last_error();
        FILETIME created;
        if (!GetFileTime(source.get(), &created, nullptr, nullptr)) throw_last_error();
        if (!SetFileTime(copy.get(), &created, nullptr, nullptr)) throw_last_error();
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(source.get(), &information)) throw_last_error();
        if (!SetFileAttributesW(temporary, information.dwFileAttributes)) throw_last_error();
    }
    local_filesystem::replace(temporary_location, target_location);
}

}  // namespace

safe_rewrite::safe_rewrite(const char* target) : m_target(target) {}

safe_rewrite::~safe_rewrite() {
    if (m_registered) unregister_temporary(m_temp_path.c_str());
}

void safe_rewrite::forget_temporary() {
    if (m_registered) unregister_temporary(m_temp_path.c_str());
    m_registered = false;
    m_temp_path = "";
}

bool safe_rewrite::begin(file_stream_ref& out, const abort_signal& abort) {
    if (has_temporary()) throw kpl::exception_bug_check();
    kpl::utf8_string_tight path;
    temp_file_name_for(path, m_target.c_str());
    // Registered before it exists, so that another rewrite's clean-up in this folder leaves it alone.
    register_temporary(path.c_str());
    m_temp_path = path;
    m_registered = true;
    file_stream_ref file;
    try {
        kpl::utf8_string_tight native;
        if (file_url_to_native(path.c_str(), native)) remove_stale_temporaries(native.c_str());
        file_system_open(file, path.c_str(), open_mode_create, abort);
    } catch (const ketrel_io::exception_io_denied&) {
        forget_temporary();
        return false;
    } catch (...) {
        forget_temporary();
        throw;
    }
    m_temp_file = file;
    out = file;
    return true;
}

void safe_rewrite::close_temporary(const abort_signal& abort) {
    if (!m_temp_file.get()) return;
    file_flush(*m_temp_file, abort);
    m_temp_file.reset();
}

void safe_rewrite::commit(file_stream_ref& file, const abort_signal& abort) {
    if (!has_temporary()) return;
    // The new content goes to the device before it takes the target's place: a power cut after the move must
    // not leave a target whose content was still in the system's buffers.
    if (m_temp_file.get()) {
        file_flush(*m_temp_file, abort);
    } else {
        // Closed for another writer (close_temporary), which has written it through a handle of its own.
        file_stream_ref again;
        file_system_open(again, m_temp_path.c_str(), open_mode_modify, abort);
        file_flush(*again, abort);
    }
    m_temp_file.reset();
    file.reset();

    kpl::utf8_string_tight target_native, temp_native;
    bool local = file_url_to_native(m_target.c_str(), target_native) && file_url_to_native(m_temp_path.c_str(), temp_native);
    if (local) {
        kpl::wide_array target, temporary;
        wide_long_path(m_target.c_str(), target);
        wide_long_path(m_temp_path.c_str(), temporary);
        // Another program holding the target makes this wait; until the replace nothing has changed, so the
        // user's abort ends it even for a caller that finishes its writes under abort_never.
        const abort_signal& waits = abort_for_waits(abort);
        tick_timer timer;
        timer.start();
        for (;;) {
            // Only an actual wait obeys `waits`: an abort pressed earlier still lets a free target be replaced.
            abort.check();
            try {
                replace_local(m_target.c_str(), m_temp_path.c_str(), target.c_str(), temporary.c_str());
                break;
            } catch (const ketrel_io::exception_io_sharing_violation&) {
                if (timer.query_seconds() > local_replace_timeout) throw;
            } catch (const ketrel_io::exception_io_denied&) {
                if (timer.query_seconds() > local_replace_timeout) throw;
            }
            waits.sleep(retry_sleep);
        }
    } else {
        try {
            file_system_remove_retrying(m_target.c_str(), abort, remove_target_timeout);
        } catch (...) {
            try {
                file_system_remove_retrying(m_temp_path.c_str(), abort_never, remove_temporary_timeout);
            } catch (...) {
            }
            forget_temporary();
            throw;
        }
        file_system_move_retrying(m_temp_path.c_str(), m_target.c_str(), abort);
    }
    forget_temporary();
    // The target already holds the new content: an abort now would report a change that happened as one
    // that did not, so the reopening runs to its end. A program that looks at the fresh file at once (an
    // indexer, a virus scanner, another player) is waited for; when it holds on past the time-out the write
    // still stands, and the exception says so.
    try {
        file_system_open_retrying(file, m_target.c_str(), open_mode_modify, abort_never, reopen_timeout);
    } catch (const std::exception& e) {
        throw exception_rewrite_not_reopened(e.what());
    }
}

void safe_rewrite::cancel() {
    m_temp_file.reset();
    if (m_temp_path.length() == 0) return;
    try {
        file_system_remove_retrying(m_temp_path.c_str(), abort_never, remove_temporary_timeout);
    } catch (...) {
        // The temporary may stay behind (the next rewrite in the folder removes it); the target is untouched
        // either way.
    }
    forget_temporary();
}

bool safe_rewrite_whole(file_stream_ref& file, const char* target, const std::function<void(file_stream_ref& out)>& write,
                        const abort_signal& abort) {
    safe_rewrite rewrite(target);
    file_stream_ref out;
    bool begun = false;
    try {
        begun = rewrite.begin(out, abort);
        if (!begun) return false;
        write(out);
        out.reset();
        rewrite.commit(file, abort);
    } catch (...) {
        out.reset();
        if (begun) rewrite.cancel();
        throw;
    }
    return true;
}
