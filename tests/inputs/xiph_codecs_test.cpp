// Opus and Vorbis packet decoders and Ogg stream handlers: the "OpusHead" rules, the decoder lookup,
// channel order and masks of decoded surround audio, R128 gains both ways, comment rules, Xiph lacing and
// the padding of rebuilt comment packets.
#include <doctest/doctest.h>

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "inputs/codec_packet_decoder.h"
#include "inputs/codecs/opus_codec.h"
#include "inputs/codecs/opus_head.h"
#include "inputs/codecs/vorbis_codec.h"
#include "inputs/codecs/xiph_channels.h"
#include "inputs/codecs/xiph_comments.h"
#include "inputs/ogg_stream_handler.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "tests/metadata/info_text.h"
#include "tests/inputs/input_test_support.h"

namespace {

using xiph_codecs_bytes = std::vector<uint8_t>;
using metadata_test::meta_text;

// Appends v low byte first, as Opus and Vorbis headers store their numbers: 44100 (0xAC44) becomes
// 44 AC 00 00.
void xiph_codecs_put_u32(xiph_codecs_bytes& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Builds an OpusHead packet without checking the arguments, so rows can ask for invalid ones. With
// an empty table it is 19 bytes long: the gain sits at offsets 16 and 17 and the family at 18. A
// non-empty table is copied as it is, so it has to begin with the stream count and the coupled
// count, followed by one mapping byte per channel.
xiph_codecs_bytes opus_head_bytes(uint8_t version, uint8_t channels, int16_t gain, uint8_t family, std::vector<uint8_t> table,
                      uint16_t pre_skip = 312) {
    xiph_codecs_bytes b = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', version, channels,
               static_cast<uint8_t>(pre_skip), static_cast<uint8_t>(pre_skip >> 8)};
    xiph_codecs_put_u32(b, 44100);
    // The cast to uint16_t makes the shift work on plain bits: a gain of -2048 is 0xF800 and is
    // stored as 00 F8.
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(gain)));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(gain) >> 8));
    b.push_back(family);
    b.insert(b.end(), table.begin(), table.end());
    return b;
}

// Builds a comment packet: the magic, the vendor string "vend", the number of comments, then the
// comments, each text behind its 32-bit length. With framing set it ends in the byte 1 that closes
// a Vorbis comment header; Opus tags have no such byte.
xiph_codecs_bytes comment_packet(const char* magic, size_t magic_length, const std::vector<std::string>& comments,
                     bool framing = false) {
    xiph_codecs_bytes b(magic, magic + magic_length);
    xiph_codecs_put_u32(b, 4);
    b.insert(b.end(), {'v', 'e', 'n', 'd'});
    xiph_codecs_put_u32(b, static_cast<uint32_t>(comments.size()));
    for (const auto& c : comments) {
        xiph_codecs_put_u32(b, static_cast<uint32_t>(c.size()));
        b.insert(b.end(), c.begin(), c.end());
    }
    if (framing) b.push_back(1);
    return b;
}

// The record points into b and owns nothing, so b has to outlive it and must not be resized
// meanwhile. Number 0 also marks the beginning of the stream.
ogg_packet record_of(xiph_codecs_bytes& b, int64_t number) {
    ogg_packet p = {};
    p.packet = b.data();
    p.bytes = static_cast<long>(b.size());
    p.b_o_s = number == 0;
    p.packetno = number;
    return p;
}

// A Vorbis identification header (30 bytes) of the given channel count at 44100 Hz.
xiph_codecs_bytes vorbis_id_header(uint8_t channels) {
    // After the type byte and magic come version 0, the channel count, the rate, and then the
    // maximum, nominal and minimum bitrate, of which only the nominal one is set.
    xiph_codecs_bytes b = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
    xiph_codecs_put_u32(b, 0);
    b.push_back(channels);
    xiph_codecs_put_u32(b, 44100);
    xiph_codecs_put_u32(b, 0);
    xiph_codecs_put_u32(b, 128000);
    xiph_codecs_put_u32(b, 0);
    b.push_back(0xB8);  // block sizes 256 and 2048
    // The framing byte that closes the identification header.
    b.push_back(1);
    return b;
}

}  // namespace

