/*
 * Reads ID3v2 frames into named fields. A table ties each known frame id to a rule and a field,
 * map_frame carries out that rule for one frame, and id3v2_tag_to_info runs the whole path from
 * tag through field map to track info. Frames are taken in stored order and share the map, so a
 * later one can add to or refine what an earlier one left, as TYER and TDAT do for one date. In
 * the whole-tag reading a frame that fails to parse is skipped; the strict mode of map_frame adds
 * checks that throw instead. The small text helpers also serve the frame builders.
 */
#include "metadata/tags/id3v2_frame_reading.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/kpl/text_compare.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v1_genres.h"
#include "metadata/tags/id3v2_mapping.h"

using id3parser::frame;

// Used both to supply the album artist of a compilation and to recognise that supplied value, so
// the two places cannot drift apart.
const char* const id3v2_various_artists = "Various Artists";

namespace id3v2_frames {

namespace {

// One row per frame id. The last column is the field for the total and is set just for
// rule_number. TXXX has no field because its name comes from the frame itself. For COMM, WXXX,
// TYER and TDAT map_frame spells the field name out, so a change in the row alone does not rename
// what it writes.
const read_rule read_rules[] = {
    {"TALB", rule_single, "album", nullptr},
    {"TBPM", rule_single, "bpm", nullptr},
    {"TCMP", rule_single, "itunescompilation", nullptr},
    {"TCOP", rule_single, "copyright", nullptr},
    {"TDRC", rule_single, "date", nullptr},
    {"TDRL", rule_single, "release date", nullptr},
    {"TDOR", rule_single, "original release date", nullptr},
    {"TORY", rule_single, "original release date", nullptr},
    {"TENC", rule_single, "encoded by", nullptr},
    {"TIT1", rule_single, "content group", nullptr},
    {"TIT2", rule_single, "title", nullptr},
    {"TIT3", rule_single, "subtitle", nullptr},
    {"TLAN", rule_single, "language", nullptr},
    {"TMED", rule_single, "media type", nullptr},
    {"TOWN", rule_single, "owner", nullptr},
    {"TPUB", rule_single, "publisher", nullptr},
    {"TRSN", rule_single, "radio station", nullptr},
    {"TRSO", rule_single, "radio station owner", nullptr},
    {"TSRC", rule_single, "isrc", nullptr},
    {"TSSE", rule_single, "encoding settings", nullptr},
    {"TSST", rule_single, "set subtitle", nullptr},
    {"TRDA", rule_single, "recording dates", nullptr},
    {"TCOM", rule_multi, "composer", nullptr},
    {"TEXT", rule_multi, "lyricist", nullptr},
    {"TOPE", rule_multi, "original artist", nullptr},
    {"TOAL", rule_multi, "original album", nullptr},
    {"TPE1", rule_multi, "artist", nullptr},
    {"TPE2", rule_multi, "album artist", nullptr},
    {"TPE3", rule_multi, "conductor", nullptr},
    {"TPE4", rule_multi, "remixed by", nullptr},
    {"TSO2", rule_multi, "albumartistsortorder", nullptr},
    {"TSOA", rule_multi, "albumsortorder", nullptr},
    {"TSOP", rule_multi, "artistsortorder", nullptr},
    {"TSOC", rule_multi, "composersortorder", nullptr},
    {"TSOT", rule_multi, "titlesortorder", nullptr},
    {"TCON", rule_genre, "genre", nullptr},
    {"TRCK", rule_number, "tracknumber", "totaltracks"},
    {"TPOS", rule_number, "discnumber", "totaldiscs"},
    {"TYER", rule_year, "date", nullptr},
    {"TDAT", rule_day_month, "date", nullptr},
    {"COMM", rule_comment, "comment", nullptr},
    {"USLT", rule_lyrics, "unsynced lyrics", nullptr},
    {"TXXX", rule_user_text, nullptr, nullptr},
    {"WXXX", rule_user_url, "www", nullptr},
    {"WCOM", rule_url, "commercial information url", nullptr},
    {"WCOP", rule_url, "copyright url", nullptr},
    {"WOAF", rule_url, "file webpage url", nullptr},
    {"WOAR", rule_url, "artist webpage url", nullptr},
    {"WOAS", rule_url, "source webpage url", nullptr},
    {"WORS", rule_url, "internet radio webpage url", nullptr},
    {"WPAY", rule_url, "payment url", nullptr},
    {"WPUB", rule_url, "publisher url", nullptr},
};

}  // namespace

// Packs four characters with the first in the highest byte: "TIT2" gives 0x54495432. The text must
// have at least four characters; the casts to uint8_t keep a negative char from spreading into the
// higher bytes.
uint32_t id_of(const char* text) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}


