// The system-codec packet decoders: which streams each takes, the AAC setup bytes, the ACM buffer sizes, the
// PCM decoder, and the version rules (tested through the version override, as on older systems).

#include <doctest/doctest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mpeg/mpeg_frame.h"
#include "compressed_inputs/mpeg/mpeg_input.h"
#include "compressed_inputs/system_codecs/aac_config.h"
#include "compressed_inputs/system_codecs/acm_mpeg_backend.h"
#include "compressed_inputs/system_codecs/system_codecs.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/decoding/input_service.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "tests/compressed_inputs/compressed_test_support.h"

namespace {

// Formats bytes as upper-case pairs with one space between them, so {0x12, 0x10} gives "12 10" and
// an empty vector gives "". The four chars of t hold exactly two digits, the space and the
// terminator.
std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02X ", v);
        s += t;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Builds a setup record in which every field but these three stays zero. Callers pass its address
// and size to the decoder open, so the record has to outlive that call.
matroska_setup_record record(const char* id, uint32_t rate = 44100, uint32_t channels = 2) {
    matroska_setup_record r = {};
    r.codec_id = id;
    r.sampling_frequency = rate;
    r.channels = channels;
    return r;
}

// Reduces an open to one word for table checks. exception_io_data becomes "refused"; an exception
// outside that type leaves the function and fails the test. A decoder that opens but reports no
// "codec" info counts as "PCM".
std::string codec_of(const kpl::guid& owner, uint32_t parameter, const void* rec, size_t size) {
    service_ptr<codec_packet_decoder> d;
    try {
        codec_packet_decoder_open(d, true, owner, parameter, rec, size, abort_never);
    } catch (const ketrel_io::exception_io_data&) {
        return "refused";
    }
    track_info_store info;
    d->get_info(info);
    const char* codec = info.info_get_by_name("codec");
    return codec ? codec : "PCM";
}

// Holds a version override for one block, including when a failed REQUIRE leaves it by exception.
// The destructor sets 0 rather than the earlier value, so scopes must not be nested: the end of
// the inner one would also end the outer one's override.
struct version_scope {
    explicit version_scope(uint32_t v) { system_codec_version_override(v); }
    ~version_scope() { system_codec_version_override(0); }
};

}  // namespace

TEST_CASE("AudioSpecificConfig from Matroska codec ids") {
    struct config_case {
        const char* id;
        uint32_t rate, output_rate, channels;
        const char* bytes;
    };
    // The first two bytes pack 5 bits of object type, 4 of rate index, 4 of channels and 3 zero
    // bits. LC at 44100 stereo is 00010 0100 0010 000, or 12 10. For SBR a sync extension follows:
    // 11 sync bits, type 5 in 5 bits, a present bit and the output rate's index, so 48000 (index
    // 3) ends in 1 0011 000, or 98.
    const config_case cases[] = {
        {"A_AAC/MPEG4/LC/SBR", 24000, 48000, 2, "13 10 56 E5 98"},
        {"A_AAC/MPEG2/LC", 44100, 0, 2, "12 10"},
        {"A_AAC/MPEG4/MAIN", 48000, 0, 1, "09 88"},
        {"A_AAC/MPEG4/SSR", 32000, 0, 2, "1A 90"},
        {"A_AAC/MPEG4/LTP", 8000, 0, 6, "25 B0"},
        {"A_AAC/MPEG2/LC/SBR", 22050, 44100, 2, "13 90 56 E5 A0"},
    };
    for (const config_case& c : cases) {
        CAPTURE(c.id);
        std::vector<uint8_t> out;
        aac_config_from_codec_id(c.id, c.rate, c.output_rate, c.channels, out);
        CHECK(hex(out) == c.bytes);
    }
    std::vector<uint8_t> out;
    // A profile name outside the known set has to throw; falling back to LC would produce setup
    // bytes for a different stream.
    CHECK_THROWS_AS(aac_config_from_codec_id("A_AAC/MPEG4/HE", 44100, 0, 2, out), ketrel_io::exception_io_data);
    // Sampling-frequency bounds: each one reaches its index, one below falls to the next.
    CHECK(aac_sampling_index(96000) == 0);
    // Rates need not be in the standard table: 92017 still maps to index 0 (96000), while 92016
    // already maps to index 1 (88200).
    CHECK(aac_sampling_index(92017) == 0);
    CHECK(aac_sampling_index(92016) == 1);
    CHECK(aac_sampling_index(44100) == 4);
    CHECK(aac_sampling_index(9391) == 10);
    // The low end of the mapping: 9391 still belongs to 11025 (index 10), and one less belongs to
    // 8000 (index 11).
    CHECK(aac_sampling_index(9390) == 11);
    std::vector<uint8_t> user;
    const uint8_t asc[2] = {0x12, 0x10};
    // The config is appended unchanged after a 12-byte head, so two config bytes give fourteen in
    // all.
    aac_user_data(asc, 2, user);
    CHECK(hex(user) == "00 00 2A 00 00 00 00 00 00 00 00 00 12 10");
}

