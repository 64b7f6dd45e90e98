/*
 * Makes and frees the heap copy behind a location's path and builds its quoted display text.
 */
#include "metadata/track_location.h"

#include <cstdlib>
#include <cstring>

#include "foundation/fs/file_system.h"
#include "foundation/kpl/array.h"

char* track_location::copy_of(const char* text) {
    if (!text || !*text) return nullptr;
    const size_t length = std::strlen(text);
    // The allocator takes a 32-bit size, so length + 1 has to fit: the longest text accepted is
    // UINT32_MAX - 1 bytes.
    if (length >= UINT32_MAX) kpl::throw_bad_alloc();
    char* copy = static_cast<char*>(kpl::realloc_or_throw(static_cast<uint32_t>(length + 1), nullptr));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void track_location::drop() noexcept {
    // A placed path belongs to its owner's block. Both members are cleared afterwards, so a second
    // call frees nothing.
    if (!m_placed) std::free(m_path);
    m_path = nullptr;
    m_placed = false;
}

void format_location_text(const track_location& location, kpl::utf8_string& out) {
    kpl::utf8_string_pow2 display;
    file_system_display_path(location.get_path(), display);
    out.assign("\"");
    out.append_string(display);
    out.append("\"");
    if (location.get_subsong() != 0) {
        out.append(" / index: ");
        out.append_uint(location.get_subsong());
    }
}
