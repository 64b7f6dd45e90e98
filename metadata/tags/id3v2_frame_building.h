#pragma once
// The serialising side of the ID3v2 mapping: new frames for fields of a working map, in the tag's version
// (2.3 UTF-16 with byte-order marks and " / " between values, 2.4 UTF-8 and one string per value). Each
// builder appends its frame to the tag and removes the fields it has written from the working map, so what
// is left at the end goes to user frames (TXXX, COMM, WXXX).
//
//     id3v2_field_map work;  work.add("title", "New");  work.add("tracknumber", "3");  work.add("totaltracks", "9");
//     id3v2_frames::frame_builder b(t, work);
//     b.single("TIT2", "title");                         // t.frames += TIT2 "New"
//     b.number("TRCK", "tracknumber", "totaltracks");     // t.frames += TRCK "3/9"; work is empty now

#include <cstdint>
#include <string>

#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3v2_field_map.h"

namespace id3v2_frames {

class frame_builder {
public:
    frame_builder(id3parser::tag& t, id3v2_field_map& work);
    void single(const char* id, const char* field);
    void multi(const char* id, const char* field);
    void url(const char* id, const char* field);
    void lyrics();
    void genre();
    void year_and_date();
    void original_year();
    void timestamp(const char* id, const char* field);
    void number(const char* id, const char* number_field, const char* total_field);
    // One entry that no frame of its own took.
    void user(const id3v2_field_map::entry& e);
    // A TDRC-style timestamp: YYYY, YYYY-MM, YYYY-MM-DD, then THH, :MM, :SS.
    static bool is_timestamp(const std::string& v);

private:
    void finish(id3parser::frame& f, const char* field);
    id3parser::tag& m_tag;
    id3v2_field_map& m_work;
    uint8_t m_encoding;
};

// New frames for every field of the working map, appended to the tag in a fixed order: the frames of their
// own kind first, then user frames for what is left. The map is empty afterwards.
void build_frames(id3parser::tag& t, id3v2_field_map& work);

}  // namespace id3v2_frames
