#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fs/file_operation_observer.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/filesystem_provider.h"
#include "foundation/fs/location_text.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/thread.h"
#include "foundation/tasks/tick_timer.h"
#include "inputs/safe_rewrite.h"
#include "tests/inputs/input_test_support.h"

namespace {

const abort_signal& never = abort_never;

// The file-system front ends find their providers in the program's class table.

// A fresh folder under the system's temporary folder, removed with its files at the end.
class rewrite_scratch_folder {
public:
    // The process id keeps two test runs apart. Within one run the same path is used again, so a
    // test depends on the previous folder having been removed. GetTempPathW ends its result with a
    // backslash, hence no separator here.
    rewrite_scratch_folder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        m_path = std::wstring(base) + L"vorn-safe-rewrite-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    // Removes files directly in the folder but no subfolders, and RemoveDirectoryW takes an empty
    // folder only. A test that makes a subfolder must remove it itself. Declare the folder before
    // streams and holders: locals are destroyed in reverse order, so their handles are closed by
    // the time the files are deleted.
    ~rewrite_scratch_folder() {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                // DeleteFileW refuses a read-only file, so the attributes are cleared first.
                SetFileAttributesW((m_path + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW((m_path + L"\\" + name).c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(m_path.c_str());
    }
    std::wstring file(const wchar_t* name) const { return m_path + L"\\" + name; }
    std::string location(const wchar_t* name) const {
        return std::string("file://") + kpl::utf8_string_from_utf16(file(name).c_str()).c_str();
    }
    // Counts subfolders as well as files. A result of 1 after a rewrite means that the target is
    // there and no temporary was left beside it.
    int file_count() const {
        int n = 0;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return 0;
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") ++n;
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return n;
    }

private:
    std::wstring m_path;
};

// The handle is closed before returning, so that the sharing mode 0 used here does not stand in
// the way of the opens that follow.
void put(const std::wstring& path, const std::string& content) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr);
    CloseHandle(h);
}

FILETIME creation_time(const std::wstring& path) {
    FILETIME t = {};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    GetFileTime(h, &t, nullptr, nullptr);
    CloseHandle(h);
    return t;
}

// FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs. The two null pointers leave the
// access and write times as they are.
void set_creation_time(const std::wstring& path, const FILETIME& t) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    SetFileTime(h, &t, nullptr, nullptr);
    CloseHandle(h);
}

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Moves the stream's position: it reads from the start whatever the position was, and leaves it at
// the end.
std::string read_all(file_stream& f) {
    std::string out(size_t(f.get_size(never)), '\0');
    f.seek(0, never);
    if (!out.empty()) f.read_exact(&out[0], out.size(), never);
    return out;
}

// A file system of its own, "record://", whose files live in memory and which logs, in one list, each open,
// write, flush (a time-stamp request: what makes a disk file flush its buffers), close, removal and move, by
// the file's name ("temp" for the temporary).
std::vector<std::string> g_log;
// Content by full location, whereas the log uses short names. Streams look their entry up on every
// access and keep no copy, and operator[] makes a missing entry. Touching a stream after its file
// was removed would therefore bring back an empty file, which the checks on g_files.size() would
// show.
std::map<std::string, std::string> g_files;
bool g_deny_create = false;  // creating a file is denied, as in a folder without write access

std::string short_name(const std::string& location) {
    const std::string leaf = location.substr(location.rfind('/') + 1);
    return leaf.compare(0, 5, "temp-") == 0 ? "temp" : leaf;
}

// The constructor and destructor write the "open" and "close" entries, so a close shows up when
// the last reference to the stream is let go, not when one of several holders resets its own.
class recorded_file final : public service_counted<file_stream> {
public:
    explicit recorded_file(std::string location) : m_location(std::move(location)), m_name(short_name(m_location)) {
        g_log.push_back("open " + m_name);
    }
    ~recorded_file() override { g_log.push_back("close " + m_name); }
    size_t read(void* buffer, size_t n, const abort_signal&) override {
        const std::string& data = g_files[m_location];
        // A read past the end gives fewer bytes, down to 0. With 3 bytes of data, position 2 and n
        // = 10, got is 1.
        const size_t got = m_position < data.size() ? std::min(n, data.size() - m_position) : 0;
        std::memcpy(buffer, data.data() + m_position, got);
        m_position += got;
        return got;
    }
    void write(const void* buffer, size_t n, const abort_signal&) override {
        std::string& data = g_files[m_location];
        // Grows the data first so that replace has n bytes to overwrite; a gap left by a seek past
        // the end is filled with zero bytes. Writing "+" at position 3 of "new" grows it to 4
        // bytes and gives "new+".
        if (data.size() < m_position + n) data.resize(m_position + n);
        data.replace(m_position, n, static_cast<const char*>(buffer), n);
        m_position += n;
        g_log.push_back("write " + m_name);
    }
    uint64_t get_size(const abort_signal&) override { return g_files[m_location].size(); }
    uint64_t get_position(const abort_signal&) override { return m_position; }
    void resize(uint64_t size, const abort_signal&) override { g_files[m_location].resize(size_t(size)); }
    void seek(uint64_t position, const abort_signal&) override { m_position = size_t(position); }
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal&) override { return 1; }
    // Nothing is buffered, since write has already changed g_files; the log entry is the whole
    // effect.
    void flush(const abort_signal&) override { g_log.push_back("flush " + m_name); }
    bool is_remote() override { return false; }

private:
    // The order matters: members are initialised as declared, and m_name is computed from
    // m_location, not from the constructor's parameter, which has been moved from by then.
    std::string m_location, m_name;
    size_t m_position = 0;
};

