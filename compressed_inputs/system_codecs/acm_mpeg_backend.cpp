/*
 * Decodes MPEG audio packets to 16-bit PCM through an ACM stream. decode() finds the packet's
 * format and opens a stream if there is none; feed() copies the packet into m_input, convert()
 * appends the codec's output to m_pcm, and give() moves that into the caller's block. When the
 * format changes, one call drains and closes the old stream and starts the new one, with m_held
 * carrying the new output to the next call. The prepared header points into m_input and m_output,
 * so neither vector may be resized while a stream is open.
 */
#include "compressed_inputs/system_codecs/acm_mpeg_backend.h"

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstring>

#include "compressed_inputs/system_codecs/mpeg_packet_format.h"
#include "compressed_inputs/system_codecs/system_codecs.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"

namespace {
constexpr uint32_t input_capacity = 65536;
// 40000 bytes per second is 320 kbit/s. The figure goes into the source format and also scales the
// output buffer.
constexpr uint32_t nominal_bytes_per_second = 40000;

HACMSTREAM stream_of(void* p) { return static_cast<HACMSTREAM>(p); }
}  // namespace

acm_mpeg_sizes acm_mpeg_buffer_sizes(uint32_t rate, uint32_t channels) {
    // For 44100 Hz stereo this is 176400, and the output buffer becomes 65536 + 578028 = 643564
    // bytes. MulDiv keeps a 64-bit product, which is needed because 65536 x 352800 does not fit in
    // 32 bits.
    const int pcm_per_second = static_cast<int>(rate * channels * 2);
    return {input_capacity,
            input_capacity + static_cast<uint32_t>(MulDiv(int(input_capacity), 2 * pcm_per_second,
                                                          int(nominal_bytes_per_second)))};
}

void acm_mpeg_backend::open(uint32_t rate, uint32_t channels) {
    if (rate == 0 || channels == 0) throw exception_codec_setup("MPEG decoder: no sample rate or channel count");
    MPEGLAYER3WAVEFORMAT source = {};
    source.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    source.wfx.nChannels = static_cast<WORD>(channels);
    source.wfx.nSamplesPerSec = rate;
    source.wfx.nAvgBytesPerSec = nominal_bytes_per_second;
    source.wfx.nBlockAlign = 1;
    source.wfx.wBitsPerSample = 0;
    source.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    source.wID = MPEGLAYER3_ID_MPEG;
    source.fdwFlags = 0;
    source.nBlockSize = 256;
    source.nFramesPerBlock = 1;
    source.nCodecDelay = 0;
    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(channels);
    pcm.nSamplesPerSec = rate;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(channels * 2);
    pcm.nAvgBytesPerSec = rate * channels * 2;
    HACMSTREAM stream = nullptr;
    // No callback is given, so conversions run synchronously and their results can be read as soon
    // as acmStreamConvert returns.
    MMRESULT r = acmStreamOpen(&stream, nullptr, &source.wfx, &pcm, nullptr, 0, 0, 0);
    if (r != 0) {
        kpl::utf8_string_pow2 text("The system's MPEG Layer-3 codec cannot be opened (ACM error ");
        text << static_cast<unsigned>(r) << ")";
        throw exception_codec_setup(text.c_str());
    }
    const acm_mpeg_sizes sizes = acm_mpeg_buffer_sizes(rate, channels);
    // The buffers get their full size before the header takes their addresses; later code
    // overwrites them in place.
    m_input.assign(sizes.input_bytes, 0);
    m_output.assign(sizes.output_bytes, 0);
    ACMSTREAMHEADER* header = new ACMSTREAMHEADER();
    header->cbStruct = sizeof *header;
    header->pbSrc = m_input.data();
    header->cbSrcLength = sizes.input_bytes;
    header->pbDst = m_output.data();
    header->cbDstLength = sizes.output_bytes;
    r = acmStreamPrepareHeader(stream, header, 0);
    if (r != 0) {
        // The members are not set yet and close() would do nothing, so the header and the stream
        // are freed here.
        delete header;
        acmStreamClose(stream, 0);
        throw exception_codec_setup("The system's MPEG Layer-3 codec cannot be prepared");
    }
    m_stream = stream;
    m_header = header;
    m_stream_rate = rate;
    m_stream_channels = channels;
    // m_held is left alone on purpose: during a format change decode() keeps the old stream's PCM
    // there while this runs.
    m_input_fill = 0;
    m_started = false;
    m_ended = false;
}

void acm_mpeg_backend::close() {
    if (!m_stream) return;
    ACMSTREAMHEADER* header = static_cast<ACMSTREAMHEADER*>(m_header);
    // ACM expects the source length the header was prepared with, but convert() has since set it
    // to the fill, so the full size is put back.
    header->cbSrcLength = static_cast<DWORD>(m_input.size());
    acmStreamUnprepareHeader(stream_of(m_stream), header, 0);
    acmStreamClose(stream_of(m_stream), 0);
    delete header;
    m_stream = nullptr;
    m_header = nullptr;
}

