#pragma once
// stored_state_chunks: the one walk over the chunks of a folder snapshot's stored state (laid out in
// library/snapshot_stored_form.h: chunks, each a GUID, a u32 size and that many bytes, up to the end mark),
// for the snapshot's loader, which reads a state from its window in database.dat, and for readers that look
// at a state held in memory without loading it (the tag view's first items at start-up). The tree inside
// a tree chunk is read_stored_tree's (library/stored_folder_tree.h).
//
//     stored_state_chunks chunks(state, stored_tree_form::as_loaded, abort);   // a stream, from its position
//     while (chunks.next())                                                      // false at the end mark
//         if (chunks.is_tree()) read_stored_tree(..., over chunks.size() bytes at chunks.offset(), ...);
//
//     stored_state_chunks chunks(data, size, stored_tree_form::as_written);    // bytes in memory
//     while (chunks.next())
//         if (chunks.is_tree()) ... chunks.data(), chunks.size() ...
//
// No size in the state is trusted: each chunk's size is checked against the bytes the state has left before
// the chunk is handed on. A state cut anywhere (inside a chunk's GUID or size, inside its bytes, or before
// the end mark: an empty state too) or a chunk whose size runs past the state's end fails with
// ketrel_io::exception_io_data; the chunks handed on before stay handed on. Chunks of other GUIDs are handed
// on like the tree chunk (callers step over them); bytes after the end mark are not looked at. Taken
// as_written, a second tree chunk fails with ketrel_io::exception_io_data before it is handed on (the program
// writes one); taken as_loaded, each is handed on (the loader reads them into one tree).

#include <cstddef>
#include <cstdint>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/guid.h"
#include "foundation/tasks/abort_signal.h"
#include "library/stored_folder_tree.h"

class stored_state_chunks {
public:
    // The state at `data` (`size` bytes, which must outlive the walk).
    stored_state_chunks(const void* data, size_t size, stored_tree_form form);
    // The state read from `state`, from its position to its end, through `abort`. A stream that cannot tell
    // its size gives ketrel_io::exception_io_no_length. The walk alone moves the stream between chunks: after
    // next the stream stands at the chunk's bytes, and the caller may read any of them.
    stored_state_chunks(file_stream& state, stored_tree_form form, const abort_signal& abort);
    stored_state_chunks(const stored_state_chunks&) = delete;
    stored_state_chunks& operator=(const stored_state_chunks&) = delete;

    // Steps over the chunk handed on last (what of it was read or not) to the next one: true with that
    // chunk, false at the end mark (and for every call after it).
    bool next();

    const kpl::guid& id() const { return m_id; }
    bool is_tree() const;
    // The chunk's bytes: `size` of them, starting `offset` bytes from the start of the data (the bytes form)
    // or of the stream (the stream form: its position after next).
    uint64_t offset() const { return m_offset; }
    uint32_t size() const { return m_size; }
    // The bytes form: where the chunk's bytes lie. The stream form: null.
    const uint8_t* data() const { return m_data ? m_data + m_offset : nullptr; }

private:
    // n bytes at the walk's position into `out`, the position stepped past them.
    void take(void* out, size_t n);

    const uint8_t* m_data = nullptr;
    file_stream* m_stream = nullptr;
    const abort_signal& m_abort;
    const bool m_written;
    uint64_t m_at = 0;   // where the next chunk starts
    uint64_t m_end = 0;  // the state's end
    bool m_ended = false;
    bool m_tree_seen = false;
    bool m_handed = false;  // a chunk was handed on
    kpl::guid m_id = kpl::guid_null;
    uint64_t m_offset = 0;
    uint32_t m_size = 0;
};
