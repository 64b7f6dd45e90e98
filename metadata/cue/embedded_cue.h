#pragma once
// embedded_cue: the subsong table of a file whose info may carry a cue sheet (the meta field "cuesheet"):
// subsong 0 is the whole file, subsong k is cue track k. The FLAC and WavPack inputs keep one per opened
// file and answer their subsong questions from it.
//
//     embedded_cue table;
//     embedded_cue_load(table, file_info);     // "cuesheet" with tracks at 0, 180 and 400 s, 600 s file
//     embedded_cue_count(table) == 4;          // entry 0 and three tracks: the input reports 3 subsongs
//     embedded_cue_subsong_id(table, 1) == 2;
//     embedded_cue_get_range(table, 2, start, length);      // start 180, length 220
//     embedded_cue_get_track_info(table, 2, info);          // the track's fields and the file's
//     embedded_cue_set_track_info(table, 2, edited);        // stage_info of subsong 2
//     embedded_cue_write_info(table, to_write);             // the file's info: regenerated "cuesheet",
//                                                          // fields common to all tracks, and per-track
//                                                          // "cue_track02_artist" style overrides
//
// Loading applies, in this order: the sheet's fields per track, the file's own fields (other than
// "cuesheet" and "cue_track..." ones) to every track, then each "cue_trackNN_name" field to track NN.
// Writing reverses it: fields equal on all tracks become file fields, the others per-track overrides;
// overrides of "title" and "tracknumber" that the regenerated sheet already says are left out.
//
// A table belongs to the thread that drives its input. Entries are counted: one taken out of the table
// stays valid while it is held.

#include <cstdint>

#include "foundation/kpl/avl_tree.h"
#include "foundation/kpl/refcounted.h"
#include "foundation/kpl/string.h"
#include "metadata/field_value_map.h"
#include "metadata/cue/cue_sheet.h"
#include "metadata/cue/cue_track_record.h"
#include "metadata/track_info.h"

class embedded_cue_entry : public kpl::refcounted {
public:
    // 0 for the whole file, else the cue track number (1 to 99).
    uint32_t subsong = 0;
    cue_track_record record;
    // The FILE and FLAGS of the cue track (empty for entry 0).
    kpl::utf8_string_tight file_name;
    kpl::utf8_string_tight flags;
    // Seconds from the start of the file per INDEX number; 0 = absent; [1] is the track's start.
    double index_times[cue_parser::cue_index_count] = {};
    // The sheet's tracks of other kinds behind this one (the first ends it) and its REM lines that no
    // field stands for, written back as they came.
    kpl::array<cue_parser::cue_data_track> data_after;
    kpl::array<kpl::utf8_string_tight> rems;
};

class embedded_cue {
public:
    using tree = kpl::avl_tree<uint32_t, kpl::rc_ptr<embedded_cue_entry>>;

    embedded_cue() = default;
    embedded_cue(const embedded_cue&) = delete;
    embedded_cue& operator=(const embedded_cue&) = delete;

    // The entries in ascending subsong order.
    const tree& entries() const { return m_entries; }
    tree& entries() { return m_entries; }
    // The sheet's REM lines before its first track that no field stands for.
    const kpl::array<kpl::utf8_string_tight>& rems() const { return m_rems; }
    kpl::array<kpl::utf8_string_tight>& rems() { return m_rems; }
    void clear() {
        m_entries.clear();
        m_rems.clear();
    }

private:
    tree m_entries;
    kpl::array<kpl::utf8_string_tight> m_rems;
};

struct embedded_cue_insert_result {
    kpl::rc_ptr<embedded_cue_entry> entry;
    bool inserted;
};

// The entry of the subsong, or null.
kpl::rc_ptr<embedded_cue_entry> embedded_cue_find(const embedded_cue& table, uint32_t subsong);
// The entry of the subsong, made fresh when missing.
embedded_cue_insert_result embedded_cue_insert(embedded_cue& table, uint32_t subsong);
// Entries, entry 0 included. Inputs report one subsong below 2 and count - 1 otherwise.
uint32_t embedded_cue_count(const embedded_cue& table);
// The subsong number of cue track position i (ascending, entry 0 not counted); 0 when the table has no cue
// track or i is past them.
uint32_t embedded_cue_subsong_id(const embedded_cue& table, uint32_t i);
// Start (index 01) and length in seconds. An unknown subsong throws ketrel_io::exception_io_data.
void embedded_cue_get_range(const embedded_cue& table, uint32_t subsong, double& start, double& length);
// The subsong's info. An unknown subsong throws ketrel_io::exception_io_data.
void embedded_cue_get_track_info(const embedded_cue& table, uint32_t subsong, track_info& out);
// New metadata for a subsong: its meta fields become the info's, its ReplayGain values the info's (absent
// ones included); technical fields, length, file, flags and index times stay. An unknown subsong throws
// ketrel_io::exception_io_data and changes nothing.
void embedded_cue_set_track_info(embedded_cue& table, uint32_t subsong, const track_info& info);
// Appends one cue_track per cue-track entry (ascending) with the entry's number, file, flags, index times,
// tracks of other kinds behind it, REM lines and info; the list takes the table's REM lines.
void embedded_cue_to_track_list(const embedded_cue& table, cue_parser::cue_track_list& out);
// The info's meta field i replaces the values of the field of that name on every cue track.
void embedded_cue_apply_file_field(embedded_cue& table, const track_info& info, uint32_t i);
// The fields that every cue track has with the same values (never "cuesheet" or "cue_track..."), with
// those values. Entry 0 takes no part.
void embedded_cue_common_fields(const embedded_cue& table, field_value_map& out);
// Every field of a cue track that `common` does not hold with the same values, as "cue_trackNN_name" with the
// track's values.
void embedded_cue_track_overrides(const embedded_cue& table, const field_value_map& common, field_value_map& out);

