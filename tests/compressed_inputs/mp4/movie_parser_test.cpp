// The movie and track parser over movie boxes built in the test.

#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_stream.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/movie_parser.h"
#include "compressed_inputs/mp4/atomkit/sample_index.h"
#include "tests/compressed_inputs/mp4/movie_builder.h"

using namespace atomkit_test;

namespace {

// The setup bytes 0x12 0x10 split into 00010, 0100, 0010: object type 2 (AAC LC), rate index 4
// (44100 Hz), 2 channels. They agree with the entry's own fields, so tests that need a
// disagreement build their own entry.
const bytes aac_entry = audio_entry("mp4a", 2, 16, 44100, esds(64, {0x12, 0x10}));
// The four tables describe the same five samples: 3 + 2 in stts, five sizes, and one chunk of five
// at offset 40. The durations add up to 3 * 1024 + 2 * 512 = 4096, the media duration some tests
// give mdhd. Many checks rely on the count of 5, so change the tables together.
const bytes tables = cat({stts({{3, 1024}, {2, 512}}), stsz(0, {10, 11, 12, 13, 14}), stsc({{1, 5, 1}}), stco({40})});

// Wraps the children in a moov behind a valid mvhd and parses it with the given flags. An error
// that parse_movie_box lets out passes through here as well, while a refused track shows only as a
// missing element of m.tracks.
atomkit::movie_file parse(const bytes& children, uint32_t flags = 0x13) {
    atomkit::movie_file m;
    m.flags = flags;
    const bytes moov = box("moov", cat({mvhd(1000, 5000), children}));
    // parse_movie_box takes the payload of moov, not the box, so the stream starts after the
    // 8-byte header and the length is 8 less. The stream gets a bare pointer, so moov has to
    // outlive the parse.
    atomkit::memory_atom_stream s(moov.data() + 8, moov.size() - 8);
    atomkit::parse_movie_box(m, s, moov.size() - 8);
    return m;
}

}  // namespace

TEST_CASE("an AAC track: entry, esds and tables") {
    const atomkit::movie_file m = parse(trak(mdhd(44100, 4096), cat({stsd(aac_entry), tables, ctts({{5, 2048}}),
                                                                     u32_table("stss", {1, 3})})));
    CHECK(m.movie_time_scale == 1000);
    CHECK(m.movie_duration == 5000);
    REQUIRE(m.tracks.size() == 1);
    const atomkit::track_record& t = *m.tracks[0];
    CHECK(t.kind == atomkit::kind_mp4a);
    CHECK(t.channels == 2);
    CHECK(t.bits_per_sample == 16);
    CHECK(t.sample_rate == 44100);
    CHECK(t.object_type == 64);
    CHECK(t.decoder_setup == bytes{0x12, 0x10});
    CHECK(t.avg_bitrate == 128000);
    CHECK(t.max_bitrate == 129000);
    CHECK(t.time_scale == 44100);
    CHECK(t.media_duration == 4096);
    CHECK(t.sample_count == 5);
    CHECK(t.sample_sizes.size() == 5);
    CHECK(t.chunk_offsets == std::vector<uint64_t>{40});
    CHECK(t.composition_offsets.size() == 1);
    // stss numbers samples from 1 and the track record from 0, so the 1 and 3 given above come
    // back as 0 and 2.
    CHECK(t.sync_samples == std::vector<uint32_t>{0, 2});
}

