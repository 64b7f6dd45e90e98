// The user data: "ilst" items read and written, chapters, the index map, the "tags" box and the folding of
// chapter fields, over boxes built in the test.

#include <doctest/doctest.h>

#include <functional>

#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/parse_flags.h"
#include "tests/compressed_inputs/mp4/movie_builder.h"

using namespace atomkit_test;
using atomkit::fourcc;

namespace {

using values = std::vector<std::string>;

// Reads an "ilst" payload into a fresh user_data with the given flags.
atomkit::user_data read_items(const bytes& items, uint32_t flags = 0x5B) {
    atomkit::user_data ud;
    // A named local, because the stream gets a bare pointer and the bytes must stay alive through
    // read_user_data.
    const bytes udta_payload = meta_ilst(items);
    atomkit::memory_atom_stream s(udta_payload.data(), udta_payload.size());
    atomkit::read_user_data(s, udta_payload.size(), flags, ud);
    return ud;
}

// Returns the items without the surrounding "ilst" header, so the result compares directly with
// item() bytes and can be fed back to read_items.
bytes written_items(const atomkit::user_data& ud) {
    atomkit::box_buffer out;
    atomkit::write_ilst_items(ud, out);
    return bytes(out.data(), out.data() + out.size());
}

values get(const atomkit::field_set& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? values{"<none>"} : it->second.values;
}

// Assigns the values of each name, so a repeated name keeps the last list. Names are looked up
// without regard to case, so "album" and "ALBUM" are one entry. is_meta keeps its default; tests
// that need false set the entry themselves.
atomkit::field_set fields(std::initializer_list<std::pair<const char*, values>> list) {
    atomkit::field_set f;
    for (auto& p : list) f[p.first].values = p.second;
    return f;
}

}  // namespace

TEST_CASE("ilst items read into fields") {
    // The literals are split after \xA9 where the next letter is a hex digit: "\xA9ART" would take
    // the A into the escape. "\xA9too" needs no split.
    const atomkit::user_data ud = read_items(cat({
        item("tmpo", 21, {0, 120}),
        item("gnre", 0, {0, 18}),
        item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0}),
        item("disk", 0, {0, 0, 0, 1, 0, 0}),
        item("cpil", 21, {1}),
        item("pcst", 21, {0xFF}),
        item("\xA9" "ART", 1, text("A")),
        item("\xA9" "ART", 1, text("B")),
        item("\xA9too", 1, text("enc 1")),
        item("\xA9" "day", 1, text("2001")),
        freeform("iTunSMPB", " 0 840 0 3F31F6"),
        freeform("tracknumber", "x"),
        freeform("My Field", "v"),
    }));
    CHECK(ud.has_ilst);
    const atomkit::field_set& f = ud.ilst_fields;
    // The 16-bit number 120 becomes text padded to five digits, and the writer has to turn that
    // text back into a number.
    CHECK(get(f, "tempo") == values{"00120 BPM"});
    CHECK(get(f, "genre") == values{"Rock"});
    CHECK(get(f, "TRACK") == values{"3", "x"});  // the number from "trkn", then the freeform "tracknumber"
    CHECK(get(f, "totaltracks") == values{"12"});
    CHECK(get(f, "disc") == values{"1"});
    // The "disk" payload holds number 1 and total 0. A zero total means that none is known, so no
    // field is made.
    CHECK(get(f, "totaldiscs") == values{"<none>"});
    CHECK(get(f, "itunescompilation") == values{"1"});
    // The byte 0xFF is read as a signed integer, hence -1 and not 255.
    CHECK(get(f, "itunespodcast") == values{"-1"});
    // Repeated items of one type add values to the same field in file order.
    CHECK(get(f, "artist") == values{"A", "B"});
    CHECK(get(f, "year") == values{"2001"});
    // Encoder and gapless data stay in the field set but are marked as not being metadata, so they
    // can be told apart from user tags.
    CHECK_FALSE(f.at("tool").is_meta);
    CHECK_FALSE(f.at("ITUNSMPB").is_meta);
    CHECK(get(f, "itunsmpb") == values{" 0 840 0 3F31F6"});
    CHECK(get(f, "my field") == values{"v"});
    // The default flags include 0x40, which keeps unknown items raw, so an empty list proves that
    // each item above was recognised.
    CHECK(ud.raw_items.empty());
}

