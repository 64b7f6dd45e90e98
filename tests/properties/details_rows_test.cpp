// The Details tab's rows over a store made here: location rows, sizes, time stamp, duration with samples,
// the format summary with shares, ReplayGain, the "Other" group and the order of groups and rows.
#include <doctest/doctest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/services/service_registry.h"
#include "metadata/browse_fields.h"
#include "metadata/track_handle.h"
#include "metadata/track_info.h"
#include "properties/details_tab.h"
#include "shell/localization.h"

namespace {

// Compares the rows as plain text: rows_of runs the standard source and then the other-fields step
// into one collector and flattens its groups to lines, and value_of picks a value by label. Infos
// and sizes come from a fake_store keyed by handle, while details_rows_handle can give the handle
// a cached length and time stamp of its own, so a test can tell which of the two a row used. Each
// case calls english() first, because labels and formats are compared in that language. The last
// case fills a collector by hand, to check replacing and ordering without tracks.
void english() {
    static bool loaded = false;
    // The service table is shared by the whole test program, so it is built here only while it is
    // still empty.
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    if (!loaded) load_language_table(0x409);
    loaded = true;
}

// A lookup over infos and stats given by the test.
class fake_store final : public service_counted<loaded_info_lookup> {
public:
    struct entry {
        track_info_store info;
        file_stats stats;
    };
    // The keys are bare addresses that keep no track alive: a test must hold its track_handle_ref
    // for as long as it uses the entry.
    std::map<const track_handle*, entry> entries;

    bool get_stats(const track_handle* track, file_stats& out) override {
        auto found = entries.find(track);
        // A track without an entry stands for one whose info is not loaded; an entry with
        // untouched stats stands for a file of unknown size.
        if (found == entries.end()) return false;
        out = found->second.stats;
        return true;
    }
    bool get_info(const track_handle* track, const track_info*& out) override {
        auto found = entries.find(track);
        if (found == entries.end()) return false;
        // Points into the map's entry, not at a copy. Adding further entries does not move it, but
        // removing this one would leave the pointer dangling.
        out = &found->second.info;
        return true;
    }
};

track_handle_ref details_rows_handle(const char* path, uint32_t subsong, float cached_length = 0, uint64_t stamp = 0) {
    track_handle_ref out;
    track_handle_registry::get().get_handle(out, track_location(path, subsong));
    // With both values left at 0 the handle is given no info here, just its path and subsong.
    if (cached_length > 0 || stamp) {
        browse_fields_builder record;
        track_info_store info;
        info.set_length(cached_length);
        record.fill_from_info(info);
        out->set_info(record, stamp, 0, true);
    }
    return out;
}

track_info_store audio(double length, const char* rate, const char* channels, const char* codec = "FLAC") {
    track_info_store info;
    info.set_length(length);
    info.info_set("codec", track_info::npos, codec, track_info::npos);
    info.info_set("samplerate", track_info::npos, rate, track_info::npos);
    info.info_set("channels", track_info::npos, channels, track_info::npos);
    return info;
}

// "group|label|value" per row, in display order.
std::vector<std::string> rows_of(const std::vector<track_handle_ref>& tracks, fake_store& store) {
    details_row_collector rows;
    details_standard_source().build_rows(tracks, &store, rows);
    // Shares the collector with the standard rows, so groups() below orders both together.
    rows.add_other_fields(tracks, &store);
    std::vector<std::string> out;
    for (const details_group& group : rows.groups())
        for (const details_row& row : group.rows) out.push_back(group.name + "|" + row.label + "|" + row.value);
    return out;
}

// Takes the first row with the label, whatever its group. In "General|Duration|2:05" the bars are
// at 7 and 16, so the label is the 8 characters from 8. "(none)" tells a missing row from one with
// an empty value.
std::string value_of(const std::vector<std::string>& rows, const std::string& label) {
    for (const std::string& row : rows) {
        const size_t first = row.find('|');
        const size_t second = row.find('|', first + 1);
        if (row.substr(first + 1, second - first - 1) == label) return row.substr(second + 1);
    }
    return "(none)";
}

}  // namespace

