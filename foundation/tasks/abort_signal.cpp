/*
 * Turns a signal's flag and event into throwing checks and sleeps, and keeps a per-thread pointer
 * to the signal that waits should obey. check reads is_set while sleep also waits on the event, so
 * a signal has to keep the two in step. The scopes form a stack through that pointer, each one
 * saving its predecessor.
 */
#include "foundation/tasks/abort_signal.h"

#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/win32_errors.h"

void abort_signal::check() const {
    if (is_set()) throw ketrel_io::exception_aborted();
}

void abort_signal::sleep(double seconds) const {
    check();
    if (win32_event::wait_for(get_event(), seconds)) throw ketrel_io::exception_aborted();
}

bool abort_signal::wait_event(double seconds) const {
    return !win32_event::wait_for(get_event(), seconds);
}

abort_signal_never abort_never;

abort_signal_never::~abort_signal_never() {
    HANDLE event = InterlockedExchangePointer(&m_event, nullptr);
    if (event != nullptr) CloseHandle(event);
}

HANDLE abort_signal_never::get_event() const {
    // Made on first use, so that users running during static initialisation find it too; a thread that
    // loses the race to publish its event closes it again.
    HANDLE event = m_event;
    if (event != nullptr) return event;
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (created == nullptr) exception_win32::throw_last_error();
    HANDLE previous = InterlockedCompareExchangePointer(&m_event, created, nullptr);
    if (previous == nullptr) return created;
    CloseHandle(created);
    return previous;
}

namespace {

thread_local const abort_signal* t_abort_for_waits = nullptr;

}  // namespace

abort_waits_scope::abort_waits_scope(const abort_signal& abort) : m_previous(t_abort_for_waits) {
    t_abort_for_waits = &abort;
}

// Puts back what the constructor saved, so nested scopes must end in reverse order on the thread
// that made them, and the signal must outlive its scope.
abort_waits_scope::~abort_waits_scope() { t_abort_for_waits = m_previous; }

const abort_signal& abort_for_waits(const abort_signal& fallback) {
    return t_abort_for_waits ? *t_abort_for_waits : fallback;
}

namespace kpl {

waitable_flag::waitable_flag() { m_event.create(); }

void waitable_flag::set() {
    // Flag before event: a thread woken by the event then finds is_set true, and its next check
    // throws.
    InterlockedExchange(&m_flag, 1);
    m_event.set();
}

void waitable_flag::reset() {
    InterlockedExchange(&m_flag, 0);
    m_event.reset();
}

bool waitable_flag::is_set() const { return m_flag != 0; }

}  // namespace kpl
