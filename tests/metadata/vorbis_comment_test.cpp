// Vorbis comments: field-name mapping, the block writer, the Ogg comment-packet rewrite that keeps the
// vendor, the pictures and the entries no field holds, reading the vendor, and the edit of a stored block's
// entries for the fields a write changes.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/track_info.h"
#include "metadata/replaygain.h"
#include "metadata/vorbis_comment_block.h"
#include "metadata/vorbis_comment_edit.h"
#include "metadata/vorbis_comment_fields.h"
#include "tests/metadata/info_text.h"
#include "tests/support/guarded_buffer.h"

namespace {

using namespace metadata_test;

// Puts blocks together byte by byte with a few small helpers and compares them with what the
// Vorbis comment functions produce, so the expected bytes do not depend on the writer being
// checked. The cases go from names and single entries to whole blocks, then to rewriting an old
// packet with new field values, and end with the entry edit on its own. Stored entries decide
// place and spelling, while the info decides which fields exist and what they hold. Input that
// ends early is expected to throw exception_io_data, and it is read from buffers with a guard page
// behind them.
constexpr uint32_t vorbis_comment_npos = track_info::npos;

using vorbis_comment_bytes = std::vector<uint8_t>;

void put_u32(vorbis_comment_bytes& out, uint32_t v) {
    // Lowest byte first, whatever the byte order of the machine: 300 becomes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void put_text(vorbis_comment_bytes& out, const std::string& text) {
    // The length counts bytes, not characters, and no zero byte follows the text.
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A block from its parts: magic, vendor, entries, framing.
vorbis_comment_bytes block(const std::string& magic, const std::string& vendor, const std::vector<std::string>& entries,
            bool framing = false) {
    // The magic goes in raw, without a length in front, unlike the vendor and the entries.
    vorbis_comment_bytes out(magic.begin(), magic.end());
    put_text(out, vendor);
    // The count is written even when it is 0, so the smallest block, with an empty vendor and no
    // entries, is eight zero bytes.
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const std::string& e : entries) put_text(out, e);
    if (framing) out.push_back(1);
    return out;
}

// Copies into a vector so that one comparison covers both the size and the contents.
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
    // Each pair is checked in both directions, as the two functions have to undo each other for
    // the names that are mapped.
    for (const row& r : mapped) {
        CAPTURE(r.field);
        CHECK(std::string(vorbis_field_canonical_name(r.field)) == r.vorbis);
        CHECK(std::string(vorbis_field_from_canonical(r.vorbis)) == r.field);
    }
    // Any ASCII letter case matches; other names pass unchanged (the same text).
    CHECK(std::string(vorbis_field_canonical_name("album artist")) == "ALBUMARTIST");
    CHECK(std::string(vorbis_field_from_canonical("TrackTotal")) == "TOTALTRACKS");
    const char* artist = "artist";
    // Compares pointers, not text: a name without a mapping comes back as the caller's own
    // pointer, so the result lives no longer than the argument.
    CHECK(vorbis_field_canonical_name(artist) == artist);
    CHECK(vorbis_field_from_canonical(artist) == artist);
    // The mapping runs one way per function: a name already in Vorbis spelling is not turned back
    // here, and the next check shows the same for the other function.
    CHECK(vorbis_field_canonical_name("ALBUMARTIST") != std::string("ALBUM ARTIST"));
    CHECK(std::string(vorbis_field_from_canonical("ALBUM ARTIST")) == "ALBUM ARTIST");

    for (const char* name : {"COVERART", "coverartmime", "Metadata_Block_Picture"}) {
        CAPTURE(name);
        CHECK(vorbis_field_is_picture(name));
    }
    // The whole name has to match: a shorter name, a longer one and one with a trailing blank are
    // no pictures.
    for (const char* name : {"COVER", "COVERARTX", "METADATA_BLOCK_PICTURE ", ""}) {
        CAPTURE(name);
        CHECK_FALSE(vorbis_field_is_picture(name));
    }
}

TEST_CASE("vorbis comments: one entry") {
    memory_sink sink;
    vorbis_comment_write_entry(sink, "TITLE", "\xC3\xA9t\xC3\xA9");
    // An empty value still writes the equals sign, so the entry is six bytes long.
    vorbis_comment_write_entry(sink, "EMPTY", "");
    vorbis_comment_bytes expected;
    // The length covers name, equals sign and value together: 6 + 5 = 11 bytes, as each accented
    // letter takes two.
    put_text(expected, "TITLE=\xC3\xA9t\xC3\xA9");
    put_text(expected, "EMPTY=");
    CHECK(vorbis_comment_bytes(sink.data(), sink.data() + sink.size()) == expected);
}