TEST_CASE("AAC output rate: the SBR rate an AudioSpecificConfig signals") {
    struct rate_case {
        const char* name;
        std::vector<uint8_t> config;
        // rate is what the container states; expected equals it wherever the config yields no SBR
        // rate.
        uint32_t rate, expected;
    };
    // In the sync extension the byte after 56 E5 decides: A0 is 1 0100 000, SBR present with index
    // 4 (44100), while 00 has the present bit clear. With object type 5 the extension rate comes
    // before the core's type: 2B 92 08 starts 00101 0111 0010 0100 00010, so type 5, core 22050,
    // stereo, extension 44100, then LC. Index 15 is the escape, with the rate itself in the next
    // 24 bits, here 0x00AC44 = 44100. Truncated configs and channel configuration 0 fall back to
    // the container's rate.
    const rate_case cases[] = {
        {"plain LC", {0x13, 0x90}, 22050, 22050},
        {"LC with the sync extension, SBR absent (ffmpeg's encoder)", {0x13, 0x90, 0x56, 0xE5, 0x00}, 22050, 22050},
        {"LC with the sync extension, SBR present", {0x13, 0x90, 0x56, 0xE5, 0xA0}, 22050, 44100},
        {"the Matroska codec id's config", {0x13, 0x10, 0x56, 0xE5, 0x98}, 24000, 48000},
        {"object type 5, the core after it", {0x2B, 0x92, 0x08, 0x00}, 22050, 44100},
        {"object type 29", {0xEB, 0x92, 0x08, 0x00}, 22050, 44100},
        {"the container already at the SBR rate", {0x13, 0x90, 0x56, 0xE5, 0xA0}, 44100, 44100},
        {"an escaped extension rate", {0x2B, 0x97, 0x80, 0x56, 0x22, 0x08, 0x00}, 22050, 44100},
        {"cut inside the sync extension", {0x13, 0x90, 0x56, 0xE5}, 22050, 22050},
        {"cut inside the core", {0x13}, 22050, 22050},
        {"a program config element", {0x13, 0x80, 0x56, 0xE5, 0xA0}, 22050, 22050},
        {"empty", {}, 22050, 22050},
    };
    for (const rate_case& c : cases) {
        CAPTURE(std::string(c.name));
        // For the empty config data() may be null, so the size has to be tested before a byte is
        // read.
        CHECK(aac_output_rate(c.config.data(), c.config.size(), c.rate) == c.expected);
    }
}

