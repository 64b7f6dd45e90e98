/*
 * Checks the ID3v2 reader and writer on tags assembled byte by byte: unsynchronisation, frame
 * flags and filters, malformed input, 2.2 frames, padding and conversion between versions. parse()
 * runs parseTag over a guarded copy and write() collects the output of writeTag in memory; several
 * tests chain the two, so frames have to survive both directions. Parsed frames carry four-letter
 * ids whichever version was read, and expectations are written in that form. Bad input has to end
 * in parseError, and a tag that cannot be written in writeError.
 */
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3_text.h"
#include "tests/metadata/tags/tag_bytes.h"
#include "tests/support/guarded_buffer.h"

using namespace tag_bytes;
using id3parser::frameFilter;
using id3parser::frameId;

namespace {

// Read from a copy that ends at a no-access page: a read past the tag crashes the test.
id3parser::tag parse(const bytes& data, const frameFilter& filter = frameFilter::everything()) {
    guarded_text guarded(data);
    id3parser::memoryReader in(guarded.bytes(), guarded.size());
    id3parser::tag t;
    id3parser::parseTag(in, t, filter);
    return t;
}

// With the defaults there is no old space to fill, so 2048 zero bytes follow the frames. Tests
// that compare the end of the output pass maxPadding 0.
bytes write(const id3parser::tag& t, uint64_t available = 0, uint64_t maxPadding = 16384) {
    id3parser::vectorWriter out;
    id3parser::writeTag(out, t, available, maxPadding);
    return out.bytes();
}

std::string ids(const id3parser::tag& t) {
    std::string out;
    for (const id3parser::frame& f : t.frames) {
        if (!out.empty()) out += ",";
        // An id packs four characters with the first in the top byte, so shifts of 24, 16, 8 and 0
        // give them back in reading order.
        for (int shift = 24; shift >= 0; shift -= 8) out += char((f.id >> shift) & 0xFF);
    }
    return out;
}

}  // namespace

TEST_CASE("unsynchronisation: tag-wide in 2.2 and 2.3, per frame in 2.4, literal otherwise") {
    const bytes plain{3, 'a', 0xFF, 0x00, 0xFF, 0xE1, 'b'};
    // A zero goes in after an 0xFF that stands before 0x00 or before a byte from 0xE0 up: FF 00
    // becomes FF 00 00 and FF E1 becomes FF 00 E1, so 7 bytes grow to 9.
    const bytes encoded = id3parser::unsynchronise(plain);
    CHECK(encoded == bytes{3, 'a', 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xE1, 'b'});
    // In 2.2 and 2.3 the encoding is laid over the finished frame, header included, so the frame
    // size counts decoded bytes; in 2.4 it covers the payload and the size counts encoded bytes.
    // The 2.4 frame bits act separately: 0x01 means a four-byte length to strip, 0x02 an encoding
    // to undo. With 0x01 alone the payload therefore comes back still encoded.
    struct row {
        const char* what;
        bytes tag;
        bytes expected;
    } rows[] = {
        {"2.3 header flag 0x80", id3_header(3, 0x80, id3parser::unsynchronise(frame23("TIT2", plain))), plain},
        {"2.2 header flag 0x80", id3_header(2, 0x80, id3parser::unsynchronise(frame22("TT2", plain))), plain},
        {"2.3 without the flag", id3_header(3, 0, frame23("TIT2", encoded)), encoded},
        {"2.4 header flag only (ignored)", id3_header(4, 0x80, frame24("TIT2", encoded)), encoded},
        {"2.4 without any flag", id3_header(4, 0x00, frame24("TIT2", encoded)), encoded},
        {"2.4 frame flags 0x03 with data length", id3_header(4, 0, frame24("TIT2", cat({syncsafe(7), encoded}), 0x03)), plain},
        {"2.4 frame flag 0x02 alone", id3_header(4, 0, frame24("TIT2", encoded, 0x02)), plain},
        {"2.4 frame flag 0x01 alone", id3_header(4, 0, frame24("TIT2", cat({syncsafe(9), encoded}), 0x01)), encoded},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        id3parser::tag t = parse(r.tag);
        REQUIRE(t.frames.size() == 1);
        CHECK(t.frames[0].id == frameId("TIT2"));
        CHECK(t.frames[0].data == r.expected);
    }
}

