/*
 * Locates MPEG frames in a byte stream, works out how long the audio is and hands the frames out
 * one at a time. open sets up the file, analyse finds the tags, the first frame and the totals,
 * and read_frame relies on those results to know where to stop. The search and read steps share
 * m_frame as their buffer, so each one overwrites what the last left there. Streams that cannot
 * seek go back through m_pushback, which read_stream empties before it touches the file.
 */
#include "compressed_inputs/mpeg/mpeg_stream.h"

#include <cmath>
#include <cstring>

#include "compressed_inputs/mpeg/mpeg_seek_table.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/abortable_file.h"
#include "inputs/head_tail_file.h"
#include "metadata/tags/id3v2_tag_io.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/tags/trailing_tag_io.h"

mpeg_packet_decoder_opener mpeg_packet_decoder_test_opener = nullptr;

namespace {
// Neither size may exceed that of m_frame, which takes whole search blocks and whole frames.
constexpr uint32_t block_size = 16384;
constexpr uint32_t frame_capacity = 16384;
}  // namespace

mpeg_stream::mpeg_stream() { m_sink.assign(decoder_event_sink::null_sink()); }

mpeg_stream::~mpeg_stream() = default;

void mpeg_stream::open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort) {
    m_decoder.release();
    m_seek_table_handle = -1;
    m_path.assign_cstr(path);
    // Noted before filesystem_open_mode, because `file` is used as an open file afterwards in
    // either case and no longer tells who opened it.
    m_opened_by_input = !file;
    filesystem_open_mode(file, path, static_cast<uint32_t>(reason), abort);
    if (reason == input_open_decode && !file->is_in_memory() && !file->is_remote() && !file_system_is_remote(path) &&
        file->can_seek()) {
        abortable_file::wrap(file, abort_never, block_size);
    }
    // An info read goes back and forth between the head (ID3v2, the first frames) and the end (trailing tags,
    // the last frame): each end is read once.
    m_ends = reason == input_open_info ? head_tail_file::wrap(file, abort) : nullptr;
    // Assigned after the wrapping, so that m_file holds the very object m_ends points at; m_ends
    // is a bare pointer and owns nothing.
    m_file = file;
    m_timestamp = m_file->get_timestamp(abort);
    m_seekable = m_file->can_seek();
}

file_stats mpeg_stream::get_file_stats(const abort_signal& abort) { return file_stats_read(*m_file, abort); }

void mpeg_stream::message(const char* text, uint32_t level) { m_sink->report(text, level); }

// May leave by an exception, so callers bring their own state up to date before the call.
void mpeg_stream::report_error(const char* text) {
    if ((m_flags & decoder_flag_fail_on_damage) && !m_has_sink) throw ketrel_io::exception_io_data(text);
    m_sink->report(text, 2);
}

// m_sink is given the null sink rather than left empty, so m_has_sink is what tells report_error
// whether a real one was set.
void mpeg_stream::set_event_sink(decoder_event_sink* sink) {
    m_has_sink = sink != nullptr;
    m_sink.assign(sink ? sink : decoder_event_sink::null_sink());
}

// Loops over short reads, so a result below n means that the file has ended.
size_t mpeg_stream::read_stream(uint8_t* out, size_t n, const abort_signal& abort) {
    size_t got = 0;
    if (!m_pushback.empty()) {
        got = n < m_pushback.size() ? n : m_pushback.size();
        std::memcpy(out, m_pushback.data(), got);
        m_pushback.erase(m_pushback.begin(), m_pushback.begin() + static_cast<ptrdiff_t>(got));
    }
    while (got < n) {
        const size_t r = m_file->read(out + got, n - got, abort);
        if (r == 0) break;
        got += r;
    }
    return got;
}

// Puts the bytes in front of those already waiting, so of two pieces given back the later one is
// read first. It is called only for streams that cannot seek; on the others m_pushback stays empty
// and a plain m_file->seek is enough to move.
void mpeg_stream::unread(const uint8_t* bytes, size_t n) { m_pushback.insert(m_pushback.begin(), bytes, bytes + n); }

