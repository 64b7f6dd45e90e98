/*
 * Runs an edit box over one cell and walks it from cell to cell. begin_edit asks the host's
 * virtual methods for text, flags and rectangle, then opens a bordered container window with an
 * EDIT control inside. Each edit is copied into a string shared by host and editor. Keys, clicks,
 * wheel turns and lost focus lead to end(), which hides the editor and posts its code; the handler
 * of that message reports through the notifier and destroys the window. on_notify then writes the
 * text back and either opens the next cell or finishes. The last part supplies line-by-line
 * strings for autocomplete.
 */
#include "foundation/win32/in_place_edit.h"

#include <commctrl.h>
#include <shldisp.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/win32/listview.h"
#include "foundation/win32/window_object.h"
#include "foundation/win32/window_text.h"

#ifndef WM_MOUSEHWHEEL
#define WM_MOUSEHWHEEL 0x020E
#endif

const CLSID clsid_autocomplete = {0x00BB2763, 0x6A77, 0x11D0, {0xA5, 0x35, 0x00, 0xC0, 0x4F, 0xD7, 0xD0, 0x62}};
const IID iid_autocomplete2 = {0xEAC04BC0, 0x3791, 0x11D2, {0xBB, 0x95, 0x00, 0x60, 0x97, 0x7B, 0x46, 0x4C}};

namespace {

// A carriage return or a line feed alone is enough; an empty text has neither.
bool has_line_break(const char* text) {
    for (; *text; ++text)
        if (*text == '\r' || *text == '\n') return true;
    return false;
}

}  // namespace

// --- pure rules --------------------------------------------------------------------------------------------

int in_place_edit::report_code(int end_code, bool text_changed) {
    // The end codes fit in the low byte, so the flag can be split off again: accepted with a
    // change gives 0x103, cancelled stays 0 whatever was typed.
    return end_code != cancelled && text_changed ? end_code | changed : end_code;
}

bool in_place_edit::next_cell_for(const int* order, int columns, int items, int item, int column, int code,
                                  int& next_item, int& next_column) {
    if (columns <= 0 || items <= 0) return false;
    // Moves are made in display positions, not column ids, so the column is first looked up in the
    // order. With order {2, 0, 1}, column 1 stands at position 2, and next_cell wraps to position
    // 0, which is column 2 of the next row.
    int position = 0;
    while (position < columns && order[position] != column) ++position;
    if (position == columns) return false;
    switch (code & 0xFF) {
        case next_cell:
            if (++position == columns) {
                position = 0;
                ++item;
            }
            break;
        case previous_cell:
            if (--position < 0) {
                position = columns - 1;
                --item;
            }
            break;
        case accepted:
            ++item;
            break;
        default:
            return false;
    }
    // The outputs are written only on success, so a caller that passes its current cell as output
    // keeps it when there is nowhere to go.
    if (item < 0 || item >= items) return false;
    next_item = item;
    next_column = order[position];
    return true;
}

bool in_place_edit::move_to_next_cell(const int* order, const bool* editable, int columns, int items, int item,
                                      int column, int code, int& next_item, int& next_column) {
    // Enter stays in its column, so the editable flags are not consulted for it.
    if ((code & 0xFF) == accepted) return next_cell_for(order, columns, items, item, column, code, next_item, next_column);
    // Each step passes one column; a whole round without an editable one means there is none.
    for (int step = 0; step < columns; ++step) {
        // The same variables serve as input and output, which works because the inputs are passed
        // by value. For the header's first example, (0, 2) goes to (1, 0), which is not editable,
        // and then to (1, 1).
        if (!next_cell_for(order, columns, items, item, column, code, item, column)) return false;
        // The column id indexes the flags, so an id outside 0 to columns - 1 is passed over
        // instead of read.
        if (column >= 0 && column < columns && editable[column]) {
            next_item = item;
            next_column = column;
            return true;
        }
    }
    return false;
}

// --- the editor ----------------------------------------------------------------------------------------------

