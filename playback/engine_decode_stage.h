#pragma once
// engine_decode_stage: the playback engine's decoding side. The worker thread alone uses the decoder of the
// current track, the shared path lock on its file, the decode position, the ReplayGain scale, the DSP runner
// and its work list; the ReplayGain settings and the DSP chain are requested by the controller (each under
// a lock of its own) and taken up by the worker.

#include <cstdint>
#include <memory>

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
#include "playback/engine_request.h"

class engine_decode_stage {
public:
    // Requests: the ReplayGain settings apply from the next opened track, the chain from the next run.
    engine_request<replaygain_settings> replaygain;
    engine_request<dsp_chain> chain;

    // ---- worker only ----

    // The decoder goes and the file's lock is released.
    void close();
    // Opens `track` for playback; the shared lock stays held across tracks of the same file.
    void open(const track_handle_ref& track, const abort_signal& abort);
    // A freshly opened track starts at 0, scaled by its ReplayGain under the current settings.
    void start_track(track_handle* track, const abort_signal& abort);
    // Whether another program (a tag writer) waits for the open file.
    bool file_wanted();
    // Decodes one chunk into the work list, scaled; false at the end of the track (work list emptied). A
    // track that ends without having yielded any audio throws exception_io_data.
    bool decode_block(const abort_signal& abort);
    // Runs the DSP chain over the work list with `mode`; the chain is updated first when it changed.
    void run_dsp(uint32_t mode, track_handle* track, const abort_signal& abort);

    decoder_slot slot;
    bool decoder_open = false;
    double position = 0;
    std::unique_ptr<dsp_runner> runner;
    dsp_chunk_list work;

private:
    service_ref m_path_lock;
    std::unique_ptr<kpl::utf8_string_tight> m_lock_path;
    float m_scale = 1.0f;
};
