#pragma once
// The first view's stored items read on a worker while the window is made: start-up asks for them as soon as
// the watched folders are known, the tag view takes them when it is made. The worker takes the copy kept
// beside database.dat (stored_view_copy.h) where it fits the file; else it reads database.dat's records and
// keeps a copy of what they give for the next start.
//
//     media_library::startup();                       // the effective folder list
//     stored_view_prefetch::start_for_first_view();   // the albums level shown last: read on a worker
//     ...                                             // the window's dialog and controls made meanwhile
//     list_text_list items;
//     stored_view_prefetch::take(2, items, 250);      // answer::items: as stored_view_items(2) gives them;
//                                                     // answer::first: their first screen, ask again;
//                                                     // answer::later: still reading, ask again
//
// Main thread only; nothing here throws.

#include <windows.h>

#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"
#include "library/list_text.h"

namespace stored_view_prefetch {

// Starts reading the items stored_view_items(level) gives on a worker, over the place as it is now
// (stored_view_place_now). Nothing when a worker was started already and not taken or dropped since, or when
// no thread can be made.
void start(int level);
// start with the level the first view shows, where the user interface says it opens a tag view at a level
// that draws on every track (library_view_model::stored_level); nothing otherwise.
void start_for_first_view();

enum class answer {
    none,     // no worker read this level for this place: the caller reads them itself if it wants them
    items,    // `out` holds the level's items
    first,    // `out` holds the first of them, a window's screenful (stored_view_copy::read_first), the whole
              // list still being read: a later take answers (once per worker)
    nothing,  // the worker found nothing to show this way (stored_view_items answered false)
    later,    // the worker is still reading after `wait_ms`: it stays, and a later take answers
};
// The worker's answer for `level`, waited for up to `wait_ms` (INFINITE: until it ends, or until the first
// screen's items are there, which are answered once); the worker goes with any answer but later and first. A worker that read another level, or read database.dat or folders that are no longer
// the place's, answers none.
answer take(int level, list_text_list& out, DWORD wait_ms);

// Stops a worker nobody took (its read ends where it is, no copy kept) and forgets it (the library's unload):
// waited for a quarter of a second at most, a worker still inside a long step (a million records gathered or
// let go of) left to end on its own, so that the exit does not wait for items nobody will show.
void drop();

}  // namespace stored_view_prefetch

// Where the main window opens at this start, asked when the library starts up so that the first view's stored
// items can be read early. The user interface implements it; none registered means no early read.
class first_view_source : public service_object {
public:
    static constexpr kpl::guid class_guid = {0x5C0E2A71, 0x9B3D, 0x4F6E, {0x8A, 0x14, 0x27, 0xD9, 0x63, 0xB0, 0x5E, 0x81}};

    // The tag view's path the window opens at, or false when it opens another view or no window at all.
    virtual bool tag_view_path(node_path& out) = 0;
};
