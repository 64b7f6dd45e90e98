// The DSP chain panel and dialog with two test effects ("Echo" without and "Gain" with a configuration
// dialog): names and "<ERROR>" entries, Add/Remove with remembered configurations, Up/Down, button states,
// the host's notifications, configuration changes, presets (stored form, case-sensitive names, the overwrite
// and delete questions), the Add and Remove pictures, and the modal dialog's OK and Cancel.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/fs/config_store.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/gdiplus.h"
#include "foundation/win32/modal_scope.h"
#include "foundation/win32/png_resource.h"
#include "foundation/win32/listview.h"
#include "foundation/win32/window_text.h"
#include "playback/dsp/dsp_chain_service.h"
#include "playback/dsp/dsp_effect.h"
#include "playback/dsp/dsp_presets.h"
#include "resources/resource_ids.h"
#include "tests/metadata/byte_fixtures.h"
#include "tests/support/gui_support.h"

namespace {

using metadata_test::bytes_source;

// The three ids differ only in their second field and last byte. k_missing has no factory in this
// file, so chain entries with it stand for an effect that is not installed and must appear as
// "<ERROR>".
const kpl::guid k_echo = {0x7E57D5E0, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const kpl::guid k_gain = {0x7E57D5E0, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const kpl::guid k_missing = {0x7E57D5E0, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Builds a chain entry whose whole configuration is a single byte, which lets describe() print it
// as a number: entry(k_echo, 3) reads back as "Echo3".
dsp_chain_item entry(const kpl::guid& guid, uint8_t config) {
    dsp_chain_item item(guid);
    item.set_data(&config, 1);
    return item;
}

// Default configuration byte 0; Gain's dialog adds 10 to the byte.
class test_effect final : public service_static<dsp_service> {
public:
    test_effect(const kpl::guid& guid, const char* name, bool dialog) : m_guid(guid), m_name(name), m_dialog(dialog) {}
    void get_name(kpl::utf8_string& out) override { out = m_name; }
    bool get_default_preset(dsp_chain_item& out) override {
        out = entry(m_guid, 0);
        return true;
    }
    // Refuses every instance. These tests handle only names, configurations and chains, so no
    // audio object is needed.
    bool create_instance(service_ptr<dsp_instance>&, const dsp_chain_item&) override { return false; }
    void get_guid(kpl::guid& out) override { out = m_guid; }
    bool has_config_dialog() override { return m_dialog; }
    // Opens no window and returns at once, so a press of Configure can be checked on the next
    // line. An entry without data counts as 0 and becomes 10; the cast to a byte wraps, so 250
    // would become 4.
    bool show_config_dialog(dsp_chain_item& item, HWND) override {
        ++dialogs_shown;
        uint8_t config = static_cast<uint8_t>((item.get_data_size() ? item.get_data()[0] : 0) + 10);
        item.set_data(&config, 1);
        return true;
    }
    int dialogs_shown = 0;

private:
    kpl::guid m_guid;
    // Only the pointer is kept, so the name must outlive the effect. The factories below pass
    // string literals.
    const char* m_name;
    bool m_dialog;
};

// Both factories are constructed during static initialization, after the ids above them in this
// file and before a test calls chain_service(), which builds the service table. The arguments
// after the template list match test_effect's constructor.
service_factory_single<test_effect, dsp_service> g_echo(k_echo, "Echo", false);
service_factory_single<test_effect, dsp_service> g_gain(k_gain, "Gain", true);

// Builds the service table only while it is still empty, so each test case can call this first,
// whether it runs alone or after others in the same process.
service_ptr<dsp_chain_service> chain_service() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    service_ptr<dsp_chain_service> s;
    service_class::get_single(s);
    return s;
}

// Turns the presets into their stored bytes. Comparing two such vectors compares names, order and
// chains in one step.
std::vector<uint8_t> stored(const dsp_preset_list& presets) {
    memory_sink sink;
    dsp_presets_write(presets, sink, abort_never);
    return std::vector<uint8_t>(sink.data(), sink.data() + sink.size());
}

// Writes the lowest byte first whatever the host's byte order: 2 becomes 02 00 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// "Echo3 Gain0 ERROR": names of the active list with each entry's configuration byte.
std::string describe(const dsp_chain& chain) {
    std::string out;
    for (uint32_t i = 0; i < chain.count(); ++i) {
        const dsp_chain_item& item = chain.get_item(i);
        if (!out.empty()) out += ' ';
        // An id other than the two registered ones prints as "X", so k_missing with byte 9 gives
        // "X9".
        out += item.get_guid() == k_echo ? "Echo" : item.get_guid() == k_gain ? "Gain" : "X";
        // Only the first byte is printed, and an entry with no data gets no number, because there
        // is no element 0 to read.
        if (item.get_data_size()) out += std::to_string(item.get_data()[0]);
    }
    return out;
}

// Reads column 0 from the list control itself, so the checks cover what is displayed and not just
// the chain the panel holds.
std::vector<std::string> rows(HWND list) {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        kpl::utf8_string_pow2 text;
        listview_get_item_text(list, i, 0, text);
        out.push_back(text.c_str());
    }
    return out;
}

// Starting at -1 searches from the first row on. The result is the first selected row, or -1 if
// none is selected.
int selected(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// A top-level window hosting the panel, counting the WM_COMMAND messages from it.
struct host_window {
    // The counter is static because the window procedure receives no pointer to the host_window
    // object. The constructor sets it back to 0 for each new host.
    static int& commands() {
        static int count = 0;
        return count;
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // 4711 is the control id the tests give to the panel. A nonzero lparam holds a control's
        // window handle, which keeps out menu and accelerator commands, where it is 0.
        if (message == WM_COMMAND && LOWORD(wparam) == 4711 && lparam) ++commands();
        return DefWindowProcW(window, message, wparam, lparam);
    }
    HWND window = nullptr;
    host_window() {
        // The static local registers the class once per process. Registering the same name again
        // for the next host would fail and give a zero atom.
        static ATOM atom = [] {
            WNDCLASSW c = {};
            c.lpfnWndProc = &procedure;
            c.hInstance = GetModuleHandleW(nullptr);
            c.lpszClassName = L"vorn-test-dsp-host";
            return RegisterClassW(&c);
        }();
        REQUIRE(atom != 0);
        window = CreateWindowExW(0, L"vorn-test-dsp-host", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 700, 500, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        REQUIRE(window != nullptr);
        commands() = 0;
    }
    ~host_window() { DestroyWindow(window); }
};

// Answers the panel's questions and records them.
struct answering_host : message_box_host {
    // Yes is the default, so a test that leaves this alone lets an overwrite or deletion go
    // through.
    int answer = IDYES;
    std::vector<std::string> asked;
    int show(HWND, const win_string_param& text, const win_string_param& caption, UINT) override {
        // Joined as "caption: text", the form in which the tests compare a whole question with one
        // string.
        asked.push_back(std::string(caption.utf8()) + ": " + text.utf8());
        return answer;
    }
};

// Drives the panel through window messages. SendMessageW returns only after the panel has handled
// the message, so the result can be checked on the next line without pumping.
struct panel_driver {
    HWND panel;
    HWND active() const { return GetDlgItem(panel, IDC_DSP_ACTIVE); }
    HWND available() const { return GetDlgItem(panel, IDC_DSP_AVAILABLE); }
    // The click notification goes straight to the panel, not through the button, so it arrives
    // even when the button is disabled. Tests that care about the button's state must check
    // enabled() themselves.
    void press(int id) const { SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(panel, id))); }
    // Tells only the control's own state: IsWindowEnabled does not look at the parent. A disabled
    // panel therefore shows up here only if the panel also disables its children.
    bool enabled(int id) const { return IsWindowEnabled(GetDlgItem(panel, id)) != FALSE; }
    void pick_active(int row) const { listview_select_single(active(), row); }
    // Looks the row up by its text, so tests do not depend on the order of the available list. If
    // no row matches, the selection stays as it was.
    void pick_available(const char* name) const {
        const std::vector<std::string> names = rows(available());
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) listview_select_single(available(), static_cast<int>(i));
    }
    void type_name(const char* name) const {
        window_set_text(GetDlgItem(panel, IDC_DSP_PRESET_NAME), name);
        // The edit notification is sent explicitly, so that the panel updates its Save, Load and
        // Delete buttons for the new name without relying on the text change to announce itself.
        SendMessageW(panel, WM_COMMAND, MAKEWPARAM(IDC_DSP_PRESET_NAME, CBN_EDITCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(panel, IDC_DSP_PRESET_NAME)));
    }
    // Asks the panel for its current list. The chain passed at creation is a separate object in
    // the tests and is not what they inspect after an edit.
    dsp_chain chain() const {
        dsp_chain out;
        chain_service()->panel_store(panel, out);
        return out;
    }
    std::vector<std::string> combo() const {
        std::vector<std::string> out;
        HWND c = GetDlgItem(panel, IDC_DSP_PRESET_NAME);
        const int n = static_cast<int>(SendMessageW(c, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            // CB_GETLBTEXT takes no buffer size, so preset names used in these tests must stay
            // shorter than 256 characters.
            wchar_t text[256] = {};
            SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            char utf8[512] = {};
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
            out.push_back(utf8);
        }
        return out;
    }
};


// The pixels of an icon's colour bitmap (32-bit, top-down) and its size; empty for a handle that is no icon.
struct icon_pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

icon_pixels read_icon(HICON icon) {
    icon_pixels out;
    ICONINFO info = {};
    // GetIconInfo fails for a handle that has been destroyed, and the result then stays empty. The
    // picture test uses this to see that the panel has released its icons.
    if (!icon || !GetIconInfo(icon, &info)) return out;
    BITMAP bm = {};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    out.width = bm.bmWidth;
    out.height = bm.bmHeight;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks for rows from top to bottom. With 32 bits per pixel the rows need no
    // padding, so width times height elements hold the whole picture.
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    out.pixels.resize(static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight));
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), out.pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // GetIconInfo creates both bitmaps for the caller, so they must be deleted here. The icon
    // itself still belongs to whoever passed it in.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return out;
}

}  // namespace

