// The sample index of a track: the cursor over "stts", "ctts" and "stsc", offsets, sizes and the summary.

#include "compressed_inputs/mp4/atomkit/sample_index.h"

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/audio_config.h"

namespace atomkit {

namespace {

// Continues the "stsc" walk of the cursor up to sample n.
void stsc_walk(sample_cursor& c, const track_record& t, uint32_t n) {
    // f, s and r are the first chunk, samples per chunk and first sample of the current run; d is
    // the first sample of the next one. With entries (chunk 1, 10 samples) and (chunk 3, 5
    // samples), sample 27 passes d = 0 and d = 20, so the chunk is 7 / 5 + 3 = 4 and its first
    // sample is 25. The walk only goes forward: n must not lie before the run the cursor is in.
    const std::vector<stsc_entry>& e = t.sample_to_chunk;
    // With s = 0 the first entry's d is 0 whatever chunk it names, so it is taken for every n. An
    // empty table leaves these values and yields chunk 1.
    uint64_t f = 1, s = 0;
    if (c.stsc_next > 0) {
        f = e[c.stsc_next - 1].first_chunk;
        s = e[c.stsc_next - 1].samples_per_chunk;
    }
    uint64_t r = c.run_first_sample;
    while (c.stsc_next < e.size()) {
        const uint64_t first = e[c.stsc_next].first_chunk;
        const uint64_t d = r + (first - f) * s;
        if (n < d) break;
        f = first;
        s = e[c.stsc_next].samples_per_chunk;
        r = d;
        ++c.stsc_next;
    }
    const uint64_t chunk = s != 0 ? (n - r) / s + f : 1;
    c.chunk = uint32_t(chunk);
    c.chunk_first_sample = uint32_t((chunk - f) * s + r);
    c.run_first_sample = uint32_t(r);
}

}  // namespace

// Chunk numbers start at 1. A number past the table gets the last offset instead of an exception.
uint64_t chunk_offset(const track_record& t, uint32_t k) {
    if (t.chunk_offsets.empty()) return 8;
    if (k == 0) throw exception_out_of_range();
    if (k > t.chunk_offsets.size()) return t.chunk_offsets.back();
    return t.chunk_offsets[k - 1];
}

uint32_t sample_size(const track_record& t, uint32_t n) {
    // A constant size answers for every n, with no check against the sample count.
    if (t.constant_sample_size) return t.constant_sample_size;
    if (n >= t.sample_sizes.size()) throw exception_out_of_range();
    return t.sample_sizes[n];
}

// Adds up the samples from a to n - 1. With a size table, n itself must also be a sample of the
// table unless the range is empty.
uint64_t samples_size(const track_record& t, uint32_t a, uint32_t n) {
    if (t.constant_sample_size) return uint64_t(t.constant_sample_size) * (n - a);
    if (n >= t.sample_sizes.size() && n > a) throw exception_out_of_range();
    uint64_t total = 0;
    for (uint32_t i = a; i < n; ++i) total += t.sample_sizes[i];
    return total;
}

void cursor_seek(sample_cursor& c, const track_record& t, uint32_t n) {
    // Starting from a fresh cursor is what allows seeking backwards, as stsc_walk cannot go back.
    c = sample_cursor();
    c.sample = n;
    uint64_t before = 0;
    for (size_t i = 0; i < t.composition_offsets.size(); ++i) {
        const uint64_t count = t.composition_offsets[i].count;
        if (n < before + count) {
            c.ctts_entry = int64_t(i);
            c.ctts_pos = int64_t(n - before);
            break;
        }
        before += count;
    }
    before = 0;
    uint64_t time = 0;
    for (size_t i = 0; i < t.time_to_sample.size(); ++i) {
        // With entries of 2 samples at 1024 and 3 samples at 512, sample 3 lies at position 1 of
        // the second entry and its decode time is 2048 + 512 = 2560. Entries with a count of 0 are
        // passed over, and past the end of the table stts_entry stays -1.
        const stts_entry& e = t.time_to_sample[i];
        if (n < before + e.count) {
            c.stts_entry = int64_t(i);
            c.stts_pos = int64_t(n - before);
            time += (n - before) * uint64_t(e.delta);
            break;
        }
        before += e.count;
        time += uint64_t(e.count) * e.delta;
    }
    c.decode_time = time;
    stsc_walk(c, t, n);
    c.offset_in_chunk = samples_size(t, c.chunk_first_sample, n);
}

bool cursor_next(sample_cursor& c, const track_record& t) {
    // Adding 1 in 64 bits, rather than subtracting from the count, keeps a count of 0 from
    // wrapping. At the last sample the cursor is left as it was.
    if (uint64_t(c.sample) + 1 >= t.sample_count) return false;
    const uint32_t previous = c.sample;
    const uint32_t previous_chunk = c.chunk;
    ++c.sample;
    if (c.ctts_entry >= 0) {
        if (uint64_t(++c.ctts_pos) >= t.composition_offsets[size_t(c.ctts_entry)].count) {
            c.ctts_pos = 0;
            // Entries with a count of 0 hold no sample.
            do {
                ++c.ctts_entry;
            } while (size_t(c.ctts_entry) < t.composition_offsets.size() &&
                     t.composition_offsets[size_t(c.ctts_entry)].count == 0);
            // From here on -1 marks the table as used up, and cursor_info reports an offset of 0.
            if (size_t(c.ctts_entry) >= t.composition_offsets.size()) c.ctts_entry = c.ctts_pos = -1;
        }
    }
    if (c.stts_entry >= 0) {
        // The delta belongs to the sample being left, so it is added before the entry can move on.
        c.decode_time += t.time_to_sample[size_t(c.stts_entry)].delta;
        if (uint64_t(++c.stts_pos) >= t.time_to_sample[size_t(c.stts_entry)].count) {
            c.stts_pos = 0;
            do {
                ++c.stts_entry;
            } while (size_t(c.stts_entry) < t.time_to_sample.size() && t.time_to_sample[size_t(c.stts_entry)].count == 0);
            if (size_t(c.stts_entry) >= t.time_to_sample.size()) c.stts_entry = c.stts_pos = -1;
        }
    }
    stsc_walk(c, t, c.sample);
    // Inside a chunk the offset grows by the size of the sample just left, which saves summing the
    // chunk again for each step. In a new chunk the sum is empty when the sample is the chunk's
    // first.
    if (c.chunk == previous_chunk) {
        c.offset_in_chunk += sample_size(t, previous);
    } else {
        c.offset_in_chunk = samples_size(t, c.chunk_first_sample, c.sample);
    }
    return true;
}

sample_info cursor_info(const sample_cursor& c, const track_record& t) {
    sample_info i;
    if (c.stts_entry >= 0) {
        i.duration = t.time_to_sample[size_t(c.stts_entry)].delta;
    }
    if (c.ctts_entry >= 0) i.composition_offset = t.composition_offsets[size_t(c.ctts_entry)].offset;
    i.composition_time = c.stts_entry >= 0 ? c.decode_time + i.composition_offset : 0;
    i.time_scale = t.time_scale;
    i.file_offset = chunk_offset(t, c.chunk) + c.offset_in_chunk;
    i.size = sample_size(t, c.sample);
    return i;
}

uint32_t time_to_sample(const track_record& t, uint64_t ticks, uint64_t& remainder) {
    uint64_t time = 0, sample = 0;
    for (const stts_entry& e : t.time_to_sample) {
        // A span of 0 can never contain the time, so the divisions below do not meet a delta of 0.
        // With 10 samples at 1024 and then 5 at 512, tick 11000 is 760 into the second entry:
        // sample 10 + 1 = 11, remainder 248.
        const uint64_t span = uint64_t(e.count) * e.delta;
        if (ticks < time + span) {
            const uint64_t in = ticks - time;
            remainder = in % e.delta;
            return uint32_t(sample + in / e.delta);
        }
        time += span;
        sample += e.count;
    }
    throw exception_out_of_range();
}

// The priming is the composition offset of the first entry that holds samples, limited to the
// media duration where that fits in 32 bits: an offset of 2112 in media of 1000 ticks gives 1000.
uint64_t priming(const track_record& t) {
    if (t.kind != kind_mp4a) return 0;
    uint64_t p = 0;
    for (const ctts_entry& e : t.composition_offsets) {
        if (e.count != 0) {
            p = e.offset;
            break;
        }
    }
    if ((t.media_duration >> 32) == 0 && p > t.media_duration) p = t.media_duration;
    return p;
}

bool edit_range(const track_record& t, uint32_t movie_time_scale, uint64_t& first, uint64_t& end) {
    if (t.edit_count != 1 || t.edit_media_time < 0 || t.edit_duration == 0 || movie_time_scale == 0 ||
        t.time_scale == 0 || t.media_duration == unknown_duration || uint64_t(t.edit_media_time) >= t.media_duration) {
        return false;
    }
    first = uint64_t(t.edit_media_time);
    const uint64_t rest = t.media_duration - first;
    const double length = double(t.edit_duration) * t.time_scale / movie_time_scale;
    const double tick = double(t.time_scale) / movie_time_scale;
    // With a media scale of 44100 and a movie scale of 600, one movie tick is 73.5 media ticks. An
    // edit of 6000 from media time 1024 lasts 441000; if 441026 remain, the end is the media's
    // end, but if 441976 remain it is 442024.
    end = length + tick >= double(rest) ? t.media_duration : first + uint64_t(length + 0.5);
    // A length that rounds to 0 media ticks leaves an empty range, which is refused.
    return end > first;
}

track_summary summary(const track_record& t) {
    track_summary s;
    s.sample_rate = track_sample_rate(t);
    s.channels = t.channels;
    s.bits_per_sample = t.bits_per_sample;
    s.time_scale = t.time_scale;
    s.sample_count = t.sample_count;
    s.media_duration = t.media_duration;
    s.width = t.width;
    s.height = t.height;
    s.priming = priming(t);
    s.max_bitrate = t.max_bitrate;
    if (t.media_duration != 0 && t.media_duration != unknown_duration) {
        uint64_t bytes = 0;
        if (t.constant_sample_size) {
            bytes = uint64_t(t.constant_sample_size) * t.sample_count;
        } else {
            for (uint32_t v : t.sample_sizes) bytes += v;
        }
        // Multiplying before dividing keeps the integer result exact to the bit: 1,000,000 bytes
        // over 441000 ticks at 44100 give 800000. Without a usable duration the average stated in
        // the file is taken instead.
        s.bitrate = bytes ? bytes * 8 * t.time_scale / t.media_duration : 0;
    } else {
        s.bitrate = t.avg_bitrate;
    }
    return s;
}

uint32_t asc_sample_rate(const uint8_t* asc, size_t size) {
    audio_config c;
    if (!read_audio_config(asc, size, c)) return 0;
    return c.sbr_rate ? c.sbr_rate : c.rate;
}

uint32_t setup_sample_rate(const track_record& t) {
    const std::vector<uint8_t>& d = t.decoder_setup;
    if (t.kind == kind_alac) {
        // The "alac" box's version word, then the decoder configuration, whose last field is the rate.
        if (d.size() < 28) return 0;
        return uint32_t(d[24]) << 24 | uint32_t(d[25]) << 16 | uint32_t(d[26]) << 8 | d[27];
    }
    // These object types are MPEG-4 audio and the MPEG-2 AAC profiles, whose setup is read as an
    // AudioSpecificConfig. Other codecs in an "mp4a" entry, such as MP3, get 0.
    if (t.kind == kind_mp4a && (t.object_type == 64 || (t.object_type >= 102 && t.object_type <= 104))) {
        return asc_sample_rate(d.data(), d.size());
    }
    return 0;
}

namespace {
// Below this a setup's rate is no rate audio plays at (a damaged setup): an entry's rate beside it counts.
constexpr uint32_t lowest_setup_rate = 1000;
}  // namespace

uint32_t track_sample_rate(const track_record& t) {
    const uint32_t setup = setup_sample_rate(t);
    // This comes before the test for a doubled rate, since an entry cannot state a rate above
    // 65535: a setup of 96000 beside an entry of 30464, its low 16 bits, gives 96000.
    if (setup != 0 && (t.sample_rate == 0 || setup > 0xFFFF)) return setup;
    // An AAC core whose SBR only its frames signal doubles its rate: the entry then names the output rate.
    const bool implicit_sbr = t.kind == kind_mp4a && uint64_t(t.sample_rate) == uint64_t(setup) * 2;
    // A setup of 22050 beside an entry of 44100 falls through, and the entry's rate is returned.
    if (setup >= lowest_setup_rate && !implicit_sbr) return setup;
    if (t.sample_rate == 0 && (t.kind == kind_mp4a || t.kind == kind_alac)) return t.time_scale;
    return t.sample_rate;
}

}  // namespace atomkit
