/*
 * Turns a track's info into a length and eight display texts, and moves such records to and from a
 * compact byte stream. A builder with separate strings gathers the texts; the packed form then
 * copies them into one allocation, or points at them inside a counted block shared by many
 * records. Both forms parse with the same helpers: header first, then the text bytes, then a split
 * at the zero bytes. In the packed form a change of storage goes through drop_texts and then
 * point_texts, because the held offsets are only right for the texts they were computed from.
 */
#include "metadata/browse_fields.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/fs/byte_stream.h"
#include "foundation/fs/stream_forms.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "metadata/track_info.h"

namespace {

// Indexed by browse_field_id, so the order must match that enum. The same strings serve as the
// meta field names that fill_from_info looks up.
const char* const g_field_names[browse_field_count] = {
    "Title", "Artist", "Album Artist", "Genre", "Album", "TrackNumber", "DiscNumber", "Date",
};

const char* const g_value_separator = "; ";

// Album endings that carry a disc number; '%' stands for the run of digits.
const char* const g_disc_patterns[] = {
    " Disc %", " Disc%", " CD %", " CD%", " (Disc %)", " (Disc%)", " (CD %)", " (CD%)",
};

constexpr uint32_t first_read_step = 16384;

// Only A to Z change; bytes of multi-byte UTF-8 characters pass through untouched.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matches the pattern against the end of the album, from the last character backwards. On a match,
// `prefix` is the number of album bytes in front of the pattern (at least 1) and [digits, digits_end)
// the disc number.
bool match_disc_pattern(const char* album, uint32_t length, const char* pattern, uint32_t& prefix,
                        uint32_t& digits, uint32_t& digits_end) {
    // Signed 64-bit positions let both indexes step down to -1, which marks running off the front;
    // an empty album starts there and fails at once.
    int64_t a = static_cast<int64_t>(length) - 1;
    int64_t p = static_cast<int64_t>(std::strlen(pattern)) - 1;
    bool number_found = false;
    while (p >= 0) {
        if (a < 0) return false;
        if (pattern[p] == '%') {
            if (!is_digit(album[a])) return false;
            // The end is noted before the digits are consumed. For "Hits CD 02" and " CD %",
            // digits_end is 10, the loop stops at the space at 7 and digits becomes 8; the rest of
            // the pattern then leaves a at 3, so prefix is 4 ("Hits").
            digits_end = static_cast<uint32_t>(a + 1);
            while (a >= 0 && is_digit(album[a])) --a;
            digits = static_cast<uint32_t>(a + 1);
            number_found = true;
        } else {
            if (fold_ascii(album[a]) != fold_ascii(pattern[p])) return false;
            --a;
        }
        --p;
    }
    if (a < 0 || !number_found) return false;  // at least one album character stays in front
    prefix = static_cast<uint32_t>(a + 1);
    return true;
}

// Shifts put the low byte first whatever the byte order of the machine.
void write_u32(byte_sink& sink, uint32_t value, const abort_signal& abort) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
    sink.write(bytes, 4, abort);
}

uint32_t read_u32(byte_source& source, const abort_signal& abort) {
    uint8_t b[4];
    source.read_exact(b, 4, abort);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// The record's length and text size; a size below 8 cannot hold eight texts.
void read_header(byte_source& source, const abort_signal& abort, float& length, uint32_t& n) {
    length = stream_reader(source, abort).read_float();
    n = read_u32(source, abort);
    if (n < browse_field_count) throw ketrel_io::exception_io_data();
}

// Reads the n text bytes, growing the buffer as they arrive (first up to 16384 bytes, then doubling what
// was read), so a false size fails at the end of the stream instead of allocating it all at once.
void read_text_block(byte_source& source, const abort_signal& abort, uint32_t n, kpl::array<char>& block) {
    uint32_t have = 0;
    // For n = 40000 the targets are 16384, 32768 and 40000. Each round reads only the part between
    // have and target, so resize_exact must keep the bytes already read.
    uint32_t target = n < first_read_step ? n : first_read_step;
    while (have < n) {
        block.resize_exact(target);
        source.read_exact(block.data() + have, target - have, abort);
        have = target;
        // Comparing have with n - have, rather than have * 2 with n, keeps the doubling from
        // overflowing 32 bits for a large n.
        target = have > n - have ? n : have * 2;
    }
}

// Splits n bytes at their zero bytes into exactly eight texts that end exactly at the end.
void split_texts(const char* data, uint32_t n, const char* (&texts)[browse_field_count]) {
    // Each round finds one zero byte and continues just behind it. Eight zero bytes give eight
    // empty texts at 0 to 7 and end with position 8, equal to n. The results point into data, so
    // they last only as long as that storage.
    uint32_t position = 0;
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        if (position >= n) throw ketrel_io::exception_io_data();
        const void* zero = std::memchr(data + position, 0, n - position);
        if (!zero) throw ketrel_io::exception_io_data();  // a text running past the end
        texts[k] = data + position;
        position = static_cast<uint32_t>(static_cast<const char*>(zero) - data) + 1;
    }
    if (position != n) throw ketrel_io::exception_io_data();  // bytes after the eighth text
}

