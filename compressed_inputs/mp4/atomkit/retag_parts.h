#pragma once
// The parts of the retag writer (retag_writer.h), by what each does to the file:
//   retag_boxes.cpp    reads the file's top-level boxes and says whether a write may change them;
//   movie_rebuild.cpp  makes the new movie box: every child copied where it stands, the user data's tag boxes
//                      edited (ilst_edit.cpp edits the item list), chunk offsets moved for a copy;
//   retag_steps.cpp    where the new box goes and the file's changes in flushed steps, undone on failure;
//   retag_writer.cpp   the write in place and the write through a copy, from these.

#include <cstdint>
#include <vector>

#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/byte_stream.h"

namespace atomkit {

class movie_file;
struct chapter_text;

namespace retag {

// How the offsets of a file move in a copy that puts the new movie box elsewhere: offsets at or after `from`
// move by `delta` bytes.
struct offset_shift {
    uint64_t from = 0;
    int64_t delta = 0;
    uint64_t apply(uint64_t offset) const { return offset >= from ? uint64_t(int64_t(offset) + delta) : offset; }
};

// The big-endian number `bytes` wide at p; put_be_at writes one.
uint64_t be_at(const uint8_t* p, unsigned bytes);
void put_be_at(uint8_t* p, unsigned bytes, uint64_t v);
// An offset of the file moved to where the copy holds it (the offset field `bytes` wide at p); one that would
// pass 4 GiB in a 4-byte field is refused.
void move_offset_at(uint8_t* p, unsigned bytes, const offset_shift& shift);
void put_be32(uint8_t* p, uint64_t v);

// Reading: the file's top-level boxes.
struct top_box {
    uint64_t offset = 0, size = 0;
    uint32_t type = 0;
    uint32_t header_size = 0;
};
bool is_free(const top_box& b);
// The top-level boxes from the start to `end`, by their headers only.
std::vector<top_box> top_level_boxes(file_backed_stream& file, uint64_t end);
// The top-level boxes of a file a write may change; refused (exception_write_refused) when bytes after them
// could be lost or a chunk lies past the end. `id3v1`: a trailing ID3v1 block, which goes with the write.
std::vector<top_box> writable_boxes(const movie_file& model, file_backed_stream& file, bool& id3v1);
// Where the first movie fragment ("moof") begins; none: all ones.
uint64_t first_fragment(const std::vector<top_box>& boxes);

// Serialising: the new movie box from the old one (read from `file`) and the staged user data; with `shift`,
// every chunk offset moved by it; with an active `text`, the chapter text track's samples at text_offset.
box_buffer build_movie(movie_file& model, file_backed_stream& file, const offset_shift* shift, const chapter_text& text,
                       uint64_t text_offset);
// The bytes after the movie box: the chapter text track's samples in a media data box of their own.
uint64_t text_box_size(const chapter_text& text);
void append_text_box(box_buffer& out, const chapter_text& text);
// The chapter list's names are now in the text track too.
void names_written(movie_file& model);

// The edit: the file's changes in steps.
// The changes of one edit in steps, each step's writes put on the device (flush) before the next step's
// begin. Until the new movie box is in force, each change keeps the bytes it replaced and the size before it,
// so that a failure can put the file back as it was: step by step, newest first, each step flushed before
// the one before it is undone, so that the undo passes through the same states as the edit did.
class edit_steps {
public:
    explicit edit_steps(file_backed_stream& file) : m_file(file), m_size(file.size()), m_first_size(m_size) {}

    uint64_t size() const { return m_size; }

    void write_at(uint64_t position, const void* data, size_t n) {
        entry e;
        e.step = m_step;
        e.position = position;
        e.old_size = m_size;
        const uint64_t kept_end = m_size < m_first_size ? m_size : m_first_size;
        if (m_keep && position < kept_end) {
            e.bytes.resize(size_t(kept_end - position < n ? kept_end - position : n));
            m_file.seek(position);
            m_file.read_exact(e.bytes.data(), e.bytes.size());
        }
        if (m_keep) m_entries.push_back(std::move(e));
        m_file.seek(position);
        m_file.write(data, n);
        if (position + n > m_size) m_size = position + n;
        m_changed = true;
    }

    void resize(uint64_t size) {
        entry e;
        e.step = m_step;
        e.position = size;
        e.old_size = m_size;
        const uint64_t kept_end = m_size < m_first_size ? m_size : m_first_size;
        if (m_keep && size < kept_end) {
            e.bytes.resize(size_t(kept_end - size));
            m_file.seek(size);
            m_file.read_exact(e.bytes.data(), e.bytes.size());
        }
        if (m_keep) m_entries.push_back(std::move(e));
        m_file.truncate(size);
        m_size = size;
        m_changed = true;
    }

    // Ends a step: what it wrote reaches the device before anything later.
    void step() {
        if (!m_changed) return;
        m_file.flush();
        m_changed = false;
        ++m_step;
    }

    // The new box is in force: nothing is undone from here on, and a cancel no longer stops the tidying.
    void switched() {
        m_keep = false;
        m_entries.clear();
        m_file.ignore_cancel();
    }

    // Puts back, newest first, every change kept. A change that cannot be put back is passed over; the
    // others still are (a write that failed part way may fail again, while the cut after it still works).
    void roll_back() noexcept {
        try {
            m_file.ignore_cancel();
        } catch (...) {
        }
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            try {
                if (it != m_entries.rbegin() && it->step != (it - 1)->step) m_file.flush();
            } catch (...) {
            }
            // The file has the size it had right after this change.
            try {
                if (!it->bytes.empty()) {
                    m_file.seek(it->position);
                    m_file.write(it->bytes.data(), it->bytes.size());
                }
            } catch (...) {
            }
            try {
                if (m_file.size() > it->old_size) m_file.truncate(it->old_size);
            } catch (...) {
            }
        }
        try {
            if (!m_entries.empty()) m_file.flush();
        } catch (...) {
        }
    }

private:
    struct entry {
        unsigned step = 0;
        uint64_t position = 0;
        uint64_t old_size = 0;
        std::vector<uint8_t> bytes;
    };
    file_backed_stream& m_file;
    uint64_t m_size;
    const uint64_t m_first_size;  // bytes beyond it are the edit's own: the undo cuts them off at its end
    unsigned m_step = 0;
    bool m_changed = false;
    bool m_keep = true;
    std::vector<entry> m_entries;
};

// Where the new box goes: a run of free boxes it fits (exactly, or with room for a free box after it), else
// after the last box.
struct placement {
    bool at_end = true;
    uint64_t offset = 0;
    uint64_t run_size = 0;    // the free run's bytes
    size_t run_boxes = 0;     // free boxes in the run
};
placement choose_place(const std::vector<top_box>& boxes, uint64_t box_size, uint64_t end, uint64_t limit);
void tidy(edit_steps& steps, file_backed_stream& file, uint64_t new_offset, uint64_t end);
void scrub(edit_steps& steps, const std::vector<top_box>& boxes, uint64_t offset, uint64_t size);

}  // namespace retag
}  // namespace atomkit
