// The library manager: the effective folder list, one directory monitor per distinct folder, the set of
// tracks they report, the listeners and the lazy load of "database.dat". Everything here runs on the main
// thread except a callback's accepts_file and on_busy_changed, which only touch their own counters and flag,
// and the preload worker, which touches only its own object until the main thread has waited for it.
#include "library/library_manager.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "foundation/fs/local_filesystem.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/string_array.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/preferences_group.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/thread.h"
#include "foundation/win32/shell.h"
#include "foundation/win32/system_paths.h"
#include "foundation/win32/win_string.h"
#include "library/library_store.h"
#include "library/stored_view_prefetch.h"
#include "shell/app_state.h"
#include "shell/debug_log.h"
#include "shell/library_lifecycle.h"
#include "foundation/tasks/main_thread_queue.h"
#include "shell/ui_state_service.h"

// {F44473BB-9025-4204-AFB5-8F46C2102298}
config_bool cfg_use_windows_library_folders({0xF44473BB, 0x9025, 0x4204, {0xAF, 0xB5, 0x8F, 0x46, 0xC2, 0x10, 0x22, 0x98}},
                                            true);
// {5AA02BF0-431E-4460-B1F0-9EE74D02754F}
config_string_list cfg_library_folders({0x5AA02BF0, 0x431E, 0x4460, {0xB1, 0xF0, 0x9E, 0xE7, 0x4D, 0x02, 0x75, 0x4F}});
// {A0AA0DBF-C6D0-4DB7-BC23-E2AF96BDBEC4}
config_bool cfg_monitor_library_folders({0xA0AA0DBF, 0xC6D0, 0x4DB7, {0xBC, 0x23, 0xE2, 0xAF, 0x96, 0xBD, 0xBE, 0xC4}},
                                        true);

namespace {

constexpr kpl::guid music_library_folder = {0x2112AB0A, 0xC86A, 0x4FFE, {0xA3, 0x68, 0x0D, 0xE9, 0x6E, 0x47, 0x01, 0x2E}};

class folder_callback;

struct watched_folder {
    std::string url;
    uint32_t flags = 0;
    service_ptr<folder_callback> callback;
    service_ptr<directory_monitor_instance> monitor;
    // Its stored state was lost and its monitor has not yet read the whole folder again: it is not left
    // with the stored state alone, and saving keeps no state of it, so that the next run reads it again.
    bool rebuilding = false;
};

// Whether a folder's monitor has read the whole folder since it last started scanning.
bool scan_done(const watched_folder& folder) {
    if (!folder.monitor || folder.flags == (directory_monitor_skip_rescan | directory_monitor_no_watch)) return false;
    service_ptr<directory_monitor_progress> progress;
    if (service_query(folder.monitor.get(), progress)) return progress->is_settled();
    return folder.monitor->is_finished();
}

// An item and the watched folders that currently report it: nearly always one, held without a list of its
// own (there is one entry per track of the library).
struct item_entry {
    track_handle_ref track;
    folder_callback* folder = nullptr;                       // the first of them; null: none
    std::unique_ptr<std::vector<folder_callback*>> others;  // overlapping folders that report it too