// The file is ahead of the reader by the bytes given back: with the file at 16384 and 10000 bytes
// waiting, the reader stands at 6384.
uint64_t mpeg_stream::stream_position(const abort_signal& abort) {
    return m_file->get_position(abort) - m_pushback.size();
}

uint64_t mpeg_stream::inner_id3v2_size(uint64_t position, const abort_signal& abort) {
    const size_t got = read_stream(m_frame + 4, 6, abort);
    const uint8_t* h = m_frame;
    // The size has 7 bits in each byte, so a set top bit means this is no tag. Bytes 0, 0, 2, 1
    // give 2 x 128 + 1 = 257, and the header makes it 267, or 277 when flag 0x10 announces a
    // footer as well.
    if (got == 6 && (h[5] & 0x0F) == 0 && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
        return (uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9]) + (h[5] & 0x10 ? 20 : 10);
    }
    if (m_seekable) {
        m_file->seek(position + 4, abort);
    } else {
        unread(m_frame + 4, got);
    }
    return 0;
}

// Asks the cache at the first use only. A 0 from get_handle is kept too, so a file that got no
// entry does not ask again until the next open.
int mpeg_stream::seek_table_handle() {
    if (m_seek_table_handle < 0) {
        m_seek_table_handle = mpeg_seek_table_cache::instance().get_handle(m_path.c_str(), m_timestamp);
    }
    return m_seek_table_handle;
}

// On success a seekable file is left at some other position and the caller must seek to the
// result, while a stream that cannot seek already stands at the frame. m_frame holds the searched
// block afterwards, not the frame.
int64_t mpeg_stream::find_first_frame(uint8_t word[4], const abort_signal& abort) {
    const uint64_t start = stream_position(abort);
    const uint64_t window = m_seekable ? 1048576 : 32768;
    const uint64_t size = m_file->get_size(abort);
    uint64_t block_start = start;
    for (;;) {
        if (m_seekable) m_file->seek(block_start, abort);
        const size_t got = read_stream(m_frame, block_size, abort);
        for (size_t i = 0; i + 4 <= got; ++i) {
            mpeg_frame_header h;
            if (!mpeg_parse_frame_header(m_frame + i, h)) continue;
            const uint64_t p = block_start + i;
            // A frame that would run past the end is no answer; later candidates of the block still are.
            if (size != file_size_unknown && p + h.frame_bytes > size) continue;
            uint8_t next[4];
            size_t next_got;
            // The following header may lie outside the block: at i = 16000 a frame of 417 bytes
            // ends at 16417, beyond the 16384 bytes read, and a seekable file fetches those four
            // bytes separately.
            if (i + h.frame_bytes + 4 <= got) {
                std::memcpy(next, m_frame + i + h.frame_bytes, 4);
                next_got = 4;
            } else if (m_seekable) {
                m_file->seek(p + h.frame_bytes, abort);
                next_got = m_file->read(next, 4, abort);
                m_file->seek(block_start + got, abort);
            } else {
                continue;
            }
            // A candidate with fewer than four bytes behind it cannot be confirmed, so a lone
            // frame at the very end of a file is not accepted.
            if (next_got < 4) continue;
            mpeg_frame_header second;
            mpeg_parse_frame_header(next, second);
            if (mpeg_headers_compatible(h, second)) {
                std::memcpy(word, m_frame + i, 4);
                // A stream that cannot seek is put back to the frame by giving the rest of the block back.
                if (!m_seekable) unread(m_frame + i, got - i);
                return static_cast<int64_t>(p);
            }
        }
        // A short block means the file has ended. The window is tested only after a full block, so
        // the search can go beyond it: without seeking, blocks end at 16384, 32765 and 49146, and
        // only the last exceeds 32768.
        if (got < block_size || block_start + got - start > window) return -1;
        // The last three bytes are searched again, since a header starting there would be split
        // between blocks; after 16384 bytes the next block starts at 16381.
        block_start += got - 3;
        if (!m_seekable) unread(m_frame + got - 3, 3);
    }
}

