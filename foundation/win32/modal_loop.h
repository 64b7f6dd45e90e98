#pragma once
// modal_loop: marks the span in which the calling thread waits in a modal loop of the system (a popup menu's
// tracking, a message box, a modal dialog, the shell's pickers). Such a loop waits for input and pumps the
// thread's messages itself, so the window answers while it runs; for a record of how long a handler holds
// the window thread the span is a wait, not the handler's work. The record lives on a higher floor
// (foundation/fs/window_thread_calls.h) and sets the hooks here when it is switched on; without them a mark
// costs one read of a pointer.
//
//     { modal_loop::scope loop; chosen = TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, owner, nullptr); }
//
// message_box (window_text.h) marks the system's box, dialog_object::run_modal (dialog.h) its dialog's loop
// from the end of WM_INITDIALOG until DialogBoxParamW returns (the dialog's making and WM_INITDIALOG stay the
// caller's work), and pick_folder (shell.h) the picker's dialog. Marks nest; each ends on the thread that
// began it, newest first. A call that only starts another program (ShellExecute) is no modal loop: no mark.

namespace modal_loop {

struct hooks {
    // The thread is about to enter a modal loop; answers what `ends` is given back (null when it keeps
    // nothing).
    void* (*starts)() noexcept;
    // The thread has left the loop that `starts` answered `token` for.
    void (*ends)(void* token) noexcept;
};

// Sets the hooks for every thread (null: none). `what` must live as long as the process.
void set_hooks(const hooks* what) noexcept;

// A span in a modal loop: from begin (or the constructor) to end (or the destructor).
class scope {
public:
    // Begins at once unless told not to (a dialog begins its span from inside its own handler).
    explicit scope(bool begin_now = true) noexcept {
        if (begin_now) begin();
    }
    ~scope() { end(); }
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

    // Nothing when begun already.
    void begin() noexcept;
    // Nothing when not begun.
    void end() noexcept;

private:
    const hooks* m_hooks = nullptr;
    void* m_token = nullptr;
    bool m_begun = false;
};

}  // namespace modal_loop
