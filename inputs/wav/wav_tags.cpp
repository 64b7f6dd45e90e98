#include "inputs/wav/wav_tags.h"

#include <cstring>
#include <vector>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/wav/wav_chunks.h"
#include "metadata/tags/id3_streams.h"
#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3v2_mapping.h"
#include "metadata/tags/id3v2_tag_io.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tag_edit.h"

const wav_info_field wav_info_field_table[14] = {
    {"IPRD", "album"},   {"INAM", "title"},     {"IART", "artist"},   {"IWRI", "writer"},  {"IGNR", "genre"},
    {"ITRK", "tracknumber"}, {"ICMT", "comment"}, {"ICNT", "country"}, {"ICOP", "copyright"},
    {"IMED", "medium"},  {"IENG", "engineer"},  {"ISRC", "source"},   {"ILNG", "language"}, {"ICRD", "date"},
};

namespace {

using bytes = std::vector<uint8_t>;

// The extent of the RIFF chunk the tag code works within.
struct riff_extent {
    uint64_t end = 0;          // where the RIFF chunk's content ends
    uint32_t size_field = 0;   // the size the file states
    uint64_t file_size = 0;
    // A last chunk whose size runs past the end of the file, or a "data" chunk of size 0 that runs to it: its
    // header's position and the bytes it really has; its size is written when the file is changed, so that
    // chunks appended behind it are not read as its content.
    uint64_t open_chunk = 0;
    uint32_t open_chunk_size = 0;
};

struct chunk_header {
    char code[4];
    uint32_t size;
};

bool read_header(file_stream& file, uint64_t position, chunk_header& out, const abort_signal& abort) {
    uint8_t h[8];
    file.seek(position, abort);
    if (file.read(h, 8, abort) != 8) return false;
    std::memcpy(out.code, h, 4);
    out.size = wav_le32(h + 4);
    return true;
}

// Checks "RIFF" .. "WAVE" and finds the end of the RIFF content. The size field is used when the chunks end
// exactly there (or one pad byte later) and the "data" chunk lies inside; otherwise the end is that of the
// chunks found in the whole file. A size beyond the end of the file (a file cut short) is refused for a change;
// a read (cut_allowed) takes the chunks the file holds, as the chunk walk does for the audio.
riff_extent check_head(file_stream& file, const abort_signal& abort, bool cut_allowed = false) {
    riff_extent r;
    r.file_size = file.get_size(abort);
    if (r.file_size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    uint8_t head[12];
    file.seek(0, abort);
    if (file.read(head, 12, abort) != 12) throw ketrel_io::exception_io_data();
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        throw ketrel_io::exception_io_data();
    }
    r.size_field = wav_le32(head + 4);
    const uint64_t declared = uint64_t(r.size_field) + 8;
    const bool cut = r.size_field != 0 && declared > r.file_size;
    if (cut && !cut_allowed) throw ketrel_io::exception_io_data();
    if (r.size_field != 0 && !cut && wav_riff_size_holds(file, declared, abort)) {
        r.end = declared;
        return r;
    }
    uint64_t pos = 12;
    chunk_header h;
    while (pos + 8 <= r.file_size && read_header(file, pos, h, abort)) {
        uint64_t rest = r.file_size - pos - 8;
        bool open_data = h.size == 0 && std::memcmp(h.code, "data", 4) == 0;
        if (open_data || h.size > rest) {
            if (rest >= 0x100000000ull) throw ketrel_io::exception_io_data();
            r.open_chunk = pos;
            r.open_chunk_size = static_cast<uint32_t>(rest);
            pos = r.file_size;
            break;
        }
        pos += 8 + uint64_t(h.size) + (h.size & 1);
    }
    r.end = pos > r.file_size ? r.file_size : pos;
    return r;
}

// Refuses a RIFF whose content no longer fits the 32-bit size field.
void check_size_fits(const riff_extent& r) {
    if (r.end - 8 >= 0x100000000ull || r.end < 20) throw ketrel_io::exception_io_data();
}

void write_size(file_stream& file, riff_extent& r, const abort_signal& abort) {
    if (r.open_chunk && r.open_chunk + 8 <= r.end) {
        uint8_t b[4];
        uint64_t room = r.end - r.open_chunk - 8;
        wav_put_le32(b, room < r.open_chunk_size ? static_cast<uint32_t>(room) : r.open_chunk_size);
        file.seek(r.open_chunk + 4, abort);
        file.write(b, 4, abort);
        r.open_chunk = 0;
    }
    uint64_t size = r.end - 8;
    if (size >= 0x100000000ull || size < 12) throw ketrel_io::exception_io_data();
    if (size == r.size_field) return;
    uint8_t b[4];
    wav_put_le32(b, static_cast<uint32_t>(size));
    file.seek(4, abort);
    file.write(b, 4, abort);
    r.size_field = static_cast<uint32_t>(size);
}

void write_chunk_header(file_stream& file, uint64_t position, const char* code, uint64_t size,
                        const abort_signal& abort) {
    uint8_t h[8];
    std::memcpy(h, code, 4);
    wav_put_le32(h + 4, static_cast<uint32_t>(size));
    file.seek(position, abort);
    file.write(h, 8, abort);
}

// The ID3v2 chunk: "id3 ", or "ID3 " as some writers spell it; both are one tag to read, rewrite or remove.
bool is_id3_chunk(const chunk_header& h) {
    return std::memcmp(h.code, "id3 ", 4) == 0 || std::memcmp(h.code, "ID3 ", 4) == 0;
}

bool is_info_list(file_stream& file, uint64_t position, const chunk_header& h, const abort_signal& abort) {
    if (std::memcmp(h.code, "LIST", 4) != 0 || h.size < 4) return false;
    char type[4];
    file.seek(position + 8, abort);
    if (file.read(type, 4, abort) != 4) return false;
    return std::memcmp(type, "INFO", 4) == 0;
}

// The payloads of the first ID3v2 chunk and of the first LIST "INFO" chunk (after the type).
struct tag_payloads {
    bool have_id3 = false, have_info = false;
    bool info_cut = false;  // the LIST chunk runs past the end of the RIFF content
    bytes id3, info;
};

// Reads a chunk's payload, clipped to the RIFF content: a size field never sizes more than the file holds.
void read_payload(file_stream& file, const riff_extent& r, uint64_t position, uint64_t size, bytes& out,
                  const abort_signal& abort) {
    const uint64_t held = position < r.end ? r.end - position : 0;
    if (size > held) size = held;
    out.resize(static_cast<size_t>(size));
    try {
        file.seek(position, abort);
        if (size) file.read_exact(out.data(), out.size(), abort);
    } catch (const ketrel_io::exception_io_seek_out_of_range&) {
        throw ketrel_io::exception_io_data();
    }
}

tag_payloads find_payloads(file_stream& file, const riff_extent& r, const abort_signal& abort) {
    tag_payloads out;
    uint64_t pos = 12;
    chunk_header h;
    while (pos + 8 <= r.end && read_header(file, pos, h, abort)) {
        if (!out.have_id3 && is_id3_chunk(h)) {
            read_payload(file, r, pos + 8, h.size, out.id3, abort);
            out.have_id3 = true;
        } else if (!out.have_info && is_info_list(file, pos, h, abort)) {
            read_payload(file, r, pos + 12, h.size - 4, out.info, abort);
            out.have_info = true;
            out.info_cut = out.info.size() < h.size - 4;
        }
        pos += 8 + uint64_t(h.size) + (h.size & 1);
    }
    return out;
}

const wav_info_field* info_field_of(const uint8_t* code) {
    for (const wav_info_field& f : wav_info_field_table) {
        if (std::memcmp(f.code, code, 4) == 0) return &f;
    }
    return nullptr;
}

void parse_info(const bytes& payload, bool cut, track_info& info) {
    size_t pos = 0;
    while (pos + 8 <= payload.size()) {
        const uint8_t* h = payload.data() + pos;
        uint32_t size = wav_le32(h + 4);
        const wav_info_field* field = info_field_of(h);
        size_t left = payload.size() - pos - 8;
        // A field cut off by the end of a LIST chunk that is itself cut short at the end of the file ends the
        // reading: the fields before it are kept, and the audio ahead of it is not refused for it. In a whole
        // list, a field that claims more than the list holds is damage.
        if (size > left) {
            if (cut || !field) break;
            throw ketrel_io::exception_io_data();
        }
        if (field) {
            size_t n = 0;
            while (n < size && h[8 + n] != 0) ++n;
            std::string text(reinterpret_cast<const char*>(h + 8), n);
            kpl::utf8_string_tight value = kpl::ansi_to_utf8(text.c_str());
            info.meta_set(field->field, track_info::npos, value.c_str(), value.length());
        }
        pos += 8 + size_t(size) + (size & 1);
    }
}

// Subchunks of an old INFO payload that carry no field of the table, with their pad bytes.
void append_unknown_subchunks(const bytes& payload, bytes& out) {
    size_t pos = 0;
    while (pos + 8 <= payload.size()) {
        const uint8_t* h = payload.data() + pos;
        uint32_t size = wav_le32(h + 4);
        if (size > payload.size() - pos - 8) break;
        if (!info_field_of(h)) {
            out.insert(out.end(), h, h + 8 + size);
            if (size & 1) out.push_back(0);
        }
        pos += 8 + size_t(size) + (size & 1);
    }
}

void append_info_subchunk(const wav_info_field& f, const char* value, size_t length, bytes& out) {
    kpl::array<char> text;
    kpl::utf8_to_codepage(text, value, length, 20127);
    size_t n = std::strlen(text.data());
    uint32_t size = static_cast<uint32_t>(n + 1);
    uint8_t h[8];
    std::memcpy(h, f.code, 4);
    wav_put_le32(h + 4, size);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), text.data(), text.data() + n);
    out.push_back(0);
    if (size & 1) out.push_back(0);
}

