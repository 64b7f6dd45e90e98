#pragma once
// Media keys from the shell hook (main thread); the shell reaches them through ui_shell_calls.

#include <windows.h>

// A media key (the shell hook's HSHELL_APPCOMMAND lParam); true for the eight keys the player handles
// (next, previous, stop, play/pause, play, pause, fast forward, rewind), also when it ignores one as a
// repeat: the same key again less than 50 ms after the last one.
bool handle_app_command(LPARAM lparam);
// The same at a given tick count (tests).
bool handle_app_command_at(LPARAM lparam, DWORD now);
