// The Matroska input over small files made here: lacing, track choice, decoding with invisible frames, seeking
// through the Cues, chapters as subsongs and decoders that want the first packet.

#include <doctest/doctest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "compressed_inputs/matroska/matroska_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/audio_block.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/compressed_inputs/matroska/ebml_builder.h"

using namespace mkv;

namespace {

// A codec that wants the first packet ("A_TEST/FIRST"): remembers it and decodes each packet as 16-bit PCM.
bytes g_first_packet;
class first_packet_decoder final : public service_counted<codec_packet_decoder> {
public:
    void get_info(track_info& info) override { info.info_set("codec", track_info::npos, "Test", track_info::npos); }
    void reset_after_seek() override {}
    bool needs_first_packet() override { return true; }
    void set_first_packet(const void* data, size_t size, const abort_signal&) override {
        g_first_packet.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    void decode_packet(const void* data, size_t size, audio_block& block, const abort_signal&) override {
        block.set_data_int(data, static_cast<uint32_t>(size), 8000, 1, audio_block::little_endian | audio_block::is_signed,
                           channel_mask_default(1), 16);
    }
};
class first_packet_codec final : public service_static<codec_packet_decoder_service> {
public:
    bool accepts_setup(const kpl::guid& owner, uint32_t, const void* record, size_t size) override {
        return owner == codec_owner_matroska && size == sizeof(matroska_setup_record) &&
               std::strcmp(static_cast<const matroska_setup_record*>(record)->codec_id, "A_TEST/FIRST") == 0;
    }
    void create(service_ptr<codec_packet_decoder>& out, bool, const kpl::guid&, uint32_t, const void*, size_t,
                const abort_signal&) override {
        service_ref ref;
        ref.attach(static_cast<codec_packet_decoder*>(new first_packet_decoder()));
        out.attach_ref(std::move(ref));
    }
};
service_factory_single<first_packet_codec, codec_packet_decoder_service> g_first_packet_codec;

void open(Matroska::matroska_file& f, const bytes& file, input_open_reason reason) {
    compressed_test::services_built();
    f.open(compressed_test::memory_file_with(file), "memory://a.mka", reason, abort_never);
}

// Every sample value decoded from the subsong (16-bit mono PCM ramps), after an optional seek.
std::vector<int> decode_all(const bytes& file, uint32_t subsong, double seek = -1) {
    Matroska::matroska_file f;
    open(f, file, input_open_decode);
    f.initialise(subsong, 0, abort_never);
    if (seek >= 0) f.seek(seek, abort_never);
    std::vector<int> out;
    audio_block_store block;
    while (f.decode(block, abort_never)) {
        for (uint32_t i = 0; i < block.get_sample_count(); ++i)
            out.push_back(static_cast<int>(std::lround(block.get_data()[i] * 32768.0f)));
    }
    return out;
}

std::vector<int> count_from(int first, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

// 8000 Hz mono PCM at 1 ms ticks: 8 samples a tick. Blocks of 80 samples (10 ms), clusters of 5 blocks.
// `info_element` replaces the Info made from the duration.
bytes pcm_file(int clusters, std::vector<bytes> extra = {}, double duration_ms = 0, bool cues = false,
               const bytes& info_element = bytes()) {
    std::vector<bytes> parts = {info_element.empty() ? info(duration_ms) : info_element, pcm_tracks()};
    for (bytes& e : extra) parts.push_back(e);
    std::vector<bytes> cluster_list;
    for (int c = 0; c < clusters; ++c) {
        cluster_list.push_back(cluster(static_cast<uint64_t>(c) * 50,
                                       {block(1, 0, ramp(c * 400, 80)), block(1, 10, ramp(c * 400 + 80, 80)),
                                        block(1, 20, ramp(c * 400 + 160, 80)), block(1, 30, ramp(c * 400 + 240, 80)),
                                        block(1, 40, ramp(c * 400 + 320, 80))}));
    }
    if (cues) {
        // Positions relative to the Segment data: the parts before the clusters come first.
        uint64_t offset = cat(parts).size();
        std::vector<bytes> points;
        for (int c = 0; c < clusters; ++c) {
            points.push_back(el(id::cue_point, {el(id::cue_time, u(static_cast<uint64_t>(c) * 50)),
                                                el(id::cue_track_positions, {el(id::cue_track, u(1)),
                                                                             el(id::cue_cluster_position, u(offset))})}));
            offset += cluster_list[static_cast<size_t>(c)].size();
        }
        for (bytes& c : cluster_list) parts.push_back(c);
        parts.push_back(el(id::cues, cat(points)));
    } else {
        for (bytes& c : cluster_list) parts.push_back(c);
    }
    return file_of(segment(parts));
}

}  // namespace

TEST_CASE("Matroska lacing: Xiph, EBML and fixed sizes, and bad lacing") {
    auto block_bytes = [](uint8_t flags, const bytes& lacing, size_t payload) {
        bytes b = {0x00, 0x05, flags};
        b.insert(b.end(), lacing.begin(), lacing.end());
        b.resize(b.size() + payload, 0x11);
        return b;
    };
    struct row {
        const char* what;
        bytes data;
        std::vector<size_t> sizes;  // empty: refused
    };
    const row rows[] = {
        {"none", block_bytes(0x80, {}, 7), {7}},
        {"EBML 100, 90, rest", block_bytes(0x06, {2, 0x80 | 100, 0x80 | (63 - 10)}, 240), {100, 90, 50}},
        {"EBML two-byte delta", block_bytes(0x06, {2, 0x80 | 100, 0x5F, 0xF5}, 240), {100, 90, 50}},
        {"EBML one frame", block_bytes(0x06, {0}, 12), {12}},
        {"EBML negative size", block_bytes(0x06, {2, 0x80 | 5, 0x80 | (63 - 10)}, 40), {}},
        {"EBML delta without marker", block_bytes(0x06, {2, 0x80 | 5, 0x01, 0x00}, 40), {}},
        {"fixed 4 over 401", block_bytes(0x04, {3}, 401), {100, 100, 100, 100}},
        {"Xiph 300, 10, rest", block_bytes(0x02, {2, 255, 45, 10}, 320), {300, 10, 10}},
        {"Xiph larger than the block", block_bytes(0x02, {1, 255, 45}, 100), {}},
        {"lacing count without frames", block_bytes(0x02, {}, 0), {}},
        {"too short", bytes{0x00, 0x01}, {}},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        std::vector<Matroska::matroska_frame> frames;
        if (r.sizes.empty()) {
            CHECK_THROWS_AS(Matroska::matroska_split_block(r.data.data(), r.data.size(), 0, frames),
                            ketrel_io::exception_io_data);
            continue;
        }
        Matroska::matroska_split_block(r.data.data(), r.data.size(), 1000, frames);
        REQUIRE(frames.size() == r.sizes.size());
        size_t end = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            CHECK(frames[i].size == r.sizes[i]);
            CHECK(frames[i].has_timecode == (i == 0));
            end = frames[i].offset + frames[i].size;
        }
        CHECK(frames[0].timecode == 5);
        if (std::string(r.what) != "fixed 4 over 401") CHECK(end == 1000 + r.data.size());
        else CHECK(end == 1000 + r.data.size() - 1);  // the odd byte is skipped
    }
    std::vector<Matroska::matroska_frame> invisible;
    const bytes hidden = block_bytes(0x08 | 0x04, {1}, 10);
    Matroska::matroska_split_block(hidden.data(), hidden.size(), 0, invisible);
    REQUIRE(invisible.size() == 2);
    CHECK((invisible[0].invisible && invisible[1].invisible));
}

TEST_CASE("Matroska input: track choice, info and the Duration") {
    compressed_test::services_built();
    track_spec video;
    video.type = 1;
    video.number = 1;
    video.uid = 1;
    track_spec a2, a3, a4;
    a2.number = 2, a2.uid = 2, a2.rate = 11025;
    a3.number = 3, a3.uid = 3, a3.rate = 22050, a3.is_default = true, a3.output_rate = 44100;
    a4.number = 4, a4.uid = 4, a4.rate = 32000, a4.forced = true;
    track_spec unknown;
    unknown.codec = "A_NONE";
    struct row {
        const char* what;
        bytes tracks_el;
        int64_t samplerate;
    };
    const row rows[] = {
        {"forced beats default", tracks({video, a2, a3, a4}), 32000},
        {"default, output rate", tracks({video, a2, a3}), 44100},
        {"first audio track", tracks({video, a2, [] { track_spec t; t.number = 5; t.uid = 5; t.rate = 48000; return t; }()}),
         11025},
        {"unknown codec dropped", tracks({[] { track_spec t; t.codec = "A_NONE"; t.forced = true; return t; }(), a2}), 11025},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        Matroska::matroska_file f;
        open(f, file_of(segment({info(1000), r.tracks_el})), input_open_decode);
        track_info_store ti;
        f.get_info(0, ti, abort_never);
        CHECK(ti.info_get_by_name("samplerate") == std::to_string(r.samplerate));
    }

    // An unsupported only track: no playback, but info without a sample rate.
    Matroska::matroska_file f;
    open(f, file_of(segment({info(1000), tracks({unknown})})), input_open_info);
    track_info_store ti;
    f.get_info(0, ti, abort_never);
    CHECK(ti.info_get_by_name("samplerate") == nullptr);
    CHECK(ti.get_length() == doctest::Approx(1.0));

    // Duration 0: no length, no bitrate.
    Matroska::matroska_file z;
    open(z, pcm_file(2), input_open_info);
    z.get_info(0, ti, abort_never);
    CHECK(ti.get_length() == 0);
    CHECK(ti.info_get_by_name("bitrate") == nullptr);
    CHECK(z.bitrate() == 0);
    Matroska::matroska_file d;
    open(d, pcm_file(2, {}, 100), input_open_info);
    CHECK(d.bitrate() > 0);
}

TEST_CASE("Matroska input: decoding, invisible frames, seeking through the Cues") {
    // The whole stream: 2 clusters of 5 blocks of 80 samples.
    CHECK(decode_all(pcm_file(2), 0) == count_from(0, 800));

    // An invisible block is decoded but not heard.
    const bytes hidden = file_of(segment({info(), pcm_tracks(),
                                          cluster(0, {block(1, 0, ramp(0, 80)), block(1, 10, ramp(80, 80), 0x88),
                                                      block(1, 20, ramp(160, 80))})}));
    std::vector<int> expected = count_from(0, 80);
    for (int v : count_from(160, 80)) expected.push_back(v);
    CHECK(decode_all(hidden, 0) == expected);

    // Header stripping: the stripped bytes (sample 7) go back in front of every frame.
    track_spec stripped;
    stripped.extra = el(id::content_encodings,
                        el(id::content_encoding, el(id::content_compression, {el(id::content_comp_algo, u(3)),
                                                                              el(id::content_comp_settings, ramp(7, 1))})));
    const bytes strip_file = file_of(segment({info(), tracks({stripped}),
                                              cluster(0, {block(1, 0, ramp(8, 2)), block(1, 1, ramp(20, 1))})}));
    CHECK(decode_all(strip_file, 0) == std::vector<int>{7, 8, 9, 7, 20});

    // Seeking lands on the sample (with and without Cues); a block of another track is not read.
    for (bool cues : {false, true}) {
        CAPTURE(cues);
        const bytes file = pcm_file(4, {}, 200, cues);
        for (double t : {0.0, 0.0125, 0.05, 0.1337, 0.19}) {
            CAPTURE(t);
            const int first = static_cast<int>(std::floor(t * 8000 + 0.5));
            CHECK(decode_all(file, 0, t) == count_from(first, 1600 - first));
        }
        CHECK(decode_all(file, 0, 0.5).empty());
    }
}

TEST_CASE("Matroska input: stale or damaged Cues give way to a walk of the clusters") {
    // Four clusters as pcm_file writes them, with Cues made by each row: every file decodes and seeks to the
    // samples of the file without Cues.
    const bytes head = cat({info(200), pcm_tracks()});
    std::vector<bytes> clusters;
    std::vector<uint64_t> at;
    uint64_t offset = head.size();
    for (int c = 0; c < 4; ++c) {
        clusters.push_back(cluster(static_cast<uint64_t>(c) * 50,
                                   {block(1, 0, ramp(c * 400, 80)), block(1, 10, ramp(c * 400 + 80, 80)),
                                    block(1, 20, ramp(c * 400 + 160, 80)), block(1, 30, ramp(c * 400 + 240, 80)),
                                    block(1, 40, ramp(c * 400 + 320, 80))}));
        at.push_back(offset);
        offset += clusters.back().size();
    }
    const uint64_t info_size = info(200).size();
    auto with_cues = [&](const std::vector<bytes>& cue_elements) {
        std::vector<bytes> parts = {head};
        for (const bytes& c : clusters) parts.push_back(c);
        for (const bytes& c : cue_elements) parts.push_back(c);
        return file_of(segment(parts));
    };
    // A CuePoint per cluster at the cluster's time, its CueTrackPositions children made by `positions`.
    auto cues_of = [&](const std::function<bytes(int)>& positions) {
        std::vector<bytes> points;
        for (int c = 0; c < 4; ++c)
            points.push_back(el(id::cue_point, {el(id::cue_time, u(static_cast<uint64_t>(c) * 50)),
                                                el(id::cue_track_positions, positions(c))}));
        return el(id::cues, cat(points));
    };
    auto pointing = [&](const std::function<uint64_t(int)>& where) {
        return cues_of([&](int c) { return cat({el(id::cue_track, u(1)), el(id::cue_cluster_position, u(where(c)))}); });
    };
    const bytes good_cues = pointing([&](int c) { return at[static_cast<size_t>(c)]; });
    struct row {
        const char* what;
        bytes file;
    };
    const row rows[] = {
        {"good Cues", with_cues({good_cues})},
        {"positions inside the clusters", with_cues({pointing([&](int c) { return at[static_cast<size_t>(c)] + 3; })})},
        {"positions at the Tracks", with_cues({pointing([&](int) { return info_size; })})},
        {"positions past the Segment", with_cues({pointing([&](int c) { return offset * 4 + uint64_t(c); })})},
        {"one stale position among good ones",
         with_cues({pointing([&](int c) { return at[static_cast<size_t>(c)] + (c == 2 ? 1 : 0); })})},
        {"positions at a Cluster later than the cue's time", with_cues({pointing([&](int) { return at[3]; })})},
        {"positions one Cluster on, as after a Cluster was deleted",
         with_cues({pointing([&](int c) { return at[static_cast<size_t>(c < 3 ? c + 1 : 3)]; })})},
        {"CueTrackPositions without CueTrack",
         with_cues({cues_of([&](int c) { return el(id::cue_cluster_position, u(at[static_cast<size_t>(c)])); })})},
        {"CueTrackPositions without CueClusterPosition", with_cues({cues_of([](int) { return el(id::cue_track, u(1)); })})},
        {"two Cues", with_cues({good_cues, good_cues})},
    };
    const bytes clean = with_cues({});
    for (const row& r : rows) {
        const std::string what = r.what;
        CAPTURE(what);
        CHECK(decode_all(r.file, 0) == decode_all(clean, 0));
        for (double t : {0.0125, 0.07, 0.1337, 0.19}) {
            CAPTURE(t);
            CHECK(decode_all(r.file, 0, t) == decode_all(clean, 0, t));
        }
        Matroska::matroska_file info_only;
        CHECK_NOTHROW(open(info_only, r.file, input_open_info));
    }

    // Seeks after seeks on one decoder: a stale position found late drops the Cues for every seek after it.
    const bytes late_stale = with_cues({pointing([&](int c) { return at[static_cast<size_t>(c)] + (c == 3 ? 2 : 0); })});
    Matroska::matroska_file f;
    open(f, late_stale, input_open_decode);
    f.initialise(0, 0, abort_never);
    for (double t : {0.19, 0.07, 0.17, 0.0125, 0.16}) {
        CAPTURE(t);
        f.seek(t, abort_never);
        audio_block_store block;
        REQUIRE(f.decode(block, abort_never));
        CHECK(std::lround(block.get_data()[0] * 32768.0f) == std::lround(t * 8000));
    }
}

TEST_CASE("Matroska input: a cue into an attachment that holds Cluster-shaped bytes is not followed") {
    // The attachment's data is a whole Cluster of other samples at the time of the second real one; the cues
    // point at it for every time but 0 (the first Cluster). Linear play never reaches it, and neither does a seek.
    const bytes fake = cluster(50, {block(1, 0, ramp(30000, 80)), block(1, 10, ramp(30080, 80)), block(1, 20, ramp(30160, 80)),
                                    block(1, 30, ramp(30240, 80)), block(1, 40, ramp(30320, 80))});
    const bytes file_data = el(id::file_data, fake);
    const bytes attachments = el(id::attachments, el(id::attached_file, {el(id::file_name, str("a.bin")),
                                                                       el(id::file_mime_type, str("application/octet-stream")),
                                                                       file_data}));
    const bytes head = cat({info(200), pcm_tracks(), attachments});
    const uint64_t fake_at = head.size() - fake.size();
    std::vector<bytes> parts = {head};
    for (int c = 0; c < 4; ++c) {
        parts.push_back(cluster(static_cast<uint64_t>(c) * 50,
                                {block(1, 0, ramp(c * 400, 80)), block(1, 10, ramp(c * 400 + 80, 80)),
                                 block(1, 20, ramp(c * 400 + 160, 80)), block(1, 30, ramp(c * 400 + 240, 80)),
                                 block(1, 40, ramp(c * 400 + 320, 80))}));
    }
    const bytes plain = file_of(segment(parts));
    std::vector<bytes> points;
    for (uint64_t t : {0, 50, 100, 150}) {
        const uint64_t at = t == 0 ? head.size() : fake_at;
        points.push_back(el(id::cue_point, {el(id::cue_time, u(t)), el(id::cue_track_positions,
                                                                      {el(id::cue_track, u(1)), el(id::cue_cluster_position, u(at))})}));
    }
    parts.push_back(el(id::cues, cat(points)));
    const bytes cued = file_of(segment(parts));
    CHECK(decode_all(cued, 0) == count_from(0, 1600));
    for (double t : {0.07, 0.1337, 0.19}) {
        CAPTURE(t);
        const int first = static_cast<int>(std::floor(t * 8000 + 0.5));
        CHECK(decode_all(plain, 0, t) == count_from(first, 1600 - first));
        CHECK(decode_all(cued, 0, t) == count_from(first, 1600 - first));
    }
}

TEST_CASE("Matroska input: a file cut short plays what it holds, shows that length and takes no write") {
    // 4 Clusters of 5 blocks of 80 samples (10 ms each; the Duration says 200 ms), Cues behind them; the Segment
    // and the Clusters of known or unknown size. Every block is 167 bytes.
    auto unknown = [](uint32_t stored, const bytes& payload) { return cat({id_bytes(stored), bytes{0xFF}, payload}); };
    auto file = [&](bool segment_unknown, bool clusters_unknown) {
        std::vector<bytes> parts = {info(200), pcm_tracks()};
        for (int c = 0; c < 4; ++c) {
            bytes content = el(id::timecode, u(static_cast<uint64_t>(c) * 50));
            for (int b = 0; b < 5; ++b)
                content = cat({content, block(1, static_cast<int16_t>(b * 10), ramp(c * 400 + b * 80, 80))});
            parts.push_back(clusters_unknown ? unknown(id::cluster, content) : el(id::cluster, content));
        }
        parts.push_back(el(id::cues, el(id::cue_point, {el(id::cue_time, u(0)),
                                                        el(id::cue_track_positions, {el(id::cue_track, u(1)),
                                                                                     el(id::cue_cluster_position, u(cat({info(200), pcm_tracks()}).size()))})})));
        const bytes content = cat(parts);
        return cat({ebml_header(), segment_unknown ? unknown(id::segment, content) : el(id::segment, content)});
    };
    // Where each block of the file starts (its bytes are unique: the ramps do not repeat).
    auto block_starts = [](const bytes& f) {
        std::vector<size_t> out;
        for (int b = 0; b < 20; ++b) {
            const bytes pattern = ramp(b * 80, 80);
            out.push_back(static_cast<size_t>(std::search(f.begin(), f.end(), pattern.begin(), pattern.end()) - f.begin()) - 7);
        }
        return out;
    };
    struct layout_row {
        const char* what;
        bool segment_unknown, clusters_unknown;
    };
    const layout_row layouts[] = {
        {"sizes known", false, false},
        {"Segment of unknown size", true, false},
        {"Clusters of unknown size", false, true},
        {"both of unknown size", true, true},
    };
    for (const layout_row& l : layouts) {
        const bytes whole = file(l.segment_unknown, l.clusters_unknown);
        const std::vector<size_t> starts = block_starts(whole);
        struct cut_row {
            const char* what;
            size_t at;
        };
        const cut_row cuts[] = {
            {"10 bytes into the last block", starts[19] + 10},
            {"3 bytes into the last block (its time cut off)", starts[19] + 3},
            {"at three quarters", whole.size() * 3 / 4},
            {"inside the third Cluster's header", starts[10] - 5},
            {"inside the first block", starts[0] + 20},
        };
        // The Segment's size made to end where the cut file ends, as a tool that rewrote it afterwards leaves it:
        // the Segment looks whole, and what was cut runs past its end. A SeekHead and a Void in front, as muxers
        // write them: the SeekHead names the Info and the Tracks, so that nothing walks the Clusters when the file
        // opens, and the Void has room for a Seek entry of new Tags behind the last Cluster.
        auto resealed = [](const bytes& f) {
            const size_t at = ebml_header().size() + 4;
            size_t width = 1;
            while (!(f[at] & (0x80u >> (width - 1)))) ++width;
            auto entry = [](uint32_t stored, uint64_t position) {
                return el(id::seek, {el(id::seek_id, id_bytes(stored)), el(id::seek_position, u(position))});
            };
            const bytes reserve = el(id::void_element, bytes(60));
            bytes head;
            for (int pass = 0; pass < 2; ++pass) {
                const uint64_t info_at = head.size() + reserve.size();
                head = el(id::seek_head, {entry(id::info, info_at), entry(id::tracks, info_at + info(200).size())});
            }
            head = cat({head, reserve});
            return cat({ebml_header(), el(id::segment, cat({head, bytes(f.begin() + static_cast<ptrdiff_t>(at + width), f.end())}))});
        };
        for (const cut_row& c : cuts)
        for (bool reseal : {false, true}) {
            if (reseal && l.segment_unknown) continue;
            const std::string what = std::string(l.what) + ", cut " + c.what + (reseal ? ", the Segment's size ending there" : "");
            CAPTURE(what);
            const bytes cut = reseal ? resealed(bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.at)))
                                     : bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.at));
            int blocks = 0;
            while (blocks < 20 && starts[static_cast<size_t>(blocks)] + 167 <= c.at) ++blocks;
            CHECK(decode_all(cut, 0) == count_from(0, blocks * 80));
            if (blocks > 2) {
                CHECK(decode_all(cut, 0, 0.0125) == count_from(100, blocks * 80 - 100));
            }
            Matroska::matroska_file info_only;
            open(info_only, cut, input_open_info);
            track_info_store ti;
            info_only.get_info(0, ti, abort_never);
            // Resealed, only the Duration tells the length when the file opens (its Clusters are walked for a
            // write, not for every open).
            if (blocks > 0 && !reseal) {
                CHECK(ti.get_length() == doctest::Approx(blocks * 0.01));
            }

            // A write is refused and leaves every byte.
            file_stream_ref stream = compressed_test::memory_file_with(cut);
            Matroska::matroska_file w;
            w.open(stream, "memory://a.mka", input_open_write, abort_never);
            track_info_store tags;
            tags.meta_set("title", track_info::npos, "New", track_info::npos);
            w.stage_info(0, tags, abort_never);
            CHECK_THROWS_AS(w.commit_info(abort_never), ketrel_io::exception_io_data);
            CHECK(compressed_test::file_bytes(*stream) == cut);
        }
        // Cut inside the Tracks: nothing to play.
        const bytes headless(whole.begin(), whole.begin() + 60);
        Matroska::matroska_file f;
        CHECK_THROWS_AS(open(f, headless, input_open_info), ketrel_io::exception_io_data);
    }
}

