// The playback controller: owns the engine, turns its reports into ordered events on the main thread, keeps
// the now-playing state and the volume, and tells the listeners.
#include "playback/playback_controller.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/number_format.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/services/advanced_setting_entries.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "metadata/info_change_notify.h"
#include "metadata/title_formatting/title_provider.h"
#include "playback/dsp/dsp_chain_service.h"
#include "playback/listener_registry.h"
#include "playback/output/output_selection.h"
#include "playback/playback_engine.h"
#include "playback/playback_error_window.h"
#include "playback/playback_trace.h"
#include "playback/replaygain_engine_link.h"
#include "playback/replaygain_settings_service.h"
#include "shell/app_state.h"
#include "shell/crash_handler.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

constexpr kpl::guid k_volume_variable = {0x8815239B, 0xFDF3, 0x4DD8, {0xB6, 0xE2, 0xE4, 0x83, 0x4E, 0x83, 0x76, 0x1C}};
config_float g_volume_db(k_volume_variable, 0.0f);

// The stored volume; a value that is not a number (a damaged config.dat) reads as the default, 0 dB, so that
// no gain computed from it silences playback.
float stored_volume() {
    const float v = g_volume_db.get();
    return std::isnan(v) ? 0.0f : v;
}

// SetTimer with the same window and id replaces a running timer instead of adding one, and
// KillTimer in stop_with must name this same id to end it.
constexpr UINT_PTR k_timer_id = 1338;
// Five ticks a second: tick announces a new whole second of position about 200 ms late at worst
// while the message loop is free.
constexpr UINT k_timer_ms = 200;

// Every method that changes playback starts with this. A listener that calls one from inside a
// notification crashes the program, because the state being announced would change under the
// listeners still to be told. Queries use check_query, which tests the thread alone and so may be
// called from listeners.
void check_command() noexcept {
    main_thread::assert_current();
    if (playback_listener_dispatch_active) kpl::crash();
}

void check_query() noexcept { main_thread::assert_current(); }

// A main-thread call carrying a function object.
template <class F>
class queued_call final : public service_counted<main_thread_callback> {
public:
    explicit queued_call(F f) : m_f(std::move(f)) {}
    void run() override { m_f(); }

private:
    F m_f;
};

// Moves the function object into a counted callback and posts that to the main thread. Whatever
// the function captured must be held by value, since the caller's frame is gone by the time it
// runs.
template <class F>
void post_to_main(F f) {
    service_ref ref;
    ref.attach(static_cast<main_thread_callback*>(new queued_call<F>(std::move(f))));
    main_thread_queue::post(static_cast<main_thread_callback*>(ref.get()));
}

class controller;
// Set by the controller's constructor. The posted calls and the timer procedure, which carry no
// object pointer, reach the controller through it.
controller* g_controller_instance = nullptr;