TEST_CASE("vorbis comments: writing a block") {
    track_info_store info = info_from_text("ALBUM ARTIST=X;artist=A,B;Publisher=P;title=");
    replaygain_values rg;
    rg.track_gain = -6.5f;
    rg.album_peak = 0.988f;
    // Zero is a present value and is written as "+0.00 dB"; the track peak, which is not set, gets
    // no entry.
    rg.album_gain = 0.0f;
    info.set_replaygain(rg);
    info.info_add("codec", vorbis_comment_npos, "FLAC", vorbis_comment_npos);  // info fields are not written

    kpl::array<uint8_t> out;
    vorbis_comment_write(info, "vorn 1.0", out);
    // A field with two values becomes two entries in a row. Mapped names take the Vorbis spelling,
    // while others keep their own, such as the lower-case "artist". The ReplayGain entries come
    // after the fields.
    CHECK(vorbis_comment_to_bytes(out) == block("", "vorn 1.0",
                                 {"ALBUMARTIST=X", "artist=A", "artist=B", "ORGANIZATION=P", "title=",
                                  "replaygain_album_gain=+0.00 dB", "replaygain_album_peak=0.988000",
                                  "replaygain_track_gain=-6.50 dB"}));

    track_info_store empty;
    // The same output array is used again, so the call has to replace the earlier block and not
    // append to it.
    vorbis_comment_write(empty, "", out);
    CHECK(vorbis_comment_to_bytes(out) == block("", "", {}));
}

