// The tree mirror: a watched folder's directories and files as last seen, changed one notification or one
// rescan at a time.
#include "library/folder_snapshot.h"

#include <utility>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "library/snapshot_paths.h"
#include "library/snapshot_reading.h"

using namespace snapshot_paths;

// --- tracks of a file -------------------------------------------------------------------------------------

void snapshot_tracks::append(const track_handle_ref& track) {
    // The first handle sits in m_one. The second moves both into an array and empties m_one, so a
    // file's handles are in one place or the other. Appending a, then b, gives m_one = a with
    // count 1, then an array of [a, b] with count 2.
    if (!m_one && !m_more) {
        m_one = track;
        return;
    }
    if (!m_more) {
        m_more.reset(new kpl::array<track_handle_ref>);
        m_more->append(m_one);
        m_one.reset();
    }
    m_more->append(track);
}

void snapshot_tracks::assign(kpl::array<track_handle_ref>&& list) {
    // Clearing first drops the former handles, so an empty list leaves the file without tracks. A
    // single handle goes back in place, and only two or more keep an array.
    clear();
    if (list.count() == 1) {
        m_one = list[0];
    } else if (list.count() > 1) {
        m_more.reset(new kpl::array<track_handle_ref>(std::move(list)));
    }
}

namespace {

using directory_node = folder_snapshot::directory_node;
using file_node = folder_snapshot::file_node;

// Serves twice: as the delay handed to queue_path, and as the age a listed file must have to be
// read without one.
constexpr uint32_t new_file_delay_ms = 250;

// Whether a file last written at `stamp` had been left alone for new_file_delay_ms at `now` (both in
// 100-ns units since 1601; 0: unknown, never quiet). A stamp after `now` (another machine's clock) is not.
bool quiet_before(uint64_t stamp, uint64_t now) {
    // Milliseconds to 100-ns units: 250 * 10000 = 2500000. The test now > delay keeps the unsigned
    // subtraction from wrapping round. With now = 10000000, a stamp of 7500000 is quiet and
    // 7500001 is not.
    const uint64_t delay = uint64_t(new_file_delay_ms) * 10000;
    return stamp != 0 && now > delay && stamp <= now - delay;
}

uint64_t system_time_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// Every track of a subtree reported removed, without recursion.
void report_subtree_removed(snapshot_batch& batch, const directory_node& top) {
    // The list holds plain pointers into the tree, so the subtree must stay whole until this
    // returns. Callers report first, then unlink, then dismantle.
    kpl::array<const directory_node*> todo;
    todo.append(&top);
    while (todo.count()) {
        const directory_node* dir = todo[todo.count() - 1];
        todo.resize_pow2_shrink(todo.count() - 1);
        for (const auto& f : dir->files)
            for (uint32_t i = 0; i < f.second.tracks.count(); ++i) batch.report_removed(f.second.tracks[i]);
        for (const auto& d : dir->folders) todo.append(d.second.get());
    }
}

// Takes the subtrees apart level by level, so that destroying a deep tree never recurses deeply.
void dismantle(std::unique_ptr<directory_node> top) {
    // Each folder gives its children to the list before it is destroyed at the end of its turn, so
    // no destructor finds a subtree below it. `top` must not be null. Callers run this after
    // letting go of the host's lock, which is then held for the unlinking alone.
    kpl::array<std::unique_ptr<directory_node>> owned;
    owned.append(std::move(top));
    while (owned.count()) {
        std::unique_ptr<directory_node> dir = std::move(owned[owned.count() - 1]);
        owned.resize_pow2_shrink(owned.count() - 1);
        for (auto& d : dir->folders) owned.append(std::move(d.second));
        dir->folders.clear();
    }
}

}  // namespace

// --- the tree ---------------------------------------------------------------------------------------------

folder_snapshot::folder_snapshot(snapshot_host& host) : m_host(host), m_root(new directory_node) {
    m_root->attributes = attribute_directory;
}

namespace {

// A count and not a flag, so that scopes may nest or overlap on several threads. The trees are
// left to the process end until the last scope has gone.
volatile LONG g_process_end_scopes = 0;

}  // namespace

