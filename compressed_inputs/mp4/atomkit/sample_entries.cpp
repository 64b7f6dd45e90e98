// Sample descriptions ("stsd"): audio, AMR, visual entries and their decoder setup ("esds", "alac", "avcC").

#include <cstring>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/box_header.h"
#include "compressed_inputs/mp4/atomkit/movie_parser.h"
#include "compressed_inputs/mp4/atomkit/parse_flags.h"
#include "compressed_inputs/mp4/atomkit/track_record.h"

namespace atomkit {

namespace {

uint8_t entry_read_u8(byte_stream& s) {
    uint8_t b;
    s.read_exact(&b, 1);
    return b;
}

// Appends to what the vector already holds, which parse_avcc relies on to join its parameter sets;
// the other callers clear it first. The stream is asked about n before the resize, because n comes
// from the file and may be damaged.
void read_bytes(byte_stream& s, std::vector<uint8_t>& out, uint64_t n) {
    s.check_available(n);
    const size_t at = out.size();
    out.resize(at + size_t(n));
    if (n) s.read_exact(out.data() + at, size_t(n));
}

// Goes through nested descriptors in a fixed order: the stream descriptor (tag 3), the decoder
// configuration (tag 4) and the decoder's own setup (tag 5), whose bytes become decoder_setup.
// When the first tag is not 3, two more bytes are stepped over, es_flags becomes 0 and tag 4 must
// follow.
void parse_esds(track_record& t, byte_stream& s) {
    s.skip_exact(4);
    uint8_t tag = entry_read_u8(s);
    if (tag == 3) {
        if (read_descriptor_length(s) < 20) throw exception("invalid esds atom (1)");
        s.skip_exact(2);
        const uint8_t flags = entry_read_u8(s);
        t.es_flags = flags & 0x1F;
        // The optional fields the flags announce: a depended-on stream, a URL, an OCR stream.
        if (flags & 0x80) s.skip_exact(2);
        if (flags & 0x40) s.skip_exact(entry_read_u8(s));
        if (flags & 0x20) s.skip_exact(2);
    } else {
        s.skip_exact(2);
        t.es_flags = 0;
    }
    if (entry_read_u8(s) != 4) throw exception("invalid esds atom (2)");
    // The fixed fields read next take 1 + 4 + 4 + 4 = 13 bytes, so a length of 12 or less cannot
    // hold them.
    if (read_descriptor_length(s) <= 12) throw exception("invalid esds atom (3)");
    t.object_type = entry_read_u8(s);
    s.skip_exact(4);
    t.max_bitrate = read_u32(s);
    t.avg_bitrate = read_u32(s);
    t.decoder_setup.clear();
    uint8_t next;
    // A missing tag 5 is not an error: read returns a short count here, and the setup stays empty
    // as it was just cleared.
    if (s.read(&next, 1) != 1 || next != 5) return;
    const uint32_t length = read_descriptor_length(s);
    read_bytes(s, t.decoder_setup, length);
}

void parse_avcc(track_record& t, byte_stream& s) {
    uint8_t head[5];
    s.read_exact(head, 5);
    // The upper six bits of this byte are reserved as ones, which makes 252 the lowest valid
    // value; the upper three bits of the next byte do the same for 224. A count byte of 225
    // therefore means 225 & 0x1F = 1 sequence parameter set.
    if (head[4] <= 251) throw exception("invalid avcC chunk (1)");
    uint8_t n = entry_read_u8(s);
    if (n <= 223) throw exception("invalid avcC chunk (2)");
    // Copies each parameter set behind its big-endian 16-bit length, so the joined setup can be
    // split again. Sequence sets come first, then picture sets, whose count uses the whole byte.
    auto sets = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t length = read_u16(s);
            t.decoder_setup.push_back(uint8_t(length >> 8));
            t.decoder_setup.push_back(uint8_t(length));
            read_bytes(s, t.decoder_setup, length);
        }
    };
    sets(n & 0x1F);
    sets(entry_read_u8(s));
}

