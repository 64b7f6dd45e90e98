// The Ogg input on streams it cannot seek in (chained streams read straight through, their tags reported
// as they start), granule positions that go backwards, the limits of the Ogg FLAC header rewrite, and FLAC
// in Ogg decoded by the native FLAC core: the same info fields, damaged frames reported and skipped.
#include <doctest/doctest.h>

#include <ogg/ogg.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_stream.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "inputs/album_art.h"
#include "inputs/codecs/ogg_flac_codec.h"
#include "inputs/flac/flac_input.h"
#include "metadata/decoding/input_service.h"
#include "inputs/ogg/ogg_input.h"
#include "inputs/ogg_stream_handler.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "tests/inputs/ogg_make.h"
#include "tests/inputs/input_test_support.h"

namespace {

// Bytes read front to back only, like a network stream: no size, no seeking, rewinding starts over.
class one_way_stream final : public service_counted<file_stream> {
public:
    explicit one_way_stream(std::string bytes) : m_bytes(std::move(bytes)) {}
    size_t read(void* buffer, size_t n, const abort_signal& abort) override {
        abort.check();
        size_t left = m_bytes.size() - m_position;
        // A read past the end is cut to what is left, so a drained stream answers 0 bytes instead
        // of throwing. With 10 bytes held and the position at 8, a request for 4 copies 2 and the
        // next one copies none.
        if (n > left) n = left;
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    void write(const void*, size_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    // The unknown size, the refusal in `can_seek` and the throwing `seek` have to agree. Together
    // they make a decoder treat this as a stream that can only be read forward, even though the
    // bytes sit in memory.
    uint64_t get_size(const abort_signal&) override { return file_size_unknown; }
    uint64_t get_position(const abort_signal&) override { return m_position; }
    void resize(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_object_not_seekable(); }
    void seek(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_object_not_seekable(); }
    bool can_seek() override { return false; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal&) override { return file_timestamp_unknown; }
    // The one way back in this stream. The seek to second 0 in the chained stream test depends on
    // it, since `seek` itself throws.
    void rewind(const abort_signal&) override { m_position = 0; }
    bool is_remote() override { return true; }

private:
    std::string m_bytes;
    size_t m_position = 0;
};

// Both vectors grow together in `report`, so the same index in `messages` and `severities` belongs
// to one report.
class ogg_recording_sink final : public service_counted<decoder_event_sink> {
public:
    void report(const char* message, uint32_t severity) override {
        messages.push_back(message);
        severities.push_back(severity);
    }
    std::vector<std::string> messages;
    std::vector<uint32_t> severities;
};

// Opens the bytes through the Ogg input as a stream without seeking and answers the v2 interface,
// which the tests need for event sinks and for tags that change during play. The caller still has
// to call `initialise` before decoding.
service_ptr<track_decoder_v2> open_stream(const std::string& bytes) {
    file_stream_ref file;
    file.assign(new one_way_stream(bytes));
    file->release();  // the reference holds the only count
    service_ptr<track_decoder> decoder;
    ogg_input_service().open_decoder(decoder, file, "http://example.invalid/stream.opus", abort_never);
    service_ptr<track_decoder_v2> v2;
    REQUIRE(service_query(decoder.get(), v2));
    return v2;
}

}  // namespace

TEST_CASE("A chained stream read straight through reports each link's tags and plays every link") {
    input_test::services_built();
    // The serial numbers 1 and 2 differ so that the two links are separate logical streams, and
    // the packet counts differ so that a link played twice or left out would change the sample
    // total.
    const std::string chain = ogg_test::make_opus(20, "First", 1) + ogg_test::make_opus(30, "Second", 2);
    service_ptr<track_decoder_v2> decoder = open_stream(chain);
    CHECK(decoder->subsong_count() == 1);
    CHECK_FALSE(decoder->can_seek());
    track_info_store none;
    decoder->get_info(0, none, abort_never);
    CHECK(none.meta_count() == 0);  // no info from a stream that cannot seek

    decoder->initialise(0, 0, abort_never);
    track_info_store info;
    double offset = -1;
    // The first link's tags are ready after `initialise`, before any audio is decoded, with offset
    // 0. Taking them here uses them up, which is why the same question right after it answers
    // false.
    REQUIRE(decoder->dynamic_track_info(info, offset));
    CHECK(std::string(info.meta_get_first("TITLE")) == "First");
    CHECK(offset == 0);
    CHECK_FALSE(decoder->dynamic_track_info(info, offset));

    audio_block_store block;
    uint64_t samples = 0;
    std::vector<std::string> titles;
    // The tags are asked for after every decoded block, since a new link can start at any of them.
    // Only "Second" may turn up here because "First" was already taken above.
    while (decoder->decode_chunk(block, abort_never)) {
        samples += block.get_sample_count();
        if (decoder->dynamic_track_info(info, offset)) titles.push_back(info.meta_get_first("TITLE"));
    }
    CHECK(titles == std::vector<std::string>{"Second"});
    // 50 packets of 960 samples make 48000, less 312 for each of the two links, so 47376. Dropping
    // the pre-skip only at the start of the chain would give 47688.
    CHECK(samples == (20 + 30) * 960 - 2 * 312);  // each link drops its own pre-skip

    // Any target other than the start would need a real seek, so it is refused. The decoder has to
    // stay usable after the refusal, as the following seek to 0 and full decode show.
    CHECK_THROWS_AS(decoder->seek_seconds(0.5, abort_never), ketrel_io::exception_io_object_not_seekable);
    decoder->seek_seconds(0, abort_never);  // back to the start by reading again
    samples = 0;
    while (decoder->decode_chunk(block, abort_never)) samples += block.get_sample_count();
    CHECK(samples == (20 + 30) * 960 - 2 * 312);
}

TEST_CASE("Granule positions that go backwards are reported once and decoding goes on") {
    // One page carries the wrong position. Packets 20 to 29 share the third audio page, which
    // claims 1000 although the page before it ended at 20 * 960 = 19200. The fourth page is back
    // at 38400, so a single report is expected.
    input_test::services_built();
    // Packets 20..29 claim positions far before the audio already decoded.
    const std::string file = ogg_test::make_opus(40, "x", 5, [](int i, int64_t g) { return i >= 20 && i < 30 ? 1000 : g; });
    service_ptr<track_decoder_v2> decoder = open_stream(file);
    service_ptr<ogg_recording_sink> sink;
    sink.assign(new ogg_recording_sink());
    sink->release();
    decoder->set_event_sink(sink.get());
    decoder->initialise(0, 0, abort_never);
    audio_block_store block;
    uint64_t samples = 0;
    while (decoder->decode_chunk(block, abort_never)) samples += block.get_sample_count();
    // The full length, 38400 - 312 = 38088 samples: the backward position neither drops audio nor
    // makes any of it play twice.
    CHECK(samples == 40 * 960 - 312);
    REQUIRE(sink->messages.size() == 1);
    CHECK(sink->messages[0] == "Nonsense Ogg granulepos value, file is not properly seekable");
    CHECK(sink->severities[0] == 1);
}

// All ten packets share one page, so changing the position of packet 9 changes the position of the
// whole page. It becomes 9600 - 460 = 9140, and the last packet starts at 8640.
TEST_CASE("The end of an Opus stream is cut at its last granule position") {
    input_test::services_built();
    // The last page says the stream ends 500 samples into its last packet.
    const std::string file = ogg_test::make_opus(10, "x", 6, [](int i, int64_t g) { return i == 9 ? g - 460 : g; });
    service_ptr<track_decoder_v2> decoder = open_stream(file);
    decoder->initialise(0, 0, abort_never);
    audio_block_store block;
    uint64_t samples = 0;
    while (decoder->decode_chunk(block, abort_never)) samples += block.get_sample_count();
    // Both ends are trimmed: 9600 decoded samples less 460 at the end and 312 of pre-skip at the
    // start leave 8828.
    CHECK(samples == 10 * 960 - 460 - 312);
}

namespace {

// Gives each call a fresh rewrite state, so a case does not depend on packets handled before it.
// The packet is changed in place and the result holds the `ogg_rewrite_` flags.
uint32_t rewrite_alone(const track_info& info, int64_t packet_number, kpl::byte_array& packet) {
    ogg_flac_rewrite_state state;
    return ogg_flac_rewrite_header_packet(info, packet_number, packet, state);
}

}  // namespace

TEST_CASE("The Ogg FLAC header rewrite") {
    track_info_store info;
    info.meta_set("TITLE", track_info::npos, "t", track_info::npos);
    // The mapping header ends its page and is kept.
    kpl::byte_array mapping;
    for (uint8_t b : std::initializer_list<uint8_t>{0x7F, 'F', 'L', 'A', 'C', 1, 0, 0, 1, 'f', 'L', 'a', 'C'}) mapping.append(b);
    CHECK(rewrite_alone(info, 0, mapping) == ogg_rewrite_flush_page);
    CHECK(mapping.count() == 13);

    // A VORBIS_COMMENT block keeps its vendor and last-block bit.
    struct row {
        uint8_t header;
        uint32_t answer;
    };
    // The top bit of the first byte marks the last metadata block and the low bits hold the type,
    // 4 for comments. With 0x84 the headers end here, so the answer asks for the page to be
    // flushed; with 0x04 more blocks follow and no flag is set.
    for (row r : {row{0x84, ogg_rewrite_last | ogg_rewrite_flush_page}, row{0x04, 0u}}) {
        kpl::byte_array packet;
        // The block length of 12 covers the vendor length (4), "vend" (4) and a comment count of
        // zero (4). The packet is therefore valid before the rewrite, and the new TITLE is what
        // makes it grow.
        for (uint8_t b : std::initializer_list<uint8_t>{r.header, 0, 0, 12, 4, 0, 0, 0, 'v', 'e', 'n', 'd', 0, 0, 0, 0}) packet.append(b);
        CHECK(rewrite_alone(info, 1, packet) == r.answer);
        CHECK(packet[0] == r.header);
        // The block length is big-endian in three bytes, while the lengths inside the comment
        // block are little-endian. After the rewrite it must be 23: vendor length 4, vendor 4,
        // count 4, comment length 4 and the 7 bytes of "TITLE=t".
        const uint32_t length = (packet[1] << 16) | (packet[2] << 8) | packet[3];
        CHECK(length == packet.count() - 4);
        CHECK(std::memcmp(packet.data() + 4, "\x04\0\0\0vend\x01\0\0\0\x07\0\0\0TITLE=t", 23) == 0);
    }

    // Comments beyond the 24-bit block length are refused instead of wrapping the length.
    track_info_store huge;
    // 0x1000000 is one more than the largest 24-bit number, so the value alone is too long even
    // before the field name and the length fields are added.
    std::string big(0x1000000, 'x');
    huge.meta_set("COMMENT", track_info::npos, big.c_str(), track_info::npos);
    kpl::byte_array packet;
    // This block is well formed, with an empty vendor and no comments, so the exception can only
    // come from the size of the new comments.
    for (uint8_t b : std::initializer_list<uint8_t>{0x84, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}) packet.append(b);
    CHECK_THROWS_AS(rewrite_alone(huge, 1, packet), ketrel_io::exception_io_data);
    kpl::byte_array tiny;
    // Three bytes cannot hold the four-byte block header. The packet must be refused before its
    // length field is read.
    for (uint8_t b : std::initializer_list<uint8_t>{0x84, 0, 0}) tiny.append(b);
    CHECK_THROWS_AS(rewrite_alone(info, 2, tiny), ketrel_io::exception_io_data);
}

namespace {

file_stream_ref memory_of(const std::vector<uint8_t>& bytes) { return input_test::memory_file_with(bytes); }

// The first page of an Ogg file at or after `from` whose body starts a FLAC frame: {page offset, header
// length, body length}.
struct page_spot {
    size_t offset, header, body;
};
// Walks page by page from the start of the file even when `from` lies further on, because page
// borders are only known by adding up the sizes of the pages before them. It expects an intact Ogg
// file that starts on a page.
page_spot frame_page_after(const std::vector<uint8_t>& file, size_t from) {
    // 27 bytes is the fixed part of a page header. The last of them, at offset 26, counts the
    // segment table entries that follow, and their sum is the body length.
    for (size_t at = 0; at + 27 <= file.size();) {
        REQUIRE(std::memcmp(&file[at], "OggS", 4) == 0);
        const size_t segments = file[at + 26];
        size_t body = 0;
        for (size_t k = 0; k < segments; ++k) body += file[at + 27 + k];
        const size_t header = 27 + segments;
        // A continued page begins in the middle of a packet, so bytes there that look like a frame
        // start would mean nothing.
        const bool continued = file[at + 5] & 1;
        // The mask leaves out the lowest bit of the second byte, so frames starting FF F8 and FF
        // F9 both match: that bit only tells fixed from variable block sizes.
        if (at >= from && !continued && body > 2 && file[at + header] == 0xFF && (file[at + header + 1] & 0xFE) == 0xF8)
            return {at, header, body};
        at += header + body;
    }
    FAIL("no frame page");
    return {0, 0, 0};
}

// Recomputes the page checksum in place after a body byte was changed. Without it libogg would
// reject the whole page, and the damaged frame would never reach the FLAC decoder.
void fix_checksum(std::vector<uint8_t>& file, const page_spot& spot) {
    ogg_page page = {&file[spot.offset], static_cast<long>(spot.header), &file[spot.offset + spot.header],
                     static_cast<long>(spot.body)};
    ogg_page_checksum_set(&page);
}

}  // namespace

TEST_CASE("FLAC in Ogg reports the native input's info fields and channel mask") {
    input_test::services_built();
    input_test::flac_fixture fixture;
    fixture.channels = 4;
    fixture.frames = 9000;
    // The mask 0x0107 has four bits set, one for each of the fixture's four channels.
    fixture.comments = {"TITLE=t", "waveformatextensible_channel_mask=0x0107"};  // any letter case
    service_ptr<track_decoder> native, in_ogg;
    flac_input_service().open_decoder(native, memory_of(input_test::encode_flac(fixture)), "m.flac", abort_never);
    ogg_input_service().open_decoder(in_ogg, memory_of(input_test::encode_ogg_flac(fixture)), "m.oga", abort_never);
    track_info_store a, b;
    native->get_info(0, a, abort_never);
    in_ogg->get_info(0, b, abort_never);
    for (const char* field : {"codec", "encoding", "samplerate", "channels", "bitspersample", "md5", "tool",
                              "WAVEFORMATEXTENSIBLE_CHANNEL_MASK"}) {
        CAPTURE(std::string(field));
        // Both pointers are required first, since building a `std::string` from null is undefined
        // and a field missing on both sides must not count as equal.
        REQUIRE(a.info_get_by_name(field) != nullptr);
        REQUIRE(b.info_get_by_name(field) != nullptr);
        CHECK(std::string(a.info_get_by_name(field)) == b.info_get_by_name(field));
    }
    CHECK(std::strlen(b.info_get_by_name("md5")) == 32);
    CHECK(std::string(b.meta_get_first("title")) == "t");
    CHECK(b.get_length() == doctest::Approx(9000 / 44100.0));

    audio_block_store block;
    // The mask is checked on decoded blocks as well as in the info, because the audio carries its
    // own copy for whatever plays it.
    for (track_decoder* d : {native.get(), in_ogg.get()}) {
        d->initialise(0, 4, abort_never);
        REQUIRE(d->decode_chunk(block, abort_never));
        CHECK(block.get_channel_mask() == 0x107u);
    }
}

TEST_CASE("A damaged FLAC frame in Ogg is reported once and skipped, and decoding goes on") {
    input_test::services_built();
    input_test::flac_fixture fixture;
    fixture.frames = 40960;  // ten frames of 4096
    const std::vector<uint8_t> good = input_test::encode_ogg_flac(fixture);
    struct row {
        const char* what;
        size_t byte;   // in the page body
        uint8_t value;
    } rows[] = {
        {"frame sync lost", 0, 0x00},
        {"frame body changed (checksum mismatch)", 200, 0x5A},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.what));
        std::vector<uint8_t> bytes = good;
        const page_spot first = frame_page_after(bytes, 0);
        // The search starts one byte past the beginning of the page that directly follows, so that
        // page is passed over too. The damage thus lands in the middle of the stream, with good
        // audio before it.
        const page_spot spot = frame_page_after(bytes, first.offset + first.header + first.body + 1);
        REQUIRE(spot.body > r.byte);
        // A row value of 0 clears the byte by XOR with itself, which turns the 0xFF of the sync
        // code into 0. Any other value flips bits, so the byte is sure to change whatever it held.
        bytes[spot.offset + spot.header + r.byte] ^= r.value ? r.value : bytes[spot.offset + spot.header + r.byte];
        fix_checksum(bytes, spot);

