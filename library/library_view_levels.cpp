// The tag view's levels built from the library's tracks: each level's map from item texts to their tracks,
// and its items in order.
#include "library/library_view_model.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/kpl/utf8.h"
#include "library/library_view_parts.h"
#include "library/logical_sort.h"
#include "library/number_index.h"
#include "library/tag_view_texts.h"
#include "metadata/title_formatting/handle_title.h"

using library_view_parts::same_set;

namespace {

// The shown text of an album line ("sort text\tshown text"): what follows the first tab, or all of it, made
// in `arena`.
list_text shown_part(const list_text& line, list_text_arena& arena) {
    const wchar_t* tab = std::wcschr(line.text(), L'\t');
    const wchar_t* shown = tab ? tab + 1 : line.text();
    return arena.make(shown, line.length() - static_cast<size_t>(shown - line.text()));
}

// A track's script text as a list text, made through buffers kept from one track to the next.
class script_texts {
public:
    list_text make(const track_handle* track, const title_script& script, list_text_arena& arena) {
        const size_t units = format(track, script);
        return arena.make(m_wide.data(), units);
    }
    // The text's code units, at `text()`, until the next format.
    size_t format(const track_handle* track, const title_script& script) {
        track->format_title(nullptr, m_utf8, script, nullptr);
        return widen();
    }
    // format for a caller that holds the track-info lock.
    size_t format_locked(const track_handle* track, const title_script& script) {
        track->format_title_nolock(nullptr, m_utf8, script, nullptr);
        return widen();
    }
    const wchar_t* text() const { return m_wide.data(); }

private:
    size_t widen() {
        const size_t needed = kpl::utf16_length_of_utf8_counted(m_utf8.c_str(), m_utf8.length());
        if (m_wide.size() < needed) m_wide.resize(needed);
        return kpl::utf8_to_utf16_counted(m_wide.data(), needed, m_utf8.c_str(), m_utf8.length());
    }

    kpl::utf8_string_pow2 m_utf8;
    std::vector<wchar_t> m_wide;
};

// The track-info lock held over a run of tracks rather than taken for each: a walk over the tracks' records
// takes it every so many tracks (and looks for a stop between runs); nothing it does meanwhile waits for
// another thread.
class info_lock_runs {
public:
    static constexpr uint32_t tracks_per_lock = 256;
    info_lock_runs() : m_registry(track_handle_registry::get()) {}
    ~info_lock_runs() { release(); }
    info_lock_runs(const info_lock_runs&) = delete;
    info_lock_runs& operator=(const info_lock_runs&) = delete;
    // Before the track at `i`: false when `stopped(i)` says the walk is to end, the lock then not held.
    template <typename stop_check>
    bool before(uint32_t i, const stop_check& stopped) {
        if (i % tracks_per_lock) return true;
        release();
        if (stopped(i)) return false;
        m_registry.lock_info();
        m_held = true;
        return true;
    }
    void release() {
        if (m_held) m_registry.unlock_info();
        m_held = false;
    }

private:
    track_handle_registry& m_registry;
    bool m_held = false;
};

// `each(key)` for the keys in their order. Their map entries and text buffers were made in the tracks' order
// and are read here in sorted order, each a cache miss once a level outgrows the caches: a batch's entries
// (and, with `heads`, then their buffers' heads, for a copy) are read in rows before `each` meets them, so
// that the misses overlap (hints fetched ahead were dropped at a million texts: number_index::touch).
template <typename key_action>
void for_each_key(const std::vector<const list_text*>& keys, bool heads, key_action each) {
    constexpr size_t batch = 16;
    const size_t n = keys.size();
    for (size_t i = 0; i < n; i += batch) {
        const size_t end = std::min(n, i + batch);
        uint64_t touched = 0;
        for (size_t k = i; k < end; ++k) touched ^= keys[k]->length();
        if (heads)
            for (size_t k = i; k < end; ++k) touched ^= keys[k]->touch_for_copy();
        __asm__ volatile("" : : "r"(touched));
        for (size_t k = i; k < end; ++k) each(*keys[k]);
    }
}

// The level's items, `first` (a summary line, when there is one) and then the keys' texts, into `items`. A
// rebuild's `items` are those the view shows (`in_place`): when there are as many, the texts are put over its
// nodes, a node that holds an equal text left as it is, and nothing is made or freed (a rebuilt level mostly
// shows what it showed: a million nodes were made anew beside the old ones, in fresh memory, and the old ones
// freed, each text's count touched twice); else the items are made in a list of their own, which then takes
// the old one's place. Either way `items` is left as it was if this throws. Whether the items differ from
// those `items` held (true when not in place).
//
//     list "A", "B", "C" in place with first none, keys "A", "X", "C": its second node now holds "X"; true
bool fill_items(list_text_list& items, const list_text* first, const std::vector<const list_text*>& keys,
                bool in_place) {
    const size_t count = keys.size() + (first ? 1 : 0);
    if (!in_place || items.count() != count) {
        list_text_list made;
        if (first) made.append(*first);
        for_each_key(keys, true, [&made](const list_text& key) { made.append(key); });
        items.swap(made);
        return true;
    }
    bool changed = false;
    const auto put = [&changed](list_text_list::node* n, const list_text& text) noexcept {
        if (n->text == text) return;
        n->text = text;
        changed = true;
    };
    list_text_list::node* n = items.head();
    if (first) {
        put(n, *first);
        n = n->next;
    }
    // A text is compared by its buffer first, its head and text read only where that differs.
    for_each_key(keys, false, [&](const list_text& key) {
        put(n, key);
        n = n->next;
    });
    return changed;
}

}  // namespace

