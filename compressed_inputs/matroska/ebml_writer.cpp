/*
 * Encodes numbers and elements as EBML and puts them over places a file already has, without
 * moving what follows. The byte helpers work in memory; write_at sends their result to a position,
 * and header_at reads an element's ID and bounds back. On these rest the edits: measuring an
 * element with the Voids behind it, blanking that run, filling it with a new element and a Void,
 * rewriting a size field, refreshing a CRC-32. They share the caller's reader and move its
 * position and limit, so neither survives a call.
 */
#include "compressed_inputs/matroska/ebml_writer.h"

#include <algorithm>

#include "compressed_inputs/matroska/ebml_write_steps.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/kpl/crc32.h"

namespace Matroska {

using namespace write_steps;

std::vector<uint8_t> ebml_encode(uint64_t value) {
    int n = 1;
    // A field of all ones means an unknown size, so each width stops one short: 126 is FE, while
    // 127 takes two bytes, 40 7F.
    if (value >= 127) {
        n = 2;
        while (n <= 8 && value >= (uint64_t(1) << (7 * n)) - 1) ++n;
        if (n > 8) throw ketrel_io::exception_io_data();
    }
    std::vector<uint8_t> out;
    ebml_encode_width(value, n, out);
    return out;
}

bool ebml_encode_width(uint64_t value, int n, std::vector<uint8_t>& out) {
    if (n < 1 || n > 8 || value >= (uint64_t(1) << (7 * n)) - 1) return false;
    // The marker bit sits right above the 7n value bits and tells a reader the width: 5 in two
    // bytes is 40 05.
    const uint64_t marked = value | (uint64_t(1) << (7 * n));
    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(marked >> (8 * (n - 1 - i)));
    return true;
}

std::vector<uint8_t> ebml_unsigned_bytes(uint64_t value) {
    // Zero still takes one byte, and the bound of 8 keeps the shift below 64 bits. 256 becomes 01
    // 00.
    int n = 1;
    while (n < 8 && value >= (uint64_t(1) << (8 * n))) ++n;
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    return out;
}

std::vector<uint8_t> ebml_element(uint32_t id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = ebml_encode(id);
    const std::vector<uint8_t> size = ebml_encode(data.size());
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace write_steps {

void write_at(ebml_reader& reader, uint64_t position, const std::vector<uint8_t>& bytes) {
    // Without the max, a position behind the end of the file would lie past the limit.
    reader.reset(position, std::max(reader.size(), position));
    reader.write(bytes.data(), bytes.size());
}

// Leaves the reader at the element's data with only that data remaining; read_seek relies on this
// to read a child's value right after the call.
element_header header_at(ebml_reader& reader, uint64_t position, uint64_t limit) {
    reader.reset(position, limit);
    element_header h;
    h.id = ebml_read_id(reader);
    const uint64_t size = ebml_read_size(reader);
    reader.check(size);
    reader.set_remaining(size);
    h.data_start = reader.position();
    h.end = h.data_start + size;
    return h;
}

bool zeros_from(ebml_reader& reader, uint64_t p, uint64_t file_size) {
    reader.reset(p, file_size);
    uint8_t chunk[4096];
    while (!reader.at_end()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, reader.remaining()));
        reader.read(chunk, n);
        for (size_t i = 0; i < n; ++i) {
            if (chunk[i]) return false;
        }
    }
    return true;
}

void read_seek(ebml_reader& reader, const element_header& seek, uint32_t& target, uint64_t& position) {
    // Set first, so that a Seek entry lacking a child yields 0 or matroska_absent and not the
    // caller's old values.
    target = 0;
    position = matroska_absent;
    for (uint64_t q = seek.data_start; q < seek.end;) {
        const element_header v = header_at(reader, q, seek.end);
        if (v.id == id::seek_id) {
            std::vector<uint8_t> bytes = read_binary(reader);
            if (!ebml_parse_id(bytes.data(), bytes.size(), target)) target = 0;
        } else if (v.id == id::seek_position) {
            position = read_unsigned(reader);
        }
        q = v.end;
    }
}

}  // namespace write_steps

void ebml_write_void(ebml_reader& reader, uint64_t position, uint64_t n) {
    if (n == 0) return;
    // ID and size need two bytes at the least, so a gap of one cannot be filled.
    if (n == 1) throw ketrel_io::exception_io_data();
    std::vector<uint8_t> header;
    // Up to 9 bytes a one-byte size does: n = 9 gives EC 87, 2 + 7 bytes. From 10 on the size
    // takes eight bytes and the header 9, so n = 10 leaves 1 byte of content.
    if (n <= 9) {
        header = {0xEC, static_cast<uint8_t>(0x80 | (n - 2))};
    } else {
        header = {0xEC, 0x01};
        for (int i = 6; i >= 0; --i) header.push_back(static_cast<uint8_t>((n - 9) >> (8 * i)));
    }
    write_at(reader, position, header);
}

