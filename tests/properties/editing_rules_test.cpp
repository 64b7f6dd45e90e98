// The editing aids of the Metadata tab without windows: splitting values, capitalisation, clean-up,
// auto-fill matching and its source text, the history lists, and what the commands do to the field list.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/services/service_registry.h"
#include "metadata/track_info.h"
#include "properties/autofill_match.h"
#include "properties/metadata_rows.h"
#include "properties/text_history.h"
#include "properties/text_rules.h"
#include "shell/localization.h"

namespace {

using strings = std::vector<std::string>;

// Gives the tests one shared field description. The function-local static is constructed when
// control first reaches it, so the service table and the language strings are in place before its
// constructor runs; moving it to namespace scope would lose that order.
const properties_field_info& field_info() {
    static bool loaded = false;
    // The table is shared by the whole process, so it is built only while it holds no classes; a
    // test that filled it earlier does not cause a second build.
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    if (!loaded) load_language_table(0x409);
    loaded = true;
    static properties_field_info info("COMMENT", "ARTIST;GENRE");
    return info;
}

// Flattens a missing list and an empty one to the same result. Checks that must tell the two apart
// call find_values directly.
strings values(const properties_field_model& field, uint32_t track) {
    const properties_value_list* list = field.find_values(track);
    return list ? *list : strings();
}

}  // namespace

TEST_CASE("split_value with the default separators and others") {
    // The true flag adds a line feed as the last separator, after the four listed ones; the list
    // passed with false leaves line breaks inside a value alone.
    const auto defaults = split_separator_list("&\r\nand\r\n,\r\n;", true);
    CHECK(defaults == strings{"&", "and", ",", ";", "\n"});
    const auto no_breaks = split_separator_list("&\r\nand\r\n,\r\n;", false);
    // A line break at the end of the list text yields one more, empty separator. It has to be
    // harmless when splitting, which a row below checks.
    const auto trailing = split_separator_list("&\n", false);
    CHECK(trailing == strings{"&", ""});
    struct row {
        const char* value;
        const std::vector<std::string>* separators;
        // A separator made of letters matches a whole word in either case, so "Rock AND Roll"
        // splits while "Band" stays whole; "&" needs no blanks around it. Blanks next to a
        // separator go, those at the outer ends of the value stay, and empty pieces are dropped,
        // so "; ," gives an empty list.
        strings expected;
    } rows[] = {
        {"Rock & Roll, Blues; Jazz and Soul", &defaults, {"Rock", "Roll", "Blues", "Jazz", "Soul"}},
        {"Rock & Roll, Blues", &defaults, {"Rock", "Roll", "Blues"}},
        {"Anderson", &defaults, {"Anderson"}},
        {"Band", &defaults, {"Band"}},
        {"Rock AND Roll", &defaults, {"Rock", "Roll"}},
        {"A&B", &defaults, {"A", "B"}},
        {"Ann & ", &defaults, {"Ann"}},
        {"  Ann, Bob  ", &defaults, {"  Ann", "Bob  "}},
        {"; ,", &defaults, {}},
        {"and more", &defaults, {"more"}},
        {"one\r\ntwo", &defaults, {"one", "two"}},
        {"one\ntwo", &no_breaks, {"one\ntwo"}},
        {"A & B", &trailing, {"A", "B"}},  // the empty separator never matches
        {"\xC3\x89T\xC3\x89 et \xC3\xA9t\xC3\xA9", new std::vector<std::string>{"ET"}, {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}},
        {"x \xC3\xA9t\xC3\xA9 y", new std::vector<std::string>{"\xC3\x89T\xC3\x89"}, {"x", "y"}},  // letters, either case
    };
    for (const row& r : rows) {
        const std::string value(r.value);
        CAPTURE(value);
        CHECK(split_value(r.value, *r.separators) == r.expected);
    }

    properties_field_model genre("genre", 3);
    genre.set_values(0, {"Rock & Roll, Blues"});
    genre.set_values(1, {"; ,", ",,"});
    // The pieces of all of a track's values end up in one flat list in their old order: "Pop"
    // stays, then "Soul and Funk" adds two more, three values in all.
    genre.set_values(2, {"Pop", "Soul and Funk"});
    split_field_values(genre, defaults);
    CHECK(values(genre, 0) == strings{"Rock", "Roll", "Blues"});
    CHECK(genre.find_values(1) == nullptr);  // nothing left: the track loses the field
    CHECK(values(genre, 2) == strings{"Pop", "Soul", "Funk"});
}