// Searches backwards for the last frame that matches `header` and fits, and returns the position
// just behind it, or -1. With an end of 100000, a 417-byte frame at 99500 gives 99917 and the 83
// bytes after it are left out. The end is m_audio_limit when that is known, so it has to be set
// before the call.
int64_t mpeg_stream::find_stream_end(uint64_t first, const mpeg_frame_header& header, const abort_signal& abort) {
    const uint64_t size = m_audio_limit != 0 ? m_audio_limit : m_file->get_size(abort);
    if (size == file_size_unknown || size <= first) return -1;
    uint64_t block_end = size;
    for (;;) {
        const uint64_t block_start = block_end > first + block_size ? block_end - block_size : first;
        const uint32_t length = static_cast<uint32_t>(block_end - block_start);
        m_file->seek(block_start, abort);
        m_file->read_exact(m_frame, length, abort);
        // Starts at the last offset with four bytes left and counts down to 0; a block shorter
        // than four bytes is not searched at all.
        for (uint32_t i = length >= 4 ? length - 4 + 1 : 0; i-- > 0;) {
            mpeg_frame_header h;
            if (!mpeg_parse_frame_header(m_frame + i, h) || h.frame_bytes == 0) continue;
            if (!mpeg_headers_compatible(header, h)) continue;
            const uint64_t p = block_start + i;
            // A frame cut off by the end is passed over, so the whole frame before it becomes the
            // last.
            if (p + h.frame_bytes > size) continue;
            return static_cast<int64_t>(p + h.frame_bytes);
        }
        if (block_start <= first) return -1;
        // Overlaps by three bytes for headers split between blocks: after the block starting at
        // 83616 the next one ends at 83619.
        block_end = block_start + 3;
    }
}

// Needs m_layer, m_total_frames and m_samples_per_frame, and changes the trim and the total only
// when it returns true.
bool mpeg_stream::read_itunes_gapless(const abort_signal& abort) {
    uint64_t delay = 0, samples = 0;
    const uint64_t position = m_file->get_position(abort);
    bool found = false;
    try {
        m_file->seek(0, abort);
        found = read_id3v2_gapless_data(*m_file, delay, samples, abort);
    } catch (const ketrel_io::exception_io_data&) {
        found = false;
    }
    m_file->seek(position, abort);
    if (!found || samples == 0) return false;
    // Values the frames cannot hold are no gapless information: the file plays as if it had none.
    const uint64_t decoder_delay = mpeg_decoder_delay(m_layer);
    const uint64_t frame_samples = uint64_t(m_total_frames) * m_samples_per_frame;
    // The first test keeps the trim within 32 bits, and the second keeps the subtraction in the
    // third from wrapping. With 100 frames of 1152 samples (115200) and a delay of 2112, at most
    // 113088 samples are accepted.
    if (delay > 0xFFFFFFFFull - decoder_delay || delay > frame_samples || samples > frame_samples - delay) return false;
    m_start_trim = static_cast<uint32_t>(delay + decoder_delay);
    m_total_samples = static_cast<int64_t>(samples);
    m_info.accurate_length = true;
    return true;
}

