// The play command of vorn-inspect: the real playback controller, engine and output, run as the program's
// start-up runs them (hidden window, main-thread queue, message loop), with every event printed.
//
//     vorn-inspect play a.flac b.flac --volume -6 --at 2:pause --at 3:play --at 5:seek=30
//     0.012 volume -6.00
//     0.015 starting 1 0
//     0.140 new_track 0
//     2.003 pause 1
//     ...
//     9.870 stopped 1
//
// Every subsong of each FILE is listed in order (a file that cannot be read as subsong 0); the play order
// gets the list and its first item, then start(1). The run ends after "stopped" 0, 1 or 3, once the
// output thread has ended; where the output ran dry while more audio was coming (the machine did not keep up),
// a last line "underruns N" says how often.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/fs/path_lock.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/guid.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/ref_array.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/services/advanced_setting_entries.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/thread.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "metadata/tag_operations.h"
#include "metadata/track_handle.h"
#include "metadata/track_info.h"
#include "playback/item_list.h"
#include "playback/output/ds_output_thread.h"
#include "playback/output/output_selection.h"
#include "playback/play_order.h"
#include "playback/playback_controller.h"
#include "playback/playback_error_window.h"
#include "playback/playback_listener.h"
#include "playback/playback_trace.h"
#include "playback/replaygain_settings_service.h"
#include "shell/hidden_window.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tools/inspect/inspect_command.h"

