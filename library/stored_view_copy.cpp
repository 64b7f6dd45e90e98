// The first view's items kept beside database.dat.
//
// Layout (integers little-endian):
//     16 bytes  {8D2C4B19-3E7A-4F05-B6D1-92A4E0C75F38} in its memory form
//     u32       level
//     7 x u32   the stamp of the database.dat the items were read from (stored_file_stamp)
//     u32       watched folder count, then each: u32 byte length, UTF-8 bytes
//     u32       the copy's whole length in bytes
//     u32       item count
//     u32       how many items the first screen's part holds (the first of them), u32 that part's byte length
//     items     each: u32 length in UTF-16 code units, the units; the first screen's part first
// The stated whole length lets the first screen's part be read alone, the file's size checked against it: a
// copy cut short or lengthened anywhere is refused by both readings.
#include "library/stored_view_copy.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/fs/file_writer.h"
#include "foundation/fs/local_path.h"
#include "foundation/fs/memory_sink.h"
#include "foundation/fs/stream_forms.h"
#include "foundation/kpl/guid.h"

namespace {

// A copy of the earlier layout (one list of items, no stated length) has another identifier and is not taken.
constexpr kpl::guid copy_guid = {0x8D2C4B19, 0x3E7A, 0x4F05, {0xB6, 0xD1, 0x92, 0xA4, 0xE0, 0xC7, 0x5F, 0x38}};
// A copy larger than this is not read: the albums of a few million tracks stay well below it.
constexpr uint64_t largest_copy = 256u << 20;

// The file's first `want` bytes (all of it when shorter) in memory and its size; false when it is missing,
// too large or unreadable.
bool read_start(const std::string& location, uint64_t want, std::vector<uint8_t>& out, uint64_t& file_size) {
    kpl::array<wchar_t> wide;
    local_path::to_long_path_wide(location.c_str(), wide);
    HANDLE file = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool read = false;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 && static_cast<uint64_t>(size.QuadPart) <= largest_copy) {
        file_size = static_cast<uint64_t>(size.QuadPart);
        out.resize(static_cast<size_t>(want < file_size ? want : file_size));
        read = true;
        for (size_t done = 0; read && done < out.size();) {
            DWORD got = 0;
            const DWORD want_now = static_cast<DWORD>(out.size() - done < (1u << 20) ? out.size() - done : (1u << 20));
            read = ReadFile(file, out.data() + done, want_now, &got, nullptr) && got == want_now;
            done += got;
        }
    }
    CloseHandle(file);
    return read;
}

// Reads through the copy's bytes, every length checked against what is left.
class reader {
public:
    explicit reader(const std::vector<uint8_t>& bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}
    reader() : m_at(nullptr), m_end(nullptr) {}

    bool take(void* out, size_t n) {
        if (n > static_cast<size_t>(m_end - m_at)) return false;
        std::memcpy(out, m_at, n);
        m_at += n;
        return true;
    }
    bool u32(uint32_t& out) {
        uint8_t b[4];
        if (!take(b, 4)) return false;
        out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
              static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    const uint8_t* span(size_t n) {
        if (n > static_cast<size_t>(m_end - m_at)) return nullptr;
        const uint8_t* at = m_at;
        m_at += n;
        return at;
    }
    bool at_end() const { return m_at == m_end; }
    // A reader of the next `n` bytes alone (these skipped here); false when fewer are left.
    bool part(size_t n, reader& out) {
        const uint8_t* at = span(n);
        if (!at) return false;
        out.m_at = at;
        out.m_end = at + n;
        return true;
    }
    size_t offset_in(const std::vector<uint8_t>& bytes) const { return static_cast<size_t>(m_at - bytes.data()); }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

class bytes_writer final : public file_writer {
public:
    explicit bytes_writer(const memory_sink& bytes) : m_bytes(bytes) {}
    void write(file_stream& file, const abort_signal& abort) override { file.write(m_bytes.data(), m_bytes.size(), abort); }

private:
    const memory_sink& m_bytes;
};

// What the copy says of itself before its items.
struct copy_header {
    uint32_t length = 0;       // the whole copy's, in bytes
    uint32_t count = 0;        // items
    uint32_t first_count = 0;  // items in the first screen's part
    uint32_t first_bytes = 0;  // that part's bytes
};

// The header, taken only when it was written for `level` over `place` from the database.dat stamped `now`.
bool parse_header(reader& in, const stored_view_place& place, int level, const stored_file_stamp& now,
                  copy_header& out) {
    kpl::guid guid;
    uint32_t stored_level = 0, count = 0;
    if (!in.take(&guid, sizeof guid) || !(guid == copy_guid)) return false;
    if (!in.u32(stored_level) || stored_level != static_cast<uint32_t>(level)) return false;
    stored_file_stamp stamp;
    for (uint32_t& part : stamp.parts)
        if (!in.u32(part)) return false;
    if (!(stamp == now)) return false;
    if (!in.u32(count) || count != place.folders.size()) return false;
    for (const std::string& folder : place.folders) {
        uint32_t length = 0;
        if (!in.u32(length) || length != folder.size()) return false;
        const uint8_t* text = in.span(length);
        if (!text || std::memcmp(text, folder.data(), length) != 0) return false;
    }
    return in.u32(out.length) && in.u32(out.count) && in.u32(out.first_count) && in.u32(out.first_bytes) &&
           out.first_count <= out.count;
}

// `count` items appended to `out`; false when the bytes hold fewer.
bool parse_items(reader& in, uint32_t count, list_text_list& out) {
    std::vector<wchar_t> units;
    // The items stay together: their texts are made in blocks of texts rather than a heap block apiece.
    list_text_arena texts;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!in.u32(length)) return false;
        const uint8_t* text = in.span(static_cast<size_t>(length) * 2);
        if (!text) return false;
        units.resize(length + 1);
        for (uint32_t u = 0; u < length; ++u) units[u] = static_cast<wchar_t>(text[2 * u] | text[2 * u + 1] << 8);
        out.append(texts.make(units.data(), length));
    }
    return true;
}

