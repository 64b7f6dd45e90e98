/*
 * Holds the message filters, idle handlers and modeless dialogs that the message loop consults, in
 * two registries that other code reaches as services. pretranslate_message first retargets wheel
 * messages, then walks the filters and finally asks the dialogs, stopping at the first that
 * consumes the message. run_idle_pass runs the idle handlers from a snapshot. Callbacks may add or
 * remove entries while a walk is under way, which is why filters are reference-counted and idle
 * handlers are copied before they run.
 */
#include "foundation/win32/message_loop_hooks.h"

#include <new>

#include "foundation/kpl/array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/services/advanced_setting_entries.h"
#include "foundation/services/main_thread.h"
#include "foundation/services/service_registry.h"
#include "shell/message_loop.h"

namespace {

#ifndef WM_MOUSEHWHEEL
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
#endif

// The advanced setting "Mouse wheel: scroll the object below the pointer rather than the object having
// keyboard focus" (default on).
bool mouse_wheel_under_pointer() noexcept { return advanced_settings::wheel_scrolls_object_below_pointer->get_state(); }

// A list of plain values whose first N entries live inside the object; further entries go to a heap array
// that follows them in index order.
template <class T, uint32_t N>
class small_list {
public:
    uint32_t count() const noexcept { return m_count; }
    // Indexes below N are inline, the rest are offset by N: with N = 4, index 5 is m_rest[1].
    T& operator[](uint32_t i) noexcept { return i < N ? m_inline[i] : m_rest[i - N]; }

    void append(T value) {
        // m_rest must hold exactly the entries beyond N, since its append has to land at index
        // m_count - N. truncate keeps this true when the list shrinks.
        if (m_count >= N) m_rest.append(value);
        else m_inline[m_count] = value;
        ++m_count;
    }
    void insert_front(T value) {
        append(value);
        // The append only made room at the end; entries now move up from the back, so none is
        // overwritten before it is copied. Inserting C into [A, B] goes [A, B, C], [A, B, B], [A,
        // A, B], then [C, A, B].
        for (uint32_t i = m_count - 1; i > 0; --i) (*this)[i] = (*this)[i - 1];
        (*this)[0] = value;
    }
    // Removes every occurrence in one pass and keeps the order of the others. Removing A from [A,
    // B, A, C] moves B and C to the front, then cuts the list to 2. A value that is not present
    // changes nothing.
    void remove_all(T value) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < m_count; ++i) {
            if ((*this)[i] != value) (*this)[kept++] = (*this)[i];
        }
        truncate(kept);
    }
    void clear() noexcept {
        m_count = 0;
        m_rest.clear();
    }

private:
    void truncate(uint32_t n) {
        m_count = n;
        // With N = 4, a new count of 5 leaves one heap entry and a count of 3 leaves none.
        m_rest.resize_pow2_shrink(n > N ? n - N : 0);
    }

    T m_inline[N] = {};
    kpl::array<T> m_rest;
    uint32_t m_count = 0;
};

// A message-filter entry. The list holds one reference on every linked entry, a walk holds one on the
// entry it stands on, and an unlinked entry holds one on the entry that followed it, so a walk can go on
// from an entry that was removed under it.
struct filter_entry {
    filter_entry* previous;
    filter_entry* next;
    // Not owned: deleting an entry leaves the filter itself alone.
    message_filter* filter;
    UINT lowest;
    UINT highest;
    uint32_t references;
    bool linked;
};

// Drops one reference. A linked entry cannot reach zero because the list holds one, so an entry
// deleted here was unlinked and held a reference on its successor; the loop passes on to drop that
// one too. It is a loop so that a long chain of removed entries needs no recursion.
void release_entry(filter_entry* entry) noexcept {
    while (entry && --entry->references == 0) {
        filter_entry* next = entry->next;
        delete entry;
        entry = next;
    }
}

class loop_hooks final : public service_static<message_loop_hooks_ext> {
public:
    ~loop_hooks() {
        while (m_filters) unlink(m_filters);
    }

    void add_message_filter(message_filter* filter) override { add_message_filter_range(filter, 0, 0xFFFFFFFF); }

    void add_message_filter_range(message_filter* filter, UINT lowest, UINT highest) override {
        // Starts with the list's own reference and goes in at the head, so newer filters are asked
        // first and one added during a walk is not seen by that walk.
        filter_entry* entry = new (std::nothrow) filter_entry{nullptr, m_filters, filter, lowest, highest, 1, true};
        if (!entry) kpl::throw_bad_alloc();
        if (m_filters) m_filters->previous = entry;
        m_filters = entry;
    }

