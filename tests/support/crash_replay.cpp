/*
 * Records the file operations that an edit makes in one folder, then rebuilds in memory the files
 * that a killed process or a power cut could have left. A crash_recorder reads the folder into a
 * starting snapshot, registers itself as the disk layer's observer between start() and stop(), and
 * appends what it is told to a list of operations. crash_replay applies chosen parts of that list
 * to the snapshot and hands each distinct content of the target file to a callback.
 * crash_check_old_or_new is such a callback's owner: it demands that the content reads as the old
 * or the new state. Stop the recorder before replaying, because the replay holds references into
 * the recorder's list.
 */
#include "tests/support/crash_replay.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <doctest/doctest.h>

#include "foundation/kpl/io_exceptions.h"

namespace {

// UTF-8 to UTF-16. The first call only measures and the second fills; the length is passed
// explicitly, so no terminator is counted in `n`. Empty text returns early because the conversion
// call rejects a zero length.
std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// The reverse of widen(), with the same measure-then-fill steps. Used for labels and error
// messages.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// A path as the recorder compares them: without the long-path prefix, '/' as '\', lower case.
std::wstring path_key(const std::wstring& path) {
    // Two spellings of one path must give one key, since the maps here compare keys exactly. For
    // example `\\?\C:\Work/Data\` becomes `c:\work\data`, and `\\?\UNC\srv\share` becomes
    // `\\srv\share`.
    std::wstring p = path;
    // The UNC prefix is tested first, because the shorter `\\?\` prefix matches it too and would
    // leave `UNC\srv\share`.
    if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        p = L"\\\\" + p.substr(8);
    else if (p.compare(0, 4, L"\\\\?\\") == 0)
        p = p.substr(4);
    for (wchar_t& c : p) {
        if (c == L'/') c = L'\\';
        c = static_cast<wchar_t>(std::towlower(c));
    }
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    return p;
}

// Returns false if the file cannot be opened or a read fails; after a failed read `out` may hold
// the part read so far, so use it only on true.
bool read_whole(const std::wstring& path, std::string& out) {
    // Sharing read, write and delete lets this open succeed while another handle still has the
    // file open for writing, as can happen when a replace is being recorded.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            CloseHandle(h);
            return false;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        out.append(buffer, got);
    }
    CloseHandle(h);
    return true;
}

// Replaces the whole file. The share mode is 0, so the open fails if somebody still holds the
// file: whoever read the previous scratch content must have closed it.
void write_whole(const std::wstring& path, const std::string& content) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("crash test: cannot write the scratch file " + narrow(path));
    DWORD done = 0;
    // Empty content needs no write: `done` stays 0 and equals the size, so the check below passes.
    // The handle is closed before that check can throw.
    BOOL ok = content.empty() || WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
    CloseHandle(h);
    if (!ok || done != content.size()) throw std::runtime_error("crash test: short write of the scratch file");
}

std::wstring base_name(const std::wstring& key) {
    size_t slash = key.find_last_of(L'\\');
    return slash == std::wstring::npos ? key : key.substr(slash + 1);
}

// The unit in which a write can be torn: cuts inside a write fall on multiples of this many bytes
// from the start of the file.
constexpr uint64_t sector = 512;

}  // namespace

// What the recorder keeps of one operation. `kind` adds two of its own to the observer's: the content another
// writer gave a file behind the disk layer's back, found at its replace; and the new length a write past the
// end gives its file, recorded just before that write: the file system keeps sizes in its journal, so a
// power cut can keep the longer file without the data (zeros there).
struct crash_recorder::operation {
    // Has no default value, so whoever fills an operation must set it before the operation is
    // stored.
    enum kind_t { opened, write, resize, flush, replace, remove, set_content, extend } kind;
    // The file's name, in path_key form, at the time of the operation. Later replaces do not
    // rewrite it.
    std::wstring key;
    // Set for `replace` alone: the name the file takes, in key form.
    std::wstring target;
    // For a write, where it starts in the file; for `resize` and `extend`, the new length.
    uint64_t offset = 0;
    std::string data;
    bool created = false;
};

