#include "metadata/cue/embedded_cue.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "foundation/kpl/avl_tree.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_format.h"
#include "foundation/kpl/sort.h"
#include "foundation/kpl/text_compare.h"

const char* const embedded_cue_error_field = "cuesheet_error";

namespace {

using entry_ptr = kpl::rc_ptr<embedded_cue_entry>;

// Calls fn(entry&) for every cue-track entry (not entry 0) in ascending order.
template <class Fn>
void for_each_track(const embedded_cue& table, Fn&& fn) {
    table.entries().for_each([&fn](const embedded_cue::tree::node& n) {
        if (n.key != 0) fn(*n.value);
    });
}

// Whether `other` has an entry for every cue track of `table`; fn(track, other's entry) for each, in ascending
// order, as long as fn answers true.
template <class Fn>
bool each_track_with(const embedded_cue& table, const embedded_cue& other, Fn&& fn) {
    bool all = true;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        if (!all) return;
        const entry_ptr o = embedded_cue_find(other, e.subsong);
        all = o && fn(e, *o);
    });
    return all;
}

entry_ptr require_entry(const embedded_cue& table, uint32_t subsong) {
    entry_ptr e = embedded_cue_find(table, subsong);
    if (!e) throw ketrel_io::exception_io_data();
    return e;
}

bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool is_cue_digit(char c) { return c >= '0' && c <= '9'; }

// "cue_trackNN_name": the track number and the name after '_'; false for other names.
bool split_override_name(const char* name, uint32_t& track, const char*& field) {
    if (!starts_with_nocase(name, "cue_track")) return false;
    const char* p = name + 9;
    if (!is_cue_digit(p[0]) || !is_cue_digit(p[1]) || p[2] != '_') return false;
    track = static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
    field = p + 3;
    return true;
}

void set_cue_embedded(cue_track_record& record, const char* value) { record.info.set("cue_embedded", value); }

}  // namespace

entry_ptr embedded_cue_find(const embedded_cue& table, uint32_t subsong) {
    embedded_cue::tree::node_ptr n = table.entries().find(subsong);
    return n ? n->value : entry_ptr();
}

embedded_cue_insert_result embedded_cue_insert(embedded_cue& table, uint32_t subsong) {
    // The entry is made before the tree changes, so a failed allocation leaves the table as it was.
    entry_ptr fresh(new embedded_cue_entry);
    fresh->subsong = subsong;
    auto r = table.entries().insert(subsong);
    if (!r.inserted) return {r.node->value, false};
    r.node->value = fresh;
    return {fresh, true};
}

uint32_t embedded_cue_count(const embedded_cue& table) { return static_cast<uint32_t>(table.entries().count()); }

uint32_t embedded_cue_subsong_id(const embedded_cue& table, uint32_t i) {
    if (embedded_cue_count(table) < 2) return 0;
    uint32_t position = 0, found = 0;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        if (position++ == i) found = e.subsong;
    });
    return found;
}

void embedded_cue_get_range(const embedded_cue& table, uint32_t subsong, double& start, double& length) {
    entry_ptr e = require_entry(table, subsong);
    start = e->index_times[1];
    length = e->record.length;
}

void embedded_cue_get_track_info(const embedded_cue& table, uint32_t subsong, track_info& out) {
    require_entry(table, subsong)->record.to_info(out);
}

void embedded_cue_set_track_info(embedded_cue& table, uint32_t subsong, const track_info& info) {
    entry_ptr e = require_entry(table, subsong);
    e->record.meta.clear();
    cue_track_record::copy_meta_from_info(e->record.meta, info);
    e->record.replaygain = info.get_replaygain();
}

void embedded_cue_to_track_list(const embedded_cue& table, cue_parser::cue_track_list& out) {
    for_each_track(table, [&out](const embedded_cue_entry& e) {
        kpl::rc_ptr<cue_parser::cue_track> t = out.append();
        t->number = e.subsong;
        t->file_name = e.file_name;
        t->flags = e.flags;
        for (uint32_t n = 0; n < cue_parser::cue_index_count; ++n) t->index_times[n] = e.index_times[n];
        t->data_after = e.data_after;
        t->rems = e.rems;
        e.record.to_info(t->info);
    });
    for (const kpl::utf8_string_tight& rem : table.rems()) out.rems.append(rem);
}

