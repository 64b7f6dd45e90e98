// The stored folder tree's reader on its own: what a visitor is handed from a tree written by hand, and a
// damaged tree (cut at every byte, sizes past the end, names and flags out of bounds) refused in both forms,
// with the checks only the written form makes.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/snapshot_stored_form.h"
#include "library/stored_folder_tree.h"
#include "metadata/browse_fields.h"
#include "tests/library/snapshot_fixtures.h"

namespace {

using stored_folder_tree_strings = std::vector<std::string>;

struct stored_folder_tree_bytes : snapshot_fixtures::stored_bytes<stored_folder_tree_bytes> {
    // A track with a browse record (the title `title`, the other texts empty), as the program writes it.
    stored_folder_tree_bytes& track(uint32_t subsong, const char* title) {
        browse_fields_builder r;
        r.set(browse_title, title);
        memory_sink out;
        r.write(out, abort_never);
        u32(subsong).u32(1);
        b.insert(b.end(), out.data(), out.data() + out.size());
        return *this;
    }
    stored_folder_tree_bytes& bare_track(uint32_t subsong) { return u32(subsong).u32(0); }
    // A file's name, stamp and track count; its tracks follow.
    stored_folder_tree_bytes& file(const std::string& n, uint64_t stamp, uint32_t tracks) { return name(n).u64(stamp).u32(tracks); }
};

// Every call as a line; reads each record through the program's record reader.
struct recorder final : stored_tree_visitor {
    stored_folder_tree_strings calls;
    bool stop_at_bare = false;  // track answers false for a track without a record

    void enter_folder(std::string_view name) override { calls.push_back("enter " + std::string(name)); }
    void leave_folder() override { calls.push_back("leave"); }
    void begin_file(std::string_view name, uint64_t stamp) override {
        calls.push_back("file " + std::string(name) + " " + std::to_string(stamp));
    }
    bool track(uint32_t subsong, bool has_record, byte_source& in) override {
        std::string line = "track " + std::to_string(subsong);
        if (has_record) {
            browse_fields_builder r;
            r.read(in, abort_never);
            line += std::string(" \"") + r.get(browse_title) + "\"";
        }
        calls.push_back(line);
        return has_record || !stop_at_bare;
    }
    void end_file() override { calls.push_back("end"); }
};

// The tree of the header's example, and a second folder with a file of two subsongs after it.
stored_folder_tree_bytes stored_folder_tree_example() {
    stored_folder_tree_bytes t;
    t.u32(1).file("a.flac", 11, 1).track(0, "R");
    t.u32(2);
    t.name("d").u32(1).file("b.wav", 22, 1).bare_track(0).u32(0);
    t.name("e").u32(1).file("c.cue", 33, 2).track(1, "one").track(2, "two");
    t.u32(1).name("f").u32(0).u32(0);
    return t;
}
const stored_folder_tree_strings example_calls = {"file a.flac 11", "track 0 \"R\"", "end", "enter d", "file b.wav 22", "track 0",
                               "end", "leave", "enter e", "file c.cue 33", "track 1 \"one\"", "track 2 \"two\"",
                               "end", "enter f", "leave", "leave"};

bool read(const std::vector<uint8_t>& b, recorder& r, stored_tree_form form) {
    stored_tree_bytes in(b.data(), b.size());
    return read_stored_tree(in, r, form, abort_never);
}

const stored_tree_form both_forms[] = {stored_tree_form::as_loaded, stored_tree_form::as_written};

}  // namespace

TEST_CASE("stored folder tree: the visitor gets every folder, file and track in stored order; a stop is heeded") {
    const stored_folder_tree_bytes tree = stored_folder_tree_example();
    for (stored_tree_form form : both_forms) {
        CAPTURE(static_cast<int>(form));
        recorder r;
        CHECK(read(tree.b, r, form));
        CHECK(r.calls == example_calls);

        // Bytes after the tree are not looked at.
        stored_folder_tree_bytes more = tree;
        more.raw("trailing junk");
        recorder after;
        CHECK(read(more.b, after, form));
        CHECK(after.calls == example_calls);

        // A visitor stopping at the track without a record: nothing further is read.
        recorder stopping;
        stopping.stop_at_bare = true;
        CHECK_FALSE(read(tree.b, stopping, form));
        CHECK(stopping.calls == stored_folder_tree_strings(example_calls.begin(), example_calls.begin() + 6));
    }
    // An empty tree: no files, no folders.
    recorder empty;
    CHECK(read(stored_folder_tree_bytes().u32(0).u32(0).b, empty, stored_tree_form::as_written));
    CHECK(empty.calls.empty());
}

