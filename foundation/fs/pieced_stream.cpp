/*
 * Turns a position in the arrangement into a place inside one piece by walking the list from the
 * front and summing sizes. The total is fixed once in create, whose overflow checks let read and
 * seek work with plain 64-bit sums. seek only stores a position; the file underneath is moved by
 * read, right before it takes bytes from a range.
 */
#include "foundation/fs/pieced_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"

stream_piece stream_piece::range(uint64_t file_offset, uint64_t size) {
    stream_piece p;
    p.kind = file_range;
    p.file_offset = file_offset;
    p.size = size;
    return p;
}

stream_piece stream_piece::zeros(uint64_t size) {
    stream_piece p;
    p.kind = zeros_run;
    p.size = size;
    return p;
}

stream_piece stream_piece::held(std::vector<uint8_t> bytes) {
    stream_piece p;
    p.kind = held_bytes;
    // The count must be taken before the move, which empties the parameter.
    p.size = bytes.size();
    p.bytes = std::move(bytes);
    return p;
}

file_stream_ref pieced_stream::create(file_stream& file, std::vector<stream_piece> pieces) {
    uint64_t size = 0;
    for (stream_piece& p : pieces) {
        // A piece filled in by hand may carry a size that differs from its bytes; read copies by
        // size, so a larger one would run past the vector.
        if (p.kind == stream_piece::held_bytes) p.size = p.bytes.size();
        // ~x is the most that can be added to x without wrapping: at offset 2^64 - 4 a size of 3
        // passes and 4 throws.
        if (p.kind == stream_piece::file_range && p.size > ~p.file_offset) throw kpl::exception_overflow();
        if (p.size > ~size) throw kpl::exception_overflow();
        size += p.size;
    }
    return file_stream_ref::adopt(new pieced_stream(file, std::move(pieces), size));
}

size_t pieced_stream::read(void* buffer, size_t n, const abort_signal& abort) {
    abort.check();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    uint64_t start = 0;
    for (const stream_piece& p : m_pieces) {
        if (done == n) break;
        const uint64_t end = start + p.size;
        // A finished piece leaves the position at its end, which is the next piece's start, so one
        // walk crosses edges. With sizes 4, 2, 5, 3, reading 8 from position 4 skips the first
        // piece, then takes 2, 5 and 1. Empty pieces never match.
        if (m_position >= start && m_position < end) {
            const uint64_t inside = m_position - start;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, p.size - inside));
            size_t got = take;
            if (p.kind == stream_piece::held_bytes) {
                std::memcpy(out + done, p.bytes.data() + inside, take);
            } else if (p.kind == stream_piece::zeros_run) {
                std::memset(out + done, 0, take);
            } else {
                m_file->seek(p.file_offset + inside, abort);
                got = m_file->read(out + done, take, abort);
            }
            done += got;
            m_position += got;
            if (got < take) break;   // the file ended inside the range: a short read, as the file gives
        }
        start = end;
    }
    return done;
}

void pieced_stream::write(const void*, size_t, const abort_signal&) { throw ketrel_io::exception_io_denied(); }

void pieced_stream::resize(uint64_t, const abort_signal&) { throw ketrel_io::exception_io_denied(); }

uint64_t pieced_stream::get_size(const abort_signal& abort) {
    abort.check();
    return m_size;
}

uint64_t pieced_stream::get_position(const abort_signal& abort) {
    abort.check();
    return m_position;
}

void pieced_stream::seek(uint64_t position, const abort_signal& abort) {
    abort.check();
    if (position > m_size) throw ketrel_io::exception_io_seek_out_of_range();
    m_position = position;
}