    void remove_message_filter(message_filter* filter) override {
        filter_entry* entry = m_filters;
        while (entry) {
            // Read first, because unlink may delete the entry. The loop goes on after a match, so
            // a filter added several times is removed completely.
            filter_entry* next = entry->next;
            if (entry->filter == filter) unlink(entry);
            entry = next;
        }
    }

    void add_idle_handler(idle_handler* handler) override { m_idle.insert_front(handler); }

    void remove_idle_handler(idle_handler* handler) override {
        m_idle.remove_all(handler);
        for (uint32_t i = 0; i < m_pass.count(); ++i) {
            if (m_pass[i] == handler) {
                // Nulled rather than taken out, so the indexes of a pass in progress do not shift;
                // idle_pass skips null entries.
                m_pass[i] = nullptr;
                break;
            }
        }
    }

    bool filter(MSG* msg) {
        filter_entry* entry = m_filters;
        if (entry) ++entry->references;
        while (entry) {
            // The linked test keeps a filter that was removed during this walk from being called.
            // Both ends of the message range are inclusive.
            if (entry->linked && msg->message >= entry->lowest && msg->message <= entry->highest &&
                entry->filter->pretranslate(msg)) {
                release_entry(entry);
                return true;
            }
            filter_entry* next = entry->next;
            // The next entry is pinned before the current one is let go, since releasing the
            // current one may drop the reference that kept its successor alive.
            if (next) ++next->references;
            release_entry(entry);
            entry = next;
        }
        return false;
    }

    void idle_pass() {
        m_pass.clear();
        // Handlers run from this copy, so one added by a callback goes only into m_idle and first
        // runs in a later pass.
        for (uint32_t i = 0; i < m_idle.count(); ++i) m_pass.append(m_idle[i]);
        for (uint32_t i = 0; i < m_pass.count(); ++i) {
            if (idle_handler* handler = m_pass[i]) handler->on_idle();
        }
    }

private:
    // Takes the entry off the list but leaves its next pointer in place for walks standing on it.
    // If a walk stands on A before B, B goes from 1 reference to 2 and A from 2 to 1; A is deleted
    // when the walk moves on. The list's reference is dropped last, because the entry may be
    // deleted at that point.
    void unlink(filter_entry* entry) noexcept {
        if (entry->previous) {
            entry->previous->next = entry->next;
        } else {
            m_filters = entry->next;
        }
        if (entry->next) {
            entry->next->previous = entry->previous;
            ++entry->next->references;  // kept by the unlinked entry for walks standing on it
        }
        entry->linked = false;
        entry->previous = nullptr;
        release_entry(entry);
    }

    filter_entry* m_filters = nullptr;
    small_list<idle_handler*, 4> m_idle;
    small_list<idle_handler*, 4> m_pass;
};

class dialog_registry final : public service_static<modeless_dialog_registry> {
public:
    void add(HWND dialog) override {
        main_thread::assert_current();
        m_dialogs.append(dialog);
    }
    void remove(HWND dialog) override {
        main_thread::assert_current();
        m_dialogs.remove_all(dialog);
    }

    // Asks the dialogs in the order they were added; IsDialogMessageW both tests and processes the
    // message, so a message it accepted must not be dispatched again.
    bool route(MSG* msg) {
        for (uint32_t i = 0; i < m_dialogs.count(); ++i) {
            if (IsDialogMessageW(m_dialogs[i], msg)) return true;
        }
        return false;
    }

private:
    small_list<HWND, 16> m_dialogs;
};

service_factory_single<loop_hooks, message_loop_hooks> g_hooks;
service_factory_single<dialog_registry, modeless_dialog_registry> g_dialogs;

void retarget_wheel(MSG* msg) noexcept {
    if (msg->message != WM_MOUSEWHEEL && msg->message != WM_MOUSEHWHEEL) return;
    if (!mouse_wheel_under_pointer()) return;
    DWORD position = GetMessagePos();
    // The halves are signed screen coordinates, negative on a monitor left of or above the primary
    // one: 0xFF9C must become -100, not 65436.
    POINT point = {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    HWND under = WindowFromPoint(point);
    if (!under) return;
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(under, &process);
    // Over a window of another process or thread the message keeps its original target.
    if (process == GetCurrentProcessId() && thread == GetCurrentThreadId()) msg->hwnd = under;
}

}  // namespace

bool pretranslate_message(MSG* msg) {
    // Must come first, so that filters and dialogs see the window the message will really go to.
    retarget_wheel(msg);
    if (g_hooks.instance().filter(msg)) return true;
    return g_dialogs.instance().route(msg);
}

bool run_idle_pass() {
    g_hooks.instance().idle_pass();
    return false;
}