// Null means that the frame id is unknown, and map_frame then adds nothing for it.
const read_rule* find_rule(uint32_t id) {
    for (const read_rule& r : read_rules) {
        if (id_of(r.id) == id) return &r;
    }
    return nullptr;
}

const char* const replaygain_names[4] = {"replaygain_album_gain", "replaygain_album_peak", "replaygain_track_gain",
                                         "replaygain_track_peak"};

bool is_replaygain_name(const char* name) {
    for (const char* n : replaygain_names) {
        if (kpl::stricmp_ascii(n, name) == 0) return true;
    }
    return false;
}

bool is_frame_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text has exactly the shape of the pattern: '#' is any digit, other characters match
// themselves.
bool has_shape(const std::string& text, const char* pattern) {
    // The equal length checked next is what lets the loop index both strings.
    size_t n = std::strlen(pattern);
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (pattern[i] == '#' ? !is_frame_digit(text[i]) : text[i] != pattern[i]) return false;
    }
    return true;
}

bool has_digit(const std::string& text) {
    for (char c : text) {
        if (is_frame_digit(c)) return true;
    }
    return false;
}

// Only the text is folded, so the prefix must be given in lower case. A text shorter than the
// prefix fails at its terminating zero, before anything beyond it is read.
bool starts_with_ascii_nocase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}


void add(id3v2_field_map& map, const char* name, const std::string& value) {
    map.add(name, value.c_str(), static_cast<uint32_t>(value.size()));
}

// Gives at least one part, and empty parts are kept: "A;;B" at ";" gives "A", "" and "B". The
// separator must not be empty, or start would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string join(const kpl::array<kpl::utf8_string_tight>& values, const char* separator) {
    std::string out;
    for (uint32_t i = 0; i < values.count(); ++i) {
        if (i) out += separator;
        out.append(values[i].c_str(), values[i].length());
    }
    return out;
}


namespace {

// Resolves one genre string. A number in brackets becomes its ID3v1 name and any text behind it is
// ignored, so "(17)" and "(17)Rock" read alike; a bare "17" stays as text. An empty result means
// no genre, since adding it to the map stores no value.
std::string genre_of_part(const std::string& part) {
    if (part.size() >= 2 && part[0] == '(' && is_frame_digit(part[1])) {
        uint32_t number = 0;
        for (size_t i = 1; i < part.size() && is_frame_digit(part[i]); ++i) {
            number = number * 10 + static_cast<uint32_t>(part[i] - '0');
            // Checked after each digit, so a long run of digits stops here before the number can
            // overflow.
            if (number >= id3v1_genre_v2_limit) return std::string();
        }
        return id3v1_genre_name(number);
    }
    if (part == "(RX)") return "Remix";
    if (part == "(CR)") return "Cover";
    // A doubled bracket is an escaped one: "((Live)" reads as "(Live)".
    if (part.compare(0, 2, "((") == 0) return part.substr(1);
    // Any other bracketed reference is unknown and gives no genre.
    if (!part.empty() && part[0] == '(') return std::string();
    return part;
}

// The checks of the strict reading that the keeping of old frames uses; a failure is a parse error.
void strict_checks(const frame& f, int version, const read_rule& rule) {
    const bool v23 = version <= 3;
    const char* id = rule.id;
    if (v23 && id[0] == 'T') {
        // A 2.3 text frame must hold exactly one string, or two for TXXX, its description and its
        // value.
        uint32_t wanted = rule.kind == rule_user_text ? 2 : 1;
        if (id3parser::valueCount(f) != wanted) throw id3parser::parseError();
    }
    bool v4_only = !std::strcmp(id, "TDRC") || !std::strcmp(id, "TDOR") || !std::strcmp(id, "TDRL");
    bool v23_only = !std::strcmp(id, "TYER") || !std::strcmp(id, "TDAT") || !std::strcmp(id, "TORY") || !std::strcmp(id, "TRDA");
    // A frame id that belongs to the other version counts as an error here, though the lenient
    // reading accepts it.
    if ((v23 && v4_only) || (!v23 && v23_only)) throw id3parser::parseError();
    if (rule.kind == rule_year || rule.kind == rule_day_month) {
        // The lenient reading would take other text as a plain date when none is there yet.
        if (!has_shape(id3parser::getValue(f, 0, true), "####")) throw id3parser::parseError();
    }
    if (rule.kind == rule_user_text) {
        // Matters for 2.4, where several values are allowed but a name without a value is not; 2.3
        // has passed a tighter test above.
        if (id3parser::valueCount(f) < 2) throw id3parser::parseError();
        id3parser::textCursor cursor;
        std::string name = id3parser::getValue(f, 0, cursor, true);
        // A ReplayGain value without a digit is an error here, while map_frame on its own just
        // leaves it out.
        if (is_replaygain_name(name.c_str()) && !has_digit(id3parser::getValue(f, 1, cursor, true))) {
            throw id3parser::parseError();
        }
    }
}

}  // namespace

