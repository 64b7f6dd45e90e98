// Which blocks at the end of a file removing tags may cut: well-formed ID3v1 and APE tags only.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/memory_file.h"
#include "metadata/tags/tag_exceptions.h"
#include "properties/file_end_tags.h"
#include "tests/metadata/tags/tag_bytes.h"

namespace {

// Fills a 128-byte block at the fixed ID3v1 offsets: title at 3, artist at 33, year at 93. Nothing
// is cut to its field, so a title may have at most 30 bytes and a year at most 4. Shorter texts
// keep the zero padding behind them.
std::vector<uint8_t> id3v1(const char* title, const char* year) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(b.data(), "TAG", 3);
    std::memcpy(b.data() + 3, title, std::strlen(title));
    std::memcpy(b.data() + 33, "Artist", 6);
    std::memcpy(b.data() + 93, year, std::strlen(year));
    b[126] = 7;  // ID3v1.1 track number behind a zero byte
    b[127] = 17;
    return b;
}

// Overwrites four bytes in place, lowest byte first, as APE tags store their numbers: 2000 (0x7D0)
// becomes D0 07 00 00. The vector must already reach to at + 4.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An APE tag: optional header, one item "Title"="X", footer.
std::vector<uint8_t> ape(uint32_t version, bool with_header, uint32_t count = 1) {
    // Four bytes of value length (1), four of flags, the key with its closing zero, then the
    // value: 15 bytes.
    std::vector<uint8_t> item = {1, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'X'};
    // The stored size covers the items and the footer but not the header: 15 + 32 = 47, even when
    // the header makes the tag 79 bytes long.
    const uint32_t size = static_cast<uint32_t>(item.size()) + 32;
    auto block = [&](bool header) {
        std::vector<uint8_t> b(32, 0);
        std::memcpy(b.data(), "APETAGEX", 8);
        put32(b, 8, version);
        put32(b, 12, size);
        put32(b, 16, count);
        // Header and footer differ only in the 0x20000000 bit, which marks the block as the
        // header. The 0x80000000 bit says that the tag has a header and is set in both. The eight
        // reserved bytes after the flags stay zero.
        put32(b, 20, (with_header ? 0x80000000u : 0) | (header ? 0x20000000u : 0));
        return b;
    };
    std::vector<uint8_t> out;
    if (with_header) out = block(true);
    out.insert(out.end(), item.begin(), item.end());
    std::vector<uint8_t> footer = block(false);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// Writes the audio and then the blocks in the order given. A result equal to the audio's size
// means that all of them would be cut.
uint64_t start_of(const std::vector<uint8_t>& audio, const std::vector<std::vector<uint8_t>>& tail) {
    file_stream_ref f = memory_file::create();
    f->write(audio.data(), audio.size(), abort_never);
    for (const auto& t : tail) f->write(t.data(), t.size(), abort_never);
    return trailing_tag_start(*f, abort_never);
}

}  // namespace

TEST_CASE("ID3v1 blocks: text without control characters before the padding, a year of digits or blank") {
    struct row {
        const char* title;
        const char* year;
        bool tag;
    };
    // An empty year is four zero bytes and passes, and so do four spaces. "19" fails because two
    // digits are followed by two zeros, neither a full year nor a blank one. Bytes from 0x80 up
    // are accepted in the title, while 0x7F counts as a control character.
    const row rows[] = {
        {"Song", "1999", true},          {"", "", true},         {"Song", "    ", true},
        {"Caf\xC3\xA9", "2001", true},   {"So\x01ng", "1999", false}, {"Song", "19x9", false},
        {"Song", "19", false},           {"\x7F", "1999", false},
    };
    for (const row& r : rows) {
        CAPTURE(r.title);
        CAPTURE(r.year);
        std::vector<uint8_t> b = id3v1(r.title, r.year);
        CHECK(id3v1_block_is_tag(b.data()) == r.tag);
    }
    std::vector<uint8_t> no_marker = id3v1("Song", "1999");
    no_marker[2] = 'X';
    CHECK_FALSE(id3v1_block_is_tag(no_marker.data()));
    // Binary data behind "TAG" (audio that happens to start so) is no tag.
    std::vector<uint8_t> pcm(128);
    // The products wrap at 256, so the block has no zero padding where a text would end. Byte 7,
    // inside the title, is 7 * 37 = 259, which wraps to 3, a control character.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37);
    std::memcpy(pcm.data(), "TAG", 3);
    CHECK_FALSE(id3v1_block_is_tag(pcm.data()));
}

