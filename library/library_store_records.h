#pragma once
// library_store::record_walk: the one walk over the records of "database.dat" (laid out in
// library/library_store.h), for the store's load, which gives each folder's monitor a window on its state in
// the file, and for the first view's preview at start-up, which looks at the states in memory.
//
//     library_store::record_walk walk(*file, abort);            // a stream, from its start
//     while (walk.next())                                          // false after the last record
//         states[std::string(walk.key())] = a window of walk.state_size() bytes at walk.state_offset();
//
//     library_store::record_walk walk(data, size);               // bytes in memory
//     while (walk.next()) ... walk.key(), walk.state_data(), walk.state_size() ...
//
// No length in the file is trusted: each key's and each state's length is checked against the bytes the
// file has left before the record is handed on. A foreign header, a file that ends inside the header, the
// count, a key, a length or a state, and a key holding a zero byte (the store writes folder strings, which
// hold none) fail with ketrel_io::exception_io_data; the records handed on before stay handed on. A key
// stored twice is handed on twice (readers take the later state). Bytes after the last record are not
// looked at.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"

namespace library_store {

class record_walk {
public:
    // The file at `data` (`size` bytes, which must outlive the walk).
    record_walk(const void* data, size_t size);
    // The file read from `file`, from its start, through `abort`. A stream that cannot tell its size gives
    // ketrel_io::exception_io_no_length. The walk moves the stream: between two calls of next the caller may
    // read anything of it.
    record_walk(file_stream& file, const abort_signal& abort);
    record_walk(const record_walk&) = delete;
    record_walk& operator=(const record_walk&) = delete;

    // The next record: true with it, false after the last one (and for every call after that). The header
    // is read by the first call.
    bool next();

    // The record's key, valid until the next call of next (in the bytes form: where it lies).
    std::string_view key() const { return m_key; }
    // The record's state: `state_size` bytes, `state_offset` bytes from the start of the file.
    uint64_t state_offset() const { return m_state_offset; }
    uint32_t state_size() const { return m_state_size; }
    // The bytes form: where the state lies. The stream form: null.
    const uint8_t* state_data() const { return m_data ? m_data + m_state_offset : nullptr; }

private:
    // n bytes at the walk's position: in the bytes form where they lie (`out` untouched), in the stream form
    // read into `out`; the position stepped past them.
    const uint8_t* take(void* out, size_t n);
    uint32_t take_u32();

    const uint8_t* m_data = nullptr;
    file_stream* m_stream = nullptr;
    const abort_signal& m_abort;
    uint64_t m_at = 0;   // where the next record starts
    uint64_t m_end = 0;  // the file's size
    bool m_started = false;
    uint32_t m_left = 0;  // records still to hand on
    std::string m_key_bytes;  // the stream form's key
    std::string_view m_key;
    uint64_t m_state_offset = 0;
    uint32_t m_state_size = 0;
};

}  // namespace library_store