TEST_CASE("an unsynchronised 2.4 payload larger than the read chunks comes back whole") {
    bytes payload(5000);
    // The pattern has its first 0xFF at index 73 (73 * 7 = 511), but 0x06 follows it and needs no
    // inserted zero. So nothing shifts before index 255: there the 0xFF set below is followed by
    // an inserted zero at 256, and the 0xF0 moves to 257.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    payload[255] = 0xFF;  // a partner that falls exactly behind the first chunk
    payload[256] = 0xF0;
    bytes encoded = id3parser::unsynchronise(payload);
    id3parser::tag t = parse(id3_header(4, 0, frame24("PRIV", encoded, 0x02)));
    REQUIRE(t.frames.size() == 1);
    CHECK(t.frames[0].data == payload);
}

TEST_CASE("the unsynchronisation reader keeps a partner byte across reads") {
    // To tell whether an 0xFF has a zero to drop, the reader must fetch the byte behind it. 0x41
    // is not such a zero and has to be handed out by the next call; the zero of FF 00 disappears.
    // Six raw bytes give five.
    const bytes raw{'a', 0xFF, 0x41, 0xFF, 0x00, 'z'};
    guarded_text guarded_raw(raw);
    id3parser::memoryReader mem(guarded_raw.bytes(), guarded_raw.size());
    id3parser::unsyncReader in(mem);
    bytes got;
    uint8_t c;
    while (in.read(&c, 1) == 1) got.push_back(c);
    CHECK(got == bytes{'a', 0xFF, 0x41, 0xFF, 'z'});

    // Encoded data cannot contain FF E0, and a final 0xFF lacks the byte that must follow it. Both
    // have to raise the error instead of passing through.
    const bytes bad[] = {{'a', 0xFF, 0xE0}, {'a', 0xFF}};
    for (const bytes& data : bad) {
        guarded_text guarded(data);
        id3parser::memoryReader m(guarded.bytes(), guarded.size());
        id3parser::unsyncReader u(m);
        // Larger than either input, so that a single read runs to the end of the data.
        uint8_t buffer[8];
        CHECK_THROWS_AS(u.read(buffer, sizeof buffer), id3parser::parseError);
    }
}

