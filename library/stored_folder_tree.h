#pragma once
// stored_folder_tree: the one reader of a folder snapshot's stored tree (the bytes of a state's tree chunk,
// laid out in library/snapshot_stored_form.h), for the snapshot's loader and for readers that look at a
// stored state without loading it (the tag view's first items at start-up).
//
// The reader walks the tree in the order it is stored and hands each folder, file and track to a visitor;
// what becomes of them (nodes, track handles, gathered records) is the visitor's business:
//
//     class lister final : public stored_tree_visitor {
//         void enter_folder(std::string_view name) override { ... }   // below the folder being read
//         void leave_folder() override { ... }
//         void begin_file(std::string_view name, uint64_t stamp) override { ... }
//         bool track(uint32_t subsong, bool has_record, byte_source& in) override {
//             if (has_record) record.read(in, abort);   // the record's bytes, exactly, are the visitor's to read
//             return true;                              // false: stop here, the reading answers false
//         }
//         void end_file() override { ... }
//     };
//     stored_tree_bytes in(chunk, chunk_size);            // or any byte_source over the chunk's bytes
//     read_stored_tree(in, visitor, stored_tree_form::as_loaded, abort);
//
// A worked example: a root holding "a.flac" (subsong 0 with its record R) and a folder "d" holding "b.wav"
// (subsong 0, never read) is stored as (u32 little-endian, u64 the last-write stamp)
//     u32 1                                  the root's files
//     u32 6 "a.flac" u64 s1 u32 1            a name, its stamp, its tracks
//     u32 0 u32 1 R                          subsong 0, a record follows
//     u32 1                                  the root's folders
//     u32 1 "d"                              the folder's name, then its own files and folders
//     u32 1  u32 5 "b.wav" u64 s2 u32 1  u32 0 u32 0
//     u32 0
// and read as begin_file("a.flac", s1), track(0, true, in) (which reads R), end_file(), enter_folder("d"),
// begin_file("b.wav", s2), track(0, false, in), end_file(), leave_folder(); the reading answers true.
//
// No size in the tree is trusted: each count and length is taken as it comes and checked against the bytes
// there (a name's length against the longest a path can hold first): a tree cut anywhere, or a length or
// count running past its end, fails
// with ketrel_io::exception_io_data, as do a name that is empty, longer than any path can hold or holds a
// '\', '/' or zero byte, a record flag other than 0 or 1, and folders nested deeper than any path can be.
// The visitor has seen everything before the failing byte; its own exceptions pass on as they are. Bytes
// after the tree are not looked at.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/fs/byte_stream.h"
#include "foundation/tasks/abort_signal.h"

// Which trees the reader takes besides the checks above (and which states the walk over a state's chunks
// takes, library/stored_state_chunks.h).
enum class stored_tree_form {
    // Any: a name stored twice in one folder, a subsong twice in one file, or a tree chunk twice in one state,
    // is handed on as stored (the snapshot's loader merges them, the later winning).
    as_loaded,
    // Only the form the program writes: the names of each folder's files, and those of its folders, in byte
    // order, each once; each subsong of a file once; one tree chunk in a state. Anything else is
    // ketrel_io::exception_io_data.
    as_written,
};

// What the reader hands on, in stored order. A folder's name is valid for the length of the call, a file's
// until its end_file.
class stored_tree_visitor {
public:
    // A folder below the one being read: its files and folders follow, then leave_folder. The root is the
    // folder being read when the reading starts; it is neither entered nor left.
    virtual void enter_folder(std::string_view name) = 0;
    virtual void leave_folder() = 0;
    // A file of the folder being read: track for each of its tracks, then end_file.
    virtual void begin_file(std::string_view name, uint64_t stamp) = 0;
    // One track of the file: with `has_record`, the visitor reads the browse record (metadata/browse_fields.h,
    // stream form) from `in`, exactly its bytes. False stops the reading before anything further is read.
    virtual bool track(uint32_t subsong, bool has_record, byte_source& in) = 0;
    virtual void end_file() = 0;

protected:
    ~stored_tree_visitor() = default;
};

// Reads the tree at `in` through `visitor`. True once the whole tree was read, false when the visitor's track
// stopped it; abort is checked at each file.
bool read_stored_tree(byte_source& in, stored_tree_visitor& visitor, stored_tree_form form,
                      const abort_signal& abort);

// A stored tree held in memory, read as a stream; a visitor that takes records where they lie asks where the
// reading stands and steps over what it took (skip). abort is checked at each read.
class stored_tree_bytes final : public byte_source {
public:
    stored_tree_bytes(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    size_t read(void* buffer, size_t n, const abort_signal& abort) override;
    uint64_t skip(uint64_t n, const abort_signal& abort) override;

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t position() const { return m_position; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};