TEST_CASE("gnre numbers name the genre list as MP4 files spell it") {
    // Numbers count from 1; beyond the first 80 some names keep older spellings than ID3v1 tags use.
    const struct {
        uint8_t number;
        const char* genre;
    } cases[] = {{1, "Blues"},       {18, "Rock"},       {80, "Hard Rock"},          {81, "Folk"},
                 {82, "Folk/Rock"},  {85, "Fast-Fusion"}, {124, "A capella"},        {129, "Club House"},
                 {137, "Christian Gangsta"},              {141, "Contemporary C"},    {148, "SynthPop"}};
    for (const auto& c : cases) {
        CAPTURE(int(c.number));
        // The number is the low byte of a two-byte big-endian payload. Each number gets a fresh
        // user_data, so no genre carries over.
        CHECK(get(read_items(item("gnre", 0, {0, c.number})).ilst_fields, "genre") == values{c.genre});
    }
    // The neighbours of the valid range 1 to 148: both must give no field rather than index
    // outside the list.
    for (uint8_t outside : {0, 149}) CHECK(read_items(item("gnre", 0, {0, outside})).ilst_fields.empty());
}

TEST_CASE("ilst items that are not fields") {
    SUBCASE("an unknown item is kept raw with flag 0x40 and dropped without") {
        const bytes unknown = item("xid ", 1, text("raw"));
        atomkit::user_data ud = read_items(unknown);
        REQUIRE(ud.raw_items.size() == 1);
        CHECK(ud.raw_items[0].type == fourcc("xid "));
        // The raw payload is everything after the item's own 8-byte header, inner "data" box
        // included, so wrapping it in the same type gives the original bytes back.
        CHECK(box("xid ", ud.raw_items[0].payload) == unknown);
        // 0x13 lacks the bits 0x40 and 0x08 that the default 0x5B has, so neither raw items nor
        // covers are kept.
        CHECK(read_items(unknown, 0x13).raw_items.empty());
    }
    SUBCASE("a short gnre payload and a genre outside the list") {
        // Both types are known, but one byte is too short for a genre number and an empty payload
        // holds no tempo. Such items are kept raw so that a rewrite does not lose them.
        atomkit::user_data ud = read_items(cat({item("gnre", 0, {0}), item("tmpo", 21, {})}));
        CHECK(ud.raw_items.size() == 2);
        ud = read_items(item("gnre", 0, {0, 200}));
        CHECK(ud.ilst_fields.empty());
        CHECK(ud.raw_items.empty());  // recognised, stores nothing
    }
    SUBCASE("the cover: the first data box, the others kept as they are; only with flag 0x08") {
        // A "data" payload starts with a 4-byte type code and 4 more bytes; the value follows.
        // This one has code 14, unlike the first picture's 13, so a rewrite must keep the code as
        // well as the picture.
        const bytes second = cat({bytes{0, 0, 0, 14, 0, 0, 0, 0}, text("second")});
        const bytes covr = box("covr", cat({box("data", cat({bytes{0, 0, 0, 13, 0, 0, 0, 0}, text("\xFF\xD8" "first")})),
                                            box("data", second), box("data", bytes{0, 0, 0, 0, 0, 0, 0, 0})}));
        atomkit::user_data ud = read_items(covr);
        REQUIRE(ud.cover.get() != nullptr);
        CHECK(ud.cover->data == text("\xFF\xD8" "first"));
        CHECK(ud.cover->name == "front cover");
        // Further pictures are stored with their 8-byte prefix, unlike cover->data, which holds
        // the picture alone. Even the third box, a prefix with nothing after it, is kept, and that
        // makes the byte-exact rewrite below possible.
        CHECK(ud.more_covers == std::vector<bytes>{second, bytes(8, 0)});
        CHECK(written_items(ud) == covr);
        CHECK(read_items(covr, 0x13).cover.get() == nullptr);
    }
    SUBCASE("an item of several data boxes: every value") {
        auto data = [](const char* value) { return box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text(value)})); };
        // The second "data" box of "cpil" ends after its prefix. It adds no value and does not
        // make the item raw, so the field stays at the single value "1".
        const bytes items = cat({box("\xA9" "ART", cat({data("A"), data("B")})), item("\xA9" "ART", 1, text("C")),
                                 box("cpil", cat({box("data", bytes{0, 0, 0, 21, 0, 0, 0, 0, 1}), box("data", bytes{0, 0, 0, 21, 0, 0, 0, 0})})),
                                 box("----", cat({box("mean", full(0, text("com.apple.iTunes"))), box("name", full(0, text("My Field"))),
                                                  data("x"), data("y")}))});
        const atomkit::user_data ud = read_items(items);
        CHECK(get(ud.ilst_fields, "artist") == values{"A", "B", "C"});
        CHECK(get(ud.ilst_fields, "itunescompilation") == values{"1"});
        CHECK(get(ud.ilst_fields, "my field") == values{"x", "y"});
        CHECK(ud.raw_items.empty());
    }
    SUBCASE("a freeform item keeps its own mean through a rewrite, its value changed or not") {
        // Builds a freeform item with a chosen mean and one "data" box per text, for means other
        // than the usual "com.apple.iTunes".
        auto own = [](const char* mean, const char* name, std::initializer_list<const char*> texts) {
            bytes children = cat({box("mean", full(0, text(mean))), box("name", full(0, text(name)))});
            for (const char* t : texts) children = cat({children, box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text(t)}))});
            return box("----", children);
        };
        atomkit::user_data ud = read_items(cat({own("org.example", "Custom", {"x", "y"}), freeform("Plain", "p")}));
        CHECK(get(ud.ilst_fields, "custom") == values{"x", "y"});
        CHECK(written_items(ud) == cat({own("org.example", "Custom", {"x", "y"}), freeform("Plain", "p")}));
        // The key is lower case while the stored name is "Custom". The written item must still
        // carry the stored spelling and mean, so the writer can't take the name from the key.
        ud.ilst_fields["custom"].values = {"z"};
        ud.ilst_fields["new"].values = {"n"};
        CHECK(written_items(ud) == cat({own("org.example", "Custom", {"z"}), freeform("new", "n"), freeform("Plain", "p")}));
        // The means serve a rewrite only, so reading for playback does not collect them.
        CHECK(read_items(own("org.example", "Custom", {"x"}), atomkit::parse_for_playback).freeform_means.empty());
    }
    SUBCASE("a damaged item drops the whole block; read for a rewrite, which would lose the block, it is refused") {
        // The inner box claims a size of 3, less than its own 8-byte header. The title before it
        // is sound but must go too, as a half-read block would look complete.
        const bytes items = cat({item("\xA9nam", 1, text("T")), box("\xA9" "ART", raw_header(3, "data"))});
        atomkit::user_data ud = read_items(items, atomkit::parse_for_playback);
        CHECK_FALSE(ud.has_ilst);
        CHECK(ud.ilst_fields.empty());
        // With the tag-writing flags the same bytes throw: carrying on with an empty field set
        // would let the rewrite erase the user's tags.
        CHECK_THROWS_AS(read_items(items, atomkit::parse_for_tag_writing), atomkit::exception);
    }
}

