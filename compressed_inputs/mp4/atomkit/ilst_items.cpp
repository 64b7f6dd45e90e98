// The iTunes-style item list: the item-type table, reading and writing "ilst" items (genre numbers name the ID3v1
// genre list as MP4 files spell it).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/parse_flags.h"
#include "compressed_inputs/mp4/atomkit/user_data.h"
#include "metadata/tags/id3v1_genres.h"

namespace atomkit {

namespace {

static_assert(genre_count == id3v1_genre_count, "gnre numbers count the ID3v1 genre list");
// Reading accepts every number up to genre_count, but writing uses "gnre" only for the first 80
// names; a later one goes out as text in "\xA9gen".
constexpr uint32_t written_genres = 80;

struct name_row {
    const char type[5];
    const char* field;
};
// One table serves both directions, reading by type and writing by field name. Literals such as
// "\xA9" "ART" are split because a hex escape takes every hex digit after it: unsplit, the A of
// ART would become part of the escape.
const name_row g_names[18] = {
    {"\xA9nam", "title"},           {"\xA9" "ART", "artist"},       {"\xA9wrt", "composer"},
    {"\xA9" "alb", "album"},        {"\xA9" "day", "year"},         {"\xA9too", "tool"},
    {"\xA9" "cmt", "comment"},      {"\xA9grp", "contentgroup"},    {"\xA9lyr", "lyrics"},
    {"aART", "album artist"},       {"soar", "artistsortorder"},    {"soal", "albumsortorder"},
    {"sonm", "titlesortorder"},     {"soaa", "albumartistsortorder"}, {"soco", "composersortorder"},
    {"cprt", "copyright"},          {"purd", "purchasedate"},       {"apID", "purchaseaccount"}};

// The first character goes into the lowest byte, so "\xA9gen" gives 0x6E6567A9. The casts through
// uint8_t matter for 0xA9: where char is signed, it would otherwise extend its sign over the other
// three bytes.
uint32_t type_of(const char* t) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

const uint32_t t_gnre = fourcc("gnre"), t_cgen = type_of("\xA9gen"), t_disk = fourcc("disk"),
               t_cpil = fourcc("cpil"), t_trkn = fourcc("trkn"), t_tmpo = fourcc("tmpo"), t_pcst = fourcc("pcst"),
               t_covr = fourcc("covr"), t_data = fourcc("data"), t_name = fourcc("name"),
               t_mean = fourcc("mean");

// The mean of the freeform items iTunes writes; others keep their own (user_data::freeform_means).
const char* const itunes_mean = "com.apple.iTunes";

// The limit in bytes (16 MiB) for the picture alone, without the 8 bytes that precede it in its
// "data" box.
constexpr uint64_t max_cover = 16777216;

// The size comes from the file, so the stream is asked for that many bytes before a string of that
// size is allocated.
std::string read_text(byte_stream& s, uint64_t n) {
    s.check_available(n);
    std::string text(size_t(n), '\0');
    if (n) s.read_exact(&text[0], size_t(n));
    return text;
}

// Walks the item's children; the reader of "parse_ilst_item".
class item_visitor final : public box_visitor {
public:
    // more may be null: further "data" boxes of a number or genre item are then dropped instead of
    // collected.
    item_visitor(uint32_t type, field_set& fields, std::vector<std::vector<uint8_t>>* more)
        : m_type(type), m_fields(fields), m_more(more) {}

