// The file model over files built in the test: the top-level scan, the decode range, chapters, the cursor.

#include <doctest/doctest.h>

#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/sample_index.h"
#include "tests/compressed_inputs/mp4/movie_builder.h"

using namespace atomkit_test;

namespace {

// The movie header has a scale of 1000, so duration is in milliseconds and the default is 100
// seconds. udta is added only when it has children.
bytes movie(const bytes& traks, const bytes& udta_children = {}, uint32_t duration = 100000) {
    bytes children = cat({mvhd(1000, duration), traks});
    if (!udta_children.empty()) children = cat({children, udta(udta_children)});
    return box("moov", children);
}

// Starts are in units of 100 ns, so 20000000 is two seconds. The single length byte limits a title
// to 255 bytes.
bytes chpl(std::initializer_list<std::pair<uint64_t, std::string>> chapters) {
    bytes b = {1, 0, 0, 0, 0};
    put32(b, uint32_t(chapters.size()));
    for (auto& c : chapters) {
        put64(b, c.first);
        b.push_back(uint8_t(c.second.size()));
        b.insert(b.end(), c.second.begin(), c.second.end());
    }
    return box("chpl", b);
}

std::string first(const atomkit::field_set& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() || it->second.values.empty() ? "<none>" : it->second.values[0];
}

}  // namespace

TEST_CASE("the top-level scan") {
    const bytes moov = movie(aac_trak(10, 8));
    const bytes mdat = box("mdat", filler(100));
    // doctest runs the case afresh for each subcase, so each starts with a new model. Within one,
    // reset comes before the next open, also after an open that failed.
    atomkit::movie_file m;

    SUBCASE("moov first opens on a stream; moov after mdat needs seeking") {
        memory_file stream(cat({ftyp(), moov, mdat}));
        m.open(stream, 0x13, false);
        // The 8 are the mdat header: the scan has to read it to know that the media data begins,
        // and then leaves the stream at the first media byte.
        CHECK(stream.position() == ftyp().size() + moov.size() + 8);  // stopped at the media data
        CHECK(stream.bytes_read <= ftyp().size() + moov.size() + 8);
        CHECK(m.tracks.size() == 1);
        CHECK(m.moov_offset == ftyp().size());
        CHECK(m.moov_size == moov.size());
        m.reset();
        CHECK(atomkit_error([&] { open_model(m, cat({ftyp(), mdat, moov}), 0x13, false); }) ==
              "attempting to stream a non-optimized file");
        m.reset();
        open_model(m, cat({ftyp(), mdat, moov}), 0x13, true);
        CHECK(m.data_end == ftyp().size() + mdat.size() + moov.size());
    }
    SUBCASE("a file cut inside its last mdat opens when moov came first") {
        bytes cut = cat({ftyp(), moov, mdat});
        // Removes 50 of mdat's 108 bytes. data_end still counts the full declared size, so here it
        // lies past the real end of the file.
        cut.resize(cut.size() - 50);
        open_model(m, cut);
        CHECK(m.data_end == ftyp().size() + moov.size() + mdat.size());
        m.reset();
        bytes cut2 = cat({ftyp(), mdat, moov});
        // With mdat in front, the cut takes moov away altogether, and the error is the missing
        // moov, not a truncation.
        cut2.resize(ftyp().size() + 40);
        CHECK(atomkit_error([&] { open_model(m, cut2); }) == "moov box not found");
    }
    SUBCASE("of two movie boxes the first counts; the second is skipped unread") {
        const bytes two_tracks = movie(cat({aac_trak(10, 8), aac_trak(10, 8)}));
        const bytes broken = box("moov", filler(40));  // would not parse
        open_model(m, cat({ftyp(), moov, two_tracks, mdat}));
        CHECK(m.tracks.size() == 1);
        CHECK(m.moov_offset == ftyp().size());
        CHECK(m.data_end == ftyp().size() + moov.size() + two_tracks.size() + mdat.size());
        m.reset();
        open_model(m, cat({ftyp(), two_tracks, mdat, moov}));
        CHECK(m.tracks.size() == 2);
        m.reset();
        open_model(m, cat({ftyp(), mdat, moov, broken}));
        CHECK(m.tracks.size() == 1);
    }
    SUBCASE("errors of the scan") {
        CHECK(atomkit_error([&] { open_model(m, cat({ftyp(), mdat})); }) == "moov box not found");
        m.reset();
        CHECK(atomkit_error([&] { open_model(m, {}); }) == "moov box not found");
        m.reset();
        // A movie length of 0 is refused in this plain file. The empty movie box with "mvex" in
        // the fragment tests also states 0 and opens, its length coming from the fragments.
        CHECK(atomkit_error([&] { open_model(m, cat({ftyp(), movie(aac_trak(10, 8), {}, 0), mdat})); }) ==
              "invalid or missing mvhd data");
        m.reset();
        // A box of size 0 or one running past the end: the scan ends there.
        CHECK(atomkit_error([&] { open_model(m, cat({ftyp(), raw_header(0, "free"), moov})); }) == "moov box not found");
        m.reset();
        // Size 5000 makes a valid header whose payload is missing, so the scan fails as a
        // truncation before it gets to moov.
        CHECK(atomkit_error([&] { open_model(m, cat({ftyp(), raw_header(5000, "free"), moov})); }) ==
              "truncation: invalid or incomplete data");
    }
    SUBCASE("a trailing ID3v1 block ends the scan quietly") {
        bytes tag = {'T', 'A', 'G'};
        // Read as a box, "TAG " would be a size of 0x54414720, over 1 GB. The 128 bytes must
        // neither raise an error nor count in data_end.
        tag.resize(128, ' ');
        open_model(m, cat({ftyp(), moov, mdat, tag}));
        CHECK(m.data_end == ftyp().size() + moov.size() + mdat.size());
    }
}

