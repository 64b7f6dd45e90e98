/*
 * Takes the playback controller and the play order through application start and shutdown.
 * start_up comes first: it starts the controller's extension interface and keeps the reference in
 * app_state.playback, from which stop_for_shutdown and release_engine work. release_engine empties
 * that slot, so a stop has to come before it. shut_down_play_order looks up its own service and
 * does not need the slot.
 */
#include "shell/playback_lifecycle.h"

#include <utility>

#include "foundation/kpl/exceptions.h"
#include "foundation/services/service_registry.h"
#include "playback/play_order.h"
#include "playback/playback_controller.h"
#include "shell/app_state.h"

namespace {

// app_state.playback holds the controller's playback_controller_ext interface (a query for it filled it).
playback_controller_ext* held() { return app_state.playback.as<playback_controller_ext>(); }

class lifecycle final : public service_static<playback_lifecycle> {
public:
    void start_up() override;
    void stop_for_shutdown() override;
    void release_engine() override;
    void shut_down_play_order() override;
};

service_factory_single<lifecycle, playback_lifecycle> g_lifecycle;

void lifecycle::start_up() {
    service_ptr<playback_controller> controller;
    service_class::get_single(controller);
    service_ptr<playback_controller_ext> ext;
    if (!service_query(controller.get(), ext)) throw exception_service_extension_not_found();
    ext->start_up();
    // Stored only once start_up has returned: if it throws, the slot keeps what it held before.
    app_state.playback = ext.ref();
}

void lifecycle::stop_for_shutdown() {
    // An empty slot, before start_up or after release_engine, makes this a no-op.
    if (playback_controller_ext* playback = held()) playback->stop_for_shutdown();
}

void lifecycle::release_engine() {
    // The slot is emptied before the engine is released, so code that looks there during the
    // release finds nothing, while the local reference keeps the controller alive until the call
    // returns.
    service_ref playback = std::move(app_state.playback);
    if (playback) playback.as<playback_controller_ext>()->release_engine();
}

void lifecycle::shut_down_play_order() {
    service_ptr<play_order_manager> order;
    service_class::get_single(order);
    service_ptr<play_order_manager_ext> ext;
    if (!service_query(order.get(), ext)) throw exception_service_extension_not_found();
    ext->shut_down();
}

}  // namespace
