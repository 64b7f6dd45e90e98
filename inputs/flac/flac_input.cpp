#include "inputs/flac/flac_input.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/memory_file.h"
#include "foundation/fs/pieced_stream.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/text_nocase.h"
#include "inputs/cue_subsong_file.h"
#include "inputs/tag_remover.h"
#include "inputs/flac/flac_decoder_core.h"
#include "inputs/flac/flac_tag_writer.h"
#include "inputs/input_facets.h"
#include "inputs/mime_type.h"
#include "inputs/spare_buffer.h"
#include "metadata/audio_block.h"
#include "metadata/cue/embedded_cue.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/track_info.h"

namespace {

constexpr uint32_t head_request = 64 * 1024;
constexpr uint32_t type_padding = 1;
constexpr uint32_t type_picture = 6;

// One head buffer (64 KiB) kept between info reads.
spare_buffer& the_spare_head() {
    static spare_buffer* spare = new spare_buffer();
    return *spare;
}

// For an info read: the stream's metadata blocks as libFLAC needs them for the info, in memory: "fLaC" and
// every block but PICTURE and PADDING (whose bytes the info does not use and libFLAC would otherwise read
// through), the last kept block marked last. The head of the file comes in one request of 64 KiB, which holds
// the blocks of most files; blocks past it are read where they lie, pictures and padding only by their
// headers. `metadata_bytes`: every block's header and length, as libFLAC counts them for the bitrate. False,
// with nothing decided, when the file does not start with "fLaC" and a STREAMINFO block, or when a block's
// stated length passes the end of the file: such a file is read by libFLAC as for decoding.
bool read_head_image(file_stream& file, kpl::array<uint8_t>& image, uint64_t& metadata_bytes,
                     const abort_signal& abort) {
    const uint64_t size = file.get_size(abort);
    if (size == file_size_unknown || size < 8) return false;
    struct kept_head {
        kpl::array<uint8_t> bytes;
        kept_head() { the_spare_head().take(bytes); }
        ~kept_head() { the_spare_head().put(bytes); }
    } kept;
    kpl::array<uint8_t>& head = kept.bytes;
    if (head.count() < head_request) head.resize_exact(head_request);
    file.seek(0, abort);
    const uint32_t wanted = size < head_request ? static_cast<uint32_t>(size) : head_request;
    const uint32_t have = static_cast<uint32_t>(file.read(head.data(), wanted, abort));
    if (have < 8 || std::memcmp(head.data(), "fLaC", 4) != 0) return false;
    // `count` bytes at `at` (within the file) into `out`: from the head where it holds them.
    auto get = [&](uint64_t at, uint8_t* out, uint32_t count) {
        if (at + count <= have) {
            std::memcpy(out, head.data() + at, count);
            return true;
        }
        file.seek(at, abort);
        return file.read(out, count, abort) == count;
    };
    image.resize_exact(4);
    std::memcpy(image.data(), "fLaC", 4);
    uint32_t last_kept = 0;  // where the last kept block's header lies in the image
    uint64_t at = 4;
    metadata_bytes = 0;
    for (bool first = true;; first = false) {
        uint8_t header[4];
        if (at + 4 > size || !get(at, header, 4)) return false;
        const uint32_t type = header[0] & 0x7Fu;
        const uint32_t length = uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
        const bool last = (header[0] & 0x80) != 0;
        if (first && type != 0) return false;
        if (at + 4 + length > size) return false;
        if (type != type_picture && type != type_padding) {
            last_kept = image.count();
            const uint32_t payload = image.count() + 4;
            image.resize_exact(payload + length);
            header[0] &= 0x7Fu;
            std::memcpy(image.data() + last_kept, header, 4);
            if (length && !get(at + 4, image.data() + payload, length)) return false;
        }
        metadata_bytes += 4 + uint64_t(length);
        at += 4 + uint64_t(length);
        if (last) break;
    }
    image[last_kept] |= 0x80u;
    return true;
}

// How far behind its start (and any ID3v2 tags) a stream's "fLaC" marker is looked for.
constexpr uint32_t marker_search_bytes = 1024 * 1024;

// Where the parts of a stream lie: `lead` is where the bytes after any ID3v2 tags start, `marker` where
// "fLaC" is, `audio` where the metadata ends as its blocks state.
struct stream_parts {
    uint64_t lead = 0, marker = 0, audio = 0;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Whether `n` bytes at `p`, the start of a file behind any ID3v2 tags, are the structure of another
// container: an EBML header (Matroska, WebM), a RIFF form (RIFF, RIFX, RF64), an Ogg page, or the first box of
// an MP4 or QuickTime file. A FLAC stream inside one belongs to that container: read or rewritten as a
// FLAC file, its structure around the stream would break.
bool is_other_container(const uint8_t* p, size_t n) {
    if (n < 8) return false;
    if (p[0] == 0x1A && p[1] == 0x45 && p[2] == 0xDF && p[3] == 0xA3) return true;
    if (std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RIFX", 4) == 0 || std::memcmp(p, "RF64", 4) == 0) return true;
    if (std::memcmp(p, "OggS", 4) == 0 && p[4] == 0) return true;
    // A box: its size (0: to the end of the file, 1: a 64-bit size follows, else at least its 8-byte header)
    // and a type that starts such files.
    static const char* const first_boxes[] = {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide", "pnot"};
    const uint32_t size = be32(p);
    if (size >= 2 && size < 8) return false;
    for (const char* type : first_boxes)
        if (std::memcmp(p + 4, type, 4) == 0) return true;
    return false;
}

// Finds the "fLaC" marker of a stream that starts with other bytes (a frame moved before it, say): the
// first "fLaC" followed by a STREAMINFO header within marker_search_bytes behind any ID3v2 tags, whose
// blocks all end within the file. False when there is none, the marker is right at `lead`, or the bytes
// at `lead` are another container's (is_other_container).
bool find_late_marker(file_stream& file, stream_parts& parts, const abort_signal& abort) {
    const uint64_t size = file.get_size(abort);
    if (size == file_size_unknown) return false;
    file.seek(0, abort);
    parts.lead = skip_leading_id3v2(file, 0, abort);
    if (parts.lead >= size) return false;
    const uint64_t left = size - parts.lead;
    const uint32_t window = left < marker_search_bytes ? static_cast<uint32_t>(left) : marker_search_bytes;
    kpl::array<uint8_t> bytes;
    bytes.resize_exact(window);
    file.seek(parts.lead, abort);
    const size_t have = file.read(bytes.data(), window, abort);
    if (is_other_container(bytes.data(), have)) return false;
    static const uint8_t marker[4] = {'f', 'L', 'a', 'C'};
    for (size_t at = 1; at + 8 <= have; ++at) {
        const uint8_t* p = bytes.data() + at;
        if (std::memcmp(p, marker, 4) != 0 || (p[4] & 0x7F) != 0 || p[5] != 0 || p[6] != 0 || p[7] != 34) continue;
        // The blocks as their headers state them must end within the file.
        uint64_t block = parts.lead + at + 4;
        for (;;) {
            uint8_t header[4];
            if (block + 4 > size) return false;
            file.seek(block, abort);
            if (file.read(header, 4, abort) != 4) return false;
            block += 4 + (uint64_t(header[1]) << 16 | uint64_t(header[2]) << 8 | header[3]);
            if (block > size) return false;
            if (header[0] & 0x80) break;
        }
        parts.marker = parts.lead + at;
        parts.audio = block;
        return true;
    }
    return false;
}

// The number a frame header at `p` (`n` bytes there) carries: the frame's number, or with `variable` the
// number of its first sample (a stream of varying block sizes). False when no frame header whose checksum
// holds starts there.
bool frame_number_at(const uint8_t* p, size_t n, uint64_t& number, bool& variable) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    const uint32_t block = p[2] >> 4, rate = p[2] & 15;
    if (block == 0 || rate == 15) return false;
    uint32_t extra = 0;
    while (extra < 7 && (p[4] & (0x80u >> extra))) ++extra;
    if (extra == 1 || extra == 7) return false;
    const uint32_t coded = extra == 0 ? 1 : extra;
    size_t at = 4 + coded;
    at += (block == 6 ? 1 : block == 7 ? 2 : 0) + (rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0);
    if (at >= n) return false;
    uint8_t crc = 0;
    for (size_t i = 0; i < at; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
    }
    if (crc != p[at]) return false;
    number = coded == 1 ? p[4] : p[4] & (0x3Fu >> (coded - 1));
    for (uint32_t i = 1; i < coded; ++i) number = number << 6 | (p[4 + i] & 0x3Fu);
    variable = (p[1] & 1) != 0;
    return true;
}

// How far into the audio the place for a frame moved before the marker is looked for.
constexpr uint64_t frame_place_search_bytes = 16 * 1024 * 1024;

// Where the bytes before the marker belong in the audio: when they start with a frame, before the first
// frame of the audio whose number is higher (the end when there is none within frame_place_search_bytes),
// so that the frames keep their order; other bytes, and a frame when the audio's first
// frame_place_search_bytes hold no frame numbered higher, go right before the audio.
uint64_t place_of_leading_bytes(file_stream& file, const stream_parts& parts, uint64_t size,
                                const abort_signal& abort) {
    uint8_t head[16] = {};
    file.seek(parts.lead, abort);
    const size_t got = file.read(head, parts.marker - parts.lead < 16 ? size_t(parts.marker - parts.lead) : 16, abort);
    uint64_t moved = 0;
    bool variable = false;
    if (!frame_number_at(head, got, moved, variable)) return parts.audio;
    const uint64_t end = size - parts.audio > frame_place_search_bytes ? parts.audio + frame_place_search_bytes : size;
    kpl::array<uint8_t> chunk;
    chunk.resize_exact(64 * 1024 + 16);
    for (uint64_t at = parts.audio; at < end;) {
        file.seek(at, abort);
        const size_t have = file.read(chunk.data(), chunk.count(), abort);
        if (have == 0) break;
        const size_t scan = at + have >= size ? have : have > 16 ? have - 16 : 0;
        for (size_t i = 0; i < scan; ++i) {
            uint64_t number = 0;
            bool kind = false;
            if (chunk[i] == 0xFF && frame_number_at(chunk.data() + i, have - i, number, kind) && kind == variable &&
                number > moved) {
                return at + i;
            }
        }
        if (scan == 0) break;
        at += scan;
    }
    return end == size ? size : parts.audio;
}

// A read-only view of a stream whose marker comes after other bytes: the metadata [marker, audio), then the
// audio with the leading bytes [lead, marker) put back at `insert` (place_of_leading_bytes). A frame moved
// before the marker plays in its place, and the metadata comes first for libFLAC.
file_stream_ref reordered_view(file_stream& file, const stream_parts& parts, uint64_t insert, uint64_t size) {
    std::vector<stream_piece> pieces;
    pieces.push_back(stream_piece::range(parts.marker, parts.audio - parts.marker));
    pieces.push_back(stream_piece::range(parts.audio, insert - parts.audio));
    pieces.push_back(stream_piece::range(parts.lead, parts.marker - parts.lead));
    pieces.push_back(stream_piece::range(insert, size - insert));
    return pieced_stream::create(file, std::move(pieces));
}

// One opening of the file: its info and, for decoding, the core that decodes it.
class flac_open_state {
public:
    // Opening steps: the "fLaC" test of a seekable file, the metadata, other tags when the comments give no
    // field; the core stays only for decoding.
    void open(file_stream_ref& file, const char* path, input_open_reason reason, const abort_signal& abort) {
        filesystem_open_mode(file, path, reason, abort);
        m_file = file;
        m_seekable = file->can_seek();
        m_core.reset(new flac_decoder_core());
        if (m_seekable) {
            // An info read takes the blocks from the head when it can; otherwise the "fLaC" test, and libFLAC
            // reads the file.
            kpl::array<uint8_t> image;
            uint64_t metadata_bytes = 0;
            if (reason == input_open_info && read_head_image(*file, image, metadata_bytes, abort)) {
                file_stream_ref head = memory_file::create();
                head->write(image.data(), image.count(), abort);
                m_core->read_metadata(head, true, &info, abort);
                // The bitrate over the file's own audio bytes, as a read of the whole file gives it.
                const FLAC__StreamMetadata_StreamInfo& stream = m_core->stream_info();
                if (stream.total_samples > 0) {
                    const uint64_t size = file->get_size(abort);
                    const uint64_t audio_bytes = size > metadata_bytes ? size - metadata_bytes : 0;
                    const double seconds = static_cast<double>(stream.total_samples) / stream.sample_rate;
                    info.set_bitrate(static_cast<int64_t>(std::floor(audio_bytes * 0.008 / seconds + 0.5)));
                }
                file->seek(4 + metadata_bytes, abort);
            } else {
                file->seek(0, abort);
                skip_leading_id3v2(*file, 0, abort);
                char marker[4];
                stream_parts parts;
                if (file->read(marker, 4, abort) == 4 && std::memcmp(marker, "fLaC", 4) == 0) {
                    file->seek(0, abort);
                    m_core->read_metadata(file, true, &info, abort);
                } else if (find_late_marker(*file, parts, abort)) {
                    // Other bytes before the marker: libFLAC reads the stream in the order it expects.
                    late_marker = parts.marker;
                    const uint64_t size = file->get_size(abort);
                    // Only decoding needs the frames in their order.
                    const uint64_t insert =
                        reason == input_open_decode ? place_of_leading_bytes(*file, parts, size, abort) : parts.audio;
                    file_stream_ref view = reordered_view(*file, parts, insert, size);
                    m_core->read_metadata(view, true, &info, abort);
                } else {
                    throw ketrel_io::exception_io_data();
                }
            }
            if (m_core->metadata_damaged()) {
                damaged_metadata = true;
                damaged_blocks_read = m_core->blocks_read();
                frames_from = late_marker ? 0 : m_core->frames_from();
            }
            m_raw_bits = info.effective_bits_per_sample();
            if (info.meta_count() == 0) {
                const uint64_t position = file->get_position(abort);
                try {
                    read_id3v2_and_trailing_tags(*file, info, abort);
                } catch (const ketrel_io::exception_io_data&) {
                    // No other tags either (or broken ones): the file simply has no fields.
                }
                file->seek(position, abort);
            }
        } else {
            m_core->read_metadata(file, false, &info, abort);
            m_raw_bits = info.effective_bits_per_sample();
        }
        m_core->keep_integers(m_raw_bits == 32);
        m_at_start = true;
        block_ends = m_core->cuesheet_ends();
        block_sheet = m_core->cuesheet_text();
        sheet_from_block = m_core->sheet_from_block();
        if (reason != input_open_decode) m_core.reset();
    }

    bool decode(audio_block& block, const abort_signal& abort) {
        m_at_start = false;
        return m_core->decode(block, abort);
    }

    bool decode_raw(audio_block& block, kpl::byte_array& raw, const abort_signal& abort) {
        // 32-bit samples do not fit a float: they come from libFLAC's integers as they are.
        if (!decode(block, abort)) return false;
        if (m_raw_bits == 32) {
            const kpl::array<int32_t>& values = m_core->integers();
            raw.resize_exact(kpl::checked_multiply(values.count(), 4));
            for (uint32_t i = 0; i < values.count(); ++i) {
                const uint32_t u = static_cast<uint32_t>(values[i]);
                raw[4 * i] = static_cast<uint8_t>(u);
                raw[4 * i + 1] = static_cast<uint8_t>(u >> 8);
                raw[4 * i + 2] = static_cast<uint8_t>(u >> 16);
                raw[4 * i + 3] = static_cast<uint8_t>(u >> 24);
            }
            return true;
        }
        if (!block.to_pcm(raw, m_raw_bits)) throw ketrel_io::exception_io_data("Unsupported bit depth");
        return true;
    }

    void seek(double seconds, const abort_signal& abort) {
        if (seconds == 0 && m_at_start) return;
        if (!m_seekable) {
            if (seconds > 0) throw ketrel_io::exception_io_object_not_seekable();
            m_core.reset();
            m_file->rewind(abort);
            std::unique_ptr<flac_decoder_core> core(new flac_decoder_core());
            core->set_event_sink(m_sink.get());
            track_info_store fresh;
            core->read_metadata(m_file, false, &fresh, abort);
            core->keep_integers(m_raw_bits == 32);
            m_core = std::move(core);
            m_at_start = true;
            return;
        }
        const double rate = m_core->stream_info().sample_rate;
        double target = std::floor(seconds * rate + 0.5);
        if (!(target > 0)) target = 0;
        m_core->seek_sample(static_cast<uint64_t>(target), abort);
        m_at_start = target == 0;
    }

    void set_event_sink(decoder_event_sink* sink) {
        m_sink.assign(sink);
        if (m_core) m_core->set_event_sink(sink);
    }

    void on_idle(const abort_signal& abort) { m_file->on_idle(abort); }

    track_info_store info;
    // Where the file's CUESHEET block starts and ends each track (all 0 without a usable block), and the
    // block's sheet text (empty without one).
    flac_cuesheet_ends block_ends;
    kpl::utf8_string_tight block_sheet;
    // Whether the file's sheet is the block's: no "cuesheet" comment gives another.
    bool sheet_from_block = false;
    // Where "fLaC" lies when bytes other than ID3v2 tags come before it (0: it does not).
    uint64_t late_marker = 0;
    // Whether the metadata read ended at a damaged block; then the blocks read before it and where frames are
    // looked for in the file (0: unknown).
    bool damaged_metadata = false;
    uint32_t damaged_blocks_read = 0;
    uint64_t frames_from = 0;

private:
    file_stream_ref m_file;
    bool m_seekable = false;
    std::unique_ptr<flac_decoder_core> m_core;
    bool m_at_start = false;
    uint32_t m_raw_bits = 0;
    service_ptr<decoder_event_sink> m_sink;
};

// What the three facets share: the file, its subsong table and the active decoder.
class flac_file : public cue_subsong_file<flac_file, flac_open_state> {
public:
    void open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort) {
        m_path = path;
        m_file = file;
        flac_open_state state;
        state.open(m_file, path, reason, abort);
        if (reason == input_open_info)
            load_cue_for_info(state.info);
        else
            embedded_cue_load(m_cue, state.info);
        m_block_ends = state.block_ends;
        end_tracks_at_block_ends();
    }

private:
    friend cue_subsong_file<flac_file, flac_open_state>;

    uint32_t begin_initialise(uint32_t flags, const abort_signal&) { return flags; }

    std::unique_ptr<flac_open_state> open_whole_file(uint32_t, const abort_signal& abort) {
        std::unique_ptr<flac_open_state> state(new flac_open_state());
        state->open(file(), m_path.c_str(), input_open_decode, abort);
        state->seek(0, abort);
        return state;
    }

    void commit_tags(track_info_store& to_write, bool removals, const abort_signal& abort) {
        flac_stream_place place;
        kpl::utf8_string_tight block_sheet;
        bool sheet_from_block = false;
        {
            // The file must still be a FLAC stream (and is rewound); the state lets go of it afterwards.
            flac_open_state state;
            state.open(file(), m_path.c_str(), input_open_write, abort);
            m_block_ends = state.block_ends;
            block_sheet = state.block_sheet;
            sheet_from_block = state.sheet_from_block;
            place.marker = state.late_marker;
            place.damaged_metadata = state.damaged_metadata;
            place.blocks_read = state.damaged_blocks_read;
            place.frames_from = state.frames_from;
        }
        keep_stored_layout(to_write, removals, block_sheet, sheet_from_block);
        flac_write_tags(m_file, m_path.c_str(), to_write, abort, place);
        m_cue_source.reset();
        // The tracks are what the file now says: the written sheet, else the CUESHEET block's, which a
        // write keeps (as a reader takes it when no comment gives a sheet).
        if (!block_sheet.is_empty() && !embedded_cue_holds_sheet(to_write)) {
            track_info_store written(to_write);
            written.meta_set("cuesheet", track_info::npos, block_sheet.c_str(), block_sheet.length());
            embedded_cue_load(m_cue, written);
        } else {
            embedded_cue_load(m_cue, to_write);
        }
        end_tracks_at_block_ends();
    }

    // The track layout stays as the file stored it. A CUESHEET block (on "Remove tags", also one beside a sheet
    // comment) gets no sheet comment or track numbers written beside it, as long as no track lost a field the
    // block gives it (only a sheet says that). A sheet comment is written back as it was, or with only its
    // tracks' TITLE lines changed, wherever that says what the tracks now hold.
    void keep_stored_layout(track_info_store& to_write, bool removals, const kpl::utf8_string_tight& block_sheet,
                            bool sheet_from_block) {
        if (block_sheet.is_empty() || !(removals || sheet_from_block)) {
            embedded_cue_keep_stored_sheet(cue(), to_write);
            return;
        }
        track_info_store block_info;
        block_info.set_length(to_write.get_length());
        block_info.meta_set("cuesheet", track_info::npos, block_sheet.c_str(), block_sheet.length());
        embedded_cue layout;
        embedded_cue_load(layout, block_info);
        if (!removals && !embedded_cue_keeps_layout_fields(cue(), layout)) return;
        track_info_store beside;
        if (embedded_cue_write_info_beside(cue(), layout, beside)) to_write.copy(beside);
    }

    // A CUESHEET block ends each track where its next record starts, which may come before the next cue
    // track (a track numbered 100 or above, or a lead-out before the end of the stream, lies between): a
    // subsong never plays audio the block gives to a record that is not one. This holds for a sheet from a
    // comment too wherever it starts the track where the block does (half a cue frame either way).
    void end_tracks_at_block_ends() {
        for (uint32_t k = 1; k < 100; ++k) {
            if (m_block_ends.seconds[k] <= 0) continue;
            kpl::rc_ptr<embedded_cue_entry> e = embedded_cue_find(cue(), k);
            if (!e || std::fabs(e->index_times[1] - m_block_ends.starts[k]) > 0.5 / cue_parser::cue_frames_per_second) {
                continue;
            }
            const double own = m_block_ends.seconds[k] - e->index_times[1];
            if (own > 0 && own < e->record.length) e->record.length = own;
        }
    }

    flac_cuesheet_ends m_block_ends;

    file_stream_ref& file() {
        // A failed replacement that could not reopen the file leaves the facet without one.
        if (!m_file) throw ketrel_io::exception_io_not_found();
        return m_file;
    }
};

class flac_decoder final : public cue_subsong_decoder<flac_file> {};

const char* const g_content_types[] = {"audio/flac", "audio/x-flac", "application/flac", "application/x-flac"};

// "Remove tags" keeps the file's track layout (see cue_subsong_file::stage_tag_removal).
class flac_writer final : public file_info_writer<flac_file, track_info_writer_subsong_tag_remover> {
public:
    bool stage_tag_removal(uint32_t subsong, const abort_signal& abort) override {
        return m_file.stage_tag_removal(subsong, abort);
    }
};

class flac_input final : public facet_input<flac_decoder, file_info_reader<flac_file>, flac_writer> {
public:
    bool accepts_content_type(const char* content_type) override {
        return mime_type_matches_any(content_type, g_content_types);
    }
    bool accepts_extension(const char*, const char* extension) override {
        return utf8_compare_nocase_fast(extension, "flac") == 0 || utf8_compare_nocase_fast(extension, "fla") == 0;
    }
};

service_factory_single<flac_input, input_service> g_flac_input;

}  // namespace

input_service& flac_input_service() { return g_flac_input.instance(); }