struct crash_recorder::model {
    std::wstring folder;  // key form
    // The folder's files before the first operation. Every replayed state starts from a copy of
    // this, so it must match the disk when recording starts.
    std::map<std::wstring, std::string> initial;
    std::map<std::wstring, std::string> final_files;  // what the files held at stop()
    bool stopped = false;
    // Maps a handle to the key of its file, since writes, resizes and flushes are looked up by
    // handle and not by path.
    std::map<void*, std::wstring> handles;
    std::vector<operation> ops;
    std::map<std::wstring, uint64_t> sizes;  // each file's length after the operations so far
    // Whether a write past the end also records an `extend` before it.
    bool extends = true;

    bool inside(const std::wstring& key) const {
        // The separator test keeps out neighbours that share a prefix: with the folder `c:\t`, the
        // key `c:\temp\a` does not count. The folder itself does not count either.
        return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 && key[folder.size()] == L'\\';
    }
};

namespace {

using files_t = std::map<std::wstring, std::string>;

// Applies one operation to the files; `torn_from`/`torn_to` keep only that byte range of a write.
void apply(files_t& files, const crash_recorder::operation& op, uint64_t keep_from = 0, uint64_t keep_to = ~uint64_t(0)) {
    using op_t = crash_recorder::operation;
    // Operations on a file that is not in the map do nothing. That is what lets a replay leave out
    // a creation and still run the operations after it.
    switch (op.kind) {
    case op_t::opened:
        // A creation also empties a file that already exists. If the replay drops it, the old
        // content stays and later writes land on top of that.
        if (op.created) files[op.key].clear();
        break;
    case op_t::write: {
        auto f = files.find(op.key);
        if (f == files.end()) break;  // its creation never reached the disk
        // The kept range is in file offsets, not offsets into the data. A write of 1000 bytes at
        // 100 with the range 512 to 1100 gives `from` 512 and `to` 1100, and copies data bytes 412
        // to 999.
        uint64_t from = std::max<uint64_t>(op.offset, keep_from);
        uint64_t to = std::min<uint64_t>(op.offset + op.data.size(), keep_to);
        if (from >= to) break;
        // Growing first fills any gap between the old end and `from` with zeros, and makes room
        // for the copy below.
        if (f->second.size() < to) f->second.resize(static_cast<size_t>(to), '\0');
        std::copy(op.data.begin() + static_cast<ptrdiff_t>(from - op.offset),
                  op.data.begin() + static_cast<ptrdiff_t>(to - op.offset), f->second.begin() + static_cast<ptrdiff_t>(from));
        break;
    }
    case op_t::set_content: {
        auto f = files.find(op.key);
        if (f != files.end()) f->second = op.data;
        break;
    }
    case op_t::resize: {
        auto f = files.find(op.key);
        if (f != files.end()) f->second.resize(static_cast<size_t>(op.offset), '\0');
        break;
    }
    case op_t::extend: {
        auto f = files.find(op.key);
        // Only ever lengthens, unlike `resize`, which may also cut the file.
        if (f != files.end() && f->second.size() < op.offset) f->second.resize(static_cast<size_t>(op.offset), '\0');
        break;
    }
    case op_t::flush:
        break;
    case op_t::replace: {
        auto f = files.find(op.key);
        if (f == files.end()) break;
        // The content is moved out before the erase, which destroys the entry `f` points to. A
        // source that is missing leaves the target as it was.
        std::string moved = std::move(f->second);
        files.erase(f);
        files[op.target] = std::move(moved);
        break;
    }
    case op_t::remove:
        files.erase(op.key);
        break;
    }
}

// True for changes to names and sizes, which a later replace makes durable in crash_replay. File
// data, from `write` and `set_content`, is not included.
bool is_metadata(const crash_recorder::operation& op) {
    using op_t = crash_recorder::operation;
    return op.kind == op_t::opened || op.kind == op_t::resize || op.kind == op_t::extend || op.kind == op_t::replace ||
           op.kind == op_t::remove;
}

std::string describe_op(const crash_recorder::operation& op) {
    using op_t = crash_recorder::operation;
    std::string name = narrow(base_name(op.key));
    char numbers[64];
    switch (op.kind) {
    case op_t::opened: return (op.created ? "create " : "open ") + name;
    case op_t::write:
        std::snprintf(numbers, sizeof numbers, " %llu+%llu", static_cast<unsigned long long>(op.offset),
                      static_cast<unsigned long long>(op.data.size()));
        return "write " + name + numbers;
    case op_t::resize:
        std::snprintf(numbers, sizeof numbers, " %llu", static_cast<unsigned long long>(op.offset));
        return "resize " + name + numbers;
    case op_t::extend:
        std::snprintf(numbers, sizeof numbers, " %llu", static_cast<unsigned long long>(op.offset));
        return "extend " + name + numbers + " (by the write after it)";
    case op_t::flush: return "flush " + name;
    case op_t::replace: return "replace " + name + " -> " + narrow(base_name(op.target));
    case op_t::remove: return "remove " + name;
    case op_t::set_content:
        std::snprintf(numbers, sizeof numbers, " %llu bytes", static_cast<unsigned long long>(op.data.size()));
        return "content " + name + numbers + " (written by another writer)";
    }
    return "?";
}

}  // namespace

