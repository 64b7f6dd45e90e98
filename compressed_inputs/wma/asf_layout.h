#pragma once
// asf_layout: where an ASF file's data packets are, and the file as the Windows Media runtime is shown it.
//
//     asf_header h;
//     asf_header_read(*file, h, abort);
//     asf_runtime_view view = asf_runtime_view_plan(*file, h, abort);   // may throw exception_io_data
//     file_stream_ref shown = view.pieces.empty() ? file : pieced_stream::create(*file, view.pieces);
//
// Most files are shown as they are (no pieces). Four layouts other readers play are shown rearranged, in a
// read-only view; the file on disk is never changed:
// - a minimum data packet size other than the maximum in the File Properties: the header shows the maximum for
//   both (the size the packets have; the runtime refuses the header as it is);
// - the last data packet cut short where only its padding is missing (its payloads whole): the padding is
//   given back as zeros up to the packet size, and the Data Object's size counts the whole packet, so the
//   runtime never meets a cut packet (under Wine its reader can wait for ever on one);
// - the Data Object stored inside the Header Object: the header without it, then the Data Object, then what
//   follows the header in the file;
// - a File Properties packet size larger than the packets, where the Data Object's stated size holds less than
//   one packet of it: the packets are of the Data Object's size over its packet count when the first is whole
//   at that size, and the header shows that size.
// A file with no data packet whose payloads are all there (nothing after the header, or its only packet cut
// inside its payloads) is refused with "Corrupted ASF file (no complete data packet)". A file whose size is
// unknown is shown as it is. A file whose packets are stated larger than asf_packet_max_size, or of size 0, is
// refused with "Corrupted ASF file (data packet size)" or "(data packet size 0)", before any of its data is read.

#include <cstdint>
#include <vector>

#include "compressed_inputs/wma/asf_header.h"
#include "foundation/fs/file_stream.h"
#include "foundation/fs/pieced_stream.h"
#include "foundation/tasks/abort_signal.h"

// The largest data packet: 64 KiB, the most ASF writers make (ffmpeg's muxer takes 100 to 65,536 bytes).
constexpr uint32_t asf_packet_max_size = 64 * 1024;

struct asf_runtime_view {
    std::vector<stream_piece> pieces;   // empty: the file as it is
    bool data_in_header = false;
    bool padding_restored = false;
};

// True when the first `present` bytes of a data packet of `packet_size` bytes hold its whole header and all its
// payloads, so that only padding is missing.
bool asf_packet_payloads_present(const uint8_t* packet, size_t present, uint32_t packet_size);

// The view the runtime needs of the file whose header is `header` (read from the file's start).
asf_runtime_view asf_runtime_view_plan(file_stream& file, const asf_header& header, const abort_signal& abort);