void embedded_cue_apply_file_field(embedded_cue& table, const track_info& info, uint32_t i) {
    const char* name = info.meta_name(i);
    for_each_track(table, [&](embedded_cue_entry& e) { e.record.set_field_values(name, info, i); });
}

void embedded_cue_common_fields(const embedded_cue& table, field_value_map& out) {
    // The names of all tracks, each once whatever its letter case.
    kpl::avl_tree<kpl::utf8_string_tight, kpl::avl_no_value, kpl::stricmp_ascii_compare> names;
    for_each_track(table, [&names](const embedded_cue_entry& e) {
        e.record.meta.fields().for_each([&names](const field_value_map::node& n) { names.insert(n.key.c_str()); });
    });
    names.for_each([&](const decltype(names)::node& name) {
        const char* field = name.key.c_str();
        if (kpl::stricmp_ascii(field, "cuesheet") == 0 || !is_plain_file_field(field)) return;
        const kpl::string_list* reference = nullptr;
        bool common = true;
        for_each_track(table, [&](const embedded_cue_entry& e) {
            if (!common) return;
            const kpl::string_list* values = e.record.meta.find_values(field);
            if (!values) {
                common = false;
            } else if (!reference) {
                reference = values;
            } else if (value_list_compare(*values, *reference) != 0) {
                common = false;
            }
        });
        if (common && reference) kpl::string_list_assign(out.at(field), *reference);
    });
}

void embedded_cue_track_overrides(const embedded_cue& table, const field_value_map& common, field_value_map& out) {
    kpl::utf8_string_pow2 name;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        e.record.meta.fields().for_each([&](const field_value_map::node& n) {
            const kpl::string_list* file_values = common.find_values(n.key.c_str());
            if (file_values && value_list_compare(*file_values, n.value) == 0) return;
            cue_track_field_name(name, n.key.c_str(), e.subsong);
            kpl::string_list_assign(out.at(name.c_str()), n.value);
        });
    });
}

namespace {

// One entry per cue track of the sheet, with its length. Throws cue_parser::exception_bad_cuesheet.
void load_tracks(embedded_cue& table, const track_info& file_info, const char* sheet) {
    cue_parser::cue_track_list tracks;
    cue_parser::cue_parse(sheet, tracks);
    for (const cue_parser::cue_track* t = tracks.first_node(); t; t = t->next) {
        // The sheet inside a file describes that one file: times under a second FILE belong to another.
        if (t->file_name != tracks.first_node()->file_name) {
            throw cue_parser::exception_bad_cuesheet("Error parsing cuesheet: tracks in more than one FILE");
        }
        entry_ptr e = embedded_cue_insert(table, t->number).entry;
        e->file_name = t->file_name;
        e->flags = t->flags;
        for (uint32_t n = 0; n < cue_parser::cue_index_count; ++n) e->index_times[n] = t->index_times[n];
        e->data_after = t->data_after;
        e->rems = t->rems;
        e->record.load(t->info);
        cue_track_record::copy_info_from_info(e->record.info, file_info);
        set_cue_embedded(e->record, "yes");
        const double start = t->index_times[1];
        const double next = t->next ? t->next->index_times[1] : file_info.get_length();
        // A track of another kind behind the track ends it, and must lie before the next track.
        const bool data = t->data_after.count() > 0;
        const double end = data ? cue_parser::cue_audio_end(*t) : next;
        const char* wrong = nullptr;
        if (data && !(end > start)) wrong = " does not start before the track behind it";
        else if (data && t->next && end > next) wrong = " is followed by a track that starts after the next one";
        else if (!(end > start)) wrong = t->next ? " does not start before the next track" : " starts at or past the end of the file";
        if (wrong) {
            kpl::utf8_string_pow2 message("Error parsing cuesheet: track ");
            message << kpl::format_uint64(t->number, 2).c_str() << wrong;
            throw cue_parser::exception_bad_cuesheet(message.c_str());
        }
        e->record.length = end - start;
    }
    table.rems() = tracks.rems;
}

}  // namespace

