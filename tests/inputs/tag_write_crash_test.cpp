// Tag writes of FLAC and Ogg files stopped at any instant: every state a kill or a power cut can leave on
// disk (tests/support/crash_replay.h) opens with the old tags or the new ones and decodes to the same
// audio; a disk that fills at any write refuses the edit with the file byte for byte as it was. Each case
// prints what the edit costs on disk (bytes written, writes, flushes).
#include <doctest/doctest.h>

#include <FLAC/metadata.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/album_art.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"
#include "tests/inputs/input_test_support.h"
#include "tests/support/crash_replay.h"

using namespace input_test;

namespace {

std::string narrow(const std::wstring& text) { return kpl::utf8_string_from_utf16(text.c_str()).c_str(); }

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// --- Ogg fixtures with real audio --------------------------------------------------------------------

float tone(uint32_t i, uint32_t c) { return 0.3f * std::sin(0.02f * float(i) * float(c + 1)); }

struct ogg_writer {
    explicit ogg_writer(int serial) { ogg_stream_init(&os, serial); }
    ~ogg_writer() { ogg_stream_clear(&os); }
    void packet(ogg_packet& p, bool flush) {
        REQUIRE(ogg_stream_packetin(&os, &p) == 0);
        ogg_page page;
        while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
    }
    ogg_stream_state os;
    std::string out;
};

// Vorbis through libvorbisenc: `seconds` of two tones at 44.1 kHz, with a TITLE.
std::string encode_vorbis(double seconds, const std::string& title) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    REQUIRE(vorbis_encode_init_vbr(&vi, 2, 44100, 0.1f) == 0);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", title.c_str());
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_writer w(777);
    ogg_packet h, hc, hcode;
    vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
    w.packet(h, true);
    w.packet(hc, false);
    w.packet(hcode, true);
    const uint32_t total = uint32_t(seconds * 44100);
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&vd, &p)) w.packet(p, false);
        }
    };
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = total - done < 4096 ? total - done : 4096;
        float** buffer = vorbis_analysis_buffer(&vd, int(n));
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < 2; ++c) buffer[c][i] = tone(done + i, c);
        vorbis_analysis_wrote(&vd, int(n));
        done += n;
        drain();
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();
    ogg_page page;
    while (ogg_stream_flush(&w.os, &page)) {
        w.out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
        w.out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return w.out;
}

void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Opus through libopus: `frames` frames of 20 ms of two tones, with a TITLE.
std::string encode_opus(int frames, const std::string& title) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    REQUIRE(encoder != nullptr);
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01};
    put_u32(head, 48000);
    head.insert(head.end(), {0, 0, 0});
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put_u32(tags, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    put_u32(tags, 1);
    const std::string comment = "TITLE=" + title;
    put_u32(tags, uint32_t(comment.size()));
    tags.insert(tags.end(), comment.begin(), comment.end());

    ogg_writer w(4242);
    ogg_packet p = {};
    p.packet = head.data();
    p.bytes = long(head.size());
    p.b_o_s = 1;
    w.packet(p, true);
    p = {};
    p.packet = tags.data();
    p.bytes = long(tags.size());
    p.packetno = 1;
    w.packet(p, true);
    std::vector<float> pcm(960 * 2);
    unsigned char packet[1500];
    for (int f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < 960; ++i)
            for (uint32_t c = 0; c < 2; ++c) pcm[i * 2 + c] = tone(uint32_t(f) * 960 + i, c);
        const opus_int32 n = opus_encode_float(encoder, pcm.data(), 960, packet, sizeof packet);
        REQUIRE(n > 0);
        p = {};
        p.packet = packet;
        p.bytes = n;
        p.packetno = 2 + f;
        p.granulepos = 312 + 960 * int64_t(f + 1);
        p.e_o_s = f + 1 == frames;
        w.packet(p, f + 1 == frames);
    }
    opus_encoder_destroy(encoder);
    return w.out;
}