// The one child box after a sample entry's fields; false when there is none.
bool entry_child(atom_stream& entry, box_header& h) {
    if (!read_box_header(entry, h, false)) return false;
    // A child that claims more than the entry has left is cut to the entry's end, so its reader is
    // not sent into the next entry.
    if (h.payload_size > entry.remaining()) h.payload_size = entry.remaining();
    return true;
}

// The decoder setup box of an audio entry ("esds" or "alac"); other boxes are skipped.
void audio_setup_box(track_record& t, atom_stream& child, const box_header& h, uint32_t type) {
    if (h.type == fourcc("esds")) {
        if (type != fourcc("mp4a")) throw exception("esds atom not expected here");
        parse_esds(t, child);
    } else if (h.type == fourcc("alac")) {
        if (type != fourcc("alac")) throw exception("alac atom not expected here");
        // read_bytes narrows the length to size_t, which can be 32 bits wide, so a larger payload
        // has to be stopped before the call.
        if (h.payload_size >> 32) throw exception("ALAC decoder setup too big");
        t.decoder_setup.clear();
        // The version word at the front is kept; setup_sample_rate counts on it when it reads the
        // rate at byte 24.
        read_bytes(child, t.decoder_setup, h.payload_size);
    }
}

// QuickTime's sound descriptions of version 1 and 2 carry more fields before the child boxes, and may wrap the
// setup box in a "wave" box; files written as QuickTime movies (ffmpeg -f mov, for one) have both.
void parse_audio_entry(track_record& t, atom_stream& s, uint32_t type) {
    s.skip_exact(6);
    read_u16(s);
    const uint16_t version = read_u16(s);
    s.skip_exact(6);
    t.channels = read_u16(s);
    t.bits_per_sample = read_u16(s);
    read_u16(s);
    read_u16(s);
    t.sample_rate = read_u16(s);
    read_u16(s);
    if (version == 1) {
        s.skip_exact(16);
    } else if (version == 2) {
        // The version 2 fields take 4 + 8 + 4 + 4 + 4 + 12 = 36 bytes. Their rate, channel count
        // and bit depth replace the 16-bit values read above.
        s.skip_exact(4);
        const uint64_t bits = read_u64(s);
        double rate;
        static_assert(sizeof rate == sizeof bits, "IEEE double");
        std::memcpy(&rate, &bits, sizeof rate);
        // The range is tested before the cast because converting a double that does not fit
        // uint32_t is undefined; a NaN fails the test and gives 0. A rate of 96000.0 is kept as
        // 96000, which the 16-bit field above could not hold.
        t.sample_rate = rate >= 1 && rate < 4294967296.0 ? uint32_t(rate) : 0;
        t.channels = read_u32(s);
        s.skip_exact(4);
        t.bits_per_sample = read_u32(s);
        s.skip_exact(12);
    }
    box_header h;
    if (!entry_child(s, h)) return;
    atom_stream child(s, h.payload_size);
    if (h.type == fourcc("wave")) {
        // A box header needs at least 8 bytes, so a shorter rest ends the walk.
        while (child.remaining() >= 8) {
            box_header w;
            if (!entry_child(child, w)) break;
            atom_stream inner(child, w.payload_size);
            audio_setup_box(t, inner, w, type);
            inner.finish();
        }
    } else {
        audio_setup_box(t, child, h, type);
    }
    child.finish();
}

void parse_amr_entry(track_record& t, byte_stream& s) {
    s.skip_exact(6);
    read_u16(s);
    s.skip_exact(16);
    if (read_u16(s) == 0) throw exception_invalid_timescale();
    s.skip_exact(2);
    const uint32_t size = read_u32(s);
    uint8_t type[4] = {0, 0, 0, 0};
    // A size of 7 or less cannot cover a box header, so the type is not read and the next test
    // throws.
    if (size > 7) s.read_exact(type, 4);
    if (size <= 7 || type[0] != 'd' || type[1] != 'a' || type[2] != 'm' || type[3] != 'r') {
        throw exception("expected damr header");
    }
    s.skip_exact(9);
    // The entry's own time scale is only checked for zero; narrowband AMR is mono at 8000 Hz, so
    // both values are fixed.
    t.channels = 1;
    t.sample_rate = 8000;
}

