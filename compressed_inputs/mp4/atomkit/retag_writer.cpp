// The retag writer: the rebuilt movie box and where it goes.

#include "compressed_inputs/mp4/atomkit/retag_writer.h"

#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/atom_stream.h"
#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "foundation/kpl/exceptions.h"

namespace atomkit {

namespace {

void copy_payload(byte_stream& s, uint64_t size, box_buffer& out) {
    if (size >= 0x80000000u) kpl::throw_bad_alloc();
    s.check_available(size);
    uint8_t block[4096];
    while (size) {
        const size_t n = size < sizeof block ? size_t(size) : sizeof block;
        s.read_exact(block, n);
        out.append(block, n);
        size -= n;
    }
}

void copy_box(byte_stream& s, uint32_t type, uint64_t size, box_buffer& out) {
    box_buffer payload;
    copy_payload(s, size, payload);
    write_box(out, type, payload.data(), payload.size());
}

void append_box(box_buffer& out, uint32_t type, const box_buffer& payload) {
    write_box(out, type, payload.data(), payload.size());
}

// Walks a container's payload, handing each child to f(stream, type, size).
template <class F>
void each_child(byte_stream& s, uint64_t size, F f) {
    uint64_t consumed = 0;
    while (consumed < size) {
        const box_header h = read_child_header(s, size - consumed);
        s.check_available(h.payload_size);
        atom_stream child(s, h.payload_size);
        f(child, h.type, h.payload_size);
        child.finish();
        consumed += h.header_size + h.payload_size;
    }
}

void rebuild_stsd(byte_stream& s, uint64_t size, box_buffer& out) {
    box_buffer payload;
    if (size < 8) throw exception("invalid stsd atom");
    copy_payload(s, 8, payload);
    each_child(s, size - 8, [&](byte_stream& c, uint32_t type, uint64_t n) { copy_box(c, type, n, payload); });
    append_box(out, fourcc("stsd"), payload);
}

void rebuild_stbl(byte_stream& s, uint64_t size, box_buffer& out) {
    box_buffer payload;
    bool ctts_seen = false;
    each_child(s, size, [&](byte_stream& c, uint32_t type, uint64_t n) {
        if (type == fourcc("stsd")) {
            rebuild_stsd(c, n, payload);
        } else if (type == fourcc("ctts")) {
            if (ctts_seen) return;  // a second one is dropped
            ctts_seen = true;
            copy_box(c, type, n, payload);
        } else {
            copy_box(c, type, n, payload);
        }
    });
    append_box(out, fourcc("stbl"), payload);
}

// Containers nested deeper than any real file are copied as they are instead of rebuilt.
void rebuild_container(byte_stream& s, uint32_t type, uint64_t size, box_buffer& out, unsigned depth) {
    box_buffer payload;
    each_child(s, size, [&](byte_stream& c, uint32_t t, uint64_t n) {
        if ((t == fourcc("mdia") || t == fourcc("minf")) && depth < max_box_depth) rebuild_container(c, t, n, payload, depth + 1);
        else if (t == fourcc("stbl")) rebuild_stbl(c, n, payload);
        else copy_box(c, t, n, payload);
    });
    append_box(out, type, payload);
}

// A trailing ID3v1 block: 128 bytes from "TAG" where the file's boxes end.
bool id3v1_block_at(file_backed_stream& file, uint64_t position, uint64_t file_size) {
    if (file_size - position != 128) return false;
    uint8_t head[3];
    file.seek(position);
    return file.read(head, 3) == 3 && head[0] == 'T' && head[1] == 'A' && head[2] == 'G';
}

// The writes of one edit and the bytes each covered within the old file, so that a failure can put the file
// back as it was.
class undo_log {
public:
    undo_log(file_backed_stream& file, uint64_t old_size) : m_file(file), m_old_size(old_size) {}

    void write_at(uint64_t position, const void* data, size_t n) {
        entry e;
        e.position = position;
        if (position < m_old_size) {
            const uint64_t kept = m_old_size - position < n ? m_old_size - position : n;
            e.bytes.resize(size_t(kept));
            m_file.seek(position);
            m_file.read_exact(e.bytes.data(), e.bytes.size());
        }
        m_entries.push_back(std::move(e));
        m_file.seek(position);
        m_file.write(data, n);
    }

