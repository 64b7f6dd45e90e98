// A Vorbis comment block's entries edited for the fields a write changes.
#include "metadata/vorbis_comment_edit.h"

#include <cstring>

#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/utf8.h"
#include "metadata/field_value_map.h"
#include "metadata/replaygain.h"
#include "metadata/tag_edit.h"
#include "metadata/vorbis_comment_fields.h"

namespace {

constexpr const char* channel_mask_name = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// In an edit, `other` entries are copied as stored, `meta` and `gain` entries are copied or
// replaced depending on the changes, and `dropped` ones are left out of the result.
enum class entry_kind { other, meta, gain, dropped };

// What one stored entry is to the reader.
struct entry_role {
    entry_kind kind = entry_kind::other;
    std::string name;       // as stored, the bytes before '='
    std::string field;      // the field it fills (meta), or the ReplayGain field name (gain)
    // Points into the stored entry, which has no terminator: use it with value_length, and only
    // while the block's bytes exist.
    const char* value = nullptr;
    uint32_t value_length = 0;
    bool readable = false;  // UTF-8: the reader takes its value
};

// 0 to 3: album gain, album peak, track gain, track peak; -1 for other names.
int gain_index(const char* name) {
    // gain_text, gain_changed, gains_written and the gain_names table in vorbis_comment_edit rely
    // on this same order; change them together.
    const char* const names[] = {replaygain_field_album_gain, replaygain_field_album_peak, replaygain_field_track_gain,
                                 replaygain_field_track_peak};
    for (int i = 0; i < 4; ++i)
        if (kpl::stricmp_ascii(name, names[i]) == 0) return i;
    return -1;
}

entry_role classify(const vorbis_comment_entry_text& e, const vorbis_comment_edit_rules& rules) {
    entry_role r;
    // A malformed entry (no '=', an empty name, a name of bytes the format does not allow) is no comment.
    r.kind = entry_kind::dropped;
    const char* text = reinterpret_cast<const char*>(e.text);
    const char* equals = e.text ? static_cast<const char*>(std::memchr(text, '=', e.length)) : nullptr;
    if (!equals || equals == text) return r;
    const uint32_t name_length = static_cast<uint32_t>(equals - text);
    for (uint32_t k = 0; k < name_length; ++k)
        if (e.text[k] < 0x20 || e.text[k] > 0x7D) return r;
    r.kind = entry_kind::other;
    r.name.assign(text, name_length);
    r.value = equals + 1;
    r.value_length = e.length - name_length - 1;
    // Does not alter the kind. An entry that is not UTF-8 gives no stored value, yet the edit
    // still keeps or replaces it like others of its field.
    r.readable = kpl::utf8_check(text, e.length);
    // Returning here leaves the kind at `other`, so a picture or channel mask the rules exclude
    // survives the write byte for byte.
    if (!rules.pictures_are_fields && vorbis_field_is_picture(r.name.c_str())) return r;
    if (rules.channel_mask_technical && kpl::stricmp_ascii(r.name.c_str(), channel_mask_name) == 0) return r;
    const char* field = vorbis_field_from_canonical(r.name.c_str());
    if (gain_index(field) >= 0) {
        // Without gain entries the kind is `dropped`, not `other`, so old ReplayGain comments
        // disappear from the rewritten block.
        r.kind = rules.gain_entries ? entry_kind::gain : entry_kind::dropped;
        r.field = field;
        return r;
    }
    if (!track_info::is_valid_field_name(field)) return r;
    r.kind = entry_kind::meta;
    r.field = field;
    return r;
}

// ASCII case is ignored, so "Title" and "TITLE" count as one spelling.
bool same_name(const std::string& a, const std::string& b) { return kpl::stricmp_ascii(a.c_str(), b.c_str()) == 0; }

bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (same_name(n, name)) return true;
    return false;
}

std::string entry(const std::string& name, const std::string& value) { return name + "=" + value; }

// The ReplayGain value `index` of the record as an entry's text; false when absent.
bool gain_text(const replaygain_values& rg, int index, std::string& out) {
    char text[replaygain_peak_text_size > replaygain_gain_text_size ? replaygain_peak_text_size
                                                                   : replaygain_gain_text_size];
    bool present = false;
    switch (index) {
        case 0: present = replaygain_gain_to_text(text, rg.album_gain); break;
        case 1: present = replaygain_peak_to_text(text, rg.album_peak); break;
        case 2: present = replaygain_gain_to_text(text, rg.track_gain); break;
        default: present = replaygain_peak_to_text(text, rg.track_peak); break;
    }
    // `out` is left untouched when the value is absent.
    if (present) out = text;
    return present;
}

bool gain_changed(const track_info_changes& changes, int index) {
    switch (index) {
        case 0: return changes.album_gain_changed();
        case 1: return changes.album_peak_changed();
        case 2: return changes.track_gain_changed();
        default: return changes.track_peak_changed();
    }
}

}  // namespace