namespace {

// Plays the named files through the real controller and prints each playback event with its time
// since the start. run_play sets up services, settings, the hidden window and the engine, then
// pumps messages until a final stop has been seen and no tag write is still running. A 10 ms timer
// on that loop starts the timed commands, and listener events and the results of the tag-writing
// threads end up in print on the same thread. They share one play_run through g_run, which has to
// be set, with its start tick, before anything prints. Scope guards undo the set-up in reverse
// order.
void play_command_set_fade(advanced_integer_entry& entry, const char* text, const char* what) {
    const double ms = inspect_number(text, what);
    // Both ends of the range are accepted and fractions are not: 0, 250 and 10000 pass, 250.5 and
    // 10001 are refused.
    if (ms < 0 || ms > 10000 || ms != std::floor(ms)) inspect_bad_argument(what, text);
    entry->set_text_value(text, std::strlen(text));
}

struct timed_command {
    double seconds;
    kpl::utf8_string_tight command;
    // Set just before the command runs, so that a later tick skips it.
    bool done;
};

// The run's state, reached from the listener, the timer and the writer threads' results.
struct play_run {
    DWORD start_tick = 0;
    inspect_output* out = nullptr;
    std::vector<track_handle_ref> tracks;
    std::vector<timed_command> commands;
    bool ended = false;
    // Raised when a write is started and lowered when its result is printed. Both happen on the
    // main thread, so a plain integer is enough.
    uint32_t writes_running = 0;
    // The one field changed from the output thread, hence the interlocked access here and in
    // run_play.
    volatile LONG underruns = 0;
};
// Points at the local variable of run_play and is null outside it. The timer procedure and the
// listener methods get no context argument, so this is their way to the run.
play_run* g_run = nullptr;

void print(const char* event) {
    char stamp[32];
    // The subtraction is unsigned, so the time stays right when the tick count wraps during a run:
    // a start at 4294967000 and a reading of 200 give 496 ms, printed as 0.496.
    std::snprintf(stamp, sizeof stamp, "%.3f ", (GetTickCount() - g_run->start_tick) * 0.001);
    kpl::utf8_string_pow2 line(stamp);
    line << event;
    g_run->out->line(line.c_str());
}

// Compares handle pointers, not paths. If two entries hold the same handle, the lower index is
// reported; a track outside the list gives -1.
int index_of(const track_handle* track) {
    for (size_t i = 0; i < g_run->tracks.size(); ++i) {
        if (g_run->tracks[i].get() == track) return static_cast<int>(i);
    }
    return -1;
}

class event_printer final : public playback_listener {
public:
    void on_starting(int command, bool paused) override { printf_event("starting %d %d", command, paused ? 1 : 0); }
    void on_new_track(track_handle* track) override {
        printf_event("new_track %d", index_of(track));
        // The callback gives back one reference on the track, so the index has to be worked out
        // before this and the pointer must not be kept. on_track_info_changed does the same.
        if (track) track->release();
    }
    void on_stopped(int reason) override {
        printf_event("stopped %d", reason);
        // Reason 2 is printed but leaves the run going. Any other reason lets the message loop
        // end, and timed commands that are not yet due by then are dropped.
        if (reason != 2) g_run->ended = true;
    }
    void on_seek(double seconds) override { printf_event("seek %.3f", seconds); }
    void on_pause_changed(bool paused) override { printf_event("pause %d", paused ? 1 : 0); }
    void on_track_info_changed(track_handle* track) override {
        printf_event("info %d", index_of(track));
        if (track) track->release();
    }
    void on_time(double seconds) override { printf_event("time %.0f", seconds); }
    void on_volume(float db) override { printf_event("volume %.2f", db); }

private:
    template <class... A>
    void printf_event(const char* format, A... a) {
        // Longer text would be cut off by snprintf, not written past the buffer; the formats used
        // here hold one or two numbers and stay far below it.
        char text[128];
        std::snprintf(text, sizeof text, format, a...);
        print(text);
    }
};

// Counts the output's underruns (on the output thread).
void on_trace_mark(const char* what, double, void* context) {
    // Marks are told apart by their text, and all but this one are ignored. The run comes in as
    // the context given to playback_trace_set_observer. Nothing is printed from here; run_play
    // reads the total after the output thread has ended.
    if (std::strcmp(what, "device: underrun") == 0) InterlockedIncrement(&static_cast<play_run*>(context)->underruns);
}

// Folds a message of several lines into one output line, so that each event stays on a line of its
// own: "a\r\nb" becomes "error a | b".
void on_error_message(const char* message, void*) {
    kpl::utf8_string_pow2 line("error ");
    for (const char* p = message; *p; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n') line << " | ";
        else line.append_char(*p);
    }
    print(line.c_str());
}

// A tag write of one track on a worker thread, as the tag operations write: exclusive path lock, info
// writer, commit. The result is printed on the main thread.
class tag_writer final : public kpl::thread {
public:
    tag_writer(int index, const track_handle_ref& track, const char* field, const char* value)
        : m_index(index), m_track(track), m_field(field), m_value(value) {}
    // Waits here and not in a base destructor, because body() uses the members below, and they are
    // destroyed as soon as this destructor has finished.
    ~tag_writer() override { wait_and_close(); }

private:
    void body() override {
        try {
            const track_location& location = m_track->get_location();
            service_ref lock;
            path_lock_manager::acquire_exclusive(lock, location.get_path(), abort_never);
            service_ptr<track_info_writer> writer;
            input_open_info_writer_ex(writer, file_stream_ref(), location.get_path(), abort_never, 0.5, false);
            track_info_store info;
            // The present info is read first and one field is changed in it, so the other fields
            // are staged with the values they had.
            writer->get_info(location.get_subsong(), info, abort_never);
            info.meta_set(m_field.c_str(), track_info::npos, m_value.c_str(), track_info::npos);
            writer->stage_info(location.get_subsong(), info, abort_never);
            writer->commit_info(abort_never);
            // The writer is dropped before the same path is opened again for reading below.
            writer.release();
            // As the tag operations do: the file's info is read back into its tracks, and the changed ones are
            // announced on the main thread (the audible one reaches the listeners as on_track_info_changed).
            service_ptr<tag_operations> ops;
            service_class::get_single(ops);
            service_ptr<tag_operations_ext> ext;
            // Without the extended interface the read-back is skipped, and the write is still
            // reported as done.
            if (service_query(ops.get(), ext)) {
                service_ptr<info_hint_collector> hints;
                ext->create_info_hint_collector(hints);
                service_ptr<track_info_reader> reader;
                input_open_info_reader(reader, file_stream_ref(), location.get_path(), abort_never, false);
                hints->add_hints_from_reader(location.get_path(), reader.get(), abort_never);
                reader.release();
                // The reader and then the path lock are given up before the commit, so the
                // announcement of changed tracks does not happen with the file still locked by
                // this thread.
                lock.release();
                hints->commit();
            }
            report(nullptr);
        } catch (std::exception& e) {
            report(e.what());
        }
    }

