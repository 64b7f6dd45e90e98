// The tag view's first level read from database.dat before the library loads: the same items as the view
// over the loaded library, level by level, and nothing (false) for a file or state it cannot take whole;
// the same read on a worker at start-up, taken by the view.
// The stored files are written here byte by byte, records through the program's own record writer.
#include <doctest/doctest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/services/profile_folder.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/library_manager.h"
#include "library/library_store.h"
#include "library/library_view_model.h"
#include "library/media_library.h"
#include "library/snapshot_stored_form.h"
#include "library/stored_view_copy.h"
#include "library/stored_view_prefetch.h"
#include "library/stored_view_preview.h"
#include "metadata/browse_fields.h"
#include "shell/localization.h"
#include "tests/library/snapshot_fixtures.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/string_lists.h"

namespace doctest {
// Lets doctest print all three levels when a comparison of nested lists fails. Each inner list
// goes through the StringMaker for a single list, so both kinds of list read alike in a failure
// message.
template <>
struct StringMaker<std::vector<std::vector<std::string>>> {
    static String convert(const std::vector<std::vector<std::string>>& levels) {
        String out = "{";
        for (const auto& level : levels) out += StringMaker<std::vector<std::string>>::convert(level) + " ";
        return out + "}";
    }
};
}  // namespace doctest

namespace {

using stored_view_preview_strings = std::vector<std::string>;

// Writes the low byte first whatever the machine's byte order: 0x0102 becomes 02 01 00 00. The
// length is passed to the string because zero bytes are common here and would otherwise end it
// early.
std::string stored_view_preview_u32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    return std::string(b, 4);
}

// Gives 16 bytes: 4 for data1, 2 each for data2 and data3, and 8 for data4. The two middle parts
// are copied as they lie in memory, so they come out low byte first only on a little-endian
// machine, which Windows is.
std::string guid_bytes(const kpl::guid& g) {
    return stored_view_preview_u32(g.data1) + std::string(reinterpret_cast<const char*>(&g.data2), 2) +
           std::string(reinterpret_cast<const char*>(&g.data3), 2) +
           std::string(reinterpret_cast<const char*>(g.data4), 8);
}