        service_ptr<track_decoder> decoder;
        ogg_input_service().open_decoder(decoder, memory_of(bytes), "m.oga", abort_never);
        service_ptr<track_decoder_v2> v2;
        REQUIRE(service_query(decoder.get(), v2));
        kpl::rc_ptr<input_test::recording_sink> sink = kpl::rc_ptr<input_test::recording_sink>::adopt(new input_test::recording_sink());
        v2->set_event_sink(sink.get());
        v2->initialise(0, 4, abort_never);
        audio_block_store block;
        uint64_t samples = 0;
        while (v2->decode_chunk(block, abort_never)) samples += block.get_sample_count();
        // The damage may cost at most two frames, 8192 samples, so at least 32768 must come out.
        // The exact count is left open, but there may never be more than the source had.
        CHECK(samples >= 40960 - 2 * 4096);
        CHECK(samples <= 40960);
        REQUIRE(sink->reports.size() == 1);
        CHECK(sink->reports[0].first == "Corrupted FLAC stream");
        CHECK(sink->reports[0].second == 2);
    }
}

TEST_CASE("Ogg info and picture reading put the file position back, also when they fail") {
    input_test::services_built();
    const std::string opus = ogg_test::make_opus(40, "kept");
    const std::vector<uint8_t> bytes(opus.begin(), opus.end());
    // The abort signal trips at every check in turn, until a read gets through without one.
    bool info_done = false, art_done = false;
    // Each round lets one more check pass before the abort. The limit of 2000 keeps a read that
    // never completes from looping forever; the two checks after the loop then fail.
    for (int checks = 0; checks < 2000 && !(info_done && art_done); ++checks) {
        CAPTURE(checks);
        if (!info_done) {
            file_stream_ref file = input_test::memory_file_with(bytes);
            service_ptr<track_info_reader> reader;
            ogg_input_service().open_info_reader(reader, file, "a.opus", abort_never);
            // Any position other than 0 serves here: a reader that simply rewound the file,
            // instead of restoring what it found, would be caught.
            file->seek(57, abort_never);
            track_info_store info;
            input_test::abort_after_checks abort(checks);
            try {
                reader->get_info(0, info, abort);
                info_done = true;
                CHECK(std::string(info.meta_get_first("title")) == "kept");
            } catch (const ketrel_io::exception_aborted&) {
            }
            // Reached after a finished read and after an aborted one, so the position has to be
            // restored on both paths.
            CHECK(file->get_position(abort_never) == 57);
        }
        if (!art_done) {
            file_stream_ref file = input_test::memory_file_with(bytes);
            service_ptr<album_art_reader> art;
            input_test::abort_after_checks abort(checks);
            try {
                // Here the abort signal goes into the opening itself, on a file standing at 0, so
                // opening has to restore the position as well.
                album_art_open_reader(art, file, "a.opus", abort);
                art_done = true;
            } catch (const ketrel_io::exception_aborted&) {
            } catch (const exception_album_art_not_found&) {
                // The file has no picture, so this exception means the search ran to its end
                // without an abort and counts as done.
                art_done = true;
            }
            CHECK(file->get_position(abort_never) == 0);
        }
    }
    CHECK(info_done);
    CHECK(art_done);
}
