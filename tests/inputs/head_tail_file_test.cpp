// The head-and-end cache over a file on disk: every read gives the file's own bytes, wherever it falls
// (head, end, between them, across their edges, past the end), and the requests it makes.

#include <doctest/doctest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/head_tail_file.h"
#include "tests/inputs/input_test_support.h"

using namespace input_test;

namespace {

std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + (i >> 9));
    return bytes;
}

long reads_so_far() { return disk_file::requests().reads; }

struct cached_file {
    file_stream_ref file;
    head_tail_file* cache = nullptr;
    explicit cached_file(const std::string& location) {
        file_system_open_read_synchronous(file, location.c_str(), abort_never);
        cache = head_tail_file::wrap(file, abort_never);
        REQUIRE(cache != nullptr);
    }
    std::vector<uint8_t> read_at(uint64_t position, size_t n) {
        std::vector<uint8_t> out(n);
        file->seek(position, abort_never);
        out.resize(file->read(out.data(), n, abort_never));
        return out;
    }
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t position, size_t n) {
    if (position >= bytes.size()) return {};
    const size_t end = position + n < bytes.size() ? size_t(position + n) : bytes.size();
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(position), bytes.begin() + ptrdiff_t(end));
}

}  // namespace

TEST_CASE("head and end cache: reads anywhere give the file's bytes, the ends in one request each") {
    services_built();
    scratch_folder folder(L"head-tail");
    const uint64_t head = head_tail_file::head_span, tail = head_tail_file::tail_span;
    struct row {
        size_t size;
        long end_requests;  // requests to read every byte of the head and the end
    };
    // Shorter than the head; the end starting right after the head; a gap between head and end.
    const row rows[] = {{1000, 1}, {size_t(head) + 5000, 2}, {size_t(head + tail) + 100000, 2}};
    for (const row& r : rows) {
        CAPTURE(r.size);
        const std::vector<uint8_t> bytes = patterned(r.size);
        write_file(folder.path(L"a.bin"), bytes);
        {
            cached_file f(folder.location(L"a.bin"));
            CHECK(f.file->get_size(abort_never) == r.size);
            const long before = reads_so_far();
            // Small reads back and forth between the two ends, as a tag reader makes them.
            const uint64_t size = r.size;
            const uint64_t probes[][2] = {{0, 10}, {size - 128, 128}, {10, 4000}, {size - 160, 32},
                                          {size > head ? head - 3 : 0, 3}, {size - 1, 1}, {0, 1}};
            for (const auto& p : probes) {
                CAPTURE(p[0]);
                CHECK(f.read_at(p[0], size_t(p[1])) == slice(bytes, p[0], size_t(p[1])));
            }
            CHECK(reads_so_far() - before == r.end_requests);
            // At and past the end: nothing, and no request.
            CHECK(f.read_at(size, 10).empty());
            CHECK(reads_so_far() - before == r.end_requests);
            CHECK_THROWS_AS(f.file->seek(size + 1, abort_never), ketrel_io::exception_io_seek_out_of_range);
            CHECK_THROWS_AS(f.file->write("x", 1, abort_never), ketrel_io::exception_io_denied);
            CHECK_THROWS_AS(f.file->resize(0, abort_never), ketrel_io::exception_io_denied);
        }
        // Random reads of every size, starting anywhere: across the head's and end's edges, into and out of
        // the gap and past the end.
        cached_file f(folder.location(L"a.bin"));
        std::mt19937 generator(11);
        for (int i = 0; i < 400; ++i) {
            const uint64_t position = generator() % (r.size + 1);
            const size_t n = generator() % 3 == 0 ? generator() % 200000 : generator() % 300;
            CAPTURE(position);
            CAPTURE(n);
            REQUIRE(f.read_at(position, n) == slice(bytes, position, n));
        }
    }
}

TEST_CASE("head and end cache: a prefetched range is read in one request; ranges it cannot take are refused") {
    services_built();
    scratch_folder folder(L"head-tail-prefetch");
    const uint64_t head = head_tail_file::head_span;
    const size_t size = 400000;
    const std::vector<uint8_t> bytes = patterned(size);
    write_file(folder.path(L"a.bin"), bytes);
    struct row {
        const char* name;
        uint64_t position, length;
        bool taken;
        long requests;  // by the prefetch, the head and end included
    };
    const row rows[] = {
        {"a gap range", 100000, 50000, true, 1},
        {"from within the head", head - 100, 30000, true, 2},      // the head, then the rest
        {"into the end", size - 40000, 20000, true, 1},
        {"held by the head", 100, 1000, false, 1},
        {"past the end", size - 100, 101, false, 0},
        {"starting past the end", size + 1, 1, false, 0},
        {"empty", 1000, 0, false, 0},
        {"larger than a prefetch takes", 0, uint64_t(head_tail_file::prefetch_limit) + 1, false, 0},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        cached_file f(folder.location(L"a.bin"));
        const long before = reads_so_far();
        CHECK(f.cache->prefetch(r.position, r.length, abort_never) == r.taken);
        CHECK(reads_so_far() - before == r.requests);
        if (!r.taken) continue;
        // The whole range, in pieces, with no further request.
        const long after = reads_so_far();
        for (uint64_t at = r.position; at < r.position + r.length; at += 777) {
            REQUIRE(f.read_at(at, 777 < r.position + r.length - at ? 777 : size_t(r.position + r.length - at)) ==
                    slice(bytes, at, 777 < r.position + r.length - at ? 777 : size_t(r.position + r.length - at)));
        }
        CHECK(reads_so_far() == after);
    }
}

TEST_CASE("head and end cache: only seekable local files of known size are wrapped") {
    services_built();
    file_stream_ref memory = memory_file::create();
    memory->write("abc", 3, abort_never);
    file_stream_ref same = memory;
    CHECK(head_tail_file::wrap(memory, abort_never) == nullptr);
    CHECK(memory.get() == same.get());
}