namespace {

// Keeps `sizes` (each file's length) up to date with one operation.
void track_size(std::map<std::wstring, uint64_t>& sizes, const crash_recorder::operation& op) {
    using op_t = crash_recorder::operation;
    // Follows the same rules as apply() for whole operations, but on lengths alone, so the
    // recorder can see that a write grows a file without replaying any content.
    switch (op.kind) {
    case op_t::opened:
        if (op.created) sizes[op.key] = 0;
        break;
    case op_t::write: {
        auto f = sizes.find(op.key);
        if (f != sizes.end()) f->second = std::max<uint64_t>(f->second, op.offset + op.data.size());
        break;
    }
    case op_t::resize:
    case op_t::extend: {
        auto f = sizes.find(op.key);
        // With a length of 100, a `resize` to 50 gives 50, while an `extend` to 50 leaves 100.
        if (f != sizes.end()) f->second = op.kind == op_t::resize ? op.offset : std::max(f->second, op.offset);
        break;
    }
    case op_t::set_content:
        sizes[op.key] = op.data.size();
        break;
    case op_t::replace: {
        auto f = sizes.find(op.key);
        if (f == sizes.end()) break;
        const uint64_t size = f->second;
        sizes.erase(f);
        sizes[op.target] = size;
        break;
    }
    case op_t::remove:
        sizes.erase(op.key);
        break;
    case op_t::flush:
        break;
    }
}

// Reads every file directly in `folder` (key form).
void read_folder(const std::wstring& folder, std::map<std::wstring, std::string>& out) {
    // Subfolders are skipped and unreadable files are left out. If the folder cannot be listed,
    // the result is empty.
    out.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::wstring key = folder + L"\\" + path_key(data.cFileName);
        std::string content;
        if (read_whole(key, content)) out[key] = content;
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

// Gives the free function crash_replay a way to the recorder's model.
struct crash_replay_access {
    static const crash_recorder::model& model_of(const crash_recorder& r) { return *r.m_model; }
};

crash_recorder::crash_recorder(const std::string& folder) : m_model(new model) {
    m_model->folder = path_key(widen(folder));
    reset_from_disk();
}

crash_recorder::~crash_recorder() {
    // The observer is a plain pointer to this object, so it must be withdrawn before the object
    // goes away in the middle of a recording.
    if (m_active) file_operation_observer_set(nullptr);
}

// Call this after preparing files on the disk and before start(): start() takes the snapshot as it
// is and does not read the folder again.
void crash_recorder::reset_from_disk() { read_folder(m_model->folder, m_model->initial); }

void crash_recorder::model_extends(bool on) { m_model->extends = on; }

void crash_recorder::start() {
    // A new recording drops the old one. Handles are forgotten as well, so a file opened before
    // this call has no known handle and its writes are ignored.
    m_model->ops.clear();
    m_model->handles.clear();
    m_model->sizes.clear();
    // The starting lengths come from the snapshot; without them, a write past the end of an
    // existing file would not be seen as growing it.
    for (const auto& f : m_model->initial) m_model->sizes[f.first] = f.second.size();
    m_model->stopped = false;
    m_writes = 0;
    m_active = true;
    file_operation_observer_set(this);
}

void crash_recorder::stop() {
    m_active = false;
    file_operation_observer_set(nullptr);
    // Read once the observer is withdrawn, so that crash_replay can compare the real result with
    // its own.
    read_folder(m_model->folder, m_model->final_files);
    m_model->stopped = true;
}

size_t crash_recorder::operation_count() const { return m_model->ops.size(); }

std::string crash_recorder::describe() const {
    std::string out;
    for (size_t i = 0; i < m_model->ops.size(); ++i) {
        char number[16];
        // Numbered from 1, to agree with the numbers in crash_replay's labels.
        std::snprintf(number, sizeof number, "%3zu ", i + 1);
        out += number + describe_op(m_model->ops[i]) + "\n";
    }
    return out;
}

void crash_recorder::on_operation(const file_operation& op) {
    model& m = *m_model;
    operation rec;
    switch (op.kind) {
    case file_operation_kind::opened: {
        std::wstring key = path_key(op.path);
        // Stored even for files outside the folder: the system reuses handle values, and an old
        // entry would credit this file's writes to another one.
        m.handles[op.handle] = key;
        if (!m.inside(key)) return;
        rec.kind = operation::opened;
        rec.key = key;
        rec.created = op.created;
        break;
    }
    case file_operation_kind::write:
    case file_operation_kind::resize:
    case file_operation_kind::flush: {
        auto h = m.handles.find(op.handle);
        if (h == m.handles.end() || !m.inside(h->second)) return;
        rec.key = h->second;
        if (op.kind == file_operation_kind::write) {
            // Counts writes inside the folder since start(). When the count reaches `m_fail_write`
            // the write is refused as on a full disk; the throw comes before anything is recorded,
            // so the replay never contains it. Zero turns this off.
            ++m_writes;
            if (m_fail_write != 0 && m_writes == m_fail_write) throw ketrel_io::exception_io_device_full();
            rec.kind = operation::write;
            rec.offset = op.offset;
            rec.data.assign(static_cast<const char*>(op.data), op.size);
            auto size = m.sizes.find(rec.key);
            // For a file of 100 bytes, a write of 30 bytes at 90 records an extend to 120 and then
            // the write. A replay that loses only the write then has 120 bytes, with zeros from
            // 100 on.
            if (m.extends && size != m.sizes.end() && size->second < op.offset + op.size) {
                operation grown;
                grown.kind = operation::extend;
                grown.key = rec.key;
                grown.offset = op.offset + op.size;
                track_size(m.sizes, grown);
                m.ops.push_back(std::move(grown));
            }
        } else if (op.kind == file_operation_kind::resize) {
            rec.kind = operation::resize;
            rec.offset = op.offset;
        } else {
            rec.kind = operation::flush;
        }
        break;
    }
    case file_operation_kind::replace: {
        std::wstring source = path_key(op.path), target = path_key(op.target);
        if (!m.inside(source) && !m.inside(target)) return;
        // What the source holds now, against what the recorded operations gave it: another writer's own
        // handle (a system component) may have written it meanwhile.
        files_t files = m.initial;
        // Replays the whole list so far at each replace, so the cost grows with both the
        // operations and the replaces.
        for (const operation& o : m.ops) apply(files, o);
        std::string real;
        // This relies on the source still having its old name when the observer is called. If it
        // cannot be read, the comparison is skipped.
        if (read_whole(op.path, real)) {
            auto f = files.find(source);
            if (f == files.end() || f->second != real) {
                operation content;
                content.kind = operation::set_content;
                content.key = source;
                content.data = real;
                // A file the recording does not know, such as one brought in from outside the
                // folder, first needs a creation: apply() ignores `set_content` for a missing
                // file.
                if (f == files.end()) {
                    operation made;
                    made.kind = operation::opened;
                    made.key = source;
                    made.created = true;
                    track_size(m.sizes, made);
                    m.ops.push_back(made);
                }
                track_size(m.sizes, content);
                m.ops.push_back(content);
            }
        }
        // Handles opened under the source name stay with the file, so writes through them after
        // the replace belong to the target.
        for (auto& h : m.handles)
            if (h.second == source) h.second = target;
        rec.kind = operation::replace;
        rec.key = source;
        rec.target = target;
        break;
    }
    case file_operation_kind::remove: {
        std::wstring key = path_key(op.path);
        if (!m.inside(key)) return;
        rec.kind = operation::remove;
        rec.key = key;
        break;
    }
    }
    track_size(m.sizes, rec);
    m.ops.push_back(std::move(rec));
}

// An unset or empty variable gives 200 sets. Text that does not start with a number gives 0, which
// turns the random sets off.
unsigned crash_random_sets() {
    const char* text = std::getenv("VORN_CUT_SETS");
    if (text && *text) return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return 200;
}

crash_counts crash_replay(const crash_recorder& recorder, const std::string& target, uint32_t random_start,
                          const std::function<void(const std::string* content, const std::string& label)>& visit) {
    using op_t = crash_recorder::operation;
    const crash_recorder::model& m = crash_replay_access::model_of(recorder);
    const std::vector<op_t>& ops = m.ops;
    const std::wstring target_key = path_key(widen(target));
    const size_t n = ops.size();
    crash_counts counts;
    counts.operations = n;
    // Holds a hash and size for each content already visited, shared by the kill and the power-cut
    // passes, so a content reached in many ways is checked once, under the first label that led to
    // it.
    std::unordered_set<std::string> seen_hashes;
    std::hash<std::string> hasher;

    // Builds the files from the operations chosen by `take` (operations from `count` on are not issued),
    // with one write cut to the byte range [keep_from, keep_to).
    auto state = [&](size_t count, const std::vector<char>& take, size_t torn, uint64_t keep_from, uint64_t keep_to,
                     const std::string& label) {
        // Each state starts again from the snapshot. Passing `n` as `torn` means no write is cut,
        // since `i` never gets that far.
        files_t files = m.initial;
        for (size_t i = 0; i < count; ++i) {
            if (!take[i]) continue;
            if (i == torn)
                apply(files, ops[i], keep_from, keep_to);
            else
                apply(files, ops[i]);
        }
        // Only the target counts here: states that differ just in other files are the same state.
        auto f = files.find(target_key);
        std::string fingerprint = f == files.end() ? std::string("absent") : std::to_string(hasher(f->second)) + ":" +
                                                                            std::to_string(f->second.size());
        if (!seen_hashes.insert(fingerprint).second) return;
        ++counts.distinct_states;
        visit(f == files.end() ? nullptr : &f->second, label);
    };

    auto op_label = [&](size_t i) { return describe_op(ops[i]); };

    // Every operation replayed must give what the edit left on the disk: else the edit changed the file some
    // way the recorder did not see, and the states below say nothing of it.
    if (m.stopped) {
        files_t files = m.initial;
        for (const op_t& op : ops) apply(files, op);
        auto replayed = files.find(target_key);
        auto real = m.final_files.find(target_key);
        const bool replayed_there = replayed != files.end(), real_there = real != m.final_files.end();
        // The target missing on both sides is a match too. If the recorder was not stopped there
        // is no final content to compare with.
        counts.rebuilt = replayed_there == real_there && (!real_there || replayed->second == real->second);
    }

    // Killed after operation k: every earlier operation reached the system, and a write in flight may have
    // reached it in part (its first sectors).
    for (size_t k = 0; k <= n; ++k) {
        ++counts.kill_points;
        std::vector<char> all(n, 1);
        std::string label = "killed after " + std::to_string(k) + " of " + std::to_string(n) + " operations" +
                            (k ? " (last: " + op_label(k - 1) + ")" : "");
        state(k, all, n, 0, 0, label);
        if (k < n && ops[k].kind == op_t::write) {
            uint64_t begin = ops[k].offset, end = begin + ops[k].data.size();
            // The first sector boundary after the start of the write. For 1000 bytes at 100 it is
            // 512, so the write keeps bytes 100 to 511. A write that ends at or before the
            // boundary has no partial state.
            uint64_t cut = (begin / sector + 1) * sector;
            if (cut < end) state(k + 1, all, k, begin, cut, label + ", then part of " + op_label(k));
        }
    }

    // Durability at each point: an operation reached the device once its file was flushed after it, or (for
    // changes to names and sizes, which the file system journals in order) once a written-through replace
    // followed it. A replace is on the device when it returns; the content another writer gave a file is
    // taken as flushed by it.
    std::vector<char> durable(n, 0);
    // Seeded by the caller, so the same recording, start value and number of sets try the same
    // random sets again.
    std::mt19937 random(random_start);
    const unsigned random_sets = crash_random_sets();
    for (size_t k = 0; k <= n; ++k) {
        // Power-cut points: before each operation that makes something durable, and at the end.
        bool point = k == n || ops[k].kind == op_t::flush || ops[k].kind == op_t::replace;
        if (point) {
            std::vector<size_t> pending;
            // Only these can be lost in the cut. Flushes are left out because dropping one changes
            // no content.
            for (size_t i = 0; i < k; ++i)
                if (!durable[i] && ops[i].kind != op_t::flush) pending.push_back(i);
            std::string where = "power cut before operation " + std::to_string(k + 1) +
                                (k < n ? " (" + op_label(k) + ")" : " (at the end)");
            // Durable operations are always kept; a pending one is dropped where its flag is set.
            // The order of those kept does not change.
            auto subset = [&](const std::vector<char>& dropped_of_pending, const std::string& what) {
                std::vector<char> take(n, 1);
                for (size_t j = 0; j < pending.size(); ++j)
                    if (dropped_of_pending[j]) take[pending[j]] = 0;
                ++counts.power_cut_sets;
                state(k, take, n, 0, 0, where + what);
            };
            auto names = [&](const std::vector<char>& dropped) {
                std::string text;
                for (size_t j = 0; j < pending.size(); ++j)
                    if (dropped[j]) text += (text.empty() ? "" : "; ") + op_label(pending[j]);
                return text.empty() ? std::string(", nothing lost") : ", lost: " + text;
            };
            const size_t p = pending.size();
            // Few enough to try every combination, at most 1024. With nothing pending there is
            // nothing to lose, and the kill after `k` operations has already visited that state.
            if (p > 0 && p <= 10) {
                for (uint32_t mask = 0; mask < (1u << p); ++mask) {
                    std::vector<char> dropped(p);
                    for (size_t j = 0; j < p; ++j) dropped[j] = (mask >> j) & 1;
                    subset(dropped, names(dropped));
                }
            } else if (p > 10) {
                // Too many for every combination, so each single loss and each pair is tried, then
                // random sets. With 11 pending that is 11 singles and 55 pairs.
                for (size_t a = 0; a < p; ++a) {
                    std::vector<char> dropped(p, 0);
                    dropped[a] = 1;
                    subset(dropped, names(dropped));
                    for (size_t b = a + 1; b < p; ++b) {
                        dropped[b] = 1;
                        subset(dropped, names(dropped));
                        // Put back, so that the next pair again starts with only `a` dropped.
                        dropped[b] = 0;
                    }
                }
                for (unsigned r = 0; r < random_sets; ++r) {
                    std::vector<char> dropped(p);
                    for (size_t j = 0; j < p; ++j) dropped[j] = static_cast<char>(random() & 1);
                    subset(dropped, names(dropped) + " (random set " + std::to_string(r) + ")");
                }
            }
            // One unflushed write torn at a sector boundary, the other unflushed operations either all there
            // or all lost.
            size_t torn_tried = 0;
            for (size_t j = 0; j < p && torn_tried < 16; ++j) {
                const op_t& w = ops[pending[j]];
                if (w.kind != op_t::write) continue;
                uint64_t begin = w.offset, end = begin + w.data.size();
                uint64_t first = (begin / sector + 1) * sector;
                // A write that does not cross a sector boundary cannot be torn, and does not use
                // up one of the 16 tries.
                if (first >= end) continue;
                ++torn_tried;
                // The start of the last sector touched. A write of 1000 bytes at 100 ends at 1100,
                // giving `first` 512, `last` 1024 and `middle` 512; the set merges the equal cuts,
                // leaving two.
                uint64_t last = ((end - 1) / sector) * sector;
                uint64_t middle = ((begin + (end - begin) / 2) / sector) * sector;
                std::set<uint64_t> cuts = {first, last};
                // Rounding down can put the middle at or before the start of the write, which
                // would leave its first part empty. For 600 bytes at 100 it gives 0.
                if (middle > begin) cuts.insert(middle);
                for (uint64_t cut : cuts) {
                    for (int others = 0; others < 2; ++others) {
                        std::vector<char> take(n, 1);
                        if (others)
                            for (size_t q : pending)
                                if (q != pending[j]) take[q] = 0;
                        std::string what = where + ", " + op_label(pending[j]) + " torn at " + std::to_string(cut) +
                                           (others ? ", the other unflushed operations lost" : "");
                        counts.power_cut_sets += 2;
                        // The first sectors reached the device, or only the last ones.
                        state(k, take, pending[j], begin, cut, what + " (first part written)");
                        state(k, take, pending[j], cut, end, what + " (last part written)");
                    }
                }
            }
        }
        // A file system without a journal (FAT32, exFAT) removes the target and then renames the source: a cut in
        // between leaves the target gone and only the source, as the flushes before made it. Its content stands
        // for the target's (a user renames it back).
        if (k < n && ops[k].kind == op_t::replace && ops[k].target == target_key) {
            // The first pass keeps every operation before the replace, the second only the durable
            // ones.
            for (int lost = 0; lost < 2; ++lost) {
                files_t files = m.initial;
                for (size_t i = 0; i < k; ++i)
                    if (!lost || durable[i]) apply(files, ops[i]);
                files.erase(target_key);
                auto source = files.find(ops[k].key);
                // Counted apart from the target's states: the user finds it under another name.
                std::string fingerprint = source == files.end() ? std::string("source absent")
                                                                : "source " + std::to_string(hasher(source->second)) +
                                                                      ":" + std::to_string(source->second.size());
                ++counts.power_cut_sets;
                if (!seen_hashes.insert(fingerprint).second) continue;
                ++counts.distinct_states;
                visit(source == files.end() ? nullptr : &source->second,
                      "power cut inside operation " + std::to_string(k + 1) + " (" + op_label(k) +
                          ") not made atomically: the target gone, the source left" +
                          (lost ? ", the unflushed operations lost" : ", nothing lost"));
            }
        }
        // The marks below are made after the power-cut states of this point, so a cut just before
        // a flush can still lose what that flush would have saved.
        if (k == n) break;
        const op_t& op = ops[k];
        if (op.kind == op_t::flush) {
            // Covers only operations on the flushed file: after writes to A and B, a flush of A
            // leaves the write to B pending.
            for (size_t i = 0; i < k; ++i)
                if (ops[i].key == op.key && ops[i].kind != op_t::replace) durable[i] = 1;
        } else if (op.kind == op_t::replace) {
            durable[k] = 1;
            // Names and sizes of all files, but no data. A source that was written and never
            // flushed stays pending, so later cuts also try the replaced target without its
            // content.
            for (size_t i = 0; i < k; ++i)
                if (is_metadata(ops[i])) durable[i] = 1;
        } else if (op.kind == op_t::set_content) {
            durable[k] = 1;
        }
    }
    return counts;
}

// `identify` opens the file at the path it is given and returns a text to compare with the two
// identities; a throw counts as a failure. A missing target is a failure at every point, including
// before the first operation, so the target must exist when the recording starts.
crash_counts crash_check_old_or_new(const crash_recorder& recorder, const char* name, const std::string& target,
                                    const std::string& scratch,
                                    const std::function<std::string(const std::string& path)>& identify,
                                    const std::string& old_identity, const std::string& new_identity, uint32_t random_start) {
    const std::wstring scratch_path = widen(scratch);
    size_t reported = 0, failures = 0;
    const std::string title(name);
    crash_counts counts = crash_replay(recorder, target, random_start, [&](const std::string* content, const std::string& label) {
        std::string problem;
        if (!content) {
            problem = "the file is gone";
        } else {
            // Outside the try block on purpose of scope: an error in writing the scratch file ends
            // the whole check and is not counted as a bad state.
            write_whole(scratch_path, *content);
            try {
                std::string seen = identify(scratch);
                if (seen != old_identity && seen != new_identity) problem = "reads as neither old nor new: " + seen;
            } catch (const std::exception& e) {
                problem = std::string("does not open: ") + e.what();
            } catch (...) {
                problem = "does not open";
            }
        }
        if (problem.empty()) return;
        ++failures;
        // Every bad state is counted, but only the first five are printed, since each message
        // carries the full list of operations.
        if (++reported <= 5) {
            FAIL_CHECK(title << ": " << label << ": " << problem << "\noperations:\n" << recorder.describe());
        }
    });
    // States built from an incomplete list prove nothing about the edit, so this fails the check
    // even if each of them read as old or new.
    if (!counts.rebuilt) {
        ++failures;
        FAIL_CHECK(title << ": replaying every recorded operation does not give the file the edit left: it was changed "
                            "past the recorder\noperations:\n"
                         << recorder.describe());
    }
    counts.failures = failures;
    std::printf("crash %s: %zu operations, %zu kill points, %zu power-cut sets (random start %u, %u random sets), %zu distinct "
                "states, %s\n",
                name, counts.operations, counts.kill_points, counts.power_cut_sets, static_cast<unsigned>(random_start),
                crash_random_sets(), counts.distinct_states,
                counts.failures ? (std::to_string(counts.failures) + " neither old nor new").c_str() : "all old or new");
    std::fflush(stdout);
    if (counts.failures) CHECK_MESSAGE(counts.failures == 0, title << ": " << counts.failures << " states neither old nor new");
    return counts;
}