    void on_box(atom_stream& child, uint32_t type, uint64_t size) override {
        if (m_stored) {
            // A number or genre has its value: further "data" boxes are kept whole, if at all.
            if (type != t_data || !m_more) return;
            child.check_available(size);
            std::vector<uint8_t> data(static_cast<size_t>(size));
            if (size) child.read_exact(data.data(), data.size());
            m_more->push_back(std::move(data));
            return;
        }
        if (type == t_data) {
            if (size < 8) throw exception_truncation();
            child.skip_exact(8);  // version, type code, locale
            if (m_type == t_gnre || m_type == t_tmpo) {
                // 8 bytes are already skipped and the number takes 2, so the box needs at least
                // 10. A shorter one leaves m_stored false, and finish() then reports the item as
                // not read.
                if (size > 9) {
                    uint16_t v = read_u16(child);
                    if (m_type == t_tmpo) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%.5u BPM", unsigned(v));
                        store_field(m_fields, "tempo", text);
                    } else if (v >= 1 && v <= genre_count) {
                        // The stored number counts from 1 and the name list from 0: number 1 is
                        // the name at index 0.
                        store_field(m_fields, "genre", id3v1_genre_name_mp4(v - 1u));
                    }
                    m_stored = true;
                }
                return;
            }
            if (m_type == t_trkn || m_type == t_disk) {
                // 8 skipped bytes, 2 unused, 2 for the number and 2 for the total make 14. A
                // longer box is fine, its last bytes are just not read. 3 of 12 becomes "track" 3
                // and "totaltracks" 12; a total of 0 means none and makes no field.
                if (size > 13) {
                    read_u16(child);
                    uint16_t number = read_u16(child);
                    uint16_t total = read_u16(child);
                    const bool track = m_type == t_trkn;
                    store_field(m_fields, track ? "track" : "disc", std::to_string(number));
                    if (total) store_field(m_fields, track ? "totaltracks" : "totaldiscs", std::to_string(total));
                    m_stored = true;
                }
                return;
            }
            // The text waits in m_values until finish(), because the field it belongs to is known
            // only once the walk has shown whether the item has a "name" child.
            m_values.push_back(read_text(child, size - 8));
        } else if (type == t_name) {
            if (size < 4) throw exception_truncation();
            child.skip_exact(4);
            m_name = read_text(child, size - 4);
            m_has_name = true;
        } else if (type == t_mean && size >= 4) {
            child.skip_exact(4);
            m_mean = read_text(child, size - 4);
        }
    }

