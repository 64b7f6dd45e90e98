// Leading ID3v2 tag writes of MP3 files on disk, stopped at every instant: a kill after any operation or a
// power cut that loses unflushed writes must leave a file that reads with the old tags or the new ones and
// the same audio; a disk that fills at any write must leave the file byte-identical and the write refused.
// The frames are crafted and decoded by a stand-in whose samples are the frames' own bytes, so that any byte
// of audio lost, moved or changed shows in the digest.

#include <doctest/doctest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compressed_inputs/mpeg/mpeg_input.h"
#include "compressed_inputs/mpeg/mpeg_stream.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_base.h"
#include "metadata/track_info.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/support/crash_identity.h"
#include "tests/support/crash_replay.h"

namespace {

using bytes = std::vector<uint8_t>;

const uint8_t header_128k[4] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 44100 Hz, joint stereo, 417 bytes
constexpr uint32_t frame_size = 417;
constexpr uint32_t spf = 1152;

class byte_decoder final : public service_counted<codec_packet_decoder> {
public:
    void get_info(track_info&) override {}
    void reset_after_seek() override {}
    void decode_packet(const void* data, size_t size, audio_block& block, const abort_signal&) override {
        block.reset();
        if (size == 0) return;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        std::vector<float> v(spf * 2);
        for (uint32_t i = 0; i < spf * 2; ++i) v[i] = float(p[i % size]) / 256.0f;
        block.set_data(v.data(), spf, 2, 44100, 0x3);
    }
};

void open_byte_decoder(service_ptr<codec_packet_decoder>& out, int) {
    service_ref holder;
    holder.attach(static_cast<codec_packet_decoder*>(new byte_decoder()));
    out.attach_ref(std::move(holder));
}

struct byte_decoder_scope {
    byte_decoder_scope() {
        compressed_test::services_built();
        mpeg_packet_decoder_test_opener = &open_byte_decoder;
    }
    ~byte_decoder_scope() { mpeg_packet_decoder_test_opener = nullptr; }
};

// `count` frames whose bytes after the header run from 0x80 to 0xFE, never spelling a tag's signature.
bytes frames(uint32_t count) {
    bytes out;
    uint32_t x = 7;
    for (uint32_t k = 0; k < count; ++k) {
        out.insert(out.end(), header_128k, header_128k + 4);
        for (uint32_t i = 4; i < frame_size; ++i) {
            x = x * 1103515245u + 12345u;
            out.push_back(static_cast<uint8_t>(0x80 + (x >> 16) % 0x7F));
        }
    }
    return out;
}

void text_frame(bytes& tag, const char* id, const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(text.size() + 1);
    tag.insert(tag.end(), id, id + 4);
    for (int s = 24; s >= 0; s -= 8) tag.push_back(static_cast<uint8_t>(n >> s));
    tag.push_back(0);
    tag.push_back(0);
    tag.push_back(0);  // ISO-8859-1
    tag.insert(tag.end(), text.begin(), text.end());
}

// An ID3v2.3 tag of text frames ("TIT2", value; "COMM" gets an English comment without description; the
// value of "TXXX" and "APIC" is the frame's body after its encoding byte) followed by `padding` zero bytes.
bytes id3v2(const std::vector<std::pair<const char*, std::string>>& fields, uint32_t padding) {
    bytes body;
    for (const auto& f : fields) {
        if (std::strcmp(f.first, "COMM") == 0) {
            text_frame(body, "COMM", std::string("eng") + '\0' + f.second);
        } else {
            text_frame(body, f.first, f.second);
        }
    }
    body.resize(body.size() + padding, 0);
    const uint32_t n = static_cast<uint32_t>(body.size());
    bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                 uint8_t(n & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

bytes id3v1(const char* title) {
    bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, title, std::strlen(title));
    tag[127] = 255;
    return tag;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string identify(const std::string& native) {
    return crash_identity::identify_through(mpeg_audio_input_service(), native);
}

void write_fields(const std::string& native, const std::vector<std::pair<const char*, std::string>>& changes) {
    const std::string location = "file://" + native;
    service_ptr<track_info_writer> writer;
    mpeg_audio_input_service().open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never);
    track_info_store info;
    writer->get_info(0, info, abort_never);
    for (const auto& c : changes) {
        if (c.second.empty()) {
            const int32_t i = info.meta_find(c.first);
            if (i >= 0) info.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(i)));
        } else {
            info.meta_set(c.first, track_info::npos, c.second.c_str(), track_info::npos);
        }
    }
    writer->stage_info(0, info, abort_never);
    writer->commit_info(abort_never);
}