TEST_CASE("OpusHead parsing follows the header rules") {
    struct row {
        const char* name;
        xiph_codecs_bytes data;
        bool valid;
    };
    xiph_codecs_bytes stereo19 = opus_head_bytes(1, 2, 0, 0, {});
    xiph_codecs_bytes stereo20_v1 = stereo19, stereo20_v2 = opus_head_bytes(2, 2, 0, 0, {});
    stereo20_v1.push_back(0);
    stereo20_v2.push_back(0);
    // Six channels need six mapping entries after the two counts. The list holds five and pop_back
    // leaves four, so the table ends too early.
    xiph_codecs_bytes truncated_table = opus_head_bytes(1, 6, 0, 1, {4, 2, 0, 4, 1, 2, 3});
    truncated_table.pop_back();
    // Versions are told apart by their upper four bits: 15 (0x0F) passes, 0x10 does not. The table
    // {1, 1, 0, 255} has one coupled stream, which yields decoded channels 0 and 1; entry 2 would
    // lie past them, while 255 stands for a silent channel. For 200 streams with 100 coupled the
    // sum is 300, above the limit of 255.
    const row rows[] = {
        {"19-byte family 0 stereo", stereo19, true},
        {"a 20th byte with version 1", stereo20_v1, false},
        {"a 20th byte with version 2", stereo20_v2, true},
        {"version 0x10", opus_head_bytes(0x10, 2, 0, 0, {}), false},
        {"version 15", opus_head_bytes(15, 1, 0, 0, {}), true},
        {"no channels", opus_head_bytes(1, 0, 0, 0, {}), false},
        {"family 0 with 3 channels", opus_head_bytes(1, 3, 0, 0, {}), false},
        {"family 1 with no streams", opus_head_bytes(1, 2, 0, 1, {0, 0, 0, 1}), false},
        {"coupled above streams", opus_head_bytes(1, 2, 0, 1, {1, 2, 0, 1}), false},
        {"stream plus coupled above 255", opus_head_bytes(1, 1, 0, 1, {200, 100, 0}), false},
        {"mapping entry 255 (silent)", opus_head_bytes(1, 2, 0, 1, {1, 1, 0, 255}), true},
        {"mapping entry past the streams", opus_head_bytes(1, 2, 0, 1, {1, 1, 0, 2}), false},
        {"5.1 family 1", opus_head_bytes(1, 6, 0, 1, {4, 2, 0, 4, 1, 2, 3, 5}), true},
        {"mapping table cut short", truncated_table, false},
        {"18 bytes", xiph_codecs_bytes(stereo19.begin(), stereo19.end() - 1), false},
        {"wrong magic", [] { xiph_codecs_bytes b = opus_head_bytes(1, 2, 0, 0, {}); b[0] = 'o'; return b; }(), false},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        opus_head h;
        CHECK(opus_head_parse(r.data.data(), r.data.size(), h) == r.valid);
    }
    opus_head h;
    REQUIRE(opus_head_parse(stereo19.data(), stereo19.size(), h));
    CHECK(h.pre_skip == 312);
    CHECK(h.input_sample_rate == 44100);
    // Family 0 stores no table, so the parser has to supply the counts itself: one coupled stream
    // for stereo, one uncoupled stream for mono.
    CHECK(h.stream_count == 1);
    CHECK(h.coupled_count == 1);
    xiph_codecs_bytes negative = opus_head_bytes(1, 1, -2048, 0, {});
    // h still holds the stereo result with a coupled count of 1, so the zero checked below shows
    // that parsing overwrites old values.
    REQUIRE(opus_head_parse(negative.data(), negative.size(), h));
    CHECK(h.output_gain == -2048);
    CHECK(h.coupled_count == 0);
}

