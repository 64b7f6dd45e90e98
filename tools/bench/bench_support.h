#pragma once
// What the benchmark programs share: their start, a high-resolution clock, the location of a Windows path, the
// files they read and make, and the input's overhead measured against the same work done without it.
//
//     const std::vector<std::wstring> args = bench_start();    // the arguments; the service table built
//     const double start = bench_seconds();
//     bench_decode_all(bench_location(L"C:\\music\\a.flac"));  // "file://C:\music\a.flac"
//     std::printf("%.3f s\n", bench_seconds() - start);

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/kpl/allocation_hooks.h"
#include "foundation/kpl/codepage.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_probe.h"

// Seconds from an arbitrary start, from the performance counter.
inline double bench_seconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The best of five runs of a step, in milliseconds.
//     const double ms = best_ms([&] { list.reset(); });
template <class F>
double best_ms(F&& step) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const double start = bench_seconds();
        step();
        best = std::min(best, (bench_seconds() - start) * 1000.0);
    }
    return best;
}

// The heap blocks a step takes (operator new, and the base library's arrays and strings), counted through the
// allocation hooks while it runs; the hooks set before are put back after it.
//     const long blocks = bench_heap_blocks([&] { read_info(file); });
inline long& bench_heap_block_count() {
    static long count = 0;
    return count;
}
template <class F>
long bench_heap_blocks(F&& step) {
    static const kpl::allocation_hooks counting = {
        [](size_t) -> void* {
            ++bench_heap_block_count();
            return nullptr;
        },
        nullptr, [](size_t) { ++bench_heap_block_count(); }};
    bench_heap_block_count() = 0;
    const kpl::allocation_hooks* before = kpl::set_allocation_hooks(&counting);
    step();
    kpl::set_allocation_hooks(before);
    return bench_heap_block_count();
}

// The "file://" location of a Windows path, in UTF-8.
inline std::string bench_location(const std::wstring& path) {
    return std::string("file://") + kpl::utf8_string_from_utf16(path.c_str()).c_str();
}

// Builds the program's service table, unless built already.
inline void bench_services() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

// The program's arguments after its name, as the Windows command line gives them; the service table is built
// first.
inline std::vector<std::wstring> bench_start() {
    bench_services();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < argc; ++i) args.push_back(argv[i]);
    if (argv) LocalFree(argv);
    return args;
}

// bench_start into `args`; with fewer than `needed` arguments, prints "usage: " and the usage text on standard
// error and answers false (the program then ends with status 2).
//     std::vector<std::wstring> args;
//     if (!bench_start(args, 1, "mp4_bench FILE.m4a (a Windows path, ALAC)")) return 2;
inline bool bench_start(std::vector<std::wstring>& args, size_t needed, const char* usage) {
    args = bench_start();
    if (args.size() >= needed) return true;
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
}

// "--rounds N" at args[i]: takes N into `rounds`, steps i over it and answers true; false for any other argument.
inline bool bench_rounds_option(const std::vector<std::wstring>& args, size_t& i, int& rounds) {
    if (args[i] != L"--rounds" || i + 1 >= args.size()) return false;
    rounds = _wtoi(args[++i].c_str());
    return true;
}

// The bytes of a file (none when it cannot be opened).
inline std::vector<uint8_t> bench_read_file(const std::wstring& path) {
    std::vector<uint8_t> data;
    FILE* in = _wfopen(path.c_str(), L"rb");
    if (!in) return data;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(in);
    return data;
}

// A folder of the benchmark's own in the temp folder, made when missing; no separator at the end.
inline std::wstring bench_temp_folder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Decodes one subsong through the input framework to its end and answers the sample frames decoded. The
// subsong is the id given to initialise, or bench_first_subsong for the id the decoder lists first.
constexpr uint32_t bench_first_subsong = 0xFFFFFFFF;
inline uint64_t bench_decode_all(const std::string& location, uint32_t subsong = 0) {
    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
    decoder->initialise(subsong == bench_first_subsong ? decoder->subsong_id(0) : subsong, 0, abort_never);
    audio_block_store_pow2 block;
    uint64_t frames = 0;
    while (decoder->decode_chunk(block, abort_never)) frames += block.get_sample_count();
    return frames;
}

// The input's overhead: the best of five rounds of decoding the file through the input and of `straight`, which
// feeds the same frames to the packet decoder directly and answers the sample frames it decoded. Prints both
// counts, both times and the overhead in per cent.
//     bench_input_overhead(location, [&] { return decode_straight(data); });
template <class Straight>
void bench_input_overhead(const std::string& location, Straight&& straight) {
    double best_input = 1e30, best_straight = 1e30;
    uint64_t frames_input = 0, frames_straight = 0;
    for (int round = 0; round < 5; ++round) {
        double t = bench_seconds();
        frames_input = bench_decode_all(location);
        best_input = std::min(best_input, bench_seconds() - t);
        t = bench_seconds();
        frames_straight = straight();
        best_straight = std::min(best_straight, bench_seconds() - t);
    }
    std::printf("file: %s (%llu sample frames through the input, %llu fed straight)\n", location.c_str(),
                static_cast<unsigned long long>(frames_input), static_cast<unsigned long long>(frames_straight));
    std::printf("%-34s %8.4f s\n%-34s %8.4f s\noverhead of the input: %+.1f%%\n", "frames to the packet decoder",
                best_straight, "decoding through the input", best_input, (best_input / best_straight - 1) * 100);
}