TEST_CASE("to_ticks and the iTunSMPB value") {
    // Ticks are 100 ns, rounded to the nearest: 2112 samples at 44100 Hz are 478911.56 ticks,
    // giving 478912, while a third of a second is 3333333.33, giving 3333333.
    CHECK(atomkit::to_ticks(2112, 44100) == 478912);
    CHECK(atomkit::to_ticks(2112 + 4141558, 44100) == 939607710);
    CHECK(atomkit::to_ticks(1, 3) == 3333333);
    CHECK(atomkit::to_ticks(~uint64_t(0), 1) == (~uint64_t(0)) * 10000000u);  // wraps
    CHECK(atomkit_error([] { atomkit::to_ticks(1, 0); }) == "invalid time scale value");
    uint64_t delay = 0, length = 0;
    // The fields are hexadecimal and parted by spaces. The second is the delay, 0x840 = 2112, and
    // the fourth the length, 0x3F31F6 = 4141558; the other two are not handed back.
    CHECK(atomkit::parse_itunsmpb(" 00000000 00000840 000001CA 00000000003F31F6", delay, length));
    CHECK(delay == 2112);
    CHECK(length == 4141558);
    CHECK(atomkit::parse_itunsmpb("0 0x10   z 1f", delay, length));  // 'x' and 'z' count as 0
    CHECK(delay == 0x010);
    CHECK(length == 0x1f);
    // A length of 0 is refused, and so is a delay of 2^64 - 1 with length 2, whose sum does not
    // fit in 64 bits.
    CHECK_FALSE(atomkit::parse_itunsmpb(" 0 840 0 0", delay, length));
    CHECK_FALSE(atomkit::parse_itunsmpb("0 FFFFFFFFFFFFFFFF 0 2", delay, length));
}

