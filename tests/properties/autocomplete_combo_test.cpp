// History drop-down fields: the combo's list filled from the field name history, its text cleared, and
// its edit completing from the history as it stands when typing starts; without the system's
// autocomplete the list is still filled and nothing breaks.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "properties/autocomplete_combo.h"
#include "properties/field_value_history.h"
#include "properties/text_history.h"
#include "tests/support/gui_support.h"

namespace {

// Exercises attaching on real COMBOBOX windows against the program-wide field name history, so
// each case starts with a history_kept that puts the old text back. combo_fixture supplies the
// combo and reads its list and edit back through window messages. Cases that need COM initialise
// it themselves and keep the fixture in an inner block, so its windows are gone before
// CoUninitialize; one subcase runs on a thread left without COM on purpose. The last case uses no
// window: it calls the suggestions' enumerator from a second thread while the first holds the
// history's lock.
struct combo_fixture {
    HWND parent = nullptr;
    HWND combo = nullptr;

    explicit combo_fixture(DWORD kind) {
        // Without WS_VISIBLE the parent stays off the screen, and the combo with it, whatever its
        // own style says.
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        combo = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | kind, 10, 10, 200, 150, parent, nullptr,
                                nullptr, nullptr);
        // Gives attaching something to clear; on an edit that was empty from the start, the later
        // check for empty text would prove nothing.
        SetWindowTextW(combo, L"old value");
    }
    // Destroying the parent destroys the child combo too. It has to happen on the thread that made
    // them, which holds while fixtures are locals.
    ~combo_fixture() { DestroyWindow(parent); }

    std::vector<std::wstring> list() const {
        std::vector<std::wstring> items;
        const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            // The message carries no buffer size, so history entries used here must stay shorter
            // than 256 characters.
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }
    std::wstring edit_text() const {
        wchar_t text[256] = {};
        GetWindowTextW(combo, text, 256);
        return text;
    }
};

// What each attach must list, in the text's own order: a trailing newline or an empty line in the
// history text adds no entry.
const std::vector<std::wstring> k_history = {L"Rock", L"Pop", L"Jazz Fusion"};

struct attach_outcome {
    bool made = false;
    // Starts as the opposite of the expected result, so a thread that never got as far as
    // attaching fails the check.
    bool attached = true;
    std::vector<std::wstring> list;
    std::wstring text;
};

// Makes its own combo, since a window belongs to its creating thread and attaching has to run
// where COM is missing. The style includes an edit, which leaves COM as the one thing lacking.
// Results are noted here and checked on the test's thread.
DWORD WINAPI attach_on_plain_thread(void* argument) {
    attach_outcome& out = *static_cast<attach_outcome*>(argument);
    combo_fixture f(CBS_DROPDOWN);
    out.made = f.combo != nullptr;
    out.attached = autocomplete_attach_combo(f.combo);
    out.list = f.list();
    out.text = f.edit_text();
    SendMessageW(f.combo, WM_CHAR, 'R', 1);  // typing does nothing special
    return 0;
}

// The field name history is the program's own: each case leaves it as it found it for the other tests.
struct history_kept {
    // Taken at construction and put back by the destructor, so the history is restored also when a
    // REQUIRE leaves the case early.
    std::string saved = field_name_history().get_text();
    ~history_kept() { field_name_history().set_text(saved.c_str()); }
};

}  // namespace

