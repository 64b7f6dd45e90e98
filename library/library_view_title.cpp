// The tag view's title line (what the path chose, with links to the genres, artists and albums in it) and
// the picture of the songs shown.
#include "library/library_view_model.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/string.h"
#include "library/library_view_parts.h"
#include "shell/localization.h"

using library_view_parts::same_set;
using library_view_parts::wide;

namespace {

// Builds the tag view's title as link markup in a navigation_text, and lists picture file paths
// for the songs shown. get_title picks its wording by m_level, from the choices in m_choices, and
// at the album step looks up tracks in m_maps[2] to describe each album. Localized texts supply
// the wording, and callbacks fill their placeholders with links, each link built from its own
// library_view_key. picture_candidates is independent of the title: it works from the folders of
// the view's tracks.
std::string run_script(const track_handle_ref& track, const title_script& script) {
    kpl::utf8_string_pow2 out;
    track->format_title(nullptr, out, script, nullptr);
    return out.c_str();
}

// Appends the localized text of `id`, escaped, with the placeholder {name} replaced by what `links` appends.
template <class Links>
void append_with_links(navigation_text& out, const char* id, const char* name, Links links) {
    // Only the first placeholder is replaced. A text that lacks it is appended whole and `links`
    // is not called, so the names are left out. For example, "Songs in {genre}" gives "Songs in ",
    // then the links, then an empty tail.
    const std::string text = localization_table::get_text(id);
    const std::string placeholder = std::string("{") + name + "}";
    const size_t at = text.find(placeholder);
    if (at == std::string::npos) {
        out.append_escaped(text.c_str());
        return;
    }
    out.append_escaped(text.substr(0, at).c_str());
    links();
    out.append_escaped(text.substr(at + placeholder.size()).c_str());
}

void genre_links(navigation_text& out, const key_list& genres) {
    bool first = true;
    for (const list_text& g : genres) {
        if (!first) out.append_escaped(", ");
        first = false;
        // A fresh key for each link makes it lead to that one genre, even when several are chosen.
        library_view_key key;
        key.genres.append(g);
        out.append_link(g.text(), key);
    }
}

void artist_links(navigation_text& out, const std::vector<std::wstring>& artists) {
    bool first = true;
    for (const std::wstring& a : artists) {
        if (!first) out.append_escaped(", ");
        first = false;
        // The key has no genre, so its path begins with the all-genres step and the link leads to
        // the artist across all genres.
        library_view_key key;
        key.artists.append(list_text(a));
        out.append_link(a.c_str(), key);
    }
}

std::vector<std::wstring> texts_of(const key_list& list) {
    std::vector<std::wstring> out;
    for (const list_text& t : list) out.push_back(t.text());
    return out;
}

void append_prefix(navigation_text& out, const char* id) {
    std::string prefix = localization_table::get_text(id);
    // Ensures one space between the prefix and the album link after it; an empty text stays empty,
    // so it adds no stray space.
    if (!prefix.empty() && prefix.back() != ' ') prefix += ' ';
    out.append_escaped(prefix.c_str());
}

}  // namespace

