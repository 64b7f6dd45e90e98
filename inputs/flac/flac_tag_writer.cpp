#include "inputs/flac/flac_tag_writer.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include <FLAC/metadata.h>

#include "foundation/fs/buffered_streams.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/flac/flac_metadata.h"
#include "inputs/safe_rewrite.h"
#include "metadata/replaygain.h"
#include "metadata/vorbis_comment_block.h"
#include "metadata/vorbis_comment_fields.h"

namespace {

constexpr uint32_t padding_after_growth = 512;

// The file behind one FLAC__IOHandle, with the abort signal its callbacks pass on and the first exception
// they met.
struct io_handle {
    file_stream* file;
    const abort_signal* abort;
    std::exception_ptr error;
};

io_handle& handle_of(FLAC__IOHandle handle) { return *static_cast<io_handle*>(handle); }

size_t io_read(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    if (size == 0 || count == 0) return 0;
    try {
        size_t got = io.file->read(ptr, size * count, *io.abort);
        return got / size;
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return 0;
    }
}

size_t io_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    if (size == 0 || count == 0) return 0;
    try {
        io.file->write(ptr, size * count, *io.abort);
        return count;
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return 0;
    }
}

int io_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    io_handle& io = handle_of(handle);
    try {
        int origin = whence == SEEK_CUR ? seek_origin_current : whence == SEEK_END ? seek_origin_end : seek_origin_start;
        io.file->seek_from(offset, origin, *io.abort);
        return 0;
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return -1;
    }
}

FLAC__int64 io_tell(FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    try {
        return static_cast<FLAC__int64>(io.file->get_position(*io.abort));
    } catch (...) {
        if (!io.error) io.error = std::current_exception();
        return -1;
    }
}

int io_eof(FLAC__IOHandle handle) {
    io_handle& io = handle_of(handle);
    try {
        uint64_t size = io.file->get_size(*io.abort);
        return size != file_size_unknown && io.file->get_position(*io.abort) >= size;
    } catch (...) {
        return 1;
    }
}

int io_close(FLAC__IOHandle) { return 0; }

const FLAC__IOCallbacks g_callbacks = {&io_read, &io_write, &io_seek, &io_tell, &io_eof, &io_close};

// The failure rule after a libFLAC call answered false.
[[noreturn]] void fail(const abort_signal& abort, io_handle& a, io_handle* b = nullptr) {
    if (abort.is_set()) throw ketrel_io::exception_aborted();
    if (a.error) std::rethrow_exception(a.error);
    if (b && b->error) std::rethrow_exception(b->error);
    throw ketrel_io::exception_io_data();
}

class chain_holder {
public:
    chain_holder() : m_chain(FLAC__metadata_chain_new()), m_iterator(FLAC__metadata_iterator_new()) {
        if (!m_chain || !m_iterator) {
            release();
            kpl::throw_bad_alloc();
        }
    }
    ~chain_holder() { release(); }
    chain_holder(const chain_holder&) = delete;
    chain_holder& operator=(const chain_holder&) = delete;

    FLAC__Metadata_Chain* chain() const { return m_chain; }
    FLAC__Metadata_Iterator* iterator() const { return m_iterator; }

private:
    void release() {
        if (m_iterator) FLAC__metadata_iterator_delete(m_iterator);
        if (m_chain) FLAC__metadata_chain_delete(m_chain);
    }
    FLAC__Metadata_Chain* m_chain;
    FLAC__Metadata_Iterator* m_iterator;
};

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

// The new VORBIS_COMMENT block of the info.
void build_comments(FLAC__StreamMetadata* block, const kpl::utf8_string& vendor, const track_info& info) {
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
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        const char* name = vorbis_field_canonical_name(info.meta_name(i));
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) append_comment(block, name, info.meta_value(i, j));
    }
    const replaygain_values rg = info.get_replaygain();
    char text[replaygain_peak_text_size > replaygain_gain_text_size ? replaygain_peak_text_size
                                                                   : replaygain_gain_text_size];
    if (replaygain_gain_to_text(text, rg.album_gain)) append_comment(block, replaygain_field_album_gain, text);
    if (replaygain_peak_to_text(text, rg.album_peak)) append_comment(block, replaygain_field_album_peak, text);
    if (replaygain_gain_to_text(text, rg.track_gain)) append_comment(block, replaygain_field_track_gain, text);
    if (replaygain_peak_to_text(text, rg.track_peak)) append_comment(block, replaygain_field_track_peak, text);
    for (uint32_t i = 0; i < info.info_count(); ++i) {
        if (kpl::stricmp_ascii(info.info_name(i), flac_channel_mask_field) == 0) {
            append_comment(block, flac_channel_mask_field, info.info_value(i));
        }
    }
}

