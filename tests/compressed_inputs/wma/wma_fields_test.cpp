/*
 * Checks the mapping between the attributes of a WMA header and the player's track fields, on
 * values built in memory, so no recording is opened. The helpers build attributes in their byte
 * form and print fields or attributes as one line of text, so a single comparison covers names,
 * values and order. ReplayGain and technical values such as the bitrate are not part of the
 * printed fields and are checked on their own. Further cases pin the codec table, the seek and
 * delay arithmetic and the error texts.
 */
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/wma/wma_check.h"
#include "compressed_inputs/wma/wma_fields.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "metadata/track_info.h"

namespace {

// The value is UTF-16 with its closing zero, so the text "7" becomes four bytes. Stream 0 is the
// default because the file-wide attributes sit there.
wma_attribute text(const char* name, const char* value, uint16_t stream = 0) {
    wma_attribute a;
    a.name = name;
    a.type = wma_type_string;
    a.stream = stream;
    a.value = wma_utf16_from_text(value);
    return a;
}

wma_attribute dword(const char* name, uint32_t v) {
    wma_attribute a;
    a.name = name;
    a.type = wma_type_dword;
    // Lowest byte first: 128499 is 0x0001F5F3 and is stored as F3 F5 01 00.
    for (int i = 0; i < 4; ++i) a.value.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return a;
}

// Eight bytes, lowest first, as for the DWORD; the cases below use it for Duration, which counts
// units of 100 ns.
wma_attribute qword(const char* name, uint64_t v) {
    wma_attribute a;
    a.name = name;
    a.type = wma_type_qword;
    for (int i = 0; i < 8; ++i) a.value.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return a;
}

// "name=v1|v2" per field, in field order.
std::string fields_of(const track_info& info) {
    std::string out;
    // Fields come out in the order they were added, so the expected strings also pin that order.
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        if (!out.empty()) out += ", ";
        out += info.meta_name(i);
        out += "=";
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
            if (j) out += "|";
            out += info.meta_value(i, j);
        }
    }
    return out;
}

// A repeated name is printed once per value, which makes several attributes distinguishable from
// one attribute with joined values.
std::string attributes_of(const std::vector<wma_string_attribute>& list) {
    std::string out;
    for (const wma_string_attribute& a : list) {
        if (!out.empty()) out += ", ";
        out += a.name + "=" + a.value;
    }
    return out;
}

}  // namespace

TEST_CASE("WMA field table: fields and attribute names both ways, the prefix for the rest") {
    struct row {
        const char* field;
        const char* attribute;
    };
    // Each row is tried in both directions. "ARTIST" shows that the field name is matched in any
    // case, and the last two rows show that a field without a WMA name of its own gets the
    // "ketrel/" prefix.
    const row rows[] = {
        {"artist", "Author"},          {"ARTIST", "Author"},
        {"album", "WM/AlbumTitle"},    {"comment", "Description"},
        {"date", "WM/Year"},           {"discnumber", "WM/PartOfSet"},
        {"totaltracks", "TotalTracks"}, {"original release date", "WM/OriginalReleaseYear"},
        {"album artist", "WM/AlbumArtist"}, {"tracknumber", "WM/TrackNumber"},
        {"encoded by", "WM/EncodedBy"}, {"credits", "WM/MediaCredits"},
        {"mood", "WM/Mood"},           {"catalog", "ketrel/catalog"},
        {"totaldiscs", "ketrel/totaldiscs"},
    };
    for (const row& r : rows) {
        CAPTURE(r.field);
        CHECK(wma_attribute_for_field(r.field) == r.attribute);
        std::string back = wma_field_for_attribute(r.attribute);
        // The way back gives one spelling per attribute: "ARTIST" goes to Author and returns as
        // "artist", so the comparison has to ignore case.
        CHECK(kpl::stricmp_ascii(back.c_str(), r.field) == 0);
    }
    CHECK(wma_field_for_attribute("wm/albumtitle") == "album");   // any case
    CHECK(wma_field_for_attribute("WM/Track") == "");              // managed, but no name to read
    CHECK(wma_field_for_attribute("KETREL/x") == "");              // the prefix is case-sensitive
    CHECK(wma_field_for_attribute("WM/Picture") == "");

    // Managed names are the ones a retag deletes before it adds the new values. Table names match
    // in any case ("wm/year"), but the prefix must match exactly, which is why "Ketrel/x" is in
    // the other list.
    for (const char* managed : {"Title", "wm/year", "WM/Track", "WM/TrackNumber", "REPLAYGAIN_TRACK_GAIN",
                                "ketrel/anything"}) {
        CAPTURE(managed);
        CHECK(wma_attribute_is_managed(managed));
    }
    // A retag must leave these in place; treating WM/Picture as managed, for example, would lose
    // the picture on every title change.
    for (const char* other : {"WM/Picture", "WM/EncodingSettings", "Duration", "Ketrel/x", "WM/Director"}) {
        CAPTURE(other);
        CHECK_FALSE(wma_attribute_is_managed(other));
    }
    // This decides how a field with several values is written: one attribute per value, or a
    // single attribute with the values joined by "; ".
    CHECK(wma_attribute_is_multi_value("WM/Genre"));
    CHECK(wma_attribute_is_multi_value("Author"));
    CHECK_FALSE(wma_attribute_is_multi_value("Description"));
    CHECK_FALSE(wma_attribute_is_multi_value("Title"));
}

