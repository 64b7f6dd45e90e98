#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compressed_inputs/wma/wma_input.h"
#include "compressed_inputs/wma/wma_runtime_thread.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"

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
