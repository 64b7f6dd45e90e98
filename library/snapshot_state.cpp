// The snapshot's stored form and the directory listing it is checked against.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/fs/buffered_streams.h"
#include "foundation/fs/file_segment.h"
#include "foundation/fs/local_path.h"
#include "foundation/fs/stream_forms.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/win32/directory_enum.h"
#include "library/folder_snapshot.h"
#include "library/snapshot_stored_form.h"
#include "library/stored_folder_tree.h"
#include "library/stored_state_chunks.h"
#include "metadata/browse_fields.h"
#include "metadata/track_handle.h"

namespace {

constexpr const kpl::guid& snapshot_chunk = snapshot_stored_form::tree_chunk;
constexpr const kpl::guid& state_end = snapshot_stored_form::state_end;

using directory_node = folder_snapshot::directory_node;
using file_node = folder_snapshot::file_node;

// The tree's bytes in memory, each field put in place by the walk itself: a million tracks write twenty
// million fields, which through a byte_sink each (a virtual call, an abort check, a growth check) cost
// several times the file's own write.
class tree_bytes {
public:
    tree_bytes() = default;
    ~tree_bytes() { std::free(m_data); }
    tree_bytes(const tree_bytes&) = delete;
    tree_bytes& operator=(const tree_bytes&) = delete;

    void reserve(size_t n) {
        if (n > m_capacity - m_size) grow(n);
    }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

