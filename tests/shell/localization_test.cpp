// The language table: language files and their faults, placeholders, the built-in choice, the system's
// error texts, the user's file (with and without a byte-order mark, unreadable, broken, too large) and
// "/lang", seen through the texts the menus are built from.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "shell/app_state.h"
#include "shell/language_file.h"
#include "shell/localization.h"
#include "shell/menu_builders.h"
#include "shell/menu_nodes.h"
#include "tests/shell/shell_fixtures.h"

namespace {

using shell_test::scratch_folder;

// Copies the table into a standard map, so that a whole parse result can be compared with ==
// whatever order for_each visits the nodes in.
std::map<std::string, std::string> as_map(const localization_map& map) {
    std::map<std::string, std::string> out;
    map.for_each([&](const localization_map::node& n) { out[n.key.c_str()] = n.value.c_str(); });
    return out;
}

// The three bytes of the UTF-8 byte-order mark, put in front of a file's text where a test needs
// one.
const char k_bom[] = "\xEF\xBB\xBF";

// Wraps the entries in a valid declaration and root element, so each case spells out only what it
// is about. Cases on a wrong declaration or root write their text in full.
std::string language_file(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<localization name=\"Test\">\n" + body + "</localization>\n";
}

// A profile folder for the loader, quiet (no message boxes), restored afterwards with the English table.
struct language_fixture {
    shell_test::running_services services;
    scratch_folder profile{"vorn-language-test"};
    // Members are initialised before the constructor's body runs, so these two hold the values
    // from before the test changes app_state.
    kpl::utf8_string_tight saved_profile = app_state.profile_folder;
    bool saved_quiet = app_state.quiet;

    language_fixture() {
        app_state.profile_folder = ("file://" + profile.path).c_str();
        app_state.quiet = true;
    }
    // The body runs before the members are destroyed, so the profile folder is already restored
    // and the services still run when the English table is loaded. Tests that follow can rely on
    // English texts.
    ~language_fixture() {
        app_state.profile_folder = saved_profile;
        app_state.quiet = saved_quiet;
        load_language_table(0x409);
    }
    // Writes the file under the name the loader looks for, in the fixture's own profile folder,
    // and returns its path. A second call puts new content in its place, which the loops below
    // depend on.
    std::string user_file(const std::string& content) const { return profile.file("vorn-language.xml", content); }
};

// The File menu's item texts as the menu builder makes them now.
std::vector<std::string> file_menu() {
    service_ptr<main_menu_builder> builder;
    service_class::get_single(builder);
    // The tree must be built before fill can put it into a menu. Both are done anew on each call,
    // so the lines show the language table that is loaded at that moment.
    builder->build(menu_nodes::file_popup);
    HMENU menu = CreatePopupMenu();
    builder->fill(menu, 1, 1000, menu_build_normal);
    std::vector<std::string> lines = shell_test::menu_lines(menu);
    // The lines are copies, so the menu can be destroyed before they are returned.
    DestroyMenu(menu);
    return lines;
}

// Looks through the registered menu sections for the one with the File menu's GUID and asks it for
// its popup name. When no section matches, "(missing)" makes the comparison in the test fail with
// a readable value.
std::string file_popup_name() {
    service_ref node;
    service_iterator it(main_menu_section::class_guid);
    while (it.next(node)) {
        if (node.as<main_menu_section>()->get_guid() != menu_nodes::file_popup) continue;
        service_ptr<main_menu_popup> popup;
        // The section is found through the general section interface; the name belongs to the
        // popup interface, so the node has to offer that as well.
        REQUIRE(service_query(node.get(), popup));
        kpl::utf8_string_pow2 name;
        popup->get_name(name);
        return name.c_str();
    }
    return "(missing)";
}

}  // namespace