    // Called on the worker thread with null for success or the error text. It prints nothing
    // itself: it posts an object whose run() prints and lowers the counter on the main thread.
    void report(const char* failure) {
        class done final : public service_counted<main_thread_callback> {
        public:
            // The text is copied into m_text, since the pointer from what() is not good for longer
            // than the catch block, and run() comes later.
            done(int index, const char* failure) : m_index(index), m_failed(failure != nullptr), m_text(failure ? failure : "") {}
            void run() override {
                char text[64];
                // Both formats take the index alone. The error text is appended to the growing
                // string afterwards, so its length does not matter to this small buffer.
                std::snprintf(text, sizeof text, m_failed ? "write-failed %d " : "written %d", m_index);
                kpl::utf8_string_pow2 line(text);
                if (m_failed) line << m_text.c_str();
                print(line.c_str());
                --g_run->writes_running;
            }

        private:
            int m_index;
            bool m_failed;
            kpl::utf8_string_tight m_text;
        };
        service_ref ref;
        ref.attach(static_cast<main_thread_callback*>(new done(m_index, failure)));
        main_thread_queue::post(static_cast<main_thread_callback*>(ref.get()));
    }

    int m_index;
    track_handle_ref m_track;
    kpl::utf8_string_tight m_field, m_value;
};
// Owns the writers started by run_command. They are deleted after the message loop, and each
// delete waits for its thread.
std::vector<tag_writer*> g_writers;

service_ptr<playback_controller> controller() {
    service_ptr<playback_controller> c;
    service_class::get_single(c);
    return c;
}

// Carries out one timed command on the main thread. It checks nothing and ignores unknown names,
// relying on validate_command having passed the text before playback began; a new command has to
// be added to both functions.
void run_command(const char* name) {
    service_ptr<playback_controller> c = controller();
    if (std::strcmp(name, "play") == 0) {
        // While paused, "play" resumes at the present position; otherwise it starts playback with
        // command 1.
        if (c->is_paused()) c->set_paused(false);
        else c->start(1, false);
    } else if (std::strcmp(name, "pause") == 0) {
        c->set_paused(!c->is_paused());
    } else if (std::strcmp(name, "stop") == 0) {
        c->stop();
    } else if (std::strcmp(name, "next") == 0) {
        c->start(2, false);
    } else if (std::strcmp(name, "prev") == 0) {
        c->start(3, false);
    } else if (std::strncmp(name, "seek=", 5) == 0) {
        c->seek(std::strtod(name + 5, nullptr));
    } else if (std::strncmp(name, "seek-delta=", 11) == 0) {
        c->seek_by(std::strtod(name + 11, nullptr));
    } else if (std::strncmp(name, "volume=", 7) == 0) {
        c->set_volume(static_cast<float>(std::strtod(name + 7, nullptr)));
    } else if (std::strcmp(name, "mute") == 0) {
        c->volume_mute_toggle();
    } else if (std::strcmp(name, "position") == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "position %.3f", c->get_position());
        print(text);
    } else if (std::strcmp(name, "restart-output") == 0) {
        service_ptr<playback_controller_ext> ext;
        if (service_query(c.get(), ext)) ext->restart_output();
    } else if (std::strncmp(name, "write=", 6) == 0) {
        const char* p = name + 6;
        char* end = nullptr;
        const long index = std::strtol(p, &end, 10);
        // For "write=0:title=New", end stands on the colon and equals on the sign after "title",
        // so the field is the 5 characters between them and the value is "New". The first equals
        // sign ends the field, so a value may contain more of them.
        const char* equals = std::strchr(end + 1, '=');
        kpl::utf8_string_tight field(end + 1, static_cast<uint32_t>(equals - end - 1));
        tag_writer* w = new tag_writer(static_cast<int>(index), g_run->tracks[static_cast<size_t>(index)], field.c_str(),
                                       equals + 1);
        g_writers.push_back(w);
        // Counted before the thread starts, and lowered only by the posted result. The message
        // loop therefore stays alive until the outcome has been printed, even if playback has
        // already stopped.
        ++g_run->writes_running;
        w->start();
    }
}

