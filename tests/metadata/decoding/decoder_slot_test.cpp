// The decoder slot (keeping a file's decoder, extension calls) and ranged decoding (exact ends, seeking, ends
// taken from the file's length). Refreshing the handles' info as a file opens goes through the tag
// operations, and is tested with them.
#include <doctest/doctest.h>

#include <cmath>
#include <string>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/decoder_slot.h"
#include "metadata/track_handle.h"
#include "metadata/track_info.h"
#include "tests/metadata/decoding/fake_input.h"

namespace {

const char* const path_a = "file://C:\\slot\\a.fakedec";
const char* const path_b = "file://C:\\slot\\b.fakedec";

// Opens the path through a track handle with flags 4, the value the kept-decoder test looks for
// among the recorded flags.
void open_track(decoder_slot& slot, const char* path, uint32_t subsong, bool no_refresh = false) {
    decoder_open_for_track(slot, {file_stream_ref(), fake_input::handle(path, subsong), 4, abort_never, false, no_refresh});
}

// Everything the range gives, as frame numbers: first frame, count, and whether they ran without a gap.
struct range_result {
    // Read from a sample value, so it is the frame number modulo frame_modulo. The ranges tested
    // here start below 2^24 frames, where the two are equal.
    uint64_t first = 0;
    uint64_t count = 0;
    uint32_t last_block = 0;
    bool contiguous = true;
};

// Drains an open range and learns the frame numbers from the fake decoder's samples. It looks at
// the first sample and the size of each block, so `contiguous` speaks of the joins between blocks,
// not of the samples within one. The slot is left at the end of its range.
range_result run_range(decoder_slot& slot, kpl::byte_array* raw = nullptr) {
    range_result r;
    audio_block_store block;
    bool first = true;
    uint64_t expected = 0;
    while (decoder_range_decode(block, slot, raw, abort_never)) {
        const float* data = block.get_data();
        uint32_t n = block.get_sample_count();
        REQUIRE(n > 0);
        // The fake decoder's values stay below 2^24, where a float holds whole numbers exactly, so
        // the cast back loses nothing.
        uint64_t start = static_cast<uint64_t>(data[0]);
        if (first) r.first = start;
        else if (start != expected % fake_input::frame_modulo) r.contiguous = false;
        // The buffer must hold this block alone, not a running total, and must be cut together
        // with the samples: a last block of 500 frames leaves 2000 bytes.
        if (raw) CHECK(raw->count() == n * 4);
        first = false;
        // Wrapped in the comparison above, not here: a block of 4096 frames starting at 16777000
        // gives 16781096, so the next one has to start with sample 3880.
        expected = start + n;
        r.count += n;
        r.last_block = n;
    }
    return r;
}

// Start and length are in seconds. Length 0 runs to the end of the file, and a negative length
// stops that many seconds before it.
void open_range(decoder_slot& slot, const char* path, double start, double length) {
    decoder_range_open(slot, {file_stream_ref(), track_location(path, 0), 1, abort_never, start, length});
}

}  // namespace

TEST_CASE("decoder slot: the decoder of an open file is kept, another path replaces it") {
    fake_input_ensure_services();
    fake_input::reset();
    fake_input::file_setup s;
    // Several subsongs are numbered from 1, so the ids 2 and 3 asked for below exist.
    s.subsongs = 3;
    fake_input::set(path_a, s);
    fake_input::set(path_b, s);

    decoder_slot slot;
    // The result tells whether a decoder had to be opened: true for the empty slot, false when the
    // slot's own decoder serves.
    CHECK(decoder_open_cached(slot, file_stream_ref(), path_a, abort_never, false, true));
    CHECK_FALSE(decoder_open_cached(slot, file_stream_ref(), path_a, abort_never, false, true));
    open_track(slot, path_a, 2, true);
    open_track(slot, path_a, 3, true);
    CHECK(fake_input::get(path_a).opens == 1);
    // One entry for each open_track: the kept decoder is initialised anew for every subsong, while
    // decoder_open_cached leaves it uninitialised.
    CHECK(fake_input::get(path_a).initialised == std::vector<uint32_t>{2, 3});
    CHECK(fake_input::get(path_a).flags == std::vector<uint32_t>{4, 4});

    open_track(slot, path_b, 1, true);
    CHECK(fake_input::get(path_b).opens == 1);
    CHECK(std::string(slot.path.c_str()) == path_b);
    // Paths match byte for byte.
    std::string upper = path_a;
    upper[9] = 'S';
    fake_input::set(upper, s);
    // A slot holds one file. path_b took the place of path_a's decoder above, so path_a has to be
    // opened again.
    CHECK(decoder_open_cached(slot, file_stream_ref(), path_a, abort_never, false, true));
    CHECK(decoder_open_cached(slot, file_stream_ref(), upper.c_str(), abort_never, false, true));
}

