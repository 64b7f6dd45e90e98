#pragma once
// vorbis_comment_edit: the entries of a Vorbis comment block after a tag write, as an edit of the stored
// entries. The stored entries are read as the player reads them; the fields whose values differ from the
// info asked for (track_info_changes) are the only ones whose entries change, and every other entry is
// copied byte for byte, in its place, with its name as stored.
//
//     stored: "publisher=P", "TITLE=Old", "ARTIST=A", "ARTIST=B", "REPLAYGAIN_TRACK_PEAK=0.99914551",
//             "TOTALTRACKS=9", "TRACKTOTAL=9"
//     wanted: PUBLISHER=P, title=New, artist=C, TOTALTRACKS=10, the same track peak
//     edited: "publisher=P", "TITLE=New", "ARTIST=C", "REPLAYGAIN_TRACK_PEAK=0.99914551",
//             "TOTALTRACKS=10", "TRACKTOTAL=10"
//
// A changed field's values take the place of its first entry of each spelling the block holds (names
// compared without letter case: "TOTALTRACKS" and "TRACKTOTAL" are two spellings of one field, each gets
// the new values, as the reader keeps the first), written under that spelling; its later entries go. A
// field removed loses every entry. A changed field the block does not hold, and a changed ReplayGain value
// it does not hold, are appended, under the name vorbis_field_canonical_name gives, ReplayGain values as
// "-6.50 dB" / "0.988000" texts. Entries that carry no field (a legal name the reader gives to no field, such
// as "!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO", a ReplayGain text that is no value) are copied as they are;
// malformed ones (no '=', an empty name, a name beyond ASCII 0x20 to 0x7D or with '=') are not kept.
//
// The readers differ in what a field is, which the rules say:
//     ogg():   picture entries ("METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME") are no text fields: kept,
//              whatever the info's fields of those names;
//     opus():  as ogg(), and "replaygain_*" entries go (an Opus stream states its gains in its header and its
//              R128 comments, which its handler writes as meta fields);
//     flac():  pictures are fields like any other; "WAVEFORMATEXTENSIBLE_CHANNEL_MASK" is technical: kept;
//     ogg_flac(): the channel mask technical as in flac(), pictures kept as in ogg().

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metadata/track_info.h"

struct vorbis_comment_entry_text {
    const uint8_t* text;  // "NAME=value", not zero-terminated
    uint32_t length;
};

struct vorbis_comment_edit_rules {
    bool pictures_are_fields = false;
    bool channel_mask_technical = false;
    bool gain_entries = true;

    static vorbis_comment_edit_rules ogg() { return vorbis_comment_edit_rules(); }
    static vorbis_comment_edit_rules opus() {
        vorbis_comment_edit_rules r;
        r.gain_entries = false;
        return r;
    }
    static vorbis_comment_edit_rules ogg_flac() {
        vorbis_comment_edit_rules r;
        r.channel_mask_technical = true;
        return r;
    }
    static vorbis_comment_edit_rules flac() {
        vorbis_comment_edit_rules r;
        r.pictures_are_fields = true;
        r.channel_mask_technical = true;
        return r;
    }
};

// The info the entries give as the player reads them: meta fields (with the reader's clean-ups) and
// ReplayGain values.
void vorbis_comment_stored_info(const vorbis_comment_entry_text* entries, size_t count,
                                const vorbis_comment_edit_rules& rules, track_info& out);

// The entries after a write of `wanted` (see above), in order.
void vorbis_comment_edit(const vorbis_comment_entry_text* entries, size_t count, const track_info& wanted,
                         const vorbis_comment_edit_rules& rules, std::vector<std::string>& out);
