// The MPEG stream over crafted frames and a stand-in packet decoder whose output sample values are their own
// positions in the decoded stream: trimming, totals, seeking, the seek table, and damaged input.

#include <doctest/doctest.h>

#include <windows.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "compressed_inputs/mpeg/mpeg_input.h"
#include "compressed_inputs/mpeg/mpeg_seek_table.h"
#include "compressed_inputs/mpeg/mpeg_stream.h"
#include "compressed_inputs/system_codecs/system_codecs.h"
#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_base.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/support/abort_after_checks.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/track_info_compare.h"

namespace {

const uint8_t header_128k[4] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 44100 Hz, joint stereo, 417 bytes
// The length follows from the header: 144 x 128000 / 44100 = 417.96, cut to 417 as the padding bit
// is clear. Expected byte positions in the tests are multiples of it, such as 20 x 417 = 8340.
constexpr uint32_t frame_size = 417;
constexpr uint32_t spf = 1152;

// Decodes a crafted frame into spf stereo samples whose values are index x spf + i, where the frame's index is
// stored big-endian at bytes 8-11.
class position_decoder final : public service_counted<codec_packet_decoder> {
public:
    // Counts each non-empty packet that gets past the setup failure, including one that then
    // throws as a bad frame. A test that counts only part of its work sets it back to 0 first.
    static uint32_t packets;
    // A frame's index is an unsigned 32-bit number widened to 64 bits, so -1 matches no frame.
    static int64_t fail_index;     // this frame throws exception_io_data
    // With both at -1 the range is empty and no frame fails through it.
    static int64_t fail_from, fail_to;  // and so does every frame from fail_from up to (not with) fail_to
    static bool fail_setup;        // the first packet throws exception_codec_setup
    static bool fail_open;         // the opener throws exception_codec_setup

    void get_info(track_info&) override {}
    void reset_after_seek() override {}
    // The block is emptied before anything can throw, so a failed packet leaves no samples of the
    // previous one behind. The setup failure is tested before the size and so hits an empty packet
    // too; otherwise an empty packet yields an empty block.
    void decode_packet(const void* data, size_t size, audio_block& block, const abort_signal&) override {
        block.reset();
        if (fail_setup) throw exception_codec_setup("no codec here");
        if (size == 0) return;
        ++packets;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        const uint32_t index = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
        if (int64_t(index) == fail_index || (int64_t(index) >= fail_from && int64_t(index) < fail_to)) {
            throw ketrel_io::exception_io_data("bad frame");
        }
        std::vector<float> v(spf * 2);
        // Both channels get the same value, so a reader may look at one of them. A float holds
        // whole numbers exactly up to 2^24, about 14563 frames of 1152 samples; the tests that
        // compare positions use 300 frames at most.
        for (uint32_t i = 0; i < spf; ++i) v[2 * i] = v[2 * i + 1] = float(uint64_t(index) * spf + i);
        block.set_data(v.data(), spf, 2, 44100, 0x3);
    }
};
uint32_t position_decoder::packets = 0;
int64_t position_decoder::fail_index = -1;
int64_t position_decoder::fail_from = -1;
int64_t position_decoder::fail_to = -1;
bool position_decoder::fail_setup = false;
bool position_decoder::fail_open = false;

// Has the signature of the stream's opener hook and ignores the number passed to it. The failure
// comes before anything is created, so `out` is then left untouched.
void open_position_decoder(service_ptr<codec_packet_decoder>& out, int) {
    if (position_decoder::fail_open) throw exception_codec_setup("no codec to open");
    service_ref holder;
    holder.attach(static_cast<codec_packet_decoder*>(new position_decoder()));
    out.attach_ref(std::move(holder));
}

// Routes the MPEG stream to position_decoder while it lives and puts the static switches back to
// "nothing fails". A test sets its switches after creating the scope. doctest runs the test case
// anew for each SUBCASE, so each one starts from reset switches, but rounds of a loop inside one
// share them.
struct fake_decoder_scope {
    fake_decoder_scope() {
        compressed_test::services_built();
        mpeg_packet_decoder_test_opener = &open_position_decoder;
        position_decoder::packets = 0;
        position_decoder::fail_index = -1;
        position_decoder::fail_from = position_decoder::fail_to = -1;
        position_decoder::fail_setup = false;
        position_decoder::fail_open = false;
    }
    // Runs also when a REQUIRE leaves the test by its exception, so later tests that create no
    // scope do not get this decoder.
    ~fake_decoder_scope() { mpeg_packet_decoder_test_opener = nullptr; }
};

// Keeps each report as "severity message", in order of arrival, so a test can compare the whole
// list with strings such as "2 MPEG stream error at 8340 bytes".
class recording_sink final : public service_counted<decoder_event_sink> {
public:
    void report(const char* message, uint32_t severity) override {
        events.push_back(std::to_string(severity) + " " + message);
    }
    std::vector<std::string> events;
};

// Appends `count` frames numbered from first_index. Passing 20 after a first batch of 20 makes the
// sample values run on across whatever was inserted between the batches. Apart from header and
// index the frames are zero, so none carries a Xing or VBRI tag at offset 36.
void append_frames(std::vector<uint8_t>& out, uint32_t first_index, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<uint8_t> f(frame_size, 0);
        std::memcpy(f.data(), header_128k, 4);
        const uint32_t index = first_index + k;
        f[8] = uint8_t(index >> 24), f[9] = uint8_t(index >> 16), f[10] = uint8_t(index >> 8), f[11] = uint8_t(index);
        out.insert(out.end(), f.begin(), f.end());
    }
}

void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = uint8_t(v >> 24), f[at + 1] = uint8_t(v >> 16), f[at + 2] = uint8_t(v >> 8), f[at + 3] = uint8_t(v);
}

// An "Info" frame with LAME's delay and padding for `frames` audio frames.
std::vector<uint8_t> lame_frame(uint32_t frames, uint32_t delay, uint32_t padding) {
    std::vector<uint8_t> f(frame_size, 0);
    std::memcpy(f.data(), header_128k, 4);
    std::memcpy(f.data() + 36, "Info", 4);
    // Flag 1 announces the frame count alone. With no byte count, table or quality field, LAME's
    // extension begins right after the count, at 36 + 4 + 4 + 4 = 48.
    put32(f, 40, 1);
    put32(f, 44, frames);
    const size_t e = 48;
    std::memcpy(f.data() + e, "LAME3.100", 9);
    // Delay and padding are 12 bits each, packed into three bytes. For 576 (0x240) and 1152
    // (0x480) they become 0x24, 0x04, 0x80.
    f[e + 21] = uint8_t(delay >> 4);
    f[e + 22] = uint8_t((delay & 0x0F) << 4 | padding >> 8);
    f[e + 23] = uint8_t(padding);
    return f;
}