TEST_CASE("frames are kept, skipped or dropped by their flags and the filter") {
    const bytes tit2 = frame23("TIT2", text3("t"));
    // Encoding 0, a MIME type with its terminator, picture type 3, an empty description and two
    // bytes of picture data.
    const bytes apic = frame23("APIC", bytes{0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0, 1, 2});
    // Rows that skip a frame put a plain TIT2 behind it: it is found only if the parser steps over
    // exactly the skipped frame's bytes.
    struct row {
        const char* what;
        // The format flags are the fourth argument of frame23 but the third of frame24, whose
        // fourth holds the status flags. The extended header size also differs: in 2.3 it leaves
        // out its own four bytes, so 6 more follow be32(6); in 2.4 it includes them, so 2 more
        // follow syncsafe(6).
        bytes tag;
        frameFilter filter;
        std::string expected;
    } rows[] = {
        {"all frames", id3_header(3, 0, cat({tit2, apic})), frameFilter::everything(), "TIT2,APIC"},
        {"pictures filtered", id3_header(3, 0, cat({apic, tit2})), frameFilter::allBut(frameId("APIC")), "TIT2"},
        {"only COMM", id3_header(3, 0, cat({tit2, frame23("COMM", text3("engd\0x"))})), frameFilter::only(frameId("COMM")),
         "COMM"},
        {"year and date", id3_header(3, 0, cat({tit2, frame23("TYER", text0("1999")), frame23("TDAT", text0("0605"))})),
         frameFilter::yearAndDate(), "TYER,TDAT"},
        {"2.3 encrypted and grouped frames skipped",
         id3_header(3, 0, cat({frame23("TALB", text3("x"), 0, 0x40), frame23("TPE1", text3("x"), 0, 0x20), tit2})),
         frameFilter::everything(), "TIT2"},
        {"2.3 compressed frame dropped, the others kept",
         id3_header(3, 0, cat({frame23("TALB", cat({be32(10), b("zzzz")}), 0, 0x80), tit2})), frameFilter::everything(),
         "TIT2"},
        {"2.3 empty frame skipped", id3_header(3, 0, cat({frame23("TALB", {}), tit2})), frameFilter::everything(), "TIT2"},
        {"2.4 status flags skip", id3_header(4, 0, cat({frame24("TALB", text3("x"), 0, 0x40), frame24("TIT2", text3("t"))})),
         frameFilter::everything(), "TIT2"},
        {"2.4 grouping and encryption skip",
         id3_header(4, 0, cat({frame24("TALB", text3("x"), 0x40), frame24("TPE1", text3("x"), 0x04), frame24("TIT2", text3("t"))})),
         frameFilter::everything(), "TIT2"},
        {"padding ends the list", id3_header(3, 0, cat({tit2, bytes(20, 0)})), frameFilter::everything(), "TIT2"},
        {"a short id at the end ends the list", id3_header(3, 0, cat({tit2, b("TA")})), frameFilter::everything(), "TIT2"},
        {"2.3 extended header", id3_header(3, 0x40, cat({be32(6), bytes(6, 0), tit2})), frameFilter::everything(), "TIT2"},
        {"2.4 extended header", id3_header(4, 0x40, cat({syncsafe(6), {1, 0}, frame24("TIT2", text3("t"))})),
         frameFilter::everything(), "TIT2"},
        {"2.4 footer flag allowed", id3_header(4, 0x10, frame24("TIT2", text3("t"))), frameFilter::everything(), "TIT2"},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        CHECK(ids(parse(r.tag, r.filter)) == r.expected);
    }
}

