// Process entry of the player.
#include <windows.h>

#include "foundation/tasks/stuck_calls.h"
#include "shell/app_lifecycle.h"

// Once everything is saved: a call given up inside a system component (a Windows Media reader that waits for ever)
// ends the process with the player's own status instead of an orderly exit that would crash past it.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) { return process_end_status(app_entry(instance)); }
