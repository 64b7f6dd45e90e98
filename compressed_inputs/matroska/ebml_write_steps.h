#pragma once
// The steps the Matroska writers share (ebml_writer.cpp, matroska_placement.cpp, matroska_replace_tags.cpp):
// bytes written at a place, an element's header read at a place, and Voids' content zeroed.
//
//     const element_header h = header_at(reader, p, segment_end);   // h.id, h.data_start, h.end
//     write_at(reader, p, bytes);                                   // the file grows when p + size passes its end
//
// header_at throws ketrel_io::exception_io_data for an element that does not end by `limit`.

#include <cstdint>
#include <vector>

#include "compressed_inputs/matroska/ebml_reader.h"

namespace Matroska {
namespace write_steps {

struct element_header {
    uint32_t id;
    uint64_t data_start, end;
};

void write_at(ebml_reader& reader, uint64_t position, const std::vector<uint8_t>& bytes);
element_header header_at(ebml_reader& reader, uint64_t position, uint64_t limit);
// Whether every byte from p to file_size is zero: what a power cut leaves of a grown file whose data never came.
bool zeros_from(ebml_reader& reader, uint64_t p, uint64_t file_size);
// A Seek entry's target and position (0 and matroska_absent when missing).
void read_seek(ebml_reader& reader, const element_header& seek, uint32_t& target, uint64_t& position);
// Zeros over [from, to): what a retired element held (a removed tag, an old name) leaves no trace in the file.
void zero_range(ebml_reader& reader, uint64_t from, uint64_t to);
// A Void of n bytes at position with its content zeroed, where no one reads it until the write is whole (a
// copy that takes the file's place once complete, a file in memory).
void write_cleared_void(ebml_reader& reader, uint64_t position, uint64_t n);

}  // namespace write_steps
}  // namespace Matroska
