// The directory monitor's change records: the records of a completed change request applied to the
// snapshot, a rename's two names paired across buffers, and the attributes of a path read from the disk.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/fs/local_path.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/win32/win_string.h"
#include "library/directory_monitor_parts.h"

using namespace directory_monitor_parts;

namespace {

// GetFileAttributesW answering "sharing violation" is tried this often, 10 ms apart, before the stored
// attributes are used instead (some system files answer it for as long as they exist).
constexpr uint32_t attribute_tries = 100;

}  // namespace

namespace directory_monitor_parts {

void monitor::apply_records(DWORD bytes) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m_buffer.get());
    DWORD offset = 0;
    kpl::array<wchar_t> wide;
    for (;;) {
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) > bytes) break;
        const FILE_NOTIFY_INFORMATION* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        const DWORD name_bytes = record->FileNameLength;
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) + name_bytes > bytes) break;
        const uint32_t units = name_bytes / sizeof(WCHAR);
        wide.resize_exact(units + 1);
        std::memcpy(wide.data(), record->FileName, units * sizeof(WCHAR));
        wide[units] = 0;
        const kpl::utf8_string_pow2 name = utf16_to_utf8_string(wide.data());
        in_batch(false, [&](snapshot_batch& batch) { apply_record(batch, record->Action, name.c_str()); });
        if (!record->NextEntryOffset) break;
        offset += record->NextEntryOffset;
    }
}

// One change record. A rename comes as two records, the old name and then the new one, which may arrive
// in two notification buffers: the old name is kept until its new name comes.
void monitor::apply_record(snapshot_batch& batch, DWORD action, const char* name) {
    uint32_t attributes = 0;
    if (action != FILE_ACTION_RENAMED_NEW_NAME) settle_old_name(batch);
    switch (action) {
        case FILE_ACTION_ADDED:
            if (read_attributes(name, attributes)) m_snapshot.add_path(batch, name, attributes);
            break;
        case FILE_ACTION_REMOVED:
            m_pending.remove(name);
            m_snapshot.remove_path(batch, name);
            break;
        case FILE_ACTION_MODIFIED:
            if (read_attributes(name, attributes)) m_snapshot.modify_path(batch, name, attributes);
            break;
        case FILE_ACTION_RENAMED_OLD_NAME:
            m_old_name = name;
            m_have_old_name = true;
            break;
        case FILE_ACTION_RENAMED_NEW_NAME: {
            // A rename stays within its folder: an old name from another folder lost its own new name.
            if (m_have_old_name && !same_folder(m_old_name, name)) settle_old_name(batch);
            if (!m_have_old_name) {
                // The old name was never seen (it came before watching began, or was lost with an
                // overflowed buffer): the new name is simply a path that appeared.
                if (read_attributes(name, attributes)) m_snapshot.add_path(batch, name, attributes);
                break;
            }
            const std::string old_name = std::move(m_old_name);
            forget_old_name();
            m_pending.remove(old_name);
            if (read_attributes(name, attributes))
                m_snapshot.rename_path(batch, old_name.c_str(), name, attributes);
            else
                m_snapshot.remove_path(batch, old_name.c_str());  // renamed again or deleted meanwhile
            break;
        }
        default:
            break;
    }
}

bool monitor::same_folder(const std::string& a, const char* b) {
    const size_t cut = a.rfind('\\');
    const char* b_cut = std::strrchr(b, '\\');
    const size_t b_length = b_cut ? static_cast<size_t>(b_cut - b) : std::string::npos;
    if (cut == std::string::npos || b_length == std::string::npos) return cut == b_length;
    return cut == b_length && a.compare(0, cut, b, b_length) == 0;
}

void monitor::forget_old_name() {
    m_old_name.clear();
    m_have_old_name = false;
}

// An old name whose new name never came: the path is gone unless the disk still shows it.
void monitor::settle_old_name(snapshot_batch& batch) {
    if (!m_have_old_name) return;
    const std::string old_name = std::move(m_old_name);
    forget_old_name();
    uint32_t attributes = 0;
    if (disk_attributes(old_name.c_str(), attributes)) return;
    m_pending.remove(old_name);
    m_snapshot.remove_path(batch, old_name.c_str());
}

// The attributes of a path relative to the root: from the disk, or those the snapshot holds when the
// disk cannot tell; false when neither knows the path.
bool monitor::read_attributes(const char* relative, uint32_t& out) {
    return disk_attributes(relative, out) || m_snapshot.stored_attributes(relative, out);
}

// The attributes of a path relative to the root as the disk gives them; false when it cannot.
bool monitor::disk_attributes(const char* relative, uint32_t& out) {
    try {
        kpl::utf8_string_pow2 location(m_root.c_str());
        if (location.length() == 0 || location.c_str()[location.length() - 1] != '\\') location.append_char('\\');
        location << relative;
        kpl::utf8_string_pow2 path;
        local_path::to_long_path(location.c_str(), path);
        const auto wide = win_string_param(path.c_str());
        for (uint32_t tries = 1;; ++tries) {
            uint32_t error = 0;
            const uint32_t attributes = m_environment.file_attributes(wide.get(), error);
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                out = attributes;
                return true;
            }
            if (error != ERROR_SHARING_VIOLATION || tries >= attribute_tries) throw_win32_io_error(error);
            m_abort.sleep(0.01);
        }
    } catch (const ketrel_io::exception_aborted&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace directory_monitor_parts