class in_place_editor final : public window_object {
public:
    in_place_editor(in_place_edit_host* host, std::shared_ptr<kpl::utf8_string_pow2> value, HWND list)
        : m_host(host), m_value(std::move(value)), m_list(list), m_edit_hook(*this) {}
    ~in_place_editor() override;

    // Takes over the caller's reference to `source`. False when a window cannot be made: the windows
    // made are gone again, and the caller deletes the editor.
    bool open(const RECT& cell, uint32_t flags, IEnumString* source, DWORD options, service_ref notifier);
    // Ends with a code (once, while the edit control is enabled).
    void end(int code);
    // Closes without a report.
    void close_silently() {
        // Clearing the host first keeps on_final_message from calling back into it, which matters
        // when the host is in its destructor. The editor deletes itself once its window is gone,
        // so nothing may use it after DestroyWindow.
        m_host = nullptr;
        m_notifier.release();
        if (handle()) DestroyWindow(handle());
    }
    HWND edit() const { return m_edit; }
    HWND top_level() const { return GetAncestor(m_edit, GA_ROOT); }

    bool process_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result, DWORD) override;

private:
    void on_final_message(HWND) override;
    bool open_windows(const RECT& cell, uint32_t flags, IEnumString* source, DWORD options);

    class edit_subclass final : public window_subclass {
    public:
        explicit edit_subclass(in_place_editor& owner) : m_owner(owner) {}
        bool process_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                             DWORD) override;

    private:
        in_place_editor& m_owner;
    };

    in_place_edit_host* m_host;
    // Shared with the host, which can still read the last text after the editor is deleted.
    std::shared_ptr<kpl::utf8_string_pow2> m_value;
    HWND m_list;
    HWND m_edit = nullptr;
    edit_subclass m_edit_hook;
    service_ref m_notifier;
    // An owned reference, released in the destructor; null when no autocomplete was asked for or
    // it could not be created.
    IUnknown* m_autocomplete = nullptr;
    // m_ready lets change messages count only after the first text is set, and m_hidden stops them
    // once the editor ends. m_reported limits the editor to one report. m_opening leaves deletion
    // to begin_edit while open() runs.
    bool m_ready = false, m_changed = false, m_hidden = false, m_reported = false, m_opening = false;
};

namespace {

window_class& editor_class() {
    static window_class container;
    // A class background may be a system colour index plus one in place of a real brush handle.
    container.background = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    return container;
}

// The thread's open editors and their mouse hook.
std::vector<in_place_editor*> g_editors;
HHOOK g_mouse_hook = nullptr;

// Presses on non-client areas count as well, so a click on a title bar or scroll bar also leaves
// the cell.
bool is_button_down(WPARAM message) {
    switch (message) {
        case WM_NCLBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
        case WM_NCMBUTTONDOWN:
        case WM_NCXBUTTONDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            return true;
        default:
            return false;
    }
}

void end_editors_outside(HWND tested) {
    if (tested == nullptr) return;
    const HWND root = GetAncestor(tested, GA_ROOT);
    // end() shows, hides and repaints windows, and the messages this sends may change the list.
    // The loop therefore runs over a copy and looks each editor up again before using its pointer.
    const std::vector<in_place_editor*> editors = g_editors;
    for (in_place_editor* editor : editors) {
        if (std::find(g_editors.begin(), g_editors.end(), editor) == g_editors.end()) continue;
        HWND edit = editor->edit();
        if (tested == edit || tested == editor->handle() || edit == nullptr) continue;
        // Only editors under the same top-level window end here. A press in a separate popup
        // window does not close the editor by this path.
        if (editor->top_level() == root) editor->end(in_place_edit::left);
    }
}

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
    // Only HC_ACTION is acted on; a message that is merely peeked and left in the queue arrives
    // with another code.
    if (code == HC_ACTION && data != 0) {
        const MOUSEHOOKSTRUCT* mouse = reinterpret_cast<const MOUSEHOOKSTRUCT*>(data);
        if (is_button_down(message)) {
            end_editors_outside(mouse->hwnd);
        } else if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
            // Wheel messages may be addressed to the focus window instead of the one under the
            // pointer, so both are tested. With the focus in the editor and the pointer over the
            // list, the first test passes over the editor and the second ends it.
            end_editors_outside(mouse->hwnd);
            end_editors_outside(WindowFromPoint(mouse->pt));
        }
    }
    return CallNextHookEx(g_mouse_hook, code, message, data);
}

