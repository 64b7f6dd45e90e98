/*
 * Checks how APE tag items are read from bytes, turned into track info fields, rebuilt from those
 * fields, and serialized as a whole tag or as a bare body. Lists are made with add() or parsed
 * from raw item() bytes, and results are compared as flattened text, so order, flags and repeated
 * values count in the comparison. Two ways of writing are covered. ape_items_from_info takes out
 * the ordinary items and appends new ones in field order, while ape_items_edit compares the info
 * with the list it was read from and touches just the items that differ.
 */
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/tags/tag_exceptions.h"
#include "tests/metadata/tags/tag_bytes.h"
#include "tests/metadata/tags/tag_info_text.h"
#include "tests/support/guarded_buffer.h"

using namespace tag_bytes;
using tag_test::info_from;
using tag_test::info_text;
using tag_test::meta_text;

namespace {

// The stored size counts the value alone, without key or terminator: item(0, "Artist", "A") says
// 1, while the whole item takes 4 + 4 + 6 + 1 + 1 = 16 bytes.
bytes item(uint32_t flags, const std::string& key, const std::string& value) {
    return cat({le32(uint32_t(value.size())), le32(flags), b(key), {0}, b(value)});
}

// The size comes from the std::string and not from a terminator, so a value with zero bytes
// between its parts reaches the list whole.
void add(ape_item_list& items, const char* key, const std::string& value, uint32_t type = 0, uint8_t read_only = 0) {
    ape_list_append(items, key, type, read_only, value.data(), uint32_t(value.size()));
}

// Items as "key[flags]=value" with zero bytes shown as '|'.
std::string items_text(const ape_item_list& items) {
    std::string out;
    for (ape_item* i = items.first_node(); i; i = i->next) {
        if (!out.empty()) out += ", ";
        out += i->key.c_str();
        // The first digit is read_only, the second the type: a read-only text item shows [10], a
        // writable binary one [01]. With both zero the brackets are left out.
        if (i->read_only || i->type) out += "[" + std::to_string(i->read_only) + std::to_string(i->type) + "]";
        out += "=";
        for (uint32_t k = 0; k < i->value.count(); ++k) out += i->value[k] ? char(i->value[k]) : '|';
    }
    return out;
}

// Parsed from a copy that ends at a no-access page: a read past the data crashes the test.
std::string parsed(const bytes& data, uint32_t count, uint32_t version = ape_version_2) {
    ape_item_list items;
    guarded_text guarded(data);
    ape_parse_items(guarded.bytes(), uint32_t(guarded.size()), count, version, items);
    return items_text(items);
}

}  // namespace

TEST_CASE("APE items are parsed until the count, the buffer or a broken item ends them") {
    // Flags 3 carry both properties: bit 0 is read-only and the type sits above it, so 3 reads as
    // read_only 1 and type 1, shown as [11].
    const bytes two = cat({item(0, "Artist", "A"), item(3, "Cover", "\x89PNG")});
    // Declares a value of 0x1000001 bytes with a single byte behind the key. The good item ahead
    // of it in the row has to survive.
    bytes too_large = cat({le32(0x1000001), le32(0), b("Big"), {0}, b("x")});
    struct row {
        const char* what;
        bytes data;
        // Rows with a broken item pass 5, more than they contain, so the count cannot be what
        // stops the parser. 0xFFFFFFFF shows that the count is an upper limit and need not match
        // the data.
        uint32_t count;
        uint32_t version;
        const char* items;
    } rows[] = {
        {"text and binary", two, 2, ape_version_2, "Artist=A, Cover[11]=\x89PNG"},
        {"count stops early", two, 1, ape_version_2, "Artist=A"},
        {"huge count", two, 0xFFFFFFFF, ape_version_2, "Artist=A, Cover[11]=\x89PNG"},
        {"APEv1 ignores flags", two, 2, ape_version_1, "Artist=A, Cover=\x89PNG"},
        {"value too large", cat({item(0, "A", "1"), too_large}), 5, ape_version_2, "A=1"},
        {"no key terminator", cat({item(0, "A", "1"), le32(1), le32(0), b("Key")}), 5, ape_version_2, "A=1"},
        {"value past the end", cat({item(0, "A", "1"), le32(50), le32(0), b("K"), {0}, b("short")}), 5, ape_version_2, "A=1"},
        {"header cut short", cat({item(0, "A", "1"), {1, 2, 3}}), 5, ape_version_2, "A=1"},
        {"multi-value", item(0, "Artist", std::string("A\0B", 3)), 1, ape_version_2, "Artist=A|B"},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        CHECK(parsed(r.data, r.count, r.version) == r.items);
    }
}

