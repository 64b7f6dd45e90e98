/*
 * Turns APE tag bytes into a list of items and back, and moves values between that list and a
 * track_info. Parsing appends items, and reading then maps each text item to fields or ReplayGain
 * values. Writing either rebuilds the editable text items from the info or rewrites only those
 * that carry a changed field. Both ways refuse bad field names first, then hold the items that
 * stay, clear the list, link them again in order and append new ones. The edit finds out what an
 * item carries through fields_of, which therefore has to agree with how ape_items_to_info reads
 * items.
 */
#include "metadata/tags/ape_tag.h"

#include <cstring>

#include "foundation/kpl/case_mapping.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/utf8.h"
#include "metadata/field_value_map.h"
#include "metadata/tag_edit.h"
#include "metadata/replaygain.h"
#include "metadata/tags/tag_exceptions.h"

namespace {

// Built from single bytes, so the result depends on neither the host's byte order nor the
// alignment of `p`: D0 07 00 00 gives 0x7D0, which is 2000. Four bytes must be readable at `p`.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(kpl::array<uint8_t>& out, uint32_t v) {
    out.append(static_cast<uint8_t>(v));
    out.append(static_cast<uint8_t>(v >> 8));
    out.append(static_cast<uint8_t>(v >> 16));
    out.append(static_cast<uint8_t>(v >> 24));
}

