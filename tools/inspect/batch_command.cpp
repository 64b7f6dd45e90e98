// vorn-inspect batch LIST: runs the commands listed in the file LIST in one process, one after the other, each
// as a run of its own would (a failure goes on to the next line). Each line holds a result name and a command
// with its arguments, separated by tabs (arguments can hold spaces but no tab or line feed):
//     NAME<TAB>COMMAND<TAB>ARGUMENT...
// The command's standard output goes into the file NAME.out (empty when it fails, as a single run writes
// nothing then) and its error line ("vorn-inspect: TEXT") into NAME.err (empty on success); NAME is a path as
// the other commands take them. The batch prints one line per command, in the list's order:
//     NAME<TAB>STATUS                (0 on success, 1 on failure, 2 for an unknown command)
// A batch that starts many short commands under Wine saves a process start for each.
#include <windows.h>

#include <cstring>
#include <exception>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/string_array.h"
#include "tools/inspect/inspect_command.h"

namespace {

HANDLE open_file(const char* path, bool write) {
    kpl::wide_array wide;
    kpl::utf8_to_wide_array(wide, inspect_path(path).c_str());
    return CreateFileW(wide.c_str(), write ? GENERIC_WRITE : GENERIC_READ, write ? 0 : FILE_SHARE_READ, nullptr,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

[[noreturn]] void fail_on(const char* what, const char* path) {
    kpl::utf8_string_pow2 message(what);
    message << ": " << path;
    throw kpl::exception_with_message(message.c_str());
}

kpl::utf8_string_pow2 read_list(const char* path) {
    HANDLE file = open_file(path, false);
    if (file == INVALID_HANDLE_VALUE) fail_on("cannot open the command list", path);
    kpl::utf8_string_pow2 text;
    char buffer[16384];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    if (!ok) fail_on("cannot read the command list", path);
    return text;
}

void write_result(const kpl::utf8_string& name, const char* suffix, const char* text, uint32_t length) {
    kpl::utf8_string_pow2 path(name);
    path << suffix;
    HANDLE file = open_file(path.c_str(), true);
    if (file == INVALID_HANDLE_VALUE) fail_on("cannot write", path.c_str());
    bool ok = true;
    while (ok && length > 0) {
        DWORD written = 0;
        ok = WriteFile(file, text, length, &written, nullptr) && written > 0;
        text += written;
        length -= written;
    }
    ok = CloseHandle(file) && ok;
    if (!ok) fail_on("cannot write", path.c_str());
}

// One listed command: FIELDS holds the result name, the command's name and its arguments.
int run_listed(const kpl::string_array& fields) {
    inspect_output out;
    kpl::utf8_string_pow2 error;
    int status = 1;
    const inspect_command* command = inspect_command::find(fields[1].c_str());
    if (!command || fields[1] == "batch") {
        error << "vorn-inspect: unknown command: " << fields[1] << " (see --help)\n";
        status = 2;
    } else {
        try {
            status = command->handler(parse_inspect_arguments(fields, 2), out);
        } catch (const std::exception& e) {
            error << "vorn-inspect: " << inspect_error_text(e) << "\n";
            status = 1;
        }
    }
    const kpl::utf8_string& text = out.collected();
    write_result(fields[0], ".out", text.c_str(), status == 0 ? text.length() : 0);
    write_result(fields[0], ".err", error.c_str(), error.length());
    return status;
}

int run_batch(const inspect_arguments& args, inspect_output& out) {
    args.expect(1);
    const kpl::utf8_string_pow2 list = read_list(args.required(0, "LIST"));
    const char* at = list.c_str();
    const char* const end = at + list.length();
    while (at < end) {
        const char* line_end = static_cast<const char*>(std::memchr(at, '\n', end - at));
        if (!line_end) line_end = end;
        const char* stop = line_end > at && line_end[-1] == '\r' ? line_end - 1 : line_end;
        kpl::string_array fields;
        for (const char* field = at; field <= stop;) {
            const char* tab = static_cast<const char*>(std::memchr(field, '\t', stop - field));
            if (!tab) tab = stop;
            fields.append(field, static_cast<uint32_t>(tab - field));
            field = tab + 1;
        }
        at = line_end + 1;
        if (fields.count() == 1 && fields[0].length() == 0) continue;
        if (fields.count() < 2 || fields[0].length() == 0) {
            kpl::utf8_string_pow2 message("expected NAME<TAB>COMMAND in the command list: ");
            message << fields[0];
            throw kpl::exception_with_message(message.c_str());
        }
        const int status = run_listed(fields);
        kpl::utf8_string_pow2 line(fields[0]);
        line << "\t" << status;
        out.line(line.c_str());
    }
    return 0;
}

inspect_command g_batch("batch", "LIST",
                        "runs the commands of LIST (NAME<TAB>COMMAND<TAB>ARGS per line) in one process, output into NAME.out and NAME.err",
                        &run_batch);

}  // namespace