TEST_CASE("Matroska input: zeros behind the last element are the end of the file") {
    // As a power cut leaves a file grown for new Tags whose data never came: the zeros follow the Segment (of
    // known size) or end it (of unknown size).
    const bytes known = pcm_file(2, {}, 100);
    // The same Segment with a size field of eight bytes of all ones, as a writer to a pipe leaves it.
    const size_t header = ebml_header().size();
    REQUIRE((known[header + 4] & 0xC0) == 0x40);  // a two-byte size
    const bytes unknown_segment = cat({bytes(known.begin(), known.begin() + static_cast<ptrdiff_t>(header + 4)),
                                       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                       bytes(known.begin() + static_cast<ptrdiff_t>(header + 6), known.end())});
    for (const bytes& original : {known, unknown_segment}) {
        for (size_t zeros : {size_t(1), size_t(300), size_t(5000)}) {
            CAPTURE(zeros);
            bytes grown = original;
            grown.resize(grown.size() + zeros, 0);
            CHECK(decode_all(grown, 0) == count_from(0, 800));
            CHECK(decode_all(grown, 0, 0.07) == count_from(560, 240));
            file_stream_ref stream = compressed_test::memory_file_with(grown);
            Matroska::matroska_file w;
            w.open(stream, "memory://a.mka", input_open_write, abort_never);
            track_info_store tags;
            tags.meta_set("title", track_info::npos, "After zeros", track_info::npos);
            w.stage_info(0, tags, abort_never);
            CHECK_NOTHROW(w.commit_info(abort_never));
            Matroska::matroska_file r;
            r.open(stream, "memory://a.mka", input_open_decode, abort_never);
            track_info_store back;
            r.get_info(0, back, abort_never);
            CHECK(std::string(back.meta_get_first("title") ? back.meta_get_first("title") : "") == "After zeros");
        }
    }
}