// A file's bytes, read whole.
std::string stored_view_preview_read_file(const std::string& path) {
    std::string bytes;
    HANDLE h = CreateFileW(shell_test::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    bytes.resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    // An empty file skips the read, leaving `got` at 0, which still equals the size checked below.
    // A read that comes back short fails the test instead of handing on a string padded with
    // zeros.
    if (!bytes.empty()) ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    REQUIRE(got == bytes.size());
    return bytes;
}

// The texts of a record, in browse index order: title, artist, album artist, genre, album, track, disc, date.
struct texts {
    const char* title;
    const char* artist;
    const char* album_artist;
    const char* genre;
    const char* album;
    const char* date;
};

// A record in stream form, as the program writes it.
std::string record(const texts& t) {
    browse_fields_builder r;
    r.length = 200.5f;
    r.set(browse_title, t.title);
    r.set(browse_artist, t.artist);
    r.set(browse_album_artist, t.album_artist);
    r.set(browse_genre, t.genre);
    r.set(browse_album, t.album);
    // Every record gets track number 1 and no disc number, so a row can't vary them. The songs
    // level later shows this number in front of the title, as in "01. Two".
    r.set(browse_track_number, "1");
    r.set(browse_date, t.date);
    memory_sink out;
    r.write(out, abort_never);
    // The record holds zero bytes, so it is copied by length. The copy also outlives the sink,
    // which ends with this call.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A stored file: its path under the watched folder ('\' between names) and each subsong's record in stream
// form ("" for a track stored without one).
struct stored_file {
    std::string path;
    // A record's position here becomes its subsong number in the tree, counting from 0. Numbers
    // that repeat or come out of order can't be expressed this way and are written by hand where a
    // test needs them.
    std::vector<std::string> records;
};

// The tree chunk of a folder holding these files: names in byte order, as the snapshot writes them.
std::string tree_bytes(const std::vector<stored_file>& files) {
    // A folder while the tree is being gathered. The maps sort names by their bytes, so the order
    // in which a test lists its files doesn't matter. The file pointers borrow from the caller's
    // vector and are used only within this call, while subfolders are owned by their parent.
    struct dir {
        std::map<std::string, const stored_file*> files;
        std::map<std::string, std::unique_ptr<dir>> folders;
    } root;
    for (const stored_file& f : files) {
        dir* at = &root;
        std::string rest = f.path;
        // Each turn takes one folder name off the front and steps into that folder, making it on
        // first use. For "x\a.wav" the cut is at 1, so folder "x" is entered and "a.wav" remains,
        // which has no separator and becomes the file's name.
        for (size_t cut; (cut = rest.find('\\')) != std::string::npos; rest = rest.substr(cut + 1)) {
            auto& sub = at->folders[rest.substr(0, cut)];
            if (!sub) sub.reset(new dir);
            at = sub.get();
        }
        at->files[rest] = &f;
    }
    std::string out;
    // The lambda is handed itself as `self`, since a lambda has no name of its own to call. A
    // folder is written as its file count, its files, its subfolder count and then each subfolder
    // whole, so depth in the tree is depth of recursion.
    const auto write = [&out](const dir& d, const auto& self) -> void {
        out += stored_view_preview_u32(static_cast<uint32_t>(d.files.size()));
        for (const auto& f : d.files) {
            // The name is preceded by its length in bytes, not characters, and has no closing
            // zero. Eight bytes of 0x01 follow it, the same for every file.
            out += stored_view_preview_u32(static_cast<uint32_t>(f.first.size())) + f.first + std::string(8, '\x01');
            out += stored_view_preview_u32(static_cast<uint32_t>(f.second->records.size()));
            for (size_t s = 0; s < f.second->records.size(); ++s) {
                const std::string& r = f.second->records[s];
                // The flag tells whether record bytes follow. An empty string therefore becomes a
                // track with flag 0 and nothing after it, which is how a row describes a track
                // stored without a record.
                out += stored_view_preview_u32(static_cast<uint32_t>(s)) + stored_view_preview_u32(r.empty() ? 0 : 1) + r;
            }
        }
        out += stored_view_preview_u32(static_cast<uint32_t>(d.folders.size()));
        for (const auto& sub : d.folders) {
            out += stored_view_preview_u32(static_cast<uint32_t>(sub.first.size())) + sub.first;
            self(*sub.second, self);
        }
    };
    write(root, write);
    return out;
}

// A monitor's state around a tree chunk; a chunk the program does not know comes first, to be stepped over.
std::string state_bytes(const std::string& tree) {
    // The unknown chunk takes 16 + 4 + 5 = 25 bytes, so the tree's own bytes start at 25 + 16 + 4
    // = 45. A reader that expected the tree chunk first, or misjudged the unknown chunk's size,
    // would fail on every state built here.
    const kpl::guid unknown = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    return guid_bytes(unknown) + stored_view_preview_u32(5) + "later" + guid_bytes(snapshot_stored_form::tree_chunk) +
           stored_view_preview_u32(static_cast<uint32_t>(tree.size())) + tree + guid_bytes(snapshot_stored_form::state_end);
}

// database.dat holding these states by key, in key order.
std::string database_bytes(const std::map<std::string, std::string>& states) {
    // After the format guid comes the number of states, then for each one the key's length, the
    // key, the state's length and the state. The count always agrees with what follows, so a wrong
    // count has to be put together by hand.
    std::string out = guid_bytes(library_store::format_guid) + stored_view_preview_u32(static_cast<uint32_t>(states.size()));
    for (const auto& s : states)
        out += stored_view_preview_u32(static_cast<uint32_t>(s.first.size())) + s.first + stored_view_preview_u32(static_cast<uint32_t>(s.second.size())) +
               s.second;
    return out;
}

stored_view_preview_strings stored_view_preview_texts_of(const list_text_list& list) {
    stored_view_preview_strings out;
    for (const list_text& t : list) out.push_back(t.utf8());
    return out;
}

// Ignores every notification, for tests that compare items only.
struct quiet_host final : library_view_host {
    void on_items_changed() override {}
    void on_indexing_changed(bool) override {}
};

// Has no reaction to changes; it exists because registering a listener is what makes the library
// load its stored file.
struct quiet_listener final : library_change_listener {
    void on_items_added(const library_track_list&) override {}
    void on_items_removed(const library_track_list&) override {}
    void on_items_modified(const library_track_list&) override {}
    void on_indexing_changed(bool) override {}
};

// A scratch profile with these watched folders, monitoring off (the library is what database.dat holds),
// the effective list built; the library unloaded and the options restored at the end.
struct stored_profile {
    // Declared first and so destroyed last: the folder is still there while the destructor's body
    // unloads the library and drains the queue.
    shell_test::scratch_folder profile{"vorn-stored-view"};
    // The saved values are taken by these initialisers, which run before the constructor's body
    // changes the same options. Moving them below the first assignment in the body would save the
    // test's settings instead of the user's.
    kpl::string_array saved_folders = cfg_library_folders.get();
    bool saved_monitor = cfg_monitor_library_folders, saved_system = cfg_use_windows_library_folders;
    // Kept as a string of its own, because the pointer it is copied from belongs to a setting that
    // the constructor replaces.
    std::string saved_profile = profile_folder::c_str();

    explicit stored_profile(const stored_view_preview_strings& watched) {
        snapshot_fixtures::ensure_registry();
        load_language_table(0x409);
        profile_folder::set(("file://" + profile.path).c_str());
        cfg_use_windows_library_folders = false;
        cfg_monitor_library_folders = false;
        kpl::string_array& f = cfg_library_folders.get();
        f.clear();
        for (const auto& s : watched) f.append(s.c_str());
        library_manager::seams s;
        s.portable = 0;
        library_manager::set_seams(s);
        // Comes after the folder options, the monitoring switch and the seams have been set, since
        // startup builds the effective folder list from what it finds at that moment. It doesn't
        // load database.dat, so a preview can still be read before the library.
        media_library::startup();
    }
    ~stored_profile() {
        // Unloading comes before the options and the profile folder go back, so that the library
        // ends in the same profile it was loaded from. The drain then runs what was posted, while
        // that profile is still set.
        media_library::unload();
        main_thread_queue::drain(true);
        library_manager::set_seams(library_manager::seams());
        cfg_library_folders.get() = saved_folders;
        cfg_monitor_library_folders = saved_monitor;
        cfg_use_windows_library_folders = saved_system;
        profile_folder::set(saved_profile.c_str());
    }
    // Replaces the whole file and nothing else; a library that is already loaded is not told.
    // Tests therefore write the file before they make a view or register a listener.
    void database(const std::string& bytes) const { profile.file("database.dat", bytes); }
    std::string database_path() const { return profile.path + "\\database.dat"; }
};

// The preview's items of levels 0, 1 and 2; a level it answers false for is {"<none>"}.
std::vector<stored_view_preview_strings> preview_levels() {
    std::vector<stored_view_preview_strings> out;
    for (int level = 0; level < 3; ++level) {
        list_text_list items;
        // The list goes in with an item already in it. An answer of true must replace that item
        // and an answer of false must remove it, so a call that leaves the list untouched shows up
        // in either case.
        items.append(list_text(L"left over"));
        out.push_back(stored_view_items(level, items) ? stored_view_preview_texts_of(items) : stored_view_preview_strings{"<none>"});
        if (out.back() == stored_view_preview_strings{"<none>"}) CHECK(items.empty());
    }
    return out;
}

}  // namespace

// Each row is checked against the program itself and not against written-out lists: the preview
// reads the file first, then the library loads the same file and a view walks the three levels.
// Only the track count is stated by hand.
TEST_CASE("stored view items: each level as the view lists it over the library loaded from the same file") {
    const texts a1 = {"One", "Abba", "", "Pop", "Arrival", "1976"};
    struct row {
        const char* what;
        stored_view_preview_strings watched;
        std::map<std::string, std::vector<stored_file>> stored;  // by key
        // Guards against a hollow match. If the library loaded nothing and the preview gave
        // nothing, the levels would agree, but the count would not.
        uint32_t tracks;                                          // in the loaded library
    };
    // The counts follow from the watched folders, not from the records stored. In the pv5 row
    // three records are stored but "sub\in.flac" is reached through both keys, so 2 tracks remain.
    // In the pv6 row only the key spelled exactly like the watched folder counts, so "C:\pv6-old"
    // and "c:\pv6" add nothing and 1 track remains.
    std::vector<row> rows = {
        {"several values in one text",
         {"C:\\pv1"},
         {{"C:\\pv1",
           {{"a.flac", {record({"One", "A; B", "", "Rock; Pop", "Duets", "2001"})}},
            {"b.flac", {record({"Two", "B", "C; A", "Pop; Jazz;  Soul", "Duets", "2001"})}},
            {"c.flac", {record({"Three", "Earth, Wind & Fire", "", "Funk", "Gold", "1975"})}}}}},
         3},
        {"empty texts, and a single album gives no summary item",
         {"C:\\pv2"},
         {{"C:\\pv2",
           {{"x\\a.wav", {record({"", "", "", "", "", ""})}},
            {"x\\b.wav", {record({"Only a title", "", "", "", "", ""})}}}}},
         2},
        {"album artist apart from the artist, from the artist when empty; one album in two dates",
         {"C:\\pv3"},
         {{"C:\\pv3",
           {{"1.flac", {record({"a", "Guest", "Band", "Rock", "Live", "1999"})}},
            {"2.flac", {record({"b", "Band", "", "Rock", "Live", "1999"})}},
            {"3.flac", {record({"c", "Band", "Band", "Rock", "Live", "2004"})}},
            {"4.flac", {record({"d", "Band", "Band", "Rock", "Live", ""})}}}}},
         4},
        {"texts apart only by letter case, digits by their value, non-ASCII texts, subsongs",
         {"C:\\pv4"},
         {{"C:\\pv4",
           {{"a.cue",
             {record({"t1", "abba", "", "rock", "Album 10", "2000"}),
              record({"t2", "ABBA", "", "Rock", "Album 2", "2000"}),
              record({"t3", "Artist 9", "", "Genre 10", "album 2", "2000"})}},
            {"b.flac", {record({"t4", "Artist 10", "", "Genre 9", "Album 1", "2000"})}},
            {"\xC3\xA4\\c.flac",
             {record({"t5", "Bj\xC3\xB6rk", "", "\xC3\x89lectro", "Vespertine", "2001"})}},
            {"d.flac",
             {record({"t6", "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80", "Sigur R\xC3\xB3s",
                      "\xF0\x9F\x8E\xB5", "\xC3\x81gaetis", "1999"})}}}}},
         6},
        {"a folder inside another, both watched, sharing its tracks (the library counts them once)",
         {"C:\\pv5", "C:\\pv5\\sub", "C:\\pv5"},
         {{"C:\\pv5",
           {{"top.flac", {record({"t", "Top", "", "Rock", "High", "1990"})}},
            {"sub\\in.flac", {record({"i", "Inner", "", "Jazz", "Deep", "1991"})}}}},
          {"C:\\pv5\\sub", {{"in.flac", {record({"i", "Inner", "", "Jazz", "Deep", "1991"})}}}}},
         2},
        {"a stored folder that is not watched is left alone",
         {"C:\\pv6"},
         {{"C:\\pv6", {{"a.flac", {record(a1)}}}},
          {"C:\\pv6-old", {{"b.flac", {record({"x", "Gone", "", "Gone", "Gone", "1"})}}}},
          {"c:\\pv6", {{"c.flac", {record({"y", "Case", "", "Case", "Case", "2"})}}}}},
         1},
        {"an album's records one after another, another album between, the first coming back in other texts",
         {"C:\\pv8"},
         {{"C:\\pv8",
           {{"1.flac", {record({"a1", "Kim", "", "Pop", "Hits", "2001"})}},
            {"2.flac", {record({"a2", "Kim", "", "Pop", "Hits", "2001"})}},
            {"3.flac", {record({"b1", "Lee", "", "Pop", "Blue", "1999"})}},
            {"4.flac", {record({"a3", "Kim", "", "Pop", "Hits", "2001"})}},
            {"5.flac", {record({"a4", "Kim", "Kim", "Pop", "Hits", "2001"})}},
            {"6.flac", {record({"a5", "Kim", "Kim", "Pop", "Hits", "2001"})}},
            {"7.flac", {record({"b2", "Lee", "", "Pop", "Blue", "1999"})}}}}},
         7},
        {"two lines that show the same text (an album named with a year in brackets and no date, and the same "
         "album of that year): shown once, at its first line",
         {"C:\\pv10"},
         {{"C:\\pv10",
           {{"1.flac", {record({"a", "Band", "", "Rock", "Live [1999]", ""})}},
            {"2.flac", {record({"b", "Band", "", "Rock", "Live", "1999"})}},
            {"3.flac", {record({"c", "Band", "", "Rock", "Studio", "2001"})}}}}},
         3},
        {"an empty library", {"C:\\pv7"}, {{"C:\\pv7", {}}}, 0},
    };
    {
        // More album lines than the albums level's table first has room for, so it grows while they come;
        // every album's tracks stored in two runs far apart, the second finding its line in the grown table.
        row many{"thousands of albums, each in two runs apart", {"C:\\pv9"}, {}, 0};
        std::vector<stored_file>& files = many.stored["C:\\pv9"];
        // All of folder "a" is written before folder "b", and both hold the same file names, so an
        // album's second track comes exactly 4000 tracks after its first. No two neighbouring
        // tracks share an album.
        for (const char* run : {"a", "b"})
            for (uint32_t album = 0; album < 4000; ++album) {
                // Titles differ for all 4000 albums, while artists and dates repeat. Album 100,
                // for example, is "Artist 3" (100 % 97) dated 1980 (1950 + 100 % 70).
                const std::string artist = "Artist " + std::to_string(album % 97),
                                  title = "Album " + std::to_string(album), date = std::to_string(1950 + album % 70);
                files.push_back({std::string(run) + "\\" + std::to_string(album) + ".flac",
                                 {record({run, artist.c_str(), "", "Pop", title.c_str(), date.c_str()})}});
            }
        many.tracks = 8000;
        rows.push_back(many);
    }
    for (const row& r : rows) {
        INFO(std::string(r.what));
        // Made anew for each row, so a row starts with no library loaded and in a folder of its
        // own, and the previous row's library is gone by then.
        stored_profile profile(r.watched);
        std::map<std::string, std::string> states;
        for (const auto& s : r.stored) states[s.first] = state_bytes(tree_bytes(s.second));
        profile.database(database_bytes(states));

        // Must come before the listener is registered below. From then on the library is loaded,
        // and the comparison would no longer be about a program that has only the file.
        const std::vector<stored_view_preview_strings> preview = preview_levels();
        // Nothing keeps the file: a save can replace it at once.
        CHECK(MoveFileExW(shell_test::wide(profile.database_path()).c_str(),
                          shell_test::wide(profile.database_path() + ".moved").c_str(), 0));
        // The file goes back under its own name because the library loads it from there a few
        // lines below.
        CHECK(MoveFileExW(shell_test::wide(profile.database_path() + ".moved").c_str(),
                          shell_test::wide(profile.database_path()).c_str(), 0));

        service_ptr<media_library> library;
        service_class::get_single(library);
        quiet_listener listener;
        library->register_listener(&listener);  // loads database.dat
        track_list all;
        library->list_all(all);
        CHECK(all.count() == r.tracks);
        std::vector<stored_view_preview_strings> view_levels;
        {
            // The view and its host live in a block of their own, so the view is gone before the
            // listener is unregistered and the library released.
            quiet_host host;
            library_view_model view(host, node_path(), library.get());
            view_levels.push_back(stored_view_preview_texts_of(view.items()));
            // An empty choice means no restriction, so each call goes one level down over the
            // whole library: genres, then artists, then albums, matching levels 0, 1 and 2 of the
            // preview.
            view.open(key_list());
            view_levels.push_back(stored_view_preview_texts_of(view.items()));
            view.open(key_list());
            view_levels.push_back(stored_view_preview_texts_of(view.items()));
        }
        // The listener is a local of this turn of the loop, so the library must let go of it
        // before the turn ends.
        library->unregister_listener(&listener);
        for (int level = 0; level < 3; ++level) {
            CAPTURE(level);
            CHECK(preview[level] == view_levels[level]);
        }
    }
}

TEST_CASE("stored view items: nothing for a file or state that cannot be taken whole, a track never read, "
          "another level") {
    const std::string good = record({"One", "Abba", "", "Pop", "Arrival", "1976"});
    const auto database = [](const std::string& tree) {
        return database_bytes({{"C:\\pvf", state_bytes(tree)}});
    };
    const auto one_file = [&](const std::string& record_bytes) {
        return database(tree_bytes({{"a.flac", {record_bytes}}}));
    };
    // One file lies at the top and one in a folder with two subsongs, so the cuts made further
    // down fall inside counts, names, records and a nested folder alike.
    const std::string whole = database(tree_bytes({{"a.flac", {good}}, {"d\\b.flac", {good, good}}}));
    // A tree of folders "a" inside each other, `depth` of them, with no files.
    const auto nested = [](uint32_t depth) {
        // Written flat, without recursion: the root has 0 files and 1 folder, and each level adds
        // the name "a", 0 files and a folder count of 1, or 0 for the innermost. `depth` must be
        // at least 1, because the root already announces a folder.
        std::string tree = stored_view_preview_u32(0) + stored_view_preview_u32(1);
        for (uint32_t i = 1; i <= depth; ++i) tree += stored_view_preview_u32(1) + "a" + stored_view_preview_u32(0) + stored_view_preview_u32(i == depth ? 0 : 1);
        return tree;
    };
    // The same layout as one entry of database_bytes, but without the count in front, so a row can
    // pair it with a count that doesn't fit or put entries side by side as it likes.
    const auto rec = [](const std::string& key, const std::string& state) {
        return stored_view_preview_u32(static_cast<uint32_t>(key.size())) + key + stored_view_preview_u32(static_cast<uint32_t>(state.size())) + state;
    };
    const std::string good_state = state_bytes(tree_bytes({{"a.flac", {good}}}));
    // A file's entry in a tree, and one of its tracks, written out by hand.
    const auto raw_track = [](uint32_t subsong, uint32_t flag, const std::string& record_bytes) {
        // Number and flag are free here, unlike in tree_bytes, which numbers from 0 and writes
        // only flags that fit the record.
        return stored_view_preview_u32(subsong) + stored_view_preview_u32(flag) + record_bytes;
    };
    const auto raw_file = [](const std::string& name, const std::vector<std::string>& tracks) {
        // The eight bytes after the name are zero here and 0x01 in tree_bytes. Trees of both kinds
        // are taken further down, so a refusal in the rows is not owed to these bytes.
        std::string out = stored_view_preview_u32(static_cast<uint32_t>(name.size())) + name + std::string(8, '\0') +
                          stored_view_preview_u32(static_cast<uint32_t>(tracks.size()));
        for (const std::string& t : tracks) out += t;
        return out;
    };

    struct row {
        const char* what;
        std::string file;  // "" for none
    };
    const std::string header = guid_bytes(library_store::format_guid);
    // Eight texts of one letter, each with its closing zero, make 16 bytes. The first 14 are seven
    // whole texts, and 15 bytes plus "z" leave the eighth without its zero. The explicit length is
    // needed because the literal would otherwise end after "a".
    const std::string n8_texts = std::string("a\0b\0c\0d\0e\0f\0g\0h\0", 16);
    // The stated size is passed apart from the block, so the two can disagree: 1000 over a block
    // of 16 bytes reaches past the tree's end.
    const auto raw_record = [](const std::string& text_block, uint32_t n) { return stored_view_preview_u32(0) + stored_view_preview_u32(n) + text_block; };
    // Each row has one thing wrong and must be refused as a whole, even when a good record stands
    // beside the bad part. In the zero-byte row, for instance, the watched folder's state is good,
    // but the second key is 8 bytes long and would read as "C:\pvf" again if it were taken only up
    // to its zero.
    const row rows[] = {
        {"no database.dat", ""},
        {"a foreign file", "not a library file at all, but long enough"},
        {"a text block below 8 bytes", one_file(raw_record(std::string(7, '\0'), 7))},
        {"seven texts", one_file(raw_record(n8_texts.substr(0, 14), 14))},
        {"bytes after the eighth text", one_file(raw_record(n8_texts + "z", 17))},
        {"a text running past its block", one_file(raw_record(n8_texts.substr(0, 15) + "z", 16))},
        {"a block size past the tree", one_file(raw_record(n8_texts, 1000))},
        {"a track stored without a record", database(tree_bytes({{"a.flac", {good}}, {"b.flac", {""}}}))},
        {"a record flag other than 0 or 1", database(stored_view_preview_u32(1) + raw_file("a", {raw_track(0, 2, good)}) + stored_view_preview_u32(0))},
        {"a subsong twice in one file",
         database(stored_view_preview_u32(1) + raw_file("a", {raw_track(4, 1, good), raw_track(0, 1, good), raw_track(4, 1, good)}) +
                  stored_view_preview_u32(0))},
        {"a name twice in one folder",
         database(stored_view_preview_u32(2) + raw_file("a", {raw_track(0, 1, good)}) + raw_file("a", {raw_track(0, 1, good)}) + stored_view_preview_u32(0))},
        {"a name with a separator", database(tree_bytes({{"a/b.flac", {good}}}))},
        {"a tree nested deeper than any path", database(nested(snapshot_stored_form::deepest_level + 1))},
        {"a tree chunk twice",
         database_bytes({{"C:\\pvf", guid_bytes(snapshot_stored_form::tree_chunk) + stored_view_preview_u32(8) + stored_view_preview_u32(0) + stored_view_preview_u32(0) +
                                         state_bytes(tree_bytes({{"a.flac", {good}}}))}})},
        {"a state without its end mark",
         database_bytes({{"C:\\pvf", guid_bytes(snapshot_stored_form::tree_chunk) + stored_view_preview_u32(8) + stored_view_preview_u32(0) + stored_view_preview_u32(0)}})},
        {"an empty state (a folder saved before it was read whole)", database_bytes({{"C:\\pvf", ""}})},
        {"the watched folder not stored", database_bytes({{"C:\\other", state_bytes(tree_bytes({}))}})},
        {"a key with a zero byte",
         header + stored_view_preview_u32(2) + rec("C:\\pvf", good_state) + rec(std::string("C:\\pvf\0x", 8), "")},
        {"a record count past the records", header + stored_view_preview_u32(2) + rec("C:\\pvf", good_state)},
    };
    // One profile serves all the rows, since nothing in this test loads the library and every
    // preview reads the file afresh.
    stored_profile profile({"C:\\pvf"});
    for (const row& r : rows) {
        INFO(std::string(r.what));
        // Without this the row that has no file would find the one left by an earlier row. On the
        // first turn there is nothing to delete, and the failed call doesn't matter.
        DeleteFileW(shell_test::wide(profile.database_path()).c_str());
        if (!r.file.empty()) profile.database(r.file);
        for (const stored_view_preview_strings& level : preview_levels()) CHECK(level == stored_view_preview_strings{"<none>"});
    }

    // Written by hand the same way, in order and each subsong once: taken.
    profile.database(database(stored_view_preview_u32(2) + raw_file("a", {raw_track(4, 1, good), raw_track(0, 1, good)}) +
                              raw_file("b", {raw_track(0, 1, good)}) + stored_view_preview_u32(0)));
    // Three tracks share one genre, artist and album, so each level has a single line, and with
    // one album there is no summary item. Subsong 4 stands before 0 in file "a": numbers may come
    // in any order as long as none repeats.
    CHECK(preview_levels() == std::vector<stored_view_preview_strings>{{"Pop"}, {"Abba"}, {"Abba - Arrival [1976]"}});

    // The whole file gives items; cut anywhere short of its end, it gives none.
    profile.database(whole);
    CHECK(preview_levels() == std::vector<stored_view_preview_strings>{{"Pop"}, {"Abba"}, {"Abba - Arrival [1976]"}});
    // Starts at 0, an empty file, and stops one byte short of the whole, which was taken just
    // above. One level is enough here, and a fresh list in each turn shows that a refusal adds
    // nothing.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        CAPTURE(cut);
        profile.database(whole.substr(0, cut));
        list_text_list items;
        CHECK_FALSE(stored_view_items(2, items));
        CHECK(items.empty());
    }

    // As deep as a path can be: taken (nothing in it).
    profile.database(database(nested(snapshot_stored_form::deepest_level)));
    // Three empty lists, not three refusals. With the row for one level more being refused, this
    // fixes the limit exactly: deepest_level folders inside each other are taken, deepest_level +
    // 1 are not.
    CHECK(preview_levels() == std::vector<stored_view_preview_strings>(3, stored_view_preview_strings{}));

    // Only levels 0 to 2; no profile folder, no file.
    profile.database(whole);
    list_text_list items;
    CHECK_FALSE(stored_view_items(3, items));
    CHECK_FALSE(stored_view_items(-1, items));
    // The file from before still lies in the scratch folder; only the setting that leads to it is
    // cleared. The profile's destructor puts the earlier setting back.
    profile_folder::set("");
    CHECK_FALSE(stored_view_items(0, items));
    CHECK(items.empty());
}

