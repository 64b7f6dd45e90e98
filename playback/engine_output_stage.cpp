/*
 * Carries audio blocks from the DSP chain to the output through a waiting list and counts the
 * seconds on the way. take_blocks and append_silence fill the list; write_waiting empties it from
 * the front for as long as the output accepts more. A block's seconds move from `pending` to
 * `written`, `latency` and `timeline` as it is written. flush clears all of these but `timeline`,
 * which the worker restarts itself after a seek.
 */
#include "playback/engine_output_stage.h"

#include "metadata/audio_block.h"
#include "playback/engine_queue.h"
#include "playback/playback_engine.h"
#include "playback/playback_trace.h"

namespace {

constexpr double k_filling_seconds = 1.5;

}  // namespace

void engine_output_stage::open(bool paused) {
    // Marked again so that the next apply_volume sends the volume to the new output, even if the
    // request was taken up earlier.
    volume.mark_changed();
    holder = output_holder();
    holder.volume_db = volume.get();
    holder.paused = paused;
    output_open_configured(holder);
    playback_trace("engine: output opened");
    first_block_marked = false;
    written = 0;
    latency = 0;
    waiting.remove_all();
    pending = 0;
    timeline = 0;
    full = false;
}

void engine_output_stage::release() {
    waiting.remove_all();
    holder.output.release();
    holder = output_holder();
}

void engine_output_stage::apply_volume() {
    double db = 0;
    if (!volume.take_changed([&](double requested) { db = requested; })) return;
    // Recorded even without an output, since the holder is what output_open_configured is given
    // when one is opened later.
    holder.volume_db = db;
    if (holder.output) holder.output->set_volume(db);
}

void engine_output_stage::set_paused(bool paused) {
    holder.paused = paused;
    if (holder.output) holder.output->pause(paused);
}

void engine_output_stage::take_blocks(dsp_chunk_list& from) {
    for (uint32_t i = 0; i < from.count(); ++i) {
        const audio_block* block = from.get(i);
        audio_block* to = waiting.insert_item(waiting.count(), block->get_data_size());
        to->set_data(block->get_data(), block->get_sample_count(), block->get_channels(), block->get_sample_rate(),
                     block->get_channel_mask());
        pending += engine_block_seconds(*to);
    }
    from.remove_all();
}

void engine_output_stage::append_silence() {
    audio_block* silence = waiting.insert_item(waiting.count(), 44100);
    silence->set_data(nullptr, 44100, 1, 44100, 0x4);
    pending += 1.0;
}

bool engine_output_stage::output_ready(bool paused) {
    // Without an output a running engine counts as ready, so that write_waiting goes on to open
    // one; while paused none is opened.
    if (!holder.output) return !paused;
    bool ready = false;
    holder.output->process(ready);
    return ready;
}

bool engine_output_stage::write_waiting(playback_engine_callback* callback, bool paused, const abort_signal& abort) {
    full = false;
    for (;;) {
        abort.check();
        const bool can = output_ready(paused);
        double held = holder.output ? holder.output->get_latency() : 0;
        if (held < 0) held = 0;
        latency = held;
        // With 10.0 s written and 0.8 s still held, the position reported is 9.2 s.
        if (callback) callback->on_output_position(written - held, held);
        if (!can) {
            full = !paused && static_cast<bool>(holder.output);
            return false;
        }
        if (waiting.count() == 0) return true;
        audio_block* block = waiting.get(0);
        if (!holder.output) output_open_configured(holder);
        const double duration = engine_block_seconds(*block);
        if (block->get_sample_count() > 0) {
            holder.output->write(*block);
            bool ready = false;
            holder.output->process(ready);
            if (!first_block_marked) {
                first_block_marked = true;
                playback_trace("engine: first block written");
            }
        }
        if (callback) callback->on_block_written(*block, written);
        written += duration;
        // The latency read above predates this write, so the block is added here until the next
        // turn asks the output again.
        latency += duration;
        timeline += duration;
        pending -= duration;
        waiting.remove(0);
        // Clears the rounding error that adding and subtracting many durations leaves behind.
        if (waiting.count() == 0) pending = 0;
    }
}

void engine_output_stage::drain() {
    if (holder.output) holder.output->drain();
}

void engine_output_stage::flush(playback_engine_callback* callback) {
    if (holder.output) holder.output->flush();
    if (callback) callback->on_flushed();
    written = 0;
    latency = 0;
    waiting.remove_all();
    pending = 0;
}

// Stopping with 0.6 s held gives true, with 2.0 s false; a stop while paused gives false, because
// `full` is then not set.
bool engine_output_stage::refilling() const { return full && latency < k_filling_seconds; }
