// The retag writer's reading of the file: its top-level boxes, and whether a write may change them.

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "compressed_inputs/mp4/atomkit/retag_parts.h"

namespace atomkit {
namespace retag {

namespace {

// A trailing ID3v1 block: 128 bytes from "TAG" where the file's boxes end.
bool id3v1_block_at(file_backed_stream& file, uint64_t position, uint64_t file_size) {
    if (file_size - position != 128) return false;
    uint8_t head[3];
    file.seek(position);
    return file.read(head, 3) == 3 && head[0] == 'T' && head[1] == 'A' && head[2] == 'G';
}

// The most bytes after the boxes taken for an unfinished movie box (kept in memory for an undo).
constexpr uint64_t max_unfinished_bytes = 64u << 20;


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

}  // namespace

bool is_free(const top_box& b) { return b.type == fourcc("free") || b.type == fourcc("skip"); }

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

}  // namespace retag
}  // namespace atomkit
