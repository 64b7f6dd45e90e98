// The chunks of a stored folder state, walked over a stream or over bytes in memory.
#include "library/stored_state_chunks.h"

#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/snapshot_stored_form.h"

// Walks a state one chunk header at a time: next reads a GUID and a size through take, from memory
// or from the stream, then moves m_at past the body without reading it. Both constructors reduce
// their source to m_at and m_end, so the same bounds checks serve either form.
stored_state_chunks::stored_state_chunks(const void* data, size_t size, stored_tree_form form)
    : m_data(static_cast<const uint8_t*>(data)), m_abort(abort_never), m_written(form == stored_tree_form::as_written),
      m_end(size) {}

stored_state_chunks::stored_state_chunks(file_stream& state, stored_tree_form form, const abort_signal& abort)
    : m_stream(&state), m_abort(abort), m_written(form == stored_tree_form::as_written) {
    // Both are counted from the stream's start: a state at position 100 of a 500-byte stream has
    // 400 bytes to walk.
    m_end = state.get_size(abort);
    if (m_end == file_size_unknown) throw ketrel_io::exception_io_no_length();
    m_at = state.get_position(abort);
}

bool stored_state_chunks::is_tree() const { return m_id == snapshot_stored_form::tree_chunk; }

void stored_state_chunks::take(void* out, size_t n) {
    // The first test keeps the subtraction from wrapping when the stream began beyond its end.
    if (m_at > m_end || n > m_end - m_at) throw ketrel_io::exception_io_data();
    if (m_stream)
        m_stream->read_exact(out, n, m_abort);
    else
        std::memcpy(out, m_data + m_at, n);
    m_at += n;
}

bool stored_state_chunks::next() {
    if (m_ended) return false;
    // Past the chunk handed on before, whatever of it the caller read.
    if (m_stream && m_handed) m_stream->seek(m_at, m_abort);
    uint8_t b[16];
    take(b, 16);
    const kpl::guid id = kpl::guid_from_memory_form(b);
    if (id == snapshot_stored_form::state_end) {
        // The end mark carries no size field, so nothing after its GUID is read.
        m_ended = true;
        m_id = id;
        m_offset = m_at;
        m_size = 0;
        return false;
    }
    take(b, 4);
    const uint32_t size = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (size > m_end - m_at) throw ketrel_io::exception_io_data();
    if (id == snapshot_stored_form::tree_chunk) {
        if (m_written && m_tree_seen) throw ketrel_io::exception_io_data();
        m_tree_seen = true;
    }
    // Set only after the checks, so a throw leaves the previous chunk's values in place.
    m_id = id;
    m_offset = m_at;
    m_size = size;
    m_handed = true;
    // With a header at 0 and size 5, m_offset is 20 and m_at 25; a stream stays at 20 for the
    // caller until next seeks.
    m_at += size;
    return true;
}