// --- What a listener gets from a file --------------------------------------------------------------

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// The tags (every meta field and the ReplayGain record), the pictures and a digest of the decoded audio,
// through this player's inputs; the FLAC picture is read by libFLAC. Throws when the file does not open.
std::string identify(const std::string& path) {
    const std::string location = "file://" + path;
    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
    track_info_store info;
    decoder->get_info(0, info, abort_never);
    std::string text;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        text += info.meta_name(i);
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) text += std::string(j ? "," : "=") + info.meta_value(i, j);
        text += ";";
    }
    const replaygain_values rg = info.get_replaygain();
    char gains[96];
    std::snprintf(gains, sizeof gains, "rg %g %g %g %g;", rg.album_gain, rg.album_peak, rg.track_gain, rg.track_peak);
    text += gains;
    const bool flac = path.size() > 5 && path.compare(path.size() - 5, 5, ".flac") == 0;
    if (flac) {
        FLAC__StreamMetadata* picture = nullptr;
        if (FLAC__metadata_get_picture(path.c_str(), &picture, FLAC__StreamMetadata_Picture_Type(-1), nullptr,
                                       nullptr, unsigned(-1), unsigned(-1), unsigned(-1), unsigned(-1))) {
            text += "picture " + std::to_string(picture->data.picture.data_length) + ";";
            FLAC__metadata_object_delete(picture);
        }
    } else {
        try {
            service_ptr<album_art_reader> art;
            album_art_open_reader(art, file_stream_ref(), location.c_str(), abort_never);
            text += "front " + std::to_string(art->get(album_art_kind_front, abort_never)->get_size()) + ";";
        } catch (const ketrel_io::exception_io_not_found&) {
            // no front cover
        } catch (const ketrel_io::exception_io_data&) {
            // a stream whose comments hold no pictures (FLAC in Ogg)
        }
    }
    decoder->initialise(0, 4, abort_never);
    audio_block_store block;
    uint64_t h = 1469598103934665603ull, samples = 0;
    while (decoder->decode_chunk(block, abort_never)) {
        const size_t n = size_t(block.get_sample_count()) * block.get_channels();
        h = fnv(h, block.get_data(), n * sizeof(float));
        samples += n;
    }
    REQUIRE(samples > 0);
    return text + "audio " + std::to_string(samples) + " " + std::to_string(h);
}

// The program's own tag write: TITLE becomes `title`.
void tag_write_crash_write_title(const std::string& location, const std::string& title, const abort_signal& abort = abort_never) {
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never, false);
    track_info_store info;
    writer->get_info(0, info, abort_never);
    info.meta_set("TITLE", track_info::npos, title.c_str(), track_info::npos);
    writer->stage_info(0, info, abort_never);
    writer->commit_info(abort);
}

// What one edit did to the disk, from the recorder's list of operations.
struct edit_cost {
    uint64_t bytes = 0;
    size_t writes = 0;
    size_t flushes = 0;
    size_t replaces = 0;
};

edit_cost cost_of(const crash_recorder& disk) {
    edit_cost c;
    const std::string list = disk.describe();
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);  // "  3 write a.flac 4096+512"
        at = end + 1;
        line.erase(0, line.find_first_not_of(" 0123456789"));
        if (line.compare(0, 6, "write ") == 0) {
            ++c.writes;
            const size_t plus = line.rfind('+');
            if (plus != std::string::npos) c.bytes += std::stoull(line.substr(plus + 1));
        } else if (line.compare(0, 6, "flush ") == 0) {
            ++c.flushes;
        } else if (line.compare(0, 8, "replace ") == 0) {
            ++c.replaces;
        }
    }
    return c;
}

struct crash_case {
    const char* name;
    const wchar_t* file;   // the name in the folder (its extension picks the input)
    std::string original;  // the file before the edit
    std::string title;     // the new TITLE
    bool in_place;         // whether the edit keeps the file and changes it where it is
    bool same_size = false;
};

