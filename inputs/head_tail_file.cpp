/*
 * Wraps a seekable local file for reading and keeps blocks of its start, its end and ranges asked
 * for ahead in memory. Each block is an extent: a file offset, a byte count and a pointer into a
 * buffer the object owns. Reads look for an extent at the current position first, load the head or
 * tail when the position first falls there, and otherwise go to the wrapped file. The object keeps
 * its own position, so the wrapped file is moved before every access to it. Buffers pass from one
 * object to the next through two process-wide spares.
 */
#include "inputs/head_tail_file.h"

#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/spare_buffer.h"

namespace {

// One buffer for both ends kept between files (96 KiB).
spare_buffer& the_spare_ends() {
    // Allocated once and never deleted, so a file object destroyed late during program exit can
    // still hand its buffer back.
    static spare_buffer* spare = new spare_buffer();
    return *spare;
}

// Likewise one buffer for the ranges read ahead (a cover's tag, a movie box), kept at the largest size asked
// up to 1 MiB.
constexpr uint32_t prefetch_kept = 1024 * 1024;

spare_buffer& the_spare_prefetch() {
    static spare_buffer* spare = new spare_buffer();
    return *spare;
}

}  // namespace

// On success `file` itself is replaced by the wrapper, which holds the old stream and continues at
// its position; the returned pointer is owned by `file`. On null `file` is left as it was.
head_tail_file* head_tail_file::wrap(file_stream_ref& file, const abort_signal& abort) {
    if (!file || !file->can_seek() || file->is_in_memory() || file->is_remote()) return nullptr;
    const uint64_t size = file->get_size(abort);
    if (size == file_size_unknown) return nullptr;
    head_tail_file* object = new head_tail_file(file, size);
    object->m_position = file->get_position(abort);
    file = file_stream_ref::adopt(object);
    return object;
}

head_tail_file::head_tail_file(file_stream_ref file, uint64_t size) : m_file(file), m_size(size) {
    if (m_size <= head_span) {
        m_tail_start = m_size;
    } else {
        // The tail never starts before head_span, so the two blocks cannot overlap.
        m_tail_start = m_size - tail_span > head_span ? m_size - tail_span : head_span;
    }
}

head_tail_file::~head_tail_file() {
    if (m_ends.count() == head_span + tail_span) the_spare_ends().put(m_ends);
    // Only the first range's buffer goes back, matching prefetch, which takes the spare only for
    // the first range.
    if (!m_prefetched.empty() && m_prefetched[0].count() <= prefetch_kept) the_spare_prefetch().put(m_prefetched[0]);
}

bool head_tail_file::load(uint8_t* out, uint64_t offset, uint32_t count, const abort_signal& abort) {
    m_file->seek(offset, abort);
    size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until the count is reached or the
    // file ends.
    while (got < count) {
        const size_t r = m_file->read(out + got, count - got, abort);
        if (r == 0) break;
        got += r;
    }
    return got == count;
}

void head_tail_file::take_buffer() {
    if (m_ends.count() == head_span + tail_span) return;
    the_spare_ends().take(m_ends);
    if (m_ends.count() != head_span + tail_span) m_ends.resize_exact(head_span + tail_span);
}

void head_tail_file::load_head(const abort_signal& abort) {
    // Set before loading: if the load comes up short, read() must not try again, or its loop would
    // never end.
    m_head_tried = true;
    take_buffer();
    const uint32_t count = static_cast<uint32_t>(m_size < head_span ? m_size : head_span);
    // A file shorter than it said is read as it comes.
    if (count > 0 && load(m_ends.data(), 0, count, abort)) m_extents.push_back({0, count, m_ends.data()});
}

void head_tail_file::load_tail(const abort_signal& abort) {
    m_tail_tried = true;
    if (m_tail_start >= m_size) return;
    take_buffer();
    const uint32_t count = static_cast<uint32_t>(m_size - m_tail_start);
    if (load(m_ends.data() + head_span, m_tail_start, count, abort)) {
        m_extents.push_back({m_tail_start, count, m_ends.data() + head_span});
    }
}

