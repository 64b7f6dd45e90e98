// mp4_input_core: track info from the chapters' fields, staging new fields and committing them.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/parse_flags.h"
#include "compressed_inputs/mp4/atomkit/retag_writer.h"
#include "compressed_inputs/mp4/atomkit/structure_check.h"
#include "compressed_inputs/mp4/mp4_exceptions.h"
#include "compressed_inputs/mp4/mp4_input_core.h"
#include "compressed_inputs/mp4/mp4_stream_adapter.h"
#include "foundation/kpl/text_compare.h"
#include "inputs/safe_rewrite.h"
#include "metadata/field_value_map.h"
#include "metadata/replaygain.h"
#include "metadata/tag_edit.h"
#include "metadata/track_info.h"

namespace {

bool is_replaygain_name(const std::string& name) {
    return name.size() >= 11 && kpl::stricmp_ascii_counted(name.data(), 11, "replaygain_", 11) == 0;
}

// The name a stored field is shown under ("year" -> "date").
const char* shown_name(const std::string& name) {
    if (atomkit::names_equal(name, "year")) return "date";
    if (atomkit::names_equal(name, "track")) return "tracknumber";
    if (atomkit::names_equal(name, "disc")) return "discnumber";
    return name.c_str();
}

// A field put back as it is stored, under its stored name.
void keep_stored(atomkit::field_set& fresh, const std::pair<const std::string, atomkit::field_entry>& stored) {
    fresh.erase(stored.first);
    fresh.insert(stored);
}

}  // namespace

// atomkit's errors (a chapter index out of range, the writer's "invalid box/atom header") leave as the
// program's own I/O data error; a write the writer refused keeps its own text, which says why.
template <class F>
void translated_tags(F f) {
    try {
        f();
    } catch (const atomkit::exception_write_refused& e) {
        throw ketrel_io::exception_io_data(e.what());
    } catch (const atomkit::exception&) {
        throw exception_io_data_atomkit();
    }
}

void mp4_input_core::get_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
    translated_tags([&] { read_info(subsong, info, abort); });
}

void mp4_input_core::stage_info(uint32_t subsong, const track_info& info, const abort_signal&) {
    translated_tags([&] { stage(subsong, info); });
}

void mp4_input_core::commit_info(const abort_signal& abort) {
    translated_tags([&] { commit(abort); });
}

void mp4_input_core::read_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
    double start = 0, end = 0;
    chapter_range(subsong, start, end);
    info.set_length(end - start);
    const atomkit::field_set& fields = subsong == 0 ? m_model.fields : m_model.chapters[subsong - 1].fields;
    field_value_map map;
    for (const auto& f : fields) {
        const std::string& name = f.first;
        if (f.second.is_meta) {
            const char* shown = shown_name(name);
            if (!track_info::is_valid_field_name(shown)) continue;
            for (const std::string& v : f.second.values) map.add(shown, v.data(), uint32_t(v.size()));
            continue;
        }
        const char* shown = nullptr;
        if (atomkit::names_equal(name, "tool")) shown = "tool";
        else if (atomkit::names_equal(name, "codec")) shown = "encoder";
        else if (is_replaygain_name(name)) shown = name.c_str();
        if (!shown || f.second.values.empty()) continue;
        const std::string& v = f.second.values[0];
        if (!info.replaygain_try_set_field(shown, v.data(), uint32_t(v.size()))) {
            info.info_set(shown, track_info::npos, v.data(), uint32_t(v.size()));
        }
    }
    if (map.find("itunescompilation") && !map.find("album artist")) map.add("album artist", "Various Artists");
    map.store_into_info(info);

    if (m_summary_bitrate != 0) {
        info.set_bitrate(int64_t((m_summary_bitrate + 500) / 1000));
    } else {
        const uint64_t size = m_file->get_size(abort);
        if (size != file_size_unknown) info.set_bitrate_from_size(size, end - start);
    }
    for (uint32_t i = 0; i < m_decoder_info.info_count(); ++i) {
        info.info_set(m_decoder_info.info_name(i), track_info::npos, m_decoder_info.info_value(i), track_info::npos);
    }
    // After the decoder's own: its output, once decoded, may differ from what it said at open.
    info.info_set_int("channels", m_channels);
    info.info_set_int("samplerate", m_sample_rate);

    if (subsong > 0 && !m_model.ud.index_map.empty() && subsong - 1 < m_model.ud.index_map.size()) {
        const atomkit::index_entry& e = m_model.ud.index_map[subsong - 1];
        double points[100] = {};
        points[0] = -double(e.pregap) * 1e-7;
        for (size_t k = 0; k < e.points.size() && k < 98; ++k) points[2 + k] = double(e.points[k]) * 1e-7;
        info.set_cue_index_points(points);
    }
}