// A table of small files, each parsed into an empty map of its own. A broken file must throw
// exception_io_data; the others must give exactly the listed entries, no more and no fewer.
TEST_CASE("language file: entries, repeats, skipped entries, names in any case, credits, broken files") {
    struct file_case {
        const char* what;
        std::string text;
        std::map<std::string, std::string> entries;
        std::string credits;  // expected after parsing, starting from "old"
        // When set, only the exception is checked; the entries and credits of the row are not
        // compared.
        bool broken;
    };
    const std::vector<file_case> cases = {
        {"two entries and a credit line cut at both ends",
         language_file("<entry id=\"menu_exit\" text=\"Exit\"/><entry id=\"menu_play\" text=\"Play\"/>"
                       "<copyright>\n\t Translated by A &amp; B \r\n</copyright>"),
         {{"menu_exit", "Exit"}, {"menu_play", "Play"}}, "Translated by A & B", false},
        {"a repeated id takes the later text", language_file("<entry id=\"a\" text=\"1\"/><entry id=\"a\" text=\"2\"/>"),
         {{"a", "2"}}, "old", false},
        {"entries without id or text are skipped",
         language_file("<entry text=\"x\"/><entry id=\"y\"/><entry id=\"z\" text=\"\"/>"), {{"z", ""}}, "old", false},
        {"element and attribute names in any letter case", language_file("<ENTRY Id=\"a\" TEXT=\"b\"/>"), {{"a", "b"}},
         "old", false},
        {"ids keep their case", language_file("<entry id=\"Menu_exit\" text=\"1\"/><entry id=\"menu_exit\" text=\"2\"/>"),
         {{"Menu_exit", "1"}, {"menu_exit", "2"}}, "old", false},
        {"entities in texts", language_file("<entry id=\"r\" text=\"Rock &amp; Roll &quot;live&quot;\"/>"),
         {{"r", "Rock & Roll \"live\""}}, "old", false},
        {"a byte-order mark before the declaration", k_bom + language_file("<entry id=\"a\" text=\"b\"/>"), {{"a", "b"}},
         "old", false},
        {"a credit line of only a comment leaves the credits", language_file("<copyright><!-- none --></copyright>"), {},
         "old", false},
        {"a later credit line replaces an earlier one",
         language_file("<copyright>first</copyright><copyright>second</copyright>"), {}, "second", false},
        {"other elements are ignored", language_file("<group><entry id=\"inner\" text=\"x\"/></group>"), {}, "old", false},
        {"no localization element: nothing",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><strings><entry id=\"a\" text=\"b\"/></strings>", {}, "old", false},
        {"a second localization element is broken", language_file("") + "<localization></localization>", {}, "", true},
        {"no declaration is broken", "<localization><entry id=\"a\" text=\"b\"/></localization>", {}, "", true},
        {"another encoding is broken",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><localization></localization>", {}, "", true},
        {"an unclosed element is broken", "<?xml version=\"1.0\"?><localization><entry id=\"a\" text=\"b\">", {}, "",
         true},
    };
    for (const file_case& c : cases) {
        INFO(c.what);
        localization_map map;
        // Starting from "old" separates a parser that leaves the credits alone from one that
        // clears them. A file without a credit line must end with "old", one with "first" and
        // "second" must end with "second".
        kpl::utf8_string_pow2 credits("old");
        // What a failed parse leaves in the map is not part of the test, so the comparisons are
        // passed over.
        if (c.broken) {
            CHECK_THROWS_AS(parse_language_file(c.text.data(), c.text.size(), map, credits), ketrel_io::exception_io_data);
            continue;
        }
        parse_language_file(c.text.data(), c.text.size(), map, credits);
        CHECK(as_map(map) == c.entries);
        CHECK(std::string(credits.c_str()) == c.credits);
    }
}

// Replaces the global language table with a small one made for the purpose, runs each id through
// format with the same parameters, and loads English again at the end.
TEST_CASE("format: placeholders from the parameters; missing ids, open braces and unknown names fail untouched") {
    auto map = std::make_unique<localization_map>();
    map->set("with_code", kpl::utf8_string_tight("I/O error #{code}"));
    map->set("two", kpl::utf8_string_tight("{count} items - {items}"));
    map->set("open", kpl::utf8_string_tight("Broken {code"));
    // A closing brace without an opening one is ordinary text, so with code = 5 this becomes "a }
    // b 5". An opening brace without its end makes the whole text fail.
    map->set("close", kpl::utf8_string_tight("a } b {code}"));
    map->set("unknown", kpl::utf8_string_tight("{nobody}"));
    map->set("plain", kpl::utf8_string_tight("no placeholders"));
    // The table takes over the map; the local pointer is empty from here on.
    localization_table::publish(std::move(map));

    text_params params;
    params.set("code", "5");
    params.set("count", "3");
    params.set("items", "a, b, c");
    struct format_case {
        const char* id;
        bool ok;
        const char* expected;
    };
    const format_case cases[] = {
        {"with_code", true, "I/O error #5"},  {"two", true, "3 items - a, b, c"}, {"close", true, "a } b 5"},
        {"plain", true, "no placeholders"}, {"open", false, "untouched"},          {"unknown", false, "untouched"},
        {"missing", false, "untouched"},
    };
    for (const format_case& c : cases) {
        INFO(c.id);
        // The preset text shows whether a failed call wrote anything. "Broken {code" has seven
        // good characters before the brace, and none of them may reach the output.
        kpl::utf8_string_pow2 out("untouched");
        CHECK(localization_table::format(c.id, params, out) == c.ok);
        CHECK(std::string(out.c_str()) == c.expected);
    }
    // A missing id reads as an empty text through get_text and as a null pointer through find, so
    // only find can tell a missing entry from one whose text is empty.
    CHECK(std::string(localization_table::get_text("missing")).empty());
    CHECK(localization_table::find("missing") == nullptr);
    CHECK(std::string(localized_string("plain").c_str()) == "no placeholders");
    // This test has no fixture to restore the table, and later tests expect the English one.
    load_language_table(0x409);
}

TEST_CASE("built-in languages: chosen by the primary language, every sub-language alike") {
    // The low ten bits of a Windows language id are the primary language, the bits above them the
    // sub-language. 0x040C and 0x0C0C both give 0x0C and so share resource 308; 0x041D and 0x081D
    // both give 0x1D and share 307. 0x0410 and 0 have no resource of their own and get 293, the
    // one for English (0x0409).
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0x0404, 301}, {0x0804, 301}, {0x0407, 296}, {0x0807, 296}, {0x040B, 299}, {0x040C, 308}, {0x0C0C, 308},
        {0x040D, 302}, {0x0411, 303}, {0x0415, 291}, {0x0419, 298}, {0x041D, 307}, {0x081D, 307}, {0x0409, 293},
        {0x0410, 293}, {0, 293},
    };
    for (const auto& c : cases) {
        INFO(c.first);
        CHECK(builtin_language_resource(c.first) == c.second);
    }
}

