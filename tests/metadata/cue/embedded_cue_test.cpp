// The embedded cue table: records, table operations, common fields and overrides, loading a file's info
// into subsongs and writing it back.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "metadata/cue/embedded_cue.h"
#include "tests/metadata/info_text.h"

using metadata_test::add_meta_text;
using metadata_test::info_text;
using metadata_test::meta_text;

namespace {

// Joins the map's fields as "name=value,value;name=value" in the order for_each visits them, so a
// check on the text covers order, spelling and values at once. An empty map gives "", and a field
// without values still shows as "name=". Commas and semicolons inside values are not escaped, so
// test data has to do without them.
std::string map_text(const field_value_map& map) {
    std::string out;
    map.fields().for_each([&out](const field_value_map::node& n) {
        if (!out.empty()) out += ';';
        out += n.key.c_str();
        out += '=';
        // Starts over for each field, so commas stand only between the values of one field, while
        // the ';' above depends on whether anything has been written yet.
        bool first = true;
        for (const kpl::string_list_node* v = n.value.first_node(); v; v = v->next) {
            if (!first) out += ',';
            out += v->text.c_str();
            first = false;
        }
    });
    return out;
}

// A table with the given subsong numbers; each cue-track entry gets meta fields from `meta[k]`.
void make_table(embedded_cue& table, const std::vector<std::pair<uint32_t, std::string>>& entries) {
    // Entries go in exactly in the order given. Nothing is sorted here, so a test can pass 5, 0,
    // 2, 1 and see the order the table itself makes.
    for (const auto& e : entries) {
        auto r = embedded_cue_insert(table, e.first);
        // Each number may stand once in `entries`. A repeated one would report inserted == false
        // and end the test case here, before the entry already there is loaded over.
        REQUIRE(r.inserted);
        // A new store for each entry, so no field of one subsong carries over into the next.
        track_info_store info;
        add_meta_text(info, e.second);
        // Fills the record alone. Index times, file name and flags stay as the insert left them; a
        // test that needs them sets them through embedded_cue_find.
        r.entry->record.load(info);
    }
}

// A file of `length` seconds with a "cuesheet" and further fields "name=v;...".
track_info_store file_info(const std::string& sheet, double length, const std::string& fields = "") {
    // Builds the info a decoder would hand over. track_info::npos in place of a length goes with
    // zero-terminated text; the test with zero bytes inside its names passes real lengths instead.
    track_info_store info;
    if (!fields.empty()) add_meta_text(info, fields);
    info.meta_set("cuesheet", track_info::npos, sheet.c_str(), track_info::npos);
    // One technical field that every subsong of the file is expected to repeat, which is why
    // "codec=FLAC" turns up in the expected info texts of the load tests.
    info.info_set("codec", track_info::npos, "FLAC", track_info::npos);
    info.set_length(length);
    return info;
}

// INDEX times are minutes:seconds:frames, so the tracks start at 0, 180 and 400 seconds. In a file
// of 600 seconds their lengths are 180, 220 and 200. INDEX 00 of track 3 lies at 398 seconds,
// which gives it a pregap of two seconds.
const char* three_tracks =
    "TITLE \"Disc\"\r\nFILE \"CDImage.wav\" WAVE\r\n"
    "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    PERFORMER \"A\"\r\n    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    PERFORMER \"B\"\r\n    INDEX 01 03:00:00\r\n"
    "  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    PERFORMER \"C\"\r\n    INDEX 00 06:38:00\r\n    INDEX 01 06:40:00\r\n";

// Reads one subsong back through the table as text. An unknown subsong throws from
// embedded_cue_get_track_info, so callers check the count first.
std::string track_meta(const embedded_cue& table, uint32_t subsong) {
    track_info_store info;
    embedded_cue_get_track_info(table, subsong, info);
    return meta_text(info);
}

}  // namespace

TEST_CASE("embedded cue: records keep fields in name order and convert back to infos") {
    track_info_store info;
    // The names are out of order and in mixed case on purpose. The expected text has album before
    // Artist, which a plain byte compare would reverse, as 'A' sorts before 'a'.
    add_meta_text(info, "title=T;Artist=A,B;album=X");
    info.info_set("samplerate", track_info::npos, "44100", track_info::npos);
    info.info_set("codec", track_info::npos, "FLAC", track_info::npos);
    info.set_length(180.25);
    replaygain_values rg;
    // Two of the four values are set. The comparison with the whole of `rg` further down then also
    // covers the two left unset.
    rg.track_gain = -3.0f;
    rg.album_peak = 0.5f;
    info.set_replaygain(rg);

    cue_track_record r;
    r.load(info);
    track_info_store back;
    // A field already in the target: to_info has to replace what the info holds, not add to it, so
    // "old" must be missing afterwards.
    add_meta_text(back, "old=gone");
    r.to_info(back);
    CHECK(meta_text(back) == "album=X;Artist=A,B;title=T");
    CHECK(info_text(back) == "codec=FLAC;samplerate=44100");
    // 180.25 has an exact binary form and is merely stored and returned, so comparing with == is
    // fine.
    CHECK(back.get_length() == 180.25);
    CHECK(back.get_replaygain() == rg);

    // A field whose list is empty is not written; names differing only in case are one field, keeping
    // the spelling met first while the later values win.
    r.meta.at("empty");
    track_info_store twice;
    add_meta_text(twice, "Genre=Rock;GENRE=Pop,Jazz");
    // Unlike load, this adds to a map that already has fields: album, Artist and title stay. From
    // `twice`, "Genre" makes the field and "GENRE" then finds the same one and replaces Rock,
    // leaving Genre=Pop,Jazz.
    cue_track_record::copy_meta_from_info(r.meta, twice);
    r.to_info(back);
    CHECK(meta_text(back) == "album=X;Artist=A,B;Genre=Pop,Jazz;title=T");

    // set_field_values replaces the values whatever the letter case of the name.
    track_info_store other;
    add_meta_text(other, "x=1;y=P,Q");
    // The last argument is the index of the field in `other` whose values are taken; that field's
    // own name plays no part. Index 1 is y, so P,Q land in the existing "title", which keeps its
    // lower-case spelling.
    r.set_field_values("TITLE", other, 1);
    // Index 0 is x=1, stored under a name the record did not have yet, so this call makes the
    // field.
    r.set_field_values("new", other, 0);
    r.to_info(back);
    CHECK(meta_text(back) == "album=X;Artist=A,B;Genre=Pop,Jazz;new=1;title=P,Q");

    // Loading again starts from scratch.
    track_info_store small;
    add_meta_text(small, "z=1");
    // `small` has no technical fields, length or ReplayGain. The checks below therefore show that
    // load clears those parts of the record too, not just the meta fields.
    r.load(small);
    r.to_info(back);
    CHECK(meta_text(back) == "z=1");
    CHECK(info_text(back) == "");
    CHECK(back.get_length() == 0);
    CHECK_FALSE(back.get_replaygain().has_track_gain());
}

