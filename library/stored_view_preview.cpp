// The tag view's first level from the records stored in database.dat.
#include "library/stored_view_preview.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/fs/local_path.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/utf8.h"
#include "library/library_manager.h"
#include "library/library_store.h"
#include "library/library_store_records.h"
#include "library/library_view_model.h"
#include "library/logical_sort.h"
#include "library/number_index.h"
#include "library/stored_folder_tree.h"
#include "library/stored_state_chunks.h"
#include "library/tag_view_texts.h"
#include "metadata/browse_fields.h"
#include "metadata/title_formatting/title_field_source.h"
#include "metadata/title_formatting/title_script.h"

namespace {

// database.dat's bytes for the length of one call: a read-only view of the file, or, where it cannot be
// mapped, a copy read in pieces. The file stays open, shared for reading only, while its bytes are looked
// at (no writer can change them under the view); view and file go with this object.
class file_bytes {
public:
    file_bytes() = default;
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    ~file_bytes() {
        if (m_view) UnmapViewOfFile(m_view);
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }

    // False when the file is not there or cannot be read whole.
    bool open(const char* location) {
        kpl::array<wchar_t> wide;
        local_path::to_long_path_wide(location, wide);
        m_file = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(m_file, &size) || size.QuadPart < 0 ||
            static_cast<uint64_t>(size.QuadPart) > static_cast<uint64_t>(SIZE_MAX))
            return false;
        m_size = static_cast<size_t>(size.QuadPart);
        if (m_size == 0) return true;  // an empty file cannot be mapped, and holds nothing
        // Reading a view of a file whose drive goes away (a stick pulled, a share gone) faults the program
        // instead of failing a call: only a file on a fixed disk is mapped, any other is read in pieces.
        if (!on_fixed_disk(location)) return read_pieces();
        if (HANDLE mapping = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
            m_view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(mapping);  // the view keeps the mapping
        }
        if (m_view) {
            m_data = static_cast<const uint8_t*>(m_view);
            return true;
        }
        return read_pieces();
    }

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // The open file's stamp; false when the system does not say.
    bool stamp(stored_file_stamp& out) const { return stamp_of(m_file, out); }

    static bool stamp_of(HANDLE file, stored_file_stamp& out) {
        BY_HANDLE_FILE_INFORMATION info;
        if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
        const uint32_t parts[7] = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                                   info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime.dwHighDateTime,
                                   info.ftLastWriteTime.dwLowDateTime};
        std::memcpy(out.parts, parts, sizeof parts);
        return true;
    }

private:
    // "file://C:\\..." on a drive the system calls fixed; a share's path ("file://\\\\server\\...") is not.
    static bool on_fixed_disk(const char* location) {
        const char* path = std::strncmp(location, "file://", 7) == 0 ? location + 7 : location;
        const char letter = path[0];
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) || path[1] != ':' || path[2] != '\\')
            return false;
        const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
        return GetDriveTypeW(root) == DRIVE_FIXED;
    }

    bool read_pieces() {
        constexpr DWORD piece = 1u << 20;
        m_copy.reset(new (std::nothrow) uint8_t[m_size]);
        if (!m_copy) return false;
        for (size_t done = 0; done < m_size;) {
            const DWORD want = static_cast<DWORD>(m_size - done < piece ? m_size - done : piece);
            DWORD got = 0;
            if (!ReadFile(m_file, m_copy.get() + done, want, &got, nullptr) || got != want) return false;
            done += got;
        }
        m_data = m_copy.get();
        return true;
    }

    HANDLE m_file = INVALID_HANDLE_VALUE;
    void* m_view = nullptr;
    std::unique_ptr<uint8_t[]> m_copy;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Reads through the bytes [at, end): every length is checked against the bytes left before it is used, and
// anything running past the end is ketrel_io::exception_io_data.
class cursor {
public:
    cursor(const uint8_t* at, const uint8_t* end) : m_at(at), m_end(end) {}

