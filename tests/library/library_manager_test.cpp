// The library manager over a fake directory monitor: the effective folder list, one monitor per distinct
// folder, flags, URLs, items reported by overlapping folders, listeners, indexing, the menu commands, the
// lazy load and "database.dat" at load and save; the preload on a worker thread, taken over or
// not, against a load without it (also over real monitors).
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/profile_folder.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/thread.h"
#include "foundation/win32/window_text.h"
#include "library/library_manager.h"
#include "library/library_store.h"
#include "library/media_library.h"
#include "library/stored_view_preview.h"
#include "metadata/info_change_notify.h"
#include "shell/command_model.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"
#include "tests/library/snapshot_fixtures.h"
#include "tests/metadata/crash_probe.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/gui_support.h"

namespace {

track_handle_ref track(const std::string& path, uint32_t subsong = 0) {
    track_handle_ref out;
    track_handle_registry::get().get_handle(out, track_location(path.c_str(), subsong));
    return out;
}

kpl::array_list<track_handle_ref> tracks(const std::vector<track_handle_ref>& list) {
    kpl::array_list<track_handle_ref> out;
    for (const auto& t : list) out.append(t);
    return out;
}

std::vector<std::string> names(const library_track_list& list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.count(); ++i) out.push_back(list.get_item(i)->get_location().get_path());
    std::sort(out.begin(), out.end());
    return out;
}

// A monitor that records what it was told; its state is "<url>|" followed by the paths it stored.
class fake_monitor final : public service_counted<directory_monitor_instance> {
public:
    std::string url;
    std::vector<uint32_t> flags;  // at creation (none when prepared), then each set_flags
    DWORD made_on = 0;            // the thread that made it
    std::string stored;           // the state it was created from
    service_ptr<folder_monitor_callback> callback;

    // Bumped by a test as the monitor's own thread would change its state: the state says which version.
    volatile LONG version = 0;
    // When given: a save on any thread but `free_thread` sets `entered`, then waits for `gate` (or its abort).
    HANDLE gate = nullptr, entered = nullptr;
    DWORD free_thread = 0;

    void save_state(byte_sink& out, const abort_signal& abort) override {
        std::string state = "state of " + url;
        if (const LONG v = InterlockedCompareExchange(&version, 0, 0)) state += " v" + std::to_string(v);
        if (gate && GetCurrentThreadId() != free_thread) {
            SetEvent(entered);
            const HANDLE both[2] = {gate, abort.get_event()};
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) throw ketrel_io::exception_aborted();
            out.write(state.data(), state.size() / 2, abort);  // a piece first, as a large state goes
            abort.check();
            out.write(state.data() + state.size() / 2, state.size() - state.size() / 2, abort);
            return;
        }
        out.write(state.data(), state.size(), abort);
    }
    bool finished = true;
    bool is_finished() override { return finished; }
    void set_flags(uint32_t f) override { flags.push_back(f); }
};

// A fake monitor as the library sees a real one: it counts its state's changes (the fake's version).
class counting_monitor final : public service_counted<directory_monitor_instance, directory_monitor_progress> {
public:
    explicit counting_monitor(fake_monitor* m) { inner.assign(m); }
    service_ptr<fake_monitor> inner;
    static volatile LONG asked;  // state_changes questions of every counting monitor: the library looked
    void save_state(byte_sink& out, const abort_signal& abort) override { inner->save_state(out, abort); }
    bool is_finished() override { return inner->is_finished(); }
    void set_flags(uint32_t f) override { inner->set_flags(f); }
    bool is_settled() override { return inner->is_finished(); }
    bool is_unreachable() override { return false; }
    uint32_t state_changes() override {
        InterlockedIncrement(&asked);
        return static_cast<uint32_t>(InterlockedCompareExchange(&inner->version, 0, 0));
    }
};
volatile LONG counting_monitor::asked = 0;

class fake_monitor_service final : public service_static<directory_monitor, directory_monitor_deferred> {
public:
    bool counting = false;  // monitors made answer directory_monitor_progress (counting_monitor)
    std::vector<service_ptr<fake_monitor>> made;
    // Per URL: tracks reported as stored when created from a state, and whether creating fails at all.
    std::map<std::string, std::vector<track_handle_ref>> stored_tracks;
    std::string fail_url;
    DWORD prepare_ms = 0;  // how long each prepare_monitor takes unless its abort comes first

    void create_monitor(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback, const char* root,
                        file_stream* stored, uint32_t flags, library_track_list& initial) override {
        make(out, callback, root, stored, initial);
        made.back()->flags.push_back(flags);
    }
    void prepare_monitor(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback,
                         const char* root, file_stream* stored, library_track_list& initial,
                         const abort_signal& abort) override {
        if (prepare_ms && !abort.wait_event(prepare_ms / 1000.0)) throw ketrel_io::exception_aborted();
        make(out, callback, root, stored, initial);
    }

    fake_monitor* find(const std::string& url) {
        for (auto& m : made)
            if (m->url == url) return m.get();
        return nullptr;
    }
    // The last made for the URL (that of the latest load).
    fake_monitor* latest(const std::string& url) {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if ((*it)->url == url) return it->get();
        return nullptr;
    }

private:
    void make(service_ptr<directory_monitor_instance>& out, folder_monitor_callback* callback, const char* root,
              file_stream* stored, library_track_list& initial) {
        if (fail_url == root) throw ketrel_io::exception_io_denied();
        std::string state;
        if (stored) {
            state.resize(static_cast<size_t>(stored->get_size(abort_never)));
            if (!state.empty()) stored->read_exact(&state[0], state.size(), abort_never);
            if (state == "damaged") throw ketrel_io::exception_io_data();
        }
        service_ptr<fake_monitor> m;
        m.assign(new fake_monitor);
        m->release();
        m->url = root;
        m->made_on = GetCurrentThreadId();
        m->stored = state;
        m->callback.assign(callback);
        if (stored)
            for (auto& t : stored_tracks[root]) static_cast<kpl::array_list<track_handle_ref>&>(initial).append(t);
        made.push_back(m);
        if (!counting) {
            out.assign(m.get());
            return;
        }
        counting_monitor* c = new counting_monitor(m.get());
        out.assign(c);
        c->release();
    }
};

class recording_listener final : public library_change_listener {
public:
    std::vector<std::string> events;
    void on_items_added(const library_track_list& t) override { log("added", t); }
    void on_items_removed(const library_track_list& t) override { log("removed", t); }
    void on_items_modified(const library_track_list& t) override { log("modified", t); }
    void on_indexing_changed(bool on) override { events.push_back(on ? "indexing 1" : "indexing 0"); }

private:
    void log(const char* what, const library_track_list& t) {
        std::string line = what;
        for (const std::string& n : names(t)) line += " " + n;
        events.push_back(line);
    }
};

service_ptr<media_library> library() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    service_ptr<media_library> out;
    service_class::get_single(out);
    return out;
}

// The manager over a fresh fake service and a scratch profile folder, with the options given; unloaded
// and the options restored at the end.
struct manager_fixture {
    fake_monitor_service monitors;
    shell_test::scratch_folder profile{"vorn-library-manager"};
    std::vector<std::string> system;
    int portable = 0;
    kpl::string_array saved_folders = cfg_library_folders.get();
    bool saved_monitor = cfg_monitor_library_folders, saved_system = cfg_use_windows_library_folders;
    std::string saved_profile = profile_folder::c_str();

    manager_fixture() {
        profile_folder::set(("file://" + profile.path).c_str());
        cfg_use_windows_library_folders = false;
        cfg_monitor_library_folders = true;
        folders({});
        // The file is written by the saves a test asks for alone, unless it asks for background writes.
        library_manager::save_timings none;
        none.poll_ms = 0;
        library_manager::set_save_timings(none);
    }
    ~manager_fixture() {
        media_library::unload();
        library_manager::set_save_timings(library_manager::save_timings());
        library_manager::set_seams(library_manager::seams());
        cfg_library_folders.get() = saved_folders;
        cfg_monitor_library_folders = saved_monitor;
        cfg_use_windows_library_folders = saved_system;
        profile_folder::set(saved_profile.c_str());
    }
    void folders(const std::vector<std::string>& list) {
        kpl::string_array& f = cfg_library_folders.get();
        f.clear();
        for (const auto& s : list) f.append(s.c_str());
    }
    void start() {
        library_manager::seams s;
        s.monitors = &monitors;
        s.program_folder = "C:\\Vorn\\";
        s.portable = portable;
        std::vector<std::string> sys = system;
        s.system_folders = [sys](std::vector<std::string>& out) { out = sys; };
        library_manager::set_seams(s);
        media_library::startup();
    }
    std::vector<std::string> urls() {
        std::vector<std::string> out;
        for (const auto& w : library_manager::watched()) out.push_back(w.url);
        return out;
    }
    std::string database() const { return profile.path + "\\database.dat"; }
};

