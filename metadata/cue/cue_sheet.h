#pragma once
// Cue sheets: the text that describes the tracks inside one audio file, read into a list of tracks and
// written back.
//
// A sheet names a FILE and its TRACKs; each track starts at its INDEX 01 (a time in minutes, seconds and
// frames of 1/75 second) and may carry TITLE, PERFORMER, SONGWRITER, ISRC, FLAGS and some REM fields:
//
//     REM DATE 1999
//     PERFORMER "Band"
//     TITLE "Album"
//     FILE "disc.wav" WAVE
//       TRACK 01 AUDIO
//         TITLE "One"
//         INDEX 01 00:00:00
//       TRACK 02 AUDIO
//         TITLE "Two"
//         INDEX 00 03:00:00
//         INDEX 01 03:02:00
//
//     cue_parser::cue_track_list tracks;
//     cue_parser::cue_parse(text, tracks);        // two tracks
//     tracks.first()->info: album=Album, artist=Band, date=1999, title=One, tracknumber=1, totaltracks=2
//     tracks.last()->index_times[1] == 182.0;     // seconds
//     tracks.last()->info "pregap" == "00:02:00"
//     kpl::utf8_string_pow2 out;
//     cue_parser::cue_write(out, tracks);         // the sheet again, CR LF line ends
//
// Tracks of other kinds than AUDIO (MODE1/2352 and the other CD track types) are taken only behind an
// audio track, which they end (cue_data_track); a sheet that starts with one, or a track of an unknown
// type, is refused. REM lines other than those of fields (GENRE, DATE, DISCID, COMMENT, the ReplayGain
// values) are kept as text in their place (sheet or track) and written back.
//
// Reading rules in short: commands ignore letter case; a sheet-level TITLE is the album and a sheet-level
// PERFORMER the artist; when some track's PERFORMER differs from the sheet's, every track gets
// "album artist" = the sheet's performer. Every error ends the parse with exception_bad_cuesheet,
// "Error parsing cuesheet: " + what went wrong + " (line N)" (no line number for errors found after the
// last line, such as a last track without INDEX 01).
//
// Writing: values common to all tracks (genre, date, discid, comment, catalog, songwriter, album artist or
// artist, album, album ReplayGain) go once into the header, the rest per track. Double quotes in values
// become apostrophes, CR LF becomes a backslash and other control bytes '_', and an ISRC or CATALOG made
// only of blanks is left out, so every written sheet reads back.
//
// No shared state: parsing and writing work only on their arguments.

#include <cstdint>

#include "foundation/kpl/array.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/rc_list.h"
#include "foundation/kpl/refcounted.h"
#include "foundation/kpl/string.h"
#include "metadata/track_info.h"

namespace cue_parser {

// Frames per second of cue times.
constexpr uint32_t cue_frames_per_second = 75;
// Index numbers run from 00 to 99.
constexpr uint32_t cue_index_count = 100;

// A TRACK of another kind than AUDIO ("MODE1/2352", the data track of an enhanced CD) behind an audio
// track: it gives no track of its own, and the audio track before it ends where it starts.
struct cue_data_track {
    uint32_t number = 0;
    // The type as the TRACK line gives it.
    kpl::utf8_string_tight type;
    kpl::utf8_string_tight flags;
    // As cue_track's; without an INDEX 00, [0] is the INDEX 01 time (a PREGAP is not audio of the file).
    double index_times[cue_index_count] = {};
    // Its REM lines that no field stands for (as cue_track::rems).
    kpl::array<kpl::utf8_string_tight> rems;
};

// One TRACK of a sheet. Counted; lives as long as its list or another holder keeps it.
class cue_track : public kpl::refcounted {
public:
    cue_track* prev = nullptr;
    cue_track* next = nullptr;

    // The track's fields: meta fields, technical info ("referenced_offset", "pregap", "index NN") and
    // ReplayGain values.
    track_info_store info;
    // The FILE in force for the track.
    kpl::utf8_string_tight file_name;
    // The text of the track's FLAGS line; empty when none.
    kpl::utf8_string_tight flags;
    // 1 to 99.
    uint32_t number = 0;
    // Seconds from the start of the file, one per INDEX number; 0 = absent. Index 00 may be negative
    // (a PREGAP before INDEX 01 at the start of the file).
    double index_times[cue_index_count] = {};
    // The tracks of other kinds between this one and the next audio track, in sheet order.
    kpl::array<cue_data_track> data_after;
    // The track's REM lines that no field stands for (the text after "REM "), in sheet order: written
    // back as they came.
    kpl::array<kpl::utf8_string_tight> rems;
};

// Where the track's audio ends when a track of another kind follows it (that track's first index);
// 0 when none does (the audio then runs to the next track's INDEX 01 or the end of the file).
double cue_audio_end(const cue_track& track);

// The tracks of one sheet in TRACK order.
class cue_track_list : public kpl::rc_list<cue_track> {
public:
    // A fresh entry linked at the tail, returned with a reference for the caller.
    kpl::rc_ptr<cue_track> append();

    // The sheet's REM lines before its first TRACK that no field stands for, as cue_track::rems.
    kpl::array<kpl::utf8_string_tight> rems;
};

// Every cue error reaches callers as this kind of data error; what() is "Error parsing cuesheet: " and
// the message.
class exception_bad_cuesheet : public ketrel_io::exception_io_data {
public:
    explicit exception_bad_cuesheet(const char* text) noexcept : ketrel_io::exception_io_data(text) {}
};

// Parses a whole sheet (zero-terminated UTF-8) and appends its tracks to `out`. On an error the list keeps
// the tracks appended so far and exception_bad_cuesheet is thrown.
void cue_parse(const char* text, cue_track_list& out);

// Appends the sheet text of the list to `out`; an empty list writes nothing.
void cue_write(kpl::utf8_string& out, const cue_track_list& tracks);

// A time in seconds as cue text: minutes, seconds and frames, two digits each at least, joined by ':'.
//     0 -> "00:00:00"     182.04 -> "03:02:03"     6000 -> "100:00:00"     negative -> "00:00:00"
kpl::utf8_string_tight cue_time_text(double seconds);

// Reads a cue time ("ff", "ss:ff" or "mm:ss:ff") into frames; the leading part may be of any size, but
// frames after a colon must be below 75 and seconds between two colons below 60. A third colon, a
// character other than a digit or ':', a part out of its range, or a time of 2^32 frames or more raises
// the cue error "invalid INDEX time syntax" (see cue_lines.h).
//     "01:02:03" -> 4653     "2:70" -> 220     "120:00:00" -> 540000     "2:80", "00:60:00" -> error     "" -> 0
uint32_t cue_parse_time(const char* text, uint32_t length);

}  // namespace cue_parser