TEST_CASE("trailing tags: APE tags whose footer checks and ID3v1 tags, in any order, nothing else") {
    const std::vector<uint8_t> audio(1000, 0x11);
    std::vector<uint8_t> pcm_tag(128);
    for (size_t i = 0; i < pcm_tag.size(); ++i) pcm_tag[i] = static_cast<uint8_t>(i * 37);
    std::memcpy(pcm_tag.data(), "TAG", 3);

    std::vector<uint8_t> bad_version = ape(3000, false);
    std::vector<uint8_t> reserved = ape(2000, false);
    // The last byte of the footer lies in its reserved bytes.
    reserved[reserved.size() - 1] = 1;
    // The footer claims 50 items where the tag has 15 bytes for them.
    std::vector<uint8_t> too_many = ape(2000, false, 50);
    std::vector<uint8_t> lost_header = ape(2000, true);
    // The footer still announces a header, but the 32 bytes before the items no longer start with
    // the APE marker.
    lost_header[0] = 'X';
    std::vector<uint8_t> marked_header = ape(2000, false);
    // Twelve bytes before the end are the footer's flags, at offset 20 of its 32 bytes.
    put32(marked_header, marked_header.size() - 12, 0x20000000u);

    struct row {
        const char* what;
        std::vector<std::vector<uint8_t>> tail;
        uint64_t start;
    };
    // A start of 1000 means that everything behind the audio goes. A block that isn't accepted
    // stays, together with all that lies before it: with a fake TAG in front of a real one, only
    // the last 128 bytes are cut and the start is 1000 + 128 = 1128.
    const row rows[] = {
        {"nothing", {}, 1000},
        {"ID3v1", {id3v1("A", "1999")}, 1000},
        {"two ID3v1", {id3v1("A", "1999"), id3v1("B", "")}, 1000},
        {"APEv2 with header", {ape(2000, true)}, 1000},
        {"APEv1", {ape(1000, false)}, 1000},
        {"APE then ID3v1", {ape(2000, true), id3v1("A", "1999")}, 1000},
        {"ID3v1 then APE", {id3v1("A", "1999"), ape(2000, false)}, 1000},
        {"fake TAG", {pcm_tag}, 1128},
        {"fake TAG before a real one", {pcm_tag, id3v1("A", "1999")}, 1128},
        {"APE of an unknown version", {bad_version}, 1000 + bad_version.size()},
        {"APE with reserved bytes set", {reserved}, 1000 + reserved.size()},
        {"APE with more items than room", {too_many}, 1000 + too_many.size()},
        {"APE whose header is gone", {lost_header}, 1000 + lost_header.size()},
        {"APE footer marked as header", {marked_header}, 1000 + marked_header.size()},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        CHECK(start_of(audio, r.tail) == r.start);
    }
}

TEST_CASE("trailing tags: an APE tag without a header whose size does not match its items is refused") {
    const std::vector<uint8_t> audio(1000, 0x11);
    // Changes only the size in an otherwise valid footer, at offset 12 of its 32 bytes and so 20
    // before the end. The items themselves stay as they are.
    auto sized = [](uint32_t size) {
        std::vector<uint8_t> tag = ape(2000, false);
        put32(tag, tag.size() - 20, size);
        return tag;
    };
    const uint32_t size = static_cast<uint32_t>(ape(2000, false).size());
    struct row {
        const char* what;
        std::vector<std::vector<uint8_t>> tail;
    };
    // The true size is 15 + 32 = 47. Too large a size makes the items begin in the audio: 47 + 500
    // reaches back over the 128-byte ID3v1 block and 372 bytes further. Three too few make them
    // begin inside the real item.
    const row rows[] = {
        {"8 bytes into the audio", {sized(size + 8)}},
        {"the whole file", {sized(size + 1000)}},
        {"behind an ID3v1 tag", {id3v1("A", "1999"), sized(size + 500)}},
        {"3 bytes short", {sized(size - 3)}},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // In contrast to the footers in the test above, which are left in place as no tag, these
        // end in an exception, so no cut position is returned at all.
        CHECK_THROWS_AS(start_of(audio, r.tail), exception_tag_damaged_ape);
    }
}

TEST_CASE("removing tags keeps the pictures of the leading tag, whatever its version") {
    using namespace tag_bytes;
    const bytes audio(1000, 0x11), padding(100, 0);
    // The body of an APIC frame: text encoding 0, the MIME type and its closing zero, picture type
    // 3, the description "d" and its zero, then two bytes of picture data.
    const bytes picture = cat({{0}, b("image/jpeg"), {0, 3}, b("d"), {0, 7, 8}});
    struct row {
        const char* what;
        bytes tag;
        bytes kept;
    };
    // What is kept is a fresh 2.3 tag with just the picture frame; the title and the padding are
    // dropped. The 2.2 frame names its format "JPG", which has to come back as "image/jpeg" to
    // give the same frame.
    const row rows[] = {
        {"2.3", id3_header(3, 0, cat({frame23("TIT2", {0, 't'}), frame23("APIC", picture), padding})),
         id3_header(3, 0, frame23("APIC", picture))},
        {"2.2, as 2.3", id3_header(2, 0, cat({frame22("TT2", {0, 't'}), frame22("PIC", cat({{0}, b("JPG"), {3}, b("d"), {0, 7, 8}})),
                                              padding})),
         id3_header(3, 0, frame23("APIC", picture))},
        {"a damaged tag keeps nothing", id3_header(3, 0, cat({frame23("APIC", picture), padding})), {}},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.what));
        bytes file = cat({r.tag, audio});
        // The tag header takes 10 bytes and the frame's name 4, so offset 14 is the highest byte
        // of the frame's big-endian size.
        if (r.kept.empty()) file[14] = 1;  // the frame's size runs 16 MiB past the tag
        file_stream_ref f = memory_file::create();
        f->write(file.data(), file.size(), abort_never);
        uint64_t leading = 0, content_end = 0;
        REQUIRE(tag_measure_file_ends(*f, leading, content_end, abort_never));
        kpl::array<uint8_t> head, tail;
        tag_file_end_pictures(*f, leading, content_end, head, tail, false, abort_never);
        CHECK(bytes(head.begin(), head.end()) == r.kept);
        // Nothing follows the audio in these files, so there is nothing to keep at the end.
        CHECK(tail.count() == 0);
    }
}