void put_bytes(kpl::array<uint8_t>& out, const void* data, uint32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The old count is taken before the resize, as it is where the new bytes go. `data` must lie
    // outside `out`, because growing may move the storage; it may be null when n is 0.
    uint32_t at = out.count();
    out.resize_pow2(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
}

// Writes 8 bytes and six integers, 32 in all, which is ape_block_size. The version is fixed, so a
// list read from an APEv1 tag is written back as APEv2.
void put_block(kpl::array<uint8_t>& out, uint32_t tag_size, uint32_t count, uint32_t flags) {
    put_bytes(out, "APETAGEX", 8);
    put_le32(out, ape_version_2);
    put_le32(out, tag_size);
    put_le32(out, count);
    put_le32(out, flags);
    put_le32(out, 0);
    put_le32(out, 0);
}

void serialize_items(const ape_item_list& items, kpl::array<uint8_t>& out) {
    for (ape_item* item = items.first_node(); item; item = item->next) {
        put_le32(out, item->value.count());
        // The shift binds tighter than the "or": a read-only link (type 2) gives 2 << 1 | 1 = 5.
        // ape_parse_items takes the two parts out again the same way.
        put_le32(out, (item->read_only ? 1u : 0u) | item->type << 1);
        // The extra byte is the key's terminating zero, by which ape_parse_items finds where the
        // value starts.
        put_bytes(out, item->key.c_str(), item->key.length() + 1);
        put_bytes(out, item->value.data(), item->value.count());
    }
}

bool key_is(const ape_item& item, const char* key) { return kpl::stricmp_ascii(item.key.c_str(), key) == 0; }

// The order matters: ape_items_from_info and replaygain_text pick these by index, album before
// track and gain before peak.
const char* const replaygain_keys[4] = {"replaygain_album_gain", "replaygain_album_peak", "replaygain_track_gain",
                                        "replaygain_track_peak"};

bool is_replaygain_key(const ape_item& item) {
    for (const char* key : replaygain_keys) {
        if (key_is(item, key)) return true;
    }
    return false;
}

// A "Track" or "Disc" value: the number before the first "/", the total after it.
void add_number_and_total(field_value_map& map, const ape_item& item, const char* number_field, const char* total_field) {
    const char* v = reinterpret_cast<const char*>(item.value.data());
    uint32_t n = item.value.count();
    uint32_t slash = 0;
    while (slash < n && v[slash] != '/') ++slash;
    // Without a slash the whole value is the number. An empty value may have a null data pointer,
    // hence the "" in its place.
    if (slash == n) {
        map.add(number_field, v ? v : "", n);
        return;
    }
    // For "3/10" slash is 1 and after is 2, giving "3" and the two characters "10". "/10" gives
    // just a total and "3/" just a number, so no empty field is added for the missing side.
    if (slash > 0) map.add(number_field, v, slash);
    uint32_t after = slash + 1;
    if (after < n && v[after] != 0) map.add(total_field, v + after, n - after);
}

// The key of a field: "Year" for "date"; otherwise the first character in upper case and the others in
// lower case.
kpl::utf8_string_tight key_for_field(const char* name) {
    kpl::utf8_string_tight key;
    if (kpl::stricmp_ascii(name, "date") == 0) {
        key = "Year";
        return key;
    }
    bool first = true;
    const char* p = name;
    while (*p) {
        uint32_t c;
        size_t n = kpl::utf8_decode_char(p, &c);
        if (n == 0) {
            key.append_cstr(p);  // an invalid sequence is kept as it is
            break;
        }
        // The case depends on the position in the whole name, not in each word: "ALBUM ARTIST"
        // becomes "Album artist".
        kpl::string_append_codepoint(key, first ? kpl::codepoint_to_upper(c) : kpl::codepoint_to_lower(c));
        first = false;
        p += n;
    }
    return key;
}

// Type 0 and not read-only, so is_editable_text holds for the new item and a later write may
// replace it.
void append_text_item(ape_item_list& items, const char* key, const kpl::array<uint8_t>& value) {
    ape_list_append(items, key, 0, 0, value.data(), value.count());
}

// The first value of a field, or null.
const char* first_value(const track_info& info, const char* name) { return info.meta_get_first(name); }

void append_number_item(const track_info& info, ape_item_list& items, const char* key, const char* number_field,
                        const char* total_field) {
    const char* number = first_value(info, number_field);
    if (!number) return;
    kpl::array<uint8_t> value;
    put_bytes(value, number, static_cast<uint32_t>(std::strlen(number)));
    if (const char* total = first_value(info, total_field)) {
        put_bytes(value, "/", 1);
        put_bytes(value, total, static_cast<uint32_t>(std::strlen(total)));
    }
    append_text_item(items, key, value);
}

// These four fields go into the combined "Track" and "Disc" items, so the loops that write one
// item per field pass them over.
bool is_number_field(const char* name) {
    return kpl::stricmp_ascii(name, "tracknumber") == 0 || kpl::stricmp_ascii(name, "totaltracks") == 0 ||
           kpl::stricmp_ascii(name, "discnumber") == 0 || kpl::stricmp_ascii(name, "totaldiscs") == 0;
}

}  // namespace

ape_item* ape_list_append(ape_item_list& items, const char* key, uint32_t type, uint8_t read_only, const void* value,
                          uint32_t size) {
    // The rc_ptr owns the item until the list has taken it, so nothing leaks if a step in between
    // throws. The returned pointer is borrowed and stays good only while the list or another
    // holder keeps the item.
    kpl::rc_ptr<ape_item> item(new ape_item);
    item->key = key;
    item->type = type;
    item->read_only = read_only;
    item->value.resize_exact(size);
    if (size) std::memcpy(item->value.data(), value, size);
    items.push_back(item.get());
    return item.get();
}

