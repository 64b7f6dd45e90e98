// The walk over a stored folder state's chunks, over bytes in memory and over a stream: what it hands on
// from a state written by hand, and a damaged state (cut at every byte, sizes past the end, a tree chunk
// twice) refused the same way by both.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/fs/memory_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/snapshot_stored_form.h"
#include "library/stored_state_chunks.h"
#include "tests/library/snapshot_fixtures.h"

namespace {

using stored_state_chunks_strings = std::vector<std::string>;

constexpr kpl::guid other_chunk = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

struct stored_state_chunks_bytes : snapshot_fixtures::stored_bytes<stored_state_chunks_bytes> {
    stored_state_chunks_bytes& chunk(const kpl::guid& g, const std::string& content) {
        return guid(g).name(content);
    }
    stored_state_chunks_bytes& tree(const std::string& content) { return chunk(snapshot_stored_form::tree_chunk, content); }
    stored_state_chunks_bytes& other(const std::string& content) { return chunk(other_chunk, content); }
    stored_state_chunks_bytes& end() { return guid(snapshot_stored_form::state_end); }
};

std::string chunk_line(const stored_state_chunks& chunks, const std::string& content) {
    return std::string(chunks.is_tree() ? "tree" : chunks.id() == other_chunk ? "other" : "?") + " @" +
           std::to_string(chunks.offset()) + " \"" + content + "\"";
}

// Each chunk handed on as "tree @offset "bytes"" into `out`; what the walk throws passes on.
void stored_state_chunks_walk_bytes(const std::vector<uint8_t>& state, stored_tree_form form, stored_state_chunks_strings& out) {
    stored_state_chunks chunks(state.data(), state.size(), form);
    while (chunks.next())
        out.push_back(chunk_line(chunks, std::string(reinterpret_cast<const char*>(chunks.data()), chunks.size())));
    CHECK_FALSE(chunks.next());  // and false from then on
}

// The same over a stream holding `prefix` bytes before the state, positioned at the state. The chunk's
// bytes are read from the stream, only their first half when `read_half` (the walk steps over the rest).
void stored_state_chunks_walk_stream(const std::vector<uint8_t>& state, stored_tree_form form, stored_state_chunks_strings& out, size_t prefix = 0,
                 bool read_half = false) {
    file_stream_ref file = memory_file::create();
    const std::vector<uint8_t> before(prefix, 0xEE);
    if (prefix) file->write(before.data(), prefix, abort_never);
    if (!state.empty()) file->write(state.data(), state.size(), abort_never);
    file->seek(prefix, abort_never);
    stored_state_chunks chunks(*file, form, abort_never);
    while (chunks.next()) {
        CHECK(chunks.data() == nullptr);
        CHECK(file->get_position(abort_never) == chunks.offset());
        std::string content(chunks.size(), '\0');
        file->read_exact(&content[0], read_half ? chunks.size() / 2 : chunks.size(), abort_never);
        if (read_half) content.resize(chunks.size() / 2);
        out.push_back(chunk_line(chunks, content));
    }
    CHECK_FALSE(chunks.next());
}

const stored_tree_form stored_state_chunks_both_forms[] = {stored_tree_form::as_loaded, stored_tree_form::as_written};

// An unknown chunk, the tree chunk, an empty unknown chunk, the end mark, then bytes not looked at.
stored_state_chunks_bytes stored_state_chunks_example() { return stored_state_chunks_bytes().other("xyz").tree("tree bytes").other("").end().raw("after the end"); }
const stored_state_chunks_strings example_chunks = {"other @20 \"xyz\"", "tree @43 \"tree bytes\"", "other @73 \"\""};

}  // namespace

TEST_CASE("stored state chunks: every chunk up to the end mark, in stored order, from bytes and from a stream") {
    const stored_state_chunks_bytes state = stored_state_chunks_example();
    for (stored_tree_form form : stored_state_chunks_both_forms) {
        CAPTURE(static_cast<int>(form));
        stored_state_chunks_strings from_bytes, from_stream;
        stored_state_chunks_walk_bytes(state.b, form, from_bytes);
        stored_state_chunks_walk_stream(state.b, form, from_stream);
        CHECK(from_bytes == example_chunks);
        CHECK(from_stream == example_chunks);

        // A caller reading part of a chunk, or none of it: the walk goes on at the next chunk.
        stored_state_chunks_strings halves;
        stored_state_chunks_walk_stream(state.b, form, halves, 0, true);
        CHECK(halves == stored_state_chunks_strings{"other @20 \"x\"", "tree @43 \"tree \"", "other @73 \"\""});

        // A state further on in its stream: offsets are the stream's.
        stored_state_chunks_strings later;
        stored_state_chunks_walk_stream(state.b, form, later, 5);
        CHECK(later == stored_state_chunks_strings{"other @25 \"xyz\"", "tree @48 \"tree bytes\"", "other @78 \"\""});

        // The end mark alone: no chunk.
        stored_state_chunks_strings none;
        stored_state_chunks_walk_bytes(stored_state_chunks_bytes().end().b, form, none);
        stored_state_chunks_walk_stream(stored_state_chunks_bytes().end().b, form, none);
        CHECK(none.empty());
    }
}