TEST_CASE("Packet decoders by owner and setup") {
    compressed_test::services_built();
    // The table below stores the addresses of these records, so they must stay alive until the
    // loop has run.
    const matroska_setup_record l3 = record("A_MPEG/L3"), l2 = record("A_MPEG/L2"), l1 = record("A_MPEG/L1");
    const matroska_setup_record l4 = record("A_MPEG/L4"), aac = record("A_AAC"), aac_lc = record("A_AAC/MPEG4/LC");
    const matroska_setup_record lit = record("A_PCM/INT/LIT"), big = record("A_PCM/INT/BIG");
    const matroska_setup_record flt = record("A_PCM/FLOAT/IEEE"), bad_aac = record("A_AACX");
    struct owner_case {
        const char* what;
        kpl::guid owner;
        // For the MP4 owner this is the object type, written in decimal here and in hex in the
        // label: 107 is 0x6B. The Matroska rows leave it 0 and select the codec by the record's
        // id.
        uint32_t parameter;
        const void* rec;
        size_t size;
        const char* codec;
    };
    // The short-record row passes n - 1 with an otherwise good L3 record, so a refusal there can
    // come from the size check alone.
    const size_t n = sizeof(matroska_setup_record);
    const owner_case cases[] = {
        {"layer III owner", codec_owner_mpeg_layer3, 0, nullptr, 0, "MP3"},
        {"layer II owner", codec_owner_mpeg_layer2, 0, nullptr, 0, "MP2"},
        {"layer I owner", codec_owner_mpeg_layer1, 0, nullptr, 0, "MP1"},
        {"MP4 0x6B", codec_owner_mp4, 107, nullptr, 0, "MP3"},
        {"MP4 0x69", codec_owner_mp4, 105, nullptr, 0, "MP3"},
        {"MP4 0x40", codec_owner_mp4, 64, nullptr, 0, "AAC"},
        {"MP4 0x67", codec_owner_mp4, 103, nullptr, 0, "AAC"},
        {"MP4 0x6A", codec_owner_mp4, 106, nullptr, 0, "refused"},
        {"Matroska L3", codec_owner_matroska, 0, &l3, n, "MP3"},
        {"Matroska L2", codec_owner_matroska, 0, &l2, n, "MP2"},
        {"Matroska L1", codec_owner_matroska, 0, &l1, n, "MP1"},
        {"Matroska L4", codec_owner_matroska, 0, &l4, n, "refused"},
        {"Matroska A_AAC", codec_owner_matroska, 0, &aac, n, "AAC"},
        {"Matroska A_AAC/", codec_owner_matroska, 0, &aac_lc, n, "AAC"},
        {"Matroska A_AACX", codec_owner_matroska, 0, &bad_aac, n, "refused"},
        {"Matroska LIT", codec_owner_matroska, 0, &lit, n, "PCM"},
        {"Matroska BIG", codec_owner_matroska, 0, &big, n, "PCM"},
        {"Matroska float", codec_owner_matroska, 0, &flt, n, "refused"},
        {"Matroska short record", codec_owner_matroska, 0, &l3, n - 1, "refused"},
        {"other AAC owner", codec_owner_aac_other1, 0, nullptr, 0, "AAC"},
    };
    for (const owner_case& c : cases) {
        CAPTURE(c.what);
        // A_AACX is refused although it begins with A_AAC: the id has to end there or go on with a
        // slash. The rows expecting "PCM" are decoders that open but name no codec.
        CHECK(codec_of(c.owner, c.parameter, c.rec, c.size) == c.codec);
    }
    {
        // The MPEG audio owner, without a setup record, finds a decoder too.
        service_ptr<codec_packet_decoder> d;
        codec_packet_decoder_open(d, true, codec_owner_mpeg_audio, 0, nullptr, 0, abort_never);
        CHECK(d);
    }
    // doctest runs the test case again from the top for each subcase, so the table above is
    // checked before both of them.
    SUBCASE("pre-roll") {
        service_ptr<codec_packet_decoder> d;
        codec_packet_decoder_open(d, true, codec_owner_mpeg_layer3, 0, nullptr, 0, abort_never);
        CHECK(d->preroll_frames() == 10);
        // Equal to the 10 frames at 1152 samples and 32000 Hz: 10 x 0.036 s.
        CHECK(d->preroll_seconds() == doctest::Approx(0.36));
        CHECK_FALSE(d->needs_first_packet());
        codec_packet_decoder_open(d, true, codec_owner_mp4, 64, nullptr, 0, abort_never);
        CHECK(d->preroll_frames() == 32);
        // Equal to the 32 frames at 1024 samples and 8000 Hz: 32 x 0.128 s. A change to the frame
        // count has to keep the seconds in step.
        CHECK(d->preroll_seconds() == doctest::Approx(4.096));
    }
    SUBCASE("the other AAC owners are refused at the first packet") {
        service_ptr<codec_packet_decoder> d;
        // This open succeeds; the refusal comes later, from decode_packet, and as
        // exception_codec_setup. A caller that guards the open alone would miss it.
        codec_packet_decoder_open(d, true, codec_owner_aac_other2, 0, nullptr, 0, abort_never);
        audio_block_store block;
        const uint8_t packet[4] = {1, 2, 3, 4};
        CHECK_THROWS_AS(d->decode_packet(packet, 4, block, abort_never), exception_codec_setup);
    }
}

