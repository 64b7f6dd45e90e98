// The edit of a stored item list: the items of changed fields written anew, every other item copied as stored.

#include <set>
#include <string>

#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/user_data.h"

namespace atomkit {

namespace {

using name_set = std::set<std::string, field_name_less>;

bool entry_changed(const field_set& before, const field_set& after, const std::string& name) {
    const auto a = before.find(name);
    const auto b = after.find(name);
    if ((a == before.end()) != (b == after.end())) return true;
    return a != before.end() && a->second != b->second;
}

bool same_picture(const picture_ptr& a, const picture_ptr& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->data == b->data;
}

}  // namespace

void edit_ilst_items(const user_data& ud, box_buffer& out) {
    name_set changed;
    for (const auto& f : ud.stored_fields) {
        if (entry_changed(ud.stored_fields, ud.ilst_fields, f.first)) changed.insert(f.first);
    }
    for (const auto& f : ud.ilst_fields) {
        if (entry_changed(ud.stored_fields, ud.ilst_fields, f.first)) changed.insert(f.first);
    }
    const bool cover_changed = !same_picture(ud.stored_cover, ud.cover);

    // An item that carries a changed field goes, and with it every field it carries ("trkn": track and
    // totaltracks); those fields are written anew, under the name a stored freeform item spelt them with.
    auto carries_change = [&](const stored_item& item) {
        for (const auto& f : item.fields) {
            if (changed.count(f.first)) return true;
        }
        return false;
    };
    name_set rewritten = changed;
    std::map<std::string, std::string, field_name_less> stored_names;
    for (const stored_item& item : ud.stored_items) {
        if (!carries_change(item)) continue;
        for (const auto& f : item.fields) {
            rewritten.insert(f.first);
            if (!item.freeform_name.empty() && names_equal(f.first, item.freeform_name.c_str())) {
                stored_names.emplace(f.first, item.freeform_name);
            }
        }
    }
    // A field a stored freeform item carried stays a freeform item, whatever its name ("TEMPO" does not become
    // "tmpo", nor "DATE" "\xA9day").
    field_set fresh, freeform;
    for (const std::string& name : rewritten) {
        const auto now = ud.ilst_fields.find(name);
        if (now == ud.ilst_fields.end() || now->second.values.empty()) continue;
        const auto spelt = stored_names.find(name);
        const auto stored = ud.stored_fields.find(name);
        const std::string& key = spelt != stored_names.end() ? spelt->second
                                 : stored != ud.stored_fields.end() ? stored->first
                                                                    : now->first;
        (spelt != stored_names.end() ? freeform : fresh)[key] = now->second;
    }
    auto write_fresh = [&] {
        write_freeform_items(freeform, ud, out);
        write_field_items(fresh, ud, out);
    };

    bool fresh_written = false, cover_written = false;
    for (const stored_item& item : ud.stored_items) {
        if (item.type == fourcc("covr")) {
            if (!cover_changed) {
                write_box(out, item.type, item.payload.data(), item.payload.size());
            } else if (!cover_written) {
                write_cover_item(ud, out);
            }
            cover_written = true;
            continue;
        }
        if (!carries_change(item)) {
            write_box(out, item.type, item.payload.data(), item.payload.size());
            continue;
        }
        if (!fresh_written) write_fresh();
        fresh_written = true;
    }
    if (!fresh_written) write_fresh();
    if (!cover_written && cover_changed) write_cover_item(ud, out);
}

}  // namespace atomkit