TEST_CASE("DSP presets: stored form, names compared byte for byte, a damaged record empties the list") {
    dsp_preset_list presets;
    dsp_chain one;
    one.insert_item(entry(k_echo, 7), ~0u);
    presets.store("a", one);
    // "A" gets an empty chain while "a" holds one item, so a lookup that ignored case would return
    // a visibly wrong chain.
    presets.store("A", dsp_chain());
    REQUIRE(presets.count() == 2);
    CHECK(presets.find("a")->chain == one);
    CHECK(presets.find("A")->chain.count() == 0);
    // The bytes are the UTF-8 form of a name that was never stored; looking it up gives null and
    // creates nothing.
    CHECK(presets.find("\xC3\xA4") == nullptr);
    // Storing under an existing name replaces that preset's chain in its place.
    presets.store("a", dsp_chain());
    CHECK(presets.count() == 2);
    CHECK(presets.get(0).name == "a");
    CHECK(presets.find("a")->chain.count() == 0);
    // Puts the one-item chain back, because the expected bytes below describe "a" with Echo and
    // byte 7.
    presets.store("a", one);

    std::vector<uint8_t> expected;
    // The layout is the preset count, then for each preset the name length, the name bytes and the
    // chain. A chain is its item count, then for each item the id, the data size and the data.
    // Here that makes 4 + 30 + 9 = 43 bytes.
    put_u32(expected, 2);
    put_u32(expected, 1);
    expected.push_back('a');
    put_u32(expected, 1);                                          // the chain: one item
    // The first three fields of the id are stored lowest byte first, the last eight bytes in
    // order: 0x7E57D5E0 becomes E0 D5 57 7E.
    const uint8_t echo_guid[16] = {0xE0, 0xD5, 0x57, 0x7E, 0x01, 0x00, 0x00, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 1};
    expected.insert(expected.end(), echo_guid, echo_guid + 16);
    put_u32(expected, 1);
    expected.push_back(7);
    put_u32(expected, 1);
    expected.push_back('A');
    put_u32(expected, 0);
    CHECK(stored(presets) == expected);

    dsp_preset_list back;
    bytes_source source(expected);
    dsp_presets_read(back, source, abort_never);
    CHECK(stored(back) == expected);

    // Cut anywhere inside the second preset or the first one's chain: nothing is kept, the error passes on.
    for (size_t cut : {size_t(4), size_t(9), size_t(20), expected.size() - 1}) {
        // The cuts fall right after the preset count (4), between the first name and its chain
        // (9), inside Echo's id, which covers bytes 13 to 28 (20), and one byte short of the end,
        // inside the last item count (42).
        CAPTURE(cut);
        dsp_preset_list damaged;
        // A preset is already there before the read, so a count of 0 afterwards shows that a
        // failed read also drops the earlier contents, not just the partly read ones.
        damaged.store("kept before", one);
        bytes_source part(std::vector<uint8_t>(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(cut)));
        CHECK_THROWS_AS(dsp_presets_read(damaged, part, abort_never), ketrel_io::exception_io_data);
        CHECK(damaged.count() == 0);
    }
    CHECK(back.remove("A"));
    // Removing a name that is no longer there reports false and leaves the list alone.
    CHECK_FALSE(back.remove("A"));
    CHECK(back.count() == 1);
}