    bool has(const folder_callback* f) const {
        return folder == f || (others && std::find(others->begin(), others->end(), f) != others->end());
    }
    void add(folder_callback* f) {
        if (!folder) {
            folder = f;
            return;
        }
        if (!others) others.reset(new std::vector<folder_callback*>);
        others->push_back(f);
    }
    // False when `f` did not report it.
    bool remove(const folder_callback* f) {
        if (folder == f) {
            folder = nullptr;
            if (others && !others->empty()) {
                folder = others->back();
                others->pop_back();
            }
        } else {
            if (!others) return false;
            auto it = std::find(others->begin(), others->end(), f);
            if (it == others->end()) return false;
            others->erase(it);
        }
        if (others && others->empty()) others.reset();
        return true;
    }
};

// The library's items by handle: one flat table of entries found by open addressing (linear probing), so a
// library of 100,000 tracks costs one block rather than a tree node per track, and start-up fills it in one
// go (reserve). Walks by `for_each` visit entries in no particular order; what callers hand on is put in
// handle-identity order first, as a tree keyed by the handle gave it.
class item_table {
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    void clear() {
        std::vector<item_entry>().swap(m_slots);
        m_count = 0;
    }
    // Room for `count` entries in all without growing again: at most four fifths of the slots are taken.
    void reserve(size_t count) {
        size_t wanted = 16;
        while (wanted * 4 < count * 5 + 5) wanted *= 2;
        if (wanted > m_slots.size()) rehash(wanted);
    }
    item_entry* find(const track_handle* key) {
        if (!key || m_slots.empty()) return nullptr;
        for (size_t at = slot_of(key);; at = (at + 1) & mask()) {
            item_entry& slot = m_slots[at];
            if (!slot.track) return nullptr;
            if (slot.track.get() == key) return &slot;
        }
    }
    // The entry of `track`, made (holding the track, reported by no folder yet) when there is none.
    item_entry& get(const track_handle_ref& track) {
        if (item_entry* found = find(track.get())) return *found;
        reserve(m_count + 1);
        size_t at = slot_of(track.get());
        while (m_slots[at].track) at = (at + 1) & mask();
        m_slots[at].track = track;
        ++m_count;
        return m_slots[at];
    }
    // Removes an entry `find` gave; later entries of its run move back so that probing stays unbroken.
    void erase(item_entry* entry) {
        size_t hole = static_cast<size_t>(entry - m_slots.data());
        m_slots[hole] = item_entry();
        --m_count;
        for (size_t at = (hole + 1) & mask(); m_slots[at].track; at = (at + 1) & mask()) {
            const size_t home = slot_of(m_slots[at].track.get());
            // The entry may fill the hole when its home is not within (hole, at], cyclically.
            const bool stays = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
            if (stays) continue;
            m_slots[hole] = std::move(m_slots[at]);
            m_slots[at] = item_entry();
            hole = at;
        }
    }
    template <class Visit>
    void for_each(Visit visit) {
        for (item_entry& slot : m_slots)
            if (slot.track) visit(slot);
    }

private:
    size_t mask() const { return m_slots.size() - 1; }
    size_t slot_of(const track_handle* key) const {
        const uint64_t bits = reinterpret_cast<uintptr_t>(key);
        return static_cast<size_t>(((bits >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void rehash(size_t slots) {
        std::vector<item_entry> old(slots);
        old.swap(m_slots);
        for (item_entry& entry : old) {
            if (!entry.track) continue;
            size_t at = slot_of(entry.track.get());
            while (m_slots[at].track) at = (at + 1) & mask();
            m_slots[at] = std::move(entry);
        }
    }

    std::vector<item_entry> m_slots;  // a power of two of them; an empty track marks a free slot
    size_t m_count = 0;
};

// Handles in identity order, the order the library hands its items on in.
void sort_by_identity(kpl::array<track_handle_ref>& handles) {
    std::sort(handles.data(), handles.data() + handles.count(),
              [](const track_handle_ref& a, const track_handle_ref& b) { return a.get() < b.get(); });
}

struct manager_state {
    std::vector<std::string> effective;
    std::map<std::string, watched_folder> folders;
    item_table items;
    std::vector<library_change_listener*> listeners;
    volatile bool indexing = false;
    bool loaded = false;
    library_manager::seams seam;
    uint32_t stored_tracks = 0;
    volatile LONG files_read = 0;
};

// Never destroyed: monitor threads and queued callbacks may still look at it while the process ends.
manager_state& state() {
    static manager_state* s = new manager_state;
    return *s;
}

template <class Call>
void for_each_listener(Call call) {
    // A listener may unregister (itself or another) while it is told: walk a copy, and skip one that left.
    std::vector<library_change_listener*> listeners = state().listeners;
    for (library_change_listener* l : listeners) {
        const auto& now = state().listeners;
        if (std::find(now.begin(), now.end(), l) != now.end()) call(l);
    }
}

class indexing_update final : public service_counted<main_thread_callback> {
public:
    void run() override;
};

// The object each monitor reports to: the tracks it reported, whether the folder is still watched, and
// whether the monitor is busy.
class folder_callback final : public service_counted<folder_monitor_callback> {
public:
    bool accepts_file(const char*) override {
        InterlockedIncrement(&state().files_read);
        return true;
    }
    void on_items_added(const library_track_list& tracks) override {
        if (!m_disabled) add(tracks);
    }
    void on_items_removed(const library_track_list& tracks) override {
        if (!m_disabled) remove(tracks);
    }
    void on_busy_changed(bool busy) override {
        const LONG value = busy ? 1 : 0;
        if (InterlockedExchange(&m_busy, value) == value) return;
        indexing_update* update = new indexing_update;
        try {
            main_thread_queue::post(update);
        } catch (...) {
        }
        update->release();
    }

    bool busy() const { return m_busy != 0; }

    void add(const library_track_list& tracks) {
        // The new items are gathered only for listeners: the first load, before any view registers, fills
        // the table alone. An array list (the monitors' own) is read in place, without a copy per track.
        const bool heard = !state().listeners.empty();
        const auto* direct = dynamic_cast<const library_track_array*>(&tracks);
        kpl::array_list<track_handle_ref> added;
        const uint32_t n = tracks.count();
        state().items.reserve(state().items.size() + n);
        track_handle_ref copy;
        for (uint32_t i = 0; i < n; ++i) {
            const track_handle_ref* track = &copy;
            if (direct)
                track = &direct->items()[i];
            else
                tracks.get_item(i, copy);
            if (!*track) continue;
            item_entry& entry = state().items.get(*track);
            if (entry.has(this)) continue;
            const bool first = !entry.folder;
            entry.add(this);
            if (first && heard) added.append(*track);
        }
        if (added.count()) for_each_listener([&](library_change_listener* l) { l->on_items_added(added); });
    }

    void remove(const library_track_list& tracks) {
        kpl::array_list<track_handle_ref> removed;
        const uint32_t n = tracks.count();
        for (uint32_t i = 0; i < n; ++i) {
            track_handle_ref track = tracks.get_item(i);
            if (!track) continue;
            item_entry* entry = state().items.find(track.get());
            if (!entry || !entry->remove(this)) continue;
            if (!entry->folder) {
                removed.append(entry->track);
                state().items.erase(entry);
            }
        }
        if (removed.count()) for_each_listener([&](library_change_listener* l) { l->on_items_removed(removed); });
    }

    // The folder is no longer watched: later reports are ignored and everything it reported goes.
    void stop() {
        m_disabled = true;
        kpl::array_list<track_handle_ref> all;
        state().items.for_each([&](item_entry& item) {
            if (item.has(this)) all.append(item.track);
        });
        sort_by_identity(all.items());
        remove(all);
    }

private:
    bool m_disabled = false;
    volatile LONG m_busy = 0;
};

void update_indexing() {
    manager_state& s = state();
    bool any = false;
    for (auto& f : s.folders)
        if (f.second.callback && f.second.callback->busy()) any = true;
    if (any == s.indexing) return;
    s.indexing = any;
    for_each_listener([&](library_change_listener* l) { l->on_indexing_changed(any); });
}

void indexing_update::run() { update_indexing(); }

directory_monitor& monitor_service() {
    if (state().seam.monitors) return *state().seam.monitors;
    static service_ptr<directory_monitor> service;
    if (!service) service_class::get_single(service);
    return *service;
}

std::string url_of(const std::string& key, const std::string& program_folder) {
    std::string url("file://");
    url += key == "." ? program_folder : key;
    if (url.size() > 1 && url.back() == '\\') {
        const char before = url[url.size() - 2];
        if (before != ':' && before != '\\') url.pop_back();
    }
    return url;
}

std::string program_folder() {
    const manager_state& s = state();
    if (!s.seam.program_folder.empty()) return s.seam.program_folder;
    kpl::utf8_string_pow2 path;
    if (app_state.program_path.length())
        path = app_state.program_path.c_str();
    else
        get_program_path(path);
    std::string text(path.c_str(), path.length());
    const size_t cut = text.find_last_of("/:\\|");
    return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

bool portable() {
    const int p = state().seam.portable;
    return p < 0 ? app_state.portable_library : p != 0;
}

void start_monitor(watched_folder& folder, file_stream* stored, uint32_t flags) {
    service_ptr<folder_callback> callback;
    callback.assign(new folder_callback);
    callback->release();  // the new object's own count now belongs to `callback`
    folder.callback = callback;
    if (stored) stored->seek(0, abort_never);
    folder.flags = flags;
    library_track_array initial;
    monitor_service().create_monitor(folder.monitor, callback.get(), folder.url.c_str(), stored, flags, initial);
    state().stored_tracks += initial.count();
    if (initial.count()) callback->on_items_added(initial);
}

uint32_t elapsed_ms(const LARGE_INTEGER& begin) {
    LARGE_INTEGER end = {}, frequency = {};
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint32_t>(frequency.QuadPart ? (end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart : 0);
}

// The first load's heavy part, done on a thread of its own while the window stays free (the tag view starts it
// once it has shown its stored items): database.dat read, and for each stored folder a monitor made and
// loaded from its state but not started, with the
// callback it will report to. Until the main thread has waited for the thread, only the thread touches the
// object past its inputs; the main thread then takes the results over (take_preload).
class preload_worker final : public kpl::thread {
public:
    struct folder {
        std::string key, url;
        service_ptr<folder_callback> callback;
        service_ptr<directory_monitor_instance> monitor;  // null: making it failed, the folder's own load says how
        library_track_array initial;
    };

    // Given by the main thread before the start.
    std::string location;
    std::string program_folder;
    directory_monitor* service = nullptr;  // whose monitors these are
    service_ptr<directory_monitor_deferred> deferred;
    // The results, read once the thread has ended.
    library_stored_states stored;
    bool stored_lost = false;
    std::string error;  // of database.dat's load, as library_store::load gives it
    std::vector<folder> folders;
    bool failed = false;  // something outside the folders' own loads threw: nothing here is used
    uint32_t tracks = 0;
    uint32_t own_ms = 0;

    ~preload_worker() override {
        abandon();
        wait_and_close();
    }

    // Asks the thread to stop before its next folder (any thread).
    void abandon() { InterlockedExchange(&m_abandoned, 1); }

    folder* find(const std::string& key) {
        for (folder& f : folders)
            if (f.key == key) return &f;
        return nullptr;
    }

private:
    void body() override {
        LARGE_INTEGER begin = {};
        QueryPerformanceCounter(&begin);
        // Nothing may leave the thread's entry: a failure is kept, and the main thread loads everything itself.
        try {
            stored_lost = !library_store::load(location.c_str(), stored, &error);
            for (auto& entry : stored) {
                if (InterlockedCompareExchange(&m_abandoned, 0, 0)) break;
                if (!entry.second) continue;
                folders.emplace_back();
                folder& f = folders.back();
                f.key = entry.first;
                f.url = url_of(f.key, program_folder);
                f.callback.assign(new folder_callback);
                f.callback->release();  // the new object's own count now belongs to `callback`
                try {
                    entry.second->seek(0, abort_never);
                    deferred->prepare_monitor(f.monitor, f.callback.get(), f.url.c_str(), entry.second.get(),
                                              f.initial);
                    tracks += f.initial.count();
                } catch (...) {
                    // A state that cannot be read: the main thread's own attempt fails again and says so.
                    f.monitor.release();
                    kpl::list_remove_all(f.initial);
                }
            }
        } catch (...) {
            failed = true;
        }
        own_ms = elapsed_ms(begin);
    }

    volatile LONG m_abandoned = 0;
};

// The preload worker, from preload until the first load or unload takes it (main thread).
preload_worker* g_preload = nullptr;

// The worker, ended, when one was started; null otherwise.
std::unique_ptr<preload_worker> take_preload() {
    std::unique_ptr<preload_worker> taken(g_preload);
    g_preload = nullptr;
    if (taken) taken->wait_and_close();
    return taken;
}

// Starts the monitor of a new folder from what the preload made of it, when that was made from this very
// state for the same URL by today's monitor service; false leaves the folder to start_monitor.
bool adopt_prepared(watched_folder& folder, const std::string& key, preload_worker* early, uint32_t flags) {
    if (!early) return false;
    preload_worker::folder* made = early->find(key);
    if (!made || !made->monitor || made->url != folder.url) return false;
    folder.callback = std::move(made->callback);
    folder.flags = flags;
    folder.monitor = std::move(made->monitor);
    folder.monitor->set_flags(flags);  // its thread starts here, as create_monitor would have started it
    state().stored_tracks += made->initial.count();
    if (made->initial.count()) folder.callback->on_items_added(made->initial);
    return true;
}

void apply_effective(const library_stored_states& stored, bool stored_lost, preload_worker* early);

class wake_up final : public service_counted<main_thread_callback> {
public:
    void run() override {}
};

void ensure_loaded() {
    main_thread::assert_current();
    manager_state& s = state();
    if (s.loaded) return;
    // Set first: a listener told about the first items may ask the library again.
    s.loaded = true;
    LARGE_INTEGER begin = {};
    QueryPerformanceCounter(&begin);
    try {
        library_stored_states stored;
        std::string error;
        bool stored_lost;
        const std::string location = library_store::location();
        std::unique_ptr<preload_worker> early = take_preload();
        const uint32_t waited_ms = elapsed_ms(begin);
        if (early && (early->failed || early->location != location || early->service != &monitor_service()))
            early.reset();
        if (early) {
            kpl::utf8_string_pow2 line("Library prepared: ");
            line << early->tracks << " tracks in " << early->own_ms << " ms (waited for " << waited_ms << " ms)";
            debug_log(line.c_str());
            stored.swap(early->stored);
            stored_lost = early->stored_lost;
            error = early->error;
        } else {
            stored_lost = !library_store::load(location.c_str(), stored, &error);
        }
        if (stored_lost) {
            std::string line("Library file could not be read (");
            line += error + "); its folders are read again and the file replaced at the next save";
            debug_log(line.c_str());
        }
        apply_effective(stored, stored_lost, early.get());
        if (early) {
            // The worker's record loads announce their changes through the main-thread queue, possibly posted
            // before the hidden window existed: a wake-up makes the queue run them.
            wake_up* wake = new wake_up;
            try {
                main_thread_queue::post(wake);
            } catch (...) {
            }
            wake->release();
        }
    } catch (...) {
        media_library::unload();
        throw;
    }
    // For whoever times start-up from the debugger output ("Library loaded: 1200 tracks in 35 ms"): the main
    // thread's own time here, a wait for the preload included.
    kpl::utf8_string_pow2 line("Library loaded: ");
    line << static_cast<uint32_t>(s.items.size()) << " tracks in " << elapsed_ms(begin) << " ms";
    debug_log(line.c_str());
}

class library_service final : public service_static<media_library> {
public:
    bool contains(const track_handle_ref& track) override {
        ensure_loaded();
        return track && state().items.find(track.get()) != nullptr;
    }
    void enumerate(library_enum_callback& callback) override {
        kpl::array_list<track_handle_ref> all;
        list_all(all);
        for (uint32_t i = 0; i < all.count(); ++i)
            if (!callback.on_item(all.items()[i])) break;
    }
    void list_all(library_track_list& out) override {
        ensure_loaded();
        kpl::array_list<track_handle_ref> all;
        // An array list (what the views pass) is filled in place.
        auto* direct = dynamic_cast<kpl::array_list<track_handle_ref>*>(&out);
        kpl::array_list<track_handle_ref>& into = direct ? *direct : all;
        kpl::array<track_handle_ref>& items = into.items();
        // Sorted as bare pointers, then counted once each: a library of 100,000 tracks lists them on every
        // rebuild of a view.
        std::vector<track_handle*> order;
        order.reserve(state().items.size());
        state().items.for_each([&](item_entry& item) { order.push_back(item.track.get()); });
        std::sort(order.begin(), order.end());
        items.clear();
        items.set_capacity(static_cast<uint32_t>(order.size()));
        for (track_handle* track : order) items.append(track_handle_ref(track));
        if (!direct) {
            kpl::list_remove_all(out);
            out.insert_from(all, 0);
        }
    }
    void show_preferences() override {
        service_ptr<ui_state_service> ui;
        service_class::get_single(ui);
        ui->show_preferences(preferences_place::folders_page);
    }
    void register_listener(library_change_listener* listener) override {
        ensure_loaded();
        state().listeners.push_back(listener);
    }
    void unregister_listener(library_change_listener* listener) override {
        ensure_loaded();
        auto& l = state().listeners;
        for (size_t i = l.size(); i-- > 0;)
            if (l[i] == listener) l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
    }
    bool is_indexing() override { return state().indexing; }
};

// A folder about to go: its reports are ignored from now on, and its monitor's thread is stopped with a bound
// (the release that follows would wait for it without one).
void let_go(watched_folder& f) {
    if (f.callback) f.callback->stop();
    if (f.monitor) f.monitor->set_flags(directory_monitor_no_watch | directory_monitor_skip_rescan);
}

service_factory_single<library_service, media_library> g_library;

}  // namespace

void media_library::startup() {
    manager_state& s = state();
    s.effective.clear();
    if (portable()) {
        s.effective.push_back(".");
    } else if (cfg_use_windows_library_folders) {
        std::vector<std::string> system;
        if (s.seam.system_folders)
            s.seam.system_folders(system);
        else
            library_manager::system_music_folders(system);
        for (const std::string& path : system) {
            kpl::utf8_string_pow2 canonical;
            if (local_filesystem::canonicalize(path.c_str(), canonical, false) &&
                std::strncmp(canonical.c_str(), "file://", 7) == 0)
                s.effective.push_back(std::string(canonical.c_str() + 7));
            else
                s.effective.push_back(path);
        }
    }
    const kpl::string_array& configured = cfg_library_folders.get();
    for (uint32_t i = 0; i < configured.count(); ++i)
        s.effective.push_back(std::string(configured[i].c_str(), configured[i].length()));
}

void media_library::apply_folder_list(const library_stored_states& stored) {
    library_manager::apply_folders(stored, false);
}

void media_library::unload() {
    manager_state& s = state();
    // A preload nobody took over: it stops before its next folder, and what it made goes unstarted.
    if (g_preload) g_preload->abandon();
    take_preload();
    stored_view_prefetch::drop();
    s.loaded = false;
    for (auto& f : s.folders) let_go(f.second);
    // Monitors end here: each release stops its thread (one left inside a slow call holds its monitor until
    // it ends).
    s.folders.clear();
    s.items.clear();
    update_indexing();
}

bool media_library::is_loaded() { return state().loaded; }

namespace {

// The shell's start-up and shut-down calls.
class lifecycle final : public service_static<library_lifecycle> {
public:
    // The first view's stored items are read on a worker from here on, while the window is made.
    void startup() override {
        media_library::startup();
        stored_view_prefetch::start_for_first_view();
    }
    void unload() override { media_library::unload(); }
};

service_factory_single<lifecycle, library_lifecycle> g_lifecycle;

void apply_effective(const library_stored_states& stored, bool stored_lost, preload_worker* early) {
    manager_state& s = state();
    const std::set<std::string> wanted(s.effective.begin(), s.effective.end());
    for (auto it = s.folders.begin(); it != s.folders.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        let_go(it->second);
        it = s.folders.erase(it);
    }

    const uint32_t flags = cfg_monitor_library_folders ? 0u : 6u;
    // A folder whose stored state is lost, while monitoring is off: read once without watching, since the
    // stored state alone would leave it empty.
    const uint32_t rebuild_flags = flags & ~directory_monitor_skip_rescan;
    for (const std::string& key : s.effective) {
        auto found = s.folders.find(key);
        if (found != s.folders.end()) {
            watched_folder& f = found->second;
            if (f.rebuilding && scan_done(f)) f.rebuilding = false;
            const uint32_t now = f.rebuilding ? rebuild_flags : flags;
            if (f.flags == now) continue;
            const bool watch_changed = ((f.flags ^ now) & directory_monitor_no_watch) != 0;
            f.flags = now;
            if (watch_changed && f.monitor)
                f.monitor->set_flags((now & directory_monitor_no_watch) ? now : now & ~directory_monitor_skip_rescan);
            continue;
        }
        watched_folder& f = s.folders[key];
        try {
            f.url = library_manager::folder_url(key);
            auto state_of = stored.find(key);
            if (state_of != stored.end() && state_of->second) {
                if (adopt_prepared(f, key, early, flags)) continue;
                try {
                    start_monitor(f, state_of->second.get(), flags);
                } catch (const std::exception& e) {
                    std::string line("Stored state of ");
                    line += key + " could not be read (" + e.what() + "); the folder is read again";
                    debug_log(line.c_str());
                    f.rebuilding = true;
                    start_monitor(f, nullptr, rebuild_flags);
                }
            } else if (stored_lost) {
                f.rebuilding = true;
                start_monitor(f, nullptr, rebuild_flags);
            } else {
                start_monitor(f, nullptr, flags);
            }
        } catch (...) {
            let_go(f);
            s.folders.erase(key);
            throw;
        }
    }
}

}  // namespace

namespace library_manager {

void apply_folders(const library_stored_states& stored, bool stored_lost) { apply_effective(stored, stored_lost, nullptr); }

bool preload_running() {
    return g_preload && g_preload->is_started() && WaitForSingleObject(g_preload->handle(), 0) == WAIT_TIMEOUT;
}

void preload() {
    main_thread::assert_current();
    manager_state& s = state();
    if (s.loaded || g_preload) return;
    try {
        std::unique_ptr<preload_worker> early(new preload_worker);
        early->location = library_store::location();
        if (early->location.empty()) return;
        directory_monitor& service = monitor_service();
        if (!service_query(&service, early->deferred)) return;
        early->service = &service;
        early->program_folder = program_folder();
        early->start();
        g_preload = early.release();
    } catch (...) {
        // The first load then reads everything itself.
    }
}

void set_seams(const seams& replacement) { state().seam = replacement; }

void system_music_folders(std::vector<std::string>& out) {
    kpl::string_array paths;
    if (known_folder_paths(music_library_folder, paths)) {
        for (uint32_t i = 0; i < paths.count(); ++i) out.push_back(std::string(paths[i].c_str(), paths[i].length()));
        return;
    }
    typedef HRESULT(WINAPI * known_folder_path_fn)(const GUID&, DWORD, HANDLE, wchar_t**);
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    auto known_folder_path =
        shell ? reinterpret_cast<known_folder_path_fn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")))
              : nullptr;
    if (known_folder_path) {
        wchar_t* path = nullptr;
        if (SUCCEEDED(known_folder_path(reinterpret_cast<const GUID&>(known_folder_music), 0, nullptr, &path)) && path)
            out.push_back(utf16_to_utf8_string(path).c_str());
        if (path) CoTaskMemFree(path);
        return;
    }
    wchar_t path[MAX_PATH + 1] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_MYMUSIC, nullptr, SHGFP_TYPE_CURRENT, path)))
        out.push_back(utf16_to_utf8_string(path).c_str());
}

std::string folder_url(const std::string& key) { return url_of(key, program_folder()); }

const std::vector<std::string>& effective_list() { return state().effective; }

std::vector<watched_folder_view> watched() {
    std::vector<watched_folder_view> out;
    for (auto& f : state().folders)
        out.push_back({f.first, f.second.url, f.second.flags, f.second.monitor.get(),
                       f.second.callback && f.second.callback->busy()});
    return out;
}

statistics stats() {
    statistics out;
    out.stored_tracks = state().stored_tracks;
    out.files_read = static_cast<uint32_t>(state().files_read);
    out.items = static_cast<uint32_t>(state().items.size());
    return out;
}

void save(bool reset) {
    manager_state& s = state();
    if (!s.loaded && !reset) return;
    const std::string location = library_store::location();
    if (reset) {
        library_store::remove(location.c_str());
        return;
    }
    std::vector<library_store::record> records;
    for (auto& f : s.folders) {
        if (f.second.rebuilding && scan_done(f.second)) f.second.rebuilding = false;
        // A folder still being read again keeps an empty state, which the next run cannot read either.
        directory_monitor_instance* monitor = f.second.rebuilding ? nullptr : f.second.monitor.get();
        records.push_back({f.first, [monitor](byte_sink& out, const abort_signal& abort) {
                               if (monitor) monitor->save_state(out, abort);
                           }});
    }
    library_store::save(location.c_str(), records);
}

void toggle_monitoring() {
    cfg_monitor_library_folders = !cfg_monitor_library_folders;
    if (state().loaded) media_library::apply_folder_list(library_stored_states());
}

void rescan_all() {
    if (cfg_monitor_library_folders) return;
    ensure_loaded();
    for (auto& f : state().folders)
        if (f.second.monitor) f.second.monitor->set_flags(f.second.flags & ~directory_monitor_skip_rescan);
}

void on_info_changed(const library_track_list& tracks) {
    manager_state& s = state();
    if (s.items.empty()) return;
    kpl::array_list<track_handle_ref> hit;
    const uint32_t n = tracks.count();
    for (uint32_t i = 0; i < n; ++i) {
        track_handle_ref track = tracks.get_item(i);
        if (track && s.items.find(track.get())) hit.append(track);
    }
    if (hit.count()) for_each_listener([&](library_change_listener* l) { l->on_items_modified(hit); });
}

}  // namespace library_manager
