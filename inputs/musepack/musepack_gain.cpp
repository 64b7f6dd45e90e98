/*
 * Converts ReplayGain gains and peaks to and from Musepack's 16-bit fields, where 0 means not
 * present. The encoders give 0 for unset input; the two value functions do not test for 0, so
 * musepack_header_replaygain does before calling them. The as_sv8 functions rescale version-7
 * fields to the form the value functions read.
 */
#include "inputs/musepack/musepack_gain.h"

#include <cmath>

namespace {

// The trip through float shifts this slightly from reference_sv7; version-8 encoding and decoding
// both use it.
const double reference = static_cast<double>(64.82f);
// The decoding library's reference for version-7 gains, a double.
const double reference_sv7 = 64.82;

// The negated test sends NaN to 0 too; the cast truncates, so callers round first.
uint16_t clamp16(double v) {
    if (!(v > 0)) return 0;
    if (v > 65535) return 65535;
    return static_cast<uint16_t>(v);
}

bool gain_set(float g) { return g > -1000.0f; }

}  // namespace

uint16_t musepack_sv8_gain(float gain_db) {
    if (!gain_set(gain_db)) return 0;
    return clamp16(std::floor((reference - gain_db) * 256 + 0.5));
}

uint16_t musepack_sv8_peak(float peak) {
    if (!(peak > 0)) return 0;
    return clamp16(std::floor(20 * std::log10(static_cast<double>(peak) * 32768) * 256 + 0.5));
}

float musepack_sv8_gain_value(uint16_t value) { return static_cast<float>(reference - value / 256.0); }

float musepack_sv8_peak_value(uint16_t value) { return static_cast<float>(std::pow(10.0, value / 5120.0) / 32768); }

int16_t musepack_sv7_gain(float gain_db) {
    if (!gain_set(gain_db)) return 0;
    long v = static_cast<long>(std::floor(static_cast<double>(gain_db) * 100 + 0.5));
    if (v == 0) v = -1;
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

uint16_t musepack_sv7_peak(float peak) {
    if (!(peak > 0)) return 0;
    return static_cast<uint16_t>(static_cast<uint64_t>(std::floor(static_cast<double>(peak) * 32768 + 0.5)) & 0xFFFF);
}

uint16_t musepack_sv7_max_level(float peak) {
    if (!(peak > 0)) return 0;
    // A peak of 1.0 gives 27769.
    return static_cast<uint16_t>(
        static_cast<uint64_t>(std::floor(static_cast<double>(peak) * 32768 * 0.8474576271186441 + 0.5)) & 0xFFFF);
}

uint16_t musepack_sv7_gain_as_sv8(uint16_t stored) {
    if (stored == 0) return 0;
    // The field is signed: 0xFC18 is -1000, or -10 dB, so 74.82 * 256 = 19153.9 becomes 19154.
    const int v = static_cast<int>((reference_sv7 - static_cast<int16_t>(stored) / 100.) * 256. + .5);
    // Results out of range become 0, not present, instead of being clamped.
    return v >= 0 && v < (1 << 16) ? static_cast<uint16_t>(v) : 0;
}

uint16_t musepack_sv7_peak_as_sv8(uint16_t stored) {
    if (stored == 0) return 0;
    // The largest input, 65535, gives 24660, so no upper check is needed.
    return static_cast<uint16_t>(std::log10(static_cast<double>(stored)) * 20 * 256 + .5);
}

replaygain_values musepack_header_replaygain(uint16_t track_gain, uint16_t track_peak, uint16_t album_gain,
                                             uint16_t album_peak) {
    // The 16-bit fields reach -191 dB and peaks far above full scale: only usable values are kept.
    replaygain_values rg;
    // Without the test a 0 would read as 64.82 dB.
    if (track_gain) rg.track_gain = replaygain_gain_or_absent(musepack_sv8_gain_value(track_gain));
    if (album_gain) rg.album_gain = replaygain_gain_or_absent(musepack_sv8_gain_value(album_gain));
    if (track_peak) rg.track_peak = replaygain_peak_or_absent(musepack_sv8_peak_value(track_peak));
    if (album_peak) rg.album_peak = replaygain_peak_or_absent(musepack_sv8_peak_value(album_peak));
    return rg;
}
