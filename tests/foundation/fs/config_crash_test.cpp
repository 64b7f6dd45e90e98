// config.dat written by the store and stopped at every instant: killed after any operation, or the power gone
// with any of the writes not yet flushed lost, the file loads as the old configuration or the new one; on a
// full disk at any write the save fails and leaves the old file byte for byte, with no temporary beside it.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>

#include "../fs/fs_test_support.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/fs/config_store.h"
#include "foundation/fs/config_variable.h"
#include "tests/support/crash_replay.h"

using namespace fs_test;

namespace {

constexpr kpl::guid g_name = {0x20000001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr kpl::guid g_count = {0x20000002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr kpl::guid g_list = {0x20000003, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

struct settings {
    config_variable_list list;
    config_text name{g_name, "", list};
    config_int32 count{g_count, 0, list};
    config_string_list folders{g_list, list};

    // Values whose records cross several 512-byte sectors, so that a torn write shows.
    void fill(const char* tag, int n) {
        std::string text;
        while (text.size() < 1500) text += std::string(tag) + " ";
        name = text.c_str();
        count = n;
        folders.get().clear();
        for (int i = 0; i < n; ++i) folders.get().append((std::string("D:\\Music\\") + tag + std::to_string(i)).c_str());
    }
    std::string summary() {
        std::string out = std::string(name.c_str()) + "|" + std::to_string(count.get());
        for (uint32_t i = 0; i < folders.get().count(); ++i) out += "|" + std::string(folders.get()[i].c_str());
        return out;
    }
};

// What the program loads from a file: its records read through the store, or a throw.
std::string identify(const std::string& path) {
    settings loaded;
    config_store store(loaded.list);
    store.read_file(("file://" + path).c_str());
    return loaded.summary();
}

}  // namespace

TEST_CASE("config.dat: a save stopped at any instant leaves the old configuration or the new one") {
    registry_built registry;
    english_io_texts texts;
    scratch_folder profile, scratch;
    const std::string path = profile / "config.dat";
    const std::string location = "file://" + path;

    settings values;
    config_store store(values.list);
    values.fill("old", 12);
    store.write_file(location.c_str());
    const std::string old_bytes = read_file(path);
    const std::string old_identity = identify(path);
    values.fill("new", 30);
    std::string new_identity;
    {
        settings expected;
        expected.fill("new", 30);
        new_identity = expected.summary();
    }

    crash_recorder disk(profile.path());
    disk.start();
    store.write_file(location.c_str());
    disk.stop();
    CHECK(identify(path) == new_identity);
    const crash_counts counts = crash_check_old_or_new(disk, "config.dat", path, scratch / "state.dat", identify,
                                                       old_identity, new_identity);
    CHECK(counts.failures == 0);
    CHECK(counts.kill_points > 0);
    const int writes = disk.writes_seen();
    REQUIRE(writes > 0);

    // A full disk at each write in turn: refused, the old file as it was, nothing left beside it.
    for (int k = 1; k <= writes; ++k) {
        CAPTURE(k);
        write_file(path, old_bytes);
        store.reset_state();
        disk.fail_write(k);
        disk.start();
        CHECK_THROWS_AS(store.write_file(location.c_str()), ketrel_io::exception_io_device_full);
        disk.stop();
        CHECK(read_file(path) == old_bytes);
        CHECK_FALSE(exists(path + ".tmp"));
    }
    disk.fail_write(0);
}
