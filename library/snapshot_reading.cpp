// Reading files into tracks: a queued file read again, on the monitor thread or ahead of it by workers.
#include "library/snapshot_reading.h"

#include <utility>

#include "foundation/fs/file_system.h"
#include "foundation/fs/path_lock.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/decoding/input_probe.h"
#include "library/snapshot_paths.h"

using namespace snapshot_paths;

namespace {

using directory_node = folder_snapshot::directory_node;
using file_node = folder_snapshot::file_node;

// The part of reading that may run on any thread: under the shared path lock, the file opened, its time
// stamp, and its inputs' infos. A failure before the file opened passes on; one after it is kept. Handles
// are made by apply_read, on the monitor thread. `listed`: the size and time stamp from the directory
// listing, which the opened file answers rather than asking the system (a file changed since the listing
// keeps the listed stamp, so it differs from the disk's and is read again).
void read_file(const char* location, const abort_signal& abort, file_read& out, const file_stats* listed) {
    abort.check();
    service_ref lock;
    path_lock_manager::acquire_shared(lock, location, abort);
    file_stream_ref file;
    file_system_open_read_synchronous(file, location, abort, listed);
    out.stamp = file->get_timestamp(abort);
    out.opened = true;
    try {
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file, location, abort, false);
        const file_stats stats = reader->get_file_stats(abort);
        out.info_stamp = stats.timestamp;
        const uint32_t count = reader->subsong_count();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t subsong = reader->subsong_id(i);
            reader->get_info(subsong, out.next_info(), abort);
            out.subsongs.append(subsong);
        }
    } catch (...) {
        out.subsongs.set_count(0);
        out.failure = std::current_exception();
    }
}

// The part that belongs to the monitor thread, in queue order: the file's time stamp and the handles of
// its subsongs when the callback takes the file; infos that are stale go to the batch's collector.
void apply_read(snapshot_batch& batch, file_read& read, uint64_t& stamp, kpl::array<track_handle_ref>& tracks) {
    if (!read.opened) {
        if (read.failure) std::rethrow_exception(read.failure);
        throw kpl::exception_bug_check_v2();
    }
    stamp = read.stamp;
    const char* location = batch.visited().c_str();
    if (!batch.host().accepts_file(location)) return;
    info_hint_collector& hints = batch.hints();
    if (read.failure) std::rethrow_exception(read.failure);
    track_handle_registry& registry = track_handle_registry::get();
    for (uint32_t i = 0; i < read.subsongs.count(); ++i) {
        track_handle_ref handle;
        registry.get_handle(handle, track_location(location, read.subsongs[i]));
        if (track_handle::info_is_stale(*handle, read.info_stamp, true)) {
            hints.add_hint(handle, *read.infos[i], read.info_stamp, true);
            batch.count_info_read();
        }
        tracks.append(handle);
    }
}

// "root\\relative", with no second backslash after a root that ends in one.
void make_location(const char* root, std::string_view relative, std::string& out) {
    out.assign(root);
    if (out.empty() || out.back() != '\\') out.push_back('\\');
    out.append(relative.data(), relative.size());
}

template <class List>
bool contains(const List& list, const track_handle* handle) {
    for (uint32_t i = 0; i < list.count(); ++i)
        if (list[i].get() == handle) return true;
    return false;
}

constexpr uint32_t read_ahead_window = 32;

}  // namespace

folder_snapshot::read_ahead_state::read_ahead_state(snapshot_host& host, std::string names,
                                                   std::vector<uint32_t> offsets, std::vector<file_stats> listed,
                                                   uint32_t workers)
    : m_host(host),
      m_names(std::move(names)),
      m_offsets(std::move(offsets)),
      m_listed(std::move(listed)),
      m_slots(read_ahead_window + 1),
      m_reader(*this, count(), workers, read_ahead_window) {}

bool folder_snapshot::read_ahead_state::take(std::string_view path, file_read& out) {
    uint32_t low = m_cursor, high = count();
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (name(middle) < path)
            low = middle + 1;
        else
            high = middle;
    }
    if (low >= count() || name(low) != path) return false;
    m_cursor = low + 1;
    std::exception_ptr failure = m_reader.take(low);
    file_read& slot = m_slots[low % m_slots.size()];
    std::swap(out, slot);
    slot.clear();
    if (failure) std::rethrow_exception(failure);
    return true;
}