// Checks a command before playback starts, so that a typing error ends the run at once and not
// seconds into it. The name is the command alone, while text is the whole option value for the
// error message.
void validate_command(const char* text, const char* name, size_t track_count) {
    static const char* const plain[] = {"play", "pause", "stop", "next", "prev", "mute", "position", "restart-output"};
    for (const char* p : plain) {
        if (std::strcmp(name, p) == 0) return;
    }
    // The number is parsed only for its check and thrown away; run_command parses it again when
    // the command is due.
    if (std::strncmp(name, "seek=", 5) == 0) return (void)inspect_number(name + 5, "bad --at seek");
    if (std::strncmp(name, "seek-delta=", 11) == 0) return (void)inspect_number(name + 11, "bad --at seek-delta");
    if (std::strncmp(name, "volume=", 7) == 0) return (void)inspect_number(name + 7, "bad --at volume");
    if (std::strncmp(name, "write=", 6) == 0) {
        char* end = nullptr;
        const long index = std::strtol(name + 6, &end, 10);
        // Needs digits, a colon, the index of a listed track and a field name of at least one
        // character. With two tracks, "write=1:title=" passes and sets an empty value, while
        // "write=2:title=x" and "write=0:=x" are refused.
        if (end == name + 6 || *end != ':' || index < 0 || static_cast<size_t>(index) >= track_count ||
            !std::strchr(end + 1, '=') || std::strchr(end + 1, '=') == end + 1) {
            inspect_bad_argument("bad --at write", text);
        }
        return;
    }
    inspect_bad_argument("bad --at", text);
}

void CALLBACK command_timer(HWND, UINT, UINT_PTR, DWORD) {
    const double now = (GetTickCount() - g_run->start_tick) * 0.001;
    // Every command that is due runs in this tick, in list order and not by time. If a late tick
    // finds commands for 3 s and 2 s both due, the one listed first goes first.
    for (timed_command& c : g_run->commands) {
        if (c.done || now < c.seconds) continue;
        // Marked before the call, so that a timer message handled while the command is still
        // running cannot start it a second time.
        c.done = true;
        run_command(c.command.c_str());
    }
}

// Adds one handle per subsong to the run's tracks and to the list for the play order, and hands
// the file's info to the collector, which the caller commits once for all files.
void list_file(const char* argument, kpl::ref_array& handles, service_ptr<info_hint_collector>& hints) {
    kpl::utf8_string_tight path("file://");
    path << inspect_path(argument);
    std::vector<uint32_t> subsongs;
    try {
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file_stream_ref(), path.c_str(), abort_never, false);
        // The ids reported by the reader are stored, not the loop counter, since the two need not
        // be equal.
        for (uint32_t i = 0; i < reader->subsong_count(); ++i) subsongs.push_back(reader->subsong_id(i));
        hints->add_hints_from_reader(path.c_str(), reader.get(), abort_never);
    } catch (ketrel_io::exception_aborted&) {
        throw;
    } catch (std::exception&) {
        // Replaces whatever was collected before the failure, so a file that breaks halfway is
        // still listed exactly once. Playback then gets to meet the error itself and report it.
        subsongs.assign(1, 0);
    }
    for (uint32_t subsong : subsongs) {
        track_handle_ref h;
        track_handle_registry::get().get_handle(h, track_location(path.c_str(), subsong));
        // Both lists grow together, so an index in the printed events or in a "write=" command is
        // also the position in the play order's list.
        g_run->tracks.push_back(h);
        handles.append(h.get());
    }
}