class recording_provider final : public service_static<filesystem_provider> {
public:
    bool owns_path(const char* location) override { return std::strncmp(location, "record://", 9) == 0; }
    bool canonicalize(const char*, kpl::utf8_string&) override { return false; }
    bool display_path(const char*, kpl::utf8_string&) override { return false; }
    // Creating empties an existing file or adds a new one; other modes need the file to be there.
    // Both refusals are thrown before a recorded_file exists, and the denial also before the map
    // is touched, so a refused open leaves neither a log entry nor a file.
    void open(file_stream_ref& out, const char* location, uint32_t mode, const abort_signal&) override {
        if (mode == open_mode_create && g_deny_create) throw ketrel_io::exception_io_denied();
        if (mode == open_mode_create) g_files[location].clear();
        else if (!g_files.count(location)) throw ketrel_io::exception_io_not_found();
        out = file_stream_ref::adopt(new recorded_file(location));
    }
    void remove(const char* location, const abort_signal&) override {
        g_log.push_back("remove " + short_name(location));
        g_files.erase(location);
    }
    // Refuses to overwrite, so a replacement has to appear in the log as a remove followed by a
    // move. The check comes before the logging: a refused move leaves no entry.
    void move(const char* source, const char* target, const abort_signal&) override {
        if (g_files.count(target)) throw ketrel_io::exception_io_already_exists();
        g_log.push_back("move " + short_name(source) + " " + short_name(target));
        g_files[target] = g_files[source];
        g_files.erase(source);
    }
    bool is_remote(const char*) override { return false; }
    void get_stats(const char*, file_stats&, bool&, const abort_signal&) override {
        throw ketrel_io::exception_io_not_found();
    }
    bool make_relative(const char*, const char*, kpl::utf8_string&) override { return false; }
    bool resolve_relative(const char*, const char*, kpl::utf8_string&) override { return false; }
    void create_folder(const char*, const abort_signal&) override {}
    void list_folder(const char*, folder_list_callback&, const abort_signal&) override {}
    bool open_before_probe() override { return false; }
};

service_factory_single<recording_provider, filesystem_provider> g_recording_provider;

}  // namespace

