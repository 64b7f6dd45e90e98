// Tag writes of WAVE files on disk, stopped at every instant: a kill after any operation or a power cut that
// loses unflushed writes must leave a file that reads with the old tags or the new ones and the same audio;
// a disk that fills at any write must leave the file byte-identical and the write refused.

#include <doctest/doctest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/tag_remover.h"
#include "inputs/wav/wav_input.h"
#include "inputs/wav/wav_tags.h"
#include "metadata/track_info.h"
#include "tests/inputs/input_test_support.h"
#include "tests/inputs/wav/wav_builder.h"
#include "tests/support/crash_identity.h"
#include "tests/support/crash_replay.h"

using namespace wav_test;

namespace {

// A second of 16-bit stereo at 8000 Hz whose samples differ from one another, so that a lost or moved byte of
// audio changes the digest.
bytes wav_crash_samples() {
    bytes b;
    uint32_t x = 12345;
    for (int i = 0; i < 8000 * 2; ++i) {
        x = x * 1103515245u + 12345u;
        put16(b, static_cast<uint16_t>(x >> 16));
    }
    return b;
}

bytes info_list(const std::vector<std::pair<const char*, std::string>>& fields) {
    bytes b;
    put_text(b, "INFO");
    for (const auto& f : fields) {
        put_text(b, f.first);
        put32(b, static_cast<uint32_t>(f.second.size() + 1));
        b.insert(b.end(), f.second.begin(), f.second.end());
        b.push_back(0);
        if ((f.second.size() + 1) & 1) b.push_back(0);
    }
    return b;
}

void put_be32(bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void id3_frame(bytes& tag, const char* id, const bytes& content) {
    put_text(tag, id);
    put_be32(tag, static_cast<uint32_t>(content.size()));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), content.begin(), content.end());
}

// An ID3v2.3 tag with a title and a front cover of `cover` bytes.
bytes id3_with_cover(const char* title, size_t cover) {
    bytes frames;
    bytes text = {0};
    put_text(text, title);
    id3_frame(frames, "TIT2", text);
    bytes picture = {0};
    put_text(picture, "image/png");
    picture.push_back(0);
    picture.push_back(3);  // front cover
    picture.push_back(0);  // no description
    for (size_t i = 0; i < cover; ++i) picture.push_back(static_cast<uint8_t>(i * 7 + 1));
    id3_frame(frames, "APIC", picture);
    const uint32_t n = static_cast<uint32_t>(frames.size());
    bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                 uint8_t(n & 0x7F)};
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

wav_builder audio_first() {
    wav_builder w;
    w.chunk("fmt ", pcm_format(1, 2, 8000, 16));
    w.chunk("data", wav_crash_samples());
    return w;
}

std::string location_of(const std::string& native) { return "file://" + native; }

std::string wav_crash_identify(const std::string& native) {
    return crash_identity::identify_through(wav_input_service(), native);
}

// Through the input's writer, as the player edits a track: the fields named are set (an empty value removes
// one), the others kept.
void write_fields(const std::string& native, const std::vector<std::pair<const char*, std::string>>& changes) {
    service_ptr<track_info_writer> writer;
    wav_input_service().open_info_writer(writer, file_stream_ref(), location_of(native).c_str(), abort_never);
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

void remove_tags(const std::string& native) {
    service_ptr<track_info_writer> writer;
    wav_input_service().open_info_writer(writer, file_stream_ref(), location_of(native).c_str(), abort_never);
    service_ptr<track_info_writer_tag_remover> remover;
    REQUIRE(service_query(writer.get(), remover));
    remover->remove_all_tags(abort_never);
}

struct edit_case {
    const char* name;
    bytes original;
    std::function<void(const std::string&)> edit;
};

std::vector<edit_case> edit_cases() {
    input_test::services_built();
    std::vector<edit_case> cases;
    // A LIST INFO chunk behind the audio, as most editors leave it.
    cases.push_back({"wav LIST", audio_first().chunk("LIST", info_list({{"INAM", "Old title"}, {"IART", "Old artist"}})).get(),
                     [](const std::string& p) { write_fields(p, {{"title", "A new and longer title"}}); }});
    // Both chunks, as this player writes them.
    {
        file_stream_ref f = audio_first().file();
        track_info_store info;
        info.meta_set("title", track_info::npos, "Old title", track_info::npos);
        info.meta_set("album", track_info::npos, "Old album", track_info::npos);
        wav_tags_write(*f, info, abort_never);
        cases.push_back({"wav id3", wav_builder::content(*f),
                         [](const std::string& p) { write_fields(p, {{"title", "New"}, {"album", ""}}); }});
    }
    // An id3 chunk with a cover; the new tag keeps the cover and grows by a long comment.
    cases.push_back({"wav id3 cover", audio_first().chunk("id3 ", id3_with_cover("Old title", 20000)).get(),
                     [](const std::string& p) {
                         write_fields(p, {{"title", "New title"}, {"comment", std::string(3000, 'c')}});
                     }});
    // The tag chunks before the audio, then "Remove tags".
    cases.push_back({"wav remove", wav_builder()
                                       .chunk("fmt ", pcm_format(1, 2, 8000, 16))
                                       .chunk("LIST", info_list({{"INAM", "Old title"}}))
                                       .chunk("data", wav_crash_samples())
                                       .chunk("id3 ", id3_with_cover("Old title", 3000))
                                       .get(),
                     [](const std::string& p) { remove_tags(p); }});
    return cases;
}

}  // namespace

TEST_CASE("WAVE tag writes on disk: every kill point and power cut reads old or new") {
    crash_identity::folder folder("vorn-wav-crash");
    crash_identity::folder scratch("vorn-wav-crash-state");
    const std::string path = folder.native("a.wav");
    for (const edit_case& c : edit_cases()) {
        const std::string name = c.name;
        CAPTURE(name);
        crash_identity::put_file(path, c.original);
        const std::string old_identity = wav_crash_identify(path);
        crash_recorder disk(folder.native());
        disk.start();
        c.edit(path);
        disk.stop();
        const std::string new_identity = wav_crash_identify(path);
        REQUIRE(new_identity != old_identity);
        crash_check_old_or_new(disk, c.name, path, scratch.native("state.wav"), wav_crash_identify, old_identity, new_identity);
        CHECK(folder.names().size() == 1);
    }
}

TEST_CASE("WAVE tag writes on disk: a disk that fills at any write refuses the write, file byte-identical") {
    crash_identity::folder folder("vorn-wav-full");
    const std::string path = folder.native("a.wav");
    for (const edit_case& c : edit_cases()) {
        const std::string name = c.name;
        CAPTURE(name);
        const int writes = crash_identity::check_full_disk(folder, path, c.original, [&] { c.edit(path); });
        MESSAGE(name << ": refused at each of " << writes << " writes");
        CHECK(writes > 0);
    }
}
