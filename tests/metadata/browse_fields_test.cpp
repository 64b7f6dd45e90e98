// browse_fields: the digest a track handle caches: filling it from an info (disc numbers split off album
// names, several values joined), its stream form and the packed record.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/browse_fields.h"
#include "metadata/track_info.h"
#include "tests/metadata/byte_fixtures.h"
#include "tests/metadata/info_text.h"

namespace {

using namespace metadata_test;

using bytes = std::vector<uint8_t>;

// Joins the eight texts with seven bars, so an empty record reads as "|||||||". Appending what get
// returns needs a real string for empty fields too, since a null pointer would not do.
std::string texts_of(const browse_fields& b) {
    std::string out;
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        if (k) out += '|';
        out += b.get(k);
    }
    return out;
}

// A record in stream form: length, n, then the given text block.
bytes record_bytes(float length, const std::string& block, uint32_t n) {
    bytes out;
    put_f32(out, length);
    // n is written as given and not checked against the block, which lets a test claim more bytes
    // than follow.
    put_u32(out, n);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// The honest form, where n is the true size of the text block.
bytes record_bytes(float length, const std::string& block) {
    return record_bytes(length, block, static_cast<uint32_t>(block.size()));
}

// A packed record holding a title and a length, for reads that must leave it empty when they fail.
browse_fields_packed packed_with_old_content() {
    browse_fields_builder filled;
    filled.set(browse_title, "old");
    browse_fields_packed p;
    p.copy_from(filled);
    // Set by hand because copy_from brings the texts only. A value other than 0 is needed for a
    // later check of length 0 to prove that the failed read cleared it.
    p.length = 9;
    return p;
}

}  // namespace

TEST_CASE("browse fields: names and indexes") {
    // The order of this list is the numbering of the fields, and the stream form writes the texts
    // in the same order.
    const char* names[] = {"Title", "Artist", "Album Artist", "Genre", "Album", "TrackNumber", "DiscNumber", "Date"};
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        CHECK(std::string(browse_field_name(k)) == names[k]);
        CHECK(browse_field_index(names[k], browse_fields::npos) == static_cast<int32_t>(k));
    }
    // Letter case does not count, but the whole name must match: a shorter "Dat" and a longer
    // "Album Artists" are both unknown and answer -1.
    CHECK(browse_field_index("ALBUM ARTIST", browse_fields::npos) == browse_album_artist);
    // With a length given only that many characters are read, so "datex" cut to 4 is "date". npos
    // stands for the length of the whole string.
    CHECK(browse_field_index("datex", 4) == browse_date);
    CHECK(browse_field_index("Dat", browse_fields::npos) == -1);
    CHECK(browse_field_index("Album Artists", browse_fields::npos) == -1);
    CHECK(browse_field_index("", browse_fields::npos) == -1);
}

// The pattern is "disc" or "cd" in any letter case with a number after it, at the very end and
// with a space and some name in front. A bracket opened before it must be closed. Leading zeros
// go, so "01" becomes "1" and "000" becomes "0". The number is kept as text, which is why twenty
// digits pass through unharmed.
TEST_CASE("browse fields: a disc number at the end of the album name is split off") {
    struct row {
        const char* album;
        const char* expected_album;
        const char* expected_disc;  // the "discnumber" field of the track is "7"
    } rows[] = {
        {"Greatest Hits Disc 2", "Greatest Hits", "2"},
        {"Best Of (CD 01)", "Best Of", "1"},
        {"Live  cd 3", "Live", "3"},  // both spaces go
        {"Album DISC12", "Album", "12"},
        {"Album (disc3)", "Album", "3"},
        {"Album (Cd 000)", "Album", "0"},
        {"X CD 4", "X", "4"},
        {"Disc 2", "Disc 2", "7"},           // nothing in front of the pattern: not split
        {" Disc 2", " Disc 2", "7"},
        {"Album Disc", "Album Disc", "7"},    // no number
        {"Album Disc 2 ", "Album Disc 2 ", "7"},  // not at the end
        {"Album Disc x2", "Album Disc x2", "7"},
        {"Album (CD 1", "Album (CD 1", "7"},
        {"Album Disk 2", "Album Disk 2", "7"},
        {"A Disc 99999999999999999999", "A", "99999999999999999999"},
    };
    for (const row& r : rows) {
        CAPTURE(r.album);
        track_info_store info;
        info.meta_add("album", track_info::npos, r.album, track_info::npos);
        // The track's own disc number is the fallback. A number split off the album name wins over
        // it, so "7" shows up exactly in the rows where nothing was split.
        info.meta_add("DiscNumber", track_info::npos, "7", track_info::npos);
        browse_fields_builder b;
        b.fill_from_info(info);
        CHECK(std::string(b.get(browse_album)) == r.expected_album);
        CHECK(std::string(b.get(browse_disc_number)) == r.expected_disc);
    }
}

