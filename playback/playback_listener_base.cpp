/*
 * Puts a listener into the playback listener registry at most once and takes it out again. The
 * m_added flag decides whether a call does anything, and the registry is looked up anew for each
 * call instead of being held.
 */
#include "playback/playback_listener_base.h"

#include "foundation/services/service_registry.h"

namespace {

bool listener_registry(service_ptr<playback_listener_registry>& out) {
    service_ref found;
    if (!service_class::create_instance(service_class::find(playback_listener_registry::class_guid), 0, found))
        return false;
    out.attach_ref(std::move(found));
    return true;
}

}  // namespace

void playback_listener_base::add_playback_listener(uint32_t mask, bool replay) {
    service_ptr<playback_listener_registry> registry;
    if (m_added || !listener_registry(registry)) return;
    // Set before registering, because a replay calls back into this object from within
    // register_listener.
    m_added = true;
    registry->register_listener(this, mask, replay);
}

void playback_listener_base::remove_playback_listener() {
    service_ptr<playback_listener_registry> registry;
    if (!m_added) return;
    // Cleared even when the registry is gone, so a later call, such as the destructor's, does
    // nothing.
    m_added = false;
    if (listener_registry(registry)) registry->unregister_listener(this);
}