void join_editors(in_place_editor* editor) {
    g_editors.push_back(editor);
    // The first editor installs the hook, for this thread only. Should that fail, the handle stays
    // null and the next editor to join tries again.
    if (g_mouse_hook == nullptr)
        g_mouse_hook = SetWindowsHookExW(WH_MOUSE, &mouse_hook, nullptr, GetCurrentThreadId());
}

void leave_editors(in_place_editor* editor) {
    // Removing an editor that is not in the list does nothing, so both the edit control's
    // WM_DESTROY and the destructor can call this. The hook goes with the last editor.
    g_editors.erase(std::remove(g_editors.begin(), g_editors.end(), editor), g_editors.end());
    if (g_editors.empty() && g_mouse_hook != nullptr) {
        UnhookWindowsHookEx(g_mouse_hook);
        g_mouse_hook = nullptr;
    }
}

}  // namespace

in_place_editor::~in_place_editor() {
    leave_editors(this);
    if (m_autocomplete) m_autocomplete->Release();
}

bool in_place_editor::open(const RECT& cell, uint32_t flags, IEnumString* source, DWORD options,
                           service_ref notifier) {
    // The source's reference is ours on every path; the autocomplete object takes its own.
    struct source_reference {
        IEnumString* source;
        ~source_reference() {
            if (source) source->Release();
        }
    } owned{source};
    m_notifier = std::move(notifier);
    // While this is set, on_final_message leaves the object alone. Without it a failed opening
    // would delete the editor here and again in begin_edit.
    m_opening = true;
    bool opened = false;
    try {
        opened = open_windows(cell, flags, source, options);
    } catch (...) {
        // The window must go while m_opening is still true; with the two lines swapped,
        // on_final_message would delete the object in the middle of this handler.
        if (handle()) DestroyWindow(handle());
        m_opening = false;
        throw;
    }
    m_opening = false;
    return opened;
}

bool in_place_editor::open_windows(const RECT& cell, uint32_t flags, IEnumString* source, DWORD options) {
    RECT client;
    GetClientRect(m_list, &client);
    RECT rect;
    // A cell that reaches past the list is cut to its visible part: with a client width of 300, a
    // cell from 250 to 400 gets an editor from 250 to 300. With no overlap at all the whole cell
    // rectangle is used.
    if (!IntersectRect(&rect, &cell, &client)) rect = cell;
    // Grows the rectangle by the border, so that the client area, and not the frame, covers the
    // cell.
    AdjustWindowRect(&rect, WS_CHILD | WS_BORDER, FALSE);
    // Created without WS_VISIBLE and shown only after font and text are set, so no half-prepared
    // editor appears.
    if (!create_window(m_list, &rect, nullptr, WS_CHILD | WS_BORDER | WS_CLIPCHILDREN, 0, 1, editor_class()))
        return false;
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (flags & in_place_edit::read_only) style |= ES_READONLY;
    // A multi-line box without horizontal scrolling wraps its lines at the edge; a single-line one
    // scrolls sideways instead.
    style |= (flags & in_place_edit::multi_line) ? (ES_MULTILINE | WS_VSCROLL) : ES_AUTOHSCROLL;
    // Centering wins when both alignment flags are set.
    if (flags & in_place_edit::centered) {
        style |= ES_CENTER;
    } else if (flags & in_place_edit::right_aligned) {
        style |= ES_RIGHT;
    }
    RECT inside;
    GetClientRect(handle(), &inside);
    m_edit = CreateWindowExW(0, L"EDIT", L"", style, 0, 0, inside.right, inside.bottom, handle(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(in_place_edit::edit_id)),
                             GetModuleHandleW(nullptr), nullptr);
    if (m_edit == nullptr) {
        DestroyWindow(handle());
        return false;
    }
    SendMessageW(m_edit, WM_SETFONT, SendMessageW(m_list, WM_GETFONT, 0, 0), FALSE);
    if (source != nullptr) {
        IAutoComplete2* complete = nullptr;
        // Autocomplete is optional: when the object cannot be created, the editor opens without
        // suggestions.
        if (SUCCEEDED(CoCreateInstance(clsid_autocomplete, nullptr, CLSCTX_INPROC_SERVER, iid_autocomplete2,
                                       reinterpret_cast<void**>(&complete)))) {
            complete->Init(m_edit, source, nullptr, nullptr);
            complete->SetOptions(options);
            m_autocomplete = complete;
        }
    }
    m_edit_hook.attach(m_edit);
    join_editors(this);
    // Setting the text can itself raise EN_CHANGE, so it happens before m_ready is set; otherwise
    // merely opening a cell would count as a change.
    window_set_text(m_edit, *m_value);
    SendMessageW(m_edit, EM_SETSEL, 0, -1);
    // Undo must not be able to go back beyond the text the cell opened with.
    SendMessageW(m_edit, EM_EMPTYUNDOBUFFER, 0, 0);
    ShowWindow(handle(), SW_SHOW);
    SetFocus(m_edit);
    m_ready = true;
    return true;
}

