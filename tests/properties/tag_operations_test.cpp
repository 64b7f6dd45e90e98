// The tag operations without windows: a host that runs each task at once, files from a table. Load modes,
// progress, the reader kept per file, update and remove file by file, failures and their report, the
// completion code, Abort, path locks, the collector's staleness and replace rules and the broadcast.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include "foundation/fs/file_operation_observer.h"
#include "foundation/fs/memory_file.h"
#include "foundation/fs/path_lock.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string_array.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/thread.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/tag_operations.h"
#include "metadata/track_info.h"
#include "properties/info_broadcast.h"
#include "properties/pending_info.h"
#include "properties/tag_tasks.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"
#include "shell/running_operations.h"
#include "tests/metadata/crash_probe.h"
#include "tests/properties/tag_fakes.h"

using namespace tag_fakes;

namespace {

// Called at the start of nearly every test, and by some just for its side effects. The service
// table is built when it is still empty, since the tests share one process. The language table is
// loaded once, because the task titles and report texts compared below are its English strings.
service_ptr<tag_operations> operations() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    static bool language = false;
    if (!language) {
        load_language_table(0x409);
        language = true;
    }
    service_ptr<tag_operations> ops;
    service_class::get_single(ops);
    return ops;
}

template <class T>
service_ptr<T> counted(T* object) {
    // An object from new already carries one reference and the pointer takes its own. Giving back
    // the first leaves the service_ptr as sole owner, so the object goes with its last holder.
    service_ptr<T> p(object);
    object->release();
    return p;
}

// Gives a handle info of its own with a stamp.
void give_info(const track_handle_ref& track, const char* title, uint64_t stamp) {
    browse_fields_builder record;
    record.set(browse_title, title);
    track->set_info(record, stamp, 0, true);
}

std::vector<std::string> to_strings(const std::vector<track_handle*>& tracks) {
    std::vector<std::string> out;
    for (track_handle* t : tracks)
        out.push_back(std::string(t->get_location().get_path()) + "#" + std::to_string(t->get_location().get_subsong()));
    return out;
}

}  // namespace

TEST_CASE("load: the modes decide which tracks are read; nothing to do posts the completion") {
    auto ops = operations();
    reset();
    // Entries from add start with stamp 1000. Track a is given that same stamp below and track b
    // 999, so a stamp comparison finds a current and b out of date.
    add("fake://m/a", {0});
    add("fake://m/b", {0});
    track_handle_ref a = handle("fake://m/a"), b = handle("fake://m/b");
    give_info(a, "old a", 1000);   // same stamp as the file
    give_info(b, "old b", 999);    // the file changed since
    // c (one per mode) has no info

    struct row {
        int mode;
        std::vector<std::string> read;
    };
    // Mode 0 reads just the track without info. Modes 1 and 2 read all three whatever they hold.
    // Mode 3 reads c, which has no info, and b, whose 999 differs from the file's 1000, but passes
    // over a.
    const row rows[] = {
        {0, {"fake://m/c#0:m/c #0:1000"}},
        {1, {"fake://m/a#0:m/a #0:1000", "fake://m/b#0:m/b #0:1000", "fake://m/c#0:m/c #0:1000"}},
        {2, {"fake://m/a#0:m/a #0:1000", "fake://m/b#0:m/b #0:1000", "fake://m/c#0:m/c #0:1000"}},
        {3, {"fake://m/b#0:m/b #0:1000", "fake://m/c#0:m/c #0:1000"}},
    };
    for (const row& r : rows) {
        CAPTURE(r.mode);
        add("fake://m/c", {0});
        track_handle_ref c = handle("fake://m/c");
        give_info(a, "old a", 1000);
        // Restored for each row because a read in mode 1 or 2 moves b's stamp on to 1000. Without
        // this the row for mode 3 would find b current and not read it.
        give_info(b, "old b", 999);
        quiet_host host;
        auto seen = counted(new observer);
        completion done;
        // The tracks go in as c, b, a and are expected back in path order, so this also checks
        // that the operation sorts its list before reading.
        ops->load_info(list({c, b, a}), r.mode, nullptr, 0, seen.get(), done.make());
        c.reset();
        CHECK(host.tasks == 1);
        CHECK(host.last_title == "Processing Files");
        CHECK(seen->seen == r.read);
        // The host runs the task inside the call, so the code is already here. The loop below has
        // no task and must drain the main thread queue before its code arrives.
        CHECK(done.codes == std::vector<int32_t>{0});
    }

    // Mode 0 over tracks that all have info, and an empty list: no task, no window; the completion comes
    // with 0 on the main thread after the call returned.
    for (int mode : {0, 1, 3}) {
        quiet_host host;
        completion done;
        if (mode == 0) ops->load_info(list({a, b}), 0, nullptr, 0, nullptr, done.make());
        else ops->load_info(list({}), mode, nullptr, 0, nullptr, done.make());
        CHECK(host.tasks == 0);
        CHECK(done.codes.empty());
        main_thread_queue::drain(true);
        CHECK(done.codes == std::vector<int32_t>{0});
    }
}

// Skipped in ordinary runs, as the expected crash would take the test program with it. The next
// test starts it in a process of its own by this exact name, so the two strings must stay the
// same. The mode arrives as the probe's text argument.
TEST_CASE("probe: load mode out of range" * doctest::skip()) {
    metadata_test::crash_probe_child_setup();
    auto ops = operations();
    reset();
    add("fake://crash", {0});
    quiet_host host;
    ops->load_info(list({handle("fake://crash")}), std::stoi(metadata_test::crash_probe_argument()), nullptr, 0,
                   nullptr, nullptr);
}

TEST_CASE("load: a mode outside 0..3 stops the process") {
    CHECK(metadata_test::crash_probe_run("probe: load mode out of range", "4") == kpl::crash_exception_code);
    CHECK(metadata_test::crash_probe_run("probe: load mode out of range", "-1") == kpl::crash_exception_code);
    // The control run: a valid mode ends with 0, which shows that the crash code of the two runs
    // above comes from the mode and not from the probe's setup.
    CHECK(metadata_test::crash_probe_run("probe: load mode out of range", "1") == 0);
}