// The system's messages come in through a function argument, so the test supplies predictable ones
// and does not depend on the language of the Windows it runs on.
TEST_CASE("system texts: the ten error ids a file lacks get the system's text for their code") {
    localization_map map;
    // One of the ten ids is already set, as if the user's file had translated it; its text must
    // survive.
    map.set("exception_io_denied", kpl::utf8_string_tight("From the file"));
    add_system_messages(map, [](uint32_t code, kpl::utf8_string& out) {
        // Returning false stands for a code the system has no message for. The id must then stay
        // out of the table altogether, not appear with an empty text.
        if (code == 145) return false;  // no system text for this one
        out = "system ";
        out.append_uint(code);
        return true;
    });
    std::map<std::string, std::string> got = as_map(map);
    // Ten ids, less the one whose code 145 has no text, leaves nine: one from the file and eight
    // from the system. The size is checked first because operator[] on a std::map adds an entry
    // for a key it does not find.
    CHECK(got.size() == 9);
    CHECK(got["exception_io_denied"] == "From the file");
    // The number in the text is the Win32 error code that was asked for, so these lines pin down
    // which code belongs to which id.
    CHECK(got["exception_io_not_found"] == "system 2");
    CHECK(got["exception_io_file_corrupted"] == "system 1392");
    CHECK(got["exception_io_no_handler_for_path"] == "system 161");
    // Uses count, since operator[] would create the very entry that must be absent.
    CHECK(got.count("exception_io_directory_not_empty") == 0);
}

