#include "metadata/replaygain.h"

#include <float.h>

#include <cmath>
#include <cstring>

#include "foundation/kpl/number_format.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/kpl/text_compare.h"
#include "metadata/track_info.h"
#include "metadata/replaygain_settings.h"

const char* const replaygain_field_album_gain = "replaygain_album_gain";
const char* const replaygain_field_album_peak = "replaygain_album_peak";
const char* const replaygain_field_track_gain = "replaygain_track_gain";
const char* const replaygain_field_track_peak = "replaygain_track_peak";

namespace {

// Rounding to nearest for the lifetime of the object; the caller's rounding mode comes back afterwards.
class round_to_nearest_scope {
public:
    round_to_nearest_scope() : m_saved(_controlfp(0, 0) & _MCW_RC) { _controlfp(_RC_NEAR, _MCW_RC); }
    ~round_to_nearest_scope() { _controlfp(m_saved, _MCW_RC); }
    round_to_nearest_scope(const round_to_nearest_scope&) = delete;
    round_to_nearest_scope& operator=(const round_to_nearest_scope&) = delete;

private:
    unsigned m_saved;
};

}  // namespace

uint32_t replaygain_values::count_valid() const {
    return (has_album_gain() ? 1u : 0u) + (has_track_gain() ? 1u : 0u) + (has_album_peak() ? 1u : 0u) +
           (has_track_peak() ? 1u : 0u);
}

replaygain_values replaygain_values::merge(const replaygain_values& mine, const replaygain_values& other) {
    replaygain_values out = mine;
    if (!out.has_album_gain()) out.album_gain = other.album_gain;
    if (!out.has_track_gain()) out.track_gain = other.track_gain;
    if (!out.has_album_peak()) out.album_peak = other.album_peak;
    if (!out.has_track_peak()) out.track_peak = other.track_peak;
    return out;
}

bool replaygain_gain_to_text(char* out, float gain) {
    out[0] = 0;
    if (gain == replaygain_values::gain_invalid) return false;
    round_to_nearest_scope rounding;
    kpl::format_fixed_to_buffer(gain, 2, true, out, 12);  // at most 11 characters
    std::strcat(out, " dB");
    return true;
}

bool replaygain_peak_to_text(char* out, float peak) {
    out[0] = 0;
    if (peak == replaygain_values::peak_invalid) return false;
    round_to_nearest_scope rounding;
    kpl::format_fixed_to_buffer(peak, 6, false, out, replaygain_peak_text_size);  // at most 15 characters
    return true;
}

bool replaygain_gain_usable(double gain) { return gain >= -replaygain_gain_limit && gain <= replaygain_gain_limit; }

bool replaygain_peak_usable(double peak) { return peak <= replaygain_peak_limit && peak >= -FLT_MAX; }

float replaygain_gain_or_absent(double gain) {
    return replaygain_gain_usable(gain) ? static_cast<float>(gain) : replaygain_values::gain_invalid;
}

float replaygain_peak_or_absent(double peak) {
    if (!replaygain_peak_usable(peak)) return replaygain_values::peak_invalid;
    return peak < 0 ? 0.0f : static_cast<float>(peak);
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the text at `p` (up to `end`) starts with the word, any ASCII letter case; moves past it.
bool take_word(const char*& p, const char* end, const char* word) {
    const char* q = p;
    for (; *word; ++word, ++q) {
        if (q == end || lower_ascii(*q) != *word) return false;
    }
    p = q;
    return true;
}

// "nan", "inf" or "infinity" as a word (any letter case) after leading blanks and a sign, as C libraries
// print them: a text that names no number at all, which must not read as 0 the way other text without
// digits does ("information" is such other text).
bool names_nan_or_infinity(const char* value, uint32_t length) {
    const char* p = value;
    const char* end = value + length;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (take_word(p, end, "inf")) {
        take_word(p, end, "inity");
    } else if (!take_word(p, end, "nan")) {
        return false;
    }
    return p == end || !is_letter(*p);
}

}  // namespace

