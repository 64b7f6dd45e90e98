// flac_write_tags: reads the metadata chain, makes the new comment block and picks the way it reaches the
// file; each way is in a file of its own (see flac_tag_write_parts.h).
#include "inputs/flac/flac_tag_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include <FLAC/metadata.h>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/flac/flac_metadata.h"
#include "inputs/flac/flac_tag_write_parts.h"
#include "metadata/replaygain.h"
#include "metadata/tag_space.h"
#include "metadata/vorbis_comment_block.h"
#include "metadata/vorbis_comment_edit.h"
#include "metadata/vorbis_comment_fields.h"

using namespace flac_tag_write;

namespace {

constexpr uint32_t padding_after_growth = 512;

class block_holder {
public:
    explicit block_holder(FLAC__MetadataType type) : m_block(FLAC__metadata_object_new(type)) {
        if (!m_block) kpl::throw_bad_alloc();
    }
    ~block_holder() {
        if (m_block) FLAC__metadata_object_delete(m_block);
    }
    block_holder(const block_holder&) = delete;
    block_holder& operator=(const block_holder&) = delete;

    FLAC__StreamMetadata* get() const { return m_block; }
    // The chain took the block.
    FLAC__StreamMetadata* give() {
        FLAC__StreamMetadata* block = m_block;
        m_block = nullptr;
        return block;
    }

private:
    FLAC__StreamMetadata* m_block;
};

void append_comment(FLAC__StreamMetadata* block, const char* name, const char* value) {
    kpl::utf8_string_pow2 entry(name);
    entry << "=" << value;
    FLAC__StreamMetadata_VorbisComment_Entry e;
    e.length = entry.length();
    e.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(entry.c_str()));
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block, e, true)) throw ketrel_io::exception_io_data();
}

// The entries of the old comment blocks, as stored.
using old_comments = std::vector<std::string>;

void append_entry(FLAC__StreamMetadata* block, const std::string& entry) {
    FLAC__StreamMetadata_VorbisComment_Entry e;
    e.length = static_cast<FLAC__uint32>(entry.size());
    e.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(entry.data()));
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block, e, true)) throw ketrel_io::exception_io_data();
}

bool is_channel_mask(const std::string& entry) {
    const size_t n = std::strlen(flac_channel_mask_field);
    return entry.size() > n && entry[n] == '=' && kpl::stricmp_ascii_counted(entry.data(), n, flac_channel_mask_field, n) == 0;
}

// The new VORBIS_COMMENT block: the old vendor and the old entries edited for the fields the info changes
// (vorbis_comment_edit), every other entry as stored.
void build_comments(FLAC__StreamMetadata* block, const kpl::utf8_string& vendor, const track_info& info,
                    const old_comments& old) {
    if (vendor.length() > 0) {
        const FLAC__byte* bytes = reinterpret_cast<const FLAC__byte*>(vendor.c_str());
        if (!FLAC__format_vorbiscomment_entry_value_is_legal(bytes, vendor.length())) {
            throw ketrel_io::exception_io_data();
        }
        FLAC__StreamMetadata_VorbisComment_Entry e;
        e.length = vendor.length();
        e.entry = const_cast<FLAC__byte*>(bytes);
        if (!FLAC__metadata_object_vorbiscomment_set_vendor_string(block, e, true)) {
            throw ketrel_io::exception_io_data();
        }
    }
    std::vector<vorbis_comment_entry_text> entries;
    bool mask_stored = false;
    for (const std::string& entry : old) {
        entries.push_back(vorbis_comment_entry_text{reinterpret_cast<const uint8_t*>(entry.data()),
                                                    static_cast<uint32_t>(entry.size())});
        mask_stored = mask_stored || is_channel_mask(entry);
    }
    std::vector<std::string> edited;
    vorbis_comment_edit(entries.data(), entries.size(), info, vorbis_comment_edit_rules::flac(), edited);
    for (const std::string& entry : edited) append_entry(block, entry);
    // A channel mask the info states that no stored comment gives.
    if (!mask_stored) {
        for (uint32_t i = 0; i < info.info_count(); ++i) {
            if (kpl::stricmp_ascii(info.info_name(i), flac_channel_mask_field) == 0) {
                append_comment(block, flac_channel_mask_field, info.info_value(i));
            }
        }
    }
}