    void put(const void* bytes, size_t n) {
        std::memcpy(room(n), bytes, n);
        m_size += n;
    }
    void put_u32(uint32_t value) {
        uint8_t* p = room(4);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
        m_size += 4;
    }
    void put_u64(uint64_t value) {
        uint8_t* p = room(8);
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
        m_size += 8;
    }
    void put_name(const std::string& name) {
        put_u32(static_cast<uint32_t>(name.size()));
        put(name.data(), name.size());
    }
    // A browse record in stream form (browse_fields::write): length, text block size, the texts.
    void put_record(const browse_fields_packed& record) {
        uint32_t n;
        const char* texts = record.text_block(n);
        uint32_t bits;
        std::memcpy(&bits, &record.length, 4);
        put_u32(bits);
        put_u32(n);
        if (texts) {
            put(texts, n);
        } else {
            std::memset(room(n), 0, n);
            m_size += n;
        }
    }

private:
    uint8_t* room(size_t n) {
        if (m_capacity - m_size < n) grow(n);
        return m_data + m_size;
    }
    // Room for n more bytes, the capacity at least doubled; the stored size is 32 bits.
    void grow(size_t n) {
        if (n > 0xFFFFFFFFu - m_size) kpl::throw_bad_alloc();
        size_t capacity = m_capacity > 0xFFFFFFFFu / 2 ? size_t(0xFFFFFFFFu) : m_capacity * 2;
        if (capacity < m_size + n) capacity = m_size + n;
        if (capacity < 4096) capacity = 4096;
        void* fresh = std::realloc(m_data, capacity);
        if (!fresh) kpl::throw_bad_alloc();
        m_data = static_cast<uint8_t*>(fresh);
        m_capacity = capacity;
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The track-info lock over a run of tracks rather than around each one: taken when a track is to be read
// and let go after a few thousand, so that a thread setting a track's info waits no longer than that run;
// the abort signal is checked at the end of each run.
class info_lock_runs {
public:
    explicit info_lock_runs(const abort_signal& abort) : m_registry(track_handle_registry::get()), m_abort(abort) {}
    ~info_lock_runs() {
        if (m_held) m_registry.unlock_info();
    }
    info_lock_runs(const info_lock_runs&) = delete;
    info_lock_runs& operator=(const info_lock_runs&) = delete;

    void hold() {
        if (m_held) return;
        m_registry.lock_info();
        m_held = true;
        m_tracks = 0;
    }
    // After each track: the lock is let go at the end of a run.
    void track_done() {
        if (++m_tracks < tracks_per_run) return;
        m_registry.unlock_info();
        m_held = false;
        m_abort.check();
    }

private:
    static constexpr uint32_t tracks_per_run = 4096;
    track_handle_registry& m_registry;
    const abort_signal& m_abort;
    bool m_held = false;
    uint32_t m_tracks = 0;
};

void write_files(tree_bytes& out, info_lock_runs& info, const directory_node& dir) {
    out.put_u32(static_cast<uint32_t>(dir.files.size()));
    for (const auto& entry : dir.files) {
        const file_node& file = entry.second;
        out.put_name(entry.first);
        out.put_u64(file.stamp);
        const uint32_t count = file.tracks.count();
        out.put_u32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const track_handle& track = *file.tracks[i];
            out.put_u32(track.get_location().get_subsong());
            info.hold();
            const browse_fields_packed* record = nullptr;
            if (track.get_file_stamp() == file.stamp && track.get_browse_fields(record)) {
                out.put_u32(1);
                out.put_record(*record);
            } else {
                out.put_u32(0);
            }
            info.track_done();
        }
    }
}

// The directory record of the root, walked without recursion: each level's files and subdirectory count,
// then each subdirectory's name and record in name order.
void write_tree(tree_bytes& out, const directory_node& root, const abort_signal& abort) {
    struct level {
        const directory_node* dir;
        std::map<std::string, std::unique_ptr<directory_node>, std::less<>>::const_iterator next;
    };
    info_lock_runs info(abort);
    kpl::array<level> stack;
    write_files(out, info, root);
    out.put_u32(static_cast<uint32_t>(root.folders.size()));
    stack.append(level{&root, root.folders.begin()});
    while (stack.count()) {
        level& top = stack[stack.count() - 1];
        if (top.next == top.dir->folders.end()) {
            stack.resize_pow2_shrink(stack.count() - 1);
            continue;
        }
        abort.check();
        const std::string& name = top.next->first;
        const directory_node* sub = top.next->second.get();
        ++top.next;
        out.put_name(name);
        write_files(out, info, *sub);
        out.put_u32(static_cast<uint32_t>(sub->folders.size()));
        stack.append(level{sub, sub->folders.begin()});
    }
}

}  // namespace

void folder_snapshot::save(byte_sink& out, const abort_signal& abort) {
    abort.check();
    tree_bytes tree;
    {
        kpl::critical_section_scope lock(m_host.lock());
        // Room for what the last save wrote and a little more: the buffer is then seldom moved as it grows.
        tree.reserve(m_saved_size + m_saved_size / 8);
        write_tree(tree, *m_root, abort);
        m_saved_size = static_cast<uint32_t>(tree.size());
    }
    stream_writer w(out, abort);
    w.write_guid(snapshot_chunk);
    w.write_uint32(static_cast<uint32_t>(tree.size()));
    w.write(tree.data(), tree.size());
    w.write_guid(state_end);
}

namespace {

// The largest stored tree read whole; a larger one is read through a buffer as it goes.
constexpr uint32_t largest_block_read = 64u << 20;

// The stored tree into the snapshot's nodes (a name stored twice reuses its node, the later file's tracks
// replacing the earlier's) and track handles, each track's record read with it, or queued to be read
// when it has none and no info elsewhere. A tree read whole into `block` (`whole` reading it) keeps its
// records' texts in it (browse_fields_packed::read_placed) instead of copying each into a block of its own.
class tree_loader final : public stored_tree_visitor {
public:
    tree_loader(snapshot_batch& batch, stream_info_loader& loader, directory_node& root,
                browse_text_block* block = nullptr, stored_tree_bytes* whole = nullptr)
        : m_batch(batch), m_loader(loader), m_host(batch.host()), m_block(block), m_whole(whole) {
        m_stack.append(level{&root, m_batch.visited().length()});
    }

    void load(byte_source& source) { read_stored_tree(source, *this, stored_tree_form::as_loaded, m_host.abort()); }

private:
    void enter_folder(std::string_view name) override {
        const uint32_t before = m_batch.enter(name.data(), static_cast<uint32_t>(name.size()));
        directory_node* parent = m_stack[m_stack.count() - 1].dir;
        directory_node* sub;
        auto it = parent->folders.find(name);
        if (it != parent->folders.end()) {
            sub = it->second.get();
        } else {
            std::unique_ptr<directory_node> node(new directory_node);
            kpl::critical_section_scope lock(m_host.lock());
            sub = parent->folders.emplace(std::string(name), std::move(node)).first->second.get();
        }
        m_stack.append(level{sub, before});
    }

