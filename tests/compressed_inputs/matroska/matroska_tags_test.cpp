// Matroska tags: the reading and writing tables, file-level and targeted Tags, rebuilding with stored bytes kept,
// the lift of common chapter fields, and pictures from attachments.

#include <doctest/doctest.h>

#include <algorithm>
#include <string>

#include "compressed_inputs/matroska/ebml_writer.h"
#include "compressed_inputs/matroska/matroska_file.h"
#include "compressed_inputs/matroska/matroska_tags.h"
#include "foundation/kpl/crc32.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/album_art.h"
#include "metadata/audio_block.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/compressed_inputs/matroska/ebml_builder.h"

using namespace mkv;

namespace {

// The bytes in more follow the TagString as they are, so they must be whole encoded elements, such
// as a TagLanguage or a nested SimpleTag. Left empty, they add nothing.
bytes simple(const std::string& name, const std::string& value, const bytes& more = {}) {
    return el(id::simple_tag, cat({el(id::tag_name, str(name)), el(id::tag_string, str(value)), more}));
}
// Empty targets leave the Targets element out altogether instead of writing an empty one. Tests
// use this form, tag({}, ...), for file-level tags, where TITLE reads as the album and ARTIST as
// the album artist.
bytes tag(const bytes& targets, std::initializer_list<bytes> simples) {
    return el(id::tag, cat({targets.empty() ? bytes() : el(id::targets, targets), cat(simples)}));
}
// Gives one child of Targets, not a Targets element, so it can be joined by cat with UID elements
// before tag() wraps the whole.
bytes level(uint64_t l) { return el(id::target_type_value, u(l)); }

// Chapters get no end time and start 10,000,000 ns (10 ms) apart: three UIDs start at 0,
// 10,000,000 and 20,000,000. They share the name "Chapter title", so a test can tell a chapter's
// own name from a title that came out of the Tags.
bytes chapters_of(std::initializer_list<uint64_t> uids) {
    std::vector<bytes> atoms;
    uint64_t start = 0;
    for (uint64_t uid : uids) {
        atoms.push_back(el(id::chapter_atom, {el(id::chapter_uid, u(uid)), el(id::chapter_time_start, u(start)),
                                              el(id::chapter_display, el(id::chap_string, str("Chapter title")))}));
        start += 10000000;
    }
    return el(id::chapters, el(id::edition_entry, cat(atoms)));
}

// Empty chapters add no bytes to the Segment, which gives a file without chapters. The Tags stand
// in front of the only Cluster, so a Tags element that changes its size has audio right behind it.
bytes file_with(const bytes& tags_el, const bytes& chapters = {}) {
    return file_of(segment({info(100), pcm_tracks(), chapters, tags_el, cluster(0, {block(1, 0, ramp(0, 8))})}));
}

class recording_sink final : public service_counted<decoder_event_sink> {
public:
    // The severity goes in front of the text, so one string comparison checks both: severity 1
    // with the text "Matroska tags too large" is stored as "1 Matroska tags too large".
    void report(const char* message, uint32_t severity) override {
        events.push_back(std::to_string(severity) + " " + message);
    }
    std::vector<std::string> events;
};

// Keeps the stream, the opened Matroska object and the optional sink together for one test. The
// sink pointer is a plain view for reading the events; sink_ref holds the reference that keeps the
// object alive, so the pointer must not be used after sink_ref lets go.
struct opened {
    file_stream_ref file;
    Matroska::matroska_file f;
    service_ptr<decoder_event_sink> sink_ref;
    recording_sink* sink = nullptr;

    // The warnings of get_info go to this sink.
    void record_events() {
        sink = new recording_sink();
        service_ref holder;
        // The cast picks the decoder_event_sink base, the type that sink_ref hands out, before the
        // pointer loses its static type in the general service reference.
        holder.attach(static_cast<decoder_event_sink*>(sink));
        sink_ref.attach_ref(std::move(holder));
        f.set_event_sink(sink_ref.get());
    }
};

// The bytes are put into a memory file of their own, so a commit changes o.file and leaves the
// content passed in untouched. Tests rely on this when they compare the file with the original
// bytes afterwards.
void open_file(opened& o, const bytes& content, input_open_reason reason) {
    compressed_test::services_built();
    o.file = compressed_test::memory_file_with(content);
    o.f.open(o.file, "memory://a.mka", reason, abort_never);
}

// Stages `info` for the subsong, commits, and opens what the file then holds in `back`.
void write_and_reopen(opened& o, uint32_t subsong, const track_info& info, opened& back) {
    // A commit writes what was staged before it, so the order is fixed. The result is opened from
    // a copy of the written bytes, so what back reports comes from those bytes and not from state
    // still held in o.
    o.f.stage_info(subsong, info, abort_never);
    o.f.commit_info(abort_never);
    open_file(back, compressed_test::file_bytes(*o.file), input_open_info);
}

// A field that is not there gives an empty list instead of an error, so a comparison with an empty
// list is the check that a field is absent.
std::vector<std::string> values(const track_info& info, const char* name) {
    std::vector<std::string> out;
    const int32_t i = info.meta_find(name);
    if (i < 0) return out;
    for (uint32_t j = 0; j < info.meta_value_count(static_cast<uint32_t>(i)); ++j)
        out.push_back(info.meta_value(static_cast<uint32_t>(i), j));
    return out;
}

// The field holds these values (none: removed), the other fields as they were.
void set_values(track_info& info, const char* name, const std::vector<std::string>& v) {
    // The new info is built apart because the old one is still being read. Copying it whole first
    // keeps what is not a meta field, such as the technical info; then the meta fields are cleared
    // and added again one by one. A field that is set ends up last.
    track_info_store copy;
    copy.copy(info);
    copy.meta_remove_all();
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        // This comparison respects case, so the caller must spell the name as get_info returned
        // it. Another spelling would carry the old field over along with the new values.
        if (std::string(info.meta_name(i)) != name) copy.copy_meta_field(info, i);
    }
    // The first value creates the field and later ones are appended to it, its index being looked
    // up again each time. With no values the loop does not run, and the field stays removed.
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == 0) copy.meta_set(name, track_info::npos, v[0].c_str(), track_info::npos);
        else copy.meta_add_value(v[i].c_str(), static_cast<uint32_t>(copy.meta_find(name)));
    }
    info.copy(copy);
}

