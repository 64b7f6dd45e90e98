/*
 * Locates the format record and the sample bytes of a WAVE file in one forward pass over its chunk
 * headers. wav_walk_chunks picks the container from the first bytes, then loops: read_chunk_header
 * turns either header layout into a GUID and a payload size, so the loop compares GUIDs whatever
 * the container. read_format pads and checks the record before it goes into the layout. The
 * variable `end` bounds the walk and is kept within the file; in RF64 the first chunk must be
 * ds64, because it replaces `end` and supplies the data size.
 */
#include "inputs/wav/wav_chunks.h"

#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"

const kpl::guid wav_guid_riff = kpl::guid_from_text("{66666972-912E-11CF-A5D6-28DB04C10000}");
const kpl::guid wav_guid_wave = kpl::guid_from_text("{65766177-ACF3-11D3-8CD1-00C04F8EDB8A}");
const kpl::guid wav_guid_fmt = kpl::guid_from_text("{20746D66-ACF3-11D3-8CD1-00C04F8EDB8A}");
const kpl::guid wav_guid_data = kpl::guid_from_text("{61746164-ACF3-11D3-8CD1-00C04F8EDB8A}");
const kpl::guid wav_guid_ds64 = kpl::guid_from_text("{A4C36709-02FB-4525-8E68-A9BBC8C40816}");
const kpl::guid wav_guid_junk = kpl::guid_from_text("{6B6E756A-ACF3-11D3-8CD1-00C04F8EDB8A}");
const kpl::guid wav_subformat_pcm = kpl::guid_from_text("{00000001-0000-0010-8000-00AA00389B71}");
const kpl::guid wav_subformat_float = kpl::guid_from_text("{00000003-0000-0010-8000-00AA00389B71}");

namespace {

// The fifth byte of `code` holds the literal's terminating zero; lookups compare four bytes only.
// `id` is an address rather than a copy, so the table does not depend on the GUID values being
// initialised before it.
struct code_entry {
    char code[5];
    const kpl::guid* id;
};

const code_entry g_codes[] = {
    {"RIFF", &wav_guid_riff}, {"WAVE", &wav_guid_wave}, {"fmt ", &wav_guid_fmt},
    {"data", &wav_guid_data}, {"ds64", &wav_guid_ds64}, {"JUNK", &wav_guid_junk},
};

// The chunk size comes from the file, so this bounds what read_format allocates: 0x100000 is 1
// MiB.
constexpr uint32_t max_format_record = 0x100000;

// Reads one chunk header; exception_io_data for a header cut off by the end of the file or a Wave64 size
// below its own header.
void read_chunk_header(file_stream& file, wav_container_kind kind, kpl::guid& id, uint64_t& size,
                       const abort_signal& abort) {
    if (kind == wav_container_wave64) {
        uint8_t head[24];
        file.read_exact(head, 24, abort);
        std::memcpy(&id, head, 16);
        size = wav_le64(head + 16);
        // A Wave64 size counts its own 24-byte header: 40 means 16 bytes of payload. Without this
        // test a smaller value would wrap to a huge one in the subtraction.
        if (size < 24) throw ketrel_io::exception_io_data();
        size -= 24;
    } else {
        uint8_t head[8];
        file.read_exact(head, 8, abort);
        // An unknown code becomes the null GUID, which matches no branch of the walk, so the chunk
        // is stepped over.
        id = wav_chunk_guid(reinterpret_cast<const char*>(head));
        size = wav_le32(head + 4);
    }
}

void read_format(file_stream& file, uint64_t size, kpl::array<uint8_t>& out, const abort_signal& abort) {
    // A 16-byte record lacks the extra-size field; two zero bytes are appended so that later
    // readers can rely on 18.
    if (size == 16) {
        out.resize_exact(18);
        file.read_exact(out.data(), 16, abort);
        out[16] = 0;
        out[17] = 0;
    } else {
        if (size < 18 || size > max_format_record) throw ketrel_io::exception_io_data();
        out.resize_exact(static_cast<uint32_t>(size));
        file.read_exact(out.data(), static_cast<size_t>(size), abort);
    }
    // The stated extra size may not exceed the bytes that follow the first 18. A 40-byte record
    // claiming 30 extra bytes has room for 22, so 22 is written back, low byte first.
    uint16_t extra = wav_le16(out.data() + 16);
    uint32_t room = out.count() - 18;
    if (extra > room) {
        out[16] = static_cast<uint8_t>(room);
        out[17] = static_cast<uint8_t>(room >> 8);
    }
    wav_format f(out);
    // The average byte rate must not be zero because wav_technical_info divides by it. The format
    // tag is not judged here; that is left to the choice of decoder.
    if (f.channels < 1 || f.channels > 256 || f.sample_rate < 1000 || f.sample_rate > 2822400 ||
        f.avg_bytes_per_second == 0 || f.block_align == 0) {
        throw ketrel_io::exception_io_data();
    }
}

}  // namespace