// The point is the place of "flush temp" in the log: before "close a.mp3" and "remove a.mp3". If
// the old file went first, a crash in between could leave neither the old content nor a complete
// new one on the disk.
TEST_CASE("the new content is flushed before it replaces the target, also when another writer made it") {
    input_test::services_built();
    const char* target = "record://music/a.mp3";
    for (bool other_writer : {false, true}) {
        CAPTURE(other_writer);
        g_files.clear();
        g_files[target] = "old";
        file_stream_ref file;
        file_system_open(file, target, open_mode_modify, never);
        // Cleared once the caller's file is open, so the expected list starts with the rewrite's
        // own "open temp".
        g_log.clear();
        safe_rewrite rewrite(target);
        file_stream_ref out;
        REQUIRE(rewrite.begin(out, never));
        out->write("new", 3, never);
        // This logs no close: the expected lists have "close temp" only after a flush, because the
        // rewrite holds a reference of its own to the temporary.
        out.reset();
        std::vector<std::string> expected = {"open temp", "write temp"};
        if (other_writer) {
            // Closed for the other writer, which opens it by its path and changes it.
            rewrite.close_temporary(never);
            file_stream_ref editor;
            file_system_open(editor, rewrite.temporary_path(), open_mode_modify, never);
            // The editor's stream starts at position 0, so without the seek "+" would overwrite
            // the "n" instead of making "new+".
            editor->seek(3, never);
            editor->write("+", 1, never);
            editor.reset();
            // The first two entries come from close_temporary, the next three from the editor, and
            // the last from commit. Commit opens the temporary again so that the editor's change
            // is flushed too, by the "flush temp" added below.
            expected.insert(expected.end(), {"flush temp", "close temp", "open temp", "write temp", "close temp",
                                             "open temp"});
        }
        rewrite.commit(file, never);
        expected.insert(expected.end(), {"flush temp", "close temp", "close a.mp3", "remove a.mp3", "move temp a.mp3",
                                         "open a.mp3"});
        CHECK(g_log == expected);
        CHECK(g_files[target] == (other_writer ? "new+" : "new"));
        // One entry is left, the target: the temporary was moved, not copied.
        CHECK(g_files.size() == 1);
        file.reset();
    }
}

// safe_rewrite_whole runs begin, the callback and the commit in one call. It returns true when the
// content was replaced and false when no temporary could be made, and lets the callback's
// exception through after removing the temporary.
TEST_CASE("a whole rewrite lets go of the temporary before the commit, and removes it after any failure") {
    input_test::services_built();
    const char* target = "record://music/a.mp3";
    // What the row provokes: `written` goes through, `failed` throws from the callback after it
    // has written its bytes, and `denied` refuses the creation of the temporary, so the callback
    // is not called.
    enum outcome { written, failed, denied };
    struct row {
        const char* name;
        outcome how;
        std::vector<std::string> log;
    };
    // In the failing row there is no flush, and a.mp3 does not appear at all: the target is
    // neither closed nor touched before the new content is complete.
    const row rows[] = {
        {"written", written,
         {"open temp", "write temp", "flush temp", "close temp", "close a.mp3", "remove a.mp3", "move temp a.mp3",
          "open a.mp3"}},
        {"the write fails", failed, {"open temp", "write temp", "close temp", "remove temp"}},
        {"no temporary can be made", denied, {}},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.name));
        g_files.clear();
        g_files[target] = "old";
        file_stream_ref file;
        file_system_open(file, target, open_mode_modify, never);
        // Kept for comparison and not dereferenced. It is compared only in the rows where nothing
        // was written, as a successful commit closes this stream and opens another.
        file_stream* const old_file = file.get();
        g_log.clear();
        g_deny_create = r.how == denied;
        bool called = false;
        auto write = [&](file_stream_ref& out) {
            called = true;
            out->write("new", 3, never);
            if (r.how == failed) throw ketrel_io::exception_io_data();
        };
        if (r.how == failed) {
            CHECK_THROWS_AS(safe_rewrite_whole(file, target, write, never), ketrel_io::exception_io_data);
        } else {
            CHECK(safe_rewrite_whole(file, target, write, never) == (r.how == written));
        }
        // The flag is global and would otherwise outlast this row.
        g_deny_create = false;
        CHECK(called == (r.how != denied));
        CHECK(g_log == r.log);
        CHECK(g_files[target] == (r.how == written ? "new" : "old"));
        CHECK(g_files.size() == 1);
        REQUIRE(file);
        if (r.how != written) CHECK(file.get() == old_file);  // the caller's file is still open on the old content
        file.reset();
    }
}