// The field's value as a subchunk of the info; false when the info has none.
bool append_info_field(const wav_info_field& f, const track_info& info, bytes& out) {
    kpl::utf8_string_pow2 joined;
    if (!info.meta_get_joined(joined, f.field)) return false;
    append_info_subchunk(f, joined.c_str(), joined.length(), out);
    return true;
}

// A new INFO payload: every field of the table the info has, after the old payload's subchunks that carry none.
void build_info_payload(const track_info& info, const tag_payloads& old, bytes& out) {
    out.clear();
    append_unknown_subchunks(old.info, out);
    for (const wav_info_field& f : wav_info_field_table) append_info_field(f, info, out);
}

// The old INFO payload edited for the changed fields: the first subchunk of a changed field takes its new value
// in its place (or goes, when the field is removed), later ones of that field go, and every other subchunk is
// copied as stored; changed fields the list lacks follow in table order. Bytes past a damaged subchunk stay.
void edit_info_payload(const track_info& info, const track_info_changes& changes, const tag_payloads& old,
                       bytes& out) {
    out.clear();
    bool done[sizeof wav_info_field_table / sizeof wav_info_field_table[0]] = {};
    const bytes& payload = old.info;
    size_t pos = 0;
    while (pos + 8 <= payload.size()) {
        const uint8_t* h = payload.data() + pos;
        const uint32_t size = wav_le32(h + 4);
        if (size > payload.size() - pos - 8) break;
        const size_t whole = 8 + size_t(size) + (size & 1);
        const wav_info_field* field = info_field_of(h);
        if (!field || !changes.meta_changed(field->field)) {
            out.insert(out.end(), h, h + (whole > payload.size() - pos ? payload.size() - pos : whole));
            if (whole > payload.size() - pos) out.push_back(0);
        } else if (!done[field - wav_info_field_table]) {
            done[field - wav_info_field_table] = true;
            append_info_field(*field, info, out);
        }
        pos += whole;
    }
    if (pos < payload.size()) out.insert(out.end(), payload.begin() + static_cast<long>(pos), payload.end());
    for (const wav_info_field& f : wav_info_field_table) {
        if (!done[&f - wav_info_field_table] && changes.meta_changed(f.field)) append_info_field(f, info, out);
    }
}