int run_play(const inspect_arguments& args, inspect_output& out) {
    static const char* const options[] = {"replaygain", "rg-processing", "preamp-with", "preamp-without",
                                          "volume", "fade-out", "fade-seek", "fade-pause", "device", "repeat",
                                          "start-paused", "at", nullptr};
    args.expect(0xFFFFFFFF, options);
    args.required(0, "FILE");
    inspect_ensure_services();

    play_run run;
    run.out = &out;
    g_run = &run;
    // Declared before the other guards and so destroyed after them: the callbacks run by the last
    // queue drain still find g_run set.
    struct run_scope {
        ~run_scope() { g_run = nullptr; }
    } run_guard;

    // Source and processing are reset, so a run does not depend on the stored choice. The two
    // preamps keep their stored values unless an option replaces them.
    replaygain_settings rg = replaygain_settings_get();
    rg.source = replaygain_settings::source_none;
    rg.processing = replaygain_settings::processing_none;
    if (const char* text = args.option("replaygain")) {
        if (std::strcmp(text, "track") == 0) rg.source = replaygain_settings::source_track;
        else if (std::strcmp(text, "album") == 0) rg.source = replaygain_settings::source_album;
        else inspect_bad_argument("bad --replaygain", text);
        // Choosing a source also turns gain on. --rg-processing is read afterwards and wins:
        // "--replaygain album --rg-processing 0" ends with the album source and processing 0.
        rg.processing = replaygain_settings::processing_apply_gain;
    }
    if (const char* text = args.option("rg-processing")) {
        const double n = inspect_number(text, "bad --rg-processing");
        if (n < 0 || n > 3 || n != std::floor(n)) inspect_bad_argument("bad --rg-processing", text);
        rg.processing = static_cast<uint32_t>(n);
    }
    if (const char* text = args.option("preamp-with")) {
        rg.preamp_with_gain = static_cast<float>(inspect_number(text, "bad --preamp-with"));
    }
    if (const char* text = args.option("preamp-without")) {
        rg.preamp_without_gain = static_cast<float>(inspect_number(text, "bad --preamp-without"));
    }
    double volume = 0;
    const bool set_volume = args.has_option("volume");
    if (set_volume) volume = inspect_number(args.option("volume"), "bad --volume");
    if (const char* text = args.option("fade-out")) play_command_set_fade(advanced_settings::fade_out_ms, text, "bad --fade-out");
    if (const char* text = args.option("fade-seek")) play_command_set_fade(advanced_settings::fade_on_seek_ms, text, "bad --fade-seek");
    if (const char* text = args.option("fade-pause")) play_command_set_fade(advanced_settings::fade_on_pause_ms, text, "bad --fade-pause");
    kpl::guid device = kpl::guid_null;
    if (const char* text = args.option("device")) device = inspect_guid(text, "bad --device");
    output_selection_set(ds_module_guid, device);

    if (FAILED(OleInitialize(nullptr))) throw kpl::exception_with_message("OleInitialize() failure");
    // Created only after OleInitialize has succeeded, so that each success is matched by one
    // OleUninitialize. S_FALSE, for a thread already initialised, counts as success and needs the
    // match too.
    struct ole_scope {
        ~ole_scope() { OleUninitialize(); }
    } ole_guard;
    hidden_window_create();
    struct window_scope {
        ~window_scope() {
            // Callbacks still waiting are run before the window goes away, while the run they
            // print to still exists.
            main_thread_queue::drain(true);
            hidden_window_destroy();
        }
    } window_guard;

    // The list, with the files' info read into their handles (lengths for the track requests and seeks).
    service_ptr<tag_operations> ops;
    service_class::get_single(ops);
    service_ptr<tag_operations_ext> ops_ext;
    if (!service_query(ops.get(), ops_ext)) throw exception_service_extension_not_found();
    service_ptr<info_hint_collector> hints;
    ops_ext->create_info_hint_collector(hints);
    kpl::ref_array handles;
    for (uint32_t i = 0; i < args.positional.count(); ++i) list_file(args.positional[i].c_str(), handles, hints);
    hints->commit();
    // Works off what the commit has queued before the clock starts and the listener is registered,
    // so that loading the list does not show up as events.
    main_thread_queue::drain(true);

    for (const inspect_timed& timed : inspect_timed_options(args, "at")) {
        timed_command c;
        c.seconds = timed.seconds;
        c.command = timed.what;
        c.done = false;
        // Has to come after the files are listed, because a "write=" index is checked against the
        // number of tracks, which can exceed the number of files.
        validate_command(timed.text, c.command.c_str(), run.tracks.size());
        run.commands.push_back(c);
    }

    service_ptr<playback_controller> c = controller();
    service_ptr<playback_controller_ext> ext;
    if (!service_query(c.get(), ext)) throw exception_service_extension_not_found();
    service_ptr<play_order_manager> order;
    service_class::get_single(order);
    service_ptr<play_order_manager_ext> order_ext;
    if (!service_query(order.get(), order_ext)) throw exception_service_extension_not_found();

    // Times count from here, so engine start-up is included in them and in the --at seconds. It is
    // set before any observer is installed, since print subtracts it.
    run.start_tick = GetTickCount();
    playback_trace_set_observer(&on_trace_mark, &run);
    struct trace_scope {
        ~trace_scope() { playback_trace_set_observer(nullptr, nullptr); }
    } trace_guard;
    // Declared before the engine and listener guards, so it outlives both the registration and the
    // engine.
    event_printer printer;
    // Installed before start_up, so that an error raised during start-up is printed as well.
    playback_error_window_set_observer(&on_error_message, nullptr);
    ext->start_up();
    struct engine_scope {
        service_ptr<playback_controller_ext>& ext;
        play_order_manager_ext* order;
        // Runs after the listener has been unregistered, so playback events from the teardown are
        // not printed. The engine goes before the play order is shut down, and the error observer
        // is removed last so that errors from both steps still appear.
        ~engine_scope() {
            ext->release_engine();
            order->shut_down();
            playback_error_window_set_observer(nullptr, nullptr);
        }
    } engine_guard{ext, order_ext.get()};
    service_ptr<playback_listener_registry> listeners;
    service_class::get_single(listeners);
    listeners->register_listener(&printer, 0x3FF, false);
    struct listener_scope {
        playback_listener_registry* registry;
        playback_listener* listener;
        ~listener_scope() { registry->unregister_listener(listener); }
    } listener_guard{listeners.get(), &printer};

    replaygain_settings_set(rg);
    // The listener is already registered, so the volume change is printed ahead of the events of
    // the start below.
    if (set_volume) c->set_volume(static_cast<float>(volume));
    item_enumerator_ref list = item_enumerator::create(handles);
    order->set_list(list.get());
    item_cursor_ref first;
    list->first(first);
    order->set_current(first.get());
    order->set_repeat(args.has_option("repeat"));
    c->start(1, args.has_option("start-paused"));

    // A timer without a window: its ticks come through the message loop below, so the commands run
    // on this thread, at the first tick at or after their time. The id is chosen by the system, so
    // the returned value is the one KillTimer needs.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, &command_timer);
    MSG msg;
    // Both conditions are changed by code that runs from within this loop. Waiting for the writes
    // in any other way would block the callbacks that lower the counter.
    while (!run.ended || run.writes_running > 0) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT and -1 an error; both end the loop before its own condition does.
        if (got <= 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, timer);
    for (tag_writer* w : g_writers) delete w;
    g_writers.clear();
    // The underrun count is final only when the output thread has ended, so this wait has to come
    // before the count is read.
    if (!ds_output_wait_idle(30.0)) throw kpl::exception_bug_check("the output thread did not end");
    // Exchanging 0 for 0 changes nothing and serves as an atomic read of the counter. A count of
    // zero prints no line.
    if (const LONG underruns = InterlockedCompareExchange(&run.underruns, 0, 0)) {
        char text[32];
        std::snprintf(text, sizeof text, "underruns %ld", static_cast<long>(underruns));
        print(text);
    }
    return 0;
}

// An option added to this usage text also needs an entry in the options array of run_play, which
// is what args.expect is given.
inspect_command g_play("play",
                       "FILE... [--replaygain track|album] [--rg-processing N] [--preamp-with DB] "
                       "[--preamp-without DB] [--volume DB] [--fade-out MS] [--fade-seek MS] [--fade-pause MS] "
                       "[--device GUID] [--repeat] [--start-paused] [--at SECONDS:COMMAND]...",
                       "plays the files through the playback controller and prints its events", &run_play);

}  // namespace
