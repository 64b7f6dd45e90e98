// The playback controller over a fake engine: volume limits and mute, seek limits, track requests by the
// half-second rule, new tracks in order, replay to a new listener, the title fields, the pause of a paused
// start, the listener registry's order and overflow storage.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/services/ref_array.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/service_registry.h"
#include "metadata/browse_fields.h"
#include "metadata/title_formatting/title_script.h"
#include "metadata/track_handle.h"
#include "playback/item_list.h"
#include "playback/listener_registry.h"
#include "playback/output/output_selection.h"
#include "playback/play_order.h"
#include "playback/playback_controller.h"
#include "playback/playback_engine.h"
#include "playback/playback_error_window.h"
#include "playback/playback_listener.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

// Records what the controller asks; plays nothing.
class fake_engine final : public service_counted<playback_engine> {
public:
    bool is_active() override { return active; }
    bool has_finished() override { return finished; }
    void set_callback(playback_engine_callback* c) override { callback = c; }
    void start(bool paused) override {
        // The throw comes before stop() and before any field changes, so a failed start leaves the
        // fake exactly as it was: still inactive, with nothing added to the log.
        if (fail_start) throw exception_win32(ERROR_NOT_ENOUGH_MEMORY);  // no worker thread
        // Starting over a playing track first runs the fake's own stop(), which logs "stop" only
        // if it was active, empties the queue and makes the ids count from 0 again.
        stop();
        active = true;
        pause_request = paused;
        needs = true;
        no_more = false;
        log.push_back(paused ? "start paused" : "start");
    }
    void stop() override {
        if (active) log.push_back("stop");
        active = false;
        // Everything tied to the old queue goes, but needs, no_more, pause_request and finished
        // keep their values; start() sets the first three anew, while finished stays as the test
        // left it.
        suspended = false;
        queue.clear();
        first_id = 0;
        audible = -1;
    }
    void set_pause_request(bool paused) override { pause_request = paused; }
    bool is_paused() override { return suspended || pause_request; }
    // Both flags have to agree: needs is raised by start() or by the test and cleared by
    // queue_track(), and no_more blocks requests until the next start() or suspend().
    bool needs_tracks() override { return needs && !no_more; }
    int32_t queue_track(const playback_track& track) override {
        if (!track.track) return -1;
        queue.push_back(track);
        needs = false;
        // Ids run on across drops: with first_id 2 and one entry left, the next track becomes the
        // second entry and gets id 2 + 2 - 1 = 3. A track without a handle gets -1 and is not
        // queued.
        return first_id + static_cast<int32_t>(queue.size()) - 1;
    }
    void no_more_tracks() override { no_more = true; }
    int32_t get_audible_id() override { return audible; }
    // This answers false even while something is audible, so in these tests the audible track can
    // be found only through get_audible_id() and get_track().
    bool get_audible_track(playback_track&) override { return false; }
    bool get_track(int32_t id, playback_track& out) override {
        // An id is turned into an index by taking off first_id: after drop_before(2), id 2 is
        // entry 0, and ids 0 and 1 give negative indexes and are refused.
        const int32_t i = id - first_id;
        if (i < 0 || i >= static_cast<int32_t>(queue.size())) return false;
        out = queue[static_cast<size_t>(i)];
        return true;
    }
    bool get_can_seek(int32_t id, bool& out) override {
        playback_track t;
        if (!get_track(id, t)) return false;
        out = can_seek;
        return true;
    }
    void drop_before(int32_t id) override {
        const int32_t i = id - first_id;
        if (i <= 0) return;
        // The count is limited to the queue size, so an id past the end empties the queue instead
        // of erasing beyond it. first_id still becomes that id, and later tracks are numbered from
        // there.
        queue.erase(queue.begin(), queue.begin() + std::min<size_t>(static_cast<size_t>(i), queue.size()));
        first_id = id;
    }
    bool seek(int32_t id, double seconds) override {
        // The target is kept just as it arrives and the id is not checked, so the tests see the
        // limits the controller applied and not some limit of the engine.
        seeks.push_back(seconds);
        seek_ids.push_back(id);
        return true;
    }
    bool get_position(int32_t, double& out) override {
        out = position;
        return active;
    }
    void set_replaygain(const replaygain_settings&) override {}
    void set_volume(double db) override { volumes.push_back(db); }
    void set_dsp_chain(const dsp_chain&) override {}
    void restart_output() override { log.push_back("restart"); }
    void suspend() override {
        // As the engine: the queue stays, the end of the play order is forgotten (the worker asks again).
        suspended = true;
        no_more = false;
        log.push_back("suspend");
    }
    void resume() override {
        // Resuming without a suspend before it leaves no log line, so the log shows only resumes
        // that ended a real suspension.
        if (suspended) log.push_back("resume");
        suspended = false;
    }