TEST_CASE("Windows versions the codecs need") {
    compressed_test::services_built();
    SUBCASE("AAC below Windows 7") {
        // The high byte is the major version and the low byte the minor one, so 0x0600 is just
        // below Windows 7's 0x0601.
        version_scope xp(0x0600);
        service_ptr<codec_packet_decoder> d;
        try {
            codec_packet_decoder_open(d, true, codec_owner_mp4, 64, nullptr, 0, abort_never);
            // FAIL throws doctest's own exception, which the handler below does not catch, so an
            // open that wrongly succeeds is still reported.
            FAIL("AAC opened on Vista");
        } catch (const ketrel_io::exception_io_data& e) {
            // The whole text is compared, here and in the XP test at the end; a change of wording
            // has to be made in both.
            CHECK(std::string(e.what()) == "AAC decoding supported only on Windows 7 or newer");
        }
    }
    SUBCASE("MPEG needs a rate and channels before the first packet") {
        // One version from each side of 6.0, so that the rule is checked on the ACM path and on
        // the newer one.
        for (uint32_t v : {0x0501u, 0x0601u}) {
            version_scope scope(v);
            service_ptr<codec_packet_decoder> d;
            codec_packet_decoder_open(d, true, codec_owner_mpeg_layer3, 0, nullptr, 0, abort_never);
            audio_block_store block;
            // These bytes form a valid MPEG-1 Layer III header that itself gives 44100 Hz. The
            // decoder must still throw: rate and channels have to arrive through the properties,
            // not from the packet.
            const uint8_t packet[4] = {0xFF, 0xFB, 0x90, 0x64};
            CHECK_THROWS_AS(d->decode_packet(packet, 4, block, abort_never), exception_codec_setup);
        }
    }
}

TEST_CASE("ACM buffer sizes") {
    // Output: 65536 + MulDiv(65536, 2 x bytes per second of the PCM, 40000).
    CHECK(acm_mpeg_buffer_sizes(44100, 2).input_bytes == 65536);
    // 16-bit stereo at 44100 is 176400 bytes per second; doubled, 65536 x 352800 / 40000 =
    // 578027.52. MulDiv rounds to nearest, giving 578028, where plain integer division would be
    // one short. The two cases below round up in the same way, from 52428.8 and 629145.6.
    CHECK(acm_mpeg_buffer_sizes(44100, 2).output_bytes == 65536 + 578028);
    CHECK(acm_mpeg_buffer_sizes(8000, 1).output_bytes == 65536 + 52429);
    CHECK(acm_mpeg_buffer_sizes(48000, 2).output_bytes == 65536 + 629146);
}

