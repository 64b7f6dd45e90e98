#include "inputs/musepack/musepack_writer.h"

#include <cstring>
#include <string>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/musepack/musepack_gain.h"
#include "inputs/musepack/musepack_packets.h"
#include "inputs/safe_rewrite.h"
#include "metadata/replaygain.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/tags/trailing_tag_io.h"

namespace {

void put16be(kpl::array<uint8_t>& out, uint16_t v) {
    out.append(static_cast<uint8_t>(v >> 8));
    out.append(static_cast<uint8_t>(v));
}

// Behind the leading ID3v2 tags, however many.
uint64_t stream_start(file_stream& file, const abort_signal& abort) {
    uint64_t total = 0;
    leading_id3v2_measure(file, total, abort);
    return total;
}

void remove_leading_tags(file_stream_ref& file, const char* path, const abort_signal& abort) {
    safe_rewrite rewrite(path);
    try {
        leading_id3v2_remove(rewrite, *file, abort);
        rewrite.commit(file, abort);
    } catch (...) {
        rewrite.cancel();
        throw;
    }
}

// The four ReplayGain fields, in the order the stream headers keep them.
enum gain_field { track_gain, track_peak, album_gain, album_peak };

float field_of(const replaygain_values& rg, int f) {
    return f == track_gain ? rg.track_gain : f == track_peak ? rg.track_peak : f == album_gain ? rg.album_gain : rg.album_peak;
}

float& field_of(replaygain_values& rg, int f) {
    return f == track_gain ? rg.track_gain : f == track_peak ? rg.track_peak : f == album_gain ? rg.album_gain : rg.album_peak;
}

bool field_present(const replaygain_values& rg, int f) {
    const bool gain = f == track_gain || f == album_gain;
    return field_of(rg, f) != (gain ? replaygain_values::gain_invalid : replaygain_values::peak_invalid);
}

// Whether the new value of a field is the one the file read as: the same number, or one that writes the same
// tag text (a value that went through its text on the way).
bool same_field(const replaygain_values& a, const replaygain_values& b, int f) {
    const float x = field_of(a, f), y = field_of(b, f);
    if (x == y) return true;
    char tx[replaygain_gain_text_size > replaygain_peak_text_size ? replaygain_gain_text_size : replaygain_peak_text_size];
    char ty[sizeof tx];
    const bool gain = f == track_gain || f == album_gain;
    const bool hx = gain ? replaygain_gain_to_text(tx, x) : replaygain_peak_to_text(tx, x);
    const bool hy = gain ? replaygain_gain_to_text(ty, y) : replaygain_peak_to_text(ty, y);
    return hx && hy && std::strcmp(tx, ty) == 0;
}

// The stream header's ReplayGain fields as stored.
struct header_gain {
    int version = 0;                    // 7 or 8; 0 for a stream of another kind
    uint64_t start = 0;                 // of the stream
    uint64_t rg_payload = 0;            // version 8: where the first "RG" packet's payload is, 0 without one
    uint16_t stored[4] = {0, 0, 0, 0};  // gain_field order; version 8: 0 unless the packet's version is 1