// Two paths lead to process_events: the engine's worker-thread reports, each posted to the main
// thread, and the timer's tick. Both read the engine's present state there, so the member state
// below is touched on the main thread alone and needs no lock. The worker-thread overrides must
// keep to copying and posting.
class controller final : public service_static<playback_controller_ext>,
                         private playback_engine_callback,
                         private output_volume_callback,
                         private title_field_provider {
public:
    controller() { g_controller_instance = this; }

    // ---- playback_controller ----

    bool get_now_playing(track_handle_ref& out) override {
        check_query();
        out = m_current_handle;
        return static_cast<bool>(m_current_handle);
    }

    // Stops what is playing, tells the listeners, then starts the engine. No track is chosen here:
    // the command is parked in m_pending_command, and request_tracks uses it when the engine first
    // asks for tracks.
    void start(int command, bool start_paused) override {
        check_command();
        if (!m_engine) return;
        static const char* const k_marks[] = {"command: start (continue)", "command: play", "command: next",
                                              "command: previous"};
        playback_trace(command >= 0 && command <= 3 ? k_marks[command] : "command: start");
        // Ends the old playback completely, so listeners hear on_stopped(2) before the on_starting
        // that follows, and the old timer is gone.
        if (m_engine->is_active()) stop_with(2);
        m_elapsed = 0;
        m_current_can_seek = false;
        playback_error_window_reset_wait();
        kpl::utf8_string_pow2 failure;
        bool failed = false;
        {
            // Puts both flags back when the block ends, also when a listener's exception leaves
            // it. Without this, is_playing would go on answering true for a start that is over.
            struct restore {
                controller& c;
                bool starting, paused;
                ~restore() {
                    c.m_starting = starting;
                    c.m_starting_paused = paused;
                }
            } guard{*this, m_starting, m_starting_paused};
            m_starting = true;
            m_starting_paused = start_paused;
            // Set before the engine runs, so that replay can tell a listener about this start
            // although no track is audible yet.
            m_announced_active = true;
            m_last_paused = start_paused;
            playback_listeners_announce(playback_event_starting,
                                        [&](playback_listener* l) { l->on_starting(command, start_paused); });
            // Must be in place before the engine starts. The request for tracks arrives as a
            // posted main-thread call, so it is handled after this method has returned.
            m_pending_command = command;
            try {
                m_engine->start(start_paused);
            } catch (std::exception& e) {
                failure = e.what();
                failed = true;
            } catch (...) {
                failure = "<unknown error>";
                failed = true;
            }
        }
        if (failed) {
            // An engine that cannot start (no worker thread) is a fatal playback error like any other: the
            // listeners told about the start hear that it stopped, and the caller of start sees no exception.
            failed_start(failure.c_str());
            return;
        }
        // Reached after a successful start only, which is why failed_start has no timer to kill.
        if (app_state.hidden_window) SetTimer(app_state.hidden_window, k_timer_id, k_timer_ms, &timer_proc);
    }

    void stop() override {
        check_command();
        stop_with(0);
    }

    bool is_playing() override {
        check_query();
        // During on_starting the engine is not active yet; m_starting makes the answer true for
        // listeners that ask at that moment.
        return m_engine && (m_starting || m_engine->is_active());
    }

    bool is_paused() override {
        check_query();
        if (m_starting) return m_starting_paused;
        return m_engine ? m_engine->is_paused() : false;
    }

    void set_paused(bool paused) override {
        check_command();
        if (!m_engine || !m_engine->is_active()) return;
        // Asking for the state the engine is already in ends here, so listeners hear
        // on_pause_changed for real changes only.
        if (m_engine->is_paused() == paused) return;
        playback_trace(paused ? "command: pause" : "command: resume");
        if (paused) {
            m_engine->suspend();
        } else {
            // A start with the output held paused is released here as well as a suspended engine.
            m_engine->set_pause_request(false);
            m_engine->resume();
        }
        m_last_paused = paused;
        playback_listeners_announce(playback_event_pause_changed,
                                    [&](playback_listener* l) { l->on_pause_changed(paused); });
    }

    void set_volume(float db) override {
        check_command();
        set_volume_from(db, false);
    }

    float get_volume() override {
        check_query();
        return stored_volume();
    }

    // The sum may leave the range; set_volume_from brings it back. With a step of 1, -0.5 dB
    // becomes 0.5 and is stored as 0.
    void volume_up() override {
        check_command();
        set_volume_from(static_cast<float>(stored_volume() + get_volume_step()), false);
    }

    void volume_down() override {
        check_command();
        set_volume_from(static_cast<float>(stored_volume() - get_volume_step()), false);
    }

    // Swaps the stored volume with m_pre_mute_volume. From -12 dB the first call goes to -100 and
    // remembers -12; the second finds -100, goes back to -12 and remembers -100. The exact
    // comparison with -100.0f works because set_volume_from clamps to that very value.
    void volume_mute_toggle() override {
        check_command();
        const float v = stored_volume();
        const float target = v == -100.0f ? m_pre_mute_volume : -100.0f;
        set_volume_from(target, false);
        m_pre_mute_volume = v;
    }

    // The target is held between 0 and the length of the current track, so with a length of 0
    // (none known, or no track audible yet) it becomes 0. When the engine refuses the seek,
    // neither the elapsed time nor the listeners learn of it.
    void seek(double seconds) override {
        check_command();
        if (!m_engine || !m_engine->is_active()) return;
        if (seconds < 0) seconds = 0;
        if (seconds > m_current_length) seconds = m_current_length;
        if (!m_engine->seek(m_current_id, seconds)) return;
        // Keeps tick from announcing the same second again: after a seek to 75.6 this is 75, and
        // the next on_time comes when the position reaches another whole second.
        m_elapsed = static_cast<int64_t>(seconds);
        playback_listeners_announce(playback_event_seek, [&](playback_listener* l) { l->on_seek(seconds); });
    }

    // Relative to the engine's exact position, not to the whole seconds in m_elapsed. The clamping
    // is left to seek: at 5 s, a step of -10 gives -5 and lands on 0.
    void seek_by(double seconds) override {
        check_command();
        if (!m_engine || !m_engine->is_active()) return;
        double at = 0;
        if (!m_engine->get_position(m_current_id, at)) return;
        seek(at + seconds);
    }

    bool can_seek() override {
        check_query();
        return m_current_can_seek;
    }

    double get_position() override {
        check_query();
        double at = 0;
        if (m_engine && m_engine->is_active() && m_engine->get_position(m_current_id, at)) return at;
        return 0;
    }

    bool format_title(title_field_provider* extra, kpl::utf8_string& out, const title_script& script,
                      title_text_filter* filter, int level) override {
        check_query();
        if (!m_current_handle) {
            out.reset();
            return false;
        }
        if (level < 0 || level > 3) return true;
        // The level and the caller's provider are parked in members because the formatter calls
        // back into get_field and call_function, which have no parameter for them. They are valid
        // for the length of this call.
        m_format_level = level;
        m_format_extra = extra;
        m_current_handle->format_title(this, out, script, filter);
        m_format_extra = nullptr;
        return true;
    }

    // The setting is kept as text and parsed at each call, so an edited step applies from the next
    // volume_up or volume_down.
    double get_volume_step() override {
        kpl::utf8_string_pow2 text;
        advanced_settings::volume_step_db->get_text_value(text);
        return kpl::parse_double(text.c_str());
    }

    // ---- playback_controller_ext ----

    void start_up() override {
        // Writes the cleaned value back: a stored NaN is replaced by 0 dB, any other value stays
        // as it was.
        g_volume_db = stored_volume();
        // Decides who applies the volume. When a control is bound it does, and the engine is left
        // at its own level; otherwise the engine gets the stored volume below. Giving it to both
        // would attenuate twice: -10 dB would sound like -20.
        m_system_volume = output_volume_bind(m_output_volume);
        if (m_system_volume) {
            m_output_volume->register_callback(this);
            m_output_volume->set_volume(stored_volume());
        }
        service_ptr<play_order_manager> order;
        service_class::get_single(order);
        // The registry hands out the base interface; set_playing belongs to the extension, which
        // has to be queried. Without it start-up fails with an exception before an engine exists.
        if (!service_query(order.get(), m_play_order)) throw exception_service_extension_not_found();
        playback_engine::create(m_engine);
        m_engine->set_callback(this);
        if (!m_system_volume) m_engine->set_volume(stored_volume());
        // The engine needs the replaygain settings and the DSP chain once here. Later changes
        // arrive through on_replaygain_changed and on_chain_changed, which do nothing while there
        // is no engine.
        m_engine->set_replaygain(replaygain_settings_get());
        service_ptr<dsp_chain_service> dsp;
        service_class::get_single(dsp);
        dsp_chain chain;
        dsp->get_chain(chain);
        m_engine->set_dsp_chain(chain);
    }

    // The engine is stopped before its reference goes, and the callback is taken off the volume
    // control before that is released. Calls the worker posted earlier may still run afterwards;
    // process_events finds no engine and returns.
    void release_engine() override {
        m_play_order.release();
        if (m_engine) m_engine->stop();
        m_engine.release();
        if (m_output_volume) {
            m_output_volume->unregister_callback(this);
            m_output_volume.release();
        }
        m_system_volume = false;
    }

    void stop_for_shutdown() override {
        check_command();
        stop_with(3);
    }

    void restart_output() override {
        check_command();
        // A paused or inactive engine is left alone.
        if (!m_engine || !m_engine->is_active() || m_engine->is_paused()) return;
        playback_trace("command: output restart");
        m_engine->restart_output();
    }

    // ---- for the other services of this file ----

    // The output selection changed: the volume control of the newly selected device takes the volume; a
    // device without one leaves the volume to the engine again. Before start_up and after release_engine
    // nothing is bound (start_up binds the selected device itself).
    void rebind_output_volume() {
        if (!m_engine) return;
        // Must come before the bind, which replaces m_output_volume; afterwards the old control
        // could no longer be reached to take the callback off it.
        if (m_output_volume) m_output_volume->unregister_callback(this);
        m_system_volume = output_volume_bind(m_output_volume);
        if (m_system_volume) {
            m_output_volume->register_callback(this);
            m_output_volume->set_volume(stored_volume());
        }
        // The engine may still hold a volume from a device without a control. Setting 0 dB clears
        // it, so that the new control's volume is not applied on top of the old one.
        m_engine->set_volume(m_system_volume ? 0.0f : stored_volume());
    }

    void on_chain_changed(const dsp_chain& chain) {
        if (m_engine) m_engine->set_dsp_chain(chain);
    }

    void on_replaygain_changed(const replaygain_settings& settings) {
        if (m_engine) m_engine->set_replaygain(settings);
    }

    // Looks for the current track among the changed ones by binary search. The comparison is on
    // the handles' addresses, so a list in any other order could miss the track and leave its
    // length stale.
    void on_info_changed(const kpl::ref_list<track_handle_ref>& tracks, uint8_t flag) {
        if (!m_current_handle) return;
        // The list is sorted by handle identity.
        uint32_t lo = 0, hi = tracks.count();
        bool found = false;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            track_handle_ref h;
            tracks.get_item(mid, h);
            if (h.get() == m_current_handle.get()) {
                found = true;
                break;
            }
            if (reinterpret_cast<uintptr_t>(h.get()) < reinterpret_cast<uintptr_t>(m_current_handle.get())) lo = mid + 1;
            else hi = mid;
        }
        if (!found) return;
        // Read again because the new info may carry another length, on which the limit in seek and
        // the total and remaining time fields depend.
        m_current_length = track_handle::get_length(*m_current_handle);
        (void)flag;  // no dynamic info is kept to empty
        track_handle_ref handle = m_current_handle;
        playback_listeners_announce(playback_event_track_info_changed, [&](playback_listener* l) {
            // One reference is added for each listener called and not taken back here, so it
            // passes to the listener with the pointer. on_new_track follows the same rule, both in
            // replay and in new_track.
            handle->add_ref();
            l->on_track_info_changed(handle.get());
        });
    }

    // Brings one listener up to date by sending it the events it would have heard, in their usual
    // order: volume, start, track, time. The start is reported as command 0, whatever command
    // really began playback, with the last announced pause state.
    void replay(playback_listener* listener, uint32_t mask) {
        playback_dispatch_scope scope;
        if (mask & playback_event_volume) listener->on_volume(stored_volume());
        if (m_announced_active && (mask & playback_event_starting)) listener->on_starting(0, m_last_paused);
        if (m_current_handle) {
            if (mask & playback_event_new_track) {
                m_current_handle->add_ref();
                listener->on_new_track(m_current_handle.get());
            }
            if (mask & playback_event_time) listener->on_time(static_cast<double>(m_elapsed));
        }
    }

