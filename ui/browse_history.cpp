// The browsing history: a list of places with a current one.
#include "ui/browse_history.h"

#include <iterator>

// Keeps a linear back and forward history as a list plus an iterator to the current place. The
// iterator equals end() exactly while the list is empty, and the methods test for that before
// using it. The caller has to save its view state before it pushes or steps, because save() writes
// into whichever entry is current at that moment.
void browse_history::push(const view_path& where) {
    if (m_current != m_entries.end()) m_entries.erase(std::next(m_current), m_entries.end());
    history_entry entry;
    entry.kind = where.kind;
    entry.location = where.path;
    m_current = m_entries.insert(m_entries.end(), std::move(entry));
}

void browse_history::save(const key_list& selected, const key_list& focused, int32_t scroll_x, int32_t scroll_y) {
    if (m_current == m_entries.end()) return;
    m_current->selected = selected;
    m_current->focused = focused;
    m_current->scroll_x = scroll_x;
    m_current->scroll_y = scroll_y;
}

const history_entry* browse_history::current() const {
    return m_current == m_entries.end() ? nullptr : &*m_current;
}

bool browse_history::can_back() const { return m_current != m_entries.end() && m_current != m_entries.begin(); }

bool browse_history::can_forward() const {
    return m_current != m_entries.end() && std::next(m_current) != m_entries.end();
}

bool browse_history::back() {
    if (!can_back()) return false;
    --m_current;
    return true;
}

bool browse_history::forward() {
    if (!can_forward()) return false;
    ++m_current;
    return true;
}

bool browse_history::drop_current(bool backward) {
    if (m_current == m_entries.end()) return false;
    const bool has_before = m_current != m_entries.begin();
    const bool has_after = std::next(m_current) != m_entries.end();
    // Both neighbour flags are taken before this erase, which invalidates m_current; list
    // iterators to other entries stay good. With [A, B*, C] and backward true, after is C and
    // stepping back from it lands on A.
    auto after = m_entries.erase(m_current);
    const bool wanted = backward ? has_before : has_after;
    const bool go_back = backward ? has_before : !has_after && has_before;
    if (go_back)
        m_current = std::prev(after);
    else
        m_current = after;  // end() only when the history is empty now
    // False can still mean that the current entry moved: dropping A from [A*, B] with backward
    // true makes B current.
    return wanted;
}

void browse_history::replace_current(const view_path& where) {
    if (m_current == m_entries.end()) return;
    *m_current = history_entry();
    m_current->kind = where.kind;
    m_current->location = where.path;
}
