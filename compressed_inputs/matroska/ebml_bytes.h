#pragma once
// EBML elements inside a byte array already read (a Tags or Chapters element's content): walking them and
// making masters anew around changed children, every byte of an unchanged child copied as it is.
//
//     bytes 45 B9 83 B6 81 01 (an EditionEntry holding one 1-byte child)
//     raw_element_at(b, 0, 6)       -> {id 0x45B9, start 0, data 3, end 6, size_width 1}
//     remade(b, e, content)         -> 45 B9 (size of content in width 1 where it fits) content
//
// raw_element_at throws ketrel_io::exception_io_data for an element that does not end by its limit or has the
// unknown size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressed_inputs/matroska/ebml_reader.h"
#include "compressed_inputs/matroska/ebml_writer.h"
#include "foundation/kpl/crc32.h"
#include "foundation/kpl/io_exceptions.h"

namespace Matroska {

constexpr uint32_t crc32_id = 0x3F;

// One element inside a byte array: its ID, where it starts, where its data starts and ends, its size field's width.
struct raw_element {
    uint32_t id = 0;
    size_t start = 0, data = 0, end = 0;
    int size_width = 0;
};

inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

inline std::vector<uint8_t> text_element(uint32_t element, const std::string& text) {
    return ebml_element(element, std::vector<uint8_t>(text.begin(), text.end()));
}

inline int vint_length(uint8_t first, int longest) {
    for (int n = 1; n <= longest; ++n) {
        if (first & (0x80u >> (n - 1))) return n;
    }
    return 0;
}

// The element at `at`, which must end by `limit`.
inline raw_element raw_element_at(const std::vector<uint8_t>& b, size_t at, size_t limit) {
    raw_element e;
    const int id_length = at < limit ? vint_length(b[at], 4) : 0;
    if (!id_length || limit - at <= static_cast<size_t>(id_length) ||
        !ebml_parse_id(&b[at], static_cast<size_t>(id_length), e.id))
        throw ketrel_io::exception_io_data();
    size_t p = at + static_cast<size_t>(id_length);
    const int width = vint_length(b[p], 8);
    if (!width || limit - p < static_cast<size_t>(width)) throw ketrel_io::exception_io_data();
    uint64_t size = b[p] & ~(0x80u >> (width - 1)) & 0xFF;
    for (int i = 1; i < width; ++i) size = size << 8 | b[p + static_cast<size_t>(i)];
    p += static_cast<size_t>(width);
    if (size == (uint64_t(1) << (7 * width)) - 1 || size > limit - p) throw ketrel_io::exception_io_data();
    e.start = at;
    e.data = p;
    e.end = p + static_cast<size_t>(size);
    e.size_width = width;
    return e;
}

// The children of a master, in order.
inline std::vector<raw_element> raw_children(const std::vector<uint8_t>& b, const raw_element& e) {
    std::vector<raw_element> out;
    for (size_t at = e.data; at < e.end;) {
        out.push_back(raw_element_at(b, at, e.end));
        at = out.back().end;
    }
    return out;
}

inline uint64_t raw_unsigned(const std::vector<uint8_t>& b, const raw_element& e) {
    uint64_t value = 0;
    for (size_t i = e.data; i < e.end && i < e.data + 8; ++i) value = value << 8 | b[i];
    return value;
}

inline std::string raw_text(const std::vector<uint8_t>& b, const raw_element& e) {
    std::string s(b.begin() + static_cast<ptrdiff_t>(e.data), b.begin() + static_cast<ptrdiff_t>(e.end));
    const size_t zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    return s;
}

inline void copy_element(const std::vector<uint8_t>& b, const raw_element& e, std::vector<uint8_t>& out) {
    out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(e.start), b.begin() + static_cast<ptrdiff_t>(e.end));
}

// A CRC-32 child in first place computed anew over the rest of the content.
inline void refresh_crc_child(std::vector<uint8_t>& content) {
    if (content.empty()) return;
    const raw_element first = raw_element_at(content, 0, content.size());
    if (first.id == crc32_id && first.end - first.data == 4) {
        const uint32_t crc = crc32_update(0, content.data() + first.end, content.size() - first.end);
        for (size_t i = 0; i < 4; ++i) content[first.data + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

// The content of a master with each child handed to `child`, which appends the child's bytes, changed or not, and
// says whether it changed them. A CRC-32 child in first place is computed anew over changed content.
template <class F>
std::vector<uint8_t> rebuilt_content(const std::vector<uint8_t>& b, const raw_element& e, bool& changed, F child) {
    std::vector<uint8_t> content;
    changed = false;
    for (size_t at = e.data; at < e.end;) {
        const raw_element c = raw_element_at(b, at, e.end);
        if (child(c, content)) changed = true;
        at = c.end;
    }
    if (changed) refresh_crc_child(content);
    return content;
}

// The master's header (its ID as stored, its size in the old width where that holds it) around new content.
inline std::vector<uint8_t> remade(const std::vector<uint8_t>& b, const raw_element& e,
                                   const std::vector<uint8_t>& content) {
    const size_t id_length = e.data - e.start - static_cast<size_t>(e.size_width);
    std::vector<uint8_t> out(b.begin() + static_cast<ptrdiff_t>(e.start),
                             b.begin() + static_cast<ptrdiff_t>(e.start + id_length));
    std::vector<uint8_t> size;
    if (!ebml_encode_width(content.size(), e.size_width, size)) size = ebml_encode(content.size());
    append(out, size);
    append(out, content);
    return out;
}

}  // namespace Matroska