TEST_CASE("Details: one track of a file gives every location row but no subsong; other fields in their group") {
    english();
    FILETIME stamp_time;
    // The third number is the day of the week, which the conversion ignores; the 5 is the day.
    // Starting from local time makes the expected text the same in whatever time zone the test
    // runs.
    SYSTEMTIME local = {2024, 3, 0, 5, 14, 7, 9, 0};
    FILETIME local_time;
    REQUIRE(SystemTimeToFileTime(&local, &local_time));
    REQUIRE(LocalFileTimeToFileTime(&local_time, &stamp_time));
    // Joins the two halves of the FILETIME into the single 64-bit number that the handle keeps.
    const uint64_t stamp = (static_cast<uint64_t>(stamp_time.dwHighDateTime) << 32) | stamp_time.dwLowDateTime;

    fake_store store;
    track_handle_ref track = details_rows_handle("file://C:\\Music\\Album\\song.flac", 0, 3.0f, stamp);
    auto& e = store.entries[track.get()];
    e.info = audio(125.5, "44100", "2");
    e.info.info_set("bitspersample", track_info::npos, "16", track_info::npos);
    e.info.info_set("bitrate", track_info::npos, "900", track_info::npos);
    e.info.info_set("md5", track_info::npos, "ABCDEF", track_info::npos);
    e.info.info_set("tool", track_info::npos, "libFLAC 1.4.2", track_info::npos);
    e.info.info_set("tagtype", track_info::npos, "vorbiscomment", track_info::npos);
    e.info.info_set("encoding", track_info::npos, "lossless", track_info::npos);
    // A name that no standard row uses, so it must turn up under "Other", in capitals and angle
    // brackets; the fields set above must not appear there a second time.
    e.info.info_set("decoder_note", track_info::npos, "kept", track_info::npos);
    replaygain_values rg;
    // Just the track gain is set, so the ReplayGain group is expected to hold a single row.
    rg.track_gain = -3.2f;
    e.info.set_replaygain(rg);
    // 1.5 times 1024, which gives the "1.5KB" below.
    e.stats.size = 1536;

    const std::vector<std::string> rows = rows_of({track}, store);
    const std::vector<std::string> expected = {
        "Location|File name|song.flac",
        "Location|Folder name|C:\\Music\\Album",
        "Location|File path|C:\\Music\\Album\\song.flac",
        "Location|File size|1.5KB (1 536 bytes)",
        "Location|Last modified|2024-03-05 14:07:09",
        // The info's exact length, not the handle's cached 3 s.
        "General|Duration|2:05.500 (5 534 550 samples)",
        "General|Format|FLAC / lossless / 900 kbps / stereo / 44100 Hz / 16-bit / vorbiscomment",
        "General|Creator|libFLAC 1.4.2",
        "General|MD5|ABCDEF",
        "ReplayGain|Track|-3.20 dB",
        "Other|<DECODER_NOTE>|kept",
    };
    // The samples suffix groups no digits: compare it apart.
    CHECK(value_of(rows, "Duration") == "2:05.500 (5534550 samples)");
    // Both lists lose their Duration row; comparing the rest whole still catches a row that is
    // extra, missing or out of order.
    std::vector<std::string> without_duration;
    for (const std::string& row : rows)
        if (row.find("|Duration|") == std::string::npos) without_duration.push_back(row);
    std::vector<std::string> expected_without;
    for (const std::string& row : expected)
        if (row.find("|Duration|") == std::string::npos) expected_without.push_back(row);
    CHECK(without_duration == expected_without);
    // All bits set is the value for an unknown time, which must not be formatted as a date.
    CHECK(details_format_timestamp(~0ull) == "<invalid timestamp>");
}