TEST_CASE("browse fields: filling from an info") {
    track_info_store info = info_from_text(
        "TITLE=Song;artist=A,B;album artist=AA;genre=Rock,Pop,Jazz;ALBUM=Alb;tracknumber=3;date=1999;comment=x;Artist=C");
    info.set_length(245.75);
    browse_fields_builder b;
    // The info below has no disc number, so this text must be gone after the fill: filling
    // replaces the record and does not merge into it.
    b.set(browse_disc_number, "stale");
    b.fill_from_info(info);
    CHECK(texts_of(b) == "Song|A; B|AA|Rock; Pop; Jazz|Alb|3||1999");  // the first "artist" field only
    // 245.75 has an exact float form, so narrowing the info's double length loses nothing and
    // equality is fair.
    CHECK(b.length == 245.75f);

    browse_fields_packed p;
    p.fill_from_info(info);
    CHECK(texts_of(p) == texts_of(b));
    CHECK(p.length == 245.75f);

    track_info_store empty;
    // The builder still holds the song from above. An info without fields has to empty all eight
    // texts and the length.
    b.fill_from_info(empty);
    CHECK(texts_of(b) == "|||||||");
    CHECK(b.length == 0);
}

TEST_CASE("browse fields: building texts") {
    browse_fields_builder b;
    // add puts "; " between values but not before the first, and its last argument limits the
    // length, so "Cxx" adds just "C". set replaces the text and can be limited in the same way.
    b.add(browse_artist, "A");
    b.add(browse_artist, "B");
    b.add(browse_artist, "Cxx", 1);
    b.set(browse_title, "Title!", 5);
    CHECK(texts_of(b) == "Title|A; B; C||||||");
    b.clear();
    CHECK(texts_of(b) == "|||||||");

    // A packed record that was never filled still has to answer get with empty strings.
    browse_fields_packed empty;
    CHECK(texts_of(empty) == "|||||||");
}

TEST_CASE("browse fields: stream form round trip") {
    browse_fields_builder b;
    b.set(browse_title, "T\xC3\xA9");
    b.set(browse_date, "2001");
    b.length = 3.5f;
    memory_sink sink;
    b.write(sink, abort_never);
    const bytes written(sink.data(), sink.data() + sink.size());
    // 3 bytes of title, 7 zeros (the title's end and six empty texts) and 5 for "2001" with its
    // zero make 15. The literal is split because "\0" followed directly by digits would be read as
    // one octal escape, and the size is given because the string would otherwise stop at the first
    // zero.
    CHECK(written == record_bytes(3.5f, std::string("T\xC3\xA9\0\0\0\0\0\0\0" "2001\0", 15)));

    for (int packed = 0; packed < 2; ++packed) {
        CAPTURE(packed);
        bytes_source in(written);
        browse_fields_builder builder;
        browse_fields_packed packed_record;
        // Both kinds of record are driven through the base class, so they must read and write the
        // same bytes.
        browse_fields& r = packed ? static_cast<browse_fields&>(packed_record) : builder;
        r.read(in, abort_never);
        CHECK(texts_of(r) == texts_of(b));
        CHECK(r.length == 3.5f);
        // The reader has to stop exactly at the end of its record, as another one may follow in
        // the same stream.
        CHECK(in.position() == written.size());

        memory_sink again;
        r.write(again, abort_never);
        CHECK(bytes(again.data(), again.data() + again.size()) == written);
    }

    // An empty packed record is written as n = 8 and eight zero bytes.
    browse_fields_packed empty;
    memory_sink out;
    empty.write(out, abort_never);
    CHECK(bytes(out.data(), out.data() + out.size()) == record_bytes(0, std::string(8, '\0')));
}

