// The folder snapshot over real folders: rescans, reading queued files and their failure classes, path
// operations, listings that fail, the stored state both ways, intact and damaged, and files read ahead
// on worker threads.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/fs/memory_file.h"
#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/folder_snapshot.h"
#include "tests/library/snapshot_fixtures.h"
#include "tests/support/le_bytes.h"

using namespace snapshot_fixtures;
using directory_node = folder_snapshot::directory_node;

namespace {

// These attribute words stand for what a listing or a change notification reports. The tests hand
// them straight to add_path, modify_path and rename_path, and combine them with | where a file or
// folder turns hidden.
constexpr uint32_t attr_file = FILE_ATTRIBUTE_ARCHIVE;
constexpr uint32_t attr_dir = FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t attr_hidden = FILE_ATTRIBUTE_HIDDEN;

// Returns a pointer into the snapshot's own tree, or nullptr when a folder on the way or the file
// itself is not held. The pointer is good while that entry stays in the tree, so the tests look a
// file up again after each operation instead of keeping it.
const folder_snapshot::file_node* find_file(const folder_snapshot& s, const std::string& path) {
    const directory_node* dir = &s.root();
    std::string rest = path;
    // Takes one folder name off the front per round. For "sub\b.wav" the slash is at 3, so "sub"
    // is looked up and "b.wav" is left as the file name; a path without a backslash goes straight
    // to the root's files.
    for (size_t slash; (slash = rest.find('\\')) != std::string::npos; rest.erase(0, slash + 1)) {
        auto it = dir->folders.find(rest.substr(0, slash));
        if (it == dir->folders.end()) return nullptr;
        dir = it->second.get();
    }
    auto it = dir->files.find(rest);
    return it == dir->files.end() ? nullptr : &it->second;
}

const directory_node* find_folder(const folder_snapshot& s, const std::string& path) {
    const directory_node* dir = &s.root();
    // The added backslash ends the last name too, so the loop handles all of them alike: "x\y"
    // becomes "x\y\", steps into x and then y, and leaves nothing over. An empty path looks for a
    // folder with an empty name; it does not give the root.
    std::string rest = path + "\\";
    for (size_t slash; (slash = rest.find('\\')) != std::string::npos; rest.erase(0, slash + 1)) {
        auto it = dir->folders.find(rest.substr(0, slash));
        if (it == dir->folders.end()) return nullptr;
        dir = it->second.get();
    }
    return dir;
}

// Keeps the order in which the tree holds its files, which is what the tests on name order
// compare.
std::vector<std::string> file_names(const directory_node& dir) {
    std::vector<std::string> out;
    for (auto& f : dir.files) out.push_back(f.first);
    return out;
}

// Reads every queued path once, as a pending pass would.
void refresh_queued(folder_snapshot& s, recording_host& host, snapshot_batch& batch) {
    // The queue is copied and emptied before the loop, so whatever a refresh might queue again
    // cannot disturb the iteration and is left in host.queued for the caller to check.
    const auto queued = host.queued;
    host.queued.clear();
    // A false answer means "try again later", so this helper suits only files that can be settled
    // now. Malformed, unsupported and vanished files count as settled and answer true as well.
    for (auto& q : queued) CHECK(s.refresh_file(batch, q.first.c_str()));
    host.flush(batch);
}

// The bytes are copied out because the sink ends with this function. Saving the same tree twice
// must give equal vectors, which the round trip tests rely on.
std::vector<uint8_t> save_bytes(folder_snapshot& s) {
    memory_sink sink;
    s.save(sink, abort_never);
    return std::vector<uint8_t>(sink.data(), sink.data() + sink.size());
}

file_stream_ref stream_of(const std::vector<uint8_t>& bytes) {
    file_stream_ref f = memory_file::create();
    // An empty vector may have a null data pointer, so nothing is written for it. The stream then
    // stays empty, which is one of the damaged cases below.
    if (!bytes.empty()) f->write(bytes.data(), bytes.size(), abort_never);
    // Writing leaves the position at the end; without going back to 0 the load would find nothing
    // to read.
    f->seek(0, abort_never);
    return f;
}

// The stored state around tree records: GUIDs in their memory form.
struct blob : stored_bytes<blob> {
    // The first three parts are stored as little-endian numbers and the last eight bytes as they
    // are. 0xA5CA0AD0 becomes D0 0A CA A5 and 0xEA5D becomes 5D EA, the same bytes the round trip
    // test spells out in chunk_start.
    blob& guid(uint32_t d1, uint16_t d2, uint16_t d3, std::vector<uint8_t> d4) {
        u32(d1);
        le_bytes::put16(b, d2);
        le_bytes::put16(b, d3);
        return raw(d4);
    }
    blob& chunk_id() { return guid(0xA5CA0AD0, 0xEA5D, 0x4E04, {0xAA, 0x2C, 0xDD, 0x0A, 0x45, 0x02, 0x36, 0x6E}); }
    // This id stands alone at the end of a state, with no length and no content after it.
    blob& end_id() { return guid(0x9BEA8494, 0x6045, 0x4945, {0x9A, 0xBC, 0x0B, 0x38, 0xAE, 0xC3, 0x91, 0x6A}); }
    // A snapshot chunk around a tree record.
    blob& chunk(const blob& tree) {
        chunk_id();
        // The length counts the tree's bytes alone, not the 16 of the id or its own 4. Together
        // with the 16 of the terminator that makes 36 bytes around a tree.
        u32(static_cast<uint32_t>(tree.b.size()));
        return raw(tree.b);
    }
};

}  // namespace

