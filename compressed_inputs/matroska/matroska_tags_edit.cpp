// The edit of a file's stored Tags for a write (matroska_build_tags): the SimpleTags of the changed fields are
// replaced, removed or added; every other byte is copied as stored.

#include <set>

#include "compressed_inputs/matroska/ebml_bytes.h"
#include "compressed_inputs/matroska/matroska_tags.h"
#include "foundation/kpl/text_compare.h"
#include "metadata/replaygain.h"
#include "metadata/tag_edit.h"

namespace Matroska {

namespace {

// Field names from the reading table and from staged infos can differ in case, so "Title" and
// "TITLE" have to count as one field wherever the edit looks one up.
bool same_name(const std::string& a, const std::string& b) { return kpl::stricmp_ascii(a.c_str(), b.c_str()) == 0; }

// One SimpleTag directly in a Tag, and the Tag it stands in.
struct stored_simple {
    size_t tag = 0;  // index into the Tags' list
    // Offsets here count from the start of the Tags content the SimpleTag was read from, so they
    // mean something only together with `bytes[tags[tag].source]`.
    raw_element e;
    std::string value, field;  // field: the reading table's name ("" for a SimpleTag without TagString)
};

struct stored_tag {
    size_t source = 0;  // which Tags element's bytes
    raw_element e;
    uint64_t level = 0;
    bool file_level = false;
    // Being a set, a UID stated twice in Targets counts once, so size() == 1 does mean a single
    // chapter.
    std::set<uint64_t> chapters;  // the chapters it is aimed at
    bool other_targets = false;   // tracks, editions, attachments
};

// Tags and SimpleTags are flattened across all Tags elements in stored order. Edits are keyed by
// these indexes, and tags_edit::serialise finds them again by counting the same elements in the
// same order. Whatever read_stored puts in these lists, serialise must count, and the other way
// round.
struct stored_tags {
    std::vector<std::vector<uint8_t>> bytes;  // each Tags element's content
    // Every direct child of each Tags element, not just the Tags, so that serialise can copy the
    // others through at their place.
    std::vector<std::vector<raw_element>> children;
    std::vector<stored_tag> tags;
    std::vector<stored_simple> simples;
    bool crc = false;
};

// Works in two passes: the content of every Tags element is loaded first, then parsed. A file
// without Tags gives an empty result, and the edit then consists of new Tags alone.
stored_tags read_stored(matroska_index& index, ebml_reader& reader) {
    stored_tags out;
    auto found = index.positions.find(id::tags);
    if (found == index.positions.end()) return out;
    for (uint64_t p : found->second) {
        reader.reset(p, index.segment_end());
        // The position comes from the index. If no Tags ID stands there, the edit ends with an
        // exception, since other bytes would otherwise be copied out as tags.
        if (ebml_read_id(reader) != id::tags) throw ketrel_io::exception_io_data();
        const uint64_t size = ebml_read_size(reader);
        reader.check(size);
        reader.set_remaining(size);
        out.bytes.push_back(read_binary(reader));
    }
    // Starts after the last push_back into `bytes`, as the reference `b` would dangle if that
    // vector grew during the parse.
    for (size_t source = 0; source < out.bytes.size(); ++source) {
        const std::vector<uint8_t>& b = out.bytes[source];
        // raw_children wants a parent element, so the buffer, which holds the content without its
        // header, is wrapped in one that spans it.
        raw_element whole;
        whole.end = b.size();
        out.children.push_back(raw_children(b, whole));
        for (const raw_element& t : out.children.back()) {
            if (t.id == crc32_id) out.crc = true;
            if (t.id != id::tag) continue;
            stored_tag tag;
            tag.source = source;
            tag.e = t;
            // A stored level of 0 is not the same as none: has_level keeps an explicit 0 from
            // being replaced by the default below.
            bool has_level = false, targeted = false;
            const std::vector<raw_element> kids = raw_children(b, t);
            for (const raw_element& k : kids) {
                if (k.id != id::targets) continue;
                for (const raw_element& g : raw_children(b, k)) {
                    switch (g.id) {
                    case id::target_type_value: tag.level = raw_unsigned(b, g); has_level = true; break;
                    case id::tag_chapter_uid: tag.chapters.insert(raw_unsigned(b, g)); targeted = true; break;
                    case id::tag_track_uid:
                    case id::tag_edition_uid:
                    case id::tag_attachment_uid: tag.other_targets = true; targeted = true; break;
                    default: break;
                    }
                }
            }
            // As the reader takes it: no UID, or chapter UID 0, is the file's.
            tag.file_level = !targeted || tag.chapters.count(0);
            // Has to wait until all of Targets is read, as the default depends on the UIDs: a Tag
            // with only a chapter UID 7 gets 30, one without Targets gets 50.
            if (!has_level) tag.level = tag.file_level ? 50 : 30;
            out.tags.push_back(tag);
            for (const raw_element& k : kids) {
                if (k.id != id::simple_tag) continue;
                stored_simple s;
                s.tag = out.tags.size() - 1;
                s.e = k;
                std::string name;
                bool has_value = false;
                for (const raw_element& x : raw_children(b, k)) {
                    // When TagName or TagString repeats, the last one counts.
                    if (x.id == id::tag_name) name = raw_text(b, x);
                    if (x.id == id::tag_string) {
                        s.value = raw_text(b, x);
                        has_value = true;
                    }
                }
                // Without a TagString the field stays "", which the carriers lookup skips, so such
                // a SimpleTag (a binary one, say) is never edited.
                if (has_value) s.field = matroska_field_name(name, tag.level);
                // Added even when it has no field, because serialise counts every SimpleTag and
                // the indexes would otherwise shift.
                out.simples.push_back(s);
            }
        }
    }
    return out;
}

// The fields a staged info changes, with the values asked (ReplayGain values as the tag texts, none for a value
// removed).
using field_values = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Compares the two infos through track_info_changes. An empty value list in the result means the
// field is to be removed, while a field missing from the result is to be left alone.
field_values changed_fields(const track_info& stored, const track_info& wanted) {
    const track_info_changes changes(stored, wanted);
    field_values out;
    for (uint32_t i = 0; i < changes.count(); ++i) out.emplace_back(changes.name(i), changes.values(i));
    // ReplayGain is held as numbers and not among the text fields, so its four values are turned
    // into tag texts here and join the list as ordinary fields.
    const replaygain_values& rg = changes.wanted_replaygain();
    struct gain_row {
        const char* name;
        bool changed;
        float value;
        bool gain;
    };
    const gain_row rows[] = {
        {replaygain_field_album_gain, changes.album_gain_changed(), rg.album_gain, true},
        {replaygain_field_album_peak, changes.album_peak_changed(), rg.album_peak, false},
        {replaygain_field_track_gain, changes.track_gain_changed(), rg.track_gain, true},
        {replaygain_field_track_peak, changes.track_peak_changed(), rg.track_peak, false},
    };
    for (const gain_row& r : rows) {
        if (!r.changed) continue;
        char text[64];
        const bool valid = r.gain ? replaygain_gain_to_text(text, r.value) : replaygain_peak_to_text(text, r.value);
        // A value that has no text form, as after a removal, becomes an empty list and so removes
        // the stored SimpleTags.
        out.emplace_back(r.name, valid ? std::vector<std::string>{text} : std::vector<std::string>{});
    }
    return out;
}

// Null means the field is not changed; a pointer to an empty list means it is removed. Callers
// must keep the two apart. The pointer leads into `fields` and lasts only as long as that list is
// unaltered.
const std::vector<std::string>* find_field(const field_values& fields, const std::string& name) {
    for (const auto& f : fields) {
        if (same_name(f.first, name)) return &f.second;
    }
    return nullptr;
}

std::vector<uint8_t> new_simple(const std::string& tag_name, const std::string& value) {
    std::vector<uint8_t> content;
    append(content, text_element(id::tag_name, tag_name));
    append(content, text_element(id::tag_string, value));
    append(content, text_element(id::tag_language, "und"));
    append(content, ebml_element(id::tag_default, ebml_unsigned_bytes(1)));
    return ebml_element(id::simple_tag, content);
}

// The stored SimpleTag with its TagString (every one, where it repeats) holding `value`.
std::vector<uint8_t> simple_with_value(const std::vector<uint8_t>& b, const raw_element& e, const std::string& value) {
    bool changed;
    // Children other than TagString are copied as they are, which keeps the language, the default
    // flag and nested SimpleTags together with their own TagStrings.
    const std::vector<uint8_t> content = rebuilt_content(b, e, changed, [&](const raw_element& c, std::vector<uint8_t>& out) {
        if (c.id != id::tag_string) {
            copy_element(b, c, out);
            return false;
        }
        append(out, text_element(id::tag_string, value));
        return true;
    });
    return remade(b, e, content);
}

// Collects the edit first and writes it in one go. set() matches new values to the SimpleTags that
// hold a field, add() finds a Tag for values that have none, and both merely record by index; the
// stored bytes are untouched until serialise() walks them and merges the records in. The
// stored_tags passed in must outlive the object and keep its lists unchanged, since the indexes
// point into them.
class tags_edit {
public:
    explicit tags_edit(stored_tags& s) : m_s(s) {}