TEST_CASE("embedded cue: value lists compare element by element") {
    // Builds a list in the order given. An empty brace list gives a list without nodes, which the
    // last row compares with another such list.
    auto list = [](std::initializer_list<const char*> values) {
        kpl::string_list l;
        for (const char* v : values) kpl::string_list_push_back(l, v);
        return l;
    };
    struct row {
        kpl::string_list a, b;
        int expected;
    };
    // The first differing element decides, so {b} is above {a,z} although it is shorter. If one
    // list is the start of the other, the shorter one is lower. Letter case counts: "Rock" is
    // below "rock" because 'R' has the lower byte value.
    row rows[] = {
        {list({"a", "b"}), list({"a", "b"}), 0},
        {list({"a"}), list({"a", "b"}), -1},
        {list({"a", "b"}), list({"a"}), 1},
        {list({"Rock"}), list({"rock"}), -1},
        {list({"b"}), list({"a", "z"}), 1},
        {list({}), list({}), 0},
    };
    // Compares for equality, not just by sign, so the function is held to exactly -1, 0 and 1.
    for (const row& r : rows) CHECK(value_list_compare(r.a, r.b) == r.expected);
}

TEST_CASE("embedded cue: table entries, subsong ids and ranges") {
    // A table with nothing but entry 0, the whole file. It counts as one subsong, yet gives an
    // empty track list, since entry 0 is not a cue track.
    embedded_cue only_file;
    make_table(only_file, {{0, "title=Whole"}});
    CHECK(embedded_cue_count(only_file) == 1);
    CHECK(embedded_cue_subsong_id(only_file, 0) == 0);
    cue_parser::cue_track_list none;
    embedded_cue_to_track_list(only_file, none);
    CHECK(none.count() == 0);

    embedded_cue table;
    // Inserted out of order on purpose. The positions must come out as 1, 2, 5 and then 0: cue
    // tracks ascending, the whole file behind them.
    make_table(table, {{5, "title=E"}, {0, "title=Whole"}, {2, "title=B"}, {1, "title=A"}});
    CHECK(embedded_cue_count(table) == 4);
    CHECK(embedded_cue_subsong_id(table, 0) == 1);
    CHECK(embedded_cue_subsong_id(table, 1) == 2);
    CHECK(embedded_cue_subsong_id(table, 2) == 5);
    // The whole file takes the last position as soon as there are cue tracks. A caller walking
    // positions must not expect number 0 at position 0, although that holds for the table above
    // with its single entry.
    CHECK(embedded_cue_subsong_id(table, 3) == 0);
    // Inserting a number that is present makes no second entry. The caller learns this from
    // `inserted`, and the count stays at 4.
    CHECK_FALSE(embedded_cue_insert(table, 2).inserted);
    CHECK(embedded_cue_count(table) == 4);

    // The result refers to the entry inside the table, not to a copy: the values written through
    // it are read back by embedded_cue_get_range and embedded_cue_to_track_list below.
    auto two = embedded_cue_find(table, 2);
    REQUIRE(two);
    // A subsong's range comes from two places. Its start is the entry's INDEX 01 time in seconds,
    // its length is the length kept in the record.
    two->index_times[1] = 180.5;
    two->record.length = 200;
    two->file_name = "CDImage.wav";
    two->flags = "DCP";
    double start = 0, length = 0;
    embedded_cue_get_range(table, 2, start, length);
    CHECK(start == 180.5);
    CHECK(length == 200);

    // Unknown subsongs are data errors and change nothing.
    CHECK(!embedded_cue_find(table, 7));
    CHECK_THROWS_AS(embedded_cue_get_range(table, 7, start, length), ketrel_io::exception_io_data);
    track_info_store info;
    CHECK_THROWS_AS(embedded_cue_get_track_info(table, 7, info), ketrel_io::exception_io_data);
    // Storing must not create the entry that was asked for. The count below would be 5 if it did.
    CHECK_THROWS_AS(embedded_cue_set_track_info(table, 7, info), ketrel_io::exception_io_data);
    CHECK(embedded_cue_count(table) == 4);

    // The track list: cue tracks only, in ascending order, with their cue data.
    cue_parser::cue_track_list list;
    embedded_cue_to_track_list(table, list);
    // Three out of four entries, as entry 0 is left out. REQUIRE, because the nodes are followed
    // without a null check afterwards.
    REQUIRE(list.count() == 3);
    const cue_parser::cue_track* t = list.first_node();
    CHECK(t->number == 1);
    CHECK(meta_text(t->info) == "title=A");
    t = t->next;
    CHECK(t->number == 2);
    CHECK(std::string(t->file_name.c_str()) == "CDImage.wav");
    CHECK(std::string(t->flags.c_str()) == "DCP");
    // Shows that the cue data set on entry 2 travels with it: file name, flags and index times go
    // to the track itself, the length into the track's info.
    CHECK(t->index_times[1] == 180.5);
    CHECK(t->info.get_length() == 200);
    CHECK(list.last_node()->number == 5);
}

TEST_CASE("embedded cue: storing a subsong's info replaces its metadata only") {
    embedded_cue table;
    make_table(table, {{0, "title=Whole"}, {1, "title=A;genre=Rock"}});
    auto e = embedded_cue_find(table, 1);
    // pregap and referenced_offset describe where the track lies in the file, not what it is
    // called, so storing an edited info must leave them alone.
    e->record.info.set("pregap", "00:02:00");
    e->record.info.set("referenced_offset", "01:00:00");
    e->record.length = 99;
    // A track gain that has to be gone afterwards. ReplayGain counts as metadata here and is
    // replaced whole, so it must not be merged with the new album gain.
    e->record.replaygain.track_gain = -2.0f;
    e->index_times[1] = 60;

    track_info_store edited;
    add_meta_text(edited, "title=New;artist=P");
    // Codec and length in the edited info are decoys. The entry keeps its own technical fields and
    // its length of 99, so neither "ignored" nor 5 may show up below.
    edited.info_set("codec", track_info::npos, "ignored", track_info::npos);
    edited.set_length(5);
    replaygain_values rg;
    rg.album_gain = -4.0f;
    edited.set_replaygain(rg);
    embedded_cue_set_track_info(table, 1, edited);

    track_info_store info;
    embedded_cue_get_track_info(table, 1, info);
    CHECK(meta_text(info) == "artist=P;title=New");
    CHECK(info_text(info) == "pregap=00:02:00;referenced_offset=01:00:00");
    CHECK(info.get_length() == 99);
    // Equal to `rg` means that the album gain arrived and the old track gain of -2 did not survive
    // beside it.
    CHECK(info.get_replaygain() == rg);
    CHECK(e->index_times[1] == 60);
    // The neighbouring entry is checked as well: a store for subsong 1 must not reach the whole
    // file's fields.
    CHECK(track_meta(table, 0) == "title=Whole");
}