    const uint8_t* at() const { return m_at; }
    size_t left() const { return static_cast<size_t>(m_end - m_at); }
    const uint8_t* take(size_t n) {
        if (n > static_cast<size_t>(m_end - m_at)) throw ketrel_io::exception_io_data();
        const uint8_t* at = m_at;
        m_at += n;
        return at;
    }
    uint32_t u32() {
        const uint8_t* b = take(4);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

// A browse record in stream form at the cursor, checked as browse_fields_packed::read checks it: a size of
// at least 8 holding exactly eight zero-terminated texts, nothing after the eighth. Answers where the
// record starts (its length, then its size, then the texts).
const uint8_t* read_record(cursor& in) {
    const uint8_t* record = in.take(4);
    const uint32_t n = in.u32();
    if (n < browse_field_count) throw ketrel_io::exception_io_data();
    const char* texts = reinterpret_cast<const char*>(in.take(n));
    uint32_t position = 0;
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        if (position >= n) throw ketrel_io::exception_io_data();
        const void* zero = std::memchr(texts + position, 0, n - position);
        if (!zero) throw ketrel_io::exception_io_data();
        position = static_cast<uint32_t>(static_cast<const char*>(zero) - texts) + 1;
    }
    if (position != n) throw ketrel_io::exception_io_data();
    return record;
}

// The eight texts of a record read_record checked.
void record_texts(const uint8_t* record, const char* (&out)[browse_field_count]) {
    const char* text = reinterpret_cast<const char*>(record + 8);
    for (uint32_t k = 0; k < browse_field_count; ++k) {
        out[k] = text;
        text += std::strlen(text) + 1;
    }
}

// What a level needs of each stored record, and its items made from them (while the records are there).
class record_sink {
public:
    virtual void add(const uint8_t* record) = 0;
    virtual void items(list_text_list& out) const = 0;

protected:
    ~record_sink() = default;
};

// The records of a stored tree read from memory, each to `sink` where it lies; stops at a track stored
// without one.
class tree_records final : public stored_tree_visitor {
public:
    tree_records(stored_tree_bytes& bytes, record_sink& sink) : m_bytes(bytes), m_sink(sink) {}

private:
    void enter_folder(std::string_view) override {}
    void leave_folder() override {}
    void begin_file(std::string_view, uint64_t) override {}
    bool track(uint32_t, bool has_record, byte_source&) override {
        if (!has_record) return false;
        cursor in(m_bytes.data() + m_bytes.position(), m_bytes.data() + m_bytes.size());
        m_sink.add(read_record(in));
        m_bytes.skip_exact(in.at() - (m_bytes.data() + m_bytes.position()), abort_never);
        return true;
    }
    void end_file() override {}

    stored_tree_bytes& m_bytes;
    record_sink& m_sink;
};

// A tree chunk's records to `sink`, the tree taken only in the form the program writes it: the loader would
// merge a name stored twice in one folder, and give a subsong stored twice in one file one track, which
// keeps the first record only. False when a track was stored without a record.
bool read_tree(cursor in, record_sink& sink, const abort_signal& abort) {
    stored_tree_bytes bytes(in.at(), in.left());
    tree_records records(bytes, sink);
    return read_stored_tree(bytes, records, stored_tree_form::as_written, abort);
}

// A folder's stored state: its chunks up to the end mark, the tree chunk read (once: the program writes
// one), the others stepped over.
bool read_state(cursor in, record_sink& sink, const abort_signal& abort) {
    stored_state_chunks chunks(in.at(), in.left(), stored_tree_form::as_written);
    while (chunks.next())
        if (chunks.is_tree() && !read_tree(cursor(chunks.data(), chunks.data() + chunks.size()), sink, abort))
            return false;
    return true;
}

// Every record of the watched folders' stored states to `sink`, then its items into `out`, before the file
// goes. False when the file is not there, a watched folder has no state in it, or a track no record; `stamp`
// (when given) receives the file's.
bool read_watched_records(const stored_view_place& place, record_sink& sink, list_text_list& out,
                          const abort_signal& abort, stored_file_stamp* stamp) {
    if (place.location.empty()) return false;
    file_bytes file;
    if (!file.open(place.location.c_str())) return false;
    if (stamp && !file.stamp(*stamp)) return false;
    // The states by key; a key stored twice takes its later state, as the store's reading does.
    std::unordered_map<std::string_view, cursor> states;
    library_store::record_walk walk(file.data(), file.size());
    while (walk.next())
        states.insert_or_assign(walk.key(), cursor(walk.state_data(), walk.state_data() + walk.state_size()));
    // One monitor per distinct folder of the effective list, each loading its own state.
    const std::set<std::string_view> watched(place.folders.begin(), place.folders.end());
    for (const std::string_view key : watched) {
        const auto found = states.find(key);
        if (found == states.end()) return false;
        if (!read_state(found->second, sink, abort)) return false;
    }
    sink.items(out);
    return true;
}

// A record's texts where they lie, for title formatting; read only.
class stored_record final : public browse_fields {
public:
    explicit stored_record(const uint8_t* record) {
        std::memcpy(&length, record, 4);
        record_texts(record, m_texts);
    }
    const char* get(uint32_t index) const override { return index < browse_field_count ? m_texts[index] : ""; }
    void set(uint32_t, const char*, uint32_t) override { kpl::crash(); }
    void add(uint32_t, const char*, uint32_t) override { kpl::crash(); }
    void clear() override { kpl::crash(); }
    void fill_from_info(const track_info&) override { kpl::crash(); }
    void read(byte_source&, const abort_signal&) override { kpl::crash(); }
    void copy_from(const browse_fields&) override { kpl::crash(); }

private:
    const char* m_texts[browse_field_count];
};

// Levels 0 and 1: the distinct texts of the fields the level cuts into keys.
class value_texts final : public record_sink {
public:
    explicit value_texts(std::initializer_list<browse_field_id> fields) : m_fields(fields) {}

