// What the shell asks of the user interface, in test programs below it: the command line's locations are
// written to the debugger output as the main window writes them ("Open location: " + location), so the tests
// see what reached it; the window state answers "not shown" and the rest does nothing.
#include <windows.h>

#include "foundation/services/service_registry.h"
#include "shell/debug_log.h"
#include "shell/ui_shell_calls.h"
#include "shell/ui_state_service.h"

namespace {

class logged_shell_calls final : public service_static<ui_shell_calls> {
public:
    void open_command_line_locations(const kpl::string_array& locations) override {
        for (const auto& location : locations) {
            kpl::utf8_string_pow2 line("Open location: ");
            line << location;
            debug_log(line.c_str());
        }
    }
    bool handle_app_command(LPARAM) override { return false; }
    void destroy_preferences_if_open() override {}
};

class no_window_state final : public service_static<ui_state_service> {
public:
    bool is_visible() override { return false; }
    void show() override {}
    void hide() override {}
    HICON get_icon() override { return nullptr; }
    HICON get_icon_sized(int, int) override { return nullptr; }
    void show_preferences(const kpl::guid&) override {}
};

service_factory_single<logged_shell_calls, ui_shell_calls> g_logged_shell_calls;
service_factory_single<no_window_state, ui_state_service> g_no_window_state;

}  // namespace
