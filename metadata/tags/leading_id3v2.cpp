/*
 * Walks the run of ID3v2 tags at the front of a file header by header, and reads, lists, measures,
 * strips or overwrites them. The loops add each answer of skip_leading_id3v2 to their position
 * until it answers 0. Parsing goes through tag_reader, which gets the size found by that walk as
 * its byte budget, so the walk has to come first. Changes end either in one small write over the
 * old bytes or in rebuild_file, which assembles the whole content anew.
 */
#include "metadata/tags/leading_id3v2.h"

#include <cstring>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/file_stats.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/tags/tag_exceptions.h"

namespace {

// 16 MiB: rebuild_file keeps its temporary copy in memory up to and including this size and in a
// temporary file above it.
constexpr uint64_t in_memory_limit = 0x1000000;
constexpr uint64_t sector_size = 512;

void write_bytes(file_stream& out, const kpl::array<uint8_t>& bytes, const abort_signal& abort) {
    if (bytes.count()) out.write(bytes.data(), bytes.count(), abort);
}

// The bytes of a leading tag as the parser asks for them, straight from the file: the frames a filter leaves
// out (a cover) are passed over with a seek instead of being read, and no copy of the whole tag is made.
// Reads go through a window of up to window_size bytes, so a tag of text frames still costs one request.
// Never reads or skips past `size` bytes from where the file stands, which the caller has found to lie
// within the file.
class tag_reader final : public id3parser::reader {
public:
    static constexpr uint32_t window_size = 16384;

    tag_reader(file_stream& file, uint64_t size, const abort_signal& abort)
        : m_file(file), m_abort(abort), m_position(file.get_position(abort)), m_left(size) {
        m_window.resize_exact(static_cast<uint32_t>(size < window_size ? size : window_size));
    }

    // Serves bytes from the window and refills it only once it is used up. A count below n means
    // that the tag's bytes ran out or the file gave no more.
    size_t read(void* buffer, size_t n) override {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < n) {
            if (m_at == m_held && !fill()) break;
            size_t take = m_held - m_at;
            if (take > n - done) take = n - done;
            std::memcpy(out + done, m_window.data() + m_at, take);
            m_at += static_cast<uint32_t>(take);
            done += take;
        }
        return done;
    }

    // Touches no file. With 100 bytes held, skip(5000) drops them and moves m_position and m_left
    // by the other 4900, since m_position already stands behind the window. The answer is less
    // than n when the tag ends first.
    size_t skip(size_t n) override {
        const size_t held = m_held - m_at;
        if (n <= held) {
            m_at += static_cast<uint32_t>(n);
            return n;
        }
        size_t beyond = n - held;
        if (beyond > m_left) beyond = static_cast<size_t>(m_left);
        // An empty window forces the next read through fill(); otherwise it would serve bytes from
        // before the skip.
        m_at = m_held = 0;
        m_position += beyond;
        m_left -= beyond;
        return held + beyond;
    }

private:
    bool fill() {
        if (m_left == 0) return false;
        const uint32_t want = static_cast<uint32_t>(m_left < m_window.count() ? m_left : m_window.count());
        // A skip moves only m_position, so the stream may still stand where the last read ended.
        m_file.seek(m_position, m_abort);
        const size_t got = m_file.read(m_window.data(), want, m_abort);
        if (got == 0) return false;
        m_at = 0;
        m_held = static_cast<uint32_t>(got);
        m_position += got;
        // A read may give less than was wanted; counting only what came leaves the rest for the
        // next fill.
        m_left -= got;
        return true;
    }

    file_stream& m_file;
    const abort_signal& m_abort;
    uint64_t m_position;  // in the file, where the window's bytes end
    uint64_t m_left;      // bytes of the tag behind the window
    kpl::array<uint8_t> m_window;
    // The unread bytes of the window are [m_at, m_held); equal values mean it is empty.
    uint32_t m_at = 0, m_held = 0;
};

}  // namespace

