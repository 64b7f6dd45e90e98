#include "compressed_inputs/system_codecs/mpeg_packet_format.h"

#include "compressed_inputs/mpeg/mpeg_frame.h"

mpeg_packet_format mpeg_packet_format_of(const void* data, size_t size, mpeg_packet_format otherwise) {
    mpeg_frame_header h;
    if (data && size >= 4 && mpeg_parse_frame_header(static_cast<const uint8_t*>(data), h)) {
        return {h.sample_rate, h.channels};
    }
    return otherwise;
}
