// startup_bench: the in-process half of the start-up benchmark (tools/bench/startup_bench.sh runs the player
// itself for the start-up figures). Not a test.
//
//     wine build/startup_bench.exe make PROFILE FOLDER TRACKS
//         writes PROFILE\database.dat holding one watched folder, FOLDER (the key of the effective folder
//         list, as config.dat names it), with TRACKS generated tracks and their browse records: artist
//         folders of 8 albums, 12 songs an album, 20 genres, some multi-value texts. The stored state is
//         what the folder's monitor reads at load; with monitoring off nothing is read from disk.
//     wine build/startup_bench.exe write PROFILE
//         loads the library stored in PROFILE (monitoring off) and writes database.dat again from the folders'
//         monitors beside it (PROFILE\database-bench.dat, as the library's save writes: a flushed temporary
//         that replaces it), best of five; the anchor, in the same rounds: the same bytes written the same way
//         from memory, the cost of the file alone. Prints
//             write: N tracks, B bytes, from the monitors T ms, the same bytes from memory T ms (R x)
//             states made without a file: T ms        the monitors' states written to a sink that keeps nothing
//         and whether the written file is byte for byte the database.dat it loaded.
//     wine build/startup_bench.exe views PROFILE
//         loads the library stored in PROFILE (monitoring off) and times the levels of the tag view: the
//         genres level rebuilt as a library change does; the artists, albums and "All songs" levels opened
//         (the view going up between the opens), then rebuilt; and the albums level read
//         straight from database.dat's records as start-up can show it before the library is loaded
//         (library/stored_view_preview.h, best of five). With VORN_BENCH_STEPS=N in the environment each
//         round of a figure is N builds, each followed by a key sort, and its time their mean.
//
// Output of views (N counts, T milliseconds):
//     tracks N loaded in T ms
//     memory: empty library B bytes, loaded B bytes, B per track     private bytes before and after the load
//     genres level: N items, rebuild T ms
//     artists level: N items, open T ms, rebuild T ms
//     albums level: N items, open T ms, rebuild T ms
//     albums level after a library change: the window thread at most T ms at a time (R x the rebuild on the
//         window thread), the new rows shown in T ms       the player's view: the level built on a worker
//     albums level from database.dat: N items (the same as the view's | NOT the view's), T ms
//     all songs level: N items, open T ms, rebuild T ms
//     key sort: N texts, T ms      the anchor: N title texts ("Song 123", in a shuffled order) put in the
//                                  views' order (library/logical_sort.h), best of five
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/fs/stream_forms.h"
#include "foundation/fs/config_store.h"
#include "foundation/services/profile_folder.h"
#include "foundation/services/service_registry.h"
#include "library/directory_monitor.h"
#include "library/library_manager.h"
#include "library/library_store.h"
#include "library/library_view_model.h"
#include "library/logical_sort.h"
#include "library/snapshot_stored_form.h"
#include "library/stored_view_preview.h"
#include "library/tag_view_texts.h"
#include "metadata/browse_fields.h"
#include "shell/hidden_window.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tools/bench/bench_support.h"
#include "tools/bench/library_bench_support.h"
#include "tools/bench/private_bytes.h"

