/*
 * Turns the library's folder records into one file and back. Saving goes through a writer object
 * that the replacing file write calls with the new file's stream, so the layout code never meets
 * the temporary file. Each state's length is known only once the state is written, so it is filled
 * in afterwards, which needs a stream that can seek. Loading walks the records and gives out
 * windows on the open file instead of copied states. Failures travel as exceptions up to load and
 * save, which turn them into an answer, with a text or a question to the user.
 */
#include "library/library_store.h"

#include <cstring>

#include "foundation/fs/buffered_streams.h"
#include "foundation/fs/file_segment.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/file_writer.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/services/profile_folder.h"
#include "foundation/win32/window_text.h"
#include "library/library_store_records.h"
#include "shell/app_state.h"

namespace library_store {

namespace {

void write_u32(file_stream& file, uint32_t value, const abort_signal& abort) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
    file.write(bytes, 4, abort);
}

class records_writer final : public file_writer {
public:
    explicit records_writer(const std::vector<record>& records) : m_records(records) {}
    void write(file_stream& file, const abort_signal& abort) override { write_records(file, m_records, abort); }

private:
    // Borrowed, not copied: the writer lives on the stack of write() below, within the life of the
    // caller's vector.
    const std::vector<record>& m_records;
};

}  // namespace

void read_records(library_stored_states& out, file_stream& file, const abort_signal& abort) {
    record_walk walk(file, abort);
    while (walk.next()) {
        file_stream_ref window;
        file_segment_open(window, file, walk.state_offset(), walk.state_size(), abort);
        // The key is copied because the walk's view of it ends with the next step.
        out[std::string(walk.key())] = window;
    }
}

void write_records(file_stream& file, const std::vector<record>& records, const abort_signal& abort) {
    file.write_guid(format_guid, abort);
    write_u32(file, static_cast<uint32_t>(records.size()), abort);
    for (const record& r : records) {
        write_u32(file, static_cast<uint32_t>(r.key.size()), abort);
        file.write(r.key.data(), r.key.size(), abort);
        // Holds the place of the state's length until that is known. In a first record with the
        // key ".", the key length lies at 20, the key at 24, this field at 25 and the state from
        // 29.
        write_u32(file, 0, abort);
        const uint64_t start = file.get_position(abort);
        {
            // The buffer must be flushed before the position is asked for below, or the length
            // would miss the bytes still held in it. A record without a save_state gets a state of
            // length 0.
            buffered_writer buffer(file, write_buffer_size);
            if (r.save_state) r.save_state(buffer, abort);
            buffer.flush(abort);
        }
        const uint64_t end = file.get_position(abort);
        if (end - start > 0xFFFFFFFFu) throw kpl::exception_overflow();
        // Back over the four bytes just before the state: a 10-byte state from 29 ends at 39, so
        // 10 is written at 25. The seek to `end` then matters, as the next record would otherwise
        // overwrite this state.
        file.seek(start - 4, abort);
        write_u32(file, static_cast<uint32_t>(end - start), abort);
        file.seek(end, abort);
    }
}

std::string location() {
    std::string path(profile_folder::c_str());
    if (!path.empty()) path += "\\database.dat";
    return path;
}

bool load(const char* location, library_stored_states& out, std::string* error) {
    try {
        // No location or no file yet counts as a success with nothing stored, not as a failure.
        if (!*location || !file_system_exists(location, abort_never)) return true;
        file_stream_ref file;
        file_system_open(file, location, open_mode_read, abort_never);
        read_records(out, *file, abort_never);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

void write(const char* location, const std::vector<record>& records, const abort_signal& abort) {
    records_writer writer(records);
    file_writer::write_replacing(writer, location, abort);
}

bool save(const char* location, const std::vector<record>& records) {
    if (!*location) return false;
    for (;;) {
        // Made anew for each attempt, so the question shows only the latest failure.
        kpl::utf8_string_pow2 text("Library file could not be written (");
        try {
            write(location, records, abort_never);
            return true;
        } catch (const std::exception& e) {
            text << e.what();
        }
        text << ").\nIf you choose 'cancel', your recent library changes will be lost.";
        const int answer = message_box(app_state.main_window, text.c_str(), "Error writing library file",
                                       MB_RETRYCANCEL | MB_ICONWARNING);
        // Anything but Retry gives up, a message box that could not be shown included.
        if (answer != IDRETRY) return false;
    }
}

void remove(const char* location) {
    if (!*location) return;
    try {
        file_system_remove(location, abort_never);
    } catch (const ketrel_io::exception_io_not_found&) {
    }
}

}  // namespace library_store
