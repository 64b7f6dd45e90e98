// The decoder slot refreshing the info of a file's handles as it opens the file, through the tag operations'
// info hints: the handles take every subsong's info, a data error while reading it opens the decoder afresh,
// and a refresh that fails leaves no decoder behind under another file's path.
#include <doctest/doctest.h>

#include <string>

#include "foundation/kpl/io_exceptions.h"
#include "metadata/audio_block.h"
#include "metadata/browse_fields.h"
#include "metadata/decoding/decoder_slot.h"
#include "metadata/track_handle.h"
#include "metadata/track_info.h"
#include "tests/metadata/decoding/fake_input.h"

namespace {

const char* const path_a = "file://C:\\slot\\a.fakedec";
const char* const path_b = "file://C:\\slot\\b.fakedec";

void open_track(decoder_slot& slot, const char* path, uint32_t subsong) {
    decoder_open_for_track(slot, {file_stream_ref(), fake_input::handle(path, subsong), 4, abort_never, false, false});
}

}  // namespace

TEST_CASE("decoder slot: opening a new file refreshes the info of its handles") {
    fake_input_ensure_services();
    fake_input::reset();
    fake_input::file_setup s;
    s.subsongs = 2;
    fake_input::set(path_a, s);

    track_handle_ref one = fake_input::handle(path_a, 1), two = fake_input::handle(path_a, 2);
    decoder_slot slot;
    open_track(slot, path_a, 1);
    browse_fields_builder record;
    REQUIRE(one->copy_browse_fields(record));
    CHECK(std::string(record.get(browse_title)) == std::string(path_a) + " #1");
    REQUIRE(two->copy_browse_fields(record));
    CHECK(std::string(record.get(browse_title)) == std::string(path_a) + " #2");
    CHECK(one->get_file_stamp() == 5678);

    // A data error while reading the info: the decoder is opened afresh and the open succeeds.
    s.info_failure = 1;
    s.failures = 1;
    fake_input::set(path_b, s);
    open_track(slot, path_b, 2);
    CHECK(fake_input::get(path_b).opens == 2);
    CHECK(std::string(slot.path.c_str()) == path_b);
    CHECK(fake_input::get(path_b).initialised == std::vector<uint32_t>{2});
}

TEST_CASE("decoder slot: a failed refresh never leaves one file's decoder under another's path") {
    fake_input_ensure_services();
    fake_input::reset();
    fake_input::file_setup good;
    fake_input::set(path_a, good);
    fake_input::file_setup denied;
    denied.info_failure = 2;
    fake_input::set(path_b, denied);

    decoder_slot slot;
    open_track(slot, path_a, 0);
    CHECK_THROWS_AS(open_track(slot, path_b, 0), ketrel_io::exception_io_denied);
    CHECK_FALSE(slot.decoder);
    CHECK(slot.path.is_empty());

    // Opening A again gets A's decoder, not B's.
    open_track(slot, path_a, 0);
    CHECK(fake_input::get(path_a).opens == 2);
    CHECK(fake_input::last_opened() == path_a);
    audio_block_store block;
    REQUIRE(slot.decoder->decode_chunk(block, abort_never));
    track_info_store info;
    slot.decoder->get_info(0, info, abort_never);
    CHECK(std::string(info.meta_get_first("title")) == std::string(path_a) + " #0");

    // An abort is checked before anything else.
    kpl::waitable_flag aborted;
    aborted.set();
    CHECK_THROWS_AS(decoder_open_cached(slot, file_stream_ref(), path_b, aborted, false, true), ketrel_io::exception_aborted);
    CHECK(std::string(slot.path.c_str()) == path_a);
}