TEST_CASE("ilst items written: sizes, codes and round trips") {
    atomkit::user_data ud;
    // items_stored is not set here, so there is no stored order to follow and the items come out
    // in the writer's own order: numbers, genre, text, freeform, cover, raw.
    ud.has_ilst = true;
    // The inputs test the mapping as well: "track" and "totaltracks" share one "trkn",
    // "discnumber" goes to "disk" with total 0, and "rock" matches genre 18 despite its case.
    ud.ilst_fields = fields({{"track", {"3"}}, {"totaltracks", {"12"}}, {"discnumber", {"2"}}, {"tempo", {"00120 BPM"}},
                             {"itunescompilation", {"1"}}, {"genre", {"rock"}}, {"artist", {"A", "B"}},
                             {"my field", {"v"}}});
    // is_meta is false, so this is technical information and not a tag. It is stored under the
    // name "cdec" and must come back as "codec", still marked false.
    ud.ilst_fields["codec"] = {false, {"ALAC"}};
    auto cover = std::make_shared<atomkit::picture_entry>();
    // The first two bytes are the JPEG signature, which matches type code 13 in the expected
    // "covr" item.
    cover->data = {0xFF, 0xD8, 1, 2};
    ud.cover = cover;
    ud.raw_items.push_back({fourcc("xid "), box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("raw")}))});
    const bytes out = written_items(ud);
    const bytes expected = cat({
        item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0}),  // 32 bytes
        item("disk", 0, {0, 0, 0, 2, 0, 0}),         // 30
        item("tmpo", 21, {0, 120}),                  // 26
        item("cpil", 21, {1}),                       // 25
        item("gnre", 0, {0, 18}),                    // 26
        box("\xA9" "ART", cat({box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("A")})),
                               box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("B")}))})),
        freeform("cdec", "ALAC"),
        freeform("my field", "v"),
        item("covr", 13, {0xFF, 0xD8, 1, 2}),
        box("xid ", ud.raw_items[0].payload),
    });
    CHECK(out == expected);
    // Item header 8, "data" header 8, prefix 8 and payload 8 make 32.
    CHECK(item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0}).size() == 32);
    // Header 8, mean 12 + 16, name 12 + 2 and data 16 + 3 make 69. The fixed part is 64.
    CHECK(freeform("ab", "xyz").size() == 64 + 2 + 3);

    const atomkit::user_data back = read_items(out);
    CHECK(get(back.ilst_fields, "artist") == values{"A", "B"});
    CHECK(get(back.ilst_fields, "tempo") == values{"00120 BPM"});
    // Written from "discnumber" but read back as "disc": a round trip keeps the value and not the
    // alias.
    CHECK(get(back.ilst_fields, "disc") == values{"2"});
    CHECK(get(back.ilst_fields, "codec") == values{"ALAC"});
    CHECK_FALSE(back.ilst_fields.at("codec").is_meta);
    CHECK(back.raw_items.size() == 1);
}