TEST_CASE("capitalize_text and clean_up_text") {
    struct row {
        const char* in;
        // A letter is raised at the start, after a blank and after the brackets, quotes, slashes
        // and stops listed here; the others are lowered. Apostrophe and hyphen do not begin a
        // word, and a digit uses up the beginning, so "1st" keeps its small s.
        const char* out;
    } capitals[] = {
        {"HELLO wORLD", "Hello World"},
        {"rock'n'roll", "Rock'n'roll"},
        {"ac/dc", "Ac/Dc"},
        {"1st", "1st"},
        {"jean-luc", "Jean-luc"},
        {"o'neil", "O'neil"},
        {"(live)", "(Live)"},
        {"\"quoted\" text", "\"Quoted\" Text"},
        {"a.b;c:d|e[f]g\\h", "A.B;C:D|E[F]G\\H"},
        {"\xC3\xA9T\xC3\x89", "\xC3\x89t\xC3\xA9"},
        {"", ""},
    };
    for (const row& r : capitals) {
        CAPTURE(r.in);
        CHECK(capitalize_text(r.in) == r.out);
    }
    // Bytes after an invalid sequence are kept as they are.
    CHECK(capitalize_text(std::string("ab \xFF cd", 7)) == std::string("Ab \xFF cd", 7));
    // The last byte opens a two-byte UTF-8 sequence that never ends. It must be copied through
    // without reading past the end, while the x before it is still raised.
    CHECK(capitalize_text(std::string("x\xC3", 2)) == std::string("X\xC3", 2));

    // Underscores and tabs count as blanks, runs shrink to one blank and both ends are trimmed. A
    // text of nothing but underscores therefore becomes empty.
    struct row cleanups[] = {
        {"__my_song  title_", "my song title"},
        {"___", ""},
        {"a\tb", "a b"},
        {" _ a _ b _ ", "a b"},
        {"plain", "plain"},
    };
    for (const row& r : cleanups) {
        CAPTURE(r.in);
        CHECK(clean_up_text(r.in) == r.out);
    }
}

