// The playback engine over a fake input and a fake output module (real time, small buffer): tracks
// written back to back, each failure kind reported with its position and replaced by a second of mono
// silence, seeks and positions, the successor limit of a seek, suspend and resume with and without seeking,
// a paused start, giving a file up to a waiting writer, the decoder's playback extension, and workers held
// inside a slow open: left by the engine, and waited for by the next worker before it opens the output.
#include <doctest/doctest.h>

#include <windows.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/fs/path_lock.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/critical_section.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/thread.h"
#include "foundation/win32/text_nocase.h"
#include "metadata/decoding/input_service.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/decoder_slot.h"
#include "metadata/track_info.h"
#include "playback/output/output_selection.h"
#include "playback/playback_engine.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tests/support/tag_operations_stand_in.h"

namespace {

// Track lengths and expected frame counts in the tests are multiples of this rate, so half a
// second is 22050 frames, which the fake decoder hands out as five blocks of 4410.
constexpr uint32_t k_rate = 44100;
constexpr uint32_t k_block = 4410;  // 0.1 s

// ---- fake input: ".fakeplay" files; sample value of frame n (both channels) is (n + 1) / 2^20 ----

struct track_setup {
    uint32_t frames = k_rate;
    bool seekable = true;
    bool fail_open = false;
    // Counted in blocks this decoder instance has handed out, not by position in the track: 3 lets
    // blocks 0, 1 and 2 through (13230 frames, 0.3 s) and fails the fourth call. A seek does not
    // restart the count, and -1 means no failure.
    int fail_decode_at = -1;  // block number
    bool fail_seek = false;
    bool extension = false;   // answers the playback extension; wants a flush on pause
    bool held_open = false;   // the first open waits for g_open_release (a share that stopped answering)
};
// What the test asks of a track and what the engine did with it. The test thread and the engine's
// worker both reach it, so each access goes through g_input_lock.
struct track_state {
    track_setup setup;
    int opens = 0;
    std::vector<int32_t> extension_calls;
};

kpl::critical_section g_input_lock;
// Keyed by the full path. Entries outlive a test, so the paths must differ from one fixture to the
// next or the open counts and extension calls of an earlier test would carry over.
std::map<std::string, track_state> g_tracks;
// Manual reset; a held open gives up waiting for it after 20 s, so an engine that waits for its worker
// without a bound shows as a stop that took until the open returned.
HANDLE g_open_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
// Only grows over the whole run, so a test notes the value beforehand and compares against that
// instead of expecting zero.
volatile LONG g_held_opens_returned = 0;

// The + 1 keeps frame 0 from being 0.0, which would read as silence. Dividing by a power of two is
// exact in a float while n + 1 stays below 2^24; the longest track here, 176400 frames, peaks at
// about 0.17. frame_of is the inverse.
float frame_value(uint64_t n) { return static_cast<float>(n + 1) / 1048576.0f; }

// The decoder body is shared by two interfaces: Base is the plain decoder service or the one with
// the playback extension, so both kinds of fake track decode and seek alike.
template <class Base>
class fake_decoder_impl : public Base {
public:
    explicit fake_decoder_impl(const std::string& path) : m_path(path) {}

    uint32_t subsong_count() override { return 1; }
    uint32_t subsong_id(uint32_t) override { return 0; }
    void get_info(uint32_t, track_info& info, const abort_signal&) override {
        info.set_length(static_cast<double>(setup().frames) / k_rate);
    }
    file_stats get_file_stats(const abort_signal&) override { return file_stats(); }
    void initialise(uint32_t, uint32_t, const abort_signal&) override { m_position = 0; }
    bool decode_chunk(audio_block& block, const abort_signal& abort) override {
        abort.check();
        const track_setup s = setup();
        // Checked before the end of the track, and before anything is written to the block, so a
        // failing call delivers no frames.
        if (s.fail_decode_at >= 0 && m_blocks == s.fail_decode_at) throw ketrel_io::exception_io_data("Broken block");
        // Also covers a seek beyond the end: without it the unsigned subtraction below would wrap.
        // A track of 0 frames ends here on its first call, which is the "no audio" case.
        if (m_position >= s.frames) return false;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(k_block, s.frames - m_position));
        block.set_data(nullptr, n, 2, k_rate, 0x3);
        float* data = block.get_data_writable();
        for (uint32_t i = 0; i < n; ++i) data[2 * i] = data[2 * i + 1] = frame_value(m_position + i);
        m_position += n;
        ++m_blocks;
        return true;
    }
    void seek_seconds(double seconds, const abort_signal&) override {
        if (setup().fail_seek) throw ketrel_io::exception_io_data("Seek refused");
        // Rounds to the nearest frame, so a product that falls a hair below a whole number does
        // not land one frame early: 2.0 s gives frame 88200.
        m_position = static_cast<uint64_t>(std::floor(seconds * k_rate + 0.5));
    }
    bool can_seek() override { return setup().seekable; }
    bool dynamic_info(track_info&, double&) override { return false; }
    bool dynamic_track_info(track_info&, double&) override { return false; }
    void on_idle(const abort_signal&) override {}

protected:
    // Returns a copy, so the lock is held only for the copying and not while a block is decoded.
    track_setup setup() {
        kpl::critical_section_scope lock(g_input_lock);
        return g_tracks[m_path].setup;
    }
    std::string m_path;
    uint64_t m_position = 0;
    int m_blocks = 0;
};