// Each row gives the tracks' fields and expects them split in two: fields with the same values on
// every cue track, and the rest as one override per track that has them. Entry 0 has no say, which
// is why genre=Other in the first row does not stop genre=Rock from being common.
TEST_CASE("embedded cue: common fields and per-track overrides") {
    struct row {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> entries;
        const char* common;
        const char* overrides;
    } rows[] = {
        {"the same genre everywhere",
         {{0, "genre=Other"}, {1, "genre=Rock;title=A"}, {2, "genre=Rock;title=B"}, {3, "genre=Rock;title=C"}},
         "genre=Rock",
         "cue_track01_title=A;cue_track02_title=B;cue_track03_title=C"},
        {"values differ only in case",
         {{1, "genre=Rock"}, {2, "genre=rock"}, {3, "genre=Rock"}},
         "",
         "cue_track01_genre=Rock;cue_track02_genre=rock;cue_track03_genre=Rock"},
        {"a track without the field",
         {{1, "genre=Rock"}, {2, "title=B"}, {3, "genre=Rock"}},
         "",
         "cue_track01_genre=Rock;cue_track02_title=B;cue_track03_genre=Rock"},
        {"names differ only in case",
         {{1, "GENRE=Rock"}, {2, "genre=Rock"}},
         "GENRE=Rock",
         ""},
        {"value lists must match in order",
         {{1, "artist=A,B"}, {2, "artist=A,B"}, {3, "artist=B,A"}},
         "",
         "cue_track01_artist=A,B;cue_track02_artist=A,B;cue_track03_artist=B,A"},
        {"cue sheets and override fields are never common",
         {{1, "cuesheet=x;cue_track09_title=y"}, {2, "cuesheet=x;cue_track09_title=y"}},
         "",
         "cue_track01_cue_track09_title=y;cue_track01_cuesheet=x;cue_track02_cue_track09_title=y;cue_track02_cuesheet=x"},
        {"override names carry the number with two digits",
         {{5, "x=1"}, {12, "x=2"}},
         "",
         "cue_track05_x=1;cue_track12_x=2"},
    };
    // One differing track is enough to turn a field into overrides for all tracks that have it.
    // With Rock, rock, Rock nothing is common, and tracks 1 and 3 get an override too, although
    // they agree with each other.
    for (const row& r : rows) {
        CAPTURE(r.name);
        embedded_cue table;
        make_table(table, r.entries);
        field_value_map common, overrides;
        // Must run before the overrides are made, as embedded_cue_track_overrides takes `common`
        // to know which fields it can leave out.
        embedded_cue_common_fields(table, common);
        embedded_cue_track_overrides(table, common, overrides);
        CHECK(map_text(common) == r.common);
        // The overrides come in name order, in which '_' sorts before 's'. That puts
        // cue_track01_cue_track09_title ahead of cue_track01_cuesheet.
        CHECK(map_text(overrides) == r.overrides);
    }

    kpl::utf8_string_pow2 name;
    cue_track_field_name(name, "title", 5);
    CHECK(name == "cue_track05_title");
    // The number is cut to its last two digits: 105 gives "05", the same name as track 5. Names
    // are therefore distinct only for numbers up to 99.
    cue_track_field_name(name, "x", 105);
    CHECK(name == "cue_track05_x");
    CHECK(is_plain_file_field("title"));
    // One letter short of the "cue_track" prefix, so still an ordinary field. The prefix alone is
    // enough to make a name reserved, in any letter case and even with nothing behind it, as the
    // two checks below show.
    CHECK(is_plain_file_field("cue_trac"));
    CHECK_FALSE(is_plain_file_field("CUE_Track01_title"));
    CHECK_FALSE(is_plain_file_field("cue_track"));
}