bool replaygain_parse_field(const char* name, const char* value, uint32_t length, replaygain_values& record) {
    float* target = nullptr;
    bool peak = false;
    if (kpl::stricmp_ascii(name, replaygain_field_album_gain) == 0) {
        target = &record.album_gain;
    } else if (kpl::stricmp_ascii(name, replaygain_field_album_peak) == 0) {
        target = &record.album_peak;
        peak = true;
    } else if (kpl::stricmp_ascii(name, replaygain_field_track_gain) == 0) {
        target = &record.track_gain;
    } else if (kpl::stricmp_ascii(name, replaygain_field_track_peak) == 0) {
        target = &record.track_peak;
        peak = true;
    } else {
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(kpl::strnlen(value, length));
    // Text without digits reads as 0; a value that must never be applied (a gain outside the range, a peak
    // above its limit, anything not finite or named as NaN or infinity) is no value.
    if (names_nan_or_infinity(value, size)) {
        *target = peak ? replaygain_values::peak_invalid : replaygain_values::gain_invalid;
        return true;
    }
    const double number = kpl::parse_double(value, size);
    *target = peak ? replaygain_peak_or_absent(number) : replaygain_gain_or_absent(number);
    return true;
}

float replaygain_compute_scale(const replaygain_values& record, const replaygain_settings& settings) {
    bool has_gain = false;
    double gain = 0;
    double peak = 1.0;
    if (settings.source == replaygain_settings::source_track) {
        if (record.has_track_gain()) {
            has_gain = true;
            gain = record.track_gain;
        } else if (record.has_album_gain()) {
            has_gain = true;
            gain = record.album_gain;
        }
        if (record.has_track_peak()) {
            peak = record.track_peak;
        } else if (record.has_album_peak()) {
            peak = record.album_peak;
        }
    } else if (settings.source == replaygain_settings::source_album) {
        if (record.has_album_gain()) {
            has_gain = true;
            gain = record.album_gain;
        } else if (record.has_track_gain()) {
            has_gain = true;
            gain = record.track_gain;
        }
        if (record.has_album_peak()) {
            peak = record.album_peak;
        } else if (record.has_track_peak()) {
            peak = record.track_peak;
        }
    }
    // A value that could come from no honest tag (a damaged file, or a record filled by hand) is not used.
    if (has_gain && !replaygain_gain_usable(gain)) {
        has_gain = false;
        gain = 0;
    }
    if (!replaygain_peak_usable(peak)) peak = 1.0;
    double preamp = has_gain ? settings.preamp_with_gain : settings.preamp_without_gain;
    const uint32_t processing = settings.processing;
    const bool apply_gain = processing == replaygain_settings::processing_apply_gain ||
                            processing == replaygain_settings::processing_apply_gain_and_prevent_clipping;
    const bool prevent_clipping = processing == replaygain_settings::processing_apply_gain_and_prevent_clipping ||
                                  processing == replaygain_settings::processing_prevent_clipping;
    double scale = apply_gain ? std::pow(10.0, (preamp + gain) * 0.05) : 1.0;
    if (prevent_clipping && scale * peak > 1.0) scale = 1.0 / peak;
    if (!(std::fabs(scale) <= FLT_MAX)) return 1.0f;  // not a number a float can hold
    return static_cast<float>(scale);
}

// ---- track_info helpers -------------------------------------------------------------------------------

void track_info::replaygain_reset() { set_replaygain(replaygain_values()); }

bool track_info::replaygain_try_set_field(const char* name, const char* value, uint32_t value_length) {
    replaygain_values record = get_replaygain();
    if (!replaygain_parse_field(name, value, value_length, record)) return false;
    set_replaygain(record);
    return true;
}

void track_info::set_info_or_replaygain(const char* name, const char* value, uint32_t value_length) {
    if (!replaygain_try_set_field(name, value, value_length)) info_set(name, npos, value, value_length);
}