TEST_CASE("snapshot: a rescan queues new files, reads each once, and reads only changed files again") {
    temp_tree tree("snap-rescan");
    tree.wav("a.wav");
    tree.folder("sub");
    tree.wav("sub\\b.wav");
    tree.text("notes.txt", "not music");
    tree.text("bad.wav", "RIFF-but-not-really");
    tree.wav(".dot.wav");
    // Whether a name with a leading dot counts as hidden depends on the system the test runs on,
    // so the attribute is asked for and the expectations below follow the answer.
    const bool dot_hidden = (GetFileAttributesW(wide(tree.native(".dot.wav")).c_str()) & attr_hidden) != 0;

    // New files whose listing shows them left alone for the quiet delay are due at once; one written later
    // than that (here a stamp an hour ahead, as another machine's clock may give) waits the delay as a file
    // a change notification names.
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    // A FILETIME counts steps of 100 nanoseconds in two 32-bit halves. The high half is widened
    // before the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t now = uint64_t(now_time.dwHighDateTime) << 32 | now_time.dwLowDateTime;
    // 3600 seconds of 10,000,000 steps are 36,000,000,000, more than 32 bits hold, hence the ull
    // on the first factor.
    const uint64_t hour = 3600ull * 10000000;
    for (const char* old : {"a.wav", "sub\\b.wav", "notes.txt"}) tree.set_stamp(old, now - hour);
    for (const char* fresh : {"bad.wav", ".dot.wav"}) tree.set_stamp(fresh, now + hour);

    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    // The number beside each path is the delay in milliseconds it was queued with: 0 for the three
    // files stamped an hour ago, 250 for those stamped an hour ahead.
    std::map<std::string, uint32_t> expected = {{"a.wav", 0}, {"sub\\b.wav", 0}, {"notes.txt", 0}, {"bad.wav", 250}};
    if (!dot_hidden) expected[".dot.wav"] = 250;
    CHECK(host.queued == expected);

    refresh_queued(snapshot, host, batch);
    std::set<std::string> tracks = {"a.wav#0", "sub\\b.wav#0"};
    if (!dot_hidden) tracks.insert(".dot.wav#0");
    CHECK(host.added == tracks);
    CHECK(host.removed.empty());
    // bad.wav and notes.txt are refreshed as well but give no info, so the count is 2, or 3 where
    // the dot file is visible, not the number of files queued.
    CHECK(batch.infos_read() == tracks.size());
    // Malformed and unsupported files keep their time stamp, so that rescans leave them alone.
    CHECK(find_file(snapshot, "bad.wav")->stamp == tree.stamp("bad.wav"));
    CHECK(find_file(snapshot, "notes.txt")->stamp == tree.stamp("notes.txt"));
    CHECK(find_file(snapshot, "bad.wav")->tracks.count() == 0);
    // A hidden file still has its entry in the tree; it merely has no tracks and was not queued.
    if (dot_hidden) CHECK(find_file(snapshot, ".dot.wav")->tracks.count() == 0);

    SUBCASE("nothing changed: nothing is queued") {
        host.clear_reports();
        snapshot.rescan(batch);
        CHECK(host.queued.empty());
        // No file was offered to the callback either: equal time stamps settle the matter from the
        // listing alone, without opening anything.
        CHECK(host.asked.empty());
    }
    SUBCASE("a changed time stamp queues the file at once; its handle stays, its info is read again") {
        // One second in FILETIME steps, enough to differ from the stored stamp whatever the file
        // system rounds to.
        tree.set_stamp("a.wav", tree.stamp("a.wav") + 10000000);
        tree.text("bad.wav", "RIFF-still-not-really");
        // Rewriting the file gave it a stamp of about now, and this sets it two seconds ahead of
        // that. It is still queued with delay 0 below, since the tree already holds the file; the
        // quiet delay seen above was for new ones.
        tree.set_stamp("bad.wav", tree.stamp("bad.wav") + 20000000);
        host.clear_reports();
        snapshot.rescan(batch);
        CHECK(host.queued == std::map<std::string, uint32_t>{{"a.wav", 0}, {"bad.wav", 0}});
        const uint32_t before = batch.infos_read();
        refresh_queued(snapshot, host, batch);
        // Two files are refreshed but the count grows by one: a.wav gives its info, bad.wav fails
        // again.
        CHECK(batch.infos_read() == before + 1);
        // The track of a.wav was reported earlier and its handle is kept, so new info for it
        // counts neither as added nor as removed.
        CHECK(host.added.empty());
        CHECK(host.removed.empty());
        CHECK(find_file(snapshot, "a.wav")->stamp == tree.stamp("a.wav"));
    }
    SUBCASE("a deleted file and folder leave with their tracks") {
        tree.remove_file("sub\\b.wav");
        // RemoveDirectoryW takes only empty folders, so sub\b.wav has to be deleted first.
        RemoveDirectoryW(wide(tree.native("sub")).c_str());
        tree.remove_file("a.wav");
        host.clear_reports();
        snapshot.rescan(batch);
        // Nothing is refreshed here. The listing alone shows that the entries are gone, and the
        // flush passes on the removals gathered in the batch, the file inside the deleted folder
        // included.
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"a.wav#0", "sub\\b.wav#0"});
        CHECK(find_folder(snapshot, "sub") == nullptr);
    }
}

TEST_CASE("snapshot: failures while reading a file") {
    temp_tree tree("snap-read");
    tree.wav("a.wav");
    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    refresh_queued(snapshot, host, batch);
    REQUIRE(host.added == std::set<std::string>{"a.wav#0"});
    // Kept from the successful read, so that the subcases can tell an untouched stamp from one
    // that was reset to 0.
    const uint64_t stamp = find_file(snapshot, "a.wav")->stamp;
    host.clear_reports();

    SUBCASE("locked by another program: try later, nothing changes") {
        // Share mode 0 makes every other attempt to open the file fail until the handle is closed,
        // as with a program that is still writing it.
        HANDLE lock = CreateFileW(wide(tree.native("a.wav")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        REQUIRE(lock != INVALID_HANDLE_VALUE);
        // Here false asks the caller to come back later. The entry keeps its track and stamp, so a
        // file that is busy for a moment does not drop out of the library.
        CHECK_FALSE(snapshot.refresh_file(batch, "a.wav"));
        CloseHandle(lock);
        host.flush(batch);
        CHECK(host.removed.empty());
        CHECK(find_file(snapshot, "a.wav")->tracks.count() == 1);
        CHECK(find_file(snapshot, "a.wav")->stamp == stamp);
    }
    SUBCASE("refused by the callback: no tracks, the time stamp kept") {
        host.refuse.insert(tree.location("a.wav"));
        CHECK(snapshot.refresh_file(batch, "a.wav"));
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"a.wav#0"});
        // The kept stamp matches the disk, so later rescans do not offer the refused file again
        // until it changes.
        CHECK(find_file(snapshot, "a.wav")->stamp == stamp);
    }
    SUBCASE("gone before it was read: no tracks, time stamp 0 so that it is read again") {
        tree.remove_file("a.wav");
        CHECK(snapshot.refresh_file(batch, "a.wav"));
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"a.wav#0"});
        // A stamp of 0 matches no real listing, so a file that reappears under this name is queued
        // by the next rescan.
        CHECK(find_file(snapshot, "a.wav")->stamp == 0);
    }
    SUBCASE("a path the snapshot does not hold is done") {
        // True means that nothing is left to do. With false, a queued path whose entry has since
        // been removed would be tried again and again.
        CHECK(snapshot.refresh_file(batch, "nothing.wav"));
        CHECK(snapshot.refresh_file(batch, "no\\such\\dir.wav"));
    }
}

