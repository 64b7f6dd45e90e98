// The FLAC input on streams made by libFLAC's encoder: channel layouts (7 and 8 channels without a mask
// comment included), seeking rules, raw samples from a stream that cannot seek, damage reports, and tag
// writes that leave the original intact when aborted at any point.
#include <doctest/doctest.h>

#include <FLAC/metadata.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/utf8.h"
#include "inputs/flac/flac_input.h"
#include "inputs/flac/flac_metadata.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/field_value_map.h"
#include "metadata/vorbis_comment_fields.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "tests/inputs/input_test_support.h"
#include "tests/support/track_info_compare.h"

using namespace input_test;

namespace {

// Gives back the decoder opened but not initialised, so a caller must run initialise before it
// asks for samples. The version 2 interface is queried from the plain one, and REQUIRE ends the
// test if the stream's decoder does not have it, so callers use the result without a null check.
service_ptr<track_decoder_v2> open_decoder(file_stream_ref file) {
    services_built();  // a file without comments is looked at for other tags through their services
    service_ptr<track_decoder> decoder;
    flac_input_service().open_decoder(decoder, file, "memory.flac", abort_never);
    service_ptr<track_decoder_v2> v2;
    REQUIRE(service_query(decoder.get(), v2));
    return v2;
}

// Every sample of the stream, as floats, by decoding from the current position to the end.
std::vector<float> decode_rest(track_decoder& decoder) {
    std::vector<float> all;
    audio_block_store block;
    // decode_chunk returns false at the end of the stream, which ends the loop. Samples are
    // interleaved, so a chunk adds its sample count times its channels: 20000 stereo samples
    // become 40000 floats. One block serves every chunk, so its data must be copied out before the
    // next call.
    while (decoder.decode_chunk(block, abort_never)) {
        all.insert(all.end(), block.get_data(), block.get_data() + block.get_sample_count() * block.get_channels());
    }
    return all;
}

}  // namespace

TEST_CASE("channel layouts of FLAC frames") {
    struct row {
        uint32_t stored, channels, mask;
    };
    // A stored mask counts only if it has as many bits set as there are channels; otherwise the
    // layout follows from the channel count alone. So 0x1FF with 9 channels stays, while 0x1FF
    // with 8 channels gives the eight-channel default 0x63F. Counts without a default, here 0 and
    // 9, give 0.
    const row rows[] = {
        {0, 1, 0x4},     {0, 2, 0x3},     {0, 3, 0x7},         {0, 4, 0x33},  {0, 5, 0x37},
        {0, 6, 0x3F},    {0, 7, 0x70F},   {0, 8, 0x63F},       {0, 9, 0},     {0, 0, 0},
        {0x3, 2, 0x3},   {0x1, 1, 0x1},   {0x7F, 7, 0x7F},     {0x3, 1, 0x4},  // bit count differs
        {0x60F, 6, 0x60F}, {0x3FFFF, 18, 0x3FFFF}, {0x1FF, 9, 0x1FF}, {0x1FF, 8, 0x63F},
    };
    for (const row& r : rows) {
        CAPTURE(r.stored);
        CAPTURE(r.channels);
        CHECK(flac_channel_mask(r.stored, r.channels) == r.mask);
    }

    struct text_row {
        const char* text;
        bool parsed;
        uint32_t mask;
    };
    // A mask text needs a 0x or 0X prefix, then at least one hex digit and nothing else. Leading
    // zeros are fine, as "0x0000063f" shows with eight digits, but the nine digits of
    // "0x123456789" would not fit in 32 bits and are refused.
    const text_row texts[] = {
        {"0x3", true, 0x3}, {"0X3F", true, 0x3F}, {"0x0000063f", true, 0x63F}, {"3", false, 0},
        {"0x", false, 0},   {"0x3g", false, 0},   {"0x123456789", false, 0},    {"x3", false, 0},
    };
    for (const text_row& t : texts) {
        CAPTURE(t.text);
        // Set to 0 before each row because the refused rows expect 0: a text that fails halfway,
        // such as "0x3g", must not leave a partly read 3 behind.
        uint32_t mask = 0;
        CHECK(flac_channel_mask_parse(t.text, static_cast<uint32_t>(std::strlen(t.text)), mask) == t.parsed);
        CHECK(mask == t.mask);
    }
}

