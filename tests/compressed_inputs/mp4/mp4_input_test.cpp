// The MP4 input over files built in the test and a stand-in packet decoder whose output sample values are their
// positions in the track: trimming to the range and to chapters, seeking, the end, damaged packets, files cut
// short, a codec that cannot be set up, and the tags read, staged and committed (also by a commit cancelled part
// way).

#include <doctest/doctest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "compressed_inputs/mp4/mp4_exceptions.h"
#include "compressed_inputs/mp4/mp4_input_core.h"
#include "compressed_inputs/system_codecs/system_codecs.h"
#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/tasks/abort_signal.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/compressed_inputs/mp4/movie_builder.h"
#include "tests/support/track_info_compare.h"

using namespace atomkit_test;

namespace {

// Each packet is a four-byte big-endian index and twelve filler bytes. m4a() writes it and states
// the size in "stsz", and several cases count back from the end of a file in steps of it, so the
// three must agree.
constexpr uint32_t packet_size = 16;

// Decodes packet k (its index big-endian in bytes 0-3) into 1024 mono samples k x 1024 + i. With `delay`, it
// gives each packet's samples one call late, and the last ones on the flush call (size 0). With `doubled`, it
// gives what HE-AAC v2 signalled only by its frames decodes to: twice the samples, at twice the rate, in two
// channels (k x 2048 + i, and its negative), though the configuration it was set up from says mono at 44,100 Hz.
class position_decoder final : public service_counted<codec_packet_decoder> {
public:
    // The one packet index that throws. Indices are read as unsigned 32-bit values, so -1 matches
    // none. These switches are static because the decoder is created inside the input core, where
    // a test has no handle on it.
    static int64_t fail_index;
    static int64_t fail_below;  // packets before this index throw exception_io_data
    // Makes decode_packet() throw rather than the opener, so a file still opens and the failure
    // first shows when it is decoded.
    static bool fail_setup;
    static bool delay;
    static bool doubled;
    static double preroll;
    // Counts calls of reset_after_seek(), so a case can compare the number before and after a
    // seek.
    static uint32_t resets;

    void get_info(track_info& info) override { info.info_set("codec", track_info::npos, "Fake", track_info::npos); }
    double preroll_seconds() override { return preroll; }
    void reset_after_seek() override {
        ++resets;
        // Drops the held packet. With `delay` set, it would otherwise come out after the seek as
        // audio from the old position.
        m_pending = -1;
    }
    void decode_packet(const void* data, size_t size, audio_block& block, const abort_signal&) override {
        block.reset();
        // Checked before the size, so a flush call fails as well as a packet does.
        if (fail_setup) throw exception_codec_setup("no codec here");
        int64_t out = -1;
        if (size) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            // Bytes 00 00 01 02 give 258. The casts before the shifts keep a first byte of 0x80 or
            // more out of an int's sign bit, and the widening to 64 bits leaves negative values
            // free to mean no packet.
            const int64_t index = int64_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            // Thrown before m_pending changes, so in delay mode a bad packet does not lose the
            // good one held before it; that one comes out with the next packet accepted or at the
            // flush.
            if (index == fail_index || index < fail_below) throw ketrel_io::exception_io_data("bad packet");
            if (delay) {
                // In delay mode packet 0 gives nothing, packet 1 gives samples 0 to 1023, packet 2
                // gives 1024 to 2047, and so on.
                out = m_pending;
                m_pending = index;
            } else {
                out = index;
            }
        } else if (delay) {
            // The flush hands out the held packet once; clearing it makes a second flush give
            // nothing. Without `delay` nothing is held and `out` stays -1.
            out = m_pending;
            m_pending = -1;
        }
        // The block was reset at the top, so the caller gets an empty one and no error. This is
        // the normal answer to the first packet in delay mode.
        if (out < 0) return;
        if (doubled) {
            std::vector<float> v(2 * 2048);
            // The inner assignment sets the left sample and the outer one stores its negative on
            // the right: packet 1 starts with 2048 and -2048. A float holds whole numbers exactly
            // up to 16,777,216, far above the values the cases decode, so they can compare with
            // ==.
            for (uint32_t i = 0; i < 2048; ++i) v[2 * i + 1] = -(v[2 * i] = float(out * 2048 + i));
            block.set_data(v.data(), 2048, 2, 88200, 0x3);
            return;
        }
        std::vector<float> v(1024);
        for (uint32_t i = 0; i < 1024; ++i) v[i] = float(out * 1024 + i);
        block.set_data(v.data(), 1024, 1, 44100, 0x4);
    }

private:
    // The index of the packet whose samples are still owed in delay mode, or -1 for none.
    int64_t m_pending = -1;
};
// The same starting values are set again by fake_decoder_scope; a new switch needs a line in both
// places, or a case that changes it would affect the ones after it.
int64_t position_decoder::fail_index = -1;
int64_t position_decoder::fail_below = 0;
bool position_decoder::fail_setup = false;
bool position_decoder::delay = false;
bool position_decoder::doubled = false;
double position_decoder::preroll = 0.1;
uint32_t position_decoder::resets = 0;

// The track record is ignored, so an ALAC, AAC or other entry gets the same position decoder while
// this opener is installed.
void open_position_decoder(service_ptr<codec_packet_decoder>& out, const atomkit::track_record&) {
    service_ref holder;
    holder.attach(static_cast<codec_packet_decoder*>(new position_decoder()));
    out.attach_ref(std::move(holder));
}

// Installs the position decoder for the length of one test case. The opener hook and the decoder's
// switches are static and outlive a case, so the constructor puts each back to its default and the
// destructor clears the hook, also when a failed REQUIRE leaves the case early. Declare it before
// opening a file and change the switches after it.
struct fake_decoder_scope {
    fake_decoder_scope() {
        compressed_test::services_built();
        mp4_packet_decoder_test_opener = &open_position_decoder;
        position_decoder::fail_index = -1;
        position_decoder::fail_below = 0;
        position_decoder::fail_setup = false;
        position_decoder::delay = false;
        position_decoder::doubled = false;
        position_decoder::preroll = 0.1;
        position_decoder::resets = 0;
    }
    ~fake_decoder_scope() { mp4_packet_decoder_test_opener = nullptr; }
};

// Keeps each report as one string, the severity, a space and the message, such as "2 no codec
// here", so a case checks both with one comparison and the order of reports with the vector.
class recording_sink final : public service_counted<decoder_event_sink> {
public:
    void report(const char* message, uint32_t severity) override {
        events.push_back(std::to_string(severity) + " " + message);
    }
    std::vector<std::string> events;
};

