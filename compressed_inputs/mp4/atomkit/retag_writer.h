#pragma once
// The retag writer: puts new tags into an MP4 file in place. Only the movie box is rebuilt (every child
// copied as it was, the tag-carrying user data written anew); media data never moves and chunk offsets never
// change.
//
//     model.chapters[0].fields = new_fields;            // staged by the input
//     atomkit::write_movie(model, file, 1);             // 1: "ilst" only; 3: "ilst" and the "tags" box
//
// The live movie box is never written over. The new one goes into a run of free boxes where it fits, else
// after the last box, and is switched in by 4-byte type writes ("moov" for the new box, then "free" for the
// old one), each step flushed (file_backed_stream::flush) before the next: whenever the write stops - a
// kill, a power cut that loses or tears unflushed writes, a full disk, a cancel - the file opens with the
// old tags or the new ones (the reader takes the first of two movie boxes). Until the switch a failure puts
// every byte back and the old size, so the file is as it was; after it the write has succeeded, and the
// tidying (other movie boxes made free, free runs joined, free boxes at the end cut off, and then the old box's
// content zeroed, so that no tag the user changed or removed stays in the file's bytes) is done as far as it
// goes. The dead box is the next edit's free run, so repeated edits do not make the file grow without end.
// The composition offsets ("ctts") of every track are kept, so a tag edit never changes the decode range.
// A chapter renamed in the chapter list is renamed in the chapter text track too (chapter_text.h): the track's
// samples, written anew, follow the new movie box in a media data box of their own, placed and switched in
// with it, and the track's sample tables point there.
//
// A file with bytes after data_end that the scan could not read as boxes (a box of size 0, a damaged header)
// is refused before anything is written: exception_write_refused, "cannot write tags: the file holds data
// after byte 1234 ...". So is a file with a chunk that starts past its end (a download cut before its media
// data), where the new box would take the chunk's place. Two things there are no such data, and the write drops them: a 128-byte ID3v1 block
// ("TAG") right at data_end, and the unfinished box of a write that was stopped (a type with a zero byte,
// after the media data and every chunk of the audio). A file that ends inside its last box is refused too.
//
// Every reader needs the movie box before the first movie fragment ("moof"). In a fragmented file the new box
// therefore goes only into a free run before the first fragment; where none holds it, write_movie throws
// exception_no_room_before_fragments before writing anything, and the caller may make a copy instead:
//
//     atomkit::copy_with_movie(model, file, copy, 1);   // copy: an empty file beside it, to take its place
//
// writes the whole file anew into `copy`: the boxes before the old movie box, the new box where the old one
// was (before the first fragment, when the old one was after it), free space after it for the next edits,
// and the rest with every absolute offset that moved changed with it (the chunk offsets, the fragments' base
// data offsets, the random access table's fragment offsets). A file it cannot do that for (a segment index
// before the movie box, offsets that would pass 4 GiB in a 32-bit table, a damaged fragment) is refused with
// exception_write_refused. The model then describes the copy.

#include <cstdint>

#include "compressed_inputs/mp4/atomkit/byte_stream.h"

namespace atomkit {

class movie_file;

void write_movie(movie_file& model, file_backed_stream& file, uint32_t mode);
void copy_with_movie(movie_file& model, file_backed_stream& source, file_backed_stream& copy, uint32_t mode);

}  // namespace atomkit
