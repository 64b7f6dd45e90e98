#include "playback/engine_decode_stage.h"

#include "foundation/kpl/io_exceptions.h"
#include "metadata/audio_block.h"
#include "metadata/replaygain.h"
#include "metadata/track_info.h"
#include "playback/engine_queue.h"
#include "playback/playback_trace.h"

void engine_decode_stage::close() {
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

bool engine_decode_stage::file_wanted() {
    path_lock* held = m_path_lock.get() ? m_path_lock.as<path_lock>() : nullptr;
    return held && held->is_contended();
}

bool engine_decode_stage::decode_block(const abort_signal& abort) {
    audio_block* block = work.insert_item(work.count(), 0);
    if (!slot.decoder->decode_chunk(*block, abort)) {
        work.remove_all();
        if (position == 0) throw ketrel_io::exception_io_data();
        return false;
    }
    position += engine_block_seconds(*block);
    if (m_scale != 1.0f) {
        float* data = block->get_data_writable();
        const uint32_t n = block->get_sample_count() * block->get_channels();
        for (uint32_t i = 0; i < n; ++i) data[i] *= m_scale;
    }
    return true;
}

void engine_decode_stage::run_dsp(uint32_t mode, track_handle* track, const abort_signal& abort) {
    chain.take_changed([&](const dsp_chain& changed) { runner->set_chain(changed); });
    runner->run(work, track, mode, abort);
}
