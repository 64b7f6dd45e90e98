#include "compressed_inputs/matroska/matroska_file.h"

#include <cmath>
#include <cstring>

#include "compressed_inputs/matroska/ebml_writer.h"
#include "compressed_inputs/matroska/matroska_tail.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_parse.h"
#include "inputs/abortable_file.h"

namespace Matroska {

namespace {

// A size-style number of 1 to 8 bytes from a buffer; false when it does not fit or the first byte is 0.
bool buffer_size_number(const uint8_t* data, size_t size, size_t& pos, uint64_t& value, int& length) {
    if (pos >= size || data[pos] == 0) return false;
    const uint8_t first = data[pos];
    length = 1;
    while (!(first & (0x80u >> (length - 1)))) ++length;
    if (pos + static_cast<size_t>(length) > size) return false;
    value = first & ~(0x80u >> (length - 1)) & 0xFF;
    for (int i = 1; i < length; ++i) value = value << 8 | data[pos + static_cast<size_t>(i)];
    pos += static_cast<size_t>(length);
    return true;
}

// The time of a block of track `track` from its first bytes (a SimpleBlock's, or a BlockGroup's Block's, after
// the element's header): false when it is another track's or its number and time do not fit. `pos` ends past the
// time, at the flags.
bool block_head_time(const uint8_t* data, size_t size, uint64_t track, uint64_t cluster_time, int64_t& time,
                     size_t& pos) {
    pos = 0;
    uint64_t number;
    int length;
    if (!buffer_size_number(data, size, pos, number, length) || size < pos + 2 || number != track) return false;
    const int16_t relative = static_cast<int16_t>(static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]));
    time = static_cast<int64_t>(cluster_time) + relative;
    pos += 2;
    return true;
}

}  // namespace

void matroska_split_block(const uint8_t* data, size_t size, size_t base, std::vector<matroska_frame>& out) {
    if (size < 3) throw ketrel_io::exception_io_data();
    matroska_frame first;
    first.timecode = static_cast<int16_t>(static_cast<uint16_t>(data[0] << 8 | data[1]));
    first.has_timecode = true;
    first.invisible = (data[2] & 0x08) != 0;
    const int lacing = (data[2] >> 1) & 3;
    size_t pos = 3;
    auto add = [&](size_t offset, size_t length) {
        matroska_frame f;
        f.invisible = first.invisible;
        f.offset = base + offset;
        f.size = length;
        out.push_back(f);
    };
    const size_t start_count = out.size();
    if (lacing == 0) {
        add(pos, size - pos);
    } else {
        if (pos >= size) throw ketrel_io::exception_io_data();
        const uint32_t c = data[pos++];
        if (lacing == 2) {
            const size_t each = (size - pos) / (c + 1);
            for (uint32_t i = 0; i <= c; ++i) add(pos + i * each, each);
        } else if (c == 0) {
            add(pos, size - pos);
        } else {
            std::vector<uint64_t> sizes(c);
            if (lacing == 1) {
                for (uint32_t i = 0; i < c; ++i) {
                    uint64_t sum = 0;
                    for (;;) {
                        if (pos >= size) throw ketrel_io::exception_io_data();
                        const uint8_t b = data[pos++];
                        sum += b;
                        if (b != 255) break;
                    }
                    sizes[i] = sum;
                }
            } else {
                int length;
                uint64_t value;
                if (!buffer_size_number(data, size, pos, value, length)) throw ketrel_io::exception_io_data();
                sizes[0] = value;
                for (uint32_t i = 1; i < c; ++i) {
                    if (pos >= size || !(data[pos] & 0xFE)) throw ketrel_io::exception_io_data();
                    if (!buffer_size_number(data, size, pos, value, length) || length > 7)
                        throw ketrel_io::exception_io_data();
                    const int64_t bias = (int64_t(1) << (7 * length - 1)) - 1;
                    const int64_t delta = static_cast<int64_t>(value) - bias;
                    const int64_t next = static_cast<int64_t>(sizes[i - 1]) + delta;
                    if (next < 0) throw ketrel_io::exception_io_data();
                    sizes[i] = static_cast<uint64_t>(next);
                }
            }
            for (uint32_t i = 0; i < c; ++i) {
                if (sizes[i] > size - pos) throw ketrel_io::exception_io_data();
                add(pos, static_cast<size_t>(sizes[i]));
                pos += static_cast<size_t>(sizes[i]);
            }
            add(pos, size - pos);
        }
    }
    out[start_count].has_timecode = true;
    out[start_count].timecode = first.timecode;
}