void ape_parse_items(const uint8_t* data, uint32_t size, uint32_t count, uint32_t version, ape_item_list& items) {
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never exceeds size here, so the subtraction cannot wrap. The 8 bytes are the value
        // size and the flags.
        if (size - pos < 8) break;
        uint32_t value_size = le32(data + pos);
        // APEv1 items have no flags, so each of them becomes a writable text item whatever these
        // four bytes hold.
        uint32_t flags = version == ape_version_1 ? 0 : le32(data + pos + 4);
        pos += 8;
        const uint8_t* key = data + pos;
        uint32_t left = size - pos;
        const void* zero = std::memchr(key, 0, left);
        if (!zero || value_size > ape_max_value_size) break;
        uint32_t key_length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - key);
        // The zero was found within `left` bytes, so the key and its terminator fit and the
        // subtraction cannot wrap. Comparing the value size with what remains, rather than adding
        // it to pos, keeps a huge size from overflowing.
        if (key_length + 1 > left || value_size > left - key_length - 1) break;
        ape_list_append(items, reinterpret_cast<const char*>(key), (flags >> 1) & 3, flags & 1, key + key_length + 1,
                        value_size);
        // An item "Title" with the value "Old" takes 8 + 6 + 3 = 17 bytes, so pos moves from 0 to
        // 17.
        pos += key_length + 1 + value_size;
        // The data may end before `count` items have been read; that ends the parse without an
        // error.
        if (pos >= size) break;
    }
}

void ape_serialize(const ape_item_list& items, bool with_footer, kpl::array<uint8_t>& out) {
    // The items are laid out in a buffer of their own first, because the header in front of them
    // needs their total size.
    kpl::array<uint8_t> body;
    serialize_items(items, body);
    // With 17 bytes of items and a footer the tag size is 17 + 32 = 49. The header is left out,
    // which is why ape_read_footer_if_any steps back another 32 bytes when the flags announce one.
    uint32_t tag_size = body.count() + (with_footer ? ape_block_size : 0);
    out.resize_exact(0);
    // Bits 31 and 29: the tag has a header, and this block is it. The footer below sets bit 31
    // alone.
    put_block(out, tag_size, items.count(), 0xA0000000u);
    put_bytes(out, body.data(), body.count());
    if (with_footer) put_block(out, tag_size, items.count(), 0x80000000u);
}

void ape_body_serialize(const ape_item_list& items, kpl::array<uint8_t>& out) {
    kpl::array<uint8_t> tag;
    ape_serialize(items, false, tag);
    if (tag.count() <= 8) throw ketrel_io::exception_io_data();
    // Just "APETAGEX" is dropped. An empty list therefore still gives 32 - 8 = 24 bytes, the
    // shortest body ape_body_parse takes.
    out.resize_exact(tag.count() - 8);
    std::memcpy(out.data(), tag.data() + 8, out.count());
}

void ape_body_parse(const uint8_t* data, uint32_t length, ape_item_list& items) {
    // Cleared before the checks, so a body that is refused leaves an empty list and not the old
    // items.
    items.clear();
    if (length < 24) throw ketrel_io::exception_io_data();
    uint32_t version = le32(data);
    uint32_t size = le32(data + 4);
    // The offsets are those of a header block less its first 8 bytes: version at 0, size at 4,
    // count at 8, items from 24. The length test above keeps length - 24 from wrapping.
    if ((version != ape_version_1 && version != ape_version_2) || size > length - 24) throw ketrel_io::exception_io_data();
    ape_parse_items(data + 24, length - 24, le32(data + 8), version, items);
}

void ape_items_to_info(const ape_item_list& items, uint32_t version, track_info& info) {
    info.replaygain_reset();
    field_value_map map;
    for (ape_item* item = items.first_node(); item; item = item->next) {
        if (item->type != 0) continue;
        const char* value = reinterpret_cast<const char*>(item->value.data());
        uint32_t size = item->value.count();
        if (!value) value = "";
        // Tested before the names below, so a read-only "Track" item becomes a technical field and
        // is never split into number and total.
        if (item->read_only || is_replaygain_key(*item)) {
            info.set_info_or_replaygain(item->key.c_str(), value, size);
        } else if (key_is(*item, "Track")) {
            add_number_and_total(map, *item, "tracknumber", "totaltracks");
        } else if (key_is(*item, "tracknumber") || key_is(*item, "totaltracks") || key_is(*item, "discnumber") ||
                   key_is(*item, "totaldiscs")) {
            map.add(item->key.c_str(), value, size);
        } else if (key_is(*item, "Disc")) {
            add_number_and_total(map, *item, "discnumber", "totaldiscs");
        } else {
            const char* name = key_is(*item, "Year") ? "date" : item->key.c_str();
            if (!track_info::is_valid_field_name(name) || size == 0) continue;
            uint32_t start = 0;
            // The loop runs one step past the last byte, since the last value has no zero byte
            // after it. "A", zero, "B" has size 3: "A" is added at i = 1, start becomes 2, and "B"
            // is added at i = 3.
            for (uint32_t i = 0; i <= size; ++i) {
                if (i == size || value[i] == 0) {
                    map.add(name, value + start, i - start);
                    start = i + 1;
                }
            }
        }
    }
    map.store_into_info(info);
    info.info_set("tagtype", track_info::npos, version == ape_version_1 ? "apev1" : "apev2", track_info::npos);
}

