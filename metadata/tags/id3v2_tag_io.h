#pragma once
// id3v2_tag_io: the leading ID3v2 tag of a file, read into a track_info and written from one. One
// implementation is registered.
//
//     service_ptr<id3v2_tag_io> io;
//     service_class::get_single(io);
//     io->read(*file, info, abort);               // "tagtype" "id3v2.3"; pictures are not read
//     safe_rewrite rewrite(path);
//     io->write_with_rewriter(rewrite, *file, info, abort);
//     rewrite.commit(file, abort);                // only needed when the tag no longer fitted
//
// Writing is an edit (id3v2_edit_tag): the change is found between what the first tag reads as and the info,
// and made in every leading tag that carries a changed field; new frames go to the first tag only, and a tag
// that nothing changes in stays as stored, byte for byte (a second or third tag a tagger left behind the first,
// with its pictures). A changed tag keeps a 2.3 or 2.4 version and becomes 2.3 otherwise; it is built
// completely in memory with its old space as the available space (up to 16384 bytes of it may become padding).
// When it has exactly the old size and differs from the old tags only within one 512-byte sector, that part is
// written over them in one write and flushed (leading_id3v2_overwrite: the file holds the old tag or the new
// one at every instant); otherwise the whole new file goes to the rewriter's stream, and the file itself is
// not touched (a file in memory is rebuilt in place when there is no stream; a file on disk without a stream
// is refused with ketrel_io::exception_io_denied).

#include <cstdint>
#include <vector>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/tags/id3_tag.h"
#include "metadata/tags/tag_rewriter.h"
#include "metadata/track_info.h"

class id3v2_tag_io : public service_object {
public:
    // {25B0D20D-9BA3-4A7B-8D0E-89FAF75F916F}
    static constexpr kpl::guid class_guid = {0x25B0D20D, 0x9BA3, 0x4A7B, {0x8D, 0x0E, 0x89, 0xFA, 0xF7, 0x5F, 0x91, 0x6F}};

    // Fills the info from the leading tag and leaves the file at the end of the leading tags.
    // exception_tag_not_found without a tag; ketrel_io::exception_io_data for a malformed one.
    virtual void read(file_stream& file, track_info& info, const abort_signal& abort) = 0;
    // write_with_rewriter without a rewriter stream.
    virtual bool write(file_stream& file, const track_info& info, const abort_signal& abort) = 0;
    // Replaces the leading tags by a tag built from the info; true when that tag holds at least one frame.
    virtual bool write_with_rewriter(tag_rewriter& rewriter, file_stream& file, const track_info& info,
                                     const abort_signal& abort) = 0;
};

// The new leading tag of a file, built before anything is written.
struct id3v2_write_plan {
    kpl::array<uint8_t> bytes;  // the whole new tag
    uint64_t old_size = 0;      // the bytes of the old leading tags
    uint32_t frame_count = 0;
};

// Reads the file's leading tags (all frames) and builds the new ones from the info (see above). A malformed old tag:
// ketrel_io::exception_io_data; a file that cannot seek: ketrel_io::exception_io_object_not_seekable.
// `old_tag` receives the old tag as read.
// With `shown`, the change is found against that (what the file showed, trailing tags' values among it) rather
// than against the first tag's own reading.
void id3v2_plan_write(file_stream& file, const track_info& info, id3v2_write_plan& plan, id3parser::tag& old_tag,
                      const abort_signal& abort, const track_info* shown = nullptr);

// The pictures of the file's first leading tag as a tag of their own, for what keeps them when the tags go:
// its APIC frames as stored, in a tag of its version without padding (a 2.2 tag's become 2.3, and only its
// pictures stay of the frames it converts). False, with `out` empty, when the file does not start with a tag or
// that tag holds no picture. A malformed tag: ketrel_io::exception_io_data; a tag above 4 GiB:
// kpl::exception_overflow.
//
//     "ID3" 2.4 {TIT2, APIC front, TPE1, APIC back} + padding   ->  "ID3" 2.4 {APIC front, APIC back}
bool id3v2_picture_tag(file_stream& file, std::vector<uint8_t>& out, const abort_signal& abort);

// The encoder delay and sample count of an "iTunSMPB" comment of the leading tag: words of hexadecimal
// digits, the second the delay, the fourth the count.
//     " 00000000 00000840 000001F0 0000000000A8B9C6 ..."   ->  delay 2112, samples 11057606
// False without a tag, with a malformed one, or without a usable comment.
bool read_id3v2_gapless_data(file_stream& file, uint64_t& delay, uint64_t& samples, const abort_signal& abort);