TEST_CASE("sample descriptions of other kinds") {
    SUBCASE("ALAC: the whole child payload is the cookie") {
        // The version and flags word counts as part of the cookie: 4 + 24 = 28 bytes are expected
        // back, not only the 24 that follow it.
        const bytes cookie = cat({full(0), filler(24, 7)});
        const atomkit::movie_file m = parse(trak(mdhd(48000, 10), stsd(audio_entry("alac", 2, 24, 48000, box("alac", cookie)))));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->kind == atomkit::kind_alac);
        CHECK(m.tracks[0]->decoder_setup == cookie);
    }
    SUBCASE("QuickTime sound descriptions: version 1 and 2 fields, the setup inside a wave box") {
        bytes v1 = audio_entry("mp4a", 2, 16, 44100);
        // Index 17 is the low byte of the big-endian 16-bit version: 8 bytes of box header, then 6
        // reserved bytes and the 2-byte data reference index, come before it.
        v1[8 + 8 + 1] = 1;  // version 1
        // The old header is cut off and the entry boxed again, because its size has to grow with
        // what is added. The 16 zero bytes stand where version 1 has four more 32-bit fields;
        // without them the parser would look for the wave box in the wrong place. The wave box
        // ends with an empty box whose type is four zero bytes.
        v1 = box("mp4a", cat({bytes(v1.begin() + 8, v1.end()), filler(16, 0),
                              box("wave", cat({box("frma", text("mp4a")), esds(64, {0x11, 0x90}), raw_header(8, "\0\0\0\0")}))}));
        const atomkit::movie_file m = parse(trak(mdhd(48000, 10), stsd(v1)));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->decoder_setup == bytes{0x11, 0x90});
        // The setup 0x11 0x90 holds rate index 3, 48000 Hz, and mdhd says 48000 too, yet the
        // record keeps the 44100 of the entry. Parsing stores what the entry says;
        // track_sample_rate settles such conflicts later.
        CHECK(m.tracks[0]->sample_rate == 44100);

        // The old-style fields get values that differ from the expected ones (3 channels, 16 bits,
        // rate 1), so the checks pass only if the version 2 fields replace them.
        bytes v2 = audio_entry("alac", 3, 16, 1);
        v2[8 + 8 + 1] = 2;
        bytes ext;
        // Version 2 stores the rate as a 64-bit float: 0x40F77... has exponent 16 and fraction
        // 0x77 / 256, so 1.46484375 * 65536 = 96000. After it come 6 channels, a fixed marker word
        // and 24 bits per sample. The whole extension is 36 bytes, and the alac box must start
        // right behind it.
        put32(ext, 72), put64(ext, 0x40F7700000000000ull), put32(ext, 6), put32(ext, 0x7F000000), put32(ext, 24);
        put32(ext, 0), put32(ext, 0), put32(ext, 4096);
        const bytes cookie = cat({full(0), filler(24, 3)});
        v2 = box("alac", cat({bytes(v2.begin() + 8, v2.end()), ext, box("alac", cookie)}));
        const atomkit::movie_file n = parse(trak(mdhd(96000, 10), stsd(v2)));
        REQUIRE(n.tracks.size() == 1);
        CHECK(n.tracks[0]->sample_rate == 96000);
        CHECK(n.tracks[0]->channels == 6);
        CHECK(n.tracks[0]->bits_per_sample == 24);
        CHECK(n.tracks[0]->decoder_setup == cookie);
    }
    SUBCASE("the optional fields of the ES descriptor are read past") {
        // ES id, then flags: depends on stream 7, URL "ab", OCR stream 9; then the config descriptors.
        const bytes plain = esds(64, {0x12, 0x10});
        // Twelve bytes are dropped, the box header and the version and flags word, so es[0] is the
        // tag, es[1] a one-byte length, es[2] and es[3] the ES id and es[4] the flags.
        bytes es(plain.begin() + 12, plain.end());    // tag 3, length, ES id, flags, ...
        // The length grows by 7 for the three optional fields: 2 bytes of stream id, 1 + 2 for the
        // counted URL and 2 for the OCR stream. 0xE0 sets the top three flag bits, one for each
        // field. A parser that skipped too few or too many bytes would miss the config descriptor
        // behind them.
        bytes with = {3, uint8_t(es[1] + 7), es[2], es[3], 0xE0, 0, 7, 2, 'a', 'b', 0, 9};
        // Copying resumes at es[5], since 0xE0 has already taken the place of the flags byte
        // es[4].
        with.insert(with.end(), es.begin() + 5, es.end());
        const atomkit::movie_file m =
            parse(trak(mdhd(44100, 10), stsd(audio_entry("mp4a", 2, 16, 44100, box("esds", full(0, with))))));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->object_type == 64);
        CHECK(m.tracks[0]->decoder_setup == bytes{0x12, 0x10});
    }
    SUBCASE("mp4a without esds: empty setup, object type 0") {
        const atomkit::movie_file m = parse(trak(mdhd(44100, 10), stsd(audio_entry("mp4a", 1, 16, 22050))));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->decoder_setup.empty());
        CHECK(m.tracks[0]->object_type == 0);
    }
    SUBCASE("AMR") {
        // The sound entry is written by hand: 6 reserved bytes, data reference index 1, 16 zero
        // bytes, then the rate as 16.16 fixed point, 8000 in the upper half and 0 in the lower.
        // The channel count field lies in the zero bytes, so the 1 channel checked below does not
        // come from the entry.
        bytes amr(6, 0);
        put16(amr, 1);
        amr.resize(amr.size() + 16, 0);
        put16(amr, 8000), put16(amr, 0);
        const bytes damr = cat({amr, box("damr", filler(9, 0))});
        const atomkit::movie_file m = parse(trak(mdhd(8000, 10), stsd(box("samr", damr))));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->kind == atomkit::kind_amr);
        CHECK(m.tracks[0]->sample_rate == 8000);
        CHECK(m.tracks[0]->channels == 1);
        // The same entry with some other box in place of damr is refused, and the track goes with
        // it.
        CHECK(parse(trak(mdhd(8000, 10), stsd(box("samr", cat({amr, box("xxxx", filler(9, 0))}))))).tracks.empty());
    }
    SUBCASE("the last entry decides the kind; unknown entries are never decoded") {
        // The AAC entry comes first and is valid, but the unknown one after it leaves the kind at
        // kind_unknown. The track is still kept, unlike one with a damaged entry.
        const atomkit::movie_file m = parse(trak(mdhd(8000, 10), stsd(cat({aac_entry, box("text", filler(20))}), 2)));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->kind == atomkit::kind_unknown);
    }
    SUBCASE("video: with 0x13 only the kind, its tables skipped; with stsd after the tables, all are read") {
        // The fixed part of a video entry is 78 bytes: 24 before the picture size, 4 for width and
        // height, and 14 + 32 + 4 after them. The avcC box has to start exactly there.
        bytes visual(24, 0);
        put16(visual, 640), put16(visual, 480);
        visual.resize(visual.size() + 14 + 32 + 4, 0);
        // After version, profile, compatibility and level, 0xFF holds six reserved one bits and a
        // NAL length size of 4 (stored as 3). Then come one 2-byte parameter set, AA BB, and one
        // 1-byte set, CC, each behind a 16-bit length.
        bytes avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0xAA, 0xBB, 1, 0, 1, 0xCC};
        const bytes video = box("avc1", cat({visual, box("avcC", avcc)}));
        const atomkit::movie_file a = parse(trak(mdhd(600, 10), cat({stsd(video), tables})));
        REQUIRE(a.tracks.size() == 1);
        CHECK(a.tracks[0]->kind == atomkit::kind_avc1);
        CHECK(a.tracks[0]->width == 0);
        CHECK(a.tracks[0]->time_to_sample.empty());
        // With the tables in front, the parser has not yet seen that the track is video when it
        // meets them, so it reads them even under 0x13. Box order therefore changes what a video
        // track holds.
        const atomkit::movie_file b = parse(trak(mdhd(600, 10), cat({tables, stsd(video)})));
        CHECK(b.tracks[0]->sample_count == 5);
        // 0x33 is 0x13 with bit 0x20 added. With it the entry is decoded: the size is filled in,
        // and the setup keeps the two parameter sets with their 16-bit lengths but drops the
        // fields around them.
        const atomkit::movie_file c = parse(trak(mdhd(600, 10), cat({stsd(video), tables})), 0x33);
        CHECK(c.tracks[0]->width == 640);
        CHECK(c.tracks[0]->decoder_setup == bytes{0, 2, 0xAA, 0xBB, 0, 1, 0xCC});
        // Clears only the six reserved bits; the low two still say 3. Under 0x33 that is enough to
        // refuse the track.
        avcc[4] = 0x03;
        CHECK(parse(trak(mdhd(600, 10), stsd(box("avc1", cat({visual, box("avcC", avcc)})))), 0x33).tracks.empty());
    }
}

