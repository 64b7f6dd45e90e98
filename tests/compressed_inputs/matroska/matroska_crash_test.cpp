// The Matroska tag writer on disk, stopped at every instant: every state a kill or a power cut can leave opens
// with the old tags or the new ones and the same audio, and takes the next edit, after which a reader that walks
// the Segment meets one Tags and none of the old text (also when a run that finds nothing to change only opened
// the file to write it); a full disk at any write leaves the file as it was;
// repeated edits keep to the room they have; a file that an edit stopped part way left with stale bytes is
// edited again.

#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "compressed_inputs/matroska/matroska_file.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/audio_block.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/compressed_inputs/matroska/ebml_builder.h"
#include "tests/support/crash_replay.h"

using namespace mkv;

namespace {

// A folder under the system's temporary folder, removed with its files at the end.
struct folder {
    explicit folder(const wchar_t* name) {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        wide = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(wide.c_str(), nullptr);
        path = kpl::utf8_string_from_utf16(wide.c_str()).c_str();
    }
    ~folder() {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((wide + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((wide + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(wide.c_str());
    }
    std::string operator/(const char* name) const { return path + "\\" + name; }
    size_t file_count() const {
        size_t n = 0;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((wide + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return 0;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return n;
    }
    std::wstring wide;
    std::string path;
};

std::string location(const std::string& path) { return "file://" + path; }

void write_bytes(const std::string& path, const bytes& content) {
    file_stream_ref f;
    file_system_open(f, location(path).c_str(), open_mode_create, abort_never);
    f->write(content.data(), content.size(), abort_never);
}

bytes read_bytes(const std::string& path) {
    file_stream_ref f;
    file_system_open(f, location(path).c_str(), open_mode_read, abort_never);
    return compressed_test::file_bytes(*f);
}

std::string read_bytes_text(const std::string& path) {
    const bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// What this player shows of the file: its fields, then a digest of the decoded audio. Throws when it does not open.
std::string identify(const std::string& path) {
    Matroska::matroska_file f;
    f.open(file_stream_ref(), location(path).c_str(), input_open_decode, abort_never);
    track_info_store info;
    f.get_info(f.subsong_id(0), info, abort_never);
    std::string out;
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        out += info.meta_name(i);
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) out += std::string(j ? "|" : "=") + info.meta_value(i, j);
        out += "; ";
    }
    f.initialise(f.subsong_id(0), 0, abort_never);
    audio_block_store block;
    uint64_t hash = 1469598103934665603ull, samples = 0;
    while (f.decode(block, abort_never)) {
        const float* data = block.get_data();
        for (uint32_t i = 0; i < block.get_sample_count() * block.get_channels(); ++i) {
            hash = (hash ^ static_cast<uint64_t>(static_cast<int64_t>(data[i] * 32768.0f))) * 1099511628211ull;
        }
        samples += block.get_sample_count();
    }
    char digest[64];
    std::snprintf(digest, sizeof digest, "audio %llu samples %016llx", static_cast<unsigned long long>(samples),
                  static_cast<unsigned long long>(hash));
    return out + digest;
}

// The edit, as the properties dialog makes it: every field given.
void write_fields(const std::string& path, const std::vector<std::pair<const char*, std::string>>& fields) {
    Matroska::matroska_file w;
    w.open(file_stream_ref(), location(path).c_str(), input_open_write, abort_never);
    track_info_store info;
    for (const auto& f : fields) info.meta_set(f.first, track_info::npos, f.second.c_str(), track_info::npos);
    w.stage_info(w.subsong_id(0), info, abort_never);  // a file of chapters: its first chapter
    w.commit_info(abort_never);
}

// What a reader that walks the Segment's children meets, read from the bytes alone: the Tags elements, and the
// Voids that hold anything but zeros (what a retired element held, still there).
struct walked_segment {
    int tags = 0;
    int voids_with_content = 0;
    bool whole = true;  // the walk reached the Segment's end
};

walked_segment walk_segment(const std::string& file) {
    walked_segment out;
    size_t p = 0;
    // An ID (its marker kept) and a size at p; false past the end or at a byte that starts neither.
    auto header = [&](size_t at, uint32_t& id, uint64_t& size, size_t& data) {
        if (at >= file.size()) return false;
        const uint8_t first = static_cast<uint8_t>(file[at]);
        int w = 1;
        while (w <= 4 && !(first & (0x80 >> (w - 1)))) ++w;
        if (w > 4 || at + static_cast<size_t>(w) >= file.size()) return false;
        id = 0;
        for (int i = 0; i < w; ++i) id = id << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
        size_t q = at + static_cast<size_t>(w);
        const uint8_t s = static_cast<uint8_t>(file[q]);
        int n = 1;
        while (n <= 8 && !(s & (0x80 >> (n - 1)))) ++n;
        if (n > 8 || q + static_cast<size_t>(n) > file.size()) return false;
        size = s & (0xFF >> n);
        for (int i = 1; i < n; ++i) size = size << 8 | static_cast<uint8_t>(file[q + static_cast<size_t>(i)]);
        data = q + static_cast<size_t>(n);
        return true;
    };
    uint32_t id;
    uint64_t size;
    size_t data;
    if (!header(p, id, size, data) || id != 0x1A45DFA3) return {0, 0, false};
    p = data + size;
    if (!header(p, id, size, data) || id != 0x18538067) return {0, 0, false};
    const size_t end = data + size;
    for (p = data; p < end;) {
        if (!header(p, id, size, data) || data + size > end) {
            out.whole = false;
            break;
        }
        if (id == 0x1254C367) ++out.tags;
        if (id == 0xEC && std::any_of(file.begin() + static_cast<ptrdiff_t>(data),
                                      file.begin() + static_cast<ptrdiff_t>(data + size), [](char c) { return c != 0; }))
            ++out.voids_with_content;
        p = data + size;
    }
    return out;
}

bytes simple(const std::string& name, const std::string& value) {
    return el(id::simple_tag, {el(id::tag_name, str(name)), el(id::tag_string, str(value))});
}
bytes tags_of(const std::string& title, const std::string& comment) {
    return el(id::tags, el(id::tag, {el(id::targets, el(id::target_type_value, u(30))), simple("TITLE", title),
                                     simple("COMMENT", comment)}));
}
bytes seek_entry(uint32_t stored, uint64_t position) {
    return el(id::seek, {el(id::seek_id, id_bytes(stored)), el(id::seek_position, u(position))});
}

// A Segment laid out as mkvmerge lays one out: a SeekHead naming every element but the Clusters and the Voids, a
// Void behind it, then the children in order.
bytes laid_out(const std::vector<bytes>& children) {
    const bytes reserve = el(id::void_element, bytes(90));
    bytes head = el(id::seek_head, bytes());
    for (int pass = 0; pass < 4; ++pass) {
        uint64_t at = head.size() + reserve.size();
        std::vector<bytes> entries;
        for (const bytes& c : children) {
            uint32_t stored = 0;
            for (uint32_t k : {id::info, id::tracks, id::tags}) {
                const bytes marker = id_bytes(k);
                if (c.size() >= marker.size() && std::equal(marker.begin(), marker.end(), c.begin())) stored = k;
            }
            if (stored) entries.push_back(seek_entry(stored, at));
            at += c.size();
        }
        head = el(id::seek_head, cat(entries));
    }
    std::vector<bytes> all = {head, reserve};
    all.insert(all.end(), children.begin(), children.end());
    return file_of(el_width(id::segment, cat(all), 8));
}

std::vector<bytes> clusters() {
    std::vector<bytes> out;
    for (int i = 0; i < 4; ++i) out.push_back(cluster(static_cast<uint64_t>(i) * 100, {block(1, 0, ramp(i * 800, 800))}));
    return out;
}

std::vector<bytes> head_children() { return {info(400), pcm_tracks()}; }

struct layout {
    const char* name;
    bytes file;
    std::vector<std::pair<const char*, std::string>> fields;  // the edit
};

std::vector<layout> layouts() {
    const std::string long_comment(700, 'c');
    std::vector<layout> out;
    {
        // Tags before the Clusters with a Void behind it: the new Tags goes into the Void.
        std::vector<bytes> c = head_children();
        c.push_back(tags_of("Old", "short"));
        c.push_back(el(id::void_element, bytes(600)));
        for (const bytes& k : clusters()) c.push_back(k);
        out.push_back({"Tags rewritten within its Void", laid_out(c), {{"title", "A longer new title"}, {"comment", "new"}}});
    }
    {
        // Tags last, no room: the new Tags is appended behind the Segment, over more than one sector.
        std::vector<bytes> c = head_children();
        for (const bytes& k : clusters()) c.push_back(k);
        c.push_back(tags_of("Old", "short"));
        out.push_back({"Tags at the Segment's end", laid_out(c), {{"title", "New"}, {"comment", long_comment}}});
    }
    {
        // No Tags: appended, with a new Seek entry.
        std::vector<bytes> c = head_children();
        for (const bytes& k : clusters()) c.push_back(k);
        out.push_back({"Tags appended to a file without", laid_out(c), {{"title", "New"}, {"artist", "Someone"}}});
    }
    {
        // Chapters: a chapter's new title is its name in the Chapters element, which grows into the Void behind
        // it; two elements change, so the file is rewritten through a copy.
        std::vector<bytes> atoms;
        uint64_t uid = 21, start = 0;
        for (const char* name : {"One", "Two"}) {
            atoms.push_back(el(id::chapter_atom, {el(id::chapter_uid, u(uid++)), el(id::chapter_time_start, u(start)),
                                                  el(id::chapter_display, el(id::chap_string, str(name)))}));
            start += 20000000;
        }
        std::vector<bytes> c = head_children();
        c.push_back(el(id::chapters, el(id::edition_entry, cat(atoms))));
        c.push_back(el(id::void_element, bytes(40)));
        c.push_back(el(id::tags, el(id::tag, {el(id::targets, el(id::target_type_value, u(50))), simple("TITLE", "Album")})));
        for (const bytes& k : clusters()) c.push_back(k);
        out.push_back({"a chapter renamed", laid_out(c), {{"title", "A chapter's new name"}}});
    }
    {
        // No SeekHead: the scan finds the Tags, so no one write in place hides it: rewritten through a copy.
        std::vector<bytes> c = head_children();
        c.push_back(tags_of("Old", "short"));
        for (const bytes& k : clusters()) c.push_back(k);
        out.push_back({"Tags of a file without a SeekHead", file_of(segment(c)), {{"title", "New"}}});
    }
    return out;
}

}  // namespace

TEST_CASE("Matroska tag writing stopped at any instant leaves the old tags or the new ones") {
    compressed_test::services_built();
    std::vector<layout> all = layouts();
    {
        // After edits of their own: Voids on both sides of the Tags (several in a run, merged into one first).
        folder earlier(L"vorn-mkv-earlier-");
        const std::string path = earlier / "a.mka";
        write_bytes(path, all[1].file);
        for (const char* title : {"One", "A second title, longer than the first", "3"}) write_fields(path, {{"title", title}});
        all.push_back({"Tags between Voids of earlier edits", read_bytes(path), {{"title", std::string(120, 'L')}}});
    }
    for (const layout& l : all) {
        CAPTURE(std::string(l.name));
        folder disk_folder(L"vorn-mkv-crash-"), states(L"vorn-mkv-states-");
        const std::string target = disk_folder / "a.mka";
        write_bytes(target, l.file);
        const std::string old_identity = identify(target);

        crash_recorder disk(disk_folder.path);
        disk.start();
        try {
            write_fields(target, l.fields);
        } catch (const std::exception& e) {
            disk.stop();
            const std::string why = std::string(l.name) + ": " + typeid(e).name() + ": " + e.what();
            FAIL(why);
        }
        disk.stop();
        const std::string new_identity = identify(target);
        REQUIRE(new_identity != old_identity);
        CHECK(new_identity.find(l.fields[0].second) != std::string::npos);
        CHECK(disk_folder.file_count() == 1);

        const crash_counts counts = crash_check_old_or_new(disk, l.name, target, states / "state.mka", identify,
                                                           old_identity, new_identity);
        CHECK(counts.failures == 0);
        CHECK(counts.kill_points > 3);

        // Every state a stop leaves is edited again: the edit is taken, and the file then reads the later tags
        // and the same audio.
        const std::string audio = new_identity.substr(new_identity.find("audio "));
        const std::string again = states / "again.mka";
        // The texts of the tags before the later edit (old and new), none of which that edit keeps.
        std::vector<std::string> gone = {"short", "Someone", "A second title, longer than the first",
                                         std::string(120, 'L'), std::string(700, 'c')};
        if (std::string(l.name).find("chapter") == std::string::npos && l.fields[0].second.size() >= 5)
            gone.push_back(l.fields[0].second);
        int edited = 0, grown_without_data = 0;
        crash_replay(disk, target, 20261212, [&](const std::string* content, const std::string& label) {
            CAPTURE(label);
            REQUIRE(content);
            // The file grown for Tags behind the Segment, its new length kept and nothing of its data: zeros
            // behind the old bytes (identified above as the old file).
            if (content->size() > l.file.size() && bytes(content->begin(), content->begin() + static_cast<ptrdiff_t>(l.file.size())) == l.file &&
                std::all_of(content->begin() + static_cast<ptrdiff_t>(l.file.size()), content->end(),
                            [](char c) { return c == 0; }))
                ++grown_without_data;
            write_bytes(again, bytes(content->begin(), content->end()));
            // The edit run again where it finds nothing left to change (a remove whose file has no tags left)
            // only opens the file to write it: that ends what the stopped edit began, and the file reads the same
            // (a reader that walks the Segment meets one Tags at most; what a Void still holds goes with the next
            // write, below).
            const std::string before = identify(again);
            {
                Matroska::matroska_file w;
                w.open(file_stream_ref(), location(again).c_str(), input_open_write, abort_never);
            }
            CHECK(identify(again) == before);
            const walked_segment opened = walk_segment(read_bytes_text(again));
            CHECK(opened.tags <= 1);
            try {
                write_fields(again, {{"title", "Later"}});
            } catch (const std::exception& e) {
                const std::string why = label + ": the next edit failed: " + typeid(e).name();
                FAIL_CHECK(why);
                return;
            }
            const std::string now = identify(again);
            CHECK(now.find("title=Later") != std::string::npos);
            CHECK(now.substr(now.find("audio ")) == audio);
            // Nothing of the tags before lies in the file, and a reader that walks the Segment meets only the
            // Tags this player reads.
            const std::string after = read_bytes_text(again);
            const walked_segment later = walk_segment(after);
            CHECK(later.whole);
            CHECK(later.tags == 1);
            CHECK(later.voids_with_content == 0);
            for (const std::string& text : gone) {
                CAPTURE(text.substr(0, 40));
                CHECK(after.find(text) == std::string::npos);
            }
            ++edited;
        });
        CHECK(edited == static_cast<int>(counts.distinct_states));
        // Growing the file in place is a step of its own, flushed before anything is written into the new
        // space (a file without a SeekHead is rewritten through a copy instead).
        if (read_bytes(target).size() > l.file.size() && std::string(l.name).find("without a SeekHead") == std::string::npos &&
            std::string(l.name).find("chapter") == std::string::npos) {
            CHECK(grown_without_data > 0);
        }
    }
}

TEST_CASE("Matroska tag writing on a full disk: refused at every write, the file as it was") {
    compressed_test::services_built();
    for (const layout& l : layouts()) {
        CAPTURE(std::string(l.name));
        folder disk_folder(L"vorn-mkv-full-");
        const std::string target = disk_folder / "a.mka";
        write_bytes(target, l.file);
        int writes = 0;
        {
            crash_recorder disk(disk_folder.path);
            disk.start();
            write_fields(target, l.fields);
            disk.stop();
            writes = disk.writes_seen();
        }
        const std::string new_identity = identify(target);
        int refused = 0, done_after_switch = 0;
        for (int k = 1; k <= writes; ++k) {
            CAPTURE(k);
            write_bytes(target, l.file);
            crash_recorder disk(disk_folder.path);
            disk.fail_write(k);
            disk.start();
            bool failed = false;
            try {
                write_fields(target, l.fields);
            } catch (const ketrel_io::exception_io_device_full&) {
                failed = true;
            }
            disk.stop();
            if (failed) {
                ++refused;
                CHECK(read_bytes(target) == l.file);
            } else {
                // Only the retiring of the old Tags comes after the switch: the new tags are in place.
                ++done_after_switch;
                CHECK(identify(target) == new_identity);
            }
            CHECK(disk_folder.file_count() == 1);
        }
        CHECK(refused > 0);
        MESSAGE(std::string(l.name) << ": " << writes << " writes, " << refused << " refused, " << done_after_switch
                       << " failed after the switch with the new tags in place");
    }
}

TEST_CASE("Matroska tag writing: repeated edits keep to the room they made, and stale bytes behind Tags are edited again") {
    compressed_test::services_built();
    folder disk_folder(L"vorn-mkv-edits-");
    const std::string target = disk_folder / "a.mka";
    const layout l = layouts()[1];
    write_bytes(target, l.file);
    const std::string audio = identify(target).substr(identify(target).find("audio "));
    // Growing and shrinking in turn: the first edit grows the file, the later ones take turns in its room.
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 8; ++i) {
        const std::string title = "Title " + std::to_string(i) + std::string(i % 2 ? 300 : 20, 'x');
        write_fields(target, {{"title", title}});
        const std::string now = identify(target);
        CHECK(now.find(title) != std::string::npos);
        CHECK(now.substr(now.find("audio ")) == audio);
        sizes.push_back(read_bytes(target).size());
    }
    for (size_t i = 2; i < sizes.size(); ++i) CHECK(sizes[i] == sizes[1]);

    // An older writer, stopped between a shorter new Tags and the Void behind it, left the rest of the old Tags
    // there, at the Segment's end; the file opens with the new tags. The next edit goes elsewhere instead of
    // walking the stale bytes as Voids (which failed when one of them had no ID marker).
    // As the older writer wrote them: each SimpleTag with a language and a default flag (its last byte 01).
    std::vector<bytes> simples;
    for (const char* name : {"TITLE", "ARTIST", "COMMENT"}) {
        simples.push_back(el(id::simple_tag, {el(id::tag_name, str(name)), el(id::tag_string, str(std::string(60, 'o'))),
                                              el(id::tag_language, str("und")), el(id::tag_default, u(1))}));
    }
    const bytes old_tags = el(id::tags, el(id::tag, cat({el(id::targets, el(id::target_type_value, u(30))), cat(simples)})));
    bytes shorter;
    for (size_t n = 1; n < 300; ++n) {
        shorter = tags_of("Mid", std::string(n, 'x'));
        if (shorter.size() + 20 < old_tags.size() && old_tags[shorter.size()] < 0x10) break;
    }
    REQUIRE(old_tags[shorter.size()] < 0x10);
    std::vector<bytes> c = head_children();
    for (const bytes& k : clusters()) c.push_back(k);
    c.push_back(old_tags);
    bytes stale = laid_out(c);
    std::copy(shorter.begin(), shorter.end(), stale.end() - static_cast<ptrdiff_t>(old_tags.size()));
    write_bytes(target, stale);
    auto title_of = [&] {
        Matroska::matroska_file f;
        f.open(file_stream_ref(), location(target).c_str(), input_open_info, abort_never);
        track_info_store info;
        f.get_info(0, info, abort_never);
        return std::string(info.meta_get_first("title") ? info.meta_get_first("title") : "");
    };
    CHECK(title_of() == "Mid");
    CHECK_NOTHROW(write_fields(target, {{"title", "After"}}));
    CHECK(title_of() == "After");
}