TEST_CASE("Packet decoder lookup by owner and setup record") {
    input_test::services_built();
    // Family 255 with nine uncoupled streams, each mapped to its own channel. Acceptance is only a
    // first look at the record: this one passes accepts_setup, yet opening a decoder for it has to
    // throw.
    xiph_codecs_bytes nine = opus_head_bytes(1, 9, 0, 255, {9, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    ogg_packet nine_record = record_of(nine, 0);
    service_ref each;
    bool accepted = false;
    service_iterator it(codec_packet_decoder_service::class_guid);
    // The |= asks each registered service even after one has accepted, so a service that throws on
    // this record fails the test.
    while (it.next(each))
        accepted |= each.as<codec_packet_decoder_service>()->accepts_setup(codec_owner_ogg, 0, &nine_record,
                                                                           sizeof nine_record);
    CHECK_MESSAGE(accepted, "a nine-channel stream passes accepts_setup");
    service_ptr<codec_packet_decoder> decoder;
    CHECK_THROWS_AS(codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &nine_record, sizeof nine_record,
                                              abort_never),
                    ketrel_io::exception_io_data);

    // Foreign owners, wrong record sizes and unknown codecs: no decoder, io_data from the lookup, and no
    // service throws from accepts_setup.
    xiph_codecs_bytes stereo = opus_head_bytes(1, 2, 0, 0, {});
    ogg_packet stereo_record = record_of(stereo, 0);
    xiph_codecs_bytes garbage = {'S', 'p', 'e', 'e', 'x', ' ', ' ', ' '};
    ogg_packet garbage_record = record_of(garbage, 0);
    // Matroska's codec private for Opus holds the same OpusHead bytes that form the first packet
    // in Ogg, so one buffer serves both records.
    matroska_setup_record mka = {"A_OPUS", 48000, 48000, 2, static_cast<uint32_t>(stereo.size()), stereo.data()};
    matroska_setup_record mka_vorbis_bad = {"A_VORBIS", 44100, 44100, 2, 3, "\x01\x00\x00"};
    struct row {
        const char* name;
        kpl::guid owner;
        const void* record;
        size_t size;
        bool found;
    };
    // The record travels as a bare pointer, so owner and size are what tell a service which type
    // it points to. The same stereo record is therefore refused when its size is given as 24 or
    // when it comes under the MP4 owner.
    const row rows[] = {
        {"Ogg Opus", codec_owner_ogg, &stereo_record, sizeof stereo_record, true},
        {"Ogg Opus record with a wrong size", codec_owner_ogg, &stereo_record, 24, false},
        {"Ogg Opus under the MP4 owner", codec_owner_mp4, &stereo_record, sizeof stereo_record, false},
        {"Ogg Speex", codec_owner_ogg, &garbage_record, sizeof garbage_record, false},
        {"Matroska A_OPUS", codec_owner_matroska, &mka, sizeof mka, true},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        service_ptr<codec_packet_decoder> d;
        if (r.found) {
            codec_packet_decoder_open(d, true, r.owner, 0, r.record, r.size, abort_never);
            CHECK(d);
        } else {
            CHECK_THROWS_AS(codec_packet_decoder_open(d, true, r.owner, 0, r.record, r.size, abort_never),
                            ketrel_io::exception_io_data);
        }
    }
    // "A_VORBIS" is accepted by its owner and CodecID, then refused at create for its first byte 1.
    service_ptr<codec_packet_decoder> d;
    CHECK_THROWS_AS(codec_packet_decoder_open(d, true, codec_owner_matroska, 0, &mka_vorbis_bad,
                                              sizeof mka_vorbis_bad, abort_never),
                    ketrel_io::exception_io_data);
}

// Encodes one 20 ms frame of `channels`-channel surround (mapping family 1, channels in Vorbis order) where
// only source channel `loud` carries a tone, and decodes it through the Ogg Opus decoder.
static void decode_one_surround_frame(int channels, int loud, audio_block& out, uint32_t& pre_skip) {
    int streams = 0, coupled = 0;
    // The encoder writes one mapping byte per channel here, so channels may be at most 8.
    unsigned char mapping[8];
    int error = 0;
    OpusMSEncoder* enc = opus_multistream_surround_encoder_create(48000, channels, 1, &streams, &coupled, mapping,
                                                                   OPUS_APPLICATION_AUDIO, &error);
    REQUIRE(enc);
    opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(64000 * channels));
    std::vector<float> pcm(960 * channels, 0.0f);
    std::vector<unsigned char> packet(4000);
    std::vector<unsigned char> last;
    for (int frame = 0; frame < 10; ++frame) {
        // The sample index runs on across frames, so the tone has no jump at a frame edge. Only
        // the loud channel is written; the others keep the zeros from the initial fill.
        for (int i = 0; i < 960; ++i)
            pcm[i * channels + loud] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * (frame * 960 + i) / 48000));
        int n = opus_multistream_encode_float(enc, pcm.data(), 960, packet.data(), 4000);
        REQUIRE(n > 0);
        // Collects all ten packets in one buffer, each behind a two-byte length, low byte first,
        // which the decoding loop reads back. A packet of 700 bytes (0x2BC) is preceded by BC 02.
        last.push_back(static_cast<unsigned char>(n & 0xFF));
        last.push_back(static_cast<unsigned char>(n >> 8));
        last.insert(last.end(), packet.begin(), packet.begin() + n);
    }
    opus_multistream_encoder_destroy(enc);

    // The empty table leaves a 19-byte head ending in family 1. The stream counts and the mapping
    // must be the ones the encoder chose, or the decoder would split the packets wrongly or send
    // streams to other channels.
    xiph_codecs_bytes head = opus_head_bytes(1, static_cast<uint8_t>(channels), 0, 1, {});
    head.pop_back();  // family byte is re-added below with the table
    head.push_back(1);
    head.push_back(static_cast<uint8_t>(streams));
    head.push_back(static_cast<uint8_t>(coupled));
    head.insert(head.end(), mapping, mapping + channels);
    ogg_packet first = record_of(head, 0);
    service_ptr<codec_packet_decoder> decoder;
    codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &first, sizeof first, abort_never);
    pre_skip = static_cast<uint32_t>(decoder->property(ogg_property_pre_skip, 0, nullptr, 0));
    // Decode all ten frames, keep the last (the encoder's delay has passed by then).
    size_t pos = 0;
    while (pos < last.size()) {
        size_t n = last[pos] | (last[pos + 1] << 8);
        decoder->decode_packet(last.data() + pos + 2, n, out, abort_never);
        pos += 2 + n;
    }
}

// Sum of squares over one channel of the interleaved samples. It is not divided by the sample
// count, so values compare only between channels of the same block.
static double channel_energy(const audio_block& block, uint32_t channel) {
    double sum = 0;
    for (uint32_t i = 0; i < block.get_sample_count(); ++i) {
        double v = block.get_data()[i * block.get_channels() + channel];
        sum += v * v;
    }
    return sum;
}