    // Every "data" child is a value of the item, in order. A freeform item's mean other than iTunes's is kept in
    // `means` by the field it was read as (the first item of a name wins).
    bool finish(freeform_mean_map* means) {
        if (m_stored) return true;
        // False tells the caller that nothing was read from the item, so that a reader keeping raw
        // items can hold on to its payload.
        if (m_values.empty()) return false;
        std::string field;
        bool flag = false;
        if (!m_has_name) {
            if (m_type == t_gnre || m_type == t_cgen) field = "genre";
            else if (m_type == t_disk) field = "disc";
            else if (m_type == t_cpil) field = "itunescompilation";
            else if (m_type == t_trkn) field = "track";
            else if (m_type == t_tmpo) field = "tempo";
            else if (m_type == t_pcst) field = "itunespodcast";
            else if (const char* f = ilst_field_of_type(m_type)) field = f;
            else return false;
            // These two hold a number in their first byte, not text. An empty first value has no
            // such byte, and the item counts as not read.
            flag = field == "itunescompilation" || field == "itunespodcast";
            if (flag && m_values[0].empty()) return false;
        } else {
            // Freeform names for fields known under another name are brought to the one used here,
            // before the mean is filed, so that the mean is found again under the field's own
            // name. write_field_items turns a technical "codec" back into "cdec".
            field = m_name;
            if (names_equal(field, "date")) field = "year";
            else if (names_equal(field, "tracknumber")) field = "track";
            else if (names_equal(field, "cdec")) field = "codec";
            if (means && !m_mean.empty() && m_mean != itunes_mean) means->emplace(field, m_mean);
        }
        for (const std::string& value : m_values) {
            // The flag byte is read as signed: 0xFF becomes "-1", and the writer's conversion
            // turns "-1" into 0xFF again.
            if (!flag) store_field(m_fields, field, value);
            else if (!value.empty()) store_field(m_fields, field, std::to_string(int(int8_t(value[0]))));
        }
        return true;
    }

private:
    uint32_t m_type;
    field_set& m_fields;
    std::vector<std::vector<uint8_t>>* m_more;
    bool m_stored = false, m_has_name = false;
    std::vector<std::string> m_values;
    std::string m_name, m_mean;
};

// The first picture is the cover; the "data" boxes of any more are kept as they are. A picture larger than a
// cover may be is never loaded as one: a rewrite keeps its "data" box as it is, other reads pass over it, and
// the other items stay.
class cover_visitor final : public box_visitor {
public:
    cover_visitor(user_data& ud, bool keep_raw) : m_ud(ud), m_keep_raw(keep_raw) {}
    void on_box(atom_stream& child, uint32_t type, uint64_t size) override {
        // Leaving here below 8 bytes also keeps size - 8 in the next line, which is unsigned, from
        // wrapping round to a huge number.
        if (type != t_data || size <= 7) return;
        const bool oversized = size - 8 > max_cover;
        if (oversized && !m_keep_raw) return;
        child.check_available(size);
        // A box kept here is whole, with its 8 leading bytes, while picture->data holds the
        // picture alone. write_cover_item relies on that: it copies the former and builds new
        // leading bytes for the latter.
        if (m_ud.cover || oversized) {
            if (size > 0x7FFFFFFF) throw exception_truncation();
            std::vector<uint8_t> data(static_cast<size_t>(size));
            child.read_exact(data.data(), data.size());
            m_ud.more_covers.push_back(std::move(data));
            return;
        }
        child.skip_exact(8);
        auto picture = std::make_shared<picture_entry>();
        picture->name = "front cover";
        picture->data.resize(size_t(size - 8));
        if (!picture->data.empty()) child.read_exact(picture->data.data(), picture->data.size());
        m_ud.cover = picture;
    }

private:
    user_data& m_ud;
    bool m_keep_raw;
};

// The name of a freeform item as stored (its "name" box's text after the version and flags), "" for none.
std::string freeform_name_of(const std::vector<uint8_t>& payload) {
    size_t at = 0;
    // at never passes the payload's end, since each step is checked against what is left, so the
    // subtraction cannot wrap.
    while (payload.size() - at >= 8) {
        const uint64_t size = uint64_t(payload[at]) << 24 | uint64_t(payload[at + 1]) << 16 |
                              uint64_t(payload[at + 2]) << 8 | payload[at + 3];
        // A size below 8 could not cover its own header, and a size of 0 would keep the loop on
        // the same box for ever.
        if (size < 8 || size > payload.size() - at) break;
        // 8 bytes of header and 4 of version and flags come before the text: a "name" box of size
        // 16 holds 4 characters, from offset 12.
        if (std::memcmp(&payload[at + 4], "name", 4) == 0 && size >= 12) {
            return std::string(reinterpret_cast<const char*>(&payload[at + 12]), size_t(size - 12));
        }
        at += size_t(size);
    }
    return std::string();
}

// Takes each item of the list in one of two ways. With parse_raw_items its payload is copied first
// and then parsed from the copy, so both the bytes and the fields are known; without it the item
// is parsed straight from the stream, and only what the flags ask for is kept.
class ilst_visitor final : public box_visitor {
public:
    ilst_visitor(uint32_t flags, user_data& ud) : m_flags(flags), m_ud(ud) {}
    void on_box(atom_stream& child, uint32_t type, uint64_t size) override {
        if (m_flags & parse_raw_items) {
            // Every item is kept as it is stored, in its place, for a rewrite that changes only some of them.
            child.check_available(size);
            if (size > 0x7FFFFFFF) throw exception_truncation();
            stored_item stored;
            stored.type = type;
            stored.payload.resize(size_t(size));
            if (size) child.read_exact(stored.payload.data(), stored.payload.size());
            // mem reads from stored.payload without the file stream, so the payload must stay in
            // place until parsing is done; it is moved into stored_items only afterwards.
            memory_atom_stream mem(stored.payload.data(), stored.payload.size());
            if (type == t_covr) {
                if (m_flags & parse_pictures) {
                    cover_visitor v(m_ud, true);
                    walk_children(mem, size, v);
                }
                m_ud.stored_items.push_back(std::move(stored));
                return;
            }
            std::vector<std::vector<uint8_t>> more;
            // The fields go into the item's own set first: edit_ilst_items has to know which
            // fields each item carries to decide whether it can be copied.
            if (!parse_ilst_item(mem, size, type, stored.fields, &more, &m_ud.freeform_means)) {
                // The payload is copied, not moved, because the same item also goes into
                // stored_items below.
                m_ud.raw_items.push_back({type, stored.payload});
            } else if (!more.empty()) {
                m_ud.more_values[type] = std::move(more);
            }
            // The item's values join the common set by the store rule, one at a time, so two items
            // for "artist" holding A and B give one entry {A, B}, just as a direct read would.
            for (const auto& f : stored.fields) {
                for (const std::string& v : f.second.values) store_field(m_ud.ilst_fields, f.first, v);
            }
            if (type == fourcc("----")) stored.freeform_name = freeform_name_of(stored.payload);
            m_ud.stored_items.push_back(std::move(stored));
            return;
        }
        if (type == t_covr) {
            if (m_flags & parse_pictures) {
                cover_visitor v(m_ud, false);
                walk_children(child, size, v);
            }
            return;
        }
        if (m_flags & parse_metadata) {
            parse_ilst_item(child, size, type, m_ud.ilst_fields);
        }
    }

private:
    uint32_t m_flags;
    user_data& m_ud;
};

void put16(box_buffer& out, uint32_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    out.append(b, 2);
}

// One "data" box of text per value.
void text_values(box_buffer& item, const std::vector<std::string>& values) {
    // The two words before the text, type code 1 and a zero, are the 8 bytes that item_visitor
    // skips on reading.
    for (const std::string& text : values) {
        box_buffer data;
        write_u32_be(data, 1);
        write_u32_be(data, 0);
        data.append(text.data(), text.size());
        write_box(item, t_data, data.data(), data.size());
    }
}

void text_item(box_buffer& out, uint32_t type, const std::vector<std::string>& values) {
    box_buffer item;
    text_values(item, values);
    write_box(out, type, item.data(), item.size());
}

// "mean" and "name" each start with 4 zero bytes of version and flags, which the readers skip
// before taking the text. All values share one item, as one "data" box each.
void freeform_item(box_buffer& out, const std::string& mean, const std::string& name,
                   const std::vector<std::string>& values) {
    box_buffer item, part;
    write_u32_be(part, 0);
    part.append(mean.data(), mean.size());
    write_box(item, fourcc("mean"), part.data(), part.size());
    box_buffer n;
    write_u32_be(n, 0);
    n.append(name.data(), name.size());
    write_box(item, t_name, n.data(), n.size());
    text_values(item, values);
    write_box(out, fourcc("----"), item.data(), item.size());
}

// A typed item: "data" with the type code and the value bytes, then the item's further "data" boxes as read.
void typed_item(box_buffer& out, uint32_t type, uint32_t code, const box_buffer& value, const user_data& ud) {
    box_buffer data;
    write_u32_be(data, code);
    write_u32_be(data, 0);
    data.append(value.data(), value.size());
    box_buffer item;
    write_box(item, t_data, data.data(), data.size());
    // Further boxes are looked up by item type, so a rewritten number or genre item keeps those
    // that were read with it. They already contain their 8 leading bytes.
    auto more = ud.more_values.find(type);
    if (more != ud.more_values.end()) {
        for (const std::vector<uint8_t>& d : more->second) write_box(item, t_data, d.data(), d.size());
    }
    write_box(out, type, item.data(), item.size());
}

// The "data" box of a picture: type code 14 for PNG, 13 for JPEG, 0 for anything else.
void cover_data(box_buffer& item, const picture_entry& picture) {
    const std::vector<uint8_t>& d = picture.data;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint32_t code = 0;
    // The length is tested first in both cases, so a very short picture is not read past its end
    // and gets code 0.
    if (d.size() >= 8 && std::memcmp(d.data(), png, 8) == 0) code = 14;
    else if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) code = 13;
    box_buffer data;
    write_u32_be(data, code);
    write_u32_be(data, 0);
    if (!d.empty()) data.append(d.data(), d.size());
    write_box(item, t_data, data.data(), data.size());
}

