// Providers and front ends: who owns which location, the local disk's operations, canonical forms,
// folder listings, relative forms and paths with non-ASCII characters.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/fs/folder_file_collector.h"
#include "foundation/fs/local_filesystem.h"
#include "foundation/fs/local_path.h"
#include "foundation/fs/location_text.h"
#include "foundation/fs/temp_providers.h"
#include "foundation/fs/window_thread_calls.h"
#include "foundation/services/profile_folder.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/win32/dialog.h"
#include "foundation/win32/md5_hasher.h"
#include "foundation/win32/modal_loop.h"
#include "foundation/win32/window_text.h"
#include "fs_test_support.h"
#include "tests/support/gui_support.h"

using namespace fs_test;

namespace {

// Only the bytes A to Z change, so the bytes of multi-byte UTF-8 characters pass through as they
// are. A test that needs a lower-case non-ASCII letter has to spell it itself.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Keeps its own copy of the location, so the tests can look at an entry after the listing call has
// returned.
struct listed {
    std::string location;
    bool is_folder;
    file_stats stats;
};

// Collects what a listing reports and can end it early: on_entry's answer tells the lister whether
// to go on.
class list_recorder : public folder_list_callback {
public:
    // The default is the largest size_t, a count no listing reaches, so without an argument the
    // recorder asks for every entry.
    explicit list_recorder(size_t stop_after = ~static_cast<size_t>(0)) : m_stop_after(stop_after) {}
    bool on_entry(filesystem_provider&, const abort_signal&, const char* location, bool is_folder,
                  const file_stats& stats) override {
        entries.push_back({location, is_folder, stats});
        // The entry is stored before the limit is tested, so the one that reaches the limit is
        // kept: with stop_after 1 the first call stores it, finds 1 < 1 false and ends the
        // listing.
        return entries.size() < m_stop_after;
    }
    std::vector<listed> entries;

private:
    size_t m_stop_after;
};

}  // namespace

TEST_CASE("every location has at most one owner") {
    registry_built registry;
    filesystem_provider* local = &local_filesystem::provider();
    filesystem_provider* temp_file = &temp_file_system::provider();
    filesystem_provider* temp_memory = &temp_memory_system::provider();
    struct {
        const char* location;
        // Null means that no provider takes the location.
        filesystem_provider* owner;
    } cases[] = {
        {"C:\\Music\\a.flac", local},     {"file://C:\\Music\\a.flac", local}, {"relative\\name.flac", local},
        {"\\\\server\\share\\a", local},  {"http://host/a.mp3", nullptr},      {"a|b", nullptr},
        {"C:/Music/a.flac", nullptr},     {"tempfile://", temp_file},          {"tempfile://x", nullptr},
        {"tempmem://", temp_memory},      {"tempmem://x", nullptr},
    };
    // Three front-end answers have to agree for each row: whether a provider is found, which one
    // it is, and whether the location is remote.
    for (const auto& c : cases) {
        CAPTURE(c.location);
        // A fresh reference for each row, so a provider left from the row before cannot pass for
        // this row's answer.
        filesystem_provider_ref found;
        CHECK(file_system_try_find(c.location, found) == (c.owner != nullptr));
        CHECK(found.get() == c.owner);
        // Remote means no more than having no owner here: "a|b" and "C:/Music/a.flac" count as
        // remote although neither names a network address.
        CHECK(file_system_is_remote(c.location) == (c.owner == nullptr));
    }

    file_stream_ref f;
    CHECK_THROWS_AS(file_system_find("http://host/a.mp3"), ketrel_io::exception_io_no_handler_for_path);
    CHECK_THROWS_AS(file_system_open(f, "http://host/a.mp3", open_mode_read, abort_never),
                    ketrel_io::exception_io_no_handler_for_path);
    CHECK_THROWS_AS(file_system_exists("http://host/a.mp3", abort_never), ketrel_io::exception_io_no_handler_for_path);
    // Both locations have an owner, but not the same one. A move needs one provider for both ends,
    // so this fails with the same exception as a location nobody owns.
    CHECK_THROWS_AS(file_system_move("file://C:\\a.flac", "tempfile://", abort_never),
                    ketrel_io::exception_io_no_handler_for_path);

    kpl::utf8_string_pow2 text;
    file_system_display_path("file://C:\\Music\\a.flac", text);
    CHECK(text == "C:\\Music\\a.flac");
    file_system_display_path("C:\\Music\\a.flac", text);
    CHECK(text == "C:\\Music\\a.flac");
    // A location without an owner comes back unchanged from both the display and the canonical
    // form, with no exception, unlike the open, exists and move calls above.
    file_system_display_path("http://host/a.mp3", text);
    CHECK(text == "http://host/a.mp3");
    file_system_canonical_path("http://host/a.mp3", text);
    CHECK(text == "http://host/a.mp3");
    file_system_canonical_path("tempmem://", text);
    CHECK(text == "tempmem://");
    CHECK_FALSE(local_filesystem::provider().open_before_probe());
}

