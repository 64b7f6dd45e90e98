/*
 * Carries out file operations on the local disk through Windows calls and offers them twice: as
 * free functions and as a file system provider whose methods mostly forward to those functions.
 * Paths are turned into their long UTF-16 form before the system call, and a failed call becomes
 * an exception built from the last error. Opening for writing, removing a file and replacing one
 * are reported to the file operation observer, and an exception from it ends the operation. Folder
 * listing exists only in the provider and hands entries to a callback one at a time.
 */
#include "foundation/fs/local_filesystem.h"

#include <windows.h>

#include <cstring>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_operation_observer.h"
#include "foundation/fs/local_path.h"
#include "foundation/fs/location_text.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/path_names.h"
#include "foundation/kpl/utf8.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/system_paths.h"
#include "foundation/win32/text_nocase.h"
#include "foundation/win32/win_string.h"

namespace {

// Joins the two 32-bit halves into one count of 100 ns units; high 1 and low 2 give 0x100000002.
uint64_t filetime_value(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Has to run directly after the failed call, since another Windows call may replace the thread's
// last error.
[[noreturn]] void throw_last_filesystem_error() { throw_win32_io_error(GetLastError()); }

// True when the name holds nothing but dots and slashes: "." and ".." match, ".git" does not.
bool is_dots_name(const wchar_t* name) {
    for (; *name; ++name)
        if (*name != L'.' && *name != L'/' && *name != L'\\') return false;
    return true;
}

}  // namespace

namespace local_filesystem {

// `out` is assigned last, so a refused mode, a failed open or a throwing observer leaves the
// caller's stream as it was.
void open(const abort_signal& abort, const char* location, file_stream_ref& out, uint32_t mode) {
    abort.check();
    DWORD access, disposition, share;
    switch (mode) {
    case open_mode_read:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        share = FILE_SHARE_READ;
        break;
    case open_mode_modify:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        share = 0;
        break;
    case open_mode_create:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        share = 0;
        break;
    default:
        throw kpl::exception_invalid_params();
    }
    kpl::array<wchar_t> path;
    local_path::to_long_path_wide(location, path);
    // A file opened to be changed in place (tag edits) is opened for synchronous requests, shared with no
    // writer: its small reads and writes then cost no event round trip each under Wine (disk_file.h).
    const DWORD flags = mode == open_mode_modify ? 0 : FILE_FLAG_OVERLAPPED;
    HANDLE file = CreateFileW(path.data(), access, share, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last_filesystem_error();
    // The observer gets the live handle with the path. `created` is set for open_mode_create even
    // when the file already existed and was emptied.
    if (mode != open_mode_read) {
        file_operation op{file_operation_kind::opened};
        op.handle = file;
        op.path = path.data();
        op.created = mode == open_mode_create;
        try {
            file_operation_report(op);
        } catch (...) {
            // No stream owns the handle yet, so without this it would leak when the observer
            // throws.
            CloseHandle(file);
            throw;
        }
    }
    // The kind of stream must match the flags chosen above: a modify handle lacks
    // FILE_FLAG_OVERLAPPED, read and create handles have it.
    if (mode == open_mode_modify)
        out = disk_file::create_synchronous_writable(file);
    else
        out = disk_file::create(file, mode != open_mode_read);
}

void open_read_synchronous(const abort_signal& abort, const char* location, file_stream_ref& out,
                           const file_stats* listed) {
    abort.check();
    kpl::array<wchar_t> path;
    local_path::to_long_path_wide(location, path);
    // Flags of 0 leave out FILE_FLAG_OVERLAPPED, so a read on this handle returns only when it is
    // done.
    HANDLE file = CreateFileW(path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last_filesystem_error();
    out = disk_file::create_synchronous(file, listed);
}

bool canonicalize(const char* location, kpl::utf8_string& out, bool true_case_only) {
    const char* path = location;
    if (std::strncmp(path, "file:///", 8) == 0)
        path += 8;
    else
        strip_file_scheme(path);
    if (std::strstr(path, "://")) return false;

    kpl::utf8_string_pow2 full;
    if (true_case_only) {
        full = path;
    } else {
        kpl::utf8_string_pow2 long_path;
        local_path::to_long_path(path, long_path);
        // The plain path is looked up only when the long form fails. If both fail, the text as
        // given still goes on to path_true_case.
        if (!local_path::full_path(long_path.c_str(), full) && !local_path::full_path(path, full)) full = path;
    }

    kpl::utf8_string_pow2 spelled;
    if (!path_true_case(full.c_str(), spelled)) return false;
    // Built aside and assigned at the end, so `out` changes only on success.
    kpl::utf8_string_pow2 result("file://");
    result << spelled;
    out.set_string(result);
    return true;
}

void remove(const char* location, const abort_signal& abort) {
    abort.check();
    kpl::array<wchar_t> path;
    local_path::to_long_path_wide(location, path);
    // The attributes choose the call below, as DeleteFileW does not remove folders and
    // RemoveDirectoryW does not remove files. A missing path ends here.
    DWORD attributes = GetFileAttributesW(path.data());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_filesystem_error();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        file_operation op{file_operation_kind::remove};
        op.path = path.data();
        // Reported before the deletion, so an observer that throws leaves the file in place.
        // Folders are not reported.
        file_operation_report(op);
    }
    BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.data()) : DeleteFileW(path.data());
    if (!ok) throw_last_filesystem_error();
}

void replace(const char* source, const char* target) {
    kpl::array<wchar_t> from, to;
    local_path::to_long_path_wide(source, from);
    local_path::to_long_path_wide(target, to);
    // `op` only points into `from` and `to`, so both arrays must outlive the report.
    file_operation op{file_operation_kind::replace};
    op.path = from.data();
    op.target = to.data();
    file_operation_report(op);
    if (!MoveFileExW(from.data(), to.data(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        throw_last_filesystem_error();
}

void create_folder(const char* location) {
    kpl::array<wchar_t> path;
    local_path::to_long_path_wide(location, path);
    // Creates one level only: a missing parent is an error, and so is a folder that already
    // exists.
    if (!CreateDirectoryW(path.data(), nullptr)) throw_last_filesystem_error();
}

void get_stats(const char* location, file_stats& out, bool& writable) {
    kpl::array<wchar_t> path;
    local_path::to_long_path_wide(location, path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Reads attributes, size and time in one call, without opening the file.
    if (!GetFileAttributesExW(path.data(), GetFileExInfoStandard, &data)) throw_last_filesystem_error();
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        out.size = 0;
    else
        out.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.timestamp = filetime_value(data.ftLastWriteTime);
    // Looks at the attribute alone; access rights can still refuse a write.
    writable = !(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
}

file_stats get_stats(const char* location) {
    file_stats stats;
    bool writable;
    get_stats(location, stats, writable);
    return stats;
}

namespace {

class local_disk_provider final : public service_static<filesystem_provider> {
public:
    bool canonicalize(const char* location, kpl::utf8_string& out) override {
        return local_filesystem::canonicalize(location, out, false);
    }

    bool owns_path(const char* location) override {
        if (std::strncmp(location, "file://", 7) == 0) return true;
        return !std::strchr(location, '/') && !std::strchr(location, '|');
    }

    bool display_path(const char* location, kpl::utf8_string& out) override {
        return file_url_to_native(location, out);
    }

    void open(file_stream_ref& out, const char* location, uint32_t mode, const abort_signal& abort) override {
        abort.check();
        local_filesystem::open(abort, location, out, mode);
    }

    void remove(const char* location, const abort_signal& abort) override {
        local_filesystem::remove(location, abort);
    }

    void move(const char* source, const char* target, const abort_signal& abort) override {
        abort.check();
        kpl::array<wchar_t> from, to;
        local_path::to_long_path_wide(source, from);
        local_path::to_long_path_wide(target, to);
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail, unlike
        // local_filesystem::replace.
        if (!MoveFileExW(from.data(), to.data(), MOVEFILE_COPY_ALLOWED)) throw_last_filesystem_error();
    }

    bool is_remote(const char*) override { return false; }

    void get_stats(const char* location, file_stats& out, bool& writable, const abort_signal& abort) override {
        abort.check();
        local_filesystem::get_stats(location, out, writable);
    }

    bool make_relative(const char* location, const char* base, kpl::utf8_string& out) override {
        const char* rest = location;
        const char* base_path = base;
        if (!strip_file_scheme(rest) || !strip_file_scheme(base_path)) return false;
        // The folder part is measured on the whole base, "file://" included, and compared against the
        // whole location, so the two prefixes line up.
        uint32_t folder_length = static_cast<uint32_t>(kpl::filename_offset(base));
        if (!utf8_starts_with_nocase(location, base, folder_length)) return false;
        // The match ignores case, and the two cases of a letter can differ in UTF-8 length, so the
        // base's byte count may not fit the location. Counting characters and converting back to
        // bytes finds the right cut.
        size_t characters = kpl::utf8_char_count(base, folder_length);
        size_t offset = kpl::utf8_offset_of_char(location, characters);
        kpl::utf8_string_pow2 result("file://");
        result << (location + offset);
        out.set_string(result);
        return true;
    }

    bool resolve_relative(const char* relative, const char* base, kpl::utf8_string& out) override {
        if (!strip_file_scheme(relative)) return false;
        kpl::utf8_string_pow2 result(base, static_cast<uint32_t>(kpl::filename_offset(base)));
        result << relative;
        out.set_string(result);
        return true;
    }

    void create_folder(const char* location, const abort_signal& abort) override {
        abort.check();
        local_filesystem::create_folder(location);
    }

    void list_folder(const char* location, folder_list_callback& callback, const abort_signal& abort) override;

    bool open_before_probe() override { return false; }
};

void local_disk_provider::list_folder(const char* location, folder_list_callback& callback,
                                      const abort_signal& abort) {
    const char* native = location;
    if (!strip_file_scheme(native)) throw ketrel_io::exception_io();
    abort.check();

    kpl::utf8_string_pow2 folder(native);
    kpl::path_add_trailing_backslash(folder);
    kpl::utf8_string_pow2 pattern(folder);
    // Windows matches "*.*" against names without a dot too, so nothing is filtered out.
    pattern << "*.*";
    kpl::array<wchar_t> wide_pattern;
    local_path::to_long_path_wide(pattern.c_str(), wide_pattern);

    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide_pattern.data(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute query below may replace the last error.
        DWORD error = GetLastError();
        kpl::array<wchar_t> wide_folder;
        local_path::to_long_path_wide(native, wide_folder);
        DWORD attributes = GetFileAttributesW(wide_folder.data());
        bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit means something only when
        // `exists` is true.
        bool is_folder = exists && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        // Nothing matched in an existing folder: it is empty (a drive's root has no "." entries).
        if (error == ERROR_FILE_NOT_FOUND && is_folder) return;
        // A file where the folder should be is no folder, whichever error the system reports for it.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY || (exists && !is_folder))
            throw ketrel_io::exception_io_not_found();
        throw_win32_io_error(error);
    }

    // Closes the search on each way out, including an exception thrown by the callback.
    struct search_closer {
        HANDLE handle;
        ~search_closer() { FindClose(handle); }
    } closer{search};

    do {
        bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // In a do-while loop `continue` jumps to the condition, so FindNextFileW still moves on to
        // the next entry.
        if (is_folder && is_dots_name(entry.cFileName)) continue;
        kpl::utf8_string_pow2 entry_location("file://");
        entry_location << folder << utf16_to_utf8_string(entry.cFileName);
        file_stats stats;
        // A folder is reported with the stats as constructed; only files get a size and time here.
        if (!is_folder) {
            stats.size = (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            stats.timestamp = filetime_value(entry.ftLastWriteTime);
        }
        // The callback may list a subfolder through this provider again, since each call has its
        // own search handle. False from it ends the listing without an error.
        if (!callback.on_entry(*this, abort, entry_location.c_str(), is_folder, stats)) break;
    } while (FindNextFileW(search, &entry));
}

service_factory_single<local_disk_provider, filesystem_provider> g_local_disk_provider;

}  // namespace

filesystem_provider& provider() { return g_local_disk_provider.instance(); }

}  // namespace local_filesystem
