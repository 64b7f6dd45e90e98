#pragma once
// What the library manager's source files share (library_manager.cpp, library_folder_list.cpp,
// library_folder_monitors.cpp, library_load.cpp): the manager's state, the table of its items, the object each
// monitor reports to, and the helpers more than one of them calls. Only those files include this.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kpl/ref_list.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/library_manager.h"
#include "library/library_store.h"

namespace library_manager_parts {

class folder_callback;

struct watched_folder {
    std::string url;
    uint32_t flags = 0;
    service_ptr<folder_callback> callback;
    service_ptr<directory_monitor_instance> monitor;
    // Its stored state was lost and its monitor has not yet read the whole folder again: it is not left
    // with the stored state alone, and saving keeps no state of it, so that the next run reads it again.
    bool rebuilding = false;
    // Its monitor was made from the state database.dat holds (loaded, or saved since), and had counted this
    // many changes then (directory_monitor_progress::state_changes).
    bool stored = false;
    uint32_t stored_changes = 0;
};

// Whether a folder's monitor has read the whole folder since it last started scanning.
bool scan_done(const watched_folder& folder);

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

// The table's tracks in identity order (or in the table's own order, `sorted` false, for the one listing them
// to sort), as bare pointers: handed to workers as the library's snapshot. While one is held, the table keeps
// every track it lets go of in it (`kept`), so that each pointer stays a live track until the snapshot goes.
class item_order final : public library_track_snapshot {
public:
    std::vector<track_handle*> order;  // fixed once the order is handed out or used
    bool sorted = false;
    // Main thread only (the table's): the references the table let go of while this was handed out.
    std::vector<track_handle_ref> kept;
    std::vector<std::shared_ptr<void>> kept_blocks;  // whole tables given up (clear)

    uint32_t count() const override { return static_cast<uint32_t>(order.size()); }
    void list(library_track_array& out) const override;
    const std::vector<track_handle*>* tracks(std::vector<track_handle*>& scratch) const override;
};

// The library's items by handle: one flat table of entries found by open addressing (linear probing), so a
// library of 100,000 tracks costs one block rather than a tree node per track, and start-up fills it in one
// go (reserve). Walks by `for_each` visit entries in no particular order; what callers hand on is put in
// handle-identity order first, as a tree keyed by the handle gave it. That order of the whole table is kept
// until the table changes: every rebuild of a view lists all tracks, and a million of them sorted each time
// cost more per track than a hundred thousand. The same order is what `snapshot` hands to a worker; the
// snapshots handed out are remembered (weakly) until they go, and keep what the table lets go of meanwhile.
class item_table {
public:
    item_table() = default;
    item_table(item_table&&) = default;
    item_table& operator=(item_table&& other) {
        if (this != &other) {
            keep_slots();
            m_slots = std::move(other.m_slots);
            m_count = other.m_count;
            m_order = std::move(other.m_order);
            m_order_current = other.m_order_current;
            m_handed = std::move(other.m_handed);
            other.m_slots.clear();
            other.m_count = 0;
            other.m_order_current = false;
            other.m_handed.clear();
        }
        return *this;
    }
    ~item_table() { keep_slots(); }

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    void clear() {
        keep_slots();
        std::vector<item_entry>().swap(m_slots);
        m_order.reset();
        m_order_current = false;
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
        order_changed();
        return m_slots[at];
    }
    // Removes an entry `find` gave; later entries of its run move back so that probing stays unbroken.
    void erase(item_entry* entry) {
        size_t hole = static_cast<size_t>(entry - m_slots.data());
        order_changed();
        keep(m_slots[hole].track);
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
    // Every entry's track in identity order; holds until the table changes.
    const std::vector<track_handle*>& identity_order() {
        if (!m_order_current || !m_order->sorted) make_order(true);
        return m_order->order;
    }
    // The tracks as identity_order gives them, for a worker to list: the order made (unsorted, for the worker
    // to sort) when the table changed since the last one, nothing per track otherwise.
    // `sorted`: the order made sorted if it is not (as identity_order), for a reader on the main thread.
    std::shared_ptr<const library_track_snapshot> snapshot(bool sorted = false) {
        if (!m_order_current || (sorted && !m_order->sorted)) make_order(sorted);
        forget_gone();
        bool known = false;
        for (const std::weak_ptr<item_order>& handed : m_handed)
            if (!handed.owner_before(m_order) && !m_order.owner_before(handed)) known = true;
        if (!known) m_handed.push_back(m_order);
        return m_order;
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
    void make_order(bool sorted) {
        // A new block: the one before may be a worker's still.
        std::shared_ptr<item_order> made = std::make_shared<item_order>();
        made->order.reserve(m_count);
        for (item_entry& slot : m_slots)
            if (slot.track) made->order.push_back(slot.track.get());
        if (sorted) std::sort(made->order.begin(), made->order.end());
        made->sorted = sorted;
        m_order = std::move(made);
        m_order_current = true;
    }
    // The order made is no longer the table's: the table lets go of it, so that only snapshots still held by
    // others keep what the table lets go of from now on.
    void order_changed() {
        m_order_current = false;
        m_order.reset();
    }
    void forget_gone() {
        m_handed.erase(std::remove_if(m_handed.begin(), m_handed.end(),
                                      [](const std::weak_ptr<item_order>& w) { return w.expired(); }),
                       m_handed.end());
    }
    // A track the table lets go of stays alive in each snapshot still held.
    void keep(const track_handle_ref& track) {
        if (m_handed.empty()) return;
        forget_gone();
        for (const std::weak_ptr<item_order>& handed : m_handed)
            if (std::shared_ptr<item_order> held = handed.lock()) held->kept.push_back(track);
    }
    // The whole table let go of: its entries go to the snapshots still held (the last one to go frees them).
    void keep_slots() {
        if (m_handed.empty()) return;
        forget_gone();
        if (!m_handed.empty() && !m_slots.empty()) {
            std::shared_ptr<std::vector<item_entry>> block = std::make_shared<std::vector<item_entry>>();
            block->swap(m_slots);
            for (const std::weak_ptr<item_order>& handed : m_handed)
                if (std::shared_ptr<item_order> held = handed.lock()) held->kept_blocks.push_back(block);
        }
        m_handed.clear();
    }

    std::vector<item_entry> m_slots;  // a power of two of them; an empty track marks a free slot
    size_t m_count = 0;
    std::shared_ptr<item_order> m_order;  // identity_order's (sorted) or snapshot's, while m_order_current
    bool m_order_current = false;
    std::vector<std::weak_ptr<item_order>> m_handed;  // the snapshots handed out that may still be held
};

// Enters `tracks` into `table` as reported by `folder` (a track it reported already is left as it is), and
// appends to `added` (when given) each track no folder had reported. An array list (the monitors' own) is read
// in place, without a copy per track.
inline void enter_tracks(item_table& table, folder_callback* folder, const library_track_list& tracks,
                         kpl::array_list<track_handle_ref>* added) {
    const auto* direct = dynamic_cast<const library_track_array*>(&tracks);
    const uint32_t n = tracks.count();
    table.reserve(table.size() + n);
    track_handle_ref copy;
    for (uint32_t i = 0; i < n; ++i) {
        const track_handle_ref* track = &copy;
        if (direct)
            track = &direct->items()[i];
        else
            tracks.get_item(i, copy);
        if (!*track) continue;
        item_entry& entry = table.get(*track);
        if (entry.has(folder)) continue;
        const bool first = !entry.folder;
        entry.add(folder);
        if (first && added) added->append(*track);
    }
}

// Handles in identity order, the order the library hands its items on in.
void sort_by_identity(kpl::array<track_handle_ref>& handles);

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
    // Something database.dat does not hold yet beside the folders' own changes: a folder gone from the list,
    // a state that could not be read, a track's info changed.
    bool save_needed = false;
};

// Never destroyed: monitor threads and queued callbacks may still look at it while the process ends.
manager_state& state();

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
        // the table alone.
        const bool heard = !state().listeners.empty();
        kpl::array_list<track_handle_ref> added;
        enter_tracks(state().items, this, tracks, heard ? &added : nullptr);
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
        disable();
        kpl::array_list<track_handle_ref> all;
        state().items.for_each([&](item_entry& item) {
            if (item.has(this)) all.append(item.track);
        });
        sort_by_identity(all.items());
        remove(all);
    }
    // Later reports are ignored; what it reported stays in the table.
    void disable() { m_disabled = true; }

private:
    bool m_disabled = false;
    volatile LONG m_busy = 0;
};

