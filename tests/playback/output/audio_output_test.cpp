// The "DS" audio_output over device objects on fake buffers (passes run by hand): block checks, format
// changes that drain first, float and 16-bit samples, volume ramps, seek and pause fades, check texts; the
// output selection and module map; the session volume conversions.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/advanced_setting_entries.h"
#include "foundation/services/service_registry.h"
#include "metadata/audio_block.h"
#include "playback/output/ds_audio_output.h"
#include "playback/output/ds_output_thread.h"
#include "playback/output/output_errors.h"
#include "playback/output/output_selection.h"
#include "playback/output/session_volume.h"
#include "tests/playback/output/fake_directsound.h"

namespace {

// Device objects are serviced only by the test; at the end every one left is played out and removed.
struct manual_passes {
    // The fake has to outlive this object, because the destructor still runs passes on it. The
    // tests therefore declare the fake first, then this, then the output, so that the output is
    // released first and its devices are left for the destructor to play out.
    fake_directsound& ds;
    explicit manual_passes(fake_directsound& d) : ds(d) { ds_output_set_manual(true); }
    ~manual_passes() {
        // At most 1000 steps of 10 ms, which is 10 s on the fake clock, so a device that never
        // finishes cannot hang the test.
        for (int i = 0; i < 1000 && ds_output_object_count() > 0; ++i) step();
        ds_output_set_manual(false);
    }
    // The clock moves before the pass, so the pass sees what was played meanwhile. One default
    // step is 10 ms, which lets the tests count time in steps: 20 steps are 0.2 s.
    void step(double seconds = 0.010) {
        ds.advance(seconds);
        ds_output_pass();
    }
};

// Sets the three fades, given as text in milliseconds, for the life of the object. The settings
// are shared by the program, so the destructor resets them even when a REQUIRE ends the test
// early.
struct fade_settings {
    fade_settings(const char* out, const char* seek, const char* pause) {
        advanced_settings::fade_out_ms->set_text_value(out, std::strlen(out));
        advanced_settings::fade_on_seek_ms->set_text_value(seek, std::strlen(seek));
        advanced_settings::fade_on_pause_ms->set_text_value(pause, std::strlen(pause));
    }
    ~fade_settings() {
        advanced_settings::fade_out_ms->reset();
        advanced_settings::fade_on_seek_ms->reset();
        advanced_settings::fade_on_pause_ms->reset();
    }
};

void tone_block(audio_block& block, uint32_t rate, uint32_t frames, float level = 0.5f, uint32_t channels = 2) {
    block.set_data(nullptr, frames, channels, rate, channel_mask_default(channels));
    float* data = block.get_data_writable();
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            // The small offset keeps samples away from exact zero: the very first one would be
            // sin(0) = 0 and becomes 1e-6. That is what allows nonzero_floats to count played
            // samples and tell them from silence.
            data[i * channels + c] = level * static_cast<float>(std::sin(i * 0.05 + c)) + (level > 0 ? 1e-6f : 0);
        }
    }
}

// Writes the block and processes until it is passed on, letting the clock run.
void play_block(audio_output& out, manual_passes& passes, const audio_block& block) {
    // Written once, then only processed: a second write before the block is passed on is a bug
    // check. "Passed on" means the device took the data, not that it has been heard.
    out.write(block);
    bool ready = false;
    for (int i = 0; i < 10000; ++i) {
        out.process(ready);
        if (ready) return;
        // Space in the device's buffer appears only as the clock moves, so each refused attempt is
        // followed by a step.
        passes.step();
    }
    FAIL("the block was never passed on");
}

// Opens a float output of 0.5 s on the default device and plays a second of tone at 44100 Hz into it.
void open_and_play_tone(service_ptr<audio_output>& out, manual_passes& passes, audio_block_store& block) {
    ds_audio_output_create(out, kpl::guid_null, 0.5, true);
    // One second of tone does not fit into a 0.5 s buffer, so play_block has to play about half of
    // it first. On return the device is running and its buffer is nearly full.
    tone_block(block, 44100, 44100);
    play_block(*out, passes, block);
}