TEST_CASE("the decode range") {
    atomkit::movie_file m;
    SUBCASE("iTunSMPB gives start and end") {
        // The track has 4100 x 1024 = 4198400 samples, more than delay plus length, 2112 + 4141558
        // = 4143670, so an end taken from the track would not match.
        const bytes items = freeform("iTunSMPB", " 00000000 00000840 000001CA 00000000003F31F6");
        open_model(m, cat({movie(aac_trak(4100, 8), meta_ilst(items)), box("mdat", filler(8))}));
        // No chapter list is given, so one chapter stands for the whole file and its start is
        // where decoding begins.
        REQUIRE(m.chapter_count() == 1);
        CHECK(m.chapters[0].start == 478912);
        CHECK(m.end_ticks == 939607710);
        CHECK_FALSE(m.fields.at("ITUNSMPB").is_meta);
    }
    SUBCASE("the first composition offset primes an AAC track") {
        // The run of no samples with offset 7 must be passed over: the first sample's offset is
        // 1024. Only the start moves; the end stays at the media's 102400 samples.
        open_model(m, movie(aac_trak(100, 8, ctts({{0, 7}, {100, 1024}}))));
        CHECK(m.chapters[0].start == atomkit::to_ticks(1024, 44100));
        CHECK(m.end_ticks == atomkit::to_ticks(102400, 44100));
    }
    SUBCASE("a video track beside the audio, before or after it, leaves the audio track's range") {
        // The lengths differ, about 2.3 s of audio, 10 s of video and 100 s for the movie, so
        // end_ticks shows which one was used. Both orders are tried because taking simply the
        // first or the last track would pass one of them.
        const bytes video = trak(mdhd(600, 6000), stsd(box("avc1", filler(78, 0))));
        const bytes audio = aac_trak(100, 8, ctts({{100, 1024}}));
        for (const bytes& tracks : {cat({audio, video}), cat({video, audio})}) {
            open_model(m, movie(tracks));  // the movie lasts 100 s, the video 10 s
            REQUIRE(m.tracks.size() == 2);
            CHECK(m.chapters[0].start == atomkit::to_ticks(1024, 44100));
            CHECK(m.end_ticks == atomkit::to_ticks(102400, 44100));
            m.reset();
        }
    }
    SUBCASE("an unknown media duration falls back to the movie's, never a wrapped length") {
        // All ones in a version 0 mdhd mean that the duration is not known. The movie's 5000 ms
        // then set the end.
        const bytes t = trak(mdhd(44100, 0xFFFFFFFF), cat({stsd(audio_entry("mp4a", 2, 16, 44100, esds(64, {0x12, 0x10}))),
                                                           stts({{10, 1024}}), stsz(10, {}, 10)}));
        open_model(m, movie(t, {}, 5000));
        CHECK(m.tracks[0]->media_duration == atomkit::unknown_duration);
        CHECK(m.end_ticks == atomkit::to_ticks(5000, 1000));
        CHECK(m.chapter_end_seconds(0) == doctest::Approx(5.0));
        CHECK(atomkit::summary(*m.tracks[0]).bitrate == 128000);  // from "esds"
    }
    SUBCASE("no audio track: the movie duration") {
        open_model(m, movie({}));
        CHECK(m.end_ticks == atomkit::to_ticks(100000, 1000));
    }
}