TEST_CASE("the rate a track plays at: its codec setup's, the sample entry's only where the setup names none or SBR doubles it") {
    SUBCASE("AudioSpecificConfig") {
        struct row {
            bytes asc;
            uint32_t rate;
        };
        // The fields are 5 bits of object type, then 4 of rate index. In 0x56 0xE5 the extension
        // has an 11-bit sync word and type 5; the next bit says whether SBR is present, and 0x98
        // goes on with index 3, 48 kHz. 0x2B 0x11 0x88 reads as type 5, index 6 (24 kHz), 2
        // channels, then index 3 for the output. For index 15 the next 24 bits are 0x0186A0 =
        // 100000. A lone 0x12 has only three of the four index bits.
        const row rows[] = {
            {{0x12, 0x10}, 44100},                                // AAC LC, index 4
            {{0x10, 0x90}, 88200},                                // index 1
            {{0x10, 0x90, 0x56, 0xE5, 0x00}, 88200},              // ffmpeg's extension: no SBR
            {{0x13, 0x10, 0x56, 0xE5, 0x98}, 48000},              // 24 kHz, SBR to 48 kHz in the extension
            {{0x2B, 0x11, 0x88, 0x00}, 48000},                    // object type 5 in front: the output rate
            {{0x17, 0x80, 0xC3, 0x50, 0x10}, 100000},             // index 15: the rate in 24 bits
            {{0x16, 0x90}, 0},                                    // index 13 is reserved
            {{0x12}, 0},                                          // cut short
            {{}, 0},
        };
        for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
            CAPTURE(i);
            // The empty row may pass a null pointer with length 0, and 0 must come back. A result
            // of 0 means that the setup names no rate.
            CHECK(atomkit::asc_sample_rate(rows[i].asc.data(), rows[i].asc.size()) == rows[i].rate);
        }
    }
    SUBCASE("the track") {
        // Builds a 28-byte cookie: the version and flags word, 20 bytes that do not matter here,
        // and the rate in the last four, where an ALAC configuration keeps it.
        auto cookie = [](uint32_t rate) {
            bytes c = full(0, filler(20, 0));
            put32(c, rate);
            return c;
        };
        struct row {
            const char* name;
            uint32_t kind, object_type, entry_rate, time_scale;
            bytes setup;
            uint32_t rate;
        };
        // The entry's rate field holds 16 whole bits, so 96000 is cut to 30464 and the cookie must
        // win. Setup 0x13 0x90 means 22050: an entry of 44100 is exactly double and is taken as
        // the SBR output, while 48000 is not and loses. Where the setup gives no rate and the
        // entry says 0, as with the 12-byte cookie and MP3, the media time scale is used.
        const row rows[] = {
            {"ALAC at 96 kHz, entry 0", atomkit::kind_alac, 0, 0, 96000, cookie(96000), 96000},
            {"ALAC at 96 kHz, entry cut to 16 bits", atomkit::kind_alac, 0, 96000 & 0xFFFF, 96000, cookie(96000), 96000},
            {"ALAC at 44.1 kHz", atomkit::kind_alac, 0, 44100, 44100, cookie(44100), 44100},
            {"ALAC with a short cookie, entry 0", atomkit::kind_alac, 0, 0, 192000, full(0, filler(8, 1)), 192000},
            {"AAC at 88.2 kHz, entry 0", atomkit::kind_mp4a, 64, 0, 88200, {0x10, 0x90}, 88200},
            {"AAC with SBR the entry names", atomkit::kind_mp4a, 64, 44100, 44100, {0x13, 0x90}, 44100},
            {"AAC whose entry says 1000 Hz", atomkit::kind_mp4a, 64, 1000, 44100, {0x12, 0x10}, 44100},
            {"AAC whose entry says 48 kHz, setup 22.05 kHz", atomkit::kind_mp4a, 64, 48000, 22050, {0x13, 0x90}, 22050},
            {"ALAC whose entry disagrees with its cookie", atomkit::kind_alac, 0, 8000, 44100, cookie(44100), 44100},
            {"MP3 in MP4, entry 0", atomkit::kind_mp4a, 0x6B, 0, 48000, {}, 48000},
            {"AMR", atomkit::kind_amr, 0, 8000, 8000, {}, 8000},
        };
        for (const row& r : rows) {
            CAPTURE(r.name);
            // The record is filled by hand, so the choice of rate is tested apart from parsing.
            // summary() must report the same rate as track_sample_rate().
            atomkit::track_record t;
            t.kind = r.kind;
            t.object_type = r.object_type;
            t.sample_rate = r.entry_rate;
            t.time_scale = r.time_scale;
            t.decoder_setup = r.setup;
            CHECK(atomkit::track_sample_rate(t) == r.rate);
            CHECK(atomkit::summary(t).sample_rate == r.rate);
        }
    }
}

