// track_info_store: the editable container's operations, its name matching and the helpers over any info.
#include <doctest/doctest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "metadata/track_info.h"
#include "tests/metadata/info_text.h"

namespace {

using namespace metadata_test;

// Builds small stores from a compact text, runs operations on them and compares the text of the
// result with a literal, so field order, value order and the spelling of names all count. Fields
// live in two separate lists: meta fields, which can hold several values, and info fields, which
// are pairs of a name and a value. An index is a position in the current list, so one taken before
// a removal or a meta_set may mean another field afterwards. The later cases cover copying,
// resetting, and the helpers that read numbers and check names.
constexpr uint32_t track_info_npos = track_info::npos;

// Selects the listed indexes. The same mask serves for fields and for values, depending on the
// operation it is given to; order and repeats in the list make no difference.
class track_info_select_indexes final : public kpl::bit_mask {
public:
    explicit track_info_select_indexes(std::vector<uint32_t> indexes) : m_indexes(std::move(indexes)) {}
    bool get(uint32_t index) const override {
        // An index that is not listed reads as false however large it is, so the mask needs no
        // size and an empty list selects nothing.
        for (uint32_t i : m_indexes) {
            if (i == index) return true;
        }
        return false;
    }

private:
    std::vector<uint32_t> m_indexes;
};

// "f0=v;f1=v;..." with n fields.
std::string track_info_numbered_fields(uint32_t n) {
    std::string text;
    for (uint32_t i = 0; i < n; ++i) {
        // The separator goes before each field but the first, so no empty field trails; n = 0
        // gives an empty text.
        if (i) text += ';';
        // The value repeats the number, so after a removal the text shows that names and values
        // have moved together: n = 2 gives "f0=v0;f1=v1".
        text += "f" + std::to_string(i) + "=v" + std::to_string(i);
    }
    return text;
}

}  // namespace

TEST_CASE("track_info: field names match without regard to ASCII letter case only") {
    track_info_store info = info_from_text("artist=A;Title=T;\xC3\xA9t\xC3\xA9=E;artist=Second");
    // Goes to the info list, where it gets index 0, although meta index 0 is taken by "artist".
    info.info_set("Codec", track_info_npos, "FLAC", track_info_npos);
    // The last two members are the expected indexes in the meta and the info list, with -1 for no
    // match.
    struct row {
        const char* name;
        uint32_t length;
        int32_t meta;
        int32_t info;
    } rows[] = {
        {"ARTIST", track_info_npos, 0, -1},
        {"artist", track_info_npos, 0, -1},        // the first of two fields with the name
        {"TITLE", track_info_npos, 1, -1},
        {"\xC3\xA9t\xC3\xA9", track_info_npos, 2, -1},
        {"\xC3\x89T\xC3\x89", track_info_npos, -1, -1},  // other letters must match byte for byte
        {"artistX", 6, 0, -1},           // the length ends the name
        {"art\0ist", track_info_npos, -1, -1},      // so does a zero byte
        {"CODEC", track_info_npos, -1, 0},
        {"", track_info_npos, -1, -1},
    };
    // Both lists are searched for each name, so the -1 columns also show that a meta name is not
    // found among the info fields, nor the other way round.
    for (const row& r : rows) {
        CAPTURE(r.name);
        CHECK(info.meta_find(r.name, r.length) == r.meta);
        CHECK(info.info_find(r.name, r.length) == r.info);
    }
    // The order is that of the letters with case folded. By raw bytes "a" (0x61) would sort after
    // "B" (0x42), and "Z" (0x5A) before "a", the reverse of both results here.
    CHECK(track_info_compare_names("a", track_info_npos, "B", track_info_npos) < 0);
    CHECK(track_info_compare_names("Z", track_info_npos, "a", track_info_npos) > 0);
    // Bytes compare as signed values: every non-ASCII byte sorts before ASCII.
    CHECK(track_info_compare_names("\xC3", track_info_npos, "a", track_info_npos) < 0);
}

