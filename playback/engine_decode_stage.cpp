/*
 * Decodes the current track block by block, applies its ReplayGain scale, runs the DSP chain over
 * the result and hands the blocks to the output stage. The decoder, the shared file lock, the
 * position and the cursor are kept together here: opening and seeking set them up, decode_one
 * advances them, and a finished or failed track sets need_next. Between decoding steps, pace
 * handles window messages, waits, and gives the file up when another user of the path lock wants
 * it. Aborts pass through every handler, while other standard exceptions end in track_failed,
 * which skips the track or stops with an error.
 */
#include "playback/engine_decode_stage.h"

#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/kpl/win32_errors.h"
#include "metadata/audio_block.h"
#include "metadata/replaygain.h"
#include "metadata/track_info.h"
#include "playback/engine_output_stage.h"
#include "playback/playback_engine.h"
#include "playback/playback_trace.h"

namespace {

constexpr DWORD k_wait_ms = 25;
// After a resume (a pause, an output restart), while the output is refilling (engine_output_stage::
// refilling), the worker looks again after this wait: the output thread frees room in its ring every 10 ms,
// and each refill that waited the full 25 ms delayed the sound by a round of waits. A new start keeps the
// full wait, so that the fade-out of the track it replaced ends before the new sound begins.
constexpr DWORD k_filling_wait_ms = 5;

}  // namespace

void engine_decode_stage::begin() {
    // Seconds of uninterrupted decoding before pace does its servicing; the shorter interval
    // applies on a single processor.
    m_service_interval = kpl::cpu_count() <= 1 ? 0.02 : 0.2;
    // The runner made next starts without a chain, so the chain is marked changed for the first
    // run_dsp to hand it over.
    chain.mark_changed();
    runner.reset(new dsp_runner());
    cursor = engine_cursor();
    m_last_step = engine_tick();
    close();
}

void engine_decode_stage::release() {
    close();
    work.remove_all();
    runner.reset();
    cursor.current.reset();
}

void engine_decode_stage::close() {
    // The decoder is let go before the lock, so the file is not given to others while this stage
    // still holds a decoder on it.
    slot = decoder_slot();
    decoder_open = false;
    m_path_lock.release();
    m_lock_path.reset();
}

void engine_decode_stage::open(const track_handle_ref& track, const abort_signal& abort) {
    const track_location& location = track->get_location();
    // The old decoder goes; the shared lock stays held across tracks of the same file.
    slot = decoder_slot();
    decoder_open = false;
    // Tracks that share a path, such as subsongs of one file, reuse the lock. m_lock_path is set
    // only after the lock has been acquired, so a failed or aborted attempt makes the next open
    // try again.
    if (!m_path_lock.get() || !m_lock_path || !(*m_lock_path == location.get_path())) {
        m_path_lock.release();
        m_lock_path.reset();
        path_lock_manager::acquire_shared(m_path_lock, location.get_path(), abort);
        m_lock_path.reset(new kpl::utf8_string_tight(location.get_path()));
    }
    decoder_open_for_track(slot, {file_stream_ref(), track, decoder_flag_playback, abort, false, false});
    decoder_open = true;
    playback_trace("engine: track opened");
}

void engine_decode_stage::start_track(track_handle* track, const abort_signal& abort) {
    position = 0;
    track_info_store info;
    slot.decoder->get_info(track->get_location().get_subsong(), info, abort);
    const replaygain_settings rg = replaygain.get();
    m_scale = replaygain_compute_scale(info.get_replaygain(), rg);
}

void engine_decode_stage::open_decoder(bool reopen, const engine_decode_context& ctx) {
    const engine_entry_ptr& entry = cursor.current;
    open(entry->track.track, ctx.abort);
    // A reopen continues the same track, so the position, the scale and the seek flags must stay
    // as they are.
    if (reopen) return;
    start_track(entry->track.track.get(), ctx.abort);
    if (ctx.paused) {
        service_ptr<decoder_playback_extension> ext;
        if (service_query(slot.decoder.get(), ext)) ext->run(1);
    }
    const bool can_seek = slot.decoder->can_seek();
    // The queue lock guards just the two entry fields; the decoder is asked beforehand, so its
    // work does not hold up other users of the queue.
    kpl::critical_section_scope lock(ctx.queue.lock);
    entry->can_seek = can_seek;
    entry->can_seek_known = true;
}