// Whether a list INFO says every change as the player asks it: fields of the table, one plain ASCII value each,
// and no ReplayGain value.
bool info_holds_changes(const track_info_changes& changes) {
    if (changes.replaygain_changed()) return false;
    for (uint32_t i = 0; i < changes.count(); ++i) {
        bool listed = false;
        for (const wav_info_field& f : wav_info_field_table)
            listed = listed || kpl::stricmp_ascii(f.field, changes.name(i)) == 0;
        if (!listed || changes.values(i).size() > 1) return false;
        for (const std::string& value : changes.values(i))
            for (char c : value)
                if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) return false;
    }
    return true;
}

// The new "id3 " payload: a tag without padding built from the info over the old payload's tag, followed by
// whatever came after that tag. The mapping keeps an ID3v2.3 or 2.4 tag's version and every frame the info does
// not replace (private, counter, object frames), as in an MP3's leading tag, and makes 2.3 of anything else.
// False when the tag has no frame.
bool build_id3_payload(const track_info& info, const tag_payloads& old, bytes& out, const abort_signal& abort) {
    file_stream_ref mem = memory_file::create();
    if (!old.id3.empty()) mem->write(old.id3.data(), old.id3.size(), abort);
    mem->seek(0, abort);
    id3parser::tag t;
    leading_id3v2_read(*mem, t, id3parser::frameFilter::everything(), abort);
    uint64_t old_size = t.oldSize;
    id3v2_info_to_tag(info, t);
    if (t.frameCount() == 0) return false;
    id3parser::vectorWriter writer;
    id3parser::writeTag(writer, t, 0, 0);
    out = writer.bytes();
    if (old_size < old.id3.size()) out.insert(out.end(), old.id3.begin() + static_cast<long>(old_size), old.id3.end());
    return true;
}

