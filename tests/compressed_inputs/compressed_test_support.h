#pragma once
// Fixtures of the compressed-input tests: the class table and files in memory.

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/fs/file_stream.h"
#include "foundation/services/service_base.h"

namespace compressed_test {

// A file that passes every call on to another and says it is in memory (so inputs read it as it is, through no
// buffer of theirs); a test overrides what it watches.
class passing_file : public service_counted<file_stream> {
public:
    explicit passing_file(file_stream_ref inner) : m_inner(std::move(inner)) {}
    size_t read(void* buffer, size_t n, const abort_signal& abort) override { return m_inner->read(buffer, n, abort); }
    void write(const void* data, size_t n, const abort_signal& abort) override { m_inner->write(data, n, abort); }
    uint64_t get_size(const abort_signal& abort) override { return m_inner->get_size(abort); }
    uint64_t get_position(const abort_signal& abort) override { return m_inner->get_position(abort); }
    void resize(uint64_t size, const abort_signal& abort) override { m_inner->resize(size, abort); }
    void seek(uint64_t position, const abort_signal& abort) override { m_inner->seek(position, abort); }
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return true; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal&) override { return 0; }
    bool is_remote() override { return false; }

protected:
    file_stream_ref m_inner;
};

// The program's class table, built once for the test program.
void services_built();

// A new memory file holding the bytes, positioned at 0.
file_stream_ref memory_file_with(const std::vector<uint8_t>& bytes);

// The whole content of a file.
std::vector<uint8_t> file_bytes(file_stream& file);

}  // namespace compressed_test
