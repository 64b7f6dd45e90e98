/*
 * Keeps one decoder alive in a slot across opens and plays time-limited stretches of a file
 * through it. An open runs from decoder_open_for_track through decoder_open_location to
 * decoder_open_cached, which reuses the decoder or probes for a new one; the subsong is then
 * initialised either way. decoder_range_open must precede decoder_range_decode and
 * decoder_range_seek, because it sets the start and end they measure against. These share the
 * slot's position, which counts from the start of the range, not of the file.
 */
#include "metadata/decoding/decoder_slot.h"

#include <cmath>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/audio_block.h"
#include "metadata/tag_operations.h"
#include "metadata/track_info.h"

namespace {

// The new decoder's subsongs become the cached info of the file's handles. A data error while reading
// them means the decoder may be left anywhere in the file: it is opened afresh.
void refresh_handles(service_ptr<track_decoder>& decoder, file_stream_ref& file, const char* path,
                     const abort_signal& abort, bool skip_flagged) {
    service_ptr<tag_operations> ops;
    service_class::get_single(ops);
    service_ptr<tag_operations_ext> ext;
    if (!service_query(ops.get(), ext)) throw exception_service_extension_not_found();
    service_ptr<info_hint_collector> hints;
    ext->create_info_hint_collector(hints);
    try {
        hints->add_hints_from_reader(path, decoder.get(), abort);
    } catch (const ketrel_io::exception_io_data&) {
        // The old decoder goes first because it may still hold the same stream. With no file
        // passed in there is nothing to rewind: the path is opened again.
        decoder.release();
        if (file) file->rewind(abort);
        input_open_decoder(decoder, file, path, abort, skip_flagged);
    }
    // Runs after a successful reopening too. An exception that gets out of the block above skips
    // it, and the slot stays empty because the decoder is still the caller's local.
    hints->commit();
}

// Restarts the sample count at the given range time. The rate of 0 makes the next block with a
// real rate take the rebasing branch in advance.
void reset_position(decoder_slot& slot, double position) {
    slot.position = position;
    slot.origin = position;
    slot.samples = 0;
    slot.rate = 0;
}

// Counts a decoded block into the position.
void advance(decoder_slot& slot, const audio_block& block) {
    uint32_t rate = block.get_sample_rate();
    if (rate == 0) return;
    // A new rate closes the old count into origin, since samples of different rates cannot share
    // one division. 44100 samples at 44100 Hz give 1.0 s; 24000 more at 48000 Hz then give 1.0 +
    // 24000 / 48000 = 1.5 s.
    if (rate != slot.rate) {
        slot.origin = slot.position;
        slot.samples = 0;
        slot.rate = rate;
    }
    slot.samples += block.get_sample_count();
    slot.position = slot.origin + static_cast<double>(slot.samples) / rate;
}

}  // namespace

bool decoder_open_cached(decoder_slot& slot, file_stream_ref file, const char* path, const abort_signal& abort,
                         bool skip_flagged, bool no_refresh) {
    abort.check();
    // An empty slot never matches, whatever its path says. A kept decoder stays on its old subsong
    // and position until initialise is called.
    if (slot.decoder && slot.path == path) return false;

    // The slot is emptied before anything can fail: from here on it holds either nothing or the new
    // decoder together with its own path.
    slot.decoder.release();
    slot.path.reset();
    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file, path, abort, skip_flagged);
    if (!no_refresh) refresh_handles(decoder, file, path, abort, skip_flagged);
    slot.path = path;
    // The decoder is stored last: if storing the path throws, the slot has no decoder and the test
    // at the top cannot match.
    slot.decoder = decoder;
    return true;
}

void decoder_open_location(const track_location& location, decoder_slot& slot, file_stream_ref file, uint32_t flags,
                           const abort_signal& abort, bool skip_flagged, bool no_refresh) {
    decoder_open_cached(slot, file, location.get_path(), abort, skip_flagged, no_refresh);
    // Also runs for a kept decoder, which would otherwise go on from where the last track stopped.
    slot.decoder->initialise(location.get_subsong(), flags, abort);
}

// The handle is dereferenced at once, so it must not be null.
void decoder_open_for_track(decoder_slot& slot, const decoder_open_params& params) {
    decoder_open_location(params.handle->get_location(), slot, params.file, params.flags, params.abort,
                          params.skip_flagged, params.no_refresh);
}

// A 0 may also be the extension's own answer, so it does not prove that the extension is absent.
int32_t decoder_try_extension_call(track_decoder* decoder, int32_t argument) {
    service_ptr<decoder_playback_extension> ext;
    if (!service_query(decoder, ext)) return 0;
    return ext->run(argument);
}