class plain_decoder final : public fake_decoder_impl<service_counted<track_decoder>> {
public:
    using fake_decoder_impl::fake_decoder_impl;
};

class extension_decoder final : public fake_decoder_impl<service_counted<decoder_playback_extension>> {
public:
    using fake_decoder_impl::fake_decoder_impl;
    // Called by the engine; the arguments are kept in order so that a test can look at the last
    // ones. The lock is the one the test takes to read them.
    int32_t run(int32_t argument) override {
        kpl::critical_section_scope lock(g_input_lock);
        g_tracks[m_path].extension_calls.push_back(argument);
        return 0;
    }
    // Answering true is what asks the engine for a flush after the pause call.
    bool result() override { return true; }
};

class fake_play_input final : public service_static<input_service> {
public:
    bool accepts_content_type(const char*) override { return false; }
    bool accepts_extension(const char*, const char* extension) override {
        return utf8_compare_nocase_fast(extension, "fakeplay") == 0;
    }
    void open_decoder(service_ptr<track_decoder>& out, file_stream_ref, const char* path, const abort_signal&) override {
        track_setup s;
        {
            kpl::critical_section_scope lock(g_input_lock);
            track_state& t = g_tracks[path];
            // Counted before the wait and before a failure, so the count tells a test that the
            // worker has entered the open, not that the open succeeded.
            ++t.opens;
            s = t.setup;
            // Only the first open of a path is held. When the engine opens the same track again
            // after a resume, opens is 2 and the call goes straight through.
            s.held_open = s.held_open && t.opens == 1;
        }
        // The wait is outside the lock on purpose: tests poll the open count under g_input_lock
        // while the worker is held here, and would block with it otherwise.
        if (s.held_open) {
            WaitForSingleObject(g_open_release, 20000);
            InterlockedIncrement(&g_held_opens_returned);
        }
        if (s.fail_open) throw ketrel_io::exception_io_unsupported_format();
        service_ref r;
        if (s.extension) r.attach(static_cast<track_decoder*>(new extension_decoder(path)));
        else r.attach(static_cast<track_decoder*>(new plain_decoder(path)));
        out.attach_ref(std::move(r));
    }
    void open_info_reader(service_ptr<track_info_reader>& out, file_stream_ref file, const char* path,
                          const abort_signal& abort) override {
        // Reading info goes through open_decoder, so it counts as an open too, can be the one that
        // is held, and fails for a track set to fail its open.
        service_ptr<track_decoder> d;
        open_decoder(d, file, path, abort);
        out.assign(d.get());
    }
    void open_info_writer(service_ptr<track_info_writer>&, file_stream_ref, const char*, const abort_signal&) override {
        throw ketrel_io::exception_io_unsupported_format();
    }
    uint32_t get_input_flags() override { return 0; }
};
service_factory_single<fake_play_input, input_service> g_fake_play_input;

// The engine opens each track's decoder with its handles' info refreshed through the tag operations.
service_factory_single<tag_operations_stand_in, tag_operations> g_tag_operations;

// ---- fake output: plays in real time from a buffer of 0.3 s; records what it was given ----