TEST_CASE("malformed tags raise the parse error and nothing else") {
    const bytes tit2 = frame23("TIT2", text3("t"));
    bytes badSyncsafe = id3_header(3, 0, tit2);
    // The four size bytes start at offset 6, after "ID3", two version bytes and the flags, so this
    // is the third of them. A syncsafe byte must have its top bit clear.
    badSyncsafe[8] |= 0x80;
    bytes truncated = id3_header(3, 0, tit2);
    // The header keeps the old size and now promises two bytes more than the reader can deliver.
    truncated.resize(truncated.size() - 2);
    bytes pastEnd = id3_header(3, 0, frame23("TIT2", text3("abc")));
    // Offset 17 is the low byte of the frame size: 10 bytes of tag header, 4 of id, then the
    // big-endian size at 14 to 17.
    pastEnd[10 + 7] = 0x40;  // frame size 0x40 in a tag of a dozen bytes
    // One below the 0x4000000 of a later row, with a single payload byte present. This has to end
    // in parseError too, not in some other exception from trying to hold the declared size.
    bytes huge = id3_header(3, 0, cat({b("PRIV"), be32(0x3FFFFFF), {0, 0}, b("x")}));
    // Compressed frames depend on the version: 2.4 rejects the tag, while 2.3 drops the frame, as
    // tested above, and raises the error when its payload is below the 4 bytes of the uncompressed
    // size.
    struct row {
        const char* what;
        bytes tag;
    } rows[] = {
        {"not ID3", cat({b("ID4"), {3, 0, 0}, syncsafe(0)})},
        {"header cut short", b("ID3\x03")},
        {"bad syncsafe size", badSyncsafe},
        {"version 5", id3_header(5, 0, tit2)},
        {"version 1", id3_header(1, 0, tit2)},
        {"2.2 with flag 0x40", id3_header(2, 0x40, frame22("TT2", text3("t")))},
        {"2.3 with flag 0x10", id3_header(3, 0x10, tit2)},
        {"2.4 with flag 0x01", id3_header(4, 0x01, frame24("TIT2", text3("t")))},
        {"2.4 extended header below 6", id3_header(4, 0x40, cat({syncsafe(5), {0}, frame24("TIT2", text3("t"))}))},
        {"2.4 extended header past the tag", id3_header(4, 0x40, cat({syncsafe(600), {0, 0}}))},
        {"2.3 extended header past the tag", id3_header(3, 0x40, cat({be32(600), {0, 0}}))},
        {"tag body shorter than declared", truncated},
        {"frame past the end of the tag", pastEnd},
        {"huge frame size with one byte behind it", huge},
        {"frame size 0x4000000", id3_header(3, 0, cat({b("TIT2"), be32(0x4000000), {0, 0}}))},
        {"2.4 frame size with bit 7", id3_header(4, 0, cat({b("TIT2"), {0, 0, 0, 0x81}, {0, 0}, text3("t")}))},
        {"2.4 compressed frame", id3_header(4, 0, frame24("TIT2", text3("t"), 0x08))},
        {"2.3 compressed frame below 4 bytes", id3_header(3, 0, frame23("TIT2", {1, 2}, 0, 0x80))},
        {"2.4 data length indicator below 4 bytes", id3_header(4, 0, frame24("TIT2", {1, 2}, 0x01))},
        {"2.4 unsynchronised FF E0", id3_header(4, 0, frame24("TIT2", {3, 0xFF, 0xE0}, 0x02))},
        {"2.4 unsynchronised final FF", id3_header(4, 0, frame24("TIT2", {3, 'a', 0xFF}, 0x02))},
        {"2.3 tag-wide final FF", id3_header(3, 0x80, frame23("TIT2", {3, 'a', 0xFF}))},
        {"2.2 frame header cut", id3_header(2, 0, b("TT2\x00"))},
        {"2.2 picture with encoding 2", id3_header(2, 0, frame22("PIC", {2, 'J', 'P', 'G', 3, 0}))},
        {"2.2 picture of 3 bytes", id3_header(2, 0, frame22("PIC", {0, 'J', 'P'}))},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        // CHECK_THROWS_AS fails on an exception of another type as well as on none, which holds
        // the parser to this one error.
        CHECK_THROWS_AS(parse(r.tag), id3parser::parseError);
    }
}

