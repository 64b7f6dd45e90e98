// mp4_bench: the MP4 input's costs beside the work it cannot avoid. Not a test; run it on an ALAC .m4a file:
//
//     wine build/mp4_bench.exe C:\music\a.m4a
//
// It prints, in one run:
//   - ALAC decoding through the input against the same frames, found by atomkit's sample index in memory, fed
//     straight to the ALAC packet decoder (the input's overhead in per cent);
//   - opening plus get_info of 1,000 copies of the file in files per second, against reading just their movie
//     boxes (seek to the box, read its bytes);
//   - opening the file's movie box in memory with 1,000 chapters and a tags box of 500,000 chapter segments
//     (none naming one of the chapters), against the same box without the chapters (the segments still read).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_stream.h"
#include "compressed_inputs/mp4/atomkit/movie_file.h"
#include "compressed_inputs/mp4/atomkit/sample_index.h"
#include "foundation/services/service_registry.h"
#include "inputs/codec_packet_decoder.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "tools/bench/bench_support.h"

namespace {

// Every sample of the first ALAC track, from the file's bytes in memory, to the packet decoder.
uint64_t decode_straight(const std::vector<uint8_t>& data, const atomkit::movie_file& model) {
    const atomkit::track_record* track = nullptr;
    for (const atomkit::track_ptr& t : model.tracks) {
        if (t->kind == atomkit::kind_alac) {
            track = t.get();
            break;
        }
    }
    if (!track) throw std::runtime_error("no ALAC track");
    service_ptr<codec_packet_decoder> decoder;
    codec_packet_decoder_open(decoder, true, codec_owner_alac, 0, track->decoder_setup.data(),
                              track->decoder_setup.size(), abort_never);
    audio_block_store_pow2 block;
    uint64_t frames = 0;
    atomkit::sample_cursor c;
    atomkit::cursor_seek(c, *track, 0);
    do {
        const atomkit::sample_info i = atomkit::cursor_info(c, *track);
        if (i.file_offset + i.size > data.size()) break;
        decoder->decode_packet(data.data() + i.file_offset, i.size, block, abort_never);
        frames += block.get_sample_count();
    } while (atomkit::cursor_next(c, *track));
    return frames;
}

void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

std::vector<uint8_t> make_box(const char* type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b;
    put_u32(b, uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The file's movie box with one more user-data box: "chpl" of `chapters` chapters (none for 0) and a "tags"
// box of `segments` segments, each naming chapter 1000.
std::vector<uint8_t> movie_with_segments(const std::vector<uint8_t>& data, const atomkit::movie_file& model,
                                         uint32_t chapters, uint32_t segments) {
    std::vector<uint8_t> udta;
    if (chapters) {
        std::vector<uint8_t> chpl = {1, 0, 0, 0, 0};
        put_u32(chpl, chapters);
        for (uint32_t i = 0; i < chapters; ++i) {
            put_u32(chpl, 0);
            put_u32(chpl, i * 10000);
            chpl.push_back(0);
        }
        const std::vector<uint8_t> b = make_box("chpl", chpl);
        udta.insert(udta.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> tshd;
    put_u32(tshd, 1000);
    const std::vector<uint8_t> segment = make_box("tseg", make_box("tshd", tshd));
    std::vector<uint8_t> tags;
    tags.reserve(size_t(segments) * segment.size());
    for (uint32_t i = 0; i < segments; ++i) tags.insert(tags.end(), segment.begin(), segment.end());
    const std::vector<uint8_t> user = make_box("udta", [&] {
        const std::vector<uint8_t> t = make_box("tags", tags);
        std::vector<uint8_t> all = udta;
        all.insert(all.end(), t.begin(), t.end());
        return all;
    }());
    const uint8_t* moov = data.data() + model.moov_offset;
    std::vector<uint8_t> payload(moov + 8, moov + model.moov_size);
    payload.insert(payload.end(), user.begin(), user.end());
    return make_box("moov", payload);
}

double best_open(const std::vector<uint8_t>& moov, size_t& chapters) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double t = bench_seconds();
        atomkit::movie_file m;
        atomkit::memory_atom_stream s(moov.data(), moov.size());
        m.open(s, 0x13, true);
        best = std::min(best, bench_seconds() - t);
        chapters = m.chapter_count();
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::wstring> args;
    if (!bench_start(args, 1, "mp4_bench FILE.m4a (a Windows path, ALAC)")) return 2;
    const std::wstring path = args[0];
    const std::string location = bench_location(path);
    const std::vector<uint8_t> data = bench_read_file(path);
    try {
        atomkit::movie_file model;
        atomkit::memory_atom_stream stream(data.data(), data.size());
        model.open(stream, 0x13, true);

        bench_input_overhead(location, [&] { return decode_straight(data, model); });

        const std::wstring base = bench_temp_folder(L"vorn-mp4-bench");
        std::vector<std::wstring> copies;
        for (int i = 0; i < 1000; ++i) {
            const std::wstring copy = base + L"\\copy" + std::to_wstring(i) + L".m4a";
            if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) throw std::runtime_error("cannot write the copies");
            copies.push_back(copy);
        }
        double t = bench_seconds();
        for (const std::wstring& copy : copies) {
            service_ptr<track_info_reader> r;
            input_open_info_reader(r, file_stream_ref(), bench_location(copy).c_str(), abort_never, false);
            track_info_store i;
            r->get_info(r->subsong_id(0), i, abort_never);
        }
        const double info_time = bench_seconds() - t;
        t = bench_seconds();
        std::vector<uint8_t> buffer(size_t(model.moov_size));
        for (const std::wstring& copy : copies) {
            FILE* in = _wfopen(copy.c_str(), L"rb");
            if (in) {
                if (_fseeki64(in, int64_t(model.moov_offset), SEEK_SET) != 0 ||
                    std::fread(buffer.data(), 1, buffer.size(), in) != buffer.size()) {
                    std::fprintf(stderr, "short copy\n");
                }
                std::fclose(in);
            }
        }
        const double read_time = bench_seconds() - t;
        std::printf("open + get_info of 1000 files:    %8.0f files/s\n", 1000 / info_time);
        std::printf("reading their movie boxes:        %8.0f files/s\n", 1000 / read_time);
        for (const std::wstring& copy : copies) DeleteFileW(copy.c_str());
        RemoveDirectoryW(base.c_str());

        if (model.moov_offset + model.moov_size > data.size() || model.moov_size < 8 || model.moov_size >> 32) {
            throw std::runtime_error("the movie box is not whole");
        }
        size_t with_count = 0, without_count = 0;
        const double with = best_open(movie_with_segments(data, model, 1000, 500000), with_count);
        const double without = best_open(movie_with_segments(data, model, 0, 500000), without_count);
        std::printf("500,000 segments, %4u chapters:   %8.4f s\n", unsigned(with_count), with);
        std::printf("500,000 segments, %4u chapter:    %8.4f s\n", unsigned(without_count), without);
        std::printf("chapters against no chapters:     %8.2f x\n", with / without);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mp4_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