    // Gives the SimpleTags (indexes) these values in order; `add` takes the values none of them carries.
    template <class F>
    void set(const std::vector<size_t>& carriers, const std::vector<std::string>& values, F add) {
        // Carriers are paired with values by position, so they must come in stored order. With
        // carriers 4 and 9 and values A, B, C, SimpleTag 4 gets A and 9 gets B and C. With A
        // alone, 9 is removed.
        const size_t n = carriers.size(), m = values.size();
        for (size_t i = 0; i < n; ++i) {
            const size_t c = carriers[i];
            if (i >= m) {
                // An empty list is a removal, whereas no entry at all means untouched.
                m_edits[c] = {};
            } else if (i + 1 == n && m > n) {
                // The last carrier takes all values left over; serialise writes it once per value,
                // so the additional ones inherit its language and other children.
                m_edits[c] = std::vector<std::string>(values.begin() + static_cast<ptrdiff_t>(i), values.end());
            } else if (values[i] != m_s.simples[c].value) {
                // An equal value records nothing, which lets serialise copy the SimpleTag, and
                // perhaps its whole Tag, as stored.
                m_edits[c] = {values[i]};
            }
        }
        if (n == 0 && m > 0) add(values);
    }

    // New SimpleTags for a field none carries: at the end of the first Tag with that level aimed at the chapter
    // alone (chapter 0: the file-level Tag), or in a new Tag.
    void add(uint64_t chapter, const std::string& field, const std::vector<std::string>& values) {
        std::string tag_name;
        uint64_t level;
        matroska_tag_name(field, tag_name, level);
        // Points into a map entry or into the last-found new Tag, and is used before either
        // container changes again.
        std::vector<std::vector<uint8_t>>* into = nullptr;
        for (size_t t = 0; !into && t < m_s.tags.size(); ++t) {
            const stored_tag& tag = m_s.tags[t];
            // A Tag also aimed at a track, edition or attachment is passed over, as the new value
            // would apply to that target too.
            if (tag.level != level || tag.other_targets) continue;
            const bool fits = chapter == 0 ? tag.file_level
                                           : !tag.file_level && tag.chapters.size() == 1 && tag.chapters.count(chapter);
            if (fits) into = &m_added[t];
        }
        // Fields added earlier in this edit may have opened a fitting Tag. Two new fields of level
        // 30 for chapter 7 thus share one Tag, while one of level 50 gets another.
        for (size_t t = 0; !into && t < m_new_tags.size(); ++t) {
            if (m_new_tags[t].chapter == chapter && m_new_tags[t].level == level) into = &m_new_tags[t].simples;
        }
        if (!into) {
            m_new_tags.push_back(new_tag{chapter, level, {}});
            into = &m_new_tags.back().simples;
        }
        for (const std::string& v : values) into->push_back(new_simple(tag_name, v));
    }

