/*
 * Keeps one running instance per profile and hands later command lines to it.
 * single_instance_acquire claims a named mutex; where another process has it, it looks for that
 * process's hidden window, matched by class and profile hash, and sends the command line there,
 * retrying until it is taken or time runs out. The receiving window queues the block, answers at
 * once and handles it from a posted message. Blocks that come before the services run stay in the
 * record's queue until process_own_command_line drains it, so that call belongs after the services
 * have started.
 */
#include "shell/single_instance.h"

#include <cstring>

#include "foundation/kpl/codepage.h"
#include "foundation/kpl/utf8.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/text_nocase.h"
#include "shell/text_crc.h"
#include "shell/app_state.h"
#include "shell/command_line.h"
#include "shell/crash_handler.h"
#include "shell/debug_log.h"

const wchar_t instance_window_class[] = L"{75D55AF6-03A2-457a-9933-D4EC2CB25684}";

namespace {

constexpr UINT k_process_queue = WM_USER + 1;
constexpr ULONG_PTR k_kind_command_line = 1;
constexpr ULONG_PTR k_kind_path_query = 2;
// 301 attempts have 300 pauses of 100 ms between them, which is 30 seconds; the time limit below
// ends the loop sooner when attempts are slow, since one unanswered message alone can take 5
// seconds.
constexpr int k_max_attempts = 301;
constexpr DWORD k_give_up_after_ms = 30000;
constexpr UINT k_answer_timeout_ms = 5000;

// How long the instance remembers the token of a block it took: longer than a sender keeps trying.
constexpr DWORD k_token_memory_ms = 10 * 60 * 1000;

// The mutex of this process's profile, kept until the process ends.
HANDLE g_mutex = nullptr;
// The name g_mutex was created under; it lets a repeated acquire for the same profile recognise
// its own mutex instead of taking it for another instance's.
kpl::utf8_string_tight g_mutex_name;

// The first call returns the size with the terminator, the second the length without it: for
// "C:\Temp" 8, then 7. A second result above n means the folder changed to a longer one in
// between; that, like a failure, gives an empty text.
kpl::utf8_string_pow2 current_folder() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return kpl::utf8_string_pow2();
    kpl::wide_array folder;
    folder.set_count(n + 1);
    DWORD got = GetCurrentDirectoryW(n + 1, folder.data());
    if (got == 0 || got > n) return kpl::utf8_string_pow2();
    return kpl::utf8_string_pow2(kpl::utf8_string_from_utf16(folder.data(), got));
}

kpl::utf8_string_pow2 own_command_line(const instance_record& record) {
    if (!record.command_line.is_empty()) return kpl::utf8_string_pow2(record.command_line);
    return kpl::utf8_string_pow2(kpl::utf8_string_from_utf16(GetCommandLineW()));
}

// Reads the pointer that WM_CREATE stored in the window's extra bytes. It is null for messages
// that arrive before WM_CREATE, so callers test it.
instance_record* record_of(HWND window) { return reinterpret_cast<instance_record*>(GetWindowLongPtrW(window, 0)); }

// This process's token for its forwarded command line: not 0, the same for every attempt, and unlike the
// token of any other process running at the same time (the process id is part of it).
uintptr_t forward_token() {
    static const uintptr_t token = [] {
        const uint64_t pid = GetCurrentProcessId(), tick = GetTickCount();
        // With 64 bits the process id sits above the 32-bit tick count: id 0x1A2C and tick 0x5000
        // give 0x1A2C00005000. With 32 bits the two are mixed by XOR, which can give 0, the value
        // reserved for "no token"; hence the replacement by 1.
        uintptr_t value = sizeof(uintptr_t) >= 8 ? static_cast<uintptr_t>(pid << 32 | tick)
                                                 : static_cast<uintptr_t>(pid << 20 ^ tick);
        return value != 0 ? value : uintptr_t(1);
    }();
    return token;
}

// True when a block with this token was taken before (and still remembered); otherwise remembers it.
bool token_taken_before(instance_record& record, uintptr_t token) {
    const DWORD now = GetTickCount();
    std::vector<std::pair<uintptr_t, DWORD>>& taken = record.taken_tokens;
    size_t kept = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
        // The unsigned difference stays right when the tick count wraps: an entry from 0xFFFFFF00
        // seen at 0x100 is 0x200, or 512 ms, old. Entries still young enough move to the front,
        // and the resize cuts off the rest.
        if (now - taken[i].second < k_token_memory_ms) taken[kept++] = taken[i];
    }
    taken.resize(kept);
    for (const auto& entry : taken) {
        if (entry.first == token) return true;
    }
    taken.emplace_back(token, now);
    return false;
}