// Reads the entries with the same classify and rules as the edit, so that the comparison there is
// between what a reader gets from the block and what is wanted.
void vorbis_comment_stored_info(const vorbis_comment_entry_text* entries, size_t count,
                                const vorbis_comment_edit_rules& rules, track_info& out) {
    field_value_map fields;
    for (size_t i = 0; i < count; ++i) {
        const entry_role r = classify(entries[i], rules);
        if (!r.readable) continue;
        if (r.kind == entry_kind::gain) {
            out.replaygain_try_set_field(r.field.c_str(), r.value, r.value_length);
        } else if (r.kind == entry_kind::meta) {
            // Meta values are collected first and reach the info only after clean_up has run over
            // the whole set.
            fields.add(r.field.c_str(), r.value, r.value_length);
        }
    }
    fields.clean_up();
    fields.store_into_info(out);
}

void vorbis_comment_edit(const vorbis_comment_entry_text* entries, size_t count, const track_info& wanted,
                         const vorbis_comment_edit_rules& rules, std::vector<std::string>& out) {
    track_info_store stored;
    vorbis_comment_stored_info(entries, count, rules, stored);
    // Fields the reader does not take from the block are no part of the change.
    track_info_store asked(wanted);
    if (!rules.pictures_are_fields) {
        // Runs from the last field down, because removing one moves those after it; the indexes
        // still to be visited stay valid.
        for (uint32_t i = asked.meta_count(); i-- > 0;)
            if (vorbis_field_is_picture(vorbis_field_canonical_name(asked.meta_name(i))))
                asked.meta_remove_mask(kpl::bit_mask_one(i));
    }
    // With these rules classify yields no gain entries, so `stored` has no gains either. Clearing
    // the wanted ones keeps them from showing up as a change.
    if (!rules.gain_entries) asked.replaygain_reset();
    const track_info_changes changes(stored, asked);

    out.clear();
    std::vector<std::string> spellings_written;  // changed fields' spellings whose new values are in place
    std::vector<std::string> fields_written;
    bool gains_written[4] = {};
    for (size_t i = 0; i < count; ++i) {
        const entry_role r = classify(entries[i], rules);
        // A kept entry is copied from its stored bytes, not rebuilt from name and value, so its
        // letter case and even invalid UTF-8 remain.
        const bool kept = r.kind == entry_kind::other ||
                          (r.kind == entry_kind::meta && !changes.meta_changed(r.field.c_str())) ||
                          (r.kind == entry_kind::gain && !gain_changed(changes, gain_index(r.field.c_str())));
        if (kept) {
            out.emplace_back(reinterpret_cast<const char*>(entries[i].text), entries[i].length);
            continue;
        }
        if (r.kind == entry_kind::meta) {
            // The first entry of a changed spelling is replaced by all the new values and later
            // ones are skipped. With "TITLE=a", "ARTIST=x", "TITLE=b" and the title now "c", the
            // result is "TITLE=c", "ARTIST=x". If no values are wanted, the entries just vanish.
            if (listed(spellings_written, r.name)) continue;
            for (const std::string& value : changes.wanted_values(r.field.c_str())) out.push_back(entry(r.name, value));
            spellings_written.push_back(r.name);
            if (!listed(fields_written, r.field)) fields_written.push_back(r.field);
        } else if (r.kind == entry_kind::gain) {
            const int index = gain_index(r.field.c_str());
            // The first entry of a changed gain takes the new value under its stored name, and
            // repeats are dropped. The flag is set even when the value is now absent, which
            // removes the entry.
            if (gains_written[index]) continue;
            gains_written[index] = true;
            std::string text;
            if (gain_text(changes.wanted_replaygain(), index, text)) out.push_back(entry(r.name, text));
        }
    }
    // What remains are changed fields that had no entry to replace. They go after the stored
    // entries, under their canonical names.
    for (uint32_t i = 0; i < changes.count(); ++i) {
        if (listed(fields_written, changes.name(i))) continue;
        const char* name = vorbis_field_canonical_name(changes.name(i));
        for (const std::string& value : changes.values(i)) out.push_back(entry(name, value));
    }
    if (!rules.gain_entries) return;
    const char* const gain_names[] = {replaygain_field_album_gain, replaygain_field_album_peak,
                                      replaygain_field_track_gain, replaygain_field_track_peak};
    for (int index = 0; index < 4; ++index) {
        std::string text;
        // Changed gains without a stored entry come last, in index order; one with no wanted value
        // writes nothing.
        if (gains_written[index] || !gain_changed(changes, index)) continue;
        if (gain_text(changes.wanted_replaygain(), index, text)) out.push_back(entry(gain_names[index], text));
    }
}