void embedded_cue_load(embedded_cue& table, const track_info& file_info) {
    table.clear();
    entry_ptr whole = embedded_cue_insert(table, 0).entry;
    whole->record.load(file_info);
    set_cue_embedded(whole->record, "no");

    const char* sheet = file_info.meta_get_first("cuesheet");
    if (!sheet) return;

    try {
        load_tracks(table, file_info, sheet);
    } catch (const cue_parser::exception_bad_cuesheet& e) {
        // A sheet that cannot be used costs its tracks, never the audio: the file stays one subsong, as
        // with a broken CUESHEET block, and says why.
        table.clear();
        table.entries().insert(uint32_t(0)).node->value = whole;
        whole->record.info.set(embedded_cue_error_field, e.what());
        return;
    }

    uint32_t count = file_info.meta_count();
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = file_info.meta_name(i);
        if (file_info.meta_value_count(i) == 0 || kpl::stricmp_ascii(name, "cuesheet") == 0 || !is_plain_file_field(name)) {
            continue;
        }
        embedded_cue_apply_file_field(table, file_info, i);
    }

    for (uint32_t i = 0; i < count; ++i) {
        uint32_t k;
        const char* field;
        if (file_info.meta_value_count(i) == 0 || !split_override_name(file_info.meta_name(i), k, field)) continue;
        if (k < 1 || !*field) continue;
        if (entry_ptr e = embedded_cue_find(table, k)) e->record.set_field_values(field, file_info, i);
    }
}

namespace {

// One field of the info as the record's maps would take it: its name and its index in the info.
struct named_field {
    const char* name;
    uint32_t index;
};

bool name_before(const named_field& a, const named_field& b) { return kpl::stricmp_ascii(a.name, b.name) < 0; }

// The fields of one kind: on the stack for the few of a usual file, in a heap block beyond that.
class named_fields {
public:
    explicit named_fields(uint32_t most) {
        if (most > local_count) {
            m_spill.resize(most);
            m_data = m_spill.data();
        }
    }
    void push(const char* name, uint32_t index) { m_data[m_count++] = {name, index}; }