    playback_engine_callback* callback = nullptr;
    bool active = false, finished = false, pause_request = false, suspended = false, needs = false, no_more = false,
         can_seek = true, fail_start = false;
    std::vector<playback_track> queue;
    int32_t first_id = 0, audible = -1;
    double position = 0;
    std::vector<double> seeks, volumes;
    std::vector<int32_t> seek_ids;
    std::vector<std::string> log;
};

// A plain pointer that holds no reference. It is set each time make_fake_engine runs and is valid
// only while the engine's real owner keeps it, so the fixture clears it after release_engine().
fake_engine* g_engine = nullptr;

void make_fake_engine(service_ptr<playback_engine>& out) {
    g_engine = new fake_engine;
    service_ref ref;
    // attach takes over the reference the new object was created with, and attach_ref passes it on
    // to the caller. Counting one more here would keep the fake alive after its owner let go.
    ref.attach(static_cast<playback_engine*>(g_engine));
    out.attach_ref(std::move(ref));
}

// The 4-byte payload of a float configuration variable, as config.dat holds it.
class float_record final : public byte_source {
public:
    explicit float_record(uint32_t bits) : m_bits(bits) {}
    size_t read(void* buffer, size_t n, const abort_signal&) override {
        // Reads hand out what is left of the four bytes: asking for 3 and then 4 gives 3 and then
        // 1, and after that 0, which marks the end of the data.
        const size_t take = std::min(n, sizeof m_bits - m_done);
        std::memcpy(buffer, reinterpret_cast<const char*>(&m_bits) + m_done, take);
        m_done += take;
        return take;
    }

private:
    uint32_t m_bits;
    size_t m_done = 0;
};

// Sets the stored volume as loading config.dat would.
void load_stored_volume(uint32_t bits) {
    const kpl::guid volume = kpl::guid_from_text("{8815239B-FDF3-4DD8-B6E2-E4834E83761C}");
    // The variable is looked up by its GUID in the list of registered ones, so the test needs no
    // access to the object itself. If it is not there the test fails at once instead of running
    // with the old volume.
    for (config_variable* each = config_variable_lists().read_head; each; each = each->next_read()) {
        if (each->read_guid() != volume) continue;
        // The value travels as raw bits and is not made into a float on the way, so every NaN
        // pattern arrives at the variable unchanged.
        float_record record(bits);
        each->set_data(record, 4, abort_never);
        return;
    }
    FAIL("no volume variable");
}

// Every event as a line of text.
class playback_controller_recorder final : public playback_listener {
public:
    void on_starting(int command, bool paused) override { add("starting " + std::to_string(command) + (paused ? " 1" : " 0")); }
    void on_new_track(track_handle* track) override {
        add("new_track " + std::string(track ? track->get_location().get_path() : "-"));
        // The recorder gives back the reference that comes with the track. Leaving this out would
        // keep the handle alive after the test.
        if (track) track->release();
    }
    void on_stopped(int reason) override { add("stopped " + std::to_string(reason)); }
    void on_seek(double seconds) override { add("seek " + number(seconds)); }
    void on_pause_changed(bool paused) override { add(paused ? "pause 1" : "pause 0"); }
    void on_track_info_changed(track_handle* track) override {
        add("info");
        track->release();
    }
    void on_time(double seconds) override { add("time " + number(seconds)); }
    void on_volume(float db) override { add("volume " + number(db)); }

    std::vector<std::string> events;

private:
    static std::string number(double v) {
        char text[32];
        // %g leaves out trailing zeros, so -20.0 is written "-20" and 12.5 stays "12.5"; the
        // expected strings in the tests are written to match.
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
    void add(const std::string& line) { events.push_back(line); }
};

// The controller with a fake engine and a play list of tracks of the given lengths (0: unknown).
struct controller_fixture {
    service_ptr<playback_controller> controller;
    service_ptr<playback_controller_ext> ext;
    service_ptr<play_order_manager> order;
    service_ptr<playback_listener_registry> registry;
    playback_controller_recorder events;
    std::vector<track_handle_ref> tracks;
    kpl::guid saved_module, saved_device;

