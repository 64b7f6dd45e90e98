#pragma once
// flac_write_tags: gives a FLAC file the comments of a track_info, through libFLAC's metadata chain.
//
//     file_stream_ref file;                                   // opened for modification
//     file_system_open(file, path, open_mode_modify, abort);
//     flac_write_tags(file, path, info, abort);               // `file` names the (possibly new) file after
//
// The chain keeps every block but the comments and padding: STREAMINFO, SEEKTABLE, CUESHEET, APPLICATION,
// PICTURE and unknown blocks stay as they are and in their order. A CUESHEET block is the file's track
// layout, not a tag: it stays whatever the info's "cuesheet" field says.
// The old vendor string is kept (an illegal one is ketrel_io::exception_io_data) and the channel-mask comments
// of the old comment blocks reach the info as technical fields. The new comment block is the old blocks'
// entries edited for the fields the info changes (vorbis_comment_edit with its FLAC rules): the entries of a
// changed field get its new values in their place and under their spelling, new fields and ReplayGain values
// follow, and every other entry is kept as stored, in its order.
//
// Only the comments change when the file has at most one comment block; then,
// when a PADDING block right before the comments, right after them or (without comments) anywhere has
// room for the new block, the file is changed in place without ever leaving a state that reads as neither
// the old nor the new file: the new block (and a PADDING header for what is left) is written inside the
// padding's payload, which readers skip, and flushed; one 4-byte header write, within one 512-byte
// sector, then makes it live and the old comments part of a padding, and is flushed; last the old
// comments' bytes are overwritten with zeros and flushed, so no removed field stays readable inside the
// padding (a failure of that step leaves the change made and reported done). The blocks keep
// their places; the new block takes the old one's place in the chain. Once that write has begun it runs
// to its end (an abort is only noticed before); when it fails the padding gets its old bytes back.
//
// Every other change is written whole into a temporary file beside the target (safe_rewrite), in writes
// of up to 1 MiB, which is flushed and then takes the target's place: until that moment the target keeps
// its old content, so a failure or an abort at any point before leaves it as it was and the temporary
// file is removed. Every PADDING block and every VORBIS_COMMENT block but the first goes, the new comment
// block takes the first one's place (it follows the last block when there was none), and the metadata keeps its old size when the new blocks fit in it (a PADDING block at the end
// takes up the difference), else a 512-byte PADDING block follows the comments. When no
// temporary file may be made in the target's folder, the write is refused with
// ketrel_io::exception_io_denied and nothing changes. A file that lives in memory is rewritten in place
// when its metadata fits, else rebuilt from a copy in memory.
//
// A failed libFLAC call gives ketrel_io::exception_aborted when the abort signal is set, the exception a
// file callback met when there was one, and ketrel_io::exception_io_data otherwise.

//
// Where the reader found the stream other than its metadata says (flac_stream_place), the new file is the
// old one with only the metadata replaced, written whole as above, and every other byte kept:
// - "fLaC" behind other bytes (`marker`): the bytes before the marker and the audio after the metadata stay
//   as they are, around the new metadata;
// - a metadata read that ended at a damaged block (`damaged_metadata`): libFLAC left that block out and
//   looked for frames from `frames_from`. When that block is the last the headers state and a comment block,
//   it goes (nothing of it is kept: the reader never used it) and the audio is copied from the first byte
//   from `frames_from` on that a frame can start with, so the file decodes to the same samples after the
//   write. Any other damage, or a place the reader could not tell, refuses the write with
//   ketrel_io::exception_io_data and the file unchanged.

#include <cstdint>

#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/track_info.h"

struct flac_stream_place {
    // Where "fLaC" lies when bytes other than ID3v2 tags come before it; 0 when it does not.
    uint64_t marker = 0;
    // Whether the reader's metadata read ended at a damaged block, the blocks it read before that one, and
    // where in the file it then looked for the first frame (0: unknown).
    bool damaged_metadata = false;
    uint32_t blocks_read = 0;
    uint64_t frames_from = 0;
};

void flac_write_tags(file_stream_ref& file, const char* path, track_info& info, const abort_signal& abort,
                     const flac_stream_place& place = flac_stream_place());
