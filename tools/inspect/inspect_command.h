#pragma once
// The commands of vorn-inspect, the console test tool. Each command registers itself from its own file
// with a static record; `vorn-inspect --help` prints the table.
//
//     static int run_services(const inspect_arguments& args, inspect_output& out) {
//         out.line("{87D2C583-7AFB-4E58-B21E-FBD3E6E8F5E7} 1");
//         return 0;
//     }
//     static inspect_command g_services("services", "", "lists the registered service classes", &run_services);
//
// Rules every command follows:
//   - positional arguments first, then options ("--name", "--name=value" or "--name value");
//   - paths may be Linux paths ("/tmp/x.flac") or relative ones ("x.flac"): inspect_path turns them into
//     absolute Windows paths;
//   - arguments and output are UTF-8; output is collected and written only when the command succeeds, so a
//     failing command leaves nothing half-written on standard output;
//   - failures are exceptions: the tool prints their text on standard error and exits with 1.

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/kpl/array.h"
#include "foundation/kpl/guid.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/string_array.h"

struct inspect_arguments {
    // The arguments after the command name, up to the first option.
    kpl::string_array positional;
    // Options in the order given: names without the leading "--", and their values ("" for a flag).
    kpl::string_array option_names;
    kpl::string_array option_values;

    // The value of an option, or null when it was not given.
    const char* option(const char* name) const;
    bool has_option(const char* name) const { return option(name) != nullptr; }
    // The positional argument `index`, or an exception naming what is missing.
    const char* required(uint32_t index, const char* what) const;
    // Throws for more than `max_positional` positional arguments or an option not in `known` (a
    // null-terminated list, or null for none).
    void expect(uint32_t max_positional, const char* const* known = nullptr) const;
};

class inspect_output {
public:
    // Appends the text and a line feed.
    void line(const char* text);
    void text(const char* text) { m_text.append_cstr(text); }
    const kpl::utf8_string& collected() const noexcept { return m_text; }

private:
    kpl::utf8_string_pow2 m_text;
};

using inspect_handler = int (*)(const inspect_arguments& args, inspect_output& out);

// A command record, linked into the tool's command list at static initialisation.
class inspect_command {
public:
    inspect_command(const char* name, const char* synopsis, const char* help, inspect_handler handler) noexcept;

    const char* name;
    // The arguments after the name, e.g. "FILE [--raw]"; "" for none.
    const char* synopsis;
    // One line saying what the command does.
    const char* help;
    inspect_handler handler;
    inspect_command* next;

    static inspect_command* first() noexcept;
    static const inspect_command* find(const char* name) noexcept;
};

// A path argument as an absolute Windows path: a Linux path (starting with "/") goes through Wine's
// wine_get_dos_file_name when the tool runs under Wine; a relative path is taken from the current folder
// (GetFullPathNameW); a location with a scheme ("file://...") is used as given.
kpl::utf8_string_tight inspect_path(const char* argument);

// A path argument as a "file://" location of the inspect_path.
kpl::utf8_string_tight inspect_location(const char* argument);

// Builds the program's service class table, unless built already: probing, the file systems and the tag
// operations look their services up in it.
void inspect_ensure_services();

// Argument values. Each refuses a text it cannot take with inspect_bad_argument(what, text).
//     inspect_number("-3.5", "bad --volume")          -3.5 (finite; fractions and exponents allowed)
//     inspect_count("24", "bad --bits")               24 (0 to 4294967295, no sign)
//     inspect_count("0x8", "bad --flags", 0)          8 (base 0: also "0x" hex and "0" octal)
//     inspect_guid("{…}", "bad --device")             38 characters, braces and dashes in place, hex of either case
// Throws "WHAT: TEXT" as an invalid-parameter exception.
[[noreturn]] void inspect_bad_argument(const char* what, const char* text);
double inspect_number(const char* text, const char* what);
uint32_t inspect_count(const char* text, const char* what, int base = 10);
kpl::guid inspect_guid(const char* text, const char* what);

// A timed option's value, "SECONDS:WHAT": when (seconds from the start, 0 or later) and what to do.
struct inspect_timed {
    double seconds;
    const char* what;  // the text after the first colon
    const char* text;  // the whole value, for messages
};
// Every --NAME option of the arguments, in the order given, as timed values; refuses ("bad --NAME") one
// without a colon or whose time is not a number of 0 or more.
//     --at 1.5:pause    {1.5, "pause", "1.5:pause"}
kpl::array<inspect_timed> inspect_timed_options(const inspect_arguments& args, const char* name);

class track_info;
// FIELD=VALUE arguments (the positional ones from `first` on) applied to `info`: each field named is replaced
// by the values given for it, in their order (names compare in any ASCII letter case; an empty value leaves
// the field removed), and the four replaygain_* names set the ReplayGain values instead ("-6.2 dB"; an
// empty value removes the value). The first '=' separates name and value; an empty name is refused
// ("expected FIELD=VALUE").
void inspect_assign_fields(const inspect_arguments& args, uint32_t first, track_info& info);

// The text the tool prints for a failure: the exception's own text, or the language-table id of an I/O
// exception whose text the table gives as "" (no table loaded).
const char* inspect_error_text(const std::exception& e);

// Splits the arguments after the command name into positional arguments and options.
inspect_arguments parse_inspect_arguments(const kpl::string_array& args, uint32_t first);

// A GUID as commands print it: upper-case hex in braces.
//     inspect_guid_text(ui_module::class_guid) -> "{1ADD4DC4-B278-4A0C-A105-2629F4B312F4}"
std::string inspect_guid_text(const kpl::guid& g);