TEST_CASE("a damaged track is left out, the others load") {
    const bytes good = trak(mdhd(44100, 10), cat({stsd(aac_entry), tables}));
    bytes es_short = esds(64, {});
    // Index 13 is the descriptor length: 8 bytes of box header, 4 of version and flags, then the
    // tag at 12.
    es_short[13] = 5;  // ES descriptor length below 20
    // Each row breaks one rule. Sync samples must rise strictly and start at 1, and stts and ctts
    // may each appear once. The stco row claims 0x10000000 entries, a gigabyte of offsets, with
    // two bytes behind the count.
    const struct {
        const char* what;
        bytes stbl_children;
    } rows[] = {
        {"esds outside mp4a", stsd(audio_entry("alac", 2, 16, 44100, esds(64, {1})))},
        {"alac inside mp4a", stsd(audio_entry("mp4a", 2, 16, 44100, box("alac", filler(28))))},
        {"ES descriptor too short", stsd(audio_entry("mp4a", 2, 16, 44100, es_short))},
        {"entry count above the entries", stsd(aac_entry, 2)},
        {"stsd too short", box("stsd", bytes{0, 0})},
        {"stss 1, 5, 5", cat({stsd(aac_entry), u32_table("stss", {1, 5, 5})})},
        {"stss starting at 0", cat({stsd(aac_entry), u32_table("stss", {0})})},
        {"two stts", cat({stsd(aac_entry), stts({{1, 1}}), stts({{1, 1}})})},
        {"two ctts", cat({stsd(aac_entry), ctts({{1, 1}}), ctts({{1, 1}})})},
        {"a table longer than its box", cat({stsd(aac_entry), box("stco", bytes{0, 0, 0, 0, 0x10, 0, 0, 0, 1, 2})})},
    };
    for (const auto& r : rows) {
        CAPTURE(r.what);
        // The damaged track stands first, so the good one loads only if the parser resumes at the
        // right place after the refusal. The count of 5 shows which of the two survived.
        const atomkit::movie_file m = parse(cat({trak(mdhd(44100, 10), r.stbl_children), good}));
        REQUIRE(m.tracks.size() == 1);
        CHECK(m.tracks[0]->sample_count == 5);
    }
    // The texts.
    CHECK(atomkit_error([] {
              atomkit::track_record t;
              const bytes b = audio_entry("alac", 2, 16, 44100, esds(64, {1}));
              const bytes d = stsd(b);
              atomkit::memory_atom_stream s(d.data() + 8, d.size() - 8);
              atomkit::parse_sample_description(t, s, d.size() - 8, 0x13);
          }) == "esds atom not expected here");
    CHECK(atomkit_error([&] {
              atomkit::track_record t;
              const bytes d = stsd(audio_entry("mp4a", 2, 16, 44100, es_short));
              atomkit::memory_atom_stream s(d.data() + 8, d.size() - 8);
              atomkit::parse_sample_description(t, s, d.size() - 8, 0x13);
          }) == "invalid esds atom (1)");
}