// An ID3v2.3 tag of `body` bytes of padding, or with one COMM frame when `comment` is given.
std::vector<uint8_t> id3v2_tag(uint32_t body, const char* description = nullptr, const char* text = nullptr) {
    std::vector<uint8_t> frames;
    if (description) {
        // A COMM frame's content: text encoding 0, the language, the description with its
        // terminating zero, then the text without one.
        std::vector<uint8_t> content = {0, 'e', 'n', 'g'};
        content.insert(content.end(), description, description + std::strlen(description) + 1);
        content.insert(content.end(), text, text + std::strlen(text));
        // The size goes into the lowest of its four bytes alone, so description and text together
        // must keep the content at 255 bytes or less.
        frames = {'C', 'O', 'M', 'M', 0, 0, 0, uint8_t(content.size()), 0, 0};
        frames.insert(frames.end(), content.begin(), content.end());
    }
    // `body` is a minimum: a comment frame longer than it makes the tag longer, and a shorter one
    // is followed by zero padding.
    if (frames.size() < body) frames.resize(body, 0);
    // The tag size leaves out the 10 header bytes and is stored with 7 bits per byte. For a body
    // of 300 the last two bytes are 2 and 44, as 2 x 128 + 44 = 300, and the data after the tag
    // starts at 310.
    const uint32_t n = static_cast<uint32_t>(frames.size());
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                                uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

// Gives each opened stream a path of its own. The seek-table cache finds its entries by path, so a
// stream under a reused path could start from points recorded for other bytes.
int g_path_counter = 0;

// A stream over bytes in memory, opened for decoding and initialised, with an optional sink. The
// constructor throws whatever open or initialise throws, so switches that should act during these
// calls must be set before it.
struct opened {
    mpeg_stream stream;
    kpl::rc_ptr<recording_sink> sink;

    opened(const std::vector<uint8_t>& bytes, bool with_sink = true, uint32_t flags = 0) {
        std::string path = "memory://mpeg-stream-test-" + std::to_string(++g_path_counter);
        stream.open(compressed_test::memory_file_with(bytes), path.c_str(), input_open_decode, abort_never);
        if (with_sink) {
            sink = kpl::rc_ptr<recording_sink>(new recording_sink());
            // The sink is attached before initialise, because some reports, such as the one about
            // several ID3v2 tags, are expected before the first decode.
            stream.set_event_sink(sink.get());
        }
        stream.initialise(0, flags, abort_never);
    }
    // Decodes to the end; every sample must continue the one before. Answers the count and the first value.
    uint64_t decode_all(double& first_value, uint32_t max_blocks = 100000) {
        audio_block_store block;
        uint64_t count = 0;
        // Positions are never negative, so -1 means "none yet", and the caller still finds -1 here
        // when the stream gives no samples.
        first_value = -1;
        double expected = -1;
        // The block limit ends the loop for a stream that would never report its end; the count
        // then exposes it.
        for (uint32_t n = 0; n < max_blocks && stream.decode_chunk(block, abort_never); ++n) {
            for (uint32_t i = 0; i < block.get_sample_count(); ++i) {
                const double v = block.get_data()[2 * i];
                if (first_value < 0) first_value = v;
                if (expected >= 0 && v != expected) {
                    // Records the failure without leaving the test, then returns the count so far.
                    // Stopping at the first break avoids a report for each later sample.
                    FAIL_CHECK("sample " << count << " is " << v << ", expected " << expected);
                    return count;
                }
                expected = v + 1;
                ++count;
            }
        }
        return count;
    }
    std::vector<std::string> events() const { return sink ? sink->events : std::vector<std::string>(); }
};

}  // namespace

// The Info frame gives exact delay and padding, so the stream must return just the encoded signal,
// both from the start and after a seek.
TEST_CASE("MPEG stream: LAME gapless information") {
    fake_decoder_scope fake;
    std::vector<uint8_t> file = id3v2_tag(300);
    const std::vector<uint8_t> info_frame = lame_frame(100, 576, 1152);
    file.insert(file.end(), info_frame.begin(), info_frame.end());
    append_frames(file, 0, 100);
    opened s(file);
    CHECK(s.stream.start_trim() == 576 + 529);
    // The total is 115200 - 1105 - 623 = 113472, the same as all samples less 576 and 1152. The
    // decoder delay of 529 moves the signal back, so 529 of the 1152 padding samples never leave
    // the decoder and only 623 remain to be cut.
    const int64_t total = 100 * 1152 - 1105 - (1152 - 529);
    CHECK(s.stream.total_samples() == total);
    // The ID3v2 tag takes 310 bytes and the Info frame 417, so the audio starts at 727.
    CHECK(s.stream.audio_start() == 310 + frame_size);
    track_info_store info;
    s.stream.get_info(0, info, abort_never);
    CHECK(std::string(info.info_get_by_name("enc_delay")) == "576");
    CHECK(std::string(info.info_get_by_name("enc_padding")) == "1152");
    CHECK(std::string(info.info_get_by_name("mp3_accurate_length")) == "yes");
    CHECK(std::string(info.info_get_by_name("codec_profile")) == "CBR");
    CHECK(std::string(info.info_get_by_name("tool")) == "LAME3.100");
    CHECK(info.get_length() == doctest::Approx(double(total) / 44100));

    double first;
    CHECK(s.decode_all(first) == uint64_t(total));
    CHECK(first == 1105);  // the first sample of the encoded signal
    // One packet per audio frame: the Info frame never reaches the decoder.
    CHECK(position_decoder::packets == 100);

    // Seeking: the first sample is the target's, and the total stays exact.
    for (double t : {0.0, 0.00002, 1.0, 1.3333, 2.57, double(total - 1) / 44100}) {
        CAPTURE(t);
        s.stream.seek_seconds(t, abort_never);
        // The time is rounded to the nearest sample: 0.00002 s is 0.88 samples and so sample 1.
        // Rounding also absorbs the error of a time made by dividing a sample number by 44100, as
        // for the last sample, after which exactly one is left.
        const uint64_t target = uint64_t(std::floor(t * 44100 + 0.5));
        CHECK(s.decode_all(first) == uint64_t(total) - target);
        // Sample values count from the first decoded frame, so the target is offset by the 1105
        // trimmed samples.
        CHECK(first == double(target + 1105));
    }
    // At or past the end: nothing.
    for (double t : {double(total) / 44100, 10.0}) {
        // The first time is exactly the end, one sample past the last; the second is far beyond
        // it. Neither is an error.
        s.stream.seek_seconds(t, abort_never);
        CHECK(s.decode_all(first) == 0);
        audio_block_store block;
        // Asking again after the end must go on answering false.
        CHECK_FALSE(s.stream.decode_chunk(block, abort_never));
    }
    CHECK(s.events().empty());
}