// Empty, or digits of a value that fits the 16 bits of "trkn" and "disk" (a larger one would be written as
// another number: it stays a freeform item instead).
bool fits_number_item(const std::string& s) {
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
        // Testing after each digit keeps v small: it is at most 65535 before the next step, so no
        // length of text can overflow it. "65535" passes and "65536" does not; "3/12" fails at the
        // slash.
        if (v > 0xFFFF) return false;
    }
    return true;
}

// The BPM as "tmpo" holds it: digits of a value that fits its 16 bits, alone or with " BPM" after them as
// reading shows it ("00120 BPM"); another text stays a freeform item.
bool fits_tempo_item(const std::string& s) {
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    // At least one digit is required here, since fits_number_item alone would accept an empty
    // text. "120" and "120 BPM" pass, "120.5" and "120 bpm" do not.
    if (digits == 0 || !fits_number_item(s.substr(0, digits))) return false;
    return digits == s.size() || s.compare(digits, std::string::npos, " BPM") == 0;
}

// Decimal conversion of the leading digits, kept to 16 bits.
uint32_t leading_number(const std::string& s) {
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        // The mask keeps 28 bits, so the next multiplication by 10 still fits 32 bits, and the low
        // 16 bits that are returned stay exact. "00120 BPM" gives 120; a text without leading
        // digits, or an empty one, gives 0.
        v = (v * 10 + uint32_t(c - '0')) & 0xFFFFFFF;
    }
    return v & 0xFFFF;
}

}  // namespace