namespace {

// 2 to 255 printable ASCII characters without '%', '<', '=' and '>' (what reading keeps), and none of the
// reserved keys "ID3", "TAG", "OggS" and "MP+".
bool is_ape_key(const char* name) {
    static const char* const reserved[] = {"ID3", "TAG", "OggS", "MP+"};
    bool valid = track_info::is_valid_field_name(name);
    const size_t length = std::strlen(name);
    valid = valid && length >= 2 && length <= 255;
    // The comparison ignores case and covers the whole name, so "tag" is refused as "TAG" is,
    // while "Tagger" passes.
    for (const char* r : reserved) valid = valid && kpl::stricmp_ascii(name, r) != 0;
    return valid;
}

// The editable item that field i of the info was read from, unchanged: its key is the field's name and its
// value the field's values separated by zero bytes. Null when there is none.
const ape_item* unchanged_item(ape_item_list& items, const track_info& info, uint32_t i) {
    kpl::array<uint8_t> value;
    for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
        // The separator goes before each value but the first, so "A" and "B" join to 3 bytes with
        // none at the end, the form in which a text item stores them.
        if (j) put_bytes(value, "", 1);
        const char* v = info.meta_value(i, j);
        put_bytes(value, v, static_cast<uint32_t>(std::strlen(v)));
    }
    for (const ape_item* item = items.first_node(); item; item = item->next) {
        if (!item->is_editable_text() || kpl::stricmp_ascii(item->key.c_str(), info.meta_name(i)) != 0) continue;
        // The sizes are compared first, so memcmp never reads past the shorter value, and two
        // empty values match without calling it.
        if (item->value.count() == value.count() &&
            (value.count() == 0 || std::memcmp(item->value.data(), value.data(), value.count()) == 0)) {
            return item;
        }
    }
    return nullptr;
}

}  // namespace

