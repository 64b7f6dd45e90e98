/*
 * Translates between stored attributes and track fields by searching constant tables; no state is
 * kept between calls. On reading, the attribute list fills an info value by value, and a separate
 * pass then trims number fields that gathered more than one value. On writing, two infos are
 * compared, the attributes of the differing fields are named, and the complete attribute list of
 * the wanted info is filtered down to those names. The text, duration, codec and seek helpers
 * depend on no info already filled in.
 */
#include "compressed_inputs/wma/wma_fields.h"

#include <cmath>
#include <cstring>

#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/utf8.h"
#include "metadata/replaygain.h"
#include "metadata/tag_edit.h"
#include "metadata/track_info.h"

const char* const wma_field_prefix = "ketrel/";

namespace {

struct name_pair {
    const char* attribute;
    const char* field;
};

// Searched by either column, and the first match wins. No attribute and no field occurs twice, so
// the mapping can be reversed; a second row for one field would be read but never written.
const name_pair g_field_table[] = {
    {"Description", "comment"},
    {"Title", "title"},
    {"WM/AlbumArtist", "album artist"},
    {"WM/AlbumTitle", "album"},
    {"Author", "artist"},
    {"Rating", "rating"},
    {"Copyright", "copyright"},
    {"WM/BeatsPerMinute", "bpm"},
    {"WM/Category", "category"},
    {"WM/Composer", "composer"},
    {"WM/Conductor", "conductor"},
    {"WM/EncodedBy", "encoded by"},
    {"WM/Genre", "genre"},
    {"WM/ISRC", "isrc"},
    {"WM/Language", "language"},
    {"WM/Lyrics", "lyrics"},
    {"WM/MediaCredits", "credits"},
    {"WM/Mood", "mood"},
    {"WM/OriginalAlbumTitle", "original album"},
    {"WM/OriginalArtist", "original artist"},
    {"WM/OriginalLyricist", "original lyricist"},
    {"WM/OriginalReleaseTime", "original release time"},
    {"WM/OriginalReleaseYear", "original release date"},
    {"WM/PartOfSet", "discnumber"},
    {"WM/Producer", "producer"},
    {"WM/Publisher", "publisher"},
    {"WM/SubTitle", "subtitle"},
    {"WM/SubTitleDescription", "subtitle description"},
    {"WM/TrackNumber", "tracknumber"},
    {"TotalTracks", "totaltracks"},
    {"WM/Writer", "writer"},
    {"WM/Year", "date"},
};
// The header states this count as well, so a new row means changing both.
static_assert(sizeof g_field_table / sizeof g_field_table[0] == 32, "32 field pairs");

// Names a rewrite removes although they are never written under these names.
const name_pair g_managed_table[] = {
    {"WM/TrackNumber", "tracknumber"},
    {"WM/Track", "tracknumber"},
};

const char* const g_multi_value[] = {
    "Author", "WM/AlbumArtist", "WM/AlbumCoverURL", "WM/Category", "WM/Composer", "WM/Conductor",
    "WM/Director", "WM/Genre", "WM/GenreID", "WM/Language", "WM/Lyrics_Synchronised", "WM/Mood",
    "WM/Picture", "WM/Producer", "WM/PromotionURL", "WM/UserWebURL", "WM/Writer",
};

const char* const g_replaygain_names[] = {
    "replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain", "replaygain_album_peak",
};

// The 7 is the length of "ketrel/", and callers use the same number to step over it, so another
// prefix needs every 7 changed. Unlike the table searches, this comparison heeds case.
bool has_prefix(const char* name) { return std::strncmp(name, wma_field_prefix, 7) == 0; }

bool is_replaygain_name(const char* name) {
    for (const char* rg : g_replaygain_names) {
        if (kpl::stricmp_ascii(name, rg) == 0) return true;
    }
    return false;
}

// Built byte by byte, so neither the alignment of the data nor the byte order of the machine
// matters. Callers check that four bytes are there.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t read_le64(const uint8_t* p) { return uint64_t(read_le32(p)) | uint64_t(read_le32(p + 4)) << 32; }

// A file may hold one text twice under one name (ffmpeg stores "Title" and "Author" both in the Content
// Description and as extended attributes); a field gets each value once.
void add_value(track_info& info, const char* field, const std::string& value) {
    // A negative index means the field does not exist yet: the first value creates it and later
    // ones are appended. Values are compared exactly, so "A", "A", "B" leaves A and B, while "a"
    // would count as new.
    int32_t i = info.meta_find(field);
    if (i >= 0) {
        for (uint32_t j = 0; j < info.meta_value_count(static_cast<uint32_t>(i)); ++j) {
            if (value == info.meta_value(static_cast<uint32_t>(i), j)) return;
        }
    }
    if (i < 0) {
        info.meta_add(field, track_info::npos, value.c_str(), static_cast<uint32_t>(value.size()));
    } else {
        info.meta_add_value(value.c_str(), static_cast<uint32_t>(i), static_cast<uint32_t>(value.size()));
    }
}

}  // namespace