TEST_CASE("snapshot: files read one after another each get their own info, also after one that failed") {
    // Reading keeps its info stores from file to file: a file's info must never carry what the file read
    // before it left there, whether that one was read, malformed or gone.
    temp_tree tree("snap-own-info");
    struct row {
        const char* name;
        uint32_t frames;  // 0: not a WAV the input takes
    };
    // The lengths differ from one another, so info left over from a neighbour would show. Files
    // are refreshed in path order: 2 fails after 1 was read, 3 is read after that failure, 4
    // follows a good file, and 6 follows the failure of 5.
    const row rows[] = {{"1.wav", 8000}, {"2.wav", 0}, {"3.wav", 16000}, {"4.wav", 800}, {"5.wav", 0}, {"6.wav", 4000}};
    for (const row& r : rows) {
        if (r.frames)
            tree.wav(r.name, r.frames);
        else
            tree.text(r.name, "RIFF-but-not-really");
    }
    tree.wav("gone.wav", 24000);
    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    // The entry was made by the rescan, so the refresh finds it in the tree but no file on disk.
    // It sorts last, after 6.wav.
    tree.remove_file("gone.wav");  // between the listing and the reading
    refresh_queued(snapshot, host, batch);
    host.flush(batch);
    CHECK(host.added == std::set<std::string>{"1.wav#0", "3.wav#0", "4.wav#0", "6.wav#0"});
    CHECK(find_file(snapshot, "gone.wav")->stamp == 0);
    for (const row& r : rows) {
        CAPTURE(r.name);
        const folder_snapshot::file_node* file = find_file(snapshot, r.name);
        REQUIRE(file != nullptr);
        REQUIRE(file->tracks.count() == (r.frames ? 1u : 0u));
        // The files have 8000 frames a second: 8000 frames give 1 second, 16000 give 2, 800 give
        // 0.1 and 4000 give 0.5.
        if (r.frames) CHECK(track_handle::get_length(*file->tracks[0]) == doctest::Approx(r.frames / 8000.0));
    }
}

TEST_CASE("snapshot: names are ordered by their bytes, letter case counts") {
    // No folder is needed behind this location. add_path works on the tree and the queue alone,
    // and nothing here rescans or reads.
    recording_host host("file://Q:\\nowhere");
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    for (const char* name : {"b.wav", "a.wav", "A.wav", "_x.wav", "\xC3\xA9.wav", "B.wav"})
        snapshot.add_path(batch, name, attr_file);
    // The first bytes are 41, 42, 5F, 61, 62 and C3 in hex. Bytes must compare as unsigned: as
    // signed values C3 would be negative and its name would come first.
    CHECK(file_names(snapshot.root()) ==
          std::vector<std::string>{"A.wav", "B.wav", "_x.wav", "a.wav", "b.wav", "\xC3\xA9.wav"});
    // Six entries also show that "a.wav" and "A.wav" did not fall together, neither in the tree
    // nor in the queue.
    CHECK(host.queued.size() == 6);
    CHECK(host.queued.count("A.wav") == 1);
    CHECK(host.queued.count("a.wav") == 1);
}

