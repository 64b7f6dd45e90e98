/*
 * Keeps lists of remembered texts, each as one LF-separated string in a configuration variable,
 * and serves them to drop-down boxes. No parsed list is cached: read() splits the stored string,
 * add() and the menu's remove command edit that copy, and write() joins and stores it again.
 * get_text() and set_text() share their lock with the variable's own load and save.
 * field_name_values works on a snapshot of the field names instead, taken by load().
 */
#include "properties/text_history.h"

#include <memory>

#include "foundation/fs/config_variable.h"
#include "foundation/win32/menus.h"
#include "foundation/win32/win_string.h"
#include "foundation/win32/window_text.h"
#include "properties/field_value_history.h"

namespace {

// Holds the lock until the end of the block, also when an exception leaves it. With a null lock
// both ends do nothing, which is how the pattern history runs.
class scope {
public:
    explicit scope(kpl::critical_section* lock) : m_lock(lock) {
        if (m_lock) m_lock->enter();
    }
    ~scope() {
        if (m_lock) m_lock->leave();
    }

private:
    kpl::critical_section* m_lock;
};

}  // namespace

// The stored text, loaded and saved under the history's lock.
class text_history::variable final : public config_text {
public:
    variable(const kpl::guid& guid, const char* default_text, kpl::critical_section* lock)
        : config_text(guid, default_text), m_lock(lock) {}
    void set_data(byte_source& source, uint32_t size, const abort_signal& abort) override {
        scope hold(m_lock);
        config_text::set_data(source, size, abort);
    }
    void get_data(byte_sink& sink, const abort_signal& abort) override {
        scope hold(m_lock);
        config_text::get_data(sink, abort);
    }

private:
    kpl::critical_section* m_lock;
};

text_history::text_history(const kpl::guid& guid, const char* default_text, uint32_t limit,
                           kpl::critical_section* lock)
    : m_variable(new variable(guid, default_text, lock)), m_limit(limit), m_lock(lock) {}

// The variable stays linked into the configuration lists until the process ends.
text_history::~text_history() = default;

// The returned string is built before the lock is released, so callers never hold a pointer into
// text that set_text() may replace.
std::string text_history::get_text() const {
    scope hold(m_lock);
    return m_variable->c_str();
}

void text_history::set_text(const char* text) {
    scope hold(m_lock);
    m_variable->set(text);
}

std::vector<std::string> text_history::read() const {
    const std::string text = get_text();
    std::vector<std::string> out;
    size_t start = 0;
    // The end of the text counts as a line end, so a last entry without LF is found too: for
    // "%title%" end becomes 7, the entry is pushed, and start = 8 stops the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Entries must not contain LF, or the next read() would return them as several; add() replaces it
// beforehand.
void text_history::write(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    set_text(text.c_str());
}

bool text_history::add(const char* text) {
    if (!text || !*text) return false;
    std::string entry(text);
    for (char& c : entry)
        if (c == '\n') c = '|';
    std::vector<std::string> entries = read();
    bool present = false;
    // The comparison is exact, so "title" and "TITLE" are separate entries. With ARTIST, TITLE,
    // ALBUM stored, adding TITLE erases index 1 and ends as TITLE, ARTIST, ALBUM.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == entry) {
            entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
            present = true;
            break;
        }
    // A moved entry leaves the count unchanged, so trimming is for new ones. With limit 10 and 11
    // stored, one is dropped and the insert makes 11 again.
    if (!present)
        while (entries.size() > m_limit) entries.pop_back();
    entries.insert(entries.begin(), entry);
    write(entries);
    return present;
}

void text_history::load_into_combo(HWND combo) const {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& entry : read()) {
        kpl::array<wchar_t> wide;
        utf8_to_wide(entry.c_str(), wide);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.data()));
    }
}

bool text_history::run_menu_command(HWND combo, int command) {
    kpl::utf8_string_pow2 typed;
    // Read before anything else, because CB_RESETCONTENT clears the edit field along with the
    // list; both commands put the text back afterwards.
    window_get_text(combo, typed);
    if (command == 1) {
        set_text("");
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        window_set_text(combo, typed.c_str());
        return true;
    }
    if (command == 2) {
        std::vector<std::string> entries = read();
        bool removed = false;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == typed.c_str()) {
                entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
                removed = true;
                break;
            }
        if (removed) write(entries);
        load_into_combo(combo);
        window_set_text(combo, typed.c_str());
        return removed;
    }
    return false;
}

bool text_history::show_history_menu(HWND combo, POINT point) {
    try {
        // WM_CONTEXTMENU reports (-1, -1) when the menu was opened from the keyboard.
        if (point.x == -1 && point.y == -1) {
            RECT rect;
            GetWindowRect(combo, &rect);
            point.x = (rect.left + rect.right) / 2;
            point.y = (rect.top + rect.bottom) / 2;
        }
        kpl::utf8_string_pow2 typed;
        window_get_text(combo, typed);
        HMENU menu = CreatePopupMenu();
        if (!menu) return false;
        AppendMenuW(menu, MF_STRING, 1, L"Wipe history");
        if (!typed.is_empty()) AppendMenuW(menu, MF_STRING, 2, L"Remove this history item");
        // TPM_RETURNCMD asks for the chosen id as the result; a dismissed menu gives 0, for which
        // run_menu_command() returns false.
        const int command =
            static_cast<int>(menu_track(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, point.x, point.y, combo));
        DestroyMenu(menu);
        return run_menu_command(combo, command);
    } catch (...) {
        return false;
    }
}

namespace {

constexpr kpl::guid k_field_names = {0x77B22631, 0xD660, 0x4A99, {0xBD, 0xE6, 0xBB, 0x19, 0xBE, 0xAA, 0x66, 0x3F}};
constexpr kpl::guid k_patterns = {0xF402A43D, 0xB1F6, 0x451A, {0x8E, 0x42, 0x03, 0xE4, 0x60, 0x70, 0x30, 0xE8}};

text_history g_field_names(k_field_names, "ARTIST\nTITLE\nALBUM\nGENRE\nTRACKNUMBER\nCOMPOSER\nDATE\nCOMMENT\nPERFORMER",
                           64, &field_value_history::lock());
text_history g_patterns(k_patterns, "%title%", 10, nullptr);

// The history drop-downs' one store of remembered texts is the field name history (any key).
class field_name_values final : public field_value_history {
public:
    // Must run before fill() and text(), which see an empty list until then and miss later
    // additions until the next load.
    void load(const char*) override { m_entries = g_field_names.read(); }
    void fill(HWND combo) override {
        for (const std::string& entry : m_entries) {
            kpl::array<wchar_t> wide;
            utf8_to_wide(entry.c_str(), wide);
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.data()));
        }
    }
    void text(kpl::utf8_string& out) override {
        out = "";
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (i) out += "\n";
            out += m_entries[i].c_str();
        }
    }

private:
    std::vector<std::string> m_entries;
};

field_name_values g_values;

}  // namespace

text_history& field_name_history() { return g_field_names; }
text_history& autofill_pattern_history() { return g_patterns; }

// Callers share one object, so a load() by one replaces the snapshot for the others.
field_value_history& field_value_history::get() { return g_values; }