TEST_CASE("WMA attributes to fields: DWORD and string forms, track numbers, ReplayGain, prefix, duplicates") {
    track_info_store info;
    std::vector<wma_attribute> attrs = {
        text("Title", "Song"),
        text("Author", "A"),
        text("Author", "B"),
        text("WM/Track", "99"),                 // the string form of WM/Track is not read
        dword("WM/Track", 4),                   // the DWORD form gives value + 1
        text("WM/TrackNumber", "7"),            // a later track number is dropped
        dword("WM/TrackNumber", 8),
        text("WM/PartOfSet", "1"),
        text("WM/PartOfSet", "2"),
        dword("Bitrate", 128499),
        dword("SomethingElse", 1),
        text("replaygain_track_gain", "-6.20 dB"),
        text("REPLAYGAIN_ALBUM_PEAK", "0.5"),
        text("ketrel/catalog", "X-1"),
        text("ketrel/", "no name"),
        text("WM/EncodingSettings", "Lavf"),
        text("title", "Song"),                  // the same text again under another spelling
        text("WM/Genre", ""),                   // empty values are skipped
        qword("Duration", 30180000),
    };
    wma_info_from_attributes(attrs, info);
    // Runs after the conversion, since it works on the finished fields: of the two WM/PartOfSet
    // values only "1" is left.
    wma_keep_first_numbers(info);
    // The track number is 5 because the DWORD 4 counts from zero; the later 7 and 8 are dropped.
    // "Song" appears once although two spellings of Title carry it.
    CHECK(fields_of(info) == "title=Song, artist=A|B, tracknumber=5, discnumber=1, catalog=X-1");
    // The attribute is in bits per second and the field in thousands: 128499 gives 128.
    CHECK(info.info_get_int("bitrate") == 128);
    // ReplayGain names are matched in either case, and their values go to a structure of their own
    // instead of the fields.
    CHECK(info.get_replaygain().track_gain == doctest::Approx(-6.2));
    CHECK(info.get_replaygain().album_peak == doctest::Approx(0.5));
    double seconds = 0;
    REQUIRE(wma_duration_seconds(attrs, seconds));
    // 30180000 units of 100 ns, divided by 10000000, are 3.018 seconds.
    CHECK(seconds == doctest::Approx(3.018));

    SUBCASE("a DWORD or QWORD of the wrong size is skipped, the rest still read") {
        // Removing a byte leaves three where a DWORD needs four; the QWORD below gets nine instead
        // of eight. Reading either by its type alone would give a wrong number or run past the
        // value.
        wma_attribute bad = dword("WM/TrackNumber", 3);
        bad.value.pop_back();
        wma_attribute badq = qword("Duration", 1);
        badq.value.push_back(0);
        track_info_store damaged;
        wma_info_from_attributes({bad, text("Title", "Kept"), badq, dword("Bitrate", 64000)}, damaged);
        CHECK(fields_of(damaged) == "title=Kept");
        CHECK(damaged.info_get_int("bitrate") == 64);
        CHECK_FALSE(wma_duration_seconds({badq}, seconds));
        // A damaged Duration does not end the search: the next one is used, and 20000000 units are
        // 2 seconds.
        REQUIRE(wma_duration_seconds({badq, qword("Duration", 20000000)}, seconds));
        CHECK(seconds == doctest::Approx(2.0));
    }
    SUBCASE("no duration") { CHECK_FALSE(wma_duration_seconds({text("Title", "x")}, seconds)); }
}

