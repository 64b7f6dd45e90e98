#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/wma/wma_input.h"
#include "compressed_inputs/wma/wma_runtime_thread.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/stuck_calls.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"
#include "tests/compressed_inputs/wma/asf_builder.h"

TEST_CASE("WMA input: local wma, wmv and asf files by extension only; remote paths refused before any loading") {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    input_service& input = wma_input_service();
    struct row {
        const char* path;
        const char* extension;
        bool accepted;
    };
    const row rows[] = {
        {"file://C:\\Music\\a.wma", "wma", true},  {"file://C:\\Music\\a.WMA", "WMA", true},
        {"file://C:\\Music\\a.wmv", "wmv", true},  {"file://C:\\Music\\a.Asf", "Asf", true},
        {"file://C:\\Music\\a.mp3", "mp3", false}, {"file://C:\\Music\\a.wmax", "wmax", false},
        {"http://example.com/a.wma", "wma", false}, {"mms://example.com/a.asf", "asf", false},
    };
    for (const row& r : rows) {
        CAPTURE(r.path);
        CHECK(input.accepts_extension(r.path, r.extension) == r.accepted);
    }
    CHECK_FALSE(input.accepts_content_type("audio/x-ms-wma"));
    CHECK_FALSE(input.accepts_content_type("video/x-ms-asf"));

    service_ptr<track_info_reader> reader;
    CHECK_THROWS_AS(input.open_info_reader(reader, file_stream_ref(), "http://example.com/a.wma", abort_never),
                    ketrel_io::exception_io_object_is_remote);
    CHECK_THROWS_AS(input.open_info_reader(reader, file_stream_ref(), "file://C:\\no such folder\\a.wma", abort_never),
                    ketrel_io::exception_io);
    CHECK(!reader.get());
}

namespace {

// Every field of an info as sorted "kind name=value" lines, and the length.
std::string describe_info(const track_info& info) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
            lines.push_back(std::string("meta ") + info.meta_name(i) + "=" + info.meta_value(i, j));
        }
    }
    for (uint32_t i = 0; i < info.info_count(); ++i) {
        lines.push_back(std::string("info ") + info.info_name(i) + "=" + info.info_value(i));
    }
    char length[64];
    std::snprintf(length, sizeof length, "length %.7f", info.get_length());
    lines.push_back(length);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A whole small file: the header, the Data Object's own 50 bytes and `packets` packets of 3200 bytes (the
// packet size the builder's File Properties state).
asf_test::bytes asf_file(const std::vector<asf_test::bytes>& objects, int packets = 1) {
    using namespace asf_test;
    bytes b = header(objects);
    bytes data(data_guid.b, data_guid.b + 16);
    put64(data, 50 + 3200ull * packets);
    data.insert(data.end(), 16, 0x22);   // file id
    put64(data, static_cast<uint64_t>(packets));
    data.push_back(1);
    data.push_back(1);
    data.insert(data.end(), 3200u * packets, 0);
    append(b, data);
    return b;
}

file_stream_ref file_with(const asf_test::bytes& b) {
    file_stream_ref f = memory_file::create();
    f->write(b.data(), b.size(), abort_never);
    f->seek(0, abort_never);
    return f;
}