// An M4A of `frames` packets (1024 samples each, mono 44100, primed by 1024 through "ctts"), moov first unless
// `moov_last`; `entry` replaces the AAC sample entry.
bytes m4a(uint32_t frames, const bytes& udta_children = {}, bool moov_last = false, const bytes& entry = {}) {
    // The media data holds the packets back to back, each starting with its own index, so a
    // decoded sample value tells which packet it came from.
    bytes mdat_payload;
    for (uint32_t k = 0; k < frames; ++k) {
        put32(mdat_payload, k);
        mdat_payload.resize(mdat_payload.size() + packet_size - 4, 0x11);
    }
    // A function of the chunk offset, because "stco" holds an absolute file position and, with the
    // movie box first, that position depends on the length of the box being built.
    auto moov = [&](uint32_t offset) {
        const bytes t = trak(mdhd(44100, uint64_t(frames) * 1024),
                             cat({stsd(entry.empty() ? audio_entry("mp4a", 2, 16, 44100, esds(64, {0x12, 0x08})) : entry),
                                  stts({{frames, 1024}}),
                                  stsc({{1, frames, 1}}), stsz(packet_size, {}, frames), stco({offset}),
                                  ctts({{frames, 1024}})}));
        bytes children = cat({mvhd(1000, frames * 1024 * 1000 / 44100 + 1), t});
        // Without children there is no "udta" box at all, rather than an empty one.
        if (!udta_children.empty()) children = cat({children, udta(udta_children)});
        return box("moov", children);
    };
    // With the media data first, the first packet lies right after "ftyp" and the eight-byte
    // "mdat" header, whatever the movie box holds.
    if (moov_last) return cat({ftyp(), box("mdat", mdat_payload), moov(uint32_t(ftyp().size() + 8))});
    // moov(0) is built only to be measured. The offset takes four bytes in "stco" whatever its
    // value, so the box built on the next line has the same length and the packets land where it
    // says.
    const uint32_t offset = uint32_t(ftyp().size() + moov(0).size() + 8);
    return cat({ftyp(), moov(offset), box("mdat", mdat_payload)});
}

// An input core over a file in memory with a recording sink attached. `sink_ref` holds the
// reference that keeps the sink alive; `sink` is the plain pointer through which a case reads the
// events.
struct opened {
    file_stream_ref file;
    mp4_input_core core;
    service_ptr<decoder_event_sink> sink_ref;
    recording_sink* sink = nullptr;

    // An error from core.open() leaves through this constructor, which is how the cases on damaged
    // files see it. The sink is attached after the open, so `events` holds only what is reported
    // from then on.
    explicit opened(const bytes& data, input_open_reason reason = input_open_decode) {
        file = compressed_test::memory_file_with(data);
        core.open(file, "tempmem://test.m4a", reason, abort_never);
        sink = new recording_sink();
        service_ref holder;
        holder.attach(static_cast<decoder_event_sink*>(sink));
        sink_ref.attach_ref(std::move(holder));
        core.set_event_sink(sink);
    }
    // All samples to the end.
    std::vector<float> rest() {
        // Takes one float per sample of the block, so it suits mono output only. The case with two
        // channels reads its blocks itself.
        std::vector<float> out;
        audio_block_store b;
        while (core.decode_chunk(b, abort_never)) out.insert(out.end(), b.get_data(), b.get_data() + b.get_sample_count());
        return out;
    }
};

