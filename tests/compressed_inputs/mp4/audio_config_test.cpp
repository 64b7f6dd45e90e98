// The AudioSpecificConfig reader that the MP4 track rate and the system AAC decoder's rate both rest on.

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/audio_config.h"

// Each row pairs raw config bytes with the return value and the fields that read_audio_config must
// leave behind. The fields are compared for failed reads too, so the rows also fix what a caller
// finds after a cut config: the object type may already be set while rate and channels are 0.
TEST_CASE("AudioSpecificConfig: core, channels, the SBR rate and parametric stereo signalled") {
    struct row {
        const char* name;
        std::vector<uint8_t> asc;
        bool ok;
        // A rate of 0 stands for a reserved index or one that was cut off, and sbr_rate 0 for an
        // output rate that is not signalled or not readable. With object type 5 or 29 in front,
        // type keeps that number, rate is the core's and sbr_rate the output's.
        uint32_t type, rate, channels, sbr_rate;
        bool ps = false;
    };
    // The fields are packed from the highest bit down. 0x12 0x10 is 00010 0100 0010 000: type 2,
    // rate index 4 (44100), 2 channels and three flag bits. In 0x56 0xE5 0xA0 the first 11 bits
    // are the sync word 0x2B7, followed by type 5, the present flag 1 and rate index 4.
    const row rows[] = {
        {"AAC LC", {0x12, 0x10}, true, 2, 44100, 2, 0},
        {"LC with the sync extension, SBR absent (ffmpeg's encoder)", {0x13, 0x90, 0x56, 0xE5, 0x00}, true, 2, 22050, 2,
         0},
        {"LC with the sync extension, SBR present", {0x13, 0x90, 0x56, 0xE5, 0xA0}, true, 2, 22050, 2, 44100},
        {"the sync extension after a core coder delay", {0x13, 0x8A, 0x1F, 0x41, 0x5B, 0x96, 0x60}, true, 2, 22050,
         1, 48000},
        {"AAC Main with the sync extension", {0x0B, 0x90, 0x56, 0xE5, 0xA0}, true, 1, 22050, 2, 44100},
        {"ER AAC LC, no error protection, then the sync extension", {0x8B, 0x90, 0x15, 0xB9, 0x68}, true, 17, 22050,
         2, 44100},
        {"ER AAC LC with error protection 2: not read further", {0x8B, 0x90, 0x95, 0xB9, 0x68}, true, 17, 22050, 2, 0},
        {"object type 5 in front, the core after it", {0x2B, 0x92, 0x08, 0x00}, true, 5, 22050, 2, 44100},
        {"object type 29 in front: parametric stereo", {0xEB, 0x92, 0x08, 0x00}, true, 29, 22050, 2, 44100, true},
        {"object type 5 with an escaped output rate", {0x2B, 0x97, 0x80, 0x56, 0x22, 0x08, 0x00}, true, 5, 22050, 2,
         44100},
        {"object type 5 with a reserved output rate index", {0x2B, 0x96, 0x88, 0x00}, true, 5, 22050, 2, 0},
        {"escaped core rate (index 15)", {0x17, 0x80, 0xC3, 0x50, 0x10}, true, 2, 100000, 2, 0},
        {"escaped core rate, then the sync extension", {0x17, 0x80, 0x2B, 0x11, 0x10, 0x56, 0xE5, 0xA0}, true, 2,
         22050, 2, 44100},
        {"escaped object type (39)", {0xF8, 0xE6, 0x40}, true, 39, 48000, 2, 0},
        {"reserved rate index 13", {0x16, 0x90}, true, 2, 0, 2, 0},
        {"a program config element: nothing after it is read", {0x13, 0x80, 0x56, 0xE5, 0xA0}, true, 2, 22050, 0, 0},
        {"a damaged sync extension (object type 4 in it)", {0x13, 0x90, 0x56, 0xE4, 0xA0}, true, 2, 22050, 2, 0},
        {"cut inside the sync extension", {0x13, 0x90, 0x56, 0xE5}, true, 2, 22050, 2, 0},
        {"cut inside the output rate after object type 5", {0x2B, 0x92}, true, 5, 22050, 2, 0},
        {"cut inside an escaped core rate", {0x17, 0x80, 0xC3}, false, 2, 0, 0, 0},
        {"cut inside the channel configuration", {0x12}, false, 2, 0, 0, 0},
        {"empty", {}, false, 0, 0, 0, 0},
        {"mono, the SBR sync extension, then parametric stereo's", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}, true, 2,
         22050, 1, 44100, true},
        {"parametric stereo's sync extension with its flag clear", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x00}, true, 2,
         22050, 1, 44100, false},
        {"SBR's sync extension only", {0x13, 0x88, 0x56, 0xE5, 0xA0}, true, 2, 22050, 1, 44100, false},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.name));
        atomkit::audio_config c;
        // Starts at a value that no row expects, so a reader that left sbr_rate untouched would
        // fail the rows expecting 0.
        c.sbr_rate = 1;
        CHECK(atomkit::read_audio_config(r.asc.data(), r.asc.size(), c) == r.ok);
        CHECK(c.object_type == r.type);
        CHECK(c.rate == r.rate);
        CHECK(c.channels == r.channels);
        CHECK(c.sbr_rate == r.sbr_rate);
        CHECK(c.ps == r.ps);
    }
}
