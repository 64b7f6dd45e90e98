// The about box and the licence pages: HTML escaping of the credits, the placeholder replaced (or
// removed), files written into the "about" folder (overwritten, the folder may exist), the enlarged font,
// the box itself opening with its texts and picture, and a mouse click on each of its links.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/window_text.h"
#include "resources/resource_ids.h"
#include "foundation/win32/shell.h"
#include "foundation/win32/syslink.h"
#include "shell/about.h"
#include "shell/app_state.h"
#include "tests/support/gui_support.h"
#include "tests/support/string_lists.h"

namespace {

// A file that can't be opened reads as "<missing>", which contains none of the texts searched for
// below, so a check that looks for a text fails instead of the test stopping here.
std::string read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string data;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) data.append(buffer, read);
    CloseHandle(file);
    return data;
}

// CREATE_ALWAYS empties a file that exists, so afterwards it holds exactly these bytes, without
// the terminating zero. A failed open ends the test case, since the overwrite checks need this old
// content in place.
void write_file(const std::wstring& path, const char* text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text, DWORD(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// The process id keeps test programs running side by side apart. Within one process each call
// gives the same folder, so every test that uses it has to empty and remove it at its end. A
// folder left by an earlier run is simply used again, as the result of the creation is not
// checked.
std::wstring about_scratch_folder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"vorn-about-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// The bytes are copied into the std::string before the temporary conversion result is destroyed at
// the end of the statement.
std::string utf8(const std::wstring& text) { return kpl::utf8_string_from_utf16(text.c_str()).c_str(); }

// Records what would have been started instead of starting it.
struct fake_shell : shell_calls {
    std::vector<std::string> executed;
    INT_PTR execute(HWND, const win_string_param&, const char* file) override {
        executed.push_back(file);
        // ShellExecute reports success with a value above 32, so 33 is the smallest result that
        // tells the caller the file was started.
        return 33;
    }
    shell_select_result select_in_folder(const char*, const char* const*, size_t) override {
        return {shell_select_result::opened, S_OK};
    }
    bool pick_folder(HWND, const char*, kpl::utf8_string&) override { return false; }
};

}  // namespace

TEST_CASE("credits are HTML-escaped byte by byte") {
    // Each row is an input and what must be appended for it. CR LF gives one break, not two, and a
    // lone LF gives one as well. The UTF-8 bytes of the accented letter pass through unchanged;
    // its literal is split because the "a" after \xAD would otherwise be read as another
    // hexadecimal digit.
    const char* rows[][2] = {
        {"plain", "plain"},
        {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#039;single&#039;"},
        {"line one\r\nline two\n", "line one<br />line two<br />"},
        {"Ana Mar\xC3\xAD" "a", "Ana Mar\xC3\xAD" "a"},
        {"", ""},
    };
    for (const auto& row : rows) {
        // The "x" already in the buffer must still be there afterwards: the function appends and
        // does not clear what it is given.
        kpl::utf8_string_pow2 out("x");
        html_escape_append(row[0], out);
        CHECK(std::string(out.c_str()) == std::string("x") + row[1]);
    }
}

TEST_CASE("the licence page's placeholder becomes the credits paragraph, or nothing") {
    const std::string page = "<body>\r\n<p>Localization credits here</p>\r\n</body>";
    kpl::utf8_string_pow2 out;
    licence_page_with_credits(page.data(), page.size(), "Tom & <Jerry>\r\nsecond", out);
    CHECK(std::string(out.c_str()) == "<body>\r\n<p>Tom &amp; &lt;Jerry&gt;<br />second</p>\r\n</body>");
    // The buffer still holds the previous page, so this also checks that the result replaces the
    // old content. With empty credits the whole paragraph goes, tags included, and only the line
    // breaks around it stay.
    licence_page_with_credits(page.data(), page.size(), "", out);
    CHECK(std::string(out.c_str()) == "<body>\r\n\r\n</body>");
    // A page without the placeholder comes back unchanged, even when there are credits to insert.
    const std::string without = "<body>no marker</body>";
    licence_page_with_credits(without.data(), without.size(), "credits", out);
    CHECK(std::string(out.c_str()) == without);
}

TEST_CASE("the about box's font is 1.3 times as high, rounded") {
    // Windows gives a font's character height as a negative number, and the sign has to survive.
    // -11 * 1.3 = -14.3 gives -14, -8 * 1.3 = -10.4 gives -10, and -13 * 1.3 = -16.9 gives -17, so
    // the result is rounded to the nearest number rather than cut off.
    const int rows[][2] = {{-11, -14}, {10, 13}, {-8, -10}, {0, 0}, {-13, -17}};
    for (const auto& row : rows) CHECK(about_enlarged_font_height(row[0]) == row[1]);
}

TEST_CASE("licence pages are written into the folder, over files that exist") {
    gui_test::registry_scope registry;  // the "file://" provider
    const std::wstring root = about_scratch_folder();
    // The "about" folder is not created here; only the scratch folder above it exists, so the
    // first write has to make it.
    const std::wstring about = root + L"\\about";
    const std::string location = "file://" + utf8(about);
    licence_pages_write(location.c_str(), "Translated by A & B");
    const std::string html = read_file(about + L"\\license.html");
    CHECK(html.find("<p>Translated by A &amp; B</p>") != std::string::npos);
    CHECK(html.find("Localization credits here") == std::string::npos);
    CHECK(read_file(about + L"\\license-apache-2.0.txt").find("Apache License") != std::string::npos);

    // Again, with the folder there and the files changed: both are overwritten.
    write_file(about + L"\\license.html", "old page");
    write_file(about + L"\\license-apache-2.0.txt", "old text that is longer than nothing");
    licence_pages_write(location.c_str(), "");
    const std::string again = read_file(about + L"\\license.html");
    CHECK(again.find("old page") == std::string::npos);
    // Empty credits must not leave an empty paragraph behind in the written page.
    CHECK(again.find("<p></p>") == std::string::npos);
    // rfind with position 0 only matches at the very start, so this asks whether the file still
    // begins with the old text without searching the whole licence.
    CHECK(read_file(about + L"\\license-apache-2.0.txt").rfind("old text", 0) == std::string::npos);
    // RemoveDirectoryW only removes an empty folder, so the files go first, then "about", then the
    // scratch folder around it.
    DeleteFileW((about + L"\\license.html").c_str());
    DeleteFileW((about + L"\\license-apache-2.0.txt").c_str());
    RemoveDirectoryW(about.c_str());
    RemoveDirectoryW(root.c_str());
}

namespace {

// about_dialog_run does not return while the box is open, so the box is examined from a timer
// callback and the findings are kept here for the checks afterwards. A timer callback gets no
// pointer of its own, hence the static `current`, which must be set before the timer starts.
struct about_box_probe {
    static about_box_probe* current;
    bool found = false;
    std::string version;
    bool picture_owner_drawn = false;
    bool modal_while_open = false;
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
        HWND box = FindWindowW(nullptr, L"About Vorn");
        // The timer keeps ticking until the box is on screen; a tick that comes too early does
        // nothing and leaves the next one to try.
        if (box == nullptr || !IsWindowVisible(box)) return;
        // The timer has to stop before pump_for below handles messages, or another tick could
        // enter this callback again while the first is still at work.
        KillTimer(nullptr, id);
        about_box_probe& self = *current;
        self.found = true;
        kpl::utf8_string_pow2 text;
        dialog_item_get_text(box, IDC_ABOUT_VERSION, text);
        self.version = text.c_str();
        // The static control's type is a number in the low style bits, not a set of flags, so it
        // is masked out and compared as a whole.
        self.picture_owner_drawn = (GetWindowLongW(GetDlgItem(box, IDC_ABOUT_PICTURE), GWL_STYLE) & SS_TYPEMASK) == SS_OWNERDRAW;
        self.modal_while_open = !modal_scope::can_start();
        gui_test::pump_for(0.5);  // let it paint
        gui_test::scenario_step("about-box");
        // Posted rather than sent, so this callback returns before the box handles OK and closes.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
};
about_box_probe* about_box_probe::current = nullptr;

}  // namespace

TEST_CASE("the about box opens with its version line and picture, and closes with OK") {
    about_box_probe probe;
    about_box_probe::current = &probe;
    // Without a window, SetTimer ignores the id passed and returns a new one; the ticks are
    // delivered by whatever message loop runs on this thread, here the box's own.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, &about_box_probe::on_timer);
    about_dialog_run("");
    // The callback has normally stopped the timer already. This covers the case where the dialog
    // returned without the box ever being seen, so that no later tick uses the probe after it is
    // gone.
    KillTimer(nullptr, timer);
    CHECK(probe.found);
    CHECK(probe.version == "Vorn Audio Player v1.0.13");
    CHECK(probe.picture_owner_drawn);
    CHECK(probe.modal_while_open);
    CHECK(modal_scope::can_start());

    SUBCASE("not while another modal window is up") {
        HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        modal_scope scope(other);
        about_dialog_run("");  // returns at once: no box
        CHECK(FindWindowW(nullptr, L"About Vorn") == nullptr);
        // The scope is left before its window is destroyed, so it never refers to a window that no
        // longer exists.
        scope.leave();
        DestroyWindow(other);
    }
}

TEST_CASE("the licence link writes the pages into the profile's about folder and opens license.html") {
    gui_test::registry_scope registry;
    fake_shell shell;
    shell_calls_override use(shell);
    const std::wstring profile = about_scratch_folder();
    // A copy of the profile folder, put back right after the call and before the first REQUIRE,
    // which leaves the test at once when it fails and would otherwise carry the scratch folder
    // into later tests.
    const kpl::utf8_string_tight saved(app_state.profile_folder);
    app_state.profile_folder = ("file://" + utf8(profile)).c_str();
    licence_pages_open("Credits <here>");
    app_state.profile_folder = saved;
    REQUIRE(shell.executed.size() == 1);
    CHECK(shell.executed[0] == utf8(profile) + "\\about\\license.html");
    CHECK(read_file(profile + L"\\about\\license.html").find("<p>Credits &lt;here&gt;</p>") != std::string::npos);
    DeleteFileW((profile + L"\\about\\license.html").c_str());
    DeleteFileW((profile + L"\\about\\license-apache-2.0.txt").c_str());
    RemoveDirectoryW((profile + L"\\about").c_str());
    RemoveDirectoryW(profile.c_str());
}

namespace {

// Reads the about box's link line, then clicks each link with the mouse; what each click started is in the
// fake shell. The box is closed afterwards.
struct about_links_probe {
    static about_links_probe* current;
    fake_shell* shell = nullptr;
    bool found = false;
    LONG style = 0;
    std::string text;
    std::vector<std::string> ids;
    size_t points = 0;
    std::vector<std::string> started;  // by link, what its click started ("" for nothing)
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
        HWND box = FindWindowW(nullptr, L"About Vorn");
        if (box == nullptr || !IsWindowVisible(box)) return;
        // Stopped before the clicks, so that a tick arriving while they are handled can't begin a
        // second round.
        KillTimer(nullptr, id);
        about_links_probe& self = *current;
        self.found = true;
        HWND links = GetDlgItem(box, IDC_ABOUT_LINKS);
        self.style = GetWindowLongW(links, GWL_STYLE);
        wchar_t text[256] = {};
        GetWindowTextW(links, text, 256);
        self.text = utf8(text);
        for (const std::wstring& each : gui_test::syslink_link_ids(links)) self.ids.push_back(utf8(each));
        const std::vector<POINT> points = gui_test::syslink_link_points(links);
        self.points = points.size();
        for (const POINT& at : points) {
            // Emptied before each click, so that what is recorded afterwards belongs to this link
            // alone.
            self.shell->executed.clear();
            gui_test::click(links, at);
            std::string started;
            // Several starts from one click are joined with " ; ", so a link that opened two
            // things would not match the single expected entry.
            for (const std::string& each : self.shell->executed) started += (started.empty() ? "" : " ; ") + each;
            self.started.push_back(started);
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
};
about_links_probe* about_links_probe::current = nullptr;

}  // namespace

TEST_CASE("the about box's links: one \"&\" from Vista on, ids by index, a click on each opens its page") {
    gui_test::registry_scope registry;
    fake_shell shell;
    shell_calls_override use(shell);
    const std::wstring profile = about_scratch_folder();
    const kpl::utf8_string_tight saved(app_state.profile_folder);
    app_state.profile_folder = ("file://" + utf8(profile)).c_str();
    about_links_probe probe;
    // The callback uses this pointer without testing it, so it is set before the timer is started.
    probe.shell = &shell;
    about_links_probe::current = &probe;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, &about_links_probe::on_timer);
    about_dialog_run("");
    KillTimer(nullptr, timer);
    app_state.profile_folder = saved;
    REQUIRE(probe.found);
    // Before Vista the control takes "&" as a prefix: no LWS_NOPREFIX, and the "&" is doubled.
    const bool prefixed = syslink_takes_prefix();
    // Compares two yes/no values, so it fails both when the style is missing where it is needed
    // and when it is set where the prefix is in use.
    CHECK(((probe.style & LWS_NOPREFIX) == 0) == prefixed);
    CHECK(probe.text == (prefixed ? "<a id=\"0\">License && credits</a> | <a id=\"1\">Web site</a>"
                                  : "<a id=\"0\">License & credits</a> | <a id=\"1\">Web site</a>"));
    CHECK(probe.ids == std::vector<std::string>{"0", "1"});
    // The licence link writes the pages and opens license.html; the other opens the web site.
    CHECK(probe.points == 2);
    // In link order: the first click gives the licence page in the scratch profile, the second the
    // web site's address. An empty entry here would mean that a click started nothing.
    CHECK(probe.started == std::vector<std::string>{utf8(profile) + "\\about\\license.html", about_web_site});
    DeleteFileW((profile + L"\\about\\license.html").c_str());
    DeleteFileW((profile + L"\\about\\license-apache-2.0.txt").c_str());
    RemoveDirectoryW((profile + L"\\about").c_str());
    RemoveDirectoryW(profile.c_str());
}