// The stream and its buffers stay open; clearing m_started makes the next conversion pass the
// START flag, so the codec begins afresh.
void acm_mpeg_backend::reset() {
    m_held.clear();
    m_input_fill = 0;
    m_started = false;
    m_ended = false;
}

void acm_mpeg_backend::convert() {
    ACMSTREAMHEADER* header = static_cast<ACMSTREAMHEADER*>(m_header);
    header->cbSrcLength = m_input_fill;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    // The first conversion after open() or reset() passes START and later ones BLOCKALIGN, which
    // lets the codec leave an incomplete block unread. END is added at the end of a stream so that
    // the codec gives out what it holds.
    DWORD flags = m_started ? ACM_STREAMCONVERTF_BLOCKALIGN : ACM_STREAMCONVERTF_START;
    if (m_ended) flags |= ACM_STREAMCONVERTF_END;
    m_started = true;
    if (acmStreamConvert(stream_of(m_stream), header, flags) != 0) {
        // A conversion that fails gives no output; its input is dropped.
        m_input_fill = 0;
        return;
    }
    const uint32_t used = header->cbSrcLengthUsed < m_input_fill ? header->cbSrcLengthUsed : m_input_fill;
    // Bytes the codec did not use move to the front, where the next packet joins them: with 1000
    // bytes held and 800 used, 200 remain. The ranges can overlap, hence memmove.
    std::memmove(m_input.data(), m_input.data() + used, m_input_fill - used);
    m_input_fill -= used;
    const uint32_t out = header->cbDstLengthUsed < m_output.size() ? header->cbDstLengthUsed
                                                                   : static_cast<uint32_t>(m_output.size());
    m_pcm.insert(m_pcm.end(), m_output.begin(), m_output.begin() + out);
}

void acm_mpeg_backend::feed(const uint8_t* p, size_t size, const abort_signal& abort) {
    while (size > 0) {
        // A packet of 100000 bytes meeting an empty buffer goes in as 65536 bytes, then, if the
        // conversion took them all, as 34464.
        const size_t room = m_input.size() - m_input_fill;
        const size_t part = size < room ? size : room;
        std::memcpy(m_input.data() + m_input_fill, p, part);
        m_input_fill += static_cast<uint32_t>(part);
        p += part;
        size -= part;
        const uint32_t before = m_input_fill;
        convert();
        if (size > 0 && m_input_fill == before) {
            // The codec takes nothing from a full buffer: start over with what is left.
            m_input_fill = 0;
        }
        abort.check();
    }
}

void acm_mpeg_backend::give(audio_block& block, uint32_t rate, uint32_t channels) {
    block.reset();
    if (!m_pcm.empty()) {
        block.set_data_int(m_pcm.data(), static_cast<uint32_t>(m_pcm.size()), rate, channels,
                           audio_block::little_endian | audio_block::is_signed, channel_mask_default(channels), 16);
    }
    m_pcm.clear();
}

void acm_mpeg_backend::decode(const void* data, size_t size, audio_block& block, const abort_signal& abort) {
    abort.check();
    if (!m_stream && (m_rate == 0 || m_channels == 0)) {
        throw exception_codec_setup("MPEG decoder: no sample rate or channel count");
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The packet's format: its frame header's, else the open stream's, else the one set.
    const mpeg_packet_format stream = {m_stream_rate, m_stream_channels};
    const mpeg_packet_format format =
        mpeg_packet_format_of(p, size, m_stream ? stream : mpeg_packet_format{m_rate, m_channels});
    const uint32_t rate = format.rate, channels = format.channels;
    // Held output has the open stream's format, because that stream produced it, so new output can
    // be appended to it.
    m_pcm.swap(m_held);  // output that a format change kept back comes first
    m_held.clear();
    // An empty packet is the end call and does not count as a change of format.
    if (m_stream && size > 0 && format != stream) {
        // Another format: the old stream gives out what it still holds and the block ends there; a new stream
        // at the packet's format takes the packet, and its output waits for the next call.
        m_ended = true;
        convert();
        close();
        if (!m_pcm.empty()) {
            // open() overwrites the stream's rate and channels, and the old PCM still has to be
            // labelled with the old ones.
            const uint32_t old_rate = m_stream_rate, old_channels = m_stream_channels;
            // The old PCM waits in m_held while feed() fills the emptied m_pcm; the second swap
            // brings it back for give() and leaves the new output in m_held.
            m_pcm.swap(m_held);
            open(rate, channels);
            feed(p, size, abort);
            m_pcm.swap(m_held);
            give(block, old_rate, old_channels);
            return;
        }
    }
    // This is also reached after a change when the old stream had nothing left; the new stream's
    // output then goes out in this same call.
    if (!m_stream) open(rate, channels);
    // The end call converts what is left in the buffer with the END flag; feed() below then has
    // nothing to do.
    if (size == 0) {
        m_ended = true;
        convert();
    }
    feed(p, size, abort);
    give(block, m_stream_rate, m_stream_channels);
}
