// Movie fragments: their runs of samples appended to the tracks' tables.

#include "compressed_inputs/mp4/atomkit/movie_fragments.h"

#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/atom_stream.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "compressed_inputs/mp4/atomkit/track_record.h"

namespace atomkit {

namespace {

// The boxes directly inside `size` bytes at `p`: type, payload and payload size for each whole one. A header
// that cannot be read, or a box running past the end, ends the list and makes `whole` false.
struct child_box {
    uint32_t type;
    const uint8_t* payload;
    size_t size;
};
std::vector<child_box> children(const uint8_t* p, size_t size, bool& whole) {
    std::vector<child_box> out;
    whole = true;
    size_t at = 0;
    while (size - at >= 8) {
        memory_atom_stream m(p + at, size - at);
        box_header h;
        if (!read_box_header(m, h, false) || h.header_size > size - at || h.payload_size > size - at - h.header_size) {
            whole = false;
            return out;
        }
        out.push_back({h.type, p + at + h.header_size, size_t(h.payload_size)});
        at += h.header_size + size_t(h.payload_size);
    }
    whole = at == size;
    return out;
}

// The samples of the movie box's chunks by its sample-to-chunk table; ~0 when the table does not fit them.
uint64_t chunked_samples(const track_record& t) {
    const std::vector<stsc_entry>& e = t.sample_to_chunk;
    const uint64_t chunks = t.chunk_offsets.size();
    uint64_t total = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        const uint64_t first = e[i].first_chunk;
        const uint64_t next = i + 1 < e.size() ? e[i + 1].first_chunk : chunks + 1;
        if (first == 0 || next < first || next > chunks + 1) return ~uint64_t(0);
        total += (next - first) * e[i].samples_per_chunk;
    }
    return total;
}

// Whether a run can follow the samples the track has: its tables agree with one another (every sample in a
// chunk, a size and a time for each), so the run's first sample is the one after them.
bool tables_fit_run(const track_record& t) {
    if (t.constant_sample_size == 0 && t.sample_sizes.size() != t.sample_count) return false;
    uint64_t timed = 0;
    for (const stts_entry& e : t.time_to_sample) timed += e.count;
    return timed == t.sample_count && chunked_samples(t) == t.sample_count;
}

// The fields of a run's samples, each from the run or from the defaults.
struct run_fields {
    uint32_t flags;
    const fragment_defaults& d;

    void next(memory_atom_stream& r, uint32_t& duration, uint32_t& size, uint32_t& composition) const {
        duration = (flags & 0x100) ? read_u32(r) : d.duration;
        size = (flags & 0x200) ? read_u32(r) : d.size;
        if (flags & 0x400) read_u32(r);
        composition = (flags & 0x800) ? read_u32(r) : 0;
    }
};

void append_run(track_record& t, uint64_t offset, memory_atom_stream r, uint32_t count, const run_fields& f) {
    uint32_t duration, size, composition;
    bool same_size = t.constant_sample_size != 0;
    memory_atom_stream sizes = r;
    for (uint32_t i = 0; i < count && same_size; ++i) {
        f.next(sizes, duration, size, composition);
        same_size = size == t.constant_sample_size;
    }
    if (!same_size && t.constant_sample_size != 0) {
        t.sample_sizes.assign(t.sample_count, t.constant_sample_size);
        t.constant_sample_size = 0;
    }
    const bool composition_table = (f.flags & 0x800) != 0;
    if (composition_table) {
        uint64_t covered = 0;
        for (const ctts_entry& e : t.composition_offsets) covered += e.count;
        if (covered < t.sample_count) t.composition_offsets.push_back({uint32_t(t.sample_count - covered), 0});
    }
    for (uint32_t i = 0; i < count; ++i) {
        f.next(r, duration, size, composition);
        if (!same_size) t.sample_sizes.push_back(size);
        if (!t.time_to_sample.empty() && t.time_to_sample.back().delta == duration) {
            ++t.time_to_sample.back().count;
        } else {
            t.time_to_sample.push_back({1, duration});
        }
        if (!composition_table) continue;
        if (!t.composition_offsets.empty() && t.composition_offsets.back().offset == composition) {
            ++t.composition_offsets.back().count;
        } else {
            t.composition_offsets.push_back({1, composition});
        }
    }
    t.chunk_offsets.push_back(offset);
    t.sample_to_chunk.push_back({uint32_t(t.chunk_offsets.size()), count, 1});
    t.sample_count += count;
    t.fragment_samples += count;
    t.has_stts = true;
}

// One "trun": its samples appended to `t` (null: a track not read, whose data only moves the offsets on).
// `data` is where its data begins when it states no offset, and is left at the end of its data; `claimed`
// counts the bytes of the file that the runs read so far hold.
bool read_run(track_record* t, const child_box& box, uint64_t base, uint64_t& data, const fragment_defaults& d,
              uint64_t file_size, uint64_t& claimed) {
    memory_atom_stream r(box.payload, box.size);
    const uint32_t flags = read_u32(r) & 0xFFFFFF;
    const uint32_t count = read_u32(r);
    if (flags & 0x1) data = base + uint64_t(int64_t(int32_t(read_u32(r))));
    if (flags & 0x4) read_u32(r);
    if (count == 0) return true;
    const unsigned per_sample = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0) +
                                ((flags & 0x800) ? 4 : 0);
    if (uint64_t(count) * per_sample > box.size - r.position()) return false;
    const run_fields f{flags, d};
    // The sizes: no sample is empty, the run starts inside the file, and the runs never hold more of the file
    // than it has. A run whose sizes are the defaults lies wholly inside it; only one that lists its sizes
    // (as many as its box holds) may run past the end, as the last of a file cut short does.
    if (data >= file_size) return false;
    if (!(flags & 0x200) && (d.size == 0 || uint64_t(count) * d.size > file_size - data)) return false;
    uint64_t bytes = 0;
    memory_atom_stream check = r;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration, size, composition;
        f.next(check, duration, size, composition);
        if (size == 0) return false;
        bytes += size;
    }
    const uint64_t inside = bytes < file_size - data ? bytes : file_size - data;
    if (inside > file_size - claimed) return false;
    if (t) {
        if (uint64_t(t->sample_count) + count > 0xFFFFFFFFu) return false;
        if (t->fragment_samples == 0 && !tables_fit_run(*t)) return false;
        // Sizes listed one by one from here on hold the movie box's samples too: those must lie in the file.
        if (t->constant_sample_size != 0 && uint64_t(t->sample_count) * t->constant_sample_size > file_size) return false;
        append_run(*t, data, r, count, f);
    }
    claimed += inside;
    data += bytes;
    return true;
}