void in_place_editor::end(int code) {
    // A disabled edit control marks an editor that has already ended. When Tab ends it and the
    // focus then moves to the list, the WM_KILLFOCUS that follows stops here and cannot add a
    // second code.
    if (m_edit == nullptr || !IsWindowEnabled(m_edit) || handle() == nullptr) return;
    m_hidden = true;
    ShowWindow(handle(), SW_HIDE);
    UpdateWindow(m_list);
    // Posted, not handled at once, because end() is called from inside the edit control's own
    // message handling and from the mouse hook; the window is destroyed only after those have
    // returned.
    PostMessageW(handle(), WM_USER, static_cast<WPARAM>(code), 0);
    EnableWindow(m_edit, FALSE);
}

bool in_place_editor::process_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                                      DWORD) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wparam) == in_place_edit::edit_id && HIWORD(wparam) == EN_CHANGE && m_ready && !m_hidden) {
                kpl::utf8_string_pow2 text;
                // The text is copied on every change, so the host has it at hand even when the
                // editor is closed without a report. m_changed stays true if the old text is typed
                // again; value_edited on the host catches that case.
                window_get_text(m_edit, text);
                *m_value = text;
                m_changed = true;
            }
            result = 0;
            return true;
        // The list answers for the colours, so the editor follows them. A read-only or disabled
        // edit control asks with the STATIC message, hence both cases.
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            result = SendMessageW(m_list, message, wparam, lparam);
            return true;
        // Wheel messages the edit control does not use are passed up to its parent, and so arrive
        // here.
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            end(in_place_edit::left);
            result = 0;
            return true;
        case WM_USER: {
            const int code = static_cast<int>(wparam);
            // After Tab, Enter or Escape the keyboard goes back to the list. With `left` the user
            // has turned elsewhere, and taking the focus would pull it away from there.
            if (code != in_place_edit::left) SetFocus(m_list);
            if (!m_reported) {
                // Set before notify, so that a second posted code handled during the call cannot
                // report again.
                m_reported = true;
                service_ref notifier = std::move(m_notifier);
                if (notifier) notifier.as<result_notifier>()->notify(in_place_edit::report_code(code, m_changed));
            }
            // The editor may be deleted in the course of this call, so only locals are used from
            // here on.
            DestroyWindow(window);
            result = 0;
            return true;
        }
        default:
            return false;
    }
}