// An ID3v2 tag with only the pictures of the old one; false when it has none (or cannot be read).
bool build_picture_payload(const tag_payloads& old, bytes& out, const abort_signal& abort) {
    if (old.id3.empty()) return false;
    file_stream_ref mem = memory_file::create();
    mem->write(old.id3.data(), old.id3.size(), abort);
    mem->seek(0, abort);
    try {
        return id3v2_picture_tag(*mem, out, abort);
    } catch (const ketrel_io::exception_io_data&) {
        return false;
    }
}

// Cuts the file at `position`, which becomes the end of the RIFF content.
void cut_at(file_stream& file, riff_extent& r, uint64_t position, const abort_signal& abort) {
    if (position > r.file_size || position - 8 < 12 || position - 8 >= 0x100000000ull) {
        throw ketrel_io::exception_io_data();
    }
    file.resize(position, abort);
    r.file_size = position;
    r.end = position;
    write_size(file, r, abort);
}

// Zeros the bytes from `from` to `to`: the text of a tag chunk that became JUNK is gone from the file, not
// only from what readers show.
void scrub(file_stream& file, uint64_t from, uint64_t to, const abort_signal& abort) {
    static const uint8_t zeros[4096] = {};
    file.seek(from, abort);
    while (from < to) {
        const size_t n = to - from < sizeof zeros ? static_cast<size_t>(to - from) : sizeof zeros;
        file.write(zeros, n, abort);
        from += n;
    }
}