TEST_CASE("load: one reader per file, progress, item lines and failures that never reuse a missing reader") {
    auto ops = operations();
    reset();
    add("fake://p/b", {1, 2});
    add("fake://p/a", {0});
    file& denied = add("fake://p/c", {1, 2});
    denied.open_denied = true;
    quiet_host host;
    completion done;
    auto seen = counted(new observer);
    // Sorted, the five tracks run a, b#1, b#2, c#1, c#2. The two subsongs of b then stand side by
    // side, which lets one reader serve both.
    ops->load_info(list({handle("fake://p/c", 2), handle("fake://p/b", 2), handle("fake://p/a"), handle("fake://p/b", 1),
                         handle("fake://p/c", 1)}),
                   1, nullptr, 1, seen.get(), done.make());
    CHECK(get("fake://p/b").opens == 1);
    // For track number i, counted from 0, the value is i * 5000 / 5, so five tracks step by 1000
    // and the last one starts at 4000.
    CHECK(host.progress == std::vector<uint32_t>{0, 1000, 2000, 3000, 4000});
    CHECK(host.items.size() == 5);
    CHECK(host.items[0] == "fake://p/a");
    CHECK(host.items[4] == "fake://p/c");
    // Track a and the two subsongs of b. Nothing of c reaches the observer.
    CHECK(seen->seen.size() == 3);
    // Both tracks of the file that cannot be opened fail on their own; flag 1 keeps the report back.
    CHECK(host.reports.empty());
    CHECK(done.codes == std::vector<int32_t>{2});

    // A single track sets no progress.
    quiet_host one;
    // This second host took over from the first when it was made, so the item line lands in
    // one.items. Observer and notifier may both be null.
    ops->load_info(list({handle("fake://p/a")}), 1, nullptr, 0, nullptr, nullptr);
    CHECK(one.progress.empty());
    CHECK(one.items == std::vector<std::string>{"fake://p/a"});
}

TEST_CASE("update: file by file, the editor's choice, read-back of every subsong and subsong 0") {
    auto ops = operations();
    reset();
    file& cue = add("fake://u/cue", {1, 2, 3});
    file& kept = add("fake://u/kept", {0});
    track_handle_ref one = handle("fake://u/cue", 1), three = handle("fake://u/cue", 3), k = handle("fake://u/kept");
    quiet_host host;
    completion done;
    auto seen = counted(new observer);
    // Filled from inside the editor, the one place where the test gets control while the task is
    // running. It shows that the operation is listed under its title at that time.
    std::vector<std::string> names_during;
    auto edit = counted(new editor([&](const track_handle_ref& track, track_info& info) {
        kpl::string_array names;
        running_operation_registry::instance().get_names(names);
        for (uint32_t i = 0; i < names.count(); ++i) names_during.push_back(names[i].c_str());
        // Refusing this track leaves its file without a commit, while the operation still goes on
        // to the read-back.
        if (track == k) return false;
        info.meta_set("title", track_info::npos, "New", track_info::npos);
        info.meta_add("artist", track_info::npos, "A", track_info::npos);
        // The second value goes to the field found by name, so artist holds A and B as separate
        // values. The browse record further down joins them to "A; B".
        info.meta_add_value("B", static_cast<uint32_t>(info.meta_find("artist")));
        return true;
    }));
    recorder heard;
    ops->update_info(list({three, k, one}), edit.get(), nullptr, 0, seen.get(), done.make());
    CHECK(host.last_title == "Updating Files");
    // The task options that belong to flags 0; the table in the report test below lists the other
    // combinations.
    CHECK(host.last_options == 0x15);
    CHECK(cue.opens == 1);
    CHECK(cue.commits == 1);
    CHECK(kept.commits == 0);  // the editor said no: nothing written, still read back
    CHECK(std::string(cue.infos[1].meta_get_first("title")) == "New");
    // Subsong 2 was not in the list, so the one commit of its file must leave its title as it was.
    CHECK(std::string(cue.infos[2].meta_get_first("title")) == "u/cue #2");
    // Progress moves by file but counts tracks. The two tracks of the cue file come first, so the
    // other file starts at track 2 of 3, and 2 * 5000 / 3 gives 3333.
    CHECK(host.progress == std::vector<uint32_t>{0, 3333});
    CHECK(std::find(names_during.begin(), names_during.end(), "Updating Files") != names_during.end());
    kpl::string_array after;
    running_operation_registry::instance().get_names(after);
    // The name is registered for the length of the task and must be gone once the call returns.
    CHECK(after.count() == 0);
    // Read back: subsongs 1, 2, 3 and then 0 of the cue file (stamp moved on by the commit), the other file.
    CHECK(seen->seen == std::vector<std::string>{"fake://u/cue#1:New:1001", "fake://u/cue#2:u/cue #2:1001",
                                                 "fake://u/cue#3:New:1001", "fake://u/cue#0:u/cue #0:1001",
                                                 "fake://u/kept#0:u/kept #0:1000"});
    REQUIRE(heard.calls.size() == 1);
    CHECK(heard.calls[0].flag == 0);
    // Four entries for the cue file, subsongs 1, 2, 3 and 0, and one for the other file. They
    // arrive in a single broadcast after the work and not file by file.
    CHECK(heard.calls[0].tracks.size() == 5);
    CHECK(title_of(three) == "New");
    browse_fields_builder record;
    REQUIRE(one->copy_browse_fields(record));
    CHECK(std::string(record.get(browse_artist)) == "A; B");
    CHECK(record.length == 2.0f);
    CHECK(done.codes == std::vector<int32_t>{0});
}