bool decoder_set_event_sink(track_decoder* decoder, decoder_event_sink* sink) {
    service_ptr<track_decoder_v2> v2;
    if (!service_query(decoder, v2)) return false;
    v2->set_event_sink(sink);
    return true;
}

bool decoder_decode_raw(decoder_slot& slot, audio_block& block, kpl::byte_array& raw, const abort_signal& abort) {
    service_ptr<track_decoder_v2> v2;
    if (!service_query(slot.decoder.get(), v2)) throw kpl::exception_not_implemented();
    return v2->decode_chunk_raw(block, raw, abort);
}

bool decoder_decode_any(decoder_slot& slot, audio_block& block, kpl::byte_array* raw, const abort_signal& abort) {
    if (raw) return decoder_decode_raw(slot, block, *raw, abort);
    return slot.decoder->decode_chunk(block, abort);
}

void decoder_range_open(decoder_slot& slot, const decoder_range_params& params) {
    params.abort.check();
    slot.start = params.start;
    // An earlier range's end must not survive an open that throws below; the new one is set only
    // in the last steps.
    slot.end = 0;
    reset_position(slot, 0);
    slot.dynamic_info_pending = false;
    slot.dynamic_track_info_pending = false;

    decoder_open_location(params.location, slot, params.file, params.flags, params.abort, true, true);
    if (!slot.decoder->can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    // initialise has already placed the decoder at the start of the subsong, so only a start above
    // 0 needs a seek.
    if (params.start > 0) slot.decoder->seek_seconds(params.start, params.abort);

    if (params.length > 0) {
        slot.end = params.length;
        return;
    }
    track_info_store info;
    slot.decoder->get_info(0, info, params.abort);
    double file_length = info.get_length();
    double end = file_length - params.start + params.length;
    // The negated comparisons make a NaN fail as well. A 600 s file with start 180 and length -20
    // gives 600 - 180 - 20 = 400 s; with length -420 it gives 0 and is refused.
    if (!(file_length > 0) || !(end > 0)) throw ketrel_io::exception_io_data();
    slot.end = end;
}

bool decoder_range_decode(audio_block& block, decoder_slot& slot, kpl::byte_array* raw, const abort_signal& abort) {
    abort.check();
    if (slot.end <= 0) {
        if (!decoder_decode_any(slot, block, raw, abort)) return false;
        advance(slot, block);
        return true;
    }
    // Stops before decoding, so a finished range keeps answering false until a seek moves the
    // position back.
    if (slot.position >= slot.end) return false;
    if (!decoder_decode_any(slot, block, raw, abort)) return false;
    slot.dynamic_info_pending = true;
    slot.dynamic_track_info_pending = true;

    uint32_t rate = block.get_sample_rate();
    uint32_t count = block.get_sample_count();
    // The samples left, counted from the whole samples decoded since the last seek so that rounding of
    // block durations never adds up; a millionth of a sample of slack absorbs the rounding of the end
    // itself (a cue time such as 13653 / 75 s is not exact in binary).
    double base = rate == slot.rate ? slot.origin : slot.position;
    // When the block brings a new rate, advance has not rebased yet, so the count starts at the
    // current position with 0 samples done. At 44100 Hz with an end of 220 s and origin 0, 9702000
    // samples fit; after 9700000 of them 2000 are left, and a block of 4096 is cut to 2000.
    uint64_t done = rate == slot.rate ? slot.samples : 0;
    double left = std::floor(static_cast<double>(rate) * (slot.end - base) - static_cast<double>(done) + 1e-6);
    uint64_t n = left > 0 ? static_cast<uint64_t>(left) : 0;
    // Less than one whole sample remains. Moving the position to the end spares the next call a
    // decode.
    if (n == 0) {
        slot.position = slot.end;
        return false;
    }
    if (n < count) {
        // Multiplied in 64 bits because bytes times n can exceed 32. 16384 bytes for 4096 frames,
        // cut to 2000 frames, become 16384 x 2000 / 4096 = 8000.
        if (raw) raw->resize_exact(static_cast<uint32_t>(static_cast<uint64_t>(raw->count()) * n / count));
        block.set_sample_count(static_cast<uint32_t>(n));
        // Set to the end itself, not computed from samples, so that the check before decoding is
        // certain to stop the next call.
        slot.position = slot.end;
        return true;
    }
    advance(slot, block);
    return true;
}

void decoder_range_seek(decoder_slot& slot, double seconds, const abort_signal& abort) {
    slot.dynamic_info_pending = false;
    if (slot.end <= 0 || seconds < slot.end) {
        slot.decoder->seek_seconds(slot.start + seconds, abort);
        reset_position(slot, seconds);
    } else {
        // The decoder is not moved. decoder_range_decode stops on the position alone, and a later
        // seek gives the decoder an absolute time.
        reset_position(slot, slot.end);
    }
}