TEST_CASE("2.2 frames take their 2.3 ids; pictures get a MIME type; frames without a 2.3 twin vanish") {
    struct row {
        const char* format;
        const char* mime;
    } rows[] = {{"JPG", "image/jpeg"}, {"PNG", "image/png"}, {"GIF", "image/gif"}, {"BMP", "image/x-unknown"}};
    for (const row& r : rows) {
        std::string format = r.format;
        CAPTURE(format);
        // A 2.2 picture names its format in three letters without a terminator, where 2.3 has a
        // zero-terminated MIME type; the rest is carried over. In the {0, 3} expected below, 0
        // ends the MIME type and 3 is the picture type. BMP stands for a format that is not
        // recognised and becomes image/x-unknown.
        bytes pic = cat({{0}, b(r.format), {3}, b("desc"), {0}, {0xDE, 0xAD}});
        bytes tag = id3_header(2, 0, cat({frame22("TT2", text0("Title")), frame22("ULT", text0("engx\0lyrics")),
                                          frame22("PIC", pic), frame22("COM", text0("eng\0c")), frame22("TYE", text0("1999"))}));
        // The 2.2 filter is not consulted: pictures come through even with pictures filtered out.
        id3parser::tag t = parse(tag, frameFilter::allBut(frameId("APIC")));
        // The version stays 2 although the ids are already those of 2.3, so convertForVersion can
        // still tell such a tag from a 2.4 one.
        CHECK(t.version == 2);
        REQUIRE(ids(t) == "TIT2,USLT,APIC,COMM,TYER");
        CHECK(t.frames[2].data == cat({{0}, b(r.mime), {0, 3}, b("desc"), {0}, {0xDE, 0xAD}}));
    }

    // Every 2.2 frame with a 2.3 twin comes through with its payload as it was (iTunes writes the
    // compilation flag and the sort names as TCP and TS*); the encrypted-meta and link frames have none.
    const char* const twins[][2] = {
        {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TRD", "TRDA"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TOL", "TOLY"},
        {"TOF", "TOFN"}, {"TKE", "TKEY"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TSI", "TSIZ"}, {"TFT", "TFLT"},
        {"TDY", "TDLY"}, {"SLT", "SYLT"}, {"IPL", "IPLS"}, {"UFI", "UFID"}, {"MCI", "MCDI"}, {"ETC", "ETCO"},
        {"MLL", "MLLT"}, {"STC", "SYTC"}, {"RVA", "RVAD"}, {"EQU", "EQUA"}, {"REV", "RVRB"}, {"GEO", "GEOB"},
        {"CNT", "PCNT"}, {"POP", "POPM"}, {"BUF", "RBUF"}, {"CRA", "AENC"}, {"TCP", "TCMP"}, {"TST", "TSOT"},
        {"TSP", "TSOP"}, {"TSA", "TSOA"}, {"TS2", "TSO2"}, {"TSC", "TSOC"}, {"CRM", nullptr}, {"LNK", nullptr},
    };
    for (const auto& twin : twins) {
        std::string from = twin[0];
        CAPTURE(from);
        const bytes payload = text0("1");
        // The TT2 behind the tested frame shows that the parser also steps correctly over a frame
        // it drops. Payloads are not examined here, so the same text bytes serve for CNT or GEO.
        id3parser::tag t = parse(id3_header(2, 0, cat({frame22(twin[0], payload), frame22("TT2", text0("t"))})));
        // Leaving the round here also keeps a null twin from being made into a std::string below.
        if (!twin[1]) {
            CHECK(ids(t) == "TIT2");
            continue;
        }
        REQUIRE(ids(t) == std::string(twin[1]) + ",TIT2");
        CHECK(t.frames[0].data == payload);
    }
}

TEST_CASE("padding fills the old space up to the maximum, else 2048 bytes") {
    // available is the whole old tag, 10-byte header included: 1000 - 10 - 500 leaves 490. If the
    // new tag does not fit (1010 into 1005) or the rest exceeds maxPadding (20000 leaves 19490),
    // the padding is 2048, itself capped by maxPadding: 3000 with a maximum of 1000 gives 1000. An
    // exact fit gives 0.
    struct row {
        uint64_t available;
        size_t frameBytes;
        uint64_t maxPadding;
        uint64_t expectedPadding;
    } rows[] = {
        {1000, 500, 16384, 490},   {20000, 500, 16384, 2048}, {0, 500, 16384, 2048}, {1005, 1000, 16384, 2048},
        {1010, 1000, 16384, 0},    {510, 500, 16384, 0},      {4000, 2000, 16384, 1990}, {4000, 3995, 16384, 2048},
        {3000, 500, 1000, 1000},   {0, 500, 100, 100},
    };
    for (const row& r : rows) {
        CAPTURE(r.available);
        CAPTURE(r.frameBytes);
        id3parser::tag t;
        t.version = 3;
        // frameBytes includes the 10-byte frame header, so a row needs at least 10, or the
        // subtraction wraps around to a huge size.
        t.frames.emplace_back(frameId("PRIV"), bytes(r.frameBytes - 10, 'x'));
        bytes out = write(t, r.available, r.maxPadding);
        CHECK(out.size() == 10 + r.frameBytes + r.expectedPadding);
        // The size field leaves out the 10-byte tag header but counts the padding.
        CHECK(id3parser::syncsafeDecode(&out[6]) == r.frameBytes + r.expectedPadding);
        for (size_t i = 10 + r.frameBytes; i < out.size(); ++i) REQUIRE(out[i] == 0);
    }
}

TEST_CASE("2.4 frames are unsynchronised only when needed; the header flag only when all are") {
    id3parser::tag t;
    t.version = 4;
    // The last byte alone makes encoding necessary: a final 0xFF could form a sync pattern with
    // whatever follows the frame.
    t.frames.emplace_back(frameId("PRIV"), bytes{'o', 'k', 0xFF});
    // Without padding the last frame ends the output, so the comparisons can run up to out.end().
    bytes out = write(t, 0, 0);
    // One frame, unsynchronised: format 0x03, size = encoded + 4, the data length before encoding.
    CHECK(out[5] == 0x80);
    CHECK(bytes(out.begin() + 10, out.end()) == cat({b("PRIV"), syncsafe(8), {0, 0x03}, syncsafe(3), {'o', 'k', 0xFF, 0x00}}));

    t.frames.emplace_back(frameId("APIC"), bytes{0xFF, 0x00, 0xD8});  // FF 00 stays literal: no unsync needed
    out = write(t, 0, 0);
    // One frame left as it is suffices to clear the header flag. PRIV keeps its own frame flags,
    // and parse() goes by those when reading back.
    CHECK(out[5] == 0x00);
    CHECK(bytes(out.end() - 13, out.end()) == cat({b("APIC"), syncsafe(3), {0, 0}, {0xFF, 0x00, 0xD8}}));
    id3parser::tag back = parse(out);
    REQUIRE(back.frames.size() == 2);
    CHECK(back.frames[0].data == t.frames[0].data);
    CHECK(back.frames[1].data == t.frames[1].data);

    // 2.3 never unsynchronises and writes plain sizes.
    t.version = 3;
    out = write(t, 0, 0);
    CHECK(out[5] == 0x00);
    // These 13 bytes are the PRIV frame alone. Its final 0xFF stays bare and no data length is
    // added, so the size is 3 where 2.4 had 8.
    CHECK(bytes(out.begin() + 10, out.begin() + 23) == cat({b("PRIV"), be32(3), {0, 0}, {'o', 'k', 0xFF}}));
}

TEST_CASE("writing needs version 3 or 4 and sizes within 28 bits") {
    // A 2.2 tag can be read but not written, so it has to be converted to 3 or 4 first.
    for (int version : {0, 2, 5}) {
        id3parser::tag t;
        t.version = version;
        CHECK_THROWS_AS(write(t), id3parser::writeError);
    }
    uint8_t out[4];
    // Four bytes of 7 bits hold 28 bits. 0x0FFFFFFF is the last value that fits, and 0x10000000
    // must raise the error instead of losing its top bit.
    CHECK_THROWS_AS(id3parser::syncsafeEncode(0x10000000, out), id3parser::writeError);
    id3parser::syncsafeEncode(0x0FFFFFFF, out);
    CHECK(bytes(out, out + 4) == bytes{0x7F, 0x7F, 0x7F, 0x7F});
}

TEST_CASE("a written tag reads back with the same frames in both versions") {
    for (int version : {3, 4}) {
        CAPTURE(version);
        id3parser::tag t;
        t.version = version;
        id3parser::frame title(frameId("TIT2"));
        // Encoding 1 is UTF-16 and 3 is UTF-8, which came with 2.4, so the 2.3 tag has to use 1.
        id3parser::setText(title, "Caf\xC3\xA9", version == 3 ? 1 : 3);
        t.frames.push_back(title);
        // The picture data contains FF E0 and ends in 0xFF: both need encoding in 2.4 and are
        // written raw in 2.3.
        t.frames.emplace_back(frameId("APIC"), bytes{0, 'i', 0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0, 0xFF});
        // 2048 bytes of padding follow the frames here, and reading back must not turn them into
        // further frames.
        id3parser::tag back = parse(write(t, 0, 16384));
        CHECK(back.version == version);
        REQUIRE(back.frames.size() == 2);
        CHECK(back.frames[0].data == t.frames[0].data);
        CHECK(back.frames[1].data == t.frames[1].data);
        CHECK(id3parser::getValue(back.frames[0], 0) == "Caf\xC3\xA9");
    }
}

TEST_CASE("converting for 2.3 keeps pictures, comments and lyrics, and their text; a 2.2 tag keeps every frame") {
    id3parser::tag t;
    t.version = 4;
    t.frames.emplace_back(frameId("TIT2"), text3("x"));
    t.frames.emplace_back(frameId("APIC"), bytes{0, 'i', 0, 3, 0, 1});
    // The literal is split because b and e are hex digits and would otherwise be taken into the
    // \xBC escape.
    t.frames.emplace_back(frameId("COMM"), cat({{3}, b("deu"), b("d"), {0}, b("\xC3\xBC" "ber")}));
    t.frames.emplace_back(frameId("USLT"), cat({{0}, b("eng"), {0}, b("la")}));
    t.frames.emplace_back(frameId("COMM"), bytes{1, 'e', 'n'});           // too short
    t.frames.emplace_back(frameId("COMM"), cat({{7}, b("eng"), b("x")}));  // unknown encoding
    t.frames.emplace_back(frameId("COMM"), cat({{2}, b("eng")}));          // no string
    // TIT2 goes, and so do the three damaged COMM frames: one ends inside the language, one names
    // encoding 7, one has nothing after the language. The intact COMM moves from encoding 3 to 1,
    // as 2.3 has no UTF-8, while the USLT in encoding 0 stays byte for byte.
    id3parser::convertForVersion(t, 3);
    CHECK(t.version == 3);
    REQUIRE(ids(t) == "APIC,COMM,USLT");
    const id3parser::frame& comm = t.frames[1];
    CHECK(comm.data[0] == 1);
    CHECK(std::string(comm.data.begin() + 1, comm.data.begin() + 4) == "deu");
    // Value 0 is the description and value 1 the text; the language in front of them is not
    // counted.
    CHECK(id3parser::getValue(comm, 0) == "d");
    CHECK(id3parser::getValue(comm, 1) == "\xC3\xBC" "ber");
    CHECK(t.frames[2].data == cat({{0}, b("eng"), {0}, b("la")}));

    id3parser::tag v4;
    v4.frames.emplace_back(frameId("COMM"), cat({{3}, b("deu"), b("d"), {0}, b("x")}));
    // 2.4 allows UTF-8, so the same kind of frame passes unchanged, encoding byte 3 included.
    id3parser::convertForVersion(v4, 4);
    CHECK(v4.frames[0].data == cat({{3}, b("deu"), b("d"), {0}, b("x")}));

    // From 2.2 (read with every frame under its 2.3 id): the frames a write does not rebuild from the
    // fields (a play counter, the sort names the fields do rebuild alike) all stay, in their order.
    id3parser::tag v22 = parse(id3_header(2, 0, cat({frame22("TT2", text0("t")), frame22("CNT", {0, 0, 0, 9}),
                                                     frame22("TSP", text0("Artist, The")),
                                                     frame22("ULT", text0("engx\0la"))})));
    // The tag still has version 2 from parsing, which is why TIT2 stays here although the 2.4 tag
    // above lost its own.
    id3parser::convertForVersion(v22, 3);
    CHECK(v22.version == 3);
    CHECK(ids(v22) == "TIT2,PCNT,TSOP,USLT");
    CHECK(v22.frames[1].data == bytes{0, 0, 0, 9});
}