TEST_CASE("update and remove: a file of chapters, which has no subsong 0, reads back its chapters") {
    auto ops = operations();
    reset();
    file& chapters = add("fake://c/chapters", {1, 2});
    // add also makes an entry for subsong 0, and taking it out turns this into a file that has
    // none. A read-back that asked for 0 regardless could show up in the observer's list, in a
    // report or as code 2.
    chapters.infos.erase(0);
    const track_handle_ref first = handle("fake://c/chapters", 1), second = handle("fake://c/chapters", 2);
    quiet_host host;
    auto seen = counted(new observer);
    auto edit = counted(new editor([](const track_handle_ref&, track_info& info) {
        info.meta_set("title", track_info::npos, "New", track_info::npos);
        return true;
    }));
    completion updated;
    ops->update_info(list({second}), edit.get(), nullptr, 0, seen.get(), updated.make());
    CHECK(chapters.commits == 1);
    CHECK(host.reports.empty());
    CHECK(updated.codes == std::vector<int32_t>{0});
    CHECK(seen->seen == std::vector<std::string>{"fake://c/chapters#1:c/chapters #1:1001",
                                                 "fake://c/chapters#2:New:1001"});
    CHECK(title_of(second) == "New");
    // Subsong 1 was not edited, yet its handle has info now, because the read-back after a commit
    // covers the whole file.
    CHECK(title_of(first) == "c/chapters #1");

    completion removed;
    ops->remove_tags(list({first}), nullptr, 0, nullptr, removed.make());
    CHECK(chapters.commits == 2);
    CHECK(host.reports.empty());
    CHECK(removed.codes == std::vector<int32_t>{0});
    // Removing the tags of subsong 1 rewrites the same file a second time. The title given to
    // subsong 2 before must survive that rewrite.
    CHECK(title_of(second) == "New");
    CHECK(title_of(first) == "");
}

TEST_CASE("update: failures per file, the report, read-back failures and the completion code") {
    auto ops = operations();
    reset();
    add("fake://f/1ok", {0});
    file& broken = add("fake://f/2broken", {1, 2});
    broken.commit_fails = true;
    file& readback = add("fake://f/3readback", {0});
    readback.read_after_commit_fails = true;
    add("fake://f/4ok", {0});
    quiet_host host;
    completion done;
    auto edit = counted(new editor([](const track_handle_ref&, track_info& info) {
        info.meta_set("album", track_info::npos, "X", track_info::npos);
        return true;
    }));
    // The order is mixed on purpose. By path the files run 1ok, 2broken, 3readback, 4ok, missing,
    // and the report below has to follow that order. "missing" was never added to the table, so
    // opening it fails.
    ops->update_info(list({handle("fake://f/4ok"), handle("fake://f/2broken", 2), handle("fake://f/missing"),
                           handle("fake://f/3readback"), handle("fake://f/2broken", 1), handle("fake://f/1ok")}),
                     edit.get(), nullptr, 0, nullptr, done.make());
    CHECK(get("fake://f/1ok").commits == 1);
    // This file comes after two that failed, so its commit shows that a failure ends the work on
    // one file and not the whole run.
    CHECK(get("fake://f/4ok").commits == 1);
    CHECK(readback.commits == 1);
    REQUIRE(host.reports.size() == 1);
    // A failed commit is reported for each listed track of its file, here index 1 and 2. Subsong 0
    // gets no index part. The file 3readback was written before its read failed, so it is named as
    // not loaded and not as unwritten.
    CHECK(host.reports[0] ==
          "Information|"
          "Could not write information (commit broken) to:\r\n\"fake://f/2broken\" / index: 1\r\n\r\n"
          "Could not write information (commit broken) to:\r\n\"fake://f/2broken\" / index: 2\r\n\r\n"
          "Could not load information (read-back broken) from:\r\n\"fake://f/3readback\"\r\n\r\n"
          "Could not write information (Object not found) to:\r\n\"fake://f/missing\"\r\n\r\n");
    CHECK(done.codes == std::vector<int32_t>{2});
}

TEST_CASE("report text and completion code") {
    // Called for the language table, from which the message ids below are turned into text; the
    // returned service is not used.
    operations();
    kpl::array<tag_failure> failures;
    tag_failure f;
    f.message_id = "error_info_remove";
    f.text = "Access denied";
    // The entry is copied, so f can be filled again for the second failure. Without a handle there
    // is no path to name, and the report puts "[invalid location]" in its place.
    failures.append(f);  // no handle
    f.track = handle("fake://r/x", 3);
    f.message_id = "error_info_load";
    f.text = "Unknown";
    failures.append(f);
    kpl::utf8_string_pow2 text;
    tag_report_text(failures, text);
    CHECK(std::string(text.c_str()) ==
          "Could not remove tags (Access denied) from:\r\n[invalid location]\r\n\r\n"
          "Could not load information (Unknown) from:\r\n\"fake://r/x\" / index: 3\r\n\r\n");

    struct row {
        bool aborted, failed;
        int32_t code;
    };
    // Abort outranks failure: a run that was aborted and also had failures ends with 1, not 2.
    for (const row& r : {row{false, false, 0}, row{false, true, 2}, row{true, false, 1}, row{true, true, 1}})
        CHECK(tag_completion_code(r.aborted, r.failed) == r.code);
    struct options_row {
        uint32_t flags, options;
    };
    // Flag 1 leaves the options as they are. Flag 2 adds 0x100 to the base 0x15. Flag 4 adds
    // 0x180, which already contains the 0x100, so 4 and 6 both give 0x195.
    for (const options_row& r : {options_row{0, 0x15}, options_row{1, 0x15}, options_row{2, 0x115},
                                 options_row{4, 0x195}, options_row{6, 0x195}})
        CHECK(tag_operation_options(r.flags) == r.options);
}

TEST_CASE("remove: the remover extension, or per subsong only where there is something to remove") {
    auto ops = operations();
    reset();
    file& with_remover = add("fake://x/a", {0});
    with_remover.has_remover = true;
    file& tagged = add("fake://x/b", {1, 2});
    // Subsong 2 loses its fields but gets a track gain, so the gain alone has to count as
    // something to remove. The codec entry describes the stream and must outlive the removal, as
    // must the length.
    tagged.infos[2].meta_remove_all();
    replaygain_values rg;
    rg.track_gain = -3;
    tagged.infos[2].set_replaygain(rg);
    tagged.infos[2].info_set("codec", track_info::npos, "FAKE", track_info::npos);
    file& bare = add("fake://x/c", {0});
    bare.infos[0].meta_remove_all();
    quiet_host host;
    completion done;
    recorder heard;
    ops->remove_tags(list({handle("fake://x/c"), handle("fake://x/b", 1), handle("fake://x/b", 2), handle("fake://x/a")}),
                     nullptr, 2, nullptr, done.make());
    CHECK(host.last_title == "Removing Tags");
    CHECK(host.last_options == 0x115);
    // The extension clears the file in one call, so the route of editing each subsong and
    // committing is not taken at all.
    CHECK(with_remover.removes == 1);
    CHECK(with_remover.commits == 0);
    // Both subsongs of this file are cleared first and then written with one commit.
    CHECK(tagged.commits == 1);
    CHECK(tagged.infos[1].meta_count() == 0);
    CHECK(tagged.infos[2].get_replaygain().count_valid() == 0);
    CHECK(std::string(tagged.infos[2].info_get_by_name("codec")) == "FAKE");
    CHECK(tagged.infos[2].get_length() == 2.0);
    CHECK(bare.commits == 0);  // nothing to remove: nothing written
    CHECK(done.codes == std::vector<int32_t>{0});
    REQUIRE(heard.calls.size() == 1);
}

