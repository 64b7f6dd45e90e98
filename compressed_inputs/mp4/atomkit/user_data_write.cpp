// Writing "udta" content: chapters, the index map and the "tags" box ("ilst": ilst_items.cpp).

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/user_data.h"
#include "foundation/kpl/exceptions.h"

namespace atomkit {

namespace {

// Serialises chapters, the index map and tags content as big-endian payloads in the layouts that
// the readers of user_data_read.cpp expect. Each writer appends to the caller's buffer;
// write_tags_box first completes every inner box in a buffer of its own, because write_box takes a
// finished payload with its size. Counts and lengths precede their data, so any cap or cut is
// applied before the number is written.
void put8(box_buffer& out, uint32_t v) {
    uint8_t b = uint8_t(v);
    out.append(&b, 1);
}
void udta_put16(box_buffer& out, uint32_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    out.append(b, 2);
}
void put64(box_buffer& out, uint64_t v) {
    write_u32_be(out, uint32_t(v >> 32));
    write_u32_be(out, uint32_t(v));
}

}  // namespace

bool chpl_wanted(const std::vector<chapter_entry>& chapters, const user_data& ud) {
    return !chapters.empty() && !ud.chpl_chapters.empty();
}

// Version 1 announces 64-bit starts, and the zero word fills the four bytes read_chpl skips. One
// chapter named "Intro" takes 1 + 4 + 4 + 8 + 1 + 5 = 23 bytes.
void write_chpl(const std::vector<chpl_chapter>& chapters, box_buffer& out) {
    put8(out, 1);
    write_u32_be(out, 0);
    write_u32_be(out, uint32_t(chapters.size()));
    for (const chpl_chapter& c : chapters) {
        put64(out, c.start);
        // The length field is one byte, so the title is cut first and the cut size is what gets
        // written.
        const std::string title = cut_utf8(c.title, 255);
        put8(out, uint32_t(title.size()));
        out.append(title.data(), title.size());
    }
}

void write_index_map(const std::vector<index_entry>& map, box_buffer& out) {
    write_u32_be(out, uint32_t(map.size()));
    for (const index_entry& e : map) {
        put64(out, e.pregap);
        write_u32_be(out, uint32_t(e.points.size()));
        for (uint64_t p : e.points) put64(out, p);
    }
}

void write_tags_fields(const field_set& fields, box_buffer& out) {
    const size_t count = fields.size() < 65535 ? fields.size() : 65535;
    write_u32_be(out, uint32_t(count));
    size_t written = 0;
    for (const auto& f : fields) {
        // Stops after exactly the announced number: with 70000 fields, count is 65535 and the
        // 65536th field ends the loop.
        if (written++ == count) break;
        // read_tags_fields takes 0x80 as a kept meta field and 0 as a kept plain one.
        put8(out, f.second.is_meta ? 0x80 : 0);
        put8(out, 0);
        const std::string name = cut_utf8(f.first, 255);
        put8(out, uint32_t(name.size()));
        out.append(name.data(), name.size());
        const size_t values = f.second.values.size() < 65535 ? f.second.values.size() : 65535;
        udta_put16(out, uint32_t(values));
        for (size_t i = 0; i < values; ++i) {
            // The same limit at which the reader throws, so a longer value is shortened here
            // instead of making the box unreadable.
            const std::string v = cut_utf8(f.second.values[i], 0xFFFFF);
            write_u32_be(out, uint32_t(v.size()));
            out.append(v.data(), v.size());
        }
    }
}

void write_tags_box(const user_data& ud, box_buffer& out) {
    if (!ud.tags_fields.empty()) {
        box_buffer meta;
        write_tags_fields(ud.tags_fields, meta);
        write_box(out, fourcc("meta"), meta.data(), meta.size());
    }
    if (!ud.tags_pictures.empty()) {
        box_buffer cvrx;
        // read_cvrx returns without pictures unless this first word is zero.
        write_u32_be(cvrx, 0);
        write_u32_be(cvrx, uint32_t(ud.tags_pictures.size()));
        for (const picture_ptr& p : ud.tags_pictures) {
            // A name is not cut like the texts above: one too long for its 16-bit length fails the
            // write.
            if (p->name.size() > 65535) throw kpl::exception_overflow();
            udta_put16(cvrx, uint32_t(p->name.size()));
            cvrx.append(p->name.data(), p->name.size());
            udta_put16(cvrx, p->index);
            write_u32_be(cvrx, uint32_t(p->data.size()));
            if (!p->data.empty()) cvrx.append(p->data.data(), p->data.size());
        }
        write_box(out, fourcc("cvrx"), cvrx.data(), cvrx.size());
    }
    for (const tag_segment& seg : ud.tag_segments) {
        box_buffer tseg, tshd, meta;
        write_u32_be(tshd, seg.chapter);
        write_box(tseg, fourcc("tshd"), tshd.data(), tshd.size());
        // Written even without fields: the payload is then a zero count of four bytes, the one
        // empty form read_tags_fields accepts.
        write_tags_fields(seg.fields, meta);
        write_box(tseg, fourcc("meta"), meta.data(), meta.size());
        write_box(out, fourcc("tseg"), tseg.data(), tseg.size());
    }
}

}  // namespace atomkit