TEST_CASE("Matroska integer PCM") {
    compressed_test::services_built();
    // Each case is two mono samples, the lowest code and the one halfway up the positive range, so
    // a wrong byte order, sign or scale shows up. Unsigned 8-bit: (0 - 128) / 128 = -1 and (192 -
    // 128) / 128 = 0.5. Unsigned 16-bit: 0xC000 is 49152, and (49152 - 32768) / 32768 = 0.5.
    struct pcm_case {
        const char* id;
        uint32_t bits;
        int is_signed;  // -1: not set
        std::vector<uint8_t> bytes;
        float first, second;
    };
    const pcm_case cases[] = {
        {"A_PCM/INT/LIT", 8, -1, {0x00, 0xC0}, -1.0f, 0.5f},                     // 8 bits: unsigned by default
        {"A_PCM/INT/LIT", 8, 1, {0x80, 0x40}, -1.0f, 0.5f},                      // unless signed is set
        {"A_PCM/INT/LIT", 16, -1, {0x00, 0x80, 0x00, 0x40}, -1.0f, 0.5f},
        {"A_PCM/INT/BIG", 16, -1, {0x80, 0x00, 0x40, 0x00}, -1.0f, 0.5f},
        {"A_PCM/INT/LIT", 24, -1, {0x00, 0x00, 0x80, 0x00, 0x00, 0x40}, -1.0f, 0.5f},
        {"A_PCM/INT/BIG", 24, -1, {0x80, 0x00, 0x00, 0x40, 0x00, 0x00}, -1.0f, 0.5f},
        {"A_PCM/INT/LIT", 32, -1, {0, 0, 0, 0x80, 0, 0, 0, 0x40}, -1.0f, 0.5f},
        {"A_PCM/INT/BIG", 32, -1, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, -1.0f, 0.5f},
        {"A_PCM/INT/LIT", 16, 0, {0x00, 0x00, 0x00, 0xC0}, -1.0f, 0.5f},         // 16-bit unsigned when told so
    };
    for (const pcm_case& c : cases) {
        CAPTURE(c.id);
        CAPTURE(c.bits);
        const matroska_setup_record r = record(c.id, 48000, 1);
        service_ptr<codec_packet_decoder> d;
        codec_packet_decoder_open(d, true, codec_owner_matroska, 0, &r, sizeof r, abort_never);
        // The sample layout is given after the open and before the first packet; without a bit
        // depth the decoder refuses to decode.
        d->property(codec_property_bits_per_sample, c.bits, nullptr, 0);
        // With -1 the property is not sent at all, which leaves the default for the bit depth in
        // force; sending 0 would ask for unsigned.
        if (c.is_signed >= 0) d->property(codec_property_signed, c.is_signed, nullptr, 0);
        audio_block_store block;
        d->decode_packet(c.bytes.data(), c.bytes.size(), block, abort_never);
        // REQUIRE stops the test here, because the reads of samples 0 and 1 below would otherwise
        // run past a shorter block.
        REQUIRE(block.get_sample_count() == 2);
        CHECK(block.get_sample_rate() == 48000);
        CHECK(block.get_channels() == 1);
        CHECK(block.get_data()[0] == doctest::Approx(c.first));
        CHECK(block.get_data()[1] == doctest::Approx(c.second));
    }
    SUBCASE("the layout properties override the codec id; the format must be known") {
        const matroska_setup_record r = record("A_PCM/INT/BIG", 44100, 2);
        service_ptr<codec_packet_decoder> d;
        codec_packet_decoder_open(d, true, codec_owner_matroska, 0, &r, sizeof r, abort_never);
        audio_block_store block;
        // Little-endian data for a decoder opened as big-endian. Read as 0x8000 and 0x4000 it
        // gives -1 and 0.5; in the order of the codec id the first sample would be 0x0080, about
        // 0.004.
        const uint8_t le[4] = {0x00, 0x80, 0x00, 0x40};
        CHECK_THROWS_AS(d->decode_packet(le, 4, block, abort_never), ketrel_io::exception_io_data);  // no bits
        d->property(codec_property_bits_per_sample, 12, nullptr, 0);
        // A depth of 12 bits is refused like a missing one. Neither failure spoils the decoder:
        // the same object decodes once valid properties are set.
        CHECK_THROWS_AS(d->decode_packet(le, 4, block, abort_never), ketrel_io::exception_io_data);
        d->property(codec_property_bits_per_sample, 16, nullptr, 0);
        d->property(codec_property_little_endian, 1, nullptr, 0);
        d->decode_packet(le, 4, block, abort_never);
        // Four bytes of 16-bit stereo are one sample per channel, so the two values checked next
        // are left and right.
        REQUIRE(block.get_sample_count() == 1);
        CHECK(block.get_data()[0] == doctest::Approx(-1.0f));
        CHECK(block.get_data()[1] == doctest::Approx(0.5f));
        // 0x3 is the front left and front right speaker bits.
        CHECK(block.get_channel_mask() == 0x3);
        // The format is checked again after a successful packet, so a later change to zero
        // channels is refused too.
        d->property(codec_property_channels, 0, nullptr, 0);
        CHECK_THROWS_AS(d->decode_packet(le, 4, block, abort_never), ketrel_io::exception_io_data);
    }
}