// How often the text stands in the bytes.
size_t count_text(const bytes& b, const std::string& text) {
    size_t n = 0;
    // After a hit the search goes on one byte further, not behind the whole match, so overlapping
    // hits count too: "aa" stands twice in "aaa".
    for (auto it = b.begin(); (it = std::search(it, b.end(), text.begin(), text.end())) != b.end(); ++it) ++n;
    return n;
}

// The Tag elements of a Tags content: each one's level and its SimpleTags' names.
struct parsed_tag {
    // Zero stands for an element that was not found. If a Tag carries several of them, the last
    // one read is kept.
    uint64_t level = 0, chapter = 0;
    // The two lists run in parallel: a name and the bytes at the same index belong together. That
    // holds only while each SimpleTag has exactly one TagName, as those the tests pass in have.
    std::vector<std::string> names;
    std::vector<bytes> simple_bytes;
};
// Expects the content of a Tags element without its own ID and size, the form in which
// matroska_build_tags returns it. Nested handlers walk Tag, then Targets and SimpleTag, and fill
// one parsed_tag for each Tag in stored order.
std::vector<parsed_tag> parse_tags(const bytes& content) {
    std::vector<parsed_tag> out;
    Matroska::ebml_reader r(compressed_test::memory_file_with(content), abort_never);
    auto tags = Matroska::make_handler([&](uint32_t element, uint64_t, Matroska::ebml_reader& t) {
        if (element != id::tag) return;
        parsed_tag p;
        auto children = Matroska::make_handler([&](uint32_t k, uint64_t, Matroska::ebml_reader& c) {
            if (k == id::targets) {
                auto targets = Matroska::make_handler([&](uint32_t x, uint64_t, Matroska::ebml_reader& g) {
                    if (x == id::target_type_value) p.level = Matroska::read_unsigned(g);
                    if (x == id::tag_chapter_uid) p.chapter = Matroska::read_unsigned(g);
                });
                Matroska::ebml_walk_children(c, targets);
            } else if (k == id::simple_tag) {
                // Reading the raw content uses up the SimpleTag in the outer reader, so its fields
                // are parsed by a second reader over the copied bytes. The copy starts behind the
                // SimpleTag's ID and size.
                bytes raw = Matroska::read_binary(c);
                p.simple_bytes.push_back(raw);
                Matroska::ebml_reader s(compressed_test::memory_file_with(raw), abort_never);
                auto fields = Matroska::make_handler([&](uint32_t x, uint64_t, Matroska::ebml_reader& v) {
                    // Only direct children are looked at, so the name of a SimpleTag nested in
                    // this one is not collected and does not shift the parallel lists.
                    if (x == id::tag_name) p.names.push_back(Matroska::read_utf8_string(v));
                });
                Matroska::ebml_walk_children(s, fields);
            }
        });
        Matroska::ebml_walk_children(t, children);
        out.push_back(p);
    });
    Matroska::ebml_walk_children(r, tags);
    return out;
}

}  // namespace

TEST_CASE("Matroska tags: a track's DURATION text in seconds") {
    // The result is hours * 3600 + minutes * 60 + seconds, so "01:02:03.250" gives 3600 + 120 +
    // 3.25 = 3723.25. Hours may have three digits and the fraction may be absent, as "123:00:00"
    // shows. Minutes or seconds of 60, missing parts, trailing characters and an empty text give
    // -1.
    const struct {
        const char* text;
        double seconds;
    } cases[] = {{"00:00:01.500000000", 1.5}, {"01:02:03.250", 3723.25}, {"123:00:00", 442800},
                 {"00:00:00.000000000", 0},  {"00:60:00.0", -1},       {"00:00:60.0", -1},
                 {"1.5", -1},                {"00:00:01.5x", -1},      {"", -1}};
    for (const auto& c : cases) {
        CAPTURE(c.text);
        CHECK(Matroska::matroska_duration_text_seconds(c.text) == doctest::Approx(c.seconds));
    }
}

TEST_CASE("Matroska tags: the reading and writing tables") {
    struct row {
        const char* tag_name;
        uint64_t level;
        const char* field;
    };
    // The level decides the field: ARTIST is the artist at 30 and the album artist at 50. Tag
    // names match in any case ("Title"), several levels may lead to one field (TITLE at 50 and
    // 70), and a name outside the table, such as GENRE, comes back unchanged.
    const row reading[] = {
        {"TITLE", 50, "album"},          {"Title", 30, "title"},           {"TITLE", 70, "album"},
        {"ARTIST", 30, "artist"},        {"ARTIST", 50, "album artist"},   {"PART_NUMBER", 30, "tracknumber"},
        {"PART_NUMBER", 50, "discnumber"}, {"TOTAL_PARTS", 50, "totaltracks"}, {"TOTAL_PARTS", 60, "totaldiscs"},
        {"TOTAL_PARTS", 30, "totaltracks"}, {"DATE_RECORDED", 30, "date"}, {"DATE_RELEASED", 50, "release date"},
        {"REPLAYGAIN_GAIN", 30, "replaygain_track_gain"}, {"REPLAYGAIN_PEAK", 50, "replaygain_album_peak"},
        {"GENRE", 30, "GENRE"},
    };
    for (const row& r : reading) {
        CAPTURE(r.tag_name);
        CAPTURE(r.level);
        CHECK(Matroska::matroska_field_name(r.tag_name, r.level) == r.field);
    }
    // This is not a plain mirror of the table above. TOTAL_PARTS reads as totaltracks at 30 and at
    // 50 but is written at 50, and the date read at 30 here is written at 50. Field names match in
    // any case ("Album Artist"); an unknown one, such as Mood, keeps its spelling and goes to
    // level 30.
    const row writing[] = {
        {"TITLE", 50, "album"},          {"TITLE", 30, "title"},          {"ARTIST", 30, "artist"},
        {"ARTIST", 50, "Album Artist"},  {"PART_NUMBER", 30, "tracknumber"}, {"TOTAL_PARTS", 50, "totaltracks"},
        {"PART_NUMBER", 50, "discnumber"}, {"TOTAL_PARTS", 60, "totaldiscs"}, {"DATE_RECORDED", 50, "date"},
        {"DATE_RELEASED", 50, "release date"}, {"REPLAYGAIN_GAIN", 30, "replaygain_track_gain"},
        {"REPLAYGAIN_PEAK", 50, "replaygain_album_peak"}, {"Mood", 30, "Mood"},
    };
    for (const row& r : writing) {
        CAPTURE(r.field);
        std::string name;
        uint64_t l;
        // Both name and level are results handed back through references; the level has no value
        // before this call.
        Matroska::matroska_tag_name(r.field, name, l);
        CHECK(name == r.tag_name);
        CHECK(l == r.level);
    }
}

