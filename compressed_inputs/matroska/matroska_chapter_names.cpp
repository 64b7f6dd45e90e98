/*
 * Carries edited chapter titles into the Chapters element. The first function compares staged
 * titles with the chapters and the file's tags and yields the names to change by chapter UID; the
 * second takes such a map and returns the Chapters data rebuilt with them, reporting the UIDs it
 * reached. It reads the element into memory and works through nested lambdas, edition to atom to
 * display, each telling the level above whether something changed. Neither writes to the file;
 * that is left to the caller.
 */
#include "compressed_inputs/matroska/matroska_tags.h"

#include "compressed_inputs/matroska/ebml_bytes.h"

namespace Matroska {

std::map<uint64_t, std::string> matroska_chapter_renames(matroska_index& index, ebml_reader& reader,
                                                         const std::map<uint64_t, track_info_packed>& staged,
                                                         const std::vector<matroska_chapter>& chapters,
                                                         const std::vector<uint64_t>& keys) {
    std::map<uint64_t, std::string> out;
    // Key 0 is what a file without chapters uses for its only subsong, so a staged set holding it
    // names no chapter.
    if (chapters.empty() || staged.empty() || staged.count(0)) return out;
    tag_structure tags = matroska_read_tags(index, reader);
    matroska_push_down(tags, keys);
    for (const auto& s : staged) {
        const int32_t i = s.second.meta_find("title");
        // Only a title with exactly one value can become a name; a missing or multiple one leaves
        // the chapter's name alone.
        if (i < 0 || s.second.meta_value_count(static_cast<uint32_t>(i)) != 1) continue;
        const std::string title = s.second.meta_value(static_cast<uint32_t>(i), 0);
        if (title.empty()) continue;
        const matroska_chapter* chapter = nullptr;
        for (const matroska_chapter& c : chapters) {
            if (c.uid == s.first) {
                chapter = &c;
                break;
            }
        }
        if (!chapter || chapter->title == title) continue;
        const field_map& map = tags.chapters[s.first];
        auto held = map.find("title");
        // A title the tags already give this chapter is no edit, though it differs from the name:
        // with the name "Intro" and both tag and staged title "Prelude", the name stays "Intro".
        if (held != map.end() && held->second.size() == 1 && held->second[0].value == title) continue;
        out[s.first] = title;
    }
    return out;
}

std::vector<uint8_t> matroska_renamed_chapters(matroska_index& index, ebml_reader& reader,
                                               const std::map<uint64_t, std::string>& names, std::set<uint64_t>& done) {
    auto found = index.positions.find(id::chapters);
    if (names.empty() || found == index.positions.end() || found->second.size() != 1) return {};
    reader.reset(*found->second.begin(), index.segment_end());
    if (ebml_read_id(reader) != id::chapters) throw ketrel_io::exception_io_data();
    const uint64_t size = ebml_read_size(reader);
    reader.check(size);
    reader.set_remaining(size);
    const std::vector<uint8_t> b = read_binary(reader);
    // Offsets in a raw_element count from the start of b. This one spans all the data, so the top
    // level goes through rebuilt_content like the levels below.
    raw_element whole;
    whole.end = b.size();

    // Returns the display's bytes, header included; named tells whether a ChapString was replaced.
    // A display without one stays as it is.
    auto display = [&](const raw_element& d, const std::string& name, bool& named) {
        bool changed;
        const std::vector<uint8_t> content = rebuilt_content(b, d, changed, [&](const raw_element& c, std::vector<uint8_t>& out) {
            if (c.id != id::chap_string) {
                copy_element(b, c, out);
                return false;
            }
            append(out, text_element(id::chap_string, name));
            named = true;
            return true;
        });
        return changed ? remade(b, d, content) : std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(d.start),
                                                                       b.begin() + static_cast<ptrdiff_t>(d.end));
    };
    auto atom = [&](const raw_element& a, std::vector<uint8_t>& out) {
        auto name = names.end();
        // The UID is looked up in a pass of its own, since a display may stand before it.
        for (size_t at = a.data; at < a.end;) {
            const raw_element c = raw_element_at(b, at, a.end);
            if (c.id == id::chapter_uid) name = names.find(raw_unsigned(b, c));
            at = c.end;
        }
        if (name == names.end()) {
            copy_element(b, a, out);
            return false;
        }
        // Every display (each language's) takes the name: readers differ in the one they show.
        bool named = false, changed;
        const std::vector<uint8_t> content = rebuilt_content(b, a, changed, [&](const raw_element& c, std::vector<uint8_t>& o) {
            // Chapters nested in this one are copied with its other children, so only atoms
            // directly in an edition are renamed.
            if (c.id != id::chapter_display) {
                copy_element(b, c, o);
                return false;
            }
            bool this_named = false;
            append(o, display(c, name->second, this_named));
            named = named || this_named;
            return this_named;
        });
        if (!changed) {
            copy_element(b, a, out);
            return false;
        }
        // Reached only when a name was really put in: a chapter without a ChapString is not
        // listed, so the caller can tell which names found no place.
        done.insert(name->first);
        // A longer name lengthens what encloses it: 4 more bytes of text make the display, atom
        // and edition larger too, so each is remade from the inside out.
        append(out, remade(b, a, content));
        return true;
    };
    auto edition = [&](const raw_element& e, std::vector<uint8_t>& out) {
        // The flag may follow the atoms, so it is read before any of them is handled. A hidden
        // edition is copied whole and adds nothing to done.
        bool hidden = false;
        for (size_t at = e.data; at < e.end;) {
            const raw_element c = raw_element_at(b, at, e.end);
            if (c.id == id::edition_flag_hidden) hidden = raw_unsigned(b, c) != 0;
            at = c.end;
        }
        bool changed = false;
        std::vector<uint8_t> content;
        if (!hidden) {
            content = rebuilt_content(b, e, changed, [&](const raw_element& c, std::vector<uint8_t>& o) {
                if (c.id == id::chapter_atom) return atom(c, o);
                copy_element(b, c, o);
                return false;
            });
        }
        if (changed) append(out, remade(b, e, content));
        else copy_element(b, e, out);
        return changed;
    };
    bool changed;
    std::vector<uint8_t> content = rebuilt_content(b, whole, changed, [&](const raw_element& c, std::vector<uint8_t>& out) {
        if (c.id == id::edition_entry) return edition(c, out);
        copy_element(b, c, out);
        return false;
    });
    // An empty result means there is nothing to write, the same answer as for no names or no
    // single Chapters element.
    if (!changed) content.clear();
    return content;
}

}  // namespace Matroska