TEST_CASE("track_info_store: editing operations") {
    struct row {
        const char* what;
        const char* before;
        // Takes the base class, so the edits go through the track_info interface. Where an
        // operation returns something of interest, the lambda checks it itself.
        std::function<void(track_info&)> edit;
        const char* after;
    };
    const std::vector<row> rows = {
        {"meta_set of an existing name replaces all values and moves the field to the end", "artist=A,B;title=T",
         [](track_info& i) { CHECK(i.meta_set("ARTIST", track_info_npos, "C", track_info_npos) == 1); }, "title=T;ARTIST=C"},
        {"meta_set of a new name appends", "title=T",
         [](track_info& i) { CHECK(i.meta_set("genre", track_info_npos, "Rock", track_info_npos) == 1); }, "title=T;genre=Rock"},
        {"meta_set replaces only the first of two equal names", "a=1;b=2;A=3",
         [](track_info& i) { i.meta_set("a", track_info_npos, "x", track_info_npos); }, "b=2;A=3;a=x"},
        {"meta_add of a name twice gives two fields", "",
         [](track_info& i) {
             i.meta_add("x", track_info_npos, "1", track_info_npos);
             i.meta_add("X", track_info_npos, "2", track_info_npos);
             // Adding does no lookup, so both fields exist, and a search by name stops at the
             // first.
             CHECK(i.meta_find("x") == 0);
         },
         "x=1;X=2"},
        {"meta_add takes the given byte counts", "",
         [](track_info& i) { i.meta_add("genre!", 5, "Rockabilly", 4); }, "genre=Rock"},
        {"meta_insert_value past the end appends", "a=1,2",
         [](track_info& i) { i.meta_insert_value(0, 100, "3", track_info_npos); }, "a=1,2,3"},
        {"meta_insert_value at the front", "a=1,2",
         [](track_info& i) { i.meta_insert_value(0, 0, "0", track_info_npos); }, "a=0,1,2"},
        {"meta_insert_value in the middle", "a=1,3;b=x",
         [](track_info& i) { i.meta_insert_value(0, 1, "2", track_info_npos); }, "a=1,2,3;b=x"},
        {"removing the only value removes the field", "a=1;b=2;c=3",
         [](track_info& i) { i.meta_remove_values(1, track_info_select_indexes({0})); }, "a=1;c=3"},
        {"removing some values keeps the order of the rest", "a=1,2,3,4",
         [](track_info& i) { i.meta_remove_values(0, track_info_select_indexes({0, 2})); }, "a=2,4"},
        {"removing all values removes the field", "a=1,2;b=3",
         [](track_info& i) { i.meta_remove_values(0, track_info_select_indexes({0, 1})); }, "b=3"},
        {"removing by mask keeps the order", "a=1;b=2;c=3;d=4",
         [](track_info& i) { CHECK(i.meta_remove_mask(track_info_select_indexes({0, 2})) == 2); }, "b=2;d=4"},
        {"a mask selecting nothing changes nothing", "a=1;b=2",
         [](track_info& i) { CHECK(i.meta_remove_mask(track_info_select_indexes({})) == 2); }, "a=1;b=2"},
        {"meta_modify_value", "a=1,2",
         [](track_info& i) { i.meta_modify_value(0, 1, "two", track_info_npos); }, "a=1,two"},
        {"meta_modify_value with a value from the info itself", "a=1,2",
         [](track_info& i) { i.meta_modify_value(0, 0, i.meta_value(0, 1), track_info_npos); }, "a=2,2"},
        {"meta_reorder puts order[k] at k", "a=1;b=2;c=3;d=4",
         [](track_info& i) {
             // Position 0 takes old field 2, position 1 old field 0, and so on. This permutation
             // is not its own inverse: moving field k to order[k] instead would give b, d, a, c.
             const size_t order[] = {2, 0, 3, 1};
             i.meta_reorder(order);
         },
         "c=3;a=1;d=4;b=2"},
        {"an empty value reads as \"\"", "",
         [](track_info& i) {
             i.meta_add("a", track_info_npos, "", track_info_npos);
             // The pointer must not be null here, as strcmp needs a string on both sides.
             CHECK(std::strcmp(i.meta_value(0, 0), "") == 0);
         },
         "a="},
        {"meta_remove_all", "a=1;b=2", [](track_info& i) { i.meta_remove_all(); }, ""},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // A new store for each row, so no edit carries over to the next.
        track_info_store info = info_from_text(r.before);
        r.edit(info);
        CHECK(meta_text(info) == r.after);
    }
}

TEST_CASE("track_info_store: info fields") {
    track_info_store info;
    CHECK(info.info_add("codec", track_info_npos, "MP3", track_info_npos) == 0);
    CHECK(info.info_add("bitrate", track_info_npos, "128", track_info_npos) == 1);
    CHECK(info.info_add("codec", track_info_npos, "second", track_info_npos) == 2);
    CHECK(info_text(info) == "codec=MP3;bitrate=128;codec=second");
    // Two fields match; the first added is the one returned.
    CHECK(std::string(info.info_get_by_name("CODEC")) == "MP3");
    CHECK(info.info_get_by_name("missing") == nullptr);

    CHECK(info.info_set("Codec", track_info_npos, "FLAC", track_info_npos) == 2);  // the first "codec" goes, the new pair comes last
    // The new pair also brings its own spelling, "Codec", instead of the one it replaces.
    CHECK(info_text(info) == "bitrate=128;codec=second;Codec=FLAC");
    // Index 1 is "codec=second" by now; the result counts the two fields that remain.
    CHECK(info.info_remove_mask(track_info_select_indexes({1})) == 2);
    CHECK(info_text(info) == "bitrate=128;Codec=FLAC");
    info.info_remove_all();
    CHECK(info.info_count() == 0);
}