void strip(file_stream& file, riff_extent& r, const abort_signal& abort) {
    uint64_t run_start = 12, pos = 12;
    bool in_run = false;
    chunk_header h;
    while (pos + 8 <= r.end && read_header(file, pos, h, abort)) {
        uint64_t chunk_end = pos + 8 + uint64_t(h.size) + (h.size & 1);
        if (chunk_end > r.end) chunk_end = r.end;
        bool removable = std::memcmp(h.code, "JUNK", 4) == 0 || is_id3_chunk(h) ||
                         is_info_list(file, pos, h, abort);
        if (removable) {
            if (run_start % 2 || chunk_end % 2 || chunk_end < run_start + 8) throw ketrel_io::exception_io_data();
            // A chunk cut by the end of the file that goes is no longer one whose size wants mending: left
            // marked, its old size would later be written over whatever comes to lie there.
            if (pos == r.open_chunk) r.open_chunk = 0;
            if (std::memcmp(h.code, "JUNK", 4) != 0) scrub(file, pos == run_start ? pos + 8 : pos, chunk_end, abort);
            write_chunk_header(file, run_start, "JUNK", chunk_end - run_start - 8, abort);
            in_run = true;
        } else {
            run_start = chunk_end;
            in_run = false;
        }
        pos = chunk_end;
    }
    if (in_run) {
        cut_at(file, r, run_start, abort);
    } else {
        write_size(file, r, abort);
    }
}

void place(file_stream& file, riff_extent& r, const char* code, const bytes& payload, const abort_signal& abort) {
    const uint64_t n = payload.size();
    const uint64_t t = 8 + n + (n & 1);
    uint64_t pos = 12, free_start = 12;
    bool in_junk = false;
    chunk_header h;
    auto write_at = [&](uint64_t at) {
        write_chunk_header(file, at, code, n, abort);
        if (n) file.write(payload.data(), static_cast<size_t>(n), abort);
        if (n & 1) file.write("", 1, abort);
    };
    uint64_t last_solid = 0;        // the last chunk that is not JUNK
    chunk_header last_solid_header = {};
    while (pos + 8 <= r.end && read_header(file, pos, h, abort)) {
        uint64_t chunk_end = pos + 8 + uint64_t(h.size) + (h.size & 1);
        if (chunk_end > r.end) chunk_end = r.end;
        if (std::memcmp(h.code, "JUNK", 4) != 0) {
            last_solid = pos;
            last_solid_header = h;
        }
        if (std::memcmp(h.code, "JUNK", 4) == 0) {
            if (!in_junk) free_start = pos;
            in_junk = true;
            uint64_t length = chunk_end - free_start;
            if (length == t) {
                write_at(free_start);
                write_size(file, r, abort);
                return;
            }
            if (length >= t + 8) {
                write_at(free_start);
                write_chunk_header(file, free_start + t, "JUNK", length - t - 8, abort);
                write_size(file, r, abort);
                return;
            }
        } else {
            in_junk = false;
        }
        pos = chunk_end;
    }
    if (in_junk) cut_at(file, r, free_start, abort);
    // An empty "data" chunk at the end states the size 0, which readers also take as "up to the end of the
    // file": a chunk behind it would become audio. The new chunk takes its place and it moves behind.
    if (last_solid && std::memcmp(last_solid_header.code, "data", 4) == 0 && last_solid_header.size == 0 &&
        last_solid + 8 == r.end) {
        const uint64_t moved = last_solid + t;
        if (moved >= 0x100000000ull) throw ketrel_io::exception_io_data();
        file.resize(r.end, abort);
        write_at(last_solid);
        write_chunk_header(file, moved, "data", 0, abort);
        if (r.open_chunk == last_solid) r.open_chunk = moved;
        r.end = moved + 8;
        r.file_size = r.end;
        write_size(file, r, abort);
        return;
    }
    uint64_t start = r.end + (r.end & 1);
    uint64_t new_end = start + t;
    if (new_end - 8 >= 0x100000000ull) throw ketrel_io::exception_io_data();
    file.resize(r.end, abort);
    if (start != r.end) {
        file.seek(r.end, abort);
        file.write("", 1, abort);
    }
    write_at(start);
    r.end = new_end;
    r.file_size = new_end;
    write_size(file, r, abort);
}

