#pragma once
// A tag write as an edit of the stored ID3v2 tag: only the frames that carry a field whose values change are
// rewritten, each in its own form; every other frame stays as it is stored (its id, encoding, order and
// repeats), whether or not the program's fields can say what it holds.
//
//     stored (2.4): TIT2 "Old", TYER "1999", TDRC "1999-05", APIC, PRIV, TALB "X", TALB "X"
//     wanted: title "New", date "2001", album "Y"
//     id3v2_edit_tag(t, wanted);
//     -> TIT2 "New", TYER "2001", TDRC "2001", APIC, PRIV, TALB "Y"   (same places; the second TALB gave
//        its value to the first)
//
// The rules, per changed field:
// - Frames of different ids that carry the field (TYER, TDAT and TDRC for the date; TPE1 and a TXXX "artist")
//   each get the new values in their own form: TYER the year, TDAT the day and month, TDRC the timestamp.
// - Repeated frames of one id (seven TALB frames of a 2.3 tag) take the new values in order, as many as a frame
//   holds (one for a 2.3 text frame, all for a multi-valued one); those left without a value go.
// - A frame whose form cannot hold the new value (TYER for "circa 1990") goes; values that no stored frame
//   took become new frames at the end, as a rebuild would make them (TXXX "date" for that text).
// - A frame keeps its text encoding where it can say the new text (ISO-8859-1 only for ASCII), its
//   description, and a comment's language.
// - A removed field removes its frames.
// Frames that cannot be read as text are never taken for a field and stay.
//
// A tag of another version than 3 or 4 is first made version 3 (id3parser::convertForVersion).

#include "metadata/tag_edit.h"
#include "metadata/tags/id3_tag.h"
#include "metadata/track_info.h"

// Edits the tag for `changes` toward `wanted`; with add_new, values no frame of the tag took become new frames
// (the first tag of a file), else they are left out (a tag behind it). True when a frame changed.
bool id3v2_edit_tag(id3parser::tag& t, const track_info_changes& changes, const track_info& wanted, bool add_new);

// The edit from what the tag itself reads as (id3v2_tag_to_info) to `wanted`; refuses the same field names as
// id3v2_info_to_tag (exception_tag_field_name, before the tag changes).
bool id3v2_edit_tag(id3parser::tag& t, const track_info& wanted);