void update_indexing();
directory_monitor& monitor_service();
std::string url_of(const std::string& key, const std::string& program_folder);
std::string program_folder();

// A folder about to go: its reports are ignored from now on, its tracks leave the table (`remove_tracks`;
// else the caller empties the table itself), and its monitor's thread is stopped with a bound (the release that
// follows would wait for it without one).
void let_go(watched_folder& f, bool remove_tracks = true);

// The preload worker (library_load.cpp), and the start of a new folder's monitor from what it made.
class preload_worker;
bool adopt_prepared(watched_folder& folder, const std::string& key, preload_worker* early, uint32_t flags);

void apply_effective(const library_stored_states& stored, bool stored_lost, preload_worker* early);

// The first load, when the library is not loaded yet (main thread).
void ensure_loaded();

// One write of database.dat: each folder's record (its monitor held while it writes), and what the folders
// will be marked with once it is written (main thread).
struct save_job {
    std::string location;
    std::vector<library_store::record> records;
    std::vector<const directory_monitor_instance*> monitors;  // each record's, null when it keeps no state
    std::vector<uint32_t> changes;  // the folders' change counts as they were before the write
    std::string why;                // the folders and the rest that changed since the file was written
    bool took_save_needed = false;  // save_needed was set, and cleared for this write
};
// Why database.dat is behind the library (main thread), as the debugger output gives it ("Library saved:
// changed D:\Music"): " beside its folders" when save_needed is set, then " " and the key of each folder whose
// state the file does not hold as its monitor has it (not stored, or changes counted since); empty when the
// file holds the library as it is. Each folder's change count as read goes to `changes` (0 where its monitor
// counts none), in the folders' order. `background`: the background save's question, for which two folders
// are not behind by themselves (they go with a write something else starts, and at exit): one whose monitor
// counts no changes, and one still being read again (written without a state until it has been read whole).
std::string file_behind(bool background, std::vector<uint32_t>* changes = nullptr);
// Fills `job` with the library as it is (main thread). Folders whose read-through ended are no longer rebuilding.
void make_save_job(save_job& job);
// The job written: its folders, where still watched by the same monitor, hold what the file holds.
void saved(const save_job& job);

// The background save (library_autosave.cpp; main thread). start at the first load; stop (any running write
// abandoned, no more checks) at unload and reset; finish, before the save at exit or save_now, waits up to
// `wait_ms` for a running write, else abandons it, and takes its outcome in.
void autosave_start();
void autosave_stop();
void autosave_finish(uint32_t wait_ms);
uint32_t autosave_exit_wait_ms();
// While one lives, the background check starts no write (the exit's own write is running).
class autosave_hold {
public:
    autosave_hold();
    ~autosave_hold();
    autosave_hold(const autosave_hold&) = delete;
    autosave_hold& operator=(const autosave_hold&) = delete;

private:
    bool m_was;
};

}  // namespace library_manager_parts
