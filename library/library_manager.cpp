// The library manager: the set of tracks the folders' monitors report and the listeners told about it,
// behind the media_library and library_lifecycle services. The effective folder list is in
// library_folder_list.cpp, the folders' monitors in library_folder_monitors.cpp, the lazy load of
// "database.dat" in library_load.cpp. Everything here runs on the main thread except a callback's
// accepts_file and on_busy_changed, which only touch their own counters and flag, and the preload worker,
// which touches only its own object until the main thread has waited for it.
#include "library/library_manager.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "foundation/services/preferences_group.h"
#include "foundation/services/service_registry.h"
#include "library/library_manager_parts.h"
#include "library/stored_view_prefetch.h"
#include "shell/library_lifecycle.h"
#include "shell/ui_state_service.h"

using namespace library_manager_parts;

namespace library_manager_parts {

// Handles in identity order, the order the library hands its items on in.
void sort_by_identity(kpl::array<track_handle_ref>& handles) {
    std::sort(handles.data(), handles.data() + handles.count(),
              [](const track_handle_ref& a, const track_handle_ref& b) { return a.get() < b.get(); });
}

const std::vector<track_handle*>* item_order::tracks(std::vector<track_handle*>& scratch) const {
    if (sorted) return &order;
    scratch = order;
    std::sort(scratch.begin(), scratch.end());
    return &scratch;
}

void item_order::list(library_track_array& out) const {
    // Sorted as bare pointers (made by the table's walk when it changed last), each counted once here.
    std::vector<track_handle*> scratch;
    const std::vector<track_handle*>& in_order = *tracks(scratch);
    kpl::array<track_handle_ref>& items = out.items();
    items.set_capacity(items.count() + static_cast<uint32_t>(in_order.size()));
    for (track_handle* track : in_order) items.append(track_handle_ref(track));
}

// Never destroyed: monitor threads and queued callbacks may still look at it while the process ends.
manager_state& state() {
    static manager_state* s = new manager_state;
    return *s;
}

}  // namespace library_manager_parts

namespace {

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
        // The table's order, sorted as bare pointers once after a change; each counted once here: a library
        // of a million tracks lists them on every rebuild of a view.
        const std::vector<track_handle*>& order = state().items.identity_order();
        items.clear();
        items.set_capacity(static_cast<uint32_t>(order.size()));
        for (track_handle* track : order) items.append(track_handle_ref(track));
        if (!direct) {
            kpl::list_remove_all(out);
            out.insert_from(all, 0);
        }
    }
    std::shared_ptr<const library_track_snapshot> snapshot() override {
        ensure_loaded();
        return state().items.snapshot();
    }
    std::shared_ptr<const library_track_snapshot> ordered_snapshot() override {
        ensure_loaded();
        return state().items.snapshot(true);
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

service_factory_single<library_service, media_library> g_library;

}  // namespace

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
    void unload() override { library_manager::unload_at_exit(); }
};

service_factory_single<lifecycle, library_lifecycle> g_lifecycle;

}  // namespace

namespace library_manager {

void set_seams(const seams& replacement) { state().seam = replacement; }

statistics stats() {
    statistics out;
    out.stored_tracks = state().stored_tracks;
    out.files_read = static_cast<uint32_t>(state().files_read);
    out.items = static_cast<uint32_t>(state().items.size());
    return out;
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
    if (!hit.count()) return;
    s.save_needed = true;  // the tracks' records are saved from their infos
    for_each_listener([&](library_change_listener* l) { l->on_items_modified(hit); });
}

}  // namespace library_manager
