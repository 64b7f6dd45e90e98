#pragma once
// The cue sheet text of a FLAC CUESHEET block, so that its tracks become subsongs like those of a
// "cuesheet" comment.
//
//     CUESHEET at 44100 Hz, 3 audio tracks at samples 0, 7938000 (180 s) and 17640000 (400 s), lead-out
//     at 26460000:
//     kpl::utf8_string_pow2 text;
//     flac_cuesheet_text(block, 44100, 26460000, text);
//         FILE "CDImage.wav" WAVE
//           TRACK 01 AUDIO
//             INDEX 01 00:00:00
//           TRACK 02 AUDIO
//             INDEX 01 03:00:00
//           ...                                          (CR LF line ends)
//
// Data tracks and track numbers 0 and 100 and above (the lead-out) give no cue track. A data track
// numbered 1 to 99 behind an audio track is written behind it as a "MODE1/2352" track whose INDEX 00 (or
// INDEX 01) is the record's start, so that the sheet ends the audio track there too. A track's indexes
// are its offset plus the index offsets; a missing INDEX 01 is the track's start and a missing INDEX 00
// the INDEX 01 time. Times are written in frames of 1/75 second, which CD layouts (multiples of 588
// samples at 44100 Hz) meet exactly.
//
// A cue sheet runs a track to the next track's INDEX 01 or a data track behind it; a record that gives no
// cue track and no data track (number 0, a number of 100 or above, the lead-out) has no place in it, so
// the track before such a record would play that record's audio. `ends`, when given, receives for each
// track followed by a record that is no cue track the record's start in seconds (0 for the other tracks),
// and each track's INDEX 01 time; the caller ends those subsongs there, also when a sheet of a comment
// starts them where the block does.
//
// No sample rate, no track record, no audio track, a record that starts after the next one, or a layout
// that does not read back as a cue sheet (repeated numbers, indexes out of order): the cue error
// cue_parser::exception_bad_cuesheet (a ketrel_io::exception_io_data) saying why, and `out` and `ends`
// are unchanged.

#include <cstdint>

#include <FLAC/format.h>

#include "foundation/kpl/string.h"

struct flac_cuesheet_ends {
    // Per cue track number (1 to 99), where its audio ends in seconds; 0: as the sheet says.
    double seconds[100] = {};
    // Per cue track number, where the block starts it (its INDEX 01) in seconds: a sheet from elsewhere
    // that starts the track there lays it out as the block does.
    double starts[100] = {};
};

void flac_cuesheet_text(const FLAC__StreamMetadata_CueSheet& block, uint32_t sample_rate, uint64_t total_samples,
                        kpl::utf8_string& out, flac_cuesheet_ends* ends = nullptr);