// Run by aac_decode_test.sh: decodes the raw frames of the ADTS file VORN_AAC_ADTS through the MP4 owner into
// 32-bit floats in VORN_AAC_OUT, as the MP4 input feeds them (headers stripped, the AudioSpecificConfig from
// the first header).
TEST_CASE("aac child: ADTS frames" * doctest::skip()) {
    compressed_test::services_built();
    const char* in_path = std::getenv("VORN_AAC_ADTS");
    const char* out_path = std::getenv("VORN_AAC_OUT");
    REQUIRE(in_path);
    REQUIRE(out_path);
    std::FILE* in = std::fopen(in_path, "rb");
    REQUIRE(in);
    std::vector<uint8_t> adts;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) adts.insert(adts.end(), chunk, chunk + n);
    std::fclose(in);
    // Makes the header bytes read below exist, with room for the longer, 9-byte form of the
    // header.
    REQUIRE(adts.size() > 9);
    // ADTS stores the object type less one in 2 bits, the rate index in 4, and the channel
    // configuration in 3 bits split over two bytes. Bytes 0x50 0x80 give profile 1, index 4 and
    // channels 2.
    const uint32_t profile = adts[2] >> 6, index = (adts[2] >> 2) & 0x0F;
    const uint32_t channels = (adts[2] & 1) << 2 | adts[3] >> 6;
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    // Guards the lookup in rates, which has twelve entries; the 4-bit index could be as high as
    // 15.
    REQUIRE(index < 12);
    // Repacks the header's fields as an AudioSpecificConfig, adding the one back to the type.
    // Profile 1, index 4 and 2 channels give 2 << 3 | 2 = 0x12 and 0 | 2 << 3 = 0x10.
    const uint8_t asc[2] = {uint8_t((profile + 1) << 3 | index >> 1), uint8_t((index & 1) << 7 | channels << 3)};
    CoInitialize(nullptr);
    service_ptr<codec_packet_decoder> d;
    codec_packet_decoder_open(d, true, codec_owner_mp4, 64, asc, sizeof asc, abort_never);
    d->property(codec_property_sample_rate, rates[index], nullptr, 0);
    d->property(codec_property_channels, channels, nullptr, 0);
    std::FILE* out = std::fopen(out_path, "wb");
    REQUIRE(out);
    audio_block_store block;
    size_t pos = 0, frames = 0;
    // A call may leave the block without samples, as when the decoder is still filling up; then
    // nothing is written and the channel count is not checked.
    auto write_block = [&] {
        if (block.get_sample_count()) {
            CHECK(block.get_channels() == channels);
            std::fwrite(block.get_data(), 4, size_t(block.get_sample_count()) * block.get_channels(), out);
        }
    };
    // Seven bytes are the shortest header, so a shorter rest at the end of the file is ignored.
    while (pos + 7 <= adts.size()) {
        REQUIRE(adts[pos] == 0xFF);
        // The 13-bit frame length counts the header too and spans three bytes. Length 371 is
        // stored as 0, 46 and 3: 46 << 3 | 3 = 371.
        const size_t length = size_t(adts[pos + 3] & 3) << 11 | size_t(adts[pos + 4]) << 3 | adts[pos + 5] >> 5;
        // A set protection bit means there is no CRC; when it is clear, two CRC bytes lengthen the
        // header to 9.
        const size_t header = (adts[pos + 1] & 1) ? 7 : 9;
        REQUIRE(pos + length <= adts.size());
        d->decode_packet(adts.data() + pos + header, length - header, block, abort_never);
        write_block();
        pos += length;
        ++frames;
    }
    // An empty packet asks for the samples the decoder still holds after the last frame; without
    // it the output would lack its tail.
    d->decode_packet(nullptr, 0, block, abort_never);
    write_block();
    std::fclose(out);
    CHECK(frames > 10);
    // The decoder has to go before COM is shut down on this thread; left to its destructor it
    // would be released after CoUninitialize.
    d.release();
    CoUninitialize();
}

// Run by mpeg_decode_test.sh: each MPEG file of VORN_MPEG_FILES (Windows paths separated by "|") decodes to the
// same samples on every system version: through ACM as on XP (below 6.0), and through Media Foundation from 6.0
// on, or ACM where the system has no MF MP3 transform. (The files share one run: each start under Wine costs
// seconds.)
TEST_CASE("mpeg child: back ends by system version" * doctest::skip()) {
    compressed_test::services_built();
    const char* paths = std::getenv("VORN_MPEG_FILES");
    REQUIRE(paths);
    std::vector<std::string> files;
    // Setting at to the bar lets the loop's ++at step over it, so "a|b" gives "a" and "b". A
    // trailing bar adds an empty path, which the REQUIRE in the file loop rejects.
    for (const char* at = paths;; ++at) {
        const char* bar = std::strchr(at, '|');
        files.emplace_back(at, bar ? bar - at : std::strlen(at));
        if (!bar) break;
        at = bar;
    }
    CoInitialize(nullptr);
    for (const std::string& path : files) {
        const doctest::String file(path.c_str());  // shown as text (a char pointer would show its address)
        CAPTURE(file);
        REQUIRE(!path.empty());
        const std::string location = std::string("file://") + path;
        std::vector<std::vector<float>> outputs;
        for (uint32_t version : {0x0501u, 0x0600u, 0x0601u}) {
            CAPTURE(version);
            // Set before the open and held until this version's decoder has been destroyed, so
            // that one version applies to the whole decode.
            version_scope scope(version);
            service_ptr<track_decoder> d;
            mpeg_audio_input_service().open_decoder(d, file_stream_ref(), location.c_str(), abort_never);
            d->initialise(0, decoder_flag_fail_on_damage, abort_never);
            audio_block_store block;
            std::vector<float> all;
            while (d->decode_chunk(block, abort_never)) {
                all.insert(all.end(), block.get_data(),
                           block.get_data() + block.get_sample_count() * block.get_channels());
            }
            // Without a minimum, three empty outputs would compare equal and the test would pass.
            CHECK(all.size() > 10000);
            outputs.push_back(std::move(all));
        }
        // Vector equality needs the same length and identical floats, with no tolerance, so a back
        // end that trims its start or end differently fails as well.
        CHECK(outputs[0] == outputs[1]);
        CHECK(outputs[0] == outputs[2]);
    }
    CoUninitialize();
}