TEST_CASE("chapters from chpl, the tags box and the index map") {
    atomkit::movie_file m;
    const bytes three = chpl({{0, "One"}, {20000000, "Two"}, {50000000, "Three"}});
    SUBCASE("three chapters: the file title wins, tracks are numbered") {
        open_model(m, movie(aac_trak(1000, 8), cat({meta_ilst(item("\xA9nam", 1, text("Book"))), three})));
        REQUIRE(m.chapter_count() == 3);
        // The file title replaces "Two" here, while the track number, checked next, is the
        // chapter's index plus one.
        CHECK(first(m.chapters[1].fields, "title") == "Book");
        CHECK(first(m.chapters[2].fields, "track") == "3");
        CHECK(m.chapter_start_seconds(1) == doctest::Approx(2.0));
        CHECK(m.chapter_end_seconds(1) == doctest::Approx(5.0));
        CHECK(m.chapter_end_seconds(2) == doctest::Approx(m.end_ticks * 1e-7));
        CHECK(atomkit_error([&] { m.chapter_start_seconds(3); }) == "array access out of range");
    }
    SUBCASE("without a file title the chapter names are used; a file track number is kept") {
        // The value states track 7 of 9. The third chapter gets 7 and not 3, so a number from the
        // file stops the numbering.
        open_model(m, movie(aac_trak(1000, 8), cat({meta_ilst(item("trkn", 0, {0, 0, 0, 7, 0, 9, 0, 0})), three})));
        CHECK(first(m.chapters[0].fields, "title") == "One");
        CHECK(first(m.chapters[2].fields, "track") == "7");
    }
    SUBCASE("tag segments: each chapter takes the first that names it; others are passed over") {
        atomkit::user_data ud;
        // Segment chapters count from 0: 2 is the third chapter, and 7 matches none of the three.
        auto segment = [](uint32_t chapter, const char* title) {
            atomkit::tag_segment s;
            s.chapter = chapter;
            s.fields["title"].values.push_back(title);
            return s;
        };
        ud.tags_fields["album"].values.push_back("Book");
        ud.tag_segments = {segment(2, "Third"), segment(7, "Past the end"), segment(0, "First"), segment(2, "Again")};
        atomkit::box_buffer out;
        // The content comes from the library's own writer, so this also checks that write_tags_box
        // and the reader agree.
        atomkit::write_tags_box(ud, out);
        open_model(m, movie(aac_trak(1000, 8), cat({three, box("tags", bytes(out.data(), out.data() + out.size()))})));
        REQUIRE(m.chapter_count() == 3);
        CHECK(first(m.chapters[0].fields, "title") == "First");
        // No segment names this chapter, so it keeps its name from chpl, while the album in
        // tags_fields still reaches it.
        CHECK(first(m.chapters[1].fields, "title") == "Two");
        CHECK(first(m.chapters[2].fields, "title") == "Third");
        CHECK(first(m.chapters[1].fields, "album") == "Book");
        CHECK(first(m.chapters[1].fields, "track") == "<none>");
    }
    SUBCASE("one chpl chapter with iTunSMPB: the gapless start") {
        const bytes items = freeform("iTunSMPB", " 00000000 00000840 000001CA 00000000003F31F6");
        open_model(m, movie(aac_trak(4100, 8), cat({meta_ilst(items), chpl({{0, "Only"}})})));
        REQUIRE(m.chapter_count() == 1);
        CHECK(m.chapters[0].start == 478912);
    }
    SUBCASE("bad chapter and index boxes end the open") {
        bytes many = {1, 0, 0, 0, 0};
        // One more than the 1024 that pass the count check in the next subcase. No entries follow,
        // so the count itself is refused, not the missing data.
        put32(many, 1025);
        CHECK(atomkit_error([&] { open_model(m, movie(aac_trak(10, 8), box("chpl", many))); }) ==
              "invalid chapter count");
        m.reset();
        bytes indx;
        put32(indx, 101);
        CHECK(atomkit_error([&] { open_model(m, movie(aac_trak(10, 8), box("indx", indx))); }) == "invalid index map");
    }
    SUBCASE("the fields every chapter copies are bounded") {
        // 1,024 chapters each copying 70 KB of file fields would take 70 MB: refused. 512 of 70 KB fit.
        const bytes lyrics = meta_ilst(item("\xA9lyr", 1, filler(70000, 'l')));
        for (uint32_t count : {1024u, 512u}) {
            CAPTURE(count);
            bytes many = {1, 0, 0, 0, 0};
            put32(many, count);
            // The chapters have empty names and start 1 ms apart, so the lyrics make up the bulk
            // of what each copies: 1024 x 70000 is 71,680,000 bytes, 512 x 70000 is 35,840,000.
            for (uint32_t i = 0; i < count; ++i) put64(many, uint64_t(i) * 10000), many.push_back(0);
            m.reset();
            const std::string error = atomkit_error([&] { open_model(m, movie(aac_trak(1000, 8), cat({lyrics, box("chpl", many)}))); });
            CHECK(error == (count == 1024 ? "chapter fields too large" : "no error"));
        }
    }
    SUBCASE("an index map of another count than the chapters is emptied") {
        bytes indx;
        // Counts of 1 against three chapters only drop the map and the open goes on, whereas the
        // count of 101 above ends it.
        put32(indx, 1), put64(indx, 5), put32(indx, 1), put64(indx, 9);
        open_model(m, movie(aac_trak(1000, 8), cat({three, box("indx", indx)})));
        CHECK(m.ud.index_map.empty());
    }
}