void library_view_model::tracks_of_state(int level, track_list& out) {
    kpl::list_remove_all(out);
    for (int l = level - 1; l >= 0; --l) {
        if (m_choices[l].empty()) continue;
        for (const list_text& key : m_choices[l]) {
            const auto found = m_maps[l].find(key);
            if (found == m_maps[l].end()) continue;
            for (uint32_t i = 0; i < found->second.count(); ++i) out.append(found->second.items()[i]);
        }
        return;
    }
    m_library->list_all(out);
}

void library_view_model::sort_tracks(track_list& tracks) { handle_list_sort(tracks, *m_current_sort); }

void library_view_model::get_all_tracks(track_list& out) {
    finish_preview();
    track_list all;
    tracks_of_state(m_level, all);
    std::set<const track_handle*> seen;
    kpl::list_remove_all(out);
    for (uint32_t i = 0; i < all.count(); ++i)
        if (seen.insert(all.items()[i].get()).second) out.append(all.items()[i]);
    sort_tracks(out);
}

void library_view_model::build_memory::empty() {
    keys.clear();
    line_of.clear();
    entries_of.clear();
    counts.clear();
    lines.clear();
    line_fields.clear();
    if (line_index.size()) line_index.clear();
    for (std::vector<list_text>& texts : wholes) texts.clear();
    for (std::vector<uint32_t>& numbers : shown) numbers.clear();
    shown_keys.clear();
    listed.clear();
    order.clear();
    placing.empty();
}

std::unique_ptr<library_view_model::level_build> library_view_model::prepare_build(int level, bool on_worker) {
    std::unique_ptr<level_build> build(new level_build);
    build->level = level;
    for (int l = 0; l < 4; ++l) build->choices[l] = m_choices[l];
    build->song_one_album = m_song_one_album;
    build->song_title = m_song_title;
    build->track_sort = m_track_sort;
    build->album_other = m_album_other;
    build->album_chosen = m_album_chosen;
    build->album_all = m_album_all;
    bool whole = true;
    for (int l = 0; l < level; ++l)
        if (!m_choices[l].empty()) whole = false;
    if (whole) build->snapshot = on_worker ? m_library->snapshot() : m_library->ordered_snapshot();
    if (!build->snapshot) tracks_of_state(level, build->tracks);
    build->memory = std::move(m_build_memory);
    return build;
}

void library_view_model::take_build(level_build& made) {
    m_maps[made.level].swap(made.map);
    m_items.swap(made.items);
    m_current_sort = made.current_sort;
    if (made.memory) m_build_memory = std::move(made.memory);
}

