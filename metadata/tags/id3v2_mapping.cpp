/*
 * Turns the metadata of a track_info into the frame list of an ID3v2 tag, reusing old frames where
 * it can. The info becomes a field map, and a working copy of that map is used up: an old frame
 * that agrees with it is kept and takes its fields out, and build_frames gets what is left. So a
 * field is not written by both a kept and a new frame. The album artist and ReplayGain adjustments
 * must come before this matching, which removes fields they look at.
 */
#include "metadata/tags/id3v2_mapping.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/kpl/text_compare.h"
#include "metadata/replaygain.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v2_frame_building.h"
#include "metadata/tags/id3v2_frame_reading.h"
#include "metadata/tags/tag_exceptions.h"

using id3parser::frame;
using namespace id3v2_frames;

namespace {

bool has_replaygain_field(const id3v2_field_map& map) {
    for (const char* n : replaygain_names) {
        if (map.find(n)) return true;
    }
    return false;
}

// Whether every field of the scratch map is in the working map with the same values in the same order.
bool fields_match(const id3v2_field_map& scratch, const id3v2_field_map& work) {
    // A scratch map without entries matches, as the loop finds nothing to refuse. That is how a
    // frame without a rule, such as a picture, gets kept by keep_old_frames.
    for (uint32_t i = 0; i < scratch.count(); ++i) {
        const id3v2_field_map::entry& s = scratch[i];
        const id3v2_field_map::entry* w = work.find(s.name.c_str());
        if (!w || w->values.count() != s.values.count()) return false;
        for (uint32_t j = 0; j < s.values.count(); ++j) {
            if (std::strcmp(w->values[j].c_str(), s.values[j].c_str()) != 0) return false;
        }
    }
    return true;
}

void remove_fields(const id3v2_field_map& scratch, id3v2_field_map& work) {
    // A field taken out cannot be matched again: a second TIT2 with the same title finds no entry
    // and is not kept.
    for (uint32_t i = 0; i < scratch.count(); ++i) work.remove(scratch[i].name.c_str());
}

// Moves the old frames that still say what the working map says into `kept` and removes their fields from
// the working map; the other old frames are dropped.
void keep_old_frames(std::vector<frame>& old, int version, id3v2_field_map& work, std::vector<frame>& kept) {
    std::vector<frame> remaining;
    for (frame& f : old) {
        if (f.id == id_of("TXXX")) {
            try {
                if (description_has_bracket_number(id3parser::getValue(f, 0, true))) continue;
            } catch (const id3parser::parseError&) {
                continue;
            }
        }
        id3v2_field_map scratch;
        try {
            map_frame(f, version, true, scratch);
        } catch (const id3parser::parseError&) {
            continue;
        }
        // These frames are dropped even when they match. Their fields stay in the working map, so
        // build_frames receives the numbers and ReplayGain values to write anew.
        if (has_replaygain_field(scratch) || scratch.find("tracknumber") || scratch.find("discnumber")) continue;
        if (fields_match(scratch, work)) {
            remove_fields(scratch, work);
            kept.push_back(std::move(f));
        } else {
            // A frame that fails alone may match together with others: if two COMM frames give A
            // and B and the map has comment = {A, B}, each alone fails on the count, 1 against 2,
            // but the two as a group pass.
            remaining.push_back(std::move(f));
        }
    }

    // Fields that several frames make together: try groups of the frames that are left.
    const char* const groups[][2] = {{nullptr, nullptr}, {"COMM", nullptr}, {"USLT", nullptr}, {"TXXX", nullptr}, {"TYER", "TDAT"}};
    // The group without ids tries all remaining frames at once; the narrower ones give some of
    // them another chance when an unrelated frame spoils that match. Frames that no group claims
    // are dropped.
    for (const auto& group : groups) {
        auto in_group = [&](const frame& f) {
            if (!group[0]) return true;
            return f.id == id_of(group[0]) || (group[1] && f.id == id_of(group[1]));
        };
        id3v2_field_map scratch;
        bool any = false;
        try {
            for (const frame& f : remaining) {
                if (!in_group(f)) continue;
                any = true;
                map_frame(f, version, false, scratch);
            }
        } catch (const id3parser::parseError&) {
            continue;
        }
        if (!any || has_replaygain_field(scratch) || !fields_match(scratch, work)) continue;
        remove_fields(scratch, work);
        std::vector<frame> rest;
        for (frame& f : remaining) {
            if (in_group(f)) {
                kept.push_back(std::move(f));
            } else {
                rest.push_back(std::move(f));
            }
        }
        remaining.swap(rest);
    }
}

}  // namespace

