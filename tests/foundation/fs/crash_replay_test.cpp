// The crash test's disk against writers whose fault is known: it must find every torn state of a write made
// in place without care, and none of a write through a flushed temporary and a written-through replace.

#include <doctest/doctest.h>

#include <string>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_writer.h"
#include "foundation/fs/local_filesystem.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/io_exceptions.h"
#include "tests/foundation/fs/fs_test_support.h"
#include "tests/support/crash_replay.h"

using namespace fs_test;

namespace {

// Runs single edits on a scratch file while a crash_recorder watches its folder, then judges the
// states a crash could leave behind. The old content is written before the recorder is made, and
// the edit falls between start and stop, so a replay concerns that edit alone. crash_replay hands
// the states to a callback, while crash_check_old_or_new compares them with the old and the new
// content. The last case turns the recorder round and uses it to make a chosen write fail.
// text_writer is the source of the bytes wherever file_writer::write_replacing makes the edit.
class text_writer final : public file_writer {
public:
    explicit text_writer(std::string text) : m_text(std::move(text)) {}
    void write(file_stream& file, const abort_signal& abort) override {
        // In pieces, as the real writers hand their output over.
        for (size_t at = 0; at < m_text.size(); at += 1000)
            file.write(m_text.data() + at, std::min<size_t>(1000, m_text.size() - at), abort);
    }

private:
    std::string m_text;
};

// Puts a letter that depends on its position over the fill at every 97th byte: 'a' at 0, 't' at 97
// (97 % 26 = 19), 'm' at 194. Old and new content agree at those places and differ in the fill
// between them, so bytes from the wrong content or the wrong offset show up in a comparison.
std::string content_of(size_t size, char fill) {
    std::string s(size, fill);
    for (size_t i = 0; i < size; i += 97) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The file's own bytes stand for what a reader sees.
std::string identify_bytes(const std::string& path) { return read_file(path); }

}  // namespace

TEST_CASE("crash test disk: a flushed temporary and a written-through replace are old or new in every state") {
    registry_built registry;
    scratch_folder folder;
    const std::string target = folder / "settings.dat";
    // The lengths differ too, so a state with the new length and old bytes, or the reverse,
    // matches neither content.
    const std::string old_content = content_of(5000, 'o'), new_content = content_of(7000, 'n');
    write_file(target, old_content);
    scratch_folder states;

    crash_recorder disk(folder.path());
    disk.start();
    text_writer writer(new_content);
    file_writer::write_replacing(writer, target.c_str(), abort_never);
    disk.stop();
    // The edit must have worked on the live file first; otherwise the states would be judged for a
    // change that never took place.
    CHECK(read_file(target) == new_content);

    crash_counts counts = crash_check_old_or_new(disk, "replace", target, states / "state.dat", identify_bytes,
                                                 old_content, new_content);
    CHECK(counts.failures == 0);
    CHECK(counts.rebuilt);
    // Without this, a replay that tried no power cut at all would also report no failures.
    CHECK(counts.power_cut_sets > 0);
    CHECK(disk.describe().find("replace settings.dat.tmp -> settings.dat") != std::string::npos);

    // The replace cut halfway where the file system has no journal: the target gone, the temporary whole.
    std::vector<std::string> halfway;
    crash_replay(disk, target, 1, [&](const std::string* content, const std::string& label) {
        // A null content means that the target does not exist in that state. It is kept as a text
        // equal to neither content, so it fails the comparison below instead of being dropped.
        if (label.find("not made atomically") != std::string::npos) halfway.push_back(content ? *content : "(absent)");
    });
    // An empty list would let the loop below pass without comparing anything, for instance after a
    // change of the label's wording.
    REQUIRE(!halfway.empty());
    for (const std::string& content : halfway) CHECK(content == new_content);
}

TEST_CASE("crash test disk: an edit the recorder did not see all of is caught, not passed with old states only") {
    registry_built registry;
    scratch_folder folder, states;
    const std::string target = folder / "settings.dat";
    // Both contents are 3000 bytes long, so the length cannot give the missed write away; only the
    // bytes can.
    const std::string old_content = content_of(3000, 'o'), new_content = content_of(3000, 'n');
    write_file(target, old_content);
    crash_recorder disk(folder.path());
    disk.start();
    {
        // The file opened through the disk layer (recorded), the content written round it.
        file_stream_ref f;
        local_filesystem::open(abort_never, target.c_str(), f, open_mode_modify);
    }
    write_file(target, new_content);
    disk.stop();
    REQUIRE(read_file(target) == new_content);
    size_t visited = 0;
    crash_counts counts = crash_replay(disk, target, 1, [&](const std::string*, const std::string&) { ++visited; });
    // The flag is the only sign of trouble here: the recorded steps do not lead to the content
    // that the file really has.
    CHECK_FALSE(counts.rebuilt);
    CHECK(visited > 0);  // every state old: alone they would pass
}

TEST_CASE("crash test disk: the faults of writers without care are found") {
    registry_built registry;
    const std::string old_content = content_of(5000, 'o'), new_content = content_of(5000, 'n');
    // What the append below leaves: the old content and 100 bytes more.
    const std::string appended = old_content + content_of(100, 'n');

    struct fault {
        const char* name;
        // The edit, on the target's path.
        void (*edit)(const std::string& target, const std::string& content);
        bool appends = false;  // the edit gives `appended`, not new_content
    };
    const fault faults[] = {
        {"overwritten in place in pieces",
         [](const std::string& target, const std::string& content) {
             file_stream_ref f;
             local_filesystem::open(abort_never, target.c_str(), f, open_mode_modify);
             // Five writes of 1000 bytes share the one flush at the end, so a crash can leave some
             // pieces new and others old.
             for (size_t at = 0; at < content.size(); at += 1000)
                 f->write(content.data() + at, std::min<size_t>(1000, content.size() - at), abort_never);
             file_flush(*f, abort_never);
         }},
        {"one write in place, flushed",
         [](const std::string& target, const std::string& content) {
             file_stream_ref f;
             local_filesystem::open(abort_never, target.c_str(), f, open_mode_modify);
             f->write(content.data(), content.size(), abort_never);
             file_flush(*f, abort_never);
         }},
        {"temporary replaced before its flush",
         [](const std::string& target, const std::string& content) {
             const std::string temp = target + ".new";
             {
                 // The inner block closes the temporary before the replace but does not flush it,
                 // so the new name can reach the disk ahead of the bytes.
                 file_stream_ref f;
                 local_filesystem::open(abort_never, temp.c_str(), f, open_mode_create);
                 f->write(content.data(), content.size(), abort_never);
             }
             local_filesystem::replace(temp.c_str(), target.c_str());
         }},
        // One write within a sector past the end, flushed: the power cut keeps the length, not the bytes.
        {"appended in one small write",
         [](const std::string& target, const std::string& content) {
             file_stream_ref f;
             local_filesystem::open(abort_never, target.c_str(), f, open_mode_modify);
             // The content passed in is the whole wanted file, so only its tail from the present
             // end is written: 100 bytes at 5000. With 512-byte sectors they stay inside the one
             // from 4608 to 5119.
             const size_t old_size = static_cast<size_t>(f->get_size(abort_never));
             f->seek(old_size, abort_never);
             f->write(content.data() + old_size, content.size() - old_size, abort_never);
             file_flush(*f, abort_never);
         },
         true},
        {"cut to nothing, then written",
         [](const std::string& target, const std::string& content) {
             file_stream_ref f;
             local_filesystem::open(abort_never, target.c_str(), f, open_mode_modify);
             f->resize(0, abort_never);
             // Flushing here makes the empty file a lasting state of its own, which is neither the
             // old content nor the new.
             file_flush(*f, abort_never);
             f->write(content.data(), content.size(), abort_never);
             file_flush(*f, abort_never);
         }},
    };
    for (const fault& c : faults) {
        CAPTURE(c.name);
        scratch_folder folder, states;
        const std::string target = folder / "settings.dat";
        write_file(target, old_content);
        const std::string& wanted = c.appends ? appended : new_content;
        crash_recorder disk(folder.path());
        disk.start();
        c.edit(target, wanted);
        disk.stop();
        CHECK(read_file(target) == wanted);
        crash_counts counts = crash_replay(disk, target, 1, [&](const std::string* content, const std::string&) {
            if (!content || (*content != old_content && *content != wanted)) ++counts.failures;
        });
        CHECK(counts.failures > 0);
    }
}

TEST_CASE("crash test disk: a write made to fail as on a full disk fails before it reaches the file") {
    registry_built registry;
    scratch_folder folder;
    const std::string target = folder / "settings.dat";
    const std::string old_content = content_of(3000, 'o');
    write_file(target, old_content);
    // The new content goes out in three pieces, so k makes the first, the middle and the last
    // write fail in turn. The target is not rewritten between rounds, as each round must leave it
    // as it was.
    for (int k = 1; k <= 3; ++k) {
        CAPTURE(k);
        crash_recorder disk(folder.path());
        disk.fail_write(k);
        disk.start();
        text_writer writer(content_of(3000, 'n'));
        CHECK_THROWS_AS(file_writer::write_replacing(writer, target.c_str(), abort_never),
                        ketrel_io::exception_io_device_full);
        disk.stop();
        // Exactly k writes means that the writer stopped at the failing one and sent no further
        // piece.
        CHECK(disk.writes_seen() == k);
        CHECK(read_file(target) == old_content);
        // The temporary must be gone after the failure as well, or the next round would start with
        // a leftover beside the target.
        CHECK_FALSE(exists(target + ".tmp"));
    }
}
