// The properties dialog's field model without windows: typed text into values, the Value column's text,
// the field list built from infos, the editor's change test, and the private clipboard block.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/services/service_registry.h"
#include "metadata/track_info.h"
#include "properties/field_clipboard.h"
#include "properties/field_model.h"
#include "properties/loaded_info_store.h"
#include "shell/localization.h"
#include "tests/properties/tag_fakes.h"
#include "tests/support/guarded_buffer.h"

namespace {

// The expected texts in these tests are English ones, such as "Track number", so language table
// 0x409 (US English) has to be loaded before they are compared. The service table is built only
// when it holds no classes yet, because another test in the same program may have built it
// already.
void field_model_english() {
    static bool loaded = false;
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    if (!loaded) load_language_table(0x409);
    loaded = true;
}

// The first list names the multi-line fields, the second the fields whose text is split into
// several values. Their mixed case matters: the tests ask for "comment", "genre" and "Artist" and
// expect a match however the name is written. One static object serves all callers.
const properties_field_info& field_model_field_info() {
    field_model_english();
    static properties_field_info info("COMMENT;LYRICS", "artist;GENRE");
    return info;
}

// Returns a copy, with a missing entry turned into an empty vector. A test that has to tell a
// track without an entry from one with an empty list can't use this and asks has_values or
// find_values itself.
std::vector<std::string> field_model_values(const properties_field_model& field, uint32_t track) {
    const properties_value_list* list = field.find_values(track);
    return list ? *list : std::vector<std::string>();
}

}  // namespace

TEST_CASE("set_from_text: multi-value fields split at ';' without leading spaces; others keep the text") {
    struct row {
        const char* name;
        const char* text;
        std::vector<std::string> expected;
    } rows[] = {
        {"genre", "Rock; Pop", {"Rock", "Pop"}},
        {"GENRE", "Rock ;Pop", {"Rock ", "Pop"}},          // the set ignores case; a space before ';' stays
        {"Artist", "a;;  b;", {"a", "", "b", ""}},         // empty pieces stay empty values
        {"title", "Rock; Pop", {"Rock; Pop"}},             // not multi-value: one value
        {"title", "  padded  ", {"  padded  "}},           // kept exactly
        {"genre", "", {}},                                 // empty text: no value
        {"title", "", {}},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        CAPTURE(r.text);
        // The two tracks start out differently: track 0 has no entry and track 1 holds "old".
        // Writing to all must bring both to the same result, so for empty text the old value has
        // to disappear as well.
        properties_field_model field(r.name, 2);
        field.set_single_value(1, "old");
        field.set_from_text(properties_field_model::all, r.text, field_model_field_info());
        CHECK(field_model_values(field, 0) == r.expected);
        CHECK(field_model_values(field, 1) == r.expected);
    }
}

TEST_CASE("display text: equal tracks joined; differing ones behind the marker, distinct, cut after 200 characters") {
    const properties_field_info& info = field_model_field_info();
    properties_field_model artist("artist", 3);
    artist.set_values(0, {"X", "Z"});
    artist.set_values(1, {"Y"});
    artist.set_values(2, {"X", "Z"});
    // Values come in the order first met, track by track: X and Z from track 0, then Y from track
    // 1. Track 2 repeats X and Z and adds nothing. The escapes are the UTF-8 bytes of the double
    // angle quotes around the marker.
    CHECK(artist.display_text() == "\xC2\xABmultiple values\xC2\xBB X; Z; Y");
    CHECK_FALSE(artist.all_tracks_equal());

    // Writing to all replaces the three differing lists, so the marker goes away and the shared
    // list is shown just once.
    artist.set_values(properties_field_model::all, {"A", "B"});
    CHECK(artist.all_tracks_equal());
    CHECK(artist.display_text() == "A; B");

    // A track without an entry equals one with an empty list; both differ from a track with values.
    properties_field_model sparse("date", 2);
    // Called only for its side effect: it gives track 1 an empty list while track 0 stays without
    // an entry.
    sparse.values_of(1);
    CHECK(sparse.all_tracks_equal());
    CHECK(sparse.all_empty());
    sparse.set_single_value(1, "2001");
    // The track without values still makes the tracks differ, which brings the marker, but it adds
    // no piece or separator of its own to the text.
    CHECK(sparse.display_text() == "\xC2\xABmultiple values\xC2\xBB 2001");
    // With no tracks there is nothing to agree on, so the answer is false rather than the vacuous
    // true.
    CHECK(properties_field_model("x", 0).all_tracks_equal() == false);

    // 150 one-letter values, each on its own track: values until the text passes 200 characters.
    properties_field_model many("title", 150);
    std::string expected = "\xC2\xABmultiple values\xC2\xBB ";
    for (uint32_t i = 0; i < 150; ++i) {
        // The first 90 values are the single characters from '!' to 'z'. From track 90 on the
        // characters start over, and the number keeps them apart: track 90 gets "!90".
        std::string letter(1, static_cast<char>('!' + (i % 90)));
        if (i >= 90) letter += std::to_string(i);  // stays distinct
        many.set_single_value(i, letter.c_str());
    }
    const std::string shown = many.display_text();
    CHECK(shown.compare(0, expected.size(), expected) == 0);
    // The sizes are in bytes. The marker with its space takes 20 and each one-letter value 3 with
    // its separator, so 61 values make 20 + 61 * 3 - 2 = 201, the first length above 200. The
    // closing " ..." adds 4, and the upper bound of 215 leaves some slack around that.
    CHECK(shown.size() > 200);
    CHECK(shown.size() < 215);
    CHECK(shown.substr(shown.size() - 4) == " ...");
    // 101 distinct values at most, even when they are short.
    properties_field_model short_values("title", 150);
    // The letters repeat after 26, so 75 filled tracks give only A to Z. Without dropping repeats
    // the text would take 20 + 75 * 3 - 2 = 243 bytes and be cut; with them dropped it stays far
    // below 200. The temporary string lives until the call ends, so its c_str() is valid there.
    for (uint32_t i = 0; i < 150; ++i) short_values.set_single_value(i, i < 75 ? std::string(1, 'A' + i % 26).c_str() : "");
    CHECK(short_values.display_text().find(" ...") == std::string::npos);
    (void)info;
}