    // Joins the content of all stored Tags elements into one, in order, with the edits applied and
    // the new Tags at the end. The result is empty when nothing is left.
    std::vector<uint8_t> serialise() const {
        std::vector<uint8_t> out;
        size_t tag_index = 0, simple_index = 0;
        for (size_t source = 0; source < m_s.bytes.size(); ++source) {
            const std::vector<uint8_t>& b = m_s.bytes[source];
            for (const raw_element& t : m_s.children[source]) {
                // The Tags' own CRC-32 is computed anew over the whole content below.
                if (t.id == crc32_id) continue;
                if (t.id != id::tag) {
                    copy_element(b, t, out);
                    continue;
                }
                // Advanced for each Tag, changed or not, to stay in step with stored_tags::tags;
                // simple_index does the same for the SimpleTags.
                const size_t this_tag = tag_index++;
                bool had_simple = false, has_simple = false, changed = false;
                std::vector<uint8_t> content;
                for (const raw_element& k : raw_children(b, t)) {
                    if (k.id != id::simple_tag) {
                        copy_element(b, k, content);
                        continue;
                    }
                    had_simple = true;
                    const size_t s = simple_index++;
                    auto edit = m_edits.find(s);
                    if (edit == m_edits.end()) {
                        copy_element(b, k, content);
                        has_simple = true;
                        continue;
                    }
                    changed = true;
                    for (const std::string& v : edit->second) {
                        // A value equal to the stored one takes the stored bytes. For a stored B
                        // edited to B and C, the first is a plain copy and the second is the same
                        // element with C in it.
                        append(content, v == m_s.simples[s].value ? std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(k.start),
                                                                                           b.begin() + static_cast<ptrdiff_t>(k.end))
                                                                  : simple_with_value(b, k, v));
                        has_simple = true;
                    }
                }
                auto added = m_added.find(this_tag);
                if (added != m_added.end()) {
                    for (const std::vector<uint8_t>& a : added->second) append(content, a);
                    changed = has_simple = true;
                }
                // Copied whole, header included, so an unedited Tag also keeps the way its size
                // was written.
                if (!changed) {
                    copy_element(b, t, out);
                } else if (has_simple || !had_simple) {
                    // The Tag's own CRC-32 child was copied with the old sum, so it is computed
                    // after the last SimpleTag is in. A Tag that lost its last SimpleTag does not
                    // get here and is left out.
                    refresh_crc_child(content);
                    append(out, remade(b, t, content));
                }
            }
        }
        for (const new_tag& t : m_new_tags) {
            std::vector<uint8_t> targets;
            append(targets, ebml_element(id::target_type_value, ebml_unsigned_bytes(t.level)));
            // Chapter 0 stands for the file: without a UID the Tag reads back as file-level.
            if (t.chapter) append(targets, ebml_element(id::tag_chapter_uid, ebml_unsigned_bytes(t.chapter)));
            std::vector<uint8_t> content = ebml_element(id::targets, targets);
            for (const std::vector<uint8_t>& s : t.simples) append(content, s);
            append(out, ebml_element(id::tag, content));
        }
        if (m_s.crc && !out.empty()) {
            // Four zero bytes hold the place of the checksum until the content behind them is
            // complete. One stored Tags element with a CRC-32 is enough for the joined one to get
            // it.
            std::vector<uint8_t> with_crc = ebml_element(crc32_id, std::vector<uint8_t>(4));
            append(with_crc, out);
            refresh_crc_child(with_crc);
            out = std::move(with_crc);
        }
        return out;
    }

private:
    struct new_tag {
        uint64_t chapter, level;
        std::vector<std::vector<uint8_t>> simples;
    };
    stored_tags& m_s;
    std::map<size_t, std::vector<std::string>> m_edits;        // a SimpleTag's values; none: removed
    std::map<size_t, std::vector<std::vector<uint8_t>>> m_added;  // new SimpleTags at a stored Tag's end
    std::vector<new_tag> m_new_tags;
};

}  // namespace

