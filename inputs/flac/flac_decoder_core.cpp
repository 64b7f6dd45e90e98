/*
 * Drives a libFLAC stream decoder over a file stream and delivers float audio blocks.
 * read_metadata comes first: it initialises libFLAC and gathers the stream info, comments, channel
 * mask and cue sheet; decode then pulls frames, and seek_sample, flush and resume restart decoding
 * elsewhere. libFLAC calls back into static functions that let no exception out; the read and
 * write callbacks park theirs in m_callback_error, and fail() rethrows it once libFLAC has
 * returned. A frame goes straight into the caller's block when one is waiting, otherwise into
 * m_queue, and used frames are recycled through m_free.
 */
#include "inputs/flac/flac_decoder_core.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/flac/flac_cuesheet.h"
#include "inputs/flac/flac_metadata.h"
#include "inputs/flac/flac_samples.h"
#include "metadata/audio_block.h"
#include "metadata/cue/embedded_cue.h"
#include "metadata/track_info.h"

// Puts the caller's abort signal in place for one libFLAC call and restores the previous one.
class flac_decoder_core::abort_scope {
public:
    abort_scope(flac_decoder_core& core, const abort_signal& abort) : m_core(core), m_saved(core.m_abort) {
        core.m_abort = &abort;
        // An error parked during an earlier call must not be rethrown as the failure of this one.
        core.m_callback_error = nullptr;
    }
    ~abort_scope() { m_core.m_abort = m_saved; }
    abort_scope(const abort_scope&) = delete;
    abort_scope& operator=(const abort_scope&) = delete;

private:
    flac_decoder_core& m_core;
    const abort_signal* m_saved;
};

// m_abort starts at abort_never, and each abort_scope restores it, so it can be dereferenced
// outside a scope too.
flac_decoder_core::flac_decoder_core() : m_decoder(FLAC__stream_decoder_new()), m_abort(&abort_never) {
    if (!m_decoder) kpl::throw_bad_alloc();
    m_sink = decoder_event_sink::null_sink();
}

flac_decoder_core::~flac_decoder_core() {
    FLAC__stream_decoder_delete(m_decoder);
    // A frame is in m_queue or in m_free, not in both, so each is deleted once.
    for (frame* f : m_queue) delete f;
    for (frame* f : m_free) delete f;
}

void flac_decoder_core::set_event_sink(decoder_event_sink* sink) {
    m_sink_ref.assign(sink);
    // error_callback uses m_sink without a null test, so a null sink is replaced by the null
    // object.
    m_sink = sink ? sink : decoder_event_sink::null_sink();
}

// Turns a libFLAC failure into an exception; called inside an abort_scope, whose signal it tests.
// The abort comes first, so a cancelled read surfaces as exception_aborted whatever was parked.
// Next comes the parked exception, which keeps its original type, and only a failure with no other
// cause becomes exception_io_data.
void flac_decoder_core::fail() {
    if (m_abort->is_set()) throw ketrel_io::exception_aborted();
    if (m_callback_error) {
        std::exception_ptr error = m_callback_error;
        m_callback_error = nullptr;
        std::rethrow_exception(error);
    }
    throw ketrel_io::exception_io_data();
}

size_t flac_decoder_core::read_bytes(uint8_t* out, size_t n) { return m_file->read(out, n, *m_abort); }

// Moves the queued frames to m_free with their buffers, from the back so that nothing has to
// shift.
void flac_decoder_core::clear_queue() {
    while (m_queue.count() > 0) {
        m_free.append(m_queue[m_queue.count() - 1]);
        m_queue.remove_at(m_queue.count() - 1);
    }
}

