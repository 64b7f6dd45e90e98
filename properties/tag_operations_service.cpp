// The tag_operations service object, with the hint collector and the stream info loader it makes.
#include <cstdint>

#include "foundation/kpl/exceptions.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/background_worker.h"
#include "foundation/tasks/result_notifier.h"
#include "metadata/decoding/location_tracks.h"
#include "metadata/tag_operations.h"
#include "metadata/track_info.h"
#include "properties/info_broadcast.h"
#include "properties/pending_info.h"
#include "properties/tag_operation_host.h"
#include "properties/tag_tasks.h"
#include "shell/localization.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

// Runs `Call` (an object with run()) on the main thread: at once there, else queued with a reference to
// `owner` that keeps it alive until it has run.
template <class Owner>
class main_thread_commit final : public service_counted<main_thread_callback> {
public:
    explicit main_thread_commit(Owner* owner) : m_owner(owner) {}
    void run() override { m_owner->commit_now(); }

private:
    kpl::rc_ptr<Owner> m_owner;
};

// On the main thread the commit has finished when this returns; from a worker it returns at once
// and commit_now runs later. The queued call reads the owner's lists without a lock of its own
// here, so a worker must add nothing to the owner after calling commit.
template <class Owner>
void commit_on_main_thread(Owner* owner) {
    if (main_thread::is_current()) {
        owner->commit_now();
        return;
    }
    service_ref call;
    call.attach(static_cast<main_thread_callback*>(new main_thread_commit<Owner>(owner)));
    main_thread_queue::post(call.as<main_thread_callback>());
}

// Hints only gather in m_pending on the calling thread; pending_info_commit hands them over on the
// main thread, so hints that are never committed are dropped with the collector.
class hint_collector final : public service_counted<info_hint_collector> {
public:
    void add_hint(const track_handle_ref& track, const track_info& info, uint64_t stamp, bool fresh) override {
        // Only the timestamp is known for a single hint; the other fields of the stats keep their
        // defaults.
        file_stats stats;
        stats.timestamp = stamp;
        m_pending.add(track, info, stats, fresh);
    }
    void add_hints_from_reader(const char* path, track_info_reader* reader, const abort_signal& abort) override {
        m_pending.read_whole_file(*reader, path, abort);
    }
    void commit() override {
        // With nothing gathered no call is queued.
        if (!m_pending.is_empty()) commit_on_main_thread(this);
    }
    void commit_now() { pending_info_commit(m_pending); }

private:
    pending_info m_pending;
};

// Unlike the hint collector, this one fills the handles at once on the calling thread and puts off
// only the broadcast. m_changed lists the handles whose load reported a change, until commit
// announces them.
class info_loader final : public service_counted<stream_info_loader> {
public:
    void load(const track_handle_ref& track, uint64_t stamp, byte_source& source, const abort_signal& abort) override {
        if (track->load_info(stamp, source, abort)) m_changed.append(track);
    }
    void load_location(track_handle_ref& out, const track_location& location, uint64_t stamp, byte_source& source,
                       const abort_signal& abort) override {
        track_handle_registry::get().get_handle(out, location);
        // A handle that only `out` refers to has no other holder to tell, so it stays out of the
        // broadcast. The test has to come before the append, which adds a reference itself.
        if (out->load_info(stamp, source, abort) && !out->is_sole_reference()) m_changed.append(out);
    }
    uint32_t load_placed(track_handle_ref& out, const char* path, uint32_t subsong, uint64_t stamp,
                         browse_text_block& block, uint32_t offset) override {
        track_handle_registry::get().get_handle_at(out, path, subsong);
        // Returned whether or not the load reports a change, so it starts at 0.
        uint32_t size = 0;
        if (out->load_info_placed(stamp, block, offset, size) && !out->is_sole_reference()) m_changed.append(out);
        return size;
    }
    void commit() override { commit_on_main_thread(this); }
    void commit_now() {
        kpl::array_list<track_handle_ref> changed;
        // The list is emptied before the broadcast, so anything that loads and commits again
        // meanwhile starts a fresh list and no handle is announced twice for one load.
        std::swap(changed, m_changed);
        info_broadcast(changed, 0);
    }

private:
    kpl::array_list<track_handle_ref> m_changed;
};

// What the location loaders report while resolving a location.
class resolve_sink final : public service_counted<location_track_sink> {
public:
    // `out` is kept by reference and must outlive the sink; resolve_location uses both within one
    // call.
    explicit resolve_sink(tag_track_list& out) : m_out(out) {}

