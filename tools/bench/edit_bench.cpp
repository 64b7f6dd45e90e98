// edit_bench: what one title edit costs, per format and file size, beside copying the same file. Not a test; run it
// over files of each format (tools/bench/edit_bench.sh makes a 10 MB and a 200 MB one of each and runs it):
//
//     wine build/edit_bench.exe [--rounds N] FILE...        (Windows paths; the files themselves are not changed)
//
// Each FILE is first copied beside itself ("edit-bench-copy.EXT"); a round then edits the copy's title once
// through the input's info writer, as a tag write does (open, read the info, stage, commit, close), and times
// beside it the anchor: the file copied to "edit-bench-anchor.EXT" with one flush at its end (FlushFileBuffers),
// then removed. The two take turns going first. The title alternates between two values of the same length, so
// every edit changes the file the same way. Per file it prints the medians of N rounds (5 by default) and the
// median of the rounds' edit/anchor ratios, then one line per file:
//
//     FORMAT SIZE_MB EDIT_MS ANCHOR_MS RATIO      (FORMAT: the file name up to its last '-', as edit_bench.sh names them)
//
// A ratio near 1 is an edit that writes the whole file again; one near 0 an edit in place.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/track_info.h"
#include "tools/bench/bench_support.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class handle_closer {
public:
    explicit handle_closer(HANDLE h) : m_handle(h) {}
    ~handle_closer() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    handle_closer(const handle_closer&) = delete;
    handle_closer& operator=(const handle_closer&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The anchor: SOURCE copied to TARGET in 1 MiB pieces, flushed once at the end. False on any failure.
bool copy_with_flush(const std::wstring& source, const std::wstring& target, bool flush) {
    handle_closer in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (in.get() == INVALID_HANDLE_VALUE) return false;
    handle_closer out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE) return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) break;
        DWORD put = 0;
        if (!WriteFile(out.get(), buffer.data(), got, &put, nullptr) || put != got) return false;
    }
    return !flush || FlushFileBuffers(out.get());
}

// One title edit through the input's info writer.
void edit_title(const std::string& location, const char* title) {
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never, false);
    track_info_store info;
    writer->get_info(0, info, abort_never);
    info.meta_set("title", track_info::npos, title, track_info::npos);
    writer->stage_info(0, info, abort_never);
    writer->commit_info(abort_never);
}

std::wstring folder_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".\\") : path.substr(0, slash + 1);
}

std::wstring extension_of(const std::wstring& path) {
    const size_t dot = path.find_last_of(L'.');
    const size_t slash = path.find_last_of(L"\\/");
    return dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ? std::wstring() : path.substr(dot);
}

// The format's name for the report: the file name up to its last '-' ("m4a-last-10mb.m4a": "m4a-last"), or its
// extension when it has none.
std::string format_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dash = name.find_last_of(L'-');
    const size_t dot = name.find_last_of(L'.');
    name = dash != std::wstring::npos ? name.substr(0, dash)
           : dot != std::wstring::npos ? name.substr(dot + 1)
                                       : name;
    return kpl::utf8_string_from_utf16(name.c_str()).c_str();
}

uint64_t size_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct result {
    std::string format;
    double megabytes, edit_ms, anchor_ms, ratio;
};

}  // namespace

int main() {
    const std::vector<std::wstring> args = bench_start();
    int rounds = 5;
    std::vector<std::wstring> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (bench_rounds_option(args, i, rounds)) continue;
        files.push_back(args[i]);
    }
    if (files.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: edit_bench [--rounds N] FILE...; tools/bench/edit_bench.sh makes a set of files "
                             "and runs it\n");
        return 2;
    }

    std::vector<result> results;
    int failures = 0;
    for (const std::wstring& file : files) {
        const std::wstring extension = extension_of(file);
        const std::wstring copy = folder_of(file) + L"edit-bench-copy" + extension;
        const std::wstring anchor = folder_of(file) + L"edit-bench-anchor" + extension;
        const std::string location = bench_location(copy);
        std::vector<double> edits, anchors, ratios;
        try {
            if (!copy_with_flush(file, copy, false)) throw std::runtime_error("cannot copy the file beside itself");
            // One edit before the rounds: a writer that rearranges the file on its first edit (padding made,
            // a box moved) then shows its steady cost.
            edit_title(location, "Bench title 0");
            for (int round = 0; round < rounds; ++round) {
                const char* title = round % 2 ? "Bench title 1" : "Bench title 2";
                double edit = 0, copied = 0;
                auto time_edit = [&] {
                    const double start = bench_seconds();
                    edit_title(location, title);
                    edit = (bench_seconds() - start) * 1000;
                };
                auto time_anchor = [&] {
                    const double start = bench_seconds();
                    const bool ok = copy_with_flush(file, anchor, true);
                    copied = (bench_seconds() - start) * 1000;
                    DeleteFileW(anchor.c_str());
                    if (!ok) throw std::runtime_error("the anchor copy failed");
                };
                if (round % 2 == 0) {
                    time_edit();
                    time_anchor();
                } else {
                    time_anchor();
                    time_edit();
                }
                edits.push_back(edit);
                anchors.push_back(copied);
                ratios.push_back(edit / copied);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "edit_bench: %ls: %s\n", file.c_str(), e.what());
            DeleteFileW(copy.c_str());
            DeleteFileW(anchor.c_str());
            ++failures;
            continue;
        }
        DeleteFileW(copy.c_str());
        const result r{format_of(file), size_of(file) / 1e6, median(edits), median(anchors), median(ratios)};
        std::sort(ratios.begin(), ratios.end());
        std::printf("%ls\n  edit %.1f ms (%.1f-%.1f), anchor %.1f ms (%.1f-%.1f), ratio %.3f (%.3f-%.3f)\n",
                    file.c_str(), r.edit_ms, *std::min_element(edits.begin(), edits.end()),
                    *std::max_element(edits.begin(), edits.end()), r.anchor_ms,
                    *std::min_element(anchors.begin(), anchors.end()),
                    *std::max_element(anchors.begin(), anchors.end()), r.ratio, ratios.front(), ratios.back());
        std::fflush(stdout);
        results.push_back(r);
    }
    std::printf("\n%-10s %9s %10s %10s %8s\n", "format", "size MB", "edit ms", "anchor ms", "ratio");
    for (const result& r : results)
        std::printf("%-10s %9.1f %10.1f %10.1f %8.3f\n", r.format.c_str(), r.megabytes, r.edit_ms, r.anchor_ms,
                    r.ratio);
    std::fflush(stdout);
    return failures ? 1 : 0;
}
