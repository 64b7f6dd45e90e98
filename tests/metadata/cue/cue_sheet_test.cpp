// Cue sheets: reading (fields, index times, every error with its line number) and writing (common fields,
// performers, value cleaning, index lines), and the round trip between them.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "metadata/cue/cue_lines.h"
#include "metadata/cue/cue_sheet.h"
#include "tests/metadata/info_text.h"

using namespace cue_parser;
using metadata_test::info_text;
using metadata_test::meta_text;

namespace {

// The vector holds counted references to the list's own entries, not copies of the tracks. A test
// that changes a track through it therefore changes what write_text(list) produces later.
std::vector<kpl::rc_ptr<cue_track>> tracks_of(const cue_track_list& list) {
    std::vector<kpl::rc_ptr<cue_track>> out;
    for (kpl::rc_ptr<cue_track> t = list.first(); t; kpl::rc_iterator_next(t)) out.push_back(t);
    return out;
}

// The error text of parsing `text`, or "(no error)".
std::string parse_error(const char* text) {
    // The list is local, so tracks read before the error are dropped with it; a test that wants to
    // look at them has to call cue_parse itself. An exception of another type passes through and
    // fails the calling test case.
    cue_track_list list;
    try {
        cue_parse(text, list);
    } catch (const exception_bad_cuesheet& e) {
        return e.what();
    }
    return "(no error)";
}

std::string write_text(const cue_track_list& list) {
    kpl::utf8_string_pow2 out;
    cue_write(out, list);
    return out.c_str();
}

// A track for the writer: number, file, index 00 and 01 in seconds, meta fields as "name=v1,v2;...".
kpl::rc_ptr<cue_track> add_track(cue_track_list& list, uint32_t number, const char* file, double index0, double index1,
                                 const std::string& meta) {
    // The entry joins the list first and is filled afterwards through the shared pointer. Slots
    // from index 02 on are left alone, so a test that needs them sets them through tracks_of. With
    // equal values for index 00 and 01 the writer puts out no INDEX 00 line.
    kpl::rc_ptr<cue_track> t = list.append();
    t->number = number;
    t->file_name = file;
    t->index_times[0] = index0;
    t->index_times[1] = index1;
    if (!meta.empty()) metadata_test::add_meta_text(t->info, meta);
    return t;
}

}  // namespace

// One large sheet covers what a track inherits from the lines above the first TRACK, what it may
// override, and how index times turn into info fields. Each of the three tracks stands for a
// different mix of these.
TEST_CASE("cue sheets: a sheet becomes one entry per track with its fields and index times") {
    const char* sheet =
        "REM GENRE Rock\n"
        "REM DATE 1999\n"
        "REM COMMENT \"Made by hand\" ignored after the quote\n"
        "REM COMPOSER Someone\n"
        "PERFORMER \"Band\"\n"
        "TITLE \"Album\"\n"
        "CDTEXTFILE \"disc.cdt\"\n"
        "FILE \"disc one.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n"
        "    TITLE \"One\"\n"
        "    FLAGS\n"
        "    REM\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    TITLE \"Two\"\n"
        "    REM DATE 2001\n"
        "    FLAGS DCP PRE\n"
        "    INDEX 00 03:00:00\n"
        "    INDEX 01 03:02:00\n"
        "    INDEX 02 03:30:00\n"
        "FILE next.flac FLAC\n"
        "  TRACK 03 AUDIO\n"
        "    TITLE Three  \n"
        "    PERFORMER \"band\"\n"
        "    PREGAP 00:01:00\n"
        "    INDEX 01 05:00:00\n";
    cue_track_list list;
    cue_parse(sheet, list);
    auto t = tracks_of(list);
    REQUIRE(t.size() == 3);

    CHECK(t[0]->number == 1);
    CHECK(std::string(t[0]->file_name.c_str()) == "disc one.wav");
    CHECK(t[0]->flags.is_empty());
    // Sheet fields come first in the order of their lines, then the track's own, then the two
    // numbers. CDTEXTFILE is accepted without leaving a field, and REM COMPOSER makes none either.
    // The bare FLAGS and REM lines of this track are no errors.
    CHECK(meta_text(t[0]->info) ==
          "GENRE=Rock;DATE=1999;COMMENT=Made by hand;artist=Band;album=Album;title=One;tracknumber=1;totaltracks=3");
    // With INDEX 01 at zero and no pregap there is nothing to state, so not even a zero offset is
    // written.
    CHECK(info_text(t[0]->info) == "");
    CHECK(t[0]->index_times[0] == 0.0);
    CHECK(t[0]->index_times[1] == 0.0);

    // A track's own value wins over the sheet's and moves to the end.
    CHECK(meta_text(t[1]->info) ==
          "GENRE=Rock;COMMENT=Made by hand;artist=Band;album=Album;title=Two;DATE=2001;tracknumber=2;totaltracks=3");
    // Three different reckonings: the offset is INDEX 01 in the file (182 s), the pregap is 182 -
    // 180 = 2 s, and index 02 is 210 - 182 = 28 s after INDEX 01. The raw index_times below stay
    // positions in the file.
    CHECK(info_text(t[1]->info) == "referenced_offset=03:02:00;pregap=00:02:00;index 02=00:28:00");
    CHECK(std::string(t[1]->flags.c_str()) == "DCP PRE");
    CHECK(t[1]->index_times[0] == 180.0);
    CHECK(t[1]->index_times[1] == 182.0);
    CHECK(t[1]->index_times[2] == 210.0);
    CHECK(t[1]->index_times[3] == 0.0);

    // Unquoted TITLE keeps its trailing blanks; a PERFORMER equal but for case is no different performer.
    CHECK(std::string(t[2]->file_name.c_str()) == "next.flac");
    // The track's "band" has replaced the sheet's "Band" and so stands after the title. As no
    // track has a truly different performer, no album artist appears.
    CHECK(meta_text(t[2]->info) ==
          "GENRE=Rock;DATE=1999;COMMENT=Made by hand;album=Album;title=Three  ;artist=band;tracknumber=3;totaltracks=3");
    CHECK(info_text(t[2]->info) == "referenced_offset=05:00:00;pregap=00:01:00");
    // PREGAP gives a length, not a position. It is kept as an index 00 that lies this much before
    // INDEX 01: 300 - 1 = 299 s.
    CHECK(t[2]->index_times[0] == 299.0);
    CHECK(t[2]->index_times[1] == 300.0);
    CHECK_FALSE(t[2]->info.get_replaygain().has_track_gain());
}