// A stream read once from the start, of known size, that cannot seek (a download with a length).
class one_way_file final : public service_counted<file_stream> {
public:
    explicit one_way_file(file_stream_ref inner) : m_inner(std::move(inner)) {}
    size_t read(void* buffer, size_t n, const abort_signal& abort) override { return m_inner->read(buffer, n, abort); }
    void write(const void*, size_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    uint64_t get_size(const abort_signal& abort) override { return m_inner->get_size(abort); }
    uint64_t get_position(const abort_signal& abort) override { return m_inner->get_position(abort); }
    void resize(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    // Any seek is refused, even to the current position, while rewind() below still goes back to
    // the start. An input that needs to jump to a later box or packet therefore fails here instead
    // of passing unnoticed.
    void seek(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_object_not_seekable(); }
    void rewind(const abort_signal& abort) override { m_inner->seek(0, abort); }
    bool can_seek() override { return false; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal&) override { return 0; }
    bool is_remote() override { return true; }

private:
    file_stream_ref m_inner;
};

// A seekable file whose writes fail after a few bytes (a lost network share).
class failing_write_file final : public compressed_test::passing_file {
public:
    using passing_file::passing_file;
    void write(const void* buffer, size_t n, const abort_signal& abort) override {
        // Up to three bytes do reach the file before the exception, so a caller that assumes a
        // failed write changed nothing is caught out by the byte comparison afterwards.
        m_inner->write(buffer, n < 3 ? n : 3, abort);
        throw ketrel_io::exception_io("The network path was not found");
    }
    void rewind(const abort_signal& abort) override { m_inner->seek(0, abort); }
};

// A file cancelled part way through a write: once its write number `cancel_at` (1-based) has gone through, the
// signal is set, and every later call given that signal throws exception_aborted, as a disk file's does.
class cancelled_file final : public compressed_test::passing_file {
public:
    // The flag is held by reference and must outlive the file. A `cancel_at` of 0 never matches,
    // since the count is raised to 1 before the first comparison; the file then only counts
    // writes.
    cancelled_file(file_stream_ref inner, kpl::waitable_flag& cancel, int cancel_at)
        : passing_file(std::move(inner)), m_cancel(cancel), m_cancel_at(cancel_at) {}
    int writes = 0;
    void write(const void* buffer, size_t n, const abort_signal& abort) override {
        // The write goes through in full before the flag is set, so the cancel falls between two
        // writes and the bytes of number `cancel_at` are already in the file.
        m_inner->write(buffer, n, abort);
        if (++writes == m_cancel_at) m_cancel.set();
    }

private:
    kpl::waitable_flag& m_cancel;
    int m_cancel_at;
};

// A chapter list of three chapters starting at 0, 0.5 and 1.2 s, with these names.
bytes chpl3(const char* const (&names)[3] = {"c", "c", "c"}) {
    bytes b = {1, 0, 0, 0, 0};
    put32(b, 3);
    // Units of 100 nanoseconds: 5,000,000 is 0.5 s, or sample 22,050 at 44,100 Hz.
    const uint64_t starts[3] = {0, 5000000, 12000000};
    for (int i = 0; i < 3; ++i) {
        put64(b, starts[i]);
        // The length takes one byte and no terminator follows, so a name may have at most 255
        // bytes.
        b.push_back(uint8_t(std::strlen(names[i])));
        b.insert(b.end(), names[i], names[i] + std::strlen(names[i]));
    }
    return box("chpl", b);
}

}  // namespace

TEST_CASE("the input trims to the range and seeks to the sample") {
    fake_decoder_scope scope;
    opened f(m4a(100));
    f.core.initialise(0, 0, abort_never);
    std::vector<float> all = f.rest();
    // 100 packets hold 102,400 samples and the 1024 of priming are left out, which leaves 101,376.
    // The first value played is therefore 1024, the start of packet 1, and the last is 102,399.
    REQUIRE(all.size() == 99 * 1024);  // the media duration less the priming
    CHECK(all.front() == 1024);
    CHECK(all.back() == 100 * 1024 - 1);

    for (double t : {0.0, 0.05, 0.5, 1.0, 2.29}) {
        CAPTURE(t);
        f.core.seek_seconds(t, abort_never);
        const std::vector<float> from = f.rest();
        // The time is rounded to the nearest sample, then moved by the priming, since sample
        // values count from the start of the media: 0.05 s is sample 2205 of the range and has the
        // value 3229. At 2.29 s only 387 samples remain, so the last step also covers a seek close
        // to the end.
        const uint64_t expected_first = uint64_t(std::floor(t * 44100 + 0.5)) + 1024;
        REQUIRE_FALSE(from.empty());
        CHECK(from.front() == float(expected_first));
        CHECK(from.size() == all.size() - (expected_first - 1024));
    }
}

// The decoder's output format is what plays, from its first block on: the skip and the end of the range are
// counted in its samples, a seek lands on its sample, and the info then shows its rate and channels (the
// configuration's before anything is decoded). A decoder late by a packet changes nothing.
TEST_CASE("a decoder whose output has twice the configured rate and two channels plays at its own format") {
    fake_decoder_scope scope;
    position_decoder::doubled = true;
    for (bool delay : {false, true}) {
        CAPTURE(delay);
        position_decoder::delay = delay;
        opened f(m4a(100));
        track_info_store info;
        // Nothing has been decoded yet, so the info can only show what the configuration says. The
        // same call after the decode loop must show the decoder's own format.
        f.core.get_info(0, info, abort_never);
        CHECK(info.info_get_int("samplerate") == 44100);
        CHECK(info.info_get_int("channels") == 1);
        f.core.initialise(0, 0, abort_never);
        std::vector<float> left;
        audio_block_store b;
        // Gathered over all samples and checked once after the loop, which avoids an assertion for
        // each of some 200,000 samples.
        bool mirrored = true;
        while (f.core.decode_chunk(b, abort_never)) {
            REQUIRE(b.get_sample_rate() == 88200);
            REQUIRE(b.get_channels() == 2);
            for (uint32_t i = 0; i < b.get_sample_count(); ++i) {
                left.push_back(b.get_data()[2 * i]);
                mirrored = mirrored && b.get_data()[2 * i + 1] == -b.get_data()[2 * i];
            }
        }
        CHECK(mirrored);
        // Had the skip been counted at the configured 44,100 Hz, only half a packet would be
        // dropped and the first value would be 1024 instead of 2048.
        REQUIRE(left.size() == 99 * 2048);  // the media duration less the priming, at twice the rate
        CHECK(left.front() == 2048);
        CHECK(left.back() == 100 * 2048 - 1);
        f.core.get_info(0, info, abort_never);
        CHECK(info.info_get_int("samplerate") == 88200);
        CHECK(info.info_get_int("channels") == 2);

        for (double t : {0.0, 0.5, 2.29}) {
            CAPTURE(t);
            f.core.seek_seconds(t, abort_never);
            REQUIRE(f.core.decode_chunk(b, abort_never));
            // Time and priming both count at 88,200 Hz here: 0.5 s gives 44,100 + 2048 = 46,148.
            CHECK(b.get_data()[0] == float(std::floor(t * 88200 + 0.5) + 2048));
        }
    }
}

TEST_CASE("a seek at or past the end ends the stream with nothing from before it") {
    fake_decoder_scope scope;
    // With the delay the decoder holds a packet when the seek comes. Without a reset, the flush at
    // the end would play it, which is audio from before the seek.
    position_decoder::delay = true;
    opened f(m4a(50));
    f.core.initialise(0, 0, abort_never);
    audio_block_store b;
    CHECK(f.core.decode_chunk(b, abort_never));
    const uint32_t resets = position_decoder::resets;
    // The playable range is 49 x 1024 samples, as the priming is left out, so a time of 50 x 1024
    // samples lies one packet past its end.
    f.core.seek_seconds(50 * 1024 / 44100.0, abort_never);
    // Exactly one reset, also for a target with nothing left to decode.
    CHECK(position_decoder::resets == resets + 1);
    CHECK_FALSE(f.core.decode_chunk(b, abort_never));
    f.core.seek_seconds(0.5, abort_never);  // and back
    CHECK(f.rest().front() == float(22050 + 1024));
}

TEST_CASE("chapters are subsongs whose audio joins to the whole") {
    fake_decoder_scope scope;
    opened f(m4a(60, chpl3()));
    CHECK(f.core.subsong_count() == 3);
    // Index and id differ in a file with chapters: the ids count from 1, and id 0, used further
    // down, plays the whole file.
    CHECK(f.core.subsong_id(2) == 3);
    std::vector<float> joined;
    for (uint32_t s = 1; s <= 3; ++s) {
        f.core.initialise(s, 0, abort_never);
        const std::vector<float> part = f.rest();
        joined.insert(joined.end(), part.begin(), part.end());
        if (s == 2) {
            // Chapter 2 runs from 0.5 s to 1.2 s, samples 22,050 to 52,920, which makes 30,870.
            // Its first value is 22,050 and not 1024 more: with a chapter list the positions count
            // from the start of the media, without the priming skip of a file that has none.
            CHECK(part.front() == float(22050));
            CHECK(part.size() == 30870);
        }
    }
    f.core.initialise(0, 0, abort_never);
    // Equality of the joined parts with the whole shows that no sample is lost or played twice at
    // a chapter boundary.
    CHECK(f.rest() == joined);
    track_info_store info;
    f.core.get_info(2, info, abort_never);
    CHECK(info.get_length() == doctest::Approx(0.7));
    CHECK(std::string(info.meta_get_first("tracknumber")) == "2");
}

TEST_CASE("a damaged packet is reported and skipped; a codec that cannot be set up ends decoding") {
    fake_decoder_scope scope;
    position_decoder::fail_index = 5;
    opened f(m4a(20));
    f.core.initialise(0, 0, abort_never);
    const std::vector<float> all = f.rest();
    // Of 20 packets one goes to the priming and one is the bad one. Nothing is put in its place,
    // so the output is shorter by 1024 samples.
    CHECK(all.size() == 18 * 1024);
    REQUIRE(f.sink->events.size() == 1);
    // The message counts frames from 1, so packet index 5 is frame 6.
    CHECK(f.sink->events[0] == "2 Decoding error: bad packet, frame: 6 of 20");

    position_decoder::fail_index = -1;
    // The switch is read on each decode call, so it takes effect on the core that is already open;
    // initialise() starts the track again.
    position_decoder::fail_setup = true;
    f.core.initialise(0, 0, abort_never);
    audio_block_store b;
    try {
        f.core.decode_chunk(b, abort_never);
        FAIL("no error");
    } catch (const exception_codec_setup& e) {
        CHECK(std::string(e.what()) == "no codec here");
    }
    // The setup error reaches the listener as a report as well as the caller as an exception.
    CHECK(f.sink->events.back() == "2 no codec here");
}

TEST_CASE("a decoder that fails every packet from the start cannot decode the track") {
    fake_decoder_scope scope;
    SUBCASE("seven failures, then audio: damage") {
        // Packets 0 to 6 fail and 13 decode. The 1024 samples of priming are then taken from
        // packet 7, the first that gives audio, which leaves 12 x 1024.
        position_decoder::fail_below = 7;
        opened f(m4a(20));
        f.core.initialise(0, 0, abort_never);
        CHECK(f.rest().size() == 12 * 1024);  // the skip of the priming falls on the first audio
        CHECK(f.sink->events.size() == 7);
    }
    SUBCASE("eight failures before any audio: the end of decoding") {
        position_decoder::fail_below = 100;
        opened f(m4a(20));
        f.core.initialise(0, 0, abort_never);
        audio_block_store b;
        CHECK_THROWS_AS(f.core.decode_chunk(b, abort_never), exception_codec_setup);
        // Each of the eight failures is reported, and decoding stops there without trying the
        // remaining twelve packets.
        CHECK(f.sink->events.size() == 8);
    }
    SUBCASE("failures after audio stay damage") {
        position_decoder::fail_index = -1;
        opened f(m4a(40));
        f.core.initialise(0, 0, abort_never);
        audio_block_store b;
        CHECK(f.core.decode_chunk(b, abort_never));
        // Raised only after a chunk has been played. The packets up to index 29 then fail, far
        // more than eight in a row, yet decoding goes on and the last ten play: having given audio
        // once, the decoder counts as able to decode the track.
        position_decoder::fail_below = 30;
        CHECK(f.rest().size() == 10 * 1024);
    }
}

TEST_CASE("a stream that cannot seek plays a file whose movie box comes first") {
    fake_decoder_scope scope;
    const bytes file = m4a(30);
    {
        // The wrapper refuses seeks, so the open and the decode must get through the file by
        // reading forward from the start.
        file_stream_ref stream = file_stream_ref::adopt(new one_way_file(compressed_test::memory_file_with(file)));
        mp4_input_core core;
        core.open(stream, "http://example/a.m4a", input_open_decode, abort_never);
        core.initialise(0, 0, abort_never);
        audio_block_store b;
        size_t total = 0;
        while (core.decode_chunk(b, abort_never)) total += b.get_sample_count();
        CHECK(total == 29 * 1024);
    }
    // The same packets with the movie box after them.
    const size_t head = ftyp().size();
    size_t moov_size = 0;
    for (size_t i = head; i + 8 <= file.size();) {
        // Walks the top-level boxes by their big-endian 32-bit sizes, which include the eight-byte
        // header. The first two letters are enough to tell "moov" from "mdat", the only boxes
        // after "ftyp".
        const size_t n = size_t(file[i]) << 24 | size_t(file[i + 1]) << 16 | size_t(file[i + 2]) << 8 | file[i + 3];
        if (file[i + 4] == 'm' && file[i + 5] == 'o') moov_size = n;
        i += n;
    }
    REQUIRE(moov_size > 0);
    // The boxes are moved as they are, so the chunk offset still names the packets' old place.
    // That has no effect here, because the open must already be refused.
    const bytes last = cat({ftyp(), bytes(file.begin() + head + moov_size, file.end()),
                            bytes(file.begin() + head, file.begin() + head + moov_size)});
    file_stream_ref stream = file_stream_ref::adopt(new one_way_file(compressed_test::memory_file_with(last)));
    mp4_input_core core;
    CHECK_THROWS_AS(core.open(stream, "http://example/a.m4a", input_open_decode, abort_never), exception_io_data_atomkit);
}

TEST_CASE("open errors") {
    fake_decoder_scope scope;
    const bytes no_audio = cat({ftyp(), box("moov", cat({mvhd(1000, 10), trak(mdhd(600, 10), stsd(box("text", filler(20))))}))});
    try {
        opened f(no_audio);
        FAIL("opened");
    } catch (const exception_io_data_atomkit& e) {
        // A file whose only track is text must give the plain text of exception_io_data, not a
        // message of its own, so the whole string is compared.
        CHECK(std::string(e.what()) == ketrel_io::exception_io_data().what());
    }
    bytes cut = m4a(10);
    // The movie box comes first and does not fit in 60 bytes, so the cut falls inside it.
    cut.resize(60);
    CHECK_THROWS_AS(opened{cut}, exception_io_data_atomkit);

    // AMR opens the model but no packet decoder of the program takes it.
    mp4_packet_decoder_test_opener = nullptr;
    // The sample entry is laid out by hand: 28 bytes of fixed fields up to the 8000 Hz rate, then
    // the "damr" box.
    bytes amr(6, 0);
    put16(amr, 1);
    amr.resize(amr.size() + 16, 0);
    put16(amr, 8000), put16(amr, 0);
    const bytes samr = box("samr", cat({amr, box("damr", filler(9, 0))}));
    const bytes amr_file = cat({ftyp(), box("moov", cat({mvhd(1000, 10), trak(mdhd(8000, 80), cat({stsd(samr), stts({{1, 80}}),
                                                                                                  stsz(10, {}, 1)}))}))});
    try {
        opened f(amr_file);
        FAIL("opened");
    } catch (const exception_io_data_atomkit&) {
        // The model must accept this file. Only the plain exception_io_data of the handler below,
        // raised for want of a packet decoder, is the expected outcome.
        FAIL("a model error");
    } catch (const ketrel_io::exception_io_data&) {
    }
}

// An AAC LC configuration of one channel naming `rate` in its 24-bit escape (rate index 15).
bytes asc_escape(uint32_t rate) {
    // Five bits of object type, four of rate index, 24 of rate and four of channels, then three
    // zero bits, make 40 bits or five bytes. A rate of 1000 gives 17 80 01 F4 08. The mask keeps a
    // larger rate from running into the index bits.
    const uint64_t bits = uint64_t(2) << 35 | uint64_t(15) << 31 | uint64_t(rate & 0xFFFFFF) << 7 | uint64_t(1) << 3;
    bytes b;
    for (int shift = 32; shift >= 0; shift -= 8) b.push_back(uint8_t(bits >> shift));
    return b;
}

// An "alac" box: the version word and the 24-byte decoder configuration, whose last field is the rate; `cut`
// bytes fewer leave the rate out.
bytes alac_cookie(uint32_t rate, size_t cut = 0) {
    bytes b;
    put32(b, 0), put32(b, 4096);
    b.insert(b.end(), {0, 16, 40, 10, 14, 2, 0, 255});
    put32(b, 0), put32(b, 0), put32(b, rate);
    // The rate is written last, so a cut of 4 removes exactly that field and leaves the rest of
    // the configuration intact.
    b.resize(b.size() - cut);
    return box("alac", b);
}

TEST_CASE("the rate a track plays at: a codec setup's rate is bounded by what an audio block carries") {
    fake_decoder_scope scope;
    struct row {
        const char* name;
        bytes entry;
        uint32_t shown;  // 0: the track is damaged
    };
    // The rows fix the range as 1000 to 2,822,400 Hz, both ends included. A setup rate above it
    // makes the track damaged even beside a good entry rate, while one below it gives way to the
    // entry rate: 999 Hz beside 44,100 shows 44,100, and beside 0 it is refused.
    const row rows[] = {
        {"ALAC cookie of 0xFFFFFFFF Hz", audio_entry("alac", 2, 16, 44100, alac_cookie(0xFFFFFFFF)), 0},
        {"ALAC cookie of 96 kHz, entry rate 0", audio_entry("alac", 2, 16, 0, alac_cookie(96000)), 96000},
        {"ALAC without a cookie rate, entry rate 999 Hz", audio_entry("alac", 2, 16, 999, alac_cookie(0, 4)), 0},
        {"AAC escape of 16,777,215 Hz", audio_entry("mp4a", 2, 16, 44100, esds(64, asc_escape(16777215))), 0},
        {"AAC escape of 2,822,400 Hz", audio_entry("mp4a", 2, 16, 0, esds(64, asc_escape(2822400))), 2822400},
        {"AAC escape of 2,822,401 Hz", audio_entry("mp4a", 2, 16, 0, esds(64, asc_escape(2822401))), 0},
        {"AAC escape of 999 Hz, entry rate 0", audio_entry("mp4a", 2, 16, 0, esds(64, asc_escape(999))), 0},
        {"AAC escape of 1000 Hz, entry rate 0", audio_entry("mp4a", 2, 16, 0, esds(64, asc_escape(1000))), 1000},
        {"AAC escape of 999 Hz beside an entry rate of 44.1 kHz", audio_entry("mp4a", 2, 16, 44100, esds(64, asc_escape(999))),
         44100},
    };
    for (const row& r : rows) {
        const std::string name = r.name;
        CAPTURE(name);
        const bytes file = m4a(4, {}, false, r.entry);
        // An open for info alone must refuse the same tracks as one for decoding, so that a file
        // does not show tags and then fail to play on account of its rate.
        for (input_open_reason reason : {input_open_info, input_open_decode}) {
            if (r.shown == 0) {
                // The constructor does the opening and so does the throwing; the lambda turns that
                // declaration into an expression the macro can take.
                auto open = [&] { opened f(file, reason); };
                CHECK_THROWS_AS(open(), ketrel_io::exception_io_data);
                continue;
            }
            opened f(file, reason);
            track_info_store info;
            f.core.get_info(0, info, abort_never);
            CHECK(info.info_get_int("samplerate") == r.shown);
        }
    }
}

TEST_CASE("the channels a track plays: its AAC configuration's, two for a mono core with parametric stereo") {
    fake_decoder_scope scope;
    struct row {
        const char* name;
        bytes asc;
        uint32_t channels;
    };
    const row rows[] = {
        {"mono AAC LC (the entry says 2)", {0x12, 0x08}, 1},
        {"5.1", {0x11, 0xB0}, 6},
        {"object type 29 in front, mono core", {0xEB, 0x8A, 0x08, 0x00}, 2},
        {"mono core, SBR's then parametric stereo's sync extension", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}, 2},
        {"mono core with SBR only", {0x13, 0x88, 0x56, 0xE5, 0xA0}, 1},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.name));
        // The sample entry states two channels in each row, so the rows expecting 1 or 6 show that
        // the count comes from the configuration.
        opened f(m4a(4, {}, false, audio_entry("mp4a", 2, 16, 44100, esds(64, r.asc))), input_open_decode);
        track_info_store info;
        f.core.get_info(0, info, abort_never);
        CHECK(info.info_get_int("channels") == r.channels);
    }
}

