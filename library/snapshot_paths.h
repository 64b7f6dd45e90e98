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

// The subfolder `name` of `dir`; null when there is none.
template <class Node>
Node* find_folder(Node& dir, std::string_view name) {
    auto it = dir.folders.find(name);
    return it == dir.folders.end() ? nullptr : it->second.get();
}

// Follows `path` from `top` down to the folder that holds its last component, which goes to `leaf`, and
// answers that folder; null as soon as `next` does. `next(folder, name)` answers the subfolder of `folder`
// to go on in (found, or made), or null to stop.
//     walk_path(root, "Rock\\Live\\a.flac", leaf, find_folder<const directory_node>)   // Rock\Live; leaf "a.flac"
template <class Node, class Next>
Node* walk_path(Node* top, std::string_view path, std::string_view& leaf, Next next) {
    Node* dir = top;
    std::string_view rest(path);
    while (split_first(rest, leaf, rest)) {
        dir = next(*dir, leaf);
        if (!dir) return nullptr;
    }
    return dir;
}

// walk_path with every folder on the way entered into the batch's visited location (the leaf is not); with
// `stop_at_hidden`, a hidden folder (the top one too) stops the walk.
template <class Next>
folder_snapshot::directory_node* visit_folders(snapshot_batch& batch, folder_snapshot::directory_node* top,
                                               std::string_view path, std::string_view& leaf, bool stop_at_hidden,
                                               Next next) {
    using directory_node = folder_snapshot::directory_node;
    if (stop_at_hidden && is_hidden(top->attributes)) return nullptr;
    return walk_path(top, path, leaf, [&](directory_node& dir, std::string_view name) -> directory_node* {
        enter(batch, name);
        directory_node* sub = next(dir, name);
        if (sub && stop_at_hidden && is_hidden(sub->attributes)) return nullptr;
        return sub;
    });
}

// visit_folders with the leaf entered too, when the walk reached it.
template <class Next>
folder_snapshot::directory_node* visit_path(snapshot_batch& batch, folder_snapshot::directory_node* top,
                                            std::string_view path, std::string_view& leaf, bool stop_at_hidden,
                                            Next next) {
    folder_snapshot::directory_node* dir = visit_folders(batch, top, path, leaf, stop_at_hidden, next);
    if (dir) enter(batch, leaf);
    return dir;
}

}  // namespace snapshot_paths
