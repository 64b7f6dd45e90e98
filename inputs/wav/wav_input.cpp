/*
 * Ties the chunk walk, the technical info, the tags and the sample decoders together as one input
 * service. wav_file holds the state the facets work on: open must come first, as it sets the file,
 * path and layout that the other calls use. Decoding also needs initialise, which builds a sample
 * decoder from that layout. wav_decoder and wav_writer only forward to wav_file, and tag changes
 * pass through its rewrite method.
 */
#include "inputs/wav/wav_input.h"

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/text_nocase.h"
#include "inputs/input_facets.h"
#include "inputs/safe_rewrite.h"
#include "inputs/tag_remover.h"
#include "inputs/wav/wav_chunks.h"
#include "inputs/wav/wav_info.h"
#include "inputs/wav/wav_sample_decoder.h"
#include "inputs/wav/wav_tags.h"
#include "metadata/audio_block.h"
#include "metadata/tags/tag_exceptions.h"
#include "metadata/track_info.h"

namespace {

// A file is a single subsong with index 0; any other index is refused.
void check_subsong(uint32_t subsong) {
    if (subsong != 0) throw ketrel_io::exception_io_data();
}

// What the facets share: the file, its walked layout and the current sample decoder.
class wav_file {
public:
    void open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort) {
        filesystem_open_mode(file, path, reason, abort);
        m_file = file;
        m_path = path;
        // Walking here makes a malformed file fail at open, whatever it is opened for. The test
        // for writing has to follow, since the walk is what finds the container kind.
        wav_walk_chunks(*m_file, m_layout, abort);
        if (reason == input_open_write && m_layout.kind != wav_container_riff) throw exception_tagging_unsupported();
    }

    void get_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
        check_subsong(subsong);
        wav_technical_info(m_layout, info);
        if (m_layout.kind == wav_container_riff) wav_tags_read(*m_file, info, abort);
    }

    uint32_t subsong_count() const { return 1; }
    uint32_t subsong_id(uint32_t) const { return 0; }
    file_stats get_file_stats(const abort_signal& abort) { return file_stats_read(*m_file, abort); }

    void initialise(uint32_t subsong, const abort_signal& abort) {
        check_subsong(subsong);
        // The old decoder is dropped first and the new one stored only after set_up succeeds. If
        // either step throws, m_decoder stays empty and decoder() reports it.
        m_decoder.reset();
        kpl::rc_ptr<wav_sample_decoder> d = wav_sample_decoder_create(m_layout.format);
        d->set_up(m_layout.format, m_file, m_layout.data_start, m_layout.data_size, abort);
        m_decoder = d;
    }

    wav_sample_decoder& decoder() {
        // Decoding or seeking without a successful initialise ends in this exception instead of a
        // null dereference.
        if (!m_decoder) throw kpl::exception_dynamic_assert();
        return *m_decoder;
    }

    void on_idle(const abort_signal& abort) { m_file->on_idle(abort); }

    void stage_info(uint32_t subsong, const track_info& info, const abort_signal& abort) {
        check_subsong(subsong);
        rewrite([&](tag_rewriter& r) { wav_tags_write(r, *m_file, info, abort); }, abort);
    }

    // stage_info has put the new file in place; there is nothing left to commit.
    void commit_info(const abort_signal&) {}

    void remove_tags(const abort_signal& abort) {
        rewrite([&](tag_rewriter& r) { wav_tags_strip(r, *m_file, abort); }, abort);
    }

private:
    // A file on disk gets its new content through a temporary beside it that then takes its place, so that it
    // holds the old tags or the new ones at every instant; a file in memory is edited in place.
    template <class Edit>
    void rewrite(Edit edit, const abort_signal& abort) {
        // The same edit runs either way; only the rewriter handed to it differs.
        if (m_file->is_in_memory()) {
            tag_rewriter_none none;
            edit(none);
            return;
        }
        safe_rewrite rewriter(m_path.c_str());
        // The commit is inside the try as well, so a failure or an abort in either step cancels
        // the rewriter before the exception goes on to the caller.
        try {
            edit(rewriter);
            rewriter.commit(m_file, abort);
        } catch (...) {
            rewriter.cancel();
            throw;
        }
    }

    file_stream_ref m_file;
    kpl::utf8_string_tight m_path;
    wav_layout m_layout;
    kpl::rc_ptr<wav_sample_decoder> m_decoder;
};

class wav_writer final : public file_info_writer<wav_file, track_info_writer_tag_remover> {
public:
    // Takes the same rewrite path as stage_info, with wav_tags_strip as the edit.
    void remove_all_tags(const abort_signal& abort) override { m_file.remove_tags(abort); }
};

class wav_decoder final : public file_facet<wav_file, track_decoder> {
public:
    // The unnamed second argument is ignored: no caller's flags change how the samples are
    // decoded.
    void initialise(uint32_t subsong, uint32_t, const abort_signal& abort) override {
        m_file.initialise(subsong, abort);
    }
    bool decode_chunk(audio_block& block, const abort_signal& abort) override {
        return m_file.decoder().decode(block, abort);
    }
    void seek_seconds(double seconds, const abort_signal& abort) override { m_file.decoder().seek(seconds, abort); }
    // Holds for every opened file, because wav_walk_chunks refuses one that cannot seek.
    bool can_seek() override { return true; }
    bool dynamic_info(track_info&, double&) override { return false; }
    bool dynamic_track_info(track_info&, double&) override { return false; }
    void on_idle(const abort_signal& abort) override { m_file.on_idle(abort); }
};

class wav_input final : public facet_input<wav_decoder, file_info_reader<wav_file>, wav_writer> {
public:
    bool accepts_content_type(const char*) override { return false; }
    // Only the extension counts and the first argument is ignored. A file with a fitting extension
    // but other content is turned away later, by the walk in open.
    bool accepts_extension(const char*, const char* extension) override {
        return utf8_compare_nocase_fast(extension, "wav") == 0 || utf8_compare_nocase_fast(extension, "wave") == 0 ||
               utf8_compare_nocase_fast(extension, "w64") == 0;
    }
};

// The one instance that wav_input_service returns.
service_factory_single<wav_input, input_service> g_wav_input;

}  // namespace

input_service& wav_input_service() { return g_wav_input.instance(); }
