// The opened file's info and tags: what get_info shows, the Tags read once, and the write (stage_info,
// commit_info) with its choice between an edit in place and a copy.

#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>

#include "compressed_inputs/matroska/ebml_writer.h"
#include "compressed_inputs/matroska/matroska_file.h"
#include "compressed_inputs/matroska/matroska_tags.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/kpl/io_exceptions.h"
#include "inputs/abortable_file.h"
#include "inputs/safe_rewrite.h"

namespace Matroska {

double matroska_duration_text_seconds(const std::string& text) {
    unsigned hours = 0, minutes = 0;
    double seconds = -1;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%lf%c", &hours, &minutes, &seconds, &rest) != 3 || minutes >= 60 ||
        !(seconds >= 0 && seconds < 60)) {
        return -1;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

void matroska_file::load_tags(const abort_signal& abort) {
    if (m_tags_loaded) return;
    m_tag_cache.clear();
    m_track_seconds = -1;
    std::vector<uint64_t> keys;
    if (m_chapters.empty()) keys.push_back(0);
    for (const matroska_chapter& c : m_chapters) keys.push_back(c.uid);
    // Tags the reader refuses (damaged, or too large to hold) take nothing from the audio: the file plays and
    // shows its other info without them, and the reason goes to the event sink as a warning. Writing reads them
    // again and stays refused.
    try {
        for (uint64_t k : keys) m_tag_cache[k];
        ebml_reader reader(m_file, abort);
        tag_structure tags = matroska_read_tags(m_index, reader);
        if (m_has_track) {
            // Muxers state each track's own length ("DURATION", as 01:02:03.456000000) beside the Segment's,
            // which runs to the end of the longest track (a video's last frame past the audio's end).
            auto track = tags.tracks.find(m_track.uid);
            auto d = track == tags.tracks.end() ? field_map::const_iterator() : track->second.find("DURATION");
            if (track != tags.tracks.end() && d != track->second.end() && !d->second.empty()) {
                m_track_seconds = matroska_duration_text_seconds(d->second.front().value);
            }
        }
        if (m_chapters.empty()) {
            matroska_fill_info(tags.file, m_tag_cache[0]);
        } else {
            matroska_push_down(tags, keys);
            for (uint64_t k : keys) {
                auto it = tags.chapters.find(k);
                if (it != tags.chapters.end()) matroska_fill_info(it->second, m_tag_cache[k]);
                else m_tag_cache[k].replaygain_reset();
            }
        }
    } catch (const ketrel_io::exception_io_data& e) {
        m_tag_cache.clear();
        m_tags_loaded = true;
        m_sink->report(*e.what() ? e.what() : "Matroska tags could not be read", 1);
        return;
    }
    m_tags_loaded = true;
}

void matroska_file::get_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
    const uint64_t key = subsong_key(subsong);
    info.reset();
    if (m_sample_rate > 0) info.info_set_int("samplerate", static_cast<int64_t>(std::floor(m_sample_rate + 0.5)));
    if (m_has_track) {
        if (m_track.channels > 0) info.info_set_int("channels", m_track.channels);
        if (m_track.bits_per_sample > 0) info.info_set_int("bitspersample", m_track.bits_per_sample);
    }
    if (m_bitrate) info.info_set_int("bitrate", static_cast<int64_t>(m_bitrate));
    if (m_decoder) {
        m_decoder->get_info(info);
        info.meta_remove_all();
    }
    if (!m_chapters.empty()) {
        const uint32_t saved_subsong = subsong;
        const double start = m_subsong_start, length = m_subsong_length;
        const bool has_end = m_subsong_has_end;
        select_subsong(saved_subsong);
        if (m_subsong_length > 0) info.set_length(round_to_sample(m_subsong_length));
        m_subsong_start = start;
        m_subsong_length = length;
        m_subsong_has_end = has_end;
        const std::string& title = m_chapters[subsong - 1].title;
        if (!title.empty()) info.meta_set("title", track_info::npos, title.c_str(), track_info::npos);
    } else {
        if (m_index.has(id::tags)) load_tags(abort);
        const double segment = m_duration > 0 ? m_duration * m_seconds_per_tick : 0;
        // The track's own length where the Tags state one within the Segment's, else the Segment's.
        if (m_track_seconds > 0 && (segment <= 0 || m_track_seconds <= segment)) {
            info.set_length(round_to_sample(m_track_seconds));
        } else if (segment > 0) {
            // Beside other tracks (a video's last frame) the Segment may run on past the track's last block.
            if (m_has_track && m_tracks.size() > 1 && m_track_end_ticks == 0) m_track_end_ticks = track_end(abort);
            const double track = m_track_end_ticks > 0 ? m_track_end_ticks * m_seconds_per_tick : 0;
            info.set_length(round_to_sample(track > 0 && track < segment ? track : segment));
        }
    }
    if (m_index.has(id::tags)) {
        load_tags(abort);
        auto it = m_tag_cache.find(key);
        if (it != m_tag_cache.end()) {
            const track_info& tags = it->second;
            info.set_replaygain(tags.get_replaygain());
            // The chapter's title stays unless its tags name one; the tags add every other field.
            const bool keep_title = info.meta_find("title") >= 0 && tags.meta_find("title") < 0;
            std::string title = keep_title ? info.meta_get_first("title") : "";
            info.meta_remove_all();
            if (keep_title) info.meta_set("title", track_info::npos, title.c_str(), track_info::npos);
            for (uint32_t i = 0; i < tags.meta_count(); ++i) info.copy_meta_field(tags, i);
        }
    }
}


namespace {

// The walk over the Segment's elements that a write needs, once: it sets the limit for new Tags and marks a file
// cut short. New Tags go before the first Cluster of unknown size or nowhere: behind one, some readers never look
// for them, and some lose that Cluster's audio when the SeekHead sends them there. A Segment whose stated size
// ends at the file's end while one of its elements (a Cluster) runs past it is cut short or damaged: for a reader
// the bytes past that end belong to the Cluster, and Tags written there would become part of its audio.
// The chain walked is returned: the writers also learn from it what a stopped edit left (matroska_clear_leftovers).
matroska_chain walk_for_write(matroska_index& index, ebml_reader& reader) {
    matroska_chain chain;
    chain.walk(index, reader);
    if (chain.cut()) index.cut = true;
    if (chain.first_unknown_cluster != ~uint64_t(0)) index.tags_limit = index.segment_data_start + chain.first_unknown_cluster;
    return chain;
}

}  // namespace

// A layout that offers no safe edit in place: the whole file is copied beside it, the copy edited, and the copy
// put in the file's place (written through), so the file holds its old content until the new one is whole.
void matroska_file::rewrite_with_tags(const std::vector<uint8_t>& content, const std::vector<uint8_t>& chapters,
                                     bool take_tags, const abort_signal& abort) {
    const bool written = safe_rewrite_whole(m_file, m_path.c_str(), [&](file_stream_ref& out) {
        m_file->seek(0, abort);
        file_copy_whole(*out, *m_file, abort);
        ebml_reader reader(out, abort);
        matroska_index index;
        matroska_scan(index, reader);
        const matroska_chain chain = walk_for_write(index, reader);
        // The copy takes the file's place only once complete: what a stopped edit left is cleared in any order.
        matroska_clear_leftovers(index, reader, chain, false);
        // Chapters that take the old Tags' room go first, so that the new Tags look for a place elsewhere.
        if (take_tags && !matroska_place_chapters(index, reader, chapters, false, true)) throw FileNotTaggable();
        if (!matroska_place_tags(index, reader, content)) throw FileNotTaggable();
        // Chapters that do not fit in their place move to where the file takes them.
        if (!take_tags && !chapters.empty() && !matroska_place_chapters(index, reader, chapters) &&
            !matroska_move_chapters(index, reader, chapters))
            throw FileNotTaggable();
    }, abort);
    if (!written) throw FileNotTaggable();
    abortable_file::wrap(m_file, abort_never, 4096);
}

void matroska_file::stage_info(uint32_t subsong, const track_info& info, const abort_signal&) {
    const uint64_t key = subsong_key(subsong);
    m_staged[key] = track_info_packed(info);
}

void matroska_file::commit_info(const abort_signal& abort) {
    std::vector<uint64_t> keys;
    if (m_chapters.empty()) keys.push_back(0);
    for (const matroska_chapter& c : m_chapters) keys.push_back(c.uid);
    const bool on_disk = !m_file->is_in_memory() && m_path.compare(0, 7, "file://") == 0;
    std::map<uint64_t, std::string> renames;
    // First with the chapters renamed by their new titles: the Chapters element rewritten in its place where it
    // fits there (with the Tags right behind it for a file on disk), else moved. Only when no place in the file
    // takes it, once more with the titles in the chapters' Tags.
    for (int attempt = 0;; ++attempt) {
        std::vector<uint8_t> content, chapters;
        bool through_copy = false, take_tags = false, moved = false;
        {
            ebml_reader reader(m_file, abort);
            const matroska_chain chain = walk_for_write(m_index, reader);
            // A file cut short has lost what its sizes promise: a write could only make more of it unreadable.
            if (m_index.cut) throw ketrel_io::exception_io_data("File is truncated: its tags can't be written");
            renames.clear();
            if (attempt == 0) renames = matroska_chapter_renames(m_index, reader, m_staged, m_chapters, keys);
            if (!renames.empty()) {
                std::set<uint64_t> done;
                chapters = matroska_renamed_chapters(m_index, reader, renames, done);
                bool fits = !chapters.empty() && matroska_place_chapters(m_index, reader, chapters, true);
                if (!fits && !chapters.empty() && on_disk)
                    fits = take_tags = matroska_place_chapters(m_index, reader, chapters, true, true);
                if (!fits && !chapters.empty()) moved = true;
                if (chapters.empty()) done.clear();
                for (auto it = renames.begin(); it != renames.end();) it = done.count(it->first) ? std::next(it) : renames.erase(it);
            }
            std::map<uint64_t, std::string> names;
            std::set<uint64_t> renamed;
            for (const matroska_chapter& c : m_chapters) names.emplace(c.uid, c.title);
            for (const auto& r : renames) renamed.insert(r.first);
            content = matroska_build_tags(m_index, reader, m_staged, keys, names, renamed);
            if (!chapters.empty()) {
                // Two elements change: on a disk, only a whole copy keeps the file old or new at every instant.
                if (on_disk) {
                    through_copy = true;
                } else if (moved) {
                    // Nothing written when no place takes the Chapters: then the titles go into the Tags.
                    if (!matroska_move_chapters(m_index, reader, chapters)) continue;
                    if (!matroska_place_tags(m_index, reader, content)) throw FileNotTaggable();
                } else {
                    if (!matroska_place_tags(m_index, reader, content)) throw FileNotTaggable();
                    if (!matroska_place_chapters(m_index, reader, chapters)) throw FileNotTaggable();
                }
            } else if (!matroska_replace_tags(m_index, reader, content, chain)) {
                if (!on_disk) {
                    // Nothing on a disk to tear: written in place.
                    if (!matroska_place_tags(m_index, reader, content)) throw FileNotTaggable();
                } else {
                    through_copy = true;
                }
            }
        }
        // The reader's hold on the file is gone: the copy can take its place.
        if (through_copy) {
            try {
                rewrite_with_tags(content, chapters, take_tags, abort);
            } catch (const FileNotTaggable&) {
                if (chapters.empty()) throw;
                continue;
            }
        }
        break;
    }
    for (matroska_chapter& c : m_chapters) {
        auto renamed = renames.find(c.uid);
        if (renamed != renames.end()) c.title = renamed->second;
    }
    // The index as the file now is (Tags, SeekHead and Segment size may have moved); the edit is done, so a
    // cancel no longer stops this.
    {
        ebml_reader reader(m_file, abort_never);
        matroska_index index;
        matroska_scan(index, reader);
        m_index = index;
        m_chain = matroska_chain();
    }
    m_staged.clear();
    m_tag_cache.clear();
    m_tags_loaded = false;
}

}  // namespace Matroska