// Levels 0 to 2 return early with their own wording; what follows handles level 3, with or without
// chosen albums. Whatever `out` held before is dropped.
void library_view_model::get_title(navigation_text& out) {
    out.clear();
    const key_list& genres = m_choices[0];
    const key_list& artists = m_choices[1];
    const auto artist_suffix = [&](const char* id, const std::vector<std::wstring>& list) {
        append_with_links(out, id, "artist", [&] { artist_links(out, list); });
    };
    const auto genre_suffix = [&] {
        if (!genres.empty())
            append_with_links(out, "ui_view_genre_suffix_long", "genre", [&] { genre_links(out, genres); });
    };
    if (m_level == 0) {
        out.append_escaped(localization_table::get_text("ui_view_all_genres"));
        return;
    }
    if (m_level == 1) {
        if (!genres.empty())
            append_with_links(out, "ui_view_all_artists_in_genre", "genre", [&] { genre_links(out, genres); });
        else
            out.append_escaped(localization_table::get_text("ui_view_all_artists"));
        return;
    }
    // Shared by the album level and the song level without an album: the genre part comes first,
    // then the chosen artists, if there are any.
    const auto genre_or_all = [&](const char* genre_id, const char* all_id) {
        if (!genres.empty())
            append_with_links(out, genre_id, "genre", [&] { genre_links(out, genres); });
        else
            out.append_escaped(localization_table::get_text(all_id));
        if (!artists.empty()) artist_suffix("ui_view_artist_suffix_long", texts_of(artists));
    };
    if (m_level == 2) {
        genre_or_all("ui_view_genre_albums", "ui_view_all_albums");
        return;
    }
    const key_list& albums = m_choices[2];
    if (albums.empty()) {
        genre_or_all("ui_view_genre_songs", "ui_view_all_songs");
        return;
    }
    // One album link: the album text, its date in brackets, leading to its songs by its artists. An album
    // without a known artist is plain text.
    const auto album_link = [&](const list_text& key, std::vector<std::wstring>& album_artists) {
        const auto found = m_maps[2].find(key);
        if (found == m_maps[2].end() || found->second.count() == 0) {
            out.append_escaped("???");
            album_artists.clear();
            return;
        }
        // The album's last track: its details.
        const track_handle_ref& last = found->second.items()[found->second.count() - 1];
        browse_fields_builder record;
        last->copy_browse_fields(record);
        const char* album_artist = record.get(browse_album_artist);
        // The album artist wins; the track artist is used only when the album artist is empty.
        album_artists = library_value_texts(*album_artist ? album_artist : record.get(browse_artist));
        const std::wstring album = wide(run_script(last, *m_album)), date = wide(run_script(last, *m_date));
        std::wstring shown = album;
        // Album "Blue" with date "1971" is shown as "Blue [1971]"; without a date the brackets are
        // left out too.
        if (!date.empty()) shown += L" [" + date + L"]";
        // A key's path includes the album only beneath an artist, so without artists a link here
        // would have an empty path.
        if (album_artists.empty()) {
            out.append_text(shown.c_str());
            return;
        }
        library_view_key target;
        for (const auto& artist : album_artists) target.artists.append(list_text(artist));
        // The target's album is the displayed text, date included, rather than the key used for
        // the lookup.
        target.album = list_text(shown);
        out.append_link(shown.c_str(), target);
    };
    const auto chosen = albums.count() == 1 ? m_maps[2].find(albums.front()) : m_maps[2].end();
    const bool one = chosen != m_maps[2].end() && chosen->second.count() != 0;
    if (one) {
        append_prefix(out, "ui_view_album_prefix");
        std::vector<std::wstring> own;
        album_link(albums.front(), own);
        // Avoids naming the same artists twice. With own {A} and chosen {A}, A appears once, in
        // the long suffix; with chosen {A, B}, the short suffix names A and the long one names A
        // and B; with none chosen, only the short suffix appears.
        if (same_set(own, artists) || (own.empty() && artists.empty())) {
            if (!own.empty()) artist_suffix("ui_view_artist_suffix_long", own);
        } else {
            if (!own.empty()) artist_suffix("ui_view_artist_suffix", own);
            if (!artists.empty()) artist_suffix("ui_view_artist_suffix_long", texts_of(artists));
        }
        genre_suffix();
        return;
    }
    if (albums.count() > 1) append_prefix(out, "ui_view_albums_prefix");
    bool first = true;
    for (const list_text& key : albums) {
        if (!first) out.append_escaped(", ");
        first = false;
        std::vector<std::wstring> own;
        album_link(key, own);
        // An album's artists are named only where they differ from the chosen ones, which follow
        // once after the whole list.
        if (!own.empty() && !same_set(own, artists)) artist_suffix("ui_view_artist_suffix", own);
    }
    if (!artists.empty()) artist_suffix("ui_view_artist_suffix_long", texts_of(artists));
    genre_suffix();
}

// Appends to `out` without clearing it, and adds nothing outside level 3. The paths are candidates
// only: whether a file exists is not checked here.
void library_view_model::picture_candidates(std::vector<std::wstring>& out) {
    if (m_level != 3) return;
    track_list tracks;
    get_all_tracks(tracks);
    std::vector<std::string> folders;
    for (uint32_t i = 0; i < tracks.count(); ++i) {
        const std::string path = tracks.items()[i]->get_location().get_path();
        const size_t cut = path.find_last_of("/:\\|");
        const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        // The linear search keeps folders in the order their first track appears, and that order
        // carries over to the candidates.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    static const wchar_t* const names[] = {L"front cover.jpg", L"front.jpg", L"cover.jpg", L"folder.jpg"};
    // All names for one folder come before the next folder's, so folder order outranks name order.
    for (const std::string& folder : folders) {
        if (folder.compare(0, 7, "file://") != 0) continue;
        const std::wstring base = wide(folder.substr(7));
        for (const wchar_t* name : names) out.push_back(base + name);
    }
}