void split_texts(const kpl::array<char>& block, const char* (&texts)[browse_field_count]) {
    split_texts(block.data(), block.count(), texts);
}

// Works byte by byte because a record may start at any offset of a block, aligned or not.
uint32_t le32(const char* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// The length and text size of the record at `offset` of a block, checked as a stream read checks them (the
// block's end standing for the stream's).
void placed_header(const browse_text_block& block, uint32_t offset, float& length, uint32_t& n) {
    const uint32_t size = block.size();
    // The first test must come first: with offset above size, the unsigned subtraction would wrap
    // to a large number and pass the second.
    if (offset > size || size - offset < 8) throw ketrel_io::exception_io_data();
    const uint32_t bits = le32(block.data() + offset);
    std::memcpy(&length, &bits, 4);
    n = le32(block.data() + offset + 4);
    // Subtracting from size instead of adding to offset avoids a 32-bit overflow. Once this
    // passes, offset + 8 + n lies within the block.
    if (n < browse_field_count || n > size - offset - 8) throw ketrel_io::exception_io_data();
}

}  // namespace

const char* browse_field_name(uint32_t index) { return index < browse_field_count ? g_field_names[index] : ""; }

int32_t browse_field_index(const char* name, uint32_t length) {
    uint32_t n = kpl::strnlen(name, length);
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        const char* field = g_field_names[k];
        if (kpl::stricmp_ascii_counted(field, std::strlen(field), name, n) == 0) return static_cast<int32_t>(k);
    }
    return -1;
}

// ---- browse_fields ------------------------------------------------------------------------------------

void browse_fields::write(byte_sink& sink, const abort_signal& abort) const {
    // Starts at eight for the zero bytes after the texts. The total is settled before anything is
    // written, so an overflow leaves the sink untouched.
    uint32_t n = browse_field_count;
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        size_t text_length = std::strlen(get(k));
        if (text_length > UINT32_MAX - n) kpl::throw_overflow();
        n += static_cast<uint32_t>(text_length);
    }
    stream_writer(sink, abort).write_float(length);
    write_u32(sink, n, abort);
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        const char* text = get(k);
        sink.write(text, std::strlen(text) + 1, abort);
    }
}

// Only the size is checked here. The texts pass unexamined, so a record with a missing zero byte
// is stepped over although read would reject it.
void browse_fields::skip(byte_source& source, const abort_signal& abort) {
    float record_length;
    uint32_t n;
    read_header(source, abort, record_length, n);
    source.skip_exact(n, abort);
}

// ---- browse_fields_builder ----------------------------------------------------------------------------

void browse_fields_builder::set(uint32_t index, const char* text, uint32_t length) { m_texts[index].assign(text, length); }

// The separator depends on the text gathered so far, not on the count of values: "" then "B" gives
// "B", while "A" then "" gives "A; ".
void browse_fields_builder::add(uint32_t index, const char* text, uint32_t length) {
    if (!m_texts[index].is_empty()) m_texts[index].append(g_value_separator);
    m_texts[index].append(text, length);
}

void browse_fields_builder::clear() {
    for (auto& text : m_texts) text.reset();
}

// The album is tried for a disc number first, since a match decides two of the eight fields; the
// loop after it fills the others from the meta fields.
void browse_fields_builder::fill_from_info(const track_info& info) {
    length = static_cast<float>(info.get_length());
    bool album_split = false;
    // Only the first album value is tested. When it matches, further album values are left out of
    // the record.
    const char* album = info.meta_get_first("album");
    if (album) {
        const uint32_t album_length = static_cast<uint32_t>(std::strlen(album));
        for (const char* pattern : g_disc_patterns) {
            uint32_t prefix = 0, digits = 0, digits_end = 0;
            if (!match_disc_pattern(album, album_length, pattern, prefix, digits, digits_end)) continue;
            while (prefix > 0 && album[prefix - 1] == ' ') --prefix;
            while (digits + 1 < digits_end && album[digits] == '0') ++digits;  // no leading zeros, one digit stays
            // For "Hits (CD 02)" the album becomes "Hits" and the disc number "2"; a number of
            // only zeros keeps its last one.
            m_texts[browse_album].assign(album, prefix);
            m_texts[browse_disc_number].assign(album + digits, digits_end - digits);
            album_split = true;
            break;
        }
    }
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        // Without this the reset below would wipe the two texts taken from the album.
        if (album_split && (k == browse_album || k == browse_disc_number)) continue;
        // Needed because add appends: a refilled builder would otherwise join new values to old
        // ones. It also empties fields the info lacks.
        m_texts[k].reset();
        int32_t field = info.meta_find(g_field_names[k]);
        if (field < 0) continue;
        const uint32_t values = info.meta_value_count(field);
        for (uint32_t j = 0; j < values; ++j) add(k, info.meta_value(field, j));
    }
}

