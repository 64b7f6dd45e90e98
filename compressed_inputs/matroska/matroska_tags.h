#pragma once
// Matroska tags: reading Tags into field maps, filling track infos from them, and rebuilding the Tags content
// from staged infos while keeping what is not understood byte for byte.
//
// Every SimpleTag is a record {value, TagName, level (TargetTypeValue), position of the stored element or -1}.
// Field names come from the reading table (TagName and level): a Tag without Targets has level 50, so
//     TITLE at 50 -> "album", TITLE at 30 -> "title", TOTAL_PARTS at 50 -> "totaltracks", at 60 -> "totaldiscs".
// A SimpleTag without TagString is kept under the reserved name and written back as stored. Tags aimed at chapters,
// tracks, editions or attachments go to maps of their own by UID; only the file-level and chapter maps reach infos
// (a chapter's own values of a field stand in place of the file's, and it takes the file's other fields). A write
// on chapters lifts the fields all chapters hold alike to the file level and keeps a file-level field there for
// the chapters that still hold its value; a field a chapter lost goes to each other chapter as its own, but for
// TITLE (the album), which readers of chapter tags would show as the chapter's name: the file keeps it. Writing "album", "artist", "date" and "title" makes four
// Tag elements at levels 50, 30, 50, 30 (map order; a Tag goes on only while the level stays the same); a changed
// field is written anew with TagLanguage "und" and TagDefault 1, an unchanged one keeps its stored bytes.
//
// A chapter's title is its name in the Chapters element (its first ChapterDisplay's ChapString; a rename writes
// it into every ChapterDisplay, as readers differ in the one they show), which every reader shows; a Tag aimed
// at the chapter names it only for readers of Tags. So a changed title of a chapter (one value, not empty) renames the chapter when the Chapters element, rewritten with the new name, fits in its
// place (itself and the Voids behind it; for a file on disk also the Tags right behind, which then go elsewhere),
// and no title Tag is written for it unless its Tags held one before;
// elsewhere the title goes into the chapter's Tags as any field. A removed title leaves the name: "Remove tags"
// keeps the chapters' names, times and UIDs.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compressed_inputs/matroska/matroska_index.h"
#include "metadata/track_info.h"

namespace Matroska {

extern const char* const reserved_field_name;  // "{E795F63E-6219-4848-A38C-E69BA4094667}"

struct tag_record {
    std::string value, tag_name;
    uint64_t level = 0;
    uint64_t position = matroska_absent;
};

struct nocase_less {
    bool operator()(const std::string& a, const std::string& b) const;
};
using field_map = std::map<std::string, std::vector<tag_record>, nocase_less>;

// A Tag aimed at several targets is copied into the map of each, and pushing down copies the file-level records
// into every chapter, so a small file could ask for gigabytes of copies (one Tag aimed at 20,000 UIDs). What the
// maps take is counted: the bytes of each record's name and value plus tag_record_overhead, once per copy; past
// tag_structure_limit reading refuses the file with ketrel_io::exception_io_data.
constexpr uint64_t tag_record_overhead = 64;
constexpr uint64_t tag_structure_limit = uint64_t(16) << 20;

struct tag_structure {
    field_map file;
    std::map<uint64_t, field_map> chapters, tracks, editions, attachments;
    uint64_t counted = 0;  // against tag_structure_limit
    bool crc = false;      // the file's Tags carry a CRC-32, which new Tags carry too
};

// The field name of a TagName at a level; the TagName and level of a field name.
std::string matroska_field_name(const std::string& tag_name, uint64_t level);
void matroska_tag_name(const std::string& field, std::string& tag_name, uint64_t& level);

tag_structure matroska_read_tags(matroska_index& index, ebml_reader& reader);
// Gives the chapter maps of these keys each file-level field they lack and leaves only the reserved name at file
// level (counted as above).
void matroska_push_down(tag_structure& tags, const std::vector<uint64_t>& keys);
void matroska_fill_info(const field_map& map, track_info& info);
// Seconds of a duration tag's text, "H:MM:SS.fraction" (hours of any width); -1 for any other text.
//     matroska_duration_text_seconds("00:00:01.500000000") == 1.5
double matroska_duration_text_seconds(const std::string& text);
void matroska_apply_info(field_map& map, const track_info& info);
// The content of the new Tags element. `names` holds the chapters' names as they stand after the write: a staged
// title equal to its chapter's name, where the chapter's Tags named no title, is left to the name.
std::vector<uint8_t> matroska_build_tags(matroska_index& index, ebml_reader& reader,
                                         const std::map<uint64_t, track_info_packed>& staged,
                                         const std::vector<uint64_t>& keys,
                                         const std::map<uint64_t, std::string>& names = {});

// The chapters (by UID) whose name a staged title changes: one value, not empty, other than the chapter's name
// and other than the title its Tags hold.
std::map<uint64_t, std::string> matroska_chapter_renames(matroska_index& index, ebml_reader& reader,
                                                         const std::map<uint64_t, track_info_packed>& staged,
                                                         const std::vector<matroska_chapter>& chapters,
                                                         const std::vector<uint64_t>& keys);
// The content of the Chapters element with those chapters renamed: the ChapStrings of every ChapterDisplay
// of each ChapterAtom (directly in an edition that is not hidden) with that ChapterUID. Every other byte stays;
// the masters on the way get new sizes (in their old width where it holds them) and a CRC-32 child computed
// anew. `done` gets the UIDs renamed (an atom without a ChapString keeps its lack). Empty when the file has no
// single Chapters element or nothing changed; exception_io_data when it is malformed.
std::vector<uint8_t> matroska_renamed_chapters(matroska_index& index, ebml_reader& reader,
                                               const std::map<uint64_t, std::string>& names, std::set<uint64_t>& done);

}  // namespace Matroska
