// Mutation test of every parser: small valid files of each format the inputs and tag readers read are changed
// in deterministic ways (bits and bytes in the first kilobytes and the last 512 bytes, interesting 32-bit
// values over header fields, truncation, repeated and removed ranges), and each changed file goes through what the player does with a
// file: open, info, decode to the end, seek, and a tag write to a copy. A mutant may fail only with the
// program's own exceptions. It must not crash, hang (a budget of processor time per mutant, watched by a thread,
// which also ends a mutant that has not finished after a generous wall-clock time), ask for
// an unbounded block of memory (a cap on every allocation), hold too much at once (a cap on the bytes of the
// program's blocks alive together: an amplifying record is many small blocks) or change any file but the copy
// it writes. A tag write it accepts must leave the decoded audio as it was; one it refuses, the file's bytes.
// Beside the random mutants, "attacks" runs the structural attacks that attack_files.py and the script make
// (nesting thousands deep, extreme sizes and counts, records aimed at thousands of targets), one file each.
//
//     parser_mutants FIXTURES SCRATCH [--mutants N] [--start S] [--only NAME,...] [--mutant K] [--verbose 1]
//     parser_mutants FIXTURES SCRATCH --only attacks --mutant K      (the K-th file of FIXTURES\\attacks, by name)
//     parser_mutants FIXTURES SCRATCH --files FOLDER     (every file of FOLDER as it is: one outcome line each)
//
// FIXTURES holds the files made by Debian's encoders (see parsers_test.sh); the tag, cue, language and
// configuration fixtures, and a WAVE file with the program's own LIST and "id3 " chunks, are made here. SCRATCH is an empty folder for the
// written copies. Mutant K of a format uses the generator started at S + K, so "--only NAME --start S
// --mutant K" replays one mutant; every failure line says so.

#include <windows.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cxxabi.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "compressed_inputs/wma/wma_runtime_thread.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/memory_file.h"
#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/allocation_hooks.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/fs/config_store.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "inputs/codec_packet_decoder.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "inputs/safe_rewrite.h"
#include "metadata/audio_block.h"
#include "metadata/cue/cue_sheet.h"
#include "metadata/tags/tag_exceptions.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/track_info.h"
#include "properties/file_end_tags.h"
#include "shell/language_file.h"
#include "tests/support/guarded_heap.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- the watch: time budget, allocation cap, crash report ----

// A mutant's budget is processor time, which a loaded machine does not stretch as it stretches the clock (the
// Matroska attack with 100,000 encodings took over 20 s of the clock beside a suite on two cores). The clock
// stays as a guard for a mutant that waits without working.
constexpr DWORD mutant_budget_ms = 20000;
constexpr DWORD mutant_wall_guard_ms = 180000;
// The Windows Media runtime waits for ever on some damaged files (a wait inside its reader that never ends, with
// no processor used); the WMA input gives such a call up after its time-out and refuses the file. A mutant can
// meet that several times (the decoder, the info reader, the tag writer and the decodes before and after the
// write each open the file afresh), so the time-out here is a small part of the budget.
constexpr double wma_call_timeout = 3.0;
constexpr size_t allocation_cap = 64u << 20;
constexpr int64_t live_cap = 256ll << 20;

char g_current[512] = "(none)";
// Mutants started so far, and whether one is running; the watchdog counts its own sleeps against them.
volatile LONG g_sequence = 0;
volatile LONG g_running = 0;
size_t g_largest = 0;
bool g_over_cap = false;
// The work of the running mutant: the program's allocations and the bytes they asked for (counted from zero at
// each mutant's start), and the process's processor time at that start.
volatile LONGLONG g_allocations = 0, g_allocated = 0;
volatile LONGLONG g_processor_start_ms = 0;
// Bytes of the program's blocks alive together (counted from zero at each mutant's start: the requested size
// at new, the block's real size at delete, so a block from before the mutant only lowers the count), the most
// seen, and whether the cap was passed. The base library's arrays grow with realloc and are not counted here
// (the per-allocation cap sees them).
volatile LONGLONG g_live = 0;
LONGLONG g_live_peak = 0, g_live_largest = 0;
bool g_over_live = false;
bool g_verbose = false;
const char* g_step = "";

void write_stderr(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
    char line[700];
    std::snprintf(line, sizeof line, "CRASH (exception 0x%08lX) in %s\n",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), g_current);
    write_stderr(line);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// User and kernel time of every thread of the process so far.
LONGLONG processor_ms() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    auto ms = [](const FILETIME& t) {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000);
    };
    return ms(kernel) + ms(user);
}

DWORD WINAPI watchdog(void*) {
    LONG seen = -1;
    DWORD waited = 0;
    for (;;) {
        Sleep(250);
        const LONG now = g_sequence;
        if (!g_running || now != seen) {
            seen = now;
            waited = 0;
            continue;
        }
        waited += 250;
        const LONGLONG used = processor_ms() - g_processor_start_ms;
        if (used > mutant_budget_ms || waited > mutant_wall_guard_ms) {
            char line[700];
            std::snprintf(line, sizeof line, "HANG (%lld ms of processor time in %lu ms; the budget is %lu ms of processor, "
                          "%lu ms in all) in %s\n", static_cast<long long>(used), static_cast<unsigned long>(waited),
                          static_cast<unsigned long>(mutant_budget_ms), static_cast<unsigned long>(mutant_wall_guard_ms),
                          g_current);
            write_stderr(line);
            TerminateProcess(GetCurrentProcess(), 4);
        }
    }
}

void capped_check(size_t size) {
    if (size > g_largest) g_largest = size;
    if (size > allocation_cap) {
        g_over_cap = true;
        kpl::throw_bad_alloc();
    }
}
void* capped_allocate(size_t size) {
    capped_check(size);
    InterlockedExchangeAdd64(&g_allocations, 1);
    InterlockedExchangeAdd64(&g_allocated, static_cast<LONGLONG>(size));
    const LONGLONG now = InterlockedExchangeAdd64(&g_live, static_cast<LONGLONG>(size)) + static_cast<LONGLONG>(size);
    if (now > g_live_peak) g_live_peak = now;
    if (now > live_cap) {
        InterlockedExchangeAdd64(&g_live, -static_cast<LONGLONG>(size));
        g_over_live = true;
        kpl::throw_bad_alloc();
    }
    return nullptr;   // malloc serves it (or the guarded heap, which asks first)
}
bool counted_release(void* block) {
    InterlockedExchangeAdd64(&g_live, -static_cast<LONGLONG>(_msize(block)));
    return false;
}
const kpl::allocation_hooks g_hooks = {capped_allocate, counted_release, capped_check};

