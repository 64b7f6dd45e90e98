// The retag writer: the new movie box written in place, or the file copied with it (retag_parts.h).

#include "compressed_inputs/mp4/atomkit/retag_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/chapter_text.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "compressed_inputs/mp4/atomkit/retag_parts.h"

namespace atomkit {

void write_movie(movie_file& model, file_backed_stream& file, uint32_t mode) {
    using namespace retag;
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

namespace retag {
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
}  // namespace retag

void copy_with_movie(movie_file& model, file_backed_stream& source, file_backed_stream& out, uint32_t mode) {
    using namespace retag;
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