void mp4_input_core::stage(uint32_t subsong, const track_info& info) {
    atomkit::field_set fresh;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        std::string name = info.meta_name(i);
        if (atomkit::names_equal(name, "date")) name = "year";
        else if (atomkit::names_equal(name, "tracknumber")) name = "track";
        else if (atomkit::names_equal(name, "discnumber")) name = "disc";
        atomkit::field_entry& e = fresh[name];
        e.is_meta = true;
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) e.values.push_back(info.meta_value(i, j));
    }
    const replaygain_values rg = info.get_replaygain();
    char text[replaygain_peak_text_size > replaygain_gain_text_size ? replaygain_peak_text_size
                                                                    : replaygain_gain_text_size];
    auto technical = [&](const char* name, bool present) {
        if (!present) return;
        atomkit::field_entry& e = fresh[name];
        e.is_meta = false;
        e.values.assign(1, text);
    };
    technical(replaygain_field_album_gain, replaygain_gain_to_text(text, rg.album_gain));
    technical(replaygain_field_album_peak, replaygain_peak_to_text(text, rg.album_peak));
    technical(replaygain_field_track_gain, replaygain_gain_to_text(text, rg.track_gain));
    technical(replaygain_field_track_peak, replaygain_peak_to_text(text, rg.track_peak));

    // Only what the write changes is new. A field whose shown values are as read keeps its stored values (a
    // binary freeform value holds bytes the info cannot, a zero byte among them), a field the info does not
    // show stays, and a ReplayGain value as read keeps its stored text (0.99914551 is not made 0.999146).
    const atomkit::field_set& stored =
        subsong == 0 && m_model.chapters.size() != 1 ? m_model.fields
        : subsong == 0                               ? m_model.chapters[0].fields
        : subsong <= m_model.chapters.size()         ? m_model.chapters[subsong - 1].fields
                                                     : m_model.fields;
    {
        track_info_store shown;
        read_info(subsong, shown, abort_never);
        const track_info_changes changes(shown, info);
        for (const auto& f : stored) {
            const char* name = shown_name(f.first);
            if (f.second.is_meta) {
                if (!track_info::is_valid_field_name(name) || !changes.meta_changed(name)) keep_stored(fresh, f);
            } else if (is_replaygain_name(f.first) && !changes.replaygain_field_changed(name)) {
                keep_stored(fresh, f);
            }
        }
    }

    if (subsong == 0 && m_model.chapters.size() != 1) {
        stage_whole_file(std::move(fresh));
        return;
    }
    atomkit::chapter_entry* chapter = nullptr;
    if (subsong == 0) {
        chapter = &m_model.chapters[0];
    } else {
        if (subsong > m_model.chapters.size()) throw atomkit::exception_out_of_range();
        chapter = &m_model.chapters[subsong - 1];
    }
    const atomkit::field_set& old = chapter->fields;
    // A field of the file's that a chapter drops: keep_file_fields decides at the commit.
    if (subsong > 0 && m_model.chapters.size() > 1) {
        for (const auto& f : m_model.fields) {
            if (f.second.is_meta && fresh.find(f.first) == fresh.end() && old.find(f.first) != old.end()) {
                m_dropped.emplace_back(subsong - 1, f.first);
            }
        }
    }
    // The "Various Artists" that get_info shows for a compilation without an album artist is not the file's.
    auto album_artist = fresh.find("album artist");
    if (album_artist != fresh.end() && old.find("album artist") == old.end() &&
        old.find("itunescompilation") != old.end() && album_artist->second.values.size() == 1 &&
        album_artist->second.values[0] == "Various Artists") {
        fresh.erase(album_artist);
    }
    for (const auto& f : old) {
        if (!f.second.is_meta && !is_replaygain_name(f.first)) fresh[f.first] = f.second;
    }
    const auto was = old.find("title");
    const auto now = fresh.find("title");
    const bool retitled = now != fresh.end() && (was == old.end() || was->second != now->second);
    // The name from the chapter list, staged back unchanged, is still only the list's.
    if (chapter->title_from_list) chapter->title_from_list = !retitled && now != fresh.end();
    // A chapter given a new title of its own (of several chapters: one chapter is the whole file) gets it (its
    // first value) as its name in the chapter list too, which other readers show; the other names stay as they
    // were read, and so does this one when its title is only dropped: the list is the file's chapter layout.
    const size_t index = subsong == 0 ? 0 : subsong - 1;
    if (retitled && m_model.chapters.size() > 1 && index < m_model.ud.chpl_chapters.size() &&
        !now->second.values.empty()) {
        m_model.ud.chpl_chapters[index].title = now->second.values[0];
        m_model.ud.chpl_chapters[index].renamed = true;
    }
    chapter->fields = std::move(fresh);
}