TEST_CASE("Matroska tags: file-level, chapter and track Tags in the infos") {
    // Five kinds of Tag: without Targets, with only a level, with chapter UID 0, aimed at a track,
    // and aimed at chapter 22. The first three count for the whole file; UID 0 does not name a
    // chapter.
    const bytes tags_el = el(id::tags, {
        tag({}, {simple("TITLE", "The Album"), simple("ARTIST", "A")}),
        tag(level(30), {simple("Title", "Song"), simple("REPLAYGAIN_GAIN", "-3.20 dB")}),
        tag(cat({level(30), el(id::tag_chapter_uid, u(0))}), {simple("COMMENT", "chapter zero is the file")}),
        tag(el(id::tag_track_uid, u(1)), {simple("BPS", "1411200")}),
        tag(el(id::tag_chapter_uid, u(22)), {simple("ARTIST", "B")}),
    });
    opened o;
    open_file(o, file_with(tags_el), input_open_info);
    track_info_store ti;
    // This file has no chapters, so subsong 0 is the whole file. In the files with chapters below,
    // subsong 1 is the first chapter and subsong 2 the second.
    o.f.get_info(0, ti, abort_never);
    CHECK(values(ti, "album") == std::vector<std::string>{"The Album"});
    CHECK(values(ti, "album artist") == std::vector<std::string>{"A"});
    CHECK(values(ti, "title") == std::vector<std::string>{"Song"});
    CHECK(values(ti, "COMMENT") == std::vector<std::string>{"chapter zero is the file"});
    // A Tag aimed at a track UID describes that track, so its fields must not show up among the
    // file's.
    CHECK(values(ti, "BPS").empty());
    // The gain is read into the numeric ReplayGain values of the info, so it is checked there:
    // "-3.20 dB" becomes -3.2.
    CHECK(ti.get_replaygain().track_gain == doctest::Approx(-3.2));

    // With chapters: a chapter's own fields, then the file's others; the chapter's title stays.
    opened c;
    open_file(c, file_with(tags_el, chapters_of({21, 22})), input_open_info);
    c.f.get_info(2, ti, abort_never);
    CHECK(values(ti, "album artist") == std::vector<std::string>{"A"});
    // The Tag aimed at chapter 22 has no TargetTypeValue, yet its ARTIST reads as the artist,
    // while the ARTIST of the Tag without Targets reads as the album artist. Both can therefore
    // stand side by side in one info.
    CHECK(values(ti, "artist") == std::vector<std::string>{"B"});
    // The file has a level 30 title, and it is shown instead of the chapter's name. The next file
    // has no such title, and there the name from the chapter's display appears.
    CHECK(values(ti, "title") == std::vector<std::string>{"Song"});
    const bytes only_file = el(id::tags, tag({}, {simple("ARTIST", "A")}));
    opened t;
    open_file(t, file_with(only_file, chapters_of({21, 22})), input_open_info);
    t.f.get_info(1, ti, abort_never);
    CHECK(values(ti, "title") == std::vector<std::string>{"Chapter title"});
    CHECK(values(ti, "album artist") == std::vector<std::string>{"A"});

    // A second TagString in one SimpleTag replaces the first, as a second TagName does: the info shows it with the
    // rest, without a warning, and a write takes the file. Kept while its value is unchanged, the SimpleTag's
    // stored bytes go back as they were and read back to the same value; changed, it is written with one TagString.
    const bytes repeated = el(id::simple_tag, {el(id::tag_name, str("X")), el(id::tag_string, str("1")),
                                               el(id::tag_string, str("2"))});
    // The Tag has no Targets, so its TITLE is read as the album. That leaves the title free to be
    // a new field in the first write below.
    const bytes twice = el(id::tags, tag({}, {repeated, simple("TITLE", "Kept with the rest")}));
    struct write_case {
        const char* field;
        const char* value;
        std::vector<std::string> x_after;
        bool x_stored;  // the repeated SimpleTag kept byte for byte
    };
    // The first write touches another field, so X must come back with both of its TagStrings. The
    // second changes X itself, so its SimpleTag has to be rebuilt with the single value 3.
    const write_case writes[] = {
        {"title", "New", {"2"}, true},
        {"X", "3", {"3"}, false},
    };
    for (const write_case& w : writes) {
        const std::string field = w.field;
        CAPTURE(field);
        opened o;
        open_file(o, file_with(twice), input_open_write);
        o.record_events();
        track_info_store read;
        o.f.get_info(0, read, abort_never);
        // The sink was set after the open and before get_info, so a warning about the repeated
        // TagString would have been recorded here.
        CHECK(o.sink->events.empty());
        CHECK(values(read, "X") == std::vector<std::string>{"2"});
        CHECK(values(read, "album") == std::vector<std::string>{"Kept with the rest"});
        read.meta_set(w.field, track_info::npos, w.value, track_info::npos);
        opened back;
        write_and_reopen(o, 0, read, back);
        track_info_store after;
        back.f.get_info(0, after, abort_never);
        CHECK(values(after, "X") == w.x_after);
        CHECK(values(after, w.field) == std::vector<std::string>{w.value});
        // The stream properties must still be readable after the write, which shows that the
        // rewritten Tags did not damage the elements around them.
        CHECK(after.info_get_int("samplerate") == 8000);
        Matroska::ebml_reader r(back.file, abort_never);
        Matroska::matroska_index index = back.f.index();
        bool stored = false, single = false;
        // With nothing staged, matroska_build_tags gives back the stored Tags content, so this
        // shows what the commit put into the file.
        for (const parsed_tag& t : parse_tags(Matroska::matroska_build_tags(index, r, {}, {0}))) {
            for (size_t i = 0; i < t.names.size(); ++i) {
                if (t.names[i] != "X") continue;
                // The parsed bytes lack the SimpleTag's header, so the two-byte ID and one-byte
                // size, three bytes together, are skipped in the original as well.
                stored = t.simple_bytes[i] == bytes(repeated.begin() + 3, repeated.end());
                single = !stored;
            }
        }
        CHECK(stored == w.x_stored);
        // Two flags are needed because of a missing X: both would then stay false, and one of the
        // two checks fails whichever result the row wants.
        CHECK(single == !w.x_stored);
    }
}