TEST_CASE("the sample cursor, offsets and time_to_sample") {
    atomkit::track_record t;
    t.kind = atomkit::kind_mp4a;
    t.time_scale = 1000;
    // The run of 0 samples has to be stepped over: sample 3 takes its 20 from the third run and
    // decodes at 3 x 10 = 30.
    t.time_to_sample = {{3, 10}, {0, 99}, {4, 20}};
    t.sample_count = 7;
    t.sample_sizes = {5, 6, 7, 8, 9, 10, 11};
    t.sample_to_chunk = {{1, 2, 1}, {3, 3, 1}};  // chunks 1, 2: 2 samples; from 3: 3 samples
    // Samples 0 and 1 lie in chunk 1, 2 and 3 in chunk 2, 4 to 6 in chunk 3. An offset is the
    // chunk's start plus the sizes before it in the chunk: sample 6 is at 3000 + 9 + 10 = 3019.
    t.chunk_offsets = {1000, 2000, 3000};
    // The second run covers 10 samples although only 5 are left; a run longer than the track is
    // accepted.
    t.composition_offsets = {{2, 50}, {10, 60}};
    const struct {
        uint32_t sample;
        uint64_t offset, decode_time;
        uint32_t size, duration, composition_offset;
    } expected[] = {{0, 1000, 0, 5, 10, 50},     {1, 1005, 10, 6, 10, 50},   {2, 2000, 20, 7, 10, 60},
                    {3, 2007, 30, 8, 20, 60},    {4, 3000, 50, 9, 20, 60},   {5, 3009, 70, 10, 20, 60},
                    {6, 3019, 90, 11, 20, 60}};
    // walk moves on one sample at a time, while direct is placed by a fresh seek for each row.
    // Both must give the same answers, also where a run or a chunk ends.
    atomkit::sample_cursor walk;
    atomkit::cursor_seek(walk, t, 0);
    for (const auto& e : expected) {
        CAPTURE(e.sample);
        atomkit::sample_cursor direct;
        atomkit::cursor_seek(direct, t, e.sample);
        for (const atomkit::sample_cursor* c : {&walk, &direct}) {
            const atomkit::sample_info i = atomkit::cursor_info(*c, t);
            CHECK(i.file_offset == e.offset);
            CHECK(i.size == e.size);
            CHECK(i.duration == e.duration);
            CHECK(i.composition_offset == e.composition_offset);
            CHECK(i.composition_time == e.decode_time + e.composition_offset);
        }
        CHECK(atomkit::cursor_next(walk, t) == (e.sample < 6));
    }
    uint64_t rem = 0;
    // Sample 2 covers times 20 to 29, so 25 lies 5 into it; sample 5 starts at 70. The durations
    // add up to 3 x 10 + 4 x 20 = 110, which makes 110 the first time past the end and an error.
    CHECK(atomkit::time_to_sample(t, 25, rem) == 2);
    CHECK(rem == 5);
    CHECK(atomkit::time_to_sample(t, 75, rem) == 5);
    CHECK(rem == 5);
    CHECK(atomkit_error([&] { atomkit::time_to_sample(t, 110, rem); }) == "array access out of range");
    // The end index is not included: samples 1, 2 and 3 give 6 + 7 + 8 = 21.
    CHECK(atomkit::samples_size(t, 1, 4) == 21);
    CHECK(atomkit_error([&] { atomkit::sample_size(t, 7); }) == "array access out of range");

    SUBCASE("no chunk offsets: every chunk starts at 8; an offset past the table is the last one") {
        t.chunk_offsets.clear();
        atomkit::sample_cursor c;
        // Sample 3 is the second one in chunk 2, so it lies one sample size, 7, after the chunk's
        // start.
        atomkit::cursor_seek(c, t, 3);
        CHECK(atomkit::cursor_info(c, t).file_offset == 8 + 7);
        CHECK(atomkit::chunk_offset(t, 9) == 8);
        t.chunk_offsets = {100, 200};
        CHECK(atomkit::chunk_offset(t, 9) == 200);
    }
    SUBCASE("priming and the summary") {
        // Priming is the first composition offset, 50, held to at most the media duration, so a
        // duration of 40 gives 40. The same table gives 0 for an ALAC track.
        t.media_duration = 110;
        CHECK(atomkit::priming(t) == 50);
        t.media_duration = 40;
        CHECK(atomkit::priming(t) == 40);
        t.kind = atomkit::kind_alac;
        CHECK(atomkit::priming(t) == 0);
        t.media_duration = 1000;
        CHECK(atomkit::summary(t).bitrate == 56 * 8);  // 56 bytes over one second
    }
}

