/*
 * Checks that id3v2_edit_tag changes a stored tag in place, touching only frames whose fields
 * differ from the wanted info. Each case copies a stored tag, reads it into an info, applies the
 * changes there and passes both to the edit. The resulting frames are compared as one line of
 * text, and the tag is then read again to confirm that it gives the wanted fields. A final case
 * asks for no change and compares the frame payloads directly.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/kpl/bit_array.h"
#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v2_edit.h"
#include "metadata/tags/id3v2_mapping.h"
#include "tests/metadata/tags/tag_info_text.h"

using id3parser::frame;

namespace edit_test {

// Builds the integer frame id with the first character in the highest byte, the order that the
// shifts in edit_frames_text undo.
uint32_t edit_fid(const char* id) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(id[i]);
    return v;
}

// The first string goes through setText, which fixes the encoding, and the others are appended in
// that encoding. The list must hold at least one string.
frame edit_text(const char* id, std::vector<std::string> strings, uint8_t encoding = 3) {
    frame f(edit_fid(id));
    id3parser::setText(f, strings[0], encoding);
    for (size_t i = 1; i < strings.size(); ++i) id3parser::appendText(f, strings[i]);
    return f;
}

// setText puts its own language into a new COMM payload. The three bytes behind the encoding byte
// are overwritten afterwards, which gives the cases a language that an edit could lose.
frame comment(const char* language, const std::string& description, const std::string& value, uint8_t encoding) {
    frame f = edit_text("COMM", {description, value}, encoding);
    for (int i = 0; i < 3; ++i) f.data[1 + i] = uint8_t(language[i]);
    return f;
}

// The frames as "ID:string|string" (with the encoding byte as "ID/e" where it is not the tag's default),
// binary frames as their size, joined by ", ".
std::string edit_frames_text(const id3parser::tag& t) {
    std::string out;
    for (const frame& f : t.frames) {
        if (!out.empty()) out += ", ";
        std::string id;
        for (int shift = 24; shift >= 0; shift -= 8) id += char((f.id >> shift) & 0xFF);
        const bool is_text = id[0] == 'T' || id == "COMM";
        // The encoding expected of newly written text: 3 in a 2.4 tag, 1 otherwise. Showing just
        // the deviations makes a kept encoding visible, so "TIT2/0:New" means that the old
        // encoding 0 survived the edit.
        const uint8_t plain = t.version == 4 ? 3 : 1;
        out += id;
        if (is_text && !f.data.empty() && f.data[0] != plain) out += "/" + std::to_string(f.data[0]);
        // The language occupies payload bytes 1 to 3, so a COMM payload needs at least four bytes
        // here.
        if (id == "COMM") out += "/" + std::string(f.data.begin() + 1, f.data.begin() + 4);
        out += ":";
        if (!is_text) {
            out += "(" + std::to_string(f.data.size()) + " bytes)";
            continue;
        }
        // A COMM description counts as the first string, so an empty one leaves a leading bar, as
        // in "COMM/1/deu:|Hallo".
        const uint32_t n = id3parser::valueCount(f);
        id3parser::textCursor c;
        for (uint32_t i = 0; i < n; ++i) out += (i ? "|" : "") + id3parser::getValue(f, i, c, false);
    }
    return out;
}

// The stored tag's info with the changes: "name=value" sets, "name=" removes.
track_info_store changed_info(const id3parser::tag& t, const std::vector<std::string>& change) {
    track_info_store info;
    id3v2_tag_to_info(t, info);
    for (const std::string& line : change) {
        // Splits at the first '=', so the value may contain more of them. Each change line must
        // have one.
        const size_t eq = line.find('=');
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        const int32_t field = info.meta_find(name.c_str());
        // The old field goes first, with all its values, so that "artist=C" replaces both A and B.
        // meta_remove_mask takes a bit per field, hence the one-bit mask made from the index.
        if (field >= 0) info.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(field)));
        if (!value.empty()) info.meta_set(name.c_str(), track_info::npos, value.c_str(), track_info::npos);
    }
    return info;
}

// The info's "name=value" lines, sorted: fields compare whatever order they come in.
std::vector<std::string> sorted_meta(const track_info& info) {
    // Each value gets its own line, so repeated values count in the comparison, but their order
    // within a field does not.
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) lines.push_back(std::string(info.meta_name(i)) + "=" + info.meta_value(i, j));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace edit_test

using namespace edit_test;

TEST_CASE("an ID3v2 edit rewrites only the frames of changed fields, each in its own form and place") {
    // The 2.4 tag mixes things an edit could flatten: a frame with an unknown id, a picture,
    // encodings 0, 1 and 3, a comment in another language, and the year in both TDRC and TYER.
    frame unknown(edit_fid("XABC"), {1, 2, 3});
    frame picture(edit_fid("APIC"), {0, 'i', 0, 3, 0, 0xFF, 0xD8});
    id3parser::tag v24;
    v24.version = 4;
    v24.frames = {edit_text("TIT2", {"Old"}, 0), edit_text("TDRC", {"1999"}), edit_text("TYER", {"1999"}, 0), unknown,
                  comment("deu", "", "Hallo", 1), edit_text("TXXX", {"REPLAYGAIN_TRACK_GAIN", "-1.00 dB"}, 0),
                  edit_text("TPE1", {"A", "B"}), picture, edit_text("TRCK", {"3/9"})};
    id3parser::tag v23;
    v23.version = 3;
    // Gives TALB, TPE1 three times over, so the cases can tell a repeat that is left alone from
    // one that is removed because its field changed.
    for (int i = 0; i < 3; ++i) {
        v23.frames.push_back(edit_text("TALB", {"Album"}, 1));
        v23.frames.push_back(edit_text("TPE1", {"Artist"}, 1));
    }
    v23.frames.push_back(edit_text("TYER", {"1999"}, 0));
    v23.frames.push_back(edit_text("TDAT", {"2412"}, 0));

    struct edit_case {
        const char* label;
        const id3parser::tag* stored;
        std::vector<std::string> change;
        const char* written;
    };
    // One field may live in several frames, each with its own limits: date 2005-03-07 goes whole
    // into TDRC but as 2005 into TYER. A 2.3 date splits into the year and a day-month text, so
    // 2004-05 gives TYER 2004 and TDAT 0005, with 00 for the absent day. A field may also be part
    // of a frame: a new total of 12 turns TRCK 3/9 into 3/12 and keeps the track number.
    const std::vector<edit_case> cases = {
        {"title: its own frame, its own ASCII encoding", &v24, {"title=New"},
         "TIT2/0:New, TDRC:1999, TYER/0:1999, XABC:(3 bytes), COMM/1/deu:|Hallo, TXXX/0:REPLAYGAIN_TRACK_GAIN|-1.00 dB, "
         "TPE1:A|B, APIC:(7 bytes), TRCK:3/9"},
        {"a title ASCII cannot say: the version's encoding", &v24, {"title=Grüße"},
         "TIT2:Grüße, TDRC:1999, TYER/0:1999, XABC:(3 bytes), COMM/1/deu:|Hallo, TXXX/0:REPLAYGAIN_TRACK_GAIN|-1.00 dB, "
         "TPE1:A|B, APIC:(7 bytes), TRCK:3/9"},
        {"date in TYER and TDRC: both, each in its form", &v24, {"date=2005-03-07"},
         "TIT2/0:Old, TDRC:2005-03-07, TYER/0:2005, XABC:(3 bytes), COMM/1/deu:|Hallo, "
         "TXXX/0:REPLAYGAIN_TRACK_GAIN|-1.00 dB, TPE1:A|B, APIC:(7 bytes), TRCK:3/9"},
        {"a date no date frame can hold: they go, a TXXX says it", &v24, {"date=circa 1990"},
         "TIT2/0:Old, XABC:(3 bytes), COMM/1/deu:|Hallo, TXXX/0:REPLAYGAIN_TRACK_GAIN|-1.00 dB, TPE1:A|B, "
         "APIC:(7 bytes), TRCK:3/9, TXXX:date|circa 1990"},
        {"comment keeps its language and encoding; artists stay one frame", &v24, {"comment=Neu", "artist=C"},
         "TIT2/0:Old, TDRC:1999, TYER/0:1999, XABC:(3 bytes), COMM/1/deu:|Neu, TXXX/0:REPLAYGAIN_TRACK_GAIN|-1.00 dB, "
         "TPE1:C, APIC:(7 bytes), TRCK:3/9"},
        {"total inside TRCK; removed comment", &v24, {"totaltracks=12", "comment="},
         "TIT2/0:Old, TDRC:1999, TYER/0:1999, XABC:(3 bytes), TXXX/0:REPLAYGAIN_TRACK_GAIN|-1.00 dB, TPE1:A|B, "
         "APIC:(7 bytes), TRCK:3/12"},
        {"repeats: a title write leaves them", &v23, {"title=T"},
         "TALB:Album, TPE1:Artist, TALB:Album, TPE1:Artist, TALB:Album, TPE1:Artist, TYER/0:1999, TDAT/0:2412, "
         "TIT2:T"},
        {"repeats: the album in the first TALB, the others go", &v23, {"album=New"},
         "TALB:New, TPE1:Artist, TPE1:Artist, TPE1:Artist, TYER/0:1999, TDAT/0:2412"},
        {"2.3 date: TYER and TDAT", &v23, {"date=2004-05"},
         "TALB:Album, TPE1:Artist, TALB:Album, TPE1:Artist, TALB:Album, TPE1:Artist, TYER/0:2004, TDAT/0:0005"},
    };
    for (const edit_case& c : cases) {
        CAPTURE(c.label);
        // Works on a copy, because several cases share the same stored tag.
        id3parser::tag t = *c.stored;
        const track_info_store wanted = changed_info(t, c.change);
        // The return value reports whether the tag was changed; the unchanged case at the end
        // expects false.
        CHECK(id3v2_edit_tag(t, wanted));
        CHECK(edit_frames_text(t) == c.written);
        // What the edit wrote reads back as asked.
        track_info_store back;
        id3v2_tag_to_info(t, back);
        CHECK(sorted_meta(back) == sorted_meta(wanted));
    }

    // Nothing changed: every frame stays byte for byte.
    id3parser::tag t = v24;
    CHECK_FALSE(id3v2_edit_tag(t, changed_info(t, {})));
    // Stops the test on a different frame count, since the loop below indexes both lists together.
    REQUIRE(t.frames.size() == v24.frames.size());
    for (size_t i = 0; i < t.frames.size(); ++i) CHECK(t.frames[i].data == v24.frames[i].data);
}