TEST_CASE("local disk operations: stats, existence, folders, removal and moves") {
    registry_built registry;
    scratch_folder dir;
    const std::string file = "file://" + (dir / "a.bin");
    write_file(dir / "a.bin", "12345");

    file_stats stats;
    bool writable = false;
    file_system_get_stats(file.c_str(), stats, writable, abort_never);
    CHECK(stats.size == 5);
    CHECK(stats.timestamp != 0);
    CHECK(writable);
    CHECK(file_system_exists(file.c_str(), abort_never));
    CHECK_FALSE(file_system_exists(("file://" + (dir / "missing.bin")).c_str(), abort_never));
    // A missing parent folder also gives a plain false, not an exception.
    CHECK_FALSE(file_system_exists(("file://" + (dir / "no\\such\\path.bin")).c_str(), abort_never));

    // The read-only attribute has to turn writable off without getting in the way of reading the
    // size.
    SetFileAttributesW(widen(dir / "a.bin").c_str(), FILE_ATTRIBUTE_READONLY);
    CHECK(local_filesystem::get_stats((dir / "a.bin").c_str()).size == 5);
    file_system_get_stats(file.c_str(), stats, writable, abort_never);
    CHECK_FALSE(writable);
    // Put back to normal because DeleteFileW ordinarily fails on a read-only file, and this one is
    // removed at the end of the test.
    SetFileAttributesW(widen(dir / "a.bin").c_str(), FILE_ATTRIBUTE_NORMAL);

    const std::string sub = "file://" + (dir / "sub");
    file_system_create_folder(sub.c_str(), abort_never);
    CHECK_THROWS_AS(file_system_create_folder(sub.c_str(), abort_never), ketrel_io::exception_io_already_exists);
    file_system_get_stats(sub.c_str(), stats, writable, abort_never);
    CHECK(stats.size == 0);
    CHECK(local_path::is_folder(sub.c_str()));
    CHECK_FALSE(local_path::is_file(sub.c_str()));
    CHECK(local_path::is_file(file.c_str()));
    CHECK_FALSE(local_path::is_folder(file.c_str()));

    // Moves never replace; the front end finds the provider owning both locations.
    write_file(dir / "b.bin", "other");
    CHECK_THROWS_AS(file_system_move(file.c_str(), ("file://" + (dir / "b.bin")).c_str(), abort_never),
                    ketrel_io::exception_io_already_exists);
    // The same source is used again, so this also shows that the refused move above left a.bin
    // where it was.
    file_system_move(file.c_str(), ("file://" + (dir / "sub\\c.bin")).c_str(), abort_never);
    CHECK_FALSE(exists(dir / "a.bin"));
    CHECK(read_file(dir / "sub\\c.bin") == "12345");
    // The retrying form brings the file back to its first name, which leaves sub empty for the
    // removal steps below.
    file_system_move_retrying(("file://" + (dir / "sub\\c.bin")).c_str(), file.c_str(), abort_never);
    CHECK(read_file(dir / "a.bin") == "12345");

    // One file inside is enough to have the folder's removal refused: removing a folder does not
    // take its content along. Once d.bin is gone the same call succeeds.
    write_file(dir / "sub\\d.bin", "d");
    CHECK_THROWS_AS(file_system_remove(sub.c_str(), abort_never), ketrel_io::exception_io_directory_not_empty);
    file_system_remove(("file://" + (dir / "sub\\d.bin")).c_str(), abort_never);
    file_system_remove(sub.c_str(), abort_never);
    CHECK_FALSE(exists(dir / "sub"));
    file_system_remove(file.c_str(), abort_never);
    CHECK_FALSE(exists(dir / "a.bin"));
    CHECK_THROWS_AS(file_system_remove(file.c_str(), abort_never), ketrel_io::exception_io_not_found);
}