// Subsong 0 of a file of several chapters is the whole file: its fields are the file-level ones, which every
// chapter shares. Each field the new set changes (adds, alters or drops) is changed so in every chapter that
// held the file's value; what a chapter has of its own (its fields in the "tags" box) stays. A name from the
// chapter list is shown only for want of a file title: a new file title takes its place, as reading the
// written file shows it, and the list keeps the name.
void mp4_input_core::stage_whole_file(atomkit::field_set fresh) {
    const atomkit::field_set old = m_model.fields;
    auto album_artist = fresh.find("album artist");
    if (album_artist != fresh.end() && old.find("album artist") == old.end() &&
        old.find("itunescompilation") != old.end() && album_artist->second.values.size() == 1 &&
        album_artist->second.values[0] == "Various Artists") {
        fresh.erase(album_artist);
    }
    // Without a "tags" box the chapters' track numbers are counted on reading, not stored: they are not the
    // chapters' own. A file-level track number written here takes their place, and a set without one drops them.
    if (!m_model.ud.has_tags && old.find("track") == old.end()) {
        for (atomkit::chapter_entry& c : m_model.chapters) c.fields.erase("track");
    }
    auto staged_kind = [](const std::pair<const std::string, atomkit::field_entry>& f) {
        return f.second.is_meta || is_replaygain_name(f.first);
    };
    std::vector<std::string> names;
    for (const auto& f : old) {
        if (staged_kind(f)) names.push_back(f.first);
    }
    for (const auto& f : fresh) {
        if (old.find(f.first) == old.end()) names.push_back(f.first);
    }
    for (const std::string& name : names) {
        const auto was = old.find(name);
        const auto now = fresh.find(name);
        const bool had = was != old.end() && staged_kind(*was), has = now != fresh.end();
        if (had == has && (!had || was->second == now->second)) continue;
        for (atomkit::chapter_entry& c : m_model.chapters) {
            const auto mine = c.fields.find(name);
            const bool listed = c.title_from_list && atomkit::names_equal(name, "title");
            const bool same =
                had ? mine != c.fields.end() && mine->second == was->second : mine == c.fields.end() || listed;
            if (!same) continue;
            if (listed) c.title_from_list = false;
            if (has) c.fields[name] = now->second;
            else c.fields.erase(mine);
        }
        // Subsong 0 reads the staged fields until the commit.
        if (has) m_model.fields[name] = now->second;
        else m_model.fields.erase(name);
    }
}

