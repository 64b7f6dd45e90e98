#pragma once
// The texts the tag view's levels are made from, kept in one place for everything that makes those levels
// (library_view_model, and stored_view_items, which makes the first level from database.dat).

// The summary items of the artists and albums levels.
constexpr wchar_t tag_view_albums_by_all[] = L"[albums by all artists]";
constexpr wchar_t tag_view_songs_from_all[] = L"[songs from all albums]";

// An album line of the albums level when no artist is chosen, "sort text\tshown text". A line depends on
// the track's artist, album artist, album and date texts only.
constexpr char tag_view_album_line_all[] = "%album artist% - %date%\t%album artist% - %album%[ '['%date%']']";
