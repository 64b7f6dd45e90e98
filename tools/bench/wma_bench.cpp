// wma_bench: WMA decoding through the input framework (probing, the WMA input, its IStream over the program's
// file objects, float audio blocks) beside the bare Windows Media sync-reader loop on the same file, and
// header reading of 1,000 copies of the file through the input beside reading their first 64 KiB.
// Not a test; run it to follow the input's overhead:
//
//     ffmpeg -f lavfi -i "sine=frequency=440:duration=180" -ac 2 -c:a wmav2 -b:a 128k -metadata title=T t.wma
//     wine build/wma_bench.exe Z:\path\to\t.wma [COPIES]
//
// Each decode line: the best of five rounds in seconds and the input's time over the bare loop. The header
// lines: files per second, and the input's info rate over the file system's ceiling (opening, reading the first
// 64 KiB and closing each copy, as open_read_bench does), goal 0.5. A loop that did no work (the runtime failed a
// call, a round decoded nothing, a copy was refused) ends the program with an error instead of a ratio.
#include <windows.h>
#include <shellapi.h>
#include <wmsdkidl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/services/service_registry.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "tools/bench/bench_support.h"

namespace {

double input_round(const std::string& location, uint64_t& frames) {
    const double start = bench_seconds();
    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
    decoder->initialise(0, 4, abort_never);
    audio_block_store_pow2 block;
    frames = 0;
    while (decoder->decode_chunk(block, abort_never)) frames += block.get_sample_count();
    return bench_seconds() - start;
}

using create_reader_fn = HRESULT(WINAPI*)(IUnknown*, DWORD, IWMSyncReader**);

constexpr HRESULT ns_e_no_more_samples = static_cast<HRESULT>(0xC00D0BCF);

// The runtime alone: its reader opens the path itself, samples are only counted. A failed call other than the
// end of the samples is an error (its text in `error`, the answer -1): a loop cut short is no anchor.
double bare_round(HMODULE runtime, const std::wstring& path, uint64_t& bytes, std::string& error) {
    const double start = bench_seconds();
    auto create = reinterpret_cast<create_reader_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(runtime, "WMCreateSyncReader")));
    IWMSyncReader* reader = nullptr;
    bytes = 0;
    char text[96];
    if (!create) {
        error = "the runtime has no WMCreateSyncReader";
        return -1;
    }
    HRESULT hr = create(nullptr, 0, &reader);
    if (FAILED(hr)) {
        std::snprintf(text, sizeof text, "WMCreateSyncReader failed (0x%08lX)", static_cast<unsigned long>(hr));
        error = text;
        return -1;
    }
    WORD number_used = 0;
    hr = reader->Open(path.c_str());
    if (FAILED(hr)) {
        std::snprintf(text, sizeof text, "IWMSyncReader::Open failed (0x%08lX)", static_cast<unsigned long>(hr));
        error = text;
    } else {
        // The first audio stream's number, as the input takes it.
        WORD number = 0;
        IWMProfile* profile = nullptr;
        if (SUCCEEDED(reader->QueryInterface(__uuidof(IWMProfile), reinterpret_cast<void**>(&profile)))) {
            DWORD count = 0;
            profile->GetStreamCount(&count);
            for (DWORD i = 0; i < count && number == 0; ++i) {
                IWMStreamConfig* config = nullptr;
                GUID type;
                if (FAILED(profile->GetStream(i, &config))) continue;
                if (SUCCEEDED(config->GetStreamType(&type)) && IsEqualGUID(type, WMMEDIATYPE_Audio)) {
                    config->GetStreamNumber(&number);
                }
                config->Release();
            }
            profile->Release();
        }
        number_used = number;
        // From the start, as the input's initialise asks.
        hr = reader->SetRange(0, 0);
        if (FAILED(hr)) {
            std::snprintf(text, sizeof text, "IWMSyncReader::SetRange failed (0x%08lX)", static_cast<unsigned long>(hr));
            error = text;
        }
        for (; error.empty();) {
            INSSBuffer* sample = nullptr;
            QWORD time, duration;
            DWORD flags, output;
            WORD stream;
            hr = reader->GetNextSample(number, &sample, &time, &duration, &flags, &output, &stream);
            if (hr == ns_e_no_more_samples) break;
            if (FAILED(hr)) {
                std::snprintf(text, sizeof text, "IWMSyncReader::GetNextSample failed after %llu bytes (0x%08lX)",
                              static_cast<unsigned long long>(bytes), static_cast<unsigned long>(hr));
                error = text;
                break;
            }
            // (GetLength answers 0 under Wine; the input asks GetBufferAndLength too.)
            DWORD length = 0;
            BYTE* data = nullptr;
            sample->GetBufferAndLength(&data, &length);
            bytes += length;
            sample->Release();
        }
        reader->Close();
    }
    reader->Release();
    if (error.empty() && bytes == 0) {
        std::snprintf(text, sizeof text, "the sync reader gave no samples (audio stream %u)", number_used);
        error = text;
    }
    return error.empty() ? bench_seconds() - start : -1;
}

}  // namespace

