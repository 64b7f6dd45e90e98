#pragma once
// pieced_stream: a read-only file_stream that shows another file in another arrangement: a list of pieces
// shown one after the other, each a range of the file, a run of zero bytes or a few bytes held in memory.
//
//     // file: "HEADaudioTAIL" (13 bytes)
//     std::vector<stream_piece> pieces;
//     pieces.push_back(stream_piece::range(9, 4));          // "TAIL"
//     pieces.push_back(stream_piece::held({'-', '-'}));     // "--"
//     pieces.push_back(stream_piece::range(4, 5));          // "audio"
//     pieces.push_back(stream_piece::zeros(3));             // 0 0 0
//     file_stream_ref shown = pieced_stream::create(*file, std::move(pieces));
//     shown->get_size(abort) == 14;                         // the sum of the pieces' sizes
//     shown->seek(4, abort);
//     shown->read(buffer, 8, abort) == 8;                   // "--audio" and a zero: across the pieces' edges
//     shown->seek(14, abort);                               // the end: reads give 0 bytes
//     shown->seek(15, abort);                               // ketrel_io::exception_io_seek_out_of_range
//
// The stream has a position of its own; a read from a range seeks the file underneath, whose position is
// therefore not kept. Ranges are not checked against the file's size when the stream is made: where the file
// ends inside a range, a read there gives what the file has and stops short, as a read of the file itself
// does (the stream's size still counts the whole range), and a read of a range that starts beyond the file's
// end gives the file's ketrel_io::exception_io_seek_out_of_range. An empty list is a stream of size 0.
// Writing and resizing give ketrel_io::exception_io_denied. The stream holds a reference to the file; its
// time stamp, on_idle and is_remote are the file's. One thread at a time, as the file underneath.

#include <cstdint>
#include <vector>

#include "foundation/fs/file_stream.h"

// One piece of a pieced_stream: `size` bytes of the file from `file_offset`, `size` zeros, or the bytes held.
struct stream_piece {
    enum kind_t { file_range, zeros_run, held_bytes } kind = file_range;
    uint64_t file_offset = 0;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;   // held_bytes only; such a piece's size is the count of its bytes

    static stream_piece range(uint64_t file_offset, uint64_t size);
    static stream_piece zeros(uint64_t size);
    static stream_piece held(std::vector<uint8_t> bytes);
};

class pieced_stream final : public service_counted<file_stream> {
public:
    // A range whose end, or pieces whose total size, overflows 64 bits: kpl::exception_overflow.
    static file_stream_ref create(file_stream& file, std::vector<stream_piece> pieces);

    size_t read(void* buffer, size_t n, const abort_signal& abort) override;
    void write(const void* buffer, size_t n, const abort_signal& abort) override;

    uint64_t get_size(const abort_signal& abort) override;
    uint64_t get_position(const abort_signal& abort) override;
    void resize(uint64_t size, const abort_signal& abort) override;
    void seek(uint64_t position, const abort_signal& abort) override;
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal& abort) override { m_file->on_idle(abort); }
    uint64_t get_timestamp(const abort_signal& abort) override { return m_file->get_timestamp(abort); }
    bool is_remote() override { return m_file->is_remote(); }

private:
    pieced_stream(file_stream& file, std::vector<stream_piece> pieces, uint64_t size)
        : m_file(&file), m_pieces(std::move(pieces)), m_size(size) {}
    ~pieced_stream() override = default;

    file_stream_ref m_file;
    std::vector<stream_piece> m_pieces;
    uint64_t m_size;
    uint64_t m_position = 0;
};