constexpr kpl::guid k_fake_module = {0x0BADC0DE, 0x5EED, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// A summary of one block given to the output, small enough to keep for a whole test. Because fake
// samples encode their frame number, the first sample alone places the block in its track.
struct written_block {
    uint32_t channels, frames, mask;
    float first, last;  // left channel
    bool silent;
};
// One log for all fake outputs of a test, whichever worker made them; created minus destroyed is
// the number open at the moment. The fixture replaces it whole at its start.
struct output_log {
    std::vector<written_block> blocks;
    int flushes = 0, created = 0, destroyed = 0, drains = 0;
    int most_open = 0;  // outputs open at once
};
kpl::critical_section g_output_lock;
output_log g_engine_log;

// Models a device by a single number, the seconds still buffered, which runs down with the system
// tick. Methods that read or add to it call advance() first, so the time since the last call is
// taken off before the new state applies.
class fake_output final : public service_counted<audio_output> {
public:
    fake_output() {
        kpl::critical_section_scope lock(g_output_lock);
        ++g_engine_log.created;
        // Taken under the same lock as the increment, so two outputs that overlap even briefly
        // leave a 2 here for good, which a later look at created and destroyed could not show.
        g_engine_log.most_open = std::max(g_engine_log.most_open, g_engine_log.created - g_engine_log.destroyed);
    }
    ~fake_output() override {
        kpl::critical_section_scope lock(g_output_lock);
        ++g_engine_log.destroyed;
    }
    double get_latency() override {
        advance();
        return m_buffered;
    }
    void write(const audio_block& block) override {
        advance();
        written_block w;
        w.channels = block.get_channels();
        w.frames = block.get_sample_count();
        w.mask = block.get_channel_mask();
        const float* d = block.get_data();
        w.first = d[0];
        // Samples are interleaved, so the left sample of the last frame is at (frames - 1) *
        // channels: 8818 for a stereo block of 4410. The block must hold at least one frame, or
        // the index would wrap.
        w.last = d[(w.frames - 1) * w.channels];
        w.silent = true;
        // One sample other than zero makes the block audible. Fake tracks contain no zero sample,
        // so a silent block can only have come from the engine itself.
        for (uint32_t i = 0; i < w.frames * w.channels; ++i) w.silent = w.silent && d[i] == 0.0f;
        m_buffered += static_cast<double>(w.frames) / block.get_sample_rate();
        kpl::critical_section_scope lock(g_output_lock);
        g_engine_log.blocks.push_back(w);
    }
    void process(bool& ready) override {
        advance();
        // Readiness is judged before a write, and write() refuses nothing, so a 0.1 s block
        // accepted at just under 0.3 s takes the buffer to just under 0.4 s. While paused it is
        // not ready, however empty the buffer is.
        ready = !m_paused && m_buffered < 0.3;
    }
    void pause(bool paused) override {
        // The tick must be brought up to date before the flag changes: on pausing, the time played
        // so far is still taken off; on unpausing, m_last moves on without the paused time being
        // counted as played.
        advance();
        m_paused = paused;
    }
    void flush() override {
        m_buffered = 0;
        kpl::critical_section_scope lock(g_output_lock);
        ++g_engine_log.flushes;
    }
    // Only counts the call and returns at once; the buffer goes on running down by itself.
    void drain() override {
        kpl::critical_section_scope lock(g_output_lock);
        ++g_engine_log.drains;
    }
    void set_volume(double) override {}
    void check() override {}

private:
    void advance() {
        const DWORD now = GetTickCount();
        // m_last is 0 until the first call, which therefore only sets the starting point. The
        // unsigned difference stays right when the tick count wraps. With 0.3 s buffered and 150
        // ms gone, 0.15 s remain; an underrun stops at 0.
        if (m_last && !m_paused) m_buffered = std::max(0.0, m_buffered - (now - m_last) * 0.001);
        m_last = now;
    }
    double m_buffered = 0;
    DWORD m_last = 0;
    bool m_paused = false;
};

class fake_module final : public service_static<output_module> {
public:
    void create_output(service_ptr<audio_output>& out, const kpl::guid&, double, int, int) override {
        service_ref r;
        r.attach(static_cast<audio_output*>(new fake_output));
        out.attach_ref(std::move(r));
    }
    void enumerate_devices(output_device_sink&) override {}
    void get_guid(kpl::guid& out) override { out = k_fake_module; }
    const char* get_name() override { return "fake"; }
    void reserved(void*, void*, void*) override {}
    uint32_t get_flags() override { return 0; }
};
service_factory_single<fake_module, output_module> g_fake_module;

// ---- the engine's reports ----

struct failure {
    int kind;
    std::string path;
    double position;
    std::string text;
};

class reports final : public playback_engine_callback {
public:
    void on_fatal_error(const char* text) override { add_fatal(text); }
    void on_aborted() override {}
    // Keeps every failure in the order reported, with the path copied out so that a test can
    // compare it after the engine has dropped the track. A report without a track gets an empty
    // path.
    bool on_track_failure(int kind, track_handle* track, double position, const char* text) override {
        kpl::critical_section_scope lock(m_lock);
        failures.push_back({kind, track ? track->get_location().get_path() : "", position, text});
        return true;
    }
    void on_needs_tracks() override {}
    void on_audible_changed(int32_t) override {}
    void on_finished() override {}
    void on_block_written(const audio_block&, double) override {}
    void on_flushed() override {
        kpl::critical_section_scope lock(m_lock);
        ++flushed;
    }
    void on_pause(bool) override {}
    void on_output_position(double, double) override {}

    std::vector<failure> snapshot() {
        kpl::critical_section_scope lock(m_lock);
        return failures;
    }
    int flushes() {
        kpl::critical_section_scope lock(m_lock);
        return flushed;
    }
    std::vector<std::string> fatal;

private:
    void add_fatal(const char* text) {
        kpl::critical_section_scope lock(m_lock);
        fatal.push_back(text);
    }
    kpl::critical_section m_lock;
    std::vector<failure> failures;
    int flushed = 0;
};

// Sets up one engine on the fake output and puts the previous output selection back afterwards. A
// test adds tracks, queues them in order, says that no more follow, and then waits while this
// thread keeps running the main-thread queue.
struct engine_fixture {
    service_ptr<playback_engine> engine;
    reports events;
    kpl::guid saved_module, saved_device;
    static int serial;

    engine_fixture() {
        // The registry belongs to the process and is built once, by the first fixture or by
        // whatever ran before it.
        if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
        output_selection_get(saved_module, saved_device);
        // Selected before the engine exists, so that no worker can open a real device.
        output_selection_set(k_fake_module, kpl::guid_null);
        {
            kpl::critical_section_scope lock(g_output_lock);
            // Starts the counts from zero. An output left over from an earlier test would still
            // add to the new log, which is why the tests that leave a worker behind wait for its
            // output to be destroyed before they end.
            g_engine_log = output_log();
        }
        playback_engine::create(engine);
        engine->set_callback(&events);
        // Goes into each path built by add(), so the same name in two fixtures gives two tracks,
        // each starting with 0 opens.
        ++serial;
    }
    ~engine_fixture() {
        if (engine.get()) engine->stop();
        // Released here by hand: members are destroyed in reverse order, so events would otherwise
        // be gone while the engine still held a pointer to it. The pointer may already be null, as
        // one test releases the engine itself.
        engine.release();
        output_selection_set(saved_module, saved_device);
        main_thread_queue::drain(true);
    }

    std::string add(const char* name, const track_setup& setup) {
        std::string path = "file://C:\\engine\\" + std::to_string(serial) + "\\" + name + ".fakeplay";
        kpl::critical_section_scope lock(g_input_lock);
        g_tracks[path].setup = setup;
        return path;
    }
    // The engine starts (and empties its queue) before the first track is queued, as the controller does.
    int32_t queue(const std::string& path, bool paused = false) {
        // (a queue made without a worker is emptied by the start)
        if (!engine->is_active()) engine->start(paused);
        playback_track t;
        track_handle_registry::get().get_handle(t.track, track_location(path.c_str()));
        // The id returned counts from 0 in queueing order and begins again at 0 after a stop and a
        // new start. Seeks and position queries use this id. The paused argument matters only when
        // this call starts the engine.
        return engine->queue_track(t);
    }
    // Runs the main-thread queue (the refresh of the handles' info) while waiting.
    bool wait_until(bool (*done)(engine_fixture&), double seconds) {
        // The condition is a plain function pointer, so the lambdas passed in cannot capture; they
        // reach the test through the fixture argument or through statics. It is tested before the
        // time limit, so one already met succeeds without waiting.
        const DWORD start = GetTickCount();
        while (!done(*this)) {
            if ((GetTickCount() - start) * 0.001 > seconds) return false;
            main_thread_queue::drain(true);
            Sleep(10);
        }
        return true;
    }
    bool wait_finished() {
        // The output plays in real time, so the limit has to exceed what is left to hear: the
        // "decode" row takes 0.5 + 0.3 + 1 + 0.5 = 2.3 s. The message lists what was reported, as
        // a bare timeout would say little.
        const bool done = wait_until([](engine_fixture& f) { return f.engine->has_finished(); }, 10);
        if (!done) {
            std::string fatal;
            for (const std::string& t : events.fatal) fatal += t + "; ";
            MESSAGE("not finished; fatal errors: " << fatal << " blocks written: " << blocks().size() << " failures " << events.snapshot().size());
        }
        return done;
    }
    // Used instead of a plain Sleep, because the engine's work on the main-thread queue must go on
    // while audio plays.
    void pause_for(double seconds) {
        const DWORD start = GetTickCount();
        while ((GetTickCount() - start) * 0.001 < seconds) {
            main_thread_queue::drain(true);
            Sleep(10);
        }
    }
    static std::vector<written_block> blocks() {
        kpl::critical_section_scope lock(g_output_lock);
        return g_engine_log.blocks;
    }
};
int engine_fixture::serial = 0;


// The written blocks as runs: consecutive frames of one fake track (frame numbers), or silence.
struct run {
    bool silence;
    uint32_t channels;
    uint64_t first_frame;  // of the track (0-based); for silence 0
    uint64_t frames;
};

// Undoes frame_value: 1/2^20 becomes 1 and then frame 0. A sample of 0.0 would wrap to a huge
// number, so silent blocks must be sorted out before this is called.
uint64_t frame_of(float v) { return static_cast<uint64_t>(std::lround(v * 1048576.0f)) - 1; }

std::vector<run> runs_of(const std::vector<written_block>& blocks) {
    std::vector<run> out;
    for (const written_block& b : blocks) {
        if (b.silent) {
            // Neighbouring silent blocks are joined only if the channel count is the same, so the
            // mono second put in by the engine would stand apart from silence of another format.
            if (!out.empty() && out.back().silence && out.back().channels == b.channels) {
                out.back().frames += b.frames;
            } else {
                out.push_back({true, b.channels, 0, b.frames});
            }
            continue;
        }
        const uint64_t first = frame_of(b.first);
        // A block joins the run when it starts at the very next frame: after frames 0 to 13229
        // that is 13230. A new track starting at 0, a seek or a repeat opens a new run, while a
        // decoder reopened at the exact frame leaves no trace.
        if (!out.empty() && !out.back().silence && out.back().first_frame + out.back().frames == first) {
            out.back().frames += b.frames;
        } else {
            out.push_back({false, b.channels, first, b.frames});
        }
    }
    return out;
}

std::string playback_engine_describe(const std::vector<run>& runs) {
    std::string s;
    for (const run& r : runs) {
        s += r.silence ? "silence " : "frames ";
        s += std::to_string(r.channels) + "ch " + std::to_string(r.first_frame) + "+" + std::to_string(r.frames) + "; ";
    }
    return s;
}

}  // namespace

