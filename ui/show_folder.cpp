// "Show in Explorer" for a folder (ui/show_folder.h), through the program's shell calls.
#include "ui/show_folder.h"

#include <windows.h>

#include <objbase.h>

#include <exception>

#include "foundation/kpl/win32_errors.h"
#include "foundation/tasks/worker_call.h"
#include "foundation/win32/shell.h"

namespace {

// Two calls do the conversion: the first, without a buffer, returns the byte count, the second
// fills a string of that size. Empty text returns early because WideCharToMultiByte fails on a
// length of zero.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

void show_folder_in_explorer(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::string native = narrow(folder);
    std::vector<std::string> utf8;
    for (const std::wstring& each : names) utf8.push_back(narrow(each));
    // These pointers borrow the buffers of utf8, so they are taken only once that vector has
    // stopped growing; a reallocation could leave them dangling.
    std::vector<const char*> pointers;
    for (const std::string& each : utf8) pointers.push_back(each.c_str());
    shell_select_result result = shell_select_in_folder(native.c_str(), pointers.data(), pointers.size());
    if (result.step != shell_select_result::opened) throw exception_win32(static_cast<uint32_t>(result.hr));
    if (FAILED(result.hr) && result.hr != E_ABORT) shell_execute(nullptr, nullptr, native.c_str());
}

void show_folder_in_explorer_on_worker(const std::wstring& folder, const std::vector<std::wstring>& names) {
    // The lambda captures copies, since the caller's references may be gone by the time the worker
    // runs.
    worker_call::start(
        [folder, names] {
            // The shell's folders are objects of a single-threaded apartment.
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            // Catching here also lets control reach the CoUninitialize below after a failure.
            try {
                show_folder_in_explorer(folder, names);
            } catch (std::exception&) {
            }
            // Each successful CoInitializeEx, S_FALSE included, needs its CoUninitialize; a failed
            // one must not get any.
            if (SUCCEEDED(com)) CoUninitialize();
        },
        [] {});
}
