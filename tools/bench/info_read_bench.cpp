// info_read_bench: what reading one file's info costs the indexer against the file system's ceiling, and what
// it asks of the system per file. Not a test; run it over one of library_bench.sh's folders:
//
//     wine build/info_read_bench.exe FOLDER [ROUNDS]      (a Windows path; every file below it)
//
// Each round times two passes over every file, taking turns going first: the ceiling (open, read the first
// 64 KiB, close, as open_read_bench.exe) and the read path of the library's monitor (the file opened for
// synchronous reading with the size and time stamp of the directory listing, its time stamp, the input's info
// reader, its file stats and the info of every subsong). The best pass of each counts. Then, from the disk
// layer's own tallies over one more read-path pass, the requests per file: reads, file-pointer moves, size and
// time queries, and read-ahead buffers taken from the heap; and the heap blocks the program's own code takes
// (operator new, the base library's arrays and strings; not libFLAC's or the C library's own). Lines:
//
//     files N
//     ceiling FILES/s
//     read-path FILES/s (RATIO of the ceiling)
//     per-file reads R moves M queries Q buffers B blocks K
//
// A pass that read no file ends it with an error instead of a ratio.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_system.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/track_info.h"
#include "tools/bench/bench_support.h"

namespace {

struct listed_file {
    std::wstring path;
    std::string location;
    file_stats stats;
};

void collect(const std::wstring& folder, std::vector<listed_file>& out) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            collect(path, out);
            continue;
        }
        listed_file f;
        f.path = path;
        f.location = bench_location(path);
        f.stats.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        f.stats.timestamp = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                            found.ftLastWriteTime.dwLowDateTime;
        out.push_back(f);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// Files per second opening, reading 64 KiB and closing; `done` counts the files that gave bytes.
double ceiling_pass(const std::vector<listed_file>& files, size_t& done) {
    static char buffer[65536];
    done = 0;
    const double start = bench_seconds();
    for (const listed_file& f : files) {
        HANDLE h = CreateFileW(f.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        DWORD got = 0;
        if (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) ++done;
        CloseHandle(h);
    }
    const double seconds = bench_seconds() - start;
    return seconds > 0 ? done / seconds : 0;
}

// Files per second through the monitor's read path; `done` counts the files whose info was read.
double read_pass(const std::vector<listed_file>& files, size_t& done) {
    done = 0;
    const double start = bench_seconds();
    for (const listed_file& f : files) {
        try {
            file_stream_ref file;
            file_system_open_read_synchronous(file, f.location.c_str(), abort_never, &f.stats);
            file->get_timestamp(abort_never);
            service_ptr<track_info_reader> reader;
            input_open_info_reader(reader, file, f.location.c_str(), abort_never, false);
            reader->get_file_stats(abort_never);
            const uint32_t count = reader->subsong_count();
            for (uint32_t i = 0; i < count; ++i) {
                track_info_store info;
                reader->get_info(reader->subsong_id(i), info, abort_never);
            }
            if (count > 0) ++done;
        } catch (const std::exception&) {
            // A file no input reads counts as not read.
        }
    }
    const double seconds = bench_seconds() - start;
    return seconds > 0 ? done / seconds : 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: info_read_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 3 ? _wtoi(argv[2]) : 5;
    service_registry::table().build(service_registration_list());
    std::vector<listed_file> files;
    collect(argv[1], files);
    if (files.empty()) {
        std::fprintf(stderr, "info_read_bench: no files below %ls\n", argv[1]);
        return 1;
    }
    size_t done = 0;
    ceiling_pass(files, done);  // warms the page cache
    read_pass(files, done);     // and the inputs
    double ceiling = 0, read = 0;
    size_t ceiling_done = 0, read_done = 0;
    for (int round = 0; round < (rounds > 0 ? rounds : 1); ++round) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const double r = ceiling_pass(files, ceiling_done);
                if (r > ceiling) ceiling = r;
            } else {
                const double r = read_pass(files, read_done);
                if (r > read) read = r;
            }
        }
    }
    std::printf("files %u\n", static_cast<unsigned>(files.size()));
    if (ceiling_done == 0 || read_done == 0) {
        std::fprintf(stderr, "info_read_bench: a pass read no file (ceiling %u, read path %u): no ratio\n",
                     static_cast<unsigned>(ceiling_done), static_cast<unsigned>(read_done));
        return 1;
    }
    std::printf("ceiling %.0f files/s\n", ceiling);
    std::printf("read-path %.0f files/s (%.2f of the ceiling)\n", read, read / ceiling);
    const disk_file::request_counts before = disk_file::requests();
    const long blocks = bench_heap_blocks([&] { read_pass(files, done); });
    const disk_file::request_counts after = disk_file::requests();
    const double n = static_cast<double>(files.size());
    std::printf("per-file reads %.2f moves %.2f queries %.2f buffers %.2f blocks %.1f\n",
                (after.reads - before.reads) / n, (after.moves - before.moves) / n,
                (after.queries - before.queries) / n, (after.buffers - before.buffers) / n, blocks / n);
    return 0;
}