TEST_CASE("stored ilst items edited: only the items of changed fields are new, each in its place") {
    // iTunes' encoder parameters: data format 0, zero bytes inside, not text.
    const bytes params = box("----", cat({box("mean", full(0, text("com.apple.iTunes"))),
                                          box("name", full(0, text("Encoding Params"))),
                                          box("data", cat({bytes(8, 0), text("vers"), bytes{0, 0, 0, 1, 'a', 0, 'b'}}))}));
    const bytes trkn = item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0});
    const bytes title = item("\xA9nam", 1, text("Old"));
    // 199 differs from the 120 set in a row below, so a stored item left unchanged by mistake
    // would show.
    const bytes tmpo = item("tmpo", 21, {0, 199});
    const bytes mixed = box("----", cat({box("mean", full(0, text("org.example"))), box("name", full(0, text("MixedCase"))),
                                         box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("x")}))}));
    const bytes cover = item("covr", 13, {0xFF, 0xD8, 9});
    const bytes unknown = item("xid ", 1, text("raw"));
    // The order differs from the writer's own: "tmpo" comes after the title and a freeform item.
    // Output sorted afresh would therefore fail even the row that changes nothing.
    const bytes stored = cat({trkn, title, params, tmpo, mixed, cover, unknown});
    // Declared before the table because the cover row's lambda captures it by reference and runs
    // later, in the loop.
    auto picture = std::make_shared<atomkit::picture_entry>();
    picture->data = {0xFF, 0xD8, 7};
    // Each row changes the fields and names the exact bytes expected. Setting totaltracks to 13
    // rebuilds "trkn" with its number 3 kept, and "TITLE" finds the stored "title" field. The
    // items not concerned must be byte-identical, the encoder parameters included, since they are
    // not text and hold zero bytes.
    const struct {
        const char* what;
        std::function<void(atomkit::user_data&)> change;
        bytes out;
    } rows[] = {
        {"nothing", [](atomkit::user_data&) {}, stored},
        {"the title", [](atomkit::user_data& ud) { ud.ilst_fields["TITLE"].values = {"New"}; },
         cat({trkn, item("\xA9nam", 1, text("New")), params, tmpo, mixed, cover, unknown})},
        {"the title removed", [](atomkit::user_data& ud) { ud.ilst_fields.erase("title"); },
         cat({trkn, params, tmpo, mixed, cover, unknown})},
        {"the track total: the number's item", [](atomkit::user_data& ud) { ud.ilst_fields["totaltracks"].values = {"13"}; },
         cat({item("trkn", 0, {0, 0, 0, 3, 0, 13, 0, 0}), title, params, tmpo, mixed, cover, unknown})},
        {"the BPM, an integer again", [](atomkit::user_data& ud) { ud.ilst_fields["tempo"].values = {"120"}; },
         cat({trkn, title, params, item("tmpo", 21, {0, 120}), mixed, cover, unknown})},
        {"a freeform value: its mean and name as stored",
         [](atomkit::user_data& ud) { ud.ilst_fields["mixedcase"].values = {"y"}; },
         cat({trkn, title, params, tmpo,
              box("----", cat({box("mean", full(0, text("org.example"))), box("name", full(0, text("MixedCase"))),
                               box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("y")}))})),
              cover, unknown})},
        {"a new field: after the items", [](atomkit::user_data& ud) { ud.ilst_fields["album"].values = {"Al"}; },
         cat({stored, item("\xA9" "alb", 1, text("Al"))})},
        {"the cover", [&](atomkit::user_data& ud) { ud.cover = picture; },
         cat({trkn, title, params, tmpo, mixed, item("covr", 13, {0xFF, 0xD8, 7}), unknown})},
    };
    for (const auto& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        // Read anew for each row, so that one row's change can't leak into the next.
        atomkit::user_data ud = read_items(stored);
        // The rows make sense only if the reader kept the stored items; without them there is no
        // original order to preserve.
        REQUIRE(ud.items_stored);
        r.change(ud);
        CHECK(written_items(ud) == r.out);
    }
    // A BPM that "tmpo" cannot hold stays text, in a freeform item.
    atomkit::user_data ud = read_items(stored);
    // 99999 is above 65535, the largest 16-bit value. The freeform item takes the position of the
    // "tmpo" it replaces and is not added at the end.
    ud.ilst_fields["tempo"].values = {"99999"};
    CHECK(written_items(ud) == cat({trkn, title, params, freeform("tempo", "99999"), mixed, cover, unknown}));
}