// Parses into a local block before touching the strings, so a malformed or short stream leaves the
// builder's earlier contents in place.
void browse_fields_builder::read(byte_source& source, const abort_signal& abort) {
    float record_length;
    uint32_t n;
    read_header(source, abort, record_length, n);
    kpl::array<char> block;
    read_text_block(source, abort, n, block);
    const char* texts[browse_field_count];
    split_texts(block, texts);
    for (uint32_t k = 0; k < browse_field_count; ++k) m_texts[k].assign(texts[k]);
    length = record_length;
}

void browse_fields_builder::copy_from(const browse_fields& other) {
    if (&other == this) return;
    for (uint32_t k = 0; k < browse_field_count; ++k) m_texts[k].assign(other.get(k));
}

// ---- browse_text_block --------------------------------------------------------------------------------

browse_text_block* browse_text_block::make(uint32_t size) {
    // The header and the text bytes share one allocation, so their sum must fit size_t; this
    // matters where size_t is 32 bits wide.
    if (size > SIZE_MAX - sizeof(browse_text_block)) kpl::throw_bad_alloc();
    // Raw memory plus placement new lets data() find the bytes directly behind the object.
    // Therefore release runs the destructor and frees the memory as two separate steps.
    void* memory = ::operator new(sizeof(browse_text_block) + size);
    return new (memory) browse_text_block(size);
}

// Relaxed order is enough, since the caller must already be covered by a count that keeps the
// block alive.
void browse_text_block::add_ref() { m_count.fetch_add(1, std::memory_order_relaxed); }

void browse_text_block::release() {
    // fetch_sub answers the former count, so 1 means this was the last. Acquire-release order
    // makes other threads' earlier use of the block happen before it is freed.
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~browse_text_block();
    ::operator delete(this);
}

// ---- browse_fields_packed -----------------------------------------------------------------------------

browse_fields_packed::browse_fields_packed() { point_texts(); }

browse_fields_packed::~browse_fields_packed() { drop_texts(); }

// Leaves m_offsets stale. Except in the destructor, point_texts has to follow before a text is
// asked for.
void browse_fields_packed::drop_texts() noexcept {
    m_block.clear();
    if (m_holder) m_holder->release();
    m_holder = nullptr;
    m_placed = nullptr;
}

// Checks the header and the split before changing the record; the texts found by split_texts serve
// only as that check, as point_texts walks them again for the offsets.
uint32_t browse_fields_packed::read_placed(browse_text_block& block, uint32_t offset) {
    try {
        float record_length;
        uint32_t n;
        placed_header(block, offset, record_length, n);
        const char* texts_at = block.data() + offset + 8;
        const char* texts[browse_field_count];
        split_texts(texts_at, n, texts);
        // Taken before drop_texts: the record may already sit in this same block, and letting go
        // first could free it.
        block.add_ref();
        drop_texts();
        m_holder = &block;
        m_placed = texts_at;
        point_texts();
        length = record_length;
        return 8 + n;
    } catch (...) {
        // clear leaves the length alone, so it is zeroed separately.
        clear();
        length = 0;
        throw;
    }
}

// Lets a caller step from record to record without splitting the texts. The sum cannot overflow,
// because placed_header has limited n to what is left of the block.
uint32_t browse_fields_packed::placed_size(const browse_text_block& block, uint32_t offset) {
    float record_length;
    uint32_t n;
    placed_header(block, offset, record_length, n);
    return 8 + n;
}

// A copy gets its own allocation even when the other record is placed in a shared block, so it
// adds no count there.
browse_fields_packed::browse_fields_packed(const browse_fields_packed& other) : browse_fields() {
    point_texts();
    copy_from(other);
    length = other.length;
}

browse_fields_packed& browse_fields_packed::operator=(const browse_fields_packed& other) {
    if (&other != this) {
        // The texts go first: if their allocation throws, the old texts and the old length both
        // stay.
        copy_from(other);
        length = other.length;
    }
    return *this;
}

// Relies on eight zero-terminated texts at the start pointer. Each of the seven steps passes one
// text and notes where the next begins: "AB", "C" puts text 1 at 3 and text 2 at 5.
void browse_fields_packed::point_texts() {
    if (!m_placed && m_block.count() == 0) {
        for (auto& offset : m_offsets) offset = 0;
        return;
    }
    const char* start = m_placed ? m_placed : m_block.data();
    const char* p = start;
    for (auto& offset : m_offsets) {
        p += std::strlen(p) + 1;
        const size_t at = static_cast<size_t>(p - start);
        // 65534 is the largest offset held as a number; 65535 is the marker itself, so a text
        // starting exactly there is also found by walking.
        offset = at < far_text ? static_cast<uint16_t>(at) : far_text;
    }
}