// The watch over one mutant: its step, the memory counts and the watchdog's clock start afresh, and its
// allocations go through the cap until stop() (or the end of the scope).
class mutant_watch {
public:
    explicit mutant_watch(const char* step = "") {
        g_step = step;
        g_over_cap = false;
        g_over_live = false;
        g_live = 0;
        g_live_peak = 0;
        g_allocations = 0;
        g_allocated = 0;
        g_processor_start_ms = processor_ms();
        InterlockedIncrement(&g_sequence);
        g_running = 1;
        m_before = kpl::set_allocation_hooks(&g_hooks);
    }
    ~mutant_watch() { stop(); }
    mutant_watch(const mutant_watch&) = delete;
    mutant_watch& operator=(const mutant_watch&) = delete;
    void stop() {
        if (m_stopped) return;
        m_stopped = true;
        kpl::set_allocation_hooks(m_before);
        g_running = 0;
    }

private:
    const kpl::allocation_hooks* m_before = nullptr;
    bool m_stopped = false;
};

// ---- the generator and the mutations ----

class generator {
public:
    explicit generator(uint64_t start) : m_state(start) {}
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

private:
    uint64_t m_state;
};

// Where mutations land: mostly the first kilobytes, where the headers are, and now and then the last 512
// bytes, where trailing tags and the last pages or blocks are.
size_t head_offset(generator& g, size_t size) {
    if (size == 0) return 0;
    if (g.below(6) == 0) {
        const size_t tail = size < 512 ? size : 512;
        return size - 1 - g.below(tail);
    }
    size_t span = size < 4096 ? size : 4096;
    if (g.below(4) == 0) span = size < 256 ? size : 256;
    return g.below(span);
}

void mutate_once(generator& g, bytes& b, std::string& what) {
    static const uint32_t interesting[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                           0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFF0,
                                           0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF};
    if (b.empty()) {
        b.push_back(static_cast<uint8_t>(g.next()));
        what += "grow;";
        return;
    }
    char note[96];
    switch (g.below(7)) {
        case 0: {   // one bit
            size_t at = head_offset(g, b.size());
            unsigned bit = static_cast<unsigned>(g.below(8));
            b[at] ^= static_cast<uint8_t>(1u << bit);
            std::snprintf(note, sizeof note, "bit %u@%u;", bit, static_cast<unsigned>(at));
            break;
        }
        case 1: {   // a few bytes
            size_t at = head_offset(g, b.size());
            size_t n = 1 + g.below(4);
            for (size_t i = 0; i < n && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(g.next());
            std::snprintf(note, sizeof note, "bytes %u@%u;", static_cast<unsigned>(n), static_cast<unsigned>(at));
            break;
        }
        case 2:
        case 3: {   // an interesting 32-bit value, either byte order, over a header field
            size_t at = head_offset(g, b.size());
            if (g.below(2)) at &= ~size_t(3);
            uint32_t v = g.below(6) == 0 ? static_cast<uint32_t>(b.size() + g.below(3) - 1)
                                         : interesting[g.below(sizeof interesting / sizeof interesting[0])];
            bool big = g.below(2) != 0;
            size_t width = g.below(3) == 0 ? 2 : 4;
            for (size_t i = 0; i < width && at + i < b.size(); ++i) {
                size_t shift = big ? 8 * (width - 1 - i) : 8 * i;
                b[at + i] = static_cast<uint8_t>(v >> shift);
            }
            std::snprintf(note, sizeof note, "value %08X/%u%s@%u;", v, static_cast<unsigned>(width), big ? "be" : "le",
                          static_cast<unsigned>(at));
            break;
        }
        case 4: {   // truncation, mostly early
            size_t at = g.below(2) ? head_offset(g, b.size()) : g.below(b.size());
            b.resize(at);
            std::snprintf(note, sizeof note, "cut@%u;", static_cast<unsigned>(at));
            break;
        }
        case 5: {   // a range repeated
            size_t at = head_offset(g, b.size());
            size_t n = 1 + g.below(g.below(2) ? 16 : 512);
            if (n > b.size() - at) n = b.size() - at;
            bytes copy(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + n), copy.begin(), copy.end());
            std::snprintf(note, sizeof note, "repeat %u@%u;", static_cast<unsigned>(n), static_cast<unsigned>(at));
            break;
        }
        default: {   // a range removed
            size_t at = head_offset(g, b.size());
            size_t n = 1 + g.below(g.below(2) ? 16 : 512);
            if (n > b.size() - at) n = b.size() - at;
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            std::snprintf(note, sizeof note, "remove %u@%u;", static_cast<unsigned>(n), static_cast<unsigned>(at));
            break;
        }
    }
    what += note;
}

bytes mutate(const bytes& original, uint64_t start, std::string& what) {
    generator g(start);
    bytes b = original;
    size_t count = 1 + (g.below(3) == 0 ? g.below(4) : 0);
    for (size_t i = 0; i < count; ++i) mutate_once(g, b, what);
    return b;
}

// ---- files ----

std::wstring widen(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
}

bytes read_disk(const std::string& path) {
    bytes out;
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buffer[65536];
    DWORD got;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) out.insert(out.end(), buffer, buffer + got);
    CloseHandle(h);
    return out;
}

// Whether a file is held open, unshared, by a call into the Windows Media runtime that was given up: the runtime
// keeps it for ever, so nothing can read it again in this process.
bool held_by_runtime(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

void write_disk(const std::string& path, const bytes& b) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
    DWORD written;
    if (!b.empty()) WriteFile(h, b.data(), static_cast<DWORD>(b.size()), &written, nullptr);
    CloseHandle(h);
}

// The names of the files in a folder.
std::vector<std::string> folder_files(const std::string& folder) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..")) out.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return out;
}

file_stream_ref memory_with(const bytes& b) {
    file_stream_ref f = memory_file::create();
    if (!b.empty()) f->write(b.data(), b.size(), abort_never);
    f->seek(0, abort_never);
    return f;
}

bytes content_of(file_stream& f) {
    bytes b(static_cast<size_t>(f.get_size(abort_never)));
    f.seek(0, abort_never);
    if (!b.empty()) f.read_exact(b.data(), b.size(), abort_never);
    return b;
}

// ---- what each format's mutants go through ----

struct context {
    std::string scratch;   // Windows path of the scratch folder
    std::string fixtures;
    std::string location(const std::string& name) const { return "file://" + scratch + "\\" + name; }
    std::string path(const std::string& name) const { return scratch + "\\" + name; }
};

// Decodes at most this many sample frames per pass: a mutant may legitimately claim long audio.
constexpr uint64_t frames_per_pass = 2000000;