folder_snapshot::process_end_scope::process_end_scope() { InterlockedIncrement(&g_process_end_scopes); }

folder_snapshot::process_end_scope::~process_end_scope() { InterlockedDecrement(&g_process_end_scopes); }

folder_snapshot::~folder_snapshot() {
    // The read-ahead workers stop before the tree goes, on both ways out below.
    end_read_ahead();
    if (InterlockedCompareExchange(&g_process_end_scopes, 0, 0) != 0)
        static_cast<void>(m_root.release());  // the process end takes it back
    else
        dismantle(std::move(m_root));
}

// The empty root is made before the lock is taken, so a failed allocation leaves the old tree in
// place. The exchange is under the lock, so a save on another thread meets either the whole old
// tree or the empty one, and the slow freeing comes after it.
void folder_snapshot::clear() {
    m_listed.clear();
    std::unique_ptr<directory_node> fresh(new directory_node);
    fresh->attributes = attribute_directory;
    std::unique_ptr<directory_node> old;
    {
        kpl::critical_section_scope lock(m_host.lock());
        old = std::move(m_root);
        m_root = std::move(fresh);
    }
    dismantle(std::move(old));
}

namespace {

using listed_stats = std::map<std::string, file_stats, std::less<>>;

// The changes to single nodes that the public methods are built from, made for one call with its
// batch. The path comes from the batch's visited location and the `name` arguments only choose the
// node, so a caller must have entered the entry before it queues, hides or removes it.
class tree_ops {
public:
    tree_ops(snapshot_host& host, snapshot_batch& batch, listed_stats& listed)
        : m_host(host), m_batch(batch), m_listed(listed) {}

    // Queues the visited file; with `listed`, the reading takes its size and time stamp from the listing.
    void queue_file(uint32_t delay_ms, const snapshot_listed_entry* listed) {
        const char* relative = m_batch.relative();
        if (listed) {
            file_stats& stats = m_listed[relative];
            stats.size = listed->size;
            stats.timestamp = listed->stamp;
        } else {
            // Without a listing the call comes from a change notification, so a size and time
            // stamp kept from an earlier rescan may be out of date. Dropping them makes the
            // reading ask the open file.
            forget_listed(relative);
        }
        m_host.queue_path(relative, delay_ms);
    }

    void forget_listed(std::string_view relative) {
        auto it = m_listed.find(relative);
        if (it != m_listed.end()) m_listed.erase(it);
    }

    // Takes a file out of view but keeps its node. The tracks are reported before they are
    // cleared, since the reports read them from the node. The stamp goes to 0, so when the file is
    // shown again the next rescan finds a different stamp and queues it.
    void hide_file(file_node& file) {
        forget_listed(m_batch.relative());
        m_host.unqueue_path(m_batch.relative());
        for (uint32_t i = 0; i < file.tracks.count(); ++i) m_batch.report_removed(file.tracks[i]);
        kpl::critical_section_scope lock(m_host.lock());
        file.tracks.clear();
        file.stamp = 0;
    }

    // `listed`: the entry of a rescan's listing (null for a change notification), made at `listed_at`
    // (system time). A file the listing shows unwritten for the quiet delay before it is due at once.
    void set_file_attributes(file_node& file, uint32_t attributes, const snapshot_listed_entry* listed = nullptr,
                             uint64_t listed_at = 0) {
        {
            kpl::critical_section_scope lock(m_host.lock());
            file.attributes = attributes;
        }
        if (is_hidden(attributes))
            hide_file(file);
        else
            queue_file(listed && quiet_before(listed->stamp, listed_at) ? 0 : new_file_delay_ms, listed);
    }

    // Looks without the lock, since only the calling thread changes the tree, and locks for the
    // insertion alone. The reference stays good while other entries come and go, until this folder
    // itself is removed. A new folder has attributes 0 and no entries until it is listed.
    directory_node& find_or_create_folder(directory_node& dir, std::string_view name) {
        auto it = dir.folders.find(name);
        if (it != dir.folders.end()) return *it->second;
        std::unique_ptr<directory_node> node(new directory_node);
        kpl::critical_section_scope lock(m_host.lock());
        return *dir.folders.emplace(std::string(name), std::move(node)).first->second;
    }

