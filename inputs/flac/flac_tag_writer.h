#pragma once
// flac_write_tags: gives a FLAC file the comments of a track_info, through libFLAC's metadata chain.
//
//     file_stream_ref file;                                   // opened for modification
//     file_system_open(file, path, open_mode_modify, abort);
//     flac_write_tags(file, path, info, false, abort);        // `file` names the (possibly new) file after
//
// The chain keeps every block but the comments and padding: STREAMINFO, SEEKTABLE, APPLICATION, PICTURE
// and unknown blocks stay as they are and in their order. A CUESHEET block goes when the info has no
// "cuesheet" field and `cuesheet_read_as_text` says the block was what gave the file its cue sheet text.
// The channel-mask comments of the old comment blocks reach the info as technical fields and the old
// vendor string is kept (an illegal one is ketrel_io::exception_io_data). The new comment block holds
// every value of every meta field (names spelled as Vorbis comments spell them), then the present
// ReplayGain values (album gain, album peak, track gain, track peak), then the channel mask.
//
// Only the comments change when no CUESHEET block goes and the file has at most one comment block; then,
// when a PADDING block right before the comments, right after them or (without comments) anywhere has
// room for the new block, the file is changed in place without ever leaving a state that reads as neither
// the old nor the new file: the new block (and a PADDING header for what is left) is written inside the
// padding's payload, which readers skip, and flushed; one 4-byte header write, within one 512-byte
// sector, then makes it live and the old comments part of a padding, and is flushed. The blocks keep
// their places; the new block takes the old one's place in the chain. Once that write has begun it runs
// to its end (an abort is only noticed before); when it fails the padding gets its old bytes back.
//
// Every other change is written whole into a temporary file beside the target (safe_rewrite), in writes
// of up to 1 MiB, which is flushed and then takes the target's place: until that moment the target keeps
// its old content, so a failure or an abort at any point before leaves it as it was and the temporary
// file is removed. Every PADDING and VORBIS_COMMENT block goes, the new comment block follows the last
// block, and the metadata keeps its old size when the new blocks fit in it (a PADDING block at the end
// takes up the difference), else a 512-byte PADDING block follows the comments. When no
// temporary file may be made in the target's folder, the write is refused with
// ketrel_io::exception_io_denied and nothing changes. A file that lives in memory is rewritten in place
// when its metadata fits, else rebuilt from a copy in memory.
//
// A failed libFLAC call gives ketrel_io::exception_aborted when the abort signal is set, the exception a
// file callback met when there was one, and ketrel_io::exception_io_data otherwise.

#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/track_info.h"

void flac_write_tags(file_stream_ref& file, const char* path, track_info& info, bool cuesheet_read_as_text,
                     const abort_signal& abort);
