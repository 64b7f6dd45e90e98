// Media keys from the shell hook: playback commands through the main-thread queue.
#include "ui/media_keys.h"

#include <windows.h>

#include "foundation/services/main_thread.h"
#include "shell/app_state.h"
#include "shell/command_model.h"
#include "foundation/tasks/main_thread_queue.h"
#include "shell/menu_nodes.h"
#include "ui/main_window.h"

namespace {

// Maps an app-command message to a player command, answering true for the codes it handles.
// handle_app_command_at first compares the key with the last one kept in the globals here, then
// either queues a command by GUID to run later from the message loop or goes through the main
// window.
constexpr DWORD k_repeat_ms = 50;

// The last key and when it came (main thread only).
uint32_t g_last_code = 0;
DWORD g_last_time = 0;
bool g_any = false;

// Runs one command by GUID from the message loop.
class queued_command final : public service_counted<main_thread_callback> {
public:
    explicit queued_command(const kpl::guid& command) : m_command(command) {}
    void run() override { main_menu_command_finder::run_by_guid(m_command); }

private:
    kpl::guid m_command;
};

void queue_command(const kpl::guid& command) {
    main_thread_queue::post_made(new queued_command(command));
}

}  // namespace

bool handle_app_command_at(LPARAM lparam, DWORD now) {
    uint32_t code = static_cast<uint32_t>((static_cast<DWORD>(lparam) >> 16) & 0xFFF);
    // The unsigned difference stays right when the tick count wraps: last 0xFFFFFFF0 and now 0x10
    // give 32 ms, still a repeat.
    bool repeat = g_any && now - g_last_time < k_repeat_ms && code == g_last_code;
    // Stored for ignored repeats too, so a key repeating every 30 ms stays suppressed for as long
    // as it is held, not just once.
    g_last_code = code;
    g_last_time = now;
    g_any = true;

    const kpl::guid* command = nullptr;
    switch (code) {
        case 11: command = &shell_commands::next; break;
        case 12: command = &shell_commands::previous; break;
        case 13: command = &shell_commands::stop; break;
        case 47: command = &shell_commands::pause; break;
        case 49: command = &shell_commands::fast_forward; break;
        case 50: command = &shell_commands::rewind; break;
        case 14:
            if (!repeat) main_window::post_play_pause();
            return true;
        case 46:
            if (!repeat && app_state.main_window) PostMessageW(app_state.main_window, WM_COMMAND, 1000, 0);
            return true;
        default:
            return false;
    }
    // command cannot be null here, since each case that leaves it unset returns.
    if (!repeat) queue_command(*command);
    return true;
}

bool handle_app_command(LPARAM lparam) { return handle_app_command_at(lparam, GetTickCount()); }
