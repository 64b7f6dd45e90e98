// The first view's items kept beside database.dat.
//
// Layout (integers little-endian):
//     16 bytes  {4E1B7F2A-6C35-4D0E-9A82-3F5C71D0B6E4} in its memory form
//     u32       level
//     7 x u32   the stamp of the database.dat the items were read from (stored_file_stamp)
//     u32       watched folder count, then each: u32 byte length, UTF-8 bytes
//     u32       item count, then each: u32 length in UTF-16 code units, the units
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

constexpr kpl::guid copy_guid = {0x4E1B7F2A, 0x6C35, 0x4D0E, {0x9A, 0x82, 0x3F, 0x5C, 0x71, 0xD0, 0xB6, 0xE4}};
// A copy larger than this is not read: the albums of a few million tracks stay well below it.
constexpr uint64_t largest_copy = 256u << 20;

// The whole file in memory; false when it is missing, too large or unreadable.
bool read_whole(const std::string& location, std::vector<uint8_t>& out) {
    kpl::array<wchar_t> wide;
    local_path::to_long_path_wide(location.c_str(), wide);
    HANDLE file = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool read = false;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 && static_cast<uint64_t>(size.QuadPart) <= largest_copy) {
        out.resize(static_cast<size_t>(size.QuadPart));
        read = true;
        for (size_t done = 0; read && done < out.size();) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(out.size() - done < (1u << 20) ? out.size() - done : (1u << 20));
            read = ReadFile(file, out.data() + done, want, &got, nullptr) && got == want;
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

bool parse(const std::vector<uint8_t>& bytes, const stored_view_place& place, int level,
           const stored_file_stamp& now, list_text_list& out) {
    reader in(bytes);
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
    if (!in.u32(count)) return false;
    std::vector<wchar_t> units;
    list_text_list items;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!in.u32(length)) return false;
        const uint8_t* text = in.span(static_cast<size_t>(length) * 2);
        if (!text) return false;
        units.resize(length + 1);
        for (uint32_t u = 0; u < length; ++u) units[u] = static_cast<wchar_t>(text[2 * u] | text[2 * u + 1] << 8);
        items.append(list_text(units.data(), length));
    }
    if (!in.at_end()) return false;
    out.swap(items);
    return true;
}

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
        const std::string location = location_of(place);
        stored_file_stamp now;
        std::vector<uint8_t> bytes;
        if (location.empty() || !stored_file_stamp_of(place.location, now) || !read_whole(location, bytes))
            return false;
        return parse(bytes, place, level, now, out);
    } catch (...) {
        out.clear();
        return false;
    }
}

bool write(const stored_view_place& place, int level, const stored_file_stamp& stamp, const list_text_list& items) {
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
            out.write_uint32(items.count());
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