const char* genre_name(uint32_t index) { return id3v1_genre_name_mp4(index); }

// Null means that the type has no row; finish() then leaves an item without a name unread.
const char* ilst_field_of_type(uint32_t type) {
    for (const name_row& r : g_names) {
        if (type_of(r.type) == type) return r.field;
    }
    return nullptr;
}

// 0 stands for no row, and write_field_items takes it as the sign to write a freeform item. Case
// does not matter: "Title" finds "\xA9nam".
uint32_t ilst_type_of_field(const std::string& name) {
    for (const name_row& r : g_names) {
        if (names_equal(name, r.field)) return type_of(r.type);
    }
    return 0;
}

// False means that no value was found. The fields go straight into the given set, which may
// already hold entries from other items; more and means may be left null by a caller that does not
// rewrite.
bool parse_ilst_item(byte_stream& s, uint64_t size, uint32_t type, field_set& fields,
                     std::vector<std::vector<uint8_t>>* more, freeform_mean_map* means) {
    item_visitor v(type, fields, more);
    walk_children(s, size, v);
    return v.finish(means);
}

// "meta" in "udta": u32 version/flags, then boxes; a header that fails ends the walk.
void read_meta(byte_stream& s, uint64_t size, uint32_t flags, user_data& ud) {
    if (!(flags & 0x0A) || ud.meta_read) return;
    // Set before anything is parsed, so only the first block is read: a second one is passed over
    // even if the first failed.
    ud.meta_read = true;
    ud.has_ilst = true;
    try {
        if (size < 4) throw exception_truncation();
        s.skip_exact(4);
        uint64_t left = size - 4;
        while (left >= 8) {
            box_header h;
            if (!read_box_header(s, h, false) || h.header_size > left) break;
            // A box that claims more than its parent has left is cut to the rest, which also keeps
            // the subtraction at the end of the loop from wrapping. With 100 bytes left, a header
            // of 8 and a claimed payload of 200, the payload becomes 92 and left ends at 0.
            if (h.payload_size > left - h.header_size) h.payload_size = left - h.header_size;
            s.check_available(h.payload_size);
            atom_stream child(s, h.payload_size);
            if (h.type == fourcc("ilst")) {
                ilst_visitor v(flags, ud);
                walk_children(child, h.payload_size, v);
            }
            child.finish();
            left -= h.header_size + h.payload_size;
        }
        // The state as read is the baseline for edit_ilst_items, which compares later changes with
        // it. It must be taken after the whole walk: a field added to ilst_fields afterwards
        // counts as changed. items_stored is what sends write_ilst_items down that path.
        if (flags & parse_raw_items) {
            ud.items_stored = true;
            ud.stored_fields = ud.ilst_fields;
            ud.stored_cover = ud.cover;
        }
    } catch (const exception&) {
        // A rewrite would drop every item of a block it cannot read whole, the gapless information (which
        // sets how long the audio plays) among them: reading for a rewrite refuses the file instead.
        if (flags & parse_raw_items) throw;
        // What was gathered before the failure is dropped, so that no half-read tags show.
        // stored_items needs no clearing, as it is filled only with parse_raw_items, and that case
        // has just been thrown on.
        ud.has_ilst = false;
        ud.ilst_fields.clear();
        ud.raw_items.clear();
        ud.cover.reset();
        ud.more_covers.clear();
        ud.more_values.clear();
        ud.freeform_means.clear();
    }
}