    // Sorts the fields by name as the maps order them (stably: fields of one name keep their order) and
    // calls emit(first, last) for each run of one name: the first field gives the spelling, the last the
    // value or values, as the maps' insert-or-replace leaves them.
    template <class Emit>
    void each_name_sorted(Emit&& emit) {
        kpl::stable_sort_few(m_data, m_count, local_count, name_before);
        for (size_t first = 0; first < m_count;) {
            size_t end = first + 1;
            while (end < m_count && kpl::stricmp_ascii(m_data[first].name, m_data[end].name) == 0) ++end;
            emit(m_data[first], m_data[end - 1]);
            first = end;
        }
    }

private:
    static constexpr uint32_t local_count = 48;
    named_field m_local[local_count];
    std::vector<named_field> m_spill;
    named_field* m_data = m_local;
    size_t m_count = 0;
};

// The text as the record keeps it: up to its first zero byte.
uint32_t text_length(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

}  // namespace

bool embedded_cue_holds_sheet(const track_info& file_info) {
    const uint32_t count = file_info.meta_count();
    for (uint32_t i = 0; i < count; ++i)
        if (file_info.meta_value_count(i) > 0 && kpl::stricmp_ascii(file_info.meta_name(i), "cuesheet") == 0) return true;
    return false;
}

bool embedded_cue_plain_info(const track_info& file_info, track_info& out) {
    if (embedded_cue_holds_sheet(file_info)) return false;
    out.reset();
    out.set_length(file_info.get_length());
    out.set_replaygain(file_info.get_replaygain());
    // "cue_embedded" is set after the file's own technical fields, as the table's entry 0 gets it.
    static const char cue_embedded[] = "cue_embedded";
    const uint32_t info_count = file_info.info_count();
    named_fields info_fields(info_count + 1);
    for (uint32_t i = 0; i < info_count; ++i) info_fields.push(file_info.info_name(i), i);
    info_fields.push(cue_embedded, info_count);
    info_fields.each_name_sorted([&](const named_field& first, const named_field& last) {
        const char* value = last.index == info_count ? "no" : file_info.info_value(last.index);
        out.info_add(first.name, text_length(first.name), value, text_length(value));
    });
    const uint32_t meta_count = file_info.meta_count();
    named_fields meta_fields(meta_count);
    for (uint32_t i = 0; i < meta_count; ++i)
        if (file_info.meta_value_count(i) > 0) meta_fields.push(file_info.meta_name(i), i);
    meta_fields.each_name_sorted([&](const named_field& first, const named_field& last) {
        const uint32_t values = file_info.meta_value_count(last.index);
        const char* value = file_info.meta_value(last.index, 0);
        const uint32_t field = out.meta_add(first.name, text_length(first.name), value, text_length(value));
        for (uint32_t j = 1; j < values; ++j) {
            value = file_info.meta_value(last.index, j);
            out.meta_add_value(value, field, text_length(value));
        }
    });
    return true;
}

void embedded_cue_write_info(const embedded_cue& table, track_info& out) {
    entry_ptr whole = embedded_cue_find(table, 0);
    if (embedded_cue_count(table) < 2) {
        if (whole) whole->record.to_info(out);
        else out.reset();
        // A sheet that was refused stays in the file as it is: the user may mend it.
        if (whole && whole->record.info.find(embedded_cue_error_field)) return;
        int32_t i = out.meta_find("cuesheet");
        if (i >= 0) out.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(i)));
        return;
    }

    cue_parser::cue_track_list tracks;
    embedded_cue_to_track_list(table, tracks);
    kpl::utf8_string_pow2 sheet;
    cue_parser::cue_write(sheet, tracks);
    cue_parser::cue_track_list reread;
    cue_parser::cue_parse(sheet.c_str(), reread);

    cue_track_record written;
    field_value_map common;
    embedded_cue_common_fields(table, common);
    written.meta.copy_fields(common);
    embedded_cue_track_overrides(table, common, written.meta);

    // Overrides that only repeat what the sheet says are left out.
    kpl::utf8_string_pow2 name;
    for (const cue_parser::cue_track* t = reread.first_node(); t; t = t->next) {
        for (const char* field : {"tracknumber", "title"}) {
            int32_t i = t->info.meta_find(field);
            if (i < 0) continue;
            cue_track_field_name(name, field, t->number);
            const kpl::string_list* values = written.meta.find_values(name.c_str());
            if (!values) continue;
            kpl::string_list sheet_values;
            for (uint32_t j = 0; j < t->info.meta_value_count(static_cast<uint32_t>(i)); ++j) {
                kpl::string_list_push_back(sheet_values, t->info.meta_value(static_cast<uint32_t>(i), j));
            }
            if (value_list_compare(*values, sheet_values) == 0) written.meta.remove(name.c_str());
        }
    }

    if (whole) {
        written.length = whole->record.length;
        written.replaygain = whole->record.replaygain;
        written.info.copy_fields(whole->record.info);
    }
    kpl::string_list& cuesheet = written.meta.at("cuesheet");
    cuesheet.clear();
    kpl::string_list_push_back(cuesheet, sheet.c_str(), sheet.length());
    written.to_info(out);
}

namespace {

// Removes the record's ReplayGain values and every field but those named; whether anything was there.
bool remove_fields_but(cue_track_record& record, std::initializer_list<const char*> kept) {
    kpl::array<kpl::utf8_string_tight> names;
    record.meta.fields().for_each([&](const field_value_map::node& n) {
        for (const char* name : kept)
            if (kpl::stricmp_ascii(n.key.c_str(), name) == 0) return;
        names.append(n.key);
    });
    for (const kpl::utf8_string_tight& name : names) record.meta.remove(name.c_str());
    const bool gains = record.replaygain.count_valid() > 0;
    record.replaygain = replaygain_values();
    return gains || names.count() > 0;
}

bool remove_track_tags(embedded_cue_entry& e) { return remove_fields_but(e.record, {"tracknumber", "totaltracks"}); }

}  // namespace

bool embedded_cue_remove_tags(embedded_cue& table, uint32_t subsong) {
    const entry_ptr e = require_entry(table, subsong);
    if (subsong != 0) return remove_track_tags(*e);
    bool removed = remove_fields_but(e->record, {"cuesheet"});
    for_each_track(table, [&removed](embedded_cue_entry& track) {
        if (remove_track_tags(track)) removed = true;
    });
    return removed;
}