TEST_CASE("ilst writing: what is not a number or a listed genre") {
    // The rows probe the edges of the number items. 65535 still fits "disk" while 70000 does not
    // fit "trkn", and "3/12" is not a plain number, so both track texts become freeform items. In
    // the last row the empty "track" is passed over and its alias "tracknumber" supplies the 5,
    // with total 0.
    const struct {
        atomkit::field_set in;
        bytes out;
    } rows[] = {
        {fields({{"track", {"3/12"}}}), freeform("track", "3/12")},
        {fields({{"track", {"70000"}}}), freeform("track", "70000")},  // would not fit the 16 bits of "trkn"
        {fields({{"disc", {"65535"}}}), item("disk", 0, {0, 0, 0xFF, 0xFF, 0, 0})},
        {fields({{"genre", {"Crossover"}}}), item("\xA9gen", 1, text("Crossover"))},
        {fields({{"genre", {"Hard Rock"}}}), item("gnre", 0, {0, 80})},
        // Not single-valued: one freeform item with a data box per value.
        {fields({{"genre", {"A", "B"}}}),
         box("----", cat({box("mean", full(0, text("com.apple.iTunes"))), box("name", full(0, text("genre"))),
                          box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("A")})),
                          box("data", cat({bytes{0, 0, 0, 1, 0, 0, 0, 0}, text("B")}))}))},
        {fields({{"year", {"1999"}}}), item("\xA9" "day", 1, text("1999"))},
        {fields({{"album artist", {"V"}}}), item("aART", 1, text("V"))},
        {fields({{"track", {""}}, {"tracknumber", {"5"}}}), item("trkn", 0, {0, 0, 0, 5, 0, 0, 0, 0})},
    };
    for (const auto& r : rows) {
        atomkit::user_data ud;
        ud.ilst_fields = r.in;
        // Reads the first field's name, so a row needs at least one field.
        CAPTURE(r.in.begin()->first);
        CHECK(written_items(ud) == r.out);
    }
}

