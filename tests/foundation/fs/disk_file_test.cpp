// Disk files: overlapped reads and writes at the object's own position, seeking inside the size, the
// three open modes, the read-ahead giving exactly the file's bytes (also through a synchronous handle), and
// aborts that end reads between and within requests.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "fs_test_support.h"

using namespace fs_test;

namespace {

// Compares disk streams with something known apart from them: literal bytes, a model string in
// memory, the figures Windows gives for the same file, or a pipe that the test feeds itself. The
// cases on files write into a scratch folder and open the result through the file_system calls;
// the pipe cases wrap a raw handle with disk_file::create, because a pipe can keep a read waiting
// for as long as the test wants. Aborts come from a signal that fires after a set number of
// checks, or from a second thread that sets a flag after a delay. Position and content are then
// checked for what the aborted call left.
std::string read_text(file_stream& f, size_t n) {
    std::string out(n, '\0');
    out.resize(f.read(&out[0], n, abort_never));
    return out;
}

// The two ways of opening a local file for reading.
struct read_opener {
    const char* name;
    void (*open)(file_stream_ref& out, const char* location, const abort_signal& abort);
};
const read_opener read_openers[] = {
    {"overlapped", &file_system_open_read},
    {"synchronous", [](file_stream_ref& out, const char* location, const abort_signal& abort) {
         // The function is also called with a fourth argument further down; the lambda narrows it
         // to the three that the table's pointer type has.
         file_system_open_read_synchronous(out, location, abort);
     }}};

}  // namespace

TEST_CASE("disk file reads stop at the end and seeks stay inside the size") {
    registry_built registry;
    scratch_folder dir;
    write_file(dir / "twenty.bin", "0123456789abcdefghij");
    for (const read_opener& opener : read_openers) {
        CAPTURE(opener.name);
        file_stream_ref f;
        opener.open(f, ("file://" + (dir / "twenty.bin")).c_str(), abort_never);

        CHECK(f->get_size(abort_never) == 20);
        // Four bytes are left after 16, so a request for 10 returns 4. The read after it returns
        // nothing and does not throw, and the position moves only by what was delivered.
        f->seek(16, abort_never);
        CHECK(read_text(*f, 10) == "ghij");
        CHECK(read_text(*f, 10) == "");
        CHECK(f->get_position(abort_never) == 20);

        f->seek(20, abort_never);
        // The size itself is a valid position and one past it is not. The refused seek leaves the
        // position at 20.
        CHECK_THROWS_AS(f->seek(21, abort_never), ketrel_io::exception_io_seek_out_of_range);
        CHECK(f->get_position(abort_never) == 20);

        struct {
            int64_t offset;
            int origin;
            // The rows build on each other, since a move from the current position starts where
            // the row before ended: 20 - 4 = 16, 16 - 6 = 10, then 3 from the start, 3 + 17 = 20,
            // and 20 again. Reordering them changes the expected values.
            uint64_t expected;
        } moves[] = {{-4, seek_origin_end, 16}, {-6, seek_origin_current, 10}, {3, seek_origin_start, 3},
                     {17, seek_origin_current, 20}, {0, seek_origin_end, 20}};
        for (const auto& m : moves) {
            f->seek_from(m.offset, m.origin, abort_never);
            CHECK(f->get_position(abort_never) == m.expected);
        }
        // 20 - 21 is -1, one before the start, and the next line aims at 21, one past the end.
        // Both sides of the range throw the same exception.
        CHECK_THROWS_AS(f->seek_from(-21, seek_origin_end, abort_never), ketrel_io::exception_io_seek_out_of_range);
        CHECK_THROWS_AS(f->seek_from(1, seek_origin_end, abort_never), ketrel_io::exception_io_seek_out_of_range);
        // An origin of 3 is refused with a different exception from a target out of range,
        // although an offset of 0 would move nowhere.
        CHECK_THROWS_AS(f->seek_from(0, 3, abort_never), ketrel_io::exception_io_data);

        // A seekable file skips large distances by seeking, and only up to its end.
        f->seek(0, abort_never);
        // skip reports how far it really went, 20 of 1025. skip_exact, given the same distance,
        // throws because the file is too short.
        CHECK(f->skip(1025, abort_never) == 20);
        CHECK(f->get_position(abort_never) == 20);
        f->seek(0, abort_never);
        CHECK_THROWS_AS(f->skip_exact(1025, abort_never), ketrel_io::exception_io_data);
        f->seek(5, abort_never);
        CHECK(f->skip(3, abort_never) == 3);
        // 5 + 3 = 8, so the next bytes are the digits at 8 and 9; a skip that miscounted bytes
        // already read ahead would show here.
        CHECK(read_text(*f, 2) == "89");
        // Back from the end after reading there: the bytes come again.
        f->seek(20, abort_never);
        CHECK(read_text(*f, 5) == "");
        f->seek(2, abort_never);
        // From 2 there are 18 bytes left of the 30 asked for.
        CHECK(read_text(*f, 30) == "23456789abcdefghij");
    }
}