// Counts the samples that were heard and are not silence, over all channels. The record holds raw
// bytes, so each float is copied out rather than read in place, and an incomplete one at the end
// is ignored.
size_t nonzero_floats(const fake_ds_buffer_record& b) {
    size_t n = 0;
    for (size_t i = 0; i + 4 <= b.heard.size(); i += 4) {
        float v;
        std::memcpy(&v, &b.heard[i], 4);
        if (v != 0.0f) ++n;
    }
    return n;
}

// The converter and the module map look their services up in the program's table.
void ensure_services() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

// The drain hook is a plain function without a context argument, so its count lives in a global
// that the test sets to 0 first.
int g_drains = 0;
void count_drain() { ++g_drains; }

}  // namespace

TEST_CASE("blocks with inconsistent formats are refused") {
    fake_directsound ds;
    manual_passes passes(ds);
    service_ptr<audio_output> out;
    ds_audio_output_create(out, kpl::guid_null, 0.5, true);
    struct row {
        uint32_t rate, channels, mask;
    };
    // In turn: a rate of 0, three mask bits for two channels, two mask bits for one channel, and
    // no mask bits at all. The number of bits has to match the channel count.
    const row rows[] = {{0, 2, 0x3}, {44100, 2, 0x7}, {44100, 1, 0x3}, {44100, 2, 0}};
    for (const row& r : rows) {
        CAPTURE(r.mask);
        audio_block_store block;
        block.set_data(nullptr, 10, r.channels, r.rate, r.mask);
        try {
            out->write(block);
            // FAIL throws a type of doctest's own, so the handler below does not mistake it for
            // the expected refusal.
            FAIL("accepted");
        } catch (const ketrel_io::exception_io_data& e) {
            CHECK(std::strcmp(e.what(), "Invalid audio stream specifications") == 0);
        }
    }
    audio_block_store good;
    tone_block(good, 44100, 10);
    // The output stages one block at a time. Without a process() call in between, the second write
    // finds the first still waiting.
    CHECK_NOTHROW(out->write(good));
    CHECK_THROWS_AS(out->write(good), kpl::exception_bug_check);  // staging not passed on yet
}

TEST_CASE("a rate change drains the old device first; nothing of the new rate plays on it") {
    fake_directsound ds;
    manual_passes passes(ds);
    g_drains = 0;
    // The hook counts how often the output starts to drain because of a format change; one change
    // has to give exactly one, however often process() is called meanwhile.
    ds_device_test_options.format_drain = &count_drain;
    service_ptr<audio_output> out;
    ds_audio_output_create(out, kpl::guid_null, 0.5, true);
    audio_block_store first, second;
    tone_block(first, 44100, 13230);  // 0.3 s, past the start threshold (0.25 s)
    tone_block(second, 48000, 4800);
    play_block(*out, passes, first);
    REQUIRE(ds.buffers.size() == 1);
    CHECK(ds.buffers[0]->rate() == 44100);
    out->write(second);
    bool ready = false;
    int steps = 0;
    // The second buffer marks the moment the output has switched devices. The limit of 1000 steps
    // ends the loop if that never happens.
    while (ds.buffers.size() == 1 && steps < 1000) {
        out->process(ready);
        passes.step();
        ++steps;
    }
    // The options are shared by the program, so they are put back before the next REQUIRE can
    // leave the test.
    ds_device_test_options = ds_device_options();
    REQUIRE(ds.buffers.size() == 2);
    CHECK(g_drains == 1);
    // 20 steps are 0.2 s, out of the 0.3 s that the first block lasts.
    CHECK(steps > 20);  // it waited for the old audio to play out
    // 13230 frames of two channels are 26460 floats. Fewer would mean the old sound was cut off,
    // more that samples of the second block reached the old device.
    CHECK(nonzero_floats(*ds.buffers[0]) == 13230u * 2);  // all of the first block, nothing else
    CHECK(ds.buffers[1]->rate() == 48000);
    // The new device exists, but the staged block may still be waiting to be taken by it.
    for (int i = 0; i < 100 && !ready; ++i) {
        out->process(ready);
        passes.step();
    }
    CHECK(ready);
    // The block lasts only 0.1 s, less than the start threshold of 0.25 s, so drain is called to
    // have it played without waiting for more data.
    out->drain();
    for (int i = 0; i < 100 && out->get_latency() > 0; ++i) passes.step();
    CHECK(out->get_latency() == 0);
    CHECK(nonzero_floats(*ds.buffers[1]) == 4800u * 2);
    // 25 steps are 0.25 s, a little over the 0.2 s for which a silent device is kept before it is
    // removed.
    for (int i = 0; i < 25; ++i) passes.step();
    CHECK_FALSE(ds.buffers[0]->alive);
    // Counted again at the end, to show that nothing was added to the old device after the switch.
    CHECK(nonzero_floats(*ds.buffers[0]) == 13230u * 2);
}