namespace {

// Every sample of the decode to its end, and the error that ended it ("" when it ended as a stream does).
std::vector<float> decoded_until_error(opened& f, std::string& error) {
    // Declared outside the try block, so the samples decoded before an error are still returned
    // with it.
    std::vector<float> out;
    audio_block_store b;
    try {
        while (f.core.decode_chunk(b, abort_never)) out.insert(out.end(), b.get_data(), b.get_data() + b.get_sample_count());
    } catch (const std::exception& e) {
        // The name of the exception's actual type, not of the base it is caught by. A caller can
        // thus tell exception_io_data itself from a class derived from it.
        error = typeid(e).name();
    }
    return out;
}

// A title write on `file` is refused with a reason starting `reason`, and the file is left byte for byte.
void check_title_write_refused(const bytes& file, const char* reason) {
    // Only commit_info() stands inside the try block: the open and the staging must succeed, and
    // the refusal must come at the commit.
    opened w(file, input_open_write);
    track_info_store info;
    info.meta_set("title", track_info::npos, "New", track_info::npos);
    w.core.stage_info(0, info, abort_never);
    try {
        w.core.commit_info(abort_never);
        FAIL("written");
    } catch (const ketrel_io::exception_io_data& x) {
        // rfind with position 0 looks only at the start of the text, so it is a prefix test; what
        // follows, such as a byte number, is left open.
        CHECK(std::string(x.what()).rfind(reason, 0) == 0);
    }
    CHECK(compressed_test::file_bytes(*w.file) == file);
}

}  // namespace

