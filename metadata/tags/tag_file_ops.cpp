#include "metadata/tags/tag_file_ops.h"

#include <cstring>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/tag_edit.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/tags/id3v1_tag.h"
#include "metadata/tags/id3v2_mapping.h"
#include "metadata/tags/id3v2_tag_io.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_exceptions.h"
#include "metadata/tags/trailing_tag_io.h"

namespace {

service_ptr<trailing_tag_io> trailing_service() {
    service_ptr<trailing_tag_io> service;
    service_class::get_single(service);
    return service;
}

service_ptr<id3v2_tag_io> id3v2_service() {
    service_ptr<id3v2_tag_io> service;
    service_class::get_single(service);
    return service;
}

// Whether the info's album artist is only the value that ID3v2 reading made up for the old tag.
bool album_artist_is_made_up(const id3parser::tag& old_tag, const track_info& info) {
    int32_t field = info.meta_find("album artist");
    if (field < 0 || info.meta_value_count(static_cast<uint32_t>(field)) != 1) return false;
    if (std::strcmp(info.meta_value(static_cast<uint32_t>(field), 0), id3v2_various_artists) != 0) return false;
    return id3v2_invents_album_artist(old_tag);
}

void remove_field(track_info& info, const char* name) {
    int32_t field = info.meta_find(name);
    if (field < 0) return;
    kpl::bit_array mask(info.meta_count());
    mask.set(static_cast<uint32_t>(field), true);
    info.meta_remove_mask(mask);
}

bool read_range(file_stream& file, uint64_t from, uint64_t to, kpl::array<uint8_t>& out, const abort_signal& abort) {
    if (to < from || to - from > 0xFFFFFFFFu) return false;
    out.resize_exact(static_cast<uint32_t>(to - from));
    file.seek(from, abort);
    if (out.count()) file.read_exact(out.data(), out.count(), abort);
    return true;
}

bool same_bytes(const kpl::array<uint8_t>& a, const kpl::array<uint8_t>& b) {
    return a.count() == b.count() && (a.count() == 0 || std::memcmp(a.data(), b.data(), a.count()) == 0);
}

// Empty or one ID3v1 tag: what a reader takes from it only when the file has no leading tag.
bool is_id3v1_or_nothing(const kpl::array<uint8_t>& tail) {
    return tail.count() == 0 || (tail.count() == 128 && std::memcmp(tail.data(), "TAG", 3) == 0);
}

// The front keeps its size and each end that changes does so in one step a crash leaves done or not done:
// the trailing tags by a cut or a change within one sector (file_replace_tail_in_place, flushed), then the
// leading tag's changed bytes in one write within one sector (leading_id3v2_overwrite, flushed). A reader
// takes the fields from the leading tag, so when both ends change every state in between reads the old tags
// or the new ones as long as the end holds at most an ID3v1 tag (an APEv2 tag's ReplayGain values count where
// the leading tag has none). Otherwise answers false with nothing changed: the file is then rebuilt as a
// whole. An abort is seen only before the first change; a step that fails puts back what the earlier steps
// changed.
bool replace_in_place(file_stream& file, const kpl::array<uint8_t>& head, uint64_t start,
                      const kpl::array<uint8_t>& tail, const abort_signal& abort) {
    const uint64_t size = file.get_size(abort);
    kpl::array<uint8_t> old_head, old_tail;
    if (!read_range(file, 0, head.count(), old_head, abort) || !read_range(file, start, size, old_tail, abort)) {
        throw ketrel_io::exception_io_data();
    }
    const bool head_changes = !same_bytes(old_head, head);
    const bool tail_changes = !same_bytes(old_tail, tail);
    const bool on_disk = !file.is_in_memory();
    if (on_disk && head_changes && tail_changes && !(is_id3v1_or_nothing(old_tail) && is_id3v1_or_nothing(tail)))
        return false;
    if (on_disk && head_changes && !leading_id3v2_change_fits_sector(old_head, head)) return false;
    abort.check();
    if (tail_changes && !file_replace_tail_in_place(file, start, tail, abort_never)) return false;
    if (!head_changes) return true;
    try {
        if (!leading_id3v2_overwrite(file, head, abort_never)) throw ketrel_io::exception_io_data();
    } catch (...) {
        try {
            file.seek(0, abort_never);
            file.write(old_head.data(), old_head.count(), abort_never);
            if (tail_changes) file_replace_tail_in_place(file, start, old_tail, abort_never);
            if (on_disk) file_flush(file, abort_never);
        } catch (...) {
        }
        throw;
    }
    return true;
}

}  // namespace