// A field of the file's that some chapters dropped and others kept was those chapters' own value dropped: they
// show the file's again, and it stays the file's for every other reader ("Remove tags" on one chapter keeps the
// file's title and artist; its own artist, in the tags box, goes). Dropped by every chapter, it goes.
void mp4_input_core::keep_file_fields() {
    std::vector<std::pair<size_t, std::string>> dropped;
    dropped.swap(m_dropped);
    for (const auto& d : dropped) {
        const auto file_value = m_model.fields.find(d.second);
        if (file_value == m_model.fields.end() || d.first >= m_model.chapters.size()) continue;
        std::vector<bool> by(m_model.chapters.size());
        for (const auto& e : dropped) {
            if (e.first < by.size() && atomkit::names_equal(e.second, d.second.c_str())) by[e.first] = true;
        }
        if (std::find(by.begin(), by.end(), false) == by.end()) continue;
        atomkit::field_set& fields = m_model.chapters[d.first].fields;
        if (fields.find(d.second) == fields.end()) fields.insert(*file_value);
    }
}

void mp4_input_core::commit(const abort_signal& abort) {
    keep_file_fields();
    // A trailing ID3v1 block is found here but dropped by the write itself, so a write that fails keeps it.
    uint64_t garbage_start = atomkit::unknown_size, old_size = atomkit::unknown_size;
    {
        mp4_stream_adapter stream(*m_file, abort);
        atomkit::structure_report r;
        atomkit::check_structure(stream, r, garbage_start);
        old_size = stream.size();
        for (const std::string& m : r.messages) report(m.c_str(), 1);
    }
    uint32_t mode = 3;
    if (m_model.chapters.size() == 1) {
        const auto& p = m_model.pictures;
        if (p.empty() || (p.size() == 1 && p[0]->name == "front cover" && p[0]->index == 0)) mode = 1;
    }
    bool through_copy = false;
    {
        mp4_stream_adapter stream(*m_file, abort);
        try {
            atomkit::write_movie(m_model, stream, mode);
        } catch (const atomkit::exception_no_room_before_fragments&) {
            // Nothing was written. On a disk the file is copied with the new movie box in its place.
            if (m_file->is_in_memory() || std::strncmp(m_path.c_str(), "file://", 7) != 0) throw;
            through_copy = true;
        }
    }
    if (through_copy) rewrite_through_copy(mode, abort);
    if (garbage_start != atomkit::unknown_size && old_size != atomkit::unknown_size && old_size > garbage_start) {
        report(("Removed " + std::to_string(old_size - garbage_start) + " bytes of trailing garbage.").c_str(), 1);
    }
}

// A fragmented file without room for the new movie box before its fragments: the whole file is copied beside
// it with the new box before them, and the copy takes the file's place (written through), so the file holds
// its old content until the new one is whole. The model is then read from the new file.
void mp4_input_core::rewrite_through_copy(uint32_t mode, const abort_signal& abort) {
    const bool written = safe_rewrite_whole(m_file, m_path.c_str(), [&](file_stream_ref& out) {
        mp4_stream_adapter source(*m_file, abort), copy(*out, abort);
        atomkit::copy_with_movie(m_model, source, copy, mode);
    }, abort);
    if (!written) {
        throw atomkit::exception_write_refused(
            "the file is fragmented, and no copy of it can be made in its folder to move its movie box");
    }
    // The edit is done: a cancel no longer stops reading the new file.
    mp4_stream_adapter stream(*m_file, abort_never);
    m_model.reset();
    m_model.open(stream, atomkit::parse_for_tag_writing, m_file->can_seek());
    m_cursor_valid = false;
}