// Some items must leave no field behind: the binary cover, the key containing '=' and the item
// with an empty value. The read-only Comment goes to the technical info and the gain to the
// ReplayGain values.
TEST_CASE("APE items become fields, technical fields and ReplayGain") {
    ape_item_list items;
    add(items, "Track", "3/10");
    // Number and total share one item and are split at the slash: "3/10" gives tracknumber=3 and
    // totaltracks=10, while "/2" has no number and gives totaldiscs=2 alone.
    add(items, "Disc", "/2");
    add(items, "Year", "1999");
    // Zero bytes separate values, and an empty value between them counts: A, empty, B. The length
    // 4 is needed because the std::string constructor would otherwise stop at the first zero.
    add(items, "Artist", std::string("A\0\0B", 4));
    add(items, "Comment", "kept as info", 0, 1);
    add(items, "Cover Art (Front)", "\xFF\xD8", 1);
    add(items, "REPLAYGAIN_TRACK_GAIN", "-6.20 dB");
    add(items, "Bad=Key", "x");
    add(items, "Empty", "");
    add(items, "album artist", "AA");
    // Starts with a field of its own to show that the conversion replaces the field list: old=gone
    // must not be in the result.
    track_info_store info = info_from({"old=gone"});
    ape_items_to_info(items, ape_version_2, info);
    CHECK(meta_text(info) == "album artist=AA|Artist=A|Artist=|Artist=B|date=1999|totaldiscs=2|totaltracks=10|tracknumber=3");
    CHECK(info_text(info, "Comment") == "kept as info");
    CHECK(info_text(info, "tagtype") == "apev2");
    CHECK(info.get_replaygain().track_gain == doctest::Approx(-6.2));

    ape_item_list v1;
    add(v1, "Track", "4");
    track_info_store info1;
    ape_items_to_info(v1, ape_version_1, info1);
    CHECK(meta_text(info1) == "tracknumber=4");
    CHECK(info_text(info1, "tagtype") == "apev1");
}

// Writable text items are taken out and rebuilt from the fields, which is why Title moves from
// second place to behind Artist. The read-only Comment, the binary cover and the type 2 Link keep
// their values and come first.
TEST_CASE("fields become APE items; read-only and binary items stay") {
    ape_item_list items;
    add(items, "Comment", "read-only", 0, 1);
    add(items, "Title", "old title");
    add(items, "Cover Art (Front)", "\xFF\xD8", 1);
    add(items, "Link", "http://x", 2);
    // New keys get a capital first letter and lower case after it, so CATALOG_NUMBER becomes
    // Catalog_number; tracknumber and date map to Track and Year. The two artist values join into
    // one item with a zero byte between them. A total without its number, here totaldiscs=2,
    // yields no item.
    track_info_store info = info_from({"tracknumber=3", "date=1999", "album artist=AA", "CATALOG_NUMBER=C1", "artist=A",
                                       "artist=B", "totaldiscs=2", "title=T"});
    replaygain_values rg;
    // Just the two values set here may show up, the gain with two decimals and a unit, the peak
    // with six decimals. Both are exact in binary, so the text can be compared literally.
    rg.track_peak = 0.5f;
    rg.album_gain = -1.25f;
    info.set_replaygain(rg);
    ape_items_from_info(info, items);
    CHECK(items_text(items) ==
          "Comment[10]=read-only, Cover Art (Front)[01]=\xFF\xD8, Link[02]=http://x, Track=3, Year=1999, "
          "Album artist=AA, Catalog_number=C1, Artist=A|B, Title=T, replaygain_album_gain=-1.25 dB, "
          "replaygain_track_peak=0.500000");

    // With both halves present, number and total are joined again, the reverse of the split on
    // reading.
    ape_item_list numbers;
    ape_items_from_info(info_from({"tracknumber=3", "totaltracks=10", "discnumber=1", "totaldiscs=2"}), numbers);
    CHECK(items_text(numbers) == "Track=3/10, Disc=1/2");
}

