// Test programs holding the shell pump their messages the way the main loop handles them: through the
// message filters and the modeless dialogs' keyboard navigation.
#include "shell/message_loop.h"
#include "tests/support/gui_support.h"

namespace {

[[maybe_unused]] const bool g_through_main_loop = (gui_test::set_dispatch_waiting(&dispatch_waiting_messages), true);

}  // namespace
