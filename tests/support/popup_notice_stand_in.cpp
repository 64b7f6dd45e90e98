// The popup notices of test programs with the shell but without the floor that shows them: each notice is a
// plain window on the calling thread, titled as asked, with the text in a child of the notice's text id, so
// the tests find and close it as they would the real one (shell_test::take_notices). The owned variant
// ignores its owner.
#include <windows.h>

#include <string>

#include "foundation/kpl/codepage.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/popup_notice.h"
#include "resources/resource_ids.h"

namespace {

std::wstring wide_text(const char* text, size_t length) {
    std::string utf8 = length == size_t(-1) ? std::string(text ? text : "") : std::string(text, length);
    kpl::wide_array wide;
    kpl::utf8_to_wide_array(wide, utf8.c_str());
    return wide.c_str();
}

void show_notice(const char* text, size_t text_length, const char* title, size_t title_length) {
    HWND window = CreateWindowExW(0, L"STATIC", wide_text(title, title_length).c_str(), WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, nullptr, nullptr);
    if (!window) return;
    CreateWindowExW(0, L"STATIC", wide_text(text, text_length).c_str(), WS_CHILD, 0, 0, 10, 10, window,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_POPUP_NOTICE_TEXT)), nullptr, nullptr);
}

class notice_windows final : public service_static<popup_notice_service> {
public:
    void show(const char* text, size_t text_length, const char* title, size_t title_length, int) override {
        show_notice(text, text_length, title, title_length);
    }
};

class owned_notice_windows final : public service_static<popup_notice_owned_service> {
public:
    void show_popup_owned(HWND, const char* text, size_t text_length, const char* title, size_t title_length) override {
        show_notice(text, text_length, title, title_length);
    }
};

service_factory_single<notice_windows, popup_notice_service> g_notice_windows;
service_factory_single<owned_notice_windows, popup_notice_owned_service> g_owned_notice_windows;

}  // namespace
