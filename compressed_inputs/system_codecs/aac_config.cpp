#include "compressed_inputs/system_codecs/aac_config.h"

#include <cstring>

#include "foundation/kpl/io_exceptions.h"

uint32_t aac_sampling_index(uint32_t rate) {
    static const uint32_t bounds[] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    for (uint32_t i = 0; i < sizeof bounds / sizeof bounds[0]; ++i) {
        if (rate >= bounds[i]) return i;
    }
    return 11;
}

namespace {

struct bit_reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;   // in bits
    bool ok = true;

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

}  // namespace

uint32_t aac_output_rate(const uint8_t* config, size_t size, uint32_t rate) {
    bit_reader r{config, size};
    const uint32_t type = r.object_type();
    r.rate();
    const uint32_t channels = r.take(4);
    if (!r.ok) return rate;
    if (type == 5 || type == 29) {
        const uint32_t extension = r.rate();
        return r.ok && extension > rate ? extension : rate;
    }
    // The core's GASpecificConfig, for the object types that have one, then the sync extension.
    if (!(type >= 1 && type <= 4) && type != 6 && type != 7 && type != 17 && !(type >= 19 && type <= 23)) return rate;
    if (channels == 0) return rate;   // a program config element follows
    r.take(1);                        // frame length
    if (r.take(1)) r.take(14);        // core coder delay
    const uint32_t extended = r.take(1);
    if (type == 6 || type == 20) r.take(3);
    if (extended) {
        if (type == 22) r.take(16);
        if (type == 17 || type == 19 || type == 20 || type == 23) r.take(3);
        r.take(1);
    }
    if (type == 17 || (type >= 19 && type <= 27)) {
        if (r.take(2) > 1) return rate;   // error protection configs are not read
    }
    if (r.left() < 16 || r.take(11) != 0x2B7 || r.object_type() != 5 || !r.take(1)) return rate;
    const uint32_t extension = r.rate();
    return r.ok && extension > rate ? extension : rate;
}

void aac_config_from_codec_id(const char* codec_id, uint32_t rate, uint32_t output_rate, uint32_t channels,
                              std::vector<uint8_t>& out) {
    static const char prefix[] = "A_AAC/";
    if (std::strncmp(codec_id, prefix, sizeof prefix - 1) != 0) throw ketrel_io::exception_io_data();
    const char* rest = codec_id + sizeof prefix - 1;
    struct profile {
        const char* text;
        uint32_t object_type;
        bool sbr;
    };
    static const profile profiles[] = {{"/MAIN", 1, false}, {"/SBR", 2, true}, {"/LC", 2, false},
                                       {"/SSR", 3, false},  {"/LTP", 4, false}};
    const profile* found = nullptr;
    for (const profile& p : profiles) {
        if (std::strstr(rest, p.text)) {
            found = &p;
            break;
        }
    }
    if (!found) throw ketrel_io::exception_io_data();
    const uint32_t index = aac_sampling_index(rate);
    out.clear();
    out.push_back(static_cast<uint8_t>(found->object_type << 3 | index >> 1));
    out.push_back(static_cast<uint8_t>((index & 1) << 7 | (channels & 0x0F) << 3));
    if (found->sbr) {
        out.push_back(0x56);
        out.push_back(0xE5);
        out.push_back(static_cast<uint8_t>(0x80 | aac_sampling_index(output_rate) << 3));
    }
}

void aac_user_data(const uint8_t* config, size_t size, std::vector<uint8_t>& out) {
    static const uint8_t head[12] = {0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    out.assign(head, head + sizeof head);
    if (size) out.insert(out.end(), config, config + size);
}