TEST_CASE("browse fields: reading malformed records") {
    struct row {
        const char* what;
        bytes data;
        bool valid;
    };
    const std::string eight(8, '\0');
    // A record is good when n bytes hold exactly eight zero-terminated texts and the eighth zero
    // is the last of them. The fifteen bytes of "seven texts" have eight letters but seven zeros,
    // so the last text never ends. In the cut header the first four bytes are the float 1.0 and
    // just two bytes of n follow.
    const row rows[] = {
        {"n = 8, eight empty texts", record_bytes(1, eight), true},
        {"n = 9 with one byte after the eighth text", record_bytes(1, eight + "x"), false},
        {"n = 7", record_bytes(1, std::string(7, '\0')), false},
        {"n = 0", record_bytes(1, ""), false},
        {"seven texts", record_bytes(1, std::string("a\0b\0c\0d\0e\0f\0g\0h", 15)), false},
        {"a text running past n", record_bytes(1, std::string("\0\0\0\0\0\0\0abc", 10)), false},
        {"n larger than the stream", record_bytes(1, eight, 100), false},
        {"a size of 4 GiB claimed", record_bytes(1, eight, 0xFFFFFFF0), false},
        {"cut inside the header", bytes{0, 0, 0x80, 0x3F, 8, 0}, false},
        {"nothing", bytes{}, false},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        {
            bytes_source in(r.data);
            browse_fields_builder b;
            if (r.valid) {
                b.read(in, abort_never);
                CHECK(texts_of(b) == "|||||||");
            } else {
                // An n of almost 4 GiB must end in this same exception once the data runs out; an
                // allocation failure from trusting n would be of another type and fail the check.
                CHECK_THROWS_AS(b.read(in, abort_never), ketrel_io::exception_io_data);
            }
        }
        {
            // A packed record that fails is left empty.
            bytes_source in(r.data);
            // Starts with a title and a length in place, so being empty after a failure means the
            // old content was dropped.
            browse_fields_packed p = packed_with_old_content();
            if (r.valid) {
                p.read(in, abort_never);
            } else {
                CHECK_THROWS_AS(p.read(in, abort_never), ketrel_io::exception_io_data);
                CHECK(p.length == 0);
            }
            CHECK(texts_of(p) == "|||||||");
        }
        {
            // Placed in a block read whole, behind three other bytes, with the block's end for the
            // stream's: the same verdict, the same empty record on a failure, no count kept by it.
            browse_text_block* block = browse_text_block::make(static_cast<uint32_t>(r.data.size() + 3));
            // Three bytes in front move the record away from the start of the block, so its header
            // cannot be counted on to be aligned for a float or a 32-bit number.
            std::memcpy(block->data(), "xyz", 3);
            // An empty vector may answer null from data(), which memcpy must not be given even for
            // a length of 0.
            if (!r.data.empty()) std::memcpy(block->data() + 3, r.data.data(), r.data.size());
            browse_fields_packed p = packed_with_old_content();
            if (r.valid) {
                // The answer is the size of the whole record, 8 bytes of header and 8 of texts,
                // which is where a following record would begin. placed_size must give the same
                // number without filling a record.
                CHECK(p.read_placed(*block, 3) == r.data.size());
                CHECK(browse_fields_packed::placed_size(*block, 3) == r.data.size());
                CHECK(p.length == 1);
                // One count belongs to this test from make and one to the record that now points
                // into the block.
                CHECK(block->references() == 2);
            } else {
                CHECK_THROWS_AS(p.read_placed(*block, 3), ketrel_io::exception_io_data);
                CHECK(p.length == 0);
                CHECK(block->references() == 1);
            }
            CHECK(texts_of(p) == "|||||||");
            // After a good read this gives the record's count back; after a failed one the record
            // holds none and the count must not drop a second time. The test's own release below
            // is then the last.
            p.clear();
            CHECK(block->references() == 1);
            block->release();
        }
    }
}