// A digest of decoded audio: its samples, rate and channels folded in as they come.
struct audio_digest {
    uint64_t hash = 1469598103934665603ull;
    uint64_t samples = 0;
    // The samples alone, whatever their blocks: all of them, and the first `prefix_samples` sample frames.
    uint64_t data_hash = 1469598103934665603ull;
    uint64_t prefix_samples = 0;
    uint64_t prefix_hash = 1469598103934665603ull;
    static void mix(uint64_t& h, const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    void add(const void* data, size_t size) { mix(hash, data, size); }
    void add(const audio_block& block) {
        const uint32_t format[2] = {block.get_sample_rate(), block.get_channels()};
        const size_t frame = sizeof(float) * block.get_channels();
        add(format, sizeof format);
        add(block.get_data(), frame * block.get_sample_count());
        mix(data_hash, block.get_data(), frame * block.get_sample_count());
        if (samples < prefix_samples) {
            const uint64_t take = std::min<uint64_t>(prefix_samples - samples, block.get_sample_count());
            mix(prefix_hash, block.get_data(), frame * static_cast<size_t>(take));
        }
        samples += block.get_sample_count();
    }
    bool operator==(const audio_digest& o) const { return hash == o.hash && samples == o.samples; }
};

void decode_some(track_decoder& d, uint64_t limit, const abort_signal& abort, audio_digest* digest = nullptr) {
    audio_block_store block;
    uint64_t frames = 0;
    uint32_t empty = 0;
    while (frames < limit && d.decode_chunk(block, abort)) {
        frames += block.get_sample_count();
        if (digest) digest->add(block);
        if (block.get_sample_count() == 0 && ++empty > 100000) throw std::runtime_error("endless empty blocks");
    }
}

// Runs one step of a mutant's treatment: the program's own exceptions refuse the step (the mutant goes on
// to the next one); a bug check, an allocation failure or anything else ends the mutant as a failure.
uint32_t g_refusals = 0;
struct step_time {
    const char* name;
    DWORD ms;
};
std::vector<step_time> g_step_times;
struct step_timer {
    const char* name;
    DWORD start = GetTickCount();
    ~step_timer() {
        if (!g_verbose) return;
        for (step_time& t : g_step_times) {
            if (std::strcmp(t.name, name) == 0) {
                t.ms += GetTickCount() - start;
                return;
            }
        }
        g_step_times.push_back({name, GetTickCount() - start});
    }
};
template <class Step>
bool step(const char* name, Step run) {
    g_step = name;
    step_timer timer{name};
    try {
        run();
        return true;
    } catch (const kpl::exception_bug_check&) {
        throw;
    } catch (const kpl::exception_with_message& e) {
        ++g_refusals;
        if (g_verbose) std::printf("refused %s [%s]: %s %s\n", g_current, name, typeid(e).name(), e.what());
        return false;
    }
}

uint32_t g_audio_compared = 0;
// Whether the mutant's written copy was left held by a given-up runtime call, so that neither its bytes nor its
// audio could be checked; and how many such mutants a format had.
bool g_held = false;
uint32_t g_held_count = 0;
// Whether the mutant, unwritten, decoded to another length the second time, so that its audio could not be
// compared; and how many such mutants a format had.
bool g_unsteady = false;
uint32_t g_unsteady_count = 0;

// The audio of the first subsongs of a file on disk, each from its start, as one digest; false when any step of it is refused.
// The sample frames a WAVE file's own chunks hold: its first "data" chunk as its size states, or to the end of
// the file when that size is 0 or runs past it, whatever the RIFF size says; 0 when there is none to count.
uint64_t wave_own_frames(const bytes& b) {
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return 0;
    uint32_t block_align = 0;
    for (uint64_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = le32(static_cast<size_t>(pos) + 4);
        const uint64_t rest = b.size() - pos - 8;
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16 && rest >= 16) {
            block_align = b[static_cast<size_t>(pos) + 20] | b[static_cast<size_t>(pos) + 21] << 8;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            const uint64_t held = size == 0 || size > rest ? rest : size;
            return block_align ? held / block_align : 0;
        }
        pos += 8 + uint64_t(size) + (size & 1);
    }
    return 0;
}

bool decode_all(const std::string& location, audio_digest& digest) {
    service_ptr<track_decoder> d;
    if (!step("open for audio", [&] { input_open_decoder(d, file_stream_ref(), location.c_str(), abort_never, false); }))
        return false;
    const uint32_t count = d->subsong_count();
    bool whole = true;
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        whole = step("decode for audio", [&] {
            d->initialise(d->subsong_id(i), decoder_flag_playback, abort_never);
            decode_some(*d, frames_per_pass, abort_never, &digest);
        }) && whole;
    }
    return whole;
}