namespace {

// A small generator of the test's own, so that a failing sequence comes back from its start value.
struct test_random {
    uint32_t state;
    uint32_t next() {
        // Unsigned arithmetic wraps at 32 bits by definition, so a start value gives the same
        // sequence on every run.
        state = state * 1664525u + 1013904223u;
        // The lowest bits of a generator that wraps at a power of two repeat after few steps, so
        // they are dropped. What remains is a value below 2^24.
        return state >> 8;
    }
    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would divide by zero. An n above 2^24
    // would never see its upper part, but the file sizes used here, a few million bytes, stay well
    // below that.
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// A read size from every range the read-ahead treats differently: inside one fill, around the first fill
// size, across several fills, and past the largest fill (straight into the caller's buffer).
size_t random_read_size(test_random& r) {
    switch (r.below(6)) {
    // 0 to 16 bytes, so empty reads take part in the sequence as well.
    case 0: return r.below(17);
    case 1: return r.below(4097);
    // 16376 to 16392 bytes, on both sides of 16384.
    case 2: return 16 * 1024 - 8 + r.below(17);
    case 3: return r.below(200 * 1024);
    // 512000 to 552959 bytes.
    case 4: return 500 * 1024 + r.below(40 * 1024);
    default: return r.below(1200 * 1024);
    }
}

}  // namespace

TEST_CASE("reads through the read-ahead give exactly the bytes of a plain read, wherever they seek") {
    registry_built registry;
    scratch_folder dir;
    // The odd 1234 bytes make the file end away from any power-of-two boundary, so the last fill
    // comes up short.
    const size_t size = 3 * 1024 * 1024 + 1234;
    std::string content(size, '\0');
    test_random fill{99};
    for (char& c : content) c = static_cast<char>(fill.next());
    const std::string location = "file://" + (dir / "random.bin");

    struct {
        const char* name;
        uint32_t mode;
        // Start value of the step generator. Two rows with the same mode differ in it and so run
        // through different sequences.
        uint32_t start;
        bool synchronous;
    } cases[] = {{"read-only", open_mode_read, 1, false},
                 {"read-only", open_mode_read, 2, false},
                 {"writable", open_mode_modify, 3, false},
                 {"writable", open_mode_modify, 6, false},
                 {"synchronous", open_mode_read, 4, true},
                 {"synchronous", open_mode_read, 5, true}};
    for (const auto& c : cases) {
        CAPTURE(c.name);
        CAPTURE(c.start);
        write_file(dir / "random.bin", content);  // afresh: the writable case changes the file
        std::string model = content;
        file_stream_ref f;
        if (c.synchronous)
            file_system_open_read_synchronous(f, location.c_str(), abort_never);
        else
            file_system_open(f, location.c_str(), c.mode, abort_never);
        test_random r{c.start};
        uint64_t position = 0;
        std::vector<char> buffer;
        bool same = true;
        int step = 0;
        for (; step < 1500 && same; ++step) {
            // Of ten values, 0 and 1 seek, 2 writes, and 3 resizes in one case out of eight; the
            // rest read. In a read-only row 2 and 3 read too, as the mode is tested before the
            // extra draw.
            const uint32_t what = r.below(10);
            if (what < 2) {
                // Anywhere, or close to where the reading stands (inside or just outside what was read ahead).
                const int64_t close_by = static_cast<int64_t>(position) + r.below(64 * 1024) - 32 * 1024;
                const int64_t end = static_cast<int64_t>(model.size());
                // The + 1 lets the end itself be drawn, which is a valid place to seek to.
                const int64_t target = what == 0 ? r.below(static_cast<uint32_t>(end) + 1) : close_by;
                // A seek outside the size throws, so a nearby target is held between 0 and the
                // end. From position 1000 with a draw of 0, the target is 1000 - 32768 = -31768
                // and becomes 0.
                position = static_cast<uint64_t>(target < 0 ? 0 : target > end ? end : target);
                f->seek(position, abort_never);
            } else if (what == 2 && c.mode != open_mode_read) {
                // A write through the same object: later reads must see it.
                const size_t n = r.below(3000);
                std::string bytes(n, '\0');
                for (char& b : bytes) b = static_cast<char>(r.next());
                f->write(bytes.data(), n, abort_never);
                // A write across the end lengthens the file. Growing the model first lets the
                // replace below exchange n bytes for n bytes.
                if (position + n > model.size()) model.resize(static_cast<size_t>(position + n));
                model.replace(static_cast<size_t>(position), n, bytes);
                position += n;
            } else if (what == 3 && c.mode != open_mode_read && r.below(8) == 0) {
                // The end moved through the same object, shorter or longer: reads after it see the new end.
                const size_t to = static_cast<size_t>(r.below(static_cast<uint32_t>(model.size()) + 5000));
                f->resize(to, abort_never);
                // Bytes gained by growing the file are expected to read as zeros.
                model.resize(to, '\0');
                // Cutting the file pulls a position beyond the new end back to it; growing the
                // file leaves the position alone.
                if (position > to) position = to;
            } else {
                const size_t n = random_read_size(r);
                // One byte more than asked for, so that the buffer is never empty and data()
                // points at real storage even when n is 0.
                buffer.resize(n + 1);
                const size_t got = f->read(buffer.data(), n, abort_never);
                // The position never passes the model's end, so the subtraction cannot wrap. At
                // the end itself it gives 0, the answer wanted from a read there.
                const size_t expected = position + n <= model.size() ? n : model.size() - static_cast<size_t>(position);
                // The count is compared first, so memcmp does not run with a length that reaches
                // past the model's end.
                same = got == expected && std::memcmp(buffer.data(), model.data() + position, got) == 0;
                position += got;
            }
            // Position and size are compared after every kind of step, so a drift is caught at the
            // step that caused it. The loop then ends.
            same = same && f->get_position(abort_never) == position && f->get_size(abort_never) == model.size();
        }
        // The number of steps run: after a failure, the last of them is the one that went wrong.
        // With the start value it is enough to repeat the sequence.
        CAPTURE(step);
        CHECK(same);
        // Straight through to the end in small reads, as a decoder reads.
        f->seek(0, abort_never);
        std::string whole;
        char piece[1000];
        // The 1 + keeps the request between 1 and 1000 bytes; a request for 0 would return 0 and
        // end the loop as if the file were finished.
        for (size_t got; (got = f->read(piece, 1 + r.below(sizeof(piece)), abort_never)) > 0;) whole.append(piece, got);
        CHECK(whole == model);
    }
}

TEST_CASE("a read-ahead buffer handed on from a file that went shows none of its bytes in the next files") {
    registry_built registry;
    scratch_folder dir;
    test_random fill{7};
    auto random_text = [&fill](size_t n) {
        std::string text(n, '\0');
        for (char& c : text) c = static_cast<char>(fill.next());
        return text;
    };
    // Large, tiny and two sizes in between, all with different random bytes: a byte left over from
    // one file will hardly pass for the right one in another.
    const std::string big = random_text(1536 * 1024), tiny = random_text(100), middle = random_text(700 * 1000),
                      other = random_text(900 * 1000);
    write_file(dir / "big.bin", big);
    write_file(dir / "tiny.bin", tiny);
    write_file(dir / "middle.bin", middle);
    write_file(dir / "other.bin", other);
    auto location = [&dir](const char* name) { return "file://" + (dir / name); };
    auto read_through = [](file_stream& f) {
        std::string whole;
        char piece[4000];
        for (size_t got; (got = f.read(piece, sizeof piece, abort_never)) > 0;) whole.append(piece, got);
        return whole;
    };

    for (const read_opener& opener : read_openers) {
        CAPTURE(opener.name);
        {
            // Read to the end in small reads: its buffer grows to the largest size, then the file goes.
            file_stream_ref f;
            opener.open(f, location("big.bin").c_str(), abort_never);
            CHECK(read_through(*f) == big);
        }
        {
            file_stream_ref f;
            opener.open(f, location("tiny.bin").c_str(), abort_never);
            // The file has 100 bytes and 1000 are asked for, so a buffer still holding big.bin's
            // data would show up as a longer or a different text.
            CHECK(read_text(*f, 1000) == tiny);
            CHECK(read_text(*f, 1000) == "");
            // Goes back after the end was met, and the last ten bytes must be tiny.bin's own.
            f->seek(90, abort_never);
            CHECK(read_text(*f, 1000) == tiny.substr(90));
        }
        {
            // Two files at once, read in turns; then a third after both went.
            file_stream_ref a, b;
            opener.open(a, location("middle.bin").c_str(), abort_never);
            opener.open(b, location("other.bin").c_str(), abort_never);
            std::string from_a, from_b;
            char piece[3000];
            // Both counts start at 1 only to enter the loop. It ends in the first round where both
            // files return 0, so the shorter file is read at its end again and again while the
            // other goes on.
            for (size_t got_a = 1, got_b = 1; got_a + got_b > 0;) {
                got_a = a->read(piece, sizeof piece, abort_never);
                from_a.append(piece, got_a);
                // One byte less than for the other file, so the two positions drift apart and do
                // not reach the same offsets in step.
                got_b = b->read(piece, sizeof piece - 1, abort_never);
                from_b.append(piece, got_b);
            }
            CHECK(from_a == middle);
            CHECK(from_b == other);
            a->seek(300, abort_never);
            CHECK(read_text(*a, 50) == middle.substr(300, 50));
        }
        file_stream_ref f;
        // The readers above are closed by the end of their block, which this needs: opening to
        // modify is refused while a reader has the file open.
        file_system_open(f, location("middle.bin").c_str(), open_mode_modify, abort_never);
        CHECK(read_through(*f) == middle);
    }
}

TEST_CASE("open modes decide access, creation and sharing") {
    registry_built registry;
    scratch_folder dir;
    const std::string path = "file://" + (dir / "modes.bin");
    const std::string missing = "file://" + (dir / "missing.bin");
    file_stream_ref f;

    CHECK_THROWS_AS(file_system_open(f, missing.c_str(), open_mode_read, abort_never), ketrel_io::exception_io_not_found);
    CHECK_THROWS_AS(file_system_open(f, missing.c_str(), open_mode_modify, abort_never),
                    ketrel_io::exception_io_not_found);
    // The file does not exist yet at this point, but the answer is about the mode and not about a
    // missing file.
    CHECK_THROWS_AS(file_system_open(f, path.c_str(), 3, abort_never), kpl::exception_invalid_params);

    file_system_open(f, path.c_str(), open_mode_create, abort_never);
    f->write("ab", 2, abort_never);
    f->seek(1, abort_never);
    f->write("xyz", 3, abort_never);
    // "ab" with "xyz" written from 1 gives "axyz", which is 4 bytes and not 5.
    CHECK(f->get_size(abort_never) == 4);
    f->resize(2, abort_never);
    // The position stood at 4 after the write and is pulled back to the new end at 2. Growing to 6
    // afterwards does not move it.
    CHECK(f->get_position(abort_never) == 2);
    f->resize(6, abort_never);
    CHECK(f->get_position(abort_never) == 2);
    f.reset();
    // The length is passed explicitly because the literal holds zero bytes, at which a plain
    // conversion would stop.
    CHECK(read_file(dir / "modes.bin") == std::string("ax\0\0\0\0", 6));

    // Create empties an existing file; modify keeps its content.
    file_system_open(f, path.c_str(), open_mode_modify, abort_never);
    CHECK(f->get_size(abort_never) == 6);
    // An open to modify starts at position 0, so only the first byte changes.
    f->write("Q", 1, abort_never);
    f.reset();
    CHECK(read_file(dir / "modes.bin") == std::string("Qx\0\0\0\0", 6));
    file_system_open(f, path.c_str(), open_mode_create, abort_never);
    CHECK(f->get_size(abort_never) == 0);
    f.reset();

    // Readers share with readers, with independent positions; nobody writes meanwhile.
    write_file(dir / "modes.bin", "hello");
    file_stream_ref a, b, w;
    file_system_open(a, path.c_str(), open_mode_read, abort_never);
    file_system_open(b, path.c_str(), open_mode_read, abort_never);
    a->seek(3, abort_never);
    CHECK(read_text(*b, 2) == "he");
    CHECK(read_text(*a, 2) == "lo");
    // Readers let others read but not write, so the third open fails while either of them is
    // there.
    CHECK_THROWS_AS(file_system_open(w, path.c_str(), open_mode_modify, abort_never),
                    ketrel_io::exception_io_sharing_violation);
    // A synchronous reader shares the same way.
    a.reset();
    b.reset();
    file_system_open_read_synchronous(a, path.c_str(), abort_never);
    file_system_open(b, path.c_str(), open_mode_read, abort_never);
    CHECK(read_text(*a, 9) == "hello");
    CHECK_THROWS_AS(file_system_open(w, path.c_str(), open_mode_modify, abort_never),
                    ketrel_io::exception_io_sharing_violation);
    a.reset();
    b.reset();
    file_system_open(w, path.c_str(), open_mode_modify, abort_never);
    // The same rule from the other side: with a writer holding the file, a reader is turned away.
    CHECK_THROWS_AS(file_system_open_read_synchronous(a, path.c_str(), abort_never),
                    ketrel_io::exception_io_sharing_violation);
    CHECK_THROWS_AS(file_system_open_read_synchronous(a, missing.c_str(), abort_never),
                    ketrel_io::exception_io_not_found);
}

TEST_CASE("read-only disk files refuse changes but tell their time stamp") {
    registry_built registry;
    scratch_folder dir;
    write_file(dir / "ro.bin", "data");
    for (const read_opener& opener : read_openers) {
        CAPTURE(opener.name);
        file_stream_ref f;
        opener.open(f, ("file://" + (dir / "ro.bin")).c_str(), abort_never);

        CHECK_THROWS_AS(f->write("x", 1, abort_never), ketrel_io::exception_io_denied);
        CHECK_THROWS_AS(f->resize(1, abort_never), ketrel_io::exception_io_denied);

        // Windows refuses to flush a handle opened for reading; the time stamp must not depend on that.
        WIN32_FILE_ATTRIBUTE_DATA data;
        // Asks by path and not through the stream, so the expected value owes nothing to the code
        // under test.
        REQUIRE(GetFileAttributesExW(widen(dir / "ro.bin").c_str(), GetFileExInfoStandard, &data));
        // Windows hands the time over as two 32-bit halves; the stream answers with the single
        // 64-bit number.
        uint64_t expected = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime;
        CHECK(f->get_timestamp(abort_never) == expected);
        // Keeps the comparison above from passing with a zero on both sides.
        CHECK(expected != 0);
        CHECK(read_file(dir / "ro.bin") == "data");
    }
}

TEST_CASE("a synchronous reader given a listing's size and time stamp answers them; a figure left out is asked") {
    registry_built registry;
    scratch_folder dir;
    write_file(dir / "listed.bin", "0123456789");
    const std::string location = "file://" + (dir / "listed.bin");
    file_stream_ref plain;
    file_system_open_read_synchronous(plain, location.c_str(), abort_never);
    // Taken through a stream that was given no listing, so this is the file's real stamp, used
    // below as the answer for a stamp left out.
    const uint64_t disk_stamp = plain->get_timestamp(abort_never);
    plain.reset();
    struct listing {
        const char* name;
        uint64_t size, stamp;          // as given
        uint64_t want_size, want_stamp;  // as answered
    };
    const listing listings[] = {
        {"both", 10, 1234, 10, 1234},
        // A listing older than the file's last write: the stream still answers it, so the stamp the
        // library stores differs from the next listing and the file is read again then.
        {"stale", 4, disk_stamp - 1, 4, disk_stamp - 1},
        {"size only", 10, file_timestamp_unknown, 10, disk_stamp},
        {"stamp only", file_size_unknown, 99, 10, 99},
    };
    for (const listing& l : listings) {
        CAPTURE(l.name);
        file_stats known;
        known.size = l.size;
        known.timestamp = l.stamp;
        file_stream_ref f;
        // The figures go in as a pointer to a struct whose fields may hold the unknown values; the
        // calls without this argument ask the file for both.
        file_system_open_read_synchronous(f, location.c_str(), abort_never, &known);
        // In the stale row the stream answers 4 although the file has 10 bytes, and the read below
        // still returns all ten: the given size does not limit reading.
        CHECK(f->get_size(abort_never) == l.want_size);
        CHECK(f->get_timestamp(abort_never) == l.want_stamp);
        // The bytes are the file's whatever the listing said.
        CHECK(read_text(*f, 20) == "0123456789");
    }
}

TEST_CASE("reads of more than 16 MiB go out in requests that an abort stops in between") {
    registry_built registry;
    scratch_folder dir;
    const uint64_t size = 40 * 1024 * 1024 + 1;  // requests of 16, 16 and 8 MiB + 1
    write_patterned_file(dir / "large.bin", size);
    file_stream_ref f;
    file_system_open(f, ("file://" + (dir / "large.bin")).c_str(), open_mode_read, abort_never);

    // 100 bytes more than the file holds, so the first read asks past the end and must return the
    // file's size, not the size of the buffer.
    std::vector<unsigned char> buffer(static_cast<size_t>(size) + 100);
    CHECK(f->read(buffer.data(), buffer.size(), abort_never) == size);
    bool same = true;
    // Samples about ten thousand bytes. 4093 is no divisor of a power of two, so the samples keep
    // shifting within the blocks of the file instead of meeting the same offset each time.
    for (uint64_t i = 0; i < size; i += 4093) same = same && buffer[static_cast<size_t>(i)] == pattern_byte(i);
    CHECK(same);
    // The steps of 4093 miss the last byte, which is checked on its own because it belongs to the
    // final, uneven request.
    CHECK(buffer[static_cast<size_t>(size - 1)] == pattern_byte(size - 1));

    struct {
        int checks_before_abort;
        // The signal is checked before each request, and finished requests count. With one check
        // passed the first 16 MiB are in and the position is 16777216; with none passed it stays
        // at 0.
        uint64_t position_after;
    } cases[] = {{0, 0}, {1, 16 * 1024 * 1024}, {2, 32 * 1024 * 1024}};
    for (const auto& c : cases) {
        CAPTURE(c.checks_before_abort);
        f->seek(0, abort_never);
        // Made anew for each row, since the signal uses its checks up.
        abort_after_checks abort(c.checks_before_abort);
        CHECK_THROWS_AS(f->read(buffer.data(), static_cast<size_t>(size), abort), ketrel_io::exception_aborted);
        CHECK(f->get_position(abort_never) == c.position_after);
    }

    // Every other operation checks the signal before it starts.
    abort_after_checks set(0);
    CHECK_THROWS_AS(f->get_size(set), ketrel_io::exception_aborted);
    CHECK_THROWS_AS(f->seek(0, set), ketrel_io::exception_aborted);
    CHECK_THROWS_AS(f->get_timestamp(set), ketrel_io::exception_aborted);
    CHECK_THROWS_AS(f->on_idle(set), ketrel_io::exception_aborted);
}

namespace {

// What the thread that sets the flag needs. The struct and the flag both live on the test's stack,
// so a test must wait for the thread before it returns.
struct delayed_abort {
    kpl::waitable_flag* flag;
    DWORD delay_ms;
    volatile DWORD set_at;
};

DWORD WINAPI set_after_delay(void* parameter) {
    auto* job = static_cast<delayed_abort*>(parameter);
    Sleep(job->delay_ms);
    // Noted before the flag is set, so the time measured from here covers the whole way from the
    // signal to the end of the read.
    job->set_at = GetTickCount();
    job->flag->set();
    return 0;
}

// Starts the delay at once and hands the thread back to the caller, who has to wait for it, close
// the handle and keep job alive until then.
HANDLE start_delayed_abort(delayed_abort& job) {
    HANDLE thread = CreateThread(nullptr, 0, &set_after_delay, &job, 0, nullptr);
    REQUIRE(thread != nullptr);
    return thread;
}

}  // namespace

TEST_CASE("an abort from another thread cancels a read that is waiting for data") {
    // A pipe with no writer keeps the overlapped read pending until it is cancelled.
    std::wstring name = L"\\\\.\\pipe\\vorn-fs-test-" + std::to_wstring(GetCurrentProcessId());
    // The process id in the name keeps two runs at the same time from meeting on one pipe, which
    // allows a single instance. Both ends are opened as overlapped.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                     4096, 4096, 0, nullptr);
    REQUIRE(server != INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    REQUIRE(client != INVALID_HANDLE_VALUE);
    file_stream_ref f = disk_file::create(client, false);

    kpl::waitable_flag abort;
    delayed_abort job{&abort, 200, 0};
    HANDLE thread = start_delayed_abort(job);
    char buffer[16];
    DWORD started = now_ms();
    CHECK_THROWS_AS(f->read(buffer, sizeof(buffer), abort), ketrel_io::exception_aborted);
    DWORD ended = now_ms();
    // Waits even though the read has already ended: the thread may still be inside its call on
    // abort, which goes away with this test.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Shows that the read really waited and did not fail at once. The bound is below the 200 ms
    // delay because the thread was started before the clock was read, and such clocks advance in
    // steps.
    CHECK(ended - started >= 150);
    CHECK(ended - job.set_at < 1000);
    // Nothing was delivered, so the cancelled read must not have moved the position.
    CHECK(f->get_position(abort_never) == 0);

    // The object stays usable: once data arrives, a new read gets it.
    DWORD written = 0;
    OVERLAPPED request = {};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // On an overlapped handle WriteFile may return false with the write still under way.
    // GetOverlappedResult then waits for it and fills in the count.
    if (!WriteFile(server, "hi", 2, &written, &request)) GetOverlappedResult(server, &request, &written, TRUE);
    // A request left pending by the abort would take these two bytes in its place and leave this
    // read waiting.
    CHECK(f->read(buffer, 2, abort_never) == 2);
    CHECK(std::string(buffer, 2) == "hi");
    CloseHandle(request.hEvent);
    f.reset();
    CloseHandle(server);
}

TEST_CASE("an abort during a read-ahead that waits for data ends the read promptly, the position exact") {
    // The pipe delivers what was written and then keeps the next, larger read-ahead request pending.
    std::wstring name = L"\\\\.\\pipe\\vorn-ahead-test-" + std::to_wstring(GetCurrentProcessId());
    // Buffers of 65536 bytes hold all 40000 that are sent, so the write can finish before anything
    // is read.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                     65536, 65536, 0, nullptr);
    REQUIRE(server != INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    REQUIRE(client != INVALID_HANDLE_VALUE);
    file_stream_ref f = disk_file::create(client, false);

    std::string sent(40000, '\0');
    // i * 13 repeats every 256 bytes as a char, and i / 251 shifts the pattern as it goes on, so a
    // block lost or delivered twice does not match by chance.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + i / 251);
    OVERLAPPED request = {};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (!WriteFile(server, sent.data(), static_cast<DWORD>(sent.size()), &written, &request))
        GetOverlappedResult(server, &request, &written, TRUE);
    REQUIRE(written == sent.size());

    kpl::waitable_flag abort;
    std::string received;
    char piece[1000];
    // Stops as soon as all 40000 bytes have come. One more read would find the pipe empty and
    // wait, and that is kept for the aborted read below.
    while (received.size() < sent.size()) {
        const size_t got = f->read(piece, sizeof(piece), abort);
        REQUIRE(got > 0);
        received.append(piece, got);
    }
    CHECK(received == sent);

    delayed_abort job{&abort, 200, 0};
    HANDLE thread = start_delayed_abort(job);
    DWORD started = now_ms();
    // Everything sent has been handed out, so this read can only wait until the flag is set.
    CHECK_THROWS_AS(f->read(piece, sizeof(piece), abort), ketrel_io::exception_aborted);
    DWORD ended = now_ms();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CHECK(ended - started >= 150);
    CHECK(ended - job.set_at < 1000);
    // Still 40000: neither the aborted read nor any reading ahead shows in the position.
    CHECK(f->get_position(abort_never) == sent.size());

    // The event is of the manual-reset kind and still signalled from the first write, so it is
    // cleared before the same request structure serves a second one.
    ResetEvent(request.hEvent);
    if (!WriteFile(server, "hi", 2, &written, &request)) GetOverlappedResult(server, &request, &written, TRUE);
    CHECK(f->read(piece, 2, abort_never) == 2);
    CHECK(std::string(piece, 2) == "hi");
    CloseHandle(request.hEvent);
    f.reset();
    CloseHandle(server);
}

TEST_CASE("an abort from another thread ends a long file read promptly") {
    registry_built registry;
    scratch_folder dir;
    const uint64_t size = 64 * 1024 * 1024;
    write_patterned_file(dir / "long.bin", size);
    file_stream_ref f;
    file_system_open(f, ("file://" + (dir / "long.bin")).c_str(), open_mode_read, abort_never);
    std::vector<unsigned char> buffer(static_cast<size_t>(size));

    kpl::waitable_flag abort;
    delayed_abort job{&abort, 100, 0};
    HANDLE thread = start_delayed_abort(job);
    bool aborted = false;
    DWORD started = now_ms();
    // One pass over 64 MiB may finish before the 100 ms are over, so the file is read again and
    // again until the abort arrives. The 20 seconds keep a signal that goes unnoticed from hanging
    // the test.
    while (!aborted && now_ms() - started < 20000) {
        try {
            // The seek takes the signal too, so the abort may come out of either call; both count
            // as the end.
            f->seek(0, abort);
            f->read(buffer.data(), buffer.size(), abort);
        } catch (const ketrel_io::exception_aborted&) {
            aborted = true;
        }
    }
    DWORD ended = now_ms();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Placed after the wait for the thread, since a failing REQUIRE leaves the test at once and
    // takes job and abort with it.
    REQUIRE(aborted);
    CHECK(ended - job.set_at < 1000);
}

TEST_CASE("a file changed in place follows its own size and time stamp, asking the system once per change") {
    registry_built registry;
    scratch_folder dir;
    write_file(dir / "edit.bin", std::string(1000, 'a'));
    const std::string location = "file://" + (dir / "edit.bin");
    file_stream_ref f;
    file_system_open(f, location.c_str(), open_mode_modify, abort_never);
    // handle() is reached through disk_file, not through the stream's interface, and the helpers
    // below need it to put their own questions to Windows.
    disk_file* disk = dynamic_cast<disk_file*>(f.get());
    REQUIRE(disk != nullptr);
    // Goes to Windows with the same handle but past the stream, so it does not add to the counted
    // queries.
    auto system_size = [&] {
        LARGE_INTEGER size;
        REQUIRE(GetFileSizeEx(disk->handle(), &size));
        return static_cast<uint64_t>(size.QuadPart);
    };
    auto system_stamp = [&] {
        FILETIME t;
        REQUIRE(GetFileTime(disk->handle(), nullptr, nullptr, &t));
        return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    // The counter belongs to the class and not to this stream, so only differences from a noted
    // value mean anything.
    const LONG first = disk_file::requests().queries;
    CHECK(f->get_size(abort_never) == 1000);
    // The first question about the size costs one query; the sizes after the changes below must
    // come without any.
    CHECK(disk_file::requests().queries - first == 1);
    struct step {
        const char* name;
        char op;  // 'w' write at `at`, 'r' resize to `at`
        uint64_t at;
        size_t n;
    };
    // The order matters, as the steps act on one file. Its size goes 1000, 1500, 1500, 1590, 300,
    // 300, 5000, 5001, 0 and 7, through changes at, inside and across the end. For a resize the
    // last figure is not used.
    const step steps[] = {
        {"write at the end", 'w', 1000, 500},  {"write inside", 'w', 10, 20},     {"write across the end", 'w', 1490, 100},
        {"cut shorter", 'r', 300, 0},          {"write inside again", 'w', 0, 300}, {"grow by a resize", 'r', 5000, 0},
        {"write far past nothing", 'w', 4999, 2}, {"cut to nothing", 'r', 0, 0},    {"write into the empty file", 'w', 0, 7},
    };
    for (const step& s : steps) {
        CAPTURE(s.name);
        const LONG before = disk_file::requests().queries;
        if (s.op == 'w') {
            f->seek(s.at, abort_never);
            const std::string bytes(s.n, 'b');
            f->write(bytes.data(), bytes.size(), abort_never);
        } else {
            f->resize(s.at, abort_never);
        }
        for (int i = 0; i < 3; ++i) CHECK(f->get_size(abort_never) == system_size());
        // Three answers, right each time and without a query: the stream works its size out from
        // its own writes and resizes.
        CHECK(disk_file::requests().queries == before);
        // The time after the change: flushed and asked once, then answered as asked.
        const uint64_t stamp = f->get_timestamp(abort_never);
        CHECK(stamp == system_stamp());
        CHECK(f->get_timestamp(abort_never) == stamp);
        // Counted from before the change, so the size answers and both requests for the stamp
        // together cost a single query.
        CHECK(disk_file::requests().queries - before == 1);
    }
    const uint64_t last = f->get_timestamp(abort_never);
    f.reset();
    // What a later listing of the folder reports.
    WIN32_FILE_ATTRIBUTE_DATA listed;
    REQUIRE(GetFileAttributesExW(widen(dir / "edit.bin").c_str(), GetFileExInfoStandard, &listed));
    // The stamp answered before closing must be the one found by path afterwards. If closing moved
    // it, the file would look changed to whoever stored the earlier value.
    CHECK((static_cast<uint64_t>(listed.ftLastWriteTime.dwHighDateTime) << 32 | listed.ftLastWriteTime.dwLowDateTime) == last);
    // The 7 bytes of the last step in the table.
    CHECK(listed.nFileSizeLow == 7);
}

TEST_CASE("flushes are counted and their waiting timed only when a handle can be flushed") {
    registry_built registry;
    scratch_folder dir;
    write_file(dir / "flush.bin", std::string(100, 'a'));
    const std::string location = "file://" + (dir / "flush.bin");
    struct opening {
        const char* name;
        uint32_t mode;
        LONG flushes;
    };
    const opening openings[] = {{"open to modify", open_mode_modify, 3}, {"open to read", open_mode_read, 0}};
    for (const opening& o : openings) {
        CAPTURE(o.name);
        file_stream_ref f;
        file_system_open(f, location.c_str(), o.mode, abort_never);
        // A copy of counters that run on through the whole process, so that the flushes of earlier
        // cases drop out of the differences.
        const disk_file::request_counts before = disk_file::requests();
        for (int i = 0; i < 3; ++i) {
            if (o.mode == open_mode_modify) {
                // Writes over the same first byte each time, which gives every flush something to
                // carry out and keeps the file at 100 bytes.
                f->seek(0, abort_never);
                f->write("b", 1, abort_never);
            }
            // In the read-only row the call must return without throwing, though it does not count
            // as a flush.
            f->flush(abort_never);
        }
        const disk_file::request_counts after = disk_file::requests();
        CHECK(after.flushes - before.flushes == o.flushes);
        // Time only grows, and only with a flush that reached the system.
        if (o.flushes > 0) {
            CHECK(after.flush_seconds > before.flush_seconds);
        } else {
            // Exactly the same value, not merely a close one, because nothing may be added when no
            // flush took place.
            CHECK(after.flush_seconds == before.flush_seconds);
        }
    }
}