// Takes the channel-mask comments and the vendor string out of a comment block that is about to go.
void keep_from_old_comments(const FLAC__StreamMetadata_VorbisComment& comments, track_info& info,
                            kpl::utf8_string& vendor) {
    const size_t name_length = std::strlen(flac_channel_mask_field);
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const char* entry = reinterpret_cast<const char*>(comments.comments[i].entry);
        const uint32_t length = comments.comments[i].length;
        if (!entry || length <= name_length || entry[name_length] != '=') continue;
        if (kpl::stricmp_ascii_counted(entry, name_length, flac_channel_mask_field, name_length) != 0) continue;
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

// A file in memory gets the whole new content from a copy in memory: nothing on disk can be left half done.
void write_in_memory(chain_holder& chain, file_stream& file, io_handle& target, const abort_signal& abort) {
    file_stream_ref copy;
    temp_memory_file_open(copy, abort);
    io_handle out{copy.get(), &abort, nullptr};
    if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.chain(), true, &target, g_callbacks, &out,
                                                                g_callbacks)) {
        fail(abort, target, &out);
    }
    // Once the copy is complete it goes back whole: an abort no longer stops it half-way.
    file_copy_whole(file, *copy, abort_never);
}

// libFLAC's writes to the temporary (a header, a field, an 8 KiB piece of audio at a time) gathered into
// writes of `temporary_write_size`.
constexpr uint32_t temporary_write_size = 1024 * 1024;
// The most a gathered run of in-place writes holds before it goes to the file.
constexpr uint32_t max_block_bytes = 1024 * 1024;

struct sink_handle {
    buffered_writer* out;
    const abort_signal* abort;
    std::exception_ptr error;
};

size_t sink_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    sink_handle& sink = *static_cast<sink_handle*>(handle);
    if (size == 0 || count == 0) return 0;
    try {
        sink.out->write(ptr, size * count, *sink.abort);
        return count;
    } catch (...) {
        if (!sink.error) sink.error = std::current_exception();
        return 0;
    }
}

const FLAC__IOCallbacks g_sink_callbacks = {nullptr, &sink_write, nullptr, nullptr, nullptr, &io_close};

// A file libFLAC rewrites in place (a header, a field, a kilobyte of padding at a time): the writes that
// follow one another gather in memory and go to the file as one write when libFLAC moves elsewhere, reads, or
// is done (put_gathered).
struct gather_handle {
    io_handle io;
    kpl::array<uint8_t> pending;  // bytes for the file's position
};

bool put_gathered(gather_handle& g) {
    if (g.pending.count() == 0) return true;
    try {
        g.io.file->write(g.pending.data(), g.pending.count(), *g.io.abort);
        g.pending.set_count(0);
        return true;
    } catch (...) {
        if (!g.io.error) g.io.error = std::current_exception();
        return false;
    }
}

gather_handle& gather_of(FLAC__IOHandle handle) { return *static_cast<gather_handle*>(handle); }

size_t gather_read(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    return put_gathered(g) ? io_read(ptr, size, count, &g.io) : 0;
}

size_t gather_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    if (size == 0 || count == 0) return 0;
    const size_t n = size * count;
    if (n > max_block_bytes - g.pending.count()) {
        if (!put_gathered(g)) return 0;
        return io_write(ptr, size, count, &g.io);
    }
    const uint32_t at = g.pending.count();
    try {
        g.pending.resize_pow2(at + static_cast<uint32_t>(n));
    } catch (...) {
        if (!g.io.error) g.io.error = std::current_exception();
        return 0;
    }
    g.pending.set_count(at + static_cast<uint32_t>(n));
    std::memcpy(g.pending.data() + at, ptr, n);
    return count;
}

