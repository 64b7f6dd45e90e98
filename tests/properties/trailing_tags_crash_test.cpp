// Writes of tags at the end of a file (APEv2 and ID3v1 on WavPack, Musepack and MP3, Musepack's header
// ReplayGain) and "Remove tags", stopped at every point a kill or a power cut could stop them: each state the
// disk could keep opens in this player with the old tags and audio or the new ones. And a disk that fills up
// at any write: the edit is refused with a message and the file keeps every byte.
//
// Run by trailing_crash_test.sh with VORN_CRASH_FIXTURES naming a folder (a Windows path) that holds
// tone.wv (WavPack, APEv2 "Title=Old"), tone.mpc (Musepack SV8, APEv2 "Title=Old") and tone.mp3 (no tags).

#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "inputs/safe_rewrite.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/track_info.h"
#include "properties/file_end_tags.h"
#include "tests/support/crash_replay.h"

namespace {

void registry_built() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

std::wstring wide(const std::string& s) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, s.c_str(), s.size());
    return std::wstring(w.c_str());
}

std::string trailing_tags_crash_bytes_of(const std::string& path) {
    std::string out;
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

void put_bytes(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD n = 0;
    REQUIRE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    CloseHandle(h);
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(wide(folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char name[MAX_PATH * 3];
        WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, name, sizeof name, nullptr, nullptr);
        out.push_back(name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return out;
}

std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    return s;
}

std::string location(const std::string& path) { return "file://" + path; }

// What this player shows of the file: every field and ReplayGain value its reader gives, the tag kinds, the
// length, and a digest of every decoded sample.
std::string identify(const std::string& path) {
    const std::string where = location(path);
    std::string out;
    {
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file_stream_ref(), where.c_str(), abort_never, false);
        track_info_store info;
        reader->get_info(0, info, abort_never);
        for (uint32_t i = 0; i < info.meta_count(); ++i) {
            out += info.meta_name(i);
            for (uint32_t j = 0; j < info.meta_value_count(i); ++j) out += std::string(j ? "|" : "=") + info.meta_value(i, j);
            out += "; ";
        }
        const replaygain_values rg = info.get_replaygain();
        char text[160];
        std::snprintf(text, sizeof text, "gain %.2f/%.2f peak %.4f/%.4f; length %.6f; ", rg.track_gain, rg.album_gain,
                      rg.track_peak, rg.album_peak, info.get_length());
        out += text;
        const char* kinds = info.info_get_by_name("tagtype");
        out += std::string("tagtype ") + (kinds ? kinds : "-");
    }
    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file_stream_ref(), where.c_str(), abort_never, false);
    decoder->initialise(0, 0, abort_never);
    audio_block_store block;
    uint64_t digest = 1469598103934665603ull, samples = 0;
    while (decoder->decode_chunk(block, abort_never)) {
        const size_t n = size_t(block.get_sample_count()) * block.get_channels();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(block.get_data());
        for (size_t i = 0; i < n * sizeof(float); ++i) digest = (digest ^ p[i]) * 1099511628211ull;
        samples += n;
    }
    char text[80];
    std::snprintf(text, sizeof text, "; audio %llu %016llx", static_cast<unsigned long long>(samples),
                  static_cast<unsigned long long>(digest));
    return out + text;
}

// Sets fields through the file's input, as the properties dialog does: "replaygain_*" names set ReplayGain,
// an empty value removes the field.
void write_fields(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), location(path).c_str(), abort_never, false);
    track_info_store info;
    writer->get_info(0, info, abort_never);
    for (const auto& f : fields) {
        if (info.replaygain_try_set_field(f.first.c_str(), f.second.c_str())) continue;
        const int32_t at = info.meta_find(f.first.c_str());
        if (at >= 0) info.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(at)));
        if (!f.second.empty()) info.meta_add(f.first.c_str(), track_info::npos, f.second.c_str(), track_info::npos);
    }
    writer->stage_info(0, info, abort_never);
    writer->commit_info(abort_never);
}

// Gives an MP3 the tags the writer leaves for `flags` (tag_flag_*), written through the program's own
// tag writer.
void tag_mp3(const std::string& path, uint32_t flags) {
    file_stream_ref file;
    filesystem_open_mode(file, location(path).c_str(), 2, abort_never);
    track_info_store info;
    info.meta_add("title", track_info::npos, "Old", track_info::npos);
    info.meta_add("artist", track_info::npos, "Band", track_info::npos);
    safe_rewrite rewrite(location(path).c_str());
    trailing_tags_write(rewrite, *file, flags, info, abort_never);
    rewrite.commit(file, abort_never);
}

std::string fixtures() {
    const char* dir = std::getenv("VORN_CRASH_FIXTURES");
    REQUIRE(dir);
    return dir;
}

struct crash_case {
    const char* name;
    const char* fixture;                              // a file of the fixture folder
    std::function<void(const std::string&)> setup;    // before the edit (not recorded); may be empty
    std::function<void(const std::string&)> edit;
    const char* shown_after;                          // a piece of the new identity, in lower case
};