namespace {

// Holds a shared lock on a path; with `yield`, lets go as soon as a writer waits.
class test_reader final : public kpl::thread {
public:
    test_reader(const char* path, bool yield) : m_path(path), m_yield(yield) {}
    // The thread's body uses this class's members, so it has to be stopped and waited for here,
    // before they are destroyed.
    ~test_reader() override {
        m_stop.set();
        wait_and_close();
    }
    // Returns once the thread reports that it holds the lock, or when the wait runs out. Without
    // the wait the update could start first and never meet a held lock.
    void begin() {
        start();
        m_ready.wait_event(10);
    }
    volatile bool let_go = false;

private:
    void body() override {
        // The lock belongs to the body's scope, so both ways out, yielding and being stopped,
        // release it on return.
        service_ref lock;
        path_lock_manager::acquire_shared(lock, m_path.c_str(), abort_never);
        m_ready.set();
        while (!m_stop.is_set()) {
            if (m_yield && lock.as<path_lock>()->is_contended()) {
                // Set before the return that drops the lock. The writer cannot go on until the
                // lock is gone, so the flag is already true when the update returns to the test.
                let_go = true;
                return;
            }
            // Serves as the pause between two looks at the lock, and ends early when the
            // destructor sets the flag.
            m_stop.wait_event(0.005);
        }
    }
    std::string m_path;
    bool m_yield;
    kpl::waitable_flag m_stop;
    kpl::waitable_flag m_ready;
};

// Sets a flag from a thread of its own after a delay. It keeps a reference, so it must be declared
// after the owner of the flag in order to go first. Its destructor waits for the press, even if
// the tested call came back sooner.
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

}  // namespace

TEST_CASE("update: waits for a reader's shared lock until it lets go; Abort meanwhile leaves the file alone") {
    auto ops = operations();
    reset();
    auto edit = counted(new editor([](const track_handle_ref&, track_info& info) {
        info.meta_set("album", track_info::npos, "Locked", track_info::npos);
        return true;
    }));
    {
        file& f = add("fake://l/a", {0});
        test_reader reader("fake://l/a", true);
        reader.begin();
        quiet_host host;
        completion done;
        ops->update_info(list({handle("fake://l/a")}), edit.get(), nullptr, 0, nullptr, done.make());
        // The update succeeds here because the waiting writer marks the lock as contended and the
        // reader answers by letting go.
        CHECK(reader.let_go);
        CHECK(f.commits == 1);
        CHECK(done.codes == std::vector<int32_t>{0});
    }
    {
        file& f = add("fake://l/b", {0});
        add("fake://l/c", {0});
        // This reader ignores the waiting writer and keeps the lock until its destructor, so
        // without Abort the update below would not come back.
        test_reader reader("fake://l/b", false);
        reader.begin();
        quiet_host host;
        completion done;
        abort_later press(host.abort, 0.3);
        press.start();
        ops->update_info(list({handle("fake://l/b"), handle("fake://l/c")}), edit.get(), nullptr, 0, nullptr,
                         done.make());
        // The lock is taken before the file is opened. An Abort during the wait therefore leaves
        // the file unopened, and the next file in the list is not begun either.
        CHECK(f.opens == 0);
        CHECK(get("fake://l/c").opens == 0);
        CHECK(done.codes == std::vector<int32_t>{1});
        // Giving up the wait because of Abort is not a failure, so nothing is reported and the
        // code is 1.
        CHECK(host.reports.empty());
    }
}

TEST_CASE("update: Abort between files keeps the files written; Abort inside apply finishes that file") {
    auto ops = operations();
    reset();
    add("fake://a/1", {0});
    add("fake://a/2", {0});
    add("fake://a/3", {0});
    track_handle_ref second = handle("fake://a/2");
    quiet_host host;
    completion done;
    recorder heard;
    auto edit = counted(new editor([&](const track_handle_ref& track, track_info& info) {
        // The files are handled in path order, so the flag goes up with a/1 finished, a/2 in
        // progress and a/3 still to come.
        if (std::strcmp(track->get_location().get_path(), "fake://a/2") == 0) host.abort.set();
        info.meta_set("album", track_info::npos, "Done", track_info::npos);
        return true;
    }));
    ops->update_info(list({handle("fake://a/3"), handle("fake://a/1"), handle("fake://a/2")}), edit.get(), nullptr, 0,
                     nullptr, done.make());
    CHECK(get("fake://a/1").commits == 1);
    CHECK(get("fake://a/2").commits == 1);  // pressed inside its apply: finished and read back
    CHECK(get("fake://a/3").opens == 0);
    REQUIRE(heard.calls.size() == 1);
    // The broadcast still goes out after an Abort and carries the two files that were written,
    // without a/3.
    CHECK(to_strings(heard.calls[0].tracks).size() == 2);
    // The editor changed the album and not the title, so this is the table's own title. That the
    // handle has one at all shows that the read-back took place.
    CHECK(title_of(second) == "a/2 #0");
    CHECK(done.codes == std::vector<int32_t>{1});
}