TEST_CASE("meta box, chpl and index map written") {
    atomkit::user_data ud;
    atomkit::box_buffer meta;
    atomkit::write_meta_box(ud, meta);
    // Version and flags 4, "hdlr" 33 and an empty "ilst" 8. REQUIRE stops the test here on a wrong
    // size, because the next check reads up to offset 37.
    REQUIRE(meta.size() == 4 + 33 + 8);
    CHECK(bytes(meta.data() + 4, meta.data() + 37) ==
          box("hdlr", cat({filler(8, 0), text("mdirappl"), filler(9, 0)})));

    // A chapter list only where the file has one, whatever the one song's start.
    std::vector<atomkit::chapter_entry> chapters(1);
    // Holds one stored list entry with default values: the mere presence of a list decides, not
    // its content.
    atomkit::user_data listed;
    listed.chpl_chapters.resize(1);
    CHECK_FALSE(atomkit::chpl_wanted(chapters, ud));
    CHECK(atomkit::chpl_wanted(chapters, listed));
    chapters[0].start = 478912;
    CHECK_FALSE(atomkit::chpl_wanted(chapters, ud));
    CHECK(atomkit::chpl_wanted(chapters, listed));
    // The list's own starts and names, whatever the chapters' titles are.
    std::vector<atomkit::chpl_chapter> list(2);
    // The length is stored in one byte, so 255 is the limit. A cut there would split the two-byte
    // character and leave 254 letters with half a character; the writer has to go back to 254.
    list[0].title = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes
    list[1].start = 20000000;
    atomkit::box_buffer chpl;
    atomkit::write_chpl(list, chpl);
    // Version 1, then four zero bytes, the 32-bit count, and for each chapter a 64-bit start, a
    // length byte and the name.
    bytes expected = {1, 0, 0, 0, 0};
    put32(expected, 2), put64(expected, 0);
    expected.push_back(254);  // cut before the two-byte character
    expected.insert(expected.end(), 254, 'a');
    put64(expected, 20000000);
    expected.push_back(0);  // no name
    CHECK(bytes(chpl.data(), chpl.data() + chpl.size()) == expected);

    atomkit::user_data back;
    const bytes chpl_box = box("chpl", expected);
    atomkit::memory_atom_stream s(chpl_box.data(), chpl_box.size());
    atomkit::read_user_data(s, chpl_box.size(), 0x13, back);
    REQUIRE(back.chpl_chapters.size() == 2);
    CHECK(back.chpl_chapters[1].start == 20000000);
    CHECK(back.chpl_chapters[0].title == std::string(254, 'a'));

    std::vector<atomkit::index_entry> map(1);
    map[0].pregap = 7;
    map[0].points = {1, 2};
    atomkit::box_buffer indx;
    atomkit::write_index_map(map, indx);
    // The writer gives the payload alone, so the box header is added here before reading it back.
    const bytes indx_box = box("indx", bytes(indx.data(), indx.data() + indx.size()));
    atomkit::memory_atom_stream s2(indx_box.data(), indx_box.size());
    atomkit::user_data back2;
    atomkit::read_user_data(s2, indx_box.size(), 0x13, back2);
    REQUIRE(back2.index_map.size() == 1);
    CHECK(back2.index_map[0].points == std::vector<uint64_t>{1, 2});
}

