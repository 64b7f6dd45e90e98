// The SysLink lines of the main window: the window text of markup, link records per control, the
// navigation line with one and several music folders, and the two now-playing lines.
#include <doctest/doctest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/win32/syslink.h"
#include "library/folder_view_node.h"
#include "shell/localization.h"
#include "ui/navigation_line.h"
#include "ui/now_playing_lines.h"
#include "ui/syslink_lines.h"

namespace {

// Loads the language table for 0x409, US English, in its constructor, because the expected strings
// below are English wording such as "Unknown artist" and "Playback stopped".
struct language_once {
    language_once() { load_language_table(0x409); }
};

// The function-local static is constructed on the first call and later calls do nothing, so each
// test case that compares wording calls this first and can run alone or in any order.
void ensure_language() { static language_once once; }

// "0:[all genres]|A|X [2001]": the kind, then the levels (keys of a level joined by ",").
std::string describe(const view_path& where) {
    // Empty levels leave nothing between the bars, so at(0, 2) gives "0:|", while at(0, 1) and
    // at(0, 0) both give "0:". A comparison of these strings cannot tell no level from one empty
    // level.
    std::string out = std::to_string(where.kind) + ":";
    for (size_t i = 0; i < where.path.size(); ++i) {
        if (i) out += "|";
        bool first = true;
        for (const list_text& key : where.path[i]) {
            if (!first) out += ",";
            first = false;
            out += key.utf8();
        }
    }
    return out;
}

// Keeps the order and writes one string per target, so comparing with an expected list checks the
// number and the order of the links as well as their places.
std::vector<std::string> describe(const std::vector<view_path>& targets) {
    std::vector<std::string> out;
    for (const view_path& t : targets) out.push_back(describe(t));
    return out;
}

// Builds a place whose levels hold no keys. With kind 0, the number of levels selects the entry: 0
// for genres, 1 for artists, 2 for albums.
view_path at(int kind, size_t empty_levels) {
    view_path out;
    out.kind = kind;
    out.path.resize(empty_levels);
    return out;
}

// Feeds the line builder from plain fields that a test fills in. The value lists are handed out as
// copies, so one source can serve several builds.
class fake_source final : public now_playing_source {
public:
    std::map<script_id, std::string> texts;
    bool track = true;
    bool playing = true;
    std::vector<std::wstring> artists, album_artists;

    bool format(script_id script, std::string& out) override {
        // The map's operator[] yields an empty string for a script the test never set, so unset
        // texts such as the date read as "". Without a track the text is emptied and the result is
        // false, whatever the map holds.
        out = track ? texts[script] : "";
        return track;
    }
    bool is_playing() override { return playing; }
    void artist_values(std::vector<std::wstring>& out) override { out = artists; }
    void album_artist_values(std::vector<std::wstring>& out) override { out = album_artists; }
};

}  // namespace

TEST_CASE("SysLink window text: links numbered by id, & doubled only where the control takes it as a prefix") {
    struct row {
        std::string markup;
        std::wstring prefixed, plain;  // before Vista; from Vista on (LWS_NOPREFIX)
    };
    // In the third row every ampersand is doubled by itself: the two inside the link become four
    // and the single one after it becomes two. In the plain form they stay as they are, and both
    // forms number the links from 0.
    const row rows[] = {
        {"", L"", L""},
        {"Earth, Wind & Fire", L"Earth, Wind && Fire", L"Earth, Wind & Fire"},
        {"<a>A&&B</a> & \xc3\xa9", L"<a id=\"0\">A&&&&B</a> && \u00e9", L"<a id=\"0\">A&&B</a> & \u00e9"},
        {"a < b", L"a < b", L"a < b"},
        {"Go: <a>x</a>, y, <a>z</a>", L"Go: <a id=\"0\">x</a>, y, <a id=\"1\">z</a>",
         L"Go: <a id=\"0\">x</a>, y, <a id=\"1\">z</a>"},
    };
    for (const row& r : rows) {
        CHECK(syslink_window_text(r.markup, true) == r.prefixed);
        CHECK(syslink_window_text(r.markup, false) == r.plain);
        // Unasked, the text suits this system's control.
        CHECK(syslink_window_text(r.markup) == (syslink_takes_prefix() ? r.prefixed : r.plain));
    }
    // The link a click names: its id, whatever index the control reports.
    NMLINK link = {};
    // The structure was zeroed, so its id is empty and the control's index 3 is the answer. The id
    // "1" then wins over that index, and "web", which is not a number, falls back to 3 again.
    link.item.iLink = 3;
    CHECK(syslink_clicked_index(link) == 3);
    lstrcpyW(link.item.szID, L"1");
    CHECK(syslink_clicked_index(link) == 1);
    lstrcpyW(link.item.szID, L"web");
    CHECK(syslink_clicked_index(link) == 3);
}