TEST_CASE("vorbis comments: rewriting an Ogg comment packet") {
    const std::string magic = "\x03vorbis";
    // Mixes the kinds of entry a rewrite has to tell apart: fields that change or go, pictures,
    // legal names that are no field names, ReplayGain texts with and without a usable value, and
    // malformed entries.
    const vorbis_comment_bytes old_packet = block(magic, "Xiph.Org libVorbis I 20200704",
                                   {"TITLE=old", "METADATA_BLOCK_PICTURE=AAAA", "ARTIST=old",
                                    "metadata_block_picture=BBBB", "COVERART=CCCC", "nonsense-without-equals",
                                    "COVERARTX=dropped", "!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=kept",
                                    "REPLAYGAIN_TRACK_GAIN=-24601 dB", "REPLAYGAIN_TRACK_PEAK=1e9", "=no name",
                                    "a~b%=illegal name", "replaygain_album_gain=-3 dB"},
                                   true);
    track_info_store info = info_from_text("title=New;Album Artist=AA;coverart=from the info");
    replaygain_values rg;
    // The other three values stay absent, which asks for the removal of stored ReplayGain entries
    // that do hold a value, such as the album gain.
    rg.track_peak = 1.0f;
    info.set_replaygain(rg);

    SUBCASE("with framing byte") {
        kpl::array<uint8_t> out;
        guarded_text old(old_packet);  // packets end at a no-access page: a read past them crashes the test
        vorbis_comment_rewrite(old.bytes(), old.size(), reinterpret_cast<const uint8_t*>(magic.data()), magic.size(),
                               true, info, out);
        // An edit: the changed title and track peak in their places under their stored names, the artist and
        // the field COVERARTX (not in the info) and the album gain removed, the new album artist behind. The
        // picture entries (whatever picture-named fields the info has), a legal name that is no field name and
        // a ReplayGain text that is no value stay as they were; malformed entries go.
        CHECK(vorbis_comment_to_bytes(out) == block(magic, "Xiph.Org libVorbis I 20200704",
                                     {"TITLE=New", "METADATA_BLOCK_PICTURE=AAAA", "metadata_block_picture=BBBB",
                                      "COVERART=CCCC", "!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=kept",
                                      "REPLAYGAIN_TRACK_GAIN=-24601 dB", "REPLAYGAIN_TRACK_PEAK=1.000000",
                                      "ALBUMARTIST=AA"},
                                     true));
    }
    SUBCASE("an Opus packet keeps no ReplayGain entry, its gains being stated otherwise") {
        const std::string opus = "OpusTags";
        const vorbis_comment_bytes opus_packet = block(opus, "v", {"REPLAYGAIN_TRACK_GAIN=-24601 dB", "!%!X=kept", "R128_TRACK_GAIN=x"});
        kpl::array<uint8_t> out;
        guarded_text old(opus_packet);
        // The framing flag is false in the next subcase too, and there the track peak is written;
        // the OpusTags magic is what makes the difference.
        vorbis_comment_rewrite(old.bytes(), old.size(), reinterpret_cast<const uint8_t*>(opus.data()), opus.size(),
                               false, info, out);
        // The track peak of the info is left out as well, not just the stored gain.
        // "R128_TRACK_GAIN" counts as an ordinary field, and goes because the info does not have
        // it.
        CHECK(vorbis_comment_to_bytes(out) == block(opus, "v", {"!%!X=kept", "title=New", "ALBUMARTIST=AA"}));
    }
    SUBCASE("without magic and framing (the magic may differ from the old packet's)") {
        const vorbis_comment_bytes plain = block("", "v", {"METADATA_BLOCK_PICTURE=P"});
        kpl::array<uint8_t> out;
        guarded_text old(plain);
        vorbis_comment_rewrite(old.bytes(), old.size(), nullptr, 0, false, info, out);
        // Nothing stored can lend a spelling here, so "title" keeps that of the info, and the new
        // entries follow the picture in the order of the info, with ReplayGain last.
        CHECK(vorbis_comment_to_bytes(out) ==
              block("", "v", {"METADATA_BLOCK_PICTURE=P", "title=New", "ALBUMARTIST=AA", "replaygain_track_peak=1.000000"}));
    }
    SUBCASE("an old packet that ends early is malformed") {
        // With a magic of 7 bytes, the cuts fall inside the magic (0 and 3), the vendor length
        // (9), the vendor text (17) and the last entry, which loses 9 of its 27 bytes along with
        // the framing byte.
        const size_t cuts[] = {0, 3, magic.size() + 2, magic.size() + 10, old_packet.size() - 10};
        for (size_t cut : cuts) {
            CAPTURE(cut);
            kpl::array<uint8_t> out;
            // Only the first cut bytes are copied in front of the guard page, so a read that
            // relies on a stored length instead of the size crashes at once.
            guarded_text old(reinterpret_cast<const char*>(old_packet.data()), cut);
            CHECK_THROWS_AS(vorbis_comment_rewrite(old.bytes(), old.size(), reinterpret_cast<const uint8_t*>(magic.data()),
                                                   magic.size(), true, info, out),
                            ketrel_io::exception_io_data);
        }
        vorbis_comment_bytes huge_count = block("", "v", {});
        // The block is 4 + 1 + 4 = 9 bytes long, so index 5 is the low byte of the entry count.
        huge_count[huge_count.size() - 4] = 0xFF;  // claims 255 entries, holds none
        kpl::array<uint8_t> out;
        guarded_text huge(huge_count);
        CHECK_THROWS_AS(vorbis_comment_rewrite(huge.bytes(), huge.size(), nullptr, 0, false, info, out),
                        ketrel_io::exception_io_data);
    }
}

