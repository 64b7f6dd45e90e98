#pragma once
// The tag view's first level drawn from database.dat as it lies, before the library is loaded: start-up
// can paint the view from the stored records and rebuild it once the library is there.
//
//     media_library::startup();                // the effective folder list
//     list_text_list items;
//     if (stored_view_items(2, items)) ...     // "[songs from all albums]", "Beatles - Abbey Road [1969]", ...
//
// The file is looked at through a read-only mapping (read into memory in pieces where it cannot be mapped),
// let go of again before the call returns: nothing keeps database.dat open, so a save can replace it at once.
// Every length and count in it is checked against the bytes there before it is used.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/tasks/abort_signal.h"
#include "library/list_text.h"

// The items the tag view would list at `level` (0 genres, 1 artists, 2 albums) with nothing chosen above
// it, drawn from the stored records of the watched folders (library_manager::effective_list(), each stored
// state found by its key byte for byte; states of other keys are not looked at) in database.dat, without
// loading the library. The items are those library_view_model makes from the same tracks once the library
// has loaded them, in the same order.
//
// False (out left empty) when there is nothing to show this way: no profile folder or no database.dat;
// a file that cannot be read whole (damaged, foreign, truncated, unreadable); a watched folder without a
// stored state, or one whose state the library could not load whole (damaged, or not in the form the
// program writes: a tree chunk twice, names out of order or repeated in one folder); a stored track without
// a record (a file never read); another level. Main thread, after the effective folder list is built;
// never throws.
bool stored_view_items(int level, list_text_list& out);

// What stored_view_items reads: database.dat's location (library_store::location()) and the watched folders
// (library_manager::effective_list()), taken on the main thread so that the reading itself can run on any.
struct stored_view_place {
    std::string location;
    std::vector<std::string> folders;
    bool operator==(const stored_view_place& other) const {
        return location == other.location && folders == other.folders;
    }
};
stored_view_place stored_view_place_now();

// Which database.dat a read saw: the volume and file identity, the size and the last write. A save
// replaces the file, so a file saved since has another stamp.
struct stored_file_stamp {
    uint32_t parts[7] = {};
    bool operator==(const stored_file_stamp& other) const {
        for (int i = 0; i < 7; ++i)
            if (parts[i] != other.parts[i]) return false;
        return true;
    }
};
// The stamp of the file at `location` ("file://..."); false when it cannot be opened.
bool stored_file_stamp_of(const std::string& location, stored_file_stamp& out);

// stored_view_items over `place`: any thread (a title script compiled and run here, nothing shared written).
// `abort` set ends the read (false); `read_stamp`, when given, receives the stamp of the file read.
bool stored_view_items(int level, const stored_view_place& place, list_text_list& out,
                       const abort_signal& abort = abort_never, stored_file_stamp* read_stamp = nullptr);
