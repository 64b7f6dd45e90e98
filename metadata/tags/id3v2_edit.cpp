/*
 * Applies changed fields to an ID3v2 tag and leaves the frames they do not concern as they are.
 * Each stored frame is first read back into fields; one that carries a changed field is rewritten
 * in its own form or dropped, and the others are moved over. Along the way the editor counts how
 * many values of each field the frames have used up, and values beyond that count go into new
 * frames when the caller allows it. Those counts are complete only after the whole pass, so new
 * frames come last.
 */
#include "metadata/tags/id3v2_edit.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/kpl/text_compare.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v2_field_map.h"
#include "metadata/tags/id3v2_frame_building.h"
#include "metadata/tags/id3v2_frame_reading.h"
#include "metadata/tags/id3v2_mapping.h"

using id3parser::frame;
using namespace id3v2_frames;

namespace {

std::string lower(const char* text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ascii(const std::string& text) {
    for (char c : text) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

// The encoding a rewritten frame keeps: its own where setText can write the text in it, else the version's.
uint8_t kept_encoding(const frame& f, int version, const std::string& text) {
    // An empty payload has no encoding byte; 0xFF matches none of the kept ones and leads to the
    // version's default. So does 2, which setText cannot write, and 0 with a character outside
    // ASCII, which setText would turn into '?': "é" in a version 3 frame moves from encoding 0 to
    // 1.
    const uint8_t own = f.data.empty() ? 0xFF : f.data[0];
    if (own == 1 || own == 3 || (own == 0 && is_ascii(text))) return own;
    return version == 4 ? 3 : 1;
}

bool is_date_shape(const std::string& v) {
    return has_shape(v, "####") || has_shape(v, "####-##") || has_shape(v, "####-##-##") || has_shape(v, "#### ## ##");
}

// TDAT's "DDMM" for a date with a month ("00MM" without a day), "" for one without.
std::string day_month_of(const std::string& v) {
    // "2004-05-17" has its day at 8 and its month at 5, which gives "1705"; "2004-05" gives
    // "0005".
    if (has_shape(v, "####-##-##") || has_shape(v, "#### ## ##")) return v.substr(8, 2) + v.substr(5, 2);
    if (has_shape(v, "####-##")) return "00" + v.substr(5, 2);
    return std::string();
}

bool is_timestamp_text(const std::string& v) {
    const size_t slash = v.find('/');
    // A slash makes it an interval, and each side must be a timestamp by itself.
    if (slash == std::string::npos) return frame_builder::is_timestamp(v);
    return frame_builder::is_timestamp(v.substr(0, slash)) && frame_builder::is_timestamp(v.substr(slash + 1));
}

// What one stored frame carries, read leniently; `fields` stays empty for a frame that cannot be read.
struct stored_frame {
    const read_rule* rule = nullptr;
    id3v2_field_map fields;
    std::string description;  // of COMM, USLT, TXXX and WXXX, as stored
};

stored_frame read_stored(const frame& f, int version) {
    stored_frame s;
    s.rule = find_rule(f.id);
    if (!s.rule) return s;
    try {
        map_frame(f, version, false, s.fields);
        if (s.rule->kind == rule_comment || s.rule->kind == rule_lyrics || s.rule->kind == rule_user_text ||
            s.rule->kind == rule_user_url) {
            s.description = id3parser::getValue(f, 0, false);
        }
    } catch (const id3parser::parseError&) {
        // Fields read before the error are dropped as well. Without fields the frame does not
        // count as touched, so the edit moves it over as stored, like one without a rule.
        s.fields.clear();
    }
    return s;
}

class tag_editor {
public:
    tag_editor(id3parser::tag& t, const track_info_changes& changes, const track_info& wanted)
        : m_tag(t), m_changes(changes) {
        id3v2_info_to_map(wanted, m_wanted);
    }

    bool run(bool add_new) {
        // All frames are read before the first is rewritten: a TDAT may stand behind the TYER, and
        // the TYER branch below must know of it to avoid adding a second one.
        std::vector<stored_frame> stored;
        bool has_tdat = false;
        for (const frame& f : m_tag.frames) {
            stored.push_back(read_stored(f, m_tag.version));
            has_tdat = has_tdat || (f.id == id_of("TDAT") && stored.back().fields.count() > 0);
        }
        bool changed = false;
        std::vector<frame> out;
        for (size_t i = 0; i < m_tag.frames.size(); ++i) {
            frame& f = m_tag.frames[i];
            if (!touched(stored[i])) {
                out.push_back(std::move(f));
                continue;
            }
            changed = true;
            frame edited(f.id);
            if (!rewrite(f, stored[i], edited)) continue;
            const bool is_year = f.id == id_of("TYER");
            out.push_back(std::move(edited));
            if (is_year && !has_tdat && m_tag.version == 3) {
                // A date that gained a day or month: TDAT says it beside the TYER.
                const std::string dm = day_month_of(first_wanted("date"));
                if (!dm.empty()) {
                    frame d(id_of("TDAT"));
                    id3parser::setAsciiText(d, dm);
                    out.push_back(std::move(d));
                }
            }
        }
        // The old list holds moved-from frames by now, so the new one has to be in place before
        // add_left_over builds on the tag.
        m_tag.frames.swap(out);
        if (add_new) changed = add_left_over() || changed;
        return changed;
    }

private:
    bool changed_name(const char* name) const {
        if (is_replaygain_name(name)) return m_changes.replaygain_field_changed(name);
        return m_changes.meta_changed(name);
    }

    bool touched(const stored_frame& s) const {
        // A TRCK or TPOS frame says the total too, also when it holds none yet.
        if (s.rule && s.rule->kind == rule_number && s.fields.count() > 0 &&
            (changed_name(s.rule->field) || changed_name(s.rule->total_field))) {
            return true;
        }
        for (uint32_t i = 0; i < s.fields.count(); ++i) {
            if (changed_name(s.fields[i].name.c_str())) return true;
        }
        return false;
    }

    std::vector<std::string> wanted_values(const char* name) const {
        std::vector<std::string> out;
        const id3v2_field_map::entry* e = m_wanted.find(name);
        if (e) {
            for (uint32_t i = 0; i < e->values.count(); ++i) out.emplace_back(e->values[i].c_str());
        }
        return out;
    }

    std::string first_wanted(const char* name) const {
        std::vector<std::string> v = wanted_values(name);
        return v.empty() ? std::string() : v[0];
    }

    // Values of the field that frames of one id (and description) have taken so far.
    uint32_t& taken(uint32_t id, const std::string& field) {
        // The key joins frame id and field, so frames of different ids each start at the first
        // value: TYER and TDAT both use the first date. A new key starts at 0, and the reference
        // stays valid while other keys are added to the map.
        return m_taken[std::to_string(id) + "|" + lower(field.c_str())];
    }

    void note_taken(const std::string& field, uint32_t count) {
        // The highest count of any frame id, not the sum, because different ids run over the same
        // values in parallel. If one id used two values and another used one, new frames start at
        // the third.
        uint32_t& most = m_most_taken[lower(field.c_str())];
        if (count > most) most = count;
    }

    // The next values of the field for a frame of this id: `all` takes every value left, else one.
    std::vector<std::string> take(uint32_t id, const std::string& field, bool all) {
        std::vector<std::string> values = wanted_values(field.c_str());
        // The position outlives the call, so repeated frames of one id share out the values in
        // order. With "A", "B", "C" wanted, two COMM frames of one field get "A" and "B", and "C"
        // is left over; a fourth frame would get nothing and go.
        uint32_t& at = taken(id, field);
        std::vector<std::string> out;
        while (at < values.size() && (all || out.empty())) out.push_back(values[at++]);
        note_taken(field, at);
        return out;
    }

    static void set_text_keeping(frame& edited, const frame& old, int version, const std::string& first,
                                 const std::vector<std::string>& rest) {
        // One payload has one encoding, and appendText follows the one setText wrote. So the
        // choice is made over all strings together; judged by the first alone, a later value
        // outside ASCII could end up as '?'.
        std::string all = first;
        for (const std::string& r : rest) all += r;
        id3parser::setText(edited, first, kept_encoding(old, version, all));
        for (const std::string& r : rest) id3parser::appendText(edited, r);
        if (id3parser::hasLanguage(old.id) && old.data.size() >= 4 && edited.data.size() >= 4) {
            // setText has written "eng"; the three bytes behind the encoding byte get the old
            // frame's language back.
            std::memcpy(edited.data.data() + 1, old.data.data() + 1, 3);
        }
    }

    // The frame in its own form with the new values; false when it goes.
    bool rewrite(const frame& old, const stored_frame& s, frame& edited) {
        const int version = m_tag.version;
        // The rule is not null here: touched needs at least one field, and read_stored yields none
        // without a rule.
        const read_rule& rule = *s.rule;
        const std::string field = s.fields.count() ? s.fields[0].name.c_str() : "";
        switch (rule.kind) {
        case rule_single: {
            std::vector<std::string> v = take(old.id, field, false);
            if (v.empty()) return false;
            const bool timestamp = old.id == id_of("TDRC") || old.id == id_of("TDOR") || old.id == id_of("TDRL");
            if (timestamp && !is_timestamp_text(v[0])) return give_back(old.id, field);
            if (old.id == id_of("TORY") && !has_shape(v[0], "####")) return give_back(old.id, field);
            set_text_keeping(edited, old, version, v[0], {});
            return true;
        }
        case rule_multi: {
            std::vector<std::string> v = take(old.id, field, true);
            if (v.empty()) return false;
            if (version == 4) {
                set_text_keeping(edited, old, version, v[0], std::vector<std::string>(v.begin() + 1, v.end()));
            } else {
                std::string joined;
                for (size_t i = 0; i < v.size(); ++i) joined += (i ? " / " : "") + v[i];
                set_text_keeping(edited, old, version, joined, {});
            }
            return true;
        }
        case rule_url: {
            std::vector<std::string> v = take(old.id, field, false);
            if (v.empty()) return false;
            id3parser::setUrl(edited, v[0]);
            return true;
        }
        case rule_genre: {
            std::vector<std::string> v = take(old.id, "genre", true);
            if (v.empty()) return false;
            for (std::string& g : v) {
                // A leading parenthesis opens a genre reference such as "(17)"; doubling it marks
                // plain text, so "(Live)" is stored as "((Live)".
                if (!g.empty() && g[0] == '(') g.insert(0, "(");
            }
            if (version == 4) {
                set_text_keeping(edited, old, version, v[0], std::vector<std::string>(v.begin() + 1, v.end()));
            } else {
                std::string joined;
                for (size_t i = 0; i < v.size(); ++i) joined += (i ? ";" : "") + v[i];
                set_text_keeping(edited, old, version, joined, {});
            }
            return true;
        }
        case rule_number: {
            uint32_t& at = taken(old.id, rule.field);
            if (at > 0) return false;  // a repeat: the first frame of the id says the number
            at = 1;
            std::string text = first_wanted(rule.field);
            std::string total = first_wanted(rule.total_field);
            for (char& c : total) {
                // The slash separates number and total, so one inside the total is replaced. A
                // total without a number is written as "/12".
                if (c == '/') c = '_';
            }
            if (!total.empty()) text += "/" + total;
            note_taken(rule.field, 1);
            note_taken(rule.total_field, 1);
            if (text.empty()) return false;
            set_text_keeping(edited, old, version, text, {});
            return true;
        }
        case rule_year:
        case rule_day_month: {
            uint32_t& at = taken(old.id, "date");
            if (at > 0) return false;
            const std::string d = first_wanted("date");
            if (!is_date_shape(d)) return false;  // the date, if any, goes where it fits
            const std::string text = rule.kind == rule_year ? d.substr(0, 4) : day_month_of(d);
            if (text.empty()) return false;
            // Marked only once there is a text to write. A TDAT given "2004" has been dropped by
            // now without taking the date, while the TYER takes it.
            at = 1;
            note_taken("date", 1);
            set_text_keeping(edited, old, version, text, {});
            return true;
        }
        case rule_comment:
        case rule_lyrics: {
            std::vector<std::string> v = take(old.id, field, false);
            if (v.empty()) return false;
            set_text_keeping(edited, old, version, s.description, {v[0]});
            return true;
        }
        case rule_user_text: {
            // Only version 4 keeps several values in one TXXX, and a ReplayGain field takes one in
            // either version; further values stay for other frames.
            const bool all = version == 4 && !is_replaygain_name(field.c_str());
            std::vector<std::string> v = take(old.id, field, all);
            if (v.empty()) return false;
            set_text_keeping(edited, old, version, s.description, v);
            return true;
        }
        case rule_user_url: {
            std::vector<std::string> v = take(old.id, field, false);
            if (v.empty()) return false;
            set_text_keeping(edited, old, version, s.description, {});
            const std::string url = id3parser::latin1FromUtf8(v[0]);
            // setText has ended the description with its terminator; the URL follows as bare
            // ISO-8859-1, the way userUrl reads it. appendText would use the description's
            // encoding instead.
            edited.data.insert(edited.data.end(), url.begin(), url.end());
            return true;
        }
        }
        // Reached for a kind without a case above: its changed frames are dropped, so a new kind
        // needs a case here.
        return false;
    }

    // A frame that cannot hold the value it was given: it goes, and the value is left for a new frame.
    bool give_back(uint32_t id, const std::string& field) {
        uint32_t& at = taken(id, field);
        --at;
        uint32_t most = 0;
        // note_taken only raises the maximum, so it is worked out afresh from the counts of all
        // ids for this field. The id part of a key is digits, so the first '|' is the separator
        // even when the field name contains one.
        for (const auto& entry : m_taken) {
            const size_t bar = entry.first.find('|');
            if (entry.first.compare(bar + 1, std::string::npos, lower(field.c_str())) == 0 && entry.second > most) {
                most = entry.second;
            }
        }
        m_most_taken[lower(field.c_str())] = most;
        return false;
    }

    // New frames for the values of changed fields that no stored frame took.
    bool add_left_over() {
        id3v2_field_map work;
        auto left = [&](const char* name) {
            std::vector<std::string> values = wanted_values(name);
            auto most = m_most_taken.find(lower(name));
            // Values before this index are already in frames; a field that no frame took starts at
            // 0 and is added whole.
            const size_t from = most == m_most_taken.end() ? 0 : most->second;
            for (size_t i = from; i < values.size(); ++i) work.add(name, values[i].c_str());
        };
        for (uint32_t i = 0; i < m_changes.count(); ++i) left(m_changes.name(i));
        for (const char* name : replaygain_names) {
            if (m_changes.replaygain_field_changed(name)) left(name);
        }
        // A track or disc number goes with its total into one frame.
        static const char* const pairs[][2] = {{"tracknumber", "totaltracks"}, {"discnumber", "totaldiscs"}};
        for (const auto& p : pairs) {
            const bool number = work.find(p[0]) != nullptr, total = work.find(p[1]) != nullptr;
            // With only the number changed and no frame that took the pair, the unchanged total is
            // fetched too, so that "3" and "12" are built together.
            if (number == total) continue;
            const char* other = number ? p[1] : p[0];
            if (m_most_taken.count(other)) continue;
            for (const std::string& v : wanted_values(other)) work.add(other, v.c_str());
        }
        // The album artist that reading shows for a compilation without TPE2 is not written as a new TPE2.
        const id3v2_field_map::entry* aa = work.find("album artist");
        if (aa && aa->values.count() == 1 && std::strcmp(aa->values[0].c_str(), id3v2_various_artists) == 0 &&
            id3v2_is_compilation(m_wanted.first_value("itunescompilation"))) {
            work.remove("album artist");
        }
        if (work.count() == 0) return false;
        const size_t before = m_tag.frames.size();
        build_frames(m_tag, work);
        return m_tag.frames.size() != before;
    }

    // The tag and the changes are held by reference and must outlive the editor; the wanted info
    // is used only in the constructor.
    id3parser::tag& m_tag;
    const track_info_changes& m_changes;
    id3v2_field_map m_wanted;
    std::map<std::string, uint32_t> m_taken;
    std::map<std::string, uint32_t> m_most_taken;
};

}  // namespace

bool id3v2_edit_tag(id3parser::tag& t, const track_info_changes& changes, const track_info& wanted, bool add_new) {
    // The rewriting tells version 4 from the rest and writes the rest in the version 3 form, so
    // other versions are converted first.
    if (t.version != 3 && t.version != 4) id3parser::convertForVersion(t, 3);
    if (changes.empty()) return false;
    tag_editor editor(t, changes, wanted);
    return editor.run(add_new);
}

bool id3v2_edit_tag(id3parser::tag& t, const track_info& wanted) {
    id3v2_check_field_names(wanted);
    track_info_store stored;
    // The comparison is made against what the tag reads as, so a field that already has the wanted
    // value is no change and causes no rewriting.
    id3v2_tag_to_info(t, stored);
    track_info_changes changes(stored, wanted);
    return id3v2_edit_tag(t, changes, wanted, true);
}
