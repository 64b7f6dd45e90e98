#include "compressed_inputs/matroska/matroska_tags.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <set>

#include "compressed_inputs/matroska/ebml_writer.h"
#include "compressed_inputs/matroska/matroska_file.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/kpl/crc32.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/abortable_file.h"
#include "inputs/safe_rewrite.h"
#include "metadata/replaygain.h"

namespace Matroska {

const char* const reserved_field_name = "{E795F63E-6219-4848-A38C-E69BA4094667}";

bool nocase_less::operator()(const std::string& a, const std::string& b) const {
    return kpl::stricmp_ascii(a.c_str(), b.c_str()) < 0;
}

namespace {

bool same(const std::string& a, const char* b) { return kpl::stricmp_ascii(a.c_str(), b) == 0; }

// Counts `copies` copies of records of `each` bytes against the limit before they are made.
void count_copies(tag_structure& tags, uint64_t copies, uint64_t each) {
    if (copies == 0 || each == 0) return;
    const uint64_t room = tag_structure_limit - tags.counted;
    if (each > room || copies > room / each) throw ketrel_io::exception_io_data("Matroska tags too large");
    tags.counted += copies * each;
}

uint64_t record_size(const std::string& name, const std::string& value) {
    return name.size() + value.size() + tag_record_overhead;
}

struct writing_row {
    const char* field;
    const char* tag_name;
    uint64_t level;
};
const writing_row writing_table[] = {
    {"album", "TITLE", 50},
    {"title", "TITLE", 30},
    {"artist", "ARTIST", 30},
    {"album artist", "ARTIST", 50},
    {"tracknumber", "PART_NUMBER", 30},
    {"totaltracks", "TOTAL_PARTS", 50},
    {"discnumber", "PART_NUMBER", 50},
    {"totaldiscs", "TOTAL_PARTS", 60},
    {"date", "DATE_RECORDED", 50},
    {"release date", "DATE_RELEASED", 50},
    {"replaygain_track_gain", "REPLAYGAIN_GAIN", 30},
    {"replaygain_track_peak", "REPLAYGAIN_PEAK", 30},
    {"replaygain_album_gain", "REPLAYGAIN_GAIN", 50},
    {"replaygain_album_peak", "REPLAYGAIN_PEAK", 50},
};

}  // namespace

std::string matroska_field_name(const std::string& tag_name, uint64_t level) {
    struct reading_row {
        const char* tag_name;
        const char* below, *at, *above;
    };
    static const reading_row rows[] = {
        {"TITLE", "title", "album", "album"},
        {"ARTIST", "artist", "album artist", "album artist"},
        {"PART_NUMBER", "tracknumber", "discnumber", "discnumber"},
        {"TOTAL_PARTS", "totaltracks", "totaltracks", "totaldiscs"},
        {"REPLAYGAIN_GAIN", "replaygain_track_gain", "replaygain_album_gain", "replaygain_album_gain"},
        {"REPLAYGAIN_PEAK", "replaygain_track_peak", "replaygain_album_peak", "replaygain_album_peak"},
        {"DATE_RELEASED", "release date", "release date", "release date"},
        {"DATE_RECORDED", "date", "date", "date"},
    };
    for (const reading_row& r : rows) {
        if (same(tag_name, r.tag_name)) return level < 50 ? r.below : level == 50 ? r.at : r.above;
    }
    return tag_name;
}

void matroska_tag_name(const std::string& field, std::string& tag_name, uint64_t& level) {
    for (const writing_row& r : writing_table) {
        if (same(field, r.field)) {
            tag_name = r.tag_name;
            level = r.level;
            return;
        }
    }
    tag_name = field;
    level = 30;
}

namespace {
constexpr uint32_t crc32_id = 0x3F;
}  // namespace

tag_structure matroska_read_tags(matroska_index& index, ebml_reader& reader) {
    tag_structure out;
    if (!index.has(id::tags)) return out;
    auto tags = make_handler([&](uint32_t element, uint64_t, ebml_reader& r) {
        if (element == crc32_id) out.crc = true;
        if (element != id::tag) return;
        bool targets_seen = false, has_level = false;
        uint64_t level = 0;
        std::set<uint64_t> track_uids, edition_uids, chapter_uids, attachment_uids;
        struct pending {
            std::string name, value;
            bool has_value = false;
            uint64_t position = 0;
        };
        std::vector<pending> records;
        class tag_handler final : public ebml_element_handler {
        public:
            explicit tag_handler(std::function<void(uint32_t, uint64_t, ebml_reader&, uint64_t)> f) : m_f(std::move(f)) {}
            void child(uint32_t k, uint64_t size, ebml_reader& t) override { m_f(k, size, t, child_start); }

        private:
            std::function<void(uint32_t, uint64_t, ebml_reader&, uint64_t)> m_f;
        };
        tag_handler tag([&](uint32_t k, uint64_t, ebml_reader& t, uint64_t start) {
            if (k == id::targets) {
                if (targets_seen) throw ketrel_io::exception_io_data();
                targets_seen = true;
                auto targets = make_handler([&](uint32_t x, uint64_t, ebml_reader& g) {
                    switch (x) {
                    case id::target_type_value: level = read_unsigned(g); has_level = true; break;
                    case id::tag_track_uid: track_uids.insert(read_unsigned(g)); break;
                    case id::tag_edition_uid: edition_uids.insert(read_unsigned(g)); break;
                    case id::tag_chapter_uid: chapter_uids.insert(read_unsigned(g)); break;
                    case id::tag_attachment_uid: attachment_uids.insert(read_unsigned(g)); break;
                    default: break;
                    }
                });
                ebml_walk_children(t, targets);
            } else if (k == id::simple_tag) {
                pending p;
                p.position = start;
                auto simple = make_handler([&](uint32_t x, uint64_t, ebml_reader& s) {
                    // A repeated TagName or TagString replaces the one before it, as other readers of
                    // these files take it. The writer keeps such a SimpleTag's stored bytes while its value
                    // is unchanged (read again, the same value counts) and writes one TagString when it
                    // changes, so the tags are never dropped or refused for a repeat.
                    if (x == id::tag_name) {
                        p.name = read_utf8_string(s);
                    } else if (x == id::tag_string) {
                        p.value = read_utf8_string(s);
                        p.has_value = true;
                    }
                });
                ebml_walk_children(t, simple);
                records.push_back(std::move(p));
            }
        });
        ebml_walk_children(r, tag);
        const bool file_level = (track_uids.empty() && edition_uids.empty() && chapter_uids.empty() &&
                                 attachment_uids.empty()) ||
                                chapter_uids.count(0);
        if (!has_level) level = file_level ? 50 : 30;
        uint64_t each = 0;
        for (const pending& p : records) each += record_size(p.name, p.value);
        const uint64_t targets = file_level ? 1 : chapter_uids.size() + edition_uids.size() + track_uids.size() +
                                                      attachment_uids.size();
        count_copies(out, targets, each);
        auto file_into = [&](field_map& map) {
            for (const pending& p : records) {
                const std::string field = p.has_value ? matroska_field_name(p.name, level) : reserved_field_name;
                map[field].push_back(tag_record{p.value, p.name, level, p.position});
            }
        };
        if (file_level) {
            file_into(out.file);
            return;
        }
        for (uint64_t uid : chapter_uids) file_into(out.chapters[uid]);
        for (uint64_t uid : edition_uids) file_into(out.editions[uid]);
        for (uint64_t uid : track_uids) file_into(out.tracks[uid]);
        for (uint64_t uid : attachment_uids) file_into(out.attachments[uid]);
    });
    matroska_read_all(index, reader, id::tags, tags);
    return out;
}

void matroska_push_down(tag_structure& tags, const std::vector<uint64_t>& keys) {
    uint64_t each = 0;
    for (const auto& field : tags.file) {
        if (field.first == reserved_field_name) continue;
        for (const tag_record& r : field.second) each += record_size(r.tag_name, r.value);
    }
    count_copies(tags, keys.size(), each);
    for (uint64_t key : keys) {
        field_map& chapter = tags.chapters[key];
        for (const auto& field : tags.file) {
            if (field.first == reserved_field_name) continue;
            // A chapter's own values of a field stand for it in place of the file's.
            std::vector<tag_record>& list = chapter[field.first];
            if (list.empty()) list = field.second;
        }
    }
    for (auto it = tags.file.begin(); it != tags.file.end();) {
        if (it->first == reserved_field_name) ++it;
        else it = tags.file.erase(it);
    }
}

void matroska_fill_info(const field_map& map, track_info& info) {
    info.meta_remove_all();
    info.replaygain_reset();
    for (const auto& field : map) {
        if (field.first == reserved_field_name || field.first.empty() || field.second.empty()) continue;
        if (info.replaygain_try_set_field(field.first.c_str(), field.second[0].value.c_str())) continue;
        const uint32_t i = info.meta_set(field.first.c_str(), track_info::npos, field.second[0].value.c_str(),
                                         track_info::npos);
        for (size_t j = 1; j < field.second.size(); ++j) info.meta_add_value(field.second[j].value.c_str(), i);
    }
}

void matroska_apply_info(field_map& map, const track_info& info) {
    std::set<std::string, nocase_less> noted;
    for (const auto& field : map) {
        if (field.first != reserved_field_name) noted.insert(field.first);
    }
    auto replace = [&](const std::string& name, const std::vector<std::string>& values) {
        std::string tag_name;
        uint64_t level;
        matroska_tag_name(name, tag_name, level);
        std::vector<tag_record> list;
        for (const std::string& v : values) list.push_back(tag_record{v, tag_name, level, matroska_absent});
        map[name] = std::move(list);
    };
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const std::string name = info.meta_name(i);
        if (name == reserved_field_name) continue;
        std::vector<std::string> values;
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) values.push_back(info.meta_value(i, j));
        auto it = map.find(name);
        bool changed = it == map.end() || it->second.size() != values.size();
        for (size_t j = 0; !changed && j < values.size(); ++j) changed = it->second[j].value != values[j];
        if (changed) replace(name, values);
        noted.erase(name);
    }
    const replaygain_values rg = info.get_replaygain();
    char text[64];
    if (replaygain_gain_to_text(text, rg.album_gain)) replace("replaygain_album_gain", {text}), noted.erase("replaygain_album_gain");
    if (replaygain_gain_to_text(text, rg.track_gain)) replace("replaygain_track_gain", {text}), noted.erase("replaygain_track_gain");
    if (replaygain_peak_to_text(text, rg.album_peak)) replace("replaygain_album_peak", {text}), noted.erase("replaygain_album_peak");
    if (replaygain_peak_to_text(text, rg.track_peak)) replace("replaygain_track_peak", {text}), noted.erase("replaygain_track_peak");
    for (const std::string& name : noted) map.erase(name);
}