void flac_decoder_core::read_metadata(file_stream_ref file, bool seekable, track_info* info,
                                      const abort_signal& abort) {
    abort_scope scope(*this, abort);
    m_error_reported = false;
    m_file = file;
    m_file->rewind(abort);
    m_size = seekable ? m_file->get_size(abort) : file_size_unknown;
    if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_UNINITIALIZED) {
        // Only possible before initialisation. By default libFLAC passes on STREAMINFO alone, and
        // comments and cue sheets would not reach on_metadata.
        FLAC__stream_decoder_set_metadata_respond_all(m_decoder);
    }
    m_info = info;
    m_has_stream_info = false;
    m_metadata_bytes = 0;
    m_channel_mask = 0;
    m_has_cuesheet = false;
    m_sheet_from_block = false;
    m_cuesheet_text.reset();
    m_cuesheet_ends = flac_cuesheet_ends();
    m_cuesheet_error.reset();
    m_at_end = false;
    clear_queue();
    // libFLAC accepts a seek callback only together with tell, length and eof, so the four are
    // given or left out as a group; without them it treats the stream as not seekable.
    FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_stream(
        m_decoder, &read_callback, seekable ? &seek_callback : nullptr, seekable ? &tell_callback : nullptr,
        seekable ? &length_callback : nullptr, seekable ? &eof_callback : nullptr, &write_callback,
        &metadata_callback, &error_callback, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        m_info = nullptr;
        fail();
    }
    m_blocks_read = 0;
    m_metadata_damaged = false;
    m_frames_from = 0;
    FLAC__bool ok = FLAC__stream_decoder_process_until_end_of_metadata(m_decoder);
    // The caller's info is written by callbacks only during the metadata pass. The callbacks let
    // no exception out, so this line is reached and no later callback can use the pointer.
    m_info = nullptr;
    // A block whose content does not fit its stated length (a comment's or the vendor's length running past
    // the block, say) makes libFLAC stop reading metadata there, report the damage and look for frames from
    // where its read stopped: that block and any after it are left out, and the audio still plays.
    if (!ok) {
        // Only damage that leaves libFLAC searching for a frame, with STREAMINFO already read, can
        // be survived. An abort, a failed read or a missing STREAMINFO ends the open.
        if (m_abort->is_set() || m_callback_error || !m_has_stream_info ||
            FLAC__stream_decoder_get_state(m_decoder) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC) {
            fail();
        }
        m_metadata_damaged = true;
        FLAC__uint64 position = 0;
        if (seekable && FLAC__stream_decoder_get_decode_position(m_decoder, &position)) m_frames_from = position;
    }

    if (info) {
        info->info_set("codec", track_info::npos, "FLAC", track_info::npos);
        info->info_set("encoding", track_info::npos, "lossless", track_info::npos);
        // A "cuesheet" comment takes precedence over the CUESHEET block, and likewise hides the
        // error of a block that was refused. m_sheet_from_block records that the info's sheet came
        // from the block.
        if (!m_cuesheet_text.is_empty() && info->meta_find("cuesheet") < 0) {
            info->meta_set("cuesheet", track_info::npos, m_cuesheet_text.c_str(), m_cuesheet_text.length());
            m_sheet_from_block = true;
        }
        if (!m_cuesheet_error.is_empty() && info->meta_find("cuesheet") < 0) {
            info->info_set(embedded_cue_error_field, track_info::npos, m_cuesheet_error.c_str(),
                           m_cuesheet_error.length());
        }
    }
    // The rate divides below, so zero is refused first. The info may already be partly filled when
    // this throws.
    if (!m_has_stream_info || m_stream_info.sample_rate == 0) throw ketrel_io::exception_io_data();
    if (info && m_stream_info.total_samples > 0) {
        const uint64_t size = m_size;
        if (size != file_size_unknown) {
            uint64_t audio_bytes = size > m_metadata_bytes ? size - m_metadata_bytes : 0;
            double seconds = static_cast<double>(m_stream_info.total_samples) / m_stream_info.sample_rate;
            // Bytes times 0.008 are kilobits, and adding 0.5 before floor rounds to the nearest.
            // With 26460000 samples at 44100 Hz (600 s) and 60000000 audio bytes: 480000 / 600 =
            // 800 kbit/s.
            info->set_bitrate(static_cast<int64_t>(std::floor(audio_bytes * 0.008 / seconds + 0.5)));
        }
    }
}

bool flac_decoder_core::decode(audio_block& block, const abort_signal& abort) {
    if (m_at_end) return false;
    // Frames that arrived while no block was waiting, such as the one a seek delivers, are handed
    // out before libFLAC is asked for more.
    if (m_queue.count() == 0) {
        abort_scope scope(*this, abort);
        m_direct = &block;
        m_direct_filled = false;
        try {
            // One step of libFLAC may yield no frame, for example while it looks for a sync, so it
            // is repeated until a frame arrives or the stream ends. The abort check in each turn
            // keeps a long damaged stretch cancellable.
            while (!m_direct_filled && m_queue.count() == 0) {
                abort.check();
                if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
                    m_at_end = true;
                    break;
                }
                if (!FLAC__stream_decoder_process_single(m_decoder)) fail();
            }
        } catch (...) {
            // m_direct points at the caller's block and must not survive this call; a later seek
            // would otherwise write its frame into it.
            m_direct = nullptr;
            throw;
        }
        m_direct = nullptr;
        if (m_direct_filled) return true;
        if (m_at_end) return false;
    }
    frame* f = m_queue[0];
    m_queue.remove_at(0);
    block.set_data(f->samples.data(), f->count, f->channels, f->rate, f->mask);
    // m_integers holds the samples of the block returned last. The swap avoids a copy and leaves
    // the old buffer with the frame for reuse.
    if (m_keep_integers) m_integers.swap(f->integers);
    m_free.append(f);
    return true;
}

