// Sharing violations: a file held open without sharing by another process (or another handle) makes
// the retrying front ends wait up to their time-out and then report the violation with its text, and
// makes write_replacing fail loudly while the old content stays.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/file_writer.h"
#include "foundation/fs/local_filesystem.h"
#include "foundation/kpl/io_exceptions.h"
#include "fs_test_support.h"

using namespace fs_test;

namespace {

// These variables carry the file path and the two event names to the child process, which inherits
// a copy of this process's environment.
const wchar_t hold_path_variable[] = L"VORN_FS_HOLD_PATH";
const wchar_t hold_ready_variable[] = L"VORN_FS_HOLD_READY";
const wchar_t hold_release_variable[] = L"VORN_FS_HOLD_RELEASE";

// Gives an empty string when the variable is missing, empty or too long for the buffer; in the
// last case n is the needed size and thus not below 1024. The holder case takes an empty path as
// the sign that it has nothing to do.
std::wstring sharing_environment(const wchar_t* name) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// A second process (this test program, running only the holder case below) that opens a file without
// sharing and keeps it open until told to let go.
class holder_process {
public:
    // Creates the events, starts the child and returns only after the child has signalled that the
    // file is open. A test can therefore rely on the file being held from the line after the
    // construction.
    explicit holder_process(const std::string& path) {
        // Process id and tick count keep the event names apart from those of another test run on
        // the same machine, since named events are shared between processes.
        std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
        std::wstring ready_name = L"vorn-fs-hold-ready-" + tag;
        std::wstring release_name = L"vorn-fs-hold-release-" + tag;
        // Both events are manual-reset and start unsignalled. Once set they stay set, so it does
        // not matter whether the waiting side arrives before or after the signal. They exist
        // before the child starts, because the child opens them by name and does not create them.
        m_ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
        m_release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
        REQUIRE(m_ready);
        REQUIRE(m_release);

        // CreateProcessW below gets a null environment block, which means a copy of this process's
        // variables, so they must be set before that call.
        SetEnvironmentVariableW(hold_path_variable, widen(path).c_str());
        SetEnvironmentVariableW(hold_ready_variable, ready_name.c_str());
        SetEnvironmentVariableW(hold_release_variable, release_name.c_str());

        wchar_t program[MAX_PATH];
        REQUIRE(GetModuleFileNameW(nullptr, program, MAX_PATH) != 0);
        // The filter picks the single holder case, and --no-skip is needed because that case is
        // marked as skipped. The program path is quoted because it may contain spaces. The command
        // is a mutable string, as CreateProcessW may write into its buffer.
        std::wstring command = L"\"" + std::wstring(program) + L"\" --no-skip --no-colors -tc=\"fs holder process\"";
        // The NUL handle must be inheritable, and CreateProcessW must be told to pass handles on,
        // for the child to use it as its standard streams. This keeps the child's test report out
        // of the output of this run.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
        PROCESS_INFORMATION info = {};
        BOOL started = CreateProcessW(program, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        // The child has its own inherited handle by now, so this one can go whether or not the
        // start succeeded.
        CloseHandle(nul);
        // Clearing the path makes the holder case return at once if it also runs in this process,
        // for example under --no-skip.
        SetEnvironmentVariableW(hold_path_variable, nullptr);
        REQUIRE(started);
        CloseHandle(info.hThread);
        m_process = info.hProcess;
        // Waiting on the process as well ends the wait early if the child dies before it holds the
        // file. Index 0 is the ready event, so WAIT_OBJECT_0 means success, while a child that has
        // merely exited gives WAIT_OBJECT_0 + 1 and fails the requirement.
        HANDLE waits[2] = {m_ready, m_process};
        REQUIRE_MESSAGE(WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0,
                        "the holder process did not open the file");
    }

    // Lets go of the file and waits for the process to end; true when it ended well.
    bool release() {
        // A second call finds no process and reports success, so the destructor can call this
        // after a test has already done so.
        if (!m_process) return true;
        SetEvent(m_release);
        bool ended = WaitForSingleObject(m_process, 30000) == WAIT_OBJECT_0;
        // Starts as a failure value, so the result is false if the exit code cannot be read. A
        // process still running after 30 seconds is reported as not ended.
        DWORD code = 1;
        GetExitCodeProcess(m_process, &code);
        CloseHandle(m_process);
        m_process = nullptr;
        return ended && code == 0;
    }

    // Letting go first matters when a test leaves early: the child then closes the file instead of
    // holding it until its own 60-second limit.
    ~holder_process() {
        release();
        CloseHandle(m_ready);
        CloseHandle(m_release);
    }

private:
    HANDLE m_ready = nullptr;
    HANDLE m_release = nullptr;
    HANDLE m_process = nullptr;
};

// Unsigned subtraction stays right when the tick counter wraps between the two readings. The
// counter advances in steps of roughly 10 to 16 ms, so lower bounds checked against it need some
// slack.
double seconds_since(DWORD start) { return (GetTickCount() - start) / 1000.0; }

// Writes its text in one call and, if asked to fail, throws afterwards. The failure thus comes
// when the new file already has content, which is the case where a half-written file could reach
// the target.
class sharing_text_writer : public file_writer {
public:
    explicit sharing_text_writer(std::string text, bool fail = false) : m_text(std::move(text)), m_fail(fail) {}
    void write(file_stream& file, const abort_signal& abort) override {
        file.write(m_text.data(), m_text.size(), abort);
        if (m_fail) throw ketrel_io::exception_io_device_full();
    }

private:
    std::string m_text;
    bool m_fail;
};

// A stand-in for write_replacing's temporary file, over the real one, that records the calls it gets in
// g_calls: "write N", "flush" (the file's own flush, which puts a writable disk file's writes on the device)
// with the target's content at that moment, and "close".
std::vector<std::string> g_calls;
// Path of the target whose content each recorded flush reads; recording_opener sets it before any
// recording starts.
std::string g_target;

// Forwards the data calls to the real file and notes the order of writes, flushes and the release.
// Being reference counted, it is destroyed with its last reference, and that moment counts as the
// close.
class recording_file final : public service_counted<file_stream> {
public:
    explicit recording_file(file_stream_ref inner) : m_inner(std::move(inner)) {}
    // The body runs before m_inner is released, so "close" is noted just ahead of the real file's
    // own release.
    ~recording_file() override { g_calls.push_back("close"); }
    size_t read(void* b, size_t n, const abort_signal& a) override { return m_inner->read(b, n, a); }
    void write(const void* b, size_t n, const abort_signal& a) override {
        // The inner write goes first, so a write that throws leaves no entry.
        m_inner->write(b, n, a);
        g_calls.push_back("write " + std::to_string(n));
    }
    uint64_t get_size(const abort_signal& a) override { return m_inner->get_size(a); }
    uint64_t get_position(const abort_signal& a) override { return m_inner->get_position(a); }
    void resize(uint64_t s, const abort_signal& a) override { m_inner->resize(s, a); }
    void seek(uint64_t p, const abort_signal& a) override { m_inner->seek(p, a); }
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal& a) override { return m_inner->get_timestamp(a); }
    void flush(const abort_signal& a) override {
        // The target is read before the inner flush runs. Had the replacement already happened,
        // this entry would show the new content instead of the old.
        g_calls.push_back("flush, target \"" + read_file(g_target) + "\"");
        m_inner->flush(a);
    }
    bool is_remote() override { return false; }

private:
    file_stream_ref m_inner;
};

void open_recording(const abort_signal& abort, const char* path, file_stream_ref& out, uint32_t mode) {
    file_stream_ref inner;
    // Goes to the local file system directly, so the wrapped stream is a real disk file and the
    // flush passed on to it takes effect there.
    local_filesystem::open(abort, path, inner, mode);
    out = file_stream_ref::adopt(new recording_file(inner));
}

// write_replacing opens its temporary file through open_recording for the object's lifetime.
struct recording_opener {
    explicit recording_opener(const std::string& target) {
        g_target = target;
        g_calls.clear();
        file_writer_test_opener = &open_recording;
    }
    // The opener is a global hook, so it must be cleared even when a check ends the case early;
    // otherwise later cases would write through recording files too.
    ~recording_opener() { file_writer_test_opener = nullptr; }
};

}  // namespace