// Takes the entries, the channel mask (into the info, as a technical field) and the vendor string out of a
// comment block that is about to go.
void keep_from_old_comments(const FLAC__StreamMetadata_VorbisComment& comments, track_info& info,
                            kpl::utf8_string& vendor, old_comments& old) {
    const size_t name_length = std::strlen(flac_channel_mask_field);
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const char* entry = reinterpret_cast<const char*>(comments.comments[i].entry);
        const uint32_t length = comments.comments[i].length;
        if (!entry) continue;
        old.emplace_back(entry, length);
        if (!is_channel_mask(old.back())) continue;
        info.info_set(flac_channel_mask_field, track_info::npos, entry + name_length + 1,
                      length - static_cast<uint32_t>(name_length) - 1);
    }
    if (comments.vendor_string.entry && comments.vendor_string.length > 0) {
        vendor.set_counted(reinterpret_cast<const char*>(comments.vendor_string.entry), comments.vendor_string.length);
    }
}

// Whether a block libFLAC read into its fields is written back at the length its header states: its
// length and content disagree when the header is damaged, and a block written back with the old length
// over other content would make every block and frame behind it unreadable.
bool keeps_its_length(const FLAC__StreamMetadata& block) {
    uint64_t length = block.length;
    switch (block.type) {
        case FLAC__METADATA_TYPE_STREAMINFO: return length == FLAC__STREAM_METADATA_STREAMINFO_LENGTH;
        case FLAC__METADATA_TYPE_SEEKTABLE:
            return length == uint64_t(block.data.seek_table.num_points) * FLAC__STREAM_METADATA_SEEKPOINT_LENGTH;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            const FLAC__StreamMetadata_VorbisComment& c = block.data.vorbis_comment;
            uint64_t expected = 8 + uint64_t(c.vendor_string.length);
            for (FLAC__uint32 i = 0; i < c.num_comments; ++i) expected += 4 + uint64_t(c.comments[i].length);
            return length == expected;
        }
        case FLAC__METADATA_TYPE_CUESHEET: {
            const FLAC__StreamMetadata_CueSheet& c = block.data.cue_sheet;
            uint64_t expected = 396;  // catalogue 128, lead-in 8, flags and reserved 259, track count 1
            for (FLAC__uint32 i = 0; i < c.num_tracks; ++i) {
                expected += 36 + 12 * uint64_t(c.tracks[i].num_indices);  // offset 8, number 1, ISRC 12, flags 14,
                                                                           // index count 1; each index 12
            }
            return length == expected;
        }
        case FLAC__METADATA_TYPE_PICTURE: {
            const FLAC__StreamMetadata_Picture& p = block.data.picture;
            const uint64_t mime = p.mime_type ? std::strlen(p.mime_type) : 0;
            const uint64_t description = p.description ? std::strlen(reinterpret_cast<const char*>(p.description)) : 0;
            return length == 32 + mime + description + uint64_t(p.data_length);
        }
        default: return true;  // padding, application and unknown blocks are kept as the bytes they are
    }
}

}  // namespace

