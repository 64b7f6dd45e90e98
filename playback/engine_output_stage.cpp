#include "playback/engine_output_stage.h"

#include "metadata/audio_block.h"
#include "playback/engine_queue.h"
#include "playback/playback_engine.h"
#include "playback/playback_trace.h"

void engine_output_stage::apply_volume() {
    double db = 0;
    if (!volume.take_changed([&](double requested) { db = requested; })) return;
    holder.volume_db = db;
    if (holder.output) holder.output->set_volume(db);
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

bool engine_output_stage::output_ready(bool paused) {
    if (!holder.output) return !paused;
    bool ready = false;
    holder.output->process(ready);
    return ready;
}

bool engine_output_stage::write_waiting(playback_engine_callback* callback, bool paused, const abort_signal& abort) {
    for (;;) {
        abort.check();
        const bool can = output_ready(paused);
        double held = holder.output ? holder.output->get_latency() : 0;
        if (held < 0) held = 0;
        latency = held;
        if (callback) callback->on_output_position(written - held, held);
        if (!can) return false;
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
        latency += duration;
        timeline += duration;
        pending -= duration;
        waiting.remove(0);
        if (waiting.count() == 0) pending = 0;
    }
}