void in_place_editor::on_final_message(HWND) {
    // While open() runs, the window can only go because opening failed; begin_edit then deletes the editor.
    if (m_opening) return;
    // From a successful opening on, the editor owns itself. The host drops its pointer before the
    // delete, so it is not left with a dangling one.
    if (m_host) m_host->editor_gone(this);
    delete this;
}

bool in_place_editor::edit_subclass::process_message(HWND, UINT message, WPARAM wparam, LPARAM, LRESULT& result,
                                                     DWORD) {
    switch (message) {
        case WM_GETDLGCODE:
            // In a dialog, Tab, Enter and Escape would otherwise go to the dialog's own keyboard
            // handling and never reach the cases below.
            result = DLGC_WANTALLKEYS;
            return true;
        case WM_KEYDOWN:
        case WM_CHAR: {
            // One press brings WM_KEYDOWN and then WM_CHAR. The first ends the editor; the second
            // is only swallowed, so that the edit control neither inserts the character nor beeps.
            const bool key = message == WM_KEYDOWN;
            const WPARAM tab = key ? VK_TAB : '\t';
            const WPARAM enter = key ? VK_RETURN : '\r';
            const WPARAM escape = key ? VK_ESCAPE : 0x1B;
            if (wparam == tab) {
                if (key) m_owner.end(GetKeyState(VK_SHIFT) < 0 ? in_place_edit::previous_cell : in_place_edit::next_cell);
                result = 0;
                return true;
            }
            // With Ctrl held, Enter goes on to the edit control, which is how a line break can be
            // typed into a multi-line cell.
            if (wparam == enter && GetKeyState(VK_CONTROL) >= 0) {
                if (key) m_owner.end(in_place_edit::accepted);
                result = 0;
                return true;
            }
            if (wparam == escape) {
                if (key) m_owner.end(in_place_edit::cancelled);
                result = 0;
                return true;
            }
            return false;
        }
        case WM_KILLFOCUS:
            m_owner.end(in_place_edit::left);
            return false;
        case WM_DESTROY:
            // Leaves the list as soon as the edit control goes, so the mouse hook no longer finds
            // an editor whose windows are being destroyed.
            leave_editors(&m_owner);
            return false;
        default:
            return false;
    }
}

// --- the host ------------------------------------------------------------------------------------------------

in_place_edit_host::~in_place_edit_host() { cancel_edit(); }

HWND in_place_edit_host::editor_edit_control() const { return m_editor ? m_editor->edit() : nullptr; }

IEnumString* in_place_edit_host::get_autocomplete_source(int, int, DWORD&) { return nullptr; }

void in_place_edit_host::on_editing_end() {}

void in_place_edit_host::editor_gone(in_place_editor* editor) {
    // The comparison keeps an editor that goes late from clearing the pointer to its successor.
    if (m_editor == editor) m_editor = nullptr;
}

void in_place_edit_host::cancel_edit() {
    in_place_editor* editor = m_editor;
    // Cleared before closing, so calls made while the window is destroyed already see no open
    // editor. m_value is kept on purpose: end_edit reads it afterwards.
    m_editor = nullptr;
    if (editor) editor->close_silently();
}

