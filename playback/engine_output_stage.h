#pragma once
// engine_output_stage: the playback engine's output side: the opened output, the blocks waiting to be
// written to it and the seconds counted on the way. The worker thread drives it from start to end:
//
//     engine_output_stage out;
//     out.volume.set(-3.0);                       // the controller, at any time: taken up by apply_volume
//     out.open(paused);                           // the worker starts: the configured output, counts at 0
//     out.apply_volume();                         // every pass
//     out.take_blocks(work);                      // what the DSP chain gave waits for the output
//     if (!out.write_waiting(callback, paused, abort)) ...   // the output takes no more for now
//     out.flush(callback);                        // a seek: nothing waits, the output holds nothing
//     out.release();                              // the worker ends
//
// Seconds: `written` went to the output since it was opened or last flushed; `latency` is what the output
// holds (as it last reported, plus what was written since); `pending` waits here; `timeline` was handed to
// the output since the worker started or a seek restarted the timeline (the engine's clock, engine_queue.h).
// A block without samples counts its seconds and is reported written, but nothing goes to the output;
// write_waiting opens the configured output again when the holder has none.
//
// Threads: the worker thread alone uses everything here but `volume`, which the controller sets under the
// request's own lock. What the output throws ends the worker.

#include "foundation/tasks/abort_signal.h"
#include "foundation/kpl/critical_section.h"
#include "playback/dsp/dsp_chunk_list.h"
#include "playback/engine_request.h"
#include "playback/output/output_selection.h"

class playback_engine_callback;

class engine_output_stage {
public:
    // The requested volume (dB), applied by the worker's next pass.
    engine_request<double> volume;

    // ---- worker only ----

    // Opens the configured output with the requested volume and `paused`; nothing waits, every count at 0.
    void open(bool paused);
    // The output and the waiting blocks go.
    void release();
    // Gives the output a volume requested since the last call.
    void apply_volume();
    void set_paused(bool paused);
    // Appends the blocks of `from` to the waiting list (counted as pending) and empties `from`.
    void take_blocks(dsp_chunk_list& from);
    // Appends one second of silence (a skipped track's gap) to the waiting list.
    void append_silence();
    // Writes waiting blocks, reporting the output's position to `callback` on the way; true when everything
    // waiting was written, false when the output takes no more for now.
    bool write_waiting(playback_engine_callback* callback, bool paused, const abort_signal& abort);
    // The output plays out what it holds (the end of the list).
    void drain();
    // The output drops what it holds and `callback` hears of it; nothing waits, written and held are 0.
    void flush(playback_engine_callback* callback);
    // The last write_waiting stopped on a full output that holds less than a refill's worth (1.5 s): it
    // is filling towards the point where its device starts playing, or refilling after running short.
    bool refilling() const;

    output_holder holder;
    dsp_chunk_list waiting;
    double written = 0, latency = 0;
    double pending = 0, timeline = 0;
    bool first_block_marked = false;
    bool full = false;

private:
    bool output_ready(bool paused);
};