TEST_CASE("field list: 14 standard rows first, the rest by name; names differing only in case are one row") {
    field_model_english();
    track_info_store a, b;
    a.meta_add("ARTIST", track_info::npos, "A1", track_info::npos);
    // Index 0 is the ARTIST field added just above, which thereby holds two values.
    a.meta_add_value("A2", 0);
    a.meta_add("mood", track_info::npos, "calm", track_info::npos);
    a.meta_add("Album Artist", track_info::npos, "V", track_info::npos);
    b.meta_add("Artist", track_info::npos, "B", track_info::npos);
    b.meta_add("Zeta", track_info::npos, "z", track_info::npos);
    b.meta_add("MOOD", track_info::npos, "loud", track_info::npos);
    b.meta_add("beta", track_info::npos, "b", track_info::npos);
    // The null pointer stands for a track whose info can't be had. It must still keep its place,
    // so that b's values land at track 2 and not at track 1.
    const track_info* infos[] = {&a, nullptr, &b};
    properties_field_list list;
    properties_build_field_list(list, 3, [&](uint32_t i) { return infos[i]; });
    // Both spellings of artist and "Album Artist" fall into standard rows, and "mood" and "MOOD"
    // share one. That leaves beta, mood and Zeta: 14 + 3 = 17.
    REQUIRE(list.size() == 17);
    for (uint32_t i = 0; i < 14; ++i) CHECK(list[i].name() == properties_field_info::standard_names[i]);
    // The order ignores case. By plain byte values "Zeta" would come before "beta", since capitals
    // sort ahead of small letters.
    CHECK(list[14].name() == "beta");
    CHECK(list[15].name() == "mood");  // as first seen
    CHECK(list[16].name() == "Zeta");
    CHECK(field_model_values(list[0], 0) == std::vector<std::string>{"A1", "A2"});
    CHECK(field_model_values(list[0], 1).empty());
    CHECK(field_model_values(list[0], 2) == std::vector<std::string>{"B"});
    CHECK(field_model_values(list[7], 0) == std::vector<std::string>{"V"});
    CHECK(field_model_values(list[15], 2) == std::vector<std::string>{"loud"});
    // Every row spans all three tracks, including a standard row that no info filled and the track
    // whose info is null.
    CHECK(list[1].track_count() == 3);

    const properties_field_info& info = field_model_field_info();
    CHECK(info.display_name("artist") == "Artist");
    CHECK(info.display_name("Album Artist") == "Album artist");
    CHECK(info.display_name("TRACKNUMBER") == "Track number");
    // A name without a label of its own is shown in capitals between angle brackets. The next
    // check shows that the capitals go beyond ASCII: the two UTF-8 bytes of a small e with acute
    // become those of the capital.
    CHECK(info.display_name("mood") == "<MOOD>");
    CHECK(info.display_name("caf\xC3\xA9") == "<CAF\xC3\x89>");
    CHECK(info.is_multi_line("comment"));
    CHECK_FALSE(info.is_multi_line("title"));
}