TEST_CASE("Surround Opus arrives in WAVE order under a mask that names those channels") {
    input_test::services_built();
    struct row {
        int channels;
        int loud_source;   // Vorbis order
        uint32_t loud_out; // WAVE order
        uint32_t mask;
        const char* what;
    };
    // In the 5.1 row the LFE is source channel 5 of FL FC FR BL BR LFE and comes out as channel 3
    // of FL FR FC LFE BL BR. In the 6.1 rows the mask 0x70F names FL FR FC LFE BC SL SR; the rear
    // centre moves from 5 to 4 because its bit, 0x100, lies below those of the side speakers.
    const row rows[] = {
        {3, 1, 2, 0x7, "3.0 centre: L C R -> L R C, centre is FC not LFE"},
        {5, 1, 2, 0x37, "5.0 centre"},
        {5, 3, 3, 0x37, "5.0 rear left"},
        {6, 5, 3, 0x3F, "5.1 LFE"},
        {7, 1, 2, 0x70F, "6.1 centre"},
        {7, 5, 4, 0x70F, "6.1 rear centre"},
        {8, 3, 6, 0x63F, "7.1 side left"},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        audio_block_store block;
        uint32_t pre_skip = 0;
        decode_one_surround_frame(r.channels, r.loud_source, block, pre_skip);
        CHECK(block.get_sample_rate() == 48000);
        CHECK(block.get_channels() == static_cast<uint32_t>(r.channels));
        CHECK(block.get_channel_mask() == r.mask);
        CHECK(block.get_sample_count() == 960);
        // Lossy coding may leak a little of the tone into other channels, so the test looks for
        // the loudest channel and does not demand silence elsewhere.
        uint32_t loudest = 0;
        for (uint32_t c = 1; c < block.get_channels(); ++c)
            if (channel_energy(block, c) > channel_energy(block, loudest)) loudest = c;
        CHECK(loudest == r.loud_out);
    }
}

// Checks the order table and the mask table against each other. Entry i of an order row is the
// source index of output channel i: for three channels the source is FL FC FR, so the order 0, 2,
// 1 gives the bits 1, 2, 4 and the mask 7.
TEST_CASE("Every reordered Xiph layout is labelled with its own speakers") {
    // Speaker bits of the channels in the order the codecs define them (Vorbis order).
    enum : uint32_t { FL = 1, FR = 2, FC = 4, LFE = 8, BL = 0x10, BR = 0x20, BC = 0x100, SL = 0x200, SR = 0x400 };
    const std::vector<uint32_t> source[8] = {
        {FC}, {FL, FR}, {FL, FC, FR}, {FL, FR, BL, BR}, {FL, FC, FR, BL, BR}, {FL, FC, FR, BL, BR, LFE},
        {FL, FC, FR, SL, SR, BC, LFE}, {FL, FC, FR, SL, SR, BL, BR, LFE},
    };
    for (uint32_t n = 1; n <= 8; ++n) {
        CAPTURE(n);
        // previous starts at 0 and each speaker bit has to be greater than the last, which also
        // rules out a speaker that is used twice.
        uint32_t mask = 0, previous = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t speaker = source[n - 1][xiph_channel_order[n - 1][i]];
            CHECK(speaker > previous);  // WAVE order: ascending speaker bits
            previous = speaker;
            mask |= speaker;
        }
        CHECK(mask == xiph_channel_mask[n - 1]);
    }
}

TEST_CASE("Opus decoding: empty and damaged packets, abort") {
    input_test::services_built();
    xiph_codecs_bytes head = opus_head_bytes(1, 2, 0, 0, {});
    ogg_packet first = record_of(head, 0);
    service_ptr<codec_packet_decoder> decoder;
    codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &first, sizeof first, abort_never);
    CHECK(decoder->property(ogg_property_granule_rate, 0, nullptr, 0) == 48000);
    CHECK(decoder->property(ogg_property_pre_skip, 0, nullptr, 0) == 312);
    CHECK(decoder->property(ogg_property_next_packet, 0, nullptr, 0) == 0);
    CHECK(decoder->preroll_frames() == 1);

    audio_block_store block;
    // Gives the block a sample count and a format first, so the zeros checked below can only come
    // from decode_packet. An empty packet clears the block and does not throw.
    block.set_data(nullptr, 10, 2, 44100, 3);
    decoder->decode_packet("", 0, block, abort_never);
    CHECK(block.get_sample_count() == 0);
    CHECK(block.get_channels() == 0);

    // The first byte selects 20 ms frames, and the low six bits of the second ask for 63 of them.
    // That makes 1260 ms, while an Opus packet may last 120 ms at most. The decoder answers with
    // an empty block, not an exception.
    const uint8_t damaged[] = {0xFF, 0xFF, 0xFF};  // code 3 packet with an impossible frame count
    block.set_data(nullptr, 10, 2, 44100, 3);
    decoder->decode_packet(damaged, sizeof damaged, block, abort_never);
    CHECK(block.get_sample_count() == 0);

    // Goes to the same decoder right after the damaged packet, so it also shows that the failure
    // left the decoder usable. At 48000 Hz, 20 ms are 960 samples per channel.
    const uint8_t silence[] = {0xFC};  // one 20 ms CELT frame of silence, stereo flag clear
    decoder->decode_packet(silence, sizeof silence, block, abort_never);
    CHECK(block.get_sample_count() == 960);
    CHECK(block.get_channel_mask() == 0x3);

    // The signal is set before the call and the packet decoded well a moment ago, so only the
    // abort check can throw here.
    kpl::waitable_flag abort;
    abort.set();
    CHECK_THROWS_AS(decoder->decode_packet(silence, sizeof silence, block, abort), ketrel_io::exception_aborted);

    // Header packet: only number 1.
    xiph_codecs_bytes tags = comment_packet("OpusTags", 8, {"TITLE=x"});
    // The bytes are a well-formed OpusTags packet, so the refusal comes from the packet number 2.
    ogg_packet second = record_of(tags, 2);
    CHECK_THROWS_AS(decoder->property(ogg_property_header_packet, 0, &second, sizeof second),
                    ketrel_io::exception_io_data);
}

