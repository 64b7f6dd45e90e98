#pragma once
// The movie's user data ("udta"): the iTunes-style item list ("meta"/"hdlr"/"ilst"), the "chpl" chapter list,
// the "indx" index map of cue points and the "tags" box of field sets, per-chapter segments and pictures.
// Readers fill a user_data; writers append a box's payload to a box_buffer.
//
//     atomkit::user_data ud;
//     atomkit::read_user_data(stream, udta_payload_size, atomkit::parse_for_playback, ud);
//     // an "ilst" holding "\xA9nam" "Song" and "trkn" 3 of 12:
//     //   ud.has_ilst, ud.ilst_fields: title {Song}, track {3}, totaltracks {12}
//     atomkit::box_buffer out;
//     atomkit::write_ilst_items(ud, out);   // "trkn" (box size 32) first, then "\xA9nam"
//
// An item with several "data" boxes has all of them as values, and a field of several values is written as
// one item with a "data" box each. The numbers and the genre of "trkn", "disk", "tmpo" and "gnre" hold one
// value: their further "data" boxes are kept as they are, and so are the pictures of "covr" after the first,
// which is the cover.
//
// Errors inside "meta" or "tags" drop that block only (has_ilst or has_tags false, its content empty), except
// that an error inside "meta" reaches the caller when raw items are read (for a rewrite, which must not
// drop the items);
// errors in "chpl" ("invalid chapter count") and "indx" ("invalid index map") are atomkit exceptions that
// reach the caller. Writers cap what does not fit: texts cut to 255 bytes or 0xFFFFF bytes end on a UTF-8
// character boundary.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/byte_stream.h"
#include "compressed_inputs/mp4/atomkit/field_set.h"

namespace atomkit {

class box_buffer;

struct raw_item {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};
// An "ilst" item as the file holds it, read for a rewrite: its bytes, and the fields it carries ("trkn": track
// and totaltracks; an unknown item none). A rewrite copies it as it is unless one of its fields changed.
struct stored_item {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
    field_set fields;
    std::string freeform_name;  // a freeform item's name as stored, its letter case kept
};
struct chpl_chapter {
    uint64_t start = 0;
    std::string title;
    bool renamed = false;  // given a new name since the last write: the chapter text track takes it too
};
struct index_entry {
    uint64_t pregap = 0;
    std::vector<uint64_t> points;
};
struct tag_segment {
    uint32_t chapter = 0;
    field_set fields;
};

// The mean of each freeform ("----") item whose mean is not "com.apple.iTunes", by the field it is read as.
using freeform_mean_map = std::map<std::string, std::string, field_name_less>;

struct user_data {
    bool has_ilst = false;
    field_set ilst_fields;
    picture_ptr cover;
    // The "data" boxes (payloads) of the pictures in "covr" after the first, written back unchanged.
    std::vector<std::vector<uint8_t>> more_covers;
    // The "data" boxes (payloads) of a "trkn", "disk", "tmpo" or "gnre" item after the one read as its value, by
    // item type (read with raw items only); written back unchanged behind the value when the item is written.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> more_values;
    std::vector<raw_item> raw_items;
    // Read with raw items: every "ilst" item in the file's order, and the fields and cover they gave. A rewrite
    // edits this list (ilst_edit.cpp): it compares ilst_fields and cover with what was read and writes anew only
    // the items that carry a field that changed.
    bool items_stored = false;
    std::vector<stored_item> stored_items;
    field_set stored_fields;
    picture_ptr stored_cover;
    // Read with raw items; a freeform item written for a field named here takes that mean again.
    freeform_mean_map freeform_means;
    std::vector<chpl_chapter> chpl_chapters;
    std::vector<index_entry> index_map;
    bool has_tags = false;
    field_set tags_fields;
    std::vector<picture_ptr> tags_pictures;
    std::vector<tag_segment> tag_segments;

