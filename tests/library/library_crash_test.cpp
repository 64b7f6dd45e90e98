// database.dat saved by the library store and stopped at every instant: killed after any operation, or the
// power gone with any of the unflushed writes lost, the file loads as the old records or the new ones; on a
// full disk at any write the save reports the failure and leaves the old file byte for byte, with no
// temporary beside it.
#include <doctest/doctest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/window_text.h"
#include "library/library_store.h"
#include "tests/shell/shell_fixtures.h"
#include "tests/support/crash_replay.h"

namespace {

std::string file_bytes(const std::string& path) {
    std::string out;
    HANDLE h = CreateFileW(shell_test::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(absent)";
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

void put_bytes(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(shell_test::wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

bool present(const std::string& path) {
    return GetFileAttributesW(shell_test::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Folders' states of some size (more than the store's write buffer, so that the save writes in several pieces
// and goes back to patch lengths), each a pattern of its key and a generation.
std::vector<library_store::record> records_of(const char* generation, size_t count, size_t state_size) {
    std::vector<library_store::record> out;
    for (size_t i = 0; i < count; ++i) {
        const std::string key = std::string("D:\\Music\\") + generation + std::to_string(i);
        std::string state;
        while (state.size() < state_size + i * 333) state += key + ";";
        out.push_back({key, [state](byte_sink& sink, const abort_signal& abort) {
                           sink.write(state.data(), state.size(), abort);
                       }});
    }
    return out;
}

// What the program loads: each key with a digest of its state, or a throw when the load fails.
std::string identify(const std::string& path) {
    library_stored_states states;
    std::string error;
    if (!library_store::load(("file://" + path).c_str(), states, &error)) throw std::runtime_error(error);
    std::string out;
    for (auto& entry : states) {
        file_stream& state = *entry.second;
        const uint64_t size = state.get_size(abort_never);
        std::string bytes(static_cast<size_t>(size), '\0');
        state.seek(0, abort_never);
        if (size) state.read_exact(&bytes[0], bytes.size(), abort_never);
        uint32_t sum = 2166136261u;
        for (unsigned char c : bytes) sum = (sum ^ c) * 16777619u;
        out += entry.first + "=" + std::to_string(size) + "/" + std::to_string(sum) + ";";
    }
    return out;
}

struct cancelling_host : message_box_host {
    int questions = 0;
    int show(HWND, const win_string_param&, const win_string_param&, UINT) override {
        ++questions;
        return IDCANCEL;
    }
};

}  // namespace

TEST_CASE("database.dat: a save stopped at any instant leaves the old records or the new ones") {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    shell_test::scratch_folder profile("vorn-library-crash"), scratch("vorn-library-crash-states");
    const std::string path = profile.path + "\\database.dat";
    const std::string location = "file://" + path;

    REQUIRE(library_store::save(location.c_str(), records_of("old", 3, 20000)));
    const std::string old_bytes = file_bytes(path);
    const std::string old_identity = identify(path);
    const std::vector<library_store::record> fresh = records_of("new", 4, 24000);

    crash_recorder disk(profile.path);
    disk.start();
    REQUIRE(library_store::save(location.c_str(), fresh));
    disk.stop();
    const std::string new_identity = identify(path);
    CHECK(new_identity != old_identity);
    const crash_counts counts = crash_check_old_or_new(disk, "database.dat", path, scratch.path + "\\state.dat",
                                                       identify, old_identity, new_identity);
    CHECK(counts.failures == 0);
    const int writes = disk.writes_seen();
    REQUIRE(writes > 1);

    // The old file back, then a full disk at each write in turn: the save answers false after its question
    // (Cancel), the old file as it was, nothing left beside it.
    cancelling_host host;
    message_box_host_override use(host);
    for (int k = 1; k <= writes; ++k) {
        CAPTURE(k);
        put_bytes(path, old_bytes);
        disk.fail_write(k);
        disk.start();
        CHECK_FALSE(library_store::save(location.c_str(), fresh));
        disk.stop();
        CHECK(host.questions == k);
        CHECK(file_bytes(path) == old_bytes);
        CHECK_FALSE(present(path + ".tmp"));
    }
    disk.fail_write(0);
}