// Keeping or dropping such an item is allowed, creating or changing one is not. Unchanged X and
// Tag stay where they were, ahead of the rebuilt Title, and removing X succeeds because nothing
// has to be written under that key.
TEST_CASE("an item whose key no new item may have stays while its field is unchanged, and refuses a change") {
    struct field_case {
        const char* label;
        std::vector<std::string> fields;  // the info written beside a new title
        const char* written;              // the items afterwards; null: refused, naming `refused`
        const char* refused;
    };
    const field_case cases[] = {
        {"both kept as read", {"X=one", "X=two", "Tag=t"}, "X=one|two, Tag=t, Title=New", nullptr},
        {"one removed", {"Tag=t"}, "Tag=t, Title=New", nullptr},
        {"a value changed", {"X=one", "X=two", "Tag=t2"}, nullptr, "Tag"},
        {"a value added", {"X=one", "X=two", "X=three", "Tag=t"}, nullptr, "X"},
        {"a new one", {"X=one", "X=two", "Tag=t", "Y=y"}, nullptr, "Y"},
    };
    for (const field_case& c : cases) {
        CAPTURE(c.label);
        ape_item_list items;
        add(items, "X", std::string("one\0two", 7));
        add(items, "Tag", "t");
        add(items, "Title", "Old");
        track_info_store info;
        for (const std::string& line : c.fields) {
            const size_t eq = line.find('=');
            const int32_t field = info.meta_find(line.substr(0, eq).c_str());
            // The first line of a name creates the field and later ones add a value to it, so
            // X=one and X=two form one field with two values, like the two parts of the stored
            // item.
            if (field < 0) info.meta_add(line.substr(0, eq).c_str(), track_info::npos, line.c_str() + eq + 1, track_info::npos);
            else info.meta_add_value(line.c_str() + eq + 1, static_cast<uint32_t>(field));
        }
        info.meta_set("title", track_info::npos, "New", track_info::npos);
        // A refused write has to leave the list as it was: the exception must not cost the old
        // Title, which a successful write replaces.
        const std::string before = items_text(items);
        if (c.written) {
            ape_items_from_info(info, items);
            CHECK(items_text(items) == c.written);
        } else {
            CHECK_THROWS_WITH_AS(ape_items_from_info(info, items),
                                 (std::string("Field name \"") + c.refused + "\" cannot be written to an APE tag").c_str(),
                                 exception_tag_field_name);
            CHECK(items_text(items) == before);
        }
    }
}

TEST_CASE("a tag is header, items and footer; a body is a header-only tag without its magic") {
    ape_item_list items;
    add(items, "Artist", "A");
    kpl::array<uint8_t> tag;
    ape_serialize(items, true, tag);
    bytes items_bytes = item(0, "Artist", "A");
    // The size field counts items and footer but not the header: 16 + 32 = 48 here. Header and
    // footer differ just in flag bit 29, set in the header (0xA0000000 against 0x80000000).
    uint32_t size = uint32_t(items_bytes.size()) + 32;
    bytes expected = cat({b("APETAGEX"), le32(2000), le32(size), le32(1), le32(0xA0000000), bytes(8, 0), items_bytes,
                          b("APETAGEX"), le32(2000), le32(size), le32(1), le32(0x80000000), bytes(8, 0)});
    CHECK(bytes(tag.begin(), tag.end()) == expected);

    kpl::array<uint8_t> body;
    // With no footer, the size covers the items alone, 16 here. The fixed part is 24 bytes: the
    // 32-byte header less its 8 bytes of magic.
    ape_body_serialize(items, body);
    CHECK(bytes(body.begin(), body.end()) ==
          cat({le32(2000), le32(uint32_t(items_bytes.size())), le32(1), le32(0xA0000000), bytes(8, 0), items_bytes}));
    ape_item_list back;
    guarded_text guarded_body(bytes(body.begin(), body.end()));
    ape_body_parse(guarded_body.bytes(), uint32_t(guarded_body.size()), back);
    CHECK(items_text(back) == "Artist=A");

    // The second entry has size 0, so its version alone is at fault; the third has a good version
    // but claims 100 bytes with none behind its header.
    const bytes bad[] = {
        bytes(23, 0),                                                   // shorter than 24
        cat({le32(3000), le32(0), le32(0), le32(0), bytes(8, 0)}),       // unknown version
        cat({le32(2000), le32(100), le32(0), le32(0), bytes(8, 0)}),     // size beyond the body
    };
    for (const bytes& data : bad) {
        guarded_text guarded(data);
        CHECK_THROWS_AS(ape_body_parse(guarded.bytes(), uint32_t(guarded.size()), back), ketrel_io::exception_io_data);
    }
}