TEST_CASE("engine: tracks back to back; each failure kind reported, then a second of mono silence") {
    struct row {
        const char* name;
        track_setup middle;
        int kind;
        double position;
        uint64_t middle_frames;  // heard before the failure
    };
    track_setup open_fails;
    open_fails.fail_open = true;
    track_setup decode_fails;
    decode_fails.fail_decode_at = 3;
    track_setup empty;
    empty.frames = 0;
    // In the "decode" row three blocks of 4410 frames are heard, hence the position 0.3. The "no
    // audio" track opens well but ends before its first block, which is reported as a decoding
    // failure at 0.
    const row rows[] = {
        {"open", open_fails, 0, 0.0, 0},
        {"decode", decode_fails, 2, 0.3, 3 * k_block},
        {"no audio", empty, 2, 0.0, 0},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        engine_fixture f;
        track_setup half;
        half.frames = k_rate / 2;
        const std::string a = f.add("a", half), bad = f.add("bad", r.middle), b = f.add("b", half);
        CHECK(f.queue(a) == 0);
        CHECK(f.queue(bad) == 1);
        CHECK(f.queue(b) == 2);
        f.engine->no_more_tracks();
        REQUIRE(f.wait_finished());
        const std::vector<failure> failures = f.events.snapshot();
        REQUIRE(failures.size() == 1);
        CHECK(failures[0].kind == r.kind);
        CHECK(failures[0].path == bad);
        CHECK(failures[0].position == doctest::Approx(r.position));
        bool can_seek = true;
        // A track whose open failed has a settled answer: the query succeeds and says that it
        // cannot seek. A query that fails means not known yet.
        if (r.kind == 0) CHECK((f.engine->get_can_seek(1, can_seek) && !can_seek));
        std::vector<run> runs = runs_of(f.blocks());
        CAPTURE(playback_engine_describe(runs));
        // a, the failed track's frames, one second of mono silence, b.
        size_t i = 0;
        REQUIRE(runs.size() == (r.middle_frames ? 4u : 3u));
        CHECK((!runs[i].silence && runs[i].first_frame == 0 && runs[i].frames == k_rate / 2));
        ++i;
        if (r.middle_frames) {
            CHECK((!runs[i].silence && runs[i].first_frame == 0 && runs[i].frames == r.middle_frames));
            ++i;
        }
        // The replacement is mono and exactly 44100 frames, although the tracks around it are
        // stereo.
        CHECK((runs[i].silence && runs[i].channels == 1 && runs[i].frames == k_rate));
        ++i;
        CHECK((!runs[i].silence && runs[i].first_frame == 0 && runs[i].frames == k_rate / 2));
        CHECK(f.events.fatal.empty());
    }
}