namespace {

// The file's own fields as it stored them (entry 0) that every track of `tracks` still has, though not all
// with the same values, join `common` with their stored values: the tracks that differ get overrides, which
// reading applies after the file's fields, so the tracks read the same, and a change on one track leaves the
// file's field as other readers see it.
void keep_file_fields(const embedded_cue& table, const embedded_cue& tracks, field_value_map& common) {
    const entry_ptr whole = embedded_cue_find(table, 0);
    if (!whole) return;
    whole->record.meta.fields().for_each([&](const field_value_map::node& n) {
        const char* field = n.key.c_str();
        if (n.value.count() == 0 || common.find_values(field) || kpl::stricmp_ascii(field, "cuesheet") == 0 ||
            !is_plain_file_field(field)) {
            return;
        }
        bool everywhere = true;
        for_each_track(tracks, [&](const embedded_cue_entry& e) {
            if (!e.record.meta.find_values(field)) everywhere = false;
        });
        if (everywhere) kpl::string_list_assign(common.at(field), n.value);
    });
}

}  // namespace

bool embedded_cue_write_info_beside(const embedded_cue& table, const embedded_cue& layout, track_info& out) {
    if (embedded_cue_count(table) < 2 || embedded_cue_count(table) != embedded_cue_count(layout)) return false;
    const bool same = each_track_with(table, layout, [](const embedded_cue_entry& e, const embedded_cue_entry& stored) {
        for (uint32_t n = 0; n < cue_parser::cue_index_count; ++n)
            if (e.index_times[n] != stored.index_times[n]) return false;
        return true;
    });
    if (!same) return false;

    // The tracks with only the fields the layout does not give them.
    embedded_cue own;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        const entry_ptr copy = embedded_cue_insert(own, e.subsong).entry;
        copy->record.meta.copy_fields(e.record.meta);
        embedded_cue_find(layout, e.subsong)->record.meta.fields().for_each([&](const field_value_map::node& n) {
            const kpl::string_list* values = copy->record.meta.find_values(n.key.c_str());
            if (values && value_list_compare(*values, n.value) == 0) copy->record.meta.remove(n.key.c_str());
        });
    });
    cue_track_record written;
    field_value_map common;
    embedded_cue_common_fields(own, common);
    keep_file_fields(table, own, common);
    written.meta.copy_fields(common);
    embedded_cue_track_overrides(own, common, written.meta);
    if (entry_ptr whole = embedded_cue_find(table, 0)) {
        written.length = whole->record.length;
        written.replaygain = whole->record.replaygain;
        written.info.copy_fields(whole->record.info);
    }
    written.to_info(out);
    return true;
}

bool embedded_cue_keeps_layout_fields(const embedded_cue& table, const embedded_cue& layout) {
    return each_track_with(layout, table, [](const embedded_cue_entry& stored, const embedded_cue_entry& e) {
        bool kept = true;
        stored.record.meta.fields().for_each([&](const field_value_map::node& n) {
            if (!e.record.meta.find_values(n.key.c_str())) kept = false;
        });
        return kept;
    });
}

