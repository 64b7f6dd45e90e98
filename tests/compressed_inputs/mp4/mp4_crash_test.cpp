// The MP4 tag writer stopped at every point: over ALAC files that mp4_crash_test.sh makes with ffmpeg (the
// movie box first and last, chapters, a trailing ID3v1 block, fragments), each edit is recorded on the local
// disk and every content a kill or a power cut could leave must open through the MP4 input with the old tags or the
// new ones and decode to the same audio; a full disk at every write refuses the edit with the file
// byte-identical, or, once the new movie box is in force, leaves the new tags with the write reported done.

#include <doctest/doctest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/support/crash_replay.h"

namespace {

std::string read_whole(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<absent>";
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    std::fclose(f);
    return out;
}

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// What a listener of this player gets from the file: per subsong its length, tags and technical fields (the
// bit rate left out: it follows the file's size) and a digest of its decoded samples. Throws when the file
// does not open or decode.
std::string identify(const std::string& path) {
    const std::string location = "file://" + path;
    std::string out;
    service_ptr<track_info_reader> reader;
    input_open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never, false);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < reader->subsong_count(); ++i) ids.push_back(reader->subsong_id(i));
    for (uint32_t id : ids) {
        track_info_store info;
        reader->get_info(id, info, abort_never);
        char line[64];
        std::snprintf(line, sizeof line, "subsong %u length %.6f\n", id, info.get_length());
        out += line;
        for (uint32_t i = 0; i < info.meta_count(); ++i) {
            for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
                out += std::string("meta ") + info.meta_name(i) + "=" + info.meta_value(i, j) + "\n";
            }
        }
        for (uint32_t i = 0; i < info.info_count(); ++i) {
            if (std::string(info.info_name(i)) == "bitrate") continue;
            out += std::string("info ") + info.info_name(i) + "=" + info.info_value(i) + "\n";
        }
    }
    reader.release();
    for (uint32_t id : ids) {
        service_ptr<track_decoder> decoder;
        input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
        decoder->initialise(id, 0, abort_never);
        audio_block_store block;
        uint64_t h = 0xCBF29CE484222325ull, samples = 0;
        while (decoder->decode_chunk(block, abort_never)) {
            h = fnv(h, block.get_data(), size_t(block.get_sample_count()) * block.get_channels() * sizeof(float));
            samples += block.get_sample_count();
        }
        char line[80];
        std::snprintf(line, sizeof line, "audio %u %llu %016llx\n", id, static_cast<unsigned long long>(samples),
                      static_cast<unsigned long long>(h));
        out += line;
    }
    return out;
}

struct field_edit {
    const char* name;
    std::string value;
};

// Sets the fields of one subsong (by index) through the MP4 input's info writer, as a tag update does.
void write_fields(const std::string& path, uint32_t subsong_index, const std::vector<field_edit>& edits) {
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), ("file://" + path).c_str(), abort_never, false);
    const uint32_t id = writer->subsong_id(subsong_index);
    track_info_store info;
    writer->get_info(id, info, abort_never);
    for (const field_edit& e : edits) info.meta_set(e.name, track_info::npos, e.value.c_str(), track_info::npos);
    writer->stage_info(id, info, abort_never);
    writer->commit_info(abort_never);
}

void copy_file(const std::string& from, const std::string& to) {
    REQUIRE_MESSAGE(CopyFileA(from.c_str(), to.c_str(), FALSE), "copy " << from << " to " << to);
}

struct crash_case {
    const char* name;
    const char* fixture;
    // Edits made before the recorded one (the file as an earlier edit of this player left it).
    std::vector<std::vector<field_edit>> earlier;
    uint32_t subsong_index;
    std::vector<field_edit> edit;
};

}  // namespace