int main() {
    std::vector<std::wstring> args;
    if (!bench_start(args, 1, "wma_bench FILE.wma [COPIES]")) return 2;
    const std::wstring path = args[0];
    const int copies = args.size() > 1 ? _wtoi(args[1].c_str()) : 1000;
    CoInitialize(nullptr);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    HMODULE runtime = LoadLibraryW((std::wstring(system) + L"\\wmvcore.dll").c_str());
    if (!runtime) {
        std::fprintf(stderr, "wma_bench: no Windows Media runtime\n");
        return 1;
    }
    const std::string location = bench_location(path);

    double best_input = 1e30, best_bare = 1e30;
    uint64_t frames = 0, bytes = 0;
    try {
        for (int round = 0; round < 5; ++round) {
            const double i = input_round(location, frames);
            std::string error;
            const double b = bare_round(runtime, path, bytes, error);
            if (b < 0) {
                std::fprintf(stderr, "wma_bench: the bare loop, round %d: %s\n", round + 1, error.c_str());
                return 1;
            }
            if (frames == 0) {
                std::fprintf(stderr, "wma_bench: the input decoded nothing in round %d\n", round + 1);
                return 1;
            }
            if (i < best_input) best_input = i;
            if (b < best_bare) best_bare = b;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wma_bench: %s\n", e.what());
        return 1;
    }
    std::printf("file: %s (%llu sample frames; the bare loop %llu bytes)\n", location.c_str(),
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes));
    std::printf("%-30s %8.4f s\n%-30s %8.4f s\noverhead of the input: %+.1f%%\n", "sync reader loop", best_bare,
                "input framework", best_input, (best_input / best_bare - 1) * 100);

    // Header reading: copies of the file in a folder of their own.
    const std::wstring folder = bench_temp_folder(L"vorn-wma-bench");
    std::vector<std::wstring> files;
    for (int k = 0; k < copies; ++k) {
        files.push_back(folder + L"\\" + std::to_wstring(k) + L".wma");
        CopyFileW(path.c_str(), files.back().c_str(), FALSE);
    }
    double start = bench_seconds();
    std::vector<char> buffer(65536);
    int opened = 0;
    for (const std::wstring& f : files) {
        HANDLE h = CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        if (h == INVALID_HANDLE_VALUE) continue;
        if (ReadFile(h, buffer.data(), 65536, &got, nullptr) && got > 0) ++opened;
        CloseHandle(h);
    }
    const double raw = bench_seconds() - start;
    start = bench_seconds();
    int failed = 0;
    for (const std::wstring& f : files) {
        try {
            service_ptr<track_info_reader> reader;
            input_open_info_reader(reader, file_stream_ref(), bench_location(f).c_str(), abort_never, false);
            track_info_store info;
            reader->get_info(0, info, abort_never);
        } catch (const std::exception&) {
            ++failed;
        }
    }
    const double through_input = bench_seconds() - start;
    // The same info through a decoder's open, which goes through the runtime's reader as every info open did
    // before the header answered them (a tenth of the copies: it is slow).
    const int through_runtime_count = copies / 10 > 0 ? copies / 10 : 1;
    start = bench_seconds();
    for (int k = 0; k < through_runtime_count && k < copies; ++k) {
        try {
            service_ptr<track_decoder> decoder;
            input_open_decoder(decoder, file_stream_ref(), bench_location(files[k]).c_str(), abort_never, false);
            track_info_store info;
            decoder->get_info(0, info, abort_never);
        } catch (const std::exception&) {
            ++failed;
        }
    }
    const double through_runtime = bench_seconds() - start;
    for (const std::wstring& f : files) DeleteFileW(f.c_str());
    RemoveDirectoryW(folder.c_str());
    if (copies <= 0 || failed > 0 || opened < copies) {
        std::fprintf(stderr, "wma_bench: of %d copies %d were not opened and read, %d refused their info\n",
                     copies, copies - opened, failed);
        return 1;
    }
    std::printf("%d copies: first 64 KiB read %.0f files/s; info through the input %.0f files/s; info/ceiling %.2f\n",
                copies, copies / raw, copies / through_input, raw / through_input);
    std::printf("%d copies: info through the runtime's reader (a decoder's open) %.1f files/s; its rate/ceiling %.3f\n",
                through_runtime_count, through_runtime_count / through_runtime,
                (through_runtime_count / through_runtime) / (copies / raw));
    FreeLibrary(runtime);
    CoUninitialize();
    return 0;
}