namespace {

struct counting_host final : library_view_host {
    // Tests compare this count before and after an event: a build that is dropped, or that brings
    // the items already shown, must leave it as it was.
    int changed = 0;
    void on_items_changed() override { ++changed; }
    void on_indexing_changed(bool) override {}
};

// Runs the thread's messages (timers included) one at a time until `done` or ten seconds passed.
template <class Done>
void stored_view_preview_pump_until(Done done) {
    // Running out of time is not a failure here; the function just returns. Callers check the
    // condition again afterwards or compare what depends on it. The unsigned subtraction stays
    // right even when the tick count wraps around between the two readings.
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < 10000) {
        MSG msg;
        // `done` is asked again after each message, so messages that come after the awaited one
        // stay in the queue. With nothing waiting, the short sleep keeps the loop from taking a
        // whole processor while a worker runs.
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        else
            Sleep(1);
    }
}

// The database.dat of one watched folder `key` holding two albums: "Ann - Blue [1999]" and "Bea - Red".
std::string two_albums(const std::string& key) {
    // The second album has no date, so its line carries no year in brackets. Two albums are also
    // enough for the summary item to appear on top.
    const std::string tree = tree_bytes({{"a.flac", {record({"One", "Ann", "", "Pop", "Blue", "1999"})}},
                                         {"b.flac", {record({"Two", "Bea", "", "Jazz", "Red", ""})}}});
    return database_bytes({{key, state_bytes(tree)}});
}

}  // namespace

