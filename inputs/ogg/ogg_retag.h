#pragma once
// Writing tags into an Ogg file: each changed link gets new header pages built through its stream handler.
//
//     kpl::array<ogg_retag_entry> staged;   // {subsong, new info}; the last entry of a subsong wins
//     ogg_retag(file, "file://C:\\a.ogg", links, staged, abort);
//
// For every staged link the packets from its first one are passed to the handler until it answers
// ogg_rewrite_last (the BOS packet always ends its page); the packets that share the last header page are
// carried over unchanged; the new pages are numbered from 0 with the link's serial number. The whole file
// is then written anew through a safe_rewrite (later pages renumbered where the page count changed, their
// checksums recomputed), in writes of up to 1 MiB, and replaces the original only once complete and
// flushed; `file` is then reopened on the new file. This holds for new header pages of the old size too:
// overwritten in place, a page stopped half-way would fail its checksum. Only a file in memory takes
// same-size pages in place. Where no temporary may be made beside the file (a folder without write
// access), the write is refused with ketrel_io::exception_io_denied and the file is left as it was.
//
// An entry's kept_gains go to the stream handler (keep_gains) before its first packet.
//
// An entry with a picture rebuilder writes pictures: the comment packet (as the stream handler's
// packet_role names it) is rebuilt by it; a handler without comment packets (FLAC) is
// ketrel_io::exception_io_data.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/array.h"
#include "foundation/tasks/abort_signal.h"
#include "inputs/ogg/ogg_links.h"
#include "inputs/ogg_stream_handler.h"
#include "metadata/track_info.h"

// Rebuilds a comment packet with another picture set, keeping its text comments.
class ogg_comment_rebuilder {
public:
    virtual ~ogg_comment_rebuilder() = default;
    virtual void rebuild(const uint8_t* old_packet, size_t size, const ogg_comment_magic& magic,
                         kpl::byte_array& out) = 0;
};

struct ogg_retag_entry {
    uint32_t subsong = 0;
    track_info_store info;
    std::shared_ptr<ogg_comment_rebuilder> pictures;  // null: rewrite the tags from `info`
    uint32_t kept_gains = 0;                           // ogg_keep_* bits for the stream handler
};

void ogg_retag(file_stream_ref& file, const char* path, const kpl::array<ogg_link>& links,
               const kpl::array<ogg_retag_entry>& staged, const abort_signal& abort);