void engine_decode_stage::open_current(const engine_decode_context& ctx) {
    try {
        open_decoder(false, ctx);
    } catch (ketrel_io::exception_aborted&) {
        throw;
    } catch (std::exception& e) {
        {
            kpl::critical_section_scope lock(ctx.queue.lock);
            // A track that failed to open is marked as known not to be seekable, so the answer
            // does not stay open.
            cursor.current->can_seek_known = true;
            cursor.current->can_seek = false;
        }
        track_failed(0, 0, e.what(), ctx);
    }
}

void engine_decode_stage::seek_to_target(const engine_decode_context& ctx) {
    // Cleared before the attempt, so a failing seek is not repeated. A decoder that cannot seek
    // ignores the request and leaves the position alone.
    cursor.seek_pending = false;
    const double target = cursor.seek_target;
    try {
        if (slot.decoder && slot.decoder->can_seek()) {
            slot.decoder->seek_seconds(target, ctx.abort);
            position = target;
            playback_trace("engine: track sought");
        }
    } catch (ketrel_io::exception_aborted&) {
        throw;
    } catch (std::exception& e) {
        track_failed(1, target, e.what(), ctx);
    }
}

bool engine_decode_stage::file_wanted() {
    path_lock* held = m_path_lock.get() ? m_path_lock.as<path_lock>() : nullptr;
    return held && held->is_contended();
}

// Appends one decoded block to work and returns true; false means the track has ended.
bool engine_decode_stage::decode_block(const abort_signal& abort) {
    audio_block* block = work.insert_item(work.count(), 0);
    if (!slot.decoder->decode_chunk(*block, abort)) {
        work.remove_all();
        // An end with the position still at 0 means that no audio came out, which counts as bad
        // data and not as a normal end.
        if (position == 0) throw ketrel_io::exception_io_data();
        return false;
    }
    position += engine_block_seconds(*block);
    if (m_scale != 1.0f) {
        float* data = block->get_data_writable();
        // Samples are interleaved floats, so 1024 stereo samples mean 2048 values to scale.
        const uint32_t n = block->get_sample_count() * block->get_channels();
        for (uint32_t i = 0; i < n; ++i) data[i] *= m_scale;
    }
    return true;
}

// Returns true only when no decoder is open and there was nothing to do; a decoded block, a track
// end and a skipped failure all return false.
bool engine_decode_stage::decode_one(const engine_decode_context& ctx) {
    if (!decoder_open) return true;
    try {
        if (!decode_block(ctx.abort)) {
            // The work list is empty at this point; the run lets the effects give out what they
            // still hold of this track before the next one starts.
            run_dsp(dsp_runner::mode_track_end, ctx);
            cursor.need_next = true;
            return false;
        }
        run_dsp(dsp_runner::mode_decoded, ctx);
    } catch (ketrel_io::exception_aborted&) {
        throw;
    } catch (std::exception& e) {
        // Blocks left from the failed step are dropped first, so that the drain run in skip_track
        // does not process them.
        work.remove_all();
        track_failed(2, position, e.what(), ctx);
    }
    return false;
}

void engine_decode_stage::run_dsp(uint32_t mode, const engine_decode_context& ctx) {
    track_handle* track = cursor.current ? cursor.current->track.track.get() : nullptr;
    // A changed chain is handed over before the run, so it already applies to the blocks waiting
    // in work.
    chain.take_changed([&](const dsp_chain& changed) { runner->set_chain(changed); });
    runner->run(work, track, mode, ctx.abort);
    ctx.output.take_blocks(work);
}

// True only when pausing and the decoder's extension reports success. Resuming returns false even
// when the extension was told.
bool engine_decode_stage::pause_decoder(bool paused) {
    if (!decoder_open) return false;
    service_ptr<decoder_playback_extension> ext;
    if (!service_query(slot.decoder.get(), ext)) return false;
    ext->run(paused ? 1 : 0);
    return paused && ext->result();
}