TEST_CASE("stored view items: a view over the program's library made before its first load shows them at once; "
          "its timer loads the library on a worker, a call that needs tracks at once") {
    stored_profile profile({"C:\\pv8"});
    profile.database(two_albums("C:\\pv8"));
    const stored_view_preview_strings albums = {"[songs from all albums]", "Ann - Blue [1999]", "Bea - Red"};
    // Two empty choices, one for genres and one for artists, so the view opens at the albums level
    // over everything.
    const node_path albums_level = {key_list(), key_list()};
    {
        counting_host host;
        // No library is passed, unlike in the comparison test above, so the view stands over the
        // program's own library, which is not loaded yet. That is the case in which it shows
        // stored items.
        library_view_model view(host, albums_level);
        CHECK(view.previewing());
        // Must be read before the messages are run: it records whether the items were already
        // there when the view was made (0) or have still to arrive and be announced (1). The count
        // of changes is held against it at the end.
        CHECK_FALSE(media_library::is_loaded());
        // Read on a worker; on a busy machine they may come after the view's first paint.
        const int late = view.awaiting_stored_items() ? 1 : 0;
        stored_view_preview_pump_until([&] { return !view.awaiting_stored_items(); });
        CHECK_FALSE(media_library::is_loaded());
        CHECK(stored_view_preview_texts_of(view.items()) == albums);
        stored_view_preview_pump_until([&] { return !view.previewing(); });
        CHECK_FALSE(view.previewing());
        CHECK(media_library::is_loaded());
        CHECK(stored_view_preview_texts_of(view.items()) == albums);
        // The level is built from the loaded library on a worker, the stored items shown meanwhile, and taken in
        // by a message (this program's queue runs when drained).
        stored_view_preview_pump_until([&] {
            main_thread_queue::drain(true);
            return !view.switching();
        });
        CHECK_FALSE(view.switching());
        CHECK(stored_view_preview_texts_of(view.items()) == albums);
        // Going over to the loaded library gives the same three lines, so it must not be
        // announced. The one change allowed is the late arrival of the stored items.
        CHECK(host.changed == late);  // the stored items were the library's
        CHECK(view.item_has_tracks(list_text(L"Ann - Blue [1999]")));
        // A view made once the library is loaded builds from it.
        counting_host other_host;
        library_view_model other(other_host, albums_level);
        CHECK_FALSE(other.previewing());
        CHECK(stored_view_preview_texts_of(other.items()) == albums);
    }
    // Takes the library away again, so the second view below is once more made before a load. The
    // first view is already gone, as its block has ended.
    media_library::unload();
    main_thread_queue::drain(true);
    {
        counting_host host;
        library_view_model view(host, albums_level);
        CHECK(view.previewing());
        track_list all;
        view.get_all_tracks(all);  // before the timer: loads the library there and then
        // The count is right although no message was run since the view was made, so neither the
        // timer nor a worker can have supplied the tracks.
        CHECK(all.count() == 2);
        CHECK_FALSE(view.previewing());
        CHECK(media_library::is_loaded());
    }
}