kpl::guid wav_chunk_guid(const char code[4]) {
    for (const code_entry& e : g_codes) {
        if (std::memcmp(e.code, code, 4) == 0) return *e.id;
    }
    return kpl::guid_null;
}

wav_format::wav_format(const kpl::array<uint8_t>& record) {
    record_size = record.count();
    // A record this short leaves every field but record_size at its default.
    if (record_size < 18) return;
    const uint8_t* p = record.data();
    tag = wav_le16(p);
    channels = wav_le16(p + 2);
    sample_rate = wav_le32(p + 4);
    avg_bytes_per_second = wav_le32(p + 8);
    block_align = wav_le16(p + 12);
    bits_per_sample = wav_le16(p + 14);
    extra_size = wav_le16(p + 16);
    // The sub-format occupies bytes 24 to 39, hence the 40.
    if (record_size >= 40) {
        valid_bits = wav_le16(p + 18);
        channel_mask = wav_le32(p + 20);
        std::memcpy(&subformat, p + 24, 16);
    }
}

// Reads headers only and moves the file position, so the caller has to seek again afterwards.
bool wav_riff_size_holds(file_stream& file, uint64_t declared_end, const abort_signal& abort) {
    uint64_t pos = 12;
    bool saw_data = false;
    uint8_t h[8];
    while (pos + 8 <= declared_end) {
        file.seek(pos, abort);
        // A short read leaves pos at least 8 below declared_end, so the final test fails.
        if (file.read(h, 8, abort) != 8) break;
        if (std::memcmp(h, "data", 4) == 0) saw_data = true;
        const uint32_t size = wav_le32(h + 4);
        // An odd payload is followed by a pad byte: a 5-byte chunk at 12 puts the next one at 26.
        // If it is the last chunk, a declared end of 25 or 26 is accepted.
        pos += 8 + uint64_t(size) + (size & 1);
    }
    return saw_data && (pos == declared_end || pos == declared_end + 1);
}

