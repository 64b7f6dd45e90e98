#pragma once
// matroska_tail: the Clusters at the end of a Segment, the last first, found without walking the Segment's chain
// from its start (a film's chain runs to tens of thousands of Clusters over gigabytes). A start counts where the
// chain from it, each child stepped over by its size, lands on the Segment's end or on the earliest Cluster given
// before: linear play then reaches it too, so bytes shaped like a Cluster inside a block or an attachment do not
// count. The starts tried are the Clusters the caller knows (every track's Cues, what the scan found), the latest
// first; only where none of them leads on (no Cues, or stale ones) are the tail's bytes searched back for a
// Cluster's ID.
//
// Bounded whatever the file: only Clusters that start in the last `span` bytes of the Segment, at most
// `most_clusters` of them, and at most `most_misses` starts that lead nowhere. Past a bound it gives no more:
//
//     Matroska::matroska_tail tail(index, cue_positions);   // positions from the Segment's data
//     uint64_t cluster;
//     while (tail.previous(reader, cluster)) read(cluster);    // the last Cluster, the one before it, ...

#include <cstdint>
#include <set>
#include <vector>

#include "compressed_inputs/matroska/ebml_reader.h"
#include "compressed_inputs/matroska/matroska_index.h"

namespace Matroska {

class matroska_tail {
public:
    static constexpr uint64_t span = uint64_t(8) << 20;
    static constexpr uint64_t most_clusters = 64;
    static constexpr uint64_t most_misses = 64;

    matroska_tail(const matroska_index& index, std::set<uint64_t> known);
    // Where the Clusters that count start at the earliest (from the Segment's data).
    static uint64_t floor(const matroska_index& index) {
        return index.segment_size > span ? index.segment_size - span : 0;
    }
    // The Cluster before those given so far; false once none is found within the bounds.
    bool previous(ebml_reader& reader, uint64_t& cluster);

private:
    enum class lead { on, nowhere, too_far };
    // Whether the chain from p lands where the Clusters given so far begin; on: their Clusters wait in m_pending.
    lead try_start(ebml_reader& reader, uint64_t p);
    // Whether the start led on; counts a miss, and stops the search at a bound.
    bool taken(lead result);
    bool find_earlier(ebml_reader& reader);
    // The tail's bytes from m_scan_end back, 64 KiB at a time, for a Cluster's ID that leads on.
    bool scan_back(ebml_reader& reader);

    const matroska_index& m_index;
    std::set<uint64_t> m_known;
    std::vector<uint64_t> m_pending;  // found, not yet given, in file order
    uint64_t m_covered;               // where the Clusters given (and pending) begin
    uint64_t m_floor;                 // no Cluster before this counts
    uint64_t m_scan_end;              // the search back has looked at what lies from here on
    std::vector<uint8_t> m_chunk;     // the bytes it read last, from m_chunk_from
    uint64_t m_chunk_from = 0;
    uint64_t m_given = 0, m_misses = 0;
    bool m_known_led = false, m_stopped = false;
};

}  // namespace Matroska