TEST_CASE("stored view items: the switch to the loaded library runs on a worker; a call that needs the levels "
          "builds them at once, and a build that comes after its view moved on or went is dropped") {
    stored_profile profile({"C:\\pv9"});
    profile.database(two_albums("C:\\pv9"));
    const node_path albums_level = {key_list(), key_list()};
    // A view whose timer has loaded the library and started the worker, its answer not taken yet.
    const auto switching_view = [&](counting_host& host) {
        // Without the unload a second view would build from the loaded library straight away and
        // never be in the state this helper returns.
        media_library::unload();
        main_thread_queue::drain(true);
        std::unique_ptr<library_view_model> view(new library_view_model(host, albums_level));
        stored_view_preview_pump_until([&] { return !view->awaiting_stored_items(); });
        stored_view_preview_pump_until([&] { return !view->previewing(); });
        // The waits above run window messages but don't drain the main thread's queue, so the
        // worker's answer can't have been taken in yet. A drain added here would end the state the
        // subcases need.
        CHECK(view->switching());
        return view;
    };
    // Every thread a gone view left has ended, and what it posted has run.
    const auto settle = [] {
        // The threads are waited for first and the queue drained after. The other way round, a
        // thread still running could post its answer after the drain, and the check that follows
        // would miss it.
        stored_view_preview_pump_until([] { return kpl::leavable_thread::left_running() == 0; });
        CHECK(kpl::leavable_thread::left_running() == 0);
        main_thread_queue::drain(true);
    };
    SUBCASE("opened before the worker's build is taken") {
        counting_host host;
        std::unique_ptr<library_view_model> view = switching_view(host);
        key_list pick;
        pick.append(list_text(L"Bea - Red"));
        // Opening an album needs the levels at once, so the view builds them itself and no longer
        // waits for the worker. It then stands at level 3, the songs of that album.
        view->open(pick);
        CHECK_FALSE(view->switching());
        CHECK(view->level() == 3);
        CHECK(stored_view_preview_texts_of(view->items()) == stored_view_preview_strings{"01. Two"});
        // Taken after the opening, whose own notifications are allowed. From here on the worker's
        // late answer must not reach the host, which outlives the view.
        const int changed = host.changed;
        view.reset();
        settle();
        CHECK(host.changed == changed);
    }
    SUBCASE("gone before the worker's build is taken") {
        counting_host host;
        std::unique_ptr<library_view_model> view = switching_view(host);
        // Here the view goes while the answer is still outstanding. The host was declared before
        // the view and is still there, so a call made by mistake would be counted.
        const int changed = host.changed;
        view.reset();
        settle();
        CHECK(host.changed == changed);
    }
    media_library::unload();
    main_thread_queue::drain(true);
}