void ape_items_from_info(const track_info& info, ape_item_list& items) {
    // A field whose name can be no new key ("X", "Tag") that a file's item gave stays in that item as it was;
    // changed, it refuses the write, naming it, before the list changes.
    kpl::array<const ape_item*> unchanged;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        // A field without values needs no item, and a name that can be a key is written anew
        // further down. What is left must match a stored item exactly.
        if (info.meta_value_count(i) == 0 || is_ape_key(info.meta_name(i))) continue;
        const ape_item* item = unchanged_item(items, info, i);
        if (!item) throw exception_tag_field_name(info.meta_name(i), "an APE tag");
        unchanged.append(item);
    }
    // An item is in one list at a time: hold the ones that stay, empty the list, link them again.
    kpl::array<kpl::rc_ptr<ape_item>> kept;
    for (ape_item* item = items.first_node(); item; item = item->next) {
        bool stays = !item->is_editable_text();
        // Items are compared by address, so of two items with the same key only the one that
        // matched stays.
        for (const ape_item* same : unchanged) stays = stays || same == item;
        if (stays) kept.append(kpl::rc_ptr<ape_item>(item));
    }
    items.clear();
    for (const kpl::rc_ptr<ape_item>& item : kept) items.push_back(item.get());

    append_number_item(info, items, "Track", "tracknumber", "totaltracks");
    append_number_item(info, items, "Disc", "discnumber", "totaldiscs");

    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const char* name = info.meta_name(i);
        uint32_t n = info.meta_value_count(i);
        // Names that can be no key are passed over because their items were kept above; writing
        // them here would store them twice.
        if (n == 0 || is_number_field(name) || !is_ape_key(name)) continue;
        kpl::array<uint8_t> value;
        for (uint32_t j = 0; j < n; ++j) {
            if (j) put_bytes(value, "", 1);
            const char* v = info.meta_value(i, j);
            put_bytes(value, v, static_cast<uint32_t>(std::strlen(v)));
        }
        // The temporary key string lives until the end of this statement, long enough for the item
        // to be made from its characters.
        append_text_item(items, key_for_field(name).c_str(), value);
    }

    replaygain_values rg = info.get_replaygain();
    // One buffer serves both kinds of text, so it has the larger of the two sizes.
    char text[replaygain_gain_text_size > replaygain_peak_text_size ? replaygain_gain_text_size : replaygain_peak_text_size];
    struct rg_item {
        const char* key;
        bool is_gain;
        float value;
    } values[4] = {{replaygain_keys[0], true, rg.album_gain},
                   {replaygain_keys[1], false, rg.album_peak},
                   {replaygain_keys[2], true, rg.track_gain},
                   {replaygain_keys[3], false, rg.track_peak}};
    for (const rg_item& r : values) {
        bool ok = r.is_gain ? replaygain_gain_to_text(text, r.value) : replaygain_peak_to_text(text, r.value);
        // A value that gives no text gets no item.
        if (!ok) continue;
        ape_list_append(items, r.key, 0, 0, text, static_cast<uint32_t>(std::strlen(text)));
    }
}