TEST_CASE("MPEG stream: seeks start from the seek table's points") {
    fake_decoder_scope fake;
    std::vector<uint8_t> file;
    append_frames(file, 0, 300);
    opened s(file);
    // A new file: no points yet, so reading starts at the first frame, but frames far before the target are not
    // decoded.
    s.stream.seek_seconds(3.0, abort_never);
    CHECK(s.stream.frames_read() == 0);
    // Without a tag only the decoder delay is trimmed, so 3 s is decoded sample 132300 + 529 =
    // 132829, which lies in frame 115.
    const uint64_t target_frame = (132300 + 529) / spf;
    // Cleared so that the count covers just the decoding that the first block after the seek
    // needs.
    position_decoder::packets = 0;
    audio_block_store block;
    REQUIRE(s.stream.decode_chunk(block, abort_never));
    CHECK(block.get_data()[0] == float(132300 + 529));
    // Of the 116 frames up to and including the target, only 10 or 11 may be decoded: the target
    // and a short run before it that brings the decoder into a correct state. The rest are only
    // stepped over.
    CHECK(position_decoder::packets <= 11);
    CHECK(position_decoder::packets >= 10);
    double first;
    // Reading on to the end passes the remaining frames, which gives the table points for the next
    // seek.
    s.decode_all(first);
    // Now the frames were read once: the seek starts at a point 10 to 41 frames before the target frame.
    s.stream.seek_seconds(3.0, abort_never);
    // For target frame 115 this line and the next allow frames 74 to 105. At least 10 frames are
    // left as lead-in, and since points lie about 32 frames apart, up to 31 more may come before
    // them.
    CHECK(s.stream.frames_read() <= target_frame - 10);
    CHECK(s.stream.frames_read() + 10 + 32 > target_frame);
    CHECK(s.decode_all(first) == 300 * spf - 529 - 132300);
    CHECK(first == double(132300 + 529));
}

TEST_CASE("MPEG stream: untagged and iTunes gapless streams") {
    fake_decoder_scope fake;
    SUBCASE("untagged: frames x samples per frame, less the decoder delay") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 50);
        opened s(file);
        double first;
        CHECK(s.decode_all(first) == 50 * spf - 529);
        CHECK(first == 529);
        CHECK(s.stream.stream_info().bitrate == 128);
        // A stream that ends while samples are still skipped ends without output.
        s.stream.seek_seconds(5.0, abort_never);
        CHECK(s.decode_all(first) == 0);
        // Seeking back after the stream ran out must work again: 57071 samples less 44100 leaves
        // 12971.
        s.stream.seek_seconds(1.0, abort_never);
        CHECK(s.decode_all(first) == 50 * spf - 529 - 44100);
        CHECK(first == 44100 + 529);
    }
    SUBCASE("iTunSMPB comment") {
        // The second number is the delay, 0x840 = 2112, and the fourth the sample count, 0xD000 =
        // 53248. The count is taken as the total directly, and together with the delay it fits in
        // the 57600 samples of 50 frames.
        std::vector<uint8_t> file = id3v2_tag(64, "iTunSMPB", " 00000000 00000840 000001F0 000000000000D000 00000000");
        append_frames(file, 0, 50);
        opened s(file);
        CHECK(s.stream.start_trim() == 2112 + 529);
        CHECK(s.stream.total_samples() == 53248);
        double first;
        CHECK(s.decode_all(first) == 53248);
        CHECK(first == 2112 + 529);
    }
    SUBCASE("a Xing header that ends 9 bytes into LAME's extension keeps its frame count") {
        // 48 kbit/s, padded: 157 bytes, the tag at 36 with frames and table; the extension would start at 148.
        std::vector<uint8_t> file(157, 0);
        const uint8_t h[4] = {0xFF, 0xFB, 0x32, 0x64};
        std::memcpy(file.data(), h, 4);
        std::memcpy(file.data() + 36, "Xing", 4);
        // Flags 5 announce the frame count (1) and the 100-byte table (4). The extension follows
        // at 36 + 12 + 100 = 148, and its 9 bytes of encoder name reach exactly to the frame's end
        // at 157, leaving no delay or padding to read.
        put32(file, 40, 5);
        put32(file, 44, 40);
        std::memcpy(file.data() + 148, "LAME3.100", 9);
        append_frames(file, 0, 40);
        opened s(file);
        CHECK(s.stream.total_frames() == 40);
        CHECK(s.stream.audio_start() == 157);
        double first;
        // No delay could be read, so only the decoder's 529 samples are trimmed, as in an untagged
        // file.
        CHECK(s.decode_all(first) == 40 * spf - 529);
        CHECK(position_decoder::packets == 40);  // the header frame is not audio
    }
}

TEST_CASE("MPEG stream: gapless and length fields the frames cannot hold are not used") {
    fake_decoder_scope fake;
    // 50 frames: 57600 samples. iTunSMPB numbers 1 and 3 are the delay and the sample count.
    struct itunes_case {
        const char* delay;
        const char* count;
        bool used;
    };
    // The accepted row adds up to 576 + 57024 = 57600, exactly what 50 frames hold. The others
    // exceed that, some so far that narrow arithmetic would hide it: 2^32 cut to 32 bits is a
    // delay of 0, and 0xFFFFFFFF plus 529 wraps to 528.
    const itunes_case cases[] = {
        {"00000240", "0000DEC0", true},           // delay + count = all the frames' samples
        {"00000240", "0000DEC1", false},          // one sample more than the frames hold
        {"00000000", "0000E101", false},
        {"00000240", "8000000000000000", false},  // 2^63
        {"00000000", "FFFFFFFFFFFFFFFF", false},
        {"100000000", "00001000", false},         // a delay of 2^32
        {"FFFFFFFF", "00001000", false},
    };
    for (const itunes_case& c : cases) {
        CAPTURE(c.delay);
        CAPTURE(c.count);
        const std::string text = std::string(" 00000000 ") + c.delay + " 00000000 " + c.count + " 00000000";
        std::vector<uint8_t> file = id3v2_tag(64, "iTunSMPB", text.c_str());
        append_frames(file, 0, 50);
        opened s(file);
        CHECK(s.stream.stream_info().accurate_length == c.used);
        double first;
        if (c.used) {
            CHECK(s.stream.start_trim() == 576 + 529);
            CHECK(s.stream.total_samples() == 57024);
            // Fewer samples come out than the stated 57024: the 529 samples of decoder delay push
            // the end of the signal past the last frame, so 57600 - 1105 = 56495 are delivered.
            CHECK(s.decode_all(first) == 50 * spf - 1105);
        } else {
            CHECK(s.stream.start_trim() == 529);
            // When the comment is rejected, the total is the plain 57600 of the frames, although
            // decoding gives 529 fewer because of the start trim.
            CHECK(s.stream.total_samples() == 50 * spf);
            CHECK(s.decode_all(first) == 50 * spf - 529);
            CHECK(first == 529);
        }
    }
    // A Xing byte count that does not reach past its own frame: the stream's end gives the audio's size.
    for (uint32_t bytes : {0u, 100u, 416u, frame_size}) {
        CAPTURE(bytes);
        std::vector<uint8_t> file(frame_size, 0);
        std::memcpy(file.data(), header_128k, 4);
        std::memcpy(file.data() + 36, "Xing", 4);
        // Flags 3 announce the frame count and the byte count, which follow in that order.
        put32(file, 40, 3);
        put32(file, 44, 40);
        put32(file, 48, bytes);
        append_frames(file, 0, 40);
        opened s(file);
        CHECK(s.stream.total_frames() == 40);
        CHECK(s.stream.audio_bytes() == 40 * frame_size);
        CHECK(s.stream.stream_info().bitrate == 128);
        double first;
        CHECK(s.decode_all(first) == 40 * spf - 529);
    }
}

