#pragma once
// What the shell asks of playback at start-up and shut-down (main thread). The shell cannot see the
// controller's classes, which live above it; playback/playback_lifecycle.cpp implements these calls.
//
//     playback_lifecycle::start_up();               // the controller starts; app_state.playback holds it
//     ...                                           // the message loop
//     playback_lifecycle::stop_for_shutdown();      // playback stops with reason 3 (nothing when none held)
//     playback_lifecycle::release_engine();         // app_state.playback let go, then the engine released
//     playback_lifecycle::shut_down_play_order();   // the play order lets go of its list
//
// start_up and shut_down_play_order throw exception_service_extension_not_found when the controller or the
// play order does not answer its extension interface; start_up passes on what the controller's start throws,
// and app_state.playback stays empty then.

namespace playback_lifecycle {

void start_up();
void stop_for_shutdown();
void release_engine();
void shut_down_play_order();

}  // namespace playback_lifecycle
