#pragma once
// What the shell asks of the music library at start-up and shut-down (main thread). The library lives above
// the shell; library/library_manager.cpp implements these calls with media_library's own.
//
//     library_lifecycle::startup();   // media_library::startup: the effective folder list, nothing loaded
//     library_lifecycle::unload();    // media_library::unload: monitors stopped, every item removed

namespace library_lifecycle {

void startup();
void unload();

}  // namespace library_lifecycle
