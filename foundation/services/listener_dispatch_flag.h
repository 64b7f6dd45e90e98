#pragma once
// The playback listeners' dispatch mark, asked by every floor that must not run inside a dispatch.
//
//     if (playback_listener_dispatch_active) kpl::crash();   // a nested message loop would re-enter

// Set while the playback controller dispatches a notification to its listeners (main thread). The message
// loop, the main-thread queue and stop_for_shutdown stop the process when they run inside one.
extern bool playback_listener_dispatch_active;

// Stops the process (kpl::crash) off the main thread or while the playback controller dispatches a
// notification to its listeners.
void assert_not_in_playback_callback() noexcept;