// The fixed fields take 24 + 4 + 12 + 2 + 32 + 4 = 78 bytes. Only the first child box after them
// is looked at, and an entry without one is accepted with its size and name alone.
void parse_visual_entry(track_record& t, atom_stream& s, uint32_t type) {
    s.skip_exact(24);
    t.width = read_u16(s);
    t.height = read_u16(s);
    s.skip_exact(12);
    read_u16(s);
    char name[32];
    s.read_exact(name, 32);
    t.compressor_name.assign(name, 32);
    read_u16(s);
    read_u16(s);
    box_header h;
    if (!entry_child(s, h)) return;
    atom_stream child(s, h.payload_size);
    if (h.type == fourcc("avcC")) {
        if (type != fourcc("avc1")) throw exception("avcC not expected here");
        parse_avcc(t, child);
    } else if (h.type == fourcc("esds")) {
        if (type != fourcc("mp4v")) throw exception("esds not expected here");
        parse_esds(t, child);
    }
    child.finish();
}

// Without this list such a box would reach the last branch of parse_sample_description: a "free"
// box after an "mp4a" entry would set the kind back to kind_unknown.
bool is_track_box(uint32_t type) {
    static const uint32_t known[] = {fourcc("hdlr"), fourcc("mdhd"), fourcc("tkhd"), fourcc("minf"), fourcc("stbl"),
                                     fourcc("dinf"), fourcc("smhd"), fourcc("stts"), fourcc("stsc"), fourcc("stsz"),
                                     fourcc("stco"), fourcc("co64"), fourcc("edts"), fourcc("udta"), fourcc("free"),
                                     fourcc("skip")};
    for (uint32_t k : known)
        if (type == k) return true;
    return false;
}

}  // namespace

// Later entries overwrite the kind set by earlier ones, so the last entry that is not a track box
// decides it. The kind is set whatever the flags say; the flags only decide whether the entry's
// fields are read as well.
void parse_sample_description(track_record& t, byte_stream& s, uint64_t size, uint32_t flags) {
    t.kind = kind_unknown;
    if (size < 4) throw exception("invalid stsd atom");
    s.skip_exact(4);
    const uint32_t count = read_u32(s);
    uint64_t left = size - 8;
    for (uint32_t i = 0; i < count; ++i) {
        const box_header h = read_child_header(s, left);
        left -= h.header_size + h.payload_size;
        s.check_available(h.payload_size);
        atom_stream entry(s, h.payload_size);
        const uint32_t type = h.type;
        if (is_track_box(type)) {
            // A box of the track's own structure (a handler, a header, a table) that has come to sit among
            // the entries describes no samples: it is stepped over and leaves the kind as it was.
        } else if (type == fourcc("mp4a") || type == fourcc("alac")) {
            t.kind = type == fourcc("mp4a") ? kind_mp4a : kind_alac;
            if (flags & parse_audio_tracks) parse_audio_entry(t, entry, type);
        } else if (type == fourcc("samr") || type == fourcc("damr")) {
            t.kind = kind_amr;
            if (flags & parse_audio_tracks) parse_amr_entry(t, entry);
        } else if (type == fourcc("sawp")) {
            t.kind = kind_sawp;
            if (flags & parse_audio_tracks) {
                t.channels = 1;
                t.sample_rate = 16000;
            }
        } else if (type == fourcc("mp4v") || type == fourcc("avc1")) {
            t.kind = type == fourcc("mp4v") ? kind_mp4v : kind_avc1;
            if (flags & parse_video_tracks) parse_visual_entry(t, entry, type);
        } else {
            t.kind = kind_unknown;
        }
        // Runs for entries whose fields were not read too, since the next header is expected right
        // after this payload.
        entry.finish();
    }
}

}  // namespace atomkit