TEST_CASE("Matroska input: an Info without TimecodeScale times the file in milliseconds") {
    // The clusters of pcm_file (ticks of 1 ms) and its Cues, under an Info that states only the Duration.
    const bytes bare = pcm_file(4, {}, 0, true, el(id::info, el(id::duration, f64(200))));
    Matroska::matroska_file f;
    REQUIRE_NOTHROW(open(f, bare, input_open_info));
    track_info_store ti;
    f.get_info(0, ti, abort_never);
    CHECK(ti.get_length() == doctest::Approx(0.2));
    CHECK(decode_all(bare, 0) == count_from(0, 1600));
    for (double t : {0.0125, 0.1337}) {
        CAPTURE(t);
        const int first = static_cast<int>(std::floor(t * 8000 + 0.5));
        CHECK(decode_all(bare, 0, t) == count_from(first, 1600 - first));
    }
}

TEST_CASE("Matroska input: chapters as subsongs, and a decoder that wants the first packet") {
    auto atom = [](uint64_t uid, uint64_t start_ms, int64_t end_ms) {
        bytes content = cat({el(id::chapter_uid, u(uid)), el(id::chapter_time_start, u(start_ms * 1000000))});
        if (end_ms >= 0) content = cat({content, el(id::chapter_time_end, u(static_cast<uint64_t>(end_ms) * 1000000))});
        return el(id::chapter_atom, content);
    };
    // 1: 0-60 ms, 2: 60 ms to the third's start (130 ms), 3: to the end, in a file without a Duration.
    const bytes chapters = el(id::chapters, el(id::edition_entry, {atom(11, 0, 60), atom(12, 60, -1), atom(13, 130, -1)}));
    const bytes file = pcm_file(4, {chapters});
    CHECK(decode_all(file, 1) == count_from(0, 480));
    CHECK(decode_all(file, 2) == count_from(480, 560));
    CHECK(decode_all(file, 3) == count_from(1040, 560));
    CHECK(decode_all(file, 2, 0.01) == count_from(560, 480));
    Matroska::matroska_file f;
    open(f, file, input_open_info);
    track_info_store ti;
    f.get_info(2, ti, abort_never);
    CHECK(ti.get_length() == doctest::Approx(0.07));
    f.get_info(3, ti, abort_never);
    CHECK(ti.get_length() == 0);  // no Duration: not known, never negative
    CHECK_THROWS_AS(decode_all(file, 0), ketrel_io::exception_io_data);

    // The first frame reaches a decoder that asks for it, also in a file with chapters.
    track_spec first;
    first.codec = "A_TEST/FIRST";
    const bytes wanting = file_of(segment({info(), tracks({first}), chapters, cluster(0, {block(1, 0, ramp(7, 3))}),
                                          cluster(10, {block(1, 0, ramp(10, 3))})}));
    g_first_packet.clear();
    Matroska::matroska_file w;
    open(w, wanting, input_open_decode);
    CHECK(g_first_packet == ramp(7, 3));
    w.initialise(1, 0, abort_never);
    audio_block_store block;
    REQUIRE(w.decode(block, abort_never));
    CHECK(block.get_sample_count() == 3);
    CHECK(std::lround(block.get_data()[0] * 32768.0f) == 7);
    const bytes empty = file_of(segment({info(), tracks({first})}));
    Matroska::matroska_file e;
    CHECK_THROWS_AS(open(e, empty, input_open_decode), ketrel_io::exception_io_data);
}