// One name per target means that a later rewrite of the same file meets the same temporary again,
// instead of adding another beside it.
TEST_CASE("the temporary file sits beside the target and has one name per target") {
    input_test::services_built();
    rewrite_scratch_folder folder;
    put(folder.file(L"a.mp3"), "old");
    std::string target = folder.location(L"a.mp3");
    std::string names[2];
    for (std::string& name : names) {
        safe_rewrite rewrite(target.c_str());
        file_stream_ref out;
        REQUIRE(rewrite.begin(out, never));
        name = rewrite.temporary_path();
        // Released before cancel, so that no stream of the test's own is open on the temporary
        // when it is to be deleted.
        out.reset();
        rewrite.cancel();
    }
    CHECK(names[0] == names[1]);
    std::string folder_part = target.substr(0, target.rfind('\\') + 1);
    CHECK(names[0].compare(0, folder_part.size(), folder_part) == 0);
    std::string leaf = names[0].substr(folder_part.size());
    // "temp-" is 5 characters, then come 32 digits, then ".tmp" with 4: 41 in all.
    CHECK(leaf.size() == 5 + 32 + 4);
    CHECK(leaf.compare(0, 5, "temp-") == 0);
    CHECK(leaf.compare(leaf.size() - 4, 4, ".tmp") == 0);
    CHECK(folder.file_count() == 1);
}

TEST_CASE("commit puts the new content in place and keeps creation time and attributes") {
    input_test::services_built();
    rewrite_scratch_folder folder;
    std::wstring path = folder.file(L"b.mp3");
    put(path, "old content");
    // A fixed time in the past, which a newly created file would not get by itself. If it is still
    // there after the commit, it was carried over from the old file.
    FILETIME created = {0x12345678, 0x01C00000};
    set_creation_time(path, created);
    // Some file systems (Wine on Linux) keep no creation time of their own; then there is nothing to keep.
    const bool keeps_creation_time = same_time(creation_time(path), created);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);

    std::string target = folder.location(L"b.mp3");
    file_stream_ref file;
    file_system_open(file, target.c_str(), open_mode_modify, never);
    safe_rewrite rewrite(target.c_str());
    file_stream_ref out;
    REQUIRE(rewrite.begin(out, never));
    out->write("new", 3, never);
    out.reset();
    CHECK(read_all(*file) == "old content");  // nothing changes before the commit
    rewrite.commit(file, never);

    REQUIRE(file);
    CHECK(read_all(*file) == "new");
    // Closed before the checks below, because creation_time shares reading only and its open would
    // fail against a handle that can write.
    file.reset();
    // Tests the one bit, since the system may set others, such as the archive bit.
    CHECK((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0);
    if (keeps_creation_time) CHECK(same_time(creation_time(path), created));
    CHECK(folder.file_count() == 1);
}

TEST_CASE("cancel removes the temporary and leaves the target alone; commit without begin does nothing") {
    input_test::services_built();
    rewrite_scratch_folder folder;
    put(folder.file(L"c.mp3"), "keep");
    std::string target = folder.location(L"c.mp3");
    file_stream_ref file;
    file_system_open(file, target.c_str(), open_mode_modify, never);
    {
        safe_rewrite rewrite(target.c_str());
        file_stream_ref out;
        REQUIRE(rewrite.begin(out, never));
        out->write("partial", 7, never);
        // The target and, beside it, the temporary.
        CHECK(folder.file_count() == 2);
        out.reset();
        rewrite.cancel();
    }
    CHECK(folder.file_count() == 1);
    CHECK(read_all(*file) == "keep");

    safe_rewrite unused(target.c_str());
    // The second reference keeps the old stream alive. Without it, a commit that closed and
    // reopened the file could get a new stream at the same address, and the comparison would pass
    // by accident.
    file_stream_ref same = file;
    unused.commit(file, never);
    CHECK(file.get() == same.get());
}

