#pragma once
// What a crash test's `identify` answers for a file as this player reads it: its fields (name=value lines,
// in the reader's order), its ReplayGain record, its pictures and a digest of its decoded audio (sample count and FNV-1a over the samples'
// bytes). Plus the small disk helpers those tests share: a scratch folder under the temporary folder and
// whole-file reads and writes by native path, and the full-disk loop.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/audio_block.h"
#include "metadata/decoding/input_service.h"
#include "metadata/track_info.h"
#include "tests/support/crash_replay.h"

namespace crash_identity {

inline std::wstring wide(const std::string& text) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, text.c_str(), text.size());
    return w.c_str();
}

inline std::string fields_of(const track_info& info) {
    std::string out;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
            out += std::string(info.meta_name(i)) + "=" + info.meta_value(i, j) + "\n";
        }
    }
    return out;
}

// "samples N digest HEX" over every block the decoder gives from the start.
inline std::string audio_digest(track_decoder& decoder, const abort_signal& abort) {
    decoder.initialise(0, 0, abort);
    audio_block_store block;
    uint64_t hash = 1469598103934665603ull, samples = 0;
    while (decoder.decode_chunk(block, abort)) {
        const size_t n = size_t(block.get_sample_count()) * block.get_channels();
        const uint8_t* p = reinterpret_cast<const uint8_t*>(block.get_data());
        for (size_t i = 0; i < n * sizeof(*block.get_data()); ++i) hash = (hash ^ p[i]) * 1099511628211ull;
        samples += block.get_sample_count();
    }
    char text[64];
    snprintf(text, sizeof text, "samples %llu digest %016llx", static_cast<unsigned long long>(samples),
             static_cast<unsigned long long>(hash));
    return text;
}

// "rg ALBUM_GAIN ALBUM_PEAK TRACK_GAIN TRACK_PEAK" of the ReplayGain record.
inline std::string replaygain_of(const track_info& info) {
    const replaygain_values rg = info.get_replaygain();
    char text[96];
    snprintf(text, sizeof text, "rg %g %g %g %g\n", rg.album_gain, rg.album_peak, rg.track_gain, rg.track_peak);
    return text;
}

// One line per picture (APIC frame) of the file's ID3v2 tag, at its start or in a RIFF "id3 " or "ID3 " chunk:
// its size and a digest of the frame's body; "pictures none" without. Read from the bytes: this player shows
// no pictures of those files, yet a tag write must keep them for the readers that do.
inline std::string id3v2_pictures_of(const std::vector<uint8_t>& file) {
    auto tag_at = [&](size_t at, size_t end) {
        std::string out;
        if (end > file.size() || end < at + 10 || std::memcmp(&file[at], "ID3", 3) != 0) return out;
        const int version = file[at + 3];
        const size_t size = (size_t(file[at + 6]) << 21) | (size_t(file[at + 7]) << 14) | (size_t(file[at + 8]) << 7) |
                            file[at + 9];
        size_t p = at + 10;
        const size_t stop = std::min(end, at + 10 + size);
        while (p + 10 <= stop && file[p] != 0) {
            const uint8_t* h = &file[p];
            const size_t n = version >= 4 ? (size_t(h[4]) << 21) | (size_t(h[5]) << 14) | (size_t(h[6]) << 7) | h[7]
                                          : (size_t(h[4]) << 24) | (size_t(h[5]) << 16) | (size_t(h[6]) << 8) | h[7];
            if (p + 10 + n > stop) break;
            if (std::memcmp(h, "APIC", 4) == 0) {
                uint64_t hash = 1469598103934665603ull;
                for (size_t i = 0; i < n; ++i) hash = (hash ^ h[10 + i]) * 1099511628211ull;
                char text[64];
                snprintf(text, sizeof text, "picture %zu %016llx\n", n, static_cast<unsigned long long>(hash));
                out += text;
            }
            p += 10 + n;
        }
        return out;
    };
    std::string out = tag_at(0, file.size());
    if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0) {
        size_t at = 12;
        while (at + 8 <= file.size()) {
            const size_t n = size_t(file[at + 4]) | (size_t(file[at + 5]) << 8) | (size_t(file[at + 6]) << 16) |
                             (size_t(file[at + 7]) << 24);
            if (std::memcmp(&file[at], "id3 ", 4) == 0 || std::memcmp(&file[at], "ID3 ", 4) == 0)
                out += tag_at(at + 8, std::min(file.size(), at + 8 + n));
            at += 8 + n + (n & 1);
        }
    }
    return out.empty() ? "pictures none\n" : out;
}

inline std::vector<uint8_t> get_file(const std::string& native_path);

// Fields, ReplayGain, ID3v2 pictures and audio of subsong 0 of the file at a native path, through `input`.
inline std::string identify_through(input_service& input, const std::string& native_path) {
    const std::string location = "file://" + native_path;
    service_ptr<track_info_reader> reader;
    input.open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never);
    track_info_store info;
    reader->get_info(0, info, abort_never);
    reader.release();
    const std::string pictures = id3v2_pictures_of(get_file(native_path));
    service_ptr<track_decoder> decoder;
    input.open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never);
    return fields_of(info) + replaygain_of(info) + pictures + audio_digest(*decoder, abort_never);
}

// A fresh folder under the temporary folder, removed with its files at the end.
class folder {
public:
    explicit folder(const char* name) {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        m_path = std::wstring(base) + wide(name) + L"-" +
                 std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~folder() {
        for (const std::wstring& name : names()) DeleteFileW((m_path + L"\\" + name).c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;

    std::string native() const { return kpl::utf8_string_from_utf16(m_path.c_str()).c_str(); }
    std::string native(const char* name) const { return native() + "\\" + name; }
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") out.push_back(name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return out;
    }

private:
    std::wstring m_path;
};

inline void put_file(const std::string& native_path, const std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileW(wide(native_path).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + native_path);
    DWORD written = 0;
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + native_path);
}

inline std::vector<uint8_t> get_file(const std::string& native_path) {
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(wide(native_path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + native_path);
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    BOOL ok = out.empty() || ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr);
    CloseHandle(h);
    if (!ok || got != out.size()) throw std::runtime_error("cannot read " + native_path);
    return out;
}

// The full-disk loop of a crash test: the edit runs again and again on `original` with its k-th write failing
// as on a full disk (k = 1, 2, ... until an edit makes fewer writes than k); each failure must surface as the
// disk-full error with the file byte-identical and nothing left beside it. Answers the writes the edit makes.
template <class Edit>
int check_full_disk(const folder& place, const std::string& native_path, const std::vector<uint8_t>& original,
                    Edit&& edit) {
    int k = 1;
    for (;; ++k) {
        CAPTURE(k);
        put_file(native_path, original);
        crash_recorder disk(place.native());
        disk.fail_write(k);
        disk.start();
        bool failed = false;
        try {
            edit();
        } catch (const ketrel_io::exception_io_device_full&) {
            // Reported as the system's "disk full" error, not as something else.
            failed = true;
        }
        disk.stop();
        if (!failed) break;
        CHECK(get_file(native_path) == original);
        CHECK(place.names().size() == 1);
        if (k > 100000) FAIL("the edit never ends");
    }
    return k - 1;
}

}  // namespace crash_identity