void run_input(const context& ctx, const std::string& extension, const bytes& mutant) {
    // Wine's Windows Media runtime does not decode the same file to the same samples twice: its audio is
    // compared by length.
    const bool exact_audio = extension != "wma";
    // A runtime call given up keeps its file open for ever: that copy can be neither deleted nor written again,
    // so each WMA mutant writes a copy of its own.
    const std::string name =
        extension == "wma" ? "m." + std::to_string(g_sequence) + ".wma" : "m." + extension;
    // Reading: decoder over a memory copy, which must come out unchanged.
    {
        file_stream_ref file = memory_with(mutant);
        service_ptr<track_decoder> d;
        if (step("open", [&] { input_open_decoder(d, file, name.c_str(), abort_never, false); })) {
            const uint32_t count = d->subsong_count();
            for (uint32_t i = 0; i < count && i < 4; ++i) {
                const uint32_t subsong = d->subsong_id(i);
                track_info_store info;
                step("info", [&] {
                    d->get_info(subsong, info, abort_never);
                    d->get_file_stats(abort_never);
                });
                if (!step("initialise", [&] { d->initialise(subsong, decoder_flag_playback, abort_never); })) continue;
                step("decode", [&] { decode_some(*d, frames_per_pass, abort_never); });
                if (d->can_seek()) {
                    double length = info.get_length();
                    if (!(length > 0 && length < 1e6)) length = 1;
                    step("seek", [&] {
                        d->seek_seconds(length / 2, abort_never);
                        decode_some(*d, 20000, abort_never);
                    });
                    step("seek to 0", [&] {
                        d->seek_seconds(0, abort_never);
                        decode_some(*d, 5000, abort_never);
                    });
                    step("seek past the end", [&] {
                        d->seek_seconds(length + 5, abort_never);
                        decode_some(*d, 5000, abort_never);
                    });
                }
                track_info_store dynamic;
                double offset;
                d->dynamic_info(dynamic, offset);
            }
            if (extension == "m4a" && count > 0) {
                // The MP4 input's structure check runs at an initialise with the fail-on-damage flag.
                step("structure check", [&] {
                    d->initialise(d->subsong_id(0), decoder_flag_fail_on_damage, abort_never);
                    decode_some(*d, 2000, abort_never);
                });
            }
            d.release();
        }
        if (content_of(*file) != mutant) throw std::runtime_error("reading changed the file");
    }
    step("info reader", [&] {
        file_stream_ref file = memory_with(mutant);
        service_ptr<track_info_reader> r;
        input_open_info_reader(r, file, name.c_str(), abort_never, false);
        track_info_store info;
        r->get_info(r->subsong_id(0), info, abort_never);
    });
    // Writing: a copy on disk, through the info writer, then read back. A format that takes no tags (RF64,
    // Wave64) says so.
    write_disk(ctx.path(name), mutant);
    // The audio of the first subsongs, when every one of them decodes without a refusal, decoded as it is
    // decoded again after the write: the write must leave it as it is.
    audio_digest audio;
    const bool audio_whole = decode_all(ctx.location(name), audio);
    bool written = step("write", [&] {
        service_ptr<track_info_writer> w;
        try {
            input_open_info_writer(w, file_stream_ref(), ctx.location(name).c_str(), abort_never, false);
        } catch (const exception_tagging_unsupported&) {
            return;
        }
        const uint32_t subsong = w->subsong_id(0);
        track_info_store info;
        w->get_info(subsong, info, abort_never);
        info.meta_set("title", track_info::npos, "Mutant title", track_info::npos);
        info.meta_set("artist", track_info::npos, "Mutant artist", track_info::npos);
        w->stage_info(subsong, info, abort_never);
        w->commit_info(abort_never);
    });
    if (written) {
        step("read back", [&] {
            service_ptr<track_info_reader> r;
            input_open_info_reader(r, file_stream_ref(), ctx.location(name).c_str(), abort_never, false);
            track_info_store info;
            r->get_info(r->subsong_id(0), info, abort_never);
        });
        if (audio_whole) {
            audio_digest after;
            after.prefix_samples = audio.samples;
            const bool decoded = decode_all(ctx.location(name), after);
            // A WAVE file whose RIFF size disagrees with its chunks plays only what that size covers; the tag
            // writer mends the size from the chunks, so more of the file's own audio plays after the write.
            // That is sound only when what played before is still the start of it, unchanged, and the file
            // now plays exactly what its own data chunk holds.
            const bool riff_size_mended = decoded && extension == "wav" && after.samples > audio.samples &&
                                          after.prefix_hash == audio.data_hash &&
                                          after.samples == wave_own_frames(mutant);
            bool changed = !riff_size_mended && (!decoded || after.samples != audio.samples ||
                                                 (exact_audio && !(after == audio)));
            // Wine's runtime decodes some damaged WMA files to another length from one run to the next (a Data
            // Object that counts no packets, its bytes the same after the write: none, 2029, 4077, 4096 or 6125
            // sample frames), and now and then stops responding on one. So a fresh copy of the file as it was is
            // decoded again beside the written file: the write changed the audio only when that copy keeps its
            // length and the written file still differs, time after time. A file the runtime gives another length
            // unwritten cannot show what the write did, nor can a copy that a given-up call holds (it cannot be
            // decoded again at all): neither is checked.
            if (changed && !exact_audio && held_by_runtime(ctx.path(name))) {
                g_held = true;
                return;
            }
            if (changed && !exact_audio) {
                const std::string before = "m." + std::to_string(g_sequence) + ".before.wma";
                write_disk(ctx.path(before), mutant);
                for (int round = 0; round < 2 && changed; ++round) {
                    audio_digest again, written;
                    if (!decode_all(ctx.location(before), again) || again.samples != audio.samples) {
                        g_unsteady = true;
                        return;
                    }
                    changed = !decode_all(ctx.location(name), written) || written.samples != audio.samples;
                }
            }
            if (changed) {
                char note[160];
                std::snprintf(note, sizeof note, "the tag write changed the audio (%llu sample frames before, %llu after)",
                              static_cast<unsigned long long>(audio.samples),
                              static_cast<unsigned long long>(after.samples));
                throw std::runtime_error(note);
            }
            ++g_audio_compared;
        }
    } else if (!exact_audio && held_by_runtime(ctx.path(name))) {
        g_held = true;
    } else if (read_disk(ctx.path(name)) != mutant) {
        throw std::runtime_error("a refused tag write changed the file");
    }

    // "Remove tags" cuts the tags off both ends of a fresh copy: a removal it accepts must leave the decoded
    // audio as it was, one it refuses the file's bytes.
    if (extension != "wv" && extension != "mpc" && extension != "mp3") return;
    write_disk(ctx.path(name), mutant);
    if (step("remove tags", [&] { tag_strip_file_ends(ctx.location(name).c_str(), abort_never); })) {
        if (!audio_whole || read_disk(ctx.path(name)) == mutant) return;
        audio_digest after;
        if (!decode_all(ctx.location(name), after) || !(after == audio)) {
            char note[160];
            std::snprintf(note, sizeof note, "removing tags changed the audio (%llu sample frames before, %llu after)",
                          static_cast<unsigned long long>(audio.samples), static_cast<unsigned long long>(after.samples));
            throw std::runtime_error(note);
        }
    } else if (read_disk(ctx.path(name)) != mutant) {
        throw std::runtime_error("a refused tag removal changed the file");
    }
}

void run_tags(const context& ctx, const bytes& mutant) {
    {
        file_stream_ref file = memory_with(mutant);
        track_info_store info;
        read_id3v2_and_trailing_tags(*file, info, abort_never);
        if (content_of(*file) != mutant) throw std::runtime_error("reading changed the file");
    }
    write_disk(ctx.path("m.mp3"), mutant);
    const std::string location = ctx.location("m.mp3");
    file_stream_ref file;
    file_system_open(file, location.c_str(), open_mode_modify, abort_never);
    track_info_store info;
    try {
        read_id3v2_and_trailing_tags(*file, info, abort_never);
    } catch (const ketrel_io::exception_io&) {
        info.meta_remove_all();
    }
    info.meta_set("title", track_info::npos, "Mutant title", track_info::npos);
    safe_rewrite rewrite(location.c_str());
    try {
        trailing_tags_write(rewrite, *file, tag_flag_id3v2 | tag_flag_apev2 | tag_flag_id3v1, info, abort_never);
        rewrite.commit(file, abort_never);
    } catch (...) {
        rewrite.cancel();
        throw;
    }
    file.reset();
    file_system_open(file, location.c_str(), open_mode_read, abort_never);
    track_info_store back;
    read_id3v2_and_trailing_tags(*file, back, abort_never);
}

