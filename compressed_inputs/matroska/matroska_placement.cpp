// The placement of a new Tags or Chapters element in a file that no one reads until the write is whole.

#include <algorithm>
#include <set>

#include "compressed_inputs/matroska/ebml_write_steps.h"
#include "compressed_inputs/matroska/ebml_writer.h"
#include "foundation/fs/file_helpers.h"

namespace Matroska {

using namespace write_steps;

namespace {

// Where a new Seek entry goes: into a run of Voids inside a SeekHead, or at the end of a SeekHead grown into the
// Voids behind it.
struct seek_plan {
    bool needed = false;
    bool grow = false;
    uint64_t head = 0, content_start = 0, old_end = 0;
    uint64_t at = 0, end = 0;  // the Seek element at `at`, a Void from after it up to `end`
    std::vector<uint8_t> element;
};

bool plan_seek_entry(matroska_index& index, ebml_reader& reader, uint32_t element_id, uint64_t element_position,
                     seek_plan& plan) {
    auto heads = index.positions.find(id::seek_head);
    if (heads == index.positions.end() || heads->second.empty()) return true;
    const std::vector<uint8_t> content = [&] {
        std::vector<uint8_t> c = ebml_element(id::seek_id, ebml_encode(element_id));
        const std::vector<uint8_t> p = ebml_element(id::seek_position, ebml_unsigned_bytes(element_position - index.segment_data_start));
        c.insert(c.end(), p.begin(), p.end());
        return c;
    }();
    plan.element = ebml_element(id::seek, content);
    plan.needed = true;
    const uint64_t s = plan.element.size();
    for (uint64_t head : heads->second) {
        const element_header h = header_at(reader, head, index.segment_end());
        if (h.id != id::seek_head) throw ketrel_io::exception_io_data();
        uint64_t run_start = h.data_start, last = h.data_start, pos = h.data_start;
        while (pos < h.end) {
            const element_header c = header_at(reader, pos, h.end);
            if (c.id == id::void_element) {
                const uint64_t run = c.end - run_start;
                if (run >= s && run - s != 1) {
                    plan.head = head;
                    plan.at = run_start;
                    plan.end = c.end;
                    return true;
                }
            } else {
                run_start = c.end;
                last = c.end;
            }
            pos = c.end;
        }
        // Grow the SeekHead into the Voids behind it.
        uint64_t x = h.end;
        for (;;) {
            if (x - last >= s && x - last - s != 1) {
                if (!ebml_rewrite_size(reader, head, id::seek_head, last + s - h.data_start, true)) break;
                plan.grow = true;
                plan.head = head;
                plan.content_start = h.data_start;
                plan.old_end = h.end;
                plan.at = last;
                plan.end = x;
                return true;
            }
            if (x >= index.segment_end()) break;
            const element_header next = header_at(reader, x, index.segment_end());
            if (next.id != id::void_element) break;
            x = next.end;
        }
    }
    return false;
}

void write_seek_entry(ebml_reader& reader, const seek_plan& plan) {
    const uint64_t s = plan.element.size();
    if (!plan.grow) {
        // The Void over the rest first: it lands inside the old Void, so the SeekHead stays whole.
        ebml_write_void(reader, plan.at + s, plan.end - plan.at - s);
        write_at(reader, plan.at, plan.element);
        return;
    }
    // Void children after the last entry leave the SeekHead first (they become Voids behind it), then the entry
    // and the Void behind it are written, and the SeekHead takes the entry in last.
    if (plan.at < plan.old_end) ebml_rewrite_size(reader, plan.head, id::seek_head, plan.at - plan.content_start);
    write_at(reader, plan.at, plan.element);
    ebml_write_void(reader, plan.at + s, plan.end - plan.at - s);
    ebml_rewrite_size(reader, plan.head, id::seek_head, plan.at + s - plan.content_start);
}

// Voids over every element of this ID but `kept`, and over the Seek entries that point at them.
void retire_elements(matroska_index& index, ebml_reader& reader, uint32_t element_id, uint64_t kept) {
    std::set<uint64_t> retired = index.positions[element_id];
    retired.erase(kept);
    if (retired.empty()) return;
    auto heads = index.positions.find(id::seek_head);
    if (heads != index.positions.end()) {
        std::vector<std::pair<uint64_t, uint64_t>> entries;  // Seek position, its SeekHead's end
        for (uint64_t head : heads->second) {
            const element_header h = header_at(reader, head, index.segment_end());
            if (h.id != id::seek_head) throw ketrel_io::exception_io_data();
            for (uint64_t pos = h.data_start; pos < h.end;) {
                const element_header c = header_at(reader, pos, h.end);
                if (c.id == id::seek) {
                    uint32_t target;
                    uint64_t position;
                    read_seek(reader, c, target, position);
                    if (target == element_id && position != matroska_absent &&
                        retired.count(index.segment_data_start + position))
                        entries.emplace_back(pos, h.end);
                }
                pos = c.end;
            }
        }
        for (const auto& e : entries) ebml_blank(reader, e.first, id::seek, e.second);
    }
    for (uint64_t p : retired) index.positions[element_id].erase(p);
    for (uint64_t p : retired) ebml_blank(reader, p, element_id, index.segment_end());
}

void retire_tags(matroska_index& index, ebml_reader& reader, uint64_t kept) {
    retire_elements(index, reader, id::tags, kept);
}

// Every SeekHead's CRC-32 (where it has one) computed anew after its entries changed: a reader that checks it
// would drop a SeekHead whose CRC-32 no longer matches, and with it the way to Tags that moved.
void refresh_seek_heads(matroska_index& index, ebml_reader& reader) {
    auto heads = index.positions.find(id::seek_head);
    if (heads == index.positions.end()) return;
    for (uint64_t head : heads->second) ebml_refresh_crc(reader, head, index.segment_end());
}

enum class placement { none, region, segment_end_shrink, segment_end_in_place, append };

}  // namespace

namespace {

// The placement of a new Tags or Chapters element (matroska_place_tags; matroska_move_chapters).
bool place_element(matroska_index& index, ebml_reader& reader, uint32_t element_id, const std::vector<uint8_t>& content) {
    const std::vector<uint8_t> element = ebml_element(element_id, content);
    const uint64_t total = element.size();
    const uint64_t file_size = reader.size();
    // Zeros behind the Segment are no data of anyone's (a grown file whose data never came).
    const bool trailing = file_size > index.segment_end() && !zeros_from(reader, index.segment_end(), file_size);

    // The choice of place, before anything is written.
    placement how = placement::none;
    uint64_t place = 0, room = 0;
    seek_plan seek;
    if (index.has(element_id)) {
        for (uint64_t p : index.positions[element_id]) {
            if (p >= index.tags_limit) continue;
            room = ebml_space_at(reader, p, element_id, index.segment_end());
            if (p + room == index.segment_end() && !trailing) {
                place = p;
                if (total == room) {
                    how = placement::region;
                } else if (total < room && room - total != 1) {
                    how = placement::segment_end_shrink;
                } else if (ebml_rewrite_size(reader, index.segment_position, id::segment,
                                             p + total - index.segment_data_start, true)) {
                    // Growing: appended behind the old Tags, which is then retired; written over it only when no
                    // SeekHead can take the new position.
                    seek = seek_plan();
                    const uint64_t t = index.segment_end();
                    if (ebml_rewrite_size(reader, index.segment_position, id::segment, index.segment_size + total, true) &&
                        plan_seek_entry(index, reader, element_id, t, seek)) {
                        how = placement::append;
                        place = t;
                    } else {
                        how = placement::segment_end_in_place;
                    }
                }
                break;
            }
            if (total <= room && room - total != 1) {
                how = placement::region;
                place = p;
                break;
            }
        }
    }
    if (how != placement::none && place >= index.tags_limit) how = placement::none;
    if (how == placement::none) {
        if (trailing || index.segment_end() >= index.tags_limit) return false;
        const uint64_t t = index.segment_end();
        if (!ebml_rewrite_size(reader, index.segment_position, id::segment, index.segment_size + total, true)) return false;
        seek = seek_plan();
        if (!plan_seek_entry(index, reader, element_id, t, seek)) return false;
        how = placement::append;
        place = t;
    }

    std::vector<ebml_undo_entry> undo;
    reader.set_undo_log(&undo);
    const matroska_index before = index;
    try {
        switch (how) {
        case placement::region:
            ebml_write_in_region(reader, place, room, element_id, content);
            break;
        case placement::segment_end_shrink:
            ebml_write_in_region(reader, place, room, element_id, content);
            ebml_rewrite_size(reader, index.segment_position, id::segment, place + total - index.segment_data_start);
            index.segment_size = place + total - index.segment_data_start;
            reader.truncate(place + total);
            break;
        case placement::segment_end_in_place:
            // The Tags first: growing the file is the write a full disk refuses, and it then fails before
            // anything else has changed.
            write_at(reader, place, element);
            ebml_rewrite_size(reader, index.segment_position, id::segment, place + total - index.segment_data_start);
            reader.truncate(place + total);
            index.segment_size = place + total - index.segment_data_start;
            break;
        case placement::append:
            write_at(reader, place, element);
            ebml_rewrite_size(reader, index.segment_position, id::segment, index.segment_size + total);
            index.segment_size += total;
            if (seek.needed) write_seek_entry(reader, seek);
            index.positions[element_id].insert(place);
            break;
        case placement::none:
            break;
        }
        retire_elements(index, reader, element_id, place);
        refresh_seek_heads(index, reader);
    } catch (...) {
        // Undo what was written, newest first, and give the file its length back. Each undone write returns the
        // file to the state before it, so undoing stops at the first write that fails again. A user's cancel,
        // which may be what stopped the write, does not stop the undo; it is still what the caller hears.
        reader.set_undo_log(nullptr);
        reader.ignore_abort();
        index = before;
        bool restored = true;
        for (auto it = undo.rbegin(); restored && it != undo.rend(); ++it) {
            try {
                if (!it->bytes.empty()) write_at(reader, it->position, it->bytes);
            } catch (...) {
                restored = false;
            }
        }
        if (restored) {
            try {
                reader.truncate(file_size);
            } catch (...) {
            }
        }
        throw;
    }
    reader.set_undo_log(nullptr);
    return true;
}

}  // namespace

bool matroska_place_tags(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content) {
    return place_element(index, reader, id::tags, content);
}

bool matroska_move_chapters(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content) {
    auto found = index.positions.find(id::chapters);
    if (found == index.positions.end() || found->second.size() != 1) return false;
    return place_element(index, reader, id::chapters, content);
}

bool matroska_place_chapters(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content,
                             bool check_only, bool take_tags) {
    auto found = index.positions.find(id::chapters);
    if (found == index.positions.end() || found->second.size() != 1) return false;
    const uint64_t p = *found->second.begin();
    uint64_t room = ebml_space_at(reader, p, id::chapters, index.segment_end());
    // The file's only Tags right behind, which the caller writes anew elsewhere.
    auto tags = index.positions.find(id::tags);
    const bool tags_behind = take_tags && tags != index.positions.end() && tags->second.size() == 1 &&
                             *tags->second.begin() == p + room;
    if (tags_behind) room += ebml_space_at(reader, p + room, id::tags, index.segment_end());
    std::vector<uint8_t> element = ebml_element(id::chapters, content);
    if (element.size() + 1 == room) {
        // A rest of one byte is no Void: the size field one byte wider takes it.
        const std::vector<uint8_t> head = ebml_encode(id::chapters);
        const int width = static_cast<int>(element.size() - head.size() - content.size());
        std::vector<uint8_t> size;
        if (!ebml_encode_width(content.size(), width + 1, size)) return false;
        element = head;
        element.insert(element.end(), size.begin(), size.end());
        element.insert(element.end(), content.begin(), content.end());
    }
    if (element.size() > room) return false;
    if (check_only) return true;
    if (tags_behind) {
        retire_tags(index, reader, matroska_absent);
        refresh_seek_heads(index, reader);
    }
    write_at(reader, p, element);
    write_cleared_void(reader, p + element.size(), room - element.size());
    return true;
}

}  // namespace Matroska
