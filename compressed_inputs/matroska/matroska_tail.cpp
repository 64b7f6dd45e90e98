#include "compressed_inputs/matroska/matroska_tail.h"

#include <algorithm>
#include <utility>

#include "foundation/kpl/io_exceptions.h"

namespace Matroska {

matroska_tail::matroska_tail(const matroska_index& index, std::set<uint64_t> known)
    : m_index(index),
      m_known(std::move(known)),
      m_covered(index.segment_size),
      m_floor(floor(index)),
      m_scan_end(index.segment_size) {
    m_known.erase(m_known.begin(), m_known.lower_bound(m_floor));
    m_known.erase(m_known.lower_bound(m_covered), m_known.end());
}

bool matroska_tail::previous(ebml_reader& reader, uint64_t& cluster) {
    if (m_pending.empty() && (m_given >= most_clusters || !find_earlier(reader))) return false;
    cluster = m_pending.back();
    m_pending.pop_back();
    ++m_given;
    return true;
}

matroska_tail::lead matroska_tail::try_start(ebml_reader& reader, uint64_t p) {
    // Each child stepped over by the size it states. A size left unknown (a live writer's Cluster) would need a
    // walk of the Cluster's own children to tell where it ends: such a tail is not looked into.
    std::vector<uint64_t> clusters;
    uint64_t at = p;
    const uint64_t most_children = most_clusters - m_given + 16;  // beside the Clusters: Cues, Tags, Void
    try {
        for (uint64_t children = 0; at < m_covered; ++children) {
            if (children == most_children) return lead::too_far;
            reader.reset(m_index.segment_data_start + at, m_index.segment_end());
            const uint32_t element = ebml_read_id(reader);
            const uint64_t size = ebml_read_size(reader);
            if (size == ebml_unknown_size || size > reader.remaining()) return lead::nowhere;
            if (element == id::cluster) clusters.push_back(at);
            else if (at == p) return lead::nowhere;
            at = reader.position() + size - m_index.segment_data_start;
        }
    } catch (const ketrel_io::exception_io_data&) {
        return lead::nowhere;
    }
    if (at != m_covered) return lead::nowhere;
    if (clusters.size() > most_clusters - m_given) return lead::too_far;
    m_pending = std::move(clusters);
    m_covered = p;
    return lead::on;
}

bool matroska_tail::taken(lead result) {
    if (result == lead::on) return true;
    // A start too far back for the bounds stops the search: any earlier one is further.
    if (result == lead::too_far || ++m_misses >= most_misses) m_stopped = true;
    return false;
}

bool matroska_tail::find_earlier(ebml_reader& reader) {
    while (!m_stopped) {
        auto it = m_known.lower_bound(m_covered);
        if (it == m_known.begin()) break;
        const uint64_t p = *--it;
        m_known.erase(it);
        if (taken(try_start(reader, p))) {
            m_known_led = true;
            return true;
        }
    }
    // Cues that reach the tail name the Clusters that matter; a search of the bytes between them is not bought.
    if (m_stopped || m_known_led) return false;
    return scan_back(reader);
}

bool matroska_tail::scan_back(ebml_reader& reader) {
    static const uint8_t cluster_id[4] = {0x1F, 0x43, 0xB6, 0x75};
    while (!m_stopped && m_scan_end > m_floor) {
        if (m_chunk.empty() || m_scan_end <= m_chunk_from) {
            // The 64 KiB before m_scan_end with the three bytes after them, for an ID across the boundary.
            m_chunk_from = m_scan_end - m_floor > 65536 ? m_scan_end - 65536 : m_floor;
            const uint64_t to = std::min(m_scan_end + 3, m_index.segment_size);
            m_chunk.resize(static_cast<size_t>(to - m_chunk_from));
            reader.reset(m_index.segment_data_start + m_chunk_from, m_index.segment_end());
            reader.read(m_chunk.data(), m_chunk.size());
        }
        for (uint64_t i = m_scan_end - m_chunk_from; i-- > 0;) {
            const auto at = m_chunk.begin() + static_cast<ptrdiff_t>(i);
            if (i + 4 > m_chunk.size() || !std::equal(cluster_id, cluster_id + 4, at)) continue;
            m_scan_end = m_chunk_from + i;
            if (m_scan_end < m_covered && taken(try_start(reader, m_scan_end))) return true;
            if (m_stopped) return false;
        }
        m_scan_end = m_chunk_from;
    }
    return false;
}

}  // namespace Matroska