// True for names such as "artist[2]": a closing bracket at the end with nothing but digits, at
// least one, behind the last "[". Both "artist[]" and "artist[x]" fail.
bool description_has_bracket_number(const std::string& name) {
    if (name.size() < 3 || name.back() != ']') return false;
    size_t open = name.find_last_of('[');
    if (open == std::string::npos || open + 2 >= name.size()) return false;
    for (size_t i = open + 1; i + 1 < name.size(); ++i) {
        if (!is_frame_digit(name[i])) return false;
    }
    return true;
}

std::vector<std::string> all_strings(const frame& f, bool strict) {
    std::vector<std::string> out;
    uint32_t n = id3parser::valueCount(f);
    id3parser::textCursor cursor;
    for (uint32_t i = 0; i < n; ++i) out.push_back(id3parser::getValue(f, i, cursor, strict));
    return out;
}

// Maps one frame into the map. Every string is read before the map changes, so a parse error leaves the

void map_frame(const frame& f, int version, bool strict, id3v2_field_map& map) {
    const read_rule* rule = find_rule(f.id);
    if (!rule) return;
    // Runs before the map is touched, so a frame that fails a check adds nothing.
    if (strict) strict_checks(f, version, *rule);

    switch (rule->kind) {
    case rule_single:
        // Only the first string counts; further ones in the frame are not read.
        add(map, rule->field, id3parser::getValue(f, 0, strict));
        break;
    case rule_multi: {
        std::vector<std::string> strings = all_strings(f, strict);
        if (strings.empty()) {
            // Makes an entry without values, so the frame still leaves a trace in the map.
            map.at(rule->field);
        } else if (version == 4 || strings.size() > 1) {
            // Strings that are already separate are taken whole, so "A / B" in a 2.4 tag stays one
            // value; a lone string in an older tag is split into A and B.
            for (const std::string& s : strings) add(map, rule->field, s);
        } else {
            for (const std::string& s : split(strings[0], " / ")) add(map, rule->field, s);
        }
        break;
    }
    case rule_url:
        add(map, rule->field, id3parser::urlText(f));
        break;
    case rule_genre: {
        std::vector<std::string> genres;
        for (const std::string& s : all_strings(f, strict)) {
            if (version == 4) {
                genres.push_back(genre_of_part(s));
                continue;
            }
            std::vector<std::string> parts = split(s, ";");
            for (size_t i = 0; i < parts.size(); ++i) {
                std::string& p = parts[i];
                size_t lead = p.find_first_not_of(' ');
                // Leading blanks go from each part, trailing ones only from parts with another
                // behind them: "Rock ; Pop " gives "Rock" and "Pop ".
                p.erase(0, lead == std::string::npos ? p.size() : lead);
                if (i + 1 < parts.size()) {
                    size_t last = p.find_last_not_of(' ');
                    p.erase(last == std::string::npos ? 0 : last + 1);
                }
                genres.push_back(genre_of_part(p));
            }
        }
        // Comes after all strings are read, and keeps the entry even when no genre could be
        // resolved.
        map.at(rule->field);
        for (const std::string& g : genres) add(map, rule->field, g);
        break;
    }
    case rule_number: {
        std::string s = id3parser::getValue(f, 0, strict);
        // The first slash divides: "3/9" fills both fields, "/9" only the total and "3/" only the
        // number.
        size_t slash = s.find('/');
        if (slash == std::string::npos) {
            add(map, rule->field, s);
        } else {
            std::string number = s.substr(0, slash), total = s.substr(slash + 1);
            if (!number.empty()) add(map, rule->field, number);
            if (!total.empty()) add(map, rule->total_field, total);
        }
        break;
    }
    case rule_year: {
        std::string y = id3parser::getValue(f, 0, strict);
        if (!has_shape(y, "####")) {
            // Text that is not a year serves as the date only while the field has no value.
            if (!map.has_value("date")) add(map, "date", y);
            break;
        }
        id3v2_field_map::entry& date = map.at("date");
        // Gives the code below a value to replace; the updated text is never empty, so no empty
        // value stays behind.
        if (date.values.count() == 0) date.values.append(kpl::utf8_string_tight());
        std::string d(date.values[0].c_str(), date.values[0].length());
        // A month (and day) that a TDAT frame put there already stays behind the new year.
        std::string updated = (has_shape(d, "####-##-##") || has_shape(d, "####-##")) ? y + d.substr(4) : y;
        date.values[0] = updated.c_str();
        break;
    }
    case rule_day_month: {
        std::string t = id3parser::getValue(f, 0, strict);
        if (!has_shape(t, "####")) {
            if (!map.has_value("date")) add(map, "date", t);
            break;
        }
        id3v2_field_map::entry& date = map.at("date");
        if (date.values.count() == 0) date.values.append(kpl::utf8_string_tight());
        std::string d(date.values[0].c_str(), date.values[0].length());
        // Month and day replace those of a date already there, and its year is kept. Without a
        // usable year "0000" holds the place: TDAT "1705" read first gives "0000-05-17", and a
        // following TYER "1999" turns it into "1999-05-17".
        std::string year = has_shape(d, "####") ? d
                           : (has_shape(d, "####-##-##") || has_shape(d, "####-##")) ? d.substr(0, 4)
                                                                                      : std::string("0000");
        std::string updated = year + "-" + t.substr(2, 2);
        // Day 00 means that only the month is known: "0005" after the year 1999 gives "1999-05".
        if (t.compare(0, 2, "00") != 0) updated += "-" + t.substr(0, 2);
        date.values[0] = updated.c_str();
        break;
    }
    case rule_comment: {
        id3parser::textCursor cursor;
        std::string description = id3parser::getValue(f, 0, cursor, strict);
        std::string text = id3parser::getValue(f, 1, cursor, strict);
        // Comments whose description starts with "iTun", such as iTunNORM, hold iTunes' own data
        // and are kept out of the fields. The test is case-sensitive.
        if (description.compare(0, 4, "iTun") == 0) break;
        std::string name = description.empty() ? std::string("comment") : "comment " + description;
        add(map, name.c_str(), text);
        break;
    }
    case rule_lyrics:
        // The string at index 0 is the description, which is not carried into the map.
        add(map, rule->field, id3parser::getValue(f, 1, strict));
        break;
    case rule_user_text: {
        std::vector<std::string> strings = all_strings(f, strict);
        if (strings.size() < 2 || strings[0].empty()) break;
        std::string name = strings[0];
        if (is_replaygain_name(name.c_str())) {
            // The value must hold a digit to count as a gain or peak; otherwise the frame adds
            // nothing.
            if (has_digit(strings[1])) add(map, name.c_str(), strings[1]);
            break;
        }
        // "artist[2]" loses its number, so numbered frames gather their values in one "artist"
        // field. A name that was only "[2]" ends up empty and is dropped by the next test.
        if (description_has_bracket_number(name)) name.erase(name.find_last_of('['));
        if (name.empty()) break;
        for (size_t i = 1; i < strings.size(); ++i) add(map, name.c_str(), strings[i]);
        break;
    }
    case rule_user_url: {
        if (id3parser::valueCount(f) < 2) break;
        std::string description = id3parser::getValue(f, 0, strict);
        std::string url = id3parser::userUrl(f);
        std::string name = description.empty() ? std::string("www") : "www " + description;
        add(map, name.c_str(), url);
        break;
    }
    }
}

}  // namespace id3v2_frames