TEST_CASE("snapshot: path operations") {
    temp_tree tree("snap-paths");
    tree.folder("x");
    tree.folder("x\\y");
    tree.wav("x\\y\\f.wav");
    tree.wav("x\\g.wav");
    tree.wav("top.wav");
    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    refresh_queued(snapshot, host, batch);
    REQUIRE(host.added.size() == 3);
    // doctest runs the whole test case again for each subcase, so each starts from a fresh tree
    // and snapshot, and with the reports of the first scan cleared away.
    host.clear_reports();

    SUBCASE("adding creates missing folders on the way and queues the file for 250 ms") {
        // No such file exists on disk. add_path takes the caller's word for it, and a missing file
        // would come to light when it is read.
        snapshot.add_path(batch, "new\\deeper\\n.wav", attr_file);
        CHECK(host.queued == std::map<std::string, uint32_t>{{"new\\deeper\\n.wav", 250}});
        REQUIRE(find_folder(snapshot, "new\\deeper") != nullptr);
        // Folders made on the way have had no listing or notification of their own, so their
        // attributes are still unknown and stand at 0.
        CHECK(find_folder(snapshot, "new")->attributes == 0);
    }
    SUBCASE("removing a folder reports every track under it") {
        // The files are still on disk; the path alone decides what is dropped, and the whole
        // subtree goes in one call.
        snapshot.remove_path(batch, "x");
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"x\\y\\f.wav#0", "x\\g.wav#0"});
        CHECK(find_folder(snapshot, "x") == nullptr);
    }
    SUBCASE("renaming a file: the old name's tracks go at once, the new name is read after 250 ms") {
        // The disk changes first, as it would before a notification arrives, so that the refresh
        // further down finds the file under its new name.
        tree.move("x\\g.wav", "x\\h.wav");
        snapshot.rename_path(batch, "x\\g.wav", "x\\h.wav", attr_file);
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"x\\g.wav#0"});
        CHECK(host.queued == std::map<std::string, uint32_t>{{"x\\h.wav", 250}});
        refresh_queued(snapshot, host, batch);
        CHECK(host.added == std::set<std::string>{"x\\h.wav#0"});
    }
    SUBCASE("renames across folders, or of a leaf into a deeper path, are broken invariants") {
        // A rename covers a new name within one folder. Here the folder changes from x to z, and
        // in the next line from the root to x; both are treated as errors of the caller, not as
        // input to be tolerated.
        CHECK_THROWS_AS(snapshot.rename_path(batch, "x\\g.wav", "z\\g.wav", attr_file), kpl::exception_bug_check);
        CHECK_THROWS_AS(snapshot.rename_path(batch, "top.wav", "x\\top.wav", attr_file), kpl::exception_bug_check);
    }
    SUBCASE("a file that gets the hidden attribute loses its tracks; clearing it reads it again") {
        snapshot.modify_path(batch, "top.wav", attr_file | attr_hidden);
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"top.wav#0"});
        // Hiding also withdraws the path from the queue; otherwise a read that was still pending
        // could bring the tracks back.
        CHECK(host.unqueued == std::vector<std::string>{"top.wav"});
        // The 0 makes sure the file counts as changed once it is visible again, although its stamp
        // on disk never moved.
        CHECK(find_file(snapshot, "top.wav")->stamp == 0);
        snapshot.modify_path(batch, "top.wav", attr_file);
        CHECK(host.queued == std::map<std::string, uint32_t>{{"top.wav", 250}});
    }
    SUBCASE("a folder that becomes hidden loses its subtree; changes inside it are ignored") {
        snapshot.modify_path(batch, "x", attr_dir | attr_hidden);
        host.flush(batch);
        CHECK(host.removed == std::set<std::string>{"x\\y\\f.wav#0", "x\\g.wav#0"});
        // The parent is hidden, so neither a new file nor a change to a subfolder may queue
        // anything or make an entry.
        snapshot.add_path(batch, "x\\new.wav", attr_file);
        snapshot.modify_path(batch, "x\\y", attr_dir);
        CHECK(host.queued.empty());
        CHECK(find_file(snapshot, "x\\new.wav") == nullptr);
    }
    SUBCASE("changes to unknown paths are ignored") {
        // Unlike add_path, modify_path does not queue a path the tree does not hold, and
        // remove_path reports nothing for one.
        snapshot.modify_path(batch, "unknown.wav", attr_file);
        snapshot.modify_path(batch, "nodir", attr_dir);
        snapshot.remove_path(batch, "no\\such.wav");
        host.flush(batch);
        CHECK(host.queued.empty());
        CHECK(host.removed.empty());
    }
    SUBCASE("stored attributes") {
        // One variable serves all calls. After x\y has set the folder bit, the call for x\g.wav
        // must clear it, which shows that the value is replaced and not merged.
        uint32_t a = 0;
        CHECK(snapshot.stored_attributes("x\\y", a));
        CHECK((a & attr_dir) != 0);
        CHECK(snapshot.stored_attributes("x\\g.wav", a));
        CHECK((a & attr_dir) == 0);
        CHECK_FALSE(snapshot.stored_attributes("x\\none.wav", a));
        CHECK_FALSE(snapshot.stored_attributes("none\\g.wav", a));
    }
}

TEST_CASE("snapshot: a listing that fails keeps what it did not list until a listing succeeds") {
    temp_tree tree("snap-listing");
    tree.folder("sub");
    tree.wav("sub\\a.wav");
    tree.wav("sub\\b.wav");
    tree.folder("sub\\inner");
    tree.wav("sub\\inner\\c.wav");
    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    refresh_queued(snapshot, host, batch);
    REQUIRE(host.added.size() == 3);

    // sub holds three entries: two files and a folder. A listing that breaks off after 0, 1 or 2
    // of them leaves at least one out, whatever the order, and what was left out must not be taken
    // for deleted.
    for (uint32_t listed : {0u, 1u, 2u}) {
        CAPTURE(listed);
        host.clear_reports();
        host.fail_listing[tree.location("sub")] = listed;
        snapshot.rescan(batch);
        host.flush(batch);
        CHECK(host.removed.empty());
        // The mark tells later operations that the folder's contents are not fully known; it is
        // cleared by the listing that succeeds at the end.
        CHECK(find_folder(snapshot, "sub")->failed);
        CHECK(find_file(snapshot, "sub\\b.wav") != nullptr);
        CHECK(find_file(snapshot, "sub\\inner\\c.wav") != nullptr);
    }

    // Gone meanwhile, but the listing still fails: kept.
    tree.remove_file("sub\\b.wav");
    host.clear_reports();
    snapshot.rescan(batch);
    host.flush(batch);
    CHECK(host.removed.empty());

    // The next change notification for the failed folder lists it again; now it works.
    host.fail_listing.clear();
    // The count before the call proves below that the notification really led to a new listing,
    // and that the result does not come from what was known already.
    const uint32_t listings = host.listings;
    snapshot.modify_path(batch, "sub", attr_dir);
    host.flush(batch);
    CHECK(host.listings > listings);
    // Only now does a complete listing lack b.wav, so its removal is reported, while a.wav and
    // inner stay.
    CHECK(host.removed == std::set<std::string>{"sub\\b.wav#0"});
    CHECK_FALSE(find_folder(snapshot, "sub")->failed);
}

