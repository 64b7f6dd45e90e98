/*
 * Serialises Vorbis comment blocks in memory and takes old ones apart. A new block is built from a
 * track info alone, while a rewrite splits the old packet into entries that still point into it,
 * has vorbis_comment_edit change them and puts the result behind the old vendor. Both refuse bad
 * field names first and collect their output in a memory_sink; `out` is set as the last step, so
 * an exception before that leaves it as it was. Old data is read through block_reader, which turns
 * a length beyond the data into exception_io_data.
 */
#include "metadata/vorbis_comment_block.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/byte_stream.h"
#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "metadata/replaygain.h"
#include "metadata/tags/tag_exceptions.h"
#include "metadata/tag_space.h"
#include "metadata/track_info.h"
#include "metadata/vorbis_comment_edit.h"
#include "metadata/vorbis_comment_fields.h"

namespace {

// Shifting the bytes out gives little-endian output whatever the host's order: 13 becomes 0D 00 00
// 00.
void write_u32(byte_sink& sink, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
    sink.write(bytes, 4, abort_never);
}

// Lengths and counts are 32-bit in the format; a larger one throws instead of losing its high
// bits, which would make a reader misplace everything after it.
uint32_t checked_u32(size_t n) {
    if (n > UINT32_MAX) kpl::throw_overflow();
    return static_cast<uint32_t>(n);
}

void write_counted(byte_sink& sink, const void* bytes, size_t n) {
    write_u32(sink, checked_u32(n));
    if (n) sink.write(bytes, n, abort_never);
}

// The present ReplayGain values as entries; returns how many were written.
uint32_t write_replaygain_entries(byte_sink& sink, const replaygain_values& rg) {
    // A converter returns false for an absent value, which then gets neither an entry nor a count.
    // vorbis_comment_write checks the returned number against its header count.
    uint32_t written = 0;
    char gain[replaygain_gain_text_size];
    char peak[replaygain_peak_text_size];
    if (replaygain_gain_to_text(gain, rg.album_gain)) {
        vorbis_comment_write_entry(sink, replaygain_field_album_gain, gain);
        ++written;
    }
    if (replaygain_peak_to_text(peak, rg.album_peak)) {
        vorbis_comment_write_entry(sink, replaygain_field_album_peak, peak);
        ++written;
    }
    if (replaygain_gain_to_text(gain, rg.track_gain)) {
        vorbis_comment_write_entry(sink, replaygain_field_track_gain, gain);
        ++written;
    }
    if (replaygain_peak_to_text(peak, rg.track_peak)) {
        vorbis_comment_write_entry(sink, replaygain_field_track_peak, peak);
        ++written;
    }
    return written;
}

// Reads a block in memory; running past its end is malformed data.
class block_reader {
public:
    // Nothing is copied: pointers from take() lead into the caller's bytes and last only as long
    // as those do.
    block_reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    void skip(size_t n) {
        need(n);
        m_position += n;
    }
    uint32_t read_u32() {
        need(4);
        const uint8_t* p = m_data + m_position;
        m_position += 4;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    // The position of the next n bytes, which are then stepped over.
    const uint8_t* take(size_t n) {
        need(n);
        const uint8_t* p = m_data + m_position;
        m_position += n;
        return p;
    }

private:
    void need(size_t n) const {
        // m_position never passes m_size, so this subtraction cannot wrap, whereas m_position + n
        // could for a huge n. With 10 bytes, position 8 and n = 4, the test is 4 > 2 and throws.
        if (n > m_size - m_position) throw ketrel_io::exception_io_data();
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// Expects one of the four ReplayGain names: whatever fails the first three comparisons is answered
// as track peak.
bool replaygain_value_absent(const char* name, const replaygain_values& rg) {
    if (kpl::stricmp_ascii(name, replaygain_field_album_gain) == 0) return !rg.has_album_gain();
    if (kpl::stricmp_ascii(name, replaygain_field_album_peak) == 0) return !rg.has_album_peak();
    if (kpl::stricmp_ascii(name, replaygain_field_track_gain) == 0) return !rg.has_track_gain();
    return !rg.has_track_peak();
}

void take_sink(kpl::array<uint8_t>& out, const memory_sink& sink) { byte_buffer_set(out, sink.data(), sink.size()); }

}  // namespace

void vorbis_comment_check_field_names(const track_info& info) {
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const char* name = info.meta_name(i);
        // The check runs on the name as it would be written, but the exception carries the info's
        // own name. '~' is 0x7E, one past the last character the format allows in names, and is
        // tested separately.
        const char* written = vorbis_field_canonical_name(name);
        if (!track_info::is_valid_field_name(written) || std::strchr(written, '~')) {
            throw exception_tag_field_name(name, "a Vorbis comment");
        }
    }
}

bool vorbis_comment_entry_kept(const uint8_t* text, uint32_t length, const track_info& info, bool gain_entries) {
    const char* entry = reinterpret_cast<const char*>(text);
    // The entry has no terminator, so the search is bounded by its length. The first '=' ends the
    // name; any later one belongs to the value.
    const char* equals = static_cast<const char*>(std::memchr(entry, '=', length));
    if (!equals || equals == entry) return false;
    const uint32_t name_length = static_cast<uint32_t>(equals - entry);
    for (uint32_t k = 0; k < name_length; ++k)
        if (text[k] < 0x20 || text[k] > 0x7D) return false;
    const kpl::utf8_string_pow2 name(entry, name_length);
    if (!track_info::is_valid_field_name(name.c_str())) return true;
    replaygain_values read;
    // A value that parses as valid is not kept, since the info can hold it. An unusable one stays
    // only while the info has no value of that kind; otherwise the old and the new entry would
    // both be in the block.
    if (!gain_entries || !replaygain_parse_field(name.c_str(), equals + 1, length - name_length - 1, read)) return false;
    return read.count_valid() == 0 && replaygain_value_absent(name.c_str(), info.get_replaygain());
}

void vorbis_comment_write_entry(byte_sink& sink, const char* name, const char* value) {
    size_t name_length = std::strlen(name);
    size_t value_length = std::strlen(value);
    // Tests that name + 1 + value fits 32 bits without forming a sum that could wrap; the first
    // test keeps the subtraction in the second from going below zero. "ALBUMARTIST" with "X" gives
    // 11 + 1 + 1 = 13.
    if (name_length > UINT32_MAX - 1 || value_length > UINT32_MAX - 1 - name_length) kpl::throw_overflow();
    write_u32(sink, static_cast<uint32_t>(name_length + 1 + value_length));
    sink.write(name, name_length, abort_never);
    sink.write("=", 1, abort_never);
    if (value_length) sink.write(value, value_length, abort_never);
}

void vorbis_comment_write(const track_info& info, const char* vendor, kpl::array<uint8_t>& out) {
    vorbis_comment_check_field_names(info);
    const replaygain_values rg = info.get_replaygain();
    // The count stands before the entries in the block, so it is worked out in advance and
    // compared with the number written at the end.
    const uint32_t n = rg.count_valid() + info.meta_total_value_count();
    memory_sink sink;
    write_counted(sink, vendor, std::strlen(vendor));
    write_u32(sink, n);
    uint32_t written = 0;
    const uint32_t fields = info.meta_count();
    for (uint32_t i = 0; i < fields; ++i) {
        const char* name = vorbis_field_canonical_name(info.meta_name(i));
        const uint32_t values = info.meta_value_count(i);
        for (uint32_t j = 0; j < values; ++j) {
            vorbis_comment_write_entry(sink, name, info.meta_value(i, j));
            ++written;
        }
    }
    written += write_replaygain_entries(sink, rg);
    kpl::dynamic_assert(written == n);
    take_sink(out, sink);
}

void vorbis_comment_rewrite(const uint8_t* old_packet, size_t old_size, const uint8_t* magic, size_t magic_length,
                            bool framing, const track_info& info, kpl::array<uint8_t>& out) {
    vorbis_comment_check_field_names(info);
    block_reader reader(old_packet, old_size);
    reader.skip(magic_length);
    const uint32_t vendor_length = reader.read_u32();
    const uint8_t* vendor = reader.take(vendor_length);
    const uint32_t old_count = reader.read_u32();
    std::vector<vorbis_comment_entry_text> entries;
    // old_count is the packet's own claim, so no space is reserved from it. Each turn consumes at
    // least the 4 length bytes, and a count too high for the data ends in exception_io_data.
    for (uint32_t k = 0; k < old_count; ++k) {
        const uint32_t length = reader.read_u32();
        entries.push_back(vorbis_comment_entry_text{reader.take(length), length});
    }
    // A packet without magic is an Ogg FLAC comment block, read as FLAC reads it. An Opus stream states its
    // gains in its header and R128 comments, which its handler writes.
    vorbis_comment_edit_rules rules = vorbis_comment_edit_rules::ogg();
    if (magic_length == 0) rules = vorbis_comment_edit_rules::ogg_flac();
    else if (magic_length == 8 && std::memcmp(magic, "OpusTags", 8) == 0) rules = vorbis_comment_edit_rules::opus();
    std::vector<std::string> edited;
    vorbis_comment_edit(entries.data(), entries.size(), info, rules, edited);

    memory_sink sink;
    if (magic_length) sink.write(magic, magic_length, abort_never);
    write_counted(sink, vendor, vendor_length);
    // The count is taken after the edit, which may have removed or added entries.
    write_u32(sink, checked_u32(edited.size()));
    for (const std::string& entry : edited) write_counted(sink, entry.data(), entry.size());
    if (framing) sink.write("\x01", 1, abort_never);
    take_sink(out, sink);
}

void vorbis_comment_read_vendor(const uint8_t* block, size_t length, kpl::utf8_string& out) {
    block_reader reader(block, length);
    const uint32_t vendor_length = reader.read_u32();
    const uint8_t* vendor = reader.take(vendor_length);
    out.assign(reinterpret_cast<const char*>(vendor), vendor_length);
}