TEST_CASE("collector: staleness, replace rules, the observer and the length") {
    operations();
    // Static so that the lambda can read it without a capture. The test sets the collector's time
    // by hand, which makes "same time" and "later" exact.
    static uint64_t clock = 100;
    auto now = [] { return clock; };
    auto seen = counted(new observer);
    track_info_store info;
    info.meta_set("title", track_info::npos, "T", track_info::npos);
    info.meta_add("artist", track_info::npos, "A", track_info::npos);
    // Index 1 is the artist field, as title was added first and has index 0.
    info.meta_add_value("B", 1);
    info.set_length(123.5);

    struct row {
        bool has_info;
        uint64_t stored, given;
        bool fresh, kept;
    };
    // A handle without info takes whatever comes. Otherwise a given stamp of 0 is kept just for a
    // fresh read, an equal stamp is dropped even when fresh, a newer stamp is kept even as a hint,
    // and an older one is kept just for a fresh read.
    const row rows[] = {
        {false, 0, 0, false, true},  {false, 0, 0, true, true},   {true, 5, 0, false, false}, {true, 5, 0, true, true},
        {true, 5, 5, false, false},  {true, 5, 5, true, false},   {true, 5, 6, false, true},  {true, 5, 4, false, false},
        {true, 5, 4, true, true},
    };
    uint32_t n = 0;
    for (const row& r : rows) {
        CAPTURE(n);
        // A new path for each row gives a handle that holds no info from the row before.
        track_handle_ref track = handle("fake://c/" + std::to_string(n++));
        if (r.has_info) give_info(track, "before", r.stored);
        pending_info pending(seen.get(), now);
        file_stats stats;
        stats.timestamp = r.given;
        pending.add(track, info, stats, r.fresh);
        // The decision falls in add, so the count shows it without anything being applied to the
        // handle.
        CHECK(pending.count() == (r.kept ? 1u : 0u));
    }
    CHECK(seen->seen.size() == n);  // the observer hears every add

    // Replace rules within one collector.
    track_handle_ref track = handle("fake://c/replace");
    pending_info pending(nullptr, now);
    file_stats stats;
    stats.timestamp = 7;
    track_info_store first, second;
    first.meta_set("title", track_info::npos, "first", track_info::npos);
    second.meta_set("title", track_info::npos, "second", track_info::npos);
    pending.add(track, first, stats, true);
    pending.add(track, second, stats, true);  // same time: the first stays
    pending.add(track, second, stats, false);  // a hint never replaces a fresh read
    kpl::array_list<track_handle_ref> changed;
    pending.apply(changed);
    CHECK(title_of(track) == "first");
    CHECK(changed.count() == 1);
    // apply empties the collector, which is why the same one can be used again below.
    CHECK(pending.is_empty());

    track_handle_ref later = handle("fake://c/later");
    pending.add(later, first, stats, true);
    // One tick later is enough: the second fresh read has the same file stamp as the first but a
    // later time, so it replaces it.
    clock = 101;
    pending.add(later, second, stats, true);
    pending.apply(changed);
    CHECK(title_of(later) == "second");

    // The record carries the length and the joined values.
    track_handle_ref full = handle("fake://c/full");
    pending.add(full, info, stats, true);
    pending.apply(changed);
    browse_fields_builder record;
    REQUIRE(full->copy_browse_fields(record));
    CHECK(record.length == 123.5f);
    CHECK(std::string(record.get(browse_artist)) == "A; B");
}

TEST_CASE("broadcast: sorted, without repeats, services and callbacks, a callback unregistered meanwhile") {
    auto ops = operations();
    track_handle_ref a = handle("fake://b/a"), b = handle("fake://b/b");
    recorder first;
    // Each of the pair unregisters the other: whichever is called first, the other is not called (a
    // callback unregistered during a broadcast may already be gone).
    recorder left, right;
    left.during = [&] { info_callback_unregister(&right); };
    right.during = [&] { info_callback_unregister(&left); };
    // An empty list must not reach the receivers at all, so the count of one call further down
    // belongs to notify_changed alone.
    info_broadcast(list({}), 0);
    CHECK(first.calls.empty());
    ops->notify_changed(list({b, a, b, a}));
    REQUIRE(first.calls.size() == 1);
    // notify_changed announces with flag 1, while the broadcast after an update carried 0.
    CHECK(first.calls[0].flag == 1);
    std::vector<track_handle*> expected = {a.get(), b.get()};
    // The broadcast sorts by the address of the handle and not by path, so the expected order has
    // to be worked out at run time.
    if (expected[0] > expected[1]) std::swap(expected[0], expected[1]);
    CHECK(first.calls[0].tracks == expected);
    CHECK(left.calls.size() + right.calls.size() == 1);
    // Which of the two was called first depends on the order of registration or of addresses, so
    // the test finds out which one is left instead of assuming it.
    recorder& survivor = left.calls.empty() ? right : left;
    recorder& dropped = left.calls.empty() ? left : right;
    // Its partner is already unregistered; from here on the survivor should just record.
    survivor.during = nullptr;
    ops->notify_changed(list({a}));
    CHECK(first.calls.size() == 2);
    CHECK(survivor.calls.size() == 2);
    CHECK(dropped.calls.empty());
    info_callback_register(&dropped);  // back, registered twice
    info_callback_register(&dropped);
    ops->notify_changed(list({a}));
    CHECK(dropped.calls.size() == 1);  // registered twice, called once
}