TEST_CASE("DSP panel: lists, Add and Remove with remembered configurations, Up and Down, <ERROR> entries") {
    gui_test::registry_scope registry;
    service_ptr<dsp_chain_service> service = chain_service();
    host_window host;
    dsp_chain chain;
    // The index ~0u appends: the rows checked below show Echo first and the missing effect second.
    chain.insert_item(entry(k_echo, 3), ~0u);
    chain.insert_item(entry(k_missing, 9), ~0u);
    HWND panel = service->create_chain_panel(chain, host.window, 4711, false);
    REQUIRE(panel != nullptr);
    panel_driver d{panel};
    CHECK(GetDlgCtrlID(panel) == 4711);
    // This style lets a dialog's keyboard navigation, such as the Tab key, reach the controls
    // inside the panel.
    CHECK((GetWindowLongPtrW(panel, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0);
    CHECK(rows(d.active()) == std::vector<std::string>{"Echo", "<ERROR>"});
    CHECK(rows(d.available()) == std::vector<std::string>{"Echo", "Gain"});
    // Nothing selected: only what needs no selection is enabled.
    for (int id : {IDC_DSP_ADD, IDC_DSP_REMOVE, IDC_DSP_UP, IDC_DSP_DOWN, IDC_DSP_CONFIGURE, IDC_DSP_PRESET_SAVE,
                   IDC_DSP_PRESET_LOAD, IDC_DSP_PRESET_DELETE}) {
        CAPTURE(id);
        CHECK_FALSE(d.enabled(id));
    }
    CHECK(d.enabled(IDC_DSP_ACTIVE));

    // The missing effect's entry moves up and keeps its configuration; Up is off at the top, Down on.
    d.pick_active(1);
    // Row 1 is the last of two, so Up is possible and Down is not. Configure stays off because no
    // registered effect stands behind this entry.
    CHECK(d.enabled(IDC_DSP_UP));
    CHECK_FALSE(d.enabled(IDC_DSP_DOWN));
    CHECK_FALSE(d.enabled(IDC_DSP_CONFIGURE));
    d.press(IDC_DSP_UP);
    CHECK(describe(d.chain()) == "X9 Echo3");
    CHECK(rows(d.active()) == std::vector<std::string>{"<ERROR>", "Echo"});
    // The selection moves with the entry from row 1 to row 0, so pressing Down next acts on the
    // same entry.
    CHECK(selected(d.active()) == 0);
    CHECK_FALSE(d.enabled(IDC_DSP_UP));
    CHECK(d.enabled(IDC_DSP_DOWN));
    d.press(IDC_DSP_DOWN);
    CHECK(describe(d.chain()) == "Echo3 X9");
    CHECK(selected(d.active()) == 1);
    // ... and goes; no available item appears for it.
    d.press(IDC_DSP_REMOVE);
    CHECK(describe(d.chain()) == "Echo3");
    CHECK(rows(d.available()) == std::vector<std::string>{"Echo", "Gain"});

    // Echo removed, then added: its last configuration (3) comes back, not the default (0).
    d.pick_active(0);
    d.press(IDC_DSP_REMOVE);
    CHECK(d.chain().count() == 0);
    CHECK(selected(d.available()) == 0);  // the removed effect's available item
    CHECK(d.enabled(IDC_DSP_ADD));
    d.press(IDC_DSP_ADD);
    CHECK(describe(d.chain()) == "Echo3");
    CHECK(selected(d.active()) == 0);
    // An effect never removed starts from its default preset.
    d.pick_available("Gain");
    d.press(IDC_DSP_ADD);
    CHECK(describe(d.chain()) == "Echo3 Gain0");
    CHECK(selected(d.active()) == 1);
    CHECK(d.enabled(IDC_DSP_CONFIGURE));

    // Configure: the effect's dialog changes the selected entry.
    d.press(IDC_DSP_CONFIGURE);
    CHECK(describe(d.chain()) == "Echo3 Gain10");
    // Every change told the host.
    CHECK(gui_test::pump_until([] { return host_window::commands() >= 7; }, 5.0));
    // Up, Down, two Removes, two Adds and Configure make seven changes. The wait above ends as
    // soon as the seventh arrives; pumping a little longer gives a surplus eighth the chance to
    // show up before the exact count is checked.
    gui_test::pump_for(0.05);
    CHECK(host_window::commands() == 7);

    // panel_load shows another chain.
    dsp_chain other;
    other.insert_item(entry(k_gain, 1), ~0u);
    // The panel switches to a chain with a different effect and byte, so neither the old rows nor
    // the old "Gain10" can pass for the new contents.
    service->panel_load(panel, other);
    CHECK(rows(d.active()) == std::vector<std::string>{"Gain"});
    CHECK(describe(d.chain()) == "Gain1");
    // A disabled panel disables every child.
    EnableWindow(panel, FALSE);
    CHECK_FALSE(d.enabled(IDC_DSP_ACTIVE));
    CHECK_FALSE(d.enabled(IDC_DSP_PRESET_NAME));
    EnableWindow(panel, TRUE);
    CHECK(d.enabled(IDC_DSP_ACTIVE));
    DestroyWindow(panel);
}

TEST_CASE("DSP panel presets: a and A side by side, overwrite only after Yes, delete asks") {
    gui_test::registry_scope registry;
    service_ptr<dsp_chain_service> service = chain_service();
    // The preset list is shared by the whole process. It is emptied here and again at the end, so
    // that the counts hold in whatever order the test cases run.
    dsp_presets().remove_all();
    host_window host;
    answering_host answers;
    // Declared after the object it refers to, so it is destroyed first and the override never
    // outlives its answers.
    message_box_host_override override_questions(answers);
    dsp_chain first;
    first.insert_item(entry(k_echo, 1), ~0u);
    HWND panel = service->create_chain_panel(first, host.window, 4711, true);
    REQUIRE(panel != nullptr);
    panel_driver d{panel};

    d.type_name("a");
    // With a name that is not stored yet, Save is possible while Load is not; after the first
    // Save, Load and Delete become available too.
    CHECK(d.enabled(IDC_DSP_PRESET_SAVE));
    CHECK_FALSE(d.enabled(IDC_DSP_PRESET_LOAD));
    d.press(IDC_DSP_PRESET_SAVE);
    CHECK(answers.asked.empty());
    CHECK(d.enabled(IDC_DSP_PRESET_LOAD));
    CHECK(d.enabled(IDC_DSP_PRESET_DELETE));

    dsp_chain second;
    second.insert_item(entry(k_gain, 2), ~0u);
    service->panel_load(panel, second);
    d.type_name("A");
    CHECK_FALSE(d.enabled(IDC_DSP_PRESET_LOAD));  // "a" exists, "A" does not
    d.press(IDC_DSP_PRESET_SAVE);
    CHECK(answers.asked.empty());
    CHECK(d.combo() == std::vector<std::string>{"a", "A"});
    REQUIRE(dsp_presets().count() == 2);
    CHECK(describe(dsp_presets().find("a")->chain) == "Echo1");
    CHECK(describe(dsp_presets().find("A")->chain) == "Gain2");

    // Saving over "a": asked; No keeps the old chain, Yes replaces it.
    d.type_name("a");
    answers.answer = IDNO;
    d.press(IDC_DSP_PRESET_SAVE);
    // The panel holds Gain2 at this moment, so "Echo1" still being stored after No proves that
    // nothing was written.
    REQUIRE(answers.asked.size() == 1);
    CHECK(answers.asked[0] == "Preset already exists: DSP configuration preset named \"a\" already exists. Overwrite?");
    CHECK(describe(dsp_presets().find("a")->chain) == "Echo1");
    answers.answer = IDYES;
    d.press(IDC_DSP_PRESET_SAVE);
    CHECK(describe(dsp_presets().find("a")->chain) == "Gain2");
    // Overwriting reuses the existing combo string; a third entry would mean the name had been
    // added again.
    CHECK(d.combo().size() == 2);

    // Load "A" after changing the chain.
    service->panel_load(panel, first);
    d.type_name("A");
    // The panel shows Echo1 before this press, so the Gain2 expected next can only come from the
    // preset.
    d.press(IDC_DSP_PRESET_LOAD);
    CHECK(describe(d.chain()) == "Gain2");
    CHECK(rows(d.active()) == std::vector<std::string>{"Gain"});

    // Delete "A": asked; No keeps it; Yes removes it and only its combo string ("a" stays).
    answers.asked.clear();
    answers.answer = IDNO;
    d.press(IDC_DSP_PRESET_DELETE);
    // The record was cleared before the press, so the count covers the deletion question alone.
    REQUIRE(answers.asked.size() == 1);
    CHECK(answers.asked[0] == "Confirm preset deletion: Preset \"A\" will be deleted. Continue?");
    CHECK(dsp_presets().count() == 2);
    answers.answer = IDYES;
    d.press(IDC_DSP_PRESET_DELETE);
    CHECK(dsp_presets().find("A") == nullptr);
    CHECK(dsp_presets().find("a") != nullptr);
    CHECK(d.combo() == std::vector<std::string>{"a"});
    CHECK_FALSE(d.enabled(IDC_DSP_PRESET_LOAD));
    DestroyWindow(panel);
    dsp_presets().remove_all();
}

namespace {

// Runs inside the modal dialog's loop (a thread timer): checks the caption and the panel's place, removes
// the first entry and presses the button.
struct dialog_probe {
    const wchar_t* caption;
    UINT button;
    bool found = false;
    bool placed_right = false;

    // A timer callback gets no user pointer, so the probe is reached through this static. It must
    // be set before the timer starts, and only one probe can be in use at a time.
    static dialog_probe* current;
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
        dialog_probe& p = *current;
        // The timer keeps firing every 50 ms. Until the dialog is visible each tick just tries
        // again; after that this return makes the later ticks do nothing.
        if (p.found) return;
        HWND dialog = FindWindowW(nullptr, p.caption);
        if (!dialog || !IsWindowVisible(dialog)) return;
        p.found = true;
        HWND panel = GetDlgItem(dialog, IDC_DSP_PANEL);
        if (!panel) return;
        RECT client, placed, ok;
        GetClientRect(dialog, &client);
        GetWindowRect(panel, &placed);
        GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
        // Converts from screen to the dialog's client coordinates, treating the rectangle as its
        // two corner points, so the positions can be compared with the client area and with each
        // other.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&ok), 2);
        // The panel must touch the left, top and right edges and end just above the OK button.
        // With OK starting at 300, a bottom edge from 281 to 300 passes.
        p.placed_right = placed.left == 0 && placed.top == 0 && placed.right == client.right && placed.bottom <= ok.top &&
                         placed.bottom > ok.top - 20;
        gui_test::scenario_step("dsp-dialog");
        panel_driver d{panel};
        d.pick_active(0);
        d.press(IDC_DSP_REMOVE);
        // Posted rather than sent, so this callback returns to the modal loop before the dialog
        // handles the button and closes.
        PostMessageW(dialog, WM_COMMAND, p.button, 0);
    }
};
dialog_probe* dialog_probe::current = nullptr;

std::wstring temp_path(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // GetTempPathW returns the folder with a trailing backslash, so the name can be appended
    // directly.
    return std::wstring(folder) + name;
}

std::string utf8(const std::wstring& wide) {
    char text[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr);
    return text;
}

// A config.dat holding one record: the presets variable with the given payload.
void write_config_with_presets(const std::wstring& path, const std::vector<uint8_t>& payload) {
    // Built from the inside out: the record is a 16-byte id, a 4-byte length and the payload; the
    // file puts 16 bytes of magic, a 16-byte digest and the record's length in front. A 34-byte
    // payload gives a 54-byte record and a 90-byte file.
    std::vector<uint8_t> stream;
    const uint8_t presets_guid[16] = {0x7A, 0x5D, 0x6E, 0x9C, 0x26, 0xA4, 0x60, 0x49,
                                      0xA2, 0xE6, 0x2A, 0x1A, 0xB8, 0x34, 0xB8, 0xA2};
    stream.insert(stream.end(), presets_guid, presets_guid + 16);
    put_u32(stream, static_cast<uint32_t>(payload.size()));
    stream.insert(stream.end(), payload.begin(), payload.end());
    std::vector<uint8_t> file(16);
    std::memcpy(file.data(), &config_file::magic, 16);
    // The digest covers the record alone, not the magic or the length. It is computed correctly
    // even for a damaged payload, so the damage lies in the preset data and not in the file around
    // it.
    const md5_digest digest = config_file::digest_of(stream.data(), static_cast<uint32_t>(stream.size()));
    file.insert(file.end(), digest.bytes, digest.bytes + 16);
    put_u32(file, static_cast<uint32_t>(stream.size()));
    file.insert(file.end(), stream.begin(), stream.end());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

TEST_CASE("DSP panel: Add and Remove show the left and right arrows at three quarters of the button's smaller side") {
    gui_test::registry_scope registry;
    gdiplus_token gdiplus;
    service_ptr<dsp_chain_service> service = chain_service();
    host_window host;
    HWND panel = service->create_chain_panel(dsp_chain(), host.window, 4711, false);
    REQUIRE(panel != nullptr);
    struct button_case {
        int id;
        int picture;
        const char* text;
    };
    // Add carries the "back" picture and Remove the "forward" one, so swapping the two resources
    // makes the pixel comparison fail.
    const button_case buttons[] = {{IDC_DSP_ADD, IDR_PNG_BACK, "Add"}, {IDC_DSP_REMOVE, IDR_PNG_FORWARD, "Remove"}};
    std::vector<HICON> shown;
    for (const button_case& b : buttons) {
        CAPTURE(b.text);
        HWND button = GetDlgItem(panel, b.id);
        RECT client = {};
        GetClientRect(button, &client);
        const int smaller = client.right < client.bottom ? client.right : client.bottom;
        // Integer arithmetic rounds down, with 8 as the lower limit: a smaller side of 23 gives 69
        // / 4 = 17, while 10 would give 7 and is raised to 8.
        const int side = smaller * 3 / 4 < 8 ? 8 : smaller * 3 / 4;
        // BM_GETIMAGE hands out the icon the button is showing without passing ownership, so it is
        // not destroyed here, unlike expected_icon below.
        HICON icon = reinterpret_cast<HICON>(SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0));
        REQUIRE(icon != nullptr);
        shown.push_back(icon);
        const icon_pixels got = read_icon(icon);
        CHECK(got.width == side);
        CHECK(got.height == side);
        HICON expected_icon = png_resource_icon(b.picture, side, side);
        REQUIRE(expected_icon != nullptr);
        const icon_pixels expected = read_icon(expected_icon);
        DestroyIcon(expected_icon);
        CHECK(got.pixels == expected.pixels);
        // The text stays beside the picture.
        kpl::utf8_string_pow2 text;
        window_get_text(button, text);
        CHECK(std::string(text.c_str()) == b.text);
    }
    REQUIRE(shown.size() == 2);
    // Shows that the two buttons really carry different pictures, which comparing each with its
    // own resource would not reveal if both resources looked alike.
    CHECK(read_icon(shown[0]).pixels != read_icon(shown[1]).pixels);
    // The panel destroys its icons with its window.
    DestroyWindow(panel);
    for (HICON icon : shown) CHECK(read_icon(icon).pixels.empty());
}

TEST_CASE("DSP Settings dialog: caption, the panel above the buttons, OK stores the edited chain, Cancel nothing") {
    gui_test::registry_scope registry;
    service_ptr<dsp_chain_service> service = chain_service();
    struct run {
        const char* name;
        const wchar_t* caption;
        UINT button;
        bool result;
        const char* after;
    };
    // A null name and an empty one both give the plain caption without the dash. The probe removes
    // the first entry, X1, in each run, so only the Cancel run may still have it in the chain
    // afterwards.
    const run runs[] = {
        {"Night", L"DSP Settings - Night", IDOK, true, "Gain4"},
        {"", L"DSP Settings", IDCANCEL, false, "X1 Gain4"},
        {nullptr, L"DSP Settings", IDOK, true, "Gain4"},
    };
    for (const run& r : runs) {
        CAPTURE(r.after);
        dialog_probe probe{r.caption, r.button};
        dialog_probe::current = &probe;
        // The timer has no window, so its callback is dispatched by the modal loop itself. It must
        // be running before the dialog opens, because the call below blocks until the dialog
        // closes. KillTimer needs the id returned here.
        UINT_PTR timer = SetTimer(nullptr, 0, 50, &dialog_probe::on_timer);
        dsp_chain chain;
        chain.insert_item(entry(k_missing, 1), ~0u);
        chain.insert_item(entry(k_gain, 4), ~0u);
        const bool ok = service->run_chain_dialog(chain, nullptr, r.name);
        KillTimer(nullptr, timer);
        CHECK(probe.found);
        CHECK(probe.placed_right);
        CHECK(ok == r.result);
        CHECK(describe(chain) == r.after);
        // After the dialog closes, a new modal window must be allowed again, whichever button
        // ended it.
        CHECK(modal_scope::can_start());
    }
}

TEST_CASE("DSP presets in config.dat: kept across a restart; a damaged record empties them and the panel still opens") {
    gui_test::registry_scope registry;
    service_ptr<dsp_chain_service> service = chain_service();
    const std::wstring path = temp_path(L"vorn-dsp-presets-config.dat");
    const std::string location = "file://" + utf8(path);
    // Removes a file that an earlier, interrupted run may have left behind.
    DeleteFileW(path.c_str());

    dsp_chain chain;
    chain.insert_item(entry(k_echo, 5), ~0u);
    dsp_presets().remove_all();
    dsp_presets().store("b", chain);
    dsp_presets().store("B", dsp_chain());
    config_store::program().save_now(location.c_str());
    const std::vector<uint8_t> saved = stored(dsp_presets());
    // Emptied between saving and loading, so that equal bytes afterwards can only come from the
    // file.
    dsp_presets().remove_all();
    config_store::program().load(location.c_str(), true);
    CHECK(stored(dsp_presets()) == saved);

    // Two presets announced, one present.
    std::vector<uint8_t> damaged(saved.begin(), saved.begin() + 4 + 4 + 1);
    {
        memory_sink sink;
        dsp_chain_write(chain, sink, abort_never);
        // The copied start holds the preset count 2, a name length of 1 and the letter "b". With
        // b's 25-byte chain added, the first preset is complete, and the data ends where the
        // second should begin.
        damaged.insert(damaged.end(), sink.data(), sink.data() + sink.size());
    }
    write_config_with_presets(path, damaged);
    config_store::program().load(location.c_str(), true);
    // Even "b", which could be read in full, is dropped: the list is either loaded whole or left
    // empty.
    CHECK(dsp_presets().count() == 0);
    host_window host;
    HWND panel = service->create_chain_panel(chain, host.window, 4711, false);
    REQUIRE(panel != nullptr);
    CHECK(SendDlgItemMessageW(panel, IDC_DSP_PRESET_NAME, CB_GETCOUNT, 0, 0) == 0);
    CHECK(rows(GetDlgItem(panel, IDC_DSP_ACTIVE)) == std::vector<std::string>{"Echo"});
    DestroyWindow(panel);
    DeleteFileW(path.c_str());
}

TEST_CASE("DSP panel outside its dialog: while another window is modal, the questions give way to that window") {
    gui_test::registry_scope registry;
    service_ptr<dsp_chain_service> service = chain_service();
    dsp_presets().remove_all();
    dsp_presets().store("kept", dsp_chain());
    host_window host;
    answering_host answers;
    message_box_host_override override_questions(answers);
    dsp_chain chain;
    chain.insert_item(entry(k_echo, 8), ~0u);
    HWND panel = service->create_chain_panel(chain, host.window, 4711, false);
    REQUIRE(panel != nullptr);
    panel_driver d{panel};
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    {
        // The other window counts as modal only until the closing brace; the same Save is repeated
        // after it to show the difference.
        modal_scope scope(other);
        d.type_name("kept");
        d.press(IDC_DSP_PRESET_SAVE);
        d.press(IDC_DSP_PRESET_DELETE);
    }
    CHECK(answers.asked.empty());
    REQUIRE(dsp_presets().find("kept") != nullptr);
    // Still the empty chain, not Echo8: without an answer, Save and Delete both leave the preset
    // untouched.
    CHECK(dsp_presets().find("kept")->chain.count() == 0);
    // With no other modal window the same Save asks.
    d.press(IDC_DSP_PRESET_SAVE);
    CHECK(answers.asked.size() == 1);
    // The host answers Yes by default, so the question is followed by the overwrite, and the
    // panel's Echo8 replaces the empty chain.
    CHECK(describe(dsp_presets().find("kept")->chain) == "Echo8");
    DestroyWindow(other);
    DestroyWindow(panel);
    dsp_presets().remove_all();
}