void set64(asf_test::bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST_CASE("WMA info opens: the header answers them without the runtime, as the runtime's path would") {
    using namespace asf_test;
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    const bool runtime_loaded_before = GetModuleHandleW(L"wmvcore.dll") != nullptr;
    const bytes file = asf_file({
        file_properties(35290000 + 30000000, 3000, 0),
        audio_stream(1, 0x161, 2, 44100, 16000, 16),
        content_description("Song", "Band", nullptr, "Notes", nullptr),
        extended_content({{"WM/AlbumTitle", 0, wide("Album")}, {"WM/Track", 3, dword_value(4)}}),
        header_extension({metadata_list(metadata_library_guid,
                                        {{0, "WM/Mood", 0, wide("calm")}, {1, "WM/Genre", 0, wide("Jazz")}})}),
    });
    service_ptr<track_info_reader> reader;
    wma_input_service().open_info_reader(reader, file_with(file), "file://C:\\built.wma", abort_never);
    track_info_store info;
    reader->get_info(0, info, abort_never);
    // The length played: the header's 3.529 s less the codec's delay the decode leaves out (2048 samples).
    CHECK(describe_info(info) ==
          "info bitrate=128\ninfo channels=2\ninfo codec=WMA\ninfo codec_profile=V8\ninfo encoding=lossy\n"
          "info samplerate=44100\nlength 3.4825601\nmeta album=Album\nmeta artist=Band\nmeta comment=Notes\n"
          "meta genre=Jazz\nmeta mood=calm\nmeta title=Song\nmeta tracknumber=5\n");
    if (!runtime_loaded_before) CHECK_MESSAGE(!GetModuleHandleW(L"wmvcore.dll"), "an info open loaded the runtime");

    // Lossless and PCM streams state their bits; formats the header describes fully.
    struct format_row {
        uint16_t tag;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        const char* expected;
        const char* length;   // WMA 1 and 2: less the codec's delay
    };
    const format_row formats[] = {
        {0x163, 2, 96000, 24, "info bitspersample=24\ninfo channels=2\ninfo codec=WMA\ninfo codec_profile=Lossless\n"
                              "info encoding=lossless\ninfo samplerate=96000\n", "1.0000000"},
        {0x01, 1, 8000, 8, "info bitspersample=8\ninfo channels=1\ninfo codec=PCM\ninfo encoding=lossless\n"
                           "info samplerate=8000\n", "1.0000000"},
        {0x162, 6, 48000, 24, "info channels=6\ninfo codec=WMA\ninfo codec_profile=V9\ninfo encoding=lossy\n"
                              "info samplerate=48000\n", "1.0000000"},
        {0x160, 1, 22050, 16, "info channels=1\ninfo samplerate=22050\n", "0.9535601"},
    };
    for (const format_row& r : formats) {
        CAPTURE(r.tag);
        const bytes f = asf_file({file_properties(10000000, 0, 0), audio_stream(2, r.tag, r.channels, r.rate, 0, r.bits)});
        service_ptr<track_info_reader> rd;
        wma_input_service().open_info_reader(rd, file_with(f), "file://C:\\f.wma", abort_never);
        track_info_store fi;
        rd->get_info(0, fi, abort_never);
        CHECK(describe_info(fi) == std::string("info bitrate=0\n") + r.expected + "length " + r.length + "\n");
    }
}

TEST_CASE("WMA info opens: hostile headers are refused as damage, without the runtime") {
    using namespace asf_test;
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    const bytes fp = file_properties(10000000, 0, 0);
    const bytes stream = audio_stream(1, 0x161, 2, 44100, 16000, 16);
    struct row {
        const char* name;
        bytes file;
        const char* message;
    };
    std::vector<row> rows;
    {
        bytes b = asf_file({fp, stream});
        set64(b, 16, b.size() + 1000);   // the header's size past the end of the file
        rows.push_back({"header size past the file", b, "Corrupted ASF header"});
        set64(b, 16, 60ull * 1024 * 1024);
        rows.push_back({"header of 60 MiB in a small file", b, "Corrupted ASF header"});
        set64(b, 16, ~0ull);
        rows.push_back({"header size 2^64 - 1", b, "Corrupted ASF header"});
    }
    {
        bytes ecd = extended_content({{"WM/Genre", 0, wide("Rock")}});
        ecd[24] = 0x60, ecd[25] = 0xEA;   // 60,000 entries in an object holding one
        rows.push_back({"entry count too large", asf_file({fp, stream, ecd}), "Corrupted ASF header"});
    }
    {
        bytes lib = metadata_list(metadata_library_guid, {{0, "WM/Mood", 0, wide("calm")}});
        lib[24 + 2 + 8] = 0xFF, lib[24 + 2 + 9] = 0xFF, lib[24 + 2 + 10] = 0xFF, lib[24 + 2 + 11] = 0x7F;   // value length
        rows.push_back({"metadata value past its object", asf_file({fp, stream, header_extension({lib})}),
                        "Corrupted ASF header"});
    }
    {
        bytes s = stream;
        s[24 + 40] = 0xF0, s[24 + 41] = 0xFF;   // type-specific data past the object
        rows.push_back({"stream format past its object", asf_file({fp, s}), "Corrupted ASF header"});
    }
    {
        bytes child = stream;
        set64(child, 16, 1ull << 40);   // an object claiming more than its header
        rows.push_back({"object past the header", asf_file({fp, child}), "Corrupted ASF header"});
    }
    {
        bytes cd = content_description("Song", nullptr, nullptr, nullptr, nullptr);
        cd[24] = 0xFF, cd[25] = 0xFF;
        rows.push_back({"description length past its object", asf_file({fp, stream, cd}), "Corrupted ASF header"});
    }
    rows.push_back({"no sample rate", asf_file({fp, audio_stream(1, 0x161, 2, 0, 16000, 16)}), "audio format"});
    rows.push_back({"no channels", asf_file({fp, audio_stream(1, 0x161, 0, 44100, 16000, 16)}), "audio format"});
    rows.push_back({"rate over 2822400 Hz", asf_file({fp, audio_stream(1, 0x162, 2, 0xFFFFFFFFu, 16000, 16)}),
                    "audio format"});
    rows.push_back({"lossless of 12 bits", asf_file({fp, audio_stream(1, 0x163, 2, 44100, 16000, 12)}),
                    "audio format"});
    rows.push_back({"no File Properties", asf_file({stream}), "Corrupted ASF header"});
    {
        bytes b = asf_file({fp, stream});
        const size_t header_size = b.size() - 50 - 3200;
        b.resize(header_size + 50 + 100);
        rows.push_back({"no complete data packet", b, "no complete data packet"});
    }
    for (const row& r : rows) {
        CAPTURE(r.name);
        const DWORD start = GetTickCount();
        service_ptr<track_info_reader> reader;
        std::string text;
        try {
            wma_input_service().open_info_reader(reader, file_with(r.file), "file://C:\\hostile.wma", abort_never);
            track_info_store info;
            reader->get_info(0, info, abort_never);
        } catch (const ketrel_io::exception_io_data& e) {
            text = e.what();
        }
        CHECK_MESSAGE(text.find(r.message) != std::string::npos, "got '", text, "'");
        CHECK(GetTickCount() - start < 2000);
    }
}

// Run by the script test on the WMA files it makes (VORN_WMA_FILE, a Windows path): the info of an info open,
// which the header answers, and of a decoder's open, which asks the runtime's reader, into VORN_WMA_OUT as
// "header:" and "runtime:" blocks; the script compares them. An info open of a fresh process loads no runtime.
TEST_CASE("wma child: info from the header and from the runtime" * doctest::skip()) {
    const char* path = std::getenv("VORN_WMA_FILE");
    const char* out_path = std::getenv("VORN_WMA_OUT");
    REQUIRE(path);
    REQUIRE(out_path);
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    const std::string location = std::string("file://") + path;
    std::string header_text, runtime_text;
    {
        service_ptr<track_info_reader> r;
        input_open_info_reader(r, file_stream_ref(), location.c_str(), abort_never, false);
        track_info_store info;
        r->get_info(0, info, abort_never);
        header_text = describe_info(info);
        CHECK_MESSAGE(!GetModuleHandleW(L"wmvcore.dll"), "an info open loaded the runtime");
    }
    {
        service_ptr<track_decoder> d;
        input_open_decoder(d, file_stream_ref(), location.c_str(), abort_never, false);
        track_info_store info;
        d->get_info(0, info, abort_never);
        runtime_text = describe_info(info);
    }
    FILE* out = std::fopen(out_path, "wb");
    REQUIRE(out);
    std::fprintf(out, "header:\n%sruntime:\n%s", header_text.c_str(), runtime_text.c_str());
    std::fclose(out);
}

// Run by the script test: the program's end past a runtime call that never returns. A stand-in call that waits
// for ever is given up after its time-out, something is saved (VORN_WMA_OUT), and the process ends through the
// entry's end with status 7; the script reads the status, the saved file and the printed lines.
TEST_CASE("wma child: the end past a call that never returns" * doctest::skip()) {
    const char* out_path = std::getenv("VORN_WMA_OUT");
    REQUIRE(out_path);
    CHECK(stuck_calls_count() == 0);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* thread = new wma_runtime_thread(nullptr);
    std::string text;
    try {
        thread->call([never] { WaitForSingleObject(never, INFINITE); }, abort_never, 0.5);
    } catch (const ketrel_io::exception_io_data& e) {
        text = e.what();
    }
    CHECK(text.find("does not respond") != std::string::npos);
    CHECK(stuck_calls_count() == 1);
    delete thread;   // given up: left to its call
    // Something the program saves at its end, and text the C runtime still buffers.
    FILE* out = std::fopen(out_path, "wb");
    REQUIRE(out);
    std::fputs("saved\n", out);
    std::fclose(out);
    std::printf("buffered line before the end\n");
    process_end_status(7);
    std::printf("process_end_status returned\n");
}

// Run by the script test on a file that makes the runtime's reader fail (VORN_WMA_FILE, a Windows path): Wine's
// reader refuses such a file at once when it is the first the process opens, but once it has opened files it
// waits for ever instead now and then (a race inside Wine: from one open in ten to none in hundreds). Opened
// again and again as the player opens files (info, decode, a tag write to a copy of its own, "FILE.K.wma", made
// here), with the time-out of the calls shortened, until two opens waited (60 rounds at most). One line per
// attempt into VORN_WMA_OUT: "K STEP MS TEXT"; the script judges them.
TEST_CASE("wma child: a file the runtime can wait on for ever, opened again and again" * doctest::skip()) {
    const char* path = std::getenv("VORN_WMA_FILE");
    const char* out_path = std::getenv("VORN_WMA_OUT");
    REQUIRE(path);
    REQUIRE(out_path);
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    FILE* out = std::fopen(out_path, "wb");
    REQUIRE(out);
    struct timeout_scope {
        timeout_scope() { wma_runtime_set_timeout(3); }
        ~timeout_scope() { wma_runtime_set_timeout(wma_runtime_default_timeout); }
    } shorter;
    const std::string location = std::string("file://") + path;
    int waited = 0;
    for (int k = 0; k < 60 && waited < 2; ++k) {
        const std::string copy = std::string(path) + "." + std::to_string(k) + ".wma";
        REQUIRE(CopyFileA(path, copy.c_str(), FALSE));
        for (const char* step : {"info", "decode", "write"}) {
            const DWORD start = GetTickCount();
            std::string text = "accepted";
            try {
                if (std::strcmp(step, "info") == 0) {
                    service_ptr<track_info_reader> r;
                    input_open_info_reader(r, file_stream_ref(), location.c_str(), abort_never, false);
                    track_info_store info;
                    r->get_info(r->subsong_id(0), info, abort_never);
                } else if (std::strcmp(step, "decode") == 0) {
                    service_ptr<track_decoder> d;
                    input_open_decoder(d, file_stream_ref(), location.c_str(), abort_never, false);
                    d->initialise(d->subsong_id(0), decoder_flag_playback, abort_never);
                    audio_block_store block;
                    while (d->decode_chunk(block, abort_never)) {
                    }
                } else {
                    service_ptr<track_info_writer> w;
                    input_open_info_writer(w, file_stream_ref(), ("file://" + copy).c_str(), abort_never, false);
                    track_info_store info;
                    w->get_info(0, info, abort_never);
                    info.meta_set("title", track_info::npos, "x", track_info::npos);
                    w->stage_info(0, info, abort_never);
                    w->commit_info(abort_never);
                }
            } catch (const ketrel_io::exception_io& e) {
                text = e.what();
            }
            if (text.find("does not respond") != std::string::npos) ++waited;
            std::fprintf(out, "%d %s %lu %s\n", k, step, static_cast<unsigned long>(GetTickCount() - start),
                         text.c_str());
            std::fflush(out);
        }
    }
    std::fclose(out);
}
