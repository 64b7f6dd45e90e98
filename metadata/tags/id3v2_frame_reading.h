#pragma once
// The reading side of the ID3v2 mapping, shared by the full rebuild (id3v2_mapping.cpp) and the edit
// (id3v2_edit.cpp): which fields a frame carries and how its strings are read.
//
//     id3v2_field_map fields;
//     id3v2_frames::map_frame(tdrc, 4, false, fields);     // TDRC "2001-05" -> date = {"2001-05"}
//     id3v2_frames::map_frame(trck, 3, false, fields);     // TRCK "3/12"    -> tracknumber 3, totaltracks 12
//
// map_frame reads every string before the map changes, so a parse error leaves the map as it was. The strict
// reading (used to keep old frames) also refuses frames of the wrong version and malformed years.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kpl/array.h"
#include "foundation/kpl/string.h"
#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3v2_field_map.h"

namespace id3v2_frames {

uint32_t id_of(const char* text);

enum rule_kind {
    rule_single,
    rule_multi,
    rule_url,
    rule_genre,
    rule_number,
    rule_year,
    rule_day_month,
    rule_comment,
    rule_lyrics,
    rule_user_text,
    rule_user_url,
};

struct read_rule {
    const char* id;
    rule_kind kind;
    const char* field;
    const char* total_field;
};


// The rule of a frame id, or null for a frame the mapping does not read.
const read_rule* find_rule(uint32_t id);

extern const char* const replaygain_names[4];
bool is_replaygain_name(const char* name);

// Whether the text has exactly the shape of the pattern: '#' is any digit, other characters match themselves.
bool has_shape(const std::string& text, const char* pattern);
bool has_digit(const std::string& text);
bool starts_with_ascii_nocase(const char* text, const char* prefix);
void add(id3v2_field_map& map, const char* name, const std::string& value);
std::vector<std::string> split(const std::string& text, const std::string& separator);
std::string join(const kpl::array<kpl::utf8_string_tight>& values, const char* separator);

// A user-text description ending in a bracketed number ("part[2]"), which reading takes for a numbered copy.
bool description_has_bracket_number(const std::string& name);
std::vector<std::string> all_strings(const id3parser::frame& f, bool strict);

// Adds the fields one frame carries to the map (nothing for a frame without a rule).
void map_frame(const id3parser::frame& f, int version, bool strict, id3v2_field_map& map);

}  // namespace id3v2_frames
