// A WMA tag write stopped at any instant (run by wma_crash_test.sh on a file ffmpeg made): killed after any
// operation, or the power gone with any unflushed write lost, the file reads with the old fields and the same
// decoded length, or the new fields; a full disk at any write refuses the write and leaves the file byte for
// byte, with no temporary beside it. The runtime edits its closed copy through handles of its own: those
// changes reach the recording as one whole-file change of the copy at the replace.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compressed_inputs/wma/asf_header.h"
#include "compressed_inputs/wma/wma_fields.h"
#include "compressed_inputs/wma/wma_header_info.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"
#include "tests/support/crash_replay.h"

namespace {

std::string bytes_of(const std::string& path) {
    std::string out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(absent)";
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

int temporaries_in(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\temp-*.tmp").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (FindNextFileA(h, &found));
    FindClose(h);
    return n;
}

// The fields a reader of this player sees and the length of the decoded audio in samples.
std::string identify(const std::string& path) {
    const std::string location = "file://" + path;
    std::string out;
    {
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never, false);
        track_info_store info;
        reader->get_info(reader->subsong_id(0), info, abort_never);
        for (const char* name : {"title", "artist", "album"}) {
            const char* value = info.meta_get_first(name);
            out += std::string(name) + "=" + (value ? value : "") + ";";
        }
    }
    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
    decoder->initialise(decoder->subsong_id(0), decoder_flag_playback, abort_never);
    audio_block_store block;
    uint64_t samples = 0;
    while (decoder->decode_chunk(block, abort_never)) samples += block.get_sample_count();
    return out + "samples=" + std::to_string(samples);
}

void write_title(const std::string& path, const char* title) {
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), ("file://" + path).c_str(), abort_never, false);
    track_info_store info;
    writer->get_info(0, info, abort_never);
    info.meta_set("title", track_info::npos, title, track_info::npos);
    info.meta_set("album", track_info::npos, "A new album name", track_info::npos);
    writer->stage_info(0, info, abort_never);
    writer->commit_info(abort_never);
}

void put_bytes(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// The runtime's metadata editor, where it has one (Windows; Wine has none): it opens the closed copy by its
// path and rewrites it through handles of its own, which the recording never sees. This stand-in does the same
// with the program's own header builder.
bool stand_in_editor(const std::wstring& copy, const std::vector<wma_string_attribute>& values) {
    const std::string path = kpl::utf8_string_from_utf16(copy.c_str()).c_str();
    const std::string old = bytes_of(path);
    file_stream_ref memory = memory_file::create();
    memory->write(old.data(), old.size(), abort_never);
    memory->seek(0, abort_never);
    asf_header header;
    asf_header_read(*memory, header, abort_never);
    const std::vector<uint8_t> head = asf_header_retag(header, values, old.size() - header.bytes.size());
    put_bytes(path, std::string(head.begin(), head.end()) + old.substr(header.bytes.size()));
    return true;
}

void write_title_by_editor(const std::string& path, const char* title) {
    const std::string location = "file://" + path;
    // The fields the file has, with the same two changed as the input's writer changes them.
    track_info_store info;
    {
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never, false);
        reader->get_info(reader->subsong_id(0), info, abort_never);
    }
    info.meta_set("title", track_info::npos, title, track_info::npos);
    info.meta_set("album", track_info::npos, "A new album name", track_info::npos);
    std::vector<wma_string_attribute> values;
    wma_attributes_from_info(info, values);
    file_stream_ref file;
    file_system_open(file, location.c_str(), open_mode_modify, abort_never);
    REQUIRE(wma_rewrite_through_copy(
        file, location.c_str(), [&](const std::wstring& copy) { return stand_in_editor(copy, values); }, abort_never));
}

}  // namespace

// VORN_WMA_CRASH_DIR: a folder holding only "a.wma"; VORN_WMA_CRASH_SCRATCH: a folder for the states.
TEST_CASE("wma child: a tag write stopped at any instant, and on a full disk" * doctest::skip()) {
    const char* dir = std::getenv("VORN_WMA_CRASH_DIR");
    const char* scratch = std::getenv("VORN_WMA_CRASH_SCRATCH");
    REQUIRE(dir);
    REQUIRE(scratch);
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    const std::string path = std::string(dir) + "\\a.wma";
    const std::string old_bytes = bytes_of(path);
    const std::string old_identity = identify(path);

    crash_recorder disk(dir);
    disk.start();
    write_title(path, "A new title");
    disk.stop();
    std::printf("wma write operations:\n%s", disk.describe().c_str());
    const std::string new_identity = identify(path);
    CHECK(new_identity.find("title=A new title;") != std::string::npos);
    CHECK(new_identity != old_identity);
    const crash_counts counts = crash_check_old_or_new(disk, "wma", path, std::string(scratch) + "\\state.wma",
                                                       identify, old_identity, new_identity);
    CHECK(counts.failures == 0);
    const int writes = disk.writes_seen();
    REQUIRE(writes > 0);

    // The old file back, then a full disk at each write in turn.
    for (int k = 1; k <= writes; ++k) {
        CAPTURE(k);
        put_bytes(path, old_bytes);
        disk.fail_write(k);
        disk.start();
        CHECK_THROWS_AS(write_title(path, "A new title"), ketrel_io::exception_io_device_full);
        disk.stop();
        CHECK(bytes_of(path) == old_bytes);
        CHECK(temporaries_in(dir) == 0);
    }
    disk.fail_write(0);
    std::printf("wma full disk: %d writes refused, file unchanged\n", writes);

    // The way of the runtime's editor: the copy written and closed, changed by the editor's own handles, then
    // reopened, flushed and put in place.
    put_bytes(path, old_bytes);
    crash_recorder editor_disk(dir);
    editor_disk.start();
    write_title_by_editor(path, "A new title");
    editor_disk.stop();
    std::printf("wma write through the editor, operations:\n%s", editor_disk.describe().c_str());
    CHECK(identify(path) == new_identity);
    const crash_counts editor_counts = crash_check_old_or_new(
        editor_disk, "wma through the editor", path, std::string(scratch) + "\\state.wma", identify, old_identity,
        new_identity);
    CHECK(editor_counts.failures == 0);
}