TEST_CASE("Matroska tags: a write edits the SimpleTags of the changed fields and copies every other element as stored") {
    // A changed value keeps its SimpleTag's other children (language, default flag, nested tags); a repeated
    // field keeps its SimpleTags in order, drops those beyond the new values and copies its last for more; a new
    // field goes to the end of the first file-level Tag of its level, or into a new Tag; a Tag left without
    // SimpleTags goes. Targets (type names, several UIDs), binary values and Tags aimed elsewhere stay as they are.
    const bytes nested = simple("URL", "http://example.org");
    // The old and the new form differ in the TagString alone, so a write that dropped the
    // language, the default flag or the nested tag would fail the comparison of bytes.
    const bytes title_old = simple("TITLE", "Old", cat({el(id::tag_language, str("ger")), el(id::tag_default, u(0)), nested}));
    const bytes title_new = simple("TITLE", "New", cat({el(id::tag_language, str("ger")), el(id::tag_default, u(0)), nested}));
    const bytes genre = simple("GENRE", "Rock", el(id::tag_language, str("ger")));
    // This SimpleTag has a name but no TagString, so there is no text an edit could match. The
    // rows want it back unchanged and in its old place.
    const bytes binary = el(id::simple_tag, {el(id::tag_name, str("COVER_DATA")), el(0x485, bytes{1, 0, 3})});
    const bytes artist_a = simple("ARTIST", "A", el(id::tag_language, str("eng")));
    const bytes artist_b = simple("ARTIST", "B", el(id::tag_language, str("fre")));
    // The value C with the language of B: an added value takes over the other children of the
    // field's last SimpleTag, not those of the first, which would give "eng".
    const bytes artist_c = simple("ARTIST", "C", el(id::tag_language, str("fre")));
    const bytes album_targets = cat({level(50), el(0x63CA, str("ALBUM"))});
    const bytes album = tag(album_targets, {simple("TITLE", "The Album")});
    // Aimed at two tracks, this Tag is no place for file-level fields even though its level is 30.
    // It stays as stored in all rows, also when a level 30 field is added.
    const bytes two_tracks = tag(cat({level(30), el(id::tag_track_uid, u(1)), el(id::tag_track_uid, u(2))}),
                                 {simple("BPS", "1411200")});
    const bytes stored = cat({tag(level(30), {genre, title_old, artist_a, artist_b, binary}), album, two_tracks});
    // A SimpleTag with no stored model to copy is written with an explicit language "und" and
    // default flag 1, in this order of children. The order matters because whole byte strings are
    // compared.
    auto fresh = [](const char* name, const char* value) {
        return el(id::simple_tag, {el(id::tag_name, str(name)), el(id::tag_string, str(value)),
                                   el(id::tag_language, str("und")), el(id::tag_default, u(1))});
    };
    using edits = std::vector<std::pair<const char*, std::vector<std::string>>>;  // no values: removed
    struct row {
        const char* what;
        edits changes;
        bytes wanted;
    };
    // In the last row, comment belongs to level 30 and ends the first Tag; date becomes
    // DATE_RECORDED at 50 and joins the album's Tag; totaldiscs becomes TOTAL_PARTS at 60, a level
    // no Tag has, so a new Tag follows all stored ones. The album's new value stays in its old
    // SimpleTag.
    const row rows[] = {
        {"nothing changed", {}, stored},
        {"the title, with its language and nested tag", {{"title", {"New"}}},
         cat({tag(level(30), {genre, title_new, artist_a, artist_b, binary}), album, two_tracks})},
        {"one artist fewer", {{"artist", {"A"}}}, cat({tag(level(30), {genre, title_old, artist_a, binary}), album, two_tracks})},
        {"one artist more", {{"artist", {"A", "B", "C"}}},
         cat({tag(level(30), {genre, title_old, artist_a, artist_b, artist_c, binary}), album, two_tracks})},
        {"the album removed: its Tag goes", {{"album", {}}},
         cat({tag(level(30), {genre, title_old, artist_a, artist_b, binary}), two_tracks})},
        {"new fields: at the end of their level's Tag, or a new Tag",
         {{"comment", {"Hi"}}, {"date", {"2001"}}, {"album", {"Other"}}, {"totaldiscs", {"2"}}},
         cat({tag(level(30), {genre, title_old, artist_a, artist_b, binary, fresh("comment", "Hi")}),
              tag(album_targets, {simple("TITLE", "Other"), fresh("DATE_RECORDED", "2001")}), two_tracks,
              tag(level(60), {fresh("TOTAL_PARTS", "2")})})},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.what));
        opened o;
        open_file(o, file_with(el(id::tags, stored)), input_open_write);
        track_info_store wanted;
        o.f.get_info(0, wanted, abort_never);
        // The edits are laid over what get_info shows, so untouched fields are staged with their
        // stored values. The builder can then tell them from changed ones by comparing values.
        for (const auto& c : r.changes) set_values(wanted, c.first, c.second);
        std::map<uint64_t, track_info_packed> staged;
        staged[0] = track_info_packed(wanted);
        Matroska::ebml_reader rd(o.file, abort_never);
        Matroska::matroska_index index = o.f.index();
        // The builder is called directly, without a commit, so the exact bytes can be compared
        // before any placing in the file plays a part.
        const bytes got = Matroska::matroska_build_tags(index, rd, staged, {0});
        // Each byte becomes two hex digits, the high half first, so 0x4F is shown as "4f". CAPTURE
        // prints the text when the comparison below fails.
        std::string hex;
        for (uint8_t b : got) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        CAPTURE(hex);
        CHECK(got == r.wanted);
    }
}

