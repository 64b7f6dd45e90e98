// track_info_bench: what one track's info costs the editable container, in heap blocks and in time, as the
// indexer makes one per file. Not a test; run it to follow the cost over time:
//
//     wine build/track_info_bench.exe
//
// The info is a FLAC file's as library_bench.sh tags them (thirteen fields of a few hundred bytes, the FLAC
// reader's technical fields). "build" fills a fresh track_info_store with its fields through the calls a reader
// makes (info_set for the technical fields, meta_add and meta_insert_value for the tags); "copy" copies a filled
// store into a fresh one. The anchor is the read-only snapshot of the same info (track_info_packed, one block).
// Blocks are counted through the allocation hooks: every operator new and every block the base library's
// arrays take or grow to. Lines:
//
//     fields META (VALUES values) info INFO, text BYTES
//     build: BLOCKS blocks, NS ns (RATIO of the snapshot)
//     copy: BLOCKS blocks, NS ns (RATIO of the snapshot)
//     snapshot: BLOCKS blocks, NS ns
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "metadata/track_info.h"
#include "tests/support/typical_flac_info.h"
#include "tools/bench/bench_support.h"  // the clock, heap blocks

namespace {

// Nanoseconds per call of `step`, best of five rounds of `calls` calls.
template <class F>
double ns_per_call(uint32_t calls, F&& step) {
    const double ms = best_ms([&] {
        for (uint32_t i = 0; i < calls; ++i) step();
    });
    return ms * 1e6 / calls;
}

// Fills `to` with `from`'s fields through the calls a reader makes.
void replay(const track_info& from, track_info& to) {
    const uint32_t npos = track_info::npos;
    for (uint32_t i = 0; i < from.info_count(); ++i) to.info_set(from.info_name(i), npos, from.info_value(i), npos);
    for (uint32_t i = 0; i < from.meta_count(); ++i) {
        const uint32_t values = from.meta_value_count(i);
        const uint32_t at = to.meta_add(from.meta_name(i), npos, values ? from.meta_value(i, 0) : "", npos);
        for (uint32_t j = 1; j < values; ++j) to.meta_insert_value(at, npos, from.meta_value(i, j), npos);
    }
    to.set_length(from.get_length());
    to.set_replaygain(from.get_replaygain());
}

}  // namespace

int main() {
    track_info_store source;
    fill_typical_flac_info(source);
    source.set_length(0.5);
    uint32_t values = 0, text = 0;
    for (uint32_t i = 0; i < source.meta_count(); ++i) {
        values += source.meta_value_count(i);
        text += static_cast<uint32_t>(std::strlen(source.meta_name(i)));
        for (uint32_t j = 0; j < source.meta_value_count(i); ++j)
            text += static_cast<uint32_t>(std::strlen(source.meta_value(i, j)));
    }
    for (uint32_t i = 0; i < source.info_count(); ++i)
        text += static_cast<uint32_t>(std::strlen(source.info_name(i)) + std::strlen(source.info_value(i)));
    std::printf("fields %u (%u values) info %u, text %u bytes\n", source.meta_count(), values, source.info_count(),
                text);

    const long build_blocks = bench_heap_blocks([&] {
        track_info_store fresh;
        replay(source, fresh);
    });
    const long copy_blocks = bench_heap_blocks([&] { track_info_store fresh(source); });
    const long snapshot_blocks = bench_heap_blocks([&] { track_info_packed fresh(source); });

    const uint32_t calls = 20000;
    volatile uint32_t sink = 0;
    const double build_ns = ns_per_call(calls, [&] {
        track_info_store fresh;
        replay(source, fresh);
        sink = sink + fresh.meta_count();
    });
    const double copy_ns = ns_per_call(calls, [&] {
        track_info_store fresh(source);
        sink = sink + fresh.meta_count();
    });
    const double snapshot_ns = ns_per_call(calls, [&] {
        track_info_packed fresh(source);
        sink = sink + fresh.meta_count();
    });
    if (!(snapshot_ns > 0)) {
        std::fprintf(stderr, "track_info_bench: the snapshot took no time\n");
        return 1;
    }
    std::printf("build: %ld blocks, %.0f ns (%.2f of the snapshot)\n", build_blocks, build_ns, build_ns / snapshot_ns);
    std::printf("copy: %ld blocks, %.0f ns (%.2f of the snapshot)\n", copy_blocks, copy_ns, copy_ns / snapshot_ns);
    std::printf("snapshot: %ld blocks, %.0f ns\n", snapshot_blocks, snapshot_ns);
    return 0;
}