TEST_CASE("engine: a failed seek is kind 1 at its target") {
    engine_fixture f;
    track_setup s;
    s.frames = 3 * k_rate;
    s.fail_seek = true;
    const std::string a = f.add("a", s);
    f.queue(a);
    f.engine->no_more_tracks();
    // Waits until the track is heard, so the seek meets a running decoder and the failure comes
    // from its seek_seconds, not from the open.
    REQUIRE(f.wait_until([](engine_fixture& e) { return e.engine->get_audible_id() == 0; }, 5));
    CHECK(f.engine->seek(0, 2.5));
    REQUIRE(f.wait_finished());
    const std::vector<failure> failures = f.events.snapshot();
    REQUIRE(failures.size() == 1);
    CHECK(failures[0].kind == 1);
    CHECK(failures[0].position == 2.5);
    CHECK(failures[0].text == "Seek refused");
}

TEST_CASE("engine: a seek lands on its target; positions count from it; the audible id while it waits") {
    engine_fixture f;
    track_setup s;
    s.frames = 4 * k_rate;
    const std::string a = f.add("a", s);
    f.queue(a);
    f.engine->no_more_tracks();
    f.pause_for(0.6);
    CHECK(f.engine->seek(0, 2.0));
    double at = -1;
    CHECK(f.engine->get_position(0, at));
    // The target is reported at once, before the worker has carried the seek out, so a display
    // does not jump back. Equality is exact because the value is handed back as given.
    CHECK(at == 2.0);
    CHECK(f.engine->get_audible_id() == 0);
    f.pause_for(0.5);
    CHECK(f.engine->get_position(0, at));
    CHECK(at >= 2.0);
    // The position may have moved on by at most the 0.5 s waited, with 0.1 s of slack for timing.
    CHECK(at <= 2.0 + 0.5 + 0.1);
    REQUIRE(f.wait_finished());
    std::vector<run> runs = runs_of(f.blocks());
    CAPTURE(playback_engine_describe(runs));
    // One run from the start up to the seek and one from frame 88200 to the end at 176400; a third
    // would mean that old audio was written after the seek or that frames were lost.
    REQUIRE(runs.size() == 2);
    CHECK(runs[1].first_frame == 2 * k_rate);
    CHECK(runs[1].first_frame + runs[1].frames == 4 * k_rate);
}

TEST_CASE("engine: seek limits before, between and after the tracks' decoders opened") {
    engine_fixture f;
    track_setup one;
    track_setup fixed;
    fixed.seekable = false;
    const std::string a = f.add("a", one), b = f.add("b", one), c = f.add("c", fixed);
    // No worker yet (nothing opened): accepted, reported while pending.
    for (const std::string& path : {a, b, c}) {
        playback_track t;
        track_handle_registry::get().get_handle(t.track, track_location(path.c_str()));
        f.engine->queue_track(t);
    }
    // Accepted although this track cannot seek: its decoder has not been opened, so the engine has
    // no grounds yet to refuse. The same call is refused further down, once the decoder is known.
    CHECK(f.engine->seek(2, 0.5));
    CHECK(f.engine->get_audible_id() == 2);
    bool can_seek = true;
    CHECK_FALSE(f.engine->get_can_seek(2, can_seek));
    f.engine->stop();
    CHECK(f.engine->get_audible_id() == -1);

    f.queue(a);
    f.queue(b);
    f.queue(c);
    f.engine->no_more_tracks();
    // The answer for track 2 appears only when its decoder has been opened, so this also shows
    // that the engine has gone through a and b.
    REQUIRE(f.wait_until([](engine_fixture& e) {
        bool cs;
        return e.engine->get_can_seek(2, cs);
    }, 5));
    CHECK((f.engine->get_can_seek(2, can_seek) && !can_seek));
    CHECK_FALSE(f.engine->seek(2, 0.5));  // known not to seek
    // a and b have both started: past the end of a is the start of b.
    CHECK(f.engine->seek(0, 30.0));
    double at = 0;
    CHECK(f.engine->get_position(0, at));
    // The target of 30 s is cut to the end of a, 44100 frames or 1.0 s, since its successor has
    // already started.
    CHECK(at == doctest::Approx(1.0));
    REQUIRE(f.wait_finished());
}

