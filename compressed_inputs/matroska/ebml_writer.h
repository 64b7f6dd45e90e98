#pragma once
// Writing EBML in place: size and ID encodings, Void padding, and the placement of a new Tags element.
//
//     ebml_encode(16383)                 -> 20 3F FF   (3 bytes: 7F FF would be the unknown size)
//     ebml_encode(id::tags)              -> 12 54 C3 67
//     ebml_write_void(r, 100, 12)        -> EC 01 00 00 00 00 00 00 03 at 100, the 3 payload bytes untouched
//
// matroska_place_tags puts the content of a new Tags element into the file without rewriting it: over an old
// Tags element and the Voids behind it, or at the end of the Segment (the Segment's size rewritten in its width).
// Old Tags elements become Voids, and so do their Seek entries, their content zeroed (a removed tag leaves no trace
// in the file); an appended Tags gets a Seek entry, and every SeekHead's CRC-32 is computed anew. The place is
// chosen before anything is written; when a write fails the earlier writes are undone (best effort) and the file
// is cut back to its size. A stop part way (a kill, a power cut) can leave a file that does not open: it serves
// a copy that takes the file's place only once complete, and files in memory. Files on disk go through
// matroska_replace_tags below.
// A file whose Segment is followed by other data is never appended to or cut: only a place inside the Segment is
// used. No new Tags goes at or behind index.tags_limit (the first Cluster of unknown size). false means no
// place (Matroska::FileNotTaggable for the caller); nothing is written then.

#include <cstdint>
#include <vector>

#include "compressed_inputs/matroska/matroska_index.h"
#include "foundation/kpl/io_exceptions.h"

