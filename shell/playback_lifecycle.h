#pragma once
// What the shell asks of playback at start-up and shut-down (main thread). The shell cannot see the
// controller's classes, which live above it; playback/playback_lifecycle.cpp registers the one implementation.
//
//     playback_lifecycle::get()->start_up();             // the controller starts; app_state.playback holds it
//     ...                                                // the message loop
//     playback_lifecycle::get()->stop_for_shutdown();    // playback stops with reason 3 (nothing when none held)
//     playback_lifecycle::get()->release_engine();       // app_state.playback let go, then the engine released
//     playback_lifecycle::get()->shut_down_play_order(); // the play order lets go of its list
//
// start_up and shut_down_play_order throw exception_service_extension_not_found when the controller or the
// play order does not answer its extension interface; start_up passes on what the controller's start throws,
// and app_state.playback stays empty then. get throws when the service registry holds no implementation.

#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"

class playback_lifecycle : public service_object {
public:
    static constexpr kpl::guid class_guid = {0x81232773, 0x2321, 0x4B58, {0xB0, 0x0A, 0x62, 0x02, 0x13, 0x40, 0x0C, 0xCA}};

    virtual void start_up() = 0;
    virtual void stop_for_shutdown() = 0;
    virtual void release_engine() = 0;
    virtual void shut_down_play_order() = 0;

    // The registered implementation.
    static service_ptr<playback_lifecycle> get();
};