TEST_CASE("MPEG stream: damaged input") {
    fake_decoder_scope fake;
    SUBCASE("junk between frames is reported and skipped") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 20);
        // 0x55 never looks like the 0xFF that starts a frame, so the resync lands exactly on the
        // next real frame, 100 bytes on at 8440.
        file.insert(file.end(), 100, 0x55);
        append_frames(file, 20, 30);
        opened s(file);
        double first;
        // Junk costs no samples: all 50 frames are decoded, and decode_all also checks that frame
        // 20 continues frame 19.
        CHECK(s.decode_all(first) == 50 * spf - 529);
        const std::vector<std::string> expected = {"2 MPEG stream error at 8340 bytes",
                                                   "0 MPEG stream resync successful at 8440"};
        CHECK(s.events() == expected);
        // Failing on damage without a sink: the report becomes the error.
        opened strict(file, false, decoder_flag_fail_on_damage);
        audio_block_store block;
        try {
            while (strict.stream.decode_chunk(block, abort_never)) {
            }
            // FAIL leaves by doctest's own exception, which the handler below does not catch, so a
            // strict stream that decodes to its end fails the test.
            FAIL("no error");
        } catch (const ketrel_io::exception_io_data& e) {
            CHECK(std::string(e.what()) == "MPEG stream error at 8340 bytes");
        }
    }
    SUBCASE("an ID3v1 tag inside the stream") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 20);
        std::vector<uint8_t> tag(128, ' ');
        std::memcpy(tag.data(), "TAG", 3);
        file.insert(file.end(), tag.begin(), tag.end());
        append_frames(file, 20, 30);
        opened s(file);
        double first;
        CHECK(s.decode_all(first) == 50 * spf - 529);
        // A recognised tag gives one report and no resync message, unlike plain junk of similar
        // size.
        const std::vector<std::string> expected = {"2 ID3 tag garbage inside MPEG stream at 8340 bytes"};
        CHECK(s.events() == expected);
    }
    SUBCASE("two ID3v2 tags") {
        std::vector<uint8_t> file = id3v2_tag(100);
        const std::vector<uint8_t> second = id3v2_tag(50);
        file.insert(file.end(), second.begin(), second.end());
        append_frames(file, 0, 10);
        opened s(file);
        // The tags take 110 and 60 bytes, so the audio starts at 170.
        CHECK(s.stream.audio_start() == 170);
        const std::vector<std::string> expected = {"1 Multiple ID3v2 tags encountered"};
        CHECK(s.events() == expected);
        double first;
        CHECK(s.decode_all(first) == 10 * spf - 529);
    }
    SUBCASE("a frame cut by the end of the file ends the stream after the frames before it") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 21);
        // Leaves 200 of the last frame's 417 bytes. Such an ending is quiet: the partial frame is
        // neither decoded nor reported.
        file.resize(20 * frame_size + 200);
        opened s(file);
        double first;
        CHECK(s.decode_all(first) == 20 * spf - 529);
        CHECK(s.events().empty());
    }
    SUBCASE("an ID3v2 header sized past the end of the file is no tag") {
        // Four size bytes of 0x7F state 2^28 - 1 bytes. As the file cannot hold that, only the 10
        // header bytes are passed over and the audio starts right after them.
        std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
        append_frames(file, 0, 10);
        opened s(file);
        CHECK(s.stream.audio_start() == 10);
        double first;
        CHECK(s.decode_all(first) == 10 * spf - 529);
    }
    SUBCASE("a first candidate whose frame passes the end of a short file") {
        // A Layer II header of 1728 bytes in front of three real frames: 1255 bytes in all.
        std::vector<uint8_t> file = {0xFF, 0xFD, 0xE8, 0x00};
        append_frames(file, 0, 3);
        opened s(file);
        // The false header at 0 would need 1728 bytes where the file has 1255, so the search goes
        // on to the real frame behind its 4 bytes.
        CHECK(s.stream.audio_start() == 4);
        double first;
        CHECK(s.decode_all(first) == 3 * spf - 529);
    }
    SUBCASE("a frame the codec cannot decode contributes no samples") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 10);
        // Set before the stream is opened, since opening may already read frames.
        position_decoder::fail_index = 4;
        opened s(file);
        audio_block_store block;
        // Samples are counted by hand here, because decode_all would take the jump in values from
        // frame 3 to frame 5 for an error.
        uint64_t count = 0;
        while (s.stream.decode_chunk(block, abort_never)) count += block.get_sample_count();
        CHECK(count == 9 * spf - 529);
        const std::vector<std::string> expected = {"2 MP3 decoding failure: bad frame"};
        CHECK(s.events() == expected);
    }
    SUBCASE("a codec that cannot be set up ends decoding with its reason") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 10);
        position_decoder::fail_setup = true;
        // Opening must still succeed: the decoder object is created without trouble and only its
        // first packet fails.
        opened s(file);
        audio_block_store block;
        // The exception passes through with its own type and text. It is not turned into a
        // damaged-frame report, as trying further frames would not help.
        CHECK_THROWS_WITH_AS(s.stream.decode_chunk(block, abort_never), "no codec here", exception_codec_setup);
        CHECK(s.events().empty());
    }
    SUBCASE("a codec that fails every frame before any audio fails the track after 8 frames") {
        struct failing_case {
            int64_t from, to;  // the frames that fail
            bool fails;
            uint64_t samples;
            size_t reports;
        };
        // Eight failures in a row before any audio end the track, so frames 0 to 6 failing is
        // still tolerated: 7 reports, then 23 x 1152 - 529 = 25967 samples. Once frame 0 has given
        // its 1152 - 529 = 623 samples, the limit no longer applies and all 29 later failures are
        // just reported.
        const failing_case cases[] = {
            {0, 1000, true, 0, 8},                // every frame
            {0, 7, false, 23 * spf - 529, 7},     // seven, then audio
            {1, 1000, false, spf - 529, 29},      // audio, then every frame fails: the audio there was plays
        };
        for (const failing_case& c : cases) {
            CAPTURE(c.from);
            CAPTURE(c.to);
            std::vector<uint8_t> file;
            append_frames(file, 0, 30);
            // Both ends are set in each round, since the switches keep their values from the round
            // before.
            position_decoder::fail_from = c.from;
            position_decoder::fail_to = c.to;
            opened s(file);
            audio_block_store block;
            uint64_t count = 0;
            if (c.fails) {
                // The macro takes an expression, so the decode loop is wrapped in a lambda called
                // on the spot. It captures `count` by reference, and the check below can see that
                // nothing was delivered before the throw.
                CHECK_THROWS_WITH_AS(
                    [&] {
                        while (s.stream.decode_chunk(block, abort_never)) count += block.get_sample_count();
                    }(),
                    "bad frame", ketrel_io::exception_io_data);
            } else {
                while (s.stream.decode_chunk(block, abort_never)) count += block.get_sample_count();
            }
            CHECK(count == c.samples);
            CHECK(s.events() == std::vector<std::string>(c.reports, "2 MP3 decoding failure: bad frame"));
        }
    }
    SUBCASE("an initialise that fails leaves a stream that refuses to decode until one succeeds") {
        std::vector<uint8_t> file;
        append_frames(file, 0, 10);
        opened s(file);
        audio_block_store block;
        // Proves the stream was working, so the refusals below come from the failed initialise and
        // not from a stream that was never ready.
        REQUIRE(s.stream.decode_chunk(block, abort_never));
        position_decoder::fail_open = true;
        CHECK_THROWS_WITH_AS(s.stream.initialise(0, 0, abort_never), "no codec to open", exception_codec_setup);
        // The stream must not go on with what it had before the failure; decoding and seeking are
        // treated as wrong use until an initialise succeeds.
        CHECK_THROWS_AS(s.stream.decode_chunk(block, abort_never), kpl::exception_dynamic_assert);
        CHECK_THROWS_AS(s.stream.seek_seconds(0.1, abort_never), kpl::exception_dynamic_assert);
        position_decoder::fail_open = false;
        s.stream.initialise(0, 0, abort_never);
        double first;
        CHECK(s.decode_all(first) == 10 * spf - 529);
        // The successful initialise starts from the beginning again, although a block had already
        // been taken.
        CHECK(first == 529);
    }
    SUBCASE("ID3v2 tags between frames are skipped by their size") {
        std::vector<uint8_t> v1(128, ' ');
        std::memcpy(v1.data(), "TAG", 3);
        std::vector<uint8_t> with_footer = id3v2_tag(3000);
        // Flag 0x10 announces a footer of 10 bytes after the body, which the tag size does not
        // include. The tag is therefore 10 + 3000 + 10 = 3020 bytes, and the footer repeats the
        // size as 0x17 x 128 + 0x38 = 3000.
        with_footer[5] = 0x10;
        with_footer.insert(with_footer.end(), {'3', 'D', 'I', 3, 0, 0x10, 0, 0, 0x17, 0x38});
        const std::vector<std::vector<uint8_t>> between = {
            id3v2_tag(1200000),  // beyond the distance a resync searches
            id3v2_tag(1000),
            with_footer,
        };
        // The round past the last element is deliberate: it stands for the joined-files case in
        // the else branch.
        for (size_t k = 0; k <= between.size(); ++k) {
            CAPTURE(k);
            std::vector<uint8_t> file;
            append_frames(file, 0, 20);
            if (k < between.size()) {
                file.insert(file.end(), between[k].begin(), between[k].end());
            } else {  // two files joined: the first one's ID3v1 tag, the second one's ID3v2 tag
                file.insert(file.end(), v1.begin(), v1.end());
                file.insert(file.end(), between[1].begin(), between[1].end());
            }
            append_frames(file, 20, 30);
            opened s(file);
            double first;
            CHECK(s.decode_all(first) == 50 * spf - 529);
            // One report at the first tag's position, also for the ID3v1 and ID3v2 pair, which
            // counts as a single interruption.
            const std::vector<std::string> expected = {"2 ID3 tag garbage inside MPEG stream at 8340 bytes"};
            CHECK(s.events() == expected);
        }
    }
}