TEST_CASE("folder tests by path form") {
    struct {
        const char* path;
        bool folder;
    } cases[] = {
        {"file://C:\\No\\Such\\Folder\\", true},
        {"C:\\No\\Such\\Folder\\", true},
        {"C:\\No\\Such\\Folder", false},
        {"D:", true},
        {"file://q:", true},
        {"C:\\", true},
        {"C:\\windows", true},
    };
    // A trailing backslash or a bare drive such as "q:" is enough to count as a folder, even when
    // nothing is there. Without them the disk decides: "C:\No\Such\Folder" is false and
    // "C:\windows" is true, which needs Windows installed on C:.
    for (const auto& c : cases) {
        CAPTURE(c.path);
        CHECK(local_path::is_folder(c.path) == c.folder);
    }
    CHECK_FALSE(local_path::is_file("C:\\No\\Such\\File.txt"));

    struct {
        const char* location;
        const char* long_form;
    } forms[] = {
        {"file://C:\\Music\\a.flac", "\\\\?\\C:\\Music\\a.flac"},
        {"C:\\Music", "\\\\?\\C:\\Music"},
        {"\\\\server\\share\\a", "\\\\server\\share\\a"},
        {"file://\\\\?\\C:\\x", "\\\\?\\C:\\x"},
    };
    for (const auto& f : forms) {
        CAPTURE(f.location);
        kpl::utf8_string_pow2 out;
        local_path::to_long_path(f.location, out);
        CHECK(out == f.long_form);
    }
    kpl::utf8_string_pow2 out("unchanged");
    CHECK_FALSE(file_url_to_native("C:\\x", out));
    CHECK_FALSE(file_url_to_long_path("C:\\x", out));
    CHECK(out == "unchanged");
    CHECK(file_url_to_long_path("file://C:\\x", out));
    CHECK(out == "\\\\?\\C:\\x");
}

TEST_CASE("canonical forms take the stored spelling of what exists") {
    registry_built registry;
    scratch_folder dir;
    make_folder(dir / "Music");
    make_folder(dir / "Music\\Sub");
    write_file(dir / "Music\\Sub\\Track.FLAC", "x");

    kpl::utf8_string_pow2 base;
    // The expected values are built on the scratch folder's own canonical form, because the path
    // the helper gives may differ from the stored spelling. It ends in a backslash, so the tails
    // below can be appended directly.
    REQUIRE(local_filesystem::canonicalize(("file://" + dir.path()).c_str(), base, false));
    std::string stored = base.c_str();

    // The rows cover a third slash after file:, the normal prefix and bare paths. In the last row
    // only Music exists: that part takes its stored spelling, while "NoSuch\Deeper\x.flac" keeps
    // the spelling it was given.
    struct {
        std::string location;
        std::string expected_tail;
    } cases[] = {
        {"file:///" + lower_ascii(dir / "music\\sub\\track.flac"), "Music\\Sub\\Track.FLAC"},
        {"file://" + lower_ascii(dir / "MUSIC\\SUB\\TRACK.FLAC"), "Music\\Sub\\Track.FLAC"},
        {lower_ascii(dir / "music\\sub"), "Music\\Sub"},
        {lower_ascii(dir / "music\\") + "NoSuch\\Deeper\\x.flac", "Music\\NoSuch\\Deeper\\x.flac"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.location);
        kpl::utf8_string_pow2 out;
        REQUIRE(local_filesystem::canonicalize(c.location.c_str(), out, false));
        CHECK(std::string(out.c_str()) == stored + c.expected_tail);
        // The front end has to give the same text as the provider called with false.
        file_system_canonical_path(c.location.c_str(), out);
        CHECK(std::string(out.c_str()) == stored + c.expected_tail);
    }
    // The drive letter is always upper case.
    kpl::utf8_string_pow2 out;
    REQUIRE(local_filesystem::canonicalize("file://c:\\", out, true));
    CHECK(out == "file://C:\\");

    CHECK_FALSE(local_filesystem::canonicalize("http://host/a", out, false));
    CHECK_FALSE(local_filesystem::canonicalize("file://relative\\x.flac", out, true));
}

