/*
 * Reads the tags of a Matroska file into records grouped by what they apply to (whole file,
 * chapters, editions, tracks, attachments) and translates between tag names with a level and the
 * player's field names. Reading walks each Tag, collects its records, then files a copy under
 * every target it names. File records can then be pushed down into chapters, and one group's map
 * turned into track info. Both steps that multiply records charge one shared running count first,
 * so a small file naming many targets throws instead of exhausting memory.
 */
#include "compressed_inputs/matroska/matroska_tags.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <set>

#include "compressed_inputs/matroska/ebml_bytes.h"
#include "compressed_inputs/matroska/matroska_file.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/kpl/crc32.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/abortable_file.h"
#include "inputs/safe_rewrite.h"
#include "metadata/replaygain.h"

namespace Matroska {

// Key for records that had no TagString. They stay in the maps under it but are left out when
// fields are pushed down to chapters or shown as track info.
const char* const reserved_field_name = "{E795F63E-6219-4848-A38C-E69BA4094667}";

bool nocase_less::operator()(const std::string& a, const std::string& b) const {
    return kpl::stricmp_ascii(a.c_str(), b.c_str()) < 0;
}

namespace {

bool same(const std::string& a, const char* b) { return kpl::stricmp_ascii(a.c_str(), b) == 0; }

// Counts `copies` copies of records of `each` bytes against the limit before they are made.
void count_copies(tag_structure& tags, uint64_t copies, uint64_t each) {
    // A zero size would divide by zero below, and no copies cost nothing.
    if (copies == 0 || each == 0) return;
    const uint64_t room = tag_structure_limit - tags.counted;
    // Dividing the room keeps copies * each from overflowing before it is tested. With 100 bytes
    // of room and 30 per copy, three copies pass and four throw before one is made.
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
// Each row must read back through matroska_field_name to the same field. That is why totaldiscs is
// written at 60: TOTAL_PARTS at 50 reads as totaltracks, and only a level above 50 gives
// totaldiscs.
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

// The same tag name means different fields by level, split at 50: PART_NUMBER at 30 is
// tracknumber, at 50 or 60 discnumber. A name without a row is returned unchanged at any level.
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
    // A field without a row becomes its own tag name, at the level used for a single track.
    tag_name = field;
    level = 30;
}

tag_structure matroska_read_tags(matroska_index& index, ebml_reader& reader) {
    tag_structure out;
    if (!index.has(id::tags)) return out;
    auto tags = make_handler([&](uint32_t element, uint64_t, ebml_reader& r) {
        if (element == crc32_id) out.crc = true;
        if (element != id::tag) return;
        bool targets_seen = false, has_level = false;
        uint64_t level = 0;
        // Sets, so a UID repeated within one Targets neither files the records twice nor is
        // charged twice.
        std::set<uint64_t> track_uids, edition_uids, chapter_uids, attachment_uids;
        struct pending {
            std::string name, value;
            bool has_value = false;
            uint64_t position = 0;
        };
        // Held back until the whole Tag is walked, because Targets may come after the SimpleTags
        // and decides both their level and where they go.
        std::vector<pending> records;
        class tag_handler final : public ebml_element_handler {
        public:
            // Passes on child_start as well, which the make_handler callbacks do not receive; each
            // record needs the position of its SimpleTag.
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
        // A Tag without UIDs applies to the file, and so does one with chapter UID 0, whatever
        // else it names: chapters 0 and 7 together file the records once under the file and not
        // under 7.
        const bool file_level = (track_uids.empty() && edition_uids.empty() && chapter_uids.empty() &&
                                 attachment_uids.empty()) ||
                                chapter_uids.count(0);
        // Without a stated level the target decides: TITLE becomes album for the file but title
        // for a chapter. A stated level of 0 is kept, since has_level is tested and not the value.
        if (!has_level) level = file_level ? 50 : 30;
        uint64_t each = 0;
        for (const pending& p : records) each += record_size(p.name, p.value);
        // One copy per UID: two chapters and a track make three.
        const uint64_t targets = file_level ? 1 : chapter_uids.size() + edition_uids.size() + track_uids.size() +
                                                      attachment_uids.size();
        count_copies(out, targets, each);
        auto file_into = [&](field_map& map) {
            for (const pending& p : records) {
                const std::string field = p.has_value ? matroska_field_name(p.name, level) : reserved_field_name;
                // The original tag name, level and position are kept beside the field, since the
                // field name alone does not give them back. Repeated names add values in the order
                // they were read.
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

// Moves the file's fields into the chapter of each key, creating chapters that have no tags yet.
// The originals are erased afterwards even when keys is empty.
void matroska_push_down(tag_structure& tags, const std::vector<uint64_t>& keys) {
    uint64_t each = 0;
    for (const auto& field : tags.file) {
        if (field.first == reserved_field_name) continue;
        for (const tag_record& r : field.second) each += record_size(r.tag_name, r.value);
    }
    // Charged as if every chapter took every field, so the count may exceed what is copied where a
    // chapter has values of its own.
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

// Replaces all metadata and ReplayGain values in info with those of one map.
void matroska_fill_info(const field_map& map, track_info& info) {
    info.meta_remove_all();
    info.replaygain_reset();
    for (const auto& field : map) {
        if (field.first == reserved_field_name || field.first.empty() || field.second.empty()) continue;
        // A field accepted as ReplayGain uses its first value only and is not repeated as ordinary
        // metadata.
        if (info.replaygain_try_set_field(field.first.c_str(), field.second[0].value.c_str())) continue;
        const uint32_t i = info.meta_set(field.first.c_str(), track_info::npos, field.second[0].value.c_str(),
                                         track_info::npos);
        // The first value created the field at index i; the others are appended there, keeping
        // their order.
        for (size_t j = 1; j < field.second.size(); ++j) info.meta_add_value(field.second[j].value.c_str(), i);
    }
}


}  // namespace Matroska
