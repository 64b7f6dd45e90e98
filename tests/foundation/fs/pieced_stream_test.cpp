// Pieced streams: another file's ranges, zero runs and held bytes shown one after the other, read-only.
#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/fs/pieced_stream.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "fs_test_support.h"

using namespace fs_test;

namespace {

const std::string g_data = "HEADaudioTAIL";   // 13 bytes

file_stream_ref file_with(const char* kind, const std::string& bytes) {
    file_stream_ref f;
    file_system_open(f, kind, open_mode_create, abort_never);
    f->write(bytes.data(), bytes.size(), abort_never);
    return f;
}

std::string read_at(file_stream& f, uint64_t at, size_t ask) {
    f.seek(at, abort_never);
    std::string got(ask, '\x7F');
    got.resize(f.read(&got[0], ask, abort_never));
    return got;
}

}  // namespace

TEST_CASE("a pieced stream reads its pieces in order, from any position, across their edges") {
    registry_built registry;
    for (const char* kind : {"tempmem://", "tempfile://"}) {
        CAPTURE(kind);
        file_stream_ref file = file_with(kind, g_data);
        std::vector<stream_piece> pieces;
        pieces.push_back(stream_piece::range(9, 4));                   // "TAIL"
        pieces.push_back(stream_piece::held({'-', '-'}));              // "--"
        pieces.push_back(stream_piece::range(0, 0));                   // nothing
        pieces.push_back(stream_piece::range(4, 5));                   // "audio"
        pieces.push_back(stream_piece::zeros(3));                      // 0 0 0
        pieces.push_back(stream_piece::range(0, 4));                   // "HEAD"
        const std::string shown_bytes = std::string("TAIL--audio") + std::string(3, '\0') + "HEAD";
        file_stream_ref shown = pieced_stream::create(*file, std::move(pieces));
        REQUIRE(shown->get_size(abort_never) == shown_bytes.size());
        CHECK(shown->get_position(abort_never) == 0);

        CHECK(read_at(*shown, 0, 100) == shown_bytes);
        CHECK(read_at(*shown, 2, 4) == "IL--");
        CHECK(read_at(*shown, 10, 6) == std::string("o\0\0\0HE", 6));

        // Every start and length against the bytes the pieces stand for, with the file's own position moved in
        // between: the stream keeps a position of its own.
        for (uint64_t at = 0; at <= shown_bytes.size(); ++at) {
            for (size_t ask = 0; ask <= shown_bytes.size() + 2; ++ask) {
                CAPTURE(at);
                CAPTURE(ask);
                shown->seek(at, abort_never);
                file->seek(at % 7, abort_never);
                std::string got(ask, '\x7F');
                got.resize(shown->read(&got[0], ask, abort_never));
                CHECK(got == shown_bytes.substr(static_cast<size_t>(at), ask));
                CHECK(shown->get_position(abort_never) == at + got.size());
            }
        }

        // Reading on continues where the last read ended, whatever was done to the file meanwhile.
        shown->seek(3, abort_never);
        char two[2];
        REQUIRE(shown->read(two, 2, abort_never) == 2);
        file->seek(0, abort_never);
        CHECK(read_at(*file, 0, 4) == "HEAD");
        REQUIRE(shown->read(two, 2, abort_never) == 2);
        CHECK(std::string(two, 2) == "-a");
    }
}