TEST_CASE("embedded cue: a file's cue sheet becomes one subsong per track") {
    embedded_cue table;
    track_info_store file = file_info(three_tracks, 600, "album=Disc;date=2001;genre=Rock");
    embedded_cue_load(table, file);
    // The whole file plus three tracks. Without all four entries the lookups by number below would
    // throw.
    REQUIRE(embedded_cue_count(table) == 4);

    struct row {
        uint32_t subsong;
        double start, length;
        // Null for subsong 0, whose fields include the entire sheet. The loop skips the comparison
        // there, and a search for the sheet's beginning after the loop takes its place.
        const char* meta;
        const char* info;
    } rows[] = {
        {0, 0, 600, nullptr, "codec=FLAC;cue_embedded=no"},
        {1, 0, 180, "album=Disc;artist=A;date=2001;genre=Rock;title=One;totaltracks=3;tracknumber=1",
         "codec=FLAC;cue_embedded=yes"},
        {2, 180, 220, "album=Disc;artist=B;date=2001;genre=Rock;title=Two;totaltracks=3;tracknumber=2",
         "codec=FLAC;cue_embedded=yes;referenced_offset=03:00:00"},
        {3, 400, 200, "album=Disc;artist=C;date=2001;genre=Rock;title=Three;totaltracks=3;tracknumber=3",
         "codec=FLAC;cue_embedded=yes;pregap=00:02:00;referenced_offset=06:40:00"},
    };
    // Starts are the INDEX 01 times, and each length runs to the next start: 400 - 180 = 220, with
    // the last track running to the end of the file, 600 - 400 = 200. referenced_offset repeats
    // the start as minutes:seconds:frames and is absent for track 1, which starts at 0. The pregap
    // of track 3 is 06:40:00 less 06:38:00.
    for (const row& r : rows) {
        CAPTURE(r.subsong);
        double start, length;
        embedded_cue_get_range(table, r.subsong, start, length);
        CHECK(start == r.start);
        CHECK(length == r.length);
        track_info_store info;
        embedded_cue_get_track_info(table, r.subsong, info);
        if (r.meta) CHECK(meta_text(info) == r.meta);
        // The whole text is compared, so a stray cuesheet_error on a sheet that loaded well would
        // fail here too.
        CHECK(info_text(info) == r.info);
    }
    // Entry 0 is the file as it is, sheet included.
    CHECK(track_meta(table, 0).find("cuesheet=TITLE") != std::string::npos);

    // A sheet that cannot be used leaves the file one subsong, which says why and keeps the sheet.
    struct bad_row {
        // Every row breaks a different rule. The start order is judged in the order of the sheet,
        // not by track number: with track 02 at 10 seconds written before track 01 at 5, it is
        // track 02 that gets refused. A data track takes part in the order although it becomes no
        // subsong.
        const char* sheet;
        // Part of the case, not just filler: three_tracks is a good sheet at 600 seconds, but at
        // 400 its third track starts exactly at the end and would have no length.
        double file_length;
        const char* error;
    } bad_rows[] = {
        {three_tracks, 400, "Error parsing cuesheet: track 03 starts at or past the end of the file"},
        {"FILE a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n", 600,
         "Error parsing cuesheet: track 01 does not start before the next track"},
        {"FILE a WAVE\nTRACK 02 AUDIO\nINDEX 01 00:10:00\nTRACK 01 AUDIO\nINDEX 01 00:05:00\n", 600,
         "Error parsing cuesheet: track 02 does not start before the next track"},
        {"FILE a WAVE\nTRACK 01 AUDIO\n", 600, "Error parsing cuesheet: INDEX 01 not set"},
        {"FILE a WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 01 AUDIO\nINDEX 01 00:10:00\n", 600,
         "Error parsing cuesheet: invalid track number (line 4)"},
        {"FILE a WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nFILE b WAVE\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n", 600,
         "Error parsing cuesheet: tracks in more than one FILE"},
        {"FILE a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 MODE1/2352\nINDEX 01 00:05:00\n", 600,
         "Error parsing cuesheet: track 01 does not start before the track behind it"},
        {"FILE a WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 02 MODE1/2352\nINDEX 01 00:20:00\nTRACK 03 AUDIO\n"
         "INDEX 01 00:10:00\n",
         600, "Error parsing cuesheet: track 01 is followed by a track that starts after the next one"},
    };
    for (const bad_row& r : bad_rows) {
        CAPTURE(r.sheet);
        embedded_cue bad;
        // The title shows that a refused sheet costs the file none of its own fields.
        embedded_cue_load(bad, file_info(r.sheet, r.file_length, "title=Whole"));
        CHECK(embedded_cue_count(bad) == 1);
        CHECK(embedded_cue_subsong_id(bad, 0) == 0);
        double start, length;
        embedded_cue_get_range(bad, 0, start, length);
        // The single subsong spans the file's full length, whatever track times the sheet named
        // before it was refused.
        CHECK(length == r.file_length);
        track_info_store info;
        embedded_cue_get_track_info(bad, 0, info);
        CHECK(info_text(info) == std::string("codec=FLAC;cue_embedded=no;cuesheet_error=") + r.error);
        // Writing the file's fields back leaves the sheet as it was, for the user to mend.
        track_info_store out;
        embedded_cue_write_info(bad, out);
        // One side is made a std::string so that the texts are compared, not the addresses of two
        // character arrays.
        CHECK(out.meta_get_first("cuesheet") == std::string(r.sheet));
        CHECK(out.meta_get_first("title") == std::string("Whole"));
    }

    // Without a sheet the file is one subsong.
    embedded_cue plain;
    track_info_store no_sheet;
    add_meta_text(no_sheet, "title=Song");
    embedded_cue_load(plain, no_sheet);
    CHECK(embedded_cue_count(plain) == 1);
    CHECK(embedded_cue_subsong_id(plain, 0) == 0);
}

// A track's value comes from three places, each beating the one before: the sheet, the file's own
// field, the override with the track's number. The last row shows all of it: title=All replaces
// One, Two and Three, and then cue_track03_title=Own replaces All on track 3 alone.
TEST_CASE("embedded cue: override fields of the file reach one track") {
    struct row {
        const char* fields;
        const char* titles;  // subsongs 1, 2, 3
    } rows[] = {
        {"cue_track02_title=Better", "One|Better|Three"},
        {"CUE_TRACK02_Title=X,Y", "One|X,Y|Three"},
        {"cue_track00_title=Zero", "One|Two|Three"},
        {"cue_track07_title=Seven", "One|Two|Three"},
        {"cue_track2_title=Bad", "One|Two|Three"},
        {"title=All;cue_track03_title=Own", "All|All|Own"},
    };
    // An override counts only if it names a track of the sheet with exactly two digits. 00 and 07
    // name none here and "cue_track2_" has a single digit, so those rows expect the sheet's titles
    // unchanged. Letter case does not matter.
    for (const row& r : rows) {
        CAPTURE(r.fields);
        embedded_cue table;
        embedded_cue_load(table, file_info(three_tracks, 600, r.fields));
        std::string titles;
        for (uint32_t k = 1; k <= 3; ++k) {
            track_info_store info;
            embedded_cue_get_track_info(table, k, info);
            kpl::utf8_string_pow2 title;
            int32_t i = info.meta_find("title");
            // A missing title would be a negative index. The test case has to stop here, before
            // that is cast to an unsigned index and used.
            REQUIRE(i >= 0);
            info.meta_join_values(title, static_cast<uint32_t>(i), ",");
            // '|' separates the tracks because ',' already separates the values of one title:
            // "One|X,Y|Three" is three tracks, the second with two titles.
            titles += (k > 1 ? "|" : "") + std::string(title.c_str());
            // Override fields never reach a track as fields of their own.
            CHECK(meta_text(info).find("cue_track") == std::string::npos);
        }
        CHECK(titles == r.titles);
    }
}