TEST_CASE("streams decode with the mask their comment or their channel count gives") {
    struct row {
        const char* what;
        uint32_t channels;
        const char* comment;  // "" for none
        uint32_t mask;
    };
    const row rows[] = {
        {"seven channels, no mask comment", 7, "", 0x70F},
        {"eight channels, no mask comment", 8, "", 0x63F},
        {"seven channels with a seven-bit mask", 7, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x7F", 0x7F},
        {"mono with a stored mask", 1, "waveformatextensible_channel_mask=0x1", 0x1},
        {"a mask without 0x is not read", 1, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=1", 0x4},
        {"a mask of the wrong width is not used", 2, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x7", 0x3},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        flac_fixture fixture;
        fixture.channels = r.channels;
        // More than the 4096 samples expected of the first chunk, so that chunk is a full one and
        // sample 100 checked below lies inside it.
        fixture.frames = 5000;
        if (*r.comment) fixture.comments.push_back(r.comment);
        service_ptr<track_decoder_v2> decoder = open_decoder(memory_file_with(encode_flac(fixture)));
        decoder->initialise(0, 4, abort_never);
        audio_block_store block;
        REQUIRE(decoder->decode_chunk(block, abort_never));
        CHECK(block.get_channels() == r.channels);
        CHECK(block.get_channel_mask() == r.mask);
        CHECK(block.get_sample_rate() == 44100);
        REQUIRE(block.get_sample_count() == 4096);
        for (uint32_t c = 0; c < r.channels; ++c) {
            // Exact comparison works here: a 16-bit integer fits in a float and dividing by 32768
            // only changes the exponent. The index is interleaved, so with 7 channels sample 100
            // of channel 3 is float 703. A swapped channel order would show up as a wrong value.
            CHECK(block.get_data()[100 * r.channels + c] == fixture_sample(fixture, 100, c) / 32768.0f);
        }
    }
}

TEST_CASE("the info of a stream: STREAMINFO fields, MD5 only when set, comments") {
    services_built();
    for (bool md5 : {true, false}) {
        CAPTURE(md5);
        flac_fixture fixture;
        fixture.md5 = md5;
        fixture.rate = 48000;
        fixture.bits = 24;
        fixture.frames = 24000;
        // The list mixes cases that must end up differently: two spellings of ARTIST join as two
        // values of one field, TRACKTOTAL becomes totaltracks with a single value though it is
        // given twice, ORGANIZATION becomes publisher, and the gain leaves the ordinary fields for
        // the ReplayGain values.
        fixture.comments = {"ARTIST=A", "artist=B", "TRACKTOTAL=9", "TRACKTOTAL=10", "replaygain_track_gain=-3.5 dB",
                         "ORGANIZATION=Label"};
        service_ptr<track_info_reader> reader;
        flac_input_service().open_info_reader(reader, memory_file_with(encode_flac(fixture)), "m.flac", abort_never);
        REQUIRE(reader->subsong_count() == 1);
        REQUIRE(reader->subsong_id(0) == 0);
        track_info_store info;
        reader->get_info(0, info, abort_never);
        // 24000 samples at 48000 Hz are 0.5 s, which a double holds exactly, so no tolerance is
        // needed.
        CHECK(info.get_length() == 0.5);
        CHECK(std::string(info.info_get_by_name("samplerate")) == "48000");
        CHECK(std::string(info.info_get_by_name("bitspersample")) == "24");
        CHECK(std::string(info.info_get_by_name("codec")) == "FLAC");
        CHECK(std::string(info.info_get_by_name("encoding")) == "lossless");
        const char* sum = info.info_get_by_name("md5");
        if (md5) {
            REQUIRE(sum != nullptr);
            CHECK(std::strlen(sum) == 32);
            CHECK(std::string(sum).find_first_not_of("0123456789ABCDEF") == std::string::npos);
        } else {
            CHECK(sum == nullptr);
        }
        CHECK(info.meta_value_count(info.meta_find("artist")) == 2);
        CHECK(std::string(info.meta_get_first("publisher")) == "Label");
        CHECK(info.meta_value_count(info.meta_find("totaltracks")) == 1);
        CHECK(info.get_replaygain().track_gain == -3.5f);
        // A negative index means the field is not there. The gain must be in one place only, or it
        // would be listed as an ordinary tag as well.
        CHECK(info.meta_find("replaygain_track_gain") < 0);
    }
}

TEST_CASE("seeking: 0 at the start and the total length never reach libFLAC") {
    flac_fixture fixture;
    fixture.frames = 20000;
    // The wrapper counts what is asked of the file, so an unchanged activity() across a call
    // proves that the call was answered without touching it. The second argument says whether the
    // file can seek; the test of a stream that cannot passes false.
    kpl::rc_ptr<counting_file> file = counting_file::wrap(memory_file_with(encode_flac(fixture)), true);
    service_ptr<track_decoder_v2> decoder = open_decoder(file);
    decoder->initialise(0, 4, abort_never);
    CHECK(decoder->can_seek());
    const std::vector<float> all = decode_rest(*decoder);
    REQUIRE(all.size() == 2 * 20000);

    decoder->initialise(0, 4, abort_never);
    uint32_t before = file->activity();
    decoder->seek_seconds(0, abort_never);
    CHECK(file->activity() == before);  // right after initialise: nothing to do

    audio_block_store block;
    REQUIRE(decoder->decode_chunk(block, abort_never));
    before = file->activity();
    decoder->seek_seconds(0, abort_never);  // after a chunk: libFLAC goes back to sample 0
    CHECK(file->activity() > before);
    CHECK(decode_rest(*decoder) == all);

    // A sample in the middle, then the exact total length (the end, without libFLAC).
    decoder->seek_seconds(12345 / 44100.0, abort_never);
    const std::vector<float> tail = decode_rest(*decoder);
    // The tail must begin at float 2 * 12345 = 24690 and hold the other 7655 samples, 15310
    // floats. 12345 / 44100.0 has no exact binary value, so this also checks that the time is
    // turned back into sample 12345 and not a neighbour, which would shift the whole tail.
    CHECK(tail == std::vector<float>(all.begin() + 2 * 12345, all.end()));
    before = file->activity();
    decoder->seek_seconds(20000 / 44100.0, abort_never);
    CHECK(file->activity() == before);
    CHECK_FALSE(decoder->decode_chunk(block, abort_never));
    // Being at the end must not stick: after decode_chunk has returned false, a seek to 0 has to
    // bring the whole stream back.
    decoder->seek_seconds(0, abort_never);
    CHECK(decode_rest(*decoder) == all);

    // Calls that need initialise before it.
    service_ptr<track_decoder_v2> fresh = open_decoder(memory_file_with(encode_flac(fixture)));
    CHECK_THROWS_AS(fresh->decode_chunk(block, abort_never), kpl::exception_dynamic_assert);
    // The stream has no cue sheet and so only subsong 0; asking for subsong 1 is reported as bad
    // data, a different exception from the assertion for a call made out of order.
    CHECK_THROWS_AS(fresh->initialise(1, 4, abort_never), ketrel_io::exception_io_data);
}

TEST_CASE("a stream that cannot seek: raw 16-bit samples, a restart from 0, nothing else") {
    flac_fixture fixture;
    fixture.frames = 10000;
    kpl::rc_ptr<counting_file> stream = counting_file::wrap(memory_file_with(encode_flac(fixture)), false);
    service_ptr<track_decoder_v2> decoder = open_decoder(stream);
    decoder->initialise(0, 4, abort_never);
    audio_block_store block;
    kpl::byte_array raw;
    REQUIRE(decoder->decode_chunk_raw(block, raw, abort_never));
    // Two channels of two bytes each: a chunk of 4096 samples is 16384 bytes.
    REQUIRE(raw.count() == block.get_sample_count() * 2 * 2);
    // The first two samples, one inside and the last of a 4096-sample chunk. For sample 4095,
    // channel 1, the byte offset is (4095 * 2 + 1) * 2 = 16382, the last two bytes of the chunk.
    // The bytes are copied into an int16_t because a byte array promises no alignment.
    for (uint32_t i : {0u, 1u, 77u, 4095u}) {
        for (uint32_t c = 0; c < 2; ++c) {
            int16_t value;
            std::memcpy(&value, raw.data() + (i * 2 + c) * 2, 2);
            CHECK(value == fixture_sample(fixture, i, c));
        }
    }
    CHECK_THROWS_AS(decoder->seek_seconds(0.1, abort_never), ketrel_io::exception_io_object_not_seekable);
    // Going back to 0 is the one seek allowed on such a stream, and it must still work after the
    // refused seek above. The chunk decoded next has to equal the first one byte for byte, which
    // shows a true restart rather than a carry-on from sample 4096.
    decoder->seek_seconds(0, abort_never);
    kpl::byte_array again;
    REQUIRE(decoder->decode_chunk_raw(block, again, abort_never));
    REQUIRE(again.count() == raw.count());
    CHECK(std::memcmp(again.data(), raw.data(), raw.count()) == 0);
}

TEST_CASE("32-bit samples come out of decode_chunk_raw as the integers stored") {
    flac_fixture fixture;
    fixture.bits = 32;
    fixture.frames = 6000;
    service_ptr<track_decoder_v2> decoder = open_decoder(memory_file_with(encode_flac(fixture)));
    decoder->initialise(0, 4, abort_never);
    audio_block_store block;
    kpl::byte_array raw;
    // Counts on across chunks while i starts again in each, so every sample is compared with its
    // place in the whole stream. The final check against 6000 catches a stream that ends early,
    // which the loop alone would accept.
    uint32_t frame = 0;
    while (decoder->decode_chunk_raw(block, raw, abort_never)) {
        REQUIRE(raw.count() == block.get_sample_count() * 2 * 4);
        for (uint32_t i = 0; i < block.get_sample_count(); ++i, ++frame) {
            for (uint32_t c = 0; c < 2; ++c) {
                int32_t value;
                // Each sample takes four bytes, so sample i of channel c lies at (i * 2 + c) * 4.
                // The values are compared as integers because a float has 24 significant bits:
                // 16777217 would already come back as 16777216.
                std::memcpy(&value, raw.data() + (i * 2 + c) * 4, 4);
                REQUIRE(value == fixture_sample(fixture, frame, c));  // all 32 bits, beyond a float's precision
            }
        }
    }
    CHECK(frame == 6000);
}

TEST_CASE("damage libFLAC can skip is reported once, and decoding goes on") {
    flac_fixture fixture;
    fixture.frames = 40000;
    std::vector<uint8_t> bytes = encode_flac(fixture);
    // Damages 64 bytes in the middle of the stream, well behind the metadata. XOR with a value
    // other than 0 changes each byte whatever it held, so none of the 64 stays right by chance.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    service_ptr<track_decoder_v2> decoder = open_decoder(memory_file_with(bytes));
    recording_sink* sink = new recording_sink();
    service_ptr<decoder_event_sink> sink_ref;  // holds the sink's one count
    {
        service_ref r;
        r.attach(sink);
        sink_ref.attach_ref(std::move(r));
    }
    // The sink has to be in place before decoding starts, or the report would have nowhere to go.
    // The raw pointer stays usable for the checks below because sink_ref keeps its count until the
    // test ends.
    decoder->set_event_sink(sink);
    decoder->initialise(0, 4, abort_never);
    const std::vector<float> samples = decode_rest(*decoder);
    // The damaged part may cost samples, so the exact number is left open: more than 30000 of the
    // 40000 must come out. That is enough to show that decoding went on past the middle, where the
    // damage lies.
    CHECK(samples.size() > 2 * 30000);
    REQUIRE(sink->reports.size() == 1);
    CHECK(sink->reports[0].first == "Corrupted FLAC stream");
    CHECK(sink->reports[0].second == 2);
}

TEST_CASE("streams that are not FLAC, or lack what decoding needs") {
    flac_fixture fixture;
    fixture.frames = 1000;
    std::vector<uint8_t> good = encode_flac(fixture);
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> marker = good;
    marker[3] = 'X';
    // STREAMINFO's sample rate is 20 bits starting at byte 18: after the 4-byte marker, the 4-byte
    // block header and 10 bytes of block and frame sizes. It fills bytes 18 and 19 and the upper
    // half of byte 20, whose lower half belongs to the channel count and sample width and is
    // therefore kept.
    std::vector<uint8_t> no_rate = good;
    no_rate[18] = no_rate[19] = 0;
    no_rate[20] &= 0x0F;
    const row rows[] = {
        {"empty", {}},
        {"another marker", marker},
        {"cut inside STREAMINFO", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"sample rate 0", no_rate},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        service_ptr<track_info_reader> reader;
        CHECK_THROWS_AS(flac_input_service().open_info_reader(reader, memory_file_with(r.bytes), "m.flac", abort_never),
                        ketrel_io::exception_io_data);
    }
    // An aborted opening is an abort, not damage.
    service_ptr<track_info_reader> reader;
    // The stream is a whole one, so the signal is the only thing that can stop this opening. The
    // abort must come out as exception_aborted and not be turned into the bad-data exception that
    // the rows above expect.
    abort_after_checks abort(3);
    CHECK_THROWS_AS(flac_input_service().open_info_reader(reader, memory_file_with(good), "m.flac", abort),
                    ketrel_io::exception_aborted);
}

TEST_CASE("a tag write aborted at any point leaves the file as it was") {
    services_built();
    scratch_folder folder(L"vorn-flac-write");
    flac_fixture fixture;
    fixture.frames = 30000;
    fixture.comments = {"ARTIST=Old", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3"};
    // The 256 bytes decide which way the write goes: "New" is as long as "Old" and fits, while the
    // 4000 characters of `big` need more than the padding can give, so the blocks no longer fit in
    // front of the audio.
    fixture.padding = 256;
    const std::vector<uint8_t> original = encode_flac(fixture);
    const std::string location = folder.location(L"a.flac");
    const std::string big(4000, 'x');

    // The new comments need more room than there is (the file grows), or fit (written in place).
    for (const std::string& value : {big, std::string("New")}) {
        CAPTURE(value.size());
        bool done = false;
        int aborted = 0;
        // Each round lets the abort signal be looked at a little longer before it fires, until a
        // commit gets through and sets `done`. This walks through the points where the commit can
        // be aborted, without the test knowing how many there are. The limit of 5000 stops a
        // commit that never finishes.
        for (int checks = 0; !done; ++checks) {
            REQUIRE(checks < 5000);
            // Every round starts from a fresh copy of the original, so what an earlier round did
            // to the file cannot hide or cause a failure in this one.
            write_file(folder.path(L"a.flac"), original);
            service_ptr<track_info_writer> writer;
            input_open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never, false);
            track_info_store info;
            writer->get_info(0, info, abort_never);
            info.meta_set("ARTIST", track_info::npos, value.c_str(), track_info::npos);
            // Opening, reading and staging run with abort_never and only commit_info gets the
            // counting signal, so each abort falls inside the commit itself.
            writer->stage_info(0, info, abort_never);
            abort_after_checks abort(checks);
            try {
                writer->commit_info(abort);
                done = true;
            } catch (const ketrel_io::exception_aborted&) {
                ++aborted;
                // The writer is let go before the file and the folder are looked at, so that
                // whatever it holds open or cleans up at its end is done with. The same order is
                // kept after a successful write below.
                writer.release();
                CHECK(read_file(folder.path(L"a.flac")) == original);
                CHECK(folder.files().size() == 1);  // no temporary file left
                continue;
            }
            // The writer's file is the new one; the comments, the mask and the audio are right.
            track_info_store written;
            // Asked of the same writer without reopening: after a commit it must answer from the
            // new state, not from what it read when it was opened.
            writer->get_info(0, written, abort_never);
            CHECK(std::string(written.meta_get_first("ARTIST")) == value);
            writer.release();
            CHECK(folder.files().size() == 1);
            service_ptr<track_decoder> decoder;
            input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
            track_info_store reread;
            decoder->get_info(0, reread, abort_never);
            CHECK(std::string(reread.meta_get_first("ARTIST")) == value);
            CHECK(std::string(reread.info_get_by_name("WAVEFORMATEXTENSIBLE_CHANNEL_MASK")) == "0x3");
            decoder->initialise(0, 4, abort_never);
            const std::vector<float> samples = decode_rest(*decoder);
            REQUIRE(samples.size() == 2 * 30000);
            // The very last float, index 59999 of 60000: sample 29999 in the second channel. If
            // the audio had been shifted or cut while the metadata grew, the end is where it would
            // show.
            CHECK(samples[2 * 29999 + 1] == fixture_sample(fixture, 29999, 1) / 32768.0f);
        }
        // The write looked at the abort signal, and every point where it did was tried.
        CHECK(aborted > 0);
    }
}

TEST_CASE("a writer waits for a file in use and gives up after its time-out") {
    services_built();
    scratch_folder folder(L"vorn-flac-busy");
    flac_fixture fixture;
    fixture.frames = 1000;
    write_file(folder.path(L"busy.flac"), encode_flac(fixture));
    // A share mode of 0 lets nobody else open the file while this handle is open, not even for
    // reading, so the writer's attempts end in a sharing violation.
    HANDLE held = CreateFileW(folder.path(L"busy.flac").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    service_ptr<track_info_writer> writer;
    CHECK_THROWS_AS(input_open_info_writer_ex(writer, file_stream_ref(), folder.location(L"busy.flac").c_str(),
                                              abort_never, 0.5, false),
                    ketrel_io::exception_io_sharing_violation);
    // The same call with the same time-out now succeeds, which shows that the held handle was the
    // only cause of the failure and that the failed attempt left nothing behind that blocks the
    // file.
    CloseHandle(held);
    input_open_info_writer_ex(writer, file_stream_ref(), folder.location(L"busy.flac").c_str(), abort_never, 0.5,
                              false);
    CHECK(writer->subsong_count() == 1);
}

TEST_CASE("a field name no FLAC comment can hold refuses the write, naming it, and the file stays") {
    services_built();
    flac_fixture fixture;
    fixture.frames = 2000;
    fixture.comments = {"TITLE=Old"};
    const std::vector<uint8_t> original = encode_flac(fixture);
    // A Vorbis comment name may use the ASCII characters from 0x20 to 0x7D except '='. The three
    // names break this in different ways: '=' would end the name early, the accented letter lies
    // outside ASCII, and '~' is 0x7E, one past the end of the range.
    for (const char* name : {"mood=happy", "caf\xC3\xA9", "a~b"}) {
        CAPTURE(std::string(name));
        file_stream_ref file = memory_file_with(original);
        service_ptr<track_info_writer> writer;
        flac_input_service().open_info_writer(writer, file, "memory.flac", abort_never);
        track_info_store info;
        writer->get_info(0, info, abort_never);
        info.meta_set(name, track_info::npos, "x", track_info::npos);
        writer->stage_info(0, info, abort_never);
        const std::string message = std::string("Field name \"") + name + "\" cannot be written to a Vorbis comment";
        // The refusal comes at the commit: staging the same field passes without complaint. The
        // whole message is compared, so the user is told which field to rename.
        CHECK_THROWS_WITH_AS(writer->commit_info(abort_never), message.c_str(), ketrel_io::exception_io_data);
        std::vector<uint8_t> now(static_cast<size_t>(file->get_size(abort_never)));
        // Reading and writing share one position in the file, so it has to go back to the start
        // before the bytes are compared with the original.
        file->seek(0, abort_never);
        file->read_exact(now.data(), now.size(), abort_never);
        CHECK(now == original);
    }
}

TEST_CASE("a file in memory takes comments that fit and comments that do not") {
    services_built();
    flac_fixture fixture;
    fixture.frames = 10000;
    fixture.comments = {"TITLE=Old"};
    fixture.padding = 100;
    file_stream_ref file = memory_file_with(encode_flac(fixture));
    service_ptr<track_info_writer> writer;
    flac_input_service().open_info_writer(writer, file, "memory.flac", abort_never);
    // Both writes go through one writer on one file, so the second starts from what the first
    // left: the writer must know the layout after its own commit, not the one it found on opening.
    for (size_t length : {size_t(50), size_t(5000)}) {
        CAPTURE(length);
        const uint64_t size_before = file->get_size(abort_never);
        track_info_store info;
        writer->get_info(0, info, abort_never);
        const std::string title(length, 't');
        info.meta_set("TITLE", track_info::npos, title.c_str(), track_info::npos);
        writer->stage_info(0, info, abort_never);
        writer->commit_info(abort_never);
        // Compares two truths: the size must stay the same for length 50 and must change for
        // length 5000. Going from "Old" to 50 characters takes 47 more bytes, which the 100 bytes
        // of padding can give; 5000 characters cannot fit.
        CHECK((file->get_size(abort_never) == size_before) == (length == 50));
        track_info_store reread;
        writer->get_info(0, reread, abort_never);
        CHECK(std::string(reread.meta_get_first("TITLE")) == title);
        service_ptr<track_decoder_v2> decoder = open_decoder(file);
        track_info_store from_file;
        decoder->get_info(0, from_file, abort_never);
        CHECK(std::string(from_file.meta_get_first("TITLE")) == title);
        decoder->initialise(0, 4, abort_never);
        CHECK(decode_rest(*decoder).size() == 2 * 10000);
    }
}

namespace {

// The info of a file as the library's reader gets it (opened for synchronous reading, as the folder monitor
// opens files) and the read requests that took; `full`: the info a writer's open reads (libFLAC through every
// block), or the failure's name.
struct read_outcome {
    // Empty after a successful read, otherwise the type name of the exception. Two reads can thus
    // be compared by the kind of failure without their messages having to agree.
    std::string failure;
    track_info_store info;
};

// Any reason other than input_open_info takes the writer's way, which gets an empty file reference
// and opens the location itself. A failure is recorded rather than thrown, so a caller must look
// at `failure` before it uses `info`. `requests` may be null.
read_outcome info_of(const std::string& location, input_open_reason reason, long* requests) {
    read_outcome out;
    const disk_file::request_counts before = disk_file::requests();
    try {
        file_stream_ref file;
        if (reason == input_open_info) {
            file_system_open_read_synchronous(file, location.c_str(), abort_never);
            service_ptr<track_info_reader> reader;
            flac_input_service().open_info_reader(reader, file, location.c_str(), abort_never);
            reader->get_info(0, out.info, abort_never);
        } else {
            service_ptr<track_info_writer> writer;
            flac_input_service().open_info_writer(writer, file, location.c_str(), abort_never);
            writer->get_info(0, out.info, abort_never);
        }
    } catch (const std::exception& e) {
        out.failure = typeid(e).name();
    }
    // The counter belongs to disk_file as a whole, not to one file, so the cost of this read is
    // the difference between two readings. Other reads through disk_file in between would be
    // counted too.
    if (requests) *requests = disk_file::requests().reads - before.reads;
    return out;
}

}  // namespace

TEST_CASE("an info read takes the metadata from the file's head in one or two requests, as a full read gives it") {
    services_built();
    scratch_folder folder(L"flac-head");
    struct row {
        uint32_t picture;
        bool after_comments;
        long most_requests;
    };
    // Covers of a ripped album's size, before or after the comments; the first 64 KiB hold all but the
    // largest, whose following blocks are read where they lie.
    const row rows[] = {{0, false, 1}, {30000, false, 1}, {30000, true, 1}, {100000, false, 2}, {100000, true, 2}};
    for (const row& r : rows) {
        CAPTURE(r.picture);
        CAPTURE(r.after_comments);
        flac_fixture fixture;
        fixture.frames = 44100 * 3;
        fixture.comments = {"TITLE=Head", "ARTIST=Someone", "ALBUM=Covers", "COMMENT=Ripped whole"};
        fixture.padding = 8192;
        fixture.picture = r.picture;
        fixture.picture_after_comments = r.after_comments;
        write_file(folder.path(L"a.flac"), encode_flac(fixture));
        long requests = 0;
        const read_outcome head = info_of(folder.location(L"a.flac"), input_open_info, &requests);
        const read_outcome full = info_of(folder.location(L"a.flac"), input_open_write, nullptr);
        REQUIRE(head.failure == "");
        REQUIRE(full.failure == "");
        // A 30000-byte picture with 8192 bytes of padding and the short comments stays under 65536
        // bytes, so one request holds all the metadata. A 100000-byte picture does not, and one
        // more request is allowed. Fewer requests than the limit also pass.
        CHECK(requests <= r.most_requests);
        check_same_info(head.info, full.info);
        CHECK(std::string(head.info.meta_get_first("title")) == "Head");
    }
}

TEST_CASE("an info read gives every subsong what a writer's open gives, with or without a sheet in the comments") {
    services_built();
    // The tracks start at 0 and 1 second, inside the three seconds of audio made below, so both
    // can become subsongs.
    const std::string sheet = "CUESHEET=FILE \"a.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
                              "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n"
                              "    INDEX 01 00:01:00\r\n";
    struct row {
        const char* what;
        std::vector<std::string> comments;
        uint32_t subsongs;
    };
    // Only a sheet makes more than one subsong: cue_track01_title alone leaves the count at 1. The
    // last row drops the eight letters of "CUESHEET" with substr(8) and puts small ones in their
    // place, so the name must be matched without regard to case.
    const row rows[] = {
        {"no comments", {}, 1},
        {"names in several letter cases", {"Artist=A", "TITLE=T", "artist=B", "ALBUM=X", "cue_track01_title=O"}, 1},
        {"a sheet", {"ARTIST=A", sheet, "cue_track02_title=Zwei"}, 2},
        {"a sheet in other letters", {"ARTIST=A", "cuesheet" + sheet.substr(8)}, 2},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        flac_fixture fixture;
        fixture.frames = 44100 * 3;
        fixture.comments = r.comments;
        const std::vector<uint8_t> bytes = encode_flac(fixture);
        service_ptr<track_info_reader> reader;
        flac_input_service().open_info_reader(reader, memory_file_with(bytes), "m.flac", abort_never);
        service_ptr<track_info_writer> writer;
        flac_input_service().open_info_writer(writer, memory_file_with(bytes), "m.flac", abort_never);
        REQUIRE(reader->subsong_count() == r.subsongs);
        REQUIRE(writer->subsong_count() == r.subsongs);
        for (uint32_t i = 0; i < r.subsongs; ++i) {
            // Subsongs are listed by index but read by id, and the two need not be equal. Reader
            // and writer must agree on the ids, or info written for one track would land on
            // another.
            CHECK(reader->subsong_id(i) == writer->subsong_id(i));
            track_info_store read, written;
            reader->get_info(reader->subsong_id(i), read, abort_never);
            writer->get_info(writer->subsong_id(i), written, abort_never);
            check_same_info(read, written);
        }
        // Subsong 0 is the whole file in both; a track the file does not have is refused by both, and
        // subsong 0 reads the same afterwards.
        track_info_store first, again, none;
        reader->get_info(0, first, abort_never);
        CHECK_THROWS_AS(reader->get_info(7, none, abort_never), ketrel_io::exception_io_data);
        CHECK_THROWS_AS(writer->get_info(7, none, abort_never), ketrel_io::exception_io_data);
        // Reads subsong 0 again after the refused request, which catches a reader that changes its
        // state before it finds out that the track does not exist.
        reader->get_info(0, again, abort_never);
        check_same_info(first, again);
        if (r.subsongs == 1) CHECK(std::string(first.info_get_by_name("cue_embedded")) == "no");
    }
}

TEST_CASE("a block stated longer than the file is not trusted: the info read fails as libFLAC's own read does") {
    services_built();
    scratch_folder folder(L"flac-head-sizes");
    flac_fixture fixture;
    fixture.comments = {"TITLE=Cut"};
    fixture.padding = 4096;
    fixture.picture = 50000;
    const std::vector<uint8_t> whole = encode_flac(fixture);
    // The stream's blocks: STREAMINFO (38 bytes with its header after "fLaC"), then the picture.
    const size_t picture_header = 4 + 38;
    // Makes sure the picture is where the edits below expect it. The low seven bits of a block
    // header's first byte are the type, 6 for a picture; the top bit marks the last block and is
    // masked off.
    REQUIRE((whole[picture_header] & 0x7F) == 6);
    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Keeps 20000 bytes of the picture, 20046 bytes in all, while the block's header still states
    // more than 50000.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + picture_header + 4 + 20000);  // the picture cut short
    std::vector<uint8_t> huge = whole;  // the picture states 16 MiB - 1
    // The three bytes after the type are the block's length, most significant first, so this
    // states 0xFFFFFF = 16777215 bytes in a file of a small part of that size.
    huge[picture_header + 1] = huge[picture_header + 2] = huge[picture_header + 3] = 0xFF;
    std::vector<uint8_t> no_streaminfo = whole;  // the first block is not STREAMINFO
    // Turns the type into 1, padding, and keeps the top bit, so the chain of blocks still reads on
    // as before and only the missing STREAMINFO is wrong.
    no_streaminfo[4] = static_cast<uint8_t>((no_streaminfo[4] & 0x80) | 1);
    const row rows[] = {{"cut", cut}, {"huge", huge}, {"no streaminfo", no_streaminfo}};
    for (const row& r : rows) {
        CAPTURE(r.name);
        write_file(folder.path(L"b.flac"), r.bytes);
        const read_outcome head = info_of(folder.location(L"b.flac"), input_open_info, nullptr);
        const read_outcome full = info_of(folder.location(L"b.flac"), input_open_write, nullptr);
        // No particular outcome is demanded for a damaged file, only that both ways of reading
        // agree: the same kind of exception, or no exception and the same info.
        CHECK(head.failure == full.failure);
        if (head.failure.empty() && full.failure.empty()) check_same_info(head.info, full.info);
    }
}

namespace {

// The comments as the other tag readers group them: a field_value_map keyed by name, cleaned up, stored.
void comments_through_map(const std::vector<std::string>& comments, track_info& info) {
    field_value_map map;
    for (const std::string& c : comments) {
        // The first equals sign ends the name, so "comment=a=b" has the value "a=b". "=no name" is
        // split as well, with an empty name, and left to the steps below; an entry without the
        // sign or with broken UTF-8 is skipped.
        const size_t equals = c.find('=');
        if (equals == std::string::npos || !kpl::utf8_check(c.data(), c.size())) continue;
        const std::string name(c.data(), equals);
        const std::string value = c.substr(equals + 1);
        if (kpl::stricmp_ascii(name.c_str(), "WAVEFORMATEXTENSIBLE_CHANNEL_MASK") == 0) {
            info.info_set(name.c_str(), name.size(), value.data(), value.size());
            continue;
        }
        // The name goes on as a C string and so ends at an embedded zero: "na\0me=x" is looked up
        // as "na". The value is handed over with its length, so zeros inside it do not cut it
        // here.
        const char* field = vorbis_field_from_canonical(name.c_str());
        // ReplayGain is tried before the map is filled, because what it accepts must not appear
        // among the ordinary fields as well.
        if (info.replaygain_try_set_field(field, value.data(), static_cast<uint32_t>(value.size()))) continue;
        map.add(field, value.data(), static_cast<uint32_t>(value.size()));
    }
    map.clean_up();
    map.store_into_info(info);
}

void comments_through_flac(const std::vector<std::string>& comments, track_info& info) {
    std::vector<FLAC__StreamMetadata_VorbisComment_Entry> entries;
    for (const std::string& c : comments) {
        FLAC__StreamMetadata_VorbisComment_Entry e;
        e.length = static_cast<FLAC__uint32>(c.size());
        // The entries only point into the strings of `comments`, which outlive the call below;
        // nothing is copied. The cast is there because libFLAC declares the entry's bytes as not
        // const.
        e.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(c.data()));
        entries.push_back(e);
    }
    FLAC__StreamMetadata_VorbisComment block = {};
    block.num_comments = static_cast<FLAC__uint32>(entries.size());
    block.comments = entries.data();
    flac_comments_to_info(block, info);
}

// The checksum of a FLAC frame header: polynomial x^8 + x^2 + x + 1 (0x07), top bit first,
// starting from 0. For the single byte 0x01, seven shifts give 0x80 and the eighth pushes the bit
// out and leaves 0x07.
uint8_t header_crc8(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
    }
    return crc;
}

// Where the frames of a stream start: every frame sync from `from` on whose header's checksum holds.
std::vector<size_t> frame_starts(const std::vector<uint8_t>& b, size_t from) {
    std::vector<size_t> starts;
    for (size_t p = from; p + 6 <= b.size(); ++p) {
        // A header starts with fourteen sync bits and a reserved zero bit. The mask 0xFE leaves
        // out the lowest bit of the second byte, which tells fixed from variable block sizes, so
        // both 0xF8 and 0xF9 pass.
        if (b[p] != 0xFF || (b[p + 1] & 0xFE) != 0xF8) continue;
        const uint32_t block = b[p + 2] >> 4, rate = b[p + 2] & 15;
        // Block size code 0 is reserved and rate code 15 is invalid, so no real header has them
        // and the position can be dropped before the checksum is worked out.
        if (block == 0 || rate == 15) continue;
        size_t at = p + 4;
        uint32_t extra = 0;
        while (extra < 7 && (b[at] & (0x80 >> extra))) ++extra;
        // The frame number is coded like UTF-8, with the leading one bits of its first byte giving
        // the length: none means one byte, and 0xC2 with two ones means two bytes.
        at += 1 + (extra > 1 ? extra - 1 : 0);
        // Some codes put the value itself after the frame number: block size code 6 adds one byte
        // and 7 adds two, rate code 12 adds one byte, 13 and 14 add two. `at` then stands on the
        // checksum byte.
        at += (block == 6 ? 1 : block == 7 ? 2 : 0) + (rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0);
        // The sync pattern can turn up inside coded audio, so the checksum over the header
        // decides. The bound is tested first because a candidate near the end may state a header
        // longer than the bytes left.
        if (at < b.size() && header_crc8(&b[p], at - p) == b[at]) starts.push_back(p);
    }
    return starts;
}

// Where the metadata ends as its block headers state it (the stream starts with "fLaC").
size_t metadata_end(const std::vector<uint8_t>& b) {
    size_t at = 4;
    for (;;) {
        const bool last = (b[at] & 0x80) != 0;
        // A block is 4 header bytes plus a 24-bit length, so STREAMINFO with its 34 bytes leads
        // from 4 to 42. The last-block flag has to be read before `at` moves on. The stated
        // lengths are followed as they are, so this is for streams whose block headers are right.
        at += 4 + (size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3]);
        if (last) return at;
    }
}

// Each frame's samples, in the order the decoder gives them.
std::vector<std::vector<float>> decode_frames(const std::vector<uint8_t>& bytes) {
    service_ptr<track_decoder_v2> decoder = open_decoder(memory_file_with(bytes));
    decoder->initialise(0, 4, abort_never);
    std::vector<std::vector<float>> frames;
    audio_block_store block;
    while (decoder->decode_chunk(block, abort_never)) {
        // One entry for each chunk, which matches the frames of the stream only as long as the
        // decoder gives one frame per call; the callers that count on it check the number of
        // entries.
        frames.emplace_back(block.get_data(), block.get_data() + block.get_sample_count() * block.get_channels());
    }
    return frames;
}

struct written_file {
    bool written = false;
    std::vector<uint8_t> bytes;
};

// Gives a copy of `bytes` the title "Written" through the FLAC input, in memory or on disk (in `folder`), and
// gives back whether it was written and what the file then holds.
written_file write_title(const std::vector<uint8_t>& bytes, scratch_folder* folder) {
    written_file out;
    file_stream_ref file;
    service_ptr<track_info_writer> writer;
    const std::string location = folder ? folder->location(L"w.flac") : std::string();
    try {
        if (folder) {
            write_file(folder->path(L"w.flac"), bytes);
            input_open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never, false);
        } else {
            file = memory_file_with(bytes);
            flac_input_service().open_info_writer(writer, file, "memory.flac", abort_never);
        }
        track_info_store tags;
        writer->get_info(0, tags, abort_never);
        tags.meta_set("TITLE", track_info::npos, "Written", track_info::npos);
        writer->stage_info(0, tags, abort_never);
        writer->commit_info(abort_never);
        // Reached only once the commit has returned, so any I/O failure from opening to committing
        // leaves `written` false. Other exceptions pass through and fail the test. The bytes are
        // read back in either case, since a refused write must also be seen to leave the file
        // alone.
        out.written = true;
    } catch (const ketrel_io::exception_io&) {
    }
    // Lets go of the file before it is read back, so that the bytes are those left once the writer
    // is finished.
    writer.release();
    if (folder) {
        out.bytes = read_file(folder->path(L"w.flac"));
    } else {
        out.bytes.resize(static_cast<size_t>(file->get_size(abort_never)));
        file->seek(0, abort_never);
        file->read(out.bytes.data(), out.bytes.size(), abort_never);
    }
    return out;
}

std::string title_of(const std::vector<uint8_t>& bytes) {
    service_ptr<track_decoder_v2> decoder = open_decoder(memory_file_with(bytes));
    track_info_store info;
    decoder->get_info(0, info, abort_never);
    const char* title = info.meta_get_first("TITLE");
    // A title that is not there and an empty one both come back as "", which the tests use to see
    // that damaged comments gave nothing.
    return title ? title : "";
}

// Goes through the info reader and lets its exceptions out, so a test can also use it to check
// that bytes are refused as a stream.
double length_of(const std::vector<uint8_t>& bytes) {
    service_ptr<track_info_reader> reader;
    flac_input_service().open_info_reader(reader, memory_file_with(bytes), "m.flac", abort_never);
    track_info_store info;
    reader->get_info(0, info, abort_never);
    return info.get_length();
}

// Drops the frame boundaries, so two decodes are equal if their samples are, however they were
// divided into chunks.
std::vector<float> joined(const std::vector<std::vector<float>>& frames) {
    std::vector<float> all;
    for (const std::vector<float>& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

}  // namespace

TEST_CASE("FLAC comments are grouped into fields as the field map groups them") {
    using namespace std::string_literals;
    // Each inner list is the comments of one stream, put through both conversions. The cases turn
    // on letter case, repeated values, renamed fields, empty names or values, and bytes that are
    // not text. The s suffix on some strings keeps what follows an embedded zero, which a plain
    // literal would lose.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"ARTIST=B", "title=t", "Artist=A", "artist=B", "ALBUM=x"},
        {"AlbumArtist=A", "ALBUMARTIST=a", "albumartist=A", "ALBUM ARTIST=A", "ORGANIZATION=L", "publisher=L",
         "PUBLISHER=M", "TRACKTOTAL=9", "totaltracks=10", "DISCTOTAL=2", "DISCTOTAL=3"},
        {"=no name", "no equals", "bad<name=1", "50%=2", "tab\tname=3", "ok=", "ok=4", "OK=", "é=5"},
        {"REPLAYGAIN_TRACK_GAIN=-6.2 dB", "replaygain_album_peak=1.02", "waveformatextensible_channel_mask=0x3",
         "comment=a=b", "Comment=c"},
        {"na\0me=x"s, "name=v\0alue"s, "name=value"s, "name=v"s, "nb=\0"s, "na\0zz=y"s, "\xff\xfe=bad utf-8"s,
         "ok=\xc3"s},
        {"b=1", "B=2", "a=3", "_=4", "[=5", "Z=6", "z=7", "A=8", "b=1"},
        // More comments than the grouping keeps on the stack: 100 over 30 names in three spellings.
        [] {
            std::vector<std::string> many;
            for (int i = 0; i < 100; ++i) {
                // Stepping by 7 visits all 30 names before one repeats, because 7 and 30 share no
                // factor, so equal names lie far apart in the list. For example, i = 1 gives
                // "Field7=1" and i = 2 gives "FIELD14=2".
                std::string name = "field" + std::to_string(i * 7 % 30);
                if (i % 3 == 1) name[0] = 'F';
                if (i % 3 == 2) name = "FIELD" + name.substr(5);
                many.push_back(name + "=" + std::to_string(i % 11));
            }
            return many;
        }(),
    };
    for (const std::vector<std::string>& comments : cases) {
        std::string shown;
        for (const std::string& c : comments) shown += c + "|";
        CAPTURE(shown);
        track_info_store expected, got;
        // Both infos start with a field that is in none of the comments, so the comparison also
        // shows whether the two ways treat what was there before alike.
        expected.meta_set("stale", kpl::text_npos, "x", kpl::text_npos);
        got.meta_set("stale", kpl::text_npos, "x", kpl::text_npos);
        comments_through_map(comments, expected);
        comments_through_flac(comments, got);
        check_same_info(expected, got);
        CHECK(expected.get_replaygain().track_gain == got.get_replaygain().track_gain);
        CHECK(expected.get_replaygain().album_peak == got.get_replaygain().album_peak);
    }
}

TEST_CASE("bytes before the marker: the stream plays whole and a tag write keeps them") {
    services_built();
    scratch_folder folder(L"flac-late-marker");
    flac_fixture fixture;
    fixture.frames = 3000;
    fixture.block_size = 1152;
    fixture.comments = {"TITLE=Old"};
    const std::vector<uint8_t> good = encode_flac(fixture);
    const size_t audio = metadata_end(good);
    const std::vector<size_t> starts = frame_starts(good, audio);
    // 3000 samples in blocks of 1152 make three frames: 1152, 1152 and 696 samples. More starts
    // than that would mean that audio bytes passed for a header, and the cuts made below would
    // fall in the wrong places.
    REQUIRE(starts.size() == 3);
    REQUIRE(starts[0] == audio);
    const std::vector<std::vector<float>> frames = decode_frames(good);
    REQUIRE(frames.size() == 3);

    // A frame moved before the marker plays in its place among the others; the length is the whole stream's.
    auto moved = [&](size_t k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : good.size();
        // Builds frame k, then all that stood before it, then what followed it. For k = 1 the
        // order is frame 1, marker and metadata, frame 0, frame 2. Each frame header carries its
        // own number, which is what lets a decoder tell where the moved frame belongs.
        std::vector<uint8_t> b(good.begin() + starts[k], good.begin() + end);
        b.insert(b.end(), good.begin(), good.begin() + starts[k]);
        b.insert(b.end(), good.begin() + end, good.end());
        return b;
    };
    std::vector<uint8_t> text(300, 'j');  // bytes no frame can start with
    text.insert(text.end(), good.begin(), good.end());
    // A 10-byte ID3v2 header whose size field says 10, followed by 10 zero bytes: 20 bytes in all,
    // the same 20 that the row below adds to the length of the moved frame.
    std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> last_moved = moved(2);
    id3.insert(id3.end(), last_moved.begin(), last_moved.end());
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t kept;  // the leading bytes a write must keep as they are
    };
    const row rows[] = {{"the first frame moved before it", moved(0), starts[1] - starts[0]},
                        {"a middle frame moved before it", moved(1), starts[2] - starts[1]},
                        {"an ID3v2 tag, then the last frame", id3, 20 + good.size() - starts[2]},
                        {"text before it", text, 300}};
    const std::vector<float> expected = joined(frames);
    for (const row& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        CHECK(length_of(r.bytes) == doctest::Approx(3000.0 / fixture.rate));
        const std::vector<float> before = joined(decode_frames(r.bytes));
        CHECK(before.size() == expected.size());
        CHECK(before == expected);
        CHECK(title_of(r.bytes) == "Old");
        // A null folder makes write_title work in memory, otherwise it writes to disk. The cast is
        // needed because both entries of the list must have the same type.
        for (scratch_folder* where : {static_cast<scratch_folder*>(nullptr), &folder}) {
            CAPTURE(where != nullptr);
            const written_file after = write_title(r.bytes, where);
            REQUIRE(after.written);
            CHECK(std::equal(r.bytes.begin(), r.bytes.begin() + r.kept, after.bytes.begin()));
            CHECK(title_of(after.bytes) == "Written");
            // The audio after the write is held against the decode from before it, so neither a
            // lost leading frame nor one played twice would pass.
            CHECK(joined(decode_frames(after.bytes)) == before);
            CHECK(length_of(after.bytes) == doctest::Approx(3000.0 / fixture.rate));
        }
    }
    // No marker within reach: not a stream.
    std::vector<uint8_t> distant(1024 * 1024 + 16, 'x');
    distant.insert(distant.end(), good.begin(), good.end());
    // The stream behind the filler is the same one that opens elsewhere in this test, so the
    // refusal comes from the distance of its marker alone.
    CHECK_THROWS_AS(length_of(distant), ketrel_io::exception_io_data);
}

