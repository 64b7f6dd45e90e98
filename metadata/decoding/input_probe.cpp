/*
 * Finds an input that can open a path and has it create a decoder, info reader or info writer.
 * Each member open function wraps the matching input_service method in a facet_opener and hands it
 * to probe, which gathers candidates by content type or else by extension. try_candidates then
 * runs the opener on them in order until one succeeds or an error ends the search. The free
 * functions do the same over the program's registered inputs, and the _ex pair repeats a writer
 * open while the file is in use.
 */
#include "metadata/decoding/input_probe.h"

#include "foundation/fs/file_system.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/path_names.h"
#include "foundation/kpl/string.h"
#include "foundation/tasks/tick_timer.h"

// Binds one input_service open method to the caller's output, so that a single probing routine
// serves the three facets. It keeps a reference to that output and must not outlive the call that
// made it.
template <class Facet>
class input_probe::facet_opener final : public input_probe::opener {
public:
    using method = void (input_service::*)(service_ptr<Facet>&, file_stream_ref, const char*, const abort_signal&);
    facet_opener(service_ptr<Facet>& out, method m) : m_out(out), m_method(m) {}

    void open(input_service& input, file_stream_ref file, const char* path, const abort_signal& abort) override {
        (input.*m_method)(m_out, file, path, abort);
    }

private:
    service_ptr<Facet>& m_out;
    method m_method;
};

input_probe::input_probe() : m_inputs(service_class::find(input_service::class_guid)) {}

namespace {

// Clears the output first, which lets probe reuse one array for both searches. The flag is checked
// before the test, so a skipped input is never asked about the file.
template <class Test>
void collect(const service_class_entry* inputs, kpl::array<service_ptr<input_service>>& out, bool skip_flagged,
             Test test) {
    out.clear();
    service_iterator it(inputs);
    service_ref each;
    while (it.next(each)) {
        input_service* input = each.as<input_service>();
        if (skip_flagged && (input->get_input_flags() & input_service::flag_skippable)) continue;
        if (test(*input)) out.append(service_ptr<input_service>(input));
    }
}

}  // namespace

void input_probe::probe_content_type(kpl::array<service_ptr<input_service>>& out, const char* content_type,
                                     bool skip_flagged) const {
    collect(m_inputs, out, skip_flagged,
            [content_type](input_service& input) { return input.accepts_content_type(content_type); });
}

void input_probe::probe_path(kpl::array<service_ptr<input_service>>& out, const char* path,
                             bool skip_flagged) const {
    // The lambda holds this buffer by reference; collect runs it before returning, so the buffer
    // lives long enough.
    char extension[32];
    kpl::extension_of(path, extension);
    collect(m_inputs, out, skip_flagged,
            [path, &extension](input_service& input) { return input.accepts_extension(path, extension); });
}

void input_probe::try_candidates(const kpl::array<service_ptr<input_service>>& candidates, opener& open,
                                 file_stream_ref file, const char* path, const abort_signal& abort) {
    // The loop below would replace a lone candidate's data error with a plain exception_io_data,
    // losing a more specific type; the direct call keeps it.
    if (candidates.count() == 1) {
        open.open(*candidates[0], file, path, abort);
        return;
    }
    kpl::utf8_string_tight first_message;
    uint32_t data_errors = 0;
    // The candidates share one stream. An input rewinds a file that is passed in, so what a failed
    // candidate has read does not shift the next one's start.
    for (const service_ptr<input_service>& candidate : candidates) {
        try {
            open.open(*candidate, file, path, abort);
            return;
        } catch (const ketrel_io::exception_io_unsupported_format&) {
            // Not this input's file after all: the next one may take it.
        } catch (const ketrel_io::exception_io_data& e) {
            if (data_errors++ == 0) first_message = e.what();
        }
    }
    if (data_errors >= 2) throw ketrel_io::exception_io_data();
    if (data_errors == 1) throw ketrel_io::exception_io_data(first_message.c_str());
    throw ketrel_io::exception_io_unsupported_format();
}