TEST_CASE("SysLink markup: user text cannot form a link, links and prefixes are built as written") {
    struct row {
        const wchar_t* link;
        const wchar_t* plain;
        std::string markup;
    };
    // Brackets in user text are kept apart by blanks so they no longer read as a tag: "<a>x" turns
    // into "< a > x". Where a blank is already present, as in "a < b", no second one is added.
    const row rows[] = {
        {L"Song", L" [1:00]", "<a>Song</a> [1:00]"},
        {L"<a>x</a>", L"", "<a>< a > x < /a ></a>"},
        {L"a < b", L"c>d", "<a>a < b</a>c > d"},
        {L"x", L"<a href=\"y\">z", "<a>x</a>< a href=\"y\" > z"},
    };
    for (const row& r : rows) {
        syslink_text t;
        t.append_link(r.link);
        t.append_text(r.plain);
        CHECK(t.markup() == r.markup);
    }
    syslink_text a, b;
    append_prefix(a, "Navigation:");
    // A prefix ends in exactly one blank: "Navigation:" gains one, and "You are here: " keeps the
    // one it has.
    append_prefix(b, "You are here: ");
    CHECK(a.markup() == "Navigation: ");
    CHECK(b.markup() == "You are here: ");
}

TEST_CASE("link records: per control, by link index, replaced when the line is set again") {
    link_targets targets;
    // The two controls' records are independent. Setting 1068 again with one place drops its old
    // index 1 and leaves 1080 with its two levels. An index past the end, a control never set and
    // a cleared control all give null.
    targets.set(1068, {at(0, 0), at(1, 0)});
    targets.set(1080, {at(0, 2)});
    REQUIRE(targets.find(1068, 1) != nullptr);
    CHECK(targets.find(1068, 1)->kind == 1);
    CHECK(targets.find(1068, 2) == nullptr);
    CHECK(targets.find(1067, 0) == nullptr);
    targets.set(1068, {at(2, 1)});
    CHECK(targets.find(1068, 0)->kind == 2);
    CHECK(targets.find(1068, 1) == nullptr);
    CHECK(targets.find(1080, 0)->path.size() == 2);
    targets.clear(1080);
    CHECK(targets.find(1080, 0) == nullptr);
}

TEST_CASE("navigation line: the current place plain, the others links, with one and several music folders") {
    ensure_language();
    view_path music;
    music.kind = 1;
    // The folder path becomes one level per part, so D:\Music reads as "1:D:|Music" in the
    // expected targets.
    music.path = folder_view_node::folder_path(L"D:\\Music");
    view_path roots;
    roots.kind = 2;
    roots.path.resize(1);
    append_folders_root_key(roots.path[0]);
    // Written out here instead of being taken from append_folders_root_key, so the comparison also
    // checks the key that function appends.
    const std::string root_key = "{7644CAF4-800E-4771-B16D-D161B8B08887}";

    struct row {
        const char* name;
        view_path current;
        std::vector<std::string> folders;
        std::string markup;
        std::vector<std::string> targets;
    };
    // Targets list only the links, in line order: four when the current place is one of the
    // entries, five when it is none of them, as with D:\Music shown while the one folder is
    // C:\Other. One folder gives "music folder" leading straight to it; two give "music folders"
    // leading to the root key's place.
    const row rows[] = {
        {"albums, one folder", at(0, 2), {"D:\\Music"},
         "Navigation: <a>genres</a>, <a>artists</a>, albums, <a>music folder</a>, <a>my computer</a>",
         {"0:", "0:", "1:D:|Music", "1:"}},
        {"the one folder", music, {"D:\\Music"},
         "Navigation: <a>genres</a>, <a>artists</a>, <a>albums</a>, music folder, <a>my computer</a>",
         {"0:", "0:", "0:|", "1:"}},
        {"genres, two folders", at(0, 0), {"D:\\Music", "E:\\"},
         "Navigation: genres, <a>artists</a>, <a>albums</a>, <a>music folders</a>, <a>my computer</a>",
         {"0:", "0:|", "2:" + root_key, "1:"}},
        {"music folders, none", roots, {},
         "Navigation: <a>genres</a>, <a>artists</a>, <a>albums</a>, music folders, <a>my computer</a>",
         {"0:", "0:", "0:|", "1:"}},
        {"my computer", at(1, 0), {"D:\\Music"},
         "Navigation: <a>genres</a>, <a>artists</a>, <a>albums</a>, <a>music folder</a>, my computer",
         {"0:", "0:", "0:|", "1:D:|Music"}},
        {"a place on no entry", music, {"C:\\Other"},
         "Navigation: <a>genres</a>, <a>artists</a>, <a>albums</a>, <a>music folder</a>, <a>my computer</a>",
         {"0:", "0:", "0:|", "1:C:|Other", "1:"}},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        navigation_text line;
        // Text put in beforehand must be gone afterwards, which shows that the builder starts the
        // line anew and does not append to it.
        line.append_text(L"left over");
        build_navigation_line(line, r.current, r.folders);
        CHECK(line.markup() == r.markup);
        CHECK(describe(line.targets()) == r.targets);
    }
    // "artists" (one empty level) and "albums" (two) are told apart from "genres" (none).
    navigation_text line;
    // Checked through the markup because describe() writes "0:" for both genres and artists. The
    // empty folder list also shows that the plural entry stays a link when there are no folders.
    build_navigation_line(line, at(0, 1), {});
    CHECK(line.markup() ==
          "Navigation: <a>genres</a>, artists, <a>albums</a>, <a>music folders</a>, <a>my computer</a>");
}