    explicit controller_fixture(std::vector<float> lengths) {
        // The service table is built once for the whole test program; later fixtures find classes
        // in it and use the same services again.
        if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
        // This has to be in place before start_up(), so that the controller gets the fake and
        // g_engine is set by the time a test body runs.
        playback_engine_test.create = &make_fake_engine;
        // No module answers this GUID: no session volume is bound (that takes a while under Wine), the
        // engine gets the volume.
        output_selection_get(saved_module, saved_device);
        output_selection_set(kpl::guid{0x0BADC0DE, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}}, kpl::guid_null);
        service_class::get_single(controller);
        REQUIRE(service_query(controller.get(), ext));
        ext->start_up();
        // The controller is a single service shared by all tests, so the volume an earlier test
        // left is reset here. The recorder is not registered yet, so the change does not show
        // among its events.
        controller->set_volume(0.0f);
        service_class::get_single(order);
        service_class::get_single(registry);
        kpl::ref_array handles;
        // The serial gives every fixture its own paths. Handles are found by location, so with
        // repeated paths a length set by one test could turn up on a track that another test needs
        // to be of unknown length.
        static int serial = 0;
        ++serial;
        for (size_t i = 0; i < lengths.size(); ++i) {
            std::string path = "file://C:\\fake\\" + std::to_string(serial) + "\\" + std::to_string(i) + ".wav";
            track_handle_ref h;
            track_handle_registry::get().get_handle(h, track_location(path.c_str()));
            // A length of 0 means no info is stored on the handle at all, which is how a track of
            // unknown length is made.
            if (lengths[i] > 0) {
                browse_fields_builder record;
                record.length = lengths[i];
                h->set_info(record, 0, 0, true);
            }
            tracks.push_back(h);
            handles.append(h.get());
        }
        item_enumerator_ref list = item_enumerator::create(handles);
        order->set_list(list.get());
        item_cursor_ref first;
        list->first(first);
        // With the first item as current, start(1, ...) begins at track 0. For an empty list the
        // cursor stays null and there is no current item.
        order->set_current(first.get());
        // Registered last and without replay, so the recorder starts out empty and holds only what
        // the test itself causes.
        registry->register_listener(&events, 0x3FF, false);
    }
    ~controller_fixture() {
        // The recorder leaves the registry first: the registry outlives this fixture, and the stop
        // on the next line should not be delivered to it.
        registry->unregister_listener(&events);
        ext->stop_for_shutdown();
        ext->release_engine();
        // The hook and g_engine are cleared only after the engine was released, so neither is left
        // pointing at this test's fake.
        playback_engine_test.create = nullptr;
        g_engine = nullptr;
        output_selection_set(saved_module, saved_device);
        service_ptr<play_order_manager_ext> order_ext;
        if (service_query(order.get(), order_ext)) order_ext->shut_down();
        // Callbacks still queued are run now; otherwise they would run inside the next test's
        // first drain.
        main_thread_queue::drain(true);
    }

    // The engine asks for tracks and reports the audible one; the controller's event processing runs.
    void engine_reports() {
        // The callback's work is done when the main thread queue is drained. The tests also call
        // this when needs is false, simply to have the controller notice a new audible id or a
        // finished engine.
        g_engine->callback->on_needs_tracks();
        main_thread_queue::drain(true);
    }
    std::string path(size_t i) const { return tracks[i]->get_location().get_path(); }
    std::string joined() const {
        std::string s;
        for (const std::string& e : events.events) s += e + "\n";
        return s;
    }
};

}  // namespace