std::string read_file(const std::string& path) {
    HANDLE h = CreateFileW(shell_test::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    if (!out.empty()) ReadFile(h, &out[0], static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    return out;
}

}  // namespace

TEST_CASE("library manager: the effective list, one monitor per distinct folder, and the URLs") {
    struct row {
        const char* what;
        int portable;
        bool system_on;
        std::vector<std::string> system, configured, effective, urls;
    };
    const row rows[] = {
        {"configured only", 0, false, {"Z:\\sys"}, {"D:\\b", "D:\\a"}, {"D:\\b", "D:\\a"}, {"file://D:\\a", "file://D:\\b"}},
        {"system folders first", 0, true, {"Z:\\sys"}, {"D:\\a"}, {"Z:\\sys", "D:\\a"}, {"file://D:\\a", "file://Z:\\sys"}},
        {"duplicates collapse", 0, true, {"D:\\a"}, {"D:\\a", "D:\\a"}, {"D:\\a", "D:\\a", "D:\\a"}, {"file://D:\\a"}},
        {"case counts", 0, false, {}, {"D:\\a", "D:\\A"}, {"D:\\a", "D:\\A"}, {"file://D:\\A", "file://D:\\a"}},
        {"portable: the program folder", 1, true, {"Z:\\sys"}, {"D:\\a"}, {".", "D:\\a"}, {"file://C:\\Vorn", "file://D:\\a"}},
        {"roots keep their backslash", 0, false, {}, {"C:\\", "D:\\m\\", "\\\\srv\\share\\", "E:\\x\\\\"},
         {"C:\\", "D:\\m\\", "\\\\srv\\share\\", "E:\\x\\\\"},
         {"file://C:\\", "file://D:\\m", "file://E:\\x\\\\", "file://\\\\srv\\share"}},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        manager_fixture f;
        f.portable = r.portable;
        cfg_use_windows_library_folders = r.system_on;
        f.system = r.system;
        f.folders(r.configured);
        f.start();
        CHECK(library_manager::effective_list() == r.effective);
        CHECK(f.monitors.made.empty());  // start-up touches no monitor
        recording_listener l;
        library()->register_listener(&l);
        CHECK(f.urls() == r.urls);
        CHECK(f.monitors.made.size() == r.urls.size());
        library()->unregister_listener(&l);
    }
}

TEST_CASE("library manager: the library loads on first need, not for is_indexing or info changes") {
    manager_fixture f;
    f.folders({"D:\\a"});
    f.start();
    auto lib = library();
    CHECK_FALSE(lib->is_indexing());
    track_handle_ref a = track("file://D:\\a\\1.flac");
    library_manager::on_info_changed(tracks({a}));
    CHECK_FALSE(media_library::is_loaded());
    CHECK(f.monitors.made.empty());
    library_manager::save(false);  // not loaded: nothing written
    CHECK(read_file(f.database()) == "<missing>");

    CHECK_FALSE(lib->contains(a));
    CHECK(media_library::is_loaded());
    REQUIRE(f.monitors.made.size() == 1);
    CHECK(f.monitors.made[0]->flags == std::vector<uint32_t>{0});
}

TEST_CASE("library manager: the unload at the program's end stops every monitor and leaves the library empty and "
          "unloaded, later reports unheard") {
    manager_fixture f;
    f.folders({"D:\\a", "D:\\b"});
    f.start();
    auto lib = library();
    track_handle_ref a = track("file://D:\\a\\1.flac"), b = track("file://D:\\b\\2.flac");
    CHECK_FALSE(lib->contains(a));  // loads
    REQUIRE(f.monitors.made.size() == 2);
    for (const auto& monitor : f.monitors.made)
        monitor->callback->on_items_added(tracks({monitor->url == "file://D:\\a" ? a : b}));
    CHECK(library_manager::stats().items == 2);
    library_manager::unload_at_exit();
    CHECK_FALSE(media_library::is_loaded());
    CHECK(library_manager::watched().empty());
    CHECK(library_manager::stats().items == 0);
    for (const auto& monitor : f.monitors.made) {
        CHECK(monitor->flags.back() == (directory_monitor_no_watch | directory_monitor_skip_rescan));
        monitor->callback->on_items_added(tracks({a, b}));
    }
    CHECK(library_manager::stats().items == 0);
}

TEST_CASE("library manager: a track two folders report stays until each reported it gone") {
    manager_fixture f;
    f.folders({"D:\\m", "D:\\m\\live"});
    f.start();
    recording_listener l;
    auto lib = library();
    lib->register_listener(&l);
    folder_monitor_callback* outer = f.monitors.find("file://D:\\m")->callback.get();
    folder_monitor_callback* inner = f.monitors.find("file://D:\\m\\live")->callback.get();
    track_handle_ref a = track("file://D:\\m\\live\\a.flac"), b = track("file://D:\\m\\b.flac");

    outer->on_items_added(tracks({a, b}));
    inner->on_items_added(tracks({a}));
    inner->on_items_added(tracks({a}));   // told twice: still one report of this folder
    inner->on_items_removed(tracks({a}));
    CHECK(lib->contains(a));
    outer->on_items_removed(tracks({b}));
    outer->on_items_removed(tracks({b}));  // not the folder's any more: nothing
    CHECK(l.events == std::vector<std::string>{"added file://D:\\m\\b.flac file://D:\\m\\live\\a.flac",
                                               "removed file://D:\\m\\b.flac"});

    // The inner folder reports it again, then stops being watched: the outer one still has it.
    inner->on_items_added(tracks({a}));
    f.folders({"D:\\m"});
    media_library::startup();
    media_library::apply_folder_list(library_stored_states());
    CHECK(lib->contains(a));
    inner->on_items_added(tracks({b}));  // a folder no longer watched is not heard
    CHECK_FALSE(lib->contains(b));
    outer->on_items_removed(tracks({a}));
    CHECK_FALSE(lib->contains(a));
    CHECK(l.events.back() == "removed file://D:\\m\\live\\a.flac");

    // Unloading removes what is left, and listeners hear it.
    outer->on_items_added(tracks({b}));
    l.events.clear();
    media_library::unload();
    CHECK(l.events == std::vector<std::string>{"removed file://D:\\m\\b.flac"});
    lib->unregister_listener(&l);
}

TEST_CASE("library manager: thousands of tracks from two folders come and go in any order") {
    // Enough tracks that many share a place in the manager's table and removals move others about: after
    // every step the library holds exactly what is still reported, and list_all hands it on in handle order.
    manager_fixture f;
    f.folders({"D:\\m", "D:\\m\\live"});
    f.start();
    auto lib = library();
    recording_listener l;
    lib->register_listener(&l);
    folder_monitor_callback* outer = f.monitors.find("file://D:\\m")->callback.get();
    folder_monitor_callback* inner = f.monitors.find("file://D:\\m\\live")->callback.get();
    std::vector<track_handle_ref> all;
    for (int i = 0; i < 3000; ++i) all.push_back(track("file://D:\\m\\live\\" + std::to_string(i) + ".flac"));
    const auto every = [&](int step, int offset) {
        std::vector<track_handle_ref> out;
        for (size_t i = static_cast<size_t>(offset); i < all.size(); i += static_cast<size_t>(step)) out.push_back(all[i]);
        return out;
    };
    std::vector<int> outer_has(all.size()), inner_has(all.size());
    const auto check_all = [&](const char* phase) {
        INFO(phase);
        kpl::array_list<track_handle_ref> listed;
        lib->list_all(listed);
        std::vector<const track_handle*> expected, got;
        for (size_t i = 0; i < all.size(); ++i) {
            const bool held = outer_has[i] || inner_has[i];
            if (held) expected.push_back(all[i].get());
            if (lib->contains(all[i]) != held) {
                CHECK_MESSAGE(false, "track " << i);
                return;
            }
        }
        for (uint32_t i = 0; i < listed.count(); ++i) got.push_back(listed.items()[i].get());
        CHECK(std::is_sorted(got.begin(), got.end()));
        std::sort(expected.begin(), expected.end());
        CHECK(got == expected);
    };
    const struct {
        const char* phase;
        bool outer, add;
        int step, offset;
    } steps[] = {
        {"outer adds all", true, true, 1, 0},      {"inner adds every third", false, true, 3, 0},
        {"outer drops every other", true, false, 2, 0}, {"inner drops every ninth", false, false, 9, 0},
        {"outer adds every fifth", true, true, 5, 1},   {"outer drops all", true, false, 1, 0},
        {"inner adds all", false, true, 1, 0},     {"inner drops every seventh", false, false, 7, 3},
        {"inner drops all", false, false, 1, 0},
    };
    for (const auto& step : steps) {
        const std::vector<track_handle_ref> some = every(step.step, step.offset);
        folder_monitor_callback* cb = step.outer ? outer : inner;
        if (step.add)
            cb->on_items_added(tracks(some));
        else
            cb->on_items_removed(tracks(some));
        std::vector<int>& has = step.outer ? outer_has : inner_has;
        for (size_t i = static_cast<size_t>(step.offset); i < all.size(); i += static_cast<size_t>(step.step))
            has[i] = step.add ? 1 : 0;
        check_all(step.phase);
    }
    CHECK(library_manager::stats().items == 0);
    lib->unregister_listener(&l);
}

TEST_CASE("library manager: listeners, list_all, enumerate and info changes") {
    manager_fixture f;
    f.folders({"D:\\a"});
    f.start();
    recording_listener once, twice;
    auto lib = library();
    lib->register_listener(&once);
    lib->register_listener(&twice);
    lib->register_listener(&twice);
    folder_monitor_callback* cb = f.monitors.made.at(0)->callback.get();
    track_handle_ref a = track("file://D:\\a\\1.flac"), b = track("file://D:\\a\\2.flac", 2),
                     outside = track("file://E:\\x.flac");
    cb->on_items_added(tracks({a, b}));
    CHECK(once.events.size() == 1);
    CHECK(twice.events.size() == 2);

    kpl::array_list<track_handle_ref> all;
    all.append(outside);
    lib->list_all(all);
    CHECK(names(all) == std::vector<std::string>{"file://D:\\a\\1.flac", "file://D:\\a\\2.flac"});

    struct first_only final : library_enum_callback {
        int calls = 0;
        bool on_item(const track_handle_ref&) override { return ++calls > 1; }
    } stop_at_first;
    lib->enumerate(stop_at_first);
    CHECK(stop_at_first.calls == 1);

    // Through the service, as the tag operations broadcast: only members are passed on.
    service_iterator it(info_change_notify::class_guid);
    service_ref receiver;
    once.events.clear();
    while (it.next(receiver)) receiver.as<info_change_notify>()->on_info_changed(tracks({outside, b}), 0);
    CHECK(once.events == std::vector<std::string>{"modified file://D:\\a\\2.flac"});
    once.events.clear();
    library_manager::on_info_changed(tracks({outside}));
    CHECK(once.events.empty());

    CHECK(twice.events.size() == 4);  // added and modified, each twice
    lib->unregister_listener(&twice);  // both entries
    cb->on_items_removed(tracks({a}));
    CHECK(twice.events.size() == 4);
    CHECK(once.events == std::vector<std::string>{"removed file://D:\\a\\1.flac"});
    lib->unregister_listener(&once);
}

TEST_CASE("library manager: a snapshot lists on another thread the tracks of its moment; what the library lets go "
          "of meanwhile stays alive until the snapshot goes") {
    manager_fixture f;
    f.folders({"D:\\s", "D:\\t"});
    f.start();
    auto lib = library();
    recording_listener l;
    lib->register_listener(&l);
    folder_monitor_callback* first = f.monitors.find("file://D:\\s")->callback.get();
    folder_monitor_callback* second = f.monitors.find("file://D:\\t")->callback.get();
    // Tracks the library alone holds once reported: a snapshot is all that keeps one it let go of.
    const auto report = [](folder_monitor_callback* to, const char* folder, int from, int to_index, bool add) {
        kpl::array_list<track_handle_ref> list;
        for (int i = from; i < to_index; ++i) list.append(track(std::string("file://") + folder + std::to_string(i) + ".flac"));
        if (add)
            to->on_items_added(list);
        else
            to->on_items_removed(list);
    };
    // A snapshot listed on a thread of its own: its tracks' paths, and whether they came in identity order;
    // read as bare tracks as well, which give the same.
    struct lister final : kpl::thread {
        std::shared_ptr<const library_track_snapshot> of;
        std::vector<std::string> paths;
        bool sorted = false, bare_same = false;
        void body() override {
            kpl::array_list<track_handle_ref> listed;
            of->list(listed);
            std::vector<const track_handle*> order;
            for (uint32_t i = 0; i < listed.count(); ++i) {
                order.push_back(listed.items()[i].get());
                paths.push_back(listed.items()[i]->get_location().get_path());
            }
            sorted = std::is_sorted(order.begin(), order.end());
            std::vector<track_handle*> scratch;
            const std::vector<track_handle*>* bare = of->tracks(scratch);
            bare_same = bare && std::equal(bare->begin(), bare->end(), order.begin(), order.end());
        }
    };
    const auto listed_apart = [](const std::shared_ptr<const library_track_snapshot>& snapshot) {
        lister worker;
        worker.of = snapshot;
        worker.start();
        worker.wait_and_close();
        CHECK(worker.sorted);
        CHECK(worker.bare_same);
        CHECK(worker.paths.size() == snapshot->count());
        return worker.paths;
    };
    const auto now = [&] {
        kpl::array_list<track_handle_ref> all;
        lib->list_all(all);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < all.count(); ++i) out.push_back(all.items()[i]->get_location().get_path());
        return out;
    };

    // A snapshot nobody holds any more keeps nothing: a track the library lets go of afterwards goes at once.
    report(first, "D:\\s\\", 5000, 5001, true);
    static_cast<void>(lib->snapshot());
    const uint32_t with_it = track_handle_registry::handle_count();
    report(first, "D:\\s\\", 5000, 5001, false);
    CHECK(track_handle_registry::handle_count() == with_it - 1);

    const uint32_t before = track_handle_registry::handle_count();
    struct step {
        const char* what;
        std::function<void()> change;  // what the library hears after the step's snapshot is taken
    };
    const step steps[] = {
        {"the first folder's reports", [&] { report(first, "D:\\s\\", 0, 1500, false); }},
        {"after its drop", [&] { report(second, "D:\\t\\", 0, 700, true); }},
        {"after a list_all made the order", [&] {
             report(second, "D:\\t\\", 0, 300, false);
             report(first, "D:\\s\\", 1500, 1600, false);
             report(second, "D:\\t\\", 700, 900, true);
         }},
        {"the library unloads, nobody listening", [&] {
             lib->unregister_listener(&l);
             media_library::unload();
         }},
    };
    report(first, "D:\\s\\", 0, 1500, true);
    report(first, "D:\\s\\", 1500, 1700, true);  // a second batch before any order was made
    std::vector<std::shared_ptr<const library_track_snapshot>> held;
    std::vector<std::vector<std::string>> expected;
    for (const step& s : steps) {
        INFO(s.what);
        if (std::string(s.what).find("list_all") != std::string::npos) now();
        // One for a worker and one in order for the main thread, each held while the library changes.
        for (const bool ordered : {false, true}) {
            held.push_back(ordered ? lib->ordered_snapshot() : lib->snapshot());
            REQUIRE(held.back());
            expected.push_back(now());
            CHECK(listed_apart(held.back()) == expected.back());
        }
        s.change();
        // Every snapshot still lists what the library held when it was taken, none of its tracks gone.
        for (size_t i = 0; i < held.size(); ++i) {
            CAPTURE(i);
            CHECK(listed_apart(held[i]) == expected[i]);
        }
    }
    CHECK(now().empty());
    CHECK(track_handle_registry::handle_count() > before);
    held.clear();
    CHECK(track_handle_registry::handle_count() == before);
}