// The technical field of entry 0 that tells why the file's sheet was refused: the error text.
extern const char* const embedded_cue_error_field;  // "cuesheet_error"

// Rebuilds the table from a file's info (see the top of this file). A sheet that cannot be used (malformed,
// or a track that does not end after it starts: at the track of another kind behind it, else the next
// track's INDEX 01 or the file's end; or a track of another kind after the next audio track's start) gives
// no cue track: the file is one subsong, and entry 0 holds the error text (such as "Error parsing
// cuesheet: INDEX 01 not set") in its technical field embedded_cue_error_field; the sheet itself stays
// in entry 0's fields and is written back as it is.
void embedded_cue_load(embedded_cue& table, const track_info& file_info);
// The info to write to the file: with no cue track, entry 0's info without "cuesheet" (kept when the sheet
// was refused); otherwise the
// regenerated sheet with the common fields and per-track overrides, and entry 0's length, ReplayGain
// values and technical fields.
void embedded_cue_write_info(const embedded_cue& table, track_info& out);

// "Remove tags" of a subsong. A cue track loses its ReplayGain values and its fields but the two the sheet
// gives every track ("tracknumber", "totaltracks"); subsong 0, the whole file, loses those of every track and
// its own, but for its sheet ("cuesheet"), which is the file's track layout and stays. Answers whether anything
// was removed. An unknown subsong throws ketrel_io::exception_io_data and changes nothing.
bool embedded_cue_remove_tags(embedded_cue& table, uint32_t subsong);

// The info to write for a file whose tracks are stored apart from its fields (a FLAC CUESHEET block), when the
// table's tracks are those of `layout`, the table that stored layout alone gives (embedded_cue_load of an info
// holding its sheet and length only): as embedded_cue_write_info, but with no "cuesheet" field, no override
// left out for repeating a sheet that is not written, and no field of a track that the layout gives it with
// the same values (its number, the count of tracks). A field the file stored itself (entry 0) that every track
// still has stays the file's, with its stored values, and only the tracks whose values differ get overrides:
// a title written on one track leaves the file's TITLE as it was for other readers. False, with `out` untouched, when the table has no cue
// track or its tracks differ from the layout's (their numbers or index times).
bool embedded_cue_write_info_beside(const embedded_cue& table, const embedded_cue& layout, track_info& out);

// Whether every field that `layout` (as for embedded_cue_write_info_beside) gives a cue track is still on that
// track of `table`, with whatever values: then the stored sheet with the fields beside it says what the table
// says, and a write may keep the sheet as it was stored. False when a track lost such a field (only a sheet
// written anew can say that) or the table lacks a track of the layout.
bool embedded_cue_keeps_layout_fields(const embedded_cue& table, const embedded_cue& layout);

// For a file whose sheet is stored as a field: `out`, which embedded_cue_write_info wrote from the table, becomes
// the sheet entry 0 holds (the one read from the file) with the fields it does not give beside it (as
// embedded_cue_write_info_beside), wherever that reads back as the table: the sheet with only the TITLE lines
// of the tracks whose title changed saying their new titles, else the sheet as it was stored (a new title then
// beside it, as an override). Otherwise `out` stays as it was (a sheet written anew: a track lost a field
// the sheet gives it).
void embedded_cue_keep_stored_sheet(const embedded_cue& table, track_info& out);

// Whether the info has a "cuesheet" field (any ASCII letter case) with a value.
bool embedded_cue_holds_sheet(const track_info& file_info);
// For a file whose info holds no "cuesheet" value: what embedded_cue_load and then embedded_cue_write_info
// give, made straight from the info without building the table (the usual info read of a file without a
// sheet): length, ReplayGain values, the technical fields and "cue_embedded" = "no", then the meta fields
// with values, each kind in name order (ASCII letter case folded), names that differ only in case joined
// under the first spelling with the last values. False, with `out` untouched, when the info holds a sheet.
// `out` is not `file_info`.
bool embedded_cue_plain_info(const track_info& file_info, track_info& out);

// "cue_track" + (k mod 100) as two digits + "_" + name.     ("title", 5) -> "cue_track05_title"
void cue_track_field_name(kpl::utf8_string& out, const char* name, uint32_t k);
// False for names that begin with "cue_track" (any ASCII letter case).
bool is_plain_file_field(const char* name);