TEST_CASE("damaged sample group boxes are stepped over, the tables around them still read") {
    // A roll group as encoders write it for AAC, and its sample-to-group map.
    const bytes sgpd_v1 = box("sgpd", full(0x01000000, cat({text("roll"), bytes{0, 0, 0, 2, 0, 0, 0, 1, 0xFF, 0xFF}})));
    const bytes sgpd_v0 = box("sgpd", full(0, cat({text("roll"), bytes{0, 0, 0, 1, 0xFF, 0xFF}})));
    const bytes sbgp = box("sbgp", full(0, cat({text("roll"), bytes{0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1}})));
    // The box with its size field set to `size`.
    auto sized = [](bytes b, uint32_t size) {
        b[0] = uint8_t(size >> 24);
        b[1] = uint8_t(size >> 16);
        b[2] = uint8_t(size >> 8);
        b[3] = uint8_t(size);
        return b;
    };
    auto sz = [](const bytes& b) { return uint32_t(b.size()); };
    // The time table is kept apart from the others so that the group boxes can be put between
    // them.
    const bytes tts = stts({{3, 1024}, {2, 512}});
    const bytes rest = cat({stsz(0, {10, 11, 12, 13, 14}), stsc({{1, 5, 1}}), stco({40})});
    // Some rows damage the size, the others the content. In the cut sbgp the header still claims
    // 28 bytes while 20 are there. In the last row byte 19, the low byte of the entry count, makes
    // it 64 entries where there is room for one.
    const struct {
        const char* what;
        bytes groups;
    } rows[] = {
        {"sound", cat({sgpd_v1, sbgp})},
        {"sgpd 4 bytes short", cat({sized(sgpd_v1, sz(sgpd_v1) - 4), sbgp})},
        {"sgpd 3 bytes long", cat({sized(sgpd_v1, sz(sgpd_v1) + 3), sbgp})},
        {"sbgp 2 bytes short", cat({sgpd_v1, sized(sbgp, sz(sbgp) - 2)})},
        {"sbgp 8 bytes long", cat({sgpd_v1, sized(sbgp, sz(sbgp) + 8)})},
        {"sgpd of size 0", cat({sized(sgpd_v1, 0), sbgp})},
        {"sbgp of size 5", cat({sgpd_v1, sized(sbgp, 5)})},
        {"version 0 sgpd 6 bytes short", cat({sized(sgpd_v0, sz(sgpd_v0) - 6), sbgp})},
        {"both damaged", cat({sized(sgpd_v1, sz(sgpd_v1) - 1), sized(sbgp, sz(sbgp) + 1)})},
        {"sbgp cut short: its entries missing", cat({sgpd_v1, bytes(sbgp.begin(), sbgp.end() - 8)})},
        {"sbgp entry count past its box", cat({sgpd_v1, [&] {
                                                   bytes b = sbgp;
                                                   b[19] = 0x40;
                                                   return b;
                                               }()})},
    };
    for (const auto& r : rows) {
        // With the groups in the middle, one wrong step would lose the sizes, chunk map and
        // offsets behind them. With the groups last, an oversized box reaches past the end of the
        // sample table instead.
        for (bool groups_last : {false, true}) {
            const std::string what = r.what;
            CAPTURE(what);
            CAPTURE(groups_last);
            const bytes children = groups_last ? cat({stsd(aac_entry), tts, rest, r.groups})
                                               : cat({stsd(aac_entry), tts, r.groups, rest});
            const atomkit::movie_file m = parse(trak(mdhd(44100, 4096), children));
            REQUIRE(m.tracks.size() == 1);
            const atomkit::track_record& t = *m.tracks[0];
            CHECK(t.sample_count == 5);
            CHECK(t.sample_sizes == std::vector<uint32_t>{10, 11, 12, 13, 14});
            CHECK(t.sample_to_chunk.size() == 1);
            CHECK(t.chunk_offsets == std::vector<uint64_t>{40});
        }
    }
    // A broken header of any other box still refuses the table.
    const atomkit::movie_file broken = parse(trak(mdhd(44100, 4096), cat({stsd(aac_entry), tts, sized(stco({40}), 3), rest})));
    CHECK(broken.tracks.empty());
}