uint64_t skip_leading_id3v2(file_stream& file, uint64_t position, const abort_signal& abort) {
    file.seek(position, abort);
    uint8_t header[10];
    size_t got = file.read(header, sizeof header, abort);
    // The length test comes first, so a short read never compares header bytes that were not
    // filled.
    bool is_header = got == sizeof header && std::memcmp(header, "ID3", 3) == 0 && (header[5] & 0x0F) == 0 &&
                     ((header[6] | header[7] | header[8] | header[9]) & 0x80) == 0;
    if (!is_header) {
        file.seek(position, abort);
        return 0;
    }
    // Each size byte carries 7 bits: 00 00 02 01 is 2 * 128 + 1 = 257, and 267 with the header. A
    // tag found is thus at least 10 bytes long, which leaves 0 free to mean "none" and makes the
    // callers' loops advance.
    uint64_t size = (static_cast<uint64_t>(header[6]) << 21 | static_cast<uint64_t>(header[7]) << 14 |
                     static_cast<uint64_t>(header[8]) << 7 | header[9]) +
                    10;
    if (header[5] & 0x10) size += 10;
    try {
        // The seek doubles as the bounds check: a size that reaches past the end of the file shows
        // up as the exception.
        file.seek(position + size, abort);
    } catch (const ketrel_io::exception_io_seek_out_of_range&) {
        file.seek(position, abort);
        return 0;
    }
    return size;
}

bool leading_id3v2_read(file_stream& file, id3parser::tag& out, const id3parser::frameFilter& filter,
                        const abort_signal& abort) {
    out = id3parser::tag();
    uint64_t first = skip_leading_id3v2(file, 0, abort);
    if (first == 0) return false;
    if (first > 0xFFFFFFFFull) throw kpl::exception_overflow();
    // tag_reader starts at the file's current position, which the search left behind the tag.
    file.seek(0, abort);
    try {
        tag_reader in(file, first, abort);
        id3parser::parseTag(in, out, filter);
    } catch (const id3parser::unsupportedError& e) {
        throw exception_id3v2_unsupported(e.what());
    } catch (const id3parser::parseError&) {
        throw ketrel_io::exception_io_data();
    }
    // Later tags are measured but not parsed, so their frames do not reach `out`. Tags of 2000 and
    // 500 bytes give an oldSize of 2500.
    uint64_t total = first;
    for (;;) {
        uint64_t next = skip_leading_id3v2(file, total, abort);
        if (next == 0) break;
        total += next;
    }
    out.oldSize = total;
    file.seek(total, abort);
    return true;
}

void leading_id3v2_spans(file_stream& file, kpl::array<leading_id3v2_span>& out, const abort_signal& abort) {
    out.resize_exact(0);
    uint64_t total = 0;
    for (;;) {
        const uint64_t next = skip_leading_id3v2(file, total, abort);
        if (next == 0) break;
        leading_id3v2_span span;
        span.offset = total;
        span.size = next;
        out.append(span);
        total += next;
    }
}

// No header is looked for here: offset and size are taken as given, so the spans must be found
// again once the front of the file has changed.
void leading_id3v2_read_span(file_stream& file, const leading_id3v2_span& span, id3parser::tag& out,
                             const id3parser::frameFilter& filter, const abort_signal& abort) {
    out = id3parser::tag();
    if (span.size > 0xFFFFFFFFull) throw kpl::exception_overflow();
    file.seek(span.offset, abort);
    try {
        tag_reader in(file, span.size, abort);
        id3parser::parseTag(in, out, filter);
    } catch (const id3parser::unsupportedError& e) {
        throw exception_id3v2_unsupported(e.what());
    } catch (const id3parser::parseError&) {
        throw ketrel_io::exception_io_data();
    }
    out.oldSize = span.size;
}