    void leave_folder() override {
        m_batch.leave(m_stack[m_stack.count() - 1].path_length);
        m_stack.resize_pow2_shrink(m_stack.count() - 1);
    }

    void begin_file(std::string_view name, uint64_t stamp) override {
        m_file = name;
        m_file_before = m_batch.enter(name.data(), static_cast<uint32_t>(name.size()));
        m_stamp = stamp;
        m_queued = false;
        // The file's handles are made first and its node then set under one taking of the host's lock.
        m_handles.resize_pow2(0);
    }

    bool track(uint32_t subsong, bool has_record, byte_source& in) override {
        const abort_signal& abort = m_host.abort();
        const char* location = m_batch.visited().c_str();
        track_handle_ref handle;
        if (has_record && m_whole) {
            const uint32_t at = static_cast<uint32_t>(m_whole->position());
            const uint32_t size = m_loader.load_placed(handle, location, subsong, m_stamp, *m_block, at);
            m_whole->skip(size, abort);
        } else if (has_record) {
            m_loader.load_location(handle, track_location(location, subsong), m_stamp, in, abort);
        } else {
            track_handle_registry::get().get_handle(handle, track_location(location, subsong));
            if (!m_queued && !handle->has_info()) {
                m_host.queue_path(m_batch.relative(), 0);
                m_queued = true;
            }
        }
        m_handles.append(std::move(handle));
        return true;
    }

    void end_file() override {
        {
            kpl::critical_section_scope lock(m_host.lock());
            directory_node& dir = *m_stack[m_stack.count() - 1].dir;
            auto it = dir.files.find(m_file);
            if (it == dir.files.end()) it = dir.files.emplace(std::string(m_file), file_node()).first;
            file_node& file = it->second;
            file.stamp = m_stamp;
            file.tracks.clear();
            for (uint32_t t = 0; t < m_handles.count(); ++t) file.tracks.append(m_handles[t]);
        }
        m_handles.resize_pow2(0);
        m_batch.leave(m_file_before);
    }

    struct level {
        directory_node* dir;
        uint32_t path_length;  // of the visited location before this level was entered
    };