    void add(const uint8_t* record) override {
        const char* texts[browse_field_count];
        record_texts(record, texts);
        for (browse_field_id field : m_fields)
            if (*texts[field]) m_texts.insert(std::string_view(texts[field]));
    }

    // The level's keys: every piece of every text, once each, in the view's order.
    void items(list_text_list& out) const override {
        std::unordered_set<std::wstring> once;
        std::vector<list_text> keys;
        for (const std::string_view text : m_texts)
            for (std::wstring& piece : library_value_texts(text.data()))
                if (once.insert(piece).second) keys.push_back(list_text(piece));
        sort_logical(keys);
        for (list_text& key : keys) out.append(std::move(key));
    }

private:
    std::vector<browse_field_id> m_fields;
    std::unordered_set<std::string_view> m_texts;
};

// Level 2: one record of each distinct artist, album artist, album and date (the texts an album line is
// made of). The lines are found through a number_index over the list of lines: a line costs no
// node of its own, and a library of a million tracks (over a hundred thousand lines) is looked up in one
// block of slots and one of lines.
class album_lines final : public record_sink {
public:
    album_lines() : m_index(2048) {}

    void add(const uint8_t* record) override {
        const char* texts[browse_field_count];
        record_texts(record, texts);
        const line_key key{{texts[browse_artist], texts[browse_album_artist], texts[browse_album], texts[browse_date]}};
        // A folder's tracks mostly share their album: the line of the record before is tried before the table.
        if (!m_lines.empty() && m_lines[m_previous].key == key) return;
        const auto placed = m_index.insert(hash_of(key), static_cast<uint32_t>(m_lines.size()),
                                           [&](uint32_t number) { return m_lines[number].key == key; });
        m_previous = placed.first;
        if (placed.second) m_lines.push_back(line{key, record});
    }