namespace {

// Reads the disk directly, without the file-system layer under test. "(absent)" stands for any
// failed open, including a sharing conflict, so streams that can write and exclusive holds must be
// closed before the call.
std::string bytes_at(const std::wstring& path) {
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(absent)";
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

// Another program's hold on a file: one handle that reads and shares neither reading nor writing, kept until
// released (by the test, or by a thread of its own after a delay).
class holder final : public kpl::thread {
public:
    // Waits for the thread first, as body still uses m_handle and m_delay, and then closes a hold
    // that was taken after the thread had finished.
    ~holder() override {
        wait_and_close();
        release();
    }
    // `share`: FILE_SHARE_DELETE lets the file be moved while held (the hold then follows it to its new name).
    bool take(const wchar_t* path, DWORD share) {
        // The open fails, and the result is false, when someone has the file open in a way that
        // `share` does not allow. With a share of 0, no other handle may be reading or writing it.
        m_handle = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        return m_handle != INVALID_HANDLE_VALUE;
    }
    // The delay runs from this call, not from take. A hold taken after it has run out stays until
    // release or the destructor.
    void release_after(double seconds) {
        m_delay = seconds;
        start();
    }
    void release() {
        // The test and the thread may both get here. The exchange hands the handle to one of them
        // and the invalid value to the other, so it is closed once.
        HANDLE h = InterlockedExchangePointer(&m_handle, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    void body() override {
        Sleep(static_cast<DWORD>(m_delay * 1000));
        release();
    }
    HANDLE volatile m_handle = INVALID_HANDLE_VALUE;
    double m_delay = 0;
};

// Takes the hold at the replace of the local disk, as a program that looks at the file just then would:
// on the temporary that is about to become the target (`at_source`), or on the target itself.
class hold_at_replace final : public file_operation_observer {
public:
    // There is one observer slot for the program, and the destructor empties it without restoring
    // an earlier observer, so two of these must not overlap.
    hold_at_replace(holder& h, bool at_source) : m_holder(h), m_at_source(at_source) {
        file_operation_observer_set(this);
    }
    ~hold_at_replace() { file_operation_observer_set(nullptr); }
    void on_operation(const file_operation& op) override {
        // Takes the hold once: without m_taken, a replace tried again after the release would be
        // blocked anew. A take that failed leaves m_taken false, and the next replace tries again.
        if (op.kind != file_operation_kind::replace || m_holder.held() || m_taken) return;
        // On the temporary, FILE_SHARE_DELETE lets the move go ahead, so what meets the hold is
        // the reopening under the target's name. On the target, a share of 0 makes the replace
        // itself meet the hold.
        m_taken = m_at_source ? m_holder.take(op.path, FILE_SHARE_DELETE) : m_holder.take(op.target, 0);
    }
    bool taken() const { return m_taken; }

private:
    holder& m_holder;
    bool m_at_source;
    bool m_taken = false;
};

// Plays the user pressing Cancel while commit is waiting. The flag is held by reference and must
// outlive this object; the destructor waits for the thread, so the flag is not set after that.
class abort_later final : public kpl::thread {
public:
    abort_later(kpl::waitable_flag& flag, double seconds) : m_flag(flag), m_seconds(seconds) {}
    ~abort_later() override { wait_and_close(); }

private:
    void body() override {
        Sleep(static_cast<DWORD>(m_seconds * 1000));
        m_flag.set();
    }
    kpl::waitable_flag& m_flag;
    double m_seconds;
};

// A rewrite of the target to `content`, begun and written; commit is the caller's.
void write_temporary(safe_rewrite& rewrite, const std::string& content) {
    // Goes out of scope on return, so the caller can go on to close_temporary or commit with no
    // stream of its own left open on the temporary.
    file_stream_ref out;
    REQUIRE(rewrite.begin(out, never));
    out->write(content.data(), content.size(), never);
}

}  // namespace

TEST_CASE("a program that opens the fresh file right after the replace delays the reopening, not the write") {
    input_test::services_built();
    rewrite_scratch_folder folder;
    put(folder.file(L"r.mp3"), "old content");
    const std::string target = folder.location(L"r.mp3");
    file_stream_ref file;
    file_system_open(file, target.c_str(), open_mode_modify, never);
    safe_rewrite rewrite(target.c_str());
    write_temporary(rewrite, "new");
    holder other;
    tick_timer timer;
    {
        hold_at_replace hold(other, true);
        other.release_after(0.3);
        timer.start();
        rewrite.commit(file, never);
        // Without this check the test could pass although nobody ever held the file.
        CHECK(hold.taken());
    }
    // The bound is below the 0.3 seconds of the hold because its delay began before timer.start(),
    // and sleeps and timers are not exact.
    CHECK(timer.query_seconds() >= 0.2);  // it did wait for the other program
    REQUIRE(file);
    CHECK(read_all(*file) == "new");
    file.reset();
    CHECK(bytes_at(folder.file(L"r.mp3")) == "new");
    CHECK(folder.file_count() == 1);
}

TEST_CASE("Cancel ends the wait for a target another program holds: old content, no temporary") {
    input_test::services_built();
    rewrite_scratch_folder folder;
    put(folder.file(L"h.mp3"), "old content");
    const std::string target = folder.location(L"h.mp3");
    // The way a tag task writes: under abort_never, its Cancel given for the waits only.
    kpl::waitable_flag cancel;
    for (bool with_caller_file : {true, false}) {
        CAPTURE(with_caller_file);
        // The flag is still set from the previous pass and would end the wait at once.
        cancel.reset();
        file_stream_ref file;
        if (with_caller_file) file_system_open(file, target.c_str(), open_mode_modify, never);
        safe_rewrite rewrite(target.c_str());
        write_temporary(rewrite, "new");
        holder other;
        // Held long, though not for ever: without the abort reaching the wait the commit would end after the
        // hold and replace the file.
        std::unique_ptr<hold_at_replace> hold;
        // While the caller has the target open, an exclusive hold cannot be taken, so it has to
        // wait for the replace, when commit has closed the caller's file. With no caller's file,
        // the hold is there from the start.
        if (with_caller_file)
            hold.reset(new hold_at_replace(other, false));
        else
            REQUIRE(other.take(folder.file(L"h.mp3").c_str(), 0));
        // The three times belong together: Cancel comes at 0.3 seconds, the commit must be over
        // before 2, and the hold would last 5. A commit deaf to Cancel would wait out the hold and
        // miss the bound.
        other.release_after(5);
        abort_later press(cancel, 0.3);
        press.start();
        tick_timer timer;
        timer.start();
        {
            // Commit itself gets abort_never, so this scope is the one way for Cancel to reach it.
            abort_waits_scope waits(cancel);
            CHECK_THROWS_AS(rewrite.commit(file, abort_never), ketrel_io::exception_aborted);
        }
        CHECK(timer.query_seconds() < 2);
        hold.reset();
        rewrite.cancel();
        // Must come before bytes_at, which could not open the file against an exclusive hold and
        // would return "(absent)".
        other.release();
        CHECK(bytes_at(folder.file(L"h.mp3")) == "old content");
        CHECK(folder.file_count() == 1);
    }
}

TEST_CASE("a rewrite removes the temporaries killed rewrites left in its folder, and only those") {
    input_test::services_built();
    rewrite_scratch_folder folder;
    put(folder.file(L"a.mp3"), "a");
    put(folder.file(L"b.mp3"), "b");
    auto temporary_of = [&](const wchar_t* target) {
        kpl::utf8_string_tight name;
        temp_file_name_for(name, folder.location(target).c_str());
        // The name is cut at the first "temp-", so the folder's own path must not contain it.
        // Widening character by character is enough because the temporary's name is plain ASCII,
        // even for a target with accents.
        const std::string leaf = std::string(name.c_str()).substr(std::string(name.c_str()).find("temp-"));
        return std::wstring(leaf.begin(), leaf.end());
    };
    // Left by killed rewrites of files that are still there.
    put(folder.file(L"c.mp3"), "c");
    put(folder.file(L"d\u00e9j\u00e0 vu.flac"), "d");
    const std::vector<std::wstring> stale = {temporary_of(L"c.mp3"), temporary_of(L"d\u00e9j\u00e0 vu.flac")};
    // A replace cut off on a file system without a journal: the target is gone and its new content is only
    // in the temporary, which must stay.
    const std::vector<std::wstring> orphans = {temporary_of(L"gone.mp3"), L"temp-0123456789ABCDEF0123456789ABCDEF.tmp",
                                               L"temp-00000000000000000000000000000000.tmp"};
    // Names that only look like the program's own.
    const std::vector<std::wstring> kept = {
        L"temp-fedcba9876543210fedcba9876543210.tmp",   // lower-case digits
        L"temp-0123456789ABCDEF0123456789ABCDE.tmp",    // 31 digits
        L"temp-0123456789ABCDEF0123456789ABCDEF0.tmp",  // 33 digits
        L"temp-0123456789ABCDEF0123456789ABCDEG.tmp",   // not hex
        L"Temp-1123456789ABCDEF0123456789ABCDEF.tmp",   // another spelling
        L"xtemp-0123456789ABCDEF0123456789ABCDEF.tmp",
        L"temp-0123456789ABCDEF0123456789ABCDEF.tmp.bak"};
    for (const std::wstring& name : stale) put(folder.file(name.c_str()), "left by a kill");
    for (const std::wstring& name : orphans) put(folder.file(name.c_str()), "the only copy");
    // Windows ignores case in file names, so the lower-case name and the "Temp-" one have digits
    // of their own. If they differed from an orphan by case alone, this would overwrite the
    // orphan.
    for (const std::wstring& name : kept) put(folder.file(name.c_str()), "someone's");
    // A folder whose name fits the pattern exactly, with 32 upper-case hex digits; it must survive
    // as well.
    CreateDirectoryW(folder.file(L"temp-ABCDEF0123456789ABCDEF0123456789.tmp").c_str(), nullptr);
    // One more, of a file that is there but held open by another program: it refuses to go, which stops nothing.
    put(folder.file(L"e.mp3"), "e");
    const std::wstring held_name = temporary_of(L"e.mp3");
    put(folder.file(held_name.c_str()), "held");
    holder other;
    // Shares reading but not deletion, which is what makes the removal fail.
    REQUIRE(other.take(folder.file(held_name.c_str()).c_str(), FILE_SHARE_READ));

    // Another rewrite in the same folder is under way, its temporary closed for another writer.
    const std::string b = folder.location(L"b.mp3");
    // b.mp3 exists, so the name of its temporary looks just like those in `stale`. The rewrite of
    // a.mp3 must still leave it alone, or the commit of b.mp3 at the end would have nothing to put
    // in place.
    safe_rewrite rewrite_b(b.c_str());
    write_temporary(rewrite_b, "new b");
    rewrite_b.close_temporary(never);

    const std::string a = folder.location(L"a.mp3");
    // Passed to commit empty: this rewrite has no caller's file to close. It is reset before the
    // checks so that no open stream gets in the way of bytes_at.
    file_stream_ref file_a;
    {
        safe_rewrite rewrite_a(a.c_str());
        write_temporary(rewrite_a, "new a");
        rewrite_a.commit(file_a, never);
    }
    file_a.reset();
    CHECK(bytes_at(folder.file(L"a.mp3")) == "new a");
    for (const std::wstring& name : stale) CHECK(GetFileAttributesW(folder.file(name.c_str()).c_str()) == INVALID_FILE_ATTRIBUTES);
    for (const std::wstring& name : kept) CHECK(bytes_at(folder.file(name.c_str())) == "someone's");
    for (const std::wstring& name : orphans) CHECK(bytes_at(folder.file(name.c_str())) == "the only copy");
    CHECK(GetFileAttributesW(folder.file(L"temp-ABCDEF0123456789ABCDEF0123456789.tmp").c_str()) ==
          FILE_ATTRIBUTE_DIRECTORY);
    other.release();
    CHECK(bytes_at(folder.file(held_name.c_str())) == "held");

    // The other rewrite still has its temporary and finishes.
    file_stream_ref file_b;
    rewrite_b.commit(file_b, never);
    file_b.reset();
    CHECK(bytes_at(folder.file(L"b.mp3")) == "new b");
    // The scratch folder's destructor deletes files only, and could not remove itself with this
    // subfolder still inside.
    RemoveDirectoryW(folder.file(L"temp-ABCDEF0123456789ABCDEF0123456789.tmp").c_str());
}