struct edit_case {
    const char* name;
    bytes original;
    std::vector<std::pair<const char*, std::string>> changes;
    bool in_place;  // the edit is one write over the old tag, without a temporary
};

std::vector<edit_case> edit_cases() {
    const bytes audio = frames(40);
    return {
        // Frames within the first sector, room in the padding: the changed bytes lie in one sector.
        {"mp3 id3v2 same size in place", concat({id3v2({{"TIT2", "Old title"}, {"TPE1", "Artist"}}, 1500), audio}),
         {{"title", "New title, longer"}},
         true},
        // Same size, but a long comment behind the title moves: the change spans sectors.
        {"mp3 id3v2 same size across sectors",
         concat({id3v2({{"TIT2", "Old title"}, {"COMM", std::string(1500, 'c')}, {"TPE1", "Artist"}}, 2000), audio}),
         {{"title", "A new title"}},
         false},
        // No padding and a longer title: the tag grows, the picture and the gains it holds move with it.
        {"mp3 id3v2 growing",
         concat({id3v2({{"TIT2", "Old title"},
                        {"TPE1", "Artist"},
                        {"TXXX", std::string("REPLAYGAIN_TRACK_GAIN") + '\0' + "-6.25 dB"},
                        {"TXXX", std::string("REPLAYGAIN_TRACK_PEAK") + '\0' + "0.875"},
                        {"APIC", std::string("image/png") + '\0' + '\x03' + '\0' + std::string(2500, '\x5A')}},
                       0),
                 audio}),
         {{"title", "A new title"}, {"comment", std::string(3000, 'n')}},
         false},
        // With an ID3v1 tag at the end, which changes too: ID3v1 first, then the leading tag's sector.
        {"mp3 id3v2 and id3v1 same size",
         concat({id3v2({{"TIT2", "Old title"}, {"TPE1", "Artist"}}, 1500), audio, id3v1("Old title")}),
         {{"title", "New title"}},
         true},
    };
}

}  // namespace

TEST_CASE("MP3 leading ID3v2 writes on disk: every kill point and power cut reads old or new") {
    byte_decoder_scope decoder;
    crash_identity::folder folder("vorn-mp3-crash");
    crash_identity::folder scratch("vorn-mp3-crash-state");
    const std::string path = folder.native("a.mp3");
    for (const edit_case& c : edit_cases()) {
        const std::string name = c.name;
        CAPTURE(name);
        crash_identity::put_file(path, c.original);
        const std::string old_identity = identify(path);
        crash_recorder disk(folder.native());
        disk.start();
        write_fields(path, c.changes);
        disk.stop();
        const std::string new_identity = identify(path);
        REQUIRE(new_identity != old_identity);
        const std::string operations = disk.describe();
        CAPTURE(operations);
        CHECK((operations.find("replace") == std::string::npos) == c.in_place);
        crash_check_old_or_new(disk, c.name, path, scratch.native("state.mp3"), identify, old_identity, new_identity);
        CHECK(folder.names().size() == 1);
    }
}

TEST_CASE("MP3 leading ID3v2 writes on disk: a disk that fills at any write refuses the write, file byte-identical") {
    byte_decoder_scope decoder;
    crash_identity::folder folder("vorn-mp3-full");
    const std::string path = folder.native("a.mp3");
    for (const edit_case& c : edit_cases()) {
        const std::string name = c.name;
        CAPTURE(name);
        const int writes = crash_identity::check_full_disk(folder, path, c.original, [&] { write_fields(path, c.changes); });
        MESSAGE(name << ": refused at each of " << writes << " writes");
        CHECK(writes > 0);
    }
}
