#include "inputs/flac/flac_cuesheet.h"

#include "foundation/kpl/io_exceptions.h"
#include "metadata/cue/cue_sheet.h"

namespace {

[[noreturn]] void refuse(const char* what) {
    kpl::utf8_string_pow2 message("Error parsing cuesheet: CUESHEET block: ");
    message << what;
    throw cue_parser::exception_bad_cuesheet(message.c_str());
}

// Data tracks, number 0 and numbers from 100 (the lead-out among them) have no place in a cue sheet.
bool is_cue_track(const FLAC__StreamMetadata_CueSheet_Track& record) {
    return record.type == 0 && record.number != 0 && record.number < 100;
}

// Data tracks numbered as cue tracks are.
bool is_data_track(const FLAC__StreamMetadata_CueSheet_Track& record) {
    return record.type != 0 && record.number != 0 && record.number < 100;
}

// A record's indexes in seconds: its offset plus each index's; a missing INDEX 01 is the record's start
// and a missing INDEX 00 the INDEX 01 time.
void set_index_times(const FLAC__StreamMetadata_CueSheet_Track& record, double rate, double* times) {
    bool has_00 = false, has_01 = false;
    for (uint32_t k = 0; k < record.num_indices && record.indices; ++k) {
        const FLAC__StreamMetadata_CueSheet_Index& index = record.indices[k];
        if (index.number >= cue_parser::cue_index_count) continue;
        times[index.number] = static_cast<double>(record.offset + index.offset) / rate;
        has_00 = has_00 || index.number == 0;
        has_01 = has_01 || index.number == 1;
    }
    if (!has_01) times[1] = static_cast<double>(record.offset) / rate;
    if (!has_00) times[0] = times[1];
}

}  // namespace

void flac_cuesheet_text(const FLAC__StreamMetadata_CueSheet& block, uint32_t sample_rate, uint64_t total_samples,
                        kpl::utf8_string& out, flac_cuesheet_ends* ends) {
    if (sample_rate == 0) refuse("no sample rate");
    if (block.num_tracks == 0 || !block.tracks) refuse("no track record");
    const double rate = sample_rate;
    cue_parser::cue_track_list tracks;
    flac_cuesheet_ends own_ends;
    cue_parser::cue_track* last_audio = nullptr;
    for (uint32_t i = 0; i < block.num_tracks; ++i) {
        const FLAC__StreamMetadata_CueSheet_Track& record = block.tracks[i];
        uint64_t end = i + 1 < block.num_tracks ? block.tracks[i + 1].offset : total_samples;
        if (is_data_track(record) && last_audio) {
            // Written behind the audio track it ends, from where the record starts.
            cue_parser::cue_data_track data;
            data.number = record.number;
            data.type = "MODE1/2352";
            set_index_times(record, rate, data.index_times);
            data.index_times[0] = static_cast<double>(record.offset) / rate;
            last_audio->data_after.append(std::move(data));
            continue;
        }
        if (!is_cue_track(record)) continue;
        if (end < record.offset) refuse("a track starts after the next record or the end of the stream");

        kpl::rc_ptr<cue_parser::cue_track> track = tracks.append();
        track->file_name = "CDImage.wav";
        track->number = record.number;
        track->info.set_length(static_cast<double>(end - record.offset) / rate);
        // Before the next cue track the sheet's own rule holds (a track runs to the next INDEX 01, the next
        // track's pregap included); before a record that is no cue track, the track ends at that record.
        if (i + 1 < block.num_tracks && !is_cue_track(block.tracks[i + 1])) {
            own_ends.seconds[record.number] = static_cast<double>(end) / rate;
        }
        set_index_times(record, rate, track->index_times);
        own_ends.starts[record.number] = track->index_times[1];
        last_audio = track.get();
    }
    if (tracks.count() == 0) refuse("no audio track");

    kpl::utf8_string_pow2 text;
    cue_parser::cue_write(text, tracks);
    // What the block says must make a sheet the embedded-cue layer accepts; otherwise the file is one
    // subsong rather than a file that cannot be opened.
    cue_parser::cue_track_list check;
    cue_parser::cue_parse(text.c_str(), check);
    out.set_string(text);
    if (ends) *ends = own_ends;
}