void in_place_edit_host::begin_edit(int item, int column) {
    cancel_edit();
    // Must come before get_cell_rect, since scrolling the cell into view moves its rectangle.
    ensure_cell_visible(item, column);
    kpl::utf8_string_pow2 text;
    int lines = 1;
    get_cell_text(item, column, text, lines);
    uint32_t flags = get_cell_flags(item, column);
    RECT cell = get_cell_rect(item, column);
    if (lines >= 2) {
        flags |= in_place_edit::multi_line;
        // Makes room for the given number of rows: a cell from 40 to 60 with 5 lines reaches down
        // to 140. The part below the list's edge is cut off again in open_windows.
        cell.bottom = cell.top + (cell.bottom - cell.top) * lines;
    }
    DWORD options = 0;
    IEnumString* source = get_autocomplete_source(item, column, options);
    HWND parent = get_editor_parent();
    m_item = item;
    m_column = column;
    m_flags = flags;
    // Each edit gets a new string, so an earlier editor that still holds its own cannot write into
    // this one.
    m_value = std::make_shared<kpl::utf8_string_pow2>(text);
    m_opened_with = text;
    service_ref notifier = create_notifier(in_place_edit::notifier_key);
    in_place_editor* editor;
    try {
        editor = new in_place_editor(this, m_value, parent);
    } catch (...) {
        // open() takes over the source's reference, but it has not been called yet, so the
        // reference is given back here.
        if (source) source->Release();
        throw;
    }
    m_editor = editor;
    bool opened = false;
    try {
        opened = editor->open(cell, flags, source, options, std::move(notifier));
    } catch (...) {
        m_editor = nullptr;
        // During open() the editor does not delete itself, so both failure paths here do it, after
        // clearing the pointer.
        delete editor;
        throw;
    }
    if (!opened) {
        m_editor = nullptr;
        delete editor;
    }
}

bool in_place_edit_host::value_edited() const {
    // Compares the bytes of the two texts: typing a letter and removing it again is no edit, while
    // a change of case is one.
    return m_value && !(m_flags & in_place_edit::read_only) && std::strcmp(m_value->c_str(), m_opened_with.c_str()) != 0;
}

void in_place_edit_host::end_edit(bool report) {
    detach_all();
    cancel_edit();
    if (report && value_edited()) set_cell_text(m_item, m_column, m_value->c_str());
    m_value.reset();
    SetFocus(nullptr);
    on_editing_end();
}

void in_place_edit_host::on_notify(int key, int32_t code) {
    // Notifiers with other keys may report to the same object; their codes mean nothing here.
    if (key != in_place_edit::notifier_key) return;
    detach_all();
    // Runs before the move, because begin_edit replaces m_item, m_column and m_value. Code 0x101
    // writes the text to the old cell, and its low byte 1 then moves to the next one.
    if ((code & in_place_edit::changed) && value_edited()) set_cell_text(m_item, m_column, m_value->c_str());
    int item = m_item, column = m_column;
    if (choose_next_cell(item, column, code & 0xFF)) {
        begin_edit(item, column);
    } else {
        m_value.reset();
        on_editing_end();
    }
}

// --- the list-view host ------------------------------------------------------------------------------------

void listview_edit_host::ensure_cell_visible(int item, int) { SendMessageW(m_list, LVM_ENSUREVISIBLE, item, FALSE); }

void listview_edit_host::get_cell_text(int item, int column, kpl::utf8_string& out, int& line_count) {
    listview_get_item_text(m_list, item, column, out);
    line_count = has_line_break(out.c_str()) ? 5 : 1;
}

// By default no cell is read-only; a derived host overrides this to protect columns.
uint32_t listview_edit_host::get_cell_flags(int, int) { return 0; }

RECT listview_edit_host::get_cell_rect(int item, int column) { return listview_subitem_rect(m_list, item, column); }

void listview_edit_host::set_cell_text(int item, int column, const char* text) {
    listview_set_item_text(m_list, item, column, text);
}

bool listview_edit_host::choose_next_cell(int& item, int& column, int code) {
    const int columns = listview_column_count(m_list);
    if (columns <= 0) return false;
    std::vector<int> order(static_cast<size_t>(columns));
    if (!listview_column_order(m_list, order.data(), columns)) {
        // Without a display order from the control, the columns are taken in the order of their
        // ids.
        for (int i = 0; i < columns; ++i) order[static_cast<size_t>(i)] = i;
    }
    // Counted anew for each move, as writing the text back may have added or removed rows.
    const int items = static_cast<int>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0));
    // Read-only columns are stepped over.
    std::unique_ptr<bool[]> editable(new bool[static_cast<size_t>(columns)]);
    // The flags are read for the current row and also stand for the row the move ends on.
    for (int i = 0; i < columns; ++i) editable[i] = (get_cell_flags(item, i) & in_place_edit::read_only) == 0;
    return in_place_edit::move_to_next_cell(order.data(), editable.get(), columns, items, item, column, code, item,
                                            column);
}

