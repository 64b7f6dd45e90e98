#pragma once
// engine_request: a setting the controller asks the playback engine for and the worker takes up: the value,
// under a lock of its own, and whether it changed since the worker last took it up.

#include "foundation/kpl/critical_section.h"

template <class T>
class engine_request {
public:
    // A new value, to be taken up.
    void set(const T& value) {
        kpl::critical_section_scope lock(m_lock);
        m_value = value;
        m_changed = true;
    }
    // The value is to be taken up again as it stands.
    void mark_changed() {
        kpl::critical_section_scope lock(m_lock);
        m_changed = true;
    }
    T get() {
        kpl::critical_section_scope lock(m_lock);
        return m_value;
    }
    // After a change not yet taken up: `use(value)` is called under the lock and the change is taken up;
    // false, and no call, without one.
    template <class Use>
    bool take_changed(Use use) {
        kpl::critical_section_scope lock(m_lock);
        if (!m_changed) return false;
        m_changed = false;
        use(m_value);
        return true;
    }

private:
    kpl::critical_section m_lock;
    T m_value{};
    bool m_changed = false;
};