TEST_CASE("a single edit states an AAC track's priming and length where nothing else does") {
    // 100 frames of 1024 at 44100 Hz (102,400 samples) in a movie of 1000 ticks a second.
    const auto edited = [](const bytes& edits, const bytes& extra_stbl) {
        return trak_with(1, edits, mdhd(44100, 102400),
                         cat({stsd(audio_entry("mp4a", 2, 16, 44100, esds(64, {0x12, 0x10}))), stts({{100, 1024}}),
                              stsc({{1, 100, 1}}), stsz(10, {}, 100), stco({8}), extra_stbl}));
    };
    struct row {
        const char* name;
        bytes edits, extra_stbl;
        uint64_t start, end;  // in samples
    };
    // An edit's length is in movie ticks of 1 ms, or 44.1 samples: 1000 gives 44100, so the end is
    // 1024 + 44100. For 2299 the sum is 1024 + 101385.9, just past the media, and is cut to
    // 102400. An edit that cannot be used leaves start 0 and the full media length, the same as no
    // edit list.
    const row rows[] = {
        {"ffmpeg's: the priming, then to the media's end (within a movie tick)", edts({{2299, 1024}}), {}, 1024, 102400},
        {"a shorter edit ends the track early", edts({{1000, 1024}}), {}, 1024, 1024 + 44100},
        {"an edit past the media's end stops there", edts({{9000, 1024}}), {}, 1024, 102400},
        {"media time 0: no priming, the edit's length", edts({{2000, 0}}), {}, 0, 88200},
        {"a composition offset states the priming first", edts({{2299, 1024}}), ctts({{100, 2112}}), 2112, 102400},
        {"an empty edit then the audio: not a single edit", edts({{100, -1}, {2299, 1024}}), {}, 0, 102400},
        {"an empty edit alone", edts({{2299, -1}}), {}, 0, 102400},
        {"a duration of 0 (written before the length was known)", edts({{0, 1024}}), {}, 0, 102400},
        {"media time past the media", edts({{2299, 200000}}), {}, 0, 102400},
        {"no edit list", {}, {}, 0, 102400},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        atomkit::movie_file m;
        open_model(m, cat({movie(edited(r.edits, r.extra_stbl)), box("mdat", filler(8))}));
        CHECK(m.chapters[0].start == int64_t(atomkit::to_ticks(r.start, 44100)));
        CHECK(m.end_ticks == atomkit::to_ticks(r.end, 44100));
    }
    SUBCASE("iTunSMPB comes before the edit") {
        atomkit::movie_file m;
        // 0x840 is 2112 and 0x18C00 is 101376. Their sum, 103488, is past the track's 102400
        // samples, and the end still follows the tag: it is not held to the media's length as an
        // edit is.
        const bytes items = freeform("iTunSMPB", " 00000000 00000840 000001CA 0000000000018C00");
        open_model(m, cat({movie(edited(edts({{2299, 1024}}), {}), meta_ilst(items)), box("mdat", filler(8))}));
        CHECK(m.chapters[0].start == int64_t(atomkit::to_ticks(0x840, 44100)));
        CHECK(m.end_ticks == atomkit::to_ticks(0x840 + 0x18C00, 44100));
    }
}

