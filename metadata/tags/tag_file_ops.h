#pragma once
// The tag operations over a file's leading ID3v2 tag and its trailing APEv2 and ID3v1 tags together.
//
//     safe_rewrite rewrite(path);
//     trailing_tags_write(rewrite, *file, tag_flag_id3v2 | tag_flag_apev2, info, abort);
//     rewrite.commit(file, abort);     // the file now has exactly an ID3v2 and an APEv2 tag
//
//     track_info_store info;
//     read_id3v2_and_trailing_tags(*file, info, abort);   // ID3v2 fields; "tagtype" "id3v2.3|apev2"
//
// trailing_tags_write leaves exactly the kinds of tag its flags name and removes the others. Everything
// new is built in memory before the file changes. The file is changed in place only where each end that
// changes does so in one step a crash or a power cut leaves done or not done: the trailing tags by a cut or a
// change within one 512-byte sector (flushed), the leading tag (the front keeping its size) by its changed bytes
// written in one write within one sector (flushed); when both change, only with at most an ID3v1 tag at the end
// before and after (a reader takes the fields from the leading tag, but ReplayGain values also from an APEv2
// tag). A step that fails puts the old tags back. Otherwise the whole new file goes to the rewriter's stream and
// the file itself is not touched; without a stream only a file in memory is rebuilt, a file on disk is refused
// with ketrel_io::exception_io_denied. The abort signal is tested only before the first change.
//
// The album artist that ID3v2 reading shows for a compilation without TPE2 ("Various Artists") is not
// written to the trailing tags either, when the info still has exactly that value. An ID3v1 tag beside an
// ID3v2 or APEv2 tag keeps the old fields that tag did not show and the info does not set (its title, artist,
// album, date, comment, track and genre are what other readers fill in from it).

#include <cstdint>

#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/tags/tag_rewriter.h"
#include "metadata/track_info.h"

// Flag bits of trailing_tags_write.
constexpr uint32_t tag_flag_id3v1 = 0x1;
constexpr uint32_t tag_flag_id3v2 = 0x2;
constexpr uint32_t tag_flag_apev2 = 0x4;

void trailing_tags_write(tag_rewriter& rewriter, file_stream& file, uint32_t flags, const track_info& info,
                         const abort_signal& abort);

// The ID3v1 tag trailing_tags_write puts behind the others. Where the file has a readable one it is edited: its
// old fields, with those that differ between what reading showed and the info taken from the info (a title write
// changes the ID3v1 title alone). Otherwise it is built from the info. True when the file had an ID3v1 tag.
bool id3v1_build_keeping_unshown(file_stream& file, const track_info& info, uint8_t out[128], const abort_signal& abort);

// Cuts the trailing tags off the file.
void trailing_tags_remove(file_stream& file, const abort_signal& abort);

// Removes every leading ID3v2 tag through the rewriter (see leading_id3v2_strip). True only when the new
// content has no leading tag: false when there was none, and false when the tags fill the whole file
// (then nothing is changed).
bool leading_id3v2_remove(tag_rewriter& rewriter, file_stream& file, const abort_signal& abort);
bool leading_id3v2_remove(file_stream& file, const abort_signal& abort);

// The trailing_tag_io reading of the trailing tags.
void trailing_tags_read(file_stream& file, track_info& info, const abort_signal& abort);

// Both kinds: the ID3v2 tag's fields when it is there (the trailing tags add ReplayGain values it lacks
// and their "tagtype"), else the trailing tags'. exception_tag_not_found when there is neither; a
// malformed tag counts as absent.
void read_id3v2_and_trailing_tags(file_stream& file, track_info& info, const abort_signal& abort);
