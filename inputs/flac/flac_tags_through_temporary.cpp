// A tag write made whole in a temporary file beside the target, which then takes the target's place: the
// target keeps its old content until that moment.
#include <exception>

#include <FLAC/metadata.h>

#include "foundation/fs/buffered_streams.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/flac/flac_tag_write_parts.h"
#include "inputs/safe_rewrite.h"

namespace flac_tag_write {

namespace {

// libFLAC's writes to the temporary (a header, a field, an 8 KiB piece of audio at a time) gathered into
// writes of `temporary_write_size`.
constexpr uint32_t temporary_write_size = 1024 * 1024;

}  // namespace

// The clean-up after a rewrite through a temporary failed: the temporary closed (or it could not be removed)
// and removed. When the replacement failed after the target was closed, the target holds its old content and
// the caller gets its file back (left empty when even that open fails). Throws nothing.
void rewrite_failed(safe_rewrite& rewrite, file_stream_ref& temporary, file_stream_ref& file, const char* path) {
    temporary.reset();
    rewrite.cancel();
    if (!file) {
        try {
            file_system_open(file, path, open_mode_modify, abort_never);
        } catch (...) {
        }
    }
}

// The whole new file goes into a temporary file beside the target, which then replaces it. Metadata that
// would fit in the old space is laid out in memory over a copy of the old metadata (libFLAC writes it in
// place there) and the audio behind it is copied as it is.
void write_through_temporary(chain_holder& chain, file_stream_ref& file, const char* path, io_handle& target,
                             uint64_t audio_offset, const abort_signal& abort) {
    safe_rewrite rewrite(path);
    file_stream_ref temporary;
    if (!rewrite.begin(temporary, abort)) throw ketrel_io::exception_io_denied();
    try {
        buffered_writer buffer(*temporary, temporary_write_size);
        if (FLAC__metadata_chain_check_if_tempfile_needed(chain.chain(), true)) {
            sink_handle out{&buffer, &abort, nullptr};
            if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.chain(), true, &target, g_callbacks,
                                                                        &out, g_sink_callbacks)) {
                if (abort.is_set()) throw ketrel_io::exception_aborted();
                if (target.error) std::rethrow_exception(target.error);
                if (out.error) std::rethrow_exception(out.error);
                throw ketrel_io::exception_io_data();
            }
            buffer.flush(abort);
        } else if (audio_offset == 0) {
            // A stream whose blocks this writer could not place but libFLAC could: the copy is whole and
            // libFLAC rewrites its metadata there.
            file_copy_whole(*temporary, *file, abort);
            gather_handle copy{{temporary.get(), &abort, nullptr}, {}};
            if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &copy, g_gather_callbacks) ||
                !put_gathered(copy)) {
                fail(abort, copy.io);
            }
        } else {
            file_stream_ref metadata;
            temp_memory_file_open(metadata, abort);
            file->seek(0, abort);
            file_copy_exact(*file, *metadata, audio_offset, abort);
            io_handle in_memory{metadata.get(), &abort, nullptr};
            if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &in_memory, g_callbacks)) {
                fail(abort, in_memory);
            }
            metadata->seek(0, abort);
            file_copy_exact(*metadata, *temporary, audio_offset, abort);
            const uint64_t size = file->get_size(abort);
            if (size == file_size_unknown || size < audio_offset) throw ketrel_io::exception_io_data();
            file->seek(audio_offset, abort);
            file_copy_exact(*file, *temporary, size - audio_offset, abort);
        }
        temporary.reset();
        target.file = nullptr;
        rewrite.commit(file, abort);
    } catch (...) {
        rewrite_failed(rewrite, temporary, file, path);
        throw;
    }
}

}  // namespace flac_tag_write