namespace {

// Whether two infos have the same meta fields, names and values in the same order.
bool same_meta(const track_info& a, const track_info& b) {
    if (a.meta_count() != b.meta_count()) return false;
    for (uint32_t i = 0; i < a.meta_count(); ++i) {
        if (std::strcmp(a.meta_name(i), b.meta_name(i)) != 0 || a.meta_value_count(i) != b.meta_value_count(i)) return false;
        for (uint32_t j = 0; j < a.meta_value_count(i); ++j)
            if (std::strcmp(a.meta_value(i, j), b.meta_value(i, j)) != 0) return false;
    }
    return true;
}

// Whether loading `info` gives every cue track of `table` its fields as the table has them.
bool reads_back_the_same(const embedded_cue& table, const track_info& info) {
    embedded_cue again;
    embedded_cue_load(again, info);
    if (embedded_cue_count(again) != embedded_cue_count(table)) return false;
    return each_track_with(table, again, [](const embedded_cue_entry& e, const embedded_cue_entry& other) {
        track_info_store mine, read;
        e.record.to_info(mine);
        other.record.to_info(read);
        return same_meta(mine, read);
    });
}

// Whether field i of `info` has exactly these values, in this order.
bool field_has_values(const track_info& info, uint32_t i, const kpl::string_list& values) {
    bool same = info.meta_value_count(i) == values.count();
    uint32_t j = 0;
    for (const kpl::string_list_node* v = values.first_node(); same && v; v = v->next, ++j)
        same = std::strcmp(info.meta_value(i, j), v->text.c_str()) == 0;
    return same;
}

// Keeps the file's field i of `stored` in `out` where some tracks changed it and others still have it as
// stored: the changed tracks get their values as "cue_trackNN_name" in place of the file's, the others none.
// Nothing happens when no track still has the stored values or a track lost the field (no override says
// "none").
void keep_file_field_for_the_rest(const embedded_cue& table, const track_info& stored, uint32_t i,
                                  track_info_store& out) {
    const char* name = stored.meta_name(i);
    bool kept_somewhere = false, everywhere = true;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        const kpl::string_list* values = e.record.meta.find_values(name);
        if (!values) everywhere = false;
        else if (field_has_values(stored, i, *values)) kept_somewhere = true;
    });
    if (!kept_somewhere || !everywhere) return;
    out.copy_meta_field(stored, i);
    kpl::utf8_string_pow2 override_name;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        cue_track_field_name(override_name, name, e.subsong);
        const int32_t old = out.meta_find(override_name.c_str());
        if (old >= 0) out.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(old)));
        const kpl::string_list& values = *e.record.meta.find_values(name);
        if (field_has_values(stored, i, values)) return;
        const kpl::string_list_node* v = values.first_node();
        const uint32_t field = out.meta_add(override_name.c_str(), track_info::npos, v->text.c_str(), track_info::npos);
        for (v = v->next; v; v = v->next) out.meta_add_value(v->text.c_str(), field);
    });
}