uint32_t folder_snapshot::read_ahead_state::count() const { return static_cast<uint32_t>(m_offsets.size()); }

std::string_view folder_snapshot::read_ahead_state::name(uint32_t index) const {
    const uint32_t end = index + 1 < count() ? m_offsets[index + 1] - 1 : static_cast<uint32_t>(m_names.size());
    return std::string_view(m_names.data() + m_offsets[index], end - m_offsets[index]);
}

void folder_snapshot::read_ahead_state::run(uint32_t index) {
    file_read& slot = m_slots[index % m_slots.size()];
    slot.clear();
    std::string location;
    make_location(m_host.root(), name(index), location);
    const file_stats& listed = m_listed[index];
    read_file(location.c_str(), m_host.abort(), slot,
              listed.timestamp != file_timestamp_unknown ? &listed : nullptr);
}

void folder_snapshot::begin_read_ahead(const std::vector<std::string_view>& paths, uint32_t workers) {
    end_read_ahead();
    std::string names;
    std::vector<uint32_t> offsets;
    std::vector<file_stats> listed;
    for (std::string_view path : paths) {
        const file_node* file = find_file(path);
        if (!file || is_hidden(file->attributes)) continue;
        if (!offsets.empty()) names.push_back('\0');
        offsets.push_back(static_cast<uint32_t>(names.size()));
        names.append(path.data(), path.size());
        auto it = m_listed.find(path);
        listed.push_back(it != m_listed.end() ? it->second : file_stats());
    }
    if (offsets.size() < 2 || workers == 0) return;
    m_ahead.reset(new read_ahead_state(m_host, std::move(names), std::move(offsets), std::move(listed), workers));
}

void folder_snapshot::end_read_ahead() { m_ahead.reset(); }

bool folder_snapshot::refresh_file(snapshot_batch& batch, const char* path) {
    // The listing's figures serve this one reading: a retry (the file locked now) asks the file itself.
    file_stats listed;
    bool have_listed = false;
    {
        auto found = m_listed.find(std::string_view(path));
        if (found != m_listed.end()) {
            listed = found->second;
            have_listed = listed.timestamp != file_timestamp_unknown;
            m_listed.erase(found);
        }
    }
    std::string_view first;
    path_mark mark(batch);
    directory_node* dir = visit_path(batch, m_root.get(), path, first, false, find_folder<directory_node>);
    if (!dir) return true;
    auto it = dir->files.find(first);
    if (it == dir->files.end()) return true;
    file_node& file = it->second;

    uint64_t stamp = 0;
    kpl::array<track_handle_ref> tracks;
    if (!is_hidden(file.attributes)) {
        try {
            if (!m_read) m_read.reset(new file_read);
            file_read& read = *m_read;
            read.clear();
            if (!m_ahead || !m_ahead->take(path, read))
                read_file(batch.visited().c_str(), m_host.abort(), read, have_listed ? &listed : nullptr);
            apply_read(batch, read, stamp, tracks);
        } catch (const ketrel_io::exception_aborted&) {
            throw;
        } catch (const ketrel_io::exception_io_sharing_violation&) {
            return false;
        } catch (const ketrel_io::exception_io_data&) {
            // Malformed, or no input takes it: not read again until it changes.
            m_host.abort().check();
            tracks.clear();
        } catch (const std::exception&) {
            tracks.clear();
            stamp = 0;
        }
    }
    for (uint32_t i = 0; i < tracks.count(); ++i)
        if (!contains(file.tracks, tracks[i].get())) batch.report_added(tracks[i]);
    for (uint32_t i = 0; i < file.tracks.count(); ++i)
        if (!contains(tracks, file.tracks[i].get())) batch.report_removed(file.tracks[i]);
    kpl::critical_section_scope lock(m_host.lock());
    file.stamp = stamp;
    file.tracks.assign(std::move(tracks));
    return true;
}