TEST_CASE("auto-fill: the source tail of a path and the pattern's captures") {
    struct tail_row {
        const char* path;
        const char* pattern;
        // The pattern's path separators decide how many steps up are kept: two backslashes keep
        // the last two folders and the name, and the colon in "%artist%: %title%" counts as one
        // step, giving "B\name". A path with fewer steps is used as far as it goes. The text from
        // the last '.' is cut before the clean-up, which is why "v1.0" survives.
        const char* tail;
    } tails[] = {
        {"C:\\Music\\Foo - Bar.mp3", "%artist% - %title%", "Foo - Bar"},
        {"C:\\Music\\Artist\\Album\\01 Title.mp3", "%artist%\\%album%\\%title%", "Artist\\Album\\01 Title"},
        {"C:\\x.flac", "%a%\\%b%\\%c%", "x"},  // the drive's double separator uses the steps up
        {"C:\\Music\\.hidden", "%title%", ""},     // a name beginning with its only '.'
        {"C:\\Music\\__my_song  v1.0_.flac", "%title%", "my song v1.0"},
        {"C:\\A\\B\\name.ext", "%artist%: %title%", "B\\name"},
        {"name", "%a%/%b%", "name"},
    };
    for (const tail_row& r : tails) {
        CAPTURE(r.path);
        CHECK(autofill_source_tail(r.path, r.pattern) == r.tail);
    }

    const properties_field_info& info = field_info();
    struct match_row {
        const char* text;
        const char* pattern;
        // Captures in column order. A field runs up to the literal that follows it; if that
        // literal is not found, the field takes the whole rest and later fields get no column, as
        // with "Foo -Bar", where " - " needs both blanks. A leading literal that is missing is
        // passed over, "%%" skips text without storing it, and a display name such as "Track
        // number" is turned into the field's own name.
        std::vector<std::pair<std::string, std::string>> captures;
    } matches[] = {
        {"Foo - Bar", "%artist% - %title%", {{"artist", "Foo"}, {"title", "Bar"}}},
        {"Foo -Bar", "%artist% - %title%", {{"artist", "Foo -Bar"}}},
        {"01.Title", "%tracknumber%. %title%", {{"tracknumber", "01.Title"}}},
        {"01.   Title", "%tracknumber%. %title%", {{"tracknumber", "01"}, {"title", "Title"}}},
        {"Song", "CD1 - %title%", {{"title", "Song"}}},
        {"Song  ", "%title%", {{"title", "Song"}}},
        {" Song", "%title%", {{"title", " Song"}}},
        {"01. Foo - Bar", "%tracknumber%. %artist% - %title%", {{"tracknumber", "01"}, {"artist", "Foo"}, {"title", "Bar"}}},
        {"xyz", "%a%%b%", {{"a", "xyz"}}},
        {"skip-rest", "%%-%x%", {{"x", "rest"}}},
        {"5", "%Track number%", {{"tracknumber", "5"}}},
        {"X", "%ARTIST%", {{"artist", "X"}}},
        {"calm", "%mood%", {{"mood", "calm"}}},
        {"a - b", "%x% - %x%", {{"x", "b"}}},       // the later capture of a name wins
        {"   -b", "%x%-%y%", {{"x", ""}, {"y", "b"}}},  // blanks only: an empty value, still a column
        {"text", "no fields", {}},
        {"text", "%open", {}},
        {"", "%title%", {}},
    };
    for (const match_row& r : matches) {
        const std::string text(r.text), pattern(r.pattern);
        CAPTURE(text);
        CAPTURE(pattern);
        // Sized for a single track, so index 0 is both the track written and the only value to
        // read back from each column.
        autofill_result result(1);
        autofill_match_pattern(r.text, r.pattern, info, result, 0);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& field : result.fields) got.emplace_back(field.name, field.values[0]);
        // Compares the order and number of columns too, so a field that should have no column
        // fails the check even if its value would be empty.
        CHECK(got == r.captures);
    }

    // The result has exactly one line per track: short text is padded with empty lines, and lines
    // beyond the track count are dropped. Both kinds of line break are accepted.
    CHECK(autofill_clipboard_lines("a\r\nb\r\n", 4) == strings{"a", "b", "", ""});
    CHECK(autofill_clipboard_lines("a\nb\nc", 2) == strings{"a", "b"});

    // Applying: a record found case-insensitively, a new one appended; an empty cell removes the field.
    properties_field_list fields;
    fields.emplace_back("artist", 2);
    fields.emplace_back("Mood", 2);
    fields[0].set_single_value(properties_field_model::all, "old");
    autofill_result result(2);
    // Calls add to the same result. Track 0 gives "01", "Foo; Baz" and "Bar"; track 1 has no ". "
    // in its text, so tracknumber takes all of it and its artist and title cells stay empty.
    autofill_match_pattern("01. Foo; Baz - Bar", "%tracknumber%. %artist% - %title%", info, result, 0);
    autofill_match_pattern("nothing here", "%tracknumber%. %artist% - %title%", info, result, 1);
    autofill_match_pattern("calm", "%mood%", info, result, 0);
    autofill_apply(result, fields, 2, info);
    // Artist and Mood already exist, so only tracknumber and title are appended, in the order in
    // which the pattern named them.
    REQUIRE(fields.size() == 4);
    CHECK(values(fields[0], 0) == strings{"Foo", "Baz"});  // multi-value: split at ';'
    // The track keeps an entry holding an empty list here, unlike split_field_values above, after
    // which find_values returns null.
    CHECK(fields[0].find_values(1)->empty());              // the track it did not match loses the field
    CHECK(values(fields[1], 0) == strings{"calm"});
    CHECK(fields[2].name() == "tracknumber");
    CHECK(values(fields[2], 1) == strings{"nothing here"});
    CHECK(fields[3].name() == "title");
}