TEST_CASE("MPEG stream: a last frame cut short before the tags at the end") {
    fake_decoder_scope fake;
    std::vector<uint8_t> id3v1(128, 0);
    std::memcpy(id3v1.data(), "TAG", 3);
    std::vector<uint8_t> ape(32, 0);
    std::memcpy(ape.data(), "APETAGEX", 8);
    ape[8] = 0xD0, ape[9] = 0x07;  // version 2000
    // The size field counts the items and the footer but no header, so a tag without items states
    // 32.
    ape[12] = 32;                  // the footer alone
    std::vector<uint8_t> both = ape;
    both.insert(both.end(), id3v1.begin(), id3v1.end());
    for (const std::vector<uint8_t>* tags : {&id3v1, &ape, &both}) {
        for (bool lame : {false, true}) {
            CAPTURE(tags->size());
            CAPTURE(lame);
            std::vector<uint8_t> file;
            // The header still counts 21 frames although the last will be cut, so with it the
            // stated length is longer than what can be decoded.
            if (lame) file = lame_frame(21, 576, 1152);
            append_frames(file, 0, 21);
            // The tags added next are 32 bytes or longer, more than the missing 17. Without
            // knowing where the tags begin, a reader would fill up the last frame with tag bytes
            // and decode it.
            file.resize(file.size() - frame_size + 400);  // 17 bytes short
            file.insert(file.end(), tags->begin(), tags->end());
            opened s(file);
            if (!lame) CHECK(s.stream.total_frames() == 20);
            double first;
            // With the LAME header the stated total is 21 x 1152 - 1728 = 22464 samples, but the
            // 20 whole frames give only 23040 - 1105 = 21935. The data runs out before the end
            // trim is reached.
            CHECK(s.decode_all(first) == 20 * spf - (lame ? 1105 : 529));
            CHECK(position_decoder::packets == 20);
            CHECK(s.events().empty());
            // The scope clears the counter once for the whole test, so each round has to do it for
            // the next.
            position_decoder::packets = 0;
        }
    }
}

TEST_CASE("MPEG stream: files that are not MPEG audio") {
    fake_decoder_scope fake;
    // Opening is expected to succeed in each case; the refusal comes from get_info, the first call
    // that needs a frame.
    auto refused = [](const std::vector<uint8_t>& bytes) {
        mpeg_stream s;
        s.open(compressed_test::memory_file_with(bytes), "memory://not-mpeg", input_open_info, abort_never);
        track_info_store info;
        CHECK_THROWS_AS(s.get_info(0, info, abort_never), ketrel_io::exception_io_data);
    };
    refused(std::vector<uint8_t>(65536, 0));
    refused(std::vector<uint8_t>());
    // Free format: bitrate index 0.
    std::vector<uint8_t> free_format;
    // The headers repeat regularly every 400 bytes, but bitrate index 0 gives no frame size to
    // step by, so they must be refused despite the regular pattern.
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> f(400, 0);
        f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x00, f[3] = 0x64;
        free_format.insert(free_format.end(), f.begin(), f.end());
    }
    refused(free_format);
    // Random bytes: refused, or decoded to an end with reports; never a crash or a hang.
    std::mt19937 generator(7);
    for (int round = 0; round < 5; ++round) {
        std::vector<uint8_t> noise(200000);
        for (uint8_t& b : noise) b = uint8_t(generator());
        mpeg_stream s;
        s.open(compressed_test::memory_file_with(noise), "memory://noise", input_open_decode, abort_never);
        try {
            s.initialise(0, 0, abort_never);
            audio_block_store block;
            // Bounds the loop below, so a stream that never ends fails the test. The exception of
            // REQUIRE is not an exception_io_data and passes the handler, which accepts only a
            // refusal.
            uint32_t blocks = 0;
            while (s.decode_chunk(block, abort_never)) REQUIRE(++blocks < 100000);
        } catch (const ketrel_io::exception_io_data&) {
        }
    }
}