TEST_CASE("snapshot: the stored state round trip") {
    temp_tree tree("snap-state");
    tree.wav("B.wav");
    tree.wav("a.wav");
    tree.folder("d");
    tree.wav("d\\c.wav");
    tree.text("d\\junk.txt", "x");
    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    {
        snapshot_batch batch(host, true);
        snapshot.rescan(batch);
        refresh_queued(snapshot, host, batch);
    }
    const std::vector<uint8_t> saved = save_bytes(snapshot);
    // Guards the arithmetic below: with fewer bytes, size() - 36 would wrap around to a huge
    // number.
    REQUIRE(saved.size() > 36);
    const uint8_t chunk_start[] = {0xD0, 0x0A, 0xCA, 0xA5, 0x5D, 0xEA, 0x04, 0x4E,
                                   0xAA, 0x2C, 0xDD, 0x0A, 0x45, 0x02, 0x36, 0x6E};
    const uint8_t end_id[] = {0x94, 0x84, 0xEA, 0x9B, 0x45, 0x60, 0x45, 0x49,
                              0x9A, 0xBC, 0x0B, 0x38, 0xAE, 0xC3, 0x91, 0x6A};
    CHECK(std::memcmp(saved.data(), chunk_start, 16) == 0);
    CHECK(std::memcmp(saved.data() + saved.size() - 16, end_id, 16) == 0);
    // Four little-endian bytes after the 16 of the id. The last one is cast before the shift,
    // since a byte of 0x80 or more moved up by 24 does not fit in an int.
    const uint32_t length = saved[16] | saved[17] << 8 | saved[18] << 16 | uint32_t(saved[19]) << 24;
    // Equality means that the state is one snapshot chunk followed directly by the terminator: 16
    // + 4 before the tree and 16 after it.
    CHECK(length == saved.size() - 36);

    // A host of its own, so that its queue and reports come from loading alone and not from the
    // scan that made the state.
    recording_host again(tree.location());
    folder_snapshot loaded(again);
    snapshot_batch batch(again, true);
    library_track_array tracks;
    file_stream_ref stream = stream_of(saved);
    loaded.load(batch, *stream, tracks);
    std::set<std::string> names;
    for (uint32_t i = 0; i < tracks.count(); ++i) names.insert(track_name(*tracks.get_item(i), tree.location()));
    CHECK(names == std::set<std::string>{"B.wav#0", "a.wav#0", "d\\c.wav#0"});
    CHECK(again.queued.empty());  // every stored track came with its record
    CHECK(file_names(loaded.root()) == std::vector<std::string>{"B.wav", "a.wav"});
    // A file without tracks is stored with its stamp too; if it were not, each start would read
    // d\junk.txt again.
    CHECK(find_file(loaded, "d\\junk.txt")->stamp == tree.stamp("d\\junk.txt"));
    CHECK(save_bytes(loaded) == saved);

    // A rescan of the loaded state reads nothing.
    loaded.rescan(batch);
    CHECK(again.queued.empty());
}

TEST_CASE("snapshot: stored states, made by hand") {
    recording_host host("file://Q:\\nowhere");
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    library_track_array tracks;
    auto load = [&](const blob& b) {
        // Emptied first, so that the counts checked below belong to this load.
        list_remove_all(tracks);
        file_stream_ref stream = stream_of(b.b);
        snapshot.load(batch, *stream, tracks);
    };
    // A tree with one file of two subsongs, stored without records.
    blob one_file;
    // In order: 1 file, its name, its time stamp, 2 tracks, then subsong and has-record flag for
    // each (1 and 0, 2 and 0), and last the number of subfolders, 0. Each folder is laid out like
    // this, its subfolders following as a name and the same layout again.
    one_file.u32(1).name("f.wav").u64(1234).u32(2).u32(1).u32(0).u32(2).u32(0).u32(0);

    SUBCASE("the terminator alone: an empty snapshot") {
        load(blob().end_id());
        CHECK(tracks.count() == 0);
        CHECK(snapshot.root().files.empty());
        CHECK(snapshot.root().folders.empty());
    }
    SUBCASE("a track without a record and without info elsewhere is read at once") {
        load(blob().chunk(one_file).end_id());
        CHECK(tracks.count() == 2);
        CHECK(host.queued == std::map<std::string, uint32_t>{{"f.wav", 0}});
        CHECK(find_file(snapshot, "f.wav")->stamp == 1234);
    }
    SUBCASE("an unknown chunk before the snapshot chunk is stepped over") {
        // The foreign chunk has the same frame, an id and a length of 3, so a loader can pass over
        // its content without knowing it.
        load(blob().guid(0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}).u32(3).raw({9, 9, 9}).chunk(one_file).end_id());
        CHECK(tracks.count() == 2);
    }
    SUBCASE("a snapshot chunk twice: both are read into the one tree, the later file's tracks winning") {
        blob other;
        other.u32(2).name("f.wav").u64(99).u32(1).u32(3).u32(0).name("g.wav").u64(7).u32(0).u32(0);
        // A foreign chunk of length 0 stands between the two, so stepping over has to work without
        // content as well.
        load(blob().chunk(one_file).guid(0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}).u32(0).chunk(other).end_id());
        std::vector<std::string> handed;
        for (uint32_t i = 0; i < tracks.count(); ++i)
            handed.push_back(track_name(*tracks.get_item(i), "file://Q:\\nowhere"));
        // Subsongs 1 and 2 from the first chunk are not handed on: the second chunk's f.wav
        // replaced them, together with the stamp 1234.
        CHECK(handed == std::vector<std::string>{"f.wav#3"});
        CHECK(file_names(snapshot.root()) == std::vector<std::string>{"f.wav", "g.wav"});
        CHECK(find_file(snapshot, "f.wav")->stamp == 99);
    }
    SUBCASE("a name stored twice: only the tracks the snapshot keeps are handed on") {
        // f.wav with subsongs 1 and 2, then f.wav again with subsong 3; the same folder twice, its file too.
        blob twice;
        twice.u32(2).name("f.wav").u64(1).u32(2).u32(1).u32(0).u32(2).u32(0);
        twice.name("f.wav").u64(2).u32(1).u32(3).u32(0);
        twice.u32(2);
        twice.name("d").u32(1).name("g.wav").u64(1).u32(1).u32(4).u32(0).u32(0);
        twice.name("d").u32(1).name("g.wav").u64(1).u32(1).u32(5).u32(0).u32(0);
        load(blob().chunk(twice).end_id());
        std::vector<std::string> handed;
        for (uint32_t i = 0; i < tracks.count(); ++i)
            handed.push_back(track_name(*tracks.get_item(i), "file://Q:\\nowhere"));
        // The files of a folder come before those of its subfolders. Had subsongs 1, 2 or 4 been
        // handed on as well, the library would hold tracks that the tree no longer lists.
        CHECK(handed == std::vector<std::string>{"f.wav#3", "d\\g.wav#5"});
        REQUIRE(find_file(snapshot, "f.wav") != nullptr);
        CHECK(find_file(snapshot, "f.wav")->tracks.count() == 1);
    }
    SUBCASE("a nested tree loads, with repeated names reusing their entry") {
        blob nested;
        // No files and two subfolders, both named "d". The second must add to the first entry, not
        // replace it, so x.wav is still there beside y.wav.
        nested.u32(0).u32(2);
        nested.name("d").u32(1).name("x.wav").u64(5).u32(0).u32(0);
        nested.name("d").u32(1).name("y.wav").u64(6).u32(0).u32(0);
        load(blob().chunk(nested).end_id());
        REQUIRE(find_folder(snapshot, "d") != nullptr);
        CHECK(file_names(*find_folder(snapshot, "d")) == std::vector<std::string>{"x.wav", "y.wav"});
    }

    struct damaged_case {
        const char* what;
        blob bytes;
    };
    std::vector<damaged_case> damaged;
    damaged.push_back({"empty stream", blob()});
    damaged.push_back({"no terminator", blob().chunk(one_file)});
    {
        blob b;
        // The length is one more than the tree has, so it takes in the first byte of the
        // terminator and leaves 15 of its 16 bytes.
        b.chunk_id().u32(static_cast<uint32_t>(one_file.b.size()) + 1).raw(one_file.b).end_id();
        damaged.push_back({"chunk length past the end", b});
    }
    // The count promises over four billion files, but the bytes end after one. Setting aside room
    // for the count before checking it against the bytes left would fail for lack of memory
    // instead of with the exception expected below.
    damaged.push_back({"absurd file count", blob().chunk(blob().u32(0xFFFFFFFF).name("a").u64(1).u32(0)).end_id()});
    damaged.push_back({"absurd track count",
                       blob().chunk(blob().u32(1).name("a").u64(1).u32(0x7FFFFFFF).u32(0).u32(0)).end_id()});
    damaged.push_back({"absurd subdirectory count", blob().chunk(blob().u32(0).u32(0xFFFFFFFF).name("d").u32(0).u32(0)).end_id()});
    // So close to the top of 32 bits that adding it to a 32-bit position would wrap around and
    // seem to fit.
    damaged.push_back({"absurd name length", blob().chunk(blob().u32(1).u32(0xFFFFFFF0).raw({'a', 'b'})).end_id()});
    damaged.push_back({"empty name", blob().chunk(blob().u32(1).name("").u64(1).u32(0).u32(0)).end_id()});
    // The backslash separates names in a path, so an entry with one in its name could not be told
    // from a file in a folder.
    damaged.push_back({"name with a backslash", blob().chunk(blob().u32(1).name("a\\b").u64(1).u32(0).u32(0)).end_id()});
    damaged.push_back({"has-record neither 0 nor 1",
                       blob().chunk(blob().u32(1).name("a").u64(1).u32(1).u32(0).u32(7).u32(0)).end_id()});
    // The flag announces a record, which opens with two 32-bit numbers and then its texts, but
    // just four bytes are left in the chunk.
    damaged.push_back({"record cut short",
                       blob().chunk(blob().u32(1).name("a").u64(1).u32(1).u32(0).u32(1).u32(0)).end_id()});
    {
        // Deeper than any path can be: every level one folder "d" holding the next.
        blob deep;
        deep.u32(0).u32(1);
        // With the line after the loop this makes 20001 folders. Their names and the backslashes
        // between them need 40001 characters, beyond the 32,767 or so that Windows allows. A
        // loader that descends without a limit could also run out of stack.
        for (int i = 0; i < 20000; ++i) deep.name("d").u32(0).u32(1);
        deep.name("d").u32(0).u32(0);
        damaged.push_back({"nesting deeper than a path can hold", blob().chunk(deep).end_id()});
    }
    for (const damaged_case& c : damaged) {
        CAPTURE(c.what);
        // All cases go into the one snapshot, so each load must also cope with what the failed one
        // before it left behind.
        CHECK_THROWS_AS(load(c.bytes), ketrel_io::exception_io_data);
    }
}