namespace {

// Where the test says the window opens (start_for_first_view asks it); no window unless a test sets one.
struct test_first_view final : service_static<first_view_source> {
    bool opens = false;
    node_path path;
    // `out` is written only together with an answer of true. While `opens` is false the caller
    // learns that there is no tag view to read ahead for.
    bool tag_view_path(node_path& out) override {
        if (!opens) return false;
        out = path;
        return true;
    }
};
// Puts the object into the service registry, which is where start_for_first_view asks for it.
// Nothing in the tests has to pass it along.
service_factory_single<test_first_view, first_view_source> g_test_first_view;

// Fetches the object the same way the program does and casts it back to its own type, so a test
// can set it. The cast relies on the registry answering with the object registered above.
test_first_view& first_view() {
    service_ptr<first_view_source> found;
    service_class::get_single(found);
    return *static_cast<test_first_view*>(found.get());
}

using answer = stored_view_prefetch::answer;

}  // namespace

// The level is the number of choices made, at most 2, provided that each choice is empty or
// contains the summary item of its own level; anything else gives -1. So {Rock, all genres}
// followed by an empty choice gives 2, while {Rock} alone gives -1.
TEST_CASE("stored view prefetch: the levels a path previews") {
    const list_text all_genres(all_genres_text), all_artists(L"[albums by all artists]");
    const list_text rock(L"Rock"), abba(L"Abba");
    const auto keys = [](std::initializer_list<list_text> texts) {
        key_list k;
        for (const list_text& t : texts) k.append(t);
        return k;
    };
    const struct {
        const char* what;
        node_path path;
        int level;
    } rows[] = {
        {"genres", {}, 0},
        {"artists", {key_list()}, 1},
        {"albums", {key_list(), key_list()}, 2},
        {"albums under all genres and all artists", {keys({all_genres}), keys({all_artists})}, 2},
        {"a summary item beside a key lifts the choice", {keys({rock, all_genres}), key_list()}, 2},
        {"a genre chosen", {keys({rock})}, -1},
        {"an artist chosen", {key_list(), keys({abba})}, -1},
        {"the songs level", {key_list(), key_list(), key_list()}, -1},
        {"the artists' summary item at the genres level is a key there", {keys({all_artists}), key_list()}, -1},
    };
    for (const auto& r : rows) {
        INFO(r.what);
        CHECK(library_view_model::stored_level(r.path) == r.level);
    }
}

TEST_CASE("stored view prefetch: the worker's items are the level's and are taken once; another level, another "
          "place, an unload or a file it cannot take give the view nothing of it") {
    stored_profile profile({"C:\\pf1"});
    profile.database(database_bytes(
        {{"C:\\pf1", state_bytes(tree_bytes({{"a.flac", {record({"One", "Ann", "", "Pop", "Blue", "1999"})}},
                                             {"b.flac", {record({"Two", "Bea", "", "Jazz", "Red", ""})}}}))}}));
    const stored_view_preview_strings albums = {"[songs from all albums]", "Ann - Blue [1999]", "Bea - Red"};
    // Shared by all the takes of a subcase, so what an earlier take left in it also shows whether
    // a later one clears it.
    list_text_list items;

    SUBCASE("taken once, the same items as read on the main thread") {
        stored_view_prefetch::start(2);
        stored_view_prefetch::start(0);  // one worker at a time: the first stands
        // The wait without limit removes timing from the test: the answer is about what the worker
        // read, not about whether it was quick enough. Level 2 answers here, which shows that the
        // second start changed nothing.
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::items);
        CHECK(stored_view_preview_texts_of(items) == albums);
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
        CHECK(items.empty());
        // Once the first answer has been taken, a new start is accepted. The genres come sorted,
        // Jazz before Pop, although the Pop track is stored first.
        stored_view_prefetch::start(0);
        CHECK(stored_view_prefetch::take(0, items, INFINITE) == answer::items);
        CHECK(stored_view_preview_texts_of(items) == stored_view_preview_strings{"Jazz", "Pop"});
    }
    SUBCASE("another level") {
        stored_view_prefetch::start(1);
        // The worker read level 1, so a take for level 2 gets nothing from it. That take also uses
        // the answer up, and a view that asks for the wrong level can't ask again.
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
        CHECK(stored_view_prefetch::take(1, items, INFINITE) == answer::none);  // gone with the first take
    }
    SUBCASE("the watched folders changed after the start") {
        stored_view_prefetch::start(2);
        cfg_library_folders.get().append("C:\\pf2");
        // Builds the effective folder list again from the changed option. The worker's answer
        // belongs to the folders as they were at its start and no longer fits.
        media_library::startup();
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
    }
    SUBCASE("another profile after the start") {
        shell_test::scratch_folder other{"vorn-stored-view-other"};
        stored_view_prefetch::start(2);
        profile_folder::set(("file://" + other.path).c_str());
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
    }
    SUBCASE("dropped, or the library unloaded, before the take") {
        stored_view_prefetch::start(2);
        stored_view_prefetch::drop();
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
        // A start after a drop is accepted, so the second half has a worker of its own to lose.
        // This time it is the unload that discards it.
        stored_view_prefetch::start(2);
        media_library::unload();
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
    }
    SUBCASE("a file the worker cannot take whole: nothing, and no reading again on the main thread") {
        // The tree says it holds one file and then ends, while the chunk, the state and the
        // database around it are well formed. The refusal thus comes from reading the tree itself.
        profile.database(database_bytes({{"C:\\pf1", state_bytes(stored_view_preview_u32(1))}}));  // cut short
        stored_view_prefetch::start(2);
        items.append(list_text(L"left over"));
        // `nothing` differs from `none`: the worker did read for this level and place but could
        // take no items, so reading the same file again would be wasted. `none` only says that
        // there is no worker's answer to use.
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::nothing);
        CHECK(items.empty());
    }
    SUBCASE("nothing to take before a start") {
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
    }
    // Runs at the end of every subcase, so a worker that was started and not taken, or an answer
    // still waiting, doesn't reach the next test.
    stored_view_prefetch::drop();
}