TEST_CASE("editor: a file whose tags already hold the values is left alone; differences rewrite it in row order") {
    field_model_english();
    tag_fakes::reset();
    tag_fakes::add("fake://editor", {});
    track_handle_ref first = tag_fakes::handle("fake://editor", 0);
    track_handle_ref second = tag_fakes::handle("fake://editor", 1);
    // This handle is left out of the list given to create, so the editor has no values for it.
    track_handle_ref stranger = tag_fakes::handle("fake://other", 0);

    properties_field_list list;
    list.emplace_back("title", 2);
    list.emplace_back("artist", 2);
    list[0].set_single_value(0, "T");
    list[1].set_values(0, {"A", "B"});
    list[0].set_single_value(1, "U");
    // Position in the handle list decides which track's values a handle gets: first takes track 0
    // of each field, second takes track 1.
    auto editor = properties_info_editor::create({first, second}, list);
    list[0].set_single_value(0, "changed later");  // the editor works on its own copy

    struct row {
        const char* what;
        std::vector<std::pair<std::string, std::vector<std::string>>> file;
        bool changes;
    } rows[] = {
        {"same values, other order and case of names", {{"ARTIST", {"A", "B"}}, {"Title", {"T"}}}, false},
        {"a value differs", {{"title", {"T"}}, {"artist", {"A", "C"}}}, true},
        {"a value count differs", {{"title", {"T"}}, {"artist", {"A"}}}, true},
        {"a field the list lacks", {{"title", {"T"}}, {"artist", {"A", "B"}}, {"mood", {"x"}}}, true},
        {"a field the file lacks", {{"title", {"T"}}}, true},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        track_info_store info;
        for (const auto& field : r.file) {
            // meta_add returns the index of the new field, and the remaining values are appended
            // to that same field. Every row therefore needs at least one value per field.
            uint32_t index = info.meta_add(field.first.c_str(), track_info::npos, field.second[0].c_str(), track_info::npos);
            for (size_t j = 1; j < field.second.size(); ++j) info.meta_add_value(field.second[j].c_str(), index);
        }
        // A technical entry, not a tag. It must not count as a difference, and it must survive
        // when the tags are rewritten.
        info.info_set("codec", track_info::npos, "FLAC", track_info::npos);
        CHECK(editor->apply(first, file_stats(), info) == r.changes);
        if (r.changes) {
            // After a rewrite the file holds exactly the list's fields: "mood" is gone in the row
            // that had it, and the missing artist has been added. REQUIRE stops here on a wrong
            // count, before the indexed reads below.
            REQUIRE(info.meta_count() == 2);
            CHECK(std::string(info.meta_name(0)) == "title");
            CHECK(std::string(info.meta_name(1)) == "artist");
            CHECK(info.meta_value_count(1) == 2);
            CHECK(std::string(info.info_get_by_name("codec")) == "FLAC");
        }
    }
    track_info_store other;
    CHECK(editor->apply(second, file_stats(), other));
    CHECK(std::string(other.meta_get_first("title")) == "U");
    // The artist field has no entry for track 1, so it is left out altogether instead of being
    // written as a field without values.
    CHECK(other.meta_count() == 1);
    CHECK_FALSE(editor->apply(stranger, file_stats(), other));
}

TEST_CASE("clipboard block: round trip, and short or lying blocks give nothing without large allocations") {
    properties_field_list records;
    records.emplace_back("artist", 3);
    records[0].set_values(0, {"A", ""});
    records[0].set_single_value(2, "caf\xC3\xA9");
    // The smallest record: no name, and one track without values. It still takes 12 bytes in the
    // block.
    records.emplace_back("", 1);
    const std::string block = properties_serialize_fields(records);
    // Four bytes count the records. Each record has a track count, a name length and the name,
    // then per track a value count followed by a length and the bytes of each value. Here that is
    // 4 + 44 + 12 = 60 bytes; the accented letter takes two bytes, which makes the last value 5
    // long.
    CHECK(block.size() == 4 + (4 + 4 + 6 + 4 + 4 + 1 + 4 + 0 + 4 + 4 + 4 + 5) + (4 + 4 + 4));

    properties_field_list back;
    REQUIRE(properties_parse_fields(block.data(), block.size(), back));
    REQUIRE(back.size() == 2);
    CHECK(back[0].name() == "artist");
    CHECK(back[0].track_count() == 3);
    CHECK(field_model_values(back[0], 0) == std::vector<std::string>{"A", ""});
    // A track stored with a value count of zero comes back without values, while the empty string
    // of track 0 above survives as a value.
    CHECK_FALSE(back[0].has_values(1));
    CHECK(field_model_values(back[0], 2) == std::vector<std::string>{"caf\xC3\xA9"});
    CHECK(back[1].track_count() == 1);

    // Every cut of the block is refused, with the out list emptied.
    for (size_t size = 0; size < block.size(); ++size) {
        CAPTURE(size);
        // Starts with three fields, so a parser that refuses the block but leaves its out list
        // alone is caught.
        properties_field_list out(3);
        CHECK_FALSE(properties_parse_fields(block.data(), size, out));
        CHECK(out.empty());
    }
    // Counts that promise more than the bytes hold: refused at once.
    struct lie {
        const char* what;
        // The rows give explicit lengths, because these bytes contain zeros that would otherwise
        // end the string. The numbers are little-endian: "\x01\0\0\0" is one record.
        std::string bytes;
    } lies[] = {
        {"4 billion records", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"4 billion tracks", std::string("\x01\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0", 12)},
        {"4 billion values", std::string("\x01\0\0\0\x01\0\0\0\0\0\0\0\xFF\xFF\xFF\x7F", 16)},
        {"a name longer than the block", std::string("\x01\0\0\0\x01\0\0\0\xF0\xFF\xFF\xFF" "ab", 14)},
    };
    for (const lie& l : lies) {
        CAPTURE(l.what);
        properties_field_list out;
        CHECK_FALSE(properties_parse_fields(l.bytes.data(), l.bytes.size(), out));
        CHECK(out.empty());
    }
}

