#pragma once
// FLAC-in-Ogg pieces open for tests.

#include <cstdint>

#include "foundation/kpl/array.h"

class track_info;

// What the rewrite of one stream's headers has seen so far.
struct ogg_flac_rewrite_state {
    bool comment_seen = false;
    bool streaminfo_last = false;  // the mapping header's STREAMINFO is the last block
    bool end_inserted = false;     // a block flagged last went before an audio packet met among the headers
    uint32_t inserted = 0;  // blocks inserted
    uint32_t headers = 0;   // header packets after the mapping header, the inserted ones included
};

// The FLAC handler's rewrite_header_packet: packet 0 (the mapping header) is kept and ends its page
// (answer ogg_rewrite_flush_page); a VORBIS_COMMENT block packet is rebuilt from the info, keeping the
// vendor, the picture entries and the comments no field holds (vorbis_comment_rewrite) and the last-block bit; a packet with the last-block bit answers ogg_rewrite_last |
// ogg_rewrite_flush_page. Headers that reach their last block without a VORBIS_COMMENT get one before it
// (answer ogg_rewrite_insert, `packet` then holds the new block), or before the first audio packet as the
// last block when STREAMINFO is; an audio packet met while no block was flagged last gets a block flagged
// last before it (the comment block, or an empty PADDING block when the headers have one); packet 0 asked again afterwards has its header count raised by the
// inserted blocks (a count of 0, "not stated", stays) and STREAMINFO's last-block bit cleared. A packet under 4 bytes,
// or comments of 16 MiB or more (beyond the 24-bit block length), give ketrel_io::exception_io_data.
uint32_t ogg_flac_rewrite_header_packet(const track_info& info, int64_t packet_number, kpl::byte_array& packet,
                                        ogg_flac_rewrite_state& state);
