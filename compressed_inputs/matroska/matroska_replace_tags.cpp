// matroska_replace_tags and matroska_clear_leftovers: Tags changed in a file on disk in an order that a stop at
// any instant leaves readable.

#include <algorithm>
#include <set>

#include "compressed_inputs/matroska/ebml_write_steps.h"
#include "compressed_inputs/matroska/ebml_writer.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/kpl/crc32.h"

namespace Matroska {

using namespace write_steps;

namespace {

constexpr uint64_t sector = 512;
constexpr uint32_t crc32_child = 0x3F;

bool in_one_sector(uint64_t from, uint64_t to) { return to > from && from / sector == (to - 1) / sector; }
uint64_t next_sector(uint64_t p) { return (p / sector + 1) * sector; }

void flush(ebml_reader& reader) { file_flush(reader.file(), reader.abort()); }

void append_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

// The header of a Void of n bytes (n >= 2) in the fewest bytes, so that it seldom crosses a sector boundary.
std::vector<uint8_t> void_header(uint64_t n) {
    for (int w = 1; w <= 8 && static_cast<uint64_t>(1 + w) <= n; ++w) {
        std::vector<uint8_t> size;
        if (ebml_encode_width(n - 1 - static_cast<uint64_t>(w), w, size)) {
            std::vector<uint8_t> out{0xEC};
            append_bytes(out, size);
            return out;
        }
    }
    throw ketrel_io::exception_io_data();
}

// The Tags element in exactly `length` bytes (its size field as wide as that takes); empty when none gives it.
std::vector<uint8_t> tags_of_length(const std::vector<uint8_t>& content, uint64_t length) {
    std::vector<uint8_t> out = ebml_encode(id::tags);
    const uint64_t header = length - content.size();
    if (length < content.size() || header <= out.size() || header - out.size() > 8) return {};
    std::vector<uint8_t> size;
    if (!ebml_encode_width(content.size(), static_cast<int>(header - out.size()), size)) return {};
    append_bytes(out, size);
    append_bytes(out, content);
    return out;
}

// The Tags element for a gap of `room` bytes: the rest must take a Void (2 bytes or more) or be nothing.
std::vector<uint8_t> tags_for_gap(const std::vector<uint8_t>& content, uint64_t room) {
    std::vector<uint8_t> element = ebml_element(id::tags, content);
    if (element.size() > room) return {};
    if (room - element.size() == 1) return tags_of_length(content, room);
    return element;
}

// Where the run of Voids that ends at p starts (p when there is none), found by walking from the nearest
// element before p that the index knows. A walk that does not land on p finds nothing.
uint64_t void_run_before(const matroska_index& index, ebml_reader& reader, uint64_t p) {
    uint64_t from = index.segment_data_start;
    for (const auto& each : index.positions) {
        for (uint64_t q : each.second) {
            if (q < p && q > from) from = q;
        }
    }
    uint64_t run = p;
    try {
        for (int steps = 0; from < p && steps < 4096; ++steps) {
            const element_header h = header_at(reader, from, p);
            if (h.id == id::void_element) {
                if (run == p) run = from;
            } else {
                run = p;
            }
            from = h.end;
        }
    } catch (const ketrel_io::exception_io_data&) {
        return p;
    }
    return from == p ? run : p;
}

// The end of the run of Voids that starts at p (p when there is none), within limit.
uint64_t void_run_after(ebml_reader& reader, uint64_t p, uint64_t limit) {
    uint64_t end = p;
    try {
        while (end < limit) {
            const element_header h = header_at(reader, end, limit);
            if (h.id != id::void_element) break;
            end = h.end;
        }
    } catch (const ketrel_io::exception_io_data&) {
    }
    return end;
}


// The first SeekHead as the switch rewrites it.
struct head_plan {
    uint64_t head = 0;                  // its position
    uint64_t area_end = 0;              // the end of the Voids behind it
    int size_width = 1;                 // the width of its size field
    std::vector<uint8_t> kept;          // its children but Voids, CRC-32 and Seek entries of Tags
    int tags_entries = 0;               // the Seek entries of Tags it holds
    uint64_t tags_target = matroska_absent;
    bool crc = false;                   // it has a CRC-32 child, which the switch writes anew
};

head_plan plan_head(const matroska_index& index, ebml_reader& reader, uint64_t head) {
    head_plan plan;
    plan.head = head;
    const element_header h = header_at(reader, head, index.segment_end());
    if (h.id != id::seek_head) throw ketrel_io::exception_io_data();
    plan.size_width = static_cast<int>(h.data_start - head - ebml_encode(id::seek_head).size());
    for (uint64_t pos = h.data_start; pos < h.end;) {
        const element_header c = header_at(reader, pos, h.end);
        if (c.id == crc32_child) plan.crc = true;
        bool keep = c.id != id::void_element && c.id != crc32_child;
        if (c.id == id::seek) {
            uint32_t target;
            uint64_t position;
            read_seek(reader, c, target, position);
            if (target == id::tags) {
                keep = false;
                ++plan.tags_entries;
                plan.tags_target = position;
            }
        }
        if (keep) {
            std::vector<uint8_t> bytes(static_cast<size_t>(c.end - pos));
            reader.reset(pos, c.end);
            reader.read(bytes.data(), bytes.size());
            append_bytes(plan.kept, bytes);
        }
        pos = c.end;
    }
    plan.area_end = void_run_after(reader, h.end, index.segment_end());
    return plan;
}

// The bytes of the switch from the SeekHead's position: the SeekHead with a Tags entry for the position
// (relative to the Segment's data) and a Void header over the rest of its area. Empty when it does not fit.
std::vector<uint8_t> head_bytes(const head_plan& plan, uint64_t relative) {
    for (size_t extra = 0; extra < 2; ++extra) {
        std::vector<uint8_t> position(extra, 0);
        append_bytes(position, ebml_unsigned_bytes(relative));
        std::vector<uint8_t> entry = ebml_element(id::seek_id, ebml_encode(id::tags));
        append_bytes(entry, ebml_element(id::seek_position, position));
        std::vector<uint8_t> content = plan.kept;
        append_bytes(content, ebml_element(id::seek, entry));
        if (plan.crc) {
            const uint32_t crc = crc32_update(0, content.data(), content.size());
            std::vector<uint8_t> value(4);
            for (size_t i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(crc >> (8 * i));
            std::vector<uint8_t> with_crc = ebml_element(crc32_child, value);
            append_bytes(with_crc, content);
            content = std::move(with_crc);
        }
        std::vector<uint8_t> out = ebml_encode(id::seek_head);
        std::vector<uint8_t> size;
        if (!ebml_encode_width(content.size(), plan.size_width, size)) size = ebml_encode(content.size());
        append_bytes(out, size);
        append_bytes(out, content);
        const uint64_t area = plan.area_end - plan.head;
        if (out.size() > area) return {};
        const uint64_t rest = area - out.size();
        if (rest == 1) continue;
        if (rest) append_bytes(out, void_header(rest));
        return out;
    }
    return {};
}

// Data behind the Segment that a stopped edit of this writer leaves there: whole top-level Tags, and Voids of
// zeros, up to the end of the file. A Void with other content is someone else's.
bool only_leftovers_after(ebml_reader& reader, uint64_t from, uint64_t file_size) {
    try {
        while (from < file_size) {
            if (zeros_from(reader, from, file_size)) return true;
            const element_header h = header_at(reader, from, file_size);
            if (h.id == id::void_element) {
                uint8_t chunk[4096];
                for (uint64_t at = h.data_start; at < h.end;) {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, h.end - at));
                    reader.read(chunk, n);
                    for (size_t i = 0; i < n; ++i) {
                        if (chunk[i]) return false;
                    }
                    at += n;
                }
            } else if (h.id != id::tags) {
                return false;
            }
            from = h.end;
        }
    } catch (const ketrel_io::exception_io_data&) {
        return false;
    }
    return true;
}

}  // namespace

