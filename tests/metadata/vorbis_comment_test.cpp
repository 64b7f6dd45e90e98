// Vorbis comments: field-name mapping, the block writer, the Ogg comment-packet rewrite that keeps the
// vendor, the pictures and the entries no field holds, and reading the vendor.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/track_info.h"
#include "metadata/vorbis_comment_block.h"
#include "metadata/vorbis_comment_fields.h"
#include "tests/metadata/info_text.h"
#include "tests/support/guarded_buffer.h"

namespace {

using namespace metadata_test;

constexpr uint32_t vorbis_comment_npos = track_info::npos;

using vorbis_comment_bytes = std::vector<uint8_t>;

void put_u32(vorbis_comment_bytes& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void put_text(vorbis_comment_bytes& out, const std::string& text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A block from its parts: magic, vendor, entries, framing.
vorbis_comment_bytes block(const std::string& magic, const std::string& vendor, const std::vector<std::string>& entries,
            bool framing = false) {
    vorbis_comment_bytes out(magic.begin(), magic.end());
    put_text(out, vendor);
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const std::string& e : entries) put_text(out, e);
    if (framing) out.push_back(1);
    return out;
}

vorbis_comment_bytes vorbis_comment_to_bytes(const kpl::array<uint8_t>& a) { return vorbis_comment_bytes(a.data(), a.data() + a.count()); }

}  // namespace

TEST_CASE("vorbis comments: field names") {
    struct row {
        const char* field;
        const char* vorbis;
    } mapped[] = {
        {"PUBLISHER", "ORGANIZATION"},
        {"ALBUM ARTIST", "ALBUMARTIST"},
        {"TOTALTRACKS", "TRACKTOTAL"},
        {"TOTALDISCS", "DISCTOTAL"},
    };
    for (const row& r : mapped) {
        CAPTURE(r.field);
        CHECK(std::string(vorbis_field_canonical_name(r.field)) == r.vorbis);
        CHECK(std::string(vorbis_field_from_canonical(r.vorbis)) == r.field);
    }
    // Any ASCII letter case matches; other names pass unchanged (the same text).
    CHECK(std::string(vorbis_field_canonical_name("album artist")) == "ALBUMARTIST");
    CHECK(std::string(vorbis_field_from_canonical("TrackTotal")) == "TOTALTRACKS");
    const char* artist = "artist";
    CHECK(vorbis_field_canonical_name(artist) == artist);
    CHECK(vorbis_field_from_canonical(artist) == artist);
    CHECK(vorbis_field_canonical_name("ALBUMARTIST") != std::string("ALBUM ARTIST"));
    CHECK(std::string(vorbis_field_from_canonical("ALBUM ARTIST")) == "ALBUM ARTIST");

    for (const char* name : {"COVERART", "coverartmime", "Metadata_Block_Picture"}) {
        CAPTURE(name);
        CHECK(vorbis_field_is_picture(name));
    }
    for (const char* name : {"COVER", "COVERARTX", "METADATA_BLOCK_PICTURE ", ""}) {
        CAPTURE(name);
        CHECK_FALSE(vorbis_field_is_picture(name));
    }
}

TEST_CASE("vorbis comments: one entry") {
    memory_sink sink;
    vorbis_comment_write_entry(sink, "TITLE", "\xC3\xA9t\xC3\xA9");
    vorbis_comment_write_entry(sink, "EMPTY", "");
    vorbis_comment_bytes expected;
    put_text(expected, "TITLE=\xC3\xA9t\xC3\xA9");
    put_text(expected, "EMPTY=");
    CHECK(vorbis_comment_bytes(sink.data(), sink.data() + sink.size()) == expected);
}

TEST_CASE("vorbis comments: writing a block") {
    track_info_store info = info_from_text("ALBUM ARTIST=X;artist=A,B;Publisher=P;title=");
    replaygain_values rg;
    rg.track_gain = -6.5f;
    rg.album_peak = 0.988f;
    rg.album_gain = 0.0f;
    info.set_replaygain(rg);
    info.info_add("codec", vorbis_comment_npos, "FLAC", vorbis_comment_npos);  // info fields are not written

    kpl::array<uint8_t> out;
    vorbis_comment_write(info, "vorn 1.0", out);
    CHECK(vorbis_comment_to_bytes(out) == block("", "vorn 1.0",
                                 {"ALBUMARTIST=X", "artist=A", "artist=B", "ORGANIZATION=P", "title=",
                                  "replaygain_album_gain=+0.00 dB", "replaygain_album_peak=0.988000",
                                  "replaygain_track_gain=-6.50 dB"}));

    track_info_store empty;
    vorbis_comment_write(empty, "", out);
    CHECK(vorbis_comment_to_bytes(out) == block("", "", {}));
}

TEST_CASE("vorbis comments: rewriting an Ogg comment packet") {
    const std::string magic = "\x03vorbis";
    const vorbis_comment_bytes old_packet = block(magic, "Xiph.Org libVorbis I 20200704",
                                   {"TITLE=old", "METADATA_BLOCK_PICTURE=AAAA", "ARTIST=old",
                                    "metadata_block_picture=BBBB", "COVERART=CCCC", "nonsense-without-equals",
                                    "COVERARTX=dropped", "!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=kept",
                                    "REPLAYGAIN_TRACK_GAIN=-24601 dB", "REPLAYGAIN_TRACK_PEAK=1e9", "=no name",
                                    "a~b%=illegal name", "replaygain_album_gain=-3 dB"},
                                   true);
    track_info_store info = info_from_text("title=New;Album Artist=AA;coverart=from the info");
    replaygain_values rg;
    rg.track_peak = 1.0f;
    info.set_replaygain(rg);

    SUBCASE("with framing byte") {
        kpl::array<uint8_t> out;
        guarded_text old(old_packet);  // packets end at a no-access page: a read past them crashes the test
        vorbis_comment_rewrite(old.bytes(), old.size(), reinterpret_cast<const uint8_t*>(magic.data()), magic.size(),
                               true, info, out);
        // Text fields (picture-named ones skipped), ReplayGain, then the old picture entries and the entries no
        // field holds unchanged: a legal name that is no field name, and a ReplayGain value that is none where the
        // info has no value of its kind (the new track peak replaces the old one; a usable album gain was the
        // info's to keep).
        CHECK(vorbis_comment_to_bytes(out) == block(magic, "Xiph.Org libVorbis I 20200704",
                                     {"title=New", "ALBUMARTIST=AA", "replaygain_track_peak=1.000000",
                                      "METADATA_BLOCK_PICTURE=AAAA", "metadata_block_picture=BBBB", "COVERART=CCCC",
                                      "!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=kept", "REPLAYGAIN_TRACK_GAIN=-24601 dB"},
                                     true));
    }
    SUBCASE("an Opus packet keeps no ReplayGain entry, its gains being stated otherwise") {
        const std::string opus = "OpusTags";
        const vorbis_comment_bytes opus_packet = block(opus, "v", {"REPLAYGAIN_TRACK_GAIN=-24601 dB", "!%!X=kept", "R128_TRACK_GAIN=x"});
        kpl::array<uint8_t> out;
        guarded_text old(opus_packet);
        vorbis_comment_rewrite(old.bytes(), old.size(), reinterpret_cast<const uint8_t*>(opus.data()), opus.size(),
                               false, info, out);
        CHECK(vorbis_comment_to_bytes(out) == block(opus, "v", {"title=New", "ALBUMARTIST=AA", "replaygain_track_peak=1.000000", "!%!X=kept"}));
    }
    SUBCASE("without magic and framing (the magic may differ from the old packet's)") {
        const vorbis_comment_bytes plain = block("", "v", {"METADATA_BLOCK_PICTURE=P"});
        kpl::array<uint8_t> out;
        guarded_text old(plain);
        vorbis_comment_rewrite(old.bytes(), old.size(), nullptr, 0, false, info, out);
        CHECK(vorbis_comment_to_bytes(out) ==
              block("", "v", {"title=New", "ALBUMARTIST=AA", "replaygain_track_peak=1.000000", "METADATA_BLOCK_PICTURE=P"}));
    }
    SUBCASE("an old packet that ends early is malformed") {
        const size_t cuts[] = {0, 3, magic.size() + 2, magic.size() + 10, old_packet.size() - 10};
        for (size_t cut : cuts) {
            CAPTURE(cut);
            kpl::array<uint8_t> out;
            guarded_text old(reinterpret_cast<const char*>(old_packet.data()), cut);
            CHECK_THROWS_AS(vorbis_comment_rewrite(old.bytes(), old.size(), reinterpret_cast<const uint8_t*>(magic.data()),
                                                   magic.size(), true, info, out),
                            ketrel_io::exception_io_data);
        }
        vorbis_comment_bytes huge_count = block("", "v", {});
        huge_count[huge_count.size() - 4] = 0xFF;  // claims 255 entries, holds none
        kpl::array<uint8_t> out;
        guarded_text huge(huge_count);
        CHECK_THROWS_AS(vorbis_comment_rewrite(huge.bytes(), huge.size(), nullptr, 0, false, info, out),
                        ketrel_io::exception_io_data);
    }
}

TEST_CASE("vorbis comments: a name reading would not give back refuses the write, naming the field") {
    const vorbis_comment_bytes old_packet = block("", "v", {"TITLE=old"});
    const char* const names[] = {"mood=happy", "caf\xC3\xA9", "tab\there", "100%", "a~b"};
    for (const char* name : names) {
        CAPTURE(std::string(name));
        track_info_store info = info_from_text("title=t");
        info.meta_add(name, vorbis_comment_npos, "x", vorbis_comment_npos);
        const std::string message = std::string("Field name \"") + name + "\" cannot be written to a Vorbis comment";
        kpl::array<uint8_t> out;
        CHECK_THROWS_WITH_AS(vorbis_comment_write(info, "v", out), message.c_str(), ketrel_io::exception_io_data);
        CHECK_THROWS_WITH_AS(vorbis_comment_rewrite(old_packet.data(), old_packet.size(), nullptr, 0, false, info, out),
                             message.c_str(), ketrel_io::exception_io_data);
    }
    track_info_store fine = info_from_text("my field (1)=x");
    kpl::array<uint8_t> out;
    vorbis_comment_write(fine, "v", out);
    CHECK(vorbis_comment_to_bytes(out) == block("", "v", {"my field (1)=x"}));
}

TEST_CASE("vorbis comments: reading the vendor") {
    kpl::utf8_string_pow2 vendor;
    const vorbis_comment_bytes good = block("", "reference libFLAC 1.3.2", {"A=1"});
    guarded_text guarded_good(good);  // blocks end at a no-access page: a read past them crashes the test
    vorbis_comment_read_vendor(guarded_good.bytes(), guarded_good.size(), vendor);
    CHECK(vendor == "reference libFLAC 1.3.2");

    const vorbis_comment_bytes empty = block("", "", {});
    guarded_text guarded_empty(empty);
    vorbis_comment_read_vendor(guarded_empty.bytes(), guarded_empty.size(), vendor);
    CHECK(vendor == "");

    struct row {
        const char* what;
        vorbis_comment_bytes data;
    } bad[] = {
        {"vendor longer than the block", vorbis_comment_bytes{10, 0, 0, 0, 'a', 'b'}},
        {"vendor one byte past the end", vorbis_comment_bytes{3, 0, 0, 0, 'a', 'b'}},
        {"no room for the length", vorbis_comment_bytes{1, 0}},
        {"huge length", vorbis_comment_bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
    };
    for (const row& r : bad) {
        CAPTURE(r.what);
        guarded_text guarded(r.data);
        CHECK_THROWS_AS(vorbis_comment_read_vendor(guarded.bytes(), guarded.size(), vendor), ketrel_io::exception_io_data);
    }
}