TEST_CASE("embedded cue: writing a file's info back") {
    // Only the whole file: its info without the sheet.
    embedded_cue single;
    track_info_store whole;
    // A sheet of nothing but a REM line makes no tracks, yet it is not handled like a refused one:
    // the refused sheets in the loading test are written back as they were, this one is dropped.
    add_meta_text(whole, "title=Song;cuesheet=REM nothing");
    whole.set_length(10);
    embedded_cue_load(single, whole);
    track_info_store out;
    embedded_cue_write_info(single, out);
    CHECK(meta_text(out) == "title=Song");
    CHECK(out.get_length() == 10);

    // Three tracks with one album and three artists: the album once, the artists as overrides, the titles
    // and track numbers only in the regenerated sheet.
    embedded_cue table;
    // The file's album differs from the sheet's disc title, "Disc". The file's value wins on
    // loading, so the regenerated sheet must begin with TITLE "X".
    track_info_store file = file_info(three_tracks, 600, "album=X;cue_track01_comment=first");
    replaygain_values rg;
    rg.album_gain = -7.0f;
    file.set_replaygain(rg);
    embedded_cue_load(table, file);
    // `out` still holds the result of the first write. The exact comparison below also shows that
    // writing replaces the whole info, as title=Song is no longer there.
    embedded_cue_write_info(table, out);
    // album and totaltracks agree on all tracks, so they are written once as plain fields. The
    // artists differ and become overrides, although the sheet repeats them as PERFORMER lines. The
    // comment exists on track 1 alone and stays its override.
    CHECK(meta_text(out) ==
          "album=X;cue_track01_artist=A;cue_track01_comment=first;cue_track02_artist=B;cue_track03_artist=C;"
          "cuesheet=TITLE \"X\"\r\nFILE \"CDImage.wav\" WAVE\r\n"
          "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    PERFORMER \"A\"\r\n    INDEX 01 00:00:00\r\n"
          "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    PERFORMER \"B\"\r\n    INDEX 01 03:00:00\r\n"
          "  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    PERFORMER \"C\"\r\n    INDEX 00 06:38:00\r\n"
          "    INDEX 01 06:40:00\r\n;"
          "totaltracks=3");
    // The technical fields written are those of entry 0, hence cue_embedded=no and no pregap or
    // referenced_offset of a track.
    CHECK(info_text(out) == "codec=FLAC;cue_embedded=no");
    CHECK(out.get_length() == 600);
    CHECK(out.get_replaygain() == rg);

    // Loading what was written gives the same subsongs.
    embedded_cue again;
    embedded_cue_load(again, out);
    REQUIRE(embedded_cue_count(again) == 4);
    for (uint32_t k = 1; k <= 3; ++k) {
        CAPTURE(k);
        CHECK(track_meta(again, k) == track_meta(table, k));
    }

    // Editing one subsong: its new title goes into the sheet; a title the sheet cannot hold exactly stays
    // as an override; the other tracks keep theirs.
    track_info_store edited;
    embedded_cue_get_track_info(again, 2, edited);
    // Double quotes cannot stand inside a quoted TITLE, so the sheet gets New '2' with single
    // quotes, and the exact text goes into cue_track02_title beside it.
    edited.meta_set("title", track_info::npos, "New \"2\"", track_info::npos);
    embedded_cue_set_track_info(again, 2, edited);
    // Fills the same store again. Reading a subsong replaces the whole content, so nothing of
    // track 2 is carried into track 3.
    embedded_cue_get_track_info(again, 3, edited);
    edited.meta_set("title", track_info::npos, "Plain", track_info::npos);
    embedded_cue_set_track_info(again, 3, edited);
    embedded_cue_write_info(again, out);
    std::string written = meta_text(out);
    CHECK(written.find("cue_track02_title=New \"2\";") != std::string::npos);
    // "Plain" fits a TITLE line as it is, so a second copy as an override would be superfluous.
    CHECK(written.find("cue_track03_title") == std::string::npos);
    CHECK(written.find("TITLE \"New '2'\"") != std::string::npos);
    CHECK(written.find("TITLE \"Plain\"") != std::string::npos);
    CHECK(written.find("cue_track01_comment=first;") != std::string::npos);

    embedded_cue reloaded;
    embedded_cue_load(reloaded, out);
    CHECK(track_meta(reloaded, 1) == track_meta(table, 1));
    // On loading, the override beats the sheet's approximate title, and that is how the double
    // quotes come back.
    CHECK(track_meta(reloaded, 2) ==
          "album=X;artist=B;title=New \"2\";totaltracks=3;tracknumber=2");
    CHECK(track_meta(reloaded, 3) == "album=X;artist=C;title=Plain;totaltracks=3;tracknumber=3");
}

