#pragma once
// matroska_file: one opened Matroska or WebM file as the Matroska input's decoder, info reader and info writer see
// it. Opening scans the file, reads Tracks, Info, Chapters (and, for decoding, Cues), chooses one audio track and
// opens its packet decoder; decoding reads one block at a time (however large its Cluster), splits laced blocks,
// puts stripped headers back in front of one frame at a time and trims decoded audio to the seek target and the
// chapter's end:
//
//     Matroska::matroska_file f;
//     f.open(file_stream_ref(), "file://C:\\a.mka", input_open_decode, abort);
//     f.initialise(f.subsong_id(0), 0, abort);    // subsong 0, or chapter 1 when the file has chapters
//     audio_block_store block;
//     while (f.decode(block, abort)) play(block);
//     f.seek(10.0, abort);                        // the last cue at or before 10 s less the decoder's pre-roll
//
// A cue counts only where it leads to a Cluster of the Segment's chain (as linear play walks it) that starts no
// later than the cue's time; else the Cues are dropped and a seek walks the Clusters. A file cut short plays up to
// the first block the end cuts, its length is that of the whole blocks, and a write to it is refused.
//
// Track choice: the first audio track with FlagForced, else with FlagDefault, else the first audio track; a track no
// packet decoder takes is dropped and the choice made again. No audio track: "File contains no audio tracks";
// none taken: "Unsupported audio track format" (both exception_io_data; an info or write open goes on without a
// track). Opus (and any track with CodecDelay) starts at the end of the codec delay and drops DiscardPadding at
// the end, so the first samples are the stream's own.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compressed_inputs/matroska/matroska_index.h"
#include "foundation/fs/file_stats.h"
#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"
#include "inputs/codec_packet_decoder.h"
#include "metadata/decoding/input_service.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"

namespace Matroska {

// One frame of a (laced) block, its bytes in a buffer of the caller's.
struct matroska_frame {
    int16_t timecode = 0;
    bool has_timecode = false;
    bool invisible = false;
    size_t offset = 0, size = 0;
    int64_t discard_padding = 0;  // nanoseconds to drop at the end (last frame of a BlockGroup)
};

// Splits the block bytes after the track number (timecode, flags, lacing, frames) into frames appended to `out`,
// their offsets relative to `base`. Bad lacing or frames larger than the block: exception_io_data.
//     EBML lacing of 3 frames of 100, 90 and the rest: sizes 100 (81 64), then the delta -10 (5F F5 ... as 2 bytes)
void matroska_split_block(const uint8_t* data, size_t size, size_t base, std::vector<matroska_frame>& out);

class matroska_file {
public:
    matroska_file();
    ~matroska_file();
    matroska_file(const matroska_file&) = delete;
    matroska_file& operator=(const matroska_file&) = delete;

    void open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort);
    uint32_t subsong_count();
    uint32_t subsong_id(uint32_t index);
    void get_info(uint32_t subsong, track_info& info, const abort_signal& abort);
    file_stats get_file_stats(const abort_signal& abort);
    void stage_info(uint32_t subsong, const track_info& info, const abort_signal& abort);
    void commit_info(const abort_signal& abort);

    void initialise(uint32_t subsong, uint32_t flags, const abort_signal& abort);
    bool decode(audio_block& block, const abort_signal& abort);
    void seek(double seconds, const abort_signal& abort);
    void on_idle(const abort_signal& abort);
    void set_event_sink(decoder_event_sink* sink);

    // For tests and the tool.
    const matroska_index& index() const { return m_index; }
    const std::vector<matroska_chapter>& chapters() const { return m_chapters; }
    const matroska_track* track() const { return m_has_track ? &m_track : nullptr; }
    uint64_t bitrate() const { return m_bitrate; }
    // The subsong's key for its tags: 0 for the whole file, the ChapterUID of a chapter.
    uint64_t subsong_key(uint32_t subsong) const;

private:
    void choose_track(bool decoding, const abort_signal& abort);
    void select_subsong(uint32_t subsong);
    bool next_frame(matroska_frame& frame, const uint8_t*& data, const abort_signal& abort);
    // Whether a cue's position (from the Segment's data) holds a Cluster that starts no later than the cue's time.
    bool cue_leads_to_cluster(uint64_t cue_time, uint64_t offset, const abort_signal& abort);
    // Moves to the next Cluster from m_next_cluster_offset (false at the Segment's end).
    bool enter_next_cluster(const abort_signal& abort);
    // Reads the current Cluster's children up to the next block with frames of the track, moving on to the next
    // Clusters as they run out (false at the Segment's end).
    bool read_next_block(const abort_signal& abort);
    double round_to_sample(double seconds) const;
    // For a file cut short: where the track's last whole block ends, in ticks of the stream's time less the codec
    // delay (as Duration counts); below 0 when no block of the track is whole.
    double playable_end(const abort_signal& abort);
    // Where the track's last block ends (its BlockDuration, else as long as the step before it), in the same ticks;
    // below 0 when the last Clusters hold no block of the track to tell it, or when that guess may be the Segment's
    // end.
    double track_end(const abort_signal& abort);
    void load_tags(const abort_signal& abort);
    // Through a copy: the new Tags content and, when not empty, the new Chapters content (with take_tags, over the
    // Tags behind it too; see matroska_place_chapters).
    void rewrite_with_tags(const std::vector<uint8_t>& content, const std::vector<uint8_t>& chapters, bool take_tags,
                           const abort_signal& abort);

    file_stream_ref m_file;
    std::string m_path;
    input_open_reason m_reason = input_open_info;
    matroska_index m_index;
    std::vector<matroska_track> m_tracks;
    matroska_track m_track;
    bool m_has_track = false;
    uint64_t m_timecode_scale = 0;
    double m_duration = 0;
    std::vector<matroska_chapter> m_chapters;
    std::map<uint64_t, uint64_t> m_cue_map;   // cue time to cluster position
    std::set<uint64_t> m_cues_checked;        // cluster positions seen to hold a fitting Cluster
    matroska_chain m_chain;                   // the Segment's children as linear play walks them, so far

    // The frames of the current block, its bytes, and the one frame with its stripped header put back.
    std::vector<matroska_frame> m_frames;
    size_t m_next_frame = 0;
    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_frame_bytes;
    std::vector<uint8_t> m_frame_prefix;   // what the track's encodings put in front of each frame
    bool m_frame_prefix_ready = false;
    uint64_t m_cluster_time = 0;
    bool m_in_cluster = false;
    uint64_t m_cluster_position = 0, m_cluster_end = 0;  // the next child of the current Cluster, its end
    uint64_t m_next_cluster_offset = 0;                  // from the Segment's data: where the next Cluster is looked for

    service_ptr<codec_packet_decoder> m_decoder;
    service_ptr<decoder_event_sink> m_sink;
    uint64_t m_bitrate = 0;
    double m_sample_rate = 0;
    double m_position = 0, m_target = 0;
    double m_seconds_per_tick = 0;
    double m_codec_delay = 0;
    double m_subsong_start = 0, m_subsong_length = 0;
    bool m_subsong_has_end = false;
    bool m_initialised = false;

    // Tags (matroska_tags.cpp).
    bool m_tags_loaded = false;
    std::map<uint64_t, track_info_store> m_tag_cache;
    double m_track_seconds = -1;   // the played track's length its Tags state (DURATION), -1 when none
    double m_track_end_ticks = 0;  // track_end, once asked (below 0: not known)
    std::map<uint64_t, track_info_packed> m_staged;
};

}  // namespace Matroska