// Runs only in the holder process started above (skipped in ordinary runs).
TEST_CASE("fs holder process" * doctest::skip()) {
    std::wstring path = sharing_environment(hold_path_variable);
    if (path.empty()) return;
    // Share mode 0 makes further opens for reading, writing or deleting fail with a sharing
    // violation until this handle is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    // Each event is opened with just the right it needs: changing the state to signal ready,
    // waiting for release.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, sharing_environment(hold_ready_variable).c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, sharing_environment(hold_release_variable).c_str());
    REQUIRE(ready);
    REQUIRE(release);
    // Must come after the file is open, since the parent goes on to its checks as soon as this is
    // set.
    SetEvent(ready);
    // The limit keeps the child from holding the file forever if the parent ends without
    // signalling. The file is closed whichever way the wait ends.
    WaitForSingleObject(release, 60000);
    CloseHandle(file);
    CloseHandle(ready);
    CloseHandle(release);
}

TEST_CASE("a file held by another process: retries up to the time-out, then the sharing violation") {
    registry_built registry;
    english_io_texts texts;
    scratch_folder dir;
    const std::string native = dir / "held.dat";
    const std::string location = "file://" + native;
    write_file(native, "old content");
    holder_process holder(native);
    file_stream_ref f;

    // A time-out of 0 must fail almost at once, within 0.3 seconds. A time-out of 0.5 must really
    // be waited out, with 0.45 as the lower bound for timer steps and 3.0 as a generous upper one
    // for a busy machine.
    struct {
        uint32_t mode;
        double timeout;
        double at_least;
        double at_most;
    } cases[] = {
        {open_mode_read, 0.0, 0.0, 0.3},
        {open_mode_modify, 0.0, 0.0, 0.3},
        {open_mode_read, 0.5, 0.45, 3.0},
        {open_mode_create, 0.5, 0.45, 3.0},
    };
    for (const auto& c : cases) {
        CAPTURE(c.mode);
        CAPTURE(c.timeout);
        DWORD start = GetTickCount();
        try {
            file_system_open_retrying(f, location.c_str(), c.mode, abort_never, c.timeout);
            FAIL("the open succeeded although another process holds the file");
        } catch (const ketrel_io::exception_io_sharing_violation& e) {
            CHECK(std::string(e.what()) == "File is already in use");
        }
        double elapsed = seconds_since(start);
        CHECK(elapsed >= c.at_least);
        CHECK(elapsed <= c.at_most);
    }

    // An abort during the wait ends it with the abort, not with the violation.
    abort_after_checks abort(3);
    // The 10-second time-out is far from used up when the signal fires, so a sharing violation
    // here would mean that the abort had gone unnoticed between attempts.
    CHECK_THROWS_AS(file_system_open_retrying(f, location.c_str(), open_mode_read, abort, 10.0),
                    ketrel_io::exception_aborted);
    CHECK_THROWS_AS(file_system_remove_retrying(location.c_str(), abort_never, 0.0),
                    ketrel_io::exception_io_sharing_violation);

    // Replacing the held file is refused (the system reports denied access or a sharing violation for a
    // target in use): the failure reaches the caller, the old content stays and no ".tmp" is left.
    sharing_text_writer writer("new content");
    CHECK_THROWS_AS(file_writer::write_replacing(writer, location.c_str(), abort_never), ketrel_io::exception_io);
    CHECK_FALSE(exists(native + ".tmp"));

    // The child must be gone before the content is read, because its handle shares nothing and
    // would block reading too. The requirement also covers the checks inside the child, through
    // its exit code.
    REQUIRE(holder.release());
    CHECK(read_file(native) == "old content");
    file_system_open_retrying(f, location.c_str(), open_mode_read, abort_never, 0.0);
    // "old content" has 11 bytes, so the size confirms that the earlier create attempts did not
    // truncate the file.
    CHECK(f->get_size(abort_never) == 11);
}