TEST_CASE("a file cut short inside its media data plays the frames before the cut and ends; a write on it is refused") {
    fake_decoder_scope scope;
    position_decoder::delay = true;  // the last whole frame's samples come out only on the flush at the end
    struct entry_row {
        const char* name;
        bytes entry;
        uint32_t primed;  // frames the range leaves out at the start (the composition offset counts for AAC only)
    };
    const entry_row entries[] = {{"AAC", {}, 1}, {"ALAC", audio_entry("alac", 2, 16, 44100, alac_cookie(44100)), 0}};
    constexpr uint32_t frames = 20;
    for (const entry_row& e : entries) {
        const bytes whole = m4a(frames, meta_ilst(item("\xA9nam", 1, text("Old"))), false, e.entry);
        // The movie box comes first here, so the packets are the last 320 bytes of the file and
        // their start is found by counting back from the end.
        const size_t media = whole.size() - frames * packet_size;  // the first frame's offset
        struct cut_row {
            const char* name;
            size_t size;
            uint32_t whole_frames;
        };
        // The cuts are given as file sizes. Three bytes before the first frame lies inside the
        // eight-byte "mdat" header; a cut inside a frame leaves that frame out of `whole_frames`.
        const cut_row cuts[] = {
            {"inside the media data box's header", media - 3, 0},
            {"at the first frame", media, 0},
            {"inside the first frame", media + packet_size / 2, 0},
            {"inside the second frame", media + packet_size + 1, 1},
            {"between two frames", media + 7 * packet_size, 7},
            {"inside the last frame", whole.size() - 1, frames - 1},
        };
        for (const cut_row& c : cuts) {
            const std::string name = std::string(e.name) + ", cut " + c.name;
            CAPTURE(name);
            const bytes cut(whole.begin(), whole.begin() + ptrdiff_t(c.size));
            opened f(cut);
            f.core.initialise(0, 0, abort_never);
            std::string error;
            const std::vector<float> played = decoded_until_error(f, error);
            CHECK(error == "");
            // Each whole frame after the priming plays, in order.
            const size_t expected = c.whole_frames > e.primed ? size_t(c.whole_frames - e.primed) * 1024 : 0;
            REQUIRE(played.size() == expected);
            // front() and back() must not be called on an empty vector, and several rows play
            // nothing.
            if (expected) {
                CHECK(played.front() == float(e.primed * 1024));
                CHECK(played.back() == float(c.whole_frames * 1024 - 1));
            }
            // One report of severity 1 naming the first frame that is not whole, counted from 1: a
            // cut after seven frames says frame 8. The comparison of the full list also rules out
            // a second report.
            CHECK(f.sink->events == std::vector<std::string>{"1 The file ends before frame " +
                                                             std::to_string(c.whole_frames + 1) + " of 20."});
            check_title_write_refused(cut, "cannot write tags: the file ");
        }
    }
}