TEST_CASE("folder listings report files and folders, and only existing folders") {
    registry_built registry;
    scratch_folder dir;
    make_folder(dir / "empty");
    make_folder(dir / "tree");
    make_folder(dir / "tree\\inner");
    make_folder(dir / "tree\\inner\\deeper");
    write_file(dir / "tree\\one.txt", "1");
    write_file(dir / "tree\\two.txt", "22");
    write_file(dir / "tree\\inner\\three.txt", "333");
    write_file(dir / "tree\\inner\\deeper\\four.txt", "4444");

    list_recorder empty;
    file_system_list_folder(("file://" + (dir / "empty")).c_str(), empty, abort_never);
    CHECK(empty.entries.empty());

    list_recorder top;
    // The trailing backslash must not be doubled in the reported locations: the expected set below
    // has a single one between tree and each name.
    file_system_list_folder(("file://" + (dir / "tree\\")).c_str(), top, abort_never);
    std::set<std::string> seen;
    for (const auto& e : top.entries) {
        seen.insert(e.location);
        // A folder's entry carries no real stats, so callers must not read its size as a number of
        // bytes.
        if (e.is_folder) {
            CHECK(e.stats.size == file_size_unknown);
            CHECK(e.stats.timestamp == 0);
        } else {
            // two.txt was written with 2 bytes and one.txt with 1.
            CHECK(e.stats.size == (e.location.back() == 't' && e.location.find("two") != std::string::npos ? 2u : 1u));
            CHECK(e.stats.timestamp != 0);
        }
    }
    std::set<std::string> expected = {"file://" + (dir / "tree\\one.txt"), "file://" + (dir / "tree\\two.txt"),
                                      "file://" + (dir / "tree\\inner")};
    // Comparing sets leaves the order of the entries open. It also shows that a listing stays on
    // one level: inner is reported, three.txt inside it is not.
    CHECK(seen == expected);

    list_recorder first_only(1);
    file_system_list_folder(("file://" + (dir / "tree")).c_str(), first_only, abort_never);
    CHECK(first_only.entries.size() == 1);

    // Listing a file fails with the same exception as listing a path that does not exist.
    CHECK_THROWS_AS(file_system_list_folder(("file://" + (dir / "tree\\one.txt")).c_str(), top, abort_never),
                    ketrel_io::exception_io_not_found);
    CHECK_THROWS_AS(file_system_list_folder(("file://" + (dir / "missing")).c_str(), top, abort_never),
                    ketrel_io::exception_io_not_found);
    CHECK_THROWS_AS(local_filesystem::provider().list_folder((dir / "tree").c_str(), top, abort_never),
                    ketrel_io::exception_io);
    // The folder can be listed, so the exception can only come from the listing looking at the
    // abort signal.
    abort_after_checks set(0);
    CHECK_THROWS_AS(file_system_list_folder(("file://" + (dir / "tree")).c_str(), top, set),
                    ketrel_io::exception_aborted);

    struct {
        bool recursive;
        std::set<std::string> files;
    } walks[] = {
        {false, {"tree\\one.txt", "tree\\two.txt"}},
        {true, {"tree\\one.txt", "tree\\two.txt", "tree\\inner\\three.txt", "tree\\inner\\deeper\\four.txt"}},
    };
    for (const auto& w : walks) {
        CAPTURE(w.recursive);
        // The collector keeps files only. With recursion on it also goes down through inner and
        // deeper; with it off, inner is left out altogether.
        folder_file_collector collector(w.recursive);
        file_system_list_folder(("file://" + (dir / "tree")).c_str(), collector, abort_never);
        std::set<std::string> files;
        for (const auto& entry : collector.entries()) {
            files.insert(std::string(entry->location.c_str()).substr(7 + dir.path().size()));
            CHECK(entry->stats.size >= 1);
        }
        CHECK(files == w.files);
    }
}

TEST_CASE("relative forms against a base location") {
    filesystem_provider& local = local_filesystem::provider();
    // The base is a file, and relative forms count from the folder it is in, here C:\Music.
    const char* base = "file://C:\\Music\\list.cue";
    struct {
        const char* location;
        bool made;
        const char* relative;
    } cases[] = {
        {"file://C:\\Music\\a\\b.flac", true, "file://a\\b.flac"},
        {"file://c:\\MUSIC\\Track.flac", true, "file://Track.flac"},
        {"file://D:\\Music\\a.flac", false, ""},
        {"C:\\Music\\a.flac", false, ""},
    };
    for (const auto& c : cases) {
        CAPTURE(c.location);
        kpl::utf8_string_pow2 out;
        CHECK(local.make_relative(c.location, base, out) == c.made);
        // The text is compared only when a form was made; for the other rows the output is left
        // open.
        if (c.made) CHECK(out == c.relative);
    }
    kpl::utf8_string_pow2 out;
    CHECK(local.resolve_relative("file://a\\b.flac", base, out));
    CHECK(out == "file://C:\\Music\\a\\b.flac");
    CHECK_FALSE(local.resolve_relative("a\\b.flac", base, out));
    CHECK_FALSE(temp_file_system::provider().make_relative("tempfile://", "tempfile://", out));
}

