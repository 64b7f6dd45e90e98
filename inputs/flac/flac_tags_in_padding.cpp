// A tag write that changes only the comments, made in place through a padding beside them: the new block is
// staged inside the padding, one 4-byte header write makes it live, and the old comments are then zeroed.
// The file reads as the old one or the new one at every step.
#include <cstring>

#include <FLAC/metadata.h>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "inputs/flac/flac_tag_write_parts.h"

namespace flac_tag_write {

namespace {

constexpr uint32_t max_block_length = (1u << 24) - 1;

void put_header(uint8_t* to, uint32_t type, uint32_t length, bool last) {
    to[0] = static_cast<uint8_t>((last ? 0x80 : 0) | type);
    to[1] = static_cast<uint8_t>(length >> 16);
    to[2] = static_cast<uint8_t>(length >> 8);
    to[3] = static_cast<uint8_t>(length);
}

void append_le32(kpl::array<uint8_t>& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) out.append(static_cast<uint8_t>(value >> (8 * k)));
}

void append_raw(kpl::array<uint8_t>& out, const void* data, uint32_t size) {
    const uint32_t at = out.count();
    out.resize_pow2(at + size);
    out.set_count(at + size);
    if (size) std::memcpy(out.data() + at, data, size);
}

constexpr uint32_t sector_size = 512;

bool within_one_sector(uint64_t offset) { return offset % sector_size <= sector_size - 4; }

}  // namespace

// The blocks of the stream, found as libFLAC finds them: "fLaC" at the start or right after an ID3v2 tag
// (its header's size, no footer); with a `marker` other than 0, "fLaC" right there. False when the file
// holds something else there.
bool read_layout(file_stream& file, kpl::array<block_place>& blocks, const abort_signal& abort, uint64_t marker) {
    const uint64_t size = file.get_size(abort);
    if (size == file_size_unknown || marker > size) return false;
    uint8_t bytes[10];
    uint64_t at = marker;
    file.seek(marker, abort);
    if (file.read(bytes, 10, abort) != 10) return false;
    if (marker == 0 && std::memcmp(bytes, "ID3", 3) == 0) {
        uint32_t tag_size = 0;
        for (int i = 6; i < 10; ++i) {
            if (bytes[i] & 0x80) return false;
            tag_size = tag_size << 7 | bytes[i];
        }
        at = 10 + uint64_t(tag_size);
        if (at + 4 > size) return false;
        file.seek(at, abort);
        if (file.read(bytes, 4, abort) != 4) return false;
    }
    if (std::memcmp(bytes, "fLaC", 4) != 0) return false;
    at += 4;
    for (;;) {
        if (at + 4 > size) return false;
        file.seek(at, abort);
        if (file.read(bytes, 4, abort) != 4) return false;
        block_place b{at, bytes[0] & 0x7Fu, uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3],
                      (bytes[0] & 0x80) != 0};
        blocks.append(b);
        at += 4 + uint64_t(b.length);
        if (at > size) return false;
        if (b.last) return true;
    }
}

// The bytes of a VORBIS_COMMENT block after its header.
void comment_payload(const FLAC__StreamMetadata_VorbisComment& c, kpl::array<uint8_t>& out) {
    append_le32(out, c.vendor_string.length);
    append_raw(out, c.vendor_string.entry, c.vendor_string.length);
    append_le32(out, c.num_comments);
    for (FLAC__uint32 i = 0; i < c.num_comments; ++i) {
        append_le32(out, c.comments[i].length);
        append_raw(out, c.comments[i].entry, c.comments[i].length);
    }
}