TEST_CASE("Matroska input: a Segment and Clusters of unknown size, as a writer to a pipe leaves them") {
    // A size field of all ones, in one byte or eight.
    auto unknown = [](uint32_t stored, const bytes& payload, bool eight) {
        return cat({id_bytes(stored), eight ? bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} : bytes{0xFF}, payload});
    };
    // 3 clusters of 5 blocks of 80 samples, the clusters of known or unknown size; Cues after them when asked.
    auto file = [&](bool segment_unknown, bool clusters_unknown, bool eight, bool cues) {
        std::vector<bytes> parts = {info(), pcm_tracks()};
        const uint64_t before = cat(parts).size();
        std::vector<bytes> points;
        uint64_t offset = before;
        for (int c = 0; c < 3; ++c) {
            bytes content = el(id::timecode, u(static_cast<uint64_t>(c) * 50));
            for (int b = 0; b < 5; ++b) content = cat({content, block(1, static_cast<int16_t>(b * 10), ramp(c * 400 + b * 80, 80))});
            // A Void inside the cluster is one of its children, not its end.
            if (c == 1) content = cat({content, el(id::void_element, bytes(4))});
            const bytes cl = clusters_unknown ? unknown(id::cluster, content, eight) : el(id::cluster, content);
            points.push_back(el(id::cue_point, {el(id::cue_time, u(static_cast<uint64_t>(c) * 50)),
                                                el(id::cue_track_positions, {el(id::cue_track, u(1)),
                                                                             el(id::cue_cluster_position, u(offset))})}));
            offset += cl.size();
            parts.push_back(cl);
        }
        if (cues) parts.push_back(el(id::cues, cat(points)));
        const bytes content = cat(parts);
        return cat({ebml_header(), segment_unknown ? unknown(id::segment, content, eight) : el(id::segment, content)});
    };
    struct row {
        const char* what;
        bool segment_unknown, clusters_unknown, eight, cues;
    };
    const row rows[] = {
        {"Segment of unknown size (FF)", true, false, false, false},
        {"Segment of unknown size (8 bytes)", true, false, true, true},
        {"Clusters of unknown size, Cues behind them", false, true, false, true},
        {"both unknown (8 bytes), as a live stream", true, true, true, false},
        {"both unknown, Cues behind the Clusters", true, true, false, true},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        const bytes f = file(r.segment_unknown, r.clusters_unknown, r.eight, r.cues);
        CHECK(decode_all(f, 0) == count_from(0, 1200));
        CHECK(decode_all(f, 0, 0.0625) == count_from(500, 700));
        Matroska::matroska_file info_only;
        open(info_only, f, input_open_info);
        track_info_store ti;
        info_only.get_info(0, ti, abort_never);
        CHECK(ti.info_get_int("samplerate") == 8000);
    }

    // Only a Segment or a Cluster may leave its size unknown; and no child of a Cluster of unknown size.
    const bytes tracks_unknown = cat({ebml_header(), el(id::segment, cat({info(), unknown(id::tracks, bytes(), false)}))});
    Matroska::matroska_file t;
    CHECK_THROWS_AS(open(t, tracks_unknown, input_open_info), ketrel_io::exception_io_data);
    const bytes block_unknown = cat({ebml_header(), el(id::segment, cat({info(), pcm_tracks(),
                                                                         unknown(id::cluster, unknown(id::simple_block, {0x81, 0, 0, 0x80, 1, 2}, false), false)}))});
    CHECK_THROWS_AS(decode_all(block_unknown, 0), ketrel_io::exception_io_data);
}