// --- autocomplete strings ------------------------------------------------------------------------------------

namespace {

// Hands out a stored list of lines from a position that never passes its end. The source is null
// for a fixed text; with one, Reset reads the lines again.
class line_enumerator final : public IEnumString {
public:
    line_enumerator(std::shared_ptr<string_enumerator_source> source, kpl::string_array lines, ULONG position)
        : m_source(std::move(source)), m_lines(std::move(lines)), m_position(position) {}

    // Empty lines are dropped, and one carriage return before the line end is removed:
    // "Rock\r\n\nPop" gives "Rock" and "Pop". The closing zero ends a line too, so the last one
    // needs no line feed.
    static kpl::string_array split(const char* text) {
        kpl::string_array lines;
        const char* start = text;
        for (const char* p = text;; ++p) {
            if (*p == '\n' || *p == 0) {
                const char* end = p;
                if (end > start && end[-1] == '\r') --end;
                if (end > start) lines.append(start, static_cast<uint32_t>(end - start));
                if (*p == 0) break;
                start = p + 1;
            }
        }
        return lines;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumString)) {
            *out = static_cast<IEnumString*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone after the delete.
        const LONG count = InterlockedDecrement(&m_count);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    // COM calls these: no exception leaves them.
    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, LPOLESTR* out, ULONG* fetched) override {
        // By the COM rule, the fetched count may be left out only when a single string is asked
        // for.
        if (out == nullptr || (wanted > 1 && fetched == nullptr)) return E_POINTER;
        ULONG given = 0;
        try {
            while (given < wanted && m_position < m_lines.count()) {
                kpl::array<wchar_t> wide;
                utf8_to_wide(m_lines[m_position].c_str(), wide);
                const size_t bytes = (wide.count() ? wide.count() : 1) * sizeof(wchar_t);
                // The caller frees each string with CoTaskMemFree, so it has to come from this
                // allocator.
                wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
                if (copy == nullptr) break;
                if (wide.count()) {
                    memcpy(copy, wide.data(), bytes);
                } else {
                    copy[0] = 0;
                }
                out[given++] = copy;
                ++m_position;
            }
        } catch (...) {
            // Nothing is handed out half: the strings made so far go back.
            for (ULONG i = 0; i < given; ++i) {
                CoTaskMemFree(out[i]);
                out[i] = nullptr;
            }
            // Steps back over the freed strings, so the next call offers them again.
            m_position -= given;
            if (fetched) *fetched = 0;
            return E_OUTOFMEMORY;
        }
        if (fetched) *fetched = given;
        return given == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // Cannot wrap below zero, as the position stays within the count. With 5 lines and
        // position 3, Skip(4) stops at 5 and answers S_FALSE.
        const ULONG left = m_lines.count() - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        if (!m_source) return S_OK;
        try {
            kpl::utf8_string_pow2 text;
            m_source->get_text(text);
            m_lines = split(text.c_str());
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;  // the lines read before stay
        }
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumString** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        try {
            *out = new line_enumerator(m_source, m_lines, m_position);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // Starts at 1, the reference that belongs to whoever created the object.
    volatile LONG m_count = 1;
    std::shared_ptr<string_enumerator_source> m_source;
    kpl::string_array m_lines;
    ULONG m_position;
};

}  // namespace

IEnumString* string_enumerator_create(const char* lines) {
    return new line_enumerator(nullptr, line_enumerator::split(lines ? lines : ""), 0);
}

IEnumString* string_enumerator_create_reloading(string_enumerator_source* source) {
    // Ownership is taken first, so the source is deleted even if reading it or creating the
    // enumerator throws.
    std::shared_ptr<string_enumerator_source> shared(source);
    kpl::utf8_string_pow2 text;
    shared->get_text(text);
    return new line_enumerator(shared, line_enumerator::split(text.c_str()), 0);
}