TEST_CASE("16-bit output goes through the converter; plain PCM layout for stereo") {
    ensure_services();
    fake_directsound ds;
    manual_passes passes(ds);
    service_ptr<audio_output> out;
    ds_audio_output_create(out, kpl::guid_null, 0.5, false);
    audio_block_store block;
    // Full scale is 32768, so 0.5 becomes 16384 and 0.25 becomes 8192. Positive 1.0 would give
    // 32768, one more than 16 bits can hold, and is limited to 32767, while -1.0 fits as -32768.
    const float samples[6] = {0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 0.0f};
    block.set_data(samples, 3, 2, 44100, 0x3);
    play_block(*out, passes, block);
    out->drain();
    for (int i = 0; i < 10; ++i) passes.step();
    REQUIRE(ds.buffers.size() == 1);
    const fake_ds_buffer_record& b = *ds.buffers[0];
    CHECK(b.format.Format.wFormatTag == WAVE_FORMAT_PCM);
    CHECK(b.format.Format.wBitsPerSample == 16);
    // Six samples of two bytes make 12 bytes; the size is required before they are copied.
    REQUIRE(b.heard.size() >= 12);
    int16_t heard[6];
    std::memcpy(heard, b.heard.data(), 12);
    const int16_t expected[6] = {16384, -16384, 32767, -32768, 8192, 0};
    for (int i = 0; i < 6; ++i) CHECK(heard[i] == expected[i]);
}

TEST_CASE("check turns a device's failure into the output's error") {
    struct row {
        HRESULT open, create;
        const char* text;
        bool device_not_found;
    };
    const row rows[] = {
        {ds_error_no_driver, S_OK, "Audio device not found", true},
        {S_OK, ds_error_bad_format, "Audio data format not supported by this device", false},
        {E_INVALIDARG, S_OK, nullptr, false},
    };
    for (const row& r : rows) {
        fake_directsound ds;
        manual_passes passes(ds);
        // Set before the output exists, so the very first attempt to open the device or create its
        // buffer meets the failure.
        ds.open_result = r.open;
        ds.create_result = r.create;
        service_ptr<audio_output> out;
        ds_audio_output_create(out, kpl::guid_null, 0.5, true);
        audio_block_store block;
        tone_block(block, 44100, 100);
        out->write(block);
        bool ready = false;
        // The failure takes two calls to show: this one only asks for the device, the pass on the
        // output thread runs into the error, and the next process() reports it.
        out->process(ready);  // opens the device
        passes.step();        // the thread's pass fails it
        try {
            out->process(ready);
            FAIL("no error");
        } catch (const exception_output_device_not_found& e) {
            CHECK(r.device_not_found);
            CHECK(std::strcmp(e.what(), r.text) == 0);
        } catch (const exception_com& e) {
            CHECK_FALSE(r.device_not_found);
            // Only one of the two steps fails in a row, so the code has to be that of the failing
            // step, passed through unchanged.
            CHECK(e.code() == (FAILED(r.open) ? r.open : r.create));
            // A null text means that this code has no fixed message to compare with.
            if (r.text) CHECK(std::strcmp(e.what(), r.text) == 0);
        }
    }
}