TEST_CASE("paths with non-ASCII characters work everywhere") {
    registry_built registry;
    scratch_folder dir;
    const std::string folder = dir / "M\xC3\xBCsik \xCE\xA9mega";          // "Müsik Ωmega"
    const std::string name = "\xE2\x98\x83 sn\xC3\xB8w.flac";                // "☃ snøw.flac"
    make_folder(folder);
    write_file(folder + "\\" + name, "snow");
    const std::string location = "file://" + folder + "\\" + name;

    CHECK(file_system_exists(location.c_str(), abort_never));
    file_stream_ref f;
    file_system_open_read(f, location.c_str(), abort_never);
    // The buffer is larger than the 4 bytes of the file, so the count returned shows that the read
    // stops at the file's end.
    char buffer[8];
    CHECK(f->read(buffer, sizeof(buffer), abort_never) == 4);
    // Released before the move below, since Windows refuses to rename a file while a handle
    // without delete sharing is open on it.
    f.reset();

    list_recorder listing;
    file_system_list_folder(("file://" + folder).c_str(), listing, abort_never);
    REQUIRE(listing.entries.size() == 1);
    CHECK(listing.entries[0].location == location);

    kpl::utf8_string_pow2 canonical;
    // The omega is written in lower case by hand (CF 89 for CE A9) because lower_ascii leaves it
    // alone. The canonical form must still find the folder, so the match has to ignore case beyond
    // ASCII.
    const std::string lowered = lower_ascii(dir.path()) + "m\xC3\xBC" "sik \xCF\x89mega\\" + name;  // "müsik ωmega"
    REQUIRE(local_filesystem::canonicalize(lowered.c_str(), canonical, false));
    kpl::utf8_string_pow2 expected;
    REQUIRE(local_filesystem::canonicalize(location.c_str(), expected, false));
    CHECK(canonical == expected);
    CHECK(std::string(canonical.c_str()).find("M\xC3\xBCsik \xCE\xA9mega") != std::string::npos);

    const std::string copy = "file://" + folder + "\\" + "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F.flac";  // "копия"
    file_system_move(location.c_str(), copy.c_str(), abort_never);
    CHECK(read_file(copy.substr(7)) == "snow");
    file_system_remove(copy.c_str(), abort_never);
    CHECK_FALSE(exists(copy.substr(7)));
}

TEST_CASE("temporary rewrite names and MD5") {
    struct {
        const char* text;
        const char* digest;
    } sums[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
    };
    // One hasher serves all the rows, so a state left over from one text would spoil the next
    // digest.
    md5_hasher hasher;
    for (const auto& s : sums) {
        CAPTURE(s.text);
        hasher.add(s.text, std::strlen(s.text));
        md5_digest d = hasher.finish();  // each finish starts the next hash afresh
        // Two hex digits for each of the 16 digest bytes, and the terminator.
        char hex[33];
        kpl::format_hex_bytes(d.bytes, hex);
        CHECK(std::string(hex) == s.digest);
    }

    kpl::utf8_string_pow2 name, again, other;
    // The name stays in the target's own folder and depends only on the location: the same
    // location gives the same name each time, which is why the expected text can be written out,
    // and another location gives another name.
    temp_file_name_for(name, "file://C:\\Music\\a.flac");
    temp_file_name_for(again, "file://C:\\Music\\a.flac");
    temp_file_name_for(other, "file://C:\\Music\\b.flac");
    CHECK(name == "file://C:\\Music\\temp-C5391324BE1EAD9135FEE8D0E166C74B.tmp");
    CHECK(again == name);
    CHECK(other != name);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    CHECK(std::string(other.c_str()).rfind("file://C:\\Music\\temp-", 0) == 0);
    CHECK(current_filetime() > 0x01D0000000000000ull);  // after 2014
}

