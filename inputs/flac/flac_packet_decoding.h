#pragma once
// flac_packet_decoding: the FLAC decoding core fed by a container one packet at a time, as the packet decoders of
// FLAC in Ogg and FLAC in Matroska use it. The container hands over "fLaC" and the metadata blocks, then one
// frame per packet:
//
//     flac_packet_decoding d;
//     d.feed().append(headers, n);              // in as many pieces as the container has them
//     d.read_headers();                         // from now on ready(), info() and core().stream_info()
//     if (!d.decode(frame, size, block, abort)) block.reset();   // no frame: the block is the caller's to fill
//     d.reset_after_seek();
//
// The core reads a packet where the caller holds it (no copy) and lets go of it before decode returns. A packet
// that gives no frame (no frame sync at its start, the frame runs past the packet, or the core skipped it as
// damaged) leaves the core ready
// for the next packet and is reported once until the next seek, as "Corrupted FLAC stream" (severity 2) to the
// event sink, unless the core reported the damage itself. Any other refusal of the core, and a packet before the
// headers were read, is ketrel_io::exception_io_data.

#include <cstddef>

#include "foundation/fs/file_stream.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/abort_signal.h"
#include "inputs/flac/flac_decoder_core.h"
#include "inputs/flac/flac_packet_feed.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"

class audio_block;

class flac_packet_decoding {
public:
    flac_packet_decoding();
    flac_packet_decoding(const flac_packet_decoding&) = delete;
    flac_packet_decoding& operator=(const flac_packet_decoding&) = delete;

    // Where the container puts the header bytes before read_headers.
    flac_packet_feed& feed() { return *m_feed_object; }
    // Reads the header blocks the feed holds into info() and empties the feed.
    void read_headers();
    bool ready() const { return m_ready; }
    const track_info_store& info() const { return m_info; }
    flac_decoder_core& core() { return m_core; }

    // The sink that receives damage reports from now on (null: none), the core's own included.
    void set_event_sink(decoder_event_sink* sink);
    // The container moved: forgets what the feed holds and the stream state, and reports damage again.
    void reset_after_seek();
    // Decodes the frame of one packet into the block; false when the packet gave none.
    bool decode(const void* data, size_t size, audio_block& block, const abort_signal& abort);

private:
    flac_packet_feed* m_feed_object;
    file_stream_ref m_feed;
    // Reports "Corrupted FLAC stream" once until the next seek.
    void report_damage();

    flac_decoder_core m_core;
    track_info_store m_info;
    bool m_ready = false;
    bool m_reported = false;
    service_ptr<decoder_event_sink> m_sink;
};