TEST_CASE("track_info_store: operations over a dozen fields keep the visible order") {
    track_info_store info = info_from_text(track_info_numbered_fields(12));
    CHECK(info.meta_count() == 12);

    info.meta_remove_mask(track_info_select_indexes({3}));
    CHECK(meta_text(info) == "f0=v0;f1=v1;f2=v2;f4=v4;f5=v5;f6=v6;f7=v7;f8=v8;f9=v9;f10=v10;f11=v11");
    // "f10" was at 10 and moved down by one when f3 went.
    CHECK(std::string(info.meta_name(9)) == "f10");

    info.meta_add("f12", track_info_npos, "v12", track_info_npos);
    // "f0" leaves the front and returns at the end, which moves the other fields down by one;
    // "f12" therefore goes from 11 to 10.
    info.meta_set("f0", track_info_npos, "again", track_info_npos);
    CHECK(meta_text(info) == "f1=v1;f2=v2;f4=v4;f5=v5;f6=v6;f7=v7;f8=v8;f9=v9;f10=v10;f11=v11;f12=v12;f0=again");
    CHECK(info.meta_find("F12") == 10);
    // Value 0 is the only one the field has, so the field goes too and the count drops from 12 to
    // 11.
    info.meta_remove_values(10, track_info_select_indexes({0}));
    CHECK(info.meta_find("f12") == -1);
    CHECK(info.meta_count() == 11);
    info.meta_remove_mask(track_info_select_indexes({0, 1, 2, 3, 4, 5, 6, 7}));
    CHECK(meta_text(info) == "f10=v10;f11=v11;f0=again");
}

TEST_CASE("track_info_store: copies") {
    // The numbered fields take indexes 0 to 10, which puts "multi" at 11, the index the
    // single-field copy uses.
    track_info_store source = info_from_text(track_info_numbered_fields(11) + ";multi=a,b,c");
    source.info_add("codec", track_info_npos, "Opus", track_info_npos);
    source.set_length(12.5);
    replaygain_values rg;
    rg.track_gain = -3.0f;
    source.set_replaygain(rg);

    SUBCASE("onto a fresh store and onto one with more fields than the source") {
        track_info_store fresh(source);
        // Larger than the source in fields, in values of one field and in info fields, so that
        // anything left over from the old content would show in the text.
        track_info_store bigger = info_from_text(track_info_numbered_fields(15) + ";x=1,2,3,4");
        bigger.info_add("a", track_info_npos, "1", track_info_npos);
        bigger.info_add("b", track_info_npos, "2", track_info_npos);
        bigger.copy(source);
        for (const track_info_store* copy : {&fresh, &bigger}) {
            CHECK(meta_text(*copy) == meta_text(source));
            CHECK(info_text(*copy) == "codec=Opus");
            CHECK(copy->get_length() == 12.5);
            CHECK(copy->get_replaygain() == rg);
        }
    }
    SUBCASE("onto itself changes nothing") {
        const std::string before = meta_text(source);
        // A copy that cleared the target before reading the source would lose everything here, as
        // both are the same object.
        source.copy(source);
        source.copy_meta(source);
        source.copy_info(source);
        CHECK(meta_text(source) == before);
        CHECK(info_text(source) == "codec=Opus");
        CHECK(source.get_length() == 12.5);
    }
    SUBCASE("single fields") {
        track_info_store target = info_from_text("x=1");
        // The result is the index in the target, where "x" already holds 0, not the index in the
        // source.
        CHECK(target.copy_meta_field(source, 11) == 1);
        CHECK(target.copy_info_field(source, 0) == 0);
        CHECK(meta_text(target) == "x=1;multi=a,b,c");
        CHECK(info_text(target) == "codec=Opus");
    }
}

TEST_CASE("track_info: a fresh or reset store is empty with absent ReplayGain") {
    track_info_store info = info_from_text("a=1");
    info.info_add("codec", track_info_npos, "x", track_info_npos);
    info.set_length(3);
    replaygain_values rg;
    rg.album_peak = 0.5f;
    info.set_replaygain(rg);
    // Length, ReplayGain and both lists have been filled above, so a part that reset passed over
    // would differ from the fresh store.
    info.reset();
    track_info_store fresh;
    for (const track_info_store* i : {&info, &fresh}) {
        CHECK(i->meta_count() == 0);
        CHECK(i->info_count() == 0);
        CHECK(i->get_length() == 0);
        CHECK(i->get_replaygain().count_valid() == 0);
    }
}