    void on_location(const char*) override {}
    void on_track(const track_handle_ref& track, uint32_t, const file_stats&, uint32_t) override {
        // insert_from takes a list, so the track travels in a list of one; inserting at count()
        // keeps the order in which the loaders report.
        kpl::array_list<track_handle_ref> one;
        one.append(track);
        m_out.insert_from(one, m_out.count());
    }
    bool wants_info(const track_handle_ref& track, uint32_t, const file_stats& stats, uint32_t) override {
        return track_handle::info_is_stale(*track, stats.timestamp, true);
    }
    void on_track_info(const track_handle_ref& track, uint32_t walk_flag, const file_stats& stats,
                       const track_info& info, uint32_t flags) override {
        browse_fields_builder record;
        record.fill_from_info(info);
        // The handle gets its fields now, while the broadcast waits in m_changed until the whole
        // location is resolved. The track is listed below even when set_info reports no change. A
        // loader must report a track through on_track or on_track_info, not both, or it is listed
        // twice.
        if (track->set_info(record, stats.timestamp, pending_info::system_time(), false)) m_changed.append(track);
        on_track(track, walk_flag, stats, flags);
    }
    void make_handle(track_handle_ref& out, const track_location& location) override {
        track_handle_registry::get().get_handle(out, location);
    }
    bool accepts_file(const char*, uint32_t) override { return true; }

    kpl::array_list<track_handle_ref> m_changed;

private:
    tag_track_list& m_out;
};

// Calls the completion later on the main thread with 0, for a load that had nothing to do.
void complete_later(result_notifier* completion) {
    if (completion) main_thread_post_call(completion, 0);
}

// `owner` takes over the new task's reference and holds it during run_task, so a host that runs
// the task later must keep a reference of its own. The flags are used twice: here for the window's
// options, and unchanged inside the task, where they can silence the failure report.
void start(tag_task* task, uint32_t flags, HWND parent, const char* title_id) {
    service_ref owner;
    owner.attach(static_cast<threaded_process::task*>(task));
    tag_operation_host::current().run_task(task, tag_operation_options(flags), parent, localized_string(title_id));
}

class tag_operations_impl final : public service_static<tag_operations, tag_operations_ext, tag_operations_ext2> {
public:
    void resolve_location(const char* path, tag_track_list& out) override {
        main_thread::assert_current();
        // The raw pointer is kept beside the owning reference because m_changed is read after the
        // load.
        resolve_sink* s = new resolve_sink(out);
        service_ref held;
        held.attach(static_cast<location_track_sink*>(s));
        // The load runs on the calling thread and cannot be cancelled; `out` is complete before
        // listeners hear of the changes.
        location_load_through_services(path, *s, abort_never);
        info_broadcast(s->m_changed, 0);
    }

    void notify_changed(const tag_track_list& tracks) override {
        main_thread::assert_current();
        info_broadcast(tracks, 1);
    }

    void load_info(const tag_track_list& tracks, int mode, HWND parent, uint32_t flags, info_observer* observer,
                   result_notifier* completion) override {
        main_thread::assert_current();
        if (mode < 0 || mode > 3) kpl::crash();
        bool work = false;
        // Mode 0 needs a task only if some track lacks info: with info present, absent, present,
        // the loop stops after the second track. The other modes find work at the first track, and
        // an empty list has none in any mode.
        for (uint32_t i = 0; i < tracks.count() && !work; ++i) work = mode != 0 || !tracks.get_item(i)->has_info();
        if (!work) {
            complete_later(completion);
            return;
        }
        start(new tag_load_task(tracks, mode, flags, observer, completion), flags, parent, "dialog_title_load_info");
    }

    void update_info(const tag_track_list& tracks, info_editor* editor, HWND parent, uint32_t flags,
                     info_observer* observer, result_notifier* completion) override {
        main_thread::assert_current();
        // An empty list still starts a task; its run has no file to visit, and the completion is
        // notified from on_done.
        start(new tag_update_task(tracks, editor, flags, observer, completion), flags, parent,
              "dialog_title_update_info");
    }

    void remove_tags(const tag_track_list& tracks, HWND parent, uint32_t flags, info_observer* observer,
                     result_notifier* completion) override {
        main_thread::assert_current();
        // The task counts as a running operation from its construction, before the host has been
        // asked to run it.
        start(new tag_remove_task(tracks, flags, observer, completion), flags, parent, "dialog_title_remove_tags");
    }

    void create_info_hint_collector(service_ptr<info_hint_collector>& out) override {
        service_ref r;
        r.attach(static_cast<info_hint_collector*>(new hint_collector()));
        out.attach_ref(std::move(r));
    }

    void create_stream_info_loader(service_ptr<stream_info_loader>& out) override {
        // Each caller gets a collector of its own, with the sole reference moved into `out`;
        // nothing is shared between collectors, so each needs its own commit.
        service_ref r;
        r.attach(static_cast<stream_info_loader*>(new info_loader()));
        out.attach_ref(std::move(r));
    }

    void register_info_change_callback(info_change_callback* callback) override { info_callback_register(callback); }
    void unregister_info_change_callback(info_change_callback* callback) override {
        info_callback_unregister(callback);
    }
};

service_factory_single<tag_operations_impl, tag_operations> g_tag_operations;

}  // namespace
