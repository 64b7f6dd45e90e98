// The difference between a file's stored info and the info a write asks for.
#include "metadata/tag_edit.h"

#include <cstring>

namespace {

bool same_name(const char* a, const char* b) {
    return track_info_compare_names(a, track_info::npos, b, track_info::npos) == 0;
}

// The first index of each distinct name of the info, in order.
std::vector<uint32_t> distinct_fields(const track_info& info) {
    // Holds indexes, not names: fields title, artist, ARTIST give {0, 1}, because index 2 matches
    // the name at index 1.
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        bool seen = false;
        for (uint32_t k : out) {
            if (same_name(info.meta_name(k), info.meta_name(i))) {
                seen = true;
                break;
            }
        }
        if (!seen) out.push_back(i);
    }
    return out;
}

// wanted_values returns a reference, so the empty answer needs an object that outlives the call.
const std::vector<std::string> no_values;

}  // namespace

std::vector<std::string> track_info_changes::all_values(const track_info& info, const char* name) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        if (!same_name(info.meta_name(i), name)) continue;
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) out.emplace_back(info.meta_value(i, j));
    }
    return out;
}

track_info_changes::track_info_changes(const track_info& stored, const track_info& wanted)
    : m_stored_rg(stored.get_replaygain()), m_wanted_rg(wanted.get_replaygain()) {
    // Going by distinct names keeps a repeated field from being recorded twice, as all_values
    // already gathers every occurrence. Values compare exactly and in order, so {"A", "B"} against
    // {"B", "A"} is a change.
    for (uint32_t i : distinct_fields(wanted)) {
        const char* name = wanted.meta_name(i);
        std::vector<std::string> asked = all_values(wanted, name);
        if (asked == all_values(stored, name)) continue;
        // m_names and m_values run in parallel: entry i of one belongs to entry i of the other, so
        // both must grow together.
        m_names.emplace_back(name);
        m_values.push_back(std::move(asked));
    }
    // The second pass adds only names the wanted info lacks, each with an empty value list that
    // marks a removal. Names present in both were settled by the first pass.
    for (uint32_t i : distinct_fields(stored)) {
        const char* name = stored.meta_name(i);
        if (wanted.meta_find(name) >= 0) continue;
        m_names.emplace_back(name);
        m_values.emplace_back();
    }
}

int32_t track_info_changes::find(const char* name) const {
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (same_name(m_names[i].c_str(), name)) return static_cast<int32_t>(i);
    }
    return -1;
}

const std::vector<std::string>& track_info_changes::wanted_values(const char* name) const {
    int32_t i = find(name);
    // The reference points into m_values and is valid only as long as this object.
    return i < 0 ? no_values : m_values[static_cast<size_t>(i)];
}

bool track_info_changes::replaygain_field_changed(const char* name) const {
    if (same_name(name, replaygain_field_album_gain)) return album_gain_changed();
    if (same_name(name, replaygain_field_track_gain)) return track_gain_changed();
    if (same_name(name, replaygain_field_album_peak)) return album_peak_changed();
    if (same_name(name, replaygain_field_track_peak)) return track_peak_changed();
    return false;
}