TEST_CASE("text history: front insertion, the limit, empty lines, the menu's commands") {
    // This is a reference to the shared history, not a copy, so each block below first sets the
    // content it relies on.
    text_history& patterns = autofill_pattern_history();
    patterns.set_text("%title%\n");
    CHECK(patterns.read() == strings{"%title%"});
    // The checks show add returning true for a text already in the list, which it moves to the
    // front, and false for an empty or a new one. The false for "a\nb" is no refusal: it is stored
    // as "a|b", because a line break separates entries in the saved text.
    CHECK_FALSE(patterns.add(""));
    CHECK_FALSE(patterns.add("a\nb"));
    CHECK(patterns.read() == strings{"a|b", "%title%"});
    CHECK(patterns.add("%title%"));
    CHECK(patterns.read() == strings{"%title%", "a|b"});
    CHECK(patterns.get_text() == "%title%\na|b\n");

    patterns.set_text("");
    // Eleven entries fit exactly. Adding p11 afterwards pushes out p0, which leaves p11 down to
    // p1.
    for (int i = 0; i < 11; ++i) patterns.add(("p" + std::to_string(i)).c_str());
    CHECK(patterns.read().size() == 11);
    patterns.add("p11");  // a 12th distinct pattern drops the oldest
    strings twelve = patterns.read();
    CHECK(twelve.size() == 11);
    CHECK(twelve.front() == "p11");
    CHECK(twelve.back() == "p1");

    // Blank lines in the stored text are skipped when reading, wherever they stand, so they never
    // turn into empty entries.
    patterns.set_text("\n\nx\n\n\ny\n");
    CHECK(patterns.read() == strings{"x", "y"});

    // A real combo box is needed because the history's methods work on a window handle. It is
    // created without WS_VISIBLE, so nothing appears on the screen.
    HWND combo = CreateWindowExW(0, L"COMBOBOX", L"", WS_POPUP | CBS_DROPDOWN, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    REQUIRE(combo != nullptr);
    patterns.load_into_combo(combo);
    CHECK(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 2);
    SetWindowTextW(combo, L"y");
    // Command 2 looks up the text typed in the combo, removes that entry from the history and
    // brings the drop-down list into line. With a text that is not in the history it returns
    // false.
    CHECK(patterns.run_menu_command(combo, 2));
    CHECK(patterns.read() == strings{"x"});
    CHECK(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 1);
    SetWindowTextW(combo, L"absent");
    CHECK_FALSE(patterns.run_menu_command(combo, 2));
    // Command 1 empties the history whatever is typed, so it succeeds even though "absent" was
    // never an entry.
    CHECK(patterns.run_menu_command(combo, 1));
    CHECK(patterns.read().empty());
    wchar_t typed[32] = {};
    GetWindowTextW(combo, typed, 32);
    CHECK(std::wstring(typed) == L"absent");  // wiping keeps the typed text
    DestroyWindow(combo);
    patterns.set_text("%title%");

    text_history& names = field_name_history();
    // Saved so that the shared list can be put back at the end. The two checks that follow expect
    // the initial nine names, and a leftover MOOD would break them on a second run in the same
    // process.
    const std::string saved = names.get_text();
    CHECK(names.read().front() == "ARTIST");
    CHECK(names.read().size() == 9);
    names.add("MOOD");
    CHECK(names.read().front() == "MOOD");
    names.set_text(saved.c_str());

    struct name_row {
        const char* name;
        // Inner blanks are allowed. Empty names, '=', '%', angle brackets, control characters and
        // bytes outside ASCII are not.
        bool valid;
    } valid_names[] = {{"MOOD", true}, {"album artist", true}, {"", false}, {"a=b", false}, {"50%", false},
                       {"<x>", false}, {"caf\xC3\xA9", false}, {"tab\there", false}};
    for (const name_row& r : valid_names) {
        CAPTURE(r.name);
        CHECK(track_info::is_valid_field_name(r.name) == r.valid);
    }
}

TEST_CASE("Metadata commands: Remove and Crop, Copy text, Paste spreading, Paste fields, Auto track number") {
    const properties_field_info& info = field_info();
    // Builds a fresh list for each block: the standard names fill rows 0 to 13, mood is row 14 and
    // zeta row 15, which gives the 16 rows that the indices below rely on. Only track 0 has a
    // mood, so that row shows differing values.
    auto make = [] {
        properties_field_list fields;
        for (const char* name : properties_field_info::standard_names) fields.emplace_back(name, 4);
        fields.emplace_back("mood", 4);
        fields.emplace_back("zeta", 4);
        fields[0].set_single_value(properties_field_model::all, "A");
        fields[13].set_single_value(properties_field_model::all, "line 1\r\nline 2");
        fields[14].set_single_value(0, "calm");
        return fields;
    };

    properties_field_list removed = make();
    // A standard row is emptied but stays in the list, while an extra one is deleted. Of rows 0
    // and 14 only mood disappears, so 16 rows become 15 and zeta moves up to index 14.
    CHECK(properties_remove_rows(removed, {0, 14}));
    CHECK(removed.size() == 15);
    CHECK(removed[0].name() == "artist");
    CHECK(removed[0].all_empty());
    CHECK(removed[14].name() == "zeta");

    properties_field_list cropped = make();
    // Cropping is removal of the rows that are not selected. Rows 1 to 13 are standard and only
    // lose their values, mood is deleted, and artist and zeta keep theirs.
    properties_remove_rows(cropped, properties_other_rows(16, {0, 15}));
    CHECK(cropped.size() == 15);
    CHECK(values(cropped[0], 0) == strings{"A"});
    CHECK(cropped[13].all_empty());
    CHECK(cropped[14].name() == "zeta");

    properties_field_list fields = make();
    // With several rows each must fit on one line, so a value with a line break is cut to its
    // first line plus "(...)". A single row, checked next, is copied whole and with its break.
    // Extra fields appear in capitals within angle brackets.
    CHECK(properties_copy_text(fields, {0, 13, 14}, info) ==
          "Artist : A\r\nComment : line 1 (...)\r\n<MOOD> : \xC2\xABmultiple values\xC2\xBB calm");
    CHECK(properties_copy_text(fields, {13}, info) == "Comment : line 1\r\nline 2");
    CHECK(properties_value_cell_text(fields[13]) == "line 1 (...)");

    // Paste of records: one per selected row; a single-track record spreads to every track.
    properties_field_list records;
    // Records are matched to the selected rows by position and their names are ignored: "whatever"
    // lands in title, "other" in album.
    records.emplace_back("whatever", 1);
    records[0].set_single_value(0, "one");
    records.emplace_back("other", 2);
    records[1].set_single_value(1, "second only");
    CHECK(properties_paste_records(fields, {1, 2, 3}, records, 4));
    CHECK(fields[1].name() == "title");
    for (uint32_t t = 0; t < 4; ++t) CHECK(values(fields[1], t) == strings{"one"});
    CHECK(fields[2].name() == "album");
    // A record of two tracks is not spread: its empty first track empties track 0, its second goes
    // to track 1, and tracks 2 and 3 are left without a value.
    CHECK_FALSE(fields[2].has_values(0));
    CHECK(values(fields[2], 1) == strings{"second only"});
    CHECK_FALSE(fields[2].has_values(3));

    // Paste of text: several rows take a line each; the rows after the last line are emptied.
    CHECK(properties_paste_text(fields, {0, 4, 14}, "X; Y\r\nRock; Pop", info));
    // Artist and genre are the fields named as multi-value when field_info was built, so their
    // pasted lines are split at ';'.
    CHECK(values(fields[0], 2) == strings{"X", "Y"});
    CHECK(values(fields[4], 3) == strings{"Rock", "Pop"});
    CHECK(fields[14].all_empty());
    // With one row selected the text is not divided into lines; the row takes it whole, break
    // included.
    CHECK(properties_paste_text(fields, {1}, "whole\r\ntext", info));
    CHECK(values(fields[1], 0) == strings{"whole\r\ntext"});
    CHECK_FALSE(properties_paste_text(fields, {}, "x", info));

    // Paste fields: an existing row (ASCII case) takes the record spread; a new one is appended as it is.
    properties_field_list pasted;
    pasted.emplace_back("GENRE", 1);
    pasted[0].set_single_value(0, "Jazz");
    pasted.emplace_back("newfield", 1);
    pasted[1].set_single_value(0, "only first");
    const std::vector<uint32_t> appended = properties_paste_fields_into(fields, pasted, 4);
    // Only the indices of appended rows are returned. The pasted GENRE went into row 4, which
    // keeps its own lower-case name, so 16 is the sole entry.
    CHECK(appended == std::vector<uint32_t>{16});
    CHECK(values(fields[4], 3) == strings{"Jazz"});
    CHECK(fields[4].name() == "genre");
    CHECK(values(fields[16], 0) == strings{"only first"});
    CHECK_FALSE(fields[16].has_values(1));
    // An appended record is widened from its single track to the four of the list, since rows must
    // cover the same tracks; the added tracks stay empty.
    CHECK(fields[16].track_count() == 4);
    // Names no tag writer takes are refused at the paste, so that the dialog's later writes do not fail.
    properties_field_list refused;
    for (const char* name : {"A=B", "<x>", "", "bad\x01", "PERCENT%", "caf\xC3\xA9"}) {
        refused.emplace_back(name, 1);
        refused.back().set_single_value(0, "v");
    }
    refused.emplace_back("fine", 1);
    refused.back().set_single_value(0, "kept");
    // The six refused names take up no index, so "fine" follows directly after row 16.
    CHECK(properties_paste_fields_into(fields, refused, 4) == std::vector<uint32_t>{17});
    REQUIRE(fields.size() == 18);
    CHECK(fields[17].name() == "fine");
    CHECK(values(fields[17], 0) == strings{"kept"});

    bool added = false;
    properties_field_model mood("MOOD", 4);
    // The name is compared without regard to case, so MOOD replaces row 14 and returns that index.
    // A name not yet present goes to the end, index 18 after 18 rows, and sets the flag.
    CHECK(properties_add_or_replace(fields, mood, added) == 14);
    CHECK_FALSE(added);
    CHECK(properties_add_or_replace(fields, properties_field_model("brand new", 4), added) == 18);
    CHECK(added);

    // Numbers count files in a run of neighbours from the same folder, compared without case, and
    // do not come from the file names. The fourth path is in C:\A again, but C:\B stands between,
    // so it starts a new run: number 1 of 1 instead of 3 of 3.
    const auto numbers = properties_auto_track_number(
        {"C:\\A\\1.flac", "c:\\a\\2.flac", "C:\\B\\1.flac", "C:\\A\\3.flac", "x.flac"});
    REQUIRE(numbers.size() == 2);
    const char* expected_numbers[] = {"1", "2", "1", "1", "1"};
    const char* expected_totals[] = {"2", "2", "1", "1", "1"};
    for (uint32_t t = 0; t < 5; ++t) {
        CAPTURE(t);
        CHECK(values(numbers[0], t) == strings{expected_numbers[t]});
        CHECK(values(numbers[1], t) == strings{expected_totals[t]});
    }
    CHECK(numbers[0].name() == "tracknumber");
    CHECK(numbers[1].name() == "totaltracks");
}

TEST_CASE("Metadata menu: items by selection, track count and clipboard; the Tools variant's submenu") {
    // Reduces a menu to its ids in order, so a comparison covers position as well as presence.
    auto ids = [](const properties_menu_state& state) {
        std::vector<int> out;
        for (const properties_menu_item& item : properties_metadata_menu(state)) out.push_back(item.id);
        return out;
    };
    properties_menu_state one_row;
    one_row.selected = 1;
    CHECK(ids(one_row) == std::vector<int>{3, 4, 6, 7, 0, 9, 8, 10, 0, 15, 16, 17, 0, 5, 11, 14});
    // Each state copies the one before and changes a single thing. Three rows of one track lose
    // items 3 and 4; with four tracks item 3 returns and 13 joins, while 4 stays limited to a
    // single row.
    properties_menu_state rows_one_track = one_row;
    rows_one_track.selected = 3;
    CHECK(ids(rows_one_track) == std::vector<int>{6, 7, 0, 9, 8, 10, 0, 15, 16, 17, 0, 5, 11, 14});
    properties_menu_state rows_tracks = rows_one_track;
    rows_tracks.tracks = 4;
    CHECK(ids(rows_tracks) == std::vector<int>{3, 6, 7, 0, 9, 8, 10, 0, 15, 16, 17, 0, 5, 11, 13, 14});
    properties_menu_state none;
    CHECK(ids(none) == std::vector<int>{5, 11, 14});
    properties_menu_state tools_none;
    tools_none.from_tools = true;
    const auto tools_items = properties_metadata_menu(tools_none);
    // The Tools variant puts its submenu entry first even when no row is selected, and then shows
    // it disabled instead of leaving it out.
    CHECK(tools_items[0].id == -1);
    CHECK(tools_items[0].in_selection);
    CHECK_FALSE(tools_items[0].enabled);

    // Defaults and greyed items.
    for (const properties_menu_item& item : properties_metadata_menu(one_row)) {
        // Compared for every item, so a second default would fail too. The default is 3 with one
        // row selected and 5 with none, where item 3 does not exist.
        CHECK(item.is_default == (item.id == 3));
        if (item.id == 10 || item.id == 11) CHECK_FALSE(item.enabled);
    }
    for (const properties_menu_item& item : properties_metadata_menu(none)) CHECK(item.is_default == (item.id == 5));
    properties_menu_state text = one_row;
    // Text on the clipboard enables item 10 alone; item 11 stays grey. The state starts from
    // one_row because item 10 is absent without a selection.
    text.text_on_clipboard = true;
    for (const properties_menu_item& item : properties_metadata_menu(text)) {
        if (item.id == 10) CHECK(item.enabled);
        if (item.id == 11) CHECK_FALSE(item.enabled);
    }
}