// The two paths are held against each other: loading into a table and writing back, and
// embedded_cue_plain_info, which goes without the table. The rows carry no expected text, so a
// change to either path has to be matched in the other.
TEST_CASE("embedded cue: a file without a sheet gets the same info straight from its fields as through the table") {
    // Each row: meta fields as added one by one (a repeated name, in any letter case, is a field of its own
    // in the info), technical fields "name=value" likewise.
    struct row {
        const char* what;
        // Name and values of each field. An empty value list stands for a field that exists but
        // has no values, which the loop below has to build in two steps.
        std::vector<std::pair<std::string, std::vector<std::string>>> meta;
        std::vector<std::pair<std::string, std::string>> info;
    };
    const row rows[] = {
        {"a typical file", {{"title", {"T"}}, {"artist", {"A"}}, {"album", {"X"}}, {"date", {"1999"}}},
         {{"samplerate", "44100"}, {"channels", "2"}, {"codec", "FLAC"}, {"bitrate", "900"}}},
        {"nothing at all", {}, {}},
        {"names in every letter case, joined under the first spelling with the last values",
         {{"Artist", {"A1", "A2"}}, {"title", {"T"}}, {"ARTIST", {"B"}}, {"artist", {"C1", "C2", "C3"}},
          {"Genre", {"G"}}},
         {{"Codec", "FLAC"}, {"CODEC", "flac"}, {"tool", "x"}}},
        {"a field without values is left out, a cuesheet field without values too",
         {{"empty", {}}, {"title", {"T"}}, {"cuesheet", {}}}, {}},
        {"the file's own cue_embedded is overwritten under its spelling", {{"title", {"T"}}},
         {{"CUE_EMBEDDED", "yes"}, {"codec", "FLAC"}}},
        {"bytes above ASCII sort before it, '_' between the letter cases",
         {{"\xC3\xA9t\xC3\xA9", {"summer"}}, {"zeta", {"z"}}, {"a_b", {"1"}}, {"aB", {"2"}}, {"Ab", {"3"}}},
         {{"\xC3\xA9", "e"}, {"b", "2"}, {"B_", "3"}}},
        {"texts end at a zero byte as the table keeps them", {{std::string("na\0me", 5), {std::string("v\0w", 3)}}},
         {{std::string("in\0fo", 5), std::string("1\0002", 3)}}},
    };
    // More fields of each kind than are sorted on the stack: 70 over 25 names in two spellings.
    row many{"many fields", {}, {}};
    // i * 3 % 25 runs through all 25 numbers, and since i and i + 25 differ in parity, the same
    // number returns in the other spelling. For number 3: i = 1 gives "Name3", 26 gives "name3",
    // 51 gives "Name3" again. They join as "Name3" with the values of the last one, 51 and x3.
    for (int i = 0; i < 70; ++i) {
        std::string name = (i % 2 ? "Name" : "name") + std::to_string(i * 3 % 25);
        many.meta.push_back({name, {std::to_string(i), "x" + std::to_string(i % 4)}});
        many.info.push_back({name, std::to_string(i)});
    }
    std::vector<row> all(std::begin(rows), std::end(rows));
    all.push_back(many);
    for (const row& r : all) {
        CAPTURE(r.what);
        track_info_store info;
        for (const auto& field : r.meta) {
            if (field.second.empty()) {
                // A field whose only value was taken away again.
                const uint32_t i = info.meta_add(field.first.data(), static_cast<uint32_t>(field.first.size()), "x", 1);
                // The mask picks value 0, the only one there is. The field itself stays in the
                // info with a value count of zero.
                info.meta_remove_values(i, kpl::bit_mask_one(0));
                continue;
            }
            // meta_add makes a new field even if the name is there already, which is what the rows
            // with repeated names need. The sizes are passed explicitly so that names and values
            // with a zero byte inside arrive whole.
            const uint32_t i = info.meta_add(field.first.data(), static_cast<uint32_t>(field.first.size()),
                                             field.second[0].data(), static_cast<uint32_t>(field.second[0].size()));
            // Starts at 1, as value 0 went in together with the field.
            for (size_t j = 1; j < field.second.size(); ++j)
                info.meta_add_value(field.second[j].data(), i, static_cast<uint32_t>(field.second[j].size()));
        }
        for (const auto& pair : r.info)
            info.info_add(pair.first.data(), static_cast<uint32_t>(pair.first.size()), pair.second.data(),
                          static_cast<uint32_t>(pair.second.size()));
        info.set_length(181.5);
        replaygain_values rg;
        rg.track_gain = -3.5f;
        // 0.9 has no exact binary form, but both paths merely pass the same float on, so the
        // comparisons with == below still hold.
        rg.album_peak = 0.9f;
        info.set_replaygain(rg);

        embedded_cue table;
        embedded_cue_load(table, info);
        track_info_store through_table;
        embedded_cue_write_info(table, through_table);
        track_info_store plain;
        plain.meta_add("left", track_info::npos, "over", track_info::npos);  // replaced whole
        // Also true of the row that has a cuesheet field without values: the name alone does not
        // make a sheet.
        CHECK_FALSE(embedded_cue_holds_sheet(info));
        // On a refusal `plain` would keep its old content and every comparison after this would be
        // pointless, so the test case stops here.
        REQUIRE(embedded_cue_plain_info(info, plain));
        CHECK(meta_text(plain) == meta_text(through_table));
        CHECK(info_text(plain) == info_text(through_table));
        // The joined text cannot tell one value with a comma in it from two values, so the value
        // counts are compared as well. Both counts bound the loop, as a difference in number has
        // already been reported by the text check.
        for (uint32_t i = 0; i < plain.meta_count() && i < through_table.meta_count(); ++i) {
            CHECK(std::string(plain.meta_name(i)) == through_table.meta_name(i));
            CHECK(plain.meta_value_count(i) == through_table.meta_value_count(i));
        }
        CHECK(plain.get_length() == through_table.get_length());
        const replaygain_values a = plain.get_replaygain(), b = through_table.get_replaygain();
        // Compared one by one, so that a failure names the value that differs.
        CHECK(a.track_gain == b.track_gain);
        CHECK(a.album_gain == b.album_gain);
        CHECK(a.track_peak == b.track_peak);
        CHECK(a.album_peak == b.album_peak);
    }
}

TEST_CASE("embedded cue: a file with a sheet in any letter case is left to the table") {
    for (const char* name : {"cuesheet", "CUESHEET", "CueSheet"}) {
        CAPTURE(name);
        track_info_store info;
        info.meta_add("title", track_info::npos, "T", track_info::npos);
        info.meta_add(name, track_info::npos, three_tracks, track_info::npos);
        CHECK(embedded_cue_holds_sheet(info));
        track_info_store out;
        // Set beforehand to show that a refusal leaves the target as it was, whereas a successful
        // call, in the test above, replaces it whole.
        out.meta_add("kept", track_info::npos, "as it was", track_info::npos);
        CHECK_FALSE(embedded_cue_plain_info(info, out));
        CHECK(meta_text(out) == "kept=as it was");
    }
}

TEST_CASE("embedded cue: a data track and REM lines without a field survive a write of the tracks' fields") {
    const std::string sheet =
        "REM UPC 0123\r\nFILE \"CDImage.wav\" WAVE\r\n"
        "  TRACK 01 AUDIO\r\n    REM COMPOSER X\r\n    INDEX 01 00:00:00\r\n"
        "  TRACK 02 AUDIO\r\n    INDEX 01 00:01:00\r\n"
        "  TRACK 03 MODE1/2352\r\n    INDEX 01 00:02:00\r\n";
    embedded_cue table;
    // The starts are 0, 1 and 2 seconds in a file of 3 seconds, so each track, the data track
    // included, is one second long.
    embedded_cue_load(table, file_info(sheet, 3));
    // The file and two audio tracks. The data track gets no subsong, and totaltracks=2 below does
    // not count it either.
    REQUIRE(embedded_cue_count(table) == 3);
    double start, length;
    embedded_cue_get_range(table, 2, start, length);
    CHECK(start == 1);
    CHECK(length == 1);  // to the data track, not the end of the file
    CHECK(track_meta(table, 2) == "totaltracks=2;tracknumber=2");

    // A title: the sheet keeps the data track and the REM lines, and reads back to the same ranges.
    track_info_store edited;
    embedded_cue_get_track_info(table, 1, edited);
    edited.meta_set("title", track_info::npos, "One", track_info::npos);
    embedded_cue_set_track_info(table, 1, edited);
    track_info_store out;
    embedded_cue_write_info(table, out);
    // The TITLE line is put in ahead of the track's REM line. Everything else, the data track
    // included, comes out as it went in.
    CHECK(std::string(out.meta_get_first("cuesheet")) ==
          "REM UPC 0123\r\nFILE \"CDImage.wav\" WAVE\r\n"
          "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    REM COMPOSER X\r\n    INDEX 01 00:00:00\r\n"
          "  TRACK 02 AUDIO\r\n    INDEX 01 00:01:00\r\n"
          "  TRACK 03 MODE1/2352\r\n    INDEX 01 00:02:00\r\n");
    embedded_cue again;
    embedded_cue_load(again, out);
    REQUIRE(embedded_cue_count(again) == 3);
    // The ranges matter more than the text: if the write had lost the data track, track 2 would
    // run to the end of the file and last 2 seconds instead of 1.
    for (uint32_t k = 1; k <= 2; ++k) {
        CAPTURE(k);
        double a_start, a_length;
        embedded_cue_get_range(table, k, start, length);
        embedded_cue_get_range(again, k, a_start, a_length);
        CHECK(a_start == start);
        CHECK(a_length == length);
    }
}

