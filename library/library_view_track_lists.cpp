// The tag view's playback lists: the tracks of a selection or of the whole view, one copy of each song
// (duplicates thinned by file type and age).
#include "library/library_view_model.h"

#include <windows.h>

#include <cstring>
#include <string>


// Makes playback lists from a selection or the whole view: the tracks are gathered, runs of
// duplicates are cut to one track each, and the rest is wrapped in an enumerator. Within a run the
// file extension's score decides first, and the file stamp breaks ties.
int library_view_model::extension_score(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == '|' || *p == ':') name = p + 1;
    // Searching only after the last separator keeps a dot in a folder name from counting:
    // "C:\a.b\song" scores 0.
    const char* dot = std::strrchr(name, '.');
    if (!dot) return 0;
    std::string ext(dot + 1);
    const size_t q = ext.find('?');
    // Drops anything from a question mark on, so "mp3?x" is matched as "mp3".
    if (q != std::string::npos) ext.resize(q);
    if (ext.size() > 31) ext.resize(31);
    static const struct {
        const char* ext;
        int score;
    } scores[] = {{"FLAC", 6}, {"WV", 5}, {"MPC", 4}, {"M4A", 3}, {"OGG", 2}, {"MP3", 1}};
    for (const auto& s : scores)
        if (lstrcmpiA(ext.c_str(), s.ext) == 0) return s.score;
    return 0;
}

// Only neighbouring tracks are compared, so equal songs must already be adjacent in `tracks`;
// separated copies all stay.
void library_view_model::thin_duplicates(track_list& tracks) {
    track_list out;
    const uint32_t n = tracks.count();
    uint32_t i = 0;
    while (i < n) {
        const track_handle_ref& first = tracks.items()[i];
        browse_fields_builder a;
        uint32_t end = i + 1;
        // A track whose fields can't be read forms a run of its own and is kept.
        if (first->copy_browse_fields(a)) {
            for (; end < n; ++end) {
                browse_fields_builder b;
                if (!tracks.items()[end]->copy_browse_fields(b)) break;
                bool equal = true;
                for (uint32_t f = 0; f < browse_field_count && equal; ++f)
                    equal = std::strcmp(a.get(f), b.get(f)) == 0;
                if (!equal) break;
            }
        }
        uint32_t best = i;
        for (uint32_t k = i + 1; k < end; ++k) {
            const track_handle_ref& c = tracks.items()[k];
            const track_handle_ref& w = tracks.items()[best];
            const int sc = extension_score(c->get_location().get_path()), sw = extension_score(w->get_location().get_path());
            // For an MP3, then a FLAC stamped 10, then a FLAC stamped 20, `best` moves to the
            // second and then the third. On a full tie the earlier track stays.
            if (sc > sw || (sc == sw && c->get_file_stamp() > w->get_file_stamp())) best = k;
        }
        out.append(tracks.items()[best]);
        // `end` is at least i + 1, so the loop always advances.
        i = end;
    }
    tracks = std::move(out);
}

item_enumerator_ref library_view_model::create_item_track_list(const key_list& selection) {
    finish_preview();
    track_list tracks;
    get_tracks_of(selection, tracks);
    thin_duplicates(tracks);
    return track_list_create(tracks);
}

item_enumerator_ref library_view_model::create_track_list() {
    finish_preview();
    track_list tracks;
    get_all_tracks(tracks);
    thin_duplicates(tracks);
    return track_list_create(tracks);
}