TEST_CASE("cue sheets: commands ignore letter case, line breaks of every kind") {
    // The third sheet breaks lines with lone carriage returns and has no break after its last
    // line, which must still be read. In the fourth the literal is split after the mark because a
    // hex escape takes in every hex digit that follows, and the F of FILE is one.
    const char* sheets[] = {
        "file \"a.wav\" wave\ntrack 01 audio\ntitle \"T\"\nindex 01 00:00:00\n",
        "File \"a.wav\" Wave\r\nTrack 1 Audio\r\nTitle \"T\"\r\nIndex 1 0:0:0\r\n",
        "\t  FILE \"a.wav\" WAVE\r\r\n\n  TRACK 01 AUDIO\rTITLE T\rINDEX 01 00:00:00",
        // A UTF-8 byte-order mark before the first line, as editors save sheets.
        "\xEF\xBB\xBF" "FILE \"a.wav\" WAVE\r\nTRACK 01 AUDIO\r\nTITLE \"T\"\r\nINDEX 01 00:00:00\r\n",
    };
    for (const char* sheet : sheets) {
        CAPTURE(sheet);
        cue_track_list list;
        cue_parse(sheet, list);
        auto t = tracks_of(list);
        REQUIRE(t.size() == 1);
        CHECK(meta_text(t[0]->info) == "title=T;tracknumber=1;totaltracks=1");
    }
}

TEST_CASE("cue sheets: TITLE, PERFORMER and SONGWRITER forms") {
    // The forms differ in strictness. TITLE refuses text after the closing quote, while REM drops
    // it. ISRC takes the rest of the line as it stands, quotes and trailing blank included. An
    // empty TITLE leaves an empty field but an empty REM DATE leaves none, and an open quote is no
    // error under a REM key that isn't known.
    struct row {
        const char* line;
        const char* meta;  // null: the line is an error
    } rows[] = {
        {"TITLE Plain words  ", "title=Plain words  "},
        {"TITLE \"Quoted\"   ", "title=Quoted"},
        {"TITLE \"\"", "title="},
        {"TITLE \"a\" b", nullptr},
        {"TITLE \"open", nullptr},
        {"TITLE", nullptr},
        {"SONGWRITER \"S\"", "songwriter=S"},
        {"ISRC  GBAAA9900001 ", "isrc=GBAAA9900001 "},
        {"ISRC \"x\"", "isrc=\"x\""},
        {"REM DATE \"2001-02\" rest", "DATE=2001-02"},
        {"REM date 1999 or so", "date=1999 or so"},
        {"REM DATE \"\"", ""},
        {"REM DATE", ""},
        {"REM UNKNOWN \"open", ""},
    };
    for (const row& r : rows) {
        CAPTURE(r.line);
        // The tested line sits between TRACK and INDEX, so it belongs to the track. The lines
        // around it are valid, which leaves the row's line as the sole cause of an error.
        std::string sheet = std::string("FILE a.wav WAVE\nTRACK 01 AUDIO\n") + r.line + "\nINDEX 01 00:00:00\n";
        cue_track_list list;
        if (!r.meta) {
            CHECK_THROWS_AS(cue_parse(sheet.c_str(), list), exception_bad_cuesheet);
            continue;
        }
        cue_parse(sheet.c_str(), list);
        auto t = tracks_of(list);
        REQUIRE(t.size() == 1);
        std::string expected = r.meta;
        // The separator is needed only after a field: a row with no field expects just the two
        // numbers, but "title=" still counts as one.
        expected += expected.empty() ? "" : ";";
        expected += "tracknumber=1;totaltracks=1";
        // REM keys keep the letter case they were written in.
        CHECK(meta_text(t[0]->info) == expected);
    }
}