TEST_CASE("Matroska tags: a CRC-32 of the Tags and of a changed Tag is computed anew") {
    // The checksum covers the bytes that follow it and is stored with the lowest byte first:
    // 0x11223344 becomes 44 33 22 11. It has to be the first child, in front of the content it
    // covers.
    auto with_crc = [](const bytes& content) {
        const uint32_t value = crc32_update(0, content.data(), content.size());
        return cat({el(0x3F, bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}),
                    content});
    };
    auto checked_tag = [&](const char* title) {
        return el(id::tag, with_crc(cat({el(id::targets, level(30)), simple("TITLE", title)})));
    };
    // This Tag has no CRC-32 and must not gain one: checksums are renewed where they stood and not
    // added elsewhere.
    const bytes kept = tag(level(50), {simple("TITLE", "Album")});
    opened o;
    open_file(o, file_with(el(id::tags, with_crc(cat({checked_tag("Old"), kept})))), input_open_write);
    track_info_store wanted;
    o.f.get_info(0, wanted, abort_never);
    wanted.meta_set("title", track_info::npos, "New", track_info::npos);
    std::map<uint64_t, track_info_packed> staged;
    staged[0] = track_info_packed(wanted);
    Matroska::ebml_reader rd(o.file, abort_never);
    Matroska::matroska_index index = o.f.index();
    // The outer checksum covers the inner one, so the changed Tag has to be finished first. A
    // stale value on either level makes the bytes differ from this freshly built result.
    CHECK(Matroska::matroska_build_tags(index, rd, staged, {0}) == with_crc(cat({checked_tag("New"), kept})));
}

TEST_CASE("Matroska tags: chapters staged alike lift their common field to the file level") {
    opened o;
    open_file(o, file_with(el(id::tags, tag({}, {simple("ARTIST", "A")})), chapters_of({21, 22})), input_open_write);
    // Both infos start empty instead of from get_info, so a field not set here counts as removed.
    // That is why the file's ARTIST has to go.
    track_info_store one, two;
    one.meta_set("album", track_info::npos, "Same", track_info::npos);
    one.meta_set("title", track_info::npos, "First", track_info::npos);
    two.meta_set("album", track_info::npos, "Same", track_info::npos);
    two.meta_set("title", track_info::npos, "Second", track_info::npos);
    o.f.stage_info(1, one, abort_never);
    o.f.stage_info(2, two, abort_never);
    // A file with chapters takes edits through its chapters, so staging subsong 0 is refused. The
    // refusal leaves the two infos staged before it in place, and the commit below still writes
    // them.
    CHECK_THROWS_AS(o.f.stage_info(0, one, abort_never), ketrel_io::exception_io_data);
    o.f.commit_info(abort_never);

    opened back;
    back.file = o.file;
    // Opens the same stream that was written, not a copy of its bytes, so the file, the index and
    // the reader r all look at the committed content.
    back.f.open(o.file, "memory://a.mka", input_open_info, abort_never);
    Matroska::ebml_reader r(o.file, abort_never);
    Matroska::matroska_index index = back.f.index();
    const Matroska::tag_structure tags = Matroska::matroska_read_tags(index, r);
    CHECK(tags.file.count("album") == 1);
    CHECK(tags.file.count("album artist") == 0);  // "A" was not staged for the chapters, so it went
    // The titles became the chapters' names (shorter than the old ones, they fit): no Tags for the chapters.
    CHECK(tags.chapters.count(21) == 0);
    // Stops the test here if the count is wrong, because the next line indexes the list.
    REQUIRE(back.f.chapters().size() == 2);
    CHECK(back.f.chapters()[0].title == "First");
    track_info_store ti;
    back.f.get_info(2, ti, abort_never);
    CHECK(values(ti, "album") == std::vector<std::string>{"Same"});
    CHECK(values(ti, "title") == std::vector<std::string>{"Second"});
}

TEST_CASE("Matroska tags: a write on one chapter changes that chapter's own Tags only, the file's kept") {
    // A field of one chapter goes into a Tag aimed at it; "Remove tags" on one chapter removes its own Tags (their
    // text gone from the bytes) and the chapter shows the file's fields again, which every other reader keeps.
    const bytes own = tag(cat({level(30), el(id::tag_chapter_uid, u(21))}), {simple("COMMENT", "Own words")});
    // The first Tag is file-level, so chapter 1 shows the album and album artist from there and
    // the comment from its own Tag. The two sources must stay apart when only the chapter is
    // written.
    const bytes tags_el = el(id::tags, cat({tag({}, {simple("TITLE", "Album"), simple("ARTIST", "A")}), own}));
    using list = std::vector<std::string>;
    struct row {
        const char* what;
        bool remove;
        list first_album, first_comment;
    };
    const row rows[] = {
        {"the album of chapter 1 written", false, {"New"}, {"Own words"}},
        {"Remove tags on chapter 1", true, {"Album"}, {}},
    };
    for (const row& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        opened o;
        open_file(o, file_with(tags_el, chapters_of({21, 22})), input_open_write);
        // Left empty, this info stages no fields at all, which is what "Remove tags" means here.
        // In the other row it is filled with what the chapter shows, the file's fields included.
        track_info_store first;
        if (!r.remove) {
            o.f.get_info(1, first, abort_never);
            first.meta_set("album", track_info::npos, "New", track_info::npos);
        }
        opened back;
        // Only subsong 1 is staged. The second chapter has no staged info, so a field missing from
        // the first must not be taken as removed for the whole file.
        write_and_reopen(o, 1, first, back);
        track_info_store ti;
        back.f.get_info(1, ti, abort_never);
        CHECK(values(ti, "album") == r.first_album);
        CHECK(values(ti, "album artist") == list{"A"});
        CHECK(values(ti, "comment") == r.first_comment);
        CHECK(values(ti, "title") == list{"Chapter title"});
        back.f.get_info(2, ti, abort_never);
        CHECK(values(ti, "album") == list{"Album"});
        CHECK(values(ti, "album artist") == list{"A"});
        CHECK(values(ti, "title") == list{"Chapter title"});

        Matroska::ebml_reader br(back.file, abort_never);
        Matroska::matroska_index bi = back.f.index();
        const Matroska::tag_structure tags = Matroska::matroska_read_tags(bi, br);
        // The file-level album must still be there with its old value. Moving it into the chapters
        // would show the same texts in this player but take it away from readers that look at
        // file-level tags only.
        REQUIRE(tags.file.count("album") == 1);
        CHECK(tags.file.at("album")[0].value == "Album");
        // Collects what chapter 22 holds in Tags of its own. The album artist and the chapter name
        // reach it from the file and from its display, so copies of them here would mean that the
        // write spilled over to the second chapter.
        list own_album_artist, chapter_titles;
        for (const auto& chapter : tags.chapters) {
            for (const auto& field : chapter.second) {
                for (const Matroska::tag_record& t : field.second) {
                    if (t.tag_name == "TITLE" && chapter.first == 22) chapter_titles.push_back(t.value);
                    if (field.first == "album artist" && chapter.first == 22) own_album_artist.push_back(t.value);
                }
            }
        }
        CHECK(chapter_titles.empty());
        CHECK(own_album_artist.empty());
        // The number of comment values expected doubles as the number of times the text may stand
        // in the file: once if the chapter keeps it, and not at all after the removal, not even as
        // leftover bytes in freed space.
        CHECK(count_text(compressed_test::file_bytes(*back.file), "Own words") == r.first_comment.size());
    }
}

