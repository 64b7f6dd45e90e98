#pragma once
// The snapshot's paths, shared by its files: relative paths taken apart one component at a time, the batch's
// visited location kept in step, and the one walk down the tree that every change and lookup of a path takes.

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "library/folder_snapshot.h"

namespace snapshot_paths {

constexpr uint32_t attribute_hidden = FILE_ATTRIBUTE_HIDDEN;
constexpr uint32_t attribute_directory = FILE_ATTRIBUTE_DIRECTORY;

// Splits "a\\b\\c" into "a" and "b\\c"; a leaf gives an empty rest and false.
inline bool split_first(std::string_view path, std::string_view& first, std::string_view& rest) {
    size_t slash = path.find('\\');
    if (slash == std::string_view::npos) {
        first = path;
        rest = std::string_view();
        return false;
    }
    first = path.substr(0, slash);
    rest = path.substr(slash + 1);
    return true;
}

inline bool is_hidden(uint32_t attributes) { return (attributes & attribute_hidden) != 0; }

// Restores the visited location on leaving a scope.
class path_mark {
public:
    explicit path_mark(snapshot_batch& batch) : m_batch(batch), m_length(batch.visited().length()) {}
    ~path_mark() { m_batch.leave(m_length); }
    path_mark(const path_mark&) = delete;
    path_mark& operator=(const path_mark&) = delete;

private:
    snapshot_batch& m_batch;
    uint32_t m_length;
};

inline void enter(snapshot_batch& batch, std::string_view name) {
    batch.enter(name.data(), static_cast<uint32_t>(name.size()));
}

}  // namespace snapshot_paths
