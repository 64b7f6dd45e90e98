/*
 * Tests the reading and rewriting of ASF headers on bytes composed by the builder, without media
 * files except in the skipped last case. Most cases go the same way: build a header, parse it,
 * perhaps rewrite it with asf_header_retag and parse the result again, then compare the attributes
 * as one line of text from describe. That line fixes the order of the attributes as well as their
 * values. Damage is made by changing single bytes of a valid header, and the parser has to answer
 * it with exception_io_data. Offsets such as 30 + 104 follow from the sizes the builder writes.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/wma/asf_header.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/track_info.h"
#include "tests/compressed_inputs/wma/asf_builder.h"

using namespace asf_test;

namespace {

// Goes from the highest byte, at + 7, down to at, so the result does not depend on the byte order
// of the machine. at + 8 must not exceed b.size().
uint64_t le64_at(const bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

// A header with every kind of object the reader knows, plus one it does not.
bytes sample_header(uint64_t file_size) {
    const bytes picture = {0x03, 0x01, 0x02, 0x00, 0x00, 0xAA, 0xBB};
    // The play time includes the preroll: 3100 ms are 31000000 units of 100 ns, so the reader has
    // to report a duration of 30180000. The average of 16000 bytes per second becomes a bitrate of
    // 128000. File Properties must stay the first child, since tests find its file size at a fixed
    // offset.
    return header({
        file_properties(30180000 + 31000000, 3100, file_size),
        audio_stream(1, 0x161, 2, 44100, 16000, 16),
        object(unknown_guid, bytes{1, 2, 3, 4, 5}),
        content_description("Song", "Band", nullptr, "Notes", nullptr),
        extended_content({{"WM/AlbumTitle", 0, wide("Album")},
                          {"WM/Track", 3, dword_value(4)},
                          {"WM/Picture", 1, picture},
                          {"Custom", 0, wide("kept")},
                          {"WM/Genre", 0, wide("Rock")}}),
        header_extension({object(unknown_guid, bytes(6, 0x77)),
                          metadata_list(metadata_library_guid,
                                        {{0, "WM/Mood", 0, wide("calm")},
                                         {0, "WM/Mood", 0, wide("dark")},
                                         {1, "WM/Mood", 0, wide("stream one")},
                                         {0, "Other", 3, dword_value(9)}})}),
    });
}

// Keeps the order of the attributes and puts the stream number in front of each name, so a wrong
// order or a wrong stream shows up as a text difference just like a wrong value.
std::string describe(const std::vector<wma_attribute>& attrs) {
    std::string out;
    for (const wma_attribute& a : attrs) {
        if (!out.empty()) out += ", ";
        out += std::to_string(a.stream) + ":" + a.name + "=";
        if (a.type == wma_type_string) {
            out += wma_text_from_utf16(a.value.data(), a.value.size());
        } else if (a.type == wma_type_dword || a.type == wma_type_qword) {
            uint64_t v = 0;
            // Numbers are stored little-endian, so the loop starts at the last byte; testing
            // before the decrement lets an unsigned index reach 0 and stop. The bytes 04 00 00 00
            // give 4.
            for (size_t i = a.value.size(); i-- > 0;) v = v << 8 | a.value[i];
            out += std::to_string(v);
        } else {
            // Other types show just type and size. The picture, type 1 in the file, comes out as
            // <2:7>, because the parsed attribute has type numbers of its own.
            out += "<" + std::to_string(a.type) + ":" + std::to_string(a.value.size()) + ">";
        }
    }
    return out;
}

// Finds the needle at any offset, so a kept object passes even when the objects before it have
// grown or shrunk.
bool contains(const bytes& haystack, const bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

file_stream_ref memory_with(const bytes& b) {
    file_stream_ref f = memory_file::create();
    f->write(b.data(), b.size(), abort_never);
    // Writing leaves the position behind the data; the reader has to start at the first byte.
    f->seek(0, abort_never);
    return f;
}

}  // namespace

TEST_CASE("ASF header reading: the attributes the runtime would give, each object's in its order, and the audio format") {
    const bytes h = sample_header(12345);
    asf_header parsed;
    asf_header_parse(h.data(), h.size(), parsed);
    CHECK(describe(parsed.attributes) ==
          "0:Duration=30180000, 0:Bitrate=128000, 0:Title=Song, 0:Author=Band, 0:Description=Notes, "
          "0:WM/AlbumTitle=Album, 0:WM/Track=4, 0:WM/Picture=<2:7>, 0:Custom=kept, 0:WM/Genre=Rock, "
          "0:WM/Mood=calm, 0:WM/Mood=dark, 1:WM/Mood=stream one, 0:Other=9");
    CHECK(parsed.audio.present);
    CHECK(parsed.audio.stream_number == 1);
    CHECK(parsed.audio.format_tag == 0x161);
    CHECK(parsed.audio.channels == 2);
    CHECK(parsed.audio.sample_rate == 44100);
    CHECK(parsed.audio.bits_per_sample == 16);

    // Through a file: the same, and a file that is not ASF or holds less than its header says is damage.
    bytes file = h;
    // Stands for the data behind the header. The comparison of from_file.bytes with h below shows
    // that reading stops at the size the header states.
    file.insert(file.end(), 50, 0xEE);
    asf_header from_file;
    asf_header_read(*memory_with(file), from_file, abort_never);
    CHECK(describe(from_file.attributes) == describe(parsed.attributes));
    CHECK(from_file.bytes == h);
    bytes not_asf = file;
    // Changes the first byte of the header GUID, so the file no longer starts as ASF although its
    // sizes still agree.
    not_asf[0] ^= 0xFF;
    CHECK_THROWS_AS(asf_header_read(*memory_with(not_asf), from_file, abort_never), ketrel_io::exception_io_data);
    bytes cut(h.begin(), h.end() - 1);
    CHECK_THROWS_AS(asf_header_read(*memory_with(cut), from_file, abort_never), ketrel_io::exception_io_data);
    // Ten bytes are fewer than the 24 of an object header, so there is not even a size to read.
    CHECK_THROWS_AS(asf_header_read(*memory_with(bytes(10, 0)), from_file, abort_never), ketrel_io::exception_io_data);

    // A tagger that adds the description objects behind the Header Extension (mutagen) puts a name's first value
    // there and the next ones in the Metadata Library: the values keep that order, as other readers give them.
    const bytes tagged = header({
        file_properties(10000000, 0, 1),
        header_extension({metadata_list(metadata_library_guid, {{0, "WM/Mood", 0, wide("Dark")}, {0, "Title", 0, wide("Two")}}),
                          metadata_list(metadata_guid, {{0, "WM/Mood", 0, wide("Tense")}})}),
        content_description("One", nullptr, nullptr, nullptr, nullptr),
        extended_content({{"WM/Mood", 0, wide("Calm")}}),
    });
    // parsed still holds the sample's attributes from above, so the exact comparison also requires
    // parsing to replace earlier contents. The Metadata object stands behind the Metadata Library
    // in these bytes, yet its "Tense" has to come before "Dark". There is no bitrate, as the
    // header has no audio stream.
    asf_header_parse(tagged.data(), tagged.size(), parsed);
    CHECK(describe(parsed.attributes) ==
          "0:Duration=10000000, 0:Title=One, 0:WM/Mood=Calm, 0:WM/Mood=Tense, 0:WM/Mood=Dark, 0:Title=Two");
}

// Each case starts from a header the builder made consistent and breaks one thing in it. A new
// case should do the same: with a second defect in the bytes, the exception would no longer show
// that the intended check works.
TEST_CASE("ASF header: objects that are cut or claim more than they hold are damage") {
    const bytes good = sample_header(1);
    struct damage {
        const char* what;
        bytes header;
    };
    std::vector<damage> cases;
    // A child whose size runs past the header.
    {
        bytes b = header({file_properties(1, 0, 1), object(unknown_guid, bytes(8, 0))});
        // The second child starts at 134, after 30 bytes of header and 104 of File Properties, and
        // its size lies 16 bytes into it. The low byte goes from 32 to 200, while the whole header
        // has 166 bytes.
        b[30 + 104 + 16] = 200;
        cases.push_back({"child past the end", b});
    }
    cases.push_back({"child smaller than its own header", [] {
                         bytes b = header({file_properties(1, 0, 1), object(unknown_guid, bytes(8, 0))});
                         b[30 + 104 + 16] = 10;
                         return b;
                     }()});
    cases.push_back({"no file properties", header({object(unknown_guid, bytes(4, 0))})});
    // The object's own size is right; its 40-byte body is just shorter than the 80 bytes of the
    // full layout.
    cases.push_back({"short file properties", header({object(file_properties_guid, bytes(40, 0))})});
    {
        bytes cd = content_description("a", "b", nullptr, nullptr, nullptr);
        // The low byte of the first length: "a" needs a few bytes, and 255 is more than the object
        // holds.
        cd[24] = 0xFF;   // title length past the object
        cases.push_back({"content description lengths", header({file_properties(1, 0, 1), cd})});
    }
    {
        bytes ecd = extended_content({{"Name", 0, wide("value")}});
        ecd[24] = 2;   // two entries, one present
        cases.push_back({"extended content count", header({file_properties(1, 0, 1), ecd})});
    }
    {
        bytes lib = metadata_list(metadata_library_guid, {{0, "N", 0, wide("v")}});
        // Skips the object header (24), the count (2) and the first four 16-bit fields of the
        // entry (8).
        lib[24 + 2 + 8] = 0xFF;   // value length past the object
        cases.push_back({"library value length", header({file_properties(1, 0, 1), header_extension({lib})})});
    }
    {
        bytes ext = header_extension({});
        // An empty extension says 0 here; 4 claims bytes although the object ends right behind
        // this field.
        ext[24 + 18] = 4;   // inner size past the object
        cases.push_back({"extension size", header({file_properties(1, 0, 1), ext})});
    }
    {
        bytes sp = audio_stream(1, 0x161, 2, 44100, 16000, 16);
        // Claims 240 bytes where 18 follow.
        sp[24 + 40] = 0xF0;   // type-specific length past the object
        cases.push_back({"stream type data length", header({file_properties(1, 0, 1), sp})});
    }
    cases.push_back({"header size field", [&] {
                         bytes b = good;
                         // Flips the lowest bit of the total size, so it differs by one from the
                         // length of the buffer.
                         b[16] ^= 1;
                         return b;
                     }()});
    cases.push_back({"trailing partial object", [&] {
                         bytes b = header({file_properties(1, 0, 1)});
                         b.insert(b.end(), 10, 0);
                         // The size is corrected to include the ten extra bytes, so it matches the
                         // buffer and what is left to find is a rest too short for an object
                         // header. Setting one byte is enough because the total, 30 + 104 + 10 =
                         // 144, stays below 256.
                         b[16] = static_cast<uint8_t>(b.size());
                         return b;
                     }()});
    for (const damage& d : cases) {
        CAPTURE(d.what);
        asf_header h;
        CHECK_THROWS_AS(asf_header_parse(d.header.data(), d.header.size(), h), ketrel_io::exception_io_data);
    }
}

TEST_CASE("ASF header rewrite: managed attributes replaced, everything else kept byte for byte") {
    const bytes old = sample_header(0);
    asf_header parsed;
    asf_header_parse(old.data(), old.size(), parsed);
    const std::string long_text(40000, 'x');   // 80002 bytes of UTF-16: too long for a 16-bit size
    std::vector<wma_string_attribute> values = {
        {"Title", "New title"},  {"Author", "A"},     {"Author", "B"},   {"WM/Year", "2001"},
        {"ketrel/long", long_text}, {"Copyright", "C"},
    };
    const uint64_t rest = 1000;
    // Without a fourth argument the managed names are replaced as a whole, including those that
    // values does not mention. rest is the number of bytes that follow the header in the file; it
    // goes into the stored file size.
    const bytes renewed = asf_header_retag(parsed, values, rest);

    asf_header again;
    asf_header_parse(renewed.data(), renewed.size(), again);
    // The first author takes the one author place of the Content Description; the second goes to
    // the Metadata Library, behind the entries kept there. That is why "B" comes after "Other" and
    // not next to "A".
    CHECK(describe(again.attributes).find("0:Title=New title, 0:Author=A, 0:Copyright=C, 0:WM/Picture=<2:7>, "
                                          "0:Custom=kept, 0:WM/Year=2001, 1:WM/Mood=stream one, 0:Other=9, 0:Author=B") !=
          std::string::npos);
    std::string text = describe(again.attributes);
    CHECK(text.find("WM/Genre") == std::string::npos);       // managed: gone
    CHECK(text.find("WM/Track=") == std::string::npos);      // managed: gone
    CHECK(text.find("AlbumTitle") == std::string::npos);
    // Just the entries for stream 0 go; the one for stream 1 has the same name and stays, as the
    // text searched for above shows.
    CHECK(text.find("0:WM/Mood") == std::string::npos);
    CHECK(text.find("0:ketrel/long=" + long_text) != std::string::npos);
    CHECK(again.audio.format_tag == 0x161);

    // Unknown objects (also inside the extension), the picture entry and the stream properties keep their bytes.
    CHECK(contains(renewed, object(unknown_guid, bytes{1, 2, 3, 4, 5})));
    CHECK(contains(renewed, object(unknown_guid, bytes(6, 0x77))));
    CHECK(contains(renewed, audio_stream(1, 0x161, 2, 44100, 16000, 16)));
    const bytes picture_entry = [] {
        bytes e = extended_content({{"WM/Picture", 1, {0x03, 0x01, 0x02, 0x00, 0x00, 0xAA, 0xBB}}});
        // Drops the object header (24) and the entry count (2), both of which may differ after the
        // rewrite, and leaves the bare entry to search for.
        return bytes(e.begin() + 26, e.end());
    }();
    CHECK(contains(renewed, picture_entry));

    // The header's size and the file size in the File Properties.
    CHECK(le64_at(renewed, 16) == renewed.size());
    // File Properties is the first child, at 30; its file size follows the 24-byte object header
    // and the 16-byte file id. The sample was built with 0 here, so the value must come from the
    // rewrite.
    CHECK(le64_at(renewed, 30 + 24 + 16) == renewed.size() + rest);

    // doctest runs the test case again from the top for each subcase, so each one starts with a
    // freshly parsed header and does not see what the others did.
    SUBCASE("writing nothing removes the managed attributes and keeps the rest") {
        const bytes bare = asf_header_retag(parsed, {}, 0);
        asf_header b;
        asf_header_parse(bare.data(), bare.size(), b);
        CHECK(describe(b.attributes) ==
              "0:Duration=30180000, 0:Bitrate=128000, 0:WM/Picture=<2:7>, 0:Custom=kept, 1:WM/Mood=stream one, "
              "0:Other=9");
    }
    SUBCASE("a header without description objects or extension gets new ones") {
        const bytes plain = header({file_properties(5, 0, 0), audio_stream(2, 0x162, 1, 22050, 4000, 16)});
        asf_header p;
        asf_header_parse(plain.data(), plain.size(), p);
        // Of the two genres the first goes to the description objects and the second to a new
        // Metadata Library, so the list read back has the year between them. The average of 4000
        // bytes per second gives the bitrate of 32000.
        const bytes tagged = asf_header_retag(p, {{"Title", "T"}, {"WM/Genre", "a"}, {"WM/Genre", "b"}, {"WM/Year", "1999"}}, 7);
        asf_header t;
        asf_header_parse(tagged.data(), tagged.size(), t);
        CHECK(describe(t.attributes) ==
              "0:Duration=5, 0:Bitrate=32000, 0:Title=T, 0:WM/Genre=a, 0:WM/Year=1999, 0:WM/Genre=b");
        CHECK(le64_at(tagged, 30 + 24 + 16) == tagged.size() + 7);
        // Written again with the same values: the same bytes.
        CHECK(asf_header_retag(t, {{"Title", "T"}, {"WM/Genre", "a"}, {"WM/Genre", "b"}, {"WM/Year", "1999"}}, 7) ==
              tagged);
    }
    SUBCASE("a name's first value stays in the description objects, the further ones in the Metadata Library") {
        // As a tagger (mutagen) lays them out, with the Header Extension in front: a reader that goes through the
        // objects in their places and keeps the last value it meets shows "Calm" before the write and after it.
        const bytes tagged = header({
            file_properties(10000000, 0, 1),
            header_extension({metadata_list(metadata_library_guid, {{0, "WM/Mood", 0, wide("Dark")}})}),
            extended_content({{"WM/Mood", 0, wide("Calm")}}),
            content_description("One", nullptr, nullptr, nullptr, nullptr),
        });
        asf_header t;
        asf_header_parse(tagged.data(), tagged.size(), t);
        const bytes renewed_tags = asf_header_retag(t, {{"Title", "New"}, {"WM/Mood", "Calm"}, {"WM/Mood", "Dark"}}, 0);
        // The two kinds of object lay out an entry differently: here the type and a 16-bit size
        // stand between name and value, in the library they come before the name. Finding the
        // bytes of an entry therefore also shows which kind of object it was written to.
        const bytes calm_entry = [] {
            const bytes e = extended_content({{"WM/Mood", 0, wide("Calm")}});
            return bytes(e.begin() + 26, e.end());
        }();
        const bytes dark_entry = [] {
            const bytes e = metadata_list(metadata_library_guid, {{0, "WM/Mood", 0, wide("Dark")}});
            return bytes(e.begin() + 26, e.end());
        }();
        CHECK(contains(renewed_tags, calm_entry));
        CHECK(contains(renewed_tags, dark_entry));
        asf_header again_tags;
        asf_header_parse(renewed_tags.data(), renewed_tags.size(), again_tags);
        CHECK(describe(again_tags.attributes) == "0:Duration=10000000, 0:Title=New, 0:WM/Mood=Calm, 0:WM/Mood=Dark");
    }
}

TEST_CASE("ASF header edit: only the attributes of the changed fields are replaced, the rest stays as stored") {
    // The write's edit comes from the info the header gives and the info asked for; every attribute of an
    // unchanged field keeps its object, type, stream and bytes (the DWORD WM/Track, the description texts).
    const bytes old = sample_header(0);
    asf_header parsed;
    asf_header_parse(old.data(), old.size(), parsed);
    track_info_store stored;
    // Gives the fields as the reader would show them; the rows below edit a copy of this store, so
    // the difference from it is exactly one field.
    wma_info_from_attributes(parsed.attributes, stored);
    wma_keep_first_numbers(stored);
    const std::string before = describe(parsed.attributes);
    struct row {
        const char* what;
        const char* field;
        std::vector<std::string> values;   // none: removed
        std::string wanted;                // the attributes after the write
    };
    auto replaced = [&](std::initializer_list<std::pair<const char*, const char*>> changes) {
        std::string out = before;
        // If the text to replace is missing, find gives npos and replace throws std::out_of_range,
        // so a change to the sample header cannot quietly turn an expectation into the unchanged
        // text.
        for (const auto& c : changes) out.replace(out.find(c.first), std::strlen(c.first), c.second);
        return out;
    };
    // The title has a fixed place and changes where it is. The album loses its entry and is added
    // again at the end of the Extended Content Description, behind the genre but before the
    // library entries. WM/Track counts from 0: track number 7 gives the text WM/TrackNumber=7 and
    // the DWORD WM/Track=6, and removing the number takes the DWORD along.
    const row rows[] = {
        {"the title", "title", {"Edited"}, replaced({{"0:Title=Song", "0:Title=Edited"}})},
        {"the genre, removed", "genre", {}, replaced({{", 0:WM/Genre=Rock", ""}})},
        {"the album, in its object's end", "album", {"Other album"},
         replaced({{"0:WM/AlbumTitle=Album, ", ""}, {"0:WM/Genre=Rock", "0:WM/Genre=Rock, 0:WM/AlbumTitle=Other album"}})},
        {"the track number: WM/Track too, a DWORD as it was", "tracknumber", {"7"},
         replaced({{", 0:WM/Track=4", ""}, {"0:WM/Genre=Rock", "0:WM/Genre=Rock, 0:WM/TrackNumber=7, 0:WM/Track=6"}})},
        {"the track number removed", "tracknumber", {}, replaced({{", 0:WM/Track=4", ""}})},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.what));
        track_info_store wanted;
        wanted.copy(stored);
        const int32_t i = wanted.meta_find(r.field);
        track_info_store edited;
        // Copies every field except the edited one, which is added again below if the row has a
        // value; a row without values leaves it out and so asks for its removal.
        for (uint32_t j = 0; j < wanted.meta_count(); ++j) {
            if (static_cast<int32_t>(j) != i) edited.copy_meta_field(wanted, j);
        }
        for (size_t v = 0; v < r.values.size(); ++v) {
            if (v == 0) edited.meta_set(r.field, track_info::npos, r.values[0].c_str(), track_info::npos);
            else edited.meta_add_value(r.values[v].c_str(), static_cast<uint32_t>(edited.meta_find(r.field)));
        }
        const wma_attribute_edit edit = wma_attribute_edit_of(stored, edited, parsed.attributes);
        // edit.replaced limits the rewrite to the names of the changed field. Without it the other
        // managed attributes would be dropped too, since edit.values does not carry them. The same
        // parsed header serves every row, so rewriting must leave it as it was.
        const bytes renewed = asf_header_retag(parsed, edit.values, 0, &edit.replaced);
        asf_header again;
        asf_header_parse(renewed.data(), renewed.size(), again);
        CHECK(describe(again.attributes) == r.wanted);
        // A DWORD stays one; a name stored as text stays text.
        for (const wma_attribute& a : again.attributes) {
            if (a.name == "WM/Track") CHECK(a.type == wma_type_dword);
            if (a.name == "WM/TrackNumber" || a.name == "Title") CHECK(a.type == wma_type_string);
        }
        // The picture entry and the unknown objects keep their bytes.
        CHECK(contains(renewed, object(unknown_guid, bytes{1, 2, 3, 4, 5})));
        CHECK(contains(renewed, object(unknown_guid, bytes(6, 0x77))));
    }
    // Nothing asked: nothing replaced.
    CHECK(wma_attribute_edit_of(stored, stored).empty());
}

TEST_CASE("ASF header: the audio stream played among several") {
    // A Mutual Exclusion Object (bitrate exclusion) over the given streams.
    const auto exclusion = [](std::vector<uint16_t> streams) {
        const guid16 type = make_guid(0xD6E22A01, 0x35DA, 0x11D1, 0x903400A0C90349BEull);
        bytes b(type.b, type.b + 16);
        // The count is followed by 16-bit stream numbers; it lies at body offset 16, behind the
        // type GUID, where the damage below overwrites it.
        put16(b, static_cast<uint32_t>(streams.size()));
        for (uint16_t n : streams) put16(b, n);
        return object(make_guid(0xD6E229DC, 0x35DA, 0x11D1, 0x903400A0C90349BEull), b);
    };
    const bytes low = audio_stream(1, 0x161, 1, 8000, 1000, 16), high = audio_stream(2, 0x161, 1, 16000, 4000, 16),
                other = audio_stream(3, 0x161, 2, 44100, 16000, 16);
    // The first audio stream is the starting point, and another one can take its place just when
    // an exclusion names both. With streams 1 and 2 excluding each other, 4000 bytes per second
    // win over 1000, giving 32000; stream 3 has 128000 but is not among the alternatives. An
    // exclusion of 2 and 3 changes nothing for stream 1.
    struct {
        const char* name;
        bytes header;
        uint16_t stream;
        const char* bitrate;
    } cases[] = {
        {"two streams, no exclusion: the first", header({file_properties(1, 0, 1), low, high}), 1, "8000"},
        {"excluding each other: the higher bitrate",
         header({file_properties(1, 0, 1), low, high, header_extension({exclusion({1, 2})})}), 2, "32000"},
        {"a higher bitrate outside the exclusion stays unplayed",
         header({file_properties(1, 0, 1), low, high, other, header_extension({exclusion({1, 2})})}), 2, "32000"},
        {"an exclusion without the first stream",
         header({file_properties(1, 0, 1), low, high, other, header_extension({exclusion({2, 3})})}), 1, "8000"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        asf_header h;
        asf_header_parse(c.header.data(), c.header.size(), h);
        CHECK(h.audio.stream_number == c.stream);
        // The reported bitrate must belong to the chosen stream, so picking one stream and
        // describing another would fail here.
        CHECK(describe(h.attributes) == std::string("0:Duration=1, 0:Bitrate=") + c.bitrate);
    }
    // A count larger than the object holds is damage.
    bytes cut = exclusion({1, 2});
    // Claims nine stream numbers where two are stored.
    cut[24 + 16] = 9;
    const bytes damaged = header({file_properties(1, 0, 1), low, high, header_extension({cut})});
    asf_header h;
    CHECK_THROWS_AS(asf_header_parse(damaged.data(), damaged.size(), h), ketrel_io::exception_io_data);
}

TEST_CASE("ASF header: damaged headers give errors only") {
    const bytes good = sample_header(4096);
    // The fixed seed makes every run produce the same damage, so a failing round can be repeated.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of a generator that works modulo a power of two repeat after short periods,
        // so they are dropped before the remainder is taken.
        return state >> 8;
    };
    int failures = 0, parsed_ok = 0;
    for (int round = 0; round < 4000; ++round) {
        bytes b = good;
        const int kind = round % 4;
        if (kind == 0) {
            // XOR with a value from 1 to 255 is sure to change the byte; a 0 would leave the
            // header intact.
            b[next() % b.size()] ^= static_cast<uint8_t>(1 + next() % 255);
        } else if (kind == 1) {
            for (int k = 0; k < 4; ++k) b[next() % b.size()] = static_cast<uint8_t>(next());
        } else if (kind == 2) {
            // The new length runs from 0 to one less than the full size, so an empty buffer is
            // possible too and the header is cut in every such round.
            b.resize(next() % b.size());
        } else {
            // A size or length field: the bytes of a 16-, 32- or 64-bit number set to an extreme.
            size_t at = next() % (b.size() - 8);
            const uint8_t fill = (next() & 1) ? 0xFF : 0x00;
            // Writes 1 to 8 bytes. at is at most b.size() - 9, so even 8 bytes end inside the
            // buffer. The offset is drawn at random and need not be the start of a number.
            std::memset(&b[at], fill, 1 + next() % 8);
        }
        asf_header h;
        try {
            asf_header_parse(b.data(), b.size(), h);
            ++parsed_ok;
            // What the parser accepts must also survive a rewrite, or be refused with the same
            // exception. Any other exception type is not caught here and fails the test case. As
            // parsed_ok is raised before this call, a round that throws here counts in both
            // totals.
            asf_header_retag(h, {{"Title", "t"}, {"WM/Mood", "a"}, {"WM/Mood", "b"}}, 10);
        } catch (const ketrel_io::exception_io_data&) {
            ++failures;
        }
    }
    // Both totals must be above zero; otherwise the damage would be so mild or so heavy that one
    // of the two paths was not run.
    CHECK(failures > 0);
    CHECK(parsed_ok > 0);
}

// Run by the script test on files made by ffmpeg and mutagen: one line per text, DWORD or QWORD attribute,
// "stream name=value", into VORN_ASF_OUT.
TEST_CASE("asf child: list attributes" * doctest::skip()) {
    const char* in = std::getenv("VORN_ASF_FILE");
    const char* out_path = std::getenv("VORN_ASF_OUT");
    REQUIRE(in);
    REQUIRE(out_path);
    FILE* f = std::fopen(in, "rb");
    REQUIRE(f);
    bytes b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    asf_header h;
    asf_header_read(*memory_with(b), h, abort_never);
    // Binary mode keeps "\n" as a single byte on Windows too, so the script gets the same lines on
    // each platform.
    FILE* out = std::fopen(out_path, "wb");
    REQUIRE(out);
    for (const wma_attribute& a : h.attributes) {
        std::string value;
        // Unlike describe, this also prints WORD values as numbers and leaves out the remaining
        // types, pictures among them, instead of showing their size.
        if (a.type == wma_type_string) {
            value = wma_text_from_utf16(a.value.data(), a.value.size());
        } else if (a.type == wma_type_dword || a.type == wma_type_qword || a.type == wma_type_word) {
            uint64_t v = 0;
            for (size_t i = a.value.size(); i-- > 0;) v = v << 8 | a.value[i];
            value = std::to_string(v);
        } else {
            continue;
        }
        std::fprintf(out, "%u %s=%s\n", a.stream, a.name.c_str(), value.c_str());
    }
    std::fclose(out);
}
