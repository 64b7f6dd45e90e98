// The transport commands of the main menu: stop, pause, play, previous, next, fast forward and rewind.
#include "foundation/services/service_registry.h"
#include "playback/playback_controller.h"
#include "shell/command_sets.h"
#include "shell/menu_nodes.h"

namespace {

// The callback is optional; null means nobody waits for the command to finish.
void finished(main_thread_callback* done) {
    if (done) done->run();
}

// A row's position is the index that get_display and execute switch on, so reordering or inserting
// rows means changing both, along with the count given to the base constructor.
const main_menu_command_entry k_transport[] = {
    {shell_commands::stop, "menu_stop", 0},
    {shell_commands::pause, "menu_pause", 0},
    {shell_commands::play, "menu_play", 0},
    {shell_commands::previous, "menu_play_prev", 0},
    {shell_commands::next, "menu_play_next", 0},
    {shell_commands::fast_forward, "ui_fastforward", main_display_shift_only},
    {shell_commands::rewind, "ui_rewind", main_display_shift_only},
};

// Looks up the playback controller for each request and keeps no playback state of its own, so the
// check marks follow the controller's state at the moment the menu asks.
class transport_commands final : public main_menu_command_set_base {
public:
    transport_commands() : main_menu_command_set_base(menu_nodes::transport_section, 0x80000000, k_transport, 7) {}

    bool get_display(uint32_t index, kpl::utf8_string& text, uint32_t& flags) override {
        main_menu_command_set_base::get_display(index, text, flags);
        service_ptr<playback_controller> c = controller();
        bool checked = false;
        // Only stop, pause and play can carry a check mark; the other indices keep the flags the
        // base class filled in.
        switch (index) {
            case 0: checked = !c->is_playing(); break;
            case 1: checked = c->is_paused(); break;
            case 2: checked = c->is_playing(); break;
        }
        if (checked) flags |= main_display_checked;
        return true;
    }

    void execute(uint32_t index, main_thread_callback* done) override {
        entry(index);
        service_ptr<playback_controller> c = controller();
        switch (index) {
            case 0: c->stop(); break;
            case 1: c->set_paused(!c->is_paused()); break;
            case 2:
                // Play resumes a paused track and starts playback only when nothing is paused.
                if (c->is_paused()) c->set_paused(false);
                else c->start(1, false);
                break;
            case 3: c->start(3, false); break;
            case 4: c->start(2, false); break;
            // Relative to the current position: the same step forwards here and, negated,
            // backwards for index 6.
            case 5: c->seek_by(10.0); break;
            case 6: c->seek_by(-10.0); break;
        }
        // Comes after the switch, so the callback runs once the controller call has returned.
        finished(done);
    }

private:
    static service_ptr<playback_controller> controller() {
        service_ptr<playback_controller> c;
        service_class::get_single(c);
        return c;
    }
};

service_factory_single<transport_commands, main_menu_command_set> g_transport;

}  // namespace