TEST_CASE("hint collector: read from a whole file; committed at once here, later from another thread") {
    auto ops = operations();
    reset();
    add("fake://h/a", {2, 3});
    service_ptr<tag_operations_ext> ext;
    REQUIRE(service_query(ops.get(), ext));
    track_handle_ref zero = handle("fake://h/a", 0), fresh = handle("fake://h/new");
    quiet_host host;
    service_ptr<track_info_reader> reader;
    // Opened through the host, so the reader comes from the table and the collector gets it ready
    // made.
    host.open_reader(reader, "fake://h/a", abort_never);
    recorder heard;

    service_ptr<info_hint_collector> hints;
    ext->create_info_hint_collector(hints);
    hints->add_hints_from_reader("fake://h/a", reader.get(), abort_never);
    // On the main thread commit applies the hints and broadcasts before it returns, which the next
    // line relies on.
    hints->commit();
    REQUIRE(heard.calls.size() == 1);
    CHECK(to_strings(heard.calls[0].tracks).size() == 3);  // 2, 3 and 0
    CHECK(title_of(zero) == "h/a #0");

    class committer final : public kpl::thread {
    public:
        explicit committer(info_hint_collector* c) : m_c(c) {}
        ~committer() override { wait_and_close(); }
        void body() override { m_c->commit(); }
        info_hint_collector* m_c;
    };
    service_ptr<info_hint_collector> more;
    ext->create_info_hint_collector(more);
    track_info_store info;
    info.meta_set("title", track_info::npos, "hinted", track_info::npos);
    // A hint and not a fresh read, with stamp 5. It is kept because this handle has no info yet.
    more->add_hint(fresh, info, 5, false);
    {
        committer c(more.get());
        c.start();
        // Waiting here makes sure that commit has run on the other thread before the reference is
        // given up below.
        c.wait_and_close();
    }
    more.release();  // the queued call keeps the collector alive
    // A commit from another thread is queued for the main thread, so nothing is heard until the
    // queue is drained.
    CHECK(heard.calls.size() == 1);
    main_thread_queue::drain(true);
    REQUIRE(heard.calls.size() == 2);
    CHECK(title_of(fresh) == "hinted");

    // resolve_location: no location loader exists.
    kpl::array_list<track_handle_ref> out;
    CHECK_THROWS_AS(ops->resolve_location("fake://h/a", out), ketrel_io::exception_io_unsupported_format);
}