TEST_CASE("decoder slot: extension calls on decoders that lack the extensions") {
    fake_input_ensure_services();
    fake_input::reset();
    fake_input::file_setup plain;
    // Makes the fake service hand out the decoder without raw samples and event sink.
    plain.v2 = false;
    fake_input::set(path_a, plain);
    fake_input::set(path_b, fake_input::file_setup());

    decoder_slot slot;
    decoder_open_location(track_location(path_a), slot, file_stream_ref(), 0, abort_never, false, true);
    CHECK(decoder_try_extension_call(slot.decoder.get(), 7) == 0);
    CHECK_FALSE(decoder_set_event_sink(slot.decoder.get(), nullptr));
    audio_block_store block;
    kpl::byte_array raw;
    // A caller that insists on raw bytes gets an exception, not a block with an empty raw buffer.
    CHECK_THROWS_AS(decoder_decode_raw(slot, block, raw, abort_never), kpl::exception_not_implemented);
    // Without a raw buffer the same decoder is good enough, because decoder_decode_any then needs
    // just the samples.
    CHECK(decoder_decode_any(slot, block, nullptr, abort_never));

    decoder_open_location(track_location(path_b), slot, file_stream_ref(), 0, abort_never, false, true);
    CHECK(decoder_set_event_sink(slot.decoder.get(), nullptr));
    CHECK(decoder_decode_any(slot, block, &raw, abort_never));
    CHECK(raw.count() == block.get_sample_count() * 4);
}

TEST_CASE("ranged decoding: ends cut to the sample") {
    fake_input_ensure_services();
    fake_input::reset();
    struct row {
        const char* name;
        uint64_t total;
        uint32_t block;
        double start, length;
        uint64_t first, count;
        // In frames; 0 leaves the size of the last block unchecked.
        uint32_t last_block;
    } rows[] = {
        // 5 s from 10 s: 220 whole blocks of 1000 and one cut to the 500 frames left.
        {"start 10 length 5", 44100 * 200, 1000, 10, 5, 441000, 220500, 500},
        {"length 0 runs to the end", 44100 * 200, 1000, 150, 0, 6615000, 44100 * 50, 1000},
        {"negative length stops before the end", 44100 * 200, 1000, 150, -10, 6615000, 44100 * 40, 1000},
        {"a block ending exactly at the end", 44100 * 10, 4410, 0, 1, 0, 44100, 4410},
        // Half a frame past 3000: the block starting at frame 3000 is dropped.
        {"a block starting at the end", 44100 * 10, 1000, 0, 3000.5 / 44100, 0, 3000, 1000},
        // CD times (frames of 1/75 s) are not exact in binary; the range still holds the exact frames.
        {"cue times", 44100 * 4000, 4096, 13653.0 / 75, 123457.0 / 75, 13653 * 588, 123457 * 588, 0},
        {"a range past the end of the stream", 44100 * 10, 1000, 9, 5, 396900, 44100, 100},
    };
    // The expected numbers follow from 44100 frames a second. With length -10 the range runs from
    // 150 s to 190 s, which is 1764000 frames or 1764 whole blocks. In the last row the file ends
    // at frame 441000, so 44100 frames remain after 396900: 44 blocks of 1000 and one of 100.
    for (const row& r : rows) {
        CAPTURE(std::string(r.name));
        fake_input::file_setup s;
        s.total = r.total;
        s.block = r.block;
        // Replaces the setup but keeps what was recorded for the path, so `initialised` and
        // `flags` grow from row to row; the checks after the loop therefore read the last entry.
        fake_input::set(path_a, s);
        decoder_slot slot;
        open_range(slot, path_a, r.start, r.length);
        range_result got = run_range(slot);
        CHECK(got.first == r.first);
        CHECK(got.count == r.count);
        CHECK(got.contiguous);
        if (r.last_block) CHECK(got.last_block == r.last_block);
        // At the end it stays at the end.
        audio_block_store block;
        CHECK_FALSE(decoder_range_decode(block, slot, nullptr, abort_never));
    }
    // The inner decoder is initialised for subsong 0 with the caller's flags.
    CHECK(fake_input::get(path_a).initialised.back() == 0);
    CHECK(fake_input::get(path_a).flags.back() == 1);
}