TEST_CASE("an attached combo lists the history, loses its text and completes typing from the history") {
    const history_kept kept;
    REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    field_name_history().set_text("Rock\nPop\nJazz Fusion\n");
    {
        combo_fixture f(CBS_DROPDOWN | CBS_AUTOHSCROLL);
        REQUIRE(f.combo != nullptr);
        CHECK(autocomplete_attach_combo(f.combo));
        CHECK(f.list() == k_history);
        CHECK(f.edit_text().empty());

        // Values remembered after attaching are offered too: the history is read again when typing starts.
        field_name_history().set_text("Rock\nPop\nJazz Fusion\nBlues");
        COMBOBOXINFO info = {};
        info.cbSize = sizeof(info);
        // Typing goes to the edit inside the combo, a window of its own, not to the combo.
        REQUIRE(GetComboBoxInfo(f.combo, &info));
        SetFocus(info.hwndItem);
        // Of the four values, Blues alone starts with B, and it was added after attaching: a list
        // read once at attach time could not complete it.
        SendMessageW(info.hwndItem, WM_CHAR, 'B', 1);
        // The completion arrives through later messages, not within the WM_CHAR call, so messages
        // must be handled before the edit is read.
        gui_test::pump_for(0.2);
        CHECK(f.edit_text() == L"Blues");
    }
    field_name_history().set_text("Rock\nPop\nJazz Fusion");
    CoUninitialize();
}

TEST_CASE("without the system's autocomplete or an edit, attaching still fills the list and fails quietly") {
    const history_kept kept;
    field_name_history().set_text("Rock\nPop\n\nJazz Fusion");
    SUBCASE("COM not initialised on the thread: no autocomplete object") {
        // A thread of its own, where nobody has initialised COM.
        attach_outcome seen;
        HANDLE thread = CreateThread(nullptr, 0, attach_on_plain_thread, &seen, 0, nullptr);
        REQUIRE(thread != nullptr);
        // The thread writes into the local seen, so it must have ended before seen is read or goes
        // out of scope.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        REQUIRE(seen.made);
        CHECK_FALSE(seen.attached);
        CHECK(seen.list == k_history);
        CHECK(seen.text.empty());
    }
    SUBCASE("a drop-down list has no edit") {
        REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        {
            combo_fixture f(CBS_DROPDOWNLIST);
            REQUIRE(f.combo != nullptr);
            // COM is initialised here, so the missing edit is what makes attaching return false.
            CHECK_FALSE(autocomplete_attach_combo(f.combo));
            CHECK(f.list() == k_history);
        }
        CoUninitialize();
    }
}

namespace {

struct reset_on_thread {
    IEnumString* source = nullptr;
    // A failure code to start with, so that S_OK can come from Reset alone.
    HRESULT result = E_UNEXPECTED;
    HANDLE done = nullptr;
};

DWORD WINAPI reset_source(void* argument) {
    reset_on_thread& work = *static_cast<reset_on_thread*>(argument);
    work.result = work.source->Reset();
    // Signalled after the result is stored: whoever sees the event may read the result.
    SetEvent(work.done);
    return 0;
}

}  // namespace

TEST_CASE("the suggestions are read again under the history's lock, from the autocomplete object's thread") {
    const history_kept kept;
    field_name_history().set_text("Rock\n");
    reset_on_thread work;
    work.source = autocomplete_history_source();
    work.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    {
        // The main thread is using the history: a Reset elsewhere waits until it is done.
        kpl::critical_section_scope hold(field_value_history::lock());
        thread = CreateThread(nullptr, 0, reset_source, &work, 0, nullptr);
        REQUIRE(thread != nullptr);
        // Here the time-out is the success: a Reset that did not wait for the lock would signal
        // well within 300 ms.
        CHECK(WaitForSingleObject(work.done, 300) == WAIT_TIMEOUT);
        // Changed while Reset is held up, so finding Punk below shows that the text was read after
        // the lock was obtained.
        field_name_history().set_text("Rock\nPunk\n");
    }
    CHECK(WaitForSingleObject(work.done, 10000) == WAIT_OBJECT_0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(work.done);
    CHECK(work.result == S_OK);
    LPOLESTR got[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two are left, which the enumerator reports as S_FALSE with the count
    // in fetched.
    CHECK(work.source->Next(3, got, &fetched) == S_FALSE);
    REQUIRE(fetched == 2);
    CHECK(std::wstring(got[1]) == L"Punk");
    // The strings belong to the caller; the third slot was not filled and is left alone.
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
    work.source->Release();
    field_name_history().set_text("Rock\nPop\nJazz Fusion");
}
