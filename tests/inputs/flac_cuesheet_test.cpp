// FLAC CUESHEET blocks as cue sheet text.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "inputs/flac/flac_cuesheet.h"
#include "metadata/cue/cue_sheet.h"

namespace {

struct track_entry {
    uint64_t offset;
    unsigned number;
    bool data;
    std::vector<std::pair<unsigned, uint64_t>> indices;  // number, offset within the track
};

// A block that owns its records for as long as the builder lives.
class block_builder {
public:
    explicit block_builder(const std::vector<track_entry>& entries) : m_entries(entries) {
        m_tracks.resize(entries.size());
        m_indices.resize(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            FLAC__StreamMetadata_CueSheet_Track& t = m_tracks[i];
            t = FLAC__StreamMetadata_CueSheet_Track();
            t.offset = entries[i].offset;
            t.number = static_cast<FLAC__byte>(entries[i].number);
            t.type = entries[i].data ? 1 : 0;
            for (const auto& ix : entries[i].indices) {
                FLAC__StreamMetadata_CueSheet_Index index = FLAC__StreamMetadata_CueSheet_Index();
                index.number = static_cast<FLAC__byte>(ix.first);
                index.offset = ix.second;
                m_indices[i].push_back(index);
            }
            t.num_indices = static_cast<FLAC__byte>(m_indices[i].size());
            t.indices = m_indices[i].empty() ? nullptr : m_indices[i].data();
        }
        m_block = FLAC__StreamMetadata_CueSheet();
        m_block.is_cd = true;
        m_block.num_tracks = static_cast<uint32_t>(m_tracks.size());
        m_block.tracks = m_tracks.empty() ? nullptr : m_tracks.data();
    }
    const FLAC__StreamMetadata_CueSheet& block() const { return m_block; }

private:
    std::vector<track_entry> m_entries;
    std::vector<FLAC__StreamMetadata_CueSheet_Track> m_tracks;
    std::vector<std::vector<FLAC__StreamMetadata_CueSheet_Index>> m_indices;
    FLAC__StreamMetadata_CueSheet m_block;
};

}  // namespace

TEST_CASE("flac cue sheets: a CUESHEET block as cue text") {
    // Three audio tracks, a data track and the lead-out; 588 samples are one frame of 1/75 s at 44100 Hz.
    block_builder cd({
        {0, 1, false, {{1, 0}}},
        {7938000, 2, false, {{0, 0}, {1, 88200}, {2, 441000}}},
        {17640000, 3, false, {}},
        {20000000, 4, true, {{1, 0}}},
        {26460000, 170, false, {}},
    });
    kpl::utf8_string_pow2 text("old");
    flac_cuesheet_ends ends;
    flac_cuesheet_text(cd.block(), 44100, 26460000, text, &ends);
    CHECK(std::string(text.c_str()) ==
          "FILE \"CDImage.wav\" WAVE\r\n"
          "  TRACK 01 AUDIO\r\n"
          "    INDEX 01 00:00:00\r\n"
          "  TRACK 02 AUDIO\r\n"
          "    INDEX 00 03:00:00\r\n"
          "    INDEX 01 03:02:00\r\n"
          "    INDEX 02 03:10:00\r\n"
          "  TRACK 03 AUDIO\r\n"
          "    INDEX 01 06:40:00\r\n"
          "  TRACK 04 MODE1/2352\r\n"
          "    INDEX 01 07:33:39\r\n");
    // Track 3 ends where the data track starts, not at the lead-out; the others as the sheet says.
    CHECK(ends.seconds[1] == 0.0);
    CHECK(ends.seconds[2] == 0.0);
    CHECK(ends.seconds[3] == 20000000 / 44100.0);
    CHECK(ends.seconds[4] == 0.0);
    CHECK(ends.starts[1] == 0.0);
    CHECK(ends.starts[2] == 182.0);
    CHECK(ends.starts[3] == 400.0);
    CHECK(ends.starts[4] == 0.0);

    // A data track whose INDEX 01 lies behind the record's start: the sheet ends the track before it at
    // the record's start too. A data track before every audio track bounds nothing and is left out.
    block_builder enhanced({{0, 1, true, {{1, 0}}},
                            {588, 2, false, {{1, 0}}},
                            {44100, 3, true, {{1, 1176}}},
                            {88200, 170, false, {}}});
    flac_cuesheet_text(enhanced.block(), 44100, 88200, text);
    CHECK(std::string(text.c_str()) ==
          "FILE \"CDImage.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:01\r\n"
          "  TRACK 03 MODE1/2352\r\n    INDEX 00 00:01:00\r\n    INDEX 01 00:01:02\r\n");

    // An index 00 at the very start of the first track.
    block_builder pregap({{0, 1, false, {{0, 0}, {1, 88200}}}, {441000, 170, false, {}}});
    flac_cuesheet_text(pregap.block(), 44100, 441000, text);
    CHECK(std::string(text.c_str()) ==
          "FILE \"CDImage.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
}

TEST_CASE("flac cue sheets: a track never reaches into a record that gives no cue track") {
    // Tracks 0 and 100 are no cue tracks: track 99 lists alone and ends where track 100 starts.
    block_builder odd({{0, 0, false, {{1, 0}}}, {44100, 99, false, {{1, 0}}}, {88200, 100, false, {{1, 0}}},
                       {441000, 255, false, {}}});
    kpl::utf8_string_pow2 text;
    flac_cuesheet_ends ends;
    flac_cuesheet_text(odd.block(), 44100, 441000, text, &ends);
    CHECK(std::string(text.c_str()) == "FILE \"CDImage.wav\" WAVE\r\n  TRACK 99 AUDIO\r\n    INDEX 01 00:01:00\r\n");
    for (uint32_t k = 0; k < 100; ++k) {
        CAPTURE(k);
        CHECK(ends.seconds[k] == (k == 99 ? 2.0 : 0.0));
    }
}

TEST_CASE("flac cue sheets: blocks that give no cue text") {
    struct row {
        const char* name;
        std::vector<track_entry> tracks;
        uint32_t rate;
    } rows[] = {
        {"no track record", {}, 44100},
        {"no sample rate", {{0, 1, false, {}}}, 0},
        {"a track after the next record", {{1000, 1, false, {}}, {500, 2, false, {}}}, 44100},
        {"a track after the end of the stream", {{900000, 1, false, {}}}, 44100},
        {"only data tracks and the lead-out", {{0, 1, true, {}}, {1000, 170, false, {}}}, 44100},
        {"a track number used twice", {{0, 1, false, {}}, {588, 1, false, {}}}, 44100},
        {"indexes out of order", {{0, 1, false, {{1, 1176}, {2, 588}}}}, 44100},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        block_builder b(r.tracks);
        kpl::utf8_string_pow2 text("kept");
        flac_cuesheet_ends ends;
        ends.seconds[1] = 7;
        CHECK_THROWS_AS(flac_cuesheet_text(b.block(), r.rate, 441000, text, &ends), cue_parser::exception_bad_cuesheet);
        CHECK(std::string(text.c_str()) == "kept");
        CHECK(ends.seconds[1] == 7);
    }
}
