// Marks around the modal loops of the system (foundation/win32/modal_loop.h).
#include "foundation/win32/modal_loop.h"

#include <windows.h>

namespace {

// Set by the record on a higher floor, read by any thread.
void* volatile g_hooks = nullptr;

}  // namespace

namespace modal_loop {

void set_hooks(const hooks* what) noexcept {
    InterlockedExchangePointer(&g_hooks, const_cast<hooks*>(what));
}

void scope::begin() noexcept {
    if (m_begun) return;
    m_begun = true;
    // The hooks of the start end the span too, should they be changed in between.
    m_hooks = static_cast<const hooks*>(InterlockedCompareExchangePointer(&g_hooks, nullptr, nullptr));
    m_token = m_hooks ? m_hooks->starts() : nullptr;
}

void scope::end() noexcept {
    if (!m_begun) return;
    m_begun = false;
    if (m_hooks) m_hooks->ends(m_token);
    m_hooks = nullptr;
    m_token = nullptr;
}

}  // namespace modal_loop