TEST_CASE("the window thread's record: a local-disk call of the main thread outside the profile, while on") {
    const struct {
        const wchar_t* path;
        const char* profile;
        bool outside;
    } paths[] = {
        {L"C:\\Music\\a.flac", "file://C:\\Profile", true},
        {L"C:\\Profile\\config.dat", "file://C:\\Profile", false},
        {L"\\\\?\\c:\\profile\\library\\x.dat", "file://C:\\Profile\\", false},
        {L"C:\\Profile", "file://C:\\Profile", false},
        {L"C:\\Profile2\\a.flac", "file://C:\\Profile", true},
        {L"\\\\?\\UNC\\server\\share\\a.flac", "file://\\\\server\\share", false},
        {L"C:\\Pro", "file://C:\\Profile", true},
        {L"C:\\Music\\a.flac", "", true},
    };
    for (const auto& p : paths) {
        const std::string shown = narrow(p.path);
        CAPTURE(shown);
        CHECK(window_thread_calls::outside_profile(p.path, p.profile) == p.outside);
    }

    // A call of the local disk is noted on the main thread while the record is on, and only then.
    scratch_folder dir;
    write_file(dir / "a.txt", "x");
    // Static because a member function of a local struct cannot use the automatic variables of the
    // function around it.
    static std::string file;
    file = dir / "a.txt";
    // Has the signature CreateThread wants, so the very same call can run on the main thread and
    // on another one. The number of lines it caused comes back as the return value or as the
    // thread's exit code.
    struct stats_call {
        static DWORD WINAPI lines(void*) {
            const unsigned long before = window_thread_calls::lines_written();
            local_filesystem::get_stats(file.c_str());
            return static_cast<DWORD>(window_thread_calls::lines_written() - before);
        }
    };
    const bool was_on = window_thread_calls::on();
    window_thread_calls::set_on(false);
    CHECK(stats_call::lines(nullptr) == 0);
    window_thread_calls::set_on(true);
    const DWORD noted = stats_call::lines(nullptr);
    // The scratch folder may itself lie inside the profile on some machines, and then the call
    // must not be noted; the expectation follows the same test that the table above checks.
    if (window_thread_calls::outside_profile(widen(file).c_str(), profile_folder::c_str()))
        CHECK(noted >= 1);
    else
        CHECK(noted == 0);
    // The record is still on here, so the zero expected below is due to the thread and not to the
    // switch.
    HANDLE other = CreateThread(nullptr, 0, &stats_call::lines, nullptr, 0, nullptr);
    REQUIRE(other != nullptr);
    WaitForSingleObject(other, INFINITE);
    // Starts at 1 so that a failed query of the exit code cannot look like the expected 0.
    DWORD on_another_thread = 1;
    GetExitCodeThread(other, &on_another_thread);
    CloseHandle(other);
    CHECK(on_another_thread == 0);
    window_thread_calls::set_on(was_on);
}