namespace {

// The chunk of a monitor's stored state that holds its folder tree, and the state's end mark.
using snapshot_stored_form::state_end;
using snapshot_stored_form::tree_chunk;
constexpr uint64_t file_stamp = 0x01D9000000000000ull;

std::string padded(uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

void write_name(stream_writer& out, const std::string& name) {
    out.write_uint32(static_cast<uint32_t>(name.size()));
    out.write(name.data(), name.size());
}

// The folder tree: root -> "Artist NNNNN" -> "Album NNNNNN" -> "NN.flac", every name in byte order.
void write_tree(stream_writer& out, uint32_t tracks) {
    const uint32_t albums = (tracks + 11) / 12, artists = (albums + 7) / 8;
    out.write_uint32(0);  // no files in the root
    out.write_uint32(artists);
    for (uint32_t artist = 0; artist < artists; ++artist) {
        write_name(out, "Artist " + padded(artist, 5));
        out.write_uint32(0);
        const uint32_t first_album = artist * 8, end_album = std::min(albums, first_album + 8);
        out.write_uint32(end_album - first_album);
        for (uint32_t album = first_album; album < end_album; ++album) {
            write_name(out, "Album " + padded(album, 6));
            const uint32_t first = album * 12, end = std::min(tracks, first + 12);
            out.write_uint32(end - first);
            for (uint32_t i = first; i < end; ++i) {
                write_name(out, padded(i - first + 1, 2) + ".flac");
                uint8_t stamp[8];
                for (int b = 0; b < 8; ++b) stamp[b] = static_cast<uint8_t>(file_stamp >> (8 * b));
                out.write(stamp, 8);
                out.write_uint32(1);  // one track, subsong 0, with its record
                out.write_uint32(0);
                out.write_uint32(1);
                browse_fields_builder record;
                record.length = 180.0f + static_cast<float>(i % 120);
                record.set(browse_title, ("Song " + std::to_string(i)).c_str());
                record.set(browse_artist,
                           ("Artist " + std::to_string(artist) + (i % 17 == 0 ? "; Guest" : "")).c_str());
                record.set(browse_genre,
                           ("Genre " + std::to_string(artist % 20) + (i % 5 == 0 ? "; Mixed" : "")).c_str());
                record.set(browse_album, ("Album " + std::to_string(album)).c_str());
                record.set(browse_track_number, std::to_string(i - first + 1).c_str());
                record.set(browse_date, std::to_string(1960 + album % 60).c_str());
                record.write(out.sink(), out.abort());
            }
            out.write_uint32(0);  // no subfolders in an album
        }
    }
}

int make(const std::string& profile, const std::string& folder, uint32_t tracks) {
    memory_sink tree;
    {
        stream_writer out(tree, abort_never);
        write_tree(out, tracks);
    }
    library_store::record record;
    record.key = folder;
    record.save_state = [&tree](byte_sink& sink, const abort_signal& abort) {
        stream_writer out(sink, abort);
        out.write_guid(tree_chunk);
        out.write_uint32(tree.size());
        out.write(tree.data(), tree.size());
        out.write_guid(state_end);
    };
    const std::string location = "file://" + profile + "\\database.dat";
    if (!library_store::save(location.c_str(), {record})) {
        std::fprintf(stderr, "startup_bench: %s could not be written\n", location.c_str());
        return 1;
    }
    std::printf("database.dat: %u tracks, %u bytes of folder state\n", tracks, tree.size());
    return 0;
}

double ms_since(double start) { return (bench_seconds() - start) * 1000; }

// The anchor of the views' figures: `count` texts as the generated titles ("Song 0" ...), in a shuffled order,
// sorted as the levels sort their items, each round over a fresh copy. The texts are made once, just after the
// library's load and before any level is built, so that where they lie in memory does not depend on what the
// levels left behind; and they lie as far apart as the loaded library's tracks do (a filler block between two),
// so that at every size they are read from memory as the levels' tracks are: packed together, the texts of a
// small library stayed in the processor's cache, and how much of it other programs took swung the anchor's
// growth from one run to the next. A round is timed beside every round of each level's figure (`paired`), so
// that a level and the anchor it is compared with see the same state of the machine's caches and load.
struct anchor_sort {
    static constexpr size_t track_bytes = 512;  // about what a loaded track takes (the memory figure)
    std::vector<list_text> texts;
    std::vector<std::unique_ptr<char[]>> fillers;
    std::vector<double> rounds;  // every round timed, beside whichever figure

    explicit anchor_sort(uint32_t count) {
        texts.reserve(count);
        fillers.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            texts.emplace_back(L"Song " + std::to_wstring(i));
            fillers.emplace_back(new char[track_bytes - 64]);
        }
        std::shuffle(texts.begin(), texts.end(), std::mt19937(count));
    }
    // One sort timed (the copy it sorts made first, untimed).
    double sort_ms() {
        std::vector<list_text> copy(texts);
        const double start = bench_seconds();
        sort_logical(copy);
        return ms_since(start);
    }
};

// Times of one figure's rounds: the best, the median and the spread (the median's excess over the best).
struct round_times {
    std::vector<double> ms;
    double best() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const {
        std::vector<double> sorted(ms);
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double spread() const { return best() > 0 ? median() / best() - 1 : 0; }
};

// A figure timed in `rounds` rounds, each followed by a round of the anchor: `prepare` (untimed) and `step`.
struct paired {
    round_times own, anchor;
};
// A round is `steps_per_round` steps (VORN_BENCH_STEPS, default 1), each followed by a sort of the anchor, and
// its figure their mean: a small library's round can be made to last as long as a large one's, so that both
// are as likely to meet a burst of other work on the machine (a best of short rounds dodges it more often than
// a best of long ones, which made the growth from a small library to a large one swing with the load).
// A figure is timed in `paired_rounds()` rounds (VORN_BENCH_ROUNDS, default 7): views_scale_bench.sh runs
// several shorter processes per size, alternating the sizes, and keeps each figure's best over them.
// A count from the environment variable `name`, `fallback` when unset or outside 1..`most`.
int count_setting(const char* name, int fallback, int most) {
    const char* given = std::getenv(name);
    const long n = given ? std::strtol(given, nullptr, 10) : fallback;
    return n >= 1 && n <= most ? static_cast<int>(n) : fallback;
}
int paired_rounds() {
    static const int rounds = count_setting("VORN_BENCH_ROUNDS", 7, 50);
    return rounds;
}
int steps_per_round() {
    static const int steps = count_setting("VORN_BENCH_STEPS", 1, 100);
    return steps;
}
template <class P, class F>
paired paired_ms(anchor_sort& anchor, P&& prepare, F&& step) {
    paired result;
    const int steps = steps_per_round();
    for (int round = 0; round < paired_rounds(); ++round) {
        double own = 0, sorts = 0;
        for (int s = 0; s < steps; ++s) {
            prepare(round * steps + s);
            const double start = bench_seconds();
            step();
            own += ms_since(start);
            sorts += anchor.sort_ms();
        }
        result.own.ms.push_back(own / steps);
        result.anchor.ms.push_back(sorts / steps);
        anchor.rounds.push_back(sorts / steps);
    }
    return result;
}

// One line per paired figure: "beside NAME: T ms (median T, spread S%), key sort T ms (median T, spread S%)".
void print_paired(const char* name, const paired& p) {
    std::printf("beside %s: %.1f ms (median %.1f, spread %.0f%%), key sort %.1f ms (median %.1f, spread %.0f%%)\n",
                name, p.own.best(), p.own.median(), p.own.spread() * 100, p.anchor.best(), p.anchor.median(),
                p.anchor.spread() * 100);
}

int write(const std::string& profile) {
    loaded_stored_library loaded(profile);
    std::vector<library_store::record> records;
    for (const auto& w : library_manager::watched()) {
        directory_monitor_instance* monitor = w.monitor;
        records.push_back({w.key, [monitor](byte_sink& out, const abort_signal& abort) {
                               if (monitor) monitor->save_state(out, abort);
                           }});
    }
    // The anchor's bytes: each record's state as its monitor writes it, kept in memory.
    std::vector<std::unique_ptr<memory_sink>> states;
    std::vector<library_store::record> from_memory;
    for (const auto& r : records) {
        states.emplace_back(new memory_sink);
        r.save_state(*states.back(), abort_never);
        const memory_sink* state = states.back().get();
        from_memory.push_back({r.key, [state](byte_sink& out, const abort_signal& abort) {
                                   out.write(state->data(), state->size(), abort);
                               }});
    }
    // The states alone, written to no file: what the monitors' walk costs without the file.
    double walk = 1e30;
    for (int round = 0; round < 3; ++round) {
        struct counting_sink final : byte_sink {
            uint64_t bytes = 0;
            void write(const void*, size_t n, const abort_signal&) override { bytes += n; }
        } nothing;
        const double start = bench_seconds();
        for (const auto& r : records) r.save_state(nothing, abort_never);
        walk = std::min(walk, ms_since(start));
    }
    const std::string location = "file://" + profile + "\\database-bench.dat";
    double own = 1e30, anchor = 1e30;
    for (int round = 0; round < 5; ++round) {
        double start = bench_seconds();
        library_store::write(location.c_str(), records, abort_never);
        own = std::min(own, ms_since(start));
        start = bench_seconds();
        library_store::write(location.c_str(), from_memory, abort_never);
        anchor = std::min(anchor, ms_since(start));
    }
    library_store::write(location.c_str(), records, abort_never);
    const auto contents = [](const std::string& path) {
        std::string bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char block[65536];
            for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
            std::fclose(f);
        }
        return bytes;
    };
    const std::string written = contents(profile + "\\database-bench.dat");
    const bool same = written == contents(profile + "\\database.dat");
    std::printf("write: %u tracks, %u bytes, from the monitors %.1f ms, the same bytes from memory %.1f ms (%.2fx)\n",
                loaded.all.count(), static_cast<uint32_t>(written.size()), own, anchor,
                anchor > 0 ? own / anchor : 0.0);
    std::printf("states made without a file: %.1f ms (best of three)\n", walk);
    std::printf("written file: %s database.dat\n", same ? "the same as" : "NOT the same as");
    return same ? 0 : 1;
}

// Opening the level below the view's with `selection`: between the rounds the view goes up again (untimed),
// and each open builds the level anew as the first did (going up keeps nothing of the level left), so every
// round does the same work; the best, as for the rebuilds and the anchor, leaves out rounds the machine's load
// or the first touch of fresh memory slowed.
paired open_ms(library_view_model& view, const key_list& selection, anchor_sort& anchor) {
    return paired_ms(
        anchor, [&](int round) { if (round) view.go_up(); }, [&] { view.open(selection); });
}

int views(const std::string& profile) {
    service_ptr<media_library> library = stored_library(profile);
    quiet_listener listener;
    const uint64_t empty_bytes = private_bytes();  // the library not loaded yet: as an empty one
    double start = bench_seconds();
    library->register_listener(&listener);  // loads database.dat
    pump();
    const uint64_t loaded_bytes = private_bytes();
    track_list all;
    library->list_all(all);
    std::printf("tracks %u loaded in %.1f ms\n", all.count(), ms_since(start));
    if (all.count())
        std::printf("memory: empty library %llu bytes, loaded %llu bytes, %.0f per track\n",
                    static_cast<unsigned long long>(empty_bytes), static_cast<unsigned long long>(loaded_bytes),
                    (static_cast<double>(loaded_bytes) - static_cast<double>(empty_bytes)) / all.count());
    int result = 0;
    if (all.count() == 0) {
        std::fprintf(stderr, "startup_bench: no tracks stored in %s\n", profile.c_str());
        result = 1;
    } else {
        anchor_sort anchor(all.count());
        quiet_host host;
        library_view_model view(host, node_path(), library.get());
        const track_list none;
        const auto rebuild = [&] { view.on_items_modified(none); };
        const paired genres_rebuild = paired_ms(anchor, [](int) {}, rebuild);
        std::printf("genres level: %u items, rebuild %.1f ms\n", view.items().count(), genres_rebuild.own.best());
        const paired artists_open = open_ms(view, key_list(), anchor);  // all artists
        const paired artists_rebuild = paired_ms(anchor, [](int) {}, rebuild);
        std::printf("artists level: %u items, open %.1f ms, rebuild %.1f ms\n", view.items().count(),
                    artists_open.own.best(), artists_rebuild.own.best());
        const paired albums_open = open_ms(view, key_list(), anchor);  // all albums
        const paired albums_rebuild = paired_ms(anchor, [](int) {}, rebuild);
        const double rebuilt = albums_rebuild.own.best();
        std::printf("albums level: %u items, open %.1f ms, rebuild %.1f ms\n", view.items().count(),
                    albums_open.own.best(), rebuilt);
        {
            // The player's own view (over the program's library) after a change: the window thread's longest
            // time in it (the change's call, each turn of the queue until the worker's build is taken), beside
            // the rebuild above made on the calling thread; best of five.
            node_path albums = {key_list(), key_list()};
            library_view_model own(host, albums);
            double longest_best = 1e30, whole_best = 1e30;
            for (int round = 0; round < 5; ++round) {
                const double begin = bench_seconds();
                own.on_items_modified(none);
                double longest = ms_since(begin);
                while (own.switching()) {
                    Sleep(1);
                    const double turn = bench_seconds();
                    pump();
                    longest = std::max(longest, ms_since(turn));
                }
                longest_best = std::min(longest_best, longest);
                whole_best = std::min(whole_best, ms_since(begin));
            }
            std::printf("albums level after a library change: the window thread at most %.1f ms at a time "
                        "(%.2fx the rebuild on the window thread), the new rows shown in %.1f ms\n",
                        longest_best, rebuilt > 0 ? longest_best / rebuilt : 0.0, whole_best);
        }
        list_text_list stored;
        bool read = false;
        const paired albums_stored =
            paired_ms(anchor, [](int) {}, [&] { read = stored_view_items(2, stored); });
        std::printf("albums level from database.dat: %u items (%s the view's), %.1f ms\n", stored.count(),
                    read && stored == view.items() ? "the same as" : "NOT", albums_stored.own.best());
        key_list summary;
        summary.append(list_text(tag_view_songs_from_all));
        const paired songs_open = open_ms(view, summary, anchor);
        const paired songs_rebuild = paired_ms(anchor, [](int) {}, rebuild);
        std::printf("all songs level: %u items, open %.1f ms, rebuild %.1f ms\n", view.items().count(),
                    songs_open.own.best(), songs_rebuild.own.best());
        // The anchor's best over all its rounds (beside every figure), with the spread of those rounds.
        round_times all_anchor{anchor.rounds};
        std::printf("key sort: %u texts, %.1f ms\n", all.count(), all_anchor.best());
        std::printf("key sort rounds: %u, median %.1f ms, spread %.0f%%\n",
                    static_cast<uint32_t>(all_anchor.ms.size()), all_anchor.median(), all_anchor.spread() * 100);
        print_paired("genres_rebuild", genres_rebuild);
        print_paired("artists_open", artists_open);
        print_paired("artists_rebuild", artists_rebuild);
        print_paired("albums_open", albums_open);
        print_paired("albums_rebuild", albums_rebuild);
        print_paired("albums_stored", albums_stored);
        print_paired("songs_open", songs_open);
        print_paired("songs_rebuild", songs_rebuild);
    }
    library->unregister_listener(&listener);
    media_library::unload();
    main_thread_queue::drain(true);
    hidden_window_destroy();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    service_registry::table().build(service_registration_list());
    load_language_table(0x409);
    try {
        if (argc == 5 && std::strcmp(argv[1], "make") == 0)
            return make(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
        if (argc == 3 && std::strcmp(argv[1], "views") == 0) return views(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: startup_bench make PROFILE FOLDER TRACKS | startup_bench views PROFILE | "
                         "startup_bench write PROFILE\n");
    return 2;
}