void engine_decode_stage::pace(bool idle, bool resumed, HANDLE wake, const engine_decode_context& ctx) {
    const uint32_t tick = engine_tick();
    // A busy worker returns at once until the interval has passed, so decoding is not slowed by a
    // wait after every block; an idle one goes on to the wait.
    if (!idle && engine_ticks_between(m_last_step, tick) < m_service_interval) return;
    m_last_step = tick;
    // True means that the file was given up and the track reopened or skipped, so the caller goes
    // on without waiting.
    if (decode_step(ctx)) return;
    HANDLE events[2] = {wake, ctx.abort.get_event()};
    const bool filling = resumed && ctx.output.refilling();
    const DWORD wait = filling ? k_filling_wait_ms : k_wait_ms;
    const DWORD r = MsgWaitForMultipleObjects(2, events, FALSE, wait, QS_ALLINPUT);
    if (r == WAIT_FAILED) throw exception_win32(GetLastError());
    // Indexes 0 and 1 are the wake and abort events, and 2 stands for window messages. The queue
    // is emptied completely, because messages already seen but left in it would not end the next
    // wait.
    if (r == WAIT_OBJECT_0 + 2) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Reached after a wake, a timeout or messages as well, so an abort is noticed here whatever
    // ended the wait.
    ctx.abort.check();
}

bool engine_decode_stage::decode_step(const engine_decode_context& ctx) {
    if (!decoder_open) return false;
    if (!file_wanted()) {
        slot.decoder->on_idle(ctx.abort);
        return false;
    }
    // A tag writer waits for the file: give it up, then take it again and go on where decoding stood.
    const bool could_seek = slot.decoder->can_seek();
    // Seekability and position are taken before close, which discards the decoder. Closing also
    // releases the lock, and reopening has to acquire it again.
    const double at = position;
    close();
    try {
        // Without seeking, decoding could not resume at the old position, so the track counts as
        // failed with kind 3.
        if (!could_seek) throw ketrel_io::exception_io_data("The track cannot seek");
        open_decoder(true, ctx);
        slot.decoder->seek_seconds(at, ctx.abort);
        position = at;
    } catch (ketrel_io::exception_aborted&) {
        throw;
    } catch (ketrel_io::exception_io_not_found&) {
        close();
        // The file vanished while the lock was free, for instance because it was moved or deleted;
        // the track is passed over without asking the callback.
        skip_track_silently(ctx);
    } catch (std::exception& e) {
        close();
        track_failed(3, at, e.what(), ctx);
    }
    return true;
}

// The kind tells the callback which step failed: 0 opening, 1 seeking, 2 decoding or DSP, 3
// reopening after the file was given up. Without a callback the track is skipped.
void engine_decode_stage::track_failed(int kind, double at, const char* text, const engine_decode_context& ctx) {
    bool skip = true;
    if (ctx.callback) {
        skip = ctx.callback->on_track_failure(kind, cursor.current ? cursor.current->track.track.get() : nullptr, at,
                                              text);
    }
    // The callers are inside a catch block, so this exception is not caught by their neighbouring
    // handlers and leaves the stage.
    if (!skip) throw ketrel_io::exception_io_data(text);
    skip_track(ctx);
}

void engine_decode_stage::skip_track(const engine_decode_context& ctx) {
    // Drained while cursor.current still names the failed track, so the effects' remaining sound
    // is run under that track. Dropping the pending seek keeps it from being applied to the next
    // one.
    run_dsp(dsp_runner::mode_drain, ctx);
    ctx.output.append_silence();
    close();
    cursor.seek_pending = false;
    cursor.need_next = true;
}

// Differs from skip_track in adding no silence and in leaving the decoder alone, so the caller has
// to close it first.
void engine_decode_stage::skip_track_silently(const engine_decode_context& ctx) {
    run_dsp(dsp_runner::mode_drain, ctx);
    cursor.seek_pending = false;
    cursor.need_next = true;
}
