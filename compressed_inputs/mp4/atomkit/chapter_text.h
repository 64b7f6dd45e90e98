#pragma once
// The chapter text track: the track another track names in its "tref"/"chap" box, whose samples (a 2-byte
// length, the name, then boxes such as "encd") hold the chapters' names. Readers that know it show those
// names over the chapter list ("chpl"), so a chapter renamed in the list is renamed there too.
//
//     atomkit::chapter_text text = atomkit::plan_chapter_text(model, file);
//     text.active;             // a chapter of the list renamed (chpl_chapter::renamed), and the file has the track
//     text.media;              // every sample anew, one after another: the payload of a media data box of its own
//     atomkit::write_chapter_tables(text, offset, stbl);   // "stsc", "stsz", "stco" for those samples at offset
//
// The renamed samples get the list's name (cut as the list cuts it) and keep what followed the old text; the
// others are copied as they are. The new samples go into a media data box written with the new movie box, one
// chunk; the old ones stay, unread. A track that does not match the list (another count of samples, a sample
// past the end of the file or shorter than its text, several sample descriptions, two such tracks) is refused
// with exception_write_refused before anything is written.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compressed_inputs/mp4/atomkit/byte_stream.h"

namespace atomkit {

class box_buffer;
class movie_file;

struct chapter_text {
    bool active = false;
    size_t trak_index = 0;  // among the movie box's "trak" children
    uint32_t description_index = 1;
    bool wide = false;  // "co64" rather than "stco"
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> media;
};

chapter_text plan_chapter_text(const movie_file& model, file_backed_stream& file);
// Whether a box of the track's sample table is one that write_chapter_tables writes anew.
bool is_chapter_table(uint32_t type);
void write_chapter_tables(const chapter_text& text, uint64_t offset, box_buffer& out);

}  // namespace atomkit
