// The retag writer: the rebuilt movie box and where it goes.

#include "compressed_inputs/mp4/atomkit/retag_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/atom_stream.h"
#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/chapter_text.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "foundation/kpl/exceptions.h"

namespace atomkit {

namespace {

// How the offsets of a file move in a copy that puts the new movie box elsewhere: offsets at or after `from`
// move by `delta` bytes.
struct offset_shift {
    uint64_t from = 0;
    int64_t delta = 0;
    uint64_t apply(uint64_t offset) const { return offset >= from ? uint64_t(int64_t(offset) + delta) : offset; }
};

void copy_payload(byte_stream& s, uint64_t size, box_buffer& out) {
    if (size >= 0x80000000u) kpl::throw_bad_alloc();
    s.check_available(size);
    uint8_t block[4096];
    while (size) {
        const size_t n = size < sizeof block ? size_t(size) : sizeof block;
        s.read_exact(block, n);
        out.append(block, n);
        size -= n;
    }
}

void copy_box(byte_stream& s, uint32_t type, uint64_t size, box_buffer& out) {
    box_buffer payload;
    copy_payload(s, size, payload);
    write_box(out, type, payload.data(), payload.size());
}

void append_box(box_buffer& out, uint32_t type, const box_buffer& payload) {
    write_box(out, type, payload.data(), payload.size());
}

// Walks a container's payload, handing each child to f(stream, type, size).
template <class F>
void each_child(byte_stream& s, uint64_t size, F f) {
    uint64_t consumed = 0;
    while (consumed < size) {
        const box_header h = read_child_header(s, size - consumed);
        s.check_available(h.payload_size);
        atom_stream child(s, h.payload_size);
        f(child, h.type, h.payload_size);
        child.finish();
        consumed += h.header_size + h.payload_size;
    }
}

void rebuild_stsd(byte_stream& s, uint64_t size, box_buffer& out) {
    box_buffer payload;
    if (size < 8) throw exception("invalid stsd atom");
    copy_payload(s, 8, payload);
    each_child(s, size - 8, [&](byte_stream& c, uint32_t type, uint64_t n) { copy_box(c, type, n, payload); });
    append_box(out, fourcc("stsd"), payload);
}

uint64_t be_at(const uint8_t* p, unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

void put_be_at(uint8_t* p, unsigned bytes, uint64_t v) {
    for (unsigned i = bytes; i-- > 0; v >>= 8) p[i] = uint8_t(v);
}

// An offset of the file moved to where the copy holds it (the offset field `bytes` wide at p).
void move_offset_at(uint8_t* p, unsigned bytes, const offset_shift& shift) {
    const uint64_t moved = shift.apply(be_at(p, bytes));
    if (bytes == 4 && moved > UINT32_MAX) throw exception_write_refused("the media data would move past 4 GiB");
    put_be_at(p, bytes, moved);
}

// "stco" or "co64" with every chunk offset moved.
void copy_chunk_offsets(byte_stream& s, uint32_t type, uint64_t size, const offset_shift& shift, box_buffer& out) {
    if (size >= 0x80000000u) kpl::throw_bad_alloc();
    s.check_available(size);
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    if (size) s.read_exact(payload.data(), payload.size());
    const unsigned width = type == fourcc("co64") ? 8 : 4;
    if (payload.size() < 8) throw exception_write_refused("a chunk offset table is damaged");
    const uint64_t count = be_at(&payload[4], 4);
    if (count > (payload.size() - 8) / width) throw exception_write_refused("a chunk offset table is damaged");
    for (uint64_t i = 0; i < count; ++i) move_offset_at(&payload[8 + size_t(i) * width], width, shift);
    write_box(out, type, payload.data(), payload.size());
}

// Where the chapter text track's samples go: `text` for the track being rebuilt, at `offset`.
struct text_place {
    const chapter_text* text = nullptr;
    uint64_t offset = 0;
};

void rebuild_stbl(byte_stream& s, uint64_t size, box_buffer& out, const offset_shift* shift, text_place text) {
    box_buffer payload;
    bool ctts_seen = false;
    each_child(s, size, [&](byte_stream& c, uint32_t type, uint64_t n) {
        if (text.text && is_chapter_table(type)) {
            c.skip_exact(n);  // written anew below
        } else if (type == fourcc("stsd")) {
            rebuild_stsd(c, n, payload);
        } else if (shift && (type == fourcc("stco") || type == fourcc("co64"))) {
            copy_chunk_offsets(c, type, n, *shift, payload);
        } else if (type == fourcc("ctts")) {
            if (ctts_seen) return;  // a second one is dropped
            ctts_seen = true;
            copy_box(c, type, n, payload);
        } else {
            copy_box(c, type, n, payload);
        }
    });
    if (text.text) write_chapter_tables(*text.text, text.offset, payload);
    append_box(out, fourcc("stbl"), payload);
}

// Containers nested deeper than any real file are copied as they are instead of rebuilt.
void rebuild_container(byte_stream& s, uint32_t type, uint64_t size, box_buffer& out, unsigned depth,
                       const offset_shift* shift, text_place text) {
    box_buffer payload;
    each_child(s, size, [&](byte_stream& c, uint32_t t, uint64_t n) {
        if ((t == fourcc("mdia") || t == fourcc("minf")) && depth < max_box_depth) {
            rebuild_container(c, t, n, payload, depth + 1, shift, text);
        } else if (t == fourcc("stbl")) {
            rebuild_stbl(c, n, payload, shift, text);
        } else {
            // Boxes nested deeper than any real file are copied as they are: offsets inside them cannot move.
            if ((shift || text.text) && (t == fourcc("mdia") || t == fourcc("minf"))) {
                throw exception_write_refused("a track's boxes are nested too deep to move");
            }
            copy_box(c, t, n, payload);
        }
    });
    append_box(out, type, payload);
}

// A trailing ID3v1 block: 128 bytes from "TAG" where the file's boxes end.
bool id3v1_block_at(file_backed_stream& file, uint64_t position, uint64_t file_size) {
    if (file_size - position != 128) return false;
    uint8_t head[3];
    file.seek(position);
    return file.read(head, 3) == 3 && head[0] == 'T' && head[1] == 'A' && head[2] == 'G';
}

// The most bytes after the boxes taken for an unfinished movie box (kept in memory for an undo).
constexpr uint64_t max_unfinished_bytes = 64u << 20;

struct top_box {
    uint64_t offset = 0, size = 0;
    uint32_t type = 0;
    uint32_t header_size = 0;
};

// The movie box a write of this writer left unfinished when it was stopped: it goes after the last box with
// a type holding a zero byte until it is complete, so the scan stops there and the file plays as before. It
// is taken over only where the media data is a box before it and every chunk of the audio tracks lies
// before it; anything else after the boxes may be data the scan could not read (media data whose header
// was damaged, say) and is never written over.
bool unfinished_box_at(file_backed_stream& file, const movie_file& model, const std::vector<top_box>& boxes,
                       uint64_t position, uint64_t file_size) {
    if (file_size - position < 8 || file_size - position > max_unfinished_bytes) return false;
    uint8_t head[8];
    file.seek(position);
    if (file.read(head, 8) != 8) return false;
    if (head[4] != 0 && head[5] != 0 && head[6] != 0 && head[7] != 0) return false;
    bool media = false;
    for (const top_box& b : boxes) media = media || b.type == fourcc("mdat");
    bool chunks = false;
    for (const track_ptr& t : model.tracks) {
        if (!is_audio_kind(t->kind)) continue;
        for (uint64_t offset : t->chunk_offsets) {
            if (offset >= position) return false;
            chunks = true;
        }
    }
    return media && chunks;
}

bool is_free(const top_box& b) { return b.type == fourcc("free") || b.type == fourcc("skip"); }

// A 4-byte field a single write changes whole on a disk of 512-byte sectors.
bool in_one_sector(uint64_t position) { return position % 512 <= 508; }

// The top-level boxes from the start to `end`, by their headers only.
std::vector<top_box> top_level_boxes(file_backed_stream& file, uint64_t end) {
    std::vector<top_box> out;
    uint64_t position = 0;
    while (position < end) {
        file.seek(position);
        box_header h;
        if (!read_box_header(file, h, false)) throw exception("invalid box/atom header");
        if (h.header_size > end - position || h.payload_size > end - position - h.header_size) {
            throw exception("invalid box/atom header");
        }
        top_box b;
        b.offset = position;
        b.size = h.header_size + h.payload_size;
        b.type = h.type;
        b.header_size = h.header_size;
        out.push_back(b);
        position += b.size;
    }
    return out;
}

void put_be32(uint8_t* p, uint64_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The changes of one edit in steps, each step's writes put on the device (flush) before the next step's
// begin. Until the new movie box is in force, each change keeps the bytes it replaced and the size before it,
// so that a failure can put the file back as it was: step by step, newest first, each step flushed before
// the one before it is undone, so that the undo passes through the same states as the edit did.
class edit_steps {
public:
    explicit edit_steps(file_backed_stream& file) : m_file(file), m_size(file.size()), m_first_size(m_size) {}

    uint64_t size() const { return m_size; }

    void write_at(uint64_t position, const void* data, size_t n) {
        entry e;
        e.step = m_step;
        e.position = position;
        e.old_size = m_size;
        const uint64_t kept_end = m_size < m_first_size ? m_size : m_first_size;
        if (m_keep && position < kept_end) {
            e.bytes.resize(size_t(kept_end - position < n ? kept_end - position : n));
            m_file.seek(position);
            m_file.read_exact(e.bytes.data(), e.bytes.size());
        }
        if (m_keep) m_entries.push_back(std::move(e));
        m_file.seek(position);
        m_file.write(data, n);
        if (position + n > m_size) m_size = position + n;
        m_changed = true;
    }

    void resize(uint64_t size) {
        entry e;
        e.step = m_step;
        e.position = size;
        e.old_size = m_size;
        const uint64_t kept_end = m_size < m_first_size ? m_size : m_first_size;
        if (m_keep && size < kept_end) {
            e.bytes.resize(size_t(kept_end - size));
            m_file.seek(size);
            m_file.read_exact(e.bytes.data(), e.bytes.size());
        }
        if (m_keep) m_entries.push_back(std::move(e));
        m_file.truncate(size);
        m_size = size;
        m_changed = true;
    }

    // Ends a step: what it wrote reaches the device before anything later.
    void step() {
        if (!m_changed) return;
        m_file.flush();
        m_changed = false;
        ++m_step;
    }

    // The new box is in force: nothing is undone from here on, and a cancel no longer stops the tidying.
    void switched() {
        m_keep = false;
        m_entries.clear();
        m_file.ignore_cancel();
    }

    // Puts back, newest first, every change kept. A change that cannot be put back is passed over; the
    // others still are (a write that failed part way may fail again, while the cut after it still works).
    void roll_back() noexcept {
        try {
            m_file.ignore_cancel();
        } catch (...) {
        }
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            try {
                if (it != m_entries.rbegin() && it->step != (it - 1)->step) m_file.flush();
            } catch (...) {
            }
            // The file has the size it had right after this change.
            try {
                if (!it->bytes.empty()) {
                    m_file.seek(it->position);
                    m_file.write(it->bytes.data(), it->bytes.size());
                }
            } catch (...) {
            }
            try {
                if (m_file.size() > it->old_size) m_file.truncate(it->old_size);
            } catch (...) {
            }
        }
        try {
            if (!m_entries.empty()) m_file.flush();
        } catch (...) {
        }
    }

private:
    struct entry {
        unsigned step = 0;
        uint64_t position = 0;
        uint64_t old_size = 0;
        std::vector<uint8_t> bytes;
    };
    file_backed_stream& m_file;
    uint64_t m_size;
    const uint64_t m_first_size;  // bytes beyond it are the edit's own: the undo cuts them off at its end
    unsigned m_step = 0;
    bool m_changed = false;
    bool m_keep = true;
    std::vector<entry> m_entries;
};

}  // namespace

namespace {

// Where the new box goes: a run of free boxes it fits (exactly, or with room for a free box after it), else
// after the last box.
struct placement {
    bool at_end = true;
    uint64_t offset = 0;
    uint64_t run_size = 0;    // the free run's bytes
    size_t run_boxes = 0;     // free boxes in the run
};

placement choose_place(const std::vector<top_box>& boxes, uint64_t box_size, uint64_t end, uint64_t limit) {
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (!is_free(boxes[i]) || boxes[i].header_size != 8) continue;
        uint64_t run = 0;
        for (size_t j = i; j < boxes.size() && is_free(boxes[j]) && boxes[j].header_size == 8; ++j) {
            if (boxes[j].offset + boxes[j].size > limit) break;
            run += boxes[j].size;
            if (run > UINT32_MAX) break;
            const bool fits = run == box_size || run >= box_size + 8;
            if (!fits) continue;
            // The run's first size field changes unless the run is one box of just the right size.
            if ((j > i || run != box_size) && !in_one_sector(boxes[i].offset)) break;
            placement p;
            p.at_end = false;
            p.offset = boxes[i].offset;
            p.run_size = run;
            p.run_boxes = j - i + 1;
            return p;
        }
    }
    placement p;
    p.offset = end;
    return p;
}

// After the switch: every other movie box becomes free, then runs of free boxes become one and free boxes
// (and whatever the scan could not read) at the end are cut off. The retired boxes are flushed first, so
// that no join can make one of them a larger movie box before the new one; the joins and the cut leave a
// file whose movie box is the new one in any order, so one flush at the end serves them.
void tidy(edit_steps& steps, file_backed_stream& file, uint64_t new_offset, uint64_t end) {
    std::vector<top_box> boxes = top_level_boxes(file, end);
    for (top_box& b : boxes) {
        if (b.type == fourcc("moov") && b.offset != new_offset) {
            steps.write_at(b.offset + 4, "free", 4);
            b.type = fourcc("free");
        }
    }
    steps.step();
    size_t keep = boxes.size();
    while (keep > 0 && is_free(boxes[keep - 1])) --keep;
    const uint64_t cut = keep == boxes.size() ? end : boxes[keep].offset;
    for (size_t i = 0; i < keep;) {
        size_t j = i;
        uint64_t run = 0;
        while (j < keep && is_free(boxes[j]) && boxes[j].header_size == 8 && run + boxes[j].size <= UINT32_MAX) {
            run += boxes[j].size;
            ++j;
        }
        if (j - i > 1 && in_one_sector(boxes[i].offset)) {
            uint8_t size[4];
            put_be32(size, run);
            steps.write_at(boxes[i].offset, size, 4);
        }
        i = j > i ? j : i + 1;
    }
    if (steps.size() > cut) steps.resize(cut);
    steps.step();
}

// The old movie box's content zeroed, once it is free space and the file no longer needs it (the switch and
// the tidying are on the device): tags the user changed or removed leave no trace in the file's bytes. Of a
// box the tidying cut off the end nothing is left to clear.
void scrub(edit_steps& steps, const std::vector<top_box>& boxes, uint64_t offset, uint64_t size) {
    uint64_t header = 8;
    for (const top_box& b : boxes) {
        if (b.offset == offset) header = b.header_size;
    }
    const uint64_t end = offset + size < steps.size() ? offset + size : steps.size();
    static const uint8_t zeros[65536] = {};
    for (uint64_t at = offset + header; at < end;) {
        const size_t n = end - at < sizeof zeros ? size_t(end - at) : sizeof zeros;
        steps.write_at(at, zeros, n);
        at += n;
    }
    steps.step();
}

}  // namespace

namespace {

// The top-level boxes of a file a write may change: bytes after the last box the scan read are boxes it could
// not read (a size 0, a damaged header) and would be overwritten or cut away, so such a file is not written. A
// trailing ID3v1 block and the unfinished box of a write that was stopped are the exceptions; they go with the
// write (`id3v1` tells of the first).
std::vector<top_box> writable_boxes(const movie_file& model, file_backed_stream& file, bool& id3v1) {
    const uint64_t old_size = file.size();
    if (old_size == unknown_size) throw exception_write_refused("the file's size is not known");
    if (old_size < model.data_end) throw exception_write_refused("the file ends inside its last box");
    std::vector<top_box> boxes = top_level_boxes(file, model.data_end);
    id3v1 = old_size > model.data_end && id3v1_block_at(file, model.data_end, old_size);
    if (old_size > model.data_end && !id3v1 && !unfinished_box_at(file, model, boxes, model.data_end, old_size)) {
        throw exception_write_refused("the file holds data after byte " + std::to_string(model.data_end) +
                                      " that cannot be read as boxes; writing could lose it");
    }
    // A chunk past the end (a download cut before its media data): the new movie box would go where the
    // chunk should be, and readers would play the box's bytes as audio.
    for (const track_ptr& t : model.tracks) {
        for (uint64_t offset : t->chunk_offsets) {
            if (offset >= old_size) {
                throw exception_write_refused("the file's media data is missing: a chunk starts at byte " +
                                              std::to_string(offset) + ", past its end");
            }
        }
    }
    return boxes;
}

// Where the first movie fragment ("moof") begins; none: all ones. Every reader needs the movie box before it.
uint64_t first_fragment(const std::vector<top_box>& boxes) {
    for (const top_box& b : boxes) {
        if (b.type == fourcc("moof")) return b.offset;
    }
    return ~uint64_t(0);
}

// The new movie box from the old one (read from `file`) and the staged user data; with `shift`, every chunk
// offset moved by it; with an active `text`, the chapter text track's samples at text_offset.
box_buffer build_movie(movie_file& model, file_backed_stream& file, const offset_shift* shift, const chapter_text& text,
                       uint64_t text_offset) {
    file.seek(model.moov_offset + 8);
    if (model.moov_size < 8) throw exception("invalid box/atom header");
    atom_stream old_movie(file, model.moov_size - 8);
    box_buffer movie, udta;
    size_t trak_index = 0;
    each_child(old_movie, model.moov_size - 8, [&](byte_stream& c, uint32_t type, uint64_t n) {
        if (type == fourcc("udta")) {
            each_child(c, n, [&](byte_stream& u, uint32_t t, uint64_t m) {
                if (t == fourcc("meta") || t == fourcc("chpl") || t == fourcc("tags") || t == fourcc("indx")) return;
                copy_box(u, t, m, udta);
            });
        } else if (type == fourcc("trak")) {
            text_place place;
            if (text.active && trak_index == text.trak_index) place = text_place{&text, text_offset};
            ++trak_index;
            rebuild_container(c, type, n, movie, 0, shift, place);
        } else {
            copy_box(c, type, n, movie);
        }
    });

    if (model.ud.has_ilst) {
        box_buffer meta;
        write_meta_box(model.ud, meta);
        append_box(udta, fourcc("meta"), meta);
    }
    if (chpl_wanted(model.chapters, model.ud)) {
        box_buffer chpl;
        write_chpl(model.ud.chpl_chapters, chpl);
        append_box(udta, fourcc("chpl"), chpl);
    }
    if (!model.ud.index_map.empty()) {
        box_buffer indx;
        write_index_map(model.ud.index_map, indx);
        append_box(udta, fourcc("indx"), indx);
    }
    if (model.ud.has_tags) {
        box_buffer tags;
        write_tags_box(model.ud, tags);
        append_box(udta, fourcc("tags"), tags);
    }
    append_box(movie, fourcc("udta"), udta);
    box_buffer whole;
    append_box(whole, fourcc("moov"), movie);
    return whole;
}

// The bytes after the movie box: the chapter text track's samples in a media data box of their own.
uint64_t text_box_size(const chapter_text& text) { return text.active ? 8 + text.media.size() : 0; }

void append_text_box(box_buffer& out, const chapter_text& text) {
    if (text.active) write_box(out, fourcc("mdat"), text.media.data(), text.media.size());
}

// The chapter list's names are now in the text track too.
void names_written(movie_file& model) {
    for (chpl_chapter& c : model.ud.chpl_chapters) c.renamed = false;
}

}  // namespace

void write_movie(movie_file& model, file_backed_stream& file, uint32_t mode) {
    bool id3v1 = false;
    const std::vector<top_box> boxes = writable_boxes(model, file, id3v1);
    model.prepare_user_data(mode);
    const chapter_text text = plan_chapter_text(model, file);
    // The movie box, and behind it the chapter text's samples when a chapter was renamed; where they go
    // decides the samples' offset, which takes the same bytes wherever it is.
    const uint64_t moov_size = build_movie(model, file, nullptr, text, 0).size();
    const uint64_t n = moov_size + text_box_size(text);

    // The live movie box is never written over. The new one goes where no live box is, first as a box
    // the scan passes over, and is switched in with one 4-byte write of a type; every step is flushed
    // before the next, so at every instant, and after a power cut that lost any of a step's writes or tore
    // one at a sector boundary, the file opens with the old tags or the new ones. Of two movie boxes the
    // first counts; a type torn between "free" and "moov" (or with a zero byte) is no movie box.
    //   In a free run: the run becomes one free box (its first size field), the new box's body and a free
    //   box for the rest are written inside it, its size becomes the new box's (the rest appears), then its
    //   type becomes "moov".
    //   After the last box: the file is sized to hold it and the box is written with a zero type (the scan
    //   stops there), then the type becomes "moov". A trailing ID3v1 block first has its bytes 4-7 zeroed
    //   in a step of their own, so that no part of the box's header landing over it reads as a header.
    // Then the old box's type becomes "free"; whichever of the two type writes made the first movie box
    // the new one was the switch. Until then a failure puts every byte back; after it the file holds the
    // new tags, and a failure of the tidying (other movie boxes retired, free runs joined, free boxes at
    // the end cut off) leaves it as it stands.
    // A fragmented file takes its new box only in a free run before its first fragment.
    const uint64_t fragments = first_fragment(boxes);
    const placement place = choose_place(boxes, n, model.data_end, fragments);
    if (place.at_end && fragments != ~uint64_t(0)) throw exception_no_room_before_fragments();
    box_buffer whole = build_movie(model, file, nullptr, text, place.offset + moov_size + 8);
    if (whole.size() != moov_size) throw exception("invalid box/atom header");
    append_text_box(whole, text);
    const uint64_t old_offset = model.moov_offset;
    edit_steps steps(file);
    bool in_force = false;
    try {
        if (place.at_end) {
            if (id3v1) {
                // "TAG" stays, so the scan stops there whatever part of a later write lands over it.
                steps.write_at(place.offset + 4, "\0\0\0\0", 4);
                steps.step();
            }
            // Sized first, in a step of its own: a header torn at a sector boundary then never leaves a file
            // ending in a few bytes that no later write would take for its own.
            if (steps.size() != place.offset + n) {
                steps.resize(place.offset + n);
                steps.step();
            }
            uint8_t head[8] = {};
            put_be32(head, moov_size);
            steps.write_at(place.offset, head, 8);
            steps.write_at(place.offset + 8, whole.data() + 8, size_t(n - 8));
            steps.step();
        } else {
            uint8_t size[4];
            if (place.run_boxes > 1) {
                put_be32(size, place.run_size);
                steps.write_at(place.offset, size, 4);
                steps.step();
            }
            steps.write_at(place.offset + 8, whole.data() + 8, size_t(n - 8));
            if (place.run_size > n) {
                uint8_t rest[8];
                put_be32(rest, place.run_size - n);
                std::memcpy(rest + 4, "free", 4);
                steps.write_at(place.offset + n, rest, 8);
            }
            steps.step();
            if (place.run_size != moov_size) {
                put_be32(size, moov_size);
                steps.write_at(place.offset, size, 4);
                steps.step();
            }
        }
        steps.write_at(place.offset + 4, "moov", 4);
        steps.step();
        if (place.offset < old_offset) {
            steps.switched();
            in_force = true;
        }
        steps.write_at(old_offset + 4, "free", 4);
        steps.step();
        if (!in_force) {
            steps.switched();
            in_force = true;
        }
    } catch (...) {
        if (!in_force) {
            steps.roll_back();
            throw;
        }
    }
    const uint64_t retired_size = model.moov_size;
    model.moov_offset = place.offset;
    model.moov_size = moov_size;
    names_written(model);
    const uint64_t end = place.at_end ? place.offset + n : model.data_end;
    try {
        tidy(steps, file, place.offset, end);
        scrub(steps, boxes, old_offset, retired_size);
    } catch (...) {
    }
    model.data_end = steps.size() < end ? steps.size() : end;
    file.seek(model.moov_offset + n);
}

namespace {

// The boxes of a buffer, each handed to f(type, payload, payload size); false when one cannot be read.
template <class F>
bool each_buffer_box(uint8_t* p, size_t n, F f) {
    size_t at = 0;
    while (at < n) {
        if (n - at < 8) return false;
        uint64_t size = be_at(p + at, 4);
        size_t header = 8;
        if (size == 1) {
            if (n - at < 16) return false;
            size = be_at(p + at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = n - at;
        }
        if (size < header || size > n - at) return false;
        uint32_t type;
        std::memcpy(&type, p + at + 4, 4);
        if (!f(type, p + at + header, size_t(size - header))) return false;
        at += size_t(size);
    }
    return true;
}

// A movie fragment's base data offsets ("tfhd" with flag 0x1) moved; the rest of it is relative to them or
// to the fragment itself.
bool move_fragment_offsets(uint8_t* p, size_t n, const offset_shift& shift) {
    return each_buffer_box(p, n, [&](uint32_t type, uint8_t* body, size_t size) {
        if (type != fourcc("traf")) return true;
        return each_buffer_box(body, size, [&](uint32_t t, uint8_t* b, size_t m) {
            if (t != fourcc("tfhd")) return true;
            if (m < 8) return false;
            if (be_at(b, 4) & 1) {
                if (m < 16) return false;
                move_offset_at(b + 8, 8, shift);
            }
            return true;
        });
    });
}

// The fragment random access box: the fragments' offsets in its "tfra" tables moved.
bool move_random_access_offsets(uint8_t* p, size_t n, const offset_shift& shift) {
    return each_buffer_box(p, n, [&](uint32_t type, uint8_t* b, size_t m) {
        if (type != fourcc("tfra")) return true;
        if (m < 16) return false;
        const unsigned width = b[0] == 1 ? 8 : 4;
        const uint32_t sizes = uint32_t(be_at(b + 8, 4));
        const size_t entry = 2 * width + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
        const uint64_t count = be_at(b + 12, 4);
        if (count > (m - 16) / entry) return false;
        for (uint64_t i = 0; i < count; ++i) move_offset_at(b + 16 + size_t(i) * entry + width, width, shift);
        return true;
    });
}

void copy_range(file_backed_stream& from, uint64_t offset, uint64_t size, file_backed_stream& to) {
    from.seek(offset);
    std::vector<uint8_t> block(size_t(size < (1u << 20) ? size : (1u << 20)));
    while (size) {
        const size_t n = size < block.size() ? size_t(size) : block.size();
        from.read_exact(block.data(), n);
        to.write(block.data(), n);
        size -= n;
    }
}

// The most a fragment or random access box may hold to have its offsets moved (they are read whole).
constexpr uint64_t max_moved_box = 64u << 20;

}  // namespace

void copy_with_movie(movie_file& model, file_backed_stream& source, file_backed_stream& out, uint32_t mode) {
    bool id3v1 = false;
    const std::vector<top_box> boxes = writable_boxes(model, source, id3v1);
    // The new box goes where the old one was or, when that is after a fragment, before the first fragment.
    const uint64_t fragments = first_fragment(boxes);
    const bool in_old_place = model.moov_offset < fragments;
    const uint64_t at = in_old_place ? model.moov_offset : fragments;
    for (const top_box& b : boxes) {
        // A segment index gives the distance from itself to the fragments: one before them would have to
        // change.
        if (b.type == fourcc("sidx") && b.offset < at) throw exception_write_refused("a segment index precedes the movie box");
    }
    model.prepare_user_data(mode);
    const chapter_text text = plan_chapter_text(model, source);
    const uint64_t moov_size = build_movie(model, source, nullptr, text, 0).size();
    const uint64_t n = moov_size + text_box_size(text);
    // Free space after the box, so that the next edits fit before the fragments and are made in place.
    const uint64_t padding = (n <= (1u << 20) ? n : 0) + 1024;
    const uint64_t removed = in_old_place ? model.moov_size : 0;
    offset_shift shift;
    shift.from = at + removed;
    shift.delta = int64_t(n + padding) - int64_t(removed);
    box_buffer whole = build_movie(model, source, &shift, text, at + moov_size + 8);
    if (whole.size() != moov_size) throw exception("invalid box/atom header");
    append_text_box(whole, text);

    out.seek(0);
    copy_range(source, 0, at, out);
    out.write(whole.data(), whole.size());
    {
        box_buffer free_box;
        write_box_header(free_box, uint32_t(padding), fourcc("free"));
        out.write(free_box.data(), free_box.size());
        const std::vector<uint8_t> zeros(size_t(padding - 8));
        out.write(zeros.data(), zeros.size());
    }
    for (const top_box& b : boxes) {
        if (b.offset < shift.from) continue;
        if (b.offset == model.moov_offset) {
            // The old movie box after a fragment: free space of its size.
            box_buffer head;
            write_box_header(head, b.header_size == 8 ? uint32_t(b.size) : 1, fourcc("free"));
            out.write(head.data(), head.size());
            std::vector<uint8_t> rest(size_t(b.size - head.size()));
            if (b.header_size != 8) put_be_at(rest.data(), 8, b.size);
            out.write(rest.data(), rest.size());
            continue;
        }
        if (b.type != fourcc("moof") && b.type != fourcc("mfra")) {
            copy_range(source, b.offset, b.size, out);
            continue;
        }
        if (b.size > max_moved_box) throw exception_write_refused("a movie fragment is too large to move");
        std::vector<uint8_t> data(size_t(b.size));
        source.seek(b.offset);
        source.read_exact(data.data(), data.size());
        uint8_t* body = data.data() + b.header_size;
        const size_t body_size = data.size() - b.header_size;
        const bool moved = b.type == fourcc("moof") ? move_fragment_offsets(body, body_size, shift)
                                                    : move_random_access_offsets(body, body_size, shift);
        if (!moved) throw exception_write_refused("a movie fragment is damaged");
        out.write(data.data(), data.size());
    }
    out.flush();
    model.moov_offset = at;
    model.moov_size = moov_size;
    names_written(model);
    model.data_end = out.position();
    for (const track_ptr& t : model.tracks) {
        for (uint64_t& offset : t->chunk_offsets) offset = shift.apply(offset);
    }
}

}  // namespace atomkit