void flac_decoder_core::seek_sample(uint64_t sample, const abort_signal& abort) {
    clear_queue();
    // libFLAC refuses a target at or past the end, so such a seek just sets the end state and the
    // next decode returns false. A total of 0 means the length is unknown, and the seek is then
    // tried.
    if (m_stream_info.total_samples > 0 && sample >= m_stream_info.total_samples) {
        m_at_end = true;
        return;
    }
    abort_scope scope(*this, abort);
    m_error_reported = false;
    // During this call libFLAC passes the frame holding the target to write_callback, cut to begin
    // at that sample. m_direct is null here, so the frame lands in m_queue for the next decode.
    if (!FLAC__stream_decoder_seek_absolute(m_decoder, sample)) {
        // A failed seek leaves libFLAC needing a flush before it can decode again.
        FLAC__stream_decoder_flush(m_decoder);
        clear_queue();
        fail();
    }
    m_at_end = false;
}

// Differs from resume only in allowing a new damage report; resume keeps quiet about a stream
// already reported.
void flac_decoder_core::flush(const abort_signal& abort) {
    m_error_reported = false;
    resume(abort);
}

void flac_decoder_core::resume(const abort_signal& abort) {
    abort_scope scope(*this, abort);
    clear_queue();
    m_at_end = false;
    // Discards libFLAC's buffered input and makes it search for a frame sync, so decoding
    // continues from where the file now stands.
    if (!FLAC__stream_decoder_flush(m_decoder)) fail();
}

FLAC__StreamDecoderReadStatus flac_decoder_core::read_callback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                               size_t* bytes, void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        size_t got = core.read_bytes(buffer, *bytes);
        *bytes = got;
        // A short read is normal; only zero bytes mean the end of the stream.
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    } catch (...) {
        // The exception must not unwind through libFLAC's C code. It is parked, the abort status
        // makes the running libFLAC call fail, and fail() rethrows it.
        core.m_callback_error = std::current_exception();
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
}

FLAC__StreamDecoderSeekStatus flac_decoder_core::seek_callback(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                               void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        core.m_file->seek(offset, *core.m_abort);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    } catch (...) {
        // Nothing is parked here, so a failed file seek surfaces from fail() as exception_io_data,
        // or as an abort when the signal is set.
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
}

FLAC__StreamDecoderTellStatus flac_decoder_core::tell_callback(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                               void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        *offset = core.m_file->get_position(*core.m_abort);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    } catch (...) {
        return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    }
}

FLAC__StreamDecoderLengthStatus flac_decoder_core::length_callback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                                   void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        if (core.m_size == file_size_unknown) return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = core.m_size;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    } catch (...) {
        return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    }
}

FLAC__bool flac_decoder_core::eof_callback(const FLAC__StreamDecoder*, void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        // With no known size the end shows itself only by a read of zero bytes.
        if (core.m_size == file_size_unknown) return false;
        return core.m_file->get_position(*core.m_abort) >= core.m_size;
    } catch (...) {
        // A position that cannot be read counts as the end, so libFLAC stops reading.
        return true;
    }
}

FLAC__StreamDecoderWriteStatus flac_decoder_core::write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* header,
                                                                 const FLAC__int32* const buffer[], void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        core.on_frame(header, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    } catch (...) {
        core.m_callback_error = std::current_exception();
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

void flac_decoder_core::metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    // The stated length leaves out the 4-byte block header. Blocks that on_metadata cannot use are
    // counted too, since read_metadata subtracts this sum from the file size for the bitrate.
    core.m_metadata_bytes += static_cast<uint64_t>(block->length) + 4;
    ++core.m_blocks_read;
    try {
        core.on_metadata(block);
    } catch (...) {
        // A block that cannot be used only loses itself; libFLAC goes on with the next one.
    }
}

void flac_decoder_core::error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    flac_decoder_core& core = *static_cast<flac_decoder_core*>(data);
    try {
        // A cancelled read can look like damage and is not reported. Otherwise one report is made
        // until opening, seeking or flush clears the flag, which is set before the call so that a
        // throwing sink is not called again.
        if (core.m_abort->is_set() || core.m_error_reported) return;
        core.m_error_reported = true;
        core.m_sink->report("Corrupted FLAC stream", 2);
    } catch (...) {
        // A sink that fails must not unwind through libFLAC.
    }
}