// Run by mpeg_decode_test.sh: the frames of the Layer III file VORN_MPEG_FILE fed as one packet larger than the
// ACM input buffer decode to the same samples as the frames fed one by one (no part of a packet is lost).
TEST_CASE("mpeg child: a packet larger than the ACM buffer" * doctest::skip()) {
    compressed_test::services_built();
    const char* path = std::getenv("VORN_MPEG_FILE");
    REQUIRE(path);
    std::FILE* in = std::fopen(path, "rb");
    REQUIRE(in);
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(in);
    // The frames from the first header on.
    mpeg_frame_header h;
    // Steps byte by byte over whatever precedes the first header that parses. If none does, no
    // frame is collected and the REQUIRE on the count fails.
    size_t start = 0;
    while (start + 4 <= data.size() && !mpeg_parse_frame_header(data.data() + start, h)) ++start;
    // Each frame's own length leads to the next. The chain ends at the first place that does not
    // parse or whose frame would run past the data, so a tag at the end is not fed to the decoder.
    std::vector<size_t> frame_starts;
    for (size_t pos = start; pos + 4 <= data.size() && mpeg_parse_frame_header(data.data() + pos, h) &&
                             pos + h.frame_bytes <= data.size();
         pos += h.frame_bytes) {
        frame_starts.push_back(pos);
    }
    REQUIRE(frame_starts.size() > 10);
    const size_t end = frame_starts.back() + h.frame_bytes;
    // 65536 is the ACM input buffer size checked above; a packet that fitted into it would not
    // test the splitting.
    REQUIRE(end - start > 65536);
    // A version below 6.0 selects the ACM path, and the scope covers both decodes.
    version_scope xp(0x0501);
    // Each call opens a new decoder, so nothing held over from one way of feeding can reach the
    // other.
    auto decode = [&](bool whole) {
        service_ptr<codec_packet_decoder> d;
        codec_packet_decoder_open(d, true, codec_owner_mpeg_layer3, 0, nullptr, 0, abort_never);
        // Channels and rate come before the first packet, since the MPEG decoder refuses to start
        // without them.
        d->property(codec_property_channels, h.channels, nullptr, 0);
        d->property(codec_property_sample_rate, h.sample_rate, nullptr, 0);
        std::vector<float> all;
        audio_block_store block;
        // Must follow every decode_packet, the final empty one included, because the block is used
        // again for the next call.
        auto keep = [&] { all.insert(all.end(), block.get_data(), block.get_data() + block.get_sample_count() * block.get_channels()); };
        if (whole) {
            d->decode_packet(data.data() + start, end - start, block, abort_never);
            keep();
        } else {
            for (size_t i = 0; i < frame_starts.size(); ++i) {
                // A frame ends where the next begins and the last one at end, so both ways feed
                // exactly the same bytes.
                const size_t next = i + 1 < frame_starts.size() ? frame_starts[i + 1] : end;
                d->decode_packet(data.data() + frame_starts[i], next - frame_starts[i], block, abort_never);
                keep();
            }
        }
        d->decode_packet(nullptr, 0, block, abort_never);
        keep();
        return all;
    };
    const std::vector<float> framewise = decode(false), whole = decode(true);
    // Allows at most one frame to be missing: 200 stereo frames need 199 x 2304 = 458496 values.
    // The 1152 requires a file whose frames have that many samples per channel.
    CHECK(framewise.size() >= frame_starts.size() * 1152 * h.channels - 1152 * h.channels);
    // Checked apart from the contents, so that lost samples show as two sizes.
    CHECK(whole.size() == framewise.size());
    CHECK(whole == framewise);
}

