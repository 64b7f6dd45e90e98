// track_info_changes: the difference a writer edits by.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "metadata/tag_edit.h"
#include "tests/metadata/info_text.h"

namespace {

// Flattens the changes to the same text form the rows use: fields joined by semicolons, values by
// commas, as in "artist=B,A;title=New". A removed field has no wanted values, so it appears as a
// bare "genre=".
std::string changed_names(const track_info_changes& changes) {
    std::string out;
    for (uint32_t i = 0; i < changes.count(); ++i) {
        if (i) out += ";";
        out += changes.name(i);
        out += "=";
        for (size_t j = 0; j < changes.values(i).size(); ++j) out += (j ? "," : "") + changes.values(i)[j];
    }
    return out;
}

}  // namespace

TEST_CASE("track_info_changes names only the fields whose values differ") {
    struct row {
        const char* stored;
        const char* wanted;
        const char* changes;
    };
    const row rows[] = {
        {"title=Old;artist=A,B;album=X", "title=New;artist=A,B;album=X", "title=New"},
        {"TITLE=T;ALBUM ARTIST=Q", "title=T;album artist=Q", ""},        // only the names' case differs
        {"artist=A,B", "artist=B,A", "artist=B,A"},                        // order of values is a change
        {"artist=A;artist=B", "artist=A,B", ""},                           // repeats read as one list
        {"title=T;genre=Jazz", "title=T", "genre="},                       // removed
        {"title=T", "title=T;comment=C", "comment=C"},                     // added
        {"title=T;x=1;y=2", "y=3;title=T;x=1", "y=3"},                     // field order is no change
    };
    for (const row& r : rows) {
        CAPTURE(r.stored);
        CAPTURE(r.wanted);
        track_info_store stored = metadata_test::info_from_text(r.stored);
        track_info_store wanted = metadata_test::info_from_text(r.wanted);
        track_info_changes changes(stored, wanted);
        CHECK(changed_names(changes) == r.changes);
        // These rows carry no ReplayGain, so here an empty list of names must mean no change at
        // all. With gains in play the two can differ, as the next test shows.
        CHECK(changes.empty() == (std::string(r.changes).empty()));
    }
}

TEST_CASE("track_info_changes compares each ReplayGain value and ignores technical info") {
    track_info_store stored = metadata_test::info_from_text("title=T");
    replaygain_values rg;
    rg.track_gain = -6.5f;
    rg.track_peak = 0.99914551f;
    stored.set_replaygain(rg);
    stored.info_set("codec", track_info::npos, "FLAC", track_info::npos);
    stored.set_length(10);

    // The copy starts with the same title and gains, so the only differences before the first
    // check are the codec and the length.
    track_info_store wanted(stored);
    wanted.info_set("codec", track_info::npos, "MP3", track_info::npos);
    wanted.set_length(11);
    CHECK(track_info_changes(stored, wanted).empty());

    // The rg variable still holds the track gain and peak stored earlier, so setting it again
    // changes the album gain alone, from unset to -7.0.
    rg.album_gain = -7.0f;
    wanted.set_replaygain(rg);
    track_info_changes changes(stored, wanted);
    CHECK_FALSE(changes.empty());
    CHECK(changes.album_gain_changed());
    CHECK_FALSE(changes.track_gain_changed());
    CHECK_FALSE(changes.track_peak_changed());
    // The lookup by field name ignores letter case, and a name that is no ReplayGain field, such
    // as title, answers false.
    CHECK(changes.replaygain_field_changed("REPLAYGAIN_ALBUM_GAIN"));
    CHECK_FALSE(changes.replaygain_field_changed("replaygain_track_peak"));
    CHECK_FALSE(changes.replaygain_field_changed("title"));
    // The count covers only the named fields, not ReplayGain. Here it is 0 while empty() is false,
    // so a writer that loops over the count alone would miss the gain change.
    CHECK(changes.count() == 0);
}

TEST_CASE("track_info_changes answers by name whatever the letter case") {
    track_info_store stored = metadata_test::info_from_text("Title=Old;Genre=Rock");
    track_info_store wanted = metadata_test::info_from_text("TITLE=New");
    track_info_changes changes(stored, wanted);
    CHECK(changes.meta_changed("title"));
    CHECK(changes.wanted_values("title") == std::vector<std::string>{"New"});
    CHECK(changes.meta_changed("GENRE"));
    // Genre is missing from the wanted info, so it is a change with no values, meaning removal.
    // Album is in neither info and is no change, so ask meta_changed before reading an empty list
    // as a removal.
    CHECK(changes.wanted_values("genre").empty());
    CHECK_FALSE(changes.meta_changed("album"));
}