TEST_CASE("Matroska tags: a Tag aimed at thousands of targets, or file tags pushed into thousands of chapters, is left out") {
    // Each target and each chapter gets its own copy of the records: these small files would make hundreds of
    // megabytes of them (the same shapes with ten times as many make gigabytes). Their tags are left out of the
    // info with a warning, the audio still decodes, and a write is refused.
    std::vector<bytes> simples;
    for (int i = 0; i < 10; ++i) simples.push_back(simple("NOTE" + std::to_string(i), std::string(100, 'n')));
    std::vector<bytes> targets;
    // UIDs begin at 1 because 0 stands for the file. With 20,000 targets and 10 SimpleTags the
    // copies would come to 200,000 records, with 20 MB in their values alone.
    for (uint64_t uid = 1; uid <= 20000; ++uid) targets.push_back(el(id::tag_chapter_uid, u(uid)));
    const bytes fanned = el(id::tags, el(id::tag, cat({el(id::targets, cat(targets)), cat(simples)})));

    // One Tag without Targets, so the n fields belong to the file and would be handed on to each
    // chapter. The names run from F0 to F(n-1), which makes F49 the last one when n is 50.
    auto file_tags = [](int n) {
        std::vector<bytes> s;
        for (int i = 0; i < n; ++i) s.push_back(simple("F" + std::to_string(i), "v"));
        return el(id::tags, el(id::tag, cat(s)));
    };
    // The start time equals the UID, so chapters begin one nanosecond apart. They have no display,
    // which keeps 2,000 of them small.
    auto chapters = [](uint64_t n) {
        std::vector<bytes> atoms;
        for (uint64_t uid = 1; uid <= n; ++uid)
            atoms.push_back(el(id::chapter_atom, {el(id::chapter_uid, u(uid)), el(id::chapter_time_start, u(uid))}));
        return el(id::chapters, el(id::edition_entry, cat(atoms)));
    };

    struct row {
        const char* what;
        bytes file;
        uint32_t subsong;
        bool refused;
    };
    // Chapters times file tags gives 2,000 * 200 = 400,000 records in the refused row and 100 * 50
    // = 5,000 in the accepted one. The last row guards against a limit so tight that it would hit
    // ordinary files.
    const row rows[] = {
        {"one Tag, 20,000 chapter UIDs", file_with(fanned), 0, true},
        {"2,000 chapters, 200 file tags", file_with(file_tags(200), chapters(2000)), 1, true},
        {"100 chapters, 50 file tags", file_with(file_tags(50), chapters(100)), 100, false},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // Shows that the size of the file is no protection: the refused ones stay under 250,000
        // bytes as well.
        CHECK(r.file.size() < 250000);
        opened o;
        open_file(o, r.file, input_open_write);
        track_info_store ti;
        // The accepted row only has to show its last tag on its last chapter; the warning and the
        // refused write below do not apply to it.
        if (!r.refused) {
            o.f.get_info(r.subsong, ti, abort_never);
            CHECK(values(ti, "F49") == std::vector<std::string>{"v"});
            continue;
        }
        o.record_events();
        o.f.get_info(r.subsong, ti, abort_never);
        CHECK(values(ti, "F49").empty());
        CHECK(ti.info_get_int("samplerate") == 8000);
        // The whole list is compared, so one call of get_info may report the problem once and
        // nothing else.
        CHECK(o.sink->events == std::vector<std::string>{"1 Matroska tags too large"});
        ti.meta_set("title", track_info::npos, "New", track_info::npos);
        // Staging still succeeds; the refusal comes from the commit, where the Tags would have to
        // be rebuilt from records that were left out.
        o.f.stage_info(r.subsong, ti, abort_never);
        CHECK_THROWS_WITH_AS(o.f.commit_info(abort_never), "Matroska tags too large", ketrel_io::exception_io_data);
        // The refusal must come before the first write, because a rebuild without the missing
        // records would lose the user's tags. The file has to be the same byte for byte.
        CHECK(compressed_test::file_bytes(*o.file) == r.file);

        Matroska::matroska_file d;
        d.open(compressed_test::memory_file_with(r.file), "memory://a.mka", input_open_decode, abort_never);
        // At 8000 Hz a sample lasts 125,000 ns while the other chapters last 1 ns, so the last
        // chapter is the one with audio to decode. In a file without chapters this is the only
        // subsong.
        const uint32_t last = d.subsong_id(d.subsong_count() - 1);  // the chapter that runs to the end
        d.initialise(last, 0, abort_never);
        d.get_info(last, ti, abort_never);
        audio_block_store block;
        CHECK(d.decode(block, abort_never));
    }
}

TEST_CASE("Matroska pictures: attachments by name and type") {
    compressed_test::services_built();
    auto attached = [](const std::string& name, const std::string& type, const std::string& data) {
        return el(id::attached_file, {el(id::file_name, str(name)), el(id::file_mime_type, str(type)),
                                      el(id::file_data, str(data))});
    };
    // A null front and back together mean that opening the reader already fails. A front alone
    // means that it opens and only the request for the back picture fails.
    struct row {
        const char* what;
        bytes attachments;
        const char* front;  // null: none
        const char* back;
    };
    // Names match in any case ("Front Cover.png"), but "back.png" is not enough for a back
    // picture, whereas "back cover.jpg" is. A lone image with an unknown name becomes the front;
    // with two of them neither is chosen. The MIME type respects case, so "Image/jpeg" is no image
    // even under the name Cover.JPG.
    const row rows[] = {
        {"cover and back", el(id::attachments, {attached("cover.jpg", "image/jpeg", "F"), attached("back.png", "image/png", "B")}),
         "F", nullptr},
        {"front cover and back cover",
         el(id::attachments, {attached("Front Cover.png", "image/png", "F"), attached("back cover.jpg", "image/jpeg", "B")}),
         "F", "B"},
        {"one untyped image", el(id::attachments, attached("scan.jpg", "image/jpeg", "S")), "S", nullptr},
        {"two untyped images",
         el(id::attachments, {attached("a.jpg", "image/jpeg", "1"), attached("b.jpg", "image/jpeg", "2")}), nullptr, nullptr},
        {"not an image type", el(id::attachments, attached("Cover.JPG", "Image/jpeg", "C")), nullptr, nullptr},
        {"no attachments", bytes(), nullptr, nullptr},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        file_stream_ref file = compressed_test::memory_file_with(
            file_of(segment({info(), pcm_tracks(), r.attachments, cluster(0, {block(1, 0, ramp(0, 8))})})));
        service_ptr<album_art_reader> reader;
        if (!r.front && !r.back) {
            CHECK_THROWS_AS(album_art_open_reader(reader, file, "memory://a.mka", abort_never), exception_album_art_not_found);
            continue;
        }
        album_art_open_reader(reader, file, "memory://a.mka", abort_never);
        service_ptr<album_art_data> front = reader->get(album_art_kind_front, abort_never);
        // The picture data has no terminating zero, so the string is built from pointer and size.
        CHECK(std::string(static_cast<const char*>(front->get_data()), front->get_size()) == r.front);
        if (r.back) {
            service_ptr<album_art_data> back = reader->get(album_art_kind_back, abort_never);
            CHECK(std::string(static_cast<const char*>(back->get_data()), back->get_size()) == r.back);
        } else {
            CHECK_THROWS_AS(reader->get(album_art_kind_back, abort_never), exception_album_art_not_found);
        }
    }
}