int gather_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    gather_handle& g = gather_of(handle);
    return put_gathered(g) ? io_seek(&g.io, offset, whence) : -1;
}

FLAC__int64 gather_tell(FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    return put_gathered(g) ? io_tell(&g.io) : -1;
}

int gather_eof(FLAC__IOHandle handle) {
    gather_handle& g = gather_of(handle);
    return put_gathered(g) ? io_eof(&g.io) : 1;
}

const FLAC__IOCallbacks g_gather_callbacks = {&gather_read, &gather_write, &gather_seek,
                                              &gather_tell, &gather_eof,   &io_close};

// The clean-up after a rewrite through a temporary failed: the temporary closed (or it could not be removed)
// and removed. When the replacement failed after the target was closed, the target holds its old content and
// the caller gets its file back (left empty when even that open fails). Throws nothing.
void rewrite_failed(safe_rewrite& rewrite, file_stream_ref& temporary, file_stream_ref& file, const char* path) {
    temporary.reset();
    rewrite.cancel();
    if (!file) {
        try {
            file_system_open(file, path, open_mode_modify, abort_never);
        } catch (...) {
        }
    }
}

// The whole new file goes into a temporary file beside the target, which then replaces it. Metadata that
// would fit in the old space is laid out in memory over a copy of the old metadata (libFLAC writes it in
// place there) and the audio behind it is copied as it is.
void write_through_temporary(chain_holder& chain, file_stream_ref& file, const char* path, io_handle& target,
                             uint64_t audio_offset, const abort_signal& abort) {
    safe_rewrite rewrite(path);
    file_stream_ref temporary;
    if (!rewrite.begin(temporary, abort)) throw ketrel_io::exception_io_denied();
    try {
        buffered_writer buffer(*temporary, temporary_write_size);
        if (FLAC__metadata_chain_check_if_tempfile_needed(chain.chain(), true)) {
            sink_handle out{&buffer, &abort, nullptr};
            if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.chain(), true, &target, g_callbacks,
                                                                        &out, g_sink_callbacks)) {
                if (abort.is_set()) throw ketrel_io::exception_aborted();
                if (target.error) std::rethrow_exception(target.error);
                if (out.error) std::rethrow_exception(out.error);
                throw ketrel_io::exception_io_data();
            }
            buffer.flush(abort);
        } else if (audio_offset == 0) {
            // A stream whose blocks this writer could not place but libFLAC could: the copy is whole and
            // libFLAC rewrites its metadata there.
            file_copy_whole(*temporary, *file, abort);
            gather_handle copy{{temporary.get(), &abort, nullptr}, {}};
            if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &copy, g_gather_callbacks) ||
                !put_gathered(copy)) {
                fail(abort, copy.io);
            }
        } else {
            file_stream_ref metadata;
            temp_memory_file_open(metadata, abort);
            file->seek(0, abort);
            file_copy_exact(*file, *metadata, audio_offset, abort);
            io_handle in_memory{metadata.get(), &abort, nullptr};
            if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &in_memory, g_callbacks)) {
                fail(abort, in_memory);
            }
            metadata->seek(0, abort);
            file_copy_exact(*metadata, *temporary, audio_offset, abort);
            const uint64_t size = file->get_size(abort);
            if (size == file_size_unknown || size < audio_offset) throw ketrel_io::exception_io_data();
            file->seek(audio_offset, abort);
            file_copy_exact(*file, *temporary, size - audio_offset, abort);
        }
        temporary.reset();
        target.file = nullptr;
        rewrite.commit(file, abort);
    } catch (...) {
        rewrite_failed(rewrite, temporary, file, path);
        throw;
    }
}

// One metadata block of the file as its header places it: the header at `offset`, then `length` bytes.
struct block_place {
    uint64_t offset;
    uint32_t type;
    uint32_t length;
    bool last;
};

constexpr uint32_t max_block_length = (1u << 24) - 1;