TEST_CASE("stored view prefetch: started for the place the window opens at; the view made there takes it") {
    stored_profile profile({"C:\\pf3"});
    profile.database(database_bytes(
        {{"C:\\pf3", state_bytes(tree_bytes({{"a.flac", {record({"One", "Ann", "", "Pop", "Blue", "1999"})}}}))}}));
    test_first_view& window = first_view();
    list_text_list items;

    // No window, or one opening where no stored items are shown: no worker.
    stored_view_prefetch::start_for_first_view();
    CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);
    window.opens = true;
    // Three choices lead to the songs level, for which stored_level answers -1. A window does open
    // this time, and still no worker is started.
    window.path = {key_list(), key_list(), key_list()};
    stored_view_prefetch::start_for_first_view();
    CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);

    // The albums level: the worker reads it, and a view of the program's library made there takes its items.
    window.path = {key_list(), key_list()};
    stored_view_prefetch::start_for_first_view();
    {
        counting_host host;
        // The view is given the same path the worker was started for. Both the level and the place
        // have to match for it to use the worker's answer.
        library_view_model view(host, window.path);
        CHECK(view.previewing());
        CHECK_FALSE(media_library::is_loaded());
        stored_view_preview_pump_until([&] { return !view.awaiting_stored_items(); });
        CHECK(stored_view_preview_texts_of(view.items()) == stored_view_preview_strings{"Ann - Blue [1999]"});
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::none);  // taken by the view
    }
    // The object is shared by the whole test program, so it goes back to saying that no window
    // opens. Otherwise later tests that ask for the first view would get this path.
    window.opens = false;
    window.path.clear();
}