namespace {

// A small 16-bit stereo WAV file in the temporary folder; answers its location.
std::string make_wav(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + name;
    std::vector<uint8_t> bytes;
    auto put = [&](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // A tenth of a second: 4410 frames of 4 bytes make 17640 bytes. The test of real files checks
    // the length 0.1 against this after the rewrite.
    const uint32_t data = 44100 * 4 / 10;
    put("RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format
    // chunk and 8 for the header of the data chunk make 36.
    put32(36 + data);
    put("WAVE");
    put("fmt ");
    put32(16);
    // Two 16-bit fields in one little-endian write: format 1, which is PCM, then 2 channels. The
    // last value of the chunk is packed the same way, 4 bytes per frame and then 16 bits per
    // sample.
    put32(0x00020001);
    put32(44100);
    put32(44100 * 4);
    put32(0x00100004);
    put("data");
    put32(data);
    for (uint32_t i = 0; i < data; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
    // CREATE_ALWAYS replaces a file of the same name that an earlier run left behind.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    std::string location = "file://";
    for (wchar_t c : path) location += static_cast<char>(c);  // the temporary folder is ASCII here
    return location;
}

std::vector<uint8_t> bytes_of(const std::string& location) {
    std::wstring path;
    for (size_t i = 7; i < location.size(); ++i) path += static_cast<wchar_t>(location[i]);
    std::vector<uint8_t> out;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    uint8_t buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) out.insert(out.end(), buffer, buffer + n);
    CloseHandle(file);
    return out;
}

}  // namespace

TEST_CASE("update of real files: Abort pressed inside apply leaves that file complete, the next one untouched") {
    auto ops = operations();
    const std::string first = make_wav(L"vorn-tagop-1.wav"), second = make_wav(L"vorn-tagop-2.wav");
    const std::vector<uint8_t> second_before = bytes_of(second);
    quiet_host host;
    host.real_files = true;
    completion done;
    auto edit = counted(new editor([&](const track_handle_ref&, track_info& info) {
        // Pressed while the first file is being edited. The list names the second file first, but
        // by path vorn-tagop-1 comes before vorn-tagop-2.
        host.abort.set();
        info.meta_set("title", track_info::npos, "Written anyway", track_info::npos);
        return true;
    }));
    ops->update_info(list({handle(second), handle(first)}), edit.get(), nullptr, 0, nullptr, done.make());
    CHECK(done.codes == std::vector<int32_t>{1});
    CHECK(host.reports.empty());
    service_ptr<track_info_reader> reader;
    // Reads the file from disk with a reader of its own, so the checks do not depend on what the
    // operation stored in the handle.
    input_open_info_reader(reader, file_stream_ref(), first.c_str(), abort_never, false);
    track_info_store info;
    reader->get_info(0, info, abort_never);
    REQUIRE(info.meta_get_first("title") != nullptr);
    CHECK(std::string(info.meta_get_first("title")) == "Written anyway");
    CHECK(info.get_length() == doctest::Approx(0.1));
    // The reader has to let go of the file before it can be deleted below.
    reader.release();
    CHECK(bytes_of(second) == second_before);
    for (const std::string& location : {first, second}) {
        std::wstring path;
        for (size_t i = 7; i < location.size(); ++i) path += static_cast<wchar_t>(location[i]);
        DeleteFileW(path.c_str());
    }
}

namespace {

// A one-second FLAC file in the temporary folder, with a comment block and `padding` bytes of padding behind it
// (none: no padding block); answers its location.
std::string make_flac(const wchar_t* name, uint32_t padding) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + name;
    FILE* out = _wfopen(path.c_str(), L"wb");
    REQUIRE(out != nullptr);
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TITLE", "Old");
    // With false the comment block takes over the entry's memory instead of copying it, so the
    // entry is freed together with the block and must not be freed separately.
    FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
    FLAC__StreamMetadata* pad = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    pad->length = padding;
    FLAC__StreamMetadata* blocks[] = {comments, pad};
    // With a padding of 0 the second block is left out altogether, since an empty padding block
    // would still be a block in the file.
    FLAC__stream_encoder_set_metadata(encoder, blocks, padding ? 2 : 1);
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, 44100);
    REQUIRE(FLAC__stream_encoder_init_FILE(encoder, out, nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<FLAC__int32> pcm(4410 * 2);
    for (int block = 0; block < 10; ++block) {
        // A sawtooth from -10000 to 9999, the same in both channels. Ten blocks of 4410 frames
        // make 44100, one second at this rate.
        for (uint32_t i = 0; i < 4410; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<FLAC__int32>((block * 4410 + i) * 37 % 20000) - 10000;
        FLAC__stream_encoder_process_interleaved(encoder, pcm.data(), 4410);
    }
    FLAC__stream_encoder_finish(encoder);  // closes the file
    FLAC__stream_encoder_delete(encoder);
    // The encoder works with the caller's metadata blocks, so they are deleted after it is done
    // and not earlier.
    FLAC__metadata_object_delete(comments);
    FLAC__metadata_object_delete(pad);
    std::string location = "file://";
    for (wchar_t c : path) location += static_cast<char>(c);  // the temporary folder is ASCII here
    return location;
}

// The last-write time a listing of the file's folder reports.
uint64_t listed_stamp(const std::string& location) {
    std::wstring path;
    for (size_t i = 7; i < location.size(); ++i) path += static_cast<wchar_t>(location[i]);
    WIN32_FIND_DATAW found;
    // Asks the folder's listing and does not open the file, because a listing is what the stored
    // stamp is compared with later.
    HANDLE find = FindFirstFileW(path.c_str(), &found);
    REQUIRE(find != INVALID_HANDLE_VALUE);
    FindClose(find);
    // The file is deleted as part of the query, so this can be called once per file and after
    // everything else that needs it.
    DeleteFileW(path.c_str());
    return static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

TEST_CASE("update of real files: the stored stamp is the one a later listing reports, so nothing is read again") {
    auto ops = operations();
    quiet_host host;
    host.real_files = true;
    struct case_t {
        const char* what;
        std::string location;
        std::string title;
    };
    const case_t cases[] = {
        // The comment block moves into the padding and one header write makes it live.
        {"FLAC, in place", make_flac(L"vorn-stamp-1.flac", 4096), "Stamped"},
        // No room: the whole file is written into a temporary that replaces it.
        {"FLAC, through a temporary", make_flac(L"vorn-stamp-2.flac", 0), std::string(3000, 'T')},
        {"WAV, through a temporary", make_wav(L"vorn-stamp-3.wav"), "Stamped"},
    };
    for (const case_t& c : cases) {
        CAPTURE(c.what);
        const track_handle_ref track = handle(c.location);
        const std::string title = c.title;
        auto edit = counted(new editor([&](const track_handle_ref&, track_info& info) {
            info.meta_set("title", track_info::npos, title.c_str(), track_info::npos);
            return true;
        }));
        completion done;
        ops->update_info(list({track}), edit.get(), nullptr, 0, nullptr, done.make());
        CHECK(done.codes == std::vector<int32_t>{0});
        CHECK(title_of(track) == title);
        const uint64_t listed = listed_stamp(c.location);
        CHECK(listed != 0);
        // Had the operation stored a time taken before the file was finally closed or replaced,
        // the two would differ and a later listing would take the info for stale.
        CHECK(track->get_file_stamp() == listed);
        CHECK_FALSE(track_handle::info_is_stale(*track, listed, true));
    }
}

// Run by name in a process of its own by the next test, like the load mode probe above. The
// receiver registers by hand because, unlike the recorder, it does nothing of the kind itself.
TEST_CASE("probe: a broadcast receiver that throws" * doctest::skip()) {
    metadata_test::crash_probe_child_setup();
    auto ops = operations();
    struct thrower final : info_change_callback {
        void on_info_changed(const kpl::ref_list<track_handle_ref>&, uint8_t) override { throw std::exception(); }
    } receiver;
    info_callback_register(&receiver);
    ops->notify_changed(list({handle("fake://crash/a")}));
}

TEST_CASE("broadcast: an exception escaping a receiver ends the process through the crash path") {
    CHECK(metadata_test::crash_probe_run("probe: a broadcast receiver that throws", "") == kpl::crash_exception_code);
}

TEST_CASE("stream info loader: records from a stream, announced once; a location nobody else holds is not") {
    auto ops = operations();
    service_ptr<tag_operations_ext> ext;
    REQUIRE(service_query(ops.get(), ext));
    file_stream_ref stream = memory_file::create();
    for (const char* title : {"one", "two", "three"}) {
        browse_fields_builder record;
        record.set(browse_title, title);
        record.length = 4;
        record.write(*stream, abort_never);
    }
    // The three records lie one behind the other, and each load below takes the next one from the
    // shared position. The order of the loads therefore decides which title goes where.
    stream->seek(0, abort_never);

    track_handle_ref held = handle("fake://s/held"), kept = handle("fake://s/location-held");
    give_info(held, "newer", 50);
    recorder heard;
    service_ptr<stream_info_loader> loader;
    ext->create_stream_info_loader(loader);
    // Stamp 40 is older than the 50 the handle has, so its title stays "newer". The record must be
    // read all the same, or the next load would get "one" instead of "two".
    loader->load(held, 40, *stream, abort_never);  // older than what the handle has: stepped over
    track_handle_ref out;
    loader->load_location(out, track_location("fake://s/location-held"), 60, *stream, abort_never);
    CHECK(out == kept);
    track_handle_ref alone;
    loader->load_location(alone, track_location("fake://s/nobody"), 60, *stream, abort_never);
    CHECK(title_of(held) == "newer");
    CHECK(title_of(kept) == "two");
    // The info is in the handles before commit; what commit adds is the announcement.
    CHECK(title_of(alone) == "three");
    CHECK(heard.calls.empty());
    loader->commit();
    REQUIRE(heard.calls.size() == 1);
    // The held track is missing because nothing changed, and the third because no one but the
    // loader's caller had its handle.
    CHECK(to_strings(heard.calls[0].tracks) == std::vector<std::string>{"fake://s/location-held#0"});
}

namespace {

// An MPEG-1 Layer III file of 40 silent frames without tags in the temporary folder: a title makes its front
// grow, so the write goes through a temporary file that replaces it.
std::string make_mp3(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + name;
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 40; ++k) {
        // The frame length has to fit the header that follows, 128 kbit/s at 44100 Hz without a
        // padding byte: 144 * 128000 / 44100 is 417 after rounding down. Otherwise the next header
        // would not be where a reader looks for it.
        std::vector<uint8_t> frame(417, 0);
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    std::string location = "file://";
    for (wchar_t c : path) location += static_cast<char>(c);
    return location;
}

std::wstring native_of(const std::string& location) {
    std::wstring path;
    for (size_t i = 7; i < location.size(); ++i) path += static_cast<wchar_t>(location[i]);
    return path;
}

// The files of the folder of `location` whose names start with "temp-".
int temporaries_beside(const std::string& location) {
    std::wstring pattern = native_of(location);
    // Cuts the path behind its last backslash, so the search runs in the folder where the file
    // itself lies.
    pattern = pattern.substr(0, pattern.rfind(L'\\') + 1) + L"temp-*.tmp";
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (FindNextFileW(h, &found));
    FindClose(h);
    return n;
}

// Another program that opens the file at the replace of the local disk, reading and sharing neither reading
// nor writing: on the temporary about to become the file (it lets that move go on, and then holds the fresh
// file), or on the file itself (the move waits). Released by a thread of its own after `seconds`.
class held_at_replace final : public file_operation_observer, public kpl::thread {
public:
    held_at_replace(bool fresh_file, double seconds) : m_fresh_file(fresh_file), m_seconds(seconds) {
        file_operation_observer_set(this);
    }
    ~held_at_replace() override {
        // The order matters. First no further replace can reach this object and start the thread,
        // then the thread is waited for, and last the handle is closed in case the thread never
        // did so.
        file_operation_observer_set(nullptr);
        wait_and_close();
        release();
    }
    void on_operation(const file_operation& op) override {
        // Other kinds of operation are ignored, and once a file has been taken so are later
        // replaces, as the thread is started a single time.
        if (op.kind != file_operation_kind::replace || m_taken) return;
        // Sharing deletion lets the temporary be renamed while it is open, yet opening it for
        // reading afterwards fails until release. The other case shares nothing, so the target
        // cannot be replaced while the handle is open.
        m_handle = m_fresh_file ? CreateFileW(op.path, GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr)
                                : CreateFileW(op.target, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        m_taken = m_handle != INVALID_HANDLE_VALUE;
        if (m_taken) start();
    }
    void release() {
        // Both the thread and the destructor come here. The exchange hands the handle to one of
        // them, so it is closed once and the second call does nothing.
        HANDLE h = InterlockedExchangePointer(&m_handle, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool taken() const { return m_taken; }

private:
    void body() override {
        Sleep(static_cast<DWORD>(m_seconds * 1000));
        release();
    }
    bool m_fresh_file;
    double m_seconds;
    HANDLE volatile m_handle = INVALID_HANDLE_VALUE;
    bool m_taken = false;
};

}  // namespace

TEST_CASE("update of a real file another program opens: done once the new content is in place; Cancel ends a wait") {
    auto ops = operations();
    auto edit = counted(new editor([&](const track_handle_ref&, track_info& info) {
        info.meta_set("title", track_info::npos, "A title long enough to need a bigger front", track_info::npos);
        return true;
    }));
    SUBCASE("the fresh file is opened by another program right after the replace: the write is done and read back") {
        const std::string location = make_mp3(L"vorn-tagop-held-1.mp3");
        track_handle_ref track = handle(location);
        quiet_host host;
        host.real_files = true;
        completion done;
        {
            // Held for half a second after the replace. The operation has to wait for that before
            // it can read back, and the codes below show that it does so without reporting a
            // failure.
            held_at_replace other(true, 0.5);
            ops->update_info(list({track}), edit.get(), nullptr, 0, nullptr, done.make());
            CHECK(other.taken());
        }
        CHECK(done.codes == std::vector<int32_t>{0});
        CHECK(host.reports.empty());
        CHECK(title_of(track) == "A title long enough to need a bigger front");
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never, false);
        track_info_store info;
        reader->get_info(0, info, abort_never);
        REQUIRE(info.meta_get_first("title") != nullptr);
        CHECK(std::string(info.meta_get_first("title")) == "A title long enough to need a bigger front");
        // The file must be closed here before it can be deleted.
        reader.release();
        CHECK(temporaries_beside(location) == 0);
        DeleteFileW(native_of(location).c_str());
    }
    SUBCASE("the file is held for long: Cancel ends the wait at once, the file as it was, no temporary") {
        const std::string location = make_mp3(L"vorn-tagop-held-2.mp3");
        const std::vector<uint8_t> before = bytes_of(location);
        quiet_host host;
        host.real_files = true;
        completion done;
        DWORD took = 0;
        {
            // Not held for ever: without Cancel reaching the wait the write would end after the hold.
            held_at_replace other(false, 6);
            // Declared after the host whose flag it sets, so it is gone before the host.
            abort_later press(host.abort, 0.5);
            press.start();
            const DWORD start = GetTickCount();
            ops->update_info(list({handle(location)}), edit.get(), nullptr, 0, nullptr, done.make());
            // Taken inside the block, because the destructor of the holding object waits out the
            // rest of its 6 seconds and would spoil the figure.
            took = GetTickCount() - start;
            CHECK(other.taken());
        }
        // The limit lies between the two outcomes: about 500 ms if Cancel reaches the wait, about
        // 6000 ms if the write has to sit out the hold.
        CHECK(took < 3000);
        CHECK(done.codes == std::vector<int32_t>{1});
        CHECK(host.reports.empty());
        // Compared after the block has ended, since the holding handle shares nothing and the file
        // could not be read before.
        CHECK(bytes_of(location) == before);
        CHECK(temporaries_beside(location) == 0);
        DeleteFileW(native_of(location).c_str());
    }
}

TEST_CASE("update: a file whose new content is in place but cannot be opened again is not reported unwritten") {
    auto ops = operations();
    reset();
    // This commit changes the table's content first and throws afterwards, so an exception from it
    // does not mean that nothing was written.
    add("fake://n/a", {0}).commit_written_not_reopened = true;
    auto edit = counted(new editor([](const track_handle_ref&, track_info& info) {
        info.meta_set("album", track_info::npos, "Written", track_info::npos);
        return true;
    }));
    quiet_host host;
    completion done;
    ops->update_info(list({handle("fake://n/a")}), edit.get(), nullptr, 0, nullptr, done.make());
    CHECK(get("fake://n/a").committed);
    // The run still counts as failed, because the info could not be read back.
    CHECK(done.codes == std::vector<int32_t>{2});
    REQUIRE(host.reports.size() == 1);
    // The failure is filed under loading, so the user is not told that tags are missing which are
    // in fact in the file.
    CHECK(host.reports[0].find("Could not load information (held by an indexer) from:") != std::string::npos);
    CHECK(host.reports[0].find("Could not write") == std::string::npos);
}