TEST_CASE("the tags box: round trip and its errors") {
    atomkit::user_data ud;
    ud.tags_fields = fields({{"album", {"Al"}}});
    // Both parts are over their limits: the name of 300 bytes is cut to 255, and the value of
    // 0x100001 bytes to 0xFFFFF.
    ud.tags_fields[std::string(300, 'n')].values = {std::string(0x100001, 'v')};
    ud.tags_fields["tool"] = {false, {"t"}};
    auto pic = std::make_shared<atomkit::picture_entry>();
    pic->name = "back cover";
    pic->index = 4;
    pic->data = {1, 2, 3};
    ud.tags_pictures.push_back(pic);
    // The chapter is an index from 0, so 2 means the third chapter, and it must survive the trip
    // through the segment header.
    ud.tag_segments.push_back({2, fields({{"title", {"Ch3"}}})});
    atomkit::box_buffer out;
    atomkit::write_tags_box(ud, out);
    const bytes tags = box("tags", bytes(out.data(), out.data() + out.size()));

    atomkit::user_data back;
    atomkit::memory_atom_stream s(tags.data(), tags.size());
    atomkit::read_user_data(s, tags.size(), 0x5B, back);
    REQUIRE(back.has_tags);
    CHECK(get(back.tags_fields, "album") == values{"Al"});
    CHECK_FALSE(back.tags_fields.at("tool").is_meta);
    // The long name is looked up in its cut form. The temporary string lives until the end of the
    // full expression, so c_str() stays valid during the call.
    CHECK(get(back.tags_fields, std::string(255, 'n').c_str())[0].size() == 0xFFFFF);
    REQUIRE(back.tags_pictures.size() == 1);
    CHECK(back.tags_pictures[0]->name == "back cover");
    CHECK(back.tags_pictures[0]->index == 4);
    REQUIRE(back.tag_segments.size() == 1);
    CHECK(back.tag_segments[0].chapter == 2);
    CHECK(get(back.tag_segments[0].fields, "title") == values{"Ch3"});

    // Wraps a payload in one "tags" box and returns the result, with a fresh user_data for each
    // call so that failures don't mix.
    auto read_tags = [](const bytes& payload, uint32_t flags = 0x5B) {
        atomkit::user_data u;
        const bytes b = box("tags", payload);
        atomkit::memory_atom_stream st(b.data(), b.size());
        atomkit::read_user_data(st, b.size(), flags, u);
        return u;
    };
    bytes tshd, big_tshd, count_big, null_meta;
    // Each number lies just past a limit or breaks a rule: segment 1001 with 1000 allowed, 65536
    // fields, and a zero count followed by four more zero bytes.
    put32(tshd, 1), put32(big_tshd, 1001), put32(count_big, 65536), put32(null_meta, 0), put32(null_meta, 0);
    const bytes bad[] = {
        box("tseg", box("meta", full(0))),                                   // no tshd
        box("tseg", cat({box("tshd", tshd), box("tshd", tshd)})),            // two
        box("tseg", box("tshd", big_tshd)),                                  // above 1000
        box("tseg", box("tshd", bytes{0, 1})),                               // size
        box("tshd", tshd),                                                   // not in a segment
        box("meta", count_big),                                              // field count
        box("meta", null_meta),                                              // false null meta
        box("covr", bytes{0, 0}),                                            // cover size
    };
    // A "meta" box with a field stands before each bad box. The empty fields afterwards show that
    // an error drops what was already read and not just the bad part.
    for (const bytes& b : bad) {
        const atomkit::user_data u = read_tags(cat({box("meta", cat({bytes{0, 0, 0, 1, 0x80, 0, 1, 'a', 0, 1},
                                                                          bytes{0, 0, 0, 1, 'x'}})),
                                                     b}));
        CHECK_FALSE(u.has_tags);
        CHECK(u.tags_fields.empty());
    }
    // Two "tags" boxes leave none.
    atomkit::user_data two;
    const bytes both = cat({tags, tags});
    atomkit::memory_atom_stream st(both.data(), both.size());
    atomkit::read_user_data(st, both.size(), 0x5B, two);
    CHECK_FALSE(two.has_tags);
    CHECK(two.tag_segments.empty());
    // The legacy "covr": one picture, or counted pictures named by the flags.
    bytes legacy = {0xFF, 0xD8, 0xFF, 0xE0, 9};
    // With no count in front, the whole payload is the picture. at(0) throws if no picture was
    // read, where operator[] would be undefined.
    CHECK(read_tags(box("covr", legacy)).tags_pictures.at(0)->data == legacy);
    bytes counted;
    // After a zero word come the count 2 and then, for each picture, a 32-bit length of 1 and its
    // single byte, 7 or 8.
    put32(counted, 0), put32(counted, 2), put32(counted, 1), counted.push_back(7), put32(counted, 1), counted.push_back(8);
    const atomkit::user_data c = read_tags(box("covr", counted));
    REQUIRE(c.tags_pictures.size() == 2);
    CHECK(c.tags_pictures[1]->name == "booklet");
    CHECK(c.tags_pictures[1]->index == 1);
    CHECK(c.tags_pictures[1]->data == bytes{8});
}

