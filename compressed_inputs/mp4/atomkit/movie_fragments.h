#pragma once
// Movie fragments ("moof"): the samples of a fragmented file after those of its movie box, added to the tracks'
// tables as the top-level scan meets each fragment.
//
//     std::vector<uint8_t> payload = ...;                         // one "moof" box's payload, read whole
//     atomkit::read_movie_fragment(model, payload.data(), payload.size(), moof_offset, file_size);
//     // model.tracks[i]: one more chunk per run ("trun") of its track, its samples' sizes and durations
//
// A track fragment ("traf") names its track by "tfhd"; its sample defaults are those of "tfhd", else the
// track's "trex". Data offsets follow the base that "tfhd" states, or the fragment's start (its "default base
// is moof" flag, and the first track fragment without a base), or the end of the previous track fragment's
// data; a run without a data offset continues where the one before it ended. Decode times ("tfdt") are not
// needed: the runs follow one another. Each run's sample count is checked against the file: no sample is
// empty, so a run cannot hold more samples than bytes remain after its start. A fragment that cannot be read
// or that does not fit the tables read so far answers false: the samples read until then stand, and the
// caller reads no further fragments.

#include <cstddef>
#include <cstdint>

namespace atomkit {

class movie_file;
struct track_record;

// The largest fragment read: a box of more is damaged, and it ends the reading of fragments.
constexpr uint64_t max_fragment_bytes = 64u << 20;

bool read_movie_fragment(movie_file& model, const uint8_t* payload, size_t size, uint64_t moof_offset,
                         uint64_t file_size);

// After the fragments: each track that took samples from them gets the length of all its samples, and the
// movie at least the longest of those (a movie box written before its fragments says 0).
void finish_fragments(movie_file& model);

}  // namespace atomkit
