/*
 * Turns a list of field records into one flat byte block and back, and carries such blocks through
 * the Windows clipboard. Copying serializes the records and hands the bytes over as a global
 * memory block; pasting locks the clipboard's block, reads it with a bounds-checked cursor and
 * fills the caller's list only after the last record has been read. Plain Unicode text uses the
 * same locking but a simpler scan. Nothing here opens, empties or closes the clipboard, so the
 * caller must hold it open around each copy and paste.
 */
#include "properties/field_clipboard.h"

#include <cstring>
#include <new>

#include "foundation/kpl/win32_errors.h"
#include "foundation/win32/win_string.h"

// Zero means "not registered yet" as well as failure, so a failed registration is tried again on
// the next call.
UINT properties_clipboard_format() {
    static UINT format = 0;
    if (!format) {
        format = RegisterClipboardFormatW(L"{9E67E09D-115C-43d1-8359-6A4B0C1DAFE4}");
        if (!format) exception_win32::throw_last_error();
    }
    return format;
}

namespace {

// Lowest byte first whatever the machine's own order: 0x0102 is written as 02 01 00 00.
void put_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, const std::string& text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

class block_reader {
public:
    block_reader(const void* data, size_t size) : m_data(static_cast<const unsigned char*>(data)), m_left(size) {}
    bool u32(uint32_t& out) {
        if (m_left < 4) return false;
        // The top byte is widened before its shift because a value of 0x80 or more moved up by 24
        // would not fit a signed int.
        out = m_data[0] | (m_data[1] << 8) | (m_data[2] << 16) | (static_cast<uint32_t>(m_data[3]) << 24);
        m_data += 4;
        m_left -= 4;
        return true;
    }
    bool text(std::string& out) {
        uint32_t length;
        // The four length bytes are already consumed here, so the length is compared with what
        // follows them: length 5 with 3 bytes left is refused.
        if (!u32(length) || length > m_left) return false;
        out.assign(reinterpret_cast<const char*>(m_data), length);
        m_data += length;
        m_left -= length;
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_left;
};

}  // namespace

std::string properties_serialize_fields(const properties_field_list& records) {
    std::string out;
    put_u32(out, static_cast<uint32_t>(records.size()));
    for (const properties_field_model& record : records) {
        put_u32(out, record.track_count());
        put_text(out, record.name());
        for (uint32_t t = 0; t < record.track_count(); ++t) {
            const properties_value_list* values = record.find_values(t);
            // A track without a value list is written as 0, just like an empty list; the parser
            // sets nothing for either.
            put_u32(out, values ? static_cast<uint32_t>(values->size()) : 0);
            if (values)
                for (const std::string& value : *values) put_text(out, value);
        }
    }
    return out;
}

bool properties_parse_fields(const void* data, size_t size, properties_field_list& out) {
    out.clear();
    try {
        block_reader reader(data, size);
        uint32_t count;
        if (!reader.u32(count)) return false;
        // Records gather in a local list, so every early return leaves the caller's list empty
        // instead of half filled.
        properties_field_list records;
        // Every count only bounds a loop; what is kept grows with the bytes actually read.
        for (uint32_t r = 0; r < count; ++r) {
            uint32_t tracks;
            std::string name;
            if (!reader.u32(tracks) || !reader.text(name)) return false;
            properties_field_model record(name.c_str(), tracks);
            for (uint32_t t = 0; t < tracks; ++t) {
                uint32_t values;
                if (!reader.u32(values)) return false;
                properties_value_list list;
                for (uint32_t v = 0; v < values; ++v) {
                    std::string value;
                    if (!reader.text(value)) return false;
                    list.push_back(std::move(value));
                }
                if (!list.empty()) record.set_values(t, list);
            }
            records.push_back(std::move(record));
        }
        out.swap(records);
        return true;
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

void clipboard_put_data(UINT format, const void* bytes, size_t size) {
    // At least one byte is requested, since a movable block of size 0 comes back discarded and
    // could not be locked.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size ? size : 1);
    if (!block) throw std::bad_alloc();
    void* target = GlobalLock(block);
    if (!target) {
        GlobalFree(block);
        throw std::bad_alloc();
    }
    if (size) std::memcpy(target, bytes, size);
    GlobalUnlock(block);
    // On success the system owns the block and it must not be freed here. On failure the error is
    // saved first, because GlobalFree may overwrite it.
    if (!SetClipboardData(format, block)) {
        const DWORD error = GetLastError();
        GlobalFree(block);
        throw exception_win32(error);
    }
}

namespace {

// A clipboard block locked for reading, unlocked again on every way out.
class locked_block {
public:
    explicit locked_block(HANDLE block) : m_block(block), m_data(block ? GlobalLock(block) : nullptr) {}
    ~locked_block() {
        if (m_data) GlobalUnlock(m_block);
    }
    locked_block(const locked_block&) = delete;
    locked_block& operator=(const locked_block&) = delete;
    const void* data() const { return m_data; }
    // GlobalSize may exceed the size once requested, so readers must accept spare bytes at the
    // end; the parser stops after its last record and ignores them.
    size_t size() const { return m_data ? GlobalSize(m_block) : 0; }

private:
    HANDLE m_block;
    void* m_data;
};

}  // namespace

std::string properties_block_text(const void* data, size_t size) {
    const wchar_t* units = static_cast<const wchar_t*>(data);
    // An odd last byte is dropped: 7 bytes give 3 units.
    const size_t count = size / sizeof(wchar_t);
    size_t length = 0;
    while (length < count && units[length] != 0) ++length;
    if (length == 0) return std::string();
    return utf16_to_utf8_string(units, length).c_str();
}

bool properties_paste_text_data(std::string& out) {
    out.clear();
    const locked_block block(GetClipboardData(CF_UNICODETEXT));
    if (!block.data()) return false;
    out = properties_block_text(block.data(), block.size());
    return true;
}

void properties_copy_fields(const properties_field_list& records) {
    const std::string block = properties_serialize_fields(records);
    clipboard_put_data(properties_clipboard_format(), block.data(), block.size());
}

bool properties_paste_fields(properties_field_list& out) {
    out.clear();
    try {
        // Inside the try because registering the format can throw; the caller then simply sees
        // false.
        const locked_block block(GetClipboardData(properties_clipboard_format()));
        if (!block.data()) return false;
        return properties_parse_fields(block.data(), block.size(), out);
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

bool properties_fields_available() {
    try {
        return IsClipboardFormatAvailable(properties_clipboard_format()) != 0;
    } catch (const std::exception&) {
        return false;
    }
}
