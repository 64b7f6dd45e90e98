#pragma once
// trailing_tag_io: the tags at the end of a file, an APEv2 tag (read also as APEv1) and ID3v1 tags, in any
// combination. One implementation is registered (the registry requires exactly one).
//
//     service_ptr<trailing_tag_io> tags;
//     service_class::get_single(tags);
//     uint64_t audio_end;
//     tags->read_and_locate(*file, info, audio_end, abort);   // APE fields; "tagtype" "apev2|id3v1"
//     tags->write(*file, info, trailing_mode_ape | trailing_mode_id3v1, abort);
//
// Reading: at most one tag of each kind is read, going back from the end; when both are there the APE
// tag's fields are used and the ID3v1 tag only fills in ReplayGain values and adds to "tagtype".
// exception_tag_not_found when there is neither.
//
// Writing replaces every trailing tag (one APE tag and any number of ID3v1 tags, in any order from the
// end) by the tags the mode names. The APE tag is edited (ape_items_edit): only the items of changed fields
// change, and every other item stays as stored, also when the mode changes from ID3v1 to APE. The new tags are complete in memory before the file changes. A file on disk
// is only changed here in one step that a crash or a power cut leaves done or not done (see
// file_replace_tail_in_place); any other change of a file on disk is refused with
// ketrel_io::exception_io_denied, as it must go through a copy of the whole file (trailing_tags_write with
// a rewriter). An APE tag without a header whose size does not match its items is refused by writing and
// removing (exception_tag_damaged_ape) and read as no APE tag.

#include <cstdint>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/track_info.h"

// Mode bits of trailing_tag_io::write.
constexpr uint32_t trailing_mode_ape = 0x1;
constexpr uint32_t trailing_mode_id3v1 = 0x2;

class trailing_tag_io : public service_object {
public:
    // {AD537D40-499D-4C29-81D4-C0FA496DD58C}
    static constexpr kpl::guid class_guid = {0xAD537D40, 0x499D, 0x4C29, {0x81, 0xD4, 0xC0, 0xFA, 0x49, 0x6D, 0xD5, 0x8C}};

    // read_and_locate without the position.
    virtual void read(file_stream& file, track_info& info, const abort_signal& abort) = 0;
    // Mode 1 (APE), 2 (ID3v1) or 3 (both, APE first).
    virtual void write(file_stream& file, const track_info& info, uint32_t mode, const abort_signal& abort) = 0;
    // Cuts every trailing tag off the file.
    virtual void remove(file_stream& file, const abort_signal& abort) = 0;
    // Whether an ID3v1 tag holds the info without loss.
    virtual bool fits_id3v1(const track_info& info) = 0;
    // Replaces the info's metadata by what an ID3v1 tag would keep.
    virtual void reduce_to_id3v1(track_info& info) = 0;
    // Reads the tags into the info and answers where they begin (the end of the audio data).
    virtual void read_and_locate(file_stream& file, track_info& info, uint64_t& position, const abort_signal& abort) = 0;
};

// The building blocks of the service, for the combined tag operations.

// Where the trailing tags begin, as stripping sees them; the old APE items are appended to `items` when
// given.
uint64_t trailing_tags_locate(file_stream& file, ape_item_list* items, const abort_signal& abort);

// What trailing_tag_io::read_and_locate does, answering false (the info and `position` untouched) where it
// throws exception_tag_not_found: most files have no trailing tag, and a throw per file shows in indexing.
bool trailing_tags_read_if_any(file_stream& file, track_info& info, uint64_t& position, const abort_signal& abort);

// Reads the fields of the trailing ID3v1 tag alone (the one reading would take) into the info; false when there
// is none.
bool trailing_id3v1_read(file_stream& file, track_info& info, const abort_signal& abort);

// The bytes of the new trailing tags for the mode, built on the old APE items.
// With `shown`, the APE tag's change is found against that (what the file showed, another tag's fields among
// it) rather than against the old items.
void trailing_tags_build(const track_info& info, uint32_t mode, ape_item_list& old_items, kpl::array<uint8_t>& out,
                         const track_info* shown = nullptr);

// Replaces the bytes from `start` to the end of the file by `tail` when that takes at most one step, flushed:
// a cut (the tail is the start of the old bytes, or empty) or one write within a 512-byte sector (same
// length, every changed byte in that sector), so that a kill or a power cut leaves the old bytes or the new
// ones. Answers false, with the file untouched, when more is needed: every other change would pass through
// states where the file ends in neither set of tags, or in new tags behind old bytes that readers take for
// audio. A file in memory is always changed (true).
bool file_replace_tail_in_place(file_stream& file, uint64_t start, const kpl::array<uint8_t>& tail,
                                const abort_signal& abort);