TEST_CASE("clipboard text: read no further than its block, terminator or not; the block left unlocked") {
    // The units sit at the very end of readable memory: a read past the block's size crashes the test.
    struct row {
        const char* what;
        // The explicit lengths decide whether the terminator belongs to the block: 4 units of
        // "Jazz" leave it out, 5 include it.
        std::wstring units;
        const char* expected;
    } const rows[] = {
        {"no terminator", std::wstring(L"Jazz", 4), "Jazz"},
        {"terminated", std::wstring(L"Jazz\0", 5), "Jazz"},
        {"a zero inside", std::wstring(L"a\0b", 3), "a"},
        {"empty block", std::wstring(), ""},
        {"non-ASCII", std::wstring(L"caf\u00E9", 4), "caf\xC3\xA9"},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        guarded_text block(reinterpret_cast<const char*>(r.units.data()), r.units.size() * sizeof(wchar_t));
        CHECK(properties_block_text(block.data(), block.size()) == r.expected);
    }
    // Five bytes hold two whole UTF-16 units, J and a. The z would be the first half of a third
    // one.
    guarded_text odd("J\0a\0z", 5);  // a half unit at the end is not read
    CHECK(properties_block_text(odd.data(), odd.size()) == "Ja");

    // Through the clipboard: the text, and no lock left on its block.
    REQUIRE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Six units: the five letters and the terminator.
    clipboard_put_data(CF_UNICODETEXT, L"Blues", 6 * sizeof(wchar_t));
    std::string text;
    CHECK(properties_paste_text_data(text));
    CHECK(text == "Blues");
    // The handle belongs to the clipboard, so the test only looks at it and must not free it. The
    // low byte of GlobalFlags is the lock count.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    REQUIRE(data);
    CHECK((GlobalFlags(data) & GMEM_LOCKCOUNT) == 0);
    EmptyClipboard();
    // text still holds "Blues" from the first paste, so this also shows that a failed paste clears
    // it.
    CHECK_FALSE(properties_paste_text_data(text));
    CHECK(text.empty());
    CloseClipboard();
}

TEST_CASE("store: entries replaced by later reads; a new store copies the entries of the previous one") {
    tag_fakes::reset();
    track_handle_ref a = tag_fakes::handle("fake://store-a");
    track_handle_ref b = tag_fakes::handle("fake://store-b");
    loaded_info_store_ptr first = loaded_info_store::create(nullptr);
    track_info_store info;
    info.meta_add("title", track_info::npos, "one", track_info::npos);
    file_stats stats;
    stats.size = 10;
    first->on_info(a, info, stats);
    // The store must have kept its own copy: changing info after on_info may not reach the entry
    // in first, which is still "one" below.
    info.meta_set("title", track_info::npos, "two", track_info::npos);
    // Created while first holds only a. The later read of a therefore replaces a copied entry in
    // second, and first sees neither that read nor b.
    loaded_info_store_ptr second = loaded_info_store::create(first.get());
    second->on_info(b, info, stats);
    info.meta_set("title", track_info::npos, "three", track_info::npos);
    second->on_info(a, info, stats);

    const track_info* seen = nullptr;
    REQUIRE(first->get_info(a.get(), seen));
    CHECK(std::string(seen->meta_get_first("title")) == "one");
    CHECK_FALSE(first->get_info(b.get(), seen));
    REQUIRE(second->get_info(a.get(), seen));
    CHECK(std::string(seen->meta_get_first("title")) == "three");
    file_stats got;
    CHECK(second->get_stats(b.get(), got));
    CHECK(got.size == 10);
    // Reading a again replaced its entry instead of adding one: a and b make two.
    CHECK(second->count() == 2);
}