TEST_CASE("vorbis comments: a name reading would not give back refuses the write, naming the field") {
    const vorbis_comment_bytes old_packet = block("", "v", {"TITLE=old"});
    // Writing "mood=happy" with the value x would give "mood=happy=x", which reads back as a field
    // "mood", since the first equals sign ends the name. The others hold a non-ASCII byte, a
    // control byte, a '%' or a '~'.
    const char* const names[] = {"mood=happy", "caf\xC3\xA9", "tab\there", "100%", "a~b"};
    for (const char* name : names) {
        CAPTURE(std::string(name));
        // The valid title does not help: one unusable name refuses the whole write, not just its
        // own field.
        track_info_store info = info_from_text("title=t");
        // Added directly, because the text form would split "mood=happy" at its equals sign.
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
    // The string still holds the previous vendor, so an empty one has to clear it.
    vorbis_comment_read_vendor(guarded_empty.bytes(), guarded_empty.size(), vendor);
    CHECK(vendor == "");

    // The lengths claim more than is there: 10 bytes where 2 follow, 3 where 2 follow, and
    // 0xFFFFFFFF, where adding the 4 length bytes in 32 bits would wrap to 3 and seem to fit. The
    // third block has only 2 of the 4 length bytes. A check against the bytes that remain catches
    // them all.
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

namespace {

// The entries after a write that starts from what the stored entries read as and changes the fields of
// `change` ("name=v1,v2" sets, "name=" removes, ';' between fields) and, with `gains`, the ReplayGain record's
// values that `gains` names ("replaygain_track_peak=1.0" sets, "replaygain_album_gain=" removes).
std::vector<std::string> edited(const std::vector<std::string>& stored, const std::string& change,
                                const vorbis_comment_edit_rules& rules, const std::string& gains = "") {
    // The entries point into the strings of the stored list and own nothing, so that list has to
    // stay unchanged until the edit below is done.
    std::vector<vorbis_comment_entry_text> entries;
    for (const std::string& e : stored)
        entries.push_back({reinterpret_cast<const uint8_t*>(e.data()), static_cast<uint32_t>(e.size())});
    track_info_store wanted;
    // Starting from what the entries read as means that fields the change does not name are equal
    // on both sides, which is how the edit knows to leave them as stored.
    vorbis_comment_stored_info(entries.data(), entries.size(), rules, wanted);
    track_info_store asked = info_from_text(change);
    for (uint32_t i = 0; i < asked.meta_count(); ++i) {
        const int32_t old = wanted.meta_find(asked.meta_name(i));
        if (old >= 0) wanted.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(old)));
        // "name=" reads as one empty value. The old field is gone by now, so skipping the copy
        // completes the removal.
        if (asked.meta_value_count(i) == 1 && !*asked.meta_value(i, 0)) continue;
        // The changed field lands at the end of the info, yet the rows expect it in its old place
        // among the entries: order comes from the stored entries, and that of the info matters for
        // new fields alone.
        wanted.copy_meta_field(asked, i);
    }
    size_t start = 0;
    while (start < gains.size()) {
        size_t end = gains.find(';', start);
        // Without this the last part would keep npos as its end, and end + 1 would wrap to 0 and
        // start the loop over.
        if (end == std::string::npos) end = gains.size();
        const std::string field = gains.substr(start, end - start);
        const size_t eq = field.find('=');
        // The record is read, changed in one value and set again, so the other three keep what the
        // stored entries gave.
        replaygain_values rg = wanted.get_replaygain();
        // A default record holds the absent marker of each value, which spares this code from
        // knowing what the markers are.
        const replaygain_values absent;
        const std::string name = field.substr(0, eq), value = field.substr(eq + 1);
        if (!value.empty()) {
            replaygain_parse_field(name.c_str(), value.c_str(), static_cast<uint32_t>(value.size()), rg);
        } else if (name == "replaygain_album_gain") {
            rg.album_gain = absent.album_gain;
        } else if (name == "replaygain_album_peak") {
            rg.album_peak = absent.album_peak;
        } else if (name == "replaygain_track_gain") {
            rg.track_gain = absent.track_gain;
        } else {
            // Whatever name is left ends up here, so a further ReplayGain name would need a branch
            // of its own above.
            rg.track_peak = absent.track_peak;
        }
        wanted.set_replaygain(rg);
        start = end + 1;
    }
    std::vector<std::string> out;
    vorbis_comment_edit(entries.data(), entries.size(), wanted, rules, out);
    return out;
}

}  // namespace