TEST_CASE("a frame the sample table places past the end of a file whose boxes are whole is damage, not a cut") {
    fake_decoder_scope scope;
    constexpr uint32_t frames = 20, held = 12;
    const bytes whole = m4a(frames);
    // The media data box shortened to the first 12 frames, its size with it: the table still states 20.
    bytes damaged(whole.begin(), whole.end() - ptrdiff_t((frames - held) * packet_size));
    // Counted from the undamaged file: eight bytes of header lie before the 320 bytes of packets.
    // Only the tail was taken off, so the offset holds for `damaged` too.
    const size_t mdat_at = whole.size() - frames * packet_size - 8;
    REQUIRE(bytes(damaged.begin() + ptrdiff_t(mdat_at) + 4, damaged.begin() + ptrdiff_t(mdat_at) + 8) == text("mdat"));
    // The new size is 8 + 12 x 16 = 200 bytes. With it corrected the box ends exactly where the
    // file does, so nothing in the box structure points to a cut; only the sample table disagrees.
    const uint32_t mdat_size = uint32_t(damaged.size() - mdat_at);
    for (int i = 0; i < 4; ++i) damaged[mdat_at + size_t(i)] = uint8_t(mdat_size >> (24 - 8 * i));
    opened f(damaged);
    f.core.initialise(0, 0, abort_never);
    std::string error;
    const std::vector<float> played = decoded_until_error(f, error);
    // Unlike a cut file, this one ends in an exception, of exactly this type, and with a report of
    // severity 2.
    CHECK(error == std::string(typeid(ketrel_io::exception_io_data).name()));
    CHECK(played.size() == (held - 1) * 1024);  // the frames before it play
    CHECK(f.sink->events == std::vector<std::string>{"2 Reading from MP4 file failed: frame 13 of 20."});
}

TEST_CASE("tags: get_info mapping, staging and committing") {
    fake_decoder_scope scope;
    const bytes items = cat({item("\xA9" "day", 1, text("1999")), item("cpil", 21, {1}), item("\xA9too", 1, text("enc")),
                             freeform("iTunSMPB", " 0 400 0 FC00"), freeform("cdec", "x"),
                             freeform("replaygain_track_gain", "-3.00 dB"), item("xid ", 1, text("raw"))});
    const bytes file = m4a(70, meta_ilst(items));
    opened f(file, input_open_write);
    track_info_store info;
    f.core.get_info(0, info, abort_never);
    CHECK(std::string(info.meta_get_first("date")) == "1999");
    CHECK(std::string(info.meta_get_first("album artist")) == "Various Artists");
    CHECK(std::string(info.info_get_by_name("tool")) == "enc");
    CHECK(std::string(info.info_get_by_name("encoder")) == "x");
    CHECK(info.info_get_by_name("ITUNSMPB") == nullptr);
    CHECK(info.get_replaygain().track_gain == doctest::Approx(-3.0));
    // The gapless item states 0xFC00 = 64,512 samples, or about 1.46 s, and that replaces the 70 x
    // 1024 = 71,680 samples of the sample table as the length.
    CHECK(info.get_length() == doctest::Approx(0xFC00 / 44100.0));

    // The title is added to the fields just read, so what is staged also holds fields derived for
    // display. The checks below show which of them reach the file.
    info.meta_set("title", track_info::npos, "New", track_info::npos);
    f.core.stage_info(0, info, abort_never);
    f.core.commit_info(abort_never);

    std::vector<uint8_t> written(size_t(f.file->get_size(abort_never)));
    // The commit leaves the stream at a position of its own, so the reading back must start with a
    // seek.
    f.file->seek(0, abort_never);
    f.file->read_exact(written.data(), written.size(), abort_never);
    atomkit::movie_file m;
    open_model(m, written, 0x5B);
    const atomkit::field_set& fields = m.ud.ilst_fields;
    CHECK(fields.at("title").values[0] == "New");
    // The same item is "date" in the info and "year" in the model, so the round trip has to map
    // the name both ways.
    CHECK(fields.at("year").values[0] == "1999");
    CHECK(fields.find("album artist") == fields.end());  // the shown "Various Artists" is not written
    CHECK(fields.at("itunescompilation").values[0] == "1");
    CHECK(fields.at("ITUNSMPB").values[0] == " 0 400 0 FC00");
    CHECK(fields.at("replaygain_track_gain").values[0] == "-3.00 dB");
    REQUIRE(m.ud.raw_items.size() == 1);
    // The start comes from the 0x400 = 1024 samples of delay in the gapless item, which must still
    // count after the rewrite.
    CHECK(m.chapters[0].start == atomkit::to_ticks(0x400, 44100));
    CHECK(m.ud.chpl_chapters.empty());  // a file without chapters gets no chapter list for its gapless start
}

TEST_CASE("tags of chapters: subsong 0 changes the file's fields in every chapter, a chapter goes to the tags box") {
    fake_decoder_scope scope;
    opened f(m4a(60, cat({meta_ilst(item("\xA9" "alb", 1, text("Al"))), chpl3()})), input_open_write);
    track_info_store info;
    info.meta_set("title", track_info::npos, "Whole", track_info::npos);
    // Staging changes the model in memory at once, as the next two checks read it, while the file
    // is written only by commit_info().
    f.core.stage_info(0, info, abort_never);
    // The file's title takes the place of the chapter list's names, as reading shows them; the file's album,
    // not in the new set, goes from every chapter.
    CHECK(f.core.model().chapters[0].fields.find("title")->second.values[0] == "Whole");
    CHECK(f.core.model().chapters[1].fields.find("album") == f.core.model().chapters[1].fields.end());
    // The second set for subsong 0 replaces the first: the album returns and the title "Whole"
    // goes again before anything is written, so the file never receives it.
    info.reset();
    info.meta_set("album", track_info::npos, "Al", track_info::npos);
    f.core.stage_info(0, info, abort_never);
    // The chapter's current fields are read first because a staged set replaces what was there;
    // with only a title in it, the chapter would lose its album.
    f.core.get_info(2, info, abort_never);
    info.meta_set("title", track_info::npos, "Second", track_info::npos);
    f.core.stage_info(2, info, abort_never);
    f.core.commit_info(abort_never);

    std::vector<uint8_t> written(size_t(f.file->get_size(abort_never)));
    f.file->seek(0, abort_never);
    f.file->read_exact(written.data(), written.size(), abort_never);
    atomkit::movie_file m;
    open_model(m, written, 0x5B);
    CHECK(m.ud.has_tags);
    REQUIRE(m.chapter_count() == 3);
    CHECK(m.chapters[1].fields.at("title").values[0] == "Second");
    // With no title of the file's own left, the untouched chapter shows its name from the chapter
    // list again.
    CHECK(m.chapters[2].fields.at("title").values[0] == "c");
    CHECK(m.chapters[2].fields.at("album").values[0] == "Al");
    CHECK(m.chapters[1].start == 5000000);
    CHECK(m.ud.chpl_chapters[1].title == "Second");
    CHECK(m.ud.chpl_chapters[2].title == "c");
    CHECK(m.ud.ilst_fields.at("album").values[0] == "Al");
    CHECK(m.ud.ilst_fields.find("title") == m.ud.ilst_fields.end());
}