TEST_CASE("browse fields: records placed in a block read whole") {
    browse_fields_builder one, two;
    one.set(browse_title, "One");
    one.set(browse_album, "First");
    one.length = 2;
    two.set(browse_artist, "Two; Three");
    two.length = 3;
    memory_sink sink;
    // The records lie back to back: the first takes 8 + 3 + 5 + 8 = 24 bytes, the second 8 + 10 +
    // 8 = 26.
    one.write(sink, abort_never);
    two.write(sink, abort_never);
    browse_text_block* block = browse_text_block::make(static_cast<uint32_t>(sink.size()));
    std::memcpy(block->data(), sink.data(), sink.size());

    browse_fields_packed a, b;
    // The size answered for one record is the offset of the next, so a reader can step through a
    // block this way.
    const uint32_t first = a.read_placed(*block, 0);
    CHECK(b.read_placed(*block, first) == sink.size() - first);
    // One count for the test and one for each of the two records. After the release below the two
    // records alone keep the block alive.
    CHECK(block->references() == 3);
    block->release();  // the records keep it
    CHECK(texts_of(a) == texts_of(one));
    CHECK(texts_of(b) == texts_of(two));
    CHECK(b.length == 3);

    // Copies take texts of their own; a swap moves the count with the texts; a new record lets go of it.
    browse_fields_packed copy(a);
    CHECK(block->references() == 2);
    browse_fields_packed other;
    other.swap(b);
    CHECK(texts_of(other) == texts_of(two));
    CHECK(texts_of(b) == "|||||||");
    CHECK(block->references() == 2);
    // Taking new texts lets go of the block that came over by the swap, which leaves a as its only
    // holder.
    other.copy_from(one);
    CHECK(texts_of(other) == texts_of(one));
    // The last use of the block pointer: once a reads something else below, the block is gone and
    // the pointer must not be followed.
    CHECK(block->references() == 1);
    memory_sink again;
    a.write(again, abort_never);
    CHECK(bytes(again.data(), again.data() + again.size()) == bytes(sink.data(), sink.data() + first));
    bytes_source in(bytes(sink.data() + first, sink.data() + sink.size()));
    a.read(in, abort_never);  // the last placed record reads its own: the block goes
    CHECK(texts_of(a) == texts_of(two));
    // The copy was made from a placed record and outlives the block, which works because its texts
    // are its own.
    CHECK(texts_of(copy) == texts_of(one));
}

TEST_CASE("browse fields: a long record is read in growing steps") {
    // 40000 bytes of title: read in steps of 16384, 32768 and the rest.
    std::string title(40000, 't');
    // The first zero ends the title and the other seven are the empty texts, so n is 40008.
    std::string block = title + std::string(8, '\0');
    bytes data = record_bytes(2, block);
    bytes_source in(data);
    browse_fields_packed p;
    p.read(in, abort_never);
    CHECK(std::string(p.get(browse_title)) == title);
    CHECK(in.position() == data.size());

    // An abort while reading passes on.
    bytes_source aborting(data, 20000);
    // The abort must arrive as itself and not be turned into the exception for malformed data.
    CHECK_THROWS_AS(p.read(aborting, abort_never), ketrel_io::exception_aborted);
    // p still held the 40000-byte title from the good read, so this shows that an aborted read
    // empties the record as well.
    CHECK(texts_of(p) == "|||||||");
}

TEST_CASE("browse fields: copies of packed records") {
    browse_fields_builder b;
    b.set(browse_genre, "Jazz");
    b.length = 1.5f;
    browse_fields_packed p;
    p.copy_from(b);
    CHECK(p.length == 0);  // copy_from copies the texts only
    p.length = b.length;
    // The copy constructor takes the length along with the texts, unlike copy_from.
    browse_fields_packed q(p);
    CHECK(texts_of(q) == "|||Jazz||||");
    CHECK(q.length == 1.5f);
    browse_fields_packed r;
    r.swap(q);
    CHECK(texts_of(r) == "|||Jazz||||");
    CHECK(texts_of(q) == "|||||||");
    // Letting go of the old texts before copying would destroy the source here, so this case has
    // to be recognised first.
    p.copy_from(p);  // onto itself: nothing
    CHECK(std::string(p.get(browse_genre)) == "Jazz");
    p.clear();
    CHECK(texts_of(p) == "|||||||");
}