TEST_CASE("stored folder tree: a tree cut at any byte, or with a size past its end or out of bounds, is refused "
          "in both forms after what came before it") {
    const stored_folder_tree_bytes tree = stored_folder_tree_example();
    for (stored_tree_form form : both_forms) {
        CAPTURE(static_cast<int>(form));
        for (size_t cut = 0; cut < tree.b.size(); ++cut) {
            CAPTURE(cut);
            recorder r;
            const std::vector<uint8_t> part(tree.b.begin(), tree.b.begin() + cut);
            CHECK_THROWS_AS(read(part, r, form), ketrel_io::exception_io_data);
            // What the visitor was handed is the start of what the whole tree gives.
            REQUIRE(r.calls.size() <= example_calls.size());
            CHECK(r.calls == stored_folder_tree_strings(example_calls.begin(), example_calls.begin() + r.calls.size()));
        }
    }

    // Nested `depth` folders deep, each named "d", without files.
    const auto nested = [](uint32_t depth) {
        stored_folder_tree_bytes t;
        t.u32(0).u32(1);
        for (uint32_t i = 1; i <= depth; ++i) t.name("d").u32(0).u32(i == depth ? 0 : 1);
        return t;
    };
    struct row {
        const char* what;
        stored_folder_tree_bytes tree;
    };
    const row rows[] = {
        {"a file count past the end", stored_folder_tree_bytes().u32(2).file("a", 1, 0).u32(0)},
        {"a file count of 2^32 - 1", stored_folder_tree_bytes().u32(0xFFFFFFFF).file("a", 1, 0)},
        {"a track count past the end", stored_folder_tree_bytes().u32(1).file("a", 1, 0x7FFFFFFF).bare_track(0).u32(0)},
        {"a folder count past the end", stored_folder_tree_bytes().u32(0).u32(0xFFFFFFFF).name("d").u32(0).u32(0)},
        {"a name length past the end", stored_folder_tree_bytes().u32(1).u32(0xFFFFFFF0).raw("ab")},
        {"a name longer than a path can hold",
         stored_folder_tree_bytes().u32(1).name(std::string(snapshot_stored_form::longest_name + 1, 'a')).u64(1).u32(0).u32(0)},
        {"an empty name", stored_folder_tree_bytes().u32(1).file("", 1, 0).u32(0)},
        {"a file name with a backslash", stored_folder_tree_bytes().u32(1).file("a\\b", 1, 0).u32(0)},
        {"a folder name with a slash", stored_folder_tree_bytes().u32(0).u32(1).name("a/b").u32(0).u32(0)},
        {"a name with a zero byte", stored_folder_tree_bytes().u32(1).file(std::string("a\0b", 3), 1, 0).u32(0)},
        {"a record flag other than 0 or 1", stored_folder_tree_bytes().u32(1).file("a", 1, 1).u32(0).u32(2).u32(0)},
        {"a record whose text size runs past the end",
         stored_folder_tree_bytes().u32(1).file("a", 1, 1).u32(0).u32(1).u32(0).u32(1000).raw(std::string(16, '\0')).u32(0)},
        {"a tree nested deeper than any path", nested(snapshot_stored_form::deepest_level + 1)},
    };
    for (stored_tree_form form : both_forms) {
        for (const row& c : rows) {
            CAPTURE(static_cast<int>(form));
            INFO(std::string(c.what));
            recorder r;
            CHECK_THROWS_AS(read(c.tree.b, r, form), ketrel_io::exception_io_data);
        }
        // As deep as a path can be: taken.
        recorder deep;
        CHECK(read(nested(snapshot_stored_form::deepest_level).b, deep, form));
        CHECK(deep.calls.size() == 2 * snapshot_stored_form::deepest_level);
    }
}

TEST_CASE("stored folder tree: names out of order or twice and a subsong twice are handed on as loaded, refused "
          "as written") {
    struct row {
        const char* what;
        stored_folder_tree_bytes tree;
        stored_folder_tree_strings loaded;  // the calls as loaded
    };
    const row rows[] = {
        {"a file name twice", stored_folder_tree_bytes().u32(2).file("a", 1, 0).file("a", 2, 0).u32(0),
         {"file a 1", "end", "file a 2", "end"}},
        {"file names out of order", stored_folder_tree_bytes().u32(2).file("b", 1, 0).file("a", 2, 0).u32(0),
         {"file b 1", "end", "file a 2", "end"}},
        {"a folder name twice", stored_folder_tree_bytes().u32(0).u32(2).name("d").u32(0).u32(0).name("d").u32(0).u32(0),
         {"enter d", "leave", "enter d", "leave"}},
        {"folder names out of order (as byte values: 'B' before 'a')",
         stored_folder_tree_bytes().u32(0).u32(2).name("a").u32(0).u32(0).name("B").u32(0).u32(0),
         {"enter a", "leave", "enter B", "leave"}},
        {"a subsong twice in one file", stored_folder_tree_bytes().u32(1).file("a", 1, 3).bare_track(4).bare_track(0).bare_track(4).u32(0),
         {"file a 1", "track 4", "track 0", "track 4", "end"}},
    };
    for (const row& c : rows) {
        INFO(std::string(c.what));
        recorder loaded;
        CHECK(read(c.tree.b, loaded, stored_tree_form::as_loaded));
        CHECK(loaded.calls == c.loaded);
        recorder written;
        CHECK_THROWS_AS(read(c.tree.b, written, stored_tree_form::as_written), ketrel_io::exception_io_data);
    }
    // The same names in order, each once, in one folder and apart in two: taken as written. A file and a
    // folder may share a name; folders at different levels too.
    recorder r;
    CHECK(read(stored_folder_tree_bytes()
                   .u32(2).file("B", 1, 0).file("a", 2, 2).bare_track(4).bare_track(0)
                   .u32(2).name("B").u32(1).file("B", 3, 0).u32(1).name("B").u32(0).u32(0)
                   .name("a").u32(0).u32(0)
                   .b,
               r, stored_tree_form::as_written));
    CHECK(r.calls == stored_folder_tree_strings{"file B 1", "end", "file a 2", "track 4", "track 0", "end", "enter B", "file B 3",
                             "end", "enter B", "leave", "leave", "enter a", "leave"});
}