    snapshot_batch& m_batch;
    stream_info_loader& m_loader;
    snapshot_host& m_host;
    browse_text_block* m_block;
    stored_tree_bytes* m_whole;
    kpl::array<level> m_stack;
    // The file being read.
    std::string_view m_file;
    uint32_t m_file_before = 0;
    uint64_t m_stamp = 0;
    bool m_queued = false;
    kpl::array<track_handle_ref> m_handles;
};

// Every track of the tree, files in name order before each subdirectory's, in name order: what the
// stored form listed, less what a repeated name replaced.
void collect_tracks(const directory_node& root, library_track_list& out) {
    // Straight into an array list (the monitor's own), else gathered and inserted in one go.
    library_track_array gathered;
    library_track_array* direct = dynamic_cast<library_track_array*>(&out);
    library_track_array& collected = direct ? *direct : gathered;
    struct level {
        const directory_node* dir;
        std::map<std::string, std::unique_ptr<directory_node>, std::less<>>::const_iterator next;
    };
    kpl::array<level> stack;
    const directory_node* dir = &root;
    for (;;) {
        for (const auto& f : dir->files)
            for (uint32_t t = 0; t < f.second.tracks.count(); ++t) collected.append(f.second.tracks[t]);
        stack.append(level{dir, dir->folders.begin()});
        dir = nullptr;
        while (stack.count()) {
            level& top = stack[stack.count() - 1];
            if (top.next == top.dir->folders.end()) {
                stack.resize_pow2_shrink(stack.count() - 1);
                continue;
            }
            dir = top.next->second.get();
            ++top.next;
            break;
        }
        if (!dir) break;
    }
    if (!direct) out.insert_from(collected, out.count());
}

}  // namespace

void folder_snapshot::load(snapshot_batch& batch, file_stream& source, library_track_list& tracks) {
    const abort_signal& abort = m_host.abort();
    clear();
    service_ptr<tag_operations> ops;
    service_class::get_single(ops);
    service_ptr<tag_operations_ext> ext;
    if (!service_query(ops.get(), ext)) throw exception_service_extension_not_found();
    service_ptr<stream_info_loader> loader;
    ext->create_stream_info_loader(loader);

    // Every tree chunk into the one tree (the program writes one); the others stepped over.
    stored_state_chunks chunks(source, stored_tree_form::as_loaded, abort);
    while (chunks.next()) {
        if (!chunks.is_tree()) continue;
        const uint32_t length = chunks.size();
        if (length <= largest_block_read) {
            // Read whole, so that the tracks' records keep their texts in it.
            browse_text_block* block = browse_text_block::make(length);
            try {
                source.read_exact(block->data(), length, abort);
                stored_tree_bytes whole(block->data(), length);
                tree_loader(batch, *loader, *m_root, block, &whole).load(whole);
            } catch (...) {
                block->release();
                throw;
            }
            block->release();
        } else {
            file_stream_ref chunk = file_segment::create(source, chunks.offset(), length);
            buffered_reader buffered(*chunk, 16384);
            tree_loader(batch, *loader, *m_root).load(buffered);
        }
    }
    // Taken from the tree once it is whole: a name stored twice keeps only its last tracks.
    collect_tracks(*m_root, tracks);
    loader->commit();
    m_host.flush(batch);
}

// --- listing ----------------------------------------------------------------------------------------------

namespace {

// A folder as the disk knows it: its volume's serial number and its file index. A link or junction opened
// as a folder shows the identity of the folder it leads to.
struct folder_identity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const folder_identity& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

bool identify_folder(const std::string& long_path, folder_identity& out) {
    kpl::array<wchar_t> wide;
    local_path::to_long_path_wide(long_path.c_str(), wide);
    HANDLE h = CreateFileW(wide.data(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.high = info.nFileIndexHigh;
    out.low = info.nFileIndexLow;
    return true;
}

}  // namespace

bool snapshot_folder_loops_back(const char* location) {
    kpl::utf8_string_pow2 long_form;
    local_path::to_long_path(location, long_form);
    std::string path(long_form.c_str(), long_form.length());
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // The shortest folder above: the drive's root ("\\?\C:\") or the share ("\\server\share\").
    size_t floor = std::string::npos;
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        floor = path.find('\\', 8);
        if (floor != std::string::npos) floor = path.find('\\', floor + 1);
    } else if (path.compare(0, 4, "\\\\?\\") == 0) {
        floor = path.find('\\', 4);
    } else if (path.compare(0, 2, "\\\\") == 0) {
        floor = path.find('\\', 2);
        if (floor != std::string::npos) floor = path.find('\\', floor + 1);
    }
    if (floor == std::string::npos) return false;
    folder_identity target;
    if (!identify_folder(path, target)) return false;
    for (size_t cut = path.rfind('\\'); cut != std::string::npos && cut >= floor; cut = path.rfind('\\', cut - 1)) {
        std::string parent = path.substr(0, cut);
        if (cut == floor) parent.push_back('\\');
        folder_identity above;
        if (identify_folder(parent, above) && above == target) return true;
        if (cut == floor) break;
    }
    return false;
}

void snapshot_list_directory(const char* location, snapshot_listing& files, snapshot_listing& folders,
                             const abort_signal& abort) {
    abort.check();
    const char* native = location;
    if (std::strncmp(native, "file://", 7) == 0) native += 7;
    const bool drive = ((native[0] | 0x20) >= 'a' && (native[0] | 0x20) <= 'z' && native[1] == ':');
    const bool unc = native[0] == '\\' && native[1] == '\\';
    if (!drive && !unc) throw kpl::exception_invalid_params();
    kpl::utf8_string_pow2 pattern;
    local_path::to_long_path(location, pattern);
    if (pattern.length() == 0 || pattern.c_str()[pattern.length() - 1] != '\\') pattern.append_char('\\');
    pattern << "*.*";
    std::unique_ptr<directory_enum> e = directory_enum::open(pattern.c_str());
    if (!e) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
        throw_win32_io_error(error);
    }
    do {
        abort.check();
        const char* name = e->name();
        snapshot_listed_entry entry;
        entry.attributes = e->attributes();
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name[std::strspn(name, "./\\")] == 0) continue;
            folders[name] = entry;
        } else {
            entry.size = e->size();
            entry.stamp = e->last_write_time();
            files[name] = entry;
        }
    } while (e->next());
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw_win32_io_error(error);
}