    // Writes the old bytes back, newest first, then gives the file its old size. Each write back seeks first,
    // whatever position the failed write left. A user's cancel no longer applies: the undo runs to its end once
    // a write has begun. A write back that fails too ends the undo there.
    void roll_back() noexcept {
        try {
            m_file.ignore_cancel();
            for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
                if (it->bytes.empty()) continue;
                m_file.seek(it->position);
                m_file.write(it->bytes.data(), it->bytes.size());
            }
            m_file.truncate(m_old_size);
        } catch (...) {
        }
    }

private:
    struct entry {
        uint64_t position = 0;
        std::vector<uint8_t> bytes;
    };
    file_backed_stream& m_file;
    uint64_t m_old_size;
    std::vector<entry> m_entries;
};

}  // namespace

void write_movie(movie_file& model, file_backed_stream& file, uint32_t mode) {
    // Bytes after the last box the scan read are boxes it could not read (a size 0, a damaged header) and
    // would be overwritten or cut away: such a file is not written. A trailing ID3v1 block is the exception;
    // it goes with the write.
    const uint64_t old_size = file.size();
    if (old_size == unknown_size) throw exception_write_refused("the file's size is not known");
    if (old_size > model.data_end && !id3v1_block_at(file, model.data_end, old_size)) {
        throw exception_write_refused("the file holds data after byte " + std::to_string(model.data_end) +
                                      " that cannot be read as boxes; writing could lose it");
    }
    model.prepare_user_data(mode);

    file.seek(model.moov_offset + 8);
    if (model.moov_size < 8) throw exception("invalid box/atom header");
    atom_stream old_movie(file, model.moov_size - 8);
    box_buffer movie, udta;
    each_child(old_movie, model.moov_size - 8, [&](byte_stream& c, uint32_t type, uint64_t n) {
        if (type == fourcc("udta")) {
            each_child(c, n, [&](byte_stream& u, uint32_t t, uint64_t m) {
                if (t == fourcc("meta") || t == fourcc("chpl") || t == fourcc("tags") || t == fourcc("indx")) return;
                copy_box(u, t, m, udta);
            });
        } else if (type == fourcc("trak")) {
            rebuild_container(c, type, n, movie, 0);
        } else {
            copy_box(c, type, n, movie);
        }
    });

    if (model.ud.has_ilst) {
        box_buffer meta;
        write_meta_box(model.ud, meta);
        append_box(udta, fourcc("meta"), meta);
    }
    if (chpl_wanted(model.chapters)) {
        box_buffer chpl;
        write_chpl(model.chapters, chpl);
        append_box(udta, fourcc("chpl"), chpl);
    }
    if (!model.ud.index_map.empty()) {
        box_buffer indx;
        write_index_map(model.ud.index_map, indx);
        append_box(udta, fourcc("indx"), indx);
    }
    if (model.ud.has_tags) {
        box_buffer tags;
        write_tags_box(model.ud, tags);
        append_box(udta, fourcc("tags"), tags);
    }
    append_box(movie, fourcc("udta"), udta);
    box_buffer whole;
    append_box(whole, fourcc("moov"), movie);

    // The new box goes in place when the old one ends the file's boxes, else after everything else; only once
    // it is complete is the old one given up (its type becomes "free"), so the file always holds one whole
    // movie box. A box that grows in place writes its part beyond the old one first, so a full disk is met
    // before the old box is touched. Any failure puts back every byte written and the old size.
    undo_log undo(file, old_size);
    const bool in_place = model.moov_offset + model.moov_size >= model.data_end;
    const uint64_t new_offset = in_place ? model.moov_offset : model.data_end;
    try {
        if (in_place) {
            size_t head = whole.size();
            if (whole.size() > model.moov_size) {
                head = size_t(model.moov_size);
                undo.write_at(model.moov_offset + head, whole.data() + head, whole.size() - head);
            }
            undo.write_at(model.moov_offset, whole.data(), head);
        } else {
            undo.write_at(model.data_end, whole.data(), whole.size());
            undo.write_at(model.moov_offset + 4, "free", 4);
        }
        file.truncate(new_offset + whole.size());
    } catch (...) {
        undo.roll_back();
        throw;
    }
    file.seek(new_offset + whole.size());
    model.moov_offset = new_offset;
    model.moov_size = whole.size();
    model.data_end = new_offset + whole.size();
}

}  // namespace atomkit