void trailing_tags_write(tag_rewriter& rewriter, file_stream& file, uint32_t flags, const track_info& info,
                         const abort_signal& abort) {
    abort.check();
    if (!file.can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    uint64_t size = file.get_size(abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();

    // What the file shows now: each tag's change is found against it, so that the items of fields another tag
    // gave (an APEv2 tag's behind a leading ID3v2 tag) stay.
    track_info_store shown;
    bool has_shown = false;
    try {
        read_id3v2_and_trailing_tags(file, shown, abort);
        has_shown = true;
    } catch (const ketrel_io::exception_io_data&) {
        // Neither kind of tag (exception_tag_not_found), or a malformed one: each tag is built from the info.
    }

    // The new front of the file.
    id3parser::tag old_tag;
    kpl::array<uint8_t> head;
    uint64_t head_old = 0;
    if (flags & tag_flag_id3v2) {
        id3v2_write_plan plan;
        id3v2_plan_write(file, info, plan, old_tag, abort, has_shown ? &shown : nullptr);
        head.swap(plan.bytes);
        head_old = plan.old_size;
    } else {
        try {
            leading_id3v2_read(file, old_tag, id3parser::frameFilter::everything(), abort);
        } catch (const ketrel_io::exception_io_data&) {
            old_tag = id3parser::tag();
        }
        leading_id3v2_measure(file, head_old, abort);
        // Tags that fill the whole file stay.
        if (head_old >= size) head_old = 0;
    }

    // The new end of the file.
    const track_info* source = &info;
    track_info_store without_made_up;
    if (album_artist_is_made_up(old_tag, info)) {
        without_made_up.copy(info);
        remove_field(without_made_up, "album artist");
        source = &without_made_up;
    }
    ape_item_list items;
    uint64_t start = trailing_tags_locate(file, &items, abort);
    if (start < head_old) start = head_old;
    kpl::array<uint8_t> tail;
    if (flags & tag_flag_apev2) trailing_tags_build(*source, trailing_mode_ape, items, tail, has_shown && !items.empty() ? &shown : nullptr);
    if (flags & tag_flag_id3v1) {
        const uint32_t at = tail.count();
        tail.resize_exact(at + id3v1_tag_size);
        id3v1_build_keeping_unshown(file, *source, tail.data() + at, abort);
    }

    if (head.count() == head_old && replace_in_place(file, head, start, tail, abort)) return;
    rebuild_file(rewriter, file, head, head_old, start, tail, abort);
}

bool id3v1_build_keeping_unshown(file_stream& file, const track_info& info, uint8_t out[128], const abort_signal& abort) {
    track_info_store target, old_id3v1, shown;
    target.copy(info);
    const bool had = trailing_id3v1_read(file, old_id3v1, abort);
    bool readable = had;
    try {
        if (had) read_id3v2_and_trailing_tags(file, shown, abort);
    } catch (const ketrel_io::exception_io_data&) {
        readable = false;
    }
    // Beside a leading ID3v2 tag or an APEv2 tag, reading shows that tag's fields and not the ID3v1 tag's: an
    // ID3v1 field the shown tag lacks was never seen, so never removed. Where the new info has no value for it
    // either, it goes into the new ID3v1 tag as it was (other readers, mutagen for one, fill in from ID3v1
    // what ID3v2 lacks).
    for (uint32_t i = 0; readable && i < old_id3v1.meta_count(); ++i) {
        const char* name = old_id3v1.meta_name(i);
        if (target.meta_find(name) < 0 && shown.meta_find(name) < 0) target.copy_meta_field(old_id3v1, i);
    }
    if (readable) {
        // An edit: the old tag's fields, with only those the write changes against what was shown taken from
        // the info (a title write leaves the year the ID3v1 tag had, though the other tag says another).
        const track_info_changes changes(shown, info);
        track_info_store edited;
        edited.copy(old_id3v1);
        for (uint32_t i = 0; i < changes.count(); ++i) {
            const int32_t old_field = edited.meta_find(changes.name(i));
            if (old_field >= 0) edited.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(old_field)));
            const int32_t field = info.meta_find(changes.name(i));
            if (field >= 0) edited.copy_meta_field(info, static_cast<uint32_t>(field));
        }
        id3v1_build(edited, out);
        return had;
    }
    id3v1_build(target, out);
    return had;
}

void trailing_tags_remove(file_stream& file, const abort_signal& abort) { trailing_service()->remove(file, abort); }

bool leading_id3v2_remove(tag_rewriter& rewriter, file_stream& file, const abort_signal& abort) {
    uint64_t size = file.get_size(abort);
    uint64_t removed = leading_id3v2_strip(file, rewriter, abort);
    return removed != 0 && removed < size;
}

bool leading_id3v2_remove(file_stream& file, const abort_signal& abort) {
    tag_rewriter_none none;
    return leading_id3v2_remove(none, file, abort);
}

void trailing_tags_read(file_stream& file, track_info& info, const abort_signal& abort) {
    trailing_service()->read(file, info, abort);
}

void read_id3v2_and_trailing_tags(file_stream& file, track_info& info, const abort_signal& abort) {
    track_info_store leading, trailing;
    bool has_leading = false, has_trailing = false;
    try {
        id3v2_service()->read(file, leading, abort);
        has_leading = true;
    } catch (const ketrel_io::exception_io_data&) {
    }
    try {
        uint64_t position;
        has_trailing = trailing_tags_read_if_any(file, trailing, position, abort);
    } catch (const ketrel_io::exception_io_data&) {
    }
    if (has_leading) {
        info.copy_tags_from(leading);
        if (has_trailing) info.merge_tags_from(trailing);
    } else if (has_trailing) {
        info.copy_tags_from(trailing);
    } else {
        throw exception_tag_not_found();
    }
}
