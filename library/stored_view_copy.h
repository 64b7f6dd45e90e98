#pragma once
// A copy of the first view's stored items, kept in the profile folder beside database.dat as
// "first view.dat": start-up paints the view from it without reading the whole library file, which at a
// million tracks takes seconds. The copy names the database.dat it was made from (the file's identity, size
// and last write: a save replaces the file, and every replacement gives a new identity), the watched folders
// and the level; it is taken only while all three still hold, else the items are read from database.dat
// again and the copy written anew.
//
//     stored_file_stamp stamp;
//     if (stored_view_items(2, place, items, abort, &stamp)) stored_view_copy::write(place, 2, stamp, items);
//     ...                                                    // a later start:
//     if (stored_view_copy::read(place, 2, items)) ...       // the same items, database.dat not read
//     if (stored_view_copy::read_first(place, 2, items, whole)) ... // their first screen alone, read first
//
// Any thread; nothing here throws. A copy that is damaged, foreign or cut short is not taken.

#include "library/list_text.h"
#include "library/stored_view_preview.h"

namespace stored_view_copy {

// How many of the items the copy keeps apart at its start, read alone for the first screen (read_first): more
// than a window shows at once.
constexpr uint32_t first_items = 512;

// The items kept for `level` over `place`, when the copy was made from database.dat as it is now and for
// the same watched folders; false (out empty) otherwise.
bool read(const stored_view_place& place, int level, list_text_list& out);

// The first of the items read() gives, as many as the copy keeps apart (all when fewer; `whole` then true),
// read without the rest of the copy, under the same checks of its header and of its length as a whole: quick
// at any size of the copy.
bool read_first(const stored_view_place& place, int level, list_text_list& out, bool& whole);

// Keeps `items`, read at `level` from the database.dat `stamp` names, through a temporary file that then
// replaces the copy, the first `first_count` of them apart. False when it could not be written (the next start
// reads database.dat again).
bool write(const stored_view_place& place, int level, const stored_file_stamp& stamp, const list_text_list& items,
           uint32_t first_count = first_items);

// The copy's location beside database.dat's ("file://...\\first view.dat"); empty without one.
std::string location_of(const stored_view_place& place);

}  // namespace stored_view_copy
