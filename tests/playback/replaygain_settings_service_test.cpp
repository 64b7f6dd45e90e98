// The ReplayGain settings record: its 16 stored bytes, values the panel never writes kept as read, a short
// record refused, and set/get through the lock.
#include <doctest/doctest.h>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/fs/config_variable.h"
#include "playback/replaygain_settings_service.h"
#include "tests/metadata/byte_fixtures.h"

#include <cstring>
#include <vector>

namespace {

using metadata_test::bytes_source;

// Passes raw records through the settings' configuration variable and compares both the struct
// read from it and the bytes it writes again. This helper and load use the variable's get_data and
// set_data, while the test also goes through replaygain_settings_get and replaygain_settings_set,
// and both ways must show the same state. That state is shared by the whole process, so the test
// saves it first and restores it at the end.
std::vector<uint8_t> replaygain_settings_service_stored() {
    memory_sink sink;
    replaygain_settings_config().get_data(sink, abort_never);
    return std::vector<uint8_t>(sink.data(), sink.data() + sink.size());
}

void load(const std::vector<uint8_t>& bytes) {
    bytes_source source(bytes);
    // The size announced is that of the vector, so a vector one byte short is presented as a short
    // record.
    replaygain_settings_config().set_data(source, static_cast<uint32_t>(bytes.size()), abort_never);
}

bool replaygain_settings_service_same(const replaygain_settings& a, const replaygain_settings& b) {
    return a.source == b.source && a.processing == b.processing && a.preamp_without_gain == b.preamp_without_gain &&
           a.preamp_with_gain == b.preamp_with_gain;
}

}  // namespace

TEST_CASE("the ReplayGain record is stored as 16 little-endian bytes and read back as written") {
    const replaygain_settings saved = replaygain_settings_get();

    replaygain_settings defaults = replaygain_settings_defaults();
    CHECK(defaults.source == 2);
    CHECK(defaults.processing == 1);
    CHECK(defaults.preamp_without_gain == 0.0f);
    CHECK(defaults.preamp_with_gain == 0.0f);
    CHECK(replaygain_settings_service_same(saved, defaults));  // nothing read yet: the default
    CHECK(replaygain_settings_service_stored() == std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    struct row {
        std::vector<uint8_t> bytes;
        replaygain_settings expected;
    };
    // Floats are stored low byte first: 00 00 D0 C0 is 0xC0D00000, or -6.5. The 2.25 dB lies
    // between two slider steps and must come back as it is, since rounding belongs to the panel.
    const row rows[] = {
        // track-based, clip prevention only (an older configuration), -6.5 dB without info, +2.25 dB with
        {{1, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x00, 0xD0, 0xC0, 0x00, 0x00, 0x10, 0x40}, {1, 3, -6.5f, 2.25f}},
        {{2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x00, 0xA0, 0x41, 0x00, 0x00, 0xA0, 0xC1}, {2, 2, 20.0f, -20.0f}},
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0.0f, 0.0f}},
    };
    for (const row& r : rows) {
        load(r.bytes);
        replaygain_settings got = replaygain_settings_get();
        CHECK(replaygain_settings_service_same(got, r.expected));
        CHECK(replaygain_settings_service_stored() == r.bytes);
    }

    // A short record is refused and leaves the settings alone.
    const replaygain_settings before = replaygain_settings_get();
    // 15 bytes, one too few. Source and processing are complete and differ from the current ones,
    // so a record applied in part would be noticed.
    CHECK_THROWS_AS(load({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ketrel_io::exception_io_data);
    CHECK(replaygain_settings_service_same(replaygain_settings_get(), before));

    replaygain_settings changed = {1, 1, -3.0f, 4.5f};
    replaygain_settings_set(changed);
    CHECK(replaygain_settings_service_same(replaygain_settings_get(), changed));
    CHECK(replaygain_settings_service_stored() == std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x40, 0xC0, 0, 0, 0x90, 0x40});

    // Later tests expect the settings they would have found without this one.
    replaygain_settings_set(saved);
}
