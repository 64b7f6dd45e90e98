#include "inputs/flac/flac_metadata.h"

#include <cstring>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_format.h"
#include "foundation/kpl/sort.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/utf8.h"
#include "metadata/audio_block.h"
#include "metadata/vorbis_comment_fields.h"

void flac_streaminfo_to_info(const FLAC__StreamMetadata_StreamInfo& streaminfo, track_info& info) {
    if (streaminfo.sample_rate == 0 || streaminfo.channels == 0) throw ketrel_io::exception_io_data();
    info.info_set_int("samplerate", streaminfo.sample_rate);
    info.info_set_int("channels", streaminfo.channels);
    info.info_set_int("bitspersample", streaminfo.bits_per_sample);
    bool zero = true;
    for (uint8_t b : streaminfo.md5sum) zero = zero && b == 0;
    if (!zero) {
        static const char digits[] = "0123456789ABCDEF";
        char text[33];
        for (int i = 0; i < 16; ++i) {
            text[2 * i] = digits[streaminfo.md5sum[i] >> 4];
            text[2 * i + 1] = digits[streaminfo.md5sum[i] & 15];
        }
        text[32] = 0;
        info.info_set("md5", track_info::npos, text, 32);
    }
    info.set_length(static_cast<double>(streaminfo.total_samples) / streaminfo.sample_rate);
}

namespace {

// One text comment of a field, before the comments are grouped into fields: the field name (in the
// comment itself, or a name of the spelling table) and the value, both in bytes the caller keeps.
struct comment_field {
    const char* name;
    uint32_t name_length;
    const char* value;
    uint32_t value_length;
};

int compare_names(const comment_field& a, const comment_field& b) {
    return kpl::stricmp_ascii_counted(a.name, a.name_length, b.name, b.name_length);
}

bool same_value(const comment_field& a, const comment_field& b) {
    const size_t n = kpl::strnlen(a.value, a.value_length);
    return n == kpl::strnlen(b.value, b.value_length) && std::memcmp(a.value, b.value, n) == 0;
}

bool named(const comment_field& f, const char* name) {
    return kpl::stricmp_ascii_counted(f.name, f.name_length, name, kpl::text_npos) == 0;
}

}  // namespace

void flac_comments_to_info(const FLAC__StreamMetadata_VorbisComment& comments, track_info& info) {
    // The comments are gathered in one list that points into them, sorted by name (ASCII letter case
    // folded; comments of one field keep their order) and stored field by field: the fields in name
    // order, each under the spelling of its first comment, with all its values.
    // The comments of a usual file fit on the stack; more take a heap block.
    constexpr uint32_t local_count = 48;
    comment_field local[local_count];
    std::vector<comment_field> spill;
    comment_field* fields = local;
    if (comments.num_comments > local_count) {
        spill.resize(comments.num_comments);
        fields = spill.data();
    }
    size_t count = 0;
    kpl::utf8_string_tight name;
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const char* entry = reinterpret_cast<const char*>(comments.comments[i].entry);
        const uint32_t length = comments.comments[i].length;
        if (!entry || !kpl::utf8_check(entry, length)) continue;
        const char* equals = static_cast<const char*>(std::memchr(entry, '=', length));
        if (!equals) continue;
        name.set_counted(entry, static_cast<uint32_t>(equals - entry));
        const char* value = equals + 1;
        const uint32_t value_length = length - static_cast<uint32_t>(value - entry);
        if (kpl::stricmp_ascii(name.c_str(), flac_channel_mask_field) == 0) {
            info.info_set(name.c_str(), name.length(), value, value_length);
            continue;
        }
        const char* field = vorbis_field_from_canonical(name.c_str());
        if (info.replaygain_try_set_field(field, value, value_length)) continue;
        if (!track_info::is_valid_field_name(field)) continue;
        comment_field f;
        if (field == name.c_str()) {
            f.name = entry;  // the name as the comment spells it, up to a zero byte as the name's text ends
            f.name_length = static_cast<uint32_t>(kpl::strnlen(entry, static_cast<uint32_t>(equals - entry)));
        } else {
            f.name = field;
            f.name_length = static_cast<uint32_t>(std::strlen(field));
        }
        f.value = value;
        f.value_length = value_length;
        fields[count++] = f;
    }
    kpl::stable_sort_few(fields, count, local_count,
                         [](const comment_field& a, const comment_field& b) { return compare_names(a, b) < 0; });
    info.meta_remove_all();
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && compare_names(fields[first], fields[end]) == 0) ++end;
        const comment_field& head = fields[first];
        // "album artist" and "publisher" lose values equal to an earlier one; the totals keep their first.
        const bool unique = named(head, "album artist") || named(head, "publisher");
        const bool first_only = named(head, "totaltracks") || named(head, "totaldiscs");
        const uint32_t index = info.meta_add(head.name, head.name_length, head.value, head.value_length);
        for (size_t k = first + 1; k < end && !first_only; ++k) {
            bool repeated = false;
            for (size_t j = first; j < k && unique && !repeated; ++j) repeated = same_value(fields[j], fields[k]);
            if (!repeated) info.meta_insert_value(index, track_info::npos, fields[k].value, fields[k].value_length);
        }
        first = end;
    }
    if (comments.vendor_string.entry && comments.vendor_string.length > 0) {
        info.info_set("tool", track_info::npos, reinterpret_cast<const char*>(comments.vendor_string.entry),
                      comments.vendor_string.length);
    }
}

bool flac_channel_mask_parse(const char* value, uint32_t length, uint32_t& mask) {
    if (length < 3 || length > 10 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
    uint32_t result = 0;
    for (uint32_t i = 2; i < length; ++i) {
        const char c = value[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        result = result << 4 | digit;
    }
    mask = result;
    return true;
}

uint32_t flac_channel_mask(uint32_t stored, uint32_t channels) {
    if (channels == 0) return 0;
    if (stored != 0 && channel_mask_count(stored) == channels) return stored;
    static const uint32_t defaults[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels <= 8 ? defaults[channels] : 0;
}
