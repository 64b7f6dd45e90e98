#pragma once
// engine_output_stage: the playback engine's output side. The worker thread alone uses the opened output,
// the blocks waiting to be written to it and the seconds counted on the way (written since the last flush,
// held by the output, waiting, and handed over since the timeline began); the volume is requested by the
// controller (under a lock of its own) and taken up by the worker.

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

    // Gives the output a volume requested since the last call.
    void apply_volume();
    // Appends the blocks of `from` to the waiting list (counted as pending) and empties `from`.
    void take_blocks(dsp_chunk_list& from);
    // Writes waiting blocks, reporting the output's position to `callback` on the way; true when everything
    // waiting was written, false when the output takes no more for now.
    bool write_waiting(playback_engine_callback* callback, bool paused, const abort_signal& abort);

    output_holder holder;
    dsp_chunk_list waiting;
    double written = 0, latency = 0;
    double pending = 0, timeline = 0;
    bool first_block_marked = false;

private:
    bool output_ready(bool paused);
};