TEST_CASE("engine: suspend keeps the position of a seeking track and restarts one that cannot seek") {
    struct row {
        bool seekable;
        bool resumes_near_position;
    };
    const row rows[] = {{true, true}, {false, false}};
    for (const row& r : rows) {
        CAPTURE(r.seekable);
        engine_fixture f;
        track_setup s;
        s.frames = 2 * k_rate;
        s.seekable = r.seekable;
        const std::string a = f.add("a", s);
        f.queue(a);
        f.engine->no_more_tracks();
        f.pause_for(0.7);
        double before = 0;
        CHECK(f.engine->get_position(0, before));
        const size_t written = f.blocks().size();
        f.engine->suspend();
        CHECK(f.engine->is_active());
        CHECK(f.engine->is_paused());
        {
            kpl::critical_section_scope lock(g_output_lock);
            // Suspending gives the device up, yet the engine stays active and reports itself
            // paused, as checked above.
            CHECK(g_engine_log.destroyed == g_engine_log.created);  // the output is released
        }
        f.pause_for(0.2);
        CHECK(f.blocks().size() == written);
        f.engine->resume();
        CHECK_FALSE(f.engine->is_paused());
        f.engine->no_more_tracks();  // cleared by the suspend; the controller answers the next request so
        REQUIRE(f.wait_finished());
        std::vector<run> runs = runs_of(f.blocks());
        CAPTURE(playback_engine_describe(runs));
        // Two runs even where the position is kept: about 0.3 s more had been written than was
        // heard, and resuming goes back to the heard position, so the second run overlaps the end
        // of the first.
        REQUIRE(runs.size() == 2);
        const double resumed_at = static_cast<double>(runs[1].first_frame) / k_rate;
        // The tolerance is relative with 1 added to the scale: for a position of 0.7 s it is 0.1 *
        // (1 + 0.7), about 0.17 s.
        if (r.resumes_near_position) CHECK(resumed_at == doctest::Approx(before).epsilon(0.1));
        else CHECK(runs[1].first_frame == 0);
        CHECK(runs[1].first_frame + runs[1].frames == 2 * k_rate);
    }
}

TEST_CASE("engine: a start held paused writes nothing until the pause request is lifted") {
    engine_fixture f;
    const std::string a = f.add("a", track_setup());
    f.queue(a, true);
    f.engine->no_more_tracks();
    CHECK(f.engine->is_paused());
    f.pause_for(0.4);
    CHECK(f.blocks().empty());
    f.engine->set_pause_request(false);
    REQUIRE(f.wait_finished());
    std::vector<run> runs = runs_of(f.blocks());
    CAPTURE(playback_engine_describe(runs));
    // One run of the full second shows that holding the start lost no frames and repeated none.
    REQUIRE(runs.size() == 1);
    CHECK(runs[0].frames == k_rate);
}

namespace {
class exclusive_writer final : public kpl::thread {
public:
    explicit exclusive_writer(const std::string& path) : m_path(path) {}
    // Waits in this class's own destructor, because body() still uses m_path, which is gone by the
    // time the base class is destroyed.
    ~exclusive_writer() override { wait_and_close(); }
    volatile LONG got = 0;

private:
    void body() override {
        service_ref lock;
        path_lock_manager::acquire_exclusive(lock, m_path.c_str(), abort_never);
        InterlockedExchange(&got, 1);
        // Keeps the exclusive lock for 200 ms, until lock goes out of scope, so the engine really
        // has to do without the file for a while before it can open it again.
        Sleep(200);
    }
    std::string m_path;
};
}  // namespace

TEST_CASE("engine: a writer waiting for the file gets it; decoding goes on where it stood, or fails (kind 3)") {
    struct row {
        bool seekable;
    };
    for (const row r : {row{true}, row{false}}) {
        CAPTURE(r.seekable);
        engine_fixture f;
        track_setup s;
        s.frames = 2 * k_rate;
        s.seekable = r.seekable;
        const std::string a = f.add("a", s);
        f.queue(a);
        f.engine->no_more_tracks();
        f.pause_for(0.5);
        // Declared after the fixture and so destroyed first: the writer thread has ended before
        // the engine is stopped.
        exclusive_writer writer(a);
        writer.start();
        const DWORD start = GetTickCount();
        while (!writer.got && GetTickCount() - start < 3000) Sleep(5);
        CHECK(writer.got == 1);
        REQUIRE(f.wait_finished());
        std::vector<run> runs = runs_of(f.blocks());
        CAPTURE(playback_engine_describe(runs));
        const std::vector<failure> failures = f.events.snapshot();
        if (r.seekable) {
            CHECK(failures.empty());
            REQUIRE(runs.size() == 1);  // one unbroken stretch of the whole track
            CHECK(runs[0].frames == 2 * k_rate);
            kpl::critical_section_scope lock(g_input_lock);
            // At least two, not exactly two, because an info read of the file counts as an open as
            // well.
            CHECK(g_tracks[a].opens >= 2);
        } else {
            REQUIRE(failures.size() == 1);
            CHECK(failures[0].kind == 3);
            CHECK(failures[0].position > 0);
            // The failure is followed by the usual second of silence, and as no track comes after
            // it, that is the last run.
            CHECK(runs.back().silence);
        }
    }
}

