/*
 * Checks reading, writing and stripping of the tag chunks in RIFF WAVE files by looking at the
 * bytes that result. The tests build a file in memory, run one tag operation on a stream made from
 * it, and take the content back; the result is then judged in three independent ways. The chunk
 * list is parsed here from the raw bytes, the audio is located by the input's own chunk walker,
 * and the tags are read again through a fresh stream. Later cases feed sizes that disagree with
 * the file, where the audio must survive or the write must be refused with the file unchanged.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <string>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "inputs/wav/wav_chunks.h"
#include "inputs/wav/wav_tags.h"
#include "metadata/track_info.h"
#include "tests/inputs/wav/wav_builder.h"
#include "tests/inputs/input_test_support.h"
#include "tests/support/allocation_watch.h"

using namespace wav_test;

namespace {

// One byte per sample frame, so any number of data bytes, odd ones included, is valid audio. The
// format takes 18 bytes, which is the "fmt /18" in the expected layouts.
const bytes g_fmt = pcm_format(1, 1, 8000, 8);

// Neighbouring bytes differ by 7 modulo 256 and the pattern repeats only after 256 bytes, so audio
// shifted by a few bytes, or overwritten by a tag, does not compare equal.
bytes audio(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// The payload of a LIST chunk, without the chunk header. A field's size counts the closing zero
// but not the pad byte: "T" gives size 2, so the payload is 4 + 8 + 2 = 14, while "keep" gives
// size 5 and takes 6 bytes. The text is copied up to its first zero, so a value with a zero inside
// would disagree with its size.
bytes wav_tags_info_list(std::initializer_list<std::pair<const char*, std::string>> fields) {
    bytes b;
    put_text(b, "INFO");
    for (const auto& f : fields) {
        put_text(b, f.first);
        put32(b, static_cast<uint32_t>(f.second.size() + 1));
        put_text(b, f.second.c_str());
        b.push_back(0);
        if ((f.second.size() + 1) & 1) b.push_back(0);
    }
    return b;
}

// The offset is that of the chunk's header, so the payload starts 8 bytes later. The size is the
// one stated in the file, without the pad byte.
struct chunk_view {
    std::string code;
    uint64_t offset;
    uint32_t size;
};

// The chunks of a RIFF file as the file states them (the RIFF size must agree with the file).
std::vector<chunk_view> chunks_of(const bytes& b) {
    std::vector<chunk_view> out;
    REQUIRE(b.size() >= 12);
    uint32_t riff;
    std::memcpy(&riff, b.data() + 4, 4);
    // The RIFF size leaves out the 8 bytes of its own code and size field.
    REQUIRE(uint64_t(riff) + 8 == b.size());
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, b.data() + pos + 4, 4);
        out.push_back({std::string(reinterpret_cast<const char*>(b.data() + pos), 4), pos, size});
        // An odd payload is followed by one pad byte that its size does not count. Together with
        // the check after the loop, this makes the last chunk, pad included, end exactly where the
        // file ends.
        pos += 8 + size + (size & 1);
    }
    CHECK(pos == b.size());
    return out;
}

// A layout in one string, such as "fmt /18,LIST/14,data/10". The fourth character of a code may be
// a space, so the expected strings have to carry it.
std::string codes_of(const bytes& b) {
    std::string s;
    for (const chunk_view& c : chunks_of(b)) s += (s.empty() ? "" : ",") + c.code + "/" + std::to_string(c.size);
    return s;
}

// The decoded samples of a file, as raw bytes of its data chunk.
bytes data_of(const bytes& b) {
    file_stream_ref f = wav_builder::file_of(b);
    wav_layout layout;
    // The walker decides where the audio lies, so the result is what the input would play and not
    // what the size field says: a data chunk of size 0 yields the bytes up to the end of the file.
    wav_walk_chunks(*f, layout, abort_never);
    bytes out(static_cast<size_t>(layout.data_size));
    f->seek(layout.data_start, abort_never);
    f->read_exact(out.data(), out.size(), abort_never);
    return out;
}

track_info_store title_info(const char* title) {
    track_info_store info;
    info.meta_set("title", track_info::npos, title, track_info::npos);
    return info;
}

// Works on a stream made from the bytes and leaves the argument as it was, so a test can write the
// same file several times or compare it afterwards.
bytes write_tags(const bytes& file, const track_info& info) {
    file_stream_ref f = wav_builder::file_of(file);
    wav_tags_write(*f, info, abort_never);
    return wav_builder::content(*f);
}

track_info_store read_tags(const bytes& file) {
    file_stream_ref f = wav_builder::file_of(file);
    track_info_store info;
    wav_tags_read(*f, info, abort_never);
    return info;
}

// Turns a missing field into text, since a std::string cannot be made from a null pointer. A
// failed check then shows "(none)".
std::string meta(const track_info& info, const char* name) {
    const char* v = info.meta_get_first(name);
    return v ? v : "(none)";
}

}  // namespace

TEST_CASE("WAVE tags: LIST INFO and id3 chunks read") {
    input_test::services_built();
    bytes with_info = wav_builder()
                          .chunk("fmt ", g_fmt)
                          .chunk("LIST", wav_tags_info_list({{"INAM", "First"}, {"IART", "Someone"}, {"INAM", "Second"}, {"IXYZ", "x"}}))
                          .chunk("data", audio(10))
                          .get();
    track_info_store info = read_tags(with_info);
    CHECK(meta(info, "title") == "Second");   // a repeated code replaces
    CHECK(meta(info, "artist") == "Someone");
    // Title and artist; the unknown code IXYZ gives no field.
    CHECK(info.meta_count() == 2);

    // An "id3 " chunk wins over LIST INFO and leaves no "tagtype".
    bytes id3 = write_tags(with_info, title_info("From ID3"));
    track_info_store both = read_tags(id3);
    CHECK(meta(both, "title") == "From ID3");
    CHECK(both.info_find("tagtype") < 0);

    // A subchunk that claims more bytes than the list holds.
    bytes broken_list = wav_tags_info_list({{"INAM", "T"}});
    // Byte 8 is the low byte of the first field's size, behind "INFO" and "INAM". The size goes
    // from 2 to 64 while 2 bytes remain, although the LIST chunk itself still fits the file.
    broken_list[8] = 0x40;
    CHECK_THROWS_AS(read_tags(wav_builder().chunk("fmt ", g_fmt).chunk("LIST", broken_list).chunk("data", audio(4)).get()),
                    ketrel_io::exception_io_data);
    // A file cut short (an interrupted download): the RIFF and data sizes run past its end. The chunks it holds
    // are read, so the audio before the cut is not refused for its tags.
    bytes cut = wav_builder().chunk("fmt ", g_fmt).chunk("LIST", wav_tags_info_list({{"INAM", "Cut"}})).chunk("data", audio(400)).get();
    // Takes the last 250 of the 400 audio bytes. The LIST lies before the cut and is whole, while
    // the RIFF and data sizes still state the full length.
    cut.resize(cut.size() - 250);
    CHECK(meta(read_tags(cut), "title") == "Cut");
    bytes cut_in_list = wav_builder().chunk("fmt ", g_fmt).chunk("data", audio(10)).chunk("LIST", wav_tags_info_list({{"INAM", "Cut"}, {"IART", "Someone"}})).get();
    // "Someone" and its zero take 8 bytes, of which 4 remain. The artist must then be dropped
    // rather than read as "Some". This differs from the broken list above: there the field
    // overruns a list that is complete in the file, which is an error; here the file itself ends
    // early, which is tolerated.
    cut_in_list.resize(cut_in_list.size() - 4);
    track_info_store partial = read_tags(cut_in_list);
    CHECK(meta(partial, "title") == "Cut");   // the field before the cut is kept
    CHECK(meta(partial, "artist") == "(none)");
}

TEST_CASE("WAVE tags: where new chunks go") {
    input_test::services_built();
    track_info_store info = title_info("T");   // LIST: "INFO" + INAM(8 + 2) = 14 bytes payload, 22 in all

    // The old LIST has a payload of 36 bytes and the new one 14, so the file must also become
    // shorter. doctest runs the test case from its top for each subcase, so none of them sees
    // another's changes.
    SUBCASE("a file that ends with LIST INFO: cut and appended again") {
        bytes b = wav_builder()
                      .chunk("fmt ", g_fmt)
                      .chunk("data", audio(10))
                      .chunk("LIST", wav_tags_info_list({{"INAM", "Old title that is long"}}))
                      .get();
        bytes out = write_tags(b, info);
        // A title the list can say needs no ID3v2 tag beside it.
        CHECK(codes_of(out) == "fmt /18,data/10,LIST/14");
        CHECK(data_of(out) == audio(10));
        CHECK(meta(read_tags(out), "title") == "T");
    }
    // The new LIST may take the JUNK space if it fills it exactly or leaves at least 8 bytes,
    // enough for the header of a smaller JUNK. A title of 20 takes 22 bytes with its zero and pad,
    // which makes LIST/34, 42 bytes in all; the 58 left become JUNK/50. A title of 73 needs 94 and
    // leaves 6, too few for a header, so the JUNK stays as it is and the LIST goes behind the
    // data.
    SUBCASE("JUNK space of 100 bytes before the data") {
        struct junk_case {
            size_t title_length;  // LIST total = 8 + 4 + 8 + title + 1 (+ pad)
            const char* layout;
        };
        // title 78 -> LIST 100 exactly; 70 -> 92 leaves JUNK of 0; 72/74/76 -> 94/96/98 go to the end.
        const junk_case cases[] = {
            {79, "fmt /18,LIST/92,data/10"},
            {71, "fmt /18,LIST/84,JUNK/0,data/10"},
            {20, "fmt /18,LIST/34,JUNK/50,data/10"},
            {73, "fmt /18,JUNK/92,data/10,LIST/86"},
            {77, "fmt /18,JUNK/92,data/10,LIST/90"},
        };
        for (const junk_case& c : cases) {
            CAPTURE(c.title_length);
            bytes b = wav_builder().chunk("fmt ", g_fmt).chunk("JUNK", bytes(92)).chunk("data", audio(10)).get();
            track_info_store t = title_info(std::string(c.title_length, 'x').c_str());
            file_stream_ref f = wav_builder::file_of(b);
            // Only LIST: the id3 chunk would go to the end as well; check the LIST placement through a file
            // whose ID3 part is measured separately.
            wav_tags_write(*f, t, abort_never);
            bytes out = wav_builder::content(*f);
            std::string layout = codes_of(out);
            // Drops a trailing id3 chunk from the comparison. If there is none, rfind gives npos
            // and substr keeps the whole layout.
            CHECK(layout.substr(0, layout.rfind(",id3 ")) == c.layout);
            CHECK(data_of(out) == audio(10));
        }
    }
    SUBCASE("unknown INFO subchunks are kept; non-ASCII text becomes the replacement character") {
        bytes b = wav_builder()
                      .chunk("fmt ", g_fmt)
                      .chunk("LIST", wav_tags_info_list({{"IXYZ", "keep"}, {"INAM", "old"}}))
                      .chunk("data", audio(10))
                      .get();
        track_info_store t = title_info("caf\xC3\xA9");
        bytes out = write_tags(b, t);
        std::string text(out.begin(), out.end());
        // The explicit length is needed because the text holds zeros: 4 bytes of code, 4 of size,
        // then "keep" and its zero make 13.
        CHECK(text.find(std::string("IXYZ\x05\0\0\0keep\0", 13)) != std::string::npos);
        size_t inam = text.rfind(std::string("INAM\x05\0\0\0caf", 11));
        REQUIRE(inam != std::string::npos);
        CHECK(static_cast<uint8_t>(text[inam + 11]) < 0x80);   // one US-ASCII stand-in for the "é"
        CHECK(text[inam + 12] == 0);
        CHECK(meta(read_tags(out), "title") == "caf\xC3\xA9");   // the ID3 tag keeps the real text
    }
    SUBCASE("removing: tag chunks become JUNK, at the end they are cut off") {
        bytes b = wav_builder()
                      .chunk("fmt ", g_fmt)
                      .chunk("LIST", wav_tags_info_list({{"INAM", "a"}}))
                      .chunk("data", audio(10))
                      .chunk("JUNK", bytes(6))
                      .chunk("LIST", wav_tags_info_list({{"IART", "b"}}))
                      .get();
        file_stream_ref f = wav_builder::file_of(b);
        // The first LIST becomes a JUNK of the same 14 bytes, so the audio behind it need not
        // move. The last LIST is cut off together with the JUNK in front of it, which would
        // otherwise be left as useless space at the end.
        wav_tags_strip(*f, abort_never);
        bytes out = wav_builder::content(*f);
        CHECK(codes_of(out) == "fmt /18,JUNK/14,data/10");
        CHECK(read_tags(out).meta_count() == 0);
    }
    SUBCASE("text removed or replaced is gone from the file's bytes, not only from the tags") {
        const std::string phone = "555-0199";
        // The frame holds 19 bytes: the encoding byte, 17 characters of text and a closing zero.
        // With its 10-byte frame header that makes the tag size of 29. Changing the phone text
        // means changing both numbers.
        bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 29, 'T', 'I', 'T', '2', 0, 0, 0, 19, 0, 0, 0};
        put_text(id3, ("Call " + phone + " now").c_str());
        id3.push_back(0);
        struct scrub_case {
            const char* what;
            bytes file;
            bool remove;
        } cases[] = {
            {"Remove tags, LIST and id3 before the data",
             wav_builder().chunk("fmt ", g_fmt).chunk("LIST", wav_tags_info_list({{"ICMT", phone}})).chunk("id3 ", id3)
                 .chunk("data", audio(10)).get(), true},
            {"Remove tags, LIST between the data and JUNK",
             wav_builder().chunk("fmt ", g_fmt).chunk("data", audio(10)).chunk("LIST", wav_tags_info_list({{"INAM", phone}}))
                 .chunk("JUNK", bytes(40)).chunk("IXYZ", bytes(2)).get(), true},
            {"a shorter title in the old LIST's place",
             wav_builder().chunk("fmt ", g_fmt).chunk("LIST", wav_tags_info_list({{"INAM", "Old title " + phone + " long"}}))
                 .chunk("data", audio(10)).get(), false},
        };
        // Each case leaves the old text somewhere that a plain rewrite could miss: in chunks
        // turned into JUNK, in a LIST that cannot be cut off because IXYZ follows it, and in the
        // rest of a long LIST behind a shorter one.
        for (const scrub_case& c : cases) {
            CAPTURE(std::string(c.what));
            file_stream_ref f = wav_builder::file_of(c.file);
            if (c.remove) {
                wav_tags_strip(*f, abort_never);
            } else {
                wav_tags_write(*f, title_info("T"), abort_never);
            }
            const bytes out = wav_builder::content(*f);
            // Searches the raw bytes, JUNK included, because the tag reader would not show text
            // left behind in unused space.
            CHECK(std::search(out.begin(), out.end(), phone.begin(), phone.end()) == out.end());
            CHECK(data_of(out) == audio(10));
            CHECK(meta(read_tags(out), "title") == (c.remove ? "(none)" : "T"));
        }
    }
}

TEST_CASE("WAVE tags: the ID3v2 chunk spelled \"id3 \" or \"ID3 \"") {
    input_test::services_built();
    // An ID3v2.3 tag holding only a title.
    auto id3_title = [](const std::string& title) {
        const uint32_t frame = static_cast<uint32_t>(title.size() + 1);
        // Fills in just the last of the four size bytes, which carry 7 bits each, so 10 + frame
        // must stay below 128 and the title at 116 characters or fewer. "Upper" gives a frame of 6
        // and a tag size of 16.
        bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<uint8_t>(10 + frame)};
        put_text(b, "TIT2");
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(frame >> shift));
        // Two bytes of frame flags, then the encoding byte, which the frame size counts.
        b.insert(b.end(), {0, 0, 0});
        put_text(b, title.c_str());
        return b;
    };
    // Names the ID3v2 chunks with their exact spelling and in file order, so that comparing with
    // "id3 " proves both that there is one chunk and that it is the lower-case one.
    auto id3_chunks = [](const bytes& file) {
        std::string s;
        for (const chunk_view& c : chunks_of(file)) {
            if (c.code == "id3 " || c.code == "ID3 ") s += (s.empty() ? "" : ",") + c.code;
        }
        return s;
    };
    struct spelling_case {
        const char* name;
        bytes file;
        const char* read;   // the title read before any write
    };
    // With two ID3v2 chunks, the first in the file gives the title, whichever way it is spelled.
    // Against LIST INFO the order does not matter: the ID3v2 chunk wins although the LIST comes
    // first.
    const spelling_case cases[] = {
        {"upper-case only", wav_builder().chunk("fmt ", g_fmt).chunk("data", audio(10)).chunk("ID3 ", id3_title("Upper")).get(),
         "Upper"},
        {"upper-case first, lower-case behind the data",
         wav_builder().chunk("fmt ", g_fmt).chunk("ID3 ", id3_title("Upper")).chunk("data", audio(10)).chunk("id3 ", id3_title("Lower")).get(),
         "Upper"},
        {"lower-case first, upper-case behind the data",
         wav_builder().chunk("fmt ", g_fmt).chunk("id3 ", id3_title("Lower")).chunk("data", audio(10)).chunk("ID3 ", id3_title("Upper")).get(),
         "Lower"},
        {"upper-case beside LIST INFO",
         wav_builder().chunk("fmt ", g_fmt).chunk("LIST", wav_tags_info_list({{"INAM", "List"}})).chunk("data", audio(10))
             .chunk("ID3 ", id3_title("Upper")).get(),
         "Upper"},
    };
    for (const spelling_case& c : cases) {
        CAPTURE(std::string(c.name));
        CHECK(meta(read_tags(c.file), "title") == std::string(c.read));

        // A write replaces every ID3v2 chunk by one.
        bytes written = write_tags(c.file, title_info("New"));
        CHECK(meta(read_tags(written), "title") == "New");
        // A short ASCII title would fit a LIST alone, but a file that already had an ID3v2 chunk
        // keeps one. An upper-case chunk is replaced by a lower-case one.
        CHECK(id3_chunks(written) == "id3 ");
        CHECK(data_of(written) == audio(10));

        // A removal leaves none.
        file_stream_ref f = wav_builder::file_of(c.file);
        // Starts again from the case's original file, not from the written one, so that the
        // removal itself has to deal with both spellings and with two chunks.
        wav_tags_strip(*f, abort_never);
        bytes stripped = wav_builder::content(*f);
        CHECK(id3_chunks(stripped).empty());
        CHECK(read_tags(stripped).meta_count() == 0);
        CHECK(data_of(stripped) == audio(10));
    }
}

TEST_CASE("WAVE tags: a write keeps the id3 chunk's ID3v2 version and the frames it does not set") {
    input_test::services_built();
    // A tag of the version with a title, a private frame and a play counter (sizes below 128: the same in the
    // 2.3 and the 2.4 layout).
    auto frame = [](const char* id, const bytes& body) {
        bytes f;
        put_text(f, id);
        // Four size bytes with just the last one in use, then two bytes of flags.
        f.insert(f.end(), {0, 0, 0, static_cast<uint8_t>(body.size()), 0, 0});
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    const bytes priv = frame("PRIV", {'o', 'w', 'n', 'e', 'r', 0, 1, 2, 3});
    const bytes pcnt = frame("PCNT", {0, 0, 0, 11});
    for (uint8_t version : {3, 4}) {
        CAPTURE(int(version));
        bytes frames = frame("TIT2", {0, 'O', 'l', 'd'});
        frames.insert(frames.end(), priv.begin(), priv.end());
        frames.insert(frames.end(), pcnt.begin(), pcnt.end());
        // Byte 3 is the major version, which the write has to carry over. The frames take 14, 19
        // and 14 bytes, so the tag size is 47 and fits the last size byte.
        bytes tag = {'I', 'D', '3', version, 0, 0, 0, 0, 0, static_cast<uint8_t>(frames.size())};
        tag.insert(tag.end(), frames.begin(), frames.end());
        const bytes file = wav_builder().chunk("fmt ", g_fmt).chunk("id3 ", tag).chunk("data", audio(10)).get();

        const bytes out = write_tags(file, title_info("New"));
        bytes chunk;
        for (const chunk_view& c : chunks_of(out)) {
            if (c.code == "id3 ") chunk.assign(out.begin() + static_cast<long>(c.offset) + 8,
                                               out.begin() + static_cast<long>(c.offset) + 8 + c.size);
        }
        // Stops the test if no id3 chunk was written, in which case the vector is empty and
        // chunk[3] would be read out of range. 10 is the length of the ID3v2 header.
        REQUIRE(chunk.size() > 10);
        CHECK(int(chunk[3]) == version);
        // Looks for the frame with its header, so its size and flags must come through unchanged
        // as well as its content.
        CHECK(std::search(chunk.begin(), chunk.end(), priv.begin(), priv.end()) != chunk.end());
        CHECK(std::search(chunk.begin(), chunk.end(), pcnt.begin(), pcnt.end()) != chunk.end());
        CHECK(meta(read_tags(out), "title") == "New");
        CHECK(data_of(out) == audio(10));
    }
}

TEST_CASE("WAVE tags: sizes that disagree with the file never cost audio") {
    input_test::services_built();
    const bytes data = audio(1001);   // odd: the data chunk has a pad byte
    struct size_case {
        const char* name;
        bytes file;
    };
    // This file has 1048 bytes: 12 of header, 26 of format chunk, then 8 + 1001 + 1 of data chunk.
    // Its right RIFF size is 1040. A RIFF size of 100 ends at byte 108, only 62 bytes into the
    // audio, so a writer that put its tags there would overwrite the rest.
    bytes plain = wav_builder().chunk("fmt ", g_fmt).chunk("data", data).get();
    bytes junk_end = wav_builder().chunk("fmt ", g_fmt).chunk("data", data).chunk("JUNK", bytes(20)).get();
    bytes truncated_data = wav_builder().chunk("fmt ", g_fmt).chunk("data", data, 5000).get(0);
    truncated_data.pop_back();  // no pad byte: the data chunk simply ends with the file
    const size_case cases[] = {
        {"RIFF size 0", wav_builder().chunk("fmt ", g_fmt).chunk("data", data).get(0)},
        {"RIFF size inside the data chunk", wav_builder().chunk("fmt ", g_fmt).chunk("data", data).get(100)},
        {"RIFF size of 4 (only WAVE)", wav_builder().chunk("fmt ", g_fmt).chunk("data", data).get(4)},
        {"RIFF size 0 with JUNK at the end", wav_builder().chunk("fmt ", g_fmt).chunk("data", data).chunk("JUNK", bytes(20)).get(0)},
        {"data chunk longer than the file, RIFF size 0", truncated_data},
        {"data chunk of size 0, RIFF size 0", wav_builder().chunk("fmt ", g_fmt).chunk("data", data, 0).get(0)},
        {"data chunk of size 0, RIFF size right", wav_builder().chunk("fmt ", g_fmt).chunk("data", data, 0).get()},
        {"correct sizes", plain},
        {"correct sizes with JUNK at the end", junk_end},
    };
    for (const size_case& c : cases) {
        CAPTURE(std::string(c.name));
        bytes out = write_tags(c.file, title_info("Kept"));
        // Every sample is still there (a data chunk of size 0 also counts its pad byte, as before the write).
        bytes after = data_of(out);
        // A REQUIRE, because the std::equal below reads data.size() bytes from `after` without
        // checking its length.
        REQUIRE(after.size() >= data.size());
        CHECK(after.size() <= data.size() + 1);
        CHECK(std::equal(data.begin(), data.end(), after.begin()));
        uint32_t riff;
        std::memcpy(&riff, out.data() + 4, 4);
        CHECK(uint64_t(riff) + 8 == out.size());   // the size field now tells the truth
        CHECK(meta(read_tags(out), "title") == "Kept");
    }

    // An empty data chunk at the end: its size 0 reads as "up to the end of the file" as well, so the tag chunks
    // go before it and the file still holds no audio, for this reader and by the chunk sizes.
    const size_case empty_last[] = {
        {"sizes right", wav_builder().chunk("fmt ", g_fmt).chunk("data", bytes()).get()},
        {"RIFF size 0", wav_builder().chunk("fmt ", g_fmt).chunk("data", bytes()).get(0)},
        {"old LIST before it", wav_builder().chunk("fmt ", g_fmt).chunk("LIST", wav_tags_info_list({{"INAM", "old"}}))
                                   .chunk("data", bytes()).get()},
        {"JUNK before it", wav_builder().chunk("fmt ", g_fmt).chunk("JUNK", bytes(6)).chunk("data", bytes()).get()},
    };
    for (const size_case& c : empty_last) {
        CAPTURE(std::string(c.name));
        bytes out = write_tags(c.file, title_info("Kept"));
        CHECK(data_of(out).empty());
        const std::vector<chunk_view> chunks = chunks_of(out);
        REQUIRE(!chunks.empty());
        CHECK(chunks.back().code == "data");
        // The data chunk is just its 8-byte header at the very end. Any chunk behind it would be
        // taken for audio, since size 0 reads as "up to the end".
        CHECK(chunks.back().offset + 8 == out.size());
        CHECK(meta(read_tags(out), "title") == "Kept");
        // A second write, and "Remove tags", keep it that way.
        out = write_tags(out, title_info("Again"));
        CHECK(chunks_of(out).back().code == "data");
        CHECK(meta(read_tags(out), "title") == "Again");
        file_stream_ref f = wav_builder::file_of(out);
        wav_tags_strip(*f, abort_never);
        out = wav_builder::content(*f);
        CHECK(data_of(out).empty());
        CHECK(read_tags(out).meta_count() == 0);
    }

    // A RIFF size beyond the file (a cut-off copy) refuses the write and changes nothing.
    bytes beyond = wav_builder().chunk("fmt ", g_fmt).chunk("data", data).get(100000);
    // The file claims 100008 bytes and has 1048. Reading such a file is allowed, as the cut files
    // above show, but writing and stripping are not. Both run on the same stream, so the check
    // between them also makes sure that the removal meets an unchanged file.
    file_stream_ref f = wav_builder::file_of(beyond);
    CHECK_THROWS_AS(wav_tags_write(*f, title_info("x"), abort_never), ketrel_io::exception_io_data);
    CHECK(wav_builder::content(*f) == beyond);
    CHECK_THROWS_AS(wav_tags_strip(*f, abort_never), ketrel_io::exception_io_data);
    CHECK(wav_builder::content(*f) == beyond);

    // A malformed old ID3v2 tag refuses the write before anything changes.
    bytes bad_id3 = wav_builder()
                        .chunk("fmt ", g_fmt)
                        .chunk("LIST", wav_tags_info_list({{"INAM", "old"}}))
                        .chunk("data", data)
                        .chunk("id3 ", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 12, 'T', 'I', 'T', '2', 0, 0, 1, 0, 0, 0, 1, 'x'})
                        .get();
    // The title frame claims 256 bytes where the tag has 2 left. The LIST stands earlier in the
    // file and is sound, so this also proves that the old ID3v2 tag is parsed before the LIST is
    // touched.
    file_stream_ref g = wav_builder::file_of(bad_id3);
    CHECK_THROWS(wav_tags_write(*g, title_info("x"), abort_never));
    CHECK(wav_builder::content(*g) == bad_id3);
}

TEST_CASE("WAVE tags: chunks that claim more than the file holds") {
    input_test::services_built();
    // 262-byte files with RIFF size 0 whose last chunk claims 0x7FFFFFF0 bytes: the reader and the writer take
    // what the file holds and never size a buffer from the claim.
    bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'C', 'l', 'a', 'i', 'm'};
    struct claim_case {
        const char* code;
        bytes payload;
    };
    const claim_case cases[] = {{"id3 ", id3}, {"LIST", wav_tags_info_list({{"INAM", "Claim"}})}};
    for (const claim_case& c : cases) {
        CAPTURE(c.code);
        bytes payload = c.payload;
        // The bytes before the last chunk's payload: 12 of RIFF header, 26 of format chunk, 18 of
        // data chunk and 8 of the last chunk's own header make 64. The payload is then filled with
        // zeros to 198 bytes, so the reader must also cope with zeros behind the tag.
        const size_t head = 12 + 8 + g_fmt.size() + 8 + 10 + 8;
        payload.resize(262 - head, 0);
        bytes file = wav_builder().chunk("fmt ", g_fmt).chunk("data", audio(10)).chunk(c.code, payload, 0x7FFFFFF0).get(0);
        REQUIRE(file.size() == 262);
        // Starts after the input is built, so that building it does not count. The claim is close
        // to 2 GiB against a file of 262 bytes; a buffer sized from it would far exceed both the 1
        // MiB given here and the 4096 bytes checked below.
        allocation_watch watch(1 << 20);
        CHECK(meta(read_tags(file), "title") == "Claim");
        bytes out = write_tags(file, title_info("Rewritten"));
        CHECK_FALSE(watch.refused());
        CHECK(watch.largest() < 4096);
        CHECK(meta(read_tags(out), "title") == "Rewritten");
        CHECK(data_of(out) == audio(10));
    }
}
