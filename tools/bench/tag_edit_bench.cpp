// tag_edit_bench: one title edit of every file of a folder, as the tag operations make it, and what the flushes
// to the device cost within it. Not a test; tools/bench/tag_edit_bench.sh makes 1,000 FLAC and 1,000 MP3 files,
// runs this beside mutagen editing copies of them, and prints the ratio:
//
//     wine build/tag_edit_bench.exe FOLDER TITLE        (a Windows path; every file in it is edited once)
//
// Each file gets TITLE through the input's info writer: open, file stats, info, stage, commit, and the read-back
// of info and stats that follows a write. A file-operation observer counts the writes and flushes the edits make;
// the disk layer times its own flushes: the flushes' cost. (Flushing the handle a second time to time it would
// not do: the program's own flush right after it, finding nothing left to put on the device, still waits for
// it, and that wait would land in the edit's own time.) One line:
//
//     files N ms-per-file MS flush-ms-per-file MS flushes-per-file F writes-per-file W
//     requests-per-file reads R moves M queries Q buffers B
//
// The second line is the disk layer's own tally over the edits: read requests, moves of a synchronous
// handle's file pointer, size and time queries asked of the system, read-ahead buffers taken from the heap.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "foundation/fs/disk_file.h"
#include "foundation/fs/file_operation_observer.h"
#include "foundation/kpl/codepage.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/track_info.h"
#include "tools/bench/bench_support.h"

namespace {

struct operation_counter final : file_operation_observer {
    uint64_t flushes = 0, writes = 0;

    void on_operation(const file_operation& op) override {
        if (op.kind == file_operation_kind::write) ++writes;
        if (op.kind == file_operation_kind::flush) ++flushes;
    }
};

void edit_title(const std::string& location, const char* title) {
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never, false);
    writer->get_file_stats(abort_never);
    track_info_store info;
    writer->get_info(0, info, abort_never);
    info.meta_set("title", track_info::npos, title, track_info::npos);
    writer->stage_info(0, info, abort_never);
    writer->commit_info(abort_never);
    writer->get_file_stats(abort_never);
    writer->get_info(0, info, abort_never);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tag_edit_bench FOLDER TITLE; tools/bench/tag_edit_bench.sh makes the files and "
                             "runs it\n");
        return 2;
    }
    service_registry::table().build(service_registration_list());
    const std::wstring folder = argv[1];
    const std::string title = kpl::utf8_string_from_utf16(argv[2]).c_str();

    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "tag_edit_bench: cannot list %ls\n", folder.c_str());
        return 1;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "tag_edit_bench: no files in %ls\n", folder.c_str());
        return 1;
    }
    std::vector<std::string> locations;
    for (const std::wstring& name : names) locations.push_back(bench_location(folder + L"\\" + name));

    operation_counter counter;
    file_operation_observer_set(&counter);
    const disk_file::request_counts before = disk_file::requests();
    const double start = bench_seconds();
    try {
        for (const std::string& location : locations) edit_title(location, title.c_str());
    } catch (const std::exception& e) {
        file_operation_observer_set(nullptr);
        std::fprintf(stderr, "tag_edit_bench: %s\n", e.what());
        return 1;
    }
    const double seconds = bench_seconds() - start;
    const disk_file::request_counts after = disk_file::requests();
    file_operation_observer_set(nullptr);
    const double n = static_cast<double>(locations.size());
    std::printf("files %u ms-per-file %.4f flush-ms-per-file %.4f flushes-per-file %.2f writes-per-file %.2f\n",
                static_cast<unsigned>(locations.size()), seconds * 1000 / n,
                (after.flush_seconds - before.flush_seconds) * 1000 / n, static_cast<double>(counter.flushes) / n,
                static_cast<double>(counter.writes) / n);
    std::printf("requests-per-file reads %.2f moves %.2f queries %.2f buffers %.2f\n", (after.reads - before.reads) / n,
                (after.moves - before.moves) / n, (after.queries - before.queries) / n,
                (after.buffers - before.buffers) / n);
    return 0;
}