TEST_CASE("Opus tags and header gain become ReplayGain") {
    input_test::services_built();
    struct row {
        const char* name;
        int16_t header_gain;
        std::vector<std::string> comments;
        float album_gain, track_gain;
        const char* meta;
    };
    // Marks a gain that has no value; 0 dB would be a real gain and cannot serve for that.
    const float none = replaygain_values::gain_invalid;
    // Header and R128 gains count in 1/256 dB, and ReplayGain lies 5 dB above them. Album gain is
    // header / 256 + 5; track gain adds the R128 value first. Header 256 with R128 128 gives 6.0
    // and 384 / 256 + 5 = 6.5. R128 15104 gives 59 + 5 = 64, which still counts, while header
    // 16384 gives 69 and is dropped. An R128 value outside 16 bits is ignored, so the track gain
    // then follows the header alone. A zero header without an R128 comment gives no gain at all.
    const row rows[] = {
        {"R128 -256, header gain 0", 0, {"R128_TRACK_GAIN=-256", "TITLE=t"}, 5.0f, 4.0f, "TITLE=t"},
        {"header gain 512 alone", 512, {"TITLE=t"}, 7.0f, 7.0f, "TITLE=t"},
        {"no gains at all", 0, {"TITLE=t"}, none, none, "TITLE=t"},
        {"R128 in lower case with header gain", 256, {"r128_track_gain= 128x"}, 6.0f, 6.5f, ""},
        // Gains beyond +-64 dB are never applied: no value.
        {"R128 at the ends of the 16-bit range", 0, {"R128_TRACK_GAIN=-32768"}, 5.0f, none, ""},
        {"R128 at the top of the 16-bit range", -256, {"R128_TRACK_GAIN=+32767"}, 4.0f, none, ""},
        {"R128 to the end of the range", 0, {"R128_TRACK_GAIN=15104"}, 5.0f, 64.0f, ""},
        {"header gain at the top of its range alone", 32767, {"TITLE=t"}, none, none, "TITLE=t"},
        {"header gain past the range, with R128", 16384, {"R128_TRACK_GAIN=-16384"}, none, 5.0f, ""},
        {"R128 past 16 bits is no gain", 256, {"R128_TRACK_GAIN=32768"}, 6.0f, 6.0f, ""},
        {"R128 past 32 bits is no gain", 256, {"R128_TRACK_GAIN=99999999999"}, 6.0f, 6.0f, ""},
        {"R128 at the 32-bit minimum is no gain", -32768, {"R128_TRACK_GAIN=-2147483648"}, none, none, ""},
        {"R128 at the 32-bit minimum, a sane header gain", -1024, {"R128_TRACK_GAIN=-2147483648"}, 1.0f, 1.0f, ""},
        {"ReplayGain fields", 0, {"REPLAYGAIN_ALBUM_GAIN=-3.00 dB", "replaygain_track_gain=-1.5 dB"}, -3.0f, -1.5f, ""},
        {"mapped names and pictures",
         0,
         {"ALBUMARTIST=A", "organization=L", "TRACKTOTAL=9", "TRACKTOTAL=10", "METADATA_BLOCK_PICTURE=AAAA",
          "=empty name", "noequals"},
         none,
         none,
         "ALBUM ARTIST=A;PUBLISHER=L;TOTALTRACKS=9"},
    };
    // In the last row only the first TRACKTOTAL survives, under its mapped name. The picture, the
    // comment with an empty name and the one without an equals sign leave no field. R128 and
    // ReplayGain comments turn into gains and do not show up in the text fields either.
    for (const row& r : rows) {
        CAPTURE(r.name);
        xiph_codecs_bytes head = opus_head_bytes(1, 2, r.header_gain, 0, {});
        ogg_packet first = record_of(head, 0);
        service_ptr<codec_packet_decoder> decoder;
        codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &first, sizeof first, abort_never);
        xiph_codecs_bytes tags = comment_packet("OpusTags", 8, r.comments);
        ogg_packet second = record_of(tags, 1);
        // Hands the tags to the decoder. get_info reports what was stored here, so this call has
        // to come first.
        CHECK(decoder->property(ogg_property_header_packet, 0, &second, sizeof second) == 1);
        track_info_store info;
        decoder->get_info(info);
        CHECK(info.get_replaygain().album_gain == doctest::Approx(r.album_gain));
        CHECK(info.get_replaygain().track_gain == doctest::Approx(r.track_gain));
        // None of the rows supplies a peak, so it has to stay without a value.
        CHECK(info.get_replaygain().album_peak == replaygain_values::peak_invalid);
        CHECK(meta_text(info) == r.meta);
        CHECK(std::string(info.info_get_by_name("tool")) == "vend");
        CHECK(std::string(info.info_get_by_name("codec")) == "Opus");
        // Opus is decoded at 48000 Hz whatever the source was; the 44100 from the header is
        // reported only as the original rate.
        CHECK(info.info_get_int("samplerate") == 48000);
        CHECK(info.info_get_int("samplerate_original") == 44100);
    }

    // A broken comment packet is swallowed; the technical fields and the header gain still come.
    xiph_codecs_bytes head = opus_head_bytes(1, 2, 512, 0, {});
    ogg_packet first = record_of(head, 0);
    service_ptr<codec_packet_decoder> decoder;
    codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &first, sizeof first, abort_never);
    xiph_codecs_bytes tags = comment_packet("OpusTags", 8, {"TITLE=abc"});
    // The last comment still claims nine bytes, but only seven follow its length.
    tags.resize(tags.size() - 2);
    ogg_packet second = record_of(tags, 1);
    decoder->property(ogg_property_header_packet, 0, &second, sizeof second);
    track_info_store info;
    decoder->get_info(info);
    CHECK(info.meta_count() == 0);
    // The gain comes from the header alone: 512 / 256 + 5 = 7.
    CHECK(info.get_replaygain().album_gain == doctest::Approx(7.0f));
    CHECK(info.info_get_int("channels") == 2);
    // Read directly, the same bytes throw, so it is the decoder that turns the error into missing
    // tags.
    CHECK_THROWS_AS(opus_tags_read(tags.data(), tags.size(), 0, info), ketrel_io::exception_io_data);
}