TEST_CASE("media boxes nested far deeper than any real file drop their track, without running out of stack") {
    const bytes good = trak(mdhd(44100, 10), cat({stsd(aac_entry), tables}));
    // The first two depths differ by one to probe the edge of the limit, giving 32 and 33 nested
    // boxes by the count below. The third would use up the stack if each level recursed without a
    // limit.
    for (size_t levels : {size_t(30), size_t(31), size_t(30000)}) {
        CAPTURE(levels);
        // trak, then mdia and minf in turn `levels` deep, then a complete media box: levels + 2 nested.
        const bytes inner = box("mdia", cat({mdhd(44100, 10), box("minf", box("stbl", cat({stsd(aac_entry), tables})))}));
        bytes deep(levels * 8);
        for (size_t i = 0; i < levels; ++i) {
            // The headers are laid out flat, 8 bytes apart, and each declares everything from
            // itself to the end. At 30 levels the first says 240 + inner.size() and the last 8 +
            // inner.size(), so every box closes at the same byte.
            bytes h = raw_header(uint32_t((levels - i) * 8 + inner.size()), i % 2 ? "minf" : "mdia");
            std::copy(h.begin(), h.end(), deep.begin() + i * 8);
        }
        // The good track follows the deep one and must load in every case, so the count is 2 when
        // the nesting is within max_box_depth and 1 when it is not.
        const atomkit::movie_file m = parse(cat({box("trak", cat({deep, inner})), good}));
        CHECK(m.tracks.size() == (levels + 2 <= atomkit::max_box_depth ? 2u : 1u));
    }
}