namespace {

// Processor time of the calling thread, in ms.
unsigned long long thread_processor_ms() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    // Each FILETIME is two 32-bit halves counting units of 100 ns, so 10000 units make a
    // millisecond: 400000 units of kernel and user time together give 40.
    return ((((unsigned long long)kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
            (((unsigned long long)user.dwHighDateTime) << 32 | user.dwLowDateTime)) / 10000;
}

// Uses up processor time where Sleep only lets the clock run. Time in which other threads have the
// processor does not count, so on a loaded machine this lasts longer on the clock but still spends
// the amount asked for.
void spin_processor(unsigned long long ms) {
    const unsigned long long until = thread_processor_ms() + ms;
    // Volatile keeps the compiler from removing a loop whose result nobody uses.
    volatile unsigned long sink = 0;
    while (thread_processor_ms() < until)
        for (int i = 0; i < 100000; ++i) sink = sink + i;
}

// The last handler line as the slow window's WM_USER + 6 found it.
window_thread_calls::handler_line g_line_seen;

// WM_USER + 5 holds the thread 120 ms; WM_USER + 6 notes the last handler line.
LRESULT CALLBACK slow_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // 120 ms is well over the 50 ms from which a handler gets a line. The answer 1 lets a sender
    // tell this handler from DefWindowProcW, which returns 0 for such a message.
    if (message == WM_USER + 5) {
        Sleep(120);
        return 1;
    }
    if (message == WM_USER + 6) {
        // The line is read on the window's own thread, while this second message is being handled,
        // so it is still the line of the message before.
        g_line_seen = window_thread_calls::last_handler_line();
        return 1;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Ticks times 1000 over ticks per second: 7200000 ticks at a frequency of 10 MHz are 720 ms.
double clock_ms_between(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Another thread's part while the main thread shows a modal window: once the window is there, it sends the
// slow window WM_USER + 5 and then WM_USER + 6 (so the line of the first was seen), leaves the modal window
// open 600 ms more and then closes it with its command; open_ms is the time from seeing the window to that.
struct modal_closer {
    HWND slow_window = nullptr;
    // Called again and again from the other thread until it gives a window, so it must return null
    // while there is none.
    HWND (*find)() = nullptr;
    WPARAM close_command = IDOK;
    double open_ms = 0;
    // Stays false when no window was found or the command could not be posted. The main thread
    // reads this and open_ms only after waiting for the thread to end.
    bool closed = false;

    static DWORD WINAPI run(void* data) {
        modal_closer& self = *static_cast<modal_closer*>(data);
        HWND modal = nullptr;
        // At most 6000 rounds of 10 ms, about a minute.
        for (int i = 0; i < 6000 && (modal = self.find()) == nullptr; ++i) Sleep(10);  // a hang guard
        if (modal == nullptr) return 1;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        // SendMessageW returns only when the main thread has handled the message from inside its
        // modal loop, so the 120 ms fall within the time measured here.
        SendMessageW(self.slow_window, WM_USER + 5, 0, 0);
        SendMessageW(self.slow_window, WM_USER + 6, 0, 0);
        Sleep(600);
        // Taken before the close is posted, so open_ms is never more than the time the window was
        // really open.
        QueryPerformanceCounter(&end);
        self.open_ms = clock_ms_between(start, end);
        // Posted and not sent: the window gets the command from its own message loop, and this
        // thread need not wait for the closing.
        self.closed = PostMessageW(modal, WM_COMMAND, self.close_command, 0) != FALSE;
        return 0;
    }
};

// The modal dialog of the handler below: its making is slow (WM_INITDIALOG holds the thread 80 ms), then it
// stays until a command ends it.
volatile HWND g_open_dialog = nullptr;

class slow_start_dialog : public dialog_object {
public:
    bool process_message(HWND dialog, UINT message, WPARAM wparam, LPARAM, LRESULT& result, DWORD) override {
        if (message == WM_INITDIALOG) {
            // The wait comes before the handle is published, so the other thread cannot find the
            // dialog until the slow part is over. These 80 ms therefore stay out of open_ms and
            // belong to the handler.
            Sleep(80);
            g_open_dialog = dialog;
            result = TRUE;
            return true;
        }
        if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
            // Ends the dialog's modal loop, which lets run_modal_indirect return to the handler.
            EndDialog(dialog, LOWORD(wparam));
            return true;
        }
        return false;
    }
};

// The record switched on and a message-only window of the slow procedure, both undone at the end.
struct recorded_slow_window {
    // The old state is read in the initializer list, before the body switches the record on, so
    // the destructor can restore it.
    recorded_slow_window() : was_on(window_thread_calls::on()) {
        window_thread_calls::set_on(true);
        kind.lpfnWndProc = &slow_window_procedure;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"vorn_test_slow_window";
        RegisterClassW(&kind);
        // The window belongs to the thread that builds the fixture, so messages sent from another
        // thread are handled on this one.
        window = CreateWindowW(kind.lpszClassName, L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, kind.hInstance,
                               nullptr);
    }
    ~recorded_slow_window() {
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists.
        if (window) DestroyWindow(window);
        UnregisterClassW(kind.lpszClassName, kind.hInstance);
        window_thread_calls::set_on(was_on);
    }
    // A copy would destroy the same window and unregister the same class a second time.
    recorded_slow_window(const recorded_slow_window&) = delete;
    recorded_slow_window& operator=(const recorded_slow_window&) = delete;

    const bool was_on;
    WNDCLASSW kind = {};
    HWND window = nullptr;
};

}  // namespace

TEST_CASE("the handler record pauses a handler in a modal loop and times what is sent meanwhile on its own") {
    recorded_slow_window fixture;
    const HWND window = fixture.window;
    REQUIRE(window != nullptr);
    using window_thread_calls::last_handler_line;

    // A handler that waits 150 ms on the clock is written, with its message.
    unsigned long count = last_handler_line().count;
    window_thread_calls::handler_begin(0x0104);
    Sleep(150);
    window_thread_calls::handler_end();
    CHECK(last_handler_line().count == count + 1);
    CHECK(last_handler_line().message == 0x0104);
    // 10 ms below the wait, since Sleep and the clock do not agree to the millisecond.
    CHECK(last_handler_line().took_ms >= 140);

    // The same wait inside a modal loop is not the handler's; a message sent to the thread's window during the
    // loop is a handler of its own.
    count = last_handler_line().count;
    window_thread_calls::handler_begin(0x0104);
    {
        // The block ends the scope before handler_end is called, so the handler is running again
        // when it is closed.
        modal_loop::scope loop;
        Sleep(300);
        // Sending to a window of the same thread runs its procedure at once, so the line must be
        // there when the call returns.
        CHECK(SendMessageW(window, WM_USER + 5, 0, 0) == 1);
        CHECK(last_handler_line().count == count + 1);
        CHECK(last_handler_line().message == WM_USER + 5);
        CHECK(last_handler_line().took_ms >= 110);
        // Taken again so that the check after the loop concerns the outer handler alone and not
        // the line just written.
        count = last_handler_line().count;
    }
    window_thread_calls::handler_end();
    // Only a machine's load could make the few steps outside the loop reach the line's 50 ms; never the loop's.
    if (last_handler_line().count != count) CHECK(last_handler_line().took_ms < 300);

    // The processor the handler spends before the loop and after it are counted together.
    count = last_handler_line().count;
    window_thread_calls::handler_begin(0x0202);
    // 40 ms before the loop and 40 after it: neither part reaches the 50 ms of a line or the 70
    // checked below, only their sum of about 80 does.
    spin_processor(40);
    {
        modal_loop::scope loop;
        Sleep(100);
    }
    spin_processor(40);
    window_thread_calls::handler_end();
    REQUIRE(last_handler_line().count == count + 1);
    CHECK(last_handler_line().message == 0x0202);
    CHECK(last_handler_line().processor_ms >= 70);

    // Outside a handler the scope changes nothing: a message sent then is not timed by it.
    count = last_handler_line().count;
    {
        modal_loop::scope loop;
        // The message holds the thread 120 ms, far beyond the 50 ms limit, so an unchanged count
        // means it was not timed and not merely too short.
        SendMessageW(window, WM_USER + 5, 0, 0);
    }
    CHECK(last_handler_line().count == count);

}

TEST_CASE("a handler showing a message box or a modal dialog counts its own work, not the time the window is open") {
    recorded_slow_window fixture;
    const HWND window = fixture.window;
    REQUIRE(window != nullptr);
    using window_thread_calls::last_handler_line;

    struct modal_case {
        const char* name;
        // Shows the modal window on the main thread and answers once it is closed.
        void (*show)();
        HWND (*find)();
        // The command that ends each window: the message box has only its OK button, while the
        // dialog is closed with IDCANCEL.
        WPARAM close_command;
        // What the handler holds the thread itself, on the clock, at least (beside the modal window).
        unsigned long own_ms;
    };
    // The lambdas capture nothing and so convert to plain function pointers; what show and find
    // share goes through the window's title or g_open_dialog.
    const modal_case cases[] = {
        {"a message box (the handler's 60 ms before it)",
         [] {
             Sleep(60);
             // The title is what FindWindowW looks for, together with #32770, the window class of
             // Windows dialogs, so the two texts must stay the same.
             message_box(nullptr, "Stays open while the test looks", "Vorn handler record test", MB_OK);
         },
         [] { return FindWindowW(L"#32770", L"Vorn handler record test"); }, IDOK, 60},
        {"a modal dialog (its WM_INITDIALOG's 80 ms)",
         [] {
             gui_test::dialog_template t(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 120, 60, L"Record test dialog");
             t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 65, 40, 50, 14);
             slow_start_dialog dialog;
             dialog.run_modal_indirect(nullptr, t.get());
             // Cleared so that a later search cannot take the closed dialog's handle for an open
             // window.
             g_open_dialog = nullptr;
         },
         [] { return static_cast<HWND>(g_open_dialog); }, IDCANCEL, 80},
    };
    for (const modal_case& c : cases) {
        INFO(std::string(c.name));
        modal_closer closer;
        closer.slow_window = window;
        closer.find = c.find;
        closer.close_command = c.close_command;
        // Emptied so that the line seen in the case before cannot satisfy the checks of this one.
        g_line_seen = {};
        const unsigned long count = last_handler_line().count;
        // Started before show, which blocks until this thread closes the window, and before
        // handler_begin, so that creating it does not count as the handler's work.
        HANDLE other = CreateThread(nullptr, 0, &modal_closer::run, &closer, 0, nullptr);
        REQUIRE(other != nullptr);
        window_thread_calls::handler_begin(0x0111);
        c.show();
        window_thread_calls::handler_end();
        // The thread writes into closer, so it has to be finished before the results are read and
        // before closer goes out of scope.
        WaitForSingleObject(other, INFINITE);
        CloseHandle(other);
        REQUIRE(closer.closed);
        // The message the other thread sent while the window was open was a handler of its own.
        CHECK(g_line_seen.count > count);
        CHECK(g_line_seen.message == WM_USER + 5);
        CHECK(g_line_seen.took_ms >= 110);
        // The handler's line holds its own wait and not the window's time: the window stayed open over 720 ms
        // (the slow message and the 600 ms after it) inside the handler.
        REQUIRE(last_handler_line().count > g_line_seen.count);
        CHECK(last_handler_line().message == 0x0111);
        // For the message box this asks for at least 50 ms, for the dialog at least 70.
        CHECK(last_handler_line().took_ms >= c.own_ms - 10);
        CHECK(closer.open_ms >= 700);
        // Had the modal time been counted, the line would hold the handler's own 60 or 80 ms on
        // top of the whole open time and so be longer than open_ms.
        CHECK(last_handler_line().took_ms < closer.open_ms);
    }

}
