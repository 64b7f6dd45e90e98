#pragma once
// Vorbis comment blocks: the tag payload of Ogg Vorbis, Opus and FLAC. All integers are unsigned 32-bit
// little-endian:
//
//     [comment magic]        only in Ogg comment packets, copied as the caller gives it
//     vendor length, vendor  not zero-terminated
//     entry count
//     entries                each: length, then "NAME=value" in UTF-8
//     [framing byte 0x01]    only when asked for
//
// Field names are written through vorbis_field_canonical_name ("ALBUM ARTIST" -> "ALBUMARTIST"), keeping
// their letter case otherwise. Present ReplayGain values follow the meta fields in the order album gain,
// album peak, track gain, track peak, as "-6.50 dB" / "0.988000" texts.
//
//     track_info_store info;
//     info.meta_add("ALBUM ARTIST", track_info::npos, "X", track_info::npos);
//     kpl::array<uint8_t> block;
//     vorbis_comment_write(info, "vorn", block);
//     // 04 00 00 00 "vorn" 01 00 00 00 0D 00 00 00 "ALBUMARTIST=X"
//
// A field name that is no Vorbis-comment name refuses the write before anything is built (see
// vorbis_comment_check_field_names).
//
// The writers count their entries and check the count against what they wrote
// (kpl::exception_dynamic_assert on a mismatch).

#include <cstddef>
#include <cstdint>

#include "foundation/kpl/array.h"
#include "foundation/kpl/string.h"

class byte_sink;
class track_info;

// exception_tag_field_name for the first field whose Vorbis-comment name is not printable ASCII up to '}'
// without '=' (the names of the format, which reading keeps) or holds '%', '<' or '>' (which reading drops):
//     "mood=happy", "café", "a~b" are refused; "my field" is written.
void vorbis_comment_check_field_names(const track_info& info);

// One entry: the length of "name=value", then those bytes.
void vorbis_comment_write_entry(byte_sink& sink, const char* name, const char* value);

// A new block for the info, without comment magic and framing byte (FLAC's VORBIS_COMMENT block).
void vorbis_comment_write(const track_info& info, const char* vendor, kpl::array<uint8_t>& out);

// Whether a write keeps the old entry (`length` bytes of "NAME=value" as stored) as it was, since reading
// gives it to no field and the info cannot hold it: an entry whose name is legal in a Vorbis comment (ASCII
// 0x20 to 0x7D but '=') but no field name ("!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO"), and, with `gain_entries`,
// a ReplayGain entry whose value is none that may be applied ("-24601 dB") while the info holds no value of
// that kind (a packet whose gains are stated otherwise, as Opus states them, keeps none). Malformed entries
// (no '=', an empty or illegal name) are not kept.
bool vorbis_comment_entry_kept(const uint8_t* text, uint32_t length, const track_info& info, bool gain_entries);

// The Ogg comment packet after a write of the info: the magic, the old vendor, the old packet's entries edited
// for the fields the info changes (vorbis_comment_edit: every other entry kept as stored, in its place; the
// rules of Ogg FLAC for a packet without magic, of Opus for "OpusTags", else of Vorbis), then 0x01 when
// `framing` is set. The old packet starts with `magic_length` bytes of magic that are skipped. An old packet
// that ends early gives ketrel_io::exception_io_data.
void vorbis_comment_rewrite(const uint8_t* old_packet, size_t old_size, const uint8_t* magic, size_t magic_length,
                            bool framing, const track_info& info, kpl::array<uint8_t>& out);

// The vendor string at the start of a block. A vendor length beyond the block's bytes gives
// ketrel_io::exception_io_data.
void vorbis_comment_read_vendor(const uint8_t* block, size_t length, kpl::utf8_string& out);
