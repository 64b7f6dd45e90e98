#pragma once
// Marks and limits of a folder snapshot's stored form (the state a directory monitor keeps in
// database.dat), for the snapshot's loader and for readers that look at stored states without loading them.
//
// A state is a run of chunks, each a GUID (memory form) and a u32 length followed by that many bytes,
// ended by the end mark (a GUID alone). Chunks of other GUIDs are stepped over. The tree chunk holds the
// root's directory record:
//     files     u32 count, then each: u32 name length, the name (UTF-8, no '\' or '/'), u64 last-write
//               stamp, u32 track count, then each track: u32 subsong, u32 1 and its browse record
//               (metadata/browse_fields.h, stream form) or u32 0 when it was never read
//     folders   u32 count, then each: u32 name length, the name, and its own files and folders
// Names within one directory are written in byte order, each once.

#include <cstdint>

#include "foundation/kpl/guid.h"

namespace snapshot_stored_form {

// {A5CA0AD0-EA5D-4E04-AA2C-DD0A4502366E}
constexpr kpl::guid tree_chunk = {0xA5CA0AD0, 0xEA5D, 0x4E04, {0xAA, 0x2C, 0xDD, 0x0A, 0x45, 0x02, 0x36, 0x6E}};
// {9BEA8494-6045-4945-9ABC-0B38AEC3916A}
constexpr kpl::guid state_end = {0x9BEA8494, 0x6045, 0x4945, {0x9A, 0xBC, 0x0B, 0x38, 0xAE, 0xC3, 0x91, 0x6A}};

// A path holds at most 32767 UTF-16 units, and every level takes a backslash and at least one character:
// a stored tree nested deeper than this cannot exist on disk.
constexpr uint32_t deepest_level = 32767 / 2;
// The longest name a path can hold, in UTF-8 bytes (three per UTF-16 unit at most).
constexpr uint32_t longest_name = 32767 * 3;

}  // namespace snapshot_stored_form