TEST_CASE("Opus retag writes the header gain and an R128 comment") {
    input_test::services_built();
    xiph_codecs_bytes head = opus_head_bytes(1, 2, 0, 0, {});
    service_ptr<ogg_header_rewriter> handler;
    // The handler is chosen by the bytes of the stream's first packet, here the OpusHead.
    ogg_stream_handler_find(handler, head.data(), head.size());
    service_ptr<ogg_stream_handler> full;
    REQUIRE(service_query(handler.get(), full));
    CHECK(full->comment_magic().length == 8);
    CHECK_FALSE(full->comment_magic().framing);

    struct row {
        const char* name;
        float album, track;
        int16_t header_gain;
        const char* r128;  // null: none written
    };
    const float none = replaygain_values::gain_invalid;
    // The header takes the album gain less 5 dB in 1/256 dB: (-3 - 5) * 256 = -2048. The R128
    // comment takes what the track differs from the album: (-1.5 + 3) * 256 = 384. With an album
    // gain of 2 and no track gain the header gets -768 and the comment 0, so the track plays at
    // the album level. Without any gain the header becomes 0 and no comment is written.
    const row rows[] = {
        {"both gains", -3.0f, -1.5f, -2048, "384"},
        {"album only", 2.0f, none, -768, "0"},
        {"track only", 6.0f, none, 256, "0"},
        {"neither", none, none, 0, nullptr},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        track_info_store info;
        info.meta_set("TITLE", track_info::npos, "new", track_info::npos);
        replaygain_values rg;
        rg.album_gain = r.album;
        rg.track_gain = r.track;
        // Each row sets a peak, and the searches below make sure that it does not bring a
        // ReplayGain field into the Opus tags.
        rg.track_peak = 0.9f;
        info.set_replaygain(rg);

        kpl::byte_array packet;
        for (uint8_t b : head) packet.append(b);
        // The second argument is the packet number: 0 changes the head in place, 1 rebuilds the
        // comments. The gain is read back from offsets 16 and 17, and the size of the head must
        // not change.
        CHECK(handler->rewrite_header_packet(info, 0, 0, packet) == 0);
        CHECK(static_cast<int16_t>(packet[16] | (packet[17] << 8)) == r.header_gain);
        CHECK(packet.count() == head.size());

        // The old packet already carries an R128 comment, so the row without gains shows that a
        // stale one is removed, not merely left unwritten.
        xiph_codecs_bytes old_tags = comment_packet("OpusTags", 8, {"TITLE=old", "R128_TRACK_GAIN=5"});
        kpl::byte_array tags;
        for (uint8_t b : old_tags) tags.append(b);
        CHECK(handler->rewrite_header_packet(info, 1, 0, tags) == ogg_rewrite_last);
        track_info_store back;
        opus_tags_read(tags.data(), tags.count(), r.header_gain, back);
        std::string expected = "TITLE=new";
        if (r.r128) expected = std::string("R128_TRACK_GAIN=") + r.r128 + ";" + expected;
        // the reader consumes R128_TRACK_GAIN; check the packet's text instead
        std::string text(reinterpret_cast<const char*>(tags.data()), tags.count());
        CHECK((text.find("R128_TRACK_GAIN=") != std::string::npos) == (r.r128 != nullptr));
        if (r.r128) CHECK(text.find(std::string("R128_TRACK_GAIN=") + r.r128) != std::string::npos);
        CHECK(text.find("replaygain") == std::string::npos);
        CHECK(text.find("REPLAYGAIN") == std::string::npos);
        CHECK(meta_text(back) == "TITLE=new");
    }

    track_info_store loud;
    replaygain_values rg;
    // -200 dB would need (-200 - 5) * 256 = -52480 in the header, below the 16-bit minimum of
    // -32768. The rewrite has to throw rather than clamp or wrap.
    rg.album_gain = -200.0f;
    loud.set_replaygain(rg);
    kpl::byte_array packet;
    for (uint8_t b : head) packet.append(b);
    CHECK_THROWS_AS(handler->rewrite_header_packet(loud, 0, 0, packet), kpl::exception_overflow);
    // Seventeen bytes end in the middle of the two-byte gain at offset 16, so the packet has to be
    // refused before anything is written to it.
    packet.resize_exact(17);
    CHECK_THROWS_AS(handler->rewrite_header_packet(track_info_store(), 0, 0, packet), ketrel_io::exception_io_data);
}