bool matroska_replace_tags(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content,
                           const matroska_chain& walked) {
    auto heads = index.positions.find(id::seek_head);
    if (heads == index.positions.end() || heads->second.empty()) return false;
    const uint64_t first_head = *heads->second.begin();
    std::set<uint64_t> old;
    auto found = index.positions.find(id::tags);
    if (found != index.positions.end()) old = found->second;
    if (old.size() > 1) return false;
    const bool has_old = !old.empty();
    const uint64_t p = has_old ? *old.begin() : 0;
    // Tags before the first SeekHead is also found by the Segment's scan: no one write hides it.
    if (has_old && p < first_head) return false;
    const uint64_t segment_end = index.segment_end();
    const uint64_t data_start = index.segment_data_start;

    head_plan head = plan_head(index, reader, first_head);
    if (has_old ? head.tags_entries != 1 || data_start + head.tags_target != p : head.tags_entries != 0) return false;
    // Another SeekHead naming Tags would keep naming the old one.
    for (uint64_t other : heads->second) {
        if (other == first_head) continue;
        const element_header h = header_at(reader, other, segment_end);
        if (h.id != id::seek_head) return false;
        for (uint64_t pos = h.data_start; pos < h.end;) {
            const element_header c = header_at(reader, pos, h.end);
            if (c.id == id::seek) {
                uint32_t target;
                uint64_t position;
                read_seek(reader, c, target, position);
                if (target == id::tags) return false;
            }
            pos = c.end;
        }
    }

    // 1. The place. In a run of Voids beside the old Tags, the new Tags goes inside one Void over the whole run
    // (its header at the run's start, made first when the run holds several), right behind that header: the
    // Segment's walk (which finds the Clusters) steps over it until the switch and after. Once switched, the
    // Void's size drops to 0 so that the new Tags stands as an element of its own, a Void behind it.
    uint64_t old_length = 0;
    uint64_t at = 0, gap_end = 0, run_start = 0;
    std::vector<uint8_t> element, switch_bytes, merged_header, emptied_size;
    uint64_t switch_at = head.head;
    bool append = false;
    if (has_old) {
        old_length = header_at(reader, p, segment_end).end - p;
        const uint64_t before = std::max(void_run_before(index, reader, p), head.area_end);
        const uint64_t after = void_run_after(reader, p + old_length, segment_end);
        const std::pair<uint64_t, uint64_t> runs[] = {{before, p}, {p + old_length, after}};
        for (const auto& run : runs) {
            if (run.first >= run.second) continue;
            const element_header first = header_at(reader, run.first, run.second);
            if (first.id != id::void_element) continue;
            const int width = static_cast<int>(first.data_start - run.first - 1);
            std::vector<uint8_t> header;
            int w = width;
            std::vector<uint8_t> size;
            while (w <= 8 && !ebml_encode_width(run.second - run.first - 1 - static_cast<uint64_t>(w), w, size)) ++w;
            if (w > 8 || first.end - run.first < static_cast<uint64_t>(1 + w)) continue;
            header.push_back(0xEC);
            append_bytes(header, size);
            const bool merge = first.end != run.second || w != width;
            if (merge && !in_one_sector(run.first, run.first + header.size())) continue;
            // The Void shrinks to its header after the switch, in one write: until then the new Tags is inside
            // it, out of sight of readers that walk the Segment.
            if (!in_one_sector(run.first + 1, run.first + 1 + static_cast<uint64_t>(w))) continue;
            const uint64_t q = run.first + header.size();
            if (q >= index.tags_limit) continue;
            std::vector<uint8_t> candidate = tags_for_gap(content, run.second - q);
            if (candidate.empty()) continue;
            std::vector<uint8_t> bytes = head_bytes(head, q - data_start);
            if (bytes.empty() || !in_one_sector(head.head, head.head + bytes.size())) continue;
            element = std::move(candidate);
            switch_bytes = std::move(bytes);
            if (merge) merged_header = header;
            ebml_encode_width(0, w, emptied_size);
            run_start = run.first;
            at = q;
            gap_end = run.second;
            break;
        }
    }
    std::vector<uint64_t> cuts;
    uint64_t grown_end = 0;
    const uint64_t file_size = reader.size();
    if (element.empty()) {
        // Behind the Segment: its size field and the SeekHead switch in one write, so the SeekHead must be the
        // Segment's first child.
        if (head.head != data_start || segment_end >= index.tags_limit) return false;
        if (file_size > segment_end && !only_leftovers_after(reader, segment_end, file_size)) return false;
        const uint64_t first_piece = next_sector(segment_end) - segment_end;
        if (first_piece == 1) return false;
        // The new Tags starts where its header lies in one sector: at the end, or at the next sector.
        at = first_piece >= 12 ? segment_end : next_sector(segment_end);
        element = ebml_element(id::tags, content);
        // No one-byte piece beside its end.
        const uint64_t end_in_sector = (at + element.size()) % sector;
        if (end_in_sector == 1 || end_in_sector == sector - 1) element = tags_of_length(content, element.size() + 1);
        if (element.empty()) return false;
        const uint64_t n = element.size();
        grown_end = ((at + n + std::max<uint64_t>(n, 256)) / sector + 1) * sector;
        if (!ebml_rewrite_size(reader, index.segment_position, id::segment, grown_end - data_start, true)) return false;
        cuts.push_back(segment_end);
        for (uint64_t b = next_sector(segment_end); b < grown_end; b += sector) cuts.push_back(b);
        cuts.push_back(at);
        cuts.push_back(at + n);
        cuts.push_back(grown_end);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t i = 1; i < cuts.size(); ++i) {
            if (cuts[i] - cuts[i - 1] < 2) return false;
        }
        // The Segment's size field, which ends where the SeekHead starts.
        reader.reset(index.segment_position, segment_end);
        ebml_read_id(reader);
        switch_at = reader.position();
        const uint8_t first = reader.read_byte();
        if (first == 0) return false;
        int width = 1;
        while (!(first & (0x80u >> (width - 1)))) ++width;
        if (switch_at + static_cast<uint64_t>(width) != data_start) return false;
        ebml_encode_width(grown_end - data_start, width, switch_bytes);
        const std::vector<uint8_t> bytes = head_bytes(head, at - data_start);
        if (bytes.empty()) return false;
        append_bytes(switch_bytes, bytes);
        if (!in_one_sector(switch_at, switch_at + switch_bytes.size())) return false;
        append = true;
    }

    // The old Tags is retired by one header write in one sector; one that could not be would stay for readers
    // that walk the Segment, with what it held.
    if (has_old && !in_one_sector(p, p + void_header(old_length).size())) return false;
    // What a stopped edit left: cleared before anything of this edit is written (nothing of it is read).
    if (!matroska_clear_leftovers(index, reader, walked, true)) return false;

    std::vector<ebml_undo_entry> undo;
    uint64_t restore_size = file_size;
    reader.set_undo_log(&undo);
    try {
        if (append) {
            if (file_size > segment_end) {
                // What a stopped edit left behind the Segment goes first.
                reader.truncate(segment_end);
                restore_size = segment_end;
                flush(reader);
            }
            // Sized first, in a step of its own: a power cut may keep a length whose data never reached the
            // disk, and zeros behind the last element read as the end of the file. Then whole Voids, each in
            // one sector and flushed before the next, so that the file ends on a whole element or zeros
            // whatever reaches the disk.
            reader.truncate(grown_end);
            flush(reader);
            for (size_t i = 1; i < cuts.size(); ++i) {
                std::vector<uint8_t> piece = void_header(cuts[i] - cuts[i - 1]);
                piece.resize(static_cast<size_t>(cuts[i] - cuts[i - 1]), 0);
                write_at(reader, cuts[i - 1], piece);
                flush(reader);
            }
            // The Tags' first sector (its header) first: from then on the Voids it covers are its content.
            const uint64_t first_end = std::min<uint64_t>(at + element.size(), next_sector(at));
            const size_t split = static_cast<size_t>(first_end - at);
            write_at(reader, at, std::vector<uint8_t>(element.begin(), element.begin() + static_cast<ptrdiff_t>(split)));
            flush(reader);
            if (split < element.size()) {
                write_at(reader, first_end, std::vector<uint8_t>(element.begin() + static_cast<ptrdiff_t>(split), element.end()));
                flush(reader);
            }
        } else {
            // The merged Void's header alone in its own flush: either form of it holds the same run.
            if (!merged_header.empty()) {
                write_at(reader, run_start, merged_header);
                flush(reader);
            }
            write_at(reader, at, element);
            if (gap_end > at + element.size()) write_at(reader, at + element.size(), void_header(gap_end - at - element.size()));
            flush(reader);
        }
        // 2. The switch.
        write_at(reader, switch_at, switch_bytes);
    } catch (...) {
        // Nothing reads what was written so far; it is undone (newest first) and the file cut back. A user's
        // cancel does not stop the undo; it is still what the caller hears.
        reader.set_undo_log(nullptr);
        reader.ignore_abort();
        bool restored = true;
        for (auto it = undo.rbegin(); restored && it != undo.rend(); ++it) {
            try {
                if (!it->bytes.empty()) write_at(reader, it->position, it->bytes);
            } catch (...) {
                restored = false;
            }
        }
        // The length back whatever the size the file reports now (a write that failed part way may have grown
        // the file behind a buffering layer's back).
        try {
            reader.truncate(restore_size);
            flush(reader);
        } catch (...) {
        }
        throw;
    }
    reader.set_undo_log(nullptr);
    // 3. The old Tags retired. The new Tags is in place: what fails from here on leaves it so.
    // Each of these writes is one header in one sector (the place was chosen so) or the content of a Void.
    try {
        flush(reader);
        if (!append) {
            write_at(reader, run_start + 1, emptied_size);
            flush(reader);
        }
        if (has_old) {
            const std::vector<uint8_t> retired = void_header(old_length);
            write_at(reader, p, retired);
            flush(reader);
            // Once it is a Void on the disk, what it held (the tags changed or removed) is zeroed.
            zero_range(reader, p + retired.size(), p + old_length);
            flush(reader);
        }
        // The Voids behind the rewritten SeekHead and behind the new Tags keep the bytes that were there before
        // (the old SeekHead's tail, old headers): zeroed too.
        const uint64_t head_void = switch_at + switch_bytes.size();
        bool zeroed = false;
        if (head_void < head.area_end) {
            zero_range(reader, head_void, head.area_end);
            zeroed = true;
        }
        if (!append && gap_end > at + element.size()) {
            zero_range(reader, at + element.size() + void_header(gap_end - at - element.size()).size(), gap_end);
            zeroed = true;
        }
        if (zeroed) flush(reader);
    } catch (...) {
    }
    return true;
}

