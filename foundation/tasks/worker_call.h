#pragma once
// worker_call: a step that may wait on a drive or a share (a path's attributes, a folder's listing), made on a
// thread of its own, its answer taken on the main thread. The window thread so asks and goes on answering;
// what the answer opens comes once the calls return, however long a slow share keeps them.
//
//     auto facts = std::make_shared<folder_facts>();
//     worker_call::start([facts] { facts->is_folder = local_path::is_folder(facts->path.c_str()); },  // worker
//                        [facts] { open(*facts); });                                                // main thread
//
// start belongs to the main thread. `work` runs on a new thread (an exception escaping it is dropped), then
// `done` runs on the main thread, from the main-thread queue, in the order the works end. Whatever both share
// is held by what they capture: the work's thread may outlive everything else. At the program's stop (its
// startup_shutdown_hook) the works still running are left to end on their own, counted with the given-up
// calls (foundation/tasks/stuck_calls.h) so that the process's end does not wait for them; no `done` runs
// after the stop.

#include <cstdint>
#include <functional>

namespace worker_call {

// Throws kpl::thread::exception_creation when the system cannot make the thread (`done` then never runs).
void start(std::function<void()> work, std::function<void()> done);
// The works started and not yet answered on the main thread.
uint32_t running() noexcept;

}  // namespace worker_call
