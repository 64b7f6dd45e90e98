// The I/O adapters through which libFLAC's metadata chain reads and writes this program's file streams: over
// a file stream, as a write-only sink into a buffered writer, and gathering the small in-place writes of a
// rewrite into larger ones. A callback never lets an exception out: it keeps the first one it met for `fail`.
#include <cstdio>
#include <cstring>
#include <exception>

#include <FLAC/metadata.h>

#include "foundation/fs/buffered_streams.h"
#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/flac/flac_tag_write_parts.h"

namespace flac_tag_write {

namespace {

// The most a gathered run of in-place writes holds before it goes to the file.
constexpr uint32_t max_block_bytes = 1024 * 1024;

io_handle& handle_of(FLAC__IOHandle handle) { return *static_cast<io_handle*>(handle); }

size_t io_read(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    if (size == 0 || count == 0) return 0;
    try {
        size_t got = io.file->read(ptr, size * count, *io.abort);
        // Counts whole items, as fread does: 10 bytes got for items of 4 answer 2, though the file
        // has moved on by all 10.
        return got / size;
    } catch (...) {
        // Only the first exception is kept, since later ones may just follow from it; libFLAC
        // learns of the failure from the 0, and `fail` rethrows the exception.
        if (!io.error) io.error = std::current_exception();
        return 0;
    }
}

size_t io_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    if (size == 0 || count == 0) return 0;
    try {
        io.file->write(ptr, size * count, *io.abort);
        return count;
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return 0;
    }
}

int io_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    io_handle& io = handle_of(handle);
    try {
        int origin = whence == SEEK_CUR ? seek_origin_current : whence == SEEK_END ? seek_origin_end : seek_origin_start;
        io.file->seek_from(offset, origin, *io.abort);
        return 0;
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return -1;
    }
}

FLAC__int64 io_tell(FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    try {
        return static_cast<FLAC__int64>(io.file->get_position(*io.abort));
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return -1;
    }
}

int io_eof(FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    try {
        uint64_t size = io.file->get_size(*io.abort);
        // A stream of unknown size never reports its end here; only a short read shows it.
        return size != file_size_unknown && io.file->get_position(*io.abort) >= size;
    } catch (...) {
        return 1;
    }
}

// The handles hold plain pointers to streams owned elsewhere, so there is nothing to close.
int io_close(FLAC__IOHandle) { return 0; }

size_t sink_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    sink_handle& sink = *static_cast<sink_handle*>(handle);
    if (size == 0 || count == 0) return 0;
    try {
        sink.out->write(ptr, size * count, *sink.abort);
        return count;
    } catch (...) {
        if (!sink.error) sink.error = std::current_exception();
        return 0;
    }
}

gather_handle& gather_of(FLAC__IOHandle handle) { return *static_cast<gather_handle*>(handle); }

size_t gather_read(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    // The file's position lags behind by the gathered bytes until they are written, so a read
    // before that would start too early.
    return put_gathered(g) ? io_read(ptr, size, count, &g.io) : 0;
}

size_t gather_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    if (size == 0 || count == 0) return 0;
    const size_t n = size * count;
    // The subtraction cannot wrap, because this function never gathers more than the limit. With
    // 1048000 bytes pending there is room for 576: a write of 1000 first sends the pending bytes
    // out, keeping the file order, and then goes to the file directly.
    if (n > max_block_bytes - g.pending.count()) {
        if (!put_gathered(g)) return 0;
        return io_write(ptr, size, count, &g.io);
    }
    const uint32_t at = g.pending.count();
    try {
        g.pending.resize_pow2(at + static_cast<uint32_t>(n));
    } catch (...) {
        if (!g.io.error) g.io.error = std::current_exception();
        return 0;
    }
    g.pending.set_count(at + static_cast<uint32_t>(n));
    std::memcpy(g.pending.data() + at, ptr, n);
    // The bytes count as written although they are only in memory, so a failure to store them
    // shows up in a later callback or in the final put_gathered.
    return count;
}

int gather_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    gather_handle& g = gather_of(handle);
    // Gathered bytes belong at the position before the move, and a seek relative to the current
    // position counts from behind them.
    return put_gathered(g) ? io_seek(&g.io, offset, whence) : -1;
}

FLAC__int64 gather_tell(FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    // With the file at 100 and 20 bytes pending, libFLAC has to hear 120, which is true only after
    // they are written.
    return put_gathered(g) ? io_tell(&g.io) : -1;
}

int gather_eof(FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    return put_gathered(g) ? io_eof(&g.io) : 1;
}

}  // namespace

const FLAC__IOCallbacks g_callbacks = {&io_read, &io_write, &io_seek, &io_tell, &io_eof, &io_close};

// The failure rule after a libFLAC call answered false.
[[noreturn]] void fail(const abort_signal& abort, io_handle& a, io_handle* b) {
    // An abort comes first, whatever the callbacks kept; then the exceptions of `a` and `b` in
    // that order. With none kept, libFLAC itself refused the data.
    if (abort.is_set()) throw ketrel_io::exception_aborted();
    if (a.error) std::rethrow_exception(a.error);
    if (b && b->error) std::rethrow_exception(b->error);
    throw ketrel_io::exception_io_data();
}

// Only writing and closing are there, so this set suits just those libFLAC calls that write
// straight through without reading, seeking or asking for the position.
const FLAC__IOCallbacks g_sink_callbacks = {nullptr, &sink_write, nullptr, nullptr, nullptr, &io_close};

bool put_gathered(gather_handle& g) {
    if (g.pending.count() == 0) return true;
    try {
        g.io.file->write(g.pending.data(), g.pending.count(), *g.io.abort);
        // Emptied only after the write succeeded: when it throws, the bytes stay pending and the
        // next callback that needs the file tries them again.
        g.pending.set_count(0);
        return true;
    } catch (...) {
        if (!g.io.error) g.io.error = std::current_exception();
        return false;
    }
}

// Closing does not write the pending bytes, so whoever passes these callbacks must call
// put_gathered after libFLAC's last write and check its answer.
const FLAC__IOCallbacks g_gather_callbacks = {&gather_read, &gather_write, &gather_seek,
                                              &gather_tell, &gather_eof,   &io_close};

}  // namespace flac_tag_write
