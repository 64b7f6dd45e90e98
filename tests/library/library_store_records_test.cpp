// The walk over database.dat's records, over bytes in memory and over a stream: what it hands on from a
// file the store wrote, and a damaged file (cut at every byte, lengths past the end, a key holding a zero
// byte) refused the same way by both after the same records.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/fs/memory_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/library_store.h"
#include "library/library_store_records.h"
#include "tests/library/snapshot_fixtures.h"

namespace {

using library_store_records_strings = std::vector<std::string>;

struct bytes : snapshot_fixtures::stored_bytes<bytes> {
    bytes& header(uint32_t count, const kpl::guid& g = library_store::format_guid) { return guid(g).u32(count); }
    bytes& record(const std::string& key, const std::string& state) { return name(key).name(state); }
};

std::string record_line(const library_store::record_walk& walk, const std::string& state) {
    return std::string(walk.key()) + " @" + std::to_string(walk.state_offset()) + " \"" + state + "\"";
}

// Each record handed on as "key @offset "state"" into `out`; what the walk throws passes on.
void walk_bytes(const std::vector<uint8_t>& file, library_store_records_strings& out) {
    library_store::record_walk walk(file.data(), file.size());
    while (walk.next())
        out.push_back(record_line(walk, std::string(reinterpret_cast<const char*>(walk.state_data()), walk.state_size())));
    CHECK_FALSE(walk.next());  // and false from then on
}

// The same over a stream. Each state is read from the stream, only its first half when `read_half`, after a
// seek somewhere else when `move` (the walk finds its place again).
void walk_stream(const std::vector<uint8_t>& file_bytes, library_store_records_strings& out, bool read_half = false, bool move = false) {
    file_stream_ref file = memory_file::create();
    if (!file_bytes.empty()) file->write(file_bytes.data(), file_bytes.size(), abort_never);
    file->seek(0, abort_never);
    library_store::record_walk walk(*file, abort_never);
    while (walk.next()) {
        CHECK(walk.state_data() == nullptr);
        if (move) file->seek(0, abort_never);
        file->seek(walk.state_offset(), abort_never);
        std::string state(read_half ? walk.state_size() / 2 : walk.state_size(), '\0');
        if (!state.empty()) file->read_exact(&state[0], state.size(), abort_never);
        out.push_back(record_line(walk, state));
    }
    CHECK_FALSE(walk.next());
}

std::vector<uint8_t> written(const std::vector<library_store::record>& records) {
    file_stream_ref file = memory_file::create();
    library_store::write_records(*file, records, abort_never);
    std::vector<uint8_t> out(static_cast<size_t>(file->get_size(abort_never)));
    file->seek(0, abort_never);
    file->read_exact(out.data(), out.size(), abort_never);
    return out;
}

library_store::record state_record(const std::string& key, const std::string& state) {
    return {key, [state](byte_sink& out, const abort_signal& abort) { out.write(state.data(), state.size(), abort); }};
}

// As the store writes it: the program's folder, a folder with an empty state, a key stored twice (a file
// written by hand); then bytes after the last record, never looked at.
std::vector<uint8_t> example() {
    std::vector<uint8_t> file = written({state_record(".", "xyz"), state_record("D:\\M\xC3\xBCsik", ""),
                                         state_record(".", "later")});
    const std::string after = "after the records";
    file.insert(file.end(), after.begin(), after.end());
    return file;
}
const library_store_records_strings example_records = {". @29 \"xyz\"", "D:\\M\xC3\xBCsik @49 \"\"", ". @58 \"later\""};
const size_t example_whole = 63;  // where the last state ends

}  // namespace

TEST_CASE("library store records: every record in stored order, from bytes and from a stream") {
    const std::vector<uint8_t> file = example();
    library_store_records_strings from_bytes, from_stream, halves, moved;
    walk_bytes(file, from_bytes);
    walk_stream(file, from_stream);
    CHECK(from_bytes == example_records);
    CHECK(from_stream == example_records);

    // A caller reading part of a state, or moving the stream elsewhere: the walk goes on at the next record.
    walk_stream(file, halves, true);
    CHECK(halves == library_store_records_strings{". @29 \"x\"", "D:\\M\xC3\xBCsik @49 \"\"", ". @58 \"la\""});
    walk_stream(file, moved, false, true);
    CHECK(moved == example_records);

    // No records: the header alone, 20 bytes.
    library_store_records_strings none;
    walk_bytes(written({}), none);
    walk_stream(written({}), none);
    CHECK(none.empty());
}

TEST_CASE("library store records: a file cut at any byte, or with a length past its end, is refused from bytes "
          "and from a stream after the records before") {
    const std::vector<uint8_t> file = example();
    for (size_t cut = 0; cut < example_whole; ++cut) {
        CAPTURE(cut);
        const std::vector<uint8_t> part(file.begin(), file.begin() + ptrdiff_t(cut));
        library_store_records_strings from_bytes, from_stream;
        CHECK_THROWS_AS(walk_bytes(part, from_bytes), ketrel_io::exception_io_data);
        CHECK_THROWS_AS(walk_stream(part, from_stream), ketrel_io::exception_io_data);
        CHECK(from_stream == from_bytes);
        REQUIRE(from_bytes.size() <= example_records.size());
        CHECK(from_bytes == library_store_records_strings(example_records.begin(), example_records.begin() + ptrdiff_t(from_bytes.size())));
    }
    // Cut only after the last record: whole.
    library_store_records_strings exact;
    walk_bytes(std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(example_whole)), exact);
    CHECK(exact == example_records);

    struct row {
        const char* what;
        bytes file;
        library_store_records_strings before;  // the records handed on before the refusal
    };
    const kpl::guid foreign = {0x9F65C756, 0x13F6, 0x4814, {0xA9, 0xB1, 0xF1, 0xB6, 0xF7, 0xAD, 0x7F, 0xFC}};
    const row rows[] = {
        {"a foreign header", bytes().header(0, foreign), {}},
        {"a count past the records", bytes().header(2).record("a", "x"), {"a @29 \"x\""}},
        {"a key length of 2^32 - 1", bytes().header(2).record("a", "x").u32(0xFFFFFFFF).raw("bc"), {"a @29 \"x\""}},
        {"a key length one past the end", bytes().header(1).u32(4).raw("abc"), {}},
        {"a state length one past the end", bytes().header(1).u32(1).raw("a").u32(4).raw("xyz"), {}},
        {"a state length of 2^32 - 1", bytes().header(2).record("a", "").u32(1).raw("b").u32(0xFFFFFFFF).raw("xyz"),
         {"a @29 \"\""}},
        {"a key holding a zero byte", bytes().header(2).record("a", "x").record(std::string("C:\\a\0b", 6), "s"),
         {"a @29 \"x\""}},
    };
    for (const row& r : rows) {
        INFO(std::string(r.what));
        library_store_records_strings from_bytes, from_stream;
        CHECK_THROWS_AS(walk_bytes(r.file.b, from_bytes), ketrel_io::exception_io_data);
        CHECK_THROWS_AS(walk_stream(r.file.b, from_stream), ketrel_io::exception_io_data);
        CHECK(from_bytes == r.before);
        CHECK(from_stream == r.before);
    }
}