TEST_CASE("movie and media headers") {
    SUBCASE("mdhd version 0 with all ones: unknown; version 1: 64-bit") {
        CHECK(parse(trak(mdhd(44100, 0xFFFFFFFF), stsd(aac_entry))).tracks[0]->media_duration == atomkit::unknown_duration);
        // 0x123456789 needs more than 32 bits, so a reader that took only half of the version 1
        // field would fail here.
        CHECK(parse(trak(mdhd(44100, 0x123456789ull, true), stsd(aac_entry))).tracks[0]->media_duration == 0x123456789ull);
    }
    SUBCASE("a time scale of 0 or an unknown version drops the track") {
        CHECK(parse(trak(mdhd(0, 10), stsd(aac_entry))).tracks.empty());
        bytes v2 = mdhd(44100, 10);
        // Byte 8 is the first after the box header, the version.
        v2[8] = 2;
        CHECK(parse(trak(v2, stsd(aac_entry))).tracks.empty());
    }
    // A bad mdhd costs one track, but a bad mvhd throws out of parse_movie_box. The moov is built
    // here by hand because parse() always puts a valid mvhd in front.
    SUBCASE("mvhd errors end the parse") {
        bytes v2 = mvhd(1000, 10);
        v2[8] = 2;
        atomkit::movie_file m;
        const bytes moov = box("moov", v2);
        atomkit::memory_atom_stream s(moov.data() + 8, moov.size() - 8);
        CHECK(atomkit_error([&] { atomkit::parse_movie_box(m, s, moov.size() - 8); }) == "unknown mvhd version");
    }
    SUBCASE("stz2 in place of stsz: neither a constant size nor a table") {
        const atomkit::movie_file m = parse(trak(mdhd(44100, 10), cat({stsd(aac_entry), box("stz2", filler(20, 0))})));
        CHECK(m.tracks[0]->constant_sample_size == 0);
        CHECK(m.tracks[0]->sample_sizes.empty());
    }
}