TEST_CASE("embedded cue: removing a subsong's tags keeps the track layout") {
    // The layout of three_tracks without titles and performers, so any such field seen on a track
    // must come from the file's own fields.
    const char* bare =
        "FILE \"CDImage.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
        "  TRACK 02 AUDIO\r\n    INDEX 01 03:00:00\r\n  TRACK 03 AUDIO\r\n    INDEX 00 06:38:00\r\n    INDEX 01 06:40:00\r\n";
    replaygain_values rg;
    rg.track_gain = -2.0f;
    struct removal {
        uint32_t subsong;
        const char* tracks[3];  // each track's fields afterwards
    };
    // For subsong 2 just that track is stripped down to totaltracks and tracknumber, which come
    // from the layout; its neighbours keep their fields. For subsong 0 the tags of all tracks go,
    // along with those of the file.
    const removal cases[] = {
        {2, {"album=X;artist=A;title=One;totaltracks=3;tracknumber=1", "totaltracks=3;tracknumber=2",
             "album=X;artist=C;title=Three;totaltracks=3;tracknumber=3"}},
        {0, {"totaltracks=3;tracknumber=1", "totaltracks=3;tracknumber=2", "totaltracks=3;tracknumber=3"}},
    };
    for (const removal& c : cases) {
        CAPTURE(c.subsong);
        embedded_cue table;
        track_info_store file = file_info(three_tracks, 600, "album=X");
        file.set_replaygain(rg);
        embedded_cue_load(table, file);
        // The result says whether anything was removed. totaltracks and tracknumber remain and do
        // not count, otherwise the second call would never return false.
        CHECK(embedded_cue_remove_tags(table, c.subsong));
        CHECK_FALSE(embedded_cue_remove_tags(table, c.subsong));  // nothing left to remove
        for (uint32_t k = 1; k <= 3; ++k) {
            CAPTURE(k);
            CHECK(track_meta(table, k) == c.tracks[k - 1]);
        }
        // The sheet is written again with every track; the whole file's ReplayGain went with subsong 0's tags.
        track_info_store out;
        embedded_cue_write_info(table, out);
        embedded_cue again;
        embedded_cue_load(again, out);
        CHECK(embedded_cue_count(again) == 4);
        CHECK(out.get_replaygain().has_track_gain() == (c.subsong != 0));
    }
    // Without a sheet subsong 0 loses every field; a sheet that was refused stays, as the file's layout.
    for (const char* sheet : {"", "not a sheet"}) {
        CAPTURE(sheet);
        embedded_cue table;
        track_info_store whole;
        add_meta_text(whole, "title=Song");
        // The empty string means no cuesheet field at all, which is a different case from a field
        // holding text that is no sheet.
        if (*sheet) whole.meta_set("cuesheet", track_info::npos, sheet, track_info::npos);
        embedded_cue_load(table, whole);
        CHECK(embedded_cue_remove_tags(table, 0));
        track_info_store out;
        embedded_cue_write_info(table, out);
        CHECK(meta_text(out) == (*sheet ? std::string("cuesheet=") + sheet : std::string()));
    }
    embedded_cue table;
    embedded_cue_load(table, file_info(three_tracks, 600));
    // Three tracks, so 4 is unknown. It is reported as a data error, like an unknown number in the
    // other table calls.
    CHECK_THROWS_AS(embedded_cue_remove_tags(table, 4), ketrel_io::exception_io_data);

    // Beside a layout stored apart (a FLAC CUESHEET block), the tracks' own fields only: no sheet, no track
    // numbers; a track without a field the others share makes it an override of each.
    embedded_cue layout;
    embedded_cue_load(layout, file_info(bare, 600));
    embedded_cue tagged;
    embedded_cue_load(tagged, file_info(bare, 600, "album=X;title=Old"));
    track_info_store out;
    // Takes the tagged table and, to compare the tracks with, a table loaded from the layout
    // alone. It returns false when the two differ in their tracks, as the end of this test shows.
    REQUIRE(embedded_cue_write_info_beside(tagged, layout, out));
    CHECK(meta_text(out) == "album=X;title=Old");
    CHECK(out.get_length() == 600);
    // Once track 1 has no album, album=X can no longer stand as a plain field of the file, as
    // loading would hand it to track 1 again. It is therefore written as overrides for tracks 2
    // and 3.
    embedded_cue_remove_tags(tagged, 1);
    REQUIRE(embedded_cue_write_info_beside(tagged, layout, out));
    CHECK(meta_text(out) == "cue_track02_album=X;cue_track02_title=Old;cue_track03_album=X;cue_track03_title=Old");
    // Read back beside the layout, as the FLAC input reads it.
    embedded_cue_load(tagged, [&] {
        // Works on a copy, so `out` stays as it was written. The layout's sheet and the length are
        // added because the fields written beside a layout do not include the sheet.
        track_info_store with_layout(out);
        with_layout.meta_set("cuesheet", track_info::npos, bare, track_info::npos);
        with_layout.set_length(600);
        return with_layout;
    }());
    CHECK(track_meta(tagged, 1) == "totaltracks=3;tracknumber=1");
    CHECK(track_meta(tagged, 2) == "album=X;title=Old;totaltracks=3;tracknumber=2");
    // A new title on one track: the file's own title stays, that track gets its own (which reads back first).
    embedded_cue retitled;
    embedded_cue_load(retitled, file_info(bare, 600, "album=X;title=Old"));
    track_info_store second;
    embedded_cue_get_track_info(retitled, 2, second);
    second.meta_set("title", track_info::npos, "New", track_info::npos);
    embedded_cue_set_track_info(retitled, 2, second);
    REQUIRE(embedded_cue_write_info_beside(retitled, layout, out));
    // title=Old can stay on the file here because track 2 still has a title, and its override wins
    // over the file's. Tracks 1 and 3 take the file's value and need no override.
    CHECK(meta_text(out) == "album=X;cue_track02_title=New;title=Old");
    embedded_cue_load(retitled, [&] {
        track_info_store with_layout(out);
        with_layout.meta_set("cuesheet", track_info::npos, bare, track_info::npos);
        with_layout.set_length(600);
        return with_layout;
    }());
    CHECK(track_meta(retitled, 1) == "album=X;title=Old;totaltracks=3;tracknumber=1");
    CHECK(track_meta(retitled, 2) == "album=X;title=New;totaltracks=3;tracknumber=2");
    // The sheet's titles and performers, not written as a sheet, are overrides.
    embedded_cue titled;
    embedded_cue_load(titled, file_info(three_tracks, 600));
    REQUIRE(embedded_cue_write_info_beside(titled, layout, out));
    // The album is the sheet's disc title, the same on every track, so it becomes a plain field.
    // With no sheet written, the titles and artists have no other place than the overrides.
    CHECK(meta_text(out) ==
          "album=Disc;cue_track01_artist=A;cue_track01_title=One;cue_track02_artist=B;cue_track02_title=Two;"
          "cue_track03_artist=C;cue_track03_title=Three");
    // Other tracks than the layout's are no write beside it.
    embedded_cue moved;
    std::string shifted = bare;
    // Moves the start of track 2 from 180 to 181 seconds. That single second makes it another
    // layout, and the write must be refused with `untouched` left empty.
    shifted.replace(shifted.find("03:00:00"), 8, "03:01:00");
    embedded_cue_load(moved, file_info(shifted, 600));
    track_info_store untouched;
    CHECK_FALSE(embedded_cue_write_info_beside(moved, layout, untouched));
    CHECK(meta_text(untouched).empty());
}

