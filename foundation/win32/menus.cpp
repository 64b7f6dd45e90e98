/*
 * Turns a tree of menu nodes into Windows menus and runs popup menus while the thread keeps
 * answering sent messages. append_popup walks the tree depth first, filling each submenu before
 * attaching it to its parent. menu_track sets a thread hook around the tracking call; the hook and
 * menu_track share g_making_hook, which tells a nested call that a hook is already in place, and
 * g_making, which says whether the hook still has work to do.
 */
#include "foundation/win32/menus.h"

#include <cstring>

#include "foundation/kpl/exceptions.h"
#include "foundation/win32/ampersands.h"
#include "foundation/win32/modal_loop.h"

namespace menu_tree_builder {

UINT menu_flags(unsigned display_flags) {
    UINT flags = 0;
    // A radio item gets no check here; append_popup marks it once the item exists.
    if ((display_flags & menu_node::flag_checked) && !(display_flags & menu_node::flag_radio)) flags |= MF_CHECKED;
    if (display_flags & menu_node::flag_disabled) flags |= MF_DISABLED;
    if (display_flags & menu_node::flag_grayed) flags |= MF_GRAYED;
    return flags;
}

namespace {

void node_text(const menu_node& node, kpl::utf8_string_pow2& out) {
    kpl::utf8_string_pow2 name;
    node.get_name(name);
    if (std::strchr(name.c_str(), '&') != nullptr) escape_ampersands(name.c_str(), out);
    else out = name;
}

}  // namespace

void append_popup(HMENU menu, const menu_node& popup, unsigned first_id, int id_limit) {
    if (popup.kind() != menu_node::kind_popup) throw kpl::exception_invalid_params();
    const size_t count = popup.child_count();
    for (size_t i = 0; i < count; ++i) {
        const menu_node* child = popup.child(i);
        if (child == nullptr) continue;
        switch (child->kind()) {
        case menu_node::kind_popup: {
            kpl::utf8_string_pow2 name;
            node_text(*child, name);
            HMENU sub = CreatePopupMenu();
            // This leaves only the switch: the popup is dropped and its siblings are still added.
            if (sub == nullptr) break;
            try {
                append_popup(sub, *child, first_id, id_limit);
            } catch (...) {
                // The submenu is not attached yet, so destroying the parent menu would not free
                // it.
                DestroyMenu(sub);
                throw;
            }
            // Once attached, the submenu is destroyed along with its parent; if attaching fails,
            // it still has to be freed here.
            if (!menu_append(menu, MF_POPUP | menu_flags(child->display_flags()), UINT_PTR(sub), name.c_str()))
                DestroyMenu(sub);
            break;
        }
        case menu_node::kind_separator:
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            break;
        case menu_node::kind_command: {
            const int index = child->command_index();
            // With first_id 1 and id_limit 500, index 499 gets id 500 and index 500 is left out.
            if (index < 0 || (id_limit >= 0 && index >= id_limit)) break;
            const UINT id = first_id + unsigned(index);
            kpl::utf8_string_pow2 name;
            node_text(*child, name);
            const unsigned flags = child->display_flags();
            menu_append(menu, MF_STRING | menu_flags(flags), id, name.c_str());
            // First, last and marked item are the same id, so the group is this item alone and the
            // marks of neighbouring radio items stay.
            if (flags & menu_node::flag_radio) CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
            break;
        }
        default:
            break;
        }
    }
}

bool node_flag(const menu_node& node, size_t index) {
    const menu_node* child = node.child(index);
    return child != nullptr && child->query_state();
}

}  // namespace menu_tree_builder

bool menu_append(HMENU menu, UINT flags, UINT_PTR id, const win_string_param& text) {
    return AppendMenuW(menu, flags, id, text.get()) != FALSE;
}

UINT menu_get_item_type(HMENU menu, UINT position) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    if (!GetMenuItemInfoW(menu, position, TRUE, &info)) return 0;
    return info.fType;
}

namespace {

// The hook of the menu being made on this thread (menus are tracked by the window thread, one at a time; a
// menu opened by a handler the hook answered finds the hook set and goes without one).
HHOOK g_making_hook = nullptr;
bool g_making = false;

// The atom of the system's popup menu window class, "#32768".
constexpr ULONG_PTR k_menu_class_atom = 0x8000;

LRESULT CALLBACK answer_while_making(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && g_making) {
        const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (call->message == WM_ENTERIDLE) {
            g_making = false;  // the menu's loop takes messages itself from here on
        } else if (call->hwnd != nullptr && GetClassLongPtrW(call->hwnd, GCW_ATOM) == k_menu_class_atom) {
            // The messages other threads sent and wait on; their handlers catch their own exceptions.
            MSG ignored;
            // Called for its side effect: PeekMessageW delivers waiting sent messages before it
            // returns, and PM_NOREMOVE leaves the queue untouched.
            PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

UINT menu_track(HMENU menu, UINT flags, int x, int y, HWND owner, const RECT* exclude) {
    HHOOK hook = nullptr;
    if (g_making_hook == nullptr) {
        hook = SetWindowsHookExW(WH_CALLWNDPROC, &answer_while_making, nullptr, GetCurrentThreadId());
        g_making_hook = hook;
        // Without a hook the menu is still shown, just with no messages answered during its
        // making.
        g_making = hook != nullptr;
    }
    UINT chosen = 0;
    {
        modal_loop::scope loop;
        if (exclude != nullptr) {
            TPMPARAMS params = {};
            params.cbSize = sizeof params;
            params.rcExclude = *exclude;
            chosen = static_cast<UINT>(TrackPopupMenuEx(menu, flags, x, y, owner, &params));
        } else {
            chosen = static_cast<UINT>(TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr));
        }
    }
    // Only the call that installed the hook removes it; a nested call has null here and leaves the
    // outer call's state alone.
    if (hook != nullptr) {
        UnhookWindowsHookEx(hook);
        g_making_hook = nullptr;
        g_making = false;
    }
    // With TPM_RETURNCMD this is the chosen item's id, or 0 when nothing was chosen; without that
    // flag it only tells success from failure.
    return chosen;
}
