#pragma once
// track_info_changes: what a tag write has to change in a file, found as the difference between the info the
// file's stored tags give now and the info the write asks for. A writer that edits its stored items (frames,
// atoms, comments, attributes) touches only the items that carry a changed field and copies every other item
// as it is stored, whatever the player's field model makes of it.
//
//     stored: title = {"Old"}, ARTIST = {"A", "B"}, album = {"X"}, genre = {"Jazz"}
//     wanted: title = {"New"}, artist = {"A", "B"}, album = {"X"}
//     track_info_changes changes(stored, wanted);
//     changes.meta_changed("TITLE") == true;        // names compare without ASCII letter case
//     changes.meta_changed("artist") == false;      // same values in the same order: unchanged
//     changes.meta_changed("genre") == true;        // removed: wanted_values("genre") is empty
//     changes.count() == 2;                         // title, genre (in the order met: wanted's, then stored's)
//
// A name the info holds in several fields stands for all their values, in order. The ReplayGain values compare
// one by one; the length and the technical info fields are never a change.
//
// It is a plain object holding copies of what it needs; one thread uses it at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/track_info.h"

class track_info_changes {
public:
    track_info_changes(const track_info& stored, const track_info& wanted);

    // Nothing to change: every meta field and every ReplayGain value is as stored.
    bool empty() const { return m_names.empty() && !replaygain_changed(); }

    // The changed meta fields, each named as the wanted info spells it (as stored, for a removed field).
    uint32_t count() const { return static_cast<uint32_t>(m_names.size()); }
    const char* name(uint32_t i) const { return m_names[i].c_str(); }
    // The values asked for field i; empty when the field is removed.
    const std::vector<std::string>& values(uint32_t i) const { return m_values[i]; }

    bool meta_changed(const char* name) const { return find(name) >= 0; }
    // The values asked for the field (empty when removed, or when the field is not a change at all).
    const std::vector<std::string>& wanted_values(const char* name) const;

    bool album_gain_changed() const { return m_stored_rg.album_gain != m_wanted_rg.album_gain; }
    bool track_gain_changed() const { return m_stored_rg.track_gain != m_wanted_rg.track_gain; }
    bool album_peak_changed() const { return m_stored_rg.album_peak != m_wanted_rg.album_peak; }
    bool track_peak_changed() const { return m_stored_rg.track_peak != m_wanted_rg.track_peak; }
    bool replaygain_changed() const { return m_stored_rg != m_wanted_rg; }
    // The ReplayGain field by its tag name (replaygain_field_*, any letter case) changed; false for other names.
    bool replaygain_field_changed(const char* name) const;
    const replaygain_values& wanted_replaygain() const { return m_wanted_rg; }

    // Every value of every field with the name, in order ("" for none).
    static std::vector<std::string> all_values(const track_info& info, const char* name);

private:
    int32_t find(const char* name) const;

    std::vector<std::string> m_names;
    std::vector<std::vector<std::string>> m_values;
    replaygain_values m_stored_rg;
    replaygain_values m_wanted_rg;
};