    file_node& find_or_create_file(directory_node& dir, std::string_view name) {
        auto it = dir.files.find(name);
        if (it != dir.files.end()) return it->second;
        kpl::critical_section_scope lock(m_host.lock());
        return dir.files.emplace(std::string(name), file_node()).first->second;
    }

    // A name alone does not tell a folder from a file, so both maps are tried, and an unknown name
    // changes nothing. A folder is moved out under the lock and taken apart after it.
    void remove_leaf(directory_node& dir, std::string_view name) {
        auto d = dir.folders.find(name);
        if (d != dir.folders.end()) {
            report_subtree_removed(m_batch, *d->second);
            std::unique_ptr<directory_node> gone;
            {
                kpl::critical_section_scope lock(m_host.lock());
                gone = std::move(d->second);
                dir.folders.erase(d);
            }
            dismantle(std::move(gone));
        }
        auto f = dir.files.find(name);
        if (f != dir.files.end()) {
            forget_listed(m_batch.relative());
            for (uint32_t i = 0; i < f->second.tracks.count(); ++i) m_batch.report_removed(f->second.tracks[i]);
            kpl::critical_section_scope lock(m_host.lock());
            dir.files.erase(f);
        }
    }

    // The visited entry `name` of `dir`, just made or renamed to: a folder is listed (unless it leads back
    // up), a file queued.
    void add_leaf(directory_node& dir, std::string_view name, uint32_t attributes) {
        if (attributes & attribute_directory) {
            if (visited_loops_back(attributes)) return;
            rescan_directory(find_or_create_folder(dir, name), attributes);
        } else {
            set_file_attributes(find_or_create_file(dir, name), attributes);
        }
    }

    void rescan_directory(directory_node& dir, uint32_t attributes);

    // Whether a subfolder of the visited one, with these attributes, is a link that leads back up.
    bool loops_back(std::string_view name, uint32_t attributes) {
        // Only a link or junction can lead back up, so an ordinary folder costs no look at the
        // disk. The mark takes the visited location back to the parent on return.
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        path_mark level(m_batch);
        enter(m_batch, name);
        return snapshot_folder_loops_back(m_batch.visited().c_str());
    }
    // The same for the visited folder itself.
    bool visited_loops_back(uint32_t attributes) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && snapshot_folder_loops_back(m_batch.visited().c_str());
    }

    snapshot_host& m_host;
    snapshot_batch& m_batch;
    listed_stats& m_listed;
};

}  // namespace