// Finds what each staged info changes against what its key shows now, then applies the changes to
// the raw stored elements. The file is read twice for this: as field maps for the comparison, and
// as bytes with offsets for the edit.
std::vector<uint8_t> matroska_build_tags(matroska_index& index, ebml_reader& reader,
                                         const std::map<uint64_t, track_info_packed>& staged,
                                         const std::vector<uint64_t>& keys,
                                         const std::map<uint64_t, std::string>& names,
                                         const std::set<uint64_t>& renamed) {
    // The info each staged key gives now, as the player shows it.
    tag_structure read = matroska_read_tags(index, reader);
    // A staged key 0 is the file as a whole; otherwise the keys are chapter UIDs.
    const bool chapters = !staged.count(0);
    // Comes before the comparison, so that a value a chapter merely inherits from the file is not
    // taken for a new one and written into the chapter's Tags.
    if (chapters) matroska_push_down(read, keys);
    std::map<uint64_t, field_values> changes;
    for (const auto& s : staged) {
        track_info_store stored;
        if (!chapters) {
            matroska_fill_info(read.file, stored);
        } else {
            auto it = read.chapters.find(s.first);
            if (it != read.chapters.end()) matroska_fill_info(it->second, stored);
            auto name = names.find(s.first);
            // A chapter without a title in its Tags shows its name, so a staged title equal to
            // that name is no change and writes nothing.
            if (stored.meta_find("title") < 0 && name != names.end() && !name->second.empty())
                stored.meta_set("title", track_info::npos, name->second.c_str(), track_info::npos);
        }
        changes[s.first] = changed_fields(stored, s.second);
    }

    stored_tags stored = read_stored(index, reader);
    tags_edit edit(stored);
    // Gives the indexes in ascending order, the stored order that tags_edit::set relies on.
    auto carriers = [&](const std::string& field, auto owned) {
        std::vector<size_t> out;
        for (size_t i = 0; i < stored.simples.size(); ++i) {
            const stored_simple& s = stored.simples[i];
            if (!s.field.empty() && same_name(s.field, field) && owned(stored.tags[s.tag])) out.push_back(i);
        }
        return out;
    };
    auto file_owned = [](const stored_tag& t) { return t.file_level; };

    if (!chapters) {
        // Restricted to file-level Tags: those aimed at chapters keep their values even for the
        // same field.
        for (const auto& f : changes[0]) {
            edit.set(carriers(f.first, file_owned), f.second,
                     [&](const std::vector<std::string>& v) { edit.add(0, f.first, v); });
        }
        return edit.serialise();
    }

    std::vector<std::string> fields;  // every field some chapter changes, once
    for (const auto& c : changes) {
        for (const auto& f : c.second) {
            bool seen = false;
            for (const std::string& x : fields) seen = seen || same_name(x, f.first);
            if (!seen) fields.push_back(f.first);
        }
    }
    for (const std::string& field : fields) {
        const bool title = same_name(field, "title");
        // Every chapter staged with the same new values: the file's own SimpleTags of the field change too.
        const std::vector<std::string>* shared = nullptr;
        // False from the start without keys, so `shared` is set whenever `all` still holds after
        // the loop and can be dereferenced below.
        bool all = !keys.empty();
        for (uint64_t k : keys) {
            auto c = changes.find(k);
            const std::vector<std::string>* v = c == changes.end() ? nullptr : find_field(c->second, field);
            // A chapter that is not staged, or leaves this field alone, also rules out the change
            // at file level, since it would show there too. With keys 7 and 8, "Rock" staged for
            // both goes to the file; staged for 7 alone, it goes to chapter 7.
            if (!v || (shared && *v != *shared)) all = false;
            if (v && !shared) shared = v;
        }
        // Tells the chapter loop below that the file's SimpleTags now hold the shared values, so
        // no chapter needs a copy.
        bool file_carries = false;
        if (all) {
            const std::vector<size_t> at_file = carriers(field, file_owned);
            file_carries = !at_file.empty();
            edit.set(at_file, *shared, [&](const std::vector<std::string>& v) {
                // A title is each chapter's name, never the file's.
                if (!title) {
                    edit.add(0, field, v);
                    file_carries = true;
                }
            });
        }
        for (const auto& c : changes) {
            const std::vector<std::string>* v = find_field(c.second, field);
            if (!v) continue;
            const uint64_t k = c.first;
            // Tags aimed at several chapters are not counted as the chapter's own, because an edit
            // there would change the others as well.
            const std::vector<size_t> own = carriers(field, [k](const stored_tag& t) {
                return !t.file_level && !t.other_targets && t.chapters.size() == 1 && t.chapters.count(k);
            });
            // Existing SimpleTags of the chapter are updated even when the file carries the value,
            // as they stand in place of the file's and would go on showing the old one. The
            // callback runs just when the chapter has none and there are values to write.
            edit.set(own, *v, [&](const std::vector<std::string>& values) {
                // The file's SimpleTags say it already, or the chapter's name does.
                if (file_carries || (title && renamed.count(k))) return;
                edit.add(k, field, values);
            });
        }
    }
    return edit.serialise();
}

}  // namespace Matroska
