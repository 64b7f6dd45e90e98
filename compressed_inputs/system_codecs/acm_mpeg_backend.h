#pragma once
// acm_mpeg_backend: MPEG audio through the Audio Compression Manager's MPEG Layer-3 codec (tag 0x55), which
// the system uses for Layers I, II and III alike. One stream is opened at the first packet; packets are
// collected in a 64 KiB input buffer and converted to 16-bit PCM.
//
//     acm_mpeg_backend acm;
//     acm.set_format(44100, 2);
//     acm.decode(frame, frame_bytes, block, abort);   // opens the stream (exception_codec_setup when it cannot)
//     acm.reset();                                    // after a seek: the next conversion starts afresh
//     acm.decode(nullptr, 0, block, abort);           // the end: what the codec still holds
//
// A packet that does not fit in the rest of the input buffer is fed in parts between conversions, so no
// packet is lost.
//
// A format must be set before the first packet; the stream is opened at the format of the packet's frame
// header (the format set is for packets without one; see mpeg_packet_format.h). A frame of another sample rate
// or channel count (files joined end to end) drains the stream and opens a new one at its format: that call's
// block holds the rest of the old format, and the new format's first output comes with the next call (or the
// end call).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/tasks/abort_signal.h"
#include "metadata/audio_block.h"

// The buffer sizes of a stream: input 65536 bytes; output 65536 + MulDiv(65536, 2 x PCM bytes per second, 40000).
struct acm_mpeg_sizes {
    uint32_t input_bytes;
    uint32_t output_bytes;
};
acm_mpeg_sizes acm_mpeg_buffer_sizes(uint32_t rate, uint32_t channels);

class acm_mpeg_backend {
public:
    acm_mpeg_backend() = default;
    ~acm_mpeg_backend() { close(); }
    acm_mpeg_backend(const acm_mpeg_backend&) = delete;
    acm_mpeg_backend& operator=(const acm_mpeg_backend&) = delete;

    void set_format(uint32_t rate, uint32_t channels) {
        m_rate = rate;
        m_channels = channels;
    }
    // The format of the open stream (0 before the first packet).
    uint32_t stream_rate() const { return m_stream ? m_stream_rate : 0; }
    uint32_t stream_channels() const { return m_stream ? m_stream_channels : 0; }
    void decode(const void* data, size_t size, audio_block& block, const abort_signal& abort);
    void reset();

private:
    void open(uint32_t rate, uint32_t channels);
    void close();
    // One conversion of what the input buffer holds; its output is appended to m_pcm.
    void convert();
    // Feeds a packet through conversions.
    void feed(const uint8_t* p, size_t size, const abort_signal& abort);
    // Puts m_pcm into the block in that format and empties it.
    void give(audio_block& block, uint32_t rate, uint32_t channels);

    uint32_t m_rate = 0, m_channels = 0;
    uint32_t m_stream_rate = 0, m_stream_channels = 0;
    std::vector<uint8_t> m_held;    // output of the new format after a change, for the next call
    void* m_stream = nullptr;       // HACMSTREAM
    void* m_header = nullptr;       // ACMSTREAMHEADER, prepared over the two buffers
    std::vector<uint8_t> m_input, m_output, m_pcm;
    uint32_t m_input_fill = 0;
    bool m_started = false;
    bool m_ended = false;
};