void flac_write_tags(file_stream_ref& file, const char* path, track_info& info, const abort_signal& abort,
                     const flac_stream_place& place) {
    abort.check();
    vorbis_comment_check_field_names(info);

    // A stream found other than its metadata says: libFLAC reads and rewrites an image of the metadata, and
    // the bytes around it are placed as the reader found them.
    const bool around = place.marker != 0 || place.damaged_metadata;
    uint64_t prefix = 0, audio_from = 0;
    file_stream_ref image;
    if (around) {
        if (place.marker != 0 && place.damaged_metadata) throw ketrel_io::exception_io_data();
        kpl::array<block_place> blocks;
        if (!read_layout(*file, blocks, abort, place.marker)) throw ketrel_io::exception_io_data();
        const block_place& last = blocks[blocks.count() - 1];
        const uint64_t metadata_end = last.offset + 4 + last.length;
        audio_from = metadata_end;
        if (place.damaged_metadata) {
            // Only a damaged comment block stated last is replaced; the frames are then taken from where the
            // reader looked for them.
            if (place.frames_from == 0 || blocks.count() != uint64_t(place.blocks_read) + 1 ||
                last.type != FLAC__METADATA_TYPE_VORBIS_COMMENT || place.frames_from < last.offset + 4 ||
                place.frames_from > metadata_end) {
                throw ketrel_io::exception_io_data();
            }
            audio_from = first_sync_byte(*file, place.frames_from, file->get_size(abort), abort);
        }
        prefix = place.marker;
        temp_memory_file_open(image, abort);
        file->seek(prefix, abort);
        file_copy_exact(*file, *image, metadata_end - prefix, abort);
        image->seek(0, abort);
    }

    chain_holder chain;
    io_handle target{around ? image.get() : file.get(), &abort, nullptr};
    if (!around) file->seek(0, abort);
    if (!FLAC__metadata_chain_read_with_callbacks(chain.chain(), &target, g_callbacks)) {
        if (abort.is_set()) throw ketrel_io::exception_aborted();
        throw ketrel_io::exception_io_data();
    }

    kpl::utf8_string_tight vendor;
    old_comments kept;
    uint32_t comment_blocks = 0;
    FLAC__Metadata_Iterator* it = chain.iterator();
    FLAC__metadata_iterator_init(it, chain.chain());
    uint32_t index = 0;
    // The first sound comment block stays in the chain until the new one takes its place; the other comment
    // blocks and the paddings go.
    bool comments_in_place = false;
    do {
        // The damaged block gives nothing to the new one: its reader never used it.
        const bool damaged = place.damaged_metadata && index++ == place.blocks_read;
        FLAC__MetadataType type = FLAC__metadata_iterator_get_block_type(it);
        bool remove = type == FLAC__METADATA_TYPE_PADDING || type == FLAC__METADATA_TYPE_VORBIS_COMMENT;
        if (!remove && !keeps_its_length(*FLAC__metadata_iterator_get_block(it))) {
            throw ketrel_io::exception_io_data();
        }
        if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            ++comment_blocks;
            if (!damaged) keep_from_old_comments(FLAC__metadata_iterator_get_block(it)->data.vorbis_comment, info, vendor, kept);
            if (!damaged && !comments_in_place) comments_in_place = true, remove = false;
        }
        if (remove && !FLAC__metadata_iterator_delete_block(it, false)) throw ketrel_io::exception_io_data();
    } while (FLAC__metadata_iterator_next(it));

    block_holder comments(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    build_comments(comments.get(), vendor, info, kept);

    // Only the comments change and a padding beside them has room: one header write makes the new block
    // live (see plan_switch).
    const bool in_memory = file->is_in_memory();
    uint64_t audio_offset = 0;
    if (!in_memory && !around) {
        kpl::array<block_place> blocks;
        if (read_layout(*file, blocks, abort)) {
            const block_place& last = blocks[blocks.count() - 1];
            audio_offset = last.offset + 4 + last.length;
            int comment_index = -1;
            for (uint32_t i = 0; i < blocks.count(); ++i)
                if (blocks[i].type == FLAC__METADATA_TYPE_VORBIS_COMMENT) comment_index = static_cast<int>(i);
            kpl::array<uint8_t> payload;
            comment_payload(comments.get()->data.vorbis_comment, payload);
            comment_switch plan;
            if (comment_blocks <= 1 && plan_switch(blocks, comment_index, payload, plan)) {
                // The last moment to stop: once staged, the switch follows.
                abort.check();
                write_switch(*file, plan);
                return;
            }
        }
    }

    // The new comment block where the old one was (other readers meet the blocks in the order they had), else
    // behind the last block.
    if (comments_in_place) {
        FLAC__metadata_iterator_init(it, chain.chain());
        while (FLAC__metadata_iterator_get_block_type(it) != FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            if (!FLAC__metadata_iterator_next(it)) throw ketrel_io::exception_io_data();
        }
        if (!FLAC__metadata_iterator_set_block(it, comments.get())) throw ketrel_io::exception_io_data();
    } else if (!FLAC__metadata_iterator_insert_block_after(it, comments.get())) {
        throw ketrel_io::exception_io_data();
    }
    comments.give();

    const bool grows = FLAC__metadata_chain_check_if_tempfile_needed(chain.chain(), true);
    if (grows) {
        block_holder padding(FLAC__METADATA_TYPE_PADDING);
        padding.get()->length = padding_after_growth;
        if (!FLAC__metadata_iterator_insert_block_after(it, padding.get())) throw ketrel_io::exception_io_data();
        padding.give();
    }
    if (around) {
        write_around_metadata(chain, file, path, image, prefix, audio_from, abort);
    } else if (!in_memory) {
        write_through_temporary(chain, file, path, target, audio_offset, abort);
    } else if (grows) {
        write_in_memory(chain, *file, target, abort);
    } else {
        // In place in memory: the last moment to stop; once begun, the blocks are written to their end.
        abort.check();
        target.abort = &abort_never;
        if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &target, g_callbacks)) {
            fail(abort_never, target);
        }
    }
}