TEST_CASE("now playing: the lines for each kind of track, in and out of library mode") {
    ensure_language();
    using s = now_playing_source;
    struct row {
        const char* name;
        // A "?" stands for an unknown value: as artist it gives "Unknown artist", as album it
        // drops the album part, and as album artist it leaves the album without a link. A suffix
        // artist that is not empty adds " by" and the name after the album.
        std::string artist, suffix_artist, album, album_artist, date;
        std::vector<std::wstring> artists, album_artists;
        bool library_mode;
        std::string line2;
        std::vector<std::string> targets;
        std::string album_place;  // "" when none is recorded
    };
    // Artist links come from the value list, not from splitting the text: "A, B" with two values
    // gives two links, while "Earth, Wind & Fire" as one value stays one. With no values the text
    // itself is linked, as for "Solo". Targets keep the raw name "<a>" although the markup shows
    // "< a >", and outside library mode there are no links or album place at all.
    const row rows[] = {
        {"no artist, no album", "?", "", "?", "?", "", {}, {}, true, "Unknown artist", {}, ""},
        {"album X of 2001, artist unknown", "?", "", "X", "C", "2001", {}, {L"C"}, true,
         "Unknown artist, album: <a>X [2001]</a>", {"0:[all genres]|C|X [2001]"}, "0:[all genres]|C|X [2001]"},
        {"two artist values", "A, B", "", "?", "A, B", "", {L"A", L"B"}, {L"A", L"B"}, true,
         "Artist: <a>A</a>, <a>B</a>", {"0:[all genres]|A", "0:[all genres]|B"}, ""},
        {"one value with a comma", "Earth, Wind & Fire", "", "?", "Earth, Wind & Fire", "", {L"Earth, Wind & Fire"},
         {L"Earth, Wind & Fire"}, true, "Artist: <a>Earth, Wind & Fire</a>", {"0:[all genres]|Earth, Wind & Fire"}, ""},
        {"album without date", "A", "", "X", "A", "", {L"A"}, {L"A"}, true, "Artist: <a>A</a>, album: <a>X</a>",
         {"0:[all genres]|A", "0:[all genres]|A|X"}, "0:[all genres]|A|X"},
        {"track artist besides the album artist", "A", "V", "Mix", "V", "1999", {L"A"}, {L"V"}, true,
         "Artist: <a>A</a>, album: <a>Mix [1999]</a> by <a>V</a>",
         {"0:[all genres]|A", "0:[all genres]|V|Mix [1999]", "0:[all genres]|V"}, "0:[all genres]|V|Mix [1999]"},
        {"an artist the record has no value for", "Solo", "", "?", "?", "", {}, {}, true, "Artist: <a>Solo</a>",
         {"0:[all genres]|Solo"}, ""},
        {"album artist unknown", "A", "", "X", "?", "", {L"A"}, {}, true, "Artist: <a>A</a>, album: X",
         {"0:[all genres]|A"}, ""},
        {"played from a folder", "A, B", "V", "X", "V", "2001", {L"A", L"B"}, {L"V"}, false,
         "Artist: A, B, album: X [2001] by V", {}, ""},
        {"markup in the names", "<a>", "", "a>b", "<a>", "", {L"<a>"}, {L"<a>"}, true,
         "Artist: <a>< a ></a>, album: <a>a > b</a>", {"0:[all genres]|<a>", "0:[all genres]|<a>|a>b"},
         "0:[all genres]|<a>|a>b"},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        // A new source for each row keeps texts and value lists from carrying over into the next
        // one.
        fake_source source;
        source.texts[s::title] = "Song";
        source.texts[s::time] = " [0:12 / 3:45]";
        source.texts[s::artist] = r.artist;
        source.texts[s::suffix_artist] = r.suffix_artist;
        source.texts[s::album] = r.album;
        source.texts[s::album_artist] = r.album_artist;
        source.texts[s::date] = r.date;
        source.artists = r.artists;
        source.album_artists = r.album_artists;
        now_playing_lines lines;
        build_now_playing_lines(lines, source, r.library_mode);
        CHECK(lines.line1.markup() == "<a>Song</a> [0:12 / 3:45]");
        CHECK(lines.line2.markup() == r.line2);
        CHECK(describe(lines.line2.targets()) == r.targets);
        CHECK(lines.has_album_location == !r.album_place.empty());
        if (lines.has_album_location) {
            // Only the path is filled in, so the "0:" in the expected text comes from the kind a
            // new view_path starts with.
            view_path place;
            place.path = lines.album_location.to_path();
            CHECK(describe(place) == r.album_place);
        }
    }
}