TEST_CASE("controller: volume limits, repeated values and the mute toggle") {
    controller_fixture f({5.0f});
    f.events.events.clear();
    struct step {
        const char* action;
        float value;
        float stored;
        const char* event;  // "" when nothing is announced
    };
    // The steps form one sequence, each starting from the volume the one before left. The second
    // mute returns to -20 because the first was made there, and volume_up then gives -20 + 1 =
    // -19.
    const step steps[] = {
        {"set", 5.0f, 0.0f, ""},            // above 0: 0, unchanged
        {"set", -150.0f, -100.0f, "volume -100"},
        {"set", -100.0f, -100.0f, ""},      // the same value again: nothing
        {"set", -20.0f, -20.0f, "volume -20"},
        {"mute", 0, -100.0f, "volume -100"},
        {"mute", 0, -20.0f, "volume -20"},  // back to the volume before the toggle
        {"volume_up", 0, -19.0f, "volume -19"},  // "Volume step (dB)": 1.0
        {"volume_down", 0, -20.0f, "volume -20"},
    };
    for (const step& s : steps) {
        CAPTURE(s.action);
        CAPTURE(s.value);
        f.events.events.clear();
        const std::string action = s.action;
        if (action == "set") f.controller->set_volume(s.value);
        else if (action == "mute") f.controller->volume_mute_toggle();
        else if (action == "volume_up") f.controller->volume_up();
        else f.controller->volume_down();
        CHECK(f.controller->get_volume() == s.stored);
        CHECK(f.joined() == (*s.event ? std::string(s.event) + "\n" : std::string()));
    }
}

TEST_CASE("controller: seek limits") {
    struct row {
        float length;
        double target;
        double expected;
    };
    // The target is held between 0 and the track's length: 45 in a 30 second track becomes 30, and
    // -3 becomes 0. With an unknown length the upper limit is 0 as well, so 12.5 becomes 0.
    const row rows[] = {
        {30.0f, 12.5, 12.5}, {30.0f, 45.0, 30.0}, {30.0f, -3.0, 0.0},
        {0.0f, 12.5, 0.0},  // unknown length: every seek goes to 0
    };
    for (const row& r : rows) {
        CAPTURE(r.length);
        CAPTURE(r.target);
        controller_fixture f({r.length});
        f.controller->seek(4.0);  // stopped: nothing
        CHECK(g_engine->seeks.empty());
        f.controller->start(1, false);
        // Two reports are needed: the first gets the track queued as id 0, the second lets the
        // controller see it as audible, so that there is a track to seek in.
        f.engine_reports();
        g_engine->audible = 0;
        f.engine_reports();
        f.events.events.clear();
        f.controller->seek(r.target);
        REQUIRE(g_engine->seeks.size() == 1);
        CHECK(g_engine->seeks[0] == r.expected);
        CHECK(g_engine->seek_ids[0] == 0);
        char line[64];
        std::snprintf(line, sizeof line, "seek %g\n", r.expected);
        CHECK(f.joined() == line);
    }
}

TEST_CASE("controller: track requests queue until half a second of known length is ahead") {
    struct row {
        std::vector<float> lengths;
        size_t queued_first;  // by the first request
        bool no_more;
    };
    // The request goes on while the queued lengths add up to less than half a second. In the first
    // row 0.1 + 0.2 = 0.3 is too little, so the 5 second track is added and the 7 second one waits
    // for a later request.
    const row rows[] = {
        {{0.1f, 0.2f, 5.0f, 7.0f}, 3, false},   // 0.1 + 0.2 + 5 >= 0.5
        {{0.1f, 0.0f, 5.0f}, 2, false},         // a track of unknown length ends the request
        {{0.1f, 0.2f}, 2, true},                // the list ends: no more tracks
        {{}, 0, true},                           // an empty list
    };
    for (const row& r : rows) {
        CAPTURE(r.lengths.size());
        controller_fixture f(r.lengths);
        f.controller->start(1, false);
        f.engine_reports();
        CHECK(g_engine->queue.size() == r.queued_first);
        CHECK(g_engine->no_more == r.no_more);
        for (size_t i = 0; i < g_engine->queue.size(); ++i) {
            CHECK(g_engine->queue[i].track.get() == f.tracks[i].get());
        }
    }
}

TEST_CASE("controller: tracks that became audible between two event processings each get on_new_track") {
    controller_fixture f({0.1f, 0.1f, 0.1f, 5.0f});
    f.controller->start(1, false);
    // One request queues all four tracks, since the three short ones add up to only 0.3 seconds.
    // The ids 0 to 3 exist before the audible id is moved.
    f.engine_reports();
    // The audible id jumps from none to 2 with no processing between, so tracks 0 and 1 were
    // passed unseen and still have to be announced, in order.
    g_engine->audible = 2;
    f.engine_reports();
    CHECK(f.joined() == "starting 1 0\nnew_track " + f.path(0) + "\nnew_track " + f.path(1) + "\nnew_track " +
                            f.path(2) + "\n");
    // The entries before the audible one are dropped; next counts from the audible item.
    CHECK(g_engine->first_id == 2);
    track_handle_ref now;
    CHECK(f.controller->get_now_playing(now));
    CHECK(now.get() == f.tracks[2].get());
    f.controller->start(2, false);
    f.engine_reports();
    REQUIRE(!g_engine->queue.empty());
    // Track 3 was already queued by the first request. Counting from the last queued item would
    // have found the end of the list; counting from the audible track 2 gives track 3.
    CHECK(g_engine->queue[0].track.get() == f.tracks[3].get());
}

