// Byte streams: the binary forms of the program's files, exact reads and skips, buffered adapters, the
// memory sink and the copy and truncation helpers.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fs/buffered_streams.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/memory_sink.h"
#include "foundation/fs/stream_forms.h"
#include "foundation/kpl/guid.h"
#include "foundation/kpl/io_exceptions.h"
#include "fs_test_support.h"

using namespace fs_test;

namespace {

// A source over fixed bytes that records the requests made of it.
class recorded_source : public byte_source {
public:
    explicit recorded_source(std::string bytes) : m_bytes(std::move(bytes)) {}
    size_t read(void* buffer, size_t n, const abort_signal& abort) override {
        // The check comes before the request is noted, so an aborted read leaves no entry and
        // consumes nothing.
        abort.check();
        requests.push_back(n);
        // m_position never passes the size, so the subtraction cannot wrap. A read comes back
        // short only at the end of the data, and further reads there return 0.
        size_t take = std::min(n, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, take);
        m_position += take;
        return take;
    }
    // Holds the sizes asked for, not the sizes delivered, so a short last read still appears with
    // its full request.
    std::vector<size_t> requests;

private:
    std::string m_bytes;
    size_t m_position = 0;
};

// A sink that records each write it gets.
class recorded_sink : public byte_sink {
public:
    void write(const void* buffer, size_t n, const abort_signal&) override {
        // Copies the bytes, since the caller may reuse its buffer after the call; the boundaries
        // between writes are kept for the tests that look at them.
        writes.push_back(std::string(static_cast<const char*>(buffer), n));
    }
    std::string all() const {
        std::string out;
        for (const auto& w : writes) out += w;
        return out;
    }
    std::vector<std::string> writes;
};

std::string sink_bytes(const memory_sink& sink) {
    return std::string(reinterpret_cast<const char*>(sink.data()), sink.size());
}

// Builds the expected bytes with shifts, lowest first, so the result does not depend on the byte
// order of the machine. For example, 10 becomes 0A 00 00 00.
std::string stream_forms_le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

}  // namespace

TEST_CASE("the binary forms are little-endian and round-trip") {
    const kpl::guid g = kpl::guid_from_text("{B2223DD1-15C4-46F5-8031-96E692BC1E20}");
    // The first three fields are stored with their bytes reversed, so B2223DD1 becomes D1 3D 22 B2
    // and 15C4 becomes C4 15. The last eight bytes keep the order of the text.
    const std::string guid_bytes("\xD1\x3D\x22\xB2\xC4\x15\xF5\x46\x80\x31\x96\xE6\x92\xBC\x1E\x20", 16);
    // Longer than 64 KiB, so reading it back takes more than one growth step of the string reader.
    const std::string long_text(70000, 'q');

    // The stored length counts bytes without a terminator: the five-letter word with two two-byte
    // characters gives 7. Its literal is split before the final "e" because a hex escape would
    // otherwise take that letter as another digit.
    struct {
        const char* what;
        std::function<void(stream_writer&)> write;
        std::string bytes;
    } forms[] = {
        {"u32", [](stream_writer& w) { w.write_uint32(0x12345678); }, "\x78\x56\x34\x12"},
        {"empty string", [](stream_writer& w) { w.write_string(""); }, std::string(4, '\0')},
        {"string", [](stream_writer& w) { w.write_string("Gr\xC3\xB6\xC3\x9F" "e"); },
         stream_forms_le32(7) + "Gr\xC3\xB6\xC3\x9F" "e"},
        {"guid", [&](stream_writer& w) { w.write_guid(g); }, guid_bytes},
        {"long string", [&](stream_writer& w) { w.write_string(long_text.c_str()); }, stream_forms_le32(70000) + long_text},
    };
    for (const auto& form : forms) {
        CAPTURE(form.what);
        memory_sink sink;
        stream_writer writer(sink, abort_never);
        form.write(writer);
        CHECK(sink_bytes(sink) == form.bytes);
    }

    memory_sink sink;
    stream_writer w(sink, abort_never);
    w.write_uint32(0xFFFFFFFF);
    w.write_string("");
    w.write_string("Ωmega");
    w.write_guid(g);
    w.write_string(long_text.c_str());
    recorded_source source(sink_bytes(sink));
    stream_reader r(source, abort_never);
    CHECK(r.read_uint32() == 0xFFFFFFFF);
    // Starts with content so that reading the empty string shows that old text is replaced, not
    // kept or appended to.
    kpl::utf8_string_pow2 text("previous");
    r.read_string(text);
    CHECK(text == "");
    r.read_string(text);
    CHECK(text == "Ωmega");
    CHECK(r.read_guid() == g);
    r.read_string(text);
    CHECK(text.length() == 70000);
    // The values above have used up the source exactly, so one more read must hit the end of the
    // data.
    CHECK_THROWS_AS(r.read_uint32(), ketrel_io::exception_io_data);
}