TEST_CASE("an edit rewrites only the items of changed fields, in place and in their own form") {
    // The stored tag: keys that say one field twice (disc/discnumber/totaldiscs, Year/date), a key in a tagger's
    // letter case, a repeat, flags and a binary item.
    auto stored = [](ape_item_list& items) {
        add(items, "TITLE", "Old");
        add(items, "disc", "4");
        add(items, "discnumber", "4");
        add(items, "totaldiscs", "5");
        add(items, "Year", "2001");
        add(items, "date", "2001");
        add(items, "Comment", "mine", 0, 1);
        add(items, "Cover Art (Front)", "\xFF\xD8", 1);
        add(items, "Artist", std::string("A\0B", 3));
        add(items, "Track", "3/9");
        add(items, "replaygain_track_gain", "-1.00 dB");
    };
    // Shared by the cases that leave these items alone. The track total case spells its list out
    // because Track lies in this part.
    const std::string kept_tail =
        "Comment[10]=mine, Cover Art (Front)[01]=\xFF\xD8, Artist=A|B, Track=3/9, replaygain_track_gain=-1.00 dB";
    struct edit_case {
        const char* label;
        std::vector<std::string> change;  // "name=value" set on the stored info ("name=" removes the field)
        std::string written;
    };
    // One field may reach several items or just part of one: date=2007 rewrites both Year and
    // date, discnumber=2 both disc and discnumber, and totaltracks=12 turns 3/9 into 3/12 with the
    // number kept. A field that has no item yet, such as album, is appended.
    const std::vector<edit_case> cases = {
        {"title", {"title=New"}, "TITLE=New, disc=4, discnumber=4, totaldiscs=5, Year=2001, date=2001, " + kept_tail},
        {"date, said by two keys", {"date=2007"},
         "TITLE=Old, disc=4, discnumber=4, totaldiscs=5, Year=2007, date=2007, " + kept_tail},
        {"disc number, said by two keys; the total stays in its own item", {"discnumber=2"},
         "TITLE=Old, disc=2, discnumber=2, totaldiscs=5, Year=2001, date=2001, " + kept_tail},
        {"track total, inside Track", {"totaltracks=12"},
         "TITLE=Old, disc=4, discnumber=4, totaldiscs=5, Year=2001, date=2001, Comment[10]=mine, "
         "Cover Art (Front)[01]=\xFF\xD8, Artist=A|B, Track=3/12, replaygain_track_gain=-1.00 dB"},
        {"removed title, new album at the end", {"title=", "album=X"},
         "disc=4, discnumber=4, totaldiscs=5, Year=2001, date=2001, " + kept_tail + ", Album=X"},
    };
    for (const edit_case& c : cases) {
        CAPTURE(c.label);
        ape_item_list items;
        stored(items);
        track_info_store info;
        // The info starts as a reading of this same list, so the edit finds differences just in
        // the fields named by c.change.
        ape_items_to_info(items, ape_version_2, info);
        for (const std::string& line : c.change) {
            const size_t eq = line.find('=');
            const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
            const int32_t field = info.meta_find(name.c_str());
            // The old field goes first in either case; with an empty value nothing replaces it, so
            // "title=" asks for the item to be deleted.
            if (field >= 0) info.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(field)));
            if (!value.empty()) info.meta_set(name.c_str(), track_info::npos, value.c_str(), track_info::npos);
        }
        CHECK(ape_items_edit(info, items));
        CHECK(items_text(items) == c.written);
    }

    // Nothing changed: nothing to do, whatever the items say.
    ape_item_list items;
    stored(items);
    track_info_store same;
    ape_items_to_info(items, ape_version_2, same);
    // Doubled keys such as disc and discnumber must not pass for a difference, or an untouched tag
    // would be reported as changed.
    CHECK_FALSE(ape_items_edit(same, items));
}