TEST_CASE("controller: stop reasons, a finished engine, a new start over a playing one") {
    controller_fixture f({5.0f, 5.0f});
    f.controller->start(1, false);
    f.engine_reports();
    // The running playback is reported as stopped with reason 2 before the new start is announced,
    // so a listener sees starts and stops in pairs.
    f.controller->start(2, false);  // replaces the playing one
    g_engine->finished = true;
    // The controller notices the finished engine during event processing and reports reason 1.
    // That makes the stop() that follows a call on a stopped controller.
    f.engine_reports();
    f.controller->stop();  // stopped already: nothing
    CHECK(f.joined() == "starting 1 0\nstopped 2\nstarting 2 0\nstopped 1\n");
    CHECK_FALSE(f.controller->is_playing());
}

TEST_CASE("controller: pause suspends and resumes; play after a paused start releases the held output") {
    controller_fixture f({5.0f});
    f.controller->start(1, true);
    CHECK(f.controller->is_paused());
    f.controller->set_paused(true);  // already paused: nothing
    f.controller->set_paused(false);
    // A paused start is held by the pause request and not by a suspension, so letting it go clears
    // the request. That is why the log at the end has no "resume" before "suspend".
    CHECK_FALSE(g_engine->pause_request);
    CHECK_FALSE(f.controller->is_paused());
    f.controller->set_paused(true);
    CHECK(g_engine->suspended);
    f.controller->set_paused(false);
    CHECK_FALSE(g_engine->suspended);
    CHECK(f.joined() == "starting 1 1\npause 0\npause 1\npause 0\n");
    CHECK(g_engine->log == std::vector<std::string>{"start paused", "suspend", "resume"});
}

TEST_CASE("controller: a pause or an output restart near the end of the list queues nothing twice") {
    // a audible, b (the last) queued behind it and the list ended; the engine then stops and starts its
    // worker (pause and resume, or an output restart) and asks for tracks again after b.
    for (const bool pause : {true, false}) {
        CAPTURE(pause);
        controller_fixture f({5.0f, 5.0f});
        f.controller->start(1, false);
        f.engine_reports();
        // queue_track() cleared needs, so the test raises it by hand for each further request. The
        // first request queues a, as 5 seconds is enough, the second queues b, and the third finds
        // the end and sets no_more.
        g_engine->needs = true;
        f.engine_reports();
        g_engine->needs = true;
        f.engine_reports();
        REQUIRE(g_engine->queue.size() == 2);
        REQUIRE(g_engine->no_more);
        g_engine->audible = 0;
        f.engine_reports();
        if (pause) {
            f.controller->set_paused(true);
            f.controller->set_paused(false);
        } else {
            g_engine->suspend();  // what the engine's own output restart does
            g_engine->resume();
        }
        // The suspend made the engine forget that the list had ended, so the next request really
        // reaches the controller. It has to report the end again and not queue b a second time.
        CHECK_FALSE(g_engine->no_more);
        g_engine->needs = true;
        f.engine_reports();
        CHECK(g_engine->no_more);
        REQUIRE(g_engine->queue.size() == 2);
        CHECK(g_engine->queue[1].track.get() == f.tracks[1].get());
        // b becomes audible; the list still ends after it.
        g_engine->audible = 1;
        g_engine->needs = true;
        f.engine_reports();
        // With id 1 audible, a is dropped and b is the one entry left; the request made in the
        // same processing again finds nothing after it.
        CHECK(g_engine->queue.size() == 1);
        CHECK(g_engine->no_more);
    }
}