// The info to write with `sheet` as the file's sheet and the fields it does not give beside it, when that
// reads back as the table (and no track lost a field the sheet gives it). A field the file stored beside the
// sheet (`stored`) stays, though the sheet says it too, while every track still has it with its values, or
// some do and the others' own values stand in its place: other readers of the file see that field, not the
// sheet.
bool write_beside_sheet(const embedded_cue& table, const char* sheet, const track_info& stored,
                        track_info_store& out) {
    track_info_store layout_info;
    layout_info.set_length(stored.get_length());
    layout_info.meta_set("cuesheet", track_info::npos, sheet, track_info::npos);
    embedded_cue layout;
    embedded_cue_load(layout, layout_info);
    if (!embedded_cue_keeps_layout_fields(table, layout)) return false;
    if (!embedded_cue_write_info_beside(table, layout, out)) return false;
    field_value_map common;
    embedded_cue_common_fields(table, common);
    for (uint32_t i = 0; i < stored.meta_count(); ++i) {
        const char* name = stored.meta_name(i);
        if (!is_plain_file_field(name) || kpl::stricmp_ascii(name, "cuesheet") == 0 || out.meta_find(name) >= 0)
            continue;
        const kpl::string_list* values = common.find_values(name);
        if (!values) keep_file_field_for_the_rest(table, stored, i, out);
        else if (field_has_values(stored, i, *values)) out.copy_meta_field(stored, i);
    }
    out.meta_set("cuesheet", track_info::npos, sheet, track_info::npos);
    return reads_back_the_same(table, out);
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// fn(line, end, next, text, track, is_track) for each line of a sheet: `end` its line feed (null on a last line
// without one), `next` where the next line starts, `text` the line past its indent, `track` the number (% 100)
// of the TRACK line it is or follows (0 before the first), `is_track` whether it is a TRACK line.
template <class Fn>
void for_each_sheet_line(const char* sheet, Fn&& fn) {
    uint32_t track = 0;
    for (const char* line = sheet; *line;) {
        const char* end = std::strchr(line, '\n');
        const char* next = end ? end + 1 : line + std::strlen(line);
        const char* p = skip_blanks(line);
        const bool is_track = starts_with_nocase(p, "track ");
        if (is_track) track = static_cast<uint32_t>(std::atoi(skip_blanks(p + 6))) % 100;
        fn(line, end, next, p, track, is_track);
        line = next;
    }
}

// The sheet with the TITLE line of each track whose title the table changed since `original` (the table as
// the file gave it) saying the new title (a line added after the TRACK line, or dropped, where the track gains
// or loses its title); every other line as it was, byte for byte. False when no title changed, or for a title
// no TITLE line holds (a quote, a line break, several values).
bool sheet_with_titles(const embedded_cue& table, const embedded_cue& original, const char* stored,
                       kpl::utf8_string_pow2& out) {
    kpl::utf8_string_tight titles[100];
    bool titled[100] = {}, listed[100] = {};
    bool ok = true;
    for_each_track(table, [&](const embedded_cue_entry& e) {
        const kpl::string_list* values = e.record.meta.find_values("title");
        const entry_ptr was = embedded_cue_find(original, e.subsong);
        const kpl::string_list* old = was ? was->record.meta.find_values("title") : nullptr;
        if (e.subsong >= 100 || (!values && !old) || (values && old && value_list_compare(*values, *old) == 0)) return;
        listed[e.subsong] = true;
        if (!values) return;
        uint32_t n = 0;
        for (const kpl::string_list_node* v = values->first_node(); v; v = v->next) {
            if (++n > 1 || std::strpbrk(v->text.c_str(), "\"\r\n")) ok = false;
            titles[e.subsong] = v->text;
        }
        titled[e.subsong] = n == 1;
    });
    if (!ok) return false;
    bool any = false;
    for (bool l : listed) any = any || l;
    if (!any) return false;
    // The tracks that have a TITLE line already. Lines of the other tracks (those of another kind too) stay as
    // they are.
    bool has_line[100] = {};
    for_each_sheet_line(stored, [&](const char*, const char*, const char*, const char* p, uint32_t track, bool is_track) {
        if (!is_track && listed[track] && starts_with_nocase(p, "title ")) has_line[track] = true;
    });
    for_each_sheet_line(stored, [&](const char* line, const char* end, const char* next, const char* p, uint32_t track,
                                    bool is_track) {
        const char* eol = end && end > line && end[-1] == '\r' ? "\r\n" : end ? "\n" : "";
        const kpl::utf8_string_tight indent(line, static_cast<uint32_t>(p - line));
        if (is_track) {
            out.append_counted(line, static_cast<uint32_t>(next - line));
            if (titled[track] && !has_line[track])
                out << indent.c_str() << "  TITLE \"" << titles[track].c_str() << "\"" << (*eol ? eol : "\n");
        } else if (listed[track] && starts_with_nocase(p, "title ")) {
            if (titled[track]) out << indent.c_str() << "TITLE \"" << titles[track].c_str() << "\"" << eol;
        } else {
            out.append_counted(line, static_cast<uint32_t>(next - line));
        }
    });
    return true;
}

}  // namespace

void embedded_cue_keep_stored_sheet(const embedded_cue& table, track_info& out) {
    const entry_ptr whole = embedded_cue_find(table, 0);
    if (!whole || embedded_cue_count(table) < 2) return;
    track_info_store stored;
    whole->record.to_info(stored);
    const char* sheet = stored.meta_get_first("cuesheet");
    if (!sheet || !out.meta_get_first("cuesheet")) return;
    stored.set_length(out.get_length());
    embedded_cue original;
    embedded_cue_load(original, stored);
    track_info_store kept;
    kpl::utf8_string_pow2 titled;
    if ((sheet_with_titles(table, original, sheet, titled) && write_beside_sheet(table, titled.c_str(), stored, kept)) ||
        write_beside_sheet(table, sheet, stored, kept)) {
        out.copy(kept);
    }
}

void cue_track_field_name(kpl::utf8_string& out, const char* name, uint32_t k) {
    out.reset();
    out << "cue_track" << kpl::format_uint64(k % 100, 2).c_str() << "_" << name;
}

bool is_plain_file_field(const char* name) { return !starts_with_nocase(name, "cue_track"); }
