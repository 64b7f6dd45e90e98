#pragma once
// The shell as Show in Explorer sees it, faked (the real call leaves Explorer running under Wine): it records
// each selection and command and gives the answer the test sets; and a track list made of locations.
//
//     explorer_test::fake_shell shell;               // shell.answer = {shell_select_result::failed, E_FAIL};
//     shell_calls_override use(shell);
//     kpl::array_list<track_handle_ref> list;
//     show_in_explorer_run(*explorer_test::tracks_of(list, {"file://C:\\Music\\a.flac"}));

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/win32/shell.h"
#include "metadata/track_handle.h"

namespace explorer_test {

struct fake_shell : shell_calls {
    shell_select_result answer = {shell_select_result::opened, S_OK};
    std::string folder;
    std::vector<std::string> names;
    std::vector<std::string> executed;
    int selects = 0;
    INT_PTR execute(HWND, const win_string_param&, const char* file) override {
        executed.push_back(file);
        return 33;
    }
    shell_select_result select_in_folder(const char* f, const char* const* n, size_t count) override {
        ++selects;
        folder = f;
        names.assign(n, n + count);
        return answer;
    }
    bool pick_folder(HWND, const char*, kpl::utf8_string&) override { return false; }
};

// The handles of the locations appended to `list`, which is returned.
inline track_handle_list* tracks_of(kpl::array_list<track_handle_ref>& list, std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        track_handle_ref handle;
        track_handle_registry::get().get_handle(handle, track_location(path));
        list.append(handle);
    }
    return &list;
}

}  // namespace explorer_test