TEST_CASE("mp4 crash child: every stop of a tag edit leaves the old tags or the new" * doctest::skip()) {
    compressed_test::services_built();
    const char* dir_env = std::getenv("VORN_MP4_CRASH_DIR");
    REQUIRE(dir_env);
    const std::string dir = dir_env;
    const std::string scratch = dir + "\\scratch";
    CreateDirectoryA(scratch.c_str(), nullptr);
    const std::string long_text(700, 'L');
    const std::vector<crash_case> cases = {
        {"moov last, growing", "last.m4a", {}, 0, {{"title", "A new title " + long_text}, {"album", "New album"}}},
        {"moov last, shrinking", "last.m4a", {}, 0, {{"title", "T"}, {"comment", "c"}}},
        {"moov first, growing", "first.m4a", {}, 0, {{"title", "A new title " + long_text}, {"album", "New album"}}},
        {"moov first, shrinking", "first.m4a", {}, 0, {{"title", "T"}, {"comment", "c"}}},
        {"moov last, second edit into the freed box", "last.m4a", {{{"title", "First edit"}}}, 0,
         {{"title", "Second edit"}, {"comment", "c"}}},
        {"moov first, second edit growing past the freed box", "first.m4a", {{{"title", "First edit"}}}, 0,
         {{"title", "Second edit " + long_text}}},
        {"moov last, the new box's header across a sector boundary", "across.m4a", {}, 0, {{"title", "New"}}},
        {"moov last, with an ID3v1 block after it", "id3v1.m4a", {}, 0, {{"title", "New"}}},
        {"chapters, one chapter retitled", "chapters.m4a", {}, 1, {{"title", "Second chapter " + long_text}}},
        {"chapters, moov first, first chapter retitled", "chapters-first.m4a", {}, 0, {{"title", "1"}}},
        {"fragmented, growing through a copy", "fragmented.m4a", {}, 0, {{"title", "A new title " + long_text}}},
        {"fragmented, second edit into the room the copy left", "fragmented.m4a", {{{"title", "First edit " + long_text}}},
         0, {{"title", "Second"}, {"comment", "c"}}},
    };
    int index = 0;
    for (const crash_case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        const std::string folder = dir + "\\case" + std::to_string(++index);
        CreateDirectoryA(folder.c_str(), nullptr);
        const std::string path = folder + "\\a.m4a";
        const std::string fixture = dir + "\\" + c.fixture;
        copy_file(fixture, path);
        for (const auto& earlier : c.earlier) write_fields(path, 0, earlier);
        const std::string old_identity = identify(path);
        const std::string old_bytes = read_whole(path);

        crash_recorder disk(folder);
        disk.start();
        write_fields(path, c.subsong_index, c.edit);
        disk.stop();
        const int writes = disk.writes_seen();
        const std::string new_identity = identify(path);
        CHECK(new_identity != old_identity);
        // The states that are neither, counted here as well; and each state takes the next edit.
        size_t neither = 0, unwritable = 0;
        const std::string again = scratch + "\\again.m4a";
        auto checked = [&](const std::string& state) {
            std::string seen;
            try {
                seen = identify(state);
            } catch (...) {
                ++neither;
                throw;
            }
            if (seen != old_identity && seen != new_identity) ++neither;
            copy_file(state, again);
            try {
                write_fields(again, c.subsong_index, {{"title", "Again"}});
                if (identify(again).find("meta title=Again\n") == std::string::npos) ++unwritable;
            } catch (const std::exception& e) {
                MESSAGE("the next edit fails: " << std::string(e.what()));
                ++unwritable;
            }
            return seen;
        };
        crash_check_old_or_new(disk, c.name, path, scratch + "\\state.m4a", checked, old_identity, new_identity);
        std::printf("crash %s: %zu states neither old nor new, %zu that the next edit cannot write\n", c.name,
                    neither, unwritable);
        CHECK(neither == 0);
        CHECK(unwritable == 0);

        // A full disk at each write in turn.
        int refused = 0, done = 0;
        for (int k = 1; k <= writes; ++k) {
            CAPTURE(k);
            copy_file(fixture, path);
            for (const auto& earlier : c.earlier) write_fields(path, 0, earlier);
            crash_recorder full(folder);
            full.fail_write(k);
            full.start();
            std::string error;
            try {
                write_fields(path, c.subsong_index, c.edit);
            } catch (const ketrel_io::exception_io& e) {
                error = e.what();
                if (error.empty()) error = "<no text>";
            }
            full.stop();
            if (!error.empty()) {
                ++refused;
                CHECK(read_whole(path) == old_bytes);
            } else {
                ++done;
                CHECK(identify(path) == new_identity);
            }
        }
        std::printf("full disk %s: %d writes, %d refused with the file as it was, %d done with the new tags\n",
                    c.name, writes, refused, done);
        CHECK(refused >= 1);
    }
}
