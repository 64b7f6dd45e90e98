#pragma once
// head_tail_file: a read-only file_stream over a local file for readers that take a file's info from its
// head and its end (ID3v2 and the first frames, trailing tags, an MP4 movie box), so that their many small
// reads, back and forth between both ends, become one request for each end.
//
//     head_tail_file* cache = head_tail_file::wrap(file, abort);   // `file` now names the wrapper
//     file->seek(0, abort);
//     file->read(buffer, 10, abort);          // one request of the first 64 KiB, served from it from here on
//     file->seek(size - 128, abort);
//     file->read(tag, 128, abort);            // one request of the last 32 KiB
//     if (cache) cache->prefetch(70000, 30000, abort);   // a box the reader knows it reads whole: one request
//
// The head (the first 64 KiB) is read at the first read that falls in it, the end (the last 32 KiB behind the
// head) at the first read that falls there; prefetch reads another range in one request when it lies within
// the file and is not too large. Reads elsewhere go to the wrapped file as they come, so every read gives the
// bytes the wrapped file holds: only the number of requests differs. The size is taken once from the wrapped
// file (which must be one nobody writes meanwhile: a file opened for reading shared with readers only); writes
// and resizes are refused with ketrel_io::exception_io_denied. The time stamp, content type and on_idle are the
// wrapped file's.

#include <cstdint>
#include <vector>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/array.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/abort_signal.h"

class head_tail_file final : public service_counted<file_stream> {
public:
    static constexpr uint32_t head_span = 64 * 1024;
    static constexpr uint32_t tail_span = 32 * 1024;
    // The largest range prefetch reads in one request.
    static constexpr uint32_t prefetch_limit = 4 * 1024 * 1024;

    // Replaces `file` by a wrapper and answers it when `file` is a seekable local file of known size (not in
    // memory, not remote); otherwise leaves `file` as it is and answers null.
    static head_tail_file* wrap(file_stream_ref& file, const abort_signal& abort);

    // Reads [position, position + length) in one request and keeps it, when the range lies within the file,
    // is at most prefetch_limit bytes and not held already; false, with nothing read, otherwise (the range is
    // then read as reads come). The head is loaded first where the range starts in it, and only the part no
    // loaded range holds is read.
    bool prefetch(uint64_t position, uint64_t length, const abort_signal& abort);

    size_t read(void* buffer, size_t n, const abort_signal& abort) override;
    void write(const void* buffer, size_t n, const abort_signal& abort) override;
    uint64_t get_size(const abort_signal& abort) override;
    uint64_t get_position(const abort_signal& abort) override;
    void resize(uint64_t size, const abort_signal& abort) override;
    void seek(uint64_t position, const abort_signal& abort) override;
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string& out) override { return m_file->get_content_type(out); }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal& abort) override { m_file->on_idle(abort); }
    uint64_t get_timestamp(const abort_signal& abort) override { return m_file->get_timestamp(abort); }
    bool is_remote() override { return false; }

private:
    head_tail_file(file_stream_ref file, uint64_t size);
    ~head_tail_file() override;

    // Bytes of the file at `offset` held in memory.
    struct extent {
        uint64_t offset;
        uint32_t count;
        const uint8_t* data;
    };
    // Fills `out` with `count` bytes at `offset` in one request; false when the file gave fewer.
    bool load(uint8_t* out, uint64_t offset, uint32_t count, const abort_signal& abort);
    // The buffer of both ends: the one kept between files when it is free.
    void take_buffer();
    void load_head(const abort_signal& abort);
    void load_tail(const abort_signal& abort);
    // The extent that holds `position`, or null; `next`: where the next extent after `position` starts.
    const extent* find(uint64_t position, uint64_t& next) const;

    file_stream_ref m_file;
    uint64_t m_size;
    uint64_t m_position = 0;
    uint64_t m_tail_start;                // where the end's bytes start (m_size when the head holds them)
    bool m_head_tried = false, m_tail_tried = false;
    kpl::array<uint8_t> m_ends;           // head_span + tail_span bytes: the head, then the end
    std::vector<extent> m_extents;
    std::vector<kpl::array<uint8_t>> m_prefetched;  // the first taken from the buffer kept between files
};