private:
    // ---- engine reports (worker thread): copied into main-thread calls ----

    void on_fatal_error(const char* text) override {
        // The text is copied, since the engine's pointer need not outlive this call while the
        // message is built later on the main thread.
        kpl::utf8_string_tight copy(text);
        post_to_main([copy]() {
            kpl::utf8_string_pow2 message;
            playback_fatal_error_message(message, copy.c_str());
            playback_error_window_add(message.c_str());
        });
    }

    void on_aborted() override {}

    bool on_track_failure(int kind, track_handle* track, double position, const char* text) override {
        kpl::utf8_string_tight copy(text);
        // Holds a reference to the track until the posted call has built its message, even if the
        // engine drops the track meanwhile.
        track_handle_ref handle(track);
        post_to_main([kind, handle, position, copy]() {
            kpl::utf8_string_pow2 message;
            playback_error_message(message, kind, copy.c_str(), position, handle.get());
            playback_error_window_add(message.c_str());
        });
        return true;
    }

    // These three reports post the same call and drop their arguments. process_events asks the
    // engine for its state at that time, so late or repeated reports do no harm.
    void on_needs_tracks() override { post_events(); }
    void on_audible_changed(int32_t) override { post_events(); }
    void on_finished() override { post_events(); }
    void on_block_written(const audio_block&, double) override {}
    void on_flushed() override {}
    void on_pause(bool) override {}
    void on_output_position(double, double) override {}

    void post_events() {
        post_to_main([]() {
            if (g_controller_instance) g_controller_instance->process_events();
        });
    }

    // ---- main thread ----

    void process_events() {
        if (!m_engine || !m_engine->is_active()) return;
        // Tested first: once the engine has finished there are no tracks left to request or
        // announce, and stop_with clears the state that the rest would use.
        if (m_engine->has_finished()) {
            stop_with(1);
            return;
        }
        if (m_engine->needs_tracks()) request_tracks();
        const int32_t id = m_engine->get_audible_id();
        if (id != -1 && id != m_current_id) {
            // Announces each track passed since the last look, so short ones are not lost: with
            // current id 3 and audible id 5, new_track runs for 4 and then 5. After a stop the
            // current id is -1 and the count starts at 0.
            for (int32_t i = m_current_id + 1; i <= id; ++i) new_track(i);
        }
    }

    // Called by the system from the message loop. A C++ exception must not travel through the
    // system's frames, so whatever escapes ends in the crash handler here.
    static void CALLBACK timer_proc(HWND, UINT, UINT_PTR, DWORD) {
        try {
            if (g_controller_instance) g_controller_instance->tick();
        } catch (...) {
            crash_from_callback();
        }
    }

    void tick() {
        process_events();
        // process_events may just have stopped playback, which clears the handle, so this is
        // checked after it and not before.
        if (!m_engine || !m_current_handle) return;
        double at = 0;
        if (!m_engine->get_position(m_current_id, at)) return;
        // Positions are cut to whole seconds: 12.4 and 12.6 both give 12, and on_time is sent
        // once. new_track sets m_elapsed to 0, so the first second announced in a track is
        // normally 1.
        const int64_t s = static_cast<int64_t>(at);
        if (s == m_elapsed) return;
        m_elapsed = s;
        playback_listeners_announce(playback_event_time,
                                    [&](playback_listener* l) { l->on_time(static_cast<double>(s)); });
    }

    // Queues items until at least half a second of known length is in the engine. Lengths of 0.2,
    // 0.2 and 0.3 s add up to 0.2, 0.4 and 0.7, so three items go in. An item of unknown length (0
    // or less) ends the round, as its real length cannot be counted.
    int32_t request_tracks() {
        int cmd = m_pending_command;
        // The command holds for one item. Set to 0 (continue) here, it makes the following rounds
        // of the loop and later requests go on from the item last handed out, not repeat a "next"
        // or "previous".
        m_pending_command = 0;
        double total = 0;
        int32_t first_id = -1;
        for (;;) {
            item_cursor_ref item;
            if (!m_play_order || !m_play_order->next(cmd, item) || !item) {
                m_engine->no_more_tracks();
                return first_id;
            }
            playback_track track;
            item->get_handle(track.track);
            // The cursor travels with the track through the engine, so that new_track can hand it
            // to the play order once the track is audible.
            track.item.assign(static_cast<service_object*>(item.get()));
            const int32_t id = m_engine->queue_track(track);
            if (first_id < 0) first_id = id;
            const double d = track.track ? track_handle::get_length(*track.track) : 0;
            if (d <= 0) return first_id;
            total += d;
            if (total >= 0.5) return first_id;
            cmd = m_pending_command;
        }
    }

    // Makes a queued track the current one. Tracks before it are dropped from the engine first; if
    // the engine does not know the id, the now-playing state stays as it was and nothing is
    // announced.
    void new_track(int32_t id) {
        m_engine->drop_before(id);
        playback_track track;
        bool seekable = false;
        if (!m_engine->get_track(id, track) || !m_engine->get_can_seek(id, seekable)) return;
        m_current_can_seek = seekable;
        m_current_id = id;
        m_elapsed = 0;
        m_current_handle = track.track;
        m_current_length = m_current_handle ? track_handle::get_length(*m_current_handle) : 0;
        track_handle_ref handle = m_current_handle;
        playback_listeners_announce(playback_event_new_track, [&](playback_listener* l) {
            if (handle) handle->add_ref();
            l->on_new_track(handle.get());
        });
        service_ptr<item_cursor> cursor;
        // Moves the play order's current item to the audible one, from which next and previous
        // count. This comes after the listeners were told, so inside on_new_track the play order
        // still has the earlier item as current.
        if (m_play_order && service_query(track.item.get(), cursor)) m_play_order->set_playing(cursor.get());
    }

    // Reasons passed on to the listeners: 0 for the stop command, 1 for playback that reached its
    // end, 2 for a stop made by a new start, 3 for shut-down. With an inactive engine nothing
    // happens, so a second stop sends no second on_stopped. The state is cleared before the
    // announcement, so a listener's queries already find no track.
    void stop_with(int reason) {
        if (!m_engine || !m_engine->is_active()) return;
        m_engine->stop();
        m_current_id = -1;
        m_current_can_seek = false;
        m_current_handle.reset();
        m_current_length = 0;
        m_announced_active = false;
        playback_listeners_announce(playback_event_stopped, [&](playback_listener* l) { l->on_stopped(reason); });
        if (app_state.hidden_window) KillTimer(app_state.hidden_window, k_timer_id);
    }

    // Unlike stop_with, does not ask whether the engine is active: after a failed start it may not
    // be, yet on_stopped must still follow the on_starting already sent. The pending command is
    // dropped too, since no track request will use it.
    void failed_start(const char* text) {
        m_engine->stop();
        m_pending_command = 0;
        m_current_id = -1;
        m_current_can_seek = false;
        m_current_handle.reset();
        m_current_length = 0;
        m_announced_active = false;
        playback_listeners_announce(playback_event_stopped, [&](playback_listener* l) { l->on_stopped(1); });
        kpl::utf8_string_pow2 message;
        playback_fatal_error_message(message, text);
        playback_error_window_add(message.c_str());
    }

    // All volume changes pass through here. The value is clamped to -100 to 0 dB, so -120 becomes
    // -100 and 3 becomes 0. from_device marks a change the control itself reported, which is not
    // sent back to it.
    void set_volume_from(float v, bool from_device) {
        if (std::isnan(v)) return;  // not a number: no volume to go to
        if (v < -100.0f) v = -100.0f;
        if (v > 0.0f) v = 0.0f;
        // A stored NaN reads as 0 dB, so setting 0 would look like no change; the second test
        // makes sure a real number then replaces it.
        if (v != stored_volume() || std::isnan(g_volume_db.get())) {
            if (m_engine && !m_output_volume) m_engine->set_volume(v);
            g_volume_db = v;
            playback_listeners_announce(playback_event_volume, [&](playback_listener* l) { l->on_volume(v); });
        }
        // Outside the test above: the control is given the volume even when the stored value
        // already equals it.
        if (!from_device && m_output_volume) m_output_volume->set_volume(v);
    }

    // output_volume_callback
    void on_volume_changed(float db) override { set_volume_from(db, true); }

    // title_field_provider: the playback fields, then the caller's provider.
    bool get_field(title_output_sink& sink, const char* name, uint32_t length, bool& truth) override {
        // The playback fields come first, so the caller's provider cannot replace them. It is
        // asked for names not known here and for fields without a value at the moment.
        if (playback_field(sink, name, length)) {
            truth = true;
            return true;
        }
        if (!m_format_extra) return false;
        return m_format_extra->get_field(sink, name, length, truth);
    }

    bool call_function(title_output_sink& sink, const char* name, uint32_t length, const title_evaluated_args& args,
                       bool& truth) override {
        if (!m_format_extra) return false;
        return m_format_extra->call_function(sink, name, length, args, truth);
    }

    // The level decides which fields exist: 0 has none, 1 and 2 have the playing and paused flags,
    // 3 adds the times. False means no value, and get_field then turns to the caller's provider.
    bool playback_field(title_output_sink& sink, const char* name, uint32_t length) {
        auto is = [&](const char* a, const char* b) {
            return title_name_equals(name, length, a) || (b && title_name_equals(name, length, b));
        };
        if (m_format_level >= 1) {
            // No test of the engine is needed: format_title returns early without a current track,
            // so getting here means there is one.
            if (is("isplaying", "_isplaying")) {
                sink.write(text_kind_computed, "1");
                return true;
            }
            if (is("ispaused", "_ispaused")) {
                if (!(m_engine && m_engine->is_paused())) return false;
                sink.write(text_kind_computed, "1");
                return true;
            }
        }
        if (m_format_level < 3) return false;
        // Large enough for any int64_t: the longest takes 20 characters with its sign, plus the
        // terminator.
        char number[32];
        auto write_number = [&](int64_t v) {
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(v));
            sink.write(text_kind_computed, number);
        };
        if (is("playback_time", "_time_elapsed")) {
            sink.write(text_kind_computed, kpl::format_time_span(static_cast<uint64_t>(m_elapsed)).c_str());
            return true;
        }
        if (is("playback_time_seconds", "_time_elapsed_seconds")) {
            write_number(m_elapsed);
            return true;
        }
        // Fractions are cut off, so 215.9 s counts as 215. A track shorter than one second, or of
        // unknown length, gives 0 and has no total or remaining time.
        const int64_t total = static_cast<int64_t>(m_current_length);
        if (total <= 0) return false;
        if (is("_time_total", nullptr)) {
            sink.write(text_kind_computed, kpl::format_time_span(static_cast<uint64_t>(total)).c_str());
            return true;
        }
        if (is("_time_total_seconds", nullptr)) {
            write_number(total);
            return true;
        }
        // Playback can run past the stated length when that is too short. Without this test the
        // difference would be negative and turn into a huge number in the unsigned cast below.
        if (total < m_elapsed) return false;
        if (is("playback_time_remaining", "_time_remaining")) {
            sink.write(text_kind_computed, kpl::format_time_span(static_cast<uint64_t>(total - m_elapsed)).c_str());
            return true;
        }
        if (is("playback_time_remaining_seconds", "_time_remaining_seconds")) {
            write_number(total - m_elapsed);
            return true;
        }
        return false;
    }

    // Null before start_up and after release_engine, which is why the commands and the posted
    // calls test it first.
    service_ptr<playback_engine> m_engine;
    service_ptr<play_order_manager_ext> m_play_order;
    track_handle_ref m_current_handle;
    double m_current_length = 0;
    int32_t m_current_id = -1;
    // Whole seconds last announced or sought to, not the exact position; get_position asks the
    // engine for that.
    int64_t m_elapsed = 0;
    bool m_current_can_seek = false;
    int m_pending_command = 0;
    bool m_starting = false, m_starting_paused = false;
    bool m_announced_active = false, m_last_paused = false;
    float m_pre_mute_volume = 0.0f;
    service_ptr<output_volume_control> m_output_volume;
    bool m_system_volume = false;
    int m_format_level = 0;
    // Borrowed from the caller of format_title, not owned; null outside that call.
    title_field_provider* m_format_extra = nullptr;
};

service_factory_single<controller, playback_controller> g_controller;

class info_change_receiver final : public service_static<info_change_notify> {
public:
    void on_info_changed(const kpl::ref_list<track_handle_ref>& tracks, uint8_t flag) override {
        g_controller.instance().on_info_changed(tracks, flag);
    }
};
service_factory_single<info_change_receiver, info_change_notify> g_info_change;

class chain_receiver final : public service_static<dsp_chain_listener> {
public:
    void on_chain_changed(const dsp_chain& chain) override { g_controller.instance().on_chain_changed(chain); }
};
service_factory_single<chain_receiver, dsp_chain_listener> g_chain_listener;

}  // namespace

void playback_controller_replay(playback_listener* listener, uint32_t mask) {
    g_controller.instance().replay(listener, mask);
}

void playback_rebind_output_volume() { g_controller.instance().rebind_output_volume(); }

void playback_engine_set_replaygain(const replaygain_settings& settings) {
    g_controller.instance().on_replaygain_changed(settings);
}
