/*
 * Decodes the configuration bit by bit, most significant bit first. read_audio_config takes the
 * core fields, then either the SBR rate that follows a leading type 5 or 29, or steps over the
 * core's own fields to look for a sync extension. Running out of bits is remembered in bit_reader,
 * so a run of reads can be checked once at its end.
 */
#include "compressed_inputs/mp4/atomkit/audio_config.h"

namespace atomkit {

namespace {

struct bit_reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;   // in bits
    bool ok = true;

    // After one failed read every later one gives 0 and moves nothing, and left() gives 0.
    uint32_t take(unsigned n) {
        if (!ok || size * 8 - at < n) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++at) v = v << 1 | (data[at / 8] >> (7 - at % 8) & 1);
        return v;
    }
    size_t left() const { return ok ? size * 8 - at : 0; }
    uint32_t object_type() {
        const uint32_t t = take(5);
        // 31 is an escape: six more bits are added to 32, so types from 32 to 95 can be written.
        return t == 31 ? 32 + take(6) : t;
    }
    uint32_t rate() {
        static const uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
        const uint32_t index = take(4);
        if (index == 15) return take(24);
        return index < 13 ? rates[index] : 0;
    }
};

bool has_ga_config(uint32_t type) {
    return (type >= 1 && type <= 4) || type == 6 || type == 7 || type == 17 || (type >= 19 && type <= 23);
}

}  // namespace

bool read_audio_config(const uint8_t* data, size_t size, audio_config& out) {
    out = audio_config();
    bit_reader r{data, size};
    out.object_type = r.object_type();
    out.rate = r.rate();
    out.channels = r.take(4);
    if (!r.ok) {
        // The rate may have been read before the bits ran out, so it is cleared too.
        out.rate = out.channels = 0;
        return false;
    }
    const uint32_t type = out.object_type;
    if (type == 5 || type == 29) {
        const uint32_t extension = r.rate();
        if (r.ok) out.sbr_rate = extension;
        out.ps = type == 29;
        return true;
    }
    // The core's GASpecificConfig, then the sync extension.
    if (!has_ga_config(type) || out.channels == 0) return true;
    r.take(1);                       // frame length
    if (r.take(1)) r.take(14);       // core coder delay
    const uint32_t extended = r.take(1);
    if (type == 6 || type == 20) r.take(3);
    if (extended) {
        if (type == 22) r.take(16);
        if (type == 17 || type == 19 || type == 20 || type == 23) r.take(3);
        r.take(1);
    }
    if (type == 17 || (type >= 19 && type <= 27)) {
        if (r.take(2) > 1) return true;   // error protection configurations are not read
    }
    // 16 bits cover the 11-bit marker and a 5-bit type. In 13 90 56 E5 A0 the core ends after 16
    // bits; then come 0x2B7, type 5, flag 1 and rate index 4, which is 44100.
    if (r.left() < 16 || r.take(11) != 0x2B7 || r.object_type() != 5 || !r.take(1)) return true;
    const uint32_t extension = r.rate();
    if (!r.ok) return true;
    out.sbr_rate = extension;
    if (r.left() >= 12 && r.take(11) == 0x548) out.ps = r.take(1) != 0;
    return true;
}

}  // namespace atomkit