TEST_CASE("controller: a stored volume that is not a number starts at 0 dB and the volume commands work") {
    // In each pattern the exponent bits are all ones and the fraction is not zero, which makes it
    // a NaN: two quiet ones, one of them with the sign bit set, and a signalling one.
    for (const uint32_t bits : {0x7FC00000u, 0xFFC00001u, 0x7F800001u}) {
        CAPTURE(bits);
        controller_fixture f({5.0f});
        load_stored_volume(bits);
        // The fixture started the controller before the bits were stored, so it is taken down and
        // started again to make it meet the stored value. A NaN that got through would fail the
        // next check, as it equals nothing.
        f.ext->release_engine();
        f.ext->start_up();  // as at program start, after config.dat was read
        CHECK(f.controller->get_volume() == 0.0f);
        REQUIRE(!g_engine->volumes.empty());
        CHECK(g_engine->volumes.back() == 0.0);
        f.controller->volume_down();
        CHECK(f.controller->get_volume() == -1.0f);
        CHECK(g_engine->volumes.back() == -1.0);
        // Muting and unmuting has to come back to -1, which shows that no NaN was kept as the
        // volume to return to.
        f.controller->volume_mute_toggle();
        f.controller->volume_mute_toggle();
        CHECK(f.controller->get_volume() == -1.0f);
        f.controller->set_volume(std::nanf(""));  // changes nothing
        CHECK(f.controller->get_volume() == -1.0f);
        CHECK(g_engine->volumes.back() == -1.0);
    }
}

TEST_CASE("controller: an engine that cannot start is a fatal error; the listeners hear it stop") {
    std::vector<std::string> shown;
    // The observer collects each message in shown through the context pointer. The fixture lives
    // in an inner block, so its own shutdown is still observed before the observer is taken away.
    playback_error_window_set_observer(
        [](const char* message, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(message);
        },
        &shown);
    {
        controller_fixture f({5.0f});
        f.events.events.clear();
        g_engine->fail_start = true;
        CHECK_NOTHROW(f.controller->start(1, false));
        // The start is announced before the engine is tried, so its failure has to be followed by
        // a stop; otherwise listeners would go on believing that playback had begun.
        CHECK(f.joined() == "starting 1 0\nstopped 1\n");
        CHECK_FALSE(f.controller->is_playing());
        REQUIRE(shown.size() == 1);
        // rfind with position 0 tests for a prefix without searching the rest. The size check
        // after it makes sure that some reason follows the fixed text.
        CHECK(shown[0].rfind("Unrecoverable playback error: ", 0) == 0);
        CHECK(shown[0].size() > std::strlen("Unrecoverable playback error: "));
        // The next start works.
        g_engine->fail_start = false;
        f.events.events.clear();
        f.controller->start(1, false);
        // There is no "stopped 2" in front, which shows that the failed start did not leave the
        // controller thinking it was playing.
        CHECK(f.joined() == "starting 1 0\n");
        CHECK(f.controller->is_playing());
    }
    // The observer points at the local vector, so it has to be removed before the test returns.
    playback_error_window_set_observer(nullptr, nullptr);
    if (HWND w = playback_error_window_handle()) DestroyWindow(w);
}

TEST_CASE("controller: the object answers its class, the extension and the base interface") {
    controller_fixture f({});
    for (const char* text : {"{BF803668-2977-4C71-B9AB-5C77C338C970}", "{917F4EFD-9B9B-4947-B064-7D47F12A2287}",
                             "{1EB67BDA-1345-49AE-8E89-5005D9016289}"}) {
        CAPTURE(text);
        service_ref answered;
        REQUIRE(f.controller->query(answered, kpl::guid_from_text(text)));
        // The same object whichever interface was asked for: its query answers the controller again.
        service_ref again;
        REQUIRE(answered->query(again, playback_controller::class_guid));
        // Both sides are compared as service_object pointers, because pointers to different
        // interfaces of one object need not have the same address.
        CHECK(again.get() == static_cast<service_object*>(f.controller.get()));
    }
    service_ref none;
    // This GUID differs from the last one in the list only in its final digit, so a match on part
    // of a GUID would be caught.
    CHECK_FALSE(f.controller->query(none, kpl::guid_from_text("{1EB67BDA-1345-49AE-8E89-5005D9016288}")));
}