TEST_CASE("library manager: indexing follows the monitors' busy reports through the main-thread queue") {
    manager_fixture f;
    f.folders({"D:\\a", "D:\\b"});
    f.start();
    recording_listener l;
    auto lib = library();
    lib->register_listener(&l);
    folder_monitor_callback* a = f.monitors.find("file://D:\\a")->callback.get();
    folder_monitor_callback* b = f.monitors.find("file://D:\\b")->callback.get();

    // From other threads, as monitors report.
    struct reporter final : kpl::thread {
        folder_monitor_callback* cb;
        bool busy;
        void body() override { cb->on_busy_changed(busy); }
    };
    auto from_thread = [](folder_monitor_callback* cb, bool busy) {
        reporter t;
        t.cb = cb;
        t.busy = busy;
        t.start();
        t.wait_and_close();
    };
    from_thread(a, true);
    from_thread(b, true);
    from_thread(b, true);  // no change: nothing posted
    CHECK_FALSE(lib->is_indexing());  // not before the main thread ran the update
    main_thread_queue::drain(true);
    CHECK(lib->is_indexing());
    from_thread(a, false);
    main_thread_queue::drain(true);
    CHECK(lib->is_indexing());
    from_thread(b, false);
    main_thread_queue::drain(true);
    CHECK_FALSE(lib->is_indexing());
    CHECK(l.events == std::vector<std::string>{"indexing 1", "indexing 0"});
    lib->unregister_listener(&l);
}