matroska_file::matroska_file() { m_sink.assign(decoder_event_sink::null_sink()); }
matroska_file::~matroska_file() = default;

void matroska_file::open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort) {
    m_reason = reason;
    m_path = path ? path : "";
    filesystem_open_mode(file, path, static_cast<uint32_t>(reason), abort);
    if (!file->can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    if (!file->is_in_memory()) abortable_file::wrap(file, abort_never, 4096);
    m_file = file;

    ebml_reader reader(m_file, abort);
    matroska_scan(m_index, reader);
    uint64_t left = m_index.segment_size;
    tracks_handler tracks(m_tracks);
    left -= matroska_read_single(m_index, reader, id::tracks, tracks);
    matroska_info info;
    info_handler info_reader(info);
    left -= matroska_read_single(m_index, reader, id::info, info_reader);
    m_timecode_scale = info.timecode_scale;
    m_duration = info.duration;
    if (m_timecode_scale == 0) throw ketrel_io::exception_io_data();
    m_seconds_per_tick = 1.0 / (1000000000.0 / static_cast<double>(m_timecode_scale));
    if (m_index.has(id::chapters)) {
        chapters_handler chapters(m_chapters);
        left -= matroska_read_single(m_index, reader, id::chapters, chapters);
    }

    try {
        choose_track(reason == input_open_decode, abort);
    } catch (const ketrel_io::exception_io_data&) {
        if (reason == input_open_decode) throw;
        m_has_track = false;
        m_decoder.release();
    }
    m_sample_rate = 0;
    if (m_has_track) m_sample_rate = m_track.output_sample_rate > 0 ? m_track.output_sample_rate : m_track.sample_rate;

    m_cue_map.clear();
    m_cues_checked.clear();
    if (m_index.has(id::cues)) {
        // The audio does not need the Cues: damaged ones are dropped (seeking then walks the clusters).
        try {
            if (reason == input_open_decode && m_has_track) {
                cues_handler cues(m_cue_map, m_track.number);
                left -= matroska_read_single(m_index, reader, id::cues, cues);
            } else {
                skip_handler cues;
                left -= matroska_read_single(m_index, reader, id::cues, cues);
            }
        } catch (const ketrel_io::exception_io_data&) {
            m_cue_map.clear();
        }
    }
    for (uint32_t element : {id::tags, id::attachments}) {
        if (!m_index.has(element)) continue;
        skip_handler skip;
        uint64_t total = 0;
        try {
            total = matroska_read_all(m_index, reader, element, skip);
        } catch (const ketrel_io::exception_io_data&) {
            // Only the bitrate counts them here: damaged ones are refused where they are read.
        }
        left = total < left ? left - total : 0;
    }
    m_chain = matroska_chain();
    if (m_index.cut) {
        // A file cut short plays up to the cut, and that is its length.
        m_chain.walk(m_index, reader);
        if (m_has_track) {
            const double end = playable_end(abort);
            if (end >= 0 && (m_duration <= 0 || end < m_duration)) m_duration = end;
        }
    }
    // Opened to be written: the old Tags an edit stopped after its switch left standing beside the new one (for
    // readers that walk the Segment) is retired now, before any edit, so that a second run of that edit, which
    // finds nothing left to change and writes nothing, still ends what it began. Only in a file whose SeekHead
    // and chain are whole: the rest of what a stopped edit leaves is cleared by the next write itself, and a
    // write that is refused then leaves the file as it was.
    if (reason == input_open_write && !m_index.cut && !m_index.seek_entries_stale && !m_file->is_in_memory() &&
        m_path.compare(0, 7, "file://") == 0) {
        matroska_chain walked;
        walked.walk(m_index, reader);
        if (!walked.cut() && !walked.damaged())
            matroska_clear_leftovers(m_index, reader, walked, true, leftovers::stray_tags);
    }
    m_bitrate = 0;
    if (m_duration > 0) {
        m_bitrate = static_cast<uint64_t>(
            std::floor(static_cast<double>(left) * 8.0 / (m_seconds_per_tick * m_duration) * 0.001 + 0.5));
    }

    if (m_decoder && m_decoder->needs_first_packet()) {
        // The track's first frame, whatever subsongs the file has.
        m_frames.clear();
        m_next_frame = 0;
        m_in_cluster = false;
        m_next_cluster_offset = 0;
        matroska_frame frame;
        const uint8_t* data = nullptr;
        if (!next_frame(frame, data, abort)) throw ketrel_io::exception_io_data();
        m_decoder->set_first_packet(data, frame.size, abort);
        m_frames.clear();
        m_next_frame = 0;
        m_in_cluster = false;
        m_next_cluster_offset = 0;
    }
    m_tags_loaded = false;
}

double matroska_file::playable_end(const abort_signal& abort) {
    // The block times of the track in the last two Clusters; the block the end of the file cuts starts where the
    // whole ones end, when enough of it is there to tell its track and time. Else the last block is taken to
    // last as long as the step before it.
    const uint64_t track_number = static_cast<uint64_t>(m_track.number);
    std::vector<int64_t> times;
    int64_t cut_time = -1;
    const size_t n = m_chain.clusters.size();
    ebml_reader reader(m_file, abort);
    // The track and time of a block from its first bytes (after a BlockGroup's or SimpleBlock's header).
    auto block_time = [&](const uint8_t* data, size_t size, uint64_t cluster_time, int64_t& time) {
        size_t pos;
        return block_head_time(data, size, track_number, cluster_time, time, pos);
    };
    for (size_t c = n >= 2 ? n - 2 : 0; c < n; ++c) {
        try {
            reader.reset(m_index.segment_data_start + m_chain.clusters[c], m_index.segment_end());
            uint32_t element;
            uint64_t size;
            if (!ebml_read_child(reader, element, size) || element != id::cluster) continue;
            reader.set_remaining(size);
            uint64_t cluster_time = 0;
            uint32_t child;
            uint64_t length;
            for (;;) {
                const uint64_t child_start = reader.position();
                if (!ebml_read_child(reader, child, length)) {
                    if (!reader.cut() || c + 1 != n) break;
                    // The cut block: its first bytes, from behind its header (into the Block of a BlockGroup).
                    const uint64_t have = m_index.segment_end() - child_start;
                    std::vector<uint8_t> bytes(static_cast<size_t>(have < 64 ? have : 64));
                    reader.reset(child_start, m_index.segment_end());
                    reader.read(bytes.data(), bytes.size());
                    size_t pos = 0;
                    for (int level = 0; level < 2 && pos < bytes.size(); ++level) {
                        const uint8_t first = bytes[pos];
                        int id_length = 1;
                        while (id_length <= 4 && !(first & (0x80u >> (id_length - 1)))) ++id_length;
                        if (id_length > 4 || pos + static_cast<size_t>(id_length) >= bytes.size()) break;
                        uint32_t k = first;
                        for (int i = 1; i < id_length; ++i) k = k << 8 | bytes[pos + static_cast<size_t>(i)];
                        pos += static_cast<size_t>(id_length);
                        int size_length = 1;
                        while (size_length <= 8 && bytes[pos] && !(bytes[pos] & (0x80u >> (size_length - 1)))) ++size_length;
                        if (bytes[pos] == 0 || size_length > 8) break;
                        pos += static_cast<size_t>(size_length);
                        int64_t t;
                        if ((k == 0xA3 || k == 0xA1) && pos <= bytes.size() &&
                            block_time(bytes.data() + pos, bytes.size() - pos, cluster_time, t)) {
                            cut_time = t;
                            break;
                        }
                        if (k != 0xA0) break;  // into a BlockGroup's first child
                    }
                    break;
                }
                const uint64_t rest = reader.remaining() - length;
                reader.set_remaining(length);
                if (child == id::timecode) {
                    cluster_time = read_unsigned(reader);
                } else if (child == id::simple_block || child == id::block_group) {
                    uint8_t head[16];
                    const size_t have = static_cast<size_t>(length < sizeof head ? length : sizeof head);
                    reader.read(head, have);
                    size_t skip = 0;
                    if (child == id::block_group) {
                        // The Block is a BlockGroup's first child as files have it (ID A1).
                        if (have < 2 || head[0] != 0xA1) skip = have;
                        else {
                            int size_length = 1;
                            while (size_length <= 8 && head[1] && !(head[1] & (0x80u >> (size_length - 1)))) ++size_length;
                            skip = head[1] ? 1 + static_cast<size_t>(size_length) : have;
                        }
                    }
                    int64_t t;
                    if (skip < have && block_time(head + skip, have - skip, cluster_time, t)) times.push_back(t);
                }
                reader.skip(reader.remaining());
                reader.set_remaining(rest);
            }
        } catch (const ketrel_io::exception_io_data&) {
        }
    }
    double end;
    if (cut_time >= 0 && (times.empty() || cut_time >= times.back())) {
        end = static_cast<double>(cut_time);
    } else if (times.size() >= 2) {
        end = static_cast<double>(2 * times.back() - times[times.size() - 2]);
    } else {
        return -1;
    }
    return end - m_codec_delay / m_seconds_per_tick;
}

double matroska_file::track_end(const abort_signal& abort) {
    // The track's blocks in the last Clusters of the Segment, read back from the last until two blocks (or the
    // last with its BlockDuration) are found: other tracks' blocks may follow the track's for a while, but only
    // as far as matroska_tail's bounds; a read of the whole file is not bought for a length.
    struct track_block {
        int64_t time = 0;
        uint64_t frames = 1, duration = 0;  // duration: BlockDuration in ticks, 0 when the block has none
    };
    const uint64_t track_number = static_cast<uint64_t>(m_track.number);
    // The block's track, time and frame count from its first bytes; false for another track's.
    auto parse = [&](const uint8_t* data, size_t size, uint64_t cluster_time, track_block& out) {
        size_t pos;
        if (!block_head_time(data, size, track_number, cluster_time, out.time, pos) || size < pos + 2) return false;
        out.frames = (data[pos] & 0x06) ? data[pos + 1] + 1u : 1u;
        return true;
    };
    ebml_reader reader(m_file, abort);
    // The Clusters from the last back. A file cut short has had its chain walked to the cut; else the Segment's
    // tail is looked into from the Clusters the file names (every track's cues, those the scan met), so that a
    // long film costs no walk of its whole chain.
    std::set<uint64_t> known;
    if (!m_index.cut) {
        const uint64_t from = matroska_tail::floor(m_index);
        auto scanned = m_index.positions.find(id::cluster);
        if (scanned != m_index.positions.end()) {
            const std::set<uint64_t>& all = scanned->second;
            for (auto p = all.lower_bound(m_index.segment_data_start + from); p != all.end(); ++p)
                known.insert(*p - m_index.segment_data_start);
        }
        if (m_index.has(id::cues)) {
            try {
                std::map<uint64_t, uint64_t> times;
                cues_handler cues(times, -1, &known, from);
                matroska_read_single(m_index, reader, id::cues, cues);
            } catch (const ketrel_io::exception_io_data&) {
                // Damaged Cues name what they could; the tail checks every start it is given.
            }
        }
    }
    matroska_tail tail(m_index, std::move(known));
    size_t walked = m_chain.clusters.size();
    auto previous_cluster = [&](uint64_t& cluster) {
        if (!m_index.cut) return tail.previous(reader, cluster);
        if (walked == 0 || m_chain.clusters.size() - walked >= matroska_tail::most_clusters) return false;
        cluster = m_chain.clusters[--walked];
        return true;
    };
    std::vector<track_block> found;  // the later Clusters' first
    uint64_t cluster;
    while (previous_cluster(cluster)) {
        std::vector<track_block> blocks;
        try {
            reader.reset(m_index.segment_data_start + cluster, m_index.segment_end());
            uint32_t element, child;
            uint64_t size, length;
            if (!ebml_read_child(reader, element, size) || element != id::cluster) continue;
            reader.set_remaining(size);
            uint64_t cluster_time = 0;
            while (ebml_read_child(reader, child, length)) {
                const uint64_t rest = reader.remaining() - length;
                reader.set_remaining(length);
                uint8_t head[16];
                track_block b;
                if (child == id::timecode) {
                    cluster_time = read_unsigned(reader);
                } else if (child == id::simple_block) {
                    const size_t have = static_cast<size_t>(length < sizeof head ? length : sizeof head);
                    reader.read(head, have);
                    if (parse(head, have, cluster_time, b)) blocks.push_back(b);
                } else if (child == id::block_group) {
                    bool ours = false;
                    uint32_t g;
                    uint64_t g_length;
                    while (ebml_read_child(reader, g, g_length)) {
                        const uint64_t g_rest = reader.remaining() - g_length;
                        reader.set_remaining(g_length);
                        if (g == id::block) {
                            const size_t have = static_cast<size_t>(g_length < sizeof head ? g_length : sizeof head);
                            reader.read(head, have);
                            ours = parse(head, have, cluster_time, b);
                        } else if (g == id::block_duration) {
                            b.duration = read_unsigned(reader);
                        }
                        reader.skip(reader.remaining());
                        reader.set_remaining(g_rest);
                    }
                    if (ours) blocks.push_back(b);
                }
                reader.skip(reader.remaining());
                reader.set_remaining(rest);
            }
        } catch (const ketrel_io::exception_io_data&) {
            return -1;
        }
        found.insert(found.begin(), blocks.begin(), blocks.end());
        if (found.size() >= 2 || (!found.empty() && found.back().duration > 0)) break;
    }
    if (found.empty()) return -1;
    const track_block& last = found.back();
    double end;
    if (last.duration > 0) {
        end = static_cast<double>(last.time) + static_cast<double>(last.duration);
    } else if (found.size() >= 2) {
        // As long as the step before it, frame for frame.
        const track_block& before = found[found.size() - 2];
        const double per_frame = static_cast<double>(last.time - before.time) / static_cast<double>(before.frames);
        end = static_cast<double>(last.time) + per_frame * static_cast<double>(last.frames);
        // A guess by as much as the block's length: it counts only where the Segment runs on past that.
        if (m_duration > 0 && end + per_frame * static_cast<double>(last.frames) >= m_duration) return -1;
    } else {
        return -1;
    }
    return end - m_codec_delay / m_seconds_per_tick;
}

void matroska_file::choose_track(bool decoding, const abort_signal& abort) {
    std::vector<matroska_track> candidates = m_tracks;
    bool tried = false;
    for (;;) {
        const matroska_track* pick = nullptr;
        for (const auto& t : candidates) {
            if (t.type == 2 && t.forced) {
                pick = &t;
                break;
            }
        }
        if (!pick) {
            for (const auto& t : candidates) {
                if (t.type == 2 && t.is_default) {
                    pick = &t;
                    break;
                }
            }
        }
        if (!pick) {
            for (const auto& t : candidates) {
                if (t.type == 2) {
                    pick = &t;
                    break;
                }
            }
        }
        if (!pick) {
            throw ketrel_io::exception_io_data(tried ? "Unsupported audio track format" : "File contains no audio tracks");
        }
        matroska_setup_record record = {};
        record.codec_id = pick->codec_id.c_str();
        record.sampling_frequency = static_cast<uint32_t>(pick->sample_rate > 0 && pick->sample_rate < 4294967296.0
                                                              ? pick->sample_rate : 0);
        record.output_sampling_frequency = static_cast<uint32_t>(
            pick->output_sample_rate > 0 && pick->output_sample_rate < 4294967296.0 ? pick->output_sample_rate : 0);
        record.channels = pick->channels;
        record.codec_private_size = static_cast<uint32_t>(pick->codec_private.size());
        record.codec_private = pick->codec_private.empty() ? nullptr : pick->codec_private.data();
        service_ptr<codec_packet_decoder> decoder;
        try {
            codec_packet_decoder_open(decoder, decoding, codec_owner_matroska, 0, &record, sizeof record, abort);
        } catch (const ketrel_io::exception_io_data&) {
            tried = true;
            candidates.erase(candidates.begin() + (pick - candidates.data()));
            continue;
        }
        m_track = *pick;
        m_has_track = true;
        m_frame_prefix.clear();
        m_frame_prefix_ready = false;
        m_decoder = decoder;
        if (m_track.bits_per_sample) m_decoder->property(codec_property_bits_per_sample, m_track.bits_per_sample, nullptr, 0);
        const double rate = m_track.output_sample_rate > 0 ? m_track.output_sample_rate : m_track.sample_rate;
        if (rate > 0) m_decoder->property(codec_property_sample_rate, static_cast<intptr_t>(std::floor(rate)), nullptr, 0);
        if (m_track.channels) m_decoder->property(codec_property_channels, m_track.channels, nullptr, 0);
        m_codec_delay = 0;
        if (m_track.codec_delay) {
            m_codec_delay = static_cast<double>(m_track.codec_delay) * 1e-9;
        } else if (m_track.codec_id == "A_OPUS") {
            const intptr_t pre_skip = m_decoder->property(ogg_property_pre_skip, 0, nullptr, 0);
            if (pre_skip > 0) m_codec_delay = static_cast<double>(pre_skip) / 48000.0;
        }
        return;
    }
}

uint32_t matroska_file::subsong_count() { return m_chapters.empty() ? 1 : static_cast<uint32_t>(m_chapters.size()); }
uint32_t matroska_file::subsong_id(uint32_t index) { return m_chapters.empty() ? 0 : index + 1; }

uint64_t matroska_file::subsong_key(uint32_t subsong) const {
    if (m_chapters.empty()) {
        if (subsong != 0) throw ketrel_io::exception_io_data();
        return 0;
    }
    if (subsong == 0 || subsong > m_chapters.size()) throw ketrel_io::exception_io_data();
    return m_chapters[subsong - 1].uid;
}

void matroska_file::select_subsong(uint32_t subsong) {
    subsong_key(subsong);  // checks the number
    if (m_chapters.empty()) {
        m_subsong_start = 0;
        m_subsong_length = 0;
        m_subsong_has_end = false;
        return;
    }
    const matroska_chapter& c = m_chapters[subsong - 1];
    m_subsong_start = static_cast<double>(c.start) * 0.000000001;
    if (c.end != matroska_absent) {
        m_subsong_length = static_cast<double>(c.end - c.start) * 0.000000001;
        m_subsong_has_end = true;
    } else if (subsong < m_chapters.size() && m_chapters[subsong].start > c.start) {
        m_subsong_length = static_cast<double>(m_chapters[subsong].start - c.start) * 0.000000001;
        m_subsong_has_end = true;
    } else {
        // The last chapter runs to the end of the stream; without a Duration its length is not known.
        const double length = m_seconds_per_tick * m_duration - m_subsong_start;
        m_subsong_length = length > 0 ? length : 0;
        m_subsong_has_end = false;
    }
}

double matroska_file::round_to_sample(double seconds) const {
    if (m_sample_rate > 0) return std::floor(m_sample_rate * seconds + 0.5) / m_sample_rate;
    return seconds;
}

void matroska_file::initialise(uint32_t subsong, uint32_t, const abort_signal& abort) {
    if (!m_decoder) throw ketrel_io::exception_io_data();
    select_subsong(subsong);
    m_initialised = true;
    seek(0, abort);
}

void matroska_file::seek(double seconds, const abort_signal& abort) {
    if (!m_initialised) throw kpl::exception_invalid_params();
    m_target = round_to_sample(m_subsong_start + seconds);
    m_frames.clear();
    m_next_frame = 0;
    m_in_cluster = false;
    m_cluster_time = 0;
    m_decoder->reset_after_seek();
    m_position = 0;
    const double preroll = m_decoder->preroll_seconds();
    double from = m_target + m_codec_delay - preroll;
    if (from < 0) from = 0;
    const uint64_t k = static_cast<uint64_t>(std::floor(from / m_seconds_per_tick + 0.5));
    m_next_cluster_offset = 0;
    auto it = m_cue_map.upper_bound(k);
    if (it == m_cue_map.begin()) return;
    --it;
    if (!m_cues_checked.count(it->second)) {
        if (!cue_leads_to_cluster(it->first, it->second, abort)) {
            // A stale index (units moved after it was written, or it is damaged): none of its positions is
            // trusted any more, and seeking walks the clusters from the start.
            m_cue_map.clear();
            m_cues_checked.clear();
            return;
        }
        // Each position is looked at once: later seeks to it cost nothing more.
        m_cues_checked.insert(it->second);
    }
    m_next_cluster_offset = it->second;
}

bool matroska_file::cue_leads_to_cluster(uint64_t cue_time, uint64_t offset, const abort_signal& abort) {
    if (offset >= m_index.segment_size) return false;
    try {
        ebml_reader reader(m_file, abort);
        // Only a Cluster that linear play reaches: bytes shaped like one inside another element (an attachment's
        // data, say) are not the stream.
        if (!m_chain.has_cluster(m_index, reader, offset)) return false;
        reader.reset(m_index.segment_data_start + offset, m_index.segment_end());
        if (ebml_read_id(reader) != id::cluster) return false;
        const uint64_t size = ebml_read_element_size(reader, id::cluster);
        reader.set_remaining(size);
        if (reader.at_end()) return true;
        // A Cluster that starts after the cue's time is another one than the cue was written for.
        const uint32_t child = ebml_read_id(reader);
        const uint64_t length = ebml_read_element_size(reader, child);
        if (child != id::timecode) return true;
        reader.set_remaining(length);
        return read_unsigned(reader) <= cue_time;
    } catch (const ketrel_io::exception_io_data&) {
        return false;
    }
}

bool matroska_file::next_frame(matroska_frame& frame, const uint8_t*& data, const abort_signal& abort) {
    while (m_next_frame >= m_frames.size()) {
        if (!read_next_block(abort)) return false;
    }
    frame = m_frames[m_next_frame++];
    data = m_bytes.data() + frame.offset;
    if (m_has_track && !m_frame_prefix_ready) {
        // What the track's encodings put in front of every frame, worked out once (a refused encoding is
        // refused again at every frame).
        matroska_encoding_prefix(m_track, 1, m_frame_prefix);
        m_frame_prefix_ready = true;
    }
    if (m_has_track && !m_frame_prefix.empty()) {
        // The stripped header goes back in front of this frame only: one frame's bytes at a time.
        m_frame_bytes.assign(m_frame_prefix.begin(), m_frame_prefix.end());
        m_frame_bytes.insert(m_frame_bytes.end(), data, data + frame.size);
        data = m_frame_bytes.data();
        frame.size = m_frame_bytes.size();
    }
    return true;
}

bool matroska_file::enter_next_cluster(const abort_signal& abort) {
    m_in_cluster = false;
    m_cluster_time = 0;
    if (m_next_cluster_offset >= m_index.segment_size) return false;
    ebml_reader reader(m_file, abort);
    reader.reset(m_index.segment_data_start + m_next_cluster_offset, m_index.segment_end());
    for (;;) {
        uint32_t element;
        uint64_t size;
        // At the end of a file cut short, or of zeros behind the last element, the stream ends.
        if (!ebml_read_child(reader, element, size)) break;
        const uint64_t data_start = reader.position();
        reader.skip(size);
        m_next_cluster_offset = reader.position() - m_index.segment_data_start;
        if (element != id::cluster) continue;
        m_in_cluster = true;
        m_cluster_position = data_start;
        m_cluster_end = data_start + size;
        // The cluster's time, from its Timecode (the first child as files have it), before any block is read.
        reader.reset(data_start, m_cluster_end);
        uint32_t child;
        uint64_t length;
        while (ebml_read_child(reader, child, length)) {
            if (child == id::timecode) {
                const uint64_t rest = reader.remaining() - length;
                reader.set_remaining(length);
                m_cluster_time = read_unsigned(reader);
                reader.set_remaining(rest);
                break;
            }
            reader.skip(length);
        }
        return true;
    }
    m_next_cluster_offset = m_index.segment_size;
    return false;
}

bool matroska_file::read_next_block(const abort_signal& abort) {
    m_frames.clear();
    m_next_frame = 0;
    m_bytes.clear();
    const uint64_t track_number = static_cast<uint64_t>(m_track.number);
    // Reads a block's bytes after its track number when the block is the chosen track's.
    auto read_block = [&](ebml_reader& r) -> bool {
        if (ebml_read_size(r) != track_number) return false;
        const size_t first = m_frames.size();
        const size_t base = m_bytes.size();
        m_bytes.resize(base + static_cast<size_t>(r.remaining()));
        if (m_bytes.size() > base) r.read(m_bytes.data() + base, m_bytes.size() - base);
        matroska_split_block(m_bytes.data() + base, m_bytes.size() - base, base, m_frames);
        return m_frames.size() > first;
    };
    for (;;) {
        if (!m_in_cluster && !enter_next_cluster(abort)) return false;
        // The cluster's children one at a time, up to the first that holds frames of the track: what one step
        // keeps is one block's bytes and frames, however large the cluster.
        ebml_reader reader(m_file, abort);
        reader.reset(m_cluster_position, m_cluster_end);
        uint32_t element;
        uint64_t size;
        while (ebml_read_child(reader, element, size)) {
            const uint64_t rest = reader.remaining() - size;
            reader.set_remaining(size);
            if (element == id::simple_block) {
                read_block(reader);
            } else if (element == id::block_group) {
                size_t before = m_frames.size();
                int64_t padding = 0;
                auto group = make_handler([&](uint32_t k, uint64_t length, ebml_reader& g) {
                    if (k == id::block) {
                        before = m_frames.size();
                        read_block(g);
                    } else if (k == id::discard_padding) {
                        const uint64_t value = read_unsigned(g);
                        padding = length < 8 && (value >> (8 * length - 1)) ? 0 : static_cast<int64_t>(value);
                    }
                });
                ebml_walk_children(reader, group);
                if (padding > 0 && m_frames.size() > before) m_frames.back().discard_padding = padding;
            }
            reader.skip(reader.remaining());
            reader.set_remaining(rest);
            m_cluster_position = reader.position();
            if (!m_frames.empty()) return true;
        }
        m_in_cluster = false;
        if (reader.cut()) {
            // A block the end of the file cuts ends the stream.
            m_next_cluster_offset = m_index.segment_size;
            return false;
        }
    }
}

bool matroska_file::decode(audio_block& block, const abort_signal& abort) {
    if (!m_initialised) throw kpl::exception_invalid_params();
    for (;;) {
        matroska_frame frame;
        const uint8_t* data = nullptr;
        if (!next_frame(frame, data, abort)) return false;
        if (frame.has_timecode) {
            const double ticks = static_cast<double>(m_cluster_time) + static_cast<double>(frame.timecode);
            m_position = round_to_sample(ticks * m_seconds_per_tick - m_codec_delay);
        }
        m_decoder->decode_packet(data, frame.size, block, abort);
        if (frame.invisible || !block.is_valid()) {
            abort.check();
            continue;
        }
        const uint32_t rate = block.get_sample_rate();
        uint32_t count = block.get_sample_count();
        if (frame.discard_padding > 0) {
            const uint64_t drop = audio_math::seconds_to_samples(rate, static_cast<double>(frame.discard_padding) * 1e-9);
            count = drop < count ? count - static_cast<uint32_t>(drop) : 0;
            block.set_sample_count(count);
        }
        const double p = m_position;
        m_position = p + static_cast<double>(count) / rate;
        if (count == 0) {
            abort.check();
            continue;
        }
        if (m_target > p) {
            const uint64_t skip = audio_math::seconds_to_samples(rate, m_target - p);
            if (skip >= count) {
                abort.check();
                continue;
            }
            if (skip) block.skip_front(static_cast<uint32_t>(skip));
        }
        if (m_subsong_has_end) {
            const double x = m_subsong_start + m_subsong_length - m_position;
            if (x < 0) {
                const uint64_t over = audio_math::seconds_to_samples(rate, -x);
                const uint32_t now = block.get_sample_count();
                if (over >= now) return false;
                block.set_sample_count(now - static_cast<uint32_t>(over));
            }
        }
        return true;
    }
}

void matroska_file::on_idle(const abort_signal& abort) { m_file->on_idle(abort); }

void matroska_file::set_event_sink(decoder_event_sink* sink) {
    m_sink.assign(sink ? sink : decoder_event_sink::null_sink());
    if (m_decoder) m_decoder->property(codec_property_event_sink, 0, sink, 0);
}

file_stats matroska_file::get_file_stats(const abort_signal& abort) { return file_stats_read(*m_file, abort); }

}  // namespace Matroska
