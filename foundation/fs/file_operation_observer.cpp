/*
 * Keeps the one observer pointer of the process; it is borrowed, never deleted here.
 */
#include "foundation/fs/file_operation_observer.h"

namespace {
file_operation_observer* g_observer = nullptr;
}

void file_operation_observer_set(file_operation_observer* observer) { g_observer = observer; }
file_operation_observer* file_operation_observer_get() { return g_observer; }