void id3v2_info_to_map(const track_info& info, id3v2_field_map& out) {
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const char* name = info.meta_name(i);
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
            const char* value = info.meta_value(i, j);
            if (*value) out.add(name, value);
        }
    }
    replaygain_values rg = info.get_replaygain();
    // One buffer serves gains and peaks, so it has the larger of the two sizes. The indexes below
    // rely on the order of replaygain_names: album gain, album peak, track gain, track peak.
    char text[replaygain_peak_text_size > replaygain_gain_text_size ? replaygain_peak_text_size : replaygain_gain_text_size];
    if (replaygain_gain_to_text(text, rg.album_gain)) out.set(replaygain_names[0], text);
    if (replaygain_peak_to_text(text, rg.album_peak)) out.set(replaygain_names[1], text);
    if (replaygain_gain_to_text(text, rg.track_gain)) out.set(replaygain_names[2], text);
    if (replaygain_peak_to_text(text, rg.track_peak)) out.set(replaygain_names[3], text);
}

namespace {

// A ReplayGain value written again goes under the description its old TXXX frame had, in that frame's letter
// case ("REPLAYGAIN_TRACK_GAIN" as a tagger wrote it stays so, for readers that compare descriptions exactly).
void keep_replaygain_spelling(const std::vector<frame>& old, id3v2_field_map& work) {
    for (const frame& f : old) {
        if (f.id != id_of("TXXX")) continue;
        std::string name;
        try {
            id3parser::textCursor cursor;
            name = id3parser::getValue(f, 0, cursor, false);
        } catch (const id3parser::parseError&) {
            continue;
        }
        if (!is_replaygain_name(name.c_str())) continue;
        const id3v2_field_map::entry* e = work.find(name.c_str());
        if (!e || e->name.equals(name.c_str())) continue;
        // The values are copied first because remove takes away the entry that e points to. If two
        // old frames spell the same name differently, the later one decides.
        const kpl::array<kpl::utf8_string_tight> values = e->values;
        work.remove(name.c_str());
        for (const kpl::utf8_string_tight& v : values) work.add(name.c_str(), v.c_str());
    }
}

}  // namespace

void id3v2_map_to_frames(id3parser::tag& t, const id3v2_field_map& map) {
    // Conversion comes before the frames are taken out, so that the old ones agree with t.version
    // when keep_old_frames reads them strictly.
    if (t.version != 3 && t.version != 4) {
        id3parser::convertForVersion(t, 3);
    }
    id3v2_field_map work = map;
    std::vector<frame> old;
    old.swap(t.frames);

    // The album artist that reading shows for a compilation without TPE2 is not written back.
    const id3v2_field_map::entry* album_artist = work.find("album artist");
    // With the flag "1", the album artist "Various Artists" and no old TPE2, the field is dropped.
    // If the flag was changed to "0", the condition fails and the name stays as real metadata.
    if (album_artist && album_artist->values.count() == 1 &&
        std::strcmp(album_artist->values[0].c_str(), id3v2_various_artists) == 0 &&
        id3v2_is_compilation(work.first_value("itunescompilation"))) {
        bool had_tpe2 = false;
        for (const frame& f : old) had_tpe2 = had_tpe2 || f.id == id_of("TPE2");
        if (!had_tpe2) work.remove("album artist");
    }

    keep_replaygain_spelling(old, work);
    std::vector<frame> kept;
    keep_old_frames(old, t.version, work, kept);

    build_frames(t, work);

    // Kept frames follow the new ones, so the order of frames in the tag can change.
    for (frame& f : kept) t.frames.push_back(std::move(f));
}

// Stops at the first bad name, and an empty name counts as bad too. id3v2_plan_write also calls
// this, before it reads the old tag.
void id3v2_check_field_names(const track_info& info) {
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const char* name = info.meta_name(i);
        // Reading cuts "[n]" off a user-text description: "part[2]" would come back as "part".
        if (!*name || description_has_bracket_number(name)) throw exception_tag_field_name(name, "an ID3v2 tag");
    }
}

void id3v2_info_to_tag(const track_info& info, id3parser::tag& t) {
    id3v2_check_field_names(info);
    id3v2_field_map map;
    id3v2_info_to_map(info, map);
    id3v2_map_to_frames(t, map);
}
