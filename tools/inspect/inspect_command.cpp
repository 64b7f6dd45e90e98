/*
 * Holds what the vorn-inspect commands share: the list that command objects join as they are
 * constructed, the splitting of the command line, and the checks that turn argument text into
 * paths, numbers, GUIDs and tag edits. Parsed words pass from parse_inspect_arguments into an
 * inspect_arguments, which a handler first checks with expect and then reads through required and
 * option. Bad input is reported by throwing, so a handler can use a returned value without testing
 * it. Services have to be set up through inspect_ensure_services before a handler asks for one.
 */
#include "tools/inspect/inspect_command.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/services/service_registry.h"
#include "metadata/replaygain.h"
#include "metadata/track_info.h"

namespace {

// Initialised with a constant, so it is already null before the constructor of a command object in
// another source file runs, whatever order those files are initialised in.
inspect_command* g_first = nullptr;

}  // namespace

// Pushes the object onto the front of a linked list that stores bare pointers, so a command must
// stay alive as long as the list is used; the commands are therefore namespace-scope objects.
// Within one source file the last one defined comes out first.
inspect_command::inspect_command(const char* name_, const char* synopsis_, const char* help_,
                                 inspect_handler handler_) noexcept
    : name(name_), synopsis(synopsis_), help(help_), handler(handler_), next(g_first) {
    g_first = this;
}

inspect_command* inspect_command::first() noexcept { return g_first; }