TEST_CASE("stored state chunks: a state cut at any byte, or with a size past its end, is refused from bytes and "
          "from a stream after the chunks before") {
    const stored_state_chunks_bytes state = stored_state_chunks_example();
    const size_t whole = state.b.size() - std::string("after the end").size();
    for (stored_tree_form form : stored_state_chunks_both_forms) {
        CAPTURE(static_cast<int>(form));
        for (size_t cut = 0; cut < whole; ++cut) {
            CAPTURE(cut);
            const std::vector<uint8_t> part(state.b.begin(), state.b.begin() + cut);
            stored_state_chunks_strings from_bytes, from_stream;
            CHECK_THROWS_AS(stored_state_chunks_walk_bytes(part, form, from_bytes), ketrel_io::exception_io_data);
            CHECK_THROWS_AS(stored_state_chunks_walk_stream(part, form, from_stream), ketrel_io::exception_io_data);
            CHECK(from_stream == from_bytes);
            REQUIRE(from_bytes.size() <= example_chunks.size());
            CHECK(from_bytes == stored_state_chunks_strings(example_chunks.begin(), example_chunks.begin() + from_bytes.size()));
        }
        // Cut only after the end mark: whole.
        stored_state_chunks_strings exact;
        stored_state_chunks_walk_bytes(std::vector<uint8_t>(state.b.begin(), state.b.begin() + whole), form, exact);
        CHECK(exact == example_chunks);
    }

    struct row {
        const char* what;
        stored_state_chunks_bytes state;
        stored_state_chunks_strings before;  // the chunks handed on before the refusal
    };
    const std::vector<uint8_t> end_mark = stored_state_chunks_bytes().end().b;
    const row rows[] = {
        {"an empty state", stored_state_chunks_bytes(), {}},
        {"a tree chunk one byte longer than the state", stored_state_chunks_bytes().guid(snapshot_stored_form::tree_chunk).u32(3).raw("ab"),
         {}},
        {"a chunk size one past the end mark's end",
         stored_state_chunks_bytes().guid(other_chunk).u32(3 + 16 + 1).raw("xyz").end(), {}},
        {"a chunk size of 2^32 - 1", stored_state_chunks_bytes().tree("").guid(other_chunk).u32(0xFFFFFFFF).raw("xyz").end(),
         {"tree @20 \"\""}},
        {"a chunk that takes the end mark in: no end mark after it", stored_state_chunks_bytes().other("a").guid(other_chunk).u32(16).end(),
         {"other @20 \"a\"", "other @41 \"" + std::string(end_mark.begin(), end_mark.end()) + "\""}},
    };
    for (stored_tree_form form : stored_state_chunks_both_forms) {
        for (const row& c : rows) {
            CAPTURE(static_cast<int>(form));
            INFO(std::string(c.what));
            stored_state_chunks_strings from_bytes, from_stream;
            CHECK_THROWS_AS(stored_state_chunks_walk_bytes(c.state.b, form, from_bytes), ketrel_io::exception_io_data);
            CHECK_THROWS_AS(stored_state_chunks_walk_stream(c.state.b, form, from_stream), ketrel_io::exception_io_data);
            CHECK(from_bytes == c.before);
            CHECK(from_stream == c.before);
        }
    }
}

TEST_CASE("stored state chunks: a tree chunk twice is handed on twice as loaded, refused as written; other chunks "
          "twice are handed on in both") {
    const stored_state_chunks_bytes twice = stored_state_chunks_bytes().tree("one").other("x").tree("two").end();
    for (const auto& walk : {stored_state_chunks_walk_bytes, +[](const std::vector<uint8_t>& s, stored_tree_form f, stored_state_chunks_strings& out) {
                                 stored_state_chunks_walk_stream(s, f, out);
                             }}) {
        stored_state_chunks_strings loaded;
        walk(twice.b, stored_tree_form::as_loaded, loaded);
        CHECK(loaded == stored_state_chunks_strings{"tree @20 \"one\"", "other @43 \"x\"", "tree @64 \"two\""});
        stored_state_chunks_strings written;
        CHECK_THROWS_AS(walk(twice.b, stored_tree_form::as_written, written), ketrel_io::exception_io_data);
        CHECK(written == stored_state_chunks_strings{"tree @20 \"one\"", "other @43 \"x\""});

        const stored_state_chunks_bytes others = stored_state_chunks_bytes().other("a").other("b").tree("t").end();
        for (stored_tree_form form : stored_state_chunks_both_forms) {
            stored_state_chunks_strings handed;
            walk(others.b, form, handed);
            CHECK(handed == stored_state_chunks_strings{"other @20 \"a\"", "other @41 \"b\"", "tree @62 \"t\""});
        }
    }
}