TEST_CASE("a damaged string length fails at the end of the data before the whole size is claimed") {
    // Claims 100 MB, holds 100 KiB: reads grow 64 KiB, 64 KiB, 128 KiB and stop there.
    std::string bytes = stream_forms_le32(100 * 1000 * 1000) + std::string(100 * 1024, 'x');
    recorded_source source(bytes);
    stream_reader r(source, abort_never);
    kpl::utf8_string_pow2 text;
    CHECK_THROWS_AS(r.read_string(text), ketrel_io::exception_io_data);
    size_t largest = 0;
    for (size_t n : source.requests) largest = std::max(largest, n);
    // The bound is 128 KiB. A reader that trusted the claimed length would show up here with a
    // request of 100,000,000 bytes.
    CHECK(largest <= 131072);

    // A short body within the single-step size fails the same way and leaves a usable string.
    recorded_source short_source(stream_forms_le32(10) + "abc");
    stream_reader short_reader(short_source, abort_never);
    CHECK_THROWS_AS(short_reader.read_string(text), ketrel_io::exception_io_data);
    text = "still usable";
    CHECK(text == "still usable");

    recorded_source exact(std::string(5, 'z'));
    kpl::shared_string shared = read_into_shared_string(exact, 5, abort_never);
    CHECK(std::string(shared.c_str()) == "zzzzz");
    // The first call consumed the five bytes, so even a single further one is missing.
    CHECK_THROWS_AS(read_into_shared_string(exact, 1, abort_never), ketrel_io::exception_io_data);
}

TEST_CASE("read_all_text reads 256-byte blocks until one comes back short") {
    // A full block does not tell whether more follows, so 256 bytes take a second read that
    // returns nothing. 1000 bytes are three full blocks and one of 232, hence four reads.
    struct {
        size_t size;
        size_t reads;
    } cases[] = {{0, 1}, {255, 1}, {256, 2}, {257, 2}, {1000, 4}};
    for (const auto& c : cases) {
        CAPTURE(c.size);
        recorded_source source(std::string(c.size, 'a'));
        kpl::utf8_string_pow2 text("old");
        read_all_text(text, source, abort_never);
        CHECK(text.length() == c.size);
        CHECK(source.requests.size() == c.reads);
    }
}

TEST_CASE("exact reads and skips on plain sources") {
    recorded_source source("0123456789");
    char buffer[4];
    source.read_exact(buffer, 4, abort_never);
    CHECK(std::string(buffer, 4) == "0123");
    CHECK(source.skip(3, abort_never) == 3);
    // Four bytes read and three skipped leave three of the ten, one fewer than asked for.
    CHECK_THROWS_AS(source.read_exact(buffer, 4, abort_never), ketrel_io::exception_io_data);

    recorded_source long_source(std::string(600, 'x'));
    CHECK(long_source.skip(1025, abort_never) == 600);  // not seekable: read in 256-byte pieces
    // The third request still asks for 256, as 513 of the 1025 bytes remain to be skipped. It gets
    // the last 88, and that short read ends the skipping.
    CHECK(long_source.requests == std::vector<size_t>{256, 256, 256});
    recorded_source short_source("abc");
    CHECK_THROWS_AS(short_source.skip_exact(4, abort_never), ketrel_io::exception_io_data);
}