namespace {

// Fails the device between an output's reading of its free space and its write: the buffer's status fails
// and the output thread's pass runs.
fake_directsound* g_failing_ds = nullptr;
// The hook takes no arguments, so the fake and the result to fail with reach it through globals.
// Both have to be set before the hook is installed.
HRESULT g_failure = S_OK;
void fail_before_write() {
    // Needs a buffer that already exists, because back() on an empty list is undefined. The pass
    // that follows makes the output thread notice the failed status before the write goes on.
    g_failing_ds->buffers.back()->status_result = g_failure;
    ds_output_pass();
}

}  // namespace

TEST_CASE("a device failing between its free space and the write gives the device's error") {
    struct row {
        HRESULT failure;
        const char* text;
        bool device_not_found;
    };
    const row rows[] = {
        {ds_error_no_driver, "Audio device not found", true},
        {ds_error_bad_format, "Audio data format not supported by this device", false},
    };
    for (const row& r : rows) {
        CAPTURE(r.text);
        fake_directsound ds;
        manual_passes passes(ds);
        // Removes the hook on leaving the loop body, also when a check throws, so it cannot fire
        // in a later test.
        struct hook {
            hook() { ds_device_test_options.before_write = &fail_before_write; }
            ~hook() { ds_device_test_options.before_write = nullptr; }
        };
        service_ptr<audio_output> out;
        ds_audio_output_create(out, kpl::guid_null, 0.5, true);
        audio_block_store block;
        // 0.1 s of sound fits into the empty 0.5 s buffer, so process() goes straight on to a
        // write, where the hook sits.
        tone_block(block, 44100, 4410);
        out->write(block);
        bool ready = false;
        out->process(ready);  // opens the device
        passes.step();        // its buffer is made
        g_failing_ds = &ds;
        g_failure = r.failure;
        // Installed only now: the calls above had to open the device and make its buffer
        // undisturbed.
        hook failing;
        try {
            // Reads the free space, runs into the hook and then writes to a device that has just
            // failed. What comes out must be the device's own error and not one about the write.
            out->process(ready);
            FAIL("no error");
        } catch (const exception_output_device_not_found& e) {
            CHECK(r.device_not_found);
            CHECK(std::strcmp(e.what(), r.text) == 0);
        } catch (const exception_com& e) {
            CHECK_FALSE(r.device_not_found);
            CHECK(e.code() == r.failure);
            CHECK(std::strcmp(e.what(), r.text) == 0);
        }
    }
}

TEST_CASE("volume: set at once when opening, ramped over 0.05 s later, limited to full scale") {
    fake_directsound ds;
    manual_passes passes(ds);
    service_ptr<audio_output> out;
    ds_audio_output_create(out, kpl::guid_null, 0.5, true);
    // Set while no device exists yet. The first volume the buffer gets must already be -2000,
    // which is -20 dB in hundredths, or the sound would start at full level and then drop.
    out->set_volume(-20.0);
    audio_block_store block;
    tone_block(block, 44100, 44100);
    play_block(*out, passes, block);
    REQUIRE(ds.buffers.size() == 1);
    fake_ds_buffer_record& b = *ds.buffers[0];
    CHECK(b.volumes.front() == -2000);
    // A full second was passed on, so the 0.5 s buffer is nearly full at this point.
    CHECK(out->get_latency() == doctest::Approx(0.5).epsilon(0.1));
    out->set_volume(6.0);  // above 0 dB: full scale
    // Three steps are 0.03 s, inside the 0.05 s ramp, so the volume lies between both ends. Four
    // more make 0.07 s, and the ramp has ended.
    for (int i = 0; i < 3; ++i) passes.step();
    CHECK(b.volume > -2000);
    CHECK(b.volume < 0);
    for (int i = 0; i < 4; ++i) passes.step();
    CHECK(b.volume == 0);
    // The gain is 10^(dB / 20): -6.0206 dB gives 0.5.
    CHECK(output_volume_gain(-6.0206) == doctest::Approx(0.5).epsilon(0.001));
    CHECK(output_volume_gain(-1000) == doctest::Approx(0.0));
}