namespace {

// Brings one folder and everything below it in step with the disk, calling itself once per level.
// The batch must be visiting `dir` already. Entries that went are reported before their nodes go,
// and new or changed files are only queued: their tracks come with the later reading.
void tree_ops::rescan_directory(directory_node& dir, uint32_t attributes) {
    {
        kpl::critical_section_scope lock(m_host.lock());
        dir.attributes = attributes;
        dir.failed = false;
    }
    snapshot_listing files, folders;
    bool failed = false;
    uint64_t listed_at = 0;
    // A hidden folder is not listed, yet it does not count as failed. Both listings stay empty, so
    // the comparisons below remove all it held and report its tracks gone.
    if (!is_hidden(attributes)) {
        for (;;) {
            try {
                // Taken before the listing and again at each retry, so a file written while the
                // listing runs is not mistaken for one left alone.
                listed_at = system_time_now();
                m_host.list_directory(m_batch.visited().c_str(), files, folders);
                break;
            } catch (const ketrel_io::exception_io_sharing_violation&) {
                // A folder held by another program is tried again with no limit on the number of
                // tries. The entries of the broken-off listing are dropped, so that the next one
                // starts from empty maps.
                files.clear();
                folders.clear();
                m_host.abort().sleep(0.1);
            } catch (const ketrel_io::exception_aborted&) {
                // Caught ahead of the general handler, so that a stop ends the whole rescan
                // instead of marking this folder failed and going on.
                throw;
            } catch (const std::exception&) {
                failed = true;
                break;
            }
        }
    }
    if (failed) {
        kpl::critical_section_scope lock(m_host.lock());
        dir.failed = true;
    }
    // A link or junction back to this folder or one above it is passed over as if it were not there: it
    // would be descended for ever.
    for (auto it = folders.begin(); it != folders.end();) {
        // Leaving it out of the listing also makes the comparison below drop a folder already
        // stored under that name, with its tracks.
        if (loops_back(it->first, it->second.attributes))
            it = folders.erase(it);
        else
            ++it;
    }

    // A listing that failed is incomplete: what it did not list stays until a listing succeeds.
    if (!failed) {
        for (auto it = dir.files.begin(); it != dir.files.end();) {
            if (files.find(it->first) != files.end()) {
                ++it;
                continue;
            }
            for (uint32_t i = 0; i < it->second.tracks.count(); ++i) m_batch.report_removed(it->second.tracks[i]);
            kpl::critical_section_scope lock(m_host.lock());
            it = dir.files.erase(it);
        }
    }
    for (const auto& listed : files) {
        path_mark level(m_batch);
        enter(m_batch, listed.first);
        auto known = dir.files.find(listed.first);
        if (known == dir.files.end()) {
            file_node& file = find_or_create_file(dir, listed.first);
            set_file_attributes(file, listed.second.attributes, &listed.second, listed_at);
            continue;
        }
        file_node& file = known->second;
        {
            kpl::critical_section_scope lock(m_host.lock());
            file.attributes = listed.second.attributes;
        }
        // Any difference in the stamp counts, not just a later one: with 500 stored and 400
        // listed, a file replaced by an older copy is read again. A stored 0 differs from every
        // real stamp, so a file not yet read is queued again.
        if (is_hidden(listed.second.attributes))
            hide_file(file);
        else if (listed.second.stamp != file.stamp)
            queue_file(0, &listed.second);
    }
    if (!failed) {
        for (auto it = dir.folders.begin(); it != dir.folders.end();) {
            if (folders.find(it->first) != folders.end()) {
                ++it;
                continue;
            }
            report_subtree_removed(m_batch, *it->second);
            std::unique_ptr<directory_node> gone;
            {
                kpl::critical_section_scope lock(m_host.lock());
                gone = std::move(it->second);
                it = dir.folders.erase(it);
            }
            dismantle(std::move(gone));
        }
    }
    // Folders come last, when this folder's own entries are settled. A stop between two of them
    // leaves the earlier changes in both the tree and the batch, so the batch must still be
    // flushed.
    for (const auto& listed : folders) {
        m_host.abort().check();
        path_mark level(m_batch);
        enter(m_batch, listed.first);
        directory_node& sub = find_or_create_folder(dir, listed.first);
        rescan_directory(sub, listed.second.attributes);
    }
}

}  // namespace

// Folders missing on the way are made, not listed: for "Rock\\a.flac" with Rock unknown, Rock is
// made with attributes 0 and a.flac alone is queued.
void folder_snapshot::add_path(snapshot_batch& batch, const char* path, uint32_t attributes) {
    tree_ops ops(m_host, batch, m_listed);
    std::string_view first;
    path_mark mark(batch);
    directory_node* dir = visit_path(batch, m_root.get(), path, first, true,
                                     [&](directory_node& parent, std::string_view name) {
                                         return &ops.find_or_create_folder(parent, name);
                                     });
    if (!dir) return;
    ops.add_leaf(*dir, first, attributes);
}

void folder_snapshot::remove_path(snapshot_batch& batch, const char* path) {
    tree_ops ops(m_host, batch, m_listed);
    std::string_view first;
    path_mark mark(batch);
    directory_node* dir = visit_path(batch, m_root.get(), path, first, false, find_folder<directory_node>);
    if (!dir) return;
    ops.remove_leaf(*dir, first);
}