TEST_CASE("vorbis comments: a write edits the entries of the changed fields and keeps every other as stored") {
    const vorbis_comment_edit_rules ogg = vorbis_comment_edit_rules::ogg();
    const vorbis_comment_edit_rules flac = vorbis_comment_edit_rules::flac();
    // One list with repeats and mixed spellings. "artist" and "Artist" differ in letter case alone
    // and share the new values, while TOTALTRACKS and TRACKTOTAL are two names for one field and
    // are each given the new value. The peak has eight decimals where the writer prints six, so
    // its unchanged text shows that the entry was not written anew.
    const std::vector<std::string> tagged = {"publisher=Label", "ALBUM ARTIST=AA", "TITLE=Old", "TOTALTRACKS=9",
                                             "TRACKTOTAL=9", "REPLAYGAIN_TRACK_PEAK=0.99914551", "artist=A",
                                             "Artist=B", "GENRE=x", "comment=c"};
    // The change and the gains use the notation of edited(), where an empty text changes nothing.
    // The rules decide which entries count as fields: pictures do for FLAC but not for Ogg, and
    // ReplayGain entries are dropped for Opus.
    struct row {
        const char* what;
        std::vector<std::string> stored;
        const char* change;
        const char* gains;
        vorbis_comment_edit_rules rules;
        std::vector<std::string> expected;
    } rows[] = {
        {"a title write: names, spellings, repeats and texts of the others as stored",
         tagged, "title=New", "", ogg,
         {"publisher=Label", "ALBUM ARTIST=AA", "TITLE=New", "TOTALTRACKS=9", "TRACKTOTAL=9",
          "REPLAYGAIN_TRACK_PEAK=0.99914551", "artist=A", "Artist=B", "GENRE=x", "comment=c"}},
        {"a field of two spellings: each gets the new value", tagged, "TOTALTRACKS=10", "", ogg,
         {"publisher=Label", "ALBUM ARTIST=AA", "TITLE=Old", "TOTALTRACKS=10", "TRACKTOTAL=10",
          "REPLAYGAIN_TRACK_PEAK=0.99914551", "artist=A", "Artist=B", "GENRE=x", "comment=c"}},
        {"new values in the place of the first entry, later ones gone; a removed field loses its entries",
         {"ARTIST=A", "TITLE=T", "artist=B", "GENRE=x", "DATE=1999", "genre=y"}, "artist=C,D;genre=", "", ogg,
         {"ARTIST=C", "ARTIST=D", "TITLE=T", "DATE=1999"}},
        {"new fields follow, spelled as Vorbis comments spell them",
         {"TITLE=T"}, "publisher=L;Album Artist=X;mood=calm", "", ogg,
         {"TITLE=T", "ORGANIZATION=L", "ALBUMARTIST=X", "mood=calm"}},
        {"a changed ReplayGain value in its place under its spelling; a new one follows; a removed one goes",
         {"REPLAYGAIN_TRACK_PEAK=0.99914551", "TITLE=T", "replaygain_album_peak=0.5", "Replaygain_Track_Gain=-1 dB"},
         "", "replaygain_track_peak=1.0;replaygain_album_gain=-2 dB;replaygain_album_peak=", ogg,
         {"REPLAYGAIN_TRACK_PEAK=1.000000", "TITLE=T", "Replaygain_Track_Gain=-1 dB", "replaygain_album_gain=-2.00 dB"}},
        {"entries no field holds stay; malformed ones go",
         {"!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=-V 2", "no equals", "=no name", "a~b=x",
          "REPLAYGAIN_TRACK_GAIN=-24601 dB", "TITLE=T"},
         "title=U", "", ogg,
         {"!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=-V 2", "REPLAYGAIN_TRACK_GAIN=-24601 dB", "TITLE=U"}},
        {"a changed field's entry that is no UTF-8 is replaced; one of an unchanged field kept",
         {"TITLE=\xFF\xFE", "ALBUM=\xC3", "TITLE=ok"}, "title=New", "", ogg, {"TITLE=New", "ALBUM=\xC3"}},
        {"Ogg: pictures are no text fields, kept whatever the info says",
         {"METADATA_BLOCK_PICTURE=AAAA", "TITLE=T", "coverart=BB"}, "title=U;coverart=from the info", "", ogg,
         {"METADATA_BLOCK_PICTURE=AAAA", "TITLE=U", "coverart=BB"}},
        {"FLAC: the channel mask stays (a technical field); pictures are fields",
         {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3", "METADATA_BLOCK_PICTURE=AAAA", "TITLE=T"},
         "metadata_block_picture=", "", flac, {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3", "TITLE=T"}},
        {"Opus: ReplayGain entries go (the header states the gains); R128 comments are fields",
         {"R128_TRACK_GAIN=12", "REPLAYGAIN_TRACK_GAIN=-3 dB", "TITLE=T", "R128_ALBUM_GAIN=5"}, "R128_TRACK_GAIN=-7",
         "", vorbis_comment_edit_rules::opus(), {"R128_TRACK_GAIN=-7", "TITLE=T", "R128_ALBUM_GAIN=5"}},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // Comparing the whole lists checks order, spelling and number of entries at once, so an
        // entry that should have gone fails the row just as a missing one does.
        CHECK(edited(r.stored, r.change, r.rules, r.gains) == r.expected);
    }
}
