#pragma once
// The kinds of album picture a file can embed, as the album-art services name them, and the picture type
// numbers of ID3v2 "APIC" frames and FLAC picture blocks they are read from and written as:
//
//     kind     written as   read from
//     front    3            3
//     back     4            4
//     disc     6            6
//     icon     2            1, 2
//     artist   8            7, 8, 10
//     other    (never)      0   (the null GUID)
//
//     kpl::guid kind;
//     if (picture_type_to_album_art_kind(7, kind)) ...        // kind == album_art_kind_artist
//     uint32_t type;
//     album_art_kind_to_picture_type(album_art_kind_icon, type);   // true, type == 2

#include <cstdint>

#include "foundation/kpl/guid.h"

constexpr kpl::guid album_art_kind_front = {0xF1E66F4E, 0xFE09, 0x4B94, {0x91, 0xA3, 0x67, 0xC2, 0x3E, 0xD1, 0x44, 0x5E}};
constexpr kpl::guid album_art_kind_back = {0xCB552D19, 0x86D5, 0x434C, {0xAC, 0x77, 0xBB, 0x24, 0xED, 0x56, 0x7E, 0xE4}};
constexpr kpl::guid album_art_kind_disc = {0x3DBA9F36, 0xF928, 0x4FA4, {0x87, 0x9C, 0xD3, 0x40, 0x47, 0x59, 0x58, 0x7E}};
constexpr kpl::guid album_art_kind_icon = {0x74CDF5B4, 0x7053, 0x4B3D, {0x9A, 0x3C, 0x54, 0x69, 0xF5, 0x82, 0x6E, 0xEC}};
constexpr kpl::guid album_art_kind_artist = {0x9A654042, 0xACD1, 0x43F7, {0xBF, 0xCF, 0xD3, 0xEC, 0x0F, 0xFE, 0x40, 0xFA}};
constexpr kpl::guid album_art_kind_other = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The kind of a picture type (the null GUID for 0); false for the types without a kind.
bool picture_type_to_album_art_kind(uint32_t type, kpl::guid& out);
// The type number a kind is written as; false for the null GUID and every other GUID.
bool album_art_kind_to_picture_type(const kpl::guid& kind, uint32_t& type);