namespace Matroska {

class FileNotTaggable : public ketrel_io::exception_io_data {
public:
    FileNotTaggable() noexcept
        : ketrel_io::exception_io_data("File can't be retagged, please re-mux it with up-to-date Matroska tools") {}
};

std::vector<uint8_t> ebml_encode(uint64_t value);
// The encoding in exactly n bytes; false when the value does not fit (not below 2^(7n) - 1).
bool ebml_encode_width(uint64_t value, int n, std::vector<uint8_t>& out);
// An unsigned value in the fewest bytes (one byte up to 255).
std::vector<uint8_t> ebml_unsigned_bytes(uint64_t value);
// ID, size and data.
std::vector<uint8_t> ebml_element(uint32_t id, const std::vector<uint8_t>& data);

// Makes the n bytes at position one Void element (n = 1: exception_io_data; 0: nothing).
void ebml_write_void(ebml_reader& reader, uint64_t position, uint64_t n);
// The length of the element at position (it must carry `expected`) and of the Voids directly behind it that end
// by parent_end.
uint64_t ebml_space_at(ebml_reader& reader, uint64_t position, uint32_t expected, uint64_t parent_end);
// Makes that element and those Voids one Void, its content zeroed.
void ebml_blank(ebml_reader& reader, uint64_t position, uint32_t expected, uint64_t parent_end);
// Writes one element into `room` bytes and a Void (zeroed) over the rest; false (nothing written) when it does
// not fit or would leave exactly one byte.
bool ebml_write_in_region(ebml_reader& reader, uint64_t position, uint64_t room, uint32_t id,
                          const std::vector<uint8_t>& data);
// Computes a master's CRC-32 child (its first child, as Matroska places it) anew over the rest of its data and
// writes it where it differs; false when the master has none or it was right.
bool ebml_refresh_crc(ebml_reader& reader, uint64_t position, uint64_t parent_end);
// Rewrites an element's size in the width it has; false when the size does not fit it. check_only writes nothing.
bool ebml_rewrite_size(ebml_reader& reader, uint64_t position, uint32_t expected, uint64_t size, bool check_only = false);

bool matroska_place_tags(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content);

// Writes a new Chapters element (this content) over the file's one Chapters element and the Voids behind it, a
// zeroed Void over the rest; false, nothing written, when it does not fit there. check_only writes nothing. With
// take_tags, the file's only Tags element, when it lies right behind those Voids (as ffmpeg writes them), counts
// as room too: it is retired (a Void, and so are its Seek entries) and the caller places the new Tags after this,
// elsewhere. No undo and no order safe against a stop part way: for a copy that takes the file's place once
// complete, and files in memory.
bool matroska_place_chapters(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content,
                             bool check_only = false, bool take_tags = false);

// The file's one Chapters element written anew where matroska_place_tags would put a Tags element: over the old
// one and the Voids behind it where it fits there, else at the Segment's end with a Seek entry, the old Chapters
// and its Seek entries made Voids, their content zeroed (an old name leaves no trace). The same undo on failure;
// false, nothing written, when there is no place or no single Chapters. For a copy that takes the file's place
// once complete, and files in memory.
bool matroska_move_chapters(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content);

// matroska_replace_tags changes the Tags of a file on disk so that a stop at any instant (a kill, a power cut
// with any of the writes since the last flush lost and one of them torn at a 512-byte sector boundary, a full
// disk) leaves a file that opens with the old Tags or the new ones and that a later edit takes. The live Tags
// element is never written over:
//  1. the new Tags goes where nothing is read: into the Voids before or behind the old Tags (whichever holds
//     it; edits take turns between the two sides), or, when neither does, behind the Segment's end. There
//     every byte is read as a further top-level element until the Segment takes it in, so the file is first
//     sized in a flushed step of its own (zeros there read as the end of the file), then filled with whole
//     Voids of at most one sector each, one write and one flush apiece, and the new Tags is
//     then written over them, its first sector first; the grown space is twice the Tags or more, so the next
//     edits find room in place. Flushed.
//  2. one write switches: the first SeekHead rewritten with its Tags entry pointing at the new Tags (and its
//     CRC-32, where it has one, computed anew; with the Segment's size field before it when the Segment grows),
//     the Voids behind it shortened to match. The write lies in one sector, so it reaches the disk whole or not
//     at all. Flushed.
//  3. the old Tags becomes a Void (its header only). Flushed. Then the Void's content is zeroed, so that the
//     tags the user changed or removed leave no trace in the file. Flushed.
// A failure before the switch undoes the writes and gives the file its length back; after the switch the
// new Tags is what the file holds, and the edit counts as done. false, with nothing written, when the file's
// layout offers no such way: no SeekHead, Tags the Segment's scan also finds, several Tags, a switch that would
// cross a sector boundary, data after the Segment other than what a stopped edit of this writer leaves there
// (Tags, Voids of zeros, and zeros to the end of the file; these are cut off first), a Segment size field too
// narrow, a place at or behind index.tags_limit, an old Tags or a Void to shrink whose new header would cross a
// sector boundary. The caller then rewrites the file through a copy.
// Once the place is chosen, what an earlier edit stopped part way left is cleared first (matroska_clear_leftovers
// over `walked`, the Segment's chain as walked for this write), and what the edit leaves in the Voids (the
// stale bytes of the headers it shortened) is zeroed at its end.
bool matroska_replace_tags(matroska_index& index, ebml_reader& reader, const std::vector<uint8_t>& content,
                           const matroska_chain& walked);

// What an edit stopped part way leaves for readers that walk the Segment's children (the chain as walked for this
// write), made right before the next edit, so that the tags it changes or removes leave no trace:
//  - the Tags the SeekHead names, still inside the Void it was written into (stopped before that Void shrank):
//    the Void's size cut to end where the Tags starts, so that every reader meets it;
//  - a Tags that no SeekHead names (the one an edit stopped before retiring; readers that walk the Segment
//    still show it beside the named one), where one named Tags stands among the Segment's children: a Void, its
//    content zeroed;
//  - a Void that holds anything but zeros (a retired Tags whose content was not yet zeroed, stale bytes of a
//    header written anew), unless an element the index knows lies inside it: zeroed.
// None of these changes what this player reads. in_order (a file on disk): each write is one header in one
// sector or a Void's content, flushed before the next; a header that would cross a sector boundary is left out,
// and false says so (the caller then edits through a copy, where in_order is false).
// leftovers::stray_tags, for a file opened to be written that may yet be refused or left unchanged: the first
// two only; Voids' content is left to the next write.
enum class leftovers { all, stray_tags };
bool matroska_clear_leftovers(matroska_index& index, ebml_reader& reader, const matroska_chain& chain, bool in_order,
                              leftovers which = leftovers::all);

}  // namespace Matroska