TEST_CASE("engine: the decoder's playback extension hears pauses and may ask for a flush") {
    engine_fixture f;
    track_setup s;
    s.frames = 3 * k_rate;
    s.extension = true;
    const std::string a = f.add("a", s);
    f.queue(a);
    f.engine->no_more_tracks();
    f.pause_for(0.5);
    const int flushes = f.events.flushes();
    f.engine->set_pause_request(true);
    f.pause_for(0.3);
    // Exactly one flush more than before the pause: the one the extension asked for through
    // result().
    CHECK(f.events.flushes() == flushes + 1);
    f.engine->set_pause_request(false);
    f.pause_for(0.2);
    f.engine->stop();
    kpl::critical_section_scope lock(g_input_lock);
    const std::vector<int32_t>& calls = g_tracks[a].extension_calls;
    REQUIRE(calls.size() >= 2);
    // Only the last two calls are compared, 1 for the pause and 0 for its end, so earlier calls
    // made while the track started do not matter.
    CHECK(calls[calls.size() - 2] == 1);
    CHECK(calls.back() == 0);
}

namespace {
// Queues a track "a" of half a second whose open is held (until g_open_release is set) and waits until the
// worker is inside that open.
std::string start_held_open(engine_fixture& f) {
    track_setup held;
    held.held_open = true;
    held.frames = k_rate / 2;
    const std::string a = f.add("a", held);
    f.queue(a);
    f.engine->no_more_tracks();
    // Static because the condition given to wait_until cannot capture a local.
    static std::string held_path;
    held_path = a;
    REQUIRE(f.wait_until(
        [](engine_fixture&) {
            kpl::critical_section_scope lock(g_input_lock);
            return g_tracks[held_path].opens == 1;
        },
        10));
    return a;
}
}  // namespace

TEST_CASE("engine: a worker held inside an open is left by stop, suspend or the engine's end; it ends on its own") {
    // Stop, then play another track; suspend, then resume the held track; or let the engine go. Each returns
    // while the open is still held, the engine goes on with a new worker, and once the open returns the left
    // worker releases its output and reports nothing.
    enum action { stop_then_play, suspend_then_resume, engine_released };
    const action actions[] = {stop_then_play, suspend_then_resume, engine_released};
    for (const action act : actions) {
        CAPTURE(static_cast<int>(act));
        ResetEvent(g_open_release);
        // A compare-exchange of 0 with 0 changes nothing and serves as an atomic read. An
        // unchanged count further down proves that the engine came back while the open was still
        // held, not after waiting for it.
        const LONG returned_before = InterlockedCompareExchange(&g_held_opens_returned, 0, 0);
        engine_fixture f;
        const std::string a = start_held_open(f);
        std::string b;
        if (act == stop_then_play) {
            f.engine->stop();
            CHECK_FALSE(f.engine->is_active());
            CHECK(InterlockedCompareExchange(&g_held_opens_returned, 0, 0) == returned_before);
            track_setup half;
            half.frames = k_rate / 2;
            b = f.add("b", half);
            CHECK(f.queue(b) == 0);
            f.engine->no_more_tracks();
            REQUIRE(f.wait_finished());
        } else if (act == suspend_then_resume) {
            f.engine->suspend();
            CHECK(f.engine->is_active());
            CHECK(f.engine->is_paused());
            CHECK(InterlockedCompareExchange(&g_held_opens_returned, 0, 0) == returned_before);
            f.engine->resume();
            f.engine->no_more_tracks();
            // The tick is not held in this test, so the new worker's wait for the held one runs
            // out and it goes on alone. Two outputs may then be open together, which is why
            // most_open is not checked here.
            REQUIRE(f.wait_finished());  // the held track, opened afresh
        } else {
            f.engine.release();
            CHECK(InterlockedCompareExchange(&g_held_opens_returned, 0, 0) == returned_before);
        }
        // The left worker is counted until its thread ends, so this has to be read before the
        // event is set.
        CHECK(kpl::leavable_thread::left_running() == 1);
        if (act != engine_released) {
            std::vector<run> runs = runs_of(f.blocks());
            CAPTURE(playback_engine_describe(runs));
            REQUIRE(runs.size() == 1);
            CHECK((!runs[0].silence && runs[0].first_frame == 0 && runs[0].frames == k_rate / 2));
        }
        SetEvent(g_open_release);
        CHECK(f.wait_until([](engine_fixture&) { return kpl::leavable_thread::left_running() == 0; }, 10));
        CHECK(f.events.snapshot().empty());
        CHECK(f.events.fatal.empty());
        if (f.engine.get()) f.engine->stop();
        // A stop signals the worker and returns: its output is released on the worker's own thread.
        CHECK(f.wait_until([](engine_fixture&) {
            kpl::critical_section_scope lock(g_output_lock);
            return g_engine_log.destroyed == g_engine_log.created;
        }, 10));
        kpl::critical_section_scope lock(g_output_lock);
        // One output for each worker: the held one had opened its own before it entered the open,
        // and a second worker exists only where the engine went on playing.
        CHECK(g_engine_log.created == (act == engine_released ? 1 : 2));
        CHECK(g_engine_log.destroyed == g_engine_log.created);
    }
}

