// The chapter text track: its samples found, rewritten with the chapter list's new names, and its tables.

#include "compressed_inputs/mp4/atomkit/chapter_text.h"

#include <cstring>
#include <set>
#include <string>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_buffer.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/field_set.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "foundation/kpl/exceptions.h"

namespace atomkit {

namespace {

// The most a text sample may hold; a chapter's name is far shorter.
constexpr uint32_t max_text_sample = 1u << 20;

// A view of bytes owned elsewhere. A null p means the box was not found; a box that is present but
// empty has a p and n 0.
struct span {
    const uint8_t* p = nullptr;
    size_t n = 0;
};

[[noreturn]] void refuse() {
    throw exception_write_refused("the chapter text track does not match the chapter list");
}

uint32_t chapter_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The child boxes of a payload, each handed to f(type, payload); a damaged one refuses the write.
template <class F>
void each_box(span s, F f) {
    // Every size is compared with what is left of the payload before it is used, so f only sees
    // spans that lie inside s.
    size_t at = 0;
    while (at < s.n) {
        if (s.n - at < 8) refuse();
        uint64_t size = chapter_be32(s.p + at);
        size_t header = 8;
        if (size == 1) {
            if (s.n - at < 16) refuse();
            size = uint64_t(chapter_be32(s.p + at + 8)) << 32 | chapter_be32(s.p + at + 12);
            header = 16;
        } else if (size == 0) {
            // Here size 0 means the box runs to the end of its parent, while read_box_header
            // refuses it.
            size = s.n - at;
        }
        if (size < header || size > s.n - at) refuse();
        uint32_t type;
        // Copied as it lies in the file, which on a little-endian machine is the form fourcc()
        // gives.
        std::memcpy(&type, s.p + at + 4, 4);
        f(type, span{s.p + at + header, size_t(size) - header});
        at += size_t(size);
    }
}

// The first box of the type wins, but the walk goes on to the end, so damage after it still
// refuses the write.
span child(span s, uint32_t type) {
    span found;
    each_box(s, [&](uint32_t t, span c) {
        if (t == type && !found.p) found = c;
    });
    return found;
}

// The index counts trak boxes only, not other children of the movie box. stbl points into the
// movie bytes, so it is valid only while that buffer lives.
struct trak_info {
    size_t index = 0;
    uint32_t id = 0, handler = 0;
    span stbl;
};

// A full box's table: its entry count after version and flags, checked against what the box holds.
uint32_t entry_count(span s, size_t head, size_t entry) {
    if (s.n < head + 4) refuse();
    const uint32_t n = chapter_be32(s.p + head);
    // Dividing what is left, rather than multiplying n, cannot overflow; callers may then index n
    // entries without further checks.
    if (n > (s.n - head - 4) / entry) refuse();
    return n;
}

}  // namespace

// Both forms of the size table and of the offset table are named, though write_chapter_tables
// writes only stsz and one of stco and co64.
bool is_chapter_table(uint32_t type) {
    return type == fourcc("stsc") || type == fourcc("stsz") || type == fourcc("stz2") || type == fourcc("stco") ||
           type == fourcc("co64");
}

// Reads the movie box into memory, finds the one text track that a chap reference names, works out
// where each of its samples lies, and gathers all samples, renamed or not, into out.media. It
// returns early when no chapter was renamed or no such track exists. A track that does not fit the
// chapter list throws instead, and nothing here writes to the file.
chapter_text plan_chapter_text(const movie_file& model, file_backed_stream& file) {
    chapter_text out;
    bool renamed = false;
    for (const chpl_chapter& c : model.ud.chpl_chapters) renamed = renamed || c.renamed;
    if (!renamed || model.moov_size < 8) return out;
    if (model.moov_size - 8 >= 0x80000000u) kpl::throw_bad_alloc();
    std::vector<uint8_t> movie(size_t(model.moov_size - 8));
    file.seek(model.moov_offset + 8);
    file.read_exact(movie.data(), movie.size());

    std::vector<trak_info> traks;
    std::set<uint32_t> chapter_ids;
    size_t index = 0;
    each_box(span{movie.data(), movie.size()}, [&](uint32_t type, span trak) {
        if (type != fourcc("trak")) return;
        trak_info t;
        t.index = index++;
        const span tkhd = child(trak, fourcc("tkhd"));
        if (tkhd.p) {
            // Version 1 stores two 64-bit times before the track ID, version 0 two 32-bit ones: 4
            // + 8 + 8 = 20 against 4 + 4 + 4 = 12.
            const size_t at = tkhd.n > 0 && tkhd.p[0] == 1 ? 20 : 12;
            if (tkhd.n >= at + 4) t.id = chapter_be32(tkhd.p + at);
        }
        const span tref = child(trak, fourcc("tref"));
        if (tref.p) {
            each_box(tref, [&](uint32_t r, span ids) {
                if (r != fourcc("chap")) return;
                for (size_t i = 0; i + 4 <= ids.n; i += 4) chapter_ids.insert(chapter_be32(ids.p + i));
            });
        }
        const span mdia = child(trak, fourcc("mdia"));
        if (mdia.p) {
            const span hdlr = child(mdia, fourcc("hdlr"));
            if (hdlr.n >= 12) std::memcpy(&t.handler, hdlr.p + 8, 4);
            const span minf = child(mdia, fourcc("minf"));
            if (minf.p) t.stbl = child(minf, fourcc("stbl"));
        }
        traks.push_back(t);
    });
    // Matched in a second pass, because the track holding the chap reference may come before or
    // after the one it names. Two matching tracks are refused, since either could be the
    // chapters'.
    const trak_info* text = nullptr;
    for (const trak_info& t : traks) {
        if (!chapter_ids.count(t.id) || t.handler != fourcc("text")) continue;
        if (text || !t.stbl.p) refuse();
        text = &t;
    }
    if (!text) return out;  // the list alone names the chapters

    const span stsz = child(text->stbl, fourcc("stsz")), stsc = child(text->stbl, fourcc("stsc"));
    const span stco = child(text->stbl, fourcc("stco")), co64 = child(text->stbl, fourcc("co64"));
    // Exactly one of the two offset tables must be present, and the sizes must be in stsz.
    if (!stsz.p || !stsc.p || !!stco.p == !!co64.p || child(text->stbl, fourcc("stz2")).p) refuse();
    if (stsz.n < 12) refuse();
    const uint32_t uniform = chapter_be32(stsz.p + 4);
    const uint32_t count = chapter_be32(stsz.p + 8);
    // Samples and chapters are paired by position alone, so the counts must be equal.
    if (count != model.ud.chpl_chapters.size()) refuse();
    // The size lookups further down rely on this. A uniform size has no entries behind it to
    // check.
    if (uniform == 0 && count > (stsz.n - 12) / 4) refuse();
    const span offsets = stco.p ? stco : co64;
    const size_t width = stco.p ? 4 : 8;
    const uint32_t chunks = entry_count(offsets, 4, width);
    const uint32_t runs = entry_count(stsc, 4, 12);

    // Each sample's place: the runs of chunks of the sample-to-chunk table, in order.
    std::vector<uint64_t> positions;
    positions.reserve(count);
    for (uint32_t r = 0; r < runs && positions.size() < count; ++r) {
        const uint8_t* e = stsc.p + 8 + size_t(r) * 12;
        const uint32_t first = chapter_be32(e), per_chunk = chapter_be32(e + 4), description = chapter_be32(e + 8);
        // A run lasts until the next run's first chunk, and the last one through the final chunk.
        // With 5 chunks and runs starting at 1 and 4, the first covers chunks 1 to 3 and the
        // second 4 and 5.
        const uint32_t next = r + 1 < runs ? chapter_be32(e + 12) : chunks + 1;
        if (first < 1 || next < first || next > chunks + 1) refuse();
        if (r == 0) out.description_index = description;
        else if (description != out.description_index) refuse();
        for (uint32_t c = first; c < next && positions.size() < count; ++c) {
            const uint8_t* o = offsets.p + 8 + size_t(c - 1) * width;
            uint64_t at = width == 4 ? chapter_be32(o) : uint64_t(chapter_be32(o)) << 32 | chapter_be32(o + 4);
            for (uint32_t k = 0; k < per_chunk && positions.size() < count; ++k) {
                positions.push_back(at);
                // The sample was just pushed, so its size entry is positions.size() - 1. In a
                // chunk at 1000 whose samples are 10 and 12 bytes, they start at 1000 and 1010.
                at += uniform ? uniform : chapter_be32(stsz.p + 12 + positions.size() * 4 - 4);
            }
        }
    }
    // The tables place fewer samples than the size table lists.
    if (positions.size() != count) refuse();

    const uint64_t file_size = file.size();
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t size = uniform ? uniform : chapter_be32(stsz.p + 12 + size_t(k) * 4);
        // The position is tested first, so file_size - positions[k] cannot wrap. Two bytes is the
        // least a sample can be, as it opens with its text length.
        if (size < 2 || size > max_text_sample || positions[k] > file_size || size > file_size - positions[k]) refuse();
        std::vector<uint8_t> sample(size);
        file.seek(positions[k]);
        file.read_exact(sample.data(), sample.size());
        const size_t text_length = size_t(sample[0]) << 8 | sample[1];
        if (text_length > size - 2) refuse();
        const chpl_chapter& c = model.ud.chpl_chapters[k];
        if (c.renamed) {
            const std::string name = cut_utf8(c.title, 255);
            std::vector<uint8_t> renamed_sample{uint8_t(name.size() >> 8), uint8_t(name.size())};
            renamed_sample.insert(renamed_sample.end(), name.begin(), name.end());
            // What follows the text in the sample is kept. A sample of 00 03 "One" and 12 more
            // bytes, renamed "Intro", becomes 00 05 "Intro" and the same 12 bytes: 17 bytes grow
            // to 19.
            renamed_sample.insert(renamed_sample.end(), sample.begin() + 2 + ptrdiff_t(text_length), sample.end());
            sample.swap(renamed_sample);
        }
        out.sizes.push_back(uint32_t(sample.size()));
        // Unchanged samples are copied too, because the new tables describe all of them as one
        // block. sizes and media grow together, in chapter order.
        out.media.insert(out.media.end(), sample.begin(), sample.end());
    }
    out.trak_index = text->index;
    // Past 3 GiB the samples may land where a 32-bit offset does not reach.
    out.wide = co64.p || file_size > 0xC0000000u;
    // Set last, once every sample has been read and checked.
    out.active = true;
    return out;
}