// One edit recorded and replayed at every kill point and power-cut set; then the same edit failed at each of
// its writes as by a full disk.
void run_case(const crash_case& c) {
    registry_built();
    const std::string name = c.name;
    CAPTURE(name);
    const std::string base = fixtures();
    const std::string folder = base + "\\" + c.name;
    const std::string states = base + "\\" + c.name + "-states";
    CreateDirectoryW(wide(folder).c_str(), nullptr);
    CreateDirectoryW(wide(states).c_str(), nullptr);
    const std::string target = folder + "\\" + c.fixture;
    put_bytes(target, trailing_tags_crash_bytes_of(base + "\\" + c.fixture));
    if (c.setup) c.setup(target);
    const std::string original = trailing_tags_crash_bytes_of(target);
    const std::string old_identity = identify(target);

    crash_recorder disk(folder);
    disk.start();
    c.edit(target);
    disk.stop();
    const std::string new_identity = identify(target);
    CHECK(new_identity != old_identity);
    CHECK_MESSAGE(lower(new_identity).find(c.shown_after) != std::string::npos, new_identity);
    const std::string extension = std::string(c.fixture).substr(std::string(c.fixture).rfind('.'));
    const crash_counts counts = crash_check_old_or_new(disk, c.name, target, states + "\\state" + extension, identify,
                                                       old_identity, new_identity);
    CHECK(counts.failures == 0);
    CHECK(counts.kill_points > 0);
    MESSAGE(disk.describe());

    // A full disk at each write: refused with a message, every byte as it was, nothing left beside it.
    const int writes = disk.writes_seen();
    for (int k = 1; k <= writes; ++k) {
        CAPTURE(k);
        put_bytes(target, original);
        crash_recorder full(folder);
        full.fail_write(k);
        full.start();
        std::string message;
        try {
            c.edit(target);
        } catch (const std::exception& e) {
            message = e.what();
            if (message.empty()) message = "(no text)";
        }
        full.stop();
        CHECK_MESSAGE(!message.empty(), "the edit reported success");
        CHECK(trailing_tags_crash_bytes_of(target) == original);
        CHECK(files_in(folder) == std::vector<std::string>{c.fixture});
    }
    std::printf("full disk %s: %d writes, each refused with the file unchanged\n", c.name, writes);
}

const std::string long_title(700, 'L');

void edit_title(const std::string& path, const std::string& title) { write_fields(path, {{"title", title}}); }

}  // namespace

TEST_CASE("crash: WavPack APEv2 writes" * doctest::skip()) {
    const crash_case cases[] = {
        {"wavpack-grows", "tone.wv", nullptr, [](const std::string& p) { edit_title(p, long_title); }, "title=lll"},
        {"wavpack-same-length", "tone.wv", nullptr, [](const std::string& p) { edit_title(p, "New"); }, "title=new"},
    };
    for (const crash_case& c : cases) run_case(c);
}

TEST_CASE("crash: Musepack ReplayGain in the header and the APEv2 tag" * doctest::skip()) {
    const crash_case cases[] = {
        {"musepack-gain-and-title", "tone.mpc", nullptr,
         [](const std::string& p) {
             write_fields(p, {{"replaygain_track_gain", "-3.50 dB"}, {"replaygain_track_peak", "0.900000"},
                              {"replaygain_album_gain", "-4.25 dB"}, {"replaygain_album_peak", "0.950000"},
                              {"title", long_title}});
         },
         "gain -3.50/-4.25"},
        // The tag as this program writes it already: only the header's gain fields change, in place.
        {"musepack-gain-only", "tone.mpc", [](const std::string& p) { write_fields(p, {{"title", "Old"}}); },
         [](const std::string& p) {
             write_fields(p, {{"replaygain_track_gain", "-6.00 dB"}, {"replaygain_track_peak", "0.800000"}});
         },
         "gain -6.00"},
        // A gain the header holds beside the old title: the new title and gains arrive together.
        {"musepack-gain-then-title", "tone.mpc",
         [](const std::string& p) { write_fields(p, {{"replaygain_track_gain", "-1.00 dB"}}); },
         [](const std::string& p) { write_fields(p, {{"replaygain_track_gain", "-2.00 dB"}, {"title", "Newer"}}); },
         "gain -2.00"},
    };
    for (const crash_case& c : cases) run_case(c);
}

TEST_CASE("crash: MP3 with APEv2 and ID3v1" * doctest::skip()) {
    const crash_case cases[] = {
        {"mp3-ape-id3v1", "tone.mp3",
         [](const std::string& p) { tag_mp3(p, tag_flag_apev2 | tag_flag_id3v1); },
         [](const std::string& p) { edit_title(p, long_title); }, "title=lll"},
    };
    for (const crash_case& c : cases) run_case(c);
}

TEST_CASE("crash: Remove tags" * doctest::skip()) {
    auto strip = [](const std::string& p) { tag_strip_file_ends(location(p).c_str(), abort_never); };
    const crash_case cases[] = {
        {"remove-mp3-all-kinds", "tone.mp3",
         [](const std::string& p) { tag_mp3(p, tag_flag_id3v2 | tag_flag_apev2 | tag_flag_id3v1); }, strip,
         "tagtype -"},
        {"remove-wavpack-ape", "tone.wv", nullptr, strip, "tagtype -"},
    };
    for (const crash_case& c : cases) run_case(c);
}