TEST_CASE("prepare_user_data folds chapter fields") {
    atomkit::movie_file m;
    m.chapters.resize(2);
    m.chapters[0].fields = fields({{"album", {"Al"}}, {"title", {"One"}}, {"artist", {"A"}}});
    // "ALBUM" differs from chapter 0 only in case and has the same value, so it counts as common
    // to both. The artist lists differ, so the artist stays with the chapters.
    m.chapters[1].fields = fields({{"ALBUM", {"Al"}}, {"title", {"Two"}}, {"artist", {"B", "A"}}});
    auto front = std::make_shared<atomkit::picture_entry>();
    front->name = "front cover";
    auto back = std::make_shared<atomkit::picture_entry>();
    back->name = "back cover";
    // The front cover comes second, so taking the first picture as the cover would fail.
    m.pictures = {back, front};
    m.prepare_user_data(3);
    CHECK(m.ud.has_ilst);
    CHECK(m.ud.has_tags);
    CHECK(m.ud.ilst_fields.size() == 1);
    CHECK(get(m.ud.ilst_fields, "album") == values{"Al"});
    // Compares pointers: the cover is the same shared object, not a copy of the picture.
    CHECK(m.ud.cover.get() == front.get());
    CHECK(m.ud.tags_pictures.size() == 2);
    REQUIRE(m.ud.tag_segments.size() == 2);
    CHECK(m.ud.tag_segments[1].chapter == 1);
    CHECK(get(m.ud.tag_segments[1].fields, "title") == values{"Two"});
    CHECK(get(m.ud.tag_segments[1].fields, "artist") == values{"B", "A"});
    // A field folded into the common set is not repeated in the segments, or later edits could
    // make the two disagree.
    CHECK(get(m.ud.tag_segments[1].fields, "album") == values{"<none>"});

    m.chapters.resize(1);
    // Called again on the same movie, so the result must replace the earlier one: has_tags goes
    // back to false. With one chapter nothing differs, and its album, title and artist all become
    // common fields.
    m.prepare_user_data(1);
    CHECK_FALSE(m.ud.has_tags);
    CHECK(m.ud.ilst_fields.size() == 3);
}

// The limit counts bytes. With 2, the cut falls inside the two-byte character and leaves "a"; with
// 3 the character just fits. A four-byte character under a limit of 3 leaves an empty string.
TEST_CASE("cut_utf8 ends on a character boundary") {
    CHECK(atomkit::cut_utf8("a\xC3\xA9", 2) == "a");
    CHECK(atomkit::cut_utf8("a\xC3\xA9", 3) == "a\xC3\xA9");
    CHECK(atomkit::cut_utf8("\xF0\x9F\x8E\xB5x", 3) == "");
    CHECK(atomkit::cut_utf8("abc", 2) == "ab");
}
