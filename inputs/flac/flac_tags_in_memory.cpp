// A tag write to a file that lives in memory and whose metadata grows: the new file is made in a copy in
// memory, which then replaces the old content whole.
#include <FLAC/metadata.h>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "inputs/flac/flac_tag_write_parts.h"

namespace flac_tag_write {

// A file in memory gets the whole new content from a copy in memory: nothing on disk can be left half done.
void write_in_memory(chain_holder& chain, file_stream& file, io_handle& target, const abort_signal& abort) {
    file_stream_ref copy;
    temp_memory_file_open(copy, abort);
    io_handle out{copy.get(), &abort, nullptr};
    if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.chain(), true, &target, g_callbacks, &out,
                                                                g_callbacks)) {
        fail(abort, target, &out);
    }
    // Once the copy is complete it goes back whole: an abort no longer stops it half-way.
    file_copy_whole(file, *copy, abort_never);
}

}  // namespace flac_tag_write
