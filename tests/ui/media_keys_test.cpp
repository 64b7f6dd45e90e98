// Media keys: the keys the player takes, repeats, and the shell hook's message reaching them through the
// hidden window.
#include <doctest/doctest.h>

#include <windows.h>

#include "foundation/tasks/main_thread_queue.h"
#include "shell/app_state.h"
#include "shell/hidden_window.h"
#include "shell/single_instance.h"
#include "tests/support/gui_support.h"
#include "ui/media_keys.h"

namespace {

void media_keys_pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

TEST_CASE("media keys: the eight keys, a repeat within 50 ms ignored but answered, other keys not handled") {
    gui_test::registry_scope services;
    main_thread_queue::drain(true);
    struct key_case {
        uint32_t code;
        DWORD at;
        bool handled;
        uint32_t queued;  // callbacks added by this key
    };
    const key_case cases[] = {
        {11, 1000, true, 1},   // next
        {11, 1049, true, 0},   // the same key 49 ms later: a repeat
        {11, 1099, true, 1},   // 50 ms after the last one: runs again
        {12, 1100, true, 1},   // another key at once: runs
        {13, 1101, true, 1},   // stop
        {47, 1102, true, 1},   // pause
        {49, 1103, true, 1},   // fast forward
        {49, 1104, true, 0},   // repeat
        {50, 1105, true, 1},   // rewind
        {14, 1106, true, 0},   // play/pause: posted to the main window, not queued
        {46, 1107, true, 0},   // play: the same
        {8, 1108, false, 0},   // volume mute: not ours
        {50, 1109, true, 1},   // not a repeat: another key came between
    };
    for (const key_case& c : cases) {
        INFO(c.code << " at " << c.at);
        uint32_t before = main_thread_queue::pending();
        CHECK(handle_app_command_at(static_cast<LPARAM>(c.code << 16), c.at) == c.handled);
        CHECK(main_thread_queue::pending() - before == c.queued);
    }
    main_thread_queue::drain(true);  // the queued commands run (the placeholder controller does nothing)
    CHECK(main_thread_queue::pending() == 0);
}

TEST_CASE("media keys through the hidden window: the shell hook's message as Windows would deliver it") {
    gui_test::registry_scope services;
    main_thread_queue::drain(true);
    hidden_window_create();
    HWND hidden = app_state.hidden_window;
    REQUIRE(hidden);
    UINT shell_hook = shell_hook_message();
    REQUIRE(shell_hook != 0);
    // HSHELL_APPCOMMAND (12) with the command in the high word of lParam, the device bits above it.
    CHECK(SendMessageW(hidden, shell_hook, 12, MAKELPARAM(0, 11 | 0x8000)) == 1);
    CHECK(main_thread_queue::pending() == 1);
    CHECK(SendMessageW(hidden, shell_hook, 12, MAKELPARAM(0, 8)) == 0);
    CHECK(SendMessageW(hidden, shell_hook, 1, MAKELPARAM(0, 12)) == 0);  // another hook event
    media_keys_pump();                                                              // the wake-up runs the command
    CHECK(main_thread_queue::pending() == 0);
    hidden_window_destroy();
}
