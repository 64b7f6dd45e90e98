#pragma once
// Metadata chunks of plain RIFF WAVE files: an "id3 " chunk holding an ID3v2 tag, and a "LIST" chunk of type
// "INFO" with one subchunk per field ("INAM" title, "IART" artist, ...). Some writers spell the ID3v2 chunk
// "ID3 ": both spellings are the one tag, the first such chunk is read, and a write or a removal replaces
// every one of them (a write leaves one "id3 " chunk). In the new content chunks that are
// removed become "JUNK" with their bytes zeroed, which later writes reuse, and new chunks go into free "JUNK"
// space or to the end of the RIFF chunk; the sample data never moves. An empty "data" chunk at the end (its
// size of 0 also reads as "up to the end of the file") stays last: new chunks go before it.
//
//     wav_tags_read(*file, info, abort);               // the "id3 " tag, or else LIST "INFO"
//     safe_rewrite rewrite(path);
//     wav_tags_write(rewrite, *file, info, abort);     // edits each for the fields the info changes
//     wav_tags_strip(rewrite, *file, abort);           // turns them into "JUNK" (and cuts them off at the end);
//                                                      // APIC frames stay, in an id3 chunk of their own
//     rewrite.commit(file, abort);
//
// A write edits each tag the file holds for the fields whose values differ from what the player read (the
// "id3 " tag, else LIST "INFO"): the INFO subchunks of a changed field are replaced or removed and every other
// subchunk stays as stored, in its order; the ID3v2 tag is mapped from the info over the stored tag, which keeps
// the frames the info does not replace. Neither is made from the other: INFO keeps fields the ID3v2 tag lacks.
// A file without either gets both; a file with INFO alone gets an ID3v2 tag only for a change INFO cannot say
// (a field it has no subchunk for, several values, text beyond ASCII, ReplayGain).
//
// A file on disk is changed only as a whole: the new content is a copy of the file, edited, in the rewriter's
// stream, and the file keeps its old tags until the rewriter's owner commits (the old tags are stripped before
// the new ones are placed, so an edit in place could leave neither). Without a rewriter stream a file in memory
// is edited in place and a file on disk is refused with ketrel_io::exception_io_denied, unchanged.
//
// The RIFF size field is only trusted when the chunks it covers end exactly there. A size of 0 (a recording
// that never filled it in) or one that ends inside a chunk (a size that wrapped, or one written too small) is
// replaced by the end of the chunks found in the file, and a write stores that size, so no audio is lost; a
// RIFF that would no longer fit a 32-bit size is refused with ketrel_io::exception_io_data before anything
// changes. A size beyond the end of the file (a cut-off copy) is ketrel_io::exception_io_data. A chunk whose
// size runs past the RIFF content is read and rewritten as far as the file holds it; no buffer is ever sized
// from a size field alone.

#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/tags/tag_rewriter.h"
#include "metadata/track_info.h"

// The LIST "INFO" subchunk codes and the fields they carry, in writing order.
struct wav_info_field {
    char code[5];
    const char* field;
};
extern const wav_info_field wav_info_field_table[14];

void wav_tags_read(file_stream& file, track_info& info, const abort_signal& abort);
void wav_tags_strip(tag_rewriter& rewriter, file_stream& file, const abort_signal& abort);
void wav_tags_write(tag_rewriter& rewriter, file_stream& file, const track_info& info, const abort_signal& abort);
// Without a rewriter stream (files in memory).
void wav_tags_strip(file_stream& file, const abort_signal& abort);
void wav_tags_write(file_stream& file, const track_info& info, const abort_signal& abort);
