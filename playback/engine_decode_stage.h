#pragma once
// engine_decode_stage: the playback engine's decoding side: the decoder of the current track and the shared
// path lock on its file, the decode position, the ReplayGain scale, the DSP runner with its work list, and
// the worker's place in the queue (engine_queue.h). The worker thread drives it pass by pass:
//
//     engine_decode_stage decode;
//     decode.replaygain.set(settings);            // the controller, at any time: from the next opened track
//     decode.chain.set(chain);                    // the controller, at any time: from the next DSP run
//     decode.begin();                             // the worker starts: before the first entry, nothing open
//     const engine_decode_context ctx = {queue, output, callback, abort, paused};
//     if (queue.start_next(decode.cursor, output.timeline)) decode.open_current(ctx);   // (under the lock)
//     decode.decode_one(ctx);                     // one chunk, scaled, through the chain to the output
//     decode.pace(idle, resumed, wake, ctx);      // between passes: the file check, else the worker waits
//     decode.release();                           // the worker ends
//
// A failed track (kinds as in playback_engine.h: 0 open, 1 seek, 2 decode, 3 reopen after a tag writer)
// goes to the callback's on_track_failure with the current track. Answered true, or without a callback,
// the chain is drained, one second of silence follows it to the output and the cursor wants the next entry;
// answered false, exception_io_data with the failure's text ends the worker. A track whose file went away
// while it was given up to a tag writer is skipped without a report or silence. An abort
// (ketrel_io::exception_aborted) passes through every call.
//
// Threads: the worker thread alone uses everything here but the two requests, which the controller sets
// under their own locks. The engine lock (the context's queue.lock) is taken only to write an opened
// entry's can_seek, never while a request's lock is held.

#include <cstdint>
#include <memory>

#include <windows.h>

#include "foundation/fs/path_lock.h"
#include "foundation/kpl/string.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/kpl/critical_section.h"
#include "metadata/decoding/decoder_slot.h"
#include "metadata/replaygain_settings.h"
#include "metadata/track_handle.h"
#include "playback/dsp/dsp_chain.h"
#include "playback/dsp/dsp_chunk_list.h"
#include "playback/dsp/dsp_runner.h"
#include "playback/engine_queue.h"
#include "playback/engine_request.h"

class engine_output_stage;
class playback_engine_callback;

// What the decode stage's worker calls need from the engine around them, made afresh for each call.
struct engine_decode_context {
    engine_queue& queue;                 // an opened entry's can_seek is written under its lock
    engine_output_stage& output;         // what the chain gives is handed on to it
    playback_engine_callback* callback;  // hears of failed tracks; null: every failed track is skipped
    const abort_signal& abort;
    bool paused;                         // a track opened now starts paused
};

class engine_decode_stage {
public:
    // Requests: the ReplayGain settings apply from the next opened track, the chain from the next run.
    engine_request<replaygain_settings> replaygain;
    engine_request<dsp_chain> chain;

    // ---- worker only ----

    // The worker starts: the chain is taken up afresh by a new runner, the cursor stands before the first
    // entry, no track is open.
    void begin();
    // The worker ends: the decoder, the file's lock, the runner and what it holds go.
    void release();
    // The decoder goes and the file's lock is released.
    void close();
    // Opens the cursor's entry (just started by the queue) from its start; a failure is reported as kind 0
    // and the entry marked as not seeking.
    void open_current(const engine_decode_context& ctx);
    // Carries out the cursor's pending seek in the open decoder (one that cannot seek stays where it is); a
    // failure is reported as kind 1.
    void seek_to_target(const engine_decode_context& ctx);
    // Decodes one chunk and hands what the chain makes of it to the output; at the track's end the chain
    // gives its tail and the cursor wants the next entry. A failure is reported as kind 2. False; true
    // (idle) when no decoder is open.
    bool decode_one(const engine_decode_context& ctx);
    // Runs the chain over the work list with `mode` (taking up a changed chain first) and hands the result
    // to the output.
    void run_dsp(uint32_t mode, const engine_decode_context& ctx);
    // Tells a decoder that takes part in pausing (decoder_playback_extension); true when, pausing, it asks
    // for the output to be flushed.
    bool pause_decoder(bool paused);
    // Between passes. After an idle pass, or once the service interval (0.2 s; 0.02 s on one processor)
    // has passed since the last step, the file check (decode_step); when that did nothing, the worker
    // waits for `wake`, the abort or a window message (dispatched): 25 ms, or 5 ms after a resume while
    // the output is refilling. An abort throws.
    void pace(bool idle, bool resumed, HANDLE wake, const engine_decode_context& ctx);
    // The file check between decoding: a tag writer waiting for the open file gets it (the decoder closes)
    // and decoding goes on where it stood (reopened and sought; a failure is reported as kind 3); else the
    // decoder's idle work. True when the file was given up.
    bool decode_step(const engine_decode_context& ctx);
    // A failed track: reported; skipped when the callback agrees (or there is none), else the worker ends.
    void track_failed(int kind, double at, const char* text, const engine_decode_context& ctx);
    // The track ends here: the chain drained, one second of silence, the cursor wants the next entry.
    void skip_track(const engine_decode_context& ctx);
    // The same without the silence (the decoder is closed already).
    void skip_track_silently(const engine_decode_context& ctx);

    engine_cursor cursor;
    decoder_slot slot;
    bool decoder_open = false;
    double position = 0;
    std::unique_ptr<dsp_runner> runner;
    dsp_chunk_list work;

private:
    // Opens the cursor's entry; `reopen`: the same track again after the file was given up (no fresh
    // start, the entry untouched).
    void open_decoder(bool reopen, const engine_decode_context& ctx);
    // Opens `track`; the shared lock stays held across tracks of the same file.
    void open(const track_handle_ref& track, const abort_signal& abort);
    // A freshly opened track starts at 0, scaled by its ReplayGain under the current settings.
    void start_track(track_handle* track, const abort_signal& abort);
    // Whether another program (a tag writer) waits for the open file.
    bool file_wanted();
    // Decodes one chunk into the work list, scaled; false at the end of the track (work list emptied). A
    // track that ends without having yielded any audio throws exception_io_data.
    bool decode_block(const abort_signal& abort);

    service_ref m_path_lock;
    std::unique_ptr<kpl::utf8_string_tight> m_lock_path;
    float m_scale = 1.0f;
    double m_service_interval = 0.2;
    uint32_t m_last_step = 0;
};