    // What the input shows from them.
    replaygain_values read() const {
        if (version == 7) {
            return musepack_header_replaygain(musepack_sv7_gain_as_sv8(stored[track_gain]),
                                              musepack_sv7_peak_as_sv8(stored[track_peak]),
                                              musepack_sv7_gain_as_sv8(stored[album_gain]),
                                              musepack_sv7_peak_as_sv8(stored[album_peak]));
        }
        return musepack_header_replaygain(stored[track_gain], stored[track_peak], stored[album_gain], stored[album_peak]);
    }
};

uint16_t le16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t be16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Reads the header's ReplayGain fields; false for a stream of another kind. A version-7 header cut short, or a
// version-8 "RG" packet too short for its fields, is ketrel_io::exception_io_data.
bool read_header_gain(file_stream& file, header_gain& out, const abort_signal& abort) {
    out = header_gain();
    out.start = stream_start(file, abort);
    uint8_t magic[4];
    file.seek(out.start, abort);
    if (file.read(magic, 4, abort) != 4) return false;
    if (magic[0] == 'M' && magic[1] == 'P' && magic[2] == '+' && (magic[3] & 0x0F) == 7) {
        uint8_t header[20];
        file.seek(out.start, abort);
        if (file.read(header, 20, abort) != 20) throw ketrel_io::exception_io_data();
        out.version = 7;
        out.stored[track_gain] = le16_at(header + 14);
        out.stored[track_peak] = le16_at(header + 12);
        out.stored[album_gain] = le16_at(header + 18);
        out.stored[album_peak] = le16_at(header + 16);
        return true;
    }
    if (std::memcmp(magic, "MPCK", 4) != 0) return false;
    out.version = 8;
    struct find_rg final : sv8_walk_callbacks {
        bool decide(const sv8_packet& h, sv8_packet_walker&, const abort_signal&) override {
            if (h.is("RG")) found = h;
            audio = h.is("AP");
            return false;
        }
        bool more() override { return found.size == 0 && !audio; }
        sv8_packet found;
        bool audio = false;   // the header ends at the first audio packet
    } callbacks;
    sv8_packet_walker(file, out.start, nullptr).walk(callbacks, abort);
    if (callbacks.found.size == 0) return true;
    if (callbacks.found.payload_size() < 9) throw ketrel_io::exception_io_data();
    uint8_t payload[9];
    file.seek(callbacks.found.payload_position(), abort);
    file.read_exact(payload, 9, abort);
    out.rg_payload = callbacks.found.payload_position();
    if (payload[0] == 1) {   // the decoding library reads no other version
        for (int f = 0; f < 4; ++f) out.stored[f] = be16_at(payload + 1 + 2 * f);
    }
    return true;
}

// Writes the changed fields of `rg` into the stream header of `file` (a copy of the file `old` was read from,
// or a part of it); the other fields keep the bytes they have. False for a stream of another kind. Nothing is
// written when no field changed.
bool write_stream_replaygain(file_stream& file, const header_gain& old, const replaygain_values& rg,
                             const bool changed[4], const abort_signal& abort) {
    if (old.version == 0) return false;
    if (!changed[0] && !changed[1] && !changed[2] && !changed[3]) return true;
    header_gain here;
    if (!read_header_gain(file, here, abort) || here.version != old.version) throw ketrel_io::exception_io_data();
    if (here.version == 7) {
        uint8_t header[20];
        file.seek(here.start, abort);
        file.read_exact(header, 20, abort);
        auto put16 = [&](int offset, uint16_t v) {
            header[offset] = static_cast<uint8_t>(v);
            header[offset + 1] = static_cast<uint8_t>(v >> 8);
        };
        if (changed[track_peak]) {
            put16(8, musepack_sv7_max_level(rg.track_peak));
            put16(12, musepack_sv7_peak(rg.track_peak));
        }
        if (changed[track_gain]) put16(14, static_cast<uint16_t>(musepack_sv7_gain(rg.track_gain)));
        if (changed[album_peak]) put16(16, musepack_sv7_peak(rg.album_peak));
        if (changed[album_gain]) put16(18, static_cast<uint16_t>(musepack_sv7_gain(rg.album_gain)));
        file.seek(here.start, abort);
        file.write(header, 20, abort);
        return true;
    }
    // The first "RG" packet's version and fields are written over in place; the rest of its payload stays.
    if (here.rg_payload == 0) throw ketrel_io::exception_io_data();
    const uint16_t values[4] = {musepack_sv8_gain(rg.track_gain), musepack_sv8_peak(rg.track_peak),
                                musepack_sv8_gain(rg.album_gain), musepack_sv8_peak(rg.album_peak)};
    kpl::array<uint8_t> payload;
    payload.append(1);
    for (int f = 0; f < 4; ++f) put16be(payload, changed[f] ? values[f] : here.stored[f]);
    file.seek(here.rg_payload, abort);
    file.write(payload.data(), payload.count(), abort);
    return true;
}

// Whether two byte strings differ at most within one 512-byte sector of the file, the first string being at
// `at`: a single write of that sector's changed bytes is made whole or not at all.
bool changes_within_one_sector(const kpl::array<uint8_t>& before, const kpl::array<uint8_t>& after, uint64_t at,
                               uint32_t& first, uint32_t& last) {
    if (before.count() != after.count()) return false;
    first = 0;
    last = after.count();
    while (first < last && before[first] == after[first]) ++first;
    while (last > first && before[last - 1] == after[last - 1]) --last;
    return first == last || (at + first) / 512 == (at + last - 1) / 512;
}

bool read_bytes(file_stream& file, uint64_t from, uint64_t to, kpl::array<uint8_t>& out, const abort_signal& abort) {
    if (to < from || to - from > 0x10000000u) return false;
    out.resize_exact(static_cast<uint32_t>(to - from));
    file.seek(from, abort);
    if (out.count()) file.read_exact(out.data(), out.count(), abort);
    return true;
}

const char* const gain_keys[4] = {replaygain_field_track_gain, replaygain_field_track_peak, replaygain_field_album_gain,
                                  replaygain_field_album_peak};

// The gain_field an APE item holds, or -1.
int gain_item_field(const ape_item& item) {
    if (!item.is_editable_text()) return -1;
    for (int f = 0; f < 4; ++f) {
        if (kpl::stricmp_ascii(item.key.c_str(), gain_keys[f]) == 0) return f;
    }
    return -1;
}

// What a write of the file's info starts from.
struct info_plan {
    uint64_t size = 0;
    uint64_t lead = 0;        // leading ID3v2 tags, dropped
    uint64_t audio_end = 0;   // where the trailing tags begin
    ape_item_list old_items;  // of the trailing APEv2 tag
    header_gain old_gain;
    replaygain_values as_read;   // the header's, the tag's where the header has none
    bool changed[4] = {true, true, true, true};   // the ReplayGain fields the info changes
    bool id3v1 = false;       // the file ends in an ID3v1 tag, which stays, rewritten as id3v1_tag
    uint8_t id3v1_tag[128] = {};
};

// The trailing APEv2 tag (none at all when it would hold nothing), and behind it the ID3v1 tag where the file
// had one. With the gain in the stream header, the APE tag's ReplayGain items stay as they were where the
// user left the value, take the new value where the user changed it (an absent one drops the item), and none
// is added; otherwise the tag holds the info's ReplayGain.
void build_tail(const track_info& info, bool gain_in_stream, info_plan& plan, kpl::array<uint8_t>& tail) {
    const bool* changed = plan.changed;
    ape_item_list& old_items = plan.old_items;
    track_info_store rest;
    rest.copy(info);
    if (gain_in_stream) rest.replaygain_reset();
    ape_item_list items;
    for (ape_item* item = old_items.first_node(); item; item = item->next) {
        ape_list_append(items, item->key.c_str(), item->type, item->read_only, item->value.data(), item->value.count());
    }
    ape_items_edit(rest, items);
    if (gain_in_stream) {
        const replaygain_values rg = info.get_replaygain();
        char text[replaygain_gain_text_size > replaygain_peak_text_size ? replaygain_gain_text_size : replaygain_peak_text_size];
        for (ape_item* item = old_items.first_node(); item; item = item->next) {
            const int f = gain_item_field(*item);
            if (f < 0) continue;
            if (!changed[f]) {
                ape_list_append(items, item->key.c_str(), item->type, item->read_only, item->value.data(),
                                item->value.count());
                continue;
            }
            const bool gain = f == track_gain || f == album_gain;
            if (gain ? replaygain_gain_to_text(text, field_of(rg, f)) : replaygain_peak_to_text(text, field_of(rg, f))) {
                ape_list_append(items, item->key.c_str(), 0, 0, text, static_cast<uint32_t>(std::strlen(text)));
            }
        }
    }
    if (items.empty()) {
        tail.resize_exact(0);
    } else {
        ape_serialize(items, true, tail);
    }
    if (plan.id3v1) {
        const uint32_t at = tail.count();
        tail.resize_exact(at + sizeof plan.id3v1_tag);
        std::memcpy(tail.data() + at, plan.id3v1_tag, sizeof plan.id3v1_tag);
    }
}

// Where the file's parts lie and what its trailing APEv2 tag holds.
void plan_places(file_stream& file, info_plan& plan, const abort_signal& abort) {
    plan.size = file.get_size(abort);
    if (plan.size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    leading_id3v2_measure(file, plan.lead, abort);
    if (plan.lead >= plan.size) plan.lead = 0;
    plan.audio_end = trailing_tags_locate(file, &plan.old_items, abort);
    if (plan.audio_end < plan.lead) throw ketrel_io::exception_io_data();
}

// The rest of the plan for writing `info`, after plan_places.
void plan_changes(file_stream& file, const track_info& info, info_plan& plan, const abort_signal& abort) {
    // The ReplayGain the file reads as now: the header's, the tag's where the header has none.
    read_header_gain(file, plan.old_gain, abort);
    track_info_store tag_values;
    ape_items_to_info(plan.old_items, ape_version_2, tag_values);
    plan.as_read = replaygain_values::merge(plan.old_gain.read(), tag_values.get_replaygain());
    for (int f = 0; f < 4; ++f) plan.changed[f] = !same_field(info.get_replaygain(), plan.as_read, f);
    // Other readers take the fields from an ID3v1 tag behind the APE tag (ffmpeg, which then also stops reading
    // the APE tag): it stays, written from the new fields as an MP3's is.
    plan.id3v1 = id3v1_build_keeping_unshown(file, info, plan.id3v1_tag, abort);
}

void plan_info(file_stream& file, const track_info& info, info_plan& plan, const abort_signal& abort) {
    plan_places(file, plan, abort);
    plan_changes(file, info, plan, abort);
}

// ReplayGain into the stream header, the rest into the trailing APEv2 tag (or no trailing tag at all), and
// leading tags dropped, all in one step: the header and the tag never show one edit's values beside the
// other's. A ReplayGain value the user left as the file read keeps its stored bytes, in the header and in the
// tag. When the change is only the header's gain fields within one sector of the disk, or only the
// trailing tag changing in one step (file_replace_tail_in_place), the file is changed in place; otherwise
// a new file is made beside it and takes its place.
void write_info_parts(file_stream_ref& file, const char* path, const track_info& info, const abort_signal& abort) {
    info_plan plan;
    plan_info(*file, info, plan, abort);
    const uint64_t size = plan.size, lead = plan.lead, audio_end = plan.audio_end;
    const replaygain_values rg = info.get_replaygain();
    const header_gain& old_gain = plan.old_gain;
    const bool* changed = plan.changed;

    if (lead == 0) {
        // The header's new bytes, made on a copy of the stream's first bytes.
        const uint64_t probed = audio_end < 0x10000 ? audio_end : 0x10000;
        kpl::array<uint8_t> old_head, new_head;
        bool gain_in_stream = false, known = true;
        try {
            read_bytes(*file, 0, probed, old_head, abort);
            file_stream_ref probe = memory_file::create();
            if (old_head.count()) probe->write(old_head.data(), old_head.count(), abort);
            gain_in_stream = write_stream_replaygain(*probe, old_gain, rg, changed, abort);
            read_bytes(*probe, 0, probed, new_head, abort);
        } catch (const ketrel_io::exception_io_data&) {
            // The stream reaches beyond the copy: the whole file is gone through below.
            known = false;
        }
        if (known) {
            kpl::array<uint8_t> tail, old_tail;
            build_tail(info, gain_in_stream, plan, tail);
            uint32_t first, last;
            if (!changes_within_one_sector(old_head, new_head, 0, first, last)) known = false;
            if (known && first == last) {
                if (file_replace_tail_in_place(*file, audio_end, tail, abort)) return;
            } else if (known && read_bytes(*file, audio_end, size, old_tail, abort) && old_tail.count() == tail.count() &&
                       (tail.count() == 0 || std::memcmp(old_tail.data(), tail.data(), tail.count()) == 0)) {
                abort.check();
                file->seek(first, abort_never);
                file->write(new_head.data() + first, last - first, abort_never);
                file_flush(*file, abort_never);
                return;
            }
        }
    }

    const bool written = safe_rewrite_whole(file, path, [&](file_stream_ref& out) {
        file->seek(lead, abort);
        stream_copy_exact(*file, *out, audio_end - lead, abort);
        const bool gain_in_stream = write_stream_replaygain(*out, old_gain, rg, changed, abort);
        kpl::array<uint8_t> tail;
        build_tail(info, gain_in_stream, plan, tail);
        out->seek(audio_end - lead, abort);
        if (tail.count()) out->write(tail.data(), tail.count(), abort);
    }, abort);
    if (!written) throw ketrel_io::exception_io_denied();
}

bool same_values(const track_info& a, uint32_t i, const track_info& b) {
    int32_t j = b.meta_find(a.meta_name(i));
    if (j < 0 || a.meta_value_count(i) != b.meta_value_count(static_cast<uint32_t>(j))) return false;
    for (uint32_t k = 0; k < a.meta_value_count(i); ++k) {
        if (std::strcmp(a.meta_value(i, k), b.meta_value(static_cast<uint32_t>(j), k)) != 0) return false;
    }
    return true;
}

void remove_field(track_info& info, const char* name) {
    int32_t i = info.meta_find(name);
    if (i >= 0) info.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(i)));
}

}  // namespace