// The crash check and the full-disk loop of one case.
void check_case(const crash_case& c) {
    const std::string name = c.name;
    CAPTURE(name);
    scratch_folder folder(L"vorn-crash-tags");
    scratch_folder states(L"vorn-crash-states");
    const std::string target = narrow(folder.path(c.file));
    const std::string location = folder.location(c.file);
    const std::string scratch = narrow(states.path(c.file));
    write_file(folder.path(c.file), bytes_of(c.original));
    const std::string old_identity = identify(target);

    std::string directory = narrow(folder.path(L""));
    directory.pop_back();  // the separator
    crash_recorder disk(directory);
    disk.start();
    tag_write_crash_write_title(location, c.title);
    disk.stop();
    const std::string new_identity = identify(target);
    REQUIRE(new_identity != old_identity);
    CHECK(new_identity.find("TITLE=" + c.title + ";") != std::string::npos);
    CHECK(folder.files().size() == 1);
    if (c.same_size) CHECK(read_file(folder.path(c.file)).size() == c.original.size());
    const edit_cost cost = cost_of(disk);
    MESSAGE(name << ": " << cost.bytes << " bytes in " << cost.writes << " writes, " << cost.flushes
                   << " flushes, " << cost.replaces << " replaces (file " << c.original.size() << " bytes)");
    // The in-place edits never replace the file; the others write it whole beside it.
    CHECK((cost.replaces == 0) == c.in_place);
    if (c.in_place) CHECK(cost.bytes < 4096);
    crash_check_old_or_new(disk, c.name, target, scratch, identify, old_identity, new_identity);

    // A full disk at each write: refused with a message, the file as it was, no temporary left. Only the
    // last write of an edit in place may come after the change is made (the zeros over the old comments):
    // its failure leaves the edit done.
    const int writes = disk.writes_seen();
    REQUIRE(writes > 0);
    for (int k = 1; k <= writes; ++k) {
        CAPTURE(k);
        write_file(folder.path(c.file), bytes_of(c.original));
        disk.reset_from_disk();
        disk.fail_write(k);
        disk.start();
        bool done = false;
        try {
            tag_write_crash_write_title(location, c.title);
            done = true;
        } catch (const ketrel_io::exception_io_device_full&) {
        }
        disk.stop();
        if (done) {
            CHECK(c.in_place);
            CHECK(k == writes);
            CHECK(identify(target) == new_identity);
        } else {
            CHECK(read_file(folder.path(c.file)) == bytes_of(c.original));
        }
        CHECK(folder.files().size() == 1);
    }
    disk.fail_write(0);
}

flac_fixture small_flac() {
    flac_fixture f;
    f.frames = 20000;
    f.comments = {"TITLE=Old title", "ARTIST=Someone", "REPLAYGAIN_TRACK_GAIN=-3.50 dB",
                  "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3"};
    f.padding = 1024;
    return f;
}

}  // namespace

TEST_CASE("FLAC tag writes leave the old file or the new one at every instant, and a full disk changes nothing") {
    services_built();
    const std::string big(3000, 'B');
    std::vector<crash_case> cases;

    flac_fixture after = small_flac();  // STREAMINFO, comments, padding: the padding after the comments
    const std::vector<uint8_t> after_bytes = encode_flac(after);
    cases.push_back({"flac in place, padding after the comments", L"a.flac",
                     std::string(after_bytes.begin(), after_bytes.end()), "New title", true});

    flac_fixture pictured = small_flac();  // STREAMINFO, picture, comments, padding
    pictured.picture = 20000;
    const std::vector<uint8_t> with_picture = encode_flac(pictured);
    const std::string pictured_bytes(with_picture.begin(), with_picture.end());
    cases.push_back({"flac in place with a picture", L"a.flac", pictured_bytes, "Another title", true});
    cases.push_back({"flac growing with a picture", L"a.flac", pictured_bytes, big, false});

    flac_fixture bare = small_flac();  // no comments at all: the new block takes the padding's place
    bare.comments.clear();
    const std::vector<uint8_t> bare_bytes = encode_flac(bare);
    cases.push_back({"flac in place, no comments before", L"a.flac", std::string(bare_bytes.begin(), bare_bytes.end()),
                     "First title", true});

    // The picture between the comments and the padding: the new comments fit, but only a rewrite places them.
    flac_fixture apart = small_flac();
    apart.picture = 3000;
    apart.picture_after_comments = true;
    const std::vector<uint8_t> apart_bytes = encode_flac(apart);
    cases.push_back({"flac fitting, picture between comments and padding", L"a.flac",
                     std::string(apart_bytes.begin(), apart_bytes.end()), "New title", false});

    // An ID3v2 tag (only padding) in front of the stream: the blocks are where libFLAC finds them.
    std::string tagged("ID3\x04\x00\x00\x00\x00\x00\x14", 10);
    tagged.append(20, '\0');
    tagged += cases[0].original;
    cases.push_back({"flac in place behind an ID3v2 tag", L"a.flac", tagged, "New title", true});

    for (const crash_case& c : cases) check_case(c);
}

