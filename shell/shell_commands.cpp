// The shell's own main-menu commands: preferences, restart and exit.
#include "foundation/services/service_registry.h"
#include "shell/app_exit.h"
#include "shell/command_sets.h"
#include "shell/menu_nodes.h"
#include "shell/ui_state_service.h"

namespace {


// Accepts null, which is what the shortcut table passes when it runs a command from a key.
void commands_finished(main_thread_callback* done) {
    if (done) done->run();
}

const main_menu_command_entry k_preferences[] = {{shell_commands::preferences, "menu_preferences", 0}};

class preferences_commands final : public main_menu_command_set_base {
public:
    // The final 1 is the number of entries in k_preferences and must change together with it.
    preferences_commands() : main_menu_command_set_base(menu_nodes::preferences_section, 0, k_preferences, 1) {}

    void execute(uint32_t index, main_thread_callback* done) override {
        entry(index);
        service_ptr<ui_state_service> ui;
        service_class::get_single(ui);
        ui->show_preferences(kpl::guid_null);
        commands_finished(done);
    }
};

// The position in this table is the index that execute receives, so reordering the entries means
// changing the test in exit_commands::execute.
const main_menu_command_entry k_exit[] = {
    {shell_commands::restart, "menu_restart", main_display_shift_only},
    {shell_commands::exit, "menu_exit", 0},
};

class exit_commands final : public main_menu_command_set_base {
public:
    exit_commands() : main_menu_command_set_base(menu_nodes::exit_section, 0xFFFFFFFF, k_exit, 2) {}

    void execute(uint32_t index, main_thread_callback* done) override {
        entry(index);
        // Restart, at index 0, passes 1 and exit, at index 1, passes 0.
        app_request_exit(index == 0 ? 1 : 0);
        // Runs as soon as app_request_exit returns, whatever became of the request.
        commands_finished(done);
    }
};

service_factory_single<preferences_commands, main_menu_command_set> g_preferences_commands;
service_factory_single<exit_commands, main_menu_command_set> g_exit_commands;

}  // namespace