kpl::array<uint8_t> musepack_size_field(uint64_t size, uint32_t min_bytes) {
    uint32_t n = 1;
    while (n < 8 && (size >> (7 * n)) != 0) ++n;
    if (n < min_bytes) n = min_bytes;
    kpl::array<uint8_t> out;
    for (uint32_t i = n; i-- > 0;) {
        uint8_t b = static_cast<uint8_t>((size >> (7 * i)) & 0x7F);
        if (i) b |= 0x80;
        out.append(b);
    }
    return out;
}

const char musepack_too_large[] = "Musepack files of 2 GiB or more are not supported";

kpl::array<uint8_t> musepack_packet(const char key[2], const uint8_t* payload, uint32_t size) {
    if (uint64_t(2) + 4 + size > musepack_largest_packet) {
        throw ketrel_io::exception_io_data("Musepack packet too large: a tag of 256 MiB or more");
    }
    // The size field counts itself: the fewest bytes that hold key + field + payload.
    uint32_t n = 1;
    while (musepack_size_field(uint64_t(2) + n + size).count() > n) ++n;
    kpl::array<uint8_t> field = musepack_size_field(uint64_t(2) + n + size, n);
    kpl::array<uint8_t> out;
    out.append(static_cast<uint8_t>(key[0]));
    out.append(static_cast<uint8_t>(key[1]));
    for (uint32_t i = 0; i < field.count(); ++i) out.append(field[i]);
    for (uint32_t i = 0; i < size; ++i) out.append(payload[i]);
    return out;
}

