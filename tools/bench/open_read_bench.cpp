// The file system's own ceiling for indexing: how many files per second a program that does nothing else
// can open, read the first 64 KiB of and close, and how many it can only open and close. Under Wine each
// open and close is a round trip to the Wine server, which bounds any indexer from above.
//
//     open_read_bench.exe C:\music          (every file below the folder, depth first)
//     files 10000
//     open+read+close   4800 files/s
//     open+close        6100 files/s
//     open+read+query+close 4700 files/s    (the size and time stamp asked of the handle as well)

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/bench/bench_support.h"

namespace {

void collect(const std::string& folder, std::vector<std::string>& out) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            collect(folder + "\\" + name, out);
        } else {
            out.push_back(folder + "\\" + name);
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// Files per second of one pass over every path; reads the first 64 KiB of each when `read` is set. Only
// the files that opened (and, when reading, gave bytes) count; `done` says how many.
// With `query`, the size and time stamp are asked of the open handle too, as a reader that does not take
// them from the directory listing does.
double pass(const std::vector<std::string>& paths, bool read, size_t& done, bool query = false) {
    static char buffer[65536];
    done = 0;
    const double start = bench_seconds();
    for (const std::string& path : paths) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        DWORD got = 0;
        bool ok = !read || (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0);
        if (query) {
            FILETIME written;
            DWORD high = 0;
            ok = ok && GetFileTime(file, nullptr, nullptr, &written) &&
                 (GetFileSize(file, &high) != INVALID_FILE_SIZE || GetLastError() == NO_ERROR);
        }
        CloseHandle(file);
        if (ok) ++done;
    }
    const double seconds = bench_seconds() - start;
    return seconds > 0 ? done / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_read_bench FOLDER\n");
        return 2;
    }
    std::vector<std::string> paths;
    collect(argv[1], paths);
    if (paths.empty()) {
        std::fprintf(stderr, "open_read_bench: no files below %s\n", argv[1]);
        return 1;
    }
    size_t done = 0;
    pass(paths, true, done);  // warms the page cache as the indexer's warm-cache runs find it
    std::printf("files %u\n", static_cast<unsigned>(paths.size()));
    // A pass that opened nothing measured nothing: no rate to compare against.
    const double read_rate = pass(paths, true, done);
    if (done == 0) {
        std::fprintf(stderr, "open_read_bench: no file below %s could be opened and read\n", argv[1]);
        return 1;
    }
    std::printf("open+read+close   %.0f files/s\n", read_rate);
    const double open_rate = pass(paths, false, done);
    if (done == 0) {
        std::fprintf(stderr, "open_read_bench: no file below %s could be opened\n", argv[1]);
        return 1;
    }
    std::printf("open+close        %.0f files/s\n", open_rate);
    std::printf("open+read+query+close %.0f files/s\n", pass(paths, true, done, true));
    return 0;
}