TEST_CASE("a flush fades the old sound out and the new one in over the seek fade; at 0 both are immediate") {
    struct row {
        const char* seek_ms;
        int min_passes, max_passes;  // passes until the old device is removed
    };
    // Removal comes 0.2 s (20 passes) after the old sound went silent.
    const row rows[] = {{"100", 28, 32}, {"0", 19, 22}};
    for (const row& r : rows) {
        CAPTURE(r.seek_ms);
        // Only the seek fade changes between the rows. At 100 ms the old sound needs 10 passes to
        // fade and 20 more until removal, about 30 in all; at 0 only the 20 are left. The limits
        // in the rows leave a few passes of play around these numbers.
        fade_settings fades("100", r.seek_ms, "100");
        fake_directsound ds;
        manual_passes passes(ds);
        service_ptr<audio_output> out;
        audio_block_store block;
        open_and_play_tone(out, passes, block);
        REQUIRE(ds.buffers.size() == 1);
        // The old device goes on alone with its fade while the output turns to a new one, which is
        // why the latency drops to 0 at once although the old sound can still be heard.
        out->flush();
        CHECK(out->get_latency() == 0);  // the new device holds nothing yet
        int passes_until_removed = 0;
        // Stops at 100 passes, so a device that is never removed fails the upper limit instead of
        // looping forever.
        while (ds.buffers[0]->alive && passes_until_removed < 100) {
            passes.step();
            ++passes_until_removed;
        }
        CHECK(passes_until_removed >= r.min_passes);
        CHECK(passes_until_removed <= r.max_passes);
        play_block(*out, passes, block);
        // 40 steps are 0.4 s, well past the end of a 0.1 s fade.
        for (int i = 0; i < 40; ++i) passes.step();
        REQUIRE(ds.buffers.size() == 2);
        const fake_ds_buffer_record& b = *ds.buffers[1];
        if (std::strcmp(r.seek_ms, "0") == 0) {
            CHECK(b.volumes.front() == 0);
        } else {
            // -10000 is -100 dB, the silent end of the scale. The new device has to start there,
            // or its first moment would be heard at full level.
            CHECK(b.volumes.front() == -10000);
            CHECK(b.volumes.back() == 0);
            // The fade covers 10 passes of 10 ms; a jump from silence to full volume would leave
            // only a few entries here.
            CHECK(b.volumes.size() >= 8);  // rising step by step while it plays
        }
    }
}

TEST_CASE("pause fades out over the pause fade and takes nothing while paused") {
    // Only the pause fade is 200 ms, so using one of the other settings by mistake would finish
    // the fade too early.
    fade_settings fades("100", "100", "200");
    fake_directsound ds;
    manual_passes passes(ds);
    service_ptr<audio_output> out;
    audio_block_store block;
    open_and_play_tone(out, passes, block);
    fake_ds_buffer_record& b = *ds.buffers[0];
    out->pause(true);
    // 10 of the 20 passes of the fade are over, so the gain is 0.5, about -6 dB. The fade is
    // linear in gain, not in decibels.
    for (int i = 0; i < 10; ++i) passes.step();
    CHECK(b.playing);
    CHECK(b.volume == ds_volume_hundredths(0.5));
    // 22 passes in total, two more than the fade needs, so the buffer has been stopped by now.
    for (int i = 0; i < 12; ++i) passes.step();
    CHECK_FALSE(b.playing);
    out->write(block);
    // Starts as true, so the check shows that process() itself clears it.
    bool ready = true;
    out->process(ready);
    CHECK_FALSE(ready);
    const double latency = out->get_latency();
    // The clock goes on for 0.1 s, but a stopped buffer plays nothing, so the latency must stay
    // exactly the same.
    for (int i = 0; i < 10; ++i) passes.step();
    CHECK(out->get_latency() == latency);
    out->pause(false);
    // The way back takes the same 20 passes; 25 leave some room.
    for (int i = 0; i < 25; ++i) passes.step();
    CHECK(b.playing);
    CHECK(b.volume == 0);
}