// Checks the same table from several sides: direct lookups, the texts that exceptions take from
// it, and the menu that is built from it.
TEST_CASE("loading: the built-in English table, its exception texts and the menu texts built from it") {
    language_fixture fixture;
    load_language_table(0x409);
    CHECK(localization_table::count() == 218);
    CHECK(std::string(localization_table::get_text("menu_exit")) == "Exit");
    // Ids are compared with their case, unlike the element and attribute names in a language file.
    CHECK(std::string(localization_table::get_text("Menu_exit")).empty());
    CHECK(std::string(ketrel_io::exception_io_denied().what()) == "Access denied");
    // An error code without an exception class of its own goes through "exception_io_with_code",
    // whose "{code}" placeholder is filled with the number.
    CHECK(std::string(ketrel_io::exception_io::construct_with_code(1234).what()) == "I/O error #1234");
    CHECK(file_popup_name() == "File");
    CHECK(shell_test::joined(file_menu()) ==
          shell_test::joined({"Install to removable medium", "Preferences...", "---", "Exit"}));
}

// Loads the same three-entry file in both forms, then asks for built-in languages while that file
// is still in the profile folder.
TEST_CASE("loading: the user's file with and without a byte-order mark, partial, and bypassed by /lang") {
    language_fixture fixture;
    const std::string body = "<entry id=\"menu_group_file\" text=\"Datei\"/><entry id=\"menu_exit\" text=\"Beenden\"/>"
                             "<entry id=\"menu_preferences\" text=\"Einstellungen &amp; mehr\"/>"
                             "<copyright> Translators </copyright>";
    // Each pass writes the file again and reloads the table, so the second pass cannot succeed on
    // what the first one left behind unless the file with the mark loads too.
    for (const std::string& prefix : {std::string(), std::string(k_bom)}) {
        const char* form = prefix.empty() ? "without a byte-order mark" : "with a byte-order mark";
        INFO(form);
        fixture.user_file(prefix + language_file(body));
        // Language 0 means that none was asked for; only then is the user's file read.
        load_language_table(0);
        CHECK(file_popup_name() == "Datei");
        // "&amp;" in the file is a single "&" in the table, and the menu doubles it because
        // Windows would take a single one as the mark of an access key. The item for removable
        // media, present in the English menu, is gone: the file has no text for it.
        CHECK(shell_test::joined(file_menu()) == shell_test::joined({"Einstellungen && mehr", "---", "Beenden"}));
        CHECK(std::string(localization_credits()) == "Translators");
        // Ids the file lacks are empty (no English fallback), except the system's error texts.
        CHECK(std::string(localization_table::get_text("menu_play")).empty());
        CHECK(localization_table::find("exception_io_not_found") != nullptr);
        // The three entries come from the file, and between one and ten more from the system's
        // error texts. The exact number is left open, since it depends on which messages the
        // system has.
        CHECK(localization_table::count() > 3);
        CHECK(localization_table::count() <= 3 + 10);
    }

    // "/lang" with a built-in language id does not read the user's file.
    load_language_table(0x407);
    // The user's file also says "Datei", so this line alone does not show which source was used.
    // The next one does: "menu_play" is missing from the user's file and therefore filled only by
    // the built-in German table.
    CHECK(file_popup_name() == "Datei");
    CHECK(std::string(localization_table::get_text("menu_play")) != "");
    load_language_table(0x409);
    CHECK(file_popup_name() == "File");
}

