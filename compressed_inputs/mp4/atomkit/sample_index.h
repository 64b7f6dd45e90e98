#pragma once
// The sample index of one track: time to sample, sample to file offset and size, and the summary the input
// sets decoding up from.
//
//     atomkit::sample_cursor c;
//     atomkit::cursor_seek(c, track, 0);
//     do {
//         atomkit::sample_info i = atomkit::cursor_info(c, track);   // i.file_offset, i.size, i.duration
//     } while (atomkit::cursor_next(c, track));
//     uint64_t rem;
//     uint32_t n = atomkit::time_to_sample(track, 44100, rem);      // sample 43, remainder 77 for deltas of 1024
//
// A track without chunk offsets reads every chunk at offset 8. Sample numbers or times past the tables throw
// exception_out_of_range.

#include <cstddef>
#include <cstdint>

#include "compressed_inputs/mp4/atomkit/track_record.h"

namespace atomkit {

struct sample_cursor {
    uint32_t sample = 0;
    int64_t ctts_entry = -1, ctts_pos = -1;
    int64_t stts_entry = -1, stts_pos = -1;
    uint64_t decode_time = 0;
    uint32_t stsc_next = 0;
    uint32_t run_first_sample = 0;
    uint32_t chunk = 1;
    uint32_t chunk_first_sample = 0;
    uint64_t offset_in_chunk = 0;
};

struct sample_info {
    uint32_t duration = 0;
    uint32_t composition_offset = 0;
    uint64_t composition_time = 0;
    uint32_t time_scale = 0;
    uint64_t file_offset = 0;
    uint32_t size = 0;
};

struct track_summary {
    uint32_t sample_rate = 0, channels = 0;
    uint64_t bitrate = 0;
    uint32_t max_bitrate = 0, bits_per_sample = 0, time_scale = 0, sample_count = 0;
    uint64_t media_duration = 0, priming = 0;
    uint32_t width = 0, height = 0;
};

void cursor_seek(sample_cursor& c, const track_record& t, uint32_t n);
bool cursor_next(sample_cursor& c, const track_record& t);
sample_info cursor_info(const sample_cursor& c, const track_record& t);
uint32_t time_to_sample(const track_record& t, uint64_t ticks, uint64_t& remainder);
uint64_t chunk_offset(const track_record& t, uint32_t k);
uint32_t sample_size(const track_record& t, uint32_t n);
uint64_t samples_size(const track_record& t, uint32_t a, uint32_t n);
uint64_t priming(const track_record& t);
// The range in media time that the track's edit list plays, where that list is a single edit of a known
// length starting inside the media: [media time, media time + duration). The duration is in the movie's
// time scale, coarser than the media's: an end within one movie tick of the media's end is the media's end,
// and none goes past it. False for anything else (no list, several edits, an empty edit, a duration of 0 as
// written before the length is known, an unknown media duration).
bool edit_range(const track_record& t, uint32_t movie_time_scale, uint64_t& first, uint64_t& end);
track_summary summary(const track_record& t);

// The sampling rate an MPEG-4 AudioSpecificConfig names (audio_config.h), 0 when it names none: the SBR output
// rate where it signals one, else the core's (an explicit rate, index 15, included).
uint32_t asc_sample_rate(const uint8_t* asc, size_t size);
// The rate the track's own codec setup names: the ALAC cookie's or the AudioSpecificConfig's; 0 when none.
uint32_t setup_sample_rate(const track_record& t);
// The rate the track plays at: the codec setup's, which the stream is coded at, wherever it names one; the
// sample entry's rate field is only a label beside it (it keeps the integer part of a 16.16 rate, so a rate
// above 65,535 Hz cannot be stored there and writers leave 0 or its low 16 bits, and some write a wrong one).
// The entry counts where it names twice an AAC setup's rate (SBR the setup does not signal), where the setup
// names none or one below 1000 Hz (no rate audio plays at); then, when it is 0, the media time scale, which
// writers set to the sample rate.
uint32_t track_sample_rate(const track_record& t);

}  // namespace atomkit