TEST_CASE("WMA fields to attributes: multi-value names, joined values, the prefix, ReplayGain texts") {
    track_info_store info;
    info.meta_add("mood", track_info::npos, "calm", track_info::npos);
    // The second argument is the index of the field: 0 is mood, and 1 below is comment.
    info.meta_add_value("dark", 0);
    info.meta_add("comment", track_info::npos, "a", track_info::npos);
    info.meta_add_value("b", 1);
    info.meta_add("catalog", track_info::npos, "X", track_info::npos);
    info.meta_add("Artist", track_info::npos, "A", track_info::npos);
    // Only two of the values are set, and the ones left unset must produce no attribute.
    replaygain_values rg;
    rg.track_gain = -6.5f;
    rg.album_peak = 1.0f;
    info.set_replaygain(rg);
    std::vector<wma_string_attribute> out;
    wma_attributes_from_info(info, out);
    // Mood takes several values and is written twice, while comment is joined into one. Attributes
    // follow the field order with ReplayGain last, the gain with two decimals and the peak with
    // six.
    CHECK(attributes_of(out) ==
          "WM/Mood=calm, WM/Mood=dark, Description=a; b, ketrel/catalog=X, Author=A, "
          "replaygain_track_gain=-6.50 dB, replaygain_album_peak=1.000000");

    // And back: the same fields and ReplayGain.
    std::vector<wma_attribute> attrs;
    for (const wma_string_attribute& a : out) attrs.push_back(text(a.name.c_str(), a.value.c_str()));
    track_info_store read;
    wma_info_from_attributes(attrs, read);
    // The joined comment is not split again: it returns as the one value "a; b", not as "a|b".
    CHECK(fields_of(read) == "mood=calm|dark, comment=a; b, catalog=X, artist=A");
    // Exact equality works here because -6.5 and 1.0 survive both the float and the printed text
    // without rounding.
    CHECK(read.get_replaygain() == info.get_replaygain());
}

TEST_CASE("WMA texts: UTF-16 both ways") {
    const std::string text = "Caf\xC3\xA9 \xF0\x9F\x8E\xB5";
    std::vector<uint8_t> wide = wma_utf16_from_text(text);
    CHECK(wide.size() == 2 * (5 + 2 + 1));   // five units, a surrogate pair, the zero
    CHECK(wide[wide.size() - 1] == 0);
    CHECK(wide[wide.size() - 2] == 0);
    // The closing zero counts in the size passed in but does not end up in the text.
    CHECK(wma_text_from_utf16(wide.data(), wide.size()) == text);
    CHECK(wma_text_from_utf16(wide.data(), 3) == "C");   // an odd byte count reads whole units only
    CHECK(wma_text_from_utf16(nullptr, 0) == "");
}