void folder_snapshot::modify_path(snapshot_batch& batch, const char* path, uint32_t attributes) {
    tree_ops ops(m_host, batch, m_listed);
    std::string_view first;
    path_mark mark(batch);
    directory_node* dir = visit_path(batch, m_root.get(), path, first, true, find_folder<directory_node>);
    if (!dir) return;
    if (attributes & attribute_directory) {
        auto it = dir->folders.find(first);
        if (it == dir->folders.end()) return;
        directory_node& sub = *it->second;
        // The exclusive or leaves the bits that differ. A folder newly hidden is emptied by the
        // rescan and one newly shown is listed. One whose last listing failed gets another try,
        // and any other change just stores the attributes.
        if (((sub.attributes ^ attributes) & attribute_hidden) || sub.failed) {
            ops.rescan_directory(sub, attributes);
        } else {
            kpl::critical_section_scope lock(m_host.lock());
            sub.attributes = attributes;
        }
    } else {
        auto it = dir->files.find(first);
        if (it == dir->files.end()) return;
        // Queued even if only an attribute changed, because the new time stamp is not known here.
        // A file now hidden loses its tracks instead.
        ops.set_file_attributes(it->second, attributes);
    }
}

// A rename is a removal and an addition: the old entry's tracks are reported removed, and the new
// name is queued or, for a folder, listed afresh. Both paths are checked before anything changes.
void folder_snapshot::rename_path(snapshot_batch& batch, const char* old_path, const char* new_path,
                                  uint32_t attributes) {
    tree_ops ops(m_host, batch, m_listed);
    std::string_view new_rest(new_path), old_first, new_first;
    path_mark mark(batch);
    // Both paths name the same folders: only their last components differ.
    directory_node* dir = visit_folders(batch, m_root.get(), old_path, old_first, true,
                                        [&](directory_node& parent, std::string_view name) {
                                            // The new path is split in step with the old one, and
                                            // each folder name must match. "Rock\\a.flac" to
                                            // "Rock\\b.flac" passes, while "Rock\\a.flac" to
                                            // "Jazz\\a.flac" throws at the first folder.
                                            if (!split_first(new_rest, new_first, new_rest) || new_first != name)
                                                throw kpl::exception_bug_check_v2();
                                            return find_folder(parent, name);
                                        });
    if (!dir) return;
    // A further folder in the new path means it lies deeper than the old one. Otherwise new_first
    // now holds the last component, which the addition below uses.
    if (split_first(new_rest, new_first, new_rest)) throw kpl::exception_bug_check_v2();
    {
        // The mark ends with this block, so the old name has left the visited location before the
        // new one is entered.
        path_mark leaf(batch);
        enter(batch, old_first);
        ops.remove_leaf(*dir, old_first);
    }
    enter(batch, new_first);
    ops.add_leaf(*dir, new_first, attributes);
}

void folder_snapshot::rescan(snapshot_batch& batch) {
    tree_ops ops(m_host, batch, m_listed);
    ops.rescan_directory(*m_root, attribute_directory);
}

bool folder_snapshot::stored_attributes(const char* path, uint32_t& out) const {
    std::string_view rest(path), first;
    if (rest.empty()) {
        out = attribute_directory;
        return true;
    }
    const directory_node* dir = walk_path(static_cast<const directory_node*>(m_root.get()), rest, first,
                                          find_folder<const directory_node>);
    if (!dir) return false;
    auto d = dir->folders.find(first);
    if (d != dir->folders.end()) {
        // A folder made only on the way to an added path still has attributes 0, so the directory
        // bit is put in for the caller to tell it from a file.
        out = d->second->attributes | attribute_directory;
        return true;
    }
    auto f = dir->files.find(first);
    if (f != dir->files.end()) {
        out = f->second.attributes;
        return true;
    }
    return false;
}

// Null for an unknown path and for one that names a folder. The pointer holds until that file's
// node is removed, so it must not be kept across changes to the tree.
const folder_snapshot::file_node* folder_snapshot::find_file(std::string_view path) const {
    std::string_view first;
    const directory_node* dir = walk_path(static_cast<const directory_node*>(m_root.get()), path, first,
                                          find_folder<const directory_node>);
    if (!dir) return nullptr;
    auto it = dir->files.find(first);
    return it == dir->files.end() ? nullptr : &it->second;
}

// --- listing ----------------------------------------------------------------------------------------------

void snapshot_host::list_directory(const char* location, snapshot_listing& files, snapshot_listing& folders) {
    snapshot_list_directory(location, files, folders, abort());
}
