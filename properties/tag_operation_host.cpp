#include "properties/tag_operation_host.h"

#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/tasks/main_thread_queue.h"
#include "foundation/services/service_registry.h"
#include "metadata/decoding/input_probe.h"
#include "foundation/win32/popup_notice.h"
#include "properties/file_end_tags.h"

namespace {

class program_host final : public tag_operation_host {};

// The progress window of a task, made on a turn of the main-thread queue of its own: the handler that asked
// for the operation (a click on Apply, a menu choice) does not carry the window's making too. A window that
// cannot be made then (its owner went meanwhile) ends the task as aborted, as a run that never began.
class deferred_run final : public service_counted<main_thread_callback> {
public:
    deferred_run(threaded_process::task* task, uint32_t options, HWND parent, const char* title)
        : m_task(task), m_options(options), m_parent(parent), m_title(title ? title : "") {}

    void run() override {
        service_ptr<threaded_process::task> task;
        std::swap(task, m_task);
        if (!task) return;
        try {
            if (m_parent && !IsWindow(m_parent)) throw exception_win32(ERROR_INVALID_WINDOW_HANDLE);
            service_ptr<threaded_process> progress;
            service_class::get_single(progress);
            progress->run_nonblocking(task.get(), m_options, m_parent, m_title.c_str());
        } catch (const std::exception&) {
            task->on_done(nullptr, true);
        }
    }

private:
    service_ptr<threaded_process::task> m_task;
    const uint32_t m_options;
    const HWND m_parent;
    const kpl::utf8_string_pow2 m_title;
};

program_host g_program_host;
tag_operation_host* g_host = &g_program_host;

}  // namespace

void tag_operation_host::run_task(threaded_process::task* task, uint32_t options, HWND parent, const char* title) {
    main_thread_queue::post_made(new deferred_run(task, options, parent, title));
}

void tag_operation_host::open_reader(service_ptr<track_info_reader>& out, const char* path,
                                     const abort_signal& abort) {
    input_open_info_reader(out, file_stream_ref(), path, abort, false);
}

void tag_operation_host::open_writer(service_ptr<track_info_writer>& out, const char* path,
                                     const abort_signal& abort, double timeout) {
    input_open_info_writer_ex(out, file_stream_ref(), path, abort, timeout, false);
}

void tag_operation_host::open_writer_as(service_ptr<track_info_writer>& out, const char* path,
                                        const char* kind_path, const abort_signal& abort) {
    kpl::array<service_ptr<input_service>> inputs;
    input_probe().probe_path(inputs, kind_path, false);
    if (inputs.count() == 0) throw ketrel_io::exception_io_unsupported_format();
    for (uint32_t i = 0;; ++i) {
        try {
            inputs[i]->open_info_writer(out, file_stream_ref(), path, abort);
            return;
        } catch (const ketrel_io::exception_io_data&) {
            // The unsupported format among them: the next input may take the file.
            if (i + 1 == inputs.count()) throw;
        }
    }
}

void tag_operation_host::strip_file_ends(const char* path, const abort_signal& abort) {
    tag_strip_file_ends(path, abort);
}

void tag_operation_host::show_report(const char* text, const char* title) { popup_notice_show(text, title); }

tag_operation_host* tag_operation_host::install(tag_operation_host* host) {
    tag_operation_host* previous = g_host;
    g_host = host ? host : &g_program_host;
    return previous;
}

tag_operation_host& tag_operation_host::current() { return *g_host; }

uint32_t tag_operation_options(uint32_t flags) {
    uint32_t options = threaded_process::option_abort_button | threaded_process::option_progress_bar |
                       threaded_process::option_item_text;
    if (flags & 0x2) options |= threaded_process::option_no_activate;
    if (flags & 0x4) options |= threaded_process::option_delayed_window | threaded_process::option_no_activate;
    return options;
}
