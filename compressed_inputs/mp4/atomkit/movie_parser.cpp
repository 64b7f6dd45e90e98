// The movie box: movie header, tracks, media headers and sample tables.

#include "compressed_inputs/mp4/atomkit/movie_parser.h"

#include <cstring>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "compressed_inputs/mp4/atomkit/parse_flags.h"

namespace atomkit {

namespace {

uint8_t read_u8(byte_stream& s) {
    uint8_t b;
    s.read_exact(&b, 1);
    return b;
}

// Version byte and three flag bytes, then the entry count, checked against what the box holds.
uint32_t table_head(byte_stream& s, uint64_t entry_bytes) {
    s.skip_exact(4);
    const uint32_t n = read_u32(s);
    s.check_available(uint64_t(n) * entry_bytes);
    return n;
}

class stbl_visitor final : public box_visitor {
public:
    stbl_visitor(track_record& t, uint32_t flags) : m_t(t), m_flags(flags) {}
    void on_box(atom_stream& s, uint32_t type, uint64_t size) override {
        const uint32_t k = m_t.kind;
        if (k != kind_none) {
            if (is_audio_kind(k) && !(m_flags & parse_audio_tracks)) return;
            if (is_video_kind(k) && !(m_flags & parse_video_tracks)) return;
            if (!is_audio_kind(k) && !is_video_kind(k)) return;
        }
        const bool tables = (m_flags & parse_sample_tables) != 0;
        if (type == fourcc("stsd")) {
            parse_sample_description(m_t, s, size, m_flags);
        } else if (type == fourcc("stts")) {
            if (m_t.has_stts) throw exception("duplicate stts data");
            m_t.has_stts = true;
            const uint32_t n = table_head(s, 8);
            m_t.time_to_sample.resize(n);
            uint32_t total = 0;
            for (stts_entry& e : m_t.time_to_sample) {
                e.count = read_u32(s);
                e.delta = read_u32(s);
                total += e.count;
            }
            m_t.sample_count = total;
        } else if (type == fourcc("stsz")) {
            s.skip_exact(4);
            m_t.constant_sample_size = read_u32(s);
            const uint32_t n = read_u32(s);
            if (m_t.constant_sample_size == 0) read_u32_array(s, m_t.sample_sizes, n);
        } else if (type == fourcc("stsc") && tables) {
            const uint32_t n = table_head(s, 12);
            m_t.sample_to_chunk.resize(n);
            for (stsc_entry& e : m_t.sample_to_chunk) {
                e.first_chunk = read_u32(s);
                e.samples_per_chunk = read_u32(s);
                e.description_index = read_u32(s);
            }
        } else if (type == fourcc("stco") && tables) {
            s.skip_exact(4);
            read_u32_array_widened(s, m_t.chunk_offsets, read_u32(s));
        } else if (type == fourcc("co64") && tables) {
            s.skip_exact(4);
            read_u64_array(s, m_t.chunk_offsets, read_u32(s));
        } else if (type == fourcc("ctts")) {
            if (is_video_kind(k) && !tables) return;
            if (!m_t.composition_offsets.empty()) throw exception("duplicate ctts data");
            const uint32_t n = table_head(s, 8);
            m_t.composition_offsets.resize(n);
            for (ctts_entry& e : m_t.composition_offsets) {
                e.count = read_u32(s);
                e.offset = read_u32(s);
            }
        } else if (type == fourcc("stss") && tables) {
            const uint32_t n = table_head(s, 4);
            m_t.sync_samples.resize(n);
            uint32_t previous = 0;
            for (uint32_t& v : m_t.sync_samples) {
                const uint32_t number = read_u32(s);
                if (number <= previous) throw exception("invalid stss data");
                previous = number;
                v = number - 1;
            }
        }
    }

private:
    track_record& m_t;
    uint32_t m_flags;
};

// Sample groups ("sgpd", "sbgp") say how samples relate (roll distances and the like); the audio plays
// without them. A damaged one - its length off, or its content cut short - is stepped over: the next child
// is looked for at its stated end, at the end its content implies, then at the first place a sample table
// child begins; none found, the rest of the table is dropped and the track stands or falls on what it has.
bool is_group_box(uint32_t type) { return type == fourcc("sgpd") || type == fourcc("sbgp"); }

bool is_table_child(uint32_t type) {
    static const uint32_t known[] = {fourcc("stsd"), fourcc("stts"), fourcc("stsc"), fourcc("stsz"), fourcc("stz2"),
                                     fourcc("stco"), fourcc("co64"), fourcc("ctts"), fourcc("stss"), fourcc("stps"),
                                     fourcc("sdtp"), fourcc("sgpd"), fourcc("sbgp"), fourcc("subs"), fourcc("saiz"),
                                     fourcc("saio"), fourcc("cslg"), fourcc("padb"), fourcc("stdp"), fourcc("stsh"),
                                     fourcc("free"), fourcc("skip")};
    for (uint32_t k : known)
        if (type == k) return true;
    return false;
}

uint32_t be32_at(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Whether a whole sample table child begins at `at` (or the table ends there).
bool child_starts_at(const std::vector<uint8_t>& data, size_t at) {
    if (at == data.size()) return true;
    if (at > data.size()) return false;
    memory_atom_stream m(data.data() + at, data.size() - at);
    box_header h;
    return read_box_header(m, h, false) && is_table_child(h.type) &&
           h.header_size + h.payload_size <= uint64_t(data.size() - at);
}

// The payload length a sample group box's content implies, or 0 when it cannot be told.
uint64_t implied_group_length(uint32_t type, const uint8_t* p, uint64_t available) {
    if (available < 12) return 0;
    const uint8_t version = p[0];
    if (type == fourcc("sbgp")) {
        const uint64_t head = version == 1 ? 16 : 12;
        if (available < head) return 0;
        return head + uint64_t(be32_at(p + head - 4)) * 8;
    }
    if (version == 0) return 0;  // entry sizes depend on the grouping type
    if (available < 16) return 0;
    const uint32_t default_length = version == 1 ? be32_at(p + 8) : 0;
    const uint32_t count = be32_at(p + 12);
    uint64_t length = 16;
    if (version != 1 || default_length != 0) {
        if (version != 1) return 0;
        return length + uint64_t(count) * default_length;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (length + 4 > available) return 0;
        length += 4 + uint64_t(be32_at(p + length));
    }
    return length;
}

// Where the next child of a sample table begins after a sample group box whose payload begins at `at`
// (`stated`: the payload's end by the box's size field, or none when that field is itself damaged).
size_t past_group(const std::vector<uint8_t>& data, size_t at, uint32_t type, const size_t* stated) {
    if (stated && child_starts_at(data, *stated)) return *stated;
    const uint64_t implied = implied_group_length(type, data.data() + at, data.size() - at);
    if (implied && implied <= data.size() - at && child_starts_at(data, at + size_t(implied)))
        return at + size_t(implied);
    for (size_t p = at; p + 8 <= data.size(); ++p)
        if (child_starts_at(data, p)) return p;
    return data.size();
}

bool group_type_bytes(const uint8_t* type) {
    return std::memcmp(type, "sgpd", 4) == 0 || std::memcmp(type, "sbgp", 4) == 0;
}

// Whether the tables the audio plays from are all read: the sample description, the times and sizes, and
// where the samples lie when those are asked for. A box header that cannot be read after them costs only the
// rest of the table (boxes the audio does without); before them, the track is refused.
bool audio_tables_read(const track_record& t, uint32_t flags) {
    if (t.kind == kind_none || !t.has_stts || (t.constant_sample_size == 0 && t.sample_sizes.empty())) return false;
    if (!(flags & parse_sample_tables)) return true;
    return !t.sample_to_chunk.empty() && !t.chunk_offsets.empty();
}

// The children of a sample table held in memory, from `pos` on.
void walk_table_memory(const std::vector<uint8_t>& data, size_t pos, box_visitor& visitor, const track_record& t,
                       uint32_t flags) {
    while (pos < data.size()) {
        const size_t left = data.size() - pos;
        memory_atom_stream m(data.data() + pos, left);
        box_header h;
        if (!read_box_header(m, h, false) || h.header_size > left) {
            // A sample group box whose size field is broken: its type still tells what it was.
            if (left >= 8 && group_type_bytes(&data[pos + 4])) {
                pos = past_group(data, pos + 8, data[pos + 5] == 'g' ? fourcc("sgpd") : fourcc("sbgp"), nullptr);
                continue;
            }
            if (audio_tables_read(t, flags)) return;
            throw exception("invalid box/atom header");
        }
        pos += h.header_size;
        const size_t payload = h.payload_size < left - h.header_size ? size_t(h.payload_size) : left - h.header_size;
        if (is_group_box(h.type)) {
            const size_t stated = pos + payload;
            pos = past_group(data, pos, h.type, &stated);
            continue;
        }
        memory_atom_stream body(data.data() + pos, payload);
        atom_stream child(body, payload);
        visitor.on_box(child, h.type, payload);
        child.finish();
        pos += payload;
    }
}

// The sample table's children, as walk_children gives them; from the first sample group box on, the rest of
// the table is read into memory (when it is of a size a movie header holds) so that a damaged group box can
// be stepped over.
void walk_sample_table(byte_stream& s, uint64_t total, box_visitor& visitor, const track_record& t, uint32_t flags) {
    const uint64_t memory_limit = 64u << 20;
    uint64_t consumed = 0;
    while (consumed < total) {
        const uint64_t left = total - consumed;
        if (left >= 8 && left <= memory_limit) {
            uint8_t head[8];
            s.read_exact(head, 8);
            if (group_type_bytes(head + 4)) {
                std::vector<uint8_t> data(static_cast<size_t>(left));
                std::memcpy(data.data(), head, 8);
                s.read_exact(data.data() + 8, data.size() - 8);
                walk_table_memory(data, 0, visitor, t, flags);
                return;
            }
            // Not a group box: read as walk_children reads it, from its first eight bytes.
            std::vector<uint8_t> start(head, head + 8);
            box_header h;
            uint8_t large[8];
            if (be32_at(head) == 1 && left >= 16) {
                s.read_exact(large, 8);
                start.insert(start.end(), large, large + 8);
            }
            memory_atom_stream m(start.data(), start.size());
            if (!read_box_header(m, h, false) || h.header_size > left) {
                if (audio_tables_read(t, flags)) return;
                throw exception("invalid box/atom header");
            }
            if (h.payload_size > left - h.header_size) h.payload_size = left - h.header_size;
            s.check_available(h.payload_size);
            atom_stream child(s, h.payload_size);
            visitor.on_box(child, h.type, h.payload_size);
            child.finish();
            consumed += h.header_size + h.payload_size;
            continue;
        }
        if (left < 8 && audio_tables_read(t, flags)) return;
        box_header h = read_child_header(s, left);
        s.check_available(h.payload_size);
        atom_stream child(s, h.payload_size);
        visitor.on_box(child, h.type, h.payload_size);
        child.finish();
        consumed += h.header_size + h.payload_size;
    }
}

// The children of the movie box and of the boxes of a track, read more leniently than walk_children: a child
// header that cannot be read (cut off, a size below its header, type bytes that are no type) ends the walk and
// the rest of the parent is stepped over, so a damaged box after the ones the audio needs costs only itself;
// and a container the audio needs whose stated length falls a few bytes short of its parent's end, too few
// to hold another box, is read to that end (its last child whole again). Nothing is read past the parent.
bool is_track_container(uint32_t type) {
    return type == fourcc("trak") || type == fourcc("mdia") || type == fourcc("minf") || type == fourcc("stbl");
}

void walk_movie_children(byte_stream& s, uint64_t total, box_visitor& visitor) {
    uint64_t consumed = 0;
    while (consumed < total) {
        const uint64_t left = total - consumed;
        box_header h;
        if (left < 8 || !read_box_header(s, h, false) || h.header_size > left) return;
        if (h.payload_size > left - h.header_size) h.payload_size = left - h.header_size;
        const uint64_t after = left - h.header_size - h.payload_size;
        if (after > 0 && after < 8 && is_track_container(h.type)) h.payload_size += after;
        s.check_available(h.payload_size);
        atom_stream child(s, h.payload_size);
        visitor.on_box(child, h.type, h.payload_size);
        child.finish();
        consumed += h.header_size + h.payload_size;
    }
}

// "trak", "mdia" and "minf": each hands one or two child types on.
class track_visitor final : public box_visitor {
public:
    track_visitor(track_record& t, uint32_t flags) : m_t(t), m_flags(flags) {}
    void on_box(atom_stream& s, uint32_t type, uint64_t size) override {
        if (type == fourcc("mdia") || type == fourcc("minf")) {
            // The track is dropped when these nest deeper than any real file does.
            if (m_depth >= max_box_depth) throw exception("boxes nested too deep");
            ++m_depth;
            walk_movie_children(s, size, *this);
            --m_depth;
        } else if (type == fourcc("stbl")) {
            stbl_visitor v(m_t, m_flags);
            walk_sample_table(s, size, v, m_t, m_flags);
        } else if (type == fourcc("mdhd")) {
            const uint8_t version = read_u8(s);
            s.skip_exact(3);
            if (version == 1) {
                read_u64(s);
                read_u64(s);
                m_t.time_scale = read_u32(s);
                m_t.media_duration = read_u64(s);
            } else if (version == 0) {
                read_u32(s);
                read_u32(s);
                m_t.time_scale = read_u32(s);
                const uint32_t d = read_u32(s);
                m_t.media_duration = d == 0xFFFFFFFF ? unknown_duration : d;
            } else {
                throw exception("unknown mdhd version");
            }
            if (m_t.time_scale == 0) throw exception_invalid_timescale();
            read_u16(s);
            read_u16(s);
        }
    }

private:
    track_record& m_t;
    uint32_t m_flags;
    unsigned m_depth = 0;
};

// The edit list: its count and first edit. One that cannot be read is as none: the track plays without it.
class edts_visitor final : public box_visitor {
public:
    explicit edts_visitor(track_record& t) : m_t(t) {}
    void on_box(atom_stream& s, uint32_t type, uint64_t) override {
        if (type != fourcc("elst") || m_t.edit_count != 0) return;
        try {
            const uint8_t version = read_u8(s);
            s.skip_exact(3);
            const uint32_t n = read_u32(s);
            if (n == 0) return;
            if (version == 1) {
                const uint64_t duration = read_u64(s);
                m_t.edit_media_time = int64_t(read_u64(s));
                m_t.edit_duration = duration;
            } else {
                const uint32_t duration = read_u32(s);
                m_t.edit_media_time = int32_t(read_u32(s));
                m_t.edit_duration = duration;
            }
            m_t.edit_count = n;
        } catch (const exception&) {
            m_t.edit_count = 0;
            m_t.edit_media_time = -1;
            m_t.edit_duration = 0;
        }
    }

private:
    track_record& m_t;
};

// "trak" holds the track header, the edit list and "mdia"; the shared visitor above also takes "minf" and
// "stbl", which sit deeper.
class trak_visitor final : public box_visitor {
public:
    trak_visitor(track_record& t, uint32_t flags) : m_t(t), m_inner(t, flags) {}
    void on_box(atom_stream& s, uint32_t type, uint64_t size) override {
        if (type == fourcc("mdia")) {
            m_inner.on_box(s, type, size);
        } else if (type == fourcc("tkhd")) {
            try {
                const uint8_t version = read_u8(s);
                s.skip_exact(3);
                s.skip_exact(version == 1 ? 16 : 8);
                m_t.track_id = read_u32(s);
            } catch (const exception&) {
                m_t.track_id = 0;  // only fragments need it: a damaged header costs the track only those
            }
        } else if (type == fourcc("edts")) {
            edts_visitor v(m_t);
            walk_movie_children(s, size, v);
        }
    }

private:
    track_record& m_t;
    track_visitor m_inner;
};

// "mvex": each track's defaults for the samples of its movie fragments ("trex").
class mvex_visitor final : public box_visitor {
public:
    explicit mvex_visitor(movie_file& m) : m_model(m) {}
    void on_box(atom_stream& s, uint32_t type, uint64_t) override {
        if (type != fourcc("trex")) return;
        s.skip_exact(4);
        fragment_defaults d;
        d.track_id = read_u32(s);
        d.description = read_u32(s);
        d.duration = read_u32(s);
        d.size = read_u32(s);
        d.flags = read_u32(s);
        if (m_model.fragment_track_defaults.size() < max_fragment_tracks) m_model.fragment_track_defaults.push_back(d);
    }

private:
    movie_file& m_model;
};

class moov_visitor final : public box_visitor {
public:
    explicit moov_visitor(movie_file& m) : m_model(m) {}
    void on_box(atom_stream& s, uint32_t type, uint64_t size) override {
        if (type == fourcc("mvhd")) {
            const uint8_t version = read_u8(s);
            s.skip_exact(3);
            if (version == 0) {
                read_u32(s);
                read_u32(s);
                m_model.movie_time_scale = read_u32(s);
                m_model.movie_duration = read_u32(s);
            } else if (version == 1) {
                read_u64(s);
                read_u64(s);
                m_model.movie_time_scale = read_u32(s);
                m_model.movie_duration = read_u64(s);
            } else {
                throw exception("unknown mvhd version");
            }
        } else if (type == fourcc("trak")) {
            auto t = std::make_shared<track_record>();
            try {
                trak_visitor v(*t, m_model.flags);
                walk_movie_children(s, size, v);
            } catch (const exception&) {
                return;  // a damaged track is left out; the bounded child stream skips its rest
            }
            m_model.tracks.push_back(t);
        } else if (type == fourcc("udta")) {
            read_user_data(s, size, m_model.flags, m_model.ud);
        } else if (type == fourcc("mvex")) {
            m_model.fragmented = true;
            mvex_visitor v(m_model);
            try {
                walk_movie_children(s, size, v);
            } catch (const exception&) {
                // A damaged one: the defaults read before the damage count; the rest of the box is skipped.
            }
        }
    }

private:
    movie_file& m_model;
};

}  // namespace

void parse_movie_box(movie_file& model, byte_stream& s, uint64_t size) {
    moov_visitor v(model);
    walk_movie_children(s, size, v);
}

}  // namespace atomkit