TEST_CASE("track_info: reading helpers") {
    track_info_store info = info_from_text("artist=A,B;title=T");
    CHECK(std::string(info.meta_get_first("ARTIST")) == "A");
    CHECK(info.meta_get_first("album") == nullptr);
    // Counts values over all fields: two of "artist" and one of "title".
    CHECK(info.meta_total_value_count() == 3);

    kpl::utf8_string_pow2 joined("old");
    CHECK(info.meta_get_joined(joined, "artist"));
    CHECK(joined == "A, B");
    // A missing field returns false and also empties the output, so the earlier "A, B" does not
    // survive.
    CHECK_FALSE(info.meta_get_joined(joined, "album"));
    CHECK(joined == "");
    info.meta_join_values(joined, 0, " / ");
    CHECK(joined == "A / B");
}

TEST_CASE("track_info: numbers in info fields") {
    // Blanks and a sign may lead, and reading stops at the first byte that is no digit: "
    // -12kbps" gives -12. Text without leading digits gives 0.
    struct row {
        const char* text;
        int64_t value;
    } rows[] = {
        {"42", 42}, {"  -12kbps", -12}, {"+7", 7}, {"x1", 0}, {"", 0}, {"9223372036854775807", INT64_MAX},
    };
    for (const row& r : rows) {
        CAPTURE(r.text);
        track_info_store info;
        info.info_set("n", track_info_npos, r.text, track_info_npos);
        CHECK(info.info_get_int("n") == r.value);
    }
    track_info_store info;
    // An absent field reads as 0 too, so the result alone does not tell it from a stored 0 or from
    // text that is no number.
    CHECK(info.info_get_int("absent") == 0);
    info.info_set_int("samplerate", -44100);
    CHECK(std::string(info.info_get_by_name("samplerate")) == "-44100");

    // bitrate = floor(bytes * 8 / (seconds * 1000) + 0.5)
    info.set_bitrate_from_size(1000000, 60.0);  // 133.33
    CHECK(std::string(info.info_get_by_name("bitrate")) == "133");
    info.set_bitrate_from_size(1000, 0.016);  // 500
    // Lookup returns the first match, so reading 500 shows that the old "133" was replaced and not
    // joined by a second field.
    CHECK(std::string(info.info_get_by_name("bitrate")) == "500");
    // With zero seconds the formula would divide by zero.
    info.set_bitrate_from_size(1000, 0.0);    // no duration: left alone
    CHECK(std::string(info.info_get_by_name("bitrate")) == "500");
}

TEST_CASE("track_info: effective bits per sample") {
    // The decoded value wins if it is in range, otherwise the stored one is tried under the same
    // limit: 256 is accepted, while 0, 257 and -5 are passed over. In the last row 300 is too
    // large as well, which leaves 0.
    struct row {
        const char* decoded;
        const char* stored;
        uint32_t expected;
    } rows[] = {
        {nullptr, nullptr, 0}, {nullptr, "16", 16}, {"24", "16", 24}, {"0", "16", 16},
        {"257", "32", 32},     {"256", "8", 256},   {"-5", "300", 0},
    };
    for (const row& r : rows) {
        track_info_store info;
        // A null member leaves the field out altogether, which is a different case from a field
        // that holds "0".
        if (r.decoded) info.info_set("decoded_bitspersample", track_info_npos, r.decoded, track_info_npos);
        if (r.stored) info.info_set("bitspersample", track_info_npos, r.stored, track_info_npos);
        CAPTURE(r.expected);
        CHECK(info.effective_bits_per_sample() == r.expected);
    }
}

TEST_CASE("track_info: valid field names") {
    // Printable ASCII passes except for '%', '<', '=' and '>' in these rows; control bytes, 0x7F,
    // non-ASCII bytes and the empty name fail. '~' passes here, though the Vorbis comment writer
    // refuses it.
    struct row {
        const char* name;
        bool valid;
    } rows[] = {
        {"ARTIST", true},  {"album artist", true}, {"~!@#$^&*()", true}, {"", false},     {"a%b", false},
        {"a<b", false},    {"a=b", false},         {"a>b", false},       {"a\tb", false}, {"\xC3\xA9", false},
        {"a\x7F", false},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        CHECK(track_info::is_valid_field_name(r.name) == r.valid);
    }
    CHECK(track_info::is_valid_field_name("ab=", 2));  // only the given bytes count
}