TEST_CASE("Opus retag keeps the header gain and its R128 comment unless the ReplayGain changed") {
    input_test::services_built();
    // -70 dB: beyond what playback takes as ReplayGain, yet the file's audio.
    const xiph_codecs_bytes head = opus_head_bytes(1, 2, -17920, 0, {});
    const xiph_codecs_bytes old_tags = comment_packet("OpusTags", 8, {"TITLE=old", "r128_track_gain=-300"});
    const float none = replaygain_values::gain_invalid;
    struct row {
        const char* name;
        uint32_t kept;
        float album, track;
        int16_t header_gain;
        const char* r128;  // null: none written
    };
    // The two flags act separately. Without them an info with no gains would reset the header to
    // 0, as a plain rewrite does. Keeping only the header still drops the R128 comment. With
    // neither flag, both values are computed from the new ReplayGain: (-3 - 5) * 256 = -2048 and
    // 1.5 * 256 = 384.
    const row rows[] = {
        {"title write", ogg_keep_header_gain | ogg_keep_gain_comments, none, none, -17920, "-300"},
        {"tags removed", ogg_keep_header_gain, none, none, -17920, nullptr},
        {"ReplayGain changed", 0, -3.0f, -1.5f, -2048, "384"},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        // A fresh handler for each row, so that flags set for one row cannot reach the next.
        service_ptr<ogg_header_rewriter> handler;
        ogg_stream_handler_find(handler, head.data(), head.size());
        // Has to come before packet 0 is rewritten, because the header gain already depends on it.
        handler->keep_gains(r.kept);
        track_info_store info;
        info.meta_set("TITLE", track_info::npos, "new", track_info::npos);
        replaygain_values rg;
        rg.album_gain = r.album;
        rg.track_gain = r.track;
        info.set_replaygain(rg);

        kpl::byte_array packet;
        for (uint8_t b : head) packet.append(b);
        CHECK(handler->rewrite_header_packet(info, 0, 0, packet) == 0);
        CHECK(static_cast<int16_t>(packet[16] | (packet[17] << 8)) == r.header_gain);
        kpl::byte_array tags;
        for (uint8_t b : old_tags) tags.append(b);
        CHECK(handler->rewrite_header_packet(info, 1, 0, tags) == ogg_rewrite_last);
        const std::string text(reinterpret_cast<const char*>(tags.data()), tags.count());
        // The R128 comment keeps its stored spelling, in its place.
        CHECK((text.find("r128_track_gain=") != std::string::npos) == (r.r128 != nullptr));
        if (r.r128) CHECK(text.find(std::string("r128_track_gain=") + r.r128) != std::string::npos);
        // The upper-case name must not appear, so a new value replaces the stored comment and does
        // not stand beside it.
        CHECK(text.find("R128_TRACK_GAIN") == std::string::npos);
        CHECK(text.find("TITLE=new") != std::string::npos);
    }
}

TEST_CASE("Vorbis comment rules and the default rewrite's padding") {
    input_test::services_built();
    // Lengths count bytes: each accented letter takes two, which makes the TITLE comment 11 bytes
    // long. Two of the five come through: the valid title, and DISCTOTAL under its mapped name
    // TOTALDISCS. The others are dropped for an empty name, for bytes that are not UTF-8, and for
    // a missing equals sign.
    const xiph_comment_text comments[] = {
        {"=starts with equals", 19}, {"TITLE=\xC3\xA9t\xC3\xA9", 11}, {"ARTIST=\xFF\xFE", 9},
        {"DISCTOTAL=2", 11},         {"noequals", 8},
    };
    track_info_store info;
    xiph_comments_to_info(info, "lib", 3, comments, 5, xiph_comment_rules::vorbis, 0);
    CHECK(meta_text(info) == "TITLE=\xC3\xA9t\xC3\xA9;TOTALDISCS=2");
    CHECK(std::string(info.info_get_by_name("tool")) == "lib");

    xiph_codecs_bytes id = vorbis_id_header(2);
    service_ptr<ogg_header_rewriter> handler;
    ogg_stream_handler_find(handler, id.data(), id.size());
    xiph_codecs_bytes old_bytes = comment_packet("\x03vorbis", 7, {"TITLE=0123456789", "ARTIST=someone"}, true);
    struct row {
        const char* name;
        const char* title;
        long delta;  // new unpadded size minus old size
    };
    // The empty title still keeps its "TITLE=" entry, so the packet shrinks by just the ten
    // characters of the value.
    const row rows[] = {
        {"grew by 10", "0123456789ABCDEFGHIJ", 10},
        {"shrank by 10", "", -10},
        {"same size", "0123456789", 0},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        track_info_store next;
        next.meta_set("TITLE", track_info::npos, r.title, track_info::npos);
        next.meta_set("ARTIST", track_info::npos, "someone", track_info::npos);
        kpl::byte_array packet;
        for (uint8_t b : old_bytes) packet.append(b);
        CHECK(handler->rewrite_header_packet(next, 1, 0, packet) == ogg_rewrite_last);
        // A negative delta wraps when it is converted to size_t, but the sum wraps back: 58 - 10
        // is still 48.
        size_t unpadded = old_bytes.size() + r.delta;
        // A packet that outgrows the old one gets 2048 spare bytes; otherwise zeros fill it up to
        // the old size. The old packet has 58 bytes, so growing by 10 gives 68 + 2048 = 2116,
        // while shrinking leaves 48 bytes of content and ten zeros.
        size_t expected = r.delta > 0 ? unpadded + 2048 : old_bytes.size();
        CHECK(packet.count() == expected);
        CHECK(packet[static_cast<uint32_t>(unpadded) - 1] == 1);  // framing byte before the padding
        for (size_t i = unpadded; i < packet.count(); ++i) REQUIRE(packet[static_cast<uint32_t>(i)] == 0);
        // The magic, the vendor length and the vendor string make up the first 15 bytes; the
        // vendor has to survive from the old packet.
        CHECK(std::memcmp(packet.data(), "\x03vorbis\x04\x00\x00\x00vend", 15) == 0);
    }
    // The identification header is packet 0, which a Vorbis rewrite lets through at its old size.
    kpl::byte_array other;
    for (uint8_t b : id) other.append(b);
    CHECK(handler->rewrite_header_packet(track_info_store(), 0, 0, other) == 0);
    CHECK(other.count() == id.size());

    // A first packet nobody knows cannot be retagged.
    const uint8_t speex[] = {'S', 'p', 'e', 'e', 'x', ' ', ' ', ' '};
    CHECK_THROWS_AS(ogg_stream_handler_find(handler, speex, sizeof speex), ketrel_io::exception_io_data);
}