TEST_CASE("opening the configured output: module map, unknown module") {
    ensure_services();
    fake_directsound ds;
    manual_passes passes(ds);
    kpl::guid module, device;
    // On entry the selection is the default one: the "DS" module and the default device. The end
    // of the test puts it back.
    output_selection_get(module, device);
    CHECK(module == ds_module_guid);
    CHECK(device == kpl::guid_null);

    const kpl::guid unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Selecting an unknown module is accepted. It is only looked up when the output is opened, and
    // that is where the error appears.
    output_selection_set(unknown, kpl::guid_null);
    output_holder holder;
    try {
        output_open_configured(holder);
        FAIL("opened");
    } catch (const exception_output_device_not_found& e) {
        CHECK(std::strcmp(e.what(), "Output module not found") == 0);
    }
    // A failed opening leaves the holder as not opened, so the same holder can be used again
    // below.
    CHECK_FALSE(holder.opened);

    const kpl::guid chosen = {0xABCDEF01, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};
    output_selection_set(ds_module_guid, chosen);
    // Volume and pause are set while the holder has no output yet; opening has to carry them over
    // to the new one.
    holder.volume_db = -20;
    holder.paused = true;
    output_open_configured(holder);
    CHECK(holder.opened);
    audio_block_store block;
    tone_block(block, 44100, 100);
    holder.output->write(block);
    bool ready = false;
    holder.output->process(ready);
    // The pass opens the device and makes its buffer, so the chosen GUID and the starting volume
    // can be read from the fake afterwards.
    passes.step();
    REQUIRE(ds.opened_devices.size() == 1);
    CHECK(ds.opened_devices[0] == chosen);
    REQUIRE(ds.buffers.size() == 1);
    CHECK(ds.buffers[0]->volumes.front() == -2000);
    holder.output->process(ready);
    CHECK_FALSE(ready);  // paused: nothing passed on
    // Released before the selection is put back and while the manual passes still exist, so the
    // remaining device can be played out and removed.
    holder.output.release();
    output_selection_set(ds_module_guid, kpl::guid_null);
}

TEST_CASE("session volume conversions and own changes") {
    struct row {
        float db, level;
    };
    // The level is 10^(dB / 20), so -100 dB gives 0.00001. Values above 0 dB are limited to level
    // 1, but there is no lower limit in this direction: -200 dB still gives 1e-10.
    const row to_level[] = {{0.0f, 1.0f}, {-100.0f, 0.00001f}, {-6.0206f, 0.5f}, {5.0f, 1.0f}, {-200.0f, 1e-10f}};
    for (const row& r : to_level) {
        CAPTURE(r.db);
        CHECK(session_db_to_level(r.db) == doctest::Approx(r.level).epsilon(0.0001));
    }
    // The way back stops at -100 dB. A level of 0 has no logarithm, and 1e-7 would be -140 dB;
    // both come out as -100.
    const row to_db[] = {{0.0f, 1.0f}, {-100.0f, 0.0f}, {-100.0f, 1e-7f}, {-6.0206f, 0.5f}, {-100.0f, 0.00001f}};
    for (const row& r : to_db) {
        CAPTURE(r.level);
        CHECK(session_level_to_db(r.level) == doctest::Approx(r.db).epsilon(0.0001));
    }
    GUID own, other;
    std::memcpy(&own, &session_volume_context, sizeof own);
    other = own;
    // A single changed bit is enough to make it someone else's change, so the whole GUID has to be
    // compared.
    other.Data1 ^= 1;
    CHECK(session_volume_is_own_change(&own));
    CHECK_FALSE(session_volume_is_own_change(&other));
    // A change that comes without a context is not one of our own, and the null pointer must not
    // be read.
    CHECK_FALSE(session_volume_is_own_change(nullptr));
}