namespace {

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

std::vector<uint8_t> text_element(uint32_t element, const std::string& text) {
    return ebml_element(element, std::vector<uint8_t>(text.begin(), text.end()));
}

// The Tag elements of one field map; uid_element 0 for none.
void serialise_map(const field_map& map, uint32_t uid_element, uint64_t uid, ebml_reader& reader,
                   matroska_index& index, std::vector<uint8_t>& out) {
    bool open = false;
    uint64_t level = 0;
    std::vector<uint8_t> tag;
    auto close = [&] {
        if (open) append(out, ebml_element(id::tag, tag));
        open = false;
    };
    for (const auto& field : map) {
        for (const tag_record& r : field.second) {
            if (!open || r.level != level) {
                close();
                std::vector<uint8_t> targets;
                if (uid_element) append(targets, ebml_element(uid_element, ebml_unsigned_bytes(uid)));
                append(targets, ebml_element(id::target_type_value, ebml_unsigned_bytes(r.level)));
                tag = ebml_element(id::targets, targets);
                open = true;
                level = r.level;
            }
            std::vector<uint8_t> simple;
            if (r.position == matroska_absent) {
                append(simple, text_element(id::tag_name, r.tag_name));
                append(simple, text_element(id::tag_string, r.value));
                append(simple, text_element(id::tag_language, "und"));
                append(simple, ebml_element(id::tag_default, ebml_unsigned_bytes(1)));
            } else {
                reader.reset(r.position, index.segment_end());
                if (ebml_read_id(reader) != id::simple_tag) throw ketrel_io::exception_io_data();
                const uint64_t size = ebml_read_size(reader);
                reader.check(size);
                reader.set_remaining(size);
                simple = read_binary(reader);
            }
            append(tag, ebml_element(id::simple_tag, simple));
        }
    }
    close();
}

// Whether two fields hold the same values in the same order.
bool same_values(const std::vector<tag_record>& a, const std::vector<tag_record>& b) {
    if (a.size() != b.size()) return false;
    for (size_t j = 0; j < a.size(); ++j) {
        if (a[j].value != b[j].value) return false;
    }
    return true;
}

// Moves every field that all keys' chapter maps hold with equal values to the file level.
void lift_common(tag_structure& tags, const std::vector<uint64_t>& keys) {
    if (keys.empty()) return;
    const field_map& first = tags.chapters[keys[0]];
    std::vector<std::string> common;
    for (const auto& field : first) {
        if (field.first == reserved_field_name) continue;
        bool everywhere = true;
        for (size_t k = 1; everywhere && k < keys.size(); ++k) {
            const field_map& other = tags.chapters[keys[k]];
            auto it = other.find(field.first);
            everywhere = it != other.end() && same_values(it->second, field.second);
        }
        if (everywhere) common.push_back(field.first);
    }
    for (const std::string& name : common) {
        tags.file[name] = tags.chapters[keys[0]][name];
        for (uint64_t key : keys) tags.chapters[key].erase(name);
    }
}

// A file-level field that the chapters no longer share (one changed it, or lost it) stays at the file level for
// the chapters that still hold its value, and the others keep their own values in front of it. Where a chapter
// lost it, the file's value would come back to that chapter: then the chapters that hold it take it as their own,
// unless it is named TITLE. A TITLE aimed at a chapter is that chapter's name for readers of chapter tags, so the
// file keeps it: the chapter that lost it still shows it rather than every other chapter being renamed.
void keep_shared(tag_structure& tags, const field_map& shared, const std::vector<uint64_t>& keys) {
    for (const auto& field : shared) {
        if (field.first == reserved_field_name || tags.file.count(field.first)) continue;
        bool lost = false, held = false, named_title = false;
        for (const tag_record& r : field.second) named_title = named_title || same(r.tag_name, "TITLE");
        for (uint64_t key : keys) {
            const field_map& chapter = tags.chapters[key];
            auto it = chapter.find(field.first);
            lost = lost || it == chapter.end();
            held = held || (it != chapter.end() && same_values(it->second, field.second));
        }
        if (!held || (lost && !named_title)) continue;
        tags.file[field.first] = field.second;
        for (uint64_t key : keys) {
            field_map& chapter = tags.chapters[key];
            auto it = chapter.find(field.first);
            if (it != chapter.end() && same_values(it->second, field.second)) chapter.erase(it);
        }
    }
}

}  // namespace