uint32_t leading_id3v2_measure(file_stream& file, uint64_t& total_size, const abort_signal& abort) {
    uint32_t count = 0;
    // Also the position of the first search, so a value left by the caller must not survive.
    total_size = 0;
    for (;;) {
        uint64_t next = skip_leading_id3v2(file, total_size, abort);
        if (next == 0) break;
        total_size += next;
        ++count;
    }
    return count;
}

uint64_t leading_id3v2_strip(file_stream& file, tag_rewriter& rewriter, const abort_signal& abort) {
    if (!file.can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    uint64_t size = file.get_size(abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    uint64_t total;
    leading_id3v2_measure(file, total, abort);
    // The size is answered even when the tags fill the file and stay, so a caller has to compare
    // it with the file's size to learn whether anything was removed.
    if (total == 0 || total >= size) return total;
    kpl::array<uint8_t> none;
    rebuild_file(rewriter, file, none, total, size, none, abort);
    return total;
}

bool leading_id3v2_change_fits_sector(const kpl::array<uint8_t>& old, const kpl::array<uint8_t>& head) {
    if (old.count() != head.count()) return false;
    uint32_t from = 0, to = head.count();
    while (from < to && old[from] == head[from]) ++from;
    while (to > from && old[to - 1] == head[to - 1]) --to;
    // `to` is one past the last difference. Differences at 510 and 513 lie in sectors 0 and 1 and
    // fail; 512 and 600 are both in sector 1. Testing from == to first keeps to - 1 from wrapping
    // for empty arrays.
    return from == to || from / sector_size == (to - 1) / sector_size;
}

bool leading_id3v2_overwrite(file_stream& file, const kpl::array<uint8_t>& head, const abort_signal& abort) {
    const uint32_t n = head.count();
    kpl::array<uint8_t> old;
    old.resize_exact(n);
    file.seek(0, abort);
    if (n) file.read_exact(old.data(), n, abort);
    uint32_t from = 0, to = n;
    while (from < n && old[from] == head[from]) ++from;
    if (from == n) return true;
    while (to > from && old[to - 1] == head[to - 1]) --to;
    if (!file.is_in_memory() && !leading_id3v2_change_fits_sector(old, head)) return false;
    abort.check();
    file.seek(from, abort_never);
    file.write(head.data() + from, to - from, abort_never);
    file_flush(file, abort_never);
    return true;
}

void rebuild_file(tag_rewriter& rewriter, file_stream& file, const kpl::array<uint8_t>& head, uint64_t body_start,
                  uint64_t body_end, const kpl::array<uint8_t>& tail, const abort_signal& abort) {
    // An inverted range counts as empty instead of wrapping to a huge unsigned length.
    uint64_t body = body_end > body_start ? body_end - body_start : 0;
    file_stream_ref out;
    if (rewriter.begin(out, abort)) {
        write_bytes(*out, head, abort);
        file.seek(body_start, abort);
        stream_copy_exact(file, *out, body, abort);
        write_bytes(*out, tail, abort);
        return;
    }
    // Copying new content over a file on disk could leave it half-written: that needs a rewriter.
    if (!file.is_in_memory()) throw ketrel_io::exception_io_denied();
    // Source and target are the same file: a 100-byte head put over 40 old bytes would destroy 60
    // body bytes before they were copied.
    file_stream_ref temporary;
    uint64_t new_size = head.count() + body + tail.count();
    if (new_size <= in_memory_limit) {
        temp_memory_file_open(temporary, abort);
    } else {
        temp_file_open(temporary, abort);
    }
    write_bytes(*temporary, head, abort);
    file.seek(body_start, abort);
    stream_copy_exact(file, *temporary, body, abort);
    write_bytes(*temporary, tail, abort);
    temporary->seek(0, abort);
    // Nothing earlier changes the file, so an abort or error while the copy is made leaves it as
    // it was.
    file.resize(temporary->get_size(abort), abort);
    file.seek(0, abort);
    stream_copy_exact(*temporary, file, temporary->get_size(abort), abort);
}