TEST_CASE("WMA codec table and seek start") {
    struct row {
        uint16_t tag;
        const char* codec;
        const char* profile;
        const char* encoding;
        const char* bits;
    };
    // A null means the field must be absent. Every row passes 24 bits, yet only the lossless ones
    // may report them.
    const row rows[] = {
        {0x161, "WMA", "V8", "lossy", nullptr},     {0x162, "WMA", "V9", "lossy", nullptr},
        {0x163, "WMA", "Lossless", "lossless", "24"}, {0x0A, "WMA", "Voice", "lossy", nullptr},
        {0x55, "MP3", nullptr, "lossy", nullptr},   {0x130, "ACELP", nullptr, "lossy", nullptr},
        {0x01, "PCM", nullptr, "lossless", "24"},
    };
    for (const row& r : rows) {
        CAPTURE(r.tag);
        track_info_store info;
        REQUIRE(wma_codec_fields(wma_subtype_of_format_tag(r.tag), 24, info));
        CHECK(std::string(info.info_get_by_name("codec")) == r.codec);
        // Building a std::string from a null pointer is undefined, so an absent field is turned
        // into empty text first.
        CHECK((info.info_get_by_name("codec_profile") ? std::string(info.info_get_by_name("codec_profile")) : "") ==
              (r.profile ? r.profile : ""));
        CHECK(std::string(info.info_get_by_name("encoding")) == r.encoding);
        CHECK((info.info_get_by_name("bitspersample") ? std::string(info.info_get_by_name("bitspersample")) : "") ==
              (r.bits ? r.bits : ""));
    }
    track_info_store none;
    // Tag 0x160 has no entry in the codec table, although the delay table below does cover it.
    CHECK_FALSE(wma_codec_fields(wma_subtype_of_format_tag(0x160), 16, none));
    kpl::guid other = wma_subtype_of_format_tag(0x161);
    other.data4[7] ^= 1;   // a subtype whose tail is not the audio one
    CHECK_FALSE(wma_codec_fields(other, 16, none));
    // Both refused lookups used this object, so a refusal must leave no half-filled fields behind.
    CHECK(none.info_count() == 0);

    CHECK(wma_seek_start(0, 44100) == 0);
    CHECK(wma_seek_start(-1, 44100) == 0);
    // The result is the start of the sample holding the time, in units of 100 ns: 1.5 s at 44100
    // Hz is exactly sample 66150.
    CHECK(wma_seek_start(1.5, 44100) == 15000000);
    CHECK(wma_seek_start(1.0 / 44100 * 0.5, 44100) == 0);     // within the first sample
    CHECK(wma_seek_start(1.0, 22050) == 10000000);
    CHECK(wma_seek_start(0.00005, 22050) == 453);               // sample 1 of 22050 Hz: 453.5 units, floored
    // A rate of zero gives the start of the file instead of a division by zero.
    CHECK(wma_seek_start(10, 0) == 0);

    // The codec's delay of one frame, by version and rate; none for WMA Pro, Lossless and MP3.
    const struct {
        uint16_t tag;
        uint32_t rate, delay;
    } delays[] = {{0x161, 44100, 2048}, {0x161, 48000, 2048}, {0x161, 32000, 2048}, {0x160, 32000, 1024},
                  {0x160, 22050, 1024}, {0x161, 22050, 1024}, {0x161, 16000, 512}, {0x160, 8000, 512},
                  {0x162, 44100, 0},    {0x163, 44100, 0},    {0x55, 16000, 0}};
    for (const auto& d : delays) {
        CAPTURE(d.tag);
        CAPTURE(d.rate);
        // At 32000 Hz the version decides: 0x161 gives 2048 samples and 0x160 gives 1024. At 22050
        // Hz both give 1024.
        CHECK(wma_start_delay(d.tag, d.rate) == d.delay);
    }
}

TEST_CASE("WMA error texts: the runtime's own codes, system texts, unknown codes") {
    CHECK(wma_error_text(static_cast<int32_t>(0xC00D0BBD), "IWMSyncReader::OpenStream") ==
          "IWMSyncReader::OpenStream failed : Playback of DRM-protected files is not supported (0xC00D0BBD)");
    // Without a call name the "failed : " part is left out.
    CHECK(wma_error_text(static_cast<int32_t>(0xC00D0006), nullptr) ==
          "Unable to establish a connection to the server (0xC00D0006)");
    CHECK(wma_error_text(static_cast<int32_t>(0xC00D0026), "WMCreateSyncReader") ==
          "WMCreateSyncReader failed : Unrecognized stream type (0xC00D0026)");
    // The system's text depends on the language of Windows, so only its frame is checked: the call
    // name in front and the twelve characters of the code at the end.
    const std::string system = wma_error_text(static_cast<int32_t>(0x80070005), "X");
    CHECK(system.rfind("X failed : ", 0) == 0);
    CHECK(system.find("(0x80070005)") == system.size() - 12);
    CHECK(system.find("Unknown error code") == std::string::npos);
    CHECK(system.find('\n') == std::string::npos);
    CHECK(system[system.size() - 14] != ' ');   // trailing blanks of the system text are cut
    CHECK(wma_error_text(static_cast<int32_t>(0xA0DE0001), nullptr) == "Unknown error code (0xA0DE0001)");

    // Zero and positive results are successes to COM, so 1 must pass as well; failures have the
    // top bit set and are negative as int32_t.
    CHECK_NOTHROW(wma_check(0, "x"));
    CHECK_NOTHROW(wma_check(1, "x"));
    try {
        wma_check(static_cast<int32_t>(0xC00D0BBD), "IWMSyncReader::GetNextSample");
        FAIL("no exception");
    } catch (const ketrel_io::exception_io& e) {
        CHECK(std::string(e.what()) ==
              "IWMSyncReader::GetNextSample failed : Playback of DRM-protected files is not supported (0xC00D0BBD)");
    }
}
