/*
 * Turns a byte stream into EBML elements: a cursor that counts down to a limit, field decoders on
 * top of it, walks that hand a master's children to a handler, and readers for an element's value.
 * Position and remaining move together, so their sum is the limit's end; seeks keep that sum,
 * while walks replace it per child and put it back. The order within an element is fixed: ID, then
 * size, then the narrowed limit, then the data. Bad data leaves as exceptions, while a file that
 * ends too early sets the cut mark where the walk allows it.
 */
#include "compressed_inputs/matroska/ebml_reader.h"

#include "compressed_inputs/matroska/ebml_ids.h"

#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/utf8.h"

namespace Matroska {

// The signal is kept by address, so it must outlive the reader; ignore_abort only swaps that
// pointer.
ebml_reader::ebml_reader(file_stream_ref file, const abort_signal& abort) : m_file(std::move(file)), m_abort(&abort) {
    const uint64_t size = m_file->get_size(abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    m_remaining = size;
    m_file_end = size;
    m_position = m_file->get_position(abort);
}

void ebml_reader::read(void* buffer, uint64_t n) {
    // Checked before the file is touched, so a read past the limit throws with position and
    // remaining unchanged.
    check(n);
    m_file->read_exact(buffer, static_cast<size_t>(n), *m_abort);
    m_remaining -= n;
    m_position += n;
}

uint8_t ebml_reader::read_byte() {
    uint8_t b;
    read(&b, 1);
    return b;
}

void ebml_reader::skip(uint64_t n) {
    check(n);
    // A walk skips whatever a handler left, often nothing, and this spares the file a seek.
    if (n == 0) return;
    m_file->seek(m_position + n, *m_abort);
    m_remaining -= n;
    m_position += n;
}

void ebml_reader::check(uint64_t n) const {
    if (n > m_remaining) throw ketrel_io::exception_io_data();
}

uint64_t ebml_reader::position() { return m_position; }

void ebml_reader::seek(uint64_t p) {
    // The limit's end is taken before the move and stays put: at 40 with 60 remaining, a seek to
    // 10 leaves 90 remaining, still ending at 100. Seeking backwards is not held to the start of
    // the current element.
    const uint64_t end = m_position + m_remaining;
    if (p > end) throw ketrel_io::exception_io_data();
    m_file->seek(p, *m_abort);
    m_position = p;
    m_remaining = end - p;
}

// Unlike seek, this drops the old limit, so it can leave the element being read.
void ebml_reader::reset(uint64_t p, uint64_t end) {
    if (p > end) throw ketrel_io::exception_io_data();
    m_file->seek(p, *m_abort);
    m_position = p;
    m_remaining = end - p;
}

uint64_t ebml_reader::size() {
    const uint64_t size = m_file->get_size(*m_abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    return size;
}

void ebml_reader::truncate(uint64_t p) {
    m_file->resize(p, *m_abort);
    // Asked of the file again, since resizing may have moved its position.
    m_position = m_file->get_position(*m_abort);
    // The guard keeps the unsigned subtraction from wrapping when the position is at or past the
    // new end; nothing remains then.
    m_remaining = p > m_position ? p - m_position : 0;
    m_file_end = p;
}

// Not held to the limit, unlike read: a write may run past it and grow the file, and remaining
// then stops at 0.
void ebml_reader::write(const void* data, size_t n) {
    if (m_undo) {
        // An entry is logged even where nothing is replaced, with no bytes, so the log still shows
        // that a write began here.
        ebml_undo_entry entry{m_position, {}};
        const uint64_t size = m_file->get_size(*m_abort);
        if (m_position < size) {
            // Only bytes inside the file can be saved: with size 100, position 90 and n 20, old is
            // 10 and the other 10 are growth.
            const uint64_t old = size - m_position < n ? size - m_position : n;
            entry.bytes.resize(static_cast<size_t>(old));
            m_file->read_exact(entry.bytes.data(), entry.bytes.size(), *m_abort);
            // Reading the old bytes moved the file on, so it goes back before the write lands.
            m_file->seek(m_position, *m_abort);
        }
        // Logged before the write, so a write that fails part way can still be undone.
        m_undo->push_back(std::move(entry));
    }
    m_file->write(data, n, *m_abort);
    m_position += n;
    // Keeps limit_is_file_end right after the file has grown.
    if (m_position > m_file_end) m_file_end = m_position;
    m_remaining = n < m_remaining ? m_remaining - n : 0;
}

uint32_t ebml_read_id(ebml_reader& reader) {
    const uint8_t first = reader.read_byte();
    int length = 0;
    // The highest set bit gives the length: 0x1A is 0001 1010, so bit 4 is the marker and the ID
    // has 4 bytes. A first byte below 0x10 has no marker in these four places and is rejected.
    for (int bit = 7; bit >= 4; --bit) {
        if (first & (1u << bit)) {
            length = 8 - bit;
            break;
        }
    }
    if (length == 0) throw ketrel_io::exception_io_data();
    // Clears the marker, 0x1A becoming 0x0A; the mask with 0xFF drops the high bits that the
    // complement sets.
    uint32_t id = first & ~(0x80u >> (length - 1)) & 0xFF;
    for (int i = 1; i < length; ++i) id = id << 8 | reader.read_byte();
    return id;
}

bool ebml_parse_id(const uint8_t* data, size_t n, uint32_t& id) {
    if (n == 0) return false;
    int length = 0;
    for (int bit = 7; bit >= 4; --bit) {
        if (data[0] & (1u << bit)) {
            length = 8 - bit;
            break;
        }
    }
    // Both ways of a mismatch fail: 4 bytes for an ID whose marker says 2, or 2 bytes for one that
    // says 4.
    if (length == 0 || static_cast<size_t>(length) != n) return false;
    id = data[0] & ~(0x80u >> (length - 1)) & 0xFF;
    for (int i = 1; i < length; ++i) id = id << 8 | data[i];
    return true;
}

uint64_t ebml_read_size(ebml_reader& reader) {
    const uint8_t first = reader.read_byte();
    // A zero byte has no marker bit, and the loop below relies on finding one within 8 steps.
    if (first == 0) throw ketrel_io::exception_io_data();
    int length = 1;
    while (!(first & (0x80u >> (length - 1)))) ++length;
    uint64_t value = first & ~(0x80u >> (length - 1)) & 0xFF;
    for (int i = 1; i < length; ++i) value = value << 8 | reader.read_byte();
    // The value bits are 7 per byte, so all ones is 0x7F for 1 byte and 0x3FFF for 2. The same
    // number in a longer field is an ordinary size: 40 7F means 127.
    if (value == (uint64_t(1) << (7 * length)) - 1) return ebml_unknown_size;
    return value;
}

namespace {

// The elements that end a Cluster of unknown size: those of the Segment's level and above.
bool ends_cluster(uint32_t element) {
    switch (element) {
    case id::ebml:
    case id::segment:
    case id::seek_head:
    case id::info:
    case id::tracks:
    case id::cluster:
    case id::cues:
    case id::chapters:
    case id::tags:
    case id::attachments:
        return true;
    default:
        return false;
    }
}

// The length of the ID or size field whose first byte this is (0 for a byte that starts neither).
int field_length(uint8_t first, int longest) {
    for (int length = 1; length <= longest; ++length) {
        if (first & (0x80u >> (length - 1))) return length;
    }
    return 0;
}

// Whether the header (ID and size field) of the element at the reader's position runs past the limit. The
// reader is back where it was.
bool header_cut(ebml_reader& reader) {
    const uint64_t start = reader.position();
    const uint64_t limit = start + reader.remaining();
    bool cut = false;
    uint64_t at = start;
    // First pass for the ID (up to 4 bytes), second for the size field (up to 8). Only first bytes
    // are read, since each tells its field's length.
    for (int longest : {4, 8}) {
        // On the second pass this catches an ID that ends exactly at the limit with no size field
        // after it.
        if (at >= limit) {
            cut = true;
            break;
        }
        reader.seek(at);
        const int length = field_length(reader.read_byte(), longest);
        if (length == 0) break;  // damaged, not cut: the read that follows says so
        if (at + static_cast<uint64_t>(length) > limit) {
            cut = true;
            break;
        }
        at += static_cast<uint64_t>(length);
    }
    reader.seek(start);
    return cut;
}

// Whether the reader stands on a zero byte at the end of the file, where an ID would start (the reader stays).
bool zeros_at_file_end(ebml_reader& reader) {
    // Tested before the byte is read, because read_byte throws at the limit.
    if (reader.at_end() || !reader.limit_is_file_end()) return false;
    const uint64_t start = reader.position();
    const uint8_t first = reader.read_byte();
    reader.seek(start);
    return first == 0;
}

// The extent of a Cluster of unknown size whose data starts at the reader's position: its children are stepped
// over by their sizes up to an element that ends it or the limit. A child that the end of the file cuts is the
// Cluster's last: it runs to the end. The reader is back at the start afterwards.
uint64_t unknown_cluster_extent(ebml_reader& reader) {
    const uint64_t start = reader.position();
    const uint64_t limit = start + reader.remaining();
    // Moves on only after a whole child, so the ID that ends the Cluster, already read by then, is
    // not counted in.
    uint64_t end = start;
    while (!reader.at_end()) {
        if (zeros_at_file_end(reader)) break;
        // Asked only at the end of the file; under any other limit a short header is left to throw
        // in the reads below.
        if (reader.limit_is_file_end() && header_cut(reader)) {
            reader.set_cut();
            end = limit;
            break;
        }
        if (ends_cluster(ebml_read_id(reader))) break;
        const uint64_t size = ebml_read_size(reader);
        if (size != ebml_unknown_size && size > reader.remaining() && reader.limit_is_file_end()) {
            reader.set_cut();
            end = limit;
            break;
        }
        // The unknown size is the largest 64-bit value, so it is above any remaining count and
        // throws here.
        reader.check(size);  // no child of a Cluster may itself have an unknown size
        reader.skip(size);
        end = reader.position();
    }
    reader.seek(start);
    return end - start;
}

}  // namespace

uint64_t ebml_read_element_size(ebml_reader& reader, uint32_t element) {
    uint64_t size = ebml_read_size(reader);
    if (size == ebml_unknown_size) {
        // Remaining is already counted from behind the size field, so it is exactly the Segment's
        // data.
        if (element == id::segment) size = reader.remaining();
        else if (element == id::cluster) size = unknown_cluster_extent(reader);
        else throw ketrel_io::exception_io_data();
    }
    // With 500 bytes left in the file, a Cluster stating 800 is given 500; inside a parent that
    // ends earlier, the check below throws instead.
    if (size > reader.remaining() && (element == id::segment || element == id::cluster) && reader.limit_is_file_end()) {
        // Cut short: what there is of it.
        reader.set_cut();
        size = reader.remaining();
    }
    reader.check(size);
    return size;
}

bool ebml_read_child(ebml_reader& reader, uint32_t& element, uint64_t& size) {
    if (reader.at_end()) return false;
    // Away from the end of the file nothing can be cut by it, so an overrun is damage and throws.
    if (!reader.limit_is_file_end()) {
        element = ebml_read_id(reader);
        size = ebml_read_element_size(reader, element);
        return true;
    }
    if (zeros_at_file_end(reader)) return false;
    const uint64_t start = reader.position();
    if (header_cut(reader)) {
        reader.set_cut();
        return false;
    }
    element = ebml_read_id(reader);
    const uint64_t mark = reader.position();
    const uint64_t stated = ebml_read_size(reader);
    // Segments and Clusters pass on to ebml_read_element_size, which shortens them instead of
    // ending the walk.
    if (stated != ebml_unknown_size && stated > reader.remaining() && element != id::segment && element != id::cluster) {
        reader.set_cut();
        // The header has been read by now; going back leaves the reader at the child's start, as
        // the other false returns do.
        reader.seek(start);
        return false;
    }
    // The size field is read a second time, so that unknown and overlong sizes are settled in one
    // place.
    reader.seek(mark);
    size = ebml_read_element_size(reader, element);
    return true;
}

// A throw from the handler or a read leaves the limit narrowed to the child and parsed unset.
void ebml_walk_children(ebml_reader& reader, ebml_element_handler& handler) {
    handler.begin(reader);
    // Asked once, after begin, so the answer holds for the whole walk.
    const bool to_file_end = handler.reads_to_file_end();
    while (!reader.at_end() && handler.want_more()) {
        handler.child_start = reader.position();
        uint32_t id;
        uint64_t size;
        if (to_file_end) {
            if (!ebml_read_child(reader, id, size)) break;
        } else {
            id = ebml_read_id(reader);
            size = ebml_read_element_size(reader, id);
        }
        // With 100 bytes left after the header and a child of 30, the parent keeps 70. The handler
        // sees 30; if it reads 10, the skip takes the other 20, and then 70 is put back. Handlers
        // may walk deeper, as each walk restores its own limit.
        const uint64_t parent_rest = reader.remaining() - size;
        reader.set_remaining(size);
        handler.child(id, size, reader);
        reader.skip(reader.remaining());
        reader.set_remaining(parent_rest);
    }
    handler.end();
    handler.parsed = true;
}

// On return the reader stands just behind the element, under the limit it had before.
void ebml_read_element(ebml_reader& reader, uint32_t expected, ebml_element_handler& handler) {
    if (ebml_read_id(reader) != expected) throw ketrel_io::exception_io_data();
    const uint64_t size = ebml_read_element_size(reader, expected);
    const uint64_t parent_rest = reader.remaining() - size;
    reader.set_remaining(size);
    ebml_walk_children(reader, handler);
    reader.skip(reader.remaining());
    reader.set_remaining(parent_rest);
}

void ebml_parse_once(ebml_element_handler& handler, ebml_reader& reader) {
    // parsed is set only when a walk completes, so this catches a second element of a kind that
    // may occur once.
    if (handler.parsed) throw ketrel_io::exception_io_data();
    ebml_walk_children(reader, handler);
}

uint64_t read_unsigned(ebml_reader& reader) {
    const uint64_t n = reader.remaining();
    // Also keeps the read within the 8-byte buffer.
    if (n == 0 || n > 8) throw ketrel_io::exception_io_data();
    uint8_t bytes[8];
    reader.read(bytes, n);
    // The first byte is the highest: 01 00 gives 256.
    uint64_t value = 0;
    for (uint64_t i = 0; i < n; ++i) value = value << 8 | bytes[i];
    return value;
}

uint32_t read_unsigned32(ebml_reader& reader) {
    const uint64_t value = read_unsigned(reader);
    if (value > 0xFFFFFFFFu) throw ketrel_io::exception_io_data();
    return static_cast<uint32_t>(value);
}

uint64_t read_unsigned_nonzero(ebml_reader& reader) {
    const uint64_t value = read_unsigned(reader);
    if (value == 0) throw ketrel_io::exception_io_data();
    return value;
}

bool read_boolean(ebml_reader& reader) { return read_unsigned(reader) != 0; }

double read_float(ebml_reader& reader) {
    const uint64_t n = reader.remaining();
    uint8_t b[8];
    if (n == 4) {
        reader.read(b, 4);
        // Built by shifts from the big-endian bytes, so the result does not depend on the
        // machine's byte order; memcpy then takes the bits over as a float without converting the
        // number.
        const uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    if (n == 8) {
        reader.read(b, 8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    throw ketrel_io::exception_io_data();
}

namespace {

// The element's bytes up to the first zero; every byte after it must be zero.
std::string read_zero_padded(ebml_reader& reader) {
    const uint64_t n = reader.remaining();
    // Refused before anything is allocated.
    if (n > 0xFFFFFFFFu) throw ketrel_io::exception_io_data();
    std::string bytes(static_cast<size_t>(n), '\0');
    if (n) reader.read(&bytes[0], n);
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos) {
        // Padding may follow the text but nothing else may: "ab" with two zeros gives "ab", while
        // "a", zero, "b" throws.
        for (size_t i = zero; i < bytes.size(); ++i) {
            if (bytes[i] != 0) throw ketrel_io::exception_io_data();
        }
        bytes.resize(zero);
    }
    return bytes;
}

}  // namespace

std::string read_ascii_string(ebml_reader& reader) {
    std::string text = read_zero_padded(reader);
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) throw ketrel_io::exception_io_data();
    }
    return text;
}

std::string read_utf8_string(ebml_reader& reader) {
    std::string text = read_zero_padded(reader);
    // An empty text, from no bytes or only zeros, is accepted without the check.
    if (!text.empty() && !kpl::utf8_check(text.data(), text.size())) throw ketrel_io::exception_io_data();
    return text;
}

std::vector<uint8_t> read_binary(ebml_reader& reader) {
    const uint64_t n = reader.remaining();
    if (n > 0xFFFFFFFFu) throw ketrel_io::exception_io_data();
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (n) reader.read(bytes.data(), n);
    return bytes;
}

}  // namespace Matroska