bool matroska_clear_leftovers(matroska_index& index, ebml_reader& reader, const matroska_chain& chain, bool in_order,
                              leftovers which) {
    const bool stray_tags_only = which == leftovers::stray_tags;
    const uint64_t base = index.segment_data_start, segment_end = index.segment_end();
    auto step = [&] {
        if (in_order) flush(reader);
    };
    std::set<uint64_t> walked_tags;
    for (uint64_t t : chain.tags) walked_tags.insert(base + t);
    std::vector<uint64_t> voids;
    for (uint64_t v : chain.voids) voids.push_back(base + v);
    // Every element the index knows but Voids: no Void that covers one of them is touched.
    std::set<uint64_t> known;
    for (const auto& each : index.positions) {
        if (each.first != id::void_element) known.insert(each.second.begin(), each.second.end());
    }
    std::set<uint64_t> named;
    auto found = index.positions.find(id::tags);
    if (found != index.positions.end()) named = found->second;
    bool whole = true;

    // The named Tags hidden in a Void: that Void ends where the Tags starts (its size field in the width it
    // has), provided the Voids behind the Tags lead to where it ended.
    std::vector<uint64_t> uncovered;  // the Voids behind such a Tags, children of the Segment once it stands
    bool named_stands = named.size() == 1 && walked_tags.count(*named.begin());
    for (uint64_t q : named) {
        if (walked_tags.count(q)) continue;
        for (uint64_t v : voids) {
            try {
                const element_header h = header_at(reader, v, segment_end);
                if (q <= v || q >= h.end) continue;
                const uint64_t tags_end = header_at(reader, q, segment_end).end;
                if (q < h.data_start || void_run_after(reader, tags_end, h.end) != h.end) break;
                const int width = static_cast<int>(h.data_start - v - 1);
                std::vector<uint8_t> size;
                if (!ebml_encode_width(q - h.data_start, width, size)) break;
                if (in_order && !in_one_sector(v + 1, v + 1 + static_cast<uint64_t>(width))) {
                    whole = false;
                    break;
                }
                write_at(reader, v + 1, size);
                step();
                named_stands = named.size() == 1;
                // The Voids behind it are the Segment's children now.
                for (uint64_t w = tags_end; w < h.end; w = header_at(reader, w, h.end).end) uncovered.push_back(w);
            } catch (const ketrel_io::exception_io_data&) {
            }
            break;
        }
    }
    voids.insert(voids.end(), uncovered.begin(), uncovered.end());

    // Tags that no SeekHead names: retired as the edit would have retired them, but only beside the one Tags
    // that is named and stands among the Segment's children (an edit stopped after its switch leaves just that;
    // a file whose only Tags its SeekHead fails to name keeps it, for the readers that find it).
    for (uint64_t t : walked_tags) {
        if (named.count(t)) continue;
        if (!named_stands) break;
        try {
            const uint64_t n = header_at(reader, t, segment_end).end - t;
            const std::vector<uint8_t> retired = void_header(n);
            if (in_order && !in_one_sector(t, t + retired.size())) {
                whole = false;
                continue;
            }
            write_at(reader, t, retired);
            step();
            zero_range(reader, t + retired.size(), t + n);
            step();
            voids.push_back(t);
        } catch (const ketrel_io::exception_io_data&) {
        }
    }

    // Voids with content: zeroed, unless they cover an element the index knows.
    for (uint64_t v : voids) {
        if (stray_tags_only) break;
        try {
            const element_header h = header_at(reader, v, segment_end);
            if (h.id != id::void_element) continue;
            auto inside = known.lower_bound(h.data_start);
            if (inside != known.end() && *inside < h.end) continue;
            if (zeros_from(reader, h.data_start, h.end)) continue;
            zero_range(reader, h.data_start, h.end);
            step();
        } catch (const ketrel_io::exception_io_data&) {
        }
    }
    return whole;
}

}  // namespace Matroska
