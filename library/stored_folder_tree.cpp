// The stored folder tree read through a visitor.
#include "library/stored_folder_tree.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/stream_forms.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "library/snapshot_stored_form.h"

namespace {

using snapshot_stored_form::deepest_level;
using snapshot_stored_form::longest_name;

class tree_reader {
public:
    tree_reader(byte_source& source, stored_tree_visitor& visitor, stored_tree_form form, const abort_signal& abort)
        : m_in(source, abort), m_visitor(visitor), m_written(form == stored_tree_form::as_written) {}

    // The root's files and folder count, then each folder's name, files and folder count in turn, walked with a
    // stack of the folders each level has left.
    bool read() {
        struct level {
            uint32_t folders_left;
            std::string last;  // as_written: the name of the folder read last at this level
        };
        std::vector<level> stack;
        if (!read_files()) return false;
        stack.push_back(level{m_in.read_uint32(), std::string()});
        while (!stack.empty()) {
            level& top = stack.back();
            if (top.folders_left == 0) {
                stack.pop_back();
                if (!stack.empty()) m_visitor.leave_folder();
                continue;
            }
            --top.folders_left;
            if (stack.size() > deepest_level) throw ketrel_io::exception_io_data();
            const std::string_view name = read_name();
            if (m_written) take_in_order(top.last, name);
            m_visitor.enter_folder(name);
            if (!read_files()) return false;
            stack.push_back(level{m_in.read_uint32(), std::string()});
        }
        return true;
    }

private:
    // One folder's files; false when the visitor stopped.
    bool read_files() {
        const uint32_t count = m_in.read_uint32();
        m_last_file.clear();
        for (uint32_t n = 0; n < count; ++n) {
            m_in.abort().check();
            const std::string_view name = read_name();
            if (m_written) take_in_order(m_last_file, name);
            uint8_t b[8];
            m_in.read(b, 8);
            uint64_t stamp = 0;
            for (int i = 7; i >= 0; --i) stamp = (stamp << 8) | b[i];
            m_visitor.begin_file(name, stamp);
            const uint32_t tracks = m_in.read_uint32();
            m_subsongs.clear();
            for (uint32_t t = 0; t < tracks; ++t) {
                const uint32_t subsong = m_in.read_uint32();
                if (m_written && tracks > 1) m_subsongs.push_back(subsong);
                const uint32_t has_record = m_in.read_uint32();
                if (has_record > 1) throw ketrel_io::exception_io_data();
                if (!m_visitor.track(subsong, has_record != 0, m_in.source())) return false;
            }
            if (m_subsongs.size() > 1) {
                std::sort(m_subsongs.begin(), m_subsongs.end());
                if (std::adjacent_find(m_subsongs.begin(), m_subsongs.end()) != m_subsongs.end())
                    throw ketrel_io::exception_io_data();
            }
            m_visitor.end_file();
        }
        return true;
    }

    // A name: 1 to longest_name bytes, no separator and no zero byte (which would cut the read text short).
    std::string_view read_name() {
        const uint32_t length = m_in.read_uint32();
        if (length == 0 || length > longest_name) throw ketrel_io::exception_io_data();
        read_string_body(m_name, length, m_in.source(), m_in.abort());
        if (m_name.length() != length || std::memchr(m_name.c_str(), '\\', length) ||
            std::memchr(m_name.c_str(), '/', length) || std::memchr(m_name.c_str(), 0, length))
            throw ketrel_io::exception_io_data();
        return std::string_view(m_name.c_str(), length);
    }

    // as_written: `name` after `last` (empty before the first) in byte order, then kept as the last.
    static void take_in_order(std::string& last, std::string_view name) {
        if (!last.empty() && !(std::string_view(last) < name)) throw ketrel_io::exception_io_data();
        last.assign(name.data(), name.size());
    }

    stream_reader m_in;
    stored_tree_visitor& m_visitor;
    const bool m_written;
    kpl::utf8_string_pow2 m_name;   // the name read last
    std::string m_last_file;        // as_written: the file name read last in the folder being read
    std::vector<uint32_t> m_subsongs;  // as_written: of the file being read, when it has more than one
};

}  // namespace

bool read_stored_tree(byte_source& in, stored_tree_visitor& visitor, stored_tree_form form,
                      const abort_signal& abort) {
    return tree_reader(in, visitor, form, abort).read();
}

size_t stored_tree_bytes::read(void* buffer, size_t n, const abort_signal& abort) {
    abort.check();
    const size_t left = m_size - m_position;
    if (n > left) n = left;
    if (n) std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return n;
}

uint64_t stored_tree_bytes::skip(uint64_t n, const abort_signal& abort) {
    abort.check();
    const size_t left = m_size - m_position;
    const size_t step = n < left ? static_cast<size_t>(n) : left;
    m_position += step;
    return step;
}