// When nothing holds `position`, `next` is the start of the nearest extent after it, or the file
// size; on a hit `next` is not meaningful.
const head_tail_file::extent* head_tail_file::find(uint64_t position, uint64_t& next) const {
    next = m_size;
    for (const extent& e : m_extents) {
        if (position >= e.offset && position < e.offset + e.count) return &e;
        if (e.offset > position && e.offset < next) next = e.offset;
    }
    return nullptr;
}

bool head_tail_file::prefetch(uint64_t position, uint64_t length, const abort_signal& abort) {
    abort.check();
    // Subtracting from m_size, rather than adding position and length, keeps the check from
    // overflowing.
    if (length == 0 || length > prefetch_limit || position > m_size || length > m_size - position) return false;
    if (position < head_span && !m_head_tried) load_head(abort);
    // Only the part that no extent holds yet.
    uint64_t next;
    while (length > 0) {
        const extent* e = find(position, next);
        if (!e) break;
        // With bytes 0 to 99 held, a request for 100 bytes at 60 steps over 40 and goes on with 60
        // bytes at 100.
        const uint64_t step = e->offset + e->count - position;
        if (step >= length) return false;  // held already
        position += step;
        length -= step;
    }
    find(position, next);
    if (position + length > next) length = next - position;
    kpl::array<uint8_t> bytes;
    if (m_prefetched.empty()) the_spare_prefetch().take(bytes);
    // A spare may be larger than the range; the extent records the true length.
    if (bytes.count() < length) bytes.set_count(static_cast<uint32_t>(length));
    if (!load(bytes.data(), position, static_cast<uint32_t>(length), abort)) {
        if (m_prefetched.empty() && bytes.count() <= prefetch_kept) the_spare_prefetch().put(bytes);
        return false;
    }
    m_prefetched.push_back(std::move(bytes));
    m_extents.push_back({position, static_cast<uint32_t>(length), m_prefetched.back().data()});
    // A range that reaches the end holds what the end would: the end is not read as well.
    if (position + length == m_size && position <= m_tail_start) m_tail_tried = true;
    return true;
}

size_t head_tail_file::read(void* buffer, size_t n, const abort_signal& abort) {
    abort.check();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n && m_position < m_size) {
        uint64_t next;
        const extent* e = find(m_position, next);
        if (e) {
            size_t step = static_cast<size_t>(e->offset + e->count - m_position);
            if (step > n - done) step = n - done;
            std::memcpy(out + done, e->data + (m_position - e->offset), step);
            m_position += step;
            done += step;
            continue;
        }
        if (!m_head_tried && m_position < head_span) {
            load_head(abort);
            continue;
        }
        if (!m_tail_tried && m_position >= m_tail_start) {
            load_tail(abort);
            continue;
        }
        // Between the extents: from the wrapped file, up to the next extent.
        size_t step = n - done;
        // An unloaded tail does not bound this step, so one long read may run through to the end
        // directly.
        if (next - m_position < step) step = static_cast<size_t>(next - m_position);
        m_file->seek(m_position, abort);
        const size_t got = m_file->read(out + done, step, abort);
        m_position += got;
        done += got;
        if (got < step) break;
    }
    return done;
}

// Extents and m_size are never refreshed, so changing the file through this object is refused.
void head_tail_file::write(const void*, size_t, const abort_signal&) { throw ketrel_io::exception_io_denied(); }

void head_tail_file::resize(uint64_t, const abort_signal&) { throw ketrel_io::exception_io_denied(); }

uint64_t head_tail_file::get_size(const abort_signal& abort) {
    abort.check();
    return m_size;
}

uint64_t head_tail_file::get_position(const abort_signal& abort) {
    abort.check();
    return m_position;
}

void head_tail_file::seek(uint64_t position, const abort_signal& abort) {
    abort.check();
    if (position > m_size) throw ketrel_io::exception_io_seek_out_of_range();
    m_position = position;
}
