#include "foundation/services/listener_dispatch_flag.h"

bool playback_listener_dispatch_active = false;