// m_analysed is set only at the very end, so an analysis that threw starts again from the
// beginning of the file at the next call.
void mpeg_stream::analyse(const abort_signal& abort) {
    if (m_analysed) return;
    m_info = mpeg_stream_info();
    m_pushback.clear();
    // Leading ID3v2 tags, however many.
    m_file->rewind(abort);
    m_id3v2_bytes = 0;
    uint32_t tags = 0;
    uint64_t prefetched = 0;  // where the bytes read ahead of the tags end
    for (;;) {
        uint64_t tag = 0;
        if (m_seekable) {
            tag = skip_leading_id3v2(*m_file, m_id3v2_bytes, abort);
        } else {
            // The same test on a stream read once: the header's bytes go back when they are no tag.
            uint8_t h[10];
            const size_t got = read_stream(h, 10, abort);
            if (got == 10 && std::memcmp(h, "ID3", 3) == 0 && (h[5] & 0x0F) == 0 && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
                tag = (uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9]) + (h[5] & 0x10 ? 20 : 10);
                // The tag's body is read into m_frame just to get past it; a stream that ends
                // inside the tag has no frames to offer.
                for (uint64_t left = tag - 10; left > 0;) {
                    const size_t n = left < frame_capacity ? size_t(left) : frame_capacity;
                    if (read_stream(m_frame, n, abort) < n) throw ketrel_io::exception_io_data("No MPEG audio frames found");
                    left -= n;
                }
            } else {
                unread(h, got);
            }
        }
        if (tag == 0) break;
        m_id3v2_bytes += tag;
        ++tags;
        // A leading tag that runs past the head (a cover): the rest of it and the first frames behind it (or
        // the next tag's header) in one request, as far as the file goes.
        if (m_ends && m_id3v2_bytes + block_size > head_tail_file::head_span) {
            const uint64_t size = m_file->get_size(abort);
            const uint64_t end = m_id3v2_bytes + block_size < size ? m_id3v2_bytes + block_size : size;
            // Begins behind both the head and any earlier prefetch, so that a second large tag
            // does not request the same bytes again.
            const uint64_t from = prefetched > head_tail_file::head_span ? prefetched : head_tail_file::head_span;
            if (end > from && m_ends->prefetch(from, end - from, abort)) prefetched = end;
        }
    }
    if (tags >= 2) message("Multiple ID3v2 tags encountered", 1);

    uint8_t word[4];
    const int64_t first = find_first_frame(word, abort);
    if (first < 0) throw ketrel_io::exception_io_data("No MPEG audio frames found");
    mpeg_frame_header h;
    if (!mpeg_parse_frame_header(word, h)) throw ketrel_io::exception_io_data();
    // The search has moved the file; a stream that cannot seek was put back to the frame by
    // find_first_frame.
    if (m_seekable) m_file->seek(static_cast<uint64_t>(first), abort);
    m_layer = h.layer;
    const uint32_t decoder_delay = mpeg_decoder_delay(m_layer);
    m_sample_rate = h.sample_rate;
    m_samples_per_frame = h.samples_per_frame;
    m_channels = h.channels;
    m_audio_start = static_cast<uint64_t>(first);
    m_start_trim = decoder_delay;
    uint32_t bytes_per_frame = h.frame_bytes;
    m_total_samples = 0;

    // 0 stands for no known limit: find_stream_end then goes by the file size, and read_frame
    // leaves out its check against the tags.
    m_audio_limit = 0;
    if (m_seekable) {
        try {
            m_audio_limit = trailing_tags_locate(*m_file, nullptr, abort);
        } catch (const ketrel_io::exception_io_data&) {
            m_audio_limit = 0;
        } catch (const ketrel_io::exception_io_no_length&) {
            m_audio_limit = 0;
        }
        if (m_audio_limit <= uint64_t(first)) m_audio_limit = 0;  // no audio before tags: as if there were none
        m_file->seek(static_cast<uint64_t>(first), abort);
        // Cleared because the parsers below look at the whole frame length: if the file ends
        // inside the frame, they see zeros rather than bytes left from the search.
        std::memset(m_frame, 0, sizeof m_frame);
        m_file->read_exact(m_frame, 4, abort);
        if (!mpeg_parse_frame_header(m_frame, h) || h.frame_bytes < 1) throw ketrel_io::exception_io_data();
        const size_t body = m_file->read(m_frame + 4, h.frame_bytes - 4, abort);
        (void)body;
        bool header_frame = false;
        uint64_t end_pad = 0;
        // Measures from the first frame, so the header frame is included. It overwrites m_frame,
        // so the header frame must be parsed before it is called. The test in it also catches the
        // -1 of a failed search.
        auto stream_end_bytes = [&]() -> int64_t {
            const int64_t end = find_stream_end(static_cast<uint64_t>(first), h, abort);
            if (end <= first) throw ketrel_io::exception_io_data("MPEG stream ends before it starts");
            return end - first;
        };
        xing_header xing;
        vbri_header vbri;
        if (xing_parse(m_frame, h.frame_bytes, xing) && xing.frames >= 1) {
            m_total_frames = xing.frames;
            // The byte count covers the header frame too: one that leaves no audio behind it is not used.
            m_audio_bytes = xing.bytes > h.frame_bytes ? int64_t(xing.bytes) : stream_end_bytes();
            if (xing.delay >= 0 && xing.padding >= 0) {
                // The decoder's delay is moved from the end to the start. If it is 529, a delay of
                // 576 and a padding of 1500 trim 1105 samples in front and 971 behind, so 100
                // frames of 1152 leave 115200 - 2076 = 113124. A padding smaller than the
                // decoder's delay leaves nothing to trim at the end.
                m_start_trim = static_cast<uint32_t>(xing.delay) + decoder_delay;
                end_pad = static_cast<uint32_t>(xing.padding) > decoder_delay ? xing.padding - decoder_delay : 0;
                m_info.accurate_length = true;
                m_info.enc_delay = xing.delay;
                m_info.enc_padding = xing.padding;
                m_total_samples = m_total_frames * int64_t(m_samples_per_frame) - int64_t(m_start_trim) - int64_t(end_pad);
            }
            m_info.tool = xing.encoder;
            m_info.profile = xing.profile;
            header_frame = true;
        } else if (vbri_parse(m_frame, h.frame_bytes, vbri)) {
            m_total_frames = vbri.frames;
            m_audio_bytes = stream_end_bytes();
            m_info.profile = "VBR";
            header_frame = true;
        } else {
            m_info.profile = "CBR";
            m_audio_bytes = stream_end_bytes();
            // Takes every frame to be as long as the first, so 417000 bytes at 417 give 1000.
            // Where padding makes some frames longer this is an estimate, and read_frame stops by
            // bytes unless the length is marked accurate.
            m_total_frames = m_audio_bytes / h.frame_bytes;
        }
        if (m_total_frames <= 0 || m_audio_bytes <= 0) throw ketrel_io::exception_io_data();
        // The header frame holds no audio: with a first frame at 4096 of 417 bytes, the audio
        // starts at 4513 and is 417 bytes shorter. From here on h describes the first audio frame,
        // which is where the channel mode comes from.
        if (header_frame) {
            m_audio_start += h.frame_bytes;
            m_audio_bytes -= h.frame_bytes;
            m_file->seek(m_audio_start, abort);
            uint8_t word[4];
            if (m_file->read(word, 4, abort) < 4 || !mpeg_parse_frame_header(word, h)) {
                throw ketrel_io::exception_io_data("No MPEG audio frames after the VBR header");
            }
            if (m_audio_bytes <= 0) throw ketrel_io::exception_io_data();
        }
        if (m_info.accurate_length && m_total_samples <= 0) throw ketrel_io::exception_io_data();
        // Comes after the frame count is settled, because the tag's values are checked against it.
        if (!m_info.accurate_length && m_id3v2_bytes != 0) read_itunes_gapless(abort);
        if (!m_info.accurate_length) {
            m_total_samples = m_total_frames * int64_t(m_samples_per_frame);
        }
        if (m_total_samples <= 0) throw ketrel_io::exception_io_data();
        m_info.length = double(m_total_samples) / m_sample_rate;
        const double seconds = double(m_total_frames) * m_samples_per_frame / m_sample_rate;
        // An average over the audio: 417000 bytes in 1000 frames of 1152 samples at 44100 Hz last
        // 26.12 s, which gives 127.7 and is rounded to 128.
        m_info.bitrate = static_cast<int32_t>(double(m_audio_bytes) * 8 / seconds * 0.001 + 0.5);
    } else {
        // With -1 here read_frame applies neither a frame nor a byte limit and goes on until the
        // stream runs out. The bitrate is that of the first frame alone.
        m_total_frames = -1;
        m_audio_bytes = -1;
        m_info.length = -1;
        m_info.bitrate = static_cast<int32_t>(bytes_per_frame * 8.0 /
                                              (double(m_samples_per_frame) / m_sample_rate * 1000.0) + 0.5);
    }
    m_info.layer = m_layer;
    m_info.channels = static_cast<int32_t>(m_channels);
    m_info.sample_rate = static_cast<int32_t>(m_sample_rate);
    m_info.channel_mode = h.channel_mode;
    m_frames_read = 0;
    m_decoded_position = 0;
    m_analysed = true;
}