TEST_CASE("snapshot: a deep but possible tree loads and saves") {
    recording_host host("file://Q:\\nowhere");
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    blob deep;
    deep.u32(0).u32(1);
    // 2001 folders named "d" with their backslashes take 4002 characters, and "leaf.wav" makes it
    // 4010: far past the old limit of 260, yet within what a long path may have. Both loading and
    // saving must manage this depth.
    for (int i = 0; i < 2000; ++i) deep.name("d").u32(0).u32(1);
    deep.name("d").u32(1).name("leaf.wav").u64(9).u32(0).u32(0);
    blob whole;
    whole.chunk(deep).end_id();
    library_track_array tracks;
    file_stream_ref stream = stream_of(whole.b);
    snapshot.load(batch, *stream, tracks);
    CHECK(save_bytes(snapshot) == whole.b);
}

TEST_CASE("snapshot: a stored tree of many tracks with records saves byte for byte as it was loaded") {
    // Thousands of tracks, more than the save reads under one taking of the track-info lock: files with
    // records of differing texts (some empty, one long), files of two subsongs, files stored without records.
    recording_host host("file://Q:\\many");
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    const auto record = [](blob& out, uint32_t i) {
        // Eight texts, each ended by a zero byte, some left empty. For i = 3 they are "Song 3",
        // three empty ones, "Album", "3", an empty one and "1999". The 70000 letters for 4321 need
        // more than a 16-bit length.
        std::string texts = "Song " + std::to_string(i) + '\0' + (i % 3 ? "Artist" : "") + '\0' + '\0' + '\0' +
                            (i == 4321 ? std::string(70000, 'b') : "Album") + '\0' + std::to_string(i % 12) +
                            '\0' + '\0' + (i % 2 ? "1999" : "") + '\0';
        out.u32(0x40490FDB).u32(static_cast<uint32_t>(texts.size()));
        out.raw(std::vector<uint8_t>(texts.begin(), texts.end()));
    };
    blob tree;
    tree.u32(0).u32(2);
    // Runs on across both folders, so that stamps and texts differ between files of the same name
    // in a and b.
    uint32_t i = 0;
    for (const char* folder : {"a", "b"}) {
        const uint32_t files = 5000;
        tree.name(folder).u32(files);
        for (uint32_t f = 0; f < files; ++f, ++i) {
            char name[16];
            // Leading zeros make the byte order of the names equal to their number order. The save
            // writes names in byte order, so without them the bytes could not match those loaded.
            std::snprintf(name, sizeof name, "%05u.wav", f);
            const uint32_t subsongs = i % 5 == 0 ? 2 : 1;
            tree.name(name).u64(0x01D9000000000000ull + i).u32(subsongs);
            for (uint32_t t = 0; t < subsongs; ++t) {
                tree.u32(t);
                // These files have no stored info at all, and the save must write the flag 0 again
                // rather than an empty record.
                if (i % 7 == 3) {
                    tree.u32(0);
                } else {
                    tree.u32(1);
                    // i * 2 + t gives every track a number of its own. The long text belongs to
                    // number 4321, the second subsong of file 2160.
                    record(tree, i * 2 + t);
                }
            }
        }
        tree.u32(0);
    }
    blob whole;
    whole.chunk(tree).end_id();
    library_track_array tracks;
    file_stream_ref stream = stream_of(whole.b);
    snapshot.load(batch, *stream, tracks);
    // 10000 files with one track each, and a second one for every fifth file: 10000 + 2000.
    CHECK(tracks.count() == 12000);
    CHECK(save_bytes(snapshot) == whole.b);
    // A second save (its buffer sized from the first) writes the same.
    CHECK(save_bytes(snapshot) == whole.b);
}