// The first screen's items from `in` (just after the header): exactly its stated count in its stated bytes.
bool parse_first(reader& in, const copy_header& header, list_text_list& out) {
    reader first;
    return in.part(header.first_bytes, first) && parse_items(first, header.first_count, out) && first.at_end();
}

bool parse(const std::vector<uint8_t>& bytes, const stored_view_place& place, int level,
           const stored_file_stamp& now, list_text_list& out) {
    reader in(bytes);
    copy_header header;
    if (!parse_header(in, place, level, now, header) || header.length != bytes.size()) return false;
    list_text_list items;
    if (!parse_first(in, header, items) || !parse_items(in, header.count - header.first_count, items) || !in.at_end())
        return false;
    out.swap(items);
    return true;
}

// The start of the copy kept for `place` and the stamp of its database.dat as it is now.
struct copy_start {
    std::string location;
    stored_file_stamp now;
    std::vector<uint8_t> bytes;  // the first `want` bytes, or all
    uint64_t size = 0;           // the file's

    bool read(const stored_view_place& place, uint64_t want) {
        location = stored_view_copy::location_of(place);
        return !location.empty() && stored_file_stamp_of(place.location, now) && read_start(location, want, bytes, size);
    }
};

// What the first read of a copy takes: its header and the first screen's items, unless these are long.
constexpr uint64_t first_read = 64u << 10;

}  // namespace

namespace stored_view_copy {

std::string location_of(const stored_view_place& place) {
    const std::string& database = place.location;
    const size_t slash = database.rfind('\\');
    if (slash == std::string::npos) return std::string();
    return database.substr(0, slash + 1) + "first view.dat";
}

bool read(const stored_view_place& place, int level, list_text_list& out) {
    out.clear();
    try {
        copy_start start;
        return start.read(place, largest_copy) && parse(start.bytes, place, level, start.now, out);
    } catch (...) {
        out.clear();
        return false;
    }
}

bool read_first(const stored_view_place& place, int level, list_text_list& out, bool& whole) {
    out.clear();
    whole = false;
    try {
        copy_start start;
        if (!start.read(place, first_read)) return false;
        const std::string& location = start.location;
        const stored_file_stamp& now = start.now;
        std::vector<uint8_t>& bytes = start.bytes;
        uint64_t& size = start.size;
        // The header and the first screen's part, read again at their whole length where the first read
        // ended before them (a long list of folders, long names).
        for (int round = 0; round < 2; ++round) {
            reader in(bytes);
            copy_header header;
            if (!parse_header(in, place, level, now, header)) {
                if (round > 0 || bytes.size() == size || !read_start(location, size, bytes, size)) return false;
                continue;
            }
            if (header.length != size) return false;
            const uint64_t needed = in.offset_in(bytes) + static_cast<uint64_t>(header.first_bytes);
            if (needed > bytes.size()) {
                if (round > 0 || needed > size || !read_start(location, needed, bytes, size)) return false;
                continue;
            }
            list_text_list items;
            if (!parse_first(in, header, items)) return false;
            out.swap(items);
            whole = header.first_count == header.count;
            return true;
        }
        return false;
    } catch (...) {
        out.clear();
        return false;
    }
}

bool write(const stored_view_place& place, int level, const stored_file_stamp& stamp, const list_text_list& items,
           uint32_t first_count) {
    try {
        const std::string location = location_of(place);
        if (location.empty()) return false;
        memory_sink bytes;
        {
            stream_writer out(bytes, abort_never);
            out.write_guid(copy_guid);
            out.write_uint32(static_cast<uint32_t>(level));
            for (const uint32_t part : stamp.parts) out.write_uint32(part);
            out.write_uint32(static_cast<uint32_t>(place.folders.size()));
            for (const std::string& folder : place.folders) {
                out.write_uint32(static_cast<uint32_t>(folder.size()));
                out.write(folder.data(), folder.size());
            }
            if (first_count > items.count()) first_count = items.count();
            uint64_t first_bytes = 0, item_bytes = 0;
            uint32_t counted = 0;
            for (const list_text& item : items) {
                item_bytes += 4 + 2 * static_cast<uint64_t>(item.length());
                if (++counted == first_count) first_bytes = item_bytes;
            }
            const uint64_t length = bytes.size() + 16 + item_bytes;
            if (length > largest_copy) return false;
            out.write_uint32(static_cast<uint32_t>(length));
            out.write_uint32(items.count());
            out.write_uint32(first_count);
            out.write_uint32(static_cast<uint32_t>(first_bytes));
            std::vector<uint8_t> units;
            for (const list_text& item : items) {
                units.resize(item.length() * 2);
                for (size_t u = 0; u < item.length(); ++u) {
                    units[2 * u] = static_cast<uint8_t>(item.text()[u]);
                    units[2 * u + 1] = static_cast<uint8_t>(static_cast<uint16_t>(item.text()[u]) >> 8);
                }
                out.write_uint32(static_cast<uint32_t>(item.length()));
                if (!units.empty()) out.write(units.data(), units.size());
            }
        }
        bytes_writer writer(bytes);
        file_writer::write_replacing(writer, location.c_str(), abort_never);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace stored_view_copy