TEST_CASE("tags of chapters: the file's fields go to its items; the chapter list keeps its layout and its names "
          "but the one of a chapter given a new title") {
    fake_decoder_scope scope;
    struct row {
        const char* name;
        const char* list[3];             // the names in the chapter list
        bool titled;                     // the file has a title item "Old" beside its album item "Al"
        std::vector<uint32_t> subsongs;  // the tracks staged, in order
        const char* field;               // the field written on each; none: Remove tags (no fields at all)
        const char* value;
        const char* title_item;          // the title item afterwards; none: no such item
        const char* list_after[3];       // the names in the chapter list afterwards
        const char* shown[3];            // each chapter's title as read back
    };
    // Two rules run through the rows. A file title hides the chapter list's names when shown but
    // does not overwrite them: a title "New" for subsong 0 still leaves "One", "Two", "Three" in
    // the list. A chapter's own new title goes into its list entry and leaves the file's title
    // item alone, so the other chapters go on showing "Old".
    const row rows[] = {
        {"Remove tags of subsong 0, with a file title", {"One", "Two", "Three"}, true, {0}, nullptr, nullptr, nullptr,
         {"One", "Two", "Three"}, {"One", "Two", "Three"}},
        {"Remove tags of every chapter, with a file title", {"One", "Two", "Three"}, true, {1, 2, 3}, nullptr, nullptr,
         nullptr, {"One", "Two", "Three"}, {"One", "Two", "Three"}},
        {"Remove tags of every chapter, without a file title", {"One", "Two", "Three"}, false, {1, 2, 3}, nullptr,
         nullptr, nullptr, {"One", "Two", "Three"}, {"One", "Two", "Three"}},
        {"title of subsong 0, with a file title", {"One", "Two", "Three"}, true, {0}, "title", "New", "New",
         {"One", "Two", "Three"}, {"New", "New", "New"}},
        {"title of subsong 0, without a file title", {"One", "Two", "Three"}, false, {0}, "title", "New", "New",
         {"One", "Two", "Three"}, {"New", "New", "New"}},
        {"title of chapter 1, with a file title", {"One", "Two", "Three"}, true, {1}, "title", "New", "Old",
         {"New", "Two", "Three"}, {"New", "Old", "Old"}},
        {"title of chapter 2, without a file title", {"One", "Two", "Three"}, false, {2}, "title", "New", nullptr,
         {"One", "New", "Three"}, {"One", "New", "Three"}},
        {"title of chapter 1, then of subsong 0", {"One", "Two", "Three"}, false, {1, 0}, "title", "New", "New",
         {"New", "Two", "Three"}, {"New", "New", "New"}},
        // Every chapter shows the same name, for want of a title: it is still no title of the file's.
        {"album of subsong 0, one name in every chapter", {"Same", "Same", "Same"}, false, {0}, "album", "Al", nullptr,
         {"Same", "Same", "Same"}, {"Same", "Same", "Same"}},
        {"album of every chapter, one name in every chapter", {"Same", "Same", "Same"}, false, {1, 2, 3}, "album", "Al",
         nullptr, {"Same", "Same", "Same"}, {"Same", "Same", "Same"}},
    };
    for (const row& r : rows) {
        const std::string name = r.name;
        CAPTURE(name);
        bytes items = item("\xA9" "alb", 1, text("Al"));
        if (r.titled) items = cat({items, item("\xA9nam", 1, text("Old"))});
        opened f(m4a(60, cat({meta_ilst(items), chpl3(r.list)})), input_open_write);
        // The tracks are staged one after another and committed once, so a later one starts from
        // the model the earlier ones changed.
        for (uint32_t subsong : r.subsongs) {
            track_info_store info;
            f.core.get_info(subsong, info, abort_never);
            if (r.field) {
                info.meta_set(r.field, track_info::npos, r.value, track_info::npos);
            } else {
                info.meta_remove_all();
                // ReplayGain values are kept apart from the other fields, so removing the tags
                // takes a second call.
                info.replaygain_reset();
            }
            f.core.stage_info(subsong, info, abort_never);
        }
        f.core.commit_info(abort_never);

        std::vector<uint8_t> written(size_t(f.file->get_size(abort_never)));
        f.file->seek(0, abort_never);
        f.file->read_exact(written.data(), written.size(), abort_never);
        atomkit::movie_file m;
        open_model(m, written, 0x5B);
        const atomkit::field_set& ilst = m.ud.ilst_fields;
        if (r.title_item) CHECK(ilst.at("title").values == std::vector<std::string>{r.title_item});
        else CHECK(ilst.find("title") == ilst.end());
        // True on both sides or false on both: the album item is gone exactly in the rows that
        // remove the tags.
        CHECK((ilst.find("album") == ilst.end()) == !r.field);
        REQUIRE(m.ud.chpl_chapters.size() == 3);
        REQUIRE(m.chapter_count() == 3);
        for (int i = 0; i < 3; ++i) {
            CAPTURE(i);
            CHECK(m.ud.chpl_chapters[i].title == std::string(r.list_after[i]));
            // The start times must come through each edit unchanged, since a shift would move the
            // audio between chapters.
            CHECK(m.ud.chpl_chapters[i].start == (i == 0 ? 0u : i == 1 ? 5000000u : 12000000u));
            CHECK(m.chapters[i].fields.at("title").values == std::vector<std::string>{r.shown[i]});
            CHECK((m.chapters[i].fields.find("album") == m.chapters[i].fields.end()) == !r.field);
        }
    }
}

TEST_CASE("tags: a trailing ID3v1 block goes only with a write that succeeds; unreadable data refuses the write") {
    fake_decoder_scope scope;
    // A block of 128 bytes that starts with "TAG", the mark by which ID3v1 is known; the rest is
    // blank.
    bytes tag = {'T', 'A', 'G'};
    tag.resize(128, ' ');
    const bytes tagged = cat({m4a(10, meta_ilst(item("\xA9nam", 1, text("Old")))), tag});
    track_info_store info;
    info.meta_set("title", track_info::npos, "New", track_info::npos);

    SUBCASE("a write that fails keeps the file whole, the block included") {
        file_stream_ref file = file_stream_ref::adopt(new failing_write_file(compressed_test::memory_file_with(tagged)));
        mp4_input_core core;
        core.open(file, "tempmem://test.m4a", input_open_write, abort_never);
        core.stage_info(0, info, abort_never);
        // The first write already fails part way, so the new tags never take effect, and the
        // comparison below covers the trailing block together with the boxes.
        CHECK_THROWS_AS(core.commit_info(abort_never), ketrel_io::exception_io);
        CHECK(compressed_test::file_bytes(*file) == tagged);
    }
    SUBCASE("a write that succeeds drops it and says so") {
        opened f(tagged, input_open_write);
        f.core.stage_info(0, info, abort_never);
        f.core.commit_info(abort_never);
        const bytes written = compressed_test::file_bytes(*f.file);
        CHECK(written.size() > tagged.size() - 128);
        CHECK(bytes(written.end() - 128, written.end()) != tag);
        atomkit::movie_file m;
        open_model(m, written, 0x5B);
        CHECK(m.fields.at("title").values[0] == "New");
        // The model's end of data is the end of the file, so nothing of the old block is left
        // behind the last box.
        CHECK(m.data_end == written.size());
        CHECK(f.sink->events == std::vector<std::string>{"1 File is corrupted, apparent ID3 tag found at the end.",
                                                         "1 Removed 128 bytes of trailing garbage."});
    }
    SUBCASE("media data of size 0 after the movie box: refused with a reason, the file unchanged") {
        bytes zero = m4a(10, meta_ilst(item("\xA9nam", 1, text("Old"))));
        const size_t mdat_at = zero.size() - 10 * packet_size - 8;
        REQUIRE(bytes(zero.begin() + mdat_at + 4, zero.begin() + mdat_at + 8) == text("mdat"));
        // The box has 10 x 16 + 8 = 168 bytes, so the two upper bytes of its size are already zero
        // and clearing the lower two makes it 0. In MP4 that means the box runs to the end of the
        // file, so anything appended would become part of the media data.
        zero[mdat_at + 2] = 0;
        zero[mdat_at + 3] = 0;
        opened player(zero);  // it plays
        player.core.initialise(0, 0, abort_never);
        CHECK_FALSE(player.rest().empty());
        check_title_write_refused(zero, "cannot write tags: the file holds data after byte ");
    }
}

