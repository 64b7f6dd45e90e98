#pragma once
// An MPEG-4 AudioSpecificConfig as the decoders need it: the core's object type, rate and channel configuration,
// and the SBR output rate where the configuration signals one.
//
//     atomkit::audio_config c;
//     atomkit::read_audio_config(asc, size, c);   // 13 90 56 E5 A0: type 2, 22050 Hz, 2 channels, SBR 44100 Hz
//
// SBR counts when it is signalled explicitly: object type 5 or 29 in front, with the output rate before the core,
// or the core followed by the sync extension 0x2B7 with object type 5 and its "SBR present" flag set. The
// extension after the core is read for the object types that carry a GASpecificConfig (not for error protection
// configurations beyond the first), and not after a program config element (channel configuration 0). SBR
// signalled only by the frames (implicit) shows in no configuration. Parametric stereo (a mono core that
// decodes to two channels) is signalled by object type 29 in front, or by the sync extension 0x548 with its
// "PS present" flag after the SBR one; signalled only by the frames, it too shows in no configuration.

#include <cstddef>
#include <cstdint>

namespace atomkit {

struct audio_config {
    uint32_t object_type = 0;   // the first one signalled: 5 or 29 where SBR comes in front
    uint32_t rate = 0;          // the core's; 0 for a reserved index; an escaped rate as written
    uint32_t channels = 0;      // the channel configuration; 0: a program config element describes them
    uint32_t sbr_rate = 0;      // the output rate SBR signals, 0 when none is signalled (or it is unreadable)
    bool ps = false;            // parametric stereo signalled: object type 29 in front, or its sync extension
};

// False when the configuration ends before its channel configuration; `out` then holds the object type alone.
bool read_audio_config(const uint8_t* data, size_t size, audio_config& out);

}  // namespace atomkit
