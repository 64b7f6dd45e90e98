/*
 * Checks the thread before the flag, so the plain bool is read only for a caller that passed as
 * the main thread.
 */
#include "foundation/services/listener_dispatch_flag.h"

#include "foundation/kpl/exceptions.h"
#include "foundation/services/main_thread.h"

bool playback_listener_dispatch_active = false;

void assert_not_in_playback_callback() noexcept {
    main_thread::assert_current();
    if (playback_listener_dispatch_active) kpl::crash();
}