// Used by get when the offset is the marker. It starts again from text 0, so the cost grows with
// the bytes in front of the wanted text.
const char* browse_fields_packed::find_text(uint32_t index) const {
    const char* p = m_placed ? m_placed : m_block.data();
    for (uint32_t k = 0; k < index; ++k) p += std::strlen(p) + 1;
    return p;
}

const char* browse_fields_packed::text_block(uint32_t& size) const {
    const char* start = m_placed ? m_placed : m_block.count() ? m_block.data() : nullptr;
    if (!start) {
        size = browse_field_count;
        return nullptr;
    }
    // The block ends with the last text's zero byte: it was checked so when read, and built so when copied.
    const char* last = get(browse_field_count - 1);
    // A placed record holds no size of its own, so it is derived from the last text: with eight
    // empty texts that starts at 7, and 7 + 0 + 1 gives 8.
    size = static_cast<uint32_t>(last - start + std::strlen(last) + 1);
    return start;
}

// Produces the same bytes as the base class version, but in two writes and without measuring each
// text.
void browse_fields_packed::write(byte_sink& sink, const abort_signal& abort) const {
    uint32_t n;
    const char* texts = text_block(n);
    uint8_t header[8];
    uint32_t bits;
    std::memcpy(&bits, &length, 4);
    for (int i = 0; i < 4; ++i) {
        // Low byte first: n = 300 gives 0x2C, 0x01, 0, 0 in the last four bytes.
        header[i] = static_cast<uint8_t>(bits >> (8 * i));
        header[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    sink.write(header, 8, abort);
    if (texts) {
        sink.write(texts, n, abort);
    } else {
        static const char zeros[browse_field_count] = {};
        sink.write(zeros, browse_field_count, abort);
    }
}

// The texts lie back to back, so a new length for one would move those behind it. Contents are
// replaced as a whole instead, through copy_from, fill_from_info, read or read_placed.
void browse_fields_packed::set(uint32_t, const char*, uint32_t) { kpl::crash(); }

void browse_fields_packed::add(uint32_t, const char*, uint32_t) { kpl::crash(); }

void browse_fields_packed::clear() {
    drop_texts();
    point_texts();
}

// The length is assigned separately because copy_from carries only the texts.
void browse_fields_packed::fill_from_info(const track_info& info) {
    browse_fields_builder builder;
    builder.fill_from_info(info);
    copy_from(builder);
    length = builder.length;
}

void browse_fields_packed::read(byte_source& source, const abort_signal& abort) {
    try {
        float record_length;
        uint32_t n;
        read_header(source, abort, record_length, n);
        kpl::array<char> block;
        read_text_block(source, abort, n, block);
        const char* texts[browse_field_count];
        split_texts(block, texts);
        // Reached only after the whole block has passed its checks. point_texts must come after
        // the swap, and m_placed must be null by then, or it would measure the former placed
        // texts.
        drop_texts();
        m_block.swap(block);
        point_texts();
        length = record_length;
    } catch (...) {
        clear();
        length = 0;
        throw;
    }
}

// Builds the new block completely before dropping the old texts, so a failed allocation leaves the
// record as it was, unlike read, which empties it.
void browse_fields_packed::copy_from(const browse_fields& other) {
    if (&other == this) return;
    uint32_t total = 0;
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        size_t text_length = std::strlen(other.get(k));
        // The equal case is refused too, which leaves room for the zero byte added in the next
        // step.
        if (text_length >= UINT32_MAX - total) kpl::throw_bad_alloc();
        total += static_cast<uint32_t>(text_length) + 1;
    }
    kpl::array<char> block;
    block.resize_exact(total);
    char* p = block.data();
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        const char* text = other.get(k);
        size_t size = std::strlen(text) + 1;
        std::memcpy(p, text, size);
        p += size;
    }
    drop_texts();
    m_block.swap(block);
    point_texts();
}

// Offsets count from the start of the texts, so they stay right when the storage changes hands.
// The holder's count moves with its pointer, and no add_ref or release is needed.
void browse_fields_packed::swap(browse_fields_packed& other) noexcept {
    m_block.swap(other.m_block);
    std::swap(m_placed, other.m_placed);
    std::swap(m_holder, other.m_holder);
    for (uint32_t k = 0; k + 1 < browse_field_count; ++k) {
        const uint16_t t = m_offsets[k];
        m_offsets[k] = other.m_offsets[k];
        other.m_offsets[k] = t;
    }
    float l = length;
    length = other.length;
    other.length = l;
}