TEST_CASE("Matroska tags: Tags after the Cues of a file without a SeekHead are read, and a written title reads back") {
    // As a writer that keeps no SeekHead leaves them: Info, Tracks, Chapters, a Cluster, Cues, then Tags.
    const bytes cues = el(id::cues, el(id::cue_point, {el(id::cue_time, u(0)),
                                                       el(id::cue_track_positions, {el(id::cue_track, u(1)),
                                                                                    el(id::cue_cluster_position, u(0))})}));
    // The Tags are the last element, and no SeekHead points to them, so they are found only if the
    // scan goes on past the Cluster and the Cues.
    const bytes content = file_of(segment({info(100), pcm_tracks(), chapters_of({21}),
                                           cluster(0, {block(1, 0, ramp(0, 8))}), cues,
                                           el(id::tags, tag({}, {simple("ARTIST", "At the end")}))}));
    opened o;
    open_file(o, content, input_open_write);
    track_info_store ti;
    o.f.get_info(1, ti, abort_never);
    CHECK(values(ti, "album artist") == std::vector<std::string>{"At the end"});
    // The name shown before comes from the chapter's display, so this edit changes the Chapters,
    // which stand in front of the Cluster, while the artist stays in the Tags at the end.
    ti.meta_set("title", track_info::npos, "Written", track_info::npos);
    o.f.stage_info(1, ti, abort_never);
    o.f.commit_info(abort_never);

    opened back;
    back.file = o.file;
    back.f.open(o.file, "memory://a.mka", input_open_info, abort_never);
    track_info_store after;
    back.f.get_info(1, after, abort_never);
    CHECK(values(after, "title") == std::vector<std::string>{"Written"});
    CHECK(values(after, "album artist") == std::vector<std::string>{"At the end"});
}

namespace {

// Chapters as mkvmerge and ffmpeg write them: an edition with a UID, atoms with UID, times, flags and a display
// holding ChapString and ChapLanguage. `crc` puts a CRC-32 child in front of the edition, as some muxers do;
// `german`, when not empty, is the first chapter's name in a second display, as mkvmerge writes a second language.
bytes named_atom(uint64_t uid, uint64_t start, uint64_t end, const std::string& name, const std::string& german = "") {
    bytes atom = cat({el(id::chapter_uid, u(uid)), el(id::chapter_time_start, u(start)), el(id::chapter_time_end, u(end)),
                      el(id::chapter_flag_hidden, u(0)), el(id::chapter_flag_enabled, u(1)),
                      el(id::chapter_display, {el(id::chap_string, str(name)), el(0x37C, str("eng"))})});
    // The second display goes behind the first and differs in name and language only. It lets a
    // test see whether a new title reaches both names or leaves an old one behind.
    if (!german.empty()) atom = cat({atom, el(id::chapter_display, {el(id::chap_string, str(german)), el(0x37C, str("ger"))})});
    return el(id::chapter_atom, atom);
}
// Returns the content without the Chapters header. Tests use it twice: to build the file and,
// called with the new names, to build the exact bytes wanted after the write.
bytes named_chapters_content(const std::string& first, const std::string& second, bool crc, const std::string& german = "") {
    const bytes edition = el(id::edition_entry, {el(id::edition_uid, u(7)), el(id::edition_flag_hidden, u(0)),
                                                 named_atom(21, 0, 10000000, first, german),
                                                 named_atom(22, 10000000, 20000000, second)});
    if (!crc) return edition;
    // The checksum covers the whole edition, so a changed name in either atom changes it. Building
    // the wanted bytes with this function therefore also checks the renewed CRC-32.
    const uint32_t value = crc32_update(0, edition.data(), edition.size());
    return cat({el(0x3F, bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}),
                edition});
}

// The content of the file's Chapters element.
bytes chapters_content(const bytes& file) {
    opened o;
    open_file(o, file, input_open_info);
    // The place is taken from the index of a fresh open, because the Chapters may have moved
    // during the write. If the file has none, at() throws and the test fails.
    const uint64_t p = *o.f.index().positions.at(id::chapters).begin();
    Matroska::ebml_reader r(o.file, abort_never);
    r.reset(p, r.size());
    REQUIRE(Matroska::ebml_read_id(r) == id::chapters);
    const uint64_t size = Matroska::ebml_read_size(r);
    // Limits the reader to the size just read, so read_binary stops at the end of the Chapters and
    // does not run into the elements behind them.
    r.set_remaining(size);
    return Matroska::read_binary(r);
}

}  // namespace

