/*
 * Replaces a local file by writing a temporary neighbour, flushing it and moving it over the
 * target. The order matters: the flush must precede the move, and the temporary file is removed on
 * each handled failure before the exception passes on.
 */
#include "foundation/fs/file_writer.h"

#include <windows.h>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/local_filesystem.h"
#include "foundation/fs/local_path.h"
#include "foundation/fs/location_text.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"

namespace {

// Swallows its own failures so that the caller's rethrow reports the original one; abort_never
// lets the clean-up run even after an abort.
void remove_quietly(const char* path) {
    try {
        local_filesystem::remove(path, abort_never);
    } catch (...) {
    }
}

}  // namespace

file_writer_opener file_writer_test_opener = nullptr;

void file_writer::write_durably(file_writer& writer, file_stream& file, const abort_signal& abort) {
    writer.write(file, abort);
    file_flush(file, abort);
}

void file_writer::write_replacing(file_writer& writer, const char* location, const abort_signal& abort) {
    const char* native = location;
    strip_file_scheme(native);

    kpl::array<wchar_t> target;
    local_path::to_long_path_wide(native, target);
    // Tested before the temporary file is made, so a refusal leaves nothing to remove. A missing
    // target yields INVALID_FILE_ATTRIBUTES and passes.
    DWORD attributes = GetFileAttributesW(target.data());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_READONLY))
        throw kpl::exception_with_message("file exists and is read-only");

    kpl::utf8_string_pow2 temp_path(native);
    temp_path << ".tmp";
    try {
        // Declared inside the try block so that this reference is released before the file is
        // removed or moved.
        file_stream_ref file;
        const file_writer_opener open = file_writer_test_opener ? file_writer_test_opener : local_filesystem::open;
        open(abort, temp_path.c_str(), file, open_mode_create);
        write_durably(writer, *file, abort);
    } catch (...) {
        remove_quietly(temp_path.c_str());
        throw;
    }

    for (int attempt = 1;; ++attempt) {
        try {
            local_filesystem::replace(temp_path.c_str(), native);
            return;
        } catch (const ketrel_io::exception_io_sharing_violation&) {
            Sleep(replace_sleep_ms);
            // Attempts 1 to 19 go round again; the twentieth gives up.
            if (attempt < replace_attempts) continue;
            remove_quietly(temp_path.c_str());
            throw;
        } catch (...) {
            remove_quietly(temp_path.c_str());
            throw;
        }
    }
}