// Describes text.media as a single chunk that starts at `offset` in the file. For sizes 19, 10 and
// 12 at offset 5000, stsc has one run of 3 samples from chunk 1, stsz lists the three sizes, and
// the offset table holds 5000 alone, so the samples start at 5000, 5019 and 5029.
void write_chapter_tables(const chapter_text& text, uint64_t offset, box_buffer& out) {
    box_buffer stsc, stsz, chunk;
    write_u32_be(stsc, 0);
    write_u32_be(stsc, 1);
    write_u32_be(stsc, 1);
    write_u32_be(stsc, uint32_t(text.sizes.size()));
    write_u32_be(stsc, text.description_index);
    write_u32_be(stsz, 0);
    // A uniform size of 0 says that each sample's size is listed.
    write_u32_be(stsz, 0);
    write_u32_be(stsz, uint32_t(text.sizes.size()));
    for (uint32_t s : text.sizes) write_u32_be(stsz, s);
    write_u32_be(chunk, 0);
    write_u32_be(chunk, 1);
    if (text.wide) {
        write_u32_be(chunk, uint32_t(offset >> 32));
    } else if (offset > UINT32_MAX) {
        // Thrown before the first write_box, so `out` is still as the caller passed it.
        throw exception_write_refused("the chapter names would move past 4 GiB");
    }
    write_u32_be(chunk, uint32_t(offset));
    write_box(out, fourcc("stsc"), stsc.data(), stsc.size());
    write_box(out, fourcc("stsz"), stsz.data(), stsz.size());
    write_box(out, text.wide ? fourcc("co64") : fourcc("stco"), chunk.data(), chunk.size());
}

}  // namespace atomkit
