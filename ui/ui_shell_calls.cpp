// The user interface's side of what the shell asks of it.
#include "shell/ui_shell_calls.h"

#include "foundation/services/service_registry.h"
#include "ui/main_window.h"
#include "ui/media_keys.h"
#include "ui/preferences_dialog.h"

namespace {

// Holds no state: each call goes straight on to the main window, the media keys or the preferences
// dialog.
class shell_calls final : public service_static<ui_shell_calls> {
public:
    void open_command_line_locations(const kpl::string_array& locations) override {
        main_window::open_command_line_locations(locations);
    }
    // The leading :: picks the free function; without it the name would find this member, which
    // would call itself endlessly.
    bool handle_app_command(LPARAM lparam) override { return ::handle_app_command(lparam); }
    void destroy_preferences_if_open() override { preferences_dialog::destroy_if_open(); }
};

service_factory_single<shell_calls, ui_shell_calls> g_shell_calls;

}  // namespace