// Run by mpeg_errors_test.sh: the MPEG file VORN_MPEG_FILE (a Windows path) is made of streams of other sample
// rates or channel counts joined end to end. Decoded through the input on each system version (XP's ACM path and
// 7's Media Foundation path, which falls back to ACM where the system has no MF MP3 transform, as under Wine),
// each stream comes out in its own format: for version V (0501, 0601) the blocks of one format in a row go to
// VORN_MPEG_OUT + V + "_N.pcm" (N from 1, 16-bit) and a line "segment N RATE CHANNELS SAMPLES" to
// VORN_MPEG_OUT + V + ".txt". The MF path over a transform that exists: mf_transform_test.cpp.
TEST_CASE("mpeg child: streams of two formats joined" * doctest::skip()) {
    compressed_test::services_built();
    const char* path = std::getenv("VORN_MPEG_FILE");
    const char* out = std::getenv("VORN_MPEG_OUT");
    REQUIRE(path);
    REQUIRE(out);
    const std::string location = std::string("file://") + path;
    CoInitialize(nullptr);
    for (uint32_t version : {0x0501u, 0x0601u}) {
        CAPTURE(version);
        version_scope scope(version);
        char name[8];
        // Four digits with a leading zero turn 0x0501 into "0501", the form the output file names
        // use.
        std::snprintf(name, sizeof name, "%04X", version);
        const std::string prefix = std::string(out) + name;
        service_ptr<track_decoder> d;
        mpeg_audio_input_service().open_decoder(d, file_stream_ref(), location.c_str(), abort_never);
        d->initialise(0, 0, abort_never);
        audio_block_store block;
        std::FILE* list = std::fopen((prefix + ".txt").c_str(), "w");
        REQUIRE(list);
        std::FILE* segment = nullptr;
        uint32_t rate = 0, channels = 0, count = 0;
        uint64_t samples = 0;
        // Closes the current segment and writes its line; before the first block it does nothing.
        // It leaves segment pointing at the closed file, so a new fopen or the end of the decode
        // has to follow.
        auto finish = [&] {
            if (!segment) return;
            std::fclose(segment);
            std::fprintf(list, "segment %u %u %u %llu\n", count, rate, channels,
                         static_cast<unsigned long long>(samples));
        };
        while (d->decode_chunk(block, abort_never)) {
            if (!segment || block.get_sample_rate() != rate || block.get_channels() != channels) {
                // Has to run before rate, channels and samples are overwritten, as it prints the
                // values of the segment that is ending.
                finish();
                rate = block.get_sample_rate();
                channels = block.get_channels();
                samples = 0;
                segment = std::fopen((prefix + "_" + std::to_string(++count) + ".pcm").c_str(), "wb");
                REQUIRE(segment);
            }
            std::vector<int16_t> pcm(block.get_sample_count() * channels);
            for (size_t i = 0; i < pcm.size(); ++i) {
                // Scales to 16 bits and rounds to nearest: 0.5 becomes 16384, and 1.0 becomes
                // 32768, one more than fits.
                const double v = std::floor(double(block.get_data()[i]) * 32768.0 + 0.5);
                // The limits are applied while the value is still a double, because converting one
                // outside the int16_t range is undefined. Full scale is thus stored as 32767.
                pcm[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
            }
            std::fwrite(pcm.data(), 2, pcm.size(), segment);
            // Counts samples per channel, whereas pcm.size() covers all channels.
            samples += block.get_sample_count();
        }
        // No change of format follows the last segment, so it is closed and listed here, before
        // the list itself is closed.
        finish();
        std::fclose(list);
    }
    CoUninitialize();
}

// Run by system_codecs_xp_test.sh with Wine reporting Windows XP: AAC is refused with its text; MPEG decodes
// through ACM without Media Foundation.
TEST_CASE("xp child: the system codecs on Windows XP" * doctest::skip()) {
    compressed_test::services_built();
    // No override is set in this test: the version is the one the system reports, so a run
    // elsewhere stops here.
    REQUIRE(system_codec_version() < 0x0600);  // 5.1, or 5.2 for 64-bit XP
    service_ptr<codec_packet_decoder> d;
    try {
        codec_packet_decoder_open(d, true, codec_owner_mp4, 64, nullptr, 0, abort_never);
        FAIL("AAC opened on XP");
    } catch (const ketrel_io::exception_io_data& e) {
        CHECK(std::string(e.what()) == "AAC decoding supported only on Windows 7 or newer");
    }
    // GetModuleHandleW finds a module already in the process and does not load one, so null shows
    // that the refused AAC open left Media Foundation unloaded.
    CHECK(GetModuleHandleW(L"mfplat.dll") == nullptr);
}
