#pragma once
// track_location: where a track lives: a path (UTF-8 location text such as "file://C:\Music\a.flac") and a
// subsong number (0 for a file that is a single track; cue tracks and chained streams count from 1).
//
//     track_location where("file://C:\\Music\\live.flac", 3);
//     where.get_path();      // "file://C:\Music\live.flac"
//     where.get_subsong();   // 3
//     kpl::utf8_string_pow2 text;
//     format_location_text(where, text);   // "\"C:\Music\live.flac\" / index: 3"

#include <cstdint>

#include "foundation/kpl/string.h"

class track_handle;

class track_location {
public:
    track_location() = default;
    explicit track_location(const char* path, uint32_t subsong = 0) : m_subsong(subsong) { m_path = copy_of(path); }
    // A copy always owns its path, whoever held the original's.
    track_location(const track_location& other) : m_path(copy_of(other.m_path)), m_subsong(other.m_subsong) {}
    track_location(track_location&& other) noexcept
        : m_path(other.m_path), m_subsong(other.m_subsong), m_placed(other.m_placed) {
        other.m_path = nullptr;
        other.m_placed = false;
    }
    track_location& operator=(const track_location& other) {
        if (this != &other) {
            char* path = copy_of(other.m_path);
            drop();
            m_path = path;
            m_subsong = other.m_subsong;
        }
        return *this;
    }
    track_location& operator=(track_location&& other) noexcept {
        if (this != &other) {
            drop();
            m_path = other.m_path;
            m_placed = other.m_placed;
            m_subsong = other.m_subsong;
            other.m_path = nullptr;
            other.m_placed = false;
        }
        return *this;
    }
    ~track_location() { drop(); }

    // The path; "" when empty.
    const char* get_path() const { return m_path ? m_path : ""; }
    void set_path(const char* path) {
        char* copy = copy_of(path);
        drop();
        m_path = copy;
    }
    uint32_t get_subsong() const { return m_subsong; }
    void set_subsong(uint32_t subsong) { m_subsong = subsong; }

private:
    friend class track_handle;
    struct placed_path {};
    // A location whose path text lies in memory its owner keeps for as long as the location lives (a track
    // handle keeps it in the handle's own block): it is neither copied nor freed here.
    track_location(placed_path, const char* path, uint32_t subsong)
        : m_path(*path ? const_cast<char*>(path) : nullptr), m_subsong(subsong), m_placed(m_path != nullptr) {}

    // A heap copy of the text, null for an empty one.
    static char* copy_of(const char* text);
    void drop() noexcept;

    char* m_path = nullptr;  // null: ""
    uint32_t m_subsong = 0;
    bool m_placed = false;  // m_path is not this location's to free
};

// The display form of a location: a double quote, the path as the file system owning it presents it (the
// path unchanged when no file system claims it), a double quote; then " / index: " and the subsong in
// decimal when it is not 0. `out` is replaced.
void format_location_text(const track_location& location, kpl::utf8_string& out);