std::vector<uint8_t> matroska_build_tags(matroska_index& index, ebml_reader& reader,
                                         const std::map<uint64_t, track_info_packed>& staged,
                                         const std::vector<uint64_t>& keys,
                                         const std::map<uint64_t, std::string>& names) {
    tag_structure tags = matroska_read_tags(index, reader);
    if (staged.count(0)) {
        matroska_apply_info(tags.file, staged.at(0));
    } else if (!staged.empty()) {
        const field_map shared = tags.file;
        matroska_push_down(tags, keys);
        for (const auto& s : staged) {
            field_map& map = tags.chapters[s.first];
            const bool had_title = map.count("title") != 0;
            matroska_apply_info(map, s.second);
            // A title that is the chapter's name stays with the name alone: a Tag beside it would say the same
            // to some readers and stand in front of the name for others.
            auto name = names.find(s.first);
            auto title = map.find("title");
            if (!had_title && name != names.end() && !name->second.empty() && title != map.end() &&
                title->second.size() == 1 && title->second[0].value == name->second)
                map.erase(title);
        }
        lift_common(tags, keys);
        keep_shared(tags, shared, keys);
    }
    std::vector<uint8_t> out;
    if (!tags.file.empty()) serialise_map(tags.file, 0, 0, reader, index, out);
    for (const auto& m : tags.chapters) serialise_map(m.second, id::tag_chapter_uid, m.first, reader, index, out);
    for (const auto& m : tags.editions) serialise_map(m.second, id::tag_edition_uid, m.first, reader, index, out);
    for (const auto& m : tags.tracks) serialise_map(m.second, id::tag_track_uid, m.first, reader, index, out);
    for (const auto& m : tags.attachments) serialise_map(m.second, id::tag_attachment_uid, m.first, reader, index, out);
    if (tags.crc && !out.empty()) {
        // Over the new body, as the muxer computed the old one.
        const uint32_t crc = crc32_update(0, out.data(), out.size());
        std::vector<uint8_t> value(4);
        for (size_t i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(crc >> (8 * i));
        std::vector<uint8_t> with_crc = ebml_element(crc32_id, value);
        with_crc.insert(with_crc.end(), out.begin(), out.end());
        out = std::move(with_crc);
    }
    return out;
}

std::map<uint64_t, std::string> matroska_chapter_renames(matroska_index& index, ebml_reader& reader,
                                                         const std::map<uint64_t, track_info_packed>& staged,
                                                         const std::vector<matroska_chapter>& chapters,
                                                         const std::vector<uint64_t>& keys) {
    std::map<uint64_t, std::string> out;
    if (chapters.empty() || staged.empty() || staged.count(0)) return out;
    tag_structure tags = matroska_read_tags(index, reader);
    matroska_push_down(tags, keys);
    for (const auto& s : staged) {
        const int32_t i = s.second.meta_find("title");
        if (i < 0 || s.second.meta_value_count(static_cast<uint32_t>(i)) != 1) continue;
        const std::string title = s.second.meta_value(static_cast<uint32_t>(i), 0);
        if (title.empty()) continue;
        const matroska_chapter* chapter = nullptr;
        for (const matroska_chapter& c : chapters) {
            if (c.uid == s.first) {
                chapter = &c;
                break;
            }
        }
        if (!chapter || chapter->title == title) continue;
        const field_map& map = tags.chapters[s.first];
        auto held = map.find("title");
        if (held != map.end() && held->second.size() == 1 && held->second[0].value == title) continue;
        out[s.first] = title;
    }
    return out;
}

namespace {

// One element inside a byte array: its ID, where it starts, where its data starts and ends, its size field's width.
struct raw_element {
    uint32_t id = 0;
    size_t start = 0, data = 0, end = 0;
    int size_width = 0;
};

int vint_length(uint8_t first, int longest) {
    for (int n = 1; n <= longest; ++n) {
        if (first & (0x80u >> (n - 1))) return n;
    }
    return 0;
}

// The element at `at`, which must end by `limit`.
raw_element raw_element_at(const std::vector<uint8_t>& b, size_t at, size_t limit) {
    raw_element e;
    const int id_length = at < limit ? vint_length(b[at], 4) : 0;
    if (!id_length || limit - at <= static_cast<size_t>(id_length) ||
        !ebml_parse_id(&b[at], static_cast<size_t>(id_length), e.id))
        throw ketrel_io::exception_io_data();
    size_t p = at + static_cast<size_t>(id_length);
    const int width = vint_length(b[p], 8);
    if (!width || limit - p < static_cast<size_t>(width)) throw ketrel_io::exception_io_data();
    uint64_t size = b[p] & ~(0x80u >> (width - 1)) & 0xFF;
    for (int i = 1; i < width; ++i) size = size << 8 | b[p + static_cast<size_t>(i)];
    p += static_cast<size_t>(width);
    if (size == (uint64_t(1) << (7 * width)) - 1 || size > limit - p) throw ketrel_io::exception_io_data();
    e.start = at;
    e.data = p;
    e.end = p + static_cast<size_t>(size);
    e.size_width = width;
    return e;
}

uint64_t raw_unsigned(const std::vector<uint8_t>& b, const raw_element& e) {
    uint64_t value = 0;
    for (size_t i = e.data; i < e.end && i < e.data + 8; ++i) value = value << 8 | b[i];
    return value;
}

// The content of a master with each child handed to `child`, which appends the child's bytes, changed or not, and
// says whether it changed them. A CRC-32 child in first place is computed anew over changed content.
template <class F>
std::vector<uint8_t> rebuilt_content(const std::vector<uint8_t>& b, const raw_element& e, bool& changed, F child) {
    std::vector<uint8_t> content;
    changed = false;
    for (size_t at = e.data; at < e.end;) {
        const raw_element c = raw_element_at(b, at, e.end);
        if (child(c, content)) changed = true;
        at = c.end;
    }
    if (changed && !content.empty()) {
        const raw_element first = raw_element_at(content, 0, content.size());
        if (first.id == crc32_id && first.end - first.data == 4) {
            const uint32_t crc = crc32_update(0, content.data() + first.end, content.size() - first.end);
            for (size_t i = 0; i < 4; ++i) content[first.data + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
    }
    return content;
}

// The master's header (its ID as stored, its size in the old width where that holds it) around new content.
std::vector<uint8_t> remade(const std::vector<uint8_t>& b, const raw_element& e, const std::vector<uint8_t>& content) {
    const size_t id_length = e.data - e.start - static_cast<size_t>(e.size_width);
    std::vector<uint8_t> out(b.begin() + static_cast<ptrdiff_t>(e.start),
                             b.begin() + static_cast<ptrdiff_t>(e.start + id_length));
    std::vector<uint8_t> size;
    if (!ebml_encode_width(content.size(), e.size_width, size)) size = ebml_encode(content.size());
    append(out, size);
    append(out, content);
    return out;
}

void copy_element(const std::vector<uint8_t>& b, const raw_element& e, std::vector<uint8_t>& out) {
    out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(e.start), b.begin() + static_cast<ptrdiff_t>(e.end));
}

}  // namespace

std::vector<uint8_t> matroska_renamed_chapters(matroska_index& index, ebml_reader& reader,
                                               const std::map<uint64_t, std::string>& names, std::set<uint64_t>& done) {
    auto found = index.positions.find(id::chapters);
    if (names.empty() || found == index.positions.end() || found->second.size() != 1) return {};
    reader.reset(*found->second.begin(), index.segment_end());
    if (ebml_read_id(reader) != id::chapters) throw ketrel_io::exception_io_data();
    const uint64_t size = ebml_read_size(reader);
    reader.check(size);
    reader.set_remaining(size);
    const std::vector<uint8_t> b = read_binary(reader);
    raw_element whole;
    whole.end = b.size();

    auto display = [&](const raw_element& d, const std::string& name, bool& named) {
        bool changed;
        const std::vector<uint8_t> content = rebuilt_content(b, d, changed, [&](const raw_element& c, std::vector<uint8_t>& out) {
            if (c.id != id::chap_string) {
                copy_element(b, c, out);
                return false;
            }
            append(out, text_element(id::chap_string, name));
            named = true;
            return true;
        });
        return changed ? remade(b, d, content) : std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(d.start),
                                                                       b.begin() + static_cast<ptrdiff_t>(d.end));
    };
    auto atom = [&](const raw_element& a, std::vector<uint8_t>& out) {
        auto name = names.end();
        for (size_t at = a.data; at < a.end;) {
            const raw_element c = raw_element_at(b, at, a.end);
            if (c.id == id::chapter_uid) name = names.find(raw_unsigned(b, c));
            at = c.end;
        }
        if (name == names.end()) {
            copy_element(b, a, out);
            return false;
        }
        // Every display (each language's) takes the name: readers differ in the one they show.
        bool named = false, changed;
        const std::vector<uint8_t> content = rebuilt_content(b, a, changed, [&](const raw_element& c, std::vector<uint8_t>& o) {
            if (c.id != id::chapter_display) {
                copy_element(b, c, o);
                return false;
            }
            bool this_named = false;
            append(o, display(c, name->second, this_named));
            named = named || this_named;
            return this_named;
        });
        if (!changed) {
            copy_element(b, a, out);
            return false;
        }
        done.insert(name->first);
        append(out, remade(b, a, content));
        return true;
    };
    auto edition = [&](const raw_element& e, std::vector<uint8_t>& out) {
        bool hidden = false;
        for (size_t at = e.data; at < e.end;) {
            const raw_element c = raw_element_at(b, at, e.end);
            if (c.id == id::edition_flag_hidden) hidden = raw_unsigned(b, c) != 0;
            at = c.end;
        }
        bool changed = false;
        std::vector<uint8_t> content;
        if (!hidden) {
            content = rebuilt_content(b, e, changed, [&](const raw_element& c, std::vector<uint8_t>& o) {
                if (c.id == id::chapter_atom) return atom(c, o);
                copy_element(b, c, o);
                return false;
            });
        }
        if (changed) append(out, remade(b, e, content));
        else copy_element(b, e, out);
        return changed;
    };
    bool changed;
    std::vector<uint8_t> content = rebuilt_content(b, whole, changed, [&](const raw_element& c, std::vector<uint8_t>& out) {
        if (c.id == id::edition_entry) return edition(c, out);
        copy_element(b, c, out);
        return false;
    });
    if (!changed) content.clear();
    return content;
}

// The opened file's side.

double matroska_duration_text_seconds(const std::string& text) {
    unsigned hours = 0, minutes = 0;
    double seconds = -1;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%lf%c", &hours, &minutes, &seconds, &rest) != 3 || minutes >= 60 ||
        !(seconds >= 0 && seconds < 60)) {
        return -1;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

void matroska_file::load_tags(const abort_signal& abort) {
    if (m_tags_loaded) return;
    m_tag_cache.clear();
    m_track_seconds = -1;
    std::vector<uint64_t> keys;
    if (m_chapters.empty()) keys.push_back(0);
    for (const matroska_chapter& c : m_chapters) keys.push_back(c.uid);
    // Tags the reader refuses (damaged, or too large to hold) take nothing from the audio: the file plays and
    // shows its other info without them, and the reason goes to the event sink as a warning. Writing reads them
    // again and stays refused.
    try {
        for (uint64_t k : keys) m_tag_cache[k];
        ebml_reader reader(m_file, abort);
        tag_structure tags = matroska_read_tags(m_index, reader);
        if (m_has_track) {
            // Muxers state each track's own length ("DURATION", as 01:02:03.456000000) beside the Segment's,
            // which runs to the end of the longest track (a video's last frame past the audio's end).
            auto track = tags.tracks.find(m_track.uid);
            auto d = track == tags.tracks.end() ? field_map::const_iterator() : track->second.find("DURATION");
            if (track != tags.tracks.end() && d != track->second.end() && !d->second.empty()) {
                m_track_seconds = matroska_duration_text_seconds(d->second.front().value);
            }
        }
        if (m_chapters.empty()) {
            matroska_fill_info(tags.file, m_tag_cache[0]);
        } else {
            matroska_push_down(tags, keys);
            for (uint64_t k : keys) {
                auto it = tags.chapters.find(k);
                if (it != tags.chapters.end()) matroska_fill_info(it->second, m_tag_cache[k]);
                else m_tag_cache[k].replaygain_reset();
            }
        }
    } catch (const ketrel_io::exception_io_data& e) {
        m_tag_cache.clear();
        m_tags_loaded = true;
        m_sink->report(*e.what() ? e.what() : "Matroska tags could not be read", 1);
        return;
    }
    m_tags_loaded = true;
}

namespace {

// The walk over the Segment's elements that a write needs, once: it sets the limit for new Tags and marks a file
// cut short. New Tags go before the first Cluster of unknown size or nowhere: behind one, some readers never look
// for them, and some lose that Cluster's audio when the SeekHead sends them there. A Segment whose stated size
// ends at the file's end while one of its elements (a Cluster) runs past it is cut short or damaged: for a reader
// the bytes past that end belong to the Cluster, and Tags written there would become part of its audio.
// The chain walked is returned: the writers also learn from it what a stopped edit left (matroska_clear_leftovers).
matroska_chain walk_for_write(matroska_index& index, ebml_reader& reader) {
    matroska_chain chain;
    chain.walk(index, reader);
    if (chain.cut()) index.cut = true;
    if (chain.first_unknown_cluster != ~uint64_t(0)) index.tags_limit = index.segment_data_start + chain.first_unknown_cluster;
    return chain;
}

}  // namespace

// A layout that offers no safe edit in place: the whole file is copied beside it, the copy edited, and the copy
// put in the file's place (written through), so the file holds its old content until the new one is whole.
void matroska_file::rewrite_with_tags(const std::vector<uint8_t>& content, const std::vector<uint8_t>& chapters,
                                     bool take_tags, const abort_signal& abort) {
    const bool written = safe_rewrite_whole(m_file, m_path.c_str(), [&](file_stream_ref& out) {
        m_file->seek(0, abort);
        file_copy_whole(*out, *m_file, abort);
        ebml_reader reader(out, abort);
        matroska_index index;
        matroska_scan(index, reader);
        const matroska_chain chain = walk_for_write(index, reader);
        // The copy takes the file's place only once complete: what a stopped edit left is cleared in any order.
        matroska_clear_leftovers(index, reader, chain, false);
        // Chapters that take the old Tags' room go first, so that the new Tags look for a place elsewhere.
        if (take_tags && !matroska_place_chapters(index, reader, chapters, false, true)) throw FileNotTaggable();
        if (!matroska_place_tags(index, reader, content)) throw FileNotTaggable();
        if (!take_tags && !chapters.empty() && !matroska_place_chapters(index, reader, chapters)) throw FileNotTaggable();
    }, abort);
    if (!written) throw FileNotTaggable();
    abortable_file::wrap(m_file, abort_never, 4096);
}

void matroska_file::stage_info(uint32_t subsong, const track_info& info, const abort_signal&) {
    const uint64_t key = subsong_key(subsong);
    m_staged[key] = track_info_packed(info);
}

void matroska_file::commit_info(const abort_signal& abort) {
    std::vector<uint64_t> keys;
    if (m_chapters.empty()) keys.push_back(0);
    for (const matroska_chapter& c : m_chapters) keys.push_back(c.uid);
    const bool on_disk = !m_file->is_in_memory() && m_path.compare(0, 7, "file://") == 0;
    std::map<uint64_t, std::string> renames;
    // First with the chapters renamed by their new titles, where the Chapters element takes the new names; when
    // that needs the Tags behind it moved and no place in the file takes them, once more with the titles in the
    // chapters' Tags.
    for (int attempt = 0;; ++attempt) {
        std::vector<uint8_t> content, chapters;
        bool through_copy = false, take_tags = false;
        {
            ebml_reader reader(m_file, abort);
            const matroska_chain chain = walk_for_write(m_index, reader);
            // A file cut short has lost what its sizes promise: a write could only make more of it unreadable.
            if (m_index.cut) throw ketrel_io::exception_io_data("File is truncated: its tags can't be written");
            renames.clear();
            if (attempt == 0) renames = matroska_chapter_renames(m_index, reader, m_staged, m_chapters, keys);
            if (!renames.empty()) {
                std::set<uint64_t> done;
                chapters = matroska_renamed_chapters(m_index, reader, renames, done);
                bool fits = !chapters.empty() && matroska_place_chapters(m_index, reader, chapters, true);
                if (!fits && !chapters.empty() && on_disk)
                    fits = take_tags = matroska_place_chapters(m_index, reader, chapters, true, true);
                if (!fits) {
                    chapters.clear();
                    done.clear();
                }
                for (auto it = renames.begin(); it != renames.end();) it = done.count(it->first) ? std::next(it) : renames.erase(it);
            }
            std::map<uint64_t, std::string> names;
            for (const matroska_chapter& c : m_chapters) {
                auto renamed = renames.find(c.uid);
                names.emplace(c.uid, renamed != renames.end() ? renamed->second : c.title);
            }
            content = matroska_build_tags(m_index, reader, m_staged, keys, names);
            if (!chapters.empty()) {
                // Two elements change: on a disk, only a whole copy keeps the file old or new at every instant.
                if (on_disk) {
                    through_copy = true;
                } else {
                    if (!matroska_place_tags(m_index, reader, content)) throw FileNotTaggable();
                    if (!matroska_place_chapters(m_index, reader, chapters)) throw FileNotTaggable();
                }
            } else if (!matroska_replace_tags(m_index, reader, content, chain)) {
                if (!on_disk) {
                    // Nothing on a disk to tear: written in place.
                    if (!matroska_place_tags(m_index, reader, content)) throw FileNotTaggable();
                } else {
                    through_copy = true;
                }
            }
        }
        // The reader's hold on the file is gone: the copy can take its place.
        if (through_copy) {
            try {
                rewrite_with_tags(content, chapters, take_tags, abort);
            } catch (const FileNotTaggable&) {
                if (!take_tags) throw;
                continue;
            }
        }
        break;
    }
    for (matroska_chapter& c : m_chapters) {
        auto renamed = renames.find(c.uid);
        if (renamed != renames.end()) c.title = renamed->second;
    }
    // The index as the file now is (Tags, SeekHead and Segment size may have moved); the edit is done, so a
    // cancel no longer stops this.
    {
        ebml_reader reader(m_file, abort_never);
        matroska_index index;
        matroska_scan(index, reader);
        m_index = index;
        m_chain = matroska_chain();
    }
    m_staged.clear();
    m_tag_cache.clear();
    m_tags_loaded = false;
}

}  // namespace Matroska