// An unreadable file is treated more mildly than a broken one: start-up goes on with a built-in
// table, and the user is told why.
TEST_CASE("loading: a user file that cannot be read gives a message and the built-in language") {
    language_fixture fixture;
    std::string path = fixture.user_file(language_file("<entry id=\"menu_exit\" text=\"Beenden\"/>"));
    // The share mode 0 shuts out every other open of the file while this handle lives, so the
    // loader runs into a sharing violation although the file itself is well formed.
    HANDLE lock = CreateFileW(shell_test::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    REQUIRE(lock != INVALID_HANDLE_VALUE);
    // The fixture has set quiet, so there is no message box; the message is looked for in the
    // captured log instead.
    shell_test::captured_log log;
    CHECK_NOTHROW(load_language_table(0));
    // Closed right after the load, since a handle without sharing would also keep the scratch file
    // from being deleted.
    CloseHandle(lock);
    CHECK(log.contains("Could not read the language file \""));
    // The message names the file and gives the reason in the words of
    // "exception_io_sharing_violation".
    CHECK(log.contains("vorn-language.xml\": File is already in use"));
    CHECK(log.contains("The built-in language is used instead."));
    CHECK(std::string(localization_table::get_text("menu_exit")) != "Beenden");
    // A complete built-in table has 218 entries, while the user's file has one, so the count shows
    // that the table was replaced as a whole.
    CHECK(localization_table::count() >= 218);
}

// Three kinds of bad content must all end in the same exception with the same text: two root
// elements, a file over the limit, and text that is not XML.
TEST_CASE("loading: a broken or too large user file ends the start-up quietly") {
    language_fixture fixture;
    const std::string cases[] = {
        language_file("") + "<localization/>",
        language_file("<entry id=\"a\" text=\"b\"/>") + std::string(0x100000, ' '),
        "not xml at all",
    };
    for (const std::string& content : cases) {
        fixture.user_file(content);
        try {
            load_language_table(0);
            // Reached only when the load returns normally. FAIL leaves the test with an exception
            // of doctest's own, which the handler below does not catch.
            FAIL("no shut-down request");
        } catch (const exception_shutdownrequest& e) {
            CHECK(std::string(e.what()) == "Broken or incomplete language file.");
        }
    }
    // Exactly 1 MiB is still read.
    std::string exact = language_file("<entry id=\"menu_exit\" text=\"Raus\"/>");
    // Fills the file up to 0x100000 = 1,048,576 bytes in all, its own text included. Together with
    // the larger case above this shows that the limit itself still counts as allowed.
    exact += std::string(0x100000 - exact.size(), ' ');
    fixture.user_file(exact);
    // No handler is needed: a shut-down request thrown here would escape and fail the test.
    load_language_table(0);
    CHECK(std::string(localization_table::get_text("menu_exit")) == "Raus");
}

// The English texts the product shows for these ids, word for word: menu items, view and navigation lines, the
// main window's controls, the preferences pages, the install wizard, the close question, the properties dialog and
// its tools, and the error texts. Every id whose English text the product fixes is here; the rest of the table
// (the playback and program commands of the menu and six field captions) is worded freely.
const std::pair<const char*, const char*> english_texts[] = {
    {"contextmenu_browse", "Browse"},
    {"contextmenu_go_to_folder", "Go to folder"},
    {"contextmenu_play_this", "Play this"},
    {"contextmenu_play_this_random_order", "Play this in random order"},
    {"contextmenu_properties", "Properties"},
    {"contextmenu_show_in_explorer", "Show in Explorer"},
    {"contextmenu_start_playback_here", "Start playback here"},
    {"dialog_add", "Add"},
    {"dialog_appclose_caption", "Closing Vorn Application"},
    {"dialog_appclose_header", "The following tasks are still active:"},
    {"dialog_appclose_notice", "If you close Vorn now, their results will be lost. Are you sure?"},
    {"dialog_apply", "Apply"},
    {"dialog_cancel", "Cancel"},
    {"dialog_choose_destination_folder", "Choose destination folder"},
    {"dialog_column_name", "Name"},
    {"dialog_column_value", "Value"},
    {"dialog_information", "Information"},
    {"dialog_install_title", "Install to Removable Medium"},
    {"dialog_installation_failed", "Installation failed."},
    {"dialog_next", "Next"},
    {"dialog_ok", "OK"},
    {"dialog_remove", "Remove"},
    {"dialog_save_changes_notice", "Save changes?"},
    {"dialog_title_load_info", "Processing Files"},
    {"dialog_title_remove_tags", "Removing Tags"},
    {"dialog_title_update_info", "Updating Files"},
    {"dialog_tools", "Tools"},
    {"dialog_warning", "Warning"},
    {"error_info_load", "Could not load information ({error}) from:"},
    {"error_info_remove", "Could not remove tags ({error}) from:"},
    {"error_info_write", "Could not write information ({error}) to:"},
    {"exception_audio_device_not_found", "Device not found"},
    {"exception_audio_unsupported_stream_format", "Audio data format not supported by this device"},
    {"exception_io", "I/O error"},
    {"exception_io_already_exists", "Object already exists"},
    {"exception_io_data", "Unsupported format or corrupted file"},
    {"exception_io_denied", "Access denied"},
    {"exception_io_device_full", "Device full"},
    {"exception_io_directory_not_empty", "Directory not empty"},
    {"exception_io_file_corrupted", "The file is corrupted"},
    {"exception_io_name_too_long", "File name is too long"},
    {"exception_io_no_handler_for_path", "Invalid path"},
    {"exception_io_no_length", "Unknown length"},
    {"exception_io_not_found", "Object not found"},
    {"exception_io_object_is_remote", "This operation is not supported on remote objects"},
    {"exception_io_object_not_seekable", "Object is not seekable"},
    {"exception_io_seek_out_of_range", "Seek offset out of range"},
    {"exception_io_sharing_violation", "File is already in use"},
    {"exception_io_unsupported_format", "Unsupported file format"},
    {"exception_io_with_code", "I/O error #{code}"},
    {"exception_io_write_protected", "The media is write protected"},
    {"install_page1_label1",
     "This will install Vorn Audio Player into a folder containing music files and configure it to index music in its "
     "folder only, so it can be easily carried between computers."},
    {"install_page1_label2",
     "Configuration data will be stored inside the target folder as well; no data will be stored outside that folder "
     "on the computers Vorn runs on."},
    {"install_page2_destination", "Destination folder:"},
    {"install_page3_working", "Working..."},
    {"install_page4_complete", "Installation complete."},
    {"menu_about", "About"},
    {"menu_group_file", "File"},
    {"menu_group_help", "Help"},
    {"menu_group_playback", "Playback"},
    {"menu_group_theme", "Theme"},
    {"menu_group_view", "View"},
    {"menu_install_to_removable", "Install to removable medium"},
    {"menu_monitor_folders", "Monitor music folders"},
    {"menu_scan_folders", "Refresh music folders now"},
    {"menu_show_album_pictures", "Show album pictures"},
    {"menu_website", "Web site"},
    {"preferences_caption", "Preferences: {page}"},
    {"preferences_folders", "Music folders"},
    {"preferences_folders_add", "Choose folder to add"},
    {"preferences_folders_additional_folders", "Additional music folders:"},
    {"preferences_folders_include_windows_folders", "Include Windows music library folders:"},
    {"preferences_folders_monitor", "Monitor music folders for changes"},
    {"preferences_playback", "Playback"},
    {"preferences_playback_device", "Output device"},
    {"preferences_playback_replaygain", "ReplayGain"},
    {"preferences_select_valid_output", "Please select a valid output device."},
    {"properties_autofill_autocaps", "Auto capitalization"},
    {"properties_autofill_column_source", "Source string"},
    {"properties_autofill_header_pattern", "Pattern"},
    {"properties_autofill_header_preview", "Preview"},
    {"properties_autofill_header_source", "Source"},
    {"properties_autofill_paste", "Paste"},
    {"properties_autofill_source_clipboard", "Clipboard: line per track"},
    {"properties_autofill_source_filenames", "File names"},
    {"properties_caption", "Properties"},
    {"properties_caption_autofill", "Automatically Fill Values"},
    {"properties_caption_multi", "Properties ({count} items) - {items}"},
    {"properties_caption_single", "Properties - {item}"},
    {"properties_edit_tab_individual_values", "Individual values"},
    {"properties_edit_tab_single_value", "Single value"},
    {"properties_field_name_prefix", "Field name:"},
    {"properties_field_overwrite_notice", "A field of this name already exists, overwrite?"},
    {"properties_field_value_prefix", "Field value:"},
    {"properties_group_general", "General"},
    {"properties_group_location", "Location"},
    {"properties_group_other", "Other"},
    {"properties_group_replaygain", "ReplayGain"},
    {"properties_info_bytes_suffix", "({bytes} bytes)"},
    {"properties_info_duration", "Duration"},
    {"properties_info_duration_samples_suffix", "({samples} samples)"},
    {"properties_info_filename", "File name"},
    {"properties_info_filenames", "File names"},
    {"properties_info_filepath", "File path"},
    {"properties_info_filesize", "File size"},
    {"properties_info_foldername", "Folder name"},
    {"properties_info_foldernames", "Folder names"},
    {"properties_info_format", "Format"},
    {"properties_info_lastmodified", "Last modified"},
    {"properties_info_replaygain_album", "Album"},
    {"properties_info_replaygain_track", "Track"},
    {"properties_info_subsong", "Subsong index"},
    {"properties_info_tool", "Creator"},
    {"properties_info_totalfilesize", "Total size"},
    {"properties_menu_add_new_field", "Add new field..."},
    {"properties_menu_auto_track_number", "Auto track number"},
    {"properties_menu_automatically_fill_values", "Automatically fill values..."},
    {"properties_menu_capitalize", "Capitalize"},
    {"properties_menu_clean_up", "Clean up"},
    {"properties_menu_copy", "Copy"},
    {"properties_menu_crop", "Crop"},
    {"properties_menu_cut", "Cut"},
    {"properties_menu_edit", "Edit"},
    {"properties_menu_edit_inplace", "Edit (in-place)"},
    {"properties_menu_no_selection", "No selection"},
    {"properties_menu_paste", "Paste"},
    {"properties_menu_paste_fields", "Paste fields"},
    {"properties_menu_remove", "Remove"},
    {"properties_menu_selection", "Selection"},
    {"properties_menu_split_values", "Split values..."},
    {"properties_meta_album artist", "Album artist"},
    {"properties_meta_artist", "Artist"},
    {"properties_meta_comment", "Comment"},
    {"properties_meta_discnumber", "Disc number"},
    {"properties_meta_publisher", "Publisher"},
    {"properties_meta_totaldiscs", "Total discs"},
    {"properties_meta_totaltracks", "Total tracks"},
    {"properties_meta_tracknumber", "Track number"},
    {"properties_multiple_values", "multiple values"},
    {"properties_reload_info", "Reload information"},
    {"properties_remove_tag_notice",
     "This will irreversibly erase metadata of selected tracks as well as strip recognized tag types from files. "
     "Continue?"},
    {"properties_remove_tags", "Remove tags"},
    {"properties_semicolon_notice", "Use ; character to separate multiple values."},
    {"properties_tab_metadata", "Metadata"},
    {"properties_tab_properties", "Properties"},
    {"properties_tableedit_caption", "Editing values - {items}"},
    {"properties_tableedit_column_filename", "File name"},
    {"properties_tableedit_column_item", "Item"},
    {"properties_title_add_new", "New Field"},
    {"properties_title_edit", "Editing Field: {field}"},
    {"properties_valid_field_name_notice", "Please enter a valid field name."},
    {"replaygain_active", "Use ReplayGain information to adjust loudness:"},
    {"replaygain_album", "album-based"},
    {"replaygain_help", "What is ReplayGain?"},
    {"replaygain_label_withoutrg", "Without RG info:"},
    {"replaygain_label_withrg", "With RG info:"},
    {"replaygain_preamp", "Preamp"},
    {"replaygain_track", "track-based"},
    {"theme_black", "Black"},
    {"theme_classic", "Classic"},
    {"theme_graphite", "Graphite"},
    {"theme_white", "White"},
    {"ui_back", "Go back"},
    {"ui_fastforward", "Fast-forward"},
    {"ui_forward", "Go forward"},
    {"ui_fullscreen", "Toggle full-screen mode"},
    {"ui_indexing", "Indexing media, please wait...."},
    {"ui_menu", "Menu"},
    {"ui_music_library", "Music library"},
    {"ui_nav_albums", "albums"},
    {"ui_nav_artists", "artists"},
    {"ui_nav_computer", "my computer"},
    {"ui_nav_folder", "music folder"},
    {"ui_nav_folders", "music folders"},
    {"ui_nav_genres", "genres"},
    {"ui_nav_prefix", "Navigation:"},
    {"ui_notice_playback_starting", "Starting playback..."},
    {"ui_notice_playback_stopped", "Playback stopped"},
    {"ui_np_album_prefix", "album:"},
    {"ui_np_album_suffix", " by {artist}"},
    {"ui_np_artist_prefix", "Artist:"},
    {"ui_np_unknown_artist", "Unknown artist"},
    {"ui_pause", "Pause"},
    {"ui_play", "Play"},
    {"ui_repeat", "Repeat"},
    {"ui_rewind", "Rewind"},
    {"ui_view_album_prefix", "Album:"},
    {"ui_view_albums_prefix", "Albums:"},
    {"ui_view_all_albums", "All albums"},
    {"ui_view_all_artists", "All artists"},
    {"ui_view_all_artists_in_genre", "All artists in {genre}"},
    {"ui_view_all_genres", "All genres"},
    {"ui_view_all_songs", "All songs"},
    {"ui_view_artist_suffix", " // {artist}"},
    {"ui_view_artist_suffix_long", ", artist: {artist}"},
    {"ui_view_folders", "Music folders"},
    {"ui_view_genre_albums", "{genre} albums"},
    {"ui_view_genre_songs", "{genre} songs"},
    {"ui_view_genre_suffix_long", ", genre: {genre}"},
    {"ui_view_my_music", "My music"},
    {"ui_view_shared_music", "Shared music"},
    {"ui_volume", "Volume control"},
};

// Goes through the list above one id at a time. An id missing from the table reads as an empty
// text and fails here too, so the list also guards against renamed ids.
TEST_CASE("loading: every English text the product names reads exactly as named") {
    language_fixture fixture;
    load_language_table(0x409);
    for (const auto& entry : english_texts) {
        // Adds the id to a failure report, because the two texts alone would not show which row
        // they belong to.
        INFO(std::string(entry.first));
        // Both sides are turned into std::string, so that the characters are compared and not the
        // pointers.
        CHECK(std::string(localization_table::get_text(entry.first)) == std::string(entry.second));
    }
}

TEST_CASE("built-in languages: every resource loads completely, with its own texts and a credit line") {
    language_fixture fixture;
    // One id for each of the ten resources in the table of built-in languages, English included.
    // Sub-languages are left out, as they lead to the same resources.
    const uint32_t languages[] = {0x409, 0x415, 0x407, 0x419, 0x40B, 0x404, 0x40D, 0x411, 0x41D, 0x40C};
    // Collects the "menu_exit" text of each language already visited, for the comparison at the
    // end of the loop.
    std::vector<std::string> exits;
    for (uint32_t language : languages) {
        INFO(language);
        // A language file without a credit line leaves the credits as they were, so without this
        // reset a resource that lacks one would pass with the line of the language before it.
        set_localization_credits("");
        load_language_table(language);
        // Each translation must have as many entries as the English table. As there is no fallback
        // to English, an id left out would show up as an empty text.
        CHECK(localization_table::count() == 218);
        CHECK(std::string(localization_credits()) != "");
        text_params params;
        params.set("code", "7");
        kpl::utf8_string_pow2 coded;
        // A translated text has to keep "{code}" spelled as it is. A changed name makes format
        // fail, and a placeholder that was dropped is caught by the next line, because the 7 would
        // then be absent from the result.
        CHECK(localization_table::format("exception_io_with_code", params, coded));
        CHECK(std::string(coded.c_str()).find('7') != std::string::npos);
        std::string exit = localization_table::get_text("menu_exit");
        // No two languages may share this text. Two ids that lead to the same resource, or one
        // that falls back to English, would bring a repeat.
        CHECK(std::find(exits.begin(), exits.end(), exit) == exits.end());
        exits.push_back(exit);
    }
}