// Needs a finished analyse and the stream standing where a frame is due. A result of 0 covers the
// normal end, a cut frame and a failed resync alike.
uint32_t mpeg_stream::read_frame(bool want_body, const abort_signal& abort) {
    // An accurate length is counted in frames; otherwise the byte range decides, since the frame
    // count may be an estimate.
    if (m_info.accurate_length) {
        if (m_total_frames >= 0 && m_frames_read >= static_cast<uint64_t>(m_total_frames)) return 0;
    } else if (m_audio_bytes > 0 && stream_position(abort) >= m_audio_start + uint64_t(m_audio_bytes)) {
        return 0;
    }
    const uint64_t audio_end = m_audio_bytes > 0 ? m_audio_start + uint64_t(m_audio_bytes) : 0;
    uint64_t position = stream_position(abort);
    if (read_stream(m_frame, 4, abort) < 4) return 0;
    int64_t first_tag = -1;
    // Tags between frames (files joined end to end): an ID3v1 block, or an ID3v2 tag skipped by its own size.
    for (;;) {
        uint64_t tag = 0;
        size_t tag_read = 4;  // bytes of the tag already read
        if (std::memcmp(m_frame, "TAG", 3) == 0) {
            tag = 128;
        } else if (std::memcmp(m_frame, "ID3", 3) == 0) {
            tag = inner_id3v2_size(position, abort);
            tag_read = 10;
        }
        if (tag == 0) break;
        if (first_tag < 0) first_tag = static_cast<int64_t>(position);
        // A tag that reaches the end of the audio belongs to the end of the file, so the stream
        // ends here without a report.
        if (m_audio_bytes > 0 && position + tag >= audio_end) return 0;
        position += tag;
        if (m_seekable) {
            const uint64_t size = m_file->get_size(abort);
            if (size != file_size_unknown && position > size) return 0;
            m_file->seek(position, abort);
        } else {
            // Only the part not yet read is skipped: 124 bytes of an ID3v1 block after its first
            // 4, or the ID3v2 size less its 10-byte header.
            for (uint64_t left = tag - tag_read; left > 0;) {
                const size_t n = left < frame_capacity ? size_t(left) : frame_capacity;
                if (read_stream(m_frame, n, abort) < n) return 0;
                left -= n;
            }
        }
        if (read_stream(m_frame, 4, abort) < 4) return 0;
    }
    mpeg_frame_header h;
    uint32_t size = mpeg_parse_frame_header(m_frame, h) ? h.frame_bytes : 0;
    // Below 5 bytes there would be no body behind the header, and above frame_capacity the frame
    // would not fit m_frame.
    if (size < 5 || size > frame_capacity) {
        if ((std::memcmp(m_frame, "APET", 4) == 0 || std::memcmp(m_frame, "TAG", 3) == 0) && m_seekable) return 0;
        kpl::utf8_string_pow2 text("MPEG stream error at ");
        text << static_cast<unsigned long long>(position) << " bytes";
        report_error(text.c_str());
        // The search resumes one byte on, because a real header may overlap the bad word: after an
        // error at 1000 it starts at 1001.
        if (m_seekable)
            m_file->seek(position + 1, abort);
        else
            unread(m_frame + 1, 3);
        uint8_t word[4];
        const int64_t found = find_first_frame(word, abort);
        if (found < 0) {
            message("MPEG stream resync failed", 0);
            return 0;
        }
        if (m_seekable) m_file->seek(static_cast<uint64_t>(found), abort);
        // Read again because the search filled m_frame with its own block.
        if (read_stream(m_frame, 4, abort) < 4 || !mpeg_parse_frame_header(m_frame, h)) {
            message("MPEG stream parser internal error", 1);
            return 0;
        }
        // The decoder carries state from frame to frame, which no longer fits after a gap. There
        // may be no decoder yet.
        if (m_decoder) m_decoder->reset_after_seek();
        position = static_cast<uint64_t>(found);
        size = h.frame_bytes;
        text = "MPEG stream resync successful at ";
        text << static_cast<unsigned long long>(position);
        message(text.c_str(), 0);
    } else if (first_tag >= 0) {
        kpl::utf8_string_pow2 text("ID3 tag garbage inside MPEG stream at ");
        text << static_cast<unsigned long long>(first_tag) << " bytes";
        report_error(text.c_str());
    }
    // A frame that runs into the tags at the end (a file cut inside its last frame, tagged afterwards) is no
    // audio: the stream ends where the tags begin.
    if (m_audio_limit != 0 && position + size > m_audio_limit) return 0;
    // m_frames_read is still the index of this frame, as it is raised only at the end. With audio
    // starting at 4513, a frame at 46213 read after 100 others is stored as offset 41700, frame
    // 100. Frames lost to damage are not counted. The position test keeps the subtraction from
    // wrapping.
    if (m_seekable && position >= m_audio_start) {
        mpeg_seek_table_cache::instance().add_point(seek_table_handle(), position - m_audio_start, m_frames_read);
    }
    const bool strict = (m_flags & decoder_flag_fail_on_damage) != 0;
    // The body is also read when nobody wants it if it must be checked, or if the stream has no
    // other way past it.
    if (want_body || strict || !m_seekable) {
        // A frame cut by the end of the file ends the stream after the frames before it.
        if (read_stream(m_frame + 4, size - 4, abort) < size - 4) return 0;
        if (strict) {
            mpeg_frame_header again;
            if (!mpeg_parse_frame_header(m_frame, again) || size < again.frame_bytes) {
                throw ketrel_io::exception_io_data("MPEG frame header changed");
            }
            if (!mpeg_frame_crc_ok(m_frame, size, again) && !m_crc_mismatch_reported) {
                // Set before the report, which may throw, so that the mismatch is reported once.
                m_crc_mismatch_reported = true;
                report_error("MPEG frame checksum mismatch.");
            }
        }
    } else {
        // Seeking past the body would hide a frame cut by the end of the file, so the size is
        // compared here to end the stream as reading the body would.
        const uint64_t file_size = m_file->get_size(abort);
        if (file_size != file_size_unknown && position + size > file_size) return 0;
        m_file->seek(position + size, abort);
    }
    ++m_frames_read;
    return size;
}

