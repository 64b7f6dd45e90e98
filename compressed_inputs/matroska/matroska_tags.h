#pragma once
// Matroska tags: reading Tags into field maps, filling track infos from them, and editing the stored Tags for a
// write (matroska_build_tags), every element the write does not change kept byte for byte.
//
// Every SimpleTag is a record {value, TagName, level (TargetTypeValue), position of the stored element or -1}.
// Field names come from the reading table (TagName and level): a Tag without Targets has level 50, so
//     TITLE at 50 -> "album", TITLE at 30 -> "title", TOTAL_PARTS at 50 -> "totaltracks", at 60 -> "totaldiscs".
// A SimpleTag without TagString is kept under the reserved name. Tags aimed at chapters, tracks, editions or
// attachments go to maps of their own by UID; only the file-level and chapter maps reach infos (a chapter's own
// values of a field stand in place of the file's, and it takes the file's other fields). A new field goes in at
// the writing table's TagName and level ("album" TITLE at 50, "title" TITLE at 30, other names at 30).
//
// A chapter's title is its name in the Chapters element (its first ChapterDisplay's ChapString; a rename writes
// it into every ChapterDisplay, as readers differ in the one they show), which every reader shows; a Tag aimed
// at the chapter names it only for readers of Tags. So a changed title of a chapter (one value, not empty)
// renames the chapter whatever the name's length: the Chapters element is rewritten in its place when it fits
// there (itself and the Voids behind it; for a file on disk also the Tags right behind, which then go
// elsewhere), and moves (through a copy of the file on disk) when it does not. No title Tag is written for it
// unless its Tags held one before; only where no place takes the Chapters (behind a Cluster of unknown size)
// does the title go into the chapter's Tags. A removed title leaves the name: "Remove tags" keeps the
// chapters' names, times and UIDs.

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
// The content of the new Tags element: the stored Tags (every Tags element's content, in order) edited. Only the
// SimpleTags of the fields a staged info changes (track_info_changes against the info the file gives now) are
// touched; every other element stays byte for byte, in its place: Targets, names, languages, nested tags,
// binary values, Tags aimed at tracks, editions or attachments.
//   - a changed field's SimpleTags take its new values in order, each keeping its other children (TagName,
//     TagLanguage, TagDefault, nested SimpleTags), with a CRC-32 in front computed anew; a SimpleTag beyond the
//     values goes, a value beyond them is a copy of the last SimpleTag; a field none carried is a new SimpleTag
//     (the writing table's TagName and level, TagLanguage "und", TagDefault 1) at the end of the first Tag of
//     that level and target, or in a new Tag at the end. A Tag left without SimpleTags goes.
//   - a chapter's change goes to the Tags aimed at that chapter alone; the file-level SimpleTags of a field
//     change only when every chapter is staged with the same values for it (so "Remove tags" on one chapter
//     removes that chapter's own SimpleTags and keeps the file's, which the chapter then shows again).
//   - a chapter's title is its name (`names`, as stored): a chapter in `renamed` took its new title there, and
//     gets no TITLE SimpleTag beside it unless it held one.
//     stored:  Tag{50: TITLE "Album" (ger), ARTIST "A"} Tag{chapter 7, 30: TITLE "One"}
//     staged for chapter 7: title "Two", renamed {7}  -> Tag{50: as stored} Tag{chapter 7, 30: TITLE "Two"}
//     "Remove tags" on chapter 7                      -> Tag{50: as stored}
std::vector<uint8_t> matroska_build_tags(matroska_index& index, ebml_reader& reader,
                                         const std::map<uint64_t, track_info_packed>& staged,
                                         const std::vector<uint64_t>& keys,
                                         const std::map<uint64_t, std::string>& names = {},
                                         const std::set<uint64_t>& renamed = {});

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
