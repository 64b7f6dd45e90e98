/*
 * Finds, measures and cuts the tags lying before and after a file's audio. The two block checks
 * look only at bytes in memory, while the start functions read the file and walk back from its
 * end. tag_measure_file_ends joins that walk with the length of the leading ID3v2 tags into one
 * pair, leading and content_end. Stripping measures this pair for itself, whereas the picture
 * collector takes it from its caller and reads the tags from the file, so it has to run before the
 * strip.
 */
#include "properties/file_end_tags.h"

#include <cstring>
#include <vector>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/safe_rewrite.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/tags/id3v2_tag_io.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_exceptions.h"
#include "metadata/tags/tag_file_ops.h"

namespace {

// Each byte is widened before its shift, since p[3] promoted to a plain int could be shifted into
// the sign bit. Reading byte by byte also works at any alignment.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// No control character before the first zero byte.
bool text_field_ok(const uint8_t* p, uint32_t size) {
    // Bytes from 0x80 up pass, so accented text in eight-bit encodings is accepted. What follows
    // the first zero is not looked at.
    for (uint32_t i = 0; i < size && p[i] != 0; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F) return false;
    }
    return true;
}

// All four bytes must agree on one kind: "1999" and four spaces pass, "199 " fails both tests.
bool year_ok(const uint8_t* p) {
    bool digits = true, blank = true;
    for (uint32_t i = 0; i < 4; ++i) {
        digits = digits && p[i] >= '0' && p[i] <= '9';
        blank = blank && (p[i] == ' ' || p[i] == 0);
    }
    return digits || blank;
}

constexpr uint32_t ape_block = 32;
constexpr uint32_t ape_flag_has_header = 0x80000000u;
constexpr uint32_t ape_flag_is_header = 0x20000000u;
constexpr uint32_t ape_min_item = 11;
constexpr uint32_t ape_max_size = 0x10000000;

}  // namespace

// The fields lie back to back after the three letters: 3, 33, 63, 93 and 97. The last byte, the
// genre at 127, is not checked.
bool id3v1_block_is_tag(const uint8_t block[128]) {
    if (std::memcmp(block, "TAG", 3) != 0) return false;
    return text_field_ok(block + 3, 30) && text_field_ok(block + 33, 30) && text_field_ok(block + 63, 30) &&
           year_ok(block + 93) && text_field_ok(block + 97, 30);
}

bool ape_footer_is_tag(const uint8_t footer[32], uint64_t end, const uint8_t* header) {
    if (std::memcmp(footer, "APETAGEX", 8) != 0) return false;
    const uint32_t version = le32(footer + 8), size = le32(footer + 12), count = le32(footer + 16),
                   flags = le32(footer + 20);
    if (version != 1000 && version != 2000) return false;
    for (uint32_t i = 24; i < 32; ++i) {
        if (footer[i] != 0) return false;
    }
    // A header carries the same eight letters, so this flag is what keeps one from being taken for
    // the end of a tag.
    if (flags & ape_flag_is_header) return false;
    // These limits must hold before the subtractions below, which are unsigned and would wrap.
    if (size < ape_block || size > ape_max_size || size > end) return false;
    // The quotient is the most items the body could hold: size 54 leaves 22 bytes, so a count of 2
    // passes and 3 fails.
    if (count > (size - ape_block) / ape_min_item) return false;
    if (!(flags & ape_flag_has_header)) return true;
    if (header == nullptr || end - size < ape_block) return false;
    return std::memcmp(header, "APETAGEX", 8) == 0 && le32(header + 8) == version && le32(header + 12) == size &&
           le32(header + 16) == count && (le32(header + 20) & ape_flag_is_header) != 0;
}

// Reads the footer first and the header only when the footer announces one, then lets
// ape_footer_is_tag decide. Returning `end` unchanged means no tag, which trailing_tag_start
// relies on to tell whether it moved.
uint64_t ape_tag_start(file_stream& file, uint64_t end, const abort_signal& abort) {
    if (end < ape_block) return end;
    uint8_t footer[ape_block];
    file.seek(end - ape_block, abort);
    file.read_exact(footer, ape_block, abort);
    if (std::memcmp(footer, "APETAGEX", 8) != 0) return end;
    const uint32_t size = le32(footer + 12);
    const bool header_wanted = (le32(footer + 20) & ape_flag_has_header) != 0;
    uint8_t header[ape_block];
    bool have_header = false;
    // Checked before subtracting, because a footer stating more than `end` would wrap to a huge
    // seek position. When a check fails the header stays null, and ape_footer_is_tag then refuses
    // the tag.
    if (header_wanted && size >= ape_block && size <= end && end - size >= ape_block) {
        file.seek(end - size - ape_block, abort);
        file.read_exact(header, ape_block, abort);
        have_header = true;
    }
    if (!ape_footer_is_tag(footer, end, have_header ? header : nullptr)) return end;
    // Without a header only the items show where the tag begins: a size that reaches into the audio would
    // have the cut take the audio with it.
    if (!header_wanted && !ape_items_fill(file, end - size, size - ape_block, le32(footer + 16), abort)) {
        throw exception_tag_damaged_ape();
    }
    // The stated size covers the items and the footer but not the header: with end 1000 and size
    // 168 the tag starts at 832, or at 800 when a header precedes it.
    return end - size - (header_wanted ? ape_block : 0);
}