    bool meta_read = false;  // the first "meta" wins
    bool tags_read = false;  // a second "tags" box drops both
};

// The 148 genre names; "gnre" value v stands for genre_name(v - 1). Only the first 80 are written as "gnre".
constexpr uint32_t genre_count = 148;
const char* genre_name(uint32_t index);
// The field of an "ilst" item type of the 18-row table ("\xA9nam" -> "title"), null for other types.
const char* ilst_field_of_type(uint32_t type);
// The item type of a field name of that table (any case), 0 for other names.
uint32_t ilst_type_of_field(const std::string& name);

// The "udta" payload of `size` bytes next on the stream.
void read_user_data(byte_stream& s, uint64_t size, uint32_t flags, user_data& ud);
// The "meta" box of "udta" (the first one only, with flag 0x02 or 0x08).
void read_meta(byte_stream& s, uint64_t size, uint32_t flags, user_data& ud);
// One "ilst" item of `type` whose payload is next on the stream; false when not recognised. With `more`, the
// "data" payloads of a "trkn", "disk", "tmpo" or "gnre" item after its value are appended to it; with `means`,
// a freeform item's mean other than "com.apple.iTunes" is noted there.
bool parse_ilst_item(byte_stream& s, uint64_t size, uint32_t type, field_set& fields,
                     std::vector<std::vector<uint8_t>>* more = nullptr, freeform_mean_map* means = nullptr);
void read_chpl(byte_stream& s, uint64_t size, user_data& ud);
void read_index_map(byte_stream& s, user_data& ud);
void read_tags_box(byte_stream& s, uint64_t size, uint32_t flags, user_data& ud);
// The field records of a "meta" inside the "tags" box.
void read_tags_fields(byte_stream& s, uint64_t size, field_set& out);

// Payload writers. write_chpl writes the chapter list ("chpl") it is given: the list as read, starts and
// names, except the name of a chapter whose title was edited, which the MP4 input puts there when it stages the
// new title. The list is the file's chapter layout, which other readers show; a chapter's title of its own
// lives in the "tags" box, and a file-level title, read over the names, in "ilst".
struct chapter_entry {
    field_set fields;
    int64_t start = 0;
    // The "title" of `fields` is the chapter's name in the chapter list, shown for want of a title of its own.
    bool title_from_list = false;
};
// The items of the list: with items_stored, the stored items edited (edit_ilst_items), else every field's item,
// the cover and the unrecognised items.
void write_ilst_items(const user_data& ud, box_buffer& out);
// The stored items in their order, each copied as it is unless it carries a field (of ilst_fields against
// stored_fields) or the cover that changed; those are written anew where the first of them stood, a freeform
// item with its stored name and mean, and fields the file had no item for after the last item.
//     stored: "trkn" 3/12, "\xA9nam" Old, "----" iTunes:Encoding Params (binary, type 0)
//     ilst_fields: title New, track 3, totaltracks 12, Encoding Params as read
//     written: "trkn" as stored, "\xA9nam" New, "----" as stored
void edit_ilst_items(const user_data& ud, box_buffer& out);
// The items of `fields` only (numbers, genre, tempo and flags as typed items, the rest as text or freeform).
void write_field_items(const field_set& fields, const user_data& ud, box_buffer& out);
// A freeform item ("----") for each field of `fields`, under its name as spelt there.
void write_freeform_items(const field_set& fields, const user_data& ud, box_buffer& out);
// The "covr" item of the cover and the pictures after it, none when there are none.
void write_cover_item(const user_data& ud, box_buffer& out);
void write_meta_box(const user_data& ud, box_buffer& out);
void write_chpl(const std::vector<chpl_chapter>& chapters, box_buffer& out);
void write_index_map(const std::vector<index_entry>& map, box_buffer& out);
void write_tags_fields(const field_set& fields, box_buffer& out);
void write_tags_box(const user_data& ud, box_buffer& out);

// Whether a write puts a "chpl" box: only where the file has a chapter list ("chpl" read into ud). A file
// without one keeps none, whatever its one song's start (a gapless delay puts that after tick 0).
bool chpl_wanted(const std::vector<chapter_entry>& chapters, const user_data& ud);

}  // namespace atomkit
