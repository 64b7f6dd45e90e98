// The records of database.dat, walked over a stream or over bytes in memory.
#include "library/library_store_records.h"

#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/guid.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/library_store.h"

namespace library_store {

// m_stream stays null here, which is how take and next tell the two forms apart.
record_walk::record_walk(const void* data, size_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_abort(abort_never), m_end(size) {}

// The signal is kept by reference, so it must outlive the walk, as the stream must.
record_walk::record_walk(file_stream& file, const abort_signal& abort) : m_stream(&file), m_abort(abort) {
    m_end = file.get_size(abort);
    if (m_end == file_size_unknown) throw ketrel_io::exception_io_no_length();
}

const uint8_t* record_walk::take(void* out, size_t n) {
    // Compared by subtraction, since m_at + n could wrap round; the first test keeps the
    // subtraction itself from wrapping.
    if (m_at > m_end || n > m_end - m_at) throw ketrel_io::exception_io_data();
    const uint8_t* at;
    if (m_stream) {
        m_stream->read_exact(out, n, m_abort);
        at = static_cast<const uint8_t*>(out);
    } else {
        at = m_data + m_at;
    }
    m_at += n;
    return at;
}

uint32_t record_walk::take_u32() {
    uint8_t buffer[4];
    const uint8_t* b = take(buffer, 4);
    // Read through `b`, not `buffer`, which the bytes form leaves unfilled. 2C 01 00 00 gives 300.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

bool record_walk::next() {
    // The stream stands where the caller left it: back to the walk's position.
    if (m_stream) m_stream->seek(m_at, m_abort);
    if (!m_started) {
        // Set before the header is read: if that fails, m_left is still 0 and a later call answers
        // false.
        m_started = true;
        uint8_t buffer[16];
        if (kpl::guid_from_memory_form(take(buffer, 16)) != format_guid) throw ketrel_io::exception_io_data();
        m_left = take_u32();
    }
    if (m_left == 0) return false;
    const uint32_t key_length = take_u32();
    // Checked before the resize below, so a damaged length cannot ask for up to 4 GB of memory.
    if (key_length > m_end - m_at) throw ketrel_io::exception_io_data();
    const char* key;
    if (m_stream) {
        m_key_bytes.resize(key_length);
        key = reinterpret_cast<const char*>(take(&m_key_bytes[0], key_length));
    } else {
        key = reinterpret_cast<const char*>(take(nullptr, key_length));
    }
    if (std::memchr(key, 0, key_length)) throw ketrel_io::exception_io_data();
    const uint32_t state_length = take_u32();
    if (state_length > m_end - m_at) throw ketrel_io::exception_io_data();
    m_key = std::string_view(key, key_length);
    m_state_offset = m_at;
    m_state_size = state_length;
    // Only the position moves; the seek at the next call takes the stream past the state. With a
    // state of 10 bytes at 29, the next record is read from 39.
    m_at += state_length;
    --m_left;
    return true;
}

}  // namespace library_store