namespace {

// The fields an editable text item carries, as reading makes them: "Track" the track number and total,
// "Year" the date, a ReplayGain key its value, any other key the field of its name. None for an item reading
// passes over (an empty value, a key that is no field name).
struct item_fields {
    const char* number = nullptr;  // "Track" and "Disc": the number field, with the total below
    const char* total = nullptr;
    const char* field = nullptr;
    bool replaygain = false;
};

// The tests follow the order in ape_items_to_info, with ReplayGain keys before the rest. `field`
// may point into the item's own key, so the result must not outlive the item.
item_fields fields_of(const ape_item& item) {
    item_fields f;
    if (is_replaygain_key(item)) {
        f.field = item.key.c_str();
        f.replaygain = true;
    } else if (key_is(item, "Track")) {
        f.number = "tracknumber";
        f.total = "totaltracks";
    } else if (key_is(item, "Disc")) {
        f.number = "discnumber";
        f.total = "totaldiscs";
    } else if (key_is(item, "Year")) {
        // Reading makes no date from an empty "Year" item, so it carries no field and the edit
        // leaves it as stored.
        if (item.value.count()) f.field = "date";
    } else if (item.value.count() && track_info::is_valid_field_name(item.key.c_str())) {
        f.field = item.key.c_str();
    }
    return f;
}

bool replaygain_text(const track_info& info, const char* key, kpl::array<uint8_t>& out) {
    const replaygain_values rg = info.get_replaygain();
    char text[replaygain_gain_text_size > replaygain_peak_text_size ? replaygain_gain_text_size : replaygain_peak_text_size];
    bool ok = false;
    // The four keys differ, so at most one test matches. With any other key ok stays false and
    // `out` ends up empty.
    if (kpl::stricmp_ascii(key, replaygain_keys[0]) == 0) ok = replaygain_gain_to_text(text, rg.album_gain);
    if (kpl::stricmp_ascii(key, replaygain_keys[1]) == 0) ok = replaygain_peak_to_text(text, rg.album_peak);
    if (kpl::stricmp_ascii(key, replaygain_keys[2]) == 0) ok = replaygain_gain_to_text(text, rg.track_gain);
    if (kpl::stricmp_ascii(key, replaygain_keys[3]) == 0) ok = replaygain_peak_to_text(text, rg.track_peak);
    // Emptied even on failure, because ape_items_edit passes the same buffer for several keys.
    out.resize_exact(0);
    if (ok) put_bytes(out, text, static_cast<uint32_t>(std::strlen(text)));
    return ok;
}

// The field's values separated by zero bytes; false for none.
bool joined_values(const track_info& info, const char* name, kpl::array<uint8_t>& out) {
    out.resize_exact(0);
    const int32_t field = info.meta_find(name);
    if (field < 0) return false;
    const uint32_t n = info.meta_value_count(static_cast<uint32_t>(field));
    for (uint32_t j = 0; j < n; ++j) {
        if (j) put_bytes(out, "", 1);
        const char* v = info.meta_value(static_cast<uint32_t>(field), j);
        put_bytes(out, v, static_cast<uint32_t>(std::strlen(v)));
    }
    return n > 0;
}

// Joins "4" and "5" to "4/5". An empty or missing total adds no slash, and a total without a
// number gives "/5", which add_number_and_total reads back as a total alone. False when there is
// neither.
bool number_value(const track_info& info, const char* number_field, const char* total_field, kpl::array<uint8_t>& out,
                  bool with_total = true) {
    out.resize_exact(0);
    const char* number = first_value(info, number_field);
    const char* total = with_total ? first_value(info, total_field) : nullptr;
    if (number) put_bytes(out, number, static_cast<uint32_t>(std::strlen(number)));
    if (total && *total) {
        put_bytes(out, "/", 1);
        put_bytes(out, total, static_cast<uint32_t>(std::strlen(total)));
    }
    return out.count() > 0;
}

bool contains_nocase(const kpl::array<kpl::utf8_string_tight>& names, const char* name) {
    for (const kpl::utf8_string_tight& n : names) {
        if (kpl::stricmp_ascii(n.c_str(), name) == 0) return true;
    }
    return false;
}

}  // namespace

bool ape_items_edit(const track_info& wanted, ape_item_list& items) {
    track_info_store stored;
    // The stored items are read the way a file's are, so the comparison sees what a caller saw.
    // The version only decides the "tagtype" text.
    ape_items_to_info(items, ape_version_2, stored);
    return ape_items_edit(track_info_changes(stored, wanted), wanted, items);
}