// The blocks of the stream, found as libFLAC finds them: "fLaC" at the start or right after an ID3v2 tag
// (its header's size, no footer); with a `marker` other than 0, "fLaC" right there. False when the file
// holds something else there.
bool read_layout(file_stream& file, kpl::array<block_place>& blocks, const abort_signal& abort,
                 uint64_t marker = 0) {
    const uint64_t size = file.get_size(abort);
    if (size == file_size_unknown || marker > size) return false;
    uint8_t bytes[10];
    uint64_t at = marker;
    file.seek(marker, abort);
    if (file.read(bytes, 10, abort) != 10) return false;
    if (marker == 0 && std::memcmp(bytes, "ID3", 3) == 0) {
        uint32_t tag_size = 0;
        for (int i = 6; i < 10; ++i) {
            if (bytes[i] & 0x80) return false;
            tag_size = tag_size << 7 | bytes[i];
        }
        at = 10 + uint64_t(tag_size);
        if (at + 4 > size) return false;
        file.seek(at, abort);
        if (file.read(bytes, 4, abort) != 4) return false;
    }
    if (std::memcmp(bytes, "fLaC", 4) != 0) return false;
    at += 4;
    for (;;) {
        if (at + 4 > size) return false;
        file.seek(at, abort);
        if (file.read(bytes, 4, abort) != 4) return false;
        block_place b{at, bytes[0] & 0x7Fu, uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3],
                      (bytes[0] & 0x80) != 0};
        blocks.append(b);
        at += 4 + uint64_t(b.length);
        if (at > size) return false;
        if (b.last) return true;
    }
}

void put_header(uint8_t* to, uint32_t type, uint32_t length, bool last) {
    to[0] = static_cast<uint8_t>((last ? 0x80 : 0) | type);
    to[1] = static_cast<uint8_t>(length >> 16);
    to[2] = static_cast<uint8_t>(length >> 8);
    to[3] = static_cast<uint8_t>(length);
}

void append_le32(kpl::array<uint8_t>& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) out.append(static_cast<uint8_t>(value >> (8 * k)));
}

void append_raw(kpl::array<uint8_t>& out, const void* data, uint32_t size) {
    const uint32_t at = out.count();
    out.resize_pow2(at + size);
    out.set_count(at + size);
    if (size) std::memcpy(out.data() + at, data, size);
}

// The bytes of a VORBIS_COMMENT block after its header.
void comment_payload(const FLAC__StreamMetadata_VorbisComment& c, kpl::array<uint8_t>& out) {
    append_le32(out, c.vendor_string.length);
    append_raw(out, c.vendor_string.entry, c.vendor_string.length);
    append_le32(out, c.num_comments);
    for (FLAC__uint32 i = 0; i < c.num_comments; ++i) {
        append_le32(out, c.comments[i].length);
        append_raw(out, c.comments[i].entry, c.comments[i].length);
    }
}

// A comment change made live by one 4-byte header write. `staged` goes first into the payload of a
// PADDING block, where no reader looks; then `header` at `switch_at` turns the chain onto the new comment
// block (and past the old one). The header lies within one 512-byte sector, so the device writes it whole
// or not at all.
struct comment_switch {
    uint64_t staged_at = 0;
    kpl::array<uint8_t> staged;
    uint64_t switch_at = 0;
    uint8_t header[4] = {};
    // The old comment block's bytes that the switch leaves inside a padding: zeroed once the switch is on
    // the device, so that no removed field stays behind in the file.
    uint64_t old_at = 0;
    uint64_t old_size = 0;
};

constexpr uint32_t sector_size = 512;

bool within_one_sector(uint64_t offset) { return offset % sector_size <= sector_size - 4; }