void process_queue(instance_record& record) {
    // Returning here leaves the queue untouched, so blocks received during start-up are kept for a
    // later call.
    if (!service_registry::is_running() || app_state.shutting_down) return;
    std::vector<forwarded_block> blocks;
    // Handling a command may let new messages in, which append to record.queue or enter this
    // function again; iterating over a private copy keeps the loop valid and each block handled
    // once.
    blocks.swap(record.queue);
    for (const forwarded_block& block : blocks) {
        kpl::utf8_string_pow2 text, base;
        // Blocks of other kinds are queued by WM_COPYDATA too, and are dropped here along with
        // malformed ones.
        if (block.kind != k_kind_command_line || !parse_forwarded_block(block.bytes, text, base)) continue;
        try {
            process_command_line(text.c_str(), false, base.c_str());
        } catch (const std::exception& e) {
            // Logged and passed over, so that one failing command line does not cost the ones
            // queued behind it.
            kpl::utf8_string_pow2 line("Forwarded command line failed: ");
            line << e.what();
            debug_log(line.c_str());
        }
    }
}

bool is_program_path(const wchar_t* text, size_t units) {
    // The path comes without a terminator, so its length is taken from the byte count of the
    // message.
    kpl::utf8_string_pow2 path(kpl::utf8_string_from_utf16(text, units));
    return utf8_compare_nocase_fast(path.c_str(), app_state.program_path.c_str()) == 0;
}

LRESULT instance_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_USER: {
            instance_record* record = record_of(window);
            return record ? static_cast<LRESULT>(record->profile_hash) : 0;
        }
        case WM_COPYDATA: {
            instance_record* record = record_of(window);
            auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!record || !data) return 0;
            if (data->dwData == k_kind_path_query) {
                return is_program_path(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t))
                           ? 1
                           : 0;
            }
            // Shutting down: not kept, so the sender knows it was not delivered.
            if (app_state.shutting_down) return 0;
            // A block sent again after a wait that timed out: it is queued already.
            const uintptr_t token = static_cast<uintptr_t>(wparam);
            // This comes after the shutting-down test on purpose: if a refused block left its
            // token behind, a retry would be answered 1 without the command line ever having been
            // queued.
            if (data->dwData == k_kind_command_line && token != 0 && token_taken_before(*record, token)) return 1;
            forwarded_block block;
            block.kind = static_cast<uint32_t>(data->dwData);
            if (data->cbData && data->lpData) {
                const char* bytes = static_cast<const char*>(data->lpData);
                // The sender's memory is valid only while WM_COPYDATA is being handled, so the
                // bytes are copied before the block is queued.
                block.bytes.assign(bytes, bytes + data->cbData);
            }
            record->queue.push_back(std::move(block));
            // For whoever times what a forwarded command takes from here (an exit's end, for instance).
            debug_log("Command line received from another start");
            // Posting lets the sender get its answer now; running the command here would hold it
            // up and could exceed its 5 second timeout.
            PostMessageW(window, k_process_queue, 0, 0);
            return 1;
        }
        case k_process_queue: {
            instance_record* record = record_of(window);
            if (record) process_queue(*record);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// An exception must not pass through the system code that calls a window procedure, so whatever
// escapes instance_message ends in the crash handler.
LRESULT CALLBACK instance_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        return instance_message(window, message, wparam, lparam);
    } catch (...) {
        crash_from_callback();
    }
}

struct search {
    uint32_t hash;
    HWND found;
};

// Returns TRUE to go on to the next window and FALSE once the match is stored. Instances of other
// profiles share the window class, so only the hash in the WM_USER answer tells them apart.
BOOL CALLBACK find_instance_window(HWND window, LPARAM context) {
    auto* s = reinterpret_cast<search*>(context);
    wchar_t name[64];
    int n = GetClassNameW(window, name, 64);
    if (n <= 0 || lstrcmpiW(name, instance_window_class) != 0) return TRUE;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, k_answer_timeout_ms, &answer)) {
        return TRUE;
    }
    if (static_cast<uint32_t>(answer) != s->hash) return TRUE;
    s->found = window;
    return FALSE;
}

// Sends this process's command line to the running instance; true when it took it.
bool forward_to(HWND target, const instance_record& record) {
    kpl::utf8_string_pow2 folder = current_folder();
    if (folder.is_empty()) return true;  // nothing can be sent; the start ends all the same
    kpl::utf8_string_pow2 command_line = own_command_line(record);
    // The layout parse_forwarded_block expects: "a.exe /x" and "C:\Temp" make 8 + 1 + 7 + 1 = 17
    // bytes, with zeros at offsets 8 and 16.
    std::vector<char> block(command_line.c_str(), command_line.c_str() + command_line.length());
    block.push_back(0);
    block.insert(block.end(), folder.c_str(), folder.c_str() + folder.length());
    block.push_back(0);
    DWORD process = 0;
    GetWindowThreadProcessId(target, &process);
    // Windows restricts which process may take the foreground. This process passes its permission
    // on before sending, so the instance can bring its window up when it handles the command.
    if (process) AllowSetForegroundWindow(process);
    COPYDATASTRUCT data = {};
    data.dwData = k_kind_command_line;
    data.cbData = static_cast<DWORD>(block.size());
    data.lpData = block.data();
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(target, WM_COPYDATA, static_cast<WPARAM>(forward_token()), reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, k_answer_timeout_ms, &answer)) {
        return false;
    }
    // An answer of 0 means the instance is shutting down; the caller then tries again and may find
    // the mutex gone.
    return answer == 1;
}