TEST_CASE("cue sheets: every error has its text and line number") {
    // Several rows hold a lone INDEX or PREGAP line without FILE or TRACK: the syntax of a line is
    // judged before its place in the sheet. "INDEX 01 00:00:00:00" has only digits and colons, so
    // it passes as a word and fails later as a time, with a different text. Data tracks keep the
    // rules too: they need an INDEX 01 and an unused number.
    struct row {
        const char* sheet;
        const char* error;
    } rows[] = {
        {"TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "declaring a track with no file set (line 1)"},
        {"FILE a.wav WAVE\n\nTRACK 01 MODE1/2352\n", "only tracks of type AUDIO supported (line 3)"},
        // A data track only ends the audio track before it; a type no CD has is refused anywhere.
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 02 MODE3/1234\nINDEX 01 10\n",
         "only tracks of type AUDIO supported (line 4)"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 02 MODE1/2352\nTRACK 03 AUDIO\nINDEX 01 10\n",
         "INDEX 01 not set (line 5)"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 01 MODE1/2352\nINDEX 01 10\n",
         "invalid track number (line 4)"},
        {"FILE a.wav BINARY\n", "expected WAVE, MP3 or AIFF, got : \"BINARY\" (line 1)"},
        {"FILE \"a.wav WAVE\n", "invalid FILE syntax (line 1)"},
        {"FILE \"\" WAVE\n", "invalid FILE syntax (line 1)"},
        {"FILE a.wav\n", "invalid FILE syntax (line 1)"},
        {"FILE a.wav WAVE extra\n", "invalid FILE syntax (line 1)"},
        {"FILE a.wav WAVE\nTRACK 00 AUDIO\n", "invalid track number (line 2)"},
        {"FILE a.wav WAVE\nTRACK 100 AUDIO\n", "invalid track number (line 2)"},
        {"FILE a.wav WAVE\nTRACK\n", "invalid track number (line 2)"},
        {"FILE a.wav WAVE\nTRACK 1x AUDIO\n", "invalid TRACK syntax (line 2)"},
        {"FILE a.wav WAVE\nTRACK 01\n", "invalid TRACK syntax (line 2)"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO x\n", "invalid TRACK syntax (line 2)"},
        {"INDEX 100 00:00:00\n", "invalid INDEX syntax (line 1)"},
        {"INDEX 01\n", "invalid INDEX syntax (line 1)"},
        {"INDEX 01 00:0a:00\n", "invalid INDEX syntax (line 1)"},
        {"INDEX x1 00:00:00\n", "invalid INDEX syntax (line 1)"},
        {"INDEX 01 00:00:00 x\n", "invalid INDEX syntax (line 1)"},
        {"INDEX 01 00:00:00:00\n", "invalid INDEX time syntax (line 1)"},
        {"PREGAP 1:2:3:4\n", "invalid INDEX time syntax (line 1)"},
        {"PREGAP\n", "invalid PREGAP syntax (line 1)"},
        {"PREGAP 00:02:00 x\n", "invalid PREGAP syntax (line 1)"},
        {"PREGAP -1\n", "invalid PREGAP syntax (line 1)"},
        {"TITLE\n", "invalid TITLE syntax (line 1)"},
        {"PERFORMER \"a\" b\n", "invalid PERFORMER syntax (line 1)"},
        {"SONGWRITER \"a\n", "invalid SONGWRITER syntax (line 1)"},
        {"ISRC\n", "invalid ISRC syntax (line 1)"},
        {"CATALOG   \n", "invalid CATALOG syntax (line 1)"},
        {"POSTGAP 00:02:00\n", "POSTGAP is not supported (line 1)"},
        {"FILE a.wav WAVE\nARRANGER x\n", "unknown cuesheet item (line 2)"},
        {"REM DATE \"1999\nFILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "invalid REM syntax (line 1)"},
        // Only line feeds count; CR LF is one line break.
        {"FILE a.wav WAVE\r\n\r\n\rBOGUS\n", "unknown cuesheet item (line 3)"},
        {"\r\r\rBOGUS", "unknown cuesheet item (line 1)"},
        // Finishing a track: at the next TRACK with its line, after the last line without one.
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nTITLE x\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", "INDEX 01 not set (line 4)"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", "INDEX 01 not set"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nINDEX 02 00:05:00\n", "invalid index list"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:05:00\nTRACK 02 AUDIO\n",
         "invalid index list (line 5)"},
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nINDEX 02 10\nINDEX 03 20\nINDEX 04 15\n", "invalid index list"},
        // A track number used twice would merge two tracks into one subsong.
        {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 01:00:00\n",
         "invalid track number (line 4)"},
        {"FILE a.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 0\nTRACK 01 AUDIO\nINDEX 01 1\nTRACK 02 AUDIO\nINDEX 01 2\n",
         "invalid track number (line 6)"},
        // Times too large for the frame counter are refused rather than wrapped.
        {"INDEX 01 954437:10:46\n", "invalid INDEX time syntax (line 1)"},
        {"INDEX 01 4294967296\n", "invalid INDEX time syntax (line 1)"},
        {"PREGAP 99999999999999999999999:00:00\n", "invalid INDEX time syntax (line 1)"},
    };
    for (const row& r : rows) {
        CAPTURE(r.sheet);
        // The prefix is the same for each error, so the rows leave it out. A sheet that is wrongly
        // accepted gives "(no error)", which matches no row.
        CHECK(parse_error(r.sheet) == std::string("Error parsing cuesheet: ") + r.error);
    }

    // The error is a data error; the tracks read before it stay in the list.
    cue_track_list list;
    // Catching by ketrel_io::exception_io_data checks that callers who handle only general data
    // errors also get this one. FAIL leaves the test with doctest's own exception, which this
    // handler doesn't take.
    try {
        cue_parse("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 02 AUDIO\nTITLE x\n", list);
        FAIL("no error");
    } catch (const ketrel_io::exception_io_data& e) {
        CHECK(std::string(e.what()) == "Error parsing cuesheet: INDEX 01 not set");
    }
    // Track 01 was complete when TRACK 02 began and had been added by then; track 02 has no INDEX
    // 01 and never gets in. A caller that wants all or nothing has to drop the list after a
    // failure.
    CHECK(list.count() == 1);
}

TEST_CASE("cue sheets: times as text and from text") {
    // Seconds are rounded to the nearest of 75 frames: 0.006 s is 0.45 frames and gives 0, 0.007 s
    // is 0.525 and gives 1. The carry goes all the way up, so 59.9999 s becomes 01:00:00 and not
    // 00:59:75. Minutes grow past two digits as needed, and a negative time is written as zero.
    struct text_row {
        double seconds;
        const char* text;
    } texts[] = {
        {0, "00:00:00"},      {182.04, "03:02:03"},    {5999.99, "99:59:74"}, {6000, "100:00:00"},
        {6010.5, "100:10:38"}, {-2, "00:00:00"},       {0.006, "00:00:00"},   {0.007, "00:00:01"},
        {59.9999, "01:00:00"}, {60000, "1000:00:00"},
    };
    for (const text_row& r : texts) {
        CAPTURE(r.seconds);
        CHECK(std::string(cue_time_text(r.seconds).c_str()) == r.text);
    }

    // The last part is always frames, so "5" is five frames and "2:74" is 2 * 75 + 74 = 224. Empty
    // parts count as zero. The result must fit 32 bits: 954437:10:45 is 4294966500 + 750 + 45 =
    // 4294967295, the largest value, and one frame more is an error.
    struct parse_row {
        const char* text;
        int64_t frames;  // -1: error
    } parses[] = {
        {"", 0},           {"5", 5},           {"2:74", 224},     {"01:02:03", 4653},  {"1:2:3", 4653},
        // Frames after a colon stay below 75 and seconds between colons below 60; the leading part is free.
        {"2:75", -1},      {"2:80", -1},       {"00:00:75", -1},  {"00:60:00", -1},    {"00:59:74", 4499},
        {"120:00", 9000},  {"80", 80},
        {"::", 0},         {"100:00:00", 450000}, {"954437:10:45", 4294967295LL}, {"1:2:3:4", -1}, {"1a", -1},
        {"954437:10:46", -1}, {"4294967296", -1}, {"0:57266231:0", -1}, {" 1", -1},
    };
    for (const parse_row& r : parses) {
        CAPTURE(r.text);
        // The function takes the length separately, as it is given words from the middle of a
        // line.
        uint32_t n = static_cast<uint32_t>(std::string(r.text).size());
        if (r.frames < 0) {
            // At this level the text has neither prefix nor line number, and the type is
            // exception_cue; cue_parse reports the same failure with both added.
            CHECK_THROWS_WITH_AS(cue_parse_time(r.text, n), "invalid INDEX time syntax", exception_cue);
        } else {
            CHECK(cue_parse_time(r.text, n) == static_cast<uint32_t>(r.frames));
        }
    }
}

TEST_CASE("cue sheets: a performer that differs from the sheet's makes album artists") {
    const char* differing =
        "PERFORMER \"Various\"\nTITLE \"Mix\"\nFILE mix.wav WAVE\n"
        "TRACK 01 AUDIO\n  PERFORMER \"A\"\n  INDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\n  INDEX 01 01:00:00\n"
        "TRACK 03 AUDIO\n  PERFORMER \"various\"\n  INDEX 01 02:00:00\n";
    cue_track_list list;
    cue_parse(differing, list);
    auto t = tracks_of(list);
    REQUIRE(t.size() == 3);
    // One differing track is enough to decide for the whole sheet: all three get the album artist,
    // including track 2, which only inherits its performer, and track 3, whose own differs just in
    // case.
    CHECK(meta_text(t[0]->info) == "album artist=Various;artist=A;album=Mix;tracknumber=1;totaltracks=3");
    CHECK(meta_text(t[1]->info) == "album artist=Various;artist=Various;album=Mix;tracknumber=2;totaltracks=3");
    CHECK(meta_text(t[2]->info) == "album artist=Various;artist=various;album=Mix;tracknumber=3;totaltracks=3");

    // Without a sheet performer, track performers are just artists.
    cue_track_list plain;
    // A bare number is a count of frames, so "INDEX 01 75" is one second, as the last check here
    // confirms.
    cue_parse("FILE a.wav WAVE\nTRACK 01 AUDIO\nPERFORMER A\nINDEX 01 0\nTRACK 02 AUDIO\nPERFORMER B\nINDEX 01 75\n",
              plain);
    auto p = tracks_of(plain);
    REQUIRE(p.size() == 2);
    CHECK(meta_text(p[0]->info) == "artist=A;tracknumber=1;totaltracks=2");
    CHECK(meta_text(p[1]->info) == "artist=B;tracknumber=2;totaltracks=2");
    CHECK(p[1]->index_times[1] == 1.0);
}

TEST_CASE("cue sheets: a byte-order mark counts only at the very start") {
    cue_track_list list;
    // Away from the start the three bytes are ordinary text and become part of the command word,
    // which is then unknown. The same holds for a second mark right after the first. The last
    // check shows that a mark which is skipped doesn't shift the line count.
    CHECK_THROWS_WITH(cue_parse("\n\xEF\xBB\xBF" "FILE a.wav WAVE\n", list),
                      "Error parsing cuesheet: unknown cuesheet item (line 2)");
    CHECK_THROWS_WITH(cue_parse("\xEF\xBB\xBF\xEF\xBB\xBF" "FILE a.wav WAVE\n", list),
                      "Error parsing cuesheet: unknown cuesheet item (line 1)");
    CHECK_THROWS_WITH(cue_parse("\xEF\xBB\xBF" "BOGUS\n", list), "Error parsing cuesheet: unknown cuesheet item (line 1)");
}

TEST_CASE("cue sheets: ReplayGain values no player may apply are left out") {
    cue_track_list list;
    // The values cover a finite number far out of range, a peak too large for the number type, nan
    // and both infinities. A bad value doesn't fail the sheet.
    cue_parse("REM REPLAYGAIN_ALBUM_GAIN 99999999999999999999 dB\nREM REPLAYGAIN_ALBUM_PEAK 1e999\nFILE a.wav WAVE\n"
              "TRACK 01 AUDIO\nREM REPLAYGAIN_TRACK_GAIN nan dB\nREM REPLAYGAIN_TRACK_PEAK 0.5\nINDEX 01 0\n"
              "TRACK 02 AUDIO\nREM REPLAYGAIN_TRACK_GAIN -inf dB\nREM REPLAYGAIN_TRACK_PEAK inf\nINDEX 01 75\n",
              list);
    auto t = tracks_of(list);
    REQUIRE(t.size() == 2);
    for (const auto& track : t) {
        replaygain_values rg = track->info.get_replaygain();
        CHECK_FALSE(rg.has_album_gain());
        CHECK_FALSE(rg.has_album_peak());
        CHECK_FALSE(rg.has_track_gain());
    }
    // Each value is judged alone: track 1 loses its gain but keeps its peak.
    CHECK(t[0]->info.get_replaygain().track_peak == 0.5f);
    CHECK_FALSE(t[1]->info.get_replaygain().has_track_peak());
}

TEST_CASE("cue sheets: ReplayGain lines fill the ReplayGain values") {
    cue_track_list list;
    cue_parse(
        "REM REPLAYGAIN_ALBUM_GAIN -6.00 dB\nREM REPLAYGAIN_ALBUM_PEAK 0.950000\nFILE a.wav WAVE\n"
        "TRACK 01 AUDIO\nREM replaygain_track_gain \"-3.50 dB\"\nREM REPLAYGAIN_TRACK_PEAK 0.5\nINDEX 01 0\n"
        "TRACK 02 AUDIO\nINDEX 01 75\n",
        list);
    auto t = tracks_of(list);
    REQUIRE(t.size() == 2);
    // The key is matched without regard to case and the value may be quoted, as in this track's
    // gain.
    replaygain_values a = t[0]->info.get_replaygain();
    CHECK(a.album_gain == -6.0f);
    CHECK(a.album_peak == 0.95f);
    CHECK(a.track_gain == -3.5f);
    CHECK(a.track_peak == 0.5f);
    replaygain_values b = t[1]->info.get_replaygain();
    // Album values from the top of the sheet reach every track, while track 1's own values must
    // not leak into track 2.
    CHECK(b.album_gain == -6.0f);
    CHECK_FALSE(b.has_track_gain());
    // ReplayGain lines are kept as values only. If they showed up among the meta fields as well,
    // the two could drift apart.
    CHECK(meta_text(t[0]->info) == "tracknumber=1;totaltracks=2");
}

TEST_CASE("cue sheets: a PREGAP before the start of the file is written back as PREGAP") {
    cue_track_list list;
    cue_parse("FILE a.wav WAVE\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n", list);
    auto t = tracks_of(list);
    REQUIRE(t.size() == 1);
    // INDEX 01 is at 0, so a pregap of 2 s puts index 00 at -2 s. The negative sign is what marks
    // silence that the file doesn't contain.
    CHECK(t[0]->index_times[0] == -2.0);
    CHECK(info_text(t[0]->info) == "pregap=00:02:00");
    CHECK(meta_text(t[0]->info) == "tracknumber=1;totaltracks=1");
    // An INDEX line can't express a time before the file, and cue_time_text would turn -2 into
    // 00:00:00 and lose the gap. The length is written as PREGAP instead.
    CHECK(write_text(list) ==
          "FILE \"a.wav\" WAVE\r\n"
          "  TRACK 01 AUDIO\r\n"
          "    PREGAP 00:02:00\r\n"
          "    INDEX 01 00:00:00\r\n");
}

TEST_CASE("cue sheets: writing puts common values in the header and cleans values") {
    cue_track_list list;
    // The three tracks spell the genre's name in three ways, and it still counts as common. The
    // line break within the comment becomes one backslash and the double quotes in the title
    // become apostrophes, since either would break the written line.
    add_track(list, 1, "d.wav", 0, 0,
              "title=A \"quoted\" one;artist=P1;genre=Rock;date=1999;album=X;songwriter=S;comment=line1\r\nline2");
    add_track(list, 2, "d.wav", 170, 180,
              "title=B;artist=P2;GENRE=Rock;date=1999;album=X;isrc=ABC;comment=line1\r\nline2");
    add_track(list, 3, "d.wav", 6000, 6000, "title=C;artist=P1;Genre=Rock;date=1999;album=X;comment=line1\r\nline2;catalog=1");
    auto t = tracks_of(list);
    // These changes reach the list because t shares its entries. The time 6010.5 s is 100 minutes,
    // 10 s and 37.5 frames, written as 100:10:38.
    t[1]->flags = "DCP";
    t[2]->index_times[2] = 6010.5;
    replaygain_values rg;
    rg.album_gain = -6.0f;
    t[0]->info.set_replaygain(rg);
    // The same object is reused, so the album gain has to be cleared before the third track gets
    // its values. The album gain thus stands on track 1 alone and still goes into the header,
    // unlike text fields, which must be common to all tracks.
    rg.album_gain = replaygain_values::gain_invalid;
    rg.track_gain = -3.5f;
    t[2]->info.set_replaygain(rg);
    // Catalog on one track only: not common, and never written per track.
    CHECK(write_text(list) ==
          "REM GENRE Rock\r\n"
          "REM DATE 1999\r\n"
          "REM COMMENT line1\\line2\r\n"
          "TITLE \"X\"\r\n"
          "REM REPLAYGAIN_ALBUM_GAIN -6.00 dB\r\n"
          "FILE \"d.wav\" WAVE\r\n"
          "  TRACK 01 AUDIO\r\n"
          "    TITLE \"A 'quoted' one\"\r\n"
          "    PERFORMER \"P1\"\r\n"
          "    SONGWRITER \"S\"\r\n"
          "    INDEX 01 00:00:00\r\n"
          "  TRACK 02 AUDIO\r\n"
          "    TITLE \"B\"\r\n"
          "    PERFORMER \"P2\"\r\n"
          "    ISRC ABC\r\n"
          "    FLAGS DCP\r\n"
          "    INDEX 00 02:50:00\r\n"
          "    INDEX 01 03:00:00\r\n"
          "  TRACK 03 AUDIO\r\n"
          "    TITLE \"C\"\r\n"
          "    PERFORMER \"P1\"\r\n"
          "    REM REPLAYGAIN_TRACK_GAIN -3.50 dB\r\n"
          "    INDEX 01 100:00:00\r\n"
          "    INDEX 02 100:10:38\r\n");
}

TEST_CASE("cue sheets: the performer rule of the writer") {
    // Both tracks share the file "f", so each expected text has one FILE line. In the meta text a
    // comma separates values, so "artist=P,Q" is two artists, written as "P, Q".
    struct row {
        const char* first;
        const char* second;
        const char* expected;
    } rows[] = {
        // Common artist: once in the header, not per track.
        {"artist=P;title=A", "artist=P;title=B",
         "PERFORMER \"P\"\r\nFILE \"f\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"A\"\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 AUDIO\r\n    TITLE \"B\"\r\n    INDEX 01 00:01:00\r\n"},
        // Common album artist: header, and every track's artist too, even when common.
        {"album artist=V;artist=P;date=1", "album artist=V;artist=P;date=2",
         "PERFORMER \"V\"\r\nFILE \"f\" WAVE\r\n  TRACK 01 AUDIO\r\n    PERFORMER \"P\"\r\n    REM DATE 1\r\n"
         "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    PERFORMER \"P\"\r\n    REM DATE 2\r\n    INDEX 01 00:01:00\r\n"},
        // Album artist on one track only: not common; artists per track.
        {"album artist=V;artist=P", "artist=Q",
         "FILE \"f\" WAVE\r\n  TRACK 01 AUDIO\r\n    PERFORMER \"P\"\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 AUDIO\r\n    PERFORMER \"Q\"\r\n    INDEX 01 00:01:00\r\n"},
        // Several values are joined; the joined texts decide what is common.
        {"artist=P,Q", "artist=P,Q", "PERFORMER \"P, Q\"\r\nFILE \"f\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                                     "  TRACK 02 AUDIO\r\n    INDEX 01 00:01:00\r\n"},
    };
    for (const row& r : rows) {
        CAPTURE(r.first);
        cue_track_list list;
        add_track(list, 1, "f", 0, 0, r.first);
        add_track(list, 2, "f", 1, 1, r.second);
        CHECK(write_text(list) == r.expected);
    }

    cue_track_list empty;
    // No tracks means no output at all, not a header without a FILE.
    CHECK(write_text(empty) == "");
}

// The round trip is checked twice: as text, where a second write must equal the first, and field
// by field, so that a loss on the first write is noticed too.
TEST_CASE("cue sheets: written sheets read back the same") {
    const char* sheets[] = {
        "REM GENRE Rock\nREM DATE 1999\nPERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"disc.wav\" WAVE\n"
        "TRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nTITLE \"Two\"\nPERFORMER \"Guest\"\nISRC X1\nINDEX 00 03:00:00\nINDEX 01 03:02:00\nINDEX 02 03:30:00\n"
        "TRACK 03 AUDIO\nTITLE \"Three\"\nREM DATE 2001\nPREGAP 00:01:00\nINDEX 01 120:00:00\n",
        "FILE a.wav WAVE\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\nFILE b.wav WAVE\nTRACK 02 AUDIO\n"
        "INDEX 01 00:00:10\n",
        // A FILE name with a double quote (an unquoted word) is written so that it reads back.
        "FILE my\"disc\".wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
    };
    for (const char* sheet : sheets) {
        CAPTURE(sheet);
        cue_track_list first;
        cue_parse(sheet, first);
        std::string written = write_text(first);
        cue_track_list second;
        REQUIRE_NOTHROW(cue_parse(written.c_str(), second));
        CHECK(write_text(second) == written);
        auto a = tracks_of(first), b = tracks_of(second);
        // The loop below indexes both vectors with one counter, so a difference in length has to
        // end the test here.
        REQUIRE(a.size() == b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            CHECK(std::string(a[i]->file_name.c_str()) == b[i]->file_name.c_str());
            CHECK(info_text(a[i]->info) == info_text(b[i]->info));
            // Exact comparison of doubles works because parsed times are whole frames, which the
            // text holds without loss. Track 3 of the first sheet, with 1 s of pregap before
            // 120:00:00, must come back with index 00 at 7199 s.
            for (uint32_t n = 0; n < cue_index_count; ++n) CHECK(a[i]->index_times[n] == b[i]->index_times[n]);
        }
    }

    // ISRC and CATALOG values without a word would make lines the reader refuses: they are left out.
    cue_track_list blank;
    // The catalog is blank on both tracks, so it is common and would go to the header; the two
    // ISRC values, one empty and one of blanks, would go to the tracks. A line without a word
    // fails with "invalid ISRC syntax" or "invalid CATALOG syntax" on reading.
    add_track(blank, 1, "f", 0, 0, "isrc=;catalog=  ;title=T");
    add_track(blank, 2, "f", 1, 1, "isrc=   ;catalog=  ;title=U");
    std::string blank_written = write_text(blank);
    CHECK(blank_written ==
          "FILE \"f\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"T\"\r\n    INDEX 01 00:00:00\r\n"
          "  TRACK 02 AUDIO\r\n    TITLE \"U\"\r\n    INDEX 01 00:01:00\r\n");
    cue_track_list blank_back;
    CHECK_NOTHROW(cue_parse(blank_written.c_str(), blank_back));

    // A name that cannot be written unquoted keeps its text with apostrophes for its quotes.
    cue_track_list list;
    // Blanks in the name rule out the unquoted form that served my"disc".wav above. In the second
    // name the carriage return and the line feed each become an underscore, hence two.
    add_track(list, 1, "my \"best\" disc.wav", 0, 0, "");
    add_track(list, 2, "line\r\nbreak.wav", 1, 1, "");
    std::string written = write_text(list);
    CHECK(written ==
          "FILE \"my 'best' disc.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
          "FILE \"line__break.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:01:00\r\n");
    cue_track_list back;
    CHECK_NOTHROW(cue_parse(written.c_str(), back));
    // Only the count is compared, since the names were altered on writing and can't match the
    // originals.
    CHECK(back.count() == 2);
}

// The track total belongs to one call of cue_parse: it counts the tracks that call added, not the
// list and not the highest number. Track 5 alone in its sheet has a total of 1, and the second
// call leaves it so.
TEST_CASE("cue sheets: parsing appends to a list that already holds tracks") {
    cue_track_list list;
    cue_parse("FILE a.wav WAVE\nTRACK 05 AUDIO\nTITLE A\nINDEX 01 0\n", list);
    cue_parse("FILE b.wav WAVE\nTRACK 01 AUDIO\nTITLE B\nINDEX 01 0\n", list);
    auto t = tracks_of(list);
    REQUIRE(t.size() == 2);
    CHECK(meta_text(t[0]->info) == "title=A;tracknumber=5;totaltracks=1");
    CHECK(meta_text(t[1]->info) == "title=B;tracknumber=1;totaltracks=1");
}

TEST_CASE("cue sheets: a data track ends the audio track before it, and REM lines without a field stay in place") {
    const char* sheet =
        "REM COMPOSER \"Someone\"\nREM GENRE Rock\nREM DISCNUMBER 2\nFILE \"disc.wav\" WAVE\n"
        "TRACK 01 AUDIO\nTITLE \"One\"\nREM MOOD calm\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nINDEX 01 03:00:00\n"
        "TRACK 03 mode1/2352\nREM NOTE data\nPREGAP 00:01:00\nINDEX 01 05:02:00\n"
        "TRACK 04 MODE2/2352\nINDEX 00 06:00:00\nINDEX 01 06:02:00\n";
    cue_track_list list;
    cue_parse(sheet, list);
    auto t = tracks_of(list);
    // Tracks 3 and 4 are data and get no entries of their own, nor do they count in totaltracks.
    REQUIRE(t.size() == 2);
    CHECK(meta_text(t[0]->info) == "GENRE=Rock;title=One;tracknumber=1;totaltracks=2");
    CHECK(meta_text(t[1]->info) == "GENRE=Rock;tracknumber=2;totaltracks=2");
    // Zero means that no data track sets an end: track 1 is followed by audio.
    CHECK(cue_audio_end(*t[0]) == 0);
    // A data track's pregap is no audio of the file: track 2 runs to its INDEX 01.
    CHECK(cue_audio_end(*t[1]) == 302);
    // Both data tracks hang on the last audio track before them, in sheet order. The first one
    // decides where the audio ends; the second is kept so that it can be written back.
    REQUIRE(t[1]->data_after.count() == 2);
    CHECK(t[1]->data_after[1].index_times[0] == 360);
    // Only sheet-level REM lines that became no field are kept here, as they stood but without the
    // word REM. GENRE became a field, and MOOD belongs to track 1.
    REQUIRE(list.rems.count() == 2);
    CHECK(std::string(list.rems[0].c_str()) == "COMPOSER \"Someone\"");
    CHECK(std::string(list.rems[1].c_str()) == "DISCNUMBER 2");

    const std::string written = write_text(list);
    // The kept REM lines follow the fields, so COMPOSER now stands after GENRE although the sheet
    // had it first. The data track's type keeps its letter case, and its PREGAP isn't written.
    CHECK(written ==
          "REM GENRE Rock\r\nREM COMPOSER \"Someone\"\r\nREM DISCNUMBER 2\r\nFILE \"disc.wav\" WAVE\r\n"
          "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    REM MOOD calm\r\n    INDEX 01 00:00:00\r\n"
          "  TRACK 02 AUDIO\r\n    INDEX 01 03:00:00\r\n"
          "  TRACK 03 mode1/2352\r\n    REM NOTE data\r\n    INDEX 01 05:02:00\r\n"
          "  TRACK 04 MODE2/2352\r\n    INDEX 00 06:00:00\r\n    INDEX 01 06:02:00\r\n");
    cue_track_list back;
    cue_parse(written.c_str(), back);
    // The order may change on the first write but must be stable from then on.
    CHECK(write_text(back) == written);
}