// The ways a comment block of `payload` bytes can replace the block at `comments` (-1: none) through a
// neighbouring PADDING block:
// - the padding just before the comments: the new block takes the padding's header, its payload follows,
//   and a PADDING header behind it covers the rest up to the end of the old comments;
// - the padding just after the comments: the new block (header, payload, and a PADDING header for the
//   rest when there is one) goes into the padding's payload, and the old comment header becomes a PADDING
//   header spanning the old comments and the old padding header;
// - no comments: the new block takes the header of any padding, with the rest behind it.
bool plan_switch(const kpl::array<block_place>& blocks, int comments, const kpl::array<uint8_t>& payload,
                 comment_switch& plan) {
    const uint32_t n = payload.count();
    if (n > max_block_length) return false;
    auto rest_header = [&](uint32_t length, bool last) {
        uint8_t h[4];
        put_header(h, FLAC__METADATA_TYPE_PADDING, length, last);
        append_raw(plan.staged, h, 4);
    };
    if (comments >= 0) {
        const block_place& old = blocks[comments];
        if (comments > 0 && blocks[comments - 1].type == FLAC__METADATA_TYPE_PADDING) {
            const block_place& p = blocks[comments - 1];
            const uint64_t rest = uint64_t(p.length) + old.length - n;
            if (p.length >= uint64_t(n) + 4 && rest <= max_block_length && within_one_sector(p.offset)) {
                plan.staged_at = p.offset + 4;
                append_raw(plan.staged, payload.data(), n);
                rest_header(static_cast<uint32_t>(rest), old.last);
                plan.switch_at = p.offset;
                put_header(plan.header, FLAC__METADATA_TYPE_VORBIS_COMMENT, n, false);
                plan.old_at = old.offset;
                plan.old_size = 4 + uint64_t(old.length);
                return true;
            }
        }
        if (uint32_t(comments) + 1 < blocks.count() && blocks[comments + 1].type == FLAC__METADATA_TYPE_PADDING) {
            const block_place& p = blocks[comments + 1];
            const bool exact = p.length == uint64_t(n) + 4;
            if ((exact || p.length >= uint64_t(n) + 8) && uint64_t(old.length) + 4 <= max_block_length &&
                within_one_sector(old.offset)) {
                plan.staged_at = p.offset + 4;
                uint8_t h[4];
                put_header(h, FLAC__METADATA_TYPE_VORBIS_COMMENT, n, exact && p.last);
                append_raw(plan.staged, h, 4);
                append_raw(plan.staged, payload.data(), n);
                if (!exact) rest_header(p.length - n - 8, p.last);
                plan.switch_at = old.offset;
                put_header(plan.header, FLAC__METADATA_TYPE_PADDING, old.length + 4, false);
                plan.old_at = old.offset + 4;  // the old payload and the old padding's header
                plan.old_size = uint64_t(old.length) + 4;
                return true;
            }
        }
        return false;
    }
    for (const block_place& p : blocks) {
        if (p.type != FLAC__METADATA_TYPE_PADDING || !within_one_sector(p.offset)) continue;
        const bool exact = p.length == n;
        if (!exact && p.length < uint64_t(n) + 4) continue;
        plan.staged_at = p.offset + 4;
        append_raw(plan.staged, payload.data(), n);
        if (!exact) rest_header(p.length - n - 4, p.last);
        plan.switch_at = p.offset;
        put_header(plan.header, FLAC__METADATA_TYPE_VORBIS_COMMENT, n, exact && p.last);
        return true;
    }
    return false;
}

// Stages, flushes, switches, flushes, then zeroes the old comments and flushes. Until the switch is written
// the file reads as before; when staging or the switch fails, the padding gets its old bytes back (the file
// is then byte for byte what it was).
void write_switch(file_stream& file, const comment_switch& plan) {
    const abort_signal& never = abort_never;
    kpl::array<uint8_t> before;
    before.resize_exact(plan.staged.count());
    file.seek(plan.staged_at, never);
    file.read_exact(before.data(), before.count(), never);
    bool staged = false;
    try {
        file.seek(plan.staged_at, never);
        staged = true;
        file.write(plan.staged.data(), plan.staged.count(), never);
        file_flush(file, never);
        file.seek(plan.switch_at, never);
        file.write(plan.header, 4, never);
    } catch (...) {
        if (staged) {
            try {
                file.seek(plan.staged_at, never);
                file.write(before.data(), before.count(), never);
            } catch (...) {
            }
        }
        throw;
    }
    // The new comments are in place; the flush only hurries them to the device, and its failure does not
    // make the change one that did not happen.
    try {
        file_flush(file, never);
    } catch (...) {
        return;
    }
    // Only once the switch is on the device do the old comments lie in padding whatever happens; then
    // they become the zeros a padding holds. A failure here leaves some of their text behind, never a
    // file that reads other than the new one.
    if (plan.old_size == 0) return;
    try {
        kpl::array<uint8_t> zeros;
        zeros.resize_exact(static_cast<uint32_t>(plan.old_size));
        file.seek(plan.old_at, never);
        file.write(zeros.data(), zeros.count(), never);
        file_flush(file, never);
    } catch (...) {
    }
}