TEST_CASE("ranged decoding: raw bytes, pending flags and failures") {
    fake_input_ensure_services();
    fake_input::reset();
    fake_input::file_setup s;
    s.total = 44100 * 200;
    fake_input::set(path_a, s);

    decoder_slot slot;
    open_range(slot, path_a, 10, 5);
    // Opening leaves the flag clear; it is decoding that raises both flags checked below.
    CHECK_FALSE(slot.dynamic_info_pending);
    kpl::byte_array raw;
    range_result got = run_range(slot, &raw);
    CHECK(got.count == 220500);
    // The last call of run_range reported the end and left the buffer alone, so it still holds the
    // cut block of 500 frames.
    CHECK(raw.count() == 500 * 4);
    CHECK(slot.dynamic_info_pending);
    CHECK(slot.dynamic_track_info_pending);

    struct failure {
        const char* name;
        bool seekable;
        uint64_t total;
        double start, length;
    } failures[] = {
        {"not seekable", false, 44100 * 200, 10, 5},
        {"starting at the end of the file", true, 44100 * 200, 200, 0},
        {"stopping before it starts", true, 44100 * 200, 150, -60},
        {"a file without a length", true, 0, 0, 0},
    };
    // A range that cannot be played must fail while opening, not at the first decode. A file that
    // cannot seek has its own exception type; the rest are data errors. For example, 60 s before
    // the end of a 200 s file is 140 s, which lies before the start at 150 s.
    for (const failure& f : failures) {
        CAPTURE(std::string(f.name));
        fake_input::file_setup bad;
        bad.seekable = f.seekable;
        bad.total = f.total;
        fake_input::set(path_b, bad);
        decoder_slot other;
        if (!f.seekable) {
            CHECK_THROWS_AS(open_range(other, path_b, f.start, f.length), ketrel_io::exception_io_object_not_seekable);
        } else {
            CHECK_THROWS_AS(open_range(other, path_b, f.start, f.length), ketrel_io::exception_io_data);
        }
    }
}

TEST_CASE("ranged decoding: seeking inside a range") {
    fake_input_ensure_services();
    fake_input::reset();
    fake_input::file_setup s;
    s.total = 44100 * 200;
    fake_input::set(path_a, s);

    decoder_slot slot;
    open_range(slot, path_a, 10, 5);
    decoder_range_seek(slot, 2, abort_never);
    // Seek times count from the start of the range: 2 s into a range that begins at 10 s is 12 s
    // in the file, frame 529200.
    CHECK(fake_input::get(path_a).seeks.back() == 44100 * 12);
    range_result got = run_range(slot);
    CHECK(got.first == 44100 * 12);
    // Seeking moves the start but not the end, so 3 of the 5 seconds remain.
    CHECK(got.count == 44100 * 3);

    // At or past the end: the next decode reports the end without asking the decoder.
    size_t seeks = fake_input::get(path_a).seeks.size();
    decoder_range_seek(slot, 5, abort_never);
    CHECK(fake_input::get(path_a).seeks.size() == seeks);
    audio_block_store block;
    CHECK_FALSE(decoder_range_decode(block, slot, nullptr, abort_never));

    // Back to the start plays the whole range again; the dynamic-info flag is cleared by a seek.
    slot.dynamic_info_pending = true;
    decoder_range_seek(slot, 0, abort_never);
    CHECK_FALSE(slot.dynamic_info_pending);
    // The range was at its end before this seek, so reaching the end does not use it up.
    got = run_range(slot);
    CHECK(got.first == 441000);
    CHECK(got.count == 220500);
}