TEST_CASE("Vorbis decoders refuse what they cannot decode") {
    input_test::services_built();
    // Unlike the nine-channel Opus record, this one is checked only through opening: seven
    // channels have to throw there, while six open normally below.
    xiph_codecs_bytes seven = vorbis_id_header(7);
    ogg_packet first = record_of(seven, 0);
    service_ptr<codec_packet_decoder> decoder;
    CHECK_THROWS_AS(codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &first, sizeof first, abort_never),
                    ketrel_io::exception_io_data);
    xiph_codecs_bytes six = vorbis_id_header(6);
    first = record_of(six, 0);
    codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &first, sizeof first, abort_never);
    CHECK(decoder->property(ogg_property_granule_rate, 0, nullptr, 0) == 44100);
    // Vorbis has no pre-skip field in its header, so the property answers 0.
    CHECK(decoder->property(ogg_property_pre_skip, 0, nullptr, 0) == 0);
    // The type byte and magic are right, but the vendor length reads as 0xFFFFFFFF, far past the
    // end. Where the Opus decoder swallows a broken comment packet, this one has to throw.
    xiph_codecs_bytes junk = {0x03, 'v', 'o', 'r', 'b', 'i', 's', 0xFF, 0xFF, 0xFF, 0xFF};
    ogg_packet comment = record_of(junk, 1);
    CHECK_THROWS_AS(decoder->property(ogg_property_header_packet, 0, &comment, sizeof comment),
                    ketrel_io::exception_io_data);
    // Vorbis has three header packets, numbered 0 to 2, so number 3 cannot be one.
    ogg_packet third = record_of(junk, 3);
    CHECK_THROWS_AS(decoder->property(ogg_property_header_packet, 0, &third, sizeof third),
                    ketrel_io::exception_io_data);
}

TEST_CASE("Xiph lacing of a Matroska Vorbis codec private") {
    struct row {
        const char* name;
        xiph_codecs_bytes data;
        bool valid;
        size_t sizes[3];
    };
    // The leading 2 is the number of packets less one. A lace byte of 255 means that the length
    // goes on in the next byte, so 255, 1 makes 256. The next 2 is the second length, and the last
    // packet gets the remaining 5 bytes.
    xiph_codecs_bytes long_lace = {2, 255, 1, 2};
    long_lace.resize(long_lace.size() + 256 + 2 + 5, 7);
    // Only the first two lengths are stored; the third packet is whatever remains, which may be
    // nothing. In the row with lengths 1 and 9 only two data bytes follow, so the split fails, and
    // a lone 255 lacks the byte that would complete its length.
    const row rows[] = {
        {"three packets", {2, 2, 1, 'a', 'a', 'b', 'c', 'c', 'c'}, true, {2, 1, 3}},
        {"a lace of 255 + 1", long_lace, true, {256, 2, 5}},
        {"empty third packet", {2, 1, 1, 'a', 'b'}, true, {1, 1, 0}},
        {"first byte 1", {1, 2, 'a', 'a', 'b'}, false, {}},
        {"laces beyond the data", {2, 200, 1, 'a'}, false, {}},
        {"second lace beyond the data", {2, 1, 9, 'a', 'b'}, false, {}},
        {"lace bytes cut off", {2, 255}, false, {}},
        {"empty", {}, false, {}},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        kpl::byte_array packets[3];
        bool ok = vorbis_split_xiph_lacing(r.data.data(), r.data.size(), packets);
        CHECK(ok == r.valid);
        // A failed split leaves no sizes worth comparing, so the packets are looked at only after
        // success.
        if (ok)
            for (int i = 0; i < 3; ++i) CHECK(packets[i].count() == r.sizes[i]);
    }
}
