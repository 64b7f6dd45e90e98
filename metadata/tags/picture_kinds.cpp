/*
 * Translates picture type numbers to album art kinds and back. The two directions are not
 * inverses, because several types share a kind: type 1 becomes the icon kind and is written back
 * as 2, and 7 or 10 come back as 8.
 */
#include "metadata/tags/picture_kinds.h"

bool picture_type_to_album_art_kind(uint32_t type, kpl::guid& out) {
    switch (type) {
    case 0:
        out = album_art_kind_other;
        return true;
    case 1:
    case 2:
        out = album_art_kind_icon;
        return true;
    case 3:
        out = album_art_kind_front;
        return true;
    case 4:
        out = album_art_kind_back;
        return true;
    case 6:
        out = album_art_kind_disc;
        return true;
    case 7:
    case 8:
    case 10:
        out = album_art_kind_artist;
        return true;
    default:
        // `out` keeps its old value, so callers must check the answer before using it.
        return false;
    }
}

bool album_art_kind_to_picture_type(const kpl::guid& kind, uint32_t& type) {
    if (kind == album_art_kind_front) type = 3;
    else if (kind == album_art_kind_back) type = 4;
    else if (kind == album_art_kind_disc) type = 6;
    else if (kind == album_art_kind_icon) type = 2;
    else if (kind == album_art_kind_artist) type = 8;
    else return false;
    return true;
}