void create_instance_window(instance_record& record) {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &instance_window_procedure;
    // Reserves the slot in which WM_CREATE keeps the record's address. The record must therefore
    // stay at the same address for as long as the window exists.
    window_class.cbWndExtra = sizeof(LONG_PTR);
    window_class.hInstance = app_module_handle();
    window_class.lpszClassName = instance_window_class;
    SetLastError(0);
    if (!RegisterClassW(&window_class)) exception_win32::throw_last_error();
    // Without a parent this is a top-level window, which EnumWindows reports; a message-only
    // window would not be found by later starts.
    HWND window = CreateWindowExW(0, instance_window_class, L"uninteresting", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  app_module_handle(), &record);
    if (!window) {
        // Read before UnregisterClassW, which can overwrite the last error.
        DWORD error = GetLastError();
        UnregisterClassW(instance_window_class, app_module_handle());
        throw exception_win32(error);
    }
    record.window = window;
}

}  // namespace

uint32_t profile_hash(const char* profile_folder) {
    // The maximum count means no length limit: the hash runs to the end of the text. A null folder
    // hashes like an empty one.
    return utf8_crc32_nocase(UINT32_MAX, profile_folder ? profile_folder : "");
}

kpl::utf8_string_pow2 single_instance_mutex_name(uint32_t hash) {
    static const char digits[] = "0123456789ABCDEF";
    kpl::utf8_string_pow2 name("VORN_");
    // Takes four bits at a time from the top, keeping leading zeros: 0x1A2B gives "VORN_00001A2B".
    for (int shift = 28; shift >= 0; shift -= 4) name.append_char(digits[(hash >> shift) & 0xF]);
    return name;
}

bool parse_forwarded_block(const std::vector<char>& bytes, kpl::utf8_string& command_line, kpl::utf8_string& base) {
    if (bytes.empty()) return false;
    size_t zeros = 0, first = 0, second = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != 0) continue;
        if (zeros == 0) first = i;
        else if (zeros == 1) second = i;
        ++zeros;
    }
    if (zeros != 2) return false;
    command_line.assign(bytes.data(), static_cast<uint32_t>(first));
    // With zeros at offsets 8 and 16 the base starts at 9 and is 16 - 8 - 1 = 7 bytes long. Both
    // parts may be empty; bytes after the second zero are ignored.
    base.assign(bytes.data() + first + 1, static_cast<uint32_t>(second - first - 1));
    return true;
}

bool single_instance_acquire(instance_record& record) {
    single_instance_release(record);
    record.profile_hash = profile_hash(app_state.profile_folder.c_str());
    kpl::utf8_string_pow2 name = single_instance_mutex_name(record.profile_hash);
    kpl::wide_array wide_name;
    kpl::utf8_to_wide_array(wide_name, name.c_str());

    DWORD started = GetTickCount();
    for (int attempt = 1;; ++attempt) {
        if (g_mutex && g_mutex_name == name.c_str()) break;  // this process holds it already
        HANDLE mutex = CreateMutexW(nullptr, FALSE, wide_name.c_str());
        if (!mutex) exception_win32::throw_last_error();
        // CreateMutexW also succeeds for an existing name, and only the last error tells the cases
        // apart. The mutex is never waited on: that the name exists is the whole claim.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            // Reached when the process changes to another profile: the old claim is given up only
            // once the new one is held.
            if (g_mutex) CloseHandle(g_mutex);
            g_mutex = mutex;
            g_mutex_name = name.c_str();
            break;
        }
        // An open handle would keep the mutex alive after the other instance ended, and the next
        // attempt would then find it existing because of this process.
        CloseHandle(mutex);
        search s{record.profile_hash, nullptr};
        EnumWindows(&find_instance_window, reinterpret_cast<LPARAM>(&s));
        // No window is found while the other instance is still starting or already closing; the
        // loop then pauses and tries the mutex again.
        if (s.found && forward_to(s.found, record)) return false;
        if (attempt >= k_max_attempts || GetTickCount() - started >= k_give_up_after_ms) return false;
        Sleep(100);
    }
    create_instance_window(record);
    return true;
}

void single_instance_release(instance_record& record) {
    if (record.window) {
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists. DestroyWindow works only on the thread that created the window.
        DestroyWindow(record.window);
        record.window = nullptr;
        UnregisterClassW(instance_window_class, app_module_handle());
    }
    record.queue.clear();
    record.taken_tokens.clear();
}

void process_own_command_line(instance_record& record) {
    if (!record.window) return;
    kpl::utf8_string_pow2 folder = current_folder();
    // The program's own arguments run before the queued blocks, and with true where forwarded ones
    // pass false. Without a current folder they are skipped, but the queue is still handled.
    if (!folder.is_empty()) process_command_line(own_command_line(record).c_str(), true, folder.c_str());
    process_queue(record);
}
