#pragma once
// What the shell asks of the user interface besides the module that owns the main window (ui_module.h):
// the command line's locations, the media keys and the preferences dialog at shut-down. Main thread; the
// user interface lives above the shell and registers the one implementation (ui/ui_shell_calls.cpp).
//
//     ui_shell_calls::get()->open_command_line_locations(locations);  // {"file://C:\\Music\\a.flac", ...}
//     ui_shell_calls::get()->handle_app_command(lparam);              // the shell hook's HSHELL_APPCOMMAND
//     ui_shell_calls::get()->destroy_preferences_if_open();           // shut-down
//
// get throws when the service registry holds no implementation.

#include <windows.h>

#include "foundation/kpl/guid.h"
#include "foundation/kpl/string_array.h"
#include "foundation/services/service_base.h"

class ui_shell_calls : public service_object {
public:
    static constexpr kpl::guid class_guid = {0x9EE57706, 0x4018, 0x443F, {0xB3, 0x45, 0xEB, 0x1E, 0xBC, 0xB1, 0xEC, 0x84}};

    // The locations of the program's own or a forwarded command line (canonical "file://" forms): each written
    // to the debugger output ("Open location: " + location), then, without "file://", opened in the main
    // window (their folder, them selected) and played; one folder alone opens without playing.
    virtual void open_command_line_locations(const kpl::string_array& locations) = 0;
    // A media key (the shell hook's HSHELL_APPCOMMAND lParam); true for the eight keys the player handles
    // (next, previous, stop, play/pause, play, pause, fast forward, rewind), also when it ignores one as a
    // repeat: the same key again less than 50 ms after the last one.
    virtual bool handle_app_command(LPARAM lparam) = 0;
    // A preferences dialog still open loses its window.
    virtual void destroy_preferences_if_open() = 0;

    // The registered implementation.
    static service_ptr<ui_shell_calls> get();
};