TEST_CASE("now playing: with no track the first line says whether playback is starting, the rest is cleared") {
    ensure_language();
    fake_source source;
    source.texts[now_playing_source::title] = "Song";
    source.texts[now_playing_source::artist] = "A";
    source.texts[now_playing_source::album] = "X";
    source.texts[now_playing_source::album_artist] = "A";
    source.artists = source.album_artists = {L"A"};
    now_playing_lines lines;
    build_now_playing_lines(lines, source, true);
    // Makes sure the first build did record an album place; otherwise the later check that it is
    // cleared would prove nothing.
    REQUIRE(lines.has_album_location);

    // The same lines object is built again with the texts still set, so what disappears does so
    // because format() returns false. The playing flag then only chooses between the two messages.
    source.track = false;
    source.playing = true;
    build_now_playing_lines(lines, source, true);
    CHECK(lines.line1.markup() == "Starting playback...");
    CHECK(lines.line2.markup() == "");
    CHECK(lines.line2.targets().empty());
    CHECK_FALSE(lines.has_album_location);
    source.playing = false;
    build_now_playing_lines(lines, source, true);
    CHECK(lines.line1.markup() == "Playback stopped");
}

TEST_CASE("now-playing line 1: a title too long for the line is cut with an ellipsis so the time stays whole") {
    // Every character 7 pixels wide, as a fixed-width font would be.
    const line_measure measure = [](const std::wstring& text) { return static_cast<int>(text.size()) * 7; };
    const std::wstring time = L" [0:12 / 3:45]";  // 14 characters, 98 pixels
    struct row {
        std::wstring title;
        int width;
        std::wstring shown;
    };
    // The title gets the width less the 98 pixels of the time, and the ellipsis uses 7 of that.
    // With 7 units for "Tone \U0001D11E clef", 6 remain, which would end inside the pair; the half
    // is dropped, then the blank before it, leaving "Tone" and the ellipsis. One unit more lets
    // the whole pair in.
    const row rows[] = {
        {L"Song", 200, L"Song"},                                      // fits
        {L"Song", 4 * 7 + 98, L"Song"},                               // fits exactly
        {L"Songs", 4 * 7 + 98, L"Son\u2026"},                         // one character too long: cut
        {L"A very long song title", 98 + 8 * 7, L"A very\u2026"},      // the blank before the cut dropped
        {L"Tone \U0001D11E clef", 98 + 7 * 7, L"Tone\u2026"},         // a surrogate pair never split
        {L"Tone \U0001D11E clef", 98 + 8 * 7, L"Tone \U0001D11E\u2026"},
        {L"Anything", 50, L"\u2026"},                                 // not even the time fits
        {L"", 10, L""},                                               // nothing to cut
    };
    for (const row& r : rows) {
        INFO(r.width);
        CHECK(fit_title(r.title, time, r.width, measure) == r.shown);
    }

    fake_source source;
    source.texts[now_playing_source::title] = "A title far too long for the line it is shown on";
    source.texts[now_playing_source::time] = " [0:12 / 3:45]";
    source.texts[now_playing_source::artist] = "?";
    source.texts[now_playing_source::album] = "?";
    now_playing_lines lines;
    // Room for 20 characters holds the 19 of "A title far too lon" and the ellipsis. The cut
    // title, ellipsis included, stays inside the link, and the time follows it whole.
    build_now_playing_lines(lines, source, true, measure, 98 + 20 * 7);
    CHECK(lines.line1.markup() == "<a>A title far too lon\xE2\x80\xA6</a> [0:12 / 3:45]");
    build_now_playing_lines(lines, source, true);  // no measure: as it is
    CHECK(lines.line1.markup() == "<a>A title far too long for the line it is shown on</a> [0:12 / 3:45]");
}
