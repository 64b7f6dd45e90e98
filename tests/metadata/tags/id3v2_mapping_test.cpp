/*
 * Checks the mapping between ID3v2 frames and track info fields in both directions. Reading cases
 * build a tag from frames and compare the fields as text; writing cases turn an info into a tag,
 * compare its frames as text and mostly read them back. Later cases write into tags that already
 * have frames, because the writer uses those to decide what to keep byte for byte. Version matters
 * throughout: 2.3 and 2.4 differ in list separators, date frames and text encoding, and a 2.2 tag
 * is written as 2.3.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v2_mapping.h"
#include "tests/metadata/tags/tag_bytes.h"
#include "tests/metadata/tags/tag_info_text.h"

using id3parser::frame;
using tag_test::info_from;
using tag_test::meta_text;

namespace {

// Shifts the four characters into one integer, first character highest, so that f.id >> 24 yields
// the leading letter that frames_text tests.
uint32_t fid(const char* id) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(id[i]);
    return v;
}

// Undoes fid by taking the bytes from the highest down.
std::string id_text(uint32_t id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char((id >> shift) & 0xFF);
    return s;
}

// A text frame: the first string through setText, the others through appendText.
frame text(const char* id, std::vector<std::string> strings, uint8_t encoding = 3) {
    frame f(fid(id));
    // An empty list still gives a valid payload holding one empty string, so strings[0] is never
    // read from an empty vector.
    id3parser::setText(f, strings.empty() ? std::string() : strings[0], encoding);
    for (size_t i = 1; i < strings.size(); ++i) id3parser::appendText(f, strings[i]);
    return f;
}

// Takes frames by value and moves them in, so a caller's list stays intact unless the caller moves
// it too.
id3parser::tag make_tag(int version, std::vector<frame> frames) {
    id3parser::tag t;
    t.version = version;
    t.frames = std::move(frames);
    return t;
}

// Drops everything but the meta fields; ReplayGain values have to be checked on the info itself.
std::string read_meta(const id3parser::tag& t) {
    track_info_store info;
    id3v2_tag_to_info(t, info);
    return meta_text(info);
}

// The frames of a tag as "ID:string|string" lines joined by ", " (URL frames as their text).
std::string frames_text(const id3parser::tag& t) {
    std::string out;
    for (const frame& f : t.frames) {
        if (!out.empty()) out += ", ";
        out += id_text(f.id) + ":";
        // These payloads are binary. Reading them as strings would misread the bytes or throw, so
        // just their size is shown.
        if (f.id == fid("APIC") || f.id == fid("PRIV")) {
            out += "(" + std::to_string(f.data.size()) + " bytes)";
        } else if (f.id >> 24 == 'W' && f.id != fid("WXXX")) {
            // These frames hold a bare URL with no encoding byte, so valueCount and getValue would
            // take its first letter for an encoding.
            out += id3parser::urlText(f);
        } else if (f.id == fid("WXXX")) {
            // The description is ordinary encoded text, but the URL behind it is single-byte text
            // whatever the encoding, so each part needs its own reader.
            out += id3parser::getValue(f, 0) + "|" + id3parser::userUrl(f);
        } else {
            // Neither the encoding nor the COMM and USLT language appears in the text. Two frames
            // that print alike can therefore differ in bytes, which is why the tests for kept
            // frames also compare the payloads.
            uint32_t n = id3parser::valueCount(f);
            id3parser::textCursor c;
            for (uint32_t i = 0; i < n; ++i) out += (i ? "|" : "") + id3parser::getValue(f, i, c, false);
        }
    }
    return out;
}

// "name=value" lines in the order reading gives them: by name without letter case, values in order.
std::string by_name(const std::string& meta) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts at each '|' and steps past it, with the end of the text acting as the last bar. Empty
    // text skips the loop, as it would otherwise yield one empty line. Values must not contain '|'
    // themselves.
    while (start <= meta.size() && !meta.empty()) {
        size_t bar = meta.find('|', start);
        if (bar == std::string::npos) bar = meta.size();
        lines.push_back(meta.substr(start, bar - start));
        start = bar + 1;
    }
    // The key is the name in lower case, so "MOOD" sorts between "genre" and "title" and not ahead
    // of all lower-case names.
    auto key = [](const std::string& line) {
        std::string k = line.substr(0, line.find('='));
        for (char& c : k) c = char(tolower(c));
        return k;
    };
    // The sort must be stable: several values of one field have equal keys, and artist=A has to
    // stay ahead of artist=B.
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "|") + l;
    return out;
}

// Here old stands for the frames already in the tag. With the default empty list each frame in the
// result was made from the info.
id3parser::tag written(const track_info& info, int version, std::vector<frame> old = {}) {
    id3parser::tag t = make_tag(version, std::move(old));
    id3v2_info_to_tag(info, t);
    return t;
}

}  // namespace

TEST_CASE("frames are read into fields by their rules") {
    // The version decides how lists are split: 2.3 divides artists at " / " and genres at ";",
    // while 2.4 takes such text whole and expects separate strings. Separate strings are accepted
    // in 2.3 too. A frame for a single-value field gives its first string and ignores the rest.
    struct row {
        const char* what;
        int version;
        std::vector<frame> frames;
        // TDAT is day then month: "0605" with year 1999 gives 1999-05-06, in whichever order the
        // two frames come. A day of 00 means none, so "0005" gives 1999-05. For genres, "(17)" is
        // looked up by number and any text behind it is ignored, "((" stands for a literal
        // parenthesis, and other text in parentheses gives nothing.
        const char* meta;
    } rows[] = {
        {"2.3 artist split at ' / '", 3, {text("TPE1", {"A / B"})}, "artist=A|artist=B"},
        {"2.4 artist not split", 4, {text("TPE1", {"A / B"})}, "artist=A / B"},
        {"two strings in 2.3", 3, {text("TPE1", {"A", "B"})}, "artist=A|artist=B"},
        {"two strings in 2.4", 4, {text("TPE1", {"A", "B"})}, "artist=A|artist=B"},
        {"single-value frame takes string 0", 4, {text("TIT2", {"T", "ignored"})}, "title=T"},
        {"track and total", 3, {text("TRCK", {"5/12"})}, "totaltracks=12|tracknumber=5"},
        {"only a total", 3, {text("TRCK", {"/12"})}, "totaltracks=12"},
        {"disc number", 4, {text("TPOS", {"2"})}, "discnumber=2"},
        {"genre by number", 3, {text("TCON", {"(17)"})}, "genre=Rock"},
        {"genre number with text behind", 3, {text("TCON", {"(17)Rock & Roll"})}, "genre=Rock"},
        {"genre number 126 is nothing", 3, {text("TCON", {"(126)"})}, ""},
        {"genre remix and cover", 3, {text("TCON", {"(RX);(CR)"})}, "genre=Remix|genre=Cover"},
        {"escaped parenthesis", 4, {text("TCON", {"((foo)"})}, "genre=(foo)"},
        {"other parenthesised text", 4, {text("TCON", {"(foo)"})}, ""},
        {"2.3 genres split at ';'", 3, {text("TCON", {"Rock; Pop ;Jazz"})}, "genre=Rock|genre=Pop|genre=Jazz"},
        {"2.4 genre keeps ';'", 4, {text("TCON", {"Rock;Pop"})}, "genre=Rock;Pop"},
        {"2.4 genres as strings", 4, {text("TCON", {"Rock", "(32)"})}, "genre=Rock|genre=Classical"},
        {"year then day-month", 3, {text("TYER", {"1999"}, 0), text("TDAT", {"0605"}, 0)}, "date=1999-05-06"},
        {"day-month then year", 3, {text("TDAT", {"0605"}, 0), text("TYER", {"1999"}, 0)}, "date=1999-05-06"},
        {"month only", 3, {text("TYER", {"1999"}, 0), text("TDAT", {"0005"}, 0)}, "date=1999-05"},
        {"month only, year second", 3, {text("TDAT", {"0005"}, 0), text("TYER", {"1999"}, 0)}, "date=1999-05"},
        {"odd year text kept when alone", 3, {text("TYER", {"c. 1970"}, 0)}, "date=c. 1970"},
        {"2.4 recording time", 4, {text("TDRC", {"2004-05-06T12:00"})}, "date=2004-05-06T12:00"},
        {"comment without description", 3, {text("COMM", {"", "hello"}, 1)}, "comment=hello"},
        {"comment with description", 3, {text("COMM", {"D", "x"}, 1)}, "comment D=x"},
        {"encoder comment ignored", 3, {text("COMM", {"iTunSMPB", " 00000000 00000840"}, 0)}, ""},
        {"lyrics", 4, {text("USLT", {"", "la la"})}, "unsynced lyrics=la la"},
        {"user text", 4, {text("TXXX", {"MOOD", "calm", "warm"})}, "MOOD=calm|MOOD=warm"},
        {"user text without value", 4, {text("TXXX", {"MOOD"})}, ""},
        {"user text without name", 4, {text("TXXX", {"", "x"})}, ""},
        {"numbered user text merges", 3, {text("TXXX", {"X[1]", "a"}), text("TXXX", {"X[2]", "b"})}, "X=a|X=b"},
        {"user URL", 3, {frame(fid("WXXX"), tag_bytes::cat({{0}, tag_bytes::b("Shop"), {0}, tag_bytes::b("http://s")}))},
         "www Shop=http://s"},
        {"URL frame", 3, {frame(fid("WOAR"), tag_bytes::b("http://a"))}, "artist webpage url=http://a"},
        {"original year", 3, {text("TORY", {"1970"}, 0)}, "original release date=1970"},
        {"sort orders", 4, {text("TSOP", {"Beatles, The"})}, "artistsortorder=Beatles, The"},
        {"broken frame skipped", 3, {text("TALB", {"Al"}), frame(fid("TIT2"), {9, 'x'}), text("TPE1", {"A"})},
         "album=Al|artist=A"},
        {"unknown and picture frames read nothing", 3, {frame(fid("PRIV"), {1, 2}), frame(fid("APIC"), {0, 0, 3, 0})}, ""},
    };
    // Frames that cannot be used must not spoil the others: a title with encoding byte 9 is
    // skipped while the album before it and the artist after it are still read. Frames that map to
    // no field, such as PRIV and APIC, leave the info empty.
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        CHECK(read_meta(make_tag(r.version, r.frames)) == r.meta);
    }
}

TEST_CASE("a compilation flag shows an album artist only when it is set") {
    // The flag's text is passed through unchanged, blanks and letter case included; just the
    // decision about the album artist interprets it. "1", "yes", "TRUE" and " 01 " count as set,
    // while "0", "00", "no", "False" and "n/a" do not. A TPE2 frame takes precedence over the
    // invented value.
    struct row {
        std::vector<frame> frames;
        const char* meta;
    } rows[] = {
        {{text("TCMP", {"1"})}, "album artist=Various Artists|itunescompilation=1"},
        {{text("TCMP", {"0"})}, "itunescompilation=0"},
        {{text("TCMP", {"00"})}, "itunescompilation=00"},
        {{text("TCMP", {"no"})}, "itunescompilation=no"},
        {{text("TCMP", {"False"})}, "itunescompilation=False"},
        {{text("TCMP", {"n/a"})}, "itunescompilation=n/a"},
        {{text("TCMP", {"yes"})}, "album artist=Various Artists|itunescompilation=yes"},
        {{text("TCMP", {"TRUE"})}, "album artist=Various Artists|itunescompilation=TRUE"},
        {{text("TCMP", {" 01 "})}, "album artist=Various Artists|itunescompilation= 01 "},
        {{text("TCMP", {"1"}), text("TPE2", {"X"})}, "album artist=X|itunescompilation=1"},
    };
    for (const row& r : rows) CHECK(read_meta(make_tag(3, r.frames)) == r.meta);

    // The shown value is not written back; a real one is.
    id3parser::tag t = make_tag(3, {text("TCMP", {"1"})});
    track_info_store info;
    id3v2_tag_to_info(t, info);
    // The info now holds "Various Artists" as an ordinary field. Writing it would turn a value
    // derived from the flag into a stored one, and it would then outlast the flag.
    id3v2_info_to_tag(info, t);
    CHECK(frames_text(t) == "TCMP:1");
    CHECK(read_meta(t) == "album artist=Various Artists|itunescompilation=1");

    // The fields shown are the same as above. What differs is the TPE2 frame in the tag being
    // rewritten, and that makes the value a stored one to keep.
    id3parser::tag with_tpe2 = make_tag(3, {text("TCMP", {"1"}), text("TPE2", {"Various Artists"})});
    id3v2_tag_to_info(with_tpe2, info);
    id3v2_info_to_tag(info, with_tpe2);
    CHECK(frames_text(with_tpe2) == "TCMP:1, TPE2:Various Artists");

    // A user who takes the flag away keeps the album artist written out.
    info.meta_remove_all();
    // With no flag in the info the name can no longer be derived on reading, so leaving it out
    // would lose it.
    info.meta_add("album artist", track_info::npos, "Various Artists", track_info::npos);
    id3parser::tag plain = make_tag(3, {});
    id3v2_info_to_tag(info, plain);
    CHECK(frames_text(plain) == "TPE2:Various Artists");
}

TEST_CASE("ReplayGain travels in TXXX frames and never as a meta field") {
    // The descriptions differ in letter case, and the album gain holds text that is no number. The
    // first two must be recognised, and the third must leave the album gain unset without becoming
    // a meta field.
    id3parser::tag t = make_tag(3, {text("TXXX", {"replaygain_track_gain", "-6.20 dB"}, 0),
                                    text("TXXX", {"REPLAYGAIN_ALBUM_PEAK", "0.988000"}, 0),
                                    text("TXXX", {"replaygain_album_gain", "n/a"}, 0), text("TIT2", {"T"})});
    track_info_store info;
    id3v2_tag_to_info(t, info);
    CHECK(meta_text(info) == "title=T");
    replaygain_values rg = info.get_replaygain();
    CHECK(rg.track_gain == doctest::Approx(-6.2));
    CHECK(rg.album_peak == doctest::Approx(0.988));
    CHECK_FALSE(rg.has_album_gain());

    // Writes back into the tag just read, so the writer can look up how each old description was
    // spelled.
    id3v2_info_to_tag(info, t);
    // The unchanged old TIT2 is kept and comes after the new frames; each ReplayGain frame keeps its description's
    // letter case.
    CHECK(frames_text(t) == "TXXX:REPLAYGAIN_ALBUM_PEAK|0.988000, TXXX:replaygain_track_gain|-6.20 dB, TIT2:T");
    CHECK(t.frames[0].data[0] == 0);  // plain ASCII
}

TEST_CASE("fields are written as the frames of their version") {
    struct row {
        const char* what;
        int version;
        track_info_store info;
        const char* frames;
        // Set to false where writing normalises the value, so that reading gives something else.
        // Date "2004 05 06" is stored as 2004 and 0605 and returns as 2004-05-06; "commentXYZ"
        // returns with a blank before XYZ.
        bool reads_back = true;
    } rows[] = {
        {"two artists in 2.3", 3, info_from({"artist=A", "artist=B"}), "TPE1:A / B"},
        {"two artists in 2.4", 4, info_from({"artist=A", "artist=B"}), "TPE1:A|B"},
        {"track with a total holding '/'", 3, info_from({"tracknumber=5", "totaltracks=1/2"}), "TRCK:5/1_2", false},
        {"track holding '/' ignores the total", 3, info_from({"tracknumber=5/6/7", "totaltracks=9"}), "TRCK:5/6_7", false},
        {"a total alone goes to TXXX", 3, info_from({"totaltracks=9"}), "TXXX:totaltracks|9"},
        {"genre starting with '('", 3, info_from({"genre=(foo)", "genre=Rock"}), "TCON:((foo);Rock"},
        {"genres in 2.4", 4, info_from({"genre=(foo)", "genre=Rock"}), "TCON:((foo)|Rock"},
        {"2.3 full date", 3, info_from({"date=2004-05-06"}), "TYER:2004, TDAT:0605"},
        {"2.3 date with blanks", 3, info_from({"date=2004 05 06"}), "TYER:2004, TDAT:0605", false},
        {"2.3 year and month", 3, info_from({"date=2004-05"}), "TYER:2004, TDAT:0005"},
        {"2.3 year", 3, info_from({"date=2004"}), "TYER:2004"},
        {"2.3 date with a time is kept in TXXX", 3, info_from({"date=2004-05-06T12:00"}), "TXXX:date|2004-05-06T12:00"},
        {"2.3 date of another shape is kept", 3, info_from({"date=1999-2000"}), "TXXX:date|1999-2000"},
        {"2.4 timestamp", 4, info_from({"date=2004-05-06T12:00"}), "TDRC:2004-05-06T12:00"},
        {"2.4 two timestamps", 4, info_from({"date=2004/2005-01"}), "TDRC:2004/2005-01"},
        {"2.4 other date to TXXX", 4, info_from({"date=spring 2004"}), "TXXX:date|spring 2004"},
        {"2.3 original year", 3, info_from({"original release date=1970"}), "TORY:1970"},
        {"2.3 original date to TXXX", 3, info_from({"original release date=1970-01"}), "TXXX:original release date|1970-01"},
        {"two titles in 2.4", 4, info_from({"title=A", "title=B"}), "TXXX:title|A|B"},
        {"two titles in 2.3", 3, info_from({"title=A", "title=B"}), "TXXX:title|A, TXXX:title|B"},
        {"comment with description", 3, info_from({"comment D=x"}), "COMM:D|x"},
        {"comment letters", 3, info_from({"commentXYZ=x"}), "COMM:XYZ|x", false},
        {"URL with description", 3, info_from({"wwwXYZ=http://x"}), "WXXX:XYZ|http://x", false},
        {"URL without description", 3, info_from({"www=http://x"}), "WXXX:|http://x"},
        {"lyrics", 4, info_from({"unsynced lyrics=la"}), "USLT:|la"},
        {"URL frame", 3, info_from({"artist webpage url=http://a"}), "WOAR:http://a"},
        {"unknown field", 4, info_from({"MOOD=calm", "MOOD=warm"}), "TXXX:MOOD|calm|warm"},
        {"frame order", 3, info_from({"artist=A", "title=T", "genre=G", "tracknumber=1", "album=Al", "date=2000"}),
         "TIT2:T, TALB:Al, TCON:G, TYER:2000, TRCK:1, TPE1:A"},
    };
    // Separators inside values have to be defused. In TRCK the first '/' divides number from
    // total, so a total of "1/2" becomes "1_2", and track "5/6/7" becomes "5/6_7" with its own
    // total winning over 9. A genre that starts with '(' gets a second one, or reading would take
    // it for a reference and drop it.
    for (row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        // A value its frame cannot express goes to TXXX under the field name. In 2.3 TORY holds a
        // year, so 1970-01 goes there, and two titles do not fit the single-value TIT2. In 2.4 one
        // TXXX holds all the values; in 2.3 each value gets its own frame.
        id3parser::tag t = written(r.info, r.version);
        CHECK(frames_text(t) == r.frames);
        CHECK(t.version == r.version);
        // Reading returns fields sorted by name, while the info keeps the order of its literals,
        // so the expected text is sorted before comparing.
        if (r.reads_back) CHECK(read_meta(t) == by_name(meta_text(r.info)));
    }
}

TEST_CASE("a written tag reads back the same fields in both versions") {
    // Covers the fields that share a frame or need escaping: number and total for track and disc,
    // a comment with and without description, and a genre in parentheses.
    track_info_store info =
        info_from({"album=Al", "album artist=AA", "artist=A", "artist=B", "comment=c", "comment D=d", "composer=C",
                   "date=2004-05-06", "discnumber=1", "genre=Rock", "genre=(x)", "MOOD=calm", "title=Caf\xC3\xA9",
                   "totaldiscs=2", "totaltracks=12", "tracknumber=5", "unsynced lyrics=la", "www=http://w"});
    replaygain_values rg;
    // Both values are exact in binary and need few decimals, so they survive the trip through text
    // and the == below can hold.
    rg.track_gain = -6.5f;
    rg.track_peak = 0.5f;
    info.set_replaygain(rg);
    // The expected text is the same for both versions, although 2.3 joins the two artists into one
    // string and splits the date over two frames.
    for (int version : {3, 4}) {
        CAPTURE(version);
        id3parser::tag t = written(info, version);
        track_info_store back;
        id3v2_tag_to_info(t, back);
        CHECK(meta_text(back) ==
              "album=Al|album artist=AA|artist=A|artist=B|comment=c|comment D=d|composer=C|date=2004-05-06|"
              "discnumber=1|genre=Rock|genre=(x)|MOOD=calm|title=Caf\xC3\xA9|totaldiscs=2|totaltracks=12|"
              "tracknumber=5|unsynced lyrics=la|www=http://w");
        CHECK(back.get_replaygain() == rg);
    }
}

// An old frame is kept when the fields it gives match the info, or when it gives no field at all.
// Otherwise it is dropped, and whatever the info still holds is written as new frames ahead of the
// kept ones.
TEST_CASE("old frames that still say the same survive a rewrite byte for byte") {
    const frame old_artist = text("TPE1", {"A"}, 0);  // encoding 0, unlike what the writer would make
    const frame picture(fid("APIC"), {0, 'i', 0, 3, 0, 0xFF, 0xD8});
    const frame priv(fid("PRIV"), {'o', 0, 1});
    // Reading ignores this encoder comment, so no field stands for it. It must not be mistaken for
    // the ordinary comment, which is written next to it.
    const frame itunes = text("COMM", {"iTunNORM", " 0000"}, 0);
    // Numbered descriptions are merged into one field on reading, so the frame is replaced by one
    // with the plain name, even when its value is unchanged.
    const frame numbered = text("TXXX", {"X[1]", "a"});
    // Two frames that together form one date. They can be kept only as a pair, since neither holds
    // the whole value.
    const frame old_date_y = text("TYER", {"2004"}, 0), old_date_d = text("TDAT", {"0605"}, 0);
    // ReplayGain frames follow the values in the info, not the old payload. The row that uses this
    // frame has an info without gain, so the frame disappears.
    const frame rg = text("TXXX", {"replaygain_track_gain", "-1.00 dB"}, 0);

    struct row {
        const char* what;
        int version;
        std::vector<frame> old;
        track_info_store info;
        const char* frames;
    } rows[] = {
        {"unchanged artist keeps the old frame", 3, {old_artist}, info_from({"Artist=A"}), "TPE1:A"},
        {"changed artist gets a new frame", 3, {old_artist}, info_from({"artist=B"}), "TPE1:B"},
        {"picture and private frames after the new ones", 3, {picture, priv}, info_from({"title=T"}),
         "TIT2:T, APIC:(7 bytes), PRIV:(3 bytes)"},
        {"encoder comment kept", 3, {itunes}, info_from({"comment=c"}), "COMM:|c, COMM:iTunNORM| 0000"},
        {"numbered user text dropped", 3, {numbered}, info_from({"X=a"}), "TXXX:X|a"},
        {"year and day-month kept together", 3, {old_date_y, old_date_d}, info_from({"date=2004-05-06"}),
         "TYER:2004, TDAT:0605"},
        {"ReplayGain frame rebuilt", 3, {rg}, info_from({}), ""},
        {"removed field drops its frame", 3, {old_artist, picture}, info_from({}), "APIC:(7 bytes)"},
    };
    for (row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        id3parser::tag t = written(r.info, r.version, r.old);
        // This text would look the same for a kept and a rebuilt artist frame, because the
        // encoding is not shown. The payload comparisons below settle that.
        CHECK(frames_text(t) == r.frames);
    }

    // Only the comment has no matching old frame, so it is written first and the three old frames
    // follow in their former order, at indexes 1 to 3.
    id3parser::tag t = written(info_from({"artist=A", "comment=c"}), 3, {picture, old_artist, itunes});
    // The kept frames are the very bytes that were read.
    REQUIRE(t.frames.size() == 4);
    CHECK(t.frames[1].data == picture.data);
    CHECK(t.frames[2].data == old_artist.data);
    CHECK(t.frames[3].data == itunes.data);
}

TEST_CASE("a 2.2 or new tag is written as 2.3, with the frames the fields do not change") {
    // The frames already carry four-letter ids although the version says 2; the parsed tag further
    // down shows the same form coming from three-letter ids.
    id3parser::tag t = make_tag(2, {text("TIT2", {"old"}), frame(fid("APIC"), {0, 'i', 0, 3, 0, 1}),
                                    text("COMM", {"", "kept"}, 0)});
    id3v2_info_to_tag(info_from({"title=new", "comment=kept"}), t);
    CHECK(t.version == 3);
    // The comment follows the picture because it is the old frame, kept since its value still
    // matches; a newly written one would stand ahead of the picture.
    CHECK(frames_text(t) == "TIT2:new, APIC:(6 bytes), COMM:|kept");

    // No version is set here, so the writer has to settle on one for a tag that was never read.
    id3parser::tag fresh;
    id3v2_info_to_tag(info_from({"title=x"}), fresh);
    CHECK(fresh.version == 3);
    CHECK(frames_text(fresh) == "TIT2:x");
    CHECK(fresh.frames[0].data[0] == 1);  // UTF-16 with mark in 2.3

    // An iTunes 2.2 tag: a title write keeps the compilation flag, the sort names, the lyrics, the date's
    // day and month and the play counter, each under its 2.3 id; only the title frame is new.
    using namespace tag_bytes;
    const bytes itunes = id3_header(2, 0, cat({frame22("TT2", text0("Old")), frame22("TCP", text0("1")),
                                                frame22("TSP", text0("Band, The")), frame22("TST", text0("Song, A")),
                                                frame22("TSA", text0("Album, An")), frame22("TS2", text0("Various")),
                                                frame22("TSC", text0("Bach")), frame22("TYE", text0("1999")),
                                                frame22("TDA", text0("2412")), frame22("CNT", {0, 0, 1, 2}),
                                                frame22("ULT", cat({{0}, b("eng"), {0}, b("la la")}))}));
    id3parser::memoryReader in(itunes.data(), itunes.size());
    id3parser::tag t22;
    // The filter must let the play counter through: it maps to no field, so the writer can only
    // preserve it if parsing put it into the tag.
    id3parser::parseTag(in, t22, id3parser::frameFilter::everything());
    track_info_store shown;
    id3v2_tag_to_info(t22, shown);
    const std::string before = meta_text(shown);
    // Confirms first that the fields were read. If one were missing from the info, the writer
    // would rightly drop its frame, and the comparison at the end would fail for a misleading
    // reason. The date joins 1999 with 2412, day 24 and month 12.
    for (const char* field : {"itunescompilation=1", "artistsortorder=Band, The", "titlesortorder=Song, A",
                              "albumsortorder=Album, An", "albumartistsortorder=Various", "composersortorder=Bach",
                              "date=1999-12-24", "unsynced lyrics=la la"}) {
        CHECK_MESSAGE(before.find(field) != std::string::npos, field, " in ", before);
    }
    // Changes just the title, so the other frames still match the info and qualify for keeping.
    shown.meta_set("title", track_info::npos, "New", track_info::npos);
    id3v2_info_to_tag(shown, t22);
    CHECK(t22.version == 3);
    auto counter = std::find_if(t22.frames.begin(), t22.frames.end(), [](const frame& f) { return f.id == fid("PCNT"); });
    // Must stop the test if the frame is absent, as the iterator is dereferenced next.
    REQUIRE(counter != t22.frames.end());
    CHECK(counter->data == bytes{0, 0, 1, 2});
    // The counter is binary and frames_text would try to read it as text, so it is taken out once
    // its bytes have been checked. The iterator must not be used after this.
    t22.frames.erase(counter);
    CHECK(frames_text(t22) == "TIT2:New, TCMP:1, TSOP:Band, The, TSOT:Song, A, TSOA:Album, An, TSO2:Various, "
                              "TSOC:Bach, USLT:|la la, TYER:1999, TDAT:2412");
}