void flac_decoder_core::on_metadata(const FLAC__StreamMetadata* block) {
    switch (block->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
        // Copied, because the block belongs to libFLAC and is valid only during the callback.
        m_stream_info = block->data.stream_info;
        m_has_stream_info = true;
        if (m_info) flac_streaminfo_to_info(block->data.stream_info, *m_info);
        break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
        const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
        if (m_info) flac_comments_to_info(comments, *m_info);
        const size_t name_length = std::strlen(flac_channel_mask_field);
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
            const char* entry = reinterpret_cast<const char*>(comments.comments[i].entry);
            const uint32_t length = comments.comments[i].length;
            // The length test comes first, so the byte at name_length lies inside the entry.
            if (!entry || length <= name_length || entry[name_length] != '=') continue;
            if (kpl::stricmp_ascii_counted(entry, name_length, flac_channel_mask_field, name_length) != 0) continue;
            flac_channel_mask_parse(entry + name_length + 1, length - static_cast<uint32_t>(name_length) - 1,
                                    m_channel_mask);
            // The first matching field decides, even when its value does not parse.
            break;
        }
        break;
    }
    case FLAC__METADATA_TYPE_CUESHEET:
        m_has_cuesheet = true;
        // A later CUESHEET block replaces an earlier one. Text and ends are cleared first because
        // flac_cuesheet_text leaves them unchanged when it refuses.
        m_cuesheet_text.reset();
        m_cuesheet_ends = flac_cuesheet_ends();
        try {
            // Without STREAMINFO the rate 0 makes the call refuse before it uses the total.
            flac_cuesheet_text(block->data.cue_sheet, m_has_stream_info ? m_stream_info.sample_rate : 0,
                               m_stream_info.total_samples, m_cuesheet_text, &m_cuesheet_ends);
            m_cuesheet_error.reset();
        } catch (const ketrel_io::exception_io_data& e) {
            // The file plays as one subsong; the reason reaches its info.
            m_cuesheet_error = e.what();
        }
        break;
    default:
        break;
    }
}

void flac_decoder_core::on_frame(const FLAC__Frame* header, const FLAC__int32* const buffer[]) {
    const uint32_t channels = header->header.channels;
    const uint32_t bits = header->header.bits_per_sample;
    const uint32_t count = header->header.blocksize;
    const uint32_t mask = flac_channel_mask(m_channel_mask, channels);
    // Thrown inside write_callback, which parks it for fail().
    if (mask == 0 || bits < 8) throw ketrel_io::exception_io_data();

    float* out;
    kpl::array<int32_t>* integers = m_keep_integers ? &m_integers : nullptr;
    // Direct output needs a waiting block that is still empty and no queued frame, which would
    // have to be played first.
    if (m_direct && !m_direct_filled && m_queue.count() == 0) {
        m_direct->set_data_size(kpl::checked_multiply(count, channels));
        m_direct->set_sample_count(count);
        m_direct->set_channels(channels, mask);
        m_direct->set_sample_rate(header->header.sample_rate);
        out = m_direct->get_data_writable();
        m_direct_filled = true;
    } else {
        frame* f;
        if (m_free.count() > 0) {
            f = m_free[m_free.count() - 1];
            m_free.remove_at(m_free.count() - 1);
        } else {
            f = new frame;
        }
        try {
            // Done before the frame is queued, so a failed allocation returns it to m_free instead
            // of losing it or queueing it half filled.
            f->samples.resize_pow2(kpl::checked_multiply(count, channels));
        } catch (...) {
            m_free.append(f);
            throw;
        }
        f->count = count;
        f->channels = channels;
        f->mask = mask;
        f->rate = header->header.sample_rate;
        m_queue.append(f);
        out = f->samples.data();
        // A queued frame keeps its own integers, as m_integers still belongs to the block
        // delivered before; decode swaps them in with the frame.
        if (integers) integers = &f->integers;
    }
    flac_samples_to_float(out, reinterpret_cast<const int32_t* const*>(buffer), channels, count, bits);
    if (integers) {
        integers->resize_pow2(kpl::checked_multiply(count, channels));
        int32_t* to = integers->data();
        // libFLAC delivers one array per channel, and the integers are stored interleaved: two
        // channels of two samples become L0 R0 L1 R1.
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t c = 0; c < channels; ++c) *to++ = buffer[c][i];
    }
}
