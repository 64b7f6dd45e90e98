/*
 * Finds where the elements of a Matroska file lie and reads the track, chapter, cue, attachment
 * and general data out of them. matroska_scan comes first: it fills a matroska_index with file
 * positions by element ID, taken from the SeekHeads or from a walk over the Segment.
 * matroska_read_single and matroska_read_all then go to those positions and pass the elements to a
 * handler, which collects the parts in child() and, where it has one, checks or assembles them in
 * end(). matroska_chain separately steps through the Segment's children and keeps offsets relative
 * to the Segment's data. Malformed content surfaces as exception_io_data.
 */
#include "compressed_inputs/matroska/matroska_index.h"

#include <algorithm>
#include <iterator>

#include "foundation/kpl/io_exceptions.h"

namespace Matroska {

namespace {

// Refuses a header that demands a reader newer than this one: above 1 for EBML itself, above 2 for
// the document type. The type's name is only stored here; top_level_handler judges it.
class ebml_header_handler final : public ebml_element_handler {
public:
    void child(uint32_t element, uint64_t, ebml_reader& reader) override {
        if (element == id::ebml_read_version) {
            if (read_unsigned(reader) > 1) throw ketrel_io::exception_io_data();
        } else if (element == id::doc_type_read_version) {
            if (read_unsigned(reader) > 2) throw ketrel_io::exception_io_data();
        } else if (element == id::doc_type) {
            doctype = read_ascii_string(reader);
        }
    }
    std::string doctype;
};

// The entries of one SeekHead (the reader limited to its data).
void read_seek_entries(matroska_index& index, ebml_reader& reader) {
    // Needs segment_data_start and segment_size already set in the index, since positions in a
    // SeekHead count from the start of the Segment's data.
    auto seek_head = make_handler([&](uint32_t element, uint64_t, ebml_reader& r) {
        if (element != id::seek) return;
        uint32_t target = 0;
        bool has_position = false;
        uint64_t position = 0;
        auto entry = make_handler([&](uint32_t child, uint64_t, ebml_reader& e) {
            if (child == id::seek_id) {
                std::vector<uint8_t> bytes = read_binary(e);
                // An ID that does not parse fails the whole read, whereas a bad position below
                // only marks the entries stale.
                if (!ebml_parse_id(bytes.data(), bytes.size(), target)) throw ketrel_io::exception_io_data();
            } else if (child == id::seek_position) {
                position = read_unsigned(e);
                has_position = true;
            }
        });
        ebml_walk_children(r, entry);
        // An entry without a target or a position inside the Segment leads nowhere: the Segment is walked
        // instead (matroska_scan).
        if (target == 0 || !has_position || position >= index.segment_size) {
            index.seek_entries_stale = true;
            return;
        }
        // Stored as a position in the file: with Segment data starting at 100, an entry that says
        // 4000 becomes 4100. The set absorbs an element named twice.
        index.positions[target].insert(index.segment_data_start + position);
    });
    ebml_walk_children(reader, seek_head);
}

// Records the Segment's own children, all of them (the reader limited to the Segment's data).
class segment_walk_handler final : public ebml_element_handler {
public:
    explicit segment_walk_handler(matroska_index& index) : m_index(index) {}
    void child(uint32_t element, uint64_t, ebml_reader&) override { m_index.positions[element].insert(child_start); }
    bool reads_to_file_end() override { return true; }

private:
    matroska_index& m_index;
};

// Whether the element at p carries the ID.
bool element_at(ebml_reader& reader, uint64_t p, uint64_t end, uint32_t element) {
    try {
        reader.reset(p, end);
        // On a match the reader is left just behind the ID, so the caller can go on with the size;
        // matroska_scan relies on this.
        return ebml_read_id(reader) == element;
    } catch (const ketrel_io::exception_io_data&) {
        // An unreadable place counts as no match, so a bad SeekHead entry is dropped instead of
        // failing the scan.
        return false;
    }
}

// Records children up to and including the first SeekHead, then stops. Whatever is recorded here
// joins the positions the SeekHead names, so elements in front of it are known even if it leaves
// them out.
class segment_scan_handler final : public ebml_element_handler {
public:
    explicit segment_scan_handler(matroska_index& index) : m_index(index) {}
    // Runs before any child, because read_seek_entries turns its positions into file positions
    // with these two values.
    void begin(ebml_reader& reader) override {
        m_index.segment_data_start = reader.position();
        m_index.segment_size = reader.remaining();
    }
    void child(uint32_t element, uint64_t, ebml_reader& reader) override {
        m_index.positions[element].insert(child_start);
        if (element == id::seek_head) {
            read_seek_entries(m_index, reader);
            // Marked as parsed so that the loop in matroska_scan, which follows the remaining
            // SeekHeads, does not read this one again.
            m_index.seekheads_parsed.insert(child_start);
        }
    }
    // Up to the first SeekHead, which names the rest. Without one the whole Segment is walked (Clusters
    // stepped over by their sizes): Tags or Attachments after the Cues would be missed otherwise, and a tag
    // write would add Tags that no later read finds.
    bool want_more() override { return !m_index.has(id::seek_head); }
    bool reads_to_file_end() override { return true; }

private:
    matroska_index& m_index;
};

// Takes one EBML header and one Segment; end() refuses a file that lacks either, and a second
// Segment is refused as soon as it is met.
class top_level_handler final : public ebml_element_handler {
public:
    explicit top_level_handler(matroska_index& index) : m_segment(index), m_index(index) {}
    void child(uint32_t element, uint64_t, ebml_reader& reader) override {
        if (element == id::ebml) {
            ebml_parse_once(m_header, reader);
            // A header without a document type leaves the string empty and is refused here too.
            if (m_header.doctype != "matroska" && m_header.doctype != "webm") {
                std::string text = "Unsupported document type: \"" + m_header.doctype + "\"";
                throw ketrel_io::exception_io_data(text.c_str());
            }
            m_index.doctype = m_header.doctype;
        } else if (element == id::segment) {
            if (m_segment.parsed) throw ketrel_io::exception_io_data();
            m_index.segment_position = child_start;
            ebml_parse_once(m_segment, reader);
        }
    }
    void end() override {
        if (!m_header.parsed || !m_segment.parsed) throw ketrel_io::exception_io_data();
    }
    bool reads_to_file_end() override { return true; }

private:
    ebml_header_handler m_header;
    segment_scan_handler m_segment;
    matroska_index& m_index;
};

}  // namespace

// Adds to whatever the index already holds and clears nothing, so it must be given a fresh index.
// The order of steps matters: SeekHeads are followed first, then every position is verified, then
// the Segment is walked if an entry proved wrong, and only then are its size and end settled.
void matroska_scan(matroska_index& index, ebml_reader& reader) {
    const uint64_t size = reader.size();
    reader.reset(0, size);
    // Junk before the header: up to the first 0x1A byte.
    uint64_t start = 0;
    // Reads in blocks of 1024 until the byte turns up. With 1500 bytes of junk the first block
    // moves start to 1024, the second finds the byte at index 476, and start becomes 1500. A file
    // without that byte ends in the exception.
    for (;;) {
        if (reader.at_end()) throw ketrel_io::exception_io_data();
        uint8_t chunk[1024];
        const uint64_t n = reader.remaining() < sizeof chunk ? reader.remaining() : sizeof chunk;
        reader.read(chunk, n);
        uint64_t i = 0;
        while (i < n && chunk[i] != 0x1A) ++i;
        if (i < n) {
            start += i;
            break;
        }
        start += n;
    }
    reader.reset(start, size);
    top_level_handler top(index);
    ebml_walk_children(reader, top);

    // Follow the SeekHeads, also those that other SeekHeads point at.
    for (;;) {
        auto it = index.positions.find(id::seek_head);
        if (it == index.positions.end() || it->second.size() <= index.seekheads_parsed.size()) break;
        // A copy, because read_seek_entries may add further SeekHeads to this same set; those wait
        // for the next round.
        const std::set<uint64_t> heads = it->second;
        bool any = false;
        for (uint64_t p : heads) {
            if (index.seekheads_parsed.count(p)) continue;
            any = true;
            // Marked before it is read, and even if no SeekHead is there: each round thus uses up
            // at least one position, and SeekHeads that point at each other cannot keep the loop
            // going.
            index.seekheads_parsed.insert(p);
            if (!element_at(reader, p, index.segment_end(), id::seek_head)) continue;  // dropped below
            const uint64_t length = ebml_read_size(reader);
            reader.check(length);
            reader.set_remaining(length);
            read_seek_entries(index, reader);
        }
        if (!any) break;
    }

    // A SeekHead entry that does not lead to the element it names (the file was changed after its SeekHead
    // was written, or the entry is damaged) is dropped, and the Segment's own children are walked to find
    // where the elements are, as for a file without a SeekHead.
    for (auto& each : index.positions) {
        // Emptied sets stay in the map under their ID, which is why the lookups below test for an
        // empty set as well as for a missing key.
        for (auto it = each.second.begin(); it != each.second.end();) {
            if (element_at(reader, *it, index.segment_end(), each.first)) {
                ++it;
            } else {
                it = each.second.erase(it);
                index.seek_entries_stale = true;
            }
        }
    }
    // The walk adds to the positions that passed the check, and the sets drop what is found twice.
    // It also finds elements that no SeekHead entry named.
    if (index.seek_entries_stale) {
        reader.reset(index.segment_data_start, index.segment_end());
        segment_walk_handler walk(index);
        ebml_walk_children(reader, walk);
    }

    // The Segment's header is read a second time, because segment_size holds only the bytes that
    // remained for the data and cannot tell a stated size from an unknown one.
    reader.reset(index.segment_position, index.segment_end());
    ebml_read_id(reader);
    index.segment_size_unknown = ebml_read_size(reader) == ebml_unknown_size;
    index.cut = reader.cut();
    if (index.segment_size_unknown) {
        // Only its chain tells where a Segment of unknown size ends: at the end of the file, cut there, or
        // before zeros there (space grown for an edit that never came).
        matroska_chain chain;
        // If the Segment runs to a file end 9000 bytes on but its children stop at 8000,
        // segment_size becomes 8000. After damage the size is left alone, since the chain then
        // stopped early and proves nothing about the end.
        chain.walk(index, reader);
        if (chain.cut()) index.cut = true;
        else if (!chain.damaged() && chain.end() < index.segment_size) index.segment_size = chain.end();
    }
    if (index.cut) {
        // What the end of the file cuts is not there: only the Clusters play as far as they go.
        for (auto& each : index.positions) {
            if (each.first == id::cluster) continue;
            for (auto it = each.second.begin(); it != each.second.end();) {
                bool whole = false;
                try {
                    reader.reset(*it, index.segment_end());
                    ebml_read_id(reader);
                    const uint64_t size = ebml_read_size(reader);
                    // Tags that state 500 bytes with 300 left are dropped, as is an element of
                    // unknown size, whose end cannot be checked. A header that fails to read
                    // leaves whole false and goes the same way.
                    whole = size != ebml_unknown_size && size <= reader.remaining();
                } catch (const ketrel_io::exception_io_data&) {
                }
                it = whole ? std::next(it) : each.second.erase(it);
            }
        }
    }
}

// Can be resumed: m_next and the lists persist between calls, so a later call goes on where the
// last one stopped and passes no child twice. It stops once m_next reaches until or after most
// children in this call. True means the chain has ended, be it at the Segment's end, at a cut or
// at damage; false means a limit came first.
bool matroska_chain::walk(const matroska_index& index, ebml_reader& reader, uint64_t until, uint64_t most) {
    for (uint64_t children = 0; !m_done && m_next < until && children < most; ++children) {
        if (m_next >= index.segment_size) {
            m_done = true;
            break;
        }
        try {
            reader.reset(index.segment_data_start + m_next, index.segment_end());
            uint32_t element;
            uint64_t size;
            if (!ebml_read_child(reader, element, size)) {
                if (reader.cut()) m_cut = true;
                m_done = true;
                break;
            }
            if (reader.cut()) m_cut = true;
            if (element == id::tags) tags.push_back(m_next);
            else if (element == id::void_element) voids.push_back(m_next);
            if (element == id::cluster) {
                clusters.push_back(m_next);
                // The size from ebml_read_child is the one used to step on, so whether the Cluster
                // stated it is learned by reading its header again. Only the first such Cluster
                // matters, and once it is known this is skipped.
                if (first_unknown_cluster == ~uint64_t(0)) {
                    const uint64_t data = reader.position();
                    reader.reset(index.segment_data_start + m_next, index.segment_end());
                    ebml_read_id(reader);
                    if (ebml_read_size(reader) == ebml_unknown_size) first_unknown_cluster = m_next;
                    // Puts the reader back at the Cluster's data, because the next offset is
                    // computed from its position.
                    reader.reset(data, index.segment_end());
                }
            }
            // With Segment data at 100, a child at offset 50 with a 10-byte header and 500 bytes
            // of data leaves the reader at 160, and the next child is at 160 + 500 - 100 = 560.
            m_next = reader.position() + size - index.segment_data_start;
        } catch (const ketrel_io::exception_io_data&) {
            // Damaged: linear play stops here too.
            m_done = true;
            m_damaged = true;
        }
    }
    return m_done;
}

// Here p is an offset into the Segment's data, not a file position. Walking to p + 1 takes in a
// child that starts exactly at p. The list is in ascending order because the walk only moves
// forward, which the binary search needs.
bool matroska_chain::has_cluster(const matroska_index& index, ebml_reader& reader, uint64_t p) {
    walk(index, reader, p + 1);
    return std::binary_search(clusters.begin(), clusters.end(), p);
}

// Returns the bytes the element took, header included. Both a missing element and a repeated one
// are refused; matroska_read_all is the variant that accepts repeats.
uint64_t matroska_read_single(matroska_index& index, ebml_reader& reader, uint32_t element,
                              ebml_element_handler& handler) {
    auto it = index.positions.find(element);
    if (it == index.positions.end() || it->second.size() != 1) throw ketrel_io::exception_io_data();
    const uint64_t p = *it->second.begin();
    reader.reset(p, index.segment_end());
    ebml_read_element(reader, element, handler);
    return reader.position() - p;
}

// Passes every element with this ID to the same handler, in file order, and returns their summed
// length. The handler therefore has to cope with gathering from several elements.
uint64_t matroska_read_all(matroska_index& index, ebml_reader& reader, uint32_t element,
                           ebml_element_handler& handler) {
    auto it = index.positions.find(element);
    if (it == index.positions.end() || it->second.empty()) throw ketrel_io::exception_io_data();
    uint64_t total = 0;
    const std::set<uint64_t> all = it->second;
    for (uint64_t p : all) {
        reader.reset(p, index.segment_end());
        ebml_read_element(reader, element, handler);
        total += reader.position() - p;
    }
    return total;
}

void info_handler::child(uint32_t element, uint64_t, ebml_reader& reader) {
    if (element == id::timecode_scale) m_out.timecode_scale = read_unsigned(reader);
    else if (element == id::duration) m_out.duration = read_float(reader);
}

// A scale of 0 would give every timestamp and the duration a length of zero.
void info_handler::end() {
    if (m_out.timecode_scale == 0) throw ketrel_io::exception_io_data();
}

// The scope is a set of bits: an encoding with scope 3 answers to bit 1 as well as to bit 2.
bool matroska_has_encodings(const matroska_track& track, uint64_t scope_bit) {
    for (const auto& e : track.encodings) {
        if (e.second.scope & scope_bit) return true;
    }
    return false;
}

// Throws for an encoding in this scope that cannot be undone by putting bytes in front: type 1, or
// type 0 with an algorithm other than 3. Other types are passed over. On a throw the prefix is
// left empty.
void matroska_encoding_prefix(const matroska_track& track, uint64_t scope_bit, std::vector<uint8_t>& prefix) {
    // Each encoding in turn puts its settings in front of what the ones before it gave: the last one's settings
    // lead. Gathered back to front, so that each byte is written once however many encodings there are.
    prefix.clear();
    size_t total = 0;
    for (const auto& each : track.encodings) {
        const matroska_content_encoding& e = each.second;
        if (!(e.scope & scope_bit)) continue;
        if (e.type == 1) throw ketrel_io::exception_io_data();
        if (e.type != 0) continue;
        if (e.algorithm != 3) throw ketrel_io::exception_io_data();
        total += e.settings.size();
    }
    prefix.resize(total);
    // Filled from the end: settings of 2 bytes followed by settings of 3 give a total of 5, the
    // first go to 3 and 4, the second to 0 to 2. Both loops must pick the same encodings, or the
    // offset would not end at 0.
    size_t at = total;
    for (const auto& each : track.encodings) {
        const matroska_content_encoding& e = each.second;
        if (!(e.scope & scope_bit) || e.type != 0) continue;
        at -= e.settings.size();
        std::copy(e.settings.begin(), e.settings.end(), prefix.begin() + static_cast<ptrdiff_t>(at));
    }
}

// Changes data in place; without a matching encoding the prefix is empty and data stays as it was.
void matroska_apply_encodings(const matroska_track& track, uint64_t scope_bit, std::vector<uint8_t>& data) {
    std::vector<uint8_t> prefix;
    matroska_encoding_prefix(track, scope_bit, prefix);
    data.insert(data.begin(), prefix.begin(), prefix.end());
}

namespace {

void read_content_encodings(matroska_track& track, ebml_reader& reader) {
    auto list = make_handler([&](uint32_t element, uint64_t, ebml_reader& r) {
        if (element != id::content_encoding) return;
        matroska_content_encoding e;
        auto encoding = make_handler([&](uint32_t child, uint64_t, ebml_reader& c) {
            if (child == id::content_encoding_order) e.order = read_unsigned(c);
            else if (child == id::content_encoding_scope) e.scope = read_unsigned(c);
            else if (child == id::content_encoding_type) e.type = read_unsigned(c);
            else if (child == id::content_compression) {
                auto compression = make_handler([&](uint32_t k, uint64_t, ebml_reader& x) {
                    if (k == id::content_comp_algo) e.algorithm = read_unsigned(x);
                    else if (k == id::content_comp_settings) e.settings = read_binary(x);
                });
                ebml_walk_children(c, compression);
            }
        });
        ebml_walk_children(r, encoding);
        // Only the two lowest scope bits are accepted; any higher one refuses the track.
        if (e.scope > 3) throw ketrel_io::exception_io_data();
        track.encodings.emplace(e.order, std::move(e));  // a repeated order keeps the first
    });
    ebml_walk_children(reader, list);
}

}  // namespace

void tracks_handler::child(uint32_t element, uint64_t, ebml_reader& reader) {
    if (element != id::track_entry) return;
    m_any = true;
    matroska_track t;
    auto audio = make_handler([&](uint32_t child, uint64_t, ebml_reader& r) {
        if (child == id::sampling_frequency) t.sample_rate = read_float(r);
        else if (child == id::output_sampling_frequency) t.output_sample_rate = read_float(r);
        else if (child == id::channels) t.channels = read_unsigned32(r);
        else if (child == id::bit_depth) t.bits_per_sample = read_unsigned32(r);
    });
    bool encodings_seen = false;
    auto entry = make_handler([&](uint32_t child, uint64_t, ebml_reader& r) {
        switch (child) {
        case id::track_type: t.type = read_unsigned32(r); break;
        case id::track_number: t.number = read_unsigned32(r); break;
        case id::track_uid: t.uid = read_unsigned_nonzero(r); break;
        case id::flag_enabled: t.enabled = read_boolean(r); break;
        case id::flag_default: t.is_default = read_boolean(r); break;
        case id::flag_forced: t.forced = read_boolean(r); break;
        case id::codec_id: t.codec_id = read_ascii_string(r); break;
        case id::codec_private: t.codec_private = read_binary(r); break;
        case id::codec_delay: t.codec_delay = read_unsigned(r); break;
        case id::audio:
            ebml_parse_once(audio, r);
            t.audio_seen = true;
            break;
        case id::content_encodings:
            if (encodings_seen) throw ketrel_io::exception_io_data();
            encodings_seen = true;
            read_content_encodings(t, r);
            break;
        default: break;
        }
    });
    ebml_walk_children(reader, entry);
    // Checked after the whole entry is read, since its children may come in any order. One bad
    // entry refuses the entire Tracks element, not just that track.
    if (t.uid == 0 || t.type == -1 || (t.type == 2 && !t.audio_seen)) throw ketrel_io::exception_io_data();
    // Waits until here because the encodings may stand behind the codec's private data in the
    // file.
    matroska_apply_encodings(t, 2, t.codec_private);
    m_out.push_back(std::move(t));
}

void tracks_handler::end() {
    if (!m_any) throw ketrel_io::exception_io_data();
}

// Collects the chapters of one edition. A hidden edition is left out as a whole, but its chapters
// are still checked, so a bad one there fails the read too. Chapters nested inside another chapter
// are not taken up.
void chapters_handler::child(uint32_t element, uint64_t, ebml_reader& reader) {
    if (element != id::edition_entry) return;
    std::vector<matroska_chapter> atoms;
    bool hidden = false, has_uid = false;
    auto edition = make_handler([&](uint32_t child, uint64_t, ebml_reader& r) {
        if (child == id::edition_uid) {
            if (has_uid) throw ketrel_io::exception_io_data();
            read_unsigned_nonzero(r);
            has_uid = true;
        } else if (child == id::edition_flag_hidden) {
            hidden = read_boolean(r);
        } else if (child == id::edition_flag_default) {
            read_boolean(r);
        } else if (child == id::chapter_atom) {
            matroska_chapter c;
            bool display_seen = false;
            auto atom = make_handler([&](uint32_t k, uint64_t, ebml_reader& a) {
                if (k == id::chapter_uid) c.uid = read_unsigned(a);
                else if (k == id::chapter_time_start) c.start = read_unsigned(a);
                else if (k == id::chapter_time_end) c.end = read_unsigned(a);
                else if (k == id::chapter_flag_hidden) c.hidden = read_boolean(a);
                else if (k == id::chapter_flag_enabled) c.enabled = read_boolean(a);
                else if (k == id::chapter_display && !display_seen) {
                    display_seen = true;
                    auto display = make_handler([&](uint32_t d, uint64_t, ebml_reader& x) {
                        if (d == id::chap_string) c.title = read_utf8_string(x);
                    });
                    ebml_walk_children(a, display);
                }
            });
            ebml_walk_children(r, atom);
            // A chapter needs a UID and a start, while the end may be missing. A stated end must
            // lie after the start: 5000 to 5000 is refused.
            if (c.uid == matroska_absent || c.start == matroska_absent ||
                (c.end != matroska_absent && c.end <= c.start))
                throw ketrel_io::exception_io_data();
            atoms.push_back(std::move(c));
        }
    });
    ebml_walk_children(reader, edition);
    if (!hidden) m_visible.push_back(std::move(atoms));
}

void chapters_handler::end() {
    m_out.clear();
    // Rebuilt from all visible editions each time, so a second Chapters element read with the same
    // handler adds its chapters without doubling the earlier ones.
    for (auto& edition : m_visible) m_out.insert(m_out.end(), edition.begin(), edition.end());
}

void cues_handler::child(uint32_t element, uint64_t, ebml_reader& reader) {
    if (element != id::cue_point) return;
    bool has_time = false, kept = false;
    uint64_t time = 0, position = 0;
    auto point = make_handler([&](uint32_t child, uint64_t, ebml_reader& r) {
        if (child == id::cue_time) {
            time = read_unsigned(r);
            has_time = true;
        } else if (child == id::cue_track_positions) {
            bool has_track = false, has_position = false;
            uint64_t track = 0, cluster = 0;
            auto positions = make_handler([&](uint32_t k, uint64_t, ebml_reader& p) {
                if (k == id::cue_track) {
                    track = read_unsigned(p);
                    has_track = true;
                } else if (k == id::cue_cluster_position) {
                    cluster = read_unsigned(p);
                    has_position = true;
                }
            });
            ebml_walk_children(r, positions);
            if (!has_track || !has_position) throw ketrel_io::exception_io_data();
            // Gathers Cluster positions of every track, not just the chosen one, as the cue states
            // them: relative to the Segment's data.
            if (m_every && cluster >= m_every_from) m_every->insert(cluster);
            // A negative m_track selects no track. If a point lists the chosen track more than
            // once, the last position wins.
            if (m_track >= 0 && track == static_cast<uint64_t>(m_track)) {
                position = cluster;
                kept = true;
            }
        }
    });
    ebml_walk_children(reader, point);
    // Stored only now because the time may follow the positions inside the point. A point without
    // a time is skipped, and a later point with the same time replaces the earlier one.
    if (has_time && kept) m_out[time] = position;
}

// Name and data are required and the type is optional, but a name or type that is present must not
// be empty, and none of the three may occur twice.
void attachments_handler::child(uint32_t element, uint64_t, ebml_reader& reader) {
    if (element != id::attached_file) return;
    matroska_attachment a;
    bool has_name = false, has_type = false, has_data = false;
    auto file = make_handler([&](uint32_t child, uint64_t size, ebml_reader& r) {
        if (child == id::file_name) {
            if (has_name) throw ketrel_io::exception_io_data();
            has_name = true;
            a.name = read_utf8_string(r);
            if (a.name.empty()) throw ketrel_io::exception_io_data();
        } else if (child == id::file_mime_type) {
            if (has_type) throw ketrel_io::exception_io_data();
            has_type = true;
            a.mime_type = read_utf8_string(r);
            if (a.mime_type.empty()) throw ketrel_io::exception_io_data();
        } else if (child == id::file_data) {
            if (has_data) throw ketrel_io::exception_io_data();
            has_data = true;
            // Only the place and size of the data are noted, so a large picture costs no memory
            // until someone reads it from the file.
            a.data_position = r.position();
            a.data_size = size;
        }
    });
    ebml_walk_children(reader, file);
    if (!has_data || !has_name) throw ketrel_io::exception_io_data();
    m_out.push_back(std::move(a));
}

}  // namespace Matroska