TEST_CASE("controller: replay to a new listener tells the present state, for its mask only") {
    controller_fixture f({5.0f});
    f.controller->set_volume(-6.0f);
    playback_controller_recorder idle;
    f.registry->register_listener(&idle, 0x3FF, true);
    // With nothing playing, the volume is the only state to tell, so no start, track or time is
    // replayed.
    CHECK(idle.events == std::vector<std::string>{"volume -6"});
    f.registry->unregister_listener(&idle);

    f.controller->start(1, false);
    f.engine_reports();
    g_engine->audible = 0;
    f.engine_reports();
    playback_controller_recorder playing, masked;
    f.registry->register_listener(&playing, 0x3FF, true);
    f.registry->register_listener(&masked, playback_event_new_track, true);
    // Replay gives the start as command 0 although playback began with command 1, then the track
    // and the elapsed time, in the order a listener would have met them live.
    CHECK(playing.events ==
          std::vector<std::string>{"volume -6", "starting 0 0", "new_track " + f.path(0), "time 0"});
    CHECK(masked.events == std::vector<std::string>{"new_track " + f.path(0)});
    f.registry->unregister_listener(&playing);
    f.registry->unregister_listener(&masked);
}

TEST_CASE("controller: playback fields of title formatting") {
    struct row {
        float length;
        double position;  // whole seconds announced by the time tick are not involved: elapsed 0
        int level;
        const char* script;
        const char* expected;
    };
    // The level decides which fields are filled in: at 0 none of these are, at 1 the playing state
    // is but not the time, at 3 the time is too. 125 seconds reads 2:05, and with nothing elapsed
    // 125 remain.
    const row rows[] = {
        {125.0f, 0, 3, "%isplaying%|%ispaused%|%playback_time%|%_time_total%|%playback_time_remaining_seconds%",
         "1|?|0:00|2:05|125"},
        {0.0f, 0, 3, "%_time_total%|%_time_total_seconds%|%playback_time_seconds%", "?|?|0"},
        {125.0f, 0, 0, "%isplaying%|%playback_time%", "?|?"},
        {125.0f, 0, 1, "%_isplaying%|%_time_elapsed%", "1|?"},
    };
    for (const row& r : rows) {
        CAPTURE(r.script);
        CAPTURE(r.level);
        controller_fixture f({r.length});
        title_script_ref script;
        REQUIRE(title_script_compiler::get().compile(script, r.script));
        kpl::utf8_string_pow2 out("untouched");
        // While stopped the call answers false and also empties the output, so text from an
        // earlier call does not stay behind.
        CHECK_FALSE(f.controller->format_title(nullptr, out, *script, nullptr, r.level));
        CHECK(out == "");
        f.controller->start(1, false);
        f.engine_reports();
        g_engine->audible = 0;
        f.engine_reports();
        out = "";
        CHECK(f.controller->format_title(nullptr, out, *script, nullptr, r.level));
        CHECK(std::string(out.c_str()) == r.expected);
        out = "untouched";
        // Level 4 answers true but leaves the output alone, so the return value by itself does not
        // say that text was written.
        CHECK(f.controller->format_title(nullptr, out, *script, nullptr, 4));
        CHECK(out == "untouched");
    }
}

TEST_CASE("listener registry: 32 entries inline, then an overflow that doubles and halves; order kept") {
    playback_listener_list list;
    std::vector<playback_controller_recorder> listeners(80);
    // The index is stored as the mask, so each entry carries its original position and the order
    // can be checked after removals.
    for (size_t i = 0; i < listeners.size(); ++i) list.append({&listeners[i], static_cast<uint32_t>(i)});
    CHECK(list.count() == 80);
    // 80 listeners less the 32 inline ones leave 48 for the overflow, and the first power of two
    // that holds them is 64.
    CHECK(list.overflow_capacity() == 64);  // 48 beyond the inline ones: 1, 2, 4 ... 64
    // Remove every other one from the end: the rest stay in order.
    for (size_t i = 1; i < listeners.size(); i += 2) CHECK(list.remove(&listeners[i]));
    CHECK_FALSE(list.remove(&listeners[1]));
    CHECK(list.count() == 40);
    // The odd ones are gone, so the entry now at i was added as number 2 * i; any swap made while
    // closing gaps would show here.
    for (uint32_t i = 0; i < list.count(); ++i) CHECK(list[i].mask == 2 * i);
    // 8 of 64 overflow slots used: below a quarter, so the array halved.
    CHECK(list.overflow_capacity() < 64);
    // 40 listeners remain, 8 more than fit inline, so the smaller array must still have room for
    // those 8.
    CHECK(list.overflow_capacity() >= 8);
    while (list.count() > 0) list.remove(list[0].listener);
    // Taking entries from the front moves the overflow ones into the inline places, and once the
    // list is empty no overflow storage is kept.
    CHECK(list.overflow_capacity() == 0);
}