void musepack_write_file_info(file_stream_ref& file, const char* path, const track_info& info,
                              const abort_signal& abort) {
    const uint64_t size = file->get_size(abort);
    if (size != file_size_unknown && size > musepack_largest_file) {
        throw ketrel_io::exception_io_unsupported_format(musepack_too_large);
    }
    // A version-8 stream cut short is left as it is: a tag behind it would be read as the rest of its last
    // packet.
    bool cut_short = false;
    try {
        cut_short = sv8_stream_extent(*file, stream_start(*file, abort), abort).cut_short;
    } catch (const ketrel_io::exception_io_data&) {
        // A version-7 stream, or damaged packet heads: the write goes as far as it can.
    }
    if (cut_short) throw ketrel_io::exception_io_data();
    write_info_parts(file, path, info, abort);
}

void musepack_write_chapters(file_stream_ref& file, const char* path, const std::vector<musepack_chapter_write>& chapters,
                             uint32_t sample_rate, const abort_signal& abort) {
    (void)sample_rate;
    const uint64_t old_size = file->get_size(abort);
    if (old_size != file_size_unknown && old_size > musepack_largest_file) {
        throw ketrel_io::exception_io_unsupported_format(musepack_too_large);
    }
    const uint64_t start = stream_start(*file, abort);
    uint8_t magic[4];
    file->seek(start, abort);
    if (file->read(magic, 4, abort) != 4 || std::memcmp(magic, "MPCK", 4) != 0) throw ketrel_io::exception_io_data();
    if (chapters.empty()) {
        if (start) remove_leading_tags(file, path, abort);
        return;
    }

    // Fields every chapter has with the same values belong to the file. A field of the file's trailing tag
    // that every chapter still has stays there too, as it was: a chapter whose value differs keeps its own,
    // which reads over the file's. A field some chapter no longer has leaves the file's tag and stays with
    // each chapter that has it, as that chapter's own.
    std::vector<track_info_store> per_chapter(chapters.size());
    for (size_t c = 0; c < chapters.size(); ++c) per_chapter[c].copy(*chapters[c].info);
    track_info_store file_info;
    const track_info& first = *chapters[0].info;
    for (uint32_t i = 0; i < first.meta_count(); ++i) {
        bool common = true;
        for (size_t c = 1; c < chapters.size() && common; ++c) common = same_values(first, i, *chapters[c].info);
        if (common) file_info.copy_meta_field(first, i);
    }
    info_plan plan;
    plan_places(*file, plan, abort);
    {
        track_info_store old_file;
        ape_items_to_info(plan.old_items, ape_version_2, old_file);
        for (uint32_t i = 0; i < old_file.meta_count(); ++i) {
            const char* name = old_file.meta_name(i);
            bool everywhere = file_info.meta_find(name) < 0;
            for (size_t c = 0; c < chapters.size() && everywhere; ++c) everywhere = chapters[c].info->meta_find(name) >= 0;
            if (everywhere) file_info.copy_meta_field(old_file, i);
        }
    }
    const bool track_common = file_info.meta_find("tracknumber") >= 0;
    const bool disc_common = file_info.meta_find("discnumber") >= 0;
    for (uint32_t i = 0; i < file_info.meta_count(); ++i) {
        const char* name = file_info.meta_name(i);
        bool stays = (!track_common && kpl::stricmp_ascii(name, "totaltracks") == 0) ||
                     (!disc_common && kpl::stricmp_ascii(name, "totaldiscs") == 0);
        if (stays) continue;
        for (track_info_store& c : per_chapter) {
            if (same_values(file_info, i, c)) remove_field(c, name);
        }
    }
    if (!track_common) remove_field(file_info, "totaltracks");
    if (!disc_common) remove_field(file_info, "totaldiscs");

    // The new "CT" packets, each at the start the chapter had.
    kpl::array<kpl::array<uint8_t>> payloads;
    for (size_t c = 0; c < chapters.size(); ++c) {
        if (c > 0 && chapters[c].start <= chapters[c - 1].start) throw ketrel_io::exception_io_data();
        kpl::array<uint8_t> payload = musepack_size_field(chapters[c].start);
        replaygain_values crg = per_chapter[c].get_replaygain();
        put16be(payload, musepack_sv8_gain(crg.track_gain));
        put16be(payload, musepack_sv8_peak(crg.track_peak));
        per_chapter[c].replaygain_reset();
        ape_item_list items;
        ape_items_from_info(per_chapter[c], items);
        kpl::array<uint8_t> body;
        ape_body_serialize(items, body);
        for (uint32_t i = 0; i < body.count(); ++i) payload.append(body[i]);
        payloads.append(std::move(payload));
    }

    // Nothing is written that the readers would refuse: packets beyond 4 size bytes, files past 32-bit positions.
    plan_changes(*file, file_info, plan, abort);
    if (plan.lead != start) throw ketrel_io::exception_io_data();
    // The stream header's gains belong to the whole file, and go only when no chapter has a value any more, so
    // "Remove tags" on some of the chapters leaves them. Its track gain and peak are otherwise not a chapter's
    // (each chapter's own go into its "CT" packet above) and stay as they are; its album gain and peak, which
    // every chapter shows, take a new value the chapters that changed it agree on.
    replaygain_values rg = plan.as_read;
    for (int f = 0; f < 4; ++f) {
        bool all_absent = true, agreed = true, any = false;
        for (const musepack_chapter_write& c : chapters) {
            const replaygain_values theirs = c.info->get_replaygain();
            if (field_present(theirs, f)) all_absent = false;
            if (f == track_gain || f == track_peak) continue;
            if (same_field(theirs, plan.as_read, f) || !field_present(theirs, f)) continue;
            if (any && !same_field(theirs, rg, f)) agreed = false;
            if (!any) field_of(rg, f) = field_of(theirs, f);
            any = true;
        }
        if (all_absent) {
            const bool gain = f == track_gain || f == album_gain;
            field_of(rg, f) = gain ? replaygain_values::gain_invalid : replaygain_values::peak_invalid;
        } else if (!agreed) {
            field_of(rg, f) = field_of(plan.as_read, f);
        }
    }
    file_info.set_replaygain(rg);
    for (int f = 0; f < 4; ++f) plan.changed[f] = !same_field(rg, plan.as_read, f);
    const uint64_t size = plan.size;
    uint64_t added = 0;
    for (const kpl::array<uint8_t>& payload : payloads) {
        if (uint64_t(2) + 4 + payload.count() > musepack_largest_packet) {
            throw ketrel_io::exception_io_data("Musepack packet too large: a tag of 256 MiB or more");
        }
        added += 2 + 4 + payload.count();
    }
    if (size + added > musepack_largest_file) throw ketrel_io::exception_io_unsupported_format(musepack_too_large);
    // Every old "CT" packet is dropped and the new ones go right before "SE", where the chapters of a
    // stream are looked for; the leading tags go, the header takes the changed ReplayGain and the trailing tag
    // the file's fields. The whole new file goes beside the old one, which is replaced by it in one step once
    // it is complete: a reader sees the old chapters, tags and gain or the new ones, never a mix.
    struct place_chapters final : sv8_walk_callbacks {
        explicit place_chapters(const kpl::array<kpl::array<uint8_t>>& p) : payloads(p) {}
        void before(const sv8_packet& h, sv8_packet_walker& walker, const abort_signal& abort) override {
            if (!h.is("SE")) return;
            for (const kpl::array<uint8_t>& payload : payloads) walker.write_packet("CT", payload.data(), payload.count(), abort);
        }
        bool decide(const sv8_packet& h, sv8_packet_walker&, const abort_signal&) override { return h.is("CT"); }
        void after(const sv8_packet& h) override {
            if (h.is("SE")) stream_end = h.end();
        }
        const kpl::array<kpl::array<uint8_t>>& payloads;
        uint64_t stream_end = 0;
    } callbacks(payloads);
    const bool written = safe_rewrite_whole(file, path, [&](file_stream_ref& out) {
        if (!sv8_packet_walker(*file, start, out.get(), start).walk(callbacks, abort)) throw ketrel_io::exception_io_data();
        // The copy ends with the old trailing tags: they give way to the new one.
        if (plan.audio_end < callbacks.stream_end) throw ketrel_io::exception_io_data();
        const uint64_t copied = out->get_size(abort);
        if (copied == file_size_unknown || copied < size - plan.audio_end) throw ketrel_io::exception_io_data();
        const uint64_t audio_end = copied - (size - plan.audio_end);
        out->resize(audio_end, abort);
        const bool gain_in_stream =
            write_stream_replaygain(*out, plan.old_gain, file_info.get_replaygain(), plan.changed, abort);
        kpl::array<uint8_t> tail;
        build_tail(file_info, gain_in_stream, plan, tail);
        out->seek(audio_end, abort);
        if (tail.count()) out->write(tail.data(), tail.count(), abort);
    }, abort);
    if (!written) throw ketrel_io::exception_io_denied();
}