namespace {
// The engine's tick, held still on demand (and going on from where it stood), so that a bound the worker counts
// on it does not pass while a test holds it.
kpl::critical_section g_tick_lock;
bool g_tick_held = false;
DWORD g_tick_held_at = 0, g_tick_offset = 0;
uint32_t held_tick() {
    kpl::critical_section_scope lock(g_tick_lock);
    // While held, the tick stands at the moment of holding; afterwards the time held is taken off.
    // Held at 5000 and let go at 5300, the offset becomes 300 and the clock goes on from 5000
    // without a jump.
    return (g_tick_held ? g_tick_held_at : GetTickCount()) - g_tick_offset;
}
void hold_tick(bool held) {
    kpl::critical_section_scope lock(g_tick_lock);
    // Repeating the same request does nothing. The scope's destructor relies on this, as it lets
    // the tick go again after the test has already done so; a second release would otherwise add
    // to the offset twice.
    if (held == g_tick_held) return;
    if (held) g_tick_held_at = GetTickCount();
    else g_tick_offset += GetTickCount() - g_tick_held_at;
    g_tick_held = held;
}
// Puts the held tick into the engine's test hook and takes it out again, letting it run first so
// that no later test starts with it held.
struct held_tick_scope {
    held_tick_scope() { playback_engine_test.tick = &held_tick; }
    ~held_tick_scope() {
        hold_tick(false);
        playback_engine_test.tick = nullptr;
    }
};
}  // namespace

TEST_CASE("engine: a stop or a track change over a worker held inside an open goes on at once; the next worker "
          "opens the output once the held one has ended") {
    // The held worker has its output open. The stop or the new start returns while the open is held, and the
    // new worker waits for the held one (its bound held still with the engine's tick) before it opens an
    // output of its own: never two open at once. Once the open returns, the held worker ends without playing,
    // and the new track plays whole.
    enum action { stop_then_play, track_change };
    const action actions[] = {stop_then_play, track_change};
    for (const action act : actions) {
        CAPTURE(static_cast<int>(act));
        ResetEvent(g_open_release);
        // Declared before the fixture, so it is destroyed after it: the engine has been stopped
        // and released before its tick function is taken away.
        held_tick_scope tick;
        const LONG returned_before = InterlockedCompareExchange(&g_held_opens_returned, 0, 0);
        engine_fixture f;
        const std::string a = start_held_open(f);
        hold_tick(true);
        track_setup half;
        half.frames = k_rate / 2;
        const std::string b = f.add("b", half);
        if (act == stop_then_play) {
            f.engine->stop();
            CHECK_FALSE(f.engine->is_active());
        } else {
            // Starts over a running worker, without a stop in between. The queue() call below then
            // finds the engine active and does not start it again.
            f.engine->start(false);
            CHECK(f.engine->is_active());
        }
        CHECK(f.queue(b) == 0);
        f.engine->no_more_tracks();
        CHECK(InterlockedCompareExchange(&g_held_opens_returned, 0, 0) == returned_before);
        // The new worker, started, opens no output while the held one has its own (a pause too short could
        // only let a fault pass).
        f.wait_until([](engine_fixture&) {
            kpl::critical_section_scope lock(g_output_lock);
            return g_engine_log.created > 1;
        }, 0.3);
        {
            kpl::critical_section_scope lock(g_output_lock);
            CHECK(g_engine_log.created == 1);
        }
        // The open is let go before the tick, so the held worker can end while the bound on
        // waiting for it still stands still. The other way round, time could pass for the new
        // worker first.
        SetEvent(g_open_release);
        hold_tick(false);
        REQUIRE(f.wait_finished());
        std::vector<run> runs = runs_of(f.blocks());
        CAPTURE(playback_engine_describe(runs));
        // Nothing of track a is heard, although its open succeeded in the end: the worker that
        // opened it was already replaced.
        REQUIRE(runs.size() == 1);
        CHECK((!runs[0].silence && runs[0].first_frame == 0 && runs[0].frames == k_rate / 2));
        CHECK(InterlockedCompareExchange(&g_held_opens_returned, 0, 0) == returned_before + 1);
        // The held worker ended while the new one waited: it was not left.
        CHECK(kpl::leavable_thread::left_running() == 0);
        CHECK(f.events.snapshot().empty());
        CHECK(f.events.fatal.empty());
        f.engine->stop();
        f.engine.release();
        CHECK(f.wait_until([](engine_fixture&) {
            kpl::critical_section_scope lock(g_output_lock);
            return g_engine_log.destroyed == g_engine_log.created && kpl::leavable_thread::left_running() == 0;
        }, 10));
        kpl::critical_section_scope lock(g_output_lock);
        CHECK(g_engine_log.created == 2);
        // Together with the two outputs created, this shows that they followed each other: the
        // second was opened only after the first had been destroyed.
        CHECK(g_engine_log.most_open == 1);
        CHECK(g_engine_log.destroyed == g_engine_log.created);
    }
}