bool read_fragment_boxes(movie_file& model, const uint8_t* payload, size_t size, uint64_t moof_offset,
                         uint64_t file_size) {
    bool whole = true;
    uint64_t previous_end = moof_offset;  // the first track fragment without a base: the fragment's start
    for (const child_box& traf : children(payload, size, whole)) {
        if (traf.type != fourcc("traf")) continue;
        bool traf_whole = true;
        const std::vector<child_box> boxes = children(traf.payload, traf.size, traf_whole);
        if (!traf_whole || boxes.empty() || boxes[0].type != fourcc("tfhd")) return false;
        memory_atom_stream h(boxes[0].payload, boxes[0].size);
        const uint32_t flags = read_u32(h) & 0xFFFFFF;
        const uint32_t id = read_u32(h);
        fragment_defaults d;
        for (const fragment_defaults& x : model.fragment_track_defaults) {
            if (x.track_id == id) {
                d = x;
                break;
            }
        }
        uint64_t base = previous_end;
        if (flags & 0x1) base = read_u64(h);
        else if (flags & 0x20000) base = moof_offset;
        if (flags & 0x2) d.description = read_u32(h);
        if (flags & 0x8) d.duration = read_u32(h);
        if (flags & 0x10) d.size = read_u32(h);
        if (flags & 0x20) d.flags = read_u32(h);
        track_record* track = nullptr;
        for (const track_ptr& t : model.tracks) {
            if (t->track_id == id && id != 0 && is_audio_kind(t->kind)) {
                track = t.get();
                break;
            }
        }
        uint64_t data = base;
        for (size_t i = 1; i < boxes.size(); ++i) {
            if (boxes[i].type == fourcc("trun") &&
                !read_run(track, boxes[i], base, data, d, file_size, model.fragment_bytes)) {
                return false;
            }
        }
        previous_end = data;
    }
    return whole;
}

}  // namespace

bool read_movie_fragment(movie_file& model, const uint8_t* payload, size_t size, uint64_t moof_offset,
                         uint64_t file_size) {
    try {
        return read_fragment_boxes(model, payload, size, moof_offset, file_size);
    } catch (const exception&) {
        return false;  // a box shorter than its fields
    }
}

namespace {

// An audio track whose samples last alike but the first, which states more, and the last, which may state less:
// the first sample's duration also holds the time before the track starts (a writer that makes no edit list
// puts a start after the movie's there), which no sample decodes to. It gets the others' duration.
void drop_start_gap(track_record& t) {
    std::vector<stts_entry>& runs = t.time_to_sample;
    if (!is_audio_kind(t.kind) || runs.size() < 2 || runs[0].count != 1 || runs[1].count < 2 ||
        runs[0].delta <= runs[1].delta) {
        return;
    }
    const uint32_t common = runs[1].delta;
    for (size_t i = 2; i < runs.size(); ++i) {
        if (runs[i].delta != common && (i + 1 != runs.size() || runs[i].delta > common)) return;
    }
    runs[1].count += 1;
    runs.erase(runs.begin());
}

}  // namespace

void finish_fragments(movie_file& model) {
    for (const track_ptr& t : model.tracks) {
        if (t->fragment_samples == 0 || t->time_scale == 0) continue;
        drop_start_gap(*t);
        uint64_t length = 0;
        for (const stts_entry& e : t->time_to_sample) length += uint64_t(e.count) * e.delta;
        t->media_duration = length;
        if (model.movie_time_scale != 0) {
            const double movie = double(length) * model.movie_time_scale / t->time_scale;
            if (movie < 1.8e19 && uint64_t(movie) > model.movie_duration) model.movie_duration = uint64_t(movie + 0.5);
        }
    }
}

}  // namespace atomkit