void mpeg_stream::get_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
    if (subsong != 0) throw ketrel_io::exception_io_data();
    analyse(abort);
    if (m_info.enc_delay != -1) info.info_set_int("enc_delay", m_info.enc_delay);
    if (m_info.enc_padding != -1) info.info_set_int("enc_padding", m_info.enc_padding);
    if (m_info.accurate_length) info.info_set("mp3_accurate_length", track_info::npos, "yes", track_info::npos);
    if (m_info.bitrate != -1) info.info_set_int("bitrate", m_info.bitrate);
    // Both an unknown length (-1) and the initial 0 are passed on as -1.
    info.set_length(m_info.length > 0 ? m_info.length : -1);
    static const char* const codecs[] = {"", "MP1", "MP2", "MP3"};
    info.info_set("codec", track_info::npos, codecs[m_layer], track_info::npos);
    info.info_set("encoding", track_info::npos, "lossy", track_info::npos);
    if (m_info.channels != -1) info.info_set_int("channels", m_info.channels);
    if (m_info.sample_rate != -1) info.info_set_int("samplerate", m_info.sample_rate);
    static const char* const modes[] = {"stereo", "joint stereo", "dual channel", "mono"};
    if (m_info.channel_mode >= 0) info.info_set("mp3_stereo_mode", track_info::npos, modes[m_info.channel_mode], track_info::npos);
    if (!m_info.tool.is_empty()) info.info_set("tool", track_info::npos, m_info.tool.c_str(), track_info::npos);
    if (!m_info.profile.is_empty()) {
        info.info_set("codec_profile", track_info::npos, m_info.profile.c_str(), track_info::npos);
    }
    if (m_seekable) {
        // Reading the tags moves the file, so its position is put back for a later read_frame.
        // Only exception_io_data is swallowed; others reach the caller.
        const uint64_t position = m_file->get_position(abort);
        try {
            read_id3v2_and_trailing_tags(*m_file, info, abort);
        } catch (const ketrel_io::exception_io_data&) {
            // No tags, or broken ones: the info stays without them.
        }
        m_file->seek(position, abort);
    }
}

bool mpeg_stream::can_seek() {
    if (!m_initialised) throw kpl::exception_dynamic_assert();
    return m_seekable;
}

void mpeg_stream::on_idle(const abort_signal& abort) {
    if (!m_initialised) throw kpl::exception_dynamic_assert();
    m_file->on_idle(abort);
}