TEST_CASE("library manager: flags, the two menu commands and their display") {
    manager_fixture f;
    f.folders({"D:\\a"});
    f.start();
    service_ptr<main_menu_command_set> menu;
    {
        service_iterator it(main_menu_command_set::class_guid);
        service_ref each;
        const kpl::guid monitor_guid = {0xF3176D0C, 0xEC94, 0x45BE, {0x8F, 0xC2, 0x6F, 0x3B, 0x54, 0x0B, 0xB4, 0x92}};
        library();
        while (it.next(each))
            if (each.as<main_menu_command_set>()->get_guid(0) == monitor_guid) {
                menu.assign(each.as<main_menu_command_set>());
            }
    }
    REQUIRE(menu);
    load_language_table(0x409);
    auto display = [&](uint32_t index) {
        kpl::utf8_string_pow2 text;
        uint32_t flags = 0;
        if (!menu->get_display(index, text, flags)) return std::string("hidden");
        return std::string(text.c_str()) + " " + std::to_string(flags);
    };
    CHECK(display(0) == "Monitor music folders 10");
    CHECK(display(1) == "hidden");
    CHECK(menu->get_sort_priority() == 0x80000000u);

    menu->execute(1, nullptr);  // monitoring on: nothing, not even a load
    CHECK_FALSE(media_library::is_loaded());
    menu->execute(0, nullptr);  // off, while not loaded: nothing else
    CHECK_FALSE(cfg_monitor_library_folders);
    CHECK(display(0) == "Monitor music folders 8");
    CHECK(display(1) == "Refresh music folders now 0");
    CHECK(f.monitors.made.empty());

    menu->execute(1, nullptr);  // loads, with flags 6, then rescans once
    REQUIRE(f.monitors.made.size() == 1);
    fake_monitor* m = f.monitors.made[0].get();
    CHECK(m->flags == std::vector<uint32_t>{6, 4});
    CHECK(library_manager::watched().at(0).flags == 6);

    menu->execute(0, nullptr);  // on again: watch and scan
    menu->execute(0, nullptr);  // off: stored state only
    CHECK(m->flags == std::vector<uint32_t>{6, 4, 0, 6});
    CHECK(f.monitors.made.size() == 1);
}

TEST_CASE("library manager: database.dat at load and save, damaged states and files, and reset") {
    manager_fixture f;
    f.folders({"D:\\b", "D:\\a", "."});
    f.portable = 0;
    f.start();
    track_handle_ref stored = track("file://D:\\a\\stored.flac");
    f.monitors.stored_tracks["file://D:\\a"] = {stored};
    std::string file = "\x55\xC7\x65\x9F\xF6\x13\x14\x48\xA9\xB1\xF1\xB6\xF7\xAD\x7F\xFC";
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto rec = [&](const std::string& k, const std::string& s) { return u32(k.size()) + k + u32(s.size()) + s; };
    f.profile.file("database.dat", file + u32(3) + rec("D:\\a", "A state") + rec("D:\\b", "damaged") +
                                       rec("D:\\gone", "not watched"));

    recording_listener l;
    auto lib = library();
    lib->register_listener(&l);
    CHECK(f.monitors.find("file://D:\\a")->stored == "A state");
    CHECK(f.monitors.find("file://D:\\b")->stored == "");  // started again without its damaged state
    CHECK(lib->contains(stored));
    CHECK(library_manager::stats().stored_tracks == 1);

    // The file is closed once the monitors are running: it can be replaced at once.
    CHECK(DeleteFileW(shell_test::wide(f.database()).c_str()));
    library_manager::save(false);
    const std::string expected = file + u32(3) + rec(".", "state of file://C:\\Vorn") +
                                 rec("D:\\a", "state of file://D:\\a") + rec("D:\\b", "state of file://D:\\b");
    CHECK(read_file(f.database()) == expected);

    library_manager::save(true);
    CHECK(read_file(f.database()) == "<missing>");
    library_manager::save(true);  // nothing to remove: no failure
    lib->unregister_listener(&l);

    // An unreadable file does not keep the library from loading; the next save replaces it.
    for (const std::string& bad : {std::string("foreign file"), file.substr(0, 9), file + u32(1) + u32(100) + "D:"}) {
        media_library::unload();
        f.profile.file("database.dat", bad);
        CHECK_FALSE(lib->contains(stored));
        CHECK(media_library::is_loaded());
        CHECK(library_manager::watched().size() == 3);
        library_manager::save(false);
        CHECK(read_file(f.database()) == expected);
    }
}

TEST_CASE("library manager: with monitoring off, a folder whose stored state is lost is read once, until whole") {
    manager_fixture f;
    cfg_monitor_library_folders = false;
    f.folders({"D:\\a", "D:\\b"});
    f.start();
    const std::string file = "\x55\xC7\x65\x9F\xF6\x13\x14\x48\xA9\xB1\xF1\xB6\xF7\xAD\x7F\xFC";
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto rec = [&](const std::string& k, const std::string& s) { return u32(k.size()) + k + u32(s.size()) + s; };
    auto flags = [] {
        std::vector<uint32_t> out;
        for (const auto& w : library_manager::watched()) out.push_back(w.flags);
        return out;
    };
    f.profile.file("database.dat", file + u32(2) + rec("D:\\a", "A state") + rec("D:\\b", "damaged"));
    auto lib = library();
    CHECK_FALSE(lib->contains(track("file://D:\\a\\x.flac")));
    fake_monitor* a = f.monitors.find("file://D:\\a");
    fake_monitor* b = f.monitors.find("file://D:\\b");
    REQUIRE(a);
    REQUIRE(b);
    CHECK(a->flags == std::vector<uint32_t>{6});  // its stored state is all there is
    CHECK(b->flags == std::vector<uint32_t>{4});  // nothing stored to show: read once, not watched
    CHECK(flags() == std::vector<uint32_t>{6, 4});

    // Not yet read whole: saved without a state (which the next run cannot read: it reads the folder again),
    // and turning monitoring on and off again does not leave it with nothing.
    b->finished = false;
    library_manager::save(false);
    CHECK(read_file(f.database()) == file + u32(2) + rec("D:\\a", "state of file://D:\\a") + rec("D:\\b", ""));
    library_manager::toggle_monitoring();
    library_manager::toggle_monitoring();
    CHECK(b->flags == std::vector<uint32_t>{4, 0, 4});
    CHECK(a->flags == std::vector<uint32_t>{6, 0, 6});

    // Read whole: saved with its state, and from then on a folder like the others.
    b->finished = true;
    library_manager::save(false);
    CHECK(read_file(f.database()) ==
          file + u32(2) + rec("D:\\a", "state of file://D:\\a") + rec("D:\\b", "state of file://D:\\b"));
    library_manager::toggle_monitoring();
    library_manager::toggle_monitoring();
    CHECK(b->flags == std::vector<uint32_t>{4, 0, 4, 0, 6});

    // A database.dat that cannot be read whole: every folder without a state is read once.
    media_library::unload();
    f.profile.file("database.dat", file + u32(2) + rec("D:\\a", "A state") + u32(100) + "D:");
    CHECK_FALSE(lib->contains(track("file://D:\\a\\x.flac")));
    CHECK(flags() == std::vector<uint32_t>{6, 4});

    // A folder added while monitoring is off, database.dat read whole: its stored state only (none yet).
    media_library::unload();
    f.profile.file("database.dat", file + u32(1) + rec("D:\\a", "A state"));
    CHECK_FALSE(lib->contains(track("file://D:\\a\\x.flac")));
    CHECK(flags() == std::vector<uint32_t>{6, 6});
}