// Works in two steps: single values that suit a typed item move from rest to taken and are written
// first, in a fixed order; whatever remains in rest goes out as a text item or a freeform item.
void write_field_items(const field_set& fields, const user_data& ud, box_buffer& out) {
    field_set rest = fields;
    std::map<std::string, std::string> taken;
    for (const char* name : {"track", "tracknumber", "totaltracks", "disc", "discnumber", "totaldiscs", "genre",
                             "tempo", "itunescompilation", "itunespodcast"}) {
        auto it = rest.find(name);
        // A typed item has room for one value, so a field with several stays in rest: two genres
        // become one freeform "genre" item with two "data" boxes.
        if (it == rest.end() || it->second.values.size() != 1) continue;
        const std::string& v = it->second.values[0];
        const bool number = std::strcmp(name, "genre") != 0 && std::strcmp(name, "tempo") != 0 &&
                            std::strncmp(name, "itunes", 6) != 0;
        // A track such as "A1" stays in rest and is written as a freeform item with its text
        // intact.
        if (number && !fits_number_item(v)) continue;
        if (std::strcmp(name, "tempo") == 0 && !fits_tempo_item(v)) continue;
        // The key is the lowercase name from the loop, not the field's own spelling. taken
        // compares exactly, so the lookups below would miss a field spelt "TRACK" otherwise.
        taken[name] = v;
        rest.erase(it);
    }
    // Indexing taken creates an empty string for a name that is absent, so absent and empty are
    // treated alike from here on. "tracknumber" and "discnumber" count only when the first name
    // gave nothing.
    std::string track = taken["track"], disc = taken["disc"];
    if (track.empty()) track = taken["tracknumber"];
    if (disc.empty()) disc = taken["discnumber"];
    // Four 16-bit numbers: track 3 of 12 is 00 00 00 03 00 0C 00 00. A missing total is written as
    // 0, which reading takes as none.
    if (!track.empty()) {
        box_buffer v;
        put16(v, 0);
        put16(v, leading_number(track));
        put16(v, leading_number(taken["totaltracks"]));
        put16(v, 0);
        typed_item(out, t_trkn, 0, v, ud);
    }
    // Like the track but without the last number: these 6 bytes and the 8 before them make 14,
    // just enough for the reader's test of more than 13.
    if (!disc.empty()) {
        box_buffer v;
        put16(v, 0);
        put16(v, leading_number(disc));
        put16(v, leading_number(taken["totaldiscs"]));
        typed_item(out, t_disk, 0, v, ud);
    }
    if (!taken["tempo"].empty()) {
        box_buffer v;
        put16(v, leading_number(taken["tempo"]));
        typed_item(out, t_tmpo, 21, v, ud);
    }
    for (const char* name : {"itunescompilation", "itunespodcast"}) {
        const std::string& text = taken[name];
        if (text.empty()) continue;
        box_buffer v;
        uint8_t b = uint8_t(std::atoi(text.c_str()));
        v.append(&b, 1);
        // Both names begin with "itunes", so the character at index 6 tells them apart: c for the
        // compilation flag, p for the podcast flag.
        typed_item(out, name[6] == 'c' ? t_cpil : t_pcst, 21, v, ud);
    }
    const std::string& genre = taken["genre"];
    if (!genre.empty()) {
        // found holds the index plus 1, which is both the number "gnre" stores and a way to keep 0
        // for no match: the name at index 0 is written as 1.
        uint32_t found = 0;
        for (uint32_t i = 0; i < written_genres && !found; ++i) {
            if (names_equal(genre, id3v1_genre_name_mp4(i))) found = i + 1;
        }
        if (found) {
            box_buffer v;
            put16(v, found);
            typed_item(out, t_gnre, 0, v, ud);
        } else {
            text_item(out, t_cgen, {genre});
        }
    }
    for (const auto& entry : rest) {
        if (entry.second.values.empty()) continue;
        if (uint32_t type = ilst_type_of_field(entry.first)) {
            text_item(out, type, entry.second.values);
        } else {
            // Only a technical "codec" gets its stored name back; a metadata field of that name
            // keeps its own.
            const bool cdec = !entry.second.is_meta && names_equal(entry.first, "codec");
            // A field read from a freeform item with another mean is written with that mean again;
            // new fields get the iTunes one.
            const auto mean = ud.freeform_means.find(entry.first);
            freeform_item(out, mean == ud.freeform_means.end() ? itunes_mean : mean->second,
                          cdec ? "cdec" : entry.first, entry.second.values);
        }
    }
}