bool ape_items_edit(const track_info_changes& changes, const track_info& wanted, ape_item_list& items) {
    // A changed field that can be no key refuses the write before the list changes.
    for (uint32_t i = 0; i < changes.count(); ++i) {
        // A change with no values is a removal. It passes under any name, so a field that could
        // not be written anew can still be taken out.
        if (!changes.values(i).empty() && !is_ape_key(changes.name(i))) {
            throw exception_tag_field_name(changes.name(i), "an APE tag");
        }
    }
    if (changes.empty()) return false;

    // The items in order: each editable text item that carries a changed field takes the new values in its own
    // form (a repeat of a key it already had gives way); every other item stays as stored.
    kpl::array<kpl::rc_ptr<ape_item>> kept;
    // keys_done holds the keys already rewritten, so that repeats can be dropped. fields_done
    // holds the fields some item has dealt with, so that the loops at the end do not add them a
    // second time.
    kpl::array<kpl::utf8_string_tight> keys_done, fields_done;
    bool changed = false;
    for (ape_item* item = items.first_node(); item; item = item->next) {
        // A read-only or non-text item gets empty item_fields, which makes `touched` false, so it
        // is kept as stored.
        const item_fields f = item->is_editable_text() ? fields_of(*item) : item_fields();
        // A "Track" or "Disc" item holds two fields in one value, so a change to either of them
        // rewrites it.
        const bool touched = f.number ? changes.meta_changed(f.number) || changes.meta_changed(f.total)
                             : !f.field      ? false
                             : f.replaygain  ? changes.replaygain_field_changed(f.field)
                                             : changes.meta_changed(f.field);
        if (!touched) {
            kept.append(kpl::rc_ptr<ape_item>(item));
            continue;
        }
        // Set before the item's fate is known: being rewritten, dropped as a repeat or removed all
        // change the list.
        changed = true;
        // Skipping without adding to `kept` drops the item. Of two "Title" items the first takes
        // all the new values and the second goes.
        if (contains_nocase(keys_done, item->key.c_str())) continue;
        keys_done.append(item->key);
        kpl::array<uint8_t> value;
        bool has;
        if (f.number) {
            // "4" beside a "totaldiscs" item stays without a total; "4/5" keeps one.
            bool total_elsewhere = false;
            for (ape_item* other = items.first_node(); other; other = other->next) {
                const item_fields o = other->is_editable_text() ? fields_of(*other) : item_fields();
                total_elsewhere = total_elsewhere || (o.field && kpl::stricmp_ascii(o.field, f.total) == 0);
            }
            const bool had_total = item->value.count() && std::memchr(item->value.data(), '/', item->value.count()) != nullptr;
            // With number 4 and total 5, an item that had a slash becomes "4/5"; one without
            // becomes "4" if a "totaldiscs" item exists and "4/5" if none does.
            has = number_value(wanted, f.number, f.total, value, had_total || !total_elsewhere);
            fields_done.append(kpl::utf8_string_tight(f.number));
            fields_done.append(kpl::utf8_string_tight(f.total));
        } else if (f.replaygain) {
            has = replaygain_text(wanted, f.field, value);
            fields_done.append(kpl::utf8_string_tight(f.field));
        } else {
            has = joined_values(wanted, f.field, value);
            fields_done.append(kpl::utf8_string_tight(f.field));
        }
        // The info no longer has the field, so its item is left out of `kept` and thereby removed.
        if (!has) continue;
        // A new item is made rather than the stored one altered. The search for a total above
        // looks through the old list on later rounds and must still find the stored values there.
        kpl::rc_ptr<ape_item> edited(new ape_item);
        edited->key = item->key;
        edited->type = item->type;
        edited->read_only = item->read_only;
        edited->value.swap(value);
        kept.append(edited);
    }
    // `kept` holds a reference to each item that stays, so clearing the list does not free them,
    // and linking them in this order keeps their places.
    items.clear();
    for (const kpl::rc_ptr<ape_item>& item : kept) items.push_back(item.get());

    // Fields no item carried become new items at the end.
    kpl::array<uint8_t> value;
    static const char* const numbers[][3] = {{"Track", "tracknumber", "totaltracks"}, {"Disc", "discnumber", "totaldiscs"}};
    for (const auto& n : numbers) {
        if (contains_nocase(fields_done, n[1]) || !(changes.meta_changed(n[1]) || changes.meta_changed(n[2]))) continue;
        if (!number_value(wanted, n[1], n[2], value)) continue;
        append_text_item(items, n[0], value);
        changed = true;
    }
    for (uint32_t i = 0; i < changes.count(); ++i) {
        const char* name = changes.name(i);
        // joined_values comes last, so `value` holds this field's values when the item is
        // appended. It answers false for a removed field, which therefore gets no empty item.
        if (is_number_field(name) || contains_nocase(fields_done, name) || !joined_values(wanted, name, value)) continue;
        append_text_item(items, key_for_field(name).c_str(), value);
        changed = true;
    }
    for (const char* key : replaygain_keys) {
        // A key that an item carried was settled above, even if its value was removed. A value
        // that gives no text adds nothing.
        if (!changes.replaygain_field_changed(key) || contains_nocase(fields_done, key) || !replaygain_text(wanted, key, value)) {
            continue;
        }
        append_text_item(items, key, value);
        changed = true;
    }
    return changed;
}
