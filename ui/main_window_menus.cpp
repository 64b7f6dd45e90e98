// The main window's menus (ui/main_window_object.h): the main menu of the Menu button and the window's
// background, and the items' context menu.
#include "ui/main_window_object.h"

#include <algorithm>

#include "foundation/services/service_registry.h"
#include "foundation/win32/menus.h"
#include "metadata/show_in_explorer.h"
#include "shell/localization.h"
#include "shell/menu_builders.h"
#include "shell/menu_nodes.h"
#include "ui/item_context_menu.h"
#include "ui/main_window_shared.h"
#include "ui/show_folder.h"

using namespace main_window_shared;

namespace {

// The point clamped into the work area of the nearest monitor when it lies on no monitor.
POINT clamp_to_monitor(POINT at) {
    // A point on any monitor is returned as it is, even when it lies under the taskbar.
    if (MonitorFromPoint(at, MONITOR_DEFAULTTONULL) != nullptr) return at;
    HMONITOR nearest = MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (nearest != nullptr && GetMonitorInfoW(nearest, &info)) {
        // The right edge of a rectangle is exclusive, hence the 1 taken off: with a work area from
        // 0 to 1920, an x of 2500 becomes 1919 and one of -50 becomes 0.
        at.x = std::max(info.rcWork.left, std::min(at.x, info.rcWork.right - 1));
    }
    return at;
}

}  // namespace

// Builds one submenu per group, tracks the menu until it closes and posts the choice. Nothing is
// run in here; the command runs later from the window's own message.
void main_window_object::show_main_menu(POINT at) {
    at = clamp_to_monitor(at);
    static const kpl::guid groups[4] = {menu_nodes::file_popup, menu_nodes::view_popup, menu_nodes::playback_popup,
                                        menu_nodes::help_popup};
    static const char* const names[4] = {"menu_group_file", "menu_group_view", "menu_group_playback",
                                         "menu_group_help"};
    HMENU menu = CreatePopupMenu();
    service_ptr<main_menu_builder> builders[4];
    for (int i = 0; i < 4; ++i) {
        service_class::get_single(builders[i]);
        builders[i]->build(groups[i]);
        HMENU sub = CreatePopupMenu();
        // Each group gets its own range of ids, beginning at first_of(i), which is how decode
        // finds the builder again from the single id the menu returns.
        builders[i]->fill(sub, main_menu_ids::first_of(i), main_menu_ids::per_group, menu_build_shortcuts);
        // Once appended, the submenu belongs to the menu, so the one DestroyMenu below frees all
        // four as well.
        AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                    wide(localization_table::get_text(names[i])).c_str());
    }
    // The Menu button's tip was showing while the pointer rested on it: it would stay on top of the menu's items.
    if (m_tooltip != nullptr) SendMessageW(m_tooltip, TTM_POP, 0, 0);
    // With TPM_RETURNCMD the choice comes back as the return value and no WM_COMMAND is sent, so
    // handle_command does not see it.
    const UINT id = menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, m_window);
    DestroyMenu(menu);
    uint32_t group = 0, command = 0;
    if (!main_menu_ids::decode(id, group, command)) return;
    // The lambda holds its own service pointer, which keeps the builder alive after this function
    // and its array are gone.
    service_ptr<main_menu_builder> builder = builders[group];
    post_menu_choice([builder, id]() { builder->run(id, nullptr); });
}

// Needs a view, since m_view is dereferenced unchecked. A selection for which no menu can be
// planned only beeps.
void main_window_object::show_context_menu(POINT at) {
    item_menu_plan plan;
    if (!plan_item_menu(*m_view, selected_keys(), plan)) {
        MessageBeep(0);
        return;
    }
    at = clamp_to_monitor(at);
    HMENU menu = CreatePopupMenu();
    for (const item_menu_entry& item : plan.items) {
        if (item.id == item_menu::separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        AppendMenuW(menu, MF_STRING, item.id, wide(localization_table::get_text(item.text_id)).c_str());
        // FALSE means the item is named by its command id and not by its position, so separators
        // do not matter.
        if (item.is_default) SetMenuDefaultItem(menu, item.id, FALSE);
    }
    service_ptr<context_menu_builder> builder;
    // Without a command tree the builder stays empty, and run_context_choice tests for that before
    // using it.
    if (plan.command_tree) {
        service_class::get_single(builder);
        service_ptr<context_menu_builder_ext> ext;
        // The extended interface is preferred because it lets the menu be built under a caller id
        // of its own; a builder without it gets the plain call.
        if (service_query(builder.get(), ext))
            ext->build_as(context_menu_builder_ext::class_guid, plan.tracks, 0);
        else
            builder->build(plan.tracks, 0);
        // Tree commands are numbered from first_tree_command upwards, clear of the fixed items;
        // run_context_choice takes the same base off again.
        menu_tree_builder::append_popup(menu, builder->get_root(), item_menu::first_tree_command, -1);
    }
    if (m_tooltip != nullptr) SendMessageW(m_tooltip, TTM_POP, 0, 0);
    const UINT id = menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, m_window);
    DestroyMenu(menu);
    // 0 means the menu was closed without a choice.
    if (id == 0) return;
    // The plan (the rows chosen, their folder) as it was when the menu opened: the view may move before the
    // command runs.
    auto chosen = std::make_shared<item_menu_plan>(std::move(plan));
    // post_menu_choice may copy the function when it chains two choices; through the shared
    // pointer all copies use one plan.
    post_menu_choice([this, chosen, builder, id]() { run_context_choice(*chosen, builder, id); });
}

// Runs from the posted message, after the menu is gone. Fixed ids map to the window's own actions;
// what play's 0, 1 and 2 stand for can be read off the cases.
void main_window_object::run_context_choice(const item_menu_plan& plan, const service_ptr<context_menu_builder>& builder,
                                            UINT id) {
    switch (id) {
    case item_menu::browse: go_deeper(); break;
    case item_menu::start_playback_here: play(0); break;
    case item_menu::play_this: play(1); break;
    case item_menu::play_this_random_order: play(2); break;
    case item_menu::show_in_explorer:
        try {
            show_folder_in_explorer_on_worker(plan.explorer_path, selected_texts());
        } catch (std::exception&) {
        }
        break;
    case item_menu::go_to_folder: open_folder(plan.folder, plan.names); break;
    default:
        // The builder counts its commands from 0, so the first tree entry runs as 0 and the third
        // as 2. An id that is neither a fixed item nor in the tree does nothing.
        if (builder && id >= item_menu::first_tree_command) builder->run(id - item_menu::first_tree_command, plan.tracks);
        break;
    }
}