// The match is exact and case-sensitive; null tells the caller that no such command exists.
const inspect_command* inspect_command::find(const char* name) noexcept {
    for (const inspect_command* c = g_first; c; c = c->next) {
        if (std::strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

// Null means the option was not given, while an option without a value yields an empty string.
// With repeats the first one wins; inspect_timed_options is the way to read them all.
const char* inspect_arguments::option(const char* name) const {
    for (uint32_t i = 0; i < option_names.count(); ++i) {
        if (option_names[i] == name) return option_values[i].c_str();
    }
    return nullptr;
}

const char* inspect_arguments::required(uint32_t index, const char* what) const {
    if (index >= positional.count()) {
        kpl::utf8_string_pow2 message("missing argument: ");
        message << what;
        throw kpl::exception_with_message(message.c_str());
    }
    return positional[index].c_str();
}

// The list of known names ends with a null pointer. Passing no list at all refuses every option,
// and a maximum of 0xFFFFFFFF leaves the number of positional arguments unlimited.
void inspect_arguments::expect(uint32_t max_positional, const char* const* known) const {
    if (positional.count() > max_positional) {
        kpl::utf8_string_pow2 message("unexpected argument: ");
        message << positional[max_positional];
        throw kpl::exception_with_message(message.c_str());
    }
    for (uint32_t i = 0; i < option_names.count(); ++i) {
        bool found = false;
        for (const char* const* k = known; k && *k && !found; ++k) found = option_names[i] == *k;
        if (!found) {
            kpl::utf8_string_pow2 message("unknown option: --");
            message << option_names[i];
            throw kpl::exception_with_message(message.c_str());
        }
    }
}

void inspect_output::line(const char* text) {
    m_text.append_cstr(text);
    m_text.append_char('\n');
}

// Names and values go into two parallel arrays, so each option must append to both. Positional
// arguments have to come first, because a word after a bare option is taken as its value: in
// "--float OUT", OUT becomes the value of float.
inspect_arguments parse_inspect_arguments(const kpl::string_array& args, uint32_t first) {
    inspect_arguments parsed;
    bool options = false;
    bool value_may_follow = false;  // the last option had no "=value": "--bits 24" gives it one
    for (uint32_t i = first; i < args.count(); ++i) {
        const char* arg = args[i].c_str();
        // A lone "--" and words with a single dash, such as "-5", are not options and can serve as
        // values or positional arguments.
        if (arg[0] == '-' && arg[1] == '-' && arg[2] != 0) {
            options = true;
            const char* name = arg + 2;
            const char* equals = std::strchr(name, '=');
            if (equals) {
                // "--bits=24" is cut at the first '=' into "bits" and "24"; later '=' signs stay
                // in the value.
                parsed.option_names.append(name, static_cast<uint32_t>(equals - name));
                parsed.option_values.append(equals + 1);
            } else {
                parsed.option_names.append(name);
                parsed.option_values.append("");
            }
            value_may_follow = !equals;
        } else if (value_may_follow) {
            // Replaces the empty placeholder stored with the option. Only one word is accepted, so
            // in "--bits 24 x" the x is refused below.
            parsed.option_values[parsed.option_values.count() - 1] = arg;
            value_may_follow = false;
        } else if (options) {
            kpl::utf8_string_pow2 message("options come after the positional arguments: ");
            message << arg;
            throw kpl::exception_with_message(message.c_str());
        } else {
            parsed.positional.append(arg);
        }
    }
    return parsed;
}

namespace {

// A Windows path made absolute against the current folder ("a.flac", "..\\b.flac", "C:x.flac"); an
// absolute one comes back as given, apart from the separators and "." and ".." steps the system folds.
kpl::utf8_string_tight full_windows_path(const char* argument) {
    kpl::wide_array wide;
    kpl::utf8_to_wide_array(wide, argument);
    // With no buffer the call returns the size needed including the terminator, whereas the
    // successful second call returns the length without it. A second result above the first means
    // the buffer did not suffice, and the argument is then returned unchanged.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return kpl::utf8_string_tight(argument);
    kpl::wide_array full;
    full.set_count(needed + 1);
    const DWORD got = GetFullPathNameW(wide.c_str(), needed + 1, full.data(), nullptr);
    if (got == 0 || got > needed) return kpl::utf8_string_tight(argument);
    return kpl::utf8_string_from_utf16(full.data(), got);
}

}  // namespace

kpl::utf8_string_tight inspect_path(const char* argument) {
    // Text that already carries a scheme must not be resolved against the current folder.
    if (argument[0] == 0 || std::strstr(argument, "://") != nullptr) return kpl::utf8_string_tight(argument);
    if (argument[0] != '/') return full_windows_path(argument);
    using dos_name_function = WCHAR* (CDECL*)(const char*);
    // Wine's kernel32 exports this function to map a Unix path to a DOS one. Where the export is
    // absent, the lookup gives null and the path is passed on as it was typed.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto to_dos = reinterpret_cast<dos_name_function>(
        reinterpret_cast<void*>(kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr));
    if (!to_dos) return kpl::utf8_string_tight(argument);
    WCHAR* dos = to_dos(argument);
    if (!dos) return kpl::utf8_string_tight(argument);
    kpl::utf8_string_tight converted = kpl::utf8_string_from_utf16(dos);
    // The returned string was allocated on the process heap and belongs to the caller, so it is
    // freed once its text has been copied.
    HeapFree(GetProcessHeap(), 0, dos);
    return converted;
}

std::string inspect_guid_text(const kpl::guid& g) {
    // The text takes 38 characters plus the terminator, the same form inspect_guid accepts.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

kpl::utf8_string_tight inspect_location(const char* argument) {
    kpl::utf8_string_tight location("file://");
    location << inspect_path(argument);
    return location;
}

void inspect_ensure_services() {
    // An empty class table means it has not been built yet, so repeated calls do nothing.
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

// Falls back to the class name when the exception has no text. The order of the tests matters: a
// base class tested before one derived from it would hide the more specific name, which is why
// exception_io comes last.
const char* inspect_error_text(const std::exception& e) {
    if (*e.what()) return e.what();
    using namespace ketrel_io;
    if (dynamic_cast<const exception_io_unsupported_format*>(&e)) return "exception_io_unsupported_format";
    if (dynamic_cast<const exception_io_data*>(&e)) return "exception_io_data";
    if (dynamic_cast<const exception_io_not_found*>(&e)) return "exception_io_not_found";
    if (dynamic_cast<const exception_io_denied*>(&e)) return "exception_io_denied";
    if (dynamic_cast<const exception_io_sharing_violation*>(&e)) return "exception_io_sharing_violation";
    if (dynamic_cast<const exception_io_object_not_seekable*>(&e)) return "exception_io_object_not_seekable";
    if (dynamic_cast<const exception_io_seek_out_of_range*>(&e)) return "exception_io_seek_out_of_range";
    if (dynamic_cast<const exception_io_no_handler_for_path*>(&e)) return "exception_io_no_handler_for_path";
    if (dynamic_cast<const exception_io*>(&e)) return "exception_io";
    return "unknown error";
}

// Must not return: callers go on to use the value they have just rejected, for example a null
// colon pointer.
void inspect_bad_argument(const char* what, const char* text) {
    kpl::utf8_string_pow2 message(what);
    message << ": " << text;
    throw kpl::exception_invalid_params(message.c_str());
}

double inspect_number(const char* text, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Empty text needs its own test because strtod then stops at the terminator, just as after a
    // complete number. "1.5x" fails on the leftover x, and "inf" and "nan" fail the finite test.
    if (!*text || *end || !std::isfinite(value)) inspect_bad_argument(what, text);
    return value;
}

uint32_t inspect_count(const char* text, const char* what, int base) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, base);
    // strtoul accepts "-1" and wraps it round to a huge unsigned value, hence the test for a
    // leading minus.
    if (!*text || *end || text[0] == '-' || value > 0xFFFFFFFFUL) inspect_bad_argument(what, text);
    return static_cast<uint32_t>(value);
}

kpl::guid inspect_guid(const char* text, const char* what) {
    // The length is tested first, so that the fixed positions read here and in the loop lie within
    // the text.
    if (std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') inspect_bad_argument(what, text);
    for (int i = 1; i < 37; ++i) {
        // Between the braces the groups have 8, 4, 4, 4 and 12 digits, which puts dashes at 9, 14,
        // 19 and 24.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) inspect_bad_argument(what, text);
    }
    return kpl::guid_from_text(text);
}

// Collects every occurrence of a repeatable option in command-line order, each written as
// SECONDS:TEXT.
kpl::array<inspect_timed> inspect_timed_options(const inspect_arguments& args, const char* name) {
    kpl::utf8_string_pow2 what("bad --");
    what << name;
    kpl::array<inspect_timed> out;
    for (uint32_t i = 0; i < args.option_names.count(); ++i) {
        if (args.option_names[i] != name) continue;
        const char* text = args.option_values[i].c_str();
        // Splitting at the first colon lets the text hold more of them: "1.5:a:b" gives 1.5
        // seconds and "a:b".
        const char* colon = std::strchr(text, ':');
        if (!colon) inspect_bad_argument(what.c_str(), text);
        char* end = nullptr;
        inspect_timed timed;
        timed.seconds = std::strtod(text, &end);
        // Parsing must stop exactly at the colon, so "1.5s:a" is refused. The negated comparison
        // rejects NaN as well as negative times.
        if (end != colon || !(timed.seconds >= 0)) inspect_bad_argument(what.c_str(), text);
        timed.what = colon + 1;
        timed.text = text;
        out.append(timed);
    }
    return out;
}

namespace {

// Sets the ReplayGain value a replaygain_* name stands for (an empty text makes it absent); false for any
// other name.
bool assign_replaygain(track_info& info, const char* name, const char* value) {
    // Starts from the current values, so setting one of the four leaves the other three as they
    // were.
    replaygain_values rg = info.get_replaygain();
    if (*value) {
        if (!replaygain_parse_field(name, value, replaygain_values::npos, rg)) return false;
    } else if (kpl::stricmp_ascii(name, replaygain_field_album_gain) == 0) {
        rg.album_gain = replaygain_values::gain_invalid;
    } else if (kpl::stricmp_ascii(name, replaygain_field_track_gain) == 0) {
        rg.track_gain = replaygain_values::gain_invalid;
    } else if (kpl::stricmp_ascii(name, replaygain_field_album_peak) == 0) {
        rg.album_peak = replaygain_values::peak_invalid;
    } else if (kpl::stricmp_ascii(name, replaygain_field_track_peak) == 0) {
        rg.track_peak = replaygain_values::peak_invalid;
    } else {
        return false;
    }
    info.set_replaygain(rg);
    return true;
}

void remove_meta_field(track_info& info, const char* name) {
    // Searches again after each removal, since indexes may have shifted and the name may occur
    // more than once.
    for (int32_t i = info.meta_find(name); i >= 0; i = info.meta_find(name)) {
        info.meta_remove_mask(kpl::bit_mask_one(static_cast<uint32_t>(i)));
    }
}

}  // namespace

// Changes only the info in memory; run_write stages it afterwards, so an argument refused halfway
// leaves the file untouched.
void inspect_assign_fields(const inspect_arguments& args, uint32_t first, track_info& info) {
    kpl::string_array replaced;  // field names already replaced, in their first spelling
    for (uint32_t k = first; k < args.positional.count(); ++k) {
        const char* argument = args.positional[k].c_str();
        const char* equals = std::strchr(argument, '=');
        if (!equals || equals == argument) inspect_bad_argument("expected FIELD=VALUE", argument);
        kpl::utf8_string_tight name(argument, static_cast<uint32_t>(equals - argument));
        const char* value = equals + 1;
        if (assign_replaygain(info, name.c_str(), value)) continue;
        bool seen = false;
        for (uint32_t i = 0; i < replaced.count() && !seen; ++i)
            seen = kpl::stricmp_ascii(replaced[i].c_str(), name.c_str()) == 0;
        // Old values are dropped only at the first mention of a name, ignoring ASCII case.
        // "ARTIST=A artist=B" thus clears the field, adds A, then appends B to it.
        if (!seen) {
            remove_meta_field(info, name.c_str());
            replaced.append(name);
        }
        // The removal above has already done the work for "ARTIST=", so no empty value is stored.
        if (!*value) continue;
        const int32_t field = info.meta_find(name.c_str());
        if (field < 0) {
            info.meta_add(name.c_str(), track_info::npos, value, track_info::npos);
        } else {
            info.meta_add_value(value, static_cast<uint32_t>(field));
        }
    }
}