// The ways a comment block of `payload` bytes can replace the block at `comments` (-1: none) through a
// neighbouring PADDING block:
// - the padding just before the comments: the new block takes the padding's header, its payload follows,
//   and a PADDING header behind it covers the rest up to the end of the old comments;
// - the padding just after the comments: the new block (header, payload, and a PADDING header for the
//   rest when there is one) goes into the padding's payload, and the old comment header becomes a PADDING
//   header spanning the old comments and the old padding header;
// - no comments: the new block takes the header of any padding, with the rest behind it.
bool plan_switch(const kpl::array<block_place>& blocks, int comments, const kpl::array<uint8_t>& payload,
                 comment_switch& plan) {
    const uint32_t n = payload.count();
    if (n > max_block_length) return false;
    auto rest_header = [&](uint32_t length, bool last) {
        uint8_t h[4];
        put_header(h, FLAC__METADATA_TYPE_PADDING, length, last);
        append_raw(plan.staged, h, 4);
    };
    if (comments >= 0) {
        const block_place& old = blocks[comments];
        if (comments > 0 && blocks[comments - 1].type == FLAC__METADATA_TYPE_PADDING) {
            const block_place& p = blocks[comments - 1];
            const uint64_t rest = uint64_t(p.length) + old.length - n;
            if (p.length >= uint64_t(n) + 4 && rest <= max_block_length && within_one_sector(p.offset)) {
                plan.staged_at = p.offset + 4;
                append_raw(plan.staged, payload.data(), n);
                rest_header(static_cast<uint32_t>(rest), old.last);
                plan.switch_at = p.offset;
                put_header(plan.header, FLAC__METADATA_TYPE_VORBIS_COMMENT, n, false);
                plan.old_at = old.offset;
                plan.old_size = 4 + uint64_t(old.length);
                return true;
            }
        }
        if (uint32_t(comments) + 1 < blocks.count() && blocks[comments + 1].type == FLAC__METADATA_TYPE_PADDING) {
            const block_place& p = blocks[comments + 1];
            const bool exact = p.length == uint64_t(n) + 4;
            if ((exact || p.length >= uint64_t(n) + 8) && uint64_t(old.length) + 4 <= max_block_length &&
                within_one_sector(old.offset)) {
                plan.staged_at = p.offset + 4;
                uint8_t h[4];
                put_header(h, FLAC__METADATA_TYPE_VORBIS_COMMENT, n, exact && p.last);
                append_raw(plan.staged, h, 4);
                append_raw(plan.staged, payload.data(), n);
                if (!exact) rest_header(p.length - n - 8, p.last);
                plan.switch_at = old.offset;
                put_header(plan.header, FLAC__METADATA_TYPE_PADDING, old.length + 4, false);
                plan.old_at = old.offset + 4;  // the old payload and the old padding's header
                plan.old_size = uint64_t(old.length) + 4;
                return true;
            }
        }
        return false;
    }
    for (const block_place& p : blocks) {
        if (p.type != FLAC__METADATA_TYPE_PADDING || !within_one_sector(p.offset)) continue;
        const bool exact = p.length == n;
        if (!exact && p.length < uint64_t(n) + 4) continue;
        plan.staged_at = p.offset + 4;
        append_raw(plan.staged, payload.data(), n);
        if (!exact) rest_header(p.length - n - 4, p.last);
        plan.switch_at = p.offset;
        put_header(plan.header, FLAC__METADATA_TYPE_VORBIS_COMMENT, n, exact && p.last);
        return true;
    }
    return false;
}

// Stages, flushes, switches, flushes, then zeroes the old comments and flushes. Until the switch is written
// the file reads as before; when staging or the switch fails, the padding gets its old bytes back (the file
// is then byte for byte what it was).
void write_switch(file_stream& file, const comment_switch& plan) {
    const abort_signal& never = abort_never;
    kpl::array<uint8_t> before;
    before.resize_exact(plan.staged.count());
    file.seek(plan.staged_at, never);
    file.read_exact(before.data(), before.count(), never);
    bool staged = false;
    try {
        file.seek(plan.staged_at, never);
        staged = true;
        file.write(plan.staged.data(), plan.staged.count(), never);
        file_flush(file, never);
        file.seek(plan.switch_at, never);
        file.write(plan.header, 4, never);
    } catch (...) {
        if (staged) {
            try {
                file.seek(plan.staged_at, never);
                file.write(before.data(), before.count(), never);
            } catch (...) {
            }
        }
        throw;
    }
    // The new comments are in place; the flush only hurries them to the device, and its failure does not
    // make the change one that did not happen.
    try {
        file_flush(file, never);
    } catch (...) {
        return;
    }
    // Only once the switch is on the device do the old comments lie in padding whatever happens; then
    // they become the zeros a padding holds. A failure here leaves some of their text behind, never a
    // file that reads other than the new one.
    if (plan.old_size == 0) return;
    try {
        kpl::array<uint8_t> zeros;
        zeros.resize_exact(static_cast<uint32_t>(plan.old_size));
        file.seek(plan.old_at, never);
        file.write(zeros.data(), zeros.count(), never);
        file_flush(file, never);
    } catch (...) {
    }
}

}  // namespace flac_tag_write