TEST_CASE("browse fields: packed texts that start far into a long block") {
    // Texts beyond 64 KiB from the block's start are found by walking the block; those before by offset.
    browse_fields_builder b;
    const std::string long_title(70000, 't');
    const std::string long_artist(40000, 'a');
    b.set(browse_title, long_title.c_str());
    b.set(browse_artist, long_artist.c_str());
    b.set(browse_genre, "Jazz");
    b.set(browse_date, "1999");
    browse_fields_packed p;
    p.copy_from(b);
    CHECK(p.get(browse_title) == long_title);
    CHECK(p.get(browse_artist) == long_artist);
    // Skips the title, one bar and the artist, which leaves the bar after the artist and the six
    // fields behind it. Those short texts all start beyond 110000 bytes, so each has to be found
    // by walking.
    CHECK(texts_of(p).substr(long_title.size() + 1 + long_artist.size()) == "||Jazz||||1999");
    browse_fields_packed q;
    // A swap must also exchange whatever is needed to find the texts, or q would look for the
    // genre in the wrong place.
    q.swap(p);
    CHECK(q.get(browse_genre) == std::string("Jazz"));
    CHECK(q.get(browse_date) == std::string("1999"));
    CHECK(texts_of(p) == "|||||||");

    // Just below and just at the limit.
    for (size_t size : {65533u, 65534u, 65535u}) {
        CAPTURE(size);
        browse_fields_builder edge;
        edge.set(browse_title, std::string(size, 'x').c_str());
        edge.set(browse_artist, "B");
        browse_fields_packed n;
        n.copy_from(edge);
        CHECK(n.get(browse_artist) == std::string("B"));
        CHECK(n.get(browse_album_artist) == std::string(""));
    }
}

TEST_CASE("browse fields: a packed record writes the stream form its texts give, however it holds them") {
    // The packed record writes its own block in one piece; the builder writes text by text. Each kind of
    // packed record (copied, read, placed in a block, texts beyond 64 KiB, an empty last text) against it.
    struct record_case {
        const char* name;
        std::string title, artist, date;
    };
    // In the fourth case no single text reaches 64 KiB, but title and artist together push the
    // empty date to 40001 + 30001 + 5 = 70007, where it must still be found and written as one
    // zero.
    const record_case cases[] = {
        {"short texts", "T\xC3\xA9", "A; B", "2001"},
        {"empty last text", "Title", "Artist", ""},
        {"last text beyond 64 KiB", std::string(70000, 't'), "a", "1999"},
        {"empty last text beyond 64 KiB", std::string(40000, 't'), std::string(30000, 'a'), ""},
        {"all empty", "", "", ""},
    };
    for (const record_case& c : cases) {
        CAPTURE(c.name);
        browse_fields_builder b;
        b.set(browse_title, c.title.c_str());
        b.set(browse_artist, c.artist.c_str());
        b.set(browse_date, c.date.c_str());
        b.length = 4.25f;
        memory_sink expected_sink;
        // The builder's output is the reference, and it is also the input for the read and the
        // placed record, so all three start from the same bytes.
        b.write(expected_sink, abort_never);
        const bytes expected(expected_sink.data(), expected_sink.data() + expected_sink.size());

        browse_fields_packed copied;
        copied.copy_from(b);
        copied.length = b.length;
        bytes_source in(expected);
        browse_fields_packed read;
        read.read(in, abort_never);
        browse_text_block* block = browse_text_block::make(static_cast<uint32_t>(expected.size() + 3));
        // Only the record is copied in; the three bytes before it stay unset, since the offset of
        // 3 passes over them.
        std::memcpy(block->data() + 3, expected.data(), expected.size());
        browse_fields_packed placed;
        placed.read_placed(*block, 3);
        // Gives up the test's count after placed has taken its own. From here the block lives as
        // long as that record does.
        block->release();

        const std::pair<const char*, const browse_fields_packed*> kinds[] = {
            {"copied", &copied}, {"read", &read}, {"placed", &placed}};
        for (const auto& kind : kinds) {
            CAPTURE(kind.first);
            memory_sink out;
            kind.second->write(out, abort_never);
            CHECK(bytes(out.data(), out.data() + out.size()) == expected);
            uint32_t size = 0;
            const char* texts = kind.second->text_block(size);
            REQUIRE(texts);
            // text_block hands out the texts without the header, so the 4 bytes of length and 4
            // bytes of n make up the difference.
            CHECK(size + 8 == expected.size());
            CHECK(std::memcmp(texts, expected.data() + 8, size) == 0);
        }
    }
    browse_fields_packed empty;
    uint32_t size = 0;
    // An empty record has no block to point to but still reports 8, the size of its eight zeros in
    // the stream. A caller has to test for null before reading that many bytes.
    CHECK(empty.text_block(size) == nullptr);
    CHECK(size == 8);
}
