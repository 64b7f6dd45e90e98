/*
 * Converts between stream parameters and the setup bytes of an AAC decoder, without keeping state
 * between calls. The packet decoder builds a config from the codec id when it is created, asks
 * aac_output_rate which rate to request, and wraps the config with aac_user_data just before it
 * creates the transform.
 */
#include "compressed_inputs/system_codecs/aac_config.h"

#include <cstring>

#include "compressed_inputs/mp4/atomkit/audio_config.h"
#include "foundation/kpl/io_exceptions.h"

uint32_t aac_sampling_index(uint32_t rate) {
    // Each bound lies between two standard rates, so a slightly odd rate still gets a neighbouring
    // index: 44100 misses 46009 but reaches 37566, which gives 4. The result stays within 0 to 11
    // and so fits the 4-bit field.
    static const uint32_t bounds[] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    for (uint32_t i = 0; i < sizeof bounds / sizeof bounds[0]; ++i) {
        if (rate >= bounds[i]) return i;
    }
    return 11;
}

uint32_t aac_output_rate(const uint8_t* config, size_t size, uint32_t rate) {
    atomkit::audio_config c;
    if (!atomkit::read_audio_config(config, size, c)) return rate;
    return c.sbr_rate > rate ? c.sbr_rate : rate;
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
    // Order matters: "MPEG4/LC/SBR" holds both "/SBR" and "/LC", and matching "/LC" first would
    // leave out the SBR extension. The SBR row keeps object type 2, the LC core.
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
    // The bits are 5 of object type, 4 of rate index, 4 of channels and 3 zeros, so the index
    // straddles both bytes. Type 2, index 6 (24000) and 2 channels give 0x13 0x10.
    out.push_back(static_cast<uint8_t>(found->object_type << 3 | index >> 1));
    out.push_back(static_cast<uint8_t>((index & 1) << 7 | (channels & 0x0F) << 3));
    if (found->sbr) {
        out.push_back(0x56);
        out.push_back(0xE5);
        // The top bit says SBR is present and the next four hold the output rate's index: 48000
        // has index 3, giving 0x98.
        out.push_back(static_cast<uint8_t>(0x80 | aac_sampling_index(output_rate) << 3));
    }
}

void aac_user_data(const uint8_t* config, size_t size, std::vector<uint8_t>& out) {
    static const uint8_t head[12] = {0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    out.assign(head, head + sizeof head);
    if (size) out.insert(out.end(), config, config + size);
}