    // The lines formatted, then listed as the view lists an albums level with no artist chosen.
    void items(list_text_list& out) const override {
        title_script_ref script;
        if (!title_script_compiler::get().compile(script, tag_view_album_line_all) || !script)
            throw kpl::exception_bug_check_v2();
        const track_location nowhere;  // the script reads no field of the location
        kpl::utf8_string_pow2 utf8;
        std::vector<wchar_t> wide;
        std::vector<list_text> lines;
        lines.reserve(m_lines.size());
        // The lines' texts and the shown texts listed made in blocks of texts, not a heap block apiece: the
        // lines go at the end, the shown texts stay with the items.
        list_text_arena line_texts, shown_texts;
        for (const line& first : m_lines) {
            const stored_record record(first.record);
            handle_field_provider fields(record, nowhere);
            script->run(&fields, utf8, nullptr);
            const size_t needed = kpl::utf16_length_of_utf8_counted(utf8.c_str(), utf8.length());
            if (wide.size() < needed) wide.resize(needed);
            const size_t units = kpl::utf8_to_utf16_counted(wide.data(), needed, utf8.c_str(), utf8.length());
            lines.push_back(line_texts.make(wide.data(), units));
        }
        sort_logical(lines);
        // Equal lines are next to each other now: each is listed once, and the shown text of each distinct
        // line is found in the same walk. The lines' texts were made in the file's order and are read here in
        // sorted order, a cache miss apiece in a large library: each is fetched a few lines ahead, so that
        // the misses overlap.
        struct shown_text {
            const wchar_t* text;
            size_t length;
            uint32_t hash;
            uint32_t line;
        };
        std::vector<shown_text> shown;
        shown.reserve(lines.size());
        constexpr size_t ahead = 16;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i + ahead < lines.size()) {
                lines[i + ahead].prefetch_for_copy();
                __builtin_prefetch(lines[i + ahead].text() + 32);
            }
            if (!shown.empty() && lines[i] == lines[shown.back().line]) continue;
            const wchar_t* tab = std::wcschr(lines[i].text(), L'\t');
            const wchar_t* text = tab ? tab + 1 : lines[i].text();
            const size_t length = lines[i].length() - static_cast<size_t>(text - lines[i].text());
            shown.push_back(shown_text{text, length, list_text_hash_of(text, length), static_cast<uint32_t>(i)});
        }
        if (shown.size() > 1) out.append(list_text(tag_view_songs_from_all));
        // Each shown text once, at its first line: the lines listed are kept in a flat index by their shown
        // text's hash (a node and a copy of the text apiece before).
        number_index listed(shown.size());  // places in `shown`
        for (size_t i = 0; i < shown.size(); ++i) {
            const shown_text& s = shown[i];
            const auto same = [&](uint32_t place) {
                const shown_text& other = shown[place];
                return other.length == s.length && std::wmemcmp(other.text, s.text, s.length) == 0;
            };
            if (!listed.insert(s.hash, static_cast<uint32_t>(i), same).second) continue;
            out.append(shown_texts.make(s.text, s.length));
        }
    }

private:
    struct line_key {
        std::string_view texts[4];
        bool operator==(const line_key& other) const {
            for (int i = 0; i < 4; ++i)
                if (texts[i] != other.texts[i]) return false;
            return true;
        }
    };
    static uint32_t hash_of(const line_key& key) {
        uint32_t h = 2166136261u;
        for (const std::string_view text : key.texts) {
            for (const char c : text) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
            h = (h ^ 0xFFu) * 16777619u;
        }
        return h;
    }
    struct line {
        line_key key;
        const uint8_t* record;  // the line's first record
    };

    std::vector<line> m_lines;  // in the file's order
    number_index m_index;       // line numbers (places in m_lines) by hash_of their key
    uint32_t m_previous = 0;    // the line of the record before
};

}  // namespace

stored_view_place stored_view_place_now() { return stored_view_place{library_store::location(), library_manager::effective_list()}; }

bool stored_view_items(int level, list_text_list& out) {
    out.clear();
    try {
        return stored_view_items(level, stored_view_place_now(), out);
    } catch (...) {
        return false;
    }
}

bool stored_file_stamp_of(const std::string& location, stored_file_stamp& out) {
    kpl::array<wchar_t> wide;
    local_path::to_long_path_wide(location.c_str(), wide);
    HANDLE file = CreateFileW(wide.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = file_bytes::stamp_of(file, out);
    CloseHandle(file);
    return known;
}

bool stored_view_items(int level, const stored_view_place& place, list_text_list& out, const abort_signal& abort,
                       stored_file_stamp* read_stamp) {
    out.clear();
    try {
        list_text_list items;
        if (level == 0) {
            value_texts genres{browse_genre};
            if (!read_watched_records(place, genres, items, abort, read_stamp)) return false;
        } else if (level == 1) {
            value_texts artists{browse_artist, browse_album_artist};
            if (!read_watched_records(place, artists, items, abort, read_stamp)) return false;
        } else if (level == 2) {
            album_lines lines;
            if (!read_watched_records(place, lines, items, abort, read_stamp)) return false;
        } else {
            return false;
        }
        out.swap(items);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}