TEST_CASE("a box the audio does without, damaged or out of place, costs only itself") {
    // The box with its size field moved by `delta`.
    auto resized = [](bytes b, int delta) {
        const uint32_t size = uint32_t(int64_t(b.size()) + delta);
        b[0] = uint8_t(size >> 24), b[1] = uint8_t(size >> 16), b[2] = uint8_t(size >> 8), b[3] = uint8_t(size);
        return b;
    };
    // A track whose sample table box is given as it is (its size field possibly wrong).
    auto trak_with = [](const bytes& stbl_box, const bytes& after_stbl = {}) {
        return box("trak", cat({box("tkhd", filler(84, 0)),
                                box("mdia", cat({mdhd(44100, 4096), box("hdlr", filler(25, 0)),
                                                 box("minf", cat({box("smhd", filler(8, 0)), stbl_box, after_stbl}))}))}));
    };
    const bytes stbl = box("stbl", cat({stsd(aac_entry), tables}));
    const bytes cut_header = {0, 0, 0, 0x1A, 's', 0, 0, 0, 0, 0, 0, 0};  // type bytes that are no type
    // A handler among the sample entries does not decide the kind even when it is last, unlike the
    // unknown text entry tested earlier. A stbl 3 or 7 bytes short cuts into the stco at its end,
    // yet offset 40 must be read; both gaps are too small to hold a box header. The stray bytes
    // come after the tables, at the level of stbl, minf or moov, when nothing the audio needs is
    // left to read.
    const struct {
        const char* what;
        bytes children;
    } rows[] = {
        {"a handler moved among the sample entries",
         trak(mdhd(44100, 4096), cat({stsd(cat({aac_entry, box("hdlr", filler(25, 0))}), 2), tables}))},
        {"a handler before the entry", trak(mdhd(44100, 4096), cat({stsd(cat({box("hdlr", filler(25, 0)), aac_entry}), 2), tables}))},
        {"stbl 3 bytes short of the end of minf", trak_with(resized(stbl, -3))},
        {"stbl 7 bytes short of the end of minf", trak_with(resized(stbl, -7))},
        {"a cut box header after the tables", trak(mdhd(44100, 4096), cat({stsd(aac_entry), tables, cut_header}))},
        {"three stray bytes after the tables", trak(mdhd(44100, 4096), cat({stsd(aac_entry), tables, bytes{1, 2, 3}}))},
        {"stray bytes after stbl in minf", trak_with(stbl, bytes{0, 0, 0, 9, 0, 1})},
        {"a broken header after the audio track", cat({trak(mdhd(44100, 4096), cat({stsd(aac_entry), tables})),
                                                       bytes{0, 0, 0, 0x31, ')', 'c', 0, 1, 2, 3}})},
    };
    for (const auto& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        const atomkit::movie_file m = parse(r.children);
        REQUIRE(m.tracks.size() == 1);
        const atomkit::track_record& t = *m.tracks[0];
        CHECK(t.kind == atomkit::kind_mp4a);
        CHECK(t.sample_count == 5);
        CHECK(t.sample_sizes == std::vector<uint32_t>{10, 11, 12, 13, 14});
        CHECK(t.chunk_offsets == std::vector<uint64_t>{40});
    }
    // Damage before the tables the audio needs still refuses the track; a length short by a whole box's
    // worth is not stretched.
    CHECK(parse(trak(mdhd(44100, 4096), cat({stsd(aac_entry), cut_header, tables}))).tracks.empty());
    // 20 bytes is exactly the stco box: 8 of header, 4 of version and flags, 4 of count and one
    // 4-byte offset. The shortened stbl ends cleanly before it, so the track stays but has no
    // chunk offsets.
    const atomkit::movie_file short_by_a_box = parse(trak_with(resized(stbl, -20)));
    REQUIRE(short_by_a_box.tracks.size() == 1);
    CHECK(short_by_a_box.tracks[0]->chunk_offsets.empty());
}