bool library_view_model::rebuild(int level, list_text_list* shown) {
    // The level's old map goes before the new one is made, not beside it; but the songs level's is handed to
    // the build, which takes its texts and tracks over (a million of them were freed here one by one and made
    // again): its slots and blocks stay beside the new map until the build goes.
    const std::unique_ptr<level_build> build = prepare_build(level);
    if (level == 3)
        build->reuse.swap(m_maps[level]);
    else
        m_maps[level].clear();
    if (shown) {
        build->items.swap(*shown);
        build->in_place = true;
    }
    try {
        build->run(nullptr);
    } catch (...) {
        if (shown) shown->swap(build->items);  // as they were: run changes them only when it cannot fail
        throw;
    }
    take_build(*build);
    return build->items_changed;
}

bool library_view_model::level_build::run(const volatile LONG* stop) {
    // Looked at every so many tracks.
    constexpr uint32_t stop_every = 256;
    const auto stopped = [stop](uint32_t i) { return stop && i % stop_every == 0 && *stop != 0; };
    // The library's tracks as they were when the build was prepared, read here (on the worker for a build
    // there) as bare pointers the snapshot holds alive, else listed from it; the snapshot goes at the end,
    // with what it kept of tracks the library let go of since, the level's map holding its own references.
    std::vector<track_handle*> scratch;
    const std::vector<track_handle*>* bare = nullptr;
    if (snapshot) {
        bare = snapshot->tracks(scratch);
        if (!bare) {
            snapshot->list(tracks);
            snapshot.reset();
        }
    }
    const uint32_t n = bare ? static_cast<uint32_t>(bare->size()) : tracks.count();
    const auto track_at = [&](uint32_t i) -> track_handle* { return bare ? (*bare)[i] : tracks.items()[i].get(); };
    current_sort = track_sort.get();
    if (!memory) memory.reset(new build_memory);
    build_memory& room = *memory;
    // Whatever way the build ends, its room keeps no text or track (so it comes to the next build empty).
    struct emptied_at_end {
        build_memory& room;
        ~emptied_at_end() { room.empty(); }
    } const emptied{room};
    std::vector<const list_text*>& keys = room.keys;  // the map's keys, each once
    if (level != 2) keys.reserve(level == 3 ? n : 1024);
    // The summary line above the level's texts, where it has one (else empty).
    list_text first;

    if (level == 0 || level == 1) {
        if (level == 1 && !choices[0].empty()) first = list_text(tag_view_albums_by_all);
        // A value costs no heap block per track: the record is read where it is kept (under the track-info
        // lock), its values cut into one buffer and looked up as they stand; only a new key's text is made,
        // in the level's blocks of texts.
        // The walk finds each track's entries first and fills their track lists afterwards, each list sized
        // once for its tracks: a genre's list of fifty thousand tracks grown a track at a time was made anew
        // in a larger block some sixteen times over.
        std::vector<uint32_t>& entries_of = room.entries_of;
        std::vector<uint32_t>& counts = room.counts;  // by entry number
        constexpr uint32_t track_mark = 0x80000000u;
        field_values values;
        list_text_arena made;
        info_lock_runs info_lock;
        for (uint32_t i = 0; i < n; ++i) {
            if (!info_lock.before(i, stopped)) return false;
            track_handle* const t = track_at(i);
            const browse_fields_packed* record = nullptr;
            if (!t->get_browse_fields(record)) continue;
            values.clear();
            if (level == 0) {
                values.add_field(record->get(browse_genre));
            } else {
                values.add_field(record->get(browse_artist));
                values.add_field(record->get(browse_album_artist));
            }
            const size_t track_at_record = entries_of.size();
            for (size_t v = 0; v < values.count(); ++v) {
                const wchar_t* text = values.text(v);
                const size_t length = values.length(v);
                const uint32_t hash = text_track_map::hash_of(text, length);
                uint32_t number = map.find_number(text, length, hash);
                if (number == number_index::none) {
                    const text_track_map::placed_entry placed = map.place(made.make(text, length), hash);
                    keys.push_back(&placed.entry->first);
                    number = placed.number;
                }
                if (number >= track_mark) kpl::throw_bad_alloc();
                if (entries_of.size() == track_at_record) entries_of.push_back(i | track_mark);
                // A value the track has twice lists it once.
                if (std::find(entries_of.begin() + static_cast<std::ptrdiff_t>(track_at_record) + 1,
                              entries_of.end(), number) == entries_of.end()) {
                    entries_of.push_back(number);
                    if (number >= counts.size()) counts.resize(number + 1, 0);
                    ++counts[number];
                }
            }
        }
        info_lock.release();
        for (uint32_t e = 0; e < counts.size(); ++e) map.entry_numbered(e)->second.reserve_more(counts[e]);
        track_handle* t = nullptr;
        for (size_t r = 0; r < entries_of.size(); ++r) {
            const uint32_t e = entries_of[r];
            if (e & track_mark) {
                if (stopped(e & ~track_mark)) return false;
                t = track_at(e & ~track_mark);
            } else {
                map.entry_numbered(e)->second.append(t);
            }
        }
        sort_logical(keys, &room.sort);
    } else if (level == 2) {
        // Album lines as the scripts give them ("sort text\tshown text"), those by the chosen artists
        // (or all, when none is chosen) and the others; listed in that order, each sorted. Beside each line
        // the number of its shown text's entry in the map (text_track_map::place), and the entries' keys by
        // that number: the listing reads them in sorted order instead of looking each shown text up again.
        std::vector<list_text>* const wholes = room.wholes;  // [0] by the chosen artists, [1] the others
        std::vector<uint32_t>* const shown_of = room.shown;
        std::vector<const list_text*>& shown_keys = room.shown_keys;
        const key_list& artists = choices[1];
        // An album line depends only on the track's artist, album artist, album and date texts (the scripts
        // read nothing else), so tracks sharing those four texts share one formatted line: each distinct
        // combination is formatted and placed once, every other track only looked up.
        // The lines are found through a flat table over one block of the lines' field texts: a line costs no
        // heap block of its own (a string and a node apiece made a hundred thousand small blocks).
        using album_line = build_memory::album_line;
        std::vector<album_line>& line_list = room.lines;
        line_list.reserve(n / 8 + 16);
        std::vector<char>& line_fields = room.line_fields;
        number_index& line_index = room.line_index;
        line_index.reserve(n / 8 + 16);
        const auto fields_hash = [](const std::string& f) {
            uint32_t h = 2166136261u;
            for (const char c : f) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
            return h;
        };
        // The walk finds each track's line first and fills the lines' track lists afterwards, each list
        // sized once for its tracks instead of growing a track at a time.
        std::vector<uint32_t>& line_of = room.line_of;
        line_of.resize(n);
        script_texts texts;
        // The lines' texts in blocks of texts rather than a heap block apiece: the whole lines, which go with
        // the build, apart from their shown texts, which stay with the level's map.
        list_text_arena whole_lines, shown_texts;
        std::string fields, previous_fields;
        int64_t previous = -1;  // the line of the track before, and its texts
        // The track-info lock is held over runs of tracks (the formatting below takes it again on the same
        // thread).
        info_lock_runs info_lock;
        for (uint32_t i = 0; i < n; ++i) {
            if (!info_lock.before(i, stopped)) return false;
            track_handle* const t = track_at(i);
            fields.clear();
            {
                const browse_fields_packed* packed = nullptr;
                if (t->get_browse_fields(packed))
                    for (uint32_t field : {browse_artist, browse_album_artist, browse_album, browse_date}) {
                        fields += packed->get(field);
                        fields += '\0';
                    }
            }
            // The tracks of an album mostly come one after another: the line of the track before is tried
            // before the table.
            if (previous >= 0 && fields == previous_fields) {
                line_of[i] = static_cast<uint32_t>(previous);
                ++line_list[previous].count;
                continue;
            }
            const auto same_fields = [&](uint32_t number) {
                const album_line& line = line_list[number];
                return line.fields_length == fields.size() &&
                       std::memcmp(line_fields.data() + line.fields_at, fields.data(), fields.size()) == 0;
            };
            // A new line's number is its place in line_list, where it goes below.
            const auto placed =
                line_index.insert(fields_hash(fields), static_cast<uint32_t>(line_list.size()), same_fields);
            const uint32_t found = placed.first;
            if (placed.second) {
                const title_script* script;
                bool by_chosen;
                if (artists.empty()) {
                    script = album_all.get();
                    by_chosen = true;
                } else {
                    browse_fields_builder record;
                    t->copy_browse_fields(record);
                    by_chosen = same_set(library_album_artist_texts(record), artists);
                    script = by_chosen ? album_chosen.get() : album_other.get();
                }
                const list_text whole = texts.make(t, *script, whole_lines);
                list_text key = shown_part(whole, shown_texts);
                const uint32_t key_hash = text_track_map::hash_of(key);
                const text_track_map::placed_entry shown = map.place(std::move(key), key_hash);
                if (shown.made) shown_keys.push_back(&shown.entry->first);
                wholes[by_chosen ? 0 : 1].push_back(whole);
                shown_of[by_chosen ? 0 : 1].push_back(shown.number);
                line_list.push_back(album_line{&shown.entry->second, 0, static_cast<uint32_t>(line_fields.size()),
                                               static_cast<uint32_t>(fields.size())});
                line_fields.insert(line_fields.end(), fields.begin(), fields.end());
            }
            line_of[i] = found;
            ++line_list[found].count;
            previous = found;
            previous_fields.swap(fields);
        }
        info_lock.release();
        // Lines that show the same text share one list: it takes room for all of them.
        for (const album_line& line : line_list) line.tracks->reserve_more(line.count);
        for (uint32_t i = 0; i < n; ++i) {
            track_handle* const t = track_at(i);
            line_list[line_of[i]].tracks->append_unless_last(t);
        }
        // An album's details (for the title line) are those of its last track, the last of its entry's (the
        // tracks of every line showing its text, in the library's order), formatted when asked for.
        // Different track texts can make the same line: each is listed once, and a shown text only at its
        // first line (a line the same as another shows the same text, so a shown text listed once lists each
        // line once).
        std::vector<uint8_t>& listed = room.listed;  // by entry number
        listed.assign(map.size(), 0);
        std::vector<uint32_t>& order = room.order;
        size_t lines = 0;  // of different texts, in each group
        for (int group = 0; group < 2; ++group) {
            logical_order_of(wholes[group], order, &room.sort);
            for (size_t k = 0; k < order.size(); ++k) {
                // With more than one shown text there is more than one line; else the lines are counted.
                if (map.size() < 2 && (k == 0 || wholes[group][order[k]] != wholes[group][order[k - 1]])) ++lines;
                const uint32_t number = shown_of[group][order[k]];
                if (listed[number]) continue;
                listed[number] = 1;
                keys.push_back(shown_keys[number]);
            }
        }
        if (map.size() > 1 || lines > 1) first = list_text(tag_view_songs_from_all);
    } else if (level == 3) {
        const title_script* display = song_title.get();
        if (choices[2].count() == 1)
            display = song_one_album.get();
        else
            current_sort = song_title.get();
        map.reserve(n);
        script_texts texts;
        // The texts are formatted a batch at a time, each made (or taken from the old level) and appended to
        // the map as an entry of its own in the tracks' order; the map places them all at the end, a region of
        // its table at a time, and merges a text that comes twice (text_track_map::place_appended): a level of
        // a million texts placed one at a time made a cache miss of each text's slot.
        // The old level's entries were made in the same order of tracks: a text is compared first with the
        // old entries after the last one taken (a few of them, past those of tracks gone since), and only a
        // text not there (a track new or moved) is looked up in the old level's table, the batch's slots read
        // in a row first, so that their misses overlap. Two such texts in a row found one after another there
        // (after tracks gone since, more than a few) move the walk on past them.
        constexpr uint32_t batch = 32, old_ahead = 4;
        std::vector<wchar_t> formatted;  // the batch's texts one after another
        uint32_t hashes[batch], track_of[batch];
        size_t starts[batch + 1];
        level_map::iterator in_order[batch];  // the old entry met in order, or end()
        const bool reusing = reuse.size() != 0;
        const uint32_t old_count = reuse.numbered();
        uint32_t old_next = 0, old_last = number_index::none;
        const auto same_text = [](const list_text& a, const wchar_t* text, size_t length) {
            return a.length() == length && std::wmemcmp(a.text(), text, length) == 0;
        };
        text_track_map::placement_room& placing = room.placing;
        // The new texts go into blocks of texts, not a heap block apiece: a million of them were made here
        // and freed with the level one by one, each free a walk of the heap's lists at an address of its own.
        list_text_arena made;
        // The track-info lock is held over runs of tracks, as the other levels hold it, rather than taken for
        // each text.
        info_lock_runs info_lock;
        static_assert(info_lock_runs::tracks_per_lock % batch == 0, "a run of the lock ends with a batch");
        for (uint32_t i = 0; i < n;) {
            if (!info_lock.before(i, stopped)) return false;
            const uint32_t end = std::min(n, i + batch);
            uint32_t count = 0;
            formatted.clear();
            for (; i < end; ++i) {
                const size_t units = texts.format_locked(track_at(i), *display);
                if (!units) continue;
                starts[count] = formatted.size();
                formatted.insert(formatted.end(), texts.text(), texts.text() + units);
                hashes[count] = text_track_map::hash_of(texts.text(), units);
                track_of[count++] = i;
            }
            starts[count] = formatted.size();
            if (reusing) {
                // The old slots of the texts not met in order read in one row (hints fetched ahead were dropped
                // at a million texts: number_index::touch); the values are not needed.
                uint64_t touched = 0;
                for (uint32_t b = 0; b < count; ++b) {
                    const wchar_t* text = formatted.data() + starts[b];
                    const size_t length = starts[b + 1] - starts[b];
                    in_order[b] = reuse.end();
                    while (old_next < old_count && reuse.entry_numbered(old_next)->first.empty()) ++old_next;
                    for (uint32_t k = old_next; k < old_count && k < old_next + old_ahead; ++k) {
                        if (!same_text(reuse.entry_numbered(k)->first, text, length)) continue;
                        in_order[b] = reuse.entry_numbered(k);
                        old_next = k + 1;
                        break;
                    }
                    if (in_order[b] == reuse.end()) touched ^= reuse.touch_slot(hashes[b]);
                }
                __asm__ volatile("" : : "r"(touched));
            }
            for (uint32_t b = 0; b < count; ++b) {
                const wchar_t* text = formatted.data() + starts[b];
                const size_t length = starts[b + 1] - starts[b];
                track_handle* const track = track_at(track_of[b]);
                level_map::iterator old = reuse.end();
                if (reusing) {
                    // An entry met in order may have been taken since by a text before this one in the batch
                    // that was looked up (the same text): then this one's is made anew.
                    old = in_order[b];
                    if (old != reuse.end() && !same_text(old->first, text, length)) old = reuse.end();
                    if (in_order[b] == reuse.end()) {
                        const uint32_t number = reuse.find_number(text, length, hashes[b]);
                        if (number != number_index::none) {
                            old = reuse.entry_numbered(number);
                            if (old_last != number_index::none && number == old_last + 1 && number >= old_next)
                                old_next = number + 1;
                            old_last = number;
                        }
                    }
                }
                if (old == reuse.end()) {
                    map.append_unplaced(made.make(text, length), hashes[b], placing).second.append(track);
                    continue;
                }
                // Taken, the old entry's text is left empty: no later text finds it again.
                text_tracks& list = map.append_unplaced(std::move(old->first), hashes[b], placing).second;
                if (old->second.count() == 1 && old->second.items()[0].get() == track)
                    list = std::move(old->second);
                else
                    list.append(track);
            }
        }
        info_lock.release();
        map.place_appended(placing, keys);
        sort_logical(keys, &room.sort);
    }
    items_changed = fill_items(items, first.empty() ? nullptr : &first, keys, in_place);
    snapshot.reset();
    return true;
}