namespace {

// The thread gets a pointer to this, so the object must outlive the thread, and the thread takes
// over closing the handle.
struct delayed_close {
    HANDLE file;
    DWORD delay_ms;
};

DWORD WINAPI close_after_delay(void* parameter) {
    auto* job = static_cast<delayed_close*>(parameter);
    Sleep(job->delay_ms);
    CloseHandle(job->file);
    return 0;
}

}  // namespace

TEST_CASE("a retrying open gets the file once its holder lets go within the time-out") {
    registry_built registry;
    scratch_folder dir;
    const std::string native = dir / "busy.dat";
    write_file(native, "abc");
    // Sharing is decided per handle, not per process, so a handle in this same process blocks the
    // open below just as well.
    HANDLE held = CreateFileW(widen(native).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    // The file is let go after 300 ms, well inside the 10-second time-out used below.
    delayed_close job{held, 300};
    HANDLE thread = CreateThread(nullptr, 0, &close_after_delay, &job, 0, nullptr);
    REQUIRE(thread);

    file_stream_ref f;
    // Taken after the thread has started, so part of its 300 ms may already have passed; the lower
    // bound of 0.25 allows for that.
    DWORD start = GetTickCount();
    file_system_open_retrying(f, ("file://" + native).c_str(), open_mode_modify, abort_never, 10.0);
    double elapsed = seconds_since(start);
    // The thread reads job from this stack frame, so it must have finished before the case
    // returns.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CHECK(elapsed >= 0.25);
    CHECK(elapsed < 5.0);
    CHECK(f->get_size(abort_never) == 3);
}

TEST_CASE("write_replacing replaces the target only with complete content") {
    // Unlike the cases that open through file_system_open_retrying, this one builds no registry,
    // so write_replacing has to manage without it.
    scratch_folder dir;
    const std::string native = dir / "config.dat";
    const std::string location = "file://" + native;

    SUBCASE("a new target is created, an existing one replaced") {
        sharing_text_writer first("first");
        file_writer::write_replacing(first, location.c_str(), abort_never);
        CHECK(read_file(native) == "first");
        sharing_text_writer second("second, longer");
        file_writer::write_replacing(second, native.c_str(), abort_never);
        CHECK(read_file(native) == "second, longer");
        CHECK_FALSE(exists(native + ".tmp"));
    }
    SUBCASE("the content is flushed to the device once written, before anything replaces the target") {
        write_file(native, "kept");
        recording_opener recording(native);
        sharing_text_writer writer("content");
        file_writer::write_replacing(writer, location.c_str(), abort_never);
        // One write of 7 bytes, one flush while the target still reads "kept", then the close. A
        // flush that came after the replacement would show "content", and a missing one would
        // shorten the list.
        CHECK(g_calls == std::vector<std::string>{"write 7", "flush, target \"kept\"", "close"});
        CHECK(read_file(native) == "content");
        CHECK_FALSE(exists(native + ".tmp"));
    }
    SUBCASE("a failing writer leaves the target and no temporary file") {
        write_file(native, "kept");
        // "partial" reaches the temporary file before the exception is thrown, so the checks below
        // cover cleaning up after a half-finished write.
        sharing_text_writer failing("partial", true);
        CHECK_THROWS_AS(file_writer::write_replacing(failing, location.c_str(), abort_never),
                        ketrel_io::exception_io_device_full);
        CHECK(read_file(native) == "kept");
        CHECK_FALSE(exists(native + ".tmp"));
    }
    SUBCASE("an abort before writing leaves the target") {
        write_file(native, "kept");
        sharing_text_writer writer("new");
        abort_after_checks abort(0);
        CHECK_THROWS_AS(file_writer::write_replacing(writer, location.c_str(), abort), ketrel_io::exception_aborted);
        CHECK(read_file(native) == "kept");
        CHECK_FALSE(exists(native + ".tmp"));
    }
    SUBCASE("a read-only target is refused") {
        write_file(native, "kept");
        REQUIRE(SetFileAttributesW(widen(native).c_str(), FILE_ATTRIBUTE_READONLY));
        sharing_text_writer writer("new");
        // The refusal has to be a general exception with its own text. I/O errors are caught ahead
        // of std::exception so that one is reported as the wrong kind instead of being compared by
        // its text.
        try {
            file_writer::write_replacing(writer, location.c_str(), abort_never);
            FAIL("a read-only target was replaced");
        } catch (const ketrel_io::exception_io&) {
            FAIL("the refusal must not be an I/O error kind");
        } catch (const std::exception& e) {
            CHECK(std::string(e.what()) == "file exists and is read-only");
        }
        // Windows does not delete a file marked read-only, so the mark is taken off before dir
        // goes out of scope.
        SetFileAttributesW(widen(native).c_str(), FILE_ATTRIBUTE_NORMAL);
        CHECK(read_file(native) == "kept");
        CHECK_FALSE(exists(native + ".tmp"));
    }
}

namespace {

// Writes its text, then keeps the new file open through a second handle without delete sharing, as a
// virus scanner or indexer looking at a fresh file does, until let go.
class lingering_writer : public file_writer {
public:
    void write(file_stream& file, const abort_signal& abort) override {
        file.write("new content", 11, abort);
        // Needs the stream to be the disk file itself, so this writer cannot be combined with
        // recording_opener, whose wrapper is not a disk_file.
        auto* disk = dynamic_cast<disk_file*>(&file);
        REQUIRE(disk);
        // The duplicate refers to the same open file with the same sharing, so the file stays in
        // use after write_replacing has closed its own handle.
        REQUIRE(DuplicateHandle(GetCurrentProcess(), disk->handle(), GetCurrentProcess(), &m_handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    }
    // Resetting the handle lets the test call this early and the destructor call it again without
    // closing it twice.
    void let_go() {
        if (m_handle) CloseHandle(m_handle);
        m_handle = nullptr;
    }
    ~lingering_writer() { let_go(); }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace

TEST_CASE("write_replacing gives up with the sharing violation when the new file stays in use") {
    english_io_texts texts;
    scratch_folder dir;
    const std::string native = dir / "library.dat";
    write_file(native, "old content");

    lingering_writer writer;
    DWORD start = GetTickCount();
    try {
        file_writer::write_replacing(writer, ("file://" + native).c_str(), abort_never);
        FAIL("write_replacing returned although the target was never replaced");
    } catch (const ketrel_io::exception_io_sharing_violation& e) {
        CHECK(std::string(e.what()) == "File is already in use");
    }
    // 20 attempts with 50 ms sleeps after each.
    CHECK(seconds_since(start) >= 0.95);
    CHECK(seconds_since(start) < 10.0);
    // The lingering handle is on the new file, not on library.dat, and has to be gone before the
    // second write_replacing below can succeed.
    writer.let_go();
    CHECK(read_file(native) == "old content");

    // Once nothing holds the new file, the same call replaces the target.
    sharing_text_writer plain("new content");
    file_writer::write_replacing(plain, ("file://" + native).c_str(), abort_never);
    CHECK(read_file(native) == "new content");
    CHECK_FALSE(exists(native + ".tmp"));
}
