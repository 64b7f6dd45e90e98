// A tag write to a stream found other than its metadata says ("fLaC" behind other bytes, or a damaged last
// comment block): the new metadata goes between the old file's bytes before it and the audio after it, all
// kept as they are, through a temporary file or a copy in memory.
#include <cstring>

#include <FLAC/metadata.h>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/flac/flac_tag_write_parts.h"
#include "inputs/safe_rewrite.h"

namespace flac_tag_write {

// The first byte at or after `from` that a frame can start with (0xFF); the file's size when there is none.
// libFLAC, looking for a frame from `from`, passes every byte before it without a trace.
uint64_t first_sync_byte(file_stream& file, uint64_t from, uint64_t size, const abort_signal& abort) {
    uint8_t chunk[4096];
    file.seek(from, abort);
    for (uint64_t at = from; at < size;) {
        const size_t got = file.read(chunk, sizeof chunk, abort);
        if (got == 0) break;
        const void* hit = std::memchr(chunk, 0xFF, got);
        if (hit) return at + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - chunk);
        at += got;
    }
    return size;
}

// The new file made whole from three parts: the old file's first `prefix` bytes, the new metadata libFLAC
// writes from the chain it read out of `image` (the old metadata as it lies in the file), and the old file's
// bytes from `audio_from` to its end. A file on disk gets it through a temporary file (as
// write_through_temporary), a file in memory from a copy in memory.
void write_around_metadata(chain_holder& chain, file_stream_ref& file, const char* path, file_stream_ref& image,
                           uint64_t prefix, uint64_t audio_from, const abort_signal& abort) {
    io_handle source{image.get(), &abort, nullptr};
    file_stream_ref head;
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain.chain(), true)) {
        temp_memory_file_open(head, abort);
        io_handle out{head.get(), &abort, nullptr};
        if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.chain(), true, &source, g_callbacks, &out,
                                                                    g_callbacks)) {
            fail(abort, source, &out);
        }
    } else {
        if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &source, g_callbacks)) fail(abort, source);
        head = image;
    }
    const uint64_t size = file->get_size(abort);
    if (size == file_size_unknown || size < audio_from || audio_from < prefix) throw ketrel_io::exception_io_data();
    auto fill = [&](file_stream& out) {
        file->seek(0, abort);
        file_copy_exact(*file, out, prefix, abort);
        head->seek(0, abort);
        file_copy_exact(*head, out, head->get_size(abort), abort);
        file->seek(audio_from, abort);
        file_copy_exact(*file, out, size - audio_from, abort);
    };
    if (file->is_in_memory()) {
        file_stream_ref copy;
        temp_memory_file_open(copy, abort);
        fill(*copy);
        // Once the copy is complete it goes back whole: an abort no longer stops it half-way.
        file_copy_whole(*file, *copy, abort_never);
        return;
    }
    safe_rewrite rewrite(path);
    file_stream_ref temporary;
    if (!rewrite.begin(temporary, abort)) throw ketrel_io::exception_io_denied();
    try {
        fill(*temporary);
        temporary.reset();
        rewrite.commit(file, abort);
    } catch (...) {
        rewrite_failed(rewrite, temporary, file, path);
        throw;
    }
}

}  // namespace flac_tag_write
