/*
 * Turns the fields of a working map into new ID3v2 frames whose form depends on the tag's version.
 * A builder takes its field only when its frame can hold the values; otherwise it leaves the entry
 * where it is, and the last loop of build_frames hands what remains to user(). That loop has to
 * come last, or fields with a frame of their own would be written twice.
 */
#include "metadata/tags/id3v2_frame_building.h"

#include <cstring>
#include <string>
#include <vector>

#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v2_frame_reading.h"

using id3parser::frame;

namespace id3v2_frames {

namespace {

const char* skip_blanks(const char* text) {
    while (*text == ' ') ++text;
    return text;
}

}  // namespace

frame_builder::frame_builder(id3parser::tag& t, id3v2_field_map& work) : m_tag(t), m_work(work) {
    // The encoding byte: 3 is UTF-8, which ID3v2 knows only since 2.4, and 1 is UTF-16 with a
    // byte-order mark.
    m_encoding = t.version == 4 ? 3 : 1;
}

void frame_builder::single(const char* id, const char* field) {
    const id3v2_field_map::entry* e = m_work.find(field);
    // A field with several values is declined rather than cut to its first; it stays in the map
    // and reaches a TXXX frame through user().
    if (!e || e->values.count() != 1) return;
    frame f(id_of(id));
    id3parser::setText(f, e->values[0].c_str(), m_encoding);
    finish(f, field);
}

void frame_builder::multi(const char* id, const char* field) {
    const id3v2_field_map::entry* e = m_work.find(field);
    if (!e || e->values.count() == 0) return;
    frame f(id_of(id));
    if (m_tag.version == 4) {
        id3parser::setText(f, e->values[0].c_str(), m_encoding);
        for (uint32_t i = 1; i < e->values.count(); ++i) id3parser::appendText(f, e->values[i].c_str());
    } else {
        // A 2.3 text frame holds one string, so {A, B} becomes "A / B"; map_frame splits a lone
        // 2.3 string at the same separator, and the two must stay equal.
        id3parser::setText(f, join(e->values, " / "), m_encoding);
    }
    finish(f, field);
}

void frame_builder::url(const char* id, const char* field) {
    const id3v2_field_map::entry* e = m_work.find(field);
    if (!e || e->values.count() != 1) return;
    frame f(id_of(id));
    id3parser::setUrl(f, e->values[0].c_str());
    finish(f, field);
}

void frame_builder::lyrics() {
    const id3v2_field_map::entry* e = m_work.find("unsynced lyrics");
    if (!e || e->values.count() != 1) return;
    frame f(id_of("USLT"));
    // The first string of USLT is its description, left empty here; the lyrics must come second,
    // where the reader looks for them.
    id3parser::setText(f, std::string(), m_encoding);
    id3parser::appendText(f, e->values[0].c_str());
    finish(f, "unsynced lyrics");
}

void frame_builder::genre() {
    const id3v2_field_map::entry* e = m_work.find("genre");
    if (!e || e->values.count() == 0) return;
    std::vector<std::string> values;
    for (uint32_t i = 0; i < e->values.count(); ++i) {
        std::string v = e->values[i].c_str();
        // A leading "(" would be read as a genre reference, so it is doubled: "(Live)" is stored
        // as "((Live)", and genre_of_part takes one off again.
        if (!v.empty() && v[0] == '(') v.insert(0, "(");
        values.push_back(v);
    }
    frame f(id_of("TCON"));
    if (m_tag.version == 4) {
        id3parser::setText(f, values[0], m_encoding);
        for (size_t i = 1; i < values.size(); ++i) id3parser::appendText(f, values[i]);
    } else {
        std::string joined;
        // The reader splits genres of a 2.3 tag at ";", not at the " / " that multi() uses.
        for (size_t i = 0; i < values.size(); ++i) joined += (i ? ";" : "") + values[i];
        id3parser::setText(f, joined, m_encoding);
    }
    finish(f, "genre");
}

// A 2.3 tag keeps a date in two frames, TYER for the year and TDAT for day and month, and only a
// few shapes of date can be divided that way.
void frame_builder::year_and_date() {
    const id3v2_field_map::entry* e = m_work.find("date");
    if (!e || e->values.count() != 1) return;
    std::string v = e->values[0].c_str();
    std::string year, day_month;
    if (has_shape(v, "####")) {
        year = v;
    } else if (has_shape(v, "####-##-##") || has_shape(v, "#### ## ##")) {
        year = v.substr(0, 4);
        // TDAT puts the day first: "1999-05-17" gives the year "1999" and "1705".
        day_month = v.substr(8, 2) + v.substr(5, 2);
    } else if (has_shape(v, "####-##")) {
        year = v.substr(0, 4);
        // Day 00 stands for no day: "1999-05" is stored as "0005", and the reader then leaves the
        // day out.
        day_month = "00" + v.substr(5, 2);
    } else {
        // No 2.3 frame holds this date: it stays in the map and goes to a TXXX frame.
        return;
    }
    frame y(id_of("TYER"));
    id3parser::setAsciiText(y, year);
    m_tag.frames.push_back(std::move(y));
    if (!day_month.empty()) {
        frame d(id_of("TDAT"));
        id3parser::setAsciiText(d, day_month);
        m_tag.frames.push_back(std::move(d));
    }
    // Both frames come from one field, so it is removed once after them instead of through
    // finish().
    m_work.remove("date");
}

void frame_builder::original_year() {
    const id3v2_field_map::entry* e = m_work.find("original release date");
    // TORY holds a bare year; an original date with a month or day stays in the map for a TXXX
    // frame.
    if (!e || e->values.count() != 1 || !has_shape(e->values[0].c_str(), "####")) return;
    frame f(id_of("TORY"));
    id3parser::setAsciiText(f, e->values[0].c_str());
    finish(f, "original release date");
}

void frame_builder::timestamp(const char* id, const char* field) {
    const id3v2_field_map::entry* e = m_work.find(field);
    if (!e || e->values.count() != 1) return;
    std::string v = e->values[0].c_str();
    size_t slash = v.find('/');
    // A slash joins two timestamps, as in "1999/2001-05", and both halves must pass. A second
    // slash fails, since no accepted shape contains one.
    bool ok = slash == std::string::npos ? is_timestamp(v)
                                         : is_timestamp(v.substr(0, slash)) && is_timestamp(v.substr(slash + 1));
    if (!ok) return;
    frame f(id_of(id));
    id3parser::setAsciiText(f, v);
    finish(f, field);
}

void frame_builder::number(const char* id, const char* number_field, const char* total_field) {
    const id3v2_field_map::entry* n = m_work.find(number_field);
    // A total without a number is not written here; its field stays in the map and becomes a user
    // frame.
    if (!n || n->values.count() == 0) return;
    std::string text = n->values[0].c_str();
    const id3v2_field_map::entry* total = m_work.find(total_field);
    // With number "3" and total "9" the text becomes "3/9". The first slash is what the reader
    // divides at, so slashes in the total turn into "_": "9/2" gives "3/9_2". A number that
    // already reads "3/12" keeps its own total, and the separate field is dropped.
    if (total) {
        size_t slash = text.find('/');
        if (slash == std::string::npos) {
            std::string t = total->values.count() ? total->values[0].c_str() : "";
            for (char& c : t) {
                if (c == '/') c = '_';
            }
            text += "/" + t;
        } else {
            for (size_t i = slash + 1; i < text.size(); ++i) {
                if (text[i] == '/') text[i] = '_';
            }
        }
        // Removing the total can move the entries in the array, so n must not be used from here
        // on; text is already a copy.
        m_work.remove(total_field);
    }
    frame f(id_of(id));
    id3parser::setAsciiText(f, text);
    finish(f, number_field);
}

// Picks the kind of user frame from the field's name, undoing the names map_frame makes. The
// prefixes are tested first, then the ReplayGain names, and TXXX takes the rest.
void frame_builder::user(const id3v2_field_map::entry& e) {
    const char* name = e.name.c_str();
    const uint32_t count = e.values.count();
    if (count == 0) return;
    if (starts_with_ascii_nocase(name, "www")) {
        // The reader names a WXXX frame "www " plus its description, so "www shop" gives back
        // "shop" and plain "www" an empty description.
        const char* rest = skip_blanks(name + 3);
        for (uint32_t i = 0; i < count; ++i) {
            frame f(id_of("WXXX"));
            id3parser::setText(f, rest, m_encoding);
            // The link in a WXXX frame is ISO-8859-1 whatever encoding the description has, so its
            // bytes are added directly and not through appendText.
            std::string url = id3parser::latin1FromUtf8(e.values[i].c_str());
            f.data.insert(f.data.end(), url.begin(), url.end());
            m_tag.frames.push_back(std::move(f));
        }
    } else if (starts_with_ascii_nocase(name, "comment")) {
        const char* rest = skip_blanks(name + 7);
        for (uint32_t i = 0; i < count; ++i) {
            frame f(id_of("COMM"));
            id3parser::setText(f, rest, m_encoding);
            id3parser::appendText(f, e.values[i].c_str());
            m_tag.frames.push_back(std::move(f));
        }
    } else if (is_replaygain_name(name)) {
        frame f(id_of("TXXX"));
        // These names are plain ASCII, so encoding 0 (ISO-8859-1) can hold them in either version.
        // One value is written, as the reader also takes just the string after the name.
        id3parser::setText(f, name, 0);
        id3parser::appendText(f, e.values[0].c_str());
        m_tag.frames.push_back(std::move(f));
    } else if (m_tag.version == 4) {
        // In 2.4 one frame carries the name followed by all the values.
        frame f(id_of("TXXX"));
        id3parser::setText(f, name, m_encoding);
        for (uint32_t i = 0; i < count; ++i) id3parser::appendText(f, e.values[i].c_str());
        m_tag.frames.push_back(std::move(f));
    } else {
        // In 2.3 a TXXX frame is a name and one value, which strict_checks insists on, so each
        // value gets its own frame.
        for (uint32_t i = 0; i < count; ++i) {
            frame f(id_of("TXXX"));
            id3parser::setText(f, name, m_encoding);
            id3parser::appendText(f, e.values[i].c_str());
            m_tag.frames.push_back(std::move(f));
        }
    }
}

bool frame_builder::is_timestamp(const std::string& v) {
    static const char* const shapes[] = {"####", "####-##", "####-##-##", "####-##-##T##", "####-##-##T##:##",
                                         "####-##-##T##:##:##"};
    for (const char* s : shapes) {
        if (has_shape(v, s)) return true;
    }
    return false;
}

// The frame is moved away and the entry erased, so a caller may use neither f nor its entry
// pointer afterwards.
void frame_builder::finish(frame& f, const char* field) {
    m_tag.frames.push_back(std::move(f));
    m_work.remove(field);
}

void build_frames(id3parser::tag& t, id3v2_field_map& work) {
    frame_builder b(t, work);
    static const char* const singles[][2] = {
        {"TIT1", "content group"}, {"TIT2", "title"},     {"TIT3", "subtitle"},       {"TSST", "set subtitle"},
        {"TALB", "album"},         {"TSRC", "isrc"},      {"TENC", "encoded by"},     {"TCOP", "copyright"},
        {"TPUB", "publisher"},     {"TOWN", "owner"},     {"TRSN", "radio station"},  {"TRSO", "radio station owner"},
        {"TSSE", "encoding settings"}, {"TBPM", "bpm"}, {"TMED", "media type"},
    };
    for (const auto& s : singles) b.single(s[0], s[1]);
    static const char* const sort_orders[][2] = {{"TSOT", "titlesortorder"}, {"TSOP", "artistsortorder"}, {"TSOA", "albumsortorder"},
                                                  {"TSO2", "albumartistsortorder"}, {"TSOC", "composersortorder"}};
    for (const auto& s : sort_orders) b.multi(s[0], s[1]);
    b.single("TLAN", "language");
    b.lyrics();
    b.genre();
    static const char* const urls[][2] = {
        {"WCOM", "commercial information url"}, {"WCOP", "copyright url"}, {"WOAF", "file webpage url"},
        {"WOAR", "artist webpage url"},         {"WOAS", "source webpage url"}, {"WORS", "internet radio webpage url"},
        {"WPAY", "payment url"},                {"WPUB", "publisher url"},
    };
    for (const auto& u : urls) b.url(u[0], u[1]);
    b.single("TCMP", "itunescompilation");
    // TYER, TDAT, TORY and TRDA belong to 2.3 and the timestamp frames to 2.4. A "release date" in
    // a 2.3 tag and "recording dates" in a 2.4 tag therefore find no frame here and fall through
    // to user().
    if (t.version == 3) {
        b.year_and_date();
        b.original_year();
        b.single("TRDA", "recording dates");
    } else {
        b.timestamp("TDRC", "date");
        b.timestamp("TDOR", "original release date");
        b.timestamp("TDRL", "release date");
    }
    b.number("TRCK", "tracknumber", "totaltracks");
    b.number("TPOS", "discnumber", "totaldiscs");
    static const char* const people[][2] = {
        {"TOPE", "original artist"}, {"TOAL", "original album"}, {"TPE1", "artist"},   {"TPE2", "album artist"},
        {"TPE3", "conductor"},       {"TPE4", "remixed by"},     {"TCOM", "composer"}, {"TEXT", "lyricist"},
    };
    for (const auto& p : people) b.multi(p[0], p[1]);
    // user() leaves the map as it is, which keeps the index valid during the walk.
    for (uint32_t i = 0; i < work.count(); ++i) b.user(work[i]);
}

}  // namespace id3v2_frames
