#pragma once
// mpeg_packet_format: the sample rate and channel count an MPEG audio packet decodes at, which both MPEG back
// ends (the ACM codec and the Media Foundation transform) open their codec at. Files of other rates or channel
// counts joined end to end change it between two frames; a back end then ends its block with what the codec of
// the old format still holds and opens a new one at the packet's format.
//
//     mpeg_packet_format f = mpeg_packet_format_of(frame, frame_bytes, {44100, 2});   // from the frame header
//     if (codec_open && f != codec_format) { /* drain, reopen at f */ }

#include <cstddef>
#include <cstdint>

struct mpeg_packet_format {
    uint32_t rate = 0;
    uint32_t channels = 0;

    bool operator==(const mpeg_packet_format& o) const { return rate == o.rate && channels == o.channels; }
    bool operator!=(const mpeg_packet_format& o) const { return !(*this == o); }
};

// The format of the frame header at the start of the packet; `otherwise` for a packet without one (fewer than 4
// bytes, or no valid header there).
mpeg_packet_format mpeg_packet_format_of(const void* data, size_t size, mpeg_packet_format otherwise);