void wav_walk_chunks(file_stream& file, wav_layout& out, const abort_signal& abort) {
    if (!file.can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    uint64_t file_size = file.get_size(abort);
    if (file_size == file_size_unknown) throw ketrel_io::exception_io_no_length();

    file.seek(0, abort);
    uint8_t magic[16];
    file.read_exact(magic, 4, abort);
    wav_container_kind kind;
    if (std::memcmp(magic, "RIFF", 4) == 0) {
        kind = wav_container_riff;
    } else if (std::memcmp(magic, "riff", 4) == 0) {
        // Lower-case "riff" is only the start of the 16-byte Wave64 GUID, so the other 12 bytes
        // are read and the whole is compared.
        file.read_exact(magic + 4, 12, abort);
        if (std::memcmp(magic, &wav_guid_riff, 16) != 0) throw ketrel_io::exception_io_data();
        kind = wav_container_wave64;
    } else if (std::memcmp(magic, "RF64", 4) == 0) {
        kind = wav_container_rf64;
    } else {
        throw ketrel_io::exception_io_data();
    }

    uint64_t end;
    kpl::guid form;
    if (kind == wav_container_wave64) {
        uint8_t size[8];
        file.read_exact(size, 8, abort);
        // The Wave64 size counts from the start of the file, so nothing is added to it; the RIFF
        // size below leaves out its first 8 bytes.
        end = wav_le64(size);
        if (end < 24) throw ketrel_io::exception_io_data();
        file.read_exact(&form, 16, abort);
    } else {
        uint8_t rest[8];
        file.read_exact(rest, 8, abort);
        uint32_t size = wav_le32(rest);
        end = size != 0 ? uint64_t(size) + 8 : file_size;
        form = wav_chunk_guid(reinterpret_cast<const char*>(rest + 4));
        // A RIFF size that does not frame the chunks (one short of the data, say) is not believed: the chunks
        // run to the end of the file, as other readers and the tag writer take them, so a write that corrects
        // the size never changes what the file decodes to.
        if (kind == wav_container_riff && size != 0 && end <= file_size && !wav_riff_size_holds(file, end, abort)) {
            end = file_size;
        }
        // wav_riff_size_holds may have moved the position; the first chunk starts at 12.
        file.seek(12, abort);
    }
    if (end > file_size) end = file_size;
    if (form != wav_guid_wave) throw ketrel_io::exception_io_data();

    const uint64_t align = kind == wav_container_wave64 ? 8 : 2;
    // Starts out true for the other containers, so only RF64 insists on a ds64 chunk first.
    bool ds64_read = kind != wav_container_rf64;
    uint64_t ds64_data_size = 0;
    bool have_format = false, have_data = false;
    kpl::array<uint8_t> format;

    uint64_t position = file.get_position(abort);
    while (position < end) {
        kpl::guid id;
        uint64_t size;
        try {
            read_chunk_header(file, kind, id, size, abort);
        } catch (const ketrel_io::exception_io_data&) {
            // A bad header ends the walk without failing it: the file is still usable if format
            // and data were already found.
            break;
        }
        const uint64_t p = file.get_position(abort);
        // Clips the payload to the bytes before `end`; a header that itself crosses `end` gets a
        // payload of 0.
        if (p > end || size > end - p) size = p > end ? 0 : end - p;
        if (id == wav_guid_data && size == 0 && p <= end) size = end - p;

        if (!ds64_read) {
            if (id != wav_guid_ds64 || size < 16) throw ketrel_io::exception_io_data();
            uint8_t ds[16];
            file.read_exact(ds, 16, abort);
            uint64_t riff_size = wav_le64(ds);
            ds64_data_size = wav_le64(ds + 8);
            // Keeps the addition of 8 from wrapping round to a small end.
            if (riff_size > ~uint64_t(0) - 8) throw ketrel_io::exception_io_data();
            end = riff_size + 8;
            if (p + size > end) throw ketrel_io::exception_io_data();
            if (end > file_size) end = file_size;
            if (ds64_data_size == ~uint64_t(0)) throw ketrel_io::exception_io_data();
            ds64_read = true;
        } else if (id == wav_guid_fmt) {
            read_format(file, size, format, abort);
            have_format = true;
        } else if (id == wav_guid_data) {
            out.data_start = p;
            // The ds64 size is as untrusted as any other: no more than the file holds.
            const uint64_t held = file_size - p;
            // The 32-bit size in an RF64 data header is not used here; the ds64 value counts. If a
            // file has several data chunks, the last one wins.
            out.data_size = kind == wav_container_rf64 ? (ds64_data_size < held ? ds64_data_size : held) : size;
            have_data = true;
        }

        uint64_t next = p + size;
        // Chunks start on 8-byte boundaries in Wave64 and 2-byte ones otherwise: a Wave64 payload
        // ending at 45 gives 45 % 8 = 5, so 3 is added to reach 48.
        if (next % align) next += align - next % align;
        if (next > file_size) break;
        // Seeks from the computed offset, since the branches above may have read only part of the
        // payload or none.
        file.seek(next, abort);
        position = next;
    }
    if (!have_format || !have_data) throw ketrel_io::exception_io_data();
    out.kind = kind;
    out.format = format;
}