namespace {

// An AAC track 1 whose movie box holds `frames` samples of 10 bytes in one chunk at `offset`.
bytes fragmented_trak(uint32_t frames, uint32_t offset) {
    const bytes entry = stsd(audio_entry("mp4a", 2, 16, 44100, esds(64, {0x12, 0x10})));
    // An empty track keeps its tables, with no entries in them, and has a media duration of 0.
    if (frames == 0) return trak_with(1, {}, mdhd(44100, 0), cat({entry, stts({}), stsc({}), stsz(0, {}), stco({})}));
    return trak_with(1, {}, mdhd(44100, uint64_t(frames) * 1024),
                     cat({entry, stts({{frames, 1024}}), stsc({{1, frames, 1}}), stsz(10, {}, frames), stco({offset})}));
}

struct sample_place {
    uint64_t offset;
    uint32_t size;
};

std::vector<sample_place> samples_of(const atomkit::track_record& t) {
    std::vector<sample_place> out;
    if (t.sample_count == 0) return out;
    atomkit::sample_cursor c;
    atomkit::cursor_seek(c, t, 0);
    // The sample is read before the step because cursor_next returns false when the cursor is
    // already on the last one.
    do {
        const atomkit::sample_info i = atomkit::cursor_info(c, t);
        out.push_back({i.file_offset, i.size});
    } while (atomkit::cursor_next(c, t));
    return out;
}

}  // namespace