TEST_CASE("a damaged comment block costs the comments, never the audio, and a tag write keeps every frame") {
    services_built();
    scratch_folder folder(L"flac-damaged-comments");
    flac_fixture fixture;
    fixture.frames = 3000;
    fixture.block_size = 1152;
    fixture.comments = {"TITLE=Kept?", "ARTIST=Someone"};
    const std::vector<uint8_t> good = encode_flac(fixture);
    // Where the VORBIS_COMMENT block's header lies; it is the last block.
    size_t comment = 0;
    for (size_t at = 4;;) {
        const uint32_t length = uint32_t(good[at + 1]) << 16 | uint32_t(good[at + 2]) << 8 | good[at + 3];
        if ((good[at] & 0x7F) == 4) comment = at;
        if (good[at] & 0x80) break;
        at += 4 + length;
    }
    REQUIRE(comment != 0);
    // The comment block is the last one, so the stated end of the metadata must also be where the
    // first frame is found. This ties the two helpers together before the offsets are used to
    // damage the block.
    REQUIRE(metadata_end(good) == frame_starts(good, comment)[0]);
    auto le32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        // The lengths inside a comment block are stored least significant byte first, unlike the
        // block header's own length, which is read the other way round below.
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    const uint32_t block = uint32_t(good[comment + 1]) << 16 | uint32_t(good[comment + 2]) << 8 | good[comment + 3];
    // The low two bytes of the vendor's length are enough for a vendor text shorter than 65536
    // bytes.
    const uint32_t vendor = good[comment + 4] | uint32_t(good[comment + 5]) << 8;
    std::vector<uint8_t> cut_inside = good;  // 9 bytes of the vendor gone: the stated length reaches into a frame
    // The vendor's text starts 8 bytes after the block's header begins: 4 of header and 4 of
    // length. Bytes 5 to 13 of the text go, but both lengths stay, so the vendor now swallows 9
    // bytes of what follows it and the block's stated end falls 9 bytes inside the first frame.
    cut_inside.erase(cut_inside.begin() + comment + 8 + 5, cut_inside.begin() + comment + 8 + 14);
    std::vector<uint8_t> vendor_past = good;  // the vendor's length runs past the block
    // At most block - 4 bytes are left after the length field, so block + 4 is 8 too many.
    le32(vendor_past, comment + 4, block + 4);
    std::vector<uint8_t> vendor_huge = good;
    // Close to the top of 32 bits, so a bound check that adds to it in 32 bits would wrap round:
    // 0xFFFFFFF0 + 32 gives 16, which looks as if it fitted.
    le32(vendor_huge, comment + 4, 0xFFFFFFF0u);
    std::vector<uint8_t> entry_past = good;  // the first comment's length runs past the block
    // The offset steps over the block header (4), the vendor's length (4), its text and the
    // comment count (4), and so lands on the first comment's length.
    le32(entry_past, comment + 4 + 4 + vendor + 4, block);
    std::vector<uint8_t> count_huge = good;  // more comments than the block could hold
    // Each comment needs at least the 4 bytes of its length, so 5000000 of them would take
    // 20000000 bytes, more than the 16777215 that any block can state.
    le32(count_huge, comment + 4 + 4 + vendor, 5000000);
    std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    id3.insert(id3.end(), cut_inside.begin(), cut_inside.end());
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const row rows[] = {{"9 bytes cut from the vendor", cut_inside},
                        {"an ID3v2 tag, then 9 bytes cut from the vendor", id3},
                        {"vendor length past the block", vendor_past},
                        {"vendor length near 4 GiB", vendor_huge},
                        {"a comment's length past the block", entry_past},
                        {"a comment count past the block", count_huge}};
    const std::vector<float> expected = joined(decode_frames(good));
    REQUIRE(expected.size() == 2 * 3000);
    for (const row& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        REQUIRE_NOTHROW(length_of(r.bytes));
        CHECK(length_of(r.bytes) == doctest::Approx(3000.0 / fixture.rate));
        CHECK(joined(decode_frames(r.bytes)) == expected);
        // No title may come back in any row, even where the bytes of "TITLE=Kept?" are still
        // whole: a damaged block gives no comments at all.
        CHECK(title_of(r.bytes).empty());
        for (scratch_folder* where : {static_cast<scratch_folder*>(nullptr), &folder}) {
            CAPTURE(where != nullptr);
            const written_file after = write_title(r.bytes, where);
            REQUIRE(after.written);
            CHECK(title_of(after.bytes) == "Written");
            CHECK(joined(decode_frames(after.bytes)) == expected);
            // The audio is the old file's from its first frame on.
            const std::vector<uint8_t> tail(good.begin() + metadata_end(good), good.end());
            // Checked first because the comparison counts back from the end of the new file. The
            // tail is matched from the end since the new metadata may have a different length from
            // the old.
            REQUIRE(after.bytes.size() >= tail.size());
            CHECK(std::equal(tail.begin(), tail.end(), after.bytes.end() - tail.size()));
        }
    }
    // A damaged block the writer does not replace (a comment block followed by a picture) refuses the write
    // and leaves the file as it was; the audio still plays.
    flac_fixture with_picture = fixture;
    with_picture.picture = 300;
    with_picture.picture_after_comments = true;
    std::vector<uint8_t> not_last = encode_flac(with_picture);
    size_t at = 4, comments_at = 0;
    for (;;) {
        if ((not_last[at] & 0x7F) == 4) comments_at = at;
        if (not_last[at] & 0x80) break;
        at += 4 + (size_t(not_last[at + 1]) << 16 | size_t(not_last[at + 2]) << 8 | not_last[at + 3]);
    }
    REQUIRE(comments_at != 0);
    // The top bit must be clear: with the picture behind it, the comment block is not the last
    // one, which is the difference from the rows above.
    REQUIRE((not_last[comments_at] & 0x80) == 0);
    le32(not_last, comments_at + 4, 0xFFFFFFF0u);
    CHECK(joined(decode_frames(not_last)) == expected);
    for (scratch_folder* where : {static_cast<scratch_folder*>(nullptr), &folder}) {
        const written_file after = write_title(not_last, where);
        CHECK_FALSE(after.written);
        // A refused write must leave every byte alone, in memory and on disk, the damaged length
        // included.
        CHECK(after.bytes == not_last);
    }
}
