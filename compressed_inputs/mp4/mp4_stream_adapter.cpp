/*
 * Forwards atomkit's stream calls to the file under the current abort signal and turns short
 * transfers into exceptions. The skip path carries the most logic: skip clamps at the end of the
 * file and returns the count really moved, which skip_exact compares with the request. A file that
 * reports file_size_unknown is handled case by case: skip falls back to the file's own skip,
 * check_available throws, and size translates the marker for atomkit.
 */
#include "compressed_inputs/mp4/mp4_stream_adapter.h"

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"

size_t mp4_stream_adapter::read(void* buffer, size_t n) { return m_file.read(buffer, n, *m_abort); }

void mp4_stream_adapter::read_exact(void* buffer, size_t n) {
    if (m_file.read(buffer, n, *m_abort) != n) throw atomkit::exception_truncation();
}

uint64_t mp4_stream_adapter::skip(uint64_t n) {
    if (n > 256 && m_file.can_seek()) {
        const uint64_t size = m_file.get_size(*m_abort);
        if (size != file_size_unknown) {
            const uint64_t pos = m_file.get_position(*m_abort);
            if (pos > size) throw ketrel_io::exception_io_data();
            // The check above keeps size - pos from wrapping. At position 900 of 1000 bytes,
            // skip(500) seeks to 1000 and returns 100, so skip_exact throws.
            if (n > size - pos) n = size - pos;
            m_file.seek(pos + n, *m_abort);
            return n;
        }
    }
    return m_file.skip(n, *m_abort);
}

void mp4_stream_adapter::skip_exact(uint64_t n) {
    if (skip(n) != n) throw atomkit::exception_truncation();
}

void mp4_stream_adapter::check_available(uint64_t n) {
    const uint64_t size = m_file.get_size(*m_abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    const uint64_t pos = m_file.get_position(*m_abort);
    // n is compared with size - pos, not pos + n with size, because a huge n could make the sum
    // wrap and pass.
    if (pos > size || n > size - pos) throw atomkit::exception_truncation();
}

uint64_t mp4_stream_adapter::position() { return m_file.get_position(*m_abort); }

void mp4_stream_adapter::seek(uint64_t offset) {
    if (m_file.can_seek()) {
        m_file.seek(offset, *m_abort);
        return;
    }
    const uint64_t pos = m_file.get_position(*m_abort);
    if (offset < pos) throw atomkit::exception("stream seeking error");
    m_file.skip(offset - pos, *m_abort);
}

uint64_t mp4_stream_adapter::size() {
    const uint64_t size = m_file.get_size(*m_abort);
    return size == file_size_unknown ? atomkit::unknown_size : size;
}

void mp4_stream_adapter::truncate(uint64_t size) { m_file.resize(size, *m_abort); }

void mp4_stream_adapter::write(const void* buffer, size_t n) { m_file.write(buffer, n, *m_abort); }

void mp4_stream_adapter::flush() { file_flush(m_file, *m_abort); }