using namespace id3v2_frames;

// Reads a flag kept as text. Blanks around it and letter case do not matter, so " TRUE " counts as
// set, while null, empty text and other words do not.
bool id3v2_is_compilation(const char* value) {
    if (!value) return false;
    const char* begin = value;
    while (*begin == ' ') ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && end[-1] == ' ') --end;
    const size_t length = static_cast<size_t>(end - begin);
    if (kpl::stricmp_ascii_counted(begin, length, "yes", 3) == 0 || kpl::stricmp_ascii_counted(begin, length, "true", 4) == 0) {
        return true;
    }
    // A number: set when it is not zero ("1", "-1"; "0" and "00" are no compilation).
    const char* p = begin;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    // Nothing is left after the blanks and an optional sign, so there is no number.
    if (p == end) return false;
    bool nonzero = false;
    // Digits are looked at one by one and not converted, so a number of any length cannot
    // overflow.
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        nonzero = nonzero || *p != '0';
    }
    return nonzero;
}

// Without a TPE2 frame, checks for a set compilation flag together with exactly the one album
// artist that id3v2_frames_to_map supplies. It runs that same reading, so the two keep in step.
bool id3v2_invents_album_artist(const id3parser::tag& t) {
    for (const frame& f : t.frames) {
        if (f.id == id_of("TPE2")) return false;
    }
    id3v2_field_map map;
    id3v2_frames_to_map(t, map);
    const id3v2_field_map::entry* e = map.find("album artist");
    return e && e->values.count() == 1 && std::strcmp(e->values[0].c_str(), id3v2_various_artists) == 0 &&
           id3v2_is_compilation(map.first_value("itunescompilation"));
}

