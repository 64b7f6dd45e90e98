#pragma once
// What the tag view's source files share (library_view_model.h is defined over library_view_*.cpp): a few text
// helpers and the stored items a model shows before the library's first load. Only those files include this.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/utf8.h"
#include "library/library_node.h"
#include "library/library_view_model.h"
#include "library/logical_sort.h"
#include "library/number_index.h"

// The room a level's build works in beside what it makes: the keys and their sort, and the albums level's
// lines and places per track. The model keeps it from one build to the next (handed to a build, taken back with
// it): at a million tracks these run to tens of megabytes, and fresh memory costs the system a fault for every
// page written, each build anew (more than the walk over the tracks at that size, where a hundred thousand
// tracks' room comes from the heap's own free blocks). Emptied, not freed, after each build: it holds no text
// or track between builds.
struct library_view_model::build_memory {
    // An album line (a distinct combination of the texts its line is formatted from) while the level is built.
    struct album_line {
        text_tracks* tracks;
        uint32_t count;                     // of tracks on the line
        uint32_t fields_at, fields_length;  // its four texts in `line_fields`
    };
    std::vector<const list_text*> keys;
    logical_sort_memory sort;
    std::vector<uint32_t> line_of;  // per track, its line's number
    // The genres' and artists' walk: each track's number (marked) and then its entries' numbers; the
    // tracks per entry.
    std::vector<uint32_t> entries_of, counts;
    std::vector<album_line> lines;  // in the order they were made
    std::vector<char> line_fields;  // every line's four texts, one line after another
    number_index line_index;        // line numbers by their four texts' hash
    // The lines' whole texts by the chosen artists (or all) and by the others, each line's shown text's
    // entry number beside it; the shown texts' keys by entry number, and which are listed already.
    std::vector<list_text> wholes[2];
    std::vector<uint32_t> shown[2];
    std::vector<const list_text*> shown_keys;
    std::vector<uint8_t> listed;
    std::vector<uint32_t> order;
    // The songs level's placement of its texts in its map.
    text_track_map::placement_room placing;

    // Every list emptied, its room kept.
    void empty();
};

// A level's build (library_view_levels.cpp): the choices and scripts it reads and the level's tracks, copied in
// by the model; run makes the level's map and items, which the model takes over.
struct library_view_model::level_build {
    int level = 0;
    key_list choices[4];
    title_script_ref song_one_album, song_title, track_sort, album_other, album_chosen, album_all;
    track_list tracks;
    // Where the level draws on the whole library: the library's snapshot (in order already for a build on
    // the window thread), read by run rather than copied into `tracks` on the window thread. Its tracks are
    // walked as bare pointers, no count touched per track: the snapshot holds every one of them alive while
    // run reads it (the library keeps in it what it lets go of meanwhile), and the level's map holds a
    // counted reference of each track it shows, so that run lets the snapshot go when done, and a track the
    // library removes stays alive as long as the level shows it.
    std::shared_ptr<const library_track_snapshot> snapshot;

    level_map map;
    // The songs level's map the view showed before this build (a rebuild on the window thread): each text
    // made again is taken from it rather than made anew, and its track with it when that is the text's one
    // track and the same, so that the old level's texts are neither freed nor made again, nor the tracks'
    // counts touched twice; what is left of it goes with the build.
    level_map reuse;
    // The level's items, made by run; for a rebuild on the window thread (in_place) the items the view shows,
    // which run makes the level's over their own nodes where it can, and then tells in items_changed whether
    // they differ from what they were (a level rebuilt after a change mostly shows what it showed).
    list_text_list items;
    bool in_place = false;
    bool items_changed = true;
    const title_script* current_sort = nullptr;
    // The model's, when it had one to hand over; else made by run.
    std::unique_ptr<build_memory> memory;

    // False when `stop` (when given) was set before the build was done: what it made is then incomplete.
    bool run(const volatile LONG* stop);
};

// The values of fields as the view lists them (the genres and artists levels, library_value_texts): each
// field's text cut at "; ", empty pieces left out, in UTF-16 one after another in buffers kept from one field
// to the next. A value that comes twice is kept twice (a level lists a track once per key).
//
//     values.clear();
//     values.add_field("Rock; ; Pop");     // "Rock", "Pop"
//     values.add_field("Jazz");            // "Rock", "Pop", "Jazz"
class field_values {
public:
    void clear() {
        m_units.clear();
        m_ends.clear();
    }
    void add_field(const char* utf8) {
        for (const char* at = utf8;;) {
            const char* cut = std::strstr(at, "; ");
            const size_t bytes = cut ? static_cast<size_t>(cut - at) : std::strlen(at);
            if (bytes) {
                const size_t start = m_units.size();
                const size_t needed = kpl::utf16_length_of_utf8_counted(at, bytes);
                m_units.resize(start + needed);
                m_units.resize(start + kpl::utf8_to_utf16_counted(m_units.data() + start, needed, at, bytes));
                m_ends.push_back(m_units.size());
            }
            if (!cut) return;
            at = cut + 2;
        }
    }
    size_t count() const { return m_ends.size(); }
    const wchar_t* text(size_t i) const { return m_units.data() + start(i); }
    size_t length(size_t i) const { return m_ends[i] - start(i); }

private:
    size_t start(size_t i) const { return i ? m_ends[i - 1] : 0; }

    std::vector<wchar_t> m_units;
    std::vector<size_t> m_ends;  // where each value's units end
};

namespace library_view_parts {

inline std::wstring wide(const std::string& text) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, text.c_str());
    return w.c_str();
}

// Whether `a` (once each) is the chosen set, and not empty.
inline bool same_set(std::vector<std::wstring> a, const key_list& chosen) {
    std::vector<std::wstring> b;
    for (const list_text& t : chosen) b.push_back(t.text());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    return !a.empty() && a == b;
}

// The stored items of `level` while the program's library is not loaded: the start-up's worker's, else a
// worker's started here, waited for a moment at the first call and not at all `again` (later: still
// reading); none to load the library.
library_view_model::preview_answer stored_items_before_load(int level, list_text_list& out, bool again);

}  // namespace library_view_parts