namespace write_steps {

void zero_range(ebml_reader& reader, uint64_t from, uint64_t to) {
    // The buffer is capped at 65536 bytes and reused; only a shorter last piece gets its own.
    // 150000 bytes go out as 65536, 65536 and 18928.
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(to > from ? to - from : 0, 65536)));
    for (uint64_t at = from; at < to;) {
        const uint64_t n = std::min<uint64_t>(zeros.size(), to - at);
        write_at(reader, at, n == zeros.size() ? zeros : std::vector<uint8_t>(static_cast<size_t>(n)));
        at += n;
    }
}

void write_cleared_void(ebml_reader& reader, uint64_t position, uint64_t n) {
    ebml_write_void(reader, position, n);
    // The content starts behind the header ebml_write_void chose, 2 or 9 bytes, so both functions
    // must split at n = 9. A Void of 2 bytes has no content.
    if (n > 2) zero_range(reader, position + (n <= 9 ? 2 : 9), position + n);
}

}  // namespace write_steps

namespace {
// The ID without its length marker, the form ebml_encode takes: 0x3F becomes BF in the file.
constexpr uint32_t crc32_element = 0x3F;
}  // namespace

// Reads the master's data back from the file, so it has to run after the other changes to that
// data are written.
bool ebml_refresh_crc(ebml_reader& reader, uint64_t position, uint64_t parent_end) {
    const element_header h = header_at(reader, position, parent_end);
    if (h.data_start >= h.end) return false;
    const element_header c = header_at(reader, h.data_start, h.end);
    if (c.id != crc32_element || c.end - c.data_start != 4) return false;
    uint8_t stored[4];
    reader.reset(c.data_start, c.end);
    reader.read(stored, 4);
    uint32_t crc = 0;
    uint8_t chunk[4096];
    reader.reset(c.end, h.end);
    while (!reader.at_end()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, reader.remaining()));
        reader.read(chunk, n);
        crc = crc32_update(crc, chunk, n);
    }
    std::vector<uint8_t> computed(4);
    // Stored lowest byte first, unlike the other numbers here: 0x11223344 becomes 44 33 22 11.
    for (size_t i = 0; i < 4; ++i) computed[i] = static_cast<uint8_t>(crc >> (8 * i));
    if (std::equal(computed.begin(), computed.end(), stored)) return false;
    write_at(reader, c.data_start, computed);
    return true;
}

uint64_t ebml_space_at(ebml_reader& reader, uint64_t position, uint32_t expected, uint64_t parent_end) {
    element_header h = header_at(reader, position, parent_end);
    if (h.id != expected) throw ketrel_io::exception_io_data();
    uint64_t end = h.end;
    // Bytes that are no Void (stale bytes of an edit stopped part way, say) end the run.
    try {
        while (end < parent_end) {
            reader.reset(end, parent_end);
            if (ebml_read_id(reader) != id::void_element) break;
            const uint64_t size = ebml_read_size(reader);
            if (size > reader.remaining()) break;
            // Moves on only once a whole Void is known to fit, so a break or a throw keeps the run
            // found so far: an element of 100 bytes and a Void of 50 give 150, even with stale
            // bytes behind them.
            end = reader.position() + size;
        }
    } catch (const ketrel_io::exception_io_data&) {
    }
    return end - position;
}

void ebml_blank(ebml_reader& reader, uint64_t position, uint32_t expected, uint64_t parent_end) {
    // The run is measured before the first write, since the Void's header replaces the ID that
    // ebml_space_at checks.
    write_cleared_void(reader, position, ebml_space_at(reader, position, expected, parent_end));
}

bool ebml_write_in_region(ebml_reader& reader, uint64_t position, uint64_t room, uint32_t id,
                          const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> element = ebml_element(id, data);
    // With room 20, elements of 18 or 20 bytes go in, but one of 19 does not: the byte left over
    // could not become a Void.
    if (element.size() > room || room - element.size() == 1) return false;
    write_at(reader, position, element);
    write_cleared_void(reader, position + element.size(), room - element.size());
    return true;
}

bool ebml_rewrite_size(ebml_reader& reader, uint64_t position, uint32_t expected, uint64_t size, bool check_only) {
    reader.reset(position, reader.size());
    if (ebml_read_id(reader) != expected) throw ketrel_io::exception_io_data();
    const uint64_t after_id = reader.position();
    const uint8_t first = reader.read_byte();
    // A first byte of 0 has no marker bit, and the loop below would never find one.
    if (first == 0) throw ketrel_io::exception_io_data();
    int width = 1;
    while (!(first & (0x80u >> (width - 1)))) ++width;
    std::vector<uint8_t> encoded;
    // Keeping the width leaves the data where it is: a field starting with 40 is two bytes wide
    // and takes sizes up to 16382.
    if (!ebml_encode_width(size, width, encoded)) return false;
    if (!check_only) write_at(reader, after_id, encoded);
    return true;
}

}  // namespace Matroska