// Unlike write_field_items, this never looks for an item type: each name goes out exactly as the
// key spells it. edit_ilst_items uses it for fields that were stored as freeform items.
void write_freeform_items(const field_set& fields, const user_data& ud, box_buffer& out) {
    for (const auto& entry : fields) {
        if (entry.second.values.empty()) continue;
        const auto mean = ud.freeform_means.find(entry.first);
        freeform_item(out, mean == ud.freeform_means.end() ? itunes_mean : mean->second, entry.first,
                      entry.second.values);
    }
}

// All pictures share one "covr" item, the cover first and the others after it in the order read.
// With no picture at all nothing is written, so removing the last one removes the item.
void write_cover_item(const user_data& ud, box_buffer& out) {
    if (ud.cover || !ud.more_covers.empty()) {
        box_buffer item;
        if (ud.cover) cover_data(item, *ud.cover);
        for (const std::vector<uint8_t>& d : ud.more_covers) write_box(item, t_data, d.data(), d.size());
        write_box(out, t_covr, item.data(), item.size());
    }
}

void write_ilst_items(const user_data& ud, box_buffer& out) {
    // The edit path walks stored_items, which already include the items that could not be read.
    // Writing raw_items as well would put those in the list twice, hence the return.
    if (ud.items_stored) {
        edit_ilst_items(ud, out);
        return;
    }
    // Without stored items the list is built anew in a fixed order: fields, cover, then the unread
    // items as they were.
    write_field_items(ud.ilst_fields, ud, out);
    write_cover_item(ud, out);
    for (const raw_item& item : ud.raw_items) write_box(out, item.type, item.payload.data(), item.payload.size());
}

// Writes only the payload; the caller adds the box around it. The leading zero word is the version
// and flags that read_meta skips.
void write_meta_box(const user_data& ud, box_buffer& out) {
    write_u32_be(out, 0);
    static const uint8_t hdlr[25] = {0, 0, 0, 0, 0, 0, 0, 0, 'm', 'd', 'i', 'r', 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    write_box(out, fourcc("hdlr"), hdlr, sizeof hdlr);
    // The list is built in a buffer of its own because its header, written first, needs the
    // finished size.
    box_buffer ilst;
    write_ilst_items(ud, ilst);
    write_box(out, fourcc("ilst"), ilst.data(), ilst.size());
}

}  // namespace atomkit
