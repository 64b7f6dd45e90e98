// A FLAC file's info as a ripper leaves it and library_bench.sh tags it, filled in the FLAC reader's order:
// thirteen fields of a few hundred bytes of text and the reader's technical fields. The texts are constants,
// so a count of heap blocks while it is filled sees only the info's own.
//
//     track_info_store info;
//     fill_typical_flac_info(info);   // 13 meta fields, 8 info fields
#pragma once

#include "metadata/track_info.h"

inline void fill_typical_flac_info(track_info& info) {
    const uint32_t npos = track_info::npos;
    info.info_set("samplerate", npos, "44100", npos);
    info.info_set("channels", npos, "2", npos);
    info.info_set("bitspersample", npos, "16", npos);
    info.info_set("md5", npos, "0f343b0931126a20f133d67c2b018a3b", npos);
    const char* const fields[][2] = {
        {"album", "Album 3"},
        {"album artist", "Artist 017"},
        {"artist", "Artist 017"},
        {"comment", "Ripped from the original pressing; levels checked, no clipping. Catalogue 004711."},
        {"date", "1991"},
        {"discnumber", "1"},
        {"encoder", "bench encoder 1.4.2 (settings: -8 -V --replay-gain)"},
        {"genre", "Jazz"},
        {"musicbrainz_albumid", "00000011-2222-4333-8444-0000001bc7f9"},
        {"musicbrainz_artistid", "00000011-3333-4444-8555-000001517f3d"},
        {"musicbrainz_trackid", "00001267-1111-4222-8333-00000232d6ff"},
        {"title", "Track 4711"},
        {"tracknumber", "12"},
    };
    for (const auto& f : fields) info.meta_add(f[0], npos, f[1], npos);
    info.info_set("tool", npos, "reference libFLAC 1.4.2 20221022", npos);
    info.info_set("codec", npos, "FLAC", npos);
    info.info_set("encoding", npos, "lossless", npos);
    info.info_set("bitrate", npos, "1015", npos);
}