TEST_CASE("embedded cue: a write keeps the stored sheet, changing only the TITLE lines of retitled tracks") {
    // A sheet as a tagger stores it (LF line ends, a disc PERFORMER, a REM line), beside the file's own ARTIST.
    const std::string stored =
        "REM GENRE Rock\nPERFORMER \"Band\"\nFILE \"disc.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 03:00:00\n"
        "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 06:40:00\n";
    // Reads the subsong, changes one field and stores it again. The reading is needed because
    // storing replaces all of the subsong's metadata; a store with just the changed field would
    // drop the others. An empty `value` means removing the field, which must then be present.
    auto edit = [&](embedded_cue& table, uint32_t subsong, const char* name, const char* value) {
        track_info_store edited;
        embedded_cue_get_track_info(table, subsong, edited);
        if (*value) edited.meta_set(name, track_info::npos, value, track_info::npos);
        else edited.meta_remove_mask(kpl::bit_mask_one(uint32_t(edited.meta_find(name))));
        embedded_cue_set_track_info(table, subsong, edited);
    };
    // Takes the info by value, so removing the sheet does not touch the caller's copy. The info
    // must have a cuesheet field, as the index found is used without a check.
    auto text_without_sheet = [](track_info_store info) {
        info.meta_remove_mask(kpl::bit_mask_one(uint32_t(info.meta_find("cuesheet"))));
        return meta_text(info);
    };
    // Replacing zero characters inserts the line in front of track 2's INDEX line, the only one
    // that begins with 03. replace changes the string it is called on, hence the copy of `stored`.
    const std::string zwei = std::string(stored).replace(stored.find("    INDEX 01 03"), 0, "    TITLE \"Zwei\"\n");
    const struct {
        const char* what;
        const char* fields;  // the file's own fields beside the sheet
        uint32_t subsong;
        const char *name, *value;
        std::string sheet;   // the sheet written
        const char* beside;  // the other fields written
    } rows[] = {
        {"a field the sheet has no line for", "artist=Corpus", 1, "album", "New", stored,
         "artist=Corpus;cue_track01_album=New"},
        {"a new title", "artist=Corpus", 1, "title", "Uno",
         std::string(stored).replace(stored.find("\"One\""), 5, "\"Uno\""), "artist=Corpus"},
        {"a title for a track without one", "artist=Corpus", 2, "title", "Zwei", zwei, "artist=Corpus"},
        {"a title removed", "artist=Corpus", 3, "title", "",
         std::string(stored).replace(stored.find("    TITLE \"Three\"\n"), 18, ""), "artist=Corpus"},
        {"a title no TITLE line holds as it is", "artist=Corpus", 1, "title", "Say \"hi\"", stored,
         "artist=Corpus;cue_track01_title=Say \"hi\""},
        // The file's own title, which other readers show, stays the file's: the retitled track's own value
        // stands in its place, the others get none.
        {"one track retitled beside the file's title", "artist=Corpus;title=Disc", 2, "title", "Zwei", zwei,
         "artist=Corpus;title=Disc;cue_track02_title=Zwei"},
        {"one track's artist beside the file's", "artist=Corpus;title=Disc", 3, "artist", "Guest", stored,
         "artist=Corpus;cue_track03_artist=Guest;title=Disc"},
    };
    // A new title changes its TITLE line and nothing else. Whatever a TITLE line cannot say goes
    // beside the sheet: an album, an artist, or a title with double quotes, for which the sheet
    // keeps its old "One" and the override holds the real text.
    for (const auto& r : rows) {
        CAPTURE(r.what);
        embedded_cue table;
        embedded_cue_load(table, file_info(stored, 600, r.fields));
        edit(table, r.subsong, r.name, r.value);
        track_info_store out;
        embedded_cue_write_info(table, out);
        // Makes sure the next call has something to do: if the regenerated sheet already matched,
        // the comparison after it would prove nothing.
        CHECK(std::string(out.meta_get_first("cuesheet")) != r.sheet);  // written anew
        // Comes after embedded_cue_write_info and works on its result: it puts the stored sheet,
        // with the TITLE lines brought up to date, in place of the regenerated one and drops the
        // fields that the stored sheet supplies by itself.
        embedded_cue_keep_stored_sheet(table, out);
        CHECK(std::string(out.meta_get_first("cuesheet")) == r.sheet);
        // No "totaltracks", "album artist" or "genre": the sheet gives them, and the file had no such field.
        CHECK(text_without_sheet(out) == r.beside);
        CHECK(out.get_length() == 600);
    }

    // A field the sheet gives that a track lost: only a sheet written anew can say that.
    {
        embedded_cue table;
        embedded_cue_load(table, file_info(stored, 600, "artist=Corpus"));
        // The genre comes from the sheet's REM GENRE line, which applies to every track. If that
        // line were kept, loading would give track 1 its genre back.
        edit(table, 1, "genre", "");
        track_info_store out;
        embedded_cue_write_info(table, out);
        // A copy taken before the call. Equality afterwards shows that
        // embedded_cue_keep_stored_sheet left the regenerated sheet and all other fields in place.
        const track_info_store regenerated(out);
        embedded_cue_keep_stored_sheet(table, out);
        CHECK(meta_text(out) == meta_text(regenerated));
    }
}