TEST_CASE("Matroska chapters: a chapter's new title is its name in the Chapters element, in place or moved; the rest stays") {
    // File-level tags, Chapters, `room` bytes of Void behind them, the Cluster.
    auto file_of_chapters = [](const bytes& content, size_t room, const bytes& chapter_tags = {}) {
        const bytes tags_el = el(id::tags, cat({tag(level(50), {simple("TITLE", "Album")}), chapter_tags}));
        // The Void takes room bytes in all: two for its ID and size and the rest zeros, so 40
        // gives 38 bytes of content. Zero leaves it out, and 1 must not be passed, because room -
        // 2 would wrap around.
        return file_of(segment({info(100), pcm_tracks(), el(id::chapters, content),
                                room ? el(id::void_element, bytes(room - 2, 0)) : bytes(), tags_el,
                                cluster(0, {block(1, 0, ramp(0, 8))})}));
    };
    // Gives chapter 1 a title in the Tags that differs from its name "One", so the two places can
    // be told apart after a write.
    const bytes tagged = tag(cat({level(30), el(id::tag_chapter_uid, u(21))}), {simple("TITLE", "Tagged")});
    struct row {
        const char* what;
        size_t room;
        bool crc;
        bytes chapter_tags;
        std::vector<std::pair<const char*, const char*>> first;  // the fields written on chapter 1
        bool remove_second;                                      // both chapters staged with no fields instead
        const char* name;                                        // chapter 1's name after the write
        const char* tag_title;                                   // the TITLE Tag aimed at chapter 1 after it ("": none)
        const char* shown;                                       // the title this player shows for chapter 1
        const char* german = nullptr;                            // chapter 1's second display before the write
        const char* german_after = nullptr;                      // and after it
    };
    // "New fidelity title" has 18 bytes against 3 in "One", so it needs 15 more, which 40 bytes of
    // Void can give; without a Void the Chapters have to move. "On" frees a single byte, too few
    // for a Void, which needs at least an ID and a size.
    const row rows[] = {
        {"a longer name with a Void behind", 40, false, {}, {{"title", "New fidelity title"}}, false,
         "New fidelity title", "", "New fidelity title"},
        {"a longer name, CRC-32 computed anew", 40, true, {}, {{"title", "New fidelity title"}}, false,
         "New fidelity title", "", "New fidelity title"},
        {"a shorter name, no Void behind", 0, false, {}, {{"title", "1"}}, false, "1", "", "1"},
        {"one byte shorter: the size field takes the byte", 0, false, {}, {{"title", "On"}}, false, "On", "", "On"},
        {"no room for a longer name: the Chapters move", 0, false, {}, {{"title", "New fidelity title"}}, false,
         "New fidelity title", "", "New fidelity title"},
        {"no room, CRC-32 computed anew", 0, true, {}, {{"title", "New fidelity title"}}, false, "New fidelity title",
         "", "New fidelity title"},
        {"an artist written, the title unchanged: no title Tag", 0, false, {}, {{"title", "One"}, {"artist", "Ar"}},
         false, "One", "", "One"},
        {"Remove tags on both chapters: the names stay", 0, false, {}, {}, true, "One", "", "One"},
        {"a title the Tags held: the name and the Tag both change", 40, false, tagged, {{"title", "Retitled"}},
         false, "Retitled", "Retitled", "Retitled"},
        {"a title the Tags held, unchanged: the name stays", 40, false, tagged, {{"title", "Tagged"}}, false, "One",
         "Tagged", "Tagged"},
        {"two displays: both take the new name", 40, true, {}, {{"title", "New fidelity title"}}, false,
         "New fidelity title", "", "New fidelity title", "Eins", "New fidelity title"},
        {"two displays, a shorter name", 0, false, {}, {{"title", "1"}}, false, "1", "", "1", "Eins", "1"},
        {"two displays, no room: both take the new name", 0, false, {}, {{"title", "New fidelity title"}}, false,
         "New fidelity title", "", "New fidelity title", "Eins", "New fidelity title"},
    };
    for (const row& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        // A null name must not reach std::string, so it becomes an empty text, which named_atom
        // takes as no second display.
        const bytes before = named_chapters_content("One", "Two", r.crc, r.german ? r.german : "");
        opened o;
        open_file(o, file_of_chapters(before, r.room, r.chapter_tags), input_open_write);
        // As the properties dialog stages them: what the file shows with the edits over it.
        track_info_store first, second;
        // In the row that removes the tags, first stays empty like second, and both chapters are
        // staged with no fields.
        if (!r.remove_second) o.f.get_info(1, first, abort_never);
        for (const auto& f : r.first) first.meta_set(f.first, track_info::npos, f.second, track_info::npos);
        o.f.stage_info(1, first, abort_never);
        if (r.remove_second) o.f.stage_info(2, second, abort_never);
        o.f.commit_info(abort_never);
        const bytes after = compressed_test::file_bytes(*o.file);
        // The old name is gone from the bytes, the Chapters moved or not.
        if (std::string(r.name) != "One") CHECK(count_text(after, "One") == 0);

        // Everything but chapter 1's ChapStrings as it was (CRC-32 included), times, UIDs and flags too.
        CHECK(chapters_content(after) == named_chapters_content(r.name, "Two", r.crc, r.german ? r.german_after : ""));
        // The opened file answers as a fresh open of what it wrote.
        track_info_store ti;
        o.f.get_info(1, ti, abort_never);
        // The Tag's title wins over the chapter's name. In the row with "Tagged" left unchanged,
        // the name is "One" but the title shown is "Tagged".
        CHECK(values(ti, "title") == std::vector<std::string>{r.shown});
        opened back;
        open_file(back, after, input_open_info);
        back.f.get_info(1, ti, abort_never);
        CHECK(values(ti, "title") == std::vector<std::string>{r.shown});
        back.f.get_info(2, ti, abort_never);
        CHECK(values(ti, "title") == std::vector<std::string>{"Two"});
        // With both chapters staged without an album, no chapter wants the file-level one any
        // more, so it goes. When only chapter 1 was staged, chapter 2 must still show it.
        CHECK(values(ti, "album") == (r.remove_second ? std::vector<std::string>{} : std::vector<std::string>{"Album"}));
        Matroska::ebml_reader br(back.file, abort_never);
        Matroska::matroska_index bi = back.f.index();
        const Matroska::tag_structure tags = Matroska::matroska_read_tags(bi, br);
        std::string tag_title;
        auto chapter = tags.chapters.find(21);
        // A missing chapter or a missing title leaves tag_title empty, which is how a row says
        // that no TITLE Tag is wanted.
        if (chapter != tags.chapters.end() && chapter->second.count("title"))
            tag_title = chapter->second.at("title")[0].value;
        CHECK(tag_title == std::string(r.tag_title));
        // Chapter 2 was not staged in these rows, so the write must not have created Tags aimed at
        // it.
        if (!r.remove_second) CHECK(tags.chapters.count(22) == 0);
    }
}