// Runs `edit` over the new content. With a rewriter stream that is a copy of the whole file, which takes the
// file's place once the caller commits: the file keeps its old content until then, whatever stops the edit.
// Without one only a file in memory is edited in place; changing a file on disk in place would strip the old
// tags before the new ones are complete.
template <class Edit>
void edit_copy(tag_rewriter& rewriter, file_stream& file, const abort_signal& abort, Edit edit) {
    file_stream_ref out;
    if (rewriter.begin(out, abort)) {
        const uint64_t size = file.get_size(abort);
        file.seek(0, abort);
        stream_copy_exact(file, *out, size, abort);
        edit(*out);
        return;
    }
    if (!file.is_in_memory()) throw ketrel_io::exception_io_denied();
    edit(file);
}

}  // namespace

namespace {

// The info the player reads from the payloads: the ID3v2 tag, else the list INFO.
void read_payloads(const tag_payloads& found, track_info& info, const abort_signal& abort) {
    if (found.have_id3) {
        file_stream_ref mem = memory_file::create();
        if (!found.id3.empty()) mem->write(found.id3.data(), found.id3.size(), abort);
        mem->seek(0, abort);
        service_ptr<id3v2_tag_io> io;
        service_class::get_single(io);
        io->read(*mem, info, abort);
        int32_t i = info.info_find("tagtype");
        if (i >= 0) {
            info.info_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(i)));
        }
    } else if (found.have_info) {
        parse_info(found.info, found.info_cut, info);
    }
}

}  // namespace

void wav_tags_read(file_stream& file, track_info& info, const abort_signal& abort) {
    riff_extent r = check_head(file, abort, true);
    read_payloads(find_payloads(file, r, abort), info, abort);
}

void wav_tags_strip(tag_rewriter& rewriter, file_stream& file, const abort_signal& abort) {
    riff_extent r = check_head(file, abort);
    check_size_fits(r);
    // Pictures are not removed with the tags: the APIC frames stay, in an id3 chunk of their own.
    bytes pictures;
    const bool have_pictures = build_picture_payload(find_payloads(file, r, abort), pictures, abort);
    edit_copy(rewriter, file, abort, [&](file_stream& target) {
        strip(target, r, abort);
        if (have_pictures) place(target, r, "id3 ", pictures, abort);
    });
}

void wav_tags_write(tag_rewriter& rewriter, file_stream& file, const track_info& info, const abort_signal& abort) {
    riff_extent r = check_head(file, abort);
    check_size_fits(r);
    tag_payloads old = find_payloads(file, r, abort);
    // Everything new is built before anything is written; the copy has the same layout as the file. Each tag
    // the file holds is edited in its own form for the fields the write changes (the difference from what the
    // player read); neither is made anew from the other. A file without tags gets both; a file with only a
    // list INFO gets an ID3v2 tag as well only for a change the list cannot say (another field, a second
    // value, text beyond ASCII, a ReplayGain value).
    track_info_store stored;
    read_payloads(old, stored, abort);
    const track_info_changes changes(stored, info);
    bytes info_payload, id3_payload;
    bool have_id3 = false;
    if (old.have_info) {
        edit_info_payload(info, changes, old, info_payload);
    } else if (!old.have_id3) {
        build_info_payload(info, old, info_payload);
    }
    if (old.have_id3 || !old.have_info || !info_holds_changes(changes)) {
        have_id3 = build_id3_payload(info, old, id3_payload, abort);
    }
    bytes list;
    if (!info_payload.empty()) {
        list.resize(info_payload.size() + 4);
        std::memcpy(list.data(), "INFO", 4);
        std::memcpy(list.data() + 4, info_payload.data(), info_payload.size());
    }
    edit_copy(rewriter, file, abort, [&](file_stream& target) {
        strip(target, r, abort);
        if (!list.empty()) place(target, r, "LIST", list, abort);
        if (have_id3) place(target, r, "id3 ", id3_payload, abort);
    });
}

void wav_tags_strip(file_stream& file, const abort_signal& abort) {
    tag_rewriter_none none;
    wav_tags_strip(none, file, abort);
}

void wav_tags_write(file_stream& file, const track_info& info, const abort_signal& abort) {
    tag_rewriter_none none;
    wav_tags_write(none, file, info, abort);
}