namespace {

// The memory this process has held at its peak, in bytes: the larger of the peak private bytes and the peak
// working set (Wine reports the former as the current value only; the latter is the kernel's high-water mark).
uint64_t peak_memory() {
    struct counters {
        DWORD cb;
        DWORD PageFaultCount;
        SIZE_T PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
            QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage;
    };
    typedef BOOL(WINAPI * memory_info_fn)(HANDLE, counters*, DWORD);
    HMODULE psapi = LoadLibraryW(L"psapi.dll");
    REQUIRE(psapi);
    auto query = reinterpret_cast<memory_info_fn>(reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessMemoryInfo")));
    REQUIRE(static_cast<bool>(query));
    counters c = {};
    c.cb = sizeof c;
    REQUIRE(query(GetCurrentProcess(), &c, sizeof c));
    return c.PeakPagefileUsage > c.PeakWorkingSetSize ? c.PeakPagefileUsage : c.PeakWorkingSetSize;
}

// One Cluster of `blocks` SimpleBlocks of 8000 Hz mono PCM, each block's bytes after its track number `payload`.
bytes one_big_cluster(const track_spec& track, int blocks, const bytes& payload) {
    const bytes b = el(id::simple_block, cat({vint(1), payload}));
    bytes content = el(id::timecode, u(0));
    content.reserve(content.size() + b.size() * static_cast<size_t>(blocks));
    for (int i = 0; i < blocks; ++i) content.insert(content.end(), b.begin(), b.end());
    return file_of(segment({info(), tracks({track}), el(id::cluster, content)}));
}

// The crafted files of the memory test, by name; the samples each decodes to.
bytes memory_fixture(const std::string& name, uint64_t& samples) {
    track_spec plain;
    if (name == "lacing") {
        // 7-byte blocks (timecode, flags with fixed lacing, 255 more frames, 2 bytes): 256 empty frames each.
        samples = 0;
        return one_big_cluster(plain, 30000, {0, 0, 0x84, 0xFF, 0x11, 0x22});
    }
    // Header stripping: 2,000 bytes of settings in front of every 2-byte frame.
    track_spec stripped;
    stripped.extra = el(id::content_encodings,
                        el(id::content_encoding, el(id::content_compression, {el(id::content_comp_algo, u(3)),
                                                                              el(id::content_comp_settings, bytes(2000, 0x10))})));
    samples = uint64_t(60000) * 1001;
    return one_big_cluster(stripped, 60000, {0, 0, 0x80, 0x11, 0x22});
}

// Runs the memory child of this program for one fixture; its exit code (the megabytes its peak grew by, or
// 0xFFFFFFFF when it could not run or failed).
uint32_t memory_child(const char* name) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = std::wstring(L"\"") + program +
                           L"\" --no-skip --no-colors \"--test-case=Matroska memory child\"";
    std::wstring value;
    for (const char* p = name; *p; ++p) value += static_cast<wchar_t>(*p);
    SetEnvironmentVariableW(L"VORN_MATROSKA_MEMORY_CASE", value.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"VORN_MATROSKA_MEMORY_CASE", nullptr);
    if (!started) return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0xFFFFFFFF;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 0xFFFFFFFF;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

// In a process of its own, so that the peak is this file's alone: opens and decodes the crafted file, checks what
// it decodes to, and ends with the megabytes the process's peak memory grew by.
TEST_CASE("Matroska memory child" * doctest::skip()) {
    const char* name = std::getenv("VORN_MATROSKA_MEMORY_CASE");
    REQUIRE(name);
    uint64_t samples = 0;
    const bytes file = memory_fixture(name, samples);
    compressed_test::services_built();
    file_stream_ref stream = compressed_test::memory_file_with(file);
    const uint64_t before = peak_memory();
    uint64_t decoded = 0;
    {
        Matroska::matroska_file f;
        f.open(stream, "memory://a.mka", input_open_decode, abort_never);
        f.initialise(0, 0, abort_never);
        audio_block_store block;
        while (f.decode(block, abort_never)) decoded += block.get_sample_count();
    }
    CHECK(decoded == samples);
    const uint64_t grown = peak_memory() - before;
    std::printf("%s: %llu samples, peak grew by %llu bytes\n", name, static_cast<unsigned long long>(decoded),
                static_cast<unsigned long long>(grown));
    std::fflush(stdout);
    ExitProcess(decoded == samples ? static_cast<UINT>(grown >> 20) : 0xFFFFFFFF);
}

TEST_CASE("Matroska input: a hundred thousand header-stripping encodings are applied in one pass") {
    // Encoding k strips the 2 bytes of sample k; the last one's bytes lead, as each is put in front in turn.
    const int count = 100000;
    bytes list;
    list.reserve(static_cast<size_t>(count) * 16);
    for (int k = 0; k < count; ++k) {
        const bytes e = el(id::content_encoding, {el(id::content_encoding_order, u(static_cast<uint64_t>(k))),
                                                  el(id::content_compression, {el(id::content_comp_algo, u(3)),
                                                                               el(id::content_comp_settings, ramp(k, 1))})});
        list.insert(list.end(), e.begin(), e.end());
    }
    track_spec stripped;
    stripped.extra = el(id::content_encodings, list);
    std::vector<bytes> blocks;
    bytes content = el(id::timecode, u(0));
    const int frames = 60;
    for (int b = 0; b < frames; ++b) content = cat({content, block(1, static_cast<int16_t>(b), ramp(70000 + b, 1))});
    const bytes file = file_of(segment({info(), tracks({stripped}), el(id::cluster, content)}));
    const DWORD started = GetTickCount();
    const std::vector<int> samples = decode_all(file, 0);
    const DWORD took = GetTickCount() - started;
    MESSAGE("decoded in " << took << " ms");
    // One frame at a time, each encoding put in front in turn, this takes about a second a frame.
    CHECK(took < 15000);
    REQUIRE(samples.size() == static_cast<size_t>(frames * (count + 1)));
    for (int b = 0; b < frames; b += frames - 1) {
        const size_t base = static_cast<size_t>(b) * (count + 1);
        CHECK(samples[base] == static_cast<int16_t>(count - 1));
        CHECK(samples[base + count - 1] == 0);
        CHECK(samples[base + count] == static_cast<int16_t>(70000 + b));
    }
}

TEST_CASE("Matroska input: what a crafted block can make is bounded: header stripping and lacing under 64 MB") {
    // Each file is about half a megabyte. Built a whole Cluster at a time, the stripped header put in front of
    // 60,000 frames asks for hundreds of megabytes, and 30,000 laced 7-byte blocks for 7.7 million frame records.
    for (const char* name : {"stripping", "lacing"}) {
        CAPTURE(name);
        uint64_t samples;
        CHECK(memory_fixture(name, samples).size() < 600000);
        const uint32_t megabytes = memory_child(name);
        CHECK(megabytes < 64);
    }
}

namespace {

// A memory file that logs the bytes each read asks for, and where.
class read_log_file final : public compressed_test::passing_file {
public:
    using passing_file::passing_file;
    size_t read(void* buffer, size_t n, const abort_signal& abort) override {
        reads.push_back({m_inner->get_position(abort), n});
        return m_inner->read(buffer, n, abort);
    }

    std::vector<std::pair<uint64_t, size_t>> reads;
};

// Audio (track 1: 10 ms blocks of 80 samples) beside video (track 2: one frame in each 50 ms Cluster), the audio
// in the first `audio` Clusters only, its last block a BlockGroup lasting 5 ms where `group_last`; the Duration
// is the video's end. Cues at every Cluster for the video, moved by a byte where stale. A SeekHead names the rest,
// as writers make it: only the Clusters the Cues name are known before the file's end is read.
struct early_audio {
    bytes file;
    std::vector<uint64_t> clusters;  // where each starts in the file
};
early_audio early_audio_file(int audio, int clusters, bool cues, bool stale, bool group_last, const bytes& frame) {
    track_spec video;
    video.type = 1, video.number = 2, video.uid = 2;
    // Info, Tracks and the Cues behind the Clusters (none: Tracks again), in 8-byte positions: one size for all.
    auto seek_head = [](uint64_t info_at, uint64_t tracks_at, uint64_t cues_at) {
        auto entry = [](uint32_t element, uint64_t position) {
            bytes p(8);
            for (int i = 0; i < 8; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(position >> (56 - 8 * i));
            return el(id::seek, {el(id::seek_id, id_bytes(element)), el(id::seek_position, p)});
        };
        return el(id::seek_head, {entry(id::info, info_at), entry(id::tracks, tracks_at),
                                  entry(cues_at ? id::cues : id::tracks, cues_at ? cues_at : tracks_at)});
    };
    std::vector<bytes> parts = {seek_head(0, 0, 0), info(clusters * 50.0), tracks({track_spec(), video})};
    const uint64_t info_at = parts[0].size(), tracks_at = info_at + parts[1].size();
    uint64_t offset = cat(parts).size();
    std::vector<bytes> points;
    early_audio out;
    for (int c = 0; c < clusters; ++c) {
        bytes content = el(id::timecode, u(static_cast<uint64_t>(c) * 50));
        for (int b = 0; b < 5 && c < audio; ++b) {
            const bytes samples = ramp(c * 400 + b * 80, 80);
            if (group_last && c == audio - 1 && b == 4) {
                const bytes head = {0x81, 0x00, 40, 0x00};  // track 1, at 40 ms, no lacing
                content = cat({content, el(id::block_group, {el(id::block, cat({head, samples})),
                                                             el(id::block_duration, u(5))})});
            } else {
                content = cat({content, block(1, static_cast<int16_t>(b * 10), samples)});
            }
        }
        content = cat({content, block(2, 0, frame)});
        parts.push_back(el(id::cluster, content));
        points.push_back(el(id::cue_point, {el(id::cue_time, u(static_cast<uint64_t>(c) * 50)),
                                            el(id::cue_track_positions, {el(id::cue_track, u(2)),
                                                                         el(id::cue_cluster_position, u(offset + stale))})}));
        out.clusters.push_back(offset);
        offset += parts.back().size();
    }
    if (cues) parts.push_back(el(id::cues, cat(points)));
    parts[0] = seek_head(info_at, tracks_at, cues ? offset : 0);
    const bytes content = cat(parts);
    out.file = file_of(el(id::segment, content));
    const uint64_t data_start = out.file.size() - content.size();
    for (uint64_t& p : out.clusters) p += data_start;
    return out;
}

}  // namespace

TEST_CASE("Matroska input: audio that ends before its video has its own length, found in the last Clusters alone") {
    compressed_test::services_built();
    const bytes small_frame(40, 0x55);
    // A frame holding a Cluster's ID and size, and the start of a Timecode: a search for Clusters meets it first.
    const bytes fake = cat({bytes(10, 0x55), {0x1F, 0x43, 0xB6, 0x75, 0x84, 0xE7, 0x81, 0x00}, bytes(22, 0x55)});
    const bytes large_frame(65536, 0x55);
    struct row {
        const char* what;
        int audio, clusters;
        bool cues, stale, group_last;
        const bytes& frame;
        double length;
    };
    const row rows[] = {
        {"Cues, the audio ends two Clusters early", 4, 6, true, false, false, small_frame, 0.2},
        {"no Cues", 4, 6, false, false, false, small_frame, 0.2},
        {"stale Cues", 4, 6, true, true, false, small_frame, 0.2},
        {"no Cues, a frame shaped like a Cluster", 4, 6, false, false, false, fake, 0.2},
        {"a last BlockGroup with its BlockDuration", 4, 6, true, false, true, small_frame, 0.195},
        {"the audio to the end", 6, 6, true, false, false, small_frame, 0.3},
        // 12.5 MiB of Clusters after the audio: past the bounds, the Duration stands.
        {"Cues, the audio ends 196 Clusters early", 4, 200, true, false, false, large_frame, 10.0},
        {"no Cues, the audio ends 196 Clusters early", 4, 200, false, false, false, large_frame, 10.0},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.what));
        const early_audio a = early_audio_file(r.audio, r.clusters, r.cues, r.stale, r.group_last, r.frame);
        read_log_file* log = new read_log_file(compressed_test::memory_file_with(a.file));
        file_stream_ref file = file_stream_ref::adopt(log);
        Matroska::matroska_file f;
        f.open(file, "memory://a.mkv", input_open_info, abort_never);
        log->reads.clear();
        track_info_store ti;
        f.get_info(0, ti, abort_never);
        CHECK(ti.get_length() == doctest::Approx(r.length));
        // The length is read from the file's end: no read in the Clusters before the last 80.
        uint64_t bytes_read = 0;
        for (const auto& each : log->reads) {
            bytes_read += each.second;
            if (r.clusters > 80) CHECK(each.first >= a.clusters[static_cast<size_t>(r.clusters - 80)]);
        }
        CHECK(bytes_read < (9u << 20));
    }
}