std::string wma_attribute_for_field(const char* field) {
    for (const name_pair& p : g_field_table) {
        if (kpl::stricmp_ascii(p.field, field) == 0) return p.attribute;
    }
    // A field without a row, such as "totaldiscs", becomes "ketrel/totaldiscs", which the reading
    // side recognises by its prefix.
    return std::string(wma_field_prefix) + field;
}

std::string wma_field_for_attribute(const char* attribute) {
    for (const name_pair& p : g_field_table) {
        if (kpl::stricmp_ascii(p.attribute, attribute) == 0) return p.field;
    }
    // The bare prefix with nothing after it gives an empty string too, the same answer as a
    // foreign name.
    if (has_prefix(attribute)) return attribute + 7;
    return std::string();
}

bool wma_attribute_is_managed(const char* attribute) {
    for (const name_pair& p : g_field_table) {
        if (kpl::stricmp_ascii(p.attribute, attribute) == 0) return true;
    }
    // Of the second table's names only "WM/Track" makes a difference here, as "WM/TrackNumber" was
    // already found above.
    for (const name_pair& p : g_managed_table) {
        if (kpl::stricmp_ascii(p.attribute, attribute) == 0) return true;
    }
    return is_replaygain_name(attribute) || has_prefix(attribute);
}

bool wma_attribute_is_multi_value(const char* attribute) {
    for (const char* m : g_multi_value) {
        if (kpl::stricmp_ascii(m, attribute) == 0) return true;
    }
    return false;
}

