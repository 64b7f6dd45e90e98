/*
 * Decodes WavPack files through libwavpack, which reads the main and correction files by way of
 * callbacks over file_stream. open first opens the main file alone and, if it proves hybrid, opens
 * again with a correction file when one is found. decode then unpacks blocks of samples, and
 * decode_raw builds integer output from its result. The callbacks cannot throw through the
 * library, so an abort reaches it as a failed read, and the methods check the abort signal after
 * the library call. When samples stop before the stated length, the file's blocks are walked to
 * tell a shortened file from a damaged one.
 */
#include "inputs/wavpack/wavpack_stream.h"

#include <wavpack/wavpack.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/guid.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/path_names.h"
#include "foundation/services/advanced_setting_entries.h"
#include "metadata/pcm_conversion/sample_kernels.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/tags/trailing_tag_io.h"

namespace {

// Counted per channel: the decode buffer holds 4096 times the channel count, at most 1048576
// values for the 256 channels open allows.
constexpr uint32_t samples_per_block = 4096;

uint32_t le32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

using reader_id = wavpack_reader_id;

// The stream-reader table: every failure becomes the return value libwavpack expects.
int32_t read_bytes(void* id, void* data, int32_t count) {
    auto* r = static_cast<reader_id*>(id);
    try {
        return count > 0 ? static_cast<int32_t>(r->file->read(data, static_cast<size_t>(count), *r->abort)) : 0;
    } catch (...) {
        // An abort and a failed read both look like the end of the data to the library. Its
        // callers therefore run abort.check() before they judge the result.
        return 0;
    }
}
int64_t get_pos(void* id) {
    auto* r = static_cast<reader_id*>(id);
    try {
        return static_cast<int64_t>(r->file->get_position(*r->abort));
    } catch (...) {
        return -1;
    }
}
int set_pos_abs(void* id, int64_t pos) {
    auto* r = static_cast<reader_id*>(id);
    try {
        if (pos < 0) return 1;
        r->file->seek(static_cast<uint64_t>(pos), *r->abort);
        return 0;
    } catch (...) {
        return 1;
    }
}
int set_pos_rel(void* id, int64_t delta, int origin) {
    auto* r = static_cast<reader_id*>(id);
    try {
        // The library's origin is handed on unchanged, so seek_from has to number its origins as
        // SEEK_SET, SEEK_CUR and SEEK_END do.
        r->file->seek_from(delta, origin, *r->abort);
        return 0;
    } catch (...) {
        return 1;
    }
}
int push_back_byte(void* id, int c) {
    auto* r = static_cast<reader_id*>(id);
    try {
        // Nothing is written: the file moves back one byte and the next read gets the same byte
        // again.
        r->file->seek_from(-1, seek_origin_current, *r->abort);
        return c;
    } catch (...) {
        return EOF;
    }
}
int64_t get_length(void* id) {
    auto* r = static_cast<reader_id*>(id);
    try {
        uint64_t size = r->file->get_size(*r->abort);
        // An unknown size becomes -1, so the marker value is not taken for a real length.
        return size == file_size_unknown ? -1 : static_cast<int64_t>(size);
    } catch (...) {
        return -1;
    }
}
int can_seek(void* id) {
    auto* r = static_cast<reader_id*>(id);
    try {
        return r->file->can_seek() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The write, truncate and close entries are null. WavpackCloseFile thus leaves the files open, and
// the stream's own references decide how long they live.
WavpackStreamReader64 g_wavpack_reader = {read_bytes, nullptr, get_pos,  set_pos_abs, set_pos_rel,
                                  push_back_byte, get_length, can_seek, nullptr, nullptr};

// Returns true or throws, never false, so the search below can tell a missing file from other
// failures by the exception's type.
bool try_open(const char* location, file_stream_ref& out, const abort_signal& abort) {
    file_system_open_read(out, location, abort);
    return true;
}

}  // namespace

std::vector<std::string> wavpack_correction_candidates(const char* path, const char* setting_text) {
    std::vector<std::string> out;
    kpl::utf8_string_tight candidate(path);
    candidate.append_cstr("c");
    kpl::utf8_string_tight name = kpl::filename_with_extension(candidate.c_str());
    const char* p = setting_text;
    while (*p) {
        const char* q = p;
        while (*q && *q != ';') ++q;
        if (q > p) {
            kpl::utf8_string_pow2 folder;
            folder.append(p, static_cast<size_t>(q - p));
            kpl::path_add_trailing_backslash(folder);
            folder.append_cstr(name.c_str());
            out.push_back(folder.c_str());
        }
        // Steps over a separator but not past the terminator, so "D:\x;" gives one folder and the
        // loop ends.
        p = *q ? q + 1 : q;
    }
    return out;
}

bool wavpack_correction_search(const char* path, file_stream_ref& out, const abort_signal& abort) {
    kpl::utf8_string_tight candidate(path);
    candidate.append_cstr("c");
    try {
        // The inner handlers take a missing file as a reason to try the next place; the outer one
        // takes the rest.
        try {
            return try_open(candidate.c_str(), out, abort);
        } catch (const ketrel_io::exception_io_not_found&) {
        }
        kpl::utf8_string_pow2 folders;
        advanced_settings::correction_file_folders.setting().get_text_value(folders);
        for (const std::string& place : wavpack_correction_candidates(path, folders.c_str())) {
            try {
                return try_open(place.c_str(), out, abort);
            } catch (const ketrel_io::exception_io_not_found&) {
            }
        }
    } catch (...) {
        // Any other failure ends the search: the stream plays without its correction data.
    }
    // The caller tests the result, but a reference left from before must not survive a failed
    // search either.
    out.reset();
    return false;
}

const char wavpack_file_ends_early[] = "Unexpected end of file";

// m_sink always points at a sink, so decode reports without a null test. Comparing it with the
// null sink shows whether somebody listens.
wavpack_stream::wavpack_stream() { m_sink.assign(decoder_event_sink::null_sink()); }

wavpack_stream::~wavpack_stream() { close(); }

void wavpack_stream::close() {
    if (m_context) WavpackCloseFile(m_context);
    m_context = nullptr;
}

// Can be called again on the same files: the old context goes first and both files return to their
// start, as an earlier opening has moved them. The ids keep a pointer to the caller's abort
// signal, which is good for this call alone; decode and seek put in their own before the library
// reads again.
void wavpack_stream::open_context(bool with_correction, const abort_signal& abort) {
    close();
    m_main_id = {m_main.get(), &abort};
    m_correction_id = {m_correction.get(), &abort};
    m_main->seek(0, abort);
    if (with_correction) m_correction->seek(0, abort);
    char error[128] = {};
    m_context = WavpackOpenFileInputEx64(&g_wavpack_reader, &m_main_id, with_correction ? &m_correction_id : nullptr, error,
                                         OPEN_NORMALIZE, 0);
    // Comes before the null test, because an aborted read also makes the opening fail and would be
    // reported as bad data.
    abort.check();
    if (!m_context) throw ketrel_io::exception_io_data();
}

void wavpack_stream::open(const file_stream_ref& main, const char* path, const abort_signal& abort) {
    if (!main->can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    abort.check();
    m_main = main;
    m_path = path;
    m_correction.reset();
    open_context(false, abort);
    // The mode is known once a context exists, so the main file is opened by itself before a
    // correction file is looked for.
    if (WavpackGetMode(m_context) & MODE_HYBRID) {
        if (wavpack_correction_search(path, m_correction, abort)) {
            try {
                open_context(true, abort);
            } catch (const ketrel_io::exception_io_data&) {
                // A correction file libwavpack cannot use: the main file alone.
                m_correction.reset();
                open_context(false, abort);
            }
        }
    }
    // Read from the final context: the correction bit depends on whether the second file was
    // accepted.
    m_mode = static_cast<uint32_t>(WavpackGetMode(m_context));
    m_rate = WavpackGetSampleRate(m_context);
    m_channels = static_cast<uint32_t>(WavpackGetNumChannels(m_context));
    // The lower limit on the rate also keeps the division below away from zero.
    if (m_rate < 1000 || m_rate > 2822400 || m_channels < 1 || m_channels > 256) throw ketrel_io::exception_io_data();
    int64_t total = WavpackGetNumSamples64(m_context);
    // A stream of unknown length (-1) has no length rather than a made-up one.
    m_length = total > 0 ? static_cast<double>(total) / m_rate : 0.0;
    m_end = false;
    m_report_correction = (m_mode & wavpack_mode_correction) != 0;
}

uint32_t wavpack_stream::bits_per_sample() const {
    return m_context ? static_cast<uint32_t>(WavpackGetBitsPerSample(m_context)) : 16;
}

kpl::utf8_string_tight wavpack_stream::profile() const {
    kpl::utf8_string_tight out(m_mode & wavpack_mode_high ? "high" : m_mode & wavpack_mode_fast ? "fast" : "normal");
    if (m_mode & wavpack_mode_hybrid) out.append_cstr(", hybrid");
    return out;
}

void wavpack_stream::read_full_info(track_info& info, const abort_signal& abort) {
    info.set_length(m_length);
    info.info_set("codec", track_info::npos, "WavPack", track_info::npos);
    info.info_set_int("samplerate", m_rate);
    info.info_set_int("channels", m_channels);
    info.info_set_int("bitspersample", bits_per_sample());
    kpl::utf8_string_tight profile_text = profile();
    info.info_set("codec_profile", track_info::npos, profile_text.c_str(), track_info::npos);
    info.info_set("encoding", track_info::npos, m_mode & wavpack_mode_hybrid ? "hybrid" : "lossless", track_info::npos);
    unsigned char md5[16];
    // The checksum is listed for local files alone, and only when the stream stores one.
    if (WavpackGetMD5Sum(m_context, md5) && !m_main->is_remote()) {
        char hex[33];
        kpl::format_hex_bytes(md5, hex);
        info.info_set("md5", track_info::npos, hex, track_info::npos);
    }
    // The tag search moves the file the library is reading from. The position is kept here and
    // restored at the end, so decoding goes on where it was.
    const uint64_t position = m_main->get_position(abort);
    uint64_t audio_end = m_main->get_size(abort);
    try {
        // Until tags are located the whole file counts as audio. If locating works and reading the
        // tags then fails, the shorter size stays in use for the bitrate.
        audio_end = trailing_tags_locate(*m_main, nullptr, abort);
        trailing_tags_read(*m_main, info, abort);
    } catch (const ketrel_io::exception_io_data&) {
        // No trailing tags, or broken ones: the file counts as untagged.
    }
    info.set_bitrate_from_size(audio_end, m_length);
    m_main->seek(position, abort);
}

void wavpack_stream::set_event_sink(decoder_event_sink* sink) {
    m_sink.assign(sink ? sink : decoder_event_sink::null_sink());
}

bool wavpack_stream::decode(audio_block& block, const abort_signal& abort) {
    if (m_end || !m_context) return false;
    // The signal from the last call may no longer exist, so both readers get the current one
    // before the library reads.
    m_main_id.abort = &abort;
    m_correction_id.abort = &abort;
    // The library's error count runs over the whole stream; comparing it before and after the call
    // tells whether this block was damaged.
    const int errors = WavpackGetNumErrors(m_context);
    m_buffer.resize_pow2(samples_per_block * m_channels);
    uint32_t got = WavpackUnpackSamples(m_context, m_buffer.data(), samples_per_block);
    abort.check();
    const bool damaged = WavpackGetNumErrors(m_context) > errors;
    if (got == 0) {
        // Checked before the end is taken as such: a block that gave nothing because it is broken, or blocks
        // the library skipped as unreadable before the stream's stated length was reached. A file that only
        // ends early (an interrupted download) has played what it holds: a report, and the end.
        const int64_t total = WavpackGetNumSamples64(m_context);
        // With 44100 samples stated and the position at 40960 the stream is short. An unknown
        // length (-1) is never short, so no samples then means a plain end.
        const bool short_of_length = total > 0 && WavpackGetSampleIndex64(m_context) < total;
        // The block walk runs only when there is a shortfall without a new error. It moves the
        // main file, which does no harm: what follows is an exception or m_end, and m_end keeps
        // decode from the library until a seek.
        if (damaged || (short_of_length && !ends_early(abort))) throw ketrel_io::exception_io_data("File is corrupted");
        if (short_of_length) {
            if ((m_flags & decoder_flag_fail_on_damage) && m_sink.get() == decoder_event_sink::null_sink()) {
                throw ketrel_io::exception_io_data(wavpack_file_ends_early);
            }
            m_sink->report(wavpack_file_ends_early, 2);
            m_end = true;
        }
        return false;
    }
    uint32_t mask = channel_mask_from_windows(static_cast<uint32_t>(WavpackGetChannelMask(m_context)));
    // The stream's mask is used only if it names as many speakers as there are channels.
    if (channel_mask_count(mask) != m_channels) mask = channel_mask_default(m_channels);
    const uint32_t count = got * m_channels;
    if (m_mode & wavpack_mode_float) {
        // The library has stored float bit patterns in the integer buffer, so they are taken as
        // they are.
        block.set_data(reinterpret_cast<const float*>(m_buffer.data()), got, m_channels, m_rate, mask);
    } else {
        block.set_data_size(count);
        block.set_sample_count(got);
        block.set_channels(m_channels, mask);
        block.set_sample_rate(m_rate);
        float* out = block.get_data_writable();
        // value x 2^-(bits - 1) through the conversion kernel: the factor 2^(32 - bits) makes its scale exactly
        // that power of two, so every value is the one a plain loop gives.
        const int bytes = WavpackGetBytesPerSample(m_context);
        // Keeps the shift between 0 and 24. The scale follows the stored byte width, not
        // bits_per_sample(): with 3 bytes the factor is 256, and -8388608 becomes -1.0.
        if (bytes < 1 || bytes > 4) throw ketrel_io::exception_io_data();
        audio_int32_to_float(out, m_buffer.data(), count, static_cast<float>(uint64_t(1) << (32 - 8 * bytes)));
    }
    if (damaged) {
        // The block is already filled, so a listener gets the report and the damaged samples as
        // well. Without one, the flag decides between an error and playing on.
        m_sink->report("CRC mismatch", 2);
        if ((m_flags & decoder_flag_fail_on_damage) && m_sink.get() == decoder_event_sink::null_sink()) {
            throw ketrel_io::exception_io_data("File is corrupted (CRC mismatch)");
        }
    }
    return true;
}

// Hops from header to header without decoding. to_end stays false on the early returns: unknown
// file size, foreign data, or an impossible block size. The main file's position is not restored.
wavpack_stream::block_walk wavpack_stream::walk_blocks(const abort_signal& abort) {
    block_walk out;
    const uint64_t size = m_main->get_size(abort);
    if (size == file_size_unknown) return out;
    uint64_t at = 0, first = 0;
    bool any = false;
    while (at < size) {
        uint8_t h[32];
        m_main->seek(at, abort);
        const size_t got = m_main->read(h, sizeof h, abort);
        // Compares no more bytes than were read, so a file ending in "wv" counts as cut inside a
        // header, while other trailing data ends the walk.
        if (std::memcmp(h, "wvpk", got < 4 ? got : 4) != 0) return out;   // not a block: something else follows
        if (got < sizeof h) {                                              // the file ends inside a block's header
            out.last_cut = true;
            break;
        }
        const uint64_t block_size = 8 + uint64_t(le32(h + 4));
        // A block is at least its 32-byte header; refusing less also guarantees that the walk
        // moves forward.
        if (block_size < 32) return out;
        // The sample index has 40 bits, its top byte at offset 10: a 1 there with a zero low part
        // means 4294967296.
        const uint64_t index = le32(h + 16) | uint64_t(h[10]) << 32, samples = le32(h + 20);
        if (samples && !any) {
            first = index;
            any = true;
        }
        // Written as a subtraction because at is below size here, so nothing can overflow. A cut
        // block adds nothing to whole_end.
        if (block_size > size - at) {   // the block the file ends in
            out.last_cut = true;
            break;
        }
        // Positions count from the first block with samples: if that starts at 4096, a block at
        // 8192 with 4096 samples ends at 8192. Taking the maximum lets several blocks share one
        // index, as multichannel streams have them.
        if (samples && index >= first && index - first + samples > out.whole_end) out.whole_end = index - first + samples;
        at += block_size;
    }
    out.to_end = true;
    return out;
}

bool wavpack_stream::ends_early(const abort_signal& abort) {
    const block_walk walk = walk_blocks(abort);
    // If the whole blocks end at 40960 and the library stands there, the file merely stops. If it
    // stands at 36864, a whole block was dropped, which is damage.
    return walk.to_end && WavpackGetSampleIndex64(m_context) == static_cast<int64_t>(walk.whole_end);
}

bool wavpack_stream::cut_short(const abort_signal& abort) {
    const block_walk walk = walk_blocks(abort);
    const int64_t total = WavpackGetNumSamples64(m_context);
    // Needs no decoding, as it compares the blocks with the stated length. With an unknown length,
    // only a block cut at the end counts.
    return walk.to_end && (walk.last_cut || (total > 0 && walk.whole_end < static_cast<uint64_t>(total)));
}

bool wavpack_stream::decode_raw(audio_block& block, kpl::byte_array& raw, const abort_signal& abort) {
    if (!decode(block, abort)) return false;
    const uint32_t bits = bits_per_sample();
    // Decides by the stream's format, not by the block, which holds floats either way. m_buffer
    // still has the integers from the decode call above.
    if (bits == 32 && !(m_mode & wavpack_mode_float) && WavpackGetBytesPerSample(m_context) == 4) {
        // 32-bit integers do not fit a float: the library's samples as they are.
        const uint32_t count = kpl::checked_multiply(block.get_sample_count(), block.get_channels());
        raw.resize_exact(kpl::checked_multiply(count, 4));
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t u = static_cast<uint32_t>(m_buffer[i]);
            // Lowest byte first, whatever the machine's order: 0x01020304 is stored as 04 03 02
            // 01.
            raw[4 * i] = static_cast<uint8_t>(u);
            raw[4 * i + 1] = static_cast<uint8_t>(u >> 8);
            raw[4 * i + 2] = static_cast<uint8_t>(u >> 16);
            raw[4 * i + 3] = static_cast<uint8_t>(u >> 24);
        }
        return true;
    }
    if (!block.to_pcm(raw, bits)) throw ketrel_io::exception_io_data();
    if (bits == 8) {
        // Shifts signed 8-bit values to unsigned, wrapping within the byte: -128 becomes 0, 0
        // becomes 128 and 127 becomes 255.
        for (uint32_t i = 0; i < raw.count(); ++i) raw[i] = static_cast<uint8_t>(raw[i] - 128);
    }
    return true;
}

void wavpack_stream::seek(double seconds, const abort_signal& abort) {
    // A target at or behind the end needs no library call; the next decode returns false, and a
    // later seek to an earlier time clears the mark.
    if (seconds >= m_length) {
        m_end = true;
        return;
    }
    m_end = false;
    abort.check();
    if (m_rate < 1000 || m_rate > 2822400) throw ketrel_io::exception_io_data();
    m_main_id.abort = &abort;
    m_correction_id.abort = &abort;
    // Rounds to the nearest sample: 0.00002 s at 44100 Hz is 0.882, so sample 1.
    double target = std::floor(m_rate * seconds + 0.5);
    // Written as a negated test so that NaN goes to the start along with negative times.
    if (!(target > 0)) target = 0;
    int ok = WavpackSeekSample64(m_context, static_cast<int64_t>(target));
    abort.check();
    if (!ok) throw ketrel_io::exception_io_data();
}

bool wavpack_stream::take_correction_report() {
    bool report = m_report_correction;
    // Cleared on reading, so the caller hears of the correction file once for each open.
    m_report_correction = false;
    return report;
}

void wavpack_stream::on_idle(const abort_signal& abort) {
    // Either reference may be empty: both before open, the correction file also when none is in
    // use.
    if (m_main) m_main->on_idle(abort);
    if (m_correction) m_correction->on_idle(abort);
}