TEST_CASE("library manager: a monitor that cannot start leaves no folder and the load fails until it can") {
    manager_fixture f;
    f.folders({"D:\\a", "D:\\b"});
    f.start();
    f.monitors.fail_url = "file://D:\\b";
    recording_listener l;
    auto lib = library();
    CHECK_THROWS_AS(lib->register_listener(&l), ketrel_io::exception_io_denied);
    CHECK_FALSE(media_library::is_loaded());
    CHECK(library_manager::watched().empty());
    f.monitors.fail_url.clear();
    lib->register_listener(&l);
    CHECK(library_manager::watched().size() == 2);
    lib->unregister_listener(&l);
}

namespace {

class library_call_thread final : public kpl::thread {
    void body() override {
        kpl::array_list<track_handle_ref> all;
        library()->list_all(all);
    }
};

}  // namespace

TEST_CASE("probe: a library call that stops the process" * doctest::skip()) {
    metadata_test::crash_probe_child_setup();
    library();
    if (metadata_test::crash_probe_argument() == "thread") {
        library_call_thread t;
        t.start();
        t.wait_and_close();
    } else {
        service_iterator it(main_menu_command_set::class_guid);
        service_ref each;
        const kpl::guid scan_guid = {0xDAE3DBD3, 0x7697, 0x48D5, {0xAF, 0x02, 0xBC, 0xC2, 0xAF, 0x99, 0x1A, 0x86}};
        while (it.next(each)) {
            auto* set = each.as<main_menu_command_set>();
            if (set->get_count() == 2 && set->get_guid(1) == scan_guid) set->execute(2, nullptr);
        }
    }
}

TEST_CASE("library manager: a call from another thread and an unknown menu index stop the process") {
    CHECK(metadata_test::crash_probe_run("probe: a library call that stops the process", "thread") ==
          kpl::crash_exception_code);
    CHECK(metadata_test::crash_probe_run("probe: a library call that stops the process", "menu") ==
          kpl::crash_exception_code);
}

TEST_CASE("library manager: a listener that unregisters another while told keeps it from hearing that report") {
    manager_fixture f;
    f.folders({"D:\\a"});
    f.start();
    auto lib = library();
    recording_listener second;
    struct unregistering final : library_change_listener {
        media_library* lib = nullptr;
        library_change_listener* other = nullptr;
        int calls = 0;
        void on_items_added(const library_track_list&) override {
            ++calls;
            lib->unregister_listener(other);
        }
        void on_items_removed(const library_track_list&) override {}
        void on_items_modified(const library_track_list&) override {}
        void on_indexing_changed(bool) override {}
    } first;
    first.lib = lib.get();
    first.other = &second;
    lib->register_listener(&first);
    lib->register_listener(&second);
    f.monitors.made.at(0)->callback->on_items_added(tracks({track("file://D:\\a\\x.flac")}));
    CHECK(first.calls == 1);
    CHECK(second.events.empty());
    lib->unregister_listener(&first);
}

