// The retag writer's new movie box: the old one's children copied where they stand, the user data's tag boxes
// edited, and for a copy every chunk offset moved.

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/atom_stream.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/chapter_text.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "foundation/kpl/exceptions.h"
#include "compressed_inputs/mp4/atomkit/retag_parts.h"

namespace atomkit {
namespace retag {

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


namespace {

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

// The first "meta" of the user data with its item list edited; its other children (the handler, a key list)
// stay as stored, its padding goes (the new movie box is no larger than it needs to be). A box whose content
// does not read as boxes is written anew.
void rebuild_meta(byte_stream& s, uint64_t size, const user_data& ud, box_buffer& out) {
    box_buffer stored;
    copy_payload(s, size, stored);
    box_buffer payload;
    bool edited = false;
    try {
        if (stored.size() >= 4) {
            box_buffer kept;
            kept.append(stored.data(), 4);
            memory_atom_stream m(stored.data() + 4, stored.size() - 4);
            bool ilst = false;
            each_child(m, stored.size() - 4, [&](byte_stream& c, uint32_t t, uint64_t n) {
                if (t == fourcc("ilst") && !ilst) {
                    ilst = true;
                    c.skip_exact(n);
                    box_buffer items;
                    write_ilst_items(ud, items);
                    append_box(kept, t, items);
                } else if (t == fourcc("free") || t == fourcc("skip")) {
                    c.skip_exact(n);  // padding for an edit in place, which this one is not
                } else {
                    copy_box(c, t, n, kept);
                }
            });
            if (!ilst) {
                box_buffer items;
                write_ilst_items(ud, items);
                append_box(kept, fourcc("ilst"), items);
            }
            payload = std::move(kept);
            edited = true;
        }
    } catch (const exception&) {
    }
    if (!edited) write_meta_box(ud, payload);
    append_box(out, fourcc("meta"), payload);
}

struct udta_boxes;
void finish_udta(const movie_file& model, udta_boxes& done, box_buffer& payload);

// Which of the user data's tag boxes a "udta" rebuild has put (each where the first stored one stood).
struct udta_boxes {
    bool meta = false, chpl = false, tags = false, indx = false;
};

void write_chpl_box(const movie_file& model, box_buffer& out) {
    if (!chpl_wanted(model.chapters, model.ud)) return;
    box_buffer chpl;
    write_chpl(model.ud.chpl_chapters, chpl);
    append_box(out, fourcc("chpl"), chpl);
}

void write_indx_box(const movie_file& model, box_buffer& out) {
    if (model.ud.index_map.empty()) return;
    box_buffer indx;
    write_index_map(model.ud.index_map, indx);
    append_box(out, fourcc("indx"), indx);
}

void write_tags_box_of(const movie_file& model, box_buffer& out) {
    if (!model.ud.has_tags) return;
    box_buffer tags;
    write_tags_box(model.ud, tags);
    append_box(out, fourcc("tags"), tags);
}

// A "udta" with its tag boxes rebuilt where they stand and every other child copied. `done` tells which were
// put already (a later "udta": its own "meta" is no one's items and is copied; a stale chapter list, index
// map or tags box goes). What the first one lacks comes after its children.
void rebuild_udta(byte_stream& s, uint64_t size, const movie_file& model, udta_boxes& done, box_buffer& out) {
    const user_data& ud = model.ud;
    box_buffer payload;
    each_child(s, size, [&](byte_stream& u, uint32_t t, uint64_t m) {
        if (t == fourcc("meta")) {
            if (done.meta) return copy_box(u, t, m, payload);
            done.meta = true;
            if (ud.has_ilst) rebuild_meta(u, m, ud, payload);
        } else if (t == fourcc("chpl")) {
            if (!done.chpl) write_chpl_box(model, payload);
            done.chpl = true;
        } else if (t == fourcc("tags")) {
            if (!done.tags) write_tags_box_of(model, payload);
            done.tags = true;
        } else if (t == fourcc("indx")) {
            if (!done.indx) write_indx_box(model, payload);
            done.indx = true;
        } else {
            copy_box(u, t, m, payload);
        }
    });
    finish_udta(model, done, payload);
    append_box(out, fourcc("udta"), payload);
}

// The tag boxes no stored one made room for, after the user data's other children.
void finish_udta(const movie_file& model, udta_boxes& done, box_buffer& payload) {
    if (!done.meta && model.ud.has_ilst) {
        box_buffer meta;
        write_meta_box(model.ud, meta);
        append_box(payload, fourcc("meta"), meta);
    }
    if (!done.chpl) write_chpl_box(model, payload);
    if (!done.indx) write_indx_box(model, payload);
    if (!done.tags) write_tags_box_of(model, payload);
    done.meta = done.chpl = done.tags = done.indx = true;
}

}  // namespace

// The new movie box from the old one (read from `file`) and the staged user data, every child where it stood
// (the user data among the tracks as stored: some readers look for it only there); with `shift`, every chunk
// offset moved by it; with an active `text`, the chapter text track's samples at text_offset.
box_buffer build_movie(movie_file& model, file_backed_stream& file, const offset_shift* shift, const chapter_text& text,
                       uint64_t text_offset) {
    file.seek(model.moov_offset + 8);
    if (model.moov_size < 8) throw exception("invalid box/atom header");
    atom_stream old_movie(file, model.moov_size - 8);
    box_buffer movie;
    size_t trak_index = 0;
    udta_boxes done;
    bool udta_seen = false;
    each_child(old_movie, model.moov_size - 8, [&](byte_stream& c, uint32_t type, uint64_t n) {
        if (type == fourcc("udta")) {
            rebuild_udta(c, n, model, done, movie);
            udta_seen = true;
        } else if (type == fourcc("trak")) {
            text_place place;
            if (text.active && trak_index == text.trak_index) place = text_place{&text, text_offset};
            ++trak_index;
            rebuild_container(c, type, n, movie, 0, shift, place);
        } else {
            copy_box(c, type, n, movie);
        }
    });
    if (!udta_seen) {
        box_buffer udta;
        finish_udta(model, done, udta);
        append_box(movie, fourcc("udta"), udta);
    }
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

}  // namespace retag
}  // namespace atomkit