TEST_CASE("movie fragments add their samples, offsets and length to the track") {
    // ffmpeg's layout: two frames in the movie box, then a fragment whose base is stated and whose run lists
    // its durations and sizes.
    SUBCASE("a stated base, the run's own durations and sizes") {
        // This head is built only to be measured. Offsets have a fixed width, so the real one,
        // with first_data in place of 0, is just as long. The 8 below are the header of mdat1.
        const bytes head = cat({ftyp(), movie(cat({fragmented_trak(2, 0), mvex({{1, 1024, 10}})}), {}, 46)});
        const uint32_t first_data = uint32_t(head.size() + 8);
        // 0x39 announces the four tfhd fields written here: base offset, default duration, default
        // size and default flags. 0x301 gives the run a data offset and then a duration and a size
        // for each sample, so 1024, 12 is the first pair.
        const auto moof = [&](uint64_t base, int32_t offset) {
            bytes fields;
            put64(fields, base), put32(fields, 1024), put32(fields, 10), put32(fields, 0);
            return box("moof", cat({box("mfhd", filler(8, 0)),
                                    traf(1, 0x39, fields, trun(0x301, 3, offset, {1024, 12, 1024, 13, 500, 14}))}));
        };
        const bytes mdat1 = box("mdat", filler(20));
        const uint64_t moof_at = head.size() + mdat1.size();
        // The data offset counts from the base, the start of moof, so it is the length of moof
        // plus the 8 header bytes of the mdat after it.
        const int32_t offset = int32_t(moof(0, 0).size() + 8);
        const bytes file = cat({ftyp(), movie(cat({fragmented_trak(2, first_data), mvex({{1, 1024, 10}})}), {}, 46),
                                mdat1, moof(moof_at, offset), box("mdat", filler(39))});
        atomkit::movie_file m;
        open_model(m, file);
        const atomkit::track_record& t = *m.tracks[0];
        const uint64_t run = moof_at + uint64_t(offset);
        const std::vector<sample_place> got = samples_of(t);
        REQUIRE(got.size() == 5);
        // The first two samples come from the movie box. The run's own sizes 12, 13 and 14
        // override the default of 10, which puts its samples at 0, 12 and 12 + 13 = 25.
        const sample_place want[] = {{first_data, 10}, {first_data + 10, 10}, {run, 12}, {run + 12, 13}, {run + 25, 14}};
        for (size_t i = 0; i < 5; ++i) {
            CAPTURE(i);
            CHECK(got[i].offset == want[i].offset);
            CHECK(got[i].size == want[i].size);
        }
        CHECK(t.media_duration == 4 * 1024 + 500);
        CHECK(m.end_ticks == atomkit::to_ticks(4 * 1024 + 500, 44100));
        uint64_t rem = 0;
        CHECK(atomkit::time_to_sample(t, 4 * 1024 + 10, rem) == 4);  // a time inside the fragment
        CHECK(rem == 10);

        atomkit::movie_file writing;
        open_model(writing, file, 0x5B);
        CHECK(writing.tracks[0]->sample_count == 2);  // tag writing reads no fragment
    }
    // An empty movie box (mvhd duration 0); the base is the fragment (or the end of the track fragment
    // before), the defaults come from "trex", and a run without an offset follows the one before it.
    SUBCASE("an empty movie box, bases implied, defaults from trex") {
        const bytes head = cat({ftyp(), movie(cat({fragmented_trak(0, 0), mvex({{1, 1024, 20}})}), {}, 0)});
        // Track 2's fragment cannot just be dropped: track 1 states no base, so its data starts
        // where track 2's 7 bytes end. Its first run takes size 20 from "trex" and starts at 7,
        // the second starts at 27 with its own size 30. Together they fill the 57 bytes of mdat.
        const auto moof = [](int32_t offset) {
            bytes seven;
            put32(seven, 7);
            return box("moof", cat({box("mfhd", filler(8, 0)),
                                    traf(2, 0x20010, seven, trun(0x1, 1, offset)),  // a track not read: 7 bytes
                                    traf(1, 0, {}, cat({trun(0, 1, 0), trun(0x200, 1, 0, {30})}))}));
        };
        const int32_t offset = int32_t(moof(0).size() + 8);
        const bytes file = cat({head, moof(offset), box("mdat", filler(57))});
        atomkit::movie_file m;
        open_model(m, file);
        const uint64_t data = head.size() + uint64_t(offset);
        const std::vector<sample_place> got = samples_of(*m.tracks[0]);
        REQUIRE(got.size() == 2);
        CHECK(got[0].offset == data + 7);
        CHECK(got[0].size == 20);
        CHECK(got[1].offset == data + 27);
        CHECK(got[1].size == 30);
        CHECK(m.end_ticks == atomkit::to_ticks(2048, 44100));
        CHECK(m.movie_duration == 46);  // 2048 samples in the movie's milliseconds
    }
    // A damaged fragment: the samples before it stand, and no fragment after it is read.
    SUBCASE("damaged fragments") {
        struct row {
            const char* name;
            bytes traf;
        };
        bytes fields;
        put32(fields, 10);
        // A damaged fragment adds nothing, not even its good part: where a run lists 10 and then
        // 0, the first sample is not taken either.
        const row rows[] = {
            {"more samples of the default size than the file has bytes",
             traf(1, 0x20010, fields, trun(0x1, 1000000, 8))},
            {"samples of no size", traf(1, 0x20010, bytes(4, 0), trun(0x1, 2, 8))},
            {"more listed sizes than the run holds", traf(1, 0x20000, {}, trun(0x201, 5, 8, {10, 10}))},
            {"a listed size of 0", traf(1, 0x20000, {}, trun(0x201, 2, 8, {10, 0}))},
            {"a run starting past the file's end", traf(1, 0x20010, fields, trun(0x1, 1, 0x7FFFFFFF))},
            {"no tfhd", box("traf", trun(0x1, 1, 8))},
        };
        for (const row& r : rows) {
            CAPTURE(r.name);
            const bytes head = cat({ftyp(), movie(cat({fragmented_trak(2, 0), mvex({{1, 1024, 10}})}), {}, 46)});
            const auto fragment = [&](int32_t offset) { return box("moof", traf(1, 0x20010, fields, trun(0x1, 1, offset))); };
            const bytes good = fragment(int32_t(fragment(0).size() + 8));  // alone, it adds a sample
            // The damaged fragment stands before the good one, so a count of 2 shows both that it
            // added nothing and that reading stopped there. The open itself does not fail.
            const bytes file = cat({head, box("mdat", filler(20)), box("moof", r.traf), box("mdat", filler(40)), good,
                                    box("mdat", filler(10))});
            atomkit::movie_file m;
            open_model(m, file);
            CHECK(m.tracks[0]->sample_count == 2);
            CHECK(m.end_ticks == atomkit::to_ticks(2048, 44100));
            // Without the damaged fragment in front, the same good one adds its sample, so the 2
            // above is due to the damage alone.
            atomkit::movie_file control;
            open_model(control, cat({head, box("mdat", filler(20)), good, box("mdat", filler(10))}));
            CHECK(control.tracks[0]->sample_count == 3);
        }
    }
}