TEST_CASE("Details: several tracks summarise; shares by duration, sizes once per file, missing sizes hide the row") {
    english();
    fake_store store;
    track_handle_ref a = details_rows_handle("file://C:\\Music\\x.flac", 1, 300.0f);
    track_handle_ref b = details_rows_handle("file://C:\\Music\\x.flac", 2, 100.0f);
    track_handle_ref c = details_rows_handle("file://C:\\Music\\x.flac", 3);
    store.entries[a.get()].info = audio(300, "44100", "2");
    store.entries[b.get()].info = audio(100, "48000", "6");
    store.entries[c.get()].info = audio(0, "48000", "6", "Vorbis");
    for (auto& entry : store.entries) entry.second.stats.size = 1000;

    std::vector<std::string> rows = rows_of({a, b, c}, store);
    CHECK(value_of(rows, "File path") == "C:\\Music\\x.flac");
    CHECK(value_of(rows, "Subsong index") == "1, 2, 3");
    CHECK(value_of(rows, "File name") == "x.flac");
    CHECK(value_of(rows, "Total size") == "1000B");  // one file, counted once, below 1024 bytes
    CHECK(value_of(rows, "Duration") == "6:40.000");  // differing rates: no samples
    // The weights are seconds: 300 of 400 is 75.0% and 100 of 400 is 25.0%. The third track has
    // length 0 and so no weight, which is why its Vorbis does not appear and FLAC stands without a
    // share.
    CHECK(value_of(rows, "Format") == "FLAC / 2 (75.0%); 6 (25.0%) ch / 44100 Hz (75.0%); 48000 Hz (25.0%)");
    CHECK(value_of(rows, "<CODEC>") == "(none)");  // several tracks: no "Other" group

    // Without lengths the shares count tracks; a missing size hides the total.
    fake_store counted;
    track_handle_ref d = details_rows_handle("file://C:\\Music\\d.flac", 0);
    track_handle_ref e = details_rows_handle("file://C:\\Other\\e.flac", 0);
    counted.entries[d.get()].info = audio(0, "44100", "2");
    counted.entries[e.get()].info = audio(0, "44100", "6");
    // The second file's size stays unset. A total of 5 bytes would be wrong for the pair, so no
    // total is expected.
    counted.entries[d.get()].stats.size = 5;
    rows = rows_of({d, e}, counted);
    // One track of two is 50.0%; the rate, equal on both, is shown without a share.
    CHECK(value_of(rows, "Format") == "FLAC / 2 (50.0%); 6 (50.0%) ch / 44100 Hz");
    CHECK(value_of(rows, "Total size") == "(none)");
    CHECK(value_of(rows, "File names") == "d.flac, e.flac");
    CHECK(value_of(rows, "Folder names") == "C:\\Music, C:\\Other");
    CHECK(value_of(rows, "File path") == "(none)");
    CHECK(value_of(rows, "Duration") == "(none)");

    // A track without info: no shares at all, and the ReplayGain rows go.
    track_handle_ref f = details_rows_handle("file://C:\\x\\f.flac", 0);
    rows = rows_of({d, f}, counted);
    // Empty, not "(none)": the row is still there, with nothing in it.
    CHECK(value_of(rows, "Format") == "");

    // More than 100 characters of names end in " ..." after the last one that fitted.
    std::vector<track_handle_ref> many;
    // No track has info here, so the names can come from the handles' paths alone.
    fake_store empty;
    // Each of the first names has 21 characters and each separator 2. Four names make 90, still
    // within 100, so a fifth is added and makes 113; the sixth is left out.
    for (int i = 0; i < 12; ++i)
        many.push_back(details_rows_handle(("file://C:\\M\\long-file-name-" + std::to_string(i) + ".flac").c_str(), 0));
    rows = rows_of(many, empty);
    const std::string names = value_of(rows, "File names");
    CHECK(names.substr(names.size() - 4) == " ...");
    CHECK(names.find("long-file-name-4.flac ...") != std::string::npos);  // 113 characters, then the cut
    CHECK(names.find("long-file-name-5.flac") == std::string::npos);
}

TEST_CASE("Details list: rows replace equal keys, groups in their order, copy text") {
    english();
    details_row_collector rows;
    rows.add_row("Zebra", 0, "z", "1");
    rows.add_row("General", 1, "b", "2");
    rows.add_row("alpha", 0, "a", "3");
    rows.add_row("General", 0, "c", "4");
    rows.add_row("General", 1, "B", "5");  // same priority and name (case-insensitive): replaces
    rows.add_row("Location", 0, "l", "6");
    const auto groups = rows.groups();
    std::vector<std::string> names;
    for (const auto& g : groups) names.push_back(g.name);
    // Location and General come ahead of the others, which follow by name without regard to case:
    // by character code "Zebra" would precede "alpha". The order of adding does not count.
    CHECK(names == std::vector<std::string>{"Location", "General", "alpha", "Zebra"});
    REQUIRE(groups[1].rows.size() == 2);
    // Within a group the lower priority number comes first, so "c" with 0 stands before "b" with 1
    // although it was added later.
    CHECK(groups[1].rows[0].label == "c");
    CHECK(groups[1].rows[1].value == "5");

    details_row empty{0, "Empty", ""};
    // The row without a value is left out, and the line break stands between rows, not after the
    // last. The replaced row has the new value 5 but is still copied under "b".
    CHECK(details_copy_text({&groups[1].rows[0], &empty, &groups[1].rows[1]}) == "c : 4\r\nb : 5");
}