TEST_CASE("stored view prefetch: what the worker read from database.dat is kept beside it, and a later start takes "
          "that copy while it was made from the same file, folders and level") {
    stored_profile profile({"C:\\pc1"});
    const std::string bytes = database_bytes(
        {{"C:\\pc1", state_bytes(tree_bytes({{"a.flac", {record({"One", "Ann", "", "Pop", "Blue", "1999"})}},
                                             {"b.flac", {record({"Two", "Bea", "", "Jazz", "Red", ""})}}}))}});
    profile.database(bytes);
    const stored_view_preview_strings albums = {"[songs from all albums]", "Ann - Blue [1999]", "Bea - Red"};
    // Holds the location and the watched folders as they are now, so it has to be taken after the
    // profile is set up. Copies are written and looked up under this value throughout the test.
    const stored_view_place place = stored_view_place_now();
    list_text_list items;
    stored_view_prefetch::start(2);
    REQUIRE(stored_view_prefetch::take(2, items, INFINITE) == answer::items);
    CHECK(stored_view_preview_texts_of(items) == albums);
    list_text_list kept;
    // The copy must already be there when the take has returned the items, since nothing waits
    // between the two.
    REQUIRE(stored_view_copy::read(place, 2, kept));
    CHECK(stored_view_preview_texts_of(kept) == albums);

    // A copy of other items made for the file as it is stands for it: the worker takes it, not the records.
    const auto forge = [&] {
        // The stamp is taken from database.dat as it stands at the call, which makes the forged
        // copy count as current. Its text occurs in no record, so seeing "Forged" proves that the
        // copy was used, and not seeing it proves that the records were read.
        stored_file_stamp stamp;
        REQUIRE(stored_file_stamp_of(place.location, stamp));
        list_text_list forged;
        forged.append(list_text(L"Forged"));
        REQUIRE(stored_view_copy::write(place, 2, stamp, forged));
    };
    forge();
    stored_view_prefetch::start(2);
    CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::items);
    CHECK(stored_view_preview_texts_of(items) == stored_view_preview_strings{"Forged"});

    SUBCASE("database.dat saved again (replaced, as every save does): read from its records, the copy made anew") {
        // The new file has the very same bytes as the old one, so contents can't tell them apart.
        // The copy has to be refused by the file's stamp alone.
        const std::string fresh = profile.profile.file("database.dat.new", bytes);
        REQUIRE(MoveFileExW(shell_test::wide(fresh).c_str(), shell_test::wide(profile.database_path()).c_str(),
                            MOVEFILE_REPLACE_EXISTING));
        CHECK_FALSE(stored_view_copy::read(place, 2, kept));
        stored_view_prefetch::start(2);
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::items);
        // The albums are back in place of "Forged", so the worker went to the records. The read
        // after it shows that the copy was replaced too and not just passed over.
        CHECK(stored_view_preview_texts_of(items) == albums);
        REQUIRE(stored_view_copy::read(place, 2, kept));
        CHECK(stored_view_preview_texts_of(kept) == albums);
    }
    SUBCASE("another level, or other watched folders") {
        CHECK_FALSE(stored_view_copy::read(place, 1, kept));
        stored_view_prefetch::start(1);
        CHECK(stored_view_prefetch::take(1, items, INFINITE) == answer::items);
        CHECK(stored_view_preview_texts_of(items) == stored_view_preview_strings{"Ann", "Bea"});
        // The copy's location depends on the place and not on the level, so there is one copy at a
        // time, and the start for level 1 has replaced the forged one. It is made again so that
        // the reads below can differ by folders only.
        forge();
        stored_view_place other = place;
        other.folders.push_back("C:\\pc2");
        CHECK_FALSE(stored_view_copy::read(other, 2, kept));
        // First a folder more, now the same number of folders with another name: both have to be
        // noticed. The last read, with the place unchanged, shows that the copy itself was good
        // all along.
        other.folders = {"C:\\pc0"};
        CHECK_FALSE(stored_view_copy::read(other, 2, kept));
        CHECK(stored_view_copy::read(place, 2, kept));
    }
    SUBCASE("a copy cut short anywhere, or with bytes after its items, is not taken, whole or its first screen") {
        stored_file_stamp stamp;
        REQUIRE(stored_file_stamp_of(place.location, stamp));
        // One text is empty on purpose: it must come back as an item of its own and not be taken
        // for the end of the list.
        const stored_view_preview_strings all = {"One", "", "Three", "Four", "Five"};
        list_text_list five;
        for (const std::string& text : all) five.append(list_text::from_utf8(text.c_str()));
        // The first two apart, so that a cut falls in either part.
        REQUIRE(stored_view_copy::write(place, 2, stamp, five, 2));
        const std::string whole = stored_view_preview_read_file(stored_view_copy::location_of(place).substr(7));  // less "file://"
        bool all_read = true;
        // Both ways of reading must refuse the same bytes, even when the cut lies behind the first
        // two items and these are whole. The list gets a leftover item before each read, to show
        // that a refusal empties it.
        const auto refused = [&](const std::string& bytes) {
            profile.profile.file("first view.dat", bytes);
            kept.append(list_text(L"left over"));
            CHECK_FALSE(stored_view_copy::read(place, 2, kept));
            CHECK(kept.empty());
            kept.append(list_text(L"left over"));
            CHECK_FALSE(stored_view_copy::read_first(place, 2, kept, all_read));
            CHECK(kept.empty());
        };
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            CAPTURE(cut);
            refused(whole.substr(0, cut));
        }
        refused(whole + "x");
        // The uncut file is put back and taken, so the refusals above came from the cuts and the
        // extra byte, not from a stamp or place that no longer fits.
        profile.profile.file("first view.dat", whole);
        CHECK(stored_view_copy::read(place, 2, kept));
        CHECK(stored_view_preview_texts_of(kept) == all);
        CHECK(stored_view_copy::read_first(place, 2, kept, all_read));
        CHECK(stored_view_preview_texts_of(kept) == stored_view_preview_strings{"One", ""});
        // False tells the caller that the items given are only the beginning, here 2 of 5, and
        // that the rest has still to be read.
        CHECK_FALSE(all_read);
        CHECK_FALSE(stored_view_copy::read_first(place, 1, kept, all_read));
        // As written by the program: a window's screenful apart; all of a shorter list.
        list_text_list many;
        stored_view_preview_strings more;
        // Three items more than the first part holds, so the split made when no size is passed can
        // be seen: first_items come back and three stay behind.
        for (uint32_t i = 0; i < stored_view_copy::first_items + 3; ++i) {
            more.push_back(std::to_string(i));
            many.append(list_text::from_utf8(more.back().c_str()));
        }
        REQUIRE(stored_view_copy::write(place, 2, stamp, many));
        CHECK(stored_view_copy::read_first(place, 2, kept, all_read));
        CHECK(stored_view_preview_texts_of(kept) == stored_view_preview_strings(more.begin(), more.begin() + stored_view_copy::first_items));
        CHECK_FALSE(all_read);
        REQUIRE(stored_view_copy::write(place, 2, stamp, five));
        CHECK(stored_view_copy::read_first(place, 2, kept, all_read));
        CHECK(stored_view_preview_texts_of(kept) == all);
        // Five items fit into the first part whole, so reading just that part gives the full list,
        // and no second read is needed.
        CHECK(all_read);
    }
    SUBCASE("a copy in the earlier layout (the items alone after the folders) is not taken") {
        stored_file_stamp stamp;
        REQUIRE(stored_file_stamp_of(place.location, stamp));
        const kpl::guid earlier = {0x4E1B7F2A, 0x6C35, 0x4D0E, {0x9A, 0x82, 0x3F, 0x5C, 0x71, 0xD0, 0xB6, 0xE4}};
        // Level, stamp and folder all fit the current place, so the layout is the only ground for
        // refusing the copy. The item "Z" occurs in no record and would show up if the copy were
        // taken after all.
        std::string bytes = guid_bytes(earlier) + stored_view_preview_u32(2);
        for (const uint32_t part : stamp.parts) bytes += stored_view_preview_u32(part);
        bytes += stored_view_preview_u32(1) + stored_view_preview_u32(static_cast<uint32_t>(place.folders[0].size())) + place.folders[0];
        bytes += stored_view_preview_u32(1) + stored_view_preview_u32(1) + std::string("Z\0", 2);
        profile.profile.file("first view.dat", bytes);
        CHECK_FALSE(stored_view_copy::read(place, 2, kept));
        bool all_read = true;
        CHECK_FALSE(stored_view_copy::read_first(place, 2, kept, all_read));
        stored_view_prefetch::start(2);
        CHECK(stored_view_prefetch::take(2, items, INFINITE) == answer::items);
        CHECK(stored_view_preview_texts_of(items) == albums);  // read from database.dat, and the copy made anew
        CHECK(stored_view_copy::read(place, 2, kept));
        CHECK(stored_view_preview_texts_of(kept) == albums);
    }
    SUBCASE("a long list: the worker answers its first screen at most once, then the whole list") {
        stored_file_stamp stamp;
        REQUIRE(stored_file_stamp_of(place.location, stamp));
        list_text_list many;
        stored_view_preview_strings all;
        // Three times the first part, so most of the list lies outside it and the worker has a
        // reason to answer in two steps.
        for (uint32_t i = 0; i < 3 * stored_view_copy::first_items; ++i) {
            all.push_back("Album " + std::to_string(i));
            many.append(list_text::from_utf8(all.back().c_str()));
        }
        REQUIRE(stored_view_copy::write(place, 2, stamp, many));
        stored_view_prefetch::start(2);
        // Either answer is right here, depending on how far the worker has got by the time of the
        // call. A test that insisted on `first` would fail whenever the whole list was ready in
        // time.
        answer got = stored_view_prefetch::take(2, items, INFINITE);
        if (got == answer::first) {
            CHECK(stored_view_preview_texts_of(items) == stored_view_preview_strings(all.begin(), all.begin() + stored_view_copy::first_items));
            // Taking the first part doesn't use the worker up, unlike taking the whole list. This
            // second take waits for the rest and replaces the items, so the list holds the whole
            // and not the first part twice.
            got = stored_view_prefetch::take(2, items, INFINITE);
        }
        CHECK(got == answer::items);
        CHECK(stored_view_preview_texts_of(items) == all);
    }
    // Ends whatever a subcase left running, before the profile and its folder are taken down.
    stored_view_prefetch::drop();
}