namespace {

// One run over a tree: rescan, then every queued file refreshed in path order (read ahead on `workers`
// threads when not 0); what each refresh answered, what was asked and reported, and the files' states.
struct read_run {
    std::vector<std::string> answers;  // "path=1|0"
    std::vector<std::string> asked;    // relative
    std::set<std::string> added;
    std::vector<std::string> files;  // "path stamp-matches tracks"
    uint32_t infos = 0;
};

read_run run_reads(const temp_tree& tree, uint32_t workers, const std::vector<std::string>& skip) {
    // Written anew for each run, since the run deletes it again after the listing.
    tree.wav("gone.wav");
    recording_host host(tree.location());
    host.refuse.insert(tree.location("refused.wav"));
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    // The queue is sorted by path, so two runs over the same tree refresh in the same order and
    // their answers can be compared item by item.
    std::vector<std::string> order;
    for (auto& q : host.queued) order.push_back(q.first);
    // Made unreadable after the listing: one gone, one held open by another program.
    tree.remove_file("gone.wav");
    // Opened after the rescan and without sharing, so the file is listed as usual but cannot be
    // read, by the workers or one by one, until the handle is closed below.
    HANDLE held = CreateFileW(wide(tree.native("held.wav")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    if (workers) {
        // The views point into the strings of order, which stays unchanged until the reading ahead
        // has ended.
        std::vector<std::string_view> due(order.begin(), order.end());
        snapshot.begin_read_ahead(due, workers);
    }
    read_run out;
    for (const std::string& path : order) {
        if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
        out.answers.push_back(path + "=" + (snapshot.refresh_file(batch, path.c_str()) ? "1" : "0"));
    }
    // Passed over above, then asked for after later paths: read without the workers.
    for (const std::string& path : skip) out.answers.push_back(path + "=" + (snapshot.refresh_file(batch, path.c_str()) ? "1" : "0"));
    // Also called when no reading ahead was started, which must do no harm. It comes before the
    // handle is closed, so no worker can still find held.wav readable.
    snapshot.end_read_ahead();
    CloseHandle(held);
    host.flush(batch);
    // Cuts off the location and the separator after it, leaving the path as the snapshot names it.
    for (const std::string& a : host.asked) out.asked.push_back(a.substr(tree.location().size() + 1));
    out.added = host.added;
    out.infos = batch.infos_read();
    for (const std::string& path : order) {
        const folder_snapshot::file_node* f = find_file(snapshot, path);
        REQUIRE(f);
        const uint64_t disk = path == "gone.wav" ? 0 : tree.stamp(path);
        // Stamps are noted as a class, not a value, because gone.wav is rewritten for each run and
        // the texts must stay comparable between runs.
        out.files.push_back(path + " " + (f->stamp == 0 ? "0" : f->stamp == disk ? "disk" : "other") + " " +
                            std::to_string(f->tracks.count()));
    }
    return out;
}

}  // namespace

TEST_CASE("snapshot: files read ahead on worker threads give what reading them one by one gives") {
    temp_tree tree("snap-ahead");
    tree.folder("album");
    // The frame counts 400 to 411 are all different, and the names 10 to 21 sort in the order they
    // are made.
    for (int i = 0; i < 12; ++i) tree.wav("album\\" + std::to_string(10 + i) + ".wav", 400 + i);
    tree.wav("a.wav");
    tree.text("bad.wav", "RIFF-but-not-really");
    tree.text("notes.txt", "not music");
    tree.wav("refused.wav");
    tree.wav("held.wav");
    const std::vector<std::string> none;
    const read_run one_by_one = run_reads(tree, 0, none);
    // The twelve in album and a.wav. The other five fail in different ways: malformed,
    // unsupported, refused, held open and gone.
    CHECK(one_by_one.added.size() == 13);
    CHECK(one_by_one.infos == 13);
    // These checks make sure that the plain run really met the failure classes; otherwise the
    // comparisons below could agree without having tested them.
    REQUIRE(std::find(one_by_one.answers.begin(), one_by_one.answers.end(), "held.wav=0") != one_by_one.answers.end());
    REQUIRE(std::find(one_by_one.files.begin(), one_by_one.files.end(), "gone.wav 0 0") != one_by_one.files.end());
    REQUIRE(std::find(one_by_one.files.begin(), one_by_one.files.end(), "bad.wav disk 0") != one_by_one.files.end());
    REQUIRE(std::find(one_by_one.files.begin(), one_by_one.files.end(), "refused.wav disk 0") != one_by_one.files.end());

    // One worker keeps the reads in sequence, while three can finish them out of order; neither
    // may show in the results.
    for (uint32_t workers : {1u, 3u}) {
        CAPTURE(workers);
        // The first run's handles went with its snapshot: every info is read again.
        const read_run ahead = run_reads(tree, workers, none);
        CHECK(ahead.answers == one_by_one.answers);
        CHECK(ahead.asked == one_by_one.asked);
        CHECK(ahead.added == one_by_one.added);
        CHECK(ahead.files == one_by_one.files);
        CHECK(ahead.infos == one_by_one.infos);
    }
    SUBCASE("paths passed over and asked for later") {
        // a.wav is the first path, as '.' sorts before 'l', and album\13.wav lies in the middle,
        // so reading ahead is passed over both at its start and while it runs.
        const std::vector<std::string> skip = {"a.wav", "album\\13.wav"};
        const read_run plain = run_reads(tree, 0, skip);
        const read_run ahead = run_reads(tree, 3, skip);
        CHECK(ahead.answers == plain.answers);
        CHECK(ahead.asked == plain.asked);
        CHECK(ahead.added == plain.added);
        CHECK(ahead.files == plain.files);
    }
}

TEST_CASE("snapshot: a file a rescan queued keeps its listing's time stamp; a change since then is read again") {
    temp_tree tree("snap-listed");
    tree.wav("a.wav", 400);
    tree.wav("b.wav", 500);
    struct reading {
        const char* name;
        uint32_t workers;  // read ahead on this many threads (0: one by one)
        bool notified;     // a change notification for a.wav came between the listing and the reading
    };
    const reading readings[] = {{"one by one", 0, false}, {"read ahead", 2, false}, {"notified", 0, true},
                                {"notified, read ahead", 2, true}};
    for (const reading& r : readings) {
        CAPTURE(r.name);
        recording_host host(tree.location());
        // A stamp no file has on disk: the stored one shows which of the two was taken.
        host.listed_stamp = tree.stamp("a.wav") - 10000000;
        folder_snapshot snapshot(host);
        snapshot_batch batch(host, true);
        snapshot.rescan(batch);
        REQUIRE(host.queued.size() == 2);
        // After a notification the listed stamp may be out of date, so the refresh has to take the
        // one the file has on disk.
        if (r.notified) snapshot.modify_path(batch, "a.wav", attr_file);
        std::vector<std::string> order;
        for (auto& q : host.queued) order.push_back(q.first);
        host.queued.clear();
        if (r.workers) snapshot.begin_read_ahead(std::vector<std::string_view>(order.begin(), order.end()), r.workers);
        for (const std::string& path : order) CHECK(snapshot.refresh_file(batch, path.c_str()));
        snapshot.end_read_ahead();
        host.flush(batch);
        CHECK(host.added == std::set<std::string>{"a.wav#0", "b.wav#0"});
        // With notified false the listing's stamp is stored, with true the one on disk. b.wav had
        // no notification and keeps the listing's in all four readings.
        CHECK(find_file(snapshot, "a.wav")->stamp == (r.notified ? tree.stamp("a.wav") : host.listed_stamp));
        CHECK(find_file(snapshot, "b.wav")->stamp == host.listed_stamp);

        // Written again after that listing: the next listing differs from the stored stamp, so it is read
        // again and stored with the new one.
        tree.wav("b.wav", 900);
        // Ends the override, so that the next listing shows the real stamps.
        host.listed_stamp = 0;
        host.clear_reports();
        snapshot.rescan(batch);
        CHECK(host.queued.count("b.wav") == 1);
        // Without a notification a.wav still carries the made-up stamp, which now differs from the
        // disk, so it is queued too. With one it already has its real stamp and is left alone.
        CHECK(host.queued.count("a.wav") == (r.notified ? 0u : 1u));
        refresh_queued(snapshot, host, batch);
        CHECK(find_file(snapshot, "b.wav")->stamp == tree.stamp("b.wav"));
        CHECK(find_file(snapshot, "a.wav")->stamp == tree.stamp("a.wav"));
        // Back to the length it started with for the next round of the loop.
        tree.wav("b.wav", 500);
    }
}

TEST_CASE("snapshot: a link back to a folder above is passed over; other links are followed") {
    temp_tree tree("snap-loop");
    tree.wav("a.wav");
    tree.folder("sub");
    tree.wav("sub\\b.wav");
    tree.folder("elsewhere");
    tree.wav("elsewhere\\c.wav");
    // Symbolic links made on the Linux side: Wine shows them as folders with the reparse-point attribute.
    tree.run_linux("ln -s .. sub/up && ln -s . sub/here && ln -s \"$PWD\" sub/root && ln -s ../elsewhere sub/side");
    // Declared after tree, so it is destroyed before it and the links are gone when the folder is
    // cleaned up, also when a REQUIRE ends the test early. The exceptions are swallowed because
    // one leaving a destructor would end the program.
    struct links_removed {
        const temp_tree& tree;
        ~links_removed() {
            try {
                tree.run_linux("rm -f sub/up sub/here sub/root sub/side elsewhere/twice");
            } catch (...) {
            }
        }
    } cleanup{tree};
    recording_host host(tree.location());
    folder_snapshot snapshot(host);
    snapshot_batch batch(host, true);
    snapshot.rescan(batch);
    refresh_queued(snapshot, host, batch);
    // c.wav counts twice, once in elsewhere and once through sub\side: a followed link gives its
    // files a path and a track of their own.
    CHECK(host.added == std::set<std::string>{"a.wav#0", "sub\\b.wav#0", "elsewhere\\c.wav#0", "sub\\side\\c.wav#0"});
    const directory_node* sub = find_folder(snapshot, "sub");
    REQUIRE(sub != nullptr);
    std::vector<std::string> folders;
    for (auto& d : sub->folders) folders.push_back(d.first);
    CHECK(folders == std::vector<std::string>{"side"});
    CHECK(snapshot_folder_loops_back(tree.location("sub\\up").c_str()));
    CHECK(snapshot_folder_loops_back(tree.location("sub\\here").c_str()));
    CHECK_FALSE(snapshot_folder_loops_back(tree.location("sub\\side").c_str()));
    CHECK_FALSE(snapshot_folder_loops_back(tree.location("sub").c_str()));

    // The next rescan passes over them again, and a loop made while watching is not entered either.
    host.clear_reports();
    // Made through sub/side, the link itself lies in elsewhere, so ../.. leads to the folder that
    // holds the whole tree. It shows up under both paths and must be entered from neither.
    tree.run_linux("ln -s ../.. sub/side/twice");
    snapshot.rescan(batch);
    refresh_queued(snapshot, host, batch);
    CHECK(host.added.empty());
    CHECK(host.removed.empty());
    // A notification takes a different way in than a rescan, so the check for loops is needed
    // there as well.
    snapshot.add_path(batch, "sub\\up", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    refresh_queued(snapshot, host, batch);
    CHECK(host.added.empty());
    CHECK(find_folder(snapshot, "sub\\up") == nullptr);
}