TEST_CASE("buffered adapters pass every byte through in larger pieces") {
    std::string data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    // With a buffer of 16 these cover pieces smaller than it, equal to it, larger but no multiple
    // of it, and far larger.
    const size_t pieces[] = {1, 7, 16, 100, 4096};
    for (size_t piece : pieces) {
        CAPTURE(piece);
        recorded_sink sink;
        buffered_writer writer(sink, 16);
        for (size_t at = 0; at < data.size(); at += piece)
            writer.write(data.data() + at, std::min(piece, data.size() - at), abort_never);
        // Bytes that do not fill the buffer stay in it until flushed, so without this the tail
        // could be missing from the sink.
        writer.flush(abort_never);
        CHECK(sink.all() == data);
        // The last write is exempt because 5000 is 312 x 16 + 8, which can leave a short tail.
        // Writing the condition as i + 1 keeps the unsigned size from wrapping for an empty list.
        for (size_t i = 0; i + 1 < sink.writes.size(); ++i) CHECK(sink.writes[i].size() >= 16);

        recorded_source source(data);
        buffered_reader reader(source, 16);
        std::string back;
        std::vector<char> buffer(piece);
        size_t got;
        while ((got = reader.read(buffer.data(), piece, abort_never)) > 0) back.append(buffer.data(), got);
        CHECK(back == data);
        // The reader asks its source for a full buffer of 16 each time, whether the caller wanted
        // 1 byte or 4096.
        for (size_t n : source.requests) CHECK(n == 16);
    }
    recorded_sink sink;
    buffered_writer writer(sink, 16);
    writer.write("abc", 3, abort_never);
    CHECK(sink.writes.empty());
    abort_after_checks set(0);
    // One more byte would still fit the buffer, so the abort must be noticed even when nothing
    // needs to go to the sink.
    CHECK_THROWS_AS(writer.write("d", 1, set), ketrel_io::exception_aborted);
}

TEST_CASE("copy and truncation helpers") {
    registry_built registry;
    file_stream_ref source, target;
    temp_memory_file_open(source, abort_never);
    temp_file_open(target, abort_never);
    // The odd 5 bytes make the size no multiple of a power-of-two block, and the pattern length
    // 253 does not line up with such blocks either, so lost or swapped blocks change the result.
    std::string data(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    source->write(data.data(), data.size(), abort_never);
    target->write("longer old content that must go", 31, abort_never);

    // Both files stand at their end after the writes above. The copy must therefore start from the
    // beginning of the source by itself and replace the old target content instead of appending to
    // it.
    file_copy_whole(*target, *source, abort_never);
    CHECK(target->get_size(abort_never) == data.size());
    target->seek(0, abort_never);
    std::string back(data.size(), '\0');
    target->read_exact(&back[0], back.size(), abort_never);
    CHECK(back == data);

    // Larger sizes leave a file alone; smaller ones cut it.
    file_truncate_to(*target, data.size() + 10, abort_never);
    CHECK(target->get_size(abort_never) == data.size());
    file_truncate_to(*target, 10, abort_never);
    CHECK(target->get_size(abort_never) == 10);

    target->seek(4, abort_never);
    CHECK(file_remaining(*target, abort_never) == 6);
    CHECK_FALSE(file_is_at_end(*target, abort_never));

    source->seek(data.size() - 3, abort_never);
    memory_sink sink;
    // The count is an upper limit here: only 3 bytes are left, and the copy returns that number
    // without an error. stream_copy_exact treats the same shortage as damaged data.
    CHECK(stream_copy(*source, sink, 100, abort_never) == 3);
    // The copy above moved the source to its end, so it is set back to have 3 bytes again for a
    // request of 4.
    source->seek(data.size() - 3, abort_never);
    CHECK_THROWS_AS(stream_copy_exact(*source, sink, 4, abort_never), ketrel_io::exception_io_data);
    // Back at the start there is plenty to copy, so the abort is the one reason for the next call
    // to stop.
    source->seek(0, abort_never);
    abort_after_checks set(0);
    CHECK_THROWS_AS(stream_copy(*source, sink, 10, set), ketrel_io::exception_aborted);
}