TEST_CASE("a pieced stream's end, an empty list, and what it refuses") {
    registry_built registry;
    file_stream_ref file = file_with("tempmem://", g_data);
    std::vector<stream_piece> pieces;
    pieces.push_back(stream_piece::range(4, 5));
    pieces.push_back(stream_piece::zeros(2));
    file_stream_ref shown = pieced_stream::create(*file, std::move(pieces));
    char buffer[8];

    // Seeks up to the end are taken (nothing to read there); past it they are refused, the position unchanged.
    shown->seek(7, abort_never);
    CHECK(shown->read(buffer, sizeof buffer, abort_never) == 0);
    shown->seek(3, abort_never);
    CHECK_THROWS_AS(shown->seek(8, abort_never), ketrel_io::exception_io_seek_out_of_range);
    CHECK_THROWS_AS(shown->seek_from(1, seek_origin_end, abort_never), ketrel_io::exception_io_seek_out_of_range);
    CHECK(shown->get_position(abort_never) == 3);
    shown->seek_from(-3, seek_origin_end, abort_never);
    CHECK(read_at(*shown, shown->get_position(abort_never), 8) == std::string("o\0\0", 3));

    CHECK_THROWS_AS(shown->write("x", 1, abort_never), ketrel_io::exception_io_denied);
    CHECK_THROWS_AS(shown->resize(1, abort_never), ketrel_io::exception_io_denied);
    CHECK(read_at(*file, 0, 100) == g_data);
    CHECK(shown->can_seek());
    CHECK_FALSE(shown->is_in_memory());
    CHECK(shown->get_timestamp(abort_never) == file->get_timestamp(abort_never));

    // The stream holds the file: it reads on after the last other reference is gone.
    file.reset();
    CHECK(read_at(*shown, 0, 5) == "audio");

    file_stream_ref other = file_with("tempmem://", g_data);
    file_stream_ref empty = pieced_stream::create(*other, {});
    CHECK(empty->get_size(abort_never) == 0);
    CHECK(empty->read(buffer, sizeof buffer, abort_never) == 0);
    empty->seek(0, abort_never);
    CHECK_THROWS_AS(empty->seek(1, abort_never), ketrel_io::exception_io_seek_out_of_range);
}

TEST_CASE("a pieced stream's ranges beyond the file's end, and sizes beyond 64 bits") {
    registry_built registry;
    for (const char* kind : {"tempmem://", "tempfile://"}) {
        CAPTURE(kind);
        file_stream_ref file = file_with(kind, g_data);
        std::vector<stream_piece> pieces;
        pieces.push_back(stream_piece::range(9, 10));   // the file ends 4 bytes into it
        pieces.push_back(stream_piece::held({'!'}));
        pieces.push_back(stream_piece::range(20, 4));   // starts beyond the file's end
        file_stream_ref shown = pieced_stream::create(*file, std::move(pieces));
        // The size counts the ranges as given; reads give what the file has, then stop short, as the file does.
        CHECK(shown->get_size(abort_never) == 15);
        CHECK(read_at(*shown, 0, 100) == "TAIL");
        CHECK(shown->get_position(abort_never) == 4);
        char buffer[8];
        CHECK(shown->read(buffer, sizeof buffer, abort_never) == 0);
        CHECK(read_at(*shown, 10, 1) == "!");
        // A range starting beyond the end: the file's own refusal of the seek.
        shown->seek(11, abort_never);
        CHECK_THROWS_AS(shown->read(buffer, sizeof buffer, abort_never), ketrel_io::exception_io_seek_out_of_range);
    }

    file_stream_ref file = file_with("tempmem://", g_data);
    const uint64_t top = ~uint64_t(0);
    struct {
        const char* name;
        std::vector<stream_piece> pieces;
    } overflowing[] = {
        {"a range ending beyond 64 bits", {stream_piece::range(top - 1, 2)}},
        {"sizes adding up beyond 64 bits", {stream_piece::zeros(top / 2 + 1), stream_piece::range(0, top / 2 + 1)}},
    };
    for (auto& c : overflowing) {
        CAPTURE(std::string(c.name));
        CHECK_THROWS_AS(pieced_stream::create(*file, c.pieces), kpl::exception_overflow);
    }
    // The largest stream that fits is taken.
    file_stream_ref widest = pieced_stream::create(*file, {stream_piece::range(1, top - 1), stream_piece::zeros(1)});
    CHECK(widest->get_size(abort_never) == top);
    widest->seek(top - 1, abort_never);
    char zero = 'x';
    CHECK(widest->read(&zero, 1, abort_never) == 1);
    CHECK(zero == '\0');
}