TEST_CASE("MPEG stream: usage before initialise and subsongs") {
    fake_decoder_scope fake;
    std::vector<uint8_t> file;
    append_frames(file, 0, 5);
    mpeg_stream s;
    s.open(compressed_test::memory_file_with(file), "memory://usage", input_open_decode, abort_never);
    audio_block_store block;
    // Calls made too early are programming errors and raise an assertion, while a subsong other
    // than 0 is answered as bad data.
    CHECK_THROWS_AS(s.decode_chunk(block, abort_never), kpl::exception_dynamic_assert);
    CHECK_THROWS_AS(s.seek_seconds(1, abort_never), kpl::exception_dynamic_assert);
    CHECK_THROWS_AS(s.can_seek(), kpl::exception_dynamic_assert);
    CHECK_THROWS_AS(s.initialise(1, 0, abort_never), ketrel_io::exception_io_data);
    track_info_store info;
    CHECK_THROWS_AS(s.get_info(1, info, abort_never), ketrel_io::exception_io_data);
}

TEST_CASE("Seek-table cache") {
    mpeg_seek_table_cache cache;
    // An entry is identified by the path together with the number, so the same path with another
    // number below gets a table of its own.
    const int a = cache.get_handle("file://a.mp3", 1);
    CHECK(cache.get_handle("file://a.mp3", 1) == a);
    CHECK(cache.get_handle("file://A.mp3", 1) != a);  // byte for byte
    const int changed = cache.get_handle("file://a.mp3", 2);
    CHECK(changed != a);
    SUBCASE("points at least 32 frames apart") {
        const uint64_t frames[] = {0, 10, 32, 63, 64, 200, 170, 167, 168, 100};
        // The offset is 400 times the frame, so a lookup can be checked for returning the pair
        // that belongs together. The frames arrive out of order, and each new one is measured
        // against its neighbours on both sides.
        for (uint64_t f : frames) cache.add_point(a, f * 400, f);
        // Kept: 0, 32, 64, 200, 167 (170 is too close to 200, 168 to 167), 100.
        CHECK(cache.point_count(a) == 6);
        struct lookup {
            uint64_t frame;
            bool found;
            uint64_t point;
        };
        // A lookup gives the last point at or before the frame: 99 falls back to 64, 166 to 100,
        // and 500 past the last point to 200.
        const lookup lookups[] = {{0, true, 0},      {31, true, 0},     {32, true, 32},   {99, true, 64},
                                  {100, true, 100},  {166, true, 100},  {168, true, 167}, {500, true, 200}};
        for (const lookup& l : lookups) {
            uint64_t offset = 0, point = 0;
            CHECK(cache.find_point(a, l.frame, offset, point) == l.found);
            CHECK(point == l.point);
            CHECK(offset == l.point * 400);
        }
        uint64_t offset, point;
        cache.add_point(changed, 4000, 40);
        CHECK_FALSE(cache.find_point(changed, 39, offset, point));  // nothing before the first point
        CHECK_FALSE(cache.find_point(99999, 39, offset, point));
    }
    SUBCASE("memory refused for a point or an entry: the table keeps what it has") {
        {
            allocation_watch watch(64);
            for (uint64_t f = 0; f < 20; ++f) cache.add_point(a, f * 400, f * 32);
        }
        // How many points fit depends on how the list grows, so only the bounds are checked: some
        // were kept and some were refused.
        const uint32_t kept = cache.point_count(a);
        CHECK(kept >= 1);
        CHECK(kept < 20);
        // Memory is available again, and frame 900 is far more than 32 past the last possible
        // point, 19 x 32 = 608. The point is still not taken: a table that was once refused memory
        // stays as it is.
        cache.add_point(a, 900 * 400, 900);
        CHECK(cache.point_count(a) == kept);
        uint64_t offset = 0, point = 0;
        CHECK(cache.find_point(a, 899, offset, point));
        // The kept points are the first ones without a gap, 0, 32, 64 and so on, so the last is
        // (kept - 1) x 32.
        CHECK(point == (kept - 1) * 32);
        int none = -1;
        {
            allocation_watch watch(8);
            // When the entry cannot be created the handle is 0, which the other calls accept
            // without effect.
            none = cache.get_handle("file://no-memory.mp3", 1);
            cache.add_point(none, 0, 0);
        }
        CHECK(none == 0);
        CHECK_FALSE(cache.find_point(none, 0, offset, point));
    }
    SUBCASE("the eleventh file evicts the one used least recently") {
        std::vector<int> ids;
        // Seven files join the three entries made above, which fills the cache at ten.
        for (int i = 0; i < 7; ++i) ids.push_back(cache.get_handle(("file://f" + std::to_string(i)).c_str(), 0));
        // Ten files; touching the two older ones leaves the changed file's entry the least recently used.
        cache.add_point(a, 0, 0);
        cache.get_handle("file://A.mp3", 1);
        const int eleventh = cache.get_handle("file://eleven", 0);
        CHECK(eleventh != changed);
        CHECK(cache.get_handle("file://a.mp3", 1) == a);
        // The evicted entry's handle is not given out again, so whoever still holds the old one
        // cannot reach another file's table.
        CHECK(cache.get_handle("file://a.mp3", 2) != changed);  // evicted: a new entry
        cache.add_point(changed, 0, 0);                          // no effect on a gone entry
        CHECK(cache.point_count(changed) == 0);
    }
}

TEST_CASE("Seek-table cache: the least recently used file after more than 2^31 uses") {
    mpeg_seek_table_cache cache;
    // Starts the counter 5 below the largest int, so it passes that limit while the ten files are
    // added. Kept in 32 signed bits it would turn negative, and the files used last would seem the
    // oldest.
    cache.set_use_counter(uint64_t(INT_MAX) - 5);
    std::vector<int> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(cache.get_handle(("file://f" + std::to_string(i)).c_str(), 0));
    CHECK(cache.get_handle("file://f0", 0) == ids[0]);  // f1 is now the least recently used
    cache.get_handle("file://eleven", 0);
    for (int i : {0, 2, 5, 9}) CHECK(cache.get_handle(("file://f" + std::to_string(i)).c_str(), 0) == ids[i]);
    // Checked last, because asking for the missing f1 creates it again and so evicts another file.
    CHECK(cache.get_handle("file://f1", 0) != ids[1]);
}

TEST_CASE("MPEG input: content types and extensions") {
    service_ref unused;
    input_service& input = mpeg_audio_input_service();
    for (const char* t : {"audio/mp3", "audio/mpeg", "audio/mpg", "audio/x-mp3", "audio/x-mpeg", "audio/x-mpg"}) {
        CHECK(input.accepts_content_type(t));
    }
    CHECK_FALSE(input.accepts_content_type("audio/MPEG"));
    CHECK_FALSE(input.accepts_content_type("audio/mpeg3"));
    struct extension_case {
        const char* path;
        const char* extension;
        bool accepted;
    };
    const extension_case cases[] = {
        {"file://C:\\a.mp3", "mp3", true},        {"file://C:\\a.MP2", "MP2", true},
        {"file://C:\\a.Mp1", "Mp1", true},        {"file://C:\\a.mpg", "mpg", true},
        {"file://C:\\a.mpa", "mpa", false},       {"http://radio.example", "example", true},
        {"http://radio.example/live", "", true},  {"http://host/a.ogg", "ogg", false},
        {"http://host/play?f=a.ogg", "ogg", true}, {"HTTP://host/live", "", false},
        {"https://host/live", "", false},
    };
    for (const extension_case& c : cases) {
        CAPTURE(c.path);
        CHECK(input.accepts_extension(c.path, c.extension) == c.accepted);
    }
}