// The first byte at or after `from` that a frame can start with (0xFF); the file's size when there is none.
// libFLAC, looking for a frame from `from`, passes every byte before it without a trace.
uint64_t first_sync_byte(file_stream& file, uint64_t from, uint64_t size, const abort_signal& abort) {
    uint8_t chunk[4096];
    file.seek(from, abort);
    for (uint64_t at = from; at < size;) {
        const size_t got = file.read(chunk, sizeof chunk, abort);
        if (got == 0) break;
        const void* hit = std::memchr(chunk, 0xFF, got);
        if (hit) return at + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - chunk);
        at += got;
    }
    return size;
}

// The new file made whole from three parts: the old file's first `prefix` bytes, the new metadata libFLAC
// writes from the chain it read out of `image` (the old metadata as it lies in the file), and the old file's
// bytes from `audio_from` to its end. A file on disk gets it through a temporary file (as
// write_through_temporary), a file in memory from a copy in memory.
void write_around_metadata(chain_holder& chain, file_stream_ref& file, const char* path, file_stream_ref& image,
                           uint64_t prefix, uint64_t audio_from, const abort_signal& abort) {
    io_handle source{image.get(), &abort, nullptr};
    file_stream_ref head;
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain.chain(), true)) {
        temp_memory_file_open(head, abort);
        io_handle out{head.get(), &abort, nullptr};
        if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.chain(), true, &source, g_callbacks, &out,
                                                                    g_callbacks)) {
            fail(abort, source, &out);
        }
    } else {
        if (!FLAC__metadata_chain_write_with_callbacks(chain.chain(), true, &source, g_callbacks)) fail(abort, source);
        head = image;
    }
    const uint64_t size = file->get_size(abort);
    if (size == file_size_unknown || size < audio_from || audio_from < prefix) throw ketrel_io::exception_io_data();
    auto fill = [&](file_stream& out) {
        file->seek(0, abort);
        file_copy_exact(*file, out, prefix, abort);
        head->seek(0, abort);
        file_copy_exact(*head, out, head->get_size(abort), abort);
        file->seek(audio_from, abort);
        file_copy_exact(*file, out, size - audio_from, abort);
    };
    if (file->is_in_memory()) {
        file_stream_ref copy;
        temp_memory_file_open(copy, abort);
        fill(*copy);
        // Once the copy is complete it goes back whole: an abort no longer stops it half-way.
        file_copy_whole(*file, *copy, abort_never);
        return;
    }
    safe_rewrite rewrite(path);
    file_stream_ref temporary;
    if (!rewrite.begin(temporary, abort)) throw ketrel_io::exception_io_denied();
    try {
        fill(*temporary);
        temporary.reset();
        rewrite.commit(file, abort);
    } catch (...) {
        rewrite_failed(rewrite, temporary, file, path);
        throw;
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
    uint32_t comment_blocks = 0;
    FLAC__Metadata_Iterator* it = chain.iterator();
    FLAC__metadata_iterator_init(it, chain.chain());
    uint32_t index = 0;
    do {
        // The damaged block gives nothing to the new one: its reader never used it.
        const bool damaged = place.damaged_metadata && index++ == place.blocks_read;
        FLAC__MetadataType type = FLAC__metadata_iterator_get_block_type(it);
        const bool remove = type == FLAC__METADATA_TYPE_PADDING || type == FLAC__METADATA_TYPE_VORBIS_COMMENT;
        if (!remove && !keeps_its_length(*FLAC__metadata_iterator_get_block(it))) {
            throw ketrel_io::exception_io_data();
        }
        if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            ++comment_blocks;
            if (!damaged) keep_from_old_comments(FLAC__metadata_iterator_get_block(it)->data.vorbis_comment, info, vendor);
        }
        if (remove && !FLAC__metadata_iterator_delete_block(it, false)) throw ketrel_io::exception_io_data();
    } while (FLAC__metadata_iterator_next(it));

    block_holder comments(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    build_comments(comments.get(), vendor, info);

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

    if (!FLAC__metadata_iterator_insert_block_after(it, comments.get())) throw ketrel_io::exception_io_data();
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
