#pragma once
// movie_file: what atomkit knows about one opened MP4 file: where its movie box lies, the movie header, the
// tracks, the user data, and built from these the chapters (the subsongs, each with its fields and start)
// and the end of the playable range. sample_index.h walks the samples of one track.
//
//     atomkit::movie_file model;
//     model.open(stream, atomkit::parse_for_playback, true);   // stream at the file's start
//     model.chapter_count();                                   // 1 for a plain song
//     model.chapter_start_seconds(0);                          // e.g. 2112 / 44100 with iTunSMPB delay 2112
//     model.chapter_end_seconds(0);                            // end_ticks x 1e-7
//
// Times are 100-ns ticks: to_ticks(2112, 44100) == 478912. The first movie box is the file's; later ones are
// skipped unread. The movie fragments after it ("moof", movie_fragments.h) add their samples to the tracks
// when the file can seek and is opened for playback or information (tag writing reads none). Errors are atomkit exceptions: "moov box not found", "attempting to stream a non-optimized
// file" (mdat before moov on a stream that cannot seek), "invalid or missing mvhd data", "chapter fields too
// large", and those of the movie and user-data parsers.

#include <cstdint>
#include <vector>

#include "compressed_inputs/mp4/atomkit/byte_stream.h"
#include "compressed_inputs/mp4/atomkit/field_set.h"
#include "compressed_inputs/mp4/atomkit/track_record.h"
#include "compressed_inputs/mp4/atomkit/user_data.h"

namespace atomkit {

// (value x 10,000,000 + time_scale / 2) / time_scale, the product wrapping in 64 bits; time scale 0 throws
// exception_invalid_timescale.
uint64_t to_ticks(uint64_t value, uint32_t time_scale);
// The iTunSMPB value: hexadecimal fields separated by spaces, delay = field 1, length = field 3. False for a
// length of 0 or an overflowing sum.
bool parse_itunsmpb(const std::string& value, uint64_t& delay, uint64_t& length);

// The memory a field set takes, roughly: its texts and a little for each entry and value.
uint64_t field_set_bytes(const field_set& fields);
// The most the chapters' copies of the file-level fields may take together; a file beyond it does not open
// ("chapter fields too large"). 1,024 chapters leave each 64 KiB.
constexpr uint64_t max_chapter_field_bytes = 64u << 20;

// A track's defaults for the samples of its movie fragments ("trex").
struct fragment_defaults {
    uint32_t track_id = 0, description = 0, duration = 0, size = 0, flags = 0;
};
// The most "trex" boxes kept: one per track, and no file has more tracks than this.
constexpr size_t max_fragment_tracks = 1024;

class movie_file {
public:
    void open(byte_stream& s, uint32_t flags, bool allow_unoptimized);
    void reset();

    size_t chapter_count() const { return chapters.size(); }
    double chapter_start_seconds(size_t i) const;
    double chapter_end_seconds(size_t i) const;
    // The time scale of the first audio track that has one; 0 for none.
    uint32_t audio_time_scale() const;

    // The decode range and chapters from the tracks and user data (run by open).
    void build_chapters();
    // Folds the chapters' fields into file-level and per-chapter content for writing; mode 1: "ilst",
    // 3: "ilst" and the "tags" box. A field every chapter has with the same value is the file's; one every
    // chapter has, some with a value of their own, keeps the file's value beside theirs. A title shown from the
    // chapter list (title_from_list) is written as no one's own.
    void prepare_user_data(uint32_t mode);

    uint32_t flags = 0;
    uint64_t moov_offset = 0, moov_size = 0, data_end = 0;
    uint32_t movie_time_scale = 0;
    uint64_t movie_duration = 0;
    std::vector<track_ptr> tracks;
    std::vector<chapter_entry> chapters;
    field_set fields;
    std::vector<picture_ptr> pictures;
    uint64_t end_ticks = 0;
    user_data ud;
    // The movie box has "mvex": movie fragments may follow it.
    bool fragmented = false;
    std::vector<fragment_defaults> fragment_track_defaults;
    uint64_t fragment_bytes = 0;  // the bytes of the file that the fragments' runs hold

private:
    void scan_movie(byte_stream& s, bool allow_unoptimized);
};

}  // namespace atomkit