void input_probe::probe(opener& open, file_stream_ref file, const char* path, uint32_t reason,
                        const abort_signal& abort, bool skip_flagged) const {
    // The parameter is this function's own reference, so a stream opened here reaches the
    // candidates but not the caller's variable. It is opened for modification when a writer is
    // wanted, because the candidate receives this very stream.
    if (!file) {
        filesystem_provider_ref provider;
        if (file_system_try_find(path, provider) && provider->open_before_probe()) {
            file_system_open(file, path, reason == input_open_write ? open_mode_modify : open_mode_read, abort);
        }
    }
    kpl::array<service_ptr<input_service>> candidates;
    if (file) {
        kpl::utf8_string_tight content_type;
        if (file->get_content_type(content_type)) {
            probe_content_type(candidates, content_type.c_str(), skip_flagged);
            // Once an input takes the content type the search is settled: when these candidates
            // fail, their exception goes out and no extension search follows.
            if (candidates.count() > 0) {
                try_candidates(candidates, open, file, path, abort);
                return;
            }
        }
    }
    // Also reached with a file in hand, when it reports no content type or no input takes the one
    // it reports.
    probe_path(candidates, path, skip_flagged);
    if (candidates.count() == 0) throw ketrel_io::exception_io_unsupported_format();
    try_candidates(candidates, open, file, path, abort);
}

// The reason passed on only affects how probe itself opens a file: decoding and reading info both
// open it for reading.
void input_probe::open_decoder(service_ptr<track_decoder>& out, file_stream_ref file, const char* path,
                               const abort_signal& abort, bool skip_flagged) const {
    facet_opener<track_decoder> open(out, &input_service::open_decoder);
    probe(open, file, path, input_open_decode, abort, skip_flagged);
}

void input_probe::open_info_reader(service_ptr<track_info_reader>& out, file_stream_ref file, const char* path,
                                   const abort_signal& abort, bool skip_flagged) const {
    facet_opener<track_info_reader> open(out, &input_service::open_info_reader);
    probe(open, file, path, input_open_info, abort, skip_flagged);
}

void input_probe::open_info_writer(service_ptr<track_info_writer>& out, file_stream_ref file, const char* path,
                                   const abort_signal& abort, bool skip_flagged) const {
    facet_opener<track_info_writer> open(out, &input_service::open_info_writer);
    probe(open, file, path, input_open_write, abort, skip_flagged);
}

// Looks the inputs up anew on each call; the temporary probe lives until the open returns.
void input_open_decoder(service_ptr<track_decoder>& out, file_stream_ref file, const char* path,
                        const abort_signal& abort, bool skip_flagged) {
    input_probe().open_decoder(out, file, path, abort, skip_flagged);
}

void input_open_info_reader(service_ptr<track_info_reader>& out, file_stream_ref file, const char* path,
                            const abort_signal& abort, bool skip_flagged) {
    input_probe().open_info_reader(out, file, path, abort, skip_flagged);
}

void input_open_info_writer(service_ptr<track_info_writer>& out, file_stream_ref file, const char* path,
                            const abort_signal& abort, bool skip_flagged) {
    input_probe().open_info_writer(out, file, path, abort, skip_flagged);
}

void input_open_info_writer_ex(const input_probe& probe, service_ptr<track_info_writer>& out, file_stream_ref file,
                               const char* path, const abort_signal& abort, double timeout_seconds,
                               bool skip_flagged) {
    tick_timer timer;
    timer.start();
    for (;;) {
        try {
            probe.open_info_writer(out, file, path, abort, skip_flagged);
            return;
        } catch (const ketrel_io::exception_io_sharing_violation&) {
            // Checked after a failed try, so the file is tried at least once even with a timeout
            // of 0. Time spent inside the tries counts too: with 0.5, a failure at 0.3 s leads to
            // another wait, one at 0.51 s is rethrown.
            if (timer.query_seconds() > timeout_seconds) throw;
        }
        abort.sleep(0.01);
    }
}

// One probe serves all the retries, so the inputs are looked up once.
void input_open_info_writer_ex(service_ptr<track_info_writer>& out, file_stream_ref file, const char* path,
                               const abort_signal& abort, double timeout_seconds, bool skip_flagged) {
    input_open_info_writer_ex(input_probe(), out, file, path, abort, timeout_seconds, skip_flagged);
}