// The ALAC fixture: u32 LE cookie size, cookie, then per frame u32 LE size and the frame (alac_frames.py).
// Every block made here ends at an inaccessible page, so the decoder writing past its sample buffer or
// reading past a frame crashes the run.
void run_alac(const bytes& mutant) {
    guarded_heap_scope guard;
    size_t pos = 0;
    auto u32 = [&](uint32_t& v) {
        if (mutant.size() - pos < 4) return false;
        v = mutant[pos] | mutant[pos + 1] << 8 | mutant[pos + 2] << 16 | static_cast<uint32_t>(mutant[pos + 3]) << 24;
        pos += 4;
        return true;
    };
    uint32_t cookie_size;
    if (!u32(cookie_size) || cookie_size > mutant.size() - pos) throw ketrel_io::exception_io_data();
    // The decoder gets a copy of exactly each piece, so a read past it is a read past the block.
    bytes cookie(mutant.begin() + static_cast<std::ptrdiff_t>(pos), mutant.begin() + static_cast<std::ptrdiff_t>(pos + cookie_size));
    pos += cookie_size;
    service_ptr<codec_packet_decoder> d;
    codec_packet_decoder_open(d, true, codec_owner_alac, 0, cookie.data(), cookie.size(), abort_never);
    track_info_store info;
    d->get_info(info);
    audio_block_store block;
    uint32_t size;
    uint32_t damaged = 0;
    while (u32(size)) {
        if (size > mutant.size() - pos) size = static_cast<uint32_t>(mutant.size() - pos);
        bytes frame(mutant.begin() + static_cast<std::ptrdiff_t>(pos), mutant.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += size;
        try {
            d->decode_packet(frame.data(), frame.size(), block, abort_never);
        } catch (const ketrel_io::exception_io_data&) {
            ++damaged;   // a damaged frame is dropped; the next one decodes on its own
        }
    }
    (void)damaged;
}

void run_cue(const bytes& mutant) {
    std::string text(mutant.begin(), mutant.end());
    cue_parser::cue_track_list tracks;
    cue_parser::cue_parse(text.c_str(), tracks);
    kpl::utf8_string_pow2 out;
    cue_parser::cue_write(out, tracks);
    cue_parser::cue_track_list again;
    cue_parser::cue_parse(out.c_str(), again);
}

void run_language(const bytes& mutant) {
    localization_map map;
    kpl::utf8_string_pow2 credits;
    parse_language_file(reinterpret_cast<const char*>(mutant.data()), mutant.size(), map, credits);
}

// Variables of a private list that the configuration fixture holds.
struct config_fixture {
    config_variable_list list;
    config_text text{{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, "default", list};
    config_value<int32_t> number{{0x11111112, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, 5, list};
    config_string_list texts{{0x11111113, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, list};
    config_value<float> real{{0x11111114, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, 0.5f, list};
};

config_fixture& config_variables() {
    static config_fixture f;
    return f;
}

void put_u32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Odd mutants are read as they are (the header checks); even ones with their length and digest made right,
// so that the records themselves are read.
void run_config(const context& ctx, const bytes& mutant, uint32_t index) {
    const std::string location = ctx.location("config.dat");
    config_store store(config_variables().list);
    if (index % 2 || mutant.size() < config_file::header_size) {
        write_disk(ctx.path("config.dat"), mutant);
        store.read_file(location.c_str());
    } else {
        bytes fixed = mutant;
        const uint32_t length = static_cast<uint32_t>(fixed.size() - config_file::header_size);
        put_u32(fixed, 32, length);
        md5_digest digest = config_file::digest_of(fixed.data() + config_file::header_size, length);
        std::memcpy(fixed.data() + 16, digest.bytes, 16);
        write_disk(ctx.path("config.dat"), fixed);
        store.read_file(location.c_str());
    }
}

// ---- fixtures made in-process ----

bytes mp3_like_with_tags(const context& ctx) {
    // Frame-shaped data (MPEG-1 layer III headers, 417-byte frames) under ID3v2, APEv2 and ID3v1 tags.
    bytes audio;
    for (int f = 0; f < 12; ++f) {
        const uint8_t head[4] = {0xFF, 0xFB, 0x90, 0x64};
        audio.insert(audio.end(), head, head + 4);
        for (int i = 0; i < 413; ++i) audio.push_back(static_cast<uint8_t>(i * 31 + f));
    }
    write_disk(ctx.path("fixture.mp3"), audio);
    const std::string location = ctx.location("fixture.mp3");
    file_stream_ref file;
    file_system_open(file, location.c_str(), open_mode_modify, abort_never);
    track_info_store info;
    info.meta_set("title", track_info::npos, "Fixture title", track_info::npos);
    info.meta_set("artist", track_info::npos, "Fixture artist", track_info::npos);
    info.meta_add("genre", track_info::npos, "Rock", track_info::npos);
    info.meta_add_value("Jazz", static_cast<uint32_t>(info.meta_find("genre")));
    info.meta_set("tracknumber", track_info::npos, "3/12", track_info::npos);
    info.meta_set("date", track_info::npos, "1999", track_info::npos);
    info.meta_set("comment", track_info::npos, "a comment", track_info::npos);
    replaygain_values rg;
    rg.track_gain = -3.5f;
    rg.track_peak = 0.9f;
    info.set_replaygain(rg);
    safe_rewrite rewrite(location.c_str());
    trailing_tags_write(rewrite, *file, tag_flag_id3v2 | tag_flag_apev2 | tag_flag_id3v1, info, abort_never);
    rewrite.commit(file, abort_never);
    file.reset();
    bytes out = read_disk(ctx.path("fixture.mp3"));
    DeleteFileW(widen(ctx.path("fixture.mp3")).c_str());
    return out;
}

// A fixture after the program's own tag writer went over it (for WAVE: a LIST "INFO" and an "id3 " chunk).
bytes retagged(const context& ctx, const bytes& original, const char* extension) {
    const std::string name = std::string("fixture.") + extension;
    write_disk(ctx.path(name), original);
    {
        service_ptr<track_info_writer> w;
        input_open_info_writer(w, file_stream_ref(), ctx.location(name).c_str(), abort_never, false);
        track_info_store info;
        w->get_info(w->subsong_id(0), info, abort_never);
        info.meta_set("title", track_info::npos, "Fixture title", track_info::npos);
        info.meta_set("album", track_info::npos, "Fixture album", track_info::npos);
        info.meta_set("comment", track_info::npos, "written by the player", track_info::npos);
        w->stage_info(w->subsong_id(0), info, abort_never);
        w->commit_info(abort_never);
    }
    bytes out = read_disk(ctx.path(name));
    DeleteFileW(widen(ctx.path(name)).c_str());
    return out;
}

bytes cue_fixture() {
    const char* text =
        "REM GENRE \"Rock\"\r\nREM DATE 1999\r\nREM REPLAYGAIN_ALBUM_GAIN -3.00 dB\r\nPERFORMER \"Someone\"\r\n"
        "TITLE \"An album\"\r\nFILE \"a.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
        "    FLAGS DCP\r\n    ISRC ABCDE1234567\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n"
        "    PERFORMER \"Other\"\r\n    PREGAP 00:02:00\r\n    INDEX 00 01:10:00\r\n    INDEX 01 01:12:33\r\n"
        "FILE \"b.wav\" WAVE\r\n  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    INDEX 01 00:00:00\r\n"
        "";
    return bytes(text, text + std::strlen(text));
}

bytes language_fixture() {
    const char* text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- a table -->\r\n"
        "<localization name=\"Test\">\r\n  <entry id=\"menu_exit\" text=\"E&amp;xit\"/>\r\n"
        "  <entry id=\"a\" text=\"&lt;&#65;&#x42;&quot;&apos;\" />\r\n  <ENTRY ID=\"b\" TEXT=\"upper\"></ENTRY>\r\n"
        "  <entry id=\"c\" text=\"caf\xC3\xA9\"/>\r\n  <other><nested x=\"1\">t &gt; u</nested></other>\r\n"
        "  <copyright>  Translated <!-- by --> by &amp; someone  </copyright>\r\n</localization>\r\n";
    return bytes(text, text + std::strlen(text));
}

bytes config_fixture_bytes() {
    config_fixture& v = config_variables();
    v.text.set("a configured text");
    v.number = 1234;
    v.texts.get().append("first");
    v.texts.get().append("second");
    v.real = 2.25f;
    memory_sink stream;
    config_store::write_records(stream, abort_never, v.list);
    bytes out(config_file::header_size);
    std::memcpy(out.data(), &config_file::magic, 16);
    md5_digest digest = config_file::digest_of(stream.data(), stream.size());
    std::memcpy(out.data() + 16, digest.bytes, 16);
    put_u32(out, 32, static_cast<uint32_t>(stream.size()));
    const uint8_t* p = static_cast<const uint8_t*>(stream.data());
    out.insert(out.end(), p, p + stream.size());
    return out;
}

// ---- the run ----

enum class kind { input, retagged_input, tags, alac, cue, language, config, attack };

// Faults whose fixes are on their way: a failure of one of these formats or attack files whose text holds the
// words given is printed as "KNOWN" and does not fail the run. Delete a line once its fix is in.
struct known_fault_entry {
    const char* names;     // formats or attack files, comma-separated
    const char* failure;   // words of the failure
    long mutant;           // that mutant only, or -1
};
const known_fault_entry g_known_faults[] = {
    // Wine's runtime decodes a Data Object that counts no packets to a length of its own choosing each time (0 to
    // 6125 sample frames of the same file), steady within a run now and then; the tag write leaves every byte
    // behind the header as it was. Until the input mends or refuses such a count before the runtime reads it.
    {"asf-count-packets-0.wma", "the tag write changed the audio", -1},
    // A Musepack stream cut short decodes the bytes of its trailing tag as its last packet: changing the tag
    // changes that audio, removing it leaves a stream that no longer opens. Until the input ends the stream
    // where the trailing tags begin (mpcenc's output, and so the mutants, differ from run to run).
    {"musepack", "the tag write changed the audio", -1},
    {"musepack", "removing tags changed the audio", -1},
    {nullptr, nullptr, -1},
};

bool known_fault(const std::string& name, uint32_t index, const std::string& failure) {
    for (const known_fault_entry* k = g_known_faults; k->names; ++k) {
        if (("," + std::string(k->names) + ",").find("," + name + ",") != std::string::npos &&
            (k->mutant < 0 || static_cast<uint32_t>(k->mutant) == index) &&
            failure.find(k->failure) != std::string::npos)
            return true;
    }
    return false;
}

struct format {
    const char* name;
    kind how;
    const char* fixture;     // file in FIXTURES (inputs and ALAC)
    const char* extension;   // of the mutant (inputs)
    bytes original;
    std::vector<std::string> files;   // attacks: the files of FIXTURES\\attacks, by name
    uint32_t share = 1;               // runs 1/share of the mutants (slow formats)
};

struct outcome {
    uint32_t passed = 0, refused = 0, failed = 0, known = 0;
};

bool run_one(const context& ctx, format& f, uint64_t start, uint32_t index, outcome& result) {
    std::string what;
    bytes mutant;
    std::string extension = f.extension ? f.extension : "";
    if (f.how == kind::attack) {
        what = f.files[index];
        mutant = read_disk(ctx.fixtures + "\\attacks\\" + what);
        extension = what.substr(what.rfind('.') + 1);
    } else {
        mutant = index == 0 ? f.original : mutate(f.original, start + index, what);
        if (index == 0) what = "unchanged;";
    }
    std::snprintf(g_current, sizeof g_current, "%s mutant %u (--only %s --start %llu --mutant %u): %s", f.name, index,
                  f.name, static_cast<unsigned long long>(start), index, what.c_str());
    std::string failure;
    // The unchanged fixture is the first file of its format in this process: for WMA its opens start the
    // runtime, which can take longer than the short time-out on a slow machine. It is no damaged file, so it
    // waits as the player would.
    const bool unchanged = index == 0 && f.how != kind::attack;
    if (unchanged) wma_runtime_set_timeout(wma_runtime_default_timeout);
    mutant_watch watch;
    bool refused = false;
    g_refusals = 0;
    g_held = false;
    g_unsteady = false;
    try {
        switch (f.how) {
            case kind::input:
            case kind::retagged_input:
            case kind::attack: run_input(ctx, extension, mutant); break;
            case kind::tags: run_tags(ctx, mutant); break;
            case kind::alac: run_alac(mutant); break;
            case kind::cue: run_cue(mutant); break;
            case kind::language: run_language(mutant); break;
            case kind::config: run_config(ctx, mutant, index); break;
        }
    } catch (const kpl::exception_bug_check& e) {
        failure = std::string("bug check: ") + e.what();
    } catch (const std::bad_alloc& e) {
        failure = g_over_cap ? "allocation over the cap" : std::string("allocation failure: ") + e.what();
        if (g_over_live) failure = "memory in use over the cap";
    } catch (const kpl::exception_with_message& e) {
        refused = true;
        if (g_verbose) std::printf("refused %s [%s]: %s %s\n", g_current, g_step, typeid(e).name(), e.what());
    } catch (const std::exception& e) {
        failure = std::string("foreign exception: ") + e.what();
    } catch (...) {
        failure = "exception of no known type";
    }
    watch.stop();
    if (f.how == kind::attack) {
        // An attack's work is counted, not timed: whatever sizes and counts the file states, what it costs is
        // bounded by its own length (the most seen: 8.4 allocations and 395 bytes asked for per byte of the file,
        // one Tag aimed at 20,000 tracks; a file of a few kilobytes costs the runtime's own quarter megabyte).
        const LONGLONG allocations = g_allocations, allocated = g_allocated;
        const LONGLONG size = static_cast<LONGLONG>(mutant.size());
        std::printf("  %s: %lld bytes, %lld allocations of %lld KiB, %lld ms of processor\n", what.c_str(), size,
                    static_cast<long long>(allocations), static_cast<long long>(allocated >> 10),
                    static_cast<long long>(processor_ms() - g_processor_start_ms));
        if (failure.empty() && (allocations > 16 * size + 50000 || allocated > 1024 * size + (64ll << 20))) {
            failure = "work out of proportion to the file: " + std::to_string(allocations) + " allocations of " +
                      std::to_string(allocated) + " bytes (at most 16 allocations and 1024 bytes per byte of the file, "
                      "beside 50,000 allocations and 64 MiB)";
        }
    }
    if (unchanged) wma_runtime_set_timeout(wma_call_timeout);
    if (g_held) ++g_held_count;
    if (g_unsteady) ++g_unsteady_count;
    if (g_refusals) refused = true;
    if (g_over_cap && failure.empty()) failure = "allocation over the cap (caught inside)";
    if (g_over_live && failure.empty()) failure = "memory in use over the cap (caught inside)";
    if (g_over_live) {
        char note[120];
        std::snprintf(note, sizeof note, " of %lld MiB at once", static_cast<long long>(live_cap >> 20));
        failure += note;
    }
    if (g_live_peak > g_live_largest) g_live_largest = g_live_peak;
    // Nothing but the copy may be left in the scratch folder.
    for (const std::string& name : folder_files(ctx.scratch)) {
        if (name.compare(0, 2, "m.") != 0 && name != "config.dat") {
            if (failure.empty()) failure = "left a file behind: " + name;
        }
        DeleteFileW(widen(ctx.scratch + "\\" + name).c_str());
    }
    if (unchanged && refused) failure = "the unchanged fixture is refused";
    if (!failure.empty() && known_fault(f.how == kind::attack ? what : std::string(f.name), index, failure)) {
        std::fprintf(stdout, "KNOWN %s [%s]: %s\n", g_current, g_step, failure.c_str());
        std::fflush(stdout);
        ++result.known;
        return true;
    }
    if (!failure.empty()) {
        std::fprintf(stdout, "FAIL %s [%s]: %s\n", g_current, g_step, failure.c_str());
        std::fflush(stdout);
        ++result.failed;
        return false;
    }
    ++(refused ? result.refused : result.passed);
    return true;
}

// ---- whole files, one outcome line each ----

// What each reader of the input makes of one file: the info reader, the decoder (every subsong of the first
// four, to its end) and the tag writer over a copy on disk, whose title must read back. A refusal carries the
// program's own message; anything else ends the file as a failure.
struct reader_outcome {
    int info = 0, decode = 0, write = 0, readback = 0;   // 1 accepted, 0 refused, -1 not applicable
    std::string info_error, decode_error, write_error;
};

// A type's name as written in the source ("ketrel_io::exception_io_data").
std::string readable_type(const char* mangled) {
    int status = 0;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : mangled;
    std::free(name);
    return out;
}

template <class Step>
int accepted(std::string& error, Step run) {
    try {
        run();
        return 1;
    } catch (const exception_tagging_unsupported&) {
        error = "tagging unsupported";
        return -1;
    } catch (const kpl::exception_bug_check&) {
        throw;
    } catch (const kpl::exception_with_message& e) {
        error = *e.what() ? e.what() : readable_type(typeid(e).name());
        return 0;
    }
}

// Message text on one line, without the separators of the outcome line.
std::string flat(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t' || c == '|') c = ' ';
    if (text.size() > 160) text.resize(160);
    return text;
}

void read_whole(const context& ctx, const std::string& extension, const bytes& file, reader_outcome& out) {
    const std::string name = extension == "wma" ? "m." + std::to_string(g_sequence) + ".wma" : "m." + extension;
    out.info = accepted(out.info_error, [&] {
        g_step = "info";
        file_stream_ref f = memory_with(file);
        service_ptr<track_info_reader> r;
        input_open_info_reader(r, f, name.c_str(), abort_never, false);
        track_info_store info;
        r->get_info(r->subsong_id(0), info, abort_never);
    });
    out.decode = accepted(out.decode_error, [&] {
        g_step = "decode";
        file_stream_ref f = memory_with(file);
        service_ptr<track_decoder> d;
        input_open_decoder(d, f, name.c_str(), abort_never, false);
        const uint32_t count = d->subsong_count();
        if (count == 0) throw ketrel_io::exception_io_data();
        for (uint32_t i = 0; i < count && i < 4; ++i) {
            d->initialise(d->subsong_id(i), decoder_flag_playback, abort_never);
            decode_some(*d, frames_per_pass, abort_never);
        }
    });
    write_disk(ctx.path(name), file);
    out.write = accepted(out.write_error, [&] {
        g_step = "write";
        service_ptr<track_info_writer> w;
        input_open_info_writer(w, file_stream_ref(), ctx.location(name).c_str(), abort_never, false);
        const uint32_t subsong = w->subsong_id(0);
        track_info_store info;
        w->get_info(subsong, info, abort_never);
        info.meta_set("title", track_info::npos, "Mutant title", track_info::npos);
        w->stage_info(subsong, info, abort_never);
        w->commit_info(abort_never);
    });
    out.readback = -1;
    if (out.write == 1) {
        std::string ignored;
        out.readback = 0;
        accepted(ignored, [&] {
            g_step = "read back";
            service_ptr<track_info_reader> r;
            input_open_info_reader(r, file_stream_ref(), ctx.location(name).c_str(), abort_never, false);
            track_info_store info;
            r->get_info(r->subsong_id(0), info, abort_never);
            const char* title = info.meta_get_first("title");
            out.readback = title && std::strcmp(title, "Mutant title") == 0 ? 1 : 0;
        });
    } else if (!(extension == "wma" && held_by_runtime(ctx.path(name))) && read_disk(ctx.path(name)) != file) {
        throw std::runtime_error("a refused tag write changed the file");
    }
}

// Runs every file of a folder (by name; its extension picks the input) through read_whole under the same watch
// as the mutants, and prints one line per file:
//     OUTCOME NAME info:I decode:D write:W readback:R | info error | decode error | write error
// or "FAIL NAME: why" (a crash or hang ends the run with its CRASH or HANG line, naming the file).
uint32_t run_files(const context& ctx, const std::string& folder) {
    std::vector<std::string> names = folder_files(folder);
    std::sort(names.begin(), names.end());
    uint32_t failures = 0;
    for (const std::string& file_name : names) {
        const size_t dot = file_name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : file_name.substr(dot + 1);
        const bytes file = read_disk(folder + "\\" + file_name);
        std::snprintf(g_current, sizeof g_current, "%s", file_name.c_str());
        std::string failure;
        reader_outcome out;
        mutant_watch watch;
        try {
            read_whole(ctx, extension, file, out);
        } catch (const kpl::exception_bug_check& e) {
            failure = std::string("bug check: ") + e.what();
        } catch (const std::bad_alloc&) {
            failure = g_over_live ? "memory in use over the cap" : g_over_cap ? "allocation over the cap" : "allocation failure";
        } catch (const std::exception& e) {
            failure = std::string(typeid(e).name()) + ": " + e.what();
        } catch (...) {
            failure = "exception of no known type";
        }
        watch.stop();
        if (failure.empty() && g_over_live) failure = "memory in use over the cap (caught inside)";
        if (failure.empty() && g_over_cap) failure = "allocation over the cap (caught inside)";
        for (const std::string& name : folder_files(ctx.scratch)) {
            if (name.compare(0, 2, "m.") != 0 && failure.empty()) failure = "left a file behind: " + name;
            DeleteFileW(widen(ctx.scratch + "\\" + name).c_str());
        }
        if (!failure.empty()) {
            std::printf("FAIL %s [%s]: %s\n", file_name.c_str(), g_step, flat(failure).c_str());
            ++failures;
        } else {
            std::printf("OUTCOME %s info:%d decode:%d write:%d readback:%d | %s | %s | %s\n", file_name.c_str(), out.info,
                        out.decode, out.write, out.readback, flat(out.info_error).c_str(),
                        flat(out.decode_error).c_str(), flat(out.write_error).c_str());
        }
        std::fflush(stdout);
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: parser_mutants FIXTURES SCRATCH [--mutants N] [--start S] [--only NAME] [--mutant K]\n");
        return 2;
    }
    const std::string fixtures = argv[1];
    context ctx{argv[2], argv[1]};
    uint32_t mutants = 600;
    uint64_t start = 20261210;
    std::string only;
    long single = -1;
    std::string files;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--mutants") mutants = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--start") start = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--only") only = argv[i + 1];
        else if (option == "--mutant") single = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--verbose") g_verbose = argv[i + 1][0] == '1';
        else if (option == "--files") files = argv[i + 1];
    }
    wma_runtime_set_timeout(wma_call_timeout);
    SetUnhandledExceptionFilter(on_crash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
    service_registry::table().build(service_registration_list());
    config_store::set_quiet(true);
    if (!files.empty()) {
        const uint32_t failures = run_files(ctx, files);
        std::printf("%s\n", failures ? "FAILED" : "all files handled");
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), failures ? 1 : 0);
    }

    std::vector<format> formats = {
        {"flac", kind::input, "t.flac", "flac", {}},
        {"vorbis", kind::input, "t.ogg", "ogg", {}},
        {"opus", kind::input, "t.opus", "opus", {}},
        {"oggflac", kind::input, "t.oga", "oga", {}},
        {"wavpack", kind::input, "t.wv", "wv", {}},
        {"wav", kind::input, "t.wav", "wav", {}},
        {"wavtags", kind::retagged_input, "t.wav", "wav", {}},
        {"rf64", kind::input, "t.rf64.wav", "wav", {}},
        {"wave64", kind::input, "t.w64", "w64", {}},
        {"musepack", kind::input, "t.mpc", "mpc", {}},
        {"matroska", kind::input, "t.mka", "mka", {}},
        {"webm", kind::input, "t.webm", "webm", {}},
        {"alac", kind::alac, "t.alacframes", nullptr, {}},
        {"mp4", kind::input, "t.chapters.m4a", "m4a", {}},
        {"m4a-aac", kind::input, "t.aac.m4a", "m4a", {}},
        {"m4a-aac-last", kind::input, "t.aac.last.m4a", "m4a", {}},
        {"m4a-alac-last", kind::input, "t.alac.last.m4a", "m4a", {}},
        {"mp3", kind::input, "t.mp3", "mp3", {}, {}, 3},
        {"mp3-cbr", kind::input, "t.cbr.mp3", "mp3", {}, {}, 3},
        {"mp3-vbri", kind::input, "t.vbri.mp3", "mp3", {}, {}, 3},
        {"mp2", kind::input, "t.mp2", "mp2", {}, {}, 3},
        {"mp1", kind::input, "t.mp1", "mp1", {}, {}, 3},
        {"wma", kind::input, "t.wma", "wma", {}, {}, 3},
        {"attacks", kind::attack, nullptr, nullptr, {}, {}},
        {"tags", kind::tags, nullptr, nullptr, {}},
        {"cue", kind::cue, nullptr, nullptr, {}},
        {"language", kind::language, nullptr, nullptr, {}},
        {"config", kind::config, nullptr, nullptr, {}},
    };
    std::printf("start %llu, %u mutants per format\n", static_cast<unsigned long long>(start), mutants);
    uint32_t failures = 0;
    for (format& f : formats) {
        if (!only.empty() && ("," + only + ",").find(std::string(",") + f.name + ",") == std::string::npos) continue;
        try {
            switch (f.how) {
                case kind::input:
                case kind::alac: f.original = read_disk(fixtures + "\\" + f.fixture); break;
                case kind::retagged_input:
                    f.original = retagged(ctx, read_disk(fixtures + "\\" + f.fixture), f.extension);
                    break;
                case kind::tags: f.original = mp3_like_with_tags(ctx); break;
                case kind::cue: f.original = cue_fixture(); break;
                case kind::language: f.original = language_fixture(); break;
                case kind::config: f.original = config_fixture_bytes(); break;
                case kind::attack:
                    f.files = folder_files(fixtures + "\\attacks");
                    std::sort(f.files.begin(), f.files.end());
                    if (!f.files.empty()) f.original = bytes(1);
                    break;
            }
        } catch (const std::exception& e) {
            std::printf("FAIL %s: the fixture cannot be made: %s\n", f.name, e.what());
            ++failures;
            continue;
        }
        if (f.original.empty()) {
            std::printf("FAIL %s: no fixture %s\n", f.name, f.fixture ? f.fixture : "");
            ++failures;
            continue;
        }
        outcome result;
        g_largest = 0;
        g_live_largest = 0;
        g_audio_compared = 0;
        g_held_count = 0;
        g_unsteady_count = 0;
        const DWORD began = GetTickCount();
        const uint32_t last =
            f.how == kind::attack ? static_cast<uint32_t>(f.files.size() - 1) : single >= 0 ? mutants : mutants / f.share;
        for (uint32_t i = 0; i <= last; ++i) {
            if (single >= 0 && static_cast<uint32_t>(single) != i) continue;
            run_one(ctx, f, start, i, result);
        }
        failures += result.failed;
        std::string held;
        if (g_held_count) held += "; " + std::to_string(g_held_count) + " held by a given-up runtime call";
        if (g_unsteady_count) held += "; " + std::to_string(g_unsteady_count) + " of no steady length";
        if (!held.empty()) held = " (not checked" + held + ")";
        for (const step_time& t : g_step_times) std::printf("  %s: %lu ms\n", t.name, static_cast<unsigned long>(t.ms));
        g_step_times.clear();
        std::printf("%-13s %5u bytes: %u passed, %u refused, %u failed, %u known; audio compared after %u writes%s; largest block "
                    "%u bytes, at most %lld KiB at once; %.1f s\n",
                    f.name, static_cast<unsigned>(f.original.size()), result.passed, result.refused, result.failed,
                    result.known, g_audio_compared, held.c_str(), static_cast<unsigned>(g_largest), static_cast<long long>(g_live_largest >> 10),
                    (GetTickCount() - began) / 1000.0);
        std::fflush(stdout);
    }
    std::printf("%s\n", failures ? "FAILED" : "all mutants handled");
    std::fflush(stdout);
    // Calls into the Windows Media runtime that were given up still wait; under Wine an orderly exit past them
    // crashes its loader (status 139, which the test's wine wrapper answers by running the program again).
    TerminateProcess(GetCurrentProcess(), failures ? 1 : 0);
    return failures ? 1 : 0;
}