namespace {

// A database.dat of the given records, in the library store's layout.
std::string database_of(const std::vector<std::pair<std::string, std::string>>& records) {
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    std::string out = "\x55\xC7\x65\x9F\xF6\x13\x14\x48\xA9\xB1\xF1\xB6\xF7\xAD\x7F\xFC" + u32(static_cast<uint32_t>(records.size()));
    for (const auto& r : records) out += u32(static_cast<uint32_t>(r.first.size())) + r.first + u32(static_cast<uint32_t>(r.second.size())) + r.second;
    return out;
}

// What a first load left behind, to compare a load that took the preload's work over with one that had none.
struct load_outcome {
    std::vector<std::string> folders;  // per watched folder: key, URL, flags, the state its monitor read, the flags it was told
    std::vector<std::string> items;    // paths, sorted
    uint32_t stored_tracks = 0;
    std::vector<std::string> log;      // debugger lines but the two timings
    bool operator==(const load_outcome& o) const {
        return folders == o.folders && items == o.items && stored_tracks == o.stored_tracks && log == o.log;
    }
};

std::ostream& operator<<(std::ostream& out, const load_outcome& o) {
    for (const auto& f : o.folders) out << "folder " << f << "\n";
    for (const auto& i : o.items) out << "item " << i << "\n";
    for (const auto& l : o.log) out << "log " << l << "\n";
    return out << "stored " << o.stored_tracks;
}

load_outcome outcome_of(const shell_test::captured_log& log, uint32_t stored_before) {
    load_outcome out;
    for (const auto& w : library_manager::watched()) {
        auto* m = dynamic_cast<fake_monitor*>(w.monitor);
        std::string line = w.key + " " + w.url + " " + std::to_string(w.flags);
        if (m) {
            line += " [" + m->stored + "]";
            for (uint32_t f : m->flags) line += " " + std::to_string(f);
        }
        out.folders.push_back(line);
    }
    kpl::array_list<track_handle_ref> all;
    library()->list_all(all);
    out.items = names(all);
    out.stored_tracks = library_manager::stats().stored_tracks - stored_before;
    std::string text = log.text.c_str();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("Library prepared: ", 0) != 0 && line.rfind("Library loaded: ", 0) != 0) out.log.push_back(line);
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST_CASE("library manager: the first load takes over what the preload made where it still fits, else loads as before") {
    shell_test::scratch_folder elsewhere("vorn-library-elsewhere");
    fake_monitor_service other;
    struct change_case {
        const char* what;
        std::vector<std::string> at_preload;                // the configured folders when the preload starts
        std::string database;
        std::function<void(manager_fixture&)> change;       // between the preload and the first use
        std::vector<std::string> taken_over;                // URLs of monitors the preload made and the load started
    };
    const std::string all_stored = database_of({{".", "dot state"}, {"D:\\a", "A state"}, {"D:\\b", "B state"}});
    const auto none = [](manager_fixture&) {};
    const change_case cases[] = {
        {"nothing changed", {"D:\\a", "D:\\b", "."}, all_stored, none,
         {"file://C:\\Vorn", "file://D:\\a", "file://D:\\b"}},
        {"a folder no longer configured", {"D:\\a", "D:\\b"}, all_stored,
         [](manager_fixture& f) { f.folders({"D:\\a"}); }, {"file://D:\\a"}},
        {"a stored folder configured since", {"D:\\a"}, all_stored,
         [](manager_fixture& f) { f.folders({"D:\\a", "D:\\b"}); }, {"file://D:\\a", "file://D:\\b"}},
        {"a folder never stored configured since", {"D:\\a"}, all_stored,
         [](manager_fixture& f) { f.folders({"D:\\a", "D:\\c"}); }, {"file://D:\\a"}},
        {"monitoring turned off", {"D:\\a", "D:\\b"}, all_stored,
         [](manager_fixture&) { cfg_monitor_library_folders = false; }, {"file://D:\\a", "file://D:\\b"}},
        {"the program folder moved", {".", "D:\\a"}, all_stored,
         [](manager_fixture& f) {
             library_manager::seams s;
             s.monitors = &f.monitors;
             s.program_folder = "C:\\Other\\";
             s.portable = 0;
             library_manager::set_seams(s);
         },
         {"file://D:\\a"}},
        {"another monitor service", {"D:\\a", "D:\\b"}, all_stored,
         [&other](manager_fixture& f) {
             other.stored_tracks = f.monitors.stored_tracks;
             library_manager::seams s;
             s.monitors = &other;
             s.program_folder = "C:\\Vorn\\";
             s.portable = 0;
             library_manager::set_seams(s);
         },
         {}},
        {"another profile folder", {"D:\\a", "D:\\b"}, all_stored,
         [&elsewhere](manager_fixture&) { profile_folder::set(("file://" + elsewhere.path).c_str()); }, {}},
        {"an unreadable database.dat", {"D:\\a", "D:\\b"}, "foreign file", none, {}},
        {"a damaged state", {"D:\\a", "D:\\b"},
         database_of({{"D:\\a", "A state"}, {"D:\\b", "damaged"}}), none, {"file://D:\\a"}},
    };
    for (const change_case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        load_outcome outcome[2];
        for (const bool preloaded : {false, true}) {
            CAPTURE(preloaded);
            manager_fixture f;
            other.made.clear();
            for (const char* url : {"file://C:\\Vorn", "file://C:\\Other", "file://D:\\a", "file://D:\\b", "file://D:\\c"})
                f.monitors.stored_tracks[url] = {track(std::string(url) + "\\stored.flac")};
            f.profile.file("database.dat", c.database);
            f.folders(c.at_preload);
            f.start();
            if (preloaded) library_manager::preload();
            c.change(f);
            media_library::startup();
            shell_test::captured_log log;
            const uint32_t stored_before = library_manager::stats().stored_tracks;
            library()->contains(track("file://D:\\a\\x.flac"));
            outcome[preloaded] = outcome_of(log, stored_before);

            std::vector<std::string> taken_over;
            for (auto* service : {&f.monitors, &other})
                for (auto& m : service->made) {
                    if (m->made_on == GetCurrentThreadId()) continue;
                    bool watched = false;
                    for (const auto& w : library_manager::watched()) watched = watched || w.monitor == m.get();
                    if (watched)
                        taken_over.push_back(m->url);
                    else
                        CHECK(m->flags.empty());  // made for nothing: never started
                }
            std::sort(taken_over.begin(), taken_over.end());
            CHECK(taken_over == (preloaded ? c.taken_over : std::vector<std::string>()));
            if (preloaded && !c.taken_over.empty()) CHECK(log.contains("Library prepared: "));
        }
        CHECK(outcome[1] == outcome[0]);
    }
}

TEST_CASE("library manager: an unload before the first use stops the preload inside a folder's load and starts nothing") {
    manager_fixture f;
    f.folders({"D:\\a", "D:\\b"});
    f.profile.file("database.dat", database_of({{"D:\\a", "A state"}, {"D:\\b", "B state"}}));
    track_handle_ref stored = track("file://D:\\a\\stored.flac");
    f.monitors.stored_tracks["file://D:\\a"] = {stored};
    // A folder whose state takes long to load (a library of a million tracks): the unload (the program's
    // exit) stops it there rather than waiting for it.
    f.monitors.prepare_ms = 20000;
    f.start();
    library_manager::preload();
    media_library::unload();
    // The worker has ended, asked to stop inside its first folder or before it; nothing was made.
    const size_t made = f.monitors.made.size();
    CHECK(made == 0);
    for (auto& m : f.monitors.made) {
        CHECK(m->made_on != GetCurrentThreadId());
        CHECK(m->flags.empty());
    }
    CHECK_FALSE(media_library::is_loaded());
    CHECK(library_manager::watched().empty());
    Sleep(400);
    CHECK(f.monitors.made.size() == made);

    // The first use then loads everything itself.
    f.monitors.prepare_ms = 0;
    f.monitors.made.clear();
    CHECK(library()->contains(stored));
    REQUIRE(f.monitors.made.size() == 2);
    for (auto& m : f.monitors.made) {
        CHECK(m->made_on == GetCurrentThreadId());
        CHECK(m->flags == std::vector<uint32_t>{0});
    }
}

namespace {

// The program's own monitor service for the manager, the effective list built.
void use_real_monitors() {
    library_manager::seams real;
    real.program_folder = "C:\\Vorn\\";
    real.portable = 0;
    library_manager::set_seams(real);
    media_library::startup();
}

// Waits until the library holds `items` tracks and every real monitor has settled.
void settle_real_monitors(uint32_t items) {
    const DWORD began = GetTickCount();
    for (bool settled = false; !settled;) {
        REQUIRE(GetTickCount() - began < 30000);
        main_thread_queue::drain(true);
        settled = library_manager::stats().items == items;
        for (const auto& w : library_manager::watched()) {
            service_ptr<directory_monitor_progress> progress;
            settled = settled && service_query(w.monitor, progress) && progress->is_settled();
        }
        if (!settled) Sleep(10);
    }
}

}  // namespace

TEST_CASE("library manager: over real monitors and stored states, the preload gives the very items of a load without it") {
    snapshot_fixtures::temp_tree tree("vorn-library-preload");
    for (const char* folder : {"x", "x\\sub", "y"}) tree.folder(folder);
    for (const char* file : {"x\\a.wav", "x\\b.wav", "x\\sub\\c.wav", "y\\d.wav"}) tree.wav(file);
    manager_fixture f;
    f.folders({tree.native("x"), tree.native("y")});
    use_real_monitors();

    // Read once with monitoring on, then saved: database.dat holds both folders' states and records.
    auto lib = library();
    lib->contains(track(tree.location("x\\a.wav")));
    settle_real_monitors(4);
    library_manager::save(false);
    media_library::unload();

    cfg_monitor_library_folders = false;  // no monitor thread: the stored states are all there is
    kpl::array_list<track_handle_ref> listed[2];
    for (const bool preloaded : {false, true}) {
        CAPTURE(preloaded);
        shell_test::captured_log log;
        const uint32_t stored_before = library_manager::stats().stored_tracks;
        if (preloaded) library_manager::preload();
        lib->list_all(listed[preloaded]);
        CHECK(library_manager::stats().stored_tracks - stored_before == 4);
        CHECK(log.contains("Library prepared: 4 tracks in ") == preloaded);
        CHECK(log.contains("Library loaded: 4 tracks in "));
        media_library::unload();
    }
    // The first list's handles are still held, so the second load found the same ones: same items, same order.
    REQUIRE(listed[0].count() == 4);
    REQUIRE(listed[1].count() == 4);
    for (uint32_t i = 0; i < 4; ++i) {
        CHECK(listed[1].items()[i].get() == listed[0].items()[i].get());
        CHECK(listed[1].items()[i]->has_info());
    }
}

TEST_CASE("library manager: over real monitors, a save writes database.dat again only once something it holds changed") {
    snapshot_fixtures::temp_tree tree("vorn-library-unchanged");
    for (const char* folder : {"x", "y"}) tree.folder(folder);
    for (const char* file : {"x\\a.wav", "x\\b.wav", "y\\c.wav"}) tree.wav(file);
    manager_fixture f;
    f.folders({tree.native("x"), tree.native("y")});
    use_real_monitors();
    auto lib = library();
    // Read once with monitoring on, then saved; from then on the stored states are all there is, but for a
    // refresh.
    lib->contains(track(tree.location("x\\a.wav")));
    settle_real_monitors(3);
    library_manager::save(false);
    media_library::unload();
    cfg_monitor_library_folders = false;
    lib->contains(track(tree.location("x\\a.wav")));
    const std::string location = "file://" + f.database();
    stored_file_stamp stamp;
    REQUIRE(stored_file_stamp_of(location, stamp));
    // Saved again with nothing changed since, the file stays as it is; a save after each change replaces it.
    const auto saved_anew = [&] {
        library_manager::save(false);
        stored_file_stamp now;
        REQUIRE(stored_file_stamp_of(location, now));
        const bool written = !(now == stamp);
        stamp = now;
        return written;
    };
    CHECK_FALSE(saved_anew());
    media_library::unload();
    lib->contains(track(tree.location("x\\a.wav")));  // loaded from database.dat
    CHECK(library_manager::stats().items == 3);
    CHECK_FALSE(saved_anew());

    kpl::array_list<track_handle_ref> all;
    lib->list_all(all);
    library_manager::on_info_changed(all);  // a tag edit: records come from the tracks' infos
    CHECK(saved_anew());
    CHECK_FALSE(saved_anew());

    tree.wav("x\\d.wav");
    library_manager::rescan_all();  // "Refresh music folders now"
    settle_real_monitors(4);
    CHECK(saved_anew());
    CHECK_FALSE(saved_anew());

    f.folders({tree.native("x")});  // a folder gone from the list: its state goes
    media_library::startup();
    media_library::apply_folder_list(library_stored_states());
    CHECK(saved_anew());
    CHECK_FALSE(saved_anew());
}

TEST_CASE("library manager: over real monitors, an exit before the monitors have checked their folders keeps the "
          "file, and one after a change they found writes it") {
    snapshot_fixtures::temp_tree tree("vorn-library-exit-save");
    tree.folder("x");
    for (const char* file : {"x\\a.wav", "x\\b.wav"}) tree.wav(file);
    manager_fixture f;
    f.folders({tree.native("x")});
    use_real_monitors();
    auto lib = library();
    lib->contains(track(tree.location("x\\a.wav")));
    settle_real_monitors(2);
    library_manager::save(false);
    const std::string location = "file://" + f.database();
    const std::string stored = read_file(f.database());
    stored_file_stamp stamp;
    REQUIRE(stored_file_stamp_of(location, stamp));

    // The next start: loaded from the file, its monitor checking the folder, the exit asked for at once. What
    // the monitor has not found yet is no change: the file stays as it is, whether or not it has finished.
    media_library::unload();
    shell_test::captured_log log;
    lib->contains(track(tree.location("x\\a.wav")));
    CHECK(library_manager::stats().items == 2);
    library_manager::save(false);
    CHECK_FALSE(log.contains("Library saved: changed"));
    stored_file_stamp now;
    REQUIRE(stored_file_stamp_of(location, now));
    CHECK(now == stamp);
    CHECK(read_file(f.database()) == stored);

    // A file the monitor found before the exit: written by it, and there at the next start without a scan.
    tree.wav("x\\c.wav");
    settle_real_monitors(3);
    library_manager::save(false);
    CHECK(log.contains(("Library saved: changed " + tree.native("x") + "\n").c_str()));
    media_library::unload();
    cfg_monitor_library_folders = false;
    lib->contains(track(tree.location("x\\a.wav")));
    CHECK(library_manager::stats().items == 3);
    CHECK(lib->contains(track(tree.location("x\\c.wav"))));
}

namespace {

// Runs the background save's check and the main-thread queue until `done` holds; false after 30 s. The
// check runs at each turn rather than each second, as the timer would run it.
bool run_queue_until(const std::function<bool()>& done) {
    const DWORD began = GetTickCount();
    while (!done()) {
        if (GetTickCount() - began > 30000) return false;
        library_manager::check_save();
        main_thread_queue::drain(true);
        Sleep(1);
    }
    return true;
}

size_t occurrences(const shell_test::captured_log& log, const std::string& what) {
    const std::string text = log.text.c_str();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The main thread looked at the folders' changes again (a check of the background save ran) after now.
bool run_queue_until_checked() {
    const LONG before = InterlockedCompareExchange(&counting_monitor::asked, 0, 0);
    return run_queue_until([&] { return InterlockedCompareExchange(&counting_monitor::asked, 0, 0) > before + 1; });
}

const char* const k_background = "Library saved in the background: changed";

library_manager::save_timings quick_saves(uint32_t settle_ms, uint32_t longest_ms, uint32_t exit_wait_ms = 30000) {
    library_manager::save_timings t;
    t.poll_ms = 1000;
    t.settle_ms = settle_ms;
    t.longest_ms = longest_ms;
    t.exit_wait_ms = exit_wait_ms;
    return t;
}

constexpr uint32_t k_hour = 3600000;

// Opens a gate from another thread, as a slow disk ends its write.
class gate_opener final : public kpl::thread {
public:
    HANDLE gate = nullptr;
    ~gate_opener() override { wait_and_close(); }

private:
    void body() override {
        Sleep(50);
        SetEvent(gate);
    }
};

}  // namespace

TEST_CASE("library manager: changes are written in the background once they settle, not per change, and the exit "
          "writes nothing written already") {
    manager_fixture f;
    f.monitors.counting = true;
    f.folders({"D:\\a", "D:\\b"});
    f.start();
    library_manager::set_save_timings(quick_saves(0, k_hour));
    shell_test::captured_log log;
    auto lib = library();
    CHECK_FALSE(lib->contains(track("file://D:\\a\\x.flac")));
    // No file yet: every folder is new to it, and it is written without an exit.
    REQUIRE(run_queue_until([&] { return log.contains(k_background); }));
    CHECK(log.contains("Library saved in the background: changed D:\\a D:\\b ("));
    const std::string file = read_file(f.database());
    CHECK(file.find("state of file://D:\\a") != std::string::npos);
    fake_monitor* a = f.monitors.find("file://D:\\a");
    REQUIRE(a);

    // A stream of changes, the main thread looking after each: while they go on, nothing is written.
    library_manager::set_save_timings(quick_saves(k_hour, k_hour));
    for (int i = 1; i <= 10; ++i) {
        InterlockedIncrement(&a->version);
        REQUIRE(run_queue_until_checked());
    }
    const track_handle_ref edited = track("file://D:\\a\\x.flac");
    a->callback->on_items_added(tracks({edited}));
    library_manager::on_info_changed(tracks({edited}));  // a tag edit: the file is behind its records too
    REQUIRE(run_queue_until_checked());
    CHECK(occurrences(log, k_background) == 1);
    CHECK(read_file(f.database()) == file);
    // Settled: one write holds the last of them.
    library_manager::set_save_timings(quick_saves(0, k_hour));
    REQUIRE(run_queue_until([&] { return occurrences(log, k_background) == 2; }));
    CHECK(log.contains("Library saved in the background: changed beside its folders D:\\a ("));
    CHECK(read_file(f.database()).find("state of file://D:\\a v10") != std::string::npos);
    for (int i = 0; i < 3; ++i) REQUIRE(run_queue_until_checked());
    CHECK(occurrences(log, k_background) == 2);

    // Changes that never settle are written at the latest the longest time after the first.
    library_manager::set_save_timings(quick_saves(k_hour, 0));
    InterlockedIncrement(&a->version);
    REQUIRE(run_queue_until([&] { return occurrences(log, k_background) == 3; }));
    CHECK(read_file(f.database()).find("state of file://D:\\a v11") != std::string::npos);

    // The exit right after it: nothing written, nothing waited for.
    const std::string written = read_file(f.database());
    library_manager::save(false);
    CHECK_FALSE(log.contains("Library saved: changed"));
    CHECK_FALSE(log.contains("Library save waited"));
    CHECK(read_file(f.database()) == written);
    // A change after the last write: the exit writes once, saying why.
    InterlockedIncrement(&a->version);
    library_manager::save(false);
    CHECK(log.contains("Library saved: changed D:\\a\n"));
    CHECK(read_file(f.database()).find("state of file://D:\\a v12") != std::string::npos);
}

TEST_CASE("library manager: which folders start a background write, and which are left to the exit") {
    const std::string header = "\x55\xC7\x65\x9F\xF6\x13\x14\x48\xA9\xB1\xF1\xB6\xF7\xAD\x7F\xFC";
    auto u32 = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
    auto file_with = [&](const char* state) {
        const std::string key = "D:\\a";
        if (!state) return header + u32(0);
        return header + u32(1) + u32(key.size()) + key + u32(static_cast<uint32_t>(std::string(state).size())) + state;
    };
    struct row {
        const char* name;
        bool counting;     // the monitor counts its changes
        const char* file;  // the folder's state in database.dat; null: no record of it
        bool read_whole;   // its monitor has read the folder
        bool changed;      // its monitor counted a change after the load
        const char* background, *exit;  // why each write says it wrote; null: it writes nothing
    };
    const row rows[] = {
        {"a stored folder, nothing changed", true, "A state", true, false, nullptr, nullptr},
        {"a stored folder changed", true, "A state", true, true, " D:\\a", nullptr},
        {"a folder new to the file", true, nullptr, true, false, " D:\\a", nullptr},
        {"a monitor counting no changes: left to the exit", false, "A state", true, false, nullptr, " D:\\a"},
        {"a monitor counting no changes, new to the file", false, nullptr, true, false, " D:\\a", " D:\\a"},
        {"a state not read, its folder not yet read again: left to the exit", true, "damaged", false, false, nullptr,
         " D:\\a"},
        {"a state not read, its folder read again", true, "damaged", true, false, " D:\\a", nullptr},
    };
    for (const row& r : rows) {
        CAPTURE(r.name);
        manager_fixture f;
        f.monitors.counting = r.counting;
        f.folders({"D:\\a"});
        f.start();
        f.profile.file("database.dat", file_with(r.file));
        library_manager::set_save_timings(quick_saves(0, k_hour));
        shell_test::captured_log log;
        library()->contains(track("file://D:\\a\\x.flac"));
        fake_monitor* a = f.monitors.latest("file://D:\\a");
        REQUIRE(a);
        a->finished = r.read_whole;
        if (r.changed) InterlockedIncrement(&a->version);
        for (int i = 0; i < 3; ++i) library_manager::check_save(), main_thread_queue::drain(true);
        library_manager::save(false);  // waits for a background write that runs, and takes its outcome in
        if (r.background)
            CHECK(log.contains((std::string(k_background) + r.background + " (").c_str()));
        else
            CHECK_FALSE(log.contains("in the background"));
        if (r.exit)
            CHECK(log.contains((std::string("Library saved: changed") + r.exit + "\n").c_str()));
        else
            CHECK_FALSE(log.contains("Library saved: changed"));
    }
}

TEST_CASE("library manager: the background save's check runs on the main-thread timer while the library is loaded") {
    manager_fixture f;
    f.monitors.counting = true;
    f.folders({"D:\\a"});
    f.start();
    library_manager::save_timings t;  // a check each second
    t.settle_ms = 0;
    library_manager::set_save_timings(t);
    shell_test::captured_log log;
    library()->contains(track("file://D:\\a\\x.flac"));
    // A folder new to the file: written once the timer's check has seen it, with nobody driving the check.
    CHECK(gui_test::pump_until([&] { return log.contains(k_background); }, 20.0));
    CHECK(read_file(f.database()).find("state of file://D:\\a") != std::string::npos);
}

TEST_CASE("library manager: an exit, unload or reset during a background write ends with a whole file, old or new") {
    manager_fixture f;
    f.monitors.counting = true;
    f.folders({"D:\\a"});
    f.start();
    auto lib = library();
    lib->contains(track("file://D:\\a\\x.flac"));
    library_manager::save(false);
    const std::string old_file = read_file(f.database());
    REQUIRE(old_file.find("state of file://D:\\a") != std::string::npos);
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::string tmp = f.database() + ".tmp";

    // A background write started and held inside the state (the library loaded again from the old file, its
    // monitor changed), for each way of ending it.
    fake_monitor* a = nullptr;
    const auto held_write = [&](uint32_t exit_wait_ms) {
        media_library::unload();
        library_manager::set_save_timings(quick_saves(0, k_hour, exit_wait_ms));
        lib->contains(track("file://D:\\a\\x.flac"));
        a = f.monitors.latest("file://D:\\a");
        REQUIRE(a);
        a->free_thread = GetCurrentThreadId();
        a->entered = entered;
        a->gate = gate;
        InterlockedIncrement(&a->version);
        REQUIRE(run_queue_until([&] { return WaitForSingleObject(entered, 0) == WAIT_OBJECT_0; }));
        CHECK(read_file(f.database()) == old_file);
    };

    SUBCASE("the exit waits for it and writes nothing more") {
        held_write(30000);
        shell_test::captured_log log;
        gate_opener opener;
        opener.gate = gate;
        opener.start();
        library_manager::save(false);
        CHECK(log.contains("Library save waited for the background write: ended"));
        CHECK(log.contains("Library saved in the background: changed D:\\a ("));
        CHECK_FALSE(log.contains("Library saved: changed"));
        const std::string header = "\x55\xC7\x65\x9F\xF6\x13\x14\x48\xA9\xB1\xF1\xB6\xF7\xAD\x7F\xFC";
        const std::string key = "D:\\a", state = "state of file://D:\\a v1";
        auto u32 = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
        CHECK(read_file(f.database()) == header + u32(1) + u32(key.size()) + key + u32(state.size()) + state);
        CHECK(read_file(tmp) == "<missing>");
    }
    SUBCASE("the exit abandons it and writes once") {
        held_write(0);
        shell_test::captured_log log;
        library_manager::save(false);
        CHECK(log.contains("Library save waited for the background write: abandoned"));
        CHECK(log.contains("Library not saved in the background (User abort; abandoned)"));
        CHECK(log.contains("Library saved: changed D:\\a\n"));
        CHECK(read_file(f.database()).find("state of file://D:\\a v1") != std::string::npos);
        CHECK(read_file(tmp) == "<missing>");
        // Written once: the next exit finds nothing to write.
        shell_test::captured_log after;
        library_manager::save(false);
        CHECK_FALSE(after.contains("Library saved"));
    }
    SUBCASE("an unload abandons it: the old file as it was") {
        held_write(30000);
        media_library::unload();
        CHECK(read_file(f.database()) == old_file);
        CHECK(read_file(tmp) == "<missing>");
    }
    SUBCASE("a reset abandons it, and nothing brings the file back") {
        held_write(30000);
        library_manager::save(true);
        CHECK(read_file(f.database()) == "<missing>");
        CHECK(read_file(tmp) == "<missing>");
        SetEvent(gate);
        InterlockedIncrement(&a->version);
        for (int i = 0; i < 3; ++i) library_manager::check_save(), main_thread_queue::drain(true), Sleep(20);
        CHECK(read_file(f.database()) == "<missing>");
    }
    media_library::unload();
    if (a) a->gate = nullptr;
    CloseHandle(gate);
    CloseHandle(entered);
}

TEST_CASE("probe: a library change written in the background and the process killed" * doctest::skip()) {
    manager_fixture f;
    f.monitors.counting = true;
    profile_folder::set(("file://" + metadata_test::crash_probe_argument()).c_str());
    f.folders({"D:\\a", "D:\\b"});
    f.start();
    library_manager::set_save_timings(quick_saves(20, k_hour));
    shell_test::captured_log log;
    auto lib = library();
    lib->contains(track("file://D:\\a\\x.flac"));
    fake_monitor* b = f.monitors.find("file://D:\\b");
    REQUIRE(b);
    InterlockedExchange(&b->version, 7);
    if (run_queue_until([&] { return log.contains(k_background); })) TerminateProcess(GetCurrentProcess(), 57);
    TerminateProcess(GetCurrentProcess(), 3);
}

TEST_CASE("library manager: a change written in the background stays when the process is killed after it") {
    shell_test::scratch_folder profile("vorn-library-killed");
    const std::string file = "\x55\xC7\x65\x9F\xF6\x13\x14\x48\xA9\xB1\xF1\xB6\xF7\xAD\x7F\xFC";
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto rec = [&](const std::string& k, const std::string& st) { return u32(k.size()) + k + u32(st.size()) + st; };
    profile.file("database.dat", file + u32(1) + rec("D:\\a", "A state"));
    CHECK(metadata_test::crash_probe_run_once("probe: a library change written in the background and the process killed",
                                              profile.path.c_str()) == 57);
    CHECK(read_file(profile.path + "\\database.dat") ==
          file + u32(2) + rec("D:\\a", "state of file://D:\\a") + rec("D:\\b", "state of file://D:\\b v7"));
}

TEST_CASE("library manager: over real monitors, a file found is written in the background") {
    snapshot_fixtures::temp_tree tree("vorn-library-background");
    tree.folder("x");
    for (const char* file : {"x\\a.wav", "x\\b.wav"}) tree.wav(file);
    manager_fixture f;
    f.folders({tree.native("x")});
    use_real_monitors();
    library_manager::set_save_timings(quick_saves(0, k_hour));
    auto lib = library();
    // Read once with monitoring on: written without an exit.
    lib->contains(track(tree.location("x\\a.wav")));
    const auto written = [&](const char* name) {
        return run_queue_until([&] { return library_manager::watched()[0].saved; }) &&
               read_file(f.database()).find(name) != std::string::npos;
    };
    settle_real_monitors(2);
    CHECK(written("b.wav"));

    // Loaded again from what the background wrote, monitoring off; a file found by a refresh is written too.
    media_library::unload();
    cfg_monitor_library_folders = false;
    lib->contains(track(tree.location("x\\a.wav")));
    CHECK(library_manager::stats().items == 2);
    tree.wav("x\\new.wav");
    library_manager::rescan_all();
    settle_real_monitors(3);
    CHECK(written("new.wav"));
}
