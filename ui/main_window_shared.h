#pragma once
// What the main window's source files share (ui/main_window_object.h is split by concern over
// main_window_*.cpp): the services it calls and a few helpers. Only those files include this.
#include <windows.h>

#include <string>

class playback_controller;
class play_order_manager;
class playback_listener_registry;

namespace main_window_shared {

constexpr UINT_PTR k_seek_timer = 51234;

playback_controller& controller();
play_order_manager& play_order();
playback_listener_registry& listener_registry();

// UTF-8 to UTF-16 for control texts.
std::wstring wide(const char* text);

}  // namespace main_window_shared
