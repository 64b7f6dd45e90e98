// The services the shell calls on floors above it, each looked up when it is called.
#include "foundation/services/service_registry.h"
#include "shell/library_lifecycle.h"
#include "shell/playback_lifecycle.h"
#include "shell/ui_shell_calls.h"

namespace {

template <class T>
service_ptr<T> single() {
    service_ptr<T> found;
    service_class::get_single(found);
    return found;
}

}  // namespace

service_ptr<playback_lifecycle> playback_lifecycle::get() { return single<playback_lifecycle>(); }

service_ptr<library_lifecycle> library_lifecycle::get() { return single<library_lifecycle>(); }

service_ptr<ui_shell_calls> ui_shell_calls::get() { return single<ui_shell_calls>(); }
