#pragma once
// stuck_calls: calls into a system component that were given up while still running (a reader that waits for
// ever on a damaged file), counted for the process's end. An orderly exit detaches every module while such a
// call still sits inside one, and under Wine that crashes the loader (status 139) after the program has done its
// work. So a program's entry ends through process_end_status:
//
//     stuck_calls_add();          // a call was given up; its thread still waits
//     stuck_calls_remove();       // ... and has ended after all
//
//     int wmain(...) { ...; return process_end_status(status); }   // after everything was saved
//
// process_end_status flushes the C runtime's streams and, once any call was given up during the process, ends it
// at once with `status` (TerminateProcess: no module detach); otherwise it returns `status` for an orderly return.
// A given-up call that ended after all still counts: on a loaded machine it can end just as the process does,
// its thread then inside the component's teardown (its reader's close, the module's unload) while the
// component's own threads wind down, and an orderly exit would detach the modules beside them.

#include <cstdint>

void stuck_calls_add();
void stuck_calls_remove();
uint32_t stuck_calls_count();

int process_end_status(int status);