// Peels tags off the end until a pass removes nothing, taking at most one APE tag but any number
// of ID3v1 blocks. With 1000 bytes ending in a 200-byte APE tag and then an ID3v1 tag, the first
// pass moves the end to 872, the second to 672, and the third finds nothing and returns 672.
uint64_t trailing_tag_start(file_stream& file, const abort_signal& abort) {
    uint64_t end = file.get_size(abort);
    if (end == file_size_unknown) throw ketrel_io::exception_io_no_length();
    bool ape_seen = false;
    for (;;) {
        const uint64_t before = end;
        if (!ape_seen) {
            const uint64_t start = ape_tag_start(file, end, abort);
            ape_seen = start != end;
            end = start;
        }
        if (end >= 128) {
            uint8_t block[128];
            file.seek(end - 128, abort);
            file.read_exact(block, 128, abort);
            if (id3v1_block_is_tag(block)) end -= 128;
        }
        if (end == before) return end;
    }
}

bool tag_measure_file_ends(file_stream& file, uint64_t& leading, uint64_t& content_end, const abort_signal& abort) {
    const uint64_t size = file.get_size(abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    leading = 0;
    leading_id3v2_measure(file, leading, abort);
    content_end = trailing_tag_start(file, abort);
    // Tags that fill the whole file stay.
    if (leading >= size) leading = 0;
    // The backward walk knows nothing of the leading tags and may end inside them. The clamp keeps
    // the two ranges from overlapping, so the content between them is empty at worst.
    if (content_end < leading) content_end = leading;
    return leading > 0 || content_end < size;
}

bool tag_file_has_ends(const char* path, const abort_signal& abort) {
    file_stream_ref file;
    try {
        file_system_open_retrying(file, path, open_mode_read, abort, 0.5);
    } catch (const ketrel_io::exception_io_no_handler_for_path&) {
        return false;
    }
    // Measuring seeks to both ends, so a stream that cannot seek is reported as having no tags.
    if (!file->can_seek()) return false;
    uint64_t leading, content_end;
    return tag_measure_file_ends(*file, leading, content_end, abort);
}

void tag_file_end_pictures(file_stream& file, uint64_t leading, uint64_t content_end, kpl::array<uint8_t>& head,
                           kpl::array<uint8_t>& tail, bool keep_sheet, const abort_signal& abort) {
    head.set_count(0);
    tail.set_count(0);
    if (leading > 0) {
        try {
            std::vector<uint8_t> pictures;
            if (id3v2_picture_tag(file, pictures, abort)) {
                for (uint8_t b : pictures) head.append(b);
            }
        } catch (const ketrel_io::exception_aborted&) {
            // An abort has to reach the caller; the handler below would turn it into a tag without
            // pictures.
            throw;
        } catch (const std::exception&) {
            head.set_count(0);  // a tag this program cannot read keeps nothing
        }
    }
    const uint64_t size = file.get_size(abort);
    // The APE tag ends at the file's end or before an ID3v1 tag there.
    for (uint64_t end = size; end > content_end; end -= 128) {
        try {
            uint64_t start = ape_tag_start(file, end, abort);
            if (start != end) {
                ape_item_list items, kept;
                uint32_t version = 0;
                ape_read_footer(file, end, &items, &version, abort);
                for (kpl::rc_ptr<ape_item> item = items.first(); item; kpl::rc_iterator_next(item)) {
                    // The length is tested first so that nine characters exist to compare. Only
                    // the start of the key counts, so "Cover Art (Front)" matches, while the sheet
                    // below needs its whole key to match. Both ignore ASCII case.
                    const bool picture = item->type == 1 && item->key.length() >= 9 &&
                                         kpl::stricmp_ascii_counted(item->key.c_str(), 9, "Cover Art", 9) == 0;
                    const bool sheet = keep_sheet && item->type == 0 && kpl::stricmp_ascii(item->key.c_str(), "Cuesheet") == 0;
                    if (picture || sheet)
                        ape_list_append(kept, item->key.c_str(), item->type, item->read_only, item->value.data(),
                                        item->value.count());
                }
                if (kept.count() > 0) ape_serialize(kept, true, tail);
                // One APE tag is enough, as trailing_tag_start accepts no second one.
                break;
            }
        } catch (const ketrel_io::exception_aborted&) {
            throw;
        } catch (const std::exception&) {
            // Drops whatever had been written to the result, so a failure yields an empty tail and
            // not part of a tag.
            tail.set_count(0);
            break;
        }
        // Stops before the step back would pass content_end. With end 100 and content_end 0,
        // subtracting 128 would wrap the unsigned position and the loop would go on.
        if (end - content_end < 128) break;
    }
}

void tag_strip_file_ends(const char* path, const abort_signal& abort) {
    file_stream_ref file;
    try {
        file_system_open_retrying(file, path, open_mode_modify, abort, 0.5);
    } catch (const ketrel_io::exception_io_no_handler_for_path&) {
        return;
    }
    if (!file->can_seek()) return;
    uint64_t leading, end;
    // Measured before any write, so a failure here leaves the file as it was.
    if (!tag_measure_file_ends(*file, leading, end, abort)) return;
    if (leading == 0) {
        // One cut, on the device before the file counts as done.
        file->resize(end, abort);
        file_flush(*file, abort);
        return;
    }
    // Both ends in one new file: no moment has the leading tags gone and the trailing ones still there.
    safe_rewrite rewrite(path);
    try {
        kpl::array<uint8_t> none;
        rebuild_file(rewrite, *file, none, leading, end, none, abort);
        rewrite.commit(file, abort);
    } catch (...) {
        // Any failure, an abort included, gives up the new file and still reaches the caller.
        rewrite.cancel();
        throw;
    }
}