namespace {

// Lists the names in a folder without "." and "..". A folder that cannot be opened gives an empty
// list, which the caller's check for exactly one file then rejects.
std::vector<std::wstring> folder_files(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    // The search handle refers to the folder, which the test removes at its end, so it is closed
    // here.
    FindClose(h);
    return names;
}

}  // namespace

TEST_CASE("MPEG tag writes stopped part way leave the file as it was") {
    compressed_test::services_built();
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps test runs at the same time out of each other's folder.
    const std::wstring folder = std::wstring(base) + L"vorn-mpeg-tags-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\a.mp3";
    const std::string location = std::string("file://") + kpl::utf8_string_from_utf16(path.c_str()).c_str();
    std::vector<uint8_t> original;
    append_frames(original, 0, 40);
    // The stream is local to the lambda and so released on return, before a tag writer opens the
    // same path.
    auto write_original = [&] {
        file_stream_ref f;
        file_system_open(f, location.c_str(), open_mode_create, abort_never);
        f->write(original.data(), original.size(), abort_never);
    };
    track_info_store info;
    info.meta_set("title", track_info::npos, "A new title", track_info::npos);
    bool written = false;
    int stops = 0;
    // Each round lets the write pass one more abort check than the last, so the stop moves through
    // the write from its first check on until a round completes. The limit of 5000 ends the loop
    // if none does.
    for (int checks = 0; checks < 5000 && !written; ++checks) {
        write_original();
        try {
            abort_after_checks abort(checks);
            service_ptr<track_info_writer> w;
            mpeg_audio_input_service().open_info_writer(w, file_stream_ref(), location.c_str(), abort);
            w->stage_info(0, info, abort);
            w->commit_info(abort);
            written = true;
        } catch (const ketrel_io::exception_aborted&) {
            ++stops;
            file_stream_ref f;
            file_system_open(f, location.c_str(), open_mode_read, abort_never);
            REQUIRE(compressed_test::file_bytes(*f) == original);
            // Just a.mp3 may be left: a temporary file from the stopped write would be a second
            // entry.
            REQUIRE(folder_files(folder).size() == 1);
        }
    }
    CHECK(written);
    // A write that hardly ever looked at the abort signal would pass the checks above with almost
    // no stops, so a minimum is asked for.
    CHECK(stops > 3);
    service_ptr<track_info_reader> r;
    mpeg_audio_input_service().open_info_reader(r, file_stream_ref(), location.c_str(), abort_never);
    track_info_store back;
    r->get_info(0, back, abort_never);
    CHECK(std::string(back.meta_get_first("title")) == "A new title");
    // RemoveDirectoryW removes only an empty folder, so the file goes first.
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

namespace {

// A stream read once from the start, of unknown size, as from the network.
class one_way_file final : public service_counted<file_stream> {
public:
    explicit one_way_file(file_stream_ref inner) : m_inner(std::move(inner)) {}
    size_t read(void* buffer, size_t n, const abort_signal& abort) override {
        // Short reads, as a network stream gives them.
        return m_inner->read(buffer, n > 1000 ? 1000 : n, abort);
    }
    void write(const void*, size_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    uint64_t get_size(const abort_signal&) override { return file_size_unknown; }
    uint64_t get_position(const abort_signal& abort) override { return m_inner->get_position(abort); }
    void resize(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    void seek(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_object_not_seekable(); }
    // Going back to the start is allowed, although seeking to a position throws and can_seek
    // answers false.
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

}  // namespace

TEST_CASE("MPEG stream that cannot seek") {
    fake_decoder_scope fake;
    std::vector<uint8_t> file = id3v2_tag(5000);
    // The byte 0x11 holds no sync pattern, so the first frame is found only after reading through
    // all 3000 bytes, at 8010.
    file.insert(file.end(), 3000, 0x11);  // no frame in front of the stream either
    append_frames(file, 0, 10);
    file.insert(file.end(), 50, 0x55);
    append_frames(file, 10, 20);
    file_stream_ref stream = file_stream_ref::adopt(new one_way_file(compressed_test::memory_file_with(file)));
    mpeg_stream s;
    s.open(stream, "http://radio.example/live", input_open_decode, abort_never);
    kpl::rc_ptr<recording_sink> sink(new recording_sink());
    s.set_event_sink(sink.get());
    s.initialise(0, 0, abort_never);
    CHECK_FALSE(s.can_seek());
    // Neither the file size nor a header frame is there to give a length, so it is reported as -1,
    // unknown.
    CHECK(s.stream_info().length == -1);
    CHECK(s.stream_info().bitrate == 128);
    CHECK(s.audio_start() == 5010 + 3000);
    audio_block_store block;
    uint64_t count = 0;
    // The first sample heard is at position 529, after the decoder delay. The loop gathers its
    // comparisons into one flag, so about 34000 samples need a single CHECK.
    double expected = 529;
    bool continuous = true;
    while (s.decode_chunk(block, abort_never)) {
        for (uint32_t i = 0; i < block.get_sample_count(); ++i, ++expected) continuous &= block.get_data()[2 * i] == expected;
        count += block.get_sample_count();
    }
    CHECK(continuous);
    CHECK(count == 30 * spf - 529);
    // The junk starts at 8010 + 4170 = 12180 and the frames resume at 12230.
    const uint64_t junk = 5010 + 3000 + 10 * frame_size;
    const std::vector<std::string> expected_events = {"2 MPEG stream error at " + std::to_string(junk) + " bytes",
                                                      "0 MPEG stream resync successful at " + std::to_string(junk + 50)};
    CHECK(sink->events == expected_events);
    // This is another exception than the assertion for a call before initialise: the stream is
    // ready, but its source cannot do it.
    CHECK_THROWS_AS(s.seek_seconds(1.0, abort_never), kpl::exception_not_implemented);
}

TEST_CASE("MPEG stream that cannot seek: an ID3v2 tag between frames") {
    fake_decoder_scope fake;
    std::vector<uint8_t> file;
    append_frames(file, 0, 10);
    // The tag has to be passed by reading its 40010 bytes, as the source cannot seek. Its stated
    // size is what gets the stream across it.
    const std::vector<uint8_t> tag = id3v2_tag(40000);  // beyond the distance a resync searches in a stream
    file.insert(file.end(), tag.begin(), tag.end());
    append_frames(file, 10, 20);
    file_stream_ref stream = file_stream_ref::adopt(new one_way_file(compressed_test::memory_file_with(file)));
    mpeg_stream s;
    s.open(stream, "http://radio.example/joined", input_open_decode, abort_never);
    kpl::rc_ptr<recording_sink> sink(new recording_sink());
    s.set_event_sink(sink.get());
    s.initialise(0, 0, abort_never);
    audio_block_store block;
    uint64_t count = 0;
    while (s.decode_chunk(block, abort_never)) count += block.get_sample_count();
    CHECK(count == 30 * spf - 529);
    const std::vector<std::string> expected = {"2 ID3 tag garbage inside MPEG stream at " + std::to_string(10 * frame_size) + " bytes"};
    CHECK(sink->events == expected);
}

namespace {

// An APEv2 tag (items and footer, no header) with one Title item.
std::vector<uint8_t> ape_tag(const char* title) {
    std::vector<uint8_t> items;
    auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t n = uint32_t(std::strlen(title));
    // An item is its value's length, its flags, the key with a terminating zero, then the value
    // without one.
    le32(items, n);
    le32(items, 0);
    items.insert(items.end(), {'T', 'i', 't', 'l', 'e', 0});
    items.insert(items.end(), title, title + n);
    std::vector<uint8_t> tag = items;
    tag.insert(tag.end(), {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'});
    le32(tag, 2000);
    // The size covers the items and the 32-byte footer. For the title "Ape" that is 8 + 6 + 3 + 32
    // = 49.
    le32(tag, uint32_t(items.size() + 32));
    le32(tag, 1);
    le32(tag, 0);
    // Eight reserved zero bytes bring the footer to 8 + 4 x 4 + 8 = 32 bytes.
    tag.resize(tag.size() + 8, 0);
    return tag;
}

std::vector<uint8_t> id3v1_tag(const char* title) {
    std::vector<uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    // The title field is 30 bytes long from offset 3; a longer title would run into the artist
    // field after it.
    std::memcpy(tag.data() + 3, title, std::strlen(title));
    // The last byte is the genre, and 255 is the value for none.
    tag[127] = 255;
    return tag;
}

// A VBRI header frame for `frames` audio frames.
std::vector<uint8_t> vbri_frame(uint32_t frames) {
    std::vector<uint8_t> f(frame_size, 0);
    std::memcpy(f.data(), header_128k, 4);
    std::memcpy(f.data() + 36, "VBRI", 4);
    f[41] = 1;                          // version
    // Counts the audio frames only, without this header frame: 500 frames are 208500 bytes.
    put32(f, 46, frames * frame_size);  // bytes
    put32(f, 50, frames);
    return f;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> frames_of(uint32_t count) {
    std::vector<uint8_t> out;
    append_frames(out, 0, count);
    return out;
}

// An empty `failure` means the read succeeded; otherwise it names the exception's type and `info`
// is not to be compared.
struct info_outcome {
    std::string failure;
    track_info_store info;
};

// The info of a file on disk as the library's reader gets it, and the read requests that took.
info_outcome info_from_disk(const std::string& location, long& requests) {
    info_outcome out;
    // The counter is shared by all disk files, so it is read before the file is opened and the
    // difference taken at the end. That includes the reads made while opening, and those of an
    // attempt that failed.
    const long before = disk_file::requests().reads;
    try {
        file_stream_ref file;
        file_system_open_read_synchronous(file, location.c_str(), abort_never);
        service_ptr<track_info_reader> reader;
        mpeg_audio_input_service().open_info_reader(reader, file, location.c_str(), abort_never);
        reader->get_info(0, out.info, abort_never);
    } catch (const std::exception& e) {
        // Applied to a reference to a class with virtual functions, typeid gives the type actually
        // thrown, so different failures do not look alike.
        out.failure = typeid(e).name();
    }
    requests = disk_file::requests().reads - before;
    return out;
}

// The same bytes read through a memory file, which every read reaches as it is made.
info_outcome info_from_memory(const std::vector<uint8_t>& bytes) {
    info_outcome out;
    try {
        mpeg_stream s;
        s.open(compressed_test::memory_file_with(bytes), "memory://mpeg-info-read", input_open_info, abort_never);
        s.get_info(0, out.info, abort_never);
    } catch (const std::exception& e) {
        out.failure = typeid(e).name();
    }
    return out;
}

}  // namespace

TEST_CASE("MPEG info reads from disk take each end of the file in one request and read what every read gives") {
    compressed_test::services_built();
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const std::wstring folder = std::wstring(base) + L"vorn-mpeg-ends-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\a.mp3";
    const std::string location = std::string("file://") + kpl::utf8_string_from_utf16(path.c_str()).c_str();

    std::vector<uint8_t> cut_last = joined({lame_frame(40, 576, 1152), frames_of(40)});
    cut_last.resize(cut_last.size() - 17);  // the last frame cut short, then tagged
    std::vector<uint8_t> lying_tag = id3v2_tag(200, "", "Says it is long");
    lying_tag[6] = 0x10;  // states about 32 MiB, more than the file holds
    // States 100000 bytes but is cut to 50000, so the file ends inside its own tag and holds no
    // audio.
    std::vector<uint8_t> cut_in_tag = id3v2_tag(100000, "", "Cut inside the tag");
    cut_in_tag.resize(50000);
    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
        long most_requests;
    };
    // The number is the most read requests allowed. A file of 60 frames, some 25000 bytes, must be
    // done in one, while 2000 frames, 834000 bytes, may take one for each end. A long tag in front
    // adds another, as the audio begins far from the start.
    const row rows[] = {
        {"plain frames", frames_of(60), 1},
        {"small ID3v2, ID3v1", joined({id3v2_tag(300, "", "Small tag"), frames_of(60), id3v1_tag("One")}), 1},
        {"long CBR with APE and ID3v1",
         joined({id3v2_tag(2000, "", "Long file"), frames_of(2000), ape_tag("Ape title"), id3v1_tag("V1 title")}), 2},
        {"ID3v2 of a cover's size, LAME header, APE",
         joined({id3v2_tag(100000, "", "Cover sized"), lame_frame(300, 576, 1152), frames_of(300), ape_tag("Ape")}), 3},
        {"two ID3v2 tags", joined({id3v2_tag(500, "", "First"), id3v2_tag(70000), frames_of(200)}), 3},
        {"VBRI header, ID3v1", joined({vbri_frame(500), frames_of(500), id3v1_tag("Vbri")}), 2},
        {"last frame cut short, ID3v1", joined({cut_last, id3v1_tag("Cut")}), 1},
        {"ID3v2 stating more than the file", joined({lying_tag, frames_of(100)}), 1},
        {"cut inside the ID3v2 tag", cut_in_tag, 1},
        {"no frames", std::vector<uint8_t>(200000, 0x20), 4},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        {
            file_stream_ref f;
            file_system_open(f, location.c_str(), open_mode_create, abort_never);
            f->write(r.bytes.data(), r.bytes.size(), abort_never);
        }
        long requests = 0;
        const info_outcome disk = info_from_disk(location, requests);
        const info_outcome memory = info_from_memory(r.bytes);
        // A file that cannot be read must fail with the same exception type both ways, so the rows
        // without frames are compared too.
        CHECK(disk.failure == memory.failure);
        if (disk.failure.empty() && memory.failure.empty()) check_same_info(disk.info, memory.info);
        CHECK(requests <= r.most_requests);
        MESSAGE(std::string(r.name) << ": " << requests << " read requests");
    }
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}