TEST_CASE("FLAC in place: the padding before the comments is used next, and the file stays whole over many edits") {
    services_built();
    scratch_folder folder(L"vorn-crash-flac-series");
    const std::vector<uint8_t> original = encode_flac(small_flac());
    write_file(folder.path(L"a.flac"), original);
    const std::string location = folder.location(L"a.flac");
    const std::string target = narrow(folder.path(L"a.flac"));
    // Titles of changing lengths: the comment block moves between the paddings before and after it.
    const char* titles[] = {"One", "A longer second title", "3", "Fourth title of the series", "Fifth"};
    for (const char* title : titles) {
        CAPTURE(title);
        const std::string before = identify(target);
        tag_write_crash_write_title(location, title);
        const std::vector<uint8_t> now = read_file(folder.path(L"a.flac"));
        CHECK(now.size() == original.size());  // every edit stayed in place
        const std::string after = identify(target);
        CHECK(after.find(std::string("TITLE=") + title + ";") != std::string::npos);
        CHECK(after.substr(after.find("rg ")) == before.substr(before.find("rg ")));  // gains, mask and audio kept
        // One comment block, and the chain's last block is the last one read.
        FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
        REQUIRE(FLAC__metadata_chain_read(chain, target.c_str()));
        FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init(it, chain);
        int comment_blocks = 0;
        do {
            comment_blocks += FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT;
        } while (FLAC__metadata_iterator_next(it));
        CHECK(comment_blocks == 1);
        FLAC__metadata_iterator_delete(it);
        FLAC__metadata_chain_delete(chain);
    }
    CHECK(folder.files().size() == 1);
}

TEST_CASE("Ogg tag writes leave the old file or the new one at every instant, and a full disk changes nothing") {
    services_built();
    const std::string big(3000, 'B');
    // Titles long enough that the changed bytes of a same-size edit lie in another 512-byte sector than
    // the page's checksum.
    const std::string long_title(700, 't');
    const std::string vorbis = encode_vorbis(1.5, long_title + "old");
    const std::string opus = encode_opus(60, long_title + "old");
    flac_fixture f = small_flac();
    // As this player writes them, so that a same-size edit stays one.
    f.comments = {"ARTIST=Someone", "TITLE=" + long_title + "old"};
    f.padding = 0;
    const std::vector<uint8_t> ogg_flac_bytes = encode_ogg_flac(f);
    const std::string ogg_flac(ogg_flac_bytes.begin(), ogg_flac_bytes.end());
    const crash_case cases[] = {
        {"ogg vorbis same size", L"a.ogg", vorbis, long_title + "NEW", false, true},
        {"ogg vorbis growing", L"a.ogg", vorbis, big, false},
        {"opus same size", L"a.opus", opus, long_title + "NEW", false, true},
        {"opus growing", L"a.opus", opus, big, false},
        {"ogg flac same size", L"a.oga", ogg_flac, long_title + "NEW", false, true},
        {"ogg flac growing", L"a.oga", ogg_flac, big, false},
    };
    for (const crash_case& c : cases) check_case(c);
}
