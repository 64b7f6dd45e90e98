#pragma once
// What the FLAC tag writer's source files share. flac_write_tags (flac_tag_writer.cpp) reads the metadata
// chain and picks the way the new comments reach the file, each way in a file of its own: a switch inside a
// padding (flac_tags_in_padding.cpp), a whole new file through a temporary (flac_tags_through_temporary.cpp),
// a copy in memory for a file in memory (flac_tags_in_memory.cpp), and new metadata between kept bytes
// (flac_tags_around_metadata.cpp). The adapters that let libFLAC read and write this program's streams are
// in flac_tag_io.cpp. Only those files include this.

#include <cstdint>
#include <exception>

#include <FLAC/metadata.h>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/tasks/abort_signal.h"

class buffered_writer;
class safe_rewrite;

namespace flac_tag_write {

// The I/O adapters (flac_tag_io.cpp).

// The file behind one FLAC__IOHandle, with the abort signal its callbacks pass on and the first exception
// they met.
struct io_handle {
    file_stream* file;
    const abort_signal* abort;
    std::exception_ptr error;
};

// Callbacks over an io_handle.
extern const FLAC__IOCallbacks g_callbacks;

// The failure rule after a libFLAC call answered false.
[[noreturn]] void fail(const abort_signal& abort, io_handle& a, io_handle* b = nullptr);

// A write-only sink over a buffered_writer (g_sink_callbacks).
struct sink_handle {
    buffered_writer* out;
    const abort_signal* abort;
    std::exception_ptr error;
};

extern const FLAC__IOCallbacks g_sink_callbacks;

// A file libFLAC rewrites in place (a header, a field, a kilobyte of padding at a time): the writes that
// follow one another gather in memory and go to the file as one write when libFLAC moves elsewhere, reads, or
// is done (put_gathered).
struct gather_handle {
    io_handle io;
    kpl::array<uint8_t> pending;  // bytes for the file's position
};

// Writes what is gathered to the file; false (the exception kept in `io.error`) when that fails.
bool put_gathered(gather_handle& g);

extern const FLAC__IOCallbacks g_gather_callbacks;

// The metadata chain and its iterator, owned together.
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

// The comments switched live inside a padding (flac_tags_in_padding.cpp).

// One metadata block of the file as its header places it: the header at `offset`, then `length` bytes.
struct block_place {
    uint64_t offset;
    uint32_t type;
    uint32_t length;
    bool last;
};

// The blocks of the stream, as libFLAC finds them ("fLaC" at `marker`, or at the start or behind an ID3v2
// tag when that is 0); false when the file holds something else there.
bool read_layout(file_stream& file, kpl::array<block_place>& blocks, const abort_signal& abort,
                 uint64_t marker = 0);

// The bytes of a VORBIS_COMMENT block after its header.
void comment_payload(const FLAC__StreamMetadata_VorbisComment& c, kpl::array<uint8_t>& out);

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

// Whether the block at `comments` (-1: none) can be replaced by one of `payload` through a padding beside it,
// and how.
bool plan_switch(const kpl::array<block_place>& blocks, int comments, const kpl::array<uint8_t>& payload,
                 comment_switch& plan);

// Carries out a planned switch: once it has begun, it runs to its end.
void write_switch(file_stream& file, const comment_switch& plan);

// A file in memory rebuilt from a copy in memory (flac_tags_in_memory.cpp).
void write_in_memory(chain_holder& chain, file_stream& file, io_handle& target, const abort_signal& abort);

// The whole new file through a temporary beside the target (flac_tags_through_temporary.cpp), and the clean-up
// when such a rewrite failed.
void write_through_temporary(chain_holder& chain, file_stream_ref& file, const char* path, io_handle& target,
                             uint64_t audio_offset, const abort_signal& abort);
void rewrite_failed(safe_rewrite& rewrite, file_stream_ref& temporary, file_stream_ref& file, const char* path);

// New metadata between the bytes the reader found around it (flac_tags_around_metadata.cpp).
uint64_t first_sync_byte(file_stream& file, uint64_t from, uint64_t size, const abort_signal& abort);
void write_around_metadata(chain_holder& chain, file_stream_ref& file, const char* path, file_stream_ref& image,
                           uint64_t prefix, uint64_t audio_from, const abort_signal& abort);

}  // namespace flac_tag_write