std::string wma_text_from_utf16(const uint8_t* data, size_t size) {
    std::vector<wchar_t> units;
    units.reserve(size / 2);
    // Testing i + 1 keeps the read inside the buffer: a last odd byte is dropped, and text without
    // a terminating zero simply ends with the data.
    for (size_t i = 0; i + 1 < size; i += 2) {
        wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    if (units.empty()) return std::string();
    size_t room = kpl::utf8_length_of_utf16(units.data(), units.size());
    std::string out(room, '\0');
    size_t n = kpl::utf16_to_utf8_counted(&out[0], room, units.data(), units.size());
    out.resize(n);
    return out;
}

std::vector<uint8_t> wma_utf16_from_text(const std::string& text) {
    size_t room = kpl::utf16_length_of_utf8_counted(text.data(), text.size());
    // The extra zeroed unit leaves room for a terminator. The loop below runs to n inclusive and
    // writes the zero itself, so the text "A" gives the four bytes 41 00 00 00.
    std::vector<wchar_t> units(room + 1, 0);
    size_t n = kpl::utf8_to_utf16_counted(units.data(), units.size(), text.data(), text.size());
    std::vector<uint8_t> out;
    out.reserve(2 * (n + 1));
    for (size_t i = 0; i <= n; ++i) {
        uint16_t u = i < n ? static_cast<uint16_t>(units[i]) : 0;
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

// Values are added in the order of the list, and the stream number is not looked at. The DWORD
// names must match exactly, while table and ReplayGain names match in any ASCII case.
void wma_info_from_attributes(const std::vector<wma_attribute>& attributes, track_info& info) {
    for (const wma_attribute& a : attributes) {
        const char* name = a.name.c_str();
        if (a.type == wma_type_dword) {
            if (a.value.size() != 4) continue;  // damaged: this attribute only, not the file
            uint32_t v = read_le32(a.value.data());
            if (std::strcmp(name, "Bitrate") == 0) {
                // Bits per second become kilobits, rounded to nearest: 127,500 gives 128 and
                // 127,499 gives 127. Widening first keeps the added 500 from wrapping near the top
                // of the DWORD range.
                info.info_set_int("bitrate", (int64_t(v) + 500) / 1000);
            } else if (std::strcmp(name, "WM/TrackNumber") == 0) {
                add_value(info, "tracknumber", std::to_string(v));
            } else if (std::strcmp(name, "WM/Track") == 0) {
                // This form counts from zero, so a stored 4 is track 5. A file that also has
                // "WM/TrackNumber" 5 still gets one value, because add_value drops the repeat. The
                // sum is made in 64 bits so that 0xFFFFFFFF does not wrap to 0.
                add_value(info, "tracknumber", std::to_string(uint64_t(v) + 1));
            }
        } else if (a.type == wma_type_string) {
            std::string value = wma_text_from_utf16(a.value.data(), a.value.size());
            // Empty texts are skipped, so an empty attribute creates no field.
            if (value.empty()) continue;
            bool in_table = false;
            for (const name_pair& p : g_field_table) {
                if (kpl::stricmp_ascii(p.attribute, name) == 0) {
                    add_value(info, p.field, value);
                    in_table = true;
                    break;
                }
            }
            if (in_table) continue;
            if (is_replaygain_name(name)) {
                // ReplayGain goes through its own setter instead of add_value, just as writing
                // takes it from get_replaygain and not from the fields.
                info.replaygain_try_set_field(name, value.c_str(), static_cast<uint32_t>(value.size()));
            } else if (has_prefix(name) && track_info::is_valid_field_name(name + 7)) {
                // What follows the prefix comes from the file, so it must pass the field name
                // check before it can become a field.
                add_value(info, name + 7, value);
            }
        }
    }
}

void wma_keep_first_numbers(track_info& info) {
    for (const char* field : {"tracknumber", "totaltracks", "discnumber", "totaldiscs"}) {
        int32_t i = info.meta_find(field);
        if (i < 0 || info.meta_value_count(static_cast<uint32_t>(i)) < 2) continue;
        // The mask selects the first value and its inverse all the others: from 3 and 4, the 4 is
        // removed. Which value is first depends on the order in which the attributes were read.
        const kpl::bit_mask_one first(0);
        info.meta_remove_values(static_cast<uint32_t>(i), kpl::bit_mask_not(first));
    }
}

void wma_attributes_from_info(const track_info& info, std::vector<wma_string_attribute>& out) {
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const std::string name = wma_attribute_for_field(info.meta_name(i));
        const uint32_t count = info.meta_value_count(i);
        if (count == 0) continue;
        if (wma_attribute_is_multi_value(name.c_str())) {
            for (uint32_t j = 0; j < count; ++j) out.push_back({name, info.meta_value(i, j)});
        } else {
            // Joining is one-way: two "comment" values A and B are stored as "A; B", and reading
            // does not split them again.
            std::string joined;
            for (uint32_t j = 0; j < count; ++j) {
                if (j) joined += "; ";
                joined += info.meta_value(i, j);
            }
            out.push_back({name, joined});
        }
    }
    const replaygain_values rg = info.get_replaygain();
    // One buffer serves all four texts, since each is copied into the list before the next
    // overwrites it. A value whose conversion answers false gets no attribute.
    char text[replaygain_peak_text_size];
    if (replaygain_gain_to_text(text, rg.album_gain)) out.push_back({"replaygain_album_gain", text});
    if (replaygain_gain_to_text(text, rg.track_gain)) out.push_back({"replaygain_track_gain", text});
    if (replaygain_peak_to_text(text, rg.album_peak)) out.push_back({"replaygain_album_peak", text});
    if (replaygain_peak_to_text(text, rg.track_peak)) out.push_back({"replaygain_track_peak", text});
}

namespace {

// The decimal text as a DWORD; false for any other text.
bool dword_of_text(const std::string& text, uint32_t& out) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; the range check
    // below then refuses 4294967296. Leading zeros pass, so "03" is 3, while "3/12" is refused.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Attributes of other streams do not count, because an edit replaces only those of stream 0.
bool stored_as_dword(const std::vector<wma_attribute>& attributes, const char* name) {
    for (const wma_attribute& a : attributes) {
        if (a.stream == 0 && a.type == wma_type_dword && kpl::stricmp_ascii(a.name.c_str(), name) == 0) return true;
    }
    return false;
}

}  // namespace

wma_attribute_edit wma_attribute_edit_of(const track_info& stored, const track_info& wanted,
                                         const std::vector<wma_attribute>& stored_attributes) {
    const track_info_changes changes(stored, wanted);
    wma_attribute_edit edit;
    // Adds a name once, whatever its case. "tracknumber" needs this: its "WM/TrackNumber" comes
    // from the field table and again from the managed table.
    auto name = [&](const std::string& attribute) {
        for (const std::string& r : edit.replaced) {
            if (kpl::stricmp_ascii(r.c_str(), attribute.c_str()) == 0) return;
        }
        edit.replaced.push_back(attribute);
    };
    for (uint32_t i = 0; i < changes.count(); ++i) {
        const char* field = changes.name(i);
        // A field missing from the wanted info is named as well. It yields no value further down,
        // and that is how an edit expresses a deletion.
        name(wma_attribute_for_field(field));
        for (const name_pair& p : g_managed_table) {
            if (kpl::stricmp_ascii(p.field, field) == 0) name(p.attribute);
        }
    }
    for (const char* rg : g_replaygain_names) {
        if (changes.replaygain_field_changed(rg)) name(rg);
    }
    std::vector<wma_string_attribute> all;
    // The whole wanted info is converted and then filtered, so an edit follows the same joining
    // and one-per-value rules as a full rewrite.
    wma_attributes_from_info(wanted, all);
    for (wma_string_attribute& a : all) {
        if (!wma_attribute_replaced(a.name.c_str(), &edit.replaced)) continue;
        uint32_t number;
        // Only the type changes; the value stays decimal text, and the parsed number serves just
        // as a test. A new value such as "3/12" fails it and is stored as a string even where a
        // DWORD was before.
        if (stored_as_dword(stored_attributes, a.name.c_str()) && dword_of_text(a.value, number)) a.type = wma_type_dword;
        edit.values.push_back(std::move(a));
    }
    // The legacy zero-based track number, where the file had one.
    const std::vector<std::string>& track = changes.wanted_values("tracknumber");
    uint32_t number;
    // Without the change test, a "WM/Track" value would be added although its name is not in the
    // replaced list. The emptiness test must come before track[0]. Track 0 has no zero-based form
    // and would wrap to 4294967295, so the old attribute is then replaced by nothing.
    if (changes.meta_changed("tracknumber") && stored_as_dword(stored_attributes, "WM/Track") && !track.empty() &&
        dword_of_text(track[0], number) && number > 0)
        edit.values.push_back({"WM/Track", std::to_string(number - 1), wma_type_dword});
    return edit;
}

bool wma_attribute_replaced(const char* attribute, const std::vector<std::string>* replaced) {
    // Null and an empty list differ: null stands for every managed name, an empty list matches
    // nothing.
    if (!replaced) return wma_attribute_is_managed(attribute);
    for (const std::string& r : *replaced) {
        if (kpl::stricmp_ascii(r.c_str(), attribute) == 0) return true;
    }
    return false;
}

bool wma_duration_seconds(const std::vector<wma_attribute>& attributes, double& seconds) {
    for (const wma_attribute& a : attributes) {
        if (a.stream != 0 || a.name != "Duration") continue;
        if (a.type != wma_type_qword || a.value.size() != 8) continue;  // damaged: as if absent
        // The stored value counts 100-ns units, so 25,000,000 is 2.5 seconds. The first
        // well-formed attribute wins, and without one the caller's variable is left untouched.
        seconds = static_cast<double>(read_le64(a.value.data())) / 10000000.0;
        return true;
    }
    return false;
}

kpl::guid wma_subtype_of_format_tag(uint16_t format_tag) {
    // Only the first 32 bits vary with the tag; the rest is the fixed tail shared by such
    // subtypes. Tag 0x161 gives 00000161-0000-0010-8000-00AA00389B71.
    return kpl::guid{format_tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

bool wma_codec_fields(const kpl::guid& subtype, uint32_t bits_per_sample, track_info& info) {
    struct codec_row {
        uint16_t tag;
        const char* codec;
        const char* profile;
        bool lossless;
    };
    static const codec_row rows[] = {
        {0x55, "MP3", nullptr, false},       {0x130, "ACELP", nullptr, false}, {0x163, "WMA", "Lossless", true},
        {0x161, "WMA", "V8", false},         {0x162, "WMA", "V9", false},      {0x0A, "WMA", "Voice", false},
        {0x01, "PCM", nullptr, true},
    };
    for (const codec_row& row : rows) {
        if (!kpl::guid_equal(subtype, wma_subtype_of_format_tag(row.tag))) continue;
        info.info_set("codec", track_info::npos, row.codec, track_info::npos);
        // Rows without a profile leave any "codec_profile" already in the info as it is, since
        // nothing is cleared first.
        if (row.profile) info.info_set("codec_profile", track_info::npos, row.profile, track_info::npos);
        info.info_set("encoding", track_info::npos, row.lossless ? "lossless" : "lossy", track_info::npos);
        if (row.lossless) info.info_set_int("bitspersample", bits_per_sample);
        return true;
    }
    return false;
}

uint64_t wma_seek_start(double seconds, uint32_t sample_rate) {
    // Written as a negation so that NaN, for which every comparison is false, also ends up at 0
    // along with negative times. The rate test prevents a division by zero below.
    if (!(seconds > 0) || sample_rate == 0) return 0;
    // Rounds down to a whole sample before going back to time. At 44,100 Hz, 0.0001 s is 4.41
    // samples, so 4 are kept and the result is 907 units, not 1,000.
    double samples = std::floor(seconds * sample_rate);
    return static_cast<uint64_t>(std::floor(10000000.0 * samples / sample_rate));
}

uint32_t wma_start_delay(uint16_t format_tag, uint32_t sample_rate) {
    if (format_tag != 0x160 && format_tag != 0x161) return 0;
    uint32_t frame = 2048;
    // The limits are inclusive and tested from the lowest up. At 32,000 Hz tag 0x160 gets 1,024,
    // while 0x161 matches neither branch and keeps 2,048.
    if (sample_rate <= 16000) frame = 512;
    else if (sample_rate <= 22050 || (sample_rate <= 32000 && format_tag == 0x160)) frame = 1024;
    return frame;
}