void id3v2_frames_to_map(const id3parser::tag& t, id3v2_field_map& out) {
    for (const frame& f : t.frames) {
        try {
            map_frame(f, t.version, false, out);
        } catch (const id3parser::parseError&) {
            // The frame adds nothing.
        }
    }
    // Has to wait until all frames are read, since TPE2 may be stored behind TCMP. find() also
    // sees an entry without values, so an empty TPE2 frame keeps the value from being supplied.
    if (id3v2_is_compilation(out.first_value("itunescompilation")) && !out.find("album artist")) {
        out.set("album artist", id3v2_various_artists);
    }
}

void id3v2_map_to_info(const id3v2_field_map& map, track_info& info) {
    // The info is emptied first, so it ends up with nothing but what the map holds.
    info.meta_remove_all();
    info.replaygain_reset();
    for (uint32_t i = 0; i < map.count(); ++i) {
        const id3v2_field_map::entry& e = map[i];
        if (e.values.count() == 0) continue;
        // A ReplayGain field that the info accepts goes into its own place and not among the text
        // fields; only its first value is offered.
        if (info.replaygain_try_set_field(e.name.c_str(), e.values[0].c_str())) continue;
        // The first value creates the field, and the index returned ties the remaining values to
        // it in their order.
        uint32_t field = info.meta_add(e.name.c_str(), track_info::npos, e.values[0].c_str(), track_info::npos);
        for (uint32_t j = 1; j < e.values.count(); ++j) info.meta_add_value(e.values[j].c_str(), field);
    }
}

void id3v2_tag_to_info(const id3parser::tag& t, track_info& info) {
    id3v2_field_map map;
    id3v2_frames_to_map(t, map);
    id3v2_map_to_info(map, info);
}
