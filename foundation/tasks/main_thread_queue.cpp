#include "foundation/tasks/main_thread_queue.h"

#include "foundation/kpl/exceptions.h"

namespace {

// Zero-initialised before any constructor runs, so the queue may register itself in any order of static
// initialisation.
main_thread_queue* g_program_queue = nullptr;

}  // namespace

void main_thread_queue::set_program_queue(main_thread_queue* queue) noexcept { g_program_queue = queue; }

void main_thread_queue::post(main_thread_callback* callback) {
    main_thread_queue* queue = g_program_queue;
    if (!queue) throw exception_service_not_found();
    queue->add_ref();
    queue->add(callback);
    queue->release();
}

void main_thread_queue::post_made(main_thread_callback* made) {
    try {
        post(made);
    } catch (...) {
        made->release();
        throw;
    }
    made->release();
}