TEST_CASE("tags: a write cancelled part way is undone in full and the caller learns of the cancel, unless the new "
          "tags were already in force") {
    // The undo runs after the signal is set: were it cancelled too, it would leave some of the new bytes. A
    // cancel after the switch to the new movie box lets the write end as done.
    fake_decoder_scope scope;
    for (bool moov_last : {false, true}) {
        // One title as long as the old one and one that is longer, each with the movie box first
        // and last, so the commit is taken through different sequences of writes.
        for (const std::string title : {"New", "A title long enough to make the movie box grow past its old end"}) {
            const bytes before = m4a(10, meta_ilst(item("\xA9nam", 1, text("Old"))), moov_last);
            track_info_store info;
            info.meta_set("title", track_info::npos, title.c_str(), track_info::npos);
            int writes = 0;
            {
                kpl::waitable_flag never;
                // A first run without a cancel finds how many writes this edit takes. The plain
                // pointer is read inside the block, while the core that was given the file still
                // exists.
                auto* counter = new cancelled_file(compressed_test::memory_file_with(before), never, 0);
                mp4_input_core core;
                core.open(file_stream_ref::adopt(counter), "tempmem://test.m4a", input_open_write, abort_never);
                core.stage_info(0, info, abort_never);
                core.commit_info(never);
                writes = counter->writes;
            }
            REQUIRE(writes >= 1);
            for (int k = 1; k <= writes; ++k) {
                CAPTURE(moov_last);
                CAPTURE(title);
                CAPTURE(k);
                kpl::waitable_flag cancel;
                // The reference to the file under the wrapper is kept, so its bytes can be
                // compared after the commit without going through the cancelled file.
                file_stream_ref memory = compressed_test::memory_file_with(before);
                mp4_input_core core;
                core.open(file_stream_ref::adopt(new cancelled_file(memory, cancel, k)), "tempmem://test.m4a",
                          input_open_write, abort_never);
                // Staged with a signal that never fires; only the commit gets the one that does,
                // so the k-th write seen is a write of the commit.
                core.stage_info(0, info, abort_never);
                bool aborted = false;
                try {
                    core.commit_info(cancel);
                } catch (const ketrel_io::exception_aborted&) {
                    aborted = true;
                }
                const bytes after = compressed_test::file_bytes(*memory);
                if (aborted) {
                    CHECK(after == before);
                } else {
                    // A cancel after an earlier write must come back as an abort. After the last
                    // write either outcome passes, as long as the file's contents agree with it.
                    CHECK(k == writes);  // only the last write is the switch or after it
                    atomkit::movie_file m;
                    open_model(m, after, 0x5B);
                    CHECK(m.fields.at("title").values[0] == title);
                }
            }
        }
    }
}

namespace {

// What an info read came to: the type name of the exception, or an empty string and the info.
// Keeping a failure as data lets the disk read and the memory read be compared when both are meant
// to fail.
struct info_outcome {
    std::string failure;
    track_info_store info;
};

// Reads the info from `location`, or from `data` in memory when it is null. The number of requests
// is the growth of a shared counter across the call, so other disk reads during it would be
// counted too.
info_outcome info_of(const bytes& data, const std::string* location, long* requests) {
    info_outcome out;
    const long before = disk_file::requests().reads;
    try {
        file_stream_ref file;
        if (location) {
            file_system_open_read_synchronous(file, location->c_str(), abort_never);
        } else {
            file = compressed_test::memory_file_with(data);
        }
        mp4_input_core core;
        core.open(file, location ? location->c_str() : "tempmem://test.m4a", input_open_info, abort_never);
        core.get_info(0, out.info, abort_never);
    } catch (const std::exception& e) {
        out.failure = typeid(e).name();
    }
    // Taken after the try block, so it includes the reads of a failed open, and the file and the
    // core have already been released.
    if (requests) *requests = disk_file::requests().reads - before;
    return out;
}

}  // namespace

TEST_CASE("an info read from disk takes the movie box in one request and reads what every read gives") {
    fake_decoder_scope scope;
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const std::wstring folder = std::wstring(base) + L"vorn-mp4-moov-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\a.m4a";
    const std::string location = std::string("file://") + kpl::utf8_string_from_utf16(path.c_str()).c_str();

    const bytes small = meta_ilst(cat({item("\xA9nam", 1, text("Title")), item("\xA9" "day", 1, text("2001"))}));
    // A picture of 100,000 bytes makes the movie box large; the rows that use it are allowed one
    // request more than those with the small tags.
    const bytes cover = meta_ilst(cat({item("\xA9nam", 1, text("Covered")), item("covr", 13, bytes(100000, 0xD8))}));
    bytes cut = m4a(3000, small, true);
    cut.resize(cut.size() - 100);  // the movie box states more than the file holds
    struct row {
        const char* name;
        bytes data;
        long most_requests;
    };
    // The figures are upper limits, not exact counts. 8000 packets put 128,000 bytes of media in
    // front of a movie box at the end, where the short file has 1120 bytes in all.
    const row rows[] = {
        {"movie box first", m4a(70, small), 1},
        {"movie box last, after a large media box", m4a(8000, small, true), 2},
        {"a cover in the movie box, first", m4a(70, cover), 2},
        {"a cover in the movie box, last", m4a(8000, cover, true), 3},
        {"movie box cut short", cut, 1},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        {
            // The inner block releases the stream before the file is opened again for reading.
            file_stream_ref f;
            file_system_open(f, location.c_str(), open_mode_create, abort_never);
            f->write(r.data.data(), r.data.size(), abort_never);
        }
        long requests = 0;
        const info_outcome disk = info_of(r.data, &location, &requests);
        const info_outcome memory = info_of(r.data, nullptr, nullptr);
        // The read from memory serves as the reference: whatever it gives, an error of some type
        // or an info, the read from disk must give the same.
        CHECK(disk.failure == memory.failure);
        if (disk.failure.empty() && memory.failure.empty()) {
            check_same_info(disk.info, memory.info);
        }
        CHECK(requests <= r.most_requests);
        MESSAGE(std::string(r.name) << ": " << requests << " read requests");
    }
    // The file goes first, since RemoveDirectoryW removes only an empty folder.
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}
