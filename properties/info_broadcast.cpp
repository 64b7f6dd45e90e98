/*
 * Delivers a track change to the registered services first and then to the callback set. Both
 * public paths, broadcasting and registering, assert the main thread, and that is what guards the
 * set, as there is no lock. Receivers get a list without repeated tracks.
 */
#include "properties/info_broadcast.h"

#include <set>

#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "shell/crash_handler.h"

namespace {

// Built on first use, so registering does not depend on the order in which static objects are set
// up.
std::set<info_change_callback*>& callbacks() {
    static std::set<info_change_callback*> set;
    return set;
}

void send(const kpl::ref_list<track_handle_ref>& tracks, uint8_t flag) {
    service_iterator it(info_change_notify::class_guid);
    service_ref each;
    while (it.next(each)) each.as<info_change_notify>()->on_info_changed(tracks, flag);
    // Walked over a copy, each callback looked up again before its call: one unregistered by an earlier
    // callback may already be gone.
    const std::set<info_change_callback*> copy = callbacks();
    for (info_change_callback* callback : copy)
        if (callbacks().count(callback) != 0) callback->on_info_changed(tracks, flag);
}

}  // namespace

void info_broadcast(const kpl::ref_list<track_handle_ref>& tracks, uint8_t flag) {
    main_thread::assert_current();
    if (tracks.count() == 0) return;
    try {
        // A single track cannot repeat, so the caller's list goes out without a copy.
        if (tracks.count() == 1) {
            send(tracks, flag);
            return;
        }
        // The caller's list is const, so sorting and removing repeats happen on a copy.
        kpl::array_list<track_handle_ref> sorted;
        sorted.insert_from(tracks, 0);
        handle_list_remove_duplicates(sorted);
        send(sorted, flag);
    } catch (...) {
        crash_from_callback();
    }
}

void info_callback_register(info_change_callback* callback) {
    main_thread::assert_current();
    callbacks().insert(callback);
}

void info_callback_unregister(info_change_callback* callback) {
    main_thread::assert_current();
    // Erasing a pointer that is not in the set does nothing.
    callbacks().erase(callback);
}
