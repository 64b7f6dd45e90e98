#include "metadata/tags/ape_tag.h"

#include <cstring>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stream.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/tags/tag_exceptions.h"

namespace {

uint32_t ape_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint64_t ape_read_footer(file_stream& file, uint64_t end, ape_item_list* items, uint32_t* version, const abort_signal& abort) {
    uint64_t start;
    if (!ape_read_footer_if_any(file, end, start, items, version, abort)) throw exception_tag_not_found();
    return start;
}

bool ape_read_footer_if_any(file_stream& file, uint64_t end, uint64_t& tag_start, ape_item_list* items,
                            uint32_t* version, const abort_signal& abort) {
    if (end < ape_block_size) throw ketrel_io::exception_io_data();
    file.seek(end - ape_block_size, abort);
    uint8_t footer[ape_block_size];
    file.read_exact(footer, ape_block_size, abort);
    if (std::memcmp(footer, "APETAGEX", 8) != 0) return false;
    uint32_t tag_version = ape_le32(footer + 8);
    uint32_t size = ape_le32(footer + 12);
    uint32_t count = ape_le32(footer + 16);
    uint32_t flags = ape_le32(footer + 20);
    if ((tag_version != ape_version_1 && tag_version != ape_version_2) || size < ape_block_size || size > end ||
        size > ape_max_tag_size) {
        throw ketrel_io::exception_io_data();
    }
    uint64_t start = end - size;
    if (flags & 0x80000000u) {
        if (start < ape_block_size) throw ketrel_io::exception_io_data();
        start -= ape_block_size;
        // The header must be where the size puts it: a size that is too large would make the tag reach into
        // the audio before it, which a rewrite of the tag would then cut away.
        uint8_t header[8];
        file.seek(start, abort);
        file.read_exact(header, sizeof header, abort);
        if (std::memcmp(header, "APETAGEX", 8) != 0) throw ketrel_io::exception_io_data();
    } else if (!ape_items_fill(file, start, size - ape_block_size, count, abort)) {
        // Nothing but the items says where a tag without a header begins: a size that is too large would
        // make it reach into the audio, which a rewrite of the tag or removing it would then cut away.
        throw exception_tag_damaged_ape();
    }
    if (items) {
        file.seek(end - size, abort);
        kpl::array<uint8_t> body;
        body.resize_exact(size - ape_block_size);
        file.read_exact(body.data(), body.count(), abort);
        ape_parse_items(body.data(), body.count(), count, tag_version, *items);
    }
    if (version) *version = tag_version;
    tag_start = start;
    return true;
}

bool ape_items_fill(file_stream& file, uint64_t start, uint64_t size, uint32_t count, const abort_signal& abort) {
    uint64_t pos = 0;
    for (uint32_t i = 0; i < count && pos < size; ++i) {
        if (size - pos < 8) return false;
        uint8_t head[8];
        file.seek(start + pos, abort);
        file.read_exact(head, 8, abort);
        const uint32_t value_size = ape_le32(head);
        if (value_size > ape_max_value_size) return false;
        pos += 8;
        // The key ends at its zero byte; keys are short, so a few hundred bytes hold it.
        uint8_t key[256 + 1];
        const uint32_t look = static_cast<uint32_t>(size - pos < sizeof key ? size - pos : sizeof key);
        file.read_exact(key, look, abort);
        const void* zero = std::memchr(key, 0, look);
        if (!zero) return false;
        const uint64_t key_length = static_cast<const uint8_t*>(zero) - key;
        if (value_size > size - pos - key_length - 1) return false;
        pos += key_length + 1 + value_size;
    }
    return pos == size;
}

void ape_write(file_stream& file, const ape_item_list& items, const abort_signal& abort) {
    kpl::array<uint8_t> bytes;
    ape_serialize(items, true, bytes);
    file.write(bytes.data(), bytes.count(), abort);
    file_truncate_to(file, file.get_position(abort), abort);
}

